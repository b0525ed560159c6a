// The PCL XL raster driver: each page one image in the binary little-endian PCL XL
// stream inside a PJL job, grey, RGB or black and white, in delta-row blocks.
#pragma once

#include <cstdint>

#include "core/raster/printer_class.h"

class pclxl_class : public printer_class {
 public:
  pclxl_class();
  ~pclxl_class() override;

  int32_t driver_control() override { return not_supported(); }
  int32_t driver_document_start() override;
  int32_t driver_document_end() override;
  int32_t driver_page_start() override;
  int32_t driver_page_end() override;
  int32_t driver_print_line() override;
  int32_t driver_print_empty_line() override;
  int32_t driver_get_abort_sequence(uint8_t **block, uint32_t *length) override;

 private:
  int32_t setup_printer_info();
  void free_page_buffers();
  void ubyte(uint32_t v);
  void uint16(uint32_t v);
  void xy(uint32_t x, uint32_t y);
  void attr(uint8_t id);
  int32_t add_row();
  int32_t send_block();

  int32_t page_count, duplex, copies, media_size, source, destination, contone, colour, economy, treatment;
  int32_t bits, resolution, page_w, page_h, left, top, dest_w, dest_h, source_w, source_h;
  uint32_t line_bytes, block_capacity;
  int32_t lines_out, start_line, rows, block_bytes, seed_valid;
  uint8_t *seed, *block, *row;
};
