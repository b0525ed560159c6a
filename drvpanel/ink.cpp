// The consumption page: the queue's ink statistics file read into counters and shown as
// numbers and bars for the last job and in total, and the counters' reset.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drvpanel/controls.h"
#include "drvpanel/texts.h"
#include "platform/text.h"

// Turns the ink statistics file into rows of numbers and bars. Setting up the page creates the
// tab's child dialog, reads the file into the state's counters and lays out the rows; each bar's
// percentage and colour are packed into its window data, which the drawing code unpacks when the
// dialog is asked to paint it. A reset rewrites the file before the counters in memory change. The
// index of a channel in this table is also its index in the counters, and index 0 must stay the
// plain black.
const ink_channel ink_channels[k_ink_channels] = {
    {"K", "Black", 0, 0, 0},          {"KP", "Photo Black", 0, 0, 0},       {"K3", "Gray", 100, 100, 100},
    {"K4", "Bright Gray", 150, 150, 150}, {"Y", "Yellow", 255, 255, 0},   {"M", "Magenta", 255, 0, 255},
    {"C", "Cyan", 0, 255, 255},       {"M2", "Bright Magenta", 255, 150, 255}, {"C2", "Bright Cyan", 160, 255, 255},
    {"Y2", "Bright Yellow", 255, 255, 100}, {"R", "Red", 255, 0, 0},     {"G", "Green", 0, 255, 0},
    {"B", "Blue", 0, 0, 255},         {"O", "Optimizer", 150, 150, 150},  {"OR", "Orange", 255, 128, 0},
    {"O", "Violet", 255, 0, 128},     {"KR", "Pigment Black", 0, 0, 0},   {"KM", "Matte Black", 0, 0, 0},
    {"KG", "Photo Black", 0, 0, 0},   {"K2", "Dark Gray", 50, 50, 50},
};

// Indices into the channel table, each standing once, so that related inks come together: the
// blacks, the greys, then each colour beside its bright form. A channel added to the table needs
// an entry here to be shown.
const int ink_display_order[k_ink_channels] = {0, 1, 16, 17, 18, 2, 3, 19, 4, 9, 5, 7, 6, 8, 10, 11, 12, 13, 14, 15};

namespace {

// The name labels are 3211 to 3222 and the bars 3011 to 3022, so their numbers follow from the
// row; the value texts are not in one run and need the table below.
constexpr int k_rows = 12;
// the value texts of the twelve rows
const int k_value_ids[k_rows] = {3111, 3112, 3113, 3114, 3115, 3116, 3117, 3118, 3127, 3128, 3119, 3129};

// The tab control's data: the tab, its child dialog, the display rectangle and the
// dialogs of the two tabs.
struct ink_tab_data {
  HWND tab = nullptr, child = nullptr;
  RECT display{};
  int dialogs[2] = {188, 187};
};

// A window's rectangle in its parent's client coordinates.
RECT rect_in_parent(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
  HWND parent = GetParent(window);
  // Without a parent the rectangle stays in screen coordinates.
  if (parent) {
    ScreenToClient(parent, &corners[0]);
    ScreenToClient(parent, &corners[1]);
  }
  return RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

// Only the vertical position changes; the left edge and the size are kept. A control the dialog
// does not have is ignored.
void move_to_row(HWND window, int y) {
  if (!window) return;
  RECT r = rect_in_parent(window);
  MoveWindow(window, r.left, y, r.right - r.left, r.bottom - r.top, TRUE);
}

// Compares whole codes, so "K" does not match "KP". The first entry with the code wins, and an
// unknown code gives -1.
int channel_of(const char *code) {
  for (int row = 0; row < k_ink_channels; ++row)
    if (strcmp(ink_channels[row].code, code) == 0) return row;
  return -1;
}

// One line of the file: a counter, or nothing when it gives none.
void read_line(const std::string &line, print_options_state *s) {
  const char *prefix = nullptr;
  // The prefix may stand anywhere in the line, and the total is looked for first.
  size_t at = line.find("TotalInk_");
  bool total = at != std::string::npos;
  if (total) {
    prefix = "TotalInk_";
  } else {
    at = line.find("LastInk_");
    if (at == std::string::npos) return;
    prefix = "LastInk_";
  }
  size_t code_at = at + strlen(prefix);
  if (code_at >= line.size()) return;
  char code[3] = {line[code_at], 0, 0};
  // A code has one or two characters, the second being taken unless it is a blank or the equals
  // sign. "LastInk_KP=1234" gives the code "KP", row 1 and 1234 as its last value; "LastInk_M=5"
  // gives "M".
  if (code_at + 1 < line.size() && line[code_at + 1] != ' ' && line[code_at + 1] != '=') code[1] = line[code_at + 1];
  int row = channel_of(code);
  if (row < 0) return;
  size_t equals = line.find('=', code_at);
  if (equals == std::string::npos) return;
  const char *digits = line.c_str() + equals + 1;
  char *end = nullptr;
  long long value = strtoll(digits, &end, 10);
  // No digits after the equals sign means no value, and the channel is not marked as present. Text
  // after the number, such as a carriage return, is ignored.
  if (end == digits) return;
  ink_counter &c = s->counters[row];
  c.present = true;
  (total ? c.total : c.last) = value;
}

// The bar's data: the percentage in the top byte, the colour as 0xRRGGBB below.
LONG_PTR bar_data(int percent, const ink_channel &c) {
  // The percentage must already lie between 0 and 100 to fit its byte. Cyan at 50 percent becomes
  // 0x3200FFFF.
  return static_cast<LONG_PTR>((static_cast<uint32_t>(percent) << 24) |
                               (static_cast<uint32_t>(c.red) << 16) | (static_cast<uint32_t>(c.green) << 8) | c.blue);
}

std::wstring number_text(long long v) {
  wchar_t text[32];
  swprintf(text, 32, L"%lld", v);
  return text;
}

// Only the channels present get a line, so the same inks show up when the file is read again. No
// total lines are written, and the reader leaves a missing total at 0.
bool write_reset_file(const print_options_state *s) {
  std::string text = "[Orvantis_Ink_Info]\n[Last]\n";
  for (int row = 0; row < k_ink_channels; ++row)
    if (s->counters[row].present) text += std::string("LastInk_") + ink_channels[row].code + "=0\n";
  // written beside the file and moved over it, so a failed write leaves the counters whole
  std::wstring temporary = s->ink_file + L".new";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as a failure, as does a failing close; either way the old file is not
  // replaced.
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  ok = CloseHandle(file) && ok;
  // The handle has to be closed before this, because it was opened without sharing and would block
  // the move.
  if (ok) ok = MoveFileExW(temporary.c_str(), s->ink_file.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

}  // namespace

void read_ink_counters(const std::wstring &path, print_options_state *state) {
  // Cleared before anything can fail, so an unreadable file shows no values from an earlier
  // reading.
  for (auto &c : state->counters) c = ink_counter{};
  if (path.empty()) return;
  // Sharing for writing lets the file be read while another program has it open to update it.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string content;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) content.append(buffer, n);
  CloseHandle(file);
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    // The last line may lack its line feed; it then ends with the content.
    if (end == std::string::npos) end = content.size();
    // a line counts with its first 255 characters
    read_line(content.substr(start, end - start < 255 ? end - start : 255), state);
    start = end + 1;
  }
  // a printer with a particular black shows no plain black
  for (const char *black : {"KP", "KR", "KM", "KG"})
    if (state->counters[channel_of(black)].present) state->counters[0].present = false;
}

void show_ink_counters(print_options_state *state) {
  HWND child = state->ink_child;
  if (!child) return;
  // The largest value starts at 1, so the percentage below never divides by zero when all the last
  // values are 0.
  long long sum_last = 0, sum_total = 0, largest = 1;
  int present = 0;
  for (const auto &c : state->counters) {
    sum_last += c.last;
    sum_total += c.total;
    if (c.last > largest) largest = c.last;
    if (c.present) ++present;
  }
  // The rows' place is measured once, from the first and last name labels, while they still stand
  // where the dialog template put them. Later calls move the labels, so measuring again would
  // shift the layout; init_consumption_tabs sets -1 for a new dialog.
  if (state->layout_top0 < 0) {
    HWND first = GetDlgItem(child, 3211), last = GetDlgItem(child, 3222);
    if (!first || !last) return;
    RECT a = rect_in_parent(first), b = rect_in_parent(last);
    state->layout_top0 = a.top;
    state->layout_row_height = a.bottom - a.top + 1;
    state->layout_top11 = b.top;
  }
  // the rows shown spread over the room of twelve
  const int n = present < k_rows ? present : k_rows, h = state->layout_row_height, top0 = state->layout_top0,
            top11 = state->layout_top11;
  int gap = 0;
  if (n >= 2) {
    // The free height is shared among the rows, with the gap held between -8 and 8 pixels. With
    // rows 20 high, tops from 10 to 230 and 6 inks, (230 - 100 - 10 + 1) / 6 gives 20, which is
    // cut to 8.
    gap = (top11 - (n - 1) * h - top0 + 1) / n;
    gap = gap < -8 ? -8 : gap > 8 ? 8 : gap;
  }
  // Centres the block of rows. In the same example y = 10 + (230 - 100 - 40 - 10) / 2 = 50, and
  // the last row stands at 190, as far from 230 as the first is from 10.
  int y = top0 + (top11 + h * (1 - n) - (n - 1) * gap - top0) / 2;
  int next = 0;
  for (int row = 0; row < k_rows; ++row, y += h + gap) {
    while (next < k_ink_channels && !state->counters[ink_display_order[next]].present) ++next;
    HWND name = GetDlgItem(child, 3211 + row), bar = GetDlgItem(child, 3011 + row),
         value = GetDlgItem(child, k_value_ids[row]);
    // The channels have run out: the rows left over are hidden. In the other direction, channels
    // beyond the twelfth get no row.
    if (next >= k_ink_channels) {
      SetWindowTextW(value, L" ");
      for (HWND w : {value, bar, name}) ShowWindow(w, SW_HIDE);
      continue;
    }
    const int channel = ink_display_order[next++];
    const ink_counter &c = state->counters[channel];
    long long v, percent;
    // For the last job a bar is relative to the largest channel: 2500 of 5000 gives 50 percent and
    // the number 25. For the total the scale is fixed: 500000 becomes v = 50000, which gives 50
    // percent and the number 500. The added halves round to the nearest.
    if (state->ink_tab == 0) {
      v = c.last;
      percent = v * 100 / largest;
    } else {
      v = (c.total + 5) / 10;
      percent = (v + 500) / 1000;
    }
    // A value outside the range, from a negative or very large counter, would not fit the byte
    // that carries the percentage.
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    SetWindowTextW(value, number_text((v + 50) / 100).c_str());
    move_to_row(value, y);
    move_to_row(name, y);
    move_to_row(bar, y + 1);
    // The bar's data must be set before the bar is invalidated and updated below, since the
    // repaint reads it.
    SetWindowLongPtrW(bar, GWLP_USERDATA, bar_data(static_cast<int>(percent), ink_channels[channel]));
    SetWindowTextW(name, ui_text(ink_channels[channel].name).c_str());
    for (HWND w : {value, bar, name}) ShowWindow(w, SW_SHOW);
    InvalidateRect(bar, nullptr, TRUE);
    UpdateWindow(bar);
  }
  SetDlgItemTextW(child, 1212, ui_text("Total:").c_str());
  // Both sums are brought to the unit of the rows: the last values are divided by 100, the totals
  // by 1000.
  SetDlgItemTextW(child, 3130,
                  number_text(state->ink_tab == 0 ? (sum_last + 50) / 100 : (sum_total + 500) / 1000).c_str());
}

void draw_ink_bar(const DRAWITEMSTRUCT *draw) {
  // Only the twelve bars are drawn here; other owner-drawn controls are left alone.
  if (!draw || !draw->hDC || draw->CtlID < 3011 || draw->CtlID > 3022) return;
  auto data = static_cast<uint32_t>(GetWindowLongPtrW(draw->hwndItem, GWLP_USERDATA));
  int p = static_cast<int>(data >> 24);
  if (p > 100) p = 100;
  const COLORREF colour = RGB((data >> 16) & 0xFF, (data >> 8) & 0xFF, data & 0xFF), grey = RGB(225, 225, 225);
  const RECT &r = draw->rcItem;
  // The whole bar is filled first and the remainder is drawn over it from x. At 0 percent both
  // parts are grey, at 100 both have the ink's colour.
  HBRUSH full = CreateSolidBrush(p > 0 ? colour : grey);
  HGDIOBJ old = SelectObject(draw->hDC, full);
  RoundRect(draw->hDC, r.left, r.top, r.right, r.bottom, 6, 6);
  // The 5 pixels held back leave the second rectangle some width even at 100 percent. A bar 205
  // wide at 50 percent is divided 100 pixels from its left edge.
  const int x = r.left + (r.right - r.left - 5) * p / 100;
  HBRUSH rest = CreateSolidBrush(p < 100 ? grey : colour);
  SelectObject(draw->hDC, rest);
  RoundRect(draw->hDC, x, r.top, r.right, r.bottom, 6, 6);
  // The grey part has rounded corners on its left too; a strip of 3 pixels in the ink's colour
  // covers them and makes the division straight. It stays one pixel inside the top and bottom
  // outline.
  if (p > 0 && p < 100) {
    HBRUSH strip = CreateSolidBrush(colour);
    RECT edge{x, r.top + 1, x + 3, r.bottom - 1};
    FillRect(draw->hDC, &edge, strip);
    DeleteObject(strip);
  }
  // The old brush goes back first, because a brush must not be deleted while it is selected into
  // the device context.
  SelectObject(draw->hDC, old);
  DeleteObject(full);
  DeleteObject(rest);
}

void reset_ink_counters(print_options_state *state) {
  std::wstring question = platform::utf8_to_wide(get_ui_text("msg_resetinkcounters", 0)),
               caption = ui_text("Attention:");
  // only a given OK resets: a box that could not be shown is no consent
  if (MessageBoxW(sheet_owner(state), question.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONWARNING | MB_SYSTEMMODAL) !=
      IDOK)
    return;
  if (!write_reset_file(state)) {
    std::wstring failed = platform::utf8_to_wide(get_ui_text("msg_resetinkfailed", 0));
    MessageBoxW(sheet_owner(state), failed.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
    return;
  }
  // Reached only after the file was replaced. The present flags are kept, so the same rows stay
  // and show 0.
  for (auto &c : state->counters) c.last = c.total = 0;
  show_ink_counters(state);
}

void init_consumption_tabs(print_options_state *state, HWND page) {
  HWND tab = GetDlgItem(page, 1223);
  if (!tab) return;
  // The tab control's window data holds this record until free_consumption_tabs deletes it.
  auto *data = new ink_tab_data;
  data->tab = tab;
  SetWindowLongPtrW(tab, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
  const char *tabs[2] = {"Last Job", "Total Consumption"};
  for (int i = 0; i < 2; ++i) {
    std::wstring text = ui_text(tabs[i]);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    SendMessageW(tab, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  data->display = rect_in_parent(tab);
  // Turns the tab's rectangle into the area below its tabs. It follows the inserting of the tabs,
  // whose height counts, and comes before the child dialog, which reads the area while it is being
  // created.
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&data->display));
  if (!data->child) {
    int selected = static_cast<int>(SendMessageW(tab, TCM_GETCURSEL, 0, 0));
    data->child = CreateDialogParamW(state->module, MAKEINTRESOURCEW(data->dialogs[selected == 1 ? 1 : 0]), page,
                                     ink_bar_dialog_proc, reinterpret_cast<LPARAM>(data));
    if (data->child) ShowWindow(data->child, SW_SHOW);
  }
  RECT client{};
  GetClientRect(tab, &client);
  // On a wide tab the child is moved right and fitted to the client area. With a base unit of 8, b
  // is 36 * 8 / 4 = 72, so the child moves by 36 pixels and is 56 narrower than the tab.
  if (data->child && client.right > 480) {
    const int b = MulDiv(36, LOWORD(GetDialogBaseUnits()), 4);
    RECT r = rect_in_parent(data->child);
    MoveWindow(data->child, r.left + b / 2, r.top, client.right - b / 2 - 20, client.bottom - 30, TRUE);
  }
  // show_ink_counters needs the child, the tab number and the -1 that asks for a new measurement,
  // so these are set before it is called.
  state->ink_child = data->child;
  state->ink_tab = 0;
  state->layout_top0 = -1;
  read_ink_counters(state->ink_file, state);
  show_ink_counters(state);
}

void free_consumption_tabs(HWND page) {
  HWND tab = page ? GetDlgItem(page, 1223) : nullptr;
  if (!tab) return;
  delete reinterpret_cast<ink_tab_data *>(GetWindowLongPtrW(tab, GWLP_USERDATA));
  // Cleared so that a second call deletes nothing.
  SetWindowLongPtrW(tab, GWLP_USERDATA, 0);
}

LONG_PTR ink_bar_dialog_proc(HWND window, UINT message, WPARAM, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto *data = reinterpret_cast<ink_tab_data *>(lparam);
    // CreateDialogParamW sends this message before it returns, so the record's child field is not
    // yet set here; only the display area is used.
    SetWindowLongPtrW(window, GWLP_USERDATA, lparam);
    if (data)
      MoveWindow(window, data->display.left, data->display.top, data->display.right - data->display.left + 1,
                 data->display.bottom - data->display.top + 1, TRUE);
    return TRUE;
  }
  if (message == WM_DRAWITEM) {
    // The bars are children of this dialog, so their paint requests arrive here and not at the
    // page.
    draw_ink_bar(reinterpret_cast<const DRAWITEMSTRUCT *>(lparam));
    return TRUE;
  }
  return FALSE;
}
