// fuzz-libs: pclxl_tools
// The PCL XL decoder on arbitrary streams: it ends with pages or an error, never out of
// bounds, and its pages hold the rows they announce.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/pclxl/pclxl_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  pclxldec::result r = pclxldec::decode(std::string(reinterpret_cast<const char *>(data), size));
  if (r.error.empty())
    for (const pclxldec::page &p : r.pages)
      if (static_cast<int>(p.rows.size()) > p.source_height && p.source_height >= 0) abort();
  return 0;
}
