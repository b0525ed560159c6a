// A decoder of PCL XL raster jobs (binary, low byte first): the PJL lines before the
// stream, the operators with their attributes, and the image rows of every page
// rebuilt from their blocks (unencoded, run-length or delta row).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pclxldec {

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
};

struct result {
  std::vector<std::string> pjl;
  std::string header;  // the stream header line
  std::vector<page> pages;
  std::vector<int> operators;
  std::string error;
};

result decode(const std::string &data);

}  // namespace pclxldec
