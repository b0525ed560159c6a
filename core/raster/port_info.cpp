// The port's information stream: tagged records of four characters, a 32-bit
// big-endian length and the data.
#include <cstring>

#include "core/os/results.h"
#include "core/raster/port_class.h"

// Writes the port's side stream field by field: a record starts with its tag and length, and the
// caller then adds the data with the other writers. With no file open, each writer succeeds
// without doing anything.
int32_t port_class::info_tag(const char *tag, uint32_t length) {
  if (!info_file) return 0;
  if (fwrite(tag, 1, 4, info_file) != 4) return RES_WRITE_FAILED;
  return info_int(static_cast<int32_t>(length));
}

int32_t port_class::info_int(int32_t value) {
  if (!info_file) return 0;
  const uint32_t v = static_cast<uint32_t>(value);
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  return fwrite(b, 1, 4, info_file) == 4 ? 0 : RES_WRITE_FAILED;
}

int32_t port_class::info_string(const char *text) {
  if (!info_file) return 0;
  // The terminating zero goes out too, so "abc" takes 4 bytes, which the record's length has to
  // include.
  const size_t n = strlen(text) + 1;
  return fwrite(text, 1, n, info_file) == n ? 0 : RES_WRITE_FAILED;
}

void port_class::close_info_file() {
  if (info_file) fclose(info_file);
  info_file = nullptr;
}
