// Amplitude-modulated halftone screens and the stochastic threshold tile.
//
// A screen cell rotated by its angle is stored as two rectangular tiles (the upper
// and the lower tile) that tile the plane like a parallelogram; walking them row by
// row reproduces the rotated screen without rotating anything per pixel.
#pragma once

#include <cstdint>

class halftone {
 public:
  halftone();
  ~halftone();
  halftone(const halftone &) = delete;
  halftone &operator=(const halftone &) = delete;

  int compute_parameters(uint16_t xres, uint16_t yres, int32_t lpi, int32_t angle, int32_t shape,
                         int32_t max_in, int32_t max_out);
  int compute_stochastic_parameters(int32_t xres, int32_t yres, int32_t lpi, int32_t tile_width,
                                    int32_t tile_height, int32_t x_repeat, int32_t y_repeat, int32_t maximum,
                                    uint16_t *first, uint16_t *second);
  int copy_from(const halftone &other);
  void screen_line(const uint16_t *values, uint16_t *output, int32_t count, int32_t stride);
  void skip_line();

  // geometry, for the print access's log and for tests
  int32_t get_upper_x() const { return upper_x; }
  int32_t get_upper_y() const { return upper_y; }
  int32_t get_lower_x() const { return lower_x; }
  int32_t get_lower_y() const { return lower_y; }
  uint32_t get_divisor() const { return divisor; }
  uint32_t get_angle_flag() const { return angle_flag; }
  const uint16_t *get_upper_tile() const { return upper_tile; }
  const uint16_t *get_lower_tile() const { return lower_tile; }

  static double spot_function(uint32_t angle_flag, int32_t shape, int32_t ux, int32_t uy, int32_t lx, int32_t ly,
                              double x, double y);

 private:
  void free_tiles();
  void reset_walk();
  void advance_row();
  void compute_cell_thresholds(int32_t shape, int32_t maximum);

  int16_t max_out;
  int32_t upper_x, upper_y, lower_x, lower_y;
  uint32_t divisor;
  uint32_t angle_flag;
  uint16_t *upper_tile;
  uint16_t *lower_tile;
  int32_t walk_in_lower, walk_row, walk_column;
};
