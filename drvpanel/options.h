// The option state of one document property sheet: the queue's PPD feature options as
// the pages' combo boxes, trackbars, check boxes and edit fields show them, read and
// written through the driver's IPrintCoreUI2, and the option table of the tree page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drvpanel/intrface.h"

// Page kinds, one bit per page position.
enum : int {
  PAGE_MAIN = 1,
  PAGE_COLOR = 2,
  PAGE_CORRECTION = 4,
  PAGE_CONSUMPTION = 8,
  PAGE_INKCTRL = 16,
  PAGE_SCREEN = 32,
};

constexpr int k_max_choices = 80;
constexpr int k_combo_rows = 13;
constexpr int k_slider_rows = 22;
constexpr int k_checkbox_rows = 15;
constexpr int k_edit_rows = 2;

enum : int {
  ROW_CARTRIDGE = 0,
  ROW_MEDIA = 1,
  ROW_QUALITY = 2,
  ROW_PAGESIZE = 3,
  ROW_INPUTSLOT = 4,
  ROW_OUTPUTBIN = 5,
  ROW_INTENT = 6,
  ROW_COLORMODEL = 7,
  ROW_COLORSPACE = 8,
  ROW_CMYKSPACE = 9,
  ROW_HALFTONING = 10,
  ROW_SCREENSHAPE = 11,
  ROW_SCREENMODE = 12,
};
// check-box rows
enum : int {
  ROW_PREVIEW = 0,
  ROW_SCREEN_ON = 1,
  ROW_MULTI_BLACK = 2,
  ROW_FIRST_CHANNEL = 3,
};

struct combo_row {
  const char *keyword;  // a leading '*' is dropped when the feature is addressed; null: no feature
  int control;          // 0: no control
  int page;
};
struct slider_row {
  int page;
  const char *keyword;
  int trackbar, label;
  int initial;  // the value used when the option cannot be read
  int step_base, step, display_base, scale;
  bool halve_negative;
  int minimum, maximum;
  const char *format;
};
struct checkbox_row {
  const char *keyword;  // "noppd..." is no PPD feature
  int control;
  int page;
};
struct edit_row {
  int page;
  const char *keyword, *short_name;
  int edit, updown, minimum, maximum, unit, whole_step, multiplier, arrow_step;
};

extern const combo_row combo_controls[k_combo_rows];
extern const slider_row slider_controls[k_slider_rows];
extern const checkbox_row checkbox_controls[k_checkbox_rows];
extern const edit_row edit_controls[k_edit_rows];

// Control tags kept in each bound control's user data.
enum : int {
  TAG_COMBO = 2009,
  TAG_CHECKBOX = 2011,
  TAG_EDIT = 2012,
};

// One ink channel's counters of the queue's ink statistics file.
struct ink_counter {
  int64_t last = 0, total = 0;
  bool present = false;
};
constexpr int k_ink_channels = 20;

struct feature_choice {
  std::string keyword;
  std::wstring name;
};
struct feature_choices {
  std::vector<feature_choice> rows[k_combo_rows];
  std::wstring cartridge_colors;
};

// Everything here belongs to one sheet: two sheets open in one process keep their own.
struct print_options_state {
  void *driver_object = nullptr;
  IPrintCoreUI2 *core = nullptr;
  HANDLE printer = nullptr;
  HANDLE heap = nullptr;
  oem_devmode *private_part = nullptr;
  DEVMODEW *public_dm = nullptr;
  std::wstring printer_name, ink_file;
  int selected[k_combo_rows] = {};  // 1-based choice number, 0 none
  int slider_value[k_slider_rows] = {};
  int slider_position[k_slider_rows] = {};
  int slider_read_position[k_slider_rows] = {};  // as read at the start: an unmoved slider is not written
  int checkbox_value[k_checkbox_rows] = {};  // -1: the option cannot be read (or screen printing is unknown)
  int edit_value[k_edit_rows] = {};  // tenths
  int edit_read_value[k_edit_rows] = {};  // as read at the start: an unchanged field is not written
  bool borderless = false;
  std::vector<int> twins;  // per page-size choice: -3 custom, -2 borderless, -1 none, 0 a twin, else its twin
  feature_choices choices;
  // The options written at once (cartridge, media, quality, intent) as last applied, put
  // back on Cancel.
  std::string committed[k_combo_rows];

  // the sheet: its root window (owner of message boxes), each made page by position,
  // the bound controls
  HINSTANCE module = nullptr;  // the plug-in's, for its dialogs and bitmaps
  HWND sheet_window = nullptr;
  HWND page_window[6] = {};
  HWND combo_window[k_combo_rows] = {};
  HWND slider_window[k_slider_rows] = {};
  HWND checkbox_window[k_checkbox_rows] = {};
  HWND edit_window[k_edit_rows] = {}, updown_window[k_edit_rows] = {};
  HBITMAP logo = nullptr;
  HBITMAP channel_bitmaps[12] = {};

  // the consumption page: counters per channel row, the selected tab (0 last job, 1
  // total), the tab's child dialog and the rows' layout (measured once)
  ink_counter counters[k_ink_channels];
  int ink_tab = 0;
  HWND ink_child = nullptr;
  int layout_top0 = -1, layout_row_height = 0, layout_top11 = 0;
};

// The page window of a kind (null when the page is not made).
HWND page_of(const print_options_state *state, int kind);

// The current option of a feature: into text (size bytes) when given, else as a number
// (a suffix "-on" 1, "-off" 0, else a decimal integer). E_FAIL when unreadable.
HRESULT get_feature_option(print_options_state *state, const char *feature, int *number, char *text, size_t size);
// Writes one option (conflicts kept); -1 and nothing written for an oversize pair.
HRESULT set_feature_option(print_options_state *state, const char *feature, const char *option);

HRESULT read_feature_choices(print_options_state *state);
void pair_borderless_sizes(print_options_state *state);
HRESULT init_print_options(print_options_state *state);

// A slider's trackbar position of a value, the value of a position, and its label text.
int slider_position_of(int row, int value);
int slider_value_of(int row, int position);
std::wstring slider_label(int row, int position);

// Writes the options of a page kind from the state: its combo choices (on the main page
// the borderless twin of the size when the box is on; on the screen-printing page the
// screen mode), the sliders that moved, the check boxes of PPD features and the edit
// fields that changed. (apply_page_options reads the page's controls first.)
void write_page_options(print_options_state *state, int kind);

// The current option of the rows written at once becomes what Cancel puts back; Cancel
// writes back each that changed since.
void commit_immediate_options(print_options_state *state);
void restore_immediate_options(print_options_state *state);

// The screen mode's choice number (1 off) from the screen-printing switches, and back.
int screen_mode_choice(int on, int halftoning, int multi_black);
void screen_mode_values(int choice, int *on, int *halftoning, int *multi_black);
// Lines per inch and angle in tenths as the two features' options, and back.
void split_edit_value(int row, int tenths, int *whole, int *fraction);

// Which choices (1-based numbers) of row 1 or 2 stay available with the current options;
// moves the row's selection off an unavailable choice. False when the driver gives no
// constraint list (nothing changes).
bool filter_constrained_choices(print_options_state *state, int row, std::vector<int> *available);

// One row of an option description table: a group header ('+' and its title), a
// feature (its type and DMPUB id) or one of the feature's choices (its icon).
struct option_description {
  std::string keyword;
  std::wstring name;
  unsigned name_id = 0;  // a built-in string of the common property sheet UI, when not 0
  int value = 0;         // feature: option type; choice: icon id
  int mark = 0;          // feature: DMPUB id; -1 on the last row of a group
  bool choice = false;
};

// The tree page's features, grouped; empty when the driver lists no features.
std::vector<std::string> build_tree_feature_list(print_options_state *state);
std::vector<option_description> build_option_descriptions(print_options_state *state,
                                                          const std::vector<std::string> &list);
