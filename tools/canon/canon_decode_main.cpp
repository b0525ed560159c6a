// canon-decode [--model=S200|i320 --dpi=Y [--xdpi=X] --sweep-start=S] FILE: what a Canon
// printer file holds (documents, pages, channels, lines); the soft-weaving models need their
// name and line resolution, and the i320 its resolution across (600 unless given).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/canon/canon_decode.h"

int main(int argc, char **argv) {
  std::string model, file;
  int dpi = 600, xdpi = 600, start = -406;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--model=", 0) == 0) model = a.substr(8);
    else if (a.rfind("--dpi=", 0) == 0) dpi = atoi(a.c_str() + 6);
    else if (a.rfind("--xdpi=", 0) == 0) xdpi = atoi(a.c_str() + 7);
    else if (a.rfind("--sweep-start=", 0) == 0) start = atoi(a.c_str() + 14);
    else file = a;
  }
  if (file.empty() || file == "--help" || (xdpi != 300 && xdpi != 600) || dpi <= 0) {
    fprintf(file == "--help" ? stdout : stderr,
            "usage: canon-decode [--model=S200|i320 --dpi=Y [--xdpi=300|600] --sweep-start=S] FILE\n");
    return file == "--help" ? 0 : 2;
  }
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
  if (!r.error.empty()) {
    fprintf(stderr, "canon-decode: %s\n", r.error.c_str());
    return 1;
  }
  return 0;
}
