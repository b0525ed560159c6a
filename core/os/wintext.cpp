// Conversions between UTF-8, wide text and the ANSI code page.
#include <cstdlib>
#include <cstring>

#include "core/os/files.h"
#include "platform/win32.h"

// The length is asked for first and the text converted second. A length of -1 makes the API count
// the terminator too, so "abc" gives n = 4 and the final resize to 3 drops it again. Null or empty
// input and a failed length query all give an empty string.
std::wstring win_wide_text(const char *utf8) {
  if (!utf8 || !*utf8) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// The same two passes in the other direction; n now counts UTF-8 bytes, so one wide unit may take
// several.
std::string win_narrow_text(const wchar_t *wide) {
  if (!wide || !*wide) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

namespace {

// from_page text -> UTF-16 -> to_page text into the buffer, cut at the last whole
// character that fits and always terminated.
int convert(UINT from_page, UINT to_page, const char *text, char *buffer, int size) {
  if (!buffer || size <= 0) return 1;
  // Terminating the buffer first means that a later failure leaves an empty string. A null text
  // counts as empty and succeeds with 0.
  buffer[0] = 0;
  if (!text) return 0;
  int wide_len = MultiByteToWideChar(from_page, 0, text, -1, nullptr, 0);
  if (wide_len <= 0) return 1;
  wchar_t *wide = static_cast<wchar_t *>(malloc(sizeof(wchar_t) * static_cast<size_t>(wide_len)));
  if (!wide) return 1;
  MultiByteToWideChar(from_page, 0, text, -1, wide, wide_len);
  int out_len = WideCharToMultiByte(to_page, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  int result = 0;
  if (out_len > 0 && out_len <= size) {
    WideCharToMultiByte(to_page, 0, wide, -1, buffer, size, nullptr, nullptr);
  } else if (out_len > 0) {
    char *all = static_cast<char *>(malloc(static_cast<size_t>(out_len)));
    if (all) {
      WideCharToMultiByte(to_page, 0, wide, -1, all, out_len, nullptr, nullptr);
      // One byte is kept for the terminator. With size 4 and the bytes 61 62 C3 A9, cut starts at
      // 3, finds the continuation byte A9, steps back to 2 and leaves "ab". The result is still 1,
      // to report the loss.
      int cut = size - 1;
      // never end inside a UTF-8 sequence
      if (to_page == CP_UTF8)
        while (cut > 0 && (static_cast<unsigned char>(all[cut]) & 0xC0) == 0x80) --cut;
      memcpy(buffer, all, static_cast<size_t>(cut));
      buffer[cut] = 0;
      free(all);
    }
    result = 1;
  } else {
    result = 1;
  }
  free(wide);
  return result;
}

}  // namespace

int win_ansi_to_utf8(const char *text, char *buffer, int size) { return convert(CP_ACP, CP_UTF8, text, buffer, size); }
int win_utf8_to_ansi(const char *text, char *buffer, int size) { return convert(CP_UTF8, CP_ACP, text, buffer, size); }
