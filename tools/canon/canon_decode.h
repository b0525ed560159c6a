// A decoder of Canon BJ raster data, written from the printer language: the ESC ( commands
// of the page set-up, line mode (ESC ( A), band mode (ESC ( F / ESC ( N with ESC ( L
// letters), the three packing tables, and the S200 soft-weave passes. It rebuilds the
// dots of every channel letter, kept in bit planes, and collects the BJL blocks and the
// IVEC documents of the job.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace canondec {

// how the printer reads the lines of one channel letter
struct letter_format {
  int bits = 1;     // bits per pixel
  int packing = 0;  // 0 none, 1 three 5-level pixels a byte, 2 five 3-level pixels, 3 three 6-level pixels
};

// the S200 head: nozzles per pass and head offsets in nozzles (K Y M C), line step, where
// the first pass starts, and the feed unit in lines (numerator / denominator)
struct weave_geometry {
  int n0 = 0, o0 = 0, nc = 0;
  int offset[4] = {0, 0, 0, 0};
  int step = 1;
  int start = 0;
  int feed_num = 1, feed_den = 1;
};

// the i320 sweeps: nozzle geometry as for the S200, the column where sweep coordinates
// start, the horizontal offset of each head for even and odd nozzles, and the zero byte
// after the ESC ( z header
struct sweep_geometry {
  int origin = 0;
  int offset[4][2] = {};  // [head K Y M C][nozzle parity]
  int zero_byte = 1;
  int blocks16 = 0;  // the ip1500 and ip2200: 16-column blocks per nozzle, MSB first
  int ip2200 = 0;    // colour heads in one strip of all nozzles, black in a sweep of its own
};

struct options {
  std::map<uint8_t, letter_format> formats;  // letters not named: 1 bit, unpacked
  int line_prefix = 0;                       // a 00 byte before every band line
  int s200_weave = 0;
  int i320_sweeps = 0;
  weave_geometry weave;
  sweep_geometry sweep;
};

// dots of one channel, one bit plane per bit of the pixel value
struct channel {
  int bits = 1;
  std::map<int, std::vector<std::vector<uint8_t>>> lines;  // y -> planes -> packed bits
  // the pixel values of line y as the driver's line bytes (bits per pixel, msb first), or
  // an empty vector when nothing was printed there
  std::vector<uint8_t> chunky(int y, int pixels) const;
  int first_line() const { return lines.empty() ? -1 : lines.begin()->first; }
  int last_line() const { return lines.empty() ? -1 : lines.rbegin()->first; }
};

struct page {
  std::map<uint8_t, channel> channels;  // by letter
  std::map<uint8_t, std::vector<std::string>> commands;  // ESC ( letter -> parameters, in order
  int band_height = 0;
  std::string band_letters;
  int passes = 0;
};

struct result {
  std::vector<page> pages;
  std::vector<std::string> bjl_blocks;  // text between BJLSTART and BJLEND
  std::vector<std::string> xml_documents;
  int leading_zeros = 0;
  int resets = 0;  // ESC @
  std::string error;  // empty when the whole stream was understood
};

// PackBits of one line up to (not including) a 0x80 byte when `until_end_mark` is set,
// else over the whole input; returns the bytes consumed, or -1 on a truncated packet
long unpack_bits(const uint8_t *in, size_t n, std::vector<uint8_t> &out, bool until_end_mark);

// the pixel values of a packed line
std::vector<uint8_t> unpack_pixels(const std::vector<uint8_t> &packed, int packing);

result decode(const std::string &data, const options &opt);

// what the soft-weaving printers know of their heads: the S200 (passes of lines, feed unit
// 1/720 inch) and the i320 (column sweeps, feed unit 1/1200 inch) at a line resolution;
// other models need no weave options. The i320 halves its head offsets at 300 dots an inch
// across.
options printer_options(const std::string &model, int y_dpi, int sweep_start = 0, int x_dpi = 600,
                        int borderless = 0);

}  // namespace canondec
