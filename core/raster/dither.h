// Dithering: turns lines of 15-bit ink values into the printer's dot codes per channel,
// by error diffusion at the channels' dot levels or by ordered patterns, and prints
// pure black-and-white lines through precomputed byte expansion tables.
#pragma once

#include <cstdint>

#include "core/config/access.h"

#define DITHER_TABLE_SIZE 2048

// How a page is dithered: resolutions and the road.
struct dither_method {
  int32_t dither_xres;
  int32_t dither_yres;
  int32_t input_xres;  // resolution of the incoming colour lines
  int32_t input_yres;
  int32_t ordered;          // dithering mode 1-3
  int32_t error_diffusion;  // dithering mode 0: also the joint cyan/magenta walk
};

// A level table read as steps: the level of index j (256 and up, the positive values)
// is the number of bounds at or below j; code and value per level. Found from the built
// table itself, for walks that compute the level instead of loading it.
struct dither_level_steps {
  int32_t usable;  // the table has at most four steps from 256 on
  int32_t bound[3];
  uint8_t code[4], value[4];
};

struct dither_chain;

// Whether error diffusion may take its vector walks where the processor has AVX2 (the
// default); 0 keeps it on the scalar road, which gives the same dots. For tests.
void dither_allow_vector_walks(int on);

class dither_class {
 public:
  dither_class();
  ~dither_class();
  dither_class(const dither_class &) = delete;
  dither_class &operator=(const dither_class &) = delete;

  int set_channelinfo(const channelinfo *info, int32_t min_drop_size);
  int set_dithermethod(const dither_method *method);
  int begin_page(uint32_t x_offset, uint32_t capacity);
  int set_regular_dither_info(const uint8_t *row, uint16_t width, int16_t x_offset, int32_t maximum);
  int set_regular_dither_info16(const uint16_t *row, uint16_t width, int16_t x_offset, int32_t maximum);
  void set_max_drop_only(int32_t on);
  // values: the interleaved line from pixel 0; the span is [x_offset, x_offset + count)
  z_pass *dither_line(const uint16_t *values, uint32_t count, uint32_t x_offset);
  // bitmap: 1 bit per pixel of the span, pixel x_offset in the most significant bit
  z_pass *dither_bitmap_line(const uint8_t *bitmap, uint32_t count, uint32_t x_offset, int32_t invert);
  void skip_line();
  void end_page();

  const channelinfo &get_channelinfo() const { return info; }
  const uint32_t *get_level_table(int channel) const { return level_table[channel]; }

 private:
  struct span {
    uint32_t offset;
    uint32_t count;
  };

  void free_page();
  int prepare_pattern(uint16_t width, int16_t offset);
  void build_level_tables(int c);
  void build_ordered_tables(int c);
  void build_fast_expand(int c);
  void interpolate_columns(uint16_t *line, uint32_t offset, uint32_t count);
  void seed_error_margins(int c, span now, span before);
  // A channel's error cell: in its error line, or in the six-lane walk's cells while
  // they hold the line from one line to the next.
  int16_t &error_cell(int c, int32_t x) {
    return held_lane[c] >= 0 ? group_errors[8 * (x + 4) + held_lane[c]] : error_line[c][x];
  }
  void release_cells();
  void error_diffusion();
  void ordered_dither();
  void diffuse_channel_pair(int c, span s, int reverse, int32_t min_drop_c, int32_t min_drop_m, uint8_t *codes_c,
                            uint8_t *codes_m);
  void pack_levels(int c, const uint8_t *codes, uint32_t count, uint32_t offset);
  static void find_level_steps(const uint32_t *table, dither_level_steps *st);
  void diffuse_four(dither_chain *group, const dither_level_steps *const *st, span s, int reverse,
                    struct pair_chain *pair);
  void direct_values(int c, span s);
  int effective_bits(int c) const;
  uint32_t noise(uint32_t amplitude);

  z_pass line;

  // line state
  const uint16_t *input;
  uint32_t count;
  uint32_t x_offset;
  uint16_t *pattern;
  int16_t pattern_offset;
  uint16_t pattern_width;
  uint16_t pattern_capacity;

  // bitmap road and sizes
  uint32_t bitmap_rows[ACCESS_MAX_CHANNELS][8];
  uint32_t *expand[ACCESS_MAX_CHANNELS];
  uint32_t bitmap_row;
  uint32_t page_x_offset;
  uint32_t capacity;
  uint32_t buffer_size;
  uint32_t channels;

  channelinfo info;
  dither_method method;

  // per channel tables and buffers
  uint32_t *base_rest[ACCESS_MAX_CHANNELS];
  uint8_t *next_level[ACCESS_MAX_CHANNELS];
  int16_t *error_line[ACCESS_MAX_CHANNELS];  // 4 spare cells on each side
  uint32_t *level_table[ACCESS_MAX_CHANNELS];
  uint32_t *largest_drop[ACCESS_MAX_CHANNELS];
  uint8_t *output[ACCESS_MAX_CHANNELS][ACCESS_MAX_PLANES];

  // per line flags
  uint32_t max_drop_only;
  uint32_t black_parity;
  uint32_t colour_parity;
  uint8_t *temp_plane[3];
  uint8_t *codes_line[ACCESS_MAX_CHANNELS];  // the dot codes of each channel's line
  dither_level_steps steps[ACCESS_MAX_CHANNELS][2];  // of level_table, of largest_drop
  int16_t *group_errors;  // four channels' error lines interleaved, 4 spare cells a side
  uint32_t *group_codes;  // four channels' codes interleaved
  int32_t *pair_terms;    // the joint walk's terms that do not wait for the errors
  int8_t held_lane[ACCESS_MAX_CHANNELS];  // the lane of group_errors that holds a channel's errors, -1 none
  uint32_t halve_x;
  uint32_t halve_y;
  uint32_t line_parity;
  span colour_span;  // reduced colour span of the current line
  span previous_black;
  span previous_colour;
  span pair_span;  // span of the first line of a vertical pair
  int32_t first_line;
  int32_t skip_colours;
  uint16_t *interpolation[2];
  uint32_t noise_state;
};
