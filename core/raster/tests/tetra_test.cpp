// test-labels: colour
// The vector kernels of the RGB grid's tetrahedral step give the scalar rule's values to
// the bit, over corner values and weights at their extremes and at random.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/raster/table_tetra.h"

namespace {

int scalar(int q0, int q1, int q2, int q3, int w1, int w2, int w3) {
  const int v = q0 + ((w1 * (q1 - q0) + 0x8000) >> 16) + ((w2 * (q2 - q1) + 0x8000) >> 16) + ((w3 * (q3 - q2) + 0x8000) >> 16);
  return v < 0 ? 0 : v > 4095 ? 4095 : v;
}

TEST(tetra, kernels_match_the_scalar_rule) {
  // a grid of 64 points of 8 channels, values at 0, 4095 and in between
  std::mt19937 rng(41);
  std::vector<uint16_t> grid(64 * TETRA_LANES + TETRA_LANES);
  for (size_t i = 0; i < 64 * TETRA_LANES; ++i) grid[i] = static_cast<uint16_t>(i % 7 == 0 ? 0 : i % 7 == 1 ? 4095 : rng() % 4096);
  const int32_t edge[] = {0, 1, 0x7FFF, 0x8000, 0x8001, 0xFFFF};
  std::vector<tetra_job> jobs;
  for (int32_t a : edge)
    for (int32_t b : edge)
      for (int32_t c : edge) jobs.push_back({0, 8, 24, 56, a, b, c});
  for (int i = 0; i < 5000; ++i) {
    auto pt = [&] { return static_cast<int32_t>(rng() % 64) * TETRA_LANES; };
    const int32_t base = pt();
    jobs.push_back({base, pt() - base, pt() - base, pt() - base, static_cast<int32_t>(rng() & 0xFFFF),
                    static_cast<int32_t>(rng() & 0xFFFF), static_cast<int32_t>(rng() & 0xFFFF)});
  }
  jobs.pop_back();  // an odd count: the two-pixel kernel ends with one pixel
  std::vector<int16_t> want(jobs.size() * TETRA_LANES);
  for (size_t i = 0; i < jobs.size(); ++i) {
    const tetra_job &j = jobs[i];
    const uint16_t *q = grid.data() + j.base;
    for (int ch = 0; ch < TETRA_LANES; ++ch)
      want[i * TETRA_LANES + ch] =
          static_cast<int16_t>(scalar(q[ch], q[j.o1 + ch], q[j.o2 + ch], q[j.o3 + ch], j.w1, j.w2, j.w3));
  }
  int ran = 0;
  for (const char *k : {"sse2", "avx2"}) {
    std::vector<int16_t> got(jobs.size() * TETRA_LANES, -1);
    if (!tetra_run_kernel(k, grid.data(), jobs.data(), static_cast<uint32_t>(jobs.size()),
                          reinterpret_cast<int16_t(*)[TETRA_LANES]>(got.data())))
      continue;
    ++ran;
    EXPECT_EQ(got, want) << k;
  }
  if (tetra_available()) {
    EXPECT_GE(ran, 1);
  }
  std::vector<int16_t> got(jobs.size() * TETRA_LANES, -1);
  if (tetra_available()) {
    tetra_run(grid.data(), jobs.data(), static_cast<uint32_t>(jobs.size()), reinterpret_cast<int16_t(*)[TETRA_LANES]>(got.data()));
    EXPECT_EQ(got, want) << tetra_kernel_name();
  }
}

}  // namespace
