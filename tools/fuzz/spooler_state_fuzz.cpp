// Mutated spooler state files through the spooler's functions: a damaged file is refused
// (and kept aside by a change), never read as printers, drivers or jobs; nothing may
// crash. An input whose first byte is even is sealed with a correct header.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/shared_file.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "platform/win32.h"
#include "tools/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string state;
  if (state.empty()) {
    fuzz_machine::start(false);
    platform::make_dirs(platform::root_path("spool"));
    state = platform::root_path("spool") + "/spooler.state";
  }
  std::string body(reinterpret_cast<const char *>(data), size);
  std::string text = size && !(data[0] & 1) ? platform::shared_seal("ORVANTIS-SPOOLER", body.substr(1)) : body;
  if (!platform::shared_replace(state, text)) return 0;
  platform::spool_state s = platform::spool_load();
  std::vector<BYTE> buffer(1 << 16);
  DWORD needed = 0, returned = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned);
  EnumPortsW(nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned);
  EnumPrinterDriversW(nullptr, nullptr, 3, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned);
  for (const auto &p : s.printers) {
    HANDLE h = nullptr;
    std::wstring name = platform::utf8_to_wide(p.name);
    if (!OpenPrinterW(name.data(), &h, nullptr)) continue;
    GetPrinterW(h, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed);
    EnumJobsW(h, 0, 64, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned);
    ClosePrinter(h);
  }
  platform::spool_modify([](platform::spool_state &st) -> DWORD {
    ++st.next_job_id;
    return ERROR_SUCCESS;
  });
  fuzz_machine::drop_damaged_copies(platform::root_path("spool"));
  return 0;
}
