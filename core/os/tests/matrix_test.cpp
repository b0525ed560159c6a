// test-labels: os matrix icc
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Checks the numeric helpers of g_support: small matrices, curves held as arrays of points, and
// colour lookup tables in three and four dimensions. Matrices take the column before the row and
// store their elements row by row; the tests build them with make and free them themselves.
// Expected values are worked out by hand or come from two slower reference calculations,
// invert_by_scan and ref_lerp. Wrong dimensions and indices show in the log, which the matrix
// tests compare as well.
class matrices : public orvtest::machine_test {
 protected:
  support_matrix *make(int c, int r, std::initializer_list<double> v) {
    support_matrix *m = g_support->matrix_alloc(c, r);
    int i = 0;
    for (double x : v) {
      g_support->matrix_set(m, i % c, i / c, x);
      ++i;
    }
    return m;
  }
};

TEST_F(matrices, alloc_is_unset_and_indices_are_checked) {
  // Three columns and two rows; the column count comes first here and in the accessors.
  support_matrix *m = g_support->matrix_alloc(3, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->columns, 3);
  EXPECT_EQ(m->rows, 2);
  EXPECT_TRUE(std::isnan(m->elements[0]));  // the allocator's fill
  g_support->matrix_set(m, 2, 1, 7.5);
  // Column 2 of row 1 is element 2 + 1 * 3 = 5.
  EXPECT_EQ(m->elements[2 + 1 * 3], 7.5);
  EXPECT_EQ(g_support->matrix_get(m, 2, 1), 7.5);
  // A bad index reads as 0, which a stored element may hold as well, so the log is what tells the
  // two apart.
  EXPECT_EQ(g_support->matrix_get(m, -1, 0), 0);
  EXPECT_EQ(g_support->matrix_get(m, 3, 0), 0);
  // Row 2 is one past the end of a matrix with two rows.
  g_support->matrix_set(m, 0, 2, 1);
  EXPECT_EQ(log_text(),
            "ERROR:\r\nsupport::matrix_get: index out of range\r\n"
            "ERROR:\r\nsupport::matrix_get: index out of range\r\n"
            "ERROR:\r\nsupport::matrix_set: index out of range\r\n");
  g_support->matrix_free(m);
  g_support->matrix_free(nullptr);
  EXPECT_EQ(g_support->allocations(), nullptr);
  EXPECT_EQ(g_support->matrix_alloc(0, 3), nullptr);
  EXPECT_EQ(g_support->matrix_alloc(70000, 1), nullptr);
}

TEST_F(matrices, multiply_and_dimension_errors) {
  support_matrix *a = make(2, 2, {1, 2, 3, 4});
  // One column of two rows, so a times b is defined but b times a is not.
  support_matrix *b = make(1, 2, {5, 6});
  support_matrix *c = g_support->matrix_alloc(1, 2);
  g_support->matrix_mult(a, b, c);
  // 1 * 5 + 2 * 6 = 17 in the first row, and 3 * 5 + 4 * 6 = 39 in the second.
  EXPECT_EQ(g_support->matrix_get(c, 0, 0), 17);
  EXPECT_EQ(g_support->matrix_get(c, 0, 1), 39);
  g_support->matrix_mult(b, a, c);
  support_matrix *r = g_support->matrix_alloc(2, 2);
  // b is not square, so there is no inverse; 0 is the result for failure, as a determinant of 0
  // would be.
  EXPECT_EQ(g_support->matrix_invert(b, r), 0);
  g_support->matrix_transpose(a, b);
  EXPECT_EQ(log_text(),
            "ERROR:\r\nsupport::matrix_mult: wrong matrix dimensions\r\n"
            "ERROR:\r\nsupport::matrix_invert: wrong matrix dimensions\r\n"
            "ERROR:\r\nsupport::matrix_transpose: wrong matrix dimensions\r\n");
  for (auto *m : {a, b, c, r}) g_support->matrix_free(m);
}

TEST_F(matrices, inversion_pivots_and_determinant) {
  support_matrix *swap = make(2, 2, {0, 1, 1, 0});
  support_matrix *r = g_support->matrix_alloc(2, 2);
  // The top left element is 0, so the rows have to change places before the first division. The
  // exchange turns the sign of the determinant, hence -1.
  EXPECT_EQ(g_support->matrix_invert(swap, r), -1);
  // This matrix is its own inverse, so the ones stay off the diagonal.
  EXPECT_EQ(g_support->matrix_get(r, 1, 0), 1);
  EXPECT_EQ(g_support->matrix_get(r, 0, 0), 0);

  // a 3x3 against its known inverse; determinant 1 * (1*0 - 4*6) - ... = 1
  support_matrix *a = make(3, 3, {1, 2, 3, 0, 1, 4, 5, 6, 0});
  support_matrix *ri = g_support->matrix_alloc(3, 3);
  EXPECT_NEAR(g_support->matrix_invert(a, ri), 1, 1e-12);
  const double expect[9] = {-24, 18, 5, 20, -15, -4, -5, 4, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(ri->elements[i], expect[i], 1e-9) << i;
  EXPECT_EQ(log_text(), "");

  // The first has a column of zeros and so offers no pivot. The second could be inverted on paper,
  // but its pivots of 1e-8 are taken as zero. In the third the second row is twice the first, so
  // the pivot vanishes after one step.
  struct {
    std::initializer_list<double> v;
  } singular[] = {{{0, 1, 0, 1}}, {{1e-8, 0, 0, 1e-8}}, {{1, 2, 2, 4}}};
  for (auto &s : singular) {
    os_reset_log_writer();
    orvtest::write_file(log_path(), "");
    support_matrix *m = make(2, 2, s.v);
    EXPECT_EQ(g_support->matrix_invert(m, r), 0);
    // The log line has no "ERROR:" marker, unlike the one for wrong dimensions.
    EXPECT_EQ(log_text(), "support::matrix_invert: matrix not invertible\r\n");
    g_support->matrix_free(m);
  }
  for (auto *m : {swap, r, a, ri}) g_support->matrix_free(m);
  EXPECT_EQ(g_support->allocations(), nullptr);
}

TEST_F(matrices, least_squares_fit) {
  // The columns are a constant 1 and the position 0, 1, 2, so k receives the offset and then the
  // slope. The points 1, 3, 5 lie on 1 + 2t, which leaves no residual.
  support_matrix *x = make(2, 3, {1, 0, 1, 1, 1, 2});
  support_matrix *y = make(1, 3, {1, 3, 5});
  support_matrix *k = g_support->matrix_alloc(1, 2);
  EXPECT_NEAR(g_support->matrix_fit(x, y, k), 0, 1e-18);
  EXPECT_NEAR(g_support->matrix_get(k, 0, 0), 1, 1e-12);
  EXPECT_NEAR(g_support->matrix_get(k, 0, 1), 2, 1e-12);
  // noisy line: residual of the best line through (0,0) (1,1) (2,3) is 1/6
  support_matrix *y2 = make(1, 3, {0, 1, 3});
  // The best line is -1/6 + 1.5t. It misses the points by 1/6, 1/3 and 1/6, and the squares add up
  // to 1/36 + 4/36 + 1/36 = 1/6.
  EXPECT_NEAR(g_support->matrix_fit(x, y2, k), 1.0 / 6, 1e-12);
  EXPECT_NEAR(g_support->matrix_get(k, 0, 1), 1.5, 1e-12);
  // a design with two equal columns cannot be fitted
  support_matrix *bad = make(2, 3, {1, 1, 1, 1, 1, 1});
  EXPECT_EQ(g_support->matrix_fit(bad, y, k), -1);
  // k has two rows but x has three, so the sizes do not match.
  EXPECT_EQ(g_support->matrix_fit(x, k, k), -1);
  // Searched for instead of compared whole, so other messages from the fits above do not matter.
  EXPECT_NE(log_text().find("ERROR:\r\nsupport::matrix_fit: wrong matrix dimensions\r\n"), std::string::npos);
  for (auto *m : {x, y, k, y2, bad}) g_support->matrix_free(m);
  EXPECT_EQ(g_support->allocations(), nullptr);
}

TEST_F(matrices, curve_interpolation) {
  const int32_t t[2] = {0, 100};
  // The points are spread evenly from a to b, and x is the position asked for. Beyond b the last
  // value holds; before a the result is -1. With a above b the same rule runs the other way round.
  // Results are rounded to nearest, so 1 of 3 gives 33 and 2 of 3 gives 67. With a, b and x equal
  // there is no width to divide by, and the result is 50.
  struct {
    int a, b, x, want;
  } cases[] = {
      {0, 10, 5, 50}, {0, 10, 10, 100}, {0, 10, 11, 100}, {0, 10, -1, -1}, {0, 10, 0, 0},
      {10, 0, 5, 50}, {10, 0, 0, 100},  {10, 0, -1, 100}, {10, 0, 11, -1}, {3, 3, 3, 50},
      {0, 3, 1, 33},  {0, 3, 2, 67},
  };
  for (auto &c : cases) EXPECT_EQ(g_support->interpolate_curve(t, 2, c.a, c.b, c.x), c.want) << c.a << " " << c.b << " " << c.x;
  // values whose products leave 32 bits
  const int32_t big[3] = {2000000000, 2100000000, -2100000000};
  // 25 lies halfway along the first of two segments, which reach from 0 to 50 and from 50 to 100.
  // Even the sum of the two end values, 4100000000, does not fit into 32 bits.
  EXPECT_EQ(g_support->interpolate_curve(big, 3, 0, 100, 25), 2050000000);
  EXPECT_EQ(g_support->interpolate_curve(big, 3, 0, 100, 100), -2100000000);
}

TEST_F(matrices, curve_inversion) {
  // curve 0, 10, 20, 30 over 4 points inverted onto 31 outputs: v -> v
  const int16_t lin[4] = {0, 10, 20, 30};
  uint16_t out[40];
  EXPECT_EQ(g_support->invert_curve(lin, 4, out, 31), 0);
  for (int v = 0; v < 31; ++v) EXPECT_EQ(out[v], v) << v;
  // beyond the end: (m - 1) * n / (n - 1)
  EXPECT_EQ(g_support->invert_curve(lin, 4, out, 40), 0);
  // 39 is above the curve's last value of 30, so the formula applies and gives 52, which is more
  // than the highest output index.
  EXPECT_EQ(out[39], 39 * 4 / 3);
  // a flat segment does not divide by zero
  const int16_t flat[4] = {0, 10, 10, 30};
  g_support->invert_curve(flat, 4, out, 31);
  // Value 10 occurs on two segments and the first one counts: point 1 of 3 on a scale of 30 gives
  // 10.
  EXPECT_EQ(out[10], 10);
  // Value 20 is halfway from point 2 to point 3: (30 * 3 - (30 - 20) * 30 / 20) / 3 = 25.
  EXPECT_EQ(out[20], 25);
  // one point only
  g_support->invert_curve(lin, 1, out, 5);
  // With one point n - 1 is 0, so the usual division is not possible; the output is 0.
  EXPECT_EQ(out[4], 0);
}

// the inversion as a scan of the whole curve for every output, the first segment winning
void invert_by_scan(const int16_t *curve, int n, uint16_t *out, int m) {
  // last is a divisor, so n has to be at least 2; the caller draws 2 to 41 points.
  const int64_t top = m - 1, last = n - 1;
  for (int v = 0; v < m; ++v) {
    // Stands for the values that no segment contains.
    int64_t r = top * n / last;
    // Starting at 0 puts a segment in front of the first point. For a curve that starts at 20,
    // value 5 falls into it and gives a negative position, which the clamp below turns into 0.
    int previous = 0;
    for (int j = 0; j < n; ++j) {
      const int cur = curve[j];
      // A falling segment cannot meet this condition, so it is passed over, while previous still
      // moves on.
      if (previous <= v && v <= cur) {
        // Both divisions drop their fraction, so the order of the steps is part of the result;
        // rearranging them would break the exact comparison with invert_curve.
        r = cur != previous ? (top * j - (static_cast<int64_t>(cur) - v) * top / (cur - previous)) / last : top * j / last;
        break;
      }
      previous = cur;
    }
    out[v] = static_cast<uint16_t>(r < 0 ? 0 : r > 0xFFFF ? 0xFFFF : r);
  }
}

TEST_F(matrices, curve_inversion_of_any_curve) {
  // rising, falling, flat, negative and out-of-range curves give what a full scan gives
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const int n = 2 + static_cast<int>(rng() % 40), m = 1 + static_cast<int>(rng() % 300);
    std::vector<int16_t> curve(n);
    int v = static_cast<int>(rng() % 40) - 20;
    for (auto &c : curve) {
      // Every third round steps by -30 to 29 and so wanders up and down; the others step by -10 to
      // 49 and mostly rise.
      v += static_cast<int>(rng() % 60) - (round % 3 == 0 ? 30 : 10);
      // About one point in 17 is tripled, which makes spikes in the curve.
      c = static_cast<int16_t>(rng() % 17 == 0 ? v * 3 : v);
    }
    std::vector<uint16_t> want(m), got(m);
    invert_by_scan(curve.data(), n, want.data(), m);
    ASSERT_EQ(g_support->invert_curve(curve.data(), n, got.data(), m), 0);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST_F(matrices, curve_smoothing) {
  int16_t v[7] = {0, 0, 0, 70, 0, 0, 0};
  int16_t keep[7];
  memcpy(keep, v, sizeof v);
  EXPECT_EQ(g_support->smooth_curve(v, 7, 8), 0);  // half = 0
  EXPECT_EQ(memcmp(v, keep, sizeof v), 0);
  EXPECT_EQ(g_support->smooth_curve(v, 7, 7), 0);  // half = 1
  // half is the length divided by the last argument, 7 / 7 = 1, so three points are averaged: 70 /
  // 3 rounds to 23.
  const int16_t want[7] = {0, 0, 23, 23, 23, 0, 0};
  EXPECT_EQ(memcmp(v, want, sizeof v), 0);
  int16_t w[5] = {-10, 100, -7, 3, 9};
  EXPECT_EQ(g_support->smooth_curve(w, 5, 2), 0);  // half = 2; window 1, 2, 1
  // Near the ends the window shrinks to what fits on both sides, so the end points stay. The means
  // are 83 / 3 = 28, 95 / 5 = 19 and 5 / 3 = 2, taken from the original values and not from those
  // already smoothed.
  const int16_t want_w[5] = {-10, 28, 19, 2, 9};
  EXPECT_EQ(memcmp(w, want_w, sizeof w), 0);
  EXPECT_EQ(g_support->smooth_curve(w, 5, 0), 0);
  EXPECT_EQ(g_support->allocations(), nullptr);
}

// Reference interpolation in doubles with the same fixed-point grid positions.
double ref_lerp(double lo, double hi, unsigned f) { return lo + f * (hi - lo) / 65536.0; }

TEST_F(matrices, lookup_table_corners_and_reference) {
  const int g = 5;
  std::vector<uint8_t> t3(g * g * g);
  std::vector<int16_t> t16(g * g * g);
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j)
      for (int k = 0; k < g; ++k) {
        // The third input varies fastest, with steps of 25, 5 and 1 through the table.
        t3[i * 25 + j * 5 + k] = static_cast<uint8_t>((i * 37 + j * 11 + k * k * 9 + i * j * k) & 0xFF);
        t16[i * 25 + j * 5 + k] = static_cast<int16_t>(i * 16000 - j * 9000 + k * k * 1000 - 20000);
      }
  // An input equal to the maximum must land on the last grid point.
  EXPECT_EQ(g_support->interpolate_lut3d(255, 255, 255, 255, t3.data(), g), t3.back());
  EXPECT_EQ(g_support->interpolate_lut3d(0, 0, 0, 255, t3.data(), g), t3[0]);
  EXPECT_EQ(g_support->interpolate_lut3d_16(1023, 1023, 1023, 1023, t16.data(), g), t16.back());
  // grid points are exact: max 4 * 64 puts input 64 on point 1
  EXPECT_EQ(g_support->interpolate_lut3d(64, 128, 192, 256, t3.data(), g), t3[1 * 25 + 2 * 5 + 3]);
  // the full 16-bit range of differences
  std::vector<int16_t> wide(8);
  for (int i = 0; i < 8; ++i) wide[i] = (i & 1) ? 32767 : -32768;
  // The neighbours differ by 65535, so the product 50000 * 65535 exceeds a signed 32-bit number.
  // Adding 32768 before the shift rounds it to 49999, and the result is 17231.
  EXPECT_EQ(g_support->interpolate_lut3d_16(0, 0, 50000, 65535, wide.data(), 2), -32768 + ((50000LL * 65535 + 32768) >> 16));
  // random points agree with a double reference within the rounding of three steps
  unsigned seed = 7;
  for (int n = 0; n < 2000; ++n) {
    // The seed is fixed and unsigned arithmetic wraps by definition, so each run tests the same
    // colours.
    seed = seed * 1103515245 + 12345;
    int r = (seed >> 8) % 256, gg = (seed >> 16) % 256, b = (seed >> 4) % 256;
    int v = g_support->interpolate_lut3d(r, gg, b, 255, t3.data(), g);
    // Positions carry the grid index in the upper bits and the fraction in the lower 16. The
    // division gives a step of 1028, without its remainder.
    unsigned step = (4 * 65536) / 255;
    unsigned pr = r * step, pg = gg * step, pb = b * step;
    // 255 * 1028 is 262140, four short of grid point 4, so the top input is set on the last point
    // by hand. That also keeps hi inside the table.
    auto idx = [&](unsigned p, int in, int &lo, int &hi, unsigned &f) {
      if (in == 255) { lo = hi = 4; f = 0; } else { lo = p >> 16; hi = lo + 1; f = p & 0xFFFF; }
    };
    int x0, x1, y0, y1, z0, z1;
    unsigned fx, fy, fz;
    idx(pr, r, x0, x1, fx);
    idx(pg, gg, y0, y1, fy);
    idx(pb, b, z0, z1, fz);
    auto T = [&](int i, int j, int k) { return double(t3[i * 25 + j * 5 + k]); };
    // Blends along the third input, then the second, and last the first.
    double c0 = ref_lerp(ref_lerp(T(x0, y0, z0), T(x0, y0, z1), fz), ref_lerp(T(x0, y1, z0), T(x0, y1, z1), fz), fy);
    double c1 = ref_lerp(ref_lerp(T(x1, y0, z0), T(x1, y0, z1), fz), ref_lerp(T(x1, y1, z0), T(x1, y1, z1), fz), fy);
    ASSERT_NEAR(v, ref_lerp(c0, c1, fx), 2.0) << r << " " << gg << " " << b;
  }
}

TEST_F(matrices, lookup_table_4d_order_and_bounds) {
  const int g = 3;
  // 81 entries; the highest value, 80 * 3 = 240, still fits into a byte, so nothing wraps.
  std::vector<uint8_t> t(g * g * g * g);
  // the fourth input varies fastest
  for (int i = 0; i < (int)t.size(); ++i) t[i] = static_cast<uint8_t>(i * 3);
  EXPECT_EQ(g_support->interpolate_lut4d(0, 0, 0, 100, 100, t.data(), g), t[2]);
  // One grid step of the first input is 27 entries, so its last point is entry 54.
  EXPECT_EQ(g_support->interpolate_lut4d(100, 0, 0, 0, 100, t.data(), g), t[2 * 27]);
  EXPECT_EQ(g_support->interpolate_lut4d(100, 100, 100, 100, 100, t.data(), g), t.back());
  // halfway along the first input between points 0 and 1: (0 + 81) / 2 rounded
  int half = g_support->interpolate_lut4d(25, 0, 0, 0, 100, t.data(), g);
  // Point 1 of the first input holds 27 * 3 = 81. The tolerance admits 40 and 41, since the
  // fixed-point position may fall just short of one half.
  EXPECT_NEAR(half, 40.5, 0.6);
  // inputs outside 0..max stay on the table
  EXPECT_EQ(g_support->interpolate_lut4d(500, 500, 500, 500, 100, t.data(), g), t.back());
  // The first 27 entries serve as a 3D table here; negative inputs are held at its first entry.
  EXPECT_EQ(g_support->interpolate_lut3d(-5, -5, -5, 100, t.data(), g), t[0]);
  // a changed shape between calls is honoured
  EXPECT_EQ(g_support->interpolate_lut3d(255, 255, 255, 255, t.data(), 2), t[7]);
  // The grid size and the maximum both differ from the call before, so nothing worked out for that
  // shape may be used again.
  EXPECT_EQ(g_support->interpolate_lut3d(100, 100, 100, 100, t.data(), 3), t[26]);
}

}  // namespace
