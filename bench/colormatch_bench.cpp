// The colour data of a page: opening the cartridge's colour-match file, its curves and
// its table, as every page of a job does. The reader keeps the parsed file, so pages
// after the first parse nothing; a fresh reader per page shows what a parse costs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/config/qvfile.h"
#include "core/os/core.h"
#include "platform/machine.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

bool machine_ready() {
  static bool ready = false;
  if (ready) return true;
  std::string root = orvtest::fresh_root();
  if (root.empty()) return false;
  setenv("PLATFORM_ADMIN", "1", 1);
  platform::install_options opts;
  if (platform::install_machine(opts) != 0) return false;
  if (core_startup("bench.log") != 0) return false;
  g_os->set_log_output(0);
  char data[OS_PATH_SIZE];
  g_os->get_data_dir(data);
  std::filesystem::create_directories(std::string(data) + "/colors");
  std::filesystem::copy(orvtest::source_path("data/colors"), std::string(data) + "/colors",
                        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
  ready = true;
  return true;
}

int one_page(qvfile_class *reader) {
  int r = reader->open_colormatch_by_name("STP1400_6C");
  if (r == 0) r = reader->load_mode_curves("Glossy", "Photo1440");
  colormatch_table *table = nullptr;
  if (r == 0) r = reader->get_colormatch_table(&table);
  reader->free_match_data();
  return r;
}

// the pages of one job: one reader, the same file every page
void BM_colormatch_page_same_file(benchmark::State &state) {
  if (!machine_ready()) {
    state.SkipWithError("no machine");
    return;
  }
  qvfile_class reader;
  one_page(&reader);
  for (auto _ : state) benchmark::DoNotOptimize(one_page(&reader));
  state.counters["parses"] = reader.get_colormatch_loads();
}
BENCHMARK(BM_colormatch_page_same_file);

// the same page with the file parsed again
void BM_colormatch_page_parsed_again(benchmark::State &state) {
  if (!machine_ready()) {
    state.SkipWithError("no machine");
    return;
  }
  for (auto _ : state) {
    qvfile_class reader;
    benchmark::DoNotOptimize(one_page(&reader));
  }
}
BENCHMARK(BM_colormatch_page_parsed_again);

}  // namespace
BENCHMARK_MAIN();
