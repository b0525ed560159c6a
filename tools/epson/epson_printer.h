// A scripted Epson printer behind a readable port: a C stream that takes what the host
// sends and answers status requests. In remote mode the ink query ("IQ" 01 00 01) and the
// status request ("ST" 02 00 00 11) are answered with the next reply of the script; after
// the "@EJL 1284.4" entry it speaks 1284.4 packets (init, open, credit, close, exit) and
// answers every message on channel 2 (status query, cartridge commands) with the next reply.
// It also keeps its head-alignment settings: "DD" and "DA" commands of remote mode are held
// as pending values and become the printer's settings on "SV" (save settings).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace epsontest {

// One remote-mode command: its two-letter name and its parameter bytes.
struct remote_command {
  std::string name;
  std::string data;
  bool operator==(const remote_command &o) const { return name == o.name && data == o.data; }
};

// Decodes the remote-mode blocks of a byte stream (from "ESC ( R 08 00 00 REMOTE1" to
// "ESC 00 00 00"): each command is two letters, a two-byte little-endian length and that
// many bytes. A block that breaks off is decoded as far as it goes.
std::vector<remote_command> remote_commands(const std::string &bytes);

class scripted_printer {
 public:
  scripted_printer();
  ~scripted_printer();
  scripted_printer(const scripted_printer &) = delete;
  scripted_printer &operator=(const scripted_printer &) = delete;

  FILE *stream() const { return file; }
  // the next status request is answered with these bytes (empty: no answer)
  void add_reply(const std::string &reply) { replies.push_back(reply); }
  // every byte the host sent, in order
  const std::string &received() const { return input; }
  // the host's 1284.4 packets, one entry each
  const std::vector<std::string> &packets() const { return packet_log; }
  int status_requests() const { return requests; }
  bool in_packet_mode() const { return packet_mode; }
  // the saved head-alignment settings: key (a << 8 | b) of a "DD"/"DA" command, its value
  const std::map<int, int> &alignment() const;

  // Without the stream: the host's bytes, and what the printer sends next. Once the host
  // switched status reports on ("ST" 02 00 00 01) the printer sends the next reply of its
  // script on its own whenever nothing else is waiting.
  void feed(const std::string &bytes) { on_write(this, bytes.data(), bytes.size()); }
  std::string take_output();
  // the last reply of the script stays for every further request
  void set_repeat_last(bool on) { repeat_last = on; }
  bool reports_status() const { return auto_status; }
  size_t replies_left() const { return replies.size(); }

 private:
  static ssize_t on_read(void *cookie, char *buffer, size_t size);
  static ssize_t on_write(void *cookie, const char *buffer, size_t size);
  void scan_remote();
  void scan_packets();
  void answer_packet(int socket, const std::string &payload, int control);
  void answer_request();

  FILE *file;
  std::string input;
  size_t scanned = 0;
  bool packet_mode = false;
  std::string pending;  // packet bytes not yet complete
  std::deque<std::string> replies;
  std::string output;  // bytes waiting to be read by the host
  std::vector<std::string> packet_log;
  int requests = 0;
  bool repeat_last = false;
  bool auto_status = false;
  mutable std::map<int, int> saved;
};

}  // namespace epsontest
