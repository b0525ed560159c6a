// The spooler service's request channel: a process of another account than the one that
// holds the spooler's files (a plain user's application or Mosaicor) starts, ends, aborts
// and controls its jobs through it. The peer is known by the kernel's credentials of the
// connection (SO_PEERCRED), never by what it says; a started job's spool file comes back
// as an open descriptor (SCM_RIGHTS), so the caller writes its data into a file it could
// not open itself and can reach no other.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/shared_file.h"
#include "platform/spool_internal.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace platform {

namespace {

const size_t k_max_request = 1 << 20;  // hexadecimal bytes
// an ink statistics file holds a few dozen counters; both its texts fit one message
const size_t k_max_ink = 16384;

std::string to_hex(const std::string &data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool from_hex(const std::string &text, std::string &out) {
  out.clear();
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int h = hex_digit(text[i]), l = hex_digit(text[i + 1]);
    if (h < 0 || l < 0) return false;
    out += static_cast<char>(h * 16 + l);
  }
  return true;
}

// A request's fields go in hexadecimal, each ended by a NUL: DEVMODEs and file contents
// hold any bytes.
std::string join_fields(const std::vector<std::string> &fields) {
  std::string out;
  for (const auto &f : fields) {
    out += to_hex(f);
    out += '\0';
  }
  return out;
}

std::vector<std::string> split_fields(const std::string &text, bool hex) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p; (p = text.find('\0', start)) != std::string::npos; start = p + 1) {
    std::string field = text.substr(start, p - start), plain;
    if (hex && !from_hex(field, plain)) return {};
    out.push_back(hex ? plain : field);
  }
  return out;
}

bool fill_address(sockaddr_un &addr, const std::string &path) {
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

bool parse_number(const std::string &text, DWORD &out) {
  if (text.empty() || text.size() > 10) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long v = strtoul(text.c_str(), &end, 10);
  if (errno || *end || v > 0xFFFFFFFFul) return false;
  out = static_cast<DWORD>(v);
  return true;
}

void send_reply(int conn, DWORD rc, DWORD id, int fd) {
  std::string text = std::to_string(rc) + '\0' + std::to_string(id) + '\0';
  struct iovec iov = {text.data(), text.size()};
  struct msghdr msg {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    memset(control, 0, sizeof control);
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  while (sendmsg(conn, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The instance number that the installation puts into the driver name of the system's
// queues ("...KALMvvvvNNNN" or "...OrvantisvvvvNNNN"), or -1.
long queue_instance(const std::string &driver) {
  size_t at = driver.find("KALM"), skip = 8;
  if (at == std::string::npos) at = driver.find("Orvantis"), skip = 12;
  if (at == std::string::npos || at + skip >= driver.size() || !isdigit(static_cast<unsigned char>(driver[at + skip])))
    return -1;
  return strtol(driver.c_str() + at + skip, nullptr, 10);
}

// The ink statistics file "ink/printerNNNN.ink" or "ink/<account>/printerNNNN.ink" of the
// configuration folder, replaced for a process that prints on the file's queue right now:
// it writes a job of its own on that queue. Only the account's own per-user file, and
// only while the file is what the caller read (else ERROR_INVALID_DATA: read it again).
DWORD write_ink_file(const std::string &who, int pid, const std::string &name, bool absent, const std::string &old_text,
                     const std::string &new_text) {
  std::string user, file = name;
  size_t slash = name.find('/');
  if (slash != std::string::npos) {
    user = name.substr(0, slash);
    file = name.substr(slash + 1);
    if (fold_case(user) != fold_case(who) || safe_name(user) != user) return ERROR_ACCESS_DENIED;
  }
  if (file.size() != 15 || file.compare(0, 7, "printer") != 0 || file.compare(11, 4, ".ink") != 0) return ERROR_INVALID_PARAMETER;
  for (size_t i = 7; i < 11; ++i)
    if (!isdigit(static_cast<unsigned char>(file[i]))) return ERROR_INVALID_PARAMETER;
  const long number = strtol(file.c_str() + 7, nullptr, 10);
  spool_state st = spool_load();
  bool prints = false;
  for (const auto &j : st.jobs) {
    if (j.owner != who || j.writer_pid != pid || !(j.status & JOB_STATUS_SPOOLING)) continue;
    const spool_printer *pr = st.find_printer(j.printer);
    if (pr && queue_instance(pr->driver) >= 0 && queue_instance(pr->driver) % 10000 == number) prints = true;
  }
  if (!prints) return ERROR_ACCESS_DENIED;
  const std::string config = product_value("ConfigDir");
  if (config.empty()) return ERROR_PATH_NOT_FOUND;
  std::string dir = config + "/ink";
  if (!user.empty()) {
    dir += "/" + user;
    // the account's folder is the spooler's, open to all for reading
    if (mkdir(dir.c_str(), 0755) == 0) chmod(dir.c_str(), 0755);
    struct stat ds;
    if (lstat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode) || ds.st_uid != geteuid()) {
      shared_log("spooler: refusing the ink folder " + dir + ": not a folder of the spooler's own");
      return ERROR_ACCESS_DENIED;
    }
  }
  const std::string path = dir + "/" + file;
  // the writers of the file on this machine share its lock file
  int lock = open((path + ".lock").c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (lock < 0) return ERROR_ACCESS_DENIED;
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  std::string now;
  int err = shared_read(path, now);
  DWORD rc = ERROR_SUCCESS;
  if (err != 0 && err != ENOENT) rc = ERROR_CANTREAD;
  else if ((err == ENOENT) != absent || (!absent && now != old_text)) rc = ERROR_INVALID_DATA;
  else if (!shared_replace(path, new_text, 0644)) rc = ERROR_CANTWRITE;
  flock(lock, LOCK_UN);
  close(lock);
  return rc;
}

}  // namespace

DWORD spool_write_ink_statistics(const std::string &name, bool absent, const std::string &old_text,
                                 const std::string &new_text) {
  if (old_text.size() > k_max_ink || new_text.size() > k_max_ink) return ERROR_INVALID_PARAMETER;
  return spool_request({"ink", account(), name, absent ? "1" : "0", old_text, new_text});
}

std::string spool_request_socket() { return root_path("spool") + "/requests"; }

bool spool_by_request() {
  struct stat st;
  return stat(root_path("spool").c_str(), &st) == 0 && st.st_uid != geteuid();
}

DWORD spool_request(const std::vector<std::string> &fields, DWORD *id, int *fd) {
  if (id) *id = 0;
  if (fd) *fd = -1;
  sockaddr_un addr;
  if (!fill_address(addr, spool_request_socket())) return ERROR_INVALID_PARAMETER;
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    // no spooler service serves the machine: what this account may not change itself
    // it may not change at all
    close(s);
    return ERROR_ACCESS_DENIED;
  }
  std::string text = join_fields(fields);
  if (text.size() > k_max_request || send(s, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    close(s);
    return ERROR_WRITE_FAULT;
  }
  char buf[64];
  struct iovec iov = {buf, sizeof buf - 1};
  struct msghdr msg {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  while ((n = recvmsg(s, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  close(s);
  if (n <= 0) return ERROR_READ_FAULT;
  int got_fd = -1;
  for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int)))
      memcpy(&got_fd, CMSG_DATA(c), sizeof got_fd);
  std::vector<std::string> reply = split_fields(std::string(buf, static_cast<size_t>(n)), false);
  DWORD rc = ERROR_READ_FAULT, job = 0;
  if (reply.size() < 2 || !parse_number(reply[0], rc) || !parse_number(reply[1], job)) rc = ERROR_READ_FAULT;
  if (rc != ERROR_SUCCESS || !fd) {
    if (got_fd >= 0) close(got_fd);
    got_fd = -1;
  }
  if (fd) *fd = got_fd;
  if (id) *id = rc == ERROR_SUCCESS ? job : 0;
  return rc;
}

int spool_listen_requests() {
  const std::string path = spool_request_socket();
  sockaddr_un addr;
  if (!fill_address(addr, path)) return -1;
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // the spooler's folder is its own: nothing but the service puts a name there
  unlink(path.c_str());
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0666) != 0 ||
      listen(s, 64) != 0) {
    shared_log("spooler: cannot serve requests at " + path + ": " + strerror(errno));
    close(s);
    return -1;
  }
  return s;
}

void spool_answer_request(int conn) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return;
  struct timeval tv = {10, 0};
  setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string text(k_max_request + 1, '\0');
  ssize_t n;
  while ((n = recv(conn, text.data(), text.size(), 0)) < 0 && errno == EINTR) {
  }
  if (n <= 0 || static_cast<size_t>(n) > k_max_request) return send_reply(conn, ERROR_INVALID_PARAMETER, 0, -1);
  text.resize(static_cast<size_t>(n));
  std::vector<std::string> f = split_fields(text, true);
  if (f.size() < 2) return send_reply(conn, ERROR_INVALID_PARAMETER, 0, -1);
  // a process of the service's own uid may act for any logical account, as it could
  // write the files itself; any other is the account of its uid, whatever it claims
  const bool same_uid = cred.uid == geteuid();
  const std::string who = same_uid ? safe_name(f[1]) : account_of_uid(cred.uid);
  const bool admin = cred.uid == 0;
  const std::string &op = f[0];
  DWORD rc = ERROR_INVALID_PARAMETER, id = 0, a = 0, b = 0, c = 0;
  int fd = -1;
  if (op == "start" && f.size() == 7) {
    // the port would create a document's output file with the spooler's rights: only the
    // spooler's own uid names one
    rc = !f[5].empty() && !same_uid ? ERROR_ACCESS_DENIED
                                    : spool_create_job(f[2], f[3], f[4], f[5], f[6], who, cred.pid, &id, &fd);
  } else if (op == "progress" && f.size() == 6 && parse_number(f[2], id) && parse_number(f[3], a) &&
             parse_number(f[4], b) && (f[5] == "0" || f[5] == "1")) {
    rc = spool_progress_job(id, a, b, f[5] == "1", who, cred.pid);
  } else if (op == "abort" && f.size() == 3 && parse_number(f[2], id)) {
    rc = spool_abort_job(id, who, cred.pid);
  } else if (op == "control" && f.size() == 7 && parse_number(f[3], id) && parse_number(f[4], a) &&
             parse_number(f[5], b) && parse_number(f[6], c)) {
    int removed = 0;
    rc = spool_control_job(f[2], id, a, b, c, who, admin, &removed);
    // a job still being spooled keeps its folder until its writer ends it
    if (rc == ERROR_SUCCESS && removed == 1) spool_remove_job_files(id);
  } else if (op == "ink" && f.size() == 6 && (f[3] == "0" || f[3] == "1")) {
    if (f[4].size() <= k_max_ink && f[5].size() <= k_max_ink)
      rc = write_ink_file(who, cred.pid, f[2], f[3] == "1", f[4], f[5]);
  }
  send_reply(conn, rc, rc == ERROR_SUCCESS ? id : 0, fd);
  if (fd >= 0) close(fd);
}

}  // namespace platform
