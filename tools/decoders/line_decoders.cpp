/*
 * Expands three line compressions in one walk over the input. The length of a run is checked
 * against input and output before it is copied, so a refused line leaves the earlier runs in the
 * output. The delta row decoder edits the caller's row in place, and the result serves as the seed
 * of the next row.
 */
#include "tools/decoders/line_decoders.h"

#include <cstring>

namespace orvdec {

long packbits_decode(const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
  size_t i = 0, o = 0;
  while (i < n) {
    int c = static_cast<int8_t>(in[i++]);
    if (c >= 0) {
      size_t k = static_cast<size_t>(c) + 1;
      if (i + k > n || o + k > cap) return -1;
      memcpy(out + o, in + i, k);
      i += k;
      o += k;
    } else if (c != -128) {
      size_t k = static_cast<size_t>(1 - c);
      if (i >= n || o + k > cap) return -1;
      memset(out + o, in[i++], k);
      o += k;
    }
  }
  return static_cast<long>(o);
}

int deltarow_decode(const uint8_t *in, size_t n, uint8_t *seed, size_t row_len) {
  size_t i = 0, pos = 0;
  while (i < n) {
    uint8_t cmd = in[i++];
    // The top three bits hold the count less one: 0x24 replaces 2 bytes at offset 4.
    size_t count = (cmd >> 5) + 1;
    size_t offset = cmd & 0x1F;
    if (offset == 31) {
      for (;;) {
        if (i >= n) return -1;
        uint8_t b = in[i++];
        offset += b;
        if (b < 255) break;
      }
    }
    // Offsets count from the end of the last replacement, not from the start of the row.
    pos += offset;
    if (i + count > n || pos + count > row_len) return -1;
    memcpy(seed + pos, in + i, count);
    i += count;
    pos += count;
  }
  return 0;
}

long pwg_line_decode(const uint8_t *in, size_t n, size_t g, uint8_t *out, size_t cap) {
  if (g == 0) return -1;
  size_t i = 0, o = 0;
  while (i < n) {
    uint8_t c = in[i++];
    if (c < 128) {
      size_t k = static_cast<size_t>(c) + 1;
      if (i + g > n || o + k * g > cap) return -1;
      for (size_t r = 0; r < k; ++r) memcpy(out + o + r * g, in + i, g);
      i += g;
      o += k * g;
    } else {
      // For example, control 253 copies 4 pixels as they stand.
      size_t k = 257 - static_cast<size_t>(c);
      if (i + k * g > n || o + k * g > cap) return -1;
      memcpy(out + o, in + i, k * g);
      i += k * g;
      o += k * g;
    }
  }
  return static_cast<long>(o);
}

}  // namespace orvdec
