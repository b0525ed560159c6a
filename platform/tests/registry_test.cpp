// test-labels: registry platform
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/registry_internal.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Puts the platform's registry calls through their Win32 names and then checks the conversions
// between narrow and wide text. The registry tests share the helpers here: a key is made with
// create, filled with set_sz and read back with get_sz, often through a second handle so that the
// path lookup is tested too. Rights and the current user come from the environment variables
// PLATFORM_ADMIN and PLATFORM_ACCOUNT, which a test changes between calls. The test with two
// processes also drops the cached registry, because there the writes happen outside the process
// that reads them.
class registry : public orvtest::machine_test {
 protected:
  void SetUp() override {
    // This has to come before the base SetUp, which could not act on a flag set after it had run.
    start_core = false;
    machine_test::SetUp();
  }
  // The caller owns the returned key and closes it. A failure is recorded without ending the test,
  // and null is returned. The extra bits are added to KEY_ALL_ACCESS, which is how a test picks
  // the 32-bit or 64-bit view.
  HKEY create(const char *path, REGSAM extra = 0, HKEY root_key = HKEY_LOCAL_MACHINE) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root_key, path, 0, nullptr, 0, KEY_ALL_ACCESS | extra, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }
  // The stored size counts the terminator, so "C:/x y" is written as 6 + 1 = 7 bytes.
  static LSTATUS set_sz(HKEY k, const char *name, const char *value) {
    return RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                          static_cast<DWORD>(strlen(value) + 1));
  }
  // A failed read and an empty value both give an empty string; pass rc_out to tell them apart. A
  // value that does not fit the 512 bytes counts as a failed read.
  static std::string get_sz(HKEY k, const char *name, LSTATUS *rc_out = nullptr) {
    char buf[512];
    DWORD size = sizeof buf, type = 0;
    LSTATUS rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size);
    if (rc_out) *rc_out = rc;
    return rc == ERROR_SUCCESS ? std::string(buf) : std::string();
  }
};

TEST_F(registry, values_round_trip_with_case_insensitive_names) {
  HKEY k = create("SOFTWARE\\Test\\Sub");
  ASSERT_EQ(set_sz(k, "PathValue", "C:/x y"), ERROR_SUCCESS);
  DWORD dw = 0x12345678;
  ASSERT_EQ(RegSetValueExA(k, "Count", 0, REG_DWORD, reinterpret_cast<BYTE *>(&dw), 4), ERROR_SUCCESS);
  RegCloseKey(k);

  HKEY r;
  // The path differs from the created one in the case of all three parts, so this open works only
  // if key names ignore case as value names do.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\TEST\\sub", 0, KEY_READ, &r), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(r, "pathvalue"), "C:/x y");
  DWORD type = 0, size = 4, got = 0;
  ASSERT_EQ(RegQueryValueExA(r, "COUNT", nullptr, &type, reinterpret_cast<BYTE *>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(got, dw);

  // size query, short buffer, missing value
  size = 0;
  // With no buffer the call succeeds and only reports the size, 7 bytes for six characters and the
  // terminator.
  ASSERT_EQ(RegQueryValueExA(r, "PathValue", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 7u);
  char small[3];
  size = sizeof small;
  // Three bytes are too few. The call fails, yet it still replaces size with the full 7 so that a
  // caller can allocate and try again.
  EXPECT_EQ(RegQueryValueExA(r, "PathValue", nullptr, &type, reinterpret_cast<BYTE *>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);
  LSTATUS rc;
  get_sz(r, "Missing", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  // writing through a read handle is refused
  EXPECT_EQ(set_sz(r, "x", "y"), ERROR_ACCESS_DENIED);
  RegCloseKey(r);

  HKEY missing;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nowhere", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
}

TEST_F(registry, wide_functions_report_sizes_in_bytes_of_wide_text) {
  HKEY k = create("SOFTWARE\\Wide");
  // Five letters and a terminator make six wide characters, so the expected size is 6 *
  // sizeof(wchar_t) and not 6.
  const wchar_t text[] = L"Gr\u00fc\u00dfe";
  ASSERT_EQ(RegSetValueExW(k, L"Greeting", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text),
            ERROR_SUCCESS);
  wchar_t back[32];
  DWORD size = sizeof back, type = 0;
  ASSERT_EQ(RegQueryValueExW(k, L"greeting", nullptr, &type, reinterpret_cast<BYTE *>(back), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof text);
  EXPECT_EQ(std::wstring(back), std::wstring(text));
  // the narrow reader sees the same text as UTF-8
  EXPECT_EQ(get_sz(k, "Greeting"), "Gr\xc3\xbc\xc3\x9f" "e");
  RegCloseKey(k);
}

TEST_F(registry, the_32_and_64_bit_views_are_apart) {
  HKEY k64 = create("SOFTWARE\\Kalmoor\\Viewed", KEY_WOW64_64KEY);
  HKEY k32 = create("SOFTWARE\\Kalmoor\\Viewed", KEY_WOW64_32KEY);
  // Both values are written before either is read. If the views shared one store, the second write
  // would win and both reads would give "32".
  ASSERT_EQ(set_sz(k64, "Where", "64"), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(k32, "Where", "32"), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(k64, "Where"), "64");
  EXPECT_EQ(get_sz(k32, "Where"), "32");
  RegCloseKey(k64);
  RegCloseKey(k32);
  HKEY def;
  // Without a view flag the open lands in the 64-bit view.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kalmoor\\Viewed", 0, KEY_READ, &def), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(def, "Where"), "64");
  RegCloseKey(def);
}

TEST_F(registry, accounts_and_administrator_rights) {
  setenv("PLATFORM_ADMIN", "0", 1);
  HKEY k;
  // Without administrator rights, creating a key under the machine root is refused, while opening
  // an existing one for reading still works.
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Denied", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kalmoor\\Orvantis", 0, KEY_READ, &k), ERROR_SUCCESS);
  RegCloseKey(k);

  // The current user's root follows PLATFORM_ACCOUNT at the time of the call, so changing the
  // variable switches users within one process. Rights are still off here, which shows that users
  // may write under their own root without them.
  setenv("PLATFORM_ACCOUNT", "alice", 1);
  HKEY a = create("Software\\Kalmoor\\Orvantis", 0, HKEY_CURRENT_USER);
  ASSERT_EQ(set_sz(a, "HotfolderDir", "/home/alice/hot"), ERROR_SUCCESS);
  RegCloseKey(a);
  setenv("PLATFORM_ACCOUNT", "bob", 1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kalmoor\\Orvantis", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  setenv("PLATFORM_ACCOUNT", "alice", 1);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kalmoor\\Orvantis", 0, KEY_READ, &k), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(k, "HotfolderDir"), "/home/alice/hot");
  RegCloseKey(k);
  unsetenv("PLATFORM_ACCOUNT");
}

TEST_F(registry, keys_enumerate_and_delete) {
  // The keys are made in the order 2, 1 so that the enumeration below can show sorted names rather
  // than the order of creation.
  RegCloseKey(create("SOFTWARE\\Kalmoor\\Orvantis\\Printers\\2"));
  RegCloseKey(create("SOFTWARE\\Kalmoor\\Orvantis\\Printers\\1"));
  HKEY p;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kalmoor\\Orvantis\\Printers", 0, KEY_ALL_ACCESS, &p),
            ERROR_SUCCESS);
  char name[64];
  DWORD len = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(p, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "1");
  // The length goes in as the buffer size and comes back as the length of the name, so it is reset
  // before the next call.
  len = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(p, 1, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "2");
  len = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(p, 2, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // A key that still has subkeys cannot be deleted. The leaf "1" can, and afterwards "2" moves
  // down to index 0, so code that deletes while enumerating must not advance its index.
  EXPECT_EQ(RegDeleteKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kalmoor\\Orvantis\\Printers", 0, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyExA(p, "1", 0, 0), ERROR_SUCCESS);
  len = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(p, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "2");
  RegCloseKey(p);
}

TEST_F(registry, two_processes_writing_at_once_lose_nothing) {
  constexpr int kPerProcess = 60;
  pid_t kids[2];
  for (int w = 0; w < 2; ++w) {
    kids[w] = fork();
    ASSERT_GE(kids[w], 0);
    // The child leaves through _exit so that it never runs the fixture's teardown or the rest of
    // the test program. Its exit code carries the result to the parent: 1 for a failed create, 2
    // for a failed write.
    if (kids[w] == 0) {
      // After fork the child holds a copy of the parent's memory, including any cached registry
      // contents, and must not build its writes on those.
      platform::registry_forget_cache();
      HKEY k = nullptr;
      if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                          nullptr) != ERROR_SUCCESS)
        _exit(1);
      for (int i = 0; i < kPerProcess; ++i) {
        // The names w0_0 to w1_59 never collide, so 120 values must exist at the end. A writer
        // that saved over the other's changes would leave gaps.
        std::string n = "w" + std::to_string(w) + "_" + std::to_string(i);
        if (set_sz(k, n.c_str(), n.c_str()) != ERROR_SUCCESS) _exit(2);
      }
      _exit(0);
    }
  }
  for (pid_t kid : kids) {
    int status = 0;
    waitpid(kid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The parent wrote none of these values, so a cache from before the fork would not contain them.
  platform::registry_forget_cache();
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, KEY_READ, &k), ERROR_SUCCESS);
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < kPerProcess; ++i) {
      std::string n = "w" + std::to_string(w) + "_" + std::to_string(i);
      EXPECT_EQ(get_sz(k, n.c_str()), n);
    }
  RegCloseKey(k);
}

TEST(text_conversion, utf8_and_code_page_1252) {
  wchar_t w[16];
  // Byte 0x80 tells code page 1252 from Latin-1: it is the euro sign in the first and a control
  // character in the second.
  int n = MultiByteToWideChar(CP_ACP, 0, "\x80\xe9", 2, w, 16);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(w[0], L'\u20ac');
  EXPECT_EQ(w[1], L'\u00e9');
  char back[16];
  // With an explicit length of 2 no terminator is written, so the string is built from the
  // returned count, 3 bytes for the euro sign and 2 for the accented e.
  n = WideCharToMultiByte(CP_UTF8, 0, w, 2, back, sizeof back, nullptr, nullptr);
  EXPECT_EQ(std::string(back, n), "\xe2\x82\xac\xc3\xa9");
  BOOL used = FALSE;
  // This character does not exist in code page 1252. It becomes the default '?' and the flag
  // reports the loss.
  n = WideCharToMultiByte(CP_ACP, 0, L"\u4e2d", 1, back, sizeof back, nullptr, &used);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(back[0], '?');
  EXPECT_TRUE(used);
  // 0xC3 opens a two-byte sequence that never ends, and the flag turns that into a failure instead
  // of a replacement character.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xc3", 1, w, 16), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);  // with terminator
  // The text needs 4 places and gets 2, so the result is 0 and not a shortened copy.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
