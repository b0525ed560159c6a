// Processes: the Windows argument rules, the program search, starting programs with
// posix_spawn (never through a shell), exit codes, termination and process snapshots.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/process_internal.h"
#include "platform/processes.h"
#include "platform/text.h"

// Maps the Windows process calls onto Linux. CreateProcess splits the command line, finds the
// program and spawns it; the resulting process_state is shared by the process handle, the thread
// handle and, while it lives, OpenProcess on the same pid. A table of weak pointers finds that
// state by pid without keeping it alive. Exit is noticed on request: wait and GetExitCodeProcess
// go through check_exit, which collects the status. Each state's mutex guards its exit and
// termination fields, and the table has a mutex of its own. Snapshots and account lookups read
// /proc and use none of this state.
extern char **environ;

namespace platform {

// ---------------------------------------------------------------- the argument rules

std::vector<std::string> split_command_line(const std::string &line) {
  std::vector<std::string> out;
  size_t i = 0, n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < n && blank(line[i])) ++i;
  // A blank line gives an empty list, not a list with an empty name; create_process tests for this
  // and fills in the name itself.
  if (i >= n) return out;
  // The program name: quotes group, backslashes are plain characters.
  std::string first;
  if (line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') first += line[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !blank(line[i])) first += line[i++];
  }
  out.push_back(first);
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (c == '\\') {
        // Backslashes are escapes only in front of a quote. Three and a quote give one backslash
        // and a literal quote; two and a quote give one backslash and leave the quote to open or
        // close a group; the one in C:\dir stays as it is.
        size_t count = 0;
        while (i < n && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside a group a doubled quote is one literal quote and the group stays open, so "a""b
        // c" is the single argument a"b c.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && blank(c)) break;
      arg += c;
      ++i;
    }
    out.push_back(arg);
  }
  return out;
}

// Writes an argument so that the argument loop of split_command_line reads it back unchanged.
// Backslashes are held back until the next character shows whether they need doubling: one in
// front of a quote becomes three, then the quote. An empty argument must be quoted, or it would
// vanish from the line.
std::string quote_argument(const std::string &argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\r\"") == std::string::npos) return argument;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string join_command_line(const std::vector<std::string> &arguments) {
  std::string out;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) out += ' ';
    // The program name takes no escapes: it is only quoted.
    out += i == 0 && arguments[0].find_first_of(" \t") != std::string::npos ? "\"" + arguments[0] + "\""
                                                                              : quote_argument(arguments[i]);
  }
  return out;
}

static bool is_program(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

static std::string own_folder() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  std::string p(buf);
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

// A name with a slash is tried as it stands and not searched for. Otherwise the first folder with
// a match wins: this program's own, the current one, the two Windows folders, then PATH. For
// tool.exe, both tool.exe and tool are tried in one folder before the next is looked at.
std::string find_program(const std::string &name) {
  if (name.empty()) return "";
  std::vector<std::string> names = {name};
  if (name.size() > 4 && fold_case(name.substr(name.size() - 4)) == ".exe") names.push_back(name.substr(0, name.size() - 4));
  if (name.find('/') != std::string::npos) {
    for (const auto &n : names)
      if (is_program(n)) return n;
    return "";
  }
  std::vector<std::string> dirs = {own_folder()};
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) dirs.push_back(cwd);
  dirs.push_back(root_path("Windows/System32"));
  dirs.push_back(root_path("Windows"));
  const char *path = getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t colon = p.find(':', start);
    std::string d = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!d.empty()) dirs.push_back(d);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  for (const auto &d : dirs) {
    if (d.empty()) continue;
    for (const auto &n : names) {
      std::string full = d + "/" + n;
      if (is_program(full)) return full;
    }
  }
  return "";
}

// ---------------------------------------------------------------- process objects

namespace {

std::mutex &children_mutex() {
  static auto *m = new std::mutex;
  return *m;
}
// The pointers are weak so that closing the last handle can end the state. An entry may therefore
// be expired: lock() it and test the result.
std::map<int, std::weak_ptr<process_state>> &children() {
  static auto *m = new std::map<int, std::weak_ptr<process_state>>;
  return *m;
}

// Gives -1 when the kernel refuses; wait then falls back to short sleeps and TerminateProcess to
// kill.
int open_pidfd(int pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Must be called with the state's mutex held, as check_exit does. A normal exit keeps its own code
// even after TerminateProcess. For a death by signal, the code given to TerminateProcess comes
// first, then for SIGKILL the one recorded by the job, then the signal itself: SIGHUP, number 1,
// becomes 129.
DWORD code_from_status(process_state &st, int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return 0;
  int sig = WTERMSIG(status);
  if (st.term_set) return st.term_code;
  if (sig == SIGKILL && !st.job_record.empty()) {
    DWORD code;
    if (job_record_termination_code(st.job_record, &code)) return code;
  }
  switch (sig) {
    case SIGSEGV:
    case SIGBUS: return 0xC0000005u;   // access violation
    case SIGILL: return 0xC000001Du;   // illegal instruction
    case SIGFPE: return 0xC0000094u;   // integer division by zero
    case SIGABRT: return 3;            // what abort() leaves on Windows
    case SIGINT:
    case SIGTERM: return 0xC000013Au;  // ended by Ctrl+C
    default: return 128u + static_cast<DWORD>(sig);
  }
}

}  // namespace

process_state::~process_state() {
  if (pidfd >= 0) ::close(pidfd);
  if (ours && !reaped) {
    // Nobody waits any more; reap it when it ends so that no zombie stays.
    int p = pid;
    // The thread works on a copy of the pid, because this object is gone by the time the child
    // ends.
    std::thread([p] {
      int status;
      while (waitpid(p, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  std::lock_guard<std::mutex> lock(children_mutex());
  auto it = children().find(pid);
  // The pid may already belong to a newer child whose live state has replaced this entry, so the
  // entry goes only when it is expired.
  if (it != children().end() && it->second.expired()) children().erase(it);
}

// Collects the exit status when the process has ended; true when it has.
bool process_state::check_exit() {
  std::lock_guard<std::mutex> lock(mutex);
  if (reaped) return true;
  if (ours) {
    // WNOHANG makes waitpid return 0 while the child runs. The status can be collected just once,
    // so the code is stored together with reaped under the lock.
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      reaped = true;
      exit_code = code_from_status(*this, status);
      return true;
    }
    if (r < 0 && errno == ECHILD) {  // reaped elsewhere in this process
      reaped = true;
      exit_code = 0;
      return true;
    }
    return false;
  }
  // waitpid works on own children only, so any other process counts as ended once its pid shows a
  // different start time, which also covers a pid that was given out again. Its real exit code
  // cannot be had: the result is the code set by TerminateProcess, or 0.
  if (start_time && process_start_time(pid) != start_time) {
    reaped = true;
    exit_code = term_set ? term_code : 0;
    return true;
  }
  return false;
}

// Looks before it sleeps, so a wait of 0 is a single test. The time spent is measured anew on each
// pass; with 2500 ms left the next poll lasts at most 1000 ms.
DWORD process_state::wait(DWORD ms) {
  ULONGLONG start = GetTickCount64();
  for (;;) {
    if (check_exit()) return WAIT_OBJECT_0;
    ULONGLONG spent = GetTickCount64() - start;
    if (ms != INFINITE && spent >= ms) return WAIT_TIMEOUT;
    int slice = ms == INFINITE ? 1000 : static_cast<int>(ms - spent);
    if (slice > 1000) slice = 1000;
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      poll(&p, 1, slice);
    } else {
      usleep(static_cast<useconds_t>((slice < 5 ? slice : 5) * 1000));
    }
  }
}

// Thread handles are accepted because create_process gives them the same state as the process
// handle. The kind must be tested before the cast, which checks nothing itself. The returned
// pointer keeps the state alive even if the handle is closed meanwhile.
std::shared_ptr<process_state> process_of(HANDLE handle) {
  auto o = handle_object(handle);
  if (!o || (o->kind != KO_PROCESS && o->kind != KO_THREAD)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<process_object *>(o.get())->state;
}

}  // namespace platform

using namespace platform;

// ---------------------------------------------------------------- CreateProcess

static std::vector<std::string> environment_block(LPVOID env, bool wide) {
  // The block is a row of zero-terminated strings closed by an empty one. After "A=1" the pointer
  // moves on by 4, the three characters and their zero.
  std::vector<std::string> out;
  if (wide) {
    const wchar_t *p = static_cast<const wchar_t *>(env);
    while (*p) {
      std::wstring s(p);
      out.push_back(wide_to_utf8(s));
      p += s.size() + 1;
    }
  } else {
    const char *p = static_cast<const char *>(env);
    while (*p) {
      std::string s(p);
      out.push_back(s);
      p += s.size() + 1;
    }
  }
  return out;
}

static BOOL create_process(const std::string *application, const std::string &command_line, BOOL inherit, DWORD flags,
                           LPVOID environment, const std::string *directory, DWORD startup_flags, HANDLE std_in,
                           HANDLE std_out, HANDLE std_err, LPPROCESS_INFORMATION info) {
  if (flags & (CREATE_SUSPENDED | DEBUG_PROCESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::vector<std::string> args = split_command_line(command_line);
  std::string program_name = application && !application->empty() ? *application : args.empty() ? "" : args[0];
  if (args.empty()) args.push_back(program_name);
  std::string program = find_program(program_name);
  if (program.empty()) {
    // Tells a missing folder from a missing file: for /opt/x/tool the folder /opt/x is tested,
    // while /tool has its slash at position 0 and gives ERROR_FILE_NOT_FOUND.
    SetLastError(program_name.find('/') != std::string::npos && program_name.find_last_of('/') > 0 &&
                         access(program_name.substr(0, program_name.find_last_of('/')).c_str(), F_OK) != 0
                     ? ERROR_PATH_NOT_FOUND
                     : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (directory && !directory->empty()) {
    struct stat st;
    if (stat(directory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<int> temp_fds;
  // Without this flag nothing is queued for descriptors 0 to 2, and the child keeps this process's
  // own.
  if (startup_flags & STARTF_USESTDHANDLES) {
    HANDLE handles[3] = {std_in, std_out, std_err};
    for (int i = 0; i < 3; ++i) {
      int fd = -1;
      if (inherit && handles[i] && handles[i] != INVALID_HANDLE_VALUE && handle_inheritable(handles[i])) {
        auto o = handle_object(handles[i]);
        if (o) fd = o->stdio_fd();
      }
      if (fd >= 0) {
        // A copy above the standard numbers, so that dup2 never meets its own source.
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (copy >= 0) {
          // The copy must stay open until posix_spawn has run the queued dup2. It closes itself on
          // exec, while the descriptor made by dup2 stays open in the child.
          temp_fds.push_back(copy);
          posix_spawn_file_actions_adddup2(&actions, copy, i);
          continue;
        }
      }
      // What a child gets for a handle it may not inherit: nothing to read or write.
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  if (directory && !directory->empty()) posix_spawn_file_actions_addchdir_np(&actions, directory->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals would otherwise pass through exec. The child starts with an empty
  // mask and default handling of the signals listed below.
  short sflags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Each child leads a process group of its own, which its job ends as a whole; a
  // detached child also leaves this session.
  if (flags & DETACHED_PROCESS) {
    sflags |= POSIX_SPAWN_SETSID;
  } else {
    sflags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 stands for a group numbered like the child's own pid. The detached case needs no
    // such call, since a new session also starts a new group.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, sflags);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<char *> envp;
  char **env = environ;
  if (environment) {
    // The strings are all built before pointers to them are taken, because a growing vector may
    // move its strings and leave earlier pointers dangling. The vector must then stay unchanged
    // until the spawn is done.
    env_strings = environment_block(environment, (flags & CREATE_UNICODE_ENVIRONMENT) != 0);
    for (auto &e : env_strings) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (int fd : temp_fds) ::close(fd);
  if (rc != 0) {
    SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : errno_to_error(rc));
    return FALSE;
  }
  auto st = std::make_shared<process_state>();
  st->pid = pid;
  st->ours = true;
  st->pidfd = open_pidfd(pid);
  st->start_time = process_start_time(pid);
  {
    std::lock_guard<std::mutex> lock(children_mutex());
    // Assigns rather than inserts: an expired entry may remain under a reused pid and has to be
    // replaced.
    children()[pid] = st;
  }
  // Without info no handle holds the state, so it is destroyed on return and its destructor leaves
  // a thread to reap the child.
  if (info) {
    info->hProcess = handle_new(std::make_shared<process_object>(st, KO_PROCESS), false);
    info->hThread = handle_new(std::make_shared<process_object>(st, KO_THREAD), false);
    info->dwProcessId = static_cast<DWORD>(pid);
    // The main thread of a Linux process has the same number as the process.
    info->dwThreadId = static_cast<DWORD>(pid);
  }
  SetLastError(0);
  return TRUE;
}

BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inherit_handles, DWORD flags, LPVOID environment, LPCWSTR current_directory,
                    LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info) {
  if (!application && !command_line) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string app = application ? wide_to_utf8(application) : "";
  std::string dir = current_directory ? wide_to_utf8(current_directory) : "";
  return create_process(application ? &app : nullptr, command_line ? wide_to_utf8(command_line) : app,
                        inherit_handles, flags, environment, current_directory ? &dir : nullptr,
                        startup ? startup->dwFlags : 0, startup ? startup->hStdInput : nullptr,
                        startup ? startup->hStdOutput : nullptr, startup ? startup->hStdError : nullptr, info);
}

BOOL CreateProcessA(LPCSTR application, LPSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL inherit_handles, DWORD flags, LPVOID environment, LPCSTR current_directory,
                    LPSTARTUPINFOA startup, LPPROCESS_INFORMATION info) {
  if (!application && !command_line) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string app = application ? application : "";
  std::string dir = current_directory ? current_directory : "";
  return create_process(application ? &app : nullptr, command_line ? command_line : app, inherit_handles,
                        flags & ~CREATE_UNICODE_ENVIRONMENT, environment, current_directory ? &dir : nullptr,
                        startup ? startup->dwFlags : 0, startup ? startup->hStdInput : nullptr,
                        startup ? startup->hStdOutput : nullptr, startup ? startup->hStdError : nullptr, info);
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) {
  auto st = process_of(process);
  if (!st) return FALSE;
  if (!code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // check_exit takes and releases the state's mutex itself, so the lock below must come after it;
  // holding the lock across this call would deadlock.
  if (!st->check_exit()) {
    *code = STILL_ACTIVE;
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(st->mutex);
  *code = st->exit_code;
  return TRUE;
}

// The first code wins: 5 and then 7, while the process still runs, reports 5. It is stored before
// the signal goes out, so that whoever collects the status finds it. The lock keeps check_exit
// from collecting the child between the test and the signal. The call does not wait for the end.
BOOL TerminateProcess(HANDLE process, UINT code) {
  auto st = process_of(process);
  if (!st) return FALSE;
  std::lock_guard<std::mutex> lock(st->mutex);
  if (st->reaped) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!st->term_set) {
    st->term_set = true;
    st->term_code = code;
  }
  int rc = st->pidfd >= 0 ? static_cast<int>(syscall(SYS_pidfd_send_signal, st->pidfd, SIGKILL, nullptr, 0))
                          : kill(st->pid, SIGKILL);
  // ESRCH means that the process is already gone, which counts as success.
  if (rc != 0 && errno != ESRCH) {
    SetLastError(errno_to_error(errno));
    return FALSE;
  }
  return TRUE;
}

HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id) {
  // Must live outside the locked block: if this becomes the last reference, the destructor locks
  // children_mutex itself and would deadlock inside it.
  std::shared_ptr<process_state> st;
  {
    std::lock_guard<std::mutex> lock(children_mutex());
    auto it = children().find(static_cast<int>(process_id));
    // Sharing the creator's state gives access to the real exit code, which a fresh state could
    // not collect.
    if (it != children().end()) st = it->second.lock();
  }
  if (!st) {
    unsigned long long start = process_start_time(static_cast<int>(process_id));
    if (process_id == 0 || !start) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    st = std::make_shared<process_state>();
    st->pid = static_cast<int>(process_id);
    // Keeps check_exit and the destructor from calling waitpid for a process not started here. The
    // start time then lets check_exit recognise a reused pid.
    st->ours = false;
    st->start_time = start;
    st->pidfd = open_pidfd(st->pid);
    // A process of another real user may not be ended.
    if ((access & PROCESS_TERMINATE) && kill(st->pid, 0) != 0 && errno == EPERM) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  return handle_new(std::make_shared<process_object>(st, KO_PROCESS), inherit != 0);
}

DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return GetCurrentProcessId();
  auto st = process_of(process);
  return st ? static_cast<DWORD>(st->pid) : 0;
}

HANDLE GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

// The size counts characters, closing zero included. A path of 20 characters needs a size of 21
// and returns 20; with a size of 20 it is cut to 19 and a zero, and the result is again 20, but
// with ERROR_INSUFFICIENT_BUFFER set.
template <typename CH>
static DWORD module_name(void *module, CH *buffer, DWORD size) {
  char buf[4096];
  ssize_t n = 0;
  // a module handle is the address the module is loaded at (any address inside it will do)
  Dl_info info{};
  if (module && !dladdr(module, &info)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (module && info.dli_fname && info.dli_fname[0] == '/') {
    n = static_cast<ssize_t>(strnlen(info.dli_fname, sizeof buf - 1));
    memcpy(buf, info.dli_fname, static_cast<size_t>(n));
  } else {
    // the program itself (the loader names it by its command, not its path)
    n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  }
  if (n <= 0 || !buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  buf[n] = 0;
  std::basic_string<CH> text;
  if constexpr (sizeof(CH) == 1) text = buf; else text = utf8_to_wide(buf);
  DWORD len = static_cast<DWORD>(text.size());
  if (len >= size) {
    memcpy(buffer, text.c_str(), (size - 1) * sizeof(CH));
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(buffer, text.c_str(), (len + 1) * sizeof(CH));
  return len;
}

DWORD GetModuleFileNameW(void *module, LPWSTR buffer, DWORD size) { return module_name(module, buffer, size); }
DWORD GetModuleFileNameA(void *module, LPSTR buffer, DWORD size) { return module_name(module, buffer, size); }

// ---------------------------------------------------------------- snapshots

namespace {

struct snapshot_entry {
  DWORD pid, ppid, threads;
  std::string exe;
};

// The list is fixed when the snapshot is made. The position belongs to the object, so everyone who
// steps through the same handle moves the same one.
struct snapshot_object : kobject {
  snapshot_object() : kobject(KO_SNAPSHOT) {}
  std::vector<snapshot_entry> entries;
  size_t next = 0;
};

// Reads until nothing more comes, since files in /proc do not report their length. True means that
// the file opened; a read error just ends the text early.
bool read_text(const std::string &path, std::string *out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  out->clear();
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  ::close(fd);
  return true;
}

}  // namespace

// True when the process names a machine root other than this process's own.
static bool other_machine(const std::string &proc_dir) {
  // In doubt the process counts as this machine's: the answer is false when this process has no
  // root set, when the environment cannot be read and when the variable is not in it.
  const char *own = getenv("PLATFORM_ROOT");
  std::string env;
  if (!own || !read_text(proc_dir + "/environ", &env)) return false;
  for (size_t pos = 0; pos < env.size();) {
    size_t end = env.find('\0', pos);
    if (end == std::string::npos) end = env.size();
    // Looks at the start of an entry only; 14 is the length of "PLATFORM_ROOT=". The values are
    // compared as text, so two spellings of one folder count as two machines.
    if (env.compare(pos, 14, "PLATFORM_ROOT=") == 0) return env.compare(pos + 14, end - pos - 14, own) != 0;
    pos = end + 1;
  }
  return false;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  auto snap = std::make_shared<snapshot_object>();
  DIR *d = opendir("/proc");
  if (!d) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  while (struct dirent *e = readdir(d)) {
    char *end;
    long pid = strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::string base = "/proc/" + std::string(e->d_name);
    std::string stat_text, status;
    if (!read_text(base + "/stat", &stat_text)) continue;
    // a process of another emulated machine (another machine root) is not this machine's
    if (other_machine(base)) continue;
    snapshot_entry entry{static_cast<DWORD>(pid), 0, 1, ""};
    // The name stands in parentheses and may itself contain blanks and parentheses, so it runs
    // from the first opening to the last closing one: "12 (a) b) S 1" gives a) b, state S and
    // parent 1.
    size_t open = stat_text.find('('), close = stat_text.rfind(')');
    if (open != std::string::npos && close != std::string::npos && close > open) {
      entry.exe = stat_text.substr(open + 1, close - open - 1);
      int ppid = 0;
      char state;
      if (sscanf(stat_text.c_str() + close + 1, " %c %d", &state, &ppid) == 2) entry.ppid = static_cast<DWORD>(ppid);
    }
    char link[4096];
    ssize_t n = readlink((base + "/exe").c_str(), link, sizeof link - 1);
    if (n > 0) {
      link[n] = 0;
      std::string full(link);
      const char *deleted = " (deleted)";
      if (full.size() > strlen(deleted) && full.compare(full.size() - strlen(deleted), strlen(deleted), deleted) == 0)
        full.resize(full.size() - strlen(deleted));
      // The kernel cuts the name in stat to 15 characters, so the file name from the link is
      // preferred; where the link cannot be read, the short name stays.
      entry.exe = full.substr(full.find_last_of('/') + 1);
    }
    if (read_text(base + "/status", &status)) {
      size_t t = status.find("Threads:");
      if (t != std::string::npos) entry.threads = static_cast<DWORD>(strtoul(status.c_str() + t + 8, nullptr, 10));
    }
    snap->entries.push_back(entry);
  }
  closedir(d);
  return handle_new(snap, false);
}

template <typename ENTRY>
static BOOL snapshot_step(HANDLE snapshot, ENTRY *entry, bool first) {
  auto snap = handle_as<snapshot_object>(snapshot, KO_SNAPSHOT);
  if (!snap) return FALSE;
  if (!entry || entry->dwSize < sizeof(ENTRY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Next works without First, as a new snapshot starts at entry 0. At the end the position stays
  // put, so further calls fail the same way until First rewinds it.
  if (first) snap->next = 0;
  if (snap->next >= snap->entries.size()) {
    SetLastError(18L /* ERROR_NO_MORE_FILES */);
    return FALSE;
  }
  const snapshot_entry &e = snap->entries[snap->next++];
  entry->cntUsage = 0;
  entry->th32ProcessID = e.pid;
  entry->th32DefaultHeapID = 0;
  entry->th32ModuleID = 0;
  entry->cntThreads = e.threads;
  entry->th32ParentProcessID = e.ppid;
  entry->pcPriClassBase = 8;
  entry->dwFlags = 0;
  if constexpr (sizeof(entry->szExeFile[0]) == 1) {
    snprintf(entry->szExeFile, MAX_PATH, "%s", e.exe.c_str());
  } else {
    std::wstring w = utf8_to_wide(e.exe);
    if (w.size() >= MAX_PATH) w.resize(MAX_PATH - 1);
    wcscpy(entry->szExeFile, w.c_str());
  }
  return TRUE;
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return snapshot_step(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return snapshot_step(snapshot, entry, false); }
BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) { return snapshot_step(snapshot, entry, true); }
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) { return snapshot_step(snapshot, entry, false); }

namespace platform {

// Gives an empty string when the process cannot be read. The environment in /proc is the one the
// process was started with, so later changes made inside it do not normally show here.
std::string process_account(DWORD process_id) {
  if (process_id == GetCurrentProcessId()) return account();
  std::string base = "/proc/" + std::to_string(process_id);
  std::string status;
  if (!read_text(base + "/status", &status)) return "";
  size_t u = status.find("Uid:");
  if (u == std::string::npos) return "";
  uid_t uid = static_cast<uid_t>(strtoul(status.c_str() + u + 4, nullptr, 10));
  // The logical account of a process of this real user is in its environment; a
  // process of another real user is that user.
  if (uid == getuid()) {
    std::string env;
    if (read_text(base + "/environ", &env)) {
      size_t pos = 0;
      while (pos < env.size()) {
        size_t end = env.find('\0', pos);
        if (end == std::string::npos) end = env.size();
        // 17 is the length of "PLATFORM_ACCOUNT=". An empty value is passed over, and the name of
        // the real user is used instead.
        if (env.compare(pos, 17, "PLATFORM_ACCOUNT=") == 0 && end > pos + 17) return safe_name(env.substr(pos + 17, end - pos - 17));
        pos = end + 1;
      }
    }
  }
  struct passwd *pw = getpwuid(uid);
  if (pw && pw->pw_name) return safe_name(pw->pw_name);
  return "user" + std::to_string(uid);
}

}  // namespace platform
