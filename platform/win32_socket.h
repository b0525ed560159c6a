// Windows Sockets as the system uses them (included on its own, after platform/win32.h): the start and end of the library, the socket
// handle, closing and the non-blocking switch. Name resolution, connect, select and the
// socket options keep their Berkeley names and forms.
#pragma once

#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAECONNREFUSED 10061L
#define MAKEWORD(low, high) ((WORD)(((BYTE)(low)) | ((WORD)((BYTE)(high))) << 8))

typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
} WSADATA, *LPWSADATA;

// 0, or the reason; every successful start needs its WSACleanup
int WSAStartup(WORD version, LPWSADATA data);
int WSACleanup(void);
// the calling thread's last socket error, in the Windows numbering
int WSAGetLastError(void);
int closesocket(SOCKET socket);
// FIONBIO with a non-zero *argument makes the socket non-blocking
int ioctlsocket(SOCKET socket, long command, unsigned long *argument);
