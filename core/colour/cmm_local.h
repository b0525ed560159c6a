// Local helpers of the colour engine: the few matrix, curve and lookup-table services it
// needs from the support object, kept here until the shared ones are in place. Each
// behaves as its support_class namesake.
#pragma once

#include <cstdint>

// A matrix of doubles: element (column, row) at elements[row * columns + column].
struct cmm_matrix {
  uint16_t columns;
  uint16_t rows;
  double *elements;
};

// local helper: support_class::matrix_alloc (cleared to zero)
cmm_matrix *cmm_matrix_alloc(int columns, int rows);
// local helper: support_class::matrix_free
void cmm_matrix_free(cmm_matrix *m);
// local helper: support_class::matrix_get / matrix_set
double cmm_matrix_get(const cmm_matrix *m, int column, int row);
void cmm_matrix_set(cmm_matrix *m, int column, int row, double value);
// local helper: support_class::matrix_fit. Solves the normal equations for x and
// returns the sum of squared residuals; a singular system logs "matrix not invertible"
// and returns 0, wrong dimensions log and return 0.
double cmm_matrix_fit(const cmm_matrix *a, const cmm_matrix *y, cmm_matrix *x);
// local helper: support_class::invert_curve
void cmm_invert_curve(const int16_t *curve, int n, int16_t *out, int m);
// local helper: support_class::smooth_curve (0, or -4 without work memory)
int cmm_smooth_curve(int16_t *curve, int count, int divisor);
// local helper: support_class::interpolate_lut4d
int cmm_interpolate_lut4d(int k, int c, int m, int y, int max, const uint8_t *table, int g);
