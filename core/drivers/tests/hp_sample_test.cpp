// test-labels: hp
// A photo page through the print access to the sample HP printer of data/ (the
// description reader, its colour data, the dithering and the driver): the job decodes
// without a fault, every ink prints, and no dot falls outside the picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sample_fixture.h"
#include "tools/pcl/pcl_decode.h"

namespace {

class hp_sample : public drvtest::sample_test {
 protected:
  // on Letter, or on the smallest custom page the model takes (3 x 5 in)
  int print(int cartridge, int quality, int paper = 0, bool small = false) {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    const int rc = print_page(
        "HP_OfficeJetPro8600", "photo \"@PJL\" page",
        [&](pageinfo &pg) {
          pg.color_mode = cartridge ? 1 : 2;
          pg.cartridge_id = cartridge;
          pg.pagesize_id = small ? 0 : 1;
          if (small) {
            pg.custom_geometry = 1;
            pg.width = 3000, pg.height = 5000;
            pg.margin_left = pg.margin_right = pg.margin_top = pg.margin_bottom = 130;
          }
          pg.quality_id = quality;
          pg.paper_id = paper;
        },
        [&](int y, uint8_t *line) {
          if (y == 0) x0 = done.line_width / 4, x1 = done.line_width / 2, y0 = done.page_height / 5, y1 = y0 + done.page_height / 12;
          if (y < y0 || y >= y1) return;
          for (int x = x0; x < x1; ++x) {
            uint8_t *q = &line[3 * static_cast<size_t>(x)];
            const int u = (x - x0) * 255 / (x1 - x0), v = (y - y0) * 255 / (y1 - y0);
            q[0] = static_cast<uint8_t>(255 - u * 3 / 4), q[1] = static_cast<uint8_t>(40 + v * 3 / 4);
            q[2] = static_cast<uint8_t>(128 + (u - v) / 2);
            if (u > 190 && v > 160) q[0] = q[1] = q[2] = 12;
          }
        });
    this->x0 = x0, this->x1 = x1, this->y0 = y0, this->y1 = y1;
    return rc;
  }

  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

TEST_F(hp_sample, photo_page_to_the_sample_model) {
  struct {
    int cartridge, quality;
    size_t inks;
  } cases[] = {{0, 1, 4}, {1, 1, 1}};
  for (auto &c : cases) {
    SCOPED_TRACE("cartridge " + std::to_string(c.cartridge));
    out.clear();
    ASSERT_EQ(print(c.cartridge, c.quality), 0) << log_text();
    pcldec::result r = pcldec::decode(out);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.pages.size(), 1u);
    const pcldec::page &pg = r.pages[0];
    EXPECT_EQ(r.leading_zeros, 512);
    const int scale_y = done.printer_dpi_y / done.dither_dpi_y, scale_x = done.printer_dpi_x / done.dither_dpi_x;
    size_t inked = 0;
    for (size_t comp = 0; comp < pg.planes.size(); ++comp)
      for (const auto &plane : pg.planes[comp]) {
        if (!plane.empty()) ++inked;
        for (const auto &[y, bytes] : plane) {
          ASSERT_GE(y, y0 * scale_y) << comp;
          ASSERT_LT(y, y1 * scale_y) << comp;
          for (size_t b = 0; b < bytes.size(); ++b)
            for (int k = 0; k < 8; ++k)
              if (bytes[b] & (0x80 >> k)) {
                const int x = static_cast<int>(b * 8) + k;
                ASSERT_GE(x, x0 * scale_x) << comp << " line " << y;
                ASSERT_LT(x, x1 * scale_x) << comp << " line " << y;
              }
        }
      }
    EXPECT_EQ(inked, c.inks);
  }
}

// The model's facts in the stream: PCL3GUI, Draft, Normal and Best at 600 dpi and the
// photo mode at 1200 dpi on photo paper, the media codes of plain (0) and glossy (3)
// paper, and the automatic input slot (7). None of them depends on the page's size: the
// pages are the model's smallest.
TEST_F(hp_sample, streams_carry_the_models_facts) {
  const struct {
    int paper, quality;
    const char *mode;
    int dpi, media;
  } cases[] = {{0, 0, "Draft", 600, 0},  {0, 1, "Normal", 600, 0}, {0, 2, "Best", 600, 0},
               {2, 1, "Normal", 600, 3}, {2, 2, "Best", 600, 3},   {2, 3, "Best Photo", 1200, 3}};
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " on paper " + std::to_string(c.paper));
    out.clear();
    ASSERT_EQ(print(0, c.quality, c.paper, true), 0) << log_text();
    EXPECT_STREQ(done.mode_name, c.mode);
    pcldec::result r = pcldec::decode(out);
    ASSERT_TRUE(r.error.empty()) << r.error;
    bool pcl3gui = false;
    for (const std::string &l : r.pjl) pcl3gui = pcl3gui || l == "@PJL ENTER LANGUAGE=PCL3GUI";
    EXPECT_TRUE(pcl3gui);
    ASSERT_EQ(r.pages.size(), 1u);
    ASSERT_FALSE(r.pages[0].comps.empty());
    for (const pcldec::component &k : r.pages[0].comps) {
      EXPECT_EQ(k.x, c.dpi);
      EXPECT_EQ(k.y, c.dpi);
    }
    auto has = [&](const std::string &cmd) {
      for (const std::string &x : r.commands)
        if (x == cmd) return true;
      return false;
    };
    EXPECT_TRUE(has("&l" + std::to_string(c.media) + "M"));
    EXPECT_TRUE(has("&l7H"));
  }
}

}  // namespace
