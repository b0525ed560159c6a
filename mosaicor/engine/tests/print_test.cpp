// test-labels: render
// The console road end to end: "OrvantisMosaicor --nogui --stdin --stdout" prints a
// PostScript job through Ghostscript, the page renderer and the print loop to the
// image-file printer (pages read back with libtiff) and to the sample Epson printer
// (printer data decoded); a job that makes Ghostscript fail ends with an error.
// GCC 12 warns falsely inside std::regex's automaton (its std::function members)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "mosaicor/engine/layout.h"
#include "mosaicor/engine/tests/render_fixture.h"
#include "tools/escp2/escp2_decode.h"
#include "tools/qvmgen/ink_model.h"

namespace {

using rendertest::image;
using rendertest::read_tiff_pages;

const char *const three_pages =
    "%!PS-Adobe-3.0\n%%Pages: 3\n%%EndComments\n"
    "%%Page: 1 1\n1 0 0 setrgbcolor 72 72 36 36 rectfill 0 0 0 setrgbcolor 300 600 20 50 rectfill showpage\n"
    "%%Page: 2 2\n0 0 1 setrgbcolor 100 300 40 30 rectfill showpage\n"
    "%%Page: 3 3\n0 0.5 0 setrgbcolor 300 500 30 30 rectfill 1 1 0 setrgbcolor 400 100 10 10 rectfill showpage\n"
    "%%EOF\n";

class console_road_test : public rendertest::render_test {
 protected:
  int print(const std::string &options, const std::string &job, std::string *out) {
    return rendertest::run({rendertest::build_program("mosaicor/app/OrvantisMosaicor"), "--nogui", "--stdin",
                            "--stdout", "--options=" + options},
                           out, job);
  }
  std::string program_log() { return orvtest::read_file(config_dir() + "/log/mosaicor.log"); }
};

TEST_F(console_road_test, a_three_page_job_prints_to_the_image_printer_as_ghostscript_renders_it) {
  std::string out;
  ASSERT_EQ(print("PrinterDriver=Image_TIFF", three_pages, &out), 0) << program_log();
  orvtest::write_file(root + "/out.tif", out);
  std::vector<image> pages = read_tiff_pages(root + "/out.tif");
  ASSERT_EQ(pages.size(), 3u) << program_log();
  // Ghostscript's own pages at the resolution and size the engine asked for
  std::string log = program_log();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("-r([0-9.]+)x([0-9.]+) -sKOffset=0x0 -g([0-9]+)x([0-9]+)")));
  ASSERT_EQ(init("PrinterDriver=Image_TIFF"), 0);
  // where the engine places the job's page: its layout built the same way
  pagerender_class placed;
  layout builder;
  placed.set_mode(1, 1);
  ASSERT_EQ(builder.create_page_layout(filter->get_job_info(), &placed, RENDER_FORMAT_RGB8, "-_"), 0);
  const pagerender_object &o = placed.objects()[0];
  int dx = o.px - placed.pages()[0].print_x, dy = o.first_line - placed.pages()[0].print_y;
  std::string ps = file("job.ps", three_pages);
  for (int p = 0; p < 3; ++p) {
    std::string ref = root + "/ref.ppm";
    ASSERT_EQ(rendertest::run({"/usr/bin/gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-dUseFastColor",
                               "-sDEVICE=ppmraw", "-r" + m[1].str() + "x" + m[2].str(), "-g" + m[3].str() + "x" + m[4].str(),
                               "-dFirstPage=" + std::to_string(p + 1), "-dLastPage=" + std::to_string(p + 1),
                               "-sOutputFile=" + ref, ps}),
              0);
    image want;
    ASSERT_TRUE(rendertest::read_ppm(ref, &want));
    // every colour of Ghostscript's page goes to one printed colour (the printer's
    // tables), and every printed pixel comes from the page pixel at its place
    std::map<uint32_t, uint32_t> colours;
    size_t conflicts = 0;
    const image &got = pages[p];
    for (int y = 0; y < got.height; ++y)
      for (int x = 0; x < got.width; ++x) {
        int rx = x - dx, ry = y - dy;
        if (rx < 0 || ry < 0 || rx >= want.width || ry >= want.height) continue;
        const uint8_t *a = want.at(rx, ry), *b = got.at(x, y);
        uint32_t ka = a[0] << 16 | a[1] << 8 | a[2], kb = b[0] << 16 | b[1] << 8 | b[2];
        auto it = colours.emplace(ka, kb).first;
        conflicts += it->second != kb;
      }
    EXPECT_EQ(conflicts, 0u) << "page " << p + 1;
    EXPECT_EQ(colours[0xFFFFFF], 0xFFFFFFu) << "paper stays white";
    // an sRGB red on the RGB printer stays a saturated red, not a washed-out pink
    if (p == 0) {
      auto red = colours.find(0xFF0000);
      ASSERT_NE(red, colours.end());
      EXPECT_GE(red->second >> 16, 230u) << std::hex << red->second;
      EXPECT_LE((red->second >> 8) & 0xFF, 60u) << std::hex << red->second;
      EXPECT_LE(red->second & 0xFF, 60u) << std::hex << red->second;
    }
    EXPECT_GE(colours.size(), 2u) << "page " << p + 1 << " has its marks";
  }
}

TEST_F(console_road_test, a_job_prints_to_the_sample_epson_printer) {
  std::string out;
  ASSERT_EQ(print("PrinterDriver=Epson_StylusPhoto1400 PageSize=A4", three_pages, &out), 0) << program_log();
  std::vector<uint8_t> data(out.begin(), out.end());
  escp2::result decoded;
  escp2::decode(data.data(), data.size(), decoded);
  EXPECT_TRUE(decoded.errors.empty()) << decoded.errors.size() << " " << (decoded.errors.empty() ? "" : decoded.errors[0]);
  ASSERT_EQ(decoded.pages.size(), 3u);
  // the first page: a red square 36 points wide at 72 points, and a black bar 20 points
  // wide at 300 points; scale and offset of the page drop out of their ratios
  const escp2::page &first = decoded.pages[0];
  int64_t lowest = INT64_MAX, highest = 0;
  for (const auto &c : first.colours)
    for (const auto &d : c.second.dots) {
      lowest = std::min(lowest, d.first.second);
      highest = std::max(highest, d.first.second);
    }
  // the gap between the two lies about the middle of the marked columns
  int64_t middle = (lowest + highest) / 2;
  int64_t left = INT64_MAX, right = 0, bar_left = INT64_MAX;
  for (const auto &c : first.colours)
    for (const auto &d : c.second.dots) {
      int64_t col = d.first.second;
      if (col < middle) {
        left = std::min(left, col);
        right = std::max(right, col);
      } else {
        bar_left = std::min(bar_left, col);
      }
    }
  ASSERT_GT(right, left);
  ASSERT_NE(bar_left, INT64_MAX) << left << " " << right << " unit " << first.horizontal_unit << " colours " << first.colours.size();
  double square = static_cast<double>(right - left + 1);
  EXPECT_NEAR((bar_left - left) / square, 228.0 / 36, 0.05);
  for (const auto &p : decoded.pages) EXPECT_FALSE(p.colours.empty());
}

// Flat patches printed through the console road to the sample Epson come out in their own
// colours: black, yellow, white, red, mid grey and black again in a row across a small
// page, read back dot by dot and measured per ink away from the patch edges.
TEST_F(console_road_test, an_inked_last_line_that_rounds_past_the_printable_height_still_prints) {
  // A4 at 720 lines an inch: the renderer rounds the page to one line more than the
  // access truncates it to; that line has no place on the paper and the page still prints
  const char *const job =
      "%!PS-Adobe-3.0\n%%EndComments\n0 0 0 setrgbcolor 0 0 595 20 rectfill showpage\n%%EOF\n";
  std::string out;
  ASSERT_EQ(print("PrinterDriver=Epson_StylusPhoto1400 PageSize=A4 Resolution=720x720dpi", job, &out), 0)
      << program_log();
  EXPECT_NE(program_log().find("below the printable height"), std::string::npos) << program_log();
  std::vector<uint8_t> data(out.begin(), out.end());
  escp2::result decoded;
  escp2::decode(data.data(), data.size(), decoded);
  ASSERT_TRUE(decoded.errors.empty()) << decoded.errors[0];
  EXPECT_EQ(decoded.pages.size(), 1u);
}

TEST_F(console_road_test, flat_patches_print_their_colours_on_the_sample_epson) {
  const char *const job =
      "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 216 144\n%%EndComments\n"
      "/p { setrgbcolor 30 mul 18 add 30 30 84 rectfill } def\n"
      "0 0 0 0 p 1 1 1 0 p 2 1 1 1 p 3 1 0 0 p 4 0.5 0.5 0.5 p 5 0 0 0 p showpage\n%%EOF\n";
  std::string out;
  // the smallest sheet the printer takes: 5 in long
  ASSERT_EQ(print("PrinterDriver=Epson_StylusPhoto1400 CustomPageSize=3000x5000", job, &out), 0) << program_log();
  std::vector<uint8_t> data(out.begin(), out.end());
  escp2::result decoded;
  escp2::decode(data.data(), data.size(), decoded);
  ASSERT_TRUE(decoded.errors.empty()) << decoded.errors[0];
  ASSERT_EQ(decoded.pages.size(), 1u);
  const escp2::page &pg = decoded.pages[0];
  // the marked area: the outer black patches bound it
  int64_t left = INT64_MAX, right = INT64_MIN, top = INT64_MAX, bottom = INT64_MIN;
  std::set<int64_t> rows, columns;
  for (const auto &c : pg.colours)
    for (const auto &d : c.second.dots) {
      left = std::min(left, d.first.second), right = std::max(right, d.first.second);
      top = std::min(top, d.first.first), bottom = std::max(bottom, d.first.first);
    }
  ASSERT_LT(left, right);
  ASSERT_TRUE(pg.colours.count(0x00));
  const escp2::dot_map &black = pg.colours.at(0x00).dots;
  for (const auto &d : black) {
    if (columns.size() >= 64) break;
    columns.insert(d.first.second);
  }
  for (const auto &r : black.rows()) {
    if (rows.size() >= 64) break;
    rows.insert(r.first);
  }
  // the dot pitch: the smallest step between neighbouring dot places of the black patch
  auto pitch = [](const std::set<int64_t> &v) {
    int64_t step = INT64_MAX;
    for (auto a = v.begin(), b = std::next(a); b != v.end(); ++a, ++b) step = std::min(step, *b - *a);
    return step == INT64_MAX ? int64_t{1} : step;
  };
  const int64_t dx = pitch(columns), dy = pitch(rows);
  const double width = (right - left + 1) / 6.0;
  // the ink of each patch, a light ink counted as a third of its partner, each drop as
  // its share of the largest, as the printer fires them for the stream's dot-size byte
  enum { K, C, M, Y };
  auto drops = [&pg](const escp2::plane &pl) {
    std::array<double, 4> cover;
    escp2::drop_cover(pg.dot_size, pl.bits, cover.data());
    return cover;
  };
  double ink[6][4] = {};
  const std::map<int, std::pair<int, double>> inks = {{0x00, {K, 1}}, {0x02, {C, 1}},      {0x01, {M, 1}},
                                                      {0x04, {Y, 1}}, {0x12, {C, 1 / 3.0}}, {0x11, {M, 1 / 3.0}}};
  const int64_t y0 = top + (bottom - top) / 4, y1 = bottom - (bottom - top) / 4;
  for (const auto &c : pg.colours) {
    auto it = inks.find(c.first);
    ASSERT_NE(it, inks.end()) << "colour " << c.first;
    const std::array<double, 4> cover = drops(c.second);
    for (const auto &d : c.second.dots) {
      const double x = (d.first.second - left) / width;
      const int i = static_cast<int>(x);
      if (i < 0 || i > 5 || x - i < 0.25 || x - i > 0.75 || d.first.first < y0 || d.first.first > y1) continue;
      ink[i][it->second.first] += it->second.second * cover[d.second & 3];
    }
  }
  const double places = (width / 2 / dx) * (static_cast<double>(y1 - y0 + 1) / dy);
  // the same dots as Lab through the synthetic printer of the sample data, against sRGB's
  // Lab from Little CMS
  double amount[6][orvink::INKS] = {};
  const std::map<int, int> model_ink = {{0x00, orvink::K}, {0x02, orvink::C},  {0x01, orvink::M},
                                        {0x04, orvink::Y}, {0x12, orvink::C2}, {0x11, orvink::M2}};
  for (const auto &c : pg.colours) {
    const std::array<double, 4> drop = drops(c.second);
    for (const auto &d : c.second.dots) {
      const double x = (d.first.second - left) / width;
      const int i = static_cast<int>(x);
      if (i < 0 || i > 5 || x - i < 0.25 || x - i > 0.75 || d.first.first < y0 || d.first.first > y1) continue;
      amount[i][model_ink.at(c.first)] += drop[d.second & 3];
    }
  }
  auto printed_lab = [&](int i) {
    double a[orvink::INKS], l[3];
    for (int k = 0; k < orvink::INKS; ++k) a[k] = amount[i][k] / places;
    orvink::printer().lab_on_paper(a, l);
    return cmsCIELab{l[0], l[1], l[2]};
  };
  auto srgb_lab = [](uint8_t r, uint8_t g, uint8_t b) {
    cmsHPROFILE s = cmsCreate_sRGBProfile(), l = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_8, l, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const uint8_t in[3] = {r, g, b};
    cmsCIELab lab;
    cmsDoTransform(t, in, &lab, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(s);
    cmsCloseProfile(l);
    return lab;
  };
  // white and mid grey lie inside the printer's gamut: they print their own Lab
  const struct {
    int patch;
    uint8_t v;
    double most;
  } neutral[] = {{2, 255, 2.0}, {4, 128, 5.0}};
  for (const auto &n : neutral) {
    const cmsCIELab want = srgb_lab(n.v, n.v, n.v), got = printed_lab(n.patch);
    EXPECT_LE(cmsCIE2000DeltaE(&want, &got, 1, 1, 1), n.most)
        << "patch " << n.patch << " L " << got.L << " a " << got.a << " b " << got.b << " want L " << want.L;
  }
  for (auto &p : ink)
    for (double &v : p) v /= places;
  auto show = [&](int i) {
    return "patch " + std::to_string(i) + ": K " + std::to_string(ink[i][K]) + " C " + std::to_string(ink[i][C]) +
           " M " + std::to_string(ink[i][M]) + " Y " + std::to_string(ink[i][Y]);
  };
  for (int i : {0, 5}) EXPECT_GT(ink[i][K], 0.3) << show(i);
  // yellow: yellow ink, hardly any other
  EXPECT_GT(ink[1][Y], 0.3) << show(1);
  EXPECT_LT(ink[1][C] + ink[1][K] + ink[1][M], 0.25 * ink[1][Y]) << show(1);
  // white: no ink
  EXPECT_LT(ink[2][K] + ink[2][C] + ink[2][M] + ink[2][Y], 0.005) << show(2);
  // red: magenta and yellow, hardly any cyan or black
  EXPECT_GT(ink[3][M], 0.3) << show(3);
  EXPECT_GT(ink[3][Y], 0.3) << show(3);
  EXPECT_LT(ink[3][C] + ink[3][K], 0.25 * std::min(ink[3][M], ink[3][Y])) << show(3);
  // mid grey: far less ink than black, and neutral, no one colour ink several times the others
  const double *g = ink[4];
  EXPECT_LT(g[K] + g[C] + g[M] + g[Y], 0.6 * (ink[0][K] + ink[0][C] + ink[0][M] + ink[0][Y])) << show(4);
  const double most = std::max({g[C], g[M], g[Y]}), least = std::min({g[C], g[M], g[Y]});
  EXPECT_GT(most + g[K], 0.02) << show(4);
  if (most > 0.02) {
    EXPECT_GT(least, most / 3) << show(4);
  }
}

TEST_F(console_road_test, a_job_that_makes_ghostscript_fail_exits_with_an_error) {
  std::string out;
  // the first page is fine, the second stops Ghostscript with an error
  std::string job = "%!PS\n1 0 0 setrgbcolor 72 72 36 36 rectfill showpage\n0 0 1 setrgbcolor nosuchoperator\nshowpage\n";
  int rc = print("PrinterDriver=Image_TIFF", job, &out);
  EXPECT_NE(rc, 0);
  std::string log = program_log();
  EXPECT_NE(log.find("nosuchoperator"), std::string::npos) << log;
  EXPECT_NE(log.find("Ghostscript failed"), std::string::npos);
  // and a job whose Ghostscript cannot start prints nothing as success
  orvtest::set_product_value("GS_EXE", "no-such-program", "\\Ghostscript");
  rc = print("PrinterDriver=Image_TIFF", job, &out);
  EXPECT_NE(rc, 0);
}

}  // namespace
