// The language monitor's own small ini engine: reads the status-text locale files and
// "ghostscript.ini", writes the printer status files. Names compare exactly.
#pragma once

#include <string>
#include <vector>

namespace langwatch {

struct iniparam {
  std::string text;
  bool quoted = false;
  // The value as a number when its text holds only digits and minus signs, else -1.
  long get_int() const;
};

struct iniitem {
  std::string name;
  std::vector<iniparam> values;
};

struct inisection {
  std::string name;
  std::vector<iniitem> items;
};

class ini_class {
 public:
  // 0, -4 the file cannot be opened, -2 out of memory, -3 an item before any section.
  int open(const char *path);
  void close();
  // 0 and the section current, or -1 with the first section current.
  int find_section(const char *name);
  // 0 and the item current in the current section, or -1.
  int find_item(const char *name);
  // The current item's value, or null.
  const iniparam *value(size_t index) const;
  const iniitem *item() const;
  bool is_open() const { return opened; }

  int create();
  int add_section(const char *name);
  int add_item(const char *name);
  int add_param();
  int add_string(const char *text);
  int add_int(long number);
  // 0, -4 when the file cannot be created, -999 when nothing was built.
  int write(const char *path) const;

  std::vector<inisection> sections;

 private:
  int parse(const std::string &text);
  int section_index = -1;
  int item_index = -1;
  bool opened = false;
  bool built = false;
};

}  // namespace langwatch
