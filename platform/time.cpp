// Wall-clock time of the platform: local and UTC system times and file times.
#include <ctime>

#include "platform/win32.h"

namespace {

void fill(const struct tm &t, long nsec, LPSYSTEMTIME out) {
  // struct tm counts years from 1900 and months from 0: 124 and 2 become 2024 and 3.
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  // A leap second arrives as 60, which a SYSTEMTIME cannot hold, so it is shown as 59.
  out->wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nsec / 1000000L);
}

}  // namespace

void GetLocalTime(LPSYSTEMTIME time) {
  if (!time) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  localtime_r(&ts.tv_sec, &t);
  fill(t, ts.tv_nsec, time);
}

void GetSystemTime(LPSYSTEMTIME time) {
  if (!time) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  gmtime_r(&ts.tv_sec, &t);
  fill(t, ts.tv_nsec, time);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  if (!time) return;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // File times count 100-nanosecond steps from 1601, Unix time counts seconds from 1970; the
  // offset between them is added in seconds before scaling. The Unix time 0 gives
  // 116444736000000000. The 64-bit value is then split into two halves.
  uint64_t v = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
               static_cast<uint64_t>(ts.tv_nsec) / 100u;
  time->dwLowDateTime = static_cast<DWORD>(v);
  time->dwHighDateTime = static_cast<DWORD>(v >> 32);
}
