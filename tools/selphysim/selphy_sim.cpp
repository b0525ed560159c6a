/*
 * Turns a text script into a list of steps and plays them to a connected peer. Parsing resolves
 * the named statuses to their 12 bytes, so the player meets just the four step kinds. While it
 * waits, the player keeps reading through take_in, which appends to the shared result; an "after"
 * count is therefore measured from the start of the connection, not from the previous step. When
 * the steps run out or turn silent, it goes on reading until the peer closes.
 */
#include "tools/selphysim/selphy_sim.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <unistd.h>

namespace selphysim {

std::vector<uint8_t> named_block(const std::string &name) {
  // byte 0: 1 ready, 2 busy; byte 2: error code; byte 6: 0x10 paper, 0x01 cassette
  std::vector<uint8_t> b(12, 0);
  // Paper and cassette are both present unless a name below says otherwise.
  b[6] = 0x11;
  if (name == "ready") b[0] = 1;
  else if (name == "busy") b[0] = 2;
  else if (name == "paper-out") b[0] = 2, b[2] = 3, b[6] = 0x01;
  else if (name == "no-cassette") b[0] = 2, b[2] = 1, b[6] = 0x10;
  else if (name == "cassette-empty") b[0] = 2, b[2] = 6;
  else if (name == "jam") b[0] = 2, b[2] = 11;
  else return {};
  return b;
}

int parse_script(const std::string &text, std::vector<step> *steps, std::string *error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string word;
    // Blank and comment-only lines give no step but still count in the line numbers of messages.
    if (!(words >> word)) continue;
    step s{};
    if (word == "status") {
      s.kind = step::STATUS;
      for (int i = 0; i < 12; ++i) {
        std::string hex;
        // With at most two characters, all hexadecimal digits, stoul cannot throw and the value
        // fits a byte.
        if (!(words >> hex) || hex.size() > 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          *error = "line " + std::to_string(number) + ": a status needs 12 hexadecimal bytes";
          return -1;
        }
        s.block[i] = static_cast<uint8_t>(std::stoul(hex, nullptr, 16));
      }
    } else if (word == "after" || word == "sleep") {
      s.kind = word == "after" ? step::AFTER : step::SLEEP;
      // Read as signed so that "-5" is refused instead of wrapping to a huge count.
      long long n = -1;
      if (!(words >> n) || n < 0) {
        *error = "line " + std::to_string(number) + ": " + word + " needs a count";
        return -1;
      }
      s.count = static_cast<uint64_t>(n);
    } else if (word == "silent") {
      s.kind = step::SILENT;
    } else {
      std::vector<uint8_t> b = named_block(word);
      if (b.empty()) {
        *error = "line " + std::to_string(number) + ": unknown step \"" + word + "\"";
        return -1;
      }
      s.kind = step::STATUS;
      memcpy(s.block, b.data(), 12);
    }
    steps->push_back(s);
  }
  return 0;
}

namespace {

// Takes in what has arrived, waiting at most ms; false once the peer has closed.
bool take_in(int fd, int ms, result *out) {
  pollfd p{fd, POLLIN, 0};
  int ready = poll(&p, 1, ms);
  // An interrupted poll counts as still open, so the caller's loop simply tries again.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  uint8_t buf[65536];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  out->received.insert(out->received.end(), buf, buf + n);
  return true;
}

}  // namespace

void run(int fd, const std::vector<step> &steps, result *out) {
  bool open = true;
  for (const step &s : steps) {
    if (!open) break;
    // Leaves for the reading loop at the end; later steps are not run and the silent step itself
    // is not counted.
    if (s.kind == step::SILENT) break;
    if (s.kind == step::STATUS) {
      size_t sent = 0;
      while (sent < 12) {
        // A write may take part of the block: after 5 bytes the next one sends the remaining 7.
        ssize_t n = write(fd, s.block + sent, 12 - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          open = false;
          break;
        }
        sent += static_cast<size_t>(n);
      }
    } else if (s.kind == step::AFTER) {
      while (open && out->received.size() < s.count) open = take_in(fd, 1000, out);
    } else if (s.kind == step::SLEEP) {
      // Sleeps in slices of 10 ms, so "sleep 25" takes three (t = 0, 10, 20); reading meanwhile
      // keeps the driver from stalling on a full socket.
      for (uint64_t t = 0; open && t < s.count; t += 10) open = take_in(fd, 10, out);
    }
    if (open) ++out->steps_done;
  }
  while (open) open = take_in(fd, 1000, out);
}

}  // namespace selphysim
