// test-labels: hotfolder watcher
// OrvantisWatch's hot-folder thread: the user's folder is settled at the first start,
// and a complete new file of the user starts the Mosaicor (a recording stand-in in
// InstallDir) once when none runs.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

extern char **environ;

using namespace orvtest;

namespace {

class hotfolder : public machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    set_product_value("Hotfolder", "Orvantis Hotfolder");
    std::filesystem::create_directories(install_dir() + "/record");
    std::filesystem::copy_file(STANDIN_EXE, install_dir() + "/OrvantisMosaicor");
    outside = root + "/outside";
    std::filesystem::create_directories(outside);
  }
  void TearDown() override {
    stop_watcher();
    machine_test::TearDown();
  }
  std::wstring user_value() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Kalmoor\\Orvantis", 0, KEY_READ, &key) != ERROR_SUCCESS)
      return L"";
    WCHAR text[1024] = {0};
    DWORD type = 0, size = sizeof text - sizeof(WCHAR);
    LSTATUS rc = RegQueryValueExW(key, L"HotfolderDir", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::wstring(text) : L"";
  }
  void set_user_value(const std::string &folder) { set_user_product_value("HotfolderDir", folder); }
  // the log of the watcher started last
  std::string watch_log() {
    std::string all = read_file(config_dir() + "/log/orvantis_watch.log");
    return all.size() > log_from ? all.substr(log_from) : "";
  }
  bool wait_for_log(const std::string &text, int seconds = 30) {
    for (int i = 0; i < seconds * 50; ++i) {
      if (watch_log().find(text) != std::string::npos) return true;
      usleep(20000);
    }
    return false;
  }
  // The watcher, once its hot folder is watched: a hidden probe file shows in its log.
  void start_watcher() {
    log_from = read_file(config_dir() + "/log/orvantis_watch.log").size();
    char *argv[] = {const_cast<char *>(WATCH_EXE), nullptr};
    ASSERT_EQ(posix_spawn(&watcher, WATCH_EXE, nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(wait_for_log("hotfolder_thread: watching")) << watch_log();
    hot = platform::wide_to_utf8(user_value());
    for (int i = 0; i < 100; ++i) {
      write_file(hot + "/.probe" + std::to_string(i), "");
      if (wait_for_log("file '.probe", 1)) return;
    }
    FAIL() << "the watcher does not see its folder\n" << watch_log();
  }
  void stop_watcher() {
    if (watcher > 0) {
      kill(watcher, SIGKILL);
      waitpid(watcher, nullptr, 0);
    }
    watcher = -1;
  }
  std::string record(const std::string &name) { return install_dir() + "/record/" + name; }
  int starts() {
    std::string text = std::filesystem::exists(record("starts")) ? read_file(record("starts")) : "";
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  bool wait_for_starts(int count) {
    for (int i = 0; i < 1500 && starts() < count; ++i) usleep(20000);
    return starts() == count;
  }
  size_t occurrences(const std::string &text) {
    std::string log = watch_log();
    size_t n = 0;
    for (size_t p = 0; (p = log.find(text, p)) != std::string::npos; ++p) n++;
    return n;
  }
  // Lets the stand-in go, once the watcher has seen it run, and waits for its end.
  void release_mosaicor() {
    for (int i = 0; i < 1750 && occurrences("found 1 instances") < size_t(starts()); ++i) usleep(20000);
    std::filesystem::remove(record("hold"));
    std::string text = read_file(record("starts"));
    ASSERT_FALSE(text.empty());
    text.pop_back();
    std::string pid = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    for (int i = 0; i < 500 && !std::filesystem::exists(record("done." + pid)); ++i) usleep(20000);
    ASSERT_TRUE(std::filesystem::exists(record("done." + pid)));
    // its process entry must be gone too before the next file
    for (int i = 0; i < 500; ++i) {
      char link[64];
      if (readlink(("/proc/" + pid + "/exe").c_str(), link, sizeof link) < 0) return;
      usleep(20000);
    }
  }
  void hold_mosaicor() { write_file(record("hold"), ""); }

  pid_t watcher = -1;
  std::string hot, outside;
  size_t log_from = 0;
};

TEST_F(hotfolder, the_first_start_settles_a_private_hot_folder_and_a_set_folder_of_any_length_stays) {
  start_watcher();
  std::string expected = root + "/Users/" + platform::account() + "/Documents/Orvantis Hotfolder";
  EXPECT_EQ(hot, expected);
  struct stat st;
  ASSERT_EQ(lstat(hot.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  stop_watcher();

  // the user's own folder, however long its path, is kept and made private
  std::string own = root + "/" + std::string(150, 'p') + "/mine";
  std::filesystem::create_directories(own);
  chmod(own.c_str(), 0777);
  set_user_value(own);
  start_watcher();
  EXPECT_EQ(hot, own);
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  stop_watcher();

  // a link in place of the folder is not followed
  std::string link = root + "/linked";
  ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
  set_user_value(link);
  log_from = read_file(config_dir() + "/log/orvantis_watch.log").size();
  char *argv[] = {const_cast<char *>(WATCH_EXE), nullptr};
  ASSERT_EQ(posix_spawn(&watcher, WATCH_EXE, nullptr, nullptr, argv, environ), 0);
  EXPECT_TRUE(wait_for_log("is not a folder (a link is not followed)")) << watch_log();
  EXPECT_EQ(watch_log().find("hotfolder_thread: watching '" + link), std::string::npos);
}

TEST_F(hotfolder, only_a_complete_new_file_of_the_user_starts_the_mosaicor_and_only_once) {
  write_file(outside + "/target.tif", "elsewhere");
  start_watcher();
  hold_mosaicor();
  write_file(hot + "/old.tif", "the first file");
  ASSERT_TRUE(wait_for_starts(1)) << watch_log();
  release_mosaicor();

  // none of these is a complete new file of the user
  int half = open((hot + "/half.tif").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(half, 0);
  ASSERT_EQ(write(half, "II*\0", 4), 4);
  ASSERT_EQ(symlink((outside + "/target.tif").c_str(), (hot + "/link.tif").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/target.tif").c_str(), (outside + "/moved-link.tif").c_str()), 0);
  ASSERT_EQ(rename((outside + "/moved-link.tif").c_str(), (hot + "/moved-link.tif").c_str()), 0);
  int fd = open((hot + "/old.tif").c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(fd, "more", 4), 4);
  close(fd);
  ASSERT_EQ(rename((hot + "/old.tif").c_str(), (hot + "/renamed.tif").c_str()), 0);
  write_file(hot + "/.partial", "not yet");
  std::vector<std::string> seen = {"half.tif' has change 1", "link.tif' has change 1", "moved-link.tif' has change 5",
                                   "old.tif' has change 3", "renamed.tif' has change 5", ".partial' has change 3"};
  if (geteuid() == 0) {
    // another user's file, written by that user into a folder opened up by mistake
    // (reached through the folder itself, so the private folders above it do not matter)
    chmod(hot.c_str(), 0777);
    int folder = open(hot.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      int f = openat(folder, "foreign.tif", O_WRONLY | O_CREAT | O_EXCL, 0644);
      _exit(f >= 0 && write(f, "x", 1) == 1 && close(f) == 0 ? 0 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(folder);
    chmod(hot.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    seen.push_back("file 'foreign.tif' belongs to another user, passed over");
  } else {
    std::cout << "[ SKIPPED  ] another user's file: the test does not run as root, so no writer of another uid\n";
  }
  for (const auto &s : seen) ASSERT_TRUE(wait_for_log(s)) << s << "\n" << watch_log();
  // the watcher has dealt with them all and started nothing
  usleep(500000);
  EXPECT_EQ(starts(), 1);
  EXPECT_NE(watch_log().find("file 'moved-link.tif' is not a regular file, passed over"), std::string::npos);

  // the half-written file, once closed, starts it; more files while it runs do not
  hold_mosaicor();
  ASSERT_EQ(write(half, "rest", 4), 4);
  close(half);
  ASSERT_TRUE(wait_for_starts(2)) << watch_log();
  write_file(hot + "/a.tif", "a");
  write_file(hot + "/b.tif", "b");
  ASSERT_TRUE(wait_for_log("file 'b.tif' has change 3"));
  ASSERT_TRUE(wait_for_log("found 1 instances"));
  usleep(500000);
  EXPECT_EQ(starts(), 2);
  release_mosaicor();

  // a folder that goes away fails every wait: the watcher tries again at a slow pace
  std::filesystem::remove_all(hot);
  ASSERT_TRUE(wait_for_log("success=0"));
  sleep(3);
  EXPECT_LE(occurrences("success=0"), 10u);
}

TEST_F(hotfolder, a_file_renamed_into_place_starts_the_mosaicor_as_the_export_module_delivers_it) {
  start_watcher();
  hold_mosaicor();
  // moved in whole from another folder
  write_file(outside + "/in.tif", "whole");
  ASSERT_EQ(rename((outside + "/in.tif").c_str(), (hot + "/in.tif").c_str()), 0);
  ASSERT_TRUE(wait_for_starts(1)) << watch_log();
  release_mosaicor();

  // the export module writes a hidden file and renames it when whole
  hold_mosaicor();
  std::string raw = root + "/image.raw";
  write_file(raw, std::string(64 * 64 * 3, '\x40'));
  std::string command = std::string("'") + PIXHOST_EXE + "' '" + PIXBRIDGE_PLUGIN +
                        "' --mode=rgb --depth=8 --planes=3 --width=64 --height=64 '--pixels=" + raw +
                        "' --title=Holiday > '" + root + "/host.out' 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << read_file(root + "/host.out");
  ASSERT_TRUE(wait_for_starts(2)) << watch_log();
  EXPECT_TRUE(std::filesystem::exists(hot + "/Holiday_000.tif"));
  EXPECT_NE(watch_log().find("file 'Holiday_000.tif' has change 5"), std::string::npos);
  release_mosaicor();
}

}  // namespace
