/*
 * Plays the printer's end of a port as a C stream. Writes are appended to input and scanned for
 * status commands, a query moves one scripted reply into pending, and reads drain pending. A reply
 * must be queued before its query arrives: a query that finds none is counted but stays
 * unanswered.
 */
#include "tools/canon/canon_printer.h"

#include <cstring>

namespace canondec {

scripted_printer::scripted_printer() : file(nullptr), scanned(0), queries(0), ends(0) {
  cookie_io_functions_t io{};
  io.read = on_read;
  io.write = on_write;
  file = fopencookie(this, "r+", io);
  // Without buffering, a write reaches on_write at once, so the reply is pending before the next
  // read.
  if (file) setvbuf(file, nullptr, _IONBF, 0);
}

scripted_printer::~scripted_printer() {
  if (file) fclose(file);
}

ssize_t scripted_printer::on_write(void *cookie, const char *buffer, size_t size) {
  auto *p = static_cast<scripted_printer *>(cookie);
  p->input.append(buffer, size);
  p->scan();
  return static_cast<ssize_t>(size);
}

ssize_t scripted_printer::on_read(void *cookie, char *buffer, size_t size) {
  auto *p = static_cast<scripted_printer *>(cookie);
  // With nothing pending this returns 0, which stdio takes as end of file.
  const size_t n = p->pending.size() < size ? p->pending.size() : size;
  memcpy(buffer, p->pending.data(), n);
  p->pending.erase(0, n);
  return static_cast<ssize_t>(n);
}

// Status commands arrive as ESC [ K, a 16-bit length, and "00 1E" followed by the text.
void scripted_printer::scan() {
  static const std::string head("\x1b[K", 3);
  for (;;) {
    size_t k = input.find(head, scanned);
    // On an incomplete command scanned stays where it is, so the next write takes the command up
    // again.
    if (k == std::string::npos || k + 5 > input.size()) return;
    // The low byte comes first: 05 01 is a length of 261.
    const size_t n = static_cast<unsigned char>(input[k + 3]) | static_cast<unsigned char>(input[k + 4]) << 8u;
    if (k + 5 + n > input.size()) return;
    const std::string body = input.substr(k + 5, n);
    scanned = k + 5 + n;
    if (body.size() < 2 || body[1] != '\x1e') continue;
    if (body.find("*SSR=") != std::string::npos) {
      ++queries;
      if (!replies.empty()) {
        pending += replies.front();
        replies.pop_front();
      }
    } else if (body.find("SSR=NL;") != std::string::npos) {
      ++ends;
    }
  }
}

}  // namespace canondec
