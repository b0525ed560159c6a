// test-labels: files platform
// Replacements staged together: the thread that stages reads the new files, others and
// the disk keep the old ones until the commit; a target changed by another writer after
// its new file was made is not overwritten; a journal left by a process killed between
// the renames is rolled back at the next start, one left after the last rename forward.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/shared_file.h"
#include "platform/staged_files.h"
#include "tools/testsupport/machine_fixture.h"

using orvtest::read_file;
using orvtest::write_file;
namespace fs = std::filesystem;

namespace {

class staged_files_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    start_core = false;
    machine_test::SetUp();
    dir = root + "/shared";
    fs::create_directories(dir);
    write_file(dir + "/a.lst", "old a");
    write_file(dir + "/b.lst", "old b");
    journal = root + "/apply.journal";
  }
  // the folder's files and their bytes
  std::string folder() const {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    std::string all;
    for (const std::string &name : names) all += name + "=" + read_file(dir + "/" + name) + "\n";
    return all;
  }
  std::string dir, journal;
};

TEST_F(staged_files_test, the_new_files_are_seen_by_the_staging_thread_and_put_in_place_together) {
  platform::staged_files staged({dir});
  ASSERT_TRUE(platform::shared_replace(dir + "/a.lst", "new a"));
  ASSERT_TRUE(platform::shared_replace(dir + "/c.lst", "new c"));
  // a file of another folder is replaced at once
  ASSERT_TRUE(platform::shared_replace(root + "/elsewhere", "at once"));
  EXPECT_EQ(read_file(root + "/elsewhere"), "at once");
  std::string text;
  ASSERT_EQ(platform::shared_read(dir + "/a.lst", text), 0);
  EXPECT_EQ(text, "new a");
  std::string other;
  std::thread([&] { platform::shared_read(dir + "/a.lst", other); }).join();
  EXPECT_EQ(other, "old a");
  EXPECT_EQ(read_file(dir + "/a.lst"), "old a");
  EXPECT_FALSE(fs::exists(dir + "/c.lst"));

  std::string why;
  ASSERT_TRUE(staged.commit(journal, "tag", &why)) << why;
  platform::staged_journal_end(journal);
  EXPECT_EQ(folder(), "a.lst=new a\nb.lst=old b\nc.lst=new c\n");
}

TEST_F(staged_files_test, a_target_changed_after_its_new_file_was_made_is_not_overwritten) {
  {
    platform::staged_files staged({dir});
    ASSERT_TRUE(platform::shared_replace(dir + "/a.lst", "new a"));
    ASSERT_TRUE(platform::shared_replace(dir + "/b.lst", "new b"));
    // another process's writer replaces one of them meanwhile
    std::thread([&] { ASSERT_TRUE(platform::shared_replace(dir + "/b.lst", "theirs")); }).join();
    std::string why;
    EXPECT_FALSE(staged.commit(journal, "tag", &why));
    EXPECT_NE(why.find("changed meanwhile"), std::string::npos) << why;
  }
  EXPECT_EQ(folder(), "a.lst=old a\nb.lst=theirs\n");
  EXPECT_FALSE(fs::exists(journal));
}

// A child process stages and commits with a kill asked for at a step; the parent then
// takes up the journal it left.
TEST_F(staged_files_test, a_journal_left_by_a_kill_is_rolled_back_or_forward) {
  struct kill_case {
    const char *fault;
    platform::staged_journal taken;
    const char *files;
  } cases[] = {
      {"kill:a.lst", platform::staged_journal::rolled_back, "a.lst=old a\nb.lst=old b\n"},
      {"kill:done", platform::staged_journal::rolled_forward, "a.lst=new a\nb.lst=new b\nc.lst=new c\n"},
  };
  for (const kill_case &k : cases) {
    SCOPED_TRACE(k.fault);
    write_file(dir + "/a.lst", "old a");
    write_file(dir + "/b.lst", "old b");
    fs::remove(dir + "/c.lst");
    pid_t child = fork();
    if (child == 0) {
      setenv("ORVANTIS_TEST_APPLY_FAULT", k.fault, 1);
      platform::staged_files staged({dir});
      bool made = platform::shared_replace(dir + "/c.lst", "new c") && platform::shared_replace(dir + "/a.lst", "new a") &&
                  platform::shared_replace(dir + "/b.lst", "new b");
      std::string why;
      _exit(made && staged.commit(journal, "request 7", &why) ? 0 : 1);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL);
    ASSERT_TRUE(fs::exists(journal));
    std::string tag, why;
    EXPECT_EQ(platform::staged_recover(journal, &tag, &why), k.taken) << why;
    EXPECT_EQ(tag, "request 7");
    platform::staged_journal_end(journal);
    EXPECT_EQ(folder(), k.files);
    EXPECT_EQ(platform::staged_recover(journal, &tag, &why), platform::staged_journal::none);
  }
}

}  // namespace
