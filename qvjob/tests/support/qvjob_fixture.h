// A machine root with the installation's printers, colour-match files and locale texts,
// and qvjob run as the program it is: a child process with its arguments, its exit code
// and its standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/testsupport/machine_fixture.h"

namespace qvjobtest {

struct run_result {
  int code = -1;
  std::string err;
};

// An RGB image of w x h pixels; pixel(x, y) gives R, G, B.
struct rgb_image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t *at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// The pages of a TIFF file read back with libtiff, as 8-bit RGB.
bool read_tiff(const std::string &path, std::vector<rgb_image> &pages, double *dpi = nullptr);

class qvjob_test : public orvtest::machine_test {
 protected:
  void SetUp() override;
  run_result run(const std::vector<std::string> &args, const std::string &stdin_path = "");
  std::string path(const std::string &name) const { return root + "/" + name; }
  std::string program_log();  // qvjob's own log file in LogDir
};

}  // namespace qvjobtest
