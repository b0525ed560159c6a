// What every program of the suite does with its command line before its own work:
// "--help" (and "-h" where the program gives it no other meaning) prints the usage on
// standard output and ends with 0; an unknown option prints it on standard error and
// ends with 2; a program that needs the emulated machine refuses to start without one.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

// How a decimal number ([+-]digits, nothing before it) at the start of a text reads.
enum number_scan { NUMBER_NONE, NUMBER_OK, NUMBER_OUT_OF_RANGE };

// The number that begins at text, checked against low..high; *end is where its digits
// end (text when none begins there). The one reading of every program's numeric options:
// "12x", "abc" and numbers past the range are told apart from a number the same way
// everywhere.
inline number_scan scan_number(const char *text, long long low, long long high, long long *value, const char **end) {
  *end = text;
  if (!text) return NUMBER_NONE;
  const char *digits = text + (*text == '-' || *text == '+');
  if (*digits < '0' || *digits > '9') return NUMBER_NONE;
  char *stop = nullptr;
  errno = 0;
  const long long v = strtoll(text, &stop, 10);
  *end = stop;
  if (errno == ERANGE || v < low || v > high) return NUMBER_OUT_OF_RANGE;
  *value = v;
  return NUMBER_OK;
}

// True when the whole text is one number from low to high.
inline bool parse_number(const char *text, long long low, long long high, long long *value) {
  const char *end = nullptr;
  return scan_number(text, low, high, value, &end) == NUMBER_OK && !*end;
}

// 0 when the machine root holds an installation (the HKLM hive with the product's
// InstallDir naming a folder); nothing is created on the way. Otherwise prints one line
// on standard error that names the root, PLATFORM_ROOT and `orv-machine install`, and
// returns 1.
int require_machine(const char *program);

}  // namespace platform
