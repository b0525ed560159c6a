// test-labels: cmm
// Printer and input ICC profiles through the engine, against Little CMS.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/colour/cmm.h"
#include "core/colour/cmm_icc.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Checks the engine's ICC handling by running the same profile files through Little CMS and
// comparing the numbers. The fixture gives each test a new engine, and the tests set the intent
// before they load a profile. Three tests cover the CMYK grid, the printer's black point and the
// RGB conversions; a fourth checks return codes, handles and log text when a profile cannot be
// used. The two sides use different scales, so values are converted before they are compared.
const char *cmyk_profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char *srgb_profile = "/usr/share/color/icc/colord/sRGB.icc";

class cmm_icc : public orvtest::machine_test {
 protected:
  void TearDown() override {
    // The engine is a member and outlives TearDown, so its tables are given back here, before the
    // base class takes the machine down.
    e->free_tables();
    machine_test::TearDown();
  }
  std::unique_ptr<cmm_class> e{new cmm_class()};
};

// Euclidean distance in Lab; a holds L, a, b in that order. Differences of 0.15, 0.2 and 0 give
// 0.25.
double delta_e(const double *a, const cmsCIELab &b) {
  return sqrt((a[0] - b.L) * (a[0] - b.L) + (a[1] - b.a) * (a[1] - b.a) + (a[2] - b.b) * (a[2] - b.b));
}

TEST_F(cmm_icc, cmyk_profile_fills_the_measured_grid) {
  ASSERT_EQ(e->alloc(), 0);
  e->intent = 5;  // absolute: the profile's Lab as it stands
  ASSERT_EQ(e->read_kcmy_profile(cmyk_profile), 0);
  cmsHPROFILE in = cmsOpenProfileFromFile(cmyk_profile, "r");
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  ASSERT_NE(t, nullptr);
  double worst = 0;
  // Loop values are grid steps of 10 %. K and C take every second step, M and Y only 0, 50 and 100
  // %, which makes 6 x 6 x 3 x 3 = 324 points.
  for (int k = 0; k <= 10; k += 2)
    for (int c = 0; c <= 10; c += 2)
      for (int m = 0; m <= 10; m += 5)
        for (int y = 0; y <= 10; y += 5) {
          double dev[4] = {c * 10.0, m * 10.0, y * 10.0, k * 10.0};
          cmsCIELab ref;
          cmsDoTransform(t, dev, &ref, 1);
          // The grid has 11 steps per ink with K slowest and Y fastest, while dev above is in the
          // order C, M, Y, K. Full ink is 13310 + 1210 + 110 + 10 = 14640, the last of 11^4
          // entries.
          const cmm_lab &v = e->kcmy_profile[k * 1331 + c * 121 + m * 11 + y];
          const double ours[3] = {v.l, v.a, v.b};
          worst = std::max(worst, delta_e(ours, ref));
        }
  // both interpolate the same 16-bit table; they differ in the interpolation of the grid
  EXPECT_LT(worst, 0.25);
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(lab);
}

TEST_F(cmm_icc, printer_profile_black_points) {
  // CMYK: the black of C = M = Y = 50 %, K = 100 %, absolute
  e->intent = 7;
  ASSERT_EQ(e->open_printer_profile(cmyk_profile), 0);
  ASSERT_NE(e->printer_icc, nullptr);
  ASSERT_NE(e->printer_icc_abs, nullptr);
  EXPECT_EQ(cmm_icc_is_cmyk(e->printer_icc), 1);
  cmsHPROFILE in = cmsOpenProfileFromFile(cmyk_profile, "r");
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_CMYK_DBL, xyz, TYPE_XYZ_DBL, INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  double dev[4] = {50, 50, 50, 100}, ref[3];
  cmsDoTransform(t, dev, ref, 1);
  // Little CMS gives XYZ with Y = 1 for white, the engine with 100, hence the factor.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(e->icc_black[i], ref[i] * 100, 0.5) << i;
  EXPECT_DOUBLE_EQ(e->l_power, 1.0);  // intent 7 leaves the lightness curve alone
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(xyz);
  // perceptual with a matching A2B0: the black also bends the lightness curve
  e->intent = 1;
  ASSERT_EQ(e->open_printer_profile(cmyk_profile), 0);
  // A black of zero would make the expected power exactly 1, the same as under intent 7, so the
  // black must first be shown to be above zero. A black Y of 2 would give 1.02.
  EXPECT_GT(e->icc_black[1], 0);
  EXPECT_NEAR(e->l_power, e->icc_black[1] / 100 + 1, 1e-9);
  // RGB: the black of (0, 0, 0)
  e->intent = 7;
  // Opened on the same engine without any reset, so the new profile must replace the CMYK one and
  // its black.
  ASSERT_EQ(e->open_printer_profile(srgb_profile), 0);
  EXPECT_EQ(cmm_icc_is_cmyk(e->printer_icc), 0);
  EXPECT_NEAR(e->icc_black[1], 0, 0.01);
  // no path: no black
  ASSERT_EQ(e->open_printer_profile(nullptr), 0);
  EXPECT_EQ(e->icc_black[0], 0);
}

TEST_F(cmm_icc, unreadable_profiles_are_reported) {
  std::string missing = config_dir() + "/none.icc";
  EXPECT_EQ(e->open_printer_profile(missing.c_str()), -5);
  // A failed open must leave both handles null, not just return the error.
  EXPECT_EQ(e->printer_icc, nullptr);
  EXPECT_EQ(e->printer_icc_abs, nullptr);
  std::string log = log_text();
  EXPECT_NE(log.find("cmm_class::open_printer_profile: icc file open not successful:"), std::string::npos);
  EXPECT_NE(log.find(missing), std::string::npos);
  // an RGB profile is no CMYK measurement: the engine falls back to the ".lab" file
  ASSERT_EQ(e->alloc(), 0);
  // Space 0 reads euro.lab, which this test does not write, so the fallback fails as well and the
  // result is -5.
  e->cmykspace = 0;
  EXPECT_EQ(e->read_kcmy_profile(srgb_profile), -5);
  // The log is fetched again because the string above was taken before these reads.
  EXPECT_NE(log_text().find("cmm_class::read_kcmy_profile: no cmyk profile"), std::string::npos);
  EXPECT_EQ(e->read_kcmy_profile(missing.c_str()), -5);
  EXPECT_NE(log_text().find("cmm_class::read_kcmy_profile: icc file open not successful"), std::string::npos);
}

TEST_F(cmm_icc, rgb_input_profile_drives_the_rgb_conversions) {
  ASSERT_EQ(cmm_icc_open(srgb_profile, 1, &e->rgb_icc), 0);
  cmsHPROFILE in = cmsOpenProfileFromFile(srgb_profile, "r");
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  double worst = 0, worst_back = 0;
  // Steps of 85 give the levels 0, 85, 170 and 255, so 64 colours including black, white and the
  // full primaries.
  for (int r = 0; r <= 255; r += 85)
    for (int g = 0; g <= 255; g += 85)
      for (int b = 0; b <= 255; b += 85) {
        double in_rgb[3] = {r / 255.0, g / 255.0, b / 255.0}, ref[3], ours[3], back[3];
        cmsDoTransform(t, in_rgb, ref, 1);
        e->rgb_to_xyz(r, g, b, 0, ours);
        for (int i = 0; i < 3; ++i) worst = std::max(worst, fabs(ours[i] - ref[i] * 100));
        // Fed with the engine's own XYZ, not the reference, so worst_back measures the round trip
        // alone, in units of 0 to 255.
        e->xyz_to_rgb(ours[0], ours[1], ours[2], 0, back);
        for (int i = 0; i < 3; ++i) worst_back = std::max(worst_back, fabs(back[i] - in_rgb[i] * 255));
      }
  EXPECT_LT(worst, 0.01);
  EXPECT_LT(worst_back, 0.05);
  cmsDeleteTransform(t);
  cmsCloseProfile(in);
  cmsCloseProfile(xyz);
}

}  // namespace
