// The photographic page of the sample job (data/samples/sample-job.ps, page 1) printed
// at 1440 x 720 dpi on the sample Epson photo printer through the whole console road:
// "OrvantisMosaicor --nogui --stdin --stdout", Ghostscript with the kalm device, the page
// renderer, colour conversion, dithering and the driver. Reports each part's share of
// the page time (from the engine's log: the time spent waiting for Ghostscript's stream
// and the print access's colour, dither and driver timers) and the peak memory of the
// Mosaicor and of its Ghostscript child.
// GCC 12 warns falsely inside std::regex's automaton (its std::function members)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "tools/testsupport/machine_fixture.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

struct road_env {
  road_env() {
    root = orvtest::fresh_root();
    setenv("PLATFORM_ADMIN", "1", 1);
    platform::install_options options;
    options.data_source = orvtest::source_path("data");
    options.ghostscript = std::string(ORV_BUILD_DIR) + "/platform/kalm/kalmgs";
    platform::install_machine(options);
    config = root + "/ProgramData/Kalmoor/Orvantis";
    fs::copy_file("/usr/share/color/icc/ghostscript/default_cmyk.icc", config + "/ISOcoated_v2_eci.icc",
                  fs::copy_options::overwrite_existing);
    // the photographic page alone: the job up to its second page
    std::string job = orvtest::read_file(orvtest::source_path("data/samples/sample-job.ps"));
    size_t cut = job.find("%%Page: 2 2");
    photo = root + "/photo.ps";
    orvtest::write_file(photo, job.substr(0, cut) + "%%EOF\n");
  }
  ~road_env() { orvtest::remove_tree(root); }
  std::string root, config, photo;
};

// The sum of the log's "Time for <name> = ms" lines after the probe access's page.
long timer_total(const std::string &log, const std::string &name) {
  std::regex line("Time for <" + name + "> = ([0-9]+)");
  long total = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    total += std::stol((*it)[1].str());
  return total;
}

void BM_console_road_photo_page_1440x720(benchmark::State &state) {
  static road_env env;
  std::string program = std::string(ORV_BUILD_DIR) + "/mosaicor/app/OrvantisMosaicor";
  long gs = 0, colour = 0, dither = 0, driver = 0, pages = 0;
  long peak_mosaicor = 0;
  for (auto _ : state) {
    fs::remove(env.config + "/log/mosaicor.log");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, env.photo.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {program, "--nogui", "--stdin", "--stdout",
                                     "--options=PrinterDriver=Epson_StylusPhoto1400 PageSize=A4 Resolution=1440x720dpi"};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("the Mosaicor did not start");
      break;
    }
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the job failed");
      break;
    }
    peak_mosaicor = std::max(peak_mosaicor, usage.ru_maxrss);
    std::string log = orvtest::read_file(env.config + "/log/mosaicor.log");
    gs += timer_total(log, "Ghostscript");
    colour += timer_total(log, "Color") + timer_total(log, "Profile");
    dither += timer_total(log, "Dither");
    driver += timer_total(log, "Print");
    ++pages;
  }
  struct rusage children;
  getrusage(RUSAGE_CHILDREN, &children);
  double sum = static_cast<double>(gs + colour + dither + driver);
  if (sum <= 0) sum = 1;
  state.counters["ghostscript_share_%"] = 100.0 * gs / sum;
  state.counters["colour_share_%"] = 100.0 * colour / sum;
  state.counters["dither_share_%"] = 100.0 * dither / sum;
  state.counters["driver_share_%"] = 100.0 * driver / sum;
  state.counters["ghostscript_ms"] = pages ? static_cast<double>(gs) / pages : 0;
  state.counters["colour_ms"] = pages ? static_cast<double>(colour) / pages : 0;
  state.counters["dither_ms"] = pages ? static_cast<double>(dither) / pages : 0;
  state.counters["driver_ms"] = pages ? static_cast<double>(driver) / pages : 0;
  state.counters["peak_mosaicor_MB"] = peak_mosaicor / 1024.0;
  // the largest of the waited-for processes: the Mosaicor or its Ghostscript
  state.counters["peak_any_process_MB"] = children.ru_maxrss / 1024.0;
}
BENCHMARK(BM_console_road_photo_page_1440x720)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
