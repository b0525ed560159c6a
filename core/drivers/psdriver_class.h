// The PostScript raster driver: a PJL job around a DSC document whose pages are one
// colorimage each, every plane of every line RunLength- and then ASCII85-encoded.
#pragma once

#include <cstdint>

#include "core/raster/printer_class.h"

class postscript_class : public printer_class {
 public:
  postscript_class();
  ~postscript_class() override;

  int32_t driver_control() override { return not_supported(); }
  int32_t driver_document_start() override;
  int32_t driver_document_end() override;
  int32_t driver_page_start() override;
  int32_t driver_page_end() override;
  int32_t driver_print_line() override;
  int32_t driver_print_empty_line() override;
  int32_t driver_get_abort_sequence(uint8_t **block, uint32_t *length) override;

  // ASCII85 of n bytes with "~>" and a line feed; the result is its length
  static uint32_t ascii85_encode(const uint8_t *in, uint32_t n, uint8_t *out);

 private:
  int32_t setup_printer_info();
  void free_page_buffers();
  void put_text(const char *text);
  void put_format(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void job_header();
  int32_t write_plane(const uint8_t *data, uint32_t n, uint8_t pad, int32_t invert);
  int32_t send_line(int32_t empty);

  int32_t page_count, duplex, copies, colour, cmyk, contone, economy, resolution;
  int32_t page_w, page_h, left, top, printable_w, printable_h;  // 1/1200 inch
  int32_t source_w, source_h, lines_out;
  uint8_t *compressed, *encoded, *plane;
  uint32_t compressed_size;
};
