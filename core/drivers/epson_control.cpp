// Epson maintenance requests through the print access's control calls: ink levels (remote
// mode or a 1284.4 channel), nozzle check, head cleaning, the test page and the cartridge
// exchange; the head alignment is in epson_align.cpp.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <new>

#include "core/drivers/epson_class.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"
#include "core/raster/control_request.h"
#include "core/raster/ieee_class.h"

namespace {

const uint8_t ESC = 0x1B;
const uint8_t ieee_entry[27] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'E', 'J', 'L', ' ', '1', '2', '8', '4',
                                '.',  '4',  0x0A, '@',  'E',  'J', 'L', 0x0A, '@', 'E', 'J', 'L', 0x0A};
// packet-mode exit, remote enter, "IQ" 01 00 01
const uint8_t remote_ink_query[45] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'E', 'J', 'L', ' ', '1', '2', '8', '4', '.',
                                      '4',  0x0A, '@',  'E',  'J',  'L', ' ', ' ', ' ', ' ', ' ', 0x0A, 0x1B, '(', 'R',
                                      0x08, 0x00, 0x00, 'R',  'E',  'M', 'O', 'T', 'E', '1', 'I', 'Q', 0x01, 0x00, 0x01};
const uint8_t status_request_1[6] = {'S', 'T', 0x02, 0x00, 0x00, 0x11};
const uint8_t status_request_2[6] = {'S', 'T', 0x02, 0x00, 0x00, 0x10};
const uint8_t channel_status_query[5] = {'s', 't', 0x01, 0x00, 0x01};
const uint8_t raster_line_head[9] = {0x0D, 0x1B, '.', 0x00, 0x0A, 0x0A, 0x01, 0x40, 0x0B};
const uint8_t advance_one[6] = {0x1B, '(', 'v', 0x02, 0x00, 0x01};

// word of each ink colour code of a field reply; -1 skips the code
int32_t ink_word(uint8_t code) {
  // Codes 0x01 and 0x0B share word 69, and 0x0E and 0x0F share word 80, so when a reply carries
  // both codes of a pair the later entry overwrites the earlier one. Words 75 and 78 have no code
  // here and stay at -1 for a field reply.
  switch (code) {
    case 0x01: case 0x0B: return 69;
    case 0x03: return 70;
    case 0x04: return 71;
    case 0x05: return 72;
    case 0x06: return 73;
    case 0x07: return 74;
    case 0x0A: return 76;
    case 0x0C: return 77;
    case 0x0D: return 79;
    case 0x0E: case 0x0F: return 80;
    default: return -1;
  }
}

// ESC/P 2 colour codes of the colour slots 1, 2, ... in slot order
const uint16_t slot_codes[] = {0x000, 0x001, 0x002, 0x004, 0x100, 0x101, 0x102, 0x104, 0x007, 0x00A, 0x00B, 0x008};
const int32_t slot_count = static_cast<int32_t>(sizeof slot_codes / sizeof slot_codes[0]);

const int32_t test_line_bytes = 360;
// Reads ask for at most this many bytes, two fewer than the 128-byte buffer of get_ink_quantity,
// so even a full reply is followed by zeros. parse_ink_reply clips to the same limit because its
// text copy is sized from it.
const int32_t reply_size = 126;

// The length is tested first, so a negative read result or a one-byte reply is rejected before the
// bytes are looked at.
bool is_reply_start(const uint8_t *b, int32_t n) { return n >= 2 && b[0] == 0x40 && b[1] == 0x42; }

// The terminating zero of a string also gives -1, which is what ends the digit walk in
// parse_ink_reply. Callers cast to unsigned char first, since tolower is undefined for other
// negative values than EOF.
int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = tolower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

// A missing request or an index outside the array reads as 0, so callers need no check of their
// own but cannot tell this case from a stored 0.
int32_t epson_class::word(int32_t n) const { return request && n >= 0 && n < CONTROL_WORDS ? request->words[n] : 0; }

// Writes with no request or a bad index are dropped silently, which lets the maintenance methods
// report progress unconditionally.
void epson_class::set_word(int32_t n, int32_t v) {
  if (request && n >= 0 && n < CONTROL_WORDS) request->words[n] = v;
}

int32_t epson_class::driver_control() {
  // One decimal parameter packs two numbers: 9022 gives command level 22 and feature set 9. That
  // set contains bit 8, EPSON_FEATURE_IEEE, so control type 1 would then read the ink through the
  // 1284.4 channel.
  epson.command_level = static_cast<uint16_t>(doc.driver_params[0] % 1000);
  epson.feature_set = static_cast<uint16_t>(doc.driver_params[0] / 1000);
  switch (control.control_type) {
    case 1: return get_ink_quantity(epson.feature_set & 8);
    case 2: return nozzle_check();
    case 3: return clean_heads();
    case 5: return print_test_page();
    case 6: return alignment_phases(doc.printer_id, control.control_params[0]) ? set_alignment_new() : set_alignment();
    case 12: return change_cartridge();
    default: return not_supported();
  }
}

// Reads one reply, and a second one (which replaces the first) when the first does not
// start with "@B". The buffer is zero-filled first so that parsing never runs past it.
int32_t epson_class::read_ink_reply(uint8_t *reply, uint32_t size) {
  memset(reply, 0, size);
  int32_t n = read_port(reply, reply_size);
  if (!is_reply_start(reply, n)) {
    memset(reply, 0, size);
    // The second reply is kept whatever it starts with; there is no third attempt.
    n = read_port(reply, reply_size);
  }
  // A failed read becomes length 0, so get_ink_quantity handles an error and a silent printer
  // alike, as a timeout.
  return n < 0 ? 0 : n;
}

int32_t epson_class::parse_ink_reply(const uint8_t *reply, int32_t n) {
  // -1 marks a colour the reply did not report. Clearing the words first keeps levels of an
  // earlier query from surviving a reply that names fewer inks.
  for (int32_t w = 69; w <= 80; ++w) set_word(w, -1);
  if (n > reply_size) n = reply_size;
  // Byte 7 tells the two reply forms apart; anything else, including a reply shorter than 8 bytes,
  // is searched as text below.
  if (n >= 8 && reply[7] == 0x32) {
    // fields from byte 12: type, length L, L data bytes; a field that runs past the
    // received bytes ends the walk
    for (int32_t pos = 12; pos + 2 <= n;) {
      const uint8_t type = reply[pos];
      const int32_t len = reply[pos + 1];
      if (pos + 2 + len > n) break;
      const uint8_t *data = reply + pos + 2;
      // The first data byte is the entry size d, and the entries follow it. With a length of 13
      // and d = 3 there are 13 / 3 = 4 entries, at offsets 1, 4, 7 and 10. Each has its colour
      // code in its first byte and its level in its third, so a level byte of 50 is stored as 500.
      // The test for d > 0 also guards the division.
      if (type == 0x0F && len > 0 && data[0] > 0) {
        const int32_t d = data[0];
        int32_t e = len / d;
        if (e > 16) e = 16;
        for (int32_t k = 0; k < e; ++k) {
          const int32_t at = 1 + k * d;
          if (at + 2 >= len) break;  // an entry past the field
          const int32_t w = ink_word(data[at]);
          if (w >= 0) set_word(w, data[at + 2] * 10);
        }
      }
      // A reply with code 0x0A but neither 0x01 nor 0x0B has filled word 76 and left 69 empty; its
      // level moves to 69. If both are present they stay apart. The test runs after each field,
      // and before any ink field it merely copies -1 over -1.
      if (word(69) == -1) {
        set_word(69, word(76));
        set_word(76, -1);
      }
      pos += len + 2;
    }
    return RES_OK;
  }
  // The extra byte holds the terminator for a reply of full length. strstr stops at the first zero
  // byte, so "IQ:" is found only if no zero precedes it.
  char text[reply_size + 1];
  memcpy(text, reply, static_cast<size_t>(n < 0 ? 0 : n));
  text[n < 0 ? 0 : n] = 0;
  const char *p = strstr(text, "IQ:");
  int32_t values[8];
  int32_t count = 0;
  if (p) {
    // Levels are pairs of hex digits: "IQ:4A32" gives 0x4A = 74 and 0x32 = 50, stored as 740 and
    // 500. A lone last digit counts as a value of its own and ends the walk, so "IQ:5" gives 50.
    for (p += 3; *p && hex_digit(static_cast<unsigned char>(*p)) >= 0; p += p[1] ? 2 : 1) {
      int32_t v = hex_digit(static_cast<unsigned char>(p[0]));
      const int32_t low = p[1] ? hex_digit(static_cast<unsigned char>(p[1])) : -1;
      if (low >= 0) v = v * 16 + low;
      // Only eight values are kept, but the count runs on, so a ninth value selects the plain
      // order below instead of an eight-ink order.
      if (count < 8) values[count] = v * 10;
      ++count;
      if (low < 0) break;
    }
  }
  if (count == 0) {
    g_os->errormessage("epson::get_ink_quantity: no ink data");
    return RES_TIMEOUT;
  }
  // The reply carries no colour codes in this form, so the number of values, and for eight of them
  // also the model, decides which word each position belongs to. Three values start at word 70 and
  // leave 69 at -1; with the order "other", the first of eight values goes to word 72.
  static const int32_t three[3] = {70, 71, 72};
  static const int32_t pro[8] = {69, 70, 71, 72, 76, 73, 74, 80};
  static const int32_t other[8] = {72, 71, 70, 69, 76, 77, 79, 80};
  static const int32_t plain[8] = {69, 70, 71, 72, 73, 74, 75, 76};
  const int32_t *order = plain;
  if (count == 3)
    order = three;
  else if (count == 8)
    order = is_model("PRO4800") || is_model("PRO3800") ? pro : other;
  const int32_t stored = count < 8 ? count : 8;
  for (int32_t i = 0; i < stored; ++i) set_word(order[i], values[i]);
  return RES_OK;
}

int32_t epson_class::get_ink_quantity(int32_t ieee1284) {
  // Word 18 starts at 6 and changes to 5 when an entry or query sequence cannot be written or the
  // printer sends nothing back. Other failures leave it at 6 and show only in the return code.
  set_word(17, 1);
  set_word(18, 6);
  uint8_t reply[128];
  int32_t n = 0;
  int32_t r;
  ieee_class *ieee = nullptr;
  if (ieee1284) {
    g_os->errormessage("epson::get_ink_quantity: using 1284.4 mode");
    r = write_timeout(ieee_entry, sizeof ieee_entry);
    if (r != RES_OK) {
      g_os->errormessage("epson::get_ink_quantity: enter 1284.4 failed");
      set_word(18, 5);
      return r;
    }
    // From here on each early return must delete this object; nothing else owns it.
    ieee = new (std::nothrow) ieee_class();
    if (!ieee) {
      g_os->errormessage("epson::get_ink_quantity: no mem");
      return RES_NO_MEMORY;
    }
    r = ieee->init(this);
    if (r != RES_OK) {
      g_os->errormessage("epson::get_ink_quantity: ieee->init returned %d", r);
      delete ieee;
      return r;
    }
    r = ieee->open_channel(2);
    if (r != RES_OK) {
      g_os->errormessage("epson::get_ink_quantity: ieee->open_channel returned %d", r);
      delete ieee;
      return r;
    }
    r = ieee->write_data(2, channel_status_query, sizeof channel_status_query);
    if (r != RES_OK) {
      g_os->errormessage("epson::get_ink_quantity: ieee->write returned %d", r);
      delete ieee;
      return RES_NO_MEMORY;
    }
    // The same two-read rule as in read_ink_reply, but through channel 2 instead of the port.
    memset(reply, 0, sizeof reply);
    n = ieee->read_data(2, reply, reply_size);
    if (!is_reply_start(reply, n)) {
      memset(reply, 0, sizeof reply);
      n = ieee->read_data(2, reply, reply_size);
    }
    if (n < 0) n = 0;
  } else {
    r = write_timeout(remote_ink_query, sizeof remote_ink_query);
    if (r != RES_OK) {
      g_os->errormessage("epson::get_ink_quantity: send iq command failed");
      set_word(18, 5);
      return r;
    }
    n = read_ink_reply(reply, sizeof reply);
    // Fewer than 16 bytes is not accepted as an answer to the ink query, so the status is
    // requested instead and its reply replaces the short one. The closing request is sent whether
    // or not that read succeeded, and its result is ignored because the reply is already in hand.
    if (n < 16) {
      r = write_timeout(status_request_1, sizeof status_request_1);
      if (r != RES_OK) {
        g_os->errormessage("epson::get_ink_quantity: send st command failed");
        set_word(18, 5);
        return r;
      }
      n = read_ink_reply(reply, sizeof reply);
      write_timeout(status_request_2, sizeof status_request_2);
    }
  }
  if (n == 0) {
    g_os->errormessage("epson::get_ink_quantity: no input data");
    set_word(18, 5);
    if (ieee) {
      ieee->close_channel(2);
      ieee->exit();
      delete ieee;
    }
    exit_remote(0);
    return RES_TIMEOUT;
  }
  // The parse result is held back until the session is ended, so a reply without ink data still
  // takes the printer out of its mode. A parse error takes precedence over an error from leaving.
  r = parse_ink_reply(reply, n);
  if (!ieee) {
    const int32_t e = exit_remote(0);
    return r != RES_OK ? r : e;
  }
  // The exit is attempted even if closing the channel failed. The first error in the order parse,
  // close, exit is the one returned.
  int32_t c = ieee->close_channel(2);
  if (c != RES_OK) g_os->errormessage("epson::change_cartridge: ieee->close_channel returned %d", c);
  int32_t x = ieee->exit();
  if (x != RES_OK) g_os->errormessage("epson::change_cartridge: ieee->exit returned %d", x);
  delete ieee;
  if (r != RES_OK) return r;
  return c != RES_OK ? c : x;
}

int32_t epson_class::nozzle_check() {
  set_word(17, 1);
  set_word(18, 3);
  // This model prints a stored dump file and never enters remote mode here.
  if (is_model("D700")) return send_dump_file("d700nozzle");
  int32_t r = init_remote();
  if (r != RES_OK) return r;
  const uint8_t nc[6] = {'N', 'C', 0x02, 0x00, 0x00, static_cast<uint8_t>(control.control_params[0])};
  r = write_direct(nc, sizeof nc);
  // Remote mode is left even after a failed write, this time asking for a form feed. Its result is
  // dropped in favour of the write's.
  exit_remote(1);
  return r;
}

int32_t epson_class::clean_heads() {
  set_word(17, 1);
  set_word(18, 2);
  if (is_model("SX110")) return send_dump_file("sx110clean");
  int32_t r = init_remote();
  if (r != RES_OK) return r;
  uint8_t cmd[6] = {'C', 'H', 0x02, 0x00, 0x00, 0x00};
  // Only the D700 takes its argument from the low byte of Param 0. Elsewhere Param 0 = 1 turns the
  // command into the "NC" command that nozzle_check sends, with argument 1, and other values send
  // "CH" with argument 0.
  if (is_model("D700")) {
    cmd[5] = static_cast<uint8_t>(control.control_params[0]);
  } else if (control.control_params[0] == 1) {
    cmd[0] = 'N', cmd[1] = 'C', cmd[5] = 0x01;
  }
  r = write_direct(cmd, sizeof cmd);
  const int32_t e = exit_remote(0);
  return r != RES_OK ? r : e;
}

// strlen ends at the first zero byte, so commands containing zeros have to go through write_direct
// with an explicit size.
int32_t epson_class::write_text(const char *text) { return write_direct(text, static_cast<uint32_t>(strlen(text))); }

int32_t epson_class::test_page_raster_setup() {
  // ESC @ resets the printer, so print_test_page sends this block again after each text that
  // starts with it and is followed by raster lines. The ESC U 0 in it switches unidirectional
  // printing off.
  const uint8_t setup[] = {ESC, '(', 'G', 0x01, 0x00, 0x01, ESC, '(', 'U', 0x01, 0x00, 0x0A, ESC, 'U', 0x00,
                           ESC, '(', 'i', 0x01, 0x00, 0x00, ESC, '(', 'e', 0x02, 0x00, 0x00, 0x00};
  return write_direct(setup, sizeof setup);
}

int32_t epson_class::test_page_raster_line(int32_t code, const uint8_t *data) {
  int32_t r;
  // Below 5 only the first four slot codes (0, 1, 2, 4) arrive here, so the cast to one byte loses
  // nothing. Later codes such as 0x100 would be cut to 0 and need the two-byte form.
  if (control.control_params[0] < 5) {
    const uint8_t sel[3] = {ESC, 'r', static_cast<uint8_t>(code)};
    r = write_direct(sel, sizeof sel);
  } else {
    const uint8_t sel[6] = {ESC, '(', 'r', 0x02, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    r = write_direct(sel, sizeof sel);
  }
  if (r == RES_OK) r = write_direct(raster_line_head, sizeof raster_line_head);
  // The length is fixed, so data must point to at least test_line_bytes bytes.
  if (r == RES_OK) r = write_direct(data, test_line_bytes);
  return r;
}

int32_t epson_class::print_test_page() {
  // colours: 4 below Param 0 = 5, else Param 0, at most the known colour slots
  int32_t k = control.control_params[0] < 5 ? 4 : control.control_params[0];
  // k now lies between 4 and 12 for any parameter, negative ones included, which keeps the
  // slot_codes index in range and the modulo in the last block away from zero.
  if (k > slot_count) k = slot_count;
  uint8_t line[test_line_bytes];
  uint8_t pattern[test_line_bytes];
  memset(pattern, 0, sizeof pattern);
  // One dot in every 64: 45 single dots across the line of 360 bytes.
  for (int32_t i = 0; i < test_line_bytes; i += 8) pattern[i] = 0x01;
  char text[160];
  orv_format(text, sizeof text, "\x1b@Testpage for %s Orvantis 3.0.7 (06-JUL-2026)\r\n\r\n", doc.description_name);
  int32_t r = write_text(text);
  if (r == RES_OK) r = test_page_raster_setup();
  for (int32_t row = 0; row < 300 && r == RES_OK; ++row) {
    for (int32_t j = 0; j < k && r == RES_OK; ++j) {
      // Each colour sends a full line holding just its own bar: colour 0 fills bytes 0 to 29,
      // colour 5 bytes 300 to 329. From colour 6 on the line goes out blank.
      memset(line, 0, sizeof line);
      // the bars stay within the line: it holds six
      if (j * 60 + 30 <= test_line_bytes) memset(line + j * 60, 0xFF, 30);
      r = test_page_raster_line(slot_codes[j], line);
    }
    // The paper advances only after the last colour of the row. Each raster line begins with a
    // carriage return, so the colours lie side by side on the same row.
    if (r == RES_OK) r = write_direct(advance_one, sizeof advance_one);
  }
  for (int32_t pass = 0; pass < 2 && r == RES_OK; ++pass) {
    r = write_text(pass == 0 ? "\x1b@\r\nBidirectional\r\n" : "\x1b@\r\nUnidirectional\r\n");
    if (r == RES_OK) r = test_page_raster_setup();
    // This has to follow the setup block, which would otherwise switch unidirectional printing off
    // again.
    if (r == RES_OK && pass == 1) {
      const uint8_t uni[3] = {ESC, 'U', 0x01};
      r = write_direct(uni, sizeof uni);
    }
    for (int32_t row = 0; row < 300 && r == RES_OK; ++row) {
      r = test_page_raster_line(0, pattern);
      if (r == RES_OK) r = write_direct(advance_one, sizeof advance_one);
    }
  }
  if (r == RES_OK) r = write_text("\r\n\r\n");
  for (int32_t row = 0; row < 300 && r == RES_OK; ++row) {
    // Bands of 40 rows, one colour each: 300 rows give indexes 0 to 7, the last band having 20
    // rows. With four colours the sequence therefore runs through twice.
    r = test_page_raster_line(slot_codes[(row / 40) % k], pattern);
    if (r == RES_OK) r = write_direct(advance_one, sizeof advance_one);
  }
  if (r == RES_OK) r = write_text("\x1b@\r\nNozzle check pattern\r\n");
  if (r != RES_OK) return r;
  // Words 17 and 18 are set only by this call, so a test page that fails earlier leaves them as
  // they were.
  return nozzle_check();
}

namespace {

// a printer that keeps answering "cx:FF" (still moving) is given up after this many polls
const int32_t cartridge_polls = 200;

int32_t channel_message(ieee_class *ieee, const uint8_t *message, uint32_t n, uint8_t *reply, uint32_t size) {
  int32_t r = ieee->write_data(2, message, n);
  if (r != RES_OK) {
    g_os->errormessage("epson::change_cartridge: ieee->write returned %d", r);
    return r;
  }
  // The zero fill and the read of size - 1 bytes keep the reply terminated, so callers can compare
  // it as a string. The byte count is not passed on: an empty read returns RES_OK with an empty
  // string.
  memset(reply, 0, size);
  r = ieee->read_data(2, reply, size - 1);
  return r < 0 ? r : RES_OK;
}

// polls the carriage until it stops moving; the last reply stays in the buffer
int32_t poll_carriage(ieee_class *ieee, uint8_t *reply, uint32_t size) {
  static const uint8_t cx[5] = {'c', 'x', 0x01, 0x00, 0x01};
  for (int32_t k = 0; k < cartridge_polls; ++k) {
    const int32_t r = channel_message(ieee, cx, sizeof cx, reply, size);
    if (r != RES_OK) return r;
    // Anything but "cx:FF" ends the polling, even an empty reply. Whether the carriage stopped in
    // the right place is for the caller to check, which then turns an empty reply into
    // RES_BAD_DATA.
    if (strncasecmp(reinterpret_cast<const char *>(reply), "cx:FF", 5) != 0) return RES_OK;
    g_os->sleep(100);
  }
  g_os->errormessage("epson::change_cartridge: the carriage did not stop");
  return RES_TIMEOUT;
}

}  // namespace

int32_t epson_class::change_cartridge() {
  // The exchange takes two calls, told apart by word 81. At 0 the carriage goes to the exchange
  // position for the cartridge in Param 0; at any other value it goes home and the exchange is
  // finished. Each call opens its own 1284.4 session, so nothing but the request words links the
  // two.
  int32_t r = write_timeout(ieee_entry, sizeof ieee_entry);
  if (r != RES_OK) {
    g_os->errormessage("epson::change_cartridge: enter 1284.4 failed");
    set_word(18, 5);
    return r;
  }
  ieee_class *ieee = new (std::nothrow) ieee_class();
  if (!ieee) {
    g_os->errormessage("epson::change_cartridge: no mem");
    return RES_NO_MEMORY;
  }
  r = ieee->init(this);
  if (r != RES_OK) {
    g_os->errormessage("epson::change_cartridge: ieee->init returned %d", r);
    delete ieee;
    return r;
  }
  r = ieee->open_channel(2);
  if (r != RES_OK) {
    g_os->errormessage("epson::change_cartridge: ieee->open_channel returned %d", r);
    delete ieee;
    return r;
  }
  uint8_t reply[100];
  if (word(81) == 0) {
    set_word(17, 0);
    set_word(18, 8);
    const uint8_t xi[5] = {'x', 'i', 0x01, 0x00, static_cast<uint8_t>(control.control_params[0])};
    r = channel_message(ieee, xi, sizeof xi, reply, sizeof reply);
    if (r == RES_OK) r = poll_carriage(ieee, reply, sizeof reply);
    if (r == RES_OK && strncasecmp(reinterpret_cast<const char *>(reply), "cx:01", 5) != 0) {
      g_os->errormessage("epson::change_cartridge: cartridge not in exchange position");
      r = RES_BAD_DATA;
    }
  } else {
    set_word(17, 1);
    set_word(18, 6);
    const uint8_t xi[5] = {'x', 'i', 0x01, 0x00, static_cast<uint8_t>(word(19) == 8 ? 0xFF : 0x80)};
    r = channel_message(ieee, xi, sizeof xi, reply, sizeof reply);
    if (r == RES_OK) r = poll_carriage(ieee, reply, sizeof reply);
    if (r == RES_OK && strncasecmp(reinterpret_cast<const char *>(reply), "cx:00", 5) != 0) {
      g_os->errormessage("epson::change_cartridge: cartridge not in home position");
      r = RES_BAD_DATA;
    }
    static const uint8_t ei[5] = {'e', 'i', 0x01, 0x00, 0x00};
    // Sent only once the home position is confirmed. The reply is read off the channel but not
    // examined.
    if (r == RES_OK) r = channel_message(ieee, ei, sizeof ei, reply, sizeof reply);
  }
  if (r != RES_OK) {
    // the channel stays open: the printer is in an unknown position
    delete ieee;
    return r;
  }
  r = ieee->close_channel(2);
  if (r != RES_OK) g_os->errormessage("epson::change_cartridge: ieee->close_channel returned %d", r);
  int32_t x = ieee->exit();
  if (x != RES_OK) g_os->errormessage("epson::change_cartridge: ieee->exit returned %d", x);
  delete ieee;
  if (r == RES_OK) r = x;
  // Word 81 advances only when the stage and the closing of the session both succeeded, so after a
  // failure a call with the same words repeats the same stage.
  if (r == RES_OK) set_word(81, word(81) + 1);
  return r;
}
