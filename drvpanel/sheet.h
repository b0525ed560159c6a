// The document property sheet's make-up: which pages a queue gets by the system's version
// and the configuration's GUI mode, the standard page's option table, and the values
// the sheet reads from the queue (GUI mode, logo name, instance number).
#pragma once

#include <string>
#include <vector>

#include "drvpanel/options.h"

// One page of the sheet: its position (0 main to 5 screen printing), title key and
// dialog; the standard page stands just before position 1.
struct sheet_page {
  int position;
  const char *title_key;
  int dialog;
};

// The pages in order; the standard page is added before the page of position 1 whether
// or not that page is there (standard_at: the index it goes before).
std::vector<sheet_page> document_page_set(DWORD major, DWORD minor, int gui_mode, bool screen_printing,
                                          size_t *standard_at);

// The GUI mode number of a kalmGuiMode option: "oem" and one or two digits, else 0.
int gui_mode_number(const std::string &option);
// The logo of a kalmGuiIcon option, "folder-file" made "folder\file"; empty unless both
// are plain names of letters, digits, '_', '.' and '-' (a file name may hold '-').
std::wstring logo_name(const std::string &option);
// The instance number that ends a queue's driver name in four digits; 0 without them.
int instance_number(const std::wstring &driver_name);

// The standard page's table: orientation, page order, duplex and pages per sheet; the
// duplex rows only when the queue has "Duplex".
std::vector<option_description> standard_descriptions(bool with_duplex);

// One option item built from a table's feature row: the row it came from, its choice
// count and the selected choice (0-based).
struct opt_item {
  size_t row;
  int choices;
  int selection;
};
// The items of a table's features whose current option can be read, each selecting its
// current choice (the first when none matches).
std::vector<opt_item> build_opt_items(print_options_state *state, const std::vector<option_description> &table);
// Writes every item's selection (held to its choices) to the feature it was built from.
void apply_opt_items(print_options_state *state, const std::vector<option_description> &table,
                     const std::vector<opt_item> &items);
