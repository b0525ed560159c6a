// A second real account beside root, for tests of what one account can do to another's
// files and pipes (the tests run as root and take the other uid in a child).
#pragma once

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvtest {

// Runs `body` in a child under the real uid (and its group, no others), as that uid's own
// account; the child's exit status (100 when the uid could not be taken).
inline int as_uid(unsigned uid, const std::function<int()> &body) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(100);
    unsetenv("PLATFORM_ACCOUNT");
    unsetenv("PLATFORM_ADMIN");
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return 200;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Starts a program (args[0] a full path) under the real uid as that uid's own account,
// without waiting for it; between fork and exec nothing but system calls run, so that it
// is safe from a process with threads. *said gets its standard output until it wrote
// `until` (or ended, or 10 s passed); with `rest`, *rest is the rest of that output to
// read (and close), else it is closed. Its process id, or -1.
inline pid_t start_as_uid(unsigned uid, const std::vector<std::string> &args, std::string *said, const char *until,
                          int *rest = nullptr) {
  said->clear();
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char *> envp;
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "PLATFORM_ACCOUNT=", 17) != 0 && strncmp(*e, "PLATFORM_ADMIN=", 15) != 0) envp.push_back(*e);
  envp.push_back(nullptr);
  int out[2];
  if (args.empty() || pipe2(out, O_CLOEXEC) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(100);
    execve(argv[0], argv.data(), envp.data());
    _exit(101);
  }
  close(out[1]);
  for (char buf[256]; child > 0;) {
    struct pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    said->append(buf, static_cast<size_t>(n));
    if (said->find(until) != std::string::npos) break;
  }
  if (rest) *rest = out[0];
  else close(out[0]);
  return child;
}

// Opens the machine root and its shared pipe folder to every account, as an installed
// machine has them, so that only the pipes' own checks keep another account out.
inline void share_pipe_folder(const std::string &root) {
  chmod(root.c_str(), 0755);
  std::filesystem::create_directories(root + "/pipes");
  chmod((root + "/pipes").c_str(), 01777);
}

}  // namespace orvtest
