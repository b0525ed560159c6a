// Mutated registry hives through the registry functions: a damaged hive is refused (and
// kept aside by a write), never read as keys and values; nothing may crash. An input whose
// first byte is even is sealed with a correct header, so that the lines behind it are read.
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "platform/machine.h"
#include "platform/registry_internal.h"
#include "platform/shared_file.h"
#include "platform/win32.h"
#include "tools/fuzz/fuzz_machine.h"

namespace {

void walk(HKEY key, int depth) {
  char name[512];
  BYTE data[512];
  for (DWORD i = 0; i < 64; ++i) {
    DWORD len = sizeof name, type = 0, size = sizeof data;
    if (RegEnumValueA(key, i, name, &len, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    size = sizeof data;
    RegQueryValueExA(key, name, nullptr, &type, data, &size);
  }
  for (DWORD i = 0; i < 64 && depth < 8; ++i) {
    DWORD len = sizeof name;
    if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub;
    if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    walk(sub, depth + 1);
    RegCloseKey(sub);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string hive;
  if (hive.empty()) {
    fuzz_machine::start(false);
    const std::string folder = platform::root_path("registry/Users/" + platform::account());
    platform::make_dirs(folder);
    chmod(folder.c_str(), 0700);
    hive = folder + "/HKCU.hive";
  }
  std::string body(reinterpret_cast<const char *>(data), size);
  std::string text = size && !(data[0] & 1) ? platform::shared_seal("ORVANTIS-REGISTRY", body.substr(1)) : body;
  if (!platform::shared_replace(hive, text)) return 0;
  platform::registry_forget_cache();
  walk(HKEY_CURRENT_USER, 0);
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\fuzz", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    RegSetValueExA(key, "v", 0, REG_BINARY, data, static_cast<DWORD>(size > 64 ? 64 : size));
    RegCloseKey(key);
  }
  fuzz_machine::drop_damaged_copies(platform::root_path("registry"));
  return 0;
}
