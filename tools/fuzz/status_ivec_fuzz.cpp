// fuzz-libs: langwatch_status
// Canon IVEC XML reports, converted to field text and decoded through the language monitor's status decoder: nothing may crash or read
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
  char out[1024];
  char small[32];
  if (parse_ivec_report(reinterpret_cast<const char *>(answer.data()), answer.size(), small, sizeof small) != 0) abort();
  if (strlen(small) >= sizeof small) abort();
  if (parse_ivec_report(reinterpret_cast<const char *>(answer.data()), answer.size(), out, sizeof out) != 0) abort();
  size_t n = strlen(out);
  if (n >= sizeof out) abort();
  decode_status_report(1, reinterpret_cast<const unsigned char *>(out), n, &r, "", nullptr);
  for (const auto &m : r.messages)
    if (!memchr(m, 0, sizeof m)) abort();
  if (ink_count(&r) > k_ink_pairs) abort();
  return 0;
}
