// printf-style formatting that never reads an argument the caller did not pass and
// never takes a conversion's type on trust: every argument carries its kind, so "%ld"
// of a 32-bit value or "%s" where a number was passed formats safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct fmt_arg {
  enum kind_t { INT, TEXT, WTEXT, REAL } kind;
  int64_t i;
  const char *s;
  const wchar_t *w;
  double d;

  fmt_arg(int v) : kind(INT), i(v), s(nullptr), w(nullptr), d(0) {}
  fmt_arg(unsigned v) : kind(INT), i(static_cast<int32_t>(v)), s(nullptr), w(nullptr), d(0) {}
  fmt_arg(long v) : kind(INT), i(v), s(nullptr), w(nullptr), d(0) {}
  fmt_arg(unsigned long v) : kind(INT), i(static_cast<int64_t>(v)), s(nullptr), w(nullptr), d(0) {}
  fmt_arg(long long v) : kind(INT), i(v), s(nullptr), w(nullptr), d(0) {}
  fmt_arg(unsigned long long v) : kind(INT), i(static_cast<int64_t>(v)), s(nullptr), w(nullptr), d(0) {}
  fmt_arg(char v) : kind(INT), i(v), s(nullptr), w(nullptr), d(0) {}
  fmt_arg(const char *v) : kind(TEXT), i(0), s(v), w(nullptr), d(0) {}
  fmt_arg(char *v) : kind(TEXT), i(0), s(v), w(nullptr), d(0) {}
  fmt_arg(const wchar_t *v) : kind(WTEXT), i(0), s(nullptr), w(v), d(0) {}
  fmt_arg(wchar_t *v) : kind(WTEXT), i(0), s(nullptr), w(v), d(0) {}
  fmt_arg(double v) : kind(REAL), i(0), s(nullptr), w(nullptr), d(v) {}
};

// Formats into out (always terminated when size > 0); returns the length written,
// cut to size - 1. Integer arguments are taken as 32-bit values for %u, %x, %o and %c
// unless the conversion names a 64-bit length (ll, I64, j, z, t).
int orv_vformat(char *out, size_t size, const char *format, const fmt_arg *args, int count);

template <typename... A>
int orv_format(char *out, size_t size, const char *format, A... args) {
  if constexpr (sizeof...(A) == 0) {
    return orv_vformat(out, size, format, nullptr, 0);
  } else {
    const fmt_arg list[] = {fmt_arg(args)...};
    return orv_vformat(out, size, format, list, static_cast<int>(sizeof...(A)));
  }
}
