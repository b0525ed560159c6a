// The IEEE 1284.4 transport of the language monitor over the port monitor below, and the
// monitor's status and data channels on it.
#include "monitors/langwatch/d4link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitors/langwatch/status_road.h"

namespace ieee {

namespace {

// The general failure of this layer: a missing callback or channel, a bad length or an unexpected
// reply. Other codes stay distinct: -2 for a failed or short read, -3 for no credit granted, -4
// for no memory, -1285 for a refused open.
const int k_bad = -999;
const unsigned char k_entry[27] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'E', 'J', 'L', ' ', '1', '2', '8', '4',
                                   '.',  '4',  '\n', '@',  'E',  'J', 'L', '\n', '@', 'E', 'J', 'L', '\n'};

// High byte first, as the packet header wants it: 0x0123 goes out as 01 23. Bits above the low 16
// are lost, which packet lengths never reach since tx holds 4096 bytes.
void put16(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
uint32_t get16(const unsigned char *p) { return (uint32_t(p[0]) << 8) | p[1]; }

// An existing channel comes back unchanged, credits included. A new one starts zeroed, so neither
// side has credit yet and the first packet sent on it grants the printer one.
channel *alloc_channel(link *l, int socket) {
  if (!l->channels[socket]) {
    auto *c = static_cast<channel *>(calloc(1, sizeof(channel)));
    if (!c) return nullptr;
    c->max_grant = 1;
    c->capacity = sizeof c->data;
    l->channels[socket] = c;
  }
  return l->channels[socket];
}

// a command on socket 0: payload bytes into the transmit area, sent
int command(link *l, const unsigned char *payload, uint32_t n) {
  // The payload follows the six header bytes that send_packet completes, so the 7-byte credit
  // request leaves as a 13-byte packet.
  memcpy(l->tx + 6, payload, n);
  l->tx[5] = 0;
  return send_packet(l, 0, n + 6);
}

// the reply on socket 0 with this command byte and length, result 0
int expect(link *l, int reply, uint32_t length) {
  int r = receive_packet(l);
  if (r) return r;
  // The length counts the header too. The result byte rx[7] is not tested here; each caller checks
  // it, since open_channel maps a refusal to its own code.
  if (l->last_socket != 0 || l->rx[6] != reply || l->last_length != length) return k_bad;
  return 0;
}

int init_transaction(link *l) {
  // the printer announces packet mode with a first packet of its own
  int r = receive_packet(l);
  // A failed read is no error here, as r is overwritten by the next command. Only a command byte
  // below 0x10 on socket 0 stops the attempt.
  if (r == 0 && l->last_socket == 0 && l->rx[6] < 0x10) return k_bad;
  const unsigned char init_cmd[2] = {0x00, 0x10};
  r = command(l, init_cmd, sizeof init_cmd);
  if (r) {
    langwatch_log_printf("ieee::init: send_packet error %d\n", r);
    return r;
  }
  r = receive_packet(l);
  if (r) {
    langwatch_log_printf("ieee::init: receive_packet error %d\n", r);
    return r;
  }
  if (l->last_socket != 0) return k_bad;
  // One other packet may come ahead of the 0x80 reply, so a single further read is allowed.
  if (l->rx[6] != 0x80) {
    r = receive_packet(l);
    if (r) return r;
    if (l->rx[6] != 0x80) return k_bad;
  }
  return l->last_length == 9 && l->rx[7] == 0 ? 0 : k_bad;
}

}  // namespace

// An empty slot is fine, because free accepts null; free_link relies on this for all 256 slots.
void free_channel(link *l, int socket) {
  free(l->channels[socket]);
  l->channels[socket] = nullptr;
}

int send_packet(link *l, int s, uint32_t n) {
  // The caller has already put the payload at tx + 6 and the flag in tx[5]; n includes the six
  // header bytes.
  if (!l->write || n < 6 || n > sizeof l->tx) return k_bad;
  channel *c = l->channels[s];
  if (!c) return k_bad;
  // A data packet needs a credit from the printer. Socket 0 is exempt, which also keeps the
  // command sent from here from asking for credit in turn.
  if (s != 0 && c->host_credit <= 0) {
    // The credit request is built in tx as well, so the waiting packet is set aside and put back
    // afterwards, whether or not credit came.
    memcpy(l->save, l->tx, sizeof l->tx);
    const unsigned char req[7] = {0x04, static_cast<unsigned char>(s), static_cast<unsigned char>(s), 0x00, 0x80, 0xFF,
                                  0xFF};
    int r = command(l, req, sizeof req);
    if (r == 0) {
      r = receive_packet(l);
      if (r == 0 && (l->last_socket != 0 || l->rx[6] != 0x84 || l->last_length != 12 || l->rx[7] != 0)) r = k_bad;
      // The grant is added to what is there: reply bytes 00 02 raise a credit of 0 to 2, and the
      // waiting packet then uses one.
      if (r == 0) c->host_credit += static_cast<int32_t>(get16(l->rx + 10));
      if (r == 0 && c->host_credit <= 0) r = -3;
    }
    memcpy(l->tx, l->save, sizeof l->tx);
    if (r) return r;
  }
  l->tx[0] = l->tx[1] = static_cast<unsigned char>(s);
  put16(l->tx + 2, n);
  // A grant rides along in the header whenever the printer holds fewer than max_grant. With a
  // maximum of 1, the first packet carries 1 and later ones 0 until receive_packet counts that
  // credit as used.
  if (c->printer_credit < c->max_grant) {
    l->tx[4] = 1;
    ++c->printer_credit;
  } else {
    l->tx[4] = 0;
  }
  size_t written = 0;
  int r = l->write(l->context, l->tx, n, &written);
  // A port may report success yet take fewer bytes; a cut packet counts as an error.
  if (r == 0 && written != n) r = 1;
  if (c->host_credit > 0 && s != 0) --c->host_credit;
  return r;
}

int receive_packet(link *l) {
  if (!l->read) return k_bad;
  unsigned char h[6];
  size_t got = 0;
  // The read callback reports success even when time runs out, so the byte count is what reveals a
  // silent printer.
  if (l->read(l->context, h, 6, &got) != 0 || got < 6) return -2;
  int s = h[1];
  channel *c = l->channels[s];
  if (!c) return k_bad;
  uint32_t n = get16(h + 2);
  // Checked before the subtraction below, which is unsigned and would wrap to a huge payload.
  if (n < 6) {
    langwatch_log_printf("packet length %d too short\n", static_cast<int>(n));
    return k_bad;
  }
  uint32_t payload = n - 6;
  bool control = s == 0;
  // Socket 0 has room for 4090 payload bytes after the header in rx. A data channel has 256 less
  // what it already holds, because its packets are appended.
  if (control ? payload > sizeof l->rx - 6 : payload > c->capacity - c->held) {
    langwatch_log_printf("buffer overrun\n");
    return k_bad;
  }
  unsigned char *to = control ? l->rx + 6 : c->data + c->held;
  if (control) memcpy(l->rx, h, 6);
  got = 0;
  if (payload && (l->read(l->context, to, payload, &got) != 0 || got < payload)) return -2;
  if (!control) c->held += payload;
  l->last_socket = s;
  l->last_length = n;
  // Each packet received uses up one credit granted to the printer, while header byte 4 may bring
  // new credits for the host.
  if (c->printer_credit > 0) --c->printer_credit;
  c->host_credit += h[4];
  if (!control) l->rx[5] = h[5];  // the message end of a data packet
  return 0;
}

// Makes up to three attempts, each repeating the entry string and the whole handshake. After a
// failure channel 0 stays allocated, and the caller must free it.
int init(link *l) {
  if (!l->read || !l->write || !l->sleep) return k_bad;
  if (!alloc_channel(l, 0)) return -4;
  int r = k_bad;
  for (int attempt = 0; attempt < 3; ++attempt) {
    unsigned char drop[1024];
    size_t got = 0;
    // A count of zero is the agreed signal to discard: d4_read_callback empties its buffer, so
    // stale bytes are not taken for a packet header.
    l->read(l->context, drop, 0, &got);  // what the port holds is dropped by the callback
    size_t written = 0;
    int w = l->write(l->context, k_entry, sizeof k_entry, &written);
    l->sleep(100);
    if (w != 0 || written < sizeof k_entry) {
      langwatch_log_printf("ieee::init: enter 1284.4 failed\n");
      r = w ? w : k_bad;
      continue;
    }
    r = init_transaction(l);
    if (r == 0) break;
  }
  return r;
}

int exit(link *l) {
  if (!l->channels[0]) return k_bad;
  const unsigned char cmd[1] = {0x08};
  int r = command(l, cmd, 1);
  if (r == 0) r = expect(l, 0x88, 8);
  if (r == 0 && l->rx[7] != 0) r = k_bad;
  // Freed whatever the printer answered. From here send_packet refuses every command until init
  // allocates channel 0 again.
  free_channel(l, 0);
  return r;
}

int open_channel(link *l, int s, uint32_t *max_payload) {
  channel *c = alloc_channel(l, s);
  if (!c) {
    langwatch_log_printf("ieee::open_channel alloc error %d\n", -4);
    return -4;
  }
  const unsigned char cmd[9] = {0x01, static_cast<unsigned char>(s), static_cast<unsigned char>(s), 0x10, 0x00, 0x01,
                                0x00, 0x00, 0x00};
  int r = command(l, cmd, sizeof cmd);
  if (r) {
    langwatch_log_printf("ieee::open_channel send_packet error %d\n", r);
    return r;
  }
  r = expect(l, 0x81, 16);
  if (r) return r;
  // The one code on which d4_open_datachannel tries again; other errors end its loop.
  if (l->rx[7] != 0) return -1285;
  // The caps match the buffers: 4096 is the size of tx, 256 the data area of a channel.
  c->h2p_size = std::min<uint32_t>(get16(l->rx + 10), 4096);
  c->p2h_size = std::min<uint32_t>(get16(l->rx + 12), 256);
  if (max_payload) *max_payload = c->h2p_size > 6 ? c->h2p_size - 6 : 0;
  return 0;
}

int close_channel(link *l, int s) {
  if (!l->channels[s]) return k_bad;
  const unsigned char cmd[4] = {0x02, static_cast<unsigned char>(s), static_cast<unsigned char>(s), 0x00};
  int r = command(l, cmd, sizeof cmd);
  if (r == 0) r = expect(l, 0x82, 10);
  if (r == 0 && l->rx[7] != 0) r = k_bad;
  free_channel(l, s);
  return r;
}

int write_data(link *l, int s, const unsigned char *bytes, size_t count, size_t *written) {
  if (written) *written = 0;
  channel *c = l->channels[s];
  if (!c || c->h2p_size <= 6) return k_bad;
  // With h2p_size 512 a piece is 506 bytes, so 1200 bytes go as 506, 506 and 188, and only the
  // last carries the end flag. On an error, written still tells how much went in complete pieces.
  size_t piece = c->h2p_size - 6;
  size_t done = 0;
  while (done < count) {
    size_t n = std::min(piece, count - done);
    memcpy(l->tx + 6, bytes + done, n);
    l->tx[5] = done + n == count ? 1 : 0;
    int r = send_packet(l, s, static_cast<uint32_t>(n + 6));
    if (r) return r;
    done += n;
    if (written) *written = done;
  }
  return 0;
}

int read_data(link *l, int s, unsigned char *buffer, size_t size, size_t *read) {
  if (read) *read = 0;
  channel *c = l->channels[s];
  if (!c) return k_bad;
  c->held = 0;
  size_t done = 0;
  // Bounds the packets read per call, so stray replies cannot keep the loop going. When the rounds
  // run out, the result is still 0 with the bytes gathered so far.
  for (int round = 0; round < 64; ++round) {
    // Without a credit the printer may not send, so one is granted by explicit command; usually
    // the last packet sent has already carried it.
    if (c->printer_credit <= 0) {
      const unsigned char cmd[5] = {0x03, static_cast<unsigned char>(s), static_cast<unsigned char>(s), 0x00, 0x01};
      int r = command(l, cmd, sizeof cmd);
      if (r == 0) r = expect(l, 0x83, 10);
      if (r == 0 && l->rx[7] != 0) r = k_bad;
      if (r) return r;
      ++c->printer_credit;
    }
    int r = receive_packet(l);
    if (r) return r;
    if (l->last_socket == 0) {
      if (l->rx[6] < 0x10) return k_bad;
      continue;
    }
    if (l->last_socket != s) continue;
    // Bytes beyond the caller's buffer are dropped, and held is reset below so the next packet
    // finds the full 256 bytes free.
    size_t n = std::min<size_t>(c->held, size - done);
    memcpy(buffer + done, c->data, n);
    done += n;
    c->held = 0;
    if (read) *read = done;
    if (!(l->rx[5] & 1) && done < size) continue;
    break;
  }
  return 0;
}

}  // namespace ieee

// ---------------------------------------------------------------- the monitor's side

namespace {

const unsigned char k_status_request[5] = {'s', 't', 0x01, 0x00, 0x01};

int d4_read_callback(void *context, unsigned char *buffer, size_t count, size_t *read) {
  auto *port = static_cast<IniPort *>(context);
  *read = 0;
  if (!port->fn.pfnReadPort) return -999;
  size_t done = 0;
  // The port may deliver more than was asked for; the surplus stays in usb_buffer for the next
  // call. If 20 bytes arrive for a 6-byte header, 14 remain for the payload read.
  auto serve = [&] {
    size_t n = std::min<size_t>(port->usb_buffer_len, count - done);
    memcpy(buffer + done, port->usb_buffer, n);
    memmove(port->usb_buffer, port->usb_buffer + n, port->usb_buffer_len - n);
    port->usb_buffer_len -= static_cast<DWORD>(n);
    done += n;
  };
  serve();
  if (count == 0) port->usb_buffer_len = 0;  // the port's old bytes are dropped
  // each read waits up to the port's read time-out: a printer that stopped answering
  // must not hold the link (and the port's close) for sixty of them
  const ULONGLONG deadline = GetTickCount64() + 3000;
  // The loop runs only while bytes are still wanted, which means serve has emptied usb_buffer and
  // the next read may overwrite it.
  for (int i = 0; i < 60 && done < count && GetTickCount64() < deadline; ++i) {
    DWORD got = 0;
    if (!port->fn.pfnReadPort(port->port_handle, port->usb_buffer, sizeof port->usb_buffer, &got)) break;
    if (got == 0) {
      Sleep(1);
      continue;
    }
    port->usb_buffer_len = got;
    serve();
  }
  *read = done;
  return 0;
}

int d4_write_callback(void *context, const unsigned char *bytes, size_t count, size_t *written) {
  auto *port = static_cast<IniPort *>(context);
  *written = 0;
  if (!port->fn.pfnWritePort) return -999;
  DWORD moved = 0;
  BOOL ok = port->fn.pfnWritePort(port->port_handle, const_cast<LPBYTE>(bytes), static_cast<DWORD>(count), &moved);
  *written = moved;
  if (!ok)
    langwatch_port_log(port, "d4_write_callback: the port write failed after %u of %u bytes, GLE=%d\n",
                       static_cast<unsigned>(moved), static_cast<unsigned>(count), static_cast<int>(GetLastError()));
  return ok ? 0 : 1;
}

void d4_sleep_callback(unsigned ms) { Sleep(ms); }

ieee::link *link_of(IniPort *port) { return static_cast<ieee::link *>(port->d4_link); }

void free_link(ieee::link *l) {
  for (int s = 0; s < 256; ++s) ieee::free_channel(l, s);
  free(l);
}

}  // namespace

// Returns -1 when the link is unusable or the request could not be sent, 0 when no reply was read,
// 1 when one was decoded. It takes no lock itself; d4_reinit and d4_open_datachannel call it with
// d4_lock held.
int d4_get_status(IniPort *port) {
  ieee::link *l = link_of(port);
  if (!l) return -1;
  if (!l->channels[2]) {
    langwatch_port_log(port, "d4_get_status: write error %d\n", -999);
    return -1;
  }
  size_t written = 0;
  int r = ieee::write_data(l, 2, k_status_request, sizeof k_status_request, &written);
  if (r) {
    langwatch_port_log(port, "d4_get_status: write error %d\n", r);
    return -1;
  }
  if (written == 0) {
    langwatch_port_log(port, "d4_get_status: channel busy\n");
    return 0;
  }
  unsigned char reply[127];
  size_t got = 0;
  r = ieee::read_data(l, 2, reply, 126, &got);
  // A message that does not start with "@B" is passed over once, by reading again without a new
  // request.
  if (r == 0 && (got < 2 || memcmp(reply, "@B", 2) != 0)) r = ieee::read_data(l, 2, reply, 126, &got);
  if (r) {
    langwatch_port_log(port, "d4_get_status: read error %d\n", r);
    return 0;
  }
  if (!got) return 0;
  std::string hex;
  char b[4];
  for (size_t i = 0; i < got; ++i) {
    snprintf(b, sizeof b, "%02x ", reply[i]);
    hex += b;
  }
  langwatch_port_log(port, "d4_get_status: %s\n", hex.c_str());
  decode_status_reply(port, reply, static_cast<DWORD>(got));
  return 1;
}

int d4_init(IniPort *port) {
  auto *l = static_cast<ieee::link *>(calloc(1, sizeof(ieee::link)));
  if (!l) return -4;
  l->read = d4_read_callback;
  l->write = d4_write_callback;
  l->sleep = d4_sleep_callback;
  l->context = port;
  int r = ieee::init(l);
  if (r) {
    langwatch_port_log(port, "init returned %d\n", r);
    free_link(l);
    return 1;
  }
  r = ieee::open_channel(l, 2, nullptr);
  if (r) {
    langwatch_port_log(port, "open status channel returned %d\n", r);
    // Takes the printer out of packet mode before the link is dropped; this needs channel 0, so it
    // must precede free_link.
    ieee::exit(l);
    free_link(l);
    return 1;
  }
  // Stored only once the status channel is open, and before d4_get_status, which finds the link
  // through the port.
  port->d4_link = l;
  d4_get_status(port);
  if (!port->d4_lock_made) {
    InitializeCriticalSection(&port->d4_lock);
    port->d4_lock_made = 1;
  }
  return 0;
}

int d4_reinit(IniPort *port) {
  // The lock must exist already, so this may only follow a successful d4_init.
  EnterCriticalSection(&port->d4_lock);
  ieee::link *l = link_of(port);
  int result = 0;
  if (l && d4_get_status(port) < 0) {
    langwatch_port_log(port, "closing and opening again\n");
    // Freed without close commands, as the status request has just failed. Fresh channels also
    // start with fresh credits. If reopening fails the link is kept, and the next call finds the
    // status channel unusable and tries again.
    ieee::free_channel(l, 2);
    ieee::free_channel(l, 0);
    int r = ieee::init(l);
    if (r) {
      langwatch_port_log(port, "d4_reinit: init returned %d\n", r);
      result = 1;
    } else if ((r = ieee::open_channel(l, 2, nullptr)) != 0) {
      langwatch_port_log(port, "d4_reinit: open status channel returned %d\n", r);
      ieee::exit(l);
      result = 1;
    }
  }
  LeaveCriticalSection(&port->d4_lock);
  return result;
}

bool d4_read_status(IniPort *port, unsigned char *buffer, unsigned long size, unsigned long *read) {
  *read = 0;
  if (!port->d4_lock_made) return false;
  EnterCriticalSection(&port->d4_lock);
  ieee::link *l = link_of(port);
  bool ok = false;
  if (l && l->channels[2]) {
    size_t written = 0, got = 0;
    if (ieee::write_data(l, 2, k_status_request, sizeof k_status_request, &written) == 0 && written == 5) {
      // Hands over the raw reply, undecoded, with the same single second read as d4_get_status.
      int r = ieee::read_data(l, 2, buffer, size, &got);
      ok = true;
      if (r != 0 || got < 2 || memcmp(buffer, "@B", 2) != 0) ok = ieee::read_data(l, 2, buffer, size, &got) == 0;
      *read = got;
    }
  }
  LeaveCriticalSection(&port->d4_lock);
  return ok;
}

int d4_open_datachannel(IniPort *port) {
  int r = -999;
  for (int i = 0; i < 20; ++i) {
    EnterCriticalSection(&port->d4_lock);
    ieee::link *l = link_of(port);
    r = l ? ieee::open_channel(l, 0x40, nullptr) : -999;
    // Refreshes the port's status while the open is failing.
    if (r) d4_get_status(port);
    LeaveCriticalSection(&port->d4_lock);
    if (r != -1285) break;
    // Sleeps outside the lock so status reads can run in between; twenty refusals add up to about
    // ten seconds of waiting.
    Sleep(500);
  }
  langwatch_port_log(port, "d4_open_datachannel returned %d\n", r);
  return r;
}

void d4_close_datachannel(IniPort *port) {
  if (!port->d4_lock_made) return;
  langwatch_log_printf("langwatch::d4_close_datachannel called\n");
  EnterCriticalSection(&port->d4_lock);
  if (ieee::link *l = link_of(port))
    if (l->channels[0x40]) ieee::close_channel(l, 0x40);
  LeaveCriticalSection(&port->d4_lock);
}

int d4_write_data(IniPort *port, const unsigned char *bytes, unsigned long count, unsigned long *written) {
  *written = 0;
  if (!port->d4_lock_made) return 0;
  EnterCriticalSection(&port->d4_lock);
  ieee::link *l = link_of(port);
  size_t done = 0;
  int r = l && l->channels[0x40] ? ieee::write_data(l, 0x40, bytes, count, &done) : -999;
  *written = done;
  LeaveCriticalSection(&port->d4_lock);
  // Logged after the lock is released; done counts the bytes of the pieces sent before the error.
  if (r) langwatch_port_log(port, "d4_write_data: error %d after %lu bytes\n", r, static_cast<unsigned long>(done));
  return r == 0;
}

void d4_destroy(IniPort *port) {
  ieee::link *l = link_of(port);
  if (!l) return;
  if (port->d4_lock_made) EnterCriticalSection(&port->d4_lock);
  // The order matters: closing a channel sends a command over channel 0, which exit frees.
  if (l->channels[2]) ieee::close_channel(l, 2);
  ieee::exit(l);
  free_link(l);
  port->d4_link = nullptr;
  port->d4_ready = 0;
  if (port->d4_lock_made) {
    // A critical section must be left before it is deleted. Clearing the flag makes later status
    // reads and data writes return early instead of entering it.
    LeaveCriticalSection(&port->d4_lock);
    DeleteCriticalSection(&port->d4_lock);
    port->d4_lock_made = 0;
  }
}
