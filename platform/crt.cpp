/*
 * Provides a Windows-style random generator and stdio streams over Win32 handles. win_fopen passes
 * ordinary names to fopen, but opens pipe names with CreateFileA and wraps the handle through
 * win_handle_stream, whose callbacks turn stdio calls into ReadFile, WriteFile and CloseHandle.
 */
#include "platform/win32.h"

#include <strings.h>

#include <cstring>


// Each thread has its own sequence, starting as if seeded with 1.
static thread_local uint32_t g_rand_state = 1;

int win_rand(void) {
  // Relies on unsigned wraparound modulo 2^32. From seed 1 the state becomes 2745024, and the
  // result is 41.
  g_rand_state = g_rand_state * 214013u + 2531011u;
  return static_cast<int>((g_rand_state >> 16) & 0x7FFF);
}

void win_srand(unsigned seed) { g_rand_state = seed; }

namespace {

ssize_t pipe_read(void *cookie, char *buffer, size_t size) {
  DWORD n = 0;
  if (!ReadFile(cookie, buffer, static_cast<DWORD>(size), &n, nullptr)) {
    // a closed writer is the end of the data
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<ssize_t>(n);
}

ssize_t pipe_write(void *cookie, const char *buffer, size_t size) {
  DWORD n = 0;
  if (!WriteFile(cookie, buffer, static_cast<DWORD>(size), &n, nullptr)) return -1;
  return static_cast<ssize_t>(n);
}

int pipe_close(void *cookie) { return CloseHandle(cookie) ? 0 : -1; }

bool pipe_name(const char *name) {
  return name && (strncasecmp(name, "\\\\.\\pipe\\", 9) == 0 || strncasecmp(name, "//./pipe/", 9) == 0);
}

}  // namespace

// On success the stream owns the handle and fclose closes it; on null the handle remains the
// caller's, which is why win_fopen closes it then.
FILE *win_handle_stream(HANDLE handle, const char *mode) {
  if (!handle || handle == INVALID_HANDLE_VALUE || !mode) return nullptr;
  const bool reads = strchr(mode, 'r') || strchr(mode, '+');
  const bool writes = strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+');
  cookie_io_functions_t io = {reads ? pipe_read : nullptr, writes ? pipe_write : nullptr, nullptr, pipe_close};
  FILE *f = fopencookie(handle, reads && writes ? "r+" : reads ? "r" : "w", io);
  if (!f) return nullptr;
  // Without buffering, written data reaches the handle without waiting for a flush.
  setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

FILE *win_fopen(const char *name, const char *mode) {
  if (!name || !mode) return nullptr;
  if (!pipe_name(name)) return fopen(name, mode);
  const bool reads = strchr(mode, 'r') || strchr(mode, '+');
  const bool writes = strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+');
  DWORD access = (reads ? GENERIC_READ : 0) | (writes ? GENERIC_WRITE : 0);
  HANDLE h = CreateFileA(name, access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  FILE *f = win_handle_stream(h, mode);
  if (!f) CloseHandle(h);
  return f;
}
