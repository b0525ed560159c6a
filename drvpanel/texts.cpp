/*
 * Holds the English and German texts of the property pages and finds them by key or by English
 * text. There are two separate language states: build_text_table chooses the table that
 * get_ui_text and translate_page_labels read, while set_message_language sets the flag that
 * translate_text follows. The flag also decides the language of the lookup table when a text is
 * asked for before any table was built. A new table replaces the old one as a whole under a mutex,
 * so lookups can run on other threads meanwhile. Texts handed out point to storage that outlives
 * the tables.
 */
#include "drvpanel/texts.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Row order matters, since lookups stop at the first match. "Black" stands for to_ink_black and
// for label_gr_black*1, and a search by English text gives the ink name, in German "Schwarz:" with
// a colon. The keys label_scale_min*9 and label_scale_max*9 also occur twice, and a search by key
// reaches only the first of each. A new row must go into k_german at the same index.
const ui_text_row k_english[] = {
    {"to_ink_black", "Black"},
    {"to_ink_cyan", "Cyan"},
    {"to_ink_magenta", "Magenta"},
    {"to_ink_yellow", "Yellow"},
    {"to_ink_brightblack", "Gray"},
    {"to_ink_brightcyan", "Light Cyan"},
    {"to_ink_brightmagenta", "Light Magenta"},
    {"to_ink_brightyellow", "Light Yellow"},
    {"to_ink_red", "Red"},
    {"to_ink_green", "Green"},
    {"to_ink_blue", "Blue"},
    {"to_ink_white", "Optimizer"},
    {"to_ink_orange", "Orange"},
    {"to_ink_violet", "Violet"},
    {"to_ink_photoblack", "Photo Black"},
    {"to_ink_matteblack", "Matte Black"},
    {"to_ink_pigmentblack", "Pigment Black"},
    {"to_ink_brightgray", "Light Gray"},
    {"to_ink_darkgray", "Dark Gray"},
    {"title_brcyan_usage", "Bright Cyan Usage"},
    {"title_photoinks_usage", "Photo Inks Usage"},
    {"msg_attention", "Attention:"},
    {"msg_incompleteprofile",
     "You have chosen an incomplete media profile without color data! This profile should only be used for "
     "printing color charts!"},
    {"msg_resetinkcounters", "Do you really want to reset all ink counters of this printer? This cannot be undone!"},
    {"msg_previewprinteroffline",
     "The printer seems to be offline. Please note that the print preview will only be invoked when the printer "
     "will come online again."},
    {"wtxt_counter_total", "Total:"},
    {"wtxt_consume_total", "Total Consumption"},
    {"wtxt_consume_last", "Last Job"},
    {"wtxt_optionsprinter", "Printer Options"},
    {"wtxt_optionsextended", "Advanced Settings"},
    {"wtxt_optionsscreenprinting", "Screen Printing Settings"},
    {"wtxt_optionsdtfprinting", "Special Settings DTF Printing"},
    {"label_pr_paper", "Media:"},
    {"label_pa_pagesize", "Page Size:"},
    {"label_pa_tray", "Tray:"},
    {"label_pa_feed", "Paper Feed:"},
    {"label_pr_quality", "Print Quality:"},
    {"label_gr_brightness", "Brightness"},
    {"label_gr_contrast", "Contrast"},
    {"wlabel_gr_intensity", "Intensity"},
    {"wlabel_pr_borderless", "Borderless"},
    {"label_pr_cartridge", "Cartridge:"},
    {"label_scale_min*9", "min"},
    {"label_scale_norm*9", "default"},
    {"label_scale_max*9", "max"},
    {"wlabel_pr_overprint", "Overprint"},
    {"wlabel_group_paper", "Paper"},
    {"wlabel_group_printmode", "Print Mode"},
    {"wlabel_pr_preview", "Preview"},
    {"wlabel_pr_prevactivate", "Show the job in the preview before printing"},
    {"label_col_reflight", "Reference Light:"},
    {"label_pr_colormode", "Color Mode:"},
    {"label_gr_dithering", "Dithering:"},
    {"label_col_intent", "Rendering Intent:"},
    {"label_col_colorspace", "Color Space:"},
    {"label_col_gamut", "Gamut"},
    {"label_col_shadow", "Shadows"},
    {"label_col_tone", "Gray Tone"},
    {"label_col_red", "Red"},
    {"label_col_green", "Green"},
    {"label_col_blue", "Blue"},
    {"label_col_yellow", "Yellow"},
    {"label_col_D65", "D65"},
    {"wlabel_color_adaption", "Color Adaption"},
    {"wlabel_color_interpretation", "Color Interpretation"},
    {"label_gr_yellow*1", "Yellow"},
    {"label_gr_magenta*1", "Magenta"},
    {"label_gr_cyan*1", "Cyan"},
    {"label_gr_black*1", "Black"},
    {"label_co_correction", "Color correction values"},
    {"wlabel_consume_reset", "Reset Counters"},
    {"wlabel_consume_simulate", "Simulate Consumption"},
    {"wlabel_consume_header", "Ink Consumption (ml)"},
    {"label_ctrl_blacklevel", "Black Level"},
    {"label_ctrl_brcyan", "Bright Cyan\nUsage"},
    {"label_ctrl_brmagenta", "Bright Magenta\nUsage"},
    {"label_ctrl_brinks", "Bright Inks\nUsage"},
    {"label_ctrl_TAC", "Total Ink Limit (TAC)"},
    {"label_inksaturation", "Ink Saturation"},
    {"label_nb_main", "Main"},
    {"label_nb_layout", "Layout"},
    {"label_nb_color", "Color"},
    {"label_nb_correction", "Correction"},
    {"label_nb_inkctrl", "Ink Ctrl"},
    {"label_nb_text", "Text"},
    {"label_nb_screenprinting", "Screen Printing"},
    {"wlabel_nb_consumption", "Consumption"},
    {"label_sp_screenPrinting", "Screen Printing"},
    {"label_sp_inkcolume", "Ink Volume"},
    {"label_scale_min*9", "min"},
    {"label_scale_max*9", "max"},
    {"label_sp_dropsize", "Drop Size"},
    {"label_sp_commentdropsize", "Larger drops give denser film positives"},
    {"label_sp_multiblack", "Multi Black"},
    {"label_sp_halftone", "Halftone"},
    {"label_sp_halftoneshape", "Dot Shape"},
    {"label_sp_lpi", "Lines per Inch"},
    {"label_sp_angle", "Angle"},
    // told when resetting the ink counters cannot write the ink file
    {"msg_resetinkfailed", "The ink counters could not be reset: the ink file cannot be written."},
};

// German texts. The ink names, the messages and the page titles are the product's own;
// the rows marked "review" were translated here and wait for review by a native speaker.
const ui_text_row k_german[] = {
    {"to_ink_black", "Schwarz:"},
    {"to_ink_cyan", "Cyan:"},                        // review
    {"to_ink_magenta", "Magenta:"},                  // review
    {"to_ink_yellow", "Gelb:"},                      // review
    {"to_ink_brightblack", "Grau:"},
    {"to_ink_brightcyan", "Hell-Cyan:"},             // review
    {"to_ink_brightmagenta", "Hell-Magenta:"},       // review
    {"to_ink_brightyellow", "Hellgelb:"},            // review
    {"to_ink_red", "Rot:"},                          // review
    {"to_ink_green", "Grün:"},                       // review
    {"to_ink_blue", "Blau:"},                        // review
    {"to_ink_white", "Optimizer:"},
    {"to_ink_orange", "Orange:"},                    // review
    {"to_ink_violet", "Violett:"},
    {"to_ink_photoblack", "Photo-Schwarz:"},         // review
    {"to_ink_matteblack", "Matt-Schwarz:"},          // review
    {"to_ink_pigmentblack", "Pigment-Schwarz:"},     // review
    {"to_ink_brightgray", "Hellgrau:"},              // review
    {"to_ink_darkgray", "Dunkelgrau:"},              // review
    {"title_brcyan_usage", "Anteil helles Cyan"},    // review
    {"title_photoinks_usage", "Anteil Fototinten"},  // review
    {"msg_attention", "Achtung:"},
    {"msg_incompleteprofile",
     "Sie haben ein unvollständiges Medienprofil ohne Farbdaten gewählt! Dieses Profil sollte nur zum Drucken des "
     "Farbcharts verwendet werden!"},
    {"msg_resetinkcounters",
     "Möchten Sie wirklich alle Tintenzähler für diesen Drucker zurücksetzen? Dies kann nicht rückgängig gemacht "
     "werden!"},
    {"msg_previewprinteroffline",
     "Der Drucker scheint offline zu sein. Bitte beachten Sie, dass die Druckvorschau erst erscheint, wenn der "
     "Drucker wieder online ist."},
    {"wtxt_counter_total", "Summe:"},
    {"wtxt_consume_total", "Gesamtverbrauch"},
    {"wtxt_consume_last", "Letzter Druckjob"},
    {"wtxt_optionsprinter", "Drucker Optionen"},
    {"wtxt_optionsextended", "Erweiterte Einstellungen"},
    {"wtxt_optionsscreenprinting", "Einstellungen Siebdruck"},  // review
    {"wtxt_optionsdtfprinting", "Sonderfunktionen DTF-Druck"},
    {"label_pr_paper", "Medium:"},                   // review
    {"label_pa_pagesize", "Papierformat:"},          // review
    {"label_pa_tray", "Fach:"},                      // review
    {"label_pa_feed", "Papierzufuhr:"},              // review
    {"label_pr_quality", "Druckqualität:"},          // review
    {"label_gr_brightness", "Helligkeit"},           // review
    {"label_gr_contrast", "Kontrast"},               // review
    {"wlabel_gr_intensity", "Intensität"},           // review
    {"wlabel_pr_borderless", "Randlos"},             // review
    {"label_pr_cartridge", "Patrone:"},              // review
    {"label_scale_min*9", "min"},                    // review
    {"label_scale_norm*9", "norm"},
    {"label_scale_max*9", "max"},                    // review
    {"wlabel_pr_overprint", "Überdrucken"},          // review
    {"wlabel_group_paper", "Papier"},                // review
    {"wlabel_group_printmode", "Druckmodus"},        // review
    {"wlabel_pr_preview", "Vorschau"},               // review
    {"wlabel_pr_prevactivate", "Druckauftrag vor dem Drucken in der Vorschau zeigen"},  // review
    {"label_col_reflight", "Referenzlicht:"},        // review
    {"label_pr_colormode", "Farbmodus:"},            // review
    {"label_gr_dithering", "Rasterung:"},            // review
    {"label_col_intent", "Farbwiedergabe:"},         // review
    {"label_col_colorspace", "Farbraum:"},           // review
    {"label_col_gamut", "Farbumfang"},               // review
    {"label_col_shadow", "Tiefen"},                  // review
    {"label_col_tone", "Grauton"},                   // review
    {"label_col_red", "Rot"},                        // review
    {"label_col_green", "Grün"},                     // review
    {"label_col_blue", "Blau"},                      // review
    {"label_col_yellow", "Gelb"},                    // review
    {"label_col_D65", "D65"},                        // review
    {"wlabel_color_adaption", "Farbanpassung"},      // review
    {"wlabel_color_interpretation", "Farbinterpretation"},  // review
    {"label_gr_yellow*1", "Gelb"},                   // review
    {"label_gr_magenta*1", "Magenta"},               // review
    {"label_gr_cyan*1", "Cyan"},                     // review
    {"label_gr_black*1", "Schwarz"},                 // review
    {"label_co_correction", " individuelle Farbkorrektur "},
    {"wlabel_consume_reset", "Zähler zurücksetzen"},  // review
    {"wlabel_consume_simulate", "Verbrauch simulieren"},  // review
    {"wlabel_consume_header", "Tintenverbrauch (ml)"},  // review
    {"label_ctrl_blacklevel", "Schwarzanteil"},      // review
    {"label_ctrl_brcyan", "Anteil helles\nCyan"},
    {"label_ctrl_brmagenta", "Anteil helles\nMagenta"},  // review
    {"label_ctrl_brinks", "Anteil helle\nTinten"},
    {"label_ctrl_TAC", "Gesamtfarbauftrag (TAC)"},   // review
    {"label_inksaturation", "Tintensättigung"},      // review
    {"label_nb_main", "Druck"},
    {"label_nb_layout", "Layout"},                   // review
    {"label_nb_color", "Farben"},
    {"label_nb_correction", "Korrektur"},
    {"label_nb_inkctrl", "Tinte"},
    {"label_nb_text", "Text"},                       // review
    {"label_nb_screenprinting", "Siebdruck"},
    {"wlabel_nb_consumption", "Verbrauch"},
    {"label_sp_screenPrinting", "Siebdruck"},        // review
    {"label_sp_inkcolume", "Tintenmenge"},           // review
    {"label_scale_min*9", "min"},                    // review
    {"label_scale_max*9", "max"},                    // review
    {"label_sp_dropsize", "Tropfengröße"},           // review
    {"label_sp_commentdropsize", "Größere Tropfen ergeben dichtere Filme"},  // review
    {"label_sp_multiblack", "Mehrfach-Schwarz"},     // review
    {"label_sp_halftone", "Raster"},                 // review
    {"label_sp_halftoneshape", "Punktform"},         // review
    {"label_sp_lpi", "Linien pro Zoll"},             // review
    {"label_sp_angle", "Winkel"},                    // review
    {"msg_resetinkfailed",
     "Die Tintenzähler konnten nicht zurückgesetzt werden: die Tintendatei lässt sich nicht schreiben."},
};

// Equal size means an equal number of rows, which make_table and translate_text need because they
// walk both tables with one index. The order of the keys is not compared here, so it has to be
// kept by hand when rows are added or moved.
static_assert(sizeof k_english == sizeof k_german, "both tables hold the same rows");

// Ties a dialog control to the key of its text. An id has a meaning only within one page: 1159 is
// the paper group on the main page and the shadows label on the colour page.
struct page_label {
  int id;
  const char *key;
};

// The scale keys occur twice because the page has two scales: 1169 with 1170, and 1227 with 1228.
const page_label k_main_labels[] = {
    {1165, "label_pr_paper"},      {1161, "label_pa_pagesize"},      {1163, "label_pa_tray"},
    {1162, "label_pa_feed"},       {1164, "label_pr_quality"},       {1166, "label_gr_brightness"},
    {1167, "label_gr_contrast"},   {1168, "wlabel_gr_intensity"},    {1123, "wlabel_pr_borderless"},
    {1115, "label_pr_cartridge"},  {1169, "label_scale_min*9"},      {1170, "label_scale_max*9"},
    {1227, "label_scale_min*9"},   {1228, "label_scale_max*9"},      {1229, "wlabel_pr_overprint"},
    {1159, "wlabel_group_paper"},  {1160, "wlabel_group_printmode"}, {1235, "wlabel_pr_preview"},
    {12346, "wlabel_pr_prevactivate"},
};

// Several ids also occur in other tables with other keys. 1160 is a scale's middle label here but
// the print mode group on the main page, so the tables cannot be merged into one.
const page_label k_colour_labels[] = {
    {1144, "label_col_reflight"},   {1145, "label_pr_colormode"},   {1146, "label_gr_dithering"},
    {1147, "label_col_intent"},     {1148, "label_col_colorspace"}, {1149, "label_col_gamut"},
    {1159, "label_col_shadow"},     {1150, "label_col_tone"},       {1157, "label_col_red"},
    {1156, "label_col_green"},      {1155, "label_col_blue"},       {1154, "label_col_yellow"},
    {1152, "label_scale_norm*9"},   {1160, "label_scale_norm*9"},   {1171, "label_scale_min*9"},
    {1170, "label_scale_max*9"},    {1173, "label_scale_min*9"},    {1172, "label_scale_max*9"},
    {1151, "label_col_D65"},        {1153, "wlabel_color_adaption"}, {1158, "wlabel_color_interpretation"},
};

// Four colours with a scale each, hence four labels for min, norm and max. 1172 and 1173 are scale
// ends on the colour page but the heading and the black label here.
const page_label k_correction_labels[] = {
    {1181, "label_scale_min*9"},  {1182, "label_scale_min*9"},  {1183, "label_scale_min*9"},
    {1184, "label_scale_min*9"},  {1185, "label_scale_norm*9"}, {1186, "label_scale_norm*9"},
    {1187, "label_scale_norm*9"}, {1188, "label_scale_norm*9"}, {1177, "label_scale_max*9"},
    {1178, "label_scale_max*9"},  {1179, "label_scale_max*9"},  {1180, "label_scale_max*9"},
    {1176, "label_gr_yellow*1"},  {1175, "label_gr_magenta*1"}, {1174, "label_gr_cyan*1"},
    {1173, "label_gr_black*1"},   {1172, "label_co_correction"},
};

// 1118 is used again in the screen printing table, there with the key label_sp_screenPrinting.
const page_label k_consumption_labels[] = {
    {1214, "wlabel_consume_reset"}, {1118, "wlabel_consume_simulate"}, {1225, "wlabel_consume_header"},
};

// Has five min and five max labels but only four for the middle, so one scale goes without a
// default mark.
const page_label k_inkcontrol_labels[] = {
    {1190, "label_ctrl_blacklevel"}, {1192, "label_ctrl_brmagenta"}, {1189, "label_ctrl_TAC"},
    {1203, "label_scale_min*9"},     {1204, "label_scale_min*9"},    {1205, "label_scale_min*9"},
    {1206, "label_scale_min*9"},     {1207, "label_scale_min*9"},    {1208, "label_scale_norm*9"},
    {1209, "label_scale_norm*9"},    {1210, "label_scale_norm*9"},   {1211, "label_scale_norm*9"},
    {1198, "label_scale_max*9"},     {1199, "label_scale_max*9"},    {1200, "label_scale_max*9"},
    {1201, "label_scale_max*9"},     {1202, "label_scale_max*9"},    {1197, "label_gr_yellow*1"},
    {1196, "label_gr_magenta*1"},    {1195, "label_gr_cyan*1"},      {1194, "label_gr_black*1"},
    {1193, "label_inksaturation"},
};

// Shares 1118 with the consumption table, 1190 with the ink control table and 1146 with the colour
// table, each under a different key.
const page_label k_screen_labels[] = {
    {1118, "label_sp_screenPrinting"}, {1287, "label_sp_inkcolume"},   {1288, "label_scale_min*9"},
    {1289, "label_scale_max*9"},       {1190, "label_sp_dropsize"},    {1290, "label_sp_commentdropsize"},
    {1239, "label_sp_multiblack"},     {1291, "label_sp_halftone"},    {1146, "label_sp_halftoneshape"},
    {1292, "label_sp_lpi"},            {1293, "label_sp_angle"},
};

// Holds a pointer to a label table, not a copy, so the table must live as long as this entry; the
// ones used here are static.
struct page_labels {
  const page_label *labels;
  size_t count;
};

// Takes the count from the array type, so a row added to a label table is picked up without a
// number to adjust.
template <size_t N>
constexpr page_labels labels_of(const page_label (&table)[N]) {
  return {table, N};
}

// The index is the bit number of the page kind: 1 is main, 2 colour, 4 correction, 8 consumption,
// 16 ink control and 32 screen printing. Bits 6 and 7 have empty entries, for which the label loop
// does nothing. The size must match the limit of 8 in translate_page_labels.
const page_labels k_page_labels[8] = {
    labels_of(k_main_labels),        labels_of(k_colour_labels),    labels_of(k_correction_labels),
    labels_of(k_consumption_labels), labels_of(k_inkcontrol_labels), labels_of(k_screen_labels),
    {nullptr, 0},                    {nullptr, 0},
};

// the language is read by the property pages and the document event, from any thread
std::atomic<bool> g_german{false};

// The lookup table. The one-line copies of texts with markup are kept for the whole
// process (at most one per row of the built-in tables), so a text handed out stays valid
// when a sheet builds the table anew.
struct text_table {
  // One entry per built-in row in the same order, duplicates included, so that the first match is
  // the same as in the static tables.
  std::vector<ui_text_entry> entries;
};
// Guards g_table and g_lines. It is not recursive, so make_table, which locks it for texts with
// markup, must be called without holding it.
std::mutex g_table_mutex;
// A published table is not changed any more, only exchanged for another. A reader that copied the
// pointer keeps its table alive and can walk it without the lock.
std::shared_ptr<const text_table> g_table;
// A set keeps its strings in place when others are added, so the pointers taken from it stay
// valid; a vector could move them. Equal lines are stored once, so building the same table again
// adds nothing.
std::set<std::string> g_lines;

// Builds a complete table without publishing it; the callers decide whether it becomes g_table.
std::shared_ptr<const text_table> make_table(bool german) {
  auto t = std::make_shared<text_table>();
  size_t count = 0;
  const ui_text_row *english = ui_text_table(false, &count);
  // With german false both pointers name the same table, so the current text is the English one.
  const ui_text_row *local = ui_text_table(german, &count);
  for (size_t i = 0; i < count; ++i) {
    const char *current = local[i].text;
    // Only texts containing a tag are turned into one line. "Bright Cyan\nUsage" has none, so it
    // keeps its line feed and the entry points straight at the static text.
    if (current && strchr(current, '<')) {
      char line[256];
      markup_lines(current, line, sizeof line);
      // The lock covers just the insertion, since line itself is local. insert returns the
      // existing string when the same line was stored before.
      std::lock_guard<std::mutex> lock(g_table_mutex);
      current = g_lines.insert(line).first->c_str();
    }
    // Key and English text come from the English table and the current text from the chosen one,
    // joined only by the index i.
    t->entries.push_back({english[i].key, english[i].text, current});
  }
  return t;
}

// Returns the published table, or builds the first one in the message language if no sheet has
// done so yet. The caller receives its own reference, so it can go on reading after the lock is
// released.
std::shared_ptr<const text_table> current_table() {
  bool german = g_german.load();
  {
    std::lock_guard<std::mutex> lock(g_table_mutex);
    if (g_table) return g_table;
  }
  // Built after the first lock is released, because make_table may take the same mutex and would
  // block on itself.
  auto t = make_table(german);
  std::lock_guard<std::mutex> lock(g_table_mutex);
  // Another thread may have published a table in the meantime. That one is kept and t is dropped,
  // so a language chosen through build_text_table is not overwritten by this default.
  if (!g_table) g_table = t;
  return g_table;
}

}  // namespace

// count may be null. One count serves both languages because the static_assert holds the tables to
// the same size.
const ui_text_row *ui_text_table(bool german, size_t *count) {
  if (count) *count = sizeof k_english / sizeof k_english[0];
  return german ? k_german : k_english;
}

// Returns a string literal, so the pointer stays valid and must not be freed.
const char *get_message_language() { return g_german.load() ? "de" : "en"; }

// Only the exact lower-case "de" gives German; null, "DE" and "deu" all give English. An already
// built lookup table keeps its language, so open pages do not change with this call.
void set_message_language(const char *language) {
  g_german.store(language && strcmp(language, "de") == 0);
}

// Sets the language of the lookup table for the whole process and leaves the message language
// alone. Null or any name other than "de" builds the English table.
void build_text_table(const char *language) {
  auto t = make_table(language && strcmp(language, "de") == 0);
  std::lock_guard<std::mutex> lock(g_table_mutex);
  // The former table is released once the last lookup still using it has finished.
  g_table = t;
}

// Mode 1 compares with the English texts, any other mode with the keys. The search is linear and
// takes the first match. Without a match the caller's own pointer comes back, so that result lives
// only as long as the argument does.
const char *get_ui_text(const char *text, int mode) {
  if (!text) return "String-Error";
  // The local reference keeps the table alive during the search. The returned text is not part of
  // the table: it lies in the static arrays or in g_lines.
  auto t = current_table();
  for (const auto &e : t->entries) {
    const char *against = mode == 1 ? e.english : e.key;
    if (against && strcmp(against, text) == 0) return e.current ? e.current : text;
  }
  return text;
}

// Translates from the static tables and does not need the lookup table or its mutex. Null, a text
// without a row and, in English, any text come back as the same pointer. Texts with markup are
// returned as they are written, not joined into one line.
const char *translate_text(const char *english) {
  if (!english || !g_german.load()) return english;
  size_t count = 0;
  const ui_text_row *en = ui_text_table(false, &count);
  const ui_text_row *de = ui_text_table(true, &count);
  for (size_t i = 0; i < count; ++i)
    if (strcmp(en[i].text, english) == 0) return de[i].text;
  return english;
}

// Joins lines with "<br />", so "Cyan\nUsage" becomes "Cyan<br />Usage". Two limits apply: at most
// 249 bytes are taken from the text, not counting the breaks, and the result is then cut to
// out_size - 1. Null text gives an empty string.
void markup_lines(const char *text, char *out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = 0;
  if (!text) return;
  std::string result;
  size_t chars = 0;
  const size_t k_max_chars = 249;
  const char *p = text;
  while (*p && chars < k_max_chars) {
    const char *end = strchr(p, '\n');
    size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
    // Shortens the last line to what is left of the 249 bytes; the loop then ends because chars
    // has reached the limit.
    if (len > k_max_chars - chars) len = k_max_chars - chars;
    // An empty line adds neither text nor a break, so "Cyan\n\nUsage" gets one break and a leading
    // line feed gets none.
    if (len > 0) {
      result.append(p, len);
      chars += len;
      // The break is written only if the whole line was copied. A line shortened by the limit gets
      // none, while a complete line before a final line feed does.
      if (end && p + len == end) result += "<br />";
    }
    if (!end) break;
    p = end + 1;
  }
  // The breaks can push the result past the buffer: 249 bytes of text with two breaks of 6 make
  // 261, of which a buffer of 256 takes 255 and the terminator.
  size_t n = result.size() < out_size - 1 ? result.size() : out_size - 1;
  memcpy(out, result.data(), n);
  out[n] = 0;
}

// max counts the characters without the terminator, so out needs room for max + 1. Characters
// inside tags do not count towards it. Null text gives an empty string.
void strip_markup(const char *text, char *out, size_t max) {
  size_t n = 0;
  for (const char *p = text ? text : ""; *p && n < max; ++p) {
    if (*p == '<') {
      const char *close = strchr(p, '>');
      // A "<" that is not closed ends the text there, so "Cyan <unclosed" gives "Cyan " with its
      // space.
      if (!close) break;
      // Moves to the ">", and the loop's own step then goes past it. Nothing is put in the tag's
      // place, so words parted only by "<br />" run together.
      p = close;
      continue;
    }
    out[n++] = *p;
  }
  out[n] = 0;
}

// Sets the label texts of one page from the lookup table, so build_text_table has to run first if
// the sheet's language differs from the one in use. Controls not listed for the page keep the text
// of their dialog.
void translate_page_labels(int page_kind, HWND page) {
  int bit = 0;
  while (bit < 8 && !(page_kind & (1 << bit))) ++bit;
  // With several bits set only the lowest counts: 1 | 2 gives bit 0, the main page. A kind without
  // any of the lower eight bits ends here, which also keeps the index below within the table.
  if (bit >= 8 || !page) return;
  const page_labels &table = k_page_labels[bit];
  for (size_t i = 0; i < table.count; ++i) {
    HWND control = GetDlgItem(page, table.labels[i].id);
    // A page need not have every control of its table; an absent one is skipped and the others are
    // still set.
    if (!control) continue;
    char plain[256];
    // The limit of 255 leaves the last of the 256 bytes for the terminator. A key without a row
    // would show up as the label itself, since get_ui_text returns it unchanged.
    strip_markup(get_ui_text(table.labels[i].key, 0), plain, 255);
    WCHAR wide[256];
    // The length -1 makes the conversion include the terminator. UTF-16 needs no more units than
    // UTF-8 has bytes, so 256 are enough for plain; "Grün:" takes 6 bytes but 5 units.
    int n = MultiByteToWideChar(CP_UTF8, 0, plain, -1, wide, 256);
    // If the conversion fails, the control keeps the text it had.
    if (n <= 0) continue;
    wide[255] = 0;
    SetWindowTextW(control, wide);
  }
}
