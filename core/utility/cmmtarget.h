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

// object kinds
enum {
  CMMT_RGB = 0,
  CMMT_CMYK = 2,
  CMMT_INK8 = 4,       // 8-bit value to the access's ink scale
  CMMT_INK8_MAX = 5,   // the same, printed with the largest drop only
  CMMT_INK8_CURVE = 6, // 8-bit value, through the channel curves
  CMMT_INK10 = 7,      // tenths (0..2550) to the access's ink scale
  CMMT_INK10_CURVE = 8 // tenths, through the channel curves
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

// One record of the evaluation target: the patch in percent of C, M, Y, K with its
// reference Lab under D50 and its kind (0 ordinary, 1 primary, 2 paper white, 3 grey
// balance, 4 not evaluated).
struct evaluation_record {
  const char *name;
  float c, m, y, k;
  float L, a, b;
  int kind;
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
  // the chart of a command word; a chart may write its defaults back into the options
  int print_page(const char *command, chart_options *options);
  int print_page();
  int print_driver_info(const chart_options *options, int32_t y);

  // Reports a profile order to the maker's ordering service: once per chart, and only
  // with an order number. Always 0: printing goes on whatever the outcome.
  int profile_report_server(const chart_options *options, const char *code, const char *printer, const char *paper,
                            int icc, const char *profile_name);
  // the service's host name (a setting of the product) and the number of orders reported
  static void profile_server_host(char *buffer, int size);
  int32_t get_reports_sent() const { return reports_sent; }

  // a patch of a Lab colour in the working space of the evaluation charts
  void add_lab_patch(int32_t x, int32_t y, int32_t w, int32_t h, double L, double a, double b, int label, int octagon);
  // a grey test image of the installation's "dump" folder
  int print_image(int32_t x, int32_t y, int32_t w, int32_t h, const char *file, int value);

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
  // The patch table of a profile target named by its chart label ("Z" with wide set for
  // the 1014-patch automatic-measurement table) into out; returns the table's length.
  // The measurement readers use the same tables.
  static int profile_table(char label, int wide, cmmtarget_patch *out, int size);
  // the 334 records of the evaluation target in chart order
  static const evaluation_record *evaluation_target(int *count);
  // the order-number code of the large layout: the number and its twelve K levels
  static int32_t order_code(const char *order_number, int levels[12]);

  // Called with every page's display list once it is fitted to the page (in pixels), before
  // it is drawn: what the page asks of the print access, for whoever reads the print back.
  typedef void (*page_observer)(const cmmtarget_object *list, void *user);
  void set_page_observer(page_observer observer, void *user) { observer_fn = observer, observer_user = user; }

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
  typedef int (cmmtarget::*chart_function)(chart_options *options);
  struct command_entry {
    const char *word;
    chart_function chart;
  };
  static const command_entry commands[];

  int print_calib(chart_options *options);
  void calib_range(int32_t x, int32_t y, int32_t w, int32_t h, int channel, int lo, int hi, int steps, int kind);
  int print_hq_inklimit(chart_options *options);
  int print_rgbinklimit(chart_options *options);
  int print_linearization(chart_options *options);
  int print_linearization_hp_130(chart_options *options);
  int print_linearization_hp_b9180(chart_options *options);
  int print_lingrey(chart_options *options);
  int print_profile_chart(chart_options *options);
  int print_profile_large(chart_options *options, const char *label, int32_t limit, int32_t seps);
  int print_profile_hpz(chart_options *options, int32_t per_row, int32_t limit, int32_t seps);
  int print_profile_cd(int32_t limit, int32_t seps);
  int print_profile_pages(chart_options *options, const char *label, int32_t per_row, int hq, int32_t limit,
                          int32_t seps);
  int print_evaluation_chart(chart_options *options);
  int print_lab_test(chart_options *options);
  int print_info_page(chart_options *options);
  int print_screen_page(chart_options *options);
  void screen_simulation(int32_t line);
  void screen_skip(int32_t lines);
  void free_screens();
  void set_chart_color_params(int ink);
  int32_t ink_maximum(int channel) const;
  void add_ink_values(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t *values, int count,
                      int shape = CMMT_RECT);
  void add_separated(int32_t x, int32_t y, int32_t w, int32_t h, const cmmtarget_patch &p, int32_t limit,
                     int32_t seps, int shape = CMMT_RECT, int32_t *ksum = nullptr);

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
  int32_t reported;      // the order of this chart was reported
  int32_t reports_sent;
  page_observer observer_fn;
  void *observer_user;
};
