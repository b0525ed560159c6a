// test-labels: drivers pdrive
// The print access finds the driver of every module that a shipped description names in
// the table that the drivers fill before main, with nothing but the core linked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <typeinfo>

#include "core/drivers/canon_class.h"
#include "core/drivers/epson_class.h"
#include "core/drivers/garo_class.h"
#include "core/drivers/hp_class.h"
#include "core/drivers/imgdriver_class.h"
#include "core/drivers/pclxl_class.h"
#include "core/drivers/psdriver_class.h"
#include "core/drivers/selphy_class.h"
#include "core/os/results.h"
#include "core/raster/pdrive_services.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

using driver_modules = orvtest::machine_test;

// the "Module=" values of the shipped descriptions
std::set<std::string> shipped_modules() {
  // A set, so a module named by several descriptions is tried once.
  std::set<std::string> modules;
  for (const auto &entry : std::filesystem::directory_iterator(orvtest::source_path("data/printers"))) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      // Descriptions with CRLF line ends would otherwise give names with a trailing carriage
      // return.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // rfind from position 0 matches only at the start of the line; the name follows the 7
      // characters of the key.
      if (line.rfind("Module=", 0) == 0) modules.insert(line.substr(7));
    }
  }
  return modules;
}

TEST_F(driver_modules, every_shipped_module_has_its_driver) {
  const struct {
    const char *module;
    const std::type_info &type;
  } cases[] = {{"Image", typeid(imgdriver_class)},   {"Epson", typeid(epson_class)},
               {"Canon", typeid(canon_class)},       {"CanonL", typeid(garo_class)},
               {"SELPHY", typeid(selphy_class)},     {"HP", typeid(hp_class)},
               {"Postscript", typeid(postscript_class)}, {"pclxl", typeid(pclxl_class)}};
  for (const auto &c : cases) {
    // Starts at 1, so the 0 expected below must have been written by the call.
    int rc = 1;
    printer_class *driver = pdrive_new_driver(c.module, &rc);
    // Has to stop the test here, since typeid on a dereferenced null pointer throws.
    ASSERT_NE(driver, nullptr) << c.module;
    EXPECT_EQ(rc, 0);
    // Compares the object's exact dynamic type, so a driver registered under the wrong name fails
    // even though it was created.
    EXPECT_TRUE(typeid(*driver) == c.type) << c.module;
    delete driver;
  }
  const std::set<std::string> modules = shipped_modules();
  // Without this, an empty set would let the loop below pass with nothing checked.
  ASSERT_FALSE(modules.empty());
  for (const std::string &module : modules) {
    int rc = 1;
    printer_class *driver = pdrive_new_driver(module.c_str(), &rc);
    // Doesn't stop at the first failure, so one run lists every module without a driver; deleting
    // null does nothing.
    EXPECT_NE(driver, nullptr) << module;
    EXPECT_EQ(rc, 0) << module;
    delete driver;
  }
}

TEST_F(driver_modules, unknown_module_has_none) {
  // "Epson " with its trailing space shows that names must match exactly; null counts as unknown
  // too.
  const char *const unknown[] = {"Lexmark", "", "Epson ", nullptr};
  for (const char *module : unknown) {
    // Starts at 0, so the error code must come from the call.
    int rc = 0;
    EXPECT_EQ(pdrive_new_driver(module, &rc), nullptr) << (module ? module : "(null)");
    EXPECT_EQ(rc, RES_BAD_DATA);
  }
}

}  // namespace
