// The frame of the language monitor: its entry, function table and records, the port
// and job lists under the monitor lock, its registry values, its log and the port
// status texts it gives the spooler.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/os/os_class.h"
#include "monitors/langwatch/langwatch.h"

// A thread may enter it again while holding it. PJLMonShutdown depends on that: it holds the lock
// when it calls DeletePortEntry, which enters it once more.
CRITICAL_SECTION g_monitor_lock;
DWORD g_eoj_timeout = 60000;
DWORD g_debug_filter = 1;
DWORD g_poll_job_ms = 1000;
DWORD g_pipe_timeout_ms = 60000;
DWORD g_poll_idle_ms = 5000;

namespace {

DWORD g_debug_monitor = 1;
// the log file: opened at the first message; a failed open is not tried again
FILE *g_log = nullptr;
bool g_log_tried = false;

// Runs when the library is loaded, so the lock is ready before InitializePrintMonitor2 or any
// other entry can use it.
__attribute__((constructor)) void dll_attach() { InitializeCriticalSection(&g_monitor_lock); }
// the spooler unloads the monitor only at its own end
__attribute__((destructor)) void dll_detach() {
  if (g_log) fclose(g_log);
  DeleteCriticalSection(&g_monitor_lock);
}

// OwningThread holds the owner's thread id in a handle-typed field, hence the cast. The test needs
// no lock: the field can equal this thread's id only if this thread stored it.
bool lock_held() {
  return g_monitor_lock.OwningThread == reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId()));
}

// g_log_tried is set before anything can fail, so an early return is final until
// InitializePrintMonitor2 clears it, and log_vwrite does not retry at each message.
void open_log() {
  g_log_tried = true;
  char dir[260];
  std::string path;
  if (get_log_directory(dir) == 0) {
    path = dir;
  } else {
    char sys[260];
    UINT n = GetSystemDirectoryA(sys, sizeof sys);
    if (n == 0 || n >= sizeof sys) return;
    path = sys;
  }
  if (!path.empty() && path.back() != '/') path += '/';
  path += "langwatch.log";
  // keep only the last 0x20000 bytes of an older file
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A file of 200000 bytes loses its first 68928 and keeps the last 131072. The tail is in memory
  // before the second fopen empties the file, and a short read leaves the file untouched.
  if (!ec && size > 0x20000) {
    FILE *in = fopen(path.c_str(), "rbe");
    if (in) {
      std::string tail(0x20000, '\0');
      bool ok = fseek(in, -0x20000L, SEEK_END) == 0 && fread(tail.data(), 1, tail.size(), in) == tail.size();
      fclose(in);
      FILE *out = ok ? fopen(path.c_str(), "wbe") : nullptr;
      if (out) {
        fwrite(tail.data(), 1, tail.size(), out);
        fclose(out);
      }
    }
  }
  // the log names jobs and their owners: the spooler's account's alone
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) fchmod(fd, 0600);
  g_log = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (!g_log) {
    if (fd >= 0) close(fd);
    return;
  }
  setvbuf(g_log, nullptr, _IONBF, 0);
  char when[64];
  langwatch_time_text(when, sizeof when);
  fprintf(g_log, "\n****************************\nLog file started: %s", when);
  fflush(g_log);
}

// The result says whether the whole text fitted into 2047 characters, not whether it reached the
// file; with logging off the text is still formatted so that the answer stays the same.
bool log_vwrite(const char *format, va_list ap) {
  if (!format) return false;
  char text[2048];
  int n = vsnprintf(text, sizeof text, format, ap);
  bool fitted = n >= 0 && n < static_cast<int>(sizeof text);
  if (!g_debug_monitor) return fitted;
  if (!g_log && !g_log_tried) open_log();
  if (g_log) {
    fputs(text, g_log);
    fflush(g_log);
  }
  return fitted;
}

LangMonitor *monitor_of(HANDLE h) {
  auto *m = static_cast<LangMonitor *>(h);
  return m && m->signature == LANGWATCH_SIGNATURE ? m : nullptr;
}

void PJLMonShutdown(HANDLE monitor) {
  langwatch_log_printf("PJLMonShutdown called\n");
  LangMonitor *m = monitor_of(monitor);
  if (!m) {
    SetLastError(ERROR_INVALID_PARAMETER);
    langwatch_log_printf("PJLMonShutdown returned (invalid parameter)\n");
    return;
  }
  // every ClosePort takes its port out of the list
  while (m->ports) {
    IniPort *p = m->ports;
    PJLMonClosePort(p);
    // p may already be freed by PJLMonClosePort and is compared only as a pointer. If it still
    // heads the list it is removed here, so that the loop moves on to the next port.
    if (m->ports == p) {
      monitor_lock_enter();
      DeletePortEntry(m, p);
      monitor_lock_leave();
    }
  }
  free(m->server_name);
  m->signature = 0;
  free(m);
}

// Hands the request to the port's own function table with the handle stored there, not the
// IniPort. A port without this function gets the same ERROR_INVALID_PARAMETER as a bad argument,
// but no last error is set here.
DWORD PJLMonSendRecvBidiDataFromPort(HANDLE port, DWORD access_bit, LPCWSTR action, PBIDI_REQUEST_CONTAINER request,
                                     PBIDI_RESPONSE_CONTAINER *response) {
  langwatch_log_printf("PJLMonSendRecvBidiDataFromPort called AccessBit=%x Action=%ls\n", access_bit,
                       action ? action : L"");
  auto *p = static_cast<IniPort *>(port);
  if (!valid_port(p) || !action || !request) {
    SetLastError(ERROR_INVALID_PARAMETER);
    langwatch_log_printf("PJLMonSendRecvBidiDataFromPort returned (invalid parameter)\n");
    return ERROR_INVALID_PARAMETER;
  }
  if (!p->fn.pfnSendRecvBidiDataFromPort) return ERROR_INVALID_PARAMETER;
  return p->fn.pfnSendRecvBidiDataFromPort(p->port_handle, access_bit, action, request, response);
}

// The entries go by position, so a function must stand in its MONITOR2 slot and a null marks one
// not offered. cbSize leaves out the last three slots; InitializePrintMonitor2 sets it again and
// for Windows 5.0 counts 18 pointers, the last being PJLMonShutdown.
MONITOR2 g_table = {
    sizeof(MONITOR2) - 3 * sizeof(void *),  // up to SendRecvBidiDataFromPort
    nullptr,
    nullptr,
    PJLMonOpenPortEx,
    PJLMonStartDocPort,
    PJLMonWritePort,
    PJLMonReadPort,
    PJLMonEndDocPort,
    PJLMonClosePort,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    PJLMonGetPrinterDataFromPort,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    PJLMonShutdown,
    PJLMonSendRecvBidiDataFromPort,
    nullptr,
    nullptr,
    nullptr,
};

HANDLE new_event(BOOL manual, BOOL set) { return CreateEventW(nullptr, manual, set, nullptr); }

}  // namespace

// ---------------------------------------------------------------- log

bool langwatch_log_printf(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = log_vwrite(format, ap);
  va_end(ap);
  return ok;
}

// The prefix is the port's instance, as in "12#", or "-1#" without a port. The result concerns the
// message alone, not the prefix.
bool langwatch_port_log(const IniPort *port, const char *format, ...) {
  langwatch_log_printf("%d#", port ? port->instance : -1);
  va_list ap;
  va_start(ap, format);
  bool ok = log_vwrite(format, ap);
  va_end(ap);
  return ok;
}

void langwatch_time_text(char *out, size_t size) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  snprintf(out, size, "%.02d-%.02d-%.02d %.02d:%.02d:%.02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
           t.wSecond);
}

// ---------------------------------------------------------------- lock

void monitor_lock_check() {
  if (!lock_held()) langwatch_log_printf("langwatch: Not in spooler semaphore !!\n");
}
void monitor_lock_enter() { EnterCriticalSection(&g_monitor_lock); }
void monitor_lock_leave() {
  monitor_lock_check();
  LeaveCriticalSection(&g_monitor_lock);
}

// ---------------------------------------------------------------- entry

extern "C" __attribute__((visibility("default"))) LPMONITOR2 InitializePrintMonitor2(PMONITORINIT init,
                                                                                      PHANDLE monitor_handle) {
  // a new spooler session writes a new log section
  if (g_log) fclose(g_log);
  g_log = nullptr;
  g_log_tried = false;
  g_debug_monitor = 1;
  if (init && init->pMonitorReg && init->pMonitorReg->fpQueryValue) {
    // a log switched off in the registry is never opened, not even for these lines
    DWORD on = 1, size = sizeof on, type = 0;
    // Read directly because read_monitor_dword needs a LangMonitor, which does not exist yet, and
    // would write a missing value back.
    if (init->pMonitorReg->fpQueryValue(init->hckRegistryRoot, L"DebugMonitor", &type, reinterpret_cast<PBYTE>(&on),
                                        &size, init->hSpooler) == ERROR_SUCCESS &&
        size == sizeof on)
      g_debug_monitor = on;
  }
  langwatch_log_printf("Kalmoor Language Monitor version 2.00\n");
  langwatch_log_printf("InitializePrintMonitor2 was called\n");
  if (monitor_handle) *monitor_handle = nullptr;
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  // Windows 5.0 knows no SendRecvBidiDataFromPort: its table ends before it
  g_table.cbSize = GetVersionExW(&v) && v.dwMajorVersion == 5 && v.dwMinorVersion == 0
                       ? static_cast<DWORD>(sizeof(DWORD) + 18 * sizeof(void *))
                       : static_cast<DWORD>(sizeof(MONITOR2) - 3 * sizeof(void *));
  if (!init || !monitor_handle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto *m = static_cast<LangMonitor *>(calloc(1, sizeof(LangMonitor)));
  const WCHAR *server = init->pszServerName ? init->pszServerName : L"";
  LPWSTR copy = m ? static_cast<LPWSTR>(calloc(wcslen(server) + 1, sizeof(WCHAR))) : nullptr;
  if (!m || !copy) {
    free(m);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  wcscpy(copy, server);
  m->server_name = copy;
  m->signature = LANGWATCH_SIGNATURE;
  m->registry = init->pMonitorReg;
  m->registry_root = init->hckRegistryRoot;
  m->spooler = init->hSpooler;
  LONG err = 0;
  if (read_monitor_dword(m, nullptr, L"EOJTimeout", &g_eoj_timeout, 60000, &err) != 0) {
    langwatch_log_printf("UpdateTimeoutsFromRegistry: Failed with %d\n", static_cast<int>(err));
    langwatch_log_printf("InitializePrintMonitor: update timeouts failed\n");
  }
  if (read_monitor_dword(m, nullptr, L"PipeTimeout", &g_pipe_timeout_ms, 60000, &err) != 0)
    langwatch_log_printf("InitializePrintMonitor: PipeTimeout failed with %d\n", static_cast<int>(err));
  if (g_pipe_timeout_ms < 100) g_pipe_timeout_ms = 100;
  g_poll_job_ms = 1000;
  g_poll_idle_ms = 5000;
  if (UpdateDebugFlagsRegistry(m) != 0) langwatch_log_printf("InitializePrintMonitor: update debug flags failed\n");
  *monitor_handle = m;
  return &g_table;
}

// ---------------------------------------------------------------- registry values

int read_monitor_dword(LangMonitor *monitor, LPCWSTR key, LPCWSTR value, DWORD *target, DWORD fallback,
                       LONG *error) {
  // Returns 0 also when the value was missing and the default could be stored. When storing fails
  // the result is the error code, yet *target already holds the fallback; only invalid arguments
  // leave *target untouched.
  if (error) *error = 0;
  if (!monitor || !monitor->registry || !target) return ERROR_INVALID_PARAMETER;
  const MONITORREG *reg = monitor->registry;
  HANDLE k = monitor->registry_root;
  HANDLE sub = nullptr;
  if (key && *key && reg->fpCreateKey &&
      reg->fpCreateKey(k, key, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr, monitor->spooler) == ERROR_SUCCESS)
    k = sub;
  DWORD data = 0, size = sizeof data, type = 0;
  LONG rc = reg->fpQueryValue ? reg->fpQueryValue(k, value, &type, reinterpret_cast<PBYTE>(&data), &size,
                                                  monitor->spooler)
                              : ERROR_NOT_SUPPORTED;
  if (rc == ERROR_SUCCESS && size == sizeof data) {
    *target = data;
  } else {
    // missing or not 4 bytes: the default goes back into the registry
    *target = fallback;
    rc = reg->fpSetValue ? reg->fpSetValue(k, value, REG_DWORD, reinterpret_cast<const BYTE *>(&fallback),
                                           sizeof fallback, monitor->spooler)
                         : ERROR_NOT_SUPPORTED;
    if (error) *error = rc;
  }
  if (sub && reg->fpCloseKey) reg->fpCloseKey(sub, monitor->spooler);
  return rc == ERROR_SUCCESS ? 0 : static_cast<int>(rc);
}

// Stops after a failed DebugFilter, so g_debug_monitor then keeps its earlier value. In the second
// failure the flag is set before the message, which therefore follows the new setting.
int UpdateDebugFlagsRegistry(LangMonitor *monitor) {
  LONG err = 0;
  if (read_monitor_dword(monitor, nullptr, L"DebugFilter", &g_debug_filter, 1, &err) != 0) {
    langwatch_log_printf("UpdateDebugFlagsRegistry: DebugFilter failed with %d\n", static_cast<int>(err));
    return 1;
  }
  DWORD debug = 1;
  if (read_monitor_dword(monitor, nullptr, L"DebugMonitor", &debug, 1, &err) != 0) {
    g_debug_monitor = debug;
    langwatch_log_printf("UpdateDebugFlagsRegistry: DebugMonitor failed with %d\n", static_cast<int>(err));
    return 1;
  }
  g_debug_monitor = debug;
  return 0;
}

// ---------------------------------------------------------------- ports

bool valid_port(const IniPort *port) { return port && port->signature == LANGWATCH_SIGNATURE; }

// The caller must hold the monitor lock, as the new port becomes the head of the list. Creation is
// all or nothing: a null name, a failed allocation or a missing event releases everything and
// returns null.
IniPort *create_port_entry(LangMonitor *monitor, LPCWSTR port_name) {
  monitor_lock_check();
  // The arguments are manual reset and initial state. port_gate starts signalled and resets
  // itself, so it lets one waiter through at a time; status_idle starts signalled and stays so
  // until it is reset explicitly; the four between start unsignalled.
  HANDLE ev[6] = {new_event(FALSE, TRUE), new_event(FALSE, FALSE), new_event(FALSE, FALSE),
                  new_event(FALSE, FALSE), new_event(FALSE, FALSE), new_event(TRUE, TRUE)};
  auto *p = static_cast<IniPort *>(calloc(1, sizeof(IniPort)));
  LPWSTR name = port_name ? static_cast<LPWSTR>(calloc(wcslen(port_name) + 1, sizeof(WCHAR))) : nullptr;
  bool ok = p && name;
  for (HANDLE e : ev) ok = ok && e;
  if (!ok) {
    for (HANDLE e : ev)
      if (e) CloseHandle(e);
    free(name);
    free(p);
    return nullptr;
  }
  wcscpy(name, port_name);
  p->signature = LANGWATCH_SIGNATURE;
  p->port_name = name;
  p->port_gate = ev[0];
  p->status_wake = ev[1];
  p->filter_wake = ev[2];
  p->selphy_idle = ev[3];
  p->selphy_page_done = ev[4];
  p->status_idle = ev[5];
  // calloc left 0, which could be a real instance number; -1 stands for none and also shows in the
  // port log prefix.
  p->instance = -1;
  p->next = monitor->ports;
  monitor->ports = p;
  return p;
}

// The job must be off its list by now. filter needs delete so that its destructor closes the pipe
// and frees the buffer, while the record itself goes back with free.
void release_job(IniJob *job) {
  if (job->printer) ClosePrinter(job->printer);
  delete job->filter;
  free(job);
}

// link points at the pointer leading to the port, so the head and a later entry are unlinked the
// same way. A port not in this list is left alone, not freed.
void DeletePortEntry(LangMonitor *monitor, IniPort *port) {
  monitor_lock_check();
  IniPort **link = &monitor->ports;
  while (*link && *link != port) link = &(*link)->next;
  if (!*link) {
    langwatch_log_printf("langwatch: DeletePortEntry port not found\n");
    return;
  }
  *link = port->next;
  for (HANDLE e : {port->port_gate, port->status_wake, port->filter_wake, port->selphy_idle, port->selphy_page_done,
                   port->status_idle})
    if (e) CloseHandle(e);
  // Closing a handle does not end its thread. Both threads must have finished with the port before
  // this call, because the port is freed below.
  if (port->status_thread) CloseHandle(port->status_thread);
  if (port->filter_thread) CloseHandle(port->filter_thread);
  monitor_lock_enter();
  IniJob *j = port->jobs;
  port->jobs = nullptr;
  monitor_lock_leave();
  while (j) {
    IniJob *next = j->next;
    release_job(j);
    j = next;
  }
  port->signature = 0;
  free(port->port_name);
  free(port);
}

// ---------------------------------------------------------------- jobs

void send_last_page_ejected(IniJob *job) {
  monitor_lock_check();
  if (SetJobW(job->printer, job->job_id, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED))
    langwatch_log_printf("SetJob JOB_CONTROL_LAST_PAGE_EJECTED succeeded\n");
  else
    langwatch_log_printf("SetJob JOB_CONTROL_LAST_PAGE_EJECTED failed with last error %d\n",
                         static_cast<int>(GetLastError()));
}

// With printed false the jobs are released without telling the spooler that the last page is out.
// The notice must precede release_job, which closes the printer handle it uses, and next is read
// first because the job is freed.
void finish_port_jobs(IniPort *port, bool printed) {
  monitor_lock_enter();
  IniJob *j = port->jobs;
  port->jobs = nullptr;
  while (j) {
    IniJob *next = j->next;
    if (printed) send_last_page_ejected(j);
    release_job(j);
    j = next;
  }
  monitor_lock_leave();
}

namespace {
std::mutex g_fallback_mutex;
std::set<DWORD> g_fallback_jobs;
}  // namespace

void send_job_again(IniJob *job, const char *cause) {
  {
    // Noted before the restart is requested: the spooler may start the job again on another thread
    // before SetJobW returns, and take_fallback_job must find the id by then.
    std::lock_guard<std::mutex> lock(g_fallback_mutex);
    g_fallback_jobs.insert(job->job_id);
  }
  langwatch_log_printf("job %u: %s; the job is sent again, to the renderer in the spooler\n",
                       static_cast<unsigned>(job->job_id), cause);
  if (!SetJobW(job->printer, job->job_id, 0, nullptr, JOB_CONTROL_RESTART))
    langwatch_log_printf("SetJob JOB_CONTROL_RESTART failed with last error %d\n", static_cast<int>(GetLastError()));
}

// Answers once per note: after send_job_again for job 7 the first call with 7 returns true and the
// next false, since erase removes the id.
bool take_fallback_job(DWORD job_id) {
  std::lock_guard<std::mutex> lock(g_fallback_mutex);
  return g_fallback_jobs.erase(job_id) != 0;
}

void fail_job(IniPort *port, IniJob *job, const char *cause) {
  langwatch_port_log(port, "job %u failed: %s; nothing of it is printed\n", static_cast<unsigned>(job->job_id), cause);
  // Level 1 carries the error status in the record; the command argument stays 0, so the job is
  // neither restarted nor deleted here.
  JOB_INFO_1W info{};
  info.JobId = job->job_id;
  info.Status = JOB_STATUS_ERROR;
  if (!SetJobW(job->printer, job->job_id, 1, reinterpret_cast<LPBYTE>(&info), 0))
    langwatch_log_printf("SetJob (error) failed with last error %d\n", static_cast<int>(GetLastError()));
}

void ClearPrinterStatusAndIniJobs(IniPort *port, bool printed) {
  // Only these three bits are cleared; other bits of status survive. SetPortW is called just when
  // there is something to clear, while the jobs are finished either way.
  const DWORD errors = PP_PRINTER_ERROR | PP_JOB_ABORTING | PP_WRITE_ERROR;
  if (port->PrinterStatus || (port->status & errors)) {
    langwatch_log_printf("Calling set port (pIniPort->PrinterStatus=0x%x, pIniPort->status=0x%x)\n",
                         port->PrinterStatus, static_cast<DWORD>(port->status));
    port->PrinterStatus = 0;
    port->status &= ~errors;
    PORT_INFO_3W info{0, nullptr, 0};
    SetPortW(nullptr, port->port_name, 3, reinterpret_cast<LPBYTE>(&info));
  }
  finish_port_jobs(port, printed);
}

// ---------------------------------------------------------------- port status

void report_port_status(IniPort *port, DWORD status, const char *text, DWORD severity, const char *key) {
  // The given text is the fallback. It is replaced only if the locale's state is 0 and the lookups
  // succeed in this order: the section, the item by its key, then that item's first value.
  std::string shown = text ? text : "";
  if (key && port->locale && port->locale->state == 0 && port->locale->file.find_section("Winmon_Strings") == 0 &&
      port->locale->file.find_item(key) == 0) {
    if (const langwatch::iniparam *v = port->locale->file.value(0)) shown = v->text;
  }
  // a text too long for the record is shortened, not dropped
  std::wstring all(shown.size() + 1, L'\0');
  // UTF-8 never turns into more UTF-16 units than it has bytes, so size() + 1 holds the text and
  // its terminator; the shortening to 255 units follows separately.
  int n = MultiByteToWideChar(CP_UTF8, 0, shown.c_str(), -1, all.data(), static_cast<int>(all.size()));
  if (n <= 0) all[0] = 0;
  WCHAR wide[256];
  wcsncpy(wide, all.c_str(), 255);
  wide[255] = 0;
  // Recorded even if SetPortW fails, so ClearPrinterStatusAndIniJobs later sees a nonzero status
  // to reset.
  port->PrinterStatus = status;
  PORT_INFO_3W info{status, wide, severity};
  if (!SetPortW(nullptr, port->port_name, 3, reinterpret_cast<LPBYTE>(&info)))
    langwatch_port_log(port, "langwatch: SetPort failed %d (LE: %d)\n", static_cast<int>(port->PrinterStatus),
                       static_cast<int>(GetLastError()));
}
