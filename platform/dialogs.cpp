// The headless window tree: windows and dialog controls addressed by id, messages sent
// at once to a dialog's procedure or to a control's own handling, dialogs made from the
// template resources of a module, and what a user does to the controls.
#include "platform/dialogs.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/text.h"

using platform::utf8_to_wide;
using platform::wide_to_utf8;

// One record serves every kind of window, and window_class decides which of the control fields
// mean anything. Records are reached through raw handles, so a handle must be found in windows()
// under g_mutex before any field is read.
struct platform_hwnd {
  std::string title;  // UTF-8: a window's title, a control's text
  HWND parent = nullptr;
  int id = 0;
  std::string window_class;  // "" a top window, "#32770" a dialog, else a control class
  DWORD style = 0;
  RECT rect{};  // in the parent's client coordinates
  bool enabled = true, visible = true;
  // Any window has user_data; msg_result and dlg_user can be reached through the window long calls
  // only when the window is a dialog.
  LONG_PTR user_data = 0, msg_result = 0, dlg_user = 0;
  DLGPROC proc = nullptr;
  // When set, it is used instead of proc, and it is not given the text messages, which
  // SendMessageW answers first.
  std::function<LONG_PTR(UINT, WPARAM, LPARAM)> handler;
  HINSTANCE module = nullptr;
  // Kept in order of creation, which is also the order of GW_HWNDNEXT and of the search in
  // GetDlgItem. A parent owns its children: freeing it frees them.
  std::vector<HWND> children;
  std::map<std::wstring, HANDLE> props;
  // control state
  int check = 0;
  // Entries of a combo box or labels of a tab control. item_data runs parallel to it, so both must
  // grow, shrink and clear together.
  std::vector<std::wstring> items;
  std::vector<LONG_PTR> item_data;
  // Index into items, or -1 when nothing is selected.
  int selected = -1;
  // Shared by trackbars and up-down controls. An up-down may have its minimum above its maximum,
  // so its range is sorted before clamping.
  int minimum = 0, maximum = 100, position = 0;
  std::vector<UDACCEL> accel;
  HBITMAP image = nullptr;  // a picture's bitmap
  bool owns_image = false;  // loaded from the template: freed with the control
  HBITMAP drawn = nullptr;  // an owner-drawn control's surface
  // The surface is out of date: set on creation, invalidation, resizing and showing of an
  // owner-drawn control, cleared by paint_tree.
  bool dirty = false;
};

namespace {

// Guards the set of windows, every record in it and the two globals below. It is let go before a
// dialog procedure or a handler runs, since those call back into this layer and may destroy
// windows. Being recursive, it can be taken again by the thread that holds it.
std::recursive_mutex g_mutex;
// The set of live windows is allocated once and never freed, so a handle can still be checked
// while other static objects are being destroyed at exit.
std::set<HWND> &windows() {
  static auto *s = new std::set<HWND>;
  return *s;
}
HWND g_foreground = nullptr;
bool g_alt_down = false;

// Dialog units: the layer's dialog font has base units of 8 by 16 pixels.
constexpr int k_base_x = 8, k_base_y = 16;

// Looks the address up without reading through it, so a handle to a destroyed window can be passed
// in. The caller holds g_mutex, and the answer holds only as long as the lock does.
bool valid(HWND w) { return w && windows().count(w) != 0; }

// Class names compare without regard to case. The handle is dereferenced, so it has to be valid
// already.
bool is_class(HWND w, const char *cls) { return strcasecmp(w->window_class.c_str(), cls) == 0; }
bool is_dialog(HWND w) { return w->window_class == "#32770"; }
bool is_checkbox(HWND w) {
  return is_class(w, WC_BUTTONA) && (w->style & BS_TYPEMASK) == (BS_AUTOCHECKBOX & BS_TYPEMASK);
}
bool is_owner_drawn(HWND w) { return is_class(w, WC_STATICA) && (w->style & SS_TYPEMASK) == SS_OWNERDRAW; }

// Every window and control is created here, registered in windows() and appended to its parent's
// children. A parent that is no longer alive gives null and creates nothing.
HWND make_window(HWND parent, const std::string &cls, DWORD style, int id, RECT rect, const std::string &text) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (parent && !valid(parent)) return nullptr;
  HWND w = new platform_hwnd;
  w->title = text;
  w->parent = parent;
  w->id = id;
  w->window_class = cls;
  w->style = style;
  w->rect = rect;
  // A top window starts visible whatever its style says; a child needs WS_VISIBLE.
  w->visible = parent == nullptr || (style & WS_VISIBLE) != 0;
  w->enabled = (style & WS_DISABLED) == 0;
  // An owner-drawn control starts dirty, so the first paint asks its parent to draw it.
  w->dirty = is_owner_drawn(w);
  if (is_class(w, UPDOWN_CLASSA)) w->maximum = 100;
  windows().insert(w);
  if (parent) parent->children.push_back(w);
  return w;
}

// Frees the whole subtree, children first, with g_mutex held by the caller. It does not touch the
// parent's child list, so the loop over w->children stays valid during the recursion, and the
// caller must unlink the topmost window itself.
void free_window_locked(HWND w) {
  for (HWND c : w->children) free_window_locked(c);
  windows().erase(w);
  if (g_foreground == w) g_foreground = nullptr;
  // Only a bitmap loaded from a template belongs to the control. One set with STM_SETIMAGE is left
  // to whoever set it.
  if (w->owns_image && w->image) DeleteObject(w->image);
  if (w->drawn) DeleteObject(w->drawn);
  delete w;
}

// WM_DESTROY to the window, then to its children, as Windows sends it.
void send_destroy(HWND w) {
  // The list is copied because a window may destroy some of its children while it handles
  // WM_DESTROY. Each child is checked again when its own turn comes.
  std::vector<HWND> children;
  bool talks;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!valid(w)) return;
    children = w->children;
    // Plain controls have neither a procedure nor a handler, so nothing is sent to them, but their
    // children are still visited.
    talks = w->proc || w->handler;
  }
  if (talks) SendMessageW(w, WM_DESTROY, 0, 0);
  for (HWND c : children) send_destroy(c);
}

// Climbs to the window without a parent. Null when w itself is gone, which callers can pass
// straight on to paint_tree.
HWND top_of(HWND w) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  while (valid(w) && w->parent) w = w->parent;
  return valid(w) ? w : nullptr;
}

// Usable by a user: the control and every window above it shown and enabled.
bool usable(HWND w, const char *cls) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // A null cls accepts a window of any class.
  if (!valid(w) || (cls && !is_class(w, cls))) return false;
  for (HWND p = w; p; p = p->parent)
    if (!p->visible || !p->enabled) return false;
  return true;
}

// ---------------------------------------------------------------- module resources

struct module_search {
  // The address to look for goes in; name and found come back through the untyped pointer that
  // dl_iterate_phdr hands to its callback.
  ElfW(Addr) address;
  std::string name;
  bool found;
};

// Called once for each loaded module. A nonzero return stops the iteration, so the search ends at
// the module that contains the address.
int match_module(struct dl_phdr_info *info, size_t, void *data) {
  auto *s = static_cast<module_search *>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &p = info->dlpi_phdr[i];
    if (p.p_type != PT_LOAD) continue;
    ElfW(Addr) start = info->dlpi_addr + p.p_vaddr;
    // The range excludes its end: a segment at 0x1200 with a size of 0x300 takes addresses 0x1200
    // to 0x14FF.
    if (s->address >= start && s->address < start + p.p_memsz) {
      s->name = info->dlpi_name ? info->dlpi_name : "";
      s->found = true;
      return 1;
    }
  }
  return 0;
}

}  // namespace

namespace platform {

// The exported data "PREFIX_ID" of a loaded module (null: the program); null when none.
const void *module_resource(HINSTANCE module, const char *prefix, unsigned id) {
  void *handle = nullptr;
  if (!module) {
    handle = dlopen(nullptr, RTLD_LAZY);
  } else {
    // A module handle is treated as an address somewhere inside the module, and the loader's own
    // list turns it into a file name. An address in no loaded segment gives null.
    module_search s{reinterpret_cast<ElfW(Addr)>(module), "", false};
    dl_iterate_phdr(match_module, &s);
    if (!s.found) return nullptr;
    // only a module that is loaded already
    handle = s.name.empty() ? dlopen(nullptr, RTLD_LAZY) : dlopen(s.name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  }
  // An empty name stands for the main program, which dlopen opens with a null path. RTLD_NOLOAD
  // gives null instead of loading a library anew.
  if (!handle) return nullptr;
  char symbol[64];
  // Prefix "platform_dialog" and id 101 look up the symbol "platform_dialog_101".
  snprintf(symbol, sizeof symbol, "%s_%u", prefix, id);
  const void *data = dlsym(handle, symbol);
  // This drops only the reference taken above. The data stays mapped as long as the module is kept
  // loaded by someone else, so the returned pointer must not outlive the module.
  dlclose(handle);
  return data;
}

}  // namespace platform

// ---------------------------------------------------------------- windows of the layer

HWND platform_create_window(const char *title) {
  return make_window(nullptr, "", 0, 0, RECT{0, 0, 640, 480}, title ? title : "");
}

// The control is a static one whatever it is used for, so it answers only the text and image
// messages.
HWND platform_create_control(HWND parent, int id, const char *text) {
  return make_window(parent, WC_STATICA, WS_CHILD | WS_VISIBLE, id, RECT{0, 0, 80, 16}, text ? text : "");
}

// Frees the window and its subtree without sending WM_DESTROY; DestroyWindow sends that before it
// comes here. A handle that is already dead is ignored.
void platform_destroy_window(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window)) return;
  // The parent must forget the child before it is freed, or its list would keep a dangling handle.
  if (window->parent) {
    auto &c = window->parent->children;
    for (size_t i = 0; i < c.size(); ++i)
      if (c[i] == window) c.erase(c.begin() + static_cast<long>(i));
  }
  free_window_locked(window);
}

HWND platform::create_frame_window(const char *title, int width, int height,
                                   std::function<LONG_PTR(UINT, WPARAM, LPARAM)> handler) {
  HWND w = make_window(nullptr, "", 0, 0, RECT{0, 0, width, height}, title ? title : "");
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // The handler is stored after the window has been registered, so no message is sent to it during
  // creation.
  w->handler = std::move(handler);
  return w;
}

BOOL DestroyWindow(HWND window) {
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!valid(window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  // Messages go out first, while the whole tree still exists and without the lock. If a handler
  // destroys the window itself, the call below finds it invalid and does nothing, and the result
  // is still TRUE.
  send_destroy(window);
  platform_destroy_window(window);
  return TRUE;
}

// Searches direct children only, not the controls of a nested dialog. With duplicate ids the one
// created first wins.
HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (valid(dialog))
    for (HWND w : dialog->children)
      if (w->id == id) return w;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return valid(window) ? window->id : 0;
}

HWND GetParent(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return valid(window) ? window->parent : nullptr;
}

HWND GetWindow(HWND window, UINT relation) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window)) return nullptr;
  if (relation == GW_CHILD) return window->children.empty() ? nullptr : window->children.front();
  // A top window has no sibling list here, so it has no next window. The last child gives null as
  // well.
  if (relation == GW_HWNDNEXT && window->parent) {
    auto &c = window->parent->children;
    for (size_t i = 0; i + 1 < c.size(); ++i)
      if (c[i] == window) return c[i + 1];
  }
  return nullptr;
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Null text clears the title. The title is written directly, with no WM_SETTEXT sent to the
  // window's procedure.
  window->title = text ? wide_to_utf8(text) : "";
  return TRUE;
}

int GetWindowTextW(HWND window, LPWSTR text, int size) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window) || !text || size <= 0) {
    SetLastError(valid(window) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::wstring w = utf8_to_wide(window->title);
  // size counts the terminator: "Hello" with a size of 4 is cut to "Hel" and 3 is returned. The
  // copy of w.size() + 1 characters below includes the terminating zero.
  if (w.size() >= static_cast<size_t>(size)) w.resize(static_cast<size_t>(size) - 1);
  wmemcpy(text, w.c_str(), w.size() + 1);
  return static_cast<int>(w.size());
}

// A missing control needs no check here: GetDlgItem gives null, which SetWindowTextW rejects with
// FALSE.
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) { return SetWindowTextW(GetDlgItem(dialog, id), text); }

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size) {
  HWND w = GetDlgItem(dialog, id);
  if (!w) {
    // The buffer is emptied so that a caller who ignores the result reads an empty string, not old
    // contents.
    if (text && size > 0) text[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(w, text, size));
}

BOOL IsWindow(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return valid(window) ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window)) return FALSE;
  g_foreground = window;
  return TRUE;
}

HWND GetForegroundWindow(void) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return g_foreground;
}

short GetKeyState(int key) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // Only Alt is tracked. The high bit marks a key as down, which makes the returned short
  // negative, so callers can test for either.
  return key == VK_MENU && g_alt_down ? static_cast<short>(0x8000) : 0;
}

void keybd_event(BYTE key, BYTE, DWORD flags, ULONG_PTR) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // The sole writer of the Alt state that GetKeyState reads. Other keys are ignored.
  if (key == VK_MENU) g_alt_down = !(flags & KEYEVENTF_KEYUP);
}

BOOL EnableWindow(HWND window, BOOL enable) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window)) return FALSE;
  bool was_disabled = !window->enabled;
  window->enabled = enable != FALSE;
  // The result tells whether the window was disabled before, not whether the call succeeded:
  // enabling an enabled window gives FALSE.
  return was_disabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return valid(window) && window->enabled ? TRUE : FALSE;
}

// Changes this window's own flag only, and returns whether that flag was set before. Every command
// other than SW_HIDE shows the window.
BOOL ShowWindow(HWND window, int command) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window)) return FALSE;
  bool was = window->visible;
  window->visible = command != SW_HIDE;
  // paint_tree skips hidden windows, so a control that comes into view is marked to be drawn
  // afresh.
  if (window->visible && !was && is_owner_drawn(window)) window->dirty = true;
  return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window)) return FALSE;
  // A window counts as visible only if every window above it is shown too, so this may be FALSE
  // right after ShowWindow showed the window itself.
  for (HWND p = window; p; p = p->parent)
    if (!p->visible) return FALSE;
  return TRUE;
}

namespace {

// Adds up the offsets to the top: a control at (10,20) in a window at (100,50) has its origin at
// (110,70). Windows have no frame or title bar here, so one origin serves both the window and its
// client area. The caller holds g_mutex.
POINT origin_of(HWND w) {
  POINT p{0, 0};
  for (; w; w = w->parent) {
    p.x += w->rect.left;
    p.y += w->rect.top;
  }
  return p;
}

}  // namespace

BOOL GetWindowRect(HWND window, LPRECT rect) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window) || !rect) return FALSE;
  POINT o = origin_of(window);
  *rect = RECT{o.x, o.y, o.x + window->rect.right - window->rect.left, o.y + window->rect.bottom - window->rect.top};
  return TRUE;
}

BOOL GetClientRect(HWND window, LPRECT rect) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window) || !rect) return FALSE;
  *rect = RECT{0, 0, window->rect.right - window->rect.left, window->rect.bottom - window->rect.top};
  return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window) || width < 0 || height < 0) return FALSE;
  // Only a change of size makes an owner-drawn surface stale; a mere move keeps the picture.
  bool resized = width != window->rect.right - window->rect.left || height != window->rect.bottom - window->rect.top;
  window->rect = RECT{x, y, x + width, y + height};
  if (resized && is_owner_drawn(window)) window->dirty = true;
  return TRUE;
}

// The window to insert after is ignored, and SWP_NOMOVE and SWP_NOSIZE are the only flags looked
// at.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int width, int height, UINT flags) {
  RECT r;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!valid(window)) return FALSE;
    r = window->rect;
  }
  // What a flag says to keep is filled in from the current rectangle, so MoveWindow can always
  // take all four values. It checks the window again, as the lock was released in between.
  if (flags & SWP_NOMOVE) {
    x = r.left;
    y = r.top;
  }
  if (flags & SWP_NOSIZE) {
    width = r.right - r.left;
    height = r.bottom - r.top;
  }
  return MoveWindow(window, x, y, width, height, TRUE);
}

// A null window stands for the screen, on either side. A dead handle, or null points with a
// nonzero count, changes nothing and returns 0.
int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if ((from && !valid(from)) || (to && !valid(to)) || (!points && count)) return 0;
  POINT a = from ? origin_of(from) : POINT{0, 0}, b = to ? origin_of(to) : POINT{0, 0};
  // From an origin of (110,70) to one of (100,50) the shift is (10,20), so the point (1,2) becomes
  // (11,22).
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // The shift is packed with x in the low word and y in the high word. Each is cut to 16 bits, so
  // a caller must read the halves as signed.
  return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
  // The check also turns away a null window, which MapWindowPoints would take for the screen.
  if (!IsWindow(window) || !point) return FALSE;
  MapWindowPoints(nullptr, window, point, 1);
  return TRUE;
}

LONG GetDialogBaseUnits(void) { return MAKELONG(k_base_x, k_base_y); }

// The dialog is only checked for being alive, as all dialogs share the same base units. A base
// width is 4 horizontal units and a base height 8 vertical ones, so 50 by 14 units become 100 by
// 28 pixels.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
  if (!IsWindow(dialog) || !rect) return FALSE;
  rect->left = MulDiv(rect->left, k_base_x, 4);
  rect->right = MulDiv(rect->right, k_base_x, 4);
  rect->top = MulDiv(rect->top, k_base_y, 8);
  rect->bottom = MulDiv(rect->bottom, k_base_y, 8);
  return TRUE;
}

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // The product of two ints always fits in 64 bits, so only the quotient can be out of range.
  // Adding half the divisor to the absolute values rounds: 5 * 1 / 2 gives (5 + 1) / 2 = 3, and -5
  // gives -3.
  int64_t p = static_cast<int64_t>(number) * numerator;
  // rounded half away from zero, as Windows does
  int64_t q = (p >= 0) == (denominator > 0) ? (llabs(p) + llabs(denominator) / 2) / llabs(denominator)
                                            : -((llabs(p) + llabs(denominator) / 2) / llabs(denominator));
  // -1 reports an overflow or a zero denominator, but it can also be a true result, such as -2 * 1
  // / 2.
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Every window has user data and a style; the two indexes after them exist for dialogs alone and
  // otherwise end in ERROR_INVALID_PARAMETER.
  if (index == GWLP_USERDATA) return window->user_data;
  if (index == GWL_STYLE) return static_cast<LONG_PTR>(window->style);
  if (is_dialog(window) && index == DWLP_MSGRESULT) return window->msg_result;
  if (is_dialog(window) && index == DWLP_USER) return window->dlg_user;
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Picks the field once, so that reading the old value and storing the new one share the code
  // below. The style is not among the slots: it can be read but not set this way.
  LONG_PTR *slot = index == GWLP_USERDATA                          ? &window->user_data
                   : is_dialog(window) && index == DWLP_MSGRESULT ? &window->msg_result
                   : is_dialog(window) && index == DWLP_USER      ? &window->dlg_user
                                                                   : nullptr;
  if (!slot) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LONG_PTR old = *slot;
  *slot = value;
  return old;
}

BOOL SetPropW(HWND window, LPCWSTR name, HANDLE data) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window) || !name) return FALSE;
  // An existing property of the same name is replaced. The window keeps the handle without owning
  // it, so destroying the window does not release what the handle refers to.
  window->props[name] = data;
  return TRUE;
}

HANDLE GetPropW(HWND window, LPCWSTR name) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window) || !name) return nullptr;
  auto it = window->props.find(name);
  // Null means either that there is no such property or that null was stored under the name.
  return it == window->props.end() ? nullptr : it->second;
}

// Takes the entry out and gives the handle back, so the caller can release what it stands for.
HANDLE RemovePropW(HWND window, LPCWSTR name) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window) || !name) return nullptr;
  auto it = window->props.find(name);
  if (it == window->props.end()) return nullptr;
  HANDLE h = it->second;
  window->props.erase(it);
  return h;
}

// ---------------------------------------------------------------- messages

namespace {

// Expects lo to be no greater than hi; the up-down code sorts its range first for this reason.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

LONG_PTR copy_text(const std::wstring &text, WPARAM size, LPARAM out) {
  auto *buffer = reinterpret_cast<LPWSTR>(out);
  // This must come before size - 1 is computed, which would wrap around for a size of zero.
  if (!buffer || size == 0) return 0;
  // size includes the terminator, the result does not: "Hello" into 4 characters stores "Hel" and
  // returns 3.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  wmemcpy(buffer, text.c_str(), n);
  buffer[n] = 0;
  return static_cast<LONG_PTR>(n);
}

// The messages every window answers itself.
bool common_message(HWND w, UINT message, WPARAM wparam, LPARAM lparam, LONG_PTR *result) {
  // The return value says whether the message was one of these, and the answer itself goes through
  // result. The caller holds the lock and has checked w.
  switch (message) {
    case WM_SETTEXT:
      w->title = lparam ? wide_to_utf8(reinterpret_cast<LPCWSTR>(lparam)) : "";
      *result = TRUE;
      return true;
    case WM_GETTEXT:
      *result = copy_text(utf8_to_wide(w->title), wparam, lparam);
      return true;
    // Counted in wide characters, not in the UTF-8 bytes that are stored: a single accented letter
    // may take two bytes there but counts as one here.
    case WM_GETTEXTLENGTH:
      *result = static_cast<LONG_PTR>(utf8_to_wide(w->title).size());
      return true;
    default:
      return false;
  }
}

// The built-in behaviour of controls: text messages first, then those of the control's class, and
// 0 for the rest. It holds the lock throughout and notifies no one, so a change made by the
// program does not reach the parent; the user_ functions send those notifications.
LONG_PTR control_message(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  // SendMessageW released the lock after its own check, so the window may be gone by now.
  if (!valid(w)) return 0;
  LONG_PTR r = 0;
  if (common_message(w, message, wparam, lparam, &r)) return r;
  if (is_class(w, WC_BUTTONA)) {
    if (message == BM_GETCHECK) return w->check;
    if (message == BM_SETCHECK) {
      w->check = static_cast<int>(wparam);
      return 0;
    }
  } else if (is_class(w, WC_STATICA)) {
    if (message == STM_SETIMAGE && wparam == IMAGE_BITMAP) {
      HBITMAP old = w->image;
      // the caller owns what it sets; one the template loaded goes now
      if (w->owns_image && old) {
        DeleteObject(old);
        // Cleared so that the caller is not handed a bitmap that has just been deleted.
        old = nullptr;
      }
      w->owns_image = false;
      w->image = reinterpret_cast<HBITMAP>(lparam);
      return reinterpret_cast<LONG_PTR>(old);
    }
    if (message == STM_GETIMAGE && wparam == IMAGE_BITMAP) return reinterpret_cast<LONG_PTR>(w->image);
  } else if (is_class(w, WC_COMBOBOXA)) {
    int count = static_cast<int>(w->items.size());
    // Going through the signed type keeps a -1 that was passed as an unsigned WPARAM equal to -1.
    int index = static_cast<int>(static_cast<LONG_PTR>(wparam));
    switch (message) {
      case CB_ADDSTRING:
        w->items.push_back(lparam ? reinterpret_cast<LPCWSTR>(lparam) : L"");
        // Every entry gets a data slot at once, because the index checks below look only at the
        // number of items.
        w->item_data.push_back(0);
        // The count from before the insertion is the index of the new entry.
        return count;
      case CB_GETCOUNT:
        return count;
      case CB_GETCURSEL:
        return w->selected;
      case CB_SETCURSEL:
        // An index outside the list clears the selection; passing -1 is the usual way to ask for
        // that.
        w->selected = index >= 0 && index < count ? index : -1;
        return w->selected;
      case CB_RESETCONTENT:
        w->items.clear();
        w->item_data.clear();
        w->selected = -1;
        return 0;
      case CB_GETITEMDATA:
        return index >= 0 && index < count ? w->item_data[static_cast<size_t>(index)] : CB_ERR;
      case CB_SETITEMDATA:
        if (index < 0 || index >= count) return CB_ERR;
        w->item_data[static_cast<size_t>(index)] = lparam;
        return 0;
      case CB_GETLBTEXTLEN:
        return index >= 0 && index < count ? static_cast<LONG_PTR>(w->items[static_cast<size_t>(index)].size()) : CB_ERR;
      case CB_GETLBTEXT:
        if (index < 0 || index >= count || !lparam) return CB_ERR;
        // The message carries no buffer size, so the caller must provide room for the length from
        // CB_GETLBTEXTLEN plus a terminator.
        wcscpy(reinterpret_cast<LPWSTR>(lparam), w->items[static_cast<size_t>(index)].c_str());
        return static_cast<LONG_PTR>(w->items[static_cast<size_t>(index)].size());
      default:
        break;
    }
  } else if (is_class(w, TRACKBAR_CLASSA)) {
    switch (message) {
      case TBM_GETPOS:
        return w->position;
      case TBM_GETRANGEMIN:
        return w->minimum;
      case TBM_GETRANGEMAX:
        return w->maximum;
      case TBM_SETPOS:
        w->position = clamp(static_cast<int>(lparam), w->minimum, w->maximum);
        return 0;
      case TBM_SETRANGE:
        // Both ends arrive as 16-bit halves of one value. The cast to short restores negative
        // ones: 0xFFF6 becomes -10.
        w->minimum = static_cast<short>(LOWORD(lparam));
        w->maximum = static_cast<short>(HIWORD(lparam));
        // Keeps the position inside the new range: at 80, a change to 0..50 moves it to 50.
        w->position = clamp(w->position, w->minimum, w->maximum);
        return 0;
      case TBM_SETRANGEMIN:
        w->minimum = static_cast<int>(lparam);
        w->position = clamp(w->position, w->minimum, w->maximum);
        return 0;
      case TBM_SETRANGEMAX:
        w->maximum = static_cast<int>(lparam);
        w->position = clamp(w->position, w->minimum, w->maximum);
        return 0;
      default:
        break;
    }
  } else if (is_class(w, UPDOWN_CLASSA)) {
    switch (message) {
      case UDM_SETRANGE32:
        w->minimum = static_cast<int>(wparam);
        w->maximum = static_cast<int>(lparam);
        return 0;
      case UDM_GETRANGE32:
        if (wparam) *reinterpret_cast<int *>(wparam) = w->minimum;
        if (lparam) *reinterpret_cast<int *>(lparam) = w->maximum;
        return 0;
      case UDM_SETPOS32: {
        int old = w->position;
        // The range may be given upside down: a minimum of 100 with a maximum of 0 is clamped as
        // 0..100.
        int lo = w->minimum < w->maximum ? w->minimum : w->maximum, hi = w->minimum < w->maximum ? w->maximum : w->minimum;
        w->position = clamp(static_cast<int>(lparam), lo, hi);
        return old;
      }
      case UDM_GETPOS32:
        // The optional flag reports an error in reading the position, and here there is none.
        if (lparam) *reinterpret_cast<BOOL *>(lparam) = FALSE;
        return w->position;
      case UDM_SETACCEL: {
        const auto *a = reinterpret_cast<const UDACCEL *>(lparam);
        // wparam is the number of entries. A null array is accepted only with a count of zero,
        // which empties the table.
        if (!a && wparam) return FALSE;
        w->accel.assign(a, a + wparam);
        return TRUE;
      }
      default:
        break;
    }
  } else if (is_class(w, WC_TABCONTROLA)) {
    int count = static_cast<int>(w->items.size());
    switch (message) {
      case TCM_GETITEMCOUNT:
        return count;
      case TCM_GETCURSEL:
        return w->selected;
      case TCM_SETCURSEL: {
        int old = w->selected;
        int index = static_cast<int>(static_cast<LONG_PTR>(wparam));
        // Unlike a combo box, a bad index leaves the current tab selected. On success the previous
        // index is returned.
        if (index < 0 || index >= count) return -1;
        w->selected = index;
        return old;
      }
      case TCM_INSERTITEMW: {
        const auto *item = reinterpret_cast<const TCITEMW *>(lparam);
        if (!item) return -1;
        // A negative index inserts at the front and one past the end appends.
        int index = clamp(static_cast<int>(static_cast<LONG_PTR>(wparam)), 0, count);
        std::wstring text = (item->mask & TCIF_TEXT) && item->pszText ? item->pszText : L"";
        w->items.insert(w->items.begin() + index, text);
        w->item_data.insert(w->item_data.begin() + index, item->lParam);
        // The first tab becomes the selected one. Later insertions at or before the selected tab
        // shift the index, so the same tab stays selected: with 1 selected, inserting at 0 makes
        // it 2.
        if (w->selected < 0) w->selected = 0;
        else if (index <= w->selected && count > 0) ++w->selected;
        return index;
      }
      case TCM_ADJUSTRECT: {
        auto *rect = reinterpret_cast<LPRECT>(lparam);
        if (!rect) return 0;
        // the tabs' row above, a border of two pixels around the display area
        const int row = 24, border = 4;
        // Zero turns the control's rectangle into its display area: (0,0,200,100) becomes
        // (4,28,196,96). Nonzero goes the other way and gives back the outer rectangle.
        if (!wparam) {
          rect->left += border;
          rect->right -= border;
          rect->top += row + border;
          rect->bottom -= border;
        } else {
          rect->left -= border;
          rect->right += border;
          rect->top -= row + border;
          rect->bottom += border;
        }
        return 0;
      }
      default:
        break;
    }
  }
  return 0;
}

// The messages whose value a dialog procedure returns itself (not through
// DWLP_MSGRESULT).
bool returns_directly(UINT message) { return message == WM_INITDIALOG; }

}  // namespace

// Delivers at once, on the calling thread. A handler comes first, then a dialog procedure, and a
// window with neither falls through to control_message.
LONG_PTR SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DLGPROC proc = nullptr;
  std::function<LONG_PTR(UINT, WPARAM, LPARAM)> handler;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!valid(window)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Both are copied so they can be called after the lock is released. The copy of the handler
    // also stays alive if the window is destroyed during the call.
    proc = window->proc;
    handler = window->handler;
  }
  if (handler) {
    LONG_PTR r = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(g_mutex);
      // Text messages are answered from the title and never reach the handler.
      if (common_message(window, message, wparam, lparam, &r)) return r;
    }
    return handler(message, wparam, lparam);
  }
  if (proc) {
    LONG_PTR r = proc(window, message, wparam, lparam);
    // WM_INITDIALOG must leave here, because its return value is itself the answer and not a sign
    // that the message was handled.
    if (returns_directly(message)) return r;
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // The procedure may have destroyed its own dialog, so nothing in the record can be read before
    // this check.
    if (!valid(window)) return 0;
    // A nonzero return means the procedure handled the message, and the answer is what it stored
    // under DWLP_MSGRESULT. Returning zero leaves the message to the default handling below.
    if (r) return window->msg_result;
    LONG_PTR d = 0;
    common_message(window, message, wparam, lparam, &d);
    return d;
  }
  return control_message(window, message, wparam, lparam);
}

LONG_PTR SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND w = GetDlgItem(dialog, id);
  // A missing control gives 0, which cannot be told from a real answer of 0.
  return w ? SendMessageW(w, message, wparam, lparam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND w = GetDlgItem(dialog, id);
  if (!w) return FALSE;
  SendMessageW(w, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND w = GetDlgItem(dialog, id);
  return w ? static_cast<UINT>(SendMessageW(w, BM_GETCHECK, 0, 0)) : 0;
}

// ---------------------------------------------------------------- dialogs

HWND CreateDialogParamW(HINSTANCE module, LPCWSTR template_name, HWND parent, DLGPROC procedure, LPARAM param) {
  // Templates are found by number only, so a pointer to a name is refused.
  if (!IS_INTRESOURCE(template_name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  unsigned id = static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(template_name));
  const auto *t = static_cast<const platform_dialog_template *>(platform::module_resource(module, "platform_dialog", id));
  if (!t) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Without WS_VISIBLE, a dialog that has a parent stays hidden until ShowWindow. Its id is the
  // template's number, so GetDlgItem on the parent can find it.
  HWND dialog = make_window(parent, "#32770", WS_CHILD, static_cast<int>(id),
                            RECT{0, 0, MulDiv(t->cx, k_base_x, 4), MulDiv(t->cy, k_base_y, 8)},
                            t->caption ? t->caption : "");
  if (!dialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  for (DWORD i = 0; i < t->count; ++i) {
    const platform_dialog_item &item = t->items[i];
    // Right and bottom are converted from the sums, not from the sizes alone, so items that touch
    // in dialog units also touch in pixels.
    RECT r{MulDiv(item.x, k_base_x, 4), MulDiv(item.y, k_base_y, 8), MulDiv(item.x + item.cx, k_base_x, 4),
           MulDiv(item.y + item.cy, k_base_y, 8)};
    const char *text = item.text ? item.text : "";
    HWND c = make_window(dialog, item.window_class ? item.window_class : WC_STATICA, item.style, item.id, r,
                         (item.style & SS_TYPEMASK) == SS_BITMAP ? "" : text);
    if (c && strcasecmp(c->window_class.c_str(), WC_STATICA) == 0 && (item.style & SS_TYPEMASK) == SS_BITMAP &&
        text[0] == '#') {
      // The text of a bitmap control names its picture: "#107" loads bitmap 107 from the same
      // module.
      HANDLE image = LoadImageW(module, MAKEINTRESOURCEW(atoi(text + 1)), IMAGE_BITMAP, 0, 0, LR_LOADMAP3DCOLORS);
      std::lock_guard<std::recursive_mutex> lock(g_mutex);
      c->image = static_cast<HBITMAP>(image);
      // The control deletes this bitmap when it is freed or given another one. A failed load
      // leaves it without a picture, and the dialog is still created.
      c->owns_image = image != nullptr;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // Set only after all controls exist, so the first message the procedure gets from here is
    // WM_INITDIALOG, with every item in place.
    dialog->proc = procedure;
    dialog->module = module;
  }
  if (procedure) SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(GetWindow(dialog, GW_CHILD)), param);
  // The procedure may have destroyed the dialog while it was being initialised; the caller then
  // gets null, not a dead handle.
  return IsWindow(dialog) ? dialog : nullptr;
}

// ---------------------------------------------------------------- drawing

namespace {

// Brings the surfaces of dirty owner-drawn controls up to date, parents before children. State is
// gathered under the lock, and the drawing itself is asked of the parent without it.
void paint_tree(HWND w) {
  std::vector<HWND> children;
  bool draw = false;
  HWND parent = nullptr;
  int id = 0, width = 0, height = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // A hidden window ends the walk for its whole subtree, and dirty controls in it stay dirty
    // until a later paint finds them shown.
    if (!valid(w) || !w->visible) return;
    children = w->children;
    if (w->dirty && is_owner_drawn(w)) {
      draw = true;
      // Cleared before the parent draws, so an invalidation made during WM_DRAWITEM is kept for
      // the next paint.
      w->dirty = false;
      parent = w->parent;
      id = w->id;
      width = w->rect.right - w->rect.left;
      height = w->rect.bottom - w->rect.top;
      if (w->drawn) {
        BITMAP b{};
        GetObjectW(w->drawn, sizeof b, &b);
        // The surface is reused while its size still matches, and replaced after a resize.
        if (b.bmWidth != width || b.bmHeight != height) {
          DeleteObject(w->drawn);
          w->drawn = nullptr;
        }
      }
      if (!w->drawn && width > 0 && height > 0) w->drawn = CreateCompatibleBitmap(nullptr, width, height);
    }
  }
  if (draw && parent && width > 0 && height > 0) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, w->drawn);
    DRAWITEMSTRUCT d{};
    d.CtlType = ODT_STATIC;
    d.CtlID = static_cast<UINT>(id);
    d.itemAction = ODA_DRAWENTIRE;
    d.hwndItem = w;
    d.hDC = dc;
    d.rcItem = RECT{0, 0, width, height};
    // The parent paints into the control's bitmap through the device context in d, which is valid
    // only during this call.
    SendMessageW(parent, WM_DRAWITEM, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&d));
    // The bitmap has to be out of the device context before that is deleted, since the control
    // keeps it as its picture.
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  for (HWND c : children) paint_tree(c);
}

}  // namespace

// Marks the owner-drawn controls in the whole subtree, ignoring the rectangle. Nothing is drawn
// until UpdateWindow or one of the user_ functions paints.
BOOL InvalidateRect(HWND window, const RECT *, BOOL) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window)) return FALSE;
  std::vector<HWND> stack{window};
  while (!stack.empty()) {
    HWND w = stack.back();
    stack.pop_back();
    if (is_owner_drawn(w)) w->dirty = true;
    stack.insert(stack.end(), w->children.begin(), w->children.end());
  }
  return TRUE;
}

// Paints from this window downwards. Only its own visibility and that of the windows below counts,
// not that of its parents.
BOOL UpdateWindow(HWND window) {
  if (!IsWindow(window)) return FALSE;
  paint_tree(window);
  return TRUE;
}

void platform::paint_window(HWND window) { paint_tree(window); }

// ---------------------------------------------------------------- a user's actions

namespace {

// Tells the parent what happened, with the control's id in the low word and the notification code
// in the high word. It does nothing for a window without a parent.
void command(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (parent)
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code), reinterpret_cast<LPARAM>(control));
}

// Repaints from the top window, as the parent's reaction may have invalidated controls elsewhere.
// If that reaction destroyed the control, top_of gives null and nothing is painted; the action
// still counts as done.
bool done(HWND control) {
  platform::paint_window(top_of(control));
  return true;
}

}  // namespace

bool platform::user_click(HWND control) {
  if (!usable(control, WC_BUTTONA)) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // A group box belongs to the button class but cannot be clicked.
    if ((control->style & BS_TYPEMASK) == BS_GROUPBOX) return false;
    // Toggled before the parent is told, so that a handler calling IsDlgButtonChecked sees the new
    // state.
    if (is_checkbox(control)) control->check = control->check ? BST_UNCHECKED : BST_CHECKED;
  }
  command(control, BN_CLICKED);
  return done(control);
}

bool platform::user_choose(HWND combo, int index) {
  if (!usable(combo, WC_COMBOBOXA)) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (index < 0 || index >= static_cast<int>(combo->items.size())) return false;
    // Stored first, so that CB_GETCURSEL gives the new choice during the notifications. They are
    // sent even if the same entry is chosen again.
    combo->selected = index;
  }
  command(combo, CBN_SELCHANGE);
  command(combo, CBN_SELENDOK);
  return done(combo);
}

bool platform::user_slide(HWND trackbar, int position) {
  if (!usable(trackbar, TRACKBAR_CLASSA)) return false;
  UINT message;
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    trackbar->position = clamp(position, trackbar->minimum, trackbar->maximum);
    // The parent is told the clamped position, not the requested one. The message carries it in 16
    // bits; TBM_GETPOS gives the full value.
    position = trackbar->position;
    message = trackbar->style & TBS_VERT ? WM_VSCROLL : WM_HSCROLL;
  }
  HWND parent = GetParent(trackbar);
  // A slide is reported as a jump to the final position followed by the end of tracking, with the
  // trackbar's orientation deciding between WM_VSCROLL and WM_HSCROLL.
  SendMessageW(parent, message, MAKEWPARAM(TB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(trackbar));
  SendMessageW(parent, message, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(trackbar));
  return done(trackbar);
}

bool platform::user_arrow(HWND updown, int delta) {
  if (!usable(updown, UPDOWN_CLASSA) || delta == 0) return false;
  NMUPDOWN n{};
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    n.hdr.hwndFrom = updown;
    n.hdr.idFrom = static_cast<ULONG_PTR>(updown->id);
    n.iPos = updown->position;
  }
  n.hdr.code = UDN_DELTAPOS;
  n.iDelta = delta;
  // Sent before the position changes. The parent can refuse the step with a nonzero answer, which
  // a dialog gives through DWLP_MSGRESULT, or alter iDelta in the structure.
  LONG_PTR refused = SendMessageW(GetParent(updown), WM_NOTIFY, n.hdr.idFrom, reinterpret_cast<LPARAM>(&n));
  if (!refused) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    // The parent may have destroyed the control while handling the notification.
    if (valid(updown)) {
      int lo = updown->minimum < updown->maximum ? updown->minimum : updown->maximum;
      int hi = updown->minimum < updown->maximum ? updown->maximum : updown->minimum;
      // Uses the step as the parent left it: from 95, a step of 10 in a range of 0..100 ends at
      // 100.
      updown->position = clamp(n.iPos + n.iDelta, lo, hi);
    }
  }
  return done(updown);
}

bool platform::user_type(HWND edit, const std::wstring &text) {
  if (!usable(edit, WC_EDITA)) return false;
  // The new text replaces the old as a whole. The notifications then follow as if the user had
  // typed it and left the field.
  SetWindowTextW(edit, text.c_str());
  command(edit, EN_CHANGE);
  command(edit, EN_KILLFOCUS);
  return done(edit);
}

bool platform::user_tab(HWND tab, int index) {
  if (!usable(tab, WC_TABCONTROLA)) return false;
  NMHDR n{};
  {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (index < 0 || index >= static_cast<int>(tab->items.size())) return false;
    // The switch is made before the parent hears of it, and no TCN_SELCHANGING is sent, so the
    // parent cannot refuse.
    tab->selected = index;
    n.hwndFrom = tab;
    n.idFrom = static_cast<ULONG_PTR>(tab->id);
  }
  n.code = TCN_SELCHANGE;
  SendMessageW(GetParent(tab), WM_NOTIFY, n.idFrom, reinterpret_cast<LPARAM>(&n));
  return done(tab);
}

// ---------------------------------------------------------------- what a window shows

bool platform::describe_window(HWND window, window_state *out) {
  // Everything is copied under one lock, so the parts of the snapshot agree with each other. The
  // flags are the window's own and leave out those of its parents.
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  if (!valid(window) || !out) return false;
  *out = window_state{};
  out->window_class = window->window_class;
  out->id = window->id;
  out->style = window->style;
  out->rect = window->rect;
  out->enabled = window->enabled;
  out->visible = window->visible;
  out->text = utf8_to_wide(window->title);
  out->check = window->check;
  out->items = window->items;
  out->item_data = window->item_data;
  out->selected = window->selected;
  out->minimum = window->minimum;
  out->maximum = window->maximum;
  out->position = window->position;
  // The handle still belongs to the window or to whoever set it, so the reader must not delete it.
  // An owner-drawn control has none until it is first painted.
  out->image = is_owner_drawn(window) ? window->drawn : window->image;
  return true;
}

// Returns a copy, so a caller can walk it while windows come and go, but must expect some handles
// to be dead by then.
std::vector<HWND> platform::child_windows(HWND window) {
  std::lock_guard<std::recursive_mutex> lock(g_mutex);
  return valid(window) ? window->children : std::vector<HWND>{};
}

namespace {

// Escapes quotes, backslashes and line breaks, so that each control stays on a single line of the
// dump.
std::string quoted_text(const std::wstring &text) {
  std::string s = "\"";
  for (char c : wide_to_utf8(text)) {
    if (c == '\n') s += "\\n";
    else if (c == '"' || c == '\\') s += std::string("\\") + c;
    else s += c;
  }
  return s + "\"";
}

// Writes one line for each child, indented by two spaces per level. The lock is not held across
// the walk, so each window is described from its own snapshot.
void dump_into(HWND window, int depth, std::string *out) {
  for (HWND c : platform::child_windows(window)) {
    platform::window_state s;
    // Skips a child that was destroyed after the list was copied.
    if (!platform::describe_window(c, &s)) continue;
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    char head[64];
    snprintf(head, sizeof head, "%d %s", s.id, s.window_class.c_str());
    line += head;
    if (!s.visible) line += " hidden";
    if (!s.enabled) line += " disabled";
    LONG_PTR tag = GetWindowLongPtrW(c, GWLP_USERDATA);
    // a tag beyond 32 bits is an address, which differs from run to run
    if (tag && s.window_class != "#32770")
      line += tag > 0 && tag <= 0xFFFFFFFF ? " tag=" + std::to_string(tag) : std::string(" tag=address");
    const std::string &k = s.window_class;
    if (strcasecmp(k.c_str(), WC_BUTTONA) == 0 && (s.style & BS_TYPEMASK) == (BS_AUTOCHECKBOX & BS_TYPEMASK))
      line += s.check ? " checked" : " unchecked";
    if (strcasecmp(k.c_str(), TRACKBAR_CLASSA) == 0 || strcasecmp(k.c_str(), UPDOWN_CLASSA) == 0) {
      char range[80];
      snprintf(range, sizeof range, " %d..%d at %d%s", s.minimum, s.maximum, s.position,
               s.style & TBS_VERT && strcasecmp(k.c_str(), TRACKBAR_CLASSA) == 0 ? " vertical" : "");
      line += range;
    }
    if (!s.text.empty()) line += " " + quoted_text(s.text);
    if (strcasecmp(k.c_str(), WC_COMBOBOXA) == 0 || strcasecmp(k.c_str(), WC_TABCONTROLA) == 0) {
      line += " [";
      for (size_t i = 0; i < s.items.size(); ++i) {
        if (i) line += ", ";
        // The selected entry is starred and nonzero item data follows its text, as in ["Low",
        // *"High"=2].
        if (static_cast<int>(i) == s.selected) line += "*";
        line += quoted_text(s.items[i]);
        if (s.item_data[i]) line += "=" + std::to_string(s.item_data[i]);
      }
      line += "]";
    }
    if (s.image) {
      int w = 0, h = 0;
      std::vector<uint32_t> px;
      // The size is added only when the pixels can be read.
      if (platform::bitmap_pixels(s.image, &w, &h, &px)) line += " image " + std::to_string(w) + "x" + std::to_string(h);
    }
    *out += line + "\n";
    // Only nested dialogs are opened up; children of other controls are not listed.
    if (s.window_class == "#32770") dump_into(c, depth + 1, out);
  }
}

}  // namespace

// The window itself is not part of the text, which begins with its first child at no indent. A
// dead handle gives an empty string.
std::string platform::dump_window(HWND window) {
  std::string out;
  dump_into(window, 0, &out);
  return out;
}
