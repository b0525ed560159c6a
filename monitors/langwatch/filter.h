// The filter of a PostScript job, or of a raw job for a redirect printer: the job pipe
// to the owner's watcher (OrvantisWatch), or, when no watcher serves the pipe, the
// renderer inside the spooler (process_filter).
#pragma once

#include <atomic>
#include <mutex>

#include "monitors/langwatch/process_filter.h"
#include "platform/win32.h"

struct IniPort;


#define FILTER_DATA_SIZE 0x80000

// One frame of the job pipe: four tag letters, the payload length (big-endian), the payload.
void job_pipe_header(BYTE out[8], const char *tag, DWORD length);

class filter_class {
 public:
  ~filter_class();

  int finished = 0;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  char printer_name[512] = {0};
  WCHAR printer_name_w[512] = {0};
  char redirect_printer[512] = {0};
  int redirect = 0;
  char job_name[512] = {0};
  WCHAR job_name_w[512] = {0};
  char user_name[512] = {0};
  WCHAR user_name_w[512] = {0};
  int ppd_found = 0;
  char ppd_path[512] = {0};
  int instance = -1;
  int preview = -1;
  BYTE *data = nullptr;
  DWORD data_length = 0;
  int raw = 0;
  int process_state = 0;  // 3: the fallback failed for good
  bool has_process = false;
  process_filter *process = nullptr;
  // the job goes to the renderer in the spooler even when a watcher serves the pipe
  bool use_fallback = false;
  // the pipe failed or was cut off before the end frame: the watcher prints nothing
  std::atomic<bool> pipe_broken{false};

  void set_printer_and_job_name(const char *printer, const WCHAR *job);
  void set_user(const char *utf8, const WCHAR *wide);
  void set_raw() { raw = 1; }
  // Reads the job's settings from its first buffer.
  int parse_data(const BYTE *buffer, DWORD length);
  // 0 when the job goes over the pipe (or to the fallback), negative on failure.
  int start_job(filter_output output, IniPort *port);
  // Bytes taken, or -1; with flush only what is buffered is sent and 0 returned.
  int write_data(const BYTE *buffer, DWORD length, bool flush = false);
  int send_eof_data();
  // Stops the job: the pipe is closed without the end frame, the renderer ended.
  void cancel();
  // Cuts the pipe when a write has been held longer than the time (a watcher that
  // stopped reading); true when it did.
  bool check_pipe(DWORD timeout_ms);
  // Why the job failed, or null: for the log.
  const char *failure(char *out, size_t size);
  int open_pipe();
  int write_pipe_command(const char *tag, const void *payload, DWORD length);
  int send_ppd_file();

  // The fallback's state: finished, progress line, output.
  bool is_finished() { return process ? process->is_finished() : finished != 0; }
  bool next_progress_line(char *out, size_t size) { return process && process->next_progress_line(out, size); }
  int drain_output_data() { return process && process->drain_output_data() ? 1 : 0; }
  void abort_job() {
    if (process) process->abort_job();
    finished = 1;
  }
  void end_job() {
    if (process) process->end_job();
  }

 private:
  void close_pipe();
  int start_fallback(filter_output output, IniPort *port);
  bool write_pipe(const void *data, DWORD length);

  std::mutex pipe_mutex_;
  bool in_write_ = false;
  ULONGLONG write_since_ = 0;
};
