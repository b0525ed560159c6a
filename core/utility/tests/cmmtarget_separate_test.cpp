// test-labels: charts colour
// Chart ink separation per ink set, on print accesses whose description holds the ink set.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/utility/cmmtarget.h"
#include "core/os/core.h"
#include "core/raster/pdrive.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/pipeline_fixture.h"

namespace {

int32_t discard(const void *, uint32_t, void *) { return 0; }

class separation_test : public orvtest::machine_test {
 protected:
  void TearDown() override {
    chart.reset();
    access.reset();
    orvtest::remove_fixture();
    machine_test::TearDown();
  }
  // a page on a printer of n channels of the ink set `code`
  void open(int channels, int code, int hq_mode = 0) {
    orvtest::fixture_printer p;
    orvtest::fixture_default(&p, "Image", "RAW", 1000, 1000, 72, channels, 8);
    p.channels.curve_format = static_cast<uint16_t>(code);
    p.curves.channelformat = static_cast<uint16_t>(code);
    orvtest::install_fixture(p);
    access.reset(new pdrive());
    strcpy(access->doc.description_name, "Fixture");
    ASSERT_EQ(access->begin_access_callback(discard, nullptr), 0);
    ASSERT_EQ(access->begin_document(), 0);
    access->page.page_number = 1;
    chart.reset(new cmmtarget(access.get(), nullptr));
    // the separation mode as a chart's options set it
    chart->hq_level = hq_mode & 3;
    chart->separation_flags = hq_mode & 12;
    ASSERT_EQ(chart->begin_chart_page(1, 65), 0);
  }
  void separate(chart_inks in, int flag, int limit, int count) {
    inks = in;
    memset(values, 0, sizeof values);
    chart->separate_patch(&inks, flag, limit, count, values);
  }

  std::unique_ptr<pdrive> access;
  std::unique_ptr<cmmtarget> chart;
  chart_inks inks;
  int32_t values[12];
};

TEST_F(separation_test, a_kcmy_printer_takes_the_patch_after_the_total_ink_limit) {
  open(4, 1);
  int32_t count = 4;
  chart->print_profile_quillverse(200, &count);
  EXPECT_EQ(count, 4);
  const std::string log = log_text();
  EXPECT_EQ(log.find("init_cmyk2multichannel"), std::string::npos);
  EXPECT_EQ(log.find(" mode"), std::string::npos);
  // 300 % of ink scaled into 200 %: each of C, M, Y to 512 x 255 / 765
  separate({0, 255, 255, 255, 0, 0, 0, 0, 0, 0}, 1, 200, count);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[1], 170);
  EXPECT_EQ(values[2], 170);
  EXPECT_EQ(values[3], 170);
  // within the limit the patch stays as it is
  separate({40, 10, 20, 30, 0, 0, 0, 0, 0, 0}, 1, 200, count);
  EXPECT_EQ(values[0], 40);
  EXPECT_EQ(values[3], 30);
}

TEST_F(separation_test, seven_inks_with_light_black_split_the_black) {
  open(7, 8);
  int32_t count = 7;
  chart->print_profile_quillverse(400, &count);
  EXPECT_EQ(count, 6);
  EXPECT_NE(log_text().find("cmmtarget::print_profile_quillverse: KCMYkcm mode"), std::string::npos);
  struct {
    int k, black, light_black;
  } cases[] = {{40, 0, 60}, {100, 60, 75}, {200, 200, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.k);
    separate({c.k, 0, 0, 0, 30, 20, 0, 0, 0, 0}, 1, 400, count);
    EXPECT_EQ(values[0], c.black);
    EXPECT_EQ(values[4], c.light_black);
    EXPECT_EQ(values[5], 30);  // light cyan
    EXPECT_EQ(values[6], 20);  // light magenta
  }
}

TEST_F(separation_test, an_ink_set_without_a_mode_keeps_the_channel_count) {
  open(6, 99);
  int32_t count = 6;
  chart->print_profile_quillverse(300, &count);
  EXPECT_EQ(count, 6);
}

TEST_F(separation_test, codes_20_and_21_mark_their_extra_channels) {
  for (int code : {20, 21}) {
    SCOPED_TRACE(code);
    const int n = code == 20 ? 9 : 10;
    open(n, code);
    int32_t count = n;
    chart->print_profile_quillverse(300, &count);
    EXPECT_EQ(count, 7);
    EXPECT_NE(log_text().find("init_cmyk2multichannel"), std::string::npos);
    for (const chart_inks &patch : {chart_inks{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, chart_inks{0, 30, 200, 180, 0, 0, 0, 0, 0, 0}}) {
      separate(patch, 1, 300, count);
      EXPECT_EQ(values[8], 1);
      EXPECT_EQ(values[9], code == 21 ? 1 : 0);
    }
    // red: the smaller of M and Y beyond cyan goes to the red channel, M and Y keep 1/8 of it
    separate({0, 30, 200, 180, 0, 0, 0, 0, 0, 0}, 0, 400, count);
    EXPECT_GT(values[7], 0);
    EXPECT_LT(values[2], 200);
    access.reset();
    chart.reset();
  }
}

TEST_F(separation_test, a_high_quality_level_separates_through_the_engine) {
  open(4, 1, 2);
  int32_t count = 4;
  chart->print_profile_quillverse(300, &count);
  EXPECT_NE(log_text().find("cmmtarget::print_profile_quillverse: HQ mode 2"), std::string::npos);
  EXPECT_NE(log_text().find("init_cmyk2multichannel"), std::string::npos);
  // a neutral grey: black replaces part of the three colours
  separate({0, 128, 128, 128, 0, 0, 0, 0, 0, 0}, 1, 300, count);
  EXPECT_GT(values[0], 0);
  EXPECT_LT(values[1], 128);
}

}  // namespace
