// fuzz-libs: orv_os
// Date texts, code-page conversions and inflating, fed with arbitrary bytes: no read or
// write outside the buffers, every result terminated.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/os/files.h"
#include "core/os/os_class.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static os_class os;
  // first byte: the buffer size of the conversions; the rest: the text
  int out_size = data[0] % 64 + 1;
  std::vector<char> text(reinterpret_cast<const char *>(data) + 1, reinterpret_cast<const char *>(data) + size);
  text.push_back(0);
  os.parse_date(text.data());
  std::vector<char> out(static_cast<size_t>(out_size));
  win_utf8_to_ansi(text.data(), out.data(), out_size);
  if (strlen(out.data()) >= static_cast<size_t>(out_size)) __builtin_trap();
  win_ansi_to_utf8(text.data(), out.data(), out_size);
  if (strlen(out.data()) >= static_cast<size_t>(out_size)) __builtin_trap();
  std::vector<unsigned char> inflated(4096);
  zip_uncompress_buffer(data + 1, static_cast<int>(size - 1), inflated.data(), static_cast<int>(inflated.size()));
  return 0;
}
