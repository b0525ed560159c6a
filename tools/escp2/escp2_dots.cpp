// escp2-dots: decodes an ESC/P 2 stream and draws the dots of every page into a PNG
// (one pixel per dot position, the colours laid over each other on white).
//   escp2-dots INPUT OUTPUT-PREFIX   writes OUTPUT-PREFIX-<page>.png
#include <png.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: escp2-dots INPUT OUTPUT-PREFIX\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "escp2-dots: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  escp2::result r;
  escp2::decode(data.data(), data.size(), r);
  for (const std::string &e : r.errors) fprintf(stderr, "escp2-dots: %s\n", e.c_str());
  int n = 0;
  for (const escp2::page &pg : r.pages) {
    int64_t max_x = 0, max_y = 0, min_x = 0, min_y = 0;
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
      }
    if (!any) continue;
    min_x = std::min<int64_t>(min_x, 0);
    min_y = std::min<int64_t>(min_y, 0);
    int w = static_cast<int>(max_x - min_x + 1), h = static_cast<int>(max_y - min_y + 1);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 255);
    for (auto &[code, pl] : pg.colours) {
      int cr, cg, cb;
      ink_rgb(code, cr, cg, cb);
      for (auto &[pos, v] : pl.dots) {
        size_t at = (static_cast<size_t>(pos.first - min_y) * w + static_cast<size_t>(pos.second - min_x)) * 3;
        rgb[at] = static_cast<uint8_t>(rgb[at] * cr / 255);
        rgb[at + 1] = static_cast<uint8_t>(rgb[at + 1] * cg / 255);
        rgb[at + 2] = static_cast<uint8_t>(rgb[at + 2] * cb / 255);
      }
    }
    std::string path = std::string(argv[2]) + "-" + std::to_string(++n) + ".png";
    if (!write_png(path, w, h, rgb)) {
      fprintf(stderr, "escp2-dots: cannot write %s\n", path.c_str());
      return 1;
    }
    printf("%s: page %d, %d x %d dot places, %zu colours\n", path.c_str(), n, w, h, pg.colours.size());
  }
  return r.errors.empty() ? 0 : 1;
}
