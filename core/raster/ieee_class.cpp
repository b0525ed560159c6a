// IEEE 1284.4 packets: a 6-byte header (sockets, big-endian length, credit, control)
// and the payload; commands and their replies travel on socket 0.
#include "core/raster/ieee_class.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "core/os/core.h"

namespace {

// Joins two bytes, high one first: 0x01, 0x2C gives 300.
uint32_t be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

}  // namespace

ieee_class::ieee_class() : driver(nullptr), trace(nullptr), last_socket(0), last_length(0), trace_wanted(0) {
  memset(received_header, 0, sizeof received_header);
  memset(reply, 0, sizeof reply);
  memset(send_buffer, 0, sizeof send_buffer);
  memset(save_area, 0, sizeof save_area);
  memset(channels, 0, sizeof channels);
}

// Releases local memory and the trace but sends nothing to the printer; ending the session there
// takes a call to exit beforehand.
ieee_class::~ieee_class() {
  for (int32_t s = 0; s < IEEE_CHANNELS; ++s) free_channel(s);
  if (trace) fclose(trace);
  trace = nullptr;
}

// Returns the channel already in the slot with its credits intact, or a zeroed new one. The caller
// checks the socket's range. A grant_limit of 1 lets the printer hold one credit per socket.
ieee_channel *ieee_class::allocate_channel(int32_t socket) {
  if (channels[socket]) return channels[socket];
  ieee_channel *c = static_cast<ieee_channel *>(g_support->newmem(sizeof(ieee_channel), "ieee::allocate_channel(struct)"));
  if (!c) return nullptr;
  memset(c, 0, sizeof *c);
  c->grant_limit = 1;
  c->buffer_size = IEEE_BUFFER_SIZE;
  channels[socket] = c;
  return c;
}

void ieee_class::free_channel(int32_t socket) {
  if (channels[socket]) g_support->memfree(channels[socket]);
  channels[socket] = nullptr;
}

// A null tag continues the packet last logged, as for a payload after its header. Flushing keeps
// the trace complete up to here if the process dies.
void ieee_class::trace_bytes(const char *tag, const uint8_t *data, uint32_t n) {
  if (!trace) return;
  if (tag) fputs(tag, trace);
  if (n) fwrite(data, 1, n, trace);
  fflush(trace);
}

// n counts the whole packet, and the caller has already put the payload at send_buffer + 6.
// Sending on a data socket spends one credit.
int32_t ieee_class::send_packet(int32_t socket, uint32_t n, uint8_t control) {
  ieee_channel *c = channels[socket];
  if (!c) return RES_BAD_DATA;
  if (socket != 0 && c->send_credit == 0) {
    // ask for credit first, keeping the packet that waits
    memcpy(save_area, send_buffer, sizeof send_buffer);
    const uint8_t ask[] = {0x04, static_cast<uint8_t>(socket), static_cast<uint8_t>(socket), 0x00, 0x80, 0xFF, 0xFF};
    memcpy(send_buffer + 6, ask, sizeof ask);
    // This nested call goes one level deep, because socket 0 skips the credit check.
    int32_t r = send_packet(0, 13, 0);
    if (r == RES_OK) r = receive_packet();
    if (r != RES_OK) return r;
    if (last_socket != 0 || reply[0] != 0x84 || last_length != 12 || reply[1] != 0) return RES_BAD_DATA;
    c->send_credit += static_cast<int32_t>(be16(reply + 4));
    memcpy(send_buffer, save_area, sizeof send_buffer);
  }
  send_buffer[0] = send_buffer[1] = static_cast<uint8_t>(socket);
  send_buffer[2] = static_cast<uint8_t>(n >> 8);
  send_buffer[3] = static_cast<uint8_t>(n);
  // A packet can carry one credit to the printer. For a command the count goes from 0 to 1 here,
  // which covers the reply, and receive_packet takes it back to 0 when that arrives.
  if (c->granted_credit < c->grant_limit) {
    send_buffer[4] = 1;
    ++c->granted_credit;
  } else {
    send_buffer[4] = 0;
  }
  send_buffer[5] = control;
  trace_bytes("O", send_buffer, n);
  int32_t r = driver->write_timeout(send_buffer, n);
  if (c->send_credit > 0) --c->send_credit;
  return r;
}

// Reads one packet, header first: socket 0 overwrites reply, other sockets append to their
// channel's buffer. last_socket and last_length tell the callers what came, and both credit counts
// are settled here.
int32_t ieee_class::receive_packet() {
  int32_t n = driver->read_port(received_header, 6);
  trace_bytes("I", received_header, n > 0 ? static_cast<uint32_t>(n) : 0);
  if (n < 6) return RES_TIMEOUT;
  const int32_t socket = received_header[1];
  ieee_channel *c = channels[socket];
  if (!c) return RES_BAD_DATA;
  last_socket = socket;
  last_length = static_cast<int32_t>(be16(received_header + 2));
  // The length field includes the header, so 6 means an empty packet.
  if (last_length < 6) {
    g_os->errormessage("ieee:receive_packet: packet length %d too short", last_length);
    return RES_BAD_DATA;
  }
  const int32_t payload = last_length - 6;
  uint8_t *dest;
  if (socket == 0) {
    if (payload > IEEE_REPLY_SIZE) {
      g_os->errormessage("ieee:receive_packet: buffer overrun");
      return RES_BAD_DATA;
    }
    dest = reply;
  } else {
    if (last_length > c->buffer_size - c->received) {
      g_os->errormessage("ieee:receive_packet: buffer overrun");
      return RES_BAD_DATA;
    }
    dest = c->buffer + c->received;
  }
  int32_t got = payload ? driver->read_port(dest, static_cast<uint32_t>(payload)) : 0;
  if (got < 0) got = 0;
  trace_bytes(nullptr, dest, static_cast<uint32_t>(got));
  if (socket != 0) c->received += got;
  if (c->granted_credit > 0) --c->granted_credit;
  c->send_credit += received_header[4];
  return got == payload ? RES_OK : RES_TIMEOUT;
}

int32_t ieee_class::receive_with_credit(int32_t socket) {
  ieee_channel *c = channels[socket];
  if (!c) return RES_BAD_DATA;
  // The printer needs a credit before it may send data, so one is granted by command if none is
  // outstanding.
  if (socket != 0 && c->granted_credit == 0) {
    const uint8_t give[] = {0x03, static_cast<uint8_t>(socket), static_cast<uint8_t>(socket), 0x00, 0x01};
    memcpy(send_buffer + 6, give, sizeof give);
    int32_t r = command(11, 0x83, 10);
    if (r != RES_OK) return r;
    ++c->granted_credit;
  }
  int32_t r = receive_packet();
  if (r != RES_OK) return r;
  // Replies checked here have codes from 0x80 up; a lower code under 16 on socket 0 is not a reply
  // and ends the wait with an error.
  if (last_socket == 0 && reply[0] < 16) return RES_BAD_DATA;
  return RES_OK;
}

// Sends the command in the send buffer on socket 0 and checks its reply.
int32_t ieee_class::command(uint32_t n, uint8_t reply_code, int32_t reply_length) {
  int32_t r = send_packet(0, n, 0);
  if (r != RES_OK) return r;
  if ((r = receive_packet()) != RES_OK) return r;
  // Both lengths include the six header bytes. The very next packet must be the reply; data
  // arriving on another socket first counts as a failure.
  if (last_socket != 0 || reply[0] != reply_code || last_length != reply_length || reply[1] != 0) return RES_BAD_DATA;
  return RES_OK;
}

int32_t ieee_class::init(printer_class *d) {
  if (trace_wanted && !trace) {
    char path[OS_PATH_SIZE];
    if (g_os->get_log_dir(path) == 0) {
      g_os->append_path(path, "ieee.trc");
      // O_EXCL leaves an existing trace file alone, and the session then runs untraced. Mode 0600
      // matters because the trace holds the traffic itself.
      int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        trace = fdopen(fd, "wb");
        if (!trace) close(fd);
      }
    }
  }
  driver = d;
  if (!driver) return RES_BAD_DATA;
  port_timeout = PRINTER_PORT_TIMEOUT;
  // Channel 0 must exist before the first receive_packet, which refuses sockets without a channel.
  // One packet from the printer is awaited before the command goes out.
  if (!allocate_channel(0)) return RES_NO_MEMORY;
  int32_t r = receive_packet();
  if (r != RES_OK) return r;
  if (last_socket == 0 && reply[0] < 16) return RES_BAD_DATA;
  const uint8_t init_cmd[] = {0x00, 0x10};
  memcpy(send_buffer + 6, init_cmd, sizeof init_cmd);
  return command(8, 0x80, 9);
}

// Works only after init has set up channel 0. The 11 command bytes and the header make 17; the
// reply brings the size limits, of which max_send bounds the pieces in write_data.
int32_t ieee_class::open_channel(int32_t socket) {
  if (socket <= 0 || socket >= IEEE_CHANNELS || !channels[0]) return RES_BAD_DATA;
  ieee_channel *c = allocate_channel(socket);
  if (!c) return RES_NO_MEMORY;
  const uint8_t s = static_cast<uint8_t>(socket);
  const uint8_t open_cmd[] = {0x01, s, s, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  memcpy(send_buffer + 6, open_cmd, sizeof open_cmd);
  int32_t r = command(17, 0x81, 16);
  if (r != RES_OK) return r;
  c->max_send = be16(reply + 4);
  c->max_receive = be16(reply + 6);
  return RES_OK;
}

// Sends pieces of at most 250 bytes and marks the last with control 1: 600 bytes go out as 250,
// 250 and 100 if max_send allows. A length of 0 sends nothing.
int32_t ieee_class::write_data(int32_t socket, const uint8_t *data, uint32_t length) {
  if (socket <= 0 || socket >= IEEE_CHANNELS || !channels[socket]) return RES_BAD_DATA;
  uint32_t most = channels[socket]->max_send < 250 ? channels[socket]->max_send : 250;
  // a channel that takes no data bytes would never finish the message
  if (!most) return RES_BAD_DATA;
  while (length) {
    uint32_t part = length < most ? length : most;
    memcpy(send_buffer + 6, data, part);
    int32_t r = send_packet(socket, part + 6, part == length ? 1 : 0);
    if (r != RES_OK) return r;
    data += part;
    length -= part;
  }
  return RES_OK;
}

// Gathers packets until length is reached or one carries the end bit, so the result can be shorter
// than length. Packets for other sockets add nothing.
int32_t ieee_class::read_data(int32_t socket, uint8_t *buffer, uint32_t length) {
  if (length == 0) return 0;
  if (socket <= 0 || socket >= IEEE_CHANNELS || !channels[socket]) return RES_BAD_DATA;
  ieee_channel *c = channels[socket];
  uint32_t copied = 0;
  for (;;) {
    // Every packet starts at the front of the channel's buffer. With length 10 and packets of 8
    // and 5 bytes, the first without the end bit, 8 and then 2 are copied and the last 3 are
    // dropped.
    c->received = 0;
    int32_t r = receive_with_credit(socket);
    if (r != RES_OK) return r;
    uint32_t take = static_cast<uint32_t>(last_socket == socket ? c->received : 0);
    if (take > length - copied) take = length - copied;
    memcpy(buffer + copied, c->buffer, take);
    copied += take;
    if (copied >= length || (last_socket == socket && (received_header[5] & 1))) break;
  }
  return static_cast<int32_t>(copied);
}

int32_t ieee_class::close_channel(int32_t socket) {
  if (socket <= 0 || socket >= IEEE_CHANNELS || !channels[socket]) return RES_BAD_DATA;
  const uint8_t s = static_cast<uint8_t>(socket);
  const uint8_t close_cmd[] = {0x02, s, s, 0x00};
  memcpy(send_buffer + 6, close_cmd, sizeof close_cmd);
  int32_t r = command(10, 0x82, 10);
  if (r != RES_OK) return r;
  // Freed only after the printer has confirmed, so a failed close leaves the channel in place.
  free_channel(socket);
  return RES_OK;
}

int32_t ieee_class::exit() {
  if (!channels[0]) return RES_BAD_DATA;
  send_buffer[6] = 0x08;
  int32_t r = command(7, 0x88, 8);
  if (r != RES_OK) return r;
  // Without channel 0, open_channel refuses to work until init runs again.
  free_channel(0);
  return RES_OK;
}
