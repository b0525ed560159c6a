// test-labels: cmm
// Linearisation curves, the printer's white and black points and the grey curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/colour/cmm.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Checks linearisation curves, white and black points, the grey curve and the conversion of old
// tables against small made-up measurements whose results can be worked out by hand. SetUp
// allocates the engine's tables and empties the patch list; tests then append neutral patches, set
// the engine's fields directly, run one calculation and read the results from the same fields.
// Several tests call the engine repeatedly, and settings such as the intent stay in force from one
// call to the next. Expected lightness values come from the engine's own XYZ to Lab conversion.
class cmm_points : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    ASSERT_EQ(e->alloc(), 0);
    // Patches are appended at patch_count, so starting from zero lets tests name them by the order
    // in which they were added.
    e->patch_count = 0;
  }
  void TearDown() override {
    e->free_tables();
    machine_test::TearDown();
  }
  // a patch with inks K, C, M, Y (0..255) whose colour is a neutral of lightness l
  void add(int k, int c, int m, int y, double l, int c2 = 0, int m2 = 0) {
    cmm_entry &p = e->patch[e->patch_count++];
    memset(&p, 0, sizeof p);
    p.ink[CMM_K] = k, p.ink[CMM_C] = c, p.ink[CMM_M] = m, p.ink[CMM_Y] = y, p.ink[CMM_C2] = c2, p.ink[CMM_M2] = m2;
    double xyz[3];
    cmm_class::lab_to_xyz(l, 0, 0, xyz);
    // Stored as XYZ x 10 and cut to whole numbers, which costs most in the dark: L* 10 has Y =
    // 1.126, is stored as 11 and reads back as about 9.8. Tests that compare lightness with
    // patches need a tolerance for this.
    for (int i = 0; i < 3; ++i) p.colour[i] = static_cast<int32_t>(xyz[i] * 10);
    p.valid = p.measured = 1;
  }
  double lstar(const double *xyz) {
    double lab[3];
    cmm_class::xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
    return lab[0];
  }
  std::unique_ptr<cmm_class> e{new cmm_class()};
};

TEST_F(cmm_points, two_points_give_straight_curves_and_mixed_patches_are_ignored) {
  add(0, 0, 0, 0, 95);
  add(255, 0, 0, 0, 10);
  // At L* 3 this patch and the next are darker than full black, so counting either would show up
  // in a curve or in the darkest reading.
  add(128, 128, 0, 0, 3);    // K with C: ignored
  add(0, 255, 255, 0, 3);    // two inks: ignored
  ASSERT_EQ(e->build_lin_table(0), 0);
  // A row holds ink to response, and the row 20 further on holds its inverse. Both run over 0 to
  // 2550, ten times the 8-bit ink value.
  const int16_t *k = e->lin[0].curve[CMM_ROW_K], *inv = e->lin[0].curve[CMM_ROW_K + 20];
  for (int i = 0; i < CMM_LIN_LEVELS; i += 85) {
    EXPECT_EQ(k[i], i);
    EXPECT_EQ(inv[i], i);
  }
  // Despite the names these are lightness values: max_dens_val is the lightest reading, here the
  // paper, and min_dens_val the darkest.
  EXPECT_NEAR(e->lin[0].max_dens_val[CMM_ROW_K], 950, 5);  // L* x 10 of truncated XYZ x 10
  EXPECT_NEAR(e->lin[0].min_dens_val[CMM_ROW_K], 100, 5);
  // cyan saw only the paper: its interior stays unknown
  EXPECT_EQ(e->lin[0].curve[CMM_ROW_C][1000], -1);
}

TEST_F(cmm_points, a_falling_response_leaves_its_inverse_unfilled) {
  add(0, 0, 0, 0, 95);
  add(128, 0, 0, 0, 20);
  add(255, 0, 0, 0, 40);  // lighter than the half-tone
  ASSERT_EQ(e->build_lin_table(0), 0);
  const int16_t *k = e->lin[0].curve[CMM_ROW_K], *inv = e->lin[0].curve[CMM_ROW_K + 20];
  // Ink 128 on the 0 to 2550 scale: 326528 / 255 gives 1280.
  int l128 = (128 * 2550 + 128) / 255;
  EXPECT_EQ(k[l128], 2550);                 // the darkest measured point
  EXPECT_GT(k[(l128 + 2550) / 2], k[2549]);  // the response row falls after it
  // Half the response lies halfway along the straight stretch from paper to the half-tone, so at
  // about 640.
  EXPECT_NEAR(inv[1275], l128 / 2, 1);  // the rising stretch is inverted
  // The last level is pinned to full scale even though the response at 2549 has dropped below the
  // one at 1915.
  EXPECT_EQ(k[2550], 2550);
  EXPECT_NEAR(inv[2549], l128, 1);  // nothing beyond the darkest point
}

TEST_F(cmm_points, grey_and_light_rows_and_interpolation_weights) {
  add(0, 0, 0, 0, 95);
  const int levels[] = {32, 64, 96, 128, 160, 192, 224, 255};
  // With the paper these make nine levels per row. Each ramp darkens steadily, black from L* 90 to
  // 20 and yellow from 94 to 80, which the check for rising curves at the end depends on.
  for (int i = 0; i < 8; ++i) {
    add(levels[i], 0, 0, 0, 90 - i * 10);
    add(0, levels[i], 0, 0, 92 - i * 5);
    add(0, 0, levels[i], 0, 92 - i * 6);
    add(0, 0, 0, levels[i], 94 - i * 2);
    add(0, levels[i], levels[i], levels[i], 85 - i * 10);
  }
  e->has_black = 1;
  e->has_light_cm = 1;  // but no light-ink patches
  // Claiming light inks without patches for them leaves weights open, yet the call still returns
  // 0; only the flag and the log tell.
  ASSERT_EQ(e->build_lin_table(3), 0);
  EXPECT_EQ(e->ipol_weights_complete, 0);
  EXPECT_NE(log_text().find("cmm::build_lin_table: ipol_weights not complete"), std::string::npos);
  // The grey row is filled up to its last level, since only the light-ink rows lack patches; -1
  // marks a weight that was not found.
  EXPECT_NE(e->ipol_weights[CMM_ROW_GREY][8], -1);
  e->has_light_cm = 0;
  ASSERT_EQ(e->build_lin_table(3), 0);
  EXPECT_EQ(e->ipol_weights_complete, 1);
  EXPECT_EQ(e->ipol_weights[CMM_ROW_K][0], e->ipol_weights[CMM_ROW_C][0]);  // the paper in every row
  // The next build, of kind 1, needs a paper white, which this test has to supply itself because
  // it never runs read_patches. Patch 0 is the paper.
  memcpy(e->white_entry.colour, e->patch[0].colour, sizeof e->white_entry.colour);
  ASSERT_EQ(e->build_lin_table(1), 0);
  // the responses rise with the ink
  for (int r = CMM_ROW_K; r <= CMM_ROW_GREY; ++r) {
    if (r == CMM_ROW_C2 || r == CMM_ROW_M2) continue;
    // ASSERT stops at the first falling step instead of reporting each of the many that could
    // follow.
    for (int i = 1; i < CMM_LIN_LEVELS; ++i) ASSERT_GE(e->lin[0].curve[r][i], e->lin[0].curve[r][i - 1]) << r << " " << i;
  }
}

TEST_F(cmm_points, measured_curves_need_a_paper_white) {
  add(255, 0, 0, 0, 10);
  // Without a paper patch and with the white cleared there is nothing to relate the black patch
  // to, so the build must refuse.
  memset(e->white_entry.colour, 0, sizeof e->white_entry.colour);
  EXPECT_EQ(e->build_lin_table(1), -999);
  EXPECT_NE(log_text().find("cmm::build_lin_table: paper white missing"), std::string::npos);
}

TEST_F(cmm_points, synthetic_density_curves) {
  matchtable t;
  memset(&t, 0, sizeof t);
  t.numchannels = 4;
  t.plane_inks[0] = 4, t.plane_inks[1] = 5, t.plane_inks[2] = 6, t.plane_inks[3] = 7;
  e->matchtable = &t;
  e->lin_kind = 1;
  e->lin_mode = 3;
  // No patches are added and no paper white is set in this test, so the cyan curve has to come
  // from this density range. The result is a straight line, 1275 in and about 1275 out.
  e->dens_min[1] = 0, e->dens_max[1] = 2000;  // cyan
  ASSERT_EQ(e->build_lin_table(1), 0);
  const int16_t *c = e->lin[0].curve[CMM_ROW_C];
  EXPECT_EQ(c[0], 0);
  EXPECT_NEAR(c[1275], 1275, 2);
  EXPECT_EQ(c[2550], 2550);
  EXPECT_NEAR(e->lin[0].curve[CMM_ROW_C + 20][1000], 1000, 2);
  // The table is a local variable, so the engine must let go of it before the fixture's TearDown
  // runs.
  e->matchtable = nullptr;
}

TEST_F(cmm_points, white_and_black_by_intent) {
  const double w[3] = {92, 95, 85}, b[3] = {2.9, 3, 2.6};
  e->intent = 1;
  ASSERT_EQ(e->set_white_black(b[0], b[1], b[2], w[0], w[1], w[2]), 0);
  // The D50 white scaled to the black's Y of 3: intent 1 takes only the luminance of the black and
  // drops its tint. Its L* is about 20.04.
  double n[3] = {96.422 * 0.03, 3, 82.521 * 0.03};
  EXPECT_NEAR(e->black_l, lstar(n), 1e-9);
  EXPECT_NEAR(e->white_l, lstar(w), 1e-9);
  // The target black is a quarter of the measured Y of 3, and the target white lies halfway
  // between 95 and 100.
  EXPECT_NEAR(e->target_black[1], 0.75, 1e-9);
  EXPECT_NEAR(e->target_white[1], 97.5, 1e-9);
  // The mean of the measured white and the same white scaled to Y = 100: (96.84 + 92) / 2 = 94.42.
  EXPECT_NEAR(e->printer_white[0], (92 * 100 / 95.0 + 92) / 2, 1e-9);
  EXPECT_NEAR(e->mid_l, lstar(e->printer_white), 1e-9);
  EXPECT_NEAR(e->dark_l, lstar(e->target_black), 1e-9);
  e->intent = 2;
  ASSERT_EQ(e->set_white_black(b[0], b[1], b[2], w[0], w[1], w[2]), 0);
  // Intent 2 moves the black halfway towards L* 7: (20.04 + 7) / 2 = 13.52.
  EXPECT_NEAR(e->black_l, (lstar(n) + 7) * 0.5, 1e-9);
  e->intent = 5;
  ASSERT_EQ(e->set_white_black(b[0], b[1], b[2], w[0], w[1], w[2]), 0);
  // Intent 5 takes D50 itself as the printer white, while intent 7 below keeps the measured one.
  EXPECT_DOUBLE_EQ(e->printer_white[2], 82.521);
  EXPECT_DOUBLE_EQ(e->target_white[1], 100);
  EXPECT_NEAR(e->black_l, lstar(b), 1e-9);
  EXPECT_NEAR(e->white_l, lstar(w), 1e-9);
  e->intent = 7;
  ASSERT_EQ(e->set_white_black(b[0], b[1], b[2], w[0], w[1], w[2]), 0);
  EXPECT_DOUBLE_EQ(e->printer_white[0], 92);
  EXPECT_NEAR(e->target_black[1], 3, 1e-9);
  // a fixed white keeps the defaults
  e->fixed_white = 1;
  ASSERT_EQ(e->set_white_black(b[0], b[1], b[2], w[0], w[1], w[2]), 0);
  EXPECT_DOUBLE_EQ(e->black_l, 0);
  EXPECT_DOUBLE_EQ(e->white_l, 100);
}

TEST_F(cmm_points, equal_white_and_black_are_refused) {
  e->intent = 6;
  EXPECT_EQ(e->set_white_black(50, 50, 50, 50, 50, 50), -999);
  e->intent = 0;
  EXPECT_EQ(e->set_white_black(0, 0, 0, 0, 0, 0), -999);
  // The refused call still leaves defined values behind, the full range from 100 to 0.
  EXPECT_DOUBLE_EQ(e->mid_l, 100);
  EXPECT_DOUBLE_EQ(e->dark_l, 0);
  EXPECT_NE(log_text().find("cmm::set_white_black: printer white and black do not differ"), std::string::npos);
}

TEST_F(cmm_points, grey_points_and_curve) {
  matchtable t;
  memset(&t, 0, sizeof t);
  t.grey_profile_mode = 1;
  e->matchtable = &t;
  ASSERT_EQ(e->set_printer_points(0), 0);  // no grey measurement at all
  EXPECT_NEAR(e->white_l, 98.6, 0.05);
  EXPECT_DOUBLE_EQ(e->black_l, 0);
  // Lightness x 10 from paper to darkest step, so 950 stands for L* 95.
  t.grey_lvalues.count = 5;
  const int16_t lv[5] = {950, 700, 450, 250, 80};
  memcpy(t.grey_lvalues.value, lv, sizeof lv);
  ASSERT_EQ(e->grey_printer_points(), 0);
  EXPECT_NEAR(e->white_l, 95, 0.01);
  EXPECT_NE(log_text().find("using lvalues 950 and 80"), std::string::npos);
  // Lightness is turned over into an ink-like scale where darker is higher: 950 becomes 2423 of
  // 2550, and the point is 2550 - 2423 = 127.
  EXPECT_EQ(e->grey_points[0], 2550 - (950 * 2550 + 500) / 1000);
  for (int i = 1; i < CMM_LIN_LEVELS; ++i) ASSERT_GE(e->grey_lin[i], e->grey_lin[i - 1]);
  EXPECT_GE(e->grey_lin[0], 0);
  EXPECT_LE(e->grey_lin[2550], 2550);
  // The lightness list is emptied so that the next call has only the densities to work from.
  t.grey_lvalues.count = 0;
  t.grey_densities.count = 2;
  t.grey_densities.value[0] = 10, t.grey_densities.value[1] = 200;
  ASSERT_EQ(e->grey_printer_points(), 0);
  EXPECT_NE(log_text().find("using density 10 and 200"), std::string::npos);
  t.grey_densities.count = 51;
  EXPECT_EQ(e->grey_printer_points(), -999);
  e->matchtable = nullptr;
}

TEST_F(cmm_points, normalising_needs_paper_black_and_cmy) {
  add(0, 0, 0, 0, 95);
  // Only the paper is named so far; the other two indices are still -1, as the logged message
  // shows.
  e->white_patch = 0;
  EXPECT_EQ(e->normalize_patches(), -999);
  EXPECT_NE(log_text().find("cmm::normalize_patches: patch missing (paper 0, black -1, cmy -1)"), std::string::npos);
  add(255, 0, 0, 0, 10);
  add(0, 255, 255, 255, 15);
  e->black_patch = 1;
  e->cmy_patch = 2;
  // Kept before the call because white_entry holds logarithmic values afterwards. Decoding gives Y
  // on a scale of 100, hence the factor 10 in the comparison.
  const int32_t y_before = e->patch[0].colour[1];
  ASSERT_EQ(e->normalize_patches(), 0);
  // under D50 light the colour is unchanged before the logarithmic encoding
  double xyz[3];
  cmm_class::log_to_xyz(e->white_entry.colour[0], e->white_entry.colour[1], e->white_entry.colour[2], xyz);
  EXPECT_NEAR(xyz[1] * 10, y_before, 3);
  EXPECT_EQ(e->black_entry.colour[1], e->patch[1].colour[1]);
}

TEST_F(cmm_points, darkest_model_entry_within_the_ink_limit_is_black) {
  static const int lv[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  for (int k = 0; k < 9; ++k)
    for (int i = 0; i < CMM_STABLE_SIZE; ++i) {
      cmm_entry &s = e->stable9[k][i];
      memset(&s, 0, sizeof s);
      s.ink[CMM_K] = lv[k], s.ink[CMM_C] = lv[i / 81], s.ink[CMM_M] = lv[(i / 9) % 9], s.ink[CMM_Y] = lv[i % 9];
      // Darkness grows with the ink, and K counts double. All three channels get the same
      // logarithmic value, so the expected black can be worked out from the ink sum alone.
      int v = 2600 - (s.ink[CMM_C] + s.ink[CMM_M] + s.ink[CMM_Y]) - 2 * s.ink[CMM_K];
      s.colour[0] = s.colour[1] = s.colour[2] = v;
      s.valid = 1;
    }
  e->ucr_up = 255;
  e->max_ink = 600;
  ASSERT_EQ(e->set_printer_points(0), 0);
  double b[3], n[3];
  // 2600 - 576 is the value of an entry without K whose inks add up to 576, such as 192 each. At
  // 224 each the sum would be 672, above the limit of 600.
  cmm_class::log_to_xyz(2600 - 576, 2600 - 576, 2600 - 576, b);
  for (int i = 0; i < 3; ++i) n[i] = cmm_d50[i] * b[1] / 100;
  EXPECT_NEAR(e->black_l, lstar(n), 1e-9);
  EXPECT_NE(log_text().find("printer k+cmy  :"), std::string::npos);
  // a limit above 300 % still picks its start inside the nine levels
  e->max_ink = 1020;
  EXPECT_EQ(e->set_printer_points(0), 0);
}

TEST_F(cmm_points, unsupported_format_in_an_old_table) {
  matchtable t;
  memset(&t, 0, sizeof t);
  t.kind = 2;
  t.type = 9;
  EXPECT_EQ(e->adjust_old_profile(&t), -999);
  EXPECT_NE(log_text().find("cmm::adjust_old_profile: channelformat not supported"), std::string::npos);
  t.type = 2;
  ASSERT_EQ(e->adjust_old_profile(&t), 0);
  // kind 2: the inks are the inverted sRGB of each entry's mapped colour
  const cmm_entry &white = e->profile[4912];
  EXPECT_EQ(white.ink[CMM_K], 0);
  EXPECT_LE(white.ink[CMM_C], 30);
  const cmm_entry &black = e->profile[0];
  EXPECT_EQ(black.ink[CMM_C], 2550);
}

}  // namespace
