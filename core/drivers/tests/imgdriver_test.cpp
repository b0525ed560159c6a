// test-labels: driver imagedriver
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/drivers/imgdriver_class.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

using line_source = std::function<std::vector<uint8_t>(int page, int y, int channel)>;

// Port callback that gathers the driver's output: user points to the std::string that receives
// each block, and returning 0 tells the port that the write succeeded.
int32_t collect(const void *data, uint32_t length, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), length);
  return 0;
}

// Returns what the command wrote to standard output, or an empty string if it could not be
// started. The exit status is dropped, so tests judge by the text; callers add 2>&1 when they also
// want to see warnings.
std::string run_command(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Fixture that plays the part of the print engine. A test sets the records with geometry() and
// set_channels(), then run() sends made-up lines through the driver and a port into out, where the
// test checks the bytes directly or writes them to a file with save() for libtiff and the command
// line tools.
class image_driver : public orvtest::machine_test {
 protected:
  void SetUp() override {
    orvtest::machine_test::SetUp();
    // The records have no initialisers of their own, so they are cleared here and a field that a
    // test does not set reads as zero.
    memset(&doc, 0, sizeof doc);
    memset(&page, 0, sizeof page);
    memset(&ch, 0, sizeof ch);
    strcpy(doc.module, "Image");
    strcpy(doc.job_name, "proof");
    strcpy(doc.user_name, "anna");
    doc.page_count = 2;
    // 1 x 0.5 inch at 300 dpi with 0.1 inch minimum margins: a 240 x 90 image
    geometry(300, 1000, 500, 100);
  }
  // Sizes and margins are in thousandths of an inch, and all four margins get the same value; a
  // test that needs unequal ones changes them after this call.
  void geometry(int dpi, int w, int h, int margin) {
    page.printer_dpi_x = page.printer_dpi_y = page.dither_dpi_x = page.dither_dpi_y = dpi;
    page.width = w;
    page.height = h;
    page.min_margin_left = page.min_margin_right = page.min_margin_top = page.min_margin_bottom = margin;
    // Multiply before dividing, because this is integer arithmetic: 537 * 300 / 1000 gives 161
    // dots, while 537 / 1000 would already be 0.
    page.printer_line_width = w * dpi / 1000;
  }
  // Only the first n entries are written. Entries from an earlier, larger call stay as they were,
  // but numchannels keeps the loops in run() away from them.
  void set_channels(int n, int bits) {
    ch.numchannels = static_cast<uint16_t>(n);
    for (int c = 0; c < n; ++c) ch.channel[c].bits = static_cast<uint8_t>(bits), ch.channel[c].planes = 1;
  }
  // Runs a document of pages with lines[p] lines each; returns the driver's first error.
  int32_t run(const char *id, const std::vector<int> &lines, const line_source &source) {
    // The id selects the output format; the tests pass TIFF, PPM, RAW or VASXP.
    strcpy(doc.printer_id, id);
    port_class port;
    if (fail_callback) {
      // The callback refuses each block with 7, so a test can see how a write error travels back
      // through the driver. The -100 results mean that the port did not open and the driver was
      // not called at all.
      if (port.open_callback([](const void *, uint32_t, void *) -> int32_t { return 7; }, nullptr) != 0) return -100;
    } else if (port.open_callback(collect, &out) != 0) {
      return -100;
    }
    // From here on r keeps the first error. Later calls that must still run put their result in e,
    // which is used only while r is 0.
    int32_t r = d.begin_document(&port, &doc);
    for (size_t p = 0; p < lines.size() && r == 0; ++p) {
      page.page_number = static_cast<int>(p) + 1;
      r = d.begin_page(&page, &ch);
      // Lives outside the line loop's body because z holds bare pointers into these buffers, which
      // must stay valid until print_line() has returned.
      std::vector<std::vector<uint8_t>> data(ch.numchannels);
      for (int y = 0; y < lines[p] && r == 0; ++y) {
        z_pass z{};
        z.numchannels = ch.numchannels;
        for (int c = 0; c < ch.numchannels; ++c) {
          // Each line replaces the channel's buffer, so the pointer and length in z are taken
          // afresh after the assignment.
          data[c] = source(static_cast<int>(p), y, c);
          z.channel[c].info = ch.channel[c];
          z.channel[c].length = static_cast<uint32_t>(data[c].size());
          z.channel[c].data = data[c].data();
        }
        // Channel -1 is a question to the source, not data: an empty answer sends the line as an
        // empty one, anything else prints the channels gathered above.
        r = source(static_cast<int>(p), y, -1).empty() ? d.print_empty_line() : d.print_line(&z);
      }
      // Runs even if begin_page() or a line failed, so the driver gets its closing calls on the
      // error path as well; the same holds for end_document() below.
      int32_t e = d.end_page();
      if (r == 0) r = e;
    }
    int32_t e = d.end_document();
    if (r == 0) r = e;
    // The port is closed after the driver has finished with it, and a close error is returned only
    // if the driver reported none.
    e = port.close();
    return r ? r : e;
  }
  // Writes the captured output under the test's root directory, since libtiff and the command line
  // tools are given a path.
  std::string save(const std::string &name) {
    std::string path = root + "/" + name;
    orvtest::write_file(path, out);
    return path;
  }

  // A member and not a local of run(), so that a test can still ask for temp_tiff_path() after the
  // document has ended.
  imgdriver_class d;
  docinfo doc;
  pageinfo page;
  channelinfo ch;
  std::string out;
  bool fail_callback = false;
};

std::vector<uint8_t> filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// All rows of the current directory (LZW strips are read front to back).
std::vector<std::vector<uint8_t>> read_rows(TIFF *t) {
  std::vector<std::vector<uint8_t>> rows;
  uint32_t h = 0;
  // If the tag is missing, h stays 0 and no rows come back.
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  for (uint32_t y = 0; y < h; ++y) {
    std::vector<uint8_t> row(TIFFScanlineSize(t));
    // Stops at the first row that cannot be read. The callers compare the number of rows with 90,
    // so a damaged strip shows up as a short result.
    if (TIFFReadScanline(t, row.data(), y, 0) != 1) break;
    rows.push_back(row);
  }
  return rows;
}

TEST_F(image_driver, two_page_rgb_tiff) {
  set_channels(3, 8);
  // page 1: full cyan ink on the left half; page 2: 40 lines of half magenta, then padding
  auto source = [](int p, int y, int c) {
    if (c < 0) return filled(1, 1);
    if (p == 0) {
      std::vector<uint8_t> v(240, 0);
      // 120 of the 240 pixels get full ink; the other half stays 0, which is white paper.
      if (c == 0) memset(v.data(), 255, 120);
      return v;
    }
    (void)y;
    return filled(200, c == 1 ? 128 : 0);  // a short line: the rest is white
  };
  ASSERT_EQ(run("TIFF", {90, 40}, source), 0);
  std::string path = save("job.tif");
  std::string info = run_command("tiffinfo " + path + " 2>&1");
  // Each property is expected twice, once for each page's directory, so a tag set on the first
  // page only would fail here.
  EXPECT_EQ(count(info, "Image Width: 240 Image Length: 90"), 2u) << info;
  EXPECT_EQ(count(info, "Compression Scheme: LZW"), 2u);
  EXPECT_EQ(count(info, "Photometric Interpretation: RGB color"), 2u);
  EXPECT_EQ(count(info, "Bits/Sample: 8"), 2u);
  EXPECT_EQ(count(info, "Resolution: 300, 300 pixels/inch"), 2u);
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;

  TIFF *t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
  auto first = read_rows(t);
  ASSERT_TRUE(TIFFReadDirectory(t));
  auto second = read_rows(t);
  TIFFClose(t);
  ASSERT_EQ(first.size(), 90u);
  ASSERT_EQ(second.size(), 90u);
  std::vector<uint8_t> cyan_then_white(240 * 3, 255);
  // Samples are interleaved as R, G, B, so 3 * x is the red one.
  for (int x = 0; x < 120; ++x) cyan_then_white[3 * x] = 0;  // cyan ink: no red
  EXPECT_EQ(first[10], cyan_then_white);
  EXPECT_EQ(first[89], cyan_then_white);
  std::vector<uint8_t> magenta(240 * 3, 255);
  // Ink turns into light by 255 - 128 = 127, in the green sample at 3 * x + 1. Pixels 200 to 239
  // lie past the line's data and stay 255.
  for (int x = 0; x < 200; ++x) magenta[3 * x + 1] = 127;  // half magenta, white past the short line
  // Row 39 is the last of the 40 printed lines, so row 40 below is the first one that the driver
  // added.
  EXPECT_EQ(second[39], magenta);
  EXPECT_EQ(second[40], std::vector<uint8_t>(240 * 3, 255));  // padded with white rows
  EXPECT_EQ(second[89], std::vector<uint8_t>(240 * 3, 255));
  // The path can still be read from the driver after the file itself has been removed.
  EXPECT_NE(std::string(d.temp_tiff_path()).find("orvantis"), std::string::npos);
  EXPECT_NE(access(d.temp_tiff_path(), F_OK), 0);  // the temporary file is gone
}

TEST_F(image_driver, cmyk_and_grey_tiffs) {
  set_channels(4, 8);
  // the line's channel 0 is black: K C M Y in, C M Y K samples out
  auto kcmy = [](int, int, int c) { return c < 0 ? filled(1, 1) : filled(240, static_cast<uint8_t>(10 + c)); };
  ASSERT_EQ(run("TIFF", {5}, kcmy), 0);
  std::string path = save("cmyk.tif");
  std::string info = run_command("tiffinfo " + path + " 2>&1");
  EXPECT_NE(info.find("Photometric Interpretation: separated"), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 4"), std::string::npos);
  TIFF *t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint16_t inkset = 0;
  EXPECT_EQ(TIFFGetField(t, TIFFTAG_INKSET, &inkset), 1);
  EXPECT_EQ(inkset, INKSET_CMYK);
  auto rows = read_rows(t);
  TIFFClose(t);
  ASSERT_EQ(rows.size(), 90u);
  // Channel c carries the value 10 + c, so K is 10, C 11, M 12 and Y 13. Written in C, M, Y, K
  // order a pixel reads 11, 12, 13, 10.
  EXPECT_EQ(std::vector<uint8_t>(rows[0].begin(), rows[0].begin() + 4), std::vector<uint8_t>({11, 12, 13, 10}));
  // The last pixel of the last printed line: the order must hold to the end of the row, not just
  // at its start.
  EXPECT_EQ(std::vector<uint8_t>(rows[4].end() - 4, rows[4].end()), std::vector<uint8_t>({11, 12, 13, 10}));
  EXPECT_EQ(rows[50], std::vector<uint8_t>(240 * 4, 0));  // CMYK padding is no ink
}

TEST_F(image_driver, grey_sixteen_bit_tiff) {
  set_channels(1, 16);
  auto ramp = [](int, int, int c) {
    if (c < 0) return filled(1, 1);
    std::vector<uint8_t> v(480);
    for (int x = 0; x < 240; ++x) {
      // The largest value is 239 * 256 = 61184, which still fits 16 bits, so the ramp does not
      // wrap.
      uint16_t s = static_cast<uint16_t>(x * 256);
      memcpy(&v[2 * x], &s, 2);
    }
    return v;
  };
  ASSERT_EQ(run("TIFF", {90}, ramp), 0);
  std::string path = save("grey.tif");
  TIFF *t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint16_t photometric = 0, bps = 0;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
  EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
  EXPECT_EQ(bps, 16);
  auto rows = read_rows(t);
  TIFFClose(t);
  ASSERT_EQ(rows.size(), 90u);
  std::vector<uint16_t> row(240);
  // libtiff hands 16-bit samples over in the machine's byte order, so the bytes can be copied
  // straight into integers.
  memcpy(row.data(), rows[3].data(), 480);
  EXPECT_EQ(row[0], 0xFFFF);
  // Inverted ink: 100 * 256 is 0x6400 and its complement 0x9BFF. The cast is needed because ~
  // works on int and would leave the upper bits set.
  EXPECT_EQ(row[100], static_cast<uint16_t>(~(100 * 256)));
}

TEST_F(image_driver, ppm_borders_at_720_dpi) {
  // 1 x 0.5 inch at 720 dpi, 0.125 inch minimum margins: 90-dot grey borders
  geometry(720, 1000, 500, 125);
  set_channels(3, 8);
  auto source = [](int, int y, int c) {
    if (c < 0) return y == 1 ? std::vector<uint8_t>() : filled(1, 1);
    return filled(540, c == 2 ? 255 : 0);  // yellow ink
  };
  // The borders take 90 dots on each side of the 720 x 360 page, which leaves an image of 540 x
  // 180, so 180 lines fill it exactly.
  ASSERT_EQ(run("PPM", {180}, source), 0);
  std::string path = save("page.ppm");
  EXPECT_EQ(run_command("pnmfile " + path), path + ":\tPPM raw, 720 by 360  maxval 255\n");
  const std::string header = "P6\n720 360\n255\n";
  ASSERT_EQ(out.substr(0, header.size()), header);
  ASSERT_EQ(out.size(), header.size() + 720u * 360 * 3);
  auto pixel = [&](int x, int y) {
    size_t at = header.size() + (static_cast<size_t>(y) * 720 + x) * 3;
    return std::vector<uint8_t>(out.begin() + at, out.begin() + at + 3);
  };
  const std::vector<uint8_t> grey = {180, 180, 180}, yellow = {255, 255, 0}, white = {255, 255, 255};
  EXPECT_EQ(pixel(0, 0), grey);
  EXPECT_EQ(pixel(300, 89), grey);     // top border
  EXPECT_EQ(pixel(89, 90), grey);      // left border
  EXPECT_EQ(pixel(90, 90), yellow);
  EXPECT_EQ(pixel(629, 90), yellow);
  EXPECT_EQ(pixel(630, 90), grey);     // right border
  EXPECT_EQ(pixel(300, 91), white);    // the empty line
  // The last image row: 90 + 180 - 1 = 269.
  EXPECT_EQ(pixel(300, 269), yellow);
  EXPECT_EQ(pixel(300, 270), grey);    // bottom border
  EXPECT_EQ(pixel(719, 359), grey);
}

TEST_F(image_driver, ppm_of_sixteen_bit_values_through_the_threshold_matrix) {
  set_channels(3, 16);
  auto source = [](int, int, int c) {
    if (c < 0) return filled(1, 1);
    std::vector<uint8_t> v(480, 0);
    uint16_t half = 0x8000, full = 0xFFFF;
    // Two neighbouring pixels get the same value, so that a difference between them can only come
    // from the matrix.
    for (int x = 0; x < 2; ++x) memcpy(&v[2 * x], &half, 2);
    memcpy(&v[4], &full, 2);
    return v;
  };
  ASSERT_EQ(run("PPM", {1}, source), 0);
  // Skips the header, the 30 border rows of 300 pixels and the 30 border pixels at the left of the
  // first image row; 0.1 inch at 300 dpi is 30 dots.
  const size_t start = strlen("P6\n300 150\n255\n") + (30 * 300 + 30) * 3;
  // (t - v + 0xFF80) >> 8 with t = 87 and 222 in the first row of the matrix
  EXPECT_EQ(static_cast<uint8_t>(out[start]), 127);
  EXPECT_EQ(static_cast<uint8_t>(out[start + 3]), 128);
  EXPECT_EQ(static_cast<uint8_t>(out[start + 6]), 0);
  EXPECT_EQ(static_cast<uint8_t>(out[start + 9]), 255);
}

TEST_F(image_driver, raw_rows_without_header_or_border) {
  set_channels(3, 8);
  auto source = [](int, int y, int c) {
    if (c < 0) return filled(1, 1);
    return filled(240, static_cast<uint8_t>(c == 0 ? y : 0));
  };
  ASSERT_EQ(run("RAW", {50}, source), 0);  // 40 white rows are added
  ASSERT_EQ(out.size(), 240u * 90 * 3);
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 255);
  // Channel 0 carries the line number as ink, so the first red sample of row 49 shows that the
  // rows are in order.
  EXPECT_EQ(static_cast<uint8_t>(out[(49 * 240) * 3]), 255 - 49);
  EXPECT_EQ(out.substr(50 * 240 * 3), std::string(40 * 240 * 3, '\xff'));
}

TEST_F(image_driver, vasxp_stream_and_a_reduced_job_name) {
  // 161 dots wide with a 60-dot left border: a 101 x 90 image
  geometry(300, 537, 500, 100);
  page.min_margin_right = 0;
  page.min_margin_left = 200;
  set_channels(2, 8);
  // A quote would end the quoted value early, and a line end would let the rest of the name pass
  // as a PAGES line of its own.
  strcpy(doc.job_name, "a\"b\nPAGES=99\r");
  auto source = [](int, int, int c) { return c < 0 ? filled(1, 1) : filled(60, static_cast<uint8_t>(0xA0 + c)); };
  ASSERT_EQ(run("VASXP", {3}, source), 0);
  size_t body = out.find("END_PAGE_HEADER\n");
  ASSERT_NE(body, std::string::npos);
  std::string head = out.substr(0, body + 16);
  size_t ts = head.find("TIMESTAMP=");
  size_t versions = head.find("VERSIONS=\"Orvantis ");
  // Searched with its value and line feed, so the PAGES=99 left inside the job name does not
  // match. The 2 is doc.page_count, although only one page is run.
  size_t pages = head.find("PAGES=2\n");
  ASSERT_NE(ts, std::string::npos);
  ASSERT_NE(versions, std::string::npos);
  ASSERT_NE(pages, std::string::npos);
  EXPECT_EQ(versions, ts + 10 + 14 + 1);  // fourteen digits and the line feed
  // the quote and the line ends of the job name are gone: it cannot add header lines
  EXPECT_EQ(head.substr(0, ts),
            "VASKELM_PRINTER\nBEGIN_JOB_HEADER\nJOBNAME=\"abPAGES=99\"\nUSERNAME=\"anna\"\n");
  // The header's numbers depend on each other: 101 pixels take 51 bytes for a colour, four colours
  // make 204 bytes for a line, and 90 lines make 18360 for the page.
  EXPECT_EQ(head.substr(pages),
            "PAGES=2\nEND_JOB_HEADER\nBEGIN_PAGE_HEADER\nPAGENUMBER=0\nIMAGEWIDTH=101\nIMAGELENGTH=90\n"
            "XRESOLUTION=300\nYRESOLUTION=300\nCOLORS=4\nBYTESPERCOLOR=51\nBYTESPERLINE=204\n"
            "BYTESPERPAGE=18360\nEND_PAGE_HEADER\n");
  std::string data = out.substr(body + 16);
  ASSERT_EQ(data.size(), 90u * 204);
  // planes 0 and 1 carry the channels cut to 51 bytes; planes 2 and 3 are zero
  EXPECT_EQ(data.substr(0, 51), std::string(51, '\xa0'));
  EXPECT_EQ(data.substr(51, 51), std::string(51, '\xa1'));
  EXPECT_EQ(data.substr(102, 102), std::string(102, '\0'));
  EXPECT_EQ(data.substr(3 * 204), std::string(87 * 204, '\0'));  // padded with zero planes
}

TEST_F(image_driver, extra_lines_do_not_lengthen_a_page) {
  set_channels(3, 8);
  auto source = [](int, int, int c) { return c < 0 ? filled(1, 1) : filled(240, 0); };
  // The surplus lines are accepted without an error and dropped; the size check below shows that
  // none of them reached the output.
  ASSERT_EQ(run("PPM", {120}, source), 0);  // 30 lines more than the image holds
  EXPECT_EQ(out.size(), strlen("P6\n300 150\n255\n") + 300u * 150 * 3);
}

TEST_F(image_driver, six_ink_tiff_is_a_multi_ink_separation) {
  set_channels(6, 8);
  auto source = [](int, int, int c) { return c < 0 ? filled(1, 1) : filled(240, static_cast<uint8_t>(c)); };
  ASSERT_EQ(run("TIFF", {2}, source), 0);
  std::string path = save("six.tif");
  std::string info = run_command("tiffinfo " + path + " 2>&1");
  EXPECT_NE(info.find("Photometric Interpretation: separated"), std::string::npos) << info;
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(t, nullptr);
  uint16_t inkset = 0;
  TIFFGetField(t, TIFFTAG_INKSET, &inkset);
  EXPECT_EQ(inkset, INKSET_MULTIINK);
  auto rows = read_rows(t);
  TIFFClose(t);
  ASSERT_EQ(rows.size(), 90u);
  // Each channel carries its own index. The first four move from K, C, M, Y to C, M, Y, K as in
  // the four-ink case, and inks 4 and 5 follow unchanged.
  EXPECT_EQ(std::vector<uint8_t>(rows[0].begin(), rows[0].begin() + 6), std::vector<uint8_t>({1, 2, 3, 0, 4, 5}));
}

TEST_F(image_driver, failures_are_reported) {
  set_channels(3, 8);
  auto source = [](int, int, int c) { return c < 0 ? filled(1, 1) : filled(240, 0); };
  fail_callback = true;
  // Only failure as such is checked, not that the callback's 7 comes back unchanged.
  EXPECT_NE(run("TIFF", {2}, source), 0);
  // a failed copy keeps the temporary file
  EXPECT_EQ(access(d.temp_tiff_path(), F_OK), 0);
  // Nothing else in the test removes the kept file, so it is deleted here.
  unlink(d.temp_tiff_path());
}

TEST_F(image_driver, bad_geometry_and_formats_are_refused) {
  set_channels(3, 8);
  auto source = [](int, int, int c) { return c < 0 ? filled(1, 1) : filled(240, 0); };
  // Together the margins take 1800 of the 1000 units of width, so no image area is left.
  page.min_margin_left = 900;
  page.min_margin_right = 900;
  EXPECT_EQ(run("PPM", {1}, source), -999);
  EXPECT_NE(log_text().find("imgdriver::driver_page_start: bad page geometry"), std::string::npos);
  // Puts the good geometry back, so that the one-bit channels are the only reason for the refusal
  // below.
  geometry(300, 1000, 500, 100);
  set_channels(3, 1);
  imgdriver_class other;
  // A document can begin without a port; doc.printer_id still holds PPM from the run above.
  EXPECT_EQ(other.begin_document(nullptr, &doc), 0);
  EXPECT_EQ(other.begin_page(&page, &ch), -999);
  other.end_page();
  other.end_document();
  EXPECT_EQ(other.printer_control(nullptr), -8);
}

}  // namespace
