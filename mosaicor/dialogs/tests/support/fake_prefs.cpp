/*
 * Keeps a printer's items in a map and answers the model's calls from it, so dialog tests need no
 * real configuration. Setters create an entry on first use, while getters look it up without
 * inserting and return a fallback for an unknown item. Writes by value or by id meet in
 * set_item_value, which records them and then runs the hook. sample_printer fills such a model and
 * installs a hook that lets the medium change other items.
 */
#include "mosaicor/dialogs/tests/support/fake_prefs.h"

namespace dialogtest {

void fake_prefs::set_list(int item, std::vector<choice> choices, int current) {
  entry &e = items[item];
  e.list = true;
  e.choices = std::move(choices);
  e.value = current;
  e.min = 0;
  // Read from e.choices, as the parameter has been moved from; an empty list gives a maximum of
  // -1.
  e.max = static_cast<int>(e.choices.size()) - 1;
}

void fake_prefs::set_number(int item, int value, int min, int max) {
  entry &e = items[item];
  // Choices from an earlier set_list stay stored, but with list off the count and the ids answer
  // -1.
  e.list = false;
  e.value = value;
  e.min = min;
  e.max = max;
}

std::map<int, int> fake_prefs::values() const {
  std::map<int, int> m;
  for (const auto &[item, e] : items) m[item] = e.value;
  return m;
}

int fake_prefs::get_item_value(int item) {
  auto it = items.find(item);
  return it == items.end() ? 0 : it->second.value;
}

int fake_prefs::set_item_value(int item, int value) {
  // The hook runs last, so it finds the new value already stored. Bounds are not applied: a test
  // sees exactly the value that was written.
  writes.emplace_back(item, value);
  items[item].value = value;
  if (on_write) on_write(item);
  return 0;
}

int fake_prefs::get_item_min(int item) {
  auto it = items.find(item);
  return it == items.end() ? INT_MIN : it->second.min;
}

int fake_prefs::get_item_max(int item) {
  auto it = items.find(item);
  return it == items.end() ? INT_MAX : it->second.max;
}

int fake_prefs::get_itemval_count(int item) {
  auto it = items.find(item);
  // -1 means no list, unlike 0 for an empty one.
  return it == items.end() || !it->second.list ? -1 : static_cast<int>(it->second.choices.size());
}

int fake_prefs::get_itemval_id(int item, int value) {
  auto it = items.find(item);
  if (it == items.end() || !it->second.list || value < 0 || value >= static_cast<int>(it->second.choices.size()))
    return -1;
  return it->second.choices[value].id;
}

// With the sample printer, item 41 at value 1 gives id 102.
int fake_prefs::get_item_id(int item) { return get_itemval_id(item, get_item_value(item)); }

// The first choice with the id wins: id 3 on the sample's item 38 writes index 1. An unknown id,
// or an item without a list, writes 0, and that write is recorded too.
int fake_prefs::set_item_id(int item, int id) {
  int index = 0;
  for (int i = 0; i < get_itemval_count(item); ++i)
    if (get_itemval_id(item, i) == id) {
      index = i;
      break;
    }
  return set_item_value(item, index);
}

const char *fake_prefs::get_item_strval(int item) {
  auto it = items.find(item);
  // The pointer leads into the entry's own string, so it holds only until that text changes.
  return it == items.end() ? "" : it->second.text.c_str();
}

const char *fake_prefs::get_itemval_string(int item, int value, int) {
  auto it = items.find(item);
  if (it == items.end() || value < 0 || value >= static_cast<int>(it->second.choices.size())) return "";
  return it->second.choices[value].text.c_str();
}

const char *fake_prefs::get_itemval_description(int item, int value) {
  auto it = items.find(item);
  if (it == items.end() || value < 0 || value >= static_cast<int>(it->second.choices.size())) return "";
  return it->second.choices[value].description.c_str();
}

void sample_printer(fake_prefs &p) {
  p.set_list(39, {{11, "Photo inks", ""}, {12, "Matte inks", ""}});
  p.set_list(41, {{101, "Glossy Photo Paper", ""}, {102, "Chart Paper", ""}, {103, "DTF Film", ""}});
  p.set_list(42, {{201, "Photo", "1440 dpi"}, {202, "Draft", "360 dpi"}});
  p.set_list(99, {{0, "Perceptual", ""}, {1, "Relative colorimetric", ""}});
  p.set_list(38, {{1, "Color RGB", ""}, {3, "Color CMYK", ""}});
  p.set_list(73, {{0, "Error diffusion", ""}, {1, "Ordered", ""}});
  p.set_list(95, {{0, "sRGB", ""}, {1, "Adobe RGB", ""}});
  p.set_list(96, {{0, "ISO Coated v2", ""}, {1, "SWOP", ""}});
  p.set_list(257, {{1, "Small", ""}, {2, "Medium", ""}, {3, "Large", ""}});
  p.set_list(212, {{13000, "", ""}, {24000, "", ""}});
  p.set_number(72, 24000, 3000, 44000);
  p.set_list(184, {{0, "Paper thickness", ""}, {1, "Drying time", ""}, {2, "Head height", ""}});
  for (int i = 0; i < 3; ++i) p.set_list(185 + i, {{0, "Standard", ""}, {1, "High", ""}});
  p.set_list(221, {{0, "Raster", ""}, {1, "Stochastic", ""}});
  p.set_list(234, {{0, "Round", ""}, {1, "Ellipse", ""}, {2, "Line", ""}});
  p.set_list(266, {{0, "Off", ""}, {1, "Mask", ""}});
  // These ids are not in ascending order, so mistaking an index for an id shows: index 1 is id 19.
  p.set_list(240, {{4, "", ""}, {19, "", ""}, {12, "", ""}});
  p.set_list(268, {{3, "", ""}, {5, "", ""}, {6, "", ""}, {7, "", ""}, {4, "", ""}});
  p.set_number(288, 256 | 512);
  p.set_number(46, 1);
  // Agrees with what the hook below sets for medium 0, the one chosen at the start.
  p.set_number(174, 6);
  p.set_number(224, 0, 0, 3);
  for (int item = 226; item <= 229; ++item) p.set_number(item, 60000, 10000, 150000);
  for (int item = 230; item <= 233; ++item) p.set_number(item, 45000, 0, 180000);
  p.set_number(66, 1, 1, 99);
  // the sliders' neutral values
  p.set_number(102, 5000);
  p.set_number(223, 200);
  p.set_number(265, 225);
  // the medium brings its profile level and whether it is a DTF film
  p.on_write = [&p](int item) {
    if (item != 41) return;
    // This is the choice's index, not its id: 2 stands for id 103.
    const int medium = p.items[41].value;
    // Stored directly and not through set_item_value, so these follow-up changes do not appear in
    // writes and do not call the hook again.
    p.items[174].value = medium == 1 ? 2 : 6;
    // Item 261 has no entry until item 41 is first written; before that it reads as 0 and is
    // absent from values().
    p.items[261].value = medium == 2 ? 1 : 0;
  };
}

}  // namespace dialogtest
