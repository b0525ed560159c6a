// test-labels: epson decoder
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/escp2/escp2_decode.h"

namespace {

using bytes = std::vector<uint8_t>;

void add(bytes &b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
}
void paren(bytes &b, char cmd, std::initializer_list<int> args) {
  add(b, {0x1B, '(', cmd, static_cast<int>(args.size()) & 0xFF, static_cast<int>(args.size()) >> 8});
  add(b, args);
}

TEST(escp2_decoder, packbits) {
  struct {
    bytes in;
    size_t want;
    bytes out;
    bool ok;
  } cases[] = {
      {{0x02, 1, 2, 3}, 3, {1, 2, 3}, true},
      {{0xFE, 7}, 3, {7, 7, 7}, true},
      {{0x80, 0x00, 9}, 1, {9}, true},  // 128 is no operation
      {{0x05, 1, 2}, 6, {}, false},     // literal run past the end
      {{0xFD}, 4, {}, false},
  };
  for (auto &c : cases) {
    const uint8_t *p = c.in.data();
    bytes out;
    bool ok = escp2::unpack_bits(p, c.in.data() + c.in.size(), c.want, out);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
  }
}

TEST(escp2_decoder, esc_i_rows_land_at_their_nozzles) {
  bytes b;
  add(b, {0x1B, '@'});
  paren(b, 'G', {1});
  paren(b, 'U', {2, 2, 2, 0xA0, 0x05});     // base 1440: every unit 1/720 inch
  paren(b, 'D', {0x40, 0x38, 160, 20});     // base 14400: rows 1/90 inch, dots 1/720 inch
  paren(b, 'c', {10, 0, 0, 0, 0x20, 0x1C, 0, 0});
  paren(b, 'v', {16, 0, 0, 0});             // down 16 units
  paren(b, '$', {8, 0, 0, 0});              // 8 units from the left margin
  // colour 2 (cyan), uncompressed, 1 bit, 1 byte per row, 2 rows
  add(b, {0x1B, 'i', 2, 0, 1, 1, 0, 2, 0, 0x81, 0x40});
  add(b, {0x0D});
  // yellow with PackBits: 2 bytes per row, 1 row of FF FF
  add(b, {0x1B, 'i', 4, 1, 1, 2, 0, 1, 0, 0xFF, 0xFF});
  add(b, {0x0C});
  escp2::result r;
  ASSERT_EQ(escp2::decode(b.data(), b.size(), r), 0) << (r.errors.empty() ? "" : r.errors[0]);
  ASSERT_EQ(r.pages.size(), 1u);
  const escp2::plane &cyan = r.pages[0].colours.at(2);
  // row 0 at y 16: dots 0 and 7 (x 8 and 15); row 1 eight units lower: dot 1
  std::map<std::pair<int64_t, int64_t>, int> want = {{{16, 8}, 1}, {{16, 15}, 1}, {{24, 9}, 1}};
  EXPECT_EQ(cyan.dots, want);
  EXPECT_EQ(r.pages[0].colours.at(4).dots.size(), 16u);
  EXPECT_EQ(r.pages[0].colours.at(4).dots.begin()->first, std::make_pair(int64_t(16), int64_t(0)));
  EXPECT_EQ(r.pages[0].top_margin, 10);
}

TEST(escp2_decoder, two_bit_dots_remote_mode_and_errors) {
  bytes b;
  add(b, {0x1B, '@'});
  add(b, {0x1B, '(', 'R', 8, 0, 0, 'R', 'E', 'M', 'O', 'T', 'E', '1'});
  add(b, {'J', 'S', 4, 0, 0, 0, 0, 0});
  add(b, {0x1B, 0, 0, 0});
  paren(b, 'U', {10});                     // 1/360 inch
  paren(b, 'D', {0x40, 0x38, 40, 40});     // rows and dots 1/360 inch
  add(b, {0x1B, 'i', 0, 0, 2, 1, 0, 1, 0, 0xE4});  // 2 bits: codes 3, 2, 1, 0
  escp2::result r;
  ASSERT_EQ(escp2::decode(b.data(), b.size(), r), 0);
  ASSERT_EQ(r.remote.size(), 1u);
  EXPECT_EQ(r.remote[0].name, "JS");
  std::map<std::pair<int64_t, int64_t>, int> want = {{{0, 0}, 3}, {{0, 1}, 2}, {{0, 2}, 1}};
  EXPECT_EQ(r.pages.at(0).colours.at(0).dots, want);

  bytes bad = {0x1B, 'i', 0, 0, 1, 4, 0, 1, 0, 0xFF};  // data ends early
  escp2::result e;
  EXPECT_GT(escp2::decode(bad.data(), bad.size(), e), 0);
  bytes unknown = {0x1B, 0x7F};
  escp2::result u;
  EXPECT_GT(escp2::decode(unknown.data(), unknown.size(), u), 0);
}

TEST(escp2_decoder, overprinting_is_counted) {
  bytes b;
  paren(b, 'U', {10});
  paren(b, 'D', {0x40, 0x38, 40, 40});
  add(b, {0x1B, 'i', 1, 0, 1, 1, 0, 1, 0, 0x80, 0x0D});
  add(b, {0x1B, 'i', 1, 0, 1, 1, 0, 1, 0, 0xC0});
  escp2::result r;
  ASSERT_EQ(escp2::decode(b.data(), b.size(), r), 0);
  EXPECT_EQ(r.pages[0].colours.at(1).overprinted, 1);
  EXPECT_EQ(r.pages[0].colours.at(1).dots.size(), 2u);
}

}  // namespace

namespace {

// The picture of a page looks like the print: a dot covers its place by its drop size
// and takes its ink's colour, so large and small drops, dark and light inks differ.
TEST(escp2_decoder, picture_shows_drop_sizes_and_ink_colours) {
  bytes b;
  paren(b, 'U', {5});                   // 1/720 inch
  paren(b, 'e', {0, 0x33});             // drops of 0.125, 0.42 and 1 of a full dot
  paren(b, 'D', {0x40, 0x38, 20, 20});  // rows and dots 1/720 inch apart
  add(b, {0x1B, 'i', 0x02, 0, 2, 1, 0, 1, 0, 0xFF});  // row 0: four large cyan drops
  add(b, {0x0D});
  paren(b, 'v', {1, 0});
  add(b, {0x1B, 'i', 0x01, 0, 2, 1, 0, 1, 0, 0x55});  // row 1: four small magenta drops
  add(b, {0x0D});
  paren(b, 'v', {1, 0});
  add(b, {0x1B, 'i', 0x12, 0, 2, 1, 0, 1, 0, 0xFF});  // row 2: four large light cyan drops
  escp2::result r;
  ASSERT_EQ(escp2::decode(b.data(), b.size(), r), 0) << r.errors[0];
  escp2::picture pic;
  ASSERT_TRUE(escp2::render(r.pages.at(0), 0, 0, 0, pic));
  ASSERT_EQ(pic.width, 4);
  ASSERT_EQ(pic.height, 3);
  auto px = [&](int x, int y) { return &pic.rgb[(static_cast<size_t>(y) * pic.width + x) * 3]; };
  const uint8_t *cyan = px(1, 0), *magenta = px(1, 1), *light = px(1, 2);
  // cyan absorbs red most, blue least; a full drop is dense (the synthetic printer's
  // solid cyan, in sRGB)
  EXPECT_LT(cyan[0], 90);
  EXPECT_GT(cyan[2], 180);
  EXPECT_LT(cyan[0], cyan[1]);
  EXPECT_LT(cyan[1], cyan[2]);
  // a small magenta drop tints its place only a little, green most
  EXPECT_GT(magenta[0], 200);
  EXPECT_LT(magenta[1], magenta[0]);
  EXPECT_LT(magenta[1], magenta[2]);
  EXPECT_LT(magenta[1], 250);
  // light cyan: the same hue, lighter in every channel
  for (int c = 0; c < 3; ++c) EXPECT_GT(light[c], cyan[c]) << c;
  EXPECT_LT(light[0], light[1]);
  // with --preview the places' mean: large cyan, small magenta and light cyan together
  // are lighter than the cyan alone
  const uint8_t cyan_red = cyan[0];
  escp2::picture preview;
  ASSERT_TRUE(escp2::render(r.pages.at(0), 180, 0, 0, preview));
  ASSERT_EQ(preview.width, 2);
  EXPECT_GT(preview.rgb[0], cyan_red);
  EXPECT_LT(preview.rgb[0], 255);
  // drops given as an override replace the stream's: a small drop of 30 % tints its
  // place more than one of 12.5 %; a large drop stays a full dot
  const double drops[3] = {0.30, 0.60, 1.0};
  escp2::picture given;
  ASSERT_TRUE(escp2::render(r.pages.at(0), 0, 0, 0, given, drops));
  EXPECT_LT(given.rgb[(1 * 4 + 1) * 3 + 1], magenta[1]);
  EXPECT_EQ(given.rgb[1 * 3], cyan[0]);
}

// The drops of each dot-size byte are the Stylus Photo 1400's (its published facts);
// 1-bit dots fill their place; a byte the facts do not give splits the large drop in thirds.
TEST(escp2_decoder, dots_cover_their_place_by_the_drops_of_the_dot_size_byte) {
  struct {
    int dot_size, bits;
    double cover[4];
  } cases[] = {{0x33, 2, {0, 0.125, 0.42, 1}}, {0x21, 2, {0, 0.42, 0.67, 1}}, {0x25, 2, {0, 0.34, 0.40, 1}},
               {0x33, 1, {0, 1, 1, 1}},       {0x10, 2, {0, 0.33, 0.67, 1}}};
  for (const auto &c : cases) {
    double got[4];
    escp2::drop_cover(c.dot_size, c.bits, got);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(got[i], c.cover[i]) << c.dot_size << " " << c.bits << " code " << i;
  }
}

}  // namespace

namespace {

int le_byte(int64_t v, int i) { return static_cast<int>((v >> (8 * i)) & 0xFF); }
void paren32(bytes &b, char cmd, std::initializer_list<int64_t> values) {
  add(b, {0x1B, '(', cmd, static_cast<int>(values.size() * 4), 0});
  for (int64_t v : values) add(b, {le_byte(v, 0), le_byte(v, 1), le_byte(v, 2), le_byte(v, 3)});
}
bool grey_frame(const uint8_t *p) { return p[0] == 150 && p[1] == 150 && p[2] == 150; }

// An A4 page (ESC ( S in 1/720 inch) with a cyan dot row at the printable area's top left
// corner and one 2 inches further right and 1 inch down: the picture is the whole sheet,
// the dots sit at the printer's left margin plus their position, below the top margin,
// and the frame runs just outside the printable area.
bytes a4_page(bool borderless) {
  bytes b;
  if (borderless) {
    // remote mode: "MI" size code 0 (A4), "FP" edge value
    add(b, {0x1B, '(', 'R', 8, 0, 0, 'R', 'E', 'M', 'O', 'T', 'E', '1'});
    add(b, {'M', 'I', 4, 0, 0, 1, 11, 0, 'F', 'P', 3, 0, 0, 0xB0, 0xFF, 0x1B, 0, 0, 0});
  }
  paren(b, 'U', {5});
  paren32(b, 'S', {borderless ? 6106 : 5953, borderless ? 8559 : 8419});  // 8.48 x 11.887 / 8.268 x 11.693 in
  paren32(b, 'c', {borderless ? -70 : 36, borderless ? 8489 : 8329});
  paren(b, 'D', {0x40, 0x38, 20, 20});  // rows and dots 1/720 inch apart
  add(b, {0x1B, 'i', 0x02, 0, 1, 1, 0, 1, 0, 0x80});  // one dot at (0, 0)
  add(b, {0x0D});
  paren32(b, 'v', {720});
  paren32(b, '$', {1440});
  add(b, {0x1B, 'i', 0x02, 0, 1, 1, 0, 1, 0, 0x80});
  add(b, {0x0C});
  return b;
}

TEST(escp2_decoder, picture_is_the_whole_sheet_with_the_printable_area_framed) {
  const bytes b = a4_page(false);
  escp2::result r;
  ASSERT_EQ(escp2::decode(b.data(), b.size(), r), 0) << r.errors[0];
  const escp2::sheet_edges edges = escp2::printer_edges(r, 0.125, 0.125);
  escp2::picture pic;
  ASSERT_TRUE(escp2::render(r.pages.at(0), 100, 0, 0, pic, nullptr, edges));
  EXPECT_TRUE(pic.sheet);
  EXPECT_EQ(pic.width, 827);  // 8.268 in at 100 dpi
  EXPECT_EQ(pic.height, 1169);
  auto px = [&](int x, int y) { return &pic.rgb[(static_cast<size_t>(y) * pic.width + x) * 3]; };
  // the dot at the origin: 125 mil from the left edge, 36/720 in (5 px) from the top
  const int x0 = 12, y0 = 5;
  EXPECT_LT(px(x0, y0)[0], 255);
  EXPECT_LT(px(x0 + 200, y0 + 100)[0], 255);  // 2 in right, 1 in down
  EXPECT_EQ(px(x0 + 1, y0)[0], 255);
  // the frame: its edges are the printable area's (125 mil each side, the ESC ( c margins)
  EXPECT_EQ(pic.frame_left, 12);
  EXPECT_EQ(pic.frame_right, 815);   // 8.143 in
  EXPECT_EQ(pic.frame_top, 5);
  EXPECT_EQ(pic.frame_bottom, 1157);  // 8329 / 720 in
  // (dashed: four pixels drawn, four left out)
  EXPECT_TRUE(grey_frame(px(11, 16)));
  EXPECT_TRUE(grey_frame(px(815, 16)));
  EXPECT_TRUE(grey_frame(px(16, 4)));
  EXPECT_TRUE(grey_frame(px(16, 1157)));
  EXPECT_FALSE(grey_frame(px(11, 20)));
  EXPECT_FALSE(grey_frame(px(x0, y0)));  // the dot is not hidden
  // outside the frame the sheet is paper white
  EXPECT_EQ(px(3, 600)[0], 255);
  EXPECT_EQ(px(822, 1165)[1], 255);

  // a page without dots that names its paper is a blank sheet of the same size
  bytes blank;
  paren(blank, 'U', {5});
  paren32(blank, 'S', {5953, 8419});
  add(blank, {0x0C});
  escp2::result rb;
  ASSERT_EQ(escp2::decode(blank.data(), blank.size(), rb), 0);
  escp2::picture empty;
  ASSERT_TRUE(escp2::render(rb.pages.at(0), 100, 0, 0, empty, nullptr, edges));
  EXPECT_EQ(empty.width, 827);
  EXPECT_EQ(empty.height, 1169);
}

// Borderless: the named paper is the printed area with its overprint, centred on the
// sheet of the "MI" size code; the dots begin at its edge, past the sheet's.
TEST(escp2_decoder, borderless_picture_is_the_sheet_with_the_overprint_past_its_edges) {
  const bytes b = a4_page(true);
  escp2::result r;
  ASSERT_EQ(escp2::decode(b.data(), b.size(), r), 0) << r.errors[0];
  const escp2::sheet_edges edges = escp2::printer_edges(r, 0.125, 0.125);
  EXPECT_EQ(edges.left, 0);
  escp2::picture pic;
  ASSERT_TRUE(escp2::render(r.pages.at(0), 100, 0, 0, pic, nullptr, edges));
  EXPECT_EQ(pic.width, 827);
  EXPECT_EQ(pic.height, 1169);
  // the printed area reaches past every edge of the sheet
  EXPECT_LT(pic.frame_left, 0);
  EXPECT_LT(pic.frame_top, 0);
  EXPECT_GT(pic.frame_right, pic.width);
  EXPECT_GT(pic.frame_bottom, pic.height);
  // the second dot: 2 in right of the area's edge, which lies (8.48 - 8.268) / 2 in left of
  // the sheet's
  const int x = static_cast<int>((2.0 - (8.4806 - 8.268) / 2) * 100);
  const int y = static_cast<int>(((-70 + 720) / 720.0 - (11.8875 - 11.693) / 2) * 100);
  EXPECT_LT(pic.rgb[(static_cast<size_t>(y) * pic.width + x) * 3], 255) << x << "," << y;
}

}  // namespace
