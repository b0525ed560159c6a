// A machine with the sample printers installed and an opened configuration model, for
// the tests of the configuration directory's files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/config/prefs.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace cfgtest {

class cfg_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::filesystem::create_directories(install_dir() + "/printers");
    std::filesystem::create_directories(config_dir() + "/oem");
    std::filesystem::copy(orvtest::source_path("data/printers"), install_dir() + "/printers",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    g_os->set_user_mode(0);
    prefs.reset(new prefs_class());
    ASSERT_EQ(prefs->open(1, 0, 0), 0);
  }
  void TearDown() override {
    g_os->set_user_mode(0);
    // the model's blocks belong to the core that ends here
    prefs.reset();
    machine_test::TearDown();
  }
  std::string file(const std::string &name) const { return config_dir() + "/" + name; }
  int driver_index(const std::string &name) {
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (name == prefs->get_driver(i)->name) return i;
    return -1;
  }
  // inserts one stored configuration of the named model and leaves it selected
  int new_config(const std::string &model) {
    int out = -1;
    EXPECT_EQ(prefs->get_configs()->insert_config(-1, driver_index(model), &out, nullptr), 0);
    return out;
  }

  std::unique_ptr<prefs_class> prefs;
};

}  // namespace cfgtest
