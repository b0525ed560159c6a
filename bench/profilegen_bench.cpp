// Time to generate one page's conversion table from the patches of a synthetic printer,
// for the main roads: patch-based and model-based, RGB and CMYK input, and the table
// cache's answer for the following pages of a job.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/colour/cmm.h"
#include "core/colour/cmm_cache.h"
#include "core/os/core.h"
#include "platform/machine.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/synthetic_printer.h"

namespace {

void start() {
  static bool done = false;
  if (done) return;
  done = true;
  orvtest::fresh_root();
  setenv("PLATFORM_ADMIN", "1", 1);
  platform::install_options opts;
  if (platform::install_machine(opts) || core_startup("bench.log")) abort();
  g_os->set_log_output(0);
  g_os->set_error_output(0);
  g_os->set_fatal_output(0);
  char dir[OS_PATH_SIZE];
  if (g_os->get_config_dir(dir) == 0) orvtest::write_press_lab(std::string(dir) + "/euro.lab");
}

const orvtest::ink_set &set_at(int index) {
  int count = 0;
  return orvtest::ink_sets(&count)[index];
}

// arguments: ink set (1 KCMY, 4 3K), CMYK input, profile mode
void one_table(benchmark::State &state) {
  start();
  auto s = std::make_unique<orvtest::synthetic_table>(set_at(static_cast<int>(state.range(0))),
                                                      static_cast<int>(state.range(1)));
  for (auto _ : state) {
    s->settings.profile_mode = static_cast<uint16_t>(state.range(2));
    std::unique_ptr<cmm_class> e(new cmm_class());
    benchmark::DoNotOptimize(e->generate_memory_profiles(s->t, s->settings));
  }
}
BENCHMARK(one_table)
    ->Args({1, 0, 2})
    ->Args({1, 0, 1})
    ->Args({1, 1, 2})
    ->Args({1, 1, 1})
    ->Args({4, 0, 1})
    ->Unit(benchmark::kMillisecond);

void cached_table(benchmark::State &state) {
  start();
  auto s = std::make_unique<orvtest::synthetic_table>(set_at(1), 0);
  cmm_profile_cache cache;
  cache.generate(s->t, s->settings);
  for (auto _ : state) benchmark::DoNotOptimize(cache.generate(s->t, s->settings));
}
BENCHMARK(cached_table)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
