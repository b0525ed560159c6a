// Network printers of the status tests on loopback: a socket on a free port of
// 127.0.0.1 and a BJNP responder.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace orvtest {

// A loopback socket of the test: bound to 127.0.0.1 on a free port.
inline int loopback_socket(int type, int *port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  if (type == SOCK_STREAM) listen(fd, 2);
  return fd;
}

inline bool readable(int fd, int ms) {
  struct pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// A BJNP responder: answers the identification and the status request; how is the
// test's choice (another port, a stray sequence number first, a given length field).
struct bjnp_responder {
  std::string id, status;
  bool from_other_port = false;
  bool stray_first = false;
  int length_field = -1;  // -1: the text's length plus 2
  // set: every request is answered only with a stray sequence number, one every
  // drip_ms, for 16 s (or until stop); dripping while it does
  int drip_ms = 0;
  std::atomic<bool> dripping{false}, stop{false};
  int port = 0;
  int fd = -1, other = -1, other_port = 0;
  std::thread thread;
  std::atomic<int> requests{0};

  void start() {
    fd = loopback_socket(SOCK_DGRAM, &port);
    other = loopback_socket(SOCK_DGRAM, &other_port);
    thread = std::thread([this] {
      // a loaded machine may take its time before it asks: the responder waits until the
      // test ends it
      auto asked = [this] {
        for (int waited = 0; waited < 20000 && !stop; waited += 100)
          if (readable(fd, 100)) return true;
        return false;
      };
      for (int round = 0; round < 4 && asked(); ++round) {
        unsigned char in[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n != 16 || memcmp(in, "BJNP", 4) != 0) continue;
        ++requests;
        const std::string &text = in[5] == 0x30 ? id : status;
        auto packet = [&](int seq_delta) {
          std::string p(reinterpret_cast<char *>(in), 16);
          p[4] = static_cast<char>(0x81);
          p[9] = static_cast<char>(in[9] + seq_delta);
          int field = length_field >= 0 && in[5] == 0x20 ? length_field : static_cast<int>(text.size()) + 2;
          p += static_cast<char>(field >> 8);
          p += static_cast<char>(field & 0xFF);
          return p + text;
        };
        if (drip_ms) {
          dripping = true;
          for (int i = 0; i * drip_ms < 16000 && !stop; ++i) {
            std::string p = packet(1);
            sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
            usleep(drip_ms * 1000);
          }
          dripping = false;
          break;
        }
        if (stray_first) {
          std::string p = packet(1);
          sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
        std::string p = packet(0);
        sendto(from_other_port ? other : fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
      }
    });
  }
  ~bjnp_responder() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
    if (other >= 0) close(other);
  }
};

}  // namespace orvtest
