// A printer description held in memory, for tests of the print access's line intake:
// the reader fills the document and page records from it, and the colour is the plain
// conversion (pdrive_new_basic_colour), since the description has no colour-match grid.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/config/access.h"
#include "core/raster/pdrive.h"

namespace orvtest {

struct fixture_printer {
  char module[20];
  char id[20];
  int32_t printer_copies;
  int32_t duplex_params[4];
  int32_t fail_open;  // the description cannot be found
  // sizes and margins (used when the caller left the page width 0), minimum margins,
  // resolutions
  pageinfo page;
  channelinfo channels;
  channelcurves curves;
  matchtable table;
};

// width, height in thousandths of an inch; one resolution for printer and dithering;
// channels 1 to 12 of the given bits (inks: K, C, M, Y, light cyan, light magenta, ...).
void fixture_default(fixture_printer *p, const char *module, const char *id, int32_t width, int32_t height,
                     int32_t dpi, int channels, int bits);
void install_fixture(const fixture_printer &p);
void remove_fixture();

// Sends the begun page of a print access line by line as RGB while rc stays 0 (line fills
// row y into a buffer of line_width x 3 bytes), then ends the page when every line went,
// the document and the access; the first error, or 0.
int send_rgb_page(pdrive &p, int rc, const std::function<void(std::vector<uint8_t> &, int32_t)> &line);

}  // namespace orvtest
