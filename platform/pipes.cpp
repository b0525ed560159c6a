// Anonymous pipes, and named pipes as Unix-domain stream sockets.
//
// A named pipe's socket lives in a 0700 folder of the creating account below the
// machine root ("pipes/<account>/<hash>"); a link "pipes/<hash>" names it for clients,
// so that pipe names stay machine-wide as on Windows. A lock file beside the socket,
// held by the serving process, tells a live pipe from one whose server died.
//
// Each connection starts with a hello in both directions: the client names its
// account, its process and the access it wants (or only asks whether an instance is
// free); the server answers with a status, its pipe mode, its process and account. The
// real user of each side comes from SO_PEERCRED; a logical account is believed only
// from a process of the same real user. In message mode every write travels as one
// frame (a 32-bit length, then the bytes), so messages keep their bounds at any size.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/processes.h"
#include "platform/text.h"

// The thread-local account that ImpersonateNamedPipeClient sets (machine.cpp owns it).
namespace platform {
extern thread_local std::string t_impersonated_account;
}

namespace platform {

namespace {

// Each side sends its own number first and drops the connection when the other side's number is
// not the one expected.
const uint32_t HELLO_CLIENT = 0x4f525643;  // "ORVC"
const uint32_t HELLO_SERVER = 0x4f525653;  // "ORVS"
// Asks for the status alone: serve() answers as it would for a real client but assigns no
// instance, and the connection is then closed.
const uint32_t FLAG_QUERY = 1;
// Longest wait for the next bytes of a hello, in milliseconds. Without it a peer that connects and
// stays silent would stop the acceptor thread, and with it the whole pipe name.
const int HANDSHAKE_MS = 5000;

// Sent as the raw bytes of the struct, 80 of them (four 32-bit fields and 64 characters). Client
// and server may be different programs, so both must be built with the same layout; a new or moved
// field breaks the handshake between old and new builds.
struct client_hello {
  uint32_t magic;
  uint32_t flags;
  uint32_t access;
  uint32_t pid;
  char account[64];
};

// The answer, 84 raw bytes under the same layout rule. The status is a Windows error code, 0 for
// success, which the client passes on unchanged; the pipe mode tells the client whether the stream
// is framed.
struct server_hello {
  uint32_t magic;
  uint32_t status;
  uint32_t pipe_mode;
  uint32_t open_mode;
  uint32_t pid;
  char account[64];
};

// Reads exactly count bytes within the time (-1: no limit); false on end, error or time-out.
bool read_exact(int fd, void *data, size_t count, int timeout_ms) {
  char *p = static_cast<char *>(data);
  size_t done = 0;
  while (done < count) {
    // With no limit the poll is left out and recv itself blocks until bytes come.
    if (timeout_ms >= 0) {
      struct pollfd pfd = {fd, POLLIN, 0};
      int r = poll(&pfd, 1, timeout_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    ssize_t n = recv(fd, p + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes mean that the peer closed its side. What was read before that is lost to the
    // caller, who can treat the stream only as ended.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The account of the peer of a connected socket, with the claim of a same-user peer.
std::string peer_account(int fd, const char *claimed, uint32_t *pid_out) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return "";
  // Whatever the hello claimed, the caller ends up with the process id the kernel reports.
  if (pid_out && !*pid_out) *pid_out = static_cast<uint32_t>(cred.pid);
  if (pid_out && *pid_out != static_cast<uint32_t>(cred.pid)) *pid_out = static_cast<uint32_t>(cred.pid);
  // A process of the same real user may name any logical account. For another user the claim is
  // ignored and the name comes from the password database, or is made from the number, such as
  // "user1005", when there is no entry.
  if (cred.uid == getuid()) {
    // The field comes from the other process and may lack a terminating zero, so the length is
    // bounded by the array.
    std::string claim(claimed, strnlen(claimed, 63));
    if (!claim.empty()) return safe_name(claim);
  }
  struct passwd *pw = getpwuid(cred.uid);
  return pw && pw->pw_name ? safe_name(pw->pw_name) : "user" + std::to_string(cred.uid);
}

// Cuts the name to 63 bytes and fills the rest with zeros, so the field is terminated and carries
// no stray memory to the other process.
void copy_account(char *out, const std::string &account) {
  memset(out, 0, 64);
  memcpy(out, account.data(), account.size() < 63 ? account.size() : 63);
}

// Turns a pipe name of any length and any characters into 16 hex digits that can serve as a file
// name. The product wraps modulo 2^64 by design. Servers and clients find each other through this
// value, so changing the constants cuts off processes that still use the old ones.
std::string name_hash(const std::string &key) {
  unsigned long long h = 1469598103934665603ull;
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  char buf[24];
  snprintf(buf, sizeof buf, "%016llx", h);
  return buf;
}

// A socket address for a path, through /proc/self/fd when the path is too long.
struct socket_address {
  sockaddr_un addr;
  socklen_t len;
  // Must stay open until bind or connect has used the address, because the short path runs through
  // it. The object therefore has to outlive that call, and set() is meant to be called once per
  // object.
  int dir_fd = -1;
  ~socket_address() {
    if (dir_fd >= 0) ::close(dir_fd);
  }
  bool set(const std::string &path) {
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string p = path;
    // An equal length is already too long, since the terminating zero needs a byte as well. A path
    // of 120 bytes, a folder of 103 and a hash of 16, becomes "/proc/self/fd/7/" plus the hash, 32
    // bytes in all.
    if (p.size() >= sizeof addr.sun_path) {
      size_t slash = p.find_last_of('/');
      dir_fd = ::open(p.substr(0, slash).c_str(), O_PATH | O_CLOEXEC);
      if (dir_fd < 0) return false;
      p = "/proc/self/fd/" + std::to_string(dir_fd) + p.substr(slash);
      if (p.size() >= sizeof addr.sun_path) return false;
    }
    memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + p.size() + 1);
    return true;
  }
};

// One end of a connection in the framing of its pipe.
struct pipe_stream {
  int fd = -1;
  bool framed = false;        // message-type pipe
  bool read_messages = false; // message read mode
  // Together with in_message this is the reading position. A header is read only when in_message
  // is false, so a partly read message continues where the last read stopped.
  uint32_t remaining = 0;     // bytes left of the message being read
  bool in_message = false;
  // The read lock keeps the position and the bytes taken from the socket in step. The write lock
  // keeps a length and its bytes together when several threads write. Neither is taken while the
  // name's mutex is held; DisconnectNamedPipe takes them in the order read, write, name.
  std::mutex read_mutex, write_mutex;

  // Starts a new connection at a message boundary. The framing and the read mode belong to the
  // instance and stay; the old descriptor is not closed here.
  void reset(int new_fd) {
    fd = new_fd;
    remaining = 0;
    in_message = false;
  }

  // Byte pipes return what one recv gives. Message pipes first take the length header and then
  // serve the message whole, in pieces, or as plain bytes, depending on the read mode.
  BOOL read(void *buffer, DWORD count, DWORD *done) {
    std::lock_guard<std::mutex> lock(read_mutex);
    char *out = static_cast<char *>(buffer);
    if (!framed) {
      ssize_t n;
      do {
        n = recv(fd, out, count, 0);
      } while (n < 0 && errno == EINTR);
      // Nothing received for a non-empty request means the other end has closed. A request for
      // zero bytes succeeds with zero.
      if (n <= 0 && count > 0) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
      }
      *done = static_cast<DWORD>(n > 0 ? n : 0);
      return TRUE;
    }
    for (;;) {
      if (!in_message) {
        uint32_t len;
        if (!read_exact(fd, &len, sizeof len, -1)) {
          SetLastError(ERROR_BROKEN_PIPE);
          return FALSE;
        }
        remaining = len;
        in_message = true;
      }
      if (read_messages) {
        // A message larger than the buffer is handed out in pieces, each but the last failing with
        // ERROR_MORE_DATA although its bytes are valid. A 10-byte message read with a 4-byte
        // buffer gives 4 and 4 with that error, then 2 with success. An empty message succeeds
        // with zero bytes.
        DWORD want = count < remaining ? count : remaining;
        // Waits for the full piece, since a message may arrive in several parts and a short count
        // would look like its end.
        if (want && !read_exact(fd, out, want, -1)) {
          SetLastError(ERROR_BROKEN_PIPE);
          return FALSE;
        }
        remaining -= want;
        *done = want;
        if (remaining) {
          SetLastError(ERROR_MORE_DATA);
          return FALSE;
        }
        in_message = false;
        return TRUE;
      }
      // byte reads of a message pipe: the bytes as they come, across message bounds
      if (remaining == 0) {
        // An empty message has no bytes to give to a byte reader, so the next header is read.
        // Returning zero here would look like the end of the stream.
        in_message = false;
        continue;
      }
      // Never asks for more than the current message holds; otherwise the next length header would
      // be handed out as data.
      DWORD want = count < remaining ? count : remaining;
      ssize_t n;
      do {
        n = recv(fd, out, want, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0 && want > 0) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
      }
      remaining -= static_cast<uint32_t>(n);
      if (remaining == 0) in_message = false;
      *done = static_cast<DWORD>(n);
      return TRUE;
    }
  }

  // Sends the length and then the bytes under one lock, so that another thread's message cannot
  // fall between them.
  BOOL write(const void *buffer, DWORD count, DWORD *done) {
    std::lock_guard<std::mutex> lock(write_mutex);
    if (framed) {
      uint32_t len = count;
      if (write_all_nosignal(fd, &len, sizeof len, true) != static_cast<ssize_t>(sizeof len)) {
        SetLastError(ERROR_NO_DATA);
        return FALSE;
      }
    }
    // An empty write to a message pipe still sends its header, so the reader gets an empty
    // message; on a byte pipe it sends nothing.
    ssize_t n = count ? write_all_nosignal(fd, buffer, count, true) : 0;
    if (n != static_cast<ssize_t>(count)) {
      *done = n > 0 ? static_cast<DWORD>(n) : 0;
      SetLastError(ERROR_NO_DATA);
      return FALSE;
    }
    *done = count;
    return TRUE;
  }

  // Bytes waiting, the bytes left of the current message, or -1 when the pipe ended.
  int peek(void *buffer, DWORD size, DWORD *read, DWORD *total, DWORD *left) {
    // The position must match the bytes queued in the socket, so a peek waits while another thread
    // is inside a read.
    std::lock_guard<std::mutex> lock(read_mutex);
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, 0);
    int avail = 0;
    if (r > 0 && ioctl(fd, FIONREAD, &avail) != 0) avail = 0;
    // Ready for reading but with no bytes queued means the end of the stream. Bytes still queued
    // after the other end has closed are reported first.
    if (r > 0 && avail == 0 && (pfd.revents & (POLLHUP | POLLIN | POLLERR))) return -1;
    DWORD data = 0, this_message = 0, header = 0;
    if (!framed) {
      data = static_cast<DWORD>(avail);
    } else if (in_message) {
      // Bytes of later messages may be queued too; only those of the current one are counted.
      data = static_cast<DWORD>(avail) < remaining ? static_cast<DWORD>(avail) : remaining;
      this_message = remaining;
    } else if (avail >= 4) {
      // Between messages the header is peeked, not taken. With 11 bytes queued and a length of 10,
      // the header uses 4, so 7 bytes are available and 10 are left of the message. Fewer than 4
      // queued bytes count as no data yet.
      uint32_t len = 0;
      if (recv(fd, &len, sizeof len, MSG_PEEK) == 4) {
        header = 4;
        data = static_cast<DWORD>(avail - 4) < len ? static_cast<DWORD>(avail - 4) : len;
        this_message = len;
      }
    }
    if (read) *read = 0;
    if (buffer && size && data) {
      DWORD want = size < data ? size : data;
      // A peek starts at the front of the queue and cannot skip the header, so header and data go
      // into a temporary buffer and only the data is copied on.
      std::vector<char> tmp(want + header);
      ssize_t n = recv(fd, tmp.data(), tmp.size(), MSG_PEEK);
      if (n > static_cast<ssize_t>(header)) {
        memcpy(buffer, tmp.data() + header, static_cast<size_t>(n) - header);
        if (read) *read = static_cast<DWORD>(n) - header;
      }
    }
    if (total) *total = data;
    if (left) *left = this_message;
    return 0;
  }
};

struct pipe_name;

// A server instance of a named pipe.
struct server_end : kobject {
  server_end() : kobject(KO_NPIPE) {}
  ~server_end() override;
  BOOL read(void *buffer, DWORD count, DWORD *done) override;
  BOOL write(const void *buffer, DWORD count, DWORD *done) override;
  BOOL flush() override;
  // A framed pipe gives no descriptor, because a program writing to it directly would leave out
  // the length headers.
  int stdio_fd() override { return stream.framed ? -1 : stream.fd; }
  void handle_closed() override;

  // Keeps the name alive while an instance exists. The name's list holds plain pointers in return,
  // which handle_closed() removes before the instance can go.
  std::shared_ptr<pipe_name> pipe;
  pipe_stream stream;
  bool connected = false;   // a client is assigned (guarded by the name's mutex)
  bool announced = false;   // ConnectNamedPipe has reported it
  // Set under the name's mutex: keeps serve() from choosing this instance and ends a waiting
  // ConnectNamedPipe.
  bool closing = false;
  bool nowait = false;
  std::string peer;
  uint32_t peer_pid = 0;
};

// Everything this process serves under one pipe name.
struct pipe_name {
  std::string key, hash, socket_path, link_path, lock_path, link_target;
  DWORD open_mode = 0, pipe_mode = 0, max_instances = 1;
  // The listening socket, an event that stops the acceptor, and the lock file, whose lock marks
  // this process as the live server.
  int listen_fd = -1, stop_fd = -1, lock_fd = -1;
  // Guards the instance list and the connection state of each instance. When names_mutex() is
  // needed too, it is taken first.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<server_end *> instances;
  std::thread acceptor;

  void serve();
  void shutdown();
};

// The mutex and the map are allocated and never freed, so threads and handles still in use while
// the process exits find them valid.
std::mutex &names_mutex() {
  static auto *m = new std::mutex;
  return *m;
}
std::map<std::string, std::shared_ptr<pipe_name>> &names() {
  static auto *m = new std::map<std::string, std::shared_ptr<pipe_name>>;
  return *m;
}

// The acceptor thread. It takes one connection at a time, reads the client's hello, and either
// gives the socket to a free instance or answers with an error and closes it.
void pipe_name::serve() {
  for (;;) {
    struct pollfd pfd[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int r = poll(pfd, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The stop event is looked at before the listening socket, so clients still queued do not
    // delay a shutdown.
    if (r < 0 || (pfd[1].revents & POLLIN)) return;
    if (!(pfd[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    client_hello hello;
    server_hello reply;
    memset(&reply, 0, sizeof reply);
    reply.magic = HELLO_SERVER;
    // Read without the name's mutex, so that a slow client does not block threads that create,
    // connect or close instances.
    if (!read_exact(fd, &hello, sizeof hello, HANDSHAKE_MS) || hello.magic != HELLO_CLIENT) {
      ::close(fd);
      continue;
    }
    reply.pipe_mode = pipe_mode;
    reply.open_mode = open_mode;
    reply.pid = static_cast<uint32_t>(getpid());
    copy_account(reply.account, account());
    server_end *target = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The oldest free instance is taken, whether or not a thread is already waiting in
      // ConnectNamedPipe for it.
      for (server_end *s : instances)
        if (!s->connected && !s->closing) {
          target = s;
          break;
        }
      // Directions are named from the server's side, so a client that reads needs an outbound
      // pipe. On an inbound pipe GENERIC_WRITE is accepted and GENERIC_READ is refused. This is
      // tested before the busy state, so a client with the wrong access is not told to wait. A
      // query asks for no access and passes.
      bool wants_read = hello.access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
      bool wants_write = hello.access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA);
      DWORD dir = open_mode & PIPE_ACCESS_DUPLEX;
      if ((wants_read && !(dir & PIPE_ACCESS_OUTBOUND)) || (wants_write && !(dir & PIPE_ACCESS_INBOUND))) {
        reply.status = ERROR_ACCESS_DENIED;
      } else if (!target) {
        reply.status = ERROR_PIPE_BUSY;
      }
      // The status is already settled, so a query learns whether an instance is free without
      // taking it.
      if (hello.flags & FLAG_QUERY) target = nullptr;
      if (target && reply.status == 0) {
        // The hello goes out before the instance is marked connected. Server writes are refused
        // until then, so no pipe data can get ahead of the hello. If sending fails, the instance
        // stays free for the next client.
        if (write_all_nosignal(fd, &reply, sizeof reply, true) != static_cast<ssize_t>(sizeof reply)) {
          ::close(fd);
          continue;
        }
        // The socket now belongs to the instance. All its fields are set under the mutex before
        // the waiting threads are woken, so they see a complete connection.
        target->stream.reset(fd);
        target->connected = true;
        target->announced = false;
        target->peer_pid = hello.pid;
        target->peer = peer_account(fd, hello.account, &target->peer_pid);
        cv.notify_all();
        continue;
      }
    }
    // Reached for queries and refused clients; the socket has no owner and is closed here.
    write_all_nosignal(fd, &reply, sizeof reply, true);
    ::close(fd);
  }
}

// Called by handle_closed() with names_mutex() held and the name's own mutex free. The acceptor
// may need that mutex to finish, so holding it across the join would deadlock.
void pipe_name::shutdown() {
  uint64_t one = 1;
  if (write(stop_fd, &one, sizeof one) < 0) {
  }
  // The thread must have ended before its descriptors are closed, or it could poll or accept on a
  // number that has been reused.
  if (acceptor.joinable()) acceptor.join();
  char target[512];
  // readlink writes no terminating zero; one byte is kept back for it.
  ssize_t n = readlink(link_path.c_str(), target, sizeof target - 1);
  if (n > 0) {
    target[n] = 0;
    // The link may by now name another account's socket, so it is removed only while it still
    // points to this one.
    if (link_target == target) unlink(link_path.c_str());
  }
  // The files go before the lock is released. In the other order a new server could claim the name
  // and then lose its fresh socket to this unlink. The lock file itself stays in place.
  unlink(socket_path.c_str());
  ::close(listen_fd);
  ::close(stop_fd);
  ::close(lock_fd);  // releases the lock
}

server_end::~server_end() {
  // The descriptor is closed only when the last reference has gone, so a thread still in a read or
  // write cannot meet a reused number.
  if (stream.fd >= 0) ::close(stream.fd);
}

// Ends the connection and takes the instance off the name's list; the last instance also shuts the
// name down.
void server_end::handle_closed() {
  std::shared_ptr<pipe_name> p = pipe;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(p->mutex);
    closing = true;
    // Wakes threads blocked on the connection; closing the descriptor is left to the destructor.
    if (stream.fd >= 0) ::shutdown(stream.fd, SHUT_RDWR);
    for (size_t i = 0; i < p->instances.size(); ++i)
      if (p->instances[i] == this) {
        p->instances.erase(p->instances.begin() + static_cast<long>(i));
        break;
      }
    last = p->instances.empty();
    p->cv.notify_all();
  }
  if (last) {
    // The name's mutex was released first to keep the lock order. In that gap another thread may
    // have added an instance or finished the shutdown, so both the list and the map entry are
    // checked again.
    std::lock_guard<std::mutex> lock(names_mutex());
    bool still_last;
    {
      std::lock_guard<std::mutex> l2(p->mutex);
      still_last = p->instances.empty();
    }
    if (still_last) {
      auto it = names().find(p->key);
      if (it != names().end() && it->second == p) {
        names().erase(it);
        // Done with names_mutex() still held, so a thread creating the same name waits until the
        // file lock is free and does not find it taken by its own process.
        p->shutdown();
      }
    }
  }
}

BOOL server_end::read(void *buffer, DWORD count, DWORD *done) {
  {
    // Only the state check is under the mutex. The read itself may block for long and must not
    // stop the acceptor. An instance stays connected after its client has gone, until
    // DisconnectNamedPipe; until then reads report a broken pipe.
    std::lock_guard<std::mutex> lock(pipe->mutex);
    if (!connected) {
      SetLastError(ERROR_PIPE_LISTENING);
      return FALSE;
    }
  }
  if (!(pipe->open_mode & PIPE_ACCESS_INBOUND)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return stream.read(buffer, count, done);
}

BOOL server_end::write(const void *buffer, DWORD count, DWORD *done) {
  {
    std::lock_guard<std::mutex> lock(pipe->mutex);
    if (!connected) {
      SetLastError(ERROR_PIPE_LISTENING);
      return FALSE;
    }
  }
  if (!(pipe->open_mode & PIPE_ACCESS_OUTBOUND)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return stream.write(buffer, count, done);
}

// Waits until the other end has read everything written, or has gone.
BOOL wait_drained(int fd) {
  // Looks again about every 5 ms, because the poll reports the other end's departure but not an
  // emptied queue. There is no time limit: a reader that stays but does not read holds the caller
  // here.
  for (;;) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued == 0) return TRUE;
    struct pollfd pfd = {fd, POLLRDHUP, 0};
    if (poll(&pfd, 1, 5) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      // the reader has gone; what it took before it went counts as read
      if (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0) return TRUE;
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
  }
}

BOOL server_end::flush() {
  {
    std::lock_guard<std::mutex> lock(pipe->mutex);
    if (!connected) {
      SetLastError(ERROR_PIPE_NOT_CONNECTED);
      return FALSE;
    }
  }
  return wait_drained(stream.fd);
}

// The client side of one connection. Its access, peer and socket are set by npipe_open_client()
// before the handle exists and do not change afterwards, so unlike the server side they need no
// mutex.
struct client_end : kobject {
  client_end() : kobject(KO_NPIPE) {}
  ~client_end() override {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  BOOL read(void *buffer, DWORD count, DWORD *done) override {
    // The server checked the same bits in the handshake; here they hold each call to the access
    // the handle was opened with.
    if (!(access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return stream.read(buffer, count, done);
  }
  BOOL write(const void *buffer, DWORD count, DWORD *done) override {
    if (!(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return stream.write(buffer, count, done);
  }
  BOOL flush() override { return wait_drained(stream.fd); }
  int stdio_fd() override { return stream.framed ? -1 : stream.fd; }
  void handle_closed() override {
    // Tells the server at once that the client has left, even while another thread still holds a
    // reference to this object.
    if (stream.fd >= 0) ::shutdown(stream.fd, SHUT_RDWR);
  }
  pipe_stream stream;
  DWORD access = 0;
  std::string peer;
  uint32_t peer_pid = 0;
};

void pipe_log(const std::string &line) { fprintf(stderr, "platform: %s\n", line.c_str()); }

// The shared folder of the names, sticky and open to all like /tmp, so that each account
// makes its own folder and links there and none can remove another's. Taken only when
// it is a real folder owned by root or by this user; empty when refused.
std::string pipes_root() {
  std::string dir = root_path("pipes");
  make_dirs(root());
  // Made private first and opened up below with fchmod, which the process's umask does not reduce.
  // A folder that already exists is checked in the same way.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  // A link is not followed, and owner and mode are read and changed through the descriptor, so the
  // folder checked is the folder changed.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  bool ok = fd >= 0 && fstat(fd, &st) == 0;
  if (ok && st.st_uid == geteuid()) {
    if ((st.st_mode & 07777) != 01777) ok = fchmod(fd, 01777) == 0;
  } else if (ok) {
    // A folder of root is taken as it is when it is sticky or when group and others cannot write
    // to it: 01777 and 0755 pass, 0777 does not, since there any account could remove another's
    // link.
    ok = st.st_uid == 0 && ((st.st_mode & S_ISVTX) || !(st.st_mode & (S_IWGRP | S_IWOTH)));
  }
  if (fd >= 0) ::close(fd);
  if (!ok) {
    pipe_log("refusing the pipe folder " + dir + ": not a folder of root or of this user");
    return "";
  }
  return dir;
}

// This account's own folder of sockets and locks (0700), made without following a link;
// empty, with a log line, when what stands there is a link or another user's.
std::string own_pipe_folder(const std::string &root) {
  std::string own = root + "/" + account();
  // An empty text means success; anything else is the reason for the refusal.
  std::string why = own_folder(own, 0700);
  if (!why.empty()) {
    pipe_log("refusing this account's pipe folder " + why);
    return "";
  }
  return own;
}

// The folder of the account that a name ends in ("...\\<account>"), when it stands in
// the pipe folder as a real folder of that account's user (or of root, which serves the
// logical accounts); empty otherwise.
std::string named_account_folder(const std::string &root, const std::string &key) {
  size_t cut = key.find_last_of("\\/");
  // For a key such as "jobs\alice" this gives "alice"; a key without a separator is used whole.
  std::string last = safe_name(cut == std::string::npos ? key : key.substr(cut + 1));
  std::string found;
  if (DIR *d = opendir(root.c_str())) {
    while (dirent *e = readdir(d)) {
      // The key has been folded to one case but folder names keep theirs, so the comparison
      // ignores case and the real spelling is used from here on.
      if (strcasecmp(e->d_name, last.c_str()) == 0) {
        found = e->d_name;
        break;
      }
    }
    closedir(d);
  }
  if (found.empty()) return "";
  struct stat st;
  std::string dir = root + "/" + found;
  // lstat looks at the entry itself, so a link to a folder is refused.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  struct passwd *pw = getpwnam(found.c_str());
  if (st.st_uid != 0 && !(pw && pw->pw_uid == st.st_uid)) return "";
  return dir;
}

// Connects to the pipe's socket and trades hellos; the socket, or -1 with the error set.
// A name is looked for first in this account's own folder, then in the folder of the
// account the name ends in, and only then through the shared link, so that a name taken
// by another account never catches the clients of the account it names.
int connect_pipe(const std::string &key, uint32_t flags, DWORD access, server_hello *reply) {
  std::string root = pipes_root();
  if (root.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  const std::string hash = name_hash(key);
  std::vector<std::string> paths;
  struct stat st;
  std::string own = root + "/" + account();
  // The account's own folder counts only as a real folder of the effective user; otherwise the
  // search goes on without it.
  if (lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) paths.push_back(own + "/" + hash);
  std::string named = named_account_folder(root, key);
  if (!named.empty() && named != own) paths.push_back(named + "/" + hash);
  paths.push_back(root + "/" + hash);
  int fd = -1;
  DWORD error = ERROR_FILE_NOT_FOUND;
  for (const std::string &path : paths) {
    socket_address sa;
    // Candidates that do not exist are skipped. The last one, the shared link, is tried in any
    // case, so that its connect error decides what the caller is told.
    if (lstat(path.c_str(), &st) != 0 && path != paths.back()) continue;
    if (!sa.set(path)) continue;
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa.addr), sa.len) == 0) break;
    int e = errno;
    ::close(fd);
    fd = -1;
    // A socket file left by a dead server refuses the connection. That counts as not found, and
    // the search moves on to the next path.
    error = e == EAGAIN ? ERROR_PIPE_BUSY : e == EACCES || e == EPERM ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    if (e == EAGAIN) break;  // the name's server is there, only busy
  }
  if (fd < 0) {
    SetLastError(error);
    return -1;
  }
  client_hello hello;
  // The whole struct goes to another process, so no leftover stack bytes may remain in it.
  memset(&hello, 0, sizeof hello);
  hello.magic = HELLO_CLIENT;
  hello.flags = flags;
  hello.access = access;
  hello.pid = static_cast<uint32_t>(getpid());
  copy_account(hello.account, account());
  if (write_all_nosignal(fd, &hello, sizeof hello, true) != static_cast<ssize_t>(sizeof hello) ||
      !read_exact(fd, reply, sizeof *reply, HANDSHAKE_MS) || reply->magic != HELLO_SERVER) {
    ::close(fd);
    // A server that goes away or stays silent during the handshake is reported as busy, which
    // makes wait_named_pipe() try again.
    SetLastError(ERROR_PIPE_BUSY);
    return -1;
  }
  if (reply->status) {
    ::close(fd);
    SetLastError(reply->status);
    return -1;
  }
  return fd;
}

// Strips the prefix and folds the case, so that different spellings of one name share one key and
// one hash. A prefix with nothing after it is refused.
bool pipe_key(const std::string &name, std::string *key) {
  std::string rest;
  if (!is_pipe_name(name, &rest) || rest.empty()) {
    SetLastError(123L /* ERROR_INVALID_NAME */);
    return false;
  }
  *key = fold_case(rest);
  return true;
}

// Claims the name for this process: the lock, the socket and the link.
std::shared_ptr<pipe_name> claim_name(const std::string &key, DWORD open_mode, DWORD pipe_mode, DWORD max_instances) {
  // The caller holds names_mutex() and has found no entry for the key. The lock is taken before
  // any socket file is touched, and the acceptor starts last.
  auto p = std::make_shared<pipe_name>();
  p->key = key;
  p->hash = name_hash(key);
  std::string root = pipes_root();
  std::string own = root.empty() ? root : own_pipe_folder(root);
  if (own.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  p->socket_path = own + "/" + p->hash;
  p->lock_path = p->socket_path + ".lock";
  p->link_path = root + "/" + p->hash;
  // Relative to the pipe folder that holds the link, in the form account/hash. The test below
  // relies on this form to recognise links made here.
  p->link_target = account() + "/" + p->hash;
  p->open_mode = open_mode;
  p->pipe_mode = pipe_mode;
  p->max_instances = max_instances;
  // Another account's live server owns the name.
  char target[512];
  ssize_t n = readlink(p->link_path.c_str(), target, sizeof target - 1);
  if (n > 0) {
    target[n] = 0;
    const std::string held = target;
    if (held.find("..") != std::string::npos || held.find('/') == std::string::npos) {
      // An empty link path means for the rest of the name's life that the shared link is neither
      // made nor removed; the pipe is then reached through the account folders.
      p->link_path.clear();  // not a link of this layer: left alone
    } else if (p->link_target != target) {
      std::string other_lock = root + "/" + target + ".lock";
      int fd = ::open(other_lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      // A server holds its lock for as long as it lives, so a failed try means it is running. A
      // lock that may not be opened also counts as live; a missing one counts as dead. If the try
      // succeeds, closing the descriptor gives the lock back.
      bool live = fd < 0 ? errno == EACCES : flock(fd, LOCK_EX | LOCK_NB) != 0;
      if (fd >= 0) ::close(fd);
      if (live) {
        // another account's live server holds the shared link: this account's clients
        // still find the name in this account's folder
        pipe_log("the pipe name " + key + " is held by another account; served in " + own + " only");
        p->link_path.clear();
      } else {
        // A sticky folder may refuse this. The stale link then stays, symlink() fails with EEXIST,
        // and the check after it drops the shared link.
        unlink(p->link_path.c_str());
      }
    }
  }
  // The lock belongs to this open file and ends with the process, even after a crash, so a
  // leftover lock file does no harm.
  p->lock_fd = ::open(p->lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (p->lock_fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (flock(p->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // served by another process of this account
    ::close(p->lock_fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // With the lock held, a socket file still here comes from a server that has ended. It must go,
  // because bind fails on an existing path.
  unlink(p->socket_path.c_str());
  socket_address sa;
  p->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (p->listen_fd < 0 || !sa.set(p->socket_path) ||
      bind(p->listen_fd, reinterpret_cast<sockaddr *>(&sa.addr), sa.len) != 0 || listen(p->listen_fd, 64) != 0) {
    if (p->listen_fd >= 0) ::close(p->listen_fd);
    ::close(p->lock_fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!p->link_path.empty() && symlink(p->link_target.c_str(), p->link_path.c_str()) != 0 && errno == EEXIST) {
    n = readlink(p->link_path.c_str(), target, sizeof target - 1);
    // An existing link is kept when it points to this very socket, as one left by an earlier run
    // does. The terminating zero is written before the comparison.
    if (n <= 0 || (target[n] = 0, p->link_target != target)) p->link_path.clear();  // another's, left alone
  }
  p->stop_fd = eventfd(0, EFD_CLOEXEC);
  pipe_name *raw = p.get();
  // Started when all other fields are set, since serve() reads several of them without a lock. The
  // plain pointer stays valid because shutdown() joins the thread before the last reference is
  // dropped.
  p->acceptor = std::thread([raw] { raw->serve(); });
  return p;
}

}  // namespace

// Accepts the nine-character prefix in any case, with backslashes or forward slashes. The rest is
// returned in its original case and may be empty.
bool is_pipe_name(const std::string &name, std::string *rest) {
  if (name.size() < 9) return false;
  std::string head = fold_case(name.substr(0, 9));
  if (head != "\\\\.\\pipe\\" && head != "//./pipe/") return false;
  if (rest) *rest = name.substr(9);
  return true;
}

HANDLE npipe_open_client(const std::string &name, DWORD access, DWORD flags) {
  std::string key;
  if (!pipe_key(name, &key)) return INVALID_HANDLE_VALUE;
  server_hello reply;
  int fd = connect_pipe(key, 0, access, &reply);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  auto c = std::make_shared<client_end>();
  c->stream.reset(fd);
  // Both ends must agree on the framing, so it comes from the server's hello and not from the
  // caller.
  c->stream.framed = (reply.pipe_mode & PIPE_TYPE_MESSAGE) != 0;
  c->stream.read_messages = false;  // a client starts in byte read mode
  c->access = access;
  c->peer_pid = reply.pid;
  c->peer = peer_account(fd, reply.account, &c->peer_pid);
  SetLastError(0);
  return handle_new(c, false);
}

// Gives the account at the other end: the client's for a server handle, the server's for a client
// handle.
bool pipe_peer_account(HANDLE pipe, std::string *out) {
  auto o = handle_object(pipe, KO_NPIPE);
  if (!o) return false;
  if (auto s = dynamic_cast<server_end *>(o.get())) {
    // The acceptor and DisconnectNamedPipe change the peer under this mutex, so the string is
    // copied under it.
    std::lock_guard<std::mutex> lock(s->pipe->mutex);
    if (!s->connected) {
      SetLastError(ERROR_PIPE_NOT_CONNECTED);
      return false;
    }
    *out = s->peer;
    return true;
  }
  *out = static_cast<client_end *>(o.get())->peer;
  return true;
}

}  // namespace platform

using namespace platform;

BOOL CreatePipe(PHANDLE read_end, PHANDLE write_end, LPSECURITY_ATTRIBUTES security, DWORD size) {
  if (!read_end || !write_end) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    SetLastError(errno_to_error(errno));
    return FALSE;
  }
  // The size is a request: when the system refuses it, the pipe keeps its default capacity and
  // creation still succeeds.
  if (size > 4096) fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(size));
  bool inherit = security && security->bInheritHandle;
  *read_end = handle_new(std::make_shared<fd_object>(fds[0], true, true), inherit);
  *write_end = handle_new(std::make_shared<fd_object>(fds[1], true, true), inherit);
  return TRUE;
}

BOOL PeekNamedPipe(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD read, LPDWORD total_available,
                   LPDWORD left_this_message) {
  auto o = handle_object(pipe);
  if (!o) return FALSE;
  // Cleared first, so that the caller finds zeros in them when a later step fails.
  if (read) *read = 0;
  if (total_available) *total_available = 0;
  if (left_this_message) *left_this_message = 0;
  if (o->kind == KO_PIPE) {
    int fd = static_cast<fd_object *>(o.get())->fd;
    struct pollfd pfd = {fd, POLLIN, 0};
    int r = poll(&pfd, 1, 0);
    int avail = 0;
    if (r > 0 && ioctl(fd, FIONREAD, &avail) != 0) avail = 0;
    // The writer has gone and nothing is left to read. Data still in the pipe is reported first.
    if (r > 0 && avail == 0 && (pfd.revents & (POLLHUP | POLLERR))) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
    if (total_available) *total_available = static_cast<DWORD>(avail);
    // An anonymous pipe cannot be peeked without reading; only the count is given.
    return TRUE;
  }
  if (o->kind != KO_NPIPE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  pipe_stream *stream;
  if (auto s = dynamic_cast<server_end *>(o.get())) {
    // Covers the state check only. The peek takes the stream's read lock, which must not be waited
    // for while this mutex is held; the reference in o keeps the stream alive.
    std::lock_guard<std::mutex> lock(s->pipe->mutex);
    if (!s->connected) {
      SetLastError(ERROR_BAD_PIPE);
      return FALSE;
    }
    stream = &s->stream;
  } else {
    stream = &static_cast<client_end *>(o.get())->stream;
  }
  if (stream->peek(buffer, size, read, total_available, left_this_message) < 0) {
    SetLastError(ERROR_BROKEN_PIPE);
    return FALSE;
  }
  return TRUE;
}

static HANDLE create_named_pipe(const std::string &name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                                LPSECURITY_ATTRIBUTES security) {
  std::string key;
  if (!pipe_key(name, &key)) return INVALID_HANDLE_VALUE;
  // At least one direction must be given, and message reads need a message-type pipe, because a
  // byte pipe has no bounds to read by.
  if (max_instances == 0 || max_instances > PIPE_UNLIMITED_INSTANCES || !(open_mode & PIPE_ACCESS_DUPLEX) ||
      ((pipe_mode & PIPE_READMODE_MESSAGE) && !(pipe_mode & PIPE_TYPE_MESSAGE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Held from the lookup to the new instance, so two threads cannot both claim one name, and a
  // closing last instance cannot shut it down in between.
  std::lock_guard<std::mutex> lock(names_mutex());
  auto it = names().find(key);
  std::shared_ptr<pipe_name> p;
  if (it != names().end()) {
    p = it->second;
    std::lock_guard<std::mutex> l2(p->mutex);
    if (open_mode & FILE_FLAG_FIRST_PIPE_INSTANCE) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // Direction and type are shared by all instances of a name. The read mode and the no-wait mode
    // may differ from one instance to the next.
    if ((open_mode & PIPE_ACCESS_DUPLEX) != (p->open_mode & PIPE_ACCESS_DUPLEX) ||
        (pipe_mode & PIPE_TYPE_MESSAGE) != (p->pipe_mode & PIPE_TYPE_MESSAGE)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // The limit of the first call counts; a later call's own value is checked for range but not
    // used.
    if (p->instances.size() >= p->max_instances) {
      SetLastError(ERROR_PIPE_BUSY);
      return INVALID_HANDLE_VALUE;
    }
  } else {
    p = claim_name(key, open_mode, pipe_mode, max_instances);
    if (!p) return INVALID_HANDLE_VALUE;
    names()[key] = p;
  }
  auto s = std::make_shared<server_end>();
  s->pipe = p;
  s->stream.framed = (p->pipe_mode & PIPE_TYPE_MESSAGE) != 0;
  s->stream.read_messages = (pipe_mode & PIPE_READMODE_MESSAGE) != 0;
  s->nowait = (pipe_mode & PIPE_NOWAIT) != 0;
  {
    std::lock_guard<std::mutex> l2(p->mutex);
    // From here on the acceptor may assign a client, even before the handle is returned, so the
    // stream's modes are set beforehand.
    p->instances.push_back(s.get());
  }
  SetLastError(0);
  return handle_new(s, security && security->bInheritHandle);
}

// The buffer sizes, the default time-out and so on are accepted for the Windows signature and
// ignored.
HANDLE CreateNamedPipeW(LPCWSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES security) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return create_named_pipe(wide_to_utf8(name), open_mode, pipe_mode, max_instances, security);
}

HANDLE CreateNamedPipeA(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES security) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return create_named_pipe(name, open_mode, pipe_mode, max_instances, security);
}

// Gives null for a handle that is not a server instance; a client end sets ERROR_INVALID_FUNCTION.
static std::shared_ptr<server_end> server_of(HANDLE pipe) {
  auto o = handle_object(pipe, KO_NPIPE);
  auto s = std::dynamic_pointer_cast<server_end>(o);
  if (o && !s) SetLastError(ERROR_INVALID_FUNCTION);
  return s;
}

// Waits for the acceptor to assign a client. The overlapped argument is ignored, so the call
// blocks unless the instance is in no-wait mode.
BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED) {
  auto s = server_of(pipe);
  if (!s) return FALSE;
  std::unique_lock<std::mutex> lock(s->pipe->mutex);
  if (s->connected) {
    bool before = s->announced;
    s->announced = true;
    // A client that connected before this call (or is still connected from before).
    struct pollfd pfd = {s->stream.fd, POLLRDHUP, 0};
    // In no-wait mode a client that has already left gives ERROR_NO_DATA; the instance must be
    // disconnected before it can take another.
    if (s->nowait && poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP))) {
      SetLastError(ERROR_NO_DATA);
      return FALSE;
    }
    (void)before;
    // As on Windows, the call returns FALSE with this error although the connection is ready for
    // use.
    SetLastError(ERROR_PIPE_CONNECTED);
    return FALSE;
  }
  if (s->nowait) {
    SetLastError(ERROR_PIPE_LISTENING);
    return FALSE;
  }
  // The wait releases the mutex so that serve() can assign a client. Closing the handle in another
  // thread ends it as well.
  s->pipe->cv.wait(lock, [&] { return s->connected || s->closing; });
  if (!s->connected) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  s->announced = true;
  return TRUE;
}

// Frees the instance for the next client. Data the client has not read may be lost, so callers
// flush first when it matters.
BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto s = server_of(pipe);
  if (!s) return FALSE;
  {
    // wakes a read or write that waits on this connection
    std::lock_guard<std::mutex> lock(s->pipe->mutex);
    // Comes first because a blocked read holds the read lock; without it the next step would wait
    // for that read.
    if (s->stream.fd >= 0) ::shutdown(s->stream.fd, SHUT_RDWR);
  }
  // With both stream locks held no read or write is using the descriptor, so it can be closed. The
  // name's mutex comes last, in the order used throughout.
  std::lock_guard<std::mutex> rl(s->stream.read_mutex);
  std::lock_guard<std::mutex> wl(s->stream.write_mutex);
  std::lock_guard<std::mutex> lock(s->pipe->mutex);
  if (s->stream.fd >= 0) ::close(s->stream.fd);
  s->stream.reset(-1);
  s->connected = false;
  s->announced = false;
  s->peer.clear();
  s->peer_pid = 0;
  return TRUE;
}

static BOOL wait_named_pipe(const std::string &name, DWORD timeout) {
  std::string key;
  if (!pipe_key(name, &key)) return FALSE;
  // The default wait is a fixed 50 ms; the time-out given to CreateNamedPipe is not kept.
  if (timeout == NMPWAIT_USE_DEFAULT_WAIT) timeout = 50;
  ULONGLONG start = GetTickCount64();
  for (;;) {
    server_hello reply;
    // Success means that an instance was free at that moment. It is not reserved, so another
    // client may take it before the caller opens the pipe.
    int fd = connect_pipe(key, FLAG_QUERY, 0, &reply);
    if (fd >= 0) {
      ::close(fd);
      return TRUE;
    }
    DWORD err = GetLastError();
    // Only a busy pipe is worth waiting for; a missing name or a refusal fails at once.
    if (err != ERROR_PIPE_BUSY) return FALSE;
    // Checked after a try, so even the shortest time-out makes one attempt.
    if (timeout != NMPWAIT_WAIT_FOREVER && GetTickCount64() - start >= timeout) {
      SetLastError(ERROR_SEM_TIMEOUT);
      return FALSE;
    }
    Sleep(10);
  }
}

BOOL WaitNamedPipeW(LPCWSTR name, DWORD timeout) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return wait_named_pipe(wide_to_utf8(name), timeout);
}

BOOL WaitNamedPipeA(LPCSTR name, DWORD timeout) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return wait_named_pipe(name, timeout);
}

BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD max_collection, LPDWORD collect_timeout) {
  auto o = handle_object(pipe, KO_NPIPE);
  if (!o) return FALSE;
  if (!mode) return TRUE;
  pipe_stream *stream;
  if (auto s = dynamic_cast<server_end *>(o.get())) {
    stream = &s->stream;
    std::lock_guard<std::mutex> lock(s->pipe->mutex);
    s->nowait = (*mode & PIPE_NOWAIT) != 0;
  } else {
    stream = &static_cast<client_end *>(o.get())->stream;
    // No-wait mode is kept for server instances alone; a client that asks for it is refused before
    // its read mode changes.
    if (*mode & PIPE_NOWAIT) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
  }
  if ((*mode & PIPE_READMODE_MESSAGE) && !stream->framed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Waits for a read in progress. A change in the middle of a message is allowed: the bytes left
  // are kept and the next read goes on in the new mode.
  std::lock_guard<std::mutex> lock(stream->read_mutex);
  stream->read_messages = (*mode & PIPE_READMODE_MESSAGE) != 0;
  return TRUE;
}

// For the caller's own side the answer is this process; for the other side it is the id stored
// when the connection was made.
static BOOL peer_pid(HANDLE pipe, ULONG *process_id, bool want_client) {
  auto o = handle_object(pipe, KO_NPIPE);
  if (!o) return FALSE;
  if (!process_id) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto s = dynamic_cast<server_end *>(o.get());
  if (s) {
    std::lock_guard<std::mutex> lock(s->pipe->mutex);
    if (!want_client) {
      *process_id = GetCurrentProcessId();
      return TRUE;
    }
    if (!s->connected) {
      SetLastError(ERROR_PIPE_NOT_CONNECTED);
      return FALSE;
    }
    *process_id = s->peer_pid;
    return TRUE;
  }
  *process_id = want_client ? GetCurrentProcessId() : static_cast<client_end *>(o.get())->peer_pid;
  return TRUE;
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG *process_id) { return peer_pid(pipe, process_id, true); }
BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG *process_id) { return peer_pid(pipe, process_id, false); }

BOOL ImpersonateNamedPipeClient(HANDLE pipe) {
  auto s = server_of(pipe);
  if (!s) return FALSE;
  std::string peer;
  // When no client is connected this fails and leaves the thread's earlier impersonation as it
  // was.
  if (!pipe_peer_account(pipe, &peer)) return FALSE;
  // Applies to the calling thread alone and lasts until RevertToSelf or the next impersonation,
  // even after the client disconnects.
  t_impersonated_account = peer;
  return TRUE;
}

BOOL RevertToSelf(void) {
  t_impersonated_account.clear();
  return TRUE;
}
