// Locale texts on widgets and the numbered dialog texts.
#include "mosaicor/dialogs/locale_texts.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The reference is read again at each call, so a dialog built before the locale file was opened
// finds it later through the same address.
locale_class *open_locale(locale_ref *ref) { return ref ? *ref : nullptr; }

// the key's text and tooltip of the current section, null when it has none (an item
// with only a tooltip has an empty text)
const char *text_of(locale_ref *ref, const char *key) {
  locale_class *loc = open_locale(ref);
  const char *text = loc ? loc->get_text(key, nullptr) : nullptr;
  // An empty text counts as missing, so callers keep the widget's own text or their default
  // instead of blanking it.
  return text && *text ? text : nullptr;
}

const char *tooltip_of(locale_ref *ref, const char *key) {
  locale_class *loc = open_locale(ref);
  return loc ? loc->get_tooltip(key, nullptr) : nullptr;
}

void apply_one(locale_ref *ref, QObject *parent, const char *name, const char *key) {
  QObject *child = nullptr;
  for (QObject *o : parent->findChildren<QObject *>(QString::fromLatin1(name)))
    if (o != parent) {
      child = o;
      break;
    }
  if (!child) return;
  const char *text = text_of(ref, key);
  if (!text) return;
  // A child is at most one of these three classes; a widget of another class passes them by and
  // can still take the tooltip below.
  if (auto *b = qobject_cast<QAbstractButton *>(child)) b->setText(QString::fromUtf8(text));
  if (auto *l = qobject_cast<QLabel *>(child)) l->setText(QString::fromUtf8(text));
  if (auto *g = qobject_cast<QGroupBox *>(child)) g->setTitle(QString::fromUtf8(text));
  const char *tip = tooltip_of(ref, key);
  if (auto *w = qobject_cast<QWidget *>(child); w && tip) w->setToolTip(QString::fromUtf8(tip));
}

}  // namespace

void locale_ref_set(locale_ref *ref, locale_class *locale) {
  if (ref) *ref = locale;
}

int locale_select_section(locale_ref *ref, const char *section) {
  locale_class *loc = open_locale(ref);
  // without a locale nothing is found, so every text is its default
  return loc ? loc->find_section(section) : 1;
}

QString locale_get_text(locale_ref *ref, const char *key, const char *default_text, const char *section) {
  // a section the file lacks leaves the first one current: its texts belong elsewhere
  if (section && locale_select_section(ref, section) != 0) return QString::fromUtf8(default_text);
  const char *text = text_of(ref, key);
  return QString::fromUtf8(text ? text : default_text);
}

QString locale_get_setup_string(locale_ref *ref, const char *key, const char *default_text) {
  return locale_get_text(ref, key, default_text, "xqvsetup_strings");
}

// Text and tooltip are looked up apart, so a key with just one of them changes that one and leaves
// the other as the form set it.
void locale_set_button_text(locale_ref *ref, QAbstractButton *button, const char *key) {
  if (!button) return;
  if (const char *text = text_of(ref, key)) button->setText(QString::fromUtf8(text));
  if (const char *tip = tooltip_of(ref, key)) button->setToolTip(QString::fromUtf8(tip));
}

void locale_set_label_text(locale_ref *ref, QLabel *label, const char *key) {
  if (!label) return;
  if (const char *text = text_of(ref, key)) label->setText(QString::fromUtf8(text));
}

void locale_set_groupbox_title(locale_ref *ref, QGroupBox *box, const char *key) {
  if (!box) return;
  if (const char *text = text_of(ref, key)) box->setTitle(QString::fromUtf8(text));
}

void locale_set_tooltip(locale_ref *ref, QWidget *widget, const char *key) {
  if (!widget) return;
  if (const char *tip = tooltip_of(ref, key)) widget->setToolTip(QString::fromUtf8(tip));
}

// The result is 1 on each path, also without a locale or parent, so it doesn't tell whether a
// widget was changed.
int locale_apply_section(locale_ref *ref, QObject *parent) {
  locale_class *loc = open_locale(ref);
  if (!loc || !parent) return 1;
  // the items are walked first: looking a text up moves the file's item cursor
  std::vector<std::string> items;
  for (const char *item = loc->first_item(); item; item = loc->next_item()) items.emplace_back(item);
  for (const std::string &item : items) {
    char name[126];
    snprintf(name, sizeof name, "%s", item.c_str());
    char *star = strchr(name, '*');
    if (!star) {
      // The child is found by the name cut to the buffer, but the text is looked up by the item's
      // full key, star and count included.
      apply_one(ref, parent, name, item.c_str());
      continue;
    }
    *star = 0;
    // the decimal count after the "*"; none, or one outside 1 to 20, means the name alone
    const long n = strtol(star + 1, nullptr, 10);
    // For example "page*3" puts the one text of the key "page*3" on page__0, page__1 and page__2,
    // while "page*0" and "page*25" go to a child called "page". Without digits strtol gives 0,
    // which takes the same way.
    if (n < 1 || n > 20) {
      apply_one(ref, parent, name, item.c_str());
      continue;
    }
    for (int i = 0; i < static_cast<int>(n); ++i) {
      char child[160];
      snprintf(child, sizeof child, "%s__%d", name, i);
      apply_one(ref, parent, child, item.c_str());
    }
  }
  return 1;
}

locale_strings g_locale_strings;

locale_strings::locale_strings() : locale(nullptr), entries(nullptr), count(0) {}

// The entries own their strdup copies; the locale file is borrowed and stays open. Slots no row
// filled hold null, which free accepts.
locale_strings::~locale_strings() {
  for (int i = 0; i < count && entries; ++i) {
    free(entries[i].key);
    free(entries[i].text);
  }
  free(entries);
}

// Earlier texts are freed first, so pointers get_text returned before are dead after this call.
// Call load afterwards, with the wanted section selected, to lay the file's texts over the
// defaults.
bool locale_strings::init(locale_class *file, const locale_string_row *table) {
  locale = file;
  for (int i = 0; i < count && entries; ++i) {
    free(entries[i].key);
    free(entries[i].text);
  }
  free(entries);
  entries = nullptr;
  count = 0;
  int rows = 0;
  while (table && table[rows].number >= 0) ++rows;
  // A null or empty table is a valid state: no entries, and get_text answers with its fallback.
  if (rows == 0) return true;
  // calloc matters here: a null key marks a slot as still free in the loop below and as a gap in
  // the final check.
  entries = static_cast<locale_string_entry *>(calloc(static_cast<size_t>(rows), sizeof(locale_string_entry)));
  if (!entries) return false;
  count = rows;
  // Rows may come in any order, and the first of two with the same number wins. With rows numbered
  // 0, 1 and 5 there are three slots: 5 is dropped, slot 2 stays empty and init returns false.
  for (int r = 0; r < rows; ++r) {
    const int n = table[r].number;
    // a number beyond the rows has no entry to take it
    if (n >= rows || entries[n].key) continue;
    entries[n].key = strdup(table[r].key ? table[r].key : "");
    entries[n].text = strdup(table[r].text ? table[r].text : "");
  }
  bool complete = true;
  for (int i = 0; i < count; ++i)
    if (!entries[i].key || !entries[i].text) complete = false;
  return complete;
}

// Reads the section that is current in the file, so that must be selected beforehand. Keys the
// file lacks keep their built-in text.
bool locale_strings::load() {
  for (int i = 0; locale && i < count; ++i) {
    if (!entries[i].key || !entries[i].key[0]) continue;
    const char *text = locale->get_text(entries[i].key, nullptr);
    if (!text) continue;
    char *copy = strdup(text);
    if (!copy) continue;
    // The old text is freed after the copy has succeeded, so running out of memory leaves a usable
    // entry.
    free(entries[i].text);
    entries[i].text = copy;
  }
  return true;
}

// A text without "<" is returned as the entry's own pointer, good until load or init replaces it;
// one with "<" is built in the static buffer that the next such text overwrites.
const char *locale_strings::get_text(int n, const char *fallback) {
  if (n < 0 || n >= count || !entries || !entries[n].text) return fallback ? fallback : "String-Error";
  const char *text = entries[n].text;
  if (!strchr(text, '<')) return text;
  static char rich[512];
  size_t used = 0;
  rich[0] = 0;
  for (const char *line = text; *line;) {
    const char *lf = strchr(line, '\n');
    size_t len = lf ? static_cast<size_t>(lf - line) : strlen(line);
    // The limit of 505 leaves room for one last marker: 505 + 6 characters + the terminator are
    // exactly the 512 bytes of the buffer.
    size_t take = used >= 505 ? 0 : std::min(len, 505 - used);
    memcpy(rich + used, line, take);
    used += take;
    rich[used] = 0;
    // an empty line, or one after the limit, adds no marker
    if (take > 0 && lf && used + 6 < sizeof rich) {
      // Seven bytes are copied, the six of the marker and its terminator, but used grows by six so
      // that the next line overwrites the terminator.
      memcpy(rich + used, "<br />", 7);
      used += 6;
    }
    if (!lf) break;
    line = lf + 1;
  }
  return rich;
}
