// The description scan: driver, defaults, user interface, cartridges, feeds, trays,
// duplex modes, utilities, colour spaces, settings, screens and the channel summary.
#include <cstdio>
#include <cstring>

#include "core/config/qvfile.h"
#include "core/config/qvfile_util.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"

using namespace qvfile_util;

// Fills the record from the open description, one group of sections per step, and stops at the
// first step that fails. The order matters: scan_defaults() comes first because scan_settings()
// compares the module name it stores, and the cartridges and papers have to be in the record
// before the channel summaries at the end use them. The summaries read the colour-match file of
// the first cartridge and return nothing, so a file that cannot be opened there does not fail the
// scan.
int qvfile_class::scan_description_file(description_record *record) {
  if (!description || !record) return RES_BAD_DATA;
  int result = scan_defaults(record);
  if (result == 0) result = scan_gui(record);
  if (result == 0) result = scan_cartridges(record);
  if (result == 0) result = scan_feeds(record);
  if (result == 0) result = scan_trays(record);
  if (result == 0) result = rescan_pagesizes(record);
  if (result == 0) result = scan_duplex(record);
  if (result == 0) result = scan_control(record);
  if (result == 0) result = scan_colorspaces(record);
  if (result == 0) result = scan_settings(record);
  if (result == 0) result = scan_paperclass(record);
  if (result == 0) result = scan_screens(record);
  if (result != 0) return result;

  // Starting values for channel_summary(), which only raises them: with no readable mode the
  // record says 0 channels and 1 level. dtf_channel_summary() has to run last because it calls
  // scan_mode() again for another paper, when the first list of modes is no longer needed.
  record->max_channels = 0;
  record->max_levels = 1;
  scan_papers(0, record, 0, nullptr);
  scan_mode(0, 0, record);
  channel_summary(record);
  dtf_channel_summary(record);
  return 0;
}

// Module and Id in Driver and the nine items of the table in Default are required, and a missing
// one ends the scan. The opt_int() items fall back to the value given in the call. Module and Id
// are kept as the pointers that getitemstring() returns, not as copies of the text.
int qvfile_class::scan_defaults(description_record *r) {
  ini_class *ini = description;
  if (!ini) return RES_BAD_DATA;
  ini->set_name("qvfile_class::scan_defaults");
  r->pagesize_count = 0;
  r->cd_pagesize = 0;
  r->borderless_pagesize = 0;
  r->borderless_width_count = 0;
  r->roll_width_count = 0;

  int result = ini->find_section("Driver");
  if (result != 0) return result;
  r->module = ini->getitemstring("Module");
  if (!r->module) return 1;
  r->printer_id = ini->getitemstring("Id");
  if (!r->printer_id) return 1;
  r->printer_number = opt_int(ini, "Number", 0);
  const char *gdi = opt_text(ini, "GDIDriver");
  // Whether the item exists is kept in a flag of its own, because gdi_driver is set to an empty
  // text when it is missing and so is never null after this step.
  r->has_gdi_driver = gdi ? 1 : 0;
  r->gdi_driver = gdi ? gdi : "";
  r->public_devmode_len = opt_int(ini, "PublicDevmodeLen", 0);
  r->private_devmode_len = opt_int(ini, "PrivateDevmodeLen", 0);

  result = ini->find_section("Default");
  if (result != 0) return result;
  // Each item name is paired with the field it fills, so another required default needs only
  // another row.
  struct {
    const char *item;
    int32_t *field;
  } required[] = {{"Colormode", &r->default_colormode}, {"Cartridge", &r->default_cartridge},
                  {"Quality", &r->default_quality},     {"Paper", &r->default_paper},
                  {"Pagesize", &r->default_pagesize},   {"Feed", &r->default_feed},
                  {"Tray", &r->default_tray},           {"Duplex", &r->default_duplex},
                  {"Dithering", &r->default_dithering}};
  for (auto &req : required) {
    int value = 0;
    if (ini->getitemint(req.item, &value) != 0) return 1;
    *req.field = value;
  }
  r->default_paperclass = 0;
  r->default_spare = 0;
  r->profile_3c = opt_int(ini, "Profile3C", 0);
  r->profile_max_ink = opt_int(ini, "ProfileMaxInk", 250);
  r->profile_icc_mode = opt_int(ini, "ProfileICCMode", 2);
  r->rotate_page = opt_int(ini, "RotatePage", 0);
  r->custom_borderless = opt_int(ini, "Customborderless", 1);
  r->force_mirror = opt_int(ini, "Forcemirror", 0);
  r->screen_mode = opt_int(ini, "ScreenMode", 0);
  r->screen_lpi = opt_int(ini, "ScreenLPI", 50000);
  r->screen_angle = opt_int(ini, "ScreenAngle", 45000);
  r->screen_shape = opt_int(ini, "ScreenShape", 3);
  r->borderless_custom = r->custom_borderless;
  r->device_ink_support = 1;
  // scan_feeds() only sets these two flags and does not clear them, so they must start at 0 before
  // it runs.
  r->has_roll_feed = 0;
  r->has_roll_cutter = 0;
  r->custom_page_size = opt_int(ini, "CustomPageSize", 1);

  static const struct {
    const char *module;
    int32_t overprint[4];
  } defaults[] = {{"Canon", {78, 118, 78, 198}},
                  {"Epson", {100, 100, 100, 200}},
                  {"HP", {60, 60, 63, 67}},
                  {"CanonL", {98, 98, 78, 196}}};
  // The overprint values are settled in three steps: zeros, then the preset of a known module,
  // then the Overprint item of the description. The module name has to match as a whole, ignoring
  // case, so "CanonL" gets its own row and not the one of "Canon".
  for (int i = 0; i < 4; ++i) r->overprint[i] = 0;
  for (auto &d : defaults)
    if (g_support->stricmp(r->module, d.module) == 0)
      for (int i = 0; i < 4; ++i) r->overprint[i] = d.overprint[i];
  // The Default section is selected at this point, but Overprint belongs to Driver. Items of
  // Default therefore have to be read before this line.
  ini->find_section("Driver");
  read_ints(ini, "Overprint", r->overprint, 4);
  return 0;
}

// The GUI section is optional, so the defaults are set before it is looked for. Once it exists,
// all six items are required. They are collected in local variables first, so an incomplete
// section returns 1 with the defaults still in the record.
int qvfile_class::scan_gui(description_record *r) {
  ini_class *ini = description;
  ini->set_name("qvfile_class::scan_gui");
  r->gui_mode = "Default";
  r->gui_flags = "-";
  r->oem_dir = oem_dir;
  r->gui_label = "";
  r->gui_icon = "";
  r->ink_factor = "0.0006";
  r->ink_unit = "cent";
  r->gui_feature_bits = 0xFFFFFFFFu;
  if (ini->find_section("GUI") != 0) return 0;

  const char *mode = ini->getitemstring("Mode");
  if (!mode) return 1;
  const char *flags = ini->getitemstring("Flags");
  if (!flags) return 1;
  const char *label = ini->getitemstring("Label");
  if (!label) return 1;
  const char *icon = ini->getitemstring("Icon");
  if (!icon) return 1;
  const char *factor = ini->getitemstring("Inkfactor");
  if (!factor) return 1;
  const char *unit = ini->getitemstring("Inkunit");
  if (!unit) return 1;
  r->gui_mode = mode;
  // An empty Flags text keeps the "-" set above.
  if (flags[0]) r->gui_flags = flags;
  r->gui_label = label;
  r->gui_icon = icon;
  r->ink_factor = factor;
  r->ink_unit = unit;
  // Only a mode starting with "oem" can switch features off; with other modes all feature bits
  // stay set.
  if (!has_prefix(mode, "oem")) return 0;

  uint32_t bits = r->gui_feature_bits & ~0x7FFu;
  for (const char *p = flags; *p; ++p) {
    switch (*p) {
      case 'R': bits |= 0x001; break;
      case 'D': bits |= 0x002; break;
      case 'B': bits |= 0x004; break;
      case 'C': bits |= 0x018; break;
      case 'Y': bits |= 0x020; break;
      case 'I': bits |= 0x0C0; break;
      case 'S': bits |= 0x100; break;
      case 'W': bits |= 0x200; break;
      case 'P': bits |= 0x400; break;
      default: break;
    }
  }
  r->gui_feature_bits = bits;
  return 0;
}

// The cartridges keep the order of the file, which matters because both channel summaries use the
// matchtable of the first one. Sections beyond the table size are logged and skipped, while the
// scans of feeds, trays and duplex modes simply stop when their tables are full.
int qvfile_class::scan_cartridges(description_record *r) {
  ini_class *ini = description;
  ini->set_name("qvfile_class::scan_cartridges");
  r->cartridge_count = 0;
  r->has_color_cartridge = 0;
  r->device_ink_support = 1;
  // A single cartridge with one of these matchtables switches device_ink_support off for the whole
  // record, and no later cartridge switches it on again.
  static const char *const no_ink_support[] = {"IMG", "CLJ", "Z3100", "Z5200", "IPF1000"};
  for (const char *s = ini->first_section(); s; s = ini->next_section()) {
    int n = 0;
    if (!numbered(s, "Cartridge", &n)) continue;
    if (r->cartridge_count >= DESC_MAX_CARTRIDGES) {
      g_os->printlogfile("qvfile_class::scan_cartridges: more than %d cartridges, section Cartridge%d ignored",
                         DESC_MAX_CARTRIDGES, n);
      continue;
    }
    cartridge_entry &c = r->cartridges[r->cartridge_count];
    c.number = n;
    c.name = ini->getitemstring("Name");
    if (!c.name) return 1;
    c.label = nullptr;
    c.matchtable = ini->getitemstring("Matchtable");
    if (!c.matchtable) return 1;
    for (const char *m : no_ink_support)
      if (g_support->stricmp(c.matchtable, m) == 0) r->device_ink_support = 0;
    int color = 0;
    if (ini->getitemint("Color", &color) != 0) return 1;
    c.color = color;
    if (color != 0) r->has_color_cartridge = 1;
    // Counted only when complete, so an entry that fails halfway stays outside the valid range.
    ++r->cartridge_count;
  }
  // Can be decided only after the loop, when it is known that none of the cartridges has colour.
  if (!r->has_color_cartridge) r->device_ink_support = 0;
  return 0;
}

namespace {

// Name of a feed, tray or duplex section with the step's own messages.
int named_entry(ini_class *ini, const char *step, const char **name) {
  // A missing item and an item without a value differ only in the message. Both return 1, which
  // the calling scan passes on as its own result.
  char text[160];
  if (ini->find_item("Name") != 0) {
    orv_format(text, sizeof text, "%s: item 'name' not found", step);
    g_os->errormessage_text(text);
    return 1;
  }
  *name = ini->first_param();
  if (!*name) {
    orv_format(text, sizeof text, "%s: param 'name' not found", step);
    g_os->errormessage_text(text);
    return 1;
  }
  return 0;
}

}  // namespace

int qvfile_class::scan_feeds(description_record *r) {
  ini_class *ini = description;
  r->feed_count = 0;
  for (const char *s = ini->first_section(); s && r->feed_count < DESC_MAX_FEEDS; s = ini->next_section()) {
    int n = 0;
    if (!numbered(s, "Feed", &n)) continue;
    feed_entry &f = r->feeds[r->feed_count];
    f.number = n;
    const char *name = nullptr;
    int result = named_entry(ini, "qvfile_class::scan_feeds", &name);
    if (result != 0) return result;
    f.name = name;
    f.label = name;
    // Stays null when the description has no DisplayName, while name and label are both set to the
    // section's name.
    f.display_name = opt_text(ini, "DisplayName");
    f.devmode_id = opt_int(ini, "DevmodeID", 0);
    // The name alone decides: "Roll Paper (cut)" sets the roll flag of the feed and both flags of
    // the record, "Roll Paper" does not set has_roll_cutter. One such feed is enough for the flags
    // of the record.
    f.is_roll = has_prefix(name, "Roll") ? 1 : 0;
    if (f.is_roll) r->has_roll_feed = 1;
    if (has_prefix(name, "Roll Paper (cut")) r->has_roll_cutter = 1;
    ++r->feed_count;
  }
  return 0;
}

// The entry is written in place, and tray_count moves on only afterwards, so a tray without a name
// leaves nothing that counts as valid.
int qvfile_class::scan_trays(description_record *r) {
  ini_class *ini = description;
  r->tray_count = 0;
  for (const char *s = ini->first_section(); s && r->tray_count < DESC_MAX_TRAYS; s = ini->next_section()) {
    int n = 0;
    if (!numbered(s, "Tray", &n)) continue;
    tray_entry &t = r->trays[r->tray_count];
    t.number = n;
    int result = named_entry(ini, "qvfile_class::scan_trays", &t.name);
    if (result != 0) return result;
    t.label = nullptr;
    ++r->tray_count;
  }
  return 0;
}

// Fills two separate lists: duplexes from the sections of the description, and duplexmodes with
// one fixed entry that does not depend on them.
int qvfile_class::scan_duplex(description_record *r) {
  ini_class *ini = description;
  r->duplex_count = 0;
  for (const char *s = ini->first_section(); s && r->duplex_count < DESC_MAX_DUPLEX; s = ini->next_section()) {
    int n = 0;
    if (!numbered(s, "Duplex", &n)) continue;
    duplex_entry &d = r->duplexes[r->duplex_count];
    d.number = n;
    int result = named_entry(ini, "qvfile_class::scan_duplex", &d.name);
    if (result != 0) return result;
    // no locale text yet: the name is shown
    d.label = nullptr;
    ++r->duplex_count;
  }
  // the name is filled from the locale texts by the configuration model
  r->duplexmode_count = 1;
  r->duplexmodes[0].number = 1;
  r->duplexmodes[0].name = nullptr;
  r->duplexmodes[0].label = "manual";
  return 0;
}

int qvfile_class::scan_control(description_record *r) {
  ini_class *ini = description;
  ini->set_name("qvfile_class::scan_control");
  r->control_count = 0;
  for (const char *s = ini->first_section(); s && r->control_count < DESC_MAX_CONTROLS; s = ini->next_section()) {
    int n = 0;
    if (!numbered(s, "Control", &n)) continue;
    control_entry &c = r->controls[r->control_count];
    c.number = n;
    c.name = ini->getitemstring("Name");
    if (!c.name) return 1;
    const char *type = ini->getitemstring("Type");
    if (!type) return 1;
    // A negative code means a type that control_type_code() does not know. It fails the scan, so a
    // misspelt control is not silently dropped.
    c.type = control_type_code(type);
    if (c.type < 0) {
      g_os->errormessage("qvfile_class::scan_control: param 'type' not legal");
      return 1;
    }
    c.pages = 0;
    // Pages, like Bidi below, may be left out and then counts as 0. An item that is present
    // without a usable value is an error.
    if (ini->find_item("Pages") == 0) {
      int value = 0;
      if (first_value(ini, &value) != 0) {
        g_os->errormessage("qvfile_class::scan_control: param 'pages' not found");
        return 1;
      }
      c.pages = value;
    }
    c.bidi = 0;
    if (ini->find_item("Bidi") == 0) {
      int value = 0;
      if (first_value(ini, &value) != 0) {
        g_os->errormessage("qvfile_class::scan_control: param 'bidi' not found");
        return 1;
      }
      c.bidi = value;
    }
    // Param may give fewer values than the array holds. Clearing it first gives the rest a defined
    // value and removes what an earlier scan left there.
    for (int i = 0; i < DESC_MAX_CONTROL_PARAMS; ++i) c.params[i] = 0;
    read_ints(ini, "Param", c.params, DESC_MAX_CONTROL_PARAMS);
    ++r->control_count;
  }
  return 0;
}

// The built-in spaces are entered first, so they are offered even without a profiles.lst. Their
// ids are indexes into the file name tables used by get_input_profile(): RGB 5 is srgb and 0 is
// apple. The spaces of the list take their section number as id.
int qvfile_class::scan_colorspaces(description_record *r) {
  r->rgb_space_count = 0;
  r->cmyk_space_count = 0;
  static const struct {
    int id;
    const char *name;
  } rgb[] = {{5, "sRGB (Default)"}, {0, "Apple RGB (Bright)"}}, cmyk[] = {{0, "Euro"}, {1, "USA"}, {2, "Japan"}};
  for (auto &b : rgb) r->rgb_spaces[r->rgb_space_count++] = {b.id, b.name, nullptr, ""};
  for (auto &b : cmyk) r->cmyk_spaces[r->cmyk_space_count++] = {b.id, b.name, nullptr, ""};
  if (!profiles_list || !profiles_list->get_file()) return 0;

  ini_class *ini = profiles_list;
  ini->set_name("qvfile_class::scan_colorspaces");
  for (const char *s = ini->first_section(); s; s = ini->next_section()) {
    int n = 0;
    colorspace_entry *e = nullptr;
    // A full list leaves e null, and the section is passed over. The loop goes on, because the
    // other list may still have room.
    if (numbered(s, "RGB", &n)) {
      if (r->rgb_space_count < DESC_MAX_COLORSPACES) e = &r->rgb_spaces[r->rgb_space_count++];
    } else if (numbered(s, "CMYK", &n)) {
      if (r->cmyk_space_count < DESC_MAX_COLORSPACES) e = &r->cmyk_spaces[r->cmyk_space_count++];
    }
    if (!e) continue;
    e->id = n;
    // A missing item does not end this scan, so these three fields can be null for a space from
    // the list.
    e->name = ini->getitemstring("Name");
    e->file = ini->getitemstring("File");
    e->icc_description = ini->getitemstring("ICCdescription");
  }
  return 0;
}

int qvfile_class::scan_settings(description_record *r) {
  ini_class *ini = description;
  ini->set_name("qvfile_class::scan_settings");
  r->setting_count = 0;
  // Epson models always offer the print direction, in slot A unless the description
  // uses that slot itself
  if (g_support->stricmp(r->module, "EPSON") == 0 && ini->find_section("SettingA") != 0) {
    // This takes the first place in the table, so on such a model the settings found by the loop
    // below start at index 1.
    setting_entry &e = r->settings[r->setting_count++];
    e.slot = 0;
    e.name = "Print Direction";
    e.choice_count = 3;
    e.choices[0] = {0, "Default"};
    e.choices[1] = {1, "Unidirectional"};
    e.choices[2] = {2, "Bidirectional"};
  }
  for (const char *s = ini->first_section(); s && r->setting_count < DESC_MAX_SETTINGS; s = ini->next_section()) {
    // The name must be "Setting" and exactly one more character, which makes s[7] the slot letter.
    // The letters A to T give slots 0 to 19, and lower case counts as upper case: "Settingc" is
    // slot 2.
    if (!has_prefix(s, "Setting") || strlen(s) != 8) continue;
    char letter = s[7];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'T') continue;
    setting_entry &e = r->settings[r->setting_count];
    e.slot = letter - 'A';
    e.name = ini->getitemstring("Name");
    if (!e.name) return 1;
    e.choice_count = 0;
    // The number in the item name is the value of the choice and its last parameter is the label.
    // Choice2 with the parameters "x" and "Fast" becomes {2, "Fast"}. Choices beyond
    // DESC_MAX_CHOICES are not read.
    for (const char *item = ini->first_item(); item && e.choice_count < DESC_MAX_CHOICES; item = ini->next_item()) {
      int value = 0;
      if (!numbered(item, "Choice", &value)) continue;
      const char *label = ini->first_param();
      if (!label) return 1;
      for (const char *next = ini->next_param(); next; next = ini->next_param()) label = next;
      e.choices[e.choice_count++] = {value, label};
    }
    ++r->setting_count;
  }
  return 0;
}

int qvfile_class::scan_screens(description_record *r) {
  r->screen_count = 0;
  ini_class *ini = screens_list;
  if (!ini || !ini->get_file()) return 0;
  char text[160];
  for (const char *s = ini->first_section(); s && r->screen_count < DESC_MAX_SCREENS; s = ini->next_section()) {
    int n = 0;
    if (!numbered(s, "Screen", &n)) continue;
    if (ini->find_item("Printer") != 0) return 0;
    const char *printer = ini->first_param();
    // The list covers several printers, so only sections whose Printer equals printer_name are
    // taken, ignoring case. Sections for others do not use up a place in the table.
    if (g_support->stricmp(printer, printer_name) != 0) continue;
    screen_entry &e = r->screens[r->screen_count];
    e.number = n;
    if (ini->find_item("Name") != 0) {
      g_os->errormessage("qvfile_class::scan_screens: item 'name' not found");
      return 1;
    }
    e.name = ini->first_param();
    if (!e.name) {
      g_os->errormessage("qvfile_class::scan_screens: param 'name' not found");
      return 1;
    }
    // All twelve values are required; there are no defaults here. They are written straight into
    // the entry, which becomes valid only when screen_count moves on after the last one.
    struct {
      const char *item;
      int32_t *field;
    } values[] = {{"CartridgeID", &e.cartridge_id},       {"PaperID", &e.paper_id},
                  {"QualityID", &e.quality_id},           {"LPI", &e.lpi},
                  {"Angle", &e.angle},                    {"Shape", &e.shape},
                  {"Inksaturation", &e.ink_saturation},   {"Multiblack", &e.multiblack},
                  {"HalftoneMode", &e.halftone_mode},     {"MinInkdropsize", &e.min_inkdrop_size},
                  {"WidthCorrection", &e.width_correction}, {"LengthCorrection", &e.length_correction}};
    for (auto &v : values) {
      int value = 0;
      if (ini->find_item(v.item) != 0) {
        orv_format(text, sizeof text, "qvfile_class::scan_screens: item '%s' not found", v.item);
        g_os->errormessage_text(text);
        return 1;
      }
      if (first_value(ini, &value) != 0) {
        orv_format(text, sizeof text, "qvfile_class::scan_screens: param '%s' not found", v.item);
        g_os->errormessage_text(text);
        return 1;
      }
      *v.field = value;
    }
    ++r->screen_count;
  }
  return 0;
}

// ---------------------------------------------------------------- channel summary

namespace {

// This selects another item in the parser, so it must not be called while the parameters of an
// item are being walked.
int name_in_list(ini_class *ini, const char *item, const char *name) {
  if (ini->find_item(item) != 0) return 0;
  for (const char *p = ini->first_param(); p; p = ini->next_param())
    if (g_support->stricmp(p, name) == 0) return 1;
  return 0;
}

// -1 stands for a missing item and 0 for one without parameters. mode_channels() needs the
// difference, because only a missing item falls back to the common setting.
int param_count(ini_class *ini, const char *item) {
  if (ini->find_item(item) != 0) return -1;
  int n = 0;
  for (const char *p = ini->first_param(); p; p = ini->next_param()) ++n;
  return n;
}

// The channels of a print-mode section of a colour-match file: their kinds, the largest
// number of drop levels, and the kinds of the channels marked for white-ink printing.
int mode_channels(ini_class *match, const char *section, int32_t *kinds, int *levels, int32_t *dtf_kinds,
                  int *dtf_count) {
  // Without the section or its Channels item the function returns 0 before it writes to levels,
  // kinds or the dtf outputs. The callers therefore have to set their variables beforehand.
  if (!section || match->find_section(section) != 0) return 0;
  const char *names[12];
  int count = 0;
  if (match->find_item("Channels") != 0) return 0;
  // All names are collected before anything else is looked up, since the find_item() calls below
  // move the parser away from the Channels item. The limit of 12 is also the size of the kinds
  // arrays of both callers and has to change together with them.
  for (const char *p = match->first_param(); p && count < 12; p = match->next_param()) names[count++] = p;
  int common_bits = qvfile_util::opt_int(match, "Bits", 1);
  int common_planes = qvfile_util::opt_int(match, "Planes", 1);
  int common_levels = param_count(match, "Levels");
  *levels = 1;
  if (dtf_count) *dtf_count = 0;
  for (int i = 0; i < count; ++i) {
    kinds[i] = qvfile_class::channel_kind(names[i]);
    char key[40];
    orv_format(key, sizeof key, "Bits_%s", names[i]);
    // The channel's own item comes first, then the common one of the section, then 1. The planes
    // are found the same way.
    int bits = qvfile_util::opt_int(match, key, common_bits);
    orv_format(key, sizeof key, "Planes_%s", names[i]);
    int planes = qvfile_util::opt_int(match, key, common_planes);
    int shift = bits > planes ? bits : planes;
    // The larger of bits and planes gives the possible number of levels as a power of two: 2 bits
    // and 1 plane give 4, and from 8 on it is 256. A negative number gives 1 and is kept away from
    // the shift, which would be undefined for it.
    int limit = shift >= 8 ? 256 : (shift < 0 ? 1 : 1 << shift);
    orv_format(key, sizeof key, "Levels_%s", names[i]);
    int n = param_count(match, key);
    // The length of the channel's own Levels list counts first, then that of the common list, then
    // 2. The result is capped by what the bits can express: a list of 3 entries counts as 3 with 2
    // bits but as 2 with 1 bit.
    if (n < 0) n = common_levels;
    if (n < 0) n = 2;
    if (n > limit) n = limit;
    if (n > *levels) *levels = n;
    // dtf_count is read here whenever dtf_kinds is given, so a caller passes both or neither.
    if (dtf_kinds && name_in_list(match, "Dtf_Channels", names[i]) && *dtf_count < DESC_MAX_CHANNELS)
      dtf_kinds[(*dtf_count)++] = kinds[i];
  }
  return count;
}

}  // namespace

// Only the colour-match file of the first cartridge is read; modes whose section is missing there
// are passed over. If the file cannot be opened, the starting values from scan_description_file()
// remain.
void qvfile_class::channel_summary(description_record *r) {
  if (r->cartridge_count < 1) return;
  if (open_colormatch_file(r->cartridges[0].matchtable) != 0) {
    close_match_files();
    return;
  }
  for (int m = 0; m < r->mode_count; ++m) {
    int32_t kinds[12];
    int levels = 1;
    int count = mode_channels(colormatch_file, r->modes[m].curves, kinds, &levels, nullptr, nullptr);
    if (count <= 0) continue;
    // The kinds come from the mode with the most channels, and the first one wins a tie: with 4, 6
    // and 6 channels they are those of the second mode. The largest number of levels is tracked
    // separately and may come from a different mode.
    if (count > r->max_channels) {
      r->max_channels = count;
      for (int i = 0; i < count && i < DESC_MAX_CHANNELS; ++i) r->channel_kinds[i] = kinds[i];
    }
    if (levels > r->max_levels) r->max_levels = levels;
  }
  // the parsed file stays for the summary of the direct-to-film inks and the next scan
  // of the description (the cache looks whether the file changed)
  free_match_data();
}

// Finds the first paper marked dtf and records the white-ink channels of its first mode. The count
// is cleared at the start, so without such a paper, a cartridge or a readable file it stays 0.
void qvfile_class::dtf_channel_summary(description_record *r) {
  r->dtf_channel_count = 0;
  int paper = -1;
  for (int i = 0; i < r->paper_total; ++i)
    if (r->papers[i].dtf) {
      paper = r->papers[i].number;
      break;
    }
  if (paper < 0 || r->cartridge_count < 1) return;
  // Scans the modes again with this paper's number, because the entry used below is to be one of
  // this paper's modes. The mode list in the record is therefore no longer the one
  // channel_summary() worked with.
  scan_mode(0, paper, r);
  if (open_colormatch_file(r->cartridges[0].matchtable) != 0) {
    close_match_files();
    return;
  }
  if (r->mode_count > 0) {
    int32_t kinds[12];
    int levels = 1;
    int count = 0;
    // kinds and levels are needed for the call only and are then dropped. count is preset to 0
    // because mode_channels() does not touch it when the section is missing.
    mode_channels(colormatch_file, r->modes[0].curves, kinds, &levels, r->dtf_channel_kinds, &count);
    r->dtf_channel_count = count;
  }
  free_match_data();
}
