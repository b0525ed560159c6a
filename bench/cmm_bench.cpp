// Cost of the colour engine's per-entry conversions and of its printer models, on the
// grid sizes a generation works on (17^3 RGB entries, 33^3 for the fine grid).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "core/colour/cmm.h"
#include "core/os/core.h"

namespace {

void start() {
  if (g_os) return;
  g_os = new os_class;
  g_support = new support_class;
  g_os->set_log_output(0);
  g_os->set_error_output(0);
  g_os->set_fatal_output(0);
}

const int kLevels[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};

// RGB grid coordinates to mapped logarithmic RGB, as the profile passes do per entry.
void rgb_grid_to_log(benchmark::State &state) {
  start();
  std::unique_ptr<cmm_class> e(new cmm_class());
  e->set_white_black(2.9, 3, 2.6, 92, 95, 85);
  int16_t out[3];
  for (auto _ : state) {
    for (int i = 0; i < 4913; ++i) {
      double xyz[3], lab[3];
      e->rgb_to_xyz(i / 289 * 255 / 16.0, i / 17 % 17 * 255 / 16.0, i % 17 * 255 / 16.0, 0, xyz);
      cmm_class::xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
      e->map_lab_to_log(lab[0], lab[1], lab[2], out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * 4913);
}
BENCHMARK(rgb_grid_to_log);

// The split of every entry of the fine grid.
void split_fine_grid(benchmark::State &state) {
  start();
  std::unique_ptr<cmm_class> e(new cmm_class());
  e->multi_max_ink = 383, e->ink_limit10 = 3830, e->kfac = 1, e->ucr_threshold = 3000;
  e->c2fac = e->m2fac = 50, e->k2fac = 60, e->k3fac = 30;
  e->lin_kind = 2, e->k_replace_all = 0, e->multichannel_mode = 1;
  e->multi_profile_switch = e->multi_profile_switch2 = 150;
  for (auto _ : state) {
    for (int i = 0; i < 35937; ++i) {
      cmm_entry x;
      memset(&x, 0, sizeof x);
      x.ink[CMM_C] = i / 1089 * 2550 / 32, x.ink[CMM_M] = i / 33 % 33 * 2550 / 32, x.ink[CMM_Y] = i % 33 * 2550 / 32;
      e->split_entry_blend(&x);
      benchmark::DoNotOptimize(x);
    }
  }
  state.SetItemsProcessed(state.iterations() * 35937);
}
BENCHMARK(split_fine_grid);

// Model fits on a full nine-level K, C, M, Y measurement.
void fit_models(benchmark::State &state) {
  start();
  std::unique_ptr<cmm_class> e(new cmm_class());
  e->alloc();
  e->patch_ink_limit = 2000;
  int n = 0;
  for (int k : {0, 4, 8})
    for (int c = 0; c < 9; ++c)
      for (int m = 0; m < 9; ++m)
        for (int y = 0; y < 9; y += 2) {
          if (n >= MAX_CMM_PATCHES) break;
          cmm_entry &p = e->patch[n++];
          memset(&p, 0, sizeof p);
          p.ink[CMM_K] = kLevels[k], p.ink[CMM_C] = kLevels[c], p.ink[CMM_M] = kLevels[m], p.ink[CMM_Y] = kLevels[y];
          p.valid = p.measured = 1;
          for (int i = 0; i < 3; ++i) p.colour[i] = 2600 - 60 * c - 50 * m - 40 * y - 90 * k + 10 * i;
        }
  e->patch_count = n;
  for (auto _ : state) {
    if (state.range(0) == 0)
      benchmark::DoNotOptimize(e->polyfit(4, 57, 0));
    else
      benchmark::DoNotOptimize(e->spline_tables(0));
  }
  e->free_tables();
}
BENCHMARK(fit_models)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
