// test-labels: pipeline
// RGB pages through the print access on the sample printers of data/ (the description
// reader, the colour tables, the line converter and the real drivers): the Epson photo
// printer's data, decoded by the ESC/P 2 decoder of tools/, carries exactly the dots of
// the same lines converted and dithered directly; the image-file printer's TIFF holds
// exactly the directly converted samples.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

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

bool inside(const patch &p, int x, int y) { return x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1; }

void image_line(std::vector<uint8_t> &line, int width, int y, const patch *patches, int n) {
  line.assign(static_cast<size_t>(width) * 3, 255);
  for (int x = 0; x < width; ++x)
    for (int k = 0; k < n; ++k)
      if (inside(patches[k], x, y)) {
        uint8_t *q = &line[3 * static_cast<size_t>(x)];
        q[0] = static_cast<uint8_t>(20 + (x * 5 + y) % 210);
        q[1] = static_cast<uint8_t>(20 + (x + 3 * y) % 220);
        q[2] = static_cast<uint8_t>(10 + (x / 3 + y / 2) % 240);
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
      memcpy(&pixels[4 * i + 1], &rgb[3 * i], 3);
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
    namespace fs = std::filesystem;
    for (const char *d : {"printers", "colors"}) {
      fs::create_directories(install_dir() + "/" + d);
      fs::copy(orvtest::source_path(std::string("data/") + d), install_dir() + "/" + d,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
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
    std::vector<uint8_t> line;
    for (int y = 0; !rc && y < done.page_height; ++y) {
      image_line(line, done.line_width, y, patches, n);
      p.request.format = PDRIVE_RGB;
      p.request.data = line.data();
      p.request.width = p.request.dest_width = done.line_width;
      p.request.x_offset = 0;
      p.request.line_count = 1;
      rc = p.send_data();
    }
    int e = rc ? 0 : p.end_page();
    int f = p.end_document();
    int g = p.end_access();
    return rc ? rc : e ? e : f ? f : g;
  }

  docinfo doc = {};
  pageinfo page = {}, done = {};
  std::string out;
};

TEST_F(pipeline_test, epson_data_carries_the_directly_dithered_dots) {
  struct {
    const char *what;
    int paper, quality;
    int dpi_x;
    int bits;
  } cases[] = {{"plain paper, A4 at 720 x 720 dpi, 6 steps of microweave", 0, 1, 720, 1},
               {"glossy paper, A4 at 1440 x 720 dpi, 2-bit dots", 2, 2, 1440, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    out.clear();
    // a patch below the top and right of the middle, one at the page's last lines
    const patch patches[2] = {{2000, 2600, 120, 300}, {300, 700, 0, 0}};
    patch ps[2] = {patches[0], patches[1]};
    ps[1].y0 = 7800, ps[1].y1 = 7936;  // A4's last lines at 720 dpi (height 7936)
    ASSERT_EQ(print("Epson_StylusPhoto1400", 1, c.paper, c.quality, ps, 2), 0) << log_text();
    ASSERT_EQ(done.dither_dpi_x, c.dpi_x);
    ASSERT_EQ(done.dither_dpi_y, 720);
    ASSERT_EQ(done.page_height, 7936);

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
    // the photo printer's magenta, yellow and light cyan rows stand half a nozzle pitch
    // (3 lines at 720 dpi) above the others
    const escp2::head_geometry head{{{0x01, -3}, {0x04, -3}, {0x12, -3}}};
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
  // The image-file driver rounds the page to dots, the print access truncates its
  // lines: the file's last column and row get no line and stay white.
  EXPECT_EQ(w, 5953u);
  EXPECT_EQ(h, 8419u);
  EXPECT_EQ(spp, 3);
  EXPECT_EQ(bps, 8);

  direct_page direct;
  ASSERT_EQ(direct.open(doc, page, done), 0);
  std::vector<uint8_t> line, row(static_cast<size_t>(w) * spp), expect(row.size());
  size_t differing = 0, inked = 0;
  for (uint32_t y = 0; y < h; ++y) {
    ASSERT_EQ(TIFFReadScanline(t, row.data(), y, 0), 1);
    const z_pass *z = nullptr;
    if (y < static_cast<uint32_t>(done.page_height)) {
      image_line(line, done.line_width, static_cast<int>(y), ps, 2);
      z = direct.line(line);
    }
    for (uint32_t x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s) {
        const z_pass_channel *zc = z ? &z->channel[s] : nullptr;
        const uint8_t v = zc && x < zc->length && x < static_cast<uint32_t>(done.line_width) ? zc->data[x] : 0;
        expect[x * spp + s] = static_cast<uint8_t>(~v);
        inked += v != 0;
      }
    differing += row != expect;
  }
  TIFFClose(t);
  unlink(path);
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(inked, 100000u);
}

}  // namespace
