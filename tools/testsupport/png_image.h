// Page images of the emulated GDI printer read back with libpng, independent of the
// writer's buffers: 8-bit RGB only.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvtest {

struct image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Rows lie without padding, three bytes a pixel: with width 10, at(2, 1) is byte (10 + 2) * 3 =
  // 36. The position is not range-checked.
  const uint8_t *at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// On false the image may already hold the file's width and height without its pixels, so use it
// only after true.
inline bool read_png(const std::string &path, image &out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, from the header read through to the last row, so
  // this branch releases both the reader and the file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  out.width = static_cast<int>(png_get_image_width(png, info));
  out.height = static_cast<int>(png_get_image_height(png, info));
  if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_bit_depth(png, info) != 8) {
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return false;
  }
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y) png_read_row(png, out.rgb.data() + static_cast<size_t>(y) * out.width * 3, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  return true;
}

}  // namespace orvtest
