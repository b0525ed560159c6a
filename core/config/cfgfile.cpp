// The main configuration file "quillverse.cfg": reading it into the list of
// configurations (in full and in user mode) and writing the list back. The remote
// passwords are kept apart from the shared file, in a file that only its owner reads.
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/config/prefs.h"
#include "core/config/spoolsystem.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/logfmt.h"
#include "platform/staged_files.h"

namespace {

// A file counts as this program's own only if it has a section of this name. read_config_file
// walks the sections behind it, so the header itself never becomes a configuration.
const char *const config_header = "Quillverse_Config_File";
const char *const password_header = "Quillverse_Password_File";
// The index in this list is the value held in the record's port: "ipp" is read as 4 and 4 is
// written as "ipp". Changing the order changes the meaning of stored numbers, and the literal 7 in
// the reader and the writer has to follow the length.
const char *const port_keywords[7] = {"uri", "smb", "remote", "socket", "ipp", "file", "device"};

// how a user key is read
enum user_kind {
  KEY_REQUIRED,  // every value required; a missing key ends the read with the engine's result
  KEY_OPTIONAL,  // defaults when missing; a present key must carry all its values
  KEY_PIC,       // required, with messages of their own for the key and each value
  KEY_QUIET,     // defaults; present values are taken until they end
  // Duplex alone uses this kind: "Duplex" with the single value 2 gives duplex_id 2 and leaves the
  // other two at their default 0, while a section without the key fails.
  KEY_DUPLEX,    // first value required, the others quietly optional
};

// The offset lets one table serve reading and writing without code for each member. A member named
// here has to be a 32-bit integer, because field_at and field_value access it as int32_t.
#define F(member) static_cast<int>(offsetof(config_class, member))
#define M(name) "configfile_class::read_user_part: param '" name "' not found"
#define MQ(name) "configfile_class::read_user_part: param '" name " not found"

// One key of the user part, with up to four values in file order. Entries left out of the
// initializers become 0, and 0 is a valid offset, so loops must stop at count and never run over
// all four places.
struct user_key {
  const char *key;
  user_kind kind;
  int count;
  int fields[4];  // offsets in config_class; -1: read and ignored, written as 0
  int defaults[4];
  // A null entry makes read_one_user_key fall back on the reader's own message when that value is
  // missing.
  const char *messages[4];
  // Used by KEY_PIC alone, for the case that the whole key is missing.
  const char *item_message;
};

// The order here is the order in which keys are read and written. A key added as KEY_REQUIRED,
// KEY_PIC or KEY_DUPLEX makes each section lacking it fail, and such a section goes to kept
// instead of the list; an added key should therefore be KEY_OPTIONAL or KEY_QUIET. The KCMY
// intensities and limits are stored backwards: "Intensity_KCMY" with 10, 20, 30, 40 sets
// intensity[3] to 10 and intensity[0] to 40.
const user_key user_keys[] = {
    {"Colormode", KEY_REQUIRED, 1, {F(colormode_id)}, {0}, {}, nullptr},
    {"Preview", KEY_REQUIRED, 1, {F(preview_id)}, {0}, {}, nullptr},
    {"Cartridge", KEY_REQUIRED, 1, {F(cartridge_id)}, {0}, {}, nullptr},
    {"Paper", KEY_REQUIRED, 1, {F(paper_id)}, {0}, {}, nullptr},
    {"Quality", KEY_REQUIRED, 1, {F(quality_id)}, {0}, {}, nullptr},
    {"Pagesize", KEY_REQUIRED, 1, {F(pagesize_id)}, {0}, {}, nullptr},
    {"Borderlessexpand", KEY_OPTIONAL, 1, {F(borderless_expand)}, {2}, {M("borderlessexpand")}, nullptr},
    {"Customsize", KEY_OPTIONAL, 2, {F(custom_width), F(custom_height)}, {5000, 7000},
     {M("customwidth"), M("customheight")}, nullptr},
    {"Feed", KEY_REQUIRED, 1, {F(feed_id)}, {0}, {}, nullptr},
    {"Tray", KEY_REQUIRED, 1, {F(tray_id)}, {0}, {}, nullptr},
    {"Duplex", KEY_DUPLEX, 3, {F(duplex_id), F(duplex_adjust), F(duplexadvanced_id)}, {0, 0, 0}, {}, nullptr},
    {"Copies", KEY_OPTIONAL, 1, {F(copies)}, {1}, {}, nullptr},
    {"Dithering", KEY_REQUIRED, 1, {F(dithering_id)}, {0}, {}, nullptr},
    {"Truematch", KEY_OPTIONAL, 1, {F(truematch)}, {1}, {}, nullptr},
    {"Mirror", KEY_OPTIONAL, 1, {F(mirror)}, {0}, {}, nullptr},
    {"Flip", KEY_OPTIONAL, 1, {F(flip)}, {0}, {}, nullptr},
    {"Rotate", KEY_OPTIONAL, 1, {F(rotate)}, {0}, {}, nullptr},
    {"Autorotate", KEY_OPTIONAL, 1, {F(autorotate)}, {0}, {}, nullptr},
    {"Rollwidth", KEY_OPTIONAL, 1, {F(rollwidth)}, {0}, {}, nullptr},
    {"Usercolor", KEY_OPTIONAL, 1, {F(usercolor)}, {0}, {}, nullptr},
    {"Brightness", KEY_OPTIONAL, 1, {F(brightness)}, {0}, {}, nullptr},
    {"Contrast", KEY_OPTIONAL, 1, {F(contrast)}, {0}, {}, nullptr},
    {"Screengamma", KEY_OPTIONAL, 1, {F(screengamma)}, {180}, {}, nullptr},
    {"Inkvolume", KEY_OPTIONAL, 1, {F(inkvolume)}, {0}, {}, nullptr},
    {"Shadows", KEY_OPTIONAL, 1, {F(shadows)}, {0}, {}, nullptr},
    {"DriverGuiMode", KEY_OPTIONAL, 1, {F(driverguimode)}, {1}, {}, nullptr},
    {"ScreenEnabled", KEY_OPTIONAL, 1, {F(screen_enabled)}, {0}, {}, nullptr},
    {"ScreenHalftone", KEY_OPTIONAL, 1, {F(screen_halftone)}, {0}, {}, nullptr},
    {"ScreenMultiblack", KEY_OPTIONAL, 1, {F(screen_multiblack)}, {0}, {}, nullptr},
    {"ScreenInksaturation", KEY_OPTIONAL, 1, {F(screen_inksaturation)}, {100}, {}, nullptr},
    {"ScreenHalftonePreset", KEY_OPTIONAL, 1, {F(screen_halftone_preset)}, {0}, {}, nullptr},
    {"ScreenLPI_KCMY", KEY_QUIET, 4,
     {F(screen_lpi_kcmy[0]), F(screen_lpi_kcmy[1]), F(screen_lpi_kcmy[2]), F(screen_lpi_kcmy[3])},
     {50000, 50000, 50000, 50000}, {}, nullptr},
    {"ScreenAngle_KCMY", KEY_QUIET, 4,
     {F(screen_angle_kcmy[0]), F(screen_angle_kcmy[1]), F(screen_angle_kcmy[2]), F(screen_angle_kcmy[3])},
     {45000, 15000, 75000, 0}, {}, nullptr},
    {"ScreenAllblackbits", KEY_OPTIONAL, 1, {F(screen_allblackbits)}, {0x0FFFFFFF}, {}, nullptr},
    {"ScreenSeparationbits", KEY_OPTIONAL, 1, {F(screen_separationbits)}, {0}, {}, nullptr},
    {"ScreenInkdropsize", KEY_OPTIONAL, 1, {F(screen_inkdropsize)}, {0}, {}, nullptr},
    {"ScreenShape", KEY_OPTIONAL, 1, {F(screen_shape)}, {3}, {}, nullptr},
    {"DTFWhiteIntensity", KEY_OPTIONAL, 1, {F(dtf_white_intensity)}, {100}, {}, nullptr},
    {"DTFBlackIntensity", KEY_OPTIONAL, 1, {F(dtf_black_intensity)}, {60}, {}, nullptr},
    {"DTFChoke", KEY_OPTIONAL, 1, {F(dtf_choke)}, {0}, {}, nullptr},
    {"DTFThreshold", KEY_OPTIONAL, 1, {F(dtf_threshold)}, {255}, {}, nullptr},
    {"DTFMaskMode", KEY_OPTIONAL, 1, {F(dtf_maskmode)}, {0}, {}, nullptr},
    {"DTFWhiteOnTop", KEY_OPTIONAL, 1, {F(dtf_white_on_top)}, {1}, {}, nullptr},
    {"DTFWhiteBits", KEY_OPTIONAL, 1, {F(dtf_whitebits)}, {0x0FFFFFFF}, {}, nullptr},
    {"WidthCorrection", KEY_OPTIONAL, 1, {F(width_correction)}, {0}, {}, nullptr},
    {"HeightCorrection", KEY_OPTIONAL, 1, {F(height_correction)}, {0}, {}, nullptr},
    {"Colorsaturation", KEY_OPTIONAL, 1, {F(colorsaturation)}, {0}, {}, nullptr},
    {"Intensity_KCMY", KEY_OPTIONAL, 4, {F(intensity[3]), F(intensity[2]), F(intensity[1]), F(intensity[0])},
     {0, 0, 0, 0}, {MQ("black_intensity"), M("cyan_intensity"), M("magenta_intensity"), M("yellow_intensity")},
     nullptr},
    {"Limit_KCMY", KEY_OPTIONAL, 4, {F(limit[3]), F(limit[2]), F(limit[1]), F(limit[0])}, {0, 0, 0, 0},
     {MQ("black_limit"), M("cyan_limit"), M("magenta_limit"), M("yellow_limit")}, nullptr},
    {"Inklimit", KEY_OPTIONAL, 1, {F(inklimit)}, {0}, {}, nullptr},
    {"Bright_KCMY", KEY_OPTIONAL, 4, {-1, F(bright_cyan), F(bright_magenta), -1}, {0, 0, 0, 0},
     {MQ("bright_black"), M("bright_cyan"), M("bright_magenta"), M("bright_yellow")}, nullptr},
    {"UCR", KEY_OPTIONAL, 1, {F(ucr)}, {0}, {}, nullptr},
    {"TAC", KEY_OPTIONAL, 1, {F(tac)}, {0}, {}, nullptr},
    {"Colorspace", KEY_OPTIONAL, 1, {F(colorspace_id)}, {5}, {}, nullptr},
    {"CMYKspace", KEY_OPTIONAL, 1, {F(cmykspace_id)}, {0}, {}, nullptr},
    {"Intent", KEY_OPTIONAL, 1, {F(intent)}, {1}, {}, nullptr},
    {"Greytone_AB", KEY_OPTIONAL, 2, {F(greytone_a), F(greytone_b)}, {0, 0}, {M("greytone_a"), M("greytone_b")},
     nullptr},
    {"RefLight", KEY_OPTIONAL, 1, {F(reflight)}, {6500}, {}, nullptr},
    {"GS_X_Scale", KEY_REQUIRED, 1, {F(gs_x_scale)}, {0}, {}, nullptr},
    {"GS_Y_Scale", KEY_REQUIRED, 1, {F(gs_y_scale)}, {0}, {}, nullptr},
    {"GS_X_Offset", KEY_REQUIRED, 1, {F(gs_x_offset)}, {0}, {}, nullptr},
    {"GS_Y_Offset", KEY_REQUIRED, 1, {F(gs_y_offset)}, {0}, {}, nullptr},
    {"GS_Screen_Lpi", KEY_REQUIRED, 1, {F(gs_screen_lpi)}, {0}, {}, nullptr},
    {"GS_Buffer", KEY_REQUIRED, 1, {F(gs_buffer)}, {0}, {}, nullptr},
    {"PIC_Ignore_Margins", KEY_REQUIRED, 1, {F(pic_ignore_margins)}, {0}, {}, nullptr},
    {"PIC_Position", KEY_PIC, 2, {F(pic_left), F(pic_top)}, {0, 0}, {M("pic_left"), M("pic_top")},
     "configfile_class::read_user_part: item 'pic_position' not found"},
    {"PIC_Size", KEY_PIC, 2, {F(pic_width), F(pic_height)}, {0, 0}, {M("pic_width"), M("pic_height")},
     "configfile_class::read_user_part: item 'pic_size' not found"},
    {"PIC_Center", KEY_PIC, 2, {F(pic_center_x), F(pic_center_y)}, {0, 0}, {M("pic_center_x"), M("pic_center_y")},
     "configfile_class::read_user_part: item 'pic_center' not found"},
    {"PIC_Aspect", KEY_REQUIRED, 1, {F(pic_aspect)}, {0}, {}, nullptr},
    {"A2PS_Defaults", KEY_REQUIRED, 1, {F(a2ps_defaults)}, {0}, {}, nullptr},
    {"A2PS_Landscape", KEY_REQUIRED, 1, {F(a2ps_landscape)}, {0}, {}, nullptr},
    {"A2PS_Borders", KEY_OPTIONAL, 1, {F(a2ps_borders)}, {1}, {}, nullptr},
    {"A2PS_Headers", KEY_OPTIONAL, 1, {F(a2ps_headers)}, {1}, {}, nullptr},
    {"A2PS_Columns", KEY_REQUIRED, 1, {F(a2ps_columns)}, {0}, {}, nullptr},
    {"Landscape", KEY_OPTIONAL, 1, {F(landscape)}, {0}, {}, nullptr},
    {"Number_Up", KEY_OPTIONAL, 1, {F(number_up)}, {1}, {}, nullptr},
    {"Image_X", KEY_OPTIONAL, 1, {F(image_x)}, {1}, {}, nullptr},
    {"Image_Y", KEY_OPTIONAL, 1, {F(image_y)}, {1}, {}, nullptr},
    {"Image_Scaling", KEY_OPTIONAL, 1, {F(image_scaling)}, {100}, {}, nullptr},
    {"Use_Image_Scaling", KEY_OPTIONAL, 1, {F(use_image_scaling)}, {0}, {}, nullptr},
    {"Image_DPI", KEY_OPTIONAL, 1, {F(image_dpi)}, {300}, {}, nullptr},
    {"Use_Image_DPI", KEY_OPTIONAL, 1, {F(use_image_dpi)}, {0}, {}, nullptr},
    {"Text_CPI", KEY_OPTIONAL, 1, {F(text_cpi)}, {10}, {}, nullptr},
    {"Text_LPI", KEY_OPTIONAL, 1, {F(text_lpi)}, {6}, {}, nullptr},
    {"Pretty_Print", KEY_OPTIONAL, 1, {F(pretty_print)}, {0}, {}, nullptr},
};

#undef F
#undef M
#undef MQ

// Takes no negative offset; callers test for -1 first, since it would point in front of the
// record.
int32_t *field_at(config_class *record, int offset) {
  return reinterpret_cast<int32_t *>(reinterpret_cast<char *>(record) + offset);
}

// The -1 of an ignored value gives 0, so the writer still puts out the full number of values.
// Bright_KCMY is an optional key, and those must carry all their values when present: leaving the
// two unused ones out would make the next read fail.
int32_t field_value(const config_class *record, int offset) {
  if (offset < 0) return 0;
  return *reinterpret_cast<const int32_t *>(reinterpret_cast<const char *>(record) + offset);
}

// The field must have room for CONFIG_TEXT_SIZE bytes, as the pointer carries no size of its own.
// A null text empties the field.
void copy_text(char *field, const char *text) { g_support->safe_strcpy(field, text ? text : "", CONFIG_TEXT_SIZE); }

// a required text key: 1 (the reader logged the missing key) or 0
int read_text(ini_class *ini, const char *key, char *field) {
  const char *text = ini->getitemstring(key);
  if (!text) return 1;
  copy_text(field, text);
  return 0;
}

// an optional text key, read without a message
void read_optional_text(ini_class *ini, const char *key, char *field) {
  if (ini->find_item(key) != 0) return;
  const char *text = ini->first_param();
  if (text) copy_text(field, text);
}

// Reads one table entry into the record and returns 0 if the section can be used. Values are
// stored as they arrive, so a failure can leave a key half read: "Customsize" with only 6000 sets
// the width to 6000, leaves the height at 7000, logs the message for the height and returns 1.
int read_one_user_key(ini_class *ini, const user_key &k, config_class *record) {
  // Defaults go in before the key is looked up, so each early return below leaves defined values.
  // For a required key this means a 0 even when the read then fails.
  for (int i = 0; i < k.count; ++i)
    if (k.fields[i] >= 0) *field_at(record, k.fields[i]) = k.defaults[i];
  int present = ini->find_item(k.key) == 0;
  if (!present) {
    if (k.kind == KEY_OPTIONAL || k.kind == KEY_QUIET) return 0;
    if (k.kind == KEY_PIC) {
      g_os->errormessage(k.item_message);
      return 1;
    }
    return ini->getitemint(k.key, nullptr);  // logs the reader's not-found message
  }
  for (int i = 0; i < k.count; ++i) {
    int value = 0;
    // first_int starts at the first value of the item that find_item has just made current, and
    // next_int moves on from there. No other lookup may come between them.
    int missing = i == 0 ? ini->first_int(&value) : ini->next_int(&value);
    if (missing) {
      // What was read so far stays and the rest keep their defaults: "ScreenLPI_KCMY" with 30000
      // and 40000 ends as 30000, 40000, 50000, 50000.
      if (k.kind == KEY_QUIET || (k.kind == KEY_DUPLEX && i > 0)) return 0;
      if (k.messages[i]) g_os->errormessage(k.messages[i]);
      else return ini->getitemint(k.key, nullptr);
      return 1;
    }
    if (k.fields[i] >= 0) *field_at(record, k.fields[i]) = value;
  }
  return 0;
}

// copies one section, with its items and values as they were, behind the cursor of target
int copy_section(ini_class *target, const inisection *source) {
  // A target such as kept has no list until the first section is copied into it.
  if (!target->get_file()) {
    int result = target->create();
    if (result != 0) return result;
  }
  // behind the last section; the cursor stays on the one added last, so a run of copies
  // walks the list once
  const inisection *at = target->current_section();
  // A cursor that is unset or stands before the last section is moved to the end first; otherwise
  // the new section would land in the middle of the list.
  if (!at || at->next) {
    if (target->first_section())
      while (target->next_section()) {
      }
  }
  int result = target->add_section(source->name);
  for (const iniitem *it = source->first_item; it && result == 0; it = it->next) {
    result = target->add_item(it->name);
    for (const iniparam *p = it->first_param; p && result == 0; p = p->next) {
      result = target->add_param();
      // The text is taken over in its stored form together with its quoted and scrambled marks.
      // Losing the scrambled mark would make a stored password read as plain text later.
      if (result == 0) result = target->current_param()->set_text(p->text ? p->text : "", p->quoted);
      if (result == 0) target->current_param()->scrambled = p->scrambled;
    }
  }
  return result;
}

// Skips five characters, the length of "quill", and reads the digits behind them: "quill12" gives
// 12. A shorter name, or one without digits at that place, gives 0, which never raises max_number.
int section_number(const char *section) {
  if (strlen(section) < 5) return 0;
  return static_cast<int>(strtol(section + 5, nullptr, 10));
}

void config_path(char *buffer) { g_os->get_config_file(buffer, "quillverse.cfg"); }

// section names compare without regard to ASCII case
std::string folded(const char *name) {
  // Names put into loaded_sections or a lookup map, and names searched there, must both pass
  // through here, or "Quill3" and "quill3" would count as two sections. Bytes outside A to Z stay
  // as they are, whatever the locale.
  std::string out = name ? name : "";
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Makes the local helper callable from outside this file.
int cfg_copy_section(ini_class *target, const inisection *source) { return copy_section(target, source); }

// ---------------------------------------------------------------- reading

int configfile_class::open(int admin_flag) {
  admin = admin_flag;
  clear();
  max_number = 0;
  read_error = 0;
  loaded_sections.clear();
  from_file = 1;
  kept.close();
  // The slots have to exist before reading, since read_config_file stores its records straight
  // into them.
  int result = create_slots();
  if (result != 0) return result;
  config_path(path);
  result = read_config_file(path, 1);
  // Without the admin flag the same file is read a second time for its user part alone, into the
  // records the first pass made. It is skipped when the first pass failed.
  if (result == 0 && admin == 0) read_config_file(path, 0);
  // Comes last because it looks up the records by section name and replaces the password that
  // read_admin_part took from the shared file.
  read_passwords();
  return 0;
}

// With full set, makes a record for each section behind the header; otherwise only refreshes the
// user part of records that exist already. A missing or unreadable file returns 0, wrong contents
// return 1, which stops open from making the second pass.
int configfile_class::read_config_file(const char *file_path, int full) {
  ini_class *ini = new (std::nothrow) ini_class;
  if (!ini) return RES_NO_MEMORY;
  int result = cfg_open_list(ini, file_path);
  if (result != 0) {
    delete ini;
    if (result == 1) return 0;  // no file: an empty list
    // a file that is there but unreadable is never replaced by a shorter one
    if (full) read_error = 1;
    char text[OS_PATH_SIZE + 80];
    orv_format(text, sizeof text, "configfile_class::open_config_file: could not read %s", file_path);
    g_os->errormessage_text(text);
    return 0;
  }
  if (ini->find_section(config_header) != 0) {
    char text[OS_PATH_SIZE + 80];
    orv_format(text, sizeof text, "configfile_class::open_config_file: wrong file contents in %s", file_path);
    g_os->errormessage_text(text);
    if (full) read_error = 1;
    delete ini;
    return 1;
  }
  if (full) {
    int limit_logged = 0;
    for (const char *name = ini->next_section(); name; name = ini->next_section()) {
      inisection *section = ini->current_section();
      // Noted before it is known whether the section can be used, so kept sections are in the set
      // too. take_new_sections then does not mistake them for sections of another process, which
      // would write them twice.
      loaded_sections.insert(folded(name));
      // Sections beyond the limit are not dropped: they fall through to the copy into kept. The
      // message is logged once, however many there are.
      if (count >= CONFIG_MAX_CONFIGS) {
        if (!limit_logged) g_os->errormessage("configfile_class::read_next_config: max number of configs reached");
        limit_logged = 1;
      } else {
        auto *record = static_cast<config_class *>(
            g_support->newmem(sizeof(config_class), "configfile_class::read_config_file (config)"));
        if (!record) {
          delete ini;
          return RES_NO_MEMORY;
        }
        // Members without a key in the file start as 0 or as empty text.
        memset(record, 0, sizeof(config_class));
        g_support->safe_strcpy(record->section, name, sizeof(record->section));
        int failed = read_admin_part(ini, record);
        if (failed == 0) failed = read_user_part(ini, record);
        if (failed == 0) {
          record->user_changed = 0;
          record->number = section_number(record->section);
          // These three have no key in the file, so each read starts them from the same fixed
          // values.
          record->screen_lpi = 20000;
          record->profile_max_ink = -1;
          record->paperclass_index = 1;
          if (record->number > max_number) max_number = record->number;
          slots[count++] = record;
          continue;
        }
        // The half-filled record is given up; the section lives on only as a copy in kept.
        g_support->memfree(record);
      }
      // kept as it was, so that the next write does not lose it
      int number = section_number(section->name);
      // Kept sections count for the highest number as well. With quill3 in the list and quill7
      // kept, the next number is 8, so a new configuration cannot take the name of a kept one.
      if (number > max_number) max_number = number;
      // If the copy fails, the section would be missing from the next write, so the file is marked
      // as not to be replaced.
      if (copy_section(&kept, section) != 0) read_error = 1;
    }
  } else {
    // one walk over the file's sections, each looked up among the records; the first
    // section of a name counts, as a search by name would find it
    std::unordered_map<std::string, config_class *> by_section;
    for (int i = 0; i < count; ++i) {
      config_class *record = slots[i];
      // emplace does not overwrite, so of two records with the same name the first one is
      // refreshed.
      if (record && !record->temporary) by_section.emplace(folded(record->section), record);
    }
    for (const char *name = ini->first_section(); name && !by_section.empty(); name = ini->next_section()) {
      auto it = by_section.find(folded(name));
      if (it == by_section.end()) continue;
      read_user_part(ini, it->second);
      it->second->user_changed = 1;
      // Erasing the name makes a later section of the same name pass without effect, and ends the
      // walk as soon as each record has been found.
      by_section.erase(it);
    }
  }
  delete ini;
  return 0;
}

// Reads the part that describes the printer and its connection. A nonzero result means that a
// required key is missing, and the caller then keeps the section unread. Keys that may be absent
// are tested with find_item first, because getitemint and getitemstring log a message for a
// missing key.
int configfile_class::read_admin_part(ini_class *ini, config_class *r) {
  ini->set_name("config_class::read_admin_part");
  r->changed = 0;
  r->reset_ink_counter = 0;
  r->temporary = 0;
  int value = 0;
  // write_admin_part stores this key and the next one in user mode only, so their absence is
  // normal and means 0.
  if (ini->find_item("Changed") == 0) {
    int result = ini->getitemint("Changed", &value);
    if (result != 0) return result;
    r->changed = value;
  }
  if (ini->find_item("Resetinkcounter") == 0) {
    int result = ini->getitemint("Resetinkcounter", &value);
    if (result != 0) return result;
    r->reset_ink_counter = value;
  }
  int result = ini->getitemint("Default", &value);
  if (result != 0) return result;
  r->is_default = value;
  if (read_text(ini, "Name", r->name) || read_text(ini, "Short", r->short_name)) return 1;
  // A word that is not in port_keywords leaves port at 0, the same as "uri". Upper and lower case
  // do not matter.
  r->port = 0;
  r->device = 0;
  const char *port = ini->getitemstring("Port");
  if (!port) return 1;
  for (int i = 0; i < 7; ++i)
    if (g_support->stricmp(port, port_keywords[i]) == 0) r->port = i;
  g_support->safe_strcpy(r->remotesocket, "9100", sizeof(r->remotesocket));
  r->remoteuri[0] = 0;
  r->remote_extra[0] = 0;
  r->redirectqueue[0] = 0;
  r->redirectmonitor[0] = 0;
  r->value3 = r->value4 = r->value5 = r->value6 = 0;
  r->text7[0] = 0;
  // A section without Devicename has to carry Portname, whose one text then fills all three
  // fields. The writer puts out the three separate keys, so such a section changes its form with
  // the next write.
  if (ini->find_item("Devicename") == 0) {
    if (read_text(ini, "Devicename", r->devicename) || read_text(ini, "Filename", r->filename) ||
        read_text(ini, "Remoteprinter", r->remoteprinter))
      return 1;
  } else {
    if (read_text(ini, "Portname", r->devicename)) return 1;
    copy_text(r->filename, r->devicename);
    copy_text(r->remoteprinter, r->devicename);
  }
  // Remotename is read only if it is there and Remoteserver is not. With both missing the first
  // branch is taken, so the logged message names Remoteserver.
  if (ini->find_item("Remoteserver") == 0 || ini->find_item("Remotename") != 0) {
    if (read_text(ini, "Remoteserver", r->remoteserver)) return 1;
  } else if (read_text(ini, "Remotename", r->remoteserver)) {
    return 1;
  }
  // Remotepassword is required although its text is normally empty. That is why write_admin_part
  // writes the key with an empty value: without it the whole section would fail here.
  if (read_text(ini, "Remoteuser", r->remoteuser) || read_text(ini, "Remotepassword", r->remotepassword) ||
      read_text(ini, "Remoteworkgroup", r->remoteworkgroup) || read_text(ini, "Remoteip", r->remoteip))
    return 1;
  read_optional_text(ini, "Remotesocket", r->remotesocket);
  read_optional_text(ini, "Remoteuri", r->remoteuri);
  if (read_text(ini, "Driver", r->driver)) return 1;
  read_optional_text(ini, "Redirectqueue", r->redirectqueue);
  read_optional_text(ini, "Redirectmonitor", r->redirectmonitor);
  return 0;
}

// Goes through user_keys in order and stops at the first failure, so keys behind the failing one
// are not touched. On a second pass over an existing record those keep the values of the first.
int configfile_class::read_user_part(ini_class *ini, config_class *r) {
  ini->set_name("config_class::read_user_part");
  for (const user_key &k : user_keys) {
    int result = read_one_user_key(ini, k, r);
    if (result != 0) return result;
  }
  // Settings may be missing or shorter than CONFIG_SETTINGS; places without a value stay 0.
  memset(r->setting_ids, 0, sizeof(r->setting_ids));
  if (ini->find_item("Settings") == 0) {
    int value = 0;
    for (int i = 0; i < CONFIG_SETTINGS; ++i) {
      if ((i == 0 ? ini->first_int(&value) : ini->next_int(&value)) != 0) break;
      r->setting_ids[i] = value;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- writing

int configfile_class::write_admin_part(ini_class *ini, const config_class *r) {
  int result = 0;
  // Both helpers do nothing once result is nonzero, so the calls below need no checks and the
  // first failure is the one returned.
  auto item_int = [&](const char *key, int value) {
    if (result == 0) result = ini->add_item(key);
    if (result == 0) result = ini->add_int(value);
  };
  auto item_text = [&](const char *key, const char *text) {
    if (result == 0) result = ini->add_item(key);
    if (result == 0) result = ini->add_string(text);
  };
  if (g_os->is_user_mode()) {
    item_int("Changed", r->changed);
    item_int("Resetinkcounter", r->reset_ink_counter);
  }
  item_int("Default", r->is_default);
  item_text("Name", r->name);
  item_text("Short", r->short_name);
  // A port outside 0 to 6 is written as "uri", which also protects the array index.
  item_text("Port", port_keywords[r->port >= 0 && r->port < 7 ? r->port : 0]);
  item_text("Devicename", r->devicename);
  item_text("Filename", r->filename);
  item_text("Remoteprinter", r->remoteprinter);
  item_text("Remoteserver", r->remoteserver);
  item_text("Remoteuser", r->remoteuser);
  // the password itself is kept in the private password file
  item_text("Remotepassword", "");
  item_text("Remoteworkgroup", r->remoteworkgroup);
  item_text("Remoteip", r->remoteip);
  item_text("Remotesocket", r->remotesocket);
  item_text("Remoteuri", r->remoteuri);
  item_text("Driver", r->driver);
  item_text("Redirectqueue", r->redirectqueue);
  item_text("Redirectmonitor", r->redirectmonitor);
  return result;
}

// Writes each key with exactly count values, defaults included, from the same table the reader
// uses. A key missing from a section read earlier is therefore present after the next write.
int configfile_class::write_user_part(ini_class *ini, const config_class *r) {
  int result = 0;
  for (const user_key &k : user_keys) {
    result = ini->add_item(k.key);
    for (int i = 0; i < k.count && result == 0; ++i) result = ini->add_int(field_value(r, k.fields[i]));
    if (result != 0) return result;
  }
  result = ini->add_item("Settings");
  for (int i = 0; i < CONFIG_SETTINGS && result == 0; ++i) result = ini->add_int(r->setting_ids[i]);
  return result;
}

// ---------------------------------------------------------------- the password file

void configfile_class::password_path(char *buffer) {
  g_os->get_config_file(buffer, "private");
  g_os->append_path(buffer, "passwords.cfg");
}

void configfile_class::read_passwords() {
  char file_path[OS_PATH_SIZE];
  password_path(file_path);
  ini_class ini;
  int result = cfg_open_list(&ini, file_path);
  // Without a password file the records keep what the shared file held. The next write then moves
  // those passwords: write_passwords stores them here and write_admin_part leaves them empty in
  // the shared file.
  if (result == 1) return;
  if (result == 0 && ini.find_section(password_header) != 0) {
    char text[OS_PATH_SIZE + 80];
    orv_format(text, sizeof text, "configfile_class::read_passwords: wrong file contents in %s", file_path);
    g_os->errormessage_text(text);
    return;
  }
  if (result != 0) return;
  for (int i = 0; i < count; ++i) {
    config_class *r = slots[i];
    // The order of the tests matters: find_section selects the section in which find_item then
    // searches. A record without an entry keeps the password it has.
    if (!r || r->temporary || ini.find_section(r->section) != 0 || ini.find_item("Remotepassword") != 0) continue;
    copy_text(r->remotepassword, ini.first_param());
  }
}

// Builds the password file anew from the records that have a password, so an entry that was
// emptied or whose configuration was deleted disappears. Sections in kept have no record here, so
// their entries are copied over from the old file.
int configfile_class::write_passwords() {
  char file_path[OS_PATH_SIZE];
  password_path(file_path);
  char folder[OS_PATH_SIZE];
  g_os->get_config_file(folder, "private");
  int needed = 0;
  for (int i = 0; i < count; ++i)
    if (slots[i] && !slots[i]->temporary && slots[i]->remotepassword[0]) needed = 1;
  struct stat info;
  // With no password to store and no folder yet, nothing is created. If the folder exists the file
  // is still rewritten, so that passwords removed from the list also leave the disk.
  if (!needed && stat(folder, &info) != 0) return 0;
  // Mode 0700 gives access to the owner alone. If the folder is there already the call fails
  // without changing it, so its result is not used.
  mkdir(folder, 0700);
  // Taken before the old file is read and held until the function returns, so the old entries and
  // the replacement belong to the same state of the file.
  cfg_file_lock lock(file_path);
  int result = lock.result();
  ini_class old_file;
  ini_class ini;
  if (result == 0) result = ini.create();
  if (result == 0) result = ini.add_section(password_header);
  for (int i = 0; i < count && result == 0; ++i) {
    const config_class *r = slots[i];
    if (!r || r->temporary || !r->remotepassword[0]) continue;
    result = ini.add_section(r->section);
    if (result == 0) result = ini.add_item("Remotepassword");
    if (result == 0) result = ini.add_cryptstring(r->remotepassword);
  }
  // a file that cannot be read is left as it is; a damaged one is kept aside first
  int old_state = result == 0 ? cfg_open_shared(&old_file, file_path, password_header,
                                                "configfile_class::write_passwords", 1)
                              : 1;
  // 0 means that the old file was read and 1 that there is none; both let the write go on. Another
  // state becomes the result, and the file is not replaced.
  if (old_state != 0 && old_state != 1) result = old_state;
  // the passwords of the sections that were kept unread stay as they were
  if (result == 0 && kept.get_file() && old_state == 0) {
    // Only names that occur in kept are looked up, and the entries are copied in their stored form
    // without being decoded.
    for (inisection *s = kept.get_file()->first_section; s && result == 0; s = s->next)
      if (old_file.find_section(s->name) == 0) result = copy_section(&ini, old_file.current_section());
  }
  if (result == 0) result = cfg_replace_file(&ini, file_path, 1);
  if (result != 0) g_os->errormessage("configfile_class::write_passwords: could not store the remote passwords");
  return result;
}

// ---------------------------------------------------------------- prefs_class

// Collects the sections of the file on disk that another process added since this list
// was read (or last written), so that the write keeps them, and renumbers a configuration
// made here whose section name such a section took meanwhile.
int prefs_class::take_new_sections(ini_class *on_disk, std::vector<const inisection *> *added) {
  std::unordered_set<std::string> taken;
  // The first section is the header, so the loop starts with the one behind it.
  on_disk->first_section();
  for (const char *name = on_disk->next_section(); name; name = on_disk->next_section()) {
    int number = section_number(name);
    // All sections are counted in this first loop, before the second one hands out numbers, so
    // that a new number cannot meet a section further down in the file.
    if (number > configs->max_number) configs->max_number = number;
    std::string f = folded(name);
    // A configuration deleted here is also still in loaded_sections. Its section on disk is passed
    // over for that reason, and the deletion takes effect instead of being undone.
    if (configs->loaded_sections.count(f)) continue;  // this list's copy wins
    taken.insert(f);
    added->push_back(on_disk->current_section());
  }
  for (int i = 0; i < configs->count; ++i) {
    config_class *r = configs->slots[i];
    if (!r || r->temporary || !taken.count(folded(r->section))) continue;
    r->number = ++configs->max_number;
    snprintf(r->section, sizeof(r->section), "quill%d", r->number);
    // config is the working copy of the selected slot. update_printers puts it back into that
    // slot, so with the old name left in it the renumbering would be lost.
    if (i == selected) {
      config.number = r->number;
      g_support->safe_strcpy(config.section, r->section, sizeof(config.section));
    }
  }
  return 0;
}

// Merges this list with the file on disk and replaces the file: its own records first, then the
// kept sections, then those added by other processes. Passwords and printers follow only after the
// file has been replaced.
int prefs_class::write_config_file() {
  // Cleared first, so that a write that fails or is skipped does not leave the times of an earlier
  // one.
  last_config_write = config_file_times{};
  if (no_write) return 0;
  if (!configs) return RES_BAD_DATA;
  if (selected >= 0 && selected < configs->count - configs->temp_count) ensure_cd_pagesize();
  char file_path[OS_PATH_SIZE];
  config_path(file_path);
  g_support->safe_strcpy(configs->path, file_path, sizeof(configs->path));
  if (configs->read_error) {
    // a damaged file is kept aside under the lock; an unreadable one stays as it is
    cfg_file_lock lock(file_path);
    ini_class probe;
    if (lock.result() == 0) cfg_open_shared(&probe, file_path, config_header, "prefs_class::write_config_file");
    g_os->errormessage("prefs_class::write_config_file: the file could not be read, it is not replaced");
    return RES_NO_FILE;
  }
  // Held until the function returns, so no process using the same lock can store something between
  // the reading and the replacing. write_passwords takes its own lock while this one is held; code
  // that needs both should take them in this order.
  cfg_file_lock lock(file_path);
  if (lock.result() != 0) return lock.result();
  struct stat found;
  // The times in found are those before the write and must be taken before cfg_replace_file
  // changes the file.
  const bool had_file = stat(file_path, &found) == 0;
  // what other processes stored since this list was read is kept
  ini_class on_disk;
  int result = cfg_open_shared(&on_disk, file_path, config_header, "prefs_class::write_config_file");
  // a list rebuilt from the Windows printers replaces a damaged file, which is kept aside
  if (result == RES_BAD_DATA && !configs->from_file) result = 1;
  if (result < 0) return result;
  std::vector<const inisection *> added;
  // A list that did not come from the file takes nothing over from it, so what is on disk is
  // replaced as a whole. Result 1, no usable file, becomes 0 and the write starts from an empty
  // list.
  if (result == 0 && configs->from_file) result = take_new_sections(&on_disk, &added);
  else if (result == 1) result = 0;
  if (result != 0) return result;
  ini_class *ini = new (std::nothrow) ini_class;
  if (!ini) return RES_NO_MEMORY;
  result = ini->create();
  if (result == 0) result = ini->add_section(config_header);
  if (result != 0) {
    delete ini;
    return result;
  }
  for (int i = 0; i < configs->count; ++i) {
    const config_class *r = configs->slots[i];
    // Temporary configurations live in memory only and never reach the file.
    if (!r || r->temporary) continue;
    if (ini->add_section(r->section) != 0) continue;
    if (configs->write_admin_part(ini, r) != 0) continue;
    configs->write_user_part(ini, r);
  }
  if (configs->kept.get_file())
    for (inisection *s = configs->kept.get_file()->first_section; s && result == 0; s = s->next)
      result = copy_section(ini, s);
  for (size_t i = 0; i < added.size() && result == 0; ++i) result = copy_section(ini, added[i]);
  if (result == 0) result = cfg_replace_file(ini, file_path, 0);
  struct stat left;
  // a staged file is put in place with the others of its apply, later
  if (result == 0 && had_file && !platform::staged_takes(file_path) && stat(file_path, &left) == 0)
    last_config_write = {true, found.st_mtim.tv_sec, found.st_mtim.tv_nsec, left.st_mtim.tv_sec, left.st_mtim.tv_nsec};
  if (result == 0) {
    // the file now holds this list's sections; the others' stay theirs
    for (int i = 0; i < configs->count; ++i)
      if (configs->slots[i] && !configs->slots[i]->temporary)
        configs->loaded_sections.insert(folded(configs->slots[i]->section));
  }
  delete ini;
  if (result != 0) return result;
  configs->write_passwords();
  // a file staged with others: the printers follow once all of them are in place
  if (platform::staged_takes(file_path)) return 0;
  return update_printers();
}

// Brings the printers and the selected slot in step with what was written. A failure of the
// spooler or of select_config returns at once, before the working copy is put back into its slot.
int prefs_class::update_printers() {
  if (!configs) return RES_BAD_DATA;
  if (g_os->is_user_mode() == 0) {
    // outside user mode this program brings the Windows queues in step itself
    if (spooler) {
      int result = spooler->update();
      if (result != 0) return result;
      spooler->remember_printers();
    }
    if (selected >= 0 && selected < configs->count) {
      int result = select_config(selected);
      if (result != 0) return result;
      // Set after select_config and before replace_config, so that the cleared value is the one
      // that goes back into the slot.
      config.reset_ink_counter = 0;
    }
  }
  // With nothing selected, or an index outside the list, there is no slot to update, and the call
  // still succeeds.
  if (selected >= 0 && selected < configs->count) configs->replace_config(selected, &config, 0);
  return 0;
}
