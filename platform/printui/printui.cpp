// The machine's printer user interface, as "rundll32 printui.dll,PrintUIEntry" starts it:
// "/n NAME" (or "/nNAME") names the printer, "/y" makes it the default printer; "/e" (its
// settings) and "/o" (its queue window) have no window on this machine. Every start is
// recorded, one line of its arguments, in "printui/commands.log" below the machine root.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/program.h"
#include "platform/text.h"
#include "platform/win32.h"

namespace {

const char k_usage[] =
    "usage: rundll32 printui.dll,PrintUIEntry /n NAME (/y | /e | /o)\n"
    "The machine's printer user interface: /y makes the printer the default printer,\n"
    "/e opens its settings and /o its queue window (recorded only: this machine has no\n"
    "such windows). Each start is recorded in printui/commands.log below the machine root.\n"
    "Exit codes: 0 done; 1 no such printer or no machine; 2 bad command line.\n";

// one line per start: the arguments, each escaped, separated by tabs
void record(int argc, char **argv) {
  std::string dir = platform::root_path("printui");
  if (!platform::make_dirs(dir)) return;
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? "\t" : "") + platform::percent_escape(argv[i], "\t");
  line += "\n";
  if (FILE *f = fopen((dir + "/commands.log").c_str(), "ab")) {
    fwrite(line.data(), 1, line.size(), f);
    fclose(f);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  if (argc < 2 || strcmp(argv[1], "printui.dll,PrintUIEntry") != 0)
    return platform::print_usage(k_usage, false, "rundll32", argc > 1 ? argv[1] : "");
  std::string name, command;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "/n" && i + 1 < argc) name = argv[++i];
    else if (a.rfind("/n", 0) == 0 && a.size() > 2) name = a.substr(2);
    else if (a == "/y" || a == "/e" || a == "/o") command = a;
    else return platform::print_usage(k_usage, false, "rundll32", argv[i]);
  }
  if (name.empty() || command.empty()) return platform::print_usage(k_usage, false, "rundll32", "(missing /n or command)");
  if (platform::require_machine("rundll32") != 0) return 1;
  record(argc, argv);
  if (command == "/y" && !SetDefaultPrinterW(platform::utf8_to_wide(name).c_str())) {
    fprintf(stderr, "rundll32: no printer named '%s'\n", name.c_str());
    return 1;
  }
  return 0;
}
