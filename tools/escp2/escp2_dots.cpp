// escp2-dots: decodes an ESC/P 2 stream and draws every page into a PNG that looks like
// the print: each dot covers its place by the size of its drop (the drops the printer
// fires for the page's ESC ( e dot-size value) at the place its nozzle row puts it (the
// Stylus Photo 1400's staggered head), and the inks' coverage is printed by the
// synthetic printer of the sample colour data. A page that names its paper is drawn as the whole
// sheet, with the printable area's frame.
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

#include "platform/program.h"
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

const char k_usage[] =
    "usage: escp2-dots [--preview=DPI [--grid=XDPIxYDPI]] [--drops=S,M,L] [--margins=L,R] INPUT OUTPUT-PREFIX\n"
    "Writes OUTPUT-PREFIX-<page>.png for every page of the ESC/P 2 stream INPUT: one pixel per\n"
    "dot place, or with --preview square pixels at DPI, each the mean of the places it covers,\n"
    "every colour at the place the Stylus Photo 1400's head prints it.\n"
    "A page that names its paper (ESC ( S) is drawn as the whole sheet at its size, with a\n"
    "dashed grey frame around the printable area the page sets, so placement, margins and\n"
    "borderless bleed can be seen.\n"
    "  --grid=XDPIxYDPI  the dot grid's resolution (default: from the page's units)\n"
    "  --drops=S,M,L     the small, medium and large drop in per cent of a full dot (a\n"
    "                    description's \"Levels\")\n"
    "  --margins=L,R     the printer's left and right margin on the sheet in 1/1000 inch\n"
    "                    (default 0,0): its horizontal position 0 lies at the left margin. A\n"
    "                    borderless job (an \"FP\" edge value) names the printed area with its\n"
    "                    overprint as its paper: no margin applies, and the sheet of its \"MI\"\n"
    "                    size code is drawn with that area centred on it\n";

}  // namespace

int main(int argc, char **argv) {
  if (platform::asks_for_help(argc, argv)) return platform::print_usage(k_usage, true);
  int scale = 0, grid_x = 0, grid_y = 0;
  int margin_left = 0, margin_right = 0;
  double drops[3];
  bool have_drops = false;
  int arg = 1;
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
    } else if (strncmp(a, "--margins=", 10) == 0)
      ok = sscanf(a + 10, "%d,%d%n", &margin_left, &margin_right, &used) == 2 && !a[10 + used] && margin_left >= 0 &&
           margin_right >= 0 && margin_left <= 100000 && margin_right <= 100000;
    if (!ok) return platform::print_usage(k_usage, false, "escp2-dots", a);
  }
  if (argc - arg != 2) return platform::print_usage(k_usage, false);
  const char *input = argv[arg], *prefix = argv[arg + 1];
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    fprintf(stderr, "escp2-dots: cannot open %s\n", input);
    return 1;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  escp2::result r;
  escp2::decode(data.data(), data.size(), r, escp2::stylus_photo_1400_head());
  for (const std::string &e : r.errors) fprintf(stderr, "escp2-dots: %s\n", e.c_str());
  const escp2::sheet_edges edges = escp2::printer_edges(r, margin_left / 1000.0, margin_right / 1000.0);
  int n = 0;
  for (const escp2::page &pg : r.pages) {
    escp2::picture pic;
    ++n;
    if (!escp2::render(pg, scale, grid_x, grid_y, pic, have_drops ? drops : nullptr, edges)) {
      fprintf(stderr, "escp2-dots: page %d has no dots: no picture written\n", n);
      continue;
    }
    std::string path = std::string(prefix) + "-" + std::to_string(n) + ".png";
    if (!write_png(path, pic.width, pic.height, pic.rgb)) {
      fprintf(stderr, "escp2-dots: cannot write %s\n", path.c_str());
      return 1;
    }
    printf("%s: page %d, %d x %d pixels (dots at %.0f x %.0f dpi), %zu colours%s\n", path.c_str(), n, pic.width,
           pic.height, pic.xdpi, pic.ydpi, pg.colours.size(), pic.sheet ? ", the whole sheet" : "");
  }
  if (r.pages.empty()) {
    fprintf(stderr, "escp2-dots: %s holds no page\n", input);
    return 1;
  }
  return r.errors.empty() ? 0 : 1;
}
