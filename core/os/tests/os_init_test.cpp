// test-labels: os
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

using orvtest::set_product_value;
using orvtest::write_file;

namespace {

// Checks what an os_class reports after its start: directories, language, unit and screen
// settings, and the paths it builds. Its inputs are registry values and system.cfg in the
// configuration directory, so cases prepare these first and then run init or restart_core. Some
// cases use the shared g_os, others a local object that starts without earlier settings.
class os_init : public orvtest::machine_test {};

TEST_F(os_init, fresh_machine_gives_directories_and_defaults) {
  char buf[OS_PATH_SIZE];
  g_os->get_data_dir(buf);
  EXPECT_EQ(std::string(buf), install_dir());
  g_os->get_program_dir(buf);
  EXPECT_EQ(std::string(buf), install_dir());
  ASSERT_EQ(g_os->get_config_dir(buf), 0);
  EXPECT_EQ(std::string(buf), config_dir());
  g_os->get_oem_dir(buf);
  EXPECT_EQ(std::string(buf), config_dir() + "/oem");
  ASSERT_EQ(g_os->get_log_dir(buf), 0);
  EXPECT_EQ(std::string(buf), config_dir() + "/log");
  EXPECT_EQ(g_os->get_unit(), 0);
  EXPECT_EQ(g_os->get_accurate_screens(), 1);
  EXPECT_EQ(g_os->is_user_mode(), 0);
  EXPECT_STREQ(g_os->get_user_name(), "nouser");
  EXPECT_EQ(g_os->is_admin(), 1);
  setenv("PLATFORM_ADMIN", "0", 1);
  // The changed variable counts at once, without a restart.
  EXPECT_EQ(g_os->is_admin(), 0);
}

TEST_F(os_init, language_follows_registry_only_with_the_switch) {
  set_product_value("Language", "1031");
  restart_core();
  EXPECT_STREQ(g_os->get_language(), "en");
  // The switch alone changes the answer; no further restart is needed.
  g_os->set_use_language(1);
  EXPECT_STREQ(g_os->get_language(), "de");
}

TEST_F(os_init, init_with_a_directory_reads_nothing) {
  set_product_value("Language", "1036");
  // This file and the language value above are bait: if init read them, the unit would be 1 and
  // the language "fr".
  write_file(config_dir() + "/system.cfg", "QV_UNIT=1\r\n");
  os_class os;
  os.init("/opt/orv");
  os.set_use_language(1);
  EXPECT_STREQ(os.get_language(), "en");
  char buf[OS_PATH_SIZE];
  os.get_data_dir(buf);
  EXPECT_STREQ(buf, "/opt/orv");
  EXPECT_STREQ(os.get_manual_dir(), "/opt/orv");
  EXPECT_EQ(os.get_unit(), 0);
}

TEST_F(os_init, system_cfg_lines) {
  // For the last row, 70000 does not fit in 16 bits, and 70000 - 65536 leaves 4464.
  struct {
    const char *text;
    int unit;
    int screens;
  } cases[] = {
      {"", 0, 1},
      {"QV_UNIT=1\r\nQV_ACCURATESCREENS=0\r\n", 1, 0},
      {"QV_UNIT=1\nQV_UNIT=0\n", 0, 1},          // the later line wins
      {" QV_UNIT=1\n", 0, 1},                    // a blank before the key
      {"QV_UNIT= 1\n", 1, 1},                    // a blank after "="
      {"qv_unit=1\nQV_UNIT=x\n", 0, 1},          // lower case, not a number
      {"QV_UNIT=70000\n", 70000 - 65536, 1},     // stored as signed 16-bit
  };
  for (auto &c : cases) {
    write_file(config_dir() + "/system.cfg", c.text);
    // A new object in each round keeps a value from the previous text from passing as a default.
    os_class os;
    os.init();
    EXPECT_EQ(os.get_unit(), c.unit) << c.text;
    EXPECT_EQ(os.get_accurate_screens(), c.screens) << c.text;
  }
  // a line longer than 259 characters continues in a second piece that is read as a line
  write_file(config_dir() + "/system.cfg", std::string(259, 'x') + "QV_UNIT=1\n");
  // The 259 x fill the first piece exactly, so the key opens the second. With 258 the Q would end
  // up in the first piece, and with 260 an x would precede the key.
  os_class os;
  os.init();
  EXPECT_EQ(os.get_unit(), 1);
}

TEST_F(os_init, config_file_and_append_path) {
  char buf[OS_PATH_SIZE];
  g_os->get_config_file(buf, "quillverse.cfg");
  EXPECT_EQ(std::string(buf), config_dir() + "/quillverse.cfg");
  // A name that contains a slash is returned as it is, without the configuration directory.
  g_os->get_config_file(buf, "status/printer0001.sta");
  EXPECT_STREQ(buf, "status/printer0001.sta");

  char path[OS_PATH_SIZE] = "/a/b";
  g_os->append_path(path, "c");
  EXPECT_STREQ(path, "/a/b/c");
  strcpy(path, "/a/b/");
  g_os->append_path(path, "c");
  EXPECT_STREQ(path, "/a/b/c");
  std::string longname(400, 'n');
  g_os->append_path(path, longname.c_str());
  // A result that is too long is cut, leaving one byte for the terminator.
  EXPECT_EQ(strlen(path), static_cast<size_t>(OS_PATH_SIZE - 1));
}

}  // namespace
