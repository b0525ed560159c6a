// test-labels: pipeline epson threads
// The print access's line threads on a small page of the sample Epson, small enough for
// the ThreadSanitizer run: the decoded dots are those of one thread, and a port write that
// fails on the printing thread fails the page at the caller's next line.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/raster/pdrive.h"
#include "tools/escp2/escp2_decode.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/pipeline_fixture.h"

namespace {

std::thread::id g_caller;
std::atomic<int> g_failed_elsewhere{0};

int32_t collect(const void *data, uint32_t n, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), n);
  return 0;
}

// fails once 50 KB went out, wherever it is called
int32_t failing(const void *data, uint32_t n, void *user) {
  std::string *s = static_cast<std::string *>(user);
  if (s->size() > 50000) return -1;
  return collect(data, n, user);
}

// fails once 50 KB went out, but only off the caller's thread
int32_t failing_elsewhere(const void *data, uint32_t n, void *user) {
  std::string *s = static_cast<std::string *>(user);
  if (s->size() > 50000 && std::this_thread::get_id() != g_caller) {
    g_failed_elsewhere = 1;
    return -1;
  }
  return collect(data, n, user);
}

bool several_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

class line_threads : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    orvtest::copy_data(install_dir(), {"printers", "colors"});
  }
  void TearDown() override {
    pdrive_allow_line_thread(1);
    machine_test::TearDown();
  }

  // A custom size of 2 x 5 in on plain paper at 720 x 720 dpi (microweave): a gradient
  // band with noise between white bands, so that lines are dithered, skipped and sent in
  // turn.
  int print(port_write_callback write) {
    out.clear();
    last_line = -1;
    pdrive p;
    snprintf(p.doc.description_name, sizeof p.doc.description_name, "%s", "Epson_StylusPhoto1400");
    int rc = p.begin_access_callback(write, &out);
    if (!rc) rc = p.begin_document();
    if (rc) return rc;
    p.page.page_number = 1;
    p.page.color_mode = 2;  // RGB
    p.page.pagesize_id = 0;
    p.page.custom_geometry = 1;
    p.page.width = 2000, p.page.height = 5000;
    p.page.margin_left = p.page.margin_right = p.page.margin_bottom = 125;
    p.page.paper_id = 0;
    p.page.quality_id = 1;
    rc = p.begin_page();
    height = p.page.page_height;
    const int width = p.page.line_width;
    return orvtest::send_rgb_page(p, rc, [&](std::vector<uint8_t> &line, int32_t y) {
      last_line = y;
      line.assign(static_cast<size_t>(width) * 3, 255);
      if (y < height / 6 || (y > height / 2 && y < height * 2 / 3)) return;
      uint32_t s = static_cast<uint32_t>(y) * 2654435761u;
      for (int x = width / 8; x < width * 7 / 8; ++x) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        uint8_t *q = &line[3 * static_cast<size_t>(x)];
        q[0] = static_cast<uint8_t>(x * 255 / width);
        q[1] = static_cast<uint8_t>(y * 255 / height);
        q[2] = static_cast<uint8_t>(96 + s % 64);
      }
    });
  }

  std::string out;
  int32_t height = 0, last_line = -1;
};

TEST_F(line_threads, print_the_dots_of_one_thread) {
  std::string data[2];
  for (int threads = 0; threads < 2; ++threads) {
    pdrive_allow_line_thread(threads);
    ASSERT_EQ(print(collect), 0) << log_text();
    data[threads] = out;
  }
  EXPECT_GT(data[0].size(), 150000u);
  escp2::result r[2];
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(escp2::decode(reinterpret_cast<const uint8_t *>(data[i].data()), data[i].size(), r[i]), 0);
    ASSERT_EQ(r[i].pages.size(), 1u);
  }
  const auto &one = r[0].pages[0].colours, &two = r[1].pages[0].colours;
  EXPECT_EQ(one.size(), two.size());
  size_t dots = 0;
  for (const auto &[code, pl] : one) {
    const auto it = two.find(code);
    ASSERT_NE(it, two.end()) << "colour " << code;
    EXPECT_TRUE(pl.dots == it->second.dots) << "colour " << code << ": " << pl.dots.size() << " / " << it->second.dots.size();
    dots += pl.dots.size();
  }
  EXPECT_GT(dots, 100000u);
}

TEST_F(line_threads, a_port_that_fails_fails_the_page_and_the_rest_is_not_sent) {
  for (int threads = 0; threads < 2; ++threads) {
    SCOPED_TRACE(threads ? "line threads" : "one thread");
    pdrive_allow_line_thread(threads);
    EXPECT_NE(print(failing), 0);
    EXPECT_LT(last_line + 1, height);
  }
  if (!several_processors()) GTEST_SKIP() << "one processor: no line threads";
  // the driver writes on the printing thread: a write that fails there (and only there)
  // reaches the caller's next line
  g_caller = std::this_thread::get_id();
  g_failed_elsewhere = 0;
  pdrive_allow_line_thread(1);
  EXPECT_NE(print(failing_elsewhere), 0);
  EXPECT_EQ(g_failed_elsewhere.load(), 1);
  EXPECT_LT(last_line + 1, height);
}

}  // namespace
