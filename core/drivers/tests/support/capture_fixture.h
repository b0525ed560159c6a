// A machine root with a port that collects what a driver writes, for the page-printer
// driver tests.
#pragma once

#include <cstdint>
#include <string>

#include "core/raster/port_class.h"
#include "tools/testsupport/machine_fixture.h"

namespace drvtest {

inline int32_t collect(const void *data, uint32_t n, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), n);
  return 0;
}

inline bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

class capture_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    orvtest::machine_test::SetUp();
    ASSERT_EQ(port.open_callback(collect, &out), 0);
  }
  void TearDown() override {
    port.close();
    orvtest::machine_test::TearDown();
  }

  std::string out;
  port_class port;
};

}  // namespace drvtest
