// test-labels: accounts road jobpipe
// The whole road of a plain account beside the system's: the application, its
// OrvantisWatch and the Mosaicor that renders the job run as uid 65534; the spooler
// service with langwatch runs as root. The plain account holds no right to the spooler's
// files: it reaches them only through the spooler's request channel.
#include "watcher/tests/road_fixture.h"
#include "tools/testsupport/other_account.h"

#include <pwd.h>

#include <set>

using namespace orvtest;

namespace {

class plain_road : public road_machine {
 protected:
  void SetUp() override {
    road_machine::SetUp();
    if (getuid() != 0) GTEST_SKIP() << "needs root to start the other account";
    struct passwd *pw = getpwuid(65534);
    ASSERT_NE(pw, nullptr);
    plain = pw->pw_name;
    chmod(root.c_str(), 0755);
  }

  // Runs a program as the plain account to its end: its exit code.
  static int run_as_plain(const std::vector<std::string> &args) {
    std::string said;
    pid_t pid = start_as_uid(65534, args, &said, "\n\n\n\n");
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Runs the queue until a finished file reached the port and no job is left; the owners
  // of the jobs seen on the way into owners.
  std::vector<std::string> printed_files(int seconds, std::set<std::string> &owners) {
    std::vector<std::string> done;
    for (int i = 0; i < seconds * 4; ++i) {
      for (const auto &j : platform::spool_load().jobs) owners.insert(j.owner);
      run_queue();
      service.retire();
      done.clear();
      for (const std::string &f : port_files())
        if (f.size() < 5 || f.compare(f.size() - 5, 5, ".part") != 0) done.push_back(f);
      if (!done.empty() && platform::spool_load().jobs.empty()) return done;
      usleep(250000);
    }
    return done;
  }

  static void expect_mode(const std::string &path, unsigned mode, unsigned uid) {
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path;
    EXPECT_EQ(st.st_uid, uid) << path;
  }

  std::vector<std::string> ink_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(config_dir() + "/ink", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".ink") out.push_back(it->path().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string plain;
};

// The application prints the sample document as the plain account; its job goes through
// the spooler and langwatch to the account's own watcher, whose Mosaicor spools the
// printer data back as a raw job of that account: the port gets the bytes of a direct
// print, the ink statistics count the page, and nothing the road made is open to another
// account.
TEST_F(plain_road, the_plain_account_s_print_reaches_the_port_with_the_bytes_of_a_direct_print) {
  start_watcher(plain, 65534);
  std::vector<std::string> args = {PSPRINT_EXE, "--title", "plainroad", "--option", "kalmPreview=0"};
  for (const auto &o : k_options) args.insert(args.end(), {"--option", std::string(o[0]) + "=" + o[1]});
  args.insert(args.end(), {"Sample", source_path("data/samples/sample-job.ps")});
  ASSERT_EQ(run_as_plain(args), 0) << read_file(root + "/spool/spoolsvc.log");
  std::set<std::string> owners;
  std::vector<std::string> files = printed_files(900, owners);
  ASSERT_EQ(files.size(), 1u) << langwatch_log() << read_file(root + "/spool/spoolsvc.log");
  // the application's job and the Mosaicor's raw job are both the plain account's own
  EXPECT_EQ(owners, std::set<std::string>{plain});
  const std::string printed = read_file(files[0]);
  EXPECT_TRUE(job_files().empty());
  // the pages were counted in the queue's file and in the account's own, both the spooler's
  const std::vector<std::string> ink = ink_files();
  ASSERT_EQ(ink.size(), 2u);
  EXPECT_EQ(ink[0].substr(ink[0].rfind('/')), ink[1].substr(ink[1].rfind('/')));
  EXPECT_EQ(ink[0].find(config_dir() + "/ink/" + plain + "/"), 0u) << ink[0];
  for (const std::string &f : ink) {
    expect_mode(f, 0644, 0);
    EXPECT_NE(read_file(f).find("Pages=2"), std::string::npos) << f << "\n" << read_file(f);
  }
  expect_mode(config_dir() + "/ink/" + plain, 0755, 0);
  expect_mode(root + "/registry/Users", 01777, 0);
  if (std::filesystem::exists(root + "/registry/Users/" + plain)) expect_mode(root + "/registry/Users/" + plain, 0700, 65534);
  EXPECT_EQ(open_to_others(root), std::vector<std::string>{});
  EXPECT_TRUE(printed == direct_print()) << "the road's " << printed.size() << " bytes differ from the direct print";
}

}  // namespace
