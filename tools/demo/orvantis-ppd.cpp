// Writes the PPD that the system generates for a queue of a sample printer model.
//   orvantis-ppd MODEL OUTPUT        (for example Epson_StylusPhoto1400 sample.ppd)
// PLATFORM_ROOT names a machine root installed with the sample data.
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/config/ppdfile.h"
#include "core/config/prefs.h"
#include "core/os/core.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: orvantis-ppd MODEL OUTPUT\n");
    return 2;
  }
  if (core_startup("demo.log")) {
    fprintf(stderr, "could not initialize os class\n");
    return 1;
  }
  int rc = 1;
  {
    std::unique_ptr<prefs_class> prefs(new prefs_class());
    if (prefs->open(1, 0, 0) == 0) {
      int index = -1;
      for (int i = 0; i < prefs->get_driver_count(); ++i)
        if (strcmp(argv[1], prefs->get_driver(i)->name) == 0) index = i;
      int out = -1;
      if (index < 0) {
        fprintf(stderr, "orvantis-ppd: no printer model %s\n", argv[1]);
      } else if (prefs->get_configs()->insert_config(-1, index, &out, nullptr) == 0) {
        ppdfile_class writer;
        rc = writer.write_ppd_file(prefs.get(), argv[2]) == 0 ? 0 : 1;
        if (rc) fprintf(stderr, "orvantis-ppd: the PPD could not be written\n");
      }
    }
  }
  core_shutdown();
  return rc;
}
