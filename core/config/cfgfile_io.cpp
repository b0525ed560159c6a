// Locking and atomic replacement of the lists of the configuration directory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstring>

#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/logfmt.h"
#include "platform/shared_file.h"
#include "platform/staged_files.h"

#include <string>

cfg_file_lock::cfg_file_lock(const char *path) : fd(-1) {
  char name[OS_PATH_SIZE + 8];
  snprintf(name, sizeof(name), "%s.lock", path ? path : "");
  // opened for reading only: a lock file that another account made stays usable
  fd = ::open(name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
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

// The first line a writer puts in front of every list: a comment to the ini syntax, so
// that older programs still read the file, and the body's length and checksum, so that a
// cut or changed file is told from a whole one. Lists written before carry none and are
// taken on their header alone: the writers have always begun them with a blank line and
// the header, so a first line that is a comment or names the seal must be a whole seal.
static const char kSeal[] = "; Orvantis_List";

static bool claims_seal(const std::string &text) {
  if (!text.empty() && text[0] == ';') return true;
  return text.substr(0, text.find('\n')).find("Orvantis_List") != std::string::npos;
}

int cfg_open_list(ini_class *ini, const char *path) {
  std::string text;
  int err = platform::shared_read(path ? path : "", text);
  if (err == ENOENT) return 1;
  if (err != 0) {
    char line[OS_PATH_SIZE + 160];
    orv_format(line, sizeof line, "cfg_open_list: %s cannot be read: %s", path, strerror(err));
    g_os->errormessage_text(line);
    return RES_NO_FILE;
  }
  return cfg_load_list_text(ini, text, path);
}

int cfg_load_list_text(ini_class *ini, const std::string &text, const char *path) {
  char line[OS_PATH_SIZE + 160];
  size_t body = 0;
  if (claims_seal(text)) {
    std::string why;
    if (!platform::shared_unseal(kSeal, text, body, why)) {
      orv_format(line, sizeof line, "cfg_open_list: %s is refused: %s", path, why.c_str());
      g_os->errormessage_text(line);
      return RES_BAD_DATA;
    }
  }
  if (text.size() - body >= 0x7FFFFFFFu) return RES_NO_MEMORY;
  const char *name = path;
  size_t plen = strlen(path);
  if (plen > SUPPORT_NAME_SIZE - 1) name = path + plen - (SUPPORT_NAME_SIZE - 1);
  int result = ini->load(text.data() + body, static_cast<uint32_t>(text.size() - body), name);
  // the inverted form's own checksum failed
  return result == 1 ? RES_BAD_DATA : result;
}

// Puts the seal in front of the file the ini engine has just written.
static int seal_written(const char *temp) {
  std::string body;
  if (platform::shared_read(temp, body) != 0) return RES_WRITE_FAILED;
  std::string text = platform::shared_seal(kSeal, body);
  int fd = ::open(temp, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return RES_WRITE_FAILED;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // the data reaches the disk before the name points at it
  int result = done == text.size() && fsync(fd) == 0 ? 0 : RES_WRITE_FAILED;
  if (::close(fd) != 0) result = RES_WRITE_FAILED;
  return result;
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
  // unique to this writer: the process, the thread's turn and the time
  static std::atomic<unsigned> counter{0};
  char temp[OS_PATH_SIZE + 64];
  int fd = -1;
  int err = 0;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    snprintf(temp, sizeof(temp), "%s.%d_%u_%lld.new", path, static_cast<int>(getpid()), ++counter,
             static_cast<long long>(time(nullptr)));
    fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, private_mode ? 0600 : 0644);
    err = errno;
    if (fd < 0 && err != EEXIST) break;
  }
  if (fd < 0) {
    char text[2 * OS_PATH_SIZE + 120];
    orv_format(text, sizeof text, "cfg_replace_file: could not create the new file %s for %s: %s", temp, path,
               strerror(err));
    g_os->errormessage_text(text);
    return RES_NO_FILE;
  }
  // written through the descriptor just made, never again through the name
  char through[64];
  snprintf(through, sizeof through, "/proc/self/fd/%d", fd);
  int result = ini->write(through);
  if (result == 0) result = seal_written(through);
  ::close(fd);
  // in place at once, or with the other files of the apply that stages it
  int moved = result == 0 ? platform::shared_put_in_place(temp, path) : 0;
  if (moved != 0) {
    char text[OS_PATH_SIZE + 80];
    orv_format(text, sizeof text, "cfg_replace_file: could not replace %s: %s", path, strerror(moved));
    g_os->errormessage_text(text);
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
