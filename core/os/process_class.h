// A child process (or a chain of two) with its standard handles redirected to this
// process, inside the shared job object "Local\OrvantisJobs"; and detached starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The record of one started process (a PROCESS_INFORMATION of the platform).
struct process_record {
  void *process;
  void *thread;
  uint32_t process_id;
  uint32_t thread_id;
};

// The two ends of one pipe.
struct process_pipe {
  void *read_end;
  void *write_end;
};

class process_class {
 public:
  process_class();
  ~process_class();

  void set_path(const char *directory);
  void set_use_stdin(int on);
  int create_pipe(const char *command, const char *second_command, const char *input_file, const char *output_file);
  // The same start from an argument vector: each argument reaches the program as it
  // stands, whatever blanks, quotes or backslashes it holds; no shell is involved. 1 for an
  // empty vector or a program name with a quote.
  int create_pipe_args(const std::vector<std::string> &arguments, const char *input_file, const char *output_file);
  void close_stdin();
  int read_stdout(char *buffer, int size, int blocking);
  int read_stderr(char *buffer, int size, int blocking);
  void close_handles();
  int execute_utf8(const char *command, char *output, int output_size, char *error, int error_size);
  void execute_background(const char *command);
  // the same start from a UTF-8 command line through the wide process creation
  void execute_background_utf8(const char *command);
  // two commands joined by a pipe, the standard handles of both redirected to this process
  int create_pipe(const char *command, const char *second_command) {
    return create_pipe(command, second_command, nullptr, nullptr);
  }
  void kill_all();
  // Ends the first child (its job stays); 0, or 1 when there is none.
  int terminate(unsigned int exit_code);
  // Waits up to milliseconds for the first child to end: 0 with its exit code, 1 while it
  // still runs or when there is none.
  int wait_exit(int milliseconds, int *exit_code);

  // for inspection
  uint32_t first_process_id() const { return first_process ? first_process->process_id : 0; }
  uint32_t second_process_id() const { return second_process ? second_process->process_id : 0; }

 private:
  int read_from(void *pipe, char *buffer, int size, int blocking);
  int start_failed(const char *format, wchar_t *texts[4]);

  process_record *second_process;
  process_record *first_process;
  process_pipe input_pipe;
  process_pipe link_pipe;
  process_pipe output_pipe;
  process_pipe error_pipe;
  process_pipe second_error_pipe;
  void *job;
  void *input_file;
  void *output_file;
  char *path;
  wchar_t *wpath;
  unsigned char use_stdin;
};

#define PROCESS_JOB_NAME L"Local\\OrvantisJobs"
