// The OS layer's detached starts, own named pipes, events, waits and locks.
#include "core/os/os_process.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/process_class.h"
#include "platform/machine.h"
#include "platform/processes.h"
#include "platform/win32.h"

// Wraps the platform's named pipes, process starts, waits and critical sections in plain functions
// and offers them to callers as os_class methods. A pipe record comes from open_named_pipe,
// directly or through open_pipe, which builds the name from the process id and this counter; a
// client must then be connected before bytes can flow, and close_pipe gives up both the handle and
// the record. The serving side in connect_pipe and the client side in open_pipe_stream both
// compare the account at the other end with this process's own before the pipe is used. Programs
// started here run detached, and execute_program can hand out a process handle for the later
// calls.
static int g_pipe_counter = 0;

void os_reset_pipe_counter() { g_pipe_counter = 0; }

// ---------------------------------------------------------------- platform functions

void *win_create_named_pipe(const char *name, char mode) {
  DWORD open_mode = mode == 'r' ? PIPE_ACCESS_INBOUND : mode == 'w' ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_DUPLEX;
  // The name is new to this process; an existing pipe of that name belongs to someone
  // else and is not joined.
  HANDLE h = CreateNamedPipeA(name, open_mode | FILE_FLAG_FIRST_PIPE_INSTANCE, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                              1, 65536, 65536, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// A client may open the pipe between its creation and this call. ConnectNamedPipe then fails with
// ERROR_PIPE_CONNECTED although the link stands, so that error counts as success.
int win_connect_named_pipe(void *pipe) {
  if (ConnectNamedPipe(pipe, nullptr)) return 1;
  return GetLastError() == ERROR_PIPE_CONNECTED ? 1 : 0;
}

void win_close_named_pipe(void *pipe) {
  // The flush waits until the client has read what was written; disconnecting first would discard
  // the bytes still in the pipe.
  FlushFileBuffers(pipe);
  DisconnectNamedPipe(pipe);
  CloseHandle(pipe);
}

int win_peek_pipe(void *pipe, int timeout) {
  // Looks at the pipe every 10 ms without taking bytes out. A timeout of 25 gives 25 / 10 + 1 = 3
  // looks with a sleep after each empty one, about 30 ms in all; a timeout of 0 gives a single
  // look and no sleep.
  int rounds = timeout / 10 + 1;
  for (int i = 0; i < rounds; ++i) {
    DWORD avail = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return -1;
    if (avail > 0) return 1;
    if (timeout != 0) Sleep(10);
  }
  return 0;
}

int win_read_file(void *handle, void *buffer, int count) {
  DWORD n = 0;
  // A negative count would become a huge DWORD in the cast, so it is refused first. The result may
  // be smaller than count, and a pipe whose other end is closed makes ReadFile fail, which gives
  // -1.
  if (count < 0 || !ReadFile(handle, buffer, static_cast<DWORD>(count), &n, nullptr)) return -1;
  return static_cast<int>(n);
}

int win_write_file(void *handle, const void *buffer, int count) {
  DWORD n = 0;
  if (count < 0 || !WriteFile(handle, buffer, static_cast<DWORD>(count), &n, nullptr)) return -1;
  return static_cast<int>(n);
}

void *win_get_std_handle(int which) {
  return GetStdHandle(which == 0 ? STD_INPUT_HANDLE : which == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

int win_wait_object(void *handle, int timeout) {
  // A timeout of 0 means wait without limit here, unlike win_peek_pipe, where 0 means one look.
  // The result is 0 when the time ran out.
  DWORD result = WaitForSingleObject(handle, timeout == 0 ? INFINITE : static_cast<DWORD>(timeout));
  char line[160];
  orv_format(line, sizeof line, "WaitForSingleObject timeout=%ld result=%ld getlasterror=%ld\n", timeout,
             static_cast<long>(result), static_cast<long>(GetLastError()));
  write_logfile(line);
  return result != WAIT_TIMEOUT ? 1 : 0;
}

void *win_new_critical_section() {
  CRITICAL_SECTION *cs =
      static_cast<CRITICAL_SECTION *>(g_support->newmem(sizeof(CRITICAL_SECTION), "os_class::new_critical_section"));
  if (!cs) return nullptr;
  InitializeCriticalSectionAndSpinCount(cs, 1024);
  return cs;
}

void win_delete_critical_section(void *section) {
  if (!section) return;
  DeleteCriticalSection(static_cast<CRITICAL_SECTION *>(section));
  g_support->memfree(section);
}

int win_get_process_id() { return static_cast<int>(GetCurrentProcessId()); }

// ---------------------------------------------------------------- os_class

int os_class::execute_cmd_background(const char *command) {
  // The command runs as a program with its arguments, never through a command
  // processor, so that nothing in the text can add a command of its own. A program
  // named without a folder is looked for in InstallDir first, where the command
  // processor would have found it.
  char dir[OS_PATH_SIZE];
  // Without an InstallDir the text stays empty, and the lookup in that folder below is skipped.
  if (get_orvantis_directory(dir) != 0) dir[0] = 0;
  std::vector<std::string> args = platform::split_command_line(command ? command : "");
  if (args.empty()) return 0;
  if (dir[0] && args[0].find(OS_PATH_SEP) == std::string::npos) {
    std::string candidate = std::string(dir) + OS_PATH_SEP_STR + args[0];
    if (platform::find_program(candidate).empty() == false) args[0] = platform::find_program(candidate);
  }
  // Splitting and joining again quotes the arguments afresh, so a program path with blanks that
  // was put in above still reads as one argument.
  std::string line = platform::join_command_line(args);
  process_class process;
  process.set_path(dir);
  process.execute_background(line.c_str());
  return 0;
}

os_pipe *os_class::open_pipe(char mode, unsigned char flag) {
  char name[OS_PATH_SIZE];
  // The process id keeps two running processes apart and the counter keeps the pipes of one
  // process apart: process 4312 gets orvantis4312_0.tmp, then orvantis4312_1.tmp. The counter
  // moves on even when the pipe cannot be created.
  orv_format(name, sizeof name, "\\\\.\\pipe\\orvantis%d_%d.tmp", win_get_process_id(), g_pipe_counter++);
  os_pipe *p = open_named_pipe(name, mode);
  if (p) p->flag = flag;
  return p;
}

// Blocks until a client connects if the pipe is in waiting mode; connect_pipe_timeout is the
// variant with a limit.
int os_class::connect_pipe(os_pipe *pipe) {
  if (!pipe || !pipe->open) return RES_NO_FILE;
  if (!win_connect_named_pipe(pipe->handle)) return RES_NO_FILE;
  // Only a program of the same account may talk to this process through its pipes.
  std::string peer;
  if (!platform::pipe_peer_account(pipe->handle, &peer) || peer != platform::account()) {
    char line[OS_PATH_SIZE + 80];
    orv_format(line, sizeof line, "os_class::connect_pipe: client of another account refused on %s", pipe->name);
    errormessage_text(line);
    // This drops the client but leaves the pipe handle open, so the record stays valid for another
    // connect or for close_pipe.
    DisconnectNamedPipe(pipe->handle);
    return RES_NO_FILE;
  }
  return 0;
}

int os_class::connect_pipe_timeout(os_pipe *pipe, int timeout, void *program) {
  if (!pipe || !pipe->open) return RES_NO_FILE;
  // poll in non-blocking mode so that a program that never connects cannot hold the run
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  SetNamedPipeHandleState(pipe->handle, &mode, nullptr, nullptr);
  int result = RES_TIMEOUT;
  // With a timeout of 25 the looks fall at 0, 10, 20 and 30 ms, and the last one ends the loop
  // with RES_TIMEOUT. A timeout of 0 still gives one look.
  for (int waited = 0;; waited += 10) {
    if (win_connect_named_pipe(pipe->handle)) {
      result = 0;
      break;
    }
    if (program && program_ended(program)) {
      // a last look: the program may have connected just before it ended
      result = win_connect_named_pipe(pipe->handle) ? 0 : RES_PIPE_ERROR;
      break;
    }
    if (waited >= timeout) break;
    Sleep(10);
  }
  // Waiting mode comes back before any result is returned; otherwise later reads would fail on an
  // empty pipe instead of waiting for data.
  mode = PIPE_READMODE_BYTE | PIPE_WAIT;
  SetNamedPipeHandleState(pipe->handle, &mode, nullptr, nullptr);
  if (result != 0) return result;
  // The client is connected by now, so connect_pipe returns from its own connect call at once and
  // goes on to the account check, which the loop above does not make.
  return connect_pipe(pipe);
}

int os_class::execute_program(const char *const *argv, void **program) {
  if (program) *program = nullptr;
  // The program must be named by a path that begins with the separator; a bare name is refused
  // instead of being searched for.
  if (!argv || !argv[0] || argv[0][0] != OS_PATH_SEP) return RES_NO_FILE;
  std::vector<std::string> args;
  for (const char *const *a = argv; *a; ++a) args.push_back(*a);
  // each argument is quoted so that the program's argument parsing gives it back unchanged
  std::string line = platform::join_command_line(args);
  char dir[OS_PATH_SIZE];
  if (get_orvantis_directory(dir) != 0) dir[0] = 0;
  write_logfile("os_class::execute_program: ");
  write_logfile(line.c_str());
  write_logfile("\n");
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  memset(&pi, 0, sizeof pi);
  // CreateProcessA takes a writable command line, so it gets its own copy with a terminator.
  std::vector<char> text(line.begin(), line.end());
  text.push_back(0);
  if (!CreateProcessA(argv[0], text.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, dir[0] ? dir : nullptr,
                      &si, &pi))
    return RES_NO_FILE;
  CloseHandle(pi.hThread);
  // A caller who asks for the process handle owns it and has to close it, for instance with
  // close_handle. Closing it does not end the program.
  if (program) *program = pi.hProcess;
  else CloseHandle(pi.hProcess);
  return 0;
}

int os_class::program_ended(void *program) {
  // No handle, or one that cannot be queried, counts as ended, so a polling loop comes to its end.
  if (!program) return 1;
  DWORD code = 0;
  if (!GetExitCodeProcess(program, &code)) return 1;
  return code == STILL_ACTIVE ? 0 : 1;
}

void os_class::terminate_program(void *program) {
  if (program && !program_ended(program)) TerminateProcess(program, 1);
}

os_pipe *os_class::open_named_pipe(const char *name, char mode) {
  // A name that would not fit the record's name field is refused here, so the copy below is not
  // cut short.
  if (!name || strlen(name) >= OS_PATH_SIZE) return nullptr;
  void *h = win_create_named_pipe(name, mode);
  if (!h) return nullptr;
  os_pipe *p = static_cast<os_pipe *>(g_support->newmem(sizeof(os_pipe), "os_class::open_named_pipe (pipe)"));
  if (!p) {
    CloseHandle(h);
    return nullptr;
  }
  p->mode = mode;
  p->flag = 0;
  p->handle = h;
  p->open = 1;
  orv_format(p->name, sizeof p->name, "%s", name);
  return p;
}

// Names outside the two pipe prefixes go to win_fopen as ordinary files. A pipe name joins an
// existing pipe as its client and does not create one.
FILE *os_class::open_pipe_stream(const char *name, const char *mode) {
  if (!name || !mode) return nullptr;
  if (strncmp(name, "\\\\.\\pipe\\", 9) != 0 && strncmp(name, "//./pipe/", 9) != 0) return win_fopen(name, mode);
  // The access follows the mode: "r" reads, "w" and "a" write, and a plus sign as in "r+" asks for
  // both.
  const bool reads = strchr(mode, 'r') || strchr(mode, '+');
  const bool writes = strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+');
  HANDLE h = CreateFileA(name, (reads ? GENERIC_READ : 0) | (writes ? GENERIC_WRITE : 0), 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // what this process writes there is meant for its own account only
  std::string peer;
  if (!platform::pipe_peer_account(h, &peer) || peer != platform::account()) {
    char line[OS_PATH_SIZE + 80];
    orv_format(line, sizeof line, "os_class::open_pipe_stream: pipe of another account refused: %s", name);
    errormessage_text(line);
    CloseHandle(h);
    return nullptr;
  }
  FILE *f = win_handle_stream(h, mode);
  // Without a stream nothing else would close the handle.
  if (!f) CloseHandle(h);
  return f;
}

int os_class::read_pipe(os_pipe *pipe, void *buffer, int count) {
  if (!pipe || !pipe->open) return -1;
  return win_read_file(pipe->handle, buffer, count);
}

int os_class::write_pipe(os_pipe *pipe, const void *buffer, int count) {
  if (!pipe || !pipe->open) return -1;
  return win_write_file(pipe->handle, buffer, count);
}

int os_class::wait_pipe(os_pipe *pipe, int timeout) {
  if (!pipe || !pipe->open) return RES_PIPE_ERROR;
  int r = win_peek_pipe(pipe->handle, timeout);
  return r < 0 ? RES_PIPE_ERROR : r == 0 ? RES_TIMEOUT : 0;
}

void os_class::flush_pipe(os_pipe *pipe) {
  if (pipe && pipe->open) FlushFileBuffers(pipe->handle);
}

// The record is freed along with the handle, so the pointer must not be used afterwards.
void os_class::close_pipe(os_pipe *pipe) {
  if (!pipe) return;
  if (pipe->open) win_close_named_pipe(pipe->handle);
  pipe->open = 0;
  g_support->memfree(pipe);
}

// The event resets itself and starts unsignalled: one set_event lets one waiting thread through,
// and the next wait blocks again.
void *os_class::create_event() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }
void os_class::set_event(void *event) { SetEvent(event); }
void os_class::close_handle(void *handle) {
  if (handle) CloseHandle(handle);
}
int os_class::wait_object(void *handle, int timeout) { return win_wait_object(handle, timeout); }
void *os_class::new_critical_section() { return win_new_critical_section(); }
void os_class::delete_critical_section(void *section) { win_delete_critical_section(section); }
void os_class::enter_critical_section(void *section) {
  if (section) EnterCriticalSection(static_cast<CRITICAL_SECTION *>(section));
}
void os_class::leave_critical_section(void *section) {
  if (section) LeaveCriticalSection(static_cast<CRITICAL_SECTION *>(section));
}
// A negative time cast to DWORD would be huge, and -1 would become INFINITE, so such values turn
// into 0.
void os_class::sleep(int milliseconds) { Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0); }
