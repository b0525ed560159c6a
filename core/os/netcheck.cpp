// The connection test of a network printer: one TCP connection to a host's port.
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

#include "core/os/core.h"
#include "platform/win32.h"
#include "platform/win32_socket.h"

namespace {

// one address: 0 connected, 1 not (within the wait)
int try_address(const addrinfo *a, int wait_ms) {
  SOCKET s = socket(a->ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 1;
  // Non-blocking, so that connect returns at once and select sets the limit; a blocking connect
  // could wait far longer than wait_ms.
  unsigned long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  int ok = 1;
  if (connect(s, a->ai_addr, a->ai_addrlen) == 0) {
    ok = 0;
  } else {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    // Splits the wait into seconds and microseconds: 500 ms becomes 0 and 500000.
    timeval wait = {wait_ms / 1000, (wait_ms % 1000) * 1000};
    if (select(s + 1, nullptr, &writable, nullptr, &wait) > 0) {
      // A socket also turns writable when its connection has failed. Only SO_ERROR tells the two
      // apart, and the start value 1 counts as failure.
      int pending = 1;
      socklen_t length = sizeof pending;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&pending), &length) == 0 && pending == 0)
        ok = 0;
    }
  }
  closesocket(s);
  return ok;
}

void numeric_address(const addrinfo *a, char *buffer, int size) {
  char text[INET6_ADDRSTRLEN] = "";
  const void *where = a->ai_family == AF_INET6
                          ? static_cast<const void *>(&reinterpret_cast<const sockaddr_in6 *>(a->ai_addr)->sin6_addr)
                          : static_cast<const void *>(&reinterpret_cast<const sockaddr_in *>(a->ai_addr)->sin_addr);
  // When the address cannot be turned into text, the buffer keeps what it held.
  if (inet_ntop(a->ai_family, where, text, sizeof text)) g_support->safe_strcpy(buffer, text, static_cast<size_t>(size));
}

}  // namespace

// Every address the name resolves to is tried in turn (IPv6 and IPv4), each for up to
// 500 ms; the address buffer names the one that answered, else the first.
int win_test_tcp_connection(const char *host, const char *port, int socket_type, char *address, int size,
                            int *resolved) {
  // Cleared before the checks, so each early return reports the name as not resolved.
  if (resolved) *resolved = 0;
  if (!host || !host[0] || !port) return 1;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  addrinfo hints;
  // The zeroed family asks for both IPv4 and IPv6 addresses.
  memset(&hints, 0, sizeof hints);
  hints.ai_socktype = socket_type;
  addrinfo *list = nullptr;
  int result = 1;
  if (getaddrinfo(host, port, &hints, &list) == 0 && list) {
    if (resolved) *resolved = 1;
    // Written before any attempt, so the caller sees an address even when none answers.
    if (address && size > 0) numeric_address(list, address, size);
    // Stops at the first address that connects. The waits add up: three silent addresses take
    // about 1.5 seconds.
    for (const addrinfo *a = list; a && result != 0; a = a->ai_next) {
      if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
      if (try_address(a, 500) == 0) {
        result = 0;
        if (address && size > 0) numeric_address(a, address, size);
      }
    }
    freeaddrinfo(list);
  }
  WSACleanup();
  return result;
}

int os_class::test_server_connection(const char *host, const char *port, char *address, int size) {
  // The host name stands in the buffer first and remains there when it does not resolve.
  if (address && size > 0) g_support->safe_strcpy(address, host ? host : "", static_cast<size_t>(size));
  int resolved = 0;
  int result = win_test_tcp_connection(host, port, SOCK_STREAM, address, size, &resolved);
  // Keeps two failures apart: RES_NO_FILE for a name that did not resolve, 1 for a host that did
  // not accept the connection.
  if (!resolved) return RES_NO_FILE;
  return result == 0 ? 0 : 1;
}
