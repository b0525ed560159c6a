// A small harness for the Canon driver tests: a port that collects the printer data,
// records for a page of a given model and mode, pages of random dots, and the check that
// the decoded page holds exactly the dithered dots.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/drivers/canon_class.h"
#include "tools/canon/canon_decode.h"
#include "tools/testsupport/machine_fixture.h"

namespace canontest {

struct ink {
  uint8_t colour;
  uint8_t bits = 1;
  uint8_t levels = 2;
};

struct page_setup {
  const char *model = "BJC-GENERIC";
  int32_t d1 = 2, level = 0, d3 = 0;
  int32_t dpi_x = 600, dpi_y = 600;
  int32_t width = 1000, height = 400;  // thousandths of an inch
  int32_t min_left = 0, min_right = 0, min_top = 0, min_bottom = 0;
  int32_t pixels = 120;
  int32_t lines = 64;
  int32_t mode[4] = {0, 0, 0, 0};
  int32_t paper[4] = {0, 0, 0, 0};
  int32_t size[3] = {0, 0, 0};
  int32_t duplex = 0;
  const char *weave = "";
  std::vector<ink> inks = {{CANON_K}, {CANON_C}, {CANON_M}, {CANON_Y}};
};

class canon_test : public orvtest::machine_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void make_records(const page_setup &s);
  // random dots per channel (value 1 to levels - 1); some lines stay empty
  void make_dots(const page_setup &s, uint32_t seed, int32_t density_percent);
  // leaves only the first channel's dots (black-only pages)
  void clear_colour_channels();
  // runs one document of `pages` pages of the dots through the driver
  int32_t print_document(canon_class &driver, int32_t pages = 1);
  // every line of every channel of page p decodes back to the dots; lines of channel c
  // are expected `delay[c]` lines further down
  void expect_page_matches(const canondec::result &r, size_t p, const std::string &letters,
                           const std::vector<int> &delay = {}) const;

  std::string out;
  port_class port;
  docinfo doc;
  pageinfo page;
  channelinfo ch;
  std::vector<std::vector<std::vector<uint8_t>>> rows;  // [channel][line] bytes
  int32_t pixels = 0;
};

bool has(const std::string &s, const std::string &part);
std::string bytes(std::initializer_list<int> b);

}  // namespace canontest
