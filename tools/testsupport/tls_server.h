// A TLS server on a loopback port of its own for tests of the HTTPS road: it answers
// every request with a 100-byte body (the verb, the request target and the request body,
// padded with dots) and keeps each request it read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvtest {

class tls_server {
 public:
  bool start(const std::string &cert, const std::string &key) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
      return false;
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return false;
    port = ntohs(a.sin_port);
    // a client that drops the connection during the handshake must not kill the test
    signal(SIGPIPE, SIG_IGN);
    worker = std::thread([this] { serve(); });
    return true;
  }
  ~tls_server() {
    stop = true;
    if (worker.joinable()) worker.join();
    if (fd >= 0) close(fd);
    if (ctx) SSL_CTX_free(ctx);
  }
  int port = 0;
  std::atomic<int> handshakes_failed{0};
  // the requests read so far, whole (head and body)
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }

 private:
  void serve() {
    while (!stop) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      timeval tv = {10, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL *ssl = SSL_new(ctx);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        answer(ssl);
      } else {
        ++handshakes_failed;
      }
      SSL_free(ssl);
      close(c);
    }
  }
  void answer(SSL *ssl) {
    std::string req;
    char buf[4096];
    size_t header_end = std::string::npos;
    size_t want = 0;
    for (;;) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return;
      req.append(buf, static_cast<size_t>(n));
      if (header_end == std::string::npos && (header_end = req.find("\r\n\r\n")) != std::string::npos) {
        size_t cl = req.find("Content-Length: ");
        want = cl != std::string::npos && cl < header_end ? strtoul(req.c_str() + cl + 16, nullptr, 10) : 0;
      }
      if (header_end != std::string::npos && req.size() >= header_end + 4 + want) break;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      seen.push_back(req);
    }
    std::string first = req.substr(0, req.find(" HTTP/"));
    std::string body = first + " " + req.substr(header_end + 4, want);
    body.resize(100, '.');
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n" + body;
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    SSL_shutdown(ssl);
  }
  SSL_CTX *ctx = nullptr;
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread worker;
  std::mutex mutex;
  std::vector<std::string> seen;
};

}  // namespace orvtest
