// The DOS devices behind serial, parallel and other device ports: each is opened
// through a "NONSPOOLED_" name of its own, so that the spooler's redirection of the
// port's name does not send the data back into the spooler.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitors/nullsink/nullsink.h"

namespace {

// Opens and closes the real device behind a port and sets its line parameters and timeouts.
// Opening looks up the port's DOS name, skips the spooler's own pipe among the targets, defines a
// private name for the remaining one and opens that. Serial ports share one handle, counted by
// open_count under g_nullsink_lock; the last release closes it and removes the private name. The
// target noted at opening lets device_target_changed tell later whether the name leads elsewhere.
const DWORD k_default_retry_seconds = 45;

// Drops one trailing colon, since DOS device names are looked up without it: "COM1:" becomes
// "COM1".
std::wstring without_colon(LPCWSTR name) {
  std::wstring n = name;
  if (!n.empty() && n.back() == L':') n.pop_back();
  return n;
}

// Opening and removal both build the name here, so they agree on it: "COM1:" gives
// "NONSPOOLED_COM1".
std::wstring nonspooled_name(const nullsink_port *p) { return L"NONSPOOLED_" + without_colon(p->name); }

// The port's text in the monitor's "Ports" key, such as "9600,n,8,1".
std::wstring port_settings(const nullsink_port *p) {
  const nullsink_monitor *m = p->monitor;
  const MONITORREG *reg = m->init.pMonitorReg;
  std::wstring out;
  HANDLE key = nullptr;
  if (!reg || !reg->fpOpenKey ||
      reg->fpOpenKey(m->init.hckRegistryRoot, L"Ports", KEY_READ, &key, m->init.hSpooler) != ERROR_SUCCESS)
    return out;
  WCHAR text[256];
  // One character is held back for the NUL written below, because a registry string need not end
  // with one. A longer value makes the query fail, and the result is empty.
  DWORD size = sizeof text - sizeof(WCHAR), type = 0;
  if (reg->fpQueryValue(key, p->name, &type, reinterpret_cast<PBYTE>(text), &size, m->init.hSpooler) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    text[size / sizeof(WCHAR)] = 0;
    out = text;
  }
  reg->fpCloseKey(key, m->init.hSpooler);
  return out;
}

void apply_settings(nullsink_port *p) {
  COMMTIMEOUTS t{};
  if (is_serial_port(p->name)) {
    // Filled with the current state first, because BuildCommDCBW changes only the members that the
    // text mentions.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // a line whose settings cannot be read stays open without them
    if (!GetCommState(p->handle, &dcb)) return;
    std::wstring text = port_settings(p);
    if (!text.empty() && BuildCommDCBW(text.c_str(), &dcb)) SetCommState(p->handle, &dcb);
    // In milliseconds: a read ends after a gap of 200 between bytes or after 5 seconds in all, a
    // write after 30 seconds.
    t.ReadIntervalTimeout = 200;
    t.ReadTotalTimeoutConstant = 5000;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = 30000;
  } else {
    // The setting is in seconds and the timeout in milliseconds, so 45 becomes 45000.
    t.WriteTotalTimeoutConstant = retry_timeout_seconds() * 1000;
  }
  SetCommTimeouts(p->handle, &t);
  p->flags |= PORT_CONFIGURED;
}

}  // namespace

// Reads the registry on every call, so a changed value applies to the next device opened. A
// missing key, another value type or text that is no number gives 45.
DWORD retry_timeout_seconds() {
  HKEY key = nullptr;
  DWORD value = k_default_retry_seconds;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return value;
  WCHAR text[64];
  DWORD size = sizeof text - sizeof(WCHAR), type = 0;
  if (RegQueryValueExW(key, L"TransmissionRetryTimeout", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    text[size / sizeof(WCHAR)] = 0;
    unsigned long v;
    if (swscanf(text, L"%lu", &v) == 1) value = static_cast<DWORD>(v);
  }
  RegCloseKey(key);
  return value;
}

bool open_nonspooled_device(nullsink_port *p, bool *is_device) {
  *is_device = false;
  // A serial port that is already open keeps its handle, so no second private name is defined.
  if (is_serial_port(p->name) && p->handle) {
    *is_device = true;
    return true;
  }
  // The device names are looked up and defined as the spooler's account; the client's identity is
  // back before the device is opened.
  HANDLE token = RevertToPrinterSelf();
  std::wstring dos = without_colon(p->name);
  WCHAR targets[4096];
  DWORD n = QueryDosDeviceW(dos.c_str(), targets, 4096);
  if (n == 0) {
    // not a device: the caller takes the name as a file path
    ImpersonatePrinterClient(token);
    return true;
  }
  *is_device = true;
  free(p->device_target);
  // Copies only the first string of the target list, the same one device_target_changed compares
  // against.
  p->device_target = static_cast<LPWSTR>(calloc(wcslen(targets) + 1, sizeof(WCHAR)));
  if (p->device_target) wcscpy(p->device_target, targets);
  // The targets are strings in a row, ended by an empty one. The loop steps over entries that
  // equal the spooler's pipe for this port; if nothing else is left, the call fails with
  // ERROR_FILE_NOT_FOUND.
  std::wstring spooler = std::wstring(L"\\Device\\NamedPipe\\Spooler\\") + p->name;
  const WCHAR *target = targets;
  while (*target && spooler == target) target += wcslen(target) + 1;
  std::wstring own = nonspooled_name(p);
  // Definitions of one name stack up, so a leftover from earlier is removed before the new one is
  // made.
  DefineDosDeviceW(DDD_REMOVE_DEFINITION, own.c_str(), nullptr);
  bool ok = *target && DefineDosDeviceW(DDD_RAW_TARGET_PATH, own.c_str(), target);
  ImpersonatePrinterClient(token);
  if (!ok) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::wstring path = L"\\\\.\\" + own;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Kept across the removal, whose calls may replace the last error.
    DWORD e = GetLastError();
    remove_nonspooled_device(p);
    SetLastError(e);
    return false;
  }
  p->handle = h;
  p->flags |= PORT_DOS_DEVICE;
  if (is_serial_port(p->name) || is_parallel_port(p->name)) apply_settings(p);
  return true;
}

void remove_nonspooled_device(nullsink_port *p) {
  std::wstring own = nonspooled_name(p);
  // The name was defined as the spooler's account and is removed under the same one.
  HANDLE token = RevertToPrinterSelf();
  DefineDosDeviceW(DDD_REMOVE_DEFINITION, own.c_str(), nullptr);
  ImpersonatePrinterClient(token);
}

// Works on a port that is not open too. It leaves device_target alone; release_serial_port frees
// that itself.
void close_device(nullsink_port *p) {
  if (p->handle) CloseHandle(p->handle);
  p->handle = nullptr;
  if (p->flags & PORT_DOS_DEVICE) remove_nonspooled_device(p);
  p->flags &= ~static_cast<DWORD>(PORT_DOS_DEVICE | PORT_CONFIGURED);
}

bool open_serial_port(nullsink_port *p) {
  EnterCriticalSection(&g_nullsink_lock);
  bool device = false;
  if (!p->handle) open_nonspooled_device(p, &device);
  // The handle decides, not the return value above, which is also true for a name that is no
  // device.
  bool ok = p->handle != nullptr;
  if (ok) ++p->open_count;
  LeaveCriticalSection(&g_nullsink_lock);
  // Set after the lock is left. Every failure gets this one code.
  if (!ok) SetLastError(ERROR_PRINTER_NOT_FOUND);
  return ok;
}

void release_serial_port(nullsink_port *p) {
  EnterCriticalSection(&g_nullsink_lock);
  // A release without a matching open does nothing, as the count is tested before it is lowered.
  if (p->open_count && --p->open_count == 0) {
    close_device(p);
    free(p->device_target);
    p->device_target = nullptr;
  }
  LeaveCriticalSection(&g_nullsink_lock);
}

// Also true when the device name no longer exists or no target was noted.
bool device_target_changed(const nullsink_port *p) {
  WCHAR targets[4096];
  std::wstring dos = without_colon(p->name);
  if (!QueryDosDeviceW(dos.c_str(), targets, 4096)) return true;
  return !p->device_target || wcscmp(p->device_target, targets) != 0;
}
