// A stopwatch that adds up wall-clock milliseconds over several start/stop intervals
// and writes the total into the log.
#pragma once

#include <cstdint>

// Seconds and the millisecond part of the current time.
typedef void (*timer_clock)(int32_t *seconds, int32_t *milliseconds);

class timer_class {
 public:
  timer_class();
  void reset();
  void start();
  int32_t stop();  // whole seconds of this interval
  void print(const char *name);
  int32_t get_total() const { return total_ms; }

  // The clock all timers read; null restores the wall clock.
  static void set_clock(timer_clock clock);

 private:
  int32_t start_seconds;
  int32_t start_ms;
  int32_t stop_seconds;
  int32_t stop_ms;
  int32_t total_ms;
};
