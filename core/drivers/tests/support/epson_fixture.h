// A small harness for the Epson driver tests: a port that collects the printer data,
// records for a page of a given geometry, and dithered pages of random dots.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/drivers/epson_class.h"
#include "tools/testsupport/machine_fixture.h"

namespace epsontest {

int32_t collect(const void *data, uint32_t length, void *user);

struct page_setup {
  const char *model = "SC-GENERIC";
  int32_t param = 19;  // command level and feature set
  int32_t dpi_x = 1440, dpi_y = 720;
  int32_t weave_code = 0x11;
  int32_t dot_size = 0x10;
  int32_t nozzles = 59, pitch = 120;  // colour and black heads alike
  int32_t width = 1000, height = 1440;  // thousandths of an inch
  int32_t min_top = 120, min_bottom = 120, min_left = 0;
  int32_t margins = 100;  // all four page margins (0 = borderless)
  int32_t pixels = 96;    // line width in printer dots
  int32_t bits = 1;
  std::vector<uint8_t> inks = {4, 5, 6, 7};
  int32_t color_mode = 2;
  int32_t mode_value2 = 0;
  int32_t head_offset = 0;  // third driver param: the head's vertical offset (thousandths)
  std::string weave;        // the mode's weave string
};

class epson_test : public orvtest::machine_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void make_records(const page_setup &s);
  // printable height in raster lines, as the driver computes it
  int32_t page_lines(const page_setup &s) const;
  // one line of random dots per channel; rows[channel][line] are the bytes
  void make_dots(const page_setup &s, uint32_t seed, int32_t density_percent);
  // runs one document of `pages` pages of the dots through the driver
  int32_t print_document(epson_class &driver, int32_t pages = 1);
  const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(out.data()); }

  std::string out;
  port_class port;
  docinfo doc;
  pageinfo page;
  channelinfo ch;
  std::vector<std::vector<std::vector<uint8_t>>> rows;
  int32_t line_bits = 1;
};

}  // namespace epsontest
