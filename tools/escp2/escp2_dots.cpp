// escp2-dots: decodes an ESC/P 2 stream and draws the dots of every page into a PNG
// (one pixel per dot position, the colours laid over each other on white).
//   escp2-dots INPUT OUTPUT-PREFIX   writes OUTPUT-PREFIX-<page>.png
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

// Ink colours of the colour codes (low nibble the colour, high nibble the density).
void ink_rgb(int code, int &r, int &g, int &b) {
  bool light = (code & 0xF0) != 0;
  switch (code & 0x0F) {
    case 0: r = g = b = light ? 128 : 0; break;
    case 1: r = 255; g = light ? 160 : 0; b = light ? 255 : 255; break;
    case 2: r = light ? 160 : 0; g = 255; b = 255; break;
    case 4: r = 255; g = 255; b = 0; break;
    default: r = 255; g = 128; b = 0; break;
  }
}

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

int64_t gcd64(int64_t a, int64_t b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

int main(int argc, char **argv) {
  int scale = 0, grid_x = 0, grid_y = 0;
  int arg = 1;
  for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (strncmp(argv[arg], "--preview=", 10) == 0) scale = atoi(argv[arg] + 10);
    else if (strncmp(argv[arg], "--grid=", 7) == 0 && sscanf(argv[arg] + 7, "%dx%d", &grid_x, &grid_y) == 2) continue;
    else scale = -1;
  }
  if (argc - arg != 2 || scale < 0 || grid_x < 0 || grid_y < 0) {
    fprintf(stderr, "usage: escp2-dots [--preview=DPI [--grid=XDPIxYDPI]] INPUT OUTPUT-PREFIX\n");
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
    int64_t max_x = 0, max_y = 0, min_x = 0, min_y = 0, step_x = 0, step_y = 0;
    bool any = false;
    for (auto &[code, pl] : pg.colours)
      for (auto &[pos, v] : pl.dots) {
        if (!any) {
          min_y = max_y = pos.first;
          min_x = max_x = pos.second;
          any = true;
        }
        min_y = std::min(min_y, pos.first);
        max_y = std::max(max_y, pos.first);
        min_x = std::min(min_x, pos.second);
        max_x = std::max(max_x, pos.second);
        step_x = gcd64(step_x, pos.second);
        step_y = gcd64(step_y, pos.first);
      }
    if (!any) continue;
    if (step_x <= 0) step_x = 1;
    if (step_y <= 0) step_y = 1;
    min_x = std::min<int64_t>(min_x, 0) / step_x;
    min_y = std::min<int64_t>(min_y, 0) / step_y;
    // one pixel per dot place of the page's dot grid, or with --preview a picture of
    // square pixels at DPI in which each pixel is the mean of the dots it covers
    // the resolution of the dot grid: from the units, unless the caller knows better
    const double xdpi = grid_x ? grid_x : static_cast<double>(pg.horizontal_unit) / step_x;
    const double ydpi = grid_y ? grid_y : static_cast<double>(pg.vertical_unit) / step_y;
    const double fx = scale ? xdpi / scale : 1, fy = scale ? ydpi / scale : 1;
    const int64_t cols = max_x / step_x - min_x + 1, rows = max_y / step_y - min_y + 1;
    int w = static_cast<int>(cols / fx + 1), h = static_cast<int>(rows / fy + 1);
    if (!scale) {
      w = static_cast<int>(cols);
      h = static_cast<int>(rows);
    }
    std::vector<double> ink(static_cast<size_t>(w) * h * 3, 0.0);
    const double cell = scale ? fx * fy : 1;
    for (auto &[code, pl] : pg.colours) {
      int cr, cg, cb;
      ink_rgb(code, cr, cg, cb);
      for (auto &[pos, v] : pl.dots) {
        int64_t cx = pos.second / step_x - min_x, cy = pos.first / step_y - min_y;
        int px = static_cast<int>(scale ? cx / fx : cx), py = static_cast<int>(scale ? cy / fy : cy);
        if (px >= w || py >= h) continue;
        size_t at = (static_cast<size_t>(py) * w + static_cast<size_t>(px)) * 3;
        // absorbed share of each primary, added up over the dots of the pixel
        ink[at] += (255 - cr) / 255.0 / cell;
        ink[at + 1] += (255 - cg) / 255.0 / cell;
        ink[at + 2] += (255 - cb) / 255.0 / cell;
      }
    }
    std::vector<uint8_t> rgb(ink.size());
    for (size_t i = 0; i < ink.size(); ++i) rgb[i] = static_cast<uint8_t>(255 * (ink[i] >= 1 ? 0 : 1 - ink[i]));
    std::string path = std::string(prefix) + "-" + std::to_string(++n) + ".png";
    if (!write_png(path, w, h, rgb)) {
      fprintf(stderr, "escp2-dots: cannot write %s\n", path.c_str());
      return 1;
    }
    printf("%s: page %d, %d x %d pixels (dots at %.0f x %.0f dpi), %zu colours\n", path.c_str(), n, w, h, xdpi, ydpi,
           pg.colours.size());
  }
  return r.errors.empty() ? 0 : 1;
}
