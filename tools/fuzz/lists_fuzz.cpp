// Mutated shared lists ("profiles.lst", "pagesizes.lst", "status.cfg", chosen by the
// first byte) through their readers: the description scan that merges the user sizes and
// papers, the colour-space and settings look-ups, and the status reader and writer. A
// damaged list is refused, never half-taken; nothing may crash or leak a guarded block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/config/prefs.h"
#include "core/config/qvfile.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "platform/shared_file.h"
#include "tools/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static prefs_class *status_model = nullptr;
  static description_record *record = nullptr;
  if (!status_model) {
    fuzz_machine::start(true);
    status_model = new prefs_class();
    record = new description_record;
  }
  if (size == 0) return 0;
  static const char *const names[3] = {"profiles.lst", "pagesizes.lst", "status.cfg"};
  const char *name = names[data[0] % 3];
  char path[OS_PATH_SIZE];
  g_os->get_config_file(path, name);
  if (!platform::shared_replace(path, std::string(reinterpret_cast<const char *>(data + 1), size - 1))) return 0;
  if (data[0] % 3 == 2) {
    int progress = 0;
    char message[64];
    status_model->get_status("qv1", &progress, sizeof message, message);
    status_model->set_status("qv1", STATUS_PROGRESS, 5, nullptr);
  } else {
    std::unique_ptr<qvfile_class> reader(new qvfile_class);
    memset(record, 0, sizeof *record);
    if (reader->open_description_file("Epson_StylusPhoto1400", 0) == 0) reader->scan_description_file(record);
    char found[OS_PATH_SIZE];
    for (int number = 1000; number < 1004; ++number) {
      reader->get_input_profile(0, number, found);
      reader->get_input_profile(1, number, found);
      unsigned char *devmode = nullptr;
      int32_t a = 0, b = 0;
      if (reader->get_windows_devmode(number, &devmode, &a, &b) == 0) reader->free_devmode(devmode);
    }
    reader->close_description_file();
  }
  fuzz_machine::drop_damaged_copies(fuzz_machine::root_path("ProgramData/Kalmoor/Orvantis"));
  return 0;
}
