// The port and document entries of the language monitor, the redirect-printer lookup
// and the job status query.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

#include "core/os/os_class.h"
#include "monitors/langwatch/langwatch.h"
#include "monitors/langwatch/d4link.h"
#include "monitors/langwatch/status_road.h"

namespace {

// Longest waits of the port's own gates: a document that never ends must not hold
// the port, nor the spooler's thread, for ever.
const DWORD k_gate_wait_ms = 120000;
// Ten minutes for the filter thread to finish at the end of a document; after that
// PJLMonEndDocPort aborts the filter.
const DWORD k_thread_wait_ms = 600000;

const char *k_presence_name = "LangwatchPresent";
// These are single-byte characters, although the caller's buffer is typed as wide. The size of the
// array, 9 bytes, is also the length reported to the caller.
const char k_presence_reply[9] = {'K', 'A', 'L', 'M', 'O', 'O', 'R', 0, 0};

char g_locale[256];
// Set before the registry is read, so a failed read is remembered as an empty locale and not tried
// again while the module stays loaded.
bool g_locale_read = false;

// Compares without regard to case. A null or empty name matches nothing, not even another empty
// one.
bool same_name(LPCWSTR a, LPCWSTR b) {
  if (!a || !b || !*a || !*b) return false;
  for (; *a && *b; ++a, ++b)
    if (towlower(*a) != towlower(*b)) return false;
  // Both names must end together, so "LPT1" and "LPT10" differ.
  return *a == *b;
}

// The entry points that receive a port handle pass it through here first and refuse the call when
// the result is null.
IniPort *port_of(HANDLE h) {
  auto *p = static_cast<IniPort *>(h);
  return valid_port(p) ? p : nullptr;
}

void narrow(const WCHAR *from, char *to, size_t size) {
  snprintf(to, size, "%ls", from ? from : L"");
}

// Needs port->locale to be allocated. With no directory or no configured locale the state stays at
// -3, and the port opens all the same.
void open_locale(IniPort *port) {
  char dir[260];
  if (get_orvantis_directory(dir) != 0) return;
  if (!g_locale_read) {
    g_locale_read = true;
    if (win_read_registry_string("", "Locale", g_locale) != 0) g_locale[0] = 0;
  }
  if (!g_locale[0]) return;
  char path[600];
  snprintf(path, sizeof path, "%s/locale/qvdaemon_%s.loc", dir, g_locale);
  // Limits the path to 254 characters. For a shorter path this lands behind its terminator and
  // changes nothing.
  path[254] = 0;
  langwatch_log_printf("PJLMonOpenPortEx: opening locale file %s\n", path);
  port->locale->state = port->locale->file.open(path);
  if (port->locale->state != 0) langwatch_log_printf("PJLMonOpenPortEx: could not open locale file\n");
}

// Accepts a port without a locale record, which is the case when the cleanup in PJLMonOpenPortEx
// follows a failed allocation.
void close_locale(IniPort *port) {
  if (!port->locale) return;
  port->locale->file.close();
  delete port->locale;
  port->locale = nullptr;
}

// Reads the instance number that the driver name carries, or -1.
int instance_of(const char *driver) {
  int number = -1;
  if (const char *k = strstr(driver, "KALM")) {
    // The number is read eight characters after the start of the match, that is, the four letters
    // and four more. The length test keeps that position inside the string.
    if (strlen(k) >= 8 && sscanf(k + 8, "%d", &number) == 1) return number;
    return -1;
  }
  if (const char *o = strstr(driver, "Orvantis")) {
    if (strlen(o) >= 12 && sscanf(o + 12, "%d", &number) == 1) return number;
  }
  return -1;
}

}  // namespace

// Enters the port in the monitor's list, fills in its fields, asks the port monitor below for
// network details, opens the port below and then starts the status thread if IsPJL accepts the
// printer. The caller's handle is set only once the port below is open. Failures after the entry
// exists go through drop.
BOOL PJLMonOpenPortEx(HANDLE monitor, HANDLE monitor_port, LPWSTR port_name, LPWSTR printer_name, PHANDLE port_out,
                      MONITOR2 *pm) {
  langwatch_log_printf("\n############################\nPJLMonOpenPortEx(%ls, %ls) called\n",
                       printer_name ? printer_name : L"", port_name ? port_name : L"");
  auto *m = static_cast<LangMonitor *>(monitor);
  // These five functions are required. The others, such as pfnEndDocPort and
  // pfnGetPrinterDataFromPort, are optional and tested before each use.
  if (!pm || !pm->pfnOpenPort || !pm->pfnStartDocPort || !pm->pfnWritePort || !pm->pfnReadPort ||
      !pm->pfnClosePort) {
    langwatch_log_printf("Invalid port monitors passed to OpenPortEx\n");
    SetLastError(ERROR_INVALID_PRINT_MONITOR);
    return FALSE;
  }
  if (!m || m->signature != LANGWATCH_SIGNATURE || !port_out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The search for the name and the creation of the entry share one hold of the lock, so no other
  // opening can come between them.
  monitor_lock_enter();
  for (IniPort *p = m->ports; p; p = p->next)
    if (same_name(p->port_name, port_name)) {
      monitor_lock_leave();
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
  IniPort *port = create_port_entry(m, port_name ? port_name : L"");
  monitor_lock_leave();
  if (!port) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // Undoes the entry under the monitor's lock, freeing what hangs on the port before the port
  // itself. It does not delete status_file_lock, so a failure after that lock is initialized must
  // delete it first. An error of zero leaves the last error as it is.
  auto drop = [&](DWORD error) {
    monitor_lock_enter();
    free_status_road(port);
    close_locale(port);
    DeletePortEntry(m, port);
    monitor_lock_leave();
    if (error) SetLastError(error);
    langwatch_log_printf("OpenPortEx Cleanup bRet=%d\n", 0);
    return FALSE;
  };
  port->monitor = m;
  port->monitor_port = monitor_port;
  port->locale = new (std::nothrow) port_locale;
  if (!port->locale) return drop(ERROR_NOT_ENOUGH_MEMORY);
  open_locale(port);
  load_port_status_texts(port);
  narrow(printer_name, port->printer_name, sizeof port->printer_name);
  port->network_port = port->snmp_enabled = port->network_probe_done = 0;
  port->use_bjnp = port->bjnp_answered = port->use_chmp = 0;
  port->bEpsonD4mode = port->d4_ready = 0;
  InitializeCriticalSection(&port->status_file_lock);
  HANDLE xcv = nullptr;
  // A port monitor without the Xcv functions, or one that refuses the call, is no failure: the
  // port then keeps network_port and snmp_enabled at zero.
  if (pm->pfnXcvOpenPort && pm->pfnXcvDataPort && pm->pfnXcvOpenPort(monitor_port, port_name, 0, &xcv)) {
    DWORD snmp = 0, needed = 0;
    DWORD rc = pm->pfnXcvDataPort(xcv, L"SNMPEnabled", nullptr, 0, reinterpret_cast<PBYTE>(&snmp), sizeof snmp,
                                  &needed);
    langwatch_log_printf("OpenPortEx: pfnXcvDataPort result=%d SNMPEnabled=%d\n", static_cast<int>(rc),
                         static_cast<int>(snmp));
    if (rc == ERROR_SUCCESS) port->snmp_enabled = snmp;
    needed = 0;
    // Asks for the size only: without a buffer the call is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER and to leave the byte count in needed.
    rc = pm->pfnXcvDataPort(xcv, L"HostAddress", nullptr, 0, nullptr, 0, &needed);
    if (rc == ERROR_INSUFFICIENT_BUFFER && needed && needed < 65536) {
      // One zeroed character more than the reply holds guarantees a terminator. With a two-byte
      // WCHAR, a reply of 20 bytes gets room for 11 characters.
      auto *host = static_cast<WCHAR *>(calloc(needed / sizeof(WCHAR) + 1, sizeof(WCHAR)));
      if (host && pm->pfnXcvDataPort(xcv, L"HostAddress", nullptr, 0, reinterpret_cast<PBYTE>(host), needed,
                                     &needed) == ERROR_SUCCESS) {
        langwatch_log_printf("OpenPortEx: pfnXcvDataPort returned hostname=%ls\n", host);
        narrow(host, port->host_address, sizeof port->host_address);
        port->network_port = 1;
      }
      free(host);
    }
    if (pm->pfnXcvClosePort) pm->pfnXcvClosePort(xcv);
  }
  if (!pm->pfnOpenPort(monitor_port, port_name, &port->port_handle)) {
    langwatch_log_printf("OpenPort %ls : Failed\n", port_name ? port_name : L"");
    // Taken before the cleanup, whose own calls could replace it.
    DWORD e = GetLastError();
    DeleteCriticalSection(&port->status_file_lock);
    return drop(e ? e : ERROR_INVALID_PARAMETER);
  }
  *port_out = port;
  // The table is copied, so the caller's copy need not outlive this call. It must be in place
  // before IsPJL and d4_init, which are given nothing but the port.
  port->fn = *pm;
  if (IsPJL(port)) {
    // The mode was cleared above, so it is set here only if IsPJL has found such a printer. When
    // the link cannot be set up, the mode is dropped and the port goes on without it.
    if (port->bEpsonD4mode) {
      if (d4_init(port) == 0) port->d4_ready = 1;
      else port->bEpsonD4mode = 0;
    }
    port->status |= PP_IS_BIDI;
    create_ustatus_thread(port);
  }
  langwatch_port_log(port, "OpenPortEx Cleanup bRet=%d\n", 1);
  // Only a check for the log: the lock should no longer belong to this thread on return.
  if (g_monitor_lock.OwningThread == reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId())))
    langwatch_log_printf("langwatch: Inside spooler semaphore !!\n");
  return TRUE;
}

// Returns 1 when the registry names another printer for this one, and leaves that name in the job.
// On the way it also refreshes the port's driver_name and instance. If the printer cannot be
// queried, it returns 0 and both keep their earlier values.
int check_for_redirection(IniPort *port, IniJob *job) {
  langwatch_log_printf("check_for_redirection: at start\n");
  job->redirect = 0;
  DWORD needed = 0;
  // The call without a buffer is meant to fail; it only fetches the size for the second one.
  GetPrinterW(job->printer, 2, nullptr, 0, &needed);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || !needed) {
    langwatch_log_printf("check_for_redirection: Can't get PRINTER_INFO_2 struct size GLE=%d\n",
                         static_cast<int>(GetLastError()));
    return 0;
  }
  auto *info = static_cast<PRINTER_INFO_2W *>(calloc(1, needed));
  if (!info) {
    langwatch_log_printf("check_for_redirection: Can't alloc PRINTER_INFO_2 struct\n");
    return 0;
  }
  if (!GetPrinterW(job->printer, 2, reinterpret_cast<LPBYTE>(info), needed, &needed)) {
    langwatch_log_printf("check_for_redirection: GetPrinter failed GLE=%d\n", static_cast<int>(GetLastError()));
    free(info);
    return 0;
  }
  narrow(info->pDriverName, port->driver_name, sizeof port->driver_name);
  langwatch_log_printf("check_for_redirection: printer %ls driver %ls found\n",
                       info->pPrinterName ? info->pPrinterName : L"", info->pDriverName ? info->pDriverName : L"");
  free(info);
  int number = instance_of(port->driver_name);
  if (number < 0) langwatch_log_printf("check_for_redirection: instance_number NOT found in driver name\n");
  port->instance = number;
  if (number >= 0) {
    char key[64];
    // Instance 3 is looked up under \Printers\3.
    snprintf(key, sizeof key, "\\Printers\\%d", number);
    if (win_read_registry_string(key, "RedirectPrinter", job->redirect_printer) == 0 && job->redirect_printer[0]) {
      job->redirect = 1;
      langwatch_log_printf("check_for_redirection: printer %ls redirect to printer %s\n", job->printer_name,
                           job->redirect_printer);
    } else {
      // Clears what a failed read may have left, so that the name is filled only when the redirect
      // flag is set.
      job->redirect_printer[0] = 0;
    }
  }
  return job->redirect;
}

// Returns 1 after copying the status, the document and user names and the size out of the
// spooler's record. On 0 neither the job nor *status has been touched, so callers set their status
// to zero beforehand.
int get_job_status(IniJob *job, DWORD *status) {
  DWORD needed = 0;
  // Success without a buffer counts as a failure too, because it gives no size to allocate.
  if (GetJobW(job->printer, job->job_id, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    langwatch_log_printf("get_job_status failed(2) %d\n", static_cast<int>(GetLastError()));
    return 0;
  }
  auto *info = static_cast<JOB_INFO_2W *>(calloc(1, needed));
  if (!info) return 0;
  if (!GetJobW(job->printer, job->job_id, 2, reinterpret_cast<LPBYTE>(info), needed, &needed)) {
    langwatch_log_printf("get_job_status failed(1) %d\n", static_cast<int>(GetLastError()));
    free(info);
    return 0;
  }
  if (status) *status = info->Status;
  narrow(info->pDocument, job->document, sizeof job->document);
  narrow(info->pUserName, job->user, sizeof job->user);
  swprintf(job->document_w, 256, L"%ls", info->pDocument ? info->pDocument : L"");
  swprintf(job->user_w, 256, L"%ls", info->pUserName ? info->pUserName : L"");
  job->size = info->Size;
  free(info);
  return 1;
}

// Builds the job record, readies the IEEE 1284.4 link if the port uses one, starts the document on
// the port below and waits for the port's gate. The job joins the port's list only after all of
// this has succeeded, so a failed start leaves nothing there for PJLMonEndDocPort to find.
BOOL PJLMonStartDocPort(HANDLE h, LPWSTR printer_name, DWORD job_id, DWORD level, LPBYTE doc_info) {
  char when[64];
  langwatch_time_text(when, sizeof when);
  langwatch_log_printf("\n========================\nPJLMonStartDocPort(%ls, JobID=%d) called at %s \n",
                       printer_name ? printer_name : L"", static_cast<int>(job_id), when);
  IniPort *port = port_of(h);
  if (!port || !doc_info || !printer_name || !*printer_name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    langwatch_log_printf("PJLMonStartDocPort returned (invalid parameter)\n");
    return FALSE;
  }
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    langwatch_log_printf("PJLMonStartDocPort returned (invalid level)\n");
    return FALSE;
  }
  if (port->status & PP_IN_DOCUMENT) {
    SetLastError(ERROR_BUSY);
    langwatch_log_printf("PJLMonStartDocPort returned (instartdoc)\n");
    return FALSE;
  }
  size_t name_len = wcslen(printer_name) + 1;
  // One zeroed block holds the record and, right behind it, the printer name with its terminator.
  // The name is therefore never freed by itself.
  auto *job = static_cast<IniJob *>(calloc(1, sizeof(IniJob) + name_len * sizeof(WCHAR)));
  if (!job) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  job->printer_name = reinterpret_cast<LPWSTR>(job + 1);
  wcscpy(job->printer_name, printer_name);
  job->job_id = job_id;
  langwatch_log_printf("before OpenPrinter\n");
  if (!OpenPrinterW(job->printer_name, &job->printer, nullptr)) {
    langwatch_log_printf("OpenPrinter failed for %ls, last error %d\n", printer_name, static_cast<int>(GetLastError()));
    // Nothing is attached to the record yet, so a plain free is enough; later failures go through
    // release_job.
    free(job);
    return FALSE;
  }
  port->status |= PP_IN_DOCUMENT;
  langwatch_log_printf("OpenPrinter returned handle %p\n", job->printer);
  langwatch_log_printf("before StartDocPort\n");
  port->last_job = job_id;
  // Clears PP_IN_DOCUMENT, or the next start would be refused as busy. The last error is kept
  // across release_job, which may change it. An error of zero means that the one already set is
  // passed on.
  auto fail = [&](DWORD error) {
    port->status &= ~static_cast<DWORD>(PP_IN_DOCUMENT);
    if (error) SetLastError(error);
    DWORD keep = GetLastError();
    release_job(job);
    SetLastError(keep);
    return FALSE;
  };
  check_for_redirection(port, job);
  job->written = job->log_written = 0;
  job->log_ticks = 0;
  job->first_write = 1;
  // The filter is only created here. filter_started stays zero from calloc, and while it is zero
  // PJLMonEndDocPort skips the whole filter part.
  job->filter = new (std::nothrow) filter_class;
  if (!job->filter) {
    langwatch_log_printf("new filter_class failed\n");
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  langwatch_log_printf("new filter_class successful\n");
  if (IsPJL(port)) port->status |= PP_IS_BIDI;
  bool d4 = false;
  if (port->bEpsonD4mode) {
    // A link not yet set up gets one attempt, and its failure only turns the mode off. A link that
    // was ready and cannot be renewed refuses the document.
    if (!port->d4_ready) {
      if (d4_init(port) == 0) port->d4_ready = 1;
      else port->bEpsonD4mode = 0;
    } else if (d4_reinit(port) != 0) {
      langwatch_log_printf("langwatch::PJLMonStartDocPort: d4_reinit failed\n");
      return fail(ERROR_PRINTER_NOT_FOUND);
    }
  }
  // Both are tested again because the block above may have changed either of them.
  if (port->bEpsonD4mode && port->d4_ready) {
    if (d4_open_datachannel(port) != 0) {
      langwatch_log_printf("langwatch::PJLMonStartDocPort: d4_open_datachannel failed\n");
      return fail(ERROR_PRINTER_NOT_FOUND);
    }
    d4 = true;
  }
  // the link is held while the port below starts the document
  if (d4) EnterCriticalSection(&port->d4_lock);
  BOOL started = port->fn.pfnStartDocPort &&
                 port->fn.pfnStartDocPort(port->port_handle, printer_name, job_id, 1, doc_info);
  if (d4) LeaveCriticalSection(&port->d4_lock);
  if (!port->fn.pfnStartDocPort) {
    langwatch_log_printf("langwatch::PJLMonStartDocPort: no pfnStartDocPort defined\n");
  } else if (!started) {
    langwatch_log_printf("langwatch::PJLMonStartDocPort: pfnStartDocPort failed, GLE=%d\n",
                         static_cast<int>(GetLastError()));
    return fail(0);
  }
  // Starts the status thread now if opening the port did not, unless the printer is marked as not
  // identified.
  if (!(port->status & (PP_RUN_THREAD | PP_NOT_IDENTIFIED))) {
    langwatch_log_printf("langwatch::PJLMonStartDocPort: create ustatus thread (delayed)\n");
    create_ustatus_thread(port);
  }
  // a document starts only after the previous one's EndDocPort has finished
  if (WaitForSingleObject(port->port_gate, k_gate_wait_ms) != WAIT_OBJECT_0) {
    langwatch_port_log(port, "PJLMonStartDocPort: the port is still held by another user, refused\n");
    // The port below has already started the document, so it has to be ended there before this one
    // is refused.
    if (port->fn.pfnEndDocPort) port->fn.pfnEndDocPort(port->port_handle);
    return fail(ERROR_BUSY);
  }
  monitor_lock_enter();
  // The newest job goes to the head of the list, which is where PJLMonEndDocPort takes its job
  // from.
  job->next = port->jobs;
  port->jobs = job;
  monitor_lock_leave();
  // The page count starts again with each document.
  port->selphy_page_written = 0;
  write_status_file(port);
  langwatch_port_log(port, "PJLMonStartDocPort returned %d\n", 1);
  return TRUE;
}

// A port with a ready IEEE 1284.4 link reads through that link; otherwise the call goes straight
// to the port below.
BOOL PJLMonReadPort(HANDLE h, LPBYTE buffer, DWORD length, LPDWORD read) {
  IniPort *port = port_of(h);
  if (!port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    langwatch_log_printf("langwatch::PJLMonReadPort: wrong signature\n");
    return FALSE;
  }
  if (!port->fn.pfnReadPort) {
    langwatch_log_printf("langwatch::PJLMonReadPort: no pfnReadPort defined\n");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (port->bEpsonD4mode && port->d4_ready) {
    // Counted in a variable of the type d4_read_status expects, then converted for the caller.
    unsigned long got = 0;
    bool ok = d4_read_status(port, buffer, length, &got);
    if (read) *read = static_cast<DWORD>(got);
    return ok;
  }
  BOOL ok = port->fn.pfnReadPort(port->port_handle, buffer, length, read);
  if (!ok) langwatch_log_printf("langwatch::PJLMonReadPort: pfnReadPort failed GLE=%d\n", static_cast<int>(GetLastError()));
  return ok;
}

// Ends the filter and its thread, settles the job's outcome, ends the document on the port below,
// reports the result, clears the port's jobs and opens the gate for the next document. A job ends
// as printed, failed or sent again; only a failed one makes the call return FALSE.
BOOL PJLMonEndDocPort(HANDLE h) {
  langwatch_log_printf("========================\nPJLMonEndDocPort called\n");
  IniPort *port = port_of(h);
  if (!port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  IniJob *job = port->jobs;
  if (!job) langwatch_log_printf("EndDocPort: No jobs?\n");
  bool failed = false, again = false;
  if (job && job->filter_started) {
    // Stays zero when the query fails, so the job then counts as neither deleted nor in error.
    DWORD status = 0;
    get_job_status(job, &status);
    bool deleted = (status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0;
    // deleted, failed on its way or sent again: the transfer ends without its end, so
    // that nothing of it prints
    bool given_up = deleted || (status & (JOB_STATUS_ERROR | JOB_STATUS_RESTART)) || job->sent_again;
    // Remains zero for a job given up, so that only a failed send_eof_data supplies the cause
    // further down.
    int sent = 0;
    if (given_up) {
      langwatch_port_log(port, "EndDocPort: the job was %s, its transfer stops without its end\n",
                         deleted ? "deleted" : "given up");
      job->filter->cancel();
    } else {
      langwatch_log_printf("EndDocPort: before send_eof_data()\n");
      sent = job->filter->send_eof_data();
      langwatch_log_printf("EndDocPort: send_eof_data() result %d\n", sent);
    }
    langwatch_log_printf("EndDocPort: before wait for FiltertoprinterThread()\n");
    if (port->filter_thread) {
      // Cleared before the event is set, so that the thread finds no more data announced when it
      // wakes.
      port->filter_thread_flags &= ~static_cast<DWORD>(FILTER_DATA_ARRIVING);
      SetEvent(port->filter_wake);
      if (WaitForSingleObject(port->filter_thread, k_thread_wait_ms) != WAIT_OBJECT_0) {
        // the renderer does not end: stop it, its output is given up
        langwatch_port_log(port, "EndDocPort: filter thread did not end, aborting the filter\n");
        job->filter->abort_job();
        WaitForSingleObject(port->filter_thread, 10000);
      }
      CloseHandle(port->filter_thread);
      port->filter_thread = nullptr;
    }
    langwatch_log_printf("EndDocPort: before end_job()\n");
    job->filter->end_job();
    langwatch_log_printf("EndDocPort: after end_job()\n");
    char cause[200];
    // The reason has to be fetched before the filter is deleted. It may point into cause, so both
    // stay within this block.
    const char *why = job->filter->failure(cause, sizeof cause);
    if (!why && sent < 0) why = "the end of the job could not be sent";
    // The order decides. A deleted job is failed whatever else went wrong, and no further error is
    // marked on it. A job already handed back, or being restarted by the spooler, is not sent a
    // second time. Of the rest, one with a cause but no process of its own and no error bit is
    // sent again, and any other with a cause or an error bit is failed.
    if (deleted) {
      failed = true;
    } else if (job->sent_again || (status & JOB_STATUS_RESTART)) {
      again = true;
    } else if (why && !job->filter->has_process && (status & JOB_STATUS_ERROR) == 0) {
      // the watcher took only part of it and prints nothing: sent again, to the renderer
      // in the spooler
      send_job_again(job, why);
      again = true;
    } else if (why || (status & JOB_STATUS_ERROR)) {
      fail_job(port, job, why ? why : "the spooler could not send all of it");
      failed = true;
    }
    // The filter goes and the fields return to their state before the first write, so nothing
    // later takes the filter for a running one.
    delete job->filter;
    job->filter = nullptr;
    job->filter_started = 0;
    job->raw = 0;
    job->first_write = 1;
  }
  // The data channel is closed while the document is still open on the port below.
  if (port->bEpsonD4mode && port->d4_ready) {
    langwatch_log_printf("langwatch::PJLMonEndDocPort: closing D4 connection\n");
    d4_close_datachannel(port);
  }
  if (port->fn.pfnEndDocPort) {
    langwatch_log_printf("langwatch::PJLMonEndDocPort: calling pfnEndDocPort\n");
    if (!port->fn.pfnEndDocPort(port->port_handle))
      langwatch_log_printf("langwatch::PJLMonEndDocPort: pfnEndDocPort failed, GLE=%d\n",
                           static_cast<int>(GetLastError()));
  } else {
    langwatch_log_printf("langwatch::PJLMonEndDocPort: no pfnEndDocPortPort defined\n");
    langwatch_log_printf("langwatch::PJLMonEndDocPort: pfnEndDocPort failed, GLE=%d\n", 0);
  }
  if (job) {
    DWORD status = 0;
    // Asked again because the user may have deleted the job while the filter was finishing.
    get_job_status(job, &status);
    if (status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) {
      langwatch_log_printf("PJLMonEndDocPort: status bit JOB_STATUS_DELETED set\n");
      if (port->fn.pfnGetPrinterDataFromPort) {
        DWORD got = 0;
        // Part of a deleted job may still sit in the printer; the soft reset of the USB printer
        // class flushes its buffers.
        if (port->fn.pfnGetPrinterDataFromPort(port->port_handle, IOCTL_USBPRINT_SOFT_RESET, nullptr, nullptr, 0,
                                               nullptr, 0, &got))
          langwatch_log_printf("langwatch: usb_soft_reset: IOCTL_USBPRINT_SOFT_RESET success\n");
        else
          langwatch_log_printf("langwatch: usb_soft_reset: IOCTL_USBPRINT_SOFT_RESET failed GLE=%d\n",
                               static_cast<int>(GetLastError()));
      }
    }
    // Written while the job is still in the list, and once more below when the job is gone and the
    // document flag is cleared.
    write_status_file(port);
    langwatch_log_printf("calling ClearPrinterStatusAndIniJobs (remove from spooler)\n");
    report_port_status(port, 0, failed ? "Error" : "Finished", failed ? PORT_STATUS_TYPE_ERROR : PORT_STATUS_TYPE_INFO,
                       nullptr);
    // Counts as printed only if the job neither failed nor goes out again.
    ClearPrinterStatusAndIniJobs(port, !failed && !again);
  }
  // From here a new PJLMonStartDocPort passes its busy test, but it still waits at the gate until
  // the event below is set.
  port->status &= ~static_cast<DWORD>(PP_IN_DOCUMENT);
  if (port->status & PP_THREAD_RUNNING) {
    langwatch_log_printf("PJLMonEndDocPort sending WakeUp to UStatus thread\n");
    SetEvent(port->status_wake);
  }
  // the status road reads the printer's end-of-job state before the next document
  if (port->status & PP_IS_BIDI) Sleep(1000);
  write_status_file(port);
  // Opened last, after the status has settled. Without it the next start would wait two minutes
  // and then be refused.
  SetEvent(port->port_gate);
  langwatch_port_log(port, "PJLMonEndDocPort finished\n");
  if (failed) {
    SetLastError(ERROR_CANCELLED);
    return FALSE;
  }
  return TRUE;
}

// Takes the port apart in the reverse sense of opening: the status thread first, then the link,
// the port below, the status file and the texts, and last the entry itself.
BOOL PJLMonClosePort(HANDLE h) {
  langwatch_log_printf("############################\nPJLMonClosePort");
  IniPort *port = port_of(h);
  if (!port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  langwatch_log_printf("(%s) called\n", port->printer_name);
  port->status &= ~static_cast<DWORD>(PP_IN_DOCUMENT);
  // The status thread works on this port, so it has to end before anything it may use is released.
  stop_status_road(port);
  d4_destroy(port);
  if (port->fn.pfnClosePort) port->fn.pfnClosePort(port->port_handle);
  else langwatch_log_printf("langwatch::PJLMonClosePort: no pfnClosePort defined\n");
  delete_status_file(port);
  free_status_road(port);
  close_locale(port);
  DeleteCriticalSection(&port->status_file_lock);
  // Copied because the port no longer exists when the last log line is written.
  int instance = port->instance;
  monitor_lock_enter();
  // The list of ports is shared, so the entry is removed under the monitor's lock.
  DeletePortEntry(port->monitor, port);
  monitor_lock_leave();
  langwatch_log_printf("%d#PJLMonClosePort finished\n", instance);
  return TRUE;
}

// A nonzero control code is passed to the port below unchanged. With code zero the value name
// decides: the presence name is answered with a fixed reply, the two memory names from the port's
// own fields, and any other name is refused.
BOOL PJLMonGetPrinterDataFromPort(HANDLE h, DWORD control_id, LPWSTR value_name, LPWSTR in, DWORD in_size,
                                  LPWSTR out, DWORD out_size, LPDWORD returned) {
  IniPort *port = port_of(h);
  if (!port) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (control_id) {
    if (!port->fn.pfnGetPrinterDataFromPort) {
      langwatch_log_printf("PJLMonGetPrinterDataFromPort: port doesn't support GetPrinterData\n");
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    BOOL ok = port->fn.pfnGetPrinterDataFromPort(port->port_handle, control_id, value_name, in, in_size, out,
                                                  out_size, returned);
    langwatch_log_printf("PJLMonGetPrinterDataFromPort: port returns %d\n", ok);
    return ok;
  }
  char name[128];
  narrow(value_name, name, sizeof name);
  if (value_name && strcasecmp(name, k_presence_name) == 0) {
    // The length is reported even when the buffer is missing or too small, so the caller can learn
    // the 9 bytes it needs.
    if (returned) *returned = sizeof k_presence_reply;
    if (!out || out_size < sizeof k_presence_reply) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    memcpy(out, k_presence_reply, sizeof k_presence_reply);
    return TRUE;
  }
  // Remembers which of the two accepted names was given; the next test refuses the others and a
  // null name.
  bool installed = strcasecmp(name, "Installed Memory") == 0;
  if (!value_name || (!installed && strcasecmp(name, "Available Memory") != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // the memory query needs the status road, which asks the printer; a printer not
  // identified as bidirectional has no answer
  BOOL ok = FALSE;
  // The gate is shared with the documents, so a query may wait up to two minutes and then fails as
  // busy.
  if (WaitForSingleObject(port->port_gate, k_gate_wait_ms) != WAIT_OBJECT_0) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  if (port->status & PP_IS_BIDI) {
    DWORD value = installed ? port->installed_memory : port->available_memory;
    if (returned) *returned = sizeof(DWORD);
    // A stored value of zero counts as no answer, and the call then fails although the length has
    // been reported.
    if (out && out_size >= sizeof(DWORD) && value) {
      memcpy(out, &value, sizeof value);
      ok = TRUE;
    }
  }
  if (!ok) SetLastError(ERROR_INVALID_PARAMETER);
  // Reached on success and on failure alike. A return added between the wait and this line would
  // leave the gate shut for the next document or query.
  SetEvent(port->port_gate);
  langwatch_log_printf("PJLMonGetPrinterDataFromPort returns bRet=%d\n", ok);
  return ok;
}
