// The data the spooler writes to a port of the language monitor: raw printer data to
// the port below, everything else to the job's filter, and the filter thread that
// drains a renderer's output and mirrors its state into the port status.
#include <cstring>

#include "monitors/langwatch/d4link.h"
#include "monitors/langwatch/langwatch.h"

namespace {

// Waits of the write path are bounded: a printer that never reports idle or a page
// done must not hold the spooler's thread for ever.
const DWORD k_selphy_wait_ms = 300000;

// Turns the spooler's handle into a port only when valid_port accepts it. The result is null
// otherwise, so a caller has to test it before the first use.
IniPort *port_of(HANDLE h) {
  auto *p = static_cast<IniPort *>(h);
  return valid_port(p) ? p : nullptr;
}

// Decides from the first byte or two whether data bypasses rendering. Data that starts with '%', a
// lone 0x04, or 0x04 followed by '%' is not raw; all else is, for example a buffer that starts
// with 0x1B. It reads b[0] unconditionally, so n must be at least 1.
bool is_raw(const BYTE *b, DWORD n) {
  if (b[0] == '%') return false;
  if (b[0] == 0x04 && (n == 1 || b[1] == '%')) return false;
  return true;
}

// Level 0 with no job record means that SetJobW carries out the command alone and changes no other
// job setting.
void delete_job_at_spooler(IniJob *job) { SetJobW(job->printer, job->job_id, 0, nullptr, JOB_CONTROL_DELETE); }

// Reads four bytes, lowest first: 00 05 00 00 gives 0x500, which is 1280. The top byte is widened
// to DWORD before the shift, because a value of 0x80 or more would not fit a signed int after it.
DWORD le32(const BYTE *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

}  // namespace

// Sends a buffer to the port below in as many writes as it takes. PJLMonWritePort calls it
// directly for raw jobs, and it is handed to the filter's start_job for the others. The return
// value is only the result of the last write, so the number of bytes that got through has to be
// read from *written, which is updated after every turn.
int output_data_callback(const BYTE *buffer, DWORD length, DWORD *written, IniPort *port) {
  if (written) *written = 0;
  if (!port || !port->fn.pfnWritePort) {
    langwatch_log_printf("langwatch::output_data_callback: no pfnWritePort defined\n");
    return 0;
  }
  // Counts only the turns that move nothing, and progress does not refill it. With the 100 ms
  // sleep below, that is about 10 seconds of standstill in D4 mode and half a second otherwise,
  // plus the time the writes themselves take.
  int budget = port->bEpsonD4mode ? 100 : 5;
  BOOL last = FALSE;
  DWORD done = 0;
  do {
    DWORD ask = length - done;
    if (port->bCanonSELPHYmode) {
      // Zero means that the next byte starts a page, so the header is expected at exactly this
      // place in the buffer. With fewer than 32 bytes at hand the header is not read and the
      // default size is used.
      if (port->selphy_page_written == 0) {
        const BYTE *b = buffer + done;
        // the header's width and height, multiplied without overflow; a page that
        // cannot be one (over 4 GB) counts as the default page
        uint64_t bytes = ask >= 32 ? uint64_t(le32(b + 24)) * le32(b + 28) * 3 + 32 : 7008800;
        // The size counts the 32 header bytes as well: a width of 100 and a height of 50 give 100
        // * 50 * 3 + 32 = 15032 bytes.
        port->selphy_page_bytes = bytes <= 0xFFFFFFFFull ? static_cast<DWORD>(bytes) : 7008800;
        langwatch_log_printf("langwatch::output_data_callback: selphy printer, page bytes=%d\n",
                             static_cast<int>(port->selphy_page_bytes));
        // The reset comes before the wait, so that only an idle report arriving from now on
        // counts, not one left over from earlier. A wait that runs out is logged and the page is
        // sent all the same.
        ResetEvent(port->selphy_idle);
        if (WaitForSingleObject(port->selphy_idle, k_selphy_wait_ms) != WAIT_OBJECT_0)
          langwatch_port_log(port, "langwatch::output_data_callback: selphy printer never reported idle\n");
        // Cleared before the first byte of the page goes out, so that the wait at the page end
        // cannot be satisfied by the page before.
        ResetEvent(port->selphy_page_done);
      }
      // A write never crosses a page end. With 15032 bytes in the page and 15000 written, a
      // request for 4096 is cut to 32, and the rest of the buffer begins the next page on a later
      // turn.
      DWORD rest = port->selphy_page_bytes - port->selphy_page_written;
      if (ask > rest) {
        langwatch_log_printf("langwatch::output_data_callback: selphy printer, reducing write at page end from %d to %d\n",
                             static_cast<int>(ask), static_cast<int>(rest));
        ask = rest;
      }
    }
    DWORD moved = 0;
    // Until the D4 link is ready, an Epson port in this mode still writes through the plain port
    // function, though with the larger budget.
    if (port->bEpsonD4mode && port->d4_ready) {
      unsigned long sent = 0;
      last = d4_write_data(port, buffer + done, ask, &sent);
      moved = static_cast<DWORD>(sent);
    } else {
      last = port->fn.pfnWritePort(port->port_handle, const_cast<BYTE *>(buffer) + done, ask, &moved);
    }
    // The lower layer's count is not allowed past the request, since done would otherwise run
    // beyond length and the next ask would wrap around.
    if (moved > ask) moved = ask;
    // A write that reports a timeout although all its bytes were taken counts as a success.
    if (!last && moved == ask && GetLastError() == ERROR_TIMEOUT) last = TRUE;
    if (port->bCanonSELPHYmode) {
      port->selphy_page_written += moved;
      // The page is complete. The counter returns to zero before the pause, which makes the next
      // turn or the next call read a new header.
      if (port->selphy_page_written >= port->selphy_page_bytes) {
        port->selphy_page_written = 0;
        langwatch_log_printf("langwatch::output_data_callback: selphy printer, before pause at page end\n");
        if (WaitForSingleObject(port->selphy_page_done, k_selphy_wait_ms) != WAIT_OBJECT_0)
          langwatch_port_log(port, "langwatch::output_data_callback: selphy printer never reported the page done\n");
        langwatch_log_printf("langwatch::output_data_callback: selphy printer, after pause at page end\n");
      }
    }
    done += moved;
    if (written) *written = done;
    if (moved == 0) {
      Sleep(100);
      --budget;
    }
  } while (done < length && budget > 0);
  return last;
}

// Entry point for the spooler's data. Raw jobs go straight to output_data_callback; the others are
// fed to the job's filter, which is started on the first write that needs it, together with the
// thread that drains it. TRUE is returned only when the whole buffer was taken.
BOOL PJLMonWritePort(HANDLE h, LPBYTE buffer, DWORD length, LPDWORD written) {
  IniPort *port = port_of(h);
  IniJob *job = port ? port->jobs : nullptr;
  ULONGLONG now = GetTickCount64();
  // Limits logging, status queries and the status file to the first write, then to one write per
  // second or per 0x100000 bytes (1 MiB). A job sent in small pieces would otherwise do this work
  // on every call.
  bool logged = job && (job->written == 0 || now - job->log_ticks >= 1000 || job->written - job->log_written >= 0x100000);
  if (logged) {
    job->log_ticks = now;
    langwatch_port_log(port, "PJLMonWritePort called\n");
  }
  // A null buffer is accepted only together with a length of zero.
  if (!port || !job || (!buffer && length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (written) *written = 0;
  // FilterToPrinterThread sets this flag once it sees that the job was deleted. From then on no
  // more data is accepted.
  if (port->status & PP_JOB_ABORTING) {
    langwatch_port_log(port, "PJLMonWritePort: job was aborted, returning\n");
    port->status |= PP_PRINTER_ERROR;
    port->PrinterStatus = PORT_STATUS_USER_INTERVENTION;
    SetLastError(ERROR_CANCELLED);
    return FALSE;
  }
  // The kind of data is decided once per job, on the first write that has bytes. An empty write
  // leaves the decision open, because is_raw needs at least one byte.
  if (job->first_write && length) {
    job->first_write = 0;
    if (is_raw(buffer, length)) {
      job->raw = 1;
      langwatch_port_log(port, "detected raw data\n");
      if (job->redirect) langwatch_port_log(port, "...but redirect printer active\n");
    }
  }
  if (logged) get_job_status(job, nullptr);
  // With a redirect even raw data takes the path through the filter below, which is then told so
  // with set_raw.
  if (job->raw && !job->redirect) {
    DWORD moved = 0;
    // The return value is ignored on purpose of the count: moved alone decides below whether the
    // write succeeded.
    output_data_callback(buffer, length, &moved, port);
    if (written) *written = moved;
    job->written += moved;
    if (logged) {
      write_status_file(port);
      job->log_written = job->written;
    }
    if (moved < length) {
      // the port took less than it was given after all its tries: a failure, so
      // that the spooler does not count the rest as printed
      port->status |= PP_WRITE_ERROR;
      langwatch_port_log(port, "PJLMonWritePort: the port took %u of %u bytes\n", moved, length);
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
    port->status &= ~static_cast<DWORD>(PP_WRITE_ERROR);
    return TRUE;
  }
  // Stays negative when the filter cannot be started, so that case ends in the same failure branch
  // as a failed write_data.
  int taken = -1;
  bool started = true;
  if (!job->filter_started) {
    langwatch_port_log(port, "starting gs | qvjob\n");
    get_job_status(job, nullptr);
    job->filter->set_printer_and_job_name(port->printer_name, job->document_w);
    char user[512];
    WCHAR user_w[512];
    snprintf(user, sizeof user, "%s", job->user);
    swprintf(user_w, 512, L"%ls", job->user_w);
    job->filter->set_user(user, user_w);
    // Only data that is not raw is parsed, and only such a job is later refused for a missing PPD.
    if (job->raw) job->filter->set_raw();
    else job->filter->parse_data(buffer, length);
    if (take_fallback_job(job->job_id)) {
      langwatch_port_log(port, "the job's transfer to the watcher broke off before: the renderer in the spooler prints it\n");
      job->filter->use_fallback = true;
    }
    // Keeps its failure value when the PPD is missing, so that this case shares the clean-up with
    // a start_job that fails.
    int ok = -1;
    if (!job->raw && !job->filter->ppd_found)
      // without the queue's PPD no renderer knows the printer: the job is deleted
      langwatch_port_log(port, "the PPD of printer %s is missing: job %u is deleted\n", port->printer_name,
                         static_cast<unsigned>(job->job_id));
    else
      ok = job->filter->start_job(output_data_callback, port);
    langwatch_port_log(port, "filter->start_job ret=%d\n", ok);
    // The thread is created only after start_job returned 0, and the job counts as started only
    // when both succeeded. Either failure deletes the job and reports the error.
    if (ok == 0 && create_filtertoprinter_thread(port)) {
      job->filter_started = 1;
    } else {
      langwatch_port_log(port, "filter->start_job failed - aborting!\n");
      delete_job_at_spooler(job);
      report_port_status(port, 0, "Error - aborting", PORT_STATUS_TYPE_ERROR, "write_error_abort");
      started = false;
    }
  }
  if (started) {
    if (logged) langwatch_port_log(port, "writing %d characters\n", static_cast<int>(length));
    taken = job->filter->write_data(buffer, length);
    // A broken pipe leads to one new transfer at most: sent_again is set before the job is sent
    // again. A job already being deleted is left alone, since it would otherwise be printed after
    // its cancellation. This write still fails, as taken remains negative.
    if (taken < 0 && !job->filter->has_process && job->filter->pipe_broken && !job->sent_again) {
      DWORD status = 0;
      get_job_status(job, &status);
      if (!(status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED))) {
        job->sent_again = 1;
        send_job_again(job, "the job pipe to the watcher broke off");
      }
    }
    if (taken < 0 && job->filter->process_state == 3) {
      langwatch_port_log(port, "filter->write_data irrecoverable error!\n");
      delete_job_at_spooler(job);
      report_port_status(port, 0, "Error - aborting", PORT_STATUS_TYPE_ERROR, "write_error_abort");
    }
  }
  DWORD moved = 0;
  if (taken < 0) {
    // These flags reach the filter thread too: on PP_WRITE_ERROR it asks the port for its state
    // and reports what it finds.
    port->status |= PP_PRINTER_ERROR | PP_WRITE_ERROR;
    port->PrinterStatus = PORT_STATUS_USER_INTERVENTION;
    langwatch_port_log(port, "filter->write_data failed\n");
  } else {
    moved = static_cast<DWORD>(taken);
  }
  if (written) *written = moved;
  // Failures are logged even when the rate limit would suppress the line.
  if (logged || taken < 0)
    langwatch_port_log(port, "Filter written=%d len=%d ret=%d gle=%d\n", static_cast<int>(moved),
                       static_cast<int>(length), taken, static_cast<int>(GetLastError()));
  if (logged) {
    write_status_file(port);
    // The running total is raised only two lines further down, so this write's bytes are added
    // here by hand.
    job->log_written = job->written + moved;
  }
  job->written += moved;
  if (moved < length) {
    port->status |= PP_WRITE_ERROR;
    return FALSE;
  }
  // A complete write ends the error state, and the filter thread stops querying the port for it.
  port->status &= ~static_cast<DWORD>(PP_WRITE_ERROR);
  return TRUE;
}

// Asks for the parallel status first and the USB printer status second; the first query that
// succeeds and returns a byte wins. Only the bits 0x20, 0x10 and 0x08 are kept, so 0xDF becomes
// 0x18. When it returns 0, *status is untouched and the caller keeps its previous value.
int get_port_status(IniPort *port, DWORD *status) {
  if (!port->fn.pfnGetPrinterDataFromPort) return 0;
  for (DWORD code : {static_cast<DWORD>(IOCTL_PAR_QUERY_INFORMATION), static_cast<DWORD>(IOCTL_USBPRINT_GET_LPT_STATUS)}) {
    BYTE b = 0;
    DWORD got = 0;
    if (port->fn.pfnGetPrinterDataFromPort(port->port_handle, code, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(&b),
                                           1, &got) &&
        got) {
      *status = b & 0x38;
      return 1;
    }
  }
  return 0;
}

// Runs beside PJLMonWritePort for one job: it drains the renderer's output, passes on progress and
// port errors, and carries out an abort when the job is deleted. The job and its filter are read
// once at the start, so both must outlive the thread.
DWORD FilterToPrinterThread(LPVOID arg) {
  auto *port = static_cast<IniPort *>(arg);
  IniJob *job = port->jobs;
  filter_class *filter = job ? job->filter : nullptr;
  langwatch_port_log(port, "FilterToPrinterThread started filter=%p\n", static_cast<void *>(filter));
  port->filter_thread_flags |= FILTER_THREAD_RUNS;
  // Has bits that the 0x38 mask of get_port_status cannot yield, so the first state read after a
  // write error differs from it and is reported.
  DWORD reported = 0xFFFFFFFF;
  bool abort_marked = false, aborted = false;
  ULONGLONG status_due = 0;
  while (filter) {
    // A finished filter ends the loop only once FILTER_DATA_ARRIVING is cleared; until then more
    // data may still come.
    if (!(port->filter_thread_flags & FILTER_DATA_ARRIVING) && filter->is_finished()) break;
    // Progress is shown only while the port status is 0x18 and no reply status is pending, so that
    // it does not replace an error message.
    if (port->port_status == 0x18 && port->reply_status == 0) {
      char line[256];
      if (filter->has_process && filter->next_progress_line(line, sizeof line)) {
        const char *t = line;
        // Each prefix is removed separately when present: "INFO: page 2" is reported as "page 2".
        if (strncmp(t, "INFO: ", 6) == 0) t += 6;
        if (strncmp(t, "Orvantis: ", 10) == 0) t += 10;
        report_port_status(port, 0, t, PORT_STATUS_TYPE_INFO, nullptr);
      } else if (!filter->has_process) {
        report_port_status(port, 0, "", PORT_STATUS_TYPE_INFO, nullptr);
      }
    }
    // the job's status reads the spooler's whole state: looked at every 50 ms, not at
    // every turn of the loop, which turns every 10 ms and at once while output drains
    DWORD status = 0;
    const ULONGLONG now = GetTickCount64();
    const bool look = now >= status_due;
    if (look) status_due = now + 50;
    if (look && get_job_status(job, &status) && (status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED))) {
      langwatch_port_log(port, "FilterToPrinterThread: status bit JOB_STATUS_DELETED set\n");
      abort_marked = true;
    }
    if (port->status & PP_WRITE_ERROR) {
      langwatch_port_log(port, "FilterToPrinterThread: PP_WRITE_ERROR\n");
      DWORD s = 0;
      if (get_port_status(port, &s)) port->port_status = s;
      // Reports a change of state, not every turn of the loop. The tests go by priority: 0x38 is
      // paper out, 0x18 a write error, 0x10 an error status, and 0x08 or 0 offline.
      if (port->port_status != reported) {
        reported = port->port_status;
        langwatch_port_log(port, "FilterToPrinterThread: port status 0x%x\n", reported);
        if (reported & 0x20)
          report_port_status(port, PORT_STATUS_PAPER_OUT, "Paper Out", PORT_STATUS_TYPE_ERROR, "port_paperout");
        else if (reported & 0x10)
          report_port_status(port, 0, reported & 0x08 ? "Write Error" : "Error Status", PORT_STATUS_TYPE_ERROR,
                             reported & 0x08 ? "port_writerror" : "port_error");
        else
          report_port_status(port, PORT_STATUS_OFFLINE, "Printer Error", PORT_STATUS_TYPE_ERROR, "port_noselect");
      }
    }
    // a watcher that stopped reading does not hold the port
    if (!filter->has_process) filter->check_pipe(g_pipe_timeout_ms);
    // Done once, and only while the filter still works. The abort flag is raised before the filter
    // is stopped, so that new writes are already being refused.
    if (abort_marked && !aborted && !filter->is_finished()) {
      aborted = true;
      report_port_status(port, 0, "Aborting", PORT_STATUS_TYPE_ERROR, "filter_aborting");
      port->status |= PP_JOB_ABORTING;
      // a deleted job's transfer stops: no end frame, the watcher prints nothing
      if (filter->has_process) filter->abort_job();
      else filter->cancel();
      report_port_status(port, 0, "Aborted", PORT_STATUS_TYPE_ERROR, "filter_aborted");
    }
    // While output keeps coming the loop turns again without waiting; the pause below applies only
    // when there was nothing to drain.
    if (filter->has_process && filter->drain_output_data() > 0) continue;
    // An event set by create_filtertoprinter_thread cuts the 10 ms pause short.
    WaitForSingleObject(port->filter_wake, 10);
  }
  langwatch_port_log(port, "FiltertoprinterThread: before external_drain_output_data(0)\n");
  // Collects output that arrived between the last drain in the loop and the end of the renderer.
  if (filter && filter->has_process) filter->drain_output_data();
  port->filter_thread_flags &= ~static_cast<DWORD>(FILTER_DATA_ARRIVING | FILTER_THREAD_RUNS);
  langwatch_port_log(port, "FilterToPrinterThread ended\n");
  return 0;
}

int create_filtertoprinter_thread(IniPort *port) {
  // The port keeps a single thread handle. An earlier thread is told that no more data comes,
  // woken, and given up to 60 seconds to finish before its handle is closed.
  if (port->filter_thread) {
    port->filter_thread_flags &= ~static_cast<DWORD>(FILTER_DATA_ARRIVING);
    SetEvent(port->filter_wake);
    WaitForSingleObject(port->filter_thread, 60000);
    CloseHandle(port->filter_thread);
    port->filter_thread = nullptr;
  }
  // Set before the thread exists: a new thread that found the flag clear and its filter finished
  // would leave its loop at once.
  port->filter_thread_flags |= FILTER_DATA_ARRIVING;
  ResetEvent(port->filter_wake);
  port->filter_thread = CreateThread(nullptr, 16384, FilterToPrinterThread, port, 0, nullptr);
  if (!port->filter_thread) {
    port->filter_thread_flags &= ~static_cast<DWORD>(FILTER_DATA_ARRIVING);
    return 0;
  }
  return 1;
}
