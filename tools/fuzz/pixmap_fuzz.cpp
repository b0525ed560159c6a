// fuzz-libs: orv_raster
// Feeds arbitrary bytes to the raster readers as a stream of images.
#include <cstdint>
#include <cstring>

#include "core/os/core.h"
#include "core/raster/pixmap.h"

namespace {
// One input and the read position in it; feed_read advances pos, so each request continues where
// the previous one stopped.
struct feed {
  const uint8_t *data;
  size_t size, pos;
};
// Returns the number of bytes copied, or -1 once the input is used up; a request for 2000 bytes
// gets at most 977, so the reader has to cope with short reads.
int feed_read(void *buffer, int length, void *user) {
  feed *f = static_cast<feed *>(user);
  if (f->pos >= f->size) return -1;
  size_t n = f->size - f->pos;
  if (n > static_cast<size_t>(length)) n = length;
  if (n > 977) n = 977;  // odd pieces, as from a pipe
  memcpy(buffer, f->data + f->pos, n);
  f->pos += n;
  return static_cast<int>(n);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_os) {
    g_os = new os_class();
    g_support = new support_class();
    g_os->set_log_output(0);
    g_os->set_error_output(0);
    g_os->set_fatal_output(0);
  }
  feed f = {data, size, 0};
  pixmap_class pm;
  pm.attach_callback(feed_read, &f);
  for (int image = 0; image < 8 && pm.open() == 0; ++image) {
    pixmap_info *inf = pm.get_info();
    // Only the second image gets a window: 10 by 8 pixels passes 1, 1, 8, 6, and a width of 2
    // passes 0.
    if (image == 1) pm.set_window(1, 1, inf->width - 2, inf->height - 2);
    unsigned char *palette;
    pm.get_palette(&palette);
    // The row cap bounds the work when an image claims a huge height.
    for (int y = 0; y < inf->height && y < 4096; ++y) {
      unsigned char *l = pm.get_scanline();
      if (!l) break;
      volatile unsigned char sink = l[0];
      (void)sink;
    }
    pm.close();
  }
  pm.detach();
  return 0;
}
