/*
 * Turns the byte stream from the host into PJL status replies. take() collects input and handles
 * it line by line, queuing answers in pending; give() hands these out first and falls back to an
 * unsolicited report while ustatus is set. Both draw on the same script through next().
 */
#include "tools/hpsim/hp_printer.h"

namespace hpsim {

std::string pjl_printer::frame(const char *head, const pjl_status &s) {
  return std::string(head) + "\r\nCODE=" + std::to_string(s.code) + "\r\nDISPLAY=\"" + s.display +
         "\"\r\nONLINE=TRUE\r\n\f";
}

pjl_status pjl_printer::next() {
  if (script.empty()) return {10001, "Ready"};
  pjl_status s = script.front();
  if (script.size() > 1) script.pop_front();
  return s;
}

void pjl_printer::take(const std::string &bytes) {
  input += bytes;
  for (;;) {
    size_t info = input.find("@PJL INFO STATUS", scanned);
    size_t us = input.find("@PJL USTATUS", scanned);
    // npos is the largest size_t, so min picks the earlier command and is npos only if neither was
    // found.
    size_t first = std::min(info, us);
    if (first == std::string::npos) return;
    size_t eol = input.find('\n', first);
    // scanned stays put, so a command split over two calls is found again.
    if (eol == std::string::npos) return;  // the rest of the line comes later
    std::string line = input.substr(first, eol - first);
    scanned = eol + 1;
    if (first == info) {
      ++infos;
      pending += frame("@PJL INFO STATUS", next());
    } else if (line.find("= ON") != std::string::npos || line.find("TIMED") != std::string::npos) {
      ustatus = line.find("OFF") == std::string::npos;
    }
  }
}

std::string pjl_printer::give() {
  if (!pending.empty()) {
    std::string out;
    out.swap(pending);
    return out;
  }
  return ustatus ? frame("@PJL USTATUS DEVICE", next()) : std::string();
}

}  // namespace hpsim
