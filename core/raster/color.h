// The per-line colour conversion of a print access: 32-bit or 64-bit input pixels to
// 16-bit ink values per output channel (channels interleaved), through the page's
// table_class. Each distinct pixel is converted once: white and black have fixed
// results, a pixel equal to its left neighbour reuses that result, and other pixels go
// through a 4999-slot cache keyed by the pixel. Also reports the non-white span of
// each line, scales lines to the output width and adds up the ink of the page.
#pragma once

#include <cstdint>

#include "core/raster/table.h"

#define COLOR_CACHE_SLOTS 4999

struct color_line_info {
  int32_t all_white;
  int32_t white_or_black;  // only white and black pixels
  uint32_t span_start;     // first non-white pixel
  uint32_t span_length;    // up to and including the last non-white pixel
};

// Ink of the page per channel in per mille of full coverage of every converted pixel.
struct ink_usage_record {
  uint32_t pixel_total;
  int32_t channel[ACCESS_MAX_CHANNELS];
  uint8_t black_code;   // filled by the print access from the channel info
  uint8_t driver_flag;
};

class color_class {
 public:
  color_class();
  ~color_class();

  int set_table(table_class *table);
  int begin_page(uint32_t x_offset, uint32_t capacity);
  uint16_t *convert_line(const void *pixels, uint32_t count, int wide);
  uint16_t *convert_line_scaled(const void *pixels, uint32_t count, uint32_t width, const int16_t *repeat, int wide);
  uint16_t *scale_line(uint32_t count, uint32_t width, const int16_t *repeat);
  const color_line_info *get_line_info() const { return &line_info; }
  void count_bitmap_dots(const uint8_t *line, uint32_t count);
  void get_ink_usage(ink_usage_record *record) const;
  void end_page();

  int get_channels() const { return channels; }
  // page statistics, for the log and tests
  int32_t get_cache_hits() const { return cache_hits; }
  int32_t get_cache_misses() const { return cache_misses; }
  int32_t get_same_as_left() const { return same_as_left; }
  uint32_t get_pixel_total() const { return pixel_total; }

 private:
  int alloc_cache();
  void free_buffers();
  template <int N, typename P>
  uint32_t convert_pixels(const P *pixels, uint32_t count);
  uint32_t convert_any(const void *pixels, uint32_t count, int wide);
  void scale_up_line(uint32_t count, uint32_t width, const int16_t *repeat);
  void finish_line(uint32_t count);
  void add_dots(int c, uint64_t amount);
  int channel_ink(int c) const;

  uint32_t x_offset;
  uint32_t capacity;
  int32_t buffer_size;
  uint16_t *color_buffer;
  uint16_t *scaled_buffer;
  table_class *table;
  int32_t channels;
  uint32_t *cache_keys8;
  uint16_t *cache_values8;
  uint64_t *cache_keys16;
  uint16_t *cache_values16;
  uint32_t *slot_stretch;  // per cache slot: the last stretch of a line that read it
  uint32_t stretch_id;
  uint16_t white_values[ACCESS_MAX_CHANNELS];
  uint16_t black_values[ACCESS_MAX_CHANNELS];
  int32_t white_count;
  int32_t black_count;
  int32_t leading_white;
  int32_t white_run;
  color_line_info line_info;
  uint32_t pixel_total;
  int32_t page_white;
  int32_t page_black;
  int32_t same_as_left;
  int32_t cache_hits;
  int32_t cache_misses;
  int32_t dot_sums[ACCESS_MAX_CHANNELS];
  int32_t overflows[ACCESS_MAX_CHANNELS];
  uint8_t input_mode;
  uint8_t white_channel_mode;
  int32_t overlay;
  uint8_t *bits_in_byte;
};
