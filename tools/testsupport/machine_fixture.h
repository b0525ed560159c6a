// A fresh, installed machine root for each test, with the core started on it.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace orvtest {

// Makes an empty machine root in a private temporary folder and points PLATFORM_ROOT at
// it; process-wide caches of the core are dropped so that nothing leaks between roots.
std::string fresh_root();
void remove_tree(const std::string &path);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
// The copy that a reader kept of a damaged file ("<path>.damaged-..."), or empty.
std::string damaged_copy(const std::string &path);
// The text of a stored list behind the seal line its writer puts first (all of it without one).
std::string list_body(const std::string &text);
// Sets a REG_SZ value below HKLM "SOFTWARE\Kalmoor\Orvantis" (sub key may be empty).
void set_product_value(const std::string &name, const std::string &value, const std::string &subkey = "");
void delete_product_value(const std::string &name);
// Sets a REG_SZ value (wide text) below HKCU "SOFTWARE\Kalmoor\Orvantis" of this account.
void set_user_product_value(const std::string &name, const std::string &value);
// The folder of the test's source, for fixtures: ORV_SOURCE_ROOT + relative.
std::string source_path(const std::string &relative);
// copies the source tree's data folders (data/<folder>) into an installation folder, as
// the installation ships them
void copy_data(const std::string &install_dir, std::initializer_list<const char *> folders);
// An x64 machine whatever the build host is (the registry's native machine, read again).
void x64_machine();
// Stand-ins of the files a driver installation copies: the installation's plug-ins below
// install_dir/win_x64 and the PostScript driver's files in the machine's driver store.
void driver_stand_ins(const std::string &root, const std::string &install_dir);
// The installation's ghostscript.ini and the registry values that name the build's "kalm"
// Ghostscript program (ORV_BINARY_ROOT/platform/kalm/kalmgs); the core reads them after a
// restart.
void install_ghostscript(const std::string &install_dir);

class machine_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Re-reads everything (registry caches, log writer) after the test changed values.
  void restart_core();
  std::string log_text();
  std::string config_dir() const { return root + "/ProgramData/Kalmoor/Orvantis"; }
  std::string install_dir() const { return root + "/Program Files/Kalmoor/Orvantis"; }
  std::string log_path() const { return config_dir() + "/log/test.log"; }

  std::string root;
  bool start_core = true;
};

}  // namespace orvtest
