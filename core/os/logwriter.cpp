// The process-wide log writer and the log entries of the OS layer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os/core.h"
#include "core/os/first_error.h"
#include "core/os/logfmt.h"
#include "core/os/os_class.h"
#include "core/os/support_class.h"
#include "platform/win32.h"

namespace {

constexpr off_t kLogKeep = 0x20000;

char g_log_name[OS_PATH_SIZE] = "orvantis.log";
char g_log_path[OS_PATH_SIZE];
int g_log_fd = -1;
bool g_log_failed = false;
std::mutex g_open_mutex;

void lock(int fd, int how) {
  while (flock(fd, how) != 0 && errno == EINTR) {
  }
}

// Where the kept part of a log starts: at the first whole line at or behind cut, and
// behind the text line of an error entry whose "ERROR:" line lies before it, so that the
// log never opens with a fragment. text[0, size) ends the file.
size_t first_whole_entry(const char *text, size_t size, size_t cut) {
  size_t start = cut;
  if (start > 0 && text[start - 1] != '\n') {
    const void *nl = memchr(text + start, '\n', size - start);
    if (!nl) return size;
    start = static_cast<size_t>(static_cast<const char *>(nl) - text) + 1;
  }
  if (start >= 2) {
    // the line before start
    size_t line = start - 1;
    while (line > 0 && text[line - 1] != '\n') --line;
    static const char marker[] = "ERROR:\r\n";
    size_t n = start - line;
    if (line > 0 && n >= sizeof marker - 1 && memcmp(text + start - (sizeof marker - 1), marker, sizeof marker - 1) == 0 &&
        (n == sizeof marker - 1 || (n == sizeof marker + 5 && memcmp(text + line, "FATAL ", 6) == 0))) {
      const void *nl = memchr(text + start, '\n', size - start);
      start = nl ? static_cast<size_t>(static_cast<const char *>(nl) - text) + 1 : size;
    }
  }
  return start;
}

// Keeps only whole entries of the last kLogKeep bytes. Runs under an exclusive lock so
// that no other process appends while the file is rewritten.
void trim(int fd) {
  lock(fd, LOCK_EX);
  // pwrite ignores its offset on an O_APPEND descriptor, so append is off meanwhile
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_APPEND);
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > kLogKeep) {
    // a little before the cut too, to see the line that the cut falls behind
    constexpr off_t kBefore = 64;
    off_t from = st.st_size - kLogKeep - kBefore;
    if (from < 0) from = 0;
    size_t want = static_cast<size_t>(st.st_size - from);
    char *tail = new (std::nothrow) char[want];
    if (tail) {
      ssize_t got = pread(fd, tail, want, from);
      if (got == static_cast<ssize_t>(want)) {
        size_t start = first_whole_entry(tail, want, static_cast<size_t>(st.st_size - kLogKeep - from));
        size_t keep = want - start;
        if ((keep == 0 || pwrite(fd, tail + start, keep, 0) == static_cast<ssize_t>(keep)) &&
            ftruncate(fd, static_cast<off_t>(keep)) != 0) {
        }
      }
      delete[] tail;
    }
  }
  fcntl(fd, F_SETFL, flags);
  lock(fd, LOCK_UN);
}

bool open_log() {
  std::lock_guard<std::mutex> guard(g_open_mutex);
  if (g_log_fd >= 0) return true;
  if (g_log_failed) return false;
  if (!g_log_path[0]) {
    char dir[OS_PATH_SIZE];
    if (get_log_directory(dir) != 0) {
      UINT n = GetSystemDirectoryA(dir, OS_PATH_SIZE);
      if (n == 0 || n >= OS_PATH_SIZE) dir[0] = 0;
    }
    orv_format(g_log_path, sizeof g_log_path, "%s%c%s", dir, OS_PATH_SEP, g_log_name);
  }
  // a link planted at the log's name is not followed
  int fd = open(g_log_path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    g_log_failed = true;
    return false;
  }
  trim(fd);
  g_log_fd = fd;
  return true;
}

}  // namespace

void set_log_file_name(const char *name) {
  snprintf(g_log_name, sizeof g_log_name, "%s", name);
}

void write_logfile(const char *text) {
  if (!text || !open_log()) return;
  size_t len = strlen(text);
  // O_APPEND puts each entry whole at the end; the shared lock keeps it out of a trim
  // that another process may be doing at its start.
  lock(g_log_fd, LOCK_SH);
  size_t off = 0;
  while (off < len) {
    ssize_t n = write(g_log_fd, text + off, len - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  lock(g_log_fd, LOCK_UN);
}

void os_reset_log_writer() {
  std::lock_guard<std::mutex> guard(g_open_mutex);
  if (g_log_fd >= 0) close(g_log_fd);
  g_log_fd = -1;
  g_log_failed = false;
  g_log_path[0] = 0;
}

// ---------------------------------------------------------------- entries of os_class

// the first error entry since it was last cleared: the cause a program names at its end
static std::mutex g_first_error_mutex;
static char g_first_error[512];

template <typename... A>
static void error_entry(const char *format, A... args) {
  char buffer[3072];
  memcpy(buffer, "ERROR:\r\n", 8);
  int n = orv_format(buffer + 8, 3062, format, args...);
  {
    std::lock_guard<std::mutex> hold(g_first_error_mutex);
    // the start of a long message is enough to say what went wrong
    if (!g_first_error[0])
      snprintf(g_first_error, sizeof g_first_error, "%.*s", static_cast<int>(sizeof g_first_error - 1), buffer + 8);
  }
  memcpy(buffer + 8 + n, "\r\n", 3);
  write_logfile(buffer);
}

void clear_first_error() {
  std::lock_guard<std::mutex> hold(g_first_error_mutex);
  g_first_error[0] = 0;
}

void get_first_error(char *buffer, size_t size) {
  std::lock_guard<std::mutex> hold(g_first_error_mutex);
  if (size) snprintf(buffer, size, "%s", g_first_error);
}

void os_class::errormessage(const char *format, int a1, int a2, int a3, int a4, int a5) {
  if (!error_switch || !format) return;
  error_entry(format, a1, a2, a3, a4, a5);
}

void os_class::errormessage_text(const char *text) {
  if (!error_switch || !text) return;
  error_entry("%s", text);
}

void os_class::printlogfile(const char *format, int a1, int a2, int a3, int a4, int a5) {
  if (!log_switch || !format) return;
  if (g_support) g_support->set_trace("os_class::printlogfile");
  char buffer[3072];
  int n = orv_format(buffer, 3070, format, a1, a2, a3, a4, a5);
  memcpy(buffer + n, "\r\n", 3);
  write_logfile(buffer);
}

void os_class::printlog(const char *format, int a1, int a2, int a3, int a4, int a5) {
  if (!log_switch || !format) return;
  char buffer[3072];
  orv_format(buffer, 3072, format, a1, a2, a3, a4, a5);
  write_logfile(buffer);
}

void os_class::printlog_text(const char *text) {
  if (!log_switch || !text) return;
  write_logfile(text);
}

void os_class::fatal(const char *format, int a1, int a2, int a3, int a4, int a5) {
  if (!fatal_switch || !format) return;
  if (log_switch) write_logfile("FATAL ");
  if (error_switch) error_entry(format, a1, a2, a3, a4, a5);
}

void os_class::set_fatal_output(int on) { fatal_switch = on; }
void os_class::set_error_output(int on) { error_switch = on; }
void os_class::set_log_output(int on) { log_switch = on; }

void os_class::set_log_stream(FILE *stream) {
  if (!stream) return;
  setvbuf(stream, nullptr, _IONBF, 0);
  log_stream = stream;
  log_stream_flag = 1;
}
