// Locking and atomic replacement of the lists of the configuration directory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/logfmt.h"
#include "platform/shared_file.h"

#include <string>

cfg_file_lock::cfg_file_lock(const char *path) : fd(-1) {
  char name[OS_PATH_SIZE + 8];
  snprintf(name, sizeof(name), "%s.lock", path ? path : "");
  // opened for reading only: a lock file that another account made stays usable
  fd = ::open(name, O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    g_os->errormessage("cfg_file_lock: could not create lock file");
    return;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd);
    fd = -1;
    g_os->errormessage("cfg_file_lock: could not lock");
    return;
  }
}

cfg_file_lock::~cfg_file_lock() { release(); }

void cfg_file_lock::release() {
  if (fd >= 0) {
    flock(fd, LOCK_UN);
    ::close(fd);
  }
  fd = -1;
}

int cfg_keep_damaged(const char *path, const char *who) {
  std::string aside = platform::shared_move_aside(path ? path : "");
  char text[2 * OS_PATH_SIZE + 160];
  if (aside.empty())
    orv_format(text, sizeof text, "%s: %s is damaged and could not be moved aside; it is left as it is", who, path);
  else
    orv_format(text, sizeof text, "%s: %s is damaged; it is kept as %s and not replaced", who, path, aside.c_str());
  g_os->errormessage_text(text);
  return RES_BAD_DATA;
}

int cfg_open_list(ini_class *ini, const char *path) {
  int result = ini->open(path);
  if (result != RES_NO_FILE) return result;
  struct stat info;
  if (stat(path, &info) != 0 && errno == ENOENT) return 1;
  return RES_NO_FILE;
}

int cfg_open_shared(ini_class *ini, const char *path, const char *header, const char *who, int fresh_when_damaged) {
  int result = cfg_open_list(ini, path);
  if (result == 1) return 1;
  if (result == RES_BAD_DATA || (result == 0 && ini->find_section(header) != 0)) {
    ini->close();
    result = cfg_keep_damaged(path, who);
    return fresh_when_damaged ? 1 : result;
  }
  if (result != 0) {
    char text[OS_PATH_SIZE + 120];
    orv_format(text, sizeof text, "%s: %s cannot be read and is left as it is - result=%d", who, path, result);
    g_os->errormessage_text(text);
  }
  return result;
}

int cfg_replace_file(ini_class *ini, const char *path, int private_mode) {
  static int counter = 0;
  char temp[OS_PATH_SIZE + 40];
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    snprintf(temp, sizeof(temp), "%s.%d_%d.new", path, static_cast<int>(getpid()), ++counter);
    fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_mode ? 0600 : 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    g_os->errormessage("cfg_replace_file: could not create the new file");
    return RES_NO_FILE;
  }
  ::close(fd);
  int result = ini->write(temp);
  if (result == 0) {
    // the data reaches the disk before the name points at it
    fd = ::open(temp, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) result = RES_WRITE_FAILED;
    if (fd >= 0) ::close(fd);
  }
  if (result == 0 && rename(temp, path) != 0) {
    g_os->errormessage("cfg_replace_file: could not replace the file");
    result = RES_WRITE_FAILED;
  }
  if (result != 0) {
    unlink(temp);
    char text[OS_PATH_SIZE + 80];
    orv_format(text, sizeof text, "cfg_replace_file: %s was not written, the old file is kept", path);
    g_os->errormessage_text(text);
    return result;
  }
  // and the new name reaches it too
  std::string folder = path;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : folder.substr(0, slash ? slash : 1);
  fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    ::close(fd);
  }
  return 0;
}
