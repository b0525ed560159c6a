// The print access: the job engines' view of one printer. It opens the printer
// description, creates the driver of the description's module, opens the output port
// on a stream or a write callback, and takes a document page by page: per page the
// geometry, colour tables, ditherer, screens and the direct-to-film choke; per line
// send_data (request block filled by the caller); duplex backs, turned pages and copies
// are replayed from a spool of dithered lines.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/os/timer_class.h"
#include "core/config/access.h"
#include "core/raster/dither.h"
#include "core/raster/halftone.h"
#include "core/raster/pdrive_services.h"
#include "core/raster/port_class.h"
#include "core/raster/printer_class.h"
#include "core/raster/table.h"
#include "core/raster/color.h"

// line format codes of the request block
#define PDRIVE_RGB 0
#define PDRIVE_PIXEL32 1
#define PDRIVE_PALETTE 2
#define PDRIVE_GREY 3
#define PDRIVE_BITMAP 4
#define PDRIVE_EMPTY 5
#define PDRIVE_SCALED 6
#define PDRIVE_REPEAT 7
#define PDRIVE_RESCALE 8
#define PDRIVE_BGR 10
#define PDRIVE_GREY16 13
#define PDRIVE_RGB48 14
#define PDRIVE_PIXEL64 15
// format bits
#define PDRIVE_INK_VALUES 0x8000
#define PDRIVE_INK_CURVES 0x2000
#define PDRIVE_DITHER_SWITCH 0x4000

// The request block of send_data.
struct pdrive_request {
  int32_t format;  // low byte: code; bits 0x8000, 0x4000, 0x2000
  int32_t width;   // source pixels
  int32_t line_flag;
  const void *data;
  int32_t x_offset;    // destination dot, added to the page's x dot offset
  int32_t dest_width;  // dots on the page; rewritten (stretched, clipped)
  int32_t line_count;  // page lines this source line covers
  const uint8_t *palette;     // 256 x (ignored, R, G, B)
  const uint16_t *ink_values; // with 0x8000: per dot and channel, 0..ACCESS_INK_FULL
  const uint16_t *scale_table;  // formats 6 and 8: source index per destination dot
  const uint8_t *dither_pattern;
  uint16_t pattern_length;
  uint16_t pattern_value;
  uint16_t pattern_max;  // 256 by default
};

// The stopwatches of a page.
enum { PDRIVE_TIMER_PROFILE, PDRIVE_TIMER_COLOR, PDRIVE_TIMER_HALFTONE, PDRIVE_TIMER_DITHER, PDRIVE_TIMER_PRINT,
       PDRIVE_TIMER_TOTAL, PDRIVE_TIMERS };
enum { PDRIVE_COUNT_SKIP, PDRIVE_COUNT_BITMAP, PDRIVE_COUNT_WHITE, PDRIVE_COUNT_BW, PDRIVE_COUNT_8BIT,
       PDRIVE_COUNT_OTHERS, PDRIVE_COUNTERS };

// The measured-patch record of a page's colour table: the reference colours as
// measured and as the new table prints them (inks in the first six bytes, Lab after).
struct measured_patches_record {
  uint16_t count;
  reference_patch measured[32];
  reference_patch printed[32];
};

// The soft-proof table of the current page: the grid's Lab values (x 100), its tone
// curve and the file name of the CMYK input colour space.
struct preview_table {
  int16_t grid_size;  // 11 CMYK, 17 RGB
  int32_t entries;
  int32_t capacity;
  int32_t valid;  // the colour engine wrote the Lab values
  const int16_t *lab[3];
  int32_t cmyk_input;
  int32_t grey;         // black-and-white or grey printing
  int32_t proof;        // CMYK proof modes
  int32_t rgb_stream;   // RGB lines
  uint8_t tone_curve[256];
  char cmyk_profile[ACCESS_PATH_SIZE];
};

// The dithering and the printing of the lines on threads of their own while the caller
// converts the next line (pdrive_lines.cpp).
struct pdrive_line_stage;

// Whether the print access may dither on a second thread where the process has more
// than one processor (on by default; off: every line is dithered in the caller's call).
void pdrive_allow_line_thread(int on);

class pdrive {
 public:
  pdrive();
  ~pdrive();
  pdrive(const pdrive &) = delete;
  pdrive &operator=(const pdrive &) = delete;

  void init_access();
  int access_printer(FILE *stream, port_write_callback callback, void *user);
  int begin_access(FILE *stream);  // the stream form of the command-line filter
  int begin_access_callback(port_write_callback callback, void *user);
  int begin_document();
  // copies the job's colour adjustments for the next page (allocated on first use,
  // dropped at every page end)
  void set_color_params(const color_params *params);
  void set_input_mode(int32_t mode) { input_mode = mode; }
  void set_match_override(int32_t value) { match_override = value; }
  void set_page_size(int32_t width, int32_t height, int32_t clear_margins);
  int complete_pageinfo();
  int begin_page();
  void set_raster_size(int32_t width, int32_t height);
  int send_data();
  int end_page();
  int end_document();
  int end_access();
  uint64_t get_bytes_written();
  // of the current page; null before a page began
  const measured_patches_record *get_measured_patches();
  const preview_table *get_preview_table();
  void get_ink_usage(ink_usage_record *record);
  // the current page handed the ditherer some ink (a line with a value that is not 0)
  int page_has_ink() const { return page_ink; }
  int begin_control(FILE *stream);
  int printer_control(control_request *request);
  int end_control();

  // the spool of dithered lines
  int tumble_put_line(const z_pass *line);
  int tumble_put_empty_line();
  int tumble_get_line(int reverse, z_pass **line);
  int tumble_print_lines(int reverse, int index);
  void tumble_delete_files();

  // filled by the caller
  docinfo doc;
  controlinfo control;
  pageinfo page;
  pdrive_request request;

  // for the job engines' log and for tests
  printer_class *get_driver() { return driver; }
  const channelinfo *get_channelinfo() const { return dither_info; }
  const channelcurves *get_colormatch_curves() const { return curves; }

  // the command-line filter's members (pdrive_qvjob.cpp)
  void set_port_device(int32_t value);
  void set_preview_image(int32_t width, int32_t height, int32_t bytes_per_line, int32_t format, const uint8_t *data);
  int prepare_job_page();
  int write_job_info();
  int write_page_info();
  void end_info_stream();
  int32_t get_counter(int which) const { return counters[which]; }
  int32_t get_x_dot_offset() const { return x_dot_offset; }
  int32_t get_top_lines() const { return top_lines; }
  int32_t get_line_dots() const { return line_dots; }
  const color_params *get_color_params() const { return color_adjust; }
  int32_t get_choke_radius_x() const { return choke_rx; }
  int32_t get_choke_radius_y() const { return choke_ry; }
  const char *get_spool_name(int index) const { return index >= 0 && index < 2 ? spool_names[index] : ""; }

 private:
  int alloc_classes();
  void spool_document_start();
  int spool_page_start();
  int spool_page_end_before();
  int spool_page_end_after();
  int tumble_open_file();
  int tumble_close_file();
  void drop_read_buffer();
  int spool_document_end();
  void free_page_buffers();
  void free_screens();

  // line intake
  int ensure_line_buffer(int32_t dots);
  int ensure_scale_array(int32_t source, int32_t destination);
  int send_bitmap(int32_t x, int32_t lines);
  int send_empty(int32_t lines);
  int send_colour(int32_t x, int32_t lines, int32_t code);
  int expand_pixels(int32_t code, int32_t count, int mirror_count);
  int line_output(const uint16_t *values, const pdrive_line_info *info, int32_t x);
  int print_dithered(z_pass *line);
  int print_empty();
  void next_pattern_row();
  // the line stages: the ink line's dithering and printing, on threads of their own
  // where there are; finish_dithering waits for the ditherer, finish_line for the
  // driver too, and each gives the failure of the lines handed on
  int dither_and_print(uint32_t n, uint32_t first);
  int finish_dithering();
  int finish_line();
  void wait_line();  // waits only: the result stays for finish_line
  void start_line_stage();
  void stop_line_stage();
  int init_choke();
  const uint16_t *choke_push(const uint16_t *values, uint32_t count, int *white);
  int cleanup_choke();
  void drop_choke();

  // access part
  pdrive_description *reader;
  port_class *port;
  printer_class *driver;

  // colour objects (owned by the reader)
  channelcurves *curves;
  channelinfo *dither_info;
  int32_t cmy_only;
  int32_t numchannels;
  int32_t dither_row;
  int32_t page_ink;

  // buffers
  uint8_t *line_buffer;  // 8 bytes per dot
  int32_t line_buffer_dots;
  int16_t *scale_array;
  int32_t scale_source, scale_destination;
  uint16_t *spare_buffer;  // caller-scaled lines and ink overrides: dots x channels
  int32_t spare_dots;
  uint8_t *bitmap_buffer;  // 1 bit per dot
  uint16_t *ink_line;      // the page line handed to the ditherer: dots x channels
  uint16_t *ink_lines[2];  // ink_line is one of them: the dithering stage reads the other
  pdrive_line_stage *stage;
  int32_t x_dot_offset;
  int32_t top_lines;
  int32_t line_dots;
  pdrive_colour *colour;
  dither_class *dither;
  color_params *color_adjust;  // the job's record for the next page, or null
  measured_patches_record patches;
  preview_table preview;
  uint16_t channel_saturation[ACCESS_MAX_CHANNELS];  // of the page's curves, for the ink usage
  const uint16_t *last_converted;  // format 7
  pdrive_line_info last_info;
  const uint16_t *last_source;  // the converter's last plain source line (format 8)
  int32_t last_source_count;

  timer_class timers[PDRIVE_TIMERS];
  int32_t counters[PDRIVE_COUNTERS];

  // spool
  int32_t turn_backs;
  int32_t print_at_end;
  int32_t spooling;
  int32_t copies_with_duplex;
  int32_t output_on;
  int32_t mirror;
  int32_t file_index;
  int32_t lines_spooled;
  int32_t read_position;
  int32_t next_length;
  FILE *spool_file;
  uint8_t *read_buffer;
  int32_t read_buffer_size;
  char spool_names[2][OS_PATH_SIZE];
  int32_t margin_diff_x;
  int32_t margin_diff_y;
  int32_t lines_sent;
  uint8_t bit_reverse[256];
  z_pass spooled_line;  // the last line spooled: fields the file does not carry
  int32_t spool_error;  // first failure of a page end, reported by end_page

  // the information stream and its preview image (off unless switched on)
  int32_t info_stream_on = 0;
  int32_t preview_rows = 0;
  const uint8_t *preview_image = nullptr;
  int32_t preview_width = 0, preview_height = 0, preview_bytes_per_line = 0, preview_format = 0;

  // state
  int32_t input_mode;
  int32_t match_override;
  int32_t page_complete;
  int32_t page_open;
  int32_t document_open;

  // choke
  int32_t choke_on;
  int32_t choke_rx, choke_ry;
  int32_t choke_w, choke_rows;
  uint16_t *choke_window;
  uint16_t *choke_target;
  int32_t choke_offsets[32];  // column offsets of the samples
  int32_t choke_sample_row[32];
  int32_t choke_filled;
  int32_t choke_index;
  int32_t choke_limits_taken;
  uint16_t choke_limit[ACCESS_MAX_CHANNELS];

  // screens
  halftone *screens[ACCESS_MAX_CHANNELS];
  halftone *stochastic;
  uint16_t *stochastic_matrix;
  uint16_t *halftone_buffer;

  // stretch
  int32_t x_numerator, x_denominator;
  int32_t y_accumulator, y_step, y_denominator;
};
