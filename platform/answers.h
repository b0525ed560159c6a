// The answer provider: where the platform would show a window and wait for a person
// (a message box, a file dialog, a printer's settings dialog), it asks the provider
// instead. Tests script the answers; programs with a window install one that shows Qt
// dialogs. Without a provider every question gets its default answer and is logged on
// standard error, so a console program never blocks.
#pragma once

#include <functional>
#include <string>

namespace platform {

struct question {
  std::string kind;      // "messagebox", "savefile", "openfile", "printer-settings", ...
  std::string title;
  std::string text;
  unsigned flags = 0;    // the caller's style flags (MB_YESNO, ...)
  std::string proposal;  // a proposed file name or value
};

struct answer {
  int choice = 0;     // the button (IDOK, IDYES, ...) or 0 for cancelled
  std::string value;  // a chosen file name or value
};

using answer_provider = std::function<bool(const question &, answer &)>;

// Installs the provider (an empty function removes it); returns the previous one.
answer_provider set_answer_provider(answer_provider provider);

// Asks the provider; false when there is none or it gave no answer (then *out holds
// the default: choice default_choice, value = proposal).
bool ask(const question &q, answer &out, int default_choice);

}  // namespace platform
