// The description reader: where descriptions are found, the companion lists, and the
// profile and paper-class lookups.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/config/qvfile.h"
#include "core/config/profile_stage.h"
#include "core/config/status.h"
#include "core/config/qvfile_util.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/winprinter.h"
#include "platform/staged_files.h"

using namespace qvfile_util;

// ---------------------------------------------------------------- shared helpers

namespace qvfile_util {

// Letter case is ignored, so "paper3" has the prefix "Paper". A null name or prefix gives 0, while
// an empty prefix matches a name of any length.
int has_prefix(const char *name, const char *prefix) {
  if (!name || !prefix) return 0;
  size_t n = strlen(prefix);
  if (n == 0) return 1;
  if (strlen(name) < n) return 0;
  return g_support->strnicmp(name, prefix, static_cast<unsigned>(n)) == 0;
}

// Accepts the prefix followed by digits up to the end of the name: with "Paper", "Paper12" gives
// 12, while "Paper", "Paper12a" and "Paperclass0" are refused. That keeps the paper scans from
// taking paper-class sections for papers. number is written only on success and may be null.
int numbered(const char *name, const char *prefix, int *number) {
  if (!has_prefix(name, prefix)) return 0;
  const char *p = name + strlen(prefix);
  if (*p < '0' || *p > '9') return 0;
  long value = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    if (value > 0x7FFFFFFF) return 0;
  }
  if (number) *number = static_cast<int>(value);
  return 1;
}

int first_value(ini_class *ini, int *value) {
  const char *p = ini->first_param();
  if (!p || !p[0]) return 1;
  return ini->first_int(value);
}

int next_value(ini_class *ini, int *value) {
  const char *p = ini->next_param();
  if (!p || !p[0]) return 1;
  // the cursor already stands on it
  if (value) *value = ini->current_param()->get_int();
  return 0;
}

// Looks in the section the reader stands on. The default covers an absent item as well as an empty
// one, so a caller that must tell them from a stored value has to test the item itself.
int opt_int(ini_class *ini, const char *item, int def) {
  int value = def;
  if (ini->find_item(item) != 0) return def;
  if (first_value(ini, &value) != 0) return def;
  return value;
}

const char *opt_text(ini_class *ini, const char *item) {
  if (ini->find_item(item) != 0) return nullptr;
  const char *p = ini->first_param();
  return p && p[0] ? p : nullptr;
}

// Returns how many values were stored, at most count; the rest of the array stays untouched. For
// an item with the values 4, 5 and 6 and a count of 2, it stores 4 and 5 and returns 2.
int read_ints(ini_class *ini, const char *item, int32_t *values, int count) {
  if (ini->find_item(item) != 0) return 0;
  int got = 0;
  int v = 0;
  if (first_value(ini, &v) != 0) return 0;
  while (got < count) {
    values[got++] = v;
    if (next_value(ini, &v) != 0) break;
  }
  return got;
}

// size is the whole buffer with its closing zero, so at most size - 1 characters are kept. "A/B:1"
// becomes "A_B_1", and a null name gives an empty string.
void safe_file_name(char *out, const char *name, size_t size) {
  if (!out || size == 0) return;
  size_t n = 0;
  // Read as unsigned so that bytes above 127 in accented or multibyte names are not taken for
  // control characters and pass through unchanged.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name ? name : ""); *p && n + 1 < size; ++p) {
    unsigned char c = *p;
    if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':' || c == '|' || c == OS_PATH_SEP) c = '_';
    out[n++] = static_cast<char>(c);
  }
  out[n] = 0;
}

void log_two_lines(const char *first, const char *second) {
  g_os->printlog_text(first);
  g_os->printlog_text(second ? second : "");
  g_os->printlogfile("");
}

}  // namespace qvfile_util

// ---------------------------------------------------------------- life cycle

qvfile_class::qvfile_class()
    : description(nullptr),
      profiles_list(nullptr),
      pagesizes_list(nullptr),
      screens_list(nullptr),
      next_pagesize(DESC_USER_NUMBER),
      found_in_oem(0),
      windows_printer(0),
      colormatch_file(nullptr) {
  path[0] = 0;
  printer_name[0] = 0;
  oem_dir[0] = 0;
  windows_driver[0] = 0;
  colormatch_path[0] = 0;
}

qvfile_class::~qvfile_class() {
  close_match_files();
  close_description_file();
}

// Deleting null does nothing and the pointers are cleared afterwards, so this can run more than
// once. It also frees the readers left by a failed open, since open_description_file returns its
// errors without deleting them.
void qvfile_class::close_description_file() {
  delete description;
  delete profiles_list;
  delete pagesizes_list;
  delete screens_list;
  description = nullptr;
  profiles_list = nullptr;
  pagesizes_list = nullptr;
  screens_list = nullptr;
}

namespace {

// Carries the search through the directory scan: printer and oem_root go in, the matching folder's
// name comes out in found. found must be emptied beforehand, because an empty string means that no
// folder matched.
struct oem_walk {
  const char *printer;
  char oem_root[OS_PATH_SIZE];
  char found[OS_PATH_SIZE];
};

}  // namespace

int qvfile_class::description_file_callback(void *context, const char *name) {
  oem_walk *walk = static_cast<oem_walk *>(context);
  // the folder's own entries would lead out of the oem folder or back into it
  if (!name || !name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
  char list[OS_PATH_SIZE];
  g_support->safe_strcpy(list, walk->oem_root, sizeof list);
  g_os->append_path(list, name);
  g_os->append_path(list, "printers.lst");
  ini_class ini;
  if (ini.open(list) != 0) return 0;
  if (ini.find_section(walk->printer) != 0) return 0;
  g_support->safe_strcpy(walk->found, name, sizeof walk->found);
  return -1;
}

// Tries the places in order until a description opens, then opens the user lists and checks the
// header. path ends up as the file last tried. The earlier readers are deleted first, so records
// filled from them have to be scanned again. Returns 0 or the result of the step that failed.
int qvfile_class::open_description_file(const char *name, char windows_printer_flag) {
  if (!name) name = "";
  windows_printer = windows_printer_flag ? 1 : 0;
  found_in_oem = 0;
  oem_dir[0] = 0;
  windows_driver[0] = 0;
  g_support->safe_strcpy(printer_name, name, sizeof printer_name);
  // a reader still open is given up first rather than leaked
  close_description_file();

  description = new (std::nothrow) ini_class;
  profiles_list = new (std::nothrow) ini_class;
  pagesizes_list = new (std::nothrow) ini_class;
  screens_list = new (std::nothrow) ini_class;
  if (!description || !profiles_list || !pagesizes_list || !screens_list) return RES_NO_MEMORY;

  char file_name[OS_PATH_SIZE];
  char text[OS_PATH_SIZE + 80];
  int result;

  if (windows_printer) {
    winprinter printer;
    if (!printer.get_driver_name(name, windows_driver, sizeof windows_driver, nullptr)) {
      windows_driver[0] = 0;
      log_two_lines("qvfile_class::open_description_file: could not get driver for gdi printer ", name);
      return RES_BAD_DATA;
    }
    // From here on the printer goes by its driver name, so a profile must carry that name in its
    // Printer item for scan_papers to pick it up.
    g_support->safe_strcpy(printer_name, windows_driver, sizeof printer_name);
    // Four bytes are held back for the extension: in a buffer of N bytes the name keeps at most N
    // - 5 characters, and ".qvp" with the closing zero takes the last five. Otherwise a long name
    // could lose its extension.
    safe_file_name(file_name, windows_driver, sizeof file_name - 4);
    g_support->safe_strcat(file_name, ".qvp", sizeof file_name);
    if (g_os->get_config_dir(path) != 0) path[0] = 0;
    g_os->append_path(path, file_name);
    // a description staged on this thread with the rest of an apply is read as it will be
    result = description->open(platform::staged_path(path).c_str());
    if (result != 0) {
      g_os->errormessage("qvfile_class::open_description_file: could not open file");
      g_os->printlog_text(path);
      g_os->printlogfile("");
      return result;
    }
  } else {
    // first place: the description named after the printer in the installation
    char folder[OS_PATH_SIZE];
    g_os->get_data_dir(folder);
    g_os->append_path(folder, "printers");
    safe_file_name(file_name, name, sizeof file_name - 4);
    g_support->safe_strcat(file_name, ".qvp", sizeof file_name);
    g_support->safe_strcpy(path, folder, sizeof path);
    g_os->append_path(path, file_name);
    result = description->open(path);

    // second place: the installation's printer list names the description
    if (result != 0) {
      ini_class list;
      g_support->safe_strcpy(path, folder, sizeof path);
      g_os->append_path(path, "printers.lst");
      result = list.open(path);
      if (result == 0) result = list.find_section(name);
      if (result == 0) {
        const char *driver = opt_text(&list, "Driver");
        if (!driver) {
          result = RES_BAD_DATA;
        } else {
          safe_file_name(file_name, driver, sizeof file_name - 4);
          g_support->safe_strcat(file_name, ".qvp", sizeof file_name);
          g_support->safe_strcpy(path, folder, sizeof path);
          g_os->append_path(path, file_name);
          result = description->open(path);
        }
      }
    }

    // third place: an add-on folder of the configuration directory that lists it
    if (result != 0) {
      oem_walk walk;
      walk.printer = printer_name;
      walk.found[0] = 0;
      g_os->get_oem_dir(walk.oem_root);
      g_os->scan_directories(walk.oem_root, description_file_callback, &walk);
      if (walk.found[0]) {
        found_in_oem = 1;
        g_support->safe_strcpy(oem_dir, walk.found, sizeof oem_dir);
        // The file is named after the printer, not the folder: a folder "extra" that lists "P1"
        // has to hold extra/P1.qvp.
        safe_file_name(file_name, printer_name, sizeof file_name - 4);
        g_support->safe_strcat(file_name, ".qvp", sizeof file_name);
        g_support->safe_strcpy(path, walk.oem_root, sizeof path);
        g_os->append_path(path, walk.found);
        g_os->append_path(path, file_name);
        result = description->open(path);
      } else {
        // no add-on folder lists it: not found in the last place either
        result = RES_NO_FILE;
      }
    }

    if (result != 0) {
      g_os->errormessage("qvfile_class::open_description_file: could not open file");
      orv_format(text, sizeof text, "%s", name);
      g_os->printlog_text(text);
      g_os->printlogfile("");
      return result;
    }
  }

  result = open_lists();
  if (result != 0) return result;
  return check_header();
}

int qvfile_class::open_lists() {
  char list[OS_PATH_SIZE];
  char dir[OS_PATH_SIZE];
  if (g_os->get_config_dir(dir) != 0) dir[0] = 0;

  profile_stage_read_path("profiles.lst", list);
  if (cfg_open_list(profiles_list, list) != 0) {
    g_os->printlog_text(list);
    g_os->printlogfile("");
    delete profiles_list;
    profiles_list = nullptr;
  } else if (!has_list_header(profiles_list, list, "Quillverse_Profile_List")) {
    delete profiles_list;
    profiles_list = nullptr;
  }
  // missing page-size and screen lists stay closed, which reads as empty
  open_size_list(dir);
  g_support->safe_strcpy(list, dir, sizeof list);
  g_os->append_path(list, "screens.lst");
  screens_list->open(list);
  return 0;
}

// A user list that is there but damaged (bad syntax, no header) reads as absent, with an
// error line, so that nothing is taken from a broken file in silence.
int qvfile_class::has_list_header(ini_class *ini, const char *path, const char *header) {
  // On success the reader stays open and stands on the header section. On failure it is closed but
  // not deleted, so the caller decides about the object: the profile list is dropped, the
  // page-size list is kept as an empty one.
  if (ini->find_section(header) == 0) return 1;
  char text[OS_PATH_SIZE + 80];
  orv_format(text, sizeof text, "qvfile_class::open_lists: %s is damaged and not read", path);
  g_os->errormessage_text(text);
  ini->close();
  return 0;
}

void qvfile_class::open_size_list(const char *dir) {
  char list[OS_PATH_SIZE];
  g_support->safe_strcpy(list, dir, sizeof list);
  g_os->append_path(list, "pagesizes.lst");
  // A result of 1 is passed over in silence, while other non-zero results are logged as damage
  // with their code. Neither stops the description from being used.
  int result = cfg_open_list(pagesizes_list, list);
  if (result == 0) {
    has_list_header(pagesizes_list, list, "Quillverse_Pagesize_list");
  } else if (result != 1) {
    char text[OS_PATH_SIZE + 80];
    orv_format(text, sizeof text, "qvfile_class::open_lists: %s is damaged and not read - result=%d", list, result);
    g_os->errormessage_text(text);
  }
}

int qvfile_class::check_header() {
  if (!description || description->find_section("Quillverse_Printer_Description") != 0) {
    g_os->errormessage("qvfile_class::open_description_file: wrong file contents");
    return 1;
  }
  return 0;
}

// Reads the user lists again and leaves the description open. An earlier open may have dropped
// profiles_list, so missing readers are created before the three are closed and opened anew. An
// unreadable profiles.lst does not fail the call; the result comes from the header check.
int qvfile_class::reopen_lists() {
  if (!profiles_list) profiles_list = new (std::nothrow) ini_class;
  if (!pagesizes_list) pagesizes_list = new (std::nothrow) ini_class;
  if (!screens_list) screens_list = new (std::nothrow) ini_class;
  if (!profiles_list || !pagesizes_list || !screens_list) return RES_NO_MEMORY;
  profiles_list->close();
  pagesizes_list->close();
  screens_list->close();

  char list[OS_PATH_SIZE];
  char dir[OS_PATH_SIZE];
  if (g_os->get_config_dir(dir) != 0) dir[0] = 0;
  profile_stage_read_path("profiles.lst", list);
  if (cfg_open_list(profiles_list, list) != 0) {
    g_os->errormessage("qvfile_class::open_description_file: could not open profiles.lst");
    delete profiles_list;
    profiles_list = nullptr;
  } else if (!has_list_header(profiles_list, list, "Quillverse_Profile_List")) {
    delete profiles_list;
    profiles_list = nullptr;
  }
  open_size_list(dir);
  g_support->safe_strcpy(list, dir, sizeof list);
  g_os->append_path(list, "screens.lst");
  screens_list->open(list);
  return check_header();
}

// ---------------------------------------------------------------- lookups

int qvfile_class::get_profile_info(int number, char *file, int *cartridge, int *quality, int *fixed, int *free_mark,
                                   char *name) {
  // Set before the first return, so -1 also reaches the caller for description papers and unknown
  // profiles. The other outputs are written only once the profile has been found.
  if (cartridge) *cartridge = -1;
  if (quality) *quality = -1;
  // Numbers below DESC_USER_NUMBER are papers of the description, and such a paper is its own
  // base. -1 passes through too, which scan_mode takes as no paper chosen.
  if (number < DESC_USER_NUMBER) return number;
  if (!profiles_list || !profiles_list->get_file()) return 0;
  char section[32];
  orv_format(section, sizeof section, "Profile%d", number);
  if (profiles_list->find_section(section) != 0) return 0;

  const char *text = opt_text(profiles_list, "File");
  if (file) g_support->safe_strcpy(file, text, OS_PATH_SIZE);
  text = opt_text(profiles_list, "Name");
  if (name) g_support->safe_strcpy(name, text, 32);
  if (cartridge) *cartridge = opt_int(profiles_list, "Cartridge", -1);
  if (quality) *quality = opt_int(profiles_list, "Quality", -1);

  int state = 0;
  int has_state = 0;
  if (profiles_list->find_item("Profilestate") == 0 && first_value(profiles_list, &state) == 0) has_state = 1;
  // Bit 0 of the state fixes the profile and bit 1 clears free_mark. On a printer that is not a
  // Windows one, state 0 gives fixed 0 and free_mark 1, state 1 gives 1 and 1, state 2 gives 0 and
  // 0. Without a state, free_mark keeps the caller's value.
  if (fixed) *fixed = ((has_state && (state & 1)) || windows_printer) ? 1 : 0;
  if (free_mark && has_state) *free_mark = (state & 2) ? 0 : 1;

  // a profile without paper class resolves like a class that cannot be found
  profiles_list->find_section(section);
  const char *keyword = opt_text(profiles_list, "Paperclass");
  if (!keyword) return 0;
  return classname2paper(keyword);
}

// Turns a class keyword into the number of its base paper. Two layouts are understood, numbered
// sections or a single Paperclass section; once Paperclass0 exists, the single section is not
// consulted. 0 is the answer for an unknown keyword but also a possible paper number. The call
// moves the description's section cursor, so it must not run inside a walk over the description.
int qvfile_class::classname2paper(const char *keyword) {
  if (!description || !keyword) return 0;
  ini_class *ini = description;
  char section[32];
  char text[400];

  if (ini->find_section("Paperclass0") == 0) {
    for (int i = 0; i < DESC_MAX_PAPERCLASSES; ++i) {
      orv_format(section, sizeof section, "Paperclass%d", i);
      // The first missing number ends the list: with Paperclass0, Paperclass1 and Paperclass3, the
      // last is not reached.
      if (ini->find_section(section) != 0) break;
      const char *id_name = opt_text(ini, "IDName");
      if (!id_name) {
        g_os->errormessage("qvfile::classname2paper: no base paper name for paper class %d", i);
        continue;
      }
      if (g_support->stricmp(id_name, keyword) != 0) continue;
      int base = 0;
      if (ini->find_item("Base") != 0 || first_value(ini, &base) != 0) {
        g_os->errormessage("qvfile::classname2paper: no base paper number for paper class %d", i);
        // A matching class without a number is an error, not an unknown class. scan_papers stores
        // this result as the base paper and guards its table access against it.
        return RES_BAD_DATA;
      }
      return base;
    }
    g_os->printlog_text("qvfile::classname2paper: 'PaperclassX' section not found for '");
    g_os->printlog_text(keyword);
    g_os->printlogfile("'");
    return 0;
  }

  if (ini->find_section("Paperclass") != 0) {
    g_os->printlogfile("qvfile::classname2paper: 'paperclass' section not found");
    return 0;
  }
  int value = 0;
  if (ini->find_item(keyword) == 0 && first_value(ini, &value) == 0) return value;

  // A missing fineart item goes on to the default without a log line, in step with
  // scan_paperclass, which gives that class the default paper too.
  if (g_support->stricmp(keyword, "fineart") != 0) {
    const char *model = nullptr;
    if (ini->find_section("Quillverse_Printer_Description") == 0) model = opt_text(ini, "Model");
    orv_format(text, sizeof text, "qvfile::classname2paper: paperclass section not found for '%s'", keyword);
    g_os->printlog_text(text);
    g_os->printlog_text(model ? model : "");
    g_os->printlogfile("");
  }
  // Before the default is used, cd looks for a paper whose Name begins with CD and returns the
  // number of the first one.
  if (g_support->stricmp(keyword, "cd") == 0) {
    for (const char *s = ini->first_section(); s; s = ini->next_section()) {
      int n = 0;
      // this prefix with this case, as the lists have always been written
      if (strncmp(s, "Paper", 5) != 0 || !numbered(s, "Paper", &n)) continue;
      const char *paper = opt_text(ini, "Name");
      if (paper && has_prefix(paper, "CD")) {
        g_os->printlogfile("qvfile::classname2paper: found CD paper with id %d", n);
        return n;
      }
    }
  }
  // Selected again because the model lookup and the paper walk above have moved the reader to
  // other sections.
  if (ini->find_section("Paperclass") == 0 && ini->find_item("default") == 0 && first_value(ini, &value) == 0)
    return value;
  g_os->printlogfile("qvfile::classname2paper: paperclass item 'default' not found");
  return 0;
}

int qvfile_class::paperclass_base(int class_number) { return classname2paper(paperclass_name(class_number)); }

// ---------------------------------------------------------------- colour-match file

void qvfile_class::colormatch_dir(char *buffer) {
  // Relies on found_in_oem and oem_dir from the last open_description_file: a description from an
  // add-on folder takes its match tables from that folder too.
  if (found_in_oem) {
    g_os->get_oem_dir(buffer);
    g_os->append_path(buffer, oem_dir);
  } else {
    g_os->get_data_dir(buffer);
    g_os->append_path(buffer, "colors");
  }
}

// open_colormatch_file and close_match_files: qvfile_colormatch.cpp
