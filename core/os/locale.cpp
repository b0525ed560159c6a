// Locale texts of one language and the list of offered languages.
#include "core/os/locale.h"

#include <cstring>
#include <new>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/ini.h"
#include "core/os/logfmt.h"

// Nothing is loaded yet. While opened is 0 the lookups never touch locale_file and give the
// caller's default, so the object can be used before open or after a failed one.
locale_class::locale_class()
    : locale_file(nullptr), languages_file(nullptr), opened(0), utf8_to_ansi(0), ansi_to_utf8(0) {
  path[0] = 0;
}

locale_class::~locale_class() { close(); }

// Loads "locale/<name>" from the working directory (when asked) or below the data
// directory; 0 or the error of the last try.
int locale_class::load(ini_class *ini, const char *name, int relative_first) {
  // The same ini object serves both tries. path is left naming the file tried last, which is the
  // name open puts into its error message.
  if (relative_first) {
    orv_format(path, sizeof path, "locale%c%s", OS_PATH_SEP, name);
    if (ini->open(path) == 0) return 0;
  }
  g_os->get_data_dir(path);
  g_os->append_path(path, "locale");
  g_os->append_path(path, name);
  return ini->open(path);
}

int locale_class::open(const char *code, int relative_first) {
  ini_class *ini = new (std::nothrow) ini_class;
  if (!ini) return RES_NO_MEMORY;
  char name[OS_PATH_SIZE];
  // The code "de" gives "orvantis_de.loc"; a null code gives "orvantis_.loc".
  orv_format(name, sizeof name, "orvantis_%s.loc", code ? code : "");
  int rc = load(ini, name, relative_first);
  if (rc != 0) {
    // a missing file gives the English defaults; one that is there but unreadable is named
    if (rc != RES_NO_FILE) {
      char text[OS_PATH_SIZE + 80];
      orv_format(text, sizeof text, "locale_class::open: %s is damaged - result=%d", path, rc);
      g_os->errormessage_text(text);
    }
    delete ini;
    return rc;
  }
  // The old texts go only once the new file has loaded, so a failed second open leaves the first
  // language in use.
  delete locale_file;  // a second open without close does not leak the first file
  locale_file = ini;
  // The result is ignored on purpose of the call: it loads the language table, and a missing table
  // does not make open fail.
  count_languages();
  opened = 1;
  return 0;
}

void locale_class::close() {
  if (opened) {
    delete locale_file;
    locale_file = nullptr;
  }
  opened = 0;
  // Outside the test of opened, because count_languages can load the table without any open.
  delete languages_file;
  languages_file = nullptr;
}

// Loads the table on first use and keeps it for the getters, which never load it themselves. So
// open or this method must run before them. Without a table the count is 1, matching the single
// "en" / "English" entry the getters then give.
int locale_class::count_languages() {
  if (!languages_file) {
    ini_class *ini = new (std::nothrow) ini_class;
    if (!ini) return 1;
    if (load(ini, "languages.loc", 1) != 0) {
      delete ini;
      return 1;
    }
    languages_file = ini;
  }
  if (languages_file->find_section("languages") != 0) {
    delete languages_file;
    languages_file = nullptr;
    return 1;
  }
  int count = 0;
  for (const char *item = languages_file->first_item(); item; item = languages_file->next_item()) ++count;
  return count;
}

int locale_class::language_entry(int index, const char **name) {
  if (!languages_file || languages_file->find_section("languages") != 0) return -1;
  const char *item = languages_file->first_item();
  if (!item) return -1;
  // Counts the steps really made. With 3 entries and index 5 the walk stops at 2, so a caller
  // finds an index past the end by comparing the result with its own. A negative index gives entry
  // 0.
  int at = 0;
  for (; at < index; ++at) {
    const char *next = languages_file->next_item();
    if (!next) break;
    item = next;
  }
  // Makes the entry the current item, whose values the callers then read with first_param and
  // next_param.
  languages_file->find_item(item);
  if (name) *name = item;
  return at;
}

// Without a table each index gives "en" and never null, so a loop over the codes must stop at
// count_languages and not wait for null.
const char *locale_class::get_language_code(int index) {
  if (!languages_file) {
    g_os->printlogfile("inilanguage == NULL");
    return "en";
  }
  const char *code = nullptr;
  if (index < 0 || language_entry(index, &code) != index) return nullptr;
  return code;
}

const char *locale_class::get_language_name(int index) {
  if (!languages_file || language_entry(index < 0 ? 0 : index, nullptr) < 0) return "English";
  const char *name = languages_file->first_param();
  return name ? name : "English";
}

const char *locale_class::get_language_locale(int index) {
  if (!languages_file || index < 0 || language_entry(index, nullptr) != index) return "C";
  // The first value is the display name; it must be read so that next_param gives the second, the
  // locale name.
  if (!languages_file->first_param()) return "C";
  const char *locale = languages_file->next_param();
  return locale && *locale ? locale : "C";
}

// Turns the result round: ini_class gives 0 for a section found, this method gives 1.
int locale_class::find_section(const char *name) {
  if (!opened) return 0;
  return locale_file->find_section(name) == 0 ? 0 : 1;
}

const char *locale_class::first_item() { return opened ? locale_file->first_item() : nullptr; }
const char *locale_class::next_item() { return opened ? locale_file->next_item() : nullptr; }

const char *locale_class::get_text(const char *item, const char *default_text) {
  if (!opened || locale_file->find_item(item) != 0) return default_text;
  const char *text = locale_file->first_param();
  return text ? text : default_text;
}

// The tooltip is the item's second value. An empty one counts as missing, whereas get_text hands
// out an empty text as it is.
const char *locale_class::get_tooltip(const char *item, const char *default_text) {
  if (!opened || locale_file->find_item(item) != 0) return default_text;
  if (!locale_file->first_param()) return default_text;
  const char *tip = locale_file->next_param();
  return tip && *tip ? tip : default_text;
}

int locale_class::set_charset(const char *target, const char *source) {
  // Both flags are set anew on each call and exclude each other, so an unknown pair also ends an
  // earlier conversion.
  utf8_to_ansi = strcmp(target, "ISO-8859-1") == 0 && strcmp(source, "UTF-8") == 0;
  ansi_to_utf8 = strcmp(target, "UTF-8") == 0 && strcmp(source, "ISO-8859-1") == 0;
  return 0;
}

void locale_class::reset_charset() {
  utf8_to_ansi = 0;
  ansi_to_utf8 = 0;
}

void locale_class::convert(char *destination, const char *text) {
  if (utf8_to_ansi) win_utf8_to_ansi(text, destination, LOCALE_TEXT_SIZE);
  else if (ansi_to_utf8) win_ansi_to_utf8(text, destination, LOCALE_TEXT_SIZE);
  else g_support->safe_strcpy(destination, text, LOCALE_TEXT_SIZE);
}
