// pclxl-decode FILE: prints the PJL lines and the pages of a PCL XL job.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/program.h"

#include "tools/pclxl/pclxl_decode.h"

namespace {
// Reads the whole job file into memory, has it decoded in one call and prints whatever the result
// holds, leaving the error check to the end so that a failed decode still shows its partial
// summary before the exit code turns 1.
const char k_usage[] =
    "usage: pclxl-decode FILE\n"
    "Prints the PJL lines, the stream header and the pages of a PCL XL job.\n";
}

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  // A lone "-" passes this test, because its second character is the terminator, and is then
  // opened as a file of that name. Something like "-x" is refused and handed on to the usage
  // message.
  if (argc != 2 || (argv[1][0] == '-' && argv[1][1]))
    return platform::print_usage(k_usage, false, "pclxl-decode", argc == 2 ? argv[1] : nullptr);
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    fprintf(stderr, "pclxl-decode: cannot open %s\n", argv[1]);
    return 1;
  }
  std::stringstream s;
  s << f.rdbuf();
  pclxldec::result r = pclxldec::decode(s.str());
  for (auto &l : r.pjl) printf("PJL: %s\n", l.c_str());
  printf("stream: %s\n", r.header.c_str());
  printf("units: %dx%d\n", r.units_x, r.units_y);
  for (size_t p = 0; p < r.pages.size(); ++p) {
    const pclxldec::page &pg = r.pages[p];
    printf("page %zu: %dx%d pixels, colour space %d, depth %d, destination %dx%d\n", p + 1, pg.source_width,
           pg.source_height, pg.color_space, pg.color_depth, pg.dest_width, pg.dest_height);
    for (const pclxldec::image &im : pg.images)
      printf("  image at %d,%d: %dx%d pixels, colour space %d, depth %d, destination %dx%d\n", im.x, im.y,
             im.source_width, im.source_height, im.color_space, im.color_depth, im.dest_width, im.dest_height);
  }
  if (!r.error.empty()) {
    fprintf(stderr, "pclxl-decode: %s\n", r.error.c_str());
    return 1;
  }
  return 0;
}
