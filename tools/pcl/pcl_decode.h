// A decoder of HP PCL raster jobs: PJL lines, the raster configuration, plane transfers
// in PackBits, delta-row and unencoded form, and contone rows in the seed-row pixel
// methods 10 and 15. It rebuilds every plane of every component (dots in bit planes) or
// every contone pixel row, for tests and for pcl-decode.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pcldec {

struct component {
  int x = 0, y = 0, levels = 2;
  int planes = 1;  // bit planes of the component
  int rows = 1;    // rows of it in one raster line
};

struct page {
  std::vector<component> comps;
  int contone = 0;     // 0 planes, else bytes per pixel of the contone rows
  int method = 0;      // the last compression method in use
  int width = 0;       // ESC*r#S pixels
  int unit = 0;        // ESC&u#D
  int raster_lines = 0;  // transfers and skipped lines
  // planes: [component][plane] -> component row -> bytes (only rows that were sent
  // with data); contone: [0][0] -> raster line -> pixels
  std::vector<std::vector<std::map<int, std::vector<uint8_t>>>> planes;
  std::map<int, std::vector<uint8_t>> pixels;
  // the row bytes of a plane with the trailing zeros dropped (empty when white)
  std::vector<uint8_t> row(int comp, int plane, int line) const;
};

struct result {
  std::vector<page> pages;
  std::vector<std::string> pjl;  // every PJL line, without its line feed
  std::string hpgl;              // HP-GL/2 text between ESC%0B and ESC%0A
  std::vector<std::string> commands;  // every PCL command as "*b2M" (data not included)
  int leading_zeros = 0;
  std::string error;
};

result decode(const std::string &data);

// the two pixel methods, one row: fills row (n pixels of size bytes) from seed and codes
int decode_pixels(int method, int size, int n, const uint8_t *in, int len, const uint8_t *seed, uint8_t *row);

}  // namespace pcldec
