// Reading the main configuration file, full and in user mode, as it grows: the time per
// section must stay flat (the list beyond its 2000 configurations is kept unread).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/config/prefs.h"
#include "core/os/core.h"
#include "platform/machine.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

bool machine_ready() {
  static bool ready = false;
  if (ready) return true;
  if (orvtest::fresh_root().empty()) return false;
  setenv("PLATFORM_ADMIN", "1", 1);
  if (platform::install_machine(platform::install_options()) != 0 || core_startup("bench.log") != 0) return false;
  g_os->set_log_output(0);
  g_os->set_error_output(0);
  ready = true;
  return true;
}

// sections short of their required keys: each is kept unread and written back as it was
std::string config_file(int sections) {
  std::string text = "[Quillverse_Config_File]\r\n";
  for (int i = 1; i <= sections; ++i)
    text += "[quill" + std::to_string(i) + "]\r\nName=\"printer " + std::to_string(i) + "\"\r\nShort=\"p" +
            std::to_string(i) + "\"\r\n" + "Colormode=1\r\nPreview=0\r\nCartridge=0\r\nPaper=2\r\n";
  return text;
}

void BM_config_read(benchmark::State &state) {
  if (!machine_ready()) {
    state.SkipWithError("no machine root");
    return;
  }
  std::string text = config_file(static_cast<int>(state.range(0)));
  char path[OS_PATH_SIZE];
  g_os->get_config_file(path, "quillverse.cfg");
  orvtest::write_file(path, text);
  configfile_class list(nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.open(1));
    benchmark::DoNotOptimize(list.open(0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_config_read)->RangeMultiplier(4)->Range(2000, 128000)->Complexity(benchmark::oN);

}  // namespace
BENCHMARK_MAIN();
