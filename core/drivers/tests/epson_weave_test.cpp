// test-labels: epson
// Dithered pages through the weave, rebuilt dot for dot by the independent ESC/P 2
// decoder, for several weave codes, head layouts and resolutions.
// test-build: optimised
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "support/epson_fixture.h"
#include "tools/escp2/escp2_decode.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

using epsontest::page_setup;

int colour_byte(int ink) {
  switch (ink) {
    case 4: return 0x00;
    case 5: return 0x02;
    case 6: return 0x01;
    case 7: return 0x04;
    case 8: return 0x12;
    case 9: return 0x11;
    case 11: return 0x10;
    case 0: return 0x07;
    case 3: return 0x09;
    default: return -1;
  }
}

class epson_weave : public epsontest::epson_test {
 protected:
  // Prints the page and compares every decoded dot with the page's dots.
  void round_trip(const page_setup &s, const char *what, const escp2::head_geometry &head = {}) {
    SCOPED_TRACE(what);
    make_records(s);
    make_dots(s, 7, 35);
    epson_class driver;
    ASSERT_EQ(print_document(driver), 0) << log_text();
    const epson_info &e = driver.info();
    escp2::result r;
    ASSERT_EQ(escp2::decode(bytes(), out.size(), r, head), 0) << r.errors[0];
    ASSERT_GE(r.pages.size(), 1u);
    const escp2::page &pg = r.pages[0];
    const int64_t top_lines = e.top_feed;
    // each line of the page is raster line top_feed + y; columns are dots of unit x
    const int64_t col_step = e.unit_x / s.dpi_x;
    for (size_t c = 0; c < s.inks.size(); ++c) {
      // the page's dots by place, sorted: (place, drop code)
      std::vector<std::pair<std::pair<int64_t, int64_t>, int>> want;
      for (size_t y = 0; y < rows[c].size(); ++y)
        for (int32_t x = 0; x < s.pixels; ++x) {
          int bit = x * s.bits;
          int code = (rows[c][y][bit / 8] >> (8 - s.bits - bit % 8)) & ((1 << s.bits) - 1);
          if (code) want.push_back({{(static_cast<int64_t>(y) + top_lines) * e.y_pixel_units, x * col_step}, code});
        }
      std::sort(want.begin(), want.end());
      auto wanted = [&](const std::pair<int64_t, int64_t> &k) {
        auto w = std::lower_bound(want.begin(), want.end(), k, [](const auto &a, const auto &b) { return a.first < b; });
        return w != want.end() && w->first == k;
      };
      auto it = pg.colours.find(colour_byte(s.inks[c]));
      ASSERT_TRUE(it != pg.colours.end()) << "ink " << int(s.inks[c]);
      const auto &got = it->second.dots;
      size_t missing = 0, extra = 0;
      for (auto &[k, v] : want) {
        auto g = got.find(k);
        if (g == got.end() || g->second != v) ++missing;
      }
      for (auto &[k, v] : got)
        if (!wanted(k)) ++extra;
      EXPECT_EQ(missing, 0u) << "ink " << int(s.inks[c]) << " of " << want.size();
      EXPECT_EQ(extra, 0u) << "ink " << int(s.inks[c]);
      if (missing || extra) return;
    }
  }
};

TEST_F(epson_weave, pages_rebuild_dot_for_dot) {
  struct {
    const char *what;
    page_setup s;
  } cases[] = {
      {"1440 x 720, one pass", {}},
      {"no weave at 720 dpi", [] { page_setup s; s.dpi_x = 720; s.weave_code = 0; return s; }()},
      {"1440 x 720, two horizontal passes", [] { page_setup s; s.weave_code = 0x21; return s; }()},
      {"1440 x 720, four passes, 2-bit dots", [] { page_setup s; s.weave_code = 0x41; s.bits = 2; return s; }()},
      {"2880 x 1440 with high-resolution units",
       [] { page_setup s; s.param = 4019; s.dpi_x = 2880; s.dpi_y = 1440; s.weave_code = 0x21; return s; }()},
      {"360 x 360, sequential weave, black only",
       [] { page_setup s; s.dpi_x = 360; s.dpi_y = 360; s.weave_code = 0x10; s.inks = {4}; s.color_mode = 0; return s; }()},
      {"command level 18 with ESC .", [] { page_setup s; s.param = 18; s.dpi_x = 720; s.dot_size = 0; return s; }()},
  };
  for (auto &c : cases) {
    out.clear();
    round_trip(c.s, c.what);
  }
}

// A borderless page: the page reaches the paper's edges, the weave's edge zones use
// the short nozzle ranges.
TEST_F(epson_weave, borderless_page_rebuilds) {
  page_setup s;
  s.margins = 0;
  s.min_top = s.min_bottom = 0;
  s.weave_code = 0x21;
  round_trip(s, "borderless 1440 x 720");
}

// Pages that start at the paper's top edge (no top feed): the head's first positions
// give the top lines fewer passes than a full cycle, so spare passes print the rest; the
// rows of staggered colours below the head's top need the head above the page's start.
TEST_F(epson_weave, pages_without_top_feed_print_every_line) {
  auto top0 = [](int weave, int bits, const char *model = "SC-GENERIC") {
    page_setup s;
    s.min_top = 0;
    s.weave_code = weave;
    s.bits = bits;
    s.model = model;
    return s;
  };
  auto photo = [](int margins) {
    page_setup s;
    s.model = "STP1400";
    s.nozzles = 90, s.pitch = 90;
    s.inks = {4, 5, 6, 7, 8, 9};
    s.weave_code = 0x41;
    s.bits = 2;
    s.min_top = 0;
    s.margins = margins;
    if (!margins) s.min_bottom = 0;
    return s;
  };
  struct {
    const char *what;
    page_setup s;
    escp2::head_geometry head;
  } cases[] = {
      {"one pass", top0(0x11, 1), {}},
      {"two horizontal passes", top0(0x21, 1), {}},
      {"four horizontal passes", top0(0x41, 2), {}},
      {"sequential weave at 360 dpi", [&] { page_setup s = top0(0x10, 1); s.dpi_x = s.dpi_y = 360; return s; }(), {}},
      // black, cyan and light magenta rows 2/360 inch (4 lines at 720 dpi) lower
      {"staggered photo head, top margin 0", photo(100), escp2::stylus_photo_1400_head()},
      {"staggered photo head, borderless", photo(0), escp2::stylus_photo_1400_head()},
  };
  for (auto &c : cases) {
    out.clear();
    round_trip(c.s, c.what, c.head);
  }
}

// The print modes of a shipped description, read from its text: section name, printer
// resolution, mode values and weave string; with the driver and cartridge values.
struct sample_mode {
  std::string section;
  int dpi_x = 0, dpi_y = 0;
  std::vector<int> param;
  std::string weave;
};

std::vector<int> numbers(const std::string &text) {
  std::vector<int> v;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) v.push_back(std::stoi(item));
  return v;
}

std::vector<sample_mode> sample_modes(const std::string &file, std::vector<int> &driver, std::vector<int> &cartridge) {
  std::ifstream in(orvtest::source_path(file));
  std::vector<sample_mode> modes;
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      if (section.rfind("Mode", 0) == 0) modes.push_back({section});
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (section == "Driver" && key == "Param") driver = numbers(value);
    if (section == "Cartridge0" && key == "Param") cartridge = numbers(value);
    if (section.rfind("Mode", 0) != 0) continue;
    sample_mode &m = modes.back();
    if (key == "PrinterDPI") {
      std::vector<int> d = numbers(value);
      m.dpi_x = d[0], m.dpi_y = d[1];
    } else if (key == "Param") {
      m.param = numbers(value);
    } else if (key == "Weave") {
      m.weave = value.substr(1, value.size() - 2);
    }
  }
  return modes;
}

// Every print mode of the sample photo printer, on a bordered page whose printable area
// starts at the paper's top edge (as the sample's sizes do) and on a borderless page.
TEST_F(epson_weave, sample_photo_printer_modes_rebuild) {
  std::vector<int> driver, cartridge;
  const std::vector<sample_mode> modes = sample_modes("data/printers/Epson_StylusPhoto1400.qvp", driver, cartridge);
  ASSERT_GE(modes.size(), 5u);
  ASSERT_EQ(cartridge.size(), 4u);
  for (const sample_mode &m : modes) {
    ASSERT_EQ(m.param.size(), 5u) << m.section;
    for (int borderless = 0; borderless < 2; ++borderless) {
      page_setup s;
      s.model = "STP1400";
      s.param = driver.at(0);
      s.dpi_x = m.dpi_x, s.dpi_y = m.dpi_y;
      s.dot_size = m.param[0];
      s.weave_code = m.param[1];
      s.mode_value2 = m.param[2];
      s.weave = m.weave;
      s.nozzles = cartridge[0], s.pitch = cartridge[1];
      s.inks = {4, 5, 6, 7, 8, 9};
      s.bits = 2;
      s.min_top = 0, s.min_bottom = borderless ? 0 : 125;
      s.margins = borderless ? 0 : 100;
      out.clear();
      // black, cyan and light magenta rows stand one row of 180 dpi lower
      const int64_t unit_y = m.dpi_y == 1440 ? 1440 : 720;
      const int64_t low = m.dpi_y > 90 && m.param[1] % 16 ? unit_y / 180 : 0;
      round_trip(s, (m.section + (borderless ? ", borderless" : "")).c_str(), {{{0x00, low}, {0x02, low}, {0x11, low}}});
      if (HasFailure()) return;
    }
  }
}

// A line beyond the page's printable height: white, it is nothing to print; with dots,
// the page is refused rather than printed without them.
TEST_F(epson_weave, dots_below_the_printable_height_are_refused) {
  page_setup s;
  s.height = 500;
  for (int dots = 0; dots < 2; ++dots) {
    out.clear();
    make_records(s);
    make_dots(s, 3, 30);
    for (auto &channel : rows) channel.push_back(std::vector<uint8_t>(channel.back().size(), dots ? 0x81 : 0));
    epson_class driver;
    EXPECT_EQ(print_document(driver), dots ? RES_BAD_DATA : 0);
    EXPECT_EQ(log_text().find("below the printable height") != std::string::npos, dots == 1);
  }
}

// Heads whose colours stand offset against each other: the printer places each
// colour's rows that far below the head position.
TEST_F(epson_weave, staggered_and_interleaved_heads_rebuild) {
  page_setup r1800;
  r1800.model = "R1800";
  r1800.inks = {4, 5, 6, 7, 0, 3};
  // half a nozzle pitch (3 lines at 720 dpi) for black, magenta, red and white
  round_trip(r1800, "R1800 staggered rows", {{{0x00, 3}, {0x01, 3}, {0x07, 3}, {0x09, 3}}});

  out.clear();
  page_setup c82;
  c82.model = "C82";
  c82.dpi_x = 720;
  c82.nozzles = 60;
  c82.height = 3000;
  c82.head_offset = 1000;  // the description moves the page start below the upper heads
  // black and cyan stand 120 rows of 120 dpi below yellow, magenta 60 rows
  round_trip(c82, "C82 colour heads one above the other", {{{0x00, 720}, {0x02, 720}, {0x01, 360}}});
}

}  // namespace
