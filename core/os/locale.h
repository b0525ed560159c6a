// Locale texts: the texts of one language from "locale/orvantis_<code>.loc", looked up by
// section and item with the caller's (English) text as the default, and the offered
// languages from "locale/languages.loc".
#pragma once

#include <cstdint>

class ini_class;

#define LOCALE_TEXT_SIZE 260

class locale_class {
 public:
  locale_class();
  ~locale_class();

  // 0 when the locale file loaded; else the error of ini_class::open and the object
  // stays closed. relative_first: try the folder "locale" of the working directory first.
  int open(const char *code, int relative_first);
  void close();
  int count_languages();
  // entry index of the language table: its code (null past the end), display name (the
  // last entry's past the end) and locale name ("C" when it has none)
  const char *get_language_code(int index);
  const char *get_language_name(int index);
  const char *get_language_locale(int index);

  int find_section(const char *name);
  const char *first_item();
  const char *next_item();
  const char *get_text(const char *item, const char *default_text);
  const char *get_tooltip(const char *item, const char *default_text);

  // "ISO-8859-1" from "UTF-8": texts leave in the ANSI code page; "UTF-8" from
  // "ISO-8859-1": ANSI texts leave in UTF-8; any other pair: unchanged.
  int set_charset(const char *target, const char *source);
  void reset_charset();
  // Copies the text into a destination of LOCALE_TEXT_SIZE bytes, converted as set; a
  // text that does not fit is cut at the last whole character.
  void convert(char *destination, const char *text);

  // for the configuration program's language list
  ini_class *get_languages_file() const { return languages_file; }

 private:
  // moves the language table to entry index (the last entry when it has fewer); the
  // entry reached, or -1 when the table is empty
  int language_entry(int index, const char **name);
  int load(ini_class *ini, const char *name, int relative_first);

  char path[264];
  ini_class *locale_file;
  ini_class *languages_file;
  int opened;
  uint8_t utf8_to_ansi;
  uint8_t ansi_to_utf8;
};
