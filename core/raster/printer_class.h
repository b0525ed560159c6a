// The base of every printer-language driver. The print access drives it through the
// twelve virtual operations below; drivers differ only in which of them they replace.
// The base keeps the access records, the command buffer and the port, and splits each
// dithered line into printer sub-lines when the printer resolution is a whole multiple
// of the dithering resolution.
#pragma once

#include <cstdint>

#include "core/os/os_class.h"
#include "core/config/access.h"
#include "core/raster/port_class.h"

// The maintenance request of the printer utility object.
struct control_request;

// Empty base of the objects that the core allocates and releases by their own rules.
class newmem_class {};

#define PRINTER_MAX_SUBLINES 16
#define PRINTER_COMMAND_SIZE 2048
#define PRINTER_PORT_TIMEOUT 3000

class printer_class : public newmem_class {
 public:
  printer_class();
  virtual ~printer_class();

  // the driver interface, in slot order
  virtual int32_t driver_control_start();
  virtual int32_t driver_control();
  virtual int32_t driver_control_end();
  virtual int32_t driver_document_start();
  virtual int32_t driver_document_end();
  // Returns the total length of the fixed ending sequence; copies at most capacity
  // bytes when dest is given; *trailing = how many of its last bytes form a part of
  // their own.
  virtual int32_t driver_exit_sequence(uint8_t *dest, uint32_t capacity, uint32_t *trailing);
  virtual int32_t driver_page_start();
  virtual int32_t driver_page_end();
  virtual int32_t driver_print_line();
  virtual int32_t driver_print_empty_line();
  // A new guarded block with the sequence that aborts a job on the printer.
  virtual int32_t driver_get_abort_sequence(uint8_t **block, uint32_t *length);

  // called by the print access
  int32_t begin_document(port_class *port, const docinfo *doc);
  int32_t begin_page(const pageinfo *page, channelinfo *channels);
  int32_t print_line(z_pass *line);
  int32_t print_empty_line();
  int32_t end_page();
  int32_t end_document();
  int32_t begin_control(port_class *port, const docinfo *doc, const controlinfo *control);
  int32_t printer_control(control_request *request);
  int32_t end_control();
  // the raster size that the job engine announces after the page start
  void set_raster_size(int32_t width, int32_t height) {
    page.raster_width = width;
    page.raster_height = height;
  }

  // command buffer
  int32_t alloc_command_buffer(uint32_t n);
  void put_byte(uint8_t b);
  void buffers(const void *data, uint32_t n);
  uint32_t command_length() const;
  void reset_command_buffer();
  const uint8_t *command_data() const { return command_buffer; }
  // 1 once a command did not fit; every later result of the wrappers reports it
  int32_t command_overrun() const { return overrun; }

  // port
  int32_t write_buffer(int32_t pass);
  int32_t write_buffer_direct();
  int32_t write_pass(int32_t pass, const void *data, uint32_t n);
  int32_t write_direct(const void *data, uint32_t n);
  int32_t write_timeout(const void *data, uint32_t n);
  int32_t flush_pass(int32_t pass);
  int32_t flush_port();
  int32_t port_sync();
  int32_t read_port(void *buffer, uint32_t n);
  int32_t port_has_device();

  // maintenance command files ("dump/<name>.prn" in the data directory)
  int32_t get_dump_file(const char *name, uint8_t **buffer, uint32_t *length);
  void free_dump_buffer(uint8_t *buffer);
  int32_t send_dump_file(const char *name);

  // line compression
  static uint32_t byterun1compress(uint32_t n, const uint8_t *in, uint8_t *out);
  static uint32_t byterun1_zero_run(uint32_t n, uint8_t *out);
  static uint32_t compress_buffer_size(uint32_t n);
  static uint32_t deltarow_compress(int32_t seed_valid, uint32_t n, uint8_t *seed, const uint8_t *in, uint8_t *out);
  static uint32_t deltarow_buffer_size(uint32_t n);
  static uint32_t pwg_compress(uint32_t n, uint32_t g, const uint8_t *in, uint8_t *out);
  static uint32_t pwg_buffer_size(uint32_t n);
  static uint32_t strip_trailing_zeros(uint32_t n, const uint8_t *data);

  // defaults that drivers name in their operation tables
  int32_t not_supported();
  int32_t no_exit_sequence(uint8_t *dest, uint32_t capacity, uint32_t *trailing);

 protected:
  docinfo doc;
  controlinfo control;
  pageinfo page;
  channelinfo channels;
  z_pass *line;  // what driver_print_line prints
  control_request *request;
  int32_t port_timeout;  // ms
  int32_t parity;        // 1 for the first printer sub-line of a dithered line
  port_class *port;
  uint32_t command_size;
  uint8_t *command_buffer;
  uint8_t *write_position;
  char path_buffer[OS_PATH_SIZE];
  z_pass *incoming;
  z_pass *subline;
  uint8_t *subline_buffers[ACCESS_MAX_CHANNELS][PRINTER_MAX_SUBLINES];
  int32_t x_ratio;
  int32_t y_ratio;
  int32_t subline_counter;
  int32_t overrun;
  uint32_t subline_capacity[ACCESS_MAX_CHANNELS];  // bytes of each sub-line buffer

 private:
  int32_t result_of(int32_t driver_result) const;
  void free_sublines();
  void split_line();
};
