// test-labels: programs
// Every program of the suite as a user first meets it: "--help" (and "-h") prints the
// usage on standard output and exits 0 without doing anything else, an unknown option
// prints the usage on standard error and exits 2, and a program that needs the emulated
// machine says once, naming PLATFORM_ROOT and `orv-machine install`, that there is none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/testsupport/machine_fixture.h"

namespace {

struct program {
  const char *path;   // below the build folder
  const char *first;  // how the first line of its usage begins
  // a start that needs the machine (empty: the program needs none)
  std::vector<std::string> machine_start;
};

const program programs[] = {
    {"mosaicor/app/OrvantisMosaicor", "usage: OrvantisMosaicor ", {"--nogui", "--stdin", "--stdout"}},
    {"qvjob/qvjob", "qvjob ", {"-dImage_TIFF", "-", "-"}},
    {"watcher/OrvantisWatch", "usage: OrvantisWatch", {"--cleanup"}},
    {"platform/spoolsvc/spoolsvc", "usage: spoolsvc", {"status"}},
    {"platform/psprint/orv-psprint", "usage: orv-psprint", {"Sample", "/dev/null"}},
    {"tools/orv-machine", "usage: orv-machine", {"start"}},
    {"configtool/OrvantisConfig", "usage: OrvantisConfig", {"--printer=qv1"}},
    {"platform/printui/rundll32", "usage: rundll32", {"printui.dll,PrintUIEntry", "/n", "Sample", "/e"}},
    {"tools/escp2/escp2-dots", "usage: escp2-dots", {}},
    {"tools/canon/canon-decode", "usage: canon-decode", {}},
    {"tools/pcl/pcl-decode", "usage: pcl-decode", {}},
    {"tools/pclxl/pclxl-decode", "usage: pclxl-decode", {}},
    {"tools/demo/orvantis-layout", "usage: orvantis-layout", {"--psfile=/dev/null", "job.xml"}},
    {"tools/demo/orvantis-windowprint", "usage: orvantis-windowprint", {"--psfile=/dev/null", "--shot=x.png"}},
    {"tools/demo/orvantis-sceneshot", "usage: orvantis-sceneshot", {}},
    {"tools/demo/orvantis-wizardshots", "usage: orvantis-wizardshots", {"out"}},
    {"service/orvantisservice", "usage: orvantisservice", {}},
    {"tools/demo/orvantis-panelshot", "usage: orvantis-panelshot", {"--printer=Sample", "--shot=x.png"}},
    {"tools/demo/orvantis-layoutshot", "usage: orvantis-layoutshot", {"--psfile=/dev/null", "--shot=x"}},
};

struct outcome {
  int code = -1;
  std::string out, err;
};

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }
size_t lines(const std::string &text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class programs_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // a private folder with an empty one for the machine root, where none is laid out
    work = orvtest::fresh_root();
    ASSERT_FALSE(work.empty());
    root = work + "/machine";
    home = work + "/home";
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(home);
    setenv("PLATFORM_ROOT", root.c_str(), 1);
  }
  void TearDown() override { orvtest::remove_tree(work); }

  // Runs the program with standard input from /dev/null; one that does not end within
  // 30 seconds is killed (a watcher that started instead of refusing).
  outcome run(const program &p, const std::vector<std::string> &args) {
    const char *bin = getenv("ORV_BINARY_ROOT");
    const std::string exe = std::string(bin ? bin : ".") + "/" + p.path;
    const std::string out_path = work + "/out", err_path = work + "/err";
    pid_t pid = fork();
    if (pid == 0) {
      int in = open("/dev/null", O_RDONLY), out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
          err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0), dup2(out, 1), dup2(err, 2);
      std::vector<char *> argv{const_cast<char *>(exe.c_str())};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    outcome o;
    int status = 0;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(100000);
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << p.path << " did not end";
    }
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = orvtest::read_file(out_path), o.err = orvtest::read_file(err_path);
    return o;
  }
  bool root_is_empty() { return std::filesystem::is_empty(root); }

  std::string work, root, home;
};

TEST_F(programs_test, help_prints_the_usage_and_does_nothing_else) {
  for (const program &p : programs)
    for (const char *ask : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(p.path) + " " + ask);
      std::vector<std::string> args{ask};
      // asked for after a start's own words too
      if (!p.machine_start.empty()) args.insert(args.begin(), p.machine_start.front());
      const outcome o = run(p, args);
      EXPECT_EQ(o.code, 0) << o.err;
      EXPECT_EQ(first_line(o.out).rfind(p.first, 0), 0u) << o.out;
      EXPECT_GT(lines(o.out), 1u);
      EXPECT_EQ(o.err, "");
      EXPECT_TRUE(root_is_empty());
    }
}

TEST_F(programs_test, an_unknown_option_prints_the_usage_on_standard_error_and_exits_2) {
  for (const program &p : programs) {
    SCOPED_TRACE(p.path);
    const outcome o = run(p, {"--no-such-option"});
    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_EQ(first_line(o.err).rfind(p.first, 0), 0u) << o.err;
    EXPECT_NE(o.err.find("unknown option '--no-such-option'"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(root_is_empty());
  }
}

// Without a machine root: one line that names PLATFORM_ROOT and how to lay one out, an
// exit code other than 0, and nothing created where the root would be.
TEST_F(programs_test, without_a_machine_root_a_program_says_so_once) {
  const std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  for (bool named : {true, false}) {
    if (!named) {
      // PLATFORM_ROOT unset: the default root below an empty home
      unsetenv("PLATFORM_ROOT");
      setenv("HOME", home.c_str(), 1);
    }
    for (const program &p : programs) {
      if (p.machine_start.empty()) continue;
      SCOPED_TRACE(std::string(p.path) + (named ? " PLATFORM_ROOT set" : " PLATFORM_ROOT unset"));
      const outcome o = run(p, p.machine_start);
      EXPECT_NE(o.code, 0);
      EXPECT_EQ(lines(o.err), 1u) << o.err;
      const std::string line = first_line(o.err);
      const std::string name = std::filesystem::path(p.path).filename().string();
      EXPECT_EQ(line.rfind(name + ": no usable machine root", 0), 0u) << line;
      EXPECT_NE(line.find("PLATFORM_ROOT"), std::string::npos) << line;
      EXPECT_NE(line.find("orv-machine install"), std::string::npos) << line;
      EXPECT_NE(line.find(named ? root : home + "/.local/share/orvantis/machine"), std::string::npos) << line;
      EXPECT_EQ(o.out, "");
    }
    EXPECT_TRUE(root_is_empty());
    EXPECT_TRUE(std::filesystem::is_empty(home));
  }
  setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
