// SetPortW's port status, the spooler router's impersonation calls and the system
// version that monitors ask for.
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/machine.h"
#include "platform/spool_host.h"
#include "platform/text.h"

namespace platform {

// Keeps two tables behind one mutex: the last status reported for a port, written by SetPortW and
// copied out by spool_port_status, and the port lists that monitors hand in. Names are folded
// before they are compared, so letter case does not matter. The impersonated account is separate,
// per-thread state that needs no lock: RevertToPrinterSelf moves it into a heap token, and
// ImpersonatePrinterClient puts it back and frees the token. GetVersionExW shares nothing with the
// rest and reads the registry.
extern thread_local std::string t_impersonated_account;

namespace {

std::mutex &status_mutex() {
  static auto *m = new std::mutex;
  return *m;
}
std::map<std::string, port_status_record> &status_table() {
  static auto *t = new std::map<std::string, port_status_record>;
  return *t;
}

// The token RevertToPrinterSelf hands out: the client account to return to.
struct client_token {
  uint32_t magic = 0x4B4F5450;  // "PTOK"
  std::string account;
};

}  // namespace

bool spool_port_status(const std::string &port, port_status_record *out) {
  std::lock_guard<std::mutex> lock(status_mutex());
  auto it = status_table().find(fold_case(port));
  if (it == status_table().end()) return false;
  if (out) *out = it->second;
  return true;
}

namespace {
std::vector<monitor_port_record> &monitor_ports() {
  static auto *v = new std::vector<monitor_port_record>;
  return *v;
}
}  // namespace

// Replaces the monitor's whole set: the records of other monitors are kept first and the new ones
// appended, so an empty list removes the monitor's ports.
void spool_set_monitor_ports(const std::string &monitor, const std::vector<monitor_port_record> &ports) {
  std::lock_guard<std::mutex> lock(status_mutex());
  auto &all = monitor_ports();
  std::vector<monitor_port_record> keep;
  for (const auto &p : all)
    if (fold_case(p.monitor) != fold_case(monitor)) keep.push_back(p);
  keep.insert(keep.end(), ports.begin(), ports.end());
  all.swap(keep);
}

std::vector<monitor_port_record> spool_monitor_ports() {
  std::lock_guard<std::mutex> lock(status_mutex());
  return monitor_ports();
}

void set_thread_account(const std::string &account) { t_impersonated_account = account; }
std::string thread_account() { return t_impersonated_account; }

}  // namespace platform

using namespace platform;

BOOL SetPortW(LPWSTR server, LPWSTR port, DWORD level, LPBYTE info) {
  if (server && *server) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  if (!port || !*port || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (level != 3) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const auto *pi = reinterpret_cast<const PORT_INFO_3W *>(info);
  if (pi->dwSeverity > PORT_STATUS_TYPE_INFO || pi->dwStatus > PORT_STATUS_POWER_SAVE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(status_mutex());
  // The first status for a port creates its record; the name is not checked against the monitors'
  // ports.
  port_status_record &r = status_table()[fold_case(wide_to_utf8(port))];
  r.status = pi->dwStatus;
  r.text = pi->pszStatus ? wide_to_utf8(pi->pszStatus) : "";
  r.severity = pi->dwSeverity;
  ++r.changes;
  r.recent.push_back(r.text);
  // Keeps the 16 newest texts: the 17th call drops the first one, while changes goes on counting.
  if (r.recent.size() > 16) r.recent.erase(r.recent.begin());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The caller owns the token until ImpersonatePrinterClient takes it. A thread without a client
// gets one too, with an empty account.
HANDLE RevertToPrinterSelf(void) {
  auto *t = new client_token;
  t->account = t_impersonated_account;
  t_impersonated_account.clear();
  return t;
}

BOOL ImpersonatePrinterClient(HANDLE token) {
  auto *t = static_cast<client_token *>(token);
  if (!t || t->magic != 0x4B4F5450) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  t_impersonated_account = t->account;
  t->magic = 0;
  delete t;
  return TRUE;
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // the layer stands in for a current system, unless HKLM "SYSTEM\Platform" names another
  // one ("Version", for example "6.0")
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 19045;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char value[32] = {};
    // The size leaves out the last byte, which stays zero so that sscanf finds an end. "6.1" gives
    // 6 and 1; "6" alone matches one number and the defaults stay.
    DWORD size = sizeof value - 1, type = 0;
    unsigned major = 0, minor = 0;
    if (RegQueryValueExA(key, "Version", nullptr, &type, reinterpret_cast<BYTE *>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ && sscanf(value, "%u.%u", &major, &minor) == 2 && major > 0 && major < 100 && minor < 100) {
      info->dwMajorVersion = major;
      info->dwMinorVersion = minor;
    }
    RegCloseKey(key);
  }
  info->dwPlatformId = 2;
  info->szCSDVersion[0] = 0;
  return TRUE;
}
