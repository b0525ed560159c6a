// What every program of the suite does with its command line before its own work:
// "--help" (and "-h" where the program gives it no other meaning) prints the usage on
// standard output and ends with 0; an unknown option prints it on standard error and
// ends with 2; a program that needs the emulated machine refuses to start without one.
#pragma once

#include <cstdio>
#include <cstring>

namespace platform {

enum { EXIT_USAGE = 2 };

// True when an argument asks for the usage.
inline bool asks_for_help(int argc, char **argv, bool short_form = true) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    if (strcmp(argv[i], "--help") == 0 || (short_form && strcmp(argv[i], "-h") == 0)) return true;
  }
  return false;
}

// The usage text on standard output (asked for: 0), or on standard error after an
// unknown option (2), followed by the option that was not understood when given.
inline int print_usage(const char *text, bool asked, const char *program = nullptr, const char *option = nullptr) {
  FILE *to = asked ? stdout : stderr;
  fputs(text, to);
  if (!asked && program && option) fprintf(to, "%s: unknown option '%s'\n", program, option);
  fflush(to);
  return asked ? 0 : EXIT_USAGE;
}

// 0 when the machine root holds an installation (the HKLM hive with the product's
// InstallDir naming a folder); nothing is created on the way. Otherwise prints one line
// on standard error that names the root, PLATFORM_ROOT and `orv-machine install`, and
// returns 1.
int require_machine(const char *program);

}  // namespace platform
