// Profile management of the configuration model: user input colour spaces, the list
// entries and profile files of user papers, their linearization and stored Windows
// settings, removal, and the Windows printer's own settings dialog.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/config/icc.h"
#include "core/config/prefs.h"
#include "core/config/profile_common.h"
#include "core/config/profile_stage.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"
#include "core/os/winprinter.h"
#include "platform/shared_file.h"
#include "platform/win32_file.h"

#include <string>

using namespace profile_ini;

namespace profile_ini {

// Moves the section cursor to the last section before adding, so the new section lands behind the
// existing ones instead of next to whichever section was current. The new section is then current
// for the item calls that follow.
int append_section(ini_class *ini, const char *name) {
  if (ini->first_section())
    while (ini->next_section()) {
    }
  return ini->add_section(name);
}

// Same walk for the items of the current section, so the caller must have made a section current
// first. Values added next with add_string or add_int belong to the item appended here.
int append_item(ini_class *ini, const char *name) {
  if (ini->first_item())
    while (ini->next_item()) {
    }
  return ini->add_item(name);
}

// Writes an item with one text value. A null text becomes an empty value, so the item is present
// in the section either way.
int put_text(ini_class *ini, const char *name, const char *text) {
  int result = append_item(ini, name);
  return result != 0 ? result : ini->add_string(text ? text : "");
}

int put_int(ini_class *ini, const char *name, int value) {
  int result = append_item(ini, name);
  return result != 0 ? result : ini->add_int(value);
}

// Removes the items of the current section for which test returns nonzero. Three matches take four
// passes, the last one finding nothing. Names that were already kept are tested again on each
// pass, so test must not depend on how often it is called.
void remove_items(ini_class *ini, int (*test)(const char *name, void *context), void *context) {
  inisection *section = ini->current_section();
  if (!section) return;
  // restart after every removal: the cursor of a removal stands on the item before
  for (int removed = 1; removed;) {
    removed = 0;
    for (const char *name = ini->first_item(); name; name = ini->next_item())
      if (test(name, context)) {
        ini->remove_item();
        removed = 1;
        break;
      }
  }
}

// Returns 0 both for a missing item and for one without values. It moves the cursors of the ini
// object: the named item becomes current and its values are walked to the end, so a caller that
// reads them must start again with first_param.
int value_count(ini_class *ini, const char *name) {
  if (ini->find_item(name) != 0) return 0;
  int count = 0;
  for (const char *t = ini->first_param(); t; t = ini->next_param()) ++count;
  return count;
}

// A directory of that name counts as existing too, since only the attributes are queried. A null
// path gives 0.
int file_exists(const char *path) {
  return path && GetFileAttributesW(win_wide_text(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Returns 0 when the operation may go on and an error code for the caller to return otherwise. It
// can open the account's stage as a side effect, and add_colorspace, write_profile, update_profile
// and remove_profile call it before they ask for a path or take a lock.
int refused_in_user_mode(const char *operation) {
  if (!g_os->is_user_mode()) return 0;
  // the account's own stage takes the files, for a request to the background service
  if (profile_stage_open() == 0) return 0;
  char text[160];
  orv_format(text, sizeof text, "%s: the background service writes the shared profile files for users", operation);
  g_os->errormessage_text(text);
  return RES_NOT_SUPPORTED;
}

}  // namespace profile_ini

namespace {

const char *kListHeader = "Quillverse_Profile_List";

// The names serve twice in a profile file: as the value of "Linmode" and as the prefix of the
// curve items, as in "Density_C". Both uses have to stay in step, which is why
// profile_set_linearization takes them from here.
const char *linmode_name(int mode) {
  switch (mode) {
    case QVFILE_LIN_LVALUES: return "LValues";
    case QVFILE_LIN_DENSITY: return "Density";
    case QVFILE_LIN_HVALUES: return "HValues";
    default: return "Gamma";
  }
}

// All three kinds of entry draw on one number range, so "Profile1004", "RGB1004" and "CMYK1004"
// each yield 1004. A name of another form, such as the list header's, or a null name gives 0.
int parse_entry_number(const char *name, int *number) {
  return name && (sscanf(name, "Profile%d", number) == 1 || sscanf(name, "RGB%d", number) == 1 ||
                  sscanf(name, "CMYK%d", number) == 1);
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

void prefs_class::profile_safe_name(char *text) {
  for (unsigned char *p = reinterpret_cast<unsigned char *>(text); p && *p; ++p)
    if (*p <= 32 || *p == '/' || *p == ':' || *p == '|' || *p == '\\' || *p >= 127) *p = '_';
}

// The result points to the member path_buffer, which the next call writes again. Whoever needs the
// path over a longer stretch copies it, as remove_profile does.
const char *prefs_class::get_profiles_path() {
  profile_stage_write_path("profiles.lst", path_buffer);
  return path_buffer;
}

paper_entry *prefs_class::profile_current_paper() {
  int i = config.paper_index;
  return i >= 0 && i < record.paper_total ? &record.papers[i] : nullptr;
}

// The path is built from the paper's current file name, so write_profile must set paper->file
// before it asks for the path. A file of "Matt_1005" with ".qvr" gives "Matt_1005.qvr" in the
// write folder. The path buffer must hold OS_PATH_SIZE bytes, as the callers' arrays do.
void prefs_class::profile_file_path(const paper_entry *paper, const char *extension, char *path) {
  char name[OS_PATH_SIZE];
  g_support->safe_strcpy(name, paper && paper->file ? paper->file : "", sizeof name);
  profile_safe_name(name);
  g_support->safe_strcat(name, extension, sizeof name);
  profile_stage_write_path(name, path);
}

// Opens profiles.lst; the caller holds its lock. A missing list starts a new one with its
// header; a list that exists but cannot be read is an error and is never replaced; a
// damaged one (bad syntax, no header) is an error too, and is kept aside.
int prefs_class::profile_open_list(ini_class *list, const char *prefix, const char *missing_log,
                                   const char *header_log, int *started_new) {
  if (started_new) *started_new = 0;
  const char *path = get_profiles_path();
  list->set_name(prefix);
  int result = cfg_open_list(list, path);
  // Bad syntax is split off from other read errors here: a damaged list is put aside, while one
  // that merely could not be read stays where it is and the error goes to the caller.
  if (result == RES_BAD_DATA) return cfg_keep_damaged(path, prefix);
  if (result != 0 && result != 1) {
    char text[OS_PATH_SIZE + 80];
    orv_format(text, sizeof text, "%s: profiles.lst cannot be read: %s", prefix, path);
    g_os->errormessage_text(text);
    return result;
  }
  // The 1 from cfg_open_list means that there is no list yet. The new one exists only in memory,
  // with its header section, until the caller stores it; started_new tells the caller that no
  // entry numbers are in use.
  if (result == 1) {
    if (missing_log) g_os->printlogfile(missing_log);
    result = list->create();
    if (result == 0) result = list->add_section(kListHeader);
    if (result == 0 && started_new) *started_new = 1;
    return result;
  }
  if (list->find_section(kListHeader) != 0) {
    if (header_log) g_os->printlogfile(header_log);
    list->close();
    cfg_keep_damaged(path, prefix);
    // This 1 is a failure for the caller, unlike the 1 of cfg_open_list above, which means a
    // missing file. Callers stop on any nonzero result, so a list without its header is not
    // written over.
    return 1;
  }
  return 0;
}

// Gives one more than the highest number in use and does not fill gaps: with entries at
// DESC_USER_NUMBER and DESC_USER_NUMBER + 3, the next is DESC_USER_NUMBER + 4. Lower numbers do
// not count. The caller keeps the list lock until the new entry is stored, or two processes could
// pick the same number.
int prefs_class::profile_next_number(ini_class *list) {
  int next = DESC_USER_NUMBER;
  if (list->find_section(kListHeader) != 0) return next;
  for (const char *name = list->next_section(); name; name = list->next_section()) {
    int number = 0;
    if (parse_entry_number(name, &number) && number + 1 > next) next = number + 1;
  }
  return next;
}

// makes the paper's "Profile%d" section current: added at the end when missing, else emptied
int prefs_class::profile_entry_section(ini_class *list, const paper_entry *paper) {
  char name[32];
  orv_format(name, sizeof name, "Profile%d", paper->number);
  if (list->find_section(name) == 0) return list->clear_section();
  return append_section(list, name);
}

// Opens the .qvr file of the selected paper and reports a failure. It does not create a missing
// file, so write_profile stores the file before it calls the methods that add sections to it. Both
// callers take the lock of the file first.
int prefs_class::profile_open_file(ini_class *ini, const char *prefix) {
  paper_entry *paper = profile_current_paper();
  if (!paper) return RES_BAD_DATA;
  char path[OS_PATH_SIZE];
  profile_file_path(paper, ".qvr", path);
  ini->set_name(prefix);
  int result = ini->open(path);
  if (result != 0) {
    char text[OS_PATH_SIZE + 80];
    orv_format(text, sizeof text, "%s: could not open %s", prefix, path);
    g_os->errormessage_text(text);
  }
  return result;
}

// Marks the selected configuration (all stored ones with the flag) changed and writes
// the main configuration file, so that the spooler synchronisation brings the queues'
// PPD files up to date; the model's copy of the selected configuration stays as it was.
int prefs_class::profile_changed(int all) {
  // Set before the copy further down is made, so the mark is still there after config has been
  // restored.
  config.changed = 1;
  if (!configs) return 0;
  // without administrator rights the marked configurations go with the staged files
  const int mark_only = profile_stage_active();
  // Temporary configurations are left out by position: with a count of 5 and a temp_count of 2,
  // only the indexes 0 to 2 are marked. This relies on the temporary ones standing at the end.
  int stored = configs->count - configs->temp_count;
  for (int i = 0; i < stored; ++i) {
    config_class *c = configs->get_config(i);
    if (c && (all || i == selected)) c->changed = 1;
  }
  if (stored == 0 || mark_only) return 0;
  config_class *kept = static_cast<config_class *>(g_support->newmem(sizeof(config_class), "prefs::profile_changed"));
  if (!kept) return RES_NO_MEMORY;
  // A plain byte copy put back after the write. Pointers inside config come back with their old
  // values, so the copy owns nothing, and only its own block is freed.
  memcpy(kept, &config, sizeof(config_class));
  int result = write_config_file();
  memcpy(&config, kept, sizeof(config_class));
  g_support->memfree(kept);
  if (result != 0) g_os->errormessage("prefs::profile_changed: could not write the main configuration file - result=%d", result);
  return result;
}

// Writes a profile list or profile file: the caller holds its lock.
int prefs_class::profile_store(ini_class *ini, const char *path) { return cfg_replace_file(ini, path, 0); }

// ---------------------------------------------------------------- list entries and files

const char *prefs_class::profile_file_fault(ini_class *profile) {
  if (!descr) return "the printer's description is not open";
  if (profile->find_section("Orvantis_Profile") != 0) return "the profile file has no \"Orvantis_Profile\" section";
  if (profile->find_section("Color_Profile") != 0) return "the profile file has no \"Color_Profile\" section";
  if (profile->find_section("Linearization") == 0) {
    linearization_record lin;
    memset(&lin, 0, sizeof lin);
    if (descr->read_linearization(profile, &lin, 1) != 0) return "the profile file's linearization cannot be read";
  }
  if (profile->find_section("Devmode") == 0) {
    int32_t public_len = 0, private_len = 0;
    unsigned char *data = nullptr;
    int read = descr->read_devmode(profile, &data, &public_len, &private_len);
    // Freed before the result is looked at, so that each return below is free of cleanup. Only the
    // lengths are needed for the check.
    descr->free_devmode(data);
    if (read != 0) return "the profile file's driver data cannot be read";
    // Both lengths must equal those of the printer's record, with a negative record length
    // counting as 0. Where the record has 220 and 1000 bytes, a file with 220 and 996 is refused,
    // because devmode buffers are sized from the record.
    if (public_len != (record.public_devmode_len > 0 ? record.public_devmode_len : 0) ||
        private_len != (record.private_devmode_len > 0 ? record.private_devmode_len : 0))
      return "the profile file's driver data are not of the printer's driver";
  }
  return nullptr;
}

// Fills the current section from the selected paper. The same items go into the "Color_Profile"
// section of the profile file and into the list entry, so the two agree when write_profile writes
// both. The caller must have added or emptied the section, since items are appended without a look
// for older ones.
int prefs_class::write_profile_section(ini_class *ini) {
  const paper_entry *paper = profile_current_paper();
  if (!paper) return 0;
  const char *printer = record.has_gdi_driver && record.gdi_driver && record.gdi_driver[0] ? record.gdi_driver
                                                                                           : config.driver;
  // The first named mode with the paper's quality id supplies the text; "default" stays when no
  // mode fits.
  const char *gdi_quality = "default";
  for (int i = 0; i < record.mode_count; ++i)
    if (record.modes[i].quality_id == paper->quality && record.modes[i].name) {
      gdi_quality = record.modes[i].name;
      break;
    }
  put_text(ini, "Name", paper->label);
  put_int(ini, "Profilestate", paper->profile_state);
  put_text(ini, "File", paper->file);
  put_text(ini, "Printer", printer);
  // Stores the one name of the selected configuration. remove_profile later looks for this value
  // to decide whether the entry belongs to a configuration.
  put_text(ini, "Config", config.short_name);
  put_text(ini, "Paperclass", paper->paperclass_name);
  put_text(ini, "Ordernumber", paper->ordernumber);
  put_text(ini, "User", paper->user);
  put_text(ini, "Email", paper->email);
  put_text(ini, "Papername", paper->papername);
  put_text(ini, "Manufacturer", paper->manufacturer);
  put_text(ini, "Inkname", paper->inkname);
  put_text(ini, "Inkmanufacturer", paper->inkmanufacturer);
  put_text(ini, "ICCfilename", paper->icc_filename);
  put_text(ini, "ICCdescription", paper->icc_description);
  put_text(ini, "ICCcopyright", paper->icc_copyright);
  put_text(ini, "Creationdate", paper->creation_date);
  put_text(ini, "Linearizationdate", paper->linearization_date);
  put_int(ini, "Numchannels", paper->channels);
  put_int(ini, "Mediacode", paper->param);
  put_int(ini, "Cartridge", paper->cartridge);
  put_int(ini, "Quality", paper->quality);
  put_text(ini, "GDIQuality", gdi_quality);
  put_int(ini, "ProfileMaxInk", paper->profile_max_ink);
  put_int(ini, "Profile3C", paper->profile_3c);
  put_int(ini, "DatafileVersion", paper->datafile_version);
  return 0;
}

// Copies the whole source through memory into "<base_name>.qvd" in the write folder. The base name
// is cleaned here as well; add_colorspace passes one that is already clean, so the file keeps
// exactly the name its list entry holds.
int prefs_class::profile_set_file(const char *source, const char *base_name) {
  FILE *in = source ? fopen(source, "rb") : nullptr;
  if (!in) {
    g_os->errormessage("prefs::profile_set_file: could not open input file:");
    g_os->printlog_text(source ? source : "");
    g_os->printlogfile("");
    return RES_NO_FILE;
  }
  long size = -1;
  if (fseek(in, 0, SEEK_END) == 0) size = ftell(in);
  rewind(in);
  unsigned char *buffer = nullptr;
  // The extra byte keeps the request above zero for an empty source. If the size could not be
  // found, it is still -1, no buffer is taken, and the method ends through the branch below.
  if (size >= 0 && size < 0x7FFFFFFFl)
    buffer = static_cast<unsigned char *>(g_support->newmem(static_cast<uint32_t>(size) + 1, "inifile::open(buffer)"));
  if (!buffer) {
    fclose(in);
    g_os->errormessage("prefs::profile_set_file: could not alloc input buffer");
    return RES_NO_MEMORY;
  }
  size_t got = fread(buffer, 1, static_cast<size_t>(size), in);
  fclose(in);
  char name[OS_PATH_SIZE];
  g_support->safe_strcpy(name, base_name ? base_name : "", sizeof name);
  profile_safe_name(name);
  g_support->safe_strcat(name, ".qvd", sizeof name);
  char path[OS_PATH_SIZE];
  profile_stage_write_path(name, path);
  // a fresh file that takes the old one's place only when it is whole
  int result = platform::shared_replace(path, std::string(reinterpret_cast<const char *>(buffer), got)) ? 0 : RES_WRITE_FAILED;
  if (result != 0) {
    char text[OS_PATH_SIZE + 80];
    orv_format(text, sizeof text, "prefs::profile_set_file: could not write %s", path);
    g_os->errormessage_text(text);
  }
  g_support->memfree(buffer);
  return result;
}

// Registers an ICC file as an input colour space: the file is parsed, the list is read under its
// lock, a new entry is built in memory, the data file is copied, and only then is the list
// replaced. A file that cannot be opened as ICC is refused before the lock is taken.
int prefs_class::add_colorspace(const char *icc_path, const char *name) {
  if (int refused = refused_in_user_mode("prefs::add_colorspace")) return refused;
  ini_class list;
  icc *profile = new (std::nothrow) icc;
  if (!profile) {
    g_os->errormessage("prefs::add_colorspace: could not alloc icc class");
    return RES_NO_MEMORY;
  }
  int result = profile->open(icc_path, 0);
  if (result != 0) {
    g_os->errormessage("prefs::add_colorspace: could not open icc file - result=%d", result);
    delete profile;
    return result;
  }
  int started_new = 0;
  // the list is read and replaced under its lock, so that no other process's entry is lost
  cfg_file_lock list_lock(get_profiles_path());
  if (list_lock.result() != 0) {
    delete profile;
    return list_lock.result();
  }
  result = profile_open_list(&list, "prefs::add_colorspace", "prefs::add_colorspace: could not open profiles.lst",
                             "prefs::add_colorspace: Quillverse_Profile_List header not found", &started_new);
  if (result != 0) {
    delete profile;
    return result;
  }
  int number = started_new ? DESC_USER_NUMBER : profile_next_number(&list);
  // Only "CMYK" selects the CMYK naming; other colour spaces take the RGB naming. The name "My
  // Scan" with the number 1007 gives the section "RGB1007" and the file "My_Scan_RGB1007". As the
  // number is part of the file name, two colour spaces of the same name do not share a file.
  int cmyk = strcmp(profile->header.colour_space, "CMYK") == 0;
  char section[32], file[OS_PATH_SIZE], date[32];
  orv_format(section, sizeof section, cmyk ? "CMYK%d" : "RGB%d", number);
  orv_format(file, sizeof file, cmyk ? "%s_CMYK%d" : "%s_RGB%d", name ? name : "", number);
  profile_safe_name(file);
  const uint16_t *d = profile->header.date;
  g_os->format_date(d[0], d[1], d[2], d[3], d[4], date);
  result = append_section(&list, section);
  if (result == 0) {
    put_text(&list, "Name", name);
    // the list names the copy in the configuration folder, never the user's own file
    put_text(&list, "ICCfilename", file);
    put_text(&list, "ICCdescription", profile->description);
    put_text(&list, "ICCcopyright", profile->copyright);
    put_text(&list, "Creationdate", date);
    put_text(&list, "File", file);
  }
  // the data copy first: a failed copy leaves the list as it was
  if (result == 0) {
    result = profile_set_file(icc_path, file);
    if (result != 0) g_os->errormessage("prefs::add_colorspace: could not copy data file");
  }
  profile->close();
  delete profile;
  if (result != 0) return result;
  result = profile_store(&list, get_profiles_path());
  // The lock covers reading, copying and replacing the list. The rescan and the write of the main
  // configuration run without it.
  list_lock.release();
  if (result != 0) return result;
  if (get_config_count() > 0) {
    result = rescan_papers();
    if (result != 0) return result;
  }
  // A colour space entry has no "Config" item and so belongs to no single configuration; all
  // stored ones are therefore marked changed.
  return profile_changed(1);
}

namespace {

// copies the colour-match section's Channels, DefaultB* and ProfileHint items
void take_match_items(ini_class *colors, ini_class *profile) {
  if (value_count(colors, "Channels") > 0) {
    append_item(profile, "Channels");
    colors->find_item("Channels");
    for (const char *t = colors->first_param(); t; t = colors->next_param()) profile->add_string(t);
  }
  // Follows the item chain directly and leaves the item cursor alone. The comparison covers eight
  // characters and ignores case, so any name that begins with "DefaultB" is taken, while
  // "ProfileHint" must match in full. The values are carried over as integers.
  for (iniitem *it = colors->current_section() ? colors->current_section()->first_item : nullptr; it; it = it->next) {
    if (g_support->strnicmp(it->name, "DefaultB", 8) != 0 && g_support->stricmp(it->name, "ProfileHint") != 0)
      continue;
    append_item(profile, it->name);
    for (iniparam *p = it->first_param; p; p = p->next) profile->add_int(p->get_int());
  }
}

}  // namespace

// Writes the selected user paper as a profile. Without update it gets a new number and file name;
// with update it keeps its number and its entry is replaced. The list lock is held from reading
// the list to storing it, while the profile file, its linearization and the driver data are
// written in between.
int prefs_class::write_profile(int update) {
  if (int refused = refused_in_user_mode("prefs::write_profile")) return refused;
  paper_entry *paper = profile_current_paper();
  if (!paper || paper->number < DESC_USER_NUMBER) return RES_BAD_DATA;
  ini_class list, profile, colors;
  int started_new = 0;
  cfg_file_lock list_lock(get_profiles_path());
  if (list_lock.result() != 0) return list_lock.result();
  int result = profile_open_list(&list, "prefs::write_profile", "write_profile: could not open profiles.lst",
                                 "add_profile: Quillverse_Profile_List header not found", &started_new);
  if (result != 0) return result;
  int number = paper->number;
  if (!update) {
    number = started_new ? DESC_USER_NUMBER : profile_next_number(&list);
  } else {
    char name[32];
    orv_format(name, sizeof name, "Profile%d", number);
    // This removes the entry in memory only. The list on disk keeps it until the store near the
    // end, so a failure before that point leaves the old entry in force.
    if (list.find_section(name) == 0) list.remove_section();
  }
  const int old_number = paper->number;
  const char *old_file = paper->file;
  char file[OS_PATH_SIZE];
  orv_format(file, sizeof file, "%s_%d", paper->label ? paper->label : "", number);
  profile_safe_name(file);
  // The paper is changed this early because write_profile_section, profile_file_path and the
  // profile_set methods read number and file from it. A label "Matt 200" with number 1005 gives
  // "Matt_200_1005". The local buffer ends with this call, so the paper gets a pooled text; the
  // old values are kept for the way back.
  paper->number = number;
  paper->file = pool_text(file);

  // the profile file, written before the list entry that names it
  result = profile.create();
  if (result == 0) result = profile.add_section("Orvantis_Profile");
  // Added last so that it is the current section: the paper's items, the match items and the range
  // items below all go into it.
  if (result == 0) result = profile.add_section("Color_Profile");
  if (result == 0) write_profile_section(&profile);
  char match_path[OS_PATH_SIZE];
  match_path[0] = 0;
  // a paper read back from the list names no section of its own: its base paper's counts
  const char *match_name = paper->match;
  // An empty name or "none" counts as no section. The base paper is then looked up by number, and
  // only numbers below DESC_USER_NUMBER qualify, so a user paper is not used as a source here.
  if (!match_name || !match_name[0] || strcmp(match_name, "none") == 0)
    for (int i = 0; i < record.paper_total; ++i)
      if (record.papers[i].number == paper->base_paper && record.papers[i].number < DESC_USER_NUMBER)
        match_name = record.papers[i].match;
  if (result == 0) {
    rescan_modes();
    const cartridge_entry *cartridge = config.cartridge_index >= 0 && config.cartridge_index < record.cartridge_count
                                           ? &record.cartridges[config.cartridge_index]
                                           : nullptr;
    char name[OS_PATH_SIZE];
    if (descr) descr->colormatch_dir(match_path);
    g_support->safe_strcpy(name, cartridge && cartridge->matchtable ? cartridge->matchtable : "", sizeof name);
    profile_safe_name(name);
    g_support->safe_strcat(name, ".qvm", sizeof name);
    g_os->append_path(match_path, name);
    colors.set_name("prefs::write_profile");
    result = colors.open(match_path);
    if (result != 0) {
      g_os->errormessage("prefs::write_profile: could not open colormatch file");
    } else if (!match_name || colors.find_section(match_name) != 0) {
      g_os->errormessage("prefs::write_profile: colormatch section for paper not found");
      result = 1;
    }
  }
  linearization_record lin;
  memset(&lin, 0, sizeof lin);
  if (result == 0) {
    // Must come before the lookup of mode->curves below, which moves colors from the match section
    // to the curves section. The linearization is then read from that second section.
    take_match_items(&colors, &profile);
    put_int(&profile, "Format", 2);
    put_int(&profile, "DefaultMaxInk", paper->profile_max_ink);
    const mode_entry *mode = config.quality_index >= 0 && config.quality_index < record.mode_count
                                 ? &record.modes[config.quality_index]
                                 : nullptr;
    if (!mode || !mode->curves || colors.find_section(mode->curves) != 0) {
      g_os->errormessage("prefs::write_profile: curves section for printmode %d not found", config.quality_index);
      g_os->printlog_text(mode && mode->curves ? mode->curves : "");
      g_os->printlogfile("");
      g_os->printlog("in color file: ");
      g_os->printlog_text(match_path);
      g_os->printlogfile("");
      result = 1;
    }
  }
  if (result == 0) {
    // The kind of curve is told by the items for Y, and the first hit decides: a section with both
    // "Density_Y" and "LValues_Y" is treated as density. Gamma remains when none of the three is
    // there.
    lin.mode = colors.find_item("HValues_Y") == 0    ? QVFILE_LIN_HVALUES
               : colors.find_item("Density_Y") == 0  ? QVFILE_LIN_DENSITY
               : colors.find_item("LValues_Y") == 0  ? QVFILE_LIN_LVALUES
                                                     : QVFILE_LIN_GAMMA;
    result = descr ? descr->read_linearization(&colors, &lin, 0) : RES_BAD_DATA;
  }
  // Records the first and last value of each curve. An LValues curve for C running from 95 down to
  // 20 gives "LRange_C" with 95 and 20; an empty curve gives 0 and 0. Gamma has a single value per
  // channel and gets no range.
  if (result == 0 && lin.mode != QVFILE_LIN_GAMMA) {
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
  char profile_path[OS_PATH_SIZE];
  profile_file_path(paper, ".qvr", profile_path);
  if (result == 0) {
    // The lock ends with this block on purpose: profile_set_linearization and profile_set_devmode
    // each lock the same file again for themselves.
    cfg_file_lock file_lock(profile_path);
    result = file_lock.result();
    if (result == 0) result = profile_store(&profile, profile_path);
  }
  // The flag is 0 because the list is still locked and open here. With 1 the method would lock and
  // rewrite the list itself, and the store below would then put this older copy over it.
  if (result == 0) result = profile_set_linearization(&lin, 0);
  if (result == 0 && gdi_config && devmode) result = profile_set_devmode(reinterpret_cast<unsigned char *>(devmode));
  // then the list entry
  if (result == 0) {
    char name[32];
    orv_format(name, sizeof name, "Profile%d", number);
    result = append_section(&list, name);
    if (result == 0) write_profile_section(&list);
    if (result == 0) result = profile_store(&list, get_profiles_path());
  }
  list_lock.release();
  if (result != 0) {
    // nothing names the new file: the paper keeps what the list on disk says
    paper->number = old_number;
    paper->file = old_file;
    return result;
  }
  // An update stops here, without a rescan and without marking a configuration as changed.
  if (update) return 0;
  result = rescan_papers();
  if (result != 0) return result;
  return profile_changed(0);
}

// Replaces the "Devmode" section of the paper's profile file. The data are one block, the public
// part directly followed by the private part, and must hold as many bytes as the record's two
// lengths together. Null data store the lengths alone.
int prefs_class::profile_set_devmode(const unsigned char *data) {
  ini_class ini;
  char path[OS_PATH_SIZE];
  profile_file_path(profile_current_paper(), ".qvr", path);
  cfg_file_lock file_lock(path);
  if (file_lock.result() != 0) return file_lock.result();
  int result = profile_open_file(&ini, "prefs::profile_set_devmode");
  if (result != 0) return result;
  // The old section goes as a whole, so that no numbered pieces of a longer earlier block stay
  // behind.
  if (ini.find_section("Devmode") == 0) ini.remove_section();
  result = append_section(&ini, "Devmode");
  const int lengths[2] = {record.public_devmode_len > 0 ? record.public_devmode_len : 0,
                          record.private_devmode_len > 0 ? record.private_devmode_len : 0};
  const char *const names[2][2] = {{"PublicLen", "PublicData%d"}, {"PrivateLen", "PrivateData%d"}};
  const unsigned char *part = data;
  for (int k = 0; k < 2 && result == 0; ++k) {
    result = put_int(&ini, names[k][0], lengths[k]);
    // Each piece holds up to 60 bytes, which base64 turns into 80 characters, well within text. A
    // public length of 220 gives PublicData0 to PublicData3 with 60, 60, 60 and 40 bytes. The
    // numbering starts at 0 again for the private part.
    for (int offset = 0, n = 0; result == 0 && data && offset < lengths[k]; offset += 60, ++n) {
      int chunk = lengths[k] - offset < 60 ? lengths[k] - offset : 60;
      char text[96], name[40];
      // Passes the room in text in and takes the written length back; one byte is held back for
      // the closing zero set below.
      uint32_t size = sizeof text - 1;
      result = g_support->base64_encode(part + offset, static_cast<uint32_t>(chunk), text, &size);
      if (result != 0) break;
      text[size] = 0;
      orv_format(name, sizeof name, names[k][1], n);
      result = put_text(&ini, name, text);
    }
    part += lengths[k];
  }
  if (result == 0) result = profile_store(&ini, path);
  return result;
}

// Replaces the "Linearization" section in the profile file, which must exist already. With
// list_flag it also sets the paper's date and state, rewrites its list entry and rescans the
// papers. Without it, the list and the paper stay untouched.
int prefs_class::profile_set_linearization(const linearization_record *lin, int list_flag) {
  paper_entry *paper = profile_current_paper();
  if (!paper || !lin) return RES_BAD_DATA;
  ini_class ini, list;
  char path[OS_PATH_SIZE];
  profile_file_path(paper, ".qvr", path);
  cfg_file_lock file_lock(path);
  if (file_lock.result() != 0) return file_lock.result();
  int result = profile_open_file(&ini, "prefs::profile_set_linearization");
  if (result != 0) return result;
  if (ini.find_section("Linearization") == 0) ini.remove_section();
  result = append_section(&ini, "Linearization");
  if (result != 0) return result;
  put_int(&ini, "Cartridge", paper->cartridge);
  put_int(&ini, "Quality", paper->quality);
  append_item(&ini, "Channels");
  for (int c = 0; c < lin->channel_count && c < ACCESS_MAX_CHANNELS; ++c)
    ini.add_string(qvfile_class::channel_letter(lin->channel_kinds[c]));
  if (lin->dtf_count > 0) {
    append_item(&ini, "DTF_Channels");
    for (int c = 0; c < lin->dtf_count && c < ACCESS_MAX_CHANNELS; ++c)
      ini.add_string(qvfile_class::channel_letter(lin->dtf_kinds[c]));
  }
  const char *mode = linmode_name(lin->mode);
  put_text(&ini, "Linmode", mode);
  for (int c = 0; c < lin->channel_count && c < ACCESS_MAX_CHANNELS; ++c) {
    char name[40];
    const char *letter = qvfile_class::channel_letter(lin->channel_kinds[c]);
    // Gamma stores one number per channel, as in "Gamma_C"; the other modes store the whole curve
    // under the mode's name, as in "LValues_C".
    if (lin->mode == QVFILE_LIN_GAMMA) {
      orv_format(name, sizeof name, "Gamma_%s", letter);
      put_int(&ini, name, lin->gamma[c]);
    } else {
      orv_format(name, sizeof name, "%s_%s", mode, letter);
      append_item(&ini, name);
      for (int v = 0; v < lin->value_count[c] && v < ACCESS_CURVE_POINTS; ++v) ini.add_int(lin->values[c][v]);
    }
  }
  result = profile_store(&ini, path);
  // Released before the list lock is requested. write_profile takes the list lock first and the
  // file lock second; holding them here in the opposite order could leave two processes waiting
  // for each other.
  file_lock.release();
  if (result != 0 || !list_flag) return result;
  char date[32];
  g_os->get_date_string(date);
  paper->linearization_date = pool_text(date);
  cfg_file_lock list_lock(get_profiles_path());
  if (list_lock.result() != 0) return list_lock.result();
  result = profile_open_list(&list, "prefs::set_linearization", nullptr, nullptr, nullptr);
  if (result == 0) result = profile_entry_section(&list, paper);
  if (result != 0) return result;
  // Sets the lowest bit and keeps the others. It has to be set before write_profile_section, which
  // stores the state as "Profilestate" together with the new date.
  paper->profile_state |= 1;
  write_profile_section(&list);
  result = profile_store(&list, get_profiles_path());
  list_lock.release();
  if (result != 0) return result;
  return rescan_papers();
}

// Rewrites the list entry of the selected user paper from the model, after taking over the order
// number from its item. The profile file itself is not written here. A missing entry is added, and
// a missing list is started anew without a log line.
int prefs_class::update_profile() {
  if (int refused = refused_in_user_mode("prefs::update_profile")) return refused;
  paper_entry *paper = profile_current_paper();
  if (!paper || paper->number < DESC_USER_NUMBER) return RES_BAD_DATA;
  paper->ordernumber = pool_text(get_item_strval(QVI_PROFILETEXT163));
  ini_class list;
  cfg_file_lock list_lock(get_profiles_path());
  if (list_lock.result() != 0) return list_lock.result();
  int result = profile_open_list(&list, "prefs::update_profile", nullptr, nullptr, nullptr);
  if (result == 0) result = profile_entry_section(&list, paper);
  if (result != 0) return result;
  write_profile_section(&list);
  result = profile_store(&list, get_profiles_path());
  list_lock.release();
  if (result != 0) return result;
  return profile_changed(0);
}

// Takes a configuration off a paper's entry, and drops the entry once no configuration is left.
// Colour spaces have no such list and go at once, whatever short_name says. A number that is not
// found is only logged, and the rescan and the change mark still follow. This method edits the
// list, not the profile files.
int prefs_class::remove_profile(int number, const char *short_name) {
  if (int refused = refused_in_user_mode("prefs::remove_profile")) return refused;
  ini_class list;
  list.set_name("prefs::remove_profile");
  char path[OS_PATH_SIZE];
  // A copy of its own, because the path is needed again for the store and path_buffer is shared by
  // the calls of get_profiles_path.
  g_support->safe_strcpy(path, get_profiles_path(), sizeof path);
  cfg_file_lock list_lock(path);
  if (list_lock.result() != 0) return list_lock.result();
  // Opened directly rather than through profile_open_list, which would start a new list: with no
  // list there is nothing to remove, and the call ends with 1.
  int opened = cfg_open_list(&list, path);
  if (opened != 0) {
    g_os->printlogfile("remove_profile: could not open profiles.lst");
    if (opened == RES_BAD_DATA) cfg_keep_damaged(path, "prefs::remove_profile");
    return 1;
  }
  if (list.find_section(kListHeader) != 0) {
    g_os->printlogfile("remove_profile: Quillverse_Profile_List header not found");
    list.close();
    cfg_keep_damaged(path, "prefs::remove_profile");
    return 1;
  }
  char name[32];
  orv_format(name, sizeof name, "Profile%d", number);
  int result = 0;
  if (list.find_section(name) == 0) {
    // An entry without a "Config" item counts as installed for all configurations and is left
    // alone.
    if (list.find_item("Config") != 0) {
      g_os->printlogfile("remove_profile: profile already globally installed - can't remove");
    } else {
      int removed = 0;
      for (const char *t = list.first_param(); t; t = list.next_param())
        if (short_name && g_support->stricmp(t, short_name) == 0) {
          list.remove_param();
          removed = 1;
          break;
        }
      if (!removed) {
        g_os->printlogfile("remove_profile: profile not installed for config");
      } else {
        // Looks the item up again so that first_param starts from its first value after the
        // removal. With the values "A" and "B", removing "b" leaves "A", as case is ignored;
        // removing "a" next empties the item and takes the whole section.
        list.find_item("Config");
        if (!list.first_param()) list.remove_section();
        result = profile_store(&list, path);
      }
    }
  } else {
    char rgb[32], cmyk[32];
    orv_format(rgb, sizeof rgb, "RGB%d", number);
    orv_format(cmyk, sizeof cmyk, "CMYK%d", number);
    // The second lookup runs only if the first fails, so the section that was found is the current
    // one when it is removed.
    if (list.find_section(rgb) == 0 || list.find_section(cmyk) == 0) {
      list.remove_section();
      result = profile_store(&list, path);
    } else {
      g_os->printlogfile("remove_profile: profile %d not found", number);
    }
  }
  list_lock.release();
  if (result != 0) return result;
  result = rescan_papers();
  if (result != 0) return result;
  return profile_changed(0);
}

// ---------------------------------------------------------------- the Windows printer's dialog

int prefs_class::profile_winprinter_map(const void *data) {
  const winprinter_settings *s = static_cast<const winprinter_settings *>(data);
  set_item_gdi_id(QVI_PAPERCLASS, s->media_type);
  set_item_gdi_id(QVI_QUALITY, s->quality);
  set_item_gdi_id(QVI_MEDIASIZE, s->page_size);
  set_item_gdi_id(QVI_FEED, s->input_bin);
  set_item_id(QVI_ICMMETHOD, s->color_management);
  set_item_id(QVI_BORDERLESS, s->borderless);
  return 0;
}

// Shows the Windows driver's own dialog and takes over its result. The driver data come from
// memory, else from the paper's stored profile, else from a zeroed block that the dialog is told
// to fill with defaults. Without a GDI configuration it does nothing and returns 0.
int prefs_class::profile_winprinter_dialog() {
  if (!gdi_config) return 0;
  const int public_len = record.public_devmode_len > 0 ? record.public_devmode_len : 0;
  const int private_len = record.private_devmode_len > 0 ? record.private_devmode_len : 0;
  const int length = public_len + private_len;
  paper_entry *paper = profile_current_paper();
  if ((!devmode || devmode_reload) && paper && descr) {
    unsigned char *stored = nullptr;
    int32_t stored_public = 0, stored_private = 0;
    if (descr->get_windows_devmode(paper->number, &stored, &stored_public, &stored_private) == 0) {
      // Both parts must have the record's lengths, because the copy below takes length bytes from
      // stored into a buffer of that size. The sum alone would not show a shifted border between
      // the public and the private part.
      if (stored_public != public_len || stored_private != private_len) {
        g_os->printlogfile("prefs::profile_winprinter_dialog: public devmode len mismatch stored=%d actual=%d, ",
                           stored_public, public_len);
        descr->free_devmode(stored);
        return RES_BAD_DATA;
      }
      if (!devmode) {
        if (!strings) strings = new pointer_list();
        // The block comes from the strings list, so it is not freed here, and later calls use it
        // again.
        devmode = static_cast<char *>(strings->add_item(static_cast<uint32_t>(length)));
      }
      if (devmode) {
        if (length > 0) memcpy(devmode, stored, static_cast<size_t>(length));
        // Cleared only once the stored data have been copied. If the paper has none, an existing
        // devmode stays in use and the request to reload stays open.
        devmode_reload = 0;
      }
      descr->free_devmode(stored);
    }
  }
  int fill_default = 0;
  if (!devmode) {
    if (!strings) strings = new pointer_list();
    devmode = static_cast<char *>(strings->add_item(static_cast<uint32_t>(length)));
    if (!devmode) return RES_NO_MEMORY;
    memset(devmode, 0, static_cast<size_t>(length > 0 ? length : 1));
    fill_default = 1;
  }
  winprinter_settings s;
  memset(&s, 0, sizeof s);
  s.color = 1;
  s.copies = 1;
  // The model's values are translated into the driver's ids for the dialog; profile_winprinter_map
  // does the reverse afterwards.
  s.media_type = get_itemval_gdi_id(QVI_PAPERCLASS, get_item_value(QVI_PAPERCLASS));
  s.page_size = get_itemval_gdi_id(QVI_MEDIASIZE, get_item_value(QVI_MEDIASIZE));
  s.input_bin = get_itemval_gdi_id(QVI_FEED, get_item_value(QVI_FEED));
  s.quality = WINPT_KEEP;
  s.color_management = get_item_value(QVI_ICMMETHOD);
  s.borderless = WINPT_KEEP;
  winprinter printer;
  int result = printer.printer_settings_dialog(get_item_strval(QVI_REDIRECTQUEUE), reinterpret_cast<DEVMODEW *>(devmode),
                                               length, fill_default, &s);
  // On a cancelled dialog the model's items keep their values, as the mapping is skipped.
  if (result == RES_USER_ABORT) return RES_USER_ABORT;
  return profile_winprinter_map(&s);
}

// Fetches the settings of the printer behind the redirect queue without showing a dialog and maps
// them into the model's items.
int prefs_class::get_winprinter_defaults() {
  if (!gdi_config) return 0;
  const int length = (record.public_devmode_len > 0 ? record.public_devmode_len : 0) +
                     (record.private_devmode_len > 0 ? record.private_devmode_len : 0);
  if (!devmode && length != 0) {
    if (!strings) strings = new pointer_list();
    devmode = static_cast<char *>(strings->add_item(static_cast<uint32_t>(length)));
    if (devmode) memset(devmode, 0, static_cast<size_t>(length));
    // With a block in place and this flag cleared, profile_winprinter_dialog goes on with these
    // data and does not load the paper's stored ones over them.
    devmode_reload = 0;
  }
  winprinter_settings s;
  memset(&s, 0, sizeof s);
  winprinter printer;
  printer.get_default_settings(get_item_strval(QVI_REDIRECTQUEUE), reinterpret_cast<DEVMODEW *>(devmode), length, &s);
  return profile_winprinter_map(&s);
}
