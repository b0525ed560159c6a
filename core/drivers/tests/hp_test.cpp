// test-labels: hp
// The HP driver: planar pages and contone pages of each compression method decoded
// back to their dots and pixels, the job and page commands, the skipped empty lines,
// and PJL names that must stay names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/drivers/hp_class.h"
#include "core/os/core.h"
#include "core/os/results.h"
#include "tools/pcl/pcl_decode.h"
#include "support/capture_fixture.h"

namespace {

using drvtest::has;

// A channel for a setup: the ink's number and how many bit planes make up one of its pixels. Two
// planes give 1 << 2 = 4 dot levels in records(), one plane gives 2.
struct ink {
  uint8_t number;
  uint8_t planes = 1;
};

// One test case's printer and page; cases name just the members that differ from these defaults.
// The 203 pixels are deliberately not a multiple of 8: a line takes 26 bytes, and only 3 bits of
// the last one are used.
struct setup {
  const char *model = "OJ8600";
  int32_t mode = 0, level = 45;
  // A color_dpi of 0 means colour comes at the full width; make_data() halves the colour lines for
  // every other value.
  int32_t dpi = 600, color_dpi = 0;
  int32_t pixels = 203, lines = 40;
  int32_t contone = 0;
  int32_t duplex = 0;
  std::vector<ink> inks = {{4}, {5}, {6}, {7}};
};

// The records and the dots live in the fixture, and the order is records(), make_data(), print().
// Since print() reads the fixture rather than the setup, a test may change a record or a line in
// between, as several below do.
class hp_test : public drvtest::capture_test {
 protected:
  // Clears all three records before filling them, so that one test can run several cases without
  // values left over from the last one.
  void records(const setup &s) {
    memset(&doc, 0, sizeof doc);
    memset(&page, 0, sizeof page);
    memset(&ch, 0, sizeof ch);
    strcpy(doc.module, "HP");
    snprintf(doc.printer_id, sizeof doc.printer_id, "%s", s.model);
    strcpy(doc.job_name, "test page");
    strcpy(doc.user_name, "tester");
    doc.copies = 1;
    doc.driver_params[0] = s.mode, doc.driver_params[1] = s.level;
    doc.duplex_params[0] = s.duplex;
    page.color_mode = 2;
    page.width = 8500, page.height = 11000;
    page.margin_left = page.margin_right = page.margin_top = page.margin_bottom = 130;
    page.printer_dpi_x = page.dither_dpi_x = page.printer_dpi_y = page.dither_dpi_y = s.dpi;
    page.color_dpi_x = page.color_dpi_y = s.color_dpi;
    page.printer_line_width = s.pixels, page.printer_page_height = s.lines;
    page.cartridge_params[1] = s.contone;
    page.size_params[0] = 2;
    ch.numchannels = ch.orgchannels = static_cast<uint16_t>(s.inks.size());
    for (size_t c = 0; c < s.inks.size(); ++c) {
      channelinfo_entry &e = ch.channel[c];
      e.ink = e.output_ink = s.inks[c].number;
      e.planes = s.inks[c].planes;
      // Contone channels carry one byte a pixel; dithered ones carry one bit a pixel in each
      // plane, so bits equals planes there.
      e.bits = s.contone ? 8 : s.inks[c].planes;
      e.level_count = static_cast<uint8_t>(s.contone ? 255 : 1 << s.inks[c].planes);
    }
    pixels = s.pixels;
  }

  // dots (or contone values) per channel and plane; some lines stay white
  void make_data(const setup &s, uint32_t seed, int density) {
    // A fixed seed gives the same dots on every run, because the standard defines the sequence of
    // mt19937; a failing line can be reproduced by its number.
    std::mt19937 gen(seed);
    data.assign(s.inks.size(), {});
    for (size_t c = 0; c < s.inks.size(); ++c) {
      const int planes = s.contone ? 1 : s.inks[c].planes;
      // colour at half the black resolution comes in lines of half the width
      const int w = s.color_dpi && s.inks[c].number != 4 ? (s.pixels + 1) / 2 : s.pixels;
      // One byte a pixel for contone, otherwise the bits rounded up to whole bytes: 203 dots take
      // 26 bytes, and a half-width colour line of 102 dots takes 13.
      const int bytes = s.contone ? w : (w + 7) / 8;
      data[c].assign(static_cast<size_t>(s.lines), std::vector<std::vector<uint8_t>>(planes, std::vector<uint8_t>(bytes, 0)));
      for (int y = 0; y < s.lines; ++y) {
        // About one line in five stays zero, decided for each channel by itself. A line can
        // therefore be white in one channel and inked in another, and counts as empty in print()
        // only when all channels are zero.
        if (gen() % 5 == 0) continue;
        for (int p = 0; p < planes; ++p) {
          auto &row = data[c][y][p];
          if (s.contone) {
            // smooth ramps with flat runs and noise: every pixel method path is taken
            int v = static_cast<int>(gen() % 256);
            for (int x = 0; x < s.pixels; ++x) {
              const int k = static_cast<int>(gen() % 10);
              if (k < 3) v = (v + static_cast<int>(gen() % 7) - 3) & 255;
              else if (k < 4) v = static_cast<int>(gen() % 256);
              row[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
            }
            continue;
          }
          // The leftmost dot is the highest bit of its byte: dot 10 is 0x20 in byte 1. Density is
          // a percentage, so 100 sets every dot of a line that was not left white.
          for (int x = 0; x < w; ++x)
            if (static_cast<int>(gen() % 100) < density) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
      }
    }
  }

  // Sends the same data as every page of one document and returns the first error. The page loop
  // stops at a failure, but the document is still ended and the port flushed.
  int32_t print(hp_class &d, int32_t pages = 1) {
    int32_t r = d.begin_document(&port, &doc);
    for (int32_t p = 0; !r && p < pages; ++p) {
      page.page_number = p + 1;
      if ((r = d.begin_page(&page, &ch)) != 0) break;
      for (size_t y = 0; !r && !data.empty() && y < data[0].size(); ++y) {
        z_pass z;
        memset(&z, 0, sizeof z);
        z.numchannels = ch.numchannels;
        std::vector<std::vector<std::vector<uint8_t>>> copy(data.size());  // the driver may work in the line
        bool empty = true;
        for (int c = 0; c < ch.numchannels; ++c) {
          z.channel[c].info = ch.channel[c];
          // The pointers handed to the driver go into this copy, so data stays unchanged for the
          // next page and for the comparison with the decoded output.
          copy[c] = data[c][y];
          auto &planes = copy[c];
          // The first plane is given twice, as the channel's own data and as plane 0 of the plane
          // list; further planes are only in the list.
          z.channel[c].data = planes[0].data();
          z.channel[c].length = static_cast<uint32_t>(planes[0].size());
          for (size_t p = 0; p < planes.size(); ++p) {
            z.channel[c].plane_data[p] = planes[p].data();
            z.channel[c].plane_length[p] = static_cast<uint32_t>(planes[p].size());
            for (uint8_t b : planes[p]) empty = empty && b == 0;
          }
        }
        // White lines take both routes: odd ones go through print_empty_line(), even ones go
        // through print_line() as zero bytes. The contone test relies on this split when it
        // decides which lines may be absent.
        r = empty && y % 2 ? d.print_empty_line() : d.print_line(&z);
      }
      if (!r) r = d.end_page();
    }
    int32_t e = d.end_document();
    int32_t f = port.flush(0);
    return r ? r : e ? e : f;
  }

  docinfo doc;
  pageinfo page;
  channelinfo ch;
  std::vector<std::vector<std::vector<std::vector<uint8_t>>>> data;  // [channel][line][plane]
  int32_t pixels = 0;
};

// Drops trailing zero bytes, the form in which the decoder's rows are compared; a white row
// becomes an empty vector.
std::vector<uint8_t> stripped(std::vector<uint8_t> v) {
  while (!v.empty() && v.back() == 0) v.pop_back();
  return v;
}

TEST_F(hp_test, planar_pages_decode_to_their_dots) {
  struct {
    const char *name;
    setup s;
    int yr;  // black rows a raster line
  } cases[] = {
      {"KCMY 600", {}, 1},
      {"CMY gets an empty black", {.inks = {{5}, {6}, {7}}}, 1},
      {"black 600 over colour 300", {.dpi = 600, .color_dpi = 300}, 2},
      {"two-plane colour", {.level = 50, .inks = {{4}, {5, 2}, {6, 2}, {7, 2}}}, 1},
      {"older level 30", {.level = 30}, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    records(c.s);
    make_data(c.s, 5, 30);
    if (c.yr == 2)  // colour comes once a raster line: only its second line prints
      for (size_t ci = 1; ci < data.size(); ++ci)
        for (size_t y = 0; y < data[ci].size(); y += 2)
          for (auto &p : data[ci][y]) std::fill(p.begin(), p.end(), 0);
    hp_class d;
    ASSERT_EQ(print(d), 0) << log_text();
    pcldec::result r = pcldec::decode(out);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.pages.size(), 1u);
    const pcldec::page &pg = r.pages[0];
    // Without ink 4 the driver puts a black component in front, so channel 0 of the data is
    // component 1 of the decoded page.
    const bool added = c.s.inks.size() == 3;
    ASSERT_EQ(pg.comps.size(), added ? 4u : c.s.inks.size());
    EXPECT_EQ(pg.comps[0].rows, c.yr);
    for (size_t ci = 0; ci < c.s.inks.size(); ++ci) {
      const int comp = static_cast<int>(added ? ci + 1 : ci);
      for (int y = 0; y < c.s.lines; ++y)
        for (size_t p = 0; p < data[ci][y].size(); ++p) {
          // colour at a lower resolution sits in the raster line of its pair
          const int line = comp == 0 ? y : y / c.yr;
          if (comp && y % c.yr != c.yr - 1) continue;
          ASSERT_EQ(pg.row(comp, static_cast<int>(p), line), stripped(data[ci][y][p]))
              << "channel " << ci << " line " << y << " plane " << p;
        }
    }
    // The added black must be declared as a component yet carry no row at all.
    if (added) {
      for (const auto &pl : pg.planes[0]) EXPECT_TRUE(pl.empty());
    }
  }
}

TEST_F(hp_test, contone_pages_decode_to_their_pixels) {
  struct {
    const char *name;
    setup s;
    // The compression method that the driver should choose for the setup, and the bytes a pixel in
    // the decoded page.
    int method, size;
  } cases[] = {
      {"RGB method 10", {.contone = 1, .inks = {{5}, {6}, {7}}}, 10, 3},
      {"CMYK method 15", {.contone = 1}, 15, 4},
      {"PCL with PJL, delta row", {.mode = 1, .level = 140, .contone = 1, .inks = {{5}, {6}, {7}}}, 3, 3},
      {"large format RGB method 10", {.model = "Z2100", .mode = 2, .contone = 1, .inks = {{5}, {6}, {7}}}, 10, 3},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    records(c.s);
    // Density plays no part for contone data, which is made from ramps and noise.
    make_data(c.s, 9, 0);
    hp_class d;
    ASSERT_EQ(print(d), 0) << log_text();
    EXPECT_EQ(d.info().method, c.method);
    pcldec::result r = pcldec::decode(out);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.pages.size(), 1u);
    const pcldec::page &pg = r.pages[0];
    ASSERT_EQ(pg.contone, c.size);
    const int n = c.s.pixels;
    for (int y = 0; y < c.s.lines; ++y) {
      bool white = true;
      std::vector<uint8_t> want(static_cast<size_t>(n) * c.size);
      for (int x = 0; x < n; ++x)
        for (size_t ci = 0; ci < data.size(); ++ci) {
          const uint8_t v = data[ci][y][0][static_cast<size_t>(x)];
          white = white && v == 0;
          // Three-channel pages are sent as RGB, the complement of the ink: 0x10 becomes 0xEF, and
          // white is 0xFF. Four-channel pages keep the ink values, so white is 0.
          if (c.size == 3) want[static_cast<size_t>(x) * 3 + ci] = static_cast<uint8_t>(~v);
          else want[static_cast<size_t>(x) * 4 + ci] = v;
        }
      auto it = pg.pixels.find(y);
      // These lines went through print_empty_line(), so the decoder may have no entry for them; if
      // it has one, it must be white. An even white line was sent as data and must be there.
      if (white && y % 2) {
        EXPECT_TRUE(it == pg.pixels.end() || std::all_of(it->second.begin(), it->second.end(), [&](uint8_t b) {
                      return b == (c.size == 3 ? 0xFF : 0x00);
                    })) << "line " << y;
        continue;
      }
      ASSERT_TRUE(it != pg.pixels.end()) << "line " << y;
      std::vector<uint8_t> got = it->second;
      if (c.method == 10)  // the lowest bit of blue is not carried
        for (int x = 0; x < n; ++x) got[static_cast<size_t>(x) * 3 + 2] &= 0xFE, want[static_cast<size_t>(x) * 3 + 2] &= 0xFE;
      ASSERT_EQ(got, want) << "line " << y;
    }
  }
}

// Rows against their seeds: long literals and runs (count extensions), offsets past 255,
// rows equal to the seed, and one-pixel rows.
TEST(hp_pixel_methods, rows_decode_against_their_seeds) {
  std::mt19937 gen(3);
  for (int method : {10, 15}) {
    // Method 10 is tried with three-byte pixels only, as its compressor takes no pixel size;
    // method 15 takes one.
    for (int size : method == 10 ? std::vector<int>{3} : std::vector<int>{1, 3, 4}) {
      for (int n : {1, 2, 9, 300, 700}) {
        std::vector<uint8_t> seed(static_cast<size_t>(n) * size), row(seed.size()), ref, out(hp_class::method_buffer_size(n, size));
        for (auto &b : seed) b = static_cast<uint8_t>(gen());
        for (int kind = 0; kind < 5; ++kind) {
          SCOPED_TRACE("method " + std::to_string(method) + " size " + std::to_string(size) + " n " + std::to_string(n) +
                       " kind " + std::to_string(kind));
          for (int x = 0; x < n; ++x)
            for (int i = 0; i < size; ++i) {
              uint8_t &b = row[static_cast<size_t>(x) * size + i];
              const uint8_t s = seed[static_cast<size_t>(x) * size + i];
              switch (kind) {
                case 0: b = s; break;                                       // the seed again
                case 1: b = static_cast<uint8_t>(gen()); break;             // one long literal
                case 2: b = static_cast<uint8_t>(x < n / 2 ? 7 : 200); break;  // two long runs
                case 3: b = static_cast<uint8_t>(s + (gen() % 5) - 2); break;  // small differences
                // Pixels 280 to 299 of each 300 change and the rest repeat the seed. A row of 700
                // thus has gaps of 280 equal pixels, more than one offset byte can hold; rows of
                // up to 9 pixels come out equal to their seed.
                default: b = x % 300 < 280 ? s : static_cast<uint8_t>(x);   // long offsets
              }
            }
          // The decoder needs the row as it was before compression, and the compressor overwrites
          // the seed it is given.
          ref = seed;
          std::vector<uint8_t> s2 = seed, r2 = row;
          const uint32_t len = method == 10 ? hp_class::compress_method10(n, r2.data(), s2.data(), out.data())
                                            : hp_class::compress_method15(n, size, r2.data(), s2.data(), out.data());
          ASSERT_LE(len, out.size());
          EXPECT_EQ(s2, row);  // the seed follows the row
          EXPECT_EQ(r2, row);  // the guard is undone
          std::vector<uint8_t> got(row.size());
          ASSERT_EQ(pcldec::decode_pixels(method, size, n, out.data(), static_cast<int>(len), ref.data(), got.data()), 0);
          std::vector<uint8_t> want = row;
          if (method == 10)
            for (int x = 0; x < n; ++x) got[static_cast<size_t>(x) * 3 + 2] &= 0xFE, want[static_cast<size_t>(x) * 3 + 2] &= 0xFE;
          ASSERT_EQ(got, want);
          // For n = 700 the bound is 3 + 696 / 255 + 1 + 4 = 10 bytes. For n = 2 the division is
          // done in int and truncates -2 / 255 to 0, so nothing negative reaches the unsigned sum.
          if (kind == 0 && n > 1) {
            EXPECT_LE(len, 3u + (n - 1 - 3) / 255 + 1 + 4) << "a row equal to its seed is one offset and the last pixel";
          }
          // Each kind is coded against the row of the kind before it, as lines follow one another
          // on a page.
          seed = row;
        }
      }
    }
  }
}

TEST_F(hp_test, job_headers_by_language_level) {
  // The literal is split after \x1b because E is a hexadecimal digit and would otherwise be read
  // as part of the escape.
  const std::string pcl3gui = std::string("\x1b" "E\x1b%-12345X@PJL ENTER LANGUAGE=PCL3GUI\n");
  const std::string sleek = std::string("\x1b" "E\x1b%-12345X@PJL ENTER LANGUAGE=PCLSLEEK\n");
  struct {
    int level;
    std::string after;
  } cases[] = {{50, pcl3gui}, {45, sleek}, {30, ""}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.level);
    out.clear();
    setup s;
    s.level = c.level, s.lines = 4;
    records(s);
    make_data(s, 1, 10);
    hp_class d;
    ASSERT_EQ(print(d), 0);
    // Every level starts with 512 zero bytes, ahead of any language switch.
    EXPECT_EQ(out.substr(0, 512), std::string(512, '\0'));
    EXPECT_EQ(out.substr(512, c.after.size()), c.after);
    if (c.level == 30) {
      EXPECT_EQ(out[512], '\x1b');
    }
    // From level 40 on, the closing reset is followed by the universal exit sequence; level 30 is
    // checked for the reset alone.
    EXPECT_TRUE(has(out, c.level >= 40 ? std::string("\x1b*rbC\f\x1b" "E\x1b%-12345X") : std::string("\x1b*rbC\f\x1b" "E")));
  }
}

TEST_F(hp_test, page_commands) {
  setup s;
  s.level = 50, s.lines = 3;
  records(s);
  page.margin_left = page.margin_right = page.margin_top = page.margin_bottom = 0;  // borderless
  page.size_params[0] = 101;
  make_data(s, 1, 10);
  hp_class d;
  ASSERT_EQ(print(d), 0);
  const hp_page_values &v = d.info();
  EXPECT_EQ(v.value_a, 36);
  EXPECT_EQ(v.value_b, 38);
  // Builds a command with a five-byte payload, appended byte by byte because the payload contains
  // zeros.
  auto o5 = [](std::initializer_list<int> b) {
    std::string t = "\x1b*o5W";
    for (int x : b) t.push_back(static_cast<char>(x));
    return t;
  };
  // Thousandths of an inch to dots, rounded to nearest: 8380 at 600 dpi is 5028 dots, sent as 00
  // 13 A4, and 10870 is 6522, sent as 00 19 7A.
  const int w = (600 * (8500 - 120) + 500) / 1000, h = (600 * (11000 - 130) + 500) / 1000;
  EXPECT_TRUE(has(out, o5({0x0E, 0x05, w >> 16, (w >> 8) & 255, w & 255})));
  EXPECT_TRUE(has(out, o5({0x0E, 0x06, h >> 16, (h >> 8) & 255, h & 255})));
  EXPECT_TRUE(has(out, o5({0x0E, 0x02, 0, 0, 38})));
  EXPECT_TRUE(has(out, o5({0x0E, 0x01, 0, 0, 36})));
  EXPECT_TRUE(has(out, "\x1b&l-2H\x1b&l0E\x1b&l0L\x1b*p0Y\x1b*p0X"));
  // the plane configuration: four components, 600 dpi, two levels each
  std::string cfg = "\x1b*g26W";
  // Two leading bytes and four components of six bytes make the 26 announced. The bytes 02 58 are
  // 600, and the lengths are given explicitly because the strings contain zero bytes.
  cfg += std::string("\x02\x04", 2);
  for (int i = 0; i < 4; ++i) cfg += std::string("\x02\x58\x02\x58\x00\x02", 6);
  EXPECT_TRUE(has(out, cfg));
  EXPECT_TRUE(has(out, "\x1b*r1A\x1b*b2M\x1b*b0Y"));
}

TEST_F(hp_test, empty_lines_are_skipped_at_most_a_thousand_at_a_time) {
  setup s;
  s.lines = 1202;
  records(s);
  make_data(s, 2, 20);
  for (int y = 0; y < 1202; ++y)
    for (auto &c : data)
      for (auto &p : c[y]) std::fill(p.begin(), p.end(), 0);
  // Only the first and last lines carry a dot, leaving 1200 empty lines between them.
  for (auto &c : data) c[0][0][0] = c[1201][0][0] = 0x80;
  hp_class d;
  ASSERT_EQ(print(d), 0);
  // The skip of 1000 is followed by one raster line with four empty planes, which itself uses up a
  // line; the remaining 199 complete the 1200. The row check at 1201 would show a count that is
  // off by one.
  const size_t a = out.find("\x1b*b1000Y\x1b*b0v0v0v0W"), b = out.find("\x1b*b199Y\x1b*b");
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
  pcldec::result r = pcldec::decode(out);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.pages[0].row(0, 0, 1201), std::vector<uint8_t>{0x80});
}

TEST_F(hp_test, duplex_documents_end_on_a_back_side) {
  setup s;
  s.duplex = 1, s.lines = 2;
  records(s);
  make_data(s, 1, 10);
  hp_class d;
  // Three pages end on a front side, so one more form feed is expected for the blank back; the
  // decoder must still count three pages.
  ASSERT_EQ(print(d, 3), 0);
  EXPECT_TRUE(has(out, "\x1b*rbC\f\x1b&l-2H\f\x1b" "E"));
  EXPECT_EQ(pcldec::decode(out).pages.size(), 3u);
}

TEST_F(hp_test, exit_and_abort_sequences) {
  hp_class d;
  uint8_t buf[16] = {};
  uint32_t trailing = 0;
  // The full sequence is 15 bytes, 6 to end the raster and eject the page and 9 for the exit
  // sequence, which is the trailing count. The return value is that full length even though the
  // buffer takes only 10 bytes.
  EXPECT_EQ(d.driver_exit_sequence(buf, 10, &trailing), 15);
  EXPECT_EQ(trailing, 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 10), std::string("\x1b*rbC\f\x1b%-1"));
  // Nothing may be written past the size that was passed in.
  EXPECT_EQ(buf[10], 0);
  uint8_t *block = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(d.driver_get_abort_sequence(&block, &n), 0);
  ASSERT_EQ(n, 27u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(block), n), std::string("\x1b%-12345X@PJL EOJ\n\x1b%-12345X"));
  // The block belongs to the caller, who gives it back through the support interface.
  g_support->memfree(block);
}

TEST_F(hp_test, names_in_pjl_stay_names) {
  for (const char *model : {"LJ", "Z3100"}) {
    SCOPED_TRACE(model);
    out.clear();
    setup s;
    s.model = model, s.mode = model[0] == 'Z' ? 2 : 1, s.level = 140, s.lines = 2;
    if (s.mode == 1) s.inks = {{4}};  // a black laser printer
    records(s);
    // The quote would end the PJL string and the line feed would start a command line of its own.
    // Quote, line feeds and escape are each expected as an underscore, while the remaining text is
    // kept.
    strcpy(doc.job_name, "x\"\n@PJL SET COPIES=99\n\x1b" "E");
    strcpy(doc.user_name, "a\"b\\");
    make_data(s, 1, 10);
    hp_class d;
    ASSERT_EQ(print(d), 0);
    pcldec::result r = pcldec::decode(out);
    ASSERT_TRUE(r.error.empty()) << r.error;
    int names = 0;
    for (auto &l : r.pjl) {
      // rfind with position 0 matches only at the start of the line, so the same words inside the
      // quoted job name do not count.
      EXPECT_NE(l.rfind("@PJL SET COPIES", 0), 0u) << l;
      if (l.rfind("@PJL SET JOBNAME", 0) == 0) {
        EXPECT_EQ(l, "@PJL SET JOBNAME = \"x__@PJL SET COPIES=99__E\"");
        ++names;
      }
      if (l.rfind("@PJL SET USERNAME", 0) == 0) {
        EXPECT_EQ(l, "@PJL SET USERNAME = \"a_b_\"");
      }
    }
    // Counting the lines keeps the loop from passing when no job name was sent at all.
    EXPECT_EQ(names, 1);
  }
}

TEST_F(hp_test, lines_that_do_not_fit_are_refused) {
  setup s;
  s.lines = 2;
  records(s);
  make_data(s, 1, 100);
  // A line of 203 dots is 26 bytes, while a page of 40 dots needs only 5.
  page.printer_line_width = 40;  // the page is narrower than the lines
  hp_class d;
  EXPECT_EQ(print(d), RES_BAD_DATA);
  EXPECT_TRUE(has(log_text(), "does not fit channel")) << log_text();
  out.clear();
  records(s);
  make_data(s, 1, 100);
  ch.channel[1].planes = 2, ch.channel[1].level_count = 4;  // a head of 2 planes, lines of 1
  for (auto &l : data[1]) l.resize(1);
  hp_class e;
  page.printer_line_width = s.pixels;
  int32_t r = e.begin_document(&port, &doc);
  ASSERT_EQ(r, 0);
  ASSERT_EQ(e.begin_page(&page, &ch), 0);
  // The page was begun with two planes for channel 1, and the line now claims one. The line is
  // built by hand because print() takes the page's and the line's channel data from the same
  // record and could not make them differ.
  ch.channel[1].planes = 1;
  z_pass z;
  memset(&z, 0, sizeof z);
  z.numchannels = 4;
  for (int c = 0; c < 4; ++c) {
    z.channel[c].info = ch.channel[c];
    z.channel[c].data = data[c][0][0].data();
    z.channel[c].length = static_cast<uint32_t>(data[c][0][0].size());
  }
  EXPECT_EQ(e.print_line(&z), RES_BAD_DATA);
  EXPECT_TRUE(has(log_text(), "number of planes wrong - channel 1 got 1 wanted 2")) << log_text();
}

}  // namespace
