// Scaling of 1-bit lines by a scale array (see support_class::build_scale_array); part of
// the driver base, kept here because it works on plain lines with no driver state.
#pragma once

#include <cstdint>

class pdriver_class {
 public:
  // Writes each source pixel (scale[i] + 1) times; destination bytes are written whole.
  // At most (expected + 7) / 8 bytes are written; a different length is logged.
  static void scale_bitmap(const uint8_t *source, int count, uint8_t *destination, int expected,
                           const int16_t *scale);
};
