// test-labels: pclxl
// The PCL XL raster driver: pages of grey, RGB and black-and-white lines decoded back
// from their delta-row blocks, the page attributes, the job around the stream, and rows
// whose length does not fit their field.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/drivers/pclxl_class.h"
#include "core/os/results.h"
#include "tools/pclxl/pclxl_decode.h"
#include "support/capture_fixture.h"

namespace {

using drvtest::has;

// Fixture that builds a page and sends it through a fresh driver. records() fills the three
// records and data, print() feeds data line by line into the port of the base fixture, and the
// tests decode the captured stream and compare it with data. So records() must come before
// print(), and a test changes single fields between the two.
class pclxl_test : public drvtest::capture_test {
 protected:
  // width pixels, height lines; contone lines are bytes per pixel, black lines packed dots
  void records(int colour_mode, int channels, int contone, int width, int height) {
    memset(&doc, 0, sizeof doc);
    memset(&page, 0, sizeof page);
    memset(&ch, 0, sizeof ch);
    strcpy(doc.module, "PCLXL");
    strcpy(doc.job_name, "job \"@PJL\" name");
    strcpy(doc.user_name, "tester");
    doc.copies = 1;
    page.color_mode = colour_mode;
    page.cartridge_params[1] = contone;
    page.width = 8500, page.height = 11000;
    page.min_margin_left = page.min_margin_top = 167;
    page.printer_dpi_x = page.printer_dpi_y = page.dither_dpi_x = page.dither_dpi_y = 600;
    page.printer_line_width = width, page.printer_page_height = height;
    page.size_params[0] = 2;
    ch.numchannels = ch.orgchannels = static_cast<uint16_t>(channels);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 gen(7);
    // Packed dots are rounded up to whole bytes: 301 pixels take 38 bytes, against 301 for a
    // contone line.
    const int bytes = contone ? width : (width + 7) / 8;
    // Starts each channel with empty lines, which also drops the data of an earlier call; the
    // lines skipped below stay empty and print() sends them as empty ones.
    data.assign(static_cast<size_t>(channels), std::vector<std::vector<uint8_t>>(static_cast<size_t>(height)));
    for (int y = 0; y < height; ++y) {
      if (y % 6 == 2) continue;  // empty lines
      for (int c = 0; c < channels; ++c) {
        auto &l = data[static_cast<size_t>(c)][static_cast<size_t>(y)];
        // For 301 bytes a short line has 100, so the driver has to supply the rest of the row
        // itself.
        l.assign(static_cast<size_t>(y % 5 == 1 ? bytes / 3 : bytes), 0);  // some short lines
        for (size_t x = 0; x < l.size(); ++x)
          l[x] = static_cast<uint8_t>(x % 17 < 9 ? (y / 3 + c) & 255 : gen());  // rows that repeat in parts
      }
    }
  }

  // Sends the same data for each page and returns the first error of the driver, or else that of
  // the flush. After an error the page is left without end_page(), but end_document() is still
  // called.
  int32_t print(int pages = 1) {
    pclxl_class d;
    int32_t r = d.begin_document(&port, &doc);
    for (int p = 0; !r && p < pages; ++p) {
      page.page_number = p + 1;
      if ((r = d.begin_page(&page, &ch)) != 0) break;
      for (size_t y = 0; !r && y < data[0].size(); ++y) {
        // Looking at channel 0 is enough, because records() leaves the same lines empty in all
        // channels.
        if (data[0][y].empty()) {
          r = d.print_empty_line();
          continue;
        }
        z_pass z;
        memset(&z, 0, sizeof z);
        z.numchannels = ch.numchannels;
        for (int c = 0; c < ch.numchannels; ++c) {
          z.channel[c].data = data[static_cast<size_t>(c)][y].data();
          z.channel[c].length = static_cast<uint32_t>(data[static_cast<size_t>(c)][y].size());
        }
        r = d.print_line(&z);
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
  std::vector<std::vector<std::vector<uint8_t>>> data;  // [channel][line]
};

TEST_F(pclxl_test, pages_decode_to_their_lines) {
  struct {
    const char *name;
    int colour_mode, channels, contone, space, depth, line_bytes;
  } cases[] = {
      {"RGB", 2, 3, 1, 2, 2, 3 * 301},
      {"grey", 1, 1, 1, 1, 2, 301},
      {"black and white", 0, 1, 0, 1, 0, (301 + 7) / 8},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    records(c.colour_mode, c.channels, c.contone, 301, 150);  // 150 rows: more than one block
    ASSERT_EQ(print(), 0) << log_text();
    pclxldec::result r = pclxldec::decode(out);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.header, ") HP-PCL XL;3;0");
    ASSERT_EQ(r.pages.size(), 1u);
    const pclxldec::page &pg = r.pages[0];
    EXPECT_EQ(pg.color_space, c.space);
    EXPECT_EQ(pg.color_depth, c.depth);
    EXPECT_EQ(pg.source_width, 301);
    EXPECT_EQ(pg.dest_width, 602);
    EXPECT_EQ(pg.media_size, 2);
    size_t reads = 0;
    // More than one such operator shows that the 150 rows really were split, so the rows compared
    // below also cross a block boundary.
    for (int o : r.operators) reads += o == 0xB1;
    EXPECT_GT(reads, 1u);
    for (int y = 0; y < 150; ++y) {
      // Starts as white, so empty lines and the missing end of short lines are expected to come
      // out as blank paper.
      std::vector<uint8_t> want(static_cast<size_t>(c.line_bytes), 0xFF);
      for (int ci = 0; ci < c.channels; ++ci) {
        const auto &l = data[static_cast<size_t>(ci)][static_cast<size_t>(y)];
        // Ink becomes light by 255 - value, which for packed dots flips all eight bits of a byte.
        // Three channels are woven into one row: byte x of channel ci lands at x * 3 + ci.
        for (size_t x = 0; x < l.size(); ++x) want[c.channels == 3 ? x * 3 + ci : x] = static_cast<uint8_t>(255 - l[x]);
      }
      ASSERT_EQ(pg.rows[static_cast<size_t>(y)], want) << "line " << y;
    }
  }
}

TEST_F(pclxl_test, job_and_page_attributes) {
  records(2, 3, 1, 40, 10);
  page.size_params[0] = 999;  // custom
  page.cartridge_params[0] = 11;
  doc.duplex_params[0] = 1;
  // Two pages in one job, needed to see the duplex side change and the job header stay single.
  ASSERT_EQ(print(2), 0) << log_text();
  pclxldec::result r = pclxldec::decode(out);
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.pages.size(), 2u);
  // A custom size comes out in tenths of a millimetre: 8500 thousandths of an inch are 215.9 mm,
  // so 2159, and 11000 give 2794.
  EXPECT_EQ(r.pages[0].custom_width, 2159);
  EXPECT_EQ(r.pages[0].custom_height, 2794);
  EXPECT_EQ(r.pages[0].duplex_mode, 1);
  EXPECT_EQ(r.pages[0].duplex_side, 0);
  EXPECT_EQ(r.pages[1].duplex_side, 1);
  // The quotes inside the job name are replaced by underscores, as they would otherwise end the
  // quoted PJL value early.
  const std::vector<std::string> head = {"@PJL JOB", "@PJL SET JOBNAME = \"job _@PJL_ name\"", "@PJL SET USERNAME = \"tester\"",
                                         "@PJL SET COPIES=1", "@PJL SET RENDERMODE=COLOR", "@PJL SET RESOLUTION=600",
                                         "@PJL SET BITSPERPIXEL=8", "@PJL SET ECONOMODE=ON", "@PJL SET ECONOLEVEL=2",
                                         "@PJL ENTER LANGUAGE = PCLXL"};
  // Makes sure that the range taken from r.pjl below exists; the extra one is the closing EOJ
  // line.
  ASSERT_GE(r.pjl.size(), head.size() + 1);
  EXPECT_EQ(std::vector<std::string>(r.pjl.begin(), r.pjl.begin() + static_cast<long>(head.size())), head);
  EXPECT_EQ(r.pjl.back(), "@PJL EOJ");
  size_t sessions = 0;
  for (int o : r.operators) sessions += o == 0x41;
  EXPECT_EQ(sessions, 1u);  // the job header once
  // The end of the stream is followed at once by the escape sequence that leaves the language,
  // then EOJ, then the sequence again.
  EXPECT_TRUE(has(out, std::string("\x49\x42\x1b%-12345X@PJL EOJ\n\x1b%-12345X")));
}

TEST_F(pclxl_test, lines_beyond_the_image_are_refused) {
  records(1, 1, 1, 20, 3);
  // Drives the driver by hand, because print() takes its line count from data and stops at the
  // first error, while here the calls after the refused line matter.
  pclxl_class d;
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  ASSERT_EQ(d.begin_page(&page, &ch), 0);
  for (int y = 0; y < 3; ++y) ASSERT_EQ(d.print_empty_line(), 0);
  EXPECT_EQ(d.print_empty_line(), RES_BAD_DATA);
  EXPECT_TRUE(has(log_text(), "beyond the image height 3"));
  // The refused line does not spoil the page: it can still be ended, and what was written decodes
  // without an error.
  EXPECT_EQ(d.end_page(), 0);
  EXPECT_EQ(d.end_document(), 0);
  EXPECT_TRUE(pclxldec::decode(out).error.empty());
}

// Pages the 16-bit image attributes cannot hold are refused at their start, not written.
TEST_F(pclxl_test, pages_the_attributes_cannot_hold_are_refused) {
  const struct {
    const char *what;
    int width, height;
  } cases[] = {{"no width", 0, 10}, {"no height", 20, 0}, {"width past 16 bits", 70000, 2}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A small width is enough for the test data, as no line is sent; the width under test is put
    // into the record on the next line.
    records(1, 1, 1, c.width ? 20 : 0, c.height);
    page.printer_line_width = c.width;
    // Makes the paper wide enough for the line: 120 inches at 600 dpi are 72000 dots, more than
    // 70000, so the 16-bit limit is what the page breaks.
    if (c.width > 65535) page.width = 120000;
    pclxl_class d;
    ASSERT_EQ(d.begin_document(&port, &doc), 0);
    EXPECT_EQ(d.begin_page(&page, &ch), RES_BAD_DATA);
    EXPECT_TRUE(has(log_text(), "cannot be written"));
    d.end_document();
  }
}

}  // namespace
