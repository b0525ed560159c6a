// Mutated printer descriptions through the description reader and its whole scan:
// nothing may crash, read outside its buffers or leak a guarded block.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/config/qvfile.h"
#include "core/os/core.h"
#include "platform/shared_file.h"
#include "tools/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static description_record *record = nullptr;
  static std::string path;
  if (!record) {
    fuzz_machine::start(true);
    record = new description_record;
    path = fuzz_machine::root_path("Program Files/Kalmoor/Orvantis/printers/Fuzz_Printer.qvp");
  }
  if (!platform::shared_replace(path, std::string(reinterpret_cast<const char *>(data), size))) return 0;
  {
    std::unique_ptr<qvfile_class> reader(new qvfile_class);
    memset(record, 0, sizeof *record);
    if (reader->open_description_file("Fuzz_Printer", 0) == 0) reader->scan_description_file(record);
    reader->close_description_file();
  }
  return 0;
}
