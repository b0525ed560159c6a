// Process, time and folder functions of the platform.
#include <cstring>
#include <ctime>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win32.h"

static thread_local DWORD g_last_error = 0;

DWORD GetLastError(void) { return g_last_error; }
void SetLastError(DWORD code) { g_last_error = code; }

DWORD GetCurrentProcessId(void) { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadId(void) { return static_cast<DWORD>(syscall(SYS_gettid)); }

ULONGLONG GetTickCount64(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec / 1000000);
}
DWORD GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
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
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(CH));
  return static_cast<DWORD>(text.size());
}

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
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) { return put_path(system_path(), buffer, size); }
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return put_path(system_path(), buffer, size); }
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) { return put_path(windows_path(), buffer, size); }
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return put_path(windows_path(), buffer, size); }
