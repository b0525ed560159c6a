// A decoder of the Epson ESC/P 2 raster language, written from the language: it plays
// a byte stream back into the dots each page would print, per colour, so that tests
// can compare what a driver sends with the dots it meant to print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace escp2 {

// The dots of one colour of one page: key (row, column) in the page's dot grid; the
// value is the dot code (1 for on/off data, 1-3 for 2-bit variable dots). The row is
// counted in vertical units from the top margin, the column in horizontal units from
// the left margin.
struct plane {
  std::map<std::pair<int64_t, int64_t>, int> dots;
  int64_t overprinted = 0;  // dots printed onto a place that already held one
};

struct remote_command {
  std::string name;  // two letters
  std::vector<uint8_t> data;
};

struct page {
  std::map<int, plane> colours;  // by colour code as the printer takes it
  int64_t page_length = 0;       // page units
  int64_t top_margin = 0, bottom_margin = 0;
  int64_t paper_width = 0, paper_length = 0;  // ESC ( S, page units
  int horizontal_unit = 0, vertical_unit = 0;  // units per inch of the page's dot places
};

struct state {
  // units in fractions of an inch
  int page_unit = 360, vertical_unit = 360, horizontal_unit = 360;
  int raster_base = 0, raster_v = 0, raster_h = 0;  // ESC ( D
  int colour = 0;
  int dot_size = 0;
  int graphics = 0;
  int unidirectional = 0;
  int microweave = 0;
  int print_method = -1;
  int64_t x = 0, y = 0;  // horizontal units from the left margin, vertical units from the top margin
};

struct result {
  std::vector<page> pages;
  std::vector<remote_command> remote;
  std::vector<std::string> ejl;
  std::vector<std::string> errors;
  std::vector<std::string> commands;  // every command in order, for tests of the sequence
  state last;
};

// What the decoder must know of the printer's head: colours whose nozzle rows stand
// lower on the head than the head position, by colour code, in vertical units.
struct head_geometry {
  std::map<int, int64_t> row_offset;
};

// Decodes a whole stream. Returns 0, or the number of errors found (each in
// result.errors: an unknown command, a raster block that runs past the end, ...).
int decode(const uint8_t *data, size_t size, result &out);
int decode(const uint8_t *data, size_t size, result &out, const head_geometry &head);

// Decompresses TIFF PackBits until `want` bytes came out; false when the data ends first.
bool unpack_bits(const uint8_t *&p, const uint8_t *end, size_t want, std::vector<uint8_t> &out);

}  // namespace escp2
