// The stopwatch of the pipeline stages.
#include "core/os/timer_class.h"

#include <ctime>

#include "core/os/core.h"

namespace {

void wall_clock(int32_t *seconds, int32_t *milliseconds) {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  *seconds = static_cast<int32_t>(t.tv_sec);
  *milliseconds = static_cast<int32_t>(t.tv_nsec / 1000000);
}

timer_clock g_clock = wall_clock;

}  // namespace

void timer_class::set_clock(timer_clock clock) { g_clock = clock ? clock : wall_clock; }

timer_class::timer_class() : start_seconds(0), start_ms(0), stop_seconds(0), stop_ms(0), total_ms(0) {}

void timer_class::reset() { total_ms = 0; }

void timer_class::start() { g_clock(&start_seconds, &start_ms); }

// d is the difference of the seconds fields, and the milliseconds correct it in the total: from 10
// s 900 ms to 12 s 100 ms it is 2, and total_ms grows by 2000 + 100 - 900 = 1200. A second stop()
// without a new start() adds the time from the same start again.
int32_t timer_class::stop() {
  g_clock(&stop_seconds, &stop_ms);
  int32_t d = stop_seconds - start_seconds;
  total_ms += d * 1000 + stop_ms - start_ms;
  return d;
}

void timer_class::print(const char *name) {
  g_os->printlog("Time for <");
  g_os->printlog_text(name ? name : "");
  g_os->printlogfile("> = %d", total_ms);
}
