// test-labels: files platform
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

using orvtest::read_file;
using orvtest::write_file;
namespace fs = std::filesystem;

namespace {

// Drives the Win32 file calls of the platform layer against a scratch folder and checks both their
// results and the error code each failure leaves. Files are mostly prepared with POSIX and
// std::filesystem calls and then observed through the Win32 ones, so the two views must agree.
// Each test gets its own work folder from SetUp; w() turns a name relative to it into a wide path,
// and find() runs a whole enumeration. GetLastError has to be read straight after the call under
// test, before another call can replace the code.
class platform_files : public orvtest::machine_test {
 protected:
  void SetUp() override {
    start_core = false;
    // The base SetUp comes before the folder is made, because the work folder is placed beneath
    // root.
    machine_test::SetUp();
    dir = root + "/work";
    fs::create_directories(dir);
  }
  std::wstring w(const std::string &relative) { return platform::utf8_to_wide(dir + "/" + relative); }
  // Returns the names in the order delivered. The error is that of the failed first call, or else
  // the code that ended the enumeration, so a complete listing also yields one.
  std::vector<std::string> find(const std::string &pattern, DWORD *error = nullptr) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(w(pattern).c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return names;
    }
    // FindFirstFileW has already filled data with the first match, so it is stored before
    // FindNextFileW overwrites it.
    do names.push_back(platform::wide_to_utf8(data.cFileName));
    while (FindNextFileW(h, &data));
    // Taken before FindClose, which could change the last error.
    if (error) *error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
  }
  std::string dir;
};

TEST_F(platform_files, find_lists_like_ntfs_and_matches_without_case) {
  // The listing orders names as if upper-cased: A.TXT, ABC, AXC, B.TXT, C.DAT, SUB, _X.
  // Lower-casing would put "_" (0x5F) ahead of the letters instead.
  for (const char *f : {"b.txt", "A.TXT", "c.dat", "abc", "aXc", "_x"}) write_file(dir + "/" + f, "1234");
  fs::create_directories(dir + "/Sub");
  using names = std::vector<std::string>;
  DWORD error = 0;
  // "_" sorts after the upper-case letters
  EXPECT_EQ(find("*", &error), (names{".", "..", "A.TXT", "abc", "aXc", "b.txt", "c.dat", "Sub", "_x"}));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  // Six files, Sub, "." and ".." make nine: "*.*" also matches names without a dot, such as abc.
  EXPECT_EQ(find("*.*").size(), 9u);
  EXPECT_EQ(find("*.txt"), (names{"A.TXT", "b.txt"}));
  EXPECT_EQ(find("a?c"), (names{"abc", "aXc"}));
  EXPECT_EQ(find("sub"), (names{"Sub"}));
  // An existing folder without a match and a missing folder give different codes; both come from
  // the first call failing.
  EXPECT_TRUE(find("*.pdf", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(find("missing/*", &error).empty());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(platform_files, find_data_carries_attributes_size_and_time) {
  // 70000 does not fit in 16 bits, so a size cut to that width would show.
  write_file(dir + "/ro", std::string(70000, 'x'));
  chmod((dir + "/ro").c_str(), 0444);
  write_file(dir + "/rw", "");
  fs::create_directories(dir + "/d");
  // FILE_ATTRIBUTE_NORMAL stands alone, for an entry with no other attribute; a directory reports
  // size 0.
  struct {
    const char *name;
    DWORD attributes;
    DWORD size;
  } cases[] = {{"ro", FILE_ATTRIBUTE_READONLY, 70000}, {"rw", FILE_ATTRIBUTE_NORMAL, 0}, {"d", FILE_ATTRIBUTE_DIRECTORY, 0}};
  for (auto &c : cases) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(w(c.name).c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(data.dwFileAttributes, c.attributes) << c.name;
    EXPECT_EQ(data.nFileSizeLow, c.size) << c.name;
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // A FILETIME counts 100 ns units from 1601 in two 32-bit halves. Dividing by 10000000 gives
    // seconds, and 11644473600 is the number of seconds from 1601 to 1970.
    ULONGLONG t = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    long long unix_seconds = static_cast<long long>(t / 10000000ull) - 11644473600ll;
    EXPECT_LE(std::llabs(unix_seconds - static_cast<long long>(time(nullptr))), 60) << c.name;
    FindClose(h);
    EXPECT_EQ(GetFileAttributesW(w(c.name).c_str()), c.attributes) << c.name;
  }
  EXPECT_EQ(GetFileAttributesW(w("none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(platform_files, copy_file_rules) {
  write_file(dir + "/src", "source data");
  // Only the source gets a chmod, so the 0640 checked on dst has to come from the copy.
  chmod((dir + "/src").c_str(), 0640);
  write_file(dir + "/dst", "old");
  // refuses to replace when asked
  EXPECT_FALSE(CopyFileW(w("src").c_str(), w("dst").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(read_file(dir + "/dst"), "old");
  // replaces, with the source's mode and time
  EXPECT_TRUE(CopyFileW(w("src").c_str(), w("dst").c_str(), FALSE));
  EXPECT_EQ(read_file(dir + "/dst"), "source data");
  EXPECT_EQ(fs::last_write_time(dir + "/dst"), fs::last_write_time(dir + "/src"));
  struct stat st;
  stat((dir + "/dst").c_str(), &st);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  write_file(dir + "/ro", "read only");
  chmod((dir + "/ro").c_str(), 0444);
  // These copies all permit replacing, so each refusal has another cause. A missing file in an
  // existing folder differs from a missing folder, on the source side and on the destination side.
  struct {
    const char *from, *to;
    DWORD error;
  } failures[] = {
      {"src", "src", ERROR_SHARING_VIOLATION},  // onto itself: the source stays whole
      {"none", "x", ERROR_FILE_NOT_FOUND},
      {"nodir/none", "x", ERROR_PATH_NOT_FOUND},
      {"src", "nodir/x", ERROR_PATH_NOT_FOUND},
      {"src", "ro", ERROR_ACCESS_DENIED},       // a read-only destination stays
  };
  for (auto &f : failures) {
    EXPECT_FALSE(CopyFileW(w(f.from).c_str(), w(f.to).c_str(), FALSE)) << f.from << " " << f.to;
    EXPECT_EQ(GetLastError(), f.error) << f.from << " " << f.to;
  }
  // Checked after the loop, since opening the destination with truncation would have emptied src
  // in the copy onto itself.
  EXPECT_EQ(read_file(dir + "/src"), "source data");
  EXPECT_EQ(read_file(dir + "/ro"), "read only");
}

TEST_F(platform_files, copy_onto_a_full_disk_reports_it) {
  // Writes to /dev/full fail with ENOSPC, which stands in for a full disk without filling one.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  write_file(dir + "/src", std::string(200000, 'p'));
  EXPECT_FALSE(CopyFileW(w("src").c_str(), L"/dev/full", FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  // The device node has to outlive the failure: a copy that removed its partial destination would
  // delete it.
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST_F(platform_files, delete_and_attributes) {
  write_file(dir + "/f", "x");
  fs::create_directories(dir + "/d");
  // On POSIX, unlink looks at the folder's permissions and not the file's, so the refusal to
  // delete a read-only file has to be made by the Win32 layer.
  EXPECT_TRUE(SetFileAttributesW(w("f").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(w("f").c_str()), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileW(w("f").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(SetFileAttributesW(w("f").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(w("f").c_str()));
  EXPECT_FALSE(fs::exists(dir + "/f"));
  EXPECT_FALSE(DeleteFileW(w("f").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A directory is not removed by DeleteFileW. It must survive this call, because the next check
  // creates it again and expects ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(DeleteFileW(w("d").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(CreateDirectoryW(w("d").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(RemoveDirectoryW(w("d").c_str()));
  // Only the last path component is ever created; the parent x is missing.
  EXPECT_FALSE(CreateDirectoryW(w("x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(platform_files, access_lists_name_only_everyone) {
  write_file(dir + "/f", "x");
  PACL acl = nullptr, grown = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // acl points into the block returned as sd, so sd is freed only after SetEntriesInAclW has used
  // the list.
  ASSERT_EQ(GetNamedSecurityInfoW(w("f").c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                  nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                       &admins));
  EXPLICIT_ACCESS_W e{};
  e.grfAccessPermissions = GENERIC_READ;
  e.grfAccessMode = GRANT_ACCESS;
  e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  e.Trustee.ptstrName = static_cast<LPWSTR>(admins);
  // The security calls return their error directly rather than through GetLastError. A trustee
  // other than everyone is refused, so grown receives no list to free.
  EXPECT_EQ(SetEntriesInAclW(1, &e, acl, &grown), static_cast<DWORD>(ERROR_NONE_MAPPED));
  FreeSid(admins);
  LocalFree(sd);
  EXPECT_EQ(GetNamedSecurityInfoW(w("none").c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &acl, nullptr, &sd),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(platform_files, local_time_is_the_clock) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    time_t now = time(nullptr);
    SYSTEMTIME st;
    GetLocalTime(&st);
    // If the second turned between the two readings, st may belong to either one, so the attempt
    // is dropped and repeated.
    if (time(nullptr) != now) continue;
    struct tm t;
    localtime_r(&now, &t);
    // tm counts years from 1900 and months from 0, SYSTEMTIME uses the full year and months from
    // 1: 124 and 6 become 2024 and 7.
    EXPECT_EQ(st.wYear, t.tm_year + 1900);
    EXPECT_EQ(st.wMonth, t.tm_mon + 1);
    EXPECT_EQ(st.wDay, t.tm_mday);
    EXPECT_EQ(st.wDayOfWeek, t.tm_wday);
    EXPECT_EQ(st.wHour, t.tm_hour);
    EXPECT_EQ(st.wMinute, t.tm_min);
    EXPECT_EQ(st.wSecond, t.tm_sec);
    EXPECT_LT(st.wMilliseconds, 1000);
    return;
  }
  FAIL() << "the clock kept turning";
}

}  // namespace
