// The IEEE 1284.4 packet channel over a driver's port: credits, channels and messages
// for the two-way conversations of printers in packet mode. The object derives from
// the driver base only to share its records; it is never used as a driver.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/raster/printer_class.h"

#define IEEE_CHANNELS 256
#define IEEE_BUFFER_SIZE 256
#define IEEE_REPLY_SIZE 58

struct ieee_channel {
  uint32_t max_send;
  uint32_t max_receive;
  int32_t send_credit;
  int32_t granted_credit;
  int32_t grant_limit;
  int32_t buffer_size;
  int32_t received;
  uint8_t buffer[IEEE_BUFFER_SIZE];
};

class ieee_class : public printer_class {
 public:
  ieee_class();
  ~ieee_class() override;

  // Tracing is off unless asked for before init; the trace then goes to a new file
  // "ieee.trc" in the log folder (never over an existing one).
  void set_trace(int32_t on) { trace_wanted = on; }

  int32_t init(printer_class *driver);
  int32_t open_channel(int32_t socket);
  int32_t write_data(int32_t socket, const uint8_t *data, uint32_t length);
  int32_t read_data(int32_t socket, uint8_t *buffer, uint32_t length);
  int32_t close_channel(int32_t socket);
  int32_t exit();

  // for inspection and tests
  const ieee_channel *channel(int32_t socket) const {
    return socket >= 0 && socket < IEEE_CHANNELS ? channels[socket] : nullptr;
  }
  FILE *trace_file() const { return trace; }

 private:
  ieee_channel *allocate_channel(int32_t socket);
  void free_channel(int32_t socket);
  void trace_bytes(const char *tag, const uint8_t *data, uint32_t n);
  int32_t send_packet(int32_t socket, uint32_t n, uint8_t control);
  int32_t receive_packet();
  int32_t receive_with_credit(int32_t socket);
  int32_t command(uint32_t n, uint8_t reply_code, int32_t reply_length);

  printer_class *driver;
  FILE *trace;
  int32_t last_socket;
  int32_t last_length;
  uint8_t received_header[6];
  uint8_t reply[IEEE_REPLY_SIZE];
  uint8_t send_buffer[256];
  uint8_t save_area[256];
  ieee_channel *channels[IEEE_CHANNELS];
  int32_t trace_wanted;
};
