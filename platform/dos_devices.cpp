// DOS device names of the emulated machine: a table under the machine root, one line
// per definition ("NAME<TAB>target", the newest first), where a target is a device node
// of this machine (a serial line, a parallel or USB printer) or a name the spooler keeps.
// "\\.\NAME" opens the node of the name's first target; a serial line gets a handle
// whose reads and writes keep the time-outs that SetCommTimeouts gave it.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <linux/lp.h>

#include "platform/dos_devices.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/registry_internal.h"
#include "platform/text.h"

namespace platform {

namespace {

std::string table_path() { return root_path("devices/dosdevices.table"); }

// Both fields are held unescaped; the percent escapes exist in the table file only, so comparisons
// work on plain text.
struct definition {
  std::string name, target;
};

// Reads from offset 0 to the end and keeps the order of the lines, which matters because the first
// match of a name wins. A line without a tab is skipped, and a last line without a newline still
// counts.
std::vector<definition> read_table(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  lseek(fd, 0, SEEK_SET);
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  std::vector<definition> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out.push_back({percent_unescape(line.substr(0, tab)), percent_unescape(line.substr(tab + 1))});
  }
  return out;
}

// Runs f on the table under its lock; writes it back when f returns true.
template <typename F>
bool with_table(bool write, F f) {
  make_dirs(root_path("devices"));
  // A reader does not create the table. When the open fails, f still runs, on an empty list, so a
  // lookup just finds nothing, while the false result lets a writer report the failure.
  int fd = open(table_path().c_str(), (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::vector<definition> empty;
    f(empty);
    return false;
  }
  // Readers share the lock and a writer holds it alone from before the read until after the write,
  // so two writers cannot lose each other's changes. Closing the descriptor releases it.
  while (flock(fd, write ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
  }
  std::vector<definition> t = read_table(fd);
  bool changed = f(t);
  bool ok = true;
  if (write && changed) {
    std::string out;
    for (const auto &d : t) out += percent_escape(d.name, "\t") + "\t" + percent_escape(d.target, "\t") + "\n";
    // The file is rewritten in place, not replaced by a new one, because the lock belongs to this
    // very file: a process waiting for it must then see the new content through the descriptor it
    // already holds.
    ok = ftruncate(fd, 0) == 0 && pwrite(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size());
  }
  close(fd);
  return ok;
}

// A serial line: reads and writes wait no longer than its time-outs say.
struct comm_object : fd_object {
  comm_object(int fd_) : fd_object(fd_, false, true) {}
  // All zero at first, which wait_ms turns into waiting without limit.
  COMMTIMEOUTS timeouts{};
  // Guards timeouts only. Reads and writes copy them and let go before they poll, so a long wait
  // does not hold up SetCommTimeouts; new values count from the next call on.
  std::mutex m;

  // The total wait for a transfer of count bytes: a constant of 100 and a multiplier of 2 give 200
  // ms for 50 bytes. A total of 0 becomes -1, poll's value for no limit. The sum is made in 64
  // bits and capped at the largest int, since a wrapped value could turn negative and wait
  // forever.
  static int wait_ms(DWORD constant, DWORD multiplier, DWORD count) {
    unsigned long long t = constant + static_cast<unsigned long long>(multiplier) * count;
    return t == 0 ? -1 : static_cast<int>(t > 0x7FFFFFFF ? 0x7FFFFFFF : t);
  }
  // Sends in as many pieces as the line takes, all against one deadline fixed at the start.
  // Running out of time is no error: the result is TRUE and done tells how much went out, which
  // the caller has to compare with count.
  BOOL write(const void *buffer, DWORD count, DWORD *done) override {
    COMMTIMEOUTS t;
    {
      std::lock_guard<std::mutex> lock(m);
      t = timeouts;
    }
    int ms = wait_ms(t.WriteTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier, count);
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms < 0 ? 0 : ms);
    DWORD sent = 0;
    while (sent < count) {
      int left = ms < 0 ? -1 : static_cast<int>(end > GetTickCount64() ? end - GetTickCount64() : 0);
      pollfd p{fd, POLLOUT, 0};
      int r = poll(&p, 1, left);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;  // the time is up: what was sent counts
      ssize_t n = ::write(fd, static_cast<const char *>(buffer) + sent, count - sent);
      // Nothing was sent, so the loop goes back to poll instead of failing.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        if (done) *done = sent;
        SetLastError(errno_to_error(errno));
        return FALSE;
      }
      sent += static_cast<DWORD>(n);
    }
    if (done) *done = sent;
    return TRUE;
  }
  // Waits once for the first input and then reads once, so it can return fewer bytes than asked
  // for. When nothing comes in time the result is TRUE with done at 0.
  BOOL read(void *buffer, DWORD count, DWORD *done) override {
    COMMTIMEOUTS t;
    {
      std::lock_guard<std::mutex> lock(m);
      t = timeouts;
    }
    int ms = wait_ms(t.ReadTotalTimeoutConstant, t.ReadTotalTimeoutMultiplier, count);
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    if (done) *done = 0;
    if (r <= 0) return TRUE;
    ssize_t n = ::read(fd, buffer, count);
    if (n < 0) {
      SetLastError(errno_to_error(errno));
      return FALSE;
    }
    if (done) *done = static_cast<DWORD>(n);
    return TRUE;
  }
};

// Null, with ERROR_INVALID_HANDLE set, when the handle is not a serial line. The shared pointer
// keeps the object alive while the caller uses it, even if the handle is closed meanwhile.
std::shared_ptr<comm_object> comm_of(HANDLE h) {
  auto o = handle_object(h);
  auto c = std::dynamic_pointer_cast<comm_object>(o);
  if (!c) SetLastError(ERROR_INVALID_HANDLE);
  return c;
}

// The B constants are codes, not necessarily the rates themselves, hence the table. 0 means the
// rate is not in it, and SetCommState and BuildCommDCBW refuse such a rate.
speed_t speed_of(DWORD baud) {
  switch (baud) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
  }
  return 0;
}

// Searches speed_of backwards, so a rate added there must be added to this list too. A speed
// outside the list gives 0.
DWORD baud_of(speed_t s) {
  for (DWORD b : {110u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 57600u, 115200u})
    if (speed_of(b) == s) return b;
  return 0;
}

// Below this key each device name is a value holding a whole COMMCONFIG as binary data.
const char *k_comm_key = "SYSTEM\\CurrentControlSet\\Services\\Serial\\DefaultCommConfig";

}  // namespace

std::string dos_device_target(const std::string &name) {
  std::string found;
  with_table(false, [&](std::vector<definition> &t) {
    // Stops at the first match, which is the newest definition because DefineDosDeviceW inserts at
    // the front.
    for (const auto &d : t)
      if (fold_case(d.name) == fold_case(name)) {
        found = d.target;
        break;
      }
    return false;
  });
  return found;
}

HANDLE open_dos_device(const std::string &name, DWORD access, bool inherit) {
  std::string target = dos_device_target(name);
  // Only an absolute path can be opened; any other target fails just like an unknown name.
  if (target.empty() || target[0] != '/') {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // GENERIC_ALL counts as both. Access with neither right, such as 0, opens the node for reading.
  // O_NOCTTY below keeps a serial line from becoming the process's controlling terminal.
  bool rd = access & (GENERIC_READ | GENERIC_ALL), wr = access & (GENERIC_WRITE | GENERIC_ALL);
  int flags = (rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY) | O_NOCTTY | O_CLOEXEC;
  // a device is opened, never created
  int fd = open(target.c_str(), flags);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : errno_to_error(errno));
    return INVALID_HANDLE_VALUE;
  }
  // Being a terminal decides the kind of handle: only a comm_object passes comm_of, so the comm
  // functions refuse the handles of other devices.
  if (isatty(fd)) return handle_new(std::make_shared<comm_object>(fd), inherit);
  return handle_new(std::make_shared<fd_object>(fd, false, true), inherit);
}

}  // namespace platform

using namespace platform;

// Gives every target of the name, newest first, each ended by a null character and the list by one
// more. The returned count includes them: a lone "/dev/lp0" needs 8 + 1 + 1 = 10 characters, and
// with room for 9 nothing is copied.
DWORD QueryDosDeviceW(LPCWSTR name, LPWSTR targets, DWORD max_chars) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string n = wide_to_utf8(name);
  std::wstring list;
  with_table(false, [&](std::vector<definition> &t) {
    for (const auto &d : t)
      if (fold_case(d.name) == fold_case(n)) {
        list += utf8_to_wide(d.target);
        list += L'\0';
      }
    return false;
  });
  if (list.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  list += L'\0';
  if (!targets || max_chars < list.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(targets, list.data(), list.size() * sizeof(WCHAR));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(list.size());
}

// Adding puts a definition in front of older ones of the same name, which stay and come back into
// force when it is removed. Removing takes away one definition, the first that matches; with
// DDD_EXACT_MATCH_ON_REMOVE its target must be equal too, case included.
BOOL DefineDosDeviceW(DWORD flags, LPCWSTR name, LPCWSTR target) {
  if (!name || !*name || (!(flags & DDD_REMOVE_DEFINITION) && (!target || !*target))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string n = wide_to_utf8(name), tg = target ? wide_to_utf8(target) : "";
  // Tab and newline are the table's own separators, and slashes would make the name look like a
  // path.
  for (char c : n)
    if (c == '\\' || c == '/' || c == '\t' || c == '\n') {
      SetLastError(ERROR_INVALID_NAME);
      return FALSE;
    }
  bool found = false;
  bool ok = with_table(true, [&](std::vector<definition> &t) {
    if (!(flags & DDD_REMOVE_DEFINITION)) {
      t.insert(t.begin(), {n, tg});
      return true;
    }
    for (size_t i = 0; i < t.size(); ++i)
      if (fold_case(t[i].name) == fold_case(n) && (!(flags & DDD_EXACT_MATCH_ON_REMOVE) || t[i].target == tg)) {
        t.erase(t.begin() + static_cast<long>(i));
        found = true;
        return true;
      }
    return false;
  });
  // Tested before found: when the table cannot be opened the search ran on an empty list, and that
  // must not be reported as a missing definition.
  if (!ok) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if ((flags & DDD_REMOVE_DEFINITION) && !found) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

// Asks the terminal each time instead of remembering what SetCommState was given. Fields without a
// counterpart here stay 0 from the memset, and the baud rate is that of the output side.
BOOL GetCommState(HANDLE file, LPDCB dcb) {
  auto c = comm_of(file);
  if (!c || !dcb) return FALSE;
  termios t;
  if (tcgetattr(c->fd, &t) != 0) {
    SetLastError(errno_to_error(errno));
    return FALSE;
  }
  memset(dcb, 0, sizeof *dcb);
  dcb->DCBlength = sizeof *dcb;
  dcb->fBinary = 1;
  dcb->BaudRate = baud_of(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: dcb->ByteSize = 5; break;
    case CS6: dcb->ByteSize = 6; break;
    case CS7: dcb->ByteSize = 7; break;
    default: dcb->ByteSize = 8;
  }
  dcb->fParity = (t.c_cflag & PARENB) != 0;
  dcb->Parity = !(t.c_cflag & PARENB) ? NOPARITY : (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
  dcb->StopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
  dcb->fOutxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
  dcb->fOutX = (t.c_iflag & IXON) != 0;
  dcb->fInX = (t.c_iflag & IXOFF) != 0;
  return TRUE;
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
  auto c = comm_of(file);
  if (!c || !dcb) return FALSE;
  termios t;
  speed_t s = speed_of(dcb->BaudRate);
  if (tcgetattr(c->fd, &t) != 0 || !s || dcb->ByteSize < 5 || dcb->ByteSize > 8 || dcb->Parity > SPACEPARITY ||
      dcb->StopBits > TWOSTOPBITS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Has to come before the settings below, because raw mode itself changes the character size,
  // parity and IXON and would undo them.
  cfmakeraw(&t);
  cfsetispeed(&t, s);
  cfsetospeed(&t, s);
  // The size is a field of several bits, so the old one must be cleared first: CS7 or-ed onto CS8
  // would still be CS8.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // CREAD turns the receiver on; CLOCAL ignores the modem control lines, so a cable without
  // carrier detect still works.
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cflag |= dcb->ByteSize == 5 ? CS5 : dcb->ByteSize == 6 ? CS6 : dcb->ByteSize == 7 ? CS7 : CS8;
  if (dcb->Parity == ODDPARITY) t.c_cflag |= PARENB | PARODD;
  if (dcb->Parity == EVENPARITY) t.c_cflag |= PARENB;
  if (dcb->StopBits == TWOSTOPBITS) t.c_cflag |= CSTOPB;
  if (dcb->fOutxCtsFlow) t.c_cflag |= CRTSCTS;
  if (dcb->fOutX) t.c_iflag |= IXON;
  if (dcb->fInX) t.c_iflag |= IXOFF;
  if (tcsetattr(c->fd, TCSANOW, &t) != 0) {
    SetLastError(errno_to_error(errno));
    return FALSE;
  }
  return TRUE;
}

// Takes the long form "baud=9600 parity=e data=7 stop=1", in any order, or the short form
// "9600,e,7,1". Parts left out mean no parity, 8 data bits and 1 stop bit. The dcb is written only
// after everything has been checked, and fields not named in the definition's forms, apart from
// length, fParity and fBinary, keep the caller's values.
BOOL BuildCommDCBW(LPCWSTR definition, LPDCB dcb) {
  if (!definition || !dcb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string d = fold_case(wide_to_utf8(definition));
  // Stop bits are held times ten so that 1.5 fits an integer as 15; 0 marks a value that was not
  // understood.
  unsigned long baud = 0, data = 8, stop10 = 10;
  char parity = 'n';
  bool ok;
  if (d.find("baud=") != std::string::npos) {
    // The text after the key up to the next space or comma, or empty when the key is absent, which
    // leaves the default in place.
    auto field = [&](const char *key) -> std::string {
      size_t at = d.find(key);
      if (at == std::string::npos) return "";
      at += strlen(key);
      size_t end = d.find_first_of(" ,", at);
      return d.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    ok = sscanf(field("baud=").c_str(), "%lu", &baud) == 1;
    std::string p = field("parity="), b = field("data="), s = field("stop=");
    if (!p.empty()) parity = p[0];
    if (!b.empty()) ok = ok && sscanf(b.c_str(), "%lu", &data) == 1;
    if (!s.empty()) stop10 = s == "1.5" ? 15 : s == "2" ? 20 : s == "1" ? 10 : 0;
  } else {
    char s[8] = {0};
    // The count of converted parts tells how far the text went: "9600" alone gives 1 and is
    // enough.
    int n = sscanf(d.c_str(), "%lu , %c , %lu , %7s", &baud, &parity, &data, s);
    ok = n >= 1;
    if (n == 4) stop10 = strcmp(s, "1.5") == 0 ? 15 : strcmp(s, "2") == 0 ? 20 : strcmp(s, "1") == 0 ? 10 : 0;
  }
  const char *parities = "noems";
  // The position in the string is the parity code itself: 'e' is at 2, which is EVENPARITY. strchr
  // also finds the ending null, so a null parity character is refused separately below.
  const char *pp = strchr(parities, parity);
  if (!ok || !speed_of(static_cast<DWORD>(baud)) || data < 5 || data > 8 || !stop10 || !pp || !parity) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  dcb->DCBlength = sizeof *dcb;
  dcb->BaudRate = static_cast<DWORD>(baud);
  dcb->ByteSize = static_cast<BYTE>(data);
  dcb->Parity = static_cast<BYTE>(pp - parities);
  dcb->fParity = dcb->Parity != NOPARITY;
  dcb->StopBits = stop10 == 10 ? ONESTOPBIT : stop10 == 15 ? ONE5STOPBITS : TWOSTOPBITS;
  dcb->fBinary = 1;
  return TRUE;
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  auto c = comm_of(file);
  if (!c || !timeouts) return FALSE;
  std::lock_guard<std::mutex> lock(c->m);
  *timeouts = c->timeouts;
  return TRUE;
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  auto c = comm_of(file);
  if (!c || !timeouts) return FALSE;
  std::lock_guard<std::mutex> lock(c->m);
  c->timeouts = *timeouts;
  return TRUE;
}

// With no buffer or one too small, it reports the needed size and fails. Otherwise it succeeds
// even when nothing is stored for the name, giving 9600,n,8,1.
BOOL GetDefaultCommConfigW(LPCWSTR name, LPCOMMCONFIG config, LPDWORD size) {
  if (!name || !*name || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!config || *size < sizeof(COMMCONFIG)) {
    *size = sizeof(COMMCONFIG);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  COMMCONFIG c{};
  c.dwSize = sizeof c;
  c.wVersion = 1;
  c.dwProviderSubType = PST_RS232;
  BuildCommDCBW(L"9600,n,8,1", &c.dcb);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, k_comm_key, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    COMMCONFIG stored{};
    DWORD bytes = sizeof stored, type = 0;
    std::wstring n = name;
    // Read into a separate structure, so that a value of another type or size leaves the defaults
    // whole.
    if (RegQueryValueExW(key, n.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&stored), &bytes) ==
            ERROR_SUCCESS &&
        type == REG_BINARY && bytes == sizeof stored)
      c = stored;
    RegCloseKey(key);
  }
  memcpy(config, &c, sizeof c);
  *size = sizeof c;
  return TRUE;
}

// Stores the structure as it is; the size checks match what GetDefaultCommConfigW demands when
// reading it back. A line already open is not affected.
BOOL SetDefaultCommConfigW(LPCWSTR name, LPCOMMCONFIG config, DWORD size) {
  if (!name || !*name || !config || size < sizeof(COMMCONFIG) || config->dwSize != sizeof(COMMCONFIG)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, k_comm_key, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExW(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE *>(config), sizeof(COMMCONFIG));
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS) {
    // The registry functions return their error code, so it is passed on here for GetLastError.
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  return TRUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID, DWORD, LPVOID out, DWORD out_size, LPDWORD returned,
                     LPOVERLAPPED) {
  if (returned) *returned = 0;
  auto o = std::dynamic_pointer_cast<fd_object>(handle_object(device));
  if (!o) return FALSE;
  if ((code == IOCTL_PAR_QUERY_INFORMATION || code == IOCTL_USBPRINT_GET_LPT_STATUS) && out && out_size >= 1) {
    int status = 0;
    // The driver fills a whole int, so it goes to a local first and only its low byte reaches the
    // caller, whose buffer may be a single byte.
    if (ioctl(o->fd, LPGETSTATUS, &status) != 0) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    *static_cast<BYTE *>(out) = static_cast<BYTE>(status);
    if (returned) *returned = 1;
    return TRUE;
  }
  if (code == IOCTL_USBPRINT_SOFT_RESET) return TRUE;
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}
