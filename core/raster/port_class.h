// The output port of one print access: every byte a driver produces leaves through it,
// into a C stream (the caller's or the default file "out.prn") or a write callback.
#pragma once

#include <cstdint>
#include <cstdio>

#define PORT_MAX_PASSES 8
#define PORT_CACHE_SIZE 16384

// Returns 0 on success, anything else on failure (passed on to the driver unchanged).
typedef int32_t (*port_write_callback)(const void *data, uint32_t length, void *user);

class port_class {
 public:
  port_class();
  ~port_class();

  int32_t open(FILE *stream);
  int32_t open_callback(port_write_callback callback, void *user);
  // a printer device that answers (USB printer node, socket): writes go to it and
  // read_timeout reads its answers; the descriptor stays the caller's
  int32_t open_device(int fd);
  int32_t write(int32_t pass, const void *data, uint32_t length);
  int32_t flush(int32_t pass);
  int32_t write_timeout(const void *data, uint32_t length, int32_t timeout_ms);
  int32_t read_timeout(void *buffer, uint32_t length, int32_t timeout_ms);
  uint64_t get_bytes_written(int32_t pass);
  int32_t has_device();
  void set_device(int32_t value) { device_state = value; }
  // the information stream of the preview (port_info.cpp)
  void set_info_file(FILE *file) { info_file = file; }
  int32_t info_tag(const char *tag, uint32_t length);
  int32_t info_int(int32_t value);
  int32_t info_string(const char *text);
  void close_info_file();
  int32_t close();

  // for inspection and tests
  uint32_t cache_fill(int32_t pass) const { return pass >= 0 && pass < PORT_MAX_PASSES ? fill[pass] : 0; }

 private:
  int32_t alloc_cache();
  int32_t raw_write(int32_t pass, const void *data, uint32_t length);

  int32_t device_state;
  int device_fd;
  int32_t pass_count;
  int32_t own_file;
  FILE *streams[PORT_MAX_PASSES];
  uint8_t *caches[PORT_MAX_PASSES];
  uint32_t fill[PORT_MAX_PASSES];
  int32_t callback_mode;
  port_write_callback callback;
  void *user_data;
  uint64_t bytes_written[PORT_MAX_PASSES];
  FILE *info_file = nullptr;
};
