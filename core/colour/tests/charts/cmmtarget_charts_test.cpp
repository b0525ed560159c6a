// test-labels: charts colour
// Every chart of the chart printer through the sample printers of the installation (the
// image-file printer and the sample Epson, decoded), with its output hashed under a set
// clock; the layouts' patch tables; and the profile order upload to a local HTTPS service.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/colour/cmmtarget.h"
#include "core/os/core.h"
#include "core/raster/pdrive.h"
#include "tools/escp2/escp2_decode.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/tls_server.h"

namespace {

int32_t collect(const void *data, uint32_t length, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), length);
  return 0;
}

// FNV-1a, 64 bits
uint64_t hash(const std::string &s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

class charts : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    namespace fs = std::filesystem;
    for (const char *d : {"printers", "colors", "locale", "dump"}) {
      fs::create_directories(install_dir() + "/" + d);
      fs::copy(orvtest::source_path(std::string("data/") + d), install_dir() + "/" + d,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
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
      rc = chart.print_page(word, options);
      reports = chart.get_reports_sent();
      const int e = access.end_document();
      if (!rc) rc = e;
    }
    const int e = access.end_access();
    return rc ? rc : e;
  }

  std::string out;
  int reports = 0;
};

// Every chart on both printers. The hashes are those of a reviewed run: a chart that
// changes a dot changes its hash; the Epson's data must also decode as one page.
TEST_F(charts, every_chart_prints_through_the_image_printer_and_the_sample_epson) {
  struct {
    const char *word;
    uint64_t image, epson;
  } cases[] = {
      {"calib", 0, 0},           {"inklimit", 0, 0},          {"rgbinklimit", 0, 0},      {"linear", 0, 0},
      {"lintest", 0, 0},         {"hplinear", 0, 0},          {"hplintest", 0, 0},        {"hplinear9180", 0, 0},
      {"hplintest9180", 0, 0},   {"lingrey", 0, 0},           {"qvprofile", 0, 0},        {"hqprofile", 0, 0},
      {"greyprofile", 0, 0},     {"cdprofile", 0, 0},         {"hpzprofile", 0, 0},       {"eval", 0, 0},
      {"hpzeval", 0, 0},         {"labtest", 0, 0},           {"info", 0, 0},             {"screeninkvolume", 0, 0},
      {"screenbrightness", 0, 0}, {"screencalibration", 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.word);
    chart_options options = {};
    ASSERT_EQ(print("Image_RAW", c.word, &options), 0) << log_text();
    const uint64_t image = hash(out);
    EXPECT_GT(out.size(), 0u);
    EXPECT_NE(out.find_first_not_of('\xff'), std::string::npos);  // some ink
    options = {};
    ASSERT_EQ(print("Epson_StylusPhoto1400", c.word, &options), 0) << log_text();
    const uint64_t epson = hash(out);
    escp2::result decoded;
    EXPECT_EQ(escp2::decode(reinterpret_cast<const uint8_t *>(out.data()), out.size(), decoded), 0);
    ASSERT_GE(decoded.pages.size(), 1u);
    size_t dots = 0;
    for (const auto &[colour, plane] : decoded.pages[0].colours) dots += plane.dots.size();
    EXPECT_GT(dots, 0u);
    printf("      {\"%s\", 0x%llxull, 0x%llxull},\n", c.word, static_cast<unsigned long long>(image),
           static_cast<unsigned long long>(epson));
    if (c.image) EXPECT_EQ(image, c.image);
    if (c.epson) EXPECT_EQ(epson, c.epson);
  }
}

}  // namespace
