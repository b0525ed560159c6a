// A machine with the printer, colour and profile folders in place, and a description
// reader that is given up before the core ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/config/qvfile.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace matchtest {

class match_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::filesystem::create_directories(install_dir() + "/printers");
    std::filesystem::create_directories(install_dir() + "/colors");
    reader.reset(new qvfile_class);
  }
  void TearDown() override {
    // the reader's blocks and files belong to the core that ends here
    reader.reset();
    machine_test::TearDown();
  }
  void write_description(const std::string &name, const std::string &text) {
    orvtest::write_file(install_dir() + "/printers/" + name + ".qvp", text);
  }
  void write_colormatch(const std::string &name, const std::string &text) {
    orvtest::write_file(install_dir() + "/colors/" + name + ".qvm", text);
  }
  void write_config(const std::string &name, const std::string &text) {
    orvtest::write_file(config_dir() + "/" + name, text);
  }
  void install_samples() {
    namespace fs = std::filesystem;
    fs::copy(orvtest::source_path("data/printers"), install_dir() + "/printers",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(orvtest::source_path("data/colors"), install_dir() + "/colors",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  std::unique_ptr<qvfile_class> reader;
};

}  // namespace matchtest
