// test-labels: cmm
// Working spaces and Bradford adaptation against Little CMS and the colord profiles.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/colour/cmm.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

class cmm_space : public orvtest::machine_test {
 protected:
  std::unique_ptr<cmm_class> e{new cmm_class()};
};

// The profiles' colorant tags are the primaries adapted to D50; ours are adapted by
// setup_anyrgb with Bradford. Rounding in the tables and in the profiles (s15.16) keeps
// them within 0.001 per matrix element.
TEST_F(cmm_space, working_space_matrices_agree_with_colord_profiles) {
  struct {
    int space;
    const char *file;
  } cases[] = {{0, "AppleRGB.icc"},  {1, "CIE-RGB.icc"},       {2, "NTSC-RGB.icc"},      {3, "PAL-RGB.icc"},
               {4, "SMPTE-C-RGB.icc"}, {5, "sRGB.icc"},        {6, "WideGamutRGB.icc"},  {7, "ECI-RGBv1.icc"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = std::string("/usr/share/color/icc/colord/") + c.file;
    cmsHPROFILE h = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(e->setup_anyrgb(c.space, CMM_DEFAULT_WHITE, 0), 0);
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    double worst = 0;
    for (int col = 0; col < 3; ++col) {
      auto *xyz = static_cast<cmsCIEXYZ *>(cmsReadTag(h, tags[col]));
      ASSERT_NE(xyz, nullptr);
      const double p[3] = {xyz->X, xyz->Y, xyz->Z};
      for (int row = 0; row < 3; ++row) {
        double d = fabs(e->rgb_to_xyz_matrix[row * 3 + col] - p[row]);
        if (d > worst) worst = d;
      }
    }
    EXPECT_LT(worst, 0.001);
    cmsCloseProfile(h);
  }
}

TEST_F(cmm_space, bradford_agrees_with_little_cms) {
  // every pair of the white-point table, applied to a few colours
  const double colours[3][3] = {{41.24, 21.26, 1.93}, {18.05, 7.22, 95.05}, {50, 50, 50}};
  double worst = 0;
  for (int s = 0; s < CMM_WHITE_POINTS; ++s)
    for (int d = 0; d < CMM_WHITE_POINTS; ++d) {
      double m[9];
      cmm_class::bradford(cmm_white_points[s].xyz, cmm_white_points[d].xyz, m);
      cmsCIEXYZ src = {cmm_white_points[s].xyz[0] / 100, 1, cmm_white_points[s].xyz[2] / 100};
      cmsCIEXYZ dst = {cmm_white_points[d].xyz[0] / 100, 1, cmm_white_points[d].xyz[2] / 100};
      for (auto &c : colours) {
        cmsCIEXYZ in = {c[0], c[1], c[2]}, out;
        ASSERT_TRUE(cmsAdaptToIlluminant(&out, &src, &dst, &in));
        const double o[3] = {out.X, out.Y, out.Z};
        for (int r = 0; r < 3; ++r) {
          double v = m[r * 3] * c[0] + m[r * 3 + 1] * c[1] + m[r * 3 + 2] * c[2];
          worst = std::max(worst, fabs(v - o[r]));
        }
      }
    }
  // the stored inverse has six digits; XYZ here is on the scale Y = 100
  EXPECT_LT(worst, 0.001);
}

TEST_F(cmm_space, construction_gives_srgb_adapted_to_d50) {
  double xyz[3];
  e->rgb_to_xyz(255, 255, 255, 0, xyz);
  // the sRGB row has four digits: its white is D65 only to 0.02
  EXPECT_NEAR(xyz[0], 96.422, 0.02);
  EXPECT_NEAR(xyz[1], 100, 0.02);
  EXPECT_NEAR(xyz[2], 82.521, 0.02);
  EXPECT_EQ(e->rgb_space, 5);
  EXPECT_EQ(e->rgb_white, 12);
  EXPECT_DOUBLE_EQ(e->rgb_gamma, 2.2);
  EXPECT_EQ(e->grid_steps, 17);
  EXPECT_EQ(e->grid_entries, 4913);
  EXPECT_EQ(e->dump_on, 1);
  EXPECT_EQ(e->k_replace_all, 1);
  EXPECT_DOUBLE_EQ(e->ink_curve_power, 1.5);
  EXPECT_EQ(e->cmytable, nullptr);
  EXPECT_EQ(e->printer_icc, nullptr);
  EXPECT_EQ(e->polyfit_slot[3].terms, 0);
}

TEST_F(cmm_space, space_selection_cases) {
  // ECI's own white is D50: its matrices stay as stored
  ASSERT_EQ(e->setup_anyrgb(7, 12, 0), 0);
  EXPECT_DOUBLE_EQ(e->rgb_gamma, 1.8);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(e->rgb_to_xyz_matrix[i], cmm_rgb_spaces[7].rgb_to_xyz[i], 1e-4);
  double eci7[9];
  memcpy(eci7, e->rgb_to_xyz_matrix, sizeof eci7);
  // row 8: the same matrices taken as D65 and adapted
  ASSERT_EQ(e->setup_anyrgb(8, 12, 0), 0);
  EXPECT_DOUBLE_EQ(e->rgb_gamma, 2.2);
  EXPECT_GT(fabs(e->rgb_to_xyz_matrix[2] - eci7[2]), 0.01);
  // sRGB with D50 as its white: the stored matrices unchanged (to the six digits of
  // the stored Bradford inverse)
  ASSERT_EQ(e->setup_anyrgb(5, 3, 0), 0);
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(e->rgb_to_xyz_matrix[i], cmm_rgb_spaces[5].rgb_to_xyz[i], 1e-5);
    EXPECT_NEAR(e->xyz_to_rgb_matrix[i], cmm_rgb_spaces[5].xyz_to_rgb[i], 1e-5);
  }
  // an explicit gamma wins over the row's
  ASSERT_EQ(e->setup_anyrgb(5, 12, 1.8), 0);
  EXPECT_DOUBLE_EQ(e->rgb_gamma, 1.8);
}

TEST_F(cmm_space, numbers_outside_the_tables_are_refused) {
  ASSERT_EQ(e->setup_anyrgb(3, 12, 0), 0);
  double before[9];
  memcpy(before, e->rgb_to_xyz_matrix, sizeof before);
  EXPECT_EQ(e->setup_anyrgb(9, 12, 0), -999);
  EXPECT_EQ(e->setup_anyrgb(-1, 12, 0), -999);
  EXPECT_EQ(e->setup_anyrgb(5, 13, 0), -999);
  EXPECT_EQ(e->setup_anyrgb(5, -2, 0), -999);
  EXPECT_EQ(memcmp(before, e->rgb_to_xyz_matrix, sizeof before), 0);
  std::string log = log_text();
  EXPECT_NE(log.find("cmm::setup_anyrgb: colorspace 9 out of range"), std::string::npos);
  EXPECT_NE(log.find("cmm::setup_anyrgb: whitepoint 13 out of range"), std::string::npos);
}

TEST_F(cmm_space, tables_are_allocated_and_freed) {
  e->grid_steps = 33;
  e->grid_entries = 35937;
  ASSERT_EQ(e->alloc(), 0);
  ASSERT_NE(e->cmytable, nullptr);
  EXPECT_EQ(e->cmytable[35936].valid, 0);
  ASSERT_NE(e->stable81[80], nullptr);
  ASSERT_NE(e->kcmy_profile, nullptr);
  e->free_tables();
  EXPECT_EQ(e->cmytable, nullptr);
  EXPECT_EQ(e->stable81[80], nullptr);
  EXPECT_EQ(g_support->allocations(), nullptr);
  // freeing again, or with nothing allocated, is harmless
  e->free_tables();
  EXPECT_EQ(g_support->allocations(), nullptr);
  e->grid_entries = 1000;  // not a cube of the steps
  EXPECT_EQ(e->alloc(), -999);
  EXPECT_EQ(g_support->allocations(), nullptr);
}

}  // namespace
