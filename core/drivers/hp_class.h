// The HP driver: inkjet PCL 3 / PCL3GUI, PCL printers with a PJL job, and large-format
// printers with PJL settings and PCL3GUI raster. Dithered channels go out as planes in
// PackBits, contone lines as pixels in delta-row or the seed-row pixel methods 10 and 15.
#pragma once

#include <cstdint>

#include "core/raster/printer_class.h"

#define HP_INKS 12
#define HP_MAX_PLANES 8
#define HP_MAX_PENDING 1000

struct hp_head_buffer {
  uint8_t ink;
  uint16_t rows;
  uint16_t planes;
  int16_t row_offset;
  uint16_t collected;
  uint32_t size;                  // bytes of each plane buffer
  uint32_t max_bytes;             // the longest plane it takes
  uint8_t *plane[2 * HP_MAX_PLANES];  // rows x planes compressed buffers
  int32_t length[2 * HP_MAX_PLANES];
};

struct hp_page_values {
  int32_t channels, contone, pixel_size, layout, method;
  int32_t black_x, black_y, color_x, color_y, x_ratio, y_ratio;
  int32_t black_bits, color_bits, black_planes, color_planes, black_levels, color_levels;
  int32_t components, unit, line_width, color_line_width, top_margin;
  int32_t frame_width, frame_height, page_width, page_height, width_100, height_100;
  int32_t borderless, value_a, value_b;
  int32_t economy, contone_mode, gloss, shingling, source, cutter, bin, size_code;
  int32_t quality, medium, depletion, paper_extra, keys[6];
  int32_t config_byte;
  uint8_t ink_table[HP_INKS];
  uint8_t handback[2];
};

class hp_class : public printer_class {
 public:
  hp_class();
  ~hp_class() override;

  int32_t driver_document_start() override;
  int32_t driver_document_end() override;
  int32_t driver_exit_sequence(uint8_t *dest, uint32_t capacity, uint32_t *trailing) override;
  int32_t driver_page_start() override;
  int32_t driver_page_end() override;
  int32_t driver_print_line() override;
  int32_t driver_print_empty_line() override;
  int32_t driver_get_abort_sequence(uint8_t **block, uint32_t *length) override;

  // the seed-row pixel methods: encode `row` (n pixels of `size` bytes) against `seed`,
  // then copy the row into the seed; the result is the number of output bytes
  static uint32_t compress_method10(uint32_t n, uint8_t *row, uint8_t *seed, uint8_t *out);
  static uint32_t compress_method15(uint32_t n, uint32_t size, uint8_t *row, uint8_t *seed, uint8_t *out);
  static uint32_t method_buffer_size(uint32_t n, uint32_t size) { return n * (size + 1) + n / 255 + 16; }
  static const char *pjl_value_name(int32_t kind, int32_t value);

  const hp_page_values &info() const { return hp; }

 private:
  int32_t model_is(const char *name) const;
  void setup_printer_info();
  int32_t alloc_head_buffers();
  void free_head_buffers();
  void put_text(const char *text);
  void put_format(const char *format, int32_t a = 0, int32_t b = 0, int32_t c = 0);
  void put_be(int32_t value, int32_t bytes);
  void put_raster_config();
  void setup_page();
  void setup_page_large_format();
  int32_t head_addline(int32_t empty);
  int32_t contone_line(int32_t empty);
  int32_t finish_line();
  int32_t write_raster_line();
  int32_t front_side() const;

  hp_page_values hp;
  int32_t mode, level, duplex, copies, page_counter;
  int32_t line_counter, pending;
  char *text;
  hp_head_buffer heads[ACCESS_MAX_CHANNELS];
  int32_t head_count;
  uint8_t *contone_row, *contone_out, *contone_seed;
  int32_t seed_valid;
  channelinfo_entry black_entry;
};
