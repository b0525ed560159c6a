// test-labels: cmm
// The multichannel ink split.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/colour/cmm.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

class cmm_split : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    e->multi_max_ink = 383;
    e->ink_limit10 = 3830;
    e->ucr_span = 10200;
  }
  static cmm_entry entry(int k, int c, int m, int y) {
    cmm_entry x;
    memset(&x, 0, sizeof x);
    x.ink[CMM_K] = k, x.ink[CMM_C] = c, x.ink[CMM_M] = m, x.ink[CMM_Y] = y;
    return x;
  }
  std::unique_ptr<cmm_class> e{new cmm_class()};
};

TEST_F(cmm_split, light_share) {
  struct {
    int amount, factor, cap, weight, result, extra;
  } cases[] = {
      {1000, 0, 2550, 50, 0, 0},     // no light ink
      {1000, 50, 2550, 0, 500, 0},   // below five sixths of the cap: amount x factor
      {1500, 50, 2550, 100, 524, 17},  // above the cap: folded back, the rest to the extra output
      {2550, 50, 2550, 100, 0, 100},
      {1200, 50, 2550, 0, 556, 0},   // between five sixths and the cap: bent towards the cap
      {1000, 50, 300, 0, 238, 0},    // a small cap
  };
  for (auto &c : cases) {
    int extra = 0;
    EXPECT_EQ(cmm_class::light_share(c.amount, c.factor, c.cap, c.weight, &extra), c.result) << c.amount << " " << c.cap;
    EXPECT_EQ(extra, c.extra) << c.amount;
  }
}

TEST_F(cmm_split, ink_limit_without_black_generation) {
  cmm_entry x = entry(700, 2550, 2550, 2550);
  e->kfac = 0;
  e->ink_limit10 = 3825;
  e->split_entry(&x, 0, 0);
  EXPECT_EQ(x.ink[CMM_C], 1803);
  EXPECT_EQ(x.ink[CMM_M], 1803);
  EXPECT_EQ(x.ink[CMM_Y], 1803);
  EXPECT_EQ(x.ink[CMM_K], 0);  // the entry's own black is dropped
}

TEST_F(cmm_split, black_generation_by_threshold) {
  cmm_entry x = entry(0, 2000, 2000, 2000);
  e->kfac = 1;
  e->ucr_threshold = 3000;
  e->ink_limit10 = 3000;
  e->split_entry(&x, 0, 0);
  EXPECT_EQ(x.ink[CMM_K], 1770);
  EXPECT_EQ(x.ink[CMM_C], 694);
  EXPECT_EQ(x.ink[CMM_Y], 694);
  // a black ramp of no width and an ink limit of 400 % divide by nothing
  x = entry(0, 2000, 2000, 2000);
  e->ucr_span = e->ucr_threshold;
  e->ink_limit10 = 10200;
  e->split_entry(&x, 0, 0);
  EXPECT_EQ(x.ink[CMM_K], 2550);
}

TEST_F(cmm_split, mode_without_black_keeps_the_colours) {
  cmm_entry x = entry(300, 2000, 1500, 500);
  e->kfac = 1;
  e->cmm_mode = 90003;
  e->ink_limit10 = 3825;
  e->split_entry(&x, 0, 0);
  EXPECT_EQ(x.ink[CMM_K], 0);
  EXPECT_EQ(x.ink[CMM_C], 1912);
  EXPECT_EQ(x.ink[CMM_M], 1434);
  EXPECT_EQ(x.ink[CMM_Y], 478);
}

TEST_F(cmm_split, light_inks_photo_blue_and_damping) {
  e->c2fac = 50;
  e->m2fac = 80;
  e->multi_max_ink = 1000;
  cmm_entry x = entry(0, 1000, 1000, 0);
  e->split_light_inks(&x, 255, 0);
  EXPECT_EQ(x.ink[CMM_C2], 500);
  EXPECT_EQ(x.ink[CMM_M2], 800);
  EXPECT_LT(x.ink[CMM_C], 1000);  // cyan hands part to light cyan
  e->photoblue = 1;
  x = entry(0, 1000, 1000, 0);
  e->split_light_inks(&x, 255, 0);
  EXPECT_EQ(x.ink[CMM_C2], 500);
  EXPECT_EQ(x.ink[CMM_M2], 500);
  e->photoblue = 0;
  e->multi_max_ink = 100;  // T = 1200 is above ten times the limit
  x = entry(0, 600, 600, 0);
  e->split_light_inks(&x, 255, 0);
  EXPECT_EQ(x.ink[CMM_C2], 0);
  EXPECT_EQ(x.ink[CMM_M2], 0);
  EXPECT_EQ(x.ink[CMM_C], 600);
}

TEST_F(cmm_split, light_blacks) {
  e->k2fac = 60;
  e->k3fac = 30;
  e->k4fac = 100;
  e->multi_max_ink = 1000;
  // worked by hand: k2 600, k3 180, k4 180; k2 gives way to k3, k3 to k4, and black
  // hands all of its amount to the light blacks
  cmm_entry x = entry(1000, 0, 0, 0);
  e->split_light_inks(&x, 255, 0);
  EXPECT_EQ(x.ink[CMM_K], 0);
  EXPECT_EQ(x.ink[CMM_K2], 0);
  EXPECT_EQ(x.ink[CMM_K3], 0);
  EXPECT_EQ(x.ink[CMM_K4], 180);
  x = entry(2550, 0, 0, 0);
  e->split_light_inks(&x, 255, 0);
  for (int i = 0; i < 9; ++i) {
    EXPECT_GE(x.ink[i], 0) << i;
    EXPECT_LE(x.ink[i], 2550) << i;
  }
}

TEST_F(cmm_split, black_weight) {
  EXPECT_EQ(e->black_weight(2550, 0, 0, 0), 255);  // k_replace_all after construction
  e->k_replace_all = 0;
  EXPECT_EQ(e->black_weight(100, 100, 100, 0), 0);  // not multichannel
  e->multichannel_mode = 1;
  e->multi_profile_switch = e->multi_profile_switch2 = 150;
  e->multi_c2_switch = e->multi_m2_switch = 100;
  // u = 11490, v = 5745 for a limit of 383
  EXPECT_EQ(e->black_weight(1000, 1000, 1000, 0), 255);
  EXPECT_EQ(e->black_weight(2550, 2550, 2550, 2550), 0);
  EXPECT_EQ(e->black_weight(2550, 2550, 2550, 500), (11490 - 8650) * 255 / 5745);
  e->multi_c2_switch = 0;  // pure cyan loses weight
  EXPECT_EQ(e->black_weight(2000, 0, 0, 0), 255 - 100 * 2000 / 1000 < 0 ? 0 : 255 - 100 * 2000 / 1000);
  e->k_replace_none = 1;
  EXPECT_EQ(e->black_weight(0, 0, 0, 0), 0);
}

TEST_F(cmm_split, blend_follows_the_black_weight) {
  e->multichannel_mode = 1;
  e->c2fac = 50;
  e->m2fac = 50;
  cmm_entry x = entry(0, 1000, 800, 200), y = x;
  e->split_entry_blend(&x);  // weight 255: the split with light inks at full strength
  e->split_light_inks(&y, 255, 0);
  EXPECT_EQ(memcmp(x.ink, y.ink, sizeof x.ink), 0);
  e->k_replace_all = 0;
  e->k_replace_none = 1;
  x = entry(0, 1000, 800, 200);
  e->split_entry_blend(&x);  // weight 0: no light ink at all
  EXPECT_EQ(x.ink[CMM_C2], 0);
  EXPECT_EQ(x.ink[CMM_C], 1000);
  e->multichannel_mode = 0;
  x = entry(0, 1000, 800, 200);
  e->split_entry_blend(&x);
  EXPECT_EQ(x.ink[CMM_C], 1000);
}

}  // namespace
