// test-labels: psdriver
// The PostScript raster driver: pages rendered by Ghostscript (the PJL removed) equal the
// lines sent, the document is DSC-structured (page count at the end, pages, whole-point
// bounding box), and job and media names stay texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/drivers/psdriver_class.h"
#include "core/os/results.h"
#include "support/capture_fixture.h"

namespace {

using drvtest::has;

// The search resumes one character after a match, so overlapping occurrences count as well: "aa"
// is found twice in "aaa".
size_t count(const std::string &s, const std::string &part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

class psdriver_test : public drvtest::capture_test {
 protected:
  // a page of 1 x 1 inch at 100 dpi that the image fills: one image pixel per rendered pixel
  void records(int colour_mode, int numchannels) {
    // All fields not set below must read as zero. A test changes single fields after this call and
    // before print(), because calling it again wipes them.
    memset(&doc, 0, sizeof doc);
    memset(&page, 0, sizeof page);
    memset(&ch, 0, sizeof ch);
    strcpy(doc.module, "Postscript");
    strcpy(doc.job_name, "test page");
    strcpy(doc.user_name, "tester");
    doc.copies = 1;
    page.color_mode = colour_mode;
    // Lengths are in thousandths of an inch, so 1000 is one inch, which is the 100 dots of a line
    // at 100 dpi.
    page.width = page.height = 1000;
    page.printer_dpi_x = page.printer_dpi_y = page.dither_dpi_x = page.dither_dpi_y = 100;
    page.printer_line_width = 100, page.printer_page_height = 100;
    page.mode_params[0] = page.mode_params[1] = 100;
    strcpy(page.pagesize_name, "Square");
    strcpy(page.feed_name, "Tray 1");
    ch.numchannels = ch.orgchannels = static_cast<uint16_t>(numchannels);
    for (int c = 0; c < numchannels; ++c) ch.channel[c].ink = static_cast<uint8_t>(c), ch.channel[c].bits = 8;
    // The fixed seed gives the same samples on each run, so a mismatch can be reproduced.
    std::mt19937 gen(11);
    data.assign(static_cast<size_t>(numchannels), std::vector<std::vector<uint8_t>>(100));
    for (int y = 0; y < 100; ++y)
      for (int c = 0; c < numchannels; ++c) {
        if (y % 9 == 4) continue;  // an empty line
        const int n = y % 7 == 3 ? 37 : 100;  // a short line: the rest is paper
        auto &l = data[static_cast<size_t>(c)][static_cast<size_t>(y)];
        l.resize(static_cast<size_t>(n));
        // Each line starts with 20 zero bytes, followed by a ramp with noise of 0 to 2 that wraps
        // at 256. The encoder therefore meets both long runs and changing bytes. At x 20, y 0,
        // channel 0 the sample is 60 to 62.
        for (int x = 0; x < n; ++x)
          l[static_cast<size_t>(x)] = static_cast<uint8_t>(x < 20 ? 0 : (x * 3 + y * 5 + c * 40 + static_cast<int>(gen() % 3)) & 255);
      }
  }

  // Runs a whole job from the records and data. The first error stops the pages, but the document
  // is still ended and the port flushed, so that out holds what was written.
  int32_t print(int pages = 1) {
    postscript_class d;
    int32_t r = d.begin_document(&port, &doc);
    for (int p = 0; !r && p < pages; ++p) {
      page.page_number = p + 1;
      if ((r = d.begin_page(&page, &ch)) != 0) break;
      for (int y = 0; !r && y < 100; ++y) {
        if (data[0][static_cast<size_t>(y)].empty()) {
          r = d.print_empty_line();
          continue;
        }
        z_pass z;
        memset(&z, 0, sizeof z);
        z.numchannels = ch.numchannels;
        for (int c = 0; c < ch.numchannels; ++c) {
          z.channel[c].info = ch.channel[c];
          // The pointer leads straight into data, which want() later reads as the reference.
          z.channel[c].data = data[static_cast<size_t>(c)][static_cast<size_t>(y)].data();
          // The length is that of the stored line, so a short line passes 37 bytes although the
          // page is 100 dots wide.
          z.channel[c].length = static_cast<uint32_t>(data[static_cast<size_t>(c)][static_cast<size_t>(y)].size());
        }
        r = d.print_line(&z);
      }
      if (!r) r = d.end_page();
    }
    int32_t e = d.end_document();
    int32_t f = port.flush(0);
    // The earliest failure is returned: the page's before that of ending the document, and the
    // flush last.
    return r ? r : e ? e : f;
  }

  // the PostScript part of the job
  std::string postscript() const {
    // The end marker is searched with its line feed, so a job name that contains %%EOF followed by
    // another character does not cut the document short. The 6 below is the length of that marker.
    const size_t a = out.find("%!PS-Adobe-3.0"), b = out.find("%%EOF\n");
    if (a == std::string::npos || b == std::string::npos) return {};
    return out.substr(a, b + 6 - a);
  }

  // renders the PostScript with Ghostscript; the raster's bytes after its header
  std::vector<uint8_t> render(const std::string &device, int components) {
    const std::string ps = root + "/job.ps", img = root + "/page.pnm";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Ghostscript opens it.
    std::ofstream(ps, std::ios::binary) << postscript();
    // At -r100 the one-inch page becomes 100 x 100 pixels, one for each sample. Error output joins
    // the pipe so that a failure can show Ghostscript's messages.
    const std::string cmd = "gs -q -dSAFER -dNOPAUSE -dBATCH -dUseFastColor -r100 -sDEVICE=" + device + " -sOutputFile='" + img + "' '" + ps + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string msg;
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) msg += buf;
    // pclose waits for Ghostscript to exit, so the image must not be read before this. A pipe that
    // did not open counts as -1 and fails too.
    EXPECT_EQ(p ? pclose(p) : -1, 0) << msg;
    std::ifstream f(img, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string all = s.str();
    // The samples are taken from the end of the file, so the header's length need not be known.
    // Three components give 30000 bytes; a shorter file returns an empty vector, which the
    // caller's size check catches.
    const size_t size = 100u * 100u * static_cast<size_t>(components);
    if (all.size() < size) return {};
    return std::vector<uint8_t>(all.end() - static_cast<long>(size), all.end());
  }

  uint8_t want(int c, int x, int y, bool invert, uint8_t pad) const {
    const auto &l = data[static_cast<size_t>(c)][static_cast<size_t>(y)];
    const uint8_t v = x < static_cast<int>(l.size()) ? l[static_cast<size_t>(x)] : pad;
    return invert && x < static_cast<int>(l.size()) ? static_cast<uint8_t>(255 - v) : v;
  }

  docinfo doc;
  pageinfo page;
  channelinfo ch;
  std::vector<std::vector<std::vector<uint8_t>>> data;  // [channel][line]
};

TEST(psdriver_ascii85, groups_zeros_line_breaks_and_the_end) {
  uint8_t o[400];
  const uint8_t grey[] = {0xFD, 0xFF, 0x80};  // four white pixels in PackBits, then the end
  // An incomplete last group is filled up with zero bytes and yields one character more than it
  // has bytes: three bytes give the four characters "rVqB".
  EXPECT_EQ(std::string(reinterpret_cast<char *>(o), postscript_class::ascii85_encode(grey, 3, o)), "rVqB~>\n");
  const uint8_t z[] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  // Four zero bytes shorten to "z", the next four give five characters, and the single zero left
  // over gives "!!", since the short form is for whole groups only.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(o), postscript_class::ascii85_encode(z, 9, o)), "z!<<*\"!!~>\n");
  std::vector<uint8_t> big(120, 0x41);
  const std::string s(reinterpret_cast<char *>(o), postscript_class::ascii85_encode(big.data(), 120, o));
  EXPECT_EQ(s.find('\n'), 65u);  // 13 groups, then the break
  // 120 bytes are 30 groups of 5 characters, 150 in all, with breaks after characters 65 and 130.
  EXPECT_EQ(s.size(), 150u + 2 + 3);  // two breaks, then "~>" and its line feed
}

TEST_F(psdriver_test, ghostscript_renders_the_lines_sent) {
  struct {
    const char *name;
    int colour_mode, channels;
    const char *device;
    int components;
  } cases[] = {{"grey", 1, 1, "ppmraw", 3},  // Ghostscript's grey raster device rounds some values
               {"RGB", 2, 3, "ppmraw", 3}, {"CMYK", 2, 4, "pamcmyk32", 4}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    // postscript() takes the first document it finds in out, so the job of the previous case has
    // to go.
    out.clear();
    records(c.colour_mode, c.channels);
    ASSERT_EQ(print(), 0) << log_text();
    const std::vector<uint8_t> img = render(c.device, c.components);
    // The size must hold before the loops index the image, as render() returns an empty vector on
    // failure.
    ASSERT_EQ(img.size(), 100u * 100u * c.components);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 100; ++x)
        for (int k = 0; k < c.components; ++k) {
          // CMYK planes come from channels 1, 2, 3, 0; grey and RGB are the complements
          const uint8_t w = c.components == 4 ? want((k + 1) % 4, x, y, false, 0) : want(c.channels == 1 ? 0 : k, x, y, true, 255);
          ASSERT_EQ(img[(static_cast<size_t>(y) * 100 + x) * c.components + k], w) << "x " << x << " y " << y << " k " << k;
        }
  }
}

TEST_F(psdriver_test, documents_are_dsc_structured) {
  records(2, 3);
  // In 1200ths of an inch 130 becomes 156, 250 becomes 300 and the height 1500 becomes 1800, the
  // numbers used for the boxes below.
  page.min_margin_left = 130, page.min_margin_top = 250;
  page.width = 1300, page.height = 1500;
  doc.duplex_params[0] = 3;
  ASSERT_EQ(print(2), 0);
  const std::string ps = postscript();
  EXPECT_TRUE(has(ps, "%%Pages: (atend)\n"));
  EXPECT_TRUE(has(ps, "%%Trailer\n%%Pages: 2\nend\n%%EOF\n"));
  EXPECT_TRUE(has(ps, "%%Page: 1 1\n%%BeginPageSetup\n"));
  EXPECT_TRUE(has(ps, "showpage\n%%Page: 2 2\n%%BeginPageSetup\n"));
  EXPECT_EQ(count(ps, "%%EndComments"), 1u);  // the job header once
  // left 156/1200, width 1200/1200, top 300/1200, page height 1800/1200 inch
  EXPECT_TRUE(has(ps, "%%BoundingBox: 9 18 82 90\n")) << ps.substr(0, 600);
  // The left edge is 156 x 72 / 1200 = 9.36 points and the right one 72 points further. The bottom
  // is (1800 - 300 - 1200) x 72 / 1200 = 18. The whole-point box rounds outwards, to 9 and 82.
  EXPECT_TRUE(has(ps, "%%HiResBoundingBox: 9.36 18.00 81.36 90.00\n"));
  EXPECT_TRUE(has(ps, "%%BeginFeature: *Duplex DuplexTumble\n    [{ << /Duplex true /Tumble true >>"));
  EXPECT_TRUE(has(ps, "%%BeginFeature: *InputSlot Tray 1\n"));
  EXPECT_TRUE(has(out, "@PJL SET BITSPERPIXEL=8\n"));
  EXPECT_LT(ps.find("%%EndProlog"), ps.find("%%BeginSetup"));
  // Ghostscript's own view: two pages, and the image inside the box
  const std::string file = root + "/dsc.ps";
  std::ofstream(file, std::ios::binary) << ps;
  FILE *p = popen(("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=bbox '" + file + "' 2>&1").c_str(), "r");
  std::string msg;
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) msg += buf;
  ASSERT_EQ(p ? pclose(p) : -1, 0) << msg;
  // The HiRes lines that the device also prints do not match, because there the percent signs are
  // not directly before "BoundingBox".
  EXPECT_EQ(count(msg, "%%BoundingBox:"), 2u) << msg;
  int x0, y0, x1, y1;
  // Each pair of percent signs in the format stands for one literal sign. The match starts at the
  // first character, so this reads the box of page 1.
  ASSERT_EQ(sscanf(msg.c_str(), "%%%%BoundingBox: %d %d %d %d", &x0, &y0, &x1, &y1), 4) << msg;
  EXPECT_GE(x0, 9);
  EXPECT_GE(y0, 17);  // the bbox device rounds outwards
  EXPECT_LE(x1, 82);
  EXPECT_LE(y1, 90);
}

TEST_F(psdriver_test, names_stay_texts) {
  records(1, 1);
  // The brackets would end or open a PostScript string, and the line feeds would start a PJL
  // command and a false end of document. The backslash in the media name would escape the closing
  // bracket.
  strcpy(doc.job_name, "a) show (\"\n@PJL SET COPIES=9\n%%EOF");
  strcpy(page.mediaid, "Glossy) pop (x\\");
  strcpy(page.feed_name, "Tray\n%%Page: 9 9");
  ASSERT_EQ(print(), 0);
  EXPECT_FALSE(has(out, "\n@PJL SET COPIES=9"));
  // PJL gets underscores for the quote and the line feeds, hence two in a row after the bracket.
  EXPECT_TRUE(has(out, "@PJL SET JOBNAME = \"a) show (__@PJL SET COPIES=9_%%EOF\"\n"));
  const std::string ps = postscript();
  // Inside a PostScript string the characters survive as escapes: a backslash before each bracket,
  // and \012 for a line feed.
  EXPECT_TRUE(has(ps, "%%Title: (a\\) show \\(\"\\012@PJL SET COPIES=9\\012%%EOF)\n"));
  EXPECT_TRUE(has(ps, "/MediaType (Glossy\\) pop \\(x\\\\)"));
  // A DSC comment is a plain line without string escapes, so its line feed becomes an underscore.
  EXPECT_TRUE(has(ps, "*InputSlot Tray_%%Page: 9 9\n"));
  EXPECT_EQ(count(ps, "\n%%Page:"), 1u);
  // and it still renders
  const std::vector<uint8_t> img = render("ppmraw", 3);
  ASSERT_EQ(img.size(), 30000u);
  // The first sample is 0, whose complement is white.
  EXPECT_EQ(img[0], 255);
}

TEST_F(psdriver_test, lines_beyond_the_page_are_refused) {
  records(1, 1);
  postscript_class d;
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  ASSERT_EQ(d.begin_page(&page, &ch), 0);
  for (int y = 0; y < 100; ++y) ASSERT_EQ(d.print_empty_line(), 0);
  // The page takes exactly its 100 lines, empty ones included. The refused line does not spoil the
  // job: page and document still end without error.
  EXPECT_EQ(d.print_empty_line(), RES_BAD_DATA);
  EXPECT_TRUE(has(log_text(), "beyond the page height 100"));
  EXPECT_EQ(d.end_page(), 0);
  EXPECT_EQ(d.end_document(), 0);
}

// A page of no width or height is refused at its start instead of an image PostScript
// cannot draw.
TEST_F(psdriver_test, pages_without_width_or_height_are_refused) {
  for (int zero_width : {1, 0}) {
    SCOPED_TRACE(zero_width ? "no width" : "no height");
    records(1, 1);
    if (zero_width) page.printer_line_width = 0;
    else page.printer_page_height = 0;
    postscript_class d;
    ASSERT_EQ(d.begin_document(&port, &doc), 0);
    EXPECT_EQ(d.begin_page(&page, &ch), RES_BAD_DATA);
    EXPECT_NE(log_text().find("cannot be written"), std::string::npos);
    // The document is closed even though its page never started.
    d.end_document();
  }
}

}  // namespace
