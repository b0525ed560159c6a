// Pages through the print access to the sample printers of data/: the installation gets
// the shipped descriptions and colour data, and a page of RGB lines goes through the
// description reader, the colour conversion, the dithering and the driver into a string.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/raster/pdrive.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/pipeline_fixture.h"

namespace drvtest {

class sample_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    orvtest::machine_test::SetUp();
    orvtest::copy_data(install_dir(), {"printers", "colors"});
  }

  // One page: `setup` fills the page choices, `fill` paints line y (RGB, white on entry);
  // the page info as the access completed it stays in `done`.
  int print_page(const char *description, const char *job_name, const std::function<void(pageinfo &)> &setup,
                 const std::function<void(int, uint8_t *)> &fill) {
    pdrive p;
    snprintf(p.doc.description_name, sizeof p.doc.description_name, "%s", description);
    snprintf(p.doc.job_name, sizeof p.doc.job_name, "%s", job_name);
    int rc = p.begin_access_callback(collect, &out);
    if (!rc) rc = p.begin_document();
    if (!rc) {
      p.page.page_number = 1;
      setup(p.page);
      rc = p.begin_page();
      done = p.page;
    }
    return orvtest::send_rgb_page(p, rc, [&](std::vector<uint8_t> &line, int32_t y) {
      line.assign(static_cast<size_t>(done.line_width) * 3, 255);
      fill(y, line.data());
    });
  }

  std::string out;
  pageinfo done = {};

 private:
  static int32_t collect(const void *data, uint32_t n, void *user) {
    static_cast<std::string *>(user)->append(static_cast<const char *>(data), n);
    return 0;
  }
};

}  // namespace drvtest
