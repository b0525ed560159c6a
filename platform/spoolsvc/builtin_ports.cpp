// The port monitors the spooler brings along: "Local Port" (a file named by the port or,
// for "FILE:", by the document), "Standard TCP/IP Port" (RAW: the job's bytes to the
// printer's socket) and "USB Monitor" (the printer's device node, named per port in the
// registry below the monitor's key, "Ports\<port>" = node path). A USB printer's node is
// read as well: the language monitor above polls the printer's status through it and
// asks for the printer's device id (the printer class driver's ioctl, else the id the
// machine's sysfs shows for the node). A node that is a Unix-domain socket is a printer
// on the other end of that socket.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <linux/lp.h>

#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/spool_host.h"
#include "platform/spoolsvc/spool_service.h"
#include "platform/spoolsvc/tcp_snmp.h"
#include "platform/text.h"

namespace platform {

namespace {

enum port_kind { LOCAL_FILE = 1, LOCAL_DOC_FILE, TCP_RAW, TCP_LPR, USB_NODE };

const DWORD k_connect_ms = 10000;
const DWORD k_io_ms = 30000;
const DWORD k_drain_ms = 10000;

struct builtin_monitor {
  uint32_t magic = 0x4E494C42;  // "BLIN"
  std::string name;
};

struct builtin_port {
  uint32_t magic = 0x54524F50;  // "PORT"
  int kind = 0;
  std::string name;
  std::string target;  // file path, host, or device node
  DWORD tcp_port = 0;
  DWORD snmp = 0;
  std::string community;  // the port's SNMP community, never logged
  int fd = -1;
  DWORD job_id = 0;
  std::wstring printer;
  bool in_doc = false;
  // USB printers: the one descriptor a printer class device allows, shared by reads,
  // queries and documents; and the read time-outs the monitor above set
  int io_fd = -1;
  bool is_socket = false;
  DWORD read_interval_ms = 200;
  DWORD read_total_ms = 2000;
};

builtin_port *port_of(HANDLE h) {
  auto *p = static_cast<builtin_port *>(h);
  if (!p || p->magic != 0x54524F50) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return p;
}

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Creates a new output file; an existing file of that name is kept and the output goes
// to the first free "name.N" beside it.
int create_output(const std::string &path, std::string *used) {
  for (int n = 0; n < 10000; ++n) {
    std::string p = n ? path + "." + std::to_string(n) : path;
    std::wstring w = utf8_to_wide(p);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // the descriptor outlives the handle: the port keeps a plain descriptor
      auto f = handle_as<fd_object>(h, KO_FILE);
      int fd = f ? dup(f->fd) : -1;
      CloseHandle(h);
      if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
      *used = p;
      return fd;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return -1;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return -1;
}

bool wait_fd(int fd, short events, DWORD ms) {
  struct pollfd p{fd, events, 0};
  int r;
  do r = poll(&p, 1, static_cast<int>(ms));
  while (r < 0 && errno == EINTR);
  return r > 0;
}

int connect_to(const std::string &host, DWORD port) {
  struct addrinfo hints{}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) {
    SetLastError(ERROR_PRINTER_NOT_FOUND);
    return -1;
  }
  int fd = -1;
  DWORD err = ERROR_PRINTER_NOT_FOUND;
  for (auto *a = res; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int r = connect(fd, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS && wait_fd(fd, POLLOUT, k_connect_ms)) {
      int soerr = 0;
      socklen_t len = sizeof soerr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      r = soerr ? -1 : 0;
      if (soerr) errno = soerr;
    } else if (r != 0) {
      errno = errno == EINPROGRESS ? ETIMEDOUT : errno;
    }
    if (r != 0) {
      err = errno == ETIMEDOUT ? ERROR_TIMEOUT : ERROR_PRINTER_NOT_FOUND;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  if (fd < 0) SetLastError(err);
  return fd;
}

std::string usb_node(const std::string &port) {
  HKEY key = nullptr;
  std::wstring path = L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports";
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  WCHAR buf[512];
  DWORD size = sizeof buf, type = 0;
  std::wstring name = utf8_to_wide(port);
  LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ || size < sizeof(WCHAR)) return "";
  buf[std::min<size_t>(size / sizeof(WCHAR), 511)] = 0;
  return wide_to_utf8(buf);
}

// The USB printer's descriptor, opened at the first use: the device node read and
// write, or a connection to the printer behind a socket node.
int usb_io(builtin_port *p) {
  if (p->io_fd >= 0) return p->io_fd;
  struct stat st;
  if (stat(p->target.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return -1;
  if (S_ISSOCK(st.st_mode)) {
    struct sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (p->target.size() >= sizeof a.sun_path) return -1;
    memcpy(a.sun_path, p->target.c_str(), p->target.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    p->is_socket = true;
    p->io_fd = fd;
  } else {
    p->io_fd = open(p->target.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  return p->io_fd;
}

// Reads what the printer sends: waits up to the total time-out for the first byte, then
// takes more while it keeps coming within the interval time-out.
BOOL usb_read(builtin_port *p, LPBYTE buffer, DWORD size, LPDWORD read_count) {
  int fd = usb_io(p);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE);
  DWORD done = 0;
  ULONGLONG end = GetTickCount64() + p->read_total_ms;
  while (done < size) {
    ULONGLONG now = GetTickCount64();
    if (now >= end && done == 0) break;
    DWORD wait = done ? p->read_interval_ms : static_cast<DWORD>(end - now);
    if (!wait_fd(fd, POLLIN, wait)) break;
    ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done) break;
      return fail(errno_to_error(errno));
    }
    if (n == 0) break;  // the printer went away
    done += static_cast<DWORD>(n);
  }
  if (read_count) *read_count = done;
  return TRUE;
}

// The IEEE 1284 device id: the class driver's ioctl, else the machine's sysfs entry of
// the node ("sys/class/usbmisc/<node>/device/ieee1284_id" below the machine root).
BOOL usb_device_id(builtin_port *p, char *out, DWORD out_size, LPDWORD returned) {
  if (!out || out_size < 2) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::string id;
  int fd = usb_io(p);
  unsigned char raw[1026];
  if (fd >= 0 && !p->is_socket && ioctl(fd, _IOC(_IOC_READ, 'P', 1, sizeof raw), raw) >= 0) {
    size_t n = (raw[0] << 8) | raw[1];
    if (n >= 2) id.assign(reinterpret_cast<char *>(raw + 2), std::min(n - 2, sizeof raw - 2));
  } else {
    size_t slash = p->target.find_last_of('/');
    std::string node = slash == std::string::npos ? p->target : p->target.substr(slash + 1);
    FILE *f = fopen(root_path("sys/class/usbmisc/" + safe_name(node) + "/device/ieee1284_id").c_str(), "rbe");
    if (f) {
      char b[1024];
      size_t n = fread(b, 1, sizeof b, f);
      fclose(f);
      id.assign(b, n);
      while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    }
  }
  if (id.empty()) return fail(ERROR_NOT_SUPPORTED);
  size_t n = std::min<size_t>(id.size(), out_size - 1);
  memcpy(out, id.data(), n);
  out[n] = 0;
  if (returned) *returned = static_cast<DWORD>(n);
  return TRUE;
}

void tell_sent(builtin_port *p) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(p->printer.data(), &printer, nullptr)) return;
  SetJobW(printer, p->job_id, 0, nullptr, JOB_CONTROL_SENT_TO_PRINTER);
  ClosePrinter(printer);
}

// ---------------------------------------------------------------- entries

BOOL enum_ports(HANDLE monitor, LPWSTR, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned) {
  // the spooler's own port list already carries the built-in ports
  if (needed) *needed = 0;
  if (returned) *returned = 0;
  return level == 1 || level == 2 ? TRUE : fail(ERROR_INVALID_LEVEL);
}

BOOL open_port(HANDLE monitor, LPWSTR name, PHANDLE out) {
  auto *m = static_cast<builtin_monitor *>(monitor);
  if (!m || !name || !out) return fail(ERROR_INVALID_PARAMETER);
  auto p = std::make_unique<builtin_port>();
  p->name = wide_to_utf8(name);
  std::string f = fold_case(p->name);
  if (m->name == "Standard TCP/IP Port") {
    spool_state st = spool_load();
    const spool_port *sp = st.find_port(p->name);
    if (!sp) return fail(ERROR_UNKNOWN_PORT);
    p->kind = sp->protocol == PROTOCOL_LPR_TYPE ? TCP_LPR : TCP_RAW;
    p->target = sp->host;
    p->tcp_port = sp->port_number;
    p->snmp = sp->snmp_enabled;
    p->community = sp->snmp_community;
  } else if (m->name == "USB Monitor") {
    p->kind = USB_NODE;
    p->target = usb_node(p->name);
    if (p->target.empty()) return fail(ERROR_UNKNOWN_PORT);
  } else if (f == "file:") {
    p->kind = LOCAL_DOC_FILE;
  } else if (!p->name.empty() && p->name[0] == '/') {
    p->kind = LOCAL_FILE;
    p->target = p->name;
  } else {
    // serial and parallel ports have no device behind them here
    return fail(ERROR_FILE_NOT_FOUND);
  }
  *out = p.release();
  return TRUE;
}

BOOL start_doc(HANDLE port, LPWSTR printer, DWORD job_id, DWORD level, LPBYTE info) {
  builtin_port *p = port_of(port);
  if (!p) return FALSE;
  if (level != 1) return fail(ERROR_INVALID_LEVEL);
  if (!printer) return fail(ERROR_INVALID_PARAMETER);
  if (p->in_doc) return fail(ERROR_BUSY);
  const auto *di = reinterpret_cast<const DOC_INFO_1W *>(info);
  std::string used;
  switch (p->kind) {
    case LOCAL_DOC_FILE:
      if (!di || !di->pOutputFile || !*di->pOutputFile) return fail(ERROR_INVALID_PARAMETER);
      p->fd = create_output(wide_to_utf8(di->pOutputFile), &used);
      break;
    case LOCAL_FILE: p->fd = create_output(p->target, &used); break;
    case TCP_RAW: p->fd = connect_to(p->target, p->tcp_port); break;
    case TCP_LPR:
      spool_service_log("port %s: LPR is not offered by this spooler", p->name.c_str());
      return fail(ERROR_NOT_SUPPORTED);
    case USB_NODE: {
      struct stat st;
      if (stat(p->target.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return fail(ERROR_PRINTER_NOT_FOUND);
      if (S_ISREG(st.st_mode)) {
        p->fd = open(p->target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_APPEND);
      } else {
        int io = usb_io(p);
        p->fd = io >= 0 ? fcntl(io, F_DUPFD_CLOEXEC, 0) : -1;
      }
      if (p->fd < 0) SetLastError(ERROR_PRINTER_NOT_FOUND);
      break;
    }
  }
  if (p->fd < 0) {
    spool_service_log("port %s: cannot be opened for job %u (error %u)", p->name.c_str(), job_id,
                      (unsigned)GetLastError());
    return FALSE;
  }
  p->printer = printer;
  p->job_id = job_id;
  p->in_doc = true;
  return TRUE;
}

BOOL write_port(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD written) {
  if (written) *written = 0;
  builtin_port *p = port_of(port);
  if (!p) return FALSE;
  // a USB printer takes status requests outside documents too
  int fd = p->fd >= 0 || p->kind != USB_NODE ? p->fd : usb_io(p);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE);
  DWORD done = 0;
  while (done < size) {
    if (!wait_fd(fd, POLLOUT, k_io_ms)) break;
    ssize_t n = p->kind == TCP_RAW || p->is_socket ? send(fd, buffer + done, size - done, MSG_NOSIGNAL)
                                                   : write(fd, buffer + done, size - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      if (written) *written = done;
      return fail(errno_to_error(errno));
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return done == size ? TRUE : fail(ERROR_TIMEOUT);
}

BOOL read_port(HANDLE port, LPBYTE buffer, DWORD size, LPDWORD read_count) {
  if (read_count) *read_count = 0;
  builtin_port *p = port_of(port);
  if (!p) return FALSE;
  if (p->kind == USB_NODE) return usb_read(p, buffer, size, read_count);
  if (p->fd < 0 || p->kind != TCP_RAW) return fail(ERROR_INVALID_HANDLE);
  if (!wait_fd(p->fd, POLLIN, 0)) return TRUE;
  ssize_t n = recv(p->fd, buffer, size, 0);
  if (n < 0) return fail(errno_to_error(errno));
  if (read_count) *read_count = static_cast<DWORD>(n);
  return TRUE;
}

BOOL set_timeouts(HANDLE port, LPCOMMTIMEOUTS t, DWORD) {
  builtin_port *p = port_of(port);
  if (!p || !t) return fail(ERROR_INVALID_PARAMETER);
  p->read_interval_ms = t->ReadIntervalTimeout;
  p->read_total_ms = t->ReadTotalTimeoutConstant;
  return TRUE;
}

BOOL end_doc(HANDLE port) {
  builtin_port *p = port_of(port);
  if (!p) return FALSE;
  if (!p->in_doc) return TRUE;
  if (p->fd >= 0) {
    if (p->kind == TCP_RAW) {
      // the printer has the job when it closes its side
      shutdown(p->fd, SHUT_WR);
      char sink[512];
      ULONGLONG end = GetTickCount64() + k_drain_ms;
      while (GetTickCount64() < end && wait_fd(p->fd, POLLIN, 200)) {
        ssize_t n = recv(p->fd, sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      }
    } else if (p->kind != USB_NODE) {
      fsync(p->fd);
    }
    close(p->fd);
    p->fd = -1;
  }
  tell_sent(p);
  p->in_doc = false;
  return TRUE;
}

BOOL close_port(HANDLE port) {
  builtin_port *p = port_of(port);
  if (!p) return FALSE;
  if (p->fd >= 0) close(p->fd);
  if (p->io_fd >= 0) close(p->io_fd);
  p->magic = 0;
  delete p;
  return TRUE;
}

BOOL printer_data(HANDLE port, DWORD control, LPWSTR, LPWSTR, DWORD, LPWSTR out, DWORD out_size, LPDWORD returned) {
  if (returned) *returned = 0;
  builtin_port *p = port_of(port);
  if (!p) return FALSE;
  if (p->kind != USB_NODE) return fail(ERROR_INVALID_PARAMETER);
  if (control == IOCTL_PAR_QUERY_DEVICE_ID) return usb_device_id(p, reinterpret_cast<char *>(out), out_size, returned);
  if (p->fd < 0) return fail(ERROR_INVALID_PARAMETER);
  if (control == IOCTL_USBPRINT_SOFT_RESET) return TRUE;
  if (control == IOCTL_USBPRINT_GET_LPT_STATUS && out && out_size >= 1) {
    int status = 0;
    if (ioctl(p->fd, LPGETSTATUS, &status) != 0) return fail(ERROR_NOT_SUPPORTED);
    *reinterpret_cast<BYTE *>(out) = static_cast<BYTE>(status);
    if (returned) *returned = 1;
    return TRUE;
  }
  return fail(ERROR_INVALID_PARAMETER);
}

// The printers' SNMP agents listen on 161 unless the monitor's key names another port
// ("SnmpPort", a number).
unsigned snmp_port() {
  HKEY key = nullptr;
  const wchar_t *path = L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port";
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 161;
  DWORD value = 0, size = sizeof value, type = 0;
  LONG rc = RegQueryValueExW(key, L"SnmpPort", nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_DWORD && value > 0 && value < 65536 ? value : 161;
}

// The bidirectional interface of a Standard TCP/IP port: "Get" of the printer schema
// names over SNMP, when the port has SNMP on.
DWORD send_recv_bidi(HANDLE port, DWORD, LPCWSTR action, PBIDI_REQUEST_CONTAINER request,
                     PBIDI_RESPONSE_CONTAINER *response) {
  builtin_port *p = port_of(port);
  if (!p || !action || !request || !response) return ERROR_INVALID_PARAMETER;
  if (p->kind != TCP_RAW && p->kind != TCP_LPR) return ERROR_NOT_SUPPORTED;
  if (wcscmp(action, BIDI_ACTION_GET) != 0 || !p->snmp) return ERROR_NOT_SUPPORTED;
  snmp_target t;
  t.host = p->target;
  t.port = snmp_port();
  t.community = p->community.empty() ? "public" : p->community;
  return snmp_bidi_get(t, request, response);
}

// Xcv of the Standard TCP/IP ports: what a language monitor asks of its port.
struct builtin_xcv {
  uint32_t magic = 0x56435842;  // "BXCV"
  std::string object;
};

BOOL xcv_open(HANDLE monitor, LPCWSTR object, ACCESS_MASK, PHANDLE out) {
  auto *m = static_cast<builtin_monitor *>(monitor);
  if (!m || !object || !out) return fail(ERROR_INVALID_PARAMETER);
  auto *x = new builtin_xcv;
  x->object = wide_to_utf8(object);
  *out = x;
  return TRUE;
}

DWORD xcv_data(HANDLE xcv, LPCWSTR name, PBYTE, DWORD, PBYTE out, DWORD out_size, PDWORD needed) {
  auto *x = static_cast<builtin_xcv *>(xcv);
  if (!x || x->magic != 0x56435842 || !name) return ERROR_INVALID_PARAMETER;
  spool_state st = spool_load();
  const spool_port *sp = st.find_port(x->object);
  if (!sp) return ERROR_UNKNOWN_PORT;
  std::string n = wide_to_utf8(name);
  if (n == "SNMPEnabled") {
    if (needed) *needed = sizeof(DWORD);
    if (!out || out_size < sizeof(DWORD)) return ERROR_INSUFFICIENT_BUFFER;
    DWORD v = sp->snmp_enabled;
    memcpy(out, &v, sizeof v);
    return ERROR_SUCCESS;
  }
  if (n == "HostAddress") {
    std::wstring w = utf8_to_wide(sp->host);
    DWORD bytes = static_cast<DWORD>((w.size() + 1) * sizeof(WCHAR));
    if (needed) *needed = bytes;
    if (!out || out_size < bytes) return ERROR_INSUFFICIENT_BUFFER;
    memcpy(out, w.c_str(), bytes);
    return ERROR_SUCCESS;
  }
  return ERROR_INVALID_PARAMETER;
}

BOOL xcv_close(HANDLE xcv) {
  auto *x = static_cast<builtin_xcv *>(xcv);
  if (!x || x->magic != 0x56435842) return fail(ERROR_INVALID_HANDLE);
  x->magic = 0;
  delete x;
  return TRUE;
}

void shutdown_monitor(HANDLE monitor) { delete static_cast<builtin_monitor *>(monitor); }

MONITOR2 make_table(bool tcp) {
  MONITOR2 t{};
  t.cbSize = sizeof(MONITOR2);
  t.pfnEnumPorts = enum_ports;
  t.pfnOpenPort = open_port;
  t.pfnStartDocPort = start_doc;
  t.pfnWritePort = write_port;
  t.pfnReadPort = read_port;
  t.pfnEndDocPort = end_doc;
  t.pfnClosePort = close_port;
  t.pfnGetPrinterDataFromPort = printer_data;
  t.pfnSetPortTimeOuts = set_timeouts;
  if (tcp) {
    t.pfnXcvOpenPort = xcv_open;
    t.pfnXcvDataPort = xcv_data;
    t.pfnXcvClosePort = xcv_close;
    t.pfnSendRecvBidiDataFromPort = send_recv_bidi;
  }
  t.pfnShutdown = shutdown_monitor;
  return t;
}

MONITOR2 g_local_table = make_table(false);
MONITOR2 g_tcp_table = make_table(true);

const char *const k_names[] = {"Local Port", "Standard TCP/IP Port", "USB Monitor", nullptr};

}  // namespace

const char *const *builtin_monitor_names() { return k_names; }

LPMONITOR2 builtin_monitor_init(const std::string &name, PMONITORINIT, PHANDLE monitor) {
  auto *m = new builtin_monitor;
  m->name = name;
  *monitor = m;
  return name == "Standard TCP/IP Port" ? &g_tcp_table : &g_local_table;
}

}  // namespace platform
