// A fake printer with its own measuring device: the sample Epson's description under the
// model name "Fake_ECMProfiler" with a colour-measurement entry (utility type 107), and a
// utility object for it. Its built-in charts (types 101, 102, 103, 106, 108) print as the
// real ones do, into the spool of the printer's queue; the measurement entry prints a
// chart page into the same spool unless the run only measures, and then answers as set:
// the profile data of the current setting, an HTML accuracy report for an evaluation, or
// an error code.
#pragma once

#include <string>

#include "core/utility/control.h"

#define FAKE_PROFILER_MODEL "Fake_ECMProfiler"
#define FAKE_PROFILER_NUMBER 7107

// writes the fake printer's description into the installation's printer folder and lists
// it in its "printers.lst"; false when the sample description cannot be read
bool install_fake_profiler(const std::string &source_root, const std::string &install_dir);

class fake_profiler : public control {
 public:
  int printer_control(int n, control_request *request) override;

  // what the next measurement gives: 0 its data, else this result code
  int answer = 0;
  // the runs seen: item type, mode and evaluation flag of each
  int runs = 0;
  int last_type = 0, last_mode = -1, last_evaluate = -1;
  std::string last_output;
};
