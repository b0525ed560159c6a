// A decoder of the Epson ESC/P 2 raster language, written from the language: it plays
// a byte stream back into the dots each page would print, per colour, so that tests
// can compare what a driver sends with the dots it meant to print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace escp2 {

using dot_key = std::pair<int64_t, int64_t>;  // (row, column)

// The dots of one colour as two bit planes per row (a page at 1440 x 720 dpi takes a few
// hundred megabytes, not a record per dot). It reads like a map from (row, column) to the
// dot code: find, count, size, ordered iteration by row then column, and comparison with
// such a map.
class dot_map {
 public:
  using key_type = dot_key;
  using value_type = std::pair<dot_key, int>;

  // the dots of one row from `first` on: bit i of the words is column first + i
  struct row_bits {
    int64_t first = 0;
    std::vector<uint64_t> low, high;  // bit 0 and bit 1 of each dot code
  };
  using row_map = std::map<int64_t, row_bits>;

  class const_iterator {
   public:
    using value_type = dot_map::value_type;
    using reference = const value_type &;
    using pointer = const value_type *;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    const_iterator() = default;
    reference operator*() const { return cur; }
    pointer operator->() const { return &cur; }
    const_iterator &operator++();
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++*this;
      return t;
    }
    bool operator==(const const_iterator &o) const { return row == o.row && bit == o.bit; }
    bool operator!=(const const_iterator &o) const { return !(*this == o); }

   private:
    friend class dot_map;
    const_iterator(const row_map *rows, row_map::const_iterator r, int64_t b) : rows(rows), row(r), bit(b) {}
    void settle();  // moves to the first dot at or after (row, bit)
    const row_map *rows = nullptr;
    row_map::const_iterator row;
    int64_t bit = 0;  // index into the row's words
    value_type cur;
  };
  using iterator = const_iterator;

  // ORs `code` into the dot at (row, column); true when the place already held a dot
  bool put(int64_t row, int64_t column, int code);
  // the row's bits for fast writers: dots go in with put_in
  row_bits &row(int64_t y) { return rows_[y]; }
  bool put_in(row_bits &r, int64_t column, int code);

  int at(int64_t row, int64_t column) const;  // 0 for no dot
  const_iterator find(const dot_key &k) const;
  size_t count(const dot_key &k) const { return at(k.first, k.second) ? 1 : 0; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const_iterator begin() const;
  const_iterator end() const { return const_iterator(&rows_, rows_.end(), 0); }
  const row_map &rows() const { return rows_; }

  bool operator==(const std::map<dot_key, int> &m) const;
  bool operator==(const dot_map &o) const;

 private:
  row_map rows_;
  size_t count_ = 0;
};

// The dots of one colour of one page: key (row, column) in the page's dot grid; the
// value is the dot code (1 for on/off data, 1-3 for 2-bit variable dots). The row is
// counted in vertical units from the top margin, the column in horizontal units from
// the left margin.
struct plane {
  dot_map dots;
  int64_t overprinted = 0;  // dots printed onto a place that already held one
  int bits = 1;             // bits per dot of its raster data (2: three drop sizes)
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
  int dot_size = 0;                            // ESC ( e at the page's first raster
  int page_unit = 0;                           // ESC ( U at the page's rasters
  int raster_base = 0, raster_v = 0, raster_h = 0;  // ESC ( D at the page's rasters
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
// lower on the head than the head position, by colour code, in 1/unit inch, or in the
// page's vertical units where unit is 0.
struct head_geometry {
  std::map<int, int64_t> row_offset;
  int unit = 0;
};

// The Stylus Photo 1400's head as the driver lays it out: black, cyan and light magenta
// 2/360 inch below light cyan, magenta and yellow, the head position.
inline head_geometry stylus_photo_1400_head() { return head_geometry{{{0x00, 2}, {0x02, 2}, {0x11, 2}}, 360}; }

// Decodes a whole stream. Returns 0, or the number of errors found (each in
// result.errors: an unknown command, a raster block that runs past the end, ...).
int decode(const uint8_t *data, size_t size, result &out);
int decode(const uint8_t *data, size_t size, result &out, const head_geometry &head);

// A decoded page drawn as the print would look: RGB rows of `width` pixels; one pixel per
// dot place (scale 0) or square pixels at `scale` dpi, each the mean of the places it
// covers; grid_x, grid_y: the dot grid's resolution when the caller knows it (0: from the
// page's units). False for a page without dots that names no paper.
struct picture {
  int width = 0, height = 0;
  double xdpi = 0, ydpi = 0;
  std::vector<uint8_t> rgb;
  // on a sheet: the printable area the page sets, in pixels of the picture (it may reach
  // past the sheet on a borderless page): columns [left, right), rows [top, bottom)
  bool sheet = false;
  int frame_left = 0, frame_top = 0, frame_right = 0, frame_bottom = 0;
};
// What the stream does not say of the sheet: where the printer's horizontal position 0
// lies (its left margin) and its right margin, in inches from the sheet's edges. A page
// that names its paper (ESC ( S) is drawn whole at its size with the printable area's
// frame; without one the picture holds the dots only.
struct sheet_edges {
  double left = 0, right = 0;
  // the sheet, when it is not the named paper (inches); the named paper lies centred on it
  double sheet_width = 0, sheet_length = 0;
};
// The printer's margins for the job's pages. On a borderless job (a non-zero "FP" edge
// value among its remote commands) the named paper is the printed area with its overprint,
// the dots begin at its left edge and no margin applies; the sheet is the one of the
// remote "MI" size code, when the code names one.
sheet_edges printer_edges(const result &r, double left_margin, double right_margin);
// the ink of the synthetic printer of the sample colour data (tools/qvmgen/ink_model.h)
// that prints a colour code, or -1
int model_ink(int code);
// The share of its place that a dot of each code 0..3 covers on a page of dot-size value
// dot_size: 1-bit dots fill it, 2-bit codes are the small, medium and large drops the
// printer fires for that value (tools/escp2/escp2_drops.h).
void drop_cover(int dot_size, int bits, double cover[4]);
// drops: the share of a full dot that the codes 1, 2 and 3 of 2-bit dots print (an explicit
// override for experiments), or null for the drops of the page's dot-size value
bool render(const page &pg, int scale, int grid_x, int grid_y, picture &out, const double *drops = nullptr,
            const sheet_edges &edges = {});

// Decompresses TIFF PackBits until `want` bytes came out; false when the data ends first.
bool unpack_bits(const uint8_t *&p, const uint8_t *end, size_t want, std::vector<uint8_t> &out);

}  // namespace escp2
