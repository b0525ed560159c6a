// A scripted SELPHY printer on one end of a socket: it takes in whatever the driver
// sends and writes 12-byte status blocks as its script says. Script lines:
//   status B0 B1 ... B11   send a status block (hexadecimal bytes)
//   ready | busy | paper-out | no-cassette | cassette-empty | jam   named blocks
//   after N                wait until N bytes in all have arrived
//   sleep MS               pause
//   silent                 answer nothing more (keep taking data)
// '#' starts a comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace selphysim {

struct step {
  enum kind_t { STATUS, AFTER, SLEEP, SILENT } kind;
  uint8_t block[12];
  uint64_t count;  // bytes for AFTER, milliseconds for SLEEP
};

// 0, or -1 with a message naming the bad line.
int parse_script(const std::string &text, std::vector<step> *steps, std::string *error);
// the named status blocks
std::vector<uint8_t> named_block(const std::string &name);

struct result {
  std::vector<uint8_t> received;
  int steps_done = 0;
};

// Runs the script on fd until the peer closes it (or the script ends silent and the
// peer closes); the data received is kept in out.
void run(int fd, const std::vector<step> &steps, result *out);

}  // namespace selphysim
