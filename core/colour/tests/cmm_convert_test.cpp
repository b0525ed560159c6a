// test-labels: cmm
// Conversions against Little CMS and against the closed forms they stand for.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/colour/cmm.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Each test runs on an engine of its own, so a working space, white point or lightness setting
// changed in one test does not reach the next. The static conversions depend on their arguments
// alone, while rgb_to_xyz, xyz_to_rgb, adjust_lab, map_lab and black_amount also read the engine's
// state. XYZ runs from 0 to 100 and RGB from 0 to 255 throughout, so values going to or from
// Little CMS are rescaled.
class cmm_convert : public orvtest::machine_test {
 protected:
  std::unique_ptr<cmm_class> e{new cmm_class()};
};

// The engine's white on Little CMS's scale of 0 to 1. It is passed explicitly because the
// library's own D50 has Z = 0.8249, which would shift b* and swamp the tolerance.
const cmsCIEXYZ our_d50 = {0.96422, 1.0, 0.82521};

// a spread of colours inside and at the edge of the sRGB cube
template <typename F>
void for_rgb_grid(F f) {
  // Steps of 51 reach both ends exactly (5 x 51 = 255), giving 6 x 6 x 6 = 216 colours including
  // black, white and the pure primaries.
  for (int r = 0; r <= 255; r += 51)
    for (int g = 0; g <= 255; g += 51)
      for (int b = 0; b <= 255; b += 51) f(r, g, b);
}

TEST_F(cmm_convert, lab_agrees_with_little_cms) {
  double worst_lab = 0, worst_xyz = 0;
  for_rgb_grid([&](int r, int g, int b) {
    double xyz[3], lab[3], back[3];
    e->rgb_to_xyz(r, g, b, 0, xyz);
    cmm_class::xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
    cmsCIEXYZ in = {xyz[0] / 100, xyz[1] / 100, xyz[2] / 100};
    cmsCIELab ref;
    cmsXYZ2Lab(&our_d50, &ref, &in);
    worst_lab = std::max({worst_lab, fabs(lab[0] - ref.L), fabs(lab[1] - ref.a), fabs(lab[2] - ref.b)});
    cmm_class::lab_to_xyz(lab[0], lab[1], lab[2], back);
    for (int i = 0; i < 3; ++i) worst_xyz = std::max(worst_xyz, fabs(back[i] - xyz[i]));
  });
  // the linear segment's slope 7.787 against Little CMS's 841/108
  EXPECT_LT(worst_lab, 0.001);
  // This holds only if both directions use the same slope in the linear segment. Blue 51 has Y of
  // about 0.2, inside that segment, and a slope of 841/108 in one direction alone would move it by
  // about 1e-6.
  EXPECT_LT(worst_xyz, 1e-9);
}

TEST_F(cmm_convert, srgb_agrees_with_little_cms) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE xyzp = cmsCreateXYZProfile();
  // Relative colorimetric intent keeps sRGB white on D50, as the engine does. The flags ask for
  // the plain calculation, without precalculated shortcuts in the reference.
  cmsHTRANSFORM to_xyz = cmsCreateTransform(srgb, TYPE_RGB_DBL, xyzp, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  cmsHTRANSFORM from_xyz = cmsCreateTransform(xyzp, TYPE_XYZ_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  ASSERT_NE(to_xyz, nullptr);
  ASSERT_NE(from_xyz, nullptr);
  double worst_xyz = 0, worst_rgb = 0, worst_srgb = 0;
  for_rgb_grid([&](int r, int g, int b) {
    double in[3] = {r / 255.0, g / 255.0, b / 255.0}, ref[3], xyz[3];
    cmsDoTransform(to_xyz, in, ref, 1);
    e->rgb_to_xyz(r, g, b, 0, xyz);
    for (int i = 0; i < 3; ++i) worst_xyz = std::max(worst_xyz, fabs(xyz[i] - ref[i] * 100));
    // The reference inverse starts from the engine's XYZ, not from its own, so worst_rgb shows the
    // error of the inverse step alone and not the sum of both directions.
    double rgb[3], ref_rgb[3], x01[3] = {xyz[0] / 100, xyz[1] / 100, xyz[2] / 100};
    e->xyz_to_rgb(xyz[0], xyz[1], xyz[2], 0, rgb);
    cmsDoTransform(from_xyz, x01, ref_rgb, 1);
    for (int i = 0; i < 3; ++i) {
      worst_rgb = std::max(worst_rgb, fabs(rgb[i] - ref_rgb[i] * 255));
      // the engine's own round trip: the stored matrices are inverse to four digits
      EXPECT_NEAR(rgb[i], in[i] * 255, 0.3);
    }
    double s[3];
    cmm_class::xyz_to_srgb(xyz[0], xyz[1], xyz[2], 2.2, s);
    // Saturated colours can give a reference slightly below 0. It counts as 0 here, so xyz_to_srgb
    // has to return about 0 for such a channel.
    for (int i = 0; i < 3; ++i) worst_srgb = std::max(worst_srgb, fabs(s[i] - std::max(0.0, ref_rgb[i]) * 255));
  });
  // the working space's four-digit primaries against Little CMS's exact ones
  EXPECT_LT(worst_xyz, 0.1);
  // The limits are in steps of 255. Near black the curve's slope of 12.92 magnifies small
  // differences: 0.01 in XYZ is 0.0001 linear, and 0.0001 x 12.92 x 255 is already 0.33.
  EXPECT_LT(worst_rgb, 0.75);
  EXPECT_LT(worst_srgb, 0.3);
  cmsDeleteTransform(to_xyz);
  cmsDeleteTransform(from_xyz);
  cmsCloseProfile(srgb);
  cmsCloseProfile(xyzp);
}

TEST_F(cmm_convert, pure_power_outside_srgb_and_with_other_gammas) {
  double xyz[3];
  // sRGB at 2.2 uses the two-piece curve; at 2.0 a pure power
  e->rgb_to_xyz(10, 10, 10, 0, xyz);
  // 10 / 255 = 0.039 lies on the linear piece of the sRGB curve, so Y is about 0.30. A pure power
  // of 2.2 would give about 0.08, far outside the tolerance.
  const double srgb_y = (10 / 255.0) / 12.92 * 100;
  EXPECT_NEAR(xyz[1], srgb_y * (0.2126 + 0.7152 + 0.0722), 0.01);
  e->rgb_to_xyz(128, 128, 128, 2.0, xyz);
  EXPECT_NEAR(xyz[1], pow(128 / 255.0, 2.0) * 100, 0.05);
  // PAL with gamma 2.2: a pure power even though 2.2
  ASSERT_EQ(e->setup_anyrgb(3, 12, 0), 0);
  // From here on the engine holds the other working space, which is why the sRGB checks come
  // first. The same grey 10 now has to give 0.08 instead of 0.30.
  e->rgb_to_xyz(10, 10, 10, 2.2, xyz);
  EXPECT_NEAR(xyz[1], pow(10 / 255.0, 2.2) * 100, 0.001);
  double rgb[3];
  e->xyz_to_rgb(xyz[0], xyz[1], xyz[2], 2.2, rgb);
  for (double v : rgb) EXPECT_NEAR(v, 10, 1e-3);  // six-digit matrices
  // no clipping at the top
  e->xyz_to_rgb(200, 200, 200, 0, rgb);
  EXPECT_GT(rgb[1], 255);
}

TEST_F(cmm_convert, edge_values) {
  double v[3];
  cmm_class::xyz_to_lab(96.422, 100, 82.521, v);
  EXPECT_NEAR(v[0], 100, 1e-9);
  EXPECT_NEAR(v[1], 0, 1e-9);
  EXPECT_NEAR(v[2], 0, 1e-9);
  cmm_class::xyz_to_lab(0, 0, 0, v);
  EXPECT_NEAR(v[0], 0, 1e-9);
  EXPECT_NEAR(v[1], 0, 1e-9);
  // below black: L is held at 0, a* and b* stay
  cmm_class::xyz_to_lab(2, -1, 0, v);
  // Only L is clamped, not Y itself. With Y = -1, f(Y) is about 0.060 and f(0) is 0.138, so b* is
  // about -15.6; clamping Y to 0 first would make b* 0.
  EXPECT_EQ(v[0], 0);
  EXPECT_GT(v[1], 0);
  EXPECT_LT(v[2], 0);
  cmm_class::lab_to_xyz(100, 0, 0, v);
  EXPECT_NEAR(v[0], 96.422, 1e-9);
  EXPECT_NEAR(v[2], 82.521, 1e-9);
  cmm_class::lab_to_xyz(5, 0, 0, v);
  // L = 5 is below 8, so the linear segment applies: (21 - 16) / 116 = 0.0431, divided by 7.787
  // and times 100 gives Y of about 0.554.
  EXPECT_NEAR(v[1], 100 * ((5 + 16) / 116.0 - 16 / 116.0) / 7.787, 1e-9);
  // logarithmic RGB: black is 0, linear 0.9 is 255, D50 white about 265.6
  cmm_class::xyz_to_log(0, 0, 0, v);
  for (double c : v) EXPECT_NEAR(c, 0, 1e-9);
  cmm_class::xyz_to_log(96.422, 100, 82.521, v);
  for (double c : v) EXPECT_NEAR(c, 265.6, 0.1);
  // log_to_xyz takes tenths, while xyz_to_log returns whole units. 2550 therefore stands for 255,
  // and the round trip below has to return 255, not 2550.
  cmm_class::log_to_xyz(2550, 2550, 2550, v);
  EXPECT_NEAR(v[1], 0.9 * (0.320282 + 0.60205 + 0.077667) * 100, 1e-6);
  double lg[3];
  cmm_class::xyz_to_log(v[0], v[1], v[2], lg);
  for (double c : lg) EXPECT_NEAR(c, 255, 1e-3);
  // sRGB of D50 white, and the linear segment at the bottom
  cmm_class::xyz_to_srgb(96.422, 100, 82.521, 2.2, v);
  for (double c : v) EXPECT_NEAR(c, 255, 0.5);
  cmm_class::xyz_to_srgb(0.1, 0.1, 0.1, 2.2, v);
  // The green row of the matrix sums to 0.970956, so linear green is about 0.00097, below the
  // curve's break, and the result is about 3.2.
  EXPECT_NEAR(v[1], 12.92 * 0.001 * (-0.978792 + 1.916294 + 0.033454) * 255, 1e-6);
}

TEST_F(cmm_convert, adjustments) {
  cmm_lab l = e->adjust_lab(40, 12, -7);
  EXPECT_DOUBLE_EQ(l.l, 40);
  EXPECT_DOUBLE_EQ(l.a, 12);
  EXPECT_DOUBLE_EQ(l.b, -7);
  // The settings stay on the engine and add up from step to step, so the order of the blocks
  // matters. With grey_only set, a* is the bare offset and b* is 0, whatever the input chroma.
  e->grey_only = 1;
  e->a_offset = 2;
  e->chroma_factor = 1.5;
  l = e->adjust_lab(40, 12, -7);
  EXPECT_DOUBLE_EQ(l.a, 2);
  EXPECT_DOUBLE_EQ(l.b, 0);
  e->grey_only = 0;
  l = e->adjust_lab(40, 10, -10);
  // The factor is applied before the offset: 10 x 1.5 + 2 = 17. The other order would give 18.
  EXPECT_DOUBLE_EQ(l.a, 17);
  EXPECT_DOUBLE_EQ(l.b, -15);
  e->l_power = 2;
  l = e->adjust_lab(40, 0, 0);
  // The expected lightness is the mean of two curves through 0 and 100: 1 - 0.6² = 0.64 and the
  // square root of 0.4, about 0.632, which together give about 63.6.
  EXPECT_NEAR(l.l, 50 * (1 - pow(0.6, 2) + pow(0.4, 0.5)), 1e-9);
  e->intent = 6;  // colorimetric: lightness untouched
  l = e->adjust_lab(40, 0, 0);
  EXPECT_DOUBLE_EQ(l.l, 40);
  e->intent = 0;
  e->l_power = 1;
  e->shadow_adjust = 200;
  e->shadow_min = 10;
  e->shadow_max = 30;
  l = e->adjust_lab(5, 0, 0);  // s = 5 x 200 / 10 = 100: L = 100 x 5 / 100
  EXPECT_NEAR(l.l, 5, 1e-9);
  l = e->adjust_lab(20, 0, 0);
  // Between shadow_min and shadow_max the result runs linearly from one end value to the other: at
  // 20, halfway, (10 x 10 + 10 x 30) / 20 = 20. Above shadow_max the lightness is left alone.
  EXPECT_NEAR(l.l, ((30 - 20) * 10 * 100 / 100.0 + (20 - 10) * 30) / 20, 1e-9);
  l = e->adjust_lab(60, 0, 0);
  EXPECT_DOUBLE_EQ(l.l, 60);
}

TEST_F(cmm_convert, mapping_onto_the_printer_range) {
  // a real printer: white a little darker and bluer than D50, black at Y = 3
  ASSERT_EQ(e->set_white_black(2.9, 3, 2.6, 92, 95, 85), 0);
  cmm_lab black = e->map_lab(0, 0, 0), white = e->map_lab(100, 0, 0);
  EXPECT_NEAR(black.l, e->black_l, 1e-6);
  EXPECT_NEAR(white.l, e->white_l, 1e-6);
  cmm_lab mid = e->map_lab(50, 0, 0);
  EXPECT_GT(mid.l, black.l);
  EXPECT_LT(mid.l, white.l);
  int16_t lg[3];
  e->map_lab_to_log(50, 0, 0, lg);
  double xyz[3], v[3];
  cmm_class::lab_to_xyz(mid.l, mid.a, mid.b, xyz);
  cmm_class::xyz_to_log(xyz[0], xyz[1], xyz[2], v);
  // The stored value is in tenths and cut off, not rounded: 123.47 becomes 1234.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lg[i], static_cast<int16_t>(v[i] * 10));
}

TEST_F(cmm_convert, black_amount_follows_darkness_and_the_k_curve) {
  ASSERT_EQ(e->set_white_black(0.5, 0.5, 0.4, 96.422, 100, 82.521), 0);
  // An identity curve passes the black amount through unchanged, so the checks below see the
  // effect of darkness, ucr_up and k_max alone.
  for (int i = 0; i < CMM_LIN_LEVELS; ++i) e->lin[0].curve[CMM_ROW_K + 20][i] = static_cast<int16_t>(i);
  e->ucr_up = 128;
  e->k_max = 200;
  EXPECT_EQ(e->black_amount(95, 0, 0), 0);
  EXPECT_EQ(e->black_amount(60, 0, 0), 0);  // lighter than the darkness where black starts
  int prev = 0;
  for (int l = 40; l >= 0; l -= 5) {
    int k = e->black_amount(l, 0, 0);
    EXPECT_GE(k, prev);
    EXPECT_LE(k, 200);
    prev = k;
  }
  EXPECT_EQ(prev, 200);
  // With ucr_up at 255 no darkness is enough to start black, so even L = 0 gets none.
  e->ucr_up = 255;
  EXPECT_EQ(e->black_amount(0, 0, 0), 0);
}

TEST_F(cmm_convert, lookup_in_the_converted_grid) {
  matchtable t;
  memset(&t, 0, sizeof t);
  uint8_t out[ACCESS_MAX_CHANNELS];
  t.kind = 2;
  // Kind 2 needs no grid planes: each output is 255 less the input, clamped to 0..255. 300 would
  // give -45 and becomes 0; -4 would give 259 and becomes 255.
  cmm_class::lookup_memory_profile(&t, 10, 300, -4, out);
  EXPECT_EQ(out[0], 245);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 255);
  // kind 1: a grid linear in the first coordinate and one in the third
  std::unique_ptr<uint16_t[]> g0(new uint16_t[4913]), g1(new uint16_t[4913]);
  for (int x = 0; x < 17; ++x)
    for (int y = 0; y < 17; ++y)
      for (int z = 0; z < 17; ++z) {
        // The first coordinate varies slowest in the 17 x 17 x 17 grid. Multiplying by 15 makes
        // the top node 240 rather than 255, so skipping the grid would show in the result.
        g0[x * 289 + y * 17 + z] = static_cast<uint16_t>(x * 15);
        g1[x * 289 + y * 17 + z] = static_cast<uint16_t>(z * 15);
      }
  t.kind = 1;
  t.numchannels = 2;
  t.planes[0] = g0.get();
  t.planes[1] = g1.get();
  struct {
    double r, b;
  } cases[] = {{0, 255}, {255, 0}, {100, 200}, {37, 131}};
  for (auto &c : cases) {
    cmm_class::lookup_memory_profile(&t, c.r, 0, c.b, out);
    // The input is inverted before the lookup and the grid value after it. For r = 100 the
    // position is 155, the grid gives 155 x 240 / 255 = 145.9, and the output is about 109.
    EXPECT_NEAR(out[0], 255 - (255 - c.r) * 240 / 255, 1.0) << c.r;
    EXPECT_NEAR(out[1], 255 - (255 - c.b) * 240 / 255, 1.0) << c.b;
  }
}

}  // namespace
