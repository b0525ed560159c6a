// Colour conversion of an A4 page at 1440 x 720 dpi (11906 x 8419 pixels, about 100
// Mpx) from RGB into six inks (KCMYcm through a KCMY grid and the light/dark split),
// for a photograph-like page (noise in every device pixel: every pixel a new colour,
// the worst case), the same photograph as a 360 ppi image, and a flat page.
// Reported per pixel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/os/core.h"
#include "core/raster/color.h"
#include "core/raster/table.h"
#include "platform/machine.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

const uint32_t kWidth = 11906;
const uint32_t kHeight = 8419;
const int kLines = 256;  // distinct lines, cycled down the page

struct core_env {
  core_env() {
    root = orvtest::fresh_root();
    platform::install_machine(platform::install_options());
    core_startup("bench.log");
    g_os->set_log_output(0);
    table_set_profile_generator([](matchtable *, profile_settings *) { return 0; });
  }
  ~core_env() {
    table_set_profile_generator(nullptr);
    core_shutdown(nullptr);
    orvtest::remove_tree(root);
  }
  std::string root;
};

// A six-ink page set-up: KCMY grid with grey replacement, light cyan and light magenta.
struct six_inks {
  matchtable header;
  channelcurves curves;
  color_params params;
  std::vector<uint16_t> planes[4];

  six_inks() {
    memset(&header, 0, sizeof header);
    header.kind = 1;
    header.numchannels = 4;
    header.type = 3;
    memset(header.level_present, 1, sizeof header.level_present);
    header.ink_limit = header.max_ink = 300;
    for (auto &p : planes) p.resize(TABLE_RGB_ENTRIES);
    for (int r = 0; r <= 16; ++r)
      for (int g = 0; g <= 16; ++g)
        for (int b = 0; b <= 16; ++b) {
          int c = (16 - r) * 4095 / 16, m = (16 - g) * 4095 / 16, y = (16 - b) * 4095 / 16;
          int k = std::min(c, std::min(m, y)) * 3 / 4;
          int at = 289 * r + 17 * g + b;
          planes[0][at] = static_cast<uint16_t>(k);
          planes[1][at] = static_cast<uint16_t>(c - k);
          planes[2][at] = static_cast<uint16_t>(m - k);
          planes[3][at] = static_cast<uint16_t>(y - k);
        }
    for (int c = 0; c < 4; ++c) header.planes[c] = planes[c].data();
    memset(&curves, 0, sizeof curves);
    curves.kind = 2;
    curves.numchannels = 6;
    curves.channelformat = 4;
    curves.ucr_up = curves.ucr_hold = 50;
    curves.ucr_down = 100;
    curves.gamma_scale = curves.curve_scale = curves.gamma = curves.saturation_scale = curves.saturation = 100;
    const uint8_t inks[6] = {4, 5, 6, 7, 8, 9};
    for (int c = 0; c < 6; ++c) {
      channelcurves_channel &ch = curves.channel[c];
      ch.color = ch.output_ink = inks[c];
      ch.gamma = 120;
      ch.max = ch.saturation = 100;
      ch.level = 50, ch.up = 20, ch.hold = 40, ch.down = 80;
      ch.present = 1;
      ch.light_split = c >= 4;
    }
    table_class::default_color_params(&params);
  }
};

// smooth colour fields with a little noise in every pixel
std::vector<uint8_t> photo_lines() {
  std::vector<uint8_t> px(static_cast<size_t>(kWidth) * 4 * kLines);
  std::mt19937 rng(1);
  for (int y = 0; y < kLines; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t *p = &px[(static_cast<size_t>(y) * kWidth + x) * 4];
      double fy = y * 33.0;
      p[0] = 0;
      p[1] = static_cast<uint8_t>(std::clamp(128 + 100 * std::sin(x / 900.0 + fy / 1300.0) + static_cast<int>(rng() % 7) - 3.0, 0.0, 255.0));
      p[2] = static_cast<uint8_t>(std::clamp(128 + 90 * std::cos(x / 1500.0 - fy / 800.0) + static_cast<int>(rng() % 7) - 3.0, 0.0, 255.0));
      p[3] = static_cast<uint8_t>(std::clamp(120 + 110 * std::sin((x + fy) / 2100.0) + static_cast<int>(rng() % 7) - 3.0, 0.0, 255.0));
    }
  return px;
}

// the same fields as an image of 360 ppi placed on the page: each image pixel covers
// 4 x 2 device pixels, as the raster engine replicates it
std::vector<uint8_t> photo_360ppi_lines() {
  std::vector<uint8_t> fine = photo_lines();
  std::vector<uint8_t> px(fine.size());
  for (int y = 0; y < kLines; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      memcpy(&px[(static_cast<size_t>(y) * kWidth + x) * 4], &fine[(static_cast<size_t>(y / 2 * 2) * kWidth + x / 4 * 4) * 4], 4);
  return px;
}

// white paper with solid blocks of a few colours and black text-like bars
std::vector<uint8_t> flat_lines() {
  std::vector<uint8_t> px(static_cast<size_t>(kWidth) * 4 * kLines);
  const uint8_t colours[4][3] = {{255, 255, 255}, {200, 30, 40}, {20, 90, 200}, {0, 0, 0}};
  for (int y = 0; y < kLines; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t *p = &px[(static_cast<size_t>(y) * kWidth + x) * 4];
      int block = ((x / 1500) + (y / 64)) % 5;
      const uint8_t *c = colours[block < 4 ? block : 0];
      p[0] = 0;
      p[1] = c[0], p[2] = c[1], p[3] = c[2];
    }
  return px;
}

void convert_page(benchmark::State &state, const std::vector<uint8_t> &lines) {
  core_env env;
  six_inks model;
  table_class table;
  color_class color;
  for (auto _ : state) {
    // the per-page set-up is part of a page
    if (table.set_colormatch_table(&model.header, 0) || table.set_curves(&model.curves)) {
      state.SkipWithError("set-up failed");
      return;
    }
    color.set_table(&table);
    color.begin_page(0, kWidth);
    for (uint32_t y = 0; y < kHeight; ++y) {
      const uint16_t *out = color.convert_line(&lines[static_cast<size_t>(y % kLines) * kWidth * 4], kWidth, 0);
      benchmark::DoNotOptimize(out);
    }
    color.end_page();
    table.end_page();
  }
  const double pixels = static_cast<double>(kWidth) * kHeight;
  // seconds per (pixels / 1e9): nanoseconds per pixel
  state.counters["ns_per_pixel"] = benchmark::Counter(pixels * static_cast<double>(state.iterations()) / 1e9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_colour_page_photo(benchmark::State &state) {
  static const std::vector<uint8_t> lines = photo_lines();
  convert_page(state, lines);
}

void BM_colour_page_photo_360ppi(benchmark::State &state) {
  static const std::vector<uint8_t> lines = photo_360ppi_lines();
  convert_page(state, lines);
}

void BM_colour_page_flat(benchmark::State &state) {
  static const std::vector<uint8_t> lines = flat_lines();
  convert_page(state, lines);
}

BENCHMARK(BM_colour_page_photo)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_colour_page_photo_360ppi)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_colour_page_flat)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
