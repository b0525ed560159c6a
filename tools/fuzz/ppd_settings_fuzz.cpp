// Mutated PostScript jobs through the reader of the settings that the queue's PPD code
// put into them ("<</kalm...>>" lines and "%%OrvantisSetting:" comments), applied to a
// configuration of the sample Epson: nothing may crash or leak a guarded block.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/config/ppdfile.h"
#include "core/config/prefs.h"
#include "core/os/core.h"
#include "platform/shared_file.h"
#include "tools/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static prefs_class *prefs = nullptr;
  static std::string path;
  if (!prefs) {
    fuzz_machine::start(true);
    // user mode is for accounts without administrator rights
    setenv("PLATFORM_ADMIN", "0", 1);
    g_os->set_user_mode(1);
    unsetenv("PLATFORM_ADMIN");
    prefs = new prefs_class();
    if (prefs->open(0, 0, 0) != 0) abort();
    int driver = -1;
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (std::string(prefs->get_driver(i)->name) == "Epson_StylusPhoto1400") driver = i;
    int index = -1;
    if (driver < 0 || prefs->get_configs()->insert_config(-1, driver, &index, nullptr) != 0) abort();
    path = fuzz_machine::scratch() + "/job.ps";
  }
  if (!platform::shared_replace(path, std::string(reinterpret_cast<const char *>(data), size))) return 0;
  ppdfile_class reader;
  reader.read_ps_file(prefs, path.c_str());
  return 0;
}
