// The port monitor's configuration commands (XcvOpenPort / XcvDataPort / XcvClosePort).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitors/nullsink/nullsink.h"

namespace {

// Carries out the configuration commands that reach the monitor through an Xcv handle. XcvOpenPort
// creates the handle with the rights it was granted and links it into the monitor's list,
// XcvDataPort looks up the command by name and runs it, and XcvClosePort unlinks and frees the
// handle. Commands that change settings check the granted rights themselves. A port lives in two
// places, the monitor's list in memory, guarded by g_nullsink_lock, and the monitor's "Ports"
// registry key, which is written as the spooler's account.
const WCHAR *k_windows_key = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
const WCHAR *k_ports_key = L"Ports";

// Null for a null handle and for a block without the expected signature, so callers can reject
// both with one test.
nullsink_xcv *xcv_of(HANDLE h) {
  auto *x = static_cast<nullsink_xcv *>(h);
  return x && x->signature == NULLSINK_XCV_SIGNATURE ? x : nullptr;
}

// Tests the rights recorded when the handle was opened, not those of the thread that sends the
// command.
bool admin(const nullsink_xcv *x) { return (x->granted & SERVER_ACCESS_ADMINISTER) != 0; }

// A wide name with its NUL that fills the input exactly; null otherwise.
LPCWSTR name_input(PBYTE in, DWORD size) {
  // The size is in bytes, NUL included: "LPT1:" needs 12. An odd size is refused, and two zero
  // bytes pass as an empty name. The result points into the caller's buffer and is valid only as
  // long as that is.
  if (!in || size < sizeof(WCHAR) || size % sizeof(WCHAR)) return nullptr;
  auto *w = reinterpret_cast<LPCWSTR>(in);
  size_t chars = size / sizeof(WCHAR);
  // The last character is tested first, which keeps wcslen inside the buffer. The length test then
  // refuses a NUL in the middle, where the name would end early.
  if (w[chars - 1] != 0 || wcslen(w) + 1 != chars) return nullptr;
  return w;
}

// Reports the needed size even when the buffer is too small, so the caller can repeat the command
// with four bytes.
DWORD put_dword(DWORD value, PBYTE out, DWORD out_size, PDWORD needed) {
  if (needed) *needed = sizeof(DWORD);
  if (!out || out_size < sizeof(DWORD)) return ERROR_INSUFFICIENT_BUFFER;
  memcpy(out, &value, sizeof value);
  return ERROR_SUCCESS;
}

// Stores the timeout as text, without checking that it is a number. The reader,
// retry_timeout_seconds, falls back to its default when the text does not parse.
DWORD configure_lpt(nullsink_xcv *x, PBYTE in, DWORD size, PBYTE, DWORD, PDWORD) {
  if (!admin(x)) return ERROR_ACCESS_DENIED;
  LPCWSTR text = name_input(in, size);
  if (!text) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, k_windows_key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                            &key, nullptr);
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  // The size covers the terminating NUL, as a REG_SZ value requires; name_input has made sure that
  // it is there.
  rc = RegSetValueExW(key, L"TransmissionRetryTimeout", 0, REG_SZ, in, size);
  RegCloseKey(key);
  return static_cast<DWORD>(rc);
}

// Adds the port to the list first and to the registry second, and takes it off the list again if
// the second step fails, so that both agree.
DWORD add_port(nullsink_xcv *x, PBYTE in, DWORD size, PBYTE, DWORD, PDWORD) {
  if (!admin(x)) return ERROR_ACCESS_DENIED;
  LPCWSTR name = name_input(in, size);
  if (!name) return ERROR_INVALID_PARAMETER;
  DWORD error = 0;
  // Called before the lock is taken, because it enters the same lock briefly and then waits for
  // the spooler's port list.
  if (port_exists(nullptr, name, &error, x->monitor)) return ERROR_ALREADY_EXISTS;
  if (error) return error;
  EnterCriticalSection(&g_nullsink_lock);
  nullsink_port *p = add_port_entry(x->monitor, name);
  LeaveCriticalSection(&g_nullsink_lock);
  if (!p) return GetLastError();
  if (!write_port_registry_value(x->monitor, name)) {
    // Saved before the clean-up, whose calls may change the last error.
    DWORD e = GetLastError();
    EnterCriticalSection(&g_nullsink_lock);
    remove_port_entry(x->monitor, name);
    LeaveCriticalSection(&g_nullsink_lock);
    return e ? e : ERROR_CAN_NOT_COMPLETE;
  }
  return ERROR_SUCCESS;
}

DWORD delete_port(nullsink_xcv *x, PBYTE in, DWORD size, PBYTE, DWORD, PDWORD) {
  if (!admin(x)) return ERROR_ACCESS_DENIED;
  LPCWSTR name = name_input(in, size);
  if (!name) return ERROR_INVALID_PARAMETER;
  // the monitor's own ports stay: every queue of the installation may print to them
  if (is_file_port(name) || same_text(name, L"KALMNUL")) return ERROR_ACCESS_DENIED;
  EnterCriticalSection(&g_nullsink_lock);
  // The search and the removal are one step under the lock, so of two callers deleting the same
  // port only one finds it.
  bool found = remove_port_entry(x->monitor, name);
  LeaveCriticalSection(&g_nullsink_lock);
  if (!found) return ERROR_FILE_NOT_FOUND;
  delete_port_registry_value(x->monitor, name);
  return ERROR_SUCCESS;
}

// The answer is a DWORD of 0 or 1 in the output buffer; the return code tells only whether the
// question could be answered.
DWORD exists_command(nullsink_xcv *x, PBYTE in, DWORD size, PBYTE out, DWORD out_size, PDWORD needed) {
  LPCWSTR name = name_input(in, size);
  if (!name) return ERROR_INVALID_PARAMETER;
  if (needed) *needed = sizeof(DWORD);
  // Checked ahead of the search, so that a call that only asks for the size does not list all
  // ports.
  if (!out || out_size < sizeof(DWORD)) return ERROR_INSUFFICIENT_BUFFER;
  DWORD error = 0;
  BOOL exists = port_exists(nullptr, name, &error, x->monitor);
  if (error) return error;
  return put_dword(static_cast<DWORD>(exists), out, out_size, needed);
}

// Serial ports, parallel ports and "FILE" are valid without a test. Any other name has to open for
// writing, as something that exists or as a new file.
DWORD is_valid(nullsink_xcv *, PBYTE in, DWORD size, PBYTE, DWORD, PDWORD) {
  LPCWSTR name = name_input(in, size);
  if (!name) return ERROR_INVALID_PARAMETER;
  if (is_serial_port(name) || is_parallel_port(name) || same_text(name, L"FILE")) return ERROR_SUCCESS;
  // OPEN_EXISTING leaves the contents of an existing file as they are.
  HANDLE h = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // a new file that is gone again once the test is done
    h = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    // CREATE_NEW fails for a file that exists, so the deletion below can only hit the file created
    // here. The error returned is that of this second attempt.
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(h);
    DeleteFileW(name);
    return ERROR_SUCCESS;
  }
  CloseHandle(h);
  return ERROR_SUCCESS;
}

DWORD get_timeout(nullsink_xcv *, PBYTE, DWORD, PBYTE out, DWORD out_size, PDWORD needed) {
  return put_dword(retry_timeout_seconds(), out, out_size, needed);
}

DWORD set_comm_config(nullsink_xcv *x, PBYTE in, DWORD size, PBYTE, DWORD, PDWORD) {
  if (!admin(x)) return ERROR_ACCESS_DENIED;
  auto *config = reinterpret_cast<LPCOMMCONFIG>(in);
  // At least four bytes are needed before dwSize, the first member of the record, may be read.
  if (!in || size < sizeof(DWORD)) return ERROR_INVALID_PARAMETER;
  // the handle's object names the port: "COM1:" is the device COM1
  std::wstring device = x->object;
  bool port = !device.empty() && device.back() == L':';
  if (port) device.pop_back();
  // The record states its own length. One that claims more bytes than were passed in is refused,
  // since the call below reads dwSize bytes.
  if (size < config->dwSize) return ERROR_INVALID_PARAMETER;
  return SetDefaultCommConfigW(port ? device.c_str() : nullptr, config, config->dwSize) ? ERROR_SUCCESS
                                                                                      : GetLastError();
}

DWORD get_comm_config(nullsink_xcv *, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size, PDWORD needed) {
  static_assert(sizeof(COMMCONFIG) == 52, "the record the command answers with");
  LPCWSTR name = name_input(in, in_size);
  // The buffer is checked before the name, so a call that only asks for the size gets its answer
  // whatever the name is.
  if (!out || out_size < sizeof(COMMCONFIG)) {
    if (needed) *needed = sizeof(COMMCONFIG);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (!name) return ERROR_INVALID_PARAMETER;
  auto *config = reinterpret_cast<LPCOMMCONFIG>(out);
  config->dwProviderSubType = PST_RS232;
  DWORD size = out_size;
  if (needed) *needed = out_size;
  return GetDefaultCommConfigW(name, config, &size) ? ERROR_SUCCESS : GetLastError();
}

// One row of the dispatch table. Every handler has the same signature, so those that need no input
// or output leave these parameters unnamed.
struct command {
  const WCHAR *name;
  DWORD (*run)(nullsink_xcv *, PBYTE, DWORD, PBYTE, DWORD, PDWORD);
};
// Names are compared exactly, including case. XcvDataPort does not check rights, so a handler
// added here that changes anything has to call admin itself.
const command k_commands[] = {{L"ConfigureLPTPortCommandOK", configure_lpt},
                              {L"AddPort", add_port},
                              {L"DeletePort", delete_port},
                              {L"PortExists", exists_command},
                              {L"PortIsValid", is_valid},
                              {L"GetTransmissionRetryTimeout", get_timeout},
                              {L"SetDefaultCommConfig", set_comm_config},
                              {L"GetDefaultCommConfig", get_comm_config}};

// The monitor's "Ports" key, acting as the spooler's account.
template <typename F>
bool with_ports_key(nullsink_monitor *m, F f) {
  // The registry functions come from the spooler; without them the helper fails with
  // ERROR_NOT_SUPPORTED.
  const MONITORREG *reg = m->init.pMonitorReg;
  if (!reg || !reg->fpCreateKey) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  // Drops the client's identity for the registry work. The token has to be given back on every
  // path after this line, which is why nothing returns before it is restored.
  HANDLE token = RevertToPrinterSelf();
  HANDLE key = nullptr;
  LONG rc = reg->fpCreateKey(m->init.hckRegistryRoot, k_ports_key, 0, KEY_WRITE, nullptr, &key, nullptr,
                             m->init.hSpooler);
  if (rc == ERROR_SUCCESS) {
    // The callback's result becomes the result of the whole call, and the key is closed whatever
    // it is.
    rc = f(reg, key);
    reg->fpCloseKey(key, m->init.hSpooler);
  }
  ImpersonatePrinterClient(token);
  // Set after the identity is restored, so that this call cannot overwrite it. add_port reads the
  // error from here.
  SetLastError(static_cast<DWORD>(rc));
  return rc == ERROR_SUCCESS;
}

}  // namespace

// The port's name is the name of the registry value; port_settings reads the data under the same
// name.
bool write_port_registry_value(nullsink_monitor *m, LPCWSTR name) {
  return with_ports_key(m, [&](const MONITORREG *reg, HANDLE key) {
    const WCHAR empty[1] = {0};
    return reg->fpSetValue(key, name, REG_SZ, reinterpret_cast<const BYTE *>(empty), sizeof empty, m->init.hSpooler);
  });
}

// Fails, with the registry's code as last error, when there is no value of that name.
bool delete_port_registry_value(nullsink_monitor *m, LPCWSTR name) {
  return with_ports_key(m, [&](const MONITORREG *reg, HANDLE key) {
    return reg->fpDeleteValue(key, name, m->init.hSpooler);
  });
}

// Asks the spooler's own port list; a listing that fails counts as "exists", so that
// nothing is added over a port the spooler may know.
bool port_exists(LPCWSTR server, LPCWSTR name, DWORD *error, nullsink_monitor *m) {
  if (error) *error = 0;
  // the monitor's own ports are the spooler's even before it has asked for them again
  if (m) {
    EnterCriticalSection(&g_nullsink_lock);
    bool own = false;
    // Temporary ports are passed over here, so they count only if the spooler lists them itself.
    for (nullsink_port *p = m->ports; p && !own; p = p->next) own = !(p->flags & PORT_TEMPORARY) && same_text(p->name, name);
    LeaveCriticalSection(&g_nullsink_lock);
    if (own) return true;
  }
  DWORD needed = 0, count = 0;
  // The call without a buffer is expected to fail with ERROR_INSUFFICIENT_BUFFER and to yield the
  // size. Any other outcome is settled here without a second call.
  if (EnumPortsW(const_cast<LPWSTR>(server), 1, nullptr, 0, &needed, &count) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return needed != 0 || GetLastError() != ERROR_SUCCESS;
  auto *buf = static_cast<BYTE *>(calloc(1, needed));
  // If the list has grown since the size was asked, this call fails and the name counts as
  // existing.
  if (!buf || !EnumPortsW(const_cast<LPWSTR>(server), 1, buf, needed, &needed, &count)) {
    free(buf);
    return true;
  }
  bool found = false;
  const auto *pi = reinterpret_cast<const PORT_INFO_1W *>(buf);
  // The names lie inside buf, so the comparison has to be finished before it is freed.
  for (DWORD i = 0; i < count && !found; ++i) found = same_text(pi[i].pName, name);
  free(buf);
  return found;
}

BOOL XcvOpenPort(HANDLE monitor, LPCWSTR object, ACCESS_MASK granted, PHANDLE handle) {
  auto *m = static_cast<nullsink_monitor *>(monitor);
  if (!m || m->signature != NULLSINK_MONITOR_SIGNATURE || !handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *handle = nullptr;
  // Zeroed memory leaves the next pointer null, as the last element of the list needs it.
  auto *x = static_cast<nullsink_xcv *>(calloc(1, sizeof(nullsink_xcv)));
  if (!x) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  x->signature = NULLSINK_XCV_SIGNATURE;
  x->size = sizeof(nullsink_xcv);
  swprintf(x->object, NULLSINK_MAX_NAME + 1, L"%ls", object ? object : L"");
  x->granted = granted;
  x->monitor = m;
  // The list is shared with XcvClosePort. Walking the links rather than the elements lets an empty
  // list take the same path as a filled one.
  EnterCriticalSection(&g_nullsink_lock);
  nullsink_xcv **link = &m->xcvs;
  while (*link) link = &(*link)->next;
  *link = x;
  LeaveCriticalSection(&g_nullsink_lock);
  *handle = x;
  return TRUE;
}

// Return codes are Win32 errors, with 0 for success. An unknown command gets the same
// ERROR_INVALID_PARAMETER as a bad handle.
DWORD XcvDataPort(HANDLE xcv, LPCWSTR command_name, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
                  PDWORD needed) {
  nullsink_xcv *x = xcv_of(xcv);
  if (!x || !command_name) return ERROR_INVALID_PARAMETER;
  for (const auto &c : k_commands)
    if (wcscmp(c.name, command_name) == 0) return c.run(x, in, in_size, out, out_size, needed);
  return ERROR_INVALID_PARAMETER;
}

BOOL XcvClosePort(HANDLE xcv) {
  nullsink_xcv *x = xcv_of(xcv);
  if (!x) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  EnterCriticalSection(&g_nullsink_lock);
  nullsink_xcv **link = &x->monitor->xcvs;
  while (*link && *link != x) link = &(*link)->next;
  // Nothing is unlinked when the walk reached the end without finding the handle.
  if (*link) *link = x->next;
  LeaveCriticalSection(&g_nullsink_lock);
  x->signature = 0;
  free(x);
  return TRUE;
}
