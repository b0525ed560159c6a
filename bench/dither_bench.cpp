// Error diffusion and ordered dithering of six channels on lines of an A4 page at
// 1440 dpi (11906 pixels). Reported per channel and pixel.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/os/core.h"
#include "core/raster/dither.h"
#include "core/raster/halftone.h"
#include "platform/machine.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Times dither_class::dither_line on six interleaved channels of synthetic 16-bit samples. The
// three benchmarks share run() and differ in dither mode, bits per dot and drop levels. run()
// starts the core, describes the channels, sets the method and opens the page before the timed
// loop.
const uint32_t kWidth = 11906;

struct core_env {
  core_env() {
    root = orvtest::fresh_root();
    platform::install_machine(platform::install_options());
    core_startup("bench.log");
    g_os->set_log_output(0);
  }
  ~core_env() {
    // The core shuts down before its directory tree is removed. In run() the env is declared
    // first, so the ditherer is destroyed before this happens.
    core_shutdown(nullptr);
    orvtest::remove_tree(root);
  }
  std::string root;
};

channelinfo six_inks(uint8_t bits, std::vector<uint8_t> levels) {
  channelinfo ci;
  memset(&ci, 0, sizeof ci);
  const uint8_t inks[6] = {4, 5, 6, 7, 8, 9};
  ci.numchannels = ci.orgchannels = 6;
  for (int c = 0; c < 6; ++c) {
    channelinfo_entry &e = ci.channel[c];
    e.ink = e.output_ink = inks[c];
    e.bits = bits;
    e.planes = 1;
    e.level_count = static_cast<uint8_t>(levels.size());
    // Pairs each level value with its index: {0, 20, 50, 100} gets the numbers 0 to 3, which just
    // fit in 2 bits.
    for (size_t k = 0; k < levels.size(); ++k) {
      e.level_values[k] = levels[k];
      e.level_numbers[k] = static_cast<uint8_t>(k);
    }
    e.max_ink = 100;
  }
  return ci;
}

// A photograph-like line: smooth ramps that differ per channel.
std::vector<uint16_t> photo_line(int y) {
  // Samples lie pixel by pixel, six to a pixel. Channel c climbs c + 1 steps a pixel and wraps at
  // 4096, so values stay within 0 to 32760. For x = 1000, c = 2, y = 1 the sample is 3007 * 8 =
  // 24056.
  std::vector<uint16_t> line(kWidth * 6);
  for (uint32_t x = 0; x < kWidth; ++x)
    for (int c = 0; c < 6; ++c)
      line[x * 6 + c] = static_cast<uint16_t>(((x * (c + 1) + y * 7) % 4096) * 8);
  return line;
}

void run(benchmark::State &state, int mode, uint8_t bits, std::vector<uint8_t> levels) {
  core_env env;
  channelinfo ci = six_inks(bits, levels);
  dither_class d;
  d.set_channelinfo(&ci, 1);
  dither_method m{1440, 720, 1440, 720, mode, mode == 0};
  d.set_dithermethod(&m);
  d.begin_page(0, kWidth);
  std::vector<std::vector<uint16_t>> lines;
  for (int y = 0; y < 16; ++y) lines.push_back(photo_line(y));
  static const uint8_t row[8] = {20, 32, 24, 40, 22, 34, 26, 42};
  int y = 0;
  for (auto _ : state) {
    // Set again before every line in both modes, so its cost is part of the result.
    d.set_regular_dither_info(row, 8, 0, 63);
    // The mask picks one of the 16 prepared lines and works only while their number is 16.
    benchmark::DoNotOptimize(d.dither_line(lines[y & 15].data(), kWidth, 0));
    ++y;
  }
  d.end_page();
  // One iteration handles 11906 * 6 = 71436 samples; the inverted rate gives time per sample.
  state.counters["ns/channel/pixel"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kWidth * 6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_error_diffusion_onoff(benchmark::State &s) { run(s, 0, 1, {0, 100}); }
void BM_error_diffusion_3_drops(benchmark::State &s) { run(s, 0, 2, {0, 20, 50, 100}); }
void BM_ordered_fine_3_drops(benchmark::State &s) { run(s, 1, 2, {0, 20, 50, 100}); }

}  // namespace

BENCHMARK(BM_error_diffusion_onoff)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_error_diffusion_3_drops)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ordered_fine_3_drops)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
