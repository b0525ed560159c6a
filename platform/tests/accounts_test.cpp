// test-labels: accounts pipe
// Pipe folders and pipe names between two real accounts: root serving a logical account,
// and uid 65534 as the other account.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/other_account.h"

namespace {

using namespace orvtest;

class accounts : public machine_test {
 protected:
  void SetUp() override {
    start_core = false;
    machine_test::SetUp();
    if (getuid() != 0) GTEST_SKIP() << "needs root to start the other account";
    chmod(root.c_str(), 0755);
    setenv("PLATFORM_ACCOUNT", "alice", 1);
  }
  void TearDown() override {
    unsetenv("PLATFORM_ACCOUNT");
    machine_test::TearDown();
  }

  // Runs `body` as uid 65534 in a child; its exit status.
  int as_other(const std::function<int()> &body) { return as_uid(65534, body); }

  static HANDLE serve(const std::wstring &name, DWORD extra = 0) {
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | extra, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 4,
                            0x10000, 0x10000, 0, nullptr);
  }

  std::string pipes() const { return root + "/pipes"; }
};

size_t entries(const std::string &dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       ++it)
    ++n;
  return n;
}

// Whatever the other account plants where this account's folder belongs (a link to a
// folder of root's, or a folder of its own) is refused with a log line and left as it is.
TEST_F(accounts, a_planted_link_or_foreign_folder_at_the_pipe_folder_is_refused_and_nothing_outside_changes) {
  const std::string outside = root + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  // the shared folder is made by root's first pipe
  HANDLE first = serve(L"\\\\.\\pipe\\orvtest\\first");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  CloseHandle(first);
  struct stat st;
  ASSERT_EQ(lstat(pipes().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  EXPECT_EQ(st.st_uid, 0u);
  struct plant {
    const char *what;
    bool link;
  } cases[] = {{"a link to root's folder", true}, {"a folder of the other account", false}};
  for (const plant &c : cases) {
    SCOPED_TRACE(c.what);
    setenv("PLATFORM_ACCOUNT", c.link ? "bob" : "carol", 1);
    const std::string at = pipes() + "/" + platform::account();
    ASSERT_EQ(as_other([&] { return c.link ? symlink(outside.c_str(), at.c_str()) : mkdir(at.c_str(), 0777); }), 0);
    testing::internal::CaptureStderr();
    HANDLE h = serve(L"\\\\.\\pipe\\kalmoor_orvantis\\lock\\" + platform::utf8_to_wide(platform::account()),
                     FILE_FLAG_FIRST_PIPE_INSTANCE);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_NE(log.find("refusing this account's pipe folder " + at), std::string::npos) << log;
    // nothing changed behind the planted name
    const std::string behind = c.link ? outside : at;
    ASSERT_EQ(stat(behind.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, c.link ? 0u : 65534u);
    EXPECT_EQ(entries(behind), 0u);
  }
}

// The other account serves this account's lock and job pipe names before this account's
// first server: this account still serves them, and its clients and root's other
// accounts reach this account's server, never the other's.
TEST_F(accounts, pipe_names_taken_by_another_account_neither_stop_the_account_nor_get_its_clients) {
  const std::wstring lock = L"\\\\.\\pipe\\kalmoor_orvantis\\lock\\alice";
  const std::wstring job = L"\\\\.\\pipe\\kalmoor_orvantis\\user\\alice";
  // the shared folder stands before the other account runs (root made it)
  HANDLE first = serve(L"\\\\.\\pipe\\orvtest\\first");
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  CloseHandle(first);
  int ready[2], got[2], stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(got), 0);
  ASSERT_EQ(pipe(stop), 0);
  pid_t thief = fork();
  if (thief == 0) {
    close(stop[1]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    unsetenv("PLATFORM_ACCOUNT");
    // ends with the test, whatever way the test ends
    std::thread([&] {
      char c;
      (void)!read(stop[0], &c, 1);
      _exit(0);
    }).detach();
    HANDLE a = serve(lock), b = serve(job);
    char ok = a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE ? 'y' : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(3);
    // reports any client that reaches it
    if (ConnectNamedPipe(b, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      if (write(got[1], "b", 1) != 1) _exit(4);
    }
    pause();
    _exit(0);
  }
  close(ready[1]);
  close(got[1]);
  close(stop[0]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  testing::internal::CaptureStderr();
  HANDLE own_lock = serve(lock, FILE_FLAG_FIRST_PIPE_INSTANCE);
  HANDLE own_job = serve(job);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(own_lock, INVALID_HANDLE_VALUE);
  EXPECT_NE(own_job, INVALID_HANDLE_VALUE);
  EXPECT_NE(log.find("is held by another account"), std::string::npos) << log;
  // the account's own client, and a client of another logical account of root (the
  // spooler's side), both reach this process
  for (const char *who : {"alice", "spooler"}) {
    SCOPED_TRACE(who);
    setenv("PLATFORM_ACCOUNT", who, 1);
    HANDLE c = CreateFileW(job.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(c, INVALID_HANDLE_VALUE);
    ULONG server = 0;
    ASSERT_TRUE(GetNamedPipeServerProcessId(c, &server));
    EXPECT_EQ(server, static_cast<ULONG>(getpid()));
    CloseHandle(c);
    ASSERT_TRUE(ConnectNamedPipe(own_job, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    DisconnectNamedPipe(own_job);
  }
  setenv("PLATFORM_ACCOUNT", "alice", 1);
  kill(thief, SIGKILL);
  waitpid(thief, nullptr, 0);
  char buffer[4];
  EXPECT_EQ(read(got[0], buffer, sizeof buffer), 0) << "the other account's pipe got a client";
  close(ready[0]);
  close(got[0]);
  close(stop[1]);
  CloseHandle(own_lock);
  CloseHandle(own_job);
}

// Private files are made new under names nobody can guess: a link planted at a name is
// never followed, and a folder that is a link or another user's is refused.
TEST_F(accounts, private_files_and_folders_follow_no_planted_link) {
  const std::string dir = root + "/private", outside = root + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  EXPECT_EQ(platform::own_folder(dir, 0700), "");
  std::string a, b;
  int fa = platform::create_private_file(dir, "orvantis", ".ps", &a);
  int fb = platform::create_private_file(dir, "orvantis", ".ps", &b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  struct stat st;
  ASSERT_EQ(fstat(fa, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(fa);
  close(fb);
  // every name of the form taken by a planted link: the new file is none of them
  ASSERT_EQ(unlink(a.c_str()), 0);
  ASSERT_EQ(symlink((outside + "/stolen").c_str(), a.c_str()), 0);
  std::string c;
  int fc = platform::create_private_file(dir, "orvantis", ".ps", &c);
  ASSERT_GE(fc, 0);
  EXPECT_NE(c, a);
  close(fc);
  EXPECT_FALSE(std::filesystem::exists(outside + "/stolen"));
  // a link, or another user's folder, at the folder's name
  const std::string linked = root + "/linked", foreign = root + "/foreign";
  ASSERT_EQ(symlink(outside.c_str(), linked.c_str()), 0);
  ASSERT_EQ(mkdir(foreign.c_str(), 0777), 0);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_NE(platform::own_folder(linked, 0700), "");
  EXPECT_NE(platform::own_folder(foreign, 0700), "");
  ASSERT_EQ(stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(foreign.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
}

// The account's profile folder below the shared "Users": what the other account put at
// its name first (a link to a folder of root's, a folder of its own) is refused and left
// as it is.
TEST_F(accounts, a_planted_link_or_foreign_folder_at_the_profile_folder_is_refused) {
  const std::string outside = root + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  struct stat st;
  ASSERT_EQ(lstat((root + "/Users").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "a folder of the other account");
    setenv("PLATFORM_ACCOUNT", link ? "bob" : "carol", 1);
    const std::string at = root + "/Users/" + platform::account();
    ASSERT_EQ(as_other([&] { return link ? symlink(outside.c_str(), at.c_str()) : mkdir(at.c_str(), 0755); }), 0);
    WCHAR path[MAX_PATH];
    testing::internal::CaptureStderr();
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), E_FAIL);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("refusing this account's profile folder " + at), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_empty(link ? outside : at));
  }
  // the account's own profile folder is made private
  setenv("PLATFORM_ACCOUNT", "alice", 1);
  WCHAR path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  ASSERT_EQ(lstat((root + "/Users/alice").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

LSTATUS set_user_value(const char *name, const char *value) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kalmoor\\Orvantis", 0, nullptr, 0, KEY_WRITE, nullptr,
                               &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), static_cast<DWORD>(strlen(value) + 1));
  RegCloseKey(key);
  return rc;
}

std::string user_value(const char *name) {
  char value[256] = {0};
  DWORD type = 0, size = sizeof value - 1;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kalmoor\\Orvantis", 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  LSTATUS rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? value : "";
}

// Every account writes its own HKCU, in its own folder below the shared "registry/Users";
// what another account put at an account's name first (a link, a folder with a hive of
// its own) is neither read as that account's values nor written through.
TEST_F(accounts, each_account_writes_its_own_hkcu_and_no_planted_hive_folder_is_used) {
  const std::string hives = root + "/registry/Users", outside = root + "/outside";
  struct stat st;
  ASSERT_EQ(lstat(hives.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  // the plain account's own values
  EXPECT_EQ(as_other([] { return set_user_value("Own", "plain") == ERROR_SUCCESS && user_value("Own") == "plain" ? 0 : 1; }),
            0);
  struct passwd *pw = getpwuid(65534);
  ASSERT_NE(pw, nullptr);
  const std::string own = hives + "/" + platform::safe_name(pw->pw_name);
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, 65534u);
  ASSERT_EQ(lstat((own + "/HKCU.hive").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  // planted at the names of bob and carol, logical accounts of root
  ASSERT_EQ(as_other([&] {
              setenv("PLATFORM_ACCOUNT", "carol", 1);
              return symlink(outside.c_str(), (hives + "/bob").c_str()) != 0 ||
                     set_user_value("HotfolderDir", "/planted") != ERROR_SUCCESS;
            }),
            0);
  for (const char *who : {"bob", "carol"}) {
    SCOPED_TRACE(who);
    setenv("PLATFORM_ACCOUNT", who, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(user_value("HotfolderDir"), "");
    EXPECT_EQ(set_user_value("HotfolderDir", "/mine"), ERROR_ACCESS_DENIED);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("refusing this account's hive folder " + hives + "/" + who), std::string::npos) << log;
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  ASSERT_EQ(lstat((hives + "/carol").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  // root's own account is untouched by all of it
  setenv("PLATFORM_ACCOUNT", "alice", 1);
  EXPECT_EQ(set_user_value("HotfolderDir", "/alice"), ERROR_SUCCESS);
  EXPECT_EQ(user_value("HotfolderDir"), "/alice");
}

// Root sets up a real account's private folders before it first runs anything: no other
// account can take their names first, and what stands at a name already (a link, a
// folder of files) is refused and left as it is.
TEST_F(accounts, an_account_set_up_by_root_owns_its_folders_before_anyone_takes_them) {
  struct passwd *pw = getpwuid(65534);
  ASSERT_NE(pw, nullptr);
  const std::string name = platform::safe_name(pw->pw_name), outside = root + "/outside";
  const std::string pipe_folder = pipes() + "/" + name;
  ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
  std::string error;
  ASSERT_EQ(symlink(outside.c_str(), pipe_folder.c_str()), 0);
  EXPECT_EQ(platform::set_up_account(pw->pw_name, &error), 1);
  EXPECT_NE(error.find(pipe_folder), std::string::npos) << error;
  ASSERT_EQ(unlink(pipe_folder.c_str()), 0);
  ASSERT_EQ(mkdir(pipe_folder.c_str(), 0755), 0);
  orvtest::write_file(pipe_folder + "/left", "x");
  EXPECT_EQ(platform::set_up_account(pw->pw_name, &error), 1);
  EXPECT_NE(error.find("not empty"), std::string::npos) << error;
  struct stat st;
  ASSERT_EQ(stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  std::filesystem::remove_all(pipe_folder);
  EXPECT_EQ(platform::set_up_account("no-such-account-here", &error), 1);
  ASSERT_EQ(platform::set_up_account(pw->pw_name, &error), 0) << error;
  for (const std::string &dir : {pipe_folder, root + "/Users/" + name, platform::product_value("TempDir") + "/" + name,
                                 root + "/registry/Users/" + name}) {
    ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    EXPECT_EQ(st.st_uid, 65534u) << dir;
  }
  // the account takes them as its own
  EXPECT_EQ(as_other([&] { return platform::own_folder(pipe_folder, 0700).empty() ? 0 : 1; }), 0);
  EXPECT_EQ(as_other([] { return set_user_value("Own", "plain") == ERROR_SUCCESS ? 0 : 1; }), 0);
}

}  // namespace
