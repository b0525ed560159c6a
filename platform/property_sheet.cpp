// The frame of a property sheet without a screen: pages made when first shown, Apply and
// Cancel told to the pages in page order, PSM_CHANGED noted.
#include "platform/dialogs.h"

namespace platform {

namespace {
// the frame's size: the layer's pages are at most 260 by 250 dialog units
constexpr int k_frame_width = 540, k_frame_height = 540;
constexpr int k_page_x = 7, k_page_y = 28;
}  // namespace

// The frame's messages come back to frame_message through a lambda that holds this, so the sheet
// must stay at one address until close destroys the window.
property_sheet::property_sheet() {
  root_ = create_frame_window("property sheet", k_frame_width, k_frame_height,
                              [this](UINT message, WPARAM wparam, LPARAM lparam) {
                                return frame_message(message, wparam, lparam);
                              });
}

property_sheet::~property_sheet() { close(); }

LONG_PTR property_sheet::frame_message(UINT message, WPARAM, LPARAM) {
  if (message == PSM_CHANGED) changed_ = true;
  return 0;
}

void *property_sheet::add_page(const PROPSHEETPAGEW &record) {
  if (record.dwSize < sizeof(PROPSHEETPAGEW) || !record.pfnDlgProc) return nullptr;
  page p{};
  p.items = false;
  p.record = record;
  // The caller's title is copied when the flag announces one and it is a string; a resource number
  // leaves the title empty.
  if ((record.dwFlags & PSP_USETITLE) && record.pszTitle && !IS_INTRESOURCE(record.pszTitle)) {
    p.title = record.pszTitle;
  }
  pages_.push_back(p);
  pages_.back().record.pszTitle = pages_.back().title.c_str();
  // The handle is the page's place counted from 1, so that the first page's handle is not null.
  return reinterpret_cast<void *>(pages_.size());
}

void *property_sheet::add_items(const COMPROPSHEETUI &items) {
  if (items.cbSize < sizeof(COMPROPSHEETUI)) return nullptr;
  page p{};
  p.items = true;
  p.item_record = items;
  pages_.push_back(p);
  return reinterpret_cast<void *>(pages_.size());
}

// Turns a handle back into an index: with three pages, handle 2 gives 1, while null or 4 gives 3,
// which the lookups by index refuse as past the end.
size_t property_sheet::index_of(void *handle) const {
  size_t i = reinterpret_cast<size_t>(handle);
  return i >= 1 && i <= pages_.size() ? i - 1 : pages_.size();
}

bool property_sheet::is_item_page(size_t index) const { return index < pages_.size() && pages_[index].items; }

const PROPSHEETPAGEW *property_sheet::page_record(size_t index) const {
  return index < pages_.size() && !pages_[index].items ? &pages_[index].record : nullptr;
}

const COMPROPSHEETUI *property_sheet::item_record(size_t index) const {
  return index < pages_.size() && pages_[index].items ? &pages_[index].item_record : nullptr;
}

HWND property_sheet::window(size_t index) const {
  return index < pages_.size() && IsWindow(pages_[index].window) ? pages_[index].window : nullptr;
}

HWND property_sheet::show(size_t index) {
  if (index >= pages_.size() || pages_[index].items || !root_) return nullptr;
  page &p = pages_[index];
  // IsWindow rather than a null test, so that a page whose window has been destroyed is made
  // again.
  if (!IsWindow(p.window)) {
    // a page's dialog gets its page record at WM_INITDIALOG
    p.window = CreateDialogParamW(p.record.hInstance, p.record.pszTemplate, root_, p.record.pfnDlgProc,
                                  reinterpret_cast<LPARAM>(&p.record));
    if (!p.window) return nullptr;
    // A client rectangle starts at 0,0, so its right and bottom are the width and height that
    // MoveWindow takes.
    RECT r;
    GetClientRect(p.window, &r);
    MoveWindow(p.window, k_page_x, k_page_y, r.right, r.bottom, FALSE);
    ShowWindow(p.window, SW_SHOW);
  }
  // the other made pages are hidden behind it
  for (size_t i = 0; i < pages_.size(); ++i)
    if (i != index && IsWindow(pages_[i].window)) ShowWindow(pages_[i].window, SW_HIDE);
  ShowWindow(p.window, SW_SHOW);
  notify(index, PSN_SETACTIVE, 0);
  paint_window(root_);
  return p.window;
}

// The index is not checked, so callers pass a page with a live window. The answer lands in
// last_answer_, which the next notification overwrites.
void property_sheet::notify(size_t index, UINT code, LPARAM lparam) {
  PSHNOTIFY n{};
  n.hdr.hwndFrom = root_;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lparam;
  last_answer_ = SendMessageW(pages_[index].window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Pages without a window are passed over, and an item page's answer is ignored. When a page
// refuses, those before it have already been told to apply, and changed_ is not cleared.
bool property_sheet::apply(bool ok) {
  for (size_t i = 0; i < pages_.size(); ++i) {
    page &p = pages_[i];
    if (p.items) {
      if (!p.item_record.pfnCallBack) continue;
      CPSUICBPARAM cb{};
      cb.cbSize = sizeof cb;
      cb.Reason = CPSUICB_REASON_APPLYNOW;
      cb.pOptItem = p.item_record.pOptItem;
      cb.cOptItem = p.item_record.cOptItem;
      cb.UserData = p.item_record.UserData;
      p.item_record.pfnCallBack(&cb);
      continue;
    }
    if (!IsWindow(p.window)) continue;
    notify(i, PSN_APPLY, ok ? TRUE : FALSE);
    // a page that refuses keeps the sheet open
    if (last_answer_ == PSNRET_INVALID || last_answer_ == PSNRET_INVALID_NOCHANGEPAGE) return false;
  }
  changed_ = false;
  paint_window(root_);
  return true;
}

void property_sheet::cancel() {
  for (size_t i = 0; i < pages_.size(); ++i)
    if (!pages_[i].items && IsWindow(pages_[i].window)) notify(i, PSN_RESET, 0);
}

// Destroying the frame takes the page windows with it, so their handles are dropped too. The page
// records stay, but show returns null without a root, and a second close destroys nothing.
void property_sheet::close() {
  if (root_) DestroyWindow(root_);
  root_ = nullptr;
  for (auto &p : pages_) p.window = nullptr;
}

}  // namespace platform
