// Date texts, date numbers and the clock of the OS layer.
#include <cstdio>
#include <cstring>

#include "core/os/core.h"
#include "platform/win32.h"

namespace {

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// The text is at most 18 characters: values outside their fields are clamped, and a
// month outside 1 to 12 reads "???", so no caller's buffer is overrun.
void os_class::format_date(int year, int month, int day, int hour, int minute, char *buffer) {
  const char *name = month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
  snprintf(buffer, 19, "%02d-%3.3s-%d %02d:%02d", clamp(day, 0, 99), name, clamp(year, 0, 99999),
           clamp(hour, 0, 99), clamp(minute, 0, 99));
}

void os_class::get_date_string(char *buffer) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  format_date(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, buffer);
}

int os_class::parse_date(const char *text) {
  int day = 0, year = 0;
  char month[4] = {0, 0, 0, 0};
  if (!text || sscanf(text, "%d-%3s-%d", &day, month, &year) < 3 || day == 0) return 0;
  int number = 0;
  for (int i = 0; i < 12; ++i) {
    if (strncmp(kMonths[i], month, 3) == 0) {
      number = i + 1;
      break;
    }
  }
  long long value = static_cast<long long>(year) * 10000 + number * 100 + day;
  // a year that does not fit the date number is no date
  if (value > 0x7fffffffLL || value < -0x7fffffffLL) return 0;
  return static_cast<int>(value);
}

void os_class::get_date_time(int *day, int *month, int *year, int *hour, int *minute, int *second) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  *day = t.wDay;
  *month = t.wMonth;
  *year = t.wYear;
  *hour = t.wHour;
  *minute = t.wMinute;
  *second = t.wSecond;
}

void os_class::get_time_ms(int *seconds, int *milliseconds) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  unsigned long long ms = ticks / 10000ull - 11644473600000ull;
  *seconds = static_cast<int>(ms / 1000ull);
  *milliseconds = static_cast<int>(ms % 1000ull);
}
