// The printer utility object of one printer configuration: lists the utilities that can
// run on the configured printer (general test pages, the maintenance entries of the
// printer description, charts) and runs one of them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/raster/control_request.h"

class prefs_class;
class pdrive;

// the shared item record: control::get_item and control::printer_control overwrite it
struct control_item {
  int32_t number;  // the description's entry number, -1 for the other items
  int32_t type;    // control type; 5 for test pages, the chart id for charts
  const char *name;
  int32_t param[32];
  int32_t pages;
  int32_t bidi;
};

// the chart settings that the utility object hands to the chart output
struct chart_request {
  char command[32];
  char driver_name[40];
  int32_t cartridge_id, quality_id, paper_id, feed_id, tray_id, dithering_id;
  int32_t page_size;
  int32_t windows_driver;
  int32_t windows_ids[4];  // quality, paper, feed, page size
  int32_t geometry[8];     // width, height, left, right, top, bottom margin; x, y resolution
  int32_t screen[8];       // items 220, 223, 225, 226, 230, 234, 222, 240
  char strings[7][260];
  int32_t values[2];
  int32_t paper_class_id;
};

#define CONTROL_TYPE_TESTPAGE 5
#define CONTROL_TYPE_AUTOLINEAR 105
#define CONTROL_TYPE_MEASURE 107

class control {
 public:
  control();
  // a utility run can be replaced (the utility-command dialog's tests script one)
  virtual ~control();
  control(const control &) = delete;
  control &operator=(const control &) = delete;

  int open(prefs_class *configuration);
  // the attached model, or none
  prefs_class *get_configuration() const { return configuration; }
  // selects another configuration of the attached model; the selection's result
  int select_config(int index);
  // frees the print access that open made
  void close();
  int count_items();
  control_item *get_item(int n);
  virtual int printer_control(int n, control_request *request);

  // the colour-measurement run of a type-107 entry; the tool writes the measurement file
  int hpdecm_colormeasure(const char *measurement_file, control_request *request, int printer_number);

  // the status page (general test page 0) into a stream
  int write_status_page(FILE *stream);
  // the command word of chart position 0..9, null outside
  static const char *chart_command(int position);

  int32_t test_page_count;
  int32_t chart_count;
  // how long the measurement run waits for a program to connect to its pipes (ms)
  int32_t connect_timeout;

 private:
  int description_count();
  int wait_ready();
  int print_chart(int position, control_request *request);
  int measure(const char *measurement_file, control_request *request, int printer_number);
  void text_line(const char *text);
  void ps_text(const char *text);

  prefs_class *configuration;
  pdrive *access;
  FILE *out;
  int32_t x, y;
};
