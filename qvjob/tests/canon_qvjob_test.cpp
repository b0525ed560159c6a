// test-labels: canon
// A photo image through qvjob, the command-line filter, to each sample Canon printer:
// the printer data decodes without a fault, every ink of the model prints, and the inks
// of a 2 x 1 inch print span 2 x 1 inches.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "qvjob/tests/support/qvjob_fixture.h"
#include "tools/canon/canon_decode.h"

namespace {

class canon_qvjob : public qvjobtest::qvjob_test {
 protected:
  // smooth colour gradients with a dark corner, as a P6 file
  std::string photo_ppm() {
    const int w = 160, h = 80;
    std::string data = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int r = 255 - x * 191 / w, g = 40 + y * 191 / h, b = 128 + (x - 2 * y) / 3;
        if (x > 3 * w / 4 && y > 2 * h / 3) r = g = b = 12;
        data += static_cast<char>(r), data += static_cast<char>(g), data += static_cast<char>(b);
      }
    const std::string p = path("photo.ppm");
    orvtest::write_file(p, data);
    return p;
  }
};

TEST_F(canon_qvjob, photo_to_each_sample_model) {
  struct {
    const char *driver, *model;
    int quality, dpi_x, dpi_y;
    std::string letters;
  } cases[] = {
      {"Canon_S900", "S900", 2, 600, 600, "KCMYcm"},
      {"Canon_S200", "S200", 1, 720, 720, "KCMY"},
      {"Canon_i320", "i320", 1, 600, 600, "KCMY"},
  };
  const std::string in = photo_ppm();
  for (auto &c : cases) {
    SCOPED_TRACE(c.driver);
    const std::string out = path(std::string(c.model) + ".prn");
    qvjobtest::run_result r = run({std::string("-d") + c.driver, "-q" + std::to_string(c.quality), "-s2000x1000",
                                   "-p1000x1000", in, out});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string data = orvtest::read_file(out);
    canondec::result d = canondec::decode(data, canondec::printer_options(c.model, c.dpi_y, -406));
    ASSERT_TRUE(d.error.empty()) << d.error;
    ASSERT_EQ(d.pages.size(), 1u);
    int y0 = INT_MAX, y1 = INT_MIN, x0 = INT_MAX, x1 = INT_MIN;
    for (char l : c.letters) {
      auto it = d.pages[0].channels.find(static_cast<uint8_t>(l));
      ASSERT_TRUE(it != d.pages[0].channels.end()) << "no dots of " << l;
      for (const auto &[y, planes] : it->second.lines) {
        y0 = std::min(y0, y), y1 = std::max(y1, y);
        for (const auto &plane : planes)
          for (size_t b = 0; b < plane.size(); ++b)
            for (int k = 0; k < 8; ++k)
              if (plane[b] & (0x80 >> k)) x0 = std::min(x0, static_cast<int>(b * 8) + k), x1 = std::max(x1, static_cast<int>(b * 8) + k);
      }
    }
    EXPECT_NEAR(static_cast<double>(x1 - x0 + 1) / c.dpi_x, 2.0, 0.02);
    EXPECT_NEAR(static_cast<double>(y1 - y0 + 1) / c.dpi_y, 1.0, 0.02);
  }
}

}  // namespace
