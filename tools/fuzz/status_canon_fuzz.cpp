// fuzz-libs: langwatch_status
// Canon BSCC field text; the first line is the identification text through the language monitor's status decoder: nothing may crash or read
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
  // an empty answer has no buffer at all, which memchr may not be given
  const unsigned char *nl =
      answer.empty() ? nullptr : static_cast<const unsigned char *>(memchr(answer.data(), '\n', answer.size()));
  size_t cut = nl ? static_cast<size_t>(nl - answer.data()) : 0;
  std::string id(reinterpret_cast<const char *>(answer.data()), cut);
  size_t from = nl ? cut + 1 : 0;
  decode_status_report(1, answer.data() + from, answer.size() - from, &r, id.c_str(), nullptr);
  for (const auto &m : r.messages)
    if (!memchr(m, 0, sizeof m)) abort();
  if (ink_count(&r) > k_ink_pairs) abort();
  return 0;
}
