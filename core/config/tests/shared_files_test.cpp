// test-labels: integrity
// The files that several processes share: the registry hives, the spooler's state and the
// lists of the configuration directory. Many writers at once lose nothing; a damaged file
// is refused with a log line and kept; a write that cannot be completed (full disk,
// read-only folder) keeps the old file byte for byte and says so.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/config/cgats2.h"
#include "core/config/icc.h"
#include "core/config/ppdfile.h"
#include "core/config/prefs.h"
#include "core/config/status.h"
#include "core/config/tests/profile_model_fixture.h"
#include "core/os/locale.h"
#include "platform/machine.h"
#include "platform/registry_internal.h"
#include "platform/spooler.h"
#include "platform/win32.h"

namespace {

namespace fs = std::filesystem;

const char *kRgbIcc = "/usr/share/color/icc/colord/sRGB.icc";
const char *kTestKey = "Software\\Orvantis integrity";

LSTATUS set_user_value(const std::string &name, const std::string &data) {
  HKEY k;
  LSTATUS rc = RegCreateKeyExA(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                      static_cast<DWORD>(data.size() + 1));
  RegCloseKey(k);
  return rc;
}

LSTATUS get_user_value(const std::string &name, std::string &data) {
  HKEY k;
  LSTATUS rc = RegOpenKeyExA(HKEY_CURRENT_USER, kTestKey, 0, KEY_READ, &k);
  if (rc != ERROR_SUCCESS) return rc;
  char buf[256];
  DWORD size = sizeof buf;
  rc = RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(buf), &size);
  RegCloseKey(k);
  if (rc == ERROR_SUCCESS) data.assign(buf, size ? size - 1 : 0);
  return rc;
}

DWORD set_default_printer(const std::string &name) {
  return platform::spool_modify([&](platform::spool_state &s) -> DWORD {
    s.default_printer = name;
    return ERROR_SUCCESS;
  });
}

// Runs f in a child process and gives its result (the child's exit code as a signed byte).
int in_child(const std::function<int()> &f) {
  pid_t pid = fork();
  if (pid == 0) _exit(static_cast<unsigned char>(f()));
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 1000;
  return static_cast<signed char>(WEXITSTATUS(status));
}

// Lets the process write no file beyond a few bytes, as a full disk would.
void fill_the_disk() {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = {64, 64};
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Gives up every capability, so that folder permissions hold for root too.
void drop_capabilities() {
  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2] = {};
  syscall(SYS_capset, &header, data);
}

class shared_files_test : public profiletest::profile_model_test {
 protected:
  void SetUp() override {
    profile_model_test::SetUp();
    // the service's road: every change goes to the files, no queue is installed here
    // user mode is for accounts without administrator rights
    setenv("PLATFORM_ADMIN", "0", 1);
    g_os->set_user_mode(1);
    setenv("PLATFORM_ADMIN", "1", 1);
    ASSERT_EQ(prefs->write_config_file(), 0) << log_text();
    ASSERT_EQ(prefs->get_configs()->open(1), 0);
    ASSERT_EQ(prefs->select_config(0), 0);
    orvtest::write_file(file("status.cfg"), "[Quillverse_Status_File]\n");
    epson = -1;
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (std::string(prefs->get_driver(i)->name) == "Epson_StylusPhoto1400") epson = i;
  }
  void TearDown() override {
    g_os->set_user_mode(0);
    profile_model_test::TearDown();
  }
  std::string file(const std::string &name) const { return config_dir() + "/" + name; }
  std::string hive() const { return root + "/registry/Users/" + platform::account() + "/HKCU.hive"; }
  std::string spool_state() const { return root + "/spool/spooler.state"; }
  std::string platform_log() const { return orvtest::read_file(root + "/Windows/Logs/platform.log"); }
  // every section of an ini file whose name starts with prefix
  static std::set<std::string> sections_of(const std::string &path, const std::string &prefix) {
    std::set<std::string> out;
    ini_class ini;
    if (ini.open(path.c_str()) != 0) return out;
    for (const char *s = ini.first_section(); s; s = ini.next_section())
      if (std::string(s).compare(0, prefix.size(), prefix) == 0) out.insert(s);
    return out;
  }
  int add_stored_config() {
    int index = -1;
    if (prefs->get_configs()->insert_config(-1, epson, &index, nullptr) != 0) return 1;
    return prefs->write_config_file();
  }
  // the profile list is written by an administrator (or the service), never in user mode;
  // here the administrator's model leaves the queues alone
  int as_administrator(const std::function<int()> &write) {
    g_os->set_user_mode(0);
    const int no_write = prefs->get_no_write();
    prefs->set_no_write(1);
    const int result = write();
    prefs->set_no_write(no_write);
    setenv("PLATFORM_ADMIN", "0", 1);
    g_os->set_user_mode(1);
    setenv("PLATFORM_ADMIN", "1", 1);
    return result;
  }
  int add_space(const char *name) {
    return as_administrator([&] { return prefs->add_colorspace(kRgbIcc, name); });
  }
  int remove_user_paper() {
    return as_administrator([&] { return prefs->remove_profile(1000, short_name.c_str()); });
  }
  int epson = -1;
};

TEST_F(shared_files_test, eight_processes_at_once_lose_nothing) {
  if (!fs::exists(kRgbIcc)) GTEST_SKIP() << "Debian ICC profiles missing";
  const int processes = 8, rounds = 3;
  pid_t children[processes];
  for (int c = 0; c < processes; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] != 0) continue;
    int failed = 0;
    std::string me = "p" + std::to_string(c);
    for (int i = 0; i < rounds; ++i) {
      std::string name = me + "_" + std::to_string(i);
      if (set_user_value(name, name) != ERROR_SUCCESS) failed |= 1;
      if (prefs->set_status(me.c_str(), STATUS_PROGRESS, i, nullptr) != 0) failed |= 2;
      if (add_space(name.c_str()) != 0) failed |= 4;
      if (add_stored_config() != 0) failed |= 8;
      if (prefs->add_custom_pagesize() != 0 || prefs->write_pagesizes() != 0) failed |= 16;
    }
    _exit(failed);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  }
  platform::registry_forget_cache();
  std::set<std::string> names;
  for (int c = 0; c < processes; ++c) {
    std::string me = "p" + std::to_string(c);
    int progress = -1;
    prefs->get_status(me.c_str(), &progress, 0, nullptr);
    EXPECT_EQ(progress, rounds - 1) << me;
    for (int i = 0; i < rounds; ++i) {
      std::string name = me + "_" + std::to_string(i), value;
      EXPECT_EQ(get_user_value(name, value), ERROR_SUCCESS) << name;
      EXPECT_EQ(value, name);
      names.insert(name);
    }
  }
  // each colour space once, under a number of its own
  std::set<std::string> spaces = sections_of(list_path(), "RGB");
  EXPECT_EQ(spaces.size(), size_t(processes * rounds));
  std::set<std::string> space_names;
  for (const auto &s : spaces) space_names.insert(value(list_path(), s.c_str(), "Name"));
  EXPECT_EQ(space_names, names);
  // the fixture's configuration and every one added, each in a section of its own
  configfile_class again(prefs.get());
  ASSERT_EQ(again.open(1), 0);
  EXPECT_EQ(again.count, 1 + processes * rounds);
  EXPECT_EQ(sections_of(file("quillverse.cfg"), "quill").size(), size_t(1 + processes * rounds));
  EXPECT_EQ(sections_of(file("pagesizes.lst"), "Size").size(), size_t(processes * rounds));
  // and nothing half-made is left behind
  for (const auto &e : fs::directory_iterator(config_dir()))
    EXPECT_EQ(e.path().string().find(".new"), std::string::npos) << e.path();
}

// One byte of each shared file damaged: its reader refuses it with a log line, its writer
// refuses to build on it, and the damaged file is kept whole.
TEST_F(shared_files_test, one_damaged_byte_is_refused_and_the_file_kept) {
  ASSERT_EQ(set_user_value("kept", "value"), ERROR_SUCCESS);
  ASSERT_EQ(set_default_printer("A printer"), ERROR_SUCCESS);
  ASSERT_EQ(prefs->add_custom_pagesize(), 0);
  ASSERT_EQ(prefs->write_pagesizes(), 0);
  ASSERT_EQ(prefs->set_status("qv1", STATUS_READY, 0, ""), 0);
  if (fs::exists(kRgbIcc)) ASSERT_EQ(add_space("space"), 0);
  else orvtest::write_file(list_path(), "[Quillverse_Profile_List]\n");
  struct {
    std::string path;
    size_t offset;  // of the damaged byte; npos: the middle of the file
    std::function<bool()> read_refused;
    std::function<int()> write;
    const char *log;  // the reader's or writer's line, in the core log or the platform's
  } cases[] = {
      {hive(), std::string::npos,
       [] {
         std::string v;
         return get_user_value("kept", v) == ERROR_REGISTRY_CORRUPT;
       },
       [] { return static_cast<int>(set_user_value("new", "x")); }, "is refused: a wrong checksum"},
      {spool_state(), std::string::npos,
       [] {
         DWORD needed = 0, returned = 0;
         return !EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned) &&
                GetLastError() == ERROR_FILE_CORRUPT;
       },
       [] { return static_cast<int>(set_default_printer("Another")); }, "spooler: the state file"},
      {file("status.cfg"), std::string::npos,
       [this] { return prefs->get_status("qv1", nullptr, 0, nullptr) == 0; },
       [this] { return prefs->set_status("qv1", STATUS_FAILURE, 0, "x"); }, "status.cfg is refused: a wrong checksum"},
      {file("pagesizes.lst"), std::string::npos,
       [this] {
         int before = prefs->get_record()->pagesize_count;
         prefs->rescan_papers();
         return prefs->get_record()->pagesize_count < before;
       },
       [this] { return prefs->write_pagesizes() == 0 ? 1 : 0; }, "pagesizes.lst is refused: a wrong checksum"},
      {list_path(), std::string::npos,
       [] {
         char name[OS_PATH_SIZE];
         qvfile_class reader;
         return reader.get_input_profile(0, 1000, name) != 0;
       },
       [this] { return remove_user_paper(); }, "profiles.lst is refused: a wrong checksum"},
      {file("quillverse.cfg"), std::string::npos,
       [this] {
         configfile_class list(prefs.get());
         return list.open(1) == 0 && list.count == 0 && list.read_error;
       },
       [this] {
         prefs->get_configs()->open(1);
         return prefs->write_config_file();
       },
       "quillverse.cfg is refused: a wrong checksum"},
  };
  for (auto &c : cases) {
    std::string good = orvtest::read_file(c.path);
    ASSERT_FALSE(good.empty()) << c.path;
    std::string bad = good;
    size_t at = c.offset == std::string::npos ? good.size() / 2 : c.offset;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    orvtest::write_file(c.path, bad);
    platform::registry_forget_cache();
    EXPECT_TRUE(c.read_refused()) << c.path;
    std::string logs = log_text() + platform_log();
    EXPECT_NE(logs.find(c.log), std::string::npos) << c.path << "\n" << logs;
    // the writer: the new change is refused (the page-size list starts afresh by its rules)
    int result = c.write();
    EXPECT_NE(result, 0) << c.path;
    std::string aside = orvtest::damaged_copy(c.path);
    ASSERT_FALSE(aside.empty()) << c.path;
    EXPECT_EQ(orvtest::read_file(aside), bad) << c.path;
    EXPECT_NE((log_text() + platform_log()).find(aside), std::string::npos) << c.path;
  }
}

// A write that cannot be completed, on a full disk or into a read-only folder, reports the
// failure and leaves the old file as it was.
TEST_F(shared_files_test, a_failed_write_keeps_the_old_file_and_reports_it) {
  ASSERT_EQ(set_user_value("kept", std::string(200, 'k')), ERROR_SUCCESS);
  ASSERT_EQ(set_default_printer(std::string(200, 'd')), ERROR_SUCCESS);
  ASSERT_EQ(prefs->add_custom_pagesize(), 0);
  ASSERT_EQ(prefs->write_pagesizes(), 0);
  ASSERT_EQ(prefs->set_status("qv1", STATUS_READY, 0, std::string(200, 's').c_str()), 0);
  orvtest::write_file(list_path(), "[Quillverse_Profile_List]\n; " + std::string(200, 'l') + "\n");
  ASSERT_TRUE(select_paper(prefs->profile_current_paper()->number));
  struct {
    std::string path;
    std::function<int()> write;
  } cases[] = {
      {hive(), [] { return static_cast<int>(set_user_value("new", std::string(100, 'n'))); }},
      {spool_state(), [] { return static_cast<int>(set_default_printer(std::string(300, 'e'))); }},
      {file("status.cfg"), [this] { return prefs->set_status("qv2", STATUS_READY, 0, ""); }},
      {file("pagesizes.lst"),
       [this] { return prefs->add_custom_pagesize() != 0 ? 0 : prefs->write_pagesizes(); }},
      {file("quillverse.cfg"), [this] { return add_stored_config(); }},
      {list_path(),
       [this] {
         if (!fs::exists(kRgbIcc)) return 1;
         return add_space("new space");
       }},
  };
  for (int read_only = 0; read_only < 2; ++read_only)
    for (auto &c : cases) {
      std::string before = orvtest::read_file(c.path);
      ASSERT_GT(before.size(), 64u) << c.path;
      std::string folder = fs::path(c.path).parent_path().string();
      if (read_only) chmod(folder.c_str(), 0555);
      int result = in_child([&] {
        if (read_only) drop_capabilities();
        else fill_the_disk();
        return c.write();
      });
      chmod(folder.c_str(), 0755);
      EXPECT_NE(result, 0) << c.path << (read_only ? " read-only" : " full");
      EXPECT_EQ(orvtest::read_file(c.path), before) << c.path << (read_only ? " read-only" : " full");
      // no new file is left beside the old one (only its lock)
      std::string own = fs::path(c.path).filename().string() + ".";
      for (const auto &e : fs::directory_iterator(folder)) {
        std::string n = e.path().filename().string();
        EXPECT_TRUE(n.compare(0, own.size(), own) != 0 || n == own + "lock") << e.path();
      }
    }
}

// The queue's PPD file, which the spooler synchronisation writes: a write that the disk
// cuts short is reported.
TEST_F(shared_files_test, a_ppd_write_cut_short_is_reported) {
  std::string ppd = file("cut.ppd");
  ppdfile_class whole;
  ASSERT_EQ(whole.write_ppd_file_internal("Epson_StylusPhoto1400", ppd.c_str()), 0) << log_text();
  ASSERT_GT(orvtest::read_file(ppd).size(), 64u);
  EXPECT_EQ(in_child([&] {
              fill_the_disk();
              ppdfile_class cut;
              return cut.write_ppd_file_internal("Epson_StylusPhoto1400", ppd.c_str());
            }),
            1);
}

// The readers named by a fuzzing run or by users' reports refuse with a log line.
TEST_F(shared_files_test, damaged_inputs_are_refused_with_a_log_line) {
  std::string icc_bytes = fs::exists(kRgbIcc) ? orvtest::read_file(kRgbIcc) : std::string(200, 'x');
  orvtest::write_file(file("empty.icc"), "");
  orvtest::write_file(file("short.icc"), icc_bytes.substr(0, 100));
  for (const char *name : {"empty.icc", "short.icc"}) {
    icc profile;
    EXPECT_NE(profile.open(file(name).c_str(), 0), 0) << name;
    EXPECT_NE(log_text().find(file(name) + " is empty or truncated"), std::string::npos) << name;
  }
  orvtest::write_file(install_dir() + "/locale/orvantis_xx.loc", "garbage=1\n\x01");
  locale_class locale;
  EXPECT_NE(locale.open("xx", 0), 0);
  EXPECT_NE(log_text().find("orvantis_xx.loc is damaged"), std::string::npos);
  // the CGATS reader's fuzz findings: a number that no patch field holds, and more patches
  // announced than the file could hold (which took 2 GB before a row was read)
  struct {
    const char *file;
    const char *log;
  } findings[] = {
      {"rgb-overflow.txt", "cgats::open: DATA value out of range in patch 1"},
      {"sets-beyond-the-file.txt", "cgats::open: DATA doesn't contain correct number of patches 0 != 44444443"},
  };
  for (const auto &f : findings) {
    cgats2 reader;
    std::string reproducer = orvtest::source_path(std::string("tools/fuzz/corpus/cgats2_fuzz/") + f.file);
    EXPECT_EQ(reader.open(reproducer.c_str()), RES_BAD_DATA) << f.file;
    EXPECT_NE(log_text().find(f.log), std::string::npos) << f.file;
  }
}

}  // namespace

// Every list of the configuration folder, flipped, cut, emptied or unreadable: the reader
// takes nothing from it and names the file; the writer never puts a fresh list over it in
// silence: a damaged one is kept aside byte for byte, an unreadable one is left as it is.
TEST_F(shared_files_test, every_list_tells_a_whole_file_from_a_damaged_one) {
  ASSERT_EQ(prefs->add_custom_pagesize(), 0);
  ASSERT_EQ(prefs->write_pagesizes(), 0);
  ASSERT_EQ(prefs->set_status("qv1", STATUS_READY, 0, "ready"), 0);
  ASSERT_EQ(add_stored_config(), 0);
  config_class *stored = prefs->get_configs()->get_config(0);
  ASSERT_NE(stored, nullptr);
  snprintf(stored->remotepassword, sizeof stored->remotepassword, "%s", "secret");
  stored->changed = 1;
  ASSERT_EQ(prefs->write_config_file(), 0) << log_text();
  if (fs::exists(kRgbIcc)) ASSERT_EQ(add_space("space"), 0);
  else GTEST_SKIP() << "Debian ICC profiles missing";
  char passwords[OS_PATH_SIZE];
  g_os->get_config_file(passwords, "private");
  std::string password_file = std::string(passwords) + "/passwords.cfg";
  // the sizes known without a user list
  std::string sizes = orvtest::read_file(file("pagesizes.lst"));
  fs::remove(file("pagesizes.lst"));
  prefs->rescan_papers();
  const int without_list = prefs->get_record()->pagesize_count;
  orvtest::write_file(file("pagesizes.lst"), sizes);
  struct {
    std::string path;
    std::function<bool()> read_refused;
    std::function<int()> write;  // 0 when the writer went on (with a new list)
  } kinds[] = {
      {file("status.cfg"), [this] { return prefs->get_status("qv1", nullptr, 0, nullptr) != STATUS_READY; },
       [this] { return prefs->set_status("qv1", STATUS_FAILURE, 0, "x"); }},
      {file("pagesizes.lst"),
       [this, without_list] {
         prefs->rescan_papers();
         return prefs->get_record()->pagesize_count == without_list;
       },
       [this] { return prefs->write_pagesizes(); }},
      {list_path(),
       [] {
         char name[OS_PATH_SIZE];
         qvfile_class reader;
         return reader.get_input_profile(0, 1000, name) != 0;
       },
       [this] { return remove_user_paper(); }},
      {file("quillverse.cfg"),
       [this] {
         configfile_class list(prefs.get());
         return list.open(1) == 0 && list.read_error;
       },
       [this] {
         prefs->get_configs()->open(1);
         return prefs->write_config_file();
       }},
      {password_file,
       [this] {
         configfile_class list(prefs.get());
         return list.open(1) == 0 && list.count > 0 && !list.get_config(0)->remotepassword[0];
       },
       [this] {
         configfile_class list(prefs.get());
         if (list.open(1) != 0 || list.count == 0) return 1;
         snprintf(list.get_config(0)->remotepassword, CONFIG_TEXT_SIZE, "%s", "other");
         return list.write_passwords();
       }},
  };
  enum damage { flip, truncate, empty, unreadable };
  for (auto &k : kinds) {
    const std::string good = orvtest::read_file(k.path);
    ASSERT_EQ(good.compare(0, 16, "; Orvantis_List "), 0) << k.path;
    std::string name = fs::path(k.path).filename().string();
    for (damage d : {flip, truncate, empty, unreadable}) {
      std::string bad = good;
      if (d == flip) bad[good.size() / 2] ^= 0x20;
      if (d == truncate) bad.resize(good.size() * 2 / 3);
      if (d == empty) bad.clear();
      orvtest::write_file(k.path, bad);
      size_t mark = log_text().size();
      auto news = [&] { return log_text().substr(mark); };
      std::string what = k.path + " damage " + std::to_string(d);
      if (d == unreadable) {
        chmod(k.path.c_str(), 0);
        int refused = in_child([&] {
          drop_capabilities();
          return k.read_refused() && k.write() != 0 && news().find(k.path) != std::string::npos ? 0 : 1;
        });
        chmod(k.path.c_str(), 0644);
        EXPECT_EQ(refused, 0) << what;
        EXPECT_EQ(orvtest::read_file(k.path), bad) << what;
        EXPECT_EQ(orvtest::damaged_copy(k.path), "") << what;
        continue;
      }
      EXPECT_TRUE(k.read_refused()) << what << "\n" << news();
      EXPECT_NE(news().find(name), std::string::npos) << what << "\n" << news();
      k.write();
      std::string aside = orvtest::damaged_copy(k.path);
      ASSERT_FALSE(aside.empty()) << what << "\n" << news();
      EXPECT_EQ(orvtest::read_file(aside), bad) << what;
      EXPECT_NE(news().find(aside), std::string::npos) << what;
      fs::remove(aside);
    }
    orvtest::write_file(k.path, good);
  }
}
