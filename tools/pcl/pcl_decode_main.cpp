// pcl-decode FILE: prints the PJL lines, the pages and the raster they hold.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/program.h"

#include "tools/pcl/pcl_decode.h"

namespace {
const char k_usage[] =
    "usage: pcl-decode FILE\n"
    "Prints the PJL lines, the pages and the raster planes of a PCL 3 / PCL3GUI job.\n";
}

int main(int argc, char **argv) {
  // Help is tested before the argument count, so a request for it is not reported as wrong usage.
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  // A lone - passes as a file name, while a longer argument that starts with - is refused as an
  // option.
  if (argc != 2 || (argv[1][0] == '-' && argv[1][1]))
    return platform::print_usage(k_usage, false, "pcl-decode", argc == 2 ? argv[1] : nullptr);
  std::ifstream f(argv[1], std::ios::binary);
  if (!f) {
    fprintf(stderr, "pcl-decode: cannot open %s\n", argv[1]);
    return 1;
  }
  std::stringstream s;
  // The decoder works on the whole job in memory, so the file is read in full first.
  s << f.rdbuf();
  pcldec::result r = pcldec::decode(s.str());
  printf("leading zeros: %d\n", r.leading_zeros);
  for (auto &l : r.pjl) printf("PJL: %s\n", l.c_str());
  for (size_t p = 0; p < r.pages.size(); ++p) {
    const pcldec::page &pg = r.pages[p];
    printf("page %zu: width %d, unit %d, %d raster lines, %s\n", p + 1, pg.width, pg.unit, pg.raster_lines,
           pg.contone ? "contone" : "planes");
    for (size_t c = 0; c < pg.comps.size(); ++c) {
      // Counts the stored rows over the component's planes; rows without dots were left out by the
      // decoder.
      size_t rows = 0;
      if (c < pg.planes.size())
        for (auto &pl : pg.planes[c]) rows += pl.size();
      printf("  component %zu: %dx%d dpi, %d levels, %d planes, %d rows a line, %zu plane rows with dots\n", c,
             pg.comps[c].x, pg.comps[c].y, pg.comps[c].levels, pg.comps[c].planes, pg.comps[c].rows, rows);
    }
    if (pg.contone) printf("  %zu contone rows of %d-byte pixels\n", pg.pixels.size(), pg.contone);
  }
  // Comes last so that the pages decoded before the error are still printed, and the exit code
  // tells scripts that the job was bad.
  if (!r.error.empty()) {
    fprintf(stderr, "pcl-decode: %s\n", r.error.c_str());
    return 1;
  }
  return 0;
}
