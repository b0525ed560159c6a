// A decoder of PCL XL raster jobs (binary, low byte first): the PJL lines before the
// stream, the operators with their attributes (every data type of the language; data
// embedded after any operator), and the image rows of every page rebuilt from their
// blocks (unencoded or run-length with their row padding, or delta row), each image
// with the cursor position it was drawn at.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pclxldec {

struct image {
  int x = 0, y = 0;  // the cursor at BeginImage, in the session's units
  int color_space = 0, color_depth = 0;
  int source_width = 0, source_height = 0;
  int dest_width = 0, dest_height = 0;
  std::vector<std::vector<uint8_t>> rows;  // source_height rows of line bytes
};

// The fields of a page's first image stand in the page itself; `images` holds them all.
struct page {
  int color_space = 0;   // 1 grey, 2 RGB
  int color_depth = 0;   // 0 one bit, 2 eight bits
  int source_width = 0, source_height = 0;
  int dest_width = 0, dest_height = 0;
  int media_size = -1;   // by number, -1 when given otherwise
  std::string media_name;
  int custom_width = 0, custom_height = 0;
  int duplex_mode = -1, duplex_side = -1;  // -1 simplex
  std::vector<std::vector<uint8_t>> rows;  // source_height rows of line bytes
  std::vector<image> images;
};

struct result {
  int units_x = 0, units_y = 0;  // UnitsPerMeasure of the session
  std::vector<std::string> pjl;
  std::string header;  // the stream header line
  std::vector<page> pages;
  std::vector<int> operators;
  std::string error;
};

result decode(const std::string &data);

}  // namespace pclxldec
