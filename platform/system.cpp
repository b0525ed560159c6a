// Process, time and folder functions of the platform.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win32.h"

// One value per thread, so a failure in one thread does not overwrite the code another is about to
// read.
static thread_local DWORD g_last_error = 0;

DWORD GetLastError(void) { return g_last_error; }
void SetLastError(DWORD code) { g_last_error = code; }

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }
// The kernel's thread id, the same number thread_main stores as tid, so it can be compared with
// the id CreateThread hands out.
DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(syscall(SYS_gettid)); }

// The monotonic clock does not jump when the wall clock is set, so differences are usable as
// durations. 12 s and 345678901 ns give 12345.
ULONGLONG GetTickCount64(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec / 1000000);
}
// Keeps the low 32 bits, so it wraps to 0 after about 49.7 days; an unsigned difference of two
// values stays right across one wrap.
DWORD GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  // The part below a second, in nanoseconds: 2500 ms becomes 2 s and 500000000 ns.
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // When a signal interrupts the sleep, nanosleep writes the time left back into ts, so the next
  // turn sleeps only the rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// The "Name:  value kB" lines of a /proc file, in bytes; false when one is missing.
static bool proc_values(const char *path, const char *const names[], unsigned long long values[], int count) {
  FILE *f = fopen(path, "re");
  if (!f) return false;
  // One bit per name found, so a repeated line cannot stand in for a missing one.
  int found = 0;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    for (int i = 0; i < count; ++i) {
      size_t n = strlen(names[i]);
      unsigned long long kb = 0;
      // The colon must follow directly, so a longer key that begins with the same letters does not
      // match. "MemTotal:  2048 kB" gives 2048 and is stored as 2097152 bytes.
      if (strncmp(line, names[i], n) == 0 && line[n] == ':' && sscanf(line + n + 1, "%llu", &kb) == 1) {
        values[i] = kb * 1024;
        found |= 1 << i;
      }
    }
  }
  fclose(f);
  // All bits must be set: for four names the mask is 15.
  return found == (1 << count) - 1;
}

// The caller must set dwLength first. On failure the structure is left untouched, since it is
// filled only after both files have been read.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  static const char *const machine[] = {"MemTotal", "MemAvailable", "SwapTotal", "SwapFree"};
  unsigned long long m[4] = {};
  static const char *const own[] = {"VmSize"};
  unsigned long long size = 0;
  if (!proc_values("/proc/meminfo", machine, m, 4) || !proc_values("/proc/self/status", own, &size, 1)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // the address space a process may use: its limit, else the 47 bits of a user space
  unsigned long long space = 1ull << 47;
  struct rlimit lim;
  if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) space = lim.rlim_cur;
  status->ullTotalPhys = m[0];
  status->ullAvailPhys = m[1];
  // The share in use, in percent: with 8000 in total and 2000 available it is 100 - 25 = 75. The
  // test for 0 avoids a division by zero.
  status->dwMemoryLoad = m[0] ? static_cast<DWORD>(100 - m[1] * 100 / m[0]) : 0;
  // The page file figures count physical memory plus swap, not swap alone.
  status->ullTotalPageFile = m[0] + m[2];
  status->ullAvailPageFile = m[1] + m[3];
  status->ullTotalVirtual = space;
  // The subtraction is unsigned, so a process already larger than the limit would otherwise show a
  // huge free space.
  status->ullAvailVirtual = space > size ? space - size : 0;
  status->ullAvailExtendedVirtual = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Answers for the calling process only, as the numbers come from /proc/self.
BOOL GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD size) {
  if (process != GetCurrentProcess() || !counters || size < sizeof(PROCESS_MEMORY_COUNTERS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  static const char *const names[] = {"VmRSS", "VmHWM", "VmData"};
  unsigned long long v[3] = {};
  if (!proc_values("/proc/self/status", names, v, 3)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Counters that are not filled below read as 0.
  memset(counters, 0, sizeof *counters);
  counters->cb = sizeof *counters;
  counters->WorkingSetSize = static_cast<SIZE_T>(v[0]);
  counters->PeakWorkingSetSize = static_cast<SIZE_T>(v[1]);
  // Current and peak both get the present VmData, so this peak can fall again.
  counters->PagefileUsage = counters->PeakPagefileUsage = static_cast<SIZE_T>(v[2]);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Copies a folder path into a caller's buffer the Windows way: the length without the
// terminator on success, the needed size with the terminator when the buffer is short.
template <typename CH>
static DWORD put_path(const std::string &path, CH *buffer, DWORD size) {
  std::basic_string<CH> text;
  if constexpr (sizeof(CH) == 1) {
    text = path;
  } else {
    text = platform::utf8_to_wide(path);
  }
  // For a path of 4 characters, size 5 copies it and returns 4; size 4 or a null buffer writes
  // nothing and returns 5.
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(CH));
  return static_cast<DWORD>(text.size());
}

// Creates the folder if needed and ends the path with a slash, so callers can append a file name
// directly; the two functions below add none.
static std::string temp_path() {
  std::string p = platform::root_path("Windows/Temp");
  platform::make_dirs(p);
  return p + "/";
}
static std::string system_path() {
  std::string p = platform::root_path("Windows/System32");
  platform::make_dirs(p);
  return p;
}
static std::string windows_path() {
  std::string p = platform::root_path("Windows");
  platform::make_dirs(p);
  return p;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) { return put_path(temp_path(), buffer, size); }
DWORD GetTempPathW(DWORD size, LPWSTR buffer) { return put_path(temp_path(), buffer, size); }
// The buffer comes before the size here, the reverse of GetTempPath.
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return put_path(system_path(), buffer, size); }
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return put_path(system_path(), buffer, size); }
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return put_path(windows_path(), buffer, size); }
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return put_path(windows_path(), buffer, size); }
