// fuzz-libs: orv_config
// Mutated profiles through the ICC reader and both transforms: nothing may crash, read
// outside its buffers or leak a guarded block.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/config/icc.h"
#include "core/os/core.h"

// The reader opens its profile by path, so each input overwrites one in-memory file, made on the
// first call and reached through /proc/self/fd.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int fd = -1;
  static char path[64];
  if (!g_os) {
    g_os = new os_class;
    g_support = new support_class;
    g_os->set_log_output(0);
    g_os->set_error_output(0);
    g_os->set_fatal_output(0);
    fd = memfd_create("icc_fuzz", 0);
    if (fd < 0) abort();
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  // Truncating first keeps the tail of a longer earlier input out of this one.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  icc p;
  if (p.open(path, static_cast<int>(size & 3)) == 0) {
    double xyz[3], dev[4];
    // Walks a grid of 0, 0.5 and 1 per channel: n = 14 gives a = 1, b = 0.5, c = 0.5.
    for (int n = 0; n < 27; ++n) {
      double a = (n % 3) / 2.0, b = (n / 3 % 3) / 2.0, c = (n / 9) / 2.0;
      p.a2b_to_xyz(a, b, c, 1 - a, xyz);
      p.xyz_to_b2a(xyz[0], xyz[1], xyz[2], dev);
      p.xyz_to_rgb(a, b, c, dev);
    }
    int length;
    const char *payload;
    char id[5];
    if (p.datafile_info(&length, &payload, id) == 0 && length > 0) {
      // Touches the last byte that the reported length promises; volatile keeps the read from
      // being dropped.
      volatile char last = payload[length - 1];
      (void)last;
    }
  }
  p.close();
  if (g_support->allocations()) abort();
  return 0;
}
