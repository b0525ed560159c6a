// test-labels: os registry
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core/os/core.h"
#include "platform/registry_internal.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

using orvtest::delete_product_value;
using orvtest::set_product_value;

namespace {

// Checks the registry readers and writers and the directory, language and number lookups that rest
// on them. Values go in through set_product_value or raw registry calls and come back through the
// functions under test; the string readers return 0 for success and 1 for failure, while the
// number lookups return a default instead. Some lookups keep their first result, so cases call
// os_reset_registry_caches when a changed value has to be seen.
class os_registry : public orvtest::machine_test {};

TEST_F(os_registry, string_values_of_254_bytes_pass_and_255_fail) {
  char buf[256];
  set_product_value("Len254", std::string(254, 'a'));
  set_product_value("Len255", std::string(255, 'b'));
  set_product_value("Len300", std::string(300, 'c'));
  EXPECT_EQ(win_read_registry_string("", "Len254", buf), 0);
  EXPECT_EQ(strlen(buf), 254u);
  // With its terminator this value takes 256 bytes and would just fit buf, yet it is refused. The
  // longest accepted string is therefore 254 characters, and longer ones fail instead of being
  // cut.
  EXPECT_EQ(win_read_registry_string("", "Len255", buf), 1);
  EXPECT_EQ(win_read_registry_string("", "Len300", buf), 1);
  EXPECT_EQ(win_read_registry_string("", "Missing", buf), 1);
}

TEST_F(os_registry, non_string_values_are_rejected) {
  platform::scoped_registry_admin admin;
  HKEY k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kalmoor\\Orvantis", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  DWORD v = 4;
  RegSetValueExA(k, "RenderingThreads", 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4);
  RegCloseKey(k);
  char buf[256];
  EXPECT_EQ(win_read_registry_string("", "RenderingThreads", buf), 1);
  // The DWORD holds 4, so the answer 1 shows the default and not the stored number.
  EXPECT_EQ(get_rendering_threads(), 1);
}

TEST_F(os_registry, subkey_prefixes_choose_key_and_view) {
  platform::scoped_registry_admin admin;
  // Both views get the same key and value name but different text, so the string read back tells
  // which view was used.
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other\\Vendor", 0, nullptr, 0, KEY_ALL_ACCESS | view,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const char *v = view == KEY_WOW64_32KEY ? "thirtytwo" : "sixtyfour";
    RegSetValueExA(k, "Path", 0, REG_SZ, reinterpret_cast<const BYTE *>(v), static_cast<DWORD>(strlen(v) + 1));
    RegCloseKey(k);
  }
  set_product_value("Port", "KALMNUL:", "\\Printers\\3");
  char buf[256];
  ASSERT_EQ(win_read_registry_string("32SOFTWARE\\Other\\Vendor", "Path", buf), 0);
  EXPECT_STREQ(buf, "thirtytwo");
  ASSERT_EQ(win_read_registry_string("64SOFTWARE\\Other\\Vendor", "Path", buf), 0);
  EXPECT_STREQ(buf, "sixtyfour");
  // Without a number in front, the 64-bit view is read.
  ASSERT_EQ(win_read_registry_string("SOFTWARE\\Other\\Vendor", "Path", buf), 0);
  EXPECT_STREQ(buf, "sixtyfour");
  ASSERT_EQ(win_read_registry_string("\\Printers\\3", "Port", buf), 0);
  EXPECT_STREQ(buf, "KALMNUL:");
  // the prefix test is case-sensitive: "software..." is a path below the product key
  EXPECT_EQ(win_read_registry_string("software\\Other\\Vendor", "Path", buf), 1);
}

TEST_F(os_registry, create_and_delete_values) {
  EXPECT_EQ(create_registry_key("\\Printers\\7", "RedirectPrinter", "Office"), 0);
  char buf[256];
  ASSERT_EQ(win_read_registry_string("\\Printers\\7", "RedirectPrinter", buf), 0);
  EXPECT_STREQ(buf, "Office");
  EXPECT_EQ(create_registry_key("SOFTWARE\\Elsewhere", "X", "1"), 0);
  ASSERT_EQ(win_read_registry_string("SOFTWARE\\Elsewhere", "X", buf), 0);
  // The path has no leading backslash here, yet it names the key that was created with one.
  EXPECT_EQ(delete_registry_key("Printers\\7", "RedirectPrinter"), 0);
  EXPECT_EQ(win_read_registry_string("\\Printers\\7", "RedirectPrinter", buf), 1);
  // A missing value and a missing key both return 1.
  EXPECT_EQ(delete_registry_key("Printers\\7", "RedirectPrinter"), 1);
  EXPECT_EQ(delete_registry_key("Printers\\99", "RedirectPrinter"), 1);
}

TEST_F(os_registry, directory_caches_fill_once_and_retry_after_failure) {
  char buf[OS_PATH_SIZE];
  ASSERT_EQ(get_settings_directory(buf), 0);
  std::string first = buf;
  set_product_value("ConfigDir", "/changed");
  ASSERT_EQ(get_settings_directory(buf), 0);
  EXPECT_EQ(first, buf);  // cached, never refreshed

  os_reset_registry_caches();
  delete_product_value("ConfigDir");
  // The marker text shows that a failed lookup leaves the caller's buffer alone.
  strcpy(buf, "untouched");
  EXPECT_EQ(get_settings_directory(buf), 1);
  EXPECT_STREQ(buf, "untouched");
  // There is no cache reset before the next call: a failure is not remembered, so the new value is
  // found.
  set_product_value("ConfigDir", "/now/there");
  ASSERT_EQ(get_settings_directory(buf), 0);
  EXPECT_STREQ(buf, "/now/there");
}

TEST_F(os_registry, language_codes) {
  // The text has to match exactly. A trailing blank or 0407, the hexadecimal form of 1031, falls
  // back to "en" and still counts as success.
  struct {
    const char *value;
    const char *code;
  } cases[] = {{"1031", "de"}, {"1036", "fr"}, {"1034", "es"}, {"1033", "en"}, {"1031 ", "en"}, {"0407", "en"}};
  for (auto &c : cases) {
    set_product_value("Language", c.value);
    char buf[3] = "xx";
    ASSERT_EQ(get_language_string(buf), 0) << c.value;
    EXPECT_STREQ(buf, c.code) << c.value;
  }
  delete_product_value("Language");
  char buf[3] = "zz";
  EXPECT_EQ(get_language_string(buf), 1);
  EXPECT_STREQ(buf, "zz");
}

TEST_F(os_registry, numeric_values) {
  // A stored "0" is passed on as 0; only text that is no number, or a missing value, gives the
  // default 1.
  struct {
    const char *value;
    int expect;
  } cases[] = {{"4", 4}, {"0", 0}, {"many", 1}, {nullptr, 1}};
  for (auto &c : cases) {
    os_reset_registry_caches();
    if (c.value) set_product_value("RenderingThreads", c.value);
    else delete_product_value("RenderingThreads");
    EXPECT_EQ(get_rendering_threads(), c.expect) << (c.value ? c.value : "(missing)");
  }
  os_reset_registry_caches();
  EXPECT_EQ(get_warn_rgb_cmyk_mismatch(), 1);
  set_product_value("Warn_RGB_CMYK_mismatch", "0");
  os_reset_registry_caches();
  EXPECT_EQ(g_os->get_warn_rgb_cmyk_mismatch(), 0);
}

TEST_F(os_registry, temp_dir_falls_back_to_windows_temp_with_kalmoor) {
  // The configured folder does not exist, which forces the fallback. The fallback folder has to
  // exist once the call returns.
  set_product_value("TempDir", root + "/no/such/folder");
  os_reset_registry_caches();
  char buf[OS_PATH_SIZE];
  ASSERT_EQ(g_os->get_temp_dir(buf), 0);
  EXPECT_EQ(std::string(buf), root + "/Windows/Temp/Kalmoor");
  struct stat st;
  EXPECT_EQ(stat(buf, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  os_reset_registry_caches();
  set_product_value("TempDir", root + "/ProgramData");
  ASSERT_EQ(g_os->get_temp_dir(buf), 0);
  // An existing folder is used as it stands, with no "Kalmoor" added.
  EXPECT_EQ(std::string(buf), root + "/ProgramData");
}

}  // namespace
