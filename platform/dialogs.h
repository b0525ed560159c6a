// The headless dialog model seen from outside the dialogs: what a user does to a control
// (played as the control would report it to its dialog), what a window shows (for tests,
// text dumps and pictures), and a property sheet frame that makes its pages when they are
// first shown and tells them Apply and Cancel as the common controls do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/win32_cpsui.h"

namespace platform {

// ---------------------------------------------------------------- a user's actions
// Each is false when the control cannot take it (no such window, disabled, hidden or of
// another kind). Owner-drawn controls that changed are drawn afterwards.
bool user_click(HWND control);                      // a button or check box (toggled)
bool user_choose(HWND combo, int index);            // a combo entry, as CBN_SELCHANGE and CBN_SELENDOK
bool user_slide(HWND trackbar, int position);       // a trackbar dragged to a position
bool user_arrow(HWND updown, int delta);            // an up-down arrow (+1 up, -1 down), UDN_DELTAPOS first
bool user_type(HWND edit, const std::wstring &text);  // typed into an edit field, then the focus leaves
bool user_tab(HWND tab, int index);                 // a tab chosen, TCN_SELCHANGE

// ---------------------------------------------------------------- what a window shows
struct window_state {
  std::string window_class;
  int id = 0;
  DWORD style = 0;
  RECT rect{};  // in its parent's client coordinates
  bool enabled = false, visible = false;
  std::wstring text;
  int check = 0;
  std::vector<std::wstring> items;  // combo entries or tabs
  std::vector<LONG_PTR> item_data;
  int selected = -1;
  int minimum = 0, maximum = 0, position = 0;  // trackbar, up-down
  HBITMAP image = nullptr;                     // a picture's bitmap, an owner-drawn control's drawing
};
bool describe_window(HWND window, window_state *out);
// The child windows in the order they were made.
std::vector<HWND> child_windows(HWND window);
// A text dump of a window's controls, one line each: id, class, state, text and what the
// kind holds. Dialogs within it (a tab's page) follow indented.
std::string dump_window(HWND window);
// Draws the owner-drawn controls that changed (the screen's paint).
void paint_window(HWND window);
// A bitmap's pixels as 0xRRGGBB, row by row from the top.
bool bitmap_pixels(HBITMAP bitmap, int *width, int *height, std::vector<uint32_t> *pixels);

// ---------------------------------------------------------------- a property sheet
// The frame of a property sheet: its root window holds the pages. A dialog page is made
// (WM_INITDIALOG with its page record) when it is first shown; Apply tells each made page
// PSN_APPLY and each option-item page's callback CPSUICB_REASON_APPLYNOW, in page order;
// Cancel tells the made pages PSN_RESET; closing destroys them.
class property_sheet {
 public:
  property_sheet();
  ~property_sheet();
  property_sheet(const property_sheet &) = delete;
  property_sheet &operator=(const property_sheet &) = delete;

  // A dialog page from its record (copied); its handle, null when refused.
  void *add_page(const PROPSHEETPAGEW &page);
  // An option-item page; applied through its callback.
  void *add_items(const COMPROPSHEETUI &items);

  HWND root() const { return root_; }
  size_t count() const { return pages_.size(); }
  // The page's window, made and initialised when needed (PSN_SETACTIVE follows); null for
  // an option-item page or a page whose dialog cannot be made.
  HWND show(size_t index);
  // The page's window when made, else null.
  HWND window(size_t index) const;
  bool is_item_page(size_t index) const;
  const PROPSHEETPAGEW *page_record(size_t index) const;
  const COMPROPSHEETUI *item_record(size_t index) const;
  size_t index_of(void *page) const;  // count() when unknown
  // Whether a page said PSM_CHANGED since the last Apply.
  bool changed() const { return changed_; }
  // Apply (ok: the OK button); false when a page refused it.
  bool apply(bool ok);
  void cancel();
  // Destroys the made pages (WM_DESTROY) and the root.
  void close();

 private:
  struct page {
    bool items;
    PROPSHEETPAGEW record;
    COMPROPSHEETUI item_record;
    std::wstring title;
    HWND window;
  };
  LONG_PTR frame_message(UINT message, WPARAM wparam, LPARAM lparam);
  void notify(size_t index, UINT code, LPARAM lparam);
  HWND root_ = nullptr;
  std::vector<page> pages_;
  bool changed_ = false;
  LONG_PTR last_answer_ = 0;
};

// A layer window with its own message handling (a frame's root).
HWND create_frame_window(const char *title, int width, int height,
                         std::function<LONG_PTR(UINT, WPARAM, LPARAM)> handler);

}  // namespace platform
