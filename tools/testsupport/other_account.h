// A second real account beside root, for tests of what one account can do to another's
// files and pipes (the tests run as root and take the other uid in a child).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Opens the machine root and its shared pipe folder to every account, as an installed
// machine has them, so that only the pipes' own checks keep another account out.
inline void share_pipe_folder(const std::string &root) {
  chmod(root.c_str(), 0755);
  std::filesystem::create_directories(root + "/pipes");
  chmod((root + "/pipes").c_str(), 01777);
}

}  // namespace orvtest
