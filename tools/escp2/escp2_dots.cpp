// escp2-dots: decodes an ESC/P 2 stream and draws every page into a PNG that looks like
// the print: each dot covers its place by the size of its drop (from the page's ESC ( e
// dot-size value, or the print mode's drop sizes given with --drops), and the inks'
// coverage is printed by the synthetic printer of the sample colour data.
//   escp2-dots [--preview=DPI [--grid=XDPIxYDPI]] [--drops=S,M,L] INPUT OUTPUT-PREFIX
//   writes OUTPUT-PREFIX-<page>.png: one pixel per dot place, or with --preview square
//   pixels at DPI, each the mean of the places it covers; --drops gives the small,
//   medium and large drop in per cent of a full dot (a description's "Levels")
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
  if (w <= 0 || h <= 0 || rgb.size() < static_cast<size_t>(w) * h * 3) return false;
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
  const char *usage = "usage: escp2-dots [--preview=DPI [--grid=XDPIxYDPI]] [--drops=S,M,L] INPUT OUTPUT-PREFIX\n";
  for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
    const char *a = argv[arg];
    int s = 0, m = 0, l = 0, used = 0;
    bool ok = false;
    if (strncmp(a, "--preview=", 10) == 0)
      ok = sscanf(a + 10, "%d%n", &scale, &used) == 1 && !a[10 + used] && scale > 0 && scale <= 100000;
    else if (strncmp(a, "--grid=", 7) == 0)
      ok = sscanf(a + 7, "%dx%d%n", &grid_x, &grid_y, &used) == 2 && !a[7 + used] && grid_x > 0 && grid_y > 0 &&
           grid_x <= 100000 && grid_y <= 100000;
    else if (strncmp(a, "--drops=", 8) == 0 && sscanf(a + 8, "%d,%d,%d%n", &s, &m, &l, &used) == 3 && !a[8 + used] &&
             s > 0 && s <= m && m <= l && l <= 100) {
      drops[0] = s / 100.0, drops[1] = m / 100.0, drops[2] = l / 100.0;
      have_drops = ok = true;
    }
    if (!ok) {
      fprintf(stderr, "escp2-dots: %s: unknown option or a value out of range\n%s", a, usage);
      return 2;
    }
  }
  if (argc - arg != 2) {
    fputs(usage, stderr);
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
  if (r.pages.empty()) {
    fprintf(stderr, "escp2-dots: %s holds no page\n", input);
    return 1;
  }
  return r.errors.empty() ? 0 : 1;
}
