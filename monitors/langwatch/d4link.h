// The IEEE 1284.4 link of a port whose Epson printer speaks it: a status channel (socket 2)
// beside the data channel (socket 0x40) that carries each job's printer data.
#pragma once

#include <cstddef>
#include <cstdint>

struct IniPort;

namespace ieee {

struct channel {
  uint32_t h2p_size, p2h_size;
  int32_t host_credit;      // credits the printer granted the host
  int32_t printer_credit;   // credits the host granted and the printer has not used
  int32_t max_grant;        // most credits the host grants at once (1)
  uint32_t capacity;        // 256
  uint32_t held;
  unsigned char data[256];
};

typedef int (*read_fn)(void *context, unsigned char *buffer, size_t count, size_t *read);
typedef int (*write_fn)(void *context, const unsigned char *bytes, size_t count, size_t *written);
typedef void (*sleep_fn)(unsigned ms);

struct link {
  int last_socket;
  uint32_t last_length;
  unsigned char rx[4096];  // socket 0: header and payload of the last packet
  unsigned char tx[4096];
  unsigned char save[4096];
  channel *channels[256];
  read_fn read;
  write_fn write;
  sleep_fn sleep;
  void *context;
};

int init(link *l);
int exit(link *l);
int open_channel(link *l, int socket, uint32_t *max_payload);
int close_channel(link *l, int socket);
int write_data(link *l, int socket, const unsigned char *bytes, size_t count, size_t *written);
int read_data(link *l, int socket, unsigned char *buffer, size_t size, size_t *read);
int receive_packet(link *l);
int send_packet(link *l, int socket, uint32_t length);
void free_channel(link *l, int socket);

}  // namespace ieee

// The monitor's side (the port's d4_lock serialises them, see each).
int d4_init(IniPort *port);
int d4_reinit(IniPort *port);
int d4_get_status(IniPort *port);
bool d4_read_status(IniPort *port, unsigned char *buffer, unsigned long size, unsigned long *read);
int d4_open_datachannel(IniPort *port);
void d4_close_datachannel(IniPort *port);
// Writes job data on the data channel under d4_lock: TRUE when everything went.
int d4_write_data(IniPort *port, const unsigned char *bytes, unsigned long count, unsigned long *written);
// Closes the status channel, leaves 1284.4 mode and frees the link.
void d4_destroy(IniPort *port);
