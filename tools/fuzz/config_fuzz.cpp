// Mutated main configuration files through its reader (full and user mode) and its
// writer: what cannot be read is refused or kept unread, never half-taken; what is read
// is written back and reads the same; nothing may crash or leak a guarded block.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/config/prefs.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "platform/shared_file.h"
#include "tools/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static prefs_class *prefs = nullptr;
  static char path[OS_PATH_SIZE];
  if (!prefs) {
    fuzz_machine::start(true);
    // the service's road: the list is read back and written without installing queues
    // user mode is for accounts without administrator rights
    setenv("PLATFORM_ADMIN", "0", 1);
    g_os->set_user_mode(1);
    unsetenv("PLATFORM_ADMIN");
    prefs = new prefs_class();
    if (prefs->open(0, 0, 0) != 0) abort();
    g_os->get_config_file(path, "quillverse.cfg");
  }
  if (!platform::shared_replace(path, std::string(reinterpret_cast<const char *>(data), size))) return 0;
  configfile_class *list = prefs->get_configs();
  list->open(1);
  list->open(0);
  if (list->open(1) == 0 && !list->read_error) {
    int count = list->count;
    prefs->selected = -1;
    if (prefs->write_config_file() != 0) abort();
    if (list->open(1) != 0 || list->count != count) abort();
  }
  fuzz_machine::drop_damaged_copies(fuzz_machine::root_path("ProgramData/Kalmoor/Orvantis"));
  return 0;
}
