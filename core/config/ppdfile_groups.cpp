// The system's own options of the PPD: colour model, dithering, mirror, duplex
// adjustment, the groups Color, ColorAdvanced, PrinterSettings, Screenprinting,
// DTFPrinting and Information, and the numeric range options.
#include <cstring>

#include "core/config/ppdfile.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"

namespace {

// A row pairs a roll width in 1/1000 inch with the text shown for it, so 11693 goes with 11.69".
// The width itself becomes the choice keyword and the value in the PostScript code; the label only
// passes through translate.
struct roll_row {
  int width;
  const char *label;
};
// The widths must stay in ascending order, because the loop in write_printersettings_group stops
// at the first row wider than the printer. A smaller width placed after a larger one could be lost
// from the list.
const roll_row roll_widths[12] = {
    {11000, "11\""},          {11693, "11.69\" A3 297mm"}, {12000, "12\""},         {16535, "16.54\" A2 420mm"},
    {17000, "17\""},          {23386, "23.39\" A1 594mm"}, {24000, "24\""},         {33110, "33.11\" A0 841mm"},
    {36000, "36\""},          {40000, "40\""},             {42000, "42\""},         {44000, "44\""},
};

// The format has to fit m. With m 0 the value is passed as an int and needs a %d format; with any
// other m it is divided and passed as a double, which needs a %f format. So 25 with m 10 and
// "%1.1f" gives 2.5, while 50 with m 0 and "%d%%" gives 50%.
void display(char *buffer, size_t size, const char *format, int value, int m) {
  if (m == 0)
    snprintf(buffer, size, format, value);
  else
    snprintf(buffer, size, format, static_cast<double>(value) / m);
}

}  // namespace

// Writes one numeric option as a list of choices in two linear halves, a to b and b to c, that
// meet at the middle value. The codes a, b, c and the shown numbers dmin, dmid, dmax are
// interpolated separately, so one code scale can stand for different displays. g and u count the
// values of the lower and upper half, both ends included, and h is the current value that becomes
// the default.
void ppdfile_class::write_range_option(const char *name, int a, int b, int c, const char *format, int dmin, int dmid,
                                       int dmax, const char *lmin, const char *lmid, const char *lmax, int g, int h,
                                       int u, int m) {
  // A u of -1 gives the upper half as many values as the lower one. Each half needs at least its
  // two ends; with fewer, nothing is written, which also keeps the divisions by g - 1 and u - 1
  // away from zero.
  if (u == -1) u = g;
  if (g < 2 || u < 2) return;
  // The step widths are whole numbers and at least 1, since they serve as divisors below. The
  // ranges should divide evenly by g - 1 and u - 1, as they do in the calls of this file, so that
  // a rounded default falls on a written choice.
  int s1 = (b - a) / (g - 1), s2 = (c - b) / (u - 1);
  if (s1 <= 0) s1 = 1;
  if (s2 <= 0) s2 = 1;
  int t, k;
  if (h < b) {
    k = h - a + s1 / 2;
    // Rounds the current value to the nearest step, counted from the start of its half. With a
    // -50, b 0 and g 6 the step is 10; h -13 gives k = -13 + 50 + 5 = 42, and t = -50 + 42 - 2 =
    // -10.
    t = a + k - (k % s1);
  } else {
    k = h - b + s2 / 2;
    t = b + k - (k % s2);
  }
  char keyword[80], text[80];
  orv_format(keyword, sizeof keyword, "kalm%s", name);
  out("*OpenUI *kalm%s/%s: PickOne\n", name, label(keyword));
  out("*OrderDependency: 15 AnySetup *kalm%s\n", name);
  out("*Defaultkalm%s: %d\n", name, t);
  // Writes an end or middle choice, whose text is the shown number followed by a translated word
  // such as "default". A null or empty label leaves just the number and a space.
  auto anchor = [&](int value, int shown, const char *anchor_label) {
    display(text, sizeof text, format, shown, m);
    out("*kalm%s %d/%s %s: \"<</kalm%s(%d)>>pop\"\n", name, value, text,
        anchor_label && *anchor_label ? translate(anchor_label, "lists") : "", name, value);
  };
  anchor(a, dmin, lmin);
  // Runs over the inner values only, because the anchors write both ends. For Brightness (-50, 0,
  // 50 shown as 50, 100, 200 with g 11), i = 1 gives code -45 and the text 55%.
  for (int i = 1; i <= g - 2; ++i) {
    int v = a + (i * (b - a)) / (g - 1);
    display(text, sizeof text, format, dmin + (i * (dmid - dmin)) / (g - 1), m);
    out("*kalm%s %d/%s: \"<</kalm%s(%d)>>pop\"\n", name, v, text, name, v);
  }
  anchor(b, dmid, lmid);
  // The upper half has its own slope: for the same Brightness option i = 1 gives code 5 and 110%,
  // so one code step is worth 10% here but 5% below the middle.
  for (int i = 1; i <= u - 2; ++i) {
    int v = b + (i * (c - b)) / (u - 1);
    display(text, sizeof text, format, dmid + (i * (dmax - dmid)) / (u - 1), m);
    out("*kalm%s %d/%s: \"<</kalm%s(%d)>>pop\"\n", name, v, text, name, v);
  }
  anchor(c, dmax, lmax);
  out("*CloseUI: *kalm%s\n\n", name);
  out("*MSPrintSchemaKeywordMap: PageKalm%s *kalm%s\n", name, name);
  // Maps each choice once more for the print schema, from a at i = 1 - g through b at i = 0 to c
  // at i = u - 1. The formulas must stay equal to those of the two loops above, or the map would
  // name choices that do not exist. The sign is spelled as a letter: -45 becomes N45 and 45
  // becomes P45.
  for (int i = 1 - g; i <= u - 1; ++i) {
    int v = i == 0 ? b : i < 0 ? a + ((g - 1 + i) * (b - a)) / (g - 1) : b + ((c - b) * i) / (u - 1);
    out("*MSPrintSchemaKeywordMap: PageKalm%s %c%d *kalm%s %d\n", name, v < 0 ? 'N' : 'P', v < 0 ? -v : v, name, v);
  }
  out("\n");
}

// Collects the permitted models in a table first, so that the default can be checked against it
// before its line is written. With a colour cartridge but without group_c, model 2 is the only
// choice; without a colour cartridge it is 0 and 1, whatever group_c says.
void ppdfile_class::write_colormodel_option() {
  out("*OpenUI *kalmColorModel/%s: PickOne\n", label("kalmColorModel"));
  out("*OrderDependency: 9 AnySetup *kalmColorModel\n");
  int def = config_id(QVI_COLORMODE, record->default_colormode);
  int offered[7] = {0};
  if (group_c || !record->has_color_cartridge) offered[0] = offered[1] = 1;
  if (record->has_color_cartridge) {
    if (group_c) offered[5] = 1;
    offered[2] = 1;
    if (group_c) offered[4] = offered[6] = 1;
  }
  // The fallback is a model that is certain to be offered: 2 is set whenever there is a colour
  // cartridge, and 1 whenever there is none. A stored 1 on a colour printer without group_c
  // therefore turns into 2. The range test has to come before offered is indexed.
  if (def < 0 || def > 6 || !offered[def]) def = record->has_color_cartridge ? 2 : 1;
  out("*DefaultkalmColorModel: %s\n", qvfile_class::colormodel_name(def));
  // This is the order of the choices in the list, not a numeric one: 5 stands before 2. Model 3 is
  // absent because it is never marked as offered, so a new model has to be added both here and in
  // the table above.
  const int order[6] = {0, 1, 5, 2, 4, 6};
  for (int n : order) {
    if (!offered[n]) continue;
    const char *keyword = qvfile_class::colormodel_name(n);
    out("*kalmColorModel %s/%s: \"<</kalmColorModel(%s)>>pop\"\n", keyword, translate(keyword, "colormode"), keyword);
  }
  out("*CloseUI: *kalmColorModel\n\n");
}

void ppdfile_class::write_dithering_option() {
  out("*OpenUI *kalmDithering/%s: PickOne\n", label("kalmDithering"));
  out("*OrderDependency: 15 AnySetup *kalmDithering\n");
  // The record's dithering counts only from 0 to 2; a value such as 7 becomes 0. Without group_d
  // this fixed value is both the default and the sole choice and the configuration is not asked;
  // with group_d it is the fallback for a configured value out of range.
  int fixed = record->default_dithering >= 0 && record->default_dithering <= 2 ? record->default_dithering : 0;
  int def = group_d ? config_id(QVI_DITHERING, fixed) : fixed;
  if (def < 0 || def > 2) def = fixed;
  out("*DefaultkalmDithering: %s\n", qvfile_class::dithering_name(def));
  for (int n = 0; n <= 2; ++n) {
    if (!group_d && n != fixed) continue;
    const char *keyword = qvfile_class::dithering_name(n);
    // The choice reaches the PostScript side twice, as a keyword in kalmDithering and as its
    // number in MediaWeight. Both come from the same n and have to keep naming the same dithering.
    out("*kalmDithering %s/%s: \"<</kalmDithering(%s)>>pop <</MediaWeight %d>>setpagedevice\"\n", keyword,
        translate(keyword, "dithering"), keyword, n);
  }
  out("*CloseUI: *kalmDithering\n\n");
}

// Writes mirror and duplex adjustment ahead of any group, then the groups Color and ColorAdvanced.
// The group lines are written in every case and the flags group_b, group_c, group_i and group_y
// decide what stands between them, so ColorAdvanced can be empty. A new option must go between the
// open and close lines of its group.
void ppdfile_class::write_color_groups() {
  out("*OpenUI *kalmMirror/%s: PickOne\n", label("kalmMirror"));
  out("*OrderDependency: 15 AnySetup *kalmMirror\n");
  // The option knows just 0 and 1, so any other non-zero configuration value is folded to 1 to
  // match a written choice.
  out("*DefaultkalmMirror: %d\n", config_value(QVI_MIRROR, 0) ? 1 : 0);
  out("*kalmMirror 0/%s: \"<</kalmMirror(0)>>pop\"\n", translate("Off", "setting"));
  out("*kalmMirror 1/%s: \"<</kalmMirror(1)>>pop\"\n", translate("On", "setting"));
  out("*CloseUI: *kalmMirror\n\n");
  out("*OpenUI *kalmDuplexAdjust/%s: PickOne\n", label("kalmDuplexAdjust"));
  out("*OrderDependency: 15 AnySetup *kalmDuplexAdjust\n");
  out("*DefaultkalmDuplexAdjust: %d\n", config_value(QVI_DUPLEXADJUST, 0) ? 1 : 0);
  out("*kalmDuplexAdjust 0/%s: \"<</kalmDuplexAdjust(0)>>pop\"\n", translate("original_position", "duplexadjust"));
  out("*kalmDuplexAdjust 1/%s: \"<</kalmDuplexAdjust(1)>>pop\"\n", translate("shift_position", "duplexadjust"));
  out("*CloseUI: *kalmDuplexAdjust\n\n");

  out("*OpenGroup: Color/%s\n\n", label("Color"));
  // RGB colour spaces
  out("*OpenUI *kalmColorspace/%s: PickOne\n", label("kalmColorspace"));
  out("*OrderDependency: 15 AnySetup *kalmColorspace\n");
  int def = config_id(QVI_COLORSPACE, 5);
  int only = 0;
  // Finds the entry of the configured space; without group_c it is the only one written. If no
  // entry has that id, the index stays 0. With ids 2, 5, 7 and a configured 7, entry 2 is written
  // alone; with a configured 9, entry 0 is, and the default below changes to its id 2.
  for (int i = 0; i < record->rgb_space_count; ++i)
    if (record->rgb_spaces[i].id == def) only = i;
  int def_offered = 0;
  for (int i = 0; i < record->rgb_space_count; ++i)
    if ((group_c || i == only) && record->rgb_spaces[i].id == def) def_offered = 1;
  if (!def_offered && record->rgb_space_count > 0) def = record->rgb_spaces[group_c ? 0 : only].id;
  out("*DefaultkalmColorspace: %d\n", def);
  // A record without RGB spaces still needs a choice that fits the default line, so the configured
  // id is written with its number as the text.
  if (record->rgb_space_count <= 0) out("*kalmColorspace %d/%d: \"<</kalmColorspace(%d)>>pop\"\n", def, def, def);
  for (int i = 0; i < record->rgb_space_count; ++i) {
    if (!group_c && i != only) continue;
    const colorspace_entry &s = record->rgb_spaces[i];
    out("*kalmColorspace %d/%s:", s.id, translate(s.name, "colorspace"));
    out(" \"<</kalmColorspace(%d)>>pop\"\n", s.id);
  }
  out("*CloseUI: *kalmColorspace\n\n");
  // The count is tested here because the fallback below reads the first entry. Unlike the RGB
  // option, this one is left out altogether without group_c.
  if (group_c && record->cmyk_space_count > 0) {
    out("*OpenUI *kalmCMYKspace/%s: PickOne\n", label("kalmCMYKspace"));
    out("*OrderDependency: 15 AnySetup *kalmCMYKspace\n");
    int cdef = config_id(QVI_CMYKSPACE, 0);
    int found = 0;
    for (int i = 0; i < record->cmyk_space_count; ++i)
      if (record->cmyk_spaces[i].id == cdef) found = 1;
    if (!found) cdef = record->cmyk_spaces[0].id;
    out("*DefaultkalmCMYKspace: %d\n", cdef);
    for (int i = 0; i < record->cmyk_space_count; ++i) {
      const colorspace_entry &s = record->cmyk_spaces[i];
      out("*kalmCMYKspace %d/%s:", s.id, translate(s.name, "colorspace"));
      out(" \"<</kalmCMYKspace(%d)>>pop\"\n", s.id);
    }
    out("*CloseUI: *kalmCMYKspace\n\n");
  }
  // rendering intents
  out("*OpenUI *kalmIntent/%s: PickOne\n", label("kalmIntent"));
  out("*OrderDependency: 15 AnySetup *kalmIntent\n");
  int intent = config_value(QVI_INTENT, 1);
  // The highest intent offered is 7 with a colour cartridge and 1 without. The -1 for a missing
  // group_c is not used as a limit, since both tests below look at group_c first. A configured 5
  // without a colour cartridge becomes 1 under group_c, but without group_c it stays 5 and is
  // written as the single choice.
  int last = group_c ? (record->has_color_cartridge ? 7 : 1) : -1;
  if (intent < 0 || intent > 7 || (group_c && intent > last)) intent = 1;
  out("*DefaultkalmIntent: %s\n", qvfile_class::intent_name(intent));
  for (int n = 0; n <= 7; ++n) {
    if (group_c ? n > last : n != intent) continue;
    const char *keyword = qvfile_class::intent_name(n);
    out("*kalmIntent %s/%s: \"<</kalmIntent(%s)>>pop\"\n", keyword, translate(keyword, "intent"), keyword);
  }
  out("*CloseUI: *kalmIntent\n\n");
  if (group_c) {
    write_range_option("Shadows", -50, 0, 50, "%d%%", 50, 100, 200, "low", "default", "high", 6,
                       config_value(QVI_SHADOWS, 0), -1, 0);
    out("\n");
  }
  if (group_b) {
    write_range_option("Brightness", -50, 0, 50, "%d%%", 50, 100, 200, "dark", "default", "bright", 11,
                       config_value(QVI_BRIGHTNESS, 0), -1, 0);
    write_range_option("Contrast", -50, 0, 50, "%d%%", 50, 100, 200, "low", "default", "high", 11,
                       config_value(QVI_CONTRAST, 0), -1, 0);
    write_range_option("Intensity", -50, 0, 50, "%d%%", 50, 100, 200, "low", "default", "high", 11,
                       config_value(QVI_INKVOLUME, 0), -1, 0);
  }
  out("\n*CloseGroup: Color\n\n");

  out("*OpenGroup: ColorAdvanced/%s\n\n", label("ColorAdvanced"));
  // The letters run parallel to both items arrays below: position i picks the letter of the option
  // name and the configuration item of its value. Reordering one of them alone would show one
  // channel's value under another's name.
  const char *const kinds = "YMCK";
  if (group_y) {
    const int items[4] = {QVI_INTENSITY_Y, QVI_INTENSITY_M, QVI_INTENSITY_C, QVI_INTENSITY_K};
    for (int i = 0; i < 4; ++i) {
      char name[16];
      orv_format(name, sizeof name, "Adjust%c", kinds[i]);
      write_range_option(name, -50, 0, 50, "%d%%", 50, 100, 200, "low", "default", "high", 11,
                         config_value(items[i], 0), -1, 0);
    }
    out("\n");
  }
  if (group_i) {
    const int items[4] = {QVI_LIMIT_Y, QVI_LIMIT_M, QVI_LIMIT_C, QVI_LIMIT_K};
    for (int i = 0; i < 4; ++i) {
      char name[16];
      orv_format(name, sizeof name, "Inklimit%c", kinds[i]);
      write_range_option(name, -50, 0, 50, "%d%%", 50, 100, 200, "low", "default", "high", 6,
                         config_value(items[i], 0), -1, 0);
    }
    out("\n");
  }
  if (group_c) {
    // The configuration holds this value a hundred times larger than the option does: 6500 / 100 =
    // 65, shown as D65. The step is 5, so 5700 becomes 57 and is then rounded to 55.
    write_range_option("RefLight", 50, 65, 80, "D%d", 50, 65, 80, "DTP Standard", "sRGB Default", "", 4,
                       config_value(QVI_REFLIGHT, 6500) / 100, -1, 0);
    write_range_option("GreyToneA", -50, 0, 50, "%d", 50, 100, 150, "green", "neutral", "red", 11,
                       config_value(QVI_GREYTONE_A, 0), -1, 0);
    write_range_option("GreyToneB", -50, 0, 50, "%d", 50, 100, 150, "blue", "neutral", "yellow", 11,
                       config_value(QVI_GREYTONE_B, 0), -1, 0);
    write_range_option("Gamut", -50, 0, 50, "%d%%", 50, 100, 200, "min_color_saturation", "default",
                       "max_color_saturation", 6, config_value(QVI_COLORSATURATION, 0), -1, 0);
  }
  if (group_i) {
    // The codes are the usual -50 to 50, but the shown scale differs from one option to the next.
    // Code 10 reads 60% here, while for TAC below the same code reads 320%.
    write_range_option("UCR", -50, 0, 50, "%d%%", 0, 50, 100, "min_black_usage", "default", "max_black_usage", 6,
                       config_value(QVI_UCR, 0), -1, 0);
    write_range_option("TAC", -50, 0, 50, "%d%%", 200, 300, 400, "min", "default", "max", 6, config_value(QVI_TAC, 0),
                       -1, 0);
    write_range_option("BrightC", -50, 0, 50, "%d%%", 0, 50, 100, "min", "default", "max", 6,
                       config_value(QVI_BRIGHT_C, 0), -1, 0);
    write_range_option("BrightM", -50, 0, 50, "%d%%", 0, 50, 100, "min", "default", "max", 6,
                       config_value(QVI_BRIGHT_M, 0), -1, 0);
  }
  out("*CloseGroup: ColorAdvanced\n\n");
}

void ppdfile_class::write_printersettings_group() {
  out("*OpenGroup: PrinterSettings/%s\n\n", label("PrinterSettings"));
  out("*OpenUI *kalmPreview/Preview: PickOne\n");
  out("*OrderDependency: 15 AnySetup *kalmPreview\n");
  int preview = config_id(QVI_PREVIEW, 1);
  out("*DefaultkalmPreview: %d\n", preview == 0 ? 0 : 1);
  // The choice keyword is the number, but the PostScript code carries the name from preview_name.
  // The default line must therefore use the number.
  for (int n = 0; n <= 1; ++n)
    out("*kalmPreview %d/%s: \"<</kalmPreview(%s)>>pop\"\n", n, translate(qvfile_class::preview_name(n), "preview"),
        qvfile_class::preview_name(n));
  out("*CloseUI: *kalmPreview\n\n");

  // The width limit comes from the first page size entry, and a record without page sizes counts
  // as 0. The limit of 10999 lets a printer in from 11000 on, the narrowest row of the table, so
  // the option always has at least one width besides Off. A limit of 24000 gives seven widths.
  int max_width = record->pagesize_count > 0 ? record->pagesizes[0].max_width : 0;
  if (record->has_roll_feed && max_width > 10999) {
    out("*OpenUI *kalmAutorotateOnRoll/%s: PickOne\n", label("kalmAutorotateOnRoll"));
    out("*OrderDependency: 15 AnySetup *kalmAutorotateOnRoll\n");
    out("*DefaultkalmAutorotateOnRoll: 0\n");
    out("*kalmAutorotateOnRoll 0/%s: \"<</kalmAutorotateOnRoll(0)>>pop\"\n", translate("Off", "ppdoption"));
    for (const roll_row &r : roll_widths) {
      if (r.width > max_width) break;
      out("*kalmAutorotateOnRoll %d/%s ", r.width, translate("On", "ppdoption"));
      out("%s: \"<</kalmAutorotateOnRoll(%d)>>pop\"\n", translate(r.label, "ppdoption"), r.width);
    }
    out("*CloseUI: *kalmAutorotateOnRoll\n\n");
  }
  write_range_option("BorderlessExpand", 0, 2, 4, "%d%%", 0, 2, 4, "min", "default", "max", 3,
                     config_value(QVI_BORDERLESSEXPAND, 2), -1, 0);
  out("\n");
  if (group_p) {
    for (int s = 0; s < record->setting_count; ++s) {
      const setting_entry &e = record->settings[s];
      // The letter comes from the slot of the setting, not from its place in the list: slot 2 is
      // written as kalmSettingC even if it is the first entry. Slots have to differ, or two
      // options would share a keyword.
      char letter = static_cast<char>('A' + e.slot);
      out("*OpenUI *kalmSetting%c/%s: PickOne\n", letter, translate(e.name, "setting"));
      out("*OrderDependency: 15 AnySetup *kalmSetting%c\n", letter);
      int def = config_id(QVI_SETTING_A + s, 0);
      int found = 0;
      for (int c = 0; c < e.choice_count; ++c)
        if (e.choices[c].value == def) found = 1;
      // A stored value that is no longer among the choices gives way to the first choice, so the
      // default line names something that is written below.
      if (!found && e.choice_count > 0) def = e.choices[0].value;
      out("*DefaultkalmSetting%c: %d\n", letter, def);
      for (int c = 0; c < e.choice_count; ++c)
        out("*kalmSetting%c %d/%s: \"<</kalmSetting%c(%d)>>pop\"\n", letter, e.choices[c].value,
            translate(e.choices[c].label, "setting"), letter, e.choices[c].value);
      out("*CloseUI: *kalmSetting%c\n\n", letter);
    }
  }
  out("*CloseGroup: PrinterSettings\n\n");
}

void ppdfile_class::write_screenprinting_group() {
  out("*OpenGroup: Screenprinting/%s\n\n", label("Screenprinting"));
  out("*OpenUI *kalmScreenmode/%s: PickOne\n", label("kalmScreenmode"));
  out("*OrderDependency: 15 AnySetup *kalmScreenmode\n");
  out("*DefaultkalmScreenmode: %d\n", record->screen_mode >= 0 && record->screen_mode <= 6 ? record->screen_mode : 0);
  // The position in this array is the choice number written to the PPD and into the PostScript
  // code, and the default above is limited to the same 0 to 6. The texts are also the keys for
  // translate, so changing one loses its translation.
  const char *const modes[7] = {"Off",
                                "Single Black",
                                "All Black",
                                "Single Black (pre-halftoned)",
                                "All Black (pre-halftoned)",
                                "Single Black (no halftone)",
                                "All Black (no halftone)"};
  for (int n = 0; n < 7; ++n)
    out("*kalmScreenmode %d/%s: \"<</kalmScreenmode(%d)>>pop\"\n", n, translate(modes[n], "ppdoption"), n);
  out("*CloseUI: *kalmScreenmode\n\n");
  write_range_option("ScreenInksaturation", 100, 200, 400, "%d%%", 100, 200, 400, "min", "default", "max", 11, 200, -1,
                     0);
  int f = record->screen_lpi, w = record->screen_angle;
  write_range_option("ScreenLPI", 10, 50, 150, "%d", 10, 50, 150, "", "", "", 21, f / 1000, 51, 0);
  // The codes of this option are tenths, as m is 10: code 19 is shown as 1.9. The halves differ in
  // length, 11 values from 0 to 10 and 10 from 10 to 19, which gives 20 choices one tenth apart.
  write_range_option("ScreenLPI2", 0, 10, 19, "%1.1f", 0, 10, 19, "", "", "", 11, f / 100 - (f / 2000) * 20, 10, 10);
  write_range_option("ScreenAngle", 0, 90, 180, "%d", 0, 90, 180, "", "", "", 19, w / 1000, -1, 0);
  write_range_option("ScreenAngle2", 0, 25, 49, "%1.1f", 0, 25, 49, "", "", "", 26, w / 100 - (w / 5000) * 50, 25, 10);

  out("*OpenUI *kalmScreenShape/%s: PickOne\n", label("kalmScreenShape"));
  out("*OrderDependency: 15 AnySetup *kalmScreenShape\n");
  out("*DefaultkalmScreenShape: %d\n", record->screen_shape >= 0 && record->screen_shape <= 7 ? record->screen_shape : 0);
  for (int n = 0; n <= 7; ++n) {
    // Only 0, 3, 6 and 7 have a name; the other shapes are listed by their number alone.
    const char *shape = n == 0 ? "round" : n == 3 ? "elliptical" : n == 6 ? "line" : n == 7 ? "stochastic" : nullptr;
    if (shape)
      out("*kalmScreenShape %d/%d %s: \"<</kalmScreenShape(%d)>>pop\"\n", n, n, translate(shape, "ppdoption"), n);
    else
      out("*kalmScreenShape %d/%d: \"<</kalmScreenShape(%d)>>pop\"\n", n, n, n);
  }
  out("*CloseUI: *kalmScreenShape\n");
  out("\n");
  // The second bound keeps the index below DESC_MAX_CHANNELS even if the record states more
  // channels. Each channel gets an option of its own, numbered from 0 and enabled by default.
  for (int i = 0; i < record->max_channels && i < DESC_MAX_CHANNELS; ++i) {
    char name[40], caption[300];
    orv_format(name, sizeof name, "kalmScreenCartridge%d", i);
    g_support->safe_strcpy(caption, translate("Allblack Cartridge", "ppdoption"), sizeof caption);
    out("*OpenUI *%s/%s %s: PickOne\n", name, caption, qvfile_class::channel_name(record->channel_kinds[i]));
    out("*OrderDependency: 15 AnySetup *%s\n", name);
    out("*Default%s: %d\n", name, 1);
    out("*%s 1/%s: \"<</%s(1)>>pop\"\n", name, translate("Enabled", "ppdoption"), name);
    out("*%s 0/%s: \"<</%s(0)>>pop\"\n", name, translate("Disabled", "ppdoption"), name);
    out("*CloseUI: *%s\n\n", name);
  }
  // The drop size is offered only when the record has more than two levels. The three sizes
  // themselves are fixed and do not depend on how many levels there are.
  if (record->max_levels > 2) {
    const char *name = "kalmScreenInkDropSize";
    out("*OpenUI *%s/%s: PickOne\n", name, label(name));
    out("*OrderDependency: 15 AnySetup *%s\n", name);
    out("*Default%s: 1\n", name);
    const char *const sizes[3] = {"small", "medium", "large"};
    for (int n = 1; n <= 3; ++n)
      out("*%s %d/%d %s: \"<</kalmScreenInkDropSize(%d)>>pop\"\n", name, n, n, translate(sizes[n - 1], "ppdoption"), n);
    out("*CloseUI: *%s\n", name);
  }
  // With m 20 a code is a twentieth of a percent: -20 reads -1.00% and 1 reads 0.05%. The 41
  // choices start from a default of 0, which is not taken from the configuration.
  write_range_option("ScreenPrintWidthCorrection", -20, 0, 20, "%1.2f%%", -20, 0, 20, "min", "default", "max", 21, 0,
                     21, 20);
  write_range_option("ScreenPrintLengthCorrection", -20, 0, 20, "%1.2f%%", -20, 0, 20, "min", "default", "max", 21, 0,
                     21, 20);
  out("*CloseGroup: Screenprinting\n\n");
}

void ppdfile_class::write_dtf_group() {
  // The group depends on the paper alone; without DTF paper not even its open and close lines are
  // written. Apart from kalmDTFWhiteOnTop, its options have fixed defaults instead of configured
  // ones.
  if (!record->has_dtf_paper) return;
  out("*OpenGroup: DTFPrinting/%s\n\n", label("DTFPrinting"));
  write_range_option("DTFWhiteIntensity", 50, 100, 150, "%d%%", 50, 100, 150, "min", "default", "max", 11, 100, -1, 0);
  write_range_option("DTFBlackIntensity", 20, 60, 100, "%d%%", 20, 60, 100, "min", "default", "max", 9, 60, -1, 0);
  write_range_option("DTFChoke", -20, 0, 20, "%1.1fmm", -20, 0, 20, "min", "default", "max", 21, 0, 21, 10);
  out("*OpenUI *kalmDTFMaskMode/%s: PickOne\n", label("kalmDTFMaskMode"));
  out("*OrderDependency: 15 AnySetup *kalmDTFMaskMode\n");
  out("*DefaultkalmDTFMaskMode: %d\n", 0);
  const char *const masks[5] = {"alpha_auto", "alpha_white", "auto_auto", "white_objects", "white_page"};
  for (int n = 0; n < 5; ++n)
    out("*kalmDTFMaskMode %d/%s: \"<</kalmDTFMaskMode(%d)>>pop\"\n", n, translate(masks[n], "ppdoption"), n);
  out("*CloseUI: *kalmDTFMaskMode\n\n");
  // The default is the upper end here, not the middle, so the "default" label stands at 255 and
  // the middle one is empty. The step is 1, and h 255 gives k = 15 and t = 240 + 15 = 255.
  write_range_option("DTFThreshold", 225, 240, 255, "%d", 225, 240, 255, "min", "", "default", 16, 255, -1, 0);
  for (int i = 0; i < record->dtf_channel_count && i < DESC_MAX_CHANNELS; ++i) {
    char name[40], caption[300];
    orv_format(name, sizeof name, "kalmDTFWhiteCartridge%d", i);
    g_support->safe_strcpy(caption, label("kalmDTFWhiteCartridge"), sizeof caption);
    out("*OpenUI *%s/%s %s: PickOne\n", name, caption, qvfile_class::channel_name(record->dtf_channel_kinds[i]));
    out("*OrderDependency: 15 AnySetup *%s\n", name);
    out("*Default%s: %d\n", name, 1);
    out("*%s 1/%s: \"<</%s(1)>>pop\"\n", name, translate("Enabled", "ppdoption"), name);
    out("*%s 0/%s: \"<</%s(0)>>pop\"\n", name, translate("Disabled", "ppdoption"), name);
    out("*CloseUI: *%s\n\n", name);
  }
  out("*OpenUI *kalmDTFWhiteOnTop/%s: PickOne\n", label("kalmDTFWhiteOnTop"));
  out("*OrderDependency: 15 AnySetup *kalmDTFWhiteOnTop\n");
  out("*DefaultkalmDTFWhiteOnTop: %d\n", config_value(QVI_DTFWHITEONTOP, 1) ? 1 : 0);
  out("*kalmDTFWhiteOnTop 1/%s: \"<</kalmDTFWhiteOnTop(1)>>pop\"\n", translate("On", "setting"));
  out("*kalmDTFWhiteOnTop 0/%s: \"<</kalmDTFWhiteOnTop(0)>>pop\"\n", translate("Off", "setting"));
  out("*CloseUI: *kalmDTFWhiteOnTop\n\n");
  out("*CloseGroup: DTFPrinting\n\n");
}

// Writes options with a single choice each, which carry facts about the printer and its interface
// rather than something to select. The keyword buffer is shared: one_choice overwrites it, so
// kalmPrinterDriver has to be finished before the first call.
void ppdfile_class::write_information_group() {
  out("*OpenGroup: Information/%s\n\n", label("Information"));
  char keyword[300], shown[300], code[1024], code2[1024];
  g_support->safe_strcpy(keyword, qvfile_class::make_ppd_keyword(printer_name), sizeof keyword);
  g_support->safe_strcpy(shown, ppd_text(printer_name, 1, nullptr, nullptr), sizeof shown);
  out("*OpenUI *kalmPrinterDriver/%s: PickOne\n", label("kalmPrinterDriver"));
  out("*OrderDependency: 20 AnySetup *kalmPrinterDriver\n");
  out("*DefaultkalmPrinterDriver: %s\n", keyword);
  // The name goes into the code in its ps_string form, while the choice uses the keyword form. The
  // same string is used twice in the line below, for kalmPrinterDriver and for OutputType.
  ps_string(printer_name, code, sizeof code);
  out("*kalmPrinterDriver %s/%s: \"<</kalmPrinterDriver(%s)>>pop <</OutputType(%s)>>setpagedevice\"\n", keyword, shown,
      code, code);
  out("*CloseUI: *kalmPrinterDriver\n");

  out("*OpenUI *kalmCartridgeColors/%s: PickOne\n", label("kalmCartridgeColors"));
  out("*OrderDependency: 20 AnySetup *kalmCartridgeColors\n");
  out("*DefaultkalmCartridgeColors: CartridgeColors\n");
  out("*kalmCartridgeColors CartridgeColors/%s: \"\"\n", cartridge_colors);
  out("*CloseUI: *kalmCartridgeColors\n");

  // one-choice options that carry a text of the description: the choice keyword is the
  // text's keyword form, the code the text itself
  auto one_choice = [&](const char *name, const char *text) {
    g_support->safe_strcpy(keyword, qvfile_class::make_ppd_keyword(text), sizeof keyword);
    // A choice cannot do without a keyword, so a text that leaves none is listed as None. The code
    // still gets the text itself, so the PostScript side sees the real value.
    if (!*keyword) g_support->safe_strcpy(keyword, "None", sizeof keyword);
    ps_string(text, code2, sizeof code2);
    out("*OpenUI *%s/%s: PickOne\n", name, label(name));
    out("*OrderDependency: 20 AnySetup *%s\n", name);
    out("*Default%s: %s\n", name, keyword);
    out("*%s %s: \"<</%s(%s)>>pop\"\n", name, keyword, name, code2);
    out("*CloseUI: *%s\n", name);
  };
  one_choice("kalmGuiMode", gui_mode);
  // These further texts are written for interface kind 2 only. Fields of the record may be null
  // and are replaced by an empty text before they are passed on.
  if (gui_kind == 2) {
    one_choice("kalmGuiFlags", record->gui_flags ? record->gui_flags : "");
    one_choice("kalmGuiLabel", record->gui_label ? record->gui_label : "");
    char icon[600];
    // Joins directory and icon with a hyphen into one text. The hyphen stays even if a part is
    // absent, so two null fields give "-".
    orv_format(icon, sizeof icon, "%s-%s", record->oem_dir ? record->oem_dir : "", record->gui_icon ? record->gui_icon : "");
    one_choice("kalmGuiIcon", icon);
    one_choice("kalmGuiInkfactor", record->ink_factor ? record->ink_factor : "");
    one_choice("kalmGuiInkunit", record->ink_unit ? record->ink_unit : "");
  }
  const char *language = g_os->get_language();
  out("*OpenUI *kalmLanguage/%s: PickOne\n", label("kalmLanguage"));
  out("*OrderDependency: 20 AnySetup *kalmLanguage\n");
  out("*DefaultkalmLanguage: %s\n", language);
  out("*kalmLanguage %s/%s: \"\"\n", language, language);
  out("*CloseUI: *kalmLanguage\n");
  out("*CloseGroup: Information\n\n\n");
}
