// fuzz-libs: langwatch_status
// SELPHY 12-byte status records through the language monitor's status decoder: nothing may crash or read
// outside the answer, and every message slot stays a terminated text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "monitors/langwatch/status_decode.h"

using namespace langwatch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // an answer of exactly its own size: a read past it is caught
  std::vector<unsigned char> answer(data, data + size);
  printer_status r;
  clear_status(&r);
  selphy_state s;
  decode_selphy_records(answer.data(), answer.size(), &r, nullptr, &s);
  for (const auto &m : r.messages)
    if (!memchr(m, 0, sizeof m)) abort();
  if (ink_count(&r) > k_ink_pairs) abort();
  return 0;
}
