// test-labels: canon
// Canon soft weave: S200 passes decoded back to the dithered dots, and the pass commands
// of the i320 family (feeds, sweeps, black-only passes, page flush).
#include <gtest/gtest.h>

#include <string>

#include "support/canon_fixture.h"

namespace {

using canontest::bytes;
using canontest::has;
using canontest::page_setup;

// Prints small pages through canon_class and checks the bytes sent, mostly by decoding them back
// to dots. A test fills a page_setup, builds the records and then the dots, and prints on a new
// driver; the fixture's rows hold the dots to send and out holds the output. Tests that loop over
// decoded pages clear out first, so that each case is judged on its own bytes. Two tests look
// closer, at the raw pass commands and at the driver's flush count.
class canon_weave_test : public canontest::canon_test {};

TEST_F(canon_weave_test, s200_passes_decode_to_their_dots) {
  struct {
    int dpi, lines;
    bool black_only;
  } cases[] = {{720, 300, false}, {360, 200, false}, {720, 260, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.dpi);
    out.clear();
    page_setup s;
    // 80 pixels fill exactly 10 bytes, so no pad bits occur here.
    s.model = "S200", s.dpi_x = s.dpi_y = c.dpi, s.lines = c.lines, s.pixels = 80;
    s.inks = {{CANON_K}, {CANON_C}, {CANON_M}, {CANON_Y}};
    make_records(s);
    make_dots(s, 9, 25);
    // Must follow make_dots, which fills the channels that a black-only case empties again.
    if (c.black_only) clear_colour_channels();
    canon_class d;
    ASSERT_EQ(print_document(d), 0);
    // The driver works at 720 across even for the 360 dpi case, while the decoder is given the
    // page's own resolution.
    EXPECT_EQ(d.info().x_res, 720);
    canondec::result r = canondec::decode(out, canondec::printer_options("S200", c.dpi));
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_GT(r.pages[0].passes, 0);
    expect_page_matches(r, 0, "KCMY");
    // the page ends with the S200 trailer feed before the common trailer
    EXPECT_TRUE(has(out, bytes({0x1B, 0x28, 0x65, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x01, 0x0C})));
  }
}

// A line whose width is no whole number of bytes may carry bits past its width; the
// weave sends only the line's own dots.
TEST_F(canon_weave_test, s200_pad_bits_past_the_width_are_not_sent) {
  page_setup s;
  // 77 pixels need 10 bytes, which leaves 80 - 77 = 3 pad bits in the last one.
  s.model = "S200", s.dpi_x = s.dpi_y = 720, s.lines = 120, s.pixels = 77;
  s.inks = {{CANON_K}, {CANON_C}, {CANON_M}, {CANON_Y}};
  make_records(s);
  make_dots(s, 5, 30);
  // Taken before the pad bits are set, because the decoded page has to match the dots without
  // them.
  const auto clean = rows;
  for (auto &channel : rows)
    for (auto &l : channel)
      if (!l.empty()) l.back() |= 0x07;  // the three bits past pixel 77
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  // The page was printed with the pad bits set; the comparison below needs the rows without them.
  rows = clean;
  canondec::result r = canondec::decode(out, canondec::printer_options("S200", 720));
  expect_page_matches(r, 0, "KCMY");
  for (auto &[letter, ch_] : r.pages[0].channels) {
    for (auto &[y, planes] : ch_.lines) {
      for (auto &plane : planes) {
        // A plane shorter than 10 bytes doesn't reach the byte with the pad bits.
        if (plane.size() < 10) continue;
        // Byte 9 holds pixels 72 to 79, highest bit first, so the mask 0x07 picks 77 to 79.
        ASSERT_EQ(plane[9] & 0x07, 0) << letter << " line " << y;
      }
    }
  }
}

TEST_F(canon_weave_test, i320_sweeps_decode_to_their_dots) {
  struct {
    int lines;
    bool black_only;
    int m1;  // above 1: one-way sweeps
    int dpi;
  } cases[] = {{700, false, 0, 600}, {400, true, 0, 600}, {500, false, 3, 600}, {300, false, 0, 300}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.dpi);
    out.clear();
    page_setup s;
    s.model = "i320", s.lines = c.lines, s.pixels = 300, s.d1 = 2, s.mode[0] = c.m1, s.dpi_x = s.dpi_y = c.dpi;
    make_records(s);
    make_dots(s, 21, 15);
    if (c.black_only) clear_colour_channels();
    canon_class d;
    ASSERT_EQ(print_document(d), 0) << log_text();
    // The horizontal start scales with the resolution: -406 at 600 dpi and -203 at 300 dpi are the
    // same distance.
    canondec::result r = canondec::decode(out, canondec::printer_options("i320", c.dpi, c.dpi == 300 ? -203 : -406, c.dpi));
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_GT(r.pages[0].passes, 1);
    expect_page_matches(r, 0, "KCMY");
  }
}

TEST_F(canon_weave_test, ip1500_and_ip2200_block_sweeps_decode_to_their_dots) {
  struct {
    const char *model;
    int margins;
    bool black_only;
  } cases[] = {{"ip1500", 100, false}, {"ip1500", 100, true}, {"ip1500", 0, false}, {"ip2200", 100, false},
               {"ip2200", 100, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.model) + (c.margins ? "" : " borderless") + (c.black_only ? " black" : ""));
    out.clear();
    page_setup s;
    s.model = c.model, s.lines = 500, s.pixels = 300;
    // All four margins are equal; 0 makes the page borderless, which the decoder is told through
    // its last option.
    s.min_left = s.min_right = s.min_top = s.min_bottom = c.margins;
    make_records(s);
    make_dots(s, 23, 15);
    if (c.black_only) clear_colour_channels();
    canon_class d;
    ASSERT_EQ(print_document(d), 0) << log_text();
    const int ip2200 = std::string(c.model) == "ip2200";
    // With margins of 100 the ip1500 gives -272 - 60 - 114 = -446 and the ip2200 -60 - 114 = -174.
    // The borderless ip1500 gives -272 - 114 + 46 = -340.
    const int start = -(ip2200 ? 0 : 272) - c.margins * 600 / 1000 - 114 + (c.margins ? 0 : 46);
    canondec::result r = canondec::decode(out, canondec::printer_options(c.model, 600, start, 600, !c.margins));
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_GT(r.pages[0].passes, 1);
    expect_page_matches(r, 0, "KCMY");
  }
}

// the ESC ( z commands of a page: letter and data bytes
struct z_command {
  uint8_t klass, letter;
  std::string data;
};

// Walks the output from one command to the next by its length field. After the two length bytes
// come two header bytes, zero_byte further bytes, the class, the letter and the data. With
// zero_byte 1, a length of 6 leaves 6 - 3 - 2 = 1 data byte.
std::vector<z_command> z_commands(const std::string &out, int zero_byte) {
  std::vector<z_command> list;
  for (size_t k = out.find("\x1b(z"); k != std::string::npos; k = out.find("\x1b(z", k + 1)) {
    const size_t n = static_cast<unsigned char>(out[k + 3]) | static_cast<unsigned char>(out[k + 4]) << 8u;
    const size_t head = 2 + static_cast<size_t>(zero_byte);
    // A command that runs past the output, or is too short for a class and a letter, ends the
    // walk; those found before it are kept.
    if (k + 5 + n > out.size() || n < head + 2) break;
    z_command z{static_cast<uint8_t>(out[k + 5 + head]), static_cast<uint8_t>(out[k + 6 + head]),
                out.substr(k + 7 + head, n - head - 2)};
    list.push_back(z);
    // Stops on the command's last byte, and the loop's k + 1 steps past it, so payload bytes that
    // look like a command start are not matched.
    k += 4 + n;
  }
  return list;
}

TEST_F(canon_weave_test, i320_passes_feeds_and_sweeps) {
  page_setup s;
  // d3 comes back in the command header low byte first, as 0x34 0x12.
  s.model = "i320", s.dpi_x = s.dpi_y = 600, s.lines = 40, s.pixels = 64, s.d3 = 0x1234;
  make_records(s);
  // black only: lines 0 and 10
  rows.assign(4, std::vector<std::vector<uint8_t>>(40, std::vector<uint8_t>(8, 0)));
  rows[0][0][0] = 0x80;
  // The lowest bit of byte 1 is pixel 15.
  rows[0][10][1] = 0x01;
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  const std::vector<z_command> z = z_commands(out, 1);
  ASSERT_FALSE(z.empty());
  EXPECT_EQ(z[0].letter, 'H');
  // -1 means that no feed has been seen, so only the first 'n' command sets the value.
  int passes = 0, black_only = 0, first_feed = -1;
  for (const z_command &c : z) {
    if (c.letter == 'o') {
      ++passes;
      ASSERT_EQ(c.data.size(), 9u);
      // Counts the passes flagged black-only; the check below wants that to be all of them.
      black_only += c.data[6] == 1;
    }
    if (c.letter == 'n' && first_feed < 0) first_feed = static_cast<uint8_t>(c.data[0]) | static_cast<uint8_t>(c.data[1]) << 8;
  }
  EXPECT_EQ(passes, 1);  // 320 nozzles take both lines
  EXPECT_EQ(black_only, passes);
  EXPECT_EQ(first_feed, 640);  // from 320 lines above the page in units of 1/1200 inch
  EXPECT_EQ(z.back().letter, 'N');
  // every command carries the description's header bytes
  EXPECT_TRUE(has(out, bytes({0x1B, 0x28, 0x7A, 0x06, 0x00, 0x34, 0x12, 0x00, 0x01, 'a', 0x01})));
}

TEST_F(canon_weave_test, ip_family_geometry_and_sweep_order) {
  // borderless ip1500: one window of 96 nozzles, all heads at offset 0
  page_setup s;
  s.model = "ip1500", s.dpi_x = s.dpi_y = 600, s.lines = 20, s.pixels = 64;
  make_records(s);
  make_dots(s, 4, 10);
  canon_class d;
  ASSERT_EQ(print_document(d), 0) << log_text();
  ASSERT_NE(d.soft().flush_count, 0);
  EXPECT_EQ(d.soft().flush_count, 96);

  // pages with margins on both models run through their sweeps
  for (const char *model : {"ip1500", "ip2200", "i320"}) {
    SCOPED_TRACE(model);
    out.clear();
    // The page_setup is reused with a new model, margins and length, so records and dots are built
    // again.
    s.model = model, s.min_left = s.min_top = s.min_right = s.min_bottom = 100, s.lines = 120;
    make_records(s);
    make_dots(s, 6, 20);
    canon_class e;
    ASSERT_EQ(print_document(e), 0) << log_text();
    // With margins the ip1500 flushes 320 lines, not the 96 of its borderless page above.
    EXPECT_EQ(e.soft().flush_count, std::string(model) == "ip2200" ? 400 : 320);
  }
}

TEST_F(canon_weave_test, other_models_have_no_weave) {
  page_setup s;
  s.model = "S300", s.lines = 4;
  make_records(s);
  make_dots(s, 4, 10);
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  // The page still prints; only the weave stays off.
  EXPECT_EQ(d.info().soft_weave, 0);
}

}  // namespace
