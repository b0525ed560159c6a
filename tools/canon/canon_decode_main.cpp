// canon-decode [--model=S200|i320 --dpi=Y [--xdpi=X] --sweep-start=S] FILE: what a Canon
// printer file holds (documents, pages, channels, lines); the soft-weaving models need their
// name and line resolution, and the i320 its resolution across (600 unless given).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/program.h"
#include "tools/canon/canon_decode.h"

namespace {
const char k_usage[] =
    "usage: canon-decode [--model=S200|i320 --dpi=Y [--xdpi=300|600] --sweep-start=S] FILE\n"
    "Prints what a Canon printer file holds: its documents, pages, channels and lines. The\n"
    "soft-weaving models need their name and line resolution (default 600 dpi).\n";
}

// Returns 2 when the file cannot be opened, 1 when the decoder reports an error and 0 when it
// understood the whole stream. Help and usage errors return whatever print_usage gives.
int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  std::string model, file;
  // Without --sweep-start, -406 is passed on, so the default of 0 in printer_options does not
  // apply here.
  int dpi = 600, xdpi = 600, start = -406;
  // Later arguments override earlier ones: of two file names the last is read. A lone - counts as
  // a file name.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // rfind with position 0 can match only at the start of the argument, so this is a prefix test,
    // and 8 is the length of the prefix.
    if (a.rfind("--model=", 0) == 0) model = a.substr(8);
    else if (a.rfind("--dpi=", 0) == 0) dpi = atoi(a.c_str() + 6);
    else if (a.rfind("--xdpi=", 0) == 0) xdpi = atoi(a.c_str() + 7);
    else if (a.rfind("--sweep-start=", 0) == 0) start = atoi(a.c_str() + 14);
    else if (a.size() > 1 && a[0] == '-') return platform::print_usage(k_usage, false, "canon-decode", argv[i]);
    else file = a;
  }
  // atoi gives 0 for text that does not start with a number, so --dpi=abc ends here as a usage
  // error.
  if (file.empty() || (xdpi != 300 && xdpi != 600) || dpi <= 0) return platform::print_usage(k_usage, false);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    fprintf(stderr, "canon-decode: cannot open %s\n", file.c_str());
    return 2;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  canondec::result r = canondec::decode(data, canondec::printer_options(model, dpi, start, xdpi));
  printf("leading zeros %d, BJL blocks %zu, XML documents %zu, pages %zu\n", r.leading_zeros, r.bjl_blocks.size(),
         r.xml_documents.size(), r.pages.size());
  for (size_t p = 0; p < r.pages.size(); ++p) {
    const auto &pg = r.pages[p];
    printf("page %zu: band height %d, letters \"%s\"\n", p + 1, pg.band_height, pg.band_letters.c_str());
    for (const auto &c : pg.channels)
      printf("  %c: %zu lines from %d to %d\n", c.first, c.second.lines.size(), c.second.first_line(), c.second.last_line());
  }
  // The error comes after the summary, so the pages collected from a broken stream are still
  // listed.
  if (!r.error.empty()) {
    fprintf(stderr, "canon-decode: %s\n", r.error.c_str());
    return 1;
  }
  return 0;
}
