// fuzz-libs: orv_raster orv_decoders
// Every line encoder on arbitrary lines: the output stays within its bound and the
// decoders written from the formats give the line back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/raster/printer_class.h"
#include "tools/decoders/line_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint32_t g = 1 + data[0] % 16;
  const uint8_t *line = data + 1;
  const uint32_t n = static_cast<uint32_t>(size - 1);

  std::vector<uint8_t> out(printer_class::compress_buffer_size(n));
  uint32_t k = printer_class::byterun1compress(n, line, out.data());
  if (k > out.size()) abort();
  std::vector<uint8_t> back(n);
  if (orvdec::packbits_decode(out.data(), k, back.data(), n) != static_cast<long>(n)) abort();
  if (memcmp(back.data(), line, n) != 0) abort();

  const uint32_t whole = n / g * g;
  if (whole) {
    std::vector<uint8_t> pwg(printer_class::pwg_buffer_size(whole));
    k = printer_class::pwg_compress(whole, g, line, pwg.data());
    if (k > pwg.size()) abort();
    if (orvdec::pwg_line_decode(pwg.data(), k, g, back.data(), whole) != static_cast<long>(whole)) abort();
    if (memcmp(back.data(), line, whole) != 0) abort();
  }

  // the second half against the first as the seed line
  const uint32_t half = n / 2;
  if (half) {
    std::vector<uint8_t> seed(line, line + half), row(line, line + half);
    std::vector<uint8_t> delta(2 * half + 8);
    k = printer_class::deltarow_compress(1, half, seed.data(), line + half, delta.data());
    if (k > printer_class::deltarow_buffer_size(half)) abort();
    if (orvdec::deltarow_decode(delta.data(), k, row.data(), half) != 0) abort();
    if (memcmp(row.data(), line + half, half) != 0 || memcmp(seed.data(), line + half, half) != 0) abort();
  }
  return 0;
}
