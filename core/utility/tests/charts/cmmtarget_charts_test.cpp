// test-labels: charts colour
// Every chart of the chart printer through the sample printers of the installation (the
// image-file printer and the sample Epson, decoded), with its output hashed under a set
// clock; the layouts' patch tables; and the profile order upload to a local HTTPS service.
// test-build: optimised
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/utility/cmmtarget.h"
#include "core/os/core.h"
#include "core/raster/pdrive.h"
#include "tools/escp2/escp2_decode.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/tls_server.h"

#include <tiffio.h>

namespace {

int32_t collect(const void *data, uint32_t length, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), length);
  return 0;
}

// FNV-1a, 64 bits, fed piece by piece
struct fnv {
  uint64_t h = 1469598103934665603ull;
  void add(const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  }
  void add(const char *text) { add(text, strlen(text)); }
  void add(int64_t v) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    add(digits, static_cast<size_t>(end - digits));
  }
};

uint64_t hash(const std::string &s) {
  fnv f;
  f.add(s.data(), s.size());
  return f.h;
}

// The rows and the columns that any dot of the page takes, each sorted and distinct: the
// page's dot positions. A chart page has millions of dots: the columns are gathered as
// one bit set over the rows' own bit words (which start at columns that are multiples of
// 64), not dot by dot.
void dot_places(const escp2::page &pg, std::vector<int64_t> &rows, std::vector<int64_t> &cols) {
  rows.clear();
  cols.clear();
  int64_t lo = INT64_MAX, hi = INT64_MIN;  // the first column of the words, and past their last
  for (const auto &[colour, plane] : pg.colours)
    for (const auto &[y, r] : plane.dots.rows()) {
      (void)y;
      if (r.low.empty()) continue;
      lo = std::min(lo, r.first);
      hi = std::max(hi, r.first + 64 * static_cast<int64_t>(r.low.size()));
    }
  if (lo >= hi) return;
  std::vector<uint64_t> seen(static_cast<size_t>((hi - lo) / 64), 0);
  for (const auto &[colour, plane] : pg.colours)
    for (const auto &[y, r] : plane.dots.rows()) {
      uint64_t any = 0;
      const size_t at = static_cast<size_t>((r.first - lo) / 64);
      for (size_t i = 0; i < r.low.size(); ++i) {
        const uint64_t w = r.low[i] | (i < r.high.size() ? r.high[i] : 0);
        seen[at + i] |= w;
        any |= w;
      }
      if (any) rows.push_back(y);
    }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (size_t i = 0; i < seen.size(); ++i)
    for (uint64_t w = seen[i]; w; w &= w - 1)
      cols.push_back(lo + 64 * static_cast<int64_t>(i) + __builtin_ctzll(w));
}

// The hash of the decoded dots of an ESC/P 2 stream, page by page and colour by colour, as
// the text "page;" and "colour:row,column=code;" per dot: the stream's bytes may differ
// between runs in how the driver packs its bands, its dots may not. Hashed as the dots are
// read: a chart's text would take hundreds of megabytes.
uint64_t epson_dots_hash(const std::string &stream, size_t *pages, size_t *dots) {
  escp2::result decoded;
  EXPECT_EQ(escp2::decode(reinterpret_cast<const uint8_t *>(stream.data()), stream.size(), decoded), 0);
  fnv f;
  *dots = 0;
  for (const auto &pg : decoded.pages) {
    f.add("page;");
    for (const auto &[colour, plane] : pg.colours)
      for (const auto &[k, v] : plane.dots) {
        f.add(colour);
        f.add(":");
        f.add(k.first);
        f.add(",");
        f.add(k.second);
        f.add("=");
        f.add(v);
        f.add(";");
        ++*dots;
      }
  }
  *pages = decoded.pages.size();
  return f.h;
}

class charts : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    orvtest::copy_data(install_dir(), {"printers", "colors", "locale", "dump"});
  }

  // One chart on a custom page of the description at its lowest quality; the driver's
  // output in out. The page is small: the chart is shrunk to it.
  int print(const char *description, const char *word, chart_options *options, int32_t width = 2000,
            int32_t height = 2500) {
    out.clear();
    pdrive access;
    snprintf(access.doc.description_name, sizeof access.doc.description_name, "%s", description);
    int rc = access.begin_access_callback(collect, &out);
    if (rc) return rc;
    rc = access.begin_document();
    if (!rc) {
      pageinfo &pg = access.page;
      pg.page_number = 1;
      // the screen-printing pages as the utility sets them up: black, with screens
      const bool screen = strncmp(word, "screen", 6) == 0;
      pg.color_mode = screen ? 0 : 2;
      pg.halftone = screen ? 1 : 0;
      pg.quality_id = 0;
      pg.pagesize_id = 0;
      pg.custom_geometry = 1;
      access.set_page_size(width, height, 1);
      pg.screen_values[0] = 300;
      pg.screen_values[1] = 20000;
      pg.lpi[0] = 45000;
      pg.angle[0] = 45000;
      cmmtarget chart(&access, nullptr);
      chart.set_clock(17, 12, 2026, 9, 30);
      pages.clear();
      chart.set_page_observer(&charts::observe, this);
      rc = chart.print_page(word, options);
      reports = chart.get_reports_sent();
      dpi_x = pg.dither_dpi_x, dpi_y = pg.dither_dpi_y;
      const int e = access.end_document();
      if (!rc) rc = e;
    }
    const int e = access.end_access();
    return rc ? rc : e;
  }

  // The sample Epson's print of a chart word with the default options on the default page,
  // as print leaves it. Two tests read the same print (the hash of its dots, the ink of its
  // patches): it is printed once in the program and kept; a failed print is not kept.
  int print_epson(const char *word) {
    struct kept {
      std::string out;
      std::vector<std::vector<asked>> pages;
      int reports;
      int32_t dpi_x, dpi_y;
    };
    static std::map<std::string, kept> prints;
    const auto it = prints.find(word);
    if (it != prints.end()) {
      out = it->second.out, pages = it->second.pages, reports = it->second.reports;
      dpi_x = it->second.dpi_x, dpi_y = it->second.dpi_y;
      return 0;
    }
    chart_options options = {};
    const int rc = print("Epson_StylusPhoto1400", word, &options);
    if (!rc) prints[word] = {out, pages, reports, dpi_x, dpi_y};
    return rc;
  }

  // What a page asked for, as the chart printer handed its fitted display list over: every
  // object with its place in pixels, kind, channel and value (kinds 4 to 8).
  struct asked {
    int32_t x, y, w, h;
    int kind, channel, value, shape;
  };
  static void observe(const cmmtarget_object *list, void *user) {
    auto *self = static_cast<charts *>(user);
    self->pages.emplace_back();
    for (const cmmtarget_object *o = list; o; o = o->next)
      self->pages.back().push_back({o->x, o->y, o->width, o->height, o->kind, o->c1, o->c2, o->shape});
  }

  std::string out;
  int reports = 0;
  std::vector<std::vector<asked>> pages;
  int32_t dpi_x = 0, dpi_y = 0;  // of the chart's pixels
};

// Every chart on both printers. The hashes are those of a reviewed run: a chart that
// changes a dot changes its hash (the image printer's rows, the Epson's decoded dots).
TEST_F(charts, every_chart_prints_through_the_image_printer_and_the_sample_epson) {
  struct {
    const char *word;
    uint64_t image, epson;
  } cases[] = {
    {"calib", 0x3e10f459fcf7f66aull, 0x574a8384c400b8caull},
    {"inklimit", 0x40a67898b4895b2dull, 0x5ba190f8bdbc353full},
    {"rgbinklimit", 0x8cb6008eeb964424ull, 0x607abcd0ffa0ff38ull},
    {"linear", 0xdbfe1e068e66ce3dull, 0x2047d900af63797full},
    {"lintest", 0xdbfe1e068e66ce3dull, 0xcd6e6e723d5174bcull},
    {"hplinear", 0xbf7deff8c4fcb116ull, 0xc107dd6948be183bull},
    {"hplintest", 0x1e4f60ed1ccf143eull, 0x8f6716df72d9783cull},
    {"hplinear9180", 0x951afb80c24bb9c7ull, 0x49303c98804c2571ull},
    {"hplintest9180", 0x967f462717e5c757ull, 0xa3948bc401622de7ull},
    {"lingrey", 0x8fbb23007663393cull, 0x18a3352e01c5077dull},
    {"qvprofile", 0xa9d8eb90cca2e5cull, 0xf72baf5918c6012full},
    {"hqprofile", 0xca7042ca3d58015ull, 0x3f5580a084a50f95ull},
    {"greyprofile", 0xca7042ca3d58015ull, 0x3f5580a084a50f95ull},
    {"cdprofile", 0xeabdb950aecdb385ull, 0xb07853afd608e153ull},
    {"hpzprofile", 0x1307fefd96f71943ull, 0xd9811665f63bce6dull},
    {"eval", 0x182c23c911314516ull, 0x9f24efc3229abcecull},
    {"hpzeval", 0xd188ddc7e002a670ull, 0x5e7757e78ad34eeull},
    {"labtest", 0x9ba4e73d39b58631ull, 0x127a34a84e9beac6ull},
    {"info", 0xdb12d234a826163aull, 0xfad9a1f661a69012ull},
    {"screeninkvolume", 0x549559707ce7ab63ull, 0x1b4a4bd7bbe65492ull},
    {"screenbrightness", 0x4911fdee8e67faf2ull, 0xe781121194f57ull},
    {"screencalibration", 0x67a5320f94098ff0ull, 0x2cfaa38ca38d955aull}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.word);
    chart_options options = {};
    ASSERT_EQ(print("Image_RAW", c.word, &options), 0) << log_text();
    const uint64_t image = hash(out);
    EXPECT_GT(out.size(), 0u);
    EXPECT_NE(out.find_first_not_of('\xff'), std::string::npos);  // some ink
    ASSERT_EQ(print_epson(c.word), 0) << log_text();
    size_t pages = 0, dots = 0;
    const uint64_t epson = epson_dots_hash(out, &pages, &dots);
    EXPECT_GE(pages, 1u);
    EXPECT_GT(dots, 0u);  // some ink
    EXPECT_EQ(image, c.image) << std::hex << image;
    EXPECT_EQ(epson, c.epson) << std::hex << epson;
  }
}

// The ink one direct patch prints, by an outside reader: the image printer's TIFF page
// through libtiff (the mean complement of the channel's component), the Epson's decoded
// dots (the share of the patch's dot places that hold a dot of any size).
class chart_ink : public charts {
 public:
  // one patch of `kind` at `value` in channel 0 on a page of 1 x 1 inch
  int print_patch(const char *description, int kind, int value) {
    out.clear();
    pdrive access;
    snprintf(access.doc.description_name, sizeof access.doc.description_name, "%s", description);
    int rc = access.begin_access_callback(collect, &out);
    if (!rc) rc = access.begin_document();
    if (rc) return rc;
    pageinfo &pg = access.page;
    pg.page_number = 1;
    pg.color_mode = 2;
    pg.quality_id = 0;
    pg.pagesize_id = 0;
    pg.custom_geometry = 1;
    access.set_page_size(1000, 1000, 1);
    {
      cmmtarget chart(&access, nullptr);
      rc = chart.begin_chart_page(0, 0);
      if (!rc) chart.add_object(0, 0, 1000, 1000, kind, 0, 0, value, 0);
      if (!rc) rc = chart.print_page();
      const int e = chart.end_chart_page();
      if (!rc) rc = e;
    }
    const int e = access.end_document();
    const int f = access.end_access();
    return rc ? rc : e ? e : f;
  }
  // the mean ink of the TIFF page's middle, 0..1, of its first component
  double tiff_ink() {
    const std::string file = (std::filesystem::path(install_dir()) / "patch.tif").string();
    FILE *f = fopen(file.c_str(), "wb");
    if (!f) return -1;
    fwrite(out.data(), 1, out.size(), f);
    fclose(f);
    TIFF *t = TIFFOpen(file.c_str(), "r");
    if (!t) return -1;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    const int ok = TIFFReadRGBAImage(t, w, h, px.data(), 0);
    TIFFClose(t);
    if (!ok || w < 4 || h < 4) return -1;
    double sum = 0;
    int n = 0;
    for (uint32_t y = h / 4; y < 3 * h / 4; ++y)
      for (uint32_t x = w / 4; x < 3 * w / 4; ++x, ++n) sum += 255 - TIFFGetR(px[static_cast<size_t>(y) * w + x]);
    return sum / n / 255;
  }
  // the ink of the Epson page's busiest colour: each dot by the size of its drop (the
  // printer's drops for the page's dot-size value), over the page's dot places
  double epson_ink() {
    escp2::result decoded;
    if (escp2::decode(reinterpret_cast<const uint8_t *>(out.data()), out.size(), decoded) != 0 ||
        decoded.pages.empty())
      return -1;
    const escp2::page &pg = decoded.pages[0];
    double most = 0;
    for (const auto &[colour, plane] : pg.colours) {
      double cover[4], sum = 0;
      escp2::drop_cover(pg.dot_size, plane.bits, cover);
      for (const auto &[k, code] : plane.dots) (void)k, sum += cover[code & 3];
      most = std::max(most, sum);
    }
    if (most <= 0) return 0;
    // the places of one colour: the patch fills the page, the grid steps its columns
    std::vector<int64_t> rows, cols;
    dot_places(pg, rows, cols);
    return most / (static_cast<double>(rows.size()) * static_cast<double>(cols.size()));
  }
};

// Every kind of direct ink prints its full ink, and half of its value about half of it:
// the chart printer and the print access read one ink scale.
TEST_F(chart_ink, every_direct_ink_kind_prints_the_ink_its_value_holds) {
  struct {
    const char *name;
    int kind, full;
  } kinds[] = {{"ink8", CMMT_INK8, 255},          {"ink8 largest drop", CMMT_INK8_MAX, 255},
               {"ink8 curves", CMMT_INK8_CURVE, 255}, {"tenths", CMMT_INK10, 2550},
               {"tenths curves", CMMT_INK10_CURVE, 2550}};
  struct {
    const char *description;
    double (chart_ink::*ink)();
    double full_at_least;  // the Epson's densest dither leaves a few places free
  } printers[] = {{"Image_TIFF", &chart_ink::tiff_ink, 0.99}, {"Epson_StylusPhoto1400", &chart_ink::epson_ink, 0.9}};
  for (const auto &p : printers)
    for (const auto &k : kinds) {
      SCOPED_TRACE(std::string(p.description) + " " + k.name);
      ASSERT_EQ(print_patch(p.description, k.kind, k.full), 0) << log_text();
      const double full = (this->*p.ink)();
      EXPECT_GE(full, p.full_at_least);
      ASSERT_EQ(print_patch(p.description, k.kind, k.full / 2), 0) << log_text();
      const double half = (this->*p.ink)();
      EXPECT_GT(half, 0.25 * full);
      EXPECT_LT(half, 0.85 * full);
    }
}

// Every chart word, patch by patch: each direct-ink patch the chart asks for (kinds 4 to 8)
// is read back from the print in the middle third of its place, channel by channel, and
// carries the ink of its value. The image printer's TIFF pages (libtiff: the complement of
// the channel's component) hold it within a level's rounding (its channel curves are
// straight). The Epson's decoded dots (each dot by its drop's share of a large one, over
// the place's dot positions) hold it within the dither's grain and the curves' bend, and a
// larger value of a channel and kind never prints less ink. A place that another patch
// reaches into is not read.
TEST_F(chart_ink, every_chart_words_patches_print_the_ink_they_ask_for) {
  const char *words[] = {"calib", "inklimit", "rgbinklimit", "linear", "lintest", "hplinear", "hplintest",
                         "hplinear9180", "hplintest9180", "lingrey", "qvprofile", "hqprofile", "greyprofile",
                         "cdprofile", "hpzprofile", "info"};
  // the middle third of a patch's place unless another patch reaches into it
  auto middle = [](const std::vector<asked> &list, const asked &a, int32_t box[4]) {
    if (a.kind < CMMT_INK8 || a.kind > CMMT_INK10_CURVE) return false;
    if (a.shape != CMMT_RECT && a.shape != CMMT_OCTAGON && a.shape != CMMT_DIAMOND) return false;
    box[0] = a.x + a.w / 3, box[1] = a.y + a.h / 3, box[2] = a.x + 2 * a.w / 3, box[3] = a.y + 2 * a.h / 3;
    if (box[2] - box[0] < 2 || box[3] - box[1] < 2) return false;
    return std::none_of(list.begin(), list.end(), [&](const asked &b) {
      const bool same_place = b.x == a.x && b.y == a.y && b.w == a.w && b.h == a.h;
      return !same_place && b.x < box[2] && b.x + b.w > box[0] && b.y < box[3] && b.y + b.h > box[1];
    });
  };
  auto wanted = [](const asked &a) {
    const bool tenths = a.kind == CMMT_INK10 || a.kind == CMMT_INK10_CURVE;
    return std::min(1.0, a.value / (tenths ? 2550.0 : 255.0));
  };
  const std::string file = (std::filesystem::path(install_dir()) / "chart.tif").string();
  for (const char *word : words) {
    SCOPED_TRACE(word);
    chart_options options = {};
    ASSERT_EQ(print("Image_TIFF", word, &options, 8000, 10000), 0) << log_text();
    orvtest::write_file(file, out);
    TIFF *t = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(t, nullptr);
    int checked = 0;
    for (size_t page = 0; page < pages.size(); ++page) {
      if (page > 0) {
        ASSERT_TRUE(TIFFReadDirectory(t));
      }
      uint32_t w = 0, h = 0;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
      std::vector<uint32_t> px(static_cast<size_t>(w) * h);
      ASSERT_TRUE(TIFFReadRGBAImageOriented(t, w, h, px.data(), ORIENTATION_TOPLEFT, 0));
      for (const asked &a : pages[page]) {
        int32_t box[4];
        if (!middle(pages[page], a, box) || a.channel > 2 || box[2] > static_cast<int32_t>(w) ||
            box[3] > static_cast<int32_t>(h))
          continue;
        double sum = 0;
        int n = 0;
        for (int32_t y = box[1]; y < box[3]; ++y)
          for (int32_t x = box[0]; x < box[2]; ++x, ++n) {
            const uint32_t p = px[static_cast<size_t>(y) * w + static_cast<size_t>(x)];
            sum += 255 - (a.channel == 0 ? TIFFGetR(p) : a.channel == 1 ? TIFFGetG(p) : TIFFGetB(p));
          }
        ++checked;
        ASSERT_NEAR(sum / n / 255, wanted(a), 0.02) << "page " << page << " at " << a.x << "," << a.y << " kind "
                                                     << a.kind << " channel " << a.channel;
      }
    }
    TIFFClose(t);
    EXPECT_GT(checked, 0);

    // the Epson: channels K, C, M, Y, light cyan, light magenta in its colour codes, each
    // at the place its nozzle row prints it; the page's dot positions are the rows and
    // columns that any of its dots takes. The head's first position lies as far above the
    // page as its colour rows are staggered, and the page's top margin (ESC ( c) is moved up
    // by as much, so the page's rows stand that far below the margin.
    ASSERT_EQ(print_epson(word), 0) << log_text();
    escp2::result decoded;
    const escp2::head_geometry head = escp2::stylus_photo_1400_head();
    ASSERT_EQ(escp2::decode(reinterpret_cast<const uint8_t *>(out.data()), out.size(), decoded, head), 0);
    int64_t stagger = 0;  // in 1/head.unit inch
    for (const auto &[code, offset] : head.row_offset) stagger = std::max(stagger, offset);
    ASSERT_EQ(decoded.pages.size(), pages.size());
    static const int codes[6] = {0, 2, 1, 4, 0x12, 0x11};
    std::map<std::pair<int, int>, std::vector<std::pair<double, double>>> series;  // by kind and channel
    checked = 0;
    for (size_t page = 0; page < pages.size(); ++page) {
      const escp2::page &pg = decoded.pages[page];
      std::vector<int64_t> grid_rows, grid_cols;
      dot_places(pg, grid_rows, grid_cols);
      auto from = [](const std::vector<int64_t> &v, int64_t at) { return std::lower_bound(v.begin(), v.end(), at); };
      const double fx = pg.horizontal_unit / static_cast<double>(dpi_x), fy = pg.vertical_unit / static_cast<double>(dpi_y);
      const int64_t lead = stagger * pg.vertical_unit / head.unit;
      for (const asked &a : pages[page]) {
        int32_t box[4];
        if (!middle(pages[page], a, box) || a.channel < 0 || a.channel > 5) continue;
        const int64_t x0 = static_cast<int64_t>(box[0] * fx), x1 = static_cast<int64_t>(box[2] * fx);
        const int64_t y0 = static_cast<int64_t>(box[1] * fy) + lead, y1 = static_cast<int64_t>(box[3] * fy) + lead;
        const double places = static_cast<double>(std::distance(from(grid_rows, y0), from(grid_rows, y1))) *
                              static_cast<double>(std::distance(from(grid_cols, x0), from(grid_cols, x1)));
        if (places < 16) continue;
        double sum = 0;
        const auto colour = pg.colours.find(codes[a.channel]);
        if (colour != pg.colours.end()) {
          double cover[4];
          escp2::drop_cover(pg.dot_size, colour->second.bits, cover);
          for (auto y = from(grid_rows, y0); y != from(grid_rows, y1); ++y)
            for (auto x = from(grid_cols, x0); x != from(grid_cols, x1); ++x)
              if (const int code = colour->second.dots.at(*y, *x)) sum += cover[code & 3];
        }
        const double ink = sum / places;
        ++checked;
        const bool through_curves = a.kind == CMMT_INK8_CURVE || a.kind == CMMT_INK10_CURVE;
        ASSERT_NEAR(ink, wanted(a), through_curves ? 0.1 : 0.03) << "page " << page << " at " << a.x << "," << a.y
                                                                   << " kind " << a.kind << " channel " << a.channel;
        series[{a.kind, a.channel}].push_back({wanted(a), ink});
      }
    }
    EXPECT_GT(checked, 0);
    for (auto &[key, points] : series) {
      std::sort(points.begin(), points.end());
      for (size_t i = 1; i < points.size(); ++i)
        ASSERT_GE(points[i].second, points[i - 1].second - 0.03)
            << "kind " << key.first << " channel " << key.second << " at " << points[i].first;
    }
  }
}

// The profile targets' tables: their lengths, the patches that start them, their whites
// and flags, and that each grid combination occurs once where the table says so.
TEST(chart_tables, each_table_holds_its_composition) {
  struct {
    char label;
    int wide, count;
    std::vector<int> first;  // K, C, M, Y, extra 1, extra 2, flag; empty when free
    int whites, whites_flag0, flag0, distinct, light_ink;  // distinct: of the ink values
  } cases[] = {{'Z', 0, 450, {0, 255, 162, 105, 0, 0, 1}, 3, 1, 1, 448, 0},
               {'Z', 1, 1014, {0, 43, 208, 159, 0, 0, 1}, 15, 9, 9, 1000, 0},
               {'C', 0, 128, {}, 4, 1, 1, 125, 0},
               {'H', 0, 270, {}, 3, 1, 1, 268, 0},
               {'3', 0, 572, {}, 25, 25, 572, 548, 0},
               {'I', 0, 780, {}, 18, 1, 1, 763, 0},
               {'G', 0, 840, {}, 4, 1, 216, 830, 0},
               {'4', 0, 624, {0, 32, 224, 224, 0, 0, 0}, 20, 20, 624, 605, 0},
               {'8', 0, 728, {}, 9, 1, 239, 539, 0},
               {'6', 0, 728, {0, 0, 128, 192, 0, 255, 0}, 1, 1, 728, 728, 456}};
  std::vector<cmmtarget_patch> t(2000);
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(1, c.label) + (c.wide ? " wide" : ""));
    ASSERT_EQ(cmmtarget::profile_table(c.label, c.wide, t.data(), static_cast<int>(t.size())), c.count);
    if (!c.first.empty()) {
      for (int i = 0; i < 7; ++i) EXPECT_EQ(t[0].v[i], c.first[static_cast<size_t>(i)]) << i;
    }
    int whites = 0, whites_flag0 = 0, flag0 = 0, light = 0;
    std::set<std::vector<int>> distinct;
    for (int i = 0; i < c.count; ++i) {
      const int16_t *v = t[static_cast<size_t>(i)].v;
      const bool white = !v[0] && !v[1] && !v[2] && !v[3] && !v[4] && !v[5];
      whites += white, whites_flag0 += white && !v[6], flag0 += !v[6], light += v[4] || v[5];
      distinct.insert({v[0], v[1], v[2], v[3], v[4], v[5]});
      for (int k = 0; k < 6; ++k) ASSERT_TRUE(v[k] >= 0 && v[k] <= 255);
    }
    EXPECT_EQ(whites, c.whites);
    EXPECT_EQ(whites_flag0, c.whites_flag0);
    EXPECT_EQ(flag0, c.flag0);
    EXPECT_EQ(static_cast<int>(distinct.size()), c.distinct);
    EXPECT_EQ(light, c.light_ink);
    // mixed, not sorted: the second half is not all darker than the first
    long first_half = 0, second_half = 0;
    for (int i = 0; i < c.count; ++i) (i < c.count / 2 ? first_half : second_half) += t[static_cast<size_t>(i)].v[1];
    EXPECT_LT(std::labs(first_half - second_half), (first_half + second_half) / 4);
  }
}

// The order-number code of the large layout: six digits from the first eight characters.
TEST_F(charts, the_order_number_code_takes_six_digits_of_the_first_eight_characters) {
  struct {
    const char *order;
    int32_t number;
  } cases[] = {{"A1B2C3D4E5", 123400}, {"1234567", 123456}, {"ORDER", 0}, {"", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.order);
    int levels[12];
    EXPECT_EQ(cmmtarget::order_code(c.order, levels), c.number);
    EXPECT_EQ(levels[0], 96);
    static const int group[4] = {0, 32, 96, 255};
    for (int k = 0; k <= 10; ++k) EXPECT_EQ(levels[(22 - 2 * k) / 2], group[(c.number >> (2 * k)) & 3]) << k;
  }
  EXPECT_NE(log_text().find("barcode string=123400 number=123400"), std::string::npos);
}

// Defaults written back into the options: the profile target's ink limit and mode, the
// grey ramp's limit; the evaluation target always has its 334 patches.
TEST_F(charts, charts_write_their_defaults_back_and_log_their_patches) {
  chart_options options = {};
  options.hq_mode = 3;
  ASSERT_EQ(print("Epson_StylusPhoto1400", "qvprofile", &options), 0);
  EXPECT_EQ(options.ink_limit, 250);
  EXPECT_EQ(options.hq_mode, 0);  // the standard target prints without a high-quality level
  options = {};
  ASSERT_EQ(print("Epson_StylusPhoto1400", "hqprofile", &options), 0);
  EXPECT_EQ(options.hq_mode, 1);  // level 0 becomes 1
  options = {};
  ASSERT_EQ(print("Image_RAW", "lingrey", &options), 0);
  EXPECT_EQ(options.ink_limit, 300);  // fewer than four channels
  ASSERT_EQ(print("Image_RAW", "eval", &options), 0);
  EXPECT_NE(log_text().find("Evaluation target: 334 patches"), std::string::npos);
  int count = 0;
  const evaluation_record *r = cmmtarget::evaluation_target(&count);
  ASSERT_EQ(count, 334);
  int kinds[5] = {};
  for (int i = 0; i < count; ++i) ++kinds[r[i].kind];
  EXPECT_EQ(kinds[1], 4);
  EXPECT_EQ(kinds[2], 1);
  EXPECT_EQ(kinds[3], 10);
  EXPECT_EQ(kinds[4], 219);
  EXPECT_EQ(r[10].L, 95.0f);
  EXPECT_EQ(r[333].c + r[333].m + r[333].y + r[333].k, 400.0f);
}

// The screen pages' failures: a test image that is not 8-bit, a missing image.
TEST_F(charts, screen_pages_refuse_images_they_cannot_screen) {
  const std::string image = install_dir() + "/dump/screen-calibration-test.pcx";
  // a 24-bit PCX: three planes of 8 bits
  std::string pcx(128, '\0');
  pcx[0] = 10, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8;
  pcx[8] = 1, pcx[10] = 0;  // 2 x 1 pixels
  pcx[65] = 3, pcx[66] = 2;
  pcx += std::string("\x01\x02\x03\x04\x05\x06", 6);
  orvtest::write_file(image, pcx);
  chart_options options = {};
  EXPECT_EQ(print("Image_RAW", "screencalibration", &options), -999);
  EXPECT_NE(log_text().find("cmmtarget::print_image: image bit per pixel is 24, not 8"), std::string::npos) << log_text();
  std::filesystem::remove(image);
  EXPECT_EQ(print("Image_RAW", "screencalibration", &options), -5);
  EXPECT_NE(log_text().find("cmmtarget::print_image: could not open file '"), std::string::npos);
}

// The order upload to a local HTTPS service named by the host setting, its certificate
// trusted through the machine's roots.
class order_upload : public charts {
 protected:
  void SetUp() override {
    charts::SetUp();
    cert = root + "/cert.pem";
    const std::string key = root + "/key.pem";
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                            "' -days 2 -subj /CN=orders.test -addext subjectAltName=DNS:orders.test >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_TRUE(server.start(cert, key));
    orvtest::write_file(root + "/Windows/System32/drivers/etc/hosts",
                        "127.0.0.1:" + std::to_string(server.port) + " orders.test\n");
    orvtest::set_product_value("ProfileServer", "orders.test");
  }
  void trust() { orvtest::write_file(root + "/Windows/System32/certificates/roots.pem", orvtest::read_file(cert)); }
  // the profile name of the image printer's paper
  std::string profile_name() {
    pdrive access;
    snprintf(access.doc.description_name, sizeof access.doc.description_name, "Image_RAW");
    std::string sink;
    EXPECT_EQ(access.begin_access_callback(collect, &sink), 0);
    EXPECT_EQ(access.begin_document(), 0);
    access.page.page_number = 1;
    access.page.quality_id = 0;
    EXPECT_EQ(access.complete_pageinfo(), 0);
    const std::string name = access.page.match_file;
    access.end_document();
    access.end_access();
    return name;
  }
  static chart_options order(const char *number) {
    chart_options o = {};
    snprintf(o.order_number, sizeof o.order_number, "%s", number);
    snprintf(o.customer_name, sizeof o.customer_name, "Jane Roe");
    snprintf(o.customer_email, sizeof o.customer_email, "jane@example.org");
    snprintf(o.paper_maker, sizeof o.paper_maker, "Mill & Co");
    snprintf(o.paper_name, sizeof o.paper_name, "Photo Rag");
    snprintf(o.ink_maker, sizeof o.ink_maker, "Inks");
    snprintf(o.ink_name, sizeof o.ink_name, "K3");
    return o;
  }
  std::string cert;
  orvtest::tls_server server;
};

TEST_F(order_upload, one_request_per_chart_with_escaped_parameters_and_the_profile_as_body) {
  trust();
  const std::string name = profile_name();
  ASSERT_FALSE(name.empty());
  orvtest::write_file(config_dir() + "/" + name + ".qvr", "[profile]\nGamma=100\n");
  chart_options o = order("AB 12\xc3\xa4");
  testing::internal::CaptureStdout();
  // three pages of the small layout, one header each
  ASSERT_EQ(print("Image_RAW", "qvprofile", &o), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(reports, 1);
  std::vector<std::string> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string &r = seen[0];
  EXPECT_EQ(r.rfind("POST /scripts/profile.php?ordernumber=AB%2012%c3%a4&profilecodes=9003%2d0%2d0%2d", 0), 0u) << r;
  for (const char *part : {"&papername=Photo%20Rag&papermfg=Mill%20%26%20Co&inkname=K3&inkmfg=Inks&printername=",
                           "&ripname=OrvantisWin&ripversion=3%2e0%2e7&iccgamma=150 HTTP/1.1"})
    EXPECT_NE(r.find(part), std::string::npos) << part << "\n" << r;
  EXPECT_EQ(r.substr(r.size() - 20), "[profile]\nGamma=100\n");
  const std::string log = log_text();
  EXPECT_NE(log.find("result='POST /scripts/profile.php?ordernumber=*************&profilecodes="), std::string::npos);
  // the log names the service, never the order number
  EXPECT_NE(log.find("url='https://orders.test/scripts/profile.php?ordernumber=(13 characters)&profilecodes="),
            std::string::npos) << log;
  EXPECT_EQ(log.find("AB%2012"), std::string::npos) << log;

  // without a profile file: a GET with the query only; without an order number nothing
  std::filesystem::remove(config_dir() + "/" + name + ".qvr");
  o = order("7");
  testing::internal::CaptureStdout();
  ASSERT_EQ(print("Image_RAW", "lingrey", &o), 0);
  o = order("");
  ASSERT_EQ(print("Image_RAW", "eval", &o), 0);
  ASSERT_EQ(print("Image_RAW", "eval", nullptr), 0);
  testing::internal::GetCapturedStdout();
  seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].rfind("GET /scripts/profile.php?ordernumber=7&", 0), 0u) << seen[1];
}

TEST_F(order_upload, a_service_whose_certificate_is_not_trusted_gets_nothing_and_the_chart_prints) {
  chart_options o = order("4711");
  testing::internal::CaptureStdout();
  EXPECT_EQ(print("Image_RAW", "lingrey", &o), 0);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("not trusted"), std::string::npos) << said;
  for (int i = 0; i < 200 && server.handshakes_failed.load() < 1; ++i) usleep(10000);
  EXPECT_GE(server.handshakes_failed.load(), 1);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_NE(log_text().find("result=''"), std::string::npos);
  EXPECT_NE(out.find_first_not_of('\xff'), std::string::npos);
}

}  // namespace
