// Windows Sockets over the Berkeley sockets of the system.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/win32.h"
#include "platform/win32_socket.h"

namespace {

std::atomic<int> starts{0};
thread_local int last_error = 0;

// A code without a case here passes through as the system's own errno number.
int windows_error(int code) {
  switch (code) {
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case ECONNREFUSED: return WSAECONNREFUSED;
    default: return code;
  }
}

}  // namespace

int WSAStartup(WORD version, LPWSADATA data) {
  // The low byte is the major version, so MAKEWORD(2, 2) passes and MAKEWORD(1, 1) is refused. The
  // error is returned directly and not stored in last_error.
  if ((version & 0xFF) < 2) return 10092;  // WSAVERNOTSUPPORTED
  if (data) {
    memset(data, 0, sizeof *data);
    data->wVersion = MAKEWORD(2, 2);
    data->wHighVersion = MAKEWORD(2, 2);
    strcpy(data->szDescription, "WinSock 2.0");
    strcpy(data->szSystemStatus, "Running");
  }
  ++starts;
  return 0;
}

int WSACleanup(void) {
  if (starts.load() <= 0) {
    last_error = 10093;  // WSANOTINITIALISED
    return SOCKET_ERROR;
  }
  --starts;
  return 0;
}

int WSAGetLastError(void) { return last_error ? last_error : windows_error(errno); }

int closesocket(SOCKET socket) {
  if (close(socket) == 0) return 0;
  last_error = windows_error(errno);
  return SOCKET_ERROR;
}

int ioctlsocket(SOCKET socket, long command, unsigned long *argument) {
  if (command != static_cast<long>(FIONBIO) || !argument) {
    last_error = 10022;  // WSAEINVAL
    return SOCKET_ERROR;
  }
  int flags = fcntl(socket, F_GETFL, 0);
  // The flags are read first so that only O_NONBLOCK changes and the others survive.
  if (flags < 0 || fcntl(socket, F_SETFL, *argument ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
    last_error = windows_error(errno);
    return SOCKET_ERROR;
  }
  // WSAGetLastError prefers last_error to errno, so a code left here would hide the errno of a
  // later system call.
  last_error = 0;
  return 0;
}
