/*
 * Converts text between UTF-8, UTF-32 wide strings and Windows-1252, and escapes text for the
 * state files. Decoding goes through next_utf8 and encoding through put_utf8, so the platform
 * helpers and the two Win32-style calls treat malformed sequences and surrogates alike. The Win32
 * calls build the whole result in a local buffer first, then report its size or copy it out, so a
 * failed call leaves the caller's buffer untouched.
 */
#include "platform/text.h"

#include <cstring>
#include <vector>

#include "platform/win32.h"

#define ERROR_NO_UNICODE_TRANSLATION_ 1113L

namespace {

// Windows-1252 0x80..0x9F; 0 marks the five unassigned bytes (mapped to themselves).
const char32_t k1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t from_1252(unsigned char c) {
  if (c >= 0x80 && c < 0xA0) return k1252[c - 0x80] ? k1252[c - 0x80] : c;
  return c;
}

int to_1252(char32_t u) {
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<int>(u);
  // The table is searched backwards for the byte: U+20AC is entry 0 and gives 0x80. An entry of 0
  // matches only its own byte value, so U+0081 gives 0x81, while U+0080 has no byte and gives -1.
  for (int i = 0; i < 32; ++i)
    if (k1252[i] == u || (k1252[i] == 0 && u == static_cast<char32_t>(0x80 + i))) return 0x80 + i;
  return -1;
}

// Decodes UTF-8; returns false on a malformed sequence (then *out is U+FFFD and the
// position moves one byte on).
bool next_utf8(const unsigned char *s, size_t n, size_t &i, char32_t &out) {
  unsigned char c = s[i];
  if (c < 0x80) {
    out = c;
    ++i;
    return true;
  }
  // The lead byte sets the length. A stray continuation byte gives 0, and a sequence running past
  // n is refused before its missing bytes are read, so a trailing E2 82 yields two U+FFFD.
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > n) {
    out = 0xFFFD;
    ++i;
    return false;
  }
  // Keeps the payload bits of the lead byte, then each continuation byte adds six. E2 82 AC goes
  // 0x2, 0x82, 0x20AC.
  char32_t v = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) {
      out = 0xFFFD;
      ++i;
      return false;
    }
    v = (v << 6) | (d & 0x3F);
  }
  static const char32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms, surrogates and values above U+10FFFF are malformed too: C0 80 decodes to 0,
  // which is below the two-byte minimum of 0x80.
  if (v < min_for_len[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    out = 0xFFFD;
    ++i;
    return false;
  }
  out = v;
  i += len;
  return true;
}

void put_utf8(char32_t u, std::string &out) {
  // A surrogate has no UTF-8 form, so it is replaced before encoding; values above U+10FFFF end as
  // U+FFFD in the last branch.
  if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    put_utf8(0xFFFD, out);
  }
}

}  // namespace

namespace platform {

std::wstring utf8_to_wide(const std::string &text) {
  std::wstring out;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    char32_t u;
    // The result is ignored on purpose: a malformed byte has already become U+FFFD in u, and i has
    // moved on, so the loop ends.
    next_utf8(s, text.size(), i, u);
    out += static_cast<wchar_t>(u);
  }
  return out;
}
std::wstring utf8_to_wide(const char *text) { return utf8_to_wide(std::string(text ? text : "")); }

std::string wide_to_utf8(const std::wstring &text) {
  std::string out;
  for (wchar_t w : text) put_utf8(static_cast<char32_t>(w), out);
  return out;
}
std::string wide_to_utf8(const wchar_t *text) { return wide_to_utf8(std::wstring(text ? text : L"")); }

std::string fold_case(const std::string &text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string percent_escape(const std::string &text, const char *also) {
  static const char *hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // "%" is escaped as well, which lets percent_unescape restore the exact bytes: "50%" becomes
    // "50%25".
    if (c >= 0x20 && c < 0x7F && c != '%' && !strchr(also, c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_unescape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. A "%" without two hex digits after it is kept as it
    // stands, so "%4" at the end stays "%4".
    if (text[i] == '%' && i + 2 < text.size()) {
      int h = hex_digit(text[i + 1]), l = hex_digit(text[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace platform

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int length, LPWSTR out, int out_len) {
  if (!text || out_len < 0 || (out_len > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A negative length takes the text up to and including its terminator, so the returned count
  // includes it; a given length is used as is and adds no terminator.
  size_t n = length < 0 ? strlen(text) + 1 : static_cast<size_t>(length);
  std::vector<wchar_t> result;
  result.reserve(n);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  if (code_page == CP_UTF8) {
    size_t i = 0;
    while (i < n) {
      char32_t u;
      // With the flag, one malformed sequence fails the whole call; without it, the U+FFFD in u is
      // stored and decoding resumes one byte later.
      if (!next_utf8(s, n, i, u) && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION_);
        return 0;
      }
      result.push_back(static_cast<wchar_t>(u));
    }
  } else {
    for (size_t i = 0; i < n; ++i) result.push_back(static_cast<wchar_t>(from_1252(s[i])));
  }
  // An output length of 0 asks only for the size needed, in wide characters.
  if (out_len == 0) return static_cast<int>(result.size());
  if (result.size() > static_cast<size_t>(out_len)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (!result.empty()) memcpy(out, result.data(), result.size() * sizeof(wchar_t));
  return static_cast<int>(result.size());
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR text, int length, LPSTR out, int out_len,
                        LPCSTR default_char, PBOOL used_default) {
  if (!text || out_len < 0 || (out_len > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = length < 0 ? wcslen(text) + 1 : static_cast<size_t>(length);
  std::string result;
  // Cleared before the loop, so that it tells about this call alone; only the Windows-1252 branch
  // can set it.
  if (used_default) *used_default = FALSE;
  for (size_t i = 0; i < n; ++i) {
    char32_t u = static_cast<char32_t>(text[i]);
    if (code_page == CP_UTF8) {
      put_utf8(u, result);
    } else {
      int b = to_1252(u);
      if (b < 0) {
        // Only the first byte of default_char is used, so each character without a Windows-1252
        // byte takes one byte in the result.
        result += default_char ? default_char[0] : '?';
        if (used_default) *used_default = TRUE;
      } else {
        result += static_cast<char>(b);
      }
    }
  }
  if (out_len == 0) return static_cast<int>(result.size());
  if (result.size() > static_cast<size_t>(out_len)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(out, result.data(), result.size());
  return static_cast<int>(result.size());
}
