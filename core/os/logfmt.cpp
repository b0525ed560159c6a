/*
 * Formats printf-style text from a list of arguments that carry their own kind. orv_vformat walks
 * the format once, copies plain text in runs, and parses each conversion into flags, width,
 * precision and length. It then builds a fresh specification that suits the stored value and lets
 * snprintf do that one piece. The pieces go through a sink that cuts the output at the buffer's
 * size, so running out of room ends in a shorter text. Arguments are taken strictly in order, and
 * a missing one formats as zero or as an empty text.
 */
#include "core/os/logfmt.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Bounded output. len never passes size - 1, which keeps a byte for the final zero. With size 8
// and len 5 the room is 2, so a piece of 4 bytes is cut to 2.
struct sink {
  char *out;
  size_t size;
  size_t len = 0;
  void put(const char *s, size_t n) {
    if (size == 0) return;
    size_t room = size - 1 - len;
    if (n > room) n = room;
    memcpy(out + len, s, n);
    len += n;
  }
  void put(char c) { put(&c, 1); }
};

// UTF-32 text to UTF-8 for %ws / %S.
std::string wide_text(const wchar_t *w, int precision) {
  std::string out;
  // precision counts UTF-8 bytes, not characters. It is tested before each character, so the last
  // one may run past it; the caller then cuts to the exact count.
  for (; *w && (precision < 0 || static_cast<int>(out.size()) < precision); ++w) {
    uint32_t u = static_cast<uint32_t>(*w);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      // For example 0x20AC becomes the three bytes E2 82 AC.
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | ((u >> 18) & 7));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace

int orv_vformat(char *out, size_t size, const char *format, const fmt_arg *args, int count) {
  sink o{out, size};
  int next = 0;
  auto take = [&]() -> const fmt_arg * { return next < count ? &args[next++] : nullptr; };
  // A real number loses its fraction, and a text gives 0, so a pointer is never printed as a
  // number.
  auto take_int = [&]() -> int64_t {
    const fmt_arg *a = take();
    if (!a) return 0;
    if (a->kind == fmt_arg::INT) return a->i;
    if (a->kind == fmt_arg::REAL) return static_cast<int64_t>(a->d);
    return 0;
  };
  if (!format) format = "";
  for (const char *p = format; *p;) {
    if (*p != '%') {
      const char *q = strchr(p, '%');
      size_t n = q ? static_cast<size_t>(q - p) : strlen(p);
      o.put(p, n);
      p += n;
      continue;
    }
    // Kept so that an unknown or unfinished conversion can be put out just as it was written.
    const char *start = p++;
    if (*p == '%') {
      o.put('%');
      ++p;
      continue;
    }
    std::string flags;
    while (*p && strchr("-+ #0", *p)) flags += *p++;
    int width = -1, precision = -1;
    // A '*' uses up an argument ahead of the value itself. As in C, a negative width means
    // left-aligned: -5 becomes the flag '-' and width 5.
    if (*p == '*') {
      width = static_cast<int>(take_int());
      if (width < 0) {
        flags += '-';
        width = -width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') width = (width < 0 ? 0 : width) * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      ++p;
      // A '.' without digits means precision 0. A negative value from '*' stays below zero and
      // counts as no precision.
      precision = 0;
      if (*p == '*') {
        precision = static_cast<int>(take_int());
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    // The limits keep padded numbers within buf, which has 4200 bytes.
    if (width > 4000) width = 4000;
    if (precision > 4000) precision = 4000;
    bool wide64 = false, wide_text_flag = false, narrow_text = false;
    for (;;) {
      // A single 'l' does not widen: "%ld" prints 32 bits, and only "ll" and the other 64-bit
      // lengths print the whole value.
      if (*p == 'l') {
        if (p[1] == 'l') {
          wide64 = true;
          ++p;
        }
        ++p;
      } else if (*p == 'h' || *p == 'L' || *p == 'q') {
        if (*p == 'h') narrow_text = true;
        ++p;
      } else if (*p == 'j' || *p == 'z' || *p == 't') {
        wide64 = true;
        ++p;
      } else if (*p == 'w') {
        wide_text_flag = true;
        ++p;
      } else if (*p == 'I' && p[1] == '6' && p[2] == '4') {
        wide64 = true;
        p += 3;
      } else if (*p == 'I' && p[1] == '3' && p[2] == '2') {
        p += 3;
      } else {
        break;
      }
    }
    char conv = *p;
    if (!conv) {
      o.put(start, strlen(start));
      break;
    }
    ++p;
    // Built only from the parsed parts. The caller's length letters are left out, and each case
    // adds the length that fits the type it really passes to snprintf.
    std::string spec = "%" + flags;
    if (width >= 0) spec += std::to_string(width);
    if (precision >= 0) spec += "." + std::to_string(precision);
    char buf[4200];
    int n = 0;
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v = take_int();
        if (!wide64) v = static_cast<int32_t>(v);
        n = snprintf(buf, sizeof buf, (spec + "lld").c_str(), static_cast<long long>(v));
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        int64_t v = take_int();
        // Going through uint32_t drops the sign extension: -1 with "%x" gives ffffffff, not
        // sixteen digits.
        unsigned long long u = wide64 ? static_cast<unsigned long long>(v)
                                      : static_cast<unsigned long long>(static_cast<uint32_t>(v));
        n = snprintf(buf, sizeof buf, (spec + "ll" + conv).c_str(), u);
        break;
      }
      case 'c': {
        int64_t v = take_int();
        n = snprintf(buf, sizeof buf, (spec + "c").c_str(), static_cast<int>(static_cast<unsigned char>(v)));
        break;
      }
      case 'p': {
        int64_t v = take_int();
        // Plain hexadecimal without "0x"; flags, width and precision have no effect here.
        n = snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        const fmt_arg *a = take();
        // An integer is converted, so "%f" of 3 prints 3.000000; a text gives 0.
        double d = !a ? 0.0 : a->kind == fmt_arg::REAL ? a->d : a->kind == fmt_arg::INT ? static_cast<double>(a->i) : 0.0;
        n = snprintf(buf, sizeof buf, (spec + conv).c_str(), d);
        break;
      }
      case 's':
      case 'S': {
        const fmt_arg *a = take();
        std::string text;
        bool want_wide = conv == 'S' ? !narrow_text : wide_text_flag;
        (void)want_wide;
        // The kind stored in the argument decides how the text is read, not the choice of %s or
        // %S. A null pointer prints "(null)".
        if (a && a->kind == fmt_arg::TEXT && a->s) text = a->s;
        else if (a && a->kind == fmt_arg::WTEXT && a->w) text = wide_text(a->w, precision);
        else if (a && (a->kind == fmt_arg::TEXT || a->kind == fmt_arg::WTEXT)) text = "(null)";
        // a number where a text was expected formats as nothing
        if (precision >= 0 && static_cast<int>(text.size()) > precision) text.resize(static_cast<size_t>(precision));
        // The precision is left out because text has already been cut to it.
        std::string sspec = "%" + flags;
        if (width >= 0) sspec += std::to_string(width);
        n = snprintf(buf, sizeof buf, (sspec + "s").c_str(), text.c_str());
        // Too long for buf, so the text goes to the sink directly. No padding is lost, since the
        // width is at most 4000.
        if (n >= static_cast<int>(sizeof buf)) {
          o.put(text.c_str(), text.size());
          n = 0;
        }
        break;
      }
      case 'n':
        // Takes its argument, so that later conversions keep theirs, but stores nothing through
        // it.
        take();
        n = 0;
        break;
      default:
        o.put(start, static_cast<size_t>(p - start));
        n = 0;
        break;
    }
    // snprintf returns the length it would have needed, so n is limited to what buf really holds.
    if (n > 0) o.put(buf, static_cast<size_t>(n < static_cast<int>(sizeof buf) ? n : static_cast<int>(sizeof buf) - 1));
  }
  // With size 0 nothing is written, not even the zero. The result is the length after cutting,
  // unlike that of snprintf, so a caller may append at out + result.
  if (size) out[o.len] = 0;
  return static_cast<int>(o.len);
}
