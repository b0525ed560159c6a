// Named pipes that a service of the machine serves to every account of it, such as
// "\\.\pipe\orvantisservice". A plain account's process reaches the service through
// one; the service learns who is calling from the kernel's credentials of the
// connection (SO_PEERCRED), as ImpersonateNamedPipeClient tells a Windows service,
// never from what the message says.
//
// The socket of such a pipe lives in "services/pipes" below the machine root, a folder
// of the serving uid (0755, never a link); a client takes it only when that folder is
// root's or its own uid's. Every message is a 32-bit length, then its bytes.
#pragma once

#include <string>
#include <sys/types.h>

#include "platform/win32.h"

namespace platform {

// The account of a connected client: from a process of another uid its login and
// administrator right (uid 0); from a process of the service's own uid, which could do
// what the service does anyway, the logical account and right it names.
struct pipe_client {
  std::string account;
  bool admin = false;
  uid_t uid = 0;
  pid_t pid = 0;
};

// The server side: the listening socket of the pipe name ("\\.\pipe\NAME"), or -1 with
// a line in the machine's log.
int service_pipe_listen(const std::string &pipe_name);
// Waits up to timeout_ms for a client: its connection, or -1.
int service_pipe_accept(int listen_fd, int timeout_ms);
// Who the client of a connection is (its first message names a same-uid client's claim,
// read within 5 s): false when it cannot be told, and the connection is to be closed.
bool service_pipe_client_of(int conn, pipe_client *client);

// One message of at most limit bytes within timeout_ms; false on end, time-out or a
// longer message.
bool service_pipe_read(int fd, std::string *message, size_t limit, int timeout_ms);
bool service_pipe_write(int fd, const std::string &message);

// The client side: sends one request and waits up to timeout_ms for its answer.
// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when no service serves the name, ERROR_ACCESS_DENIED
// when the pipe's folder is not one a client may trust, ERROR_SEM_TIMEOUT, or another
// error of the transfer.
DWORD service_pipe_call(const std::string &pipe_name, const std::string &request, std::string *reply,
                        size_t reply_limit, int timeout_ms);

}  // namespace platform
