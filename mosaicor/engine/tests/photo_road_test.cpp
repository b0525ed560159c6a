// test-labels: render largeformat selphy
// The console road to the sample Canon printers: a PostScript job printed to the
// large-format printer comes out as IVEC documents with one PWG Raster page that libcups
// reads back, and to the SELPHY as a header and three planes; a red square stays red
// on white paper in both.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mosaicor/engine/tests/render_fixture.h"

namespace {

const char *const red_square =
    "%!PS-Adobe-3.0\n%%Pages: 1\n%%EndComments\n"
    "%%Page: 1 1\n1 0 0 setrgbcolor 72 72 72 72 rectfill showpage\n%%EOF\n";

class photo_road_test : public rendertest::render_test {
 protected:
  int print(const std::string &options, std::string *out) {
    return rendertest::run({rendertest::build_program("mosaicor/app/OrvantisMosaicor"), "--nogui", "--stdin",
                            "--stdout", "--options=" + options},
                           out, red_square);
  }
  std::string program_log() { return orvtest::read_file(config_dir() + "/log/mosaicor.log"); }
};

std::string between(const std::string &s, size_t from, const std::string &open, const std::string &close) {
  size_t a = s.find(open, from);
  if (a == std::string::npos) return "";
  a += open.size();
  size_t b = s.find(close, a);
  return b == std::string::npos ? "" : s.substr(a, b - a);
}

TEST_F(photo_road_test, large_format_page_is_pwg_raster_that_libcups_reads) {
  std::string out;
  ASSERT_EQ(print("PrinterDriver=Canon_imagePROGRAF_PRO1000 PageSize=A4", &out), 0) << program_log();
  ASSERT_EQ(out.compare(0, 5, "<?xml"), 0);
  size_t send = out.find("<ivec:operation>SendData</ivec:operation>");
  ASSERT_NE(send, std::string::npos);
  size_t size = std::stoull(between(out, send, "<ivec:datasize>", "</ivec:datasize>"));
  size_t start = out.find("</cmd>", send) + 6;
  ASSERT_LE(start + size, out.size());
  EXPECT_EQ(out.compare(start + size, 5, "<?xml"), 0) << "EndJob follows the page";
  orvtest::write_file(root + "/page.pwg", out.substr(start, size));
  int fd = open((root + "/page.pwg").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_READ);
  cups_page_header2_t h;
  ASSERT_TRUE(cupsRasterReadHeader2(r, &h));
  EXPECT_EQ(h.HWResolution[0], 300u);
  EXPECT_EQ(h.cupsBitsPerColor, 8u);
  EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_RGB);
  EXPECT_EQ(h.PageSize[0], 595u);
  EXPECT_EQ(h.PageSize[1], 842u);
  EXPECT_STREQ(h.cupsPageSizeName, "A4");
  size_t red = 0, white = 0, other = 0;
  std::vector<uint8_t> row(h.cupsBytesPerLine);
  for (unsigned y = 0; y < h.cupsHeight; ++y) {
    ASSERT_EQ(cupsRasterReadPixels(r, row.data(), h.cupsBytesPerLine), h.cupsBytesPerLine) << y;
    for (unsigned x = 0; x < h.cupsWidth; ++x) {
      const uint8_t *p = &row[3 * x];
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) ++white;
      else if (p[0] > 150 && p[1] < 100 && p[2] < 100) ++red;
      else ++other;
    }
  }
  cupsRasterClose(r);
  close(fd);
  // one square inch at 300 dpi, give or take its edges and the page's scale
  EXPECT_GT(red, 60000u);
  EXPECT_LT(red, 120000u);
  EXPECT_LT(other, red / 10);
  EXPECT_GT(white, 20 * red);
}

TEST_F(photo_road_test, selphy_page_is_a_header_and_three_planes) {
  std::string out;
  ASSERT_EQ(print("PrinterDriver=Canon_SELPHY_CP1300", &out), 0) << program_log();
  const uint32_t w = 1248, h = 1872;
  ASSERT_EQ(out.size(), 32u + 3u * w * h) << program_log();
  EXPECT_EQ(static_cast<uint8_t>(out[18]), 0x50);
  EXPECT_EQ(out.substr(24, 8), std::string("\xe0\x04\0\0\x50\x07\0\0", 8));
  // red is magenta and yellow dye without cyan; the paper gets no dye
  size_t red = 0, bare = 0, other = 0;
  const size_t plane = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < plane; ++i) {
    uint8_t c = out[32 + i], m = out[32 + plane + i], y = out[32 + 2 * plane + i];
    if (!c && !m && !y) ++bare;
    else if (c < 60 && m > 150 && y > 150) ++red;
    else ++other;
  }
  EXPECT_GT(red, 60000u);
  EXPECT_LT(red, 120000u);
  EXPECT_LT(other, red / 10);
  EXPECT_GT(bare, 10 * red);
}

}  // namespace
