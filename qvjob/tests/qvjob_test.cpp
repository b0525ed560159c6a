// test-labels: qvjob integrity
// qvjob as a program: its command line and exit codes, raster files of every reader
// format printed to the image-file printer (read back with libtiff) and to the sample
// Epson (decoded), duplex passes, test pages and the raw copy into the spooler.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/spooler.h"
#include "qvjob/tests/support/qvjob_fixture.h"
#include "tools/escp2/escp2_decode.h"

namespace {

using qvjobtest::rgb_image;

// 64 x 32: the left half black, the right half white but for its last 8 lines
bool halves_ink(int x, int y) { return x < 32 || y >= 24; }

std::vector<uint8_t> halves_rgb() {
  std::vector<uint8_t> px(64 * 32 * 3);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      for (int c = 0; c < 3; ++c) px[(y * 64 + x) * 3 + c] = halves_ink(x, y) ? 0 : 255;
  return px;
}

std::string pnm(const char *magic, int w, int h, const std::string &extra, const std::vector<uint8_t> &data) {
  std::string s = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + extra;
  s.append(reinterpret_cast<const char *>(data.data()), data.size());
  return s;
}

// a PBM page whose black bar from the left is `bar` of 64 pixels wide
std::string pbm_bar(int bar) {
  std::vector<uint8_t> rows(8 * 32, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < bar; ++x) rows[y * 8 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return pnm("P4", 64, 32, "", rows);
}

void write_tiff(const std::string &path, const std::vector<uint8_t> &rgb) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 32);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 32);
  for (int y = 0; y < 32; ++y) TIFFWriteScanline(t, const_cast<uint8_t *>(rgb.data()) + y * 64 * 3, y, 0);
  TIFFClose(t);
}

// the dots per inch of an A4 page (8268 thousandths of an inch wide)
double a4_dpi(const rgb_image &page) { return page.width * 1000.0 / 8268; }

bool dark(const uint8_t *p) { return p[0] < 100 && p[1] < 100 && p[2] < 100; }
bool light(const uint8_t *p) { return p[0] > 240 && p[1] > 240 && p[2] > 240; }

// dark pixels of a row
int dark_run(const rgb_image &page, int y) {
  int n = 0;
  for (int x = 0; x < page.width; ++x) n += dark(page.at(x, y));
  return n;
}

class qvjob_program : public qvjobtest::qvjob_test {
 protected:
  std::string image(const std::string &name, const std::string &data) {
    const std::string p = path(name);
    orvtest::write_file(p, data);
    return p;
  }
  std::string halves_ppm() { return image("halves.ppm", pnm("P6", 64, 32, "255\n", halves_rgb())); }
};

TEST_F(qvjob_program, command_line_errors_exit_with_1_or_2_and_leave_the_output_untouched) {
  const std::string in = halves_ppm(), out = path("out.tif");
  struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{}, "No input file specified! Use -h for help\n"},
      {{"-v2"}, "No input file specified! Use -h for help\n"},
      {{path("missing.ppm")}, "qvjob: cannot read "},
      {{in, out, "-bb60"}, "brightness must be within -50..50\n"},
      {{in, out, "-bg30"}, "screen gamma must be within 60..300\n"},
      {{in, out, "-bq5"}, "illegal correction character 'q'\n"},
      {{in, out, "-zza5"}, "illegal setting character 'z'\n"},
      {{in, out, "-zA5"}, "illegal setting character 'A'\n"},
      {{in, out, "third"}, "qvjob: spurious argument third\n"},
      {{in, out, "-brl90"}, "reference light must be within 50..80\n"},
      {{in, std::string(200, 'x')}, "qvjob: file name too long: "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    orvtest::write_file(out, "keep");
    qvjobtest::run_result r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(orvtest::read_file(out), "keep");
  }
  // an unknown option is no file name: the usage, exit 2, nothing opened
  qvjobtest::run_result r = run({in, out, "-k"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("qvjob ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("qvjob: unknown option '-k'\n"), std::string::npos) << r.err;
  EXPECT_EQ(orvtest::read_file(out), "keep");
}

// A number that does not parse or lies outside its range, and an unknown option: exit 2,
// the option named, nothing written.
TEST_F(qvjob_program, hostile_command_lines_are_refused_naming_the_option) {
  const std::string in = halves_ppm(), out = path("out.tif");
  const std::string copies = ": the number of copies must be", number = ": a number of this option does not parse",
                    unknown = "qvjob: unknown option '";
  const struct {
    const char *option;
    const std::string &why;
  } cases[] = {
      {"-y2147483647", copies}, {"-y99999999999", copies}, {"-yabc", copies}, {"-y0", copies}, {"-y", copies},
      {"-y3x", copies},
      // sizes, positions and sections: text after the numbers, a number no int holds
      {"-s100x", number}, {"-s100x200mm", number}, {"-s99999999999", number}, {"-sp10x-99999999999", number},
      {"-p10x20abc", number}, {"-p10xq", number}, {"-x1x2x3x4x", number}, {"-a1.5", number},
      // printer settings and the other numbers
      {"-v3x", number}, {"-q99999999999", number}, {"-g0x10", number}, {"--pages=abc", number},
      {"--duplex=", number}, {"--qvinklimit=12%", number}, {"--qvpaperclass=-99999999999", number},
      // items of settings and corrections whose value no int holds
      {"-za99999999999", number}, {"-bcs99999999999", number},
      {"--frobnicate", unknown}, {"-Q", unknown}, {"-k", unknown},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.option);
    orvtest::write_file(out, "keep");
    qvjobtest::run_result r = run({"-dImage_TIFF", c.option, in, out});
    EXPECT_EQ(r.code, 2) << r.err;
    const std::string named = &c.why == &unknown ? unknown + c.option + "'" : std::string("qvjob: ") + c.option + c.why;
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_EQ(orvtest::read_file(out), "keep");
  }
  // the numeric forms still take what they always took
  for (const char *option : {"-s2000x1000", "-sp300x200", "-p-10x20", "-p10xc", "-pcx10", "-ppcx5", "-v+1", "-g65538"}) {
    SCOPED_TRACE(option);
    qvjobtest::run_result r = run({"-dImage_TIFF", option, in, out});
    EXPECT_EQ(r.code, 0) << r.err;
  }
}

// A raster that is not what its header says, or no raster at all: the job fails with a
// message naming the file, and the printer file it began is removed.
TEST_F(qvjob_program, damaged_rasters_fail_naming_the_file_and_leave_no_output) {
  const std::vector<uint8_t> page = halves_rgb();
  const std::string whole = pnm("P6", 64, 32, "255\n", page);
  const struct {
    const char *name;
    std::string data;
    const char *why;
  } cases[] = {
      {"short.ppm", pnm("P6", 640, 480, "255\n", std::vector<uint8_t>(1000, 0x80)), "ends before the 480 lines of 640 pixels"},
      {"second_short.ppm", whole + pnm("P6", 64, 32, "255\n", std::vector<uint8_t>(page.begin(), page.begin() + 500)),
       "ends before the 32 lines of 64 pixels"},
      {"maxval.ppm", pnm("P6", 64, 32, "70000\n", std::vector<uint8_t>(64 * 32 * 6, 0)), "of no format qvjob reads, or damaged"},
      {"maxval0.pgm", pnm("P5", 64, 32, "0\n", std::vector<uint8_t>(64 * 32, 0)), "of no format qvjob reads, or damaged"},
      {"second_maxval.ppm", whole + pnm("P6", 64, 32, "70000\n", std::vector<uint8_t>(64 * 32 * 6, 0)),
       "of no format qvjob reads, or damaged"},
      {"empty.ppm", "", "holds no image: nothing printed"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = image(c.name, c.data), out = path("damaged.tif");
    qvjobtest::run_result r = run({"-dImage_TIFF", in, out});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("qvjob: " + in + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // the same image whole prints
  qvjobtest::run_result r = run({"-dImage_TIFF", image("whole.ppm", whole + whole), path("whole.tif")});
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<rgb_image> pages;
  ASSERT_TRUE(qvjobtest::read_tiff(path("whole.tif"), pages));
  EXPECT_EQ(pages.size(), 2u);
}

TEST_F(qvjob_program, accepted_oddities_print_and_say_what_they_changed) {
  const std::string in = halves_ppm(), out = path("out.tif");
  struct {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"-dImage_TIFF", "-pcz", in, out}, "qvjob: illegal position -pcz\n"},
      {{"-dImage_TIFF", "-bbr", "-bg0", in, out}, ""},  // an item without a number; the default gamma
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    qvjobtest::run_result r = run(c.args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(qvjob_program, output_names_follow_the_input_name) {
  const std::string data = pnm("P6", 64, 32, "255\n", halves_rgb());
  for (auto [input, output] : {std::pair{"page.ppm", "page.prn"}, std::pair{"page.PPM", "page.PPM.prn"}}) {
    SCOPED_TRACE(input);
    qvjobtest::run_result r = run({"-dImage_TIFF", image(input, data)});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<rgb_image> pages;
    EXPECT_TRUE(qvjobtest::read_tiff(path(output), pages));
    EXPECT_EQ(pages.size(), 1u);
  }
}

// Every reader format, placed as the options say: 4 x 2 inches at 1 inch from the left
// and top of the printable area (the image-file printer's A4 has no margins).
TEST_F(qvjob_program, every_raster_format_prints_where_the_options_place_it) {
  const std::vector<uint8_t> rgb = halves_rgb();
  std::vector<uint8_t> grey(64 * 32), pam_data = rgb;
  for (int i = 0; i < 64 * 32; ++i) grey[i] = rgb[3 * i];
  std::vector<uint8_t> bits(8 * 32, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      if (halves_ink(x, y)) bits[y * 8 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  const std::string ppm = image("in.ppm", pnm("P6", 64, 32, "255\n", rgb));
  image("in.pgm", pnm("P5", 64, 32, "255\n", grey));
  image("in.pbm", pnm("P4", 64, 32, "", bits));
  orvtest::write_file(path("in.pam"), std::string("P7\nWIDTH 64\nHEIGHT 32\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n") +
                                          std::string(reinterpret_cast<const char *>(pam_data.data()), pam_data.size()));
  write_tiff(path("in.tif"), rgb);
  for (const char *other : {"pcx", "bmp"})
    ASSERT_EQ(system(("convert '" + ppm + "' '" + path(std::string("in.") + other) + "'").c_str()), 0);
  for (const char *format : {"ppm", "pgm", "pbm", "pam", "pcx", "bmp", "tif"}) {
    SCOPED_TRACE(format);
    const std::string out = path(std::string("out_") + format + ".tif");
    qvjobtest::run_result r =
        run({"-dImage_TIFF", "-s4000x2000", "-p1000x1000", path(std::string("in.") + format), out});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<rgb_image> pages;
    ASSERT_TRUE(qvjobtest::read_tiff(out, pages));
    ASSERT_EQ(pages.size(), 1u);
    const rgb_image &p = pages[0];
    const double dpi = a4_dpi(p);
    const int left = static_cast<int>(dpi), top = static_cast<int>(dpi), w = static_cast<int>(4 * dpi);
    const int h = static_cast<int>(2 * dpi);
    EXPECT_TRUE(dark(p.at(left + 3, top + 3)));
    EXPECT_TRUE(dark(p.at(left + w / 2 - 3, top + h - 3)));
    EXPECT_TRUE(light(p.at(left - 3, top + 3)));
    EXPECT_TRUE(light(p.at(left + 3, top - 3)));
    EXPECT_TRUE(light(p.at(left + w / 2 + 3, top + 3)));  // the white half
    EXPECT_TRUE(light(p.at(left + 3, top + h + 3)));
    EXPECT_TRUE(dark(p.at(left + w - 3, top + h - 3)));  // upright: the dark corner at the bottom
    EXPECT_TRUE(light(p.at(left + w - 3, top + h / 2)));
    // the black half is exactly half of the print width
    EXPECT_NEAR(dark_run(p, top + h / 2), w / 2, 2);
  }
}

TEST_F(qvjob_program, without_size_options_the_image_fills_the_width_at_the_top_left) {
  const std::string out = path("out.tif");
  qvjobtest::run_result r = run({"-dImage_TIFF", halves_ppm(), out});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<rgb_image> pages;
  ASSERT_TRUE(qvjobtest::read_tiff(out, pages));
  const rgb_image &p = pages[0];
  // aspect 2:1 kept: the image is as wide as the page and half as high
  EXPECT_NEAR(dark_run(p, 10), p.width / 2, 2);
  EXPECT_NEAR(dark_run(p, p.width / 2 - 3), p.width, 2);  // the bottom lines are dark across
  EXPECT_EQ(dark_run(p, p.width / 2 + 3), 0);
}

TEST_F(qvjob_program, sections_and_positions_at_the_edges) {
  const std::string in = halves_ppm();
  std::vector<rgb_image> whole, section, outside;
  ASSERT_EQ(run({"-dImage_TIFF", in, path("whole.tif")}).code, 0);
  // a window far larger than the image is the whole image
  qvjobtest::run_result r = run({"-dImage_TIFF", "-x10x10x100000x100000", in, path("section.tif")});
  ASSERT_EQ(r.code, 0) << r.err;
  // one progress line for a page of fewer than 128 lines
  EXPECT_EQ(r.err, "INFO: Orvantis: printing page 1, 0% complete...\n");
  ASSERT_TRUE(qvjobtest::read_tiff(path("whole.tif"), whole));
  ASSERT_TRUE(qvjobtest::read_tiff(path("section.tif"), section));
  EXPECT_EQ(whole[0].rgb, section[0].rgb);
  // entirely right of the printable area: an empty page and the log line
  r = run({"-dImage_TIFF", "-s2000x1000", "-p20000x0", in, path("outside.tif")});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(qvjobtest::read_tiff(path("outside.tif"), outside));
  ASSERT_EQ(outside.size(), 1u);
  int ink = 0;
  for (int y = 0; y < outside[0].height; y += 7) ink += dark_run(outside[0], y);
  EXPECT_EQ(ink, 0);
  EXPECT_NE(program_log().find("calculate_dimensions: image outside of page"), std::string::npos);
}

// The Epson data decoded: the ink of a 2 x 1 inch print spans 2 x 1 inches.
TEST_F(qvjob_program, the_sample_epson_prints_the_placed_image) {
  const std::string out = path("out.prn");
  qvjobtest::run_result r = run({"-dEpson_StylusPhoto1400", "-s2000x1000", "-p1000x1000", halves_ppm(), out});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string data = orvtest::read_file(out);
  escp2::result decoded;
  escp2::decode(reinterpret_cast<const uint8_t *>(data.data()), data.size(), decoded);
  ASSERT_EQ(decoded.pages.size(), 1u);
  const escp2::page &pg = decoded.pages[0];
  int64_t r0 = INT64_MAX, r1 = INT64_MIN, c0 = INT64_MAX, c1 = INT64_MIN;
  for (const auto &[colour, plane] : pg.colours)
    for (const auto &[k, v] : plane.dots) {
      r0 = std::min(r0, k.first), r1 = std::max(r1, k.first);
      c0 = std::min(c0, k.second), c1 = std::max(c1, k.second);
    }
  ASSERT_NE(r0, INT64_MAX);
  ASSERT_GT(pg.horizontal_unit, 0);
  EXPECT_NEAR(static_cast<double>(c1 - c0 + 1) / pg.horizontal_unit, 2.0, 0.02);
  // rows of colours on lower nozzle rows stand a few lines apart: a little slack
  EXPECT_NEAR(static_cast<double>(r1 - r0 + 1) / pg.vertical_unit, 1.0, 0.03);

  // its picture is the whole A4 sheet at 100 dpi; the print sits 1 inch from the printable
  // area's corner, which lies at the printer's left margin (125 mil) and the top margin
  escp2::picture pic;
  ASSERT_TRUE(escp2::render(pg, 100, 0, 0, pic, nullptr, escp2::printer_edges(decoded, 0.125, 0.125)));
  EXPECT_EQ(pic.width, 827);
  EXPECT_EQ(pic.height, 1169);
  EXPECT_EQ(pic.frame_left, 12);
  int x0 = INT_MAX, x1 = INT_MIN, y0 = INT_MAX, y1 = INT_MIN;
  for (int y = std::max(pic.frame_top, 0); y < std::min(pic.frame_bottom, pic.height); ++y)
    for (int x = pic.frame_left; x < pic.frame_right; ++x) {
      const uint8_t *q = &pic.rgb[(static_cast<size_t>(y) * pic.width + x) * 3];
      if (q[0] == 255 && q[1] == 255 && q[2] == 255) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  EXPECT_NEAR(x0, 112, 1);
  EXPECT_NEAR(x1 - x0 + 1, 200, 2);
  EXPECT_NEAR(y0, 100, 2);  // the sample's top margin is 0
  EXPECT_NEAR(y1 - y0 + 1, 100, 3);
}

TEST_F(qvjob_program, manual_duplex_passes_print_every_other_page) {
  std::string stream;
  for (int k = 1; k <= 5; ++k) stream += pbm_bar(8 * k);
  const std::string in = image("five.pbm", stream);
  struct {
    const char *pass;
    std::vector<int> bars;  // eighths of the width, per printed page
  } cases[] = {{"--duplex=3", {1, 3, 5}}, {"--duplex=4", {2, 4, 0}}};  // the back of the last sheet is empty
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pass);
    const std::string out = path("duplex.tif");
    qvjobtest::run_result r = run({"-dImage_TIFF", c.pass, in, out});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<rgb_image> pages;
    ASSERT_TRUE(qvjobtest::read_tiff(out, pages));
    std::vector<int> bars;
    for (const auto &p : pages) bars.push_back((dark_run(p, 5) * 8 + p.width / 2) / p.width);
    EXPECT_EQ(bars, c.bars);
  }
}

TEST_F(qvjob_program, copies_in_duplex_get_an_empty_back_for_an_odd_page_count) {
  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    std::string stream;
    for (int k = 1; k <= n; ++k) stream += pbm_bar(8);
    orvtest::write_file(config_dir() + "/log/orvantis.log", "");
    qvjobtest::run_result r = run({"-dImage_TIFF", "-v2", "-y2", "-u1", image("pages.pbm", stream), path("c.tif")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(program_log().find("inserting empty page for duplex job") != std::string::npos, n == 3);
  }
}

TEST_F(qvjob_program, test_pages_print_through_the_chart_printer) {
  const std::string out = path("calib.tif");
  qvjobtest::run_result r = run({"-dImage_TIFF", "--testpage=calib", "-", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("CREATING 0%"), std::string::npos);
  std::vector<rgb_image> pages;
  ASSERT_TRUE(qvjobtest::read_tiff(out, pages));
  ASSERT_EQ(pages.size(), 1u);
  const rgb_image &p = pages[0];
  const double dpi = a4_dpi(p);
  // the first channel's ramp from 0.3 inch: no ink at its first step, full ink at its last
  const int y = static_cast<int>(0.42 * dpi);
  const uint8_t *first = p.at(static_cast<int>(0.9 * dpi), y), *last = p.at(static_cast<int>(7.0 * dpi), y);
  EXPECT_TRUE(light(first));
  EXPECT_LT(std::min({last[0], last[1], last[2]}), 100);
  // the header's text in the first lines
  int ink = 0;
  for (int yy = 0; yy < static_cast<int>(0.1 * dpi); ++yy) ink += dark_run(p, yy);
  EXPECT_GT(ink, 0);

  // a failed job leaves no partial printer file, whichever printer began it
  for (const char *driver : {"-dImage_TIFF", "-dEpson_StylusPhoto1400"}) {
    SCOPED_TRACE(driver);
    r = run({driver, "--testpage=nosuchchart", "-", path("none.prn")});
    EXPECT_EQ(r.code, 150);  // -999
    EXPECT_FALSE(std::filesystem::exists(path("none.prn")));
  }
}

// The screen-printing pages take their ink value from the screen settings, which qvjob's
// command line does not give: a page that so prints no ink is an error, not an empty print.
TEST_F(qvjob_program, a_test_page_that_prints_no_ink_is_an_error) {
  orvtest::copy_data(install_dir(), {"dump"});
  for (const char *word : {"screenbrightness", "screencalibration", "screeninkvolume"}) {
    SCOPED_TRACE(word);
    orvtest::write_file(config_dir() + "/log/orvantis.log", "");
    qvjobtest::run_result r = run({"-dImage_TIFF", std::string("--testpage=") + word, "-", path("screen.tif")});
    EXPECT_EQ(r.code, 150);  // -999
    EXPECT_NE(program_log().find("cmmtarget::print_page: the page holds no ink"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("screen.tif")));
  }
}

TEST_F(qvjob_program, input_that_is_no_image_ends_with_the_readers_error) {
  qvjobtest::run_result r = run({"-dImage_TIFF", image("text.ppm", "hello, printer\n"), path("o.tif")});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.code, 1);
}

// The queue named by the PPD's file name keeps the printer's ink statistics; a print
// simulation sends no data and counts no page, but still shows its last page.
TEST_F(qvjob_program, pages_count_into_the_queues_ink_statistics) {
  const std::string in = halves_ppm();
  const std::string ppd = path("QV0001.ppd");
  orvtest::write_file(ppd, "*PPD-Adobe: \"4.3\"\n");
  const std::string ink = config_dir() + "/ink/printer0001.ink";
  for (const char *mode : {"print", "print", "-n"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> a = {"-dImage_TIFF", "--ppdfile=" + ppd};
    if (std::string(mode) == "-n") a.push_back("-n");
    a.push_back(in);
    a.push_back(path("ink.tif"));
    orvtest::write_file(path("ink.tif"), "");
    qvjobtest::run_result r = run(a);
    ASSERT_EQ(r.code, 0) << r.err;
    if (std::string(mode) == "-n") {
      EXPECT_EQ(orvtest::read_file(path("ink.tif")), "");
      EXPECT_NE(r.err.find("print simulation p."), std::string::npos) << r.err;
    }
  }
  const std::string text = orvtest::read_file(ink);
  EXPECT_NE(text.find("[Orvantis_Ink_Info]"), std::string::npos) << text;
  EXPECT_NE(text.find("Pages=2"), std::string::npos) << text;
  EXPECT_NE(text.find("[Last]"), std::string::npos);
  EXPECT_NE(text.find("LastInk_C="), std::string::npos);
}

TEST_F(qvjob_program, raw_copy_and_printing_reach_the_spooler) {
  std::string err;
  ASSERT_EQ(platform::add_emulated_printer("name=Laser\ndriver=Laser Driver\n", &err), 0) << err;
  std::string data;
  for (int i = 0; i < 10000; ++i) data += static_cast<char>((i * 7 + i / 256) & 0xFF);
  const std::string in = image("job.bin", data);
  qvjobtest::run_result r = run({"--rawcopy", "-wLaser", "--title=raw job", in, path("unused.prn")});
  ASSERT_EQ(r.code, 0) << r.err;
  platform::spool_state s = platform::spool_load();
  ASSERT_FALSE(s.jobs.empty());
  EXPECT_EQ(s.jobs.back().datatype, "RAW");
  EXPECT_EQ(orvtest::read_file(s.jobs.back().spool_file), data);
  // without a printer the copy goes to the output file
  r = run({"--rawcopy", in, path("copy.prn")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(orvtest::read_file(path("copy.prn")), data);
  // a printer that cannot be opened is an error, not a silent discard
  r = run({"--rawcopy", "-wNowhere", in, path("nowhere.prn")});
  EXPECT_EQ(r.code, 251);  // -5
  EXPECT_EQ(orvtest::read_file(path("nowhere.prn")), "");
  // printing to a printer: the printer data is the spooler job
  const size_t jobs = platform::spool_load().jobs.size();
  r = run({"-dImage_TIFF", "-wLaser", halves_ppm(), path("unused.tif")});
  ASSERT_EQ(r.code, 0) << r.err;
  s = platform::spool_load();
  ASSERT_EQ(s.jobs.size(), jobs + 1);
  std::vector<rgb_image> pages;
  EXPECT_TRUE(qvjobtest::read_tiff(s.jobs.back().spool_file, pages));
  EXPECT_EQ(pages.size(), 1u);
  r = run({"-dImage_TIFF", "-wNowhere", halves_ppm(), path("unused.tif")});
  EXPECT_EQ(r.code, 251);
}

// A copy or print that fails half-way drops its spooler job: nothing of it reaches the
// printer. The spooler's disk fills (a file size limit) or the input cannot be read.
TEST_F(qvjob_program, a_failed_raw_copy_or_print_leaves_no_spooler_job) {
  std::string err;
  ASSERT_EQ(platform::add_emulated_printer("name=Laser\ndriver=Laser Driver\n", &err), 0) << err;
  const std::string in = image("big.bin", std::string(1 << 20, 'x'));
  const size_t jobs = platform::spool_load().jobs.size();
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  struct rlimit small = was;
  small.rlim_cur = 256 * 1024;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails, the program goes on
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  qvjobtest::run_result full = run({"--rawcopy", "-wLaser", in, path("unused.prn")});
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, old_handler);
  EXPECT_NE(full.code, 0) << full.err;
  EXPECT_EQ(platform::spool_load().jobs.size(), jobs);
  // an input that cannot be read (a folder), as a raw copy and as a print
  std::filesystem::create_directories(path("folder"));
  qvjobtest::run_result unreadable = run({"--rawcopy", "-wLaser", path("folder"), path("unused.prn")});
  EXPECT_NE(unreadable.code, 0) << unreadable.err;
  EXPECT_EQ(platform::spool_load().jobs.size(), jobs);
  orvtest::copy_data(install_dir(), {"dump"});
  qvjobtest::run_result empty = run({"-dImage_TIFF", "-wLaser", "--testpage=screeninkvolume", "-", path("unused.tif")});
  EXPECT_EQ(empty.code, 150) << empty.err;
  EXPECT_EQ(platform::spool_load().jobs.size(), jobs);
}

}  // namespace

