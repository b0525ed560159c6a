// test-labels: cmm
// Term lists, polynomial fits, the spline grids and the blend of grid tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/colour/cmm.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Nine ink levels, whose index is also the position in the spline grids. The last step is 31, not
// 32, because full ink is 255, so a level cannot be calculated as 32 times its index.
const int levels[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};

// Each test fills the engine's patch list through add and then runs one stage of the fitting on
// it. The tables must exist before a patch is written, so SetUp allocates them first, and a
// failure there skips the test body. TearDown frees them before the base fixture is taken down.
class cmm_fit : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    ASSERT_EQ(e->alloc(), 0);
    e->patch_count = 0;
    // Four inks add up to at most 1020, so this limit rejects no patch made by add alone. The
    // selection test sets a lower one.
    e->patch_ink_limit = 2000;
  }
  void TearDown() override {
    e->free_tables();
    machine_test::TearDown();
  }
  // Clears the whole entry first, so a colour the caller does not set is 0. The returned reference
  // points into the engine's list, which lets callers set colours or further inks afterwards. kind
  // goes into the K2 slot.
  cmm_entry &add(int k, int c, int m, int y, int kind = 0) {
    cmm_entry &p = e->patch[e->patch_count++];
    memset(&p, 0, sizeof p);
    p.ink[CMM_K] = k, p.ink[CMM_C] = c, p.ink[CMM_M] = m, p.ink[CMM_Y] = y, p.ink[CMM_K2] = kind;
    p.valid = p.measured = 1;
    return p;
  }
  std::unique_ptr<cmm_class> e{new cmm_class()};
};

// distinct primes for the variables name each monomial by its value
double mono(int i, int j, int k, int l = 0, int m = 0) {
  return pow(2, i) * pow(3, j) * pow(5, k) * pow(7, l) * pow(11, m);
}

TEST_F(cmm_fit, term_lists_in_their_order) {
  struct {
    int term;
    // With 2, 3 and 5 as variables no two monomials have the same value: term 20 must be 8 x 3 =
    // 24. The order is fixed because fitted coefficients are stored by term number. Exponents 0 to
    // 3 in three variables make 64 terms, so number 64 must give 0.
    double value;
  } t3[] = {{0, 1},  {1, mono(1, 0, 0)}, {4, mono(2, 0, 0)}, {5, mono(1, 1, 0)}, {6, mono(0, 2, 0)},
            {7, mono(1, 0, 1)}, {9, mono(0, 0, 2)}, {20, mono(3, 1, 0)}, {31, mono(0, 1, 3)},
            {39, mono(1, 2, 2)}, {43, mono(0, 2, 3)}, {44, mono(3, 3, 0)}, {51, mono(2, 1, 3)}, {63, mono(3, 3, 3)},
            {64, 0}};
  for (auto &c : t3) EXPECT_DOUBLE_EQ(cmm_class::poly_term3(c.term, 2, 3, 5), c.value) << c.term;
  struct {
    int term;
    double value;
  } t4[] = {{34, mono(0, 0, 0, 3)}, {35, mono(3, 1, 0)}, {47, mono(2, 1, 0, 1)}, {48, mono(1, 2, 0, 1)},
            {51, mono(0, 2, 1, 1)}, {54, mono(1, 1, 0, 2)}, {56, mono(0, 1, 1, 2)},
            {100, 0}};
  for (auto &c : t4) EXPECT_DOUBLE_EQ(cmm_class::poly_term4(c.term, 2, 3, 5, 7), c.value) << c.term;
  EXPECT_NE(cmm_class::poly_term4(99, 2, 3, 5, 7), 0);  // the hundredth term exists
  EXPECT_DOUBLE_EQ(cmm_class::poly_term5(55, 2, 3, 5, 7, 11), mono(0, 0, 0, 0, 3));
  EXPECT_DOUBLE_EQ(cmm_class::poly_term5(68, 2, 3, 5, 7, 11), mono(2, 1, 0, 1));
  EXPECT_DOUBLE_EQ(cmm_class::poly_term5(69, 2, 3, 5, 7, 11), mono(1, 2, 0, 1));
  EXPECT_DOUBLE_EQ(cmm_class::poly_term5(70, 2, 3, 5, 7, 11), 0);
}

TEST_F(cmm_fit, patch_selection) {
  struct {
    int k, c, m, y, c2, kind, channels, mode, usable;
  } cases[] = {
      {0, 32, 64, 96, 0, 0, 3, 0, 1},    {32, 32, 64, 96, 0, 0, 3, 0, 0},  {0, 0, 0, 0, 0, 0, 3, 4, 1},
      {0, 32, 0, 0, 0, 0, 3, 4, 0},      {0, 32, 0, 0, 0, 1, 3, 4, 1},     {64, 32, 0, 0, 0, 0, 3, 2, 1},
      {0, 255, 0, 0, 0, 0, 3, 1, 0},     {0, 128, 64, 0, 0, 0, 3, 1, 1},   {32, 32, 0, 0, 0, 0, 4, 0, 1},
      {32, 32, 0, 0, 0, 1, 4, 0, 0},     {255, 255, 0, 0, 0, 0, 4, 4, 1},  {255, 128, 0, 0, 0, 0, 4, 4, 0},
      {0, 32, 0, 0, 32, 0, 4, 0, 0},     {0, 32, 0, 0, 32, 0, 5, 0, 1},    {32, 0, 0, 0, 0, 0, 5, 0, 0},
      {255, 255, 255, 255, 0, 0, 3, 0, 0},  // five times 255 exceeds the limit below
  };
  e->patch_ink_limit = 1000;
  for (auto &c : cases) {
    cmm_entry &p = add(c.k, c.c, c.m, c.y, c.kind);
    // add covers only the four basic inks and the kind, so light cyan is set here. With it, C 32
    // and C2 32 are refused for four channels but accepted for five.
    p.ink[CMM_C2] = c.c2;
    if (c.k == 255 && c.m == 255) p.ink[CMM_M2] = 255;
    EXPECT_EQ(e->polyfit_patch_usable(&p, c.channels, c.mode), c.usable)
        << c.k << " " << c.c << " " << c.m << " " << c.y << " ch " << c.channels << " mode " << c.mode;
  }
}

TEST_F(cmm_fit, polyfit_recovers_a_known_polynomial) {
  // three colour components of 32-term polynomials in C, M, Y
  auto f = [](int comp, double x1, double x2, double x3) {
    switch (comp) {
      case 0: return 0.3 + 0.2 * x1 - 0.1 * x2 * x3 + 0.05 * x1 * x1 * x1 * x2;
      case 1: return 2.5 - 0.7 * x2 + 0.3 * x1 * x3 * x3;
      default: return 1.0 + 0.4 * x3 * x3 - 0.2 * x1 * x2 * x3;
    }
  };
  // targets are whole thousandths: the coefficients come back to about 0.01
  for (int c : levels)
    for (int m : levels)
      for (int y : levels) {
        cmm_entry &p = add(0, c, m, y);
        // Inks enter the fit as fractions of 255 and colours in thousandths, so 0.3 at zero ink is
        // stored as 300. The coefficients are expected back on the scale of f, not of the stored
        // integers.
        for (int i = 0; i < 3; ++i) p.colour[i] = static_cast<int32_t>(lround(1000 * f(i, c / 255.0, m / 255.0, y / 255.0)));
      }
  ASSERT_EQ(e->polyfit(3, 32, 0), 0);
  const cmm_poly_slot &s = e->polyfit_slot[0];
  ASSERT_EQ(s.terms, 32);
  // the coefficient of each term, as the term list numbers them
  const struct {
    int comp, term;
    // Some of the terms listed are absent from their polynomial and must come back near 0. This
    // catches a fit that spreads a component's value over other terms.
    double value;
  } expect[] = {{0, 0, 0.3}, {0, 1, 0.2}, {0, 18, 0}, {0, 8, -0.1}, {0, 20, 0.05},
                {1, 0, 2.5}, {1, 2, -0.7}, {1, 17, 0.3}, {2, 9, 0.4}, {2, 15, -0.2}, {2, 1, 0}};
  for (auto &x : expect) EXPECT_NEAR(g_support->matrix_get(s.coef[x.comp], 0, x.term), x.value, 0.01) << x.comp << " " << x.term;
  EXPECT_NE(log_text().find("polyfit mode=0 channels=3 terms=32 patches=729"), std::string::npos);
}

TEST_F(cmm_fit, polyfit_without_enough_patches_fails_and_keeps_the_slot) {
  for (int c : levels)
    for (int m : levels) add(0, c, m, 0).colour[0] = c + m;
  // The number of patches is not the problem, as 81 are plenty for ten terms. Terms 7, 8 and 9 all
  // contain Y and are 0 in every patch, so their coefficients cannot be determined.
  ASSERT_EQ(e->polyfit(3, 10, 0), -999);  // Y never varies: the system is singular
  EXPECT_EQ(e->polyfit_slot[0].terms, 0);
  EXPECT_NE(log_text().find("polyfit mode=0 channels=3 terms=10 patches=81 failed"), std::string::npos);
  e->patch_count = 0;
  EXPECT_EQ(e->polyfit(4, 57, 0), -999);
  EXPECT_EQ(e->polyfit(6, 10, 0), -999);
}

TEST_F(cmm_fit, spline_lines) {
  cmm_entry line[9];
  memset(line, 0, sizeof line);
  line[0].valid = line[8].valid = 1;
  line[0].colour[0] = 0, line[8].colour[0] = 800;
  EXPECT_TRUE(e->spline_line(line, 1, CMM_ROW_C, 0));
  for (int p = 1; p < 8; ++p) {
    // With only the ends known and no weights, the points lie evenly: 800 / 8 = 100 per step. A
    // filled point is marked by its count, which the later checks use to tell filled from
    // untouched.
    EXPECT_EQ(line[p].colour[0], p * 100);
    EXPECT_EQ(line[p].count, 1);
  }
  // measured weights move the points
  memset(line, 0, sizeof line);
  line[0].valid = line[8].valid = 1;
  line[8].colour[0] = 800;
  const int16_t w[9] = {0, 400, 500, 600, 700, 750, 780, 790, 800};
  memcpy(e->ipol_weights[CMM_ROW_C], w, sizeof w);
  // The weights are used only once this flag is set. They replace the point's index as its
  // position: point 1 lies at 400 of 800, so it gets 400 instead of 100.
  e->ipol_weights_complete = 1;
  EXPECT_TRUE(e->spline_line(line, 1, CMM_ROW_C, 0));
  EXPECT_EQ(line[1].colour[0], 400);
  EXPECT_EQ(line[6].colour[0], 780);
  // a lone point fills nothing; extrapolation needs two
  memset(line, 0, sizeof line);
  line[3].valid = 1;
  EXPECT_FALSE(e->spline_line(line, 1, CMM_ROW_C, 0));
  EXPECT_FALSE(e->spline_line(line, 1, CMM_ROW_C, 1));
  EXPECT_EQ(line[8].count, 0);
  line[1].valid = 1;
  line[1].colour[0] = 100, line[3].colour[0] = 300;
  EXPECT_TRUE(e->spline_line(line, 1, CMM_ROW_C, 1));
  // The weights are still active, yet extrapolation goes by index: 100 per step from points 1 and
  // 3, so 300 + 5 x 100 = 800. By weights it would be 500.
  EXPECT_EQ(line[8].colour[0], 800);
  EXPECT_EQ(line[5].count, 0);  // gaps are left to the gap filling
}

TEST_F(cmm_fit, spline_tables_fill_the_gaps_of_a_sparse_measurement) {
  // patches on levels 0, 4, 8 of C, M, Y and 0, 8 of K; colours linear in the levels
  auto colour = [](int c, int m, int y, int k) { return 3000 - 40 * c - 30 * m - 20 * y - 100 * k; };
  for (int k : {0, 8})
    for (int c : {0, 4, 8})
      for (int m : {0, 4, 8})
        for (int y : {0, 4, 8}) {
          cmm_entry &p = add(levels[k], levels[c], levels[m], levels[y]);
          // Adding i makes the three components differ by one, so a mix-up between them becomes
          // visible. The check below reads component 1 and therefore adds 1 to its expectation.
          for (int i = 0; i < 3; ++i) p.colour[i] = colour(c, m, y, k) + i;
        }
  // Cyan 100 falls between the levels 96 and 128. Its colour is 0, so if it were rounded to a
  // node, the error there would be far above the limit.
  add(0, 100, 0, 0);  // off the levels: has no place
  ASSERT_EQ(e->spline_tables(0), 0);
  int worst = 0, invalid = 0;
  for (int k = 0; k < 9; ++k)
    for (int i = 0; i < CMM_STABLE_SIZE; ++i) {
      const cmm_entry &s = e->stable9[k][i];
      // Cyan varies slowest and yellow fastest, with one such table for each K level. Any code
      // that indexes stable9 depends on this order.
      int c = i / 81, m = (i / 9) % 9, y = i % 9;
      if (!s.valid) ++invalid;
      worst = std::max(worst, std::abs(s.colour[1] - (colour(c, m, y, k) + 1)));
      ASSERT_EQ(s.ink[CMM_C], levels[c]);
      ASSERT_EQ(s.ink[CMM_K], levels[k]);
    }
  EXPECT_EQ(invalid, 0);
  EXPECT_LE(worst, 2);  // integer steps of the interpolation
  EXPECT_EQ(e->stable9[8][4 * 81 + 4 * 9 + 4].measured, 1);
  // The centre node was measured on the K planes 0 and 8 only. On plane 3 it is valid but
  // interpolated, and measured has to keep the two apart.
  EXPECT_EQ(e->stable9[3][4 * 81 + 4 * 9 + 4].measured, 0);
}

TEST_F(cmm_fit, spline_tables_extrapolate_corners) {
  // only the lower half of cyan measured: the corner at C = 255 is extrapolated
  for (int c = 0; c <= 4; ++c)
    for (int m : {0, 8})
      for (int y : {0, 8})
        for (int k : {0, 8}) add(levels[k], levels[c], levels[m], levels[y]).colour[0] = 2000 - 100 * c;
  ASSERT_EQ(e->spline_tables(0), 0);
  // Index 8 x 81 is full cyan without magenta or yellow. Cyan falls by 100 per level, so level 8
  // becomes 2000 - 800 = 1200, and level 6, halfway from the measured 1600 at level 4, becomes
  // 1400.
  EXPECT_EQ(e->stable9[0][8 * 81].colour[0], 1200);
  EXPECT_EQ(e->stable9[0][8 * 81].valid, 1);
  EXPECT_EQ(e->stable9[0][6 * 81].colour[0], 1400);
}

TEST_F(cmm_fit, blend_of_two_tables) {
  std::unique_ptr<cmm_entry[]> a(new cmm_entry[CMM_STABLE_SIZE]), b(new cmm_entry[CMM_STABLE_SIZE]),
      out(new cmm_entry[CMM_STABLE_SIZE]);
  for (int i = 0; i < CMM_STABLE_SIZE; ++i) {
    memset(&a[i], 0, sizeof a[i]);
    memset(&b[i], 0, sizeof b[i]);
    a[i].valid = b[i].valid = 1;
    a[i].measured = 1;
    a[i].ink[CMM_C] = 100, b[i].ink[CMM_C] = 300;
    a[i].colour[2] = 1000, b[i].colour[2] = 2000;
  }
  // Invalid in one table only. The blend must pass this on, as an entry mixed from a missing
  // colour would be meaningless; out is not cleared beforehand, so the blend has to write the 0
  // itself.
  b[5].valid = 0;
  cmm_class::blend_tables(a.get(), b.get(), 0, 1, out.get());
  EXPECT_EQ(out[0].ink[CMM_C], 100);
  cmm_class::blend_tables(a.get(), b.get(), 3, 3, out.get());
  EXPECT_EQ(out[0].ink[CMM_C], 300);
  // The third and fourth arguments form the share of table B: 1 / 4 gives 100 + 200 / 4 = 150 and
  // 1000 + 1000 / 4 = 1250. The result is no longer a measurement, although table A was measured.
  cmm_class::blend_tables(a.get(), b.get(), 1, 4, out.get());
  EXPECT_EQ(out[0].ink[CMM_C], 150);
  EXPECT_EQ(out[0].colour[2], 1250);
  EXPECT_EQ(out[0].measured, 0);
  EXPECT_EQ(out[5].valid, 0);
  // Without an output table the result overwrites A, so this call comes last: the checks above
  // need A's original 100.
  cmm_class::blend_tables(a.get(), b.get(), 1, 2);  // into table A
  EXPECT_EQ(a[1].ink[CMM_C], 200);
}

}  // namespace
