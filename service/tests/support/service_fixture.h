// A machine with the printer data and driver stand-ins installed, on which the tests start
// the background service through the machine's service manager; it is stopped at the end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "core/os/core.h"
#include "platform/services.h"
#include "platform/win32.h"
#include "platform/win32_service.h"
#include "tools/testsupport/machine_fixture.h"

namespace servicetest {

// Starts the service from SERVICE_EXE and lets a test follow it from outside, by polling its log
// or the machine's state through wait_until; teardown stops what still runs before the base
// fixture's own teardown.
inline const char k_service[] = "orvantisservice";

class service_machine : public orvtest::machine_test {
 protected:
  void SetUp() override {
    orvtest::machine_test::SetUp();
    orvtest::copy_data(install_dir(), {"printers", "colors", "locale"});
    orvtest::x64_machine();
    orvtest::driver_stand_ins(root, install_dir());
    restart_core();
  }
  void TearDown() override {
    // A stop takes effect only after an update in progress has finished, hence the long wait.
    if (platform::service_state(k_service) != SERVICE_STOPPED) {
      platform::service_control(k_service, SERVICE_CONTROL_STOP);
      platform::service_wait_state(k_service, SERVICE_STOPPED, 60000);
    }
    // A failed ASSERT can leave a test while it still acts without administrator rights, so both
    // settings are put back here.
    setenv("PLATFORM_ADMIN", "1", 1);
    g_os->set_user_mode(0);
    orvtest::machine_test::TearDown();
  }
  std::string log_dir() const { return config_dir() + "/log"; }
  std::string service_log() const { return orvtest::read_file(log_dir() + "/orvantisservice.log"); }
  std::string config_file() const { return config_dir() + "/quillverse.cfg"; }
  int start_service() { return platform::service_start(k_service, SERVICE_EXE, {}, 60000); }
  // The condition is tested before the deadline, so it runs at least once even with a limit of 0;
  // a slow condition can overrun the limit.
  static bool wait_until(const std::function<bool()> &condition, int limit_ms = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
};

}  // namespace servicetest
