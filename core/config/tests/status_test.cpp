// test-labels: cfgfile
// The status file: keeping its sections in step with the stored configurations, writing
// entries, reading states, and two processes writing at the same time.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/config/status.h"
#include "core/config/tests/cfgfile_fixture.h"
#include "core/os/ini.h"

namespace {

using cfgtest::cfg_test;

// The helpers read and write status.cfg as raw text, past the preferences object, so a test can
// plant any content and compare the exact bytes the code under test leaves.
class status_test : public cfg_test {
 protected:
  std::string status() { return orvtest::read_file(file("status.cfg")); }
  void write_status(const std::string &text) { orvtest::write_file(file("status.cfg"), text); }
};

TEST_F(status_test, update_keeps_existing_sections_adds_new_ones_and_drops_deleted_ones) {
  int a = new_config("Epson_StylusPhoto1400");
  int b = new_config("HP_OfficeJetPro8600");
  std::string short_a = prefs->get_configs()->slots[a]->short_name;
  std::string short_b = prefs->get_configs()->slots[b]->short_name;
  // The planted file has a section without a configuration, one for a with an entry in it, and
  // none for b, so a single update has to drop, keep and add.
  write_status("[Quillverse_Status_File]\n[gone]\nStatus=\"Ready\"\n[" + short_a +
               "]\nStatus=\"Failure\"\nResult=\"Failure explanation\"\n");
  ASSERT_EQ(prefs->update_status_file(), 0);
  ini_class ini;
  ASSERT_EQ(ini.open(file("status.cfg").c_str()), 0);
  std::string names;
  for (const char *n = ini.first_section(); n; n = ini.next_section()) names += std::string(n) + ";";
  // Comparing the joined names checks the order as well: the header first, then the section that
  // was kept, then the new one.
  EXPECT_EQ(names, "Quillverse_Status_File;" + short_a + ";" + short_b + ";");
  EXPECT_EQ(prefs->get_status(short_a.c_str(), nullptr, 0, nullptr), STATUS_FAILURE);
  // The section just made for b holds no state yet, which reads as 0.
  EXPECT_EQ(prefs->get_status(short_b.c_str(), nullptr, 0, nullptr), 0);

  // a file without the header is started afresh; a missing one is made
  write_status("[Other]\nA=1\n");
  ASSERT_EQ(prefs->update_status_file(), 0);
  EXPECT_EQ(status().find("Other"), std::string::npos);
  // Only two characters may stand before the header in the listed text, so nothing of the old
  // content can precede it.
  EXPECT_EQ(orvtest::list_body(status()).find("[Quillverse_Status_File]"), 2u);
  std::remove(file("status.cfg").c_str());
  ASSERT_EQ(prefs->update_status_file(), 0);
  EXPECT_NE(status().find("[" + short_b + "]"), std::string::npos);
}

TEST_F(status_test, set_status_replaces_its_own_items_and_appends_them) {
  // no file: the open result, and nothing is made
  EXPECT_EQ(prefs->set_status("qv1", STATUS_READY, 0, ""), RES_NO_FILE);
  EXPECT_FALSE(std::filesystem::exists(file("status.cfg")));

  write_status("[Quillverse_Status_File]\n[qv1]\nStatus=\"Ready\"\nResult=\"\"\nProgress=40\n");
  ASSERT_EQ(prefs->set_status("qv1", STATUS_INSTALLING, 0, ""), 0);
  // Progress stood last and now comes first, because Status and Result are taken out and written
  // again at the end. The planted lines ended in a bare newline and come back with CR LF.
  EXPECT_NE(status().find("[qv1]\r\nProgress=40\r\nStatus=\"Installing\"\r\nResult=\"\"\r\n"), std::string::npos)
      << status();
  // Progress and message updates leave the state alone: the table below still expects Installing
  // for qv1, with 75.
  ASSERT_EQ(prefs->set_status("qv1", STATUS_PROGRESS, 75, nullptr), 0);
  ASSERT_EQ(prefs->set_status("qv1", STATUS_MESSAGE, 0, "copying the driver files"), 0);
  // There is no qv2 section yet, so the write has to make it. State 9 is stored as Failure.
  ASSERT_EQ(prefs->set_status("qv2", 9, 0, "Failure explanation"), 0);

  struct {
    const char *name;
    int state;
    int progress;
    const char *message;
  } cases[] = {{"qv1", STATUS_INSTALLING, 75, "copying "}, {"QV2", STATUS_FAILURE, -7, ""}, {"qv3", 0, -7, ""}};
  for (const auto &c : cases) {
    // The start value -7 shows whether progress was touched; qv2 and qv3 have none and must leave
    // it. The message buffer holds eight characters and the terminator, so the text of qv1 is cut
    // to "copying ". The name QV2 finds the section qv2, so case does not matter.
    int progress = -7;
    char message[9] = "xxxxxxxx";
    EXPECT_EQ(prefs->get_status(c.name, &progress, sizeof(message), message), c.state) << c.name;
    EXPECT_EQ(progress, c.progress) << c.name;
    EXPECT_STREQ(message, c.message) << c.name;
  }
  EXPECT_NE(status().find("[qv2]\r\nStatus=\"Failure\"\r\nResult=\"Failure explanation\""), std::string::npos);
}

TEST_F(status_test, only_the_exact_state_words_count) {
  struct {
    const char *word;
    int state;
  } words[] = {{"Ready", 1},      {"Modified", 2}, {"WaitingJobs", 3}, {"Installing", 4},
               {"Updating", 5},   {"Failure", 6},  {"ready", 0},       {"Ready ", 0}};
  for (const auto &w : words) {
    // "12x" begins with digits but is not a whole number, so progress has to keep its -1.
    write_status(std::string("[Quillverse_Status_File]\n[qv]\nStatus=\"") + w.word + "\"\nProgress=12x\n");
    int progress = -1;
    EXPECT_EQ(prefs->get_status("qv", &progress, 0, nullptr), w.state) << w.word;
    EXPECT_EQ(progress, -1);  // not an integer
  }
  std::remove(file("status.cfg").c_str());
  EXPECT_EQ(prefs->get_status("qv", nullptr, 0, nullptr), 0);
}

TEST_F(status_test, two_processes_writing_at_once_lose_no_entry_and_a_reader_never_sees_a_torn_file) {
  write_status("[Quillverse_Status_File]\n");
  const int rounds = 40;
  pid_t children[3];
  // The parent only forks and goes on with the loop. Children 0 and 1 become writers and child 2
  // the reader.
  for (int c = 0; c < 3; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] != 0) continue;
    int failed = 0;
    if (c < 2) {
      // each writer has its own sections, and writes all of them every round
      for (int i = 0; i < rounds; ++i)
        for (int k = 0; k < 3; ++k) {
          // Section names differ between the writers, so if one rewrote the file from an old copy,
          // entries of the other would fall back or vanish.
          std::string name = "w" + std::to_string(c) + "_" + std::to_string(k);
          if (prefs->set_status(name.c_str(), STATUS_PROGRESS, i, nullptr) != 0) failed = 1;
        }
    } else {
      for (int i = 0; i < 200; ++i) {
        ini_class ini;
        if (ini.open(file("status.cfg").c_str()) != 0 || ini.find_section("Quillverse_Status_File") != 0) failed = 1;
      }
    }
    // _exit ends the child here, so it runs neither the rest of the test nor the fixture's
    // clean-up, which belong to the parent.
    _exit(failed);
  }
  for (pid_t child : children) {
    int status_code = 0;
    // The results are final only once each child has ended, so the waiting comes before the
    // reading.
    ASSERT_EQ(waitpid(child, &status_code, 0), child);
    EXPECT_TRUE(WIFEXITED(status_code) && WEXITSTATUS(status_code) == 0);
  }
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 3; ++k) {
      std::string name = "w" + std::to_string(c) + "_" + std::to_string(k);
      int progress = -1;
      prefs->get_status(name.c_str(), &progress, 0, nullptr);
      // The last round writes 39. A lower number means a lost update, and -1 a lost section.
      EXPECT_EQ(progress, rounds - 1) << name;
    }
  // no temporary file is left behind
  for (const auto &entry : std::filesystem::directory_iterator(config_dir()))
    EXPECT_EQ(entry.path().string().find(".new"), std::string::npos) << entry.path();
}

}  // namespace
