// test-labels: canon
// The Canon raster path: line-mode and band-mode pages decoded back to the dithered dots
// (with the packing tables, the split colours and the head delays), and the bytes of the
// job and page headers.
#include <gtest/gtest.h>

#include <string>

#include "support/canon_fixture.h"

namespace {

using canontest::bytes;
using canontest::has;
using canontest::ink;
using canontest::page_setup;

class canon_raster : public canontest::canon_test {};

canondec::result decode_out(const std::string &out, const canondec::options &o = {}) { return canondec::decode(out, o); }

TEST_F(canon_raster, line_and_band_pages_decode_to_their_dots) {
  struct {
    const char *model;
    int level, dpi, lines;
    int prefix;
    int band;  // expected band height (0 line mode)
    const char *letters;
  } cases[] = {
      {"BJC-GENERIC", 0, 600, 70, 0, 0, "KCMY"},  // line mode, no job header
      {"BJC-GENERIC", 2, 300, 53, 0, 0, "KCMY"},
      {"MX300", 4, 600, 77, 0, 8, "KCMY"},     // band mode, 8 lines at 600 dpi on the MX300
      {"iP4500", 4, 600, 77, 0, 16, "KCMY"},   // 16 lines elsewhere
      {"TS8000", 9, 600, 61, 1, 16, "KCMY"},   // a 00 byte before every band line
      {"Pro100", 9, 600, 40, 0, 16, "kCMY"},   // 32-bit band lengths; its black is "k"
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.model);
    out.clear();
    page_setup s;
    s.model = c.model, s.level = c.level, s.dpi_x = s.dpi_y = c.dpi, s.lines = c.lines;
    make_records(s);
    make_dots(s, 7, 30);
    canon_class d;
    ASSERT_EQ(print_document(d), 0);
    canondec::options o;
    o.line_prefix = c.prefix;
    canondec::result r = decode_out(out, o);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0].band_height, c.band);
    EXPECT_EQ(r.leading_zeros, 640);
    expect_page_matches(r, 0, c.letters);
    if (c.band) {
      EXPECT_EQ(r.pages[0].band_letters, c.letters);
    }
  }
}

TEST_F(canon_raster, packed_levels_decode_to_their_dots) {
  struct {
    const char *model;
    uint8_t bits, levels;
    int packing;
  } cases[] = {
      {"iP4500", 2, 3, 2},   // five 3-level pixels a byte
      {"Pro9000", 4, 6, 3},  // three 6-level pixels a byte
      {"S800", 4, 5, 1},     // three 5-level pixels a byte
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.model);
    out.clear();
    page_setup s;
    s.model = c.model, s.level = 4, s.lines = 40, s.pixels = 97;  // an incomplete last group
    s.mode[1] = 128;
    s.inks = {{CANON_C, c.bits, c.levels}, {CANON_M, c.bits, c.levels}, {CANON_Y, c.bits, c.levels}};
    make_records(s);
    make_dots(s, 11, 60);
    canon_class d;
    ASSERT_EQ(print_document(d), 0);
    EXPECT_EQ(d.info().packing, c.packing);
    canondec::options o;
    for (uint8_t l : {'C', 'M', 'Y'}) o.formats[l] = {c.bits, c.packing};
    expect_page_matches(decode_out(out, o), 0, "CMY");
  }
}

TEST_F(canon_raster, packing_tables_hold_every_index) {
  // the decoder reads the printer's packing back: every in-range group must come back whole
  uint8_t table[CANON_PACK_TABLE + 1];
  for (int type : {1, 2, 3}) {
    canon_class::build_packing_table(type, table);
    const int most = type == 1 ? 4 : type == 2 ? 2 : 5;
    const int group = type == 2 ? 5 : 3;
    for (int i = 0; i < (type == 2 ? 1024 : CANON_PACK_TABLE + 1); ++i) {
      int p[5], ok = 1;
      for (int k = 0; k < group; ++k) {
        p[k] = type == 2 ? (i >> (2 * (4 - k))) & 3 : (i >> (4 * (2 - k))) & 15;
        ok = ok && p[k] <= most;
      }
      if (!ok) continue;
      std::vector<uint8_t> back = canondec::unpack_pixels({table[i]}, type);
      for (int k = 0; k < group; ++k) ASSERT_EQ(back[k], p[k]) << "type " << type << " index " << i;
    }
  }
}

TEST_F(canon_raster, split_colours_send_alternate_half_pixels_to_the_light_channel) {
  // a 4-bit split pixel is a pair of 2-bit pixels: the even one prints with the dark ink,
  // the odd one with the light ink of its sub-channel
  page_setup s;
  s.model = "S600", s.level = 4, s.lines = 20, s.pixels = 64;
  s.mode[1] = 128;
  s.inks = {{CANON_C, 4, 16}, {CANON_M, 4, 16}, {CANON_Y, 4, 16}, {CANON_K, 1, 2}};
  make_records(s);
  make_dots(s, 3, 50);
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  EXPECT_EQ(d.info().split_colours, 1);
  canondec::options o;
  for (uint8_t l : {'C', 'M', 'Y', 'c', 'm', 'y'}) o.formats[l] = {2, 0};
  canondec::result r = decode_out(out, o);
  ASSERT_TRUE(r.error.empty()) << r.error;
  const canondec::page &pg = r.pages[0];
  EXPECT_EQ(pg.band_letters, "CMYKcmy");
  const char dark_letters[] = "CMY", light_letters[] = "cmy";
  for (int c = 0; c < 3; ++c) {
    for (size_t y = 0; y < rows[c].size(); ++y) {
      auto line_of = [&](char l) {
        auto it = pg.channels.find(static_cast<uint8_t>(l));
        return it == pg.channels.end() ? std::vector<uint8_t>() : it->second.chunky(static_cast<int>(y), 64);
      };
      const std::vector<uint8_t> dark = line_of(dark_letters[c]), light = line_of(light_letters[c]);
      for (int x = 0; x < 64; ++x) {
        const int v = (rows[c][y][x / 2] >> (x % 2 ? 0 : 4)) & 15;
        const int got_dark = dark.empty() ? 0 : (dark[x / 4] >> (6 - 2 * (x % 4))) & 3;
        const int got_light = light.empty() ? 0 : (light[x / 4] >> (6 - 2 * (x % 4))) & 3;
        ASSERT_EQ(got_dark, v >> 2) << dark_letters[c] << " line " << y << " pixel " << x;
        ASSERT_EQ(got_light, v & 3) << light_letters[c] << " line " << y << " pixel " << x;
      }
    }
  }
  expect_page_matches(r, 0, "   K");
}

TEST_F(canon_raster, subsplit_deals_light_levels_to_two_inks) {
  // iP4200 with 7 levels: the light half of each pixel goes on to two lighter inks,
  // levels 1 and 2 alternating between them (the second one first), level 3 to both
  page_setup s;
  s.model = "iP4200", s.level = 4, s.lines = 1, s.pixels = 5;
  s.mode[1] = 128;
  s.inks = {{CANON_C, 4, 7}, {CANON_K, 1, 2}};
  make_records(s);
  const int high[5] = {2, 0, 1, 0, 3}, low[5] = {1, 2, 3, 1, 0};
  rows.assign(2, std::vector<std::vector<uint8_t>>(1, std::vector<uint8_t>(3, 0)));
  for (int x = 0; x < 5; ++x) rows[0][0][x / 2] |= static_cast<uint8_t>((high[x] << 2 | low[x]) << (x % 2 ? 0 : 4));
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  EXPECT_EQ(d.info().subsplit, 2);
  canondec::options o;
  for (uint8_t l : {uint8_t('C'), uint8_t('c'), uint8_t(0xA3)}) o.formats[l] = {2, 0};
  canondec::result r = decode_out(out, o);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.pages[0].band_letters, "CKc\xA3");
  auto pixels_of = [&](uint8_t letter) {
    std::vector<int> v;
    auto it = r.pages[0].channels.find(letter);
    std::vector<uint8_t> line = it == r.pages[0].channels.end() ? std::vector<uint8_t>(2, 0) : it->second.chunky(0, 5);
    for (int x = 0; x < 5; ++x) v.push_back((line[x / 4] >> (6 - 2 * (x % 4))) & 3);
    return v;
  };
  EXPECT_EQ(pixels_of('C'), std::vector<int>(high, high + 5));
  EXPECT_EQ(pixels_of('c'), (std::vector<int>{0, 3, 3, 0, 0}));
  EXPECT_EQ(pixels_of(0xA3), (std::vector<int>{1, 0, 3, 1, 0}));
}

TEST_F(canon_raster, head_delays_move_colours_down_and_flush_at_page_end) {
  page_setup s;
  s.model = "BJC3000", s.level = 2, s.dpi_x = 1440, s.dpi_y = 720, s.lines = 30;
  make_records(s);
  make_dots(s, 5, 20);
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  EXPECT_EQ(d.info().max_delay, 336);
  expect_page_matches(decode_out(out), 0, "KCMY", {0, 112, 224, 336});

  // at 1440 lines per inch the yellow delay needs 672 lines: the page start refuses it
  out.clear();
  s.dpi_y = 1440;
  make_records(s);
  canon_class e;
  ASSERT_EQ(e.begin_document(&port, &doc), 0);
  EXPECT_EQ(e.begin_page(&page, &ch), -999);
}

TEST_F(canon_raster, line_mode_feeds_and_empty_lines) {
  page_setup s;
  s.lines = 12, s.inks = {{CANON_K}};
  make_records(s);
  rows.assign(1, std::vector<std::vector<uint8_t>>(12, std::vector<uint8_t>(15, 0)));
  rows[0][10][0] = rows[0][11][0] = 0x80;
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  const std::string first = bytes({0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x0A, 0x1B, 0x28, 0x41, 0x03, 0x00, 'K'});
  const std::string next = bytes({0x0D, 0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x01, 0x1B, 0x28, 0x41});
  EXPECT_TRUE(has(out, first));
  EXPECT_TRUE(has(out, next));
  size_t lines = 0;
  for (size_t k = out.find("\x1b(A"); k != std::string::npos; k = out.find("\x1b(A", k + 1)) ++lines;
  EXPECT_EQ(lines, 2u);  // the all-zero lines never reach the port
}

TEST_F(canon_raster, band_mode_skips_empty_bands_and_pads_the_first) {
  struct {
    int first, second;  // first lines of two blocks of data
    std::string feed;   // before the second band
    int pads;           // 80 bytes that open the first band
  } cases[] = {
      {0, 16, bytes({0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x01}), 0},
      {0, 24, bytes({0x1B, 0x28, 0x65, 0x02, 0x00, 0x00, 0x02}), 0},
      {3, 8, "", 3},
  };
  for (auto &c : cases) {
    out.clear();
    page_setup s;
    s.model = "MX300", s.level = 4, s.lines = 40, s.inks = {{CANON_K}};
    make_records(s);
    rows.assign(1, std::vector<std::vector<uint8_t>>(40, std::vector<uint8_t>(15, 0)));
    for (int y = c.first; y < 8; ++y) rows[0][y][1] = 0x11;
    for (int y = c.second; y < c.second + 8; ++y) rows[0][y][2] = 0x22;
    canon_class d;
    ASSERT_EQ(print_document(d), 0);
    EXPECT_EQ(d.info().band_height, 8);
    size_t f = out.find("\x1b(F");
    ASSERT_NE(f, std::string::npos);
    EXPECT_EQ(out.substr(f + 5, c.pads), std::string(c.pads, '\x80'));
    if (!c.feed.empty()) {
      EXPECT_TRUE(has(out.substr(f), c.feed));
    } else {
      size_t g = out.find("\x1b(F", f + 1);
      ASSERT_NE(g, std::string::npos);
      EXPECT_EQ(out.substr(f, g - f).find("\x1b(e"), std::string::npos);
    }
    expect_page_matches(decode_out(out), 0, "K");
  }
}

TEST_F(canon_raster, page_header_values) {
  struct {
    int d1, p1, m1;
    std::string esc_c;
  } c_cases[] = {
      {1, 2, 3, bytes({0x1B, 0x28, 0x63, 0x02, 0x00, 0x10, 0x23})},
      {2, 5, 1, bytes({0x1B, 0x28, 0x63, 0x03, 0x00, 0x20, 0x05, 0x01})},
  };
  for (auto &c : c_cases) {
    out.clear();
    page_setup s;
    s.d1 = c.d1, s.paper[0] = c.p1, s.mode[0] = c.m1, s.lines = 2;
    s.min_left = s.min_top = 100;
    make_records(s);
    make_dots(s, 1, 10);
    canon_class d;
    ASSERT_EQ(print_document(d), 0);
    EXPECT_TRUE(has(out, c.esc_c));
    // level 0 with margins: the short page format (ESC ( g for D1 1, else 8-byte ESC ( p)
    EXPECT_TRUE(has(out, c.d1 == 1 ? std::string("\x1b(g\x04\x00", 5) : std::string("\x1b(p\x08\x00", 5)));
  }
  // explicit ESC ( t bytes from the mode's Weave text
  out.clear();
  page_setup s;
  s.mode[1] = 7, s.mode[2] = 8, s.mode[3] = 109, s.weave = "01 02 0a", s.lines = 2;
  make_records(s);
  make_dots(s, 1, 10);
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  EXPECT_TRUE(has(out, bytes({0x1B, 0x28, 0x74, 0x06, 0x00, 7, 8, 9, 1, 2, 0x0A})));
}

TEST_F(canon_raster, model_setup_band_heights_and_colour_entries) {
  struct {
    const char *model;
    int level, dpi_y, m2, m4;
    int band, t_length;
  } cases[] = {
      {"MX300", 4, 600, 0, 0, 8, 3},        {"iP4500", 4, 600, 0, 0, 16, 3},
      {"MX300", 4, 300, 0, 1600, 16, 3},    {"MX300", 4, 1200, 0, 0, 16, 3},
      {"NoSuchModel", 1, 600, 128, 0, 1, 30}, {"iP4200", 4, 600, 128, 0, 16, 69},
      {"MP990", 9, 600, 128, 0, 16, 93},    {"G3000", 4, 600, 128, 0, 16, 24},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.model);
    out.clear();
    page_setup s;
    s.model = c.model, s.level = c.level, s.dpi_y = c.dpi_y, s.mode[1] = c.m2, s.mode[3] = c.m4, s.lines = 2;
    make_records(s);
    make_dots(s, 1, 5);
    canon_class d;
    ASSERT_EQ(print_document(d), 0);
    EXPECT_EQ(d.info().band_height, c.band);
    // ESC ( t goes out with the length of the model's entry layout
    EXPECT_TRUE(has(out, bytes({0x1B, 0x28, 0x74, c.t_length, 0x00, c.m2, 0, c.m4 % 100})));
    const size_t t = out.find(bytes({0x1B, 0x28, 0x74}));
    ASSERT_NE(t, std::string::npos);
    EXPECT_EQ(out.substr(t + 5 + c.t_length, 3), bytes({0x1B, 0x28, 0x63}));  // ESC ( c follows it
  }
  // the per-colour entry: bits (with the packing flag) and levels, big-endian
  out.clear();
  page_setup s;
  s.model = "NoSuchModel", s.level = 1, s.mode[1] = 128, s.lines = 2;
  s.inks = {{CANON_C, 2, 4}, {CANON_K, 1, 2}};
  make_records(s);
  make_dots(s, 1, 5);
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  EXPECT_TRUE(has(out, bytes({0x1B, 0x28, 0x74, 30, 0, 128, 0, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 1, 0, 2})));
}

TEST_F(canon_raster, borderless_pro9500_page_format) {
  page_setup s;
  s.model = "Pro9500", s.level = 6, s.lines = 2, s.paper[0] = 3;
  make_records(s);
  make_dots(s, 1, 10);
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  size_t p = out.find(bytes({0x1B, 0x28, 0x70, 0x2E, 0x00}));
  ASSERT_NE(p, std::string::npos);
  EXPECT_EQ(out.substr(p + 5, 8), std::string(8, '\0'));
  // left and top of the margin block: -47 at 600 units an inch
  EXPECT_EQ(out.substr(p + 5 + 14, 8), bytes({0xFF, 0xFF, 0xFF, 0xD1, 0xFF, 0xFF, 0xFF, 0xD1}));
}

TEST_F(canon_raster, page_counter_and_duplex_blank_page) {
  for (int pages : {2, 3}) {
    canon_class d;  // the second document on the same driver counts from 1 again
    for (int doc_run = 0; doc_run < 2; ++doc_run) {
      out.clear();
      page_setup s;
      s.duplex = 1, s.lines = 3;
      make_records(s);
      make_dots(s, 2, 10);
      ASSERT_EQ(print_document(d, pages), 0);
      const int sheets = pages + (pages & 1);
      for (int n = 1; n <= sheets; ++n) EXPECT_TRUE(has(out, bytes({0x1B, 0x28, 0x71, 0x01, 0x00, n}))) << n;
      EXPECT_FALSE(has(out, bytes({0x1B, 0x28, 0x71, 0x01, 0x00, sheets + 1})));
      canondec::result r = decode_out(out);
      ASSERT_TRUE(r.error.empty()) << r.error;
      EXPECT_EQ(r.pages.size(), static_cast<size_t>(sheets));
    }
  }
}

TEST_F(canon_raster, exit_sequence) {
  canon_class d;
  uint8_t buffer[4] = {};
  uint32_t trailing = 0;
  EXPECT_EQ(d.driver_exit_sequence(buffer, 4, &trailing), 16);
  EXPECT_EQ(trailing, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 4), bytes({0x1B, 0x28, 0x65, 0x02}));
  EXPECT_EQ(d.driver_exit_sequence(nullptr, 0, &trailing), 16);
}

TEST_F(canon_raster, band_lengths_that_do_not_fit_are_refused) {
  // 16 lines of incompressible data wider than 4 KB make a band above 65535 bytes
  page_setup s;
  s.model = "iP4500", s.level = 4, s.lines = 16, s.pixels = 36000, s.inks = {{CANON_K}};
  make_records(s);
  rows.assign(1, std::vector<std::vector<uint8_t>>(16, std::vector<uint8_t>(4500, 0)));
  uint32_t x = 1;
  for (auto &l : rows[0])
    for (auto &b : l) x = x * 1103515245u + 12345u, b = static_cast<uint8_t>(x >> 16);
  canon_class d;
  EXPECT_EQ(print_document(d), -999);
  EXPECT_FALSE(has(out, "\x1b(F"));
}

}  // namespace
