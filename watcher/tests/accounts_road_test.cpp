// test-labels: accounts jobpipe
// The job pipe between two real accounts: the spooler and its language monitor as root,
// the job owner's watcher and the Mosaicor it starts as the plain account uid 65534.
#include "watcher/tests/jobpipe_fixture.h"
#include "tools/testsupport/other_account.h"

#include <pwd.h>

#include "platform/spooler.h"

using namespace orvtest;

namespace {

class accounts_road : public jobpipe {
 protected:
  void SetUp() override {
    jobpipe::SetUp();
    if (getuid() != 0) GTEST_SKIP() << "needs root to start the other account";
    struct passwd *pw = getpwuid(65534);
    ASSERT_NE(pw, nullptr);
    plain = pw->pw_name;
    chmod(root.c_str(), 0755);
    put_ppd(k_ppd);
    add_queue("Office", "KALMFILE");
    ASSERT_EQ(service.start(), 0);
  }
  void TearDown() override {
    unsetenv("PLATFORM_ACCOUNT");
    jobpipe::TearDown();
  }

  struct stated {
    std::string path;
    unsigned mode, uid;
  };
  static void expect_modes(const std::vector<stated> &table) {
    for (const stated &s : table) {
      struct stat st;
      ASSERT_EQ(lstat(s.path.c_str(), &st), 0) << s.path;
      EXPECT_EQ(st.st_mode & 07777, s.mode) << s.path;
      EXPECT_EQ(st.st_uid, s.uid) << s.path;
    }
  }

  // Runs orv-proctool's actions as the plain account: what it printed.
  static std::string proctool_as_plain(std::vector<std::string> actions) {
    const char *b = getenv("ORV_BINARY_ROOT");
    actions.insert(actions.begin(), std::string(b ? b : ".") + "/tools/proctool/orv-proctool");
    std::string said;
    pid_t pid = start_as_uid(65534, actions, &said, "\n\n\n\n\n\n\n\n");
    if (pid > 0) waitpid(pid, nullptr, 0);
    return said;
  }

  std::string plain;
};

// The spooler hands the plain account's job to that account's own watcher: the job's two
// files are new files of the account (0600) in its own folder (0700), the Mosaicor runs
// under its uid, and nothing of the job stays behind.
TEST_F(accounts_road, the_plain_account_s_watcher_takes_its_job_into_its_own_folder_and_runs_the_mosaicor_as_itself) {
  put_program("OrvantisMosaicor",
              "for a in \"$@\"; do case \"$a\" in --psfile=*) ps=\"${a#--psfile=}\";;"
              " --ppdfile=*) ppd=\"${a#--ppdfile=}\";; esac; done\n"
              "id -u > record/uid\n"
              "cp \"$ps\" record/job.ps\n"
              "stat -c '%n %a %u' \"$ps\" \"$ppd\" \"$(dirname \"$ps\")\" > record/modes.tmp\n"
              "mv record/modes.tmp record/modes\n");
  ASSERT_EQ(chown((install_dir() + "/record").c_str(), 65534, 65534), 0);
  start_watcher(plain, 65534);
  setenv("PLATFORM_ACCOUNT", plain.c_str(), 1);
  std::string job = postscript_job(300000);
  print_pieces("Office", job, 4096, "report");
  run_queue();
  ASSERT_TRUE(wait_for(record("modes"))) << langwatch_log();
  EXPECT_EQ(read_file(record("uid")), "65534\n");
  EXPECT_EQ(read_file(record("job.ps")), job);
  auto modes = lines_of(read_file(record("modes")));
  ASSERT_EQ(modes.size(), 3u);
  const std::string own = own_temp(plain);
  EXPECT_TRUE(std::regex_match(modes[0], std::regex(own + "/orvantis[0-9]+_[0-9a-z]{12}\\.ps 600 65534"))) << modes[0];
  EXPECT_TRUE(std::regex_match(modes[1], std::regex(own + "/orvantis[0-9]+_[0-9a-z]{12}\\.ppd 600 65534"))) << modes[1];
  EXPECT_EQ(modes[2], own + " 700 65534");
  for (int i = 0; i < 500 && !job_files().empty(); ++i) usleep(10000);
  EXPECT_TRUE(job_files().empty());
  EXPECT_EQ(open_to_others(root), std::vector<std::string>{});
  expect_modes({{root + "/pipes", 01777, 0},
                {root + "/Windows/Temp", 01777, 0},
                {temp, 01777, 0},
                {root + "/pipes/" + plain, 0700, 65534},
                {own, 0700, 65534},
                {config_dir() + "/log", 0755, 0},
                {config_dir() + "/log/langwatch.log", 0600, 0}});
}

// What the other account puts at an account's folder of job files before its watcher
// first runs - a link to a folder of root's, or a folder of its own - is refused with a
// log line and left as it is; the watcher leaves, and the spooler prints the job itself.
TEST_F(accounts_road, a_link_or_foreign_folder_at_the_job_folder_is_refused_and_the_job_still_prints) {
  put_ghostscript_ini();
  put_program("OrvantisMosaicor", "printf 'DATA['; cat; printf ']'\n");
  const std::string outside = root + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  struct plant {
    const char *account;
    bool link;
  } cases[] = {{"bob", true}, {"carol", false}};
  for (const plant &c : cases) {
    SCOPED_TRACE(c.account);
    const std::string at = own_temp(c.account);
    ASSERT_EQ(as_uid(65534, [&] {
                return c.link ? symlink(outside.c_str(), at.c_str())
                              : mkdir(at.c_str(), 0777) != 0 || chmod(at.c_str(), 0777) != 0;
              }),
              0);
    pid_t pid = spawn_watcher(c.account);
    ASSERT_GT(pid, 0);
    watchers.pop_back();
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (kill(pid, 0) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "the watcher runs on a folder that is not its own";
    }
    EXPECT_TRUE(WIFEXITED(status) && static_cast<signed char>(WEXITSTATUS(status)) == -1);
    EXPECT_NE(watch_log().find("refusing the folder of job files " + at), std::string::npos) << watch_log();
    struct stat st;
    const std::string behind = c.link ? outside : at;
    ASSERT_EQ(stat(behind.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.link ? 0755u : 0777u);
    EXPECT_EQ(st.st_uid, c.link ? 0u : 65534u);
    EXPECT_TRUE(std::filesystem::is_empty(behind));
    // the job of the account is rendered in the spooler instead
    setenv("PLATFORM_ACCOUNT", c.account, 1);
    const std::string job = "%!PS-Adobe-3.0\n%%EndSetup\nshowpage\n%%EOF\n";
    print("Office", job, c.account);
    unsetenv("PLATFORM_ACCOUNT");
    run_queue();
    std::string printed;
    for (const auto &e : std::filesystem::directory_iterator(kalmfile_dir()))
      if (e.path().filename().string().rfind("Office_" + std::string(c.account) + "_", 0) == 0)
        printed = read_file(e.path());
    EXPECT_EQ(printed, "DATA[" + job + "]") << langwatch_log();
    expect_modes({{kalmfile_dir(), 0700, 0}, {own_temp(), 0700, 0}});
  }
}

// The spooler's request channel knows the plain account by its uid, whatever it claims: its
// jobs are its own, another account's job is out of its reach, it names no output file
// for the spooler to create, and it writes a queue's ink statistics only while it prints
// on that queue, its own per-user file only, never through a planted link.
TEST_F(accounts_road, the_spooler_s_request_channel_knows_the_plain_account_by_its_uid) {
  add_queue("Other", "KALMNUL", 13);
  const DWORD mine = print("Office", "root's own\n", "rootdoc");
  const std::string ids = std::to_string(mine);
  std::string said = proctool_as_plain({"as", "root", "startdoc", "Office", "enddoc", "setjob", "Office", ids,
                                        "request", "3", "abort", "root", ids, "request", "6", "progress", "root", ids, "0", "0",
                                        "1", "startdoc", "Office", root + "/made-by-root"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(said, m, std::regex("^job ([0-9]+)\n"))) << said;
  EXPECT_EQ(said.substr(m.length()), "setjob 5\nrequest 5\nrequest 5\nstartdoc failed 5\n");
  platform::spool_state st = platform::spool_load();
  const platform::spool_job *theirs = st.find_job(static_cast<DWORD>(std::stoul(m[1]))), *own = st.find_job(mine);
  ASSERT_TRUE(theirs && own);
  EXPECT_EQ(theirs->owner, plain);
  EXPECT_NE(own->owner, plain);
  EXPECT_EQ(own->status & JOB_STATUS_SPOOLING, 0u);
  EXPECT_FALSE(std::filesystem::exists(root + "/made-by-root"));

  const std::string ink = config_dir() + "/ink", outside = root + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  ASSERT_EQ(symlink(outside.c_str(), (ink + "/" + plain).c_str()), 0);
  EXPECT_EQ(proctool_as_plain({"ink", "printer0012.ink", "startdoc", "Other", "ink", "printer0012.ink", "abort",
                               "startdoc", "Office", "ink", plain + "/printer0012.ink", "abort"}),
            "ink 5\njob " + std::to_string(std::stoul(m[1]) + 1) + "\nink 5\njob " + std::to_string(std::stoul(m[1]) + 2) +
                "\nink 5\n");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  ASSERT_EQ(unlink((ink + "/" + plain).c_str()), 0);
  said = proctool_as_plain({"startdoc", "Office", "ink", "printer0013.ink", "ink", "root/printer0012.ink", "ink",
                            plain + "/printer0012.ink", "ink", "printer0012.ink", "ink", "printer0012.ink", "enddoc"});
  EXPECT_NE(said.find("\nink 5\nink 5\nink 0\nink 0\nink 13\n"), std::string::npos) << said;
  for (const std::string &f : {ink + "/printer0012.ink", ink + "/" + plain + "/printer0012.ink"}) {
    EXPECT_EQ(read_file(f), "; proctool\n");
    expect_modes({{f, 0644, 0}});
  }
  expect_modes({{ink + "/" + plain, 0755, 0}});
  EXPECT_FALSE(std::filesystem::exists(ink + "/printer0013.ink"));
  EXPECT_FALSE(std::filesystem::exists(ink + "/root"));
}

}  // namespace
