// A machine with the sample printers installed, and job filters run on it the way the
// console road runs them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/config/ppdfile.h"
#include "core/config/prefs.h"
#include "core/os/core.h"
#include "core/raster/pdrive_services.h"
#include "mosaicor/engine/qvfilter.h"
#include "tools/testsupport/machine_fixture.h"

namespace enginetest {

class engine_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(install_dir() + "/printers");
    fs::create_directories(config_dir() + "/oem");
    for (const char *folder : {"printers", "locale", "colors"})
      fs::copy(orvtest::source_path(std::string("data/") + folder), install_dir() + "/" + folder,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // the profiles the installation puts into ConfigDir
    fs::copy(orvtest::source_path("data/config"), config_dir(), fs::copy_options::recursive | fs::copy_options::skip_existing);
  }
  void TearDown() override {
    if (filter) filter->free_job();
    filter.reset();
    // the colour engine's table cache lives in blocks of the core that ends here
    pdrive_remove_colour_engine();
    machine_test::TearDown();
  }
  std::string file(const std::string &name, const std::string &text) {
    std::string path = root + "/" + name;
    orvtest::write_file(path, text);
    return path;
  }
  // a new filter with the job's inputs, as the console road hands them over
  qvfilter_class *make(const std::string &options, const std::string &ppd = "", const std::string &ps = "") {
    if (filter) filter->free_job();
    filter.reset(new qvfilter_class());
    filter->set_ppd_file(ppd.c_str());
    filter->set_ps_file(ps.c_str());
    filter->set_job(0, "job", "user", "printer", "0007", 1);
    filter->set_output(QVFILTER_OUT_STDOUT, "", "", 0);
    filter->set_options(options.c_str());
    return filter.get();
  }
  // init_job of a job with only a command line
  int init(const std::string &options) { return make(options)->init_job(); }

  std::unique_ptr<qvfilter_class> filter;
};

}  // namespace enginetest
