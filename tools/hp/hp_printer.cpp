/*
 * Puts a C stream on top of a scripted_printer through fopencookie, so host code can use it like
 * an opened port. Writes pile up in input; reads drain output, which is refilled from replies one
 * entry at a time.
 */
#include "tools/hp/hp_printer.h"

#include <cstring>

namespace hptest {

scripted_printer::scripted_printer() {
  cookie_io_functions_t io = {on_read, on_write, nullptr, nullptr};
  file = fopencookie(this, "r+", io);
  // Without buffering each write reaches on_write at once, so received() is current without a
  // flush.
  if (file) setvbuf(file, nullptr, _IONBF, 0);
}

scripted_printer::~scripted_printer() {
  if (file) fclose(file);
}

std::string scripted_printer::status_reply(int black, int colour) {
  std::string s = "MFG:HP;MDL:Officejet Pro 8600;CMD:PJL,PML,PCL3GUI,POSTSCRIPT;CLS:PRINTER;VSTATUS:$0ACK0";
  char t[32];
  if (black >= 0) snprintf(t, sizeof t, ",KP%03d", black), s += t;
  if (colour >= 0) snprintf(t, sizeof t, ",CP%03d", colour), s += t;
  return s + ",DN,B0,NR;";
}

ssize_t scripted_printer::on_read(void *cookie, char *buffer, size_t size) {
  auto *p = static_cast<scripted_printer *>(cookie);
  if (p->output.empty() && !p->replies.empty()) {
    ++p->read_count;
    p->output = p->replies.front();
    p->replies.pop_front();
  }
  // A long reply spans several reads but counts once: 100 bytes read 64 at a time give 64, then
  // 36.
  const size_t n = size < p->output.size() ? size : p->output.size();
  memcpy(buffer, p->output.data(), n);
  p->output.erase(0, n);
  return static_cast<ssize_t>(n);
}

ssize_t scripted_printer::on_write(void *cookie, const char *buffer, size_t size) {
  static_cast<scripted_printer *>(cookie)->input.append(buffer, size);
  return static_cast<ssize_t>(size);
}

}  // namespace hptest
