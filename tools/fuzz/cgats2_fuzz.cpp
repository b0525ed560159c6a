// Mutated measurement files through both CGATS readers and their writers (the profile
// data files and the accuracy report): nothing may crash, read outside its buffers or
// leak a guarded block.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/utility/cgats.h"
#include "core/os/core.h"
#include "tools/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static int fd = -1;
  static char path[64];
  static char out[4096];
  if (!g_os) {
    g_os = new os_class;
    g_support = new support_class;
    g_os->set_log_output(0);
    g_os->set_error_output(0);
    g_os->set_fatal_output(0);
    fd = memfd_create("cgats2_fuzz", 0);
    if (fd < 0) abort();
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    snprintf(out, sizeof out, "%s/profile.txt", fuzz_machine::scratch().c_str());
  }
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  {
    cgats2 reader;
    if (reader.open(path) == 0) {
      reader.write_profile_datafile(out);
      remove(out);
    }
    reader.close();
  }
  {
    cgats meter;
    if (meter.open(path) == 0) {
      meter.write_hpzp_datafile(out, "fuzz");
      remove(out);
      meter.write_accuracy_report(out, nullptr);
      remove(out);
    }
  }
  if (g_support->allocations()) abort();
  return 0;
}
