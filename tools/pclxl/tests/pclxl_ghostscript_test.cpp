// test-labels: pclxl decoders
// The PCL XL decoder reads what another writer writes: Ghostscript's pxlcolor and pxlmono
// devices turn a page with two pictures into PCL XL, the decoder rebuilds the pictures at
// their cursor positions, and every pixel equals Ghostscript's own rendering of the page
// (its colour rendering: its grey devices round grey pictures by a level).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/pclxl/pclxl_decode.h"

namespace {

// A 2 x 1 inch page with a 40 x 20 gradient and a 24 x 9 pattern, each drawn one image
// pixel per point, so that at 72 dpi no scaling stands between the writers; `n` is the
// pictures' number of components (3 for the colour device, 1 for the grey one, so that
// no colour conversion stands between them either).
std::string page_ps(int n) {
  return "%!PS\n<< /PageSize [144 72] >> setpagedevice\n/n " + std::to_string(n) + R"( def
/picture { /h exch def /w exch def /f exch def
  /data w h mul n mul string def
  0 1 h 1 sub { /y exch def 0 1 w 1 sub { /x exch def
    0 1 n 1 sub { /c exch def data y w mul x add n mul c add x y c f exec 255 and put } for } for } for
  w h scale w h 8 [w 0 0 h neg 0 h] data false n colorimage } def
/args { /pc exch def /py exch def /px exch def } def
gsave 30 20 translate { args pc 0 eq { px 6 mul py 3 mul add } { pc 1 eq { py 12 mul } { px py add 5 mul } ifelse } ifelse } 40 20 picture grestore
gsave 90 50 translate { args px py xor pc 85 mul add 37 mul } 24 9 picture grestore
showpage
)";
}

std::string read_all(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A binary PNM picture (P5 or P6) with Ghostscript's comment lines in its head.
struct pnm {
  int width = 0, height = 0, channels = 0;
  std::string pixels;
};

bool read_pnm(const std::string &path, pnm *out) {
  const std::string s = read_all(path);
  size_t at = 0;
  std::vector<std::string> fields;
  while (fields.size() < 4 && at < s.size()) {
    while (at < s.size() && isspace(static_cast<unsigned char>(s[at]))) ++at;
    if (at < s.size() && s[at] == '#') {
      at = s.find('\n', at);
      if (at == std::string::npos) return false;
      continue;
    }
    const size_t start = at;
    while (at < s.size() && !isspace(static_cast<unsigned char>(s[at]))) ++at;
    fields.push_back(s.substr(start, at - start));
  }
  if (fields.size() != 4 || (fields[0] != "P5" && fields[0] != "P6")) return false;
  out->channels = fields[0] == "P6" ? 3 : 1;
  out->width = atoi(fields[1].c_str()), out->height = atoi(fields[2].c_str());
  out->pixels = s.substr(at + 1);
  return out->pixels.size() == static_cast<size_t>(out->width) * out->height * out->channels;
}

class pclxl_ghostscript : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/pclxl_gs_XXXXXX";
    ASSERT_TRUE(mkdtemp(t));
    dir = t;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  int gs(const std::string &device, const std::string &output) {
    const std::string cmd = "gs -q -dSAFER -dNOPAUSE -dBATCH -r72 -sDEVICE=" + device + " -sOutputFile='" + dir + "/" +
                            output + "' '" + dir + "/page.ps' > /dev/null 2>&1";
    return std::system(cmd.c_str());
  }
  std::string dir;
};

TEST_F(pclxl_ghostscript, pictures_of_pxlcolor_and_pxlmono_equal_ghostscripts_rendering) {
  const struct {
    const char *pxl_device, *render_device;
    int color_space, channels;
  } cases[] = {{"pxlcolor", "ppmraw", 2, 3}, {"pxlmono", "ppmraw", 1, 1}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.pxl_device);
    std::ofstream(dir + "/page.ps") << page_ps(c.channels);
    ASSERT_EQ(gs(c.pxl_device, "page.pxl"), 0);
    ASSERT_EQ(gs(c.render_device, "page.pnm"), 0);
    pnm render;
    ASSERT_TRUE(read_pnm(dir + "/page.pnm", &render));
    if (c.channels == 1) {
      // the grey picture as the colour rendering shows it: red, green and blue alike
      std::string grey;
      for (size_t i = 0; i + 2 < render.pixels.size(); i += 3) {
        ASSERT_TRUE(render.pixels[i] == render.pixels[i + 1] && render.pixels[i] == render.pixels[i + 2]);
        grey += render.pixels[i];
      }
      render.pixels = grey, render.channels = 1;
    }
    ASSERT_EQ(render.width, 144);
    ASSERT_EQ(render.height, 72);
    const pclxldec::result r = pclxldec::decode(read_all(dir + "/page.pxl"));
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.units_x, 72);
    EXPECT_EQ(r.units_y, 72);
    ASSERT_EQ(r.pages.size(), 1u);
    const pclxldec::page &pg = r.pages[0];
    ASSERT_EQ(pg.images.size(), 2u);
    // the page as the decoder draws it: white, then each picture at its cursor
    std::string drawn(render.pixels.size(), '\xff');
    int painted = 0;
    for (const pclxldec::image &im : pg.images) {
      EXPECT_EQ(im.color_space, c.color_space);
      EXPECT_EQ(im.color_depth, 2);
      ASSERT_EQ(im.dest_width, im.source_width);
      ASSERT_EQ(im.dest_height, im.source_height);
      for (int y = 0; y < im.source_height; ++y)
        for (int x = 0; x < im.source_width; ++x) {
          const int px = im.x + x, py = im.y + y;
          ASSERT_TRUE(px >= 0 && py >= 0 && px < render.width && py < render.height) << px << "," << py;
          for (int k = 0; k < c.channels; ++k)
            drawn[(static_cast<size_t>(py) * render.width + px) * c.channels + k] =
                static_cast<char>(im.rows[static_cast<size_t>(y)][static_cast<size_t>(x) * c.channels + k]);
          ++painted;
        }
    }
    EXPECT_EQ(painted, 40 * 20 + 24 * 9);
    int differ = 0, most = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
      const int d = std::abs(static_cast<uint8_t>(drawn[i]) - static_cast<uint8_t>(render.pixels[i]));
      differ += d != 0, most = std::max(most, d);
    }
    EXPECT_EQ(differ, 0) << "largest difference " << most;
  }
}

// The data types the driver never writes: every array, point and box type, and data
// embedded after an operator that is not ReadImage, are read past without losing the
// stream; run-length blocks honour the row padding.
TEST(pclxl_decoder, reads_every_data_type_and_padded_run_length_rows) {
  std::string s = "\x1b%-12345X@PJL ENTER LANGUAGE = PCLXL\n) HP-PCL XL;2;0\n";
  auto b = [&](std::initializer_list<int> v) {
    for (int x : v) s += static_cast<char>(x);
  };
  b({0xD1, 100, 0, 100, 0, 0xF8, 0x89, 0x41});                               // UnitsPerMeasure, BeginSession
  b({0xC9, 0xC0, 2, 1, 0, 2, 0, 0xF8, 0x10});                                // a uint16 array
  b({0xCD, 0xC0, 1, 0, 0, 0x80, 0x3F, 0xF8, 0x11});                          // a real32 array
  b({0xE1, 1, 0, 2, 0, 3, 0, 4, 0, 0xF8, 0x12, 0xE5});                       // a uint16 box, then a real32 box
  for (int i = 0; i < 4; ++i) b({0, 0, 0x80, 0x3F});
  b({0xF8, 0x13, 0xD5, 0, 0, 0, 0x40, 0, 0, 0x80, 0x3F, 0xF8, 0x2F, 0x43});  // real32 size, BeginPage
  b({0x9B, 0xFB, 3, 7, 8, 9});                                               // data after another operator
  b({0xD3, 0xFE, 0xFF, 5, 0, 0xF8, 0x4C, 0x6B});                             // SetCursor (-2, 5)
  b({0xC0, 1, 0xF8, 0x03, 0x6A});                                            // grey
  b({0xC0, 2, 0xF8, 0x62, 0xC1, 3, 0, 0xF8, 0x6C, 0xC1, 2, 0, 0xF8, 0x6B, 0xB0});
  // two rows of 3 bytes, each padded to 4: one literal run and one repeat
  b({0xC1, 0, 0, 0xF8, 0x6D, 0xC1, 2, 0, 0xF8, 0x63, 0xC0, 1, 0xF8, 0x65, 0xB1, 0xFB, 7});
  b({3, 10, 20, 30, 0, 0xFD, 40});
  b({0xB2, 0x44, 0x49, 0x42});
  s += "\x1b%-12345X";
  const pclxldec::result r = pclxldec::decode(s);
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.pages.size(), 1u);
  ASSERT_EQ(r.pages[0].images.size(), 1u);
  const pclxldec::image &im = r.pages[0].images[0];
  EXPECT_EQ(im.x, -2);
  EXPECT_EQ(im.y, 5);
  EXPECT_EQ(im.rows, (std::vector<std::vector<uint8_t>>{{10, 20, 30}, {40, 40, 40}}));
}

}  // namespace
