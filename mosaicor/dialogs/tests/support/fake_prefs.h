// A configuration model the tests write themselves: items with a value, bounds, a choice
// list (value = choice index, as in the real model) and texts; every write is recorded.
#pragma once

#include <climits>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/config/prefs.h"

namespace dialogtest {

struct choice {
  int id;
  std::string text;
  std::string description;
};

class fake_prefs : public prefs_class {
 public:
  struct entry {
    int value = 0;
    int min = INT_MIN, max = INT_MAX;
    bool list = false;
    std::vector<choice> choices;
    std::string text;
  };

  // a choice list; current is the index of the chosen one
  void set_list(int item, std::vector<choice> choices, int current = 0);
  void set_number(int item, int value, int min = INT_MIN, int max = INT_MAX);
  // the values of every item, to compare before and after
  std::map<int, int> values() const;

  int get_item_value(int item) override;
  int set_item_value(int item, int value) override;
  int get_item_min(int item) override;
  int get_item_max(int item) override;
  int get_itemval_count(int item) override;
  int get_itemval_id(int item, int value) override;
  int get_item_id(int item) override;
  int set_item_id(int item, int id) override;
  const char *get_item_strval(int item) override;
  const char *get_itemval_string(int item, int value, int translate) override;
  const char *get_itemval_description(int item, int value) override;

  std::map<int, entry> items;
  std::vector<std::pair<int, int>> writes;  // item, value
  // runs after each write (a medium that brings its own profile level, ...)
  std::function<void(int item)> on_write;
};

// A printer as the dialog's tests use it: two cartridges, three media (the second a
// medium without colour data, the third a DTF medium), two qualities, RGB and CMYK
// colour models, screen printing and DTF offered, three extra settings.
void sample_printer(fake_prefs &p);

}  // namespace dialogtest
