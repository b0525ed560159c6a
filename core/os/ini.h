// The ini-syntax file engine: the parsed tree (inifile and its nodes) and the cursor
// object ini_class through which all code reads, builds and writes such files.
#pragma once

#include <cstdint>

// One value of an item.
struct iniparam {
  char *text;
  iniparam *next;
  int quoted;  // 1: written in double quotes with escapes
  int text_owned;
  int scrambled;  // 1: restored from its stored form, and written in it again

  iniparam();
  ~iniparam();
  // a decimal 32-bit view of the text; -1 for anything but "-" and digits
  int get_int() const;
  int set_int(int32_t value);
  // replaces the text with an owned copy; 0, or -4 without memory
  int set_text(const char *value, int quoted_flag);
};

struct iniitem {
  char *name;
  iniitem *next;
  iniparam *first_param;
  int name_owned;

  iniitem();
  ~iniitem();
};

struct inisection {
  char *name;
  inisection *next;
  iniitem *first_item;
  int name_owned;

  inisection();
  ~inisection();
  void clear_items();
};

class inifile {
 public:
  inifile();
  ~inifile();

  int open(const char *path);
  int write(const char *path);
  // What open does once the file is read: takes a copy of size bytes (a plain or an
  // inverted text) and parses it. block_name names the text buffer.
  int load(const void *data, uint32_t size, const char *block_name);

  inisection *first_section;
  char *text;
  int32_t text_length;
  char hex_buffer[256];

 private:
  int parse();
};

class ini_class {
 public:
  ini_class();
  ~ini_class();

  // opening, building, writing
  int open(const char *path);
  // parses a text already read (a copy is taken); block_name names the buffer
  int load(const void *data, uint32_t size, const char *block_name);
  int create();
  void close();
  int write(const char *path);
  void set_name(const char *name);

  // moving the cursor
  int find_section(const char *name);
  const char *first_section();
  const char *next_section();
  int find_item(const char *name);
  const char *first_item();
  const char *next_item();
  const char *first_param();
  const char *next_param();
  int first_int(int *value);
  int next_int(int *value);

  // reading with messages
  int getitemint(const char *name, int *value);
  const char *getitemstring(const char *name);

  // building and changing
  int add_section(const char *name);
  int add_item(const char *name);
  int add_param();
  int add_int(int32_t value);
  int add_string(const char *text);
  int add_cryptstring(const char *text);
  int set_int(int32_t value);
  int remove_section();
  int remove_item();
  int remove_param();
  int clear_section();

  // for inspection
  inifile *get_file() const { return file; }
  inisection *current_section() const { return section; }
  iniitem *current_item() const { return item; }
  iniparam *current_param() const { return param; }

 private:
  void log_message(int error, const char *format, const char *name);

  inifile *file;
  inisection *section;
  iniitem *item;
  iniparam *param;
  const char *message_name;
  char message[256];
  // the section and item that the item and parameter cursors stand in, so that a
  // removal unlinks from the right list even after the section cursor moved alone
  inisection *item_owner;
  iniitem *param_owner;
};
