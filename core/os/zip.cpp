// One-call compression of whole buffers (the preview tiles).
#include <zlib.h>

#include <cstring>

#include "core/os/files.h"

int zip_compress_bound(int size) {
  if (size < 0) return -1;
  // Adds 5 bytes per started block of 16384 and 6 more: 100000 bytes make 7 blocks, so 100041. The
  // sum is taken in 64 bits, so a size near the int limit gives -1 rather than wrapping.
  long long bound = static_cast<long long>(size) + (static_cast<long long>(size) + 16383) / 16384 * 5 + 6;
  return bound > 0x7fffffffLL ? -1 : static_cast<int>(bound);
}

int zip_compress_buffer(const void *source, int source_size, void *destination, int destination_size) {
  if (!source || !destination || source_size < 0 || destination_size < 0) return -1;
  z_stream z;
  // Zeroed allocator fields make zlib use its own allocation functions.
  memset(&z, 0, sizeof z);
  if (deflateInit(&z, 1) != Z_OK) return -1;
  z.next_in = static_cast<Bytef *>(const_cast<void *>(source));
  z.avail_in = static_cast<uInt>(source_size);
  z.next_out = static_cast<Bytef *>(destination);
  z.avail_out = static_cast<uInt>(destination_size);
  // One call has to finish the stream. If the destination is too small, deflate does not return
  // Z_STREAM_END and the result is -1, not a partial length.
  int rc = deflate(&z, Z_FINISH);
  int result = rc == Z_STREAM_END ? static_cast<int>(z.total_out) : -1;
  deflateEnd(&z);
  return result;
}

int zip_uncompress_buffer(const void *source, int source_size, void *destination, int destination_size) {
  if (!source || !destination || source_size < 0 || destination_size < 0) return -1;
  z_stream z;
  memset(&z, 0, sizeof z);
  if (inflateInit(&z) != Z_OK) return -1;
  z.next_in = static_cast<Bytef *>(const_cast<void *>(source));
  z.avail_in = static_cast<uInt>(source_size);
  z.next_out = static_cast<Bytef *>(destination);
  z.avail_out = static_cast<uInt>(destination_size);
  int rc = inflate(&z, Z_FINISH);
  // Truncated or damaged input and a destination that is too small all miss Z_STREAM_END and give
  // -1, though the destination may already be partly written.
  int result = rc == Z_STREAM_END ? static_cast<int>(z.total_out) : -1;
  inflateEnd(&z);
  return result;
}
