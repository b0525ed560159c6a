// The inbound pipe of a utility run: the utility-command dialog creates it, names it in the
// request, and reads the run's progress lines ("label percent", "RESULT n") from it.
#pragma once

#include <cstdint>

#include "core/raster/control_request.h"

struct os_pipe;

class utility_pipe {
 public:
  utility_pipe();
  ~utility_pipe();
  utility_pipe(const utility_pipe &) = delete;
  utility_pipe &operator=(const utility_pipe &) = delete;

  // Creates the pipe under a name that holds the process id and 64 random bits, so that no
  // other account can guess it and take it first, and writes the name into the request.
  // 0, or -5 when the pipe cannot be created.
  int open(control_request *request);
  // The next line without its line end: 0; -2 none within the time (ms); -25 the writer
  // has gone. A client of another account is refused and waited past.
  int read_line(char *line, int size, int timeout);
  // A progress line: 1 with the label and the percentage (-1 without one), 2 for
  // "RESULT n" with n, 0 for anything else.
  static int parse_line(const char *line, char *label, int label_size, int *percent, int *result);
  const char *name() const;
  void close();

 private:
  os_pipe *pipe;
  int connected;
};
