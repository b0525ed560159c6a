// The service manager, the service control dispatcher and the event log of the machine.
#include "platform/services.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win32.h"
#include "platform/win32_service.h"

// A program runs here as a service under a dispatcher, and a manager starts it, watches it and
// sends it controls from another process. The two sides meet in the services folder:
// SetServiceStatus writes the state files that the manager polls, and a Unix socket there carries
// control codes. The manager names the service in PLATFORM_SERVICE before spawning; the dispatcher
// must claim that name before a handler can register, and the handle from registering is needed to
// report status. The event log is separate, a tab-separated text file that is appended to.
extern char **environ;

namespace {

std::string services_dir() { return platform::root_path("services"); }
std::string service_file(const std::string &name, const char *suffix) {
  return services_dir() + "/" + platform::safe_name(name) + suffix;
}

// The mutex guards name and handler; state and accepted are atomics because the control loop reads
// them while the service thread may be setting them. A non-empty name means a dispatcher has
// claimed this process.
struct dispatcher {
  std::mutex mutex;
  std::string name;
  LPHANDLER_FUNCTION handler = nullptr;
  std::atomic<unsigned> state{SERVICE_STOPPED};
  std::atomic<unsigned> accepted{0};
} g_service;
// Its address serves as the status handle; the value is not used.
int g_status_handle;

// the history grows by one line, in one write; then the state file is replaced whole, so
// whoever sees a state finds it in the history too
void record_state(const std::string &name, const SERVICE_STATUS &s) {
  if (!platform::make_dirs(services_dir())) return;
  char line[96];
  // A running service that accepts stop gives "4 0 0 1". Four 32-bit numbers need at most 45 bytes
  // with separators and the final zero, so 96 is ample.
  snprintf(line, sizeof line, "%u %u %u %u\n", static_cast<unsigned>(s.dwCurrentState),
           static_cast<unsigned>(s.dwCheckPoint), static_cast<unsigned>(s.dwWaitHint),
           static_cast<unsigned>(s.dwControlsAccepted));
  const size_t size = strlen(line);
  int fd = open(service_file(name, ".history").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const ssize_t wrote = write(fd, line, size);
    static_cast<void>(wrote);
    close(fd);
  }
  const std::string state = service_file(name, ".state");
  const std::string fresh = state + ".new";
  // A leftover .new file would make the O_EXCL open below fail.
  unlink(fresh.c_str());
  fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    bool ok = write(fd, line, size) == static_cast<ssize_t>(size);
    close(fd);
    // After a short write the previous state file stays in place, so readers never get half a
    // line.
    if (ok) rename(fresh.c_str(), state.c_str());
  }
}

int control_socket(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and 108
  // are refused.
  if (path.size() >= sizeof a.sun_path) {
    close(fd);
    return -1;
  }
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  // bind fails if a socket file from an earlier run still exists.
  unlink(path.c_str());
  // only the service's own account may send controls
  mode_t old = umask(077);
  int rc = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  // The umask belongs to the whole process, so it is restored at once, before the result of bind
  // is looked at.
  umask(old);
  if (rc != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Blocks until the service's main function returns. It runs on its own thread while this one
// serves controls; just the first table entry is used.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW *table) {
  const char *started_as = getenv("PLATFORM_SERVICE");
  if (!table || !table[0].lpServiceName || !table[0].lpServiceProc || !started_as ||
      platform::wide_to_utf8(table[0].lpServiceName) != started_as) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(g_service.mutex);
    if (!g_service.name.empty()) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    g_service.name = started_as;
  }
  platform::make_dirs(services_dir());
  const std::string path = service_file(started_as, ".ctl");
  int listener = control_socket(path);
  int wake[2] = {-1, -1};
  if (listener < 0 || pipe2(wake, O_CLOEXEC) != 0) {
    if (listener >= 0) close(listener);
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  // The lambda captures locals by reference, so the join below must come before this function
  // returns. The byte written to the wake pipe ends the poll loop once the service function is
  // done.
  std::thread service([&] {
    WCHAR *argv[] = {table[0].lpServiceName, nullptr};
    table[0].lpServiceProc(1, argv);
    char one = 1;
    if (write(wake[1], &one, 1) < 0) {
    }
  });
  for (;;) {
    pollfd p[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno == EINTR) continue;
    // Looked at before the listener, so a control still waiting when the service has ended is not
    // taken up.
    if (p[1].revents) break;
    if (!(p[0].revents & POLLIN)) continue;
    int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    ucred cred{};
    socklen_t length = sizeof cred;
    uint32_t control = 0;
    timeval wait = {5, 0};
    // Peers are served one at a time; without this limit a silent one would hold up the loop,
    // including its end.
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool allowed = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 &&
                   (cred.uid == 0 || cred.uid == geteuid());
    if (allowed && read(peer, &control, sizeof control) == sizeof control) {
      LPHANDLER_FUNCTION handler;
      {
        std::lock_guard<std::mutex> hold(g_service.mutex);
        // Copied under the lock but called outside it: a handler usually calls SetServiceStatus,
        // which locks the same mutex and would deadlock.
        handler = g_service.handler;
      }
      // a control the service does not accept now is not handed on
      bool accepted = control != SERVICE_CONTROL_STOP || (g_service.accepted.load() & SERVICE_ACCEPT_STOP);
      if (handler && accepted) handler(control);
      // Read after the handler returns, so a handler that reported stop pending (3) sends 3 back.
      uint32_t state = g_service.state.load();
      if (write(peer, &state, sizeof state) < 0) {
      }
    }
    close(peer);
  }
  service.join();
  close(listener);
  unlink(path.c_str());
  close(wake[0]);
  close(wake[1]);
  std::lock_guard<std::mutex> hold(g_service.mutex);
  g_service.handler = nullptr;
  g_service.name.clear();
  return TRUE;
}

// Succeeds only while a dispatcher holds exactly this name, compared case-sensitively. A later
// call replaces the handler.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler) {
  std::lock_guard<std::mutex> hold(g_service.mutex);
  if (!name || g_service.name.empty() || platform::wide_to_utf8(name) != g_service.name) {
    SetLastError(1060);  // ERROR_SERVICE_DOES_NOT_EXIST
    return nullptr;
  }
  g_service.handler = handler;
  return &g_status_handle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  if (handle != &g_status_handle || !status) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::string name;
  {
    std::lock_guard<std::mutex> hold(g_service.mutex);
    name = g_service.name;
  }
  // Stored before the files are written, so whoever sees "running" on disk and sends a stop meets
  // the matching accepted mask.
  g_service.state.store(status->dwCurrentState);
  g_service.accepted.store(status->dwControlsAccepted);
  record_state(name, *status);
  return TRUE;
}

// ---------------------------------------------------------------- the event log

namespace {
struct event_source {
  std::string name;
};
// Tabs separate fields and a newline ends a record, so "a\tb" is stored as "a b".
std::string one_line(std::string text) {
  for (char &c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}
}  // namespace

HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
  if (server && server[0]) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!source || !source[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The caller owns this object until DeregisterEventSource deletes it; the handle must not be
  // used afterwards.
  return new event_source{platform::wide_to_utf8(source)};
}

BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD event_id, void *, WORD string_count, DWORD,
                  LPCWSTR *strings, LPVOID) {
  auto *s = static_cast<event_source *>(source);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::ostringstream line;
  line << stamp << '\t' << one_line(s->name) << '\t' << type << '\t' << category << '\t' << event_id;
  // A null string becomes an empty field, which keeps later strings in their positions.
  for (WORD i = 0; i < string_count && strings; ++i) line << '\t' << one_line(platform::wide_to_utf8(strings[i] ? strings[i] : L""));
  line << '\n';
  const std::string text = line.str();
  platform::make_dirs(platform::root_path("Windows/Logs"));
  int fd = open(platform::root_path("Windows/Logs/events.log").c_str(),
                O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  // One write on an append descriptor keeps records of several processes apart. A short write is
  // reported as failure.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok) SetLastError(ERROR_WRITE_FAULT);
  return ok ? TRUE : FALSE;
}

BOOL DeregisterEventSource(HANDLE source) {
  delete static_cast<event_source *>(source);
  return TRUE;
}

// ---------------------------------------------------------------- the manager

namespace platform {

// A missing or unreadable state file counts as stopped.
unsigned service_state(const std::string &name) {
  std::ifstream in(service_file(name, ".state"));
  unsigned state = SERVICE_STOPPED;
  if (!(in >> state)) return SERVICE_STOPPED;
  return state;
}

// Polls every 20 ms and checks the state before the deadline, so a zero timeout still looks once.
// A state held more briefly than the interval can be missed; the history keeps it.
bool service_wait_state(const std::string &name, unsigned state, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (service_state(name) == state) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::vector<unsigned>> service_history(const std::string &name) {
  std::vector<std::vector<unsigned>> out;
  std::ifstream in(service_file(name, ".history"));
  unsigned state, checkpoint, hint, controls;
  while (in >> state >> checkpoint >> hint >> controls) out.push_back({state, checkpoint, hint});
  return out;
}

// Returns 0 once the service runs, 1 if it could not be spawned or ended first, and 2 on time-out,
// which leaves the process alive.
int service_start(const std::string &name, const std::string &program, const std::vector<std::string> &args,
                  int timeout_ms) {
  if (service_state(name) == SERVICE_RUNNING) return 0;
  make_dirs(services_dir());
  // Old files go first, so the polling below and the history reflect this run alone.
  unlink(service_file(name, ".state").c_str());
  unlink(service_file(name, ".history").c_str());
  std::vector<std::string> env_text;
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "PLATFORM_SERVICE=", 17) != 0) env_text.push_back(*e);
  env_text.push_back("PLATFORM_SERVICE=" + name);
  std::vector<char *> env;
  // These pointers reach into env_text, which must not grow from here on.
  for (std::string &e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the service from the caller's terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return 1;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    unsigned state = service_state(name);
    if (state == SERVICE_RUNNING) return 0;
    int status = 0;
    // a program that ended reaps here; one the manager did not start stays a child
    if (waitpid(pid, &status, WNOHANG) == pid) return service_state(name) == SERVICE_RUNNING ? 0 : 1;
    if (std::chrono::steady_clock::now() > end) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Returns 0 when the dispatcher answered, even if it did not hand the control on; the state it
// sends back is discarded. The read waits without a time limit until the handler has returned.
int service_control(const std::string &name, unsigned control) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = service_file(name, ".ctl");
  if (path.size() >= sizeof a.sun_path) {
    close(fd);
    return 1;
  }
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  uint32_t code = control, state = 0;
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            write(fd, &code, sizeof code) == sizeof code && read(fd, &state, sizeof state) == sizeof state;
  close(fd);
  return ok ? 0 : 1;
}

// Lines come oldest first; a missing log gives an empty list.
std::vector<std::string> event_log() {
  std::vector<std::string> out;
  std::ifstream in(root_path("Windows/Logs/events.log"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace platform
