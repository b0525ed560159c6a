// The core's view of one Windows printer that the system does not drive itself: the
// print DEVMODE from a settings record, the driver's dialog, defaults, GDI output in bands
// of 256 lines, and raw spooler jobs.
#pragma once

#include <cstdint>

#include "platform/win32.h"

class ticket_class;

#define WINPT_KEEP 0xF10A
#define WINPT_CUSTOM_SIZE 0xF10B
#define WINPRINTER_BAND_LINES 256

struct winprinter_settings {
  int32_t color;
  int32_t color_management;
  int32_t duplex;
  int32_t collate;
  int32_t borderless;
  int32_t copies;
  int32_t media_type;
  int32_t input_bin;
  int32_t page_size;
  int32_t quality;
  int32_t custom_width;
  int32_t custom_height;
};

struct winprinter_time {
  int64_t seconds;
  int32_t milliseconds;
};
void winprinter_now(winprinter_time *time);

// one feature's option lists
struct winprinter_options {
  int32_t count;
  int32_t *index;
  char **names;
  char **display;
  char *strings;
};

// What a Windows printer's driver offers, for a printer description of it. Lengths and
// positions in thousandths of an inch.
#define GDI_NAME_SIZE 256
struct gdi_option {
  int32_t id;  // position in the print capabilities' option list, else the Windows number
  char name[GDI_NAME_SIZE];
  char display[GDI_NAME_SIZE];
};
struct gdi_paper {
  int32_t id;
  char name[GDI_NAME_SIZE];
  char display[GDI_NAME_SIZE];
  int32_t width, height;
  int32_t left, right, top, bottom;
  int32_t borderless;
};
struct gdi_quality {
  int32_t id;
  char name[GDI_NAME_SIZE];
  char display[GDI_NAME_SIZE];
  int32_t x_dpi, y_dpi;
};
struct gdi_options {
  int32_t color;
  int32_t duplex;
  int32_t borderless_capable;
  int32_t media_count, media_default;
  gdi_option *media;
  int32_t bin_count, bin_default;
  gdi_option *bins;
  int32_t paper_count, paper_default;
  gdi_paper *papers;
  int32_t quality_count, quality_default;
  gdi_quality *qualities;
  int32_t custom_min_width, custom_min_height;
  int32_t custom_max_width, custom_max_height;
  int32_t public_devmode_len;
  int32_t private_devmode_len;
};

class winprinter {
 public:
  winprinter();
  ~winprinter();

  int set_printer_settings(const char *printer, const winprinter_settings *settings, const DEVMODEW *stored,
                           int stored_public, int stored_private);
  int get_default_settings(const char *printer, DEVMODEW *devmode, int length, winprinter_settings *settings);
  int printer_settings_dialog(const char *printer, DEVMODEW *devmode, int length, int fill_default,
                              winprinter_settings *settings);
  bool get_driver_name(const char *printer, char *driver, int size, int *number);

  int start_document(const char *printer, const char *document, DWORD *job_id);
  int set_page_info(const int32_t *page_info);
  int print_line(const uint8_t *rgb, int count);
  int new_page();
  int end_document();
  int test_print(const char *printer, const char *output_file);

  void log_time(const winprinter_time *start, const char *label);

  // print tickets
  int open_ticket(const char *printer);
  void close_ticket();
  int store_all_ticket_options();
  void free_ticket_options();
  int get_ticket_options(const char *feature, const char **first_option);
  int store_ticket_options(const char *feature, int32_t **index, char ***names, char ***display, char **strings);
  int get_ticket_settings(DEVMODEW *devmode, int length, winprinter_settings *settings);
  int set_ticket_settings(DEVMODEW *devmode, int length, const winprinter_settings *settings);
  void write_ticket_file(const char *name, const char *prefix, int kind);

  // the driver's capabilities: through its print tickets, else through GDI
  gdi_options *get_gdi_options(const char *printer, int borderless_test);
  // 0 filled from the print capabilities, 1 no print-ticket provider for the printer
  int get_ticket_capabilities(const char *printer, int borderless_test);
  void free_gdi_options();
  // an ANSI text in place to UTF-8, cut to the buffer at a whole character
  static char *ansi_to_utf8(char *text, int size);
  int get_ticket_property_int(const char *feature, const char *option, const char *property);
  // the three tickets of each paper's borderless test go to the account's private
  // temporary folder only when this is set (ORVANTIS_DEBUG_TICKETS=1 at construction)
  int debug_tickets;

  // for inspection
  const DEVMODEW *devmode() const { return print_devmode; }
  const winprinter_options &options(int which) const { return ticket_options[which]; }
  ticket_class *ticket() const { return ticket_object; }
  int band_count() const { return band_lines; }

  enum { OPT_MEDIATYPE, OPT_INPUTBIN, OPT_QUALITY, OPT_PAGESIZE, OPT_COUNT };

 private:
  int draw_band();
  void alloc_band();
  void free_band();
  void apply_basic_settings(DEVMODEW *dm, const winprinter_settings *settings);
  void read_basic_settings(const DEVMODEW *dm, winprinter_settings *settings);
  int option_index(int which, const char *name);
  int gdi_device_caps(const char *printer);
  void ticket_margins(const char *printer, int32_t margins_um[4]);
  // options: each paper's own option name
  void ticket_borderless_test(const char *printer, const char *const *options, int count);
  void log_gdi_lists();

  char printer_name[256];
  winprinter_options ticket_options[OPT_COUNT];
  int32_t page_info[7];
  int32_t device_info[6];
  HDC dc;
  DEVMODEW *print_devmode;
  uint8_t *band;
  int32_t band_line_bytes;
  int32_t band_height;
  int32_t band_lines;
  int32_t band_y;
  ticket_class *ticket_object;
  char *cap_features;
  gdi_options gdi;
  HDC caps_dc;
};

DEVMODEW *get_default_devmode_w(const char *printer);

HANDLE win_open_raw_printer(const char *printer, const char *document, DWORD *job_id);
int win_write_raw_printer(const void *buffer, DWORD count, HANDLE printer);
int win_raw_printer_new_page(HANDLE printer);
// Ends the job; a job of which a write failed is aborted instead (0 then).
int win_close_raw_printer(HANDLE printer);
// Ends a failed job with its spooled data dropped, so that nothing of it prints.
int win_abort_raw_printer(HANDLE printer);
int win_print_file_raw(const char *printer, const char *document, const char *path);
