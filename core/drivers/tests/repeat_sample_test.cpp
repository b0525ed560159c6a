// test-labels: driver epson canon hp selphy psdriver pclxl largeformat
// The same page printed twice in one process to each sample printer gives the same bytes:
// nothing of one job (buffers, weave or dither state) leaks into the next. Clock stamps
// that the printer languages carry are the only bytes allowed to differ.
// test-build: optimised
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "support/sample_fixture.h"
#include "tools/escp2/escp2_decode.h"

namespace {

// runs of 14 digits (the job's date and time) become "D"
std::string undated(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 0;
    while (i + n < s.size() && isdigit(static_cast<unsigned char>(s[i + n]))) ++n;
    if (n == 14) {
      out += 'D';
      i += n;
    } else if (n) {
      out.append(s, i, n);
      i += n;
    } else {
      out += s[i++];
    }
  }
  return out;
}

class repeat_sample : public drvtest::sample_test {
 protected:
  // a gradient with fine lines and a band of text-like strokes; the lower quarter white
  std::string print(const char *description, int size, int quality) {
    out.clear();
    const int rc = print_page(
        description, "repeat",
        [&](pageinfo &pg) {
          pg.pagesize_id = size;
          pg.quality_id = quality;
        },
        [&](int y, uint8_t *line) {
          if (y >= done.page_height * 3 / 4) return;
          for (int x = 0; x < done.line_width; ++x) {
            uint8_t *q = &line[3 * static_cast<size_t>(x)];
            const int v = (x * 255 / (done.line_width > 1 ? done.line_width - 1 : 1));
            q[0] = static_cast<uint8_t>(v), q[1] = static_cast<uint8_t>((v + y) & 255), q[2] = static_cast<uint8_t>(255 - v);
            if (y % 17 == 3 || x % 23 == 5) q[0] = q[1] = q[2] = 0;
          }
        });
    EXPECT_EQ(rc, 0) << log_text();
    return out;
  }
};

TEST_F(repeat_sample, one_page_twice_in_one_process_gives_the_same_bytes) {
  const struct {
    const char *description;
    int size, quality;
  } cases[] = {{"Epson_StylusPhoto1400", 7, 0}, {"Epson_StylusPhoto1400", 7, 2}, {"HP_OfficeJetPro8600", 6, 1},
               {"Canon_S900", 3, 1},           {"Canon_S200", 1, 0},           {"Canon_i320", 1, 0},
               {"Canon_SELPHY_CP1300", 2, 0},  {"Generic_PostScriptColor", 3, 0}, {"Generic_PCLXLColor", 3, 0},
               {"Canon_imagePROGRAF_PRO1000", 1, 0}};
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.description) + " quality " + std::to_string(c.quality));
    const std::string first = undated(print(c.description, c.size, c.quality));
    const std::string second = undated(print(c.description, c.size, c.quality));
    ASSERT_GT(first.size(), 1000u);
    EXPECT_EQ(first.size(), second.size());
    size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
    EXPECT_EQ(at, first.size()) << "first difference at byte " << at;
    if (strncmp(c.description, "Epson", 5) == 0) {
      escp2::result a, b;
      escp2::decode(reinterpret_cast<const uint8_t *>(first.data()), first.size(), a);
      escp2::decode(reinterpret_cast<const uint8_t *>(second.data()), second.size(), b);
      ASSERT_EQ(a.pages.size(), 1u);
      ASSERT_EQ(b.pages.size(), 1u);
      for (auto &[code, pl] : a.pages[0].colours) {
        EXPECT_TRUE(b.pages[0].colours.count(code) && pl.dots == b.pages[0].colours[code].dots) << "colour " << code;
        EXPECT_EQ(pl.dots.size(), b.pages[0].colours[code].dots.size()) << "colour " << code;
      }
    }
  }
}

}  // namespace
