// test-labels: psdriver pclxl
// A photo page through the print access to the sample PostScript and PCL XL printers of
// data/ (the description reader, its colour data, the colour conversion and the driver):
// the PostScript page rendered by Ghostscript and the PCL XL page rebuilt by the test
// decoder show each patch in its own colour, the right way round: white paper, black,
// a mid grey that stays a neutral mid grey, and red, green and blue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/qvfile.h"
#include "support/sample_fixture.h"
#include "tools/pclxl/pclxl_decode.h"

namespace {

struct rgb {
  int r, g, b;
};

// the patches in a row across the page, on white paper
const rgb patches[] = {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
const int patch_count = 6;

std::string show(const rgb &c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

class page_printer_sample : public drvtest::sample_test {
 protected:
  // one A6 page at 300 dpi: the patches in the middle band of the page
  int print(const char *description, int cartridge, int colour_mode) {
    return print_page(
        description, "patches",
        [&](pageinfo &pg) {
          pg.color_mode = colour_mode;
          pg.cartridge_id = cartridge;
          pg.pagesize_id = 3;
          pg.quality_id = 0;
        },
        [&](int y, uint8_t *line) {
          if (y < done.page_height / 3 || y >= 2 * done.page_height / 3) return;
          for (int x = 0; x < done.line_width; ++x) {
            const rgb &c = patches[x * patch_count / done.line_width];
            uint8_t *q = &line[3 * static_cast<size_t>(x)];
            q[0] = static_cast<uint8_t>(c.r), q[1] = static_cast<uint8_t>(c.g), q[2] = static_cast<uint8_t>(c.b);
          }
        });
  }

  // the description scans into the record that the printer lists and dialogs read
  int scan(const char *description) {
    qvfile_class reader;
    auto record = std::make_unique<description_record>();
    int rc = reader.open_description_file(description, 0);
    if (!rc) rc = reader.scan_description_file(record.get());
    reader.close_description_file();
    return rc;
  }

  // the mean colour of a patch's middle, from a page image of `dpi` whose (0, 0) is the
  // printable area's corner (offset ox, oy pixels)
  template <typename F>
  std::vector<rgb> measure(F pixel, double dpi, double ox, double oy) const {
    std::vector<rgb> got;
    const double sx = dpi / done.dither_dpi_x, sy = dpi / done.dither_dpi_y;
    const int y0 = static_cast<int>(oy + done.page_height * 0.45 * sy), y1 = static_cast<int>(oy + done.page_height * 0.55 * sy);
    for (int i = 0; i < patch_count; ++i) {
      const double w = static_cast<double>(done.line_width) / patch_count;
      const int x0 = static_cast<int>(ox + (i + 0.3) * w * sx), x1 = static_cast<int>(ox + (i + 0.7) * w * sx);
      long sum[3] = {}, n = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          const rgb c = pixel(x, y);
          sum[0] += c.r, sum[1] += c.g, sum[2] += c.b, ++n;
        }
      got.push_back(n ? rgb{static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)}
                      : rgb{-1, -1, -1});
    }
    return got;
  }

  // the PostScript part of the job, rendered by Ghostscript at 100 dpi
  std::vector<rgb> render_postscript() {
    const size_t a = out.find("%!PS-Adobe-3.0"), b = out.find("%%EOF\n");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos);
    if (a == std::string::npos || b == std::string::npos) return {};
    const std::string ps = root + "/job.ps", img = root + "/page.ppm";
    std::ofstream(ps, std::ios::binary) << out.substr(a, b + 6 - a);
    const std::string cmd =
        "gs -q -dSAFER -dNOPAUSE -dBATCH -r100 -sDEVICE=ppmraw -sOutputFile='" + img + "' '" + ps + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string msg;
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) msg += buf;
    EXPECT_EQ(p ? pclose(p) : -1, 0) << msg;
    std::ifstream f(img, std::ios::binary);
    // "P6", width, height and maximum, with comment lines between them
    std::string magic;
    int values[3] = {}, got = 0;
    f >> magic;
    while (f && got < 3) {
      f >> std::ws;
      if (f.peek() == '#') {
        std::string comment;
        std::getline(f, comment);
        continue;
      }
      f >> values[got++];
    }
    f.get();
    const int w = values[0], h = values[1];
    std::vector<uint8_t> data(static_cast<size_t>(w) * h * 3);
    f.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size()));
    EXPECT_EQ(magic, "P6");
    if (magic != "P6" || w <= 0 || h <= 0) return {};
    // the image starts at the printer's top left margins
    const double ox = done.min_margin_left * 100.0 / 1000, oy = done.min_margin_top * 100.0 / 1000;
    return measure(
        [&](int x, int y) {
          if (x < 0 || y < 0 || x >= w || y >= h) return rgb{-1, -1, -1};
          const uint8_t *q = &data[(static_cast<size_t>(y) * w + x) * 3];
          return rgb{q[0], q[1], q[2]};
        },
        100, ox, oy);
  }

  std::vector<rgb> decode_pclxl() {
    pclxldec::result r = pclxldec::decode(out);
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.pages.size(), 1u);
    if (!r.error.empty() || r.pages.size() != 1) return {};
    const pclxldec::page &pg = r.pages[0];
    const bool colour = pg.color_space == 2;
    return measure(
        [&](int x, int y) {
          if (y < 0 || y >= static_cast<int>(pg.rows.size())) return rgb{-1, -1, -1};
          const std::vector<uint8_t> &row = pg.rows[static_cast<size_t>(y)];
          const size_t at = static_cast<size_t>(x) * (colour ? 3 : 1);
          if (x < 0 || at + (colour ? 2 : 0) >= row.size()) return rgb{-1, -1, -1};
          return colour ? rgb{row[at], row[at + 1], row[at + 2]} : rgb{row[at], row[at], row[at]};
        },
        done.printer_dpi_x, 0, 0);
  }
};

// what each patch must look like: white and black, a neutral mid grey, and the three
// primaries with their own channel leading the two others by `lead` (grey pages:
// lightness only)
void expect_colours(const std::vector<rgb> &got, bool grey, int spread, int lead = 100) {
  ASSERT_EQ(got.size(), static_cast<size_t>(patch_count));
  const rgb &white = got[0], &black = got[1], &mid = got[2];
  for (int v : {white.r, white.g, white.b}) EXPECT_GE(v, 245) << "white " << show(white);
  for (int v : {black.r, black.g, black.b}) EXPECT_LE(v, 60) << "black " << show(black);
  for (int v : {mid.r, mid.g, mid.b}) {
    EXPECT_GE(v, 128 - spread) << "mid grey " << show(mid);
    EXPECT_LE(v, 128 + spread) << "mid grey " << show(mid);
  }
  EXPECT_LE(std::max({mid.r, mid.g, mid.b}) - std::min({mid.r, mid.g, mid.b}), spread / 2) << "mid grey " << show(mid);
  for (int i = 3; i < 6; ++i) {
    const rgb &c = got[static_cast<size_t>(i)];
    const int v[3] = {c.r, c.g, c.b};
    if (grey) {
      // a primary prints a grey between black and white
      EXPECT_GT(v[0], black.r + 20) << "patch " << i << " " << show(c);
      EXPECT_LT(v[0], white.r - 20) << "patch " << i << " " << show(c);
      EXPECT_LE(std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}), 2) << show(c);
      continue;
    }
    const int own = v[i - 3], other = std::max(v[(i - 2) % 3], v[(i - 1) % 3]);
    EXPECT_GE(own, 140) << "patch " << i << " " << show(c);
    EXPECT_GE(own - other, lead) << "patch " << i << " " << show(c);
  }
}

TEST_F(page_printer_sample, postscript_patches_print_their_colours) {
  ASSERT_EQ(scan("Generic_PostScriptColor"), 0) << log_text();
  // every cartridge in the grey and the colour modes; grey pages go as one grey plane
  struct {
    const char *name;
    int cartridge, colour_mode;
    bool grey;
    int spread, lead;
    const char *components;
  } cases[] = {{"RGB planes", 0, 2, false, 20, 100, "true 3\n"},
               // the engine fits the process colours into the printer's range: duller primaries
               {"CMYK planes", 1, 2, false, 30, 50, "true 4\n"},
               {"RGB cartridge in grey", 0, 1, true, 20, 0, "true 1\n"},
               {"CMYK cartridge in grey", 1, 1, true, 20, 0, "true 1\n"},
               {"grey plane", 2, 1, true, 20, 0, "true 1\n"},
               {"grey cartridge in the colour mode", 2, 2, true, 20, 0, "true 1\n"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    ASSERT_EQ(print("Generic_PostScriptColor", c.cartridge, c.colour_mode), 0) << log_text();
    EXPECT_NE(out.find(c.components), std::string::npos);
    expect_colours(render_postscript(), c.grey, c.spread, c.lead);
  }
}

TEST_F(page_printer_sample, pclxl_patches_print_their_colours) {
  ASSERT_EQ(scan("Generic_PCLXLColor"), 0) << log_text();
  struct {
    const char *name;
    int cartridge, colour_mode;
    bool grey;
  } cases[] = {{"RGB", 0, 2, false}, {"RGB cartridge in grey", 0, 1, true}, {"grey", 1, 1, true},
               {"grey cartridge in the colour mode", 1, 2, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    out.clear();
    ASSERT_EQ(print("Generic_PCLXLColor", c.cartridge, c.colour_mode), 0) << log_text();
    expect_colours(decode_pclxl(), c.grey, 20);
  }
}

}  // namespace
