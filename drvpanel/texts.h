// The plug-in's texts: one built-in English and one German table of the same keys in the
// same order, chosen by the process-wide message language ("en" or "de").
#pragma once

#include <cstddef>

#include "platform/win32.h"

struct ui_text_row {
  const char *key;
  const char *text;  // UTF-8
};

// One entry of the lookup table a property sheet builds: the key, the English text and
// the text of the current language (with line breaks made "<br />" where it holds markup).
struct ui_text_entry {
  const char *key;
  const char *english;
  const char *current;
};

// The built-in tables (same count, same keys at every position).
const ui_text_row *ui_text_table(bool german, size_t *count);

// The message language, "en" or "de"; set_message_language takes "de" for German and
// anything else for English.
const char *get_message_language();
void set_message_language(const char *language);

// Replaces the lookup table by one for the language ("de" German, else English).
void build_text_table(const char *language);
// The text of a key (mode 0) or of an English text (mode 1) in the lookup table; the
// argument itself when nothing matches, "String-Error" for a null argument. The text is
// owned by the table (until the next build) or is the caller's argument.
const char *get_ui_text(const char *text, int mode);
// The German text of an English one when the language is German; else, or without a
// match, the argument.
const char *translate_text(const char *english);
// Sets the labels of the page of the lowest kind bit (1 main, 2 colour, 4 correction,
// 8 consumption, 16 ink control, 32 screen printing) to the current texts, without markup.
void translate_page_labels(int page_kind, HWND page);

// A text with markup as one line: each line break becomes "<br />", empty lines go, at most
// 249 characters of text into out (of out_size bytes).
void markup_lines(const char *text, char *out, size_t out_size);
// A text without markup (a '<' up to the next '>'), cut to at most max bytes.
void strip_markup(const char *text, char *out, size_t max);
