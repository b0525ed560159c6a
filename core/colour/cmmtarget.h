// The chart printer: colour charts, calibration targets and test pages drawn as a
// display list of simple objects in layout units of 1/1000 inch, fitted to the page and
// rendered line by line into a print access that the caller opened (and closes).
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/colour/cmm.h"

class pdrive;
struct channelcurves;

#define CMMTARGET_TEXT_SIZE 260
#define CMMTARGET_PATCHES 20000
#define CMMTARGET_GLYPH_W 6
#define CMMTARGET_GLYPH_H 10

// The options of a chart, handed over with the command word.
struct chart_options {
  char order_number[CMMTARGET_TEXT_SIZE];  // the first 19 characters enter the chart code
  char customer_name[CMMTARGET_TEXT_SIZE];
  char customer_email[CMMTARGET_TEXT_SIZE];
  char ink_maker[CMMTARGET_TEXT_SIZE];
  char ink_name[CMMTARGET_TEXT_SIZE];
  char paper_maker[CMMTARGET_TEXT_SIZE];
  char paper_name[CMMTARGET_TEXT_SIZE];
  int32_t ink_limit;    // percent; 0 = the chart's default
  int32_t hq_mode;      // bits 0-1 high-quality level, bits 2-3 separation flags
  int32_t paper_class;  // description id; 95 is the CD/DVD class
};

// A patch's inks as the separation exchanges them with the colour engine (0..255).
struct chart_inks {
  int32_t k, c, m, y, lc, lm, lk, lk2, lk3;
  int32_t flag;
};

// object kinds
enum {
  CMMT_RGB = 0,
  CMMT_CMYK = 2,
  CMMT_INK8 = 4,       // 8-bit value to 15 bits
  CMMT_INK8_MAX = 5,   // the same, printed with the largest drop only
  CMMT_INK8_CURVE = 6, // 8-bit value to 12 bits, through the channel curves
  CMMT_INK10 = 7,      // tenths (0..2550) to 15 bits
  CMMT_INK10_CURVE = 8 // tenths to 12 bits, through the channel curves
};

// object shapes
enum { CMMT_RECT = 0, CMMT_GLYPH = 1, CMMT_OCTAGON = 2, CMMT_BARS = 3, CMMT_DIAMOND = 4, CMMT_IMAGE = 5 };

struct cmmtarget_object {
  cmmtarget_object *next;
  int32_t x, y, width, height;  // layout units until the page is fitted, then pixels
  int16_t kind;
  uint16_t c0, c1, c2, c3;  // kind 0: -, R, G, B; kind 2: K, C, M, Y; kinds 4-8: -, channel, value
  int16_t rotated;
  int16_t glyph;
  int16_t shape;
  int32_t image_width, image_height;
  uint8_t *image_data;  // owned; one grey byte per pixel
  uint8_t image_value;
};

// One patch of a chart made from a patch table.
struct cmmtarget_patch {
  int16_t v[12];
};

class cmmtarget {
 public:
  cmmtarget(pdrive *access, FILE *progress);
  ~cmmtarget();
  cmmtarget(const cmmtarget &) = delete;
  cmmtarget &operator=(const cmmtarget &) = delete;

  int alloc();
  int print_page(const char *command, const chart_options *options);
  int print_page();
  int print_driver_info(const chart_options *options, int32_t y);

  // ink separation of chart patches
  void print_profile_quillverse(int32_t ink_limit, int32_t *channels);
  void separate_patch(chart_inks *inks, int32_t flag, int32_t ink_limit, int32_t channels, int32_t *values);

  // display list
  cmmtarget_object *add_object(int32_t x, int32_t y, int32_t width, int32_t height, int kind, int c0, int c1, int c2,
                               int c3, int shape = CMMT_RECT);
  // a text of height h from x; wraps at the layout width to wrap_x one line lower;
  // returns the y of the last line
  int32_t add_text(int32_t x, int32_t y, int32_t h, const char *text, int32_t wrap_x);
  // an owned copy of a grey image
  cmmtarget_object *add_image(int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t *grey,
                              int32_t image_width, int32_t image_height, uint8_t value);
  void clear_list();
  int32_t count_objects() const;

  // A chart page: colour model, input mode, begin_page; 0 or the access's error.
  int begin_chart_page(int cmyk, int32_t input_mode);
  int end_chart_page();

  // The clock of the chart headers: a set clock makes them reproducible; clear_clock
  // goes back to the local time.
  void set_clock(int day, int month, int year, int hour, int minute);
  void clear_clock();

  // the last header's chart code, check value and profile code
  const char *get_chart_code() const { return chart_code; }
  int get_check_value() const { return check_value; }
  const char *get_profile_code() const { return profile_code; }
  static int chart_check_value(const char *code);

  pdrive *get_access() const { return access; }
  void set_rotation(int on) { rotation = on ? 1 : 0; }
  void set_cmyk(int on) { cmyk_model = on ? 1 : 0; }
  int32_t get_raster_width() const { return raster_width; }
  int32_t get_raster_height() const { return raster_height; }

  // layout
  int32_t layout_width;
  int32_t rows_per_page;
  int32_t small_patches_per_row;
  int32_t small_layout;

  // patch buffer of the patch-table charts
  cmmtarget_patch *patches;
  int32_t patch_count;
  int32_t patch_rows;

  // separation mode from the chart options
  int32_t hq_level;
  int32_t separation_flags;

  // screen-printing test pages
  void *main_screen;
  void *second_screen;
  uint16_t *screen_line;
  int32_t curve_mode;
  int32_t curve_parameter;
  uint8_t curve[256];

 private:
  typedef int (cmmtarget::*chart_function)(const chart_options *options);
  struct command_entry {
    const char *word;
    chart_function chart;
  };
  static const command_entry commands[];

  int print_calib(const chart_options *options);
  void calib_range(int32_t x, int32_t y, int32_t w, int32_t h, int channel, int lo, int hi, int steps, int kind);
  int chart_not_built(const chart_options *options);

  void fit_page();
  int alloc_buffers();
  void free_buffers();
  int draw_object(cmmtarget_object *o, int32_t l, int32_t *flags);
  void draw_span(const cmmtarget_object *o, int32_t from, int32_t count, int32_t *flags);
  void put_pixel(const cmmtarget_object *o, int32_t x, int32_t *flags);
  void draw_source(const cmmtarget_object *o, int32_t l, int32_t *flags);
  uint16_t direct_value(int kind, int value) const;
  void build_font();
  void now(int *day, int *month, int *year, int *hour, int *minute) const;
  int header_ranges(char *line, size_t size);
  void release(cmmtarget_object *o);

  pdrive *access;
  FILE *progress;
  cmmtarget_object *list;
  int32_t raster_width;
  int32_t raster_height;
  uint8_t *scan_buffer;
  uint16_t *raw_buffer;
  int32_t channels;
  int32_t line_width;
  uint8_t font[16 * CMMTARGET_GLYPH_W * 16 * CMMTARGET_GLYPH_H];
  int32_t glyph_w, glyph_h;
  int32_t rotation;
  int32_t cmyk_model;
  cmm_class engine;
  int32_t clock_set;
  int32_t clock[5];
  char chart_code[64];
  int32_t check_value;
  char profile_code[64];
  const char *current_command;
};
