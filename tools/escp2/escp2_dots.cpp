// escp2-dots: decodes an ESC/P 2 stream and draws every page into a PNG that looks like
// the print: each dot covers its place by the size of its drop (the drops the printer
// fires for the page's ESC ( e dot-size value), and the inks' coverage is printed by the
// synthetic printer of the sample colour data.
//   escp2-dots [--preview=DPI [--grid=XDPIxYDPI]] [--drops=S,M,L] INPUT OUTPUT-PREFIX
//   writes OUTPUT-PREFIX-<page>.png: one pixel per dot place, or with --preview square
//   pixels at DPI, each the mean of the places it covers; --drops overrides the small,
//   medium and large drop, in per cent of a full dot, for experiments
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/escp2/escp2_decode.h"

namespace {

bool write_png(const std::string &path, int w, int h, const std::vector<uint8_t> &rgb) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * w * 3]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  int scale = 0, grid_x = 0, grid_y = 0;
  double drops[3];
  bool have_drops = false;
  int arg = 1;
  for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
    int s = 0, m = 0, l = 0;
    if (strncmp(argv[arg], "--preview=", 10) == 0) scale = atoi(argv[arg] + 10);
    else if (strncmp(argv[arg], "--grid=", 7) == 0 && sscanf(argv[arg] + 7, "%dx%d", &grid_x, &grid_y) == 2) continue;
    else if (strncmp(argv[arg], "--drops=", 8) == 0 && sscanf(argv[arg] + 8, "%d,%d,%d", &s, &m, &l) == 3 &&
             s > 0 && s <= m && m <= l && l <= 100) {
      drops[0] = s / 100.0, drops[1] = m / 100.0, drops[2] = l / 100.0;
      have_drops = true;
    } else scale = -1;
  }
  if (argc - arg != 2 || scale < 0 || grid_x < 0 || grid_y < 0) {
    fprintf(stderr, "usage: escp2-dots [--preview=DPI [--grid=XDPIxYDPI]] [--drops=S,M,L] INPUT OUTPUT-PREFIX\n");
    return 2;
  }
  const char *input = argv[arg], *prefix = argv[arg + 1];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    fprintf(stderr, "escp2-dots: cannot open %s\n", input);
    return 1;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  escp2::result r;
  escp2::decode(data.data(), data.size(), r);
  for (const std::string &e : r.errors) fprintf(stderr, "escp2-dots: %s\n", e.c_str());
  int n = 0;
  for (const escp2::page &pg : r.pages) {
    escp2::picture pic;
    ++n;
    if (!escp2::render(pg, scale, grid_x, grid_y, pic, have_drops ? drops : nullptr)) {
      fprintf(stderr, "escp2-dots: page %d has no dots: no picture written\n", n);
      continue;
    }
    std::string path = std::string(prefix) + "-" + std::to_string(n) + ".png";
    if (!write_png(path, pic.width, pic.height, pic.rgb)) {
      fprintf(stderr, "escp2-dots: cannot write %s\n", path.c_str());
      return 1;
    }
    printf("%s: page %d, %d x %d pixels (dots at %.0f x %.0f dpi), %zu colours\n", path.c_str(), n, pic.width, pic.height, pic.xdpi, pic.ydpi,
           pg.colours.size());
  }
  return r.errors.empty() ? 0 : 1;
}
