// test-labels: drvpanel
// The plug-in's text tables and lookups, and the labels of a page set from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drvpanel/texts.h"
#include "platform/text.h"

namespace {

// The keys of both tables in their order, as the product defines them.
const char *const k_keys[] = {
    "to_ink_black", "to_ink_cyan", "to_ink_magenta", "to_ink_yellow", "to_ink_brightblack", "to_ink_brightcyan",
    "to_ink_brightmagenta", "to_ink_brightyellow", "to_ink_red", "to_ink_green", "to_ink_blue", "to_ink_white",
    "to_ink_orange", "to_ink_violet", "to_ink_photoblack", "to_ink_matteblack", "to_ink_pigmentblack",
    "to_ink_brightgray", "to_ink_darkgray", "title_brcyan_usage", "title_photoinks_usage", "msg_attention",
    "msg_incompleteprofile", "msg_resetinkcounters", "msg_previewprinteroffline", "wtxt_counter_total",
    "wtxt_consume_total", "wtxt_consume_last", "wtxt_optionsprinter", "wtxt_optionsextended",
    "wtxt_optionsscreenprinting", "wtxt_optionsdtfprinting", "label_pr_paper", "label_pa_pagesize", "label_pa_tray",
    "label_pa_feed", "label_pr_quality", "label_gr_brightness", "label_gr_contrast", "wlabel_gr_intensity",
    "wlabel_pr_borderless", "label_pr_cartridge", "label_scale_min*9", "label_scale_norm*9", "label_scale_max*9",
    "wlabel_pr_overprint", "wlabel_group_paper", "wlabel_group_printmode", "wlabel_pr_preview",
    "wlabel_pr_prevactivate", "label_col_reflight", "label_pr_colormode", "label_gr_dithering", "label_col_intent",
    "label_col_colorspace", "label_col_gamut", "label_col_shadow", "label_col_tone", "label_col_red",
    "label_col_green", "label_col_blue", "label_col_yellow", "label_col_D65", "wlabel_color_adaption",
    "wlabel_color_interpretation", "label_gr_yellow*1", "label_gr_magenta*1", "label_gr_cyan*1", "label_gr_black*1",
    "label_co_correction", "wlabel_consume_reset", "wlabel_consume_simulate", "wlabel_consume_header",
    "label_ctrl_blacklevel", "label_ctrl_brcyan", "label_ctrl_brmagenta", "label_ctrl_brinks", "label_ctrl_TAC",
    "label_inksaturation", "label_nb_main", "label_nb_layout", "label_nb_color", "label_nb_correction",
    "label_nb_inkctrl", "label_nb_text", "label_nb_screenprinting", "wlabel_nb_consumption",
    "label_sp_screenPrinting", "label_sp_inkcolume", "label_scale_min*9", "label_scale_max*9", "label_sp_dropsize",
    "label_sp_commentdropsize", "label_sp_multiblack", "label_sp_halftone", "label_sp_halftoneshape", "label_sp_lpi",
    "label_sp_angle"};

// Language and lookup table are process-wide, so a test that changes them would leak German into
// the next one. As a local object this puts both back to English even when a failed ASSERT leaves
// the test early.
struct language_reset {
  ~language_reset() {
    set_message_language("en");
    build_text_table("en");
  }
};

// Rows are paired by index wherever the two tables meet, so a key at a different position in one
// of them would give a wrong translation.
TEST(drvpanel_texts, both_tables_hold_the_same_98_keys_in_one_order) {
  size_t en_count = 0, de_count = 0;
  const ui_text_row *en = ui_text_table(false, &en_count);
  const ui_text_row *de = ui_text_table(true, &de_count);
  // The counts are asserted, not just expected, because the loops below index 98 rows and en[98]
  // needs a 99th.
  ASSERT_EQ(sizeof k_keys / sizeof k_keys[0], 98u);
  // and, after them, the message of a reset that cannot write the ink file
  ASSERT_EQ(en_count, 99u);
  ASSERT_EQ(de_count, 99u);
  EXPECT_STREQ(en[98].key, "msg_resetinkfailed");
  EXPECT_STREQ(de[98].key, "msg_resetinkfailed");
  for (size_t i = 0; i < 98; ++i) {
    EXPECT_STREQ(en[i].key, k_keys[i]) << i;
    EXPECT_STREQ(de[i].key, k_keys[i]) << i;
    EXPECT_TRUE(en[i].text && *en[i].text) << k_keys[i];
    EXPECT_TRUE(de[i].text && *de[i].text) << k_keys[i];
  }
  // the English ink names have no colon, the German ones end with one
  for (size_t i = 0; i < 98; ++i) {
    // 7 is the length of "to_ink_", so this keeps the ink name rows and skips the titles, messages
    // and labels.
    if (strncmp(k_keys[i], "to_ink_", 7) != 0) continue;
    EXPECT_EQ(strchr(en[i].text, ':'), nullptr) << k_keys[i];
    EXPECT_EQ(de[i].text[strlen(de[i].text) - 1], ':') << k_keys[i];
  }
}

// A sample of rows is looked up by key in both languages and then by English text.
TEST(drvpanel_texts, telling_rows) {
  struct {
    const char *key, *english, *german;
  } rows[] = {
      {"to_ink_black", "Black", "Schwarz:"},
      {"to_ink_brightblack", "Gray", "Grau:"},
      {"to_ink_white", "Optimizer", "Optimizer:"},
      {"to_ink_violet", "Violet", "Violett:"},
      {"msg_attention", "Attention:", "Achtung:"},
      {"msg_resetinkcounters", "Do you really want to reset all ink counters of this printer? This cannot be undone!",
       "Möchten Sie wirklich alle Tintenzähler für diesen Drucker zurücksetzen? Dies kann nicht rückgängig gemacht "
       "werden!"},
      {"wtxt_counter_total", "Total:", "Summe:"},
      {"wtxt_consume_last", "Last Job", "Letzter Druckjob"},
      {"wtxt_optionsprinter", "Printer Options", "Drucker Optionen"},
      {"label_ctrl_brcyan", "Bright Cyan\nUsage", "Anteil helles\nCyan"},
      {"label_scale_norm*9", "default", "norm"},
      {"label_co_correction", "Color correction values", " individuelle Farbkorrektur "},
      {"label_nb_main", "Main", "Druck"},
      {"label_nb_inkctrl", "Ink Ctrl", "Tinte"},
      {"label_nb_screenprinting", "Screen Printing", "Siebdruck"},
  };
  language_reset reset;
  for (const auto &r : rows) {
    build_text_table("en");
    EXPECT_STREQ(get_ui_text(r.key, 0), r.english) << r.key;
    build_text_table("de");
    EXPECT_STREQ(get_ui_text(r.key, 0), r.german) << r.key;
    // Mode 1 stops at the first row with that English text. "Screen Printing" stands in two rows,
    // but both have "Siebdruck", so the result is the same.
    EXPECT_STREQ(get_ui_text(r.english, 1), r.german) << r.key;
  }
}

// Covers the fallbacks, the first-match rule, the lifetime of returned pointers and the separation
// of the message language from the sheet's table.
TEST(drvpanel_texts, lookups) {
  language_reset reset;
  EXPECT_STREQ(get_message_language(), "en");
  // Only the sheet's table turns German here; the message language stays "en", which the
  // translate_text check further down relies on.
  build_text_table("de");
  EXPECT_STREQ(get_ui_text("label_nb_main", 0), "Druck");
  // an English text finds its first row: the ink name, not the correction label
  EXPECT_STREQ(get_ui_text("Black", 1), "Schwarz:");
  // Comparing with EXPECT_EQ checks the pointer itself: an unknown text comes back as the caller's
  // own pointer, not as a copy.
  const char *unknown = "no_such_key";
  EXPECT_EQ(get_ui_text(unknown, 0), unknown);
  EXPECT_STREQ(get_ui_text(nullptr, 0), "String-Error");
  // a duplicated key finds its first row
  EXPECT_STREQ(get_ui_text("label_scale_min*9", 0), "min");

  // a text handed out stays valid when a sheet builds the table again
  const char *kept = get_ui_text("label_nb_color", 0);
  // This replaces the table that kept was looked up in. kept still reads "Farben" because it
  // points to the text and not into the table.
  build_text_table("en");
  EXPECT_STREQ(kept, "Farben");
  EXPECT_STREQ(get_ui_text("label_nb_color", 0), "Color");

  // translate_text follows the message language, not the sheet's table
  EXPECT_STREQ(translate_text("Attention:"), "Attention:");
  // Now the reverse case: the message language is German while the sheet's table is still English.
  set_message_language("de");
  EXPECT_STREQ(get_message_language(), "de");
  EXPECT_STREQ(translate_text("Attention:"), "Achtung:");
  const char *other = "Not a text of the tables";
  EXPECT_EQ(translate_text(other), other);
  // Only the exact string "de" selects German, so "deu" switches back to English.
  set_message_language("deu");
  EXPECT_STREQ(get_message_language(), "en");
}

// Covers line joining with its length limit, and tag removal with its handling of an unclosed tag.
TEST(drvpanel_texts, markup_becomes_one_line) {
  char out[256];
  // The tags pass through unchanged, and the empty line between "Cyan" and "Usage" adds no second
  // break.
  markup_lines("<b>Bright</b>\nCyan\n\nUsage", out, sizeof out);
  EXPECT_STREQ(out, "<b>Bright</b><br />Cyan<br />Usage");
  // With the "<" in front the input has 301 characters. The cut comes at 249, the function's own
  // limit, and not at the 255 the buffer would hold.
  std::string long_text(300, 'x');
  markup_lines(("<" + long_text).c_str(), out, sizeof out);
  EXPECT_EQ(strlen(out), 249u);
  char plain[256];
  // The limit leaves out the terminator, so 255 fits a buffer of 256.
  strip_markup("<b>Bright</b> Cyan", plain, 255);
  EXPECT_STREQ(plain, "Bright Cyan");
  // A "<" without a ">" ends the copy; the text before it stays, including the space.
  strip_markup("Cyan <unclosed", plain, 255);
  EXPECT_STREQ(plain, "Cyan ");
}

// The three controls stand for the three cases: 1165 is in the main page's table, 1144 only in the
// colour page's, and 4711 in neither.
TEST(drvpanel_texts, page_labels_of_the_lowest_kind) {
  language_reset reset;
  HWND page = platform_create_window("page");
  HWND paper = platform_create_control(page, 1165, "Papier (Vorgabe)");
  HWND colour_only = platform_create_control(page, 1144, "Referenzlicht (Vorgabe)");
  HWND other = platform_create_control(page, 4711, "unchanged");
  build_text_table("de");
  // Of the bits 1 and 2 the lowest wins, so 1144 keeps its preset text until the call with 2
  // alone.
  translate_page_labels(1 | 2, page);  // main and colour: the main page's table
  WCHAR text[256];
  GetWindowTextW(paper, text, 256);
  EXPECT_EQ(platform::wide_to_utf8(text), "Medium:");
  GetWindowTextW(colour_only, text, 256);
  EXPECT_EQ(platform::wide_to_utf8(text), "Referenzlicht (Vorgabe)");
  GetWindowTextW(other, text, 256);
  EXPECT_EQ(platform::wide_to_utf8(text), "unchanged");
  translate_page_labels(2, page);
  GetWindowTextW(colour_only, text, 256);
  EXPECT_EQ(platform::wide_to_utf8(text), "Referenzlicht:");
  build_text_table("en");
  // 0x40 is bit 6, whose entry is empty, so the call returns without touching a control.
  translate_page_labels(0x40, page);  // no table for that kind
  translate_page_labels(1, page);
  GetWindowTextW(paper, text, 256);
  EXPECT_EQ(platform::wide_to_utf8(text), "Media:");
  // Destroying the page takes its child controls with it, which the check on paper confirms.
  platform_destroy_window(page);
  EXPECT_FALSE(IsWindow(paper));
}

}  // namespace
