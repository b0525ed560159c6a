// A machine with the sample printers and the installation's Ghostscript (the "kalm"
// device program of the build), plus the readers the render tests compare with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mosaicor/engine/tests/engine_fixture.h"

namespace rendertest {

// An 8-bit image with 3 (RGB) or 4 (CMYK) samples per pixel.
struct image {
  int width = 0, height = 0, samples = 3;
  std::vector<uint8_t> data;
  const uint8_t *at(int x, int y) const { return data.data() + (static_cast<size_t>(y) * width + x) * samples; }
};

// Binary PPM (P6) of a file; false when it is not one.
bool read_ppm(const std::string &path, image *out);
// The part of an image from (x, y), width by height.
image crop(const image &in, int x, int y, int width, int height);
// Turned counter-clockwise by 90, 180 or 270 degrees.
image turn(const image &in, int rotation);
// Runs a program from an argument vector, no shell; its exit code, output into *out.
int run(const std::vector<std::string> &argv, std::string *out = nullptr, const std::string &input = "");
// A flat-colour RGB TIFF of w x h pixels.
void flat_tiff(const std::string &path, int w, int h, uint8_t r, uint8_t g, uint8_t b);
// An RGB TIFF of the image, with its resolution when dpi is given.
void write_tiff(const std::string &path, const image &img, int dpi = 0);
// The pages of a multi-page 8-bit RGB TIFF (libtiff's reading); empty when it is none.
std::vector<image> read_tiff_pages(const std::string &path);
// The build's program of that name below the binary root.
std::string build_program(const std::string &relative);

class render_test : public enginetest::engine_test {
 protected:
  void SetUp() override;
  // Ghostscript's own render of a file (ppmraw at the resolution), as an image.
  image gs_render(const std::string &ps, int dpi, int page = 1);
};

}  // namespace rendertest
