// test-labels: timer
#include <gtest/gtest.h>

#include <string>

#include "core/os/timer_class.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Runs timer_class on a clock the tests set by hand, so that intervals come out exact. at() stores
// a time, which test_clock() hands to the timer. The clock is set for the class and not for one
// timer, so TearDown() puts the default back.
int32_t now_s, now_ms;
void test_clock(int32_t *s, int32_t *ms) {
  *s = now_s;
  *ms = now_ms;
}

class timer : public orvtest::machine_test {
 protected:
  void SetUp() override {
    orvtest::machine_test::SetUp();
    timer_class::set_clock(test_clock);
  }
  void TearDown() override {
    timer_class::set_clock(nullptr);
    orvtest::machine_test::TearDown();
  }
  void at(int s, int ms) { now_s = s, now_ms = ms; }
};

TEST_F(timer, intervals_add_up_across_second_boundaries) {
  timer_class t;
  t.reset();
  at(10, 900);
  t.start();
  at(11, 100);
  // From 10.9 to 11.1 seconds is 200 ms; stop() returns 1 as the second changed.
  EXPECT_EQ(t.stop(), 1);
  EXPECT_EQ(t.get_total(), 200);

  timer_class two;
  two.reset();
  for (int i = 0; i < 2; ++i) {
    at(20 + i, 0);
    two.start();
    at(20 + i, 150);
    EXPECT_EQ(two.stop(), 0);
  }
  // Two runs of 150 ms add up.
  two.print("Dither");
  timer_class idle;
  idle.reset();
  idle.print("Total");
  EXPECT_EQ(log_text(), "Time for <Dither> = 300\r\nTime for <Total> = 0\r\n");
}

TEST(timer_wall_clock, measures_real_time) {
  timer_class::set_clock(nullptr);
  timer_class t;
  t.reset();
  t.start();
  t.stop();
  EXPECT_GE(t.get_total(), 0);
}

}  // namespace
