/*
 * Reads, seals, checks and replaces whole files, and sets a file aside when it is damaged.
 * shared_seal builds text that shared_replace can store through a fresh file, and shared_unseal
 * checks text as shared_read returns it and tells where the body begins. Both sealing functions
 * rest on the same checksum routine, so a change to it makes sealed files already on disk fail
 * their check. Errors come back as return values; shared_replace and shared_keep_damaged also
 * report them through shared_log.
 */
#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/machine.h"
#include "platform/staged_files.h"

namespace platform {

namespace {

// The common reflected CRC-32, for which "123456789" gives cbf43926. Starting at `from` lets
// shared_unseal check a body in place behind its header, without copying it out.
uint32_t crc32(const std::string &data, size_t from) {
  static uint32_t table[256];
  static bool ready = false;
  if (!ready) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    ready = true;
  }
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = from; i < data.size(); ++i) c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// write may take only part of the text, so the loop goes on from the bytes already written. A
// result of 0 counts as a failure, which keeps the loop from spinning.
bool shared_write_all(int fd, const std::string &text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

int shared_read(const std::string &path, std::string &out) {
  out.clear();
  // a file staged on this thread is read as it will be
  int fd = open(staged_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      out.clear();
      return e;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return 0;
}

bool shared_replace(const std::string &path, const std::string &text, mode_t mode) {
  std::string tmp = path + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd < 0) {
    shared_log("cannot create a new file beside " + path + ": " + strerror(errno));
    return false;
  }
  // mkstemp creates the file with mode 0600, and fchmod sets the wanted mode without the umask
  // cutting it down.
  fchmod(fd, mode);
  bool ok = shared_write_all(fd, text);
  int e = ok ? 0 : errno;
  // the data reaches the disk before the name points at it
  if (ok && fsync(fd) != 0) ok = false, e = errno;
  // The file is closed even after a failed write, but the first error is the one kept for the log.
  if (close(fd) != 0 && ok) ok = false, e = errno;
  if (ok && (e = shared_put_in_place(name.data(), path)) != 0) ok = false;
  if (!ok) {
    unlink(name.data());
    shared_log("cannot write " + path + ", the old file is kept: " + strerror(e));
    return false;
  }
  // Syncing the folder makes the new name itself durable. A failure here does not change the
  // result, because the new file is already in place.
  int dir = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

std::string shared_keep_damaged(const std::string &path) {
  std::string aside = shared_move_aside(path);
  if (aside.empty()) shared_log("cannot move the damaged file " + path + " aside: " + strerror(errno));
  else shared_log("the damaged file " + path + " is kept as " + aside);
  return aside;
}

std::string shared_move_aside(const std::string &path) {
  char stamp[64];
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  snprintf(stamp, sizeof stamp, ".damaged-%04d%02d%02dT%02d%02d%02d-%d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
           t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(getpid()));
  std::string aside = path + stamp;
  // lstat also counts a dangling link as a taken name. A second file set aside by the same process
  // within one second gets "-1", the next "-2".
  for (int n = 1; n < 1000; ++n) {
    struct stat st;
    if (lstat(aside.c_str(), &st) != 0) break;
    aside = path + stamp + "-" + std::to_string(n);
  }
  if (rename(path.c_str(), aside.c_str()) != 0) return "";
  return aside;
}

std::string shared_seal(const std::string &magic, const std::string &body) {
  char line[128];
  snprintf(line, sizeof line, "%s 2 %zu %08x\n", magic.c_str(), body.size(), crc32(body, 0));
  return line + body;
}

bool shared_unseal(const std::string &magic, const std::string &text, size_t &body_start, std::string &why) {
  size_t end = text.find('\n');
  if (end == std::string::npos || text.compare(0, magic.size() + 1, magic + " ") != 0) {
    why = "no " + magic + " header";
    return false;
  }
  std::string header = text.substr(magic.size() + 1, end - magic.size() - 1);
  body_start = end + 1;
  if (header == "1") return true;
  unsigned long long length = 0;
  unsigned crc = 0;
  char tail = 0;
  // The %c must find nothing: text after the checksum makes sscanf return 3 and the header is
  // refused. The shortest valid header has 12 characters, "2 ", one digit, a space and eight hex
  // digits.
  if (sscanf(header.c_str(), "2 %llu %8x%c", &length, &crc, &tail) != 2 || header.size() < 12) {
    why = "a damaged header";
    return false;
  }
  if (length != text.size() - body_start) {
    why = "a length of " + std::to_string(text.size() - body_start) + " bytes where the header says " +
          std::to_string(length);
    return false;
  }
  if (crc32(text, body_start) != crc) {
    why = "a wrong checksum";
    return false;
  }
  return true;
}

void shared_log(const std::string &line) {
  fprintf(stderr, "platform: %s\n", line.c_str());
  std::string dir = root_path("Windows/Logs");
  make_dirs(dir);
  // O_APPEND puts each entry at the current end of the file, even when several processes log at
  // once.
  int fd = open((dir + "/platform.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char stamp[32];
  time_t now = time(nullptr);
  struct tm t;
  gmtime_r(&now, &t);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &t);
  std::string entry = stamp + line + "\n";
  shared_write_all(fd, entry);
  close(fd);
}

}  // namespace platform
