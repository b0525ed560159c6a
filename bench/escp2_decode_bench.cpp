// Decoding one A4 page at 1440 x 720 dpi of six inks with 2-bit dots, as the weave sends
// it (90 nozzles at 90 dpi, 8 line phases), through the ESC/P 2 decoder of the tests:
// its time, and the peak memory of the process in the "peak_mb" counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tools/escp2/escp2_decode.h"

namespace {

void add(std::vector<uint8_t> &b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v); }

std::vector<uint8_t> a4_page() {
  const int lines = 8419, dots = 11906, bytes = (dots * 2 + 7) / 8, nozzles = 90, spacing = 8;
  const uint8_t colours[6] = {0x00, 0x02, 0x12, 0x01, 0x11, 0x04};
  std::mt19937 gen(5);
  std::vector<uint8_t> b;
  add(b, {0x1B, '@', 0x1B, '(', 'G', 1, 0, 1});
  add(b, {0x1B, '(', 'U', 5, 0, 8, 8, 4, 0x80, 0x16});
  add(b, {0x1B, '(', 'D', 4, 0, 0x40, 0x38, 160, 10});
  add(b, {0x1B, '(', 'e', 2, 0, 0, 0x33});
  std::vector<uint8_t> row(bytes);
  int fed = 0;
  for (int block = 0; block * nozzles * spacing < lines; ++block)
    for (int phase = 0; phase < spacing; ++phase) {
      const int top = block * nozzles * spacing + phase, feed = top - fed;
      fed = top;
      add(b, {0x1B, '(', 'v', 4, 0, uint8_t(feed), uint8_t(feed >> 8), 0, 0});
      for (uint8_t c : colours) {
        add(b, {0x0D, 0x1B, '(', '$', 4, 0, 0, 0, 0, 0});
        add(b, {0x1B, 'i', c, 0, 2, uint8_t(bytes), uint8_t(bytes >> 8), nozzles, 0});
        for (int r = 0; r < nozzles; ++r) {
          for (auto &v : row) v = static_cast<uint8_t>(top + r * spacing < lines ? gen() & gen() : 0);
          b.insert(b.end(), row.begin(), row.end());
        }
      }
    }
  add(b, {0x0C, 0x1B, '@'});
  return b;
}

void decode_a4_page(benchmark::State &state) {
  static const std::vector<uint8_t> page = a4_page();
  size_t dots = 0;
  for (auto _ : state) {
    escp2::result r;
    escp2::decode(page.data(), page.size(), r);
    dots = 0;
    for (auto &[code, pl] : r.pages.at(0).colours) dots += pl.dots.size();
    benchmark::DoNotOptimize(dots);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  state.counters["dots"] = static_cast<double>(dots);
  state.counters["peak_mb"] = static_cast<double>(u.ru_maxrss) / 1024;
}
BENCHMARK(decode_a4_page)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
