// Mutated colour-match files through the colour-match reader: the file's own first
// sections serve as paper and print-mode sections, so that the table and curve readers
// run on its data; nothing may crash, read outside its buffers or leak a guarded block.
#include <cstdint>
#include <memory>
#include <string>

#include "core/config/qvfile.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "platform/shared_file.h"
#include "tools/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path;
  if (path.empty()) {
    fuzz_machine::start(false);
    path = fuzz_machine::root_path("Program Files/Kalmoor/Orvantis/colors/T.qvm");
  }
  std::string text(reinterpret_cast<const char *>(data), size);
  if (!platform::shared_replace(path, text)) return 0;
  // the section names to ask for, as the file gives them
  std::string names[2];
  {
    inifile f;
    if (f.load(text.data(), static_cast<uint32_t>(text.size()), "fuzz (names)") == 0) {
      int n = 0;
      for (inisection *s = f.first_section; s && n < 2; s = s->next) names[n++] = s->name ? s->name : "";
    }
  }
  std::unique_ptr<qvfile_class> reader(new qvfile_class);
  if (reader->open_colormatch_by_name("T") == 0) {
    colormatch_table *table = nullptr;
    colormatch_curves *curves = nullptr;
    channelinfo *dither = nullptr;
    if (reader->load_mode_curves(names[1].c_str(), names[0].c_str()) == 0) reader->get_colormatch_table(&table);
    reader->get_colormatch_curves(&curves);
    reader->get_dither_info(&dither);
  }
  reader->close_match_files();
  return 0;
}
