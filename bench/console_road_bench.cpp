// The sample job (data/samples/sample-job.ps: a photographic page and a page of text and
// vector graphics) printed at 1440 x 720 dpi on A4 on the sample Epson photo printer
// through the whole console road: "OrvantisMosaicor --nogui --stdin --stdout", Ghostscript
// with the kalm device, the page renderer, colour conversion, dithering and the driver.
// Reports the CPU time (user + system), wall time and peak memory of each process of the
// render (the Mosaicor, its Ghostscript child), each part's share of the page time (from
// the engine's log), and the printer data's size and hash.
//
// With ORV_BASELINE_BUILD naming the benchmark build of an earlier commit (scripts/bench.sh
// makes one with ORV_BASELINE=commit), every iteration runs that build's road too, in turn
// with this one, and the counters of both stand side by side ("before_" the earlier).
// GCC 12 warns falsely inside std::regex's automaton (its std::function members)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "tools/testsupport/machine_fixture.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// The Ghostscript the machine runs is a script that measures the device program named by
// ORV_BENCH_KALM with GNU time into ORV_BENCH_KALM_USAGE.
struct road_env {
  road_env() {
    root = orvtest::fresh_root();
    setenv("PLATFORM_ADMIN", "1", 1);
    gs = root + "/kalm-measured";
    orvtest::write_file(gs,
                        "#!/bin/sh\n"
                        "exec /usr/bin/time -f '%U %S %e %M' -o \"$ORV_BENCH_KALM_USAGE\" \"$ORV_BENCH_KALM\" \"$@\"\n");
    fs::permissions(gs, fs::perms::owner_all);
    platform::install_options options;
    options.data_source = orvtest::source_path("data");
    options.ghostscript = gs;
    platform::install_machine(options);
    config = root + "/ProgramData/Kalmoor/Orvantis";
    fs::copy_file("/usr/share/color/icc/ghostscript/default_cmyk.icc", config + "/ISOcoated_v2_eci.icc",
                  fs::copy_options::overwrite_existing);
    job = orvtest::source_path("data/samples/sample-job.ps");
  }
  ~road_env() { orvtest::remove_tree(root); }
  std::string root, config, gs, job;
};

// The sum of the log's "Time for <name> = ms" lines.
long timer_total(const std::string &log, const std::string &name) {
  std::regex line("Time for <" + name + "> = ([0-9]+)");
  long total = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    total += std::stol((*it)[1].str());
  return total;
}

// The peak resident memory of a living process, in KiB (0 once it is gone).
long high_water(pid_t pid) {
  std::ifstream in(std::string("/proc/").append(std::to_string(pid)).append("/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

struct road_figures {
  double mosaicor_cpu = 0, mosaicor_wall = 0, mosaicor_peak = 0;  // s, s, MiB (largest run)
  double gs_cpu = 0, gs_wall = 0, gs_peak = 0;
  long gs_ms = 0, colour_ms = 0, dither_ms = 0, driver_ms = 0;
  int runs = 0;
  size_t bytes = 0;
  unsigned long long hash = 0;
};

unsigned long long fnv1a(const std::string &data) {
  unsigned long long h = 1469598103934665603ull;
  for (unsigned char c : data) h = (h ^ c) * 1099511628211ull;
  return h;
}

// One print of the job through the road of `build`; false when the job failed.
bool run_road(road_env &env, const std::string &build, road_figures &f) {
  std::string program = build + "/mosaicor/app/OrvantisMosaicor";
  std::string usage = env.root + "/kalm-usage.txt";
  std::string prn = env.root + "/job.prn";
  fs::remove(usage);
  fs::remove(env.config + "/log/mosaicor.log");
  setenv("ORV_BENCH_KALM", (build + "/platform/kalm/kalmgs").c_str(), 1);
  setenv("ORV_BENCH_KALM_USAGE", usage.c_str(), 1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, env.job.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, prn.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {program, "--nogui", "--stdin", "--stdout",
                                   "--options=PrinterDriver=Epson_StylusPhoto1400 PageSize=A4 Resolution=1440x720dpi"};
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return false;
  // the Mosaicor's own peak: its high-water mark while it lives
  std::atomic<bool> done{false};
  long peak = 0;
  std::thread watch([&] {
    while (!done) {
      peak = std::max(peak, high_water(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  int status = 0;
  struct rusage ru;
  // the process stays a zombie until it is reaped: its last high-water mark is readable
  siginfo_t info;
  waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
  done = true;
  watch.join();
  peak = std::max(peak, high_water(pid));
  wait4(pid, &status, 0, &ru);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  // the rusage of a waited child holds its own children: the Ghostscript measured apart
  double total = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  double gu = 0, gsys = 0, gwall = 0;
  long gpeak = 0;
  std::istringstream in(orvtest::read_file(usage));
  if (!(in >> gu >> gsys >> gwall >> gpeak)) return false;
  f.gs_cpu += gu + gsys;
  f.gs_wall += gwall;
  f.gs_peak = std::max(f.gs_peak, gpeak / 1024.0);
  f.mosaicor_cpu += total - gu - gsys;
  f.mosaicor_wall += wall;
  f.mosaicor_peak = std::max(f.mosaicor_peak, peak / 1024.0);
  std::string log = orvtest::read_file(env.config + "/log/mosaicor.log");
  f.gs_ms += timer_total(log, "Ghostscript");
  f.colour_ms += timer_total(log, "Color") + timer_total(log, "Profile");
  f.dither_ms += timer_total(log, "Dither");
  f.driver_ms += timer_total(log, "Print");
  std::string data = orvtest::read_file(prn);
  f.bytes = data.size();
  f.hash = fnv1a(data);
  ++f.runs;
  return true;
}

// Sets the counters of one road and gives its printer data's hash for the label.
std::string report(benchmark::State &state, const std::string &prefix, const road_figures &f) {
  double n = f.runs ? f.runs : 1;
  state.counters[prefix + "cpu_s"] = (f.mosaicor_cpu + f.gs_cpu) / n;
  state.counters[prefix + "wall_s"] = f.mosaicor_wall / n;
  state.counters[prefix + "mosaicor_cpu_s"] = f.mosaicor_cpu / n;
  state.counters[prefix + "mosaicor_peak_MiB"] = f.mosaicor_peak;
  state.counters[prefix + "gs_cpu_s"] = f.gs_cpu / n;
  state.counters[prefix + "gs_wall_s"] = f.gs_wall / n;
  state.counters[prefix + "gs_peak_MiB"] = f.gs_peak;
  double sum = static_cast<double>(f.gs_ms + f.colour_ms + f.dither_ms + f.driver_ms);
  if (sum <= 0) sum = 1;
  state.counters[prefix + "ghostscript_share_%"] = 100.0 * f.gs_ms / sum;
  state.counters[prefix + "colour_share_%"] = 100.0 * f.colour_ms / sum;
  state.counters[prefix + "dither_share_%"] = 100.0 * f.dither_ms / sum;
  state.counters[prefix + "driver_share_%"] = 100.0 * f.driver_ms / sum;
  state.counters[prefix + "printer_data_MB"] = f.bytes / 1e6;
  char hash[32];
  snprintf(hash, sizeof hash, "%016llx", f.hash);
  return std::string(prefix).append("data ").append(hash);
}

void BM_console_road_sample_job_1440x720(benchmark::State &state) {
  static road_env env;
  const char *baseline = getenv("ORV_BASELINE_BUILD");
  road_figures now, before;
  for (auto _ : state) {
    if (baseline && *baseline && !run_road(env, baseline, before)) {
      state.SkipWithError("the job failed on the baseline build");
      break;
    }
    if (!run_road(env, ORV_BUILD_DIR, now)) {
      state.SkipWithError("the job failed");
      break;
    }
  }
  std::string label = report(state, "", now);
  if (before.runs) {
    label.append(" ").append(report(state, "before_", before));
    state.counters["cpu_ratio"] = (now.mosaicor_cpu + now.gs_cpu) / (before.mosaicor_cpu + before.gs_cpu) *
                                  before.runs / (now.runs ? now.runs : 1);
    state.counters["same_printer_data"] = now.hash == before.hash && now.bytes == before.bytes;
  }
  state.SetLabel(label);
}
BENCHMARK(BM_console_road_sample_job_1440x720)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
