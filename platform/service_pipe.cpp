// Named pipes served by a service to every account: Unix stream sockets in a folder of
// the serving uid, the caller known by SO_PEERCRED.
#include "platform/service_pipe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/handles.h"
#include "platform/shared_file.h"
#include "platform/text.h"
#include "platform/win32_process.h"

namespace platform {

namespace {

// the claim of a same-uid client: its logical account and right
const size_t k_hello_limit = 256;

std::string pipes_folder() { return root_path("services/pipes"); }

// "\\.\pipe\orvantisservice" -> ".../services/pipes/orvantisservice"; empty for a name
// that is no pipe's
std::string socket_path(const std::string &pipe_name) {
  std::string rest;
  if (!is_pipe_name(pipe_name, &rest) || rest.empty()) return "";
  return pipes_folder() + "/" + safe_name(fold_case(rest));
}

bool fill_address(sockaddr_un &addr, const std::string &path) {
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

bool wait_for(int fd, short events, int timeout_ms) {
  struct pollfd pfd = {fd, events, 0};
  for (;;) {
    int r = poll(&pfd, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool read_exact(int fd, char *data, size_t count, int timeout_ms) {
  size_t done = 0;
  while (done < count) {
    if (!wait_for(fd, POLLIN, timeout_ms)) return false;
    ssize_t n = recv(fd, data + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The folder of the sockets, made without following a link and kept to the serving uid.
bool make_pipes_folder() {
  std::string services = root_path("services");
  make_dirs(root());
  std::string why = own_folder(services, 0755);
  if (why.empty()) why = own_folder(pipes_folder(), 0755);
  if (!why.empty()) shared_log("service pipes: refusing the folder " + why);
  return why.empty();
}

}  // namespace

int service_pipe_listen(const std::string &pipe_name) {
  const std::string path = socket_path(pipe_name);
  sockaddr_un addr;
  if (!fill_address(addr, path) || !make_pipes_folder()) return -1;
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  // the folder is the service's own: nothing but a service of its uid puts a name there
  unlink(path.c_str());
  if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0666) != 0 ||
      listen(s, 16) != 0) {
    shared_log("service pipes: cannot serve " + path + ": " + strerror(errno));
    close(s);
    return -1;
  }
  return s;
}

int service_pipe_accept(int listen_fd, int timeout_ms) {
  if (!wait_for(listen_fd, POLLIN, timeout_ms)) return -1;
  return accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool service_pipe_client_of(int conn, pipe_client *client) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  std::string hello;
  if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
      !service_pipe_read(conn, &hello, k_hello_limit, 5000))
    return false;
  client->uid = cred.uid;
  client->pid = cred.pid;
  size_t cut = hello.find('\n');
  if (cred.uid == geteuid() && cut != std::string::npos && cut > 0) {
    client->account = safe_name(hello.substr(0, cut));
    client->admin = hello.substr(cut + 1) == "1";
  } else {
    client->account = account_of_uid(cred.uid);
    client->admin = cred.uid == 0;
  }
  return true;
}

bool service_pipe_read(int fd, std::string *message, size_t limit, int timeout_ms) {
  unsigned char head[4];
  if (!read_exact(fd, reinterpret_cast<char *>(head), sizeof head, timeout_ms)) return false;
  size_t size = static_cast<size_t>(head[0]) | static_cast<size_t>(head[1]) << 8 | static_cast<size_t>(head[2]) << 16 |
                static_cast<size_t>(head[3]) << 24;
  if (size > limit) return false;
  message->assign(size, '\0');
  return read_exact(fd, message->data(), size, timeout_ms);
}

bool service_pipe_write(int fd, const std::string &message) {
  if (message.size() > 0x7fffffffu) return false;
  const uint32_t size = static_cast<uint32_t>(message.size());
  std::string frame;
  frame.reserve(message.size() + 4);
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((size >> (8 * i)) & 0xff);
  frame += message;
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

DWORD service_pipe_call(const std::string &pipe_name, const std::string &request, std::string *reply,
                        size_t reply_limit, int timeout_ms) {
  reply->clear();
  const std::string path = socket_path(pipe_name);
  sockaddr_un addr;
  if (!fill_address(addr, path)) return ERROR_INVALID_PARAMETER;
  // the folder must be root's or this uid's: no other account can stand in for the service
  struct stat st;
  for (const std::string &folder : {root_path("services"), pipes_folder()}) {
    if (lstat(folder.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & 022)) return ERROR_ACCESS_DENIED;
  }
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    DWORD e = errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    close(s);
    return e;
  }
  // a server of another uid than this one's must be root: a plain account's socket
  // there would be a stand-in
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != 0 && cred.uid != geteuid())) {
    close(s);
    return ERROR_ACCESS_DENIED;
  }
  const std::string hello = account() + "\n" + (is_admin() ? "1" : "0");
  DWORD rc = ERROR_SUCCESS;
  if (!service_pipe_write(s, hello) || !service_pipe_write(s, request)) rc = ERROR_WRITE_FAULT;
  else if (!service_pipe_read(s, reply, reply_limit, timeout_ms)) rc = wait_for(s, POLLIN, 0) ? ERROR_READ_FAULT : ERROR_SEM_TIMEOUT;
  close(s);
  return rc;
}

}  // namespace platform
