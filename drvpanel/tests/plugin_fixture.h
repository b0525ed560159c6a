// A machine root with the plug-in opened by the driver's host on a queue's PPD.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/psprint/oemui_host.h"
#include "tools/testsupport/machine_fixture.h"

namespace drvpanel_test {

class plugin_test : public orvtest::machine_test {
 protected:
  // Writes the PPD as the queue's and opens the plug-in's module on it.
  void open_plugin(const std::string &ppd) {
    std::string path = root + "/queue.ppd";
    orvtest::write_file(path, ppd);
    std::string error;
    ASSERT_EQ(host.open_module(DRVPANEL_DLL, path, &error), 0) << error;
  }
  platform::oemui_host host;
};

}  // namespace drvpanel_test
