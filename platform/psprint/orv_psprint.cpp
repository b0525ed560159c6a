// orv-psprint: an application that prints a finished document through the queue's
// PostScript driver, under the account of the calling process (PLATFORM_ACCOUNT, else the
// login name).
//   orv-psprint [--option KEYWORD=CHOICE]... [--copies N] [--title NAME] PRINTER DOCUMENT
// DOCUMENT is a PostScript or PDF file. The options are set in the job's DEVMODE; the
// PPD's defaults stand for the rest. Prints the job id.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/psprint/psprint.h"
#include "platform/text.h"

namespace {

const char k_usage[] =
    "usage: orv-psprint [--option KEYWORD=CHOICE]... [--copies N] [--title NAME] PRINTER DOCUMENT\n"
    "Prints a PostScript or PDF document through the PostScript driver of the queue PRINTER,\n"
    "as an application of this account would; prints the job's id.\n"
    "  --option KEYWORD=CHOICE  a choice of the queue's PPD, set in the job's DEVMODE\n"
    "  --copies N               1 to 9999 copies\n"
    "  --title NAME             the job's title (default: the document's file name)\n"
    "Needs a machine root (PLATFORM_ROOT) laid out by `orv-machine install`.\n";

int usage(const char *option = nullptr) { return platform::print_usage(k_usage, false, "orv-psprint", option); }

}  // namespace

// Failures go to stderr and the job id alone to stdout, so a script can read the id from there. A
// bad option value ends with 2, a failed print step with 1.
int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  std::vector<std::pair<std::string, std::string>> options;
  std::string title;
  int copies = 0;
  int i = 1;
  // The first argument without "--" ends the options, so i then stands at PRINTER. A known option
  // that lacks its value falls through to the usage message.
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string a = argv[i];
    if (a == "--option" && i + 1 < argc) {
      std::string kv = argv[++i];
      size_t eq = kv.find('=');
      // The split is at the first '=': "A=B=C" gives keyword A and choice "B=C", while "=B", "A"
      // and "A=" are refused.
      if (eq == 0 || eq == std::string::npos || eq + 1 == kv.size()) {
        fprintf(stderr, "orv-psprint: an option is KEYWORD=CHOICE, not '%s'\n", kv.c_str());
        return 2;
      }
      options.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--copies" && i + 1 < argc) {
      char *end = nullptr;
      long n = strtol(argv[++i], &end, 10);
      // *end catches trailing text such as "5x"; an empty argument parses as 0 and fails the lower
      // bound. The upper bound keeps the number within dmCopies, a SHORT.
      if (!end || *end || n < 1 || n > 9999) {
        fprintf(stderr, "orv-psprint: --copies takes 1 to 9999\n");
        return 2;
      }
      copies = static_cast<int>(n);
    } else if (a == "--title" && i + 1 < argc) {
      title = argv[++i];
    } else {
      return usage(argv[i]);
    }
  }
  if (argc - i != 2) return usage();
  if (platform::require_machine("orv-psprint") != 0) return 1;
  std::wstring printer = platform::utf8_to_wide(argv[i]);
  std::string document = argv[i + 1];
  if (title.empty()) {
    size_t slash = document.rfind('/');
    title = slash == std::string::npos ? document : document.substr(slash + 1);
  }
  std::string error;
  std::string devmode = platform::psdriver_devmode(printer, &error);
  if (devmode.empty()) {
    fprintf(stderr, "orv-psprint: %s\n", error.c_str());
    return 1;
  }
  // A keyword given twice keeps its last choice, since setting it again replaces the earlier one.
  for (const auto &[key, choice] : options)
    if (!platform::psdriver_set_option(&devmode, key, choice)) {
      fprintf(stderr, "orv-psprint: the option %s=%s does not fit the DEVMODE\n", key.c_str(), choice.c_str());
      return 1;
    }
  // dm points into the string's buffer, so devmode must not be resized or destroyed before the
  // print call returns.
  auto *dm = reinterpret_cast<DEVMODEW *>(devmode.data());
  // Zero means --copies was not given, and the queue's own setting stays. The DM_COPIES bit is
  // needed because the job writer ignores dmCopies without it.
  if (copies) {
    dm->dmCopies = static_cast<SHORT>(copies);
    dm->dmFields |= DM_COPIES;
  }
  DWORD id = platform::psdriver_print_document(printer, dm, document, platform::utf8_to_wide(title), &error);
  if (!id) {
    fprintf(stderr, "orv-psprint: %s\n", error.c_str());
    return 1;
  }
  printf("%u\n", static_cast<unsigned>(id));
  return 0;
}
