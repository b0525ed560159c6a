// Decoders of the line compressions that printers take. Each checks every count
// against the input and the output it was given and refuses a malformed line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvdec {

// TIFF PackBits (also PCL compression mode 2): control n 0..127 copies n + 1 bytes,
// -1..-127 repeats the next byte 1 - n times, -128 is skipped. Returns the bytes
// written, or -1 when the data is cut short or would pass cap.
long packbits_decode(const uint8_t *in, size_t n, uint8_t *out, size_t cap);

// PCL compression mode 3 (delta row): applies one row's commands to the seed row of
// row_len bytes in place. Returns 0, or -1 for a malformed row or a replacement
// outside the row.
int deltarow_decode(const uint8_t *in, size_t n, uint8_t *seed, size_t row_len);

// The pixel runs of one PWG Raster line (without the line-repeat byte): control c
// 0..127 repeats the next pixel c + 1 times, 128..255 copies 257 - c pixels; pixels
// are pixel_bytes long. Returns the bytes written, or -1.
long pwg_line_decode(const uint8_t *in, size_t n, size_t pixel_bytes, uint8_t *out, size_t cap);

}  // namespace orvdec
