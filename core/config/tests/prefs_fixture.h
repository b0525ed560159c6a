// A machine with the sample printers installed and a configuration model to open on it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/config/prefs.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace prefstest {

class prefs_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::filesystem::create_directories(printers_dir());
    std::filesystem::create_directories(config_dir() + "/oem");
    std::filesystem::copy(orvtest::source_path("data/printers"), printers_dir(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    prefs.reset(new prefs_class());
  }
  void TearDown() override {
    // the model's blocks belong to the core that ends here
    prefs.reset();
    machine_test::TearDown();
  }
  std::string printers_dir() const { return install_dir() + "/printers"; }
  void write_locale(const std::string &text) {
    std::filesystem::create_directories(install_dir() + "/locale");
    orvtest::write_file(install_dir() + "/locale/orvantis_en.loc", text);
  }
  int open() { return prefs->open(1, 0, 0); }
  int driver_index(const std::string &name) {
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (name == prefs->get_driver(i)->name) return i;
    return -1;
  }
  // opens the model and inserts one stored configuration of the named model
  int new_config(const std::string &model) {
    int out = -1;
    EXPECT_EQ(prefs->get_configs()->insert_config(-1, driver_index(model), &out, nullptr), 0);
    return out;
  }
  std::string text(int item) {
    const char *t = prefs->get_item_strval(item);
    return t ? t : "(null)";
  }
  std::string choice(int item, int value, int translate = 1) { return prefs->get_itemval_string(item, value, translate); }
  // the index of the choice whose raw name is the given one, -1 when none
  int find_choice(int item, const std::string &name) {
    for (int i = 0; i < prefs->get_itemval_count(item); ++i)
      if (choice(item, i, 0) == name) return i;
    return -1;
  }

  std::unique_ptr<prefs_class> prefs;
};

}  // namespace prefstest
