// test-labels: cmm
#include <gtest/gtest.h>

#include "core/colour/cmm.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {
class cmm_convert : public orvtest::machine_test {};
TEST_F(cmm_convert, builds) {
  cmm_class *e = new cmm_class();
  double xyz[3];
  e->rgb_to_xyz(255, 255, 255, 0, xyz);
  EXPECT_NEAR(xyz[0], 96.422, 0.05);
  delete e;
}
}  // namespace
