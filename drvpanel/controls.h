// The document pages' controls bound to the option state: the page dialog procedure,
// the pages' set-up and commands, Apply and Cancel, and the particular rules of the
// colour, correction, ink-control and screen-printing pages and of the ink counters.
#pragma once

#include <string>

#include "drvpanel/options.h"
#include "drvpanel/pages.h"

// The property a bound control carries (the value label's row, the trackbar's label
// window, the edit row plus one).
#define PROP_CONTROL L"PROP_CONTROL"

// ---------------------------------------------------------------- the page machinery
LONG_PTR page_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void init_page_controls(int kind, print_options_state *state, HWND page);
void handle_page_command(print_options_state *state, int control);
// Reads the page's controls into the state, then writes its options.
void apply_page_options(print_options_state *state, int kind);
// The item data of the selected entry, 0 when none.
LONG_PTR combo_item_data(HWND combo);
// Fills a combo with the available choices (1-based numbers; all when available is
// null) whose keyword does not begin with '*', item data the choice number, and selects
// the entry of the selected number (the first entry when it is not shown).
void fill_combo(HWND combo, const std::vector<feature_choice> &choices, const std::vector<bool> *available,
                int selected);
// A trackbar's value label shows its row's value at the trackbar's position.
void update_slider_label(print_options_state *state, int row);
// The trackbar position as the row counts it (mirrored for a vertical trackbar).
int trackbar_position(HWND trackbar);
void show_paper_dimensions(print_options_state *state);
// Enables or disables every child of a page window.
void enable_children(HWND page, bool enable);
// The owner of the sheet's message boxes.
HWND sheet_owner(const print_options_state *state);
// A text of the plug-in's tables (looked up by its English text) as UTF-16, without markup.
std::wstring ui_text(const char *english);

// ---------------------------------------------------------------- colour, correction, ink control, screen printing
// The media mode: the last character of the selected media type's keyword as a digit, 0
// when it is none or no media type is chosen (an unselected combo counts as its first).
int media_mode(const print_options_state *state);
void update_colour_space_combo(print_options_state *state);
// Limits intents (row 6) or colour models (row 7) by the media mode; nothing is written.
void filter_choices_by_media_mode(print_options_state *state, int row);
// Enables, disables, shows and hides by the media mode; the warning for an incomplete
// profile when the media combo (1073) triggered it.
void update_ink_controls(print_options_state *state, int trigger);
void enable_channel_controls(print_options_state *state, HWND page, bool enable);
void show_halftone_controls(HWND page, bool show);
// The page kinds' own set-up (colour, correction, ink control, screen printing).
void init_colour_pages(int kind, print_options_state *state, HWND page);
// The screen-printing switch (1118): its page and the colour, correction and ink-control
// pages follow it.
void switch_screen_printing(print_options_state *state);

// ---------------------------------------------------------------- the ink counters
struct ink_channel {
  const char *code;
  const char *name;  // English
  BYTE red, green, blue;
};
extern const ink_channel ink_channels[k_ink_channels];
extern const int ink_display_order[k_ink_channels];
// Reads the counters of the ink statistics file (all 0 when it cannot be read).
void read_ink_counters(const std::wstring &path, print_options_state *state);
void show_ink_counters(print_options_state *state);
// After OK in the confirmation the file is rewritten and then the page cleared; a file
// that cannot be written is told and the page keeps its values.
void reset_ink_counters(print_options_state *state);
void init_consumption_tabs(print_options_state *state, HWND page);
// The tab data of a consumption page freed (when the page goes).
void free_consumption_tabs(HWND page);
LONG_PTR ink_bar_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void draw_ink_bar(const DRAWITEMSTRUCT *draw);
