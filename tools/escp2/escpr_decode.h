// A row decoder of the Epson ESC/P-R language, written from the language: after
// ESC ( R ... "ESCPR" every command is ESC, a class letter, a 32-bit little-endian
// parameter length, a four-letter name and the parameters. "setj" gives the page
// geometry; "dsnd" rows carry RGB pixels, raw or PackBits over whole pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace escpr {

struct page {
  int64_t paper_width = 0, paper_length = 0, width = 0, height = 0;
  std::map<int, std::vector<uint8_t>> rows;  // row number -> RGB bytes from x
};

struct result {
  std::vector<page> pages;
  std::vector<std::string> commands;  // four-letter names in order
  std::vector<std::string> errors;
};

int decode(const uint8_t *data, size_t size, result &out);

}  // namespace escpr
