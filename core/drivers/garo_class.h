// The driver of module "CanonL": Canon large-format printers driven by IVEC command
// documents, with the page raster as PWG Raster (driver parameter 2) or as the
// printer's escape-sequence raster ("SGRaster"). The documents live in garo_ivec.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/raster/printer_class.h"

#define GARO_RASTER_PWG 2
#define GARO_PWG_HEADER_SIZE 1796
#define GARO_OPTION_CODES 17
#define GARO_COMMAND_SIZE 4096

struct garo_info {
  int16_t raster_form;
  int32_t media_type;
  int16_t print_quality;
  int16_t input_bin;
  int32_t duplex;
  int32_t colour;
  int32_t monochrome;
  int32_t colour_intent;
  int32_t tone_x;
  int32_t tone_y;
  int32_t rgb_contone_mode;  // bits of the input samples: 8 or 16
  int32_t bits_per_colour;
  int32_t channels;
  int32_t bytes_per_pixel;
  int32_t device_channels;
  int32_t custom_size;
  int32_t borderless;
  int32_t resolution;
  // hundredths of a millimetre
  int32_t page_width;
  int32_t page_height;
  int32_t left_offset;
  int32_t top_offset;
  int32_t printable_width;
  int32_t printable_height;
  // dots
  int32_t width;
  int32_t height;
  uint64_t line_bytes;
  // PWG Raster covers the whole sheet: its size in dots and where the printable area's
  // corner lies on it (negative for a borderless page's overspray, which is cut off)
  int32_t sheet_width;
  int32_t sheet_height;
  int32_t image_x;
  int32_t image_y;
  int32_t options[GARO_OPTION_CODES];  // by option code; code 16 -1 when unset
  int32_t cutting_type;
};

class garo_class : public printer_class {
 public:
  garo_class();
  ~garo_class() override;

  int32_t driver_control() override;
  int32_t driver_document_start() override;
  int32_t driver_document_end() override;
  int32_t driver_page_start() override;
  int32_t driver_page_end() override;
  int32_t driver_print_line() override;
  int32_t driver_print_empty_line() override;

  const garo_info &info() const { return garo; }

  // the command documents (garo_ivec.cpp)
  int32_t ivec_start_job(const char *servicetype, const char *job_name, const char *user_name, int force_detection);
  int32_t ivec_set_job_configuration();
  int32_t ivec_set_configuration_pwg();
  int32_t ivec_set_configuration_escape();
  int32_t ivec_send_data(const char *format, uint64_t size, int more);
  int32_t ivec_end_job(const char *servicetype);
  int32_t ivec_test_print();
  int32_t ivec_cleaning(int32_t type, int32_t group);

 private:
  int32_t setup_printer_info();
  void free_page_buffers();
  int32_t initialize_pwg_header();
  int32_t pwg_print_line(int has_data);
  int32_t pwg_put_row(const uint8_t *row);
  int32_t pwg_white_row();
  int32_t flush_pwg_line();
  int32_t append_compressed_to_file();
  int32_t pwg_page_end();
  int32_t escape_page_start();
  int32_t escape_print_line();
  int32_t escape_empty_run(int32_t count);
  int32_t escape_past_height();
  int32_t send_raster_buffer();
  int32_t escape_page_end();
  // the IVEC head up to ivec:jobID, straight into the port
  int32_t ivec_head(const char *operation, const char *servicetype);
  // the command buffer's text, then the closing tags, to the port
  int32_t ivec_finish();
  void ivec_text(const char *text);
  void ivec_cdata(const char *text);
  void ivec_escaped(const char *text);
  void ivec_colour_adjustment();
  void ivec_inputbin(const char *auto_name);
  void ivec_papersize();
  void ivec_driverinfo_tail();

  garo_info garo;
  int32_t job_id;
  int32_t page_count;
  int32_t lines_out;
  int32_t rows_out;  // PWG rows of the sheet
  // escape raster
  int32_t pending_empty;
  int32_t compression_method;
  int32_t seed_valid;
  // PWG Raster
  int32_t line_pending;
  uint32_t pending_length;
  int32_t repeat_count;
  uint64_t compressed_used;
  uint8_t *pwg_header;
  FILE *temp_file;
  char temp_name[OS_PATH_SIZE];
  // page buffers
  uint8_t *seed_buffer;
  uint8_t *compressed_buffer;
  uint64_t compressed_size;
  uint8_t *byterun_buffer;
  uint8_t *delta_buffer;
  uint8_t *rgb_buffer;
  uint64_t per_line_bound;
  uint64_t plane_bytes;
};
