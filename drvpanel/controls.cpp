// The page dialog procedure of the document pages and the binding of their controls to
// the option state: set-up, commands, the sliders' labels, the edit fields with their
// arrows, Apply and Cancel, and the main page's own rules.
#include "drvpanel/controls.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "drvpanel/texts.h"
#include "platform/text.h"

namespace {

// the control that stands for each page position, centred in the sheet
const int k_position_controls[6] = {1159, 1158, 1172, 1225, 1193, 1294};
// the borderless expansion: its trackbar and texts
const int k_expansion_controls[] = {1217, 1227, 1228, 1229};

// Position p and page bit 1 << p stand for the same page, so 8 gives 3. Zero or a combination of
// bits gives -1.
int position_of(int kind) {
  for (int p = 0; p < 6; ++p)
    if (kind == (1 << p)) return p;
  return -1;
}

// Null until WM_INITDIALOG has stored the slot, so callers have to test the result.
page_slot *slot_of(HWND window) { return reinterpret_cast<page_slot *>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// The first made page of the sheet tells once per Apply and Cancel what concerns the sheet.
bool first_made(const print_options_state *s, int position) {
  // With pages made at positions 1 and 3, only position 1 gets true. Position 0 always does.
  for (int p = 0; p < position; ++p)
    if (s->page_window[p]) return false;
  return true;
}

void centre_page(HWND page, int position) {
  HWND marker = GetDlgItem(page, k_position_controls[position]), parent = GetParent(page);
  if (!marker || !parent) return;
  RECT m, area;
  GetWindowRect(marker, &m);
  GetClientRect(parent, &area);
  POINT at{m.left, m.top};
  ScreenToClient(parent, &at);
  // The marker's left edge is measured in the sheet, and the result ends 10 pixels left of the
  // exact centre. In a sheet 600 wide, a marker 400 wide at 20 gives 100 - 20 - 10 = 70.
  int offset = (area.right - (m.right - m.left)) / 2 - at.x - 10;
  // Controls are only ever moved to the right; a page that already fills the sheet stays as laid
  // out.
  if (offset <= 0) return;
  for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(child, &r);
    POINT p{r.left, r.top};
    // MoveWindow wants a child's place relative to its page, while GetWindowRect gives screen
    // coordinates.
    ScreenToClient(page, &p);
    MoveWindow(child, p.x + offset, p.y, r.right - r.left + 1, r.bottom - r.top + 1, TRUE);
  }
}

int slider_row_of(HWND trackbar) {
  int id = GetDlgCtrlID(trackbar);
  for (int row = 0; row < k_slider_rows; ++row)
    if (slider_controls[row].trackbar == id) return row;
  return -1;
}

// The edit field and its arrows lead to the same row, so focus changes and arrow clicks share the
// row's limits and units.
int edit_row_of(int id) {
  for (int row = 0; row < k_edit_rows; ++row)
    if (edit_controls[row].edit == id || edit_controls[row].updown == id) return row;
  return -1;
}

// An edit field's text: the value in tenths (or units); false when it is no number.
bool edit_text_value(HWND edit, int row, int *value) {
  const edit_row &e = edit_controls[row];
  WCHAR text[64] = {};
  GetWindowTextW(edit, text, 64);
  WCHAR *end = nullptr;
  double v = wcstod(text, &end);
  // wcstod leaves end at the start when it finds no number. Trailing spaces are accepted, but
  // other trailing text such as "12 mm" is refused, and so are "inf" and "nan", which wcstod
  // itself would take.
  if (end == text) return false;
  while (*end == L' ') ++end;
  if (*end || !std::isfinite(v)) return false;
  // With a multiplier of 10, "2.5" becomes 25. The limits are compared while the number is still a
  // double, so a huge entry ends at the maximum instead of overflowing the conversion to int.
  double scaled = std::round(v * e.multiplier);  // half away from zero
  *value = scaled < e.minimum ? e.minimum : scaled > e.maximum ? e.maximum : static_cast<int>(scaled);
  return true;
}

void show_edit(print_options_state *s, int row) {
  // The multiplier sets the format: below 2 a whole number, up to 10 one decimal, above that
  // three. The stored value 25 with multiplier 10 shows as 2.5.
  const edit_row &e = edit_controls[row];
  WCHAR text[64];
  int v = s->edit_value[row];
  if (e.multiplier < 2)
    swprintf(text, 64, L"%d", v);
  else
    swprintf(text, 64, e.multiplier <= 10 ? L"%1.1f" : L"%1.3f", static_cast<double>(v) / e.multiplier);
  SetWindowTextW(s->edit_window[row], text);
  // The arrows count in units, not in stored values: 25 with a unit of 5 is position 5. arrow
  // multiplies by the unit again when it reads the position back.
  SendMessageW(s->updown_window[row], UDM_SETPOS32, 0, v / e.unit);
}

// The edit's text read back when the focus leaves it; a text that is no number shows the
// stored value again.
void read_edit(print_options_state *s, int row) {
  int value;
  if (edit_text_value(s->edit_window[row], row, &value)) s->edit_value[row] = value;
  // Done after a valid entry too, so that a value pulled to a limit or typed with extra decimals
  // appears in its stored form.
  show_edit(s, row);
}

// An up-down arrow moves the value itself; the control is told not to.
void arrow(print_options_state *s, const NMUPDOWN *n) {
  int row = edit_row_of(static_cast<int>(n->hdr.idFrom));
  if (row < 0 || !s->edit_window[row]) return;
  const edit_row &e = edit_controls[row];
  // The step is counted in units and multiplied back below: an arrow step of 10 with a unit of 5
  // gives 2 units, so the value moves by 10. Only the sign of iDelta is used, not its size.
  int step = e.arrow_step / e.unit;
  if (n->iDelta < 1) step = -step;
  int value;
  // The text is preferred to the stored value, so a number typed but not yet read back is the
  // starting point. Unreadable text falls back to the arrows' own position.
  if (!edit_text_value(s->edit_window[row], row, &value))
    value = static_cast<int>(SendMessageW(s->updown_window[row], UDM_GETPOS32, 0, 0)) * e.unit;
  value += e.unit * step;
  s->edit_value[row] = value < e.minimum ? e.minimum : value > e.maximum ? e.maximum : value;
  show_edit(s, row);
}

void show_expansion(HWND page, bool show) {
  for (int id : k_expansion_controls) ShowWindow(GetDlgItem(page, id), show ? SW_SHOW : SW_HIDE);
}

// The borderless box for a size's twin entry: a borderless size without its base keeps it
// checked and disabled, a size without twin unchecked and disabled, a custom size hides
// it; a size with a twin keeps the user's choice.
void show_borderless_box(print_options_state *s, HWND page, int entry) {
  HWND box = GetDlgItem(page, 1123);
  if (!box) return;
  // The forced values are written to the state and not just to the box, since the expansion
  // controls below follow s->borderless.
  if (entry == -3) s->borderless = false;
  if (entry == -2) s->borderless = true;
  if (entry == -1) s->borderless = false;
  SendMessageW(box, BM_SETCHECK, s->borderless ? BST_CHECKED : BST_UNCHECKED, 0);
  ShowWindow(box, entry == -3 ? SW_HIDE : SW_SHOW);
  // A positive entry is the number of the twin size; only then does the user have a choice to
  // make.
  EnableWindow(box, entry > 0);
  show_expansion(page, s->borderless);
}

// Without a valid paper size the answer is -1, the same as for a size without a twin.
int twin_entry(const print_options_state *s) {
  int choice = s->selected[ROW_PAGESIZE];
  return choice >= 1 && choice <= static_cast<int>(s->twins.size()) ? s->twins[choice - 1] : -1;
}

// The constraint filter's answer shown in the row's combo; a filter that leaves nothing
// or cannot ask leaves the combo as it is.
void refilter(print_options_state *s, int row) {
  std::vector<int> available;
  if (!filter_constrained_choices(s, row, &available) || available.empty() || !s->combo_window[row]) return;
  // Choice numbers start at 1, so the flags have one more entry than the list and entry 0 stays
  // unused.
  std::vector<bool> shown(s->choices.rows[row].size() + 1, false);
  for (int a : available) shown[static_cast<size_t>(a)] = true;
  fill_combo(s->combo_window[row], s->choices.rows[row], &shown, s->selected[row]);
}

void load_logo(sheet_page_data *d, HWND page) {
  print_options_state &s = d->options;
  // No logo is loaded in mode 0 or when bit 4 of the mode is set.
  if (d->gui_mode == 0 || (d->gui_mode & 4) || d->logo.empty() || d->config_dir.empty()) return;
  if (d->config_dir.size() + d->logo.size() >= 250) return;
  // the logo name is "folder\file"; the platform joins names with its own separator
  std::wstring name = d->logo;
  for (auto &c : name)
    if (c == L'\\') c = L'/';
  std::wstring path = d->config_dir + L"/oem/" + name;
  auto *bitmap = static_cast<HBITMAP>(
      LoadImageW(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_LOADTRANSPARENT));
  if (!bitmap) return;
  // LoadImageW hands over a bitmap that must be deleted; the state holds it until forget_page does
  // so.
  s.logo = bitmap;
  SendDlgItemMessageW(page, 1238, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

void init_main_page(sheet_page_data *d, HWND page) {
  print_options_state *s = &d->options;
  HWND box = GetDlgItem(page, 1123);
  if (box) SetWindowLongPtrW(box, GWLP_USERDATA, TAG_CHECKBOX);
  show_borderless_box(s, page, twin_entry(s));
  // without cartridge choices the quality combo takes their room
  if (s->choices.rows[ROW_CARTRIDGE].empty()) {
    ShowWindow(GetDlgItem(page, 1075), SW_HIDE);
    ShowWindow(GetDlgItem(page, 1115), SW_HIDE);
    HWND quality = GetDlgItem(page, 1072), media = GetDlgItem(page, 1073);
    RECT q, m;
    if (quality && media && GetWindowRect(quality, &q) && GetWindowRect(media, &m)) {
      POINT at{q.left, q.top};
      ScreenToClient(page, &at);
      // The left edge stays and the right edge moves to that of the media combo: with quality
      // starting at 100 and media ending at 400, the width becomes 300.
      MoveWindow(quality, at.x, at.y, m.right - q.left, q.bottom - q.top, TRUE);
    }
  }
  refilter(s, ROW_MEDIA);
  refilter(s, ROW_QUALITY);
  // Trigger 0 keeps the warning about an incomplete profile from appearing as the sheet opens.
  update_ink_controls(s, 0);
  load_logo(d, page);
}

// After a quality, media or cartridge choice (or an intent): the choices are read again
// and filtered, and the ink-control rules follow.
void refilter_after_choice(print_options_state *s, int trigger) {
  // All three combos are read before any is filled again, because fill_combo empties a combo and
  // then selects by the number in the state.
  for (int row : {ROW_CARTRIDGE, ROW_MEDIA, ROW_QUALITY})
    if (s->combo_window[row]) s->selected[row] = static_cast<int>(combo_item_data(s->combo_window[row]));
  refilter(s, ROW_MEDIA);
  refilter(s, ROW_QUALITY);
  if (page_of(s, PAGE_COLOR)) {
    if (s->combo_window[ROW_INTENT]) s->selected[ROW_INTENT] = static_cast<int>(combo_item_data(s->combo_window[ROW_INTENT]));
    // As in init_colour_pages, the intent must be settled before the colour models, whose filter
    // reads it.
    filter_choices_by_media_mode(s, ROW_INTENT);
    filter_choices_by_media_mode(s, ROW_COLORMODEL);
  }
  update_ink_controls(s, trigger);
}

// Writes one combo's choice at once.
void write_choice(print_options_state *s, int row) {
  // The caller checks that the combo exists. With nothing selected the number is 0, which fails
  // the range test below, so no option is written.
  s->selected[row] = static_cast<int>(combo_item_data(s->combo_window[row]));
  const auto &list = s->choices.rows[row];
  int choice = s->selected[row];
  if (choice >= 1 && choice <= static_cast<int>(list.size()))
    set_feature_option(s, combo_controls[row].keyword, list[static_cast<size_t>(choice - 1)].keyword.c_str());
}

// The controls of a page are read into the state before its Apply.
void read_page_controls(print_options_state *s, int kind) {
  // The page tables hold rows of all pages, so each loop picks those whose page bits match kind.
  // Rows without a window keep the value already in the state.
  HWND page = page_of(s, kind);
  if (!page) return;
  for (int row = 0; row < k_combo_rows; ++row)
    if ((combo_controls[row].page & kind) && s->combo_window[row])
      s->selected[row] = static_cast<int>(combo_item_data(s->combo_window[row]));
  if (kind == PAGE_MAIN && GetDlgItem(page, 1123)) s->borderless = IsDlgButtonChecked(page, 1123) == BST_CHECKED;
  for (int row = 0; row < k_slider_rows; ++row)
    if ((slider_controls[row].page & kind) && s->slider_window[row])
      s->slider_position[row] = trackbar_position(s->slider_window[row]);
  // A negative value marks an option the queue does not have. It is left negative, as a plain 0
  // would make it look like an option that is switched off.
  for (int row = 0; row < k_checkbox_rows; ++row)
    if ((checkbox_controls[row].page & kind) && s->checkbox_window[row] && s->checkbox_value[row] >= 0)
      s->checkbox_value[row] = SendMessageW(s->checkbox_window[row], BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

// A destroyed page's windows are forgotten.
void forget_page(print_options_state *s, int kind) {
  for (int row = 0; row < k_combo_rows; ++row)
    if (combo_controls[row].page & kind) s->combo_window[row] = nullptr;
  for (int row = 0; row < k_slider_rows; ++row)
    if (slider_controls[row].page & kind) s->slider_window[row] = nullptr;
  for (int row = 0; row < k_checkbox_rows; ++row)
    if (checkbox_controls[row].page & kind) s->checkbox_window[row] = nullptr;
  for (int row = 0; row < k_edit_rows; ++row)
    if (edit_controls[row].page & kind) s->edit_window[row] = s->updown_window[row] = nullptr;
  // The picture controls do not own these bitmaps, so they are deleted here and the handles
  // cleared to prevent a second delete.
  if (kind == PAGE_MAIN && s->logo) {
    DeleteObject(s->logo);
    s->logo = nullptr;
  }
  if (kind == PAGE_SCREEN)
    for (auto &b : s->channel_bitmaps)
      if (b) {
        DeleteObject(b);
        b = nullptr;
      }
  if (kind == PAGE_CONSUMPTION) {
    free_consumption_tabs(page_of(s, PAGE_CONSUMPTION));
    s->ink_child = nullptr;
  }
  int position = position_of(kind);
  if (position >= 0) s->page_window[position] = nullptr;
}

// A dialog procedure cannot return most results directly: the result goes into DWLP_MSGRESULT, and
// TRUE tells the dialog manager to use it.
LONG_PTR answer(HWND window, LONG_PTR result) {
  SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace

std::wstring ui_text(const char *english) {
  char plain[256];
  strip_markup(get_ui_text(english, 1), plain, 255);
  return platform::utf8_to_wide(plain);
}

HWND sheet_owner(const print_options_state *state) { return state->sheet_window; }

// Reaches each direct child, labels included, without regard to finer rules. After enabling a page
// the caller has to disable again what the media mode or the multi-black box rules out.
void enable_children(HWND page, bool enable) {
  for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    EnableWindow(child, enable);
}

// Gives the choice number that fill_combo stored with the item, not its place in the list. 0 means
// that nothing is selected.
LONG_PTR combo_item_data(HWND combo) {
  LONG_PTR selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  if (selected < 0) return 0;
  LONG_PTR data = SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(selected), 0);
  return data == CB_ERR ? 0 : data;
}

void fill_combo(HWND combo, const std::vector<feature_choice> &choices, const std::vector<bool> *available,
                int selected) {
  if (!combo) return;
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  int select = 0;
  for (size_t i = 0; i < choices.size(); ++i) {
    int number = static_cast<int>(i + 1);
    // Entries without a keyword or with one starting with an asterisk are not offered, but they
    // still use up a number, so the numbers keep matching the choice list.
    if (choices[i].keyword.empty() || choices[i].keyword[0] == '*') continue;
    if (available && (static_cast<size_t>(number) >= available->size() || !(*available)[static_cast<size_t>(number)]))
      continue;
    LONG_PTR index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choices[i].name.c_str()));
    // Skipped entries make the place in the combo differ from the choice number, so the number is
    // stored with the item. With only 2 and 4 available, the two items carry 2 and 4.
    SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(index), number);
    if (number == selected) select = static_cast<int>(index);
  }
  // If the wanted choice was left out, the first item is selected. The state is not changed here;
  // it learns of this when the combo is next read.
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(select), 0);
}

int trackbar_position(HWND trackbar) {
  int p = static_cast<int>(SendMessageW(trackbar, TBM_GETPOS, 0, 0));
  // A vertical trackbar has its minimum at the top, so the position is mirrored to make up mean
  // more: in a range of 0 to 100, position 30 reads as 70.
  if (GetWindowLongPtrW(trackbar, GWL_STYLE) & TBS_VERT)
    p = static_cast<int>(SendMessageW(trackbar, TBM_GETRANGEMAX, 0, 0) + SendMessageW(trackbar, TBM_GETRANGEMIN, 0, 0)) - p;
  return p;
}

void update_slider_label(print_options_state *state, int row) {
  HWND trackbar = state->slider_window[row];
  if (!trackbar) return;
  // init_page_controls stores the label's window as a property of the trackbar; it is null for a
  // slider without a label.
  HWND label = static_cast<HWND>(GetPropW(trackbar, PROP_CONTROL));
  if (label) SetWindowTextW(label, slider_label(row, trackbar_position(trackbar)).c_str());
}

void show_paper_dimensions(print_options_state *state) {
  HWND combo = state->combo_window[ROW_PAGESIZE], page = page_of(state, PAGE_MAIN);
  if (!combo || !page) return;
  LONG_PTR selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  // The buffer holds 127 characters and the closing zero, so a longer name is not fetched at all.
  if (selected < 0 || SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0) >= 128) return;
  WCHAR name[128] = {};
  SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(name));
  DWORD needed = 0;
  // The first call has no buffer and only asks for the size needed. It stays 0 if the printer has
  // no form of that name, and the old dimensions are then left in place.
  GetFormW(state->printer, name, 1, nullptr, 0, &needed);
  if (!needed) return;
  std::vector<BYTE> buffer(needed);
  if (!GetFormW(state->printer, name, 1, buffer.data(), needed, &needed)) return;
  const auto *form = reinterpret_cast<const FORM_INFO_1W *>(buffer.data());
  WCHAR text[64];
  // Form sizes are in thousandths of a millimetre and adding 500 rounds to the nearest: 215900
  // gives 216 and 279400 gives 279.
  swprintf(text, 64, L"(%d x %d mm)", (form->Size.cx + 500) / 1000, (form->Size.cy + 500) / 1000);
  SetDlgItemTextW(page, 1224, text);
}

void init_page_controls(int kind, print_options_state *state, HWND page) {
  int position = position_of(kind);
  if (position < 0 || !page) return;
  // Stored before the controls are bound, because the set-up steps at the end look pages up in the
  // state.
  state->page_window[position] = page;
  for (int row = 0; row < k_combo_rows; ++row) {
    const combo_row &r = combo_controls[row];
    if (!(r.page & kind) || !r.control) continue;
    HWND combo = GetDlgItem(page, r.control);
    if (!combo) continue;
    SetWindowLongPtrW(combo, GWLP_USERDATA, TAG_COMBO);
    state->combo_window[row] = combo;
    std::vector<bool> shown;
    if (row == ROW_PAGESIZE) {
      // a borderless size is chosen through its base size's box
      shown.assign(state->choices.rows[row].size() + 1, true);
      // A twin entry of 0 marks a size to leave out of the combo. The twins count from 0 and the
      // choice numbers from 1, hence i + 1.
      for (size_t i = 0; i < state->twins.size(); ++i) shown[i + 1] = state->twins[i] != 0;
    }
    fill_combo(combo, state->choices.rows[row], row == ROW_PAGESIZE ? &shown : nullptr, state->selected[row]);
  }
  for (int row = 0; row < k_edit_rows; ++row) {
    const edit_row &e = edit_controls[row];
    if (!(e.page & kind)) continue;
    HWND edit = GetDlgItem(page, e.edit), updown = GetDlgItem(page, e.updown);
    if (!edit || !updown) continue;
    state->edit_window[row] = edit;
    state->updown_window[row] = updown;
    for (HWND w : {edit, updown}) {
      SetWindowLongPtrW(w, GWLP_USERDATA, TAG_EDIT);
      // Stored as row + 1 because GetPropW returns null for a missing property, which row 0 would
      // look like.
      SetPropW(w, PROP_CONTROL, reinterpret_cast<HANDLE>(static_cast<intptr_t>(row + 1)));
    }
    // The range is in units like the position: 0 to 500 with a unit of 5 becomes 0 to 100. It must
    // be set before show_edit, as the control limits a position to its range.
    SendMessageW(updown, UDM_SETRANGE32, static_cast<WPARAM>(e.minimum / e.unit), e.maximum / e.unit);
    UDACCEL accel{0, static_cast<UINT>(e.arrow_step / e.unit)};
    SendMessageW(updown, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));
    show_edit(state, row);
  }
  for (int row = 0; row < k_slider_rows; ++row) {
    const slider_row &r = slider_controls[row];
    if (!(r.page & kind)) continue;
    HWND trackbar = GetDlgItem(page, r.trackbar);
    if (!trackbar) continue;
    HWND label = r.label ? GetDlgItem(page, r.label) : nullptr;
    if (label) SetPropW(label, PROP_CONTROL, reinterpret_cast<HANDLE>(static_cast<intptr_t>(row)));
    SetPropW(trackbar, PROP_CONTROL, label);
    state->slider_window[row] = trackbar;
    // The range comes before the position, because a trackbar moves a position outside its current
    // range to the nearest end.
    SendMessageW(trackbar, TBM_SETRANGEMIN, FALSE, r.minimum);
    SendMessageW(trackbar, TBM_SETRANGEMAX, TRUE, r.maximum);
    int p = state->slider_position[row];
    // The same mirroring as in trackbar_position, so a stored value survives being shown and read
    // back.
    if (GetWindowLongPtrW(trackbar, GWL_STYLE) & TBS_VERT) p = r.maximum + r.minimum - p;
    SendMessageW(trackbar, TBM_SETPOS, TRUE, p);
    update_slider_label(state, row);
  }
  for (int row = 0; row < k_checkbox_rows; ++row) {
    const checkbox_row &r = checkbox_controls[row];
    if (!(r.page & kind)) continue;
    HWND box = GetDlgItem(page, r.control);
    if (!box) continue;
    SetWindowLongPtrW(box, GWLP_USERDATA, TAG_CHECKBOX);
    state->checkbox_window[row] = box;
    SendMessageW(box, BM_SETCHECK, state->checkbox_value[row] > 0 ? BST_CHECKED : BST_UNCHECKED, 0);
    // an option the queue does not have cannot be set
    if (row == ROW_PREVIEW && state->checkbox_value[row] < 0) EnableWindow(box, FALSE);
  }
  // The main page needs the whole sheet data for its logo, not just the options, so the slot must
  // already be stored in the window.
  page_slot *slot = slot_of(page);
  if (kind == PAGE_MAIN && slot && slot->data) init_main_page(slot->data, page);
  // These rules refill combos and grey controls, so they run after the general binding above,
  // which would otherwise overwrite their result.
  if (kind & (PAGE_COLOR | PAGE_CORRECTION | PAGE_INKCTRL | PAGE_SCREEN)) init_colour_pages(kind, state, page);
  if (kind == PAGE_CONSUMPTION) init_consumption_tabs(state, page);
  if (kind == PAGE_MAIN) show_paper_dimensions(state);
}

void handle_page_command(print_options_state *state, int control) {
  HWND main_page = page_of(state, PAGE_MAIN);
  switch (control) {
    case 1022: {
      if (!main_page) return;
      // The new size has to be in the state first, since twin_entry looks it up there.
      state->selected[ROW_PAGESIZE] = static_cast<int>(combo_item_data(state->combo_window[ROW_PAGESIZE]));
      // The box is read only if it was visible and the new size leaves a choice. After a custom
      // size, which hides the box, the state's own value is kept.
      if (IsWindowVisible(GetDlgItem(main_page, 1123)) && twin_entry(state) > 0)
        state->borderless = IsDlgButtonChecked(main_page, 1123) == BST_CHECKED;
      show_borderless_box(state, main_page, twin_entry(state));
      show_paper_dimensions(state);
      return;
    }
    case 1123:
      if (!main_page) return;
      state->borderless = IsDlgButtonChecked(main_page, 1123) == BST_CHECKED;
      show_expansion(main_page, state->borderless);
      return;
    case 1072:
    case 1073:
    case 1075: {
      int row = control == 1072 ? ROW_QUALITY : control == 1073 ? ROW_MEDIA : ROW_CARTRIDGE;
      if (!state->combo_window[row]) return;
      write_choice(state, row);
      refilter_after_choice(state, control);
      return;
    }
    case 1111:
      if (!state->combo_window[ROW_INTENT]) return;
      write_choice(state, ROW_INTENT);
      refilter_after_choice(state, control);
      return;
    case 1273:
      if (!state->combo_window[ROW_COLORMODEL]) return;
      // Unlike quality, media, cartridge and intent, the colour model is not written at once; it
      // waits for Apply.
      state->selected[ROW_COLORMODEL] = static_cast<int>(combo_item_data(state->combo_window[ROW_COLORMODEL]));
      update_colour_space_combo(state);
      return;
    case 1118:
      switch_screen_printing(state);
      return;
    case 1239: {
      HWND page = page_of(state, PAGE_SCREEN);
      if (!page) return;
      state->checkbox_value[ROW_MULTI_BLACK] = IsDlgButtonChecked(page, 1239) == BST_CHECKED ? 1 : 0;
      enable_channel_controls(state, page, state->checkbox_value[ROW_MULTI_BLACK] > 0);
      return;
    }
    case 1257: {
      HWND page = page_of(state, PAGE_SCREEN);
      if (!page || !state->combo_window[ROW_HALFTONING]) return;
      state->selected[ROW_HALFTONING] = static_cast<int>(combo_item_data(state->combo_window[ROW_HALFTONING]));
      show_halftone_controls(page, state->selected[ROW_HALFTONING] == 1);
      return;
    }
    case 1214:
      reset_ink_counters(state);
      return;
    default:
      return;
  }
}

// The controls must be read first, or the write would use the values from before the user's last
// changes.
void apply_page_options(print_options_state *state, int kind) {
  read_page_controls(state, kind);
  write_page_options(state, kind);
}

LONG_PTR page_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    const auto *record = reinterpret_cast<const PROPSHEETPAGEW *>(lparam);
    auto *slot = record ? reinterpret_cast<page_slot *>(record->lParam) : nullptr;
    // The position is used as a shift count and as an index into six-entry arrays, so anything
    // outside 0 to 5 is refused here.
    if (!slot || !slot->data || slot->position < 0 || slot->position > 5) return FALSE;
    // Has to happen before the controls are set up, because init_page_controls and the
    // notifications it causes find the state through the slot.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(slot));
    print_options_state *s = &slot->data->options;
    s->sheet_window = GetParent(window);
    centre_page(window, slot->position);
    init_page_controls(1 << slot->position, s, window);
    translate_page_labels(1 << slot->position, window);
    return TRUE;
  }
  page_slot *slot = slot_of(window);
  // Windows sends some messages before WM_INITDIALOG; no slot is stored then and they are left to
  // the default handling.
  if (!slot || !slot->data) return FALSE;
  print_options_state *s = &slot->data->options;
  const int position = slot->position, kind = 1 << position;
  s->page_window[position] = window;
  switch (message) {
    case WM_NOTIFY: {
      const auto *n = reinterpret_cast<const NMHDR *>(lparam);
      if (!n) return FALSE;
      if (n->code == UDN_DELTAPOS) {
        arrow(s, reinterpret_cast<const NMUPDOWN *>(lparam));
        SendMessageW(GetParent(window), PSM_CHANGED, reinterpret_cast<WPARAM>(window), 0);
        // A nonzero result keeps the up-down control from moving by itself; arrow has already set
        // the new position.
        return answer(window, TRUE);
      }
      if (n->code == PSN_APPLY) {
        apply_page_options(s, kind);
        // Each page that has been made gets its own PSN_APPLY, but the counter must go up once per
        // Apply, so only the first page raises it.
        if (first_made(s, position) && s->private_part) ++s->private_part->change_counter;
        commit_immediate_options(s);
        sheet_page_data *d = slot->data;
        if (d->sheet_function)
          d->sheet_function(d->sheet, CPSFUNC_SET_RESULT, reinterpret_cast<LPARAM>(slot->page), CPSUI_OK);
        return answer(window, PSNRET_NOERROR);
      }
      if (n->code == PSN_RESET) {
        // Cancel likewise reaches every page made, and the options written at once need to be
        // restored only once.
        if (first_made(s, position)) restore_immediate_options(s);
        return answer(window, 0);
      }
      // Zero accepts the activation, and on PSN_KILLACTIVE it lets the user leave the page.
      if (n->code == PSN_SETACTIVE || n->code == PSN_KILLACTIVE || n->code == NM_RELEASEDCAPTURE)
        return answer(window, 0);
      if (n->code == TCN_SELCHANGE && kind == PAGE_CONSUMPTION) {
        s->ink_tab = static_cast<int>(SendMessageW(n->hwndFrom, TCM_GETCURSEL, 0, 0));
        show_ink_counters(s);
        return answer(window, 0);
      }
      return FALSE;
    }
    case WM_COMMAND: {
      HWND control = reinterpret_cast<HWND>(lparam);
      const int id = LOWORD(wparam), code = HIWORD(wparam);
      // A null handle means that the command came from a menu or accelerator and not from a
      // control.
      if (!control) return FALSE;
      LONG_PTR tag = GetWindowLongPtrW(control, GWLP_USERDATA);
      // Combos also report opening, closing and focus changes. Only a confirmed selection counts,
      // so the others neither mark the page as changed nor start a refilter.
      if (tag == TAG_COMBO && code != CBN_SELENDOK) return FALSE;
      if (tag == TAG_EDIT && code == EN_KILLFOCUS) {
        int row = edit_row_of(id);
        if (row >= 0 && s->edit_window[row]) read_edit(s, row);
      }
      // Tells the sheet that the page has changed, which enables its Apply button.
      SendMessageW(GetParent(window), PSM_CHANGED, reinterpret_cast<WPARAM>(window), 0);
      handle_page_command(s, id);
      return TRUE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      int row = slider_row_of(reinterpret_cast<HWND>(lparam));
      if (row < 0) return FALSE;
      update_slider_label(s, row);
      SendMessageW(GetParent(window), PSM_CHANGED, reinterpret_cast<WPARAM>(window), 0);
      return TRUE;
    }
    case WM_DRAWITEM:
      draw_ink_bar(reinterpret_cast<const DRAWITEMSTRUCT *>(lparam));
      return TRUE;
    case WM_DESTROY:
      // The child windows still exist at WM_DESTROY, so the bitmaps and tabs can be released
      // before the handles become invalid.
      forget_page(s, kind);
      return FALSE;
    default:
      return FALSE;
  }
}
