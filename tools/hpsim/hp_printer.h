// A scripted HP printer that speaks PJL status: it answers "@PJL INFO STATUS" with the
// next reply of its script and, after "@PJL USTATUS DEVICE = ON" or "TIMED", reports
// on its own with "@PJL USTATUS DEVICE" replies. A reply is the status's code and display
// text; the printer frames it as PJL does (lines ending CR LF, a form feed at the end).
#pragma once

#include <deque>
#include <string>

#include "tools/hpsim/printer_socket.h"

namespace hpsim {

struct pjl_status {
  long code;
  std::string display;
};

class pjl_printer : public printer_model {
 public:
  void add_status(const pjl_status &s) { script.push_back(s); }
  // the last status of the script answers every further request
  void take(const std::string &bytes) override;
  std::string give() override;
  const std::string &received() const { return input; }
  int info_requests() const { return infos; }
  bool unsolicited() const { return ustatus; }
  static std::string frame(const char *head, const pjl_status &s);

 private:
  pjl_status next();
  std::string input;
  size_t scanned = 0;
  std::deque<pjl_status> script;
  std::string pending;
  int infos = 0;
  bool ustatus = false;
};

}  // namespace hpsim
