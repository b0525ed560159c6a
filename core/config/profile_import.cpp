// Profile data import of the configuration model: what a file holds (own or sibling
// profile data, an ICC profile with or without profile data in its private tag, CGATS
// measurements), its description for the import dialog, and the import into the
// current user paper.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/config/cgats2.h"
#include "core/config/icc.h"
#include "core/config/prefs.h"
#include "core/config/status.h"
#include "core/config/profile_common.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

using namespace profile_ini;

namespace {

// Recognises what a profile file holds, describes it for a dialog and imports it into the current
// user paper. get_datafile_info tries the file as an ICC profile, then as CGATS measurements, and
// otherwise leaves it to be read as an ini file; embedded or converted data goes to a temporary
// ini file. profile_info and profile_set_datafile both start from that result, read the ini data
// and release it with close_datafile. The import changes the paper's description in memory, stores
// it, then updates the profile list. Many helpers work on the current section of an ini object, so
// the section must be selected before they are called.
void set_field(profile_info_record *info, int field, const char *text) {
  g_support->safe_strcpy(info->field[field], text ? text : "", PROFILE_INFO_TEXT);
}

// the first value of an item of the current section, or null
const char *item_text(ini_class *ini, const char *name) {
  // The text belongs to the ini object and has to be copied before that object goes away.
  if (ini->find_item(name) != 0) return nullptr;
  return ini->first_param();
}

const char *item_text2(ini_class *ini, const char *name, const char *fallback) {
  // The second name is tried when the first item is missing or has no value.
  const char *t = item_text(ini, name);
  return t ? t : item_text(ini, fallback);
}

int parse_idstring(const char *text, int *v) {
  // All five numbers must be there. On failure v may be partly filled, so it may be used after a
  // true result alone. The fifth number carries two values for the callers: 1250 means a maximum
  // ink of 250 and a 3C flag of 1.
  return text && sscanf(text, "%d-%d-%d-%d-%d", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5;
}

// Matches any one character followed by "Range" in either case, such as "LRange_" or "DRange_"
// with a channel letter behind it. The test for an empty name keeps name + 1 inside the string.
int is_range_name(const char *name) { return name[0] && g_support->strnicmp(name + 1, "Range", 5) == 0; }

int range_test(const char *name, void *) { return is_range_name(name); }

// Picks the items of the old profile that the import is about to write anew. The context points to
// the sibling flag: the three extra defaults are dropped for sibling data, which brings its own,
// and are kept for other data.
int import_removal_test(const char *name, void *context) {
  const int sibling = *static_cast<const int *>(context);
  static const char *const names[] = {"Format",  "Numdata",       "ICCfilename",   "Channels",
                                      "ProfileMaxInk", "Profile3C", "DefaultMaxInk", "DatafileVersion"};
  for (const char *n : names)
    if (g_support->stricmp(name, n) == 0) return 1;
  // By its first four letters this takes in "Data0", "Data1" and so on, however many there are.
  if (g_support->strnicmp(name, "Data", 4) == 0 || g_support->strnicmp(name, "M0Data", 6) == 0) return 1;
  if (sibling && (g_support->stricmp(name, "DefaultBrightInk") == 0 || g_support->stricmp(name, "DefaultBlackStart") == 0 ||
                  g_support->stricmp(name, "DefaultBlackAdd") == 0))
    return 1;
  return 0;
}

// copies an item with all its values; values that begin with a digit become integers
// unless as_text is set
void copy_item(ini_class *target, const iniitem *item, int as_text) {
  // The item goes to the target's current section, and the values added below land behind this new
  // item.
  append_item(target, item->name);
  for (const iniparam *p = item->first_param; p; p = p->next) {
    if (!as_text && p->text && isdigit(static_cast<unsigned char>(p->text[0])))
      target->add_int(p->get_int());
    else
      target->add_string(p->text ? p->text : "");
  }
}

// Searches the given section without moving the current section of its ini object. A null section
// gives null, so callers need not test it first.
const iniitem *find_in(const inisection *section, const char *name) {
  for (const iniitem *it = section ? section->first_item : nullptr; it; it = it->next)
    if (g_support->stricmp(it->name, name) == 0) return it;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- data file information

void prefs_class::close_datafile(datafile_info *info) {
  // May be called again on the same record, since the file name and the pointer are cleared once
  // they are dealt with. Texts read through info->icc must have been taken over by then.
  if (!info) return;
  if (info->temp_file[0]) g_os->delete_file(info->temp_file);
  info->temp_file[0] = 0;
  if (info->icc) {
    info->icc->close();
    delete info->icc;
  }
  info->icc = nullptr;
}

// On success the caller owns the temporary file and the open profile in info and must pass info to
// close_datafile; on failure both are released already. The type tells what was found: 1 for
// neither ICC nor CGATS, 2 for an ICC profile without embedded data, 5 for own data in a tag, 6
// for an exported ICC profile, 7 for converted measurements, and 0 for a tag with no known
// section.
int prefs_class::get_datafile_info(const char *path, datafile_info *info) {
  // Clearing the record first makes close_datafile valid on it from here on, whatever step fails.
  memset(info, 0, sizeof *info);
  icc *profile = new (std::nothrow) icc;
  if (!profile) {
    g_os->errormessage("prefs::get_datafile_info: could not alloc icc class");
    return RES_NO_MEMORY;
  }
  if (profile->open(path, 0) == 0) {
    info->icc = profile;
    g_os->printlogfile("prefs::get_datafile_info: icc file successfully opened\n");
    int length = 0;
    const char *payload = nullptr;
    char id[8];
    // Nothing is embedded. The profile stays open, because profile_info still reads its header and
    // texts.
    if (profile->datafile_info(&length, &payload, id) != 0) {
      info->is_icc = 1;
      info->type = 2;
      return 0;
    }
    g_os->printlogfile("prefs::get_datafile_info: icc with embedded kalm tag");
    info->has_tag = 1;
    // Such a file counts as an ICC profile and as exported data at once, so the import copies the
    // profile itself and also looks into its tag.
    if (!profile->is_orvn_payload()) {
      g_os->printlogfile("prefs::get_datafile_info: type = Exported_ICC_Profile");
      info->is_icc = 1;
      info->is_exported = 1;
      info->type = 6;
    }
    int result = 0;
    if (g_os->get_temp_filename(info->temp_file) != 0) {
      info->temp_file[0] = 0;
      g_os->errormessage("prefs::get_datafile_info: could not open temp file");
      result = RES_BAD_DATA;
    }
    if (result == 0) {
      FILE *out = fopen(info->temp_file, "wb");
      if (!out) {
        g_os->errormessage("prefs::get_datafile_info: could not open temp file");
        result = RES_BAD_DATA;
      } else {
        size_t wrote = length > 0 ? fwrite(payload, 1, static_cast<size_t>(length), out) : 0;
        // Closing is checked as well as writing, since buffered data may fail to reach the disk as
        // late as that.
        if (fclose(out) != 0 || wrote != static_cast<size_t>(length > 0 ? length : 0)) {
          g_os->errormessage("prefs::get_datafile_info: could not write temp file");
          result = RES_WRITE_FAILED;
        }
      }
    }
    if (result == 0) {
      ini_class ini;
      result = ini.open(info->temp_file);
      if (result != 0) {
        g_os->errormessage("prefs::get_datafile_info: could not open ini file");
      } else if (ini.find_section("Internal_Profile") == 0) {
        g_os->printlogfile("prefs::get_datafile_info: type = Internal_Profile\n");
        info->type = 4;
        // Internal profiles are refused with a code of their own. The type is set before that and
        // survives close_datafile, which clears just the file name and the profile pointer.
        result = -29;
      } else if (ini.find_section("Orvantis_Profile") != 0) {
        g_os->printlogfile("prefs::get_datafile_info: type = unknown");
        // This is still a success. If is_icc is set, the import goes on with the profile alone; if
        // not, it gives up with 1.
        info->type = 0;
      } else if (!info->is_icc) {
        g_os->printlogfile("prefs::get_datafile_info: type = Orvantis_Profile");
        info->type = 5;
      }
    }
    if (result != 0) close_datafile(info);
    return result;
  }
  delete profile;
  cgats2 *reader = new (std::nothrow) cgats2;
  if (!reader) {
    g_os->errormessage("prefs::get_datafile_info: could not alloc cgats class");
    return RES_NO_MEMORY;
  }
  const int opened = reader->open(path);
  if (opened == RES_BAD_DATA && reader->has_data_format()) {
    // a measurement file that cannot be used says why, instead of failing later as a
    // profile data file it never was
    char message[CGATS2_LINE_SIZE + 200];
    orv_format(message, sizeof message, "prefs::get_datafile_info: the measurement file cannot be imported: %s",
               reader->refusal());
    // The message was built before the reader is deleted because its reason comes from the reader.
    g_os->errormessage_text(message);
    delete reader;
    return RES_BAD_DATA;
  }
  if (opened != 0) {
    delete reader;
    // Type 1 is no proof of valid profile data, as even a file that cannot be opened ends up here.
    // The callers find out when they open the path as an ini file and look for a known section.
    info->type = 1;
    return 0;
  }
  info->is_cgats = 1;
  info->type = 7;
  int result = g_os->get_temp_filename(info->temp_file);
  if (result != 0) {
    info->temp_file[0] = 0;
    result = RES_BAD_DATA;
  } else {
    // Turns the measurements into an ini file, so that the import can read them by the same path
    // as other profile data.
    result = reader->write_profile_datafile(info->temp_file);
  }
  reader->close();
  delete reader;
  if (result != 0) {
    close_datafile(info);
    return result;
  }
  g_os->printlogfile("prefs::get_datafile_info: type = Converted_Cgats\n");
  return 0;
}

// ---------------------------------------------------------------- profile information

int prefs_class::profile_info(const char *path, profile_info_record *info) {
  // Fills the record for the dialog and tells by the result how far the data can be used: 0 for a
  // full description, -16 for an ICC profile without embedded data, -13 for data without the
  // expected sections, and -17 or 1 when required items are missing. The record can hold useful
  // fields with a result other than 0, so it should not be thrown away unread.
  memset(info, 0, sizeof *info);
  datafile_info data;
  int result = get_datafile_info(path, &data);
  g_os->printlogfile("profile_info: get_datafile_info returned %d", result);
  if (result == 0 && data.is_icc && data.type == 2) {
    g_os->printlogfile("profile_info: icc profile without kalmoor tag");
    const icc_header &h = data.icc->header;
    char text[PROFILE_INFO_TEXT];
    set_field(info, PINFO_STATE, "unknown");
    // Any colour space other than CMYK is shown as RGB.
    set_field(info, PINFO_CHANNELS, strcmp(h.colour_space, "CMYK") == 0 ? "CMYK" : "RGB");
    g_os->format_date(h.date[0], h.date[1], h.date[2], h.date[3], h.date[4], text);
    set_field(info, PINFO_CREATIONDATE, text);
    // The parts are checked singly, so a header without a valid year, month or day gives "unknown"
    // instead of a nonsense date.
    if (h.date[0] && h.date[1] >= 1 && h.date[1] <= 12 && h.date[2] >= 1 && h.date[2] <= 31)
      orv_format(text, sizeof text, "%04d-%02d-%02d", h.date[0], h.date[1], h.date[2]);
    else
      orv_format(text, sizeof text, "unknown");
    set_field(info, PINFO_ISODATE, text);
    set_field(info, PINFO_ICCDESCRIPTION, data.icc->description);
    set_field(info, PINFO_ICCCOPYRIGHT, data.icc->copyright);
    // Must follow the last use of data.icc above, as it deletes the profile.
    close_datafile(&data);
    return -16;
  }
  if (result == 0 && data.is_cgats) {
    g_os->printlogfile("profile_info: cgats measurement data");
    set_field(info, PINFO_NAME, "Experimental: Import CGATS measurement set");
    close_datafile(&data);
    return 0;
  }
  if (result != 0) return result;
  if (data.type == 5 || data.type == 6) {
    g_os->printlogfile("profile_info: exported flag set");
    set_field(info, PINFO_EXPORTED, data.type == 5 ? "exported" : "exported-icc");
  }
  ini_class ini;
  ini.set_name("prefs::profile_info");
  // Embedded data was written to the temporary file; a plain file is read where it lies.
  result = ini.open(data.has_tag ? data.temp_file : path);
  // From here on the opened ini object is the source, and the temporary file is gone on every path
  // below.
  close_datafile(&data);
  if (result != 0) {
    g_os->printlogfile("profile_info: can't open tag temp file");
    // A missing file keeps its own code; other failures to open count as unusable data.
    return result == RES_NO_FILE ? RES_NO_FILE : -13;
  }
  int sibling = 0;
  if (ini.find_section("Orvantis_Profile") != 0) {
    if (ini.find_section("Quillverse_Profile") != 0) {
      g_os->printlogfile("profile_info: Quillverse_Profile header not found");
      return -13;
    }
    sibling = 1;
  }
  // The section behind the header carries the profile's file name as its title and the data as its
  // items, so this depends on the search above having stopped at the header.
  const char *name = ini.next_section();
  if (!name) {
    g_os->printlogfile("profile_info: file name section not found");
    return -13;
  }
  set_field(info, PINFO_NAME, name);
  const paper_entry *paper = profile_current_paper();
  int id[5];
  char text[PROFILE_INFO_TEXT];
  if (parse_idstring(item_text(&ini, "IDString"), id)) {
    // An ID string of "12-3-1-5-1250" stands for printer 12, quality 3, paper class 1, cartridge
    // 5, ink limit 250 and 3C flag 1.
    const int max_ink = id[4] % 1000, flag_3c = id[4] / 1000;
    orv_format(text, sizeof text, "%d-%d-%d-%d-%d", id[0], id[1], id[2], id[3], id[4]);
    set_field(info, PINFO_IDSTRING, text);
    const char *model = nullptr;
    for (int i = 0; i < driver_count; ++i)
      if (drivers[i].number == id[0]) model = drivers[i].name;
    set_field(info, PINFO_PRINTER, model);
    set_field(info, PINFO_MODEL, model);
    // The paper class is an index into the record's list and comes from the file, so it is checked
    // against the count before use.
    const char *class_name = id[2] >= 0 && id[2] < record.paperclass_count && record.paperclasses[id[2]].id_name
                                 ? record.paperclasses[id[2]].id_name
                                 : "default";
    set_field(info, PINFO_PAPERCLASS, class_name);
    for (int i = 0; i < record.cartridge_count; ++i)
      if (record.cartridges[i].number == id[3]) set_field(info, PINFO_CARTRIDGE, record.cartridges[i].name);
    if (descr && id[2] >= 0 && id[2] < record.paperclass_count) {
      // The search below goes through the record's modes, so they are scanned first for the file's
      // own cartridge and paper class instead of those now selected. The shared record is handed
      // over for this, not a copy.
      descr->scan_mode(id[3], record.paperclasses[id[2]].base_paper, &record);
      get_mode_texts();
    }
    for (int i = 0; i < record.mode_count; ++i)
      if (record.modes[i].quality_id == id[1]) {
        orv_format(text, sizeof text, "%s / %s", record.modes[i].label ? record.modes[i].label : "",
                   record.modes[i].description ? record.modes[i].description : "");
        set_field(info, PINFO_PRINTMODE, text);
        break;
      }
    // Padded to three digits: 50 is shown as "050".
    orv_format(text, sizeof text, "%.3d", max_ink);
    set_field(info, PINFO_MAXINK, text);
    orv_format(text, sizeof text, "%.3d", flag_3c);
    set_field(info, PINFO_3C, text);
    // Collects a letter for each setting in which the file differs from the current one: a
    // different quality and cartridge give "QC", full agreement gives an empty text. Five letters
    // at most and the terminator fit.
    char letters[8];
    int n = 0;
    if (id[0] != record.printer_number) letters[n++] = 'D';
    if (paper && id[1] != paper->quality) letters[n++] = 'Q';
    if (paper && g_support->stricmp(class_name, paper->paperclass_name ? paper->paperclass_name : "") != 0)
      letters[n++] = 'P';
    if (paper && id[3] != paper->cartridge) letters[n++] = 'C';
    if (paper && max_ink != paper->profile_max_ink) letters[n++] = 'I';
    letters[n] = 0;
    set_field(info, PINFO_MISMATCH, letters);
  }
  // Makes the data section current again for the item lookups that follow.
  ini.find_section(name);
  // Each entry gives the item's name, an older or other name to fall back on, the field it fills
  // and whether the data is incomplete without it.
  struct {
    const char *key;
    const char *fallback;
    int field;
    int required;
  } keys[] = {{"Printer", nullptr, PINFO_PRINTER, 1},      {"User", nullptr, PINFO_USER, 1},
              {"Creationdate", "Comment", PINFO_CREATIONDATE, 0}, {"Paperclass", nullptr, PINFO_PAPERCLASS, 1},
              {"Paper", "Name", PINFO_PAPER, 1},            {"PaperMfg", "Manufacturer", PINFO_PAPERMFG, 1},
              {"Ink", "Inkname", PINFO_INK, 1},             {"InkMfg", "Inkmanufacturer", PINFO_INKMFG, 1},
              {"ProfileMaxInk", nullptr, PINFO_MAXINK, 1},  {"Profile3C", nullptr, PINFO_3C, 0},
              {"GDIQuality", nullptr, PINFO_GDIQUALITY, 0}};
  int missing = 0;
  for (auto &k : keys) {
    const char *t = k.fallback ? item_text2(&ini, k.key, k.fallback) : item_text(&ini, k.key);
    // Text from the file replaces what was worked out from the ID string. A missing item leaves
    // that value standing, yet a required one still counts as missing.
    if (t) set_field(info, k.field, t);
    else if (k.required) missing = 1;
  }
  int channels = value_count(&ini, "Channels");
  if (channels > 0) {
    orv_format(text, sizeof text, "%d", channels);
    set_field(info, PINFO_CHANNELS, text);
  }
  // an unreadable creation date is unknown, never a made-up day
  int a = 0, b = 0, c = 0;
  // The field may hold the text of a "Comment" item instead of a date, hence the full check. The
  // order is month, day, year after 2000: "3/15/21" becomes "2021-03-15". The limit of 7999 keeps
  // the year at four digits.
  if (sscanf(info->field[PINFO_CREATIONDATE], "%d/%d/%d", &a, &b, &c) == 3 && a >= 1 && a <= 12 && b >= 1 && b <= 31 &&
      c >= 0 && c <= 7999)
    orv_format(text, sizeof text, "%04d-%02d-%02d", 2000 + c, a, b);
  else
    orv_format(text, sizeof text, "unknown");
  set_field(info, PINFO_ISODATE, text);
  // Returns before any installation state is set, so that field stays empty for incomplete data.
  if (missing) return sibling ? 1 : -17;

  set_field(info, PINFO_STATE, "not-installed");
  ini_class list;
  list.set_name("prefs::profile_info");
  int opened = cfg_open_list(&list, get_profiles_path());
  // Damaged content is told apart from a list that cannot be opened for other reasons, which gives
  // "no-list".
  if (opened != 0 && opened != RES_BAD_DATA) {
    set_field(info, PINFO_STATE, "no-list");
  } else if (opened != 0 || list.find_section("Quillverse_Profile_List") != 0) {
    set_field(info, PINFO_STATE, "faulty-list");
  } else {
    // Goes through the whole list without stopping at a hit, so with several entries for the same
    // file the last one decides the state.
    for (inisection *s = list.get_file()->first_section; s; s = s->next) {
      const iniitem *file = find_in(s, "File");
      if (!file || !file->first_param || !file->first_param->text ||
          g_support->stricmp(file->first_param->text, info->field[PINFO_NAME]) != 0)
        continue;
      // Holds unless the entry names this configuration or applies to all of them.
      set_field(info, PINFO_STATE, "installed-other");
      const iniitem *configs_item = find_in(s, "Config");
      if (!configs_item) {
        set_field(info, PINFO_STATE, "installed-global");
        continue;
      }
      // "_all_" outranks a configuration's own name: with the values "office" and "_all_", the
      // configuration "office" is first marked as installed for the printer and then as global.
      for (const iniparam *p = configs_item->first_param; p; p = p->next) {
        if (!p->text) continue;
        if (g_support->stricmp(p->text, "_all_") == 0) {
          set_field(info, PINFO_STATE, "installed-global");
          break;
        }
        if (g_support->stricmp(p->text, config.short_name) == 0) set_field(info, PINFO_STATE, "installed-printer");
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------- the import

int prefs_class::profile_set_datafile(const char *path, int version) {
  // Imports the file into the current paper in a fixed order: settings from the ID string, the
  // paper's description file, then the entry in the profile list. A failed step keeps the later
  // ones from running, and the data file is released in either case. Without administrator rights
  // it ends here, before anything is touched.
  if (int refused = refused_in_user_mode("prefs::profile_set_datafile")) return refused;
  paper_entry *paper = profile_current_paper();
  g_os->printlogfile("profile_set_datafile: config.paper_num before=%d id=%d", config.paper_index, config.paper_id);
  // Just user papers can take imported data; those with lower numbers are refused.
  if (!paper || paper->number < DESC_USER_NUMBER) return RES_BAD_DATA;
  // A version of 0 asks for the default in the record.
  if (version == 0) version = record.profile_icc_mode;
  paper->datafile_version = version;
  ini_class profile, list, source;
  datafile_info data;
  int result = get_datafile_info(path, &data);
  if (result != 0) return result;
  const int is_icc = data.is_icc;
  const int is_cgats = data.is_cgats;
  int sibling = 0;
  const inisection *data_section = nullptr;
  char profile_path[OS_PATH_SIZE];

  if (is_icc) {
    paper->icc_filename = pool_text(path);
    paper->icc_description = pool_text(data.icc ? data.icc->description : "");
    paper->icc_copyright = pool_text(data.icc ? data.icc->copyright : "");
    paper->channels = 3;
    result = profile_set_file(path, paper->file);
    if (result != 0) g_os->errormessage("prefs::profile_set_datafile:could not copy file");
  }
  // Types 2 and 0 have no readable profile data, so data_section stays null for them and an ICC
  // profile is imported by itself.
  if (result == 0 && (data.type == 1 || data.type == 5 || data.type == 6 || data.type == 7)) {
    source.set_name("prefs::profile_set_datafile:prosource");
    result = source.open(data.type == 1 ? path : data.temp_file);
    if (result == 0) {
      // Follows find_section, where 0 means found.
      int found = 1;
      if (is_cgats) {
        found = source.find_section("CGATS");
        g_os->printlogfile("looking for [CGATS] ret=%d", found);
      } else if (source.find_section("Orvantis_Profile") == 0) {
        found = 0;
      } else if (source.find_section("Quillverse_Profile") == 0) {
        found = 0;
        sibling = 1;
      }
      if (found != 0) {
        result = 1;
      } else {
        inisection *here = source.current_section();
        // The data sits in the section behind the header, or in the header section itself if that
        // is the last. The pointer leads into source, which is therefore declared for the whole
        // function.
        data_section = here->next ? here->next : here;
      }
    }
  } else if (result == 0 && !is_icc) {
    // tag data without a known header carries nothing to import
    result = 1;
  }

  int id[5];
  // Brings the paper's settings in line with those the data was made for. ICC profiles with
  // embedded data pass through here too.
  if (result == 0 && data_section && parse_idstring(find_in(data_section, "IDString") && find_in(data_section, "IDString")->first_param
                                                        ? find_in(data_section, "IDString")->first_param->text
                                                        : nullptr,
                                                    id)) {
    g_os->printlogfile("reading IDString");
    const int max_ink = id[4] % 1000, flag_3c = id[4] / 1000;
    const int class_index = id[2];
    const char *class_name = class_index >= 0 && class_index < record.paperclass_count &&
                                     record.paperclasses[class_index].id_name
                                 ? record.paperclasses[class_index].id_name
                                 : "default";
    // Quality, paper class and cartridge ask for the selection to be brought up to date below; ink
    // limit and 3C flag are just taken over into the paper.
    int update = 0;
    if (id[1] != paper->quality) {
      g_os->printlogfile("quality mismatch");
      paper->quality = id[1];
      update = 1;
    }
    if (g_support->stricmp(class_name, paper->paperclass_name ? paper->paperclass_name : "") != 0) {
      g_os->printlogfile("paper class mismatch");
      paper->paperclass_name = pool_text(class_name);
      update = 1;
    }
    if (id[3] != paper->cartridge) {
      g_os->printlogfile("cartridge mismatch");
      paper->cartridge = id[3];
      update = 1;
    }
    if (max_ink != paper->profile_max_ink) {
      g_os->printlogfile("maxink mismatch");
      paper->profile_max_ink = max_ink;
    }
    if (flag_3c != paper->profile_3c) {
      g_os->printlogfile("multi3c mismatch");
      paper->profile_3c = flag_3c;
    }
    if (update) {
      g_os->printlogfile("updating");
      // With a class index outside the list the selection is left as it is, but the profile is
      // written all the same.
      if (class_index >= 0 && class_index < record.paperclass_count) {
        config.paperclass_index = class_index;
        int base = record.paperclasses[class_index].base_paper;
        // The user paper takes over the match and param values of the base paper of its new class.
        // It is itself in this list and is skipped.
        for (int i = 0; i < record.paper_total; ++i)
          if (record.papers[i].number == base && &record.papers[i] != paper) {
            paper->match = record.papers[i].match;
            paper->param = record.papers[i].param;
          }
        config.cartridge_id = id[3];
        config.quality_id = id[1];
        for (int i = 0; i < record.cartridge_count; ++i)
          if (record.cartridges[i].number == id[3]) config.cartridge_index = i;
        if (descr) {
          // The modes depend on cartridge and base paper, so they are scanned again before the
          // quality is looked up among them.
          descr->scan_mode(id[3], base, &record);
          get_mode_texts();
        }
        for (int i = 0; i < record.mode_count; ++i)
          if (record.modes[i].quality_id == id[1]) config.quality_index = i;
      }
      g_os->printlogfile("calling write_profile(TRUE)");
      // Comes before the description file is opened below and edited further.
      write_profile(1);
    }
  }

  if (result == 0) {
    profile_file_path(paper, ".qvr", profile_path);
    profile.set_name("prefs::profile_set_datafile");
    result = profile.open(profile_path);
    if (result != 0) {
      g_os->errormessage("prefs::profile_set_datafile:could not open profile description");
      // The path is logged as plain text, not as a format, since it may contain a percent sign.
      g_os->printlog_text(profile_path);
      g_os->printlogfile("");
    }
  }
  if (result == 0) {
    linearization_record lin;
    // Stays all zero when there is no description object, in which case no ranges and no channels
    // are written from it.
    memset(&lin, 0, sizeof lin);
    if (descr) descr->read_linearization(&profile, &lin, 1);
    profile.find_section("Color_Profile");
    remove_items(&profile, range_test, nullptr);
    // Writes a range item for each channel from the first and last value of its linearization:
    // density values 5, 90 and 180 give a "DRange_" item with 5 and 180. Gamma and unset modes
    // have no ranges, and sibling data brings its own, which is copied below.
    if (!sibling && lin.mode != QVFILE_LIN_GAMMA && lin.mode != 0) {
      char letter = lin.mode == QVFILE_LIN_LVALUES ? 'L' : lin.mode == QVFILE_LIN_DENSITY ? 'D' : 'H';
      for (int c = 0; c < lin.channel_count; ++c) {
        char name[40];
        orv_format(name, sizeof name, "%cRange_%s", letter, qvfile_class::channel_letter(lin.channel_kinds[c]));
        int n = lin.value_count[c];
        append_item(&profile, name);
        profile.add_int(n > 0 ? lin.values[c][0] : 0);
        profile.add_int(n > 0 ? lin.values[c][n - 1] : 0);
      }
    }
    // Clears the old data before the new is appended, so that items do not appear twice. The range
    // items just written are not matched by this test.
    remove_items(&profile, import_removal_test, &sibling);
    // Own data and measurements take their channels from the paper's linearization; sibling data
    // supplies the list itself.
    if (!sibling) {
      append_item(&profile, "Channels");
      for (int c = 0; c < lin.channel_count; ++c) profile.add_string(qvfile_class::channel_letter(lin.channel_kinds[c]));
      if (lin.dtf_count > 0) {
        append_item(&profile, "DTF_Channels");
        for (int c = 0; c < lin.dtf_count; ++c) profile.add_string(qvfile_class::channel_letter(lin.dtf_kinds[c]));
      }
    }
    // For an ICC profile the description just refers to the copied file and holds no data lines,
    // even if the profile had data embedded.
    if (is_icc) {
      put_text(&profile, "ICCfilename", paper->file);
      put_int(&profile, "Format", 2);
      put_int(&profile, "ProfileMaxInk", paper->profile_max_ink);
      put_int(&profile, "DefaultMaxInk", paper->profile_max_ink);
      put_int(&profile, "Profile3C", paper->profile_3c);
      put_int(&profile, "DatafileVersion", paper->datafile_version);
    } else {
      if (sibling) {
        static const char *const names[] = {"ProfileMaxInk",    "Profile3C",         "DefaultMaxInk", "DefaultBrightInk",
                                            "DefaultBlackStart", "DefaultBlackAdd", "Channels"};
        // Items missing from the sibling data are passed over without an error.
        for (const char *n : names)
          if (const iniitem *it = find_in(data_section, n)) copy_item(&profile, it, 0);
        for (const iniitem *it = data_section->first_item; it; it = it->next)
          if (is_range_name(it->name)) copy_item(&profile, it, 0);
      }
      // Has to wait until the channels are written, by either of the two ways above.
      paper->channels = value_count(&profile, "Channels");
      if (!sibling) {
        put_int(&profile, "ProfileMaxInk", paper->profile_max_ink);
        put_int(&profile, "DefaultMaxInk", paper->profile_max_ink);
        put_int(&profile, "Profile3C", paper->profile_3c);
      }
      // data_section cannot be null here: without an ICC profile, the result would no longer be 0
      // if no section had been found.
      const iniitem *format = find_in(data_section, "Format");
      put_int(&profile, "Format", format && format->first_param ? format->first_param->get_int() : 1);
      put_int(&profile, "DatafileVersion", is_cgats ? paper->datafile_version : 1);
      const iniitem *numdata = find_in(data_section, "Numdata");
      // Numdata and Data0 are the least the data must have. A refusal here leaves the description
      // file on disk as it was before these edits, since they are stored further down.
      if (!numdata) {
        result = RES_BAD_DATA;
      } else if (!find_in(data_section, "Data0")) {
        g_os->printlogfile("prefs:profile_set_datafile: no data found in profile");
        result = RES_BAD_DATA;
      } else {
        copy_item(&profile, numdata, 0);
        const char *const prefixes[2] = {"Data%d", "M0Data%d"};
        for (const char *prefix : prefixes)
          for (int n = 0;; ++n) {
            char name[32];
            orv_format(name, sizeof name, prefix, n);
            const iniitem *it = find_in(data_section, name);
            // The first missing number ends a series: with Data0, Data1 and Data3, the last is not
            // copied. A file without M0Data lines is fine.
            if (!it) break;
            // Copied as text, because data lines can begin with a digit and would otherwise be
            // turned into integers.
            copy_item(&profile, it, 1);
          }
        source.set_name(nullptr);
        // The device settings are optional. If the source has them they replace the old section as
        // a whole, otherwise the old one stays. This makes another section current, so items for
        // the colour profile must be written before it.
        if (source.find_section("Devmode") == 0) {
          const inisection *devmode_section = source.current_section();
          if (profile.find_section("Devmode") == 0) profile.remove_section();
          append_section(&profile, "Devmode");
          for (const iniitem *it = devmode_section->first_item; it; it = it->next)
            copy_item(&profile, it,
                      g_support->strnicmp(it->name, "PublicData", 10) == 0 ||
                          g_support->strnicmp(it->name, "PrivateData", 11) == 0);
        }
      }
    }
  }
  if (result == 0) {
    // This lock ends with its block, so the description file and the list are not locked at the
    // same time.
    cfg_file_lock file_lock(profile_path);
    result = file_lock.result();
    if (result == 0) result = profile_store(&profile, profile_path);
  }
  if (result == 0) {
    // The lock is taken before the list is read and held until it is stored, so that no other
    // holder's change falls in between and gets lost. The list comes after the description file,
    // so it is not updated when that could not be stored.
    cfg_file_lock list_lock(get_profiles_path());
    result = list_lock.result();
    if (result == 0) result = profile_open_list(&list, "prefs::profile_set_datafile", nullptr, nullptr, nullptr);
    if (result == 0) result = profile_entry_section(&list, paper);
    if (result == 0) {
      // Bit 2 is set for any import and bit 4 for an ICC profile. Clearing bit 4 otherwise matters
      // when the paper had such a profile before.
      paper->profile_state |= 2;
      if (is_icc) paper->profile_state |= 4;
      else paper->profile_state &= ~4;
      write_profile_section(&list);
      result = profile_store(&list, get_profiles_path());
    }
  }
  // Every path after the file was examined leads through here, so an early return added above
  // would leave the temporary file and the profile behind.
  close_datafile(&data);
  if (result != 0) return result;
  // Both files are stored by now, so the papers are read again before the change is announced. The
  // paper pointer from above should not be relied on after this.
  result = rescan_papers();
  if (result != 0) return result;
  return profile_changed(0);
}
