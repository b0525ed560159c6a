// The ini cursor: one loaded or new file and a current section, item and parameter.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/logfmt.h"

namespace {

// Keeps one ini file and a position in it: a current section, item and value. Searches and steps
// move that position and the add functions insert behind it, so a file is built by calling
// add_section, add_item and the value functions in turn. The three levels can move apart, so
// item_owner and param_owner record which lists the lower two stand in. Text pointers handed out
// belong to the tree and end with close or with the removal of their node.
char *copy_name(const char *src) {
  if (!src) src = "";
  size_t n = strlen(src);
  char *p = static_cast<char *>(malloc(n + 1));
  if (p) memcpy(p, src, n + 1);
  return p;
}

int compare_names(const char *a, const char *b) {
  if (g_support) return g_support->stricmp(a, b);
  return strcasecmp(a ? a : "", b ? b : "");
}

}  // namespace

ini_class::ini_class()
    : file(nullptr),
      section(nullptr),
      item(nullptr),
      param(nullptr),
      message_name(""),
      item_owner(nullptr),
      param_owner(nullptr) {
  message[0] = 0;
}

ini_class::~ini_class() { close(); }

int ini_class::open(const char *path) {
  // a file still held is given up first rather than leaked
  close();
  inifile *f = new (std::nothrow) inifile;
  if (!f) return RES_NO_MEMORY;
  // f becomes the held file only after success, so a failed open leaves the object empty, with no
  // cursor.
  int result = f->open(path);
  if (result != 0) {
    delete f;
    return result;
  }
  file = f;
  return 0;
}

int ini_class::load(const void *data, uint32_t size, const char *block_name) {
  // data must not lie in the text of the file held so far, which is released here before the copy
  // is made.
  close();
  inifile *f = new (std::nothrow) inifile;
  if (!f) return RES_NO_MEMORY;
  int result = f->load(data, size, block_name);
  if (result != 0) {
    delete f;
    return result;
  }
  file = f;
  return 0;
}

int ini_class::create() {
  close();
  file = new (std::nothrow) inifile;
  return file ? 0 : RES_NO_MEMORY;
}

void ini_class::close() {
  delete file;
  file = nullptr;
  section = nullptr;
  item = nullptr;
  param = nullptr;
  item_owner = nullptr;
  param_owner = nullptr;
}

int ini_class::write(const char *path) {
  if (!file) return RES_BAD_DATA;
  return file->write(path);
}

// Keeps the pointer, not a copy, so the text must outlive its use here. An empty name silences the
// messages of getitemint.
void ini_class::set_name(const char *name) { message_name = name ? name : ""; }

// ---------------------------------------------------------------- moving the cursor

int ini_class::find_section(const char *name) {
  if (!file) return 1;
  for (inisection *s = file->first_section; s; s = s->next) {
    if (compare_names(s->name, name) == 0) {
      section = s;
      // A hit moves the item cursor but not the value cursor; find_item or first_param sets that
      // one.
      item = s->first_item;
      item_owner = s;
      return 0;
    }
  }
  // A miss moves to the first section and leaves item and param where they were, so callers must
  // go by the result.
  section = file->first_section;
  return 1;
}

const char *ini_class::first_section() {
  if (!file) return nullptr;
  section = file->first_section;
  return section ? section->name : nullptr;
}

const char *ini_class::next_section() {
  if (!section || !section->next) return nullptr;
  section = section->next;
  return section->name;
}

int ini_class::find_item(const char *name) {
  if (!section) return 1;
  for (iniitem *it = section->first_item; it; it = it->next) {
    if (compare_names(it->name, name) == 0) {
      item = it;
      item_owner = section;
      param = it->first_param;
      param_owner = it;
      return 0;
    }
  }
  // A miss stands on the first item, and add_item inserts behind it: with items A and B, a failed
  // search for C followed by add_item("C") gives A, C, B.
  item = section->first_item;
  item_owner = section;
  return 1;
}

const char *ini_class::first_item() {
  if (!section) return nullptr;
  item = section->first_item;
  item_owner = section;
  return item ? item->name : nullptr;
}

const char *ini_class::next_item() {
  // At the end the cursor stays on the last item, so add_item then appends. param does not move
  // along; first_param brings it to the new item.
  if (!item || !item->next) return nullptr;
  item = item->next;
  return item->name;
}

const char *ini_class::first_param() {
  if (!item) return nullptr;
  param = item->first_param;
  param_owner = item;
  return param ? param->text : nullptr;
}

const char *ini_class::next_param() {
  if (!param || !param->next) return nullptr;
  param = param->next;
  return param->text;
}

int ini_class::first_int(int *value) {
  if (!item || !item->first_param) return 1;
  param = item->first_param;
  param_owner = item;
  // The result 0 says only that a value exists: the text "abc" gives 0 with *value set to -1.
  if (value) *value = param->get_int();
  return 0;
}

int ini_class::next_int(int *value) {
  if (!param || !param->next) return 1;
  param = param->next;
  if (value) *value = param->get_int();
  return 0;
}

// ---------------------------------------------------------------- reading with messages

void ini_class::log_message(int error, const char *format, const char *name) {
  orv_format(message, sizeof message, format, message_name ? message_name : "", name ? name : "");
  if (!g_os) return;
  if (error) {
    g_os->errormessage_text(message);
  } else {
    g_os->printlog_text(message);
    g_os->printlogfile("");
  }
}

int ini_class::getitemint(const char *name, int *value) {
  if (g_support) g_support->set_trace("ini_class::getitemstring");
  // A missing entry is no error here, unlike in getitemstring: it gets a plain log line, and that
  // only when a name is set. value stays untouched, so a caller can preset a default.
  bool named = message_name && message_name[0];
  if (find_item(name) != 0) {
    if (named) log_message(0, "%s: item '%s' not found", name);
    return 1;
  }
  if (!item->first_param) {
    if (named) log_message(0, "%s: param '%s' not found", name);
    return 1;
  }
  param = item->first_param;
  param_owner = item;
  if (value) *value = param->get_int();
  return 0;
}

const char *ini_class::getitemstring(const char *name) {
  if (g_support) g_support->set_trace("ini_class::getitemstring");
  if (find_item(name) != 0) {
    log_message(1, "%s: item '%s' not found", name);
    return nullptr;
  }
  if (!item->first_param) {
    log_message(1, "%s: stringparam '%s' not found", name);
    return nullptr;
  }
  param = item->first_param;
  param_owner = item;
  return param->text;
}

// ---------------------------------------------------------------- building and changing

int ini_class::add_section(const char *name) {
  if (!file) return RES_BAD_DATA;
  inisection *s = new (std::nothrow) inisection;
  if (!s) return RES_NO_MEMORY;
  s->name = copy_name(name);
  if (!s->name) {
    delete s;
    return RES_NO_MEMORY;
  }
  s->name_owned = 1;
  // Goes behind the current section, or to the front without one: standing on A in A, C, a new B
  // gives A, B, C.
  if (section) {
    s->next = section->next;
    section->next = s;
  } else {
    s->next = file->first_section;
    file->first_section = s;
  }
  section = s;
  item = nullptr;
  param = nullptr;
  item_owner = nullptr;
  param_owner = nullptr;
  return 0;
}

int ini_class::add_item(const char *name) {
  if (!section) return RES_BAD_DATA;
  iniitem *it = new (std::nothrow) iniitem;
  if (!it) return RES_NO_MEMORY;
  it->name = copy_name(name);
  if (!it->name) {
    delete it;
    return RES_NO_MEMORY;
  }
  it->name_owned = 1;
  if (item) {
    it->next = item->next;
    item->next = it;
  } else {
    it->next = section->first_item;
    section->first_item = it;
    item_owner = section;
  }
  item = it;
  param = nullptr;
  param_owner = nullptr;
  return 0;
}

int ini_class::add_param() {
  if (!item) return RES_BAD_DATA;
  iniparam *p = new (std::nothrow) iniparam;
  if (!p) return RES_NO_MEMORY;
  // Gives the new value an owned empty text, so reading it before it is filled yields "" and not
  // null.
  if (p->set_text("", 0) != 0) {
    delete p;
    return RES_NO_MEMORY;
  }
  // After add_item param is null, so the first value heads the list and later ones follow in the
  // order of the calls.
  if (param) {
    p->next = param->next;
    param->next = p;
  } else {
    p->next = item->first_param;
    item->first_param = p;
    param_owner = item;
  }
  param = p;
  return 0;
}

int ini_class::add_int(int32_t value) {
  int result = add_param();
  if (result != 0) return result;
  return param->set_int(value);
}

int ini_class::add_string(const char *text) {
  int result = add_param();
  if (result != 0 || !text) return result;
  return param->set_text(text, 1);
}

int ini_class::add_cryptstring(const char *text) {
  int result = add_param();
  if (result != 0) return result;
  const char *stored = g_support ? g_support->cryptstring(text) : nullptr;
  if (!stored) return 0;
  // The text is already in its stored form and scrambled stays 0, so write puts it out unchanged
  // instead of passing it through cryptstring a second time. Reading it back from this tree gives
  // the stored form.
  return param->set_text(stored, 1);
}

int ini_class::set_int(int32_t value) {
  if (!param) return RES_BAD_DATA;
  return param->set_int(value);
}

int ini_class::remove_section() {
  if (!section || !file) return RES_BAD_DATA;
  inisection *prev = nullptr;
  inisection *s = file->first_section;
  while (s && s != section) {
    prev = s;
    s = s->next;
  }
  if (!s) return RES_BAD_DATA;
  if (prev) prev->next = s->next;
  else file->first_section = s->next;
  // Steps back to the section before, so add_section can refill the gap. When the first one goes,
  // the cursor already stands on its successor, and next_section would step past that.
  section = prev ? prev : file->first_section;
  item = nullptr;
  param = nullptr;
  item_owner = nullptr;
  param_owner = nullptr;
  delete s;
  return 0;
}

int ini_class::remove_item() {
  // Unlinks through item_owner, not section, because find_section and next_section can move
  // section away from the list that holds item.
  if (!item || !item_owner) return RES_BAD_DATA;
  iniitem *prev = nullptr;
  iniitem *it = item_owner->first_item;
  while (it && it != item) {
    prev = it;
    it = it->next;
  }
  if (!it) return RES_BAD_DATA;
  if (prev) prev->next = it->next;
  else item_owner->first_item = it->next;
  item = prev ? prev : item_owner->first_item;
  param = nullptr;
  param_owner = nullptr;
  delete it;
  return 0;
}

int ini_class::remove_param() {
  if (!param || !param_owner) return RES_BAD_DATA;
  iniparam *prev = nullptr;
  iniparam *p = param_owner->first_param;
  while (p && p != param) {
    prev = p;
    p = p->next;
  }
  if (!p) return RES_BAD_DATA;
  if (prev) prev->next = p->next;
  else param_owner->first_param = p->next;
  // No value is current now: next_param returns null, and add_param inserts at the front of the
  // current item's list.
  param = nullptr;
  delete p;
  return 0;
}

int ini_class::clear_section() {
  if (!section) return RES_BAD_DATA;
  // The section itself stays current, and the next add_item starts its list afresh.
  section->clear_items();
  item = nullptr;
  param = nullptr;
  item_owner = nullptr;
  param_owner = nullptr;
  return 0;
}
