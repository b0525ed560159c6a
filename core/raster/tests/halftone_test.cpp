// test-labels: dither halftone
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/os/core.h"
#include "core/raster/halftone.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Checks the halftone class in its two forms: clustered screens laid out as an upper and a lower
// tile, and stochastic threshold matrices built by ranking. Each test first has a halftone compute
// its parameters, then reads the tile sizes, screens flat lines through it or inspects the matrix.
// screen_line takes no row number, so the object itself moves down the pattern from call to call.
// The ranking draws random numbers, so tests that examine a matrix seed the generator just before
// computing.
class screens : public orvtest::machine_test {};

// Frequency and angle are in thousandths. At 720 dpi, 60 lpi gives a 12-pixel cell; 20 degrees
// gives 12 cos 20 = 11.3 and 12 sin 20 = 4.1, hence 11 and 4. The accurate case reaches 45 degrees
// as 68 / 8 = 8.5, close to the exact 8.49.
TEST_F(screens, tile_geometry) {
  struct {
    int accurate;
    int lpi, angle, shape;
    int ux, uy, lx, ly, divisor, flag;
  } cases[] = {
      {1, 60000, 45000, 0, 68, 68, 68, 68, 8, 0},
      {0, 60000, 45000, 0, 9, 9, 9, 9, 1, 0},
      {0, 60000, 200000, 0, 11, 11, 4, 4, 1, 0},   // 200 degrees works as 20
      {0, 60000, 20000, 0, 11, 11, 4, 4, 1, 0},
      {0, 60000, 135000, 3, 9, 9, 9, 9, 1, 1},     // 135 degrees: 45 with the angle flag
      {0, 60000, 0, 0, 12, 12, 0, 0, 1, 0},
      {0, 60000, 90000, 0, 0, 0, 12, 12, 1, 0},
  };
  for (auto &c : cases) {
    // The setting has to be on disk before init so that it counts for the screen computed next.
    orvtest::write_file(config_dir() + "/system.cfg", c.accurate ? "" : "QV_ACCURATESCREENS=0\r\n");
    g_os->init();
    halftone h;
    ASSERT_EQ(h.compute_parameters(720, 720, c.lpi, c.angle, c.shape, 32767, 32767), 0);
    EXPECT_EQ(h.get_upper_x(), c.ux) << c.angle;
    EXPECT_EQ(h.get_upper_y(), c.uy) << c.angle;
    EXPECT_EQ(h.get_lower_x(), c.lx) << c.angle;
    EXPECT_EQ(h.get_lower_y(), c.ly) << c.angle;
    EXPECT_EQ(h.get_divisor(), static_cast<uint32_t>(c.divisor)) << c.angle;
    EXPECT_EQ(h.get_angle_flag(), static_cast<uint32_t>(c.flag)) << c.angle;
  }
  EXPECT_NE(log_text().find("halftone::compute_parameters: upper x=68 y=68 lower x=68 y=68 divisor=8\r\n"),
            std::string::npos);
}

// Screens a flat area of one value and returns the share of pixels that are on.
double coverage(halftone &h, uint16_t value, int width, int lines) {
  std::vector<uint16_t> in(static_cast<size_t>(width), value), out(static_cast<size_t>(width));
  long on = 0;
  for (int y = 0; y < lines; ++y) {
    h.screen_line(in.data(), out.data(), width, 1);
    // Any nonzero output counts as on, so the share does not depend on the screen's highest output
    // level.
    for (uint16_t o : out) on += o != 0;
  }
  return static_cast<double>(on) / (static_cast<double>(width) * lines);
}

TEST_F(screens, thresholds_follow_the_value_and_the_extremes_hold) {
  for (int angle : {0, 15000, 45000, 75000, 90000, 135000}) {
    halftone h;
    ASSERT_EQ(h.compute_parameters(720, 720, 60000, angle, 3, 32767, 32767), 0);
    EXPECT_EQ(coverage(h, 0, 500, 200), 0.0) << angle;
    EXPECT_EQ(coverage(h, 32767, 500, 200), 1.0) << angle;
    for (double share : {0.25, 0.5, 0.75}) {
      // A fresh screen starts the count at the top of the pattern; h has already moved down 400
      // lines.
      halftone g;
      ASSERT_EQ(g.compute_parameters(720, 720, 60000, angle, 3, 32767, 32767), 0);
      EXPECT_NEAR(coverage(g, static_cast<uint16_t>(share * 32767), 960, 960), share, 0.03) << angle;
    }
  }
}

TEST_F(screens, walking_the_tiles_repeats_the_rotated_cell) {
  // a screen repeats along its lattice: the pattern shifted by the upper tile's
  // width and the lower tile's height is the same
  const int w = 400, lines = 120;
  halftone f;
  ASSERT_EQ(f.compute_parameters(720, 720, 60000, 30000, 0, 32767, 255), 0);
  // 12000 of 32767 leaves a mix of on and off pixels; a solid or empty area would match under any
  // shift.
  std::vector<uint16_t> flat(w, 12000), o2(w);
  std::vector<std::vector<uint16_t>> pat;
  for (int y = 0; y < lines; ++y) {
    f.screen_line(flat.data(), o2.data(), w, 1);
    pat.push_back(o2);
  }
  int ux = f.get_upper_x(), ly = f.get_lower_y();
  int mismatches = 0;
  for (int y = ly; y < lines; ++y)
    for (int x = 0; x + ux < w; ++x) mismatches += pat[y - ly][x + ux] != pat[y][x];
  EXPECT_EQ(mismatches, 0);
}

TEST_F(screens, stochastic_matrix_for_dithering_mode_3) {
  std::vector<uint16_t> m(256 * 256);
  halftone h;
  win_srand(7);
  ASSERT_EQ(h.compute_stochastic_parameters(720, 720, 0, 256, 256, 1, 1, 32767, m.data(), m.data()), 0);
  EXPECT_NE(log_text().find("halftone::compute_stochastic_parameters: 130, 0, w=11, h=11"), std::string::npos);
  std::vector<uint16_t> sorted(m);
  std::sort(sorted.begin(), sorted.end());
  // With 65536 cells, rank 0 gives 32768 / 65536 = 0 and rank 65535 gives exactly 32767.
  EXPECT_EQ(sorted.front(), 0);
  EXPECT_EQ(sorted.back(), 32767);
  // every rank once: thresholds (N/2 + M rank) / N rise by at most one step
  for (size_t i = 1; i < sorted.size(); ++i) ASSERT_LE(sorted[i] - sorted[i - 1], 1) << i;
  // a mask larger than the tile is refused
  EXPECT_EQ(h.compute_stochastic_parameters(720, 720, 0, 8, 8, 1, 1, 32767, m.data(), m.data()), RES_BAD_DATA);
}

// The ranking written straight from its definition: full scans for the largest energy.
std::vector<int> direct_ranks(int xres, int yres, int tw, int th, unsigned seed) {
  // The mask is stretched along the finer axis: 1440 x 720 gives q = 2 and a mask of 21 x 11, 720
  // x 720 one of 11 x 11.
  double sigma = 1.3, q = static_cast<double>(xres) / yres, g = 4 * sigma;
  int w = 2 * static_cast<int>(q > 1 ? g * q : g) + 1, h = 2 * static_cast<int>(q > 1 ? g : g / q) + 1;
  std::vector<double> mask(w * h);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      int a = j - w / 2, b = i - h / 2;
      double x = q > 1 ? a / q : a, y = q > 1 ? b : b * q;
      mask[i * w + j] = exp(-(x * x + y * y) / (2 * sigma * sigma));
    }
  int n = tw * th;
  std::vector<double> black(n), white(n);
  win_srand(seed);
  // The tiny noise decides between otherwise equal cells. The draws must stay in this order, black
  // then white for each cell, or the ranks no longer match.
  for (int i = 0; i < n; ++i) {
    black[i] = win_rand() * 0.001 / 32767;
    white[i] = win_rand() * 0.001 / 32767;
  }
  std::vector<int> rank(n, 0);
  auto pick = [&](std::vector<double> &f) {
    int best = 0;
    for (int i = 1; i < n; ++i)
      if (f[i] > f[best]) best = i;
    return best;
  };
  auto sub = [&](std::vector<double> &f, int c) {
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        // The tile wraps at its edges; the second modulo is needed because % keeps the sign:
        // column -3 of 32 becomes 29.
        int yy = ((c / tw + i - h / 2) % th + th) % th, xx = ((c % tw + j - w / 2) % tw + tw) % tw;
        f[yy * tw + xx] -= mask[i * w + j];
      }
  };
  // Each pass gives out the lowest and the highest free rank, 0 and 1023 first for 1024 cells, so
  // n must be even.
  for (int i = 0; i < n / 2; ++i) {
    int ib = pick(black);
    rank[ib] = i;
    // Retired in both fields before white is searched, so no cell gets two ranks.
    black[ib] = white[ib] = -999999.9;
    int iw = pick(white);
    rank[iw] = n - 1 - i;
    black[iw] = white[iw] = -999999.9;
    sub(black, ib);
    sub(white, iw);
  }
  return rank;
}

TEST_F(screens, fast_ranking_equals_the_direct_definition) {
  for (auto [xres, yres] : {std::pair{720, 720}, std::pair{1440, 720}, std::pair{360, 720}}) {
    const int tw = 32, th = 32, n = tw * th;
    std::vector<int> rank = direct_ranks(xres, yres, tw, th, 99);
    std::vector<uint16_t> m(n);
    // Seeded again because direct_ranks has used up part of the sequence.
    win_srand(99);
    halftone h;
    ASSERT_EQ(h.compute_stochastic_parameters(xres, yres, 0, tw, th, 1, 1, 32767, m.data(), nullptr), 0);
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(m[i], static_cast<uint16_t>((n / 2 + 32767LL * rank[i]) / n)) << xres << "x" << yres << " cell " << i;
  }
}

TEST_F(screens, stochastic_screen_and_copies) {
  halftone h;
  ASSERT_EQ(h.compute_parameters(720, 720, 0, 0, 7, 4095, 4095), 0);
  EXPECT_EQ(h.get_upper_x(), 256);
  EXPECT_EQ(h.get_lower_y(), 256);
  halftone c;
  ASSERT_EQ(c.copy_from(h), 0);
  // 512 x 256 pixels cover the 256 x 256 tile exactly twice, so the share reflects the whole
  // matrix.
  EXPECT_NEAR(coverage(c, 2048, 512, 256), 0.5, 0.01);
  EXPECT_EQ(coverage(c, 0, 512, 16), 0.0);
}

}  // namespace
