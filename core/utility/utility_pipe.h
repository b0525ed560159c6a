// The progress pipe of a utility run, the reading end: the utility-command dialog creates
// it, names it in the request, and reads the run's progress lines ("word percent",
// "RESULT n") from it. The writers (the chart printer, the colour measurement) are in this
// process and open it by name as a file.
#pragma once

#include <cstdint>

#include "core/raster/control_request.h"
#include "platform/win32.h"

// the longest line kept, its line end included
#define UTILITY_LINE_SIZE 4096

// Creates the pipe under a name that holds the process id and 64 random bits (so that no
// one can take it first), as this process's first and only instance: inbound, byte
// stream, non-blocking. The name goes into name (260 bytes). 0 and the handle, or -1.
int create_utility_pipe(HANDLE *pipe, char *name);
// One connect attempt: 0 a writer of this process is (or was) connected, 1 pending, -1 no
// writer yet. A writer of another process is refused and disconnected (-1).
int connect_utility_pipe(HANDLE pipe);
// The bytes waiting, up to room and up to the first NUL (included); 0 when none waits, -1
// when the pipe has ended or broken, minus the error code when the read fails.
int read_pipe_chunk(HANDLE pipe, char *buffer, int room);
void disconnect_utility_pipe(HANDLE pipe);
void close_handle(HANDLE handle);

// Lines out of the pipe's bytes. A line ends at LF (a CR before it is dropped); NUL bytes
// are dropped; bytes without an LF wait for more. A line that reaches the size without an
// LF is handed on cut, and what follows it up to its LF is dropped.
class utility_lines {
 public:
  utility_lines();
  // room for the next add (never 0 after next() has returned null)
  int room() const { return UTILITY_LINE_SIZE - 1 - used; }
  void add(const char *data, int count);
  // the next complete line, null when none; valid until the next call
  const char *next();
  // what is left without a line end (the writer has gone), then empty; null when nothing
  const char *rest();
  // 1 when the last line from next() was cut
  int cut() const { return was_cut; }

 private:
  const char *take(int length, int skip);
  char data[UTILITY_LINE_SIZE];
  char line[UTILITY_LINE_SIZE];
  int used;
  int skipping;
  int was_cut;
};

// A blocking reader over the same functions, for programs without an event loop.
class utility_pipe {
 public:
  utility_pipe();
  ~utility_pipe();
  utility_pipe(const utility_pipe &) = delete;
  utility_pipe &operator=(const utility_pipe &) = delete;

  // Creates the pipe and writes its name into the request: 0, or -5.
  int open(control_request *request);
  // The next line without its line end: 0; -2 none within the time (ms); -25 the writer
  // has gone. A writer of another process is refused and waited past.
  int read_line(char *line, int size, int timeout);
  // A progress line, scanned as a word and a number: 3 with the word and the number, 1 the
  // word alone, 2 for the word "RESULT" and a number n, with n; 0 for a line without a
  // word. "RESULT" without a number is a plain word.
  static int parse_line(const char *line, char *label, int label_size, int *percent, int *result);
  const char *name() const;
  void close();

 private:
  HANDLE pipe;
  int connected;
  int ended;
  char pipe_name[260];
  utility_lines lines;
};
