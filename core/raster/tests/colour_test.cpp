// test-labels: colour
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/os/core.h"
#include "core/raster/color.h"
#include "core/raster/table.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Checks colour table building, pixel conversion and line conversion against numbers worked out by
// hand or by separate reference interpolations. An ink_model supplies a grid, curve settings and
// colour parameters; setup hands these to a table_class in that order, and the tests then read its
// curves and grids or convert pixels through it. The line tests put a color_class on top of such a
// table and compare its cached, trimmed or scaled lines with direct conversion. The profile
// generator is a process-wide hook, so the fixture installs a stub before each test and clears it
// afterwards.
enum { INK_K = 4, INK_C = 5, INK_M = 6, INK_Y = 7, INK_LC = 8, INK_LM = 9 };

// A small synthetic ink model: an RGB grid of 17 levels per axis holding K, C, M, Y
// with full grey replacement, and curves of straight ink lines.
struct ink_model {
  // Holds raw pointers into the planes vectors below, so a copied ink_model would still point at
  // the grid of the object it was copied from.
  matchtable header;
  channelcurves curves;
  color_params params;
  std::vector<uint16_t> planes[ACCESS_MAX_CHANNELS];

  // The order of inks decides the channel numbers: with the default list K, C, M, Y are channels 0
  // to 3 and the light inks 4 and 5. Tests index output values and curve tables by these
  // positions.
  explicit ink_model(int format = 4, std::vector<uint8_t> inks = {INK_K, INK_C, INK_M, INK_Y, INK_LC, INK_LM}) {
    memset(&header, 0, sizeof header);
    header.kind = 1;
    header.numchannels = 4;
    header.type = 3;
    header.table_size_r = header.table_size_g = header.table_size_b = 17;
    memset(header.level_present, 1, sizeof header.level_present);
    header.ink_limit = 300;
    header.max_ink = 300;
    for (int c = 0; c < 4; ++c) planes[c].assign(TABLE_RGB_ENTRIES, 0);
    // Grid indices run up to 289 * 16 + 17 * 16 + 16 = 4912, so each plane needs 4913 entries.
    for (int r = 0; r <= 16; ++r)
      for (int g = 0; g <= 16; ++g)
        for (int b = 0; b <= 16; ++b) {
          // level 16 is the full component: no ink
          int cy = (16 - r) * 4095 / 16, mg = (16 - g) * 4095 / 16, ye = (16 - b) * 4095 / 16;
          // Black takes the whole grey part, so at least one of C, M and Y is zero in each entry.
          // Level 0, 8, 8 gives cy 4095, mg 2047 and ye 2047: k is 2047, leaving cyan 2048 and no
          // magenta or yellow.
          int k = std::min(cy, std::min(mg, ye));
          int at = 289 * r + 17 * g + b;
          planes[0][at] = static_cast<uint16_t>(k);
          planes[1][at] = static_cast<uint16_t>(cy - k);
          planes[2][at] = static_cast<uint16_t>(mg - k);
          planes[3][at] = static_cast<uint16_t>(ye - k);
        }
    // Taken after the planes are filled. A test that refills a plane has to fetch data() again in
    // case the vector moved.
    for (int c = 0; c < 4; ++c) header.planes[c] = planes[c].data();

    memset(&curves, 0, sizeof curves);
    curves.kind = 2;
    curves.numchannels = static_cast<uint16_t>(inks.size());
    curves.channelformat = static_cast<uint16_t>(format);
    curves.ucr_up = 50;
    curves.ucr_hold = 50;
    curves.ucr_down = 100;
    curves.gamma_scale = curves.curve_scale = 100;
    curves.gamma = curves.saturation_scale = curves.saturation = 100;
    for (size_t c = 0; c < inks.size(); ++c) {
      channelcurves_channel &ch = curves.channel[c];
      ch.color = ch.output_ink = inks[c];
      ch.gamma = ch.max = ch.saturation = 100;
      // Percentages along the curve. light_dark_split reads the ink curve at 20 and 80 percent to
      // find where the dark ink starts and the light ink ends, so changing up or down here means
      // changing that test too.
      ch.level = 50, ch.up = 20, ch.hold = 40, ch.down = 80;
      ch.present = 1;
      ch.light_split = inks[c] == INK_LC || inks[c] == INK_LM;
    }
    table_class::default_color_params(&params);
  }
};

int fake_generator_calls = 0;
// Reports success without touching the grid, so a test sees the model's own ink amounts. The
// counter shows how many set-ups got as far as asking for a profile.
int fake_generator(matchtable *, profile_settings *) {
  ++fake_generator_calls;
  return 0;
}

// A generator that writes a random grid, as the colour engine would write its own.
uint32_t random_seed = 1;
// Reseeds on each call, so a given random_seed gives the same grid every time; set the seed before
// setup runs. Values stay within 0 to 4095, the index range of the ink curves.
int random_generator(matchtable *t, profile_settings *) {
  std::mt19937 rng(random_seed);
  for (int c = 0; c < t->numchannels; ++c)
    for (int i = 0; i < TABLE_GRID_ENTRIES; ++i) t->planes[c][i] = static_cast<uint16_t>(rng() % 4096);
  return 0;
}

class colour_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    g_os->set_log_output(1);
    g_os->set_error_output(1);
    g_os->set_fatal_output(1);
    fake_generator_calls = 0;
    // Tests may swap in random_generator or null; installing the stub here keeps that choice from
    // reaching the next test.
    table_set_profile_generator(fake_generator);
  }
  void TearDown() override {
    table_set_profile_generator(nullptr);
    machine_test::TearDown();
  }

  // Returns the first refusal, so a bad grid header stops before parameters or curves are given.
  // set_curves also writes corrections into m.curves, which matters when one model is used for a
  // second table.
  int setup(table_class &t, ink_model &m, uint32_t flags = 0) {
    if (int rc = t.set_colormatch_table(&m.header, flags)) return rc;
    t.set_color_params(&m.params);
    return t.set_curves(&m.curves);
  }

  // n must cover the table's channel count, because the conversion writes one value per channel
  // into this buffer. The argument a is the spare byte of an RGB pixel, and the opacity in the
  // white ink test.
  std::vector<uint16_t> convert8(table_class &t, int a, int r, int g, int b, int n) {
    std::vector<uint16_t> out(n, 0);
    t.convert_color8(a, r, g, b, out.data());
    return out;
  }
};

// ---------------------------------------------------------------- curve builders

TEST_F(colour_test, brightness_curve_has_the_documented_values) {
  // Contrast pivots on the middle: at 150, index 2047 still gives 2046, while 1000 falls to 744
  // and 3000 rises to 3255.
  struct {
    uint16_t brightness, contrast;
    int at[4];
    int want[4];
  } cases[] = {
      {100, 100, {500, 1000, 2047, 3000}, {500, 1000, 2046, 3000}},
      {100, 150, {500, 1000, 2047, 3000}, {311, 744, 2046, 3255}},
  };
  for (const auto &k : cases) {
    ink_model m;
    m.params.brightness = k.brightness;
    m.params.contrast = k.contrast;
    table_class t;
    ASSERT_EQ(setup(t, m), 0);
    const uint16_t *B = t.get_brightness_curve();
    for (int j = 0; j < 4; ++j) EXPECT_EQ(B[k.at[j]], k.want[j]) << "contrast " << k.contrast << " at " << k.at[j];
    EXPECT_EQ(B[4095], 4095);
  }
  ink_model m;
  m.params.brightness = 150;
  table_class t;
  ASSERT_EQ(setup(t, m), 0);
  // Brightness 50 points above neutral lifts the darkest entry by half the range: 50 * 4095 / 100
  // = 2047.
  EXPECT_EQ(t.get_brightness_curve()[0], 2047);

  // contrast 0 would divide by zero: a flat curve instead, and every value stays in range
  m.params.brightness = 100;
  m.params.contrast = 0;
  table_class flat;
  ASSERT_EQ(setup(flat, m), 0);
  const uint16_t *B = flat.get_brightness_curve();
  // Stops before entry 4095, so the last entry is left out of the flatness check.
  for (int i = 0; i < 4095; ++i) ASSERT_EQ(B[i], B[0]) << i;
  // The same extreme goes into brightness, contrast and gamma at once. Set-up must still succeed,
  // and the 12-bit limit matters because these entries go on to form grid positions.
  for (uint16_t extreme : {0, 1, 200, 400}) {
    m.params.brightness = extreme;
    m.params.contrast = extreme;
    m.params.gamma = extreme;
    table_class e;
    ASSERT_EQ(setup(e, m), 0);
    for (int i = 0; i < 4096; ++i) ASSERT_LE(e.get_brightness_curve()[i], 4095);
  }
}

TEST_F(colour_test, luminance_weights_add_up_to_the_index) {
  // The sums differ on purpose: 100, 99, 100, 140 and 510. The three tables must still add up
  // exactly; rounding each share alone would lose units, as index 100 with equal weights gives 33
  // + 33 + 33 = 99.
  const uint8_t weights[][3] = {{30, 59, 11}, {33, 33, 33}, {13, 0, 87}, {70, 10, 60}, {255, 0, 255}};
  for (const auto &w : weights) {
    ink_model m;
    m.params.weight_red = w[0];
    m.params.weight_green = w[1];
    m.params.weight_blue = w[2];
    table_class t;
    ASSERT_EQ(setup(t, m), 0);
    for (int i = 0; i < 4096; ++i)
      ASSERT_EQ(t.get_weight_table(0)[i] + t.get_weight_table(1)[i] + t.get_weight_table(2)[i], i) << int(w[0]);
  }
}

TEST_F(colour_test, neutral_ink_curve_is_the_straight_line) {
  ink_model m;
  table_class t;
  ASSERT_EQ(setup(t, m), 0);
  const uint16_t *G = t.get_ink_curves()[0];
  // The curve maps a 12-bit index to a 15-bit amount, so one index step is about 8 units. Index 97
  // gives (97 * 32767 + 2047) / 4095 = 776.
  for (int i = 0; i < 4096; i += 97) EXPECT_NEAR(G[i], (i * 32767 + 2047) / 4095, 1) << i;
  // The sampling above ends at 4074, so full ink is checked separately, and exactly.
  EXPECT_EQ(G[4095], 32767);
  for (int i = 1; i < 4096; ++i) ASSERT_GE(G[i], G[i - 1]);
}

TEST_F(colour_test, invalid_curve_parameters_leave_the_curve_untouched) {
  ink_model m;
  table_class t;
  ASSERT_EQ(setup(t, m), 0);
  uint16_t *G = t.get_ink_curves()[1];
  // G points at the table's live curve, so the comparison needs a copy taken before the refused
  // calls.
  std::vector<uint16_t> before(G, G + 4096);
  t.build_gamma_table(1, 10, 100, 100);
  t.build_gamma_table(1, 1000, 100, 100);
  t.build_gamma_table(1, 100, 0, 100);  // fewer than 2 entries
  EXPECT_TRUE(std::equal(before.begin(), before.end(), G));
  EXPECT_NE(log_text().find("table_class::build_gamma_table: invalid parameters"), std::string::npos);
}

TEST_F(colour_test, density_linearisation_follows_the_densities_and_refuses_flat_data) {
  ink_model m;
  m.header.kind = 3;
  for (int c = 0; c < 6; ++c) {
    channelcurves_channel &ch = m.curves.channel[c];
    ch.present = 1 | 4;
    // Eleven readings in steps of a tenth of the ink. The square root gives 474 at one tenth and
    // 1060 at one half, so half of the full 1500 is reached at a quarter of the ink.
    ch.density.count = 11;
    // a dark-heavy response: density rises fast at first
    for (int j = 0; j <= 10; ++j) ch.density.value[j] = static_cast<int16_t>(std::sqrt(j / 10.0) * 1500);
    ch.drange[0] = 0;
    ch.drange[1] = 1500;
  }
  table_class t;
  ASSERT_EQ(setup(t, m), 0);
  // The chosen mode is written back into the caller's record, not just kept inside the table.
  EXPECT_EQ(m.curves.linmode, 3);
  const uint16_t *G = t.get_ink_curves()[1];
  // half the target density needs a quarter of the ink
  EXPECT_NEAR(G[2047], 32767 / 4, 32767 / 20);
  EXPECT_GE(G[4095], 32000);

  // all densities equal: no measurable response, the curve is flat instead of dividing by zero
  for (int j = 0; j <= 10; ++j) m.curves.channel[1].density.value[j] = 700;
  table_class flat;
  ASSERT_EQ(setup(flat, m), 0);
  for (int i = 0; i < 4096; i += 64) ASSERT_EQ(flat.get_ink_curves()[1][i], 0);
}

TEST_F(colour_test, ucr_table_and_flat_curves) {
  ink_model m;
  table_class t;
  ASSERT_EQ(setup(t, m), 0);
  uint16_t *G = t.get_ink_curves()[1];
  // The pointer array comes in blocks of twelve: ink curves from 0, light and dark split tables
  // from 12, and grey removal tables from 24, each indexed by channel.
  const uint16_t *U = t.get_ink_curves()[24 + 1];
  t.build_ucr_table(1, 20, 40, 80, 0);
  // These come to indices 819, 1638 and 3276.
  const int iu = 20 * 4095 / 100, ih = 40 * 4095 / 100, id = 80 * 4095 / 100;
  EXPECT_EQ(U[iu], 0);
  // The table holds the ink to take away. Up to the first mark nothing is removed; at the hold
  // mark the removal equals the curve's rise since then, so the ink left is still G[iu]. From the
  // down mark on the whole amount goes.
  EXPECT_EQ(U[ih], G[ih] - G[iu]);
  EXPECT_EQ(U[4095], G[4095]);
  EXPECT_EQ(U[id], G[id]);
  // a curve flat between hold and down gives defined entries, never wrapped ones
  for (int i = ih; i <= id; ++i) G[i] = G[ih];
  t.build_ucr_table(1, 20, 40, 80, 0);
  // Entries are unsigned 16-bit, so a negative difference would show up as a huge value, such as
  // 65535 for -1.
  for (int i = 0; i < 4096; ++i) ASSERT_LE(U[i], 32767) << i;
  EXPECT_EQ(U[ih + 1], 0);
}

TEST_F(colour_test, light_dark_split) {
  ink_model m;
  table_class t;
  ASSERT_EQ(setup(t, m), 0);
  uint16_t *const *tab = t.get_ink_curves();
  const uint16_t *G = tab[1];
  // The split tables are indexed by a 15-bit ink amount, not by a 12-bit level, and so have 32768
  // entries. Channel 4 is the light partner of channel 1.
  const uint16_t *L = tab[12 + 4], *D = tab[12 + 1];
  ASSERT_NE(L, nullptr);
  ASSERT_NE(D, nullptr);
  const int e = G[20 * 4095 / 100], g = G[80 * 4095 / 100];
  for (int v = 0; v < 32768; ++v) {
    // Below the start of the dark ink the light ink does all the work at twice the amount: v =
    // 1000 gives light 2000 and dark 0. The cap at 16383 keeps 2 * v within 32767.
    if (v < std::min(e, 16383)) {
      ASSERT_EQ(D[v], 0) << v;
      ASSERT_EQ(L[v], 2 * v) << v;
    }
    if (v >= g) {
      ASSERT_EQ(D[v], v) << v;
      ASSERT_EQ(L[v], 0) << v;
    }
    // light + dark is the amount before the light ink is rescaled (the rescaled light
    // entry stops at 32767)
    ASSERT_NEAR(L[v] / 2 + D[v], v, 1) << v;
  }
}

TEST_F(colour_test, hval2dens_classes) {
  EXPECT_EQ(hval2dens(300, INK_Y, 1), 300);
  // Class 1 leaves yellow as it is and turns the other inks round: 1000 - 300 = 700.
  EXPECT_EQ(hval2dens(300, INK_C, 1), 700);
  EXPECT_EQ(hval2dens(300, INK_K, 1), 700);
  EXPECT_EQ(hval2dens(0, INK_Y, 2), 5);
  EXPECT_EQ(hval2dens(0, INK_LC, 2), 254);
  EXPECT_EQ(hval2dens(1000, INK_C, 2), 4);
  EXPECT_EQ(hval2dens(0, INK_LM, 2), 220);
  EXPECT_EQ(hval2dens(12, INK_K, 2), 254);  // between 259 and 249
  // An unknown class falls back to the class 1 answer and logs the mistake.
  EXPECT_EQ(hval2dens(300, INK_M, 5), 700);
  EXPECT_NE(log_text().find("hval2dens: linclass undefined"), std::string::npos);
}

// ---------------------------------------------------------------- per-page set-up

TEST_F(colour_test, grid_copy_reverses_and_missing_levels_are_filled) {
  ink_model full;
  table_class t;
  ASSERT_EQ(t.set_colormatch_table(&full.header, 0), 0);
  // index 0 holds level 16, 16, 16 (white, no ink); the last index level 0, 0, 0
  EXPECT_EQ(t.get_grid(0)[0], 0);
  EXPECT_EQ(t.get_grid(0)[4912], 4095);
  // Source index 16 is level 0, 0, 16, which is blue: no black and cyan 4095. Reversal puts it at
  // 4896.
  EXPECT_EQ(t.get_grid(1)[4912 - 16], full.planes[1][16]);

  // an affine grid stored only at levels 0, 8 and 16 comes back whole
  auto value = [](int c, int r, int g, int b) { return 100 + 8 * (c + 1) * r + 16 * g + 24 * b; };
  ink_model sparse;
  memset(sparse.header.level_present, 0, sizeof sparse.header.level_present);
  // With three levels stored per axis a plane holds 27 values packed without gaps, so the reader
  // has to work out positions from level_present and not from the usual strides.
  sparse.header.level_present[0] = sparse.header.level_present[8] = sparse.header.level_present[16] = 1;
  for (int c = 0; c < 4; ++c) {
    sparse.planes[c].clear();
    for (int r = 0; r <= 16; r += 8)
      for (int g = 0; g <= 16; g += 8)
        for (int b = 0; b <= 16; b += 8) sparse.planes[c].push_back(static_cast<uint16_t>(value(c, r, g, b)));
    sparse.header.planes[c] = sparse.planes[c].data();
  }
  table_class s;
  ASSERT_EQ(s.set_colormatch_table(&sparse.header, 0), 0);
  // Exact equality holds because the formula has whole coefficients, so each filled level is a
  // whole number. Level 3, 5, 1 of plane 0 is 100 + 24 + 80 + 24 = 228 and is read back at 4912 -
  // 953 = 3959.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r <= 16; ++r)
      for (int g = 0; g <= 16; ++g)
        for (int b = 0; b <= 16; ++b)
          ASSERT_EQ(s.get_grid(c)[4912 - (289 * r + 17 * g + b)], value(c, r, g, b)) << c << " " << r << " " << g << " " << b;
}

TEST_F(colour_test, colour_params_rules) {
  ink_model m;
  // Switching off all four inks would print nothing, so the table treats it as all four on.
  m.params.enable_yellow = m.params.enable_magenta = m.params.enable_cyan = m.params.enable_black = 0;
  table_class t;
  ASSERT_EQ(setup(t, m), 0);
  EXPECT_EQ(t.get_disable_switch(), 0);
  EXPECT_EQ(t.get_color_params()->enable_yellow, 1);
  EXPECT_EQ(t.get_color_params()->enable_black, 1);

  // yellow off: a red pixel loses its yellow but keeps its magenta
  ink_model y;
  y.params.enable_yellow = 0;
  table_class ty;
  ASSERT_EQ(setup(ty, y), 0);
  EXPECT_EQ(ty.get_disable_switch(), 1);
  // Red is full magenta plus full yellow in the model. At full ink the light magenta is not used,
  // so channel 2 alone carries 32767.
  auto red = convert8(ty, 0, 255, 0, 0, 6);
  EXPECT_EQ(red[3], 0);
  EXPECT_EQ(red[2], 32767);

  // a table of kind 0 switches matching off
  ink_model none;
  none.header.kind = 0;
  table_class tn;
  ASSERT_EQ(setup(tn, none), 0);
  EXPECT_EQ(tn.get_color_params()->match_on, 0);
  EXPECT_EQ(tn.get_color_params()->ucr_value, 75);
  EXPECT_EQ(tn.get_matchtable()->type, 1);
}

TEST_F(colour_test, set_curves_corrections_and_refusals) {
  // the Nerovale label printers: saturation 100 at an ink limit of 300 becomes 110
  ink_model n;
  n.header.cmm_mode = 90500;
  table_class tn;
  ASSERT_EQ(setup(tn, n), 0);
  // The saturation correction lands in the caller's curves, while the raised ink limits are read
  // from the table's own header.
  EXPECT_EQ(n.curves.saturation, 110);
  EXPECT_EQ(tn.get_matchtable()->ink_limit, 400);
  EXPECT_EQ(tn.get_matchtable()->max_ink, 400);

  // a small ink limit
  ink_model small;
  small.header.ink_limit = 100;
  table_class ts;
  ASSERT_EQ(setup(ts, small), 0);
  EXPECT_EQ(small.curves.saturation, 75);
  EXPECT_EQ(ts.get_matchtable()->ink_limit, 150);

  // gamma mode without gamma values
  ink_model missing;
  for (int c = 0; c < 6; ++c) missing.curves.channel[c].present = 0;
  table_class tm;
  // The refusal comes before the generator is asked, which the call count further down relies on.
  EXPECT_EQ(setup(tm, missing), RES_BAD_DATA);
  EXPECT_NE(log_text().find("linearization mode gamma chosen but gamma values not present"), std::string::npos);

  // more channels than the tables hold
  ink_model many;
  many.curves.numchannels = 13;
  table_class tc;
  EXPECT_EQ(setup(tc, many), RES_BAD_DATA);
  // A refused curve set leaves no channels behind, so nothing can run on a half-accepted count.
  EXPECT_EQ(tc.get_num_channels(), 0);
  ink_model wide_grid;
  wide_grid.header.numchannels = 13;
  table_class tw;
  EXPECT_EQ(tw.set_colormatch_table(&wide_grid.header, 0), RES_BAD_DATA);

  // the colour engine is asked for colour-matched pages; without one the page fails
  EXPECT_EQ(fake_generator_calls, 2);
  table_set_profile_generator(nullptr);
  ink_model plain;
  table_class tp;
  EXPECT_EQ(setup(tp, plain), RES_NO_MEMORY);
  EXPECT_NE(log_text().find("generate_profile: could not allocate cmm class"), std::string::npos);
}

TEST_F(colour_test, dtf_channels_take_the_mask_bits) {
  ink_model m(3, {INK_K, INK_C, INK_M, INK_Y, 3, 3});
  m.curves.dtf_mode = 1;
  // Each white channel takes one bit in order: 2 is binary 10, so channel 4 gets 0 and channel 5
  // gets 1. The result overwrites the dtf fields of the caller's record.
  m.curves.dtf_mask = 2;  // the first white channel is off, the second on
  m.curves.channel[4].dtf = m.curves.channel[5].dtf = 1;
  m.curves.dtf_white_mode = 1;
  table_class t;
  ASSERT_EQ(setup(t, m), 0);
  EXPECT_EQ(m.curves.channel[4].dtf, 0);
  EXPECT_EQ(m.curves.channel[5].dtf, 1);
}

// ---------------------------------------------------------------- pixel conversion

TEST_F(colour_test, key_colours_through_the_channel_formats) {
  struct expect {
    const char *name;
    uint8_t r, g, b;
    int k, c, m, y;  // 12-bit ink amounts of the model
  };
  // Grey values follow from the component: 128 gives (255 - 128) * 4095 / 255 = 2039 and 64 gives
  // 3067, all of it black because of the grey replacement.
  const expect colours[] = {
      {"white", 255, 255, 255, 0, 0, 0, 0},     {"black", 0, 0, 0, 4095, 0, 0, 0},
      {"red", 255, 0, 0, 0, 0, 4095, 4095},     {"green", 0, 255, 0, 0, 4095, 0, 4095},
      {"blue", 0, 0, 255, 0, 4095, 4095, 0},    {"cyan", 0, 255, 255, 0, 4095, 0, 0},
      {"magenta", 255, 0, 255, 0, 0, 4095, 0},  {"yellow", 255, 255, 0, 0, 0, 0, 4095},
      {"grey", 128, 128, 128, 2039, 0, 0, 0},   {"dark grey", 64, 64, 64, 3067, 0, 0, 0},
  };
  for (int format : {3, 4, 5}) {
    ink_model m(format, format == 3   ? std::vector<uint8_t>{INK_K, INK_C, INK_M, INK_Y}
                        : format == 4 ? std::vector<uint8_t>{INK_K, INK_C, INK_M, INK_Y, INK_LC, INK_LM}
                                      : std::vector<uint8_t>{INK_K, INK_C, INK_M, INK_Y, INK_LC, INK_LM, 10});
    // The model's constructor marks only inks 8 and 9 as light, so ink 10, the light partner of
    // yellow in channel 6, needs its flag set by hand.
    if (format == 5) m.curves.channel[6].light_split = 1;
    table_class t;
    ASSERT_EQ(setup(t, m), 0);
    const int n = m.curves.numchannels;
    const uint16_t *G = t.get_ink_curves()[0];
    for (const auto &k : colours) {
      auto out = convert8(t, 0, k.r, k.g, k.b, n);
      const int want[4] = {k.k, k.c, k.m, k.y};
      for (int c = 0; c < 4; ++c) {
        // dark plus rescaled light ink gives the channel's amount back
        int amount = out[c];
        // The light partner of channel c sits at c + 3 and was doubled by the split, so half of it
        // is added back. With six channels yellow has no partner, as 3 + 3 is already past the
        // end.
        if (c >= 1 && c - 1 + 4 < n && format > 3) amount += out[c + 3] / 2;
        EXPECT_NEAR(amount, G[want[c]], 40) << k.name << " format " << format << " channel " << c;
      }
    }
    // light inks carry the pale colours alone
    if (format > 3) {
      // Red 230 asks for about 401 of 4095 cyan, some 3200 on the curve. That is below the 20
      // percent mark near 6553, so no dark cyan may appear.
      auto pale = convert8(t, 0, 230, 255, 255, n);
      EXPECT_EQ(pale[1], 0);
      EXPECT_GT(pale[4], 0);
    }
  }
}

// A double-precision tetrahedral interpolation on the sorted fractions.
double reference_tetra(const uint16_t *q, int ir, int ig, int ib, double fr, double fg, double fb) {
  struct axis {
    double f;
    int stride;
  } ax[3] = {{fr, ir < 16 ? 289 : 0}, {fg, ig < 16 ? 17 : 0}, {fb, ib < 16 ? 1 : 0}};
  std::stable_sort(ax, ax + 3, [](const axis &a, const axis &b) { return a.f > b.f; });
  const int base = 289 * ir + 17 * ig + ib;
  const double q0 = q[base], q1 = q[base + ax[0].stride], q2 = q[base + ax[0].stride + ax[1].stride];
  const double q3 = q[base + ax[0].stride + ax[1].stride + ax[2].stride];
  return q0 + ax[0].f * (q1 - q0) + ax[1].f * (q2 - q1) + ax[2].f * (q3 - q2);
}

TEST_F(colour_test, rgb_grid_interpolation_matches_a_reference) {
  ink_model m(3, {INK_K, INK_C, INK_M, INK_Y});
  m.header.kind = 2;  // the engine writes the grid
  // Moves the brightness curve off neutral, so a conversion that skipped it would not match the
  // reference.
  m.params.brightness = 110;
  m.curves.gamma_scale = 100;
  random_seed = 7;
  table_set_profile_generator(random_generator);
  table_class t;
  ASSERT_EQ(setup(t, m), 0);
  const uint16_t *B = t.get_brightness_curve();
  std::mt19937 rng(3);
  for (int n = 0; n < 3000; ++n) {
    int rgb[3], idx[3];
    double f[3];
    for (int k = 0; k < 3; ++k) {
      rgb[k] = static_cast<int>(rng() % 256);
      if (n < 20) rgb[k] = n % 2 ? 255 : 0;  // corners
      // Rounds 8 bits to 12: 128 becomes (524160 + 127) / 255 = 2056.
      int x = (rgb[k] * 4095 + 127) / 255;
      // Grid position in 16.16 fixed point, counted from white; 1048576 is 16 levels of 65536. A
      // curve value of 2056 gives level 7 and a fraction near 0.967. The product can pass 4.2
      // billion, hence the 64-bit type.
      int64_t q = static_cast<int64_t>(4095 - B[x]) * 1048576 / 4095;
      idx[k] = static_cast<int>(q >> 16);
      f[k] = (q & 0xFFFF) / 65536.0;
    }
    auto out = convert8(t, 0, rgb[0], rgb[1], rgb[2], 4);
    for (int c = 0; c < 4; ++c) {
      double e = reference_tetra(t.get_grid(c), idx[0], idx[1], idx[2], f[0], f[1], f[2]);
      int want = t.get_ink_curves()[c][std::clamp(static_cast<int>(std::lround(e)), 0, 4095)];
      // One 12-bit step is about 8 units on the curve, so 24 allows three steps of rounding
      // difference.
      ASSERT_NEAR(out[c], want, 24) << rgb[0] << " " << rgb[1] << " " << rgb[2] << " channel " << c;
    }
  }
  // white reads grid entry 0 exactly
  auto white = convert8(t, 0, 255, 255, 255, 4);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(white[c], t.get_ink_curves()[c][t.get_grid(c)[0]]);
}

TEST_F(colour_test, cmyk_grid_interpolation_matches_a_reference) {
  ink_model m(3, {INK_K, INK_C, INK_M, INK_Y});
  m.header.kind = 2;
  m.header.cmyk_input = 1;
  random_seed = 11;
  table_set_profile_generator(random_generator);
  table_class t;
  ASSERT_EQ(setup(t, m, 1), 0);
  std::mt19937 rng(5);
  for (int n = 0; n < 2000; ++n) {
    int v[4], idx[4];
    double f[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = static_cast<int>(rng() % 4096);
      if (n == 0) v[k] = 4095;
      if (n == 1) v[k] = 4094;
      // Full ink needs its own case: 4095 * 160 is 655200, just short of ten levels of 65536, and
      // would otherwise stop a little before the last level.
      if (v[k] == 4095) {
        idx[k] = 10, f[k] = 0;
      } else {
        idx[k] = (v[k] * 160) >> 16, f[k] = ((v[k] * 160) & 0xFFFF) / 65536.0;
      }
    }
    if (n == 1) {
      EXPECT_EQ(idx[0], 9);
      EXPECT_EQ(f[0], 65216 / 65536.0);
    }
    std::vector<uint16_t> out(4, 0);
    t.convert_rgb_channels(v[0], v[1], v[2], v[3], out.data());
    for (int c = 0; c < 4; ++c) {
      const uint16_t *q = t.get_grid(c);
      double e = 0;
      // Blends all sixteen corners of the cell around the colour. The highest bit of corner
      // belongs to the first channel, matching the largest stride, 1331 = 11 * 11 * 11.
      for (int corner = 0; corner < 16; ++corner) {
        double w = 1;
        int at = 0;
        const int stride[4] = {1331, 121, 11, 1};
        for (int k = 0; k < 4; ++k) {
          int up = (corner >> (3 - k)) & 1;
          w *= up ? f[k] : 1 - f[k];
          // At level 10 the upper corner has weight 0 but is still read, so its index must stay
          // within the grid.
          at += stride[k] * std::min(idx[k] + up, 10);
        }
        e += w * q[at];
      }
      int want = t.get_ink_curves()[c][std::clamp(static_cast<int>(std::lround(e)), 0, 4095)];
      ASSERT_NEAR(out[c], want, 24) << n << " channel " << c;
    }
  }
}

TEST_F(colour_test, black_generation_and_mix_black) {
  // a three-channel grid: grey removed from C, M, Y and printed as black
  ink_model m(3, {INK_K, INK_C, INK_M, INK_Y});
  m.header.numchannels = 3;
  m.header.type = 2;
  // With three channels the planes hold C, M and Y, with no black. A constant grid makes the
  // result independent of the pixel, so the curve entries at 3000 can be named directly.
  for (int i = 0; i < TABLE_RGB_ENTRIES; ++i) m.planes[0][i] = m.planes[1][i] = m.planes[2][i] = 3000;
  table_class t;
  ASSERT_EQ(setup(t, m), 0);
  uint16_t *const *tab = t.get_ink_curves();
  auto out = convert8(t, 0, 100, 100, 100, 4);
  EXPECT_EQ(out[0], tab[24][3000]);
  // Colour ink left is the curve minus the removal table of the same channel, and the removed grey
  // comes back through entry 24 as black.
  EXPECT_EQ(out[1], tab[1][3000] - tab[25][3000]);
  EXPECT_EQ(out[3], tab[3][3000] - tab[27][3000]);
  EXPECT_GT(out[0], 0);
  // a UCR table above the ink curve never wraps the remaining ink
  for (int i = 0; i < 4096; ++i) tab[25][i] = 32767;
  std::vector<uint16_t> o(4, 0);
  t.convert_rgb_channels(0, 2000, 2000, 2000, o.data());
  EXPECT_EQ(o[1], 0);

  // format 3 with mix black: black goes into C, M and Y, capped at full ink
  ink_model mix(3, {INK_K, INK_C, INK_M, INK_Y});
  // Black and cyan are both 2500 for any pixel; together they exceed the full 4095, so cyan must
  // stop at 32767 while the black channel stays empty.
  for (int i = 0; i < TABLE_RGB_ENTRIES; ++i) mix.planes[0][i] = mix.planes[1][i] = 2500;
  table_class tm;
  ASSERT_EQ(setup(tm, mix, TABLE_MIX_BLACK), 0);
  auto mixed = convert8(tm, 0, 10, 20, 30, 4);
  EXPECT_EQ(mixed[0], 0);
  EXPECT_EQ(mixed[1], 32767);
}

TEST_F(colour_test, simple_and_direct_paths) {
  // black and white: the threshold decides
  ink_model bw(0, {INK_K});
  bw.curves.kind = 0;
  table_class t;
  ASSERT_EQ(setup(t, bw), 0);
  EXPECT_EQ(convert8(t, 0, 140, 140, 140, 1)[0], 0);
  EXPECT_EQ(convert8(t, 0, 110, 110, 110, 1)[0], 32767);

  // grey printing follows the luminance
  ink_model grey(0, {INK_K});
  grey.curves.kind = 1;
  table_class tg;
  ASSERT_EQ(setup(tg, grey), 0);
  auto mid = convert8(tg, 0, 128, 128, 128, 1)[0];
  // Component 128 becomes 2056 in 12 bits, and ink runs the other way: 4095 - 2056 = 2039.
  EXPECT_NEAR(mid, tg.get_ink_curves()[0][4095 - 2056], 40);

  // direct channels: each component drives its own ink
  ink_model direct(3, {INK_K, INK_C, INK_M, INK_Y});
  direct.curves.direct_channels = 1;
  table_class td;
  ASSERT_EQ(setup(td, direct, 1), 0);
  std::vector<uint16_t> o(4, 0);
  td.convert_rgb_channels(4095, 0, 2048, 0, o.data());
  EXPECT_EQ(o[0], 32767);
  EXPECT_EQ(o[1], 0);
  EXPECT_NEAR(o[2], 16384, 40);
}

TEST_F(colour_test, dtf_white) {
  ink_model m(3, {INK_K, INK_C, INK_M, INK_Y, 3});
  m.curves.dtf_mode = 1;
  m.curves.dtf_mask = 1;
  m.curves.channel[4].dtf = 1;
  m.curves.dtf_white_saturation = 0;
  m.curves.dtf_white_mode = 1;
  table_class t;
  ASSERT_EQ(setup(t, m), 0);
  // a white curve that shows the white amount itself
  for (int i = 0; i < 4096; ++i) t.get_ink_curves()[4][i] = static_cast<uint16_t>(i);
  EXPECT_EQ(convert8(t, 128, 200, 200, 200, 5)[4], 2064);
  EXPECT_EQ(convert8(t, 10, 200, 200, 200, 5)[4], 0);

  m.curves.dtf_white_mode = 2;
  m.curves.dtf_white_threshold = 128;
  // Set-up writes the mask bit into this field, so it is set again before the record is used for
  // another table.
  m.curves.channel[4].dtf = 1;
  table_class t2;
  ASSERT_EQ(setup(t2, m), 0);
  for (int i = 0; i < 4096; ++i) t2.get_ink_curves()[4][i] = static_cast<uint16_t>(i);
  // In mode 2 the colour decides: at the threshold of 128 no white is laid down, and one step
  // darker gives the full amount.
  EXPECT_EQ(convert8(t2, 255, 128, 128, 128, 5)[4], 0);
  EXPECT_EQ(convert8(t2, 255, 127, 127, 127, 5)[4], 4095);
}

// ---------------------------------------------------------------- line conversion

class line_test : public colour_test {
 protected:
  void SetUp() override {
    colour_test::SetUp();
    model = std::make_unique<ink_model>();
  }
  // The table must be complete before the converter takes it, and the page starts last. capacity
  // is the longest line in pixels the page accepts.
  int start(uint32_t flags = 0, uint32_t capacity = 1000) {
    if (int rc = setup(table, *model, flags)) return rc;
    color.set_table(&table);
    return color.begin_page(0, capacity);
  }
  void TearDown() override {
    // The converter is closed before the table it reads from. Tests that never call start, or have
    // already ended the page, also pass through here, so both end calls must cope with that.
    color.end_page();
    table.end_page();
    colour_test::TearDown();
  }
  // Declared first and so destroyed last, after the table and the converter. Tests may change or
  // replace it before start.
  std::unique_ptr<ink_model> model;
  table_class table;
  color_class color;
};

TEST_F(line_test, cached_conversion_equals_direct_conversion) {
  for (int cmyk : {0, 1}) {
    for (int wide : {0, 1}) {
      table_set_profile_generator(random_generator);
      model = std::make_unique<ink_model>();
      model->header.kind = 2;
      model->header.cmyk_input = static_cast<uint32_t>(cmyk);
      table_class t;
      color_class col;
      ASSERT_EQ(setup(t, *model, static_cast<uint32_t>(cmyk)), 0);
      col.set_table(&t);
      ASSERT_EQ(col.begin_page(0, 600), 0);
      const int n = col.get_channels();
      ASSERT_EQ(n, 6);
      std::mt19937 rng(static_cast<uint32_t>(17 + cmyk * 2 + wide));
      for (int line = 0; line < 40; ++line) {
        std::vector<uint16_t> px16(600 * 4);
        std::vector<uint8_t> px8(600 * 4);
        for (int i = 0; i < 600; ++i) {
          // Kinds 0 to 2 force white, black and a repeat of the left pixel; the other three leave
          // random values from a small set.
          int kind = static_cast<int>(rng() % 6);
          for (int k = 0; k < 4; ++k) {
            uint32_t v = rng() % 7 * 40 + rng() % 2;  // few distinct values: hits, collisions, runs
            if (kind == 0) v = cmyk ? 0 : (k ? 255 : rng() % 256);            // white
            if (kind == 1) v = cmyk ? (k ? 0 : 255) : (k ? 0 : rng() % 256);  // black
            if (kind == 2 && i > 0) v = px8[(i - 1) * 4 + k];                 // same as left
            px8[i * 4 + k] = static_cast<uint8_t>(v);
            // Multiplying by 257 spreads 8 bits over 16, so 255 becomes 65535. The extra 0 or 3
            // makes pixels with equal high bytes differ in their low bits.
            px16[i * 4 + k] = static_cast<uint16_t>(v * 257 + (kind == 0 || kind == 1 ? 0 : rng() % 2 * 3));
            // The random extra would break the run, so the left pixel is copied as a whole.
            if (kind == 2 && i > 0) px16[i * 4 + k] = px16[(i - 1) * 4 + k];
            if (kind <= 1) px16[i * 4 + k] = static_cast<uint16_t>(v * 257);
          }
        }
        const uint16_t *out = wide ? col.convert_line(px16.data(), 600, 1) : col.convert_line(px8.data(), 600, 0);
        for (int i = 0; i < 600; ++i) {
          std::vector<uint16_t> want(n, 0);
          const uint16_t *p16 = &px16[i * 4];
          const bool white = wide ? (cmyk ? (p16[0] | p16[1] | p16[2] | p16[3]) == 0
                                          : p16[1] == 65535 && p16[2] == 65535 && p16[3] == 65535)
                                  : (cmyk ? (px8[i * 4] | px8[i * 4 + 1] | px8[i * 4 + 2] | px8[i * 4 + 3]) == 0
                                          : px8[i * 4 + 1] == 255 && px8[i * 4 + 2] == 255 && px8[i * 4 + 3] == 255);
          // The random grid does hold ink at white, yet a line must come out empty there, so want
          // stays zero instead of being converted.
          if (white) {
            // white is no ink unless an overlay or white ink asks for more
          } else if (wide) {
            t.convert_color16(px16[i * 4], px16[i * 4 + 1], px16[i * 4 + 2], px16[i * 4 + 3], want.data());
          } else {
            // the spare byte is not part of an RGB key: the slot's first pixel decides
            t.convert_color8(cmyk ? px8[i * 4] : 0, px8[i * 4 + 1], px8[i * 4 + 2], px8[i * 4 + 3], want.data());
          }
          for (int c = 0; c < n; ++c)
            ASSERT_EQ(out[i * n + c], want[c]) << "cmyk " << cmyk << " wide " << wide << " line " << line << " px " << i << " ch " << c;
        }
      }
      // Equal results alone would not show that the shortcuts ran; the counters prove that hits,
      // misses and repeats all took place.
      EXPECT_GT(col.get_cache_hits(), 0);
      EXPECT_GT(col.get_cache_misses(), 0);
      EXPECT_GT(col.get_same_as_left(), 0);
      col.end_page();
    }
  }
}

TEST_F(line_test, line_spans) {
  ASSERT_EQ(start(), 0);
  std::vector<uint8_t> line(100 * 4);
  for (int i = 0; i < 100; ++i) line[i * 4 + 1] = line[i * 4 + 2] = line[i * 4 + 3] = 255;
  color.convert_line(line.data(), 100, 0);
  // Fetched once and read after each later conversion, so the converter must keep updating this
  // same record.
  const color_line_info *info = color.get_line_info();
  EXPECT_EQ(info->all_white, 1);
  EXPECT_EQ(info->span_length, 0u);
  EXPECT_EQ(info->span_start, 0u);

  // Only the red component drops, which makes ten cyan pixels: the span covers 10 to 19, and the
  // line no longer counts as pure black and white.
  for (int i = 10; i < 20; ++i) line[i * 4 + 1] = 0;
  color.convert_line(line.data(), 100, 0);
  EXPECT_EQ(info->all_white, 0);
  EXPECT_EQ(info->span_start, 10u);
  EXPECT_EQ(info->span_length, 10u);
  EXPECT_EQ(info->white_or_black, 0);

  for (int i = 10; i < 20; ++i) line[i * 4 + 1] = line[i * 4 + 2] = line[i * 4 + 3] = 0;
  color.convert_line(line.data(), 100, 0);
  EXPECT_EQ(info->white_or_black, 1);

  // a line longer than the page's capacity is cut
  std::vector<uint8_t> longer(2000 * 4, 0);
  color.convert_line(longer.data(), 2000, 0);
  EXPECT_EQ(info->span_length, 1000u);
}

TEST_F(line_test, spare_byte_and_cmyk_keys) {
  ASSERT_EQ(start(), 0);
  // two RGB pixels that differ only in the spare byte share one result
  uint8_t px[8] = {0, 10, 200, 90, 77, 10, 200, 90};
  const uint16_t *out = color.convert_line(px, 2, 0);
  // Twelve bytes are one pixel of six 16-bit channels.
  EXPECT_EQ(memcmp(out, out + 6, 12), 0);
  EXPECT_EQ(color.get_same_as_left(), 1);

  color.end_page();
  table.end_page();
  model = std::make_unique<ink_model>();
  model->header.cmyk_input = 1;
  ASSERT_EQ(start(1), 0);
  // In CMYK the first byte is black and four zeros are white, so the line holds one black pixel
  // followed by a white one that the span leaves out.
  uint8_t k[8] = {255, 0, 0, 0, 0, 0, 0, 0};
  color.convert_line(k, 2, 0);
  EXPECT_EQ(color.get_line_info()->white_or_black, 1);
  EXPECT_EQ(color.get_line_info()->span_length, 1u);
}

TEST_F(line_test, overlay_absolute_intent_reports_full_spans) {
  model->params.profile.intent = 5;
  ASSERT_EQ(start(), 0);
  // The line is entirely white, which would normally give an empty span; with this intent the
  // whole width has to be reported.
  std::vector<uint8_t> line(50 * 4, 255);
  color.convert_line(line.data(), 50, 0);
  EXPECT_EQ(color.get_line_info()->all_white, 0);
  EXPECT_EQ(color.get_line_info()->span_start, 0u);
  EXPECT_EQ(color.get_line_info()->span_length, 50u);
}

TEST_F(line_test, scaling) {
  ASSERT_EQ(start(), 0);
  // downscaling 100 to 80 with exactly 20 dropped pixels
  std::vector<uint8_t> line(100 * 4);
  for (int i = 0; i < 100; ++i) line[i * 4 + 1] = static_cast<uint8_t>(i * 2);
  // An entry is the number of extra copies of a source pixel: -1 drops it, 0 keeps it once.
  std::vector<int16_t> down(100, 0);
  for (int i = 0; i < 100; i += 5) down[i] = -1;
  const uint16_t *out = color.convert_line_scaled(line.data(), 100, 80, down.data(), 0);
  EXPECT_EQ(log_text().find("wrong scaling"), std::string::npos);
  std::vector<uint16_t> want(6, 0);
  table.convert_color8(0, 2 * 1, 0, 0, want.data());
  EXPECT_EQ(memcmp(out, want.data(), 12), 0);  // pixel 0 was dropped: pixel 1 comes first

  // upscaling 40 to 100 through the support library's repeat table
  int16_t *up = g_support->build_scale_array(40, 100);
  ASSERT_NE(up, nullptr);
  for (int i = 0; i < 40; ++i) line[i * 4 + 1] = line[i * 4 + 2] = line[i * 4 + 3] = i >= 20 && i < 30 ? 0 : 255;
  out = color.convert_line_scaled(line.data(), 40, 100, up, 0);
  EXPECT_EQ(log_text().find("wrong scaling"), std::string::npos);
  // Source pixels 20 to 29 are black; at 100 / 40 = 2.5 they start at 50 and cover 25.
  EXPECT_EQ(color.get_line_info()->span_start, 50u);
  EXPECT_EQ(color.get_line_info()->span_length, 25u);
  int first = -1, expected_first = 0;
  // Each source pixel yields up[i] + 1 outputs, so the sum over the first 20 gives where the black
  // must begin.
  for (int i = 0; i < 20; ++i) expected_first += up[i] + 1;
  for (int i = 0; i < 100 && first < 0; ++i)
    if (out[i * 6]) first = i;
  EXPECT_EQ(first, expected_first);
  g_support->release(up);
}

TEST_F(line_test, ink_usage) {
  ASSERT_EQ(start(), 0);
  std::vector<uint8_t> black(500 * 4, 0);
  color.convert_line(black.data(), 500, 0);
  ink_usage_record rec;
  color.get_ink_usage(&rec);
  EXPECT_EQ(rec.pixel_total, 500u);
  EXPECT_EQ(rec.channel[0], 0);  // fewer than 1000 pixels: no ink reported
  for (int n = 0; n < 300; ++n) color.convert_line(black.data(), 500, 0);
  color.get_ink_usage(&rec);
  // Usage is in thousandths of full ink. The 150500 pixels at 32767 add up to about 4.9 billion,
  // more than a 32-bit sum can hold.
  EXPECT_NEAR(rec.channel[0], 1000, 5);  // every pixel at full black, past many 2^31 overflows
  EXPECT_EQ(rec.channel[1], 0);
  // 125 bytes are 1000 set dots, which bring the pixel total from 150500 to 151500.
  std::vector<uint8_t> bits(125, 0xFF);
  color.count_bitmap_dots(bits.data(), 1000);
  color.get_ink_usage(&rec);
  EXPECT_EQ(rec.pixel_total, 151500u);
  // Ending the page is what writes the ink sums to the log, so the log is searched after it.
  color.end_page();
  EXPECT_NE(log_text().find("Color 0 sum:"), std::string::npos);
  EXPECT_NE(log_text().find("total sum:"), std::string::npos);
}

}  // namespace
