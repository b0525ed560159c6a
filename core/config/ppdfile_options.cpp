// The settings of a PostScript job applied to a configuration, and the configuration as a
// CUPS-style option string.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/config/job_options.h"
#include "core/config/ppdfile.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"

// Carries printer settings between a PostScript job, a configuration and an option string.
// read_ps_file() collects the settings found in a job's setup lines in the "Defaults" section of a
// temporary ini object and hands it to apply_options(), which sets the matching items of a
// prefs_class. In the other direction build_option_string() reads the items of the configuration
// held in prefs, and append_option() joins them into one growing string that belongs to the
// object. Several values are scaled on the way in and scaled back on the way out, so a unit
// changed in one direction has to change in the other too.
int ppdfile_class::read_ps_file(prefs_class *configuration, const char *path) {
  ini_class *options = new (std::nothrow) ini_class();
  // The section has to exist before parsing starts, because apply_options() answers RES_BAD_DATA
  // for options without "Defaults". A job that sets nothing therefore still gives a valid, empty
  // set of options.
  if (!options || options->create() != 0 || options->add_section("Defaults") != 0) {
    delete options;
    return RES_NO_MEMORY;
  }
  // A null path takes the same exit as a file that cannot be opened, so the caller sees
  // RES_NO_FILE for both.
  FILE *ps = path ? fopen(path, "r") : nullptr;
  if (!ps) {
    delete options;
    return RES_NO_FILE;
  }
  char line[256];
  while (!feof(ps)) {
    g_support->read_line(line, sizeof line, ps);
    const char *p = line;
    while (*p == ' ') ++p;
    // Reading stops at the end of the setup section, so the page content is not searched. A job
    // without this line is read to its end.
    if (g_support->strnicmp(p, "%%EndSetup", 10) == 0) break;
    // The numbers 13 and 7 are the lengths of the two prefixes and also the offset at which
    // parsing starts, so a changed prefix needs both uses changed. The parser gets the text right
    // behind the prefix: the option name without its leading vendor word, which is the form
    // apply_options() looks up.
    if (g_support->strnicmp(p, "<</quillverse", 13) == 0) {
      qvfilter_option_parser::parse_option(nullptr, p + 13, options);
    } else if (g_support->strnicmp(p, "<</kalm", 7) == 0) {
      qvfilter_option_parser::parse_option(nullptr, p + 7, options);
    } else if (strncmp(p, "%%OrvantisSetting: *", 20) == 0) {
      int n = 0;
      const char *s = p + 20;
      if (sscanf(s, "Copies %d", &n) == 1)
        g_os->printlogfile("ppdfile_class::read_ps_file: setting Copies to %d\n", n);
      else if (sscanf(s, "Collate %d", &n) == 1)
        g_os->printlogfile("ppdfile_class::read_ps_file: setting Collate to %d\n", n);
      else if (sscanf(s, "Orientation %d", &n) == 1)
        g_os->printlogfile("ppdfile_class::read_ps_file: setting dmOrientation to %d\n", n);
    }
  }
  fclose(ps);
  // The options are freed only after apply_options() is done, because it works on texts it gets
  // from this object.
  int result = apply_options(configuration, options);
  delete options;
  return result;
}

namespace {

// the option section of one apply
struct option_reader {
  ini_class *ini;
  // Returns the first parameter of the named option, or null when the section or the item is
  // missing. Each call moves the current position of the shared ini object, so the section is
  // looked up again every time instead of relying on an earlier call.
  const char *text(const char *name) const {
    if (ini->find_section("Defaults") != 0 || ini->find_item(name) != 0) return nullptr;
    return ini->first_param();
  }
  // Leaves *value alone when the option is missing or does not start with a number, so a caller
  // has to test the result before using it.
  int number(const char *name, int *value) const {
    const char *t = text(name);
    return t && sscanf(t, "%d", value) == 1;
  }
};

}  // namespace

// Applies the options that are present, in a fixed order, and leaves most items as they are when
// their option is missing. The exceptions are the colour screen rulings and angles and the
// halftone preset, which fall back to fixed values. Names that match no choice are passed over, so
// the result is 0 once the arguments are accepted.
int ppdfile_class::apply_options(prefs_class *c, ini_class *options) {
  if (!c || !options || options->find_section("Defaults") != 0) return RES_BAD_DATA;
  option_reader o{options};
  const char *t;
  int n = 0;
  // the first choice of item whose raw name matches the value, -1 when none; a value
  // with the "$N" of a repeated choice keyword takes the (N+1)-th choice of that name
  auto by_name = [&](int item, const char *value) {
    char name[256];
    g_support->safe_strcpy(name, value, sizeof name);
    int skip = 0;
    char *mark = strrchr(name, '$');
    // The suffix counts only if it is all digits and does not start with 0; otherwise the '$'
    // stays part of the name. "Plain$2" becomes "Plain" with skip 2, so two matching choices are
    // passed and the third is taken, while "Plain$0" is searched for as it stands.
    if (mark && mark[1] >= '1' && mark[1] <= '9' && strspn(mark + 1, "0123456789") == strlen(mark + 1)) {
      skip = atoi(mark + 1);
      *mark = 0;
    }
    int count = c->get_itemval_count(item);
    // The && keeps skip from being counted down on choices that do not match, so it counts repeats
    // of the same name and not positions in the list.
    for (int i = 0; i < count; ++i)
      if (qvfile_class::match_ppd_keyword(name, c->get_itemval_string(item, i, 0)) == 0 && skip-- == 0) return i;
    return -1;
  };
  // Hands back the index found, so that a caller can tell a name that is not offered (-1) from one
  // that was set. The item keeps its value in the first case.
  auto set_by_name = [&](int item, const char *value) {
    int i = by_name(item, value);
    if (i >= 0) c->set_item_value(item, i);
    return i;
  };
  // the first id below the choice count whose keyword matches the value
  auto set_by_keyword = [&](int item, const char *value, const char *(*keyword)(int), int count) {
    // The loop index is passed to the keyword function and is then stored as an id, not as a list
    // position. This is right only for keyword functions that are numbered by id.
    for (int i = 0; i < count; ++i)
      if (qvfile_class::match_ppd_keyword(value, keyword(i)) == 0) {
        c->set_item_id(item, i);
        return;
      }
  };
  auto set_number = [&](int item, const char *name) {
    // A missing or non-numeric option leaves the item unchanged. The number goes in unscaled;
    // options with another unit are handled separately below.
    if (o.number(name, &n)) c->set_item_value(item, n);
  };

  // 1 to 4: driver, cartridge, paper, page size
  if ((t = o.text("PrinterDriver")) &&
      qvfile_class::match_ppd_keyword(t, c->get_itemval_string(QVI_DRIVER, c->get_item_value(QVI_DRIVER), 0)) != 0)
    set_by_name(QVI_DRIVER, t);
  // "InkType" is looked at only when "CartridgeType" is missing, so the two never compete.
  if ((t = o.text("CartridgeType")) || (t = o.text("InkType"))) set_by_name(QVI_CARTRIDGE, t);
  if ((t = o.text("MediaType"))) {
    // "Custom12" names the paper by its id, 12, and bypasses the name search. Other values go
    // through the names of the offered papers.
    if (sscanf(t, "Custom%d", &n) == 1)
      c->set_item_id(QVI_PAPER, n);
    else
      set_by_name(QVI_PAPER, t);
  }
  if ((t = o.text("PageSize")) || (t = o.text("media"))) {
    if (sscanf(t, "Custom%d", &n) == 1) {
      // Custom sizes are addressed by id, as for the paper above. Only a failed name search is
      // logged; the page size selected before then stays in force.
      c->set_item_id(QVI_PAGESIZE, n);
    } else if (set_by_name(QVI_PAGESIZE, t) < 0) {
      char message[400];
      orv_format(message, sizeof message, "ppdfile_class::apply_options: page size '%s' not offered, size kept", t);
      g_os->printlog_text(message);
    }
  }
  int w = 0, h = 0;
  // Read after "PageSize", so explicit dimensions win when both are given. Both numbers must
  // parse, otherwise neither the size id nor the width and height are touched.
  if ((t = o.text("CustomPageSize")) && sscanf(t, "%dx%d", &w, &h) == 2) {
    c->set_item_id(QVI_PAGESIZE, 0);
    c->set_item_value(QVI_PAGEWIDTH, w);
    c->set_item_value(QVI_PAGEHEIGHT, h);
  }
  // 6: resolution, a quality with this x and y resolution
  if ((t = o.text("Resolution"))) {
    int x = 0, y = 0, k = 0, v = 0, ok = 1;
    // Three spellings are tried, the most specific first. In the last one the final digit of the x
    // resolution carries the position among qualities of equal resolution: "601x600dpi" gives v =
    // 601, so x = 600 and k = 1, which means the second quality with 600x600. Plain "600x600dpi"
    // gives k = 0, the first.
    if (sscanf(t, "%dx%dx%ddpi", &x, &y, &k) == 3) {
    } else if (sscanf(t, "%dx%ddpi_%d", &x, &y, &k) == 3) {
    } else if (sscanf(t, "%dx%ddpi", &v, &y) == 2) {
      x = v / 10 * 10;
      k = v % 10;
    } else {
      ok = 0;
    }
    if (ok) {
      // The resolution of a quality can be read only through the selected quality, so each one is
      // selected in turn and its x and y values are compared. The search ends with the wanted
      // quality still selected; the index saved here brings the old one back when nothing fits.
      int before = c->get_item_value(QVI_QUALITY);
      int count = c->get_itemval_count(QVI_QUALITY), j = 0, found = 0;
      for (int q = 0; q < count && !found; ++q) {
        c->set_item_value(QVI_QUALITY, q);
        if (c->get_item_value(QVI_DPI_X) == x && c->get_item_value(QVI_DPI_Y) == y) {
          // j counts the qualities with this resolution that came before, so k = 1 passes the
          // first hit and stops at the second.
          if (j == k) found = 1;
          ++j;
        }
      }
      if (!found) c->set_item_value(QVI_QUALITY, before);
    }
  }
  // 7 to 14: feed, tray, duplex, colour mode, dithering, preview, duplex mode
  if ((t = o.text("InputSlot"))) set_by_name(QVI_FEED, t);
  if ((t = o.text("OutputBin"))) set_by_name(QVI_TRAY, t);
  if ((t = o.text("sides"))) set_by_keyword(QVI_DUPLEX, t, qvfile_class::sides_name, c->get_itemval_count(QVI_DUPLEX));
  // Comes after "sides", so "Duplex" decides when a job carries both.
  if ((t = o.text("Duplex"))) set_by_keyword(QVI_DUPLEX, t, qvfile_class::duplex_name, c->get_itemval_count(QVI_DUPLEX));
  // The bound is a fixed 7 because the colour mode ids run up to 6 and have gaps. The choice
  // count, at most 6 for these modes and 2 without a colour cartridge, would end the search before
  // the higher ids.
  if ((t = o.text("ColorModel"))) set_by_keyword(QVI_COLORMODE, t, qvfile_class::colormodel_name, 7);
  if ((t = o.text("Dithering")))
    set_by_keyword(QVI_DITHERING, t, qvfile_class::dithering_name, c->get_itemval_count(QVI_DITHERING));
  if ((t = o.text("Preview"))) {
    // A number is taken as the preview id itself; other text is compared with the preview
    // keywords.
    if (sscanf(t, "%d", &n) == 1)
      c->set_item_id(QVI_PREVIEW, n);
    else
      set_by_keyword(QVI_PREVIEW, t, qvfile_class::preview_name, c->get_itemval_count(QVI_PREVIEW));
  }
  if ((t = o.text("DuplexAdvanced")))
    set_by_keyword(QVI_DUPLEXADVANCED, t, qvfile_class::duplexadvanced_name, c->get_itemval_count(QVI_DUPLEXADVANCED));
  // 15: the printer's own settings
  for (int s = 0; s < CONFIG_SETTINGS; ++s) {
    // The letter in the option name comes from the id of the setting, while the item it is stored
    // in comes from its position. If the first setting has id 2, "SettingC" is read and stored in
    // QVI_SETTING_A + 0. An id outside 0 to 25 has no letter and is skipped.
    int slot = c->get_itemval_id(QVI_SETTING, s);
    if (slot < 0 || slot >= 26) continue;
    char name[16];
    orv_format(name, sizeof name, "Setting%c", 'A' + slot);
    if (o.number(name, &n)) c->set_item_id(QVI_SETTING_A + s, n);
  }
  // 16 to 28: numbers
  set_number(QVI_BORDERLESSEXPAND, "BorderlessExpand");
  set_number(QVI_TRUEMATCH, "ColorCorrection");
  set_number(QVI_USERCOLOR, "UserColor");
  set_number(QVI_MIRROR, "Mirror");
  set_number(QVI_DUPLEXADJUST, "DuplexAdjust");
  set_number(QVI_COLORSATURATION, "Gamut");
  set_number(QVI_INKVOLUME, "Intensity");
  set_number(QVI_SHADOWS, "Shadows");
  set_number(QVI_SCREENGAMMA, "Gamma");
  set_number(QVI_BRIGHTNESS, "Brightness");
  set_number(QVI_CONTRAST, "Contrast");
  const char *channels = "YMCK";
  // The order has to follow the letters in channels, since one index serves both.
  const int intensity[4] = {QVI_INTENSITY_Y, QVI_INTENSITY_M, QVI_INTENSITY_C, QVI_INTENSITY_K};
  for (int i = 0; i < 4; ++i) {
    char adjust[16], color[16];
    orv_format(adjust, sizeof adjust, "Adjust%c", channels[i]);
    orv_format(color, sizeof color, "Color%c", channels[i]);
    // "AdjustY" takes precedence over "ColorY", and likewise for the other channels. If the
    // preferred one is present but not a number, the other is not tried.
    if ((t = o.text(adjust)) || (t = o.text(color))) {
      if (sscanf(t, "%d", &n) == 1) c->set_item_value(intensity[i], n);
    }
  }
  set_number(QVI_LIMIT_Y, "InklimitY");
  set_number(QVI_LIMIT_M, "InklimitM");
  set_number(QVI_LIMIT_C, "InklimitC");
  set_number(QVI_LIMIT_K, "InklimitK");
  set_number(QVI_INKLIMIT, "Inklimit");
  // Set by id, as these two are written by id in build_option_string(). Using set_item_value()
  // here would read the number as a list position.
  if (o.number("Colorspace", &n)) c->set_item_id(QVI_COLORSPACE, n);
  if (o.number("CMYKspace", &n)) c->set_item_id(QVI_CMYKSPACE, n);
  if ((t = o.text("Intent"))) {
    int count = c->get_itemval_count(QVI_INTENT);
    for (int i = 0; i < count; ++i)
      if (g_support->stricmp(t, qvfile_class::intent_name(i)) == 0) {
        // The intent is stored by position, and build_option_string() passes the same position to
        // intent_name(). An unknown name leaves the current intent.
        c->set_item_value(QVI_INTENT, i);
        break;
      }
  }
  // The option is in hundreds: "65" is stored as 6500.
  if (o.number("RefLight", &n)) c->set_item_value(QVI_REFLIGHT, n * 100);
  set_number(QVI_GREYTONE_A, "GreyToneA");
  set_number(QVI_GREYTONE_B, "GreyToneB");
  set_number(QVI_UCR, "UCR");
  set_number(QVI_TAC, "TAC");
  set_number(QVI_BRIGHT_C, "BrightC");
  set_number(QVI_BRIGHT_M, "BrightM");
  set_number(QVI_COPIES, "copies");
  set_number(QVI_COLLATE, "collate");
  set_number(QVI_NUMBER_UP, "number-up");
  set_number(QVI_A2PS_COLUMNS, "columns");
  set_number(QVI_TEXT_CPI, "cpi");
  set_number(QVI_TEXT_LPI, "lpi");
  // Looked up directly because text() returns null both for a missing item and for one without a
  // parameter. Here the difference matters: a missing item changes nothing, while a present one
  // without the value "true" switches the setting off.
  if (options->find_section("Defaults") == 0 && options->find_item("prettyprint") == 0) {
    const char *value = options->first_param();
    c->set_item_value(QVI_PRETTY_PRINT, value && g_support->stricmp(value, "true") == 0 ? 1 : 0);
  }
  set_number(QVI_SCREENMODE, "Screenmode");
  set_number(QVI_SCREENINKSATURATION, "ScreenInksaturation");

  // 29 to 32: screen ruling and angle, whole units with tenths in the companion keyword
  // 1 with the stored value, 0 for a value that is not a number, -1 when absent
  auto screen_value = [&](const char *name, int *value) {
    const char *main = o.text(name);
    if (!main) return -1;
    int whole = 0;
    if (sscanf(main, "%d", &whole) != 1) return 0;
    char second[48];
    orv_format(second, sizeof second, "%s2", name);
    int fraction = 0;
    *value = whole * 1000 + (o.number(second, &fraction) ? fraction * 100 : 0);
    return 1;
  };
  int v = 0;
  // Black has no fallback: when its option is missing, the stored ruling stays.
  if (screen_value("ScreenLPI", &v) == 1) c->set_item_value(QVI_SCREENLPI_K, v);
  const char *const lpi_names[3] = {"ScreenLPICyan", "ScreenLPIMagenta", "ScreenLPIYellow"};
  const int lpi_items[3] = {QVI_SCREENLPI_C, QVI_SCREENLPI_M, QVI_SCREENLPI_Y};
  for (int i = 0; i < 3; ++i) {
    int r = screen_value(lpi_names[i], &v);
    if (r == 1) c->set_item_value(lpi_items[i], v);
    // The three colours return to 50000, a ruling of 50, when their option is missing, but an
    // unreadable value (0) leaves them unchanged. The same three-way result drives the angles
    // below.
    if (r == -1) c->set_item_value(lpi_items[i], 50000);
  }
  if (screen_value("ScreenAngle", &v) == 1) c->set_item_value(QVI_SCREENANGLE_K, v);
  const char *const angle_names[3] = {"ScreenAngleCyan", "ScreenAngleMagenta", "ScreenAngleYellow"};
  const int angle_items[3] = {QVI_SCREENANGLE_C, QVI_SCREENANGLE_M, QVI_SCREENANGLE_Y};
  // In the order cyan, magenta, yellow: 15, 75 and 0 degrees, the same angles default_config()
  // gives these channels.
  const int angle_defaults[3] = {15000, 75000, 0};
  for (int i = 0; i < 3; ++i) {
    int r = screen_value(angle_names[i], &v);
    if (r == 1) c->set_item_value(angle_items[i], v);
    if (r == -1) c->set_item_value(angle_items[i], angle_defaults[i]);
  }
  set_number(QVI_SCREENSHAPE, "ScreenShape");
  if (o.number("ScreenInkdropSize", &n)) c->set_item_id(QVI_SCREENINKDROPSIZE, n);
  // A missing option resets the preset to 0, unlike most numbers here. One that is present but not
  // a number leaves the item unchanged.
  if (!o.text("ScreenHalftonePreset"))
    c->set_item_value(QVI_SCREENHALFTONEPRESET, 0);
  else
    set_number(QVI_SCREENHALFTONEPRESET, "ScreenHalftonePreset");
  if (o.number("ScreenSeparation", &n)) {
    // The four bits act as one choice, so all are cleared before one is set: 3 sets
    // QVI_SCREENSEPARATIONBIT0 + 2. Any number outside 1 to 4 leaves all four clear, which
    // build_option_string() writes as 0.
    for (int i = 0; i < 4; ++i) c->set_item_value(QVI_SCREENSEPARATIONBIT0 + i, 0);
    if (n >= 1 && n <= 4) c->set_item_value(QVI_SCREENSEPARATIONBIT0 + n - 1, 1);
  }
  int black_bits = c->get_itemval_count(QVI_SCREENALLBLACKBITS);
  // The model may have fewer than 16 of these bits; the second limit keeps the item number within
  // the 16 that are handled from the base item on.
  for (int i = 0; i < black_bits && i < 16; ++i) {
    char name[40];
    orv_format(name, sizeof name, "ScreenCartridge%d", i);
    set_number(QVI_SCREENALLBLACKBIT0 + i, name);
  }
  // One step of the option is five stored units, so 3 is stored as 15. build_option_string()
  // divides by 5 again.
  if (o.number("ScreenPrintWidthCorrection", &n)) c->set_item_value(QVI_WIDTHCORRECTION, n * 5);
  if (o.number("ScreenPrintLengthCorrection", &n)) c->set_item_value(QVI_HEIGHTCORRECTION, n * 5);
  if (o.number("AutorotateOnRoll", &n)) {
    if (n == 0) {
      c->set_item_value(QVI_AUTOROTATE, 0);
    } else {
      // A number other than 0 means two things at once: rotation is on, and the number itself is
      // the roll width.
      c->set_item_value(QVI_AUTOROTATE, 1);
      c->set_item_value(QVI_ROLLWIDTH, n);
    }
  }
  // Read after "AutorotateOnRoll", so an explicit width replaces the one taken from that option.
  set_number(QVI_ROLLWIDTH, "Rollwidth");
  int white_bits = c->get_itemval_count(QVI_DTFCHANNELS);
  for (int i = 0; i < white_bits && i < 16; ++i) {
    char name[40];
    orv_format(name, sizeof name, "DTFWhiteCartridge%d", i);
    set_number(QVI_DTFWHITEBIT0 + i, name);
  }
  set_number(QVI_DTFWHITEINTENSITY, "DTFWhiteIntensity");
  set_number(QVI_DTFBLACKINTENSITY, "DTFBlackIntensity");
  set_number(QVI_DTFCHOKE, "DTFChoke");
  set_number(QVI_DTFTHRESHOLD, "DTFThreshold");
  set_number(QVI_DTFMASKMODE, "DTFMaskMode");
  set_number(QVI_DTFWHITEONTOP, "DTFWhiteOnTop");
  return 0;
}

// The pointer returned belongs to this object. Later building empties the string in place or frees
// it to make room, so a caller who needs the text for longer has to copy it. Without a
// configuration nothing is rebuilt and the last string, or an empty one, is returned.
const char *ppdfile_class::get_cups_options(prefs_class *configuration) {
  prefs = configuration;
  if (prefs) write_ppd_file_internal(prefs->get_item_text(QVI_DRIVER), nullptr);
  return option_string ? option_string : "";
}

// Formats one piece and adds it at the end of option_string. option_length has to equal the length
// of the string without its terminator, because both the copying and the next write position
// depend on it.
void ppdfile_class::append_option(const char *format, ...) {
  char chunk[1024];
  va_list args;
  va_start(args, format);
  int len = vsnprintf(chunk, sizeof chunk, format, args);
  va_end(args);
  if (len < 0) return;
  // vsnprintf() reports the length the full text would have had. A longer piece is cut to the 1023
  // characters that are really in chunk, so the copy below stays inside it.
  if (len >= static_cast<int>(sizeof chunk)) len = static_cast<int>(sizeof chunk) - 1;
  if (option_length + len + 1 > option_size) {
    // the string grows instead of overflowing
    int size = option_size > 0 ? option_size * 2 : PPD_OPTION_STRING_SIZE;
    while (size < option_length + len + 1) size *= 2;
    char *grown = static_cast<char *>(g_support->newmem(static_cast<uint32_t>(size), "ppdfile::get_cups_options (string)"));
    // Without memory this piece is dropped, and the string built so far stays complete and
    // terminated.
    if (!grown) return;
    if (option_string) {
      // The + 1 takes the terminator along. The old buffer is freed only after its text has been
      // copied.
      memcpy(grown, option_string, static_cast<size_t>(option_length) + 1);
      g_support->memfree(option_string);
    }
    option_string = grown;
    option_size = size;
  }
  memcpy(option_string + option_length, chunk, static_cast<size_t>(len) + 1);
  option_length += len;
}

// Writes the items of prefs as arguments in the style of the CUPS lpoptions command, where -o sets
// an option and -r removes it. The names behind the "kalm" prefix are those apply_options() reads.
void ppdfile_class::build_option_string() {
  if (!prefs) return;
  prefs_class *c = prefs;
  // The buffer is kept and only its content is emptied, so a repeated build can reuse the memory
  // it already has.
  option_length = 0;
  if (option_string) option_string[0] = 0;
  // Round to the nearest step of 10 or 5. The 100 added first keeps the dividend positive for
  // values from -100 up, as integer division would otherwise cut towards zero. With r5, 3 gives
  // 105 / 5 * 5 - 100 = 5, and -3 gives 99 / 5 * 5 - 100 = -5. With r10, 4 becomes 0 and 5 becomes
  // 10.
  auto r10 = [](int v) { return ((v + 105) / 10) * 10 - 100; };
  auto r5 = [](int v) { return ((v + 102) / 5) * 5 - 100; };
  auto value = [&](int item) { return c->get_item_value(item); };
  auto id = [&](int item) { return c->get_item_id(item); };

  append_option(" -o PageSize='%s'", pagesize_keyword(id(QVI_PAGESIZE)));
  // Has to run before resolution_count, resolutions and default_resolution are read below.
  count_ppd_resolutions();
  if (resolution_count > 0) {
    const ppd_resolution &r = resolutions[default_resolution];
    append_option(" -o Resolution='%s'", c->is_gdi_config() ? r.mode_keyword : r.name);
  }
  append_option(" -o kalmColorModel='%s'", qvfile_class::colormodel_name(id(QVI_COLORMODE)));
  append_option(" -o kalmDithering='%s'", qvfile_class::dithering_name(id(QVI_DITHERING)));
  int first = 0, last = 0;
  offered_papers(&first, &last);
  if (last - first > 1) append_option(" -o MediaType='%s'", paper_keyword(id(QVI_PAPER)));
  // A cartridge, feed or tray is named only if the printer has more than one, since there is
  // nothing to choose otherwise.
  if (record->cartridge_count > 1) append_option(" -o kalmCartridgeType='%s'", cartridge_keyword(id(QVI_CARTRIDGE)));
  if (record->feed_count > 1)
    append_option(" -o InputSlot='%s'", qvfile_class::make_ppd_keyword(c->get_item_string(QVI_FEED, 0)));
  if (record->tray_count > 1)
    append_option(" -o OutputBin='%s'", qvfile_class::make_ppd_keyword(c->get_item_string(QVI_TRAY, 0)));
  append_option(" -o kalmUserColor=%d -o kalmMirror=%d -o kalmDuplexAdjust=%d", value(QVI_USERCOLOR), value(QVI_MIRROR),
                value(QVI_DUPLEXADJUST));
  append_option(" -o kalmBrightness=%d -o kalmContrast=%d -o kalmGamut=%d -o kalmIntensity=%d -o kalmShadows=%d",
                r5(value(QVI_BRIGHTNESS)), r5(value(QVI_CONTRAST)), r10(value(QVI_COLORSATURATION)),
                r5(value(QVI_INKVOLUME)), r10(value(QVI_SHADOWS)));
  append_option(" -o kalmAdjustY=%d -o kalmAdjustC=%d -o kalmAdjustM=%d -o kalmAdjustK=%d", r5(value(QVI_INTENSITY_Y)),
                r5(value(QVI_INTENSITY_C)), r5(value(QVI_INTENSITY_M)), r5(value(QVI_INTENSITY_K)));
  append_option(" -o kalmColorspace='%d' -o kalmCMYKspace='%d'", id(QVI_COLORSPACE), id(QVI_CMYKSPACE));
  append_option(" -o kalmIntent='%s'", qvfile_class::intent_name(value(QVI_INTENT)));
  append_option(" -o kalmInklimitY=%d -o kalmInklimitC=%d -o kalmInklimitM=%d -o kalmInklimitK=%d",
                r10(value(QVI_LIMIT_Y)), r10(value(QVI_LIMIT_C)), r10(value(QVI_LIMIT_M)), r10(value(QVI_LIMIT_K)));
  // Rounds to the nearest 500 and writes hundreds: 6500 gives 6750 / 500 = 13, times 5 = 65, which
  // apply_options() turns back into 6500.
  append_option(" -o kalmRefLight=%d", ((value(QVI_REFLIGHT) + 250) / 500) * 5);
  append_option(" -o kalmGreyToneA=%d -o kalmGreyToneB=%d", r5(value(QVI_GREYTONE_A)), r5(value(QVI_GREYTONE_B)));
  append_option(" -o kalmUCR=%d -o kalmTAC=%d -o kalmBrightC=%d -o kalmBrightM=%d", r10(value(QVI_UCR)),
                r10(value(QVI_TAC)), r10(value(QVI_BRIGHT_C)), r10(value(QVI_BRIGHT_M)));
  append_option(" -o kalmPreview='%d' -o kalmBorderlessExpand='%d' -o kalmDuplexadvanced='%s'", id(QVI_PREVIEW),
                value(QVI_BORDERLESSEXPAND), qvfile_class::duplexadvanced_name(id(QVI_DUPLEXADVANCED)));
  int settings = c->get_itemval_count(QVI_SETTING);
  for (int s = 0; s < settings && s < CONFIG_SETTINGS; ++s)
    append_option(" -o kalmSetting%c=%d", 'A' + c->get_itemval_id(QVI_SETTING, s), id(QVI_SETTING_A + s));
  append_option(" -o copies=%d -o collate=%d -o sides='%s' -o number-up=%d -o columns=%d", value(QVI_COPIES),
                value(QVI_COLLATE), qvfile_class::sides_name(id(QVI_DUPLEX)), value(QVI_NUMBER_UP),
                value(QVI_A2PS_COLUMNS));
  // When the setting is off the option is removed instead of being written as false.
  append_option("%s", value(QVI_PRETTY_PRINT) ? " -o prettyprint='true'" : " -r prettyprint");
  append_option(" -o cpi=%d -o lpi=%d", value(QVI_TEXT_CPI), value(QVI_TEXT_LPI));
  append_option(" -o kalmScreenmode=%d -o kalmScreenInksaturation=%d", value(QVI_SCREENMODE),
                value(QVI_SCREENINKSATURATION));
  const int lpi[4] = {value(QVI_SCREENLPI_K), value(QVI_SCREENLPI_C), value(QVI_SCREENLPI_M), value(QVI_SCREENLPI_Y)};
  const int angle[4] = {value(QVI_SCREENANGLE_K), value(QVI_SCREENANGLE_C), value(QVI_SCREENANGLE_M),
                        value(QVI_SCREENANGLE_Y)};
  // The whole part is cut down to an even number, and the rest goes to the companion option below.
  // 45500 / 2000 * 2 gives 44.
  append_option(" -o kalmScreenLPI=%d -o kalmScreenLPICyan=%d -o kalmScreenLPIMagenta=%d -o kalmScreenLPIYellow=%d",
                lpi[0] / 2000 * 2, lpi[1] / 2000 * 2, lpi[2] / 2000 * 2, lpi[3] / 2000 * 2);
  // Angles are written in steps of 5 degrees: 47500 / 5000 * 5 gives 45, with the rest again in
  // the companion option.
  append_option(
      " -o kalmScreenAngle=%d -o kalmScreenAngleCyan=%d -o kalmScreenAngleMagenta=%d -o kalmScreenAngleYellow=%d",
      angle[0] / 5000 * 5, angle[1] / 5000 * 5, angle[2] / 5000 * 5, angle[3] / 5000 * 5);
  // The rest in tenths above the step written before. For 45500 that is 455 - 22 * 20 = 15, and
  // for an angle of 47500 it is 475 - 9 * 50 = 25. apply_options() adds both parts, so 44 and 15
  // give 45500 again. The steps of 2 and 5 here and above have to change together.
  auto lpi2 = [](int v) { return v / 100 - (v / 2000) * 20; };
  auto angle2 = [](int v) { return v / 100 - (v / 5000) * 50; };
  append_option(" -o kalmScreenLPI2=%d -o kalmScreenLPICyan2=%d -o kalmScreenLPIMagenta2=%d -o kalmScreenLPIYellow2=%d",
                lpi2(lpi[0]), lpi2(lpi[1]), lpi2(lpi[2]), lpi2(lpi[3]));
  append_option(
      " -o kalmScreenAngle2=%d -o kalmScreenAngleCyan2=%d -o kalmScreenAngleMagenta2=%d -o kalmScreenAngleYellow2=%d",
      angle2(angle[0]), angle2(angle[1]), angle2(angle[2]), angle2(angle[3]));
  append_option(" -o kalmScreenPrintWidthCorrection=%d -o kalmScreenPrintLengthCorrection=%d",
                value(QVI_WIDTHCORRECTION) / 5, value(QVI_HEIGHTCORRECTION) / 5);
  // Mirrors the double meaning on reading: the roll width when rotation is on, 0 when it is off.
  append_option(" -o kalmAutorotateOnRoll=%d", value(QVI_AUTOROTATE) ? value(QVI_ROLLWIDTH) : 0);
  append_option(" -o kalmRollwidth=%d", value(QVI_ROLLWIDTH));
  append_option(" -o kalmScreenShape=%d -o kalmScreenInkdropSize=%d -o kalmScreenHalftonePreset=%d",
                value(QVI_SCREENSHAPE), id(QVI_SCREENINKDROPSIZE), value(QVI_SCREENHALFTONEPRESET));
  // The first bit set decides, giving 1 to 4, or 0 when none is set.
  int separation = value(QVI_SCREENSEPARATIONBIT0)   ? 1
                   : value(QVI_SCREENSEPARATIONBIT1) ? 2
                   : value(QVI_SCREENSEPARATIONBIT2) ? 3
                   : value(QVI_SCREENSEPARATIONBIT3) ? 4
                                                     : 0;
  append_option(" -o kalmScreenSeparation=%d", separation);
  int black_bits = c->get_itemval_count(QVI_SCREENALLBLACKBITS);
  for (int i = 0; i < black_bits && i < 16; ++i)
    append_option(" -o kalmScreenCartridge%d=%d", i, value(QVI_SCREENALLBLACKBIT0 + i));
  int white_bits = c->get_itemval_count(QVI_DTFCHANNELS);
  for (int i = 0; i < white_bits && i < 16; ++i)
    append_option(" -o kalmDTFWhiteCartridge%d=%d", i, value(QVI_DTFWHITEBIT0 + i));
  append_option(" -o kalmDTFWhiteIntensity=%d -o kalmDTFBlackIntensity=%d -o kalmDTFChoke=%d -o kalmDTFThreshold=%d"
                " -o kalmDTFMaskMode=%d -o kalmDTFWhiteOnTop=%d",
                value(QVI_DTFWHITEINTENSITY), value(QVI_DTFBLACKINTENSITY), value(QVI_DTFCHOKE), value(QVI_DTFTHRESHOLD),
                value(QVI_DTFMASKMODE), value(QVI_DTFWHITEONTOP));
  // Removes options that would compete with those written above. A remaining "Duplex", for
  // example, would override "sides" in apply_options().
  append_option(" -r media -r Duplex -r orientation-requested");
}
