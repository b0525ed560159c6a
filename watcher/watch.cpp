/*
 * Gives the watcher its log file, its machine settings and the folders it works in. Settings come
 * from the registry through read_machine_value, and each folder is looked up on first need and
 * then kept in a static buffer. The log opens with the first message, and open_log then takes
 * g_dir_mutex itself. So nothing may log while holding that mutex: get_temp_directory reports to
 * stderr instead, and get_orvantis_directory logs only after its lock scope has ended.
 */
#include "watcher/watch.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine.h"

namespace {

std::once_flag g_log_once;
int g_log_fd = -1;
// An empty string means not resolved yet; g_dir_mutex guards all three.
char g_log_dir[260], g_install_dir[260], g_temp_dir[260];
std::mutex g_dir_mutex, g_handle_mutex;

const int k_log_keep = 0x20000;

// Runs once, through g_log_once. On any early return g_log_fd stays -1, and the process drops its
// log messages from then on.
void open_log() {
  char dir[260] = {0};
  {
    std::lock_guard<std::mutex> lock(g_dir_mutex);
    if (!g_log_dir[0]) {
      char value[256];
      if (read_machine_value("LogDir", value) == 0) {
        create_directory_chain(value);
        snprintf(g_log_dir, sizeof g_log_dir, "%s", value);
      }
    }
    snprintf(dir, sizeof dir, "%s", g_log_dir);
  }
  if (!dir[0]) GetSystemDirectoryA(dir, sizeof dir);
  char path[300];
  snprintf(path, sizeof path, "%s/orvantis_watch.log", dir);
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_SYNC, 0600);
  if (fd < 0) return;
  struct stat st;
  // Only the newest 128 KiB survive an open: of 200000 bytes, those from offset 68928 on move to
  // the front and the rest is cut off. The file can grow past this limit until the next start.
  if (fstat(fd, &st) == 0 && st.st_size > k_log_keep) {
    static char tail[k_log_keep];
    if (pread(fd, tail, k_log_keep, st.st_size - k_log_keep) == k_log_keep) {
      // Must come before O_APPEND is set: on Linux, pwrite on an appending descriptor ignores its
      // offset and writes at the end.
      if (pwrite(fd, tail, k_log_keep, 0) != k_log_keep || ftruncate(fd, k_log_keep) != 0) {
        close(fd);
        return;
      }
    }
  }
  lseek(fd, 0, SEEK_END);
  char now[32], banner[128];
  watch_local_time(now);
  int n = snprintf(banner, sizeof banner, "\n****************************\nOrvantis Watch 2.00 logfile started at %s", now);
  if (write(fd, banner, static_cast<size_t>(n)) != n) {
    close(fd);
    return;
  }
  // entries of all threads go to the end, each in one write
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_APPEND);
  g_log_fd = fd;
}

}  // namespace

void watch_local_time(char out[32]) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  // each field within its calendar range, so the line always fits
  snprintf(out, 32, "%.02d-%.02d-%.02d %.02d:%.02d:%.02d", t.wDay % 100, t.wMonth % 100, t.wYear % 10000, t.wHour % 100,
           t.wMinute % 100, t.wSecond % 100);
}

// Returns 1 if the whole text fitted into 2048 characters, even with no log open; 0 if it was cut,
// could not be formatted or failed to write. A cut text is still logged. The caller supplies the
// newline.
int watch_log_printf(const char *format, ...) {
  char text[2049];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  int fitted = n >= 0 && n <= 2048;
  std::call_once(g_log_once, open_log);
  if (g_log_fd < 0 || n < 0) return fitted;
  size_t len = strnlen(text, 2048);
  if (write(g_log_fd, text, len) < 0) return 0;
  return fitted;
}

int read_machine_value(const char *name, char buffer[256]) {
  buffer[0] = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kalmoor\\Orvantis", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return 1;
  char value[256];
  DWORD type = 0, size = sizeof value;
  LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  // A registry string may lack its terminator, so one is added at value[size]; refusing 256 bytes
  // keeps that index inside the buffer.
  if (rc != ERROR_SUCCESS || type != REG_SZ || size >= 256) return 1;
  value[size] = 0;
  snprintf(buffer, 256, "%s", value);
  return 0;
}

// For "/a/b" this makes "/a", then "/a/b"; starting at index 1 skips the root slash. Existing
// parts are accepted.
int create_directory_chain(const char *path) {
  std::string p(path);
  if (p.empty()) return 1;
  if (p.back() != '/') p += '/';
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return 1;
  }
  return 0;
}

static bool is_directory(const char *path) {
  struct stat st;
  return path[0] && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int get_temp_directory(char buffer[260]) {
  std::lock_guard<std::mutex> lock(g_dir_mutex);
  if (!g_temp_dir[0]) {
    char value[256];
    if (read_machine_value("TempDir", value) == 0 && create_directory_chain(value) == 0)
      snprintf(g_temp_dir, sizeof g_temp_dir, "%s", value);
  }
  // Tested at each call, so a folder that has vanished is replaced by one below the system's
  // temporary path, which stays cached.
  if (!is_directory(g_temp_dir)) {
    char tmp[260] = {0};
    if (!GetTempPathA(sizeof tmp, tmp) || !tmp[0]) {
      fputs("get_temp_directory failed\n", stderr);
      return 1;
    }
    size_t n = strlen(tmp);
    // sizeof counts the terminator, so at most 251 characters of temporary path pass.
    if (n + sizeof "/Kalmoor" > sizeof g_temp_dir) {
      fputs("get_temp_directory: the temporary folder's path is too long\n", stderr);
      return 1;
    }
    snprintf(g_temp_dir, sizeof g_temp_dir, "%.*s%sKalmoor", static_cast<int>(n), tmp, tmp[n - 1] == '/' ? "" : "/");
    mkdir(g_temp_dir, 0755);
  }
  snprintf(buffer, 260, "%s", g_temp_dir);
  return 0;
}

int get_job_directory(char buffer[260]) {
  char temp[260];
  if (get_temp_directory(temp) != 0) return 1;
  const std::string dir = std::string(temp) + "/" + platform::account();
  // checked at every use: the folder is taken only while it is this account's own
  const std::string why = platform::own_folder(dir, 0700);
  if (!why.empty() || dir.size() >= 260) {
    watch_log_printf("get_job_directory: refusing the folder of job files %s\n", why.empty() ? dir.c_str() : why.c_str());
    return 1;
  }
  snprintf(buffer, 260, "%s", dir.c_str());
  return 0;
}

int get_orvantis_directory(char buffer[260]) {
  {
    std::lock_guard<std::mutex> lock(g_dir_mutex);
    // A failed lookup is not remembered; the next call reads the registry again.
    if (!g_install_dir[0]) {
      char value[256];
      if (read_machine_value("InstallDir", value) == 0) snprintf(g_install_dir, sizeof g_install_dir, "%s", value);
    }
    snprintf(buffer, 260, "%s", g_install_dir);
  }
  if (buffer[0]) return 0;
  watch_log_printf("get_orvantis_directory failed\n");
  return 1;
}

const std::string &watch_account() {
  static const std::string name = [] {
    char user[257] = {0};
    DWORD size = sizeof user;
    if (!GetUserNameA(user, &size)) user[0] = 0;
    return std::string(user);
  }();
  return name;
}

// The mutex is not recursive: a thread must not lock twice, and the one that locked must unlock.
void watch_lock_handles() { g_handle_mutex.lock(); }
void watch_unlock_handles() { g_handle_mutex.unlock(); }
