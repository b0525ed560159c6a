/*
 * Runs a printer_model behind a listening Unix socket on a thread of its own. The thread serves
 * one connection at a time: received bytes go to take(), and give() is asked for output once the
 * last output has been read and the gap has passed. Model calls happen under the mutex that lock()
 * hands to tests.
 */
#include "tools/hpsim/printer_socket.h"

#include <chrono>
#include <cstring>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hpsim {

printer_socket::printer_socket(const std::string &p, printer_model *m, int gap) : path(p), model(m), gap_ms(gap) {
  struct sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return;
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) return;
  if (bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_fd, 4) != 0) {
    close(listen_fd);
    listen_fd = -1;
    return;
  }
  thread = std::thread([this] { serve(); });
}

printer_socket::~printer_socket() {
  stop = true;
  // The thread still polls listen_fd, so it must end before the descriptor is closed.
  if (thread.joinable()) thread.join();
  if (listen_fd >= 0) close(listen_fd);
  unlink(path.c_str());
}

void printer_socket::serve() {
  using clock = std::chrono::steady_clock;
  int conn = -1;
  bool waiting = false;  // output sent and not yet read
  clock::time_point read_at = clock::now();
  // bounded: the owner stops it; a lost owner leaves it at most this long
  const auto deadline = clock::now() + std::chrono::minutes(10);
  while (!stop && clock::now() < deadline) {
    struct pollfd fds[2] = {{listen_fd, POLLIN, 0}, {conn, POLLIN, 0}};
    int n = poll(fds, conn >= 0 ? 2 : 1, 5);
    if (n > 0 && (fds[0].revents & POLLIN)) {
      int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        if (conn >= 0) close(conn);
        conn = c;
        waiting = false;
        ++accepted;
        // fds[1] still describes the replaced connection, so poll again before reading from the
        // new one.
        continue;
      }
    }
    if (conn < 0) continue;
    if (n > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[65536];
      ssize_t got = recv(conn, buf, sizeof buf, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        close(conn);
        conn = -1;
        continue;
      }
      if (got > 0) {
        std::lock_guard<std::mutex> hold(mutex);
        model->take(std::string(buf, static_cast<size_t>(got)));
      }
    }
    // On a Unix socket this count stays above zero until the peer has read what was sent.
    int queued = 0;
    if (ioctl(conn, SIOCOUTQ, &queued) != 0) continue;
    if (queued > 0) continue;
    // First round with an empty queue after a send: the gap starts here. With gap_ms 300, output
    // read at 1000 ms is followed by more at 1300 ms at the earliest.
    if (waiting) {
      waiting = false;
      read_at = clock::now();
    }
    if (clock::now() - read_at < std::chrono::milliseconds(gap_ms)) continue;
    std::string out;
    {
      std::lock_guard<std::mutex> hold(mutex);
      out = model->give();
    }
    if (out.empty()) continue;
    if (send(conn, out.data(), out.size(), MSG_NOSIGNAL) > 0) waiting = true;
  }
  if (conn >= 0) close(conn);
}

}  // namespace hpsim
