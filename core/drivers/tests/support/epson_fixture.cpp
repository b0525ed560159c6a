/*
 * Drives an Epson driver through documents of random dots and gathers the bytes it writes in a
 * string. make_records fills the document, page and channel records from a page_setup, make_dots
 * fills rows from a setup, and print_document sends both through the driver. Both makers must run
 * first with the same setup, since the channel count comes from ch and the line data from rows.
 */
#include "epson_fixture.h"

#include <random>

namespace epsontest {

int32_t collect(const void *data, uint32_t length, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), length);
  return 0;
}

void epson_test::SetUp() {
  orvtest::machine_test::SetUp();
  ASSERT_EQ(port.open_callback(collect, &out), 0);
  memset(&doc, 0, sizeof doc);
  memset(&page, 0, sizeof page);
  memset(&ch, 0, sizeof ch);
}

void epson_test::TearDown() {
  port.close();
  orvtest::machine_test::TearDown();
}

// Takes the top and bottom minimum margins off the height and converts thousandths of an inch to
// raster lines, rounding down. The defaults give (1440 - 120 - 120) * 720 / 1000 = 864. The
// product is formed in 64 bits so that a tall page at high resolution does not overflow.
int32_t epson_test::page_lines(const page_setup &s) const {
  return static_cast<int32_t>(static_cast<int64_t>(s.height - s.min_bottom - s.min_top) * s.dpi_y / 1000);
}

void epson_test::make_records(const page_setup &s) {
  strcpy(doc.module, "Epson");
  // Copies at most one byte less than the field holds; the terminator of a long name is the zero
  // SetUp left in the last byte.
  strncpy(doc.printer_id, s.model, sizeof doc.printer_id - 1);
  strcpy(doc.job_name, "test page");
  strcpy(doc.user_name, "tester");
  doc.copies = 1;
  doc.driver_params[0] = s.param;
  doc.driver_params[2] = s.head_offset;
  page.page_number = 1;
  page.color_mode = s.color_mode;
  page.width = s.width, page.height = s.height;
  page.margin_left = page.margin_right = page.margin_top = page.margin_bottom = s.margins;
  page.min_margin_top = s.min_top, page.min_margin_bottom = s.min_bottom, page.min_margin_left = s.min_left;
  page.printer_dpi_x = page.dither_dpi_x = page.color_dpi_x = s.dpi_x;
  page.printer_dpi_y = page.dither_dpi_y = page.color_dpi_y = s.dpi_y;
  page.printer_line_width = s.pixels;
  page.printer_page_height = page_lines(s);
  page.cartridge_params[0] = page.cartridge_params[2] = s.nozzles;
  page.cartridge_params[1] = page.cartridge_params[3] = s.pitch;
  page.mode_params[0] = s.dot_size;
  page.mode_params[1] = s.weave_code;
  page.mode_params[2] = s.mode_value2;
  snprintf(page.weave, sizeof page.weave, "%s", s.weave.c_str());
  ch.numchannels = ch.orgchannels = static_cast<uint16_t>(s.inks.size());
  for (size_t c = 0; c < s.inks.size(); ++c) {
    ch.channel[c].ink = ch.channel[c].output_ink = s.inks[c];
    ch.channel[c].bits = static_cast<uint8_t>(s.bits);
    ch.channel[c].planes = 1;
    ch.channel[c].level_count = static_cast<uint8_t>(s.bits == 2 ? 4 : 2);
  }
  line_bits = s.bits;
}

void epson_test::make_dots(const page_setup &s, uint32_t seed, int32_t density) {
  // All draws come from this one generator in a fixed order, so a seed repeats its page; adding or
  // moving a draw changes the dots after it.
  std::mt19937 gen(seed);
  const int32_t lines = page_lines(s);
  const uint32_t bytes_per_line = static_cast<uint32_t>((s.bits * s.pixels + 7) / 8);
  rows.assign(s.inks.size(), {});
  for (size_t c = 0; c < s.inks.size(); ++c) {
    rows[c].assign(static_cast<size_t>(lines), std::vector<uint8_t>(bytes_per_line, 0));
    for (int32_t y = 0; y < lines; ++y) {
      // some lines stay empty, as white stripes of a real page do
      if (gen() % 9 == 0) continue;
      for (int32_t x = 0; x < s.pixels; ++x) {
        if (static_cast<int32_t>(gen() % 100) >= density) continue;
        int code = s.bits == 2 ? 1 + static_cast<int>(gen() % 3) : 1;
        int bit = x * s.bits;
        // Dots are packed from the high bit down. With 2 bits, dot 5 starts at bit 10: byte 1,
        // shift 8 - 2 - 2 = 4.
        rows[c][y][bit / 8] |= static_cast<uint8_t>(code << (8 - s.bits - bit % 8));
      }
    }
  }
}

int32_t epson_test::print_document(epson_class &driver, int32_t pages) {
  int32_t r = driver.begin_document(&port, &doc);
  if (r) return r;
  for (int32_t p = 0; p < pages; ++p) {
    page.page_number = p + 1;
    if ((r = driver.begin_page(&page, &ch)) != 0) return r;
    for (size_t y = 0; rows.size() && y < rows[0].size(); ++y) {
      z_pass z;
      memset(&z, 0, sizeof z);
      z.numchannels = ch.numchannels;
      bool empty = true;
      for (int c = 0; c < ch.numchannels; ++c) {
        z.channel[c].info = ch.channel[c];
        z.channel[c].length = static_cast<uint32_t>(rows[c][y].size());
        z.channel[c].data = rows[c][y].data();
        for (uint8_t b : rows[c][y]) empty = empty && b == 0;
      }
      // Empty lines with an odd index take the driver's empty-line call, those with an even index
      // go as zero bytes, so a page can exercise both ways.
      r = empty && (y % 2) ? driver.print_empty_line() : driver.print_line(&z);
      if (r) return r;
    }
    if ((r = driver.end_page()) != 0) return r;
  }
  r = driver.end_document();
  // The flush runs even when end_document failed, but that earlier error is the one returned.
  int32_t f = port.flush(0);
  return r ? r : f;
}

}  // namespace epsontest
