/*
 * Plays the printer's side of a conversation in memory, so that host code can run against scripted
 * answers. Bytes from the stream or from feed() pass through on_write, which appends them to input
 * and hands them to scan_remote or, in packet mode, to scan_packets. Both leave their answers in
 * output, which on_read or take_output empties. scanned marks how far remote mode has got in
 * input, and pending holds the tail not yet taken as packets. alignment() stands apart from this
 * and decodes the whole of input afresh.
 */
#include "tools/epson/epson_printer.h"

#include <cstring>

namespace epsontest {

namespace {
const char ieee_entry[] = "\x1b\x01@EJL 1284.4\n@EJL\n@EJL\n";
// The lengths are spelled out because these strings hold zero bytes, at which a plain C string
// would end.
const std::string iq_query("IQ\x01\x00\x01", 5);
const std::string st_query("ST\x02\x00\x00\x11", 6);
const std::string st_on("ST\x02\x00\x00\x01", 6);
}  // namespace

std::vector<remote_command> remote_commands(const std::string &bytes) {
  static const std::string enter("\x1b(R\x08\x00\x00REMOTE1", 13);
  static const std::string leave("\x1b\x00\x00\x00", 4);
  std::vector<remote_command> out;
  for (size_t at = bytes.find(enter); at != std::string::npos; at = bytes.find(enter, at)) {
    at += enter.size();
    while (at + 4 <= bytes.size() && bytes.compare(at, 4, leave) != 0) {
      const size_t n = static_cast<uint8_t>(bytes[at + 2]) | static_cast<size_t>(static_cast<uint8_t>(bytes[at + 3])) << 8;
      // A command cut off by the end of the data is dropped; the outer loop then looks for another
      // block from this place.
      if (at + 4 + n > bytes.size()) break;
      out.push_back({bytes.substr(at, 2), bytes.substr(at + 4, n)});
      at += 4 + n;
    }
  }
  return out;
}

const std::map<int, int> &scripted_printer::alignment() const {
  // replayed from what the host sent: pending values become settings on "SV"
  std::map<int, int> pending;
  // Rebuilt on each call, so a reference returned earlier shows the new contents too.
  saved.clear();
  for (const remote_command &c : remote_commands(input)) {
    if ((c.name == "DD" && c.data.size() == 5) || (c.name == "DA" && c.data.size() == 4)) {
      // Parameter bytes 1 and 2 form the key, 01 02 giving 258, and byte 3 is a signed value, FE
      // giving -2.
      const int key = static_cast<uint8_t>(c.data[1]) << 8 | static_cast<uint8_t>(c.data[2]);
      pending[key] = static_cast<int8_t>(c.data[3]);
    } else if (c.name == "SV") {
      for (auto &kv : pending) saved[kv.first] = kv.second;
      pending.clear();
    }
  }
  return saved;
}

scripted_printer::scripted_printer() {
  cookie_io_functions_t io = {on_read, on_write, nullptr, nullptr};
  file = fopencookie(this, "r+", io);
  // Unbuffered, so that each host write reaches on_write at once instead of waiting in stdio.
  if (file) setvbuf(file, nullptr, _IONBF, 0);
}

scripted_printer::~scripted_printer() {
  if (file) fclose(file);
}

// With nothing waiting it returns 0, which stdio takes as end of file.
ssize_t scripted_printer::on_read(void *cookie, char *buffer, size_t size) {
  auto *p = static_cast<scripted_printer *>(cookie);
  const size_t n = size < p->output.size() ? size : p->output.size();
  memcpy(buffer, p->output.data(), n);
  p->output.erase(0, n);
  return static_cast<ssize_t>(n);
}

ssize_t scripted_printer::on_write(void *cookie, const char *buffer, size_t size) {
  auto *p = static_cast<scripted_printer *>(cookie);
  p->input.append(buffer, size);
  if (p->packet_mode) {
    p->pending.append(buffer, size);
    p->scan_packets();
  } else {
    p->scan_remote();
  }
  return static_cast<ssize_t>(size);
}

void scripted_printer::answer_request() {
  ++requests;
  if (replies.empty()) return;
  output += replies.front();
  // With repeat_last on and two replies left, three requests get the first, the second and the
  // second again.
  if (!repeat_last || replies.size() > 1) replies.pop_front();
}

std::string scripted_printer::take_output() {
  if (output.empty() && auto_status && !packet_mode && !replies.empty()) {
    output = replies.front();
    if (!repeat_last || replies.size() > 1) replies.pop_front();
  }
  std::string out;
  out.swap(output);
  return out;
}

void scripted_printer::scan_remote() {
  if (input.find(st_on, scanned) != std::string::npos) auto_status = true;
  for (;;) {
    const size_t entry = input.find(ieee_entry, scanned);
    const size_t iq = input.find(iq_query, scanned);
    const size_t st = input.find(st_query, scanned);
    // npos is the largest size_t, so the minimum is the earliest match, and it is npos only when
    // none of the three was found. scanned then stays put, and a query split over two writes is
    // found once its rest arrives.
    const size_t first = std::min(entry, std::min(iq, st));
    if (first == std::string::npos) return;
    if (first == entry) {
      // packet mode from here; the printer's first packet announces it
      scanned = entry + strlen(ieee_entry);
      packet_mode = true;
      pending = input.substr(scanned);
      answer_packet(0, std::string("\x80\x00\x10", 3), 0);
      scan_packets();
      return;
    }
    scanned = first + (first == iq ? iq_query.size() : st_query.size());
    answer_request();
  }
}

void scripted_printer::answer_packet(int socket, const std::string &payload, int control) {
  // The length counts the six header bytes as well: a payload of 3 bytes is sent with 00 09.
  const size_t n = payload.size() + 6;
  output += static_cast<char>(socket);
  output += static_cast<char>(socket);
  output += static_cast<char>(n >> 8);
  output += static_cast<char>(n & 0xFF);
  output += static_cast<char>(0);
  output += static_cast<char>(control);
  output += payload;
}

void scripted_printer::scan_packets() {
  while (pending.size() >= 6) {
    const size_t len = static_cast<size_t>(static_cast<uint8_t>(pending[2])) << 8 | static_cast<uint8_t>(pending[3]);
    if (len < 6) {  // not a packet: the host left packet mode
      packet_mode = false;
      // pending is always the tail of input, so this is where its first byte lies there: with 100
      // bytes received and 8 pending, remote scanning resumes at 92.
      scanned = input.size() - pending.size();
      pending.clear();
      scan_remote();
      return;
    }
    if (pending.size() < len) return;
    const std::string p = pending.substr(0, len);
    pending.erase(0, len);
    packet_log.push_back(p);
    const int socket = static_cast<uint8_t>(p[0]);
    if (socket != 0) {
      if (socket == 2) {
        ++requests;
        if (!replies.empty()) {
          answer_packet(2, replies.front(), 1);
          if (!repeat_last || replies.size() > 1) replies.pop_front();
        }
      }
      continue;
    }
    const char s = p.size() > 7 ? p[7] : 0;
    switch (static_cast<uint8_t>(p[6])) {
      case 0x00: answer_packet(0, std::string("\x80\x00\x10", 3), 0); break;
      case 0x01: answer_packet(0, std::string("\x81\x00", 2) + s + s + std::string("\x01\x00\x01\x00\x00\x00", 6), 0); break;
      case 0x02: answer_packet(0, std::string("\x82\x00", 2) + s + s, 0); break;
      case 0x03: answer_packet(0, std::string("\x83\x00", 2) + s + s, 0); break;
      case 0x04: answer_packet(0, std::string("\x84\x00", 2) + s + s + std::string("\x00\x02", 2), 0); break;
      case 0x08:
        answer_packet(0, std::string("\x88\x00", 2), 0);
        packet_mode = false;
        // Bytes after the exit packet go back to remote mode and are scanned at the next write.
        scanned = input.size() - pending.size();
        pending.clear();
        break;
    }
  }
}

}  // namespace epsontest
