// test-labels: pipeline epson
// RGB pages through the print access on the sample printers of data/ (the description
// reader, the colour tables, the line converter and the real drivers): the Epson photo
// printer's data, decoded by the ESC/P 2 decoder of tools/, carries exactly the dots of
// the same lines converted and dithered directly; the image-file printer's TIFF holds
// exactly the directly converted samples.
// test-build: optimised
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/config/qvfile.h"
#include "core/os/core.h"
#include "core/raster/color.h"
#include "core/raster/dither.h"
#include "core/raster/pdrive.h"
#include "core/raster/table.h"
#include "tools/escp2/escp2_decode.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/pipeline_fixture.h"

namespace {

int32_t collect(const void *data, uint32_t n, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), n);
  return 0;
}

// The test image: white, with two colour patches (rows [y0, y1), columns [x0, x1))
// of gradients that are never white nor black, so each of their lines is dithered.
struct patch {
  int x0, x1, y0, y1;
};

void image_line(std::vector<uint8_t> &line, int width, int y, const patch *patches, int n) {
  line.assign(static_cast<size_t>(width) * 3, 255);
  for (int k = 0; k < n; ++k) {
    const patch &p = patches[k];
    if (y < p.y0 || y >= p.y1) continue;
    for (int x = std::max(p.x0, 0); x < std::min(p.x1, width); ++x) {
      uint8_t *q = &line[3 * static_cast<size_t>(x)];
      q[0] = static_cast<uint8_t>(20 + (x * 5 + y) % 210);
      q[1] = static_cast<uint8_t>(20 + (x + 3 * y) % 220);
      q[2] = static_cast<uint8_t>(10 + (x / 3 + y / 2) % 240);
    }
  }
}

// The lines of a page converted and dithered directly, with the description's own
// tables and channel information (a second reader on the same description).
class direct_page {
 public:
  ~direct_page() {
    dither.end_page();
    color.end_page();
    table.end_page();
    reader.free_match_data();
    reader.close_match_files();
    reader.close_description_file();
  }

  // doc, page: the records as the print access got them; done: the completed page
  int open(const docinfo &doc, const pageinfo &page, const pageinfo &done) {
    int rc = reader.open_description_file(doc.description_name, 0);
    docinfo d = doc;
    pageinfo pg = page;
    if (!rc) rc = reader.complete_docinfo(&d);
    if (!rc) rc = reader.complete_pageinfo(&pg);
    if (!rc) rc = reader.open_color_profile();
    matchtable *t = nullptr;
    channelcurves *cv = nullptr;
    channelinfo *di = nullptr;
    if (!rc) rc = reader.get_colormatch_table(&t);
    if (!rc) rc = reader.get_colormatch_curves(&cv);
    if (!rc) rc = reader.get_dither_info(&di);
    if (rc) return rc;
    const int mix = done.size_mixblack || (done.paper_mixblack && !done.margin_left && !done.margin_right &&
                                           !done.margin_top && !done.margin_bottom);
    rc = table.set_colormatch_table(t, static_cast<uint32_t>(done.overlay) << 16 | static_cast<uint32_t>(mix) << 5);
    if (!rc) rc = table.set_curves(cv);
    if (!rc) rc = color.set_table(&table);
    if (!rc) rc = color.begin_page(static_cast<uint32_t>(done.x_offset), static_cast<uint32_t>(done.line_width));
    if (rc) return rc;
    info = *di;
    uint16_t top[ACCESS_MAX_CHANNELS] = {};
    table.convert_color8(0, 0, 0, 0, top);
    for (int c = 0; c < info.numchannels; ++c)
      info.channel[c].max_ink = static_cast<uint8_t>((top[c] * 100 + 16383) / 32767);
    rc = dither.set_channelinfo(&info, done.min_drop_size);
    dither_method m = {done.dither_dpi_x, done.dither_dpi_y, done.color_dpi_x, done.color_dpi_y, 0, 1};
    if (!rc) rc = dither.set_dithermethod(&m);
    if (!rc) rc = dither.begin_page(static_cast<uint32_t>(done.x_offset), static_cast<uint32_t>(done.line_width));
    ink_line.assign(static_cast<size_t>(done.line_width) * info.numchannels, 0);
    pixels.resize(static_cast<size_t>(done.line_width) * 4);
    // the dot of the line's first pixel: the left margin beyond the printer's minimum
    x0 = done.margin_left > done.min_margin_left
             ? static_cast<uint32_t>((done.margin_left - done.min_margin_left) * done.dither_dpi_x / 1000)
             : 0;
    return rc;
  }

  // The line's dithered record, or null for a white line.
  const z_pass *line(const std::vector<uint8_t> &rgb) {
    const uint32_t n = static_cast<uint32_t>(rgb.size() / 3);
    for (uint32_t i = 0; i < n; ++i) {
      pixels[4 * i] = 0;
      for (int c = 0; c < 3; ++c) pixels[4 * i + 1 + c] = rgb[3 * i + c];
    }
    const uint16_t *v = color.convert_line(pixels.data(), n, 0);
    const color_line_info *li = color.get_line_info();
    if (!v || li->all_white || !li->span_length) {
      dither.skip_line();
      return nullptr;
    }
    const size_t ch = info.numchannels;
    memcpy(&ink_line[(x0 + li->span_start) * ch], v + li->span_start * ch, li->span_length * ch * 2);
    return dither.dither_line(ink_line.data(), li->span_length, x0 + li->span_start);
  }

  channelinfo info = {};

 private:
  qvfile_class reader;
  table_class table;
  color_class color;
  dither_class dither;
  std::vector<uint16_t> ink_line;
  std::vector<uint8_t> pixels;
  uint32_t x0 = 0;
};

int escp2_colour(int ink) {
  switch (ink) {
    case 4: return 0x00;
    case 5: return 0x02;
    case 6: return 0x01;
    case 7: return 0x04;
    case 8: return 0x12;
    case 9: return 0x11;
    default: return -1;
  }
}

class pipeline_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    orvtest::copy_data(install_dir(), {"printers", "colors"});
    // The image-file printer's shipped curves give no Bits, so its channels would be
    // of 1 bit, which the image-file driver does not take: its modes get 8-bit channels.
    const std::string img = install_dir() + "/colors/IMG.qvm";
    std::string text = orvtest::read_file(img);
    for (size_t at = 0; (at = text.find("Channels=c,m,y", at)) != std::string::npos;) {
      at = text.find('\n', at) + 1;
      text.insert(at, "Bits=8\r\n");
    }
    orvtest::write_file(img, text);
  }

  // Prints the image on one page; the records before the access and before the page,
  // and the completed page, are kept for the direct road.
  int print(const char *description, int size, int paper, int quality, const patch *patches, int n) {
    pdrive p;
    snprintf(p.doc.description_name, sizeof p.doc.description_name, "%s", description);
    doc = p.doc;
    int rc = p.begin_access_callback(collect, &out);
    if (!rc) rc = p.begin_document();
    if (rc) return rc;
    p.page.page_number = 1;
    p.page.color_mode = 2;  // RGB
    p.page.pagesize_id = size;
    p.page.paper_id = paper;
    p.page.quality_id = quality;
    page = p.page;
    rc = p.begin_page();
    done = p.page;
    return orvtest::send_rgb_page(
        p, rc, [&](std::vector<uint8_t> &line, int32_t y) { image_line(line, done.line_width, y, patches, n); });
  }

  docinfo doc = {};
  pageinfo page = {}, done = {};
  std::string out;
};

TEST_F(pipeline_test, epson_data_carries_the_directly_dithered_dots) {
  struct {
    const char *what;
    int size, paper, quality;
    int dpi_x;
    int bits;
    int height;  // lines of the page
  } cases[] = {{"plain paper, A4 at 720 x 720 dpi, 8 steps of microweave", 1, 0, 1, 720, 2, 8328},
               {"glossy paper, A4 at 1440 x 720 dpi, 2-bit dots", 1, 2, 2, 1440, 2, 8328},
               {"glossy paper, borderless A4 at 1440 x 720 dpi", 2, 2, 2, 1440, 2, 8558}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    out.clear();
    // a patch from the page's first line, one at its last lines
    patch ps[2] = {{2000, 2600, 0, 300}, {300, 700, c.height - 136, c.height}};
    ASSERT_EQ(print("Epson_StylusPhoto1400", c.size, c.paper, c.quality, ps, 2), 0) << log_text();
    ASSERT_EQ(done.dither_dpi_x, c.dpi_x);
    ASSERT_EQ(done.dither_dpi_y, 720);
    ASSERT_EQ(done.page_height, c.height);

    direct_page direct;
    ASSERT_EQ(direct.open(doc, page, done), 0);
    ASSERT_EQ(direct.info.numchannels, 6);
    ASSERT_EQ(direct.info.channel[0].bits, c.bits);
    // the wanted dots by colour: (line, dot) -> code
    std::map<int, std::map<std::pair<int64_t, int64_t>, int>> want;
    std::vector<uint8_t> line;
    for (int y = 0; y < done.page_height; ++y) {
      image_line(line, done.line_width, y, ps, 2);
      const z_pass *z = direct.line(line);
      if (!z) continue;
      for (int ch = 0; ch < z->numchannels; ++ch) {
        const z_pass_channel &zc = z->channel[ch];
        const int bits = zc.info.bits;
        auto &w = want[escp2_colour(zc.info.output_ink)];
        for (uint32_t x = 0; x < zc.length * 8 / static_cast<uint32_t>(bits); ++x) {
          const uint32_t bit = x * static_cast<uint32_t>(bits);
          const int code = (zc.data[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
          if (code) w[{y, x}] = code;
        }
      }
    }
    const escp2::head_geometry head = escp2::stylus_photo_1400_head();
    escp2::result r;
    ASSERT_EQ(escp2::decode(reinterpret_cast<const uint8_t *>(out.data()), out.size(), r, head), 0) << r.errors[0];
    ASSERT_EQ(r.pages.size(), 1u);
    const escp2::page &pg = r.pages[0];
    ASSERT_GT(pg.horizontal_unit, 0);
    const int64_t col_step = pg.horizontal_unit / done.dither_dpi_x, row_step = pg.vertical_unit / done.dither_dpi_y;
    // the page's first dot place: found from the least line and dot of both sides
    int64_t want_row = INT64_MAX, want_col = INT64_MAX, got_row = INT64_MAX, got_col = INT64_MAX;
    for (auto &[colour, dots] : want)
      for (auto &[k, v] : dots) want_row = std::min(want_row, k.first), want_col = std::min(want_col, k.second);
    for (auto &[colour, pl] : pg.colours)
      for (auto &[k, v] : pl.dots) got_row = std::min(got_row, k.first), got_col = std::min(got_col, k.second);
    ASSERT_NE(want_row, INT64_MAX);
    const int64_t row0 = got_row - want_row * row_step, col0 = got_col - want_col * col_step;
    ASSERT_EQ(want.size(), 6u);
    ASSERT_EQ(pg.colours.size(), 6u);
    for (auto &[colour, dots] : want) {
      auto it = pg.colours.find(colour);
      ASSERT_TRUE(it != pg.colours.end()) << "colour " << colour;
      const auto &got = it->second.dots;
      size_t missing = 0, extra = 0;
      for (auto &[k, v] : dots) {
        auto g = got.find({row0 + k.first * row_step, col0 + k.second * col_step});
        if (g == got.end() || g->second != v) ++missing;
      }
      for (auto &[k, v] : got) {
        const int64_t dy = k.first - row0, dx = k.second - col0;
        if (dy % row_step || dx % col_step || !dots.count({dy / row_step, dx / col_step})) ++extra;
      }
      EXPECT_EQ(missing, 0u) << "colour " << colour << " of " << dots.size();
      EXPECT_EQ(extra, 0u) << "colour " << colour;
      EXPECT_EQ(it->second.overprinted, 0);
    }
  }
}

// The sample photo printer's job at 1440 x 720 dpi on A4 premium glossy paper sends what
// that model takes (its public facts): units, raster spacing, drop sizes, print method,
// direction, the remote block and the page's place on the paper.
TEST_F(pipeline_test, epson_sample_sends_its_models_settings) {
  const patch ps[1] = {{100, 130, 0, 8328}};  // a stripe down the whole page
  ASSERT_EQ(print("Epson_StylusPhoto1400", 1, 2, 2, ps, 1), 0) << log_text();
  auto has = [&](const std::string &b) { return out.find(b) != std::string::npos; };
  // the head advances 22 or 23 lines between passes (four sub-passes of 90 nozzles),
  // but for the shorter feeds at the page's top and bottom edges
  std::map<int, int> feeds;
  const std::string v("\x1b(v\x04\x00", 5);
  for (size_t at = out.find(v); at != std::string::npos; at = out.find(v, at + 1))
    ++feeds[static_cast<uint8_t>(out[at + 5]) | static_cast<uint8_t>(out[at + 6]) << 8];
  int passes = 0;
  for (auto &[d, n] : feeds) passes += n;
  std::string seen;
  for (auto &[d, n] : feeds) seen += " " + std::to_string(d) + ":" + std::to_string(n);
  EXPECT_GT(feeds[22] + feeds[23], passes * 7 / 10) << seen;
  EXPECT_TRUE(has(std::string("\x1b(e\x02\x00\x00\x33", 7)));  // small drops of 0.125, 0.42, 1
  EXPECT_TRUE(has(std::string("\x1b(m\x01\x00\x54", 6)));      // photo paper print method
  EXPECT_TRUE(has(std::string("\x1bU\x00", 3)));                 // bidirectional
  EXPECT_TRUE(has(std::string("\x1b(i\x01\x00\x00", 6)));      // the driver weaves
  escp2::result r;
  ASSERT_EQ(escp2::decode(reinterpret_cast<const uint8_t *>(out.data()), out.size(), r), 0) << r.errors[0];
  ASSERT_EQ(r.pages.size(), 1u);
  const escp2::page &pg = r.pages[0];
  // ESC ( U: page and vertical units of 1/720 inch, horizontal 1/1440 inch
  EXPECT_EQ(pg.page_unit, 720);
  EXPECT_EQ(pg.vertical_unit, 720);
  EXPECT_EQ(pg.horizontal_unit, 1440);
  // ESC ( D: nozzle rows 1/90 inch apart, the dots of a sub-pass 1/360 inch apart
  ASSERT_GT(pg.raster_v, 0);
  ASSERT_GT(pg.raster_h, 0);
  EXPECT_EQ(pg.raster_base / pg.raster_v, 90);
  EXPECT_EQ(pg.raster_base / pg.raster_h, 360);
  EXPECT_EQ(pg.raster_base % pg.raster_v + pg.raster_base % pg.raster_h, 0);
  // the remote block at job start: media premium glossy (11) on A4 (0), sheet feeder
  std::map<std::string, std::vector<std::vector<uint8_t>>> remote;
  for (auto &c : r.remote) remote[c.name].push_back(c.data);
  using bytes = std::vector<uint8_t>;
  auto sent = [&](const char *name, const bytes &data) {
    for (auto &d : remote[name])
      if (d == data) return true;
    return false;
  };
  EXPECT_TRUE(sent("SN", bytes{0}));
  EXPECT_TRUE(sent("MI", (bytes{0, 1, 11, 0})));
  EXPECT_TRUE(sent("EX", (bytes{0, 0, 0, 0, 5, 0})));
  EXPECT_TRUE(sent("PP", (bytes{0, 1, 0xFF})));
  EXPECT_TRUE(sent("FP", (bytes{0, 0, 0})));  // not borderless
  EXPECT_TRUE(sent("LD", bytes{}));
  EXPECT_TRUE(sent("JE", bytes{0}));
  // margins: A4 (8268 x 11693 mil) with its printed area from the paper's top edge to
  // 125 mil above its bottom edge, in units of 1/720 inch
  EXPECT_EQ(pg.paper_width, 5953);
  EXPECT_EQ(pg.paper_length, 8419);
  EXPECT_EQ(pg.page_length, 8419);
  EXPECT_EQ(pg.bottom_margin, 8419 - 90);
  int64_t first = INT64_MAX;
  for (int colour : {0x01, 0x04, 0x12}) {  // the rows at the head's top
    auto it = pg.colours.find(colour);
    ASSERT_TRUE(it != pg.colours.end()) << colour;
    first = std::min(first, it->second.dots.begin()->first.first);
  }
  EXPECT_EQ(pg.top_margin + first, 0);
}

TEST_F(pipeline_test, image_file_holds_the_directly_converted_samples) {
  const patch ps[2] = {{1000, 1800, 50, 400}, {5000, 5953, 8300, 8419}};
  ASSERT_EQ(print("Image_TIFF", 1, 0, 2, ps, 2), 0) << log_text();  // A4 at 720 dpi
  ASSERT_EQ(done.line_width, 5952);
  ASSERT_EQ(done.page_height, 8418);

  char path[] = "/tmp/pipeline_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  close(fd);
  TIFF *t = TIFFOpen(path, "r");
  ASSERT_TRUE(t != nullptr);
  uint32_t w = 0, h = 0;
  uint16_t spp = 0, bps = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
  // the file is the page the print access sends, every row and column of it
  EXPECT_EQ(w, static_cast<uint32_t>(done.line_width));
  EXPECT_EQ(h, static_cast<uint32_t>(done.page_height));
  EXPECT_EQ(spp, 3);
  EXPECT_EQ(bps, 8);

  direct_page direct;
  ASSERT_EQ(direct.open(doc, page, done), 0);
  std::vector<uint8_t> line, row(static_cast<size_t>(w) * spp), expect(row.size());
  size_t differing = 0, inked = 0, last_column = 0, last_row = 0;
  for (uint32_t y = 0; y < h; ++y) {
    ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
    last_column += row[(w - 1) * spp] != 255;
    if (y == h - 1)
      for (uint32_t x = 0; x < w; ++x) last_row += row[x * spp] != 255;
    image_line(line, done.line_width, static_cast<int>(y), ps, 2);
    const z_pass *z = direct.line(line);
    for (uint32_t x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s) {
        const z_pass_channel *zc = z ? &z->channel[s] : nullptr;
        const uint8_t v = zc && x < zc->length ? zc->data[x] : 0;
        expect[x * spp + s] = static_cast<uint8_t>(~v);
        inked += v != 0;
      }
    differing += row != expect;
  }
  TIFFClose(t);
  unlink(path);
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(inked, 100000u);
  // the patch at the page's bottom right corner reaches the file's last row and column
  EXPECT_GT(last_column, 50u);
  EXPECT_GT(last_row, 500u);
}

}  // namespace
