// What the print access needs of the printer description reader and of the colour
// conversion, as two narrow interfaces, created by process-wide factories. The
// defaults are adapters over the real classes: pdrive_qvfile.cpp (qvfile_class with its
// record completion) and pdrive_table_colour.cpp (table_class and color_class). Tests
// may install others (a description held in memory, a plain conversion).
#pragma once

#include <cstdint>

#include "core/os/results.h"
#include "core/config/access.h"

struct color_params;
struct table_preview;
struct ink_usage_record;

class pdrive_description {
 public:
  virtual ~pdrive_description() {}
  virtual int open_description_file(const char *name, char windows_printer) = 0;
  virtual void close_description_file() = 0;
  virtual int complete_docinfo(docinfo *doc) = 0;
  virtual int complete_pageinfo(pageinfo *page) = 0;
  virtual int complete_controlinfo(controlinfo *control) = 0;
  virtual int open_color_profile(pageinfo *page) = 0;
  virtual int get_colormatch_table(pageinfo *page, matchtable **table) = 0;
  virtual int get_colormatch_curves(pageinfo *page, channelcurves **curves) = 0;
  virtual int get_dither_info(channelinfo **info) = 0;
  virtual void free_match_data() = 0;
  // The path of a user input colour space (id 1000 and up; 0 and nothing done below),
  // and the file name of any input colour space, for the preview table.
  virtual int get_user_input_profile(int, int, char *) { return RES_NO_FILE; }
  virtual int get_input_profile(int, int, char *) { return RES_NO_FILE; }
};

// The line info of the last converted line.
struct pdrive_line_info {
  int32_t all_white;
  int32_t white_or_black;  // only white and black pixels
  uint32_t start;          // first non-white pixel
  uint32_t length;         // pixels from there to the last non-white one
};

class pdrive_colour {
 public:
  virtual ~pdrive_colour() {}
  // The page's tables (flags: overlay << 16 | mix black << 5 | input mode), the job's
  // colour adjustments (null: the defaults) and the line buffers for lines of up to
  // capacity pixels; 0, -4 or a table error.
  virtual int begin_page(const matchtable *table, uint32_t flags, const color_params *params, channelcurves *curves,
                         const channelinfo *info, uint32_t x_offset, uint32_t capacity) = 0;
  virtual int get_num_channels() const = 0;
  // One colour (a: spare or black, then b, c, d on the 8-bit scale): one 15-bit value per channel.
  virtual void convert_color8(int a, int b, int c, int d, uint16_t *out) = 0;
  // The channel's ink curve, 4096 entries (entry 4095 is its maximum ink).
  virtual const uint16_t *get_ink_curve(int channel) const = 0;
  // Lines of 32-bit (or 64-bit) pixels to channel-interleaved values from pixel 0.
  virtual uint16_t *convert_line(const void *pixels, uint32_t count, int sixteen) = 0;
  virtual uint16_t *convert_line_scaled(const void *pixels, uint32_t count, uint32_t width, const int16_t *repeat,
                                        int sixteen) = 0;
  virtual uint16_t *scale_line(uint32_t count, uint32_t width, const int16_t *repeat) = 0;
  virtual const pdrive_line_info *get_line_info() const = 0;
  virtual void count_bitmap_dots(const uint8_t *bits, uint32_t count) = 0;
  virtual void end_page() = 0;
  // the page's colour-match record (its reference lists), the soft-proof record and
  // the ink of the page; null and nothing without colour-match tables
  virtual const matchtable *get_page_table() const { return nullptr; }
  virtual const table_preview *get_preview_record() { return nullptr; }
  virtual void get_ink_usage(ink_usage_record *) const {}
};

typedef pdrive_description *(*pdrive_description_factory)();
typedef pdrive_colour *(*pdrive_colour_factory)();

// Process-wide; null restores the default (the description reader qvfile_class, the
// conversion of table_class and color_class).
void pdrive_set_description_factory(pdrive_description_factory factory);
void pdrive_set_colour_factory(pdrive_colour_factory factory);
pdrive_description *pdrive_new_description();
pdrive_colour *pdrive_new_colour();

// The defaults, and a plain conversion without colour-match tables (RGB or CMYK to the
// channels' inks; light inks take the lower half of their dark ink) for tests whose
// description is held in memory without a colour-match grid.
pdrive_description *pdrive_new_qvfile_description();
pdrive_colour *pdrive_new_table_colour();
pdrive_colour *pdrive_new_basic_colour();

// The colour engine behind the colour tables, installed by every print access unless a
// generator is already in place (a test's own); removed, with its cache, by the core's
// shut-down.
void pdrive_install_colour_engine();
void pdrive_remove_colour_engine();

// The driver of a description's module ("Image", ...), compared without regard to
// case; null with *result -999 for an unknown module, -4 when it cannot be allocated.
class printer_class;
printer_class *pdrive_new_driver(const char *module, int *result);

// The drivers stand above the print access: each module's maker is registered in the
// print access's table at start-up (core/drivers registers all of them before main). A
// module registered again gets the new maker; up to PDRIVE_MAX_MODULES modules.
#define PDRIVE_MAX_MODULES 32
typedef printer_class *(*pdrive_driver_maker)();
void pdrive_register_driver(const char *module, pdrive_driver_maker maker);
