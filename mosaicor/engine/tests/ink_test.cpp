// test-labels: render ink accounts integrity
// The ink statistics file: a new file, adding pages, no-print pages, black slots, a reset
// file, a foreign file left alone, safe per-user folders, and two jobs writing at once.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <cerrno>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/raster/ink_statistics.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

class ink_test : public orvtest::machine_test {
 protected:
  std::string path() { return config_dir() + "/ink/printer0007.ink"; }
  // K, C, M, Y with amounts 10, 20, 30, 40 on a page of 1000 square thousandths
  ink_page cmyk_page(int black_type = 0) {
    ink_page p{};
    p.channels = 4;
    int types[4] = {4, 5, 6, 7};
    for (int i = 0; i < 4; ++i) p.ink_type[i] = types[i], p.amount[i] = 10 * (i + 1);
    p.black_type = black_type;
    p.pixels = 5000;
    p.area = p.page_area = 1000;
    return p;
  }
  int value(const char *section, const char *item) {
    ini_class ini;
    if (ini.open(path().c_str()) != 0 || ini.find_section(section) != 0 || ini.find_item(item) != 0) return -12345;
    int v = -12345;
    ini.first_int(&v);
    return v;
  }
};

TEST_F(ink_test, pages_add_up_and_the_last_page_is_kept) {
  ASSERT_EQ(ink_update_file(path().c_str(), cmyk_page(), 0), 0);
  EXPECT_EQ(value("Average", "Pages"), 1);
  EXPECT_EQ(value("Average", "TotalInk_K"), 10);
  EXPECT_EQ(value("Average", "TotalInk_Y"), 40);
  EXPECT_EQ(value("Last", "LastInk_M"), 30);
  EXPECT_EQ(value("Last", "Pixels"), 5000);
  ASSERT_EQ(ink_update_file(path().c_str(), cmyk_page(), 0), 0);
  EXPECT_EQ(value("Average", "Pages"), 2);
  EXPECT_EQ(value("Average", "TotalInk_C"), 40);
  // a no-print page leaves pages and totals, and still writes its last page
  ink_page none = cmyk_page();
  none.amount[0] = 99;
  ASSERT_EQ(ink_update_file(path().c_str(), none, 1), 0);
  EXPECT_EQ(value("Average", "Pages"), 2);
  EXPECT_EQ(value("Average", "TotalInk_K"), 20);
  EXPECT_EQ(value("Last", "LastInk_K"), 99);
  std::string text = orvtest::read_file(path());
  EXPECT_EQ(text.find("[Last]"), text.rfind("[Last]")) << "one section of the last page";
}

TEST_F(ink_test, black_slots_reset_files_and_foreign_files) {
  // black type 3 with one black channel: Ink_KM gets the black amount, Ink_KG 0
  ASSERT_EQ(ink_update_file(path().c_str(), cmyk_page(3), 0), 0);
  EXPECT_EQ(value("Average", "TotalInk_KM"), 10);
  EXPECT_EQ(value("Average", "TotalInk_KG"), 0);
  EXPECT_EQ(value("Last", "LastInk_KM"), 10);
  // the plug-in's reset: the marker and zero last values, no totals
  orvtest::write_file(path(), "[Orvantis_Ink_Info]\n[Last]\nLastInk_K=0\n");
  ASSERT_EQ(ink_update_file(path().c_str(), cmyk_page(), 0), 0);
  EXPECT_EQ(value("Average", "Pages"), 1);
  EXPECT_EQ(value("Average", "TotalInk_K"), 10);
  // a file of something else stays as it is
  std::string foreign = "[Something]\nKey=1\n";
  orvtest::write_file(path(), foreign);
  EXPECT_EQ(ink_update_file(path().c_str(), cmyk_page(), 0), 1);
  EXPECT_EQ(orvtest::read_file(path()), foreign);
  EXPECT_NE(log_text().find("ink info file incorrect"), std::string::npos);
}

// A cut or changed file is kept aside with its counters, never restarted over them; an
// unreadable one is left as it is; both with a log line naming the file.
TEST_F(ink_test, a_damaged_or_unreadable_file_is_never_replaced) {
  ASSERT_EQ(ink_update_file(path().c_str(), cmyk_page(), 0), 0);
  ASSERT_EQ(ink_update_file(path().c_str(), cmyk_page(), 0), 0);
  const std::string good = orvtest::read_file(path());
  for (int damage = 0; damage < 3; ++damage) {
    std::string bad = good;
    if (damage == 0) bad[good.size() / 2] ^= 0x20;
    if (damage == 1) bad.resize(good.size() * 2 / 3);
    if (damage == 2) bad = good + "[Average]\nPages=0\n";  // changed behind the writer's back
    orvtest::write_file(path(), bad);
    EXPECT_EQ(ink_update_file(path().c_str(), cmyk_page(), 0), 1) << damage;
    std::string aside = orvtest::damaged_copy(path());
    ASSERT_FALSE(aside.empty()) << damage;
    EXPECT_EQ(orvtest::read_file(aside), bad) << damage;
    EXPECT_NE(log_text().find(aside), std::string::npos) << damage;
    std::remove(aside.c_str());
  }
  orvtest::write_file(path(), good);
  chmod(path().c_str(), 0);
  pid_t child = fork();
  if (child == 0) {
    // without the capabilities that let root read anything
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    syscall(SYS_capset, &header, data);
    _exit(ink_update_file(path().c_str(), cmyk_page(), 0) == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(path().c_str(), 0644);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(orvtest::read_file(path()), good);
  EXPECT_NE(log_text().find(path() + " cannot be read"), std::string::npos) << log_text();
}

TEST_F(ink_test, names_and_paths_agree_for_both_writers) {
  // the plug-in reads one or two characters after the prefix: every name is one it knows
  EXPECT_STREQ(ink_channel_name(16, 0), "O");
  EXPECT_STREQ(ink_channel_name(17, 0), "B");
  EXPECT_STREQ(ink_channel_name(11, 1), "K2");
  EXPECT_STREQ(ink_channel_name(11, 0), "K3");
  EXPECT_EQ(ink_channel_name(18, 0), nullptr);
  char p[OS_PATH_SIZE];
  ink_job job{7, "../../etc/evil user", 0, 0};
  ASSERT_EQ(ink_file_path(job, 0, p, sizeof p), 0);
  EXPECT_EQ(std::string(p), config_dir() + "/ink/printer0007.ink");
  ASSERT_EQ(ink_file_path(job, 1, p, sizeof p), 0);
  EXPECT_EQ(std::string(p), config_dir() + "/ink/.._.._etc_evil_user/printer0007.ink");
  job.instance = -1;
  EXPECT_EQ(ink_file_path(job, 0, p, sizeof p), 1) << "no printer number, no file";
  // the Mosaicor's short name and qvjob's queue name the same printer's file
  const struct {
    const char *name;
    int instance;
  } names[] = {{"qv7", 7}, {"QV0001", 1}, {"Qv12", 12}, {"qv", -1}, {"qv1x", -1}, {"Laser", -1}, {"", -1}};
  for (const auto &n : names) EXPECT_EQ(ink_instance_of(n.name), n.instance) << n.name;
}

TEST_F(ink_test, two_jobs_writing_at_once_lose_no_page) {
  const int per_job = 40;
  // two processes, as two print jobs on one printer are
  pid_t jobs[2];
  for (pid_t &pid : jobs) {
    pid = fork();
    if (pid == 0) {
      for (int i = 0; i < per_job; ++i) ink_update_file(path().c_str(), cmyk_page(), 0);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
  }
  for (pid_t pid : jobs) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(value("Average", "Pages"), 2 * per_job);
  EXPECT_EQ(value("Average", "TotalInk_Y"), 2 * per_job * 40);
}

// The file is readable by every account and writable by none but its writer: another
// account can neither write it nor replace it in its folder.
TEST_F(ink_test, another_account_reads_the_file_but_cannot_write_or_replace_it) {
  ASSERT_EQ(ink_update_file(path().c_str(), cmyk_page(), 0), 0);
  struct stat st;
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  if (getuid() != 0) GTEST_SKIP() << "needs root to start the other account";
  chmod(root.c_str(), 0755);
  pid_t other = fork();
  if (other == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    int r = open(path().c_str(), O_RDONLY);
    if (r < 0) _exit(1);
    close(r);
    if (open(path().c_str(), O_WRONLY) >= 0 || errno != EACCES) _exit(2);
    std::string fake = path() + ".new";
    if (open(fake.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) >= 0) _exit(3);
    if (rename(path().c_str(), (path() + ".old").c_str()) == 0 || unlink(path().c_str()) == 0) _exit(4);
    _exit(0);
  }
  int status = 0;
  waitpid(other, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 unreadable, 2 writable, 3 folder writable, 4 replaceable";
  ASSERT_EQ(ink_update_file(path().c_str(), cmyk_page(), 0), 0);
  EXPECT_EQ(value("Average", "Pages"), 2);
}

}  // namespace
