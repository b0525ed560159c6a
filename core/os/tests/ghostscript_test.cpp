// test-labels: files ghostscript
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/os/core.h"
#include "core/os/files.h"
#include "platform/registry_internal.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

using orvtest::read_file;
using orvtest::set_product_value;
using orvtest::write_file;
namespace fs = std::filesystem;

namespace {

// Checks how win_get_ghostscript_exe finds the program from ghostscript.ini: directly from Path
// and File, or through the registry key in PathFromRegistry, whose GS_DIR and GS_EXE values are
// joined. SetUp creates two candidate programs in different folders, so the returned path tells
// which source was used. ini() replaces the settings file in the install folder, while registry
// values are planted beforehand and stay in place for the rest of a test.
class ghostscript : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    gs_dir = root + "/gs/bin";
    write_file(gs_dir + "/kalmgs", "#!/bin/sh\n");
    write_file(root + "/other/gs", "#!/bin/sh\n");
  }
  void ini(const std::string &text) { write_file(install_dir() + "/ghostscript.ini", text); }
  void set_absolute(const char *key, const char *name, const std::string &value) {
    // Lives to the end of the function, so it covers both the creation of the key and the write of
    // the value.
    platform::scoped_registry_admin admin;
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    // The length of a REG_SZ value includes the terminating zero, hence size() + 1 below.
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
  }
  std::string gs_dir;
};

TEST_F(ghostscript, ini_cases) {
  set_product_value("GS_DIR", root + "/other", "Ghostscript");
  set_product_value("GS_EXE", "gs", "Ghostscript");
  // This key deliberately has no GS_EXE, so that the lookup gets past the folder and fails on the
  // second value.
  set_product_value("GS_DIR", gs_dir + "/", "OnlyDir");
  set_absolute("SOFTWARE\\GPL Ghostscript\\10.0", "GS_DIR", gs_dir);
  set_absolute("SOFTWARE\\GPL Ghostscript\\10.0", "GS_EXE", "kalmgs");
  const std::string gs = gs_dir + "/kalmgs";
  // A key with a leading backslash is looked up among the product's own values; one without it is
  // a full key path, with or without 64 in front. Incomplete settings give 1 with a message, while
  // a complete path that is no regular file gives RES_NO_FILE silently.
  struct {
    std::string text;
    int result;
    std::string exe;  // expected buffer on the roads that fill it
    std::string log;
  } cases[] = {
      {"[Ghostscript]\nPath=" + gs_dir + "\nFile=kalmgs\n", 0, gs, ""},
      {"[Ghostscript]\nPath=\"" + gs_dir + "/\"\nFile=\"kalmgs\"\n", 0, gs, ""},
      // Path and File win over the registry
      {"[ghostscript]\nPathFromRegistry=\\Ghostscript\nPath=" + gs_dir + "\nFile=kalmgs\n", 0, gs, ""},
      {"[Ghostscript]\nPathFromRegistry=\\Ghostscript\n", 0, root + "/other/gs", ""},
      {"[Ghostscript]\nPathFromRegistry=SOFTWARE\\GPL Ghostscript\\10.0\n", 0, gs, ""},
      {"[Ghostscript]\nPathFromRegistry=64SOFTWARE\\GPL Ghostscript\\10.0\n", 0, gs, ""},
      {"[Ghostscript]\nPath=" + gs_dir + "\nFile=gswin64c.exe\n", RES_NO_FILE, gs_dir + "/gswin64c.exe", ""},
      {"[Ghostscript]\nPath=" + root + "\nFile=gs\n", RES_NO_FILE, root + "/gs", ""},  // a folder is no program
      {"[Other]\nPath=x\n", 1, "", "win_get_ghostscript_exe(): ghostscript.ini no section header\r\n"},
      {"[Ghostscript]\nPath=" + gs_dir + "\n", 1, "", "win_get_ghostscript_exe(): ghostscript.ini no item 'File'\r\n"},
      {"[Ghostscript]\nPath=\nFile=kalmgs\n", 1, "", "win_get_ghostscript_exe(): ghostscript.ini no param 'Path'\r\n"},
      {"[Ghostscript]\nPath=" + gs_dir + "\nFile=\n", 1, "", "win_get_ghostscript_exe(): ghostscript.ini no param 'File'\r\n"},
      {"[Ghostscript]\nFile=kalmgs\n", 1, "",
       "win_get_ghostscript_exe(): ghostscript.ini no item 'PathFromRegistry'\r\n"},
      {"[Ghostscript]\nPathFromRegistry=\n", 1, "",
       "win_get_ghostscript_exe(): ghostscript.ini no param 'PathFromRegistry'\r\n"},
      {"[Ghostscript]\nPathFromRegistry=\\Missing\n", 1, "",
       "win_get_ghostscript_exe(): no entry 'GS_DIR' in registry key \\Missing\r\n"},
      {"[Ghostscript]\nPathFromRegistry=\\OnlyDir\n", 1, "",
       "win_get_ghostscript_exe(): no entry 'GS_EXE' in registry key \\OnlyDir\r\n"},
  };
  for (auto &c : cases) {
    ini(c.text);
    write_file(log_path(), "");
    // The filler shows whether the function wrote to the buffer: results of 1 must leave it alone,
    // while RES_NO_FILE still delivers the path that was tried. An empty exe marks the first kind.
    char buf[OS_PATH_SIZE] = "untouched";
    EXPECT_EQ(win_get_ghostscript_exe(buf), c.result) << c.text;
    if (!c.exe.empty()) EXPECT_EQ(std::string(buf), c.exe) << c.text;
    else EXPECT_STREQ(buf, "untouched") << c.text;
    EXPECT_EQ(log_text(), c.log) << c.text;
  }
}

TEST_F(ghostscript, a_missing_ini_is_the_open_error) {
  char buf[OS_PATH_SIZE];
  // Without the file the result is RES_NO_FILE and not the 1 used for faulty contents, so a caller
  // can tell the two apart.
  EXPECT_EQ(win_get_ghostscript_exe(buf), RES_NO_FILE);
  EXPECT_EQ(log_text(), "win_get_ghostscript_exe(): could not open " + install_dir() + "/ghostscript.ini\r\n");
  // with the log switch off only the result tells
  write_file(log_path(), "");
  // Silences only the message; the result must stay the same.
  g_os->set_log_output(0);
  EXPECT_EQ(win_get_ghostscript_exe(buf), RES_NO_FILE);
  EXPECT_EQ(log_text(), "");
}

TEST_F(ghostscript, the_shipped_ini_names_the_registry_values) {
  // Uses the real data file, so a change to its key name or layout that no longer leads to these
  // registry values fails here.
  fs::copy_file(orvtest::source_path("data/ghostscript.ini"), install_dir() + "/ghostscript.ini");
  set_product_value("GS_DIR", gs_dir, "Ghostscript");
  set_product_value("GS_EXE", "kalmgs", "Ghostscript");
  char buf[OS_PATH_SIZE];
  EXPECT_EQ(win_get_ghostscript_exe(buf), 0);
  EXPECT_EQ(std::string(buf), gs_dir + "/kalmgs");
}

}  // namespace
