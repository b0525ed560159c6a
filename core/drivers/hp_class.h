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
  // label printers: centre offset, top skip and label length in lines
  int32_t label_centre, label_skip, label_length, spitting;
};

// the label settings of the page info, in record order
enum hp_label_field {
  LABEL_CUT_AFTER_PRESENT, LABEL_PRINT_MODE, LABEL_UNITS, LABEL_MARK_ADJUSTMENT, LABEL_KEY_908,
  LABEL_LEADING_EDGE, LABEL_LEFT_OFFSET, LABEL_EDGE_DETECTION,
  LABEL_MARK_MODE, LABEL_GAP, LABEL_INK_LEVEL, LABEL_SPITTING, LABEL_ROTATE, LABEL_HEAD_HEIGHT,
  LABEL_START_PRINT, LABEL_JOB_HOLD,
  LABEL_LEADING_BLANKS, LABEL_PAUSE_AFTER_BLANKS, LABEL_TRAILING_BLANKS, LABEL_PRINT_SPEED,
  LABEL_AUTO_PRESENT, LABEL_PRESENT_TIME, LABEL_PRESENT_DISTANCE, LABEL_PRESENT_SPEED,
  LABEL_COLOUR_MODE, LABEL_OVERSPRAY, LABEL_BRIGHTNESS, LABEL_CONTRAST, LABEL_CYAN, LABEL_MAGENTA,
  LABEL_YELLOW, LABEL_BLACK_LEVEL, LABEL_RESERVED1, LABEL_RESERVED2, LABEL_RESERVED3, LABEL_PRINTER_SETTING,
  LABEL_FIELDS
};

class hp_class : public printer_class {
 public:
  hp_class();
  ~hp_class() override;

  int32_t driver_control() override;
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
  const pageinfo &page_info() const { return page; }
  // the ink levels of a status reply into words 69 to 72; 0, or -2 without levels
  int32_t parse_ink_reply(const char *reply, int32_t n);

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

  // maintenance requests
  int32_t word(int32_t n) const;
  void set_word(int32_t n, int32_t v);
  int32_t read_ink_levels();
  int32_t panel_command();
  int32_t clean(int32_t level);
  int32_t align();
  int32_t align_values(int32_t kind);

  // label printers
  void label_text(const char *text);
  void label_job_header();
  void nerovale_init();
  void background_spitting(uint32_t width);
  int32_t label_line_hidden() const;

  // device data
  int32_t device_data_header();
  int32_t device_data_line(int32_t empty);

  hp_page_values hp;
  int32_t mode, level, duplex, copies, page_counter;
  int32_t line_counter, pending;
  char *text;
  hp_head_buffer heads[ACCESS_MAX_CHANNELS];
  int32_t head_count;
  uint8_t *contone_row, *contone_out, *contone_seed;
  int32_t seed_valid;
  channelinfo_entry black_entry;
  int32_t label_result;  // first failure while the label job header went out
  int32_t ddd_header_due, ddd_width, ddd_height, ddd_cmyk, ddd_lines;
  uint8_t *ddd_buffer;
};
