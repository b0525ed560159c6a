#include "core/utility/utility_pipe.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/os_process.h"
#include "core/os/results.h"

utility_pipe::utility_pipe() : pipe(nullptr), connected(0) {}

utility_pipe::~utility_pipe() { close(); }

void utility_pipe::close() {
  if (pipe) g_os->close_pipe(pipe);
  pipe = nullptr;
  connected = 0;
}

const char *utility_pipe::name() const { return pipe ? pipe->name : ""; }

int utility_pipe::open(control_request *request) {
  close();
  std::random_device random;
  const uint64_t secret = static_cast<uint64_t>(random()) << 32 | random();
  char name[OS_PATH_SIZE];
  orv_format(name, sizeof name, "\\\\.\\pipe\\ovpipe%d_%08x%08x", win_get_process_id(), static_cast<unsigned>(secret >> 32),
             static_cast<unsigned>(secret));
  pipe = g_os->open_named_pipe(name, 'r');
  if (!pipe) {
    g_os->errormessage("utility_pipe::open: the progress pipe cannot be created");
    return RES_NO_FILE;
  }
  if (request) orv_format(request->progress_pipe, sizeof request->progress_pipe, "%s", name);
  return 0;
}

int utility_pipe::read_line(char *line, int size, int timeout) {
  if (!pipe || !line || size < 2) return RES_PIPE_ERROR;
  line[0] = 0;
  for (int waited = 0; !connected; waited += 10) {
    // connect_pipe_timeout refuses (and disconnects) a client of another account
    const int rc = g_os->connect_pipe_timeout(pipe, 10, nullptr);
    if (rc == 0) connected = 1;
    else if (waited >= timeout) return RES_TIMEOUT;
  }
  int n = 0;
  while (n < size - 1) {
    const int w = g_os->wait_pipe(pipe, timeout);
    if (w == RES_TIMEOUT) return RES_TIMEOUT;
    char c;
    if (w != 0 || g_os->read_pipe(pipe, &c, 1) != 1) {
      line[n] = 0;
      return n > 0 ? 0 : RES_PIPE_ERROR;
    }
    if (c == '\n') break;
    line[n++] = c;
  }
  if (n > 0 && line[n - 1] == '\r') --n;
  line[n] = 0;
  return 0;
}

int utility_pipe::parse_line(const char *line, char *label, int label_size, int *percent, int *result) {
  if (!line) return 0;
  int value = 0;
  if (sscanf(line, "RESULT %d", &value) == 1) {
    if (result) *result = value;
    return 2;
  }
  char text[128];
  int pct = -1;
  const int got = sscanf(line, "%127s %d", text, &pct);
  if (got < 1) return 0;
  if (label && label_size > 0) orv_format(label, static_cast<size_t>(label_size), "%s", text);
  if (percent) *percent = got == 2 ? pct : -1;
  return 1;
}
