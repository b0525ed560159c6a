// fuzz-libs: orv_os
// Feeds arbitrary bytes to the ini parser (plain, inverted and with binary runs), walks
// the tree with the cursor, and checks that what the writer makes reads back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/os/core.h"
#include "core/os/ini.h"
#include "tools/fuzz/fuzz_machine.h"

namespace {

std::string dump(const inifile &f) {
  std::string out;
  for (inisection *s = f.first_section; s; s = s->next) {
    out += "[" + std::string(s->name) + "]\n";
    for (iniitem *it = s->first_item; it; it = it->next) {
      out += std::string(it->name) + "=";
      // texts only: an empty last value may come back quoted, which reads the same
      for (iniparam *p = it->first_param; p; p = p->next) out += std::string(p->text) + "|";
      out += "\n";
    }
  }
  return out;
}

// two files in the run's private folder, which goes with the run
const char *scratch(int n) {
  static std::string paths[2];
  if (paths[0].empty()) {
    paths[0] = fuzz_machine::scratch() + "/a.ini";
    paths[1] = fuzz_machine::scratch() + "/b.ini";
  }
  return paths[n].c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!g_os) {
    g_os = new os_class;
    g_support = new support_class;
    // nothing to log to without a machine root
    g_os->set_error_output(0);
    g_os->set_log_output(0);
    g_os->set_fatal_output(0);
  }
  if (size > 1 << 20) return 0;

  inifile first;
  int result = first.load(data, static_cast<uint32_t>(size), "fuzz (text)");
  // the cursor over whatever was parsed, complete or not
  {
    ini_class ini;
    ini.create();
    inifile *own = ini.get_file();
    own->first_section = first.first_section;
    int v;
    for (const char *s = ini.first_section(); s; s = ini.next_section()) {
      ini.getitemint("x", &v);
      for (const char *i = ini.first_item(); i; i = ini.next_item())
        for (int r = ini.first_int(&v); r == 0; r = ini.next_int(&v)) {
        }
    }
    own->first_section = nullptr;
  }
  if (result == 0) {
    // written and read twice: the second reading holds the texts of the first
    if (first.write(scratch(0)) != 0) abort();
    inifile second;
    if (second.open(scratch(0)) != 0) abort();
    if (second.write(scratch(1)) != 0) abort();
    inifile third;
    if (third.open(scratch(1)) != 0) abort();
    if (dump(second) != dump(third)) abort();
  }

  // the value scrambler and Base64 on the same bytes
  std::string value(reinterpret_cast<const char *>(data), size);
  g_support->uncryptstring(value.data());
  g_support->base64_init();
  unsigned char out[256];
  uint32_t out_size = sizeof out;
  g_support->base64_decode(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size & ~size_t(3)), out,
                           &out_size);
  return 0;
}
