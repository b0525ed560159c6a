// A small dense matrix of doubles, kept in two guarded blocks (record and elements).
#pragma once

#include <cstdint>

struct support_matrix {
  uint16_t columns;
  uint16_t rows;
  // row by row: element (column c, row r) lies at c + r * columns
  double *elements;
};
