// The renderer inside the spooler: when no watcher takes a PostScript job, or a raw job
// goes to a redirect printer, the job is streamed into a child (the Mosaicor as a
// console filter, or qvjob's raw copy) whose output goes to the port.
#pragma once

#include <cstdio>

#include "platform/win32.h"

struct IniPort;
typedef int (*filter_output)(const BYTE *buffer, DWORD length, DWORD *written, IniPort *port);

// The monitor's own child-process runner.
struct lw_process {
  PROCESS_INFORMATION info{};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr, err_read = nullptr,
         err_write = nullptr;
  char *directory = nullptr;
  CRITICAL_SECTION lock;
};

int win_get_ghostscript_exe(char *directory, char *file);

class process_filter {
 public:
  process_filter();
  ~process_filter();

  lw_process *process = nullptr;
  char status_line[512] = {0};
  char line_rest[512] = {0};
  int new_line = 0, line_complete = 0;
  int first_write = 1, raw = 0, started = 0, header_done = 0, line_continues = 0;
  FILE *chunk_file = nullptr;
  unsigned long long chunk_bytes = 0;
  char header_line[256] = {0};
  char chunk_path[256] = {0};
  filter_output output = nullptr;
  IniPort *output_context = nullptr;
  int redirect = 0;
  char printer_name[512] = {0};
  char redirect_printer[512] = {0};
  char job_name[512] = {0};
  char user_name[512] = {0};
  int ppd_found = 0;
  char ppd_path[512] = {0};
  int instance = -1;
  int job_number = 0;
  int state = 0;
  char install_dir[260] = {0}, gs_dir[260] = {0}, gs_exe[260] = {0};
  DWORD pending = 0, output_offset = 0;
  BYTE output_buffer[4000];
  int aborted = 0;
  // the child's exit code once it ended (STILL_ACTIVE before), and whether the port
  // refused its output
  DWORD exit_code = STILL_ACTIVE;
  int output_failed = 0;

  int start_job(filter_output callback, IniPort *port);
  int write_data(const BYTE *buffer, DWORD length);
  bool drain_output_data();
  bool is_finished();
  int abort_job();
  void end_job();
  // Why the render failed (a text for the log), or null when it printed whole.
  const char *failure(char *out, size_t size) const;
  int delayed_start_job();
  int interpret_ps_header(const BYTE *buffer, DWORD length);
  int write_ps_chunk();
  int open_chunk_file(bool write);
  void close_stdin();
  // The newest complete progress line, once.
  bool next_progress_line(char *out, size_t size);

 private:
  void progress(const char *piece);
  int read_stderr(const char *where);
  bool write_child(const BYTE *buffer, DWORD length);
  void take_exit_code();
};
