// fuzz-libs: pcl_tools orv_drivers
// The PCL raster decoder on arbitrary jobs: it ends with pages or an error, never out of
// bounds. The seed-row pixel methods on arbitrary rows: what the driver's encoders write
// decodes back to the row.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/drivers/hp_class.h"
#include "tools/pcl/pcl_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  pcldec::decode(std::string(reinterpret_cast<const char *>(data), size));
  if (size < 2) return 0;
  // first byte: method and pixel size; the rest: the seed row, then the row
  const int method = data[0] & 1 ? 15 : 10;
  const uint32_t px = method == 10 ? 3 : 1 + (data[0] >> 1) % 4;
  if (px == 2) return 0;
  const uint32_t n = static_cast<uint32_t>((size - 1) / (2 * px));
  if (!n) return 0;
  std::vector<uint8_t> seed(data + 1, data + 1 + n * px), row(data + 1 + n * px, data + 1 + 2 * n * px);
  std::vector<uint8_t> s2 = seed, r2 = row, out(hp_class::method_buffer_size(n, px));
  const uint32_t len = method == 10 ? hp_class::compress_method10(n, r2.data(), s2.data(), out.data())
                                    : hp_class::compress_method15(n, px, r2.data(), s2.data(), out.data());
  if (len > out.size() || r2 != row || s2 != row) abort();
  std::vector<uint8_t> back(row.size());
  if (pcldec::decode_pixels(method, static_cast<int>(px), static_cast<int>(n), out.data(), static_cast<int>(len),
                            seed.data(), back.data()) != 0)
    abort();
  // method 10 does not carry the lowest bit of blue
  if (method == 10)
    for (uint32_t x = 0; x < n; ++x) back[x * 3 + 2] &= 0xFE, row[x * 3 + 2] &= 0xFE;
  if (back != row) abort();
  return 0;
}
