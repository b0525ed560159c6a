// Piped child processes inside the shared job object, and detached starts.
#include "core/os/process_class.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "platform/win32.h"

// Serialises the start of piped children: every child inherits all inheritable handles
// that exist while it is created.
static CRITICAL_SECTION *runner_section() {
  // The initialiser of a local static runs once even when several threads arrive together, so they
  // all share one section. It is not deleted and lasts as long as the process.
  static CRITICAL_SECTION *section = [] {
    CRITICAL_SECTION *cs = new CRITICAL_SECTION;
    InitializeCriticalSectionAndSpinCount(cs, 1024);
    return cs;
  }();
  return section;
}

// The format must hold one %d. Callers pass the error code as an argument, so it is read before
// the formatting and logging here can change the last error.
static void log_error(const char *format, DWORD code) {
  char line[200];
  orv_format(line, sizeof line, format, static_cast<int>(code));
  write_logfile(line);
}

// Setting the handle to null makes a second close do nothing. create_pipe, close_stdin and
// close_handles rely on this, since they may meet the same handle.
static void close_one(void *&handle) {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

static void close_pair(process_pipe &pipe) {
  close_one(pipe.read_end);
  close_one(pipe.write_end);
}

// UTF-8 to a wide copy from the plain heap (none for none).
static wchar_t *to_wide(const char *text) {
  if (!text) return nullptr;
  // A length of -1 makes the count include the terminator: "abc" gives 4. Text that cannot be
  // converted gives null, just like no text.
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  wchar_t *w = new wchar_t[n];
  MultiByteToWideChar(CP_UTF8, 0, text, -1, w, n);
  return w;
}

process_class::process_class()
    : second_process(nullptr),
      first_process(nullptr),
      input_pipe{nullptr, nullptr},
      link_pipe{nullptr, nullptr},
      output_pipe{nullptr, nullptr},
      error_pipe{nullptr, nullptr},
      second_error_pipe{nullptr, nullptr},
      job(nullptr),
      input_file(nullptr),
      output_file(nullptr),
      path(nullptr),
      wpath(nullptr),
      use_stdin(0) {}

// Frees the two path texts and nothing else. Handles and process records are given up by
// close_handles, which the user of the class has to call.
process_class::~process_class() {
  delete[] path;
  delete[] wpath;
}

// Keeps the folder twice: the narrow copy serves execute_background, the wide one create_pipe and
// execute_background_utf8. Null clears both.
void process_class::set_path(const char *directory) {
  delete[] path;
  delete[] wpath;
  path = nullptr;
  wpath = nullptr;
  if (!directory) return;
  size_t n = strlen(directory);
  path = new char[n + 1];
  memcpy(path, directory, n + 1);
  // The narrow text is a native path; its wide copy is converted as the platform's
  // narrow functions read it.
  wpath = to_wide(directory);
}

// Takes effect at the next create_pipe: the first child then reads this process's own standard
// input instead of the pipe. An input file named there still takes precedence.
void process_class::set_use_stdin(int on) { use_stdin = on ? 1 : 0; }

static bool make_pipe(process_pipe &pipe) {
  // Both ends are made inheritable; create_pipe then takes that back for the ends that stay with
  // this process.
  SECURITY_ATTRIBUTES sa = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return false;
  pipe.read_end = r;
  pipe.write_end = w;
  return true;
}

// Frees the converted texts, leaves the runner's section and returns 1.
int process_class::start_failed(const char *format, wchar_t *texts[4]) {
  // The error is read first, because the deletes below could change it. Pipes and files opened so
  // far stay in the members until close_handles.
  log_error(format, GetLastError());
  for (int i = 0; i < 4; ++i) delete[] texts[i];
  LeaveCriticalSection(runner_section());
  return 1;
}

int process_class::create_pipe_args(const std::vector<std::string> &arguments, const char *input_name,
                                    const char *output_name) {
  // the program name is only quoted, never escaped: a quote in it cannot be passed on
  if (arguments.empty() || arguments[0].empty() || arguments[0].find('"') != std::string::npos) {
    // No system call has failed at this point, so a fixed code is logged instead of the last
    // error.
    log_error("CreateProcess failed (%d)\n", ERROR_INVALID_PARAMETER);
    return 1;
  }
  std::string line = platform::join_command_line(arguments);
  return create_pipe(line.c_str(), nullptr, input_name, output_name);
}

// Starts one child, or two joined by link_pipe, in stages: make the pipes, choose the standard
// handles, join the job, create the processes, then close this process's copies of the children's
// ends. Returns 0, or 1 on failure; after either one the caller needs close_handles to give up
// what was opened.
int process_class::create_pipe(const char *command, const char *second_command, const char *input_name,
                               const char *output_name) {
  // The order is first command, second command, input file, output file, and start_failed frees
  // all four. Names not given stay null.
  wchar_t *texts[4] = {to_wide(command), to_wide(second_command), to_wide(input_name), to_wide(output_name)};
  EnterCriticalSection(runner_section());

  // The records start zeroed. The second one exists even for a single command, so a null process
  // handle in it means that no second child was started.
  if (!first_process) first_process = new process_record{};
  if (!second_process) second_process = new process_record{};
  if (!make_pipe(input_pipe) || !make_pipe(output_pipe) || !make_pipe(error_pipe))
    return start_failed("Could not create pipe GLE=%d\n", texts);
  // The ends kept here must not be inherited. A child holding a copy of the write end of its own
  // input would not see end of file after close_stdin.
  SetHandleInformation(input_pipe.write_end, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output_pipe.read_end, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(error_pipe.read_end, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = use_stdin ? GetStdHandle(STD_INPUT_HANDLE) : input_pipe.read_end;
  si.hStdError = error_pipe.write_end;
  si.hStdOutput = output_pipe.write_end;
  // With a second command the first child writes into link_pipe, and the two file names are not
  // used; they apply to a single command.
  if (second_command) {
    if (!make_pipe(link_pipe)) return start_failed("Could not create pipe GLE=%d\n", texts);
    si.hStdOutput = link_pipe.write_end;
  } else {
    SECURITY_ATTRIBUTES sa = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (input_name) {
      // OPEN_ALWAYS creates a missing input file as an empty one, so the child then meets end of
      // file at once.
      input_file = CreateFileW(texts[2], GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (input_file == INVALID_HANDLE_VALUE) {
        // close_one tests for null, so the invalid handle value must not stay in the member.
        input_file = nullptr;
        return start_failed("Could not open input file GLE=%d\n", texts);
      }
      si.hStdInput = input_file;
    }
    if (output_name) {
      // A file that is there already is not overwritten: the start fails.
      output_file = CreateFileW(texts[3], GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (output_file == INVALID_HANDLE_VALUE) {
        output_file = nullptr;
        return start_failed("Could not create output file GLE=%d\n", texts);
      }
      // The output pipe exists all the same, but the child's standard output no longer goes there,
      // so read_stdout brings none of it.
      si.hStdOutput = output_file;
    }
  }

  if (!job) {
    // The job has a name, so if it exists already this opens the same one, and kill_all can find
    // it by that name. Without a job the child still starts; the failure is just logged.
    job = CreateJobObjectW(nullptr, PROCESS_JOB_NAME);
    if (!job) {
      log_error("Could not create job object GLE=%d\n", GetLastError());
    } else {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
      memset(&limits, 0, sizeof limits);
      // The processes in the job are ended when the last handle to it closes, including when this
      // process itself ends.
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        log_error("Could not SetInformationJobObject GLE=%d\n", GetLastError());
    }
  }

  PROCESS_INFORMATION pi;
  memset(&pi, 0, sizeof pi);
  // Handle inheritance is on, which is why the whole start runs inside the section. A null wpath
  // gives the child this process's current folder.
  if (!CreateProcessW(nullptr, texts[0], nullptr, nullptr, TRUE, 0, nullptr, wpath, &si, &pi))
    return start_failed("CreateProcess failed (%d)\n", texts);
  *first_process = process_record{pi.hProcess, pi.hThread, pi.dwProcessId, pi.dwThreadId};
  if (job && !AssignProcessToJobObject(job, pi.hProcess))
    log_error("AssignProcessToJobObject J failed GLE=%d\n", GetLastError());

  // The child has its own copies now. As long as this process kept the write end of the error
  // pipe, read_stderr would not come to an end after the child is gone.
  close_one(input_pipe.read_end);
  close_one(error_pipe.write_end);

  if (second_command) {
    // This has to be closed before the second child is created. It would otherwise inherit the
    // write end of its own input and wait for more after the first child has finished.
    close_one(link_pipe.write_end);
    // From here on the first child is already running, so a failure returns 1 with that child's
    // handles still in first_process.
    if (!make_pipe(second_error_pipe)) return start_failed("Could not create pipe GLE=%d\n", texts);
    SetHandleInformation(second_error_pipe.read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si2 = si;
    si2.hStdInput = link_pipe.read_end;
    si2.hStdOutput = output_pipe.write_end;
    si2.hStdError = second_error_pipe.write_end;
    memset(&pi, 0, sizeof pi);
    if (!CreateProcessW(nullptr, texts[1], nullptr, nullptr, TRUE, 0, nullptr, wpath, &si2, &pi))
      return start_failed("CreateProcess2 failed (%d)\n", texts);
    *second_process = process_record{pi.hProcess, pi.hThread, pi.dwProcessId, pi.dwThreadId};
    if (job && !AssignProcessToJobObject(job, pi.hProcess))
      log_error("AssignProcessToJobObject I failed GLE=%d\n", GetLastError());
    close_one(link_pipe.read_end);
    close_one(second_error_pipe.write_end);
  }

  // Kept open until now because the second child inherits it as its standard output. Once it is
  // closed, reading ends when the last child holding a copy is gone.
  close_one(output_pipe.write_end);
  // The children hold their own copies of the files now.
  close_one(input_file);
  close_one(output_file);
  for (int i = 0; i < 4; ++i) delete[] texts[i];
  LeaveCriticalSection(runner_section());
  return 0;
}

// The child sees end of file on its input after it has read what was written.
void process_class::close_stdin() { close_one(input_pipe.write_end); }

// Returns the number of bytes read, or -1 on an error or when the writing side is closed. Without
// blocking, 0 means that nothing is waiting at the moment.
int process_class::read_from(void *pipe, char *buffer, int size, int blocking) {
  if (!pipe || !buffer || size <= 0) return -1;
  if (!blocking) {
    DWORD avail = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return -1;
    if (avail == 0) return 0;
  }
  DWORD n = 0;
  if (!ReadFile(pipe, buffer, static_cast<DWORD>(size), &n, nullptr)) return -1;
  // The terminator is added if there is room: 10 bytes in a buffer of 1024 get one at index 10,
  // but a full 1024 bytes get none, so callers should go by the count.
  if (static_cast<int>(n) < size) buffer[n] = 0;
  return static_cast<int>(n);
}

int process_class::read_stdout(char *buffer, int size, int blocking) {
  return read_from(output_pipe.read_end, buffer, size, blocking);
}

int process_class::read_stderr(char *buffer, int size, int blocking) {
  return read_from(error_pipe.read_end, buffer, size, blocking);
}

// Gives up everything a start opened and sets the members back to null, so the object can start
// again. Closing the job handle also ends children still running in the job if no other handle to
// it is open.
void process_class::close_handles() {
  close_pair(input_pipe);
  close_pair(link_pipe);
  close_pair(output_pipe);
  close_pair(error_pipe);
  close_pair(second_error_pipe);
  for (process_record *r : {first_process, second_process}) {
    if (!r) continue;
    close_one(r->process);
    close_one(r->thread);
  }
  close_one(job);
  close_one(input_file);
  close_one(output_file);
  delete first_process;
  delete second_process;
  first_process = nullptr;
  second_process = nullptr;
}

namespace {

// Collects one pipe into a caller's buffer while room is left, then drains the rest.
struct collector {
  // size counts the terminator and must be at least 1; used is the number of bytes stored so far.
  process_class *process;
  int which;  // 1 standard output, 2 standard error
  char *buffer;
  int size;
  int used;
};

void collect(collector *c) {
  char piece[1024];
  for (;;) {
    int n = c->which == 1 ? c->process->read_stdout(piece, sizeof piece, 1)
                          : c->process->read_stderr(piece, sizeof piece, 1);
    if (n < 0) break;
    // One byte stays reserved for the terminator. With size 8 and pieces of 5 and 6 bytes, the
    // room is 7 and then 2, so 5 and 2 bytes are kept and the terminator goes to index 7. Reading
    // goes on after that, so the child does not block on a full pipe.
    int room = c->size - 1 - c->used;
    int take = n < room ? n : room;
    if (take > 0) {
      memcpy(c->buffer + c->used, piece, static_cast<size_t>(take));
      c->used += take;
    }
  }
  c->buffer[c->used] = 0;
}

// The parameter points to a collector on the stack of execute_utf8, which waits for this thread
// before it returns.
DWORD collect_thread(LPVOID parameter) {
  collect(static_cast<collector *>(parameter));
  return 0;
}

}  // namespace

// Runs one command to its end and returns its exit code, with both outputs cut to the caller's
// buffers and terminated. If the start fails, the texts are empty and create_pipe's result comes
// back.
int process_class::execute_utf8(const char *command, char *output, int output_size, char *error, int error_size) {
  write_logfile("process_class::execute_utf8:\n");
  write_logfile(command ? command : "");
  write_logfile("\n");
  if (output && output_size > 0) output[0] = 0;
  if (error && error_size > 0) error[0] = 0;
  int rc = create_pipe(command, nullptr, nullptr, nullptr);
  if (rc != 0) {
    close_handles();
    return rc;
  }
  // Nothing is written to the child, so closing its input keeps a program that reads it from
  // waiting forever.
  close_one(input_pipe.write_end);
  // A stream the caller does not want goes to a one-byte buffer: its room is 0, so the output is
  // read and dropped.
  char spare_out[1], spare_err[1];
  collector out{this, 1, output && output_size > 0 ? output : spare_out, output && output_size > 0 ? output_size : 1, 0};
  collector err{this, 2, error && error_size > 0 ? error : spare_err, error && error_size > 0 ? error_size : 1, 0};
  // Standard error drains on a thread of its own while this one reads standard
  // output, so a child that fills either pipe never waits for the other.
  HANDLE reader = CreateThread(nullptr, 0, collect_thread, &err, 0, nullptr);
  collect(&out);
  if (reader) {
    WaitForSingleObject(reader, INFINITE);
    CloseHandle(reader);
  } else {
    // Without a thread the error output is read after the standard output has ended.
    collect(&err);
  }
  DWORD code = 0;
  // The output can end before the process does, and an exit code read too early would be
  // STILL_ACTIVE.
  WaitForSingleObject(first_process->process, INFINITE);
  if (!GetExitCodeProcess(first_process->process, &code)) code = 0;
  if (second_process && second_process->process) WaitForSingleObject(second_process->process, INFINITE);
  close_handles();
  return static_cast<int>(code);
}

// The log lines of a detached start; false when it cannot start (no folder or command).
static bool log_background_start(const char *who, const char *path, const char *command) {
  std::string name = std::string("process_class::") + who;
  write_logfile((name + ": path set to\n").c_str());
  write_logfile(path ? path : "");
  write_logfile("\n");
  write_logfile((name + ": commandline\n").c_str());
  write_logfile(command ? command : "");
  write_logfile("\n");
  // An unset folder refuses the start just as a missing command does, so set_path has to come
  // first.
  if (path && command) return true;
  write_logfile((name + ": no working directory set\n").c_str());
  return false;
}

// Starts the command without inherited handles, so it needs neither the runner's section nor the
// job. The outcome goes to the log alone.
void process_class::execute_background(const char *command) {
  if (!log_background_start("execute_background", path, command)) return;
  size_t n = strlen(command);
  char *line = new char[n + 1];
  memcpy(line, command, n + 1);
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  memset(&pi, 0, sizeof pi);
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, path, &si, &pi)) {
    log_error("CreateProcess failed  error(%d)!\n", GetLastError());
  } else {
    // Closing the handles does not end the program; it just stops this process from following it.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  delete[] line;
}

void process_class::execute_background_utf8(const char *command) {
  // Passing null when there is no wide copy makes the check refuse a folder whose conversion
  // failed.
  if (!log_background_start("execute_background_utf8", wpath ? path : nullptr, command)) return;
  std::wstring wide = platform::utf8_to_wide(command);
  std::vector<WCHAR> line(wide.begin(), wide.end());
  line.push_back(0);
  STARTUPINFOW si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  memset(&pi, 0, sizeof pi);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, wpath, &si, &pi)) {
    log_error("CreateProcess failed  error(%d)!\n", GetLastError());
  } else {
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
}

// Reaches the job by its name, so it ends the children of other process_class objects and of other
// processes that joined the same job. The object's own handles stay open.
void process_class::kill_all() {
  HANDLE j = OpenJobObjectW(JOB_OBJECT_TERMINATE, FALSE, PROCESS_JOB_NAME);
  if (!j) return;
  TerminateJobObject(j, 0);
  CloseHandle(j);
  // TerminateJobObject does not wait for the processes to be gone, so they get a second to finish.
  Sleep(1000);
}

int process_class::terminate(unsigned int exit_code) {
  if (!first_process || !first_process->process) return 1;
  // This starts the ending without waiting for it; wait_exit tells when the child is gone.
  return TerminateProcess(first_process->process, exit_code) ? 0 : 1;
}

int process_class::wait_exit(int milliseconds, int *exit_code) {
  if (!first_process || !first_process->process) return 1;
  // A value of -1 becomes INFINITE in the cast and waits without limit.
  if (WaitForSingleObject(first_process->process, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0) return 1;
  DWORD code = 0;
  if (!GetExitCodeProcess(first_process->process, &code)) return 1;
  if (exit_code) *exit_code = static_cast<int>(code);
  return 0;
}
