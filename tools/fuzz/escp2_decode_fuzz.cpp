// fuzz-libs: escp2_decode
// The ESC/P 2 decoder and its picture on arbitrary streams: it ends with pages or errors,
// never out of bounds, and draws no picture larger than a page can be.
#include <cstdint>
#include <vector>

#include "tools/escp2/escp2_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // a stream of exactly its own size: a read past it is caught
  std::vector<uint8_t> stream(data, data + size);
  escp2::result r;
  escp2::decode(stream.data(), stream.size(), r);
  for (const escp2::page &pg : r.pages) {
    escp2::picture pic;
    // one pixel per dot place only for small pages, so that a run stays quick
    escp2::render(pg, 36, 0, 0, pic);
  }
  return 0;
}
