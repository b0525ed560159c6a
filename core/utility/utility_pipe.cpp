/*
 * Reads text lines from a non-blocking Windows named pipe by polling it. The free functions wrap
 * the pipe calls, utility_lines turns their bytes into lines, and utility_pipe joins both into a
 * reader that waits. Bytes go from read_pipe_chunk into utility_lines::add and come out through
 * next, or through rest once the pipe has ended. A pipe is created, connected and then read, and
 * next has to return null before more bytes are fetched, because only then is there sure to be
 * room for them.
 */
#include "core/utility/utility_pipe.h"

#include <cstdio>
#include <cstring>
#include <random>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/os_process.h"
#include "core/os/results.h"

int create_utility_pipe(HANDLE *pipe, char *name) {
  *pipe = nullptr;
  std::random_device random;
  const uint64_t secret = static_cast<uint64_t>(random()) << 32 | random();
  orv_format(name, 260, "\\\\.\\pipe\\ovpipe%d_%08x%08x", win_get_process_id(), static_cast<unsigned>(secret >> 32),
             static_cast<unsigned>(secret));
  // this process's first instance of the name: a pipe someone else made under it is never
  // joined; the folder of the pipe belongs to this account alone
  HANDLE h = CreateNamedPipeA(name, PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT, 1, 100, 100, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    g_os->errormessage("create_utility_pipe: CreateNamedPipe failed, GLE=%d", static_cast<int>(GetLastError()));
    return -1;
  }
  *pipe = h;
  return 0;
}

int connect_utility_pipe(HANDLE pipe) {
  if (!ConnectNamedPipe(pipe, nullptr)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) return 1;
    // ERROR_PIPE_CONNECTED means a writer opened the pipe before this call, ERROR_NO_DATA that it
    // has already closed its end again. Both count as connected, since the output of a short run
    // may still be waiting.
    if (error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) return -1;
  }
  // the writers are this process's utility runs: anyone else is refused, so that no one
  // can feed the dialog a result
  ULONG client = 0;
  if (!GetNamedPipeClientProcessId(pipe, &client) || client != GetCurrentProcessId()) {
    g_os->errormessage("connect_utility_pipe: a client of another process refused (process %d)", static_cast<int>(client));
    DisconnectNamedPipe(pipe);
    return -1;
  }
  return 0;
}

int read_pipe_chunk(HANDLE pipe, char *buffer, int room) {
  if (room <= 0) return 0;
  DWORD peeked = 0, waiting = 0;
  // Peeking copies the bytes without consuming them, so the length of the real read can be chosen
  // first. With "ab", a NUL and "cd" waiting, want becomes 3 and "cd" stays in the pipe for the
  // next call.
  if (!PeekNamedPipe(pipe, buffer, static_cast<DWORD>(room), &peeked, &waiting, nullptr)) return -1;
  if (peeked == 0) return 0;
  const void *nul = memchr(buffer, 0, peeked);
  const DWORD want = nul ? static_cast<DWORD>(static_cast<const char *>(nul) - buffer + 1) : peeked;
  DWORD got = 0;
  if (!ReadFile(pipe, buffer, want, &got, nullptr)) return -static_cast<int>(GetLastError());
  return static_cast<int>(got);
}

void disconnect_utility_pipe(HANDLE pipe) {
  if (pipe) DisconnectNamedPipe(pipe);
}

void close_handle(HANDLE handle) {
  if (handle) CloseHandle(handle);
}

// ---------------------------------------------------------------- lines

utility_lines::utility_lines() : used(0), skipping(0), was_cut(0) {
  data[0] = 0;
  line[0] = 0;
}

void utility_lines::add(const char *bytes, int count) {
  // Bytes that find no space are dropped without notice, so the caller passes at most room()
  // bytes, as read_line does.
  for (int i = 0; i < count && used < UTILITY_LINE_SIZE - 1; ++i) {
    const char c = bytes[i];
    if (c == 0) continue;
    if (skipping) {
      // the rest of a line that was handed on cut
      if (c == '\n') skipping = 0;
      continue;
    }
    data[used++] = c;
  }
}

// Copies the first length bytes into line and moves the remainder to the front; skip counts the
// line end to discard. For "ab\r\ncd" next calls take(3, 1): line becomes "ab", used falls from 6
// to 2 and data starts with "cd".
const char *utility_lines::take(int length, int skip) {
  int end = length;
  if (end > 0 && data[end - 1] == '\r') --end;
  memcpy(line, data, static_cast<size_t>(end));
  line[end] = 0;
  used -= length + skip;
  memmove(data, data + length + skip, static_cast<size_t>(used));
  return line;
}

const char *utility_lines::next() {
  was_cut = 0;
  const void *lf = memchr(data, '\n', static_cast<size_t>(used));
  if (lf) return take(static_cast<int>(static_cast<const char *>(lf) - data), 1);
  // A buffer that is full without an LF can't complete its line. Unless it were emptied here,
  // room() would stay 0 and no further bytes could come in.
  if (used < UTILITY_LINE_SIZE - 1) return nullptr;
  was_cut = 1;
  skipping = 1;
  return take(used, 0);
}

const char *utility_lines::rest() {
  was_cut = 0;
  if (used == 0) return nullptr;
  skipping = 0;
  return take(used, 0);
}

// ---------------------------------------------------------------- the blocking reader

utility_pipe::utility_pipe() : pipe(nullptr), connected(0), ended(0) { pipe_name[0] = 0; }

utility_pipe::~utility_pipe() { close(); }

void utility_pipe::close() {
  if (pipe) {
    disconnect_utility_pipe(pipe);
    close_handle(pipe);
  }
  pipe = nullptr;
  connected = 0;
  ended = 0;
  pipe_name[0] = 0;
  // A fresh object also clears the skipping state, so a reopened pipe doesn't begin by dropping
  // bytes.
  lines = utility_lines();
}

const char *utility_pipe::name() const { return pipe_name; }

int utility_pipe::open(control_request *request) {
  close();
  if (create_utility_pipe(&pipe, pipe_name) != 0) {
    g_os->errormessage("utility_pipe::open: the progress pipe cannot be created");
    pipe_name[0] = 0;
    return RES_NO_FILE;
  }
  if (request) orv_format(request->progress_pipe, sizeof request->progress_pipe, "%s", pipe_name);
  return 0;
}

int utility_pipe::read_line(char *line, int size, int timeout) {
  if (!pipe || !line || size < 2) return RES_PIPE_ERROR;
  line[0] = 0;
  for (int waited = 0;;) {
    if (!connected && connect_utility_pipe(pipe) == 0) connected = 1;
    if (connected) {
      const char *got = lines.next();
      if (!got && !ended) {
        char chunk[UTILITY_LINE_SIZE];
        const int n = read_pipe_chunk(pipe, chunk, lines.room());
        if (n < 0) ended = 1;
        if (n > 0) {
          lines.add(chunk, n);
          // Goes round again without sleeping, so waiting bytes are drained first and don't use up
          // the time limit.
          continue;
        }
      }
      if (!got && ended) {
        // The writer's last words may lack a line end: they are returned once as a line, and the
        // call after that reports the error.
        got = lines.rest();
        if (!got) return RES_PIPE_ERROR;
      }
      if (got) {
        orv_format(line, static_cast<size_t>(size), "%s", got);
        return 0;
      }
    }
    // Only the sleeps are counted: a timeout of 25 gives up after three of them, and 0 still makes
    // one full attempt.
    if (waited >= timeout) return RES_TIMEOUT;
    g_os->sleep(10);
    waited += 10;
  }
}

int utility_pipe::parse_line(const char *line, char *label, int label_size, int *percent, int *result) {
  if (!line) return 0;
  char word[128];
  int value = 0;
  // "Chart 40" gives 2 fields, "Chart" gives 1 and a blank line gives EOF, which is below 1.
  // "Photo Paper 40" also gives 1, because the number must follow the first word.
  const int got = sscanf(line, "%127s %d", word, &value);
  if (got < 1) return 0;
  if (got == 2 && strcmp(word, "RESULT") == 0) {
    if (result) *result = value;
    return 2;
  }
  if (label && label_size > 0) orv_format(label, static_cast<size_t>(label_size), "%s", word);
  if (got == 1) return 1;
  if (percent) *percent = value;
  return 3;
}
