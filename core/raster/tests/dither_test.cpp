// test-labels: dither
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/os/core.h"
#include "core/raster/dither.h"
#include "core/raster/halftone.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Fine threshold pattern, one row per output line. Each value from 0 to 63 occurs exactly once,
// which fits the 0 and 63 passed as range to set_regular_dither_info and lets a test count dots
// over one 8 by 8 tile. Neighbouring ranks lie apart, so light tones give scattered dots. Changing
// an entry so that a rank is repeated would break the exact counts in ordered_fine_pattern_cases.
const uint8_t kFine[8][8] = {
    {20, 32, 24, 40, 22, 34, 26, 42}, {52, 0, 56, 8, 54, 2, 58, 10}, {28, 44, 16, 36, 30, 46, 18, 38},
    {60, 12, 48, 4, 62, 14, 50, 6},   {23, 35, 27, 43, 21, 33, 25, 41}, {55, 3, 59, 11, 53, 1, 57, 9},
    {31, 47, 19, 39, 29, 45, 17, 37}, {63, 15, 51, 7, 61, 13, 49, 5}};
// Coarse counterpart, also holding each rank from 0 to 63 once. Here the low ranks sit side by
// side around 0 and around 1, so dots grow as two clusters per tile instead of scattering.
const uint8_t kCoarse[8][8] = {
    {24, 22, 20, 18, 38, 40, 42, 44}, {26, 4, 2, 16, 36, 58, 60, 46}, {28, 6, 0, 14, 34, 56, 62, 48},
    {30, 8, 10, 12, 32, 54, 52, 50},  {39, 41, 43, 45, 25, 23, 21, 19}, {37, 59, 61, 47, 27, 5, 3, 17},
    {35, 57, 63, 49, 29, 7, 1, 15},   {33, 55, 53, 51, 31, 9, 11, 13}};

// Builds a channel whose code i stands for level i, with levels given in percent of full ink,
// ascending from 0. The list must fit the entry's level arrays, as the length is not checked here.
// The memset leaves every field not assigned below at zero.
channelinfo_entry make_channel(uint8_t ink, uint8_t bits, std::vector<uint8_t> levels, uint8_t planes = 1) {
  channelinfo_entry e;
  memset(&e, 0, sizeof e);
  e.ink = e.output_ink = ink;
  e.bits = bits;
  e.planes = planes;
  e.level_count = static_cast<uint8_t>(levels.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    e.level_values[i] = levels[i];
    e.level_numbers[i] = static_cast<uint8_t>(i);
  }
  e.max_ink = 100;
  return e;
}

// The order of ch is also the order of the values within a pixel: channel c of pixel x is read
// from line[x * numchannels + c].
channelinfo make_info(std::vector<channelinfo_entry> ch) {
  channelinfo ci;
  memset(&ci, 0, sizeof ci);
  ci.numchannels = ci.orgchannels = static_cast<uint16_t>(ch.size());
  for (size_t i = 0; i < ch.size(); ++i) ci.channel[i] = ch[i];
  return ci;
}

// The code of pixel x of one channel of a dithered line, read back from the bytes.
int code_at(const z_pass_channel &ch, uint32_t x) {
  // The layout comes from the info carried by the pass itself, so the reader follows the format
  // the ditherer reports rather than the one the test asked for.
  const channelinfo_entry &e = ch.info;
  if (e.planes > 1) {
    int code = 0;
    // Each plane adds one bit of the code, plane 0 the lowest. Pixels past the end of a plane
    // count as 0.
    for (int p = 0; p < e.planes; ++p)
      if (x / 8 < ch.plane_length[p] && (ch.plane_data[p][x / 8] & (0x80 >> (x % 8)))) code |= 1 << p;
    return code;
  }
  // A depth of 0 is read as one bit per pixel.
  uint32_t b = e.bits ? e.bits : 1;
  if (b == 16) return x * 2 < ch.length ? reinterpret_cast<const uint16_t *>(ch.data)[x] : 0;
  uint32_t bit = x * b;
  if (bit / 8 >= ch.length) return 0;
  // Pixels are packed from the high bit down. With b = 2 and x = 5, bit is 10, so the code is in
  // byte 1 and the shift is 8 - 2 - 2 = 4. This works for depths that divide 8, since a code then
  // never crosses a byte.
  return (ch.data[bit / 8] >> (8 - b - bit % 8)) & ((1 << b) - 1);
}

// Holds raw codes, not ink amounts; mean_ink turns them into percent through the channel's level
// table. x counts from the start of the page, so a line has width + offset entries.
struct page_result {
  std::vector<std::vector<std::vector<int>>> codes;  // [line][channel][x]
};

// Shared harness: run sends a flat tone through a fresh dither_class and reads each line back with
// code_at, and mean_ink averages the result so that it can be compared with the input value. Tests
// that need to look at a single line, a table or the log drive dither_class directly, in the same
// order: channels, method, begin_page, then lines.
class dithering : public orvtest::machine_test {
 protected:
  // Dithers `lines` lines of a constant value per channel and returns every code.
  page_result run(const channelinfo &ci, const std::vector<uint16_t> &value, int mode, uint32_t width, int lines,
                  int min_drop = 1, int xres = 720, int yres = 720, int in_xres = 720, int in_yres = 720,
                  uint32_t offset = 0) {
    dither_class d;
    EXPECT_EQ(d.set_channelinfo(&ci, min_drop), 0);
    // Modes 1 to 3 select the fine, coarse and stochastic thresholds. Mode 0 passes 0 as the
    // method and sets the last field instead, which is error diffusion.
    dither_method m{xres, yres, in_xres, in_yres, mode >= 1 && mode <= 3 ? mode : 0, mode == 0};
    d.set_dithermethod(&m);
    EXPECT_EQ(d.begin_page(0, width + offset), 0);
    // the stochastic matrix is made once: its ranking is the slow part
    static std::vector<uint16_t> matrix;
    // The static matrix outlives the call, so only the first run in mode 3 pays for it. The fixed
    // seed is set right before the computation to make the ranking repeatable.
    if (mode == 3 && matrix.empty()) {
      matrix.resize(256 * 256);
      halftone h;
      win_srand(5);
      EXPECT_EQ(h.compute_stochastic_parameters(720, 720, 0, 256, 256, 1, 1, 32767, matrix.data(), matrix.data()), 0);
    }
    const uint32_t n = ci.numchannels;
    // The pixels before offset stay at 0, and the buffer covers them because dither_line gets the
    // start of the line together with the offset.
    std::vector<uint16_t> line((width + offset) * n, 0);
    for (uint32_t x = offset; x < width + offset; ++x)
      for (uint32_t c = 0; c < n; ++c) line[x * n + c] = value[c];
    page_result r;
    for (int y = 0; y < lines; ++y) {
      // The threshold row has to be changed before every line. The row index starts at 1 and
      // wraps, so any 8 successive lines still use each row of an 8 by 8 pattern once.
      if (mode == 1) d.set_regular_dither_info(kFine[(y + 1) % 8], 8, 0, 63);
      else if (mode == 2) d.set_regular_dither_info(kCoarse[(y + 1) % 8], 8, 0, 63);
      else if (mode == 3) d.set_regular_dither_info16(&matrix[((y + 1) % 256) * 256], 256, 0, 32767);
      else d.set_regular_dither_info(kFine[(y + 1) % 8], 8, 0, 63);
      z_pass *z = d.dither_line(line.data(), width, offset);
      std::vector<std::vector<int>> per(n);
      for (uint32_t c = 0; c < n; ++c)
        for (uint32_t x = 0; x < width + offset; ++x) per[c].push_back(code_at(z->channel[c], x));
      r.codes.push_back(per);
    }
    d.end_page();
    return r;
  }

  // mean printed ink of a channel in percent of full
  static double mean_ink(const page_result &r, int c, const channelinfo_entry &e, uint32_t from = 0) {
    double sum = 0;
    long n = 0;
    for (auto &l : r.codes)
      for (uint32_t x = from; x < l[c].size(); ++x) {
        int code = l[c][x];
        // A code that matches no entry of level_numbers is counted as level 0, that is as no ink.
        // Half the pixels at 33 and half at 66 would give a mean of 49.5.
        int level = 0;
        for (int k = 0; k < e.level_count; ++k)
          if (e.level_numbers[k] == code) level = k;
        sum += e.level_values[level];
        ++n;
      }
    return n ? sum / n : 0;
  }
};

TEST_F(dithering, coverage_follows_the_ink_value_in_every_mode) {
  struct levels_case {
    const char *name;
    channelinfo_entry ch;
  } sets[] = {
      {"on/off", make_channel(4, 1, {0, 100})},
      {"2-bit", make_channel(4, 2, {0, 33, 66, 100})},
      {"variable drops", make_channel(4, 2, {0, 20, 50, 100})},
  };
  for (auto &set : sets) {
    for (int mode : {0, 1, 2, 3}) {
      // The tolerance of 3 points leaves room for the pattern size: an 8 by 8 tile on an on/off
      // channel moves in steps of 1/64, about 1.6 points, so 10 % cannot be met exactly.
      for (double share : {0.1, 0.3, 0.5, 0.8}) {
        channelinfo ci = make_info({set.ch});
        uint16_t v = static_cast<uint16_t>(share * 32767);
        page_result r = run(ci, {v}, mode, 256, 64);
        EXPECT_NEAR(mean_ink(r, 0, ci.channel[0]), share * 100, 3.0) << set.name << " mode " << mode << " " << share;
      }
    }
  }
}

// White must be exactly empty, as a single stray dot fails the test, while full ink may miss up to
// one percent in error diffusion.
TEST_F(dithering, zero_prints_nothing_and_full_prints_everything) {
  channelinfo ci = make_info({make_channel(4, 1, {0, 100}), make_channel(5, 2, {0, 33, 66, 100})});
  for (int mode : {0, 1, 3}) {
    page_result zero = run(ci, {0, 0}, mode, 100, 8);
    EXPECT_EQ(mean_ink(zero, 0, ci.channel[0]), 0) << mode;
    EXPECT_EQ(mean_ink(zero, 1, ci.channel[1]), 0) << mode;
  }
  page_result full = run(ci, {32767, 32767}, 0, 100, 8);
  EXPECT_NEAR(mean_ink(full, 0, ci.channel[0]), 100, 1);
}

TEST_F(dithering, minimum_drop_size_drops_the_smallest_levels) {
  // With a minimum of 3, levels 1 and 2 (20 and 40) go, while level 0 stays although its index is
  // below the minimum, because blank paper must remain printable.
  channelinfo ci = make_info({make_channel(4, 4, {0, 20, 40, 60, 100})});
  dither_class d;
  d.set_channelinfo(&ci, 3);
  const channelinfo_entry &e = d.get_channelinfo().channel[0];
  ASSERT_EQ(e.level_count, 3);
  EXPECT_EQ(e.level_values[0], 0);
  EXPECT_EQ(e.level_values[1], 60);
  EXPECT_EQ(e.level_values[2], 100);
  EXPECT_NE(log_text().find("dither_class::set_channelinfo: min ink drop size = 3\r\nadjusting channel 0 from 5 to 3 levels"),
            std::string::npos);
}

TEST_F(dithering, level_table_prints_the_lowest_level_that_holds_the_value) {
  channelinfo ci = make_info({make_channel(4, 4, {0, 20, 40, 60, 100})});
  dither_class d;
  d.set_channelinfo(&ci, 1);
  dither_method m{720, 720, 720, 720, 0, 1};
  d.set_dithermethod(&m);
  ASSERT_EQ(d.begin_page(0, 16), 0);
  const uint32_t *t = d.get_level_table(0);
  // a value x prints the lowest level whose value is at least x / 256 rounded up
  int ends[5] = {0, 25, 50, 76, 127};
  // A step of 37 is well below the 256 values that share a table slot, so no slot is passed over.
  for (int x = 1; x <= 32767; x += 37) {
    // For x = 6365 need is 25 and level 1 is enough; for x = 6402 need is 26, so level 2 is
    // expected in slot 256 + 25. Near full ink need reaches 128, above the last end, and the
    // preset 4 applies.
    int need = (x + 255) / 256, expect = 4;
    for (int k = 1; k < 5; ++k)
      if (ends[k] >= need) {
        expect = k;
        break;
      }
    ASSERT_EQ(t[256 + (x - 1) / 256] & 0xFF, static_cast<uint32_t>(expect)) << x;
  }
}

TEST_F(dithering, largest_drop_only_prints_the_top_level) {
  channelinfo ci = make_info({make_channel(4, 2, {0, 33, 66, 100})});
  dither_class d;
  d.set_channelinfo(&ci, 1);
  dither_method m{720, 720, 720, 720, 0, 1};
  d.set_dithermethod(&m);
  ASSERT_EQ(d.begin_page(0, 200), 0);
  // 9000 is about 27 % of full, a tone that would normally use the small drops. Code 3 is the 100
  // % level, and the count at the end keeps an empty page from passing.
  std::vector<uint16_t> line(200, 9000);
  int printed = 0;
  for (int y = 0; y < 20; ++y) {
    d.set_max_drop_only(1);
    z_pass *z = d.dither_line(line.data(), 200, 0);
    for (uint32_t x = 0; x < 200; ++x) {
      int code = code_at(z->channel[0], x);
      ASSERT_TRUE(code == 0 || code == 3) << code;
      printed += code == 3;
    }
  }
  EXPECT_GT(printed, 0);
}

TEST_F(dithering, ordered_fine_pattern_cases) {
  // 50 % on an on/off channel: 32 of the 64 pattern positions print
  channelinfo ci = make_info({make_channel(4, 1, {0, 100})});
  // Eight pixels by eight lines cover the pattern exactly once, which is why the dot counts can be
  // exact.
  page_result r = run(ci, {16384}, 1, 8, 8);
  int on = 0;
  for (auto &l : r.codes)
    for (int c : l[0]) on += c;
  EXPECT_EQ(on, 32);
  // channel 0 takes the inverted threshold: at 25 % two channels fall on other places
  channelinfo two = make_info({make_channel(5, 1, {0, 100}), make_channel(6, 1, {0, 100})});
  // One channel prints at the 16 lowest ranks and the other at the 16 highest, so no position can
  // carry both dots.
  page_result q = run(two, {8192, 8192}, 1, 8, 8);
  int both = 0, a = 0, b = 0;
  for (auto &l : q.codes)
    for (int x = 0; x < 8; ++x) {
      a += l[0][x];
      b += l[1][x];
      both += l[0][x] && l[1][x];
    }
  EXPECT_EQ(a, 16);
  EXPECT_EQ(b, 16);
  EXPECT_EQ(both, 0);
  // 2-bit levels 0, 33, 66, 100 at 40 %: only levels 1 and 2
  channelinfo lv = make_info({make_channel(5, 2, {0, 33, 66, 100})});
  // 40 % lies between the levels 33 and 66, so the threshold chooses between these two and neither
  // blank paper nor a full drop may appear.
  page_result p = run(lv, {static_cast<uint16_t>(0.4 * 32767)}, 1, 64, 16);
  for (auto &l : p.codes)
    for (int c : l[0]) ASSERT_TRUE(c == 1 || c == 2) << c;
}

TEST_F(dithering, vertical_halving_prints_colours_on_every_second_line) {
  channelinfo ci = make_info({make_channel(4, 1, {0, 100}), make_channel(5, 1, {0, 100})});
  // The output has 1440 lines per inch for an input of 720, which turns on the halving. Channel 0
  // is black and must still print on every line.
  page_result r = run(ci, {16384, 16384}, 0, 64, 8, 1, 720, 1440, 720, 720);
  for (size_t y = 0; y < r.codes.size(); ++y) {
    int black = 0, cyan = 0;
    for (int x = 0; x < 64; ++x) {
      black += r.codes[y][0][x];
      cyan += r.codes[y][1][x];
    }
    EXPECT_GT(black, 0) << y;
    if (y % 2 == 0) {
      EXPECT_EQ(cyan, 0) << y;
    }
  }
  // colour coverage over the page still follows the value (half the lines at double weight)
  double cyan = mean_ink(r, 1, ci.channel[1]);
  // Four empty lines and four at about 50 % average to 25 over the eight lines.
  EXPECT_NEAR(cyan, 25, 5);
}

TEST_F(dithering, cyan_magenta_highlights_avoid_double_dots) {
  channelinfo ci = make_info({make_channel(4, 1, {0, 100}), make_channel(5, 1, {0, 100}), make_channel(6, 1, {0, 100})});
  uint16_t low = 2000;  // about 6 %
  // Black is held at 0 so that only the joint treatment of cyan and magenta is seen. At 6 % of
  // 16384 pixels each ink has about 1000 dots, so the limit below allows fewer than 100 shared
  // pixels.
  page_result joint = run(ci, {0, low, low}, 0, 256, 64);
  int both = 0, c = 0, m = 0;
  for (auto &l : joint.codes)
    for (int x = 0; x < 256; ++x) {
      c += l[1][x];
      m += l[2][x];
      both += l[1][x] && l[2][x];
    }
  EXPECT_GT(c, 0);
  EXPECT_GT(m, 0);
  EXPECT_LT(both * 20, c + m);  // few pixels carry both dots
}

TEST_F(dithering, bitmap_lines) {
  channelinfo ci = make_info({make_channel(4, 1, {0, 100}), make_channel(5, 2, {0, 33, 66, 100})});
  ci.channel[1].max_ink = 0;  // a black-only print mode
  dither_class d;
  d.set_channelinfo(&ci, 1);
  dither_method m{720, 720, 720, 720, 0, 1};
  d.set_dithermethod(&m);
  ASSERT_EQ(d.begin_page(0, 64), 0);
  uint8_t bits[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The 16 source pixels start at offset 3 and land on 3 to 18; the three before them must stay
  // blank.
  z_pass *z = d.dither_bitmap_line(bits, 16, 3, 0);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(code_at(z->channel[0], x), 0) << x;
  int on = 0;
  for (int x = 3; x < 19; ++x) on += code_at(z->channel[0], x);
  EXPECT_EQ(on, 16);
  // A channel with no maximum ink yields a line of length zero, not a line of zero bytes.
  EXPECT_EQ(z->channel[1].length, 0u);
  // inverted: 0 bits are ink
  uint8_t none[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The previous line had ink from pixel 3 on, so this also shows that no old dots remain in the
  // output.
  z = d.dither_bitmap_line(none, 16, 0, 1);
  on = 0;
  for (int x = 0; x < 16; ++x) on += code_at(z->channel[0], x);
  EXPECT_EQ(on, 0);
  // a 2-bit channel prints the level of its maximum ink
  channelinfo c2 = make_info({make_channel(5, 2, {0, 33, 66, 100})});
  dither_class e;
  e.set_channelinfo(&c2, 1);
  e.set_dithermethod(&m);
  ASSERT_EQ(e.begin_page(0, 64), 0);
  z = e.dither_bitmap_line(bits, 16, 0, 0);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(code_at(z->channel[0], x), 3) << x;
}

TEST_F(dithering, long_lines_are_cut) {
  channelinfo ci = make_info({make_channel(4, 1, {0, 100})});
  dither_class d;
  d.set_channelinfo(&ci, 1);
  dither_method m{720, 720, 720, 720, 0, 1};
  d.set_dithermethod(&m);
  ASSERT_EQ(d.begin_page(0, 32), 0);
  std::vector<uint16_t> line(64, 32767);
  z_pass *z = d.dither_line(line.data(), 64, 0);
  // The page was opened for 32 pixels, so the 64 given are cut to 32, or 4 bytes at one bit each.
  EXPECT_EQ(z->channel[0].length, 4u);
  EXPECT_NE(log_text().find("dither_class::dither_line: line too long"), std::string::npos);
  // A row of zero thresholds is refused.
  EXPECT_EQ(d.set_regular_dither_info(kFine[0], 0, 0, 63), RES_BAD_DATA);
}

}  // namespace

namespace {

// Error diffusion on its vector road (four channels in the lanes of a vector, the joint
// cyan/magenta walk in the same loop) and on its scalar road gives the same dots, line
// after line: random values with white gaps (channels without ink draw no noise), spans
// that move, the largest-drop mode, and a set of channels whose levels the vector walk
// cannot compute (4-bit, more than four steps); the noise of the six-lane walk, drawn
// ahead of it, with its channels anywhere in the pixel.
TEST_F(dithering, vector_and_scalar_error_diffusion_print_the_same_dots) {
  const std::vector<uint8_t> two_bit = {0, 33, 66, 100};
  struct {
    const char *what;
    channelinfo ci;
    // Handed to set_max_drop_only; 1 restricts the output to the top level.
    int max_drop;
  } cases[] = {
      {"six inks, 2-bit", make_info({make_channel(4, 2, two_bit), make_channel(5, 2, two_bit), make_channel(6, 2, two_bit),
                                     make_channel(7, 2, two_bit), make_channel(8, 2, two_bit), make_channel(9, 2, two_bit)}),
       0},
      {"six inks, largest drop", make_info({make_channel(4, 2, two_bit), make_channel(5, 2, two_bit), make_channel(6, 2, two_bit),
                                            make_channel(7, 2, two_bit), make_channel(8, 2, two_bit), make_channel(9, 2, two_bit)}),
       1},
      {"four inks, on/off", make_info({make_channel(4, 1, {0, 100}), make_channel(5, 1, {0, 100}), make_channel(6, 1, {0, 100}),
                                       make_channel(7, 1, {0, 100})}),
       0},
      {"six inks, 4-bit", make_info({make_channel(4, 4, {0, 10, 20, 40, 60, 100}), make_channel(5, 2, two_bit),
                                     make_channel(6, 2, two_bit), make_channel(7, 2, two_bit), make_channel(8, 2, two_bit),
                                     make_channel(9, 2, two_bit)}),
       0},
      // the joint walk's channels behind the first eight of a pixel
      {"ten inks, cyan and magenta last",
       make_info({make_channel(4, 2, two_bit), make_channel(7, 2, two_bit), make_channel(8, 2, two_bit),
                  make_channel(9, 2, two_bit), make_channel(10, 2, two_bit), make_channel(11, 2, two_bit),
                  make_channel(12, 2, two_bit), make_channel(13, 2, two_bit), make_channel(5, 2, two_bit),
                  make_channel(6, 2, two_bit)}),
       0},
  };
  const uint32_t width = 700;
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Index 0 is the scalar road and index 1 the vector road, matching the value given to the
    // switch.
    std::vector<std::vector<std::vector<uint8_t>>> road[2];  // [line][channel] bytes
    for (int vector = 0; vector < 2; ++vector) {
      // The switch is not part of d, so it is turned back on after both passes for whatever runs
      // next.
      dither_allow_vector_walks(vector);
      dither_class d;
      ASSERT_EQ(d.set_channelinfo(&c.ci, 1), 0);
      dither_method m{720, 720, 720, 720, 0, 1};
      d.set_dithermethod(&m);
      ASSERT_EQ(d.begin_page(0, width), 0);
      d.set_max_drop_only(c.max_drop);
      const uint32_t n = c.ci.numchannels;
      // Restarting the generator for each road gives both the same input.
      uint32_t s = 12345;
      std::vector<uint16_t> line(width * n);
      for (int y = 0; y < 40; ++y) {
        for (auto &v : line) {
          s = s * 1103515245u + 12345u;
          const uint32_t k = s >> 16;
          // Zeros and full values are drawn per ink, not per pixel, so a pixel can have some
          // channels empty and others full.
          v = static_cast<uint16_t>(k % 5 == 0 ? 0 : k % 7 == 0 ? 32767 : k % 32768);
        }
        // Skipping a line in mid-page checks that both roads carry on alike afterwards. The empty
        // entry keeps the index equal to y.
        if (y == 7) {
          d.skip_line();
          road[vector].emplace_back();
          continue;
        }
        // Both ends of the span move: y = 4 gives offset 2 and count 694, ending at 696. The end
        // never passes width.
        const uint32_t offset = static_cast<uint32_t>(y * 13 % 50), count = width - offset - static_cast<uint32_t>(y % 9);
        z_pass *z = d.dither_line(line.data(), count, offset);
        std::vector<std::vector<uint8_t>> bytes(n);
        // The bytes are copied because d is gone by the time the two roads are compared. Comparing
        // bytes also catches differences in length.
        for (uint32_t ch = 0; ch < n; ++ch) bytes[ch].assign(z->channel[ch].data, z->channel[ch].data + z->channel[ch].length);
        road[vector].push_back(bytes);
      }
      d.end_page();
    }
    dither_allow_vector_walks(1);
    ASSERT_EQ(road[0].size(), road[1].size());
    for (size_t y = 0; y < road[0].size(); ++y) EXPECT_EQ(road[0][y], road[1][y]) << "line " << y;
  }
}

}  // namespace
