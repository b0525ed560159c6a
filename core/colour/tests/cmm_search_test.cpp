// test-labels: profilegen
// The inverse search, the ink limits, the smoothing and the separation, on small
// hand-made grids.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/colour/cmm.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

class cmm_search : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    ASSERT_EQ(e->alloc(), 0);
  }
  void TearDown() override {
    e->free_tables();
    machine_test::TearDown();
  }
  static cmm_entry entry(int c0, int c1, int c2) {
    cmm_entry x;
    memset(&x, 0, sizeof x);
    x.colour[0] = c0, x.colour[1] = c1, x.colour[2] = c2;
    x.valid = 1;
    return x;
  }
  std::unique_ptr<cmm_class> e{new cmm_class()};
};

TEST_F(cmm_search, nearest_entries_first_wins_and_limits_exclude) {
  cmm_entry t[4] = {entry(10, 0, 0), entry(0, 10, 0), entry(5, 0, 0), entry(5, 0, 0)};
  const cmm_entry target = entry(0, 0, 0);
  EXPECT_EQ(cmm_class::nearest_entry(t, 4, &target), 2);  // equal distances: the first
  t[2].valid = 0;
  t[3].ink[CMM_K] = 200, t[3].ink[CMM_C] = 100;
  EXPECT_EQ(e->nearest_entry_limited(t, 4, &target, 250, -1), 0);  // 3 over the limit, 2 not valid
  t[0].ink[CMM_C] = 1;
  t[1].ink[CMM_K] = 50;
  EXPECT_EQ(e->nearest_entry_limited(t, 4, &target, 400, 0), 1);  // grey 0: pure black only
  t[1].ink[CMM_M] = 3;
  EXPECT_EQ(e->nearest_entry_limited(t, 2, &target, 400, 0), -1);
}

TEST_F(cmm_search, refine_grid_halves_the_spacing_and_keeps_invalid_averages_out) {
  cmm_entry *src = e->stable[0], *dst = e->stable[1];
  for (int i = 0; i < 729; ++i) {
    src[i] = entry(i / 81 * 100, i / 9 % 9 * 100, i % 9 * 100);
    src[i].ink[CMM_C] = i / 81 * 32;
  }
  // a corner source entry refines the next inner cell: (0,0,0) clamps to (1,1,1)
  cmm_class::refine_grid(src, dst, 0, 9);
  EXPECT_EQ(dst[0].colour[0], 0);
  EXPECT_EQ(dst[124].colour[0], 200);
  EXPECT_EQ(dst[25].colour[0], 50);  // (1,0,0): between two source nodes
  EXPECT_EQ(dst[25].ink[CMM_C], 16);
  EXPECT_EQ(dst[31].colour[1], 50);  // (1,1,1): eight sources
  src[81].valid = 0;                 // (1,0,0) of the source
  cmm_class::refine_grid(src, dst, 0, 9);
  EXPECT_EQ(dst[25].valid, 0);
  EXPECT_EQ(dst[50].valid, 0);  // (2,0,0) copies the invalid source node
  EXPECT_EQ(dst[75].valid, 0);   // (3,0,0) averages it with (2,0,0)
  EXPECT_EQ(dst[100].valid, 1);  // (4,0,0) copies a valid node
}

TEST_F(cmm_search, search_finds_a_colour_between_grid_nodes_within_the_limit) {
  // colour = 10 x the inks: the search must land between the 32-step nodes
  const int levels[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  for (int k = 0; k < 9; ++k)
    for (int i = 0; i < 729; ++i) {
      cmm_entry &x = e->stable9[k][i];
      const int c = levels[i / 81], m = levels[i / 9 % 9], y = levels[i % 9];
      x = entry(10 * c, 10 * m, 10 * y);
      x.ink[CMM_C] = c, x.ink[CMM_M] = m, x.ink[CMM_Y] = y, x.ink[CMM_K] = levels[k];
    }
  e->interpolate_stable(0, -1, -1, 0, 0);
  cmm_entry t = entry(1000, 470, 1900);
  e->search_stable(&t, 765, -1);
  EXPECT_NEAR(t.ink[CMM_C], 100, 1);
  EXPECT_NEAR(t.ink[CMM_M], 47, 1);
  EXPECT_NEAR(t.ink[CMM_Y], 190, 1);
  t = entry(2550, 2550, 2550);
  e->search_stable(&t, 512, -1);
  EXPECT_LE(t.ink[CMM_C] + t.ink[CMM_M] + t.ink[CMM_Y], 512);
}

TEST_F(cmm_search, limit_entry_ink_scales_or_steps) {
  cmm_entry x = entry(0, 0, 0);
  x.ink[CMM_C] = x.ink[CMM_M] = x.ink[CMM_Y] = 255;
  x.ink[CMM_K] = 100;
  cmm_entry y = x;
  EXPECT_EQ(cmm_class::limit_entry_ink(&y, 300, 1), 1);  // limit raised to 512
  EXPECT_EQ(y.ink[CMM_C], 512 * 255 / 865);
  y = x;
  EXPECT_EQ(cmm_class::limit_entry_ink(&y, 600, 0), 1);
  // 865 > 600: Y 224, C 224, M 224 (772), Y 192, C 192, M 192 (676), Y 160 (644), C 160 (612), M 160 (580)
  EXPECT_EQ(y.ink[CMM_Y], 160);
  EXPECT_EQ(y.ink[CMM_M], 160);
  y = x;
  y.ink[CMM_K] = 255, y.ink[CMM_C2] = 255, y.ink[CMM_M2] = 255;
  EXPECT_EQ(cmm_class::limit_entry_ink(&y, 512, 0), 1);  // K and light inks alone stay over
  EXPECT_LT(y.ink[CMM_C], 32);
  EXPECT_EQ(cmm_class::limit_entry_ink(&x, 1000, 0), 0);
}

TEST_F(cmm_search, smoothing_keeps_linear_tables_and_faces) {
  cmm_entry *t = e->cmytable;
  for (int i = 0; i < 4913; ++i) {
    t[i] = entry(i / 289 * 10 + i / 17 % 17 * 3, i % 17 * 7, 5);
    t[i].ink[CMM_K] = (i / 289) * (i / 289);  // not linear: changes inside, not at corners
  }
  const cmm_entry corner = t[4912], inner = t[5 * 289 + 5 * 17 + 5];
  EXPECT_EQ(e->smooth_profile(t, 17, 3, 2), 0);
  EXPECT_EQ(t[4912].ink[CMM_K], corner.ink[CMM_K]);
  EXPECT_EQ(t[5 * 289 + 5 * 17 + 5].colour[0], inner.colour[0]);
  EXPECT_EQ(t[5 * 289 + 5 * 17 + 5].colour[1], inner.colour[1]);
  EXPECT_NE(t[5 * 289 + 5 * 17 + 5].ink[CMM_K], inner.ink[CMM_K]);
  EXPECT_EQ(e->smooth_profile(t, 17, 5, 1), -999);
}

TEST_F(cmm_search, fill_holes_marks_only_coloured_entries) {
  cmm_entry *t = e->cmytable;
  for (int i = 0; i < 27; ++i) t[i] = entry(0, 0, 0), t[i].valid = 0;
  t[0] = entry(90, 30, 60);
  cmm_class::fill_cmytable_holes(t, 3);
  EXPECT_EQ(t[13].valid, 1);  // the centre sees the corner
  EXPECT_EQ(t[13].colour[0], 90);
  EXPECT_EQ(t[26].valid, 0);  // the far corner has a window of its own only
}

TEST_F(cmm_search, separation_limits_colour_inks_and_prints_full_black) {
  e->has_black = 1;
  e->max_ink = 612;
  e->ucr_up = 60;
  e->ucr_add = 10;
  for (int r = 0; r < CMM_LIN_ROWS; ++r)
    for (int i = 0; i < CMM_LIN_LEVELS; ++i) e->lin[1].curve[r + 20][i] = static_cast<int16_t>(i);
  cmm_entry x;
  e->separate_entry(0, 0, 0, 0, &x);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(x.ink[i], 0);
  e->separate_entry(300, 200, 100, 0, &x);  // below the black threshold: unchanged
  EXPECT_EQ(x.ink[CMM_K], 0);
  EXPECT_EQ(x.ink[CMM_C], 300);
  for (int c = 0; c <= 2550; c += 150)
    for (int m = 0; m <= 2550; m += 300)
      for (int y = 0; y <= 2550; y += 850) {
        e->separate_entry(c, m, y, 0, &x);
        EXPECT_LE(x.ink[CMM_C] + x.ink[CMM_M] + x.ink[CMM_Y], 6120) << c << " " << m << " " << y;
      }
  e->separate_entry(2550, 2550, 2550, 0, &x);
  EXPECT_EQ(x.ink[CMM_K], 2550);
  EXPECT_EQ(x.ink[CMM_C], 100);
  EXPECT_EQ(x.ink[CMM_Y], 100);
}

TEST_F(cmm_search, multichannel_parameters_from_the_ink_base) {
  EXPECT_EQ(e->init_cmyk2multichannel(250, 250, 100, 0, 300, 0, 0, 768, 1, 4), 7680);
  EXPECT_EQ(e->ucr_threshold, 8160);
  EXPECT_EQ(e->k_white_base, 89);
  EXPECT_EQ(e->k_white_add, 89);
  EXPECT_EQ(e->split_flags, 4);
}

}  // namespace
