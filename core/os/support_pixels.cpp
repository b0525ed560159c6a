// Pixel-line operations of the support object: chunky to planar, bit runs, the scale
// array, pixel fills and the dot shuffle of the head buffers.
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/os/shuffle_dots.h"
#include "core/os/core.h"
#include "core/os/pdriver_scale.h"
#include "core/os/support_class.h"

namespace {

// Source bit of each result bit, from result bit 7 down to 0.
const unsigned char kTableBits[4][8] = {
    {7, 5, 3, 1, 6, 4, 2, 0},  // pair gather: 2 planes, 1 bit
    {7, 6, 3, 2, 5, 4, 1, 0},  // pair swap: 2 planes, 2 bits
    {7, 6, 5, 4, 3, 2, 1, 0},  // identity: 2 planes, 4 bits
    {7, 3, 6, 2, 5, 1, 4, 0},  // nibble interleave: 4 and 8 planes, 1 bit
};

enum { PAIR_GATHER = 0, PAIR_SWAP = 1, IDENTITY = 2, NIBBLE_INTERLEAVE = 3 };

// Bits 2s+1 and 2s of four bytes side by side, the first byte in the high pair.
inline uint8_t gather_pairs(const uint8_t *v, int s) {
  return static_cast<uint8_t>((((v[0] >> s) & 3) << 6) | (((v[1] >> s) & 3) << 4) | (((v[2] >> s) & 3) << 2) |
                              ((v[3] >> s) & 3));
}

}  // namespace

const unsigned char *support_class::c2p_table(int which) {
  if (!c2p_built[which]) {
    for (int b = 0; b < 256; ++b) {
      int r = 0;
      for (int k = 0; k < 8; ++k)
        if (b & (1 << kTableBits[which][k])) r |= 0x80 >> k;
      c2p_tables[which][b] = static_cast<unsigned char>(r);
    }
    c2p_built[which] = 1;
  }
  return c2p_tables[which];
}

void support_class::chunky2planar(int planes, int bits, int count, const uint8_t *src, uint8_t **plane) {
  if (count <= 0 || !src || !plane) return;
  if (planes == 2) {
    if (bits != 1 && bits != 2 && bits != 4) {
      if (g_os) g_os->errormessage("support::chunky2planar: %d bits not supported", bits);
      bits = 4;
    }
    const unsigned char *t = c2p_table(bits == 1 ? PAIR_GATHER : bits == 2 ? PAIR_SWAP : IDENTITY);
    uint8_t *p0 = plane[0], *p1 = plane[1];
    const int pairs = count / 2;
    int i = 0;
#ifdef __SSE2__
    if (bits == 2)
      // eight byte pairs at a time: the table's swap of the middle pixels by masks, then
      // the low nibbles of each pair to plane 0, the high ones to plane 1
      for (; i + 8 <= pairs; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 2 * i));
        const __m128i w = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC3))),
                                       _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi8(0x0C)), 2),
                                                    _mm_srli_epi16(_mm_and_si128(v, _mm_set1_epi8(0x30)), 2)));
        const __m128i low = _mm_set1_epi16(0x0F);
        const __m128i q0 = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(w, low), 4), _mm_and_si128(_mm_srli_epi16(w, 8), low));
        const __m128i q1 = _mm_or_si128(_mm_and_si128(w, _mm_set1_epi16(0xF0)), _mm_and_si128(_mm_srli_epi16(w, 12), low));
        const __m128i both = _mm_packus_epi16(q0, q1);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p0 + i), both);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p1 + i), _mm_srli_si128(both, 8));
      }
#endif
    for (; i < pairs; ++i) {
      unsigned a = t[src[2 * i]], b = t[src[2 * i + 1]];
      p0[i] = static_cast<uint8_t>((a << 4) | (b & 0x0F));
      p1[i] = static_cast<uint8_t>((a & 0xF0) | (b >> 4));
    }
    if (count & 1) {
      unsigned a = t[src[count - 1]];
      p0[pairs] = static_cast<uint8_t>(a << 4);
      p1[pairs] = static_cast<uint8_t>(a & 0xF0);
    }
    return;
  }
  if (planes != 4 && planes != 8) {
    if (g_os) g_os->errormessage("support::chunky2planar: %d planes not supported", planes);
    return;
  }
  if (bits != 1 && bits != 2) {
    if (g_os) g_os->errormessage("support::chunky2planar: %d bits not supported", bits);
    return;
  }
  // With 1 bit per plane the nibble interleave puts bit k of a byte's two pixels into
  // bits 2k+1 and 2k, so both depths reduce to gathering bit pairs.
  const unsigned char *t = bits == 1 ? c2p_table(NIBBLE_INTERLEAVE) : c2p_table(IDENTITY);
  const int group = planes == 4 ? 4 : 8;
  const int whole = count / group;
  uint8_t v[8];
  uint8_t pad[8];
  int g = 0;
#ifdef __SSE2__
  if (planes == 4 && bits == 2)
    // sixteen groups at a time: in each 32-bit lane (a group's four bytes) the pixel at
    // bit 2k of every byte, the first byte's in the high pair
    for (; g + 16 <= whole; g += 16) {
      __m128i w[4];
      for (int j = 0; j < 4; ++j) w[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 4 * static_cast<size_t>(g + 4 * j)));
      for (int k = 0; k < 4; ++k) {
        __m128i b[4];
        for (int j = 0; j < 4; ++j) {
          const __m128i y = _mm_and_si128(_mm_srli_epi32(w[j], 2 * k), _mm_set1_epi32(0x03030303));
          b[j] = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_slli_epi32(y, 6), _mm_set1_epi32(0xC0)),
                                           _mm_and_si128(_mm_srli_epi32(y, 4), _mm_set1_epi32(0x30))),
                              _mm_or_si128(_mm_and_si128(_mm_srli_epi32(y, 14), _mm_set1_epi32(0x0C)),
                                           _mm_and_si128(_mm_srli_epi32(y, 24), _mm_set1_epi32(0x03))));
        }
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(b[0], b[1]), _mm_packs_epi32(b[2], b[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(plane[k] + g), bytes);
      }
    }
#endif
  for (; g <= whole; ++g) {
    const uint8_t *s = src + static_cast<size_t>(g) * group;
    if (g == whole) {
      int rest = count - whole * group;
      if (!rest) break;
      memset(pad, 0, sizeof pad);
      memcpy(pad, s, static_cast<size_t>(rest));
      s = pad;
    }
    if (planes == 4) {
      for (int b = 0; b < 4; ++b) v[b] = t[s[b]];
      for (int k = 0; k < 4; ++k) plane[k][g] = gather_pairs(v, 2 * k);
    } else {
      // v[0..3] the low bytes (planes 0 to 3), v[4..7] the high bytes (planes 4 to 7)
      for (int b = 0; b < 4; ++b) {
        v[4 + b] = t[s[2 * b]];
        v[b] = t[s[2 * b + 1]];
      }
      for (int k = 0; k < 4; ++k) {
        plane[k][g] = gather_pairs(v, 2 * k);
        plane[k + 4][g] = gather_pairs(v + 4, 2 * k);
      }
    }
  }
}

void support_class::chunky2planar_1bit(int planes, int count, const uint8_t *source, uint8_t **plane) {
  chunky2planar(planes, 1, count, source, plane);
}

void support_class::copy_bits(const uint8_t *src, uint32_t s, uint8_t *dst, uint32_t d, uint32_t n) {
  if (!n || !src || !dst) return;
  const uint8_t *sp = src + (s >> 3);
  unsigned so = s & 7;
  uint8_t *dp = dst + (d >> 3);
  unsigned doff = d & 7;
  // leading partial destination byte
  if (doff) {
    unsigned take = 8 - doff < n ? 8 - doff : n;
    unsigned v = static_cast<unsigned>(sp[0]) << 8;
    if (so + take > 8) v |= sp[1];
    unsigned bits = ((v << so) & 0xFFFF) >> (16 - take);
    unsigned shift = 8 - doff - take;
    unsigned mask = ((1u << take) - 1) << shift;
    *dp = static_cast<uint8_t>((*dp & ~mask) | (bits << shift));
    so += take;
    sp += so >> 3;
    so &= 7;
    ++dp;
    n -= take;
  }
  // whole destination bytes
  uint32_t whole = n >> 3;
  if (so == 0) {
    memcpy(dp, sp, whole);
    sp += whole;
    dp += whole;
  } else {
    for (uint32_t i = 0; i < whole; ++i) {
      dp[i] = static_cast<uint8_t>((sp[i] << so) | (sp[i + 1] >> (8 - so)));
    }
    sp += whole;
    dp += whole;
  }
  n &= 7;
  // trailing partial destination byte
  if (n) {
    unsigned v = static_cast<unsigned>(sp[0]) << 8;
    if (so + n > 8) v |= sp[1];
    unsigned bits = ((v << so) & 0xFFFF) >> (16 - n);
    unsigned shift = 8 - n;
    unsigned mask = ((1u << n) - 1) << shift;
    *dp = static_cast<uint8_t>((*dp & ~mask) | (bits << shift));
  }
}

int16_t *support_class::build_scale_array(int count, int target) {
  if (count < 0 || target < 0) return nullptr;
  int16_t *array = static_cast<int16_t *>(
      newmem(static_cast<uint32_t>(count) * 2, "support_class::build_scale_array: array"));
  if (!array) {
    if (g_os) g_os->errormessage("support_class::build_scale_array: no memory for array");
    return nullptr;
  }
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    sum += target;
    int64_t times = sum / count;
    sum -= times * count;
    array[i] = static_cast<int16_t>(times - 1);
  }
  return array;
}

void pdriver_class::scale_bitmap(const uint8_t *src, int count, uint8_t *dst, int expected, const int16_t *scale) {
  if (!src || !dst || !scale) return;
  // never written beyond the expected length: the line buffer is sized from it
  const int64_t limit = expected > 0 ? (static_cast<int64_t>(expected) + 7) / 8 : 0;
  int64_t written = 0;  // bits produced
  int64_t byte_index = 0;
  unsigned acc = 0;
  int filled = 0;
  for (int i = 0; i < count; ++i) {
    unsigned bit = (src[i >> 3] >> (7 - (i & 7))) & 1;
    int times = scale[i] + 1;
    written += times < 0 ? 0 : times;
    for (int r = 0; r < times; ++r) {
      acc = (acc << 1) | bit;
      if (++filled == 8) {
        if (byte_index < limit) dst[byte_index] = static_cast<uint8_t>(acc);
        ++byte_index;
        acc = 0;
        filled = 0;
      }
    }
  }
  if (filled && byte_index < limit) dst[byte_index] = static_cast<uint8_t>(acc << (8 - filled));
  if (written != expected && g_os)
    g_os->fatal("pdriver_class::scale_bitmap: wrong length should be %d was %d", expected, static_cast<int>(written));
}

int support_class::fill_pixels(uint8_t *line, int b0, int b1, int b2, int b3, int count) {
  if (!line) return 0;
  const uint8_t pixel[4] = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), static_cast<uint8_t>(b2),
                            static_cast<uint8_t>(b3)};
  uint32_t word;
  memcpy(&word, pixel, 4);
  for (int i = 0; i < count; ++i) memcpy(line + 4 * static_cast<size_t>(i), &word, 4);
  return 0;
}

void support_class::shuffle_dots(int bits, int threshold, int bytes, uint8_t *first, uint8_t *second) {
  shuffle_dots_on(&shuffle_state, bits, threshold, bytes, first, second);
}

void shuffle_dots_on(uint32_t *state, int bits, int threshold, int bytes, uint8_t *first, uint8_t *second) {
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return;
  *state = *state * 214013u + 2531011u;
  int acc = (static_cast<int32_t>(*state) >> 16) % 100 - 50;
  if (!first || !second) return;
  const int per_byte = 8 / bits;
  const unsigned pixel_mask = (1u << bits) - 1;
  for (int i = 0; i < bytes; ++i) {
    unsigned a = first[i], b = second[i];
    // a byte without dots in either row changes nothing
    if (!(a | b)) continue;
    for (int p = 0; p < per_byte; ++p) {
      unsigned mask = pixel_mask << (8 - bits * (p + 1));
      unsigned da = a & mask, db = b & mask;
      if (da && db) {
        acc = 0;
      } else if (da) {
        acc -= threshold;
        if (acc > 0) {
          a &= ~mask;
          b |= da;
        } else {
          acc += 100;
        }
      } else if (db) {
        acc -= threshold;
        if (acc < -100) {
          b &= ~mask;
          a |= db;
          acc += 100;
        }
      }
    }
    first[i] = static_cast<uint8_t>(a);
    second[i] = static_cast<uint8_t>(b);
  }
}
