// Registry updates a second with 8 writer threads and one reader that enumerates the key
// all the while, on a hive of some hundred values: the reader must not hold writers up
// while it checks and parses a new version of the file.
//
// With ORV_BASELINE_BUILD naming the benchmark build of an earlier commit (scripts/bench.sh
// makes one with ORV_BASELINE=commit, from this source where the commit lacks it), that
// build's program runs first and its figure stands beside this one ("before_").
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

const char *kKey = "Software\\Orvantis bench";

bool machine_ready() {
  static bool ready = false;
  if (ready) return true;
  if (orvtest::fresh_root().empty()) return false;
  setenv("PLATFORM_ADMIN", "1", 1);
  if (platform::install_machine(platform::install_options()) != 0) return false;
  ready = true;
  return true;
}

bool set_value(const std::string &name, const std::string &data) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  LSTATUS rc = RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                              static_cast<DWORD>(data.size() + 1));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

void enumerate() {
  HKEY k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return;
  char name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    if (RegEnumValueA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
  }
  RegCloseKey(k);
}

// The updates a second the earlier build's program reports, or a negative number.
double baseline_updates_per_second(const char *build) {
  const std::string command = "env -u ORV_BASELINE_BUILD '" + std::string(build) +
                              "/bench/registry_bench' --benchmark_format=json 2>/dev/null";
  FILE *p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, p)) > 0) out.append(block, n);
  if (pclose(p) != 0) return -1;
  const size_t at = out.find("\"updates_per_second\"");
  const size_t colon = at == std::string::npos ? at : out.find(':', at);
  return colon == std::string::npos ? -1 : atof(out.c_str() + colon + 1);
}

void BM_registry_updates_with_a_reader(benchmark::State &state) {
  const char *baseline = getenv("ORV_BASELINE_BUILD");
  double before = -1;
  if (baseline && *baseline && (before = baseline_updates_per_second(baseline)) < 0) {
    state.SkipWithError("the baseline build's registry benchmark failed");
    return;
  }
  if (!machine_ready()) {
    state.SkipWithError("no machine root");
    return;
  }
  for (int i = 0; i < 400; ++i) set_value("filler" + std::to_string(i), std::string(40, 'f'));
  const int writers = 8;
  int64_t updates = 0;
  double seconds = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> done{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
      threads.emplace_back([&, w] {
        for (int n = 0; !stop; ++n)
          if (set_value("w" + std::to_string(w), std::to_string(n))) ++done;
      });
    threads.emplace_back([&] {
      while (!stop) enumerate();
    });
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (auto &t : threads) t.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    updates += done;
  }
  const double now = seconds > 0 ? updates / seconds : 0;
  state.counters["updates_per_second"] = now;
  if (before >= 0) {
    state.counters["before_updates_per_second"] = before;
    if (before > 0) state.counters["ratio"] = now / before;
  }
}
BENCHMARK(BM_registry_updates_with_a_reader)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
