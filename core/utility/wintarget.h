// Chart output on a Windows printer queue: a print access for the configuration's
// description, the chart printer drawing through it, the printer data delivered as a
// raw spooler job or through GDI with the paper's stored DEVMODE.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/utility/control.h"

class pdrive;
class winprinter;

#define WINTARGET_DOCUMENT "Orvantis Color Chart"

// The GDI printer takes one raster line per call, while the print access's port hands on
// its cache in blocks: the lines are put back together here.
struct wintarget_gdi_lines {
  winprinter *printer;
  uint8_t *line;
  uint32_t line_bytes;  // 0 until the page's line width is known: blocks pass unchanged
  uint32_t fill;
};

class wintarget {
 public:
  // a and b: the caller's two values of the chart command, which the chart run leaves unused
  wintarget(const char *progress_pipe, int32_t a, int32_t b);
  ~wintarget();
  wintarget(const wintarget &) = delete;
  wintarget &operator=(const wintarget &) = delete;

  int set_chart_request(const chart_request *record);
  int print_target(const char *printer_name, int gdi);

  static int32_t raw_write(const void *data, uint32_t length, void *handle);
  static int32_t gdi_write(const void *data, uint32_t length, void *handle);

 private:
  int run(const char *printer_name, int gdi, FILE *progress);

  const char *progress_pipe;
  pdrive *access;
  chart_request request;
  wintarget_gdi_lines gdi_lines;
};
