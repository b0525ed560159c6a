// The driver of module "SELPHY": Canon SELPHY dye-sublimation photo printers. The page
// is collected in memory as 16-bit sums (a 2 x 2 mean at 600 dpi), optionally sharpened,
// dithered to 8 bits and sent as three planes after a 32-byte header. On a port with a
// device the driver reads the printer's 12-byte status before and after each page.
#pragma once

#include <cstdint>

#include "core/raster/printer_class.h"

// status flags
#define SELPHY_PAPER_OUT 1
#define SELPHY_NO_CASSETTE 2
#define SELPHY_CASSETTE_EMPTY 4
#define SELPHY_PAPER_JAM 8

struct selphy_info {
  int32_t size_code;
  int32_t input16;
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  int32_t half_resolution;
  int32_t maximum;
  int32_t sharpen;
};

// Time limits of the status handshake, in milliseconds.
struct selphy_timing {
  int32_t read_timeout;  // one status read
  int32_t poll_sleep;    // between queries while the printer is busy
  int32_t max_wait;      // longest wait for the printer to become ready
};

class selphy_class : public printer_class {
 public:
  selphy_class();
  ~selphy_class() override;

  int32_t driver_control() override;
  int32_t driver_page_start() override;
  int32_t driver_page_end() override;
  int32_t driver_print_line() override;
  int32_t driver_print_empty_line() override;
  int32_t driver_get_abort_sequence(uint8_t **block, uint32_t *length) override;

  // 1: no device; 0: state and flags read; -10: the printer did not answer
  int32_t get_status(int drain);
  const selphy_info &info() const { return selphy; }
  int32_t status_state() const { return state; }
  int32_t status_flags() const { return flags; }
  void set_timing(const selphy_timing &t) { timing = t; }
  static const uint8_t dither_table[8][8];

 private:
  int32_t setup_printer_info();
  int32_t wait_ready();
  int32_t wait_done();
  void report_error(int at_start);
  int32_t dump_image();
  void free_image();

  selphy_info selphy;
  selphy_timing timing;
  uint16_t *image;
  int32_t lines_received;
  int32_t state;
  int32_t flags;
  int32_t reported_state;
  int32_t reported_flags;
};
