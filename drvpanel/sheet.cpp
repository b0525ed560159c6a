/*
 * Works out what the document sheet shows and carries its standard options between the queue and
 * the dialog. Strings from the queue are parsed strictly, and one that doesn't fit gives 0 or an
 * empty name; the GUI mode read this way then helps to choose the pages. For the standard page a
 * flat table is made, each feature row followed by its choice rows. build_opt_items turns it into
 * items that point back by row number, and apply_opt_items needs the same unchanged table to write
 * the selections back.
 */
#include "drvpanel/sheet.h"

#include <cctype>

#include "platform/text.h"

std::vector<sheet_page> document_page_set(DWORD major, DWORD minor, int gui_mode, bool screen_printing,
                                          size_t *standard_at) {
  const bool current = major > 6 || (major == 6 && minor >= 1);
  struct row {
    const char *key;
    int old_dialog, new_dialog;
  };
  static const row rows[6] = {
      {"label_nb_main", 149, 193},        {"label_nb_color", 162, 189},      {"label_nb_correction", 163, 192},
      {"wlabel_nb_consumption", 107, 191}, {"label_nb_inkctrl", 164, 190}, {"label_nb_screenprinting", 0, 229},
  };
  std::vector<sheet_page> pages;
  *standard_at = 0;
  for (int position = 0; position < 6; ++position) {
    // Taken before the skips below, so the place is right even when a GUI mode drops the colour
    // page.
    if (position == 1) *standard_at = pages.size();
    int dialog = current ? rows[position].new_dialog : rows[position].old_dialog;
    // Modes 1 to 3 give the page with the logo, 4 to 7 the one without; bit 4 decides.
    if (position == 0 && current && gui_mode != 0 && !(gui_mode & 4)) dialog = 194;
    if (position == 5 && !screen_printing) continue;
    if (dialog == 0) continue;
    // a GUI mode keeps the main page, and the consumption page with its bit 2
    if (gui_mode != 0 && position != 0 && !(position == 3 && (gui_mode & 2))) continue;
    pages.push_back({position, rows[position].key, dialog});
  }
  return pages;
}

int gui_mode_number(const std::string &option) {
  if (option.rfind("oem", 0) != 0) return 0;
  std::string digits = option.substr(3);
  if (digits.empty() || digits.size() > 2) return 0;
  for (char c : digits)
    if (!isdigit(static_cast<unsigned char>(c))) return 0;
  // Two digits at most, so stoi can't overflow. "oem06" gives 6: the main page without a logo,
  // plus consumption.
  return std::stoi(digits);
}

std::wstring logo_name(const std::string &option) {
  if (option.size() > 255) return L"";
  // The first dash splits, so "a-b-c" becomes "a\b-c".
  size_t dash = option.find('-');
  if (dash == std::string::npos) return L"";
  std::string folder = option.substr(0, dash), file = option.substr(dash + 1);
  auto plain = [](const std::string &name) {
    if (name.empty() || name == "." || name == ".." || name.find("..") != std::string::npos) return false;
    for (char c : name)
      if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return false;
    return true;
  };
  if (!plain(folder) || !plain(file)) return L"";
  return platform::utf8_to_wide(folder + "\\" + file);
}

int instance_number(const std::wstring &driver_name) {
  // Digits alone are not enough: "0042" gives 0, "Queue0042" gives 42.
  if (driver_name.size() <= 4) return 0;
  int n = 0;
  for (size_t i = driver_name.size() - 4; i < driver_name.size(); ++i) {
    wchar_t c = driver_name[i];
    if (c < L'0' || c > L'9') return 0;
    n = n * 10 + (c - L'0');
  }
  return n;
}

std::vector<option_description> standard_descriptions(bool with_duplex) {
  struct choice {
    const char *keyword;
    unsigned name;
    int icon;
  };
  struct feature {
    const char *keyword;
    unsigned name;
    int type, dmpub;
    std::vector<choice> choices;
  };
  static const std::vector<feature> features = {
      {"%Orientation", 64738, 1, 1, {{"Portrait", 64753, 64022}, {"Landscape", 64754, 64023},
                                     {"RotatedLandscape", 64755, 64024}}},
      {"%PageOrder", 64855, 0, 17, {{"FrontToBack", 64856, 0}, {"BackToFront", 64857, 0}}},
      {"Duplex", 64745, 1, 7, {{"None", 64734, 64031}, {"DuplexNoTumble", 64771, 64033},
                               {"DuplexTumble", 64770, 64032}}},
      {"%PagePerSheet", 64864, 6, 16, {{"1", 64865, 0}, {"2", 64866, 0}, {"4", 64867, 0}, {"6", 64868, 0},
                                       {"9", 64869, 0}, {"16", 64870, 0}, {"Booklet", 64873, 0}}},
  };
  std::vector<option_description> table;
  for (const auto &f : features) {
    // Leaves out the choices too; left behind, they would count as choices of the page order
    // before them.
    if (!with_duplex && f.keyword == std::string("Duplex")) continue;
    option_description d;
    d.keyword = f.keyword;
    d.name_id = f.name;
    // The value and mark fields depend on the row: a feature keeps its type and dmpub there, a
    // choice its icon in value.
    d.value = f.type;
    d.mark = f.dmpub;
    table.push_back(d);
    for (const auto &c : f.choices) {
      option_description o;
      o.keyword = c.keyword;
      o.name_id = c.name;
      o.value = c.icon;
      o.choice = true;
      table.push_back(o);
    }
  }
  // The last row is a choice, as pages per sheet is always added, so no feature's dmpub is lost.
  table.back().mark = -1;
  return table;
}

std::vector<opt_item> build_opt_items(print_options_state *state, const std::vector<option_description> &table) {
  std::vector<opt_item> items;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i].choice || table[i].keyword[0] == '+') continue;
    char current[256] = {};
    if (FAILED(get_feature_option(state, table[i].keyword.c_str(), nullptr, current, sizeof current))) continue;
    opt_item item{i, 0, 0};
    // The count so far is the index of the choice being compared: with "DuplexTumble" current, the
    // third row matches at 2 and the count ends at 3.
    for (size_t j = i + 1; j < table.size() && table[j].choice; ++j, ++item.choices)
      if (table[j].keyword == current) item.selection = item.choices;
    items.push_back(item);
  }
  return items;
}

void apply_opt_items(print_options_state *state, const std::vector<option_description> &table,
                     const std::vector<opt_item> &items) {
  for (const auto &item : items) {
    // With no choices, the row after the feature would belong to another feature or lie past the
    // end.
    if (item.choices == 0) continue;
    int s = item.selection < 0 ? 0 : item.selection >= item.choices ? item.choices - 1 : item.selection;
    set_feature_option(state, table[item.row].keyword.c_str(), table[item.row + 1 + s].keyword.c_str());
  }
}
