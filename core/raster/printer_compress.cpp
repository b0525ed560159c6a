// Line encoders of the printer languages: PackBits, zero runs, PCL delta rows and the
// PWG Raster pixel runs. Single pass over caller buffers, nothing allocated.
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/os/core.h"
#include "core/raster/printer_class.h"

namespace {

void log_error(const char *format, int a1 = 0, int a2 = 0) {
  if (g_os) g_os->errormessage(format, a1, a2);
}

// The run policy shared by PackBits and PWG, in units of g bytes: a pair of equal
// units stays inside a literal run, three or more make a repeat run, runs hold at
// most 128 units. repeat_code / literal_code give the control byte for a run of k.
template <typename RepeatCode, typename LiteralCode>
uint32_t run_encode(uint32_t count, uint32_t g, const uint8_t *in, uint8_t *out, RepeatCode repeat_code,
                    LiteralCode literal_code) {
  auto same = [&](uint32_t a, uint32_t b) {
    return g == 1 ? in[a] == in[b] : memcmp(in + a * g, in + b * g, g) == 0;
  };
  uint8_t *o = out;
  uint32_t i = 0;
  uint32_t lit_len = 0;
  uint8_t *lit_ctrl = nullptr;
  auto close_literal = [&]() {
    if (lit_len) *lit_ctrl = literal_code(lit_len);
    lit_len = 0;
  };
  auto add_literal = [&](uint32_t at, uint32_t k) {
    while (k) {
      if (lit_len == 128) close_literal();
      if (lit_len == 0) lit_ctrl = o++;
      uint32_t take = 128 - lit_len < k ? 128 - lit_len : k;
      if (g == 1 && take == 1) *o = in[at];
      else memcpy(o, in + at * g, take * g);
      o += take * g;
      lit_len += take;
      at += take;
      k -= take;
    }
  };
  while (i < count) {
    // inside an open literal run only three equal units end it: the units before them
    // go in one copy (the common case of noise-like data)
    if (lit_len > 0 && lit_len < 128) {
      uint32_t j = i;
      const uint32_t room = i + (128 - lit_len) < count ? i + (128 - lit_len) : count;
#ifdef __SSE2__
      // sixteen places at a time where they and the two bytes after them lie in the line
      if (g == 1)
        for (; j + 16 <= room && j + 18 <= count; j += 16) {
          const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + j));
          const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + j + 1));
          const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + j + 2));
          const int three = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(a, c)));
          if (three) {
            j += static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(three)));
            break;
          }
        }
#endif
      while (j < room && !(j + 2 < count && same(j, j + 1) && same(j, j + 2))) ++j;
      if (j > i) {
        memcpy(o, in + i * g, (j - i) * g);
        o += (j - i) * g;
        lit_len += j - i;
        i = j;
        continue;
      }
    }
    uint32_t run = 1;
#ifdef __SSE2__
    if (g == 1) {
      // sixteen bytes at a time while they lie in the line and in the run's 128
      const __m128i unit = _mm_set1_epi8(static_cast<char>(in[i]));
      const uint32_t limit = count - i < 128 ? count - i : 128;
      while (run + 16 <= limit) {
        const int equal = _mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + run)), unit));
        if (equal != 0xFFFF) {
          run += static_cast<uint32_t>(__builtin_ctz(~static_cast<unsigned>(equal)));
          break;
        }
        run += 16;
      }
    }
#endif
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run == 1 || (run == 2 && lit_len > 0)) {
      // a single unit, or a pair inside an open literal run, stays literal
      add_literal(i, run);
      i += run;
      continue;
    }
    close_literal();
    *o++ = repeat_code(run);
    memcpy(o, in + i * g, g);
    o += g;
    i += run;
  }
  close_literal();
  return static_cast<uint32_t>(o - out);
}

}  // namespace

uint32_t printer_class::byterun1compress(uint32_t n, const uint8_t *in, uint8_t *out) {
  if (n == 0) {
    log_error("printer::byterun1compress: length of 0");
    return 0;
  }
  return run_encode(
      n, 1, in, out, [](uint32_t k) { return static_cast<uint8_t>(1 - static_cast<int>(k)); },
      [](uint32_t k) { return static_cast<uint8_t>(k - 1); });
}

uint32_t printer_class::byterun1_zero_run(uint32_t n, uint8_t *out) {
  uint8_t *o = out;
  while (n) {
    uint32_t c = n < 128 ? n : 128;
    *o++ = static_cast<uint8_t>(1 - static_cast<int>(c));
    *o++ = 0;
    n -= c;
  }
  return static_cast<uint32_t>(o - out);
}

uint32_t printer_class::compress_buffer_size(uint32_t n) {
  return static_cast<uint32_t>(static_cast<uint64_t>(n) * 128 / 127 + 4);
}

uint32_t printer_class::deltarow_compress(int32_t seed_valid, uint32_t n, uint8_t *seed, const uint8_t *in,
                                          uint8_t *out) {
  uint8_t *o = out;
  uint32_t i = 0, last = 0;
  while (i < n) {
    if (seed_valid) {
      while (i < n && in[i] == seed[i]) ++i;
      if (i == n) break;
    }
    uint32_t count = 0;
    while (i + count < n && count < 8 && (count == 0 || !seed_valid || in[i + count] != seed[i + count])) ++count;
    uint32_t offset = i - last;
    if (offset < 31) {
      *o++ = static_cast<uint8_t>(((count - 1) << 5) | offset);
    } else {
      *o++ = static_cast<uint8_t>(((count - 1) << 5) | 31);
      uint32_t rest = offset - 31;
      while (rest >= 255) {
        *o++ = 255;
        rest -= 255;
      }
      *o++ = static_cast<uint8_t>(rest);
    }
    memcpy(o, in + i, count);
    o += count;
    i += count;
    last = i;
  }
  if (n && seed != in) memcpy(seed, in, n);
  return static_cast<uint32_t>(o - out);
}

uint32_t printer_class::deltarow_buffer_size(uint32_t n) { return n + (n + 7) / 8; }

uint32_t printer_class::pwg_compress(uint32_t n, uint32_t g, const uint8_t *in, uint8_t *out) {
  if (n == 0) {
    log_error("printer::pwg_compress: length of 0");
    return 0;
  }
  if (g > 16) {
    log_error("printer::pwg_compress: group %d > max %d", static_cast<int>(g), 16);
    return 0;
  }
  if (g == 0) g = 1;
  // a partial pixel at the end of the line is not encoded
  return run_encode(
      n / g, g, in, out, [](uint32_t k) { return static_cast<uint8_t>(k - 1); },
      [](uint32_t k) { return static_cast<uint8_t>(1 - static_cast<int>(k)); });
}

uint32_t printer_class::pwg_buffer_size(uint32_t n) { return n + (n + 127) / 128 + 4; }

uint32_t printer_class::strip_trailing_zeros(uint32_t n, const uint8_t *data) {
  while (n > 0 && data[n - 1] == 0) --n;
  return n;
}
