// The rules of the colour, correction, ink-control and screen-printing pages: what the
// media mode of the chosen media type allows, the colour space that fits the colour
// model, and the screen-printing switch that takes the colour pages out of use.
#include <cstring>

#include "drvpanel/controls.h"

namespace {

// The light-magenta controls of the ink-control page (hidden for five-channel media).
const int k_light_magenta_controls[] = {1400, 1403, 1192, 1201, 1206, 1211, 1226, 1237};

// The screen-printing page's channels: box, bitmap, name text.
struct channel_controls {
  int box, bitmap, text;
};
// Entry i goes with check box row ROW_FIRST_CHANNEL + i and with channel_bitmaps[i], so a line
// moved here would tie a channel's controls to another option.
const channel_controls k_channels[12] = {
    {1240, 1261, 1286}, {1241, 1262, 1275}, {1242, 1263, 1276}, {1243, 1264, 1277},
    {1245, 1265, 1278}, {1246, 1266, 1279}, {1247, 1267, 1280}, {1248, 1268, 1281},
    {1249, 1269, 1282}, {1253, 1270, 1283}, {1254, 1271, 1284}, {1258, 1272, 1285},
};

// The bitmap of a channel name (first match, case-sensitive).
struct channel_bitmap {
  const char *name;
  int bitmap;
};
// Names are compared whole, so "C2" is not caught by the entry "C", and the order would matter
// only for a repeated name.
const channel_bitmap k_channel_bitmaps[] = {
    {"R", 239},  {"G", 235},  {"BLU", 241}, {"W", 242},  {"BK", 176}, {"C", 174},
    {"M", 175},  {"Y", 184},  {"C2", 174},  {"M2", 175}, {"Y2", 184}, {"G2", 236},
    {"G3", 236}, {"O", 232},  {"E", 242},   {"CR", 242}, {"BL2", 241},
};

const int k_halftone_controls[] = {1146, 1274, 1292, 1293, 1244, 1251, 1250, 1252};

// The slider rows the incomplete-profile rule leaves alone: black level, light-ink usage,
// borderless expansion and screen ink saturation.
bool keeps_slider(int row) { return row == 7 || row == 8 || row == 9 || row == 20 || row == 21; }

const int k_colour_pages = PAGE_COLOR | PAGE_CORRECTION | PAGE_INKCTRL;

// A negative value counts as off here; init_colour_pages tests for it separately and then leaves
// the colour pages alone.
bool screen_printing_on(const print_options_state *s) { return s->checkbox_value[ROW_SCREEN_ON] > 0; }

// Enables or disables a control; while screen printing is on the colour pages' controls
// stay disabled.
void set_enabled(const print_options_state *s, HWND control, bool enable) {
  if (!control) return;
  // Only enabling is held back. Disabling passes straight through, so the media mode can still
  // grey a control while screen printing is on.
  if (enable && screen_printing_on(s)) {
    HWND parent = GetParent(control);
    for (int kind : {PAGE_COLOR, PAGE_CORRECTION, PAGE_INKCTRL})
      if (parent && parent == page_of(s, kind)) return;
  }
  EnableWindow(control, enable);
}

// Only the last character counts: "none_0" gives 0 and a keyword ending in "12" gives 2. An empty
// keyword or one without a final digit also gives 0.
int keyword_digit(const std::string &keyword) {
  char last = keyword.empty() ? 0 : keyword.back();
  return last >= '0' && last <= '9' ? last - '0' : 0;
}

// Choices are numbered from 1 and 0 means none chosen, hence the minus one in the lookup. With
// first_when_unselected an unmade choice counts as the first media type; otherwise it gives mode
// 0, as does a number beyond the list.
int media_mode_of(const print_options_state *s, bool first_when_unselected) {
  const auto &media = s->choices.rows[ROW_MEDIA];
  int choice = s->selected[ROW_MEDIA];
  if (choice == 0 && first_when_unselected) choice = 1;
  if (choice < 1 || choice > static_cast<int>(media.size())) return 0;
  return keyword_digit(media[static_cast<size_t>(choice - 1)].keyword);
}

// The result points into the state's own list, so it must not be kept past a change of the
// choices. Null means no valid choice.
const std::string *selected_keyword(const print_options_state *s, int row) {
  const auto &list = s->choices.rows[row];
  int choice = s->selected[row];
  if (choice < 1 || choice > static_cast<int>(list.size())) return nullptr;
  return &list[static_cast<size_t>(choice - 1)].keyword;
}

std::vector<std::wstring> split_names(const std::wstring &list) {
  std::vector<std::wstring> names;
  size_t start = 0;
  // The test includes the end of the text, so the result always has a name: an empty list gives
  // one empty name, and "C,M," gives "C", "M" and an empty one. init_screen_page relies on this
  // when it takes names.size() - 1.
  while (start <= list.size()) {
    size_t comma = list.find(L',', start);
    if (comma == std::wstring::npos) comma = list.size();
    names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

int bitmap_of(const std::wstring &name) {
  for (const auto &b : k_channel_bitmaps) {
    std::wstring n(b.name, b.name + strlen(b.name));
    if (n == name) return b.bitmap;
  }
  return 0;
}

void show(HWND page, int id, bool visible) { ShowWindow(GetDlgItem(page, id), visible ? SW_SHOW : SW_HIDE); }

void init_screen_page(print_options_state *s, HWND page) {
  const bool on = screen_printing_on(s), multi = s->checkbox_value[ROW_MULTI_BLACK] > 0;
  // Everything is greyed first and box 1118 is then given back, since it is the switch that turns
  // screen printing on again.
  if (!on) {
    enable_children(page, false);
    EnableWindow(GetDlgItem(page, 1118), TRUE);
  }
  std::vector<std::wstring> names = split_names(s->choices.cartridge_colors);
  size_t next = 0;
  for (int i = 0; i < 12; ++i) {
    const channel_controls &c = k_channels[i];
    HWND box = GetDlgItem(page, c.box), bitmap = GetDlgItem(page, c.bitmap), text = GetDlgItem(page, c.text);
    // A hidden channel takes no name from the list. With the names "C,M" and the second of three
    // channels hidden, the first shows C and the third M.
    if (s->checkbox_value[ROW_FIRST_CHANNEL + i] < 0) {
      for (HWND w : {box, bitmap, text}) ShowWindow(w, SW_HIDE);
      continue;
    }
    // once the list is used up the last name serves the remaining channels
    const std::wstring &name = names[next < names.size() ? next : names.size() - 1];
    // The index stops at the end of the list: three visible channels with the names "C,M" show C,
    // M and M.
    if (next < names.size()) ++next;
    SetWindowTextW(text, name.c_str());
    if (int id = bitmap_of(name)) {
      auto *image = static_cast<HBITMAP>(LoadImageW(s->module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0,
                                                    LR_LOADTRANSPARENT | LR_LOADMAP3DCOLORS));
      if (image) {
        if (s->channel_bitmaps[i]) DeleteObject(s->channel_bitmaps[i]);
        // The state keeps the handle because the picture control does not free it; forget_page
        // deletes it when the page goes.
        s->channel_bitmaps[i] = image;
        SendMessageW(bitmap, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image));
      }
    }
    for (HWND w : {box, bitmap, text}) {
      ShowWindow(w, SW_SHOW);
      EnableWindow(w, on && multi);
    }
  }
  show_halftone_controls(page, s->selected[ROW_HALFTONING] == 1);
}

}  // namespace

int media_mode(const print_options_state *state) { return media_mode_of(state, false); }

void update_colour_space_combo(print_options_state *state) {
  const auto &models = state->choices.rows[ROW_COLORMODEL];
  int n = state->selected[ROW_COLORMODEL];
  // The upper limit is applied before the lower one, so an empty list ends with 1, and the size
  // test below then keeps the lookup inside the list.
  if (n > static_cast<int>(models.size())) n = static_cast<int>(models.size());
  if (n < 1) n = 1;
  state->selected[ROW_COLORMODEL] = n;
  // This is a prefix test, so "CMYKproof" counts as CMYK as well. One of the two colour space
  // combos is shown and the other hidden.
  bool cmyk = n <= static_cast<int>(models.size()) && models[static_cast<size_t>(n - 1)].keyword.rfind("CMYK", 0) == 0;
  ShowWindow(state->combo_window[ROW_CMYKSPACE], cmyk ? SW_SHOW : SW_HIDE);
  ShowWindow(state->combo_window[ROW_COLORSPACE], cmyk ? SW_HIDE : SW_SHOW);
}

void filter_choices_by_media_mode(print_options_state *state, int row) {
  if (row != ROW_INTENT && row != ROW_COLORMODEL) return;
  const auto &list = state->choices.rows[row];
  const int count = static_cast<int>(list.size());
  // Unlike media_mode, an unmade media choice counts here as the first media type.
  const int m = media_mode_of(state, true);
  std::vector<bool> available(static_cast<size_t>(count) + 1, false);
  const std::string *intent = selected_keyword(state, ROW_INTENT);
  const bool few_models = state->choices.rows[ROW_COLORMODEL].size() < 3;
  // Under these conditions the colour models shrink to "RGB" and "CMYKproof". The intent is read
  // from the state, so it has to be up to date before the colour models are filtered.
  const bool limited = m == 2 || (intent && *intent == "none_0");
  // An intent needs a media mode at least as high as its final digit: in mode 1 a keyword ending
  // in 1 stays and one ending in 2 goes. "none_0" passes that test in every mode but is dropped
  // when there are fewer than three colour models.
  for (int n = 1; n <= count; ++n) {
    const std::string &k = list[static_cast<size_t>(n - 1)].keyword;
    if (row == ROW_INTENT)
      available[static_cast<size_t>(n)] = m >= keyword_digit(k) && !(few_models && k == "none_0");
    else
      available[static_cast<size_t>(n)] = !limited || k == "RGB" || k == "CMYKproof";
  }
  int s = state->selected[row];
  if (s < 1 || s > count || !available[static_cast<size_t>(s)]) {
    // A choice that is no longer available moves to the nearest available one before it, and only
    // failing that to the next one after. With 1, 3 and 5 available, 4 becomes 3. If nothing is
    // available the number stays as it was.
    int before = s > count ? count : s - 1;
    while (before >= 1 && !available[static_cast<size_t>(before)]) --before;
    if (before >= 1) {
      s = before;
    } else {
      int after = s < 1 ? 1 : s + 1;
      while (after <= count && !available[static_cast<size_t>(after)]) ++after;
      if (after <= count) s = after;
    }
    state->selected[row] = s;
  }
  fill_combo(state->combo_window[row], list, &available, state->selected[row]);
}

// trigger is the id of the control the user changed, or 0 when the rules are merely applied again.
// Only the media combo, 1073, can bring up the warning.
void update_ink_controls(print_options_state *state, int trigger) {
  const int m = media_mode(state);
  // an incomplete profile (no colour data) leaves only the ink amounts to set
  for (int row : {ROW_QUALITY, ROW_INTENT, ROW_CARTRIDGE, ROW_COLORSPACE, ROW_CMYKSPACE})
    set_enabled(state, state->combo_window[row], m != 2);
  for (int row = 0; row < k_slider_rows; ++row)
    if (!keeps_slider(row)) set_enabled(state, state->slider_window[row], m != 2);
  // Each pair is a slider row and the lowest media mode that enables it: mode 4 enables rows 7, 2,
  // 3 and 4 but not 8 and 9. This pass must follow the loop above, which enables rows 2 to 4 in
  // mode 1 too.
  const struct {
    int row, minimum;
  } k_by_mode[] = {{8, 5}, {9, 6}, {7, 4}, {2, 3}, {3, 3}, {4, 3}};
  for (const auto &r : k_by_mode) set_enabled(state, state->slider_window[r.row], m >= r.minimum);

  if (HWND ink = page_of(state, PAGE_INKCTRL)) {
    const bool five = m == 5;
    for (int id : k_light_magenta_controls) show(ink, id, !five);
    // Ids are unique only within a page: 1238 on the main page is the logo picture.
    show(ink, 1238, five);
    SetDlgItemTextW(ink, 1191, ui_text(five ? "Bright Inks\nUsage" : "Bright Cyan\nUsage").c_str());
  }
  if (m == 2 && trigger == 1073) {
    std::wstring text = ui_text(
        "You have chosen an incomplete media profile without color data! This profile should only be used for "
        "printing color charts!");
    std::wstring caption = ui_text("Attention:");
    MessageBoxW(sheet_owner(state), text.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING | MB_SYSTEMMODAL);
  }
}

void enable_channel_controls(print_options_state *state, HWND page, bool enable) {
  if (!page) return;
  for (int i = 0; i < 12; ++i) {
    if (state->checkbox_value[ROW_FIRST_CHANNEL + i] < 0) continue;
    for (int id : {k_channels[i].box, k_channels[i].bitmap, k_channels[i].text})
      EnableWindow(GetDlgItem(page, id), enable);
  }
}

void show_halftone_controls(HWND page, bool visible) {
  if (!page) return;
  for (int id : k_halftone_controls) show(page, id, visible);
}

void init_colour_pages(int kind, print_options_state *state, HWND page) {
  if (kind == PAGE_COLOR) {
    update_colour_space_combo(state);
    update_ink_controls(state, 0);
    // The intent goes first, because this call may change the selected intent and the colour
    // models depend on it.
    filter_choices_by_media_mode(state, ROW_INTENT);
    filter_choices_by_media_mode(state, ROW_COLORMODEL);
  }
  if (kind == PAGE_INKCTRL) update_ink_controls(state, 0);
  if ((kind & k_colour_pages) && state->checkbox_value[ROW_SCREEN_ON] >= 0) {
    enable_children(page, !screen_printing_on(state));
    // enable_children has just enabled every control of the page, so the limits of the media mode
    // must be put back.
    if (!screen_printing_on(state)) update_ink_controls(state, 0);
  }
  if (kind == PAGE_SCREEN) init_screen_page(state, page);
}

void switch_screen_printing(print_options_state *state) {
  HWND page = page_of(state, PAGE_SCREEN);
  if (!page) return;
  const bool on = IsDlgButtonChecked(page, 1118) == BST_CHECKED;
  // Stored before any control is touched, because set_enabled reads this value to decide whether
  // it may enable.
  state->checkbox_value[ROW_SCREEN_ON] = on ? 1 : 0;
  enable_children(page, on);
  if (!on) EnableWindow(GetDlgItem(page, 1118), TRUE);
  // Enabling the whole page also enabled the channels, which are usable only with the multi-black
  // box checked.
  if (on && state->checkbox_value[ROW_MULTI_BLACK] <= 0) enable_channel_controls(state, page, false);
  for (int kind : {PAGE_COLOR, PAGE_CORRECTION, PAGE_INKCTRL})
    if (HWND p = page_of(state, kind)) enable_children(p, !on);
  update_ink_controls(state, 0);
}
