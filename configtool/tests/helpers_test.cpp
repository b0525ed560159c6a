// test-labels: configtool
// The configuration program's helpers on the core: the account's registry values, the
// user-mode switch, commands run to their end, the log archive, the hot-folder switch,
// removing a configuration, the USB device match and the language table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/config/prefs.h"
#include "core/utility/control.h"
#include "core/os/core.h"
#include "core/os/locale.h"
#include "core/os/process_class.h"
#include "platform/machine.h"
#include "platform/processes.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

class helpers_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::filesystem::create_directories(install_dir() + "/printers");
    std::filesystem::copy(orvtest::source_path("data/printers"), install_dir() + "/printers",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    prefs.reset();
    setenv("PLATFORM_ADMIN", "1", 1);
    machine_test::TearDown();
  }
  // a program in InstallDir that writes each of its arguments on a line of its own
  void recording_program(const std::string &name, int exit_code = 0) {
    std::string path = install_dir() + "/" + name;
    orvtest::write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record_path(name) +
                                  "'\necho out-text\necho err-text >&2\nexit " + std::to_string(exit_code) + "\n");
    chmod(path.c_str(), 0755);
  }
  std::string record_path(const std::string &name) const { return root + "/" + name + ".args"; }
  std::vector<std::string> recorded(const std::string &name) {
    std::vector<std::string> lines;
    std::stringstream in(orvtest::read_file(record_path(name)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  prefs_class *open_prefs(int configs) {
    prefs.reset(new prefs_class());
    EXPECT_EQ(prefs->open(1, 0, 0), 0);
    int epson = -1;
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (std::string(prefs->get_driver(i)->name) == "Epson_StylusPhoto1400") epson = i;
    for (int i = 0; i < configs; ++i) {
      int out = -1;
      EXPECT_EQ(prefs->get_configs()->insert_config(-1, epson, &out, nullptr), 0);
    }
    return prefs.get();
  }
  std::unique_ptr<prefs_class> prefs;
};

TEST_F(helpers_test, the_accounts_registry_values) {
  char value[256];
  // a new account has no key: reading fails, the first write makes it
  EXPECT_EQ(win_get_registry_user_key("HotfolderDir", value), 1);
  EXPECT_EQ(win_set_registry_user_key("HotfolderDir", "/home/ann/Hot folder ä"), 0);
  EXPECT_EQ(win_get_registry_user_key("HotfolderDir", value), 0);
  EXPECT_STREQ(value, "/home/ann/Hot folder ä");
  EXPECT_EQ(win_get_registry_user_key("Missing", value), 1);
  // a value of 256 bytes or more is not taken
  EXPECT_EQ(win_set_registry_user_key("Long", std::string(300, 'x').c_str()), 0);
  EXPECT_EQ(win_get_registry_user_key("Long", value), 1);
  EXPECT_STREQ(value, "");
  // another account has its own values
  setenv("PLATFORM_ACCOUNT", "bob", 1);
  EXPECT_EQ(win_get_registry_user_key("HotfolderDir", value), 1);
  unsetenv("PLATFORM_ACCOUNT");
}

TEST_F(helpers_test, user_mode_is_only_for_accounts_without_administrator_rights) {
  setenv("PLATFORM_ADMIN", "1", 1);
  g_os->set_user_mode(1);
  EXPECT_EQ(g_os->is_user_mode(), 0);
  setenv("PLATFORM_ADMIN", "0", 1);
  g_os->set_user_mode(1);
  EXPECT_EQ(g_os->is_user_mode(), 1);
  // once on, it stays on for an administrator's call too, until switched off
  setenv("PLATFORM_ADMIN", "1", 1);
  g_os->set_user_mode(1);
  EXPECT_EQ(g_os->is_user_mode(), 1);
  g_os->set_user_mode(0);
  EXPECT_EQ(g_os->is_user_mode(), 0);
}

// Every argument reaches the program whole, whatever it holds; the exit code comes back
// and the output is logged as text.
TEST_F(helpers_test, a_command_runs_from_its_argument_vector_and_waits) {
  recording_program("tool", 3);
  const char *argv[] = {"tool", "a \"quoted\" name & more", "%s%n", "", "50% | rm -rf x", nullptr};
  EXPECT_EQ(g_os->execute_cmd(argv), 3);
  EXPECT_EQ(recorded("tool"), (std::vector<std::string>{"a \"quoted\" name & more", "%s%n", "", "50% | rm -rf x"}));
  std::string log = log_text();
  EXPECT_NE(log.find("os::execute_cmd: stdout: out-text"), std::string::npos) << log;
  EXPECT_NE(log.find("stderr: err-text"), std::string::npos) << log;
  // a program of another folder by a relative path, and one that is missing, do not run
  const char *relative[] = {"sub/tool", nullptr};
  EXPECT_NE(g_os->execute_cmd(relative), 0);
  const char *missing[] = {"no-such-tool", nullptr};
  EXPECT_NE(g_os->execute_cmd(missing), 0);
}

TEST_F(helpers_test, the_log_archive_gets_six_arguments_and_no_password) {
  recording_program("create-logfile.bat");
  std::filesystem::create_directories(config_dir() + "/private");
  orvtest::write_file(config_dir() + "/private/passwords.cfg", "[quill1]\r\nRemotepassword=\"secret\"\r\n");
  orvtest::write_file(config_dir() + "/quillverse.cfg", "[quill1]\r\nName=\"A\"\r\nRemotepassword=\"old\"\r\n");
  // the batch file looks at the copy while it runs: it is listed into the record
  std::string batch = install_dir() + "/create-logfile.bat";
  orvtest::write_file(batch, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                 record_path("create-logfile.bat") + "'\n[ -n \"$4\" ] && cat \"$4/quillverse.cfg\" >> '" +
                                 root + "/copy.txt'\n[ -n \"$4\" ] && ls -a \"$4\" >> '" + root + "/copy.txt'\nexit 0\n");
  EXPECT_EQ(g_os->create_logfile_archive("/tmp/logs archive.zip", 0), 0);
  std::vector<std::string> args = recorded("create-logfile.bat");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "/tmp/logs archive.zip");
  EXPECT_NE(args[1].find("orvantis"), std::string::npos);
  EXPECT_EQ(args[1].substr(args[1].size() - 4), ".tmp");
  for (int i = 2; i < 6; ++i) EXPECT_EQ(args[i], "") << i;

  std::filesystem::remove(record_path("create-logfile.bat"));
  EXPECT_EQ(g_os->create_logfile_archive("/tmp/all.zip", 1 | 2 | 4 | 8), 0);
  args = recorded("create-logfile.bat");
  ASSERT_EQ(args.size(), 6u);
  char dir[OS_PATH_SIZE];
  get_log_directory(dir);
  EXPECT_EQ(args[2], dir);
  get_temp_directory(dir);
  EXPECT_EQ(args[4], dir);
  EXPECT_EQ(args[5], root + "/Users/" + platform::account() + "/AppData/Local/Kalmoor/Orvantis");
  // the configuration files come as a copy without the passwords, removed afterwards
  EXPECT_NE(args[3], config_dir());
  EXPECT_FALSE(std::filesystem::exists(args[3]));
  std::string copy = orvtest::read_file(root + "/copy.txt");
  EXPECT_NE(copy.find("Name=\"A\""), std::string::npos) << copy;
  EXPECT_EQ(copy.find("password"), std::string::npos) << copy;
  EXPECT_EQ(copy.find("private"), std::string::npos) << copy;
}

// The watcher of this account is stopped, the new one starts once the old one's lock is
// gone, by its path in InstallDir.
TEST_F(helpers_test, the_hot_folder_switch_restarts_the_accounts_watcher) {
  recording_program("OrvantisWatch");
  char user[257] = {0};
  DWORD size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &size));
  std::string lock = std::string("\\\\.\\pipe\\kalmoor_orvantis\\lock\\") + user;
  HANDLE pipe = CreateNamedPipeA(lock.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0x10000, 0x10000, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  auto start = std::chrono::steady_clock::now();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    CloseHandle(pipe);
  });
  EXPECT_EQ(g_os->set_hotfolder_dir("/data/hot"), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  closer.join();
  EXPECT_GE(waited, std::chrono::milliseconds(550));
  char value[256];
  EXPECT_EQ(g_os->get_hotfolder_dir(value), 0);
  EXPECT_STREQ(value, "/data/hot");
  // the stop, then the start without arguments (detached: it is waited for here)
  std::vector<std::string> args;
  for (int i = 0; i < 500 && (args = recorded("OrvantisWatch")).size() < 2; ++i) usleep(10000);
  EXPECT_EQ(args, (std::vector<std::string>{"--terminate"}));
  std::string log = log_text();
  EXPECT_NE(log.find("os_class::execute_program: \"" + install_dir() + "/OrvantisWatch\""), std::string::npos) << log;
}

TEST_F(helpers_test, removing_a_configuration_moves_the_later_ones_down) {
  open_prefs(3);
  configfile_class *list = prefs->get_configs();
  config_class *second = list->get_config(1), *third = list->get_config(2);
  std::string second_name = second->name;
  EXPECT_EQ(list->delete_config(0), 0);
  EXPECT_EQ(prefs->get_config_count(), 2);
  EXPECT_EQ(list->get_config(0), second);
  EXPECT_EQ(list->get_config(1), third);
  EXPECT_EQ(list->get_config(2), nullptr);
  EXPECT_EQ(list->delete_config(1), 0);
  EXPECT_EQ(prefs->get_config_count(), 1);
  EXPECT_STREQ(list->get_config(0)->name, second_name.c_str());
  // past the last one nothing goes
  EXPECT_EQ(list->delete_config(1), -999);
  EXPECT_EQ(list->delete_config(-1), -999);
  EXPECT_EQ(prefs->get_config_count(), 1);
  EXPECT_EQ(list->delete_config(0), 0);
  EXPECT_EQ(list->delete_config(0), 0);
  EXPECT_NE(log_text().find("configfile_class::delete_config: no config to delete"), std::string::npos);
}

TEST_F(helpers_test, a_usb_connection_takes_the_systems_own_device_of_its_model) {
  open_prefs(1);
  device_entry *devices = prefs->device_array();
  ASSERT_NE(devices, nullptr);
  const char *ports[] = {"qvu:Epson Stylus Photo 1400", "usb:Epson Stylus Photo 1400", "qvu:Canon PIXMA iP8750",
                         "qvu:EPSON Stylus Photo 1400 Series"};
  for (int i = 0; i < 4; ++i) {
    memset(&devices[i], 0, sizeof devices[i]);
    snprintf(devices[i].port, sizeof devices[i].port, "%s", ports[i]);
    snprintf(devices[i].model, sizeof devices[i].model, "%s", ports[i] + 4);
  }
  prefs->set_device_count(4);
  struct row {
    const char *field, *expected;
  } rows[] = {
      // the prefix's own length is skipped, whichever it is; the last match wins
      {"usb:Epson Stylus Photo 1400", "qvu:EPSON Stylus Photo 1400 Series"},
      {"tusb:Epson Stylus Photo 1400", "qvu:EPSON Stylus Photo 1400 Series"},
      {"usb:Canon PIXMA iP8750", "qvu:Canon PIXMA iP8750"},
      {"usb:Unknown Printer", "usb:Unknown Printer"},
      {"net:Epson Stylus Photo 1400", "net:Epson Stylus Photo 1400"},
      {"", ""},
  };
  for (const row &r : rows) {
    config_class *c = prefs->get_working_config();
    snprintf(c->devicename, sizeof c->devicename, "%s", r.field);
    snprintf(c->remoteuri, sizeof c->remoteuri, "%s", r.field);
    EXPECT_EQ(prefs->match_usb_devices(), 0);
    EXPECT_STREQ(c->devicename, r.expected) << r.field;
    EXPECT_STREQ(c->remoteuri, r.expected) << r.field;
  }
}

// The utility object follows another configuration of its model and lets its print
// access go.
TEST_F(helpers_test, the_utility_object_selects_and_closes) {
  open_prefs(2);
  control utility;
  EXPECT_EQ(utility.select_config(0), -999);
  ASSERT_EQ(utility.open(prefs.get()), 0);
  EXPECT_EQ(utility.select_config(0), 0);
  EXPECT_EQ(prefs->get_selected_config(), 0);
  EXPECT_EQ(utility.select_config(1), 0);
  EXPECT_EQ(prefs->get_selected_config(), 1);
  EXPECT_EQ(utility.select_config(2), -999);
  utility.close();
  utility.close();
  // it opens again
  EXPECT_EQ(utility.open(prefs.get()), 0);
  EXPECT_GT(utility.count_items(), 0);
}

TEST_F(helpers_test, the_language_table) {
  locale_class locale;
  // without the table
  EXPECT_STREQ(locale.get_language_code(0), "en");
  EXPECT_STREQ(locale.get_language_name(0), "English");
  EXPECT_STREQ(locale.get_language_locale(0), "C");
  std::filesystem::create_directories(install_dir() + "/locale");
  orvtest::write_file(install_dir() + "/locale/languages.loc",
                      "[languages]\nen=\"English\",\"en_US\"\nde=\"Deutsch\",\"de_DE\"\nfr=\"Français\"\n");
  ASSERT_EQ(locale.count_languages(), 3);
  EXPECT_STREQ(locale.get_language_code(1), "de");
  EXPECT_STREQ(locale.get_language_name(1), "Deutsch");
  EXPECT_STREQ(locale.get_language_locale(1), "de_DE");
  EXPECT_STREQ(locale.get_language_locale(2), "C");
  EXPECT_EQ(locale.get_language_code(3), nullptr);
  EXPECT_STREQ(locale.get_language_name(7), "Français");
  EXPECT_STREQ(locale.get_language_locale(3), "C");
}

// The detached start of a UTF-8 command line and the two-command pipe.
TEST_F(helpers_test, the_process_runner_variants) {
  recording_program("tool");
  process_class process;
  process.set_path(install_dir().c_str());
  std::string line = platform::join_command_line({install_dir() + "/tool", "Grüße \"x\""});
  process.execute_background_utf8(line.c_str());
  std::vector<std::string> args;
  for (int i = 0; i < 500 && (args = recorded("tool")).empty(); ++i) usleep(10000);
  EXPECT_EQ(args, (std::vector<std::string>{"Grüße \"x\""}));
  EXPECT_EQ(process.create_pipe("/bin/echo piped", "/bin/cat"), 0);
  char out[64] = {0};
  int n = 0, got;
  while ((got = process.read_stdout(out + n, sizeof out - 1 - n, 1)) > 0) n += got;
  process.close_handles();
  EXPECT_STREQ(out, "piped\n");
}

}  // namespace
