// canon-decode FILE: what a Canon printer file holds (documents, pages, channels, lines).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/canon/canon_decode.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: canon-decode FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "canon-decode: cannot open %s\n", argv[1]);
    return 2;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  canondec::result r = canondec::decode(data, canondec::options{});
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
