/*
 * Carries one print job to a watcher over a named pipe or, failing that, to a process_filter that
 * renders it. The names and the user must be set before start_job, which opens the pipe, sends the
 * job's head as tagged frames and otherwise starts the fallback. Afterwards write_data gathers the
 * bytes into DATA frames and send_eof_data sends the remainder and the end frame; once process is
 * set, both hand over to it. check_pipe and cancel can close the pipe from another thread, so
 * write_pipe notes under pipe_mutex_ when a write began.
 */
#include "monitors/langwatch/filter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <string>

#include "core/os/os_class.h"
#include "monitors/langwatch/langwatch.h"
#include "platform/processes.h"

namespace {

// size counts bytes with the terminator. A text that does not fit makes the conversion return 0,
// so out ends up empty rather than cut short; null input gives an empty string too.
void to_utf8(const WCHAR *wide, char *out, int size) {
  out[0] = 0;
  if (!wide) return;
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, nullptr, nullptr);
  if (n <= 0) out[0] = 0;
  out[size - 1] = 0;
}

void to_wide(const char *utf8, WCHAR *out, int size) {
  out[0] = 0;
  if (!utf8) return;
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, size);
  if (n <= 0) out[0] = 0;
  out[size - 1] = 0;
}

}  // namespace

// Copies exactly four bytes of tag, without a terminator. The shifts put the high byte first
// whatever the machine's byte order: a length of 0x80000 becomes 00 08 00 00.
void job_pipe_header(BYTE out[8], const char *tag, DWORD length) {
  memcpy(out, tag, 4);
  out[4] = static_cast<BYTE>(length >> 24);
  out[5] = static_cast<BYTE>(length >> 16);
  out[6] = static_cast<BYTE>(length >> 8);
  out[7] = static_cast<BYTE>(length);
}

filter_class::~filter_class() {
  close_pipe();
  delete process;
}

// May be called repeatedly, since handle and buffer pointer are reset after release. The lock
// covers the handle alone; cancel and check_pipe never touch data.
void filter_class::close_pipe() {
  {
    std::lock_guard<std::mutex> lock(pipe_mutex_);
    if (pipe != INVALID_HANDLE_VALUE && pipe) CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;
  }
  free(data);
  data = nullptr;
  data_length = 0;
}

void filter_class::set_printer_and_job_name(const char *printer, const WCHAR *job) {
  to_wide(printer, printer_name_w, 512);
  snprintf(printer_name, sizeof printer_name, "%s", printer ? printer : "");
  swprintf(job_name_w, 512, L"%ls", job ? job : L"");
  to_utf8(job_name_w, job_name, sizeof job_name);
  langwatch_log_printf("filter::set_printer_and_job_name: printer %ls jobname %ls\n", printer_name_w, job_name_w);

  DWORD needed = 0, count = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
  BYTE *buffer = needed ? static_cast<BYTE *>(calloc(1, needed)) : nullptr;
  if (buffer && EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer, needed, &needed, &count)) {
    auto *info = reinterpret_cast<PRINTER_INFO_2W *>(buffer);
    // The search ends at the first record whose PPD file can be opened. instance may already be
    // set by a matching driver whose file is missing, which is why the registry step below tests
    // ppd_found as well.
    for (DWORD i = 0; i < count && !ppd_found; ++i) {
      if (!info[i].pPrinterName || wcscmp(info[i].pPrinterName, printer_name_w) != 0 || !info[i].pDriverName) continue;
      char driver[512];
      to_utf8(info[i].pDriverName, driver, sizeof driver);
      langwatch_log_printf("filter::set_printer_and_job_name: printer %s driver %ls found\n", printer_name,
                           info[i].pDriverName);
      // The model is cut out of the driver name by position: in "KALMabcd0012 PS" the number
      // starts at offset 8 and the name is 12 characters long, giving instance 12 and the file
      // KALMabcd0012.ppd. With the other prefix the two figures are 12 and 16.
      const char *match = strstr(driver, "KALM");
      size_t digits = 8, name_len = 12;
      if (!match) {
        match = strstr(driver, "Orvantis");
        digits = 12;
        name_len = 16;
      }
      if (!match || strlen(match) < name_len) continue;
      int number = -1;
      if (sscanf(match + digits, "%d", &number) != 1) continue;
      instance = number;
      WCHAR dir_w[MAX_PATH] = {0};
      DWORD got = 0;
      if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir_w), sizeof dir_w, &got)) continue;
      char dir[MAX_PATH];
      to_utf8(dir_w, dir, sizeof dir);
      snprintf(ppd_path, sizeof ppd_path, "%s" OS_PATH_SEP_STR "3" OS_PATH_SEP_STR "%.*s.ppd", dir,
               static_cast<int>(name_len), match);
      if (FILE *f = fopen(ppd_path, "rb")) {
        fclose(f);
        ppd_found = 1;
        langwatch_log_printf("filter::set_printer_and_job_name: ppdfile %s found\n", ppd_path);
      } else {
        langwatch_log_printf("filter::set_printer_and_job_name: ppdfile %s not found\n", ppd_path);
        ppd_path[0] = 0;
      }
    }
  }
  free(buffer);
  // Instance 12 reads RedirectPrinter under \Printers\12. An absent or empty value leaves redirect
  // at its initial 0, and start_job then names the printer itself in ONAM.
  if (ppd_found && instance >= 0) {
    char key[64];
    snprintf(key, sizeof key, "\\Printers\\%d", instance);
    if (win_read_registry_string(key, "RedirectPrinter", redirect_printer) == 0 && redirect_printer[0]) {
      redirect = 1;
      langwatch_log_printf("filter::set_printer_and_job_name: printer %s redirect to %s job %s\n", printer_name,
                           redirect_printer, job_name);
    } else {
      redirect_printer[0] = 0;
    }
  }
}

// The two forms are stored as given, not converted from each other: the wide one names the pipe
// and the account that must serve it, the UTF-8 one is sent in the UNAM frame.
void filter_class::set_user(const char *utf8, const WCHAR *wide) {
  snprintf(user_name, sizeof user_name, "%s", utf8 ? utf8 : "");
  swprintf(user_name_w, 512, L"%ls", wide ? wide : L"");
}

// Looks at lines ended by CR or LF, up to %%EndSetup; an unterminated last line is not examined.
// The result is 0 in every case, and a setting shows only in preview, where a later one replaces
// an earlier.
int filter_class::parse_data(const BYTE *buffer, DWORD length) {
  langwatch_log_printf("filter::parse_data: called with length=%d\n", static_cast<int>(length));
  if (!buffer || static_cast<int>(length) < 1) return 0;
  DWORD start = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (buffer[i] != '\r' && buffer[i] != '\n') continue;
    char line[256];
    DWORD n = i - start < 255 ? i - start : 255;
    memcpy(line, buffer + start, n);
    line[n] = 0;
    start = i + 1;
    if (strncmp(line, "%%EndSetup", 10) == 0) {
      langwatch_log_printf("filter::parse_data: EndSetup found\n");
      break;
    }
    if (strncmp(line, "%%OrvantisSetting: *", 20) == 0) {
      langwatch_log_printf("filter::parse_data: setting '%s'\n", line);
      int value = 0;
      // The prefix is 20 characters long, so "%%OrvantisSetting: *Preview 2" leaves "Preview 2" to
      // scan and sets preview to 2; other settings are passed over.
      if (sscanf(line + 20, "Preview %d", &value) == 1) {
        preview = value;
        langwatch_log_printf("filter::parse_data: setting Preview to %d\n", preview);
      }
    }
  }
  return 0;
}

int filter_class::open_pipe() {
  langwatch_log_printf("filter::open_pipe: creating pipe name\n");
  WCHAR name[600];
  swprintf(name, 600, L"\\\\.\\pipe\\kalmoor_orvantis\\user\\%ls", user_name_w);
  langwatch_log_printf("=> '%ls'\n", name);
  HANDLE h = INVALID_HANDLE_VALUE;
  // A busy pipe is waited for and then opened again in a loop, because another client may take the
  // freed instance first. Any other error, such as no pipe of that name, ends the attempt at once.
  for (;;) {
    h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY) {
      langwatch_log_printf("filter::open_pipe: Could not open pipe. GLE=%d\n", static_cast<int>(error));
      return -1;
    }
    if (!WaitNamedPipeW(name, 20000)) {
      langwatch_log_printf("filter::open_pipe: Could not open pipe: 20 second wait timed out.\n");
      return -1;
    }
  }
  // Only the owner's own watcher may receive the job: a pipe of that name served by
  // another account is treated as missing.
  std::string server;
  std::wstring owner_w(user_name_w);
  char owner[512];
  to_utf8(user_name_w, owner, sizeof owner);
  if (!platform::pipe_peer_account(h, &server) || owner_w.empty() || strcasecmp(server.c_str(), owner) != 0) {
    langwatch_log_printf("filter::open_pipe: pipe served by account '%s', not by the job owner '%s': refused\n",
                         server.c_str(), owner);
    CloseHandle(h);
    return -1;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
    langwatch_log_printf("filter::open_pipe: SetNamedPipeHandleState failed. GLE=%d\n",
                         static_cast<int>(GetLastError()));
    CloseHandle(h);
    return -1;
  }
  langwatch_log_printf("filter::open_pipe: calling alloc_buffer(), then exit\n");
  data = static_cast<BYTE *>(malloc(FILTER_DATA_SIZE));
  if (!data) {
    CloseHandle(h);
    return -1;
  }
  data_length = 0;
  pipe = h;
  return 0;
}

// Writes the whole payload or counts as failed; a short write also sets pipe_broken. The lock is
// released during WriteFile, as a blocked write that kept it would leave check_pipe and cancel
// waiting for the same lock.
bool filter_class::write_pipe(const void *payload, DWORD length) {
  HANDLE h;
  {
    std::lock_guard<std::mutex> lock(pipe_mutex_);
    if (pipe == INVALID_HANDLE_VALUE) {
      SetLastError(ERROR_BROKEN_PIPE);
      pipe_broken = true;
      return false;
    }
    h = pipe;
    in_write_ = true;
    write_since_ = GetTickCount64();
  }
  DWORD done = 0;
  BOOL ok = WriteFile(h, payload, length, &done, nullptr) && done == length;
  std::lock_guard<std::mutex> lock(pipe_mutex_);
  in_write_ = false;
  if (!ok) pipe_broken = true;
  return ok;
}

// The time runs from the start of the write in progress, not of the job: with 60000 a write begun
// 59999 ms ago is left alone and one begun 60000 ms ago is cut. Between writes nothing is done,
// however long the job pauses.
bool filter_class::check_pipe(DWORD timeout_ms) {
  std::lock_guard<std::mutex> lock(pipe_mutex_);
  if (!in_write_ || pipe == INVALID_HANDLE_VALUE || GetTickCount64() - write_since_ < timeout_ms) return false;
  // closing the handle ends the write that waits on it
  langwatch_log_printf("filter::check_pipe: the watcher took nothing for %u ms, the pipe is cut off\n",
                       static_cast<unsigned>(timeout_ms));
  CloseHandle(pipe);
  pipe = INVALID_HANDLE_VALUE;
  pipe_broken = true;
  return true;
}

// The buffer is kept here and freed later by send_eof_data or the destructor. With pipe_broken
// set, send_eof_data returns -1 and sends no end frame.
void filter_class::cancel() {
  finished = 1;
  if (process) {
    process->abort_job();
    return;
  }
  std::lock_guard<std::mutex> lock(pipe_mutex_);
  if (pipe != INVALID_HANDLE_VALUE) {
    langwatch_log_printf("filter::cancel: the pipe is closed without the end frame\n");
    CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;
    pipe_broken = true;
  }
}

const char *filter_class::failure(char *out, size_t size) {
  if (process) return process->failure(out, size);
  if (pipe_broken) {
    snprintf(out, size, "the job pipe to the watcher broke off");
    return out;
  }
  return nullptr;
}

// Header and payload go out as two writes, each timed separately by check_pipe. A null payload
// puts length 0 in the header, whatever length says.
int filter_class::write_pipe_command(const char *tag, const void *payload, DWORD length) {
  BYTE header[8];
  job_pipe_header(header, tag, payload ? length : 0);
  if (!write_pipe(header, 8)) {
    langwatch_log_printf("filter::write_pipe_command: WriteFile to pipe header failed. GLE=%d\n",
                         static_cast<int>(GetLastError()));
    return -1;
  }
  if (!payload || !length) return 0;
  if (!write_pipe(payload, length)) {
    langwatch_log_printf("filter::write_pipe_command: WriteFile to pipe data failed. GLE=%d\n",
                         static_cast<int>(GetLastError()));
    return -1;
  }
  return 0;
}

// The file is read whole because the frame's length precedes its bytes. Without a PPD an empty
// PPDF frame is still sent; a file that can no longer be opened fails the job's head and so leads
// to the fallback.
int filter_class::send_ppd_file() {
  std::string text;
  if (ppd_found) {
    FILE *f = fopen(ppd_path, "rb");
    if (!f) {
      langwatch_log_printf("filter::send_ppd_file: could not open '%s'\n", ppd_path);
      return -1;
    }
    char piece[65536];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, f)) > 0) text.append(piece, n);
    fclose(f);
  }
  return write_pipe_command("PPDF", text.data(), static_cast<DWORD>(text.size()));
}

int filter_class::start_job(filter_output output, IniPort *port) {
  finished = 0;
  if (raw || use_fallback || open_pipe() != 0) return start_fallback(output, port);
  char queue[16], prev[8];
  // The precision pads with zeros: instance 12 becomes "0012" and preview 1 becomes "01", while
  // the unset preview of -1 becomes "-01".
  snprintf(queue, sizeof queue, "%.04d", instance);
  snprintf(prev, sizeof prev, "%.02d", preview);
  const char *out_name = redirect ? redirect_printer : printer_name;
  langwatch_log_printf("filter::start_job: before write_pipe_command(OVPC_BEGINJOB)\n");
  bool ok = write_pipe_command("BJOB", nullptr, 0) == 0 &&
            write_pipe_command("PNAM", printer_name, static_cast<DWORD>(strlen(printer_name) + 1)) == 0 &&
            write_pipe_command("QUEU", queue, static_cast<DWORD>(strlen(queue) + 1)) == 0 &&
            write_pipe_command("PREV", prev, static_cast<DWORD>(strlen(prev) + 1)) == 0 &&
            write_pipe_command("JNAM", job_name, static_cast<DWORD>(strlen(job_name) + 1)) == 0 &&
            write_pipe_command("UNAM", user_name, static_cast<DWORD>(strlen(user_name) + 1)) == 0;
  if (ok) {
    langwatch_log_printf("filter::start_job: before write_pipe_command(OVPC_OUTPRINTERNAME)\n");
    ok = write_pipe_command("ONAM", out_name, static_cast<DWORD>(strlen(out_name) + 1)) == 0 && send_ppd_file() == 0;
  }
  if (!ok) {
    // the watcher took not even the job's head: it prints nothing, the renderer in the
    // spooler does
    langwatch_log_printf("filter::start_job: the watcher does not take the job, the renderer in the spooler prints it\n");
    close_pipe();
    pipe_broken = false;
    return start_fallback(output, port);
  }
  langwatch_log_printf("filter::start_job: exit with success\n");
  return 0;
}

int filter_class::start_fallback(filter_output output, IniPort *port) {
  process = new (std::nothrow) process_filter;
  if (!process) return -1;
  has_process = true;
  langwatch_log_printf("filter::set_printer_and_job_name: printer %ls jobname %s\n", printer_name_w, job_name);
  snprintf(process->printer_name, sizeof process->printer_name, "%s", printer_name);
  snprintf(process->job_name, sizeof process->job_name, "%s", job_name);
  snprintf(process->user_name, sizeof process->user_name, "%s", user_name);
  snprintf(process->redirect_printer, sizeof process->redirect_printer, "%s", redirect_printer);
  snprintf(process->ppd_path, sizeof process->ppd_path, "%s", ppd_path);
  process->redirect = redirect;
  process->ppd_found = ppd_found;
  process->instance = instance;
  int rc = process->start_job(output, port);
  if (rc != 0)
    langwatch_port_log(port, "filter_class::start_job: the renderer cannot start for printer %s\n", printer_name);
  return rc;
}

int filter_class::write_data(const BYTE *buffer, DWORD length, bool flush) {
  if (process) {
    if (flush) return 0;
    int taken = process->write_data(buffer, length);
    process_state = process->state;
    return taken;
  }
  if (pipe == INVALID_HANDLE_VALUE) {
    if (flush) return 0;
    pipe_broken = true;
    return -1;
  }
  // With 500000 bytes held and 30000 arriving, the sum exceeds 524288, so the held bytes go out as
  // one DATA frame first and the new ones start the buffer afresh. A block larger than the buffer
  // is sent directly, after the held bytes, which keeps the order.
  if (flush || data_length + length > FILTER_DATA_SIZE) {
    if (data_length && write_pipe_command("DATA", data, data_length) != 0) return -1;
    data_length = 0;
    if (flush) return 0;
  }
  if (length <= FILTER_DATA_SIZE) {
    memcpy(data + data_length, buffer, length);
    data_length += length;
  } else if (write_pipe_command("DATA", buffer, length) != 0) {
    return -1;
  }
  // Buffered bytes count as taken, so a failed send of them shows only in a later call.
  return static_cast<int>(length);
}

int filter_class::send_eof_data() {
  int result = 0;
  if (pipe_broken && !process) {
    // cut off before: no end frame, the watcher prints nothing of it
    finished = 1;
    close_pipe();
    return -1;
  }
  if (pipe != INVALID_HANDLE_VALUE) {
    if (data_length && write_pipe_command("DATA", data, data_length) != 0) result = -1;
    data_length = 0;
    finished = 1;
    // the watcher prints nothing without the end frame: a job cut off is not printed
    if (result == 0 && write_pipe_command("EJOB", nullptr, 0) != 0) result = -1;
    close_pipe();
    return result;
  }
  // A fallback not yet started is started here, before its input is closed; when that fails, state
  // 3 marks it as failed for good.
  if (process && !process->first_write) {
    if (!process->started) {
      langwatch_log_printf("filter::send_eof_data: calling delayed_start_job\n");
      if (process->delayed_start_job() != 0) {
        process->state = 3;
        process_state = 3;
        result = -1;
      }
    }
    process->close_stdin();
  }
  finished = 1;
  return result;
}
