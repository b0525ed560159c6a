// test-labels: platform drvpanel
// The headless dialog model: a dialog made from a module's template and addressed by
// control id, what the user's actions tell its dialog procedure, the property-sheet
// frame's Apply and Cancel, and the bitmaps it loads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dialogs.h"
#include "platform/win32.h"

namespace {

// Each row is class, style, id, x, y, width, height and text, in dialog units. Items 15 and 16 are
// the disabled and the hidden control that a user's click must not reach. The tests check
// positions, ids and the whole dump, so a change here has to be carried into them.
const platform_dialog_item k_items[] = {
    {WC_COMBOBOXA, CBS_DROPDOWNLIST | WS_CHILD | WS_VISIBLE, 10, 4, 4, 80, 12, ""},
    {TRACKBAR_CLASSA, TBS_VERT | WS_CHILD | WS_VISIBLE, 11, 4, 20, 16, 60, ""},
    {WC_BUTTONA, BS_AUTOCHECKBOX | WS_CHILD | WS_VISIBLE, 12, 30, 20, 50, 10, "Box"},
    {WC_EDITA, WS_CHILD | WS_VISIBLE, 13, 30, 40, 40, 12, "60.0"},
    {UPDOWN_CLASSA, WS_CHILD | WS_VISIBLE, 14, 70, 40, 10, 12, ""},
    {WC_BUTTONA, BS_AUTOCHECKBOX | WS_CHILD | WS_VISIBLE | WS_DISABLED, 15, 30, 60, 50, 10, "Off"},
    {WC_STATICA, SS_LEFT | WS_CHILD, 16, 30, 80, 50, 8, "Hidden"},
};

}  // namespace

// The template is found as resource 7. It stands outside the unnamed namespaces because a name
// inside one has internal linkage, even with extern "C".
extern "C" __attribute__((visibility("default")))
const platform_dialog_template platform_dialog_7 = {120, 100, "Test", k_items, sizeof k_items / sizeof k_items[0]};

namespace {

// One call of test_proc, cut down to what the tests compare. For WM_NOTIFY the notification is the
// header's code; for scrolling and destruction it is 0.
struct message {
  UINT code;
  int id, notification;
};
std::vector<message> g_messages;
// The lparam of the latest WM_INITDIALOG: a plain number for CreateDialogParamW, a pointer to the
// page's record for a sheet page.
LPARAM g_init = 0;
// What test_proc answers to PSN_APPLY; a test changes it to make a page refuse.
LONG_PTR g_apply_answer = PSNRET_NOERROR;

// The dialog procedure of every dialog and page in these tests. It records what it is told in
// g_messages, in order of arrival, and returns TRUE for what it handles.
LONG_PTR test_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_INITDIALOG:
      g_init = lparam;
      return TRUE;
    case WM_COMMAND:
      g_messages.push_back({msg, LOWORD(wparam), HIWORD(wparam)});
      return TRUE;
    case WM_VSCROLL:
    case WM_HSCROLL:
      // A scroll message carries the control's window in lparam, not its id, so the id is looked
      // up to make the record comparable with the others.
      g_messages.push_back({msg, GetDlgCtrlID(reinterpret_cast<HWND>(lparam)), 0});
      return TRUE;
    case WM_NOTIFY: {
      const auto *n = reinterpret_cast<const NMHDR *>(lparam);
      g_messages.push_back({msg, static_cast<int>(n->idFrom), static_cast<int>(n->code)});
      if (n->code == UDN_DELTAPOS) {
        SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);  // the dialog moves the value itself
        return TRUE;
      }
      if (n->code == PSN_APPLY) {
        // The return value only says that the message was handled; the real answer to a
        // notification travels in DWLP_MSGRESULT.
        SetWindowLongPtrW(window, DWLP_MSGRESULT, g_apply_answer);
        return TRUE;
      }
      return FALSE;
    }
    case WM_DESTROY:
      g_messages.push_back({msg, 0, 0});
      return FALSE;
    default:
      return FALSE;
  }
}

class dialog_model : public ::testing::Test {
 protected:
  // The procedure's globals are shared by the tests, so each one starts from an empty log and an
  // accepting Apply.
  void SetUp() override {
    g_messages.clear();
    g_init = 0;
    g_apply_answer = PSNRET_NOERROR;
  }
  static platform::window_state state_of(HWND w) {
    platform::window_state s;
    EXPECT_TRUE(platform::describe_window(w, &s));
    return s;
  }
};

// Runs one dialog through its life. The steps build on each other: the choice, slide, click and
// typed text made on the way all show up in the dump at the end.
TEST_F(dialog_model, template_controls_and_user_actions) {
  HWND parent = platform_create_window("frame");
  HWND d = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(7), parent, test_proc, 42);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(g_init, 42);
  EXPECT_FALSE(state_of(d).visible);  // until it is shown
  ShowWindow(d, SW_SHOW);
  // There is no template numbered 8, so creation fails with a resource error instead of giving an
  // empty dialog.
  EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCEW(8), parent, test_proc, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // dialog units of a font of 8 by 16 pixels
  RECT r{};
  GetClientRect(d, &r);
  // A horizontal unit is 8/4 = 2 pixels and a vertical one 16/8 = 2, so the 120 by 100 template
  // becomes 240 by 200, and item 13 at 30, 40 lands at 60, 80.
  EXPECT_EQ(r.right, 240);
  EXPECT_EQ(r.bottom, 200);
  EXPECT_EQ(state_of(GetDlgItem(d, 13)).rect.left, 60);
  EXPECT_EQ(state_of(GetDlgItem(d, 13)).rect.top, 80);

  HWND combo = GetDlgItem(d, 10);
  for (const wchar_t *t : {L"one", L"two"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  SendMessageW(combo, CB_SETITEMDATA, 1, 77);
  ASSERT_TRUE(platform::user_choose(combo, 1));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 1, 0), 77);
  // The log was last emptied in SetUp, so a count of 2 also shows that creating the dialog and
  // filling the list recorded nothing.
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[0].notification, CBN_SELCHANGE);
  EXPECT_EQ(g_messages[1].notification, CBN_SELENDOK);
  // The list has the indexes 0 and 1, so 2 is refused.
  EXPECT_FALSE(platform::user_choose(combo, 2));

  // a vertical trackbar reports WM_VSCROLL; the position is the control's own
  HWND track = GetDlgItem(d, 11);
  SendMessageW(track, TBM_SETRANGEMIN, FALSE, -5);
  SendMessageW(track, TBM_SETRANGEMAX, TRUE, 5);
  g_messages.clear();
  ASSERT_TRUE(platform::user_slide(track, -5));
  EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), -5);
  ASSERT_FALSE(g_messages.empty());  // the move and its end
  for (const auto &m : g_messages) EXPECT_EQ(m.code, static_cast<UINT>(WM_VSCROLL));
  ASSERT_TRUE(platform::user_slide(track, 6));  // dragged past the end: held there
  EXPECT_EQ(SendMessageW(track, TBM_GETPOS, 0, 0), 5);

  ASSERT_TRUE(platform::user_click(GetDlgItem(d, 12)));
  EXPECT_EQ(IsDlgButtonChecked(d, 12), static_cast<UINT>(BST_CHECKED));
  EXPECT_FALSE(platform::user_click(GetDlgItem(d, 15)));  // disabled
  EXPECT_FALSE(platform::user_click(GetDlgItem(d, 16)));  // hidden

  // an up-down arrow the dialog answers itself does not move the control
  HWND updown = GetDlgItem(d, 14);
  SendMessageW(updown, UDM_SETRANGE32, 0, 100);
  SendMessageW(updown, UDM_SETPOS32, 0, 50);
  g_messages.clear();
  ASSERT_TRUE(platform::user_arrow(updown, 1));
  // test_proc answered UDN_DELTAPOS with TRUE, which vetoes the step, so the position stays at 50.
  EXPECT_EQ(SendMessageW(updown, UDM_GETPOS32, 0, 0), 50);
  ASSERT_GE(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].notification, static_cast<int>(UDN_DELTAPOS));

  g_messages.clear();
  ASSERT_TRUE(platform::user_type(GetDlgItem(d, 13), L"85.5"));
  WCHAR text[16] = {};
  GetWindowTextW(GetDlgItem(d, 13), text, 16);
  EXPECT_STREQ(text, L"85.5");
  ASSERT_FALSE(g_messages.empty());
  // Typing ends with the edit losing focus, the point at which a dialog usually reads the finished
  // text.
  EXPECT_EQ(g_messages.back().notification, EN_KILLFOCUS);

  // In the dump an asterisk marks the selected entry, and "=77" is the item data set above; the
  // entry without data shows none.
  EXPECT_EQ(platform::dump_window(d),
            "10 COMBOBOX [\"one\", *\"two\"=77]\n"
            "11 msctls_trackbar32 -5..5 at 5 vertical\n"
            "12 BUTTON checked \"Box\"\n"
            "13 EDIT \"85.5\"\n"
            "14 msctls_updown32 0..100 at 50\n"
            "15 BUTTON disabled unchecked \"Off\"\n"
            "16 STATIC hidden \"Hidden\"\n");
  // Only the parent is destroyed; the dialog must go with it as its child.
  DestroyWindow(parent);
  EXPECT_FALSE(IsWindow(d));
}

// Two pages share one template and procedure and differ only in lParam. The second is made first,
// so the test can tell pages that exist from those merely added.
TEST_F(dialog_model, sheet_applies_made_pages_in_order) {
  platform::property_sheet sheet;
  PROPSHEETPAGEW record{};
  record.dwSize = sizeof record;
  record.pszTemplate = MAKEINTRESOURCEW(7);
  record.pfnDlgProc = test_proc;
  record.lParam = 1;
  void *first = sheet.add_page(record);
  record.lParam = 2;
  void *second = sheet.add_page(record);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(sheet.count(), 2u);
  EXPECT_EQ(sheet.index_of(second), 1u);
  // a page is made when first shown, and gets its record
  EXPECT_EQ(sheet.window(1), nullptr);
  HWND page = sheet.show(1);
  ASSERT_NE(page, nullptr);
  // A page's WM_INITDIALOG gets a pointer to its PROPSHEETPAGEW, so lParam 2 proves that the
  // second record arrived.
  EXPECT_EQ(reinterpret_cast<const PROPSHEETPAGEW *>(g_init)->lParam, 2);
  EXPECT_EQ(sheet.window(0), nullptr);

  // A page reports an edit by sending PSM_CHANGED to the sheet with its own window; a successful
  // apply clears the mark again.
  SendMessageW(sheet.root(), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
  EXPECT_TRUE(sheet.changed());
  g_messages.clear();
  ASSERT_TRUE(sheet.apply(false));
  EXPECT_FALSE(sheet.changed());
  ASSERT_EQ(g_messages.size(), 1u);  // only the made page
  EXPECT_EQ(g_messages[0].notification, static_cast<int>(PSN_APPLY));

  // Showing page 0 creates it and hides the other page, so from here on both exist and both take
  // part in apply, cancel and close.
  HWND other = sheet.show(0);
  EXPECT_FALSE(state_of(page).visible);
  EXPECT_TRUE(state_of(other).visible);
  g_apply_answer = PSNRET_INVALID;
  g_messages.clear();
  EXPECT_FALSE(sheet.apply(true));  // the first page keeps the sheet open
  size_t applies = 0;
  for (const auto &m : g_messages) applies += m.notification == static_cast<int>(PSN_APPLY);
  // Both pages exist, so a single PSN_APPLY shows that the refusal stopped the round before the
  // second page was asked.
  EXPECT_EQ(applies, 1u);

  g_messages.clear();
  sheet.cancel();
  // Cancel tells each made page, and there are two by now.
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[0].notification, static_cast<int>(PSN_RESET));
  g_messages.clear();
  sheet.close();
  EXPECT_EQ(g_messages.size(), 2u);  // WM_DESTROY of both
  EXPECT_FALSE(IsWindow(page));
}

// A BMP of a header, a palette and rows as given (bottom-up unless height < 0).
std::string bmp(int width, int height, int bits, const std::vector<uint32_t> &palette, const std::string &rows,
                uint32_t compression = 0) {
  // The 14 bytes of file header and 40 of info header; the palette follows directly.
  std::string b(54, '\0');
  // Writes the low n bytes of v in little-endian order, as BMP fields need.
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B';
  b[1] = 'M';
  // Where the pixel rows begin: a palette of 4 colours gives 54 + 16 = 70.
  put(10, static_cast<uint32_t>(54 + palette.size() * 4), 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(width), 4);
  // A negative height marks a top-down file; -1 is stored as four FF bytes.
  put(22, static_cast<uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, static_cast<uint32_t>(bits), 2);
  put(30, compression, 4);
  put(46, static_cast<uint32_t>(palette.size()), 4);
  // Palette entries are stored blue, green, red and a zero byte, so 0x123456 becomes 56 34 12 00.
  for (uint32_t c : palette) {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>((c >> 8) & 0xFF);
    b += static_cast<char>((c >> 16) & 0xFF);
    b += '\0';
  }
  // Rows are appended unchanged, so the caller must pad each one to a multiple of 4 bytes.
  return b + rows;
}

// Sends the bytes through a real file and LoadImageW and returns the pixels, top row first. A
// refused file gives an empty vector, and false in ok when that is passed.
std::vector<uint32_t> load(const std::string &file, UINT flags, bool *ok = nullptr) {
  // a name of this process: two runs of the tests at once do not share the file
  std::string path = ::testing::TempDir() + "dialogs_test_" + std::to_string(getpid()) + ".bmp";
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(file.data(), 1, file.size(), f);
  fclose(f);
  // Widens byte by byte, which holds only for an ASCII path.
  std::wstring wide(path.begin(), path.end());
  auto *b = static_cast<HBITMAP>(LoadImageW(nullptr, wide.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | flags));
  std::remove(path.c_str());
  if (ok) *ok = b != nullptr;
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  if (b) {
    platform::bitmap_pixels(b, &w, &h, &pixels);
    DeleteObject(b);
  }
  return pixels;
}

TEST(bitmaps, palette_depths_transparency_and_3d_colours) {
  const std::vector<uint32_t> palette = {0xFF00FF, 0x808080, 0xC0C0C0, 0x123456};
  // 8 bits, two rows of four pixels (bottom row first): the top-left pixel is the background
  std::string rows8 = std::string("\x01\x02\x03\x00", 4) + std::string("\x00\x01\x02\x03", 4);
  EXPECT_EQ(load(bmp(4, 2, 8, palette, rows8), 0),
            (std::vector<uint32_t>{0xFF00FF, 0x808080, 0xC0C0C0, 0x123456, 0x808080, 0xC0C0C0, 0x123456, 0xFF00FF}));
  // The top-left pixel has index 0, so that entry turns into the background colour. Grey 0x808080
  // and light grey 0xC0C0C0 become the 3D shadow and face colours, and 0x123456 matches neither
  // and stays.
  EXPECT_EQ(load(bmp(4, 2, 8, palette, rows8), LR_LOADTRANSPARENT | LR_LOADMAP3DCOLORS),
            (std::vector<uint32_t>{0xF0F0F0, 0xA0A0A0, 0xF0F0F0, 0x123456, 0xA0A0A0, 0xF0F0F0, 0x123456, 0xF0F0F0}));
  // Without the 3D mapping the background becomes the window colour, white.
  EXPECT_EQ(load(bmp(4, 2, 8, palette, rows8), LR_LOADTRANSPARENT)[0], 0xFFFFFFu);
  // 4 and 1 bits: high nibble and high bit first; a top-down file
  EXPECT_EQ(load(bmp(3, -1, 4, palette, std::string("\x30\x10\x00\x00", 4)), 0),
            (std::vector<uint32_t>{0x123456, 0xFF00FF, 0x808080}));
  // 0xA0 is 1010 0000 in binary, so the three pixels use the entries 1, 0 and 1.
  EXPECT_EQ(load(bmp(3, 1, 1, palette, std::string("\xA0\x00\x00\x00", 4)), 0),
            (std::vector<uint32_t>{0x808080, 0xFF00FF, 0x808080}));
  // 24 bits is left as it is
  EXPECT_EQ(load(bmp(1, 1, 24, {}, std::string("\x56\x34\x12\x00", 4)), LR_LOADTRANSPARENT),
            (std::vector<uint32_t>{0x123456}));
}

TEST(bitmaps, broken_files_are_refused) {
  const std::vector<uint32_t> palette = {0, 0xFFFFFF};
  // Starts as true, so the first false must come from load.
  bool ok = true;
  // Four rows of 4 bytes need 16, and only 8 are there.
  load(bmp(4, 4, 8, palette, std::string(8, '\0')), 0, &ok);  // rows missing
  EXPECT_FALSE(ok);
  load(bmp(1, 1, 16, {}, std::string(4, '\0')), 0, &ok);  // a depth it does not read
  EXPECT_FALSE(ok);
  load(bmp(1, 1, 8, palette, std::string(4, '\0'), 1), 0, &ok);  // run-length coded
  EXPECT_FALSE(ok);
  // Two bytes hold the signature but no complete header.
  load("BM", 0, &ok);
  EXPECT_FALSE(ok);
  // The counterpart that must load: the same picture as the run-length case but uncompressed, with
  // index 1 inside the palette of two. It shows that the refusals above come from the defects and
  // not from the helper.
  load(bmp(1, 1, 8, palette, std::string(4, '\x01')), 0, &ok);
  EXPECT_TRUE(ok);
}

}  // namespace
