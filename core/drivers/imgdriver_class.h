// The driver of module "Image": each page becomes an image instead of printer commands.
// The description's Id chooses the form: "TIFF" one multi-page TIFF of the document,
// "VASXP" the partner's raster stream with text headers, "RAW" bare RGB rows, any
// other Id a PPM per page with grey borders for the unprintable margins.
#pragma once

#include <cstdint>

#include "core/raster/printer_class.h"

struct tiff;

class imgdriver_class : public printer_class {
 public:
  imgdriver_class();
  ~imgdriver_class() override;

  int32_t driver_control() override;
  int32_t driver_document_start() override;
  int32_t driver_document_end() override;
  int32_t driver_page_start() override;
  int32_t driver_page_end() override;
  int32_t driver_print_line() override;
  int32_t driver_print_empty_line() override;
  int32_t driver_get_abort_sequence(uint8_t **block, uint32_t *length) override;

  const char *temp_tiff_path() const { return tiff_path; }

 private:
  int32_t open_tiff_page();
  int32_t write_grey_rows(int32_t rows);
  int32_t write_tiff_row(const uint8_t *row);
  void add_line(const char *text);
  void free_buffers();

  int32_t resolution;
  int32_t line_width;
  int32_t page_height;
  int32_t left_border;
  int32_t top_border;
  int32_t image_width;
  int32_t image_height;
  int32_t tiff_mode;
  int32_t cmyk;
  int32_t vasxp_mode;
  uint8_t bits;
  int32_t raw;
  int32_t bytes_per_colour;
  int32_t page_counter;
  int32_t line_counter;
  uint8_t *rgb_buffer;
  uint8_t *sample_buffer;
  uint32_t sample_size;
  char text_buffer[512];
  tiff *tiff_handle;
  int32_t tiff_written;
  char tiff_path[OS_PATH_SIZE];
};
