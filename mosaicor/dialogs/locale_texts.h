// Locale texts on widgets: a dialog holds the address of the program's pointer to the
// open locale file (a locale reference), so it can be built before the file is opened.
// Texts in the file are UTF-8.
#pragma once

#include <QString>
#include <cstdint>

#include "core/os/locale.h"

class QAbstractButton;
class QGroupBox;
class QLabel;
class QObject;
class QWidget;

using locale_ref = locale_class *;

void locale_ref_set(locale_ref *ref, locale_class *locale);
// 0 when the section is found (it is current then), 1 when not
int locale_select_section(locale_ref *ref, const char *section);
// the key's text in the section given (selected first) or the current one, else the default
// (also when the file has no such section)
QString locale_get_text(locale_ref *ref, const char *key, const char *default_text, const char *section = nullptr);
// the same in "xqvsetup_strings", which stays selected
QString locale_get_setup_string(locale_ref *ref, const char *key, const char *default_text);
// a missing text or tooltip leaves the widget's own
void locale_set_button_text(locale_ref *ref, QAbstractButton *button, const char *key);
void locale_set_label_text(locale_ref *ref, QLabel *label, const char *key);
void locale_set_groupbox_title(locale_ref *ref, QGroupBox *box, const char *key);
void locale_set_tooltip(locale_ref *ref, QWidget *widget, const char *key);
// every item of the current section onto the parent's descendant of that object name; an
// item "name*N" (N from 1 to 20) onto the N children "name__0" to "name__<N-1>"; 1
int locale_apply_section(locale_ref *ref, QObject *parent);

// The program's numbered dialog texts, filled by the program that uses them.
struct locale_string_entry {
  char *key;
  char *text;
};

// A row of a program's built-in table: number, key, default text; a negative number ends
// the table.
struct locale_string_row {
  int32_t number;
  const char *key;
  const char *text;
};

class locale_strings {
 public:
  locale_strings();
  ~locale_strings();
  locale_strings(const locale_strings &) = delete;
  locale_strings &operator=(const locale_strings &) = delete;

  // text number n, or the fallback ("String-Error" without one); a text with "<" comes
  // back for rich text, its line ends as "<br />" (at most 505 characters, valid until
  // the next such text)
  const char *get_text(int n, const char *fallback = nullptr);
  // The built-in texts of the table anew (the count is its number of rows), over the
  // locale file given; true when every number from 0 up has its row.
  bool init(locale_class *file, const locale_string_row *table);
  // The texts of the locale file's current section replace those whose key it has.
  bool load();

  locale_class *locale;
  locale_string_entry *entries;
  int count;
};

extern locale_strings g_locale_strings;
