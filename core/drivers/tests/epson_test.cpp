// test-labels: epson
// Byte sequences of the Epson driver: job framing, remote settings, page format, exit
// and abort sequences, ESC/P-R rows, and the refusals of impossible set-ups.
#include <gtest/gtest.h>

#include <string>

#include "core/os/core.h"
#include "support/epson_fixture.h"
#include "tools/escp2/escp2_decode.h"
#include "tools/escp2/escpr_decode.h"

namespace {

using epsontest::page_setup;

// The explicit length of 27 is needed because the string starts with three NUL bytes, and
// construction from a bare literal would stop at the first one and give an empty string.
const std::string packet_exit("\0\0\0\x1b\x01@EJL 1284.4\n@EJL     \n", 27);
const std::string reset2("\x1b@\x1b@", 4);

// Searches by std::string length, so NUL bytes inside the part are compared like the others.
bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

class epson_bytes : public epsontest::epson_test {};

// The parameter packs two numbers: 20019 gives command level 19 (remainder by 1000) and feature
// set 20 (quotient), while 18 gives level 18 and feature set 0. The level 18 row expects 640 NUL
// bytes where level 19 has the packet exit.
TEST_F(epson_bytes, document_start_by_command_level) {
  struct {
    int32_t param;
    std::string start;
  } cases[] = {
      {20019, packet_exit + reset2},
      {18, std::string(640, '\0') + reset2},
  };
  for (auto &c : cases) {
    out.clear();
    page_setup s;
    s.param = c.param;
    make_records(s);
    epson_class d;
    ASSERT_EQ(d.begin_document(&port, &doc), 0);
    // The document is still open here, so the port is flushed before its output is compared.
    port.flush(0);
    EXPECT_EQ(out, c.start) << c.param;
    EXPECT_EQ(d.info().command_level, c.param % 1000);
    EXPECT_EQ(d.info().feature_set, c.param / 1000);
  }
}

TEST_F(epson_bytes, exit_and_abort_sequences) {
  epson_class d;
  uint8_t two[2] = {};
  // Starts at 9 so that the 0 expected below proves the driver wrote the value.
  uint32_t trailing = 9;
  EXPECT_EQ(d.driver_exit_sequence(two, 2, &trailing), 4);
  EXPECT_EQ(two[0], 0x0D);
  EXPECT_EQ(two[1], 0x0C);
  EXPECT_EQ(trailing, 0u);
  uint8_t *block = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(d.driver_get_abort_sequence(&block, &n), 0);
  // 27 bytes of packet exit plus 4 bytes for the two resets.
  ASSERT_EQ(n, 31u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(block), n), packet_exit + reset2);
  // The driver hands over ownership of the block, and the caller releases it through the support
  // allocator.
  g_support->memfree(block);
}

// The last two bytes of the ten-byte command are the base unit, low byte first: A0 05 is 0x05A0 =
// 1440, B0 04 is 1200 and 40 0B is 2880. At 300 dpi a line is therefore 1200 / 300 = 4 units high,
// the expected ypu. Level 18 has the one-byte form, where 5 stands for 5/3600 = 1/720 inch.
TEST_F(epson_bytes, page_format_units) {
  struct {
    int32_t dpi_x, dpi_y, param;
    std::string unit_command;
    int ypu;
  } cases[] = {
      {1440, 720, 19, std::string("\x1b(U\x05\x00\x02\x02\x01\xa0\x05", 10), 1},
      {300, 300, 19, std::string("\x1b(U\x05\x00\x01\x01\x01\xb0\x04", 10), 4},
      {720, 720, 18, std::string("\x1b(U\x01\x00\x05", 6), 1},
      {2880, 1440, 4019, std::string("\x1b(U\x05\x00\x02\x02\x01\x40\x0b", 10), 1},
  };
  for (auto &c : cases) {
    out.clear();
    page_setup s;
    s.dpi_x = c.dpi_x, s.dpi_y = c.dpi_y, s.param = c.param, s.weave_code = 0;
    make_records(s);
    make_dots(s, 1, 0);
    epson_class d;
    ASSERT_EQ(print_document(d), 0) << c.dpi_x << " x " << c.dpi_y;
    EXPECT_TRUE(has(out, c.unit_command)) << c.dpi_x << " x " << c.dpi_y;
    EXPECT_EQ(d.info().y_pixel_units, c.ypu);
    // a page on which no line reaches the printer: CR, a feed of top_feed + 720, CR,
    // then CR, form feed, ESC @
    int32_t v = d.info().top_feed + 720;
    // From level 19 the feed is a four-byte number, below that a two-byte one, both low byte
    // first. The upper two bytes are written as zero, so the expectation holds for feeds below
    // 65536 units.
    std::string feed = c.param % 1000 >= 19 ? std::string("\x1b(v\x04\x00", 5) + char(v & 0xFF) + char(v >> 8) + std::string(2, '\0')
                                            : std::string("\x1b(v\x02\x00", 5) + char(v & 0xFF) + char(v >> 8);
    EXPECT_TRUE(has(out, "\r" + feed + "\r\r\x0c\x1b@")) << c.dpi_x;
  }
}

TEST_F(epson_bytes, remote_settings_and_trailer) {
  // level 21, R220, borderless: the level-21 media block instead of the 86-byte block
  page_setup s;
  s.model = "R220";
  s.param = 1021;
  s.margins = 0;
  s.min_top = s.min_bottom = 0;
  make_records(s);
  make_dots(s, 1, 0);
  epson_class d;
  ASSERT_EQ(print_document(d), 0);
  // Each remote command is a two-letter name, a two-byte length with the low byte first, and that
  // many parameter bytes. In FP the last two are B0 FF, which is -80 as a signed 16-bit number.
  const std::string block = std::string("SN\x01\x00\x00", 5) + std::string("MI\x04\x00\x00\x01\x00\x00", 8) +
                            std::string("DP\x02\x00\x00\x00", 6) + std::string("US\x03\x00\x00\x00\x02", 7) +
                            std::string("US\x03\x00\x00\x01\x00", 7) + std::string("US\x03\x00\x00\x02\x00", 7) +
                            std::string("FP\x03\x00\x00\xb0\xff", 7);
  // The count 08 00 after ESC ( R covers one NUL and the seven letters of REMOTE1; the remote
  // commands follow uncounted until ESC NUL NUL NUL.
  const std::string job = std::string("\x1b(R\x08\x00\x00REMOTE1JS\x04\x00\x00\x00\x00\x00", 21);
  EXPECT_TRUE(has(out, job + block + std::string("\x1b\0\0\0", 4)));
  EXPECT_FALSE(has(out, "SNR"));  // the 86-byte block begins "SN" 52 00
  const std::string trailer = std::string("\x1b(R\x08\x00\x00REMOTE1LD\x00\x00JE\x01\x00\x00\x1b\0\0\0", 26);
  // Compared with the tail of the stream rather than searched for, so bytes sent after the trailer
  // fail the test.
  EXPECT_EQ(out.substr(out.size() - trailer.size()), trailer);
  escp2::result r;
  EXPECT_EQ(escp2::decode(bytes(), out.size(), r), 0);
}

// Control characters in the names come out as underscores, so an ESC or form feed in a name cannot
// be read as a command. The replacement keeps the length: 7 bytes of job name and 2 of user name
// give 7 + 2 + 9 = 18, the 0x12 in the JX header.
TEST_F(epson_bytes, job_names_cannot_leave_their_command) {
  page_setup s;
  s.model = "T3100";
  s.param = 20;
  make_records(s);
  strcpy(doc.job_name, "ab\x1b(R\x0cZ");
  strcpy(doc.user_name, "u\x1b");
  make_dots(s, 1, 0);
  epson_class d;
  ASSERT_EQ(print_document(d), 0);
  // JX, length a + b + 9, then 00 00 01 01 01, 08, a, the name, 0C, b, the user
  const std::string jx = std::string("JX\x12\x00\x00\x00\x01\x01\x01\x08\x07", 11) + "ab_(R_Z" + "\x0c\x02" + "u_";
  EXPECT_TRUE(has(out, jx));
}

TEST_F(epson_bytes, escpr_rows_decode_to_their_rgb) {
  page_setup s;
  s.param = 22;
  s.dpi_x = s.dpi_y = 360;
  s.bits = 8;
  s.pixels = 40;
  s.height = 400;
  s.inks = {5, 6, 7};
  make_records(s);
  // The rows below are filled one byte per pixel, so the three channels are declared as 8 bits.
  ch.channel[0].bits = ch.channel[1].bits = ch.channel[2].bits = 8;
  make_dots(s, 3, 0);
  // rows of runs and noise: channel values are inks, the row carries 255 - ink
  for (size_t c = 0; c < 3; ++c)
    for (size_t y = 0; y < rows[c].size(); ++y)
      for (size_t x = 0; x < rows[c][y].size(); ++x) rows[c][y][x] = static_cast<uint8_t>(x < 20 ? 30 * c : (x * 7 + y * 13 + c) & 0xFF);
  epson_class d;
  ASSERT_EQ(print_document(d, 2), 0);
  escpr::result r;
  ASSERT_EQ(escpr::decode(bytes(), out.size(), r), 0) << r.errors[0];
  ASSERT_EQ(r.pages.size(), 2u);
  for (auto &pg : r.pages) {
    ASSERT_EQ(pg.rows.size(), rows[0].size());
    for (auto &[y, row] : pg.rows) {
      // A decoded row holds three bytes per pixel side by side, while the source keeps one array
      // per channel. In the run part channel 2 has ink 60, so byte x * 3 + 2 must be 195.
      ASSERT_EQ(row.size(), 3u * 40);
      for (size_t x = 0; x < 40; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(row[x * 3 + c], 255 - rows[c][y][x]) << y << " " << x;
    }
  }
  // The ESCPR mode is entered once for the whole job, while endp closes each of the two pages.
  int escpr = 0;
  for (size_t at = out.find("ESCPR"); at != std::string::npos; at = out.find("ESCPR", at + 1)) ++escpr;
  EXPECT_EQ(escpr, 1);
  int endp = 0;
  for (auto &c : r.commands) endp += c == "endp";
  EXPECT_EQ(endp, 2);
  EXPECT_EQ(r.commands.back(), "endj");
  // The remote trailer must follow endj directly, with no byte between them.
  EXPECT_TRUE(has(out, std::string("endj\x1b(R\x08\x00\x00REMOTE1LD", 19)));
}

TEST_F(epson_bytes, escpr_compression) {
  uint8_t px[300 * 3];
  for (int i = 0; i < 300; ++i) px[i * 3] = 1, px[i * 3 + 1] = 2, px[i * 3 + 2] = 3;
  uint8_t outb[300 * 3];
  int32_t raw = 1;
  // A run is one counter byte and one pixel of three bytes, at most 128 pixels long. 300 equal
  // pixels split into 128 + 128 + 44, so three runs of 4 bytes make 12. The counter is 1 - n: 128
  // pixels give -127, stored as 0x81.
  ASSERT_EQ(epson_class::escpr_compress(px, outb, 300, 3, &raw), 12u);
  EXPECT_EQ(raw, 0);
  EXPECT_EQ(outb[0], 0x81);  // 128 pixels
  EXPECT_EQ(outb[4], 0x81);
  EXPECT_EQ(outb[8], static_cast<uint8_t>(1 - 44));
  // pixels that do not pack are sent raw
  uint8_t two[6] = {1, 2, 3, 4, 5, 6};
  // Two different pixels would need a counter on top of their 6 bytes, so packing gains nothing
  // and the raw flag goes from 0 to 1.
  EXPECT_EQ(epson_class::escpr_compress(two, outb, 2, 3, &raw), 6u);
  EXPECT_EQ(raw, 1);
}

TEST_F(epson_bytes, impossible_setups_are_refused) {
  struct {
    const char *what;
    page_setup s;
  } cases[] = {
      {"2880 dpi vertical without a unit", [] { page_setup s; s.dpi_y = 2880; s.pitch = 120; return s; }()},
      {"weave cycle beyond the tables", [] { page_setup s; s.dpi_y = 2880; s.param = 4019; s.pitch = 180; s.weave_code = 0xF1; return s; }()},
      {"no nozzle pitch", [] { page_setup s; s.pitch = 0; return s; }()},
  };
  for (auto &c : cases) {
    make_records(c.s);
    epson_class d;
    // The document opens normally even with these values; the refusal comes from begin_page, where
    // the page and channel records are handed over.
    ASSERT_EQ(d.begin_document(&port, &doc), 0);
    EXPECT_EQ(d.begin_page(&page, &ch), RES_BAD_DATA) << c.what;
    // A refused page does not end the job, so the document is closed before the next case reuses
    // the port.
    d.end_document();
  }
}

TEST_F(epson_bytes, half_steps_and_long_feeds) {
  // 720 x 1440 without high-resolution units: raster lines are half units
  page_setup s;
  s.dpi_x = 720;
  s.dpi_y = 1440;
  s.pitch = 120;
  make_records(s);
  make_dots(s, 5, 30);
  epson_class d;
  ASSERT_EQ(print_document(d), 0);
  // Lines are 1/1440 inch apart but the vertical unit is 1/720 inch, so two neighbouring lines
  // share one unit and half_step must be set.
  EXPECT_EQ(d.info().unit_y, 720);
  EXPECT_EQ(d.info().half_step, 1);
  escp2::result r;
  ASSERT_EQ(escp2::decode(bytes(), out.size(), r), 0);
  // every dot lands at half its raster line
  size_t want = 0;
  for (auto &ch_rows : rows)
    for (auto &row : ch_rows)
      for (uint8_t b : row) want += static_cast<size_t>(__builtin_popcount(b));
  size_t got = 0;
  // Dots that fall on an occupied place are counted in overprinted, not in dots. Adding both makes
  // the total comparable with the set bits of the source rows, where one bit is one dot.
  for (auto &[code, pl] : r.pages[0].colours) got += pl.dots.size() + static_cast<size_t>(pl.overprinted);
  EXPECT_EQ(got, want);
}

}  // namespace
