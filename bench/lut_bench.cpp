// Cost per pixel of the lookup-table interpolation and the pixel-line operations, on
// lines of an A4 page at 1440 dpi (8.27 in: 11906 pixels).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/os/core.h"
#include "core/os/pdriver_scale.h"

namespace {

// Each benchmark prepares its tables and lines from seeded noise, then times one support operation
// over a whole line and reports pixels per second. The state they share is the pair g_os and
// g_support, which start creates once, so it has to run before the first call through g_support.
// Buffers are allocated before the timed loop, and DoNotOptimize keeps the compiler from dropping
// results that nothing else reads.
const int kLine = 11906;

// Safe to call from each benchmark: the objects are made on the first call and then kept for the
// life of the process. The three outputs are switched off so that logging does not enter the
// timings.
void start() {
  if (g_os) return;
  g_os = new os_class;
  g_support = new support_class;
  g_os->set_log_output(0);
  g_os->set_error_output(0);
  g_os->set_fatal_output(0);
}

// A linear congruential generator: the unsigned product wraps by definition, and bits 16 to 23
// become the byte. The same seed gives the same bytes on every run.
std::vector<uint8_t> noise(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  return v;
}

// One output channel of an 8-bit RGB pixel through a 17-point table.
void lut3d_rgb8(benchmark::State &state) {
  start();
  const int g = 17;
  // One byte per grid node: 17 x 17 x 17 = 4913.
  auto table = noise(g * g * g, 1);
  auto line = noise(kLine * 3, 2);
  std::vector<uint8_t> out(kLine);
  for (auto _ : state) {
    for (int i = 0; i < kLine; ++i)
      out[i] = static_cast<uint8_t>(
          g_support->interpolate_lut3d(line[3 * i], line[3 * i + 1], line[3 * i + 2], 255, table.data(), g));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(lut3d_rgb8);

void lut3d_16(benchmark::State &state) {
  start();
  const int g = 33;
  std::vector<int16_t> table(g * g * g);
  // Two noise bytes per 16-bit node, 35937 nodes for a 33-point grid, so table entries can be
  // negative as well.
  auto n = noise(table.size() * 2, 3);
  memcpy(table.data(), n.data(), table.size() * 2);
  auto line = noise(kLine * 3, 4);
  std::vector<int> out(kLine);
  for (auto _ : state) {
    // The factor 257 spreads 8 bits over the full 16-bit range: 0 stays 0 and 255 becomes 65535,
    // the maximum passed.
    for (int i = 0; i < kLine; ++i)
      out[i] = g_support->interpolate_lut3d_16(line[3 * i] * 257, line[3 * i + 1] * 257, line[3 * i + 2] * 257, 65535,
                                               table.data(), g);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(lut3d_16);

void lut4d_cmyk8(benchmark::State &state) {
  start();
  const int g = 9;
  // Four inputs need 9 to the power of 4 nodes, 6561 bytes.
  auto table = noise(g * g * g * g, 5);
  auto line = noise(kLine * 4, 6);
  std::vector<uint8_t> out(kLine);
  for (auto _ : state) {
    for (int i = 0; i < kLine; ++i)
      out[i] = static_cast<uint8_t>(g_support->interpolate_lut4d(line[4 * i], line[4 * i + 1], line[4 * i + 2],
                                                                 line[4 * i + 3], 255, table.data(), g));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(lut4d_cmyk8);

// planes x bits per plane: pixels of the line are planes * bits bits wide
void chunky2planar(benchmark::State &state) {
  start();
  const int planes = static_cast<int>(state.range(0)), bits = static_cast<int>(state.range(1));
  // For 4 planes of 2 bits a pixel fills one byte, 11906 in all; for 2 planes of 1 bit, 23812 bits
  // are cut to 2976 whole bytes.
  const int bytes = kLine * planes * bits / 8;
  auto line = noise(bytes, 7);
  // Each plane holds its share of the line plus 8 spare bytes.
  std::vector<std::vector<uint8_t>> out(planes, std::vector<uint8_t>(kLine * bits / 8 + 8));
  // Eight entries suffice for the largest plane count registered below; those past planes stay
  // unset.
  uint8_t *p[8];
  for (int i = 0; i < planes; ++i) p[i] = out[i].data();
  for (auto _ : state) {
    g_support->chunky2planar(planes, bits, bytes, line.data(), p);
    benchmark::DoNotOptimize(p[0]);
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(chunky2planar)->Args({2, 1})->Args({2, 4})->Args({4, 1})->Args({4, 2})->Args({8, 1})->Args({8, 2});

void copy_bits_unaligned(benchmark::State &state) {
  start();
  auto src = noise(kLine / 8 + 8, 8);
  std::vector<uint8_t> dst(kLine / 8 + 8);
  for (auto _ : state) {
    // The offsets 3 and 6 differ, so the copy cannot work by moving whole bytes.
    g_support->copy_bits(src.data(), 3, dst.data(), 6, kLine);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(copy_bits_unaligned);

void scale_bitmap_720_to_1440(benchmark::State &state) {
  start();
  const int source = kLine / 2;
  // The array maps 5953 source pixels to 11906. It is built before the loop and released after it,
  // so the timing covers the scaling alone.
  int16_t *scale = g_support->build_scale_array(source, kLine);
  auto src = noise(source / 8 + 1, 9);
  std::vector<uint8_t> dst(kLine / 8 + 1);
  for (auto _ : state) {
    pdriver_class::scale_bitmap(src.data(), source, dst.data(), kLine, scale);
    benchmark::DoNotOptimize(dst.data());
  }
  g_support->release(scale);
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(scale_bitmap_720_to_1440);

void fill_pixels(benchmark::State &state) {
  start();
  std::vector<uint8_t> line(kLine * 4);
  for (auto _ : state) {
    g_support->fill_pixels(line.data(), 1, 2, 3, 4, kLine);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(fill_pixels);

void shuffle_dots_2bit(benchmark::State &state) {
  start();
  auto a = noise(kLine / 4, 10), b = noise(kLine / 4, 11);
  for (auto _ : state) {
    g_support->shuffle_dots(2, 30, kLine / 4, a.data(), b.data());
    benchmark::DoNotOptimize(a.data());
  }
  state.SetItemsProcessed(state.iterations() * kLine);
}
BENCHMARK(shuffle_dots_2bit);

}  // namespace

BENCHMARK_MAIN();
