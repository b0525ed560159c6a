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

cfg_file_lock::~cfg_file_lock() {
  if (fd >= 0) {
    flock(fd, LOCK_UN);
    ::close(fd);
  }
}

int cfg_open_list(ini_class *ini, const char *path) {
  int result = ini->open(path);
  if (result != RES_NO_FILE) return result;
  struct stat info;
  if (stat(path, &info) != 0 && errno == ENOENT) return 1;
  return RES_NO_FILE;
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
  if (result != 0) unlink(temp);
  return result;
}
