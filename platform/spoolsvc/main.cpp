// The spooler service program: "spoolsvc start" starts the service in the background,
// "spoolsvc stop" stops it, "spoolsvc run" runs it in the foreground. It acts as the
// machine's local system account, on the machine root of PLATFORM_ROOT.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/program.h"
#include "platform/spool_host.h"
#include "platform/spoolsvc/spool_service.h"

namespace {

// Set by the handler and polled by spool_service::run(): a signal only asks for the end, the loop
// leaves by itself, and serve() then shuts the service down in order.
volatile int g_stop = 0;
void on_signal(int) { g_stop = 1; }

std::string pid_file() { return platform::root_path("spool/spoolsvc.pid"); }

// The pid of the running service, 0 when none: the pid file is locked while it runs.
pid_t running_pid() {
  int fd = open(pid_file().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  pid_t pid = 0;
  // Only a held lock counts as running. If the lock can be taken here, whatever pid the file still
  // holds is stale and 0 is returned; the close below gives the trial lock up again.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    char buf[32] = {0};
    if (read(fd, buf, sizeof buf - 1) > 0) pid = static_cast<pid_t>(atoi(buf));
  }
  close(fd);
  return pid;
}

int serve(bool daemon_mode) {
  platform::make_dirs(platform::root_path("spool"));
  // Opened without O_TRUNC, since a second instance gets this far too: the old content may be
  // wiped only once the lock is won. The descriptor stays open to the end, because closing it
  // gives up the lock.
  int fd = open(pid_file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    fprintf(stderr, "spoolsvc: the spooler already runs on %s\n", platform::root().c_str());
    return 1;
  }
  if (ftruncate(fd, 0) != 0) return 1;
  std::string pid = std::to_string(getpid()) + "\n";
  if (write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) return 1;
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A write to a peer that has gone then fails with EPIPE instead of ending the whole process.
  signal(SIGPIPE, SIG_IGN);
  if (daemon_mode) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      close(null);
    }
  }
  platform::spool_service service;
  int failed = service.start();
  if (failed) fprintf(stderr, "spoolsvc: %d monitors could not be loaded (see spool/spoolsvc.log)\n", failed);
  service.run(&g_stop);
  service.stop();
  // Comes after stop(), so "spoolsvc stop" sees the service as gone only when its workers have
  // ended and its monitors are unloaded.
  unlink(pid_file().c_str());
  close(fd);
  return 0;
}

const char k_usage[] =
    "usage: spoolsvc start | stop | run | status\n"
    "The spooler service of the machine root named by PLATFORM_ROOT:\n"
    "  start   start it in the background      stop    stop it\n"
    "  run     run it in the foreground        status  say whether it runs (exit 3: stopped)\n"
    "It loads the print monitors and prints every finished job; its log is spool/spoolsvc.log.\n";

int usage(const char *option = nullptr) { return platform::print_usage(k_usage, false, "spoolsvc", option); }

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  if (argc != 2) return usage();
  std::string cmd = argv[1];
  if (cmd != "run" && cmd != "status" && cmd != "start" && cmd != "stop") return usage(cmd[0] == '-' ? argv[1] : nullptr);
  if (platform::require_machine("spoolsvc") != 0) return 1;
  // the service's own account, its rights and its private files
  setenv("PLATFORM_ACCOUNT", SPOOLER_ACCOUNT, 1);
  setenv("PLATFORM_ADMIN", "1", 1);
  // Files made from here on give group and others no access; the forked child inherits this and
  // the variables above.
  umask(077);
  if (cmd == "run") return serve(false);
  if (cmd == "status") {
    pid_t pid = running_pid();
    printf(pid ? "running (pid %d)\n" : "stopped\n", static_cast<int>(pid));
    return pid ? 0 : 3;
  }
  if (cmd == "start") {
    if (running_pid()) {
      fprintf(stderr, "spoolsvc: the spooler already runs\n");
      return 1;
    }
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      setsid();
      // _exit skips the exit handlers and the unflushed output that the child copied from its
      // parent.
      _exit(serve(true));
    }
    // started when the pid file is locked, within ten seconds
    for (int i = 0; i < 100; ++i) {
      // The child locks the file before it writes its pid; a look in between reads 0 and the loop
      // tries again. A child that has already ended is noticed by waitpid, without sitting out all
      // 100 rounds of 100 ms.
      if (running_pid() == child) return 0;
      int status;
      if (waitpid(child, &status, WNOHANG) == child) return 1;
      usleep(100000);
    }
    fprintf(stderr, "spoolsvc: the spooler did not start\n");
    return 1;
  }
  if (cmd == "stop") {
    pid_t pid = running_pid();
    if (!pid) {
      fprintf(stderr, "spoolsvc: the spooler does not run\n");
      return 0;
    }
    kill(pid, SIGTERM);
    // 600 rounds of 100 ms make the minute, during which workers finish or break off their jobs.
    for (int i = 0; i < 600; ++i) {
      if (!running_pid()) return 0;
      usleep(100000);
    }
    fprintf(stderr, "spoolsvc: the spooler did not stop within a minute\n");
    return 1;
  }
  return usage();
}
