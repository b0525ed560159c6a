// test-labels: os pixel
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/pdriver_scale.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

class pixel_lines : public orvtest::machine_test {
 protected:
  void clear_log() {
    os_reset_log_writer();
    orvtest::write_file(log_path(), "");
  }
};

// Plane k of pixel p, taken bit by bit from a chunky line (reference for every layout).
// 8 planes x 1 bit has the layout of the printer's head: the first byte of a pair holds
// planes 4..7 of both pixels, the second byte planes 0..3.
unsigned ref_plane_bits(int planes, int bits, const std::vector<uint8_t> &src, int p, int k) {
  if (planes == 8 && bits == 1) {
    const uint8_t byte = src[(p / 2) * 2 + (k < 4 ? 1 : 0)];
    int nibble = (p & 1) ? byte & 0x0F : byte >> 4;
    return (nibble >> (k & 3)) & 1;
  }
  int pixel_bits = planes * bits;
  unsigned v = 0;
  for (int b = 0; b < pixel_bits; ++b) {
    int bit = p * pixel_bits + b;
    v = (v << 1) | ((src[bit >> 3] >> (7 - (bit & 7))) & 1);
  }
  return (v >> (k * bits)) & ((1u << bits) - 1);
}

TEST_F(pixel_lines, chunky_to_planar_cases) {
  uint8_t p0[8], p1[8], p2[8], p3[8];
  uint8_t *planes[4] = {p0, p1, p2, p3};
  const uint8_t two[2] = {0xAA, 0x55};
  g_support->chunky2planar(2, 1, 2, two, planes);
  EXPECT_EQ(p0[0], 0x0F);
  EXPECT_EQ(p1[0], 0xF0);
  const uint8_t four[4] = {0x1B, 0x1B, 0x1B, 0x1B};
  g_support->chunky2planar(4, 2, 4, four, planes);
  EXPECT_EQ(p0[0], 0xFF);
  EXPECT_EQ(p1[0], 0xAA);
  EXPECT_EQ(p2[0], 0x55);
  EXPECT_EQ(p3[0], 0x00);
  EXPECT_EQ(log_text(), "");

  memset(p0, 0x77, sizeof p0);
  g_support->chunky2planar(3, 1, 4, four, planes);
  g_support->chunky2planar(4, 4, 4, four, planes);
  EXPECT_EQ(p0[0], 0x77);
  EXPECT_EQ(log_text(),
            "ERROR:\r\nsupport::chunky2planar: 3 planes not supported\r\n"
            "ERROR:\r\nsupport::chunky2planar: 4 bits not supported\r\n");
  clear_log();
  // two planes with a depth of 3: logged, then converted as 4 bits
  const uint8_t one[2] = {0x3C, 0xA5};
  g_support->chunky2planar(2, 3, 2, one, planes);
  EXPECT_EQ(p0[0], 0xC5);
  EXPECT_EQ(p1[0], 0x3A);
  EXPECT_EQ(log_text(), "ERROR:\r\nsupport::chunky2planar: 3 bits not supported\r\n");
}

TEST_F(pixel_lines, chunky_to_planar_against_reference) {
  struct {
    int planes, bits;
  } layouts[] = {{2, 1}, {2, 2}, {2, 4}, {4, 1}, {4, 2}, {8, 1}, {8, 2}};
  unsigned seed = 99;
  for (auto &l : layouts)
    for (int count : {1, 2, 3, 7, 8, 9, 15, 16, 17, 40, 64, 67, 133}) {
      std::vector<uint8_t> src(count);
      for (auto &b : src) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
      std::vector<std::vector<uint8_t>> out(l.planes, std::vector<uint8_t>(count + 2, 0xEE));
      std::vector<uint8_t *> ptr;
      for (auto &o : out) ptr.push_back(o.data());
      g_support->chunky2planar(l.planes, l.bits, count, src.data(), ptr.data());
      // a part-filled last group reads as if padded with zero bytes
      int group = l.planes == 2 ? 2 : l.planes;
      int padded = (count + group - 1) / group * group;
      std::vector<uint8_t> zsrc(src);
      zsrc.resize(padded, 0);
      int pixels = padded * 8 / (l.planes * l.bits);
      int per_byte = 8 / l.bits;
      int plane_bytes = (pixels + per_byte - 1) / per_byte;
      for (int k = 0; k < l.planes; ++k) {
        for (int p = 0; p < plane_bytes * per_byte; ++p) {
          unsigned want = p < pixels ? ref_plane_bits(l.planes, l.bits, zsrc, p, k) : 0;
          unsigned got = (out[k][p / per_byte] >> (8 - l.bits * (p % per_byte + 1))) & ((1u << l.bits) - 1);
          ASSERT_EQ(got, want) << l.planes << "x" << l.bits << " count " << count << " plane " << k << " pixel " << p;
        }
        EXPECT_EQ(out[k][plane_bytes], 0xEE) << "wrote behind the plane";
      }
    }
  uint8_t a[1], b[1], c[1], d[1];
  uint8_t *pl[4] = {a, b, c, d};
  const uint8_t s[4] = {0xF0, 0x0F, 0xFF, 0x00};
  g_support->chunky2planar_1bit(4, 4, s, pl);
  EXPECT_EQ(a[0], 0x9C);  // pixels F 0 0 F F F 0 0, bit 0 of each
  EXPECT_EQ(log_text(), "");
}

TEST_F(pixel_lines, copy_bits_touches_only_the_run) {
  uint8_t src[1] = {0xE0};
  uint8_t dst[3] = {0x00, 0x00, 0x00};
  g_support->copy_bits(src, 0, dst, 6, 3);
  EXPECT_EQ(dst[0], 0x03);
  EXPECT_EQ(dst[1], 0x80);
  EXPECT_EQ(dst[2], 0x00);
  // all offsets and lengths against a bit-by-bit copy; the bytes around the run keep 0x5A
  unsigned seed = 5;
  std::vector<uint8_t> s(12);
  for (auto &b : s) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  for (unsigned so = 0; so < 16; ++so)
    for (unsigned d = 0; d < 16; ++d)
      for (unsigned n = 0; n <= 60; ++n) {
        std::vector<uint8_t> out(12, 0x5A), want(12, 0x5A);
        // the source is handed over cut to the bytes of the run, so a read outside it
        // is caught by the sanitizer
        unsigned first = so >> 3, last = n ? (so + n - 1) >> 3 : first;
        std::vector<uint8_t> cut(s.begin() + first, s.begin() + last + 1);
        g_support->copy_bits(cut.data() - first, so, out.data(), d, n);
        for (unsigned i = 0; i < n; ++i) {
          unsigned bit = (s[(so + i) >> 3] >> (7 - ((so + i) & 7))) & 1;
          unsigned at = d + i;
          want[at >> 3] = static_cast<uint8_t>((want[at >> 3] & ~(0x80 >> (at & 7))) | (bit << (7 - (at & 7))));
        }
        ASSERT_EQ(out, want) << so << " " << d << " " << n;
      }
}

TEST_F(pixel_lines, scale_array_and_bitmap) {
  struct {
    int count, target;
    std::vector<int> want;
  } cases[] = {{4, 6, {0, 1, 0, 1}}, {4, 2, {-1, 0, -1, 0}}, {3, 3, {0, 0, 0}}, {2, 7, {2, 3}}};
  for (auto &c : cases) {
    int16_t *a = g_support->build_scale_array(c.count, c.target);
    ASSERT_NE(a, nullptr);
    int sum = 0;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(a[i], c.want[i]) << c.count << "->" << c.target << " at " << i;
      sum += a[i] + 1;
    }
    EXPECT_EQ(sum, c.target);
    g_support->release(a);
  }
  int16_t *a = g_support->build_scale_array(4, 6);
  const uint8_t src[1] = {0xB0};  // 1, 0, 1, 1
  uint8_t dst[2] = {0xFF, 0xFF};
  pdriver_class::scale_bitmap(src, 4, dst, 6, a);
  EXPECT_EQ(dst[0], 0x9C);  // 1 0 0 1 1 1, zeros behind
  EXPECT_EQ(dst[1], 0xFF);
  EXPECT_EQ(log_text(), "");
  // a wrong expectation is logged; nothing is written behind the expected length
  uint8_t small[2] = {0x11, 0x22};
  pdriver_class::scale_bitmap(src, 4, small, 4, a);
  EXPECT_EQ(small[0], 0x9C);
  EXPECT_EQ(small[1], 0x22);
  EXPECT_EQ(log_text(), "FATAL ERROR:\r\npdriver_class::scale_bitmap: wrong length should be 4 was 6\r\n");
  g_support->release(a);
  // 20 source pixels to 37: exactly 37 bits come out
  int16_t *b = g_support->build_scale_array(20, 37);
  const uint8_t ones[3] = {0xFF, 0xFF, 0xFF};
  uint8_t out[6] = {0, 0, 0, 0, 0, 0xAB};
  clear_log();
  pdriver_class::scale_bitmap(ones, 20, out, 37, b);
  EXPECT_EQ(out[3], 0xFF);
  EXPECT_EQ(out[4], 0xF8);
  EXPECT_EQ(out[5], 0xAB);
  EXPECT_EQ(log_text(), "");
  g_support->release(b);
  EXPECT_EQ(g_support->allocations(), nullptr);
}

TEST_F(pixel_lines, fill_pixels) {
  uint8_t line[13];
  memset(line, 0xEE, sizeof line);
  EXPECT_EQ(g_support->fill_pixels(line, 1, 2, 3, 4, 0), 0);
  EXPECT_EQ(line[0], 0xEE);
  EXPECT_EQ(g_support->fill_pixels(line, 1, 2, 3, 0xFF, 3), 0);
  const uint8_t want[13] = {1, 2, 3, 0xFF, 1, 2, 3, 0xFF, 1, 2, 3, 0xFF, 0xEE};
  EXPECT_EQ(memcmp(line, want, 13), 0);
}

// The first call of the process: its accumulator starts at -12.
TEST_F(pixel_lines, shuffle_dots_random_walk) {
  // one 1-bit dot in the first line with threshold 0: -12 is not above 0, so it stays
  // and the accumulator becomes 88; the next dot (acc 88 > 0) moves.
  uint8_t a[1] = {0xC0}, b[1] = {0x00};
  g_support->shuffle_dots(1, 0, 1, a, b);
  EXPECT_EQ(a[0], 0x80);
  EXPECT_EQ(b[0], 0x40);
  // 2-bit pixels: both lines set -> 0; first only with threshold 30 -> -30 + 100 = 70;
  // second only -> 70 - 30 = 40, stays (whatever the start value)
  uint8_t c[1] = {0xF0}, d[1] = {0xC3};
  g_support->shuffle_dots(2, 30, 1, c, d);
  EXPECT_EQ(c[0], 0xF0);
  EXPECT_EQ(d[0], 0xC3);
  // second only with a large threshold moves back to the first line
  uint8_t e[1] = {0x00}, f[1] = {0x01};
  g_support->shuffle_dots(8, 1000, 1, e, f);
  EXPECT_EQ(e[0], 0x01);
  EXPECT_EQ(f[0], 0x00);
}

}  // namespace
