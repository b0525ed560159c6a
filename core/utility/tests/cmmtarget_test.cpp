// test-labels: charts colour
// The chart printer through a real print access: a description held in memory with the
// image-file driver's bare RGB rows as the recording of every line the chart sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/utility/cmmtarget.h"
#include "core/os/core.h"
#include "core/raster/pdrive.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/pipeline_fixture.h"

namespace {

int32_t collect(const void *data, uint32_t length, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), length);
  return 0;
}

// 100 dpi on a page of 2 x 1 inch without margins: 200 x 100 dots
class chart_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    // K, C, M, Y: the rows show black, cyan and magenta as their complements
    orvtest::fixture_default(&printer, "Image", "RAW", 2000, 1000, 100, 4, 8);
  }
  void TearDown() override {
    orvtest::remove_fixture();
    machine_test::TearDown();
  }
  int open() {
    out.clear();
    holder.reset(new pdrive());
    orvtest::install_fixture(printer);
    strcpy(holder->doc.description_name, "Fixture");
    int rc = holder->begin_access_callback(collect, &out);
    if (!rc) rc = holder->begin_document();
    holder->page.page_number = 1;
    return rc;
  }
  int close() {
    int rc = holder->end_document();
    int e = holder->end_access();
    return rc ? rc : e;
  }
  // the page's rows as the driver wrote them: 3 bytes per dot
  const uint8_t *pixel(int x, int y) const {
    return reinterpret_cast<const uint8_t *>(out.data()) + (static_cast<size_t>(y) * width + x) * 3;
  }
  int32_t requests(int which) const { return holder->get_counter(which); }

  orvtest::fixture_printer printer;
  std::unique_ptr<pdrive> holder{new pdrive()};
  std::string out;
  const int width = 200;
};

TEST_F(chart_test, fitting_scales_only_a_direction_that_does_not_fit) {
  struct {
    int32_t x_end, y_end;
    const char *scaling;
    int32_t raster_w, raster_h;
  } cases[] = {{1500, 800, "scaling x=1000 y=1000", 150, 80},   // fits: kept
               {4000, 800, "scaling x=2000 y=1000", 200, 80}};  // twice too wide: x only
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scaling);
    ASSERT_EQ(open(), 0);
    cmmtarget chart(holder.get(), nullptr);
    ASSERT_EQ(chart.begin_chart_page(0, 0), 0);
    chart.add_object(0, 0, c.x_end, c.y_end, CMMT_RGB, 0, 255, 0, 0);
    ASSERT_EQ(chart.print_page(), 0);
    EXPECT_EQ(chart.get_raster_width(), c.raster_w);
    EXPECT_EQ(chart.get_raster_height(), c.raster_h);
    EXPECT_NE(log_text().find(c.scaling), std::string::npos);
    ASSERT_EQ(chart.end_chart_page(), 0);
    ASSERT_EQ(close(), 0);
    // red (magenta ink) where the object lies, white beside it
    EXPECT_EQ(pixel(c.raster_w - 1, 0)[2], 0);
    EXPECT_EQ(pixel(c.raster_w - 1, 0)[1], 255);
    if (c.raster_w < width) {
      EXPECT_EQ(pixel(c.raster_w, 0)[2], 255);
    }
  }
}

TEST_F(chart_test, runs_of_empty_lines_go_as_one_request) {
  // an object of lines 0-9, then one starting `gap` lines after the last active line
  struct {
    int gap;
    int empty_requests;
  } cases[] = {{1, 0}, {2, 1}, {10, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.gap);
    ASSERT_EQ(open(), 0);
    cmmtarget chart(holder.get(), nullptr);
    ASSERT_EQ(chart.begin_chart_page(0, 0), 0);
    chart.add_object(0, 0, 500, 100, CMMT_RGB, 0, 0, 0, 0);
    chart.add_object(0, (9 + c.gap) * 10, 500, 100, CMMT_RGB, 0, 0, 0, 0);
    ASSERT_EQ(chart.print_page(), 0);
    EXPECT_EQ(requests(PDRIVE_COUNT_SKIP), c.empty_requests);
    ASSERT_EQ(chart.end_chart_page(), 0);
    ASSERT_EQ(close(), 0);
    EXPECT_EQ(pixel(0, 9)[0], 0);  // black
    EXPECT_EQ(pixel(0, 9 + c.gap)[0], 0);
    if (c.gap > 1) {
      EXPECT_EQ(pixel(0, 10)[0], 255);
    }
  }
}

TEST_F(chart_test, the_older_object_paints_over_the_newer_and_direct_inks_reach_their_channel) {
  ASSERT_EQ(open(), 0);
  cmmtarget chart(holder.get(), nullptr);
  ASSERT_EQ(chart.begin_chart_page(0, 0), 0);
  chart.add_object(0, 0, 1000, 500, CMMT_RGB, 0, 255, 0, 0);     // red, first
  chart.add_object(500, 0, 1000, 500, CMMT_RGB, 0, 0, 0, 255);   // blue, overlapping
  chart.add_object(0, 600, 500, 100, CMMT_INK8, 0, 1, 255, 0);   // full cyan, 8-bit value
  chart.add_object(500, 600, 500, 100, CMMT_INK10, 0, 2, 2550, 0);  // full magenta in tenths
  ASSERT_EQ(chart.print_page(), 0);
  ASSERT_EQ(chart.end_chart_page(), 0);
  ASSERT_EQ(close(), 0);
  ASSERT_EQ(out.size(), static_cast<size_t>(width) * 100 * 3);
  const uint8_t *overlap = pixel(70, 10), *blue = pixel(120, 10);
  EXPECT_EQ(overlap[1], 255);  // red stays on top: magenta without cyan
  EXPECT_EQ(overlap[2], 0);
  EXPECT_EQ(blue[1], 0);
  EXPECT_EQ(blue[2], 0);
  const uint8_t *c = pixel(20, 65), *m = pixel(70, 65);
  EXPECT_EQ(c[0], 255);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(c[2], 255);
  EXPECT_EQ(m[2], 0);
  EXPECT_EQ(m[1], 255);
}

// the width of black in a row between two dots
int black_run(const std::string &out, int width, int y, int from, int to) {
  int n = 0;
  for (int x = from; x < to; ++x) n += reinterpret_cast<const uint8_t *>(out.data())[(static_cast<size_t>(y) * width + x) * 3] == 0;
  return n;
}

TEST_F(chart_test, shapes_narrow_and_widen_by_line) {
  ASSERT_EQ(open(), 0);
  cmmtarget chart(holder.get(), nullptr);
  ASSERT_EQ(chart.begin_chart_page(0, 0), 0);
  // 40 x 40 dots each: a diamond, an octagon and a bar mark side by side
  chart.add_object(0, 0, 400, 400, CMMT_RGB, 0, 0, 0, 0, CMMT_DIAMOND);
  chart.add_object(500, 0, 400, 400, CMMT_RGB, 0, 0, 0, 0, CMMT_OCTAGON);
  chart.add_object(1000, 0, 400, 400, CMMT_RGB, 0, 0, 0, 0, CMMT_BARS);
  ASSERT_EQ(chart.print_page(), 0);
  chart.end_chart_page();
  ASSERT_EQ(close(), 0);
  EXPECT_EQ(black_run(out, width, 0, 0, 50), 0);    // a diamond's tip
  EXPECT_EQ(black_run(out, width, 10, 0, 50), 20);  // a quarter down: 40 x 10 x 100 / (40 x 50)
  EXPECT_EQ(black_run(out, width, 20, 0, 50), 40);  // its widest line
  EXPECT_EQ(black_run(out, width, 2, 50, 100), 9);  // the octagon's cut corner
  EXPECT_EQ(black_run(out, width, 20, 50, 100), 40);
  // four bars of 4 dots; the inner two lean right from top to bottom
  EXPECT_EQ(black_run(out, width, 0, 100, 150), 16);
  auto first_inner = [&](int y) {
    for (int x = 105; x < 150; ++x)
      if (reinterpret_cast<const uint8_t *>(out.data())[(static_cast<size_t>(y) * width + x) * 3] == 0) return x;
    return -1;
  };
  EXPECT_LT(first_inner(0), first_inner(39));
}

TEST_F(chart_test, a_progress_stream_that_fails_cancels_after_the_first_line) {
  auto requests_sent = [&](int32_t height, FILE *progress, int expect) {
    EXPECT_EQ(open(), 0);
    cmmtarget chart(holder.get(), progress);
    EXPECT_EQ(chart.begin_chart_page(0, 0), 0);
    chart.add_object(0, 0, 2000, height, CMMT_RGB, 0, 0, 0, 0);
    EXPECT_EQ(chart.print_page(), expect);
    int32_t sent = 0;
    for (int k = 0; k < PDRIVE_COUNTERS; ++k) sent += requests(k);
    chart.end_chart_page();
    close();
    return sent;
  };
  const int32_t one_line = requests_sent(10, nullptr, 0);
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(requests_sent(1000, full, -1), one_line);
  fclose(full);
}

TEST_F(chart_test, progress_lines_every_128_lines) {
  printer.page.height = 3000;  // 300 lines
  ASSERT_EQ(open(), 0);
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  cmmtarget chart(holder.get(), stream);
  ASSERT_EQ(chart.begin_chart_page(0, 0), 0);
  chart.add_object(0, 0, 100, 3000, CMMT_RGB, 0, 0, 0, 0);
  ASSERT_EQ(chart.print_page(), 0);
  fclose(stream);
  EXPECT_EQ(std::string(text), "CREATING 0%\nCREATING 42%\nCREATING 85%\n");
  free(text);
  chart.end_chart_page();
  close();
}

TEST_F(chart_test, chart_code_and_check_value) {
  ASSERT_EQ(open(), 0);
  holder->page.quality_id = 2;
  holder->page.cartridge_id = 1;
  cmmtarget chart(holder.get(), nullptr);
  chart_options opt = {};
  strcpy(opt.order_number, "ABC123");
  opt.paper_class = 5;
  opt.ink_limit = 300;
  ASSERT_EQ(chart.print_driver_info(&opt, 0), 0);
  EXPECT_STREQ(chart.get_chart_code(), "0-2-5-1-300-             ABC123");
  // digits add their value, every character rotates left by one bit
  EXPECT_EQ(chart.get_check_value(), 133);
  EXPECT_STREQ(chart.get_profile_code(), "0-2-5-1-300-133");
  strcpy(opt.order_number, "ABCDEFGHIJKLMNOPQRSTUVWXY");
  chart.clear_list();
  ASSERT_EQ(chart.print_driver_info(&opt, 0), 0);
  EXPECT_STREQ(chart.get_chart_code(), "0-2-5-1-300-ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(cmmtarget::chart_check_value("0-2-5-1-300-ABCDEFGHIJKLMNOPQRS"), 111);
  close();
}

// the header's text as the page shows it: the same clock gives the same lines, another minute others
TEST_F(chart_test, header_lines_are_stable_with_a_set_clock) {
  auto header_rows = [&](int minute) {
    EXPECT_EQ(open(), 0);
    cmmtarget chart(holder.get(), nullptr);
    chart.set_clock(17, 12, 2026, 9, minute);
    EXPECT_EQ(chart.begin_chart_page(0, 0), 0);
    chart.print_driver_info(nullptr, 0);
    EXPECT_EQ(chart.print_page(), 0);
    chart.end_chart_page();
    close();
    return out.substr(0, static_cast<size_t>(width) * 3 * 20);
  };
  const std::string a = header_rows(5), b = header_rows(5), c = header_rows(6);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a.find('\0'), std::string::npos);  // the text is there: black in some row
}

// Every command word reaches a chart (on this small page they all print); an unknown
// word is refused with -999.
TEST_F(chart_test, command_words) {
  // every channel prints up to its full ink, as a real printer's curves let it: a chart
  // whose page would hold no ink is an error
  for (int c = 0; c < 4; ++c) printer.curves.channel[c].max = 100;
  ASSERT_EQ(open(), 0);
  cmmtarget chart(holder.get(), nullptr);
  EXPECT_EQ(chart.print_page("nonsense", nullptr), -999);
  const std::string log = log_text();
  EXPECT_NE(log.find("cmmtarget::print_page: unknown command:"), std::string::npos);
  EXPECT_NE(log.find("nonsense"), std::string::npos);
  for (const char *word : {"inklimit", "hqinklimit", "rgbinklimit", "linear", "prelinear", "lintest", "prelintest",
                           "hplinear9180", "hplintest9180", "hplinear", "hplintest", "lingrey", "lingreytest",
                           "qvprofile", "hqprofile", "greyprofile", "cdprofile", "hpzprofile", "eval", "hpzeval",
                           "labtest", "info"}) {
    SCOPED_TRACE(word);
    chart_options options = {};
    EXPECT_EQ(chart.print_page(word, &options), 0);
  }
  EXPECT_EQ(log_text().find("unknown command:", log.size()), std::string::npos);
  close();
}

// The calibration chart, named in capitals: per channel a ramp of 16 steps from no ink to
// full ink, each step with its marker bar.
TEST_F(chart_test, the_calibration_chart_ramps_every_channel) {
  printer.page.width = 8500;
  printer.page.height = 1500;
  ASSERT_EQ(open(), 0);
  cmmtarget chart(holder.get(), nullptr);
  ASSERT_EQ(chart.print_page("CALIB", nullptr), 0);
  ASSERT_EQ(close(), 0);
  const int w = 850;
  ASSERT_GE(out.size(), static_cast<size_t>(w) * 150 * 3);
  auto at = [&](int x, int y) { return reinterpret_cast<const uint8_t *>(out.data()) + (static_cast<size_t>(y) * w + x) * 3; };
  // channel c's row from y = 300 + 260 c (layout units) for 250: lines 30 + 26 c to 54 + 26 c
  for (int c = 0; c < 3; ++c) {  // the rows show K, C and M
    SCOPED_TRACE(c);
    const int y = 31 + 26 * c + 10;
    // the first step is no ink, the last full ink: x = 80 + 640 k / 16 + marker
    const uint8_t *first = at(80 + 5, y), *last = at(80 + 15 * 40 + 20, y);
    EXPECT_EQ(first[c], 255);
    EXPECT_EQ(last[c], 0);
    for (int o = 0; o < 3; ++o)
      if (o != c) {
        EXPECT_EQ(last[o], 255);
      }
  }
}

// The linearisation ramps follow each channel's ink maximum; the test ramps do not, and
// only the first ten of twelve channels get ramps.
TEST_F(chart_test, linearisation_ramps_follow_the_ink_maximum) {
  orvtest::fixture_default(&printer, "Image", "RAW", 2000, 1000, 100, 12, 8);
  for (int c = 0; c < 12; ++c) printer.curves.channel[c].max = c == 1 ? 50 : 100;
  struct {
    const char *word;
    std::vector<std::string> lines;
  } cases[] = {{"linear", {"densities=0,1234,1316,2550", "densities=0,617,658,1275", "color 1 lo 658 hi 1275 steps 16"}},
               {"lintest", {"color 1 lo 0 hi 1234 steps 16", "color 1 lo 1316 hi 2550 steps 16"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_EQ(open(), 0);
    const size_t from = log_text().size();
    cmmtarget chart(holder.get(), nullptr);
    chart_options options = {};
    ASSERT_EQ(chart.print_page(c.word, &options), 0);
    close();
    const std::string log = log_text().substr(from);
    for (const auto &line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line;
    size_t ramps = 0;
    for (size_t at = log.find("calib_range"); at != std::string::npos; at = log.find("calib_range", at + 1)) ++ramps;
    EXPECT_EQ(ramps, 20u);
    EXPECT_EQ(log.find("color 10 lo"), std::string::npos);
  }
}

// The profile targets choose their table by page size, ink set and paper class.
TEST_F(chart_test, profile_targets_choose_their_table) {
  struct {
    const char *word;
    int32_t width, height;
    int channels, code, paper_class;
    int32_t patches, rows;
  } cases[] = {{"qvprofile", 7000, 9000, 4, 0, 0, 624, 24},     // four-channel table, 26 a row
               {"qvprofile", 7000, 9000, 4, 13, 0, 728, 28},    // multi-ink set
               {"qvprofile", 7000, 9000, 3, 0, 0, 572, 22},     // three channels
               {"qvprofile", 7000, 9000, 4, 0, 95, 128, 16},    // CD/DVD paper class: 8 a row
               {"hqprofile", 7000, 9000, 4, 0, 0, 840, 28},     // high quality, 30 a row
               {"greyprofile", 7000, 9000, 4, 0, 0, 780, 26},
               {"hqprofile", 5000, 9000, 4, 0, 0, 270, 15},     // small page: 18 a row
               {"hpzprofile", 20000, 9000, 4, 0, 0, 450, 25},   // automatic measurement
               {"hpzprofile", 24000, 9000, 4, 0, 0, 1014, 26}}; // wide: 39 a row
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.width) + " " + std::to_string(c.code));
    orvtest::fixture_default(&printer, "Image", "RAW", c.width, c.height, 10, c.channels, 8);
    printer.channels.curve_format = static_cast<uint16_t>(c.code);
    ASSERT_EQ(open(), 0);
    cmmtarget chart(holder.get(), nullptr);
    chart_options options = {};
    options.paper_class = c.paper_class;
    ASSERT_EQ(chart.print_page(c.word, &options), 0);
    close();
    EXPECT_EQ(chart.patch_count, c.patches);
    EXPECT_EQ(chart.patch_rows, c.rows);
    EXPECT_EQ(chart.patches, nullptr);  // freed after the chart
  }
}

}  // namespace
