// The filter of a PostScript job, or of a raw job for a redirect printer: the job pipe
// to the user's watcher or the renderer inside the spooler. Neither road exists yet on
// this system: start_job reports that no filter is available.
#pragma once

#include "platform/win32.h"

struct IniPort;

typedef int (*filter_output)(const BYTE *buffer, DWORD length, DWORD *written, IniPort *port);

class filter_class {
 public:
  int finished = 0;
  int raw = 0;
  int redirect = 0;
  int instance = -1;
  int preview = -1;
  int process_state = 0;  // 3: the filter failed for good
  bool has_process = false;
  char printer[256] = {0};
  WCHAR document[256] = {0};
  char user[512] = {0};
  WCHAR user_w[512] = {0};

  void set_printer_and_job_name(const char *printer_name, const WCHAR *document_name);
  void set_user(const char *utf8, const WCHAR *wide);
  void set_raw() { raw = 1; }
  // Reads the job's settings from its first buffer.
  int parse_data(const BYTE *buffer, DWORD length);
  // 1 when the filter runs, 0 when it cannot start.
  int start_job(filter_output output, IniPort *port);
  // Bytes taken, or a negative value.
  int write_data(const BYTE *buffer, DWORD length);
  void send_eof_data();
  // The process filter's state: finished, progress line, output.
  bool is_finished() const { return finished != 0; }
  bool next_progress_line(char *out, size_t size) { return false; }
  int drain_output_data() { return 0; }
  void abort_job() { finished = 1; }
  void end_job() {}
};
