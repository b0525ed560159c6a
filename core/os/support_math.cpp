// Matrices, tone curves and the fixed-point lookup-table interpolation of the support
// object.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/os/core.h"
#include "core/os/support_class.h"

namespace {

void error_entry(const char *text) {
  if (g_os) g_os->errormessage_text(text);
}

inline double &at(support_matrix *m, int c, int r) { return m->elements[c + r * m->columns]; }
inline double at(const support_matrix *m, int c, int r) { return m->elements[c + r * m->columns]; }

}  // namespace

// ---------------------------------------------------------------- matrices

support_matrix *support_class::matrix_alloc(int columns, int rows) {
  if (columns <= 0 || rows <= 0 || columns > 0xFFFF || rows > 0xFFFF) return nullptr;
  uint64_t bytes = static_cast<uint64_t>(columns) * static_cast<uint64_t>(rows) * sizeof(double);
  if (bytes > 0xFFFFFF00u) return nullptr;
  support_matrix *m = static_cast<support_matrix *>(newmem(sizeof(support_matrix), "support::matrix_alloc(matrix)"));
  if (!m) return nullptr;
  m->elements = static_cast<double *>(newmem(static_cast<uint32_t>(bytes), "support::matrix_alloc(data)"));
  if (!m->elements) {
    memfree(m);
    return nullptr;
  }
  m->columns = static_cast<uint16_t>(columns);
  m->rows = static_cast<uint16_t>(rows);
  return m;
}

void support_class::matrix_free(support_matrix *m) {
  if (!m) return;
  if (m->elements) memfree(m->elements);
  memfree(m);
}

double support_class::matrix_get(const support_matrix *m, int column, int row) {
  if (!m || column < 0 || row < 0 || column >= m->columns || row >= m->rows) {
    error_entry("support::matrix_get: index out of range");
    return 0;
  }
  return at(m, column, row);
}

void support_class::matrix_set(support_matrix *m, int column, int row, double value) {
  if (!m || column < 0 || row < 0 || column >= m->columns || row >= m->rows) {
    error_entry("support::matrix_set: index out of range");
    return;
  }
  at(m, column, row) = value;
}

void support_class::matrix_mult(const support_matrix *a, const support_matrix *b, support_matrix *c) {
  if (!a || !b || !c || b->rows != a->columns || c->rows != a->rows || c->columns != b->columns) {
    error_entry("support::matrix_mult: wrong matrix dimensions");
    return;
  }
  // Row by row of c, each row summed over the rows of b: the inner loop walks b's and c's
  // rows in memory order, not b's columns. Every element still sums its products from
  // k = 0 upwards, so the results are those of the element-by-element sum.
  const int n = c->columns;
  for (int j = 0; j < c->rows; ++j) {
    double *__restrict row = &c->elements[static_cast<size_t>(j) * static_cast<size_t>(n)];
    for (int i = 0; i < n; ++i) row[i] = 0;
    for (int k = 0; k < a->columns; ++k) {
      const double f = at(a, k, j);
      const double *__restrict brow = &b->elements[static_cast<size_t>(k) * static_cast<size_t>(b->columns)];
      for (int i = 0; i < n; ++i) row[i] += f * brow[i];
    }
  }
}

void support_class::matrix_transpose(const support_matrix *a, support_matrix *t) {
  if (!a || !t || t->columns != a->rows || t->rows != a->columns) {
    error_entry("support::matrix_transpose: wrong matrix dimensions");
    return;
  }
  for (int r = 0; r < a->rows; ++r)
    for (int c = 0; c < a->columns; ++c) at(t, r, c) = at(a, c, r);
}

double support_class::matrix_invert(const support_matrix *a, support_matrix *result) {
  if (!a || !result || a->columns != a->rows || result->columns != a->columns || result->rows != a->rows) {
    error_entry("support::matrix_invert: wrong matrix dimensions");
    return 0;
  }
  const int n = a->columns;
  support_matrix *w = matrix_alloc(2 * n, n);
  if (!w) return 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      at(w, c, r) = at(a, c, r);
      at(w, n + c, r) = c == r ? 1.0 : 0.0;
    }
  const int width = 2 * n;
  double det = 1;
  for (int i = 0; i < n; ++i) {
    int pivot_row = -1;
    double best = 1e-7;
    for (int r = i; r < n; ++r) {
      double v = fabs(at(w, i, r));
      if (v > best) {
        best = v;
        pivot_row = r;
      }
    }
    if (pivot_row < 0) {
      if (g_os) g_os->printlogfile("support::matrix_invert: matrix not invertible");
      matrix_free(w);
      return 0;
    }
    if (pivot_row != i) {
      for (int c = 0; c < width; ++c) {
        double t = at(w, c, i);
        at(w, c, i) = at(w, c, pivot_row);
        at(w, c, pivot_row) = t;
      }
      det = -det;
    }
    double pivot = at(w, i, i);
    for (int c = 0; c < width; ++c) at(w, c, i) /= pivot;
    det *= pivot;
    for (int r = i + 1; r < n; ++r) {
      double f = at(w, i, r);
      if (f != 0)
        for (int c = 0; c < width; ++c) at(w, c, r) -= f * at(w, c, i);
    }
  }
  for (int d = n - 1; d >= 1; --d)
    for (int r = 0; r < d; ++r) {
      double f = at(w, d, r);
      if (f != 0)
        for (int c = 0; c < width; ++c) at(w, c, r) -= f * at(w, c, d);
    }
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) at(result, c, r) = at(w, n + c, r);
  matrix_free(w);
  return det;
}

double support_class::matrix_fit(const support_matrix *x, const support_matrix *y, support_matrix *coef) {
  if (!x || !y || !coef || y->columns != 1 || coef->columns != 1 || y->rows != x->rows || coef->rows != x->columns) {
    error_entry("support::matrix_fit: wrong matrix dimensions");
    return -1;
  }
  const int terms = x->columns, samples = x->rows;
  support_matrix *xt = matrix_alloc(samples, terms);
  support_matrix *xtx = matrix_alloc(terms, terms);
  support_matrix *inv = matrix_alloc(terms, terms);
  support_matrix *invxt = matrix_alloc(samples, terms);
  support_matrix *fitted = matrix_alloc(1, samples);
  // -1 cannot be a sum of squares: it tells the caller that no fit was made
  double result = -1;
  if (xt && xtx && inv && invxt && fitted) {
    matrix_transpose(x, xt);
    matrix_mult(xt, x, xtx);
    if (matrix_invert(xtx, inv) != 0) {
      matrix_mult(inv, xt, invxt);
      matrix_mult(invxt, y, coef);
      matrix_mult(x, coef, fitted);
      result = 0;
      for (int s = 0; s < samples; ++s) {
        double d = at(y, 0, s) - at(fitted, 0, s);
        result += d * d;
      }
    }
  }
  matrix_free(fitted);
  matrix_free(invxt);
  matrix_free(inv);
  matrix_free(xtx);
  matrix_free(xt);
  return result;
}

// ---------------------------------------------------------------- curves

int support_class::interpolate_curve(const int32_t *table, int n, int a, int b, int x) {
  if (!table || n <= 0) return -1;
  if (a < b) {
    if (x > b) return table[n - 1];
    if (x < a) return -1;
  } else {
    if (x < b) return table[n - 1];
    if (x > a) return -1;
  }
  double t = a == b ? 0.5 : static_cast<double>(static_cast<int64_t>(x) - a) / static_cast<double>(static_cast<int64_t>(b) - a);
  double p = t * (n - 1);
  int i = static_cast<int>(p);
  if (i >= n - 1) return table[n - 1];
  int64_t f = static_cast<int64_t>(p * 10000) - 10000 * static_cast<int64_t>(i);
  int64_t sum = static_cast<int64_t>(table[i]) * (10000 - f) + static_cast<int64_t>(table[i + 1]) * f + 5000;
  return static_cast<int>(sum / 10000);
}

int support_class::invert_curve(const int16_t *curve, int n, uint16_t *out, int m) {
  if (!curve || !out || m <= 0) return 0;
  // one point has no position to scale: everything maps to the start
  if (n < 2) {
    for (int v = 0; v < m; ++v) out[v] = 0;
    return 0;
  }
  // Each output v takes the first rising or flat segment [curve[j-1], curve[j]] (from 0
  // for j = 0) that holds it, and (m - 1) * n / (n - 1) where none does. The segments are
  // walked once in order and each fills only the outputs no earlier one took: `skip`
  // leads from an output to the first one not yet taken at or after it.
  const int64_t top = m - 1, last = n - 1;
  const int64_t none = top * n / last;
  std::vector<int> skip(static_cast<size_t>(m) + 1);
  for (int v = 0; v <= m; ++v) skip[v] = v;
  auto first_free = [&skip](int v) {
    int r = v;
    while (skip[r] != r) r = skip[r];
    while (skip[v] != r) {
      const int up = skip[v];
      skip[v] = r;
      v = up;
    }
    return r;
  };
  for (int v = 0; v < m; ++v) out[v] = static_cast<uint16_t>(none < 0 ? 0 : none > 0xFFFF ? 0xFFFF : none);
  int previous = 0;
  for (int j = 0; j < n; ++j) {
    const int cur = curve[j];
    const int lo = previous < 0 ? 0 : previous, hi = cur < m - 1 ? cur : m - 1;
    for (int v = lo <= hi ? first_free(lo) : m; v <= hi; v = first_free(v)) {
      int64_t r;
      if (cur != previous)
        r = (top * j - (static_cast<int64_t>(cur) - v) * top / (cur - previous)) / last;
      else
        r = top * j / last;
      out[v] = static_cast<uint16_t>(r < 0 ? 0 : r > 0xFFFF ? 0xFFFF : r);
      skip[v] = v + 1;
    }
    previous = cur;
  }
  return 0;
}

int support_class::smooth_curve(int16_t *values, int n, int divisor) {
  if (!values || n <= 0) return 0;
  int16_t *data2 = static_cast<int16_t *>(newmem(static_cast<uint32_t>(n) * 2, "support::smooth_curve: data2"));
  if (!data2) return RES_NO_MEMORY;
  // each window's sum from the running sums: a window may span a fifth of the curve on
  // either side, which summed value by value costs a million additions on a long curve
  int64_t *running =
      static_cast<int64_t *>(newmem(static_cast<uint32_t>(n + 1) * 8, "support::smooth_curve: running"));
  if (!running) {
    memfree(data2);
    return RES_NO_MEMORY;
  }
  running[0] = 0;
  for (int i = 0; i < n; ++i) running[i + 1] = running[i] + values[i];
  int half = divisor > 0 ? n / divisor : 0;
  for (int i = 0; i < n; ++i) {
    int w = i < half ? i : half;
    if (n - 1 - i < w) w = n - 1 - i;
    const int64_t sum = running[i + w + 1] - running[i - w];
    int64_t count = 2 * w + 1;
    // integer division as the C operator does it, also for negative sums
    data2[i] = static_cast<int16_t>((sum + count / 2) / count);
  }
  memcpy(values, data2, static_cast<size_t>(n) * 2);
  memfree(running);
  memfree(data2);
  return 0;
}

// ---------------------------------------------------------------- lookup tables
//
// Each input becomes a lower and an upper grid index and a 16-bit fraction; the step
// (grid positions per input unit, 16.16) is kept for the last shape, since a line of
// pixels always asks for the same one.

namespace {

struct lut_axis {
  uint32_t lo, hi, f;
};

inline lut_axis axis_of(int v, int max, uint32_t step, uint32_t top) {
  lut_axis a;
  if (v >= max) {
    a.lo = a.hi = top;
    a.f = 0;
  } else {
    uint32_t p = static_cast<uint32_t>(v < 0 ? 0 : v) * step;
    a.lo = p >> 16;
    a.hi = a.lo + 1;
    a.f = p & 0xFFFF;
  }
  return a;
}

// The step of the last lookup-table shape, so that a run of pixels divides once; one per
// thread, since the print and the preview's display and soft-proof conversions look up at
// the same time.
thread_local int lut_step_max = 0;
thread_local int lut_step_grid = 0;
thread_local uint32_t lut_step = 0;

inline int lerp8(int lo, int hi, uint32_t f) { return lo + ((static_cast<int>(f) * (hi - lo) + 32768) >> 16); }

inline int64_t lerp16(int64_t lo, int64_t hi, uint32_t f) {
  return lo + ((static_cast<int64_t>(f) * (hi - lo) + 32768) >> 16);
}

}  // namespace

#define LUT_STEP()                                                                                   \
  if (max != lut_step_max || grid != lut_step_grid) {                                                 \
    lut_step = static_cast<uint32_t>((static_cast<uint64_t>(grid - 1) * 65536) / static_cast<uint64_t>(max)); \
    lut_step_max = max;                                                                              \
    lut_step_grid = grid;                                                                            \
  }

int support_class::interpolate_lut3d(int in0, int in1, int in2, int max, const uint8_t *t, int grid) {
  if (!t || grid < 1) return 0;
  if (grid == 1 || max <= 0) return t[0];
  LUT_STEP();
  const uint32_t top = static_cast<uint32_t>(grid - 1);
  const lut_axis x = axis_of(in0, max, lut_step, top), y = axis_of(in1, max, lut_step, top),
                 z = axis_of(in2, max, lut_step, top);
  const size_t g = static_cast<size_t>(grid), g2 = g * g;
  const uint8_t *p00 = t + x.lo * g2 + y.lo * g, *p01 = t + x.lo * g2 + y.hi * g;
  const uint8_t *p10 = t + x.hi * g2 + y.lo * g, *p11 = t + x.hi * g2 + y.hi * g;
  int c00 = lerp8(p00[z.lo], p00[z.hi], z.f), c01 = lerp8(p01[z.lo], p01[z.hi], z.f);
  int c10 = lerp8(p10[z.lo], p10[z.hi], z.f), c11 = lerp8(p11[z.lo], p11[z.hi], z.f);
  int c0 = lerp8(c00, c01, y.f), c1 = lerp8(c10, c11, y.f);
  return lerp8(c0, c1, x.f);
}

int support_class::interpolate_lut3d_16(int in0, int in1, int in2, int max, const int16_t *t, int grid) {
  if (!t || grid < 1) return 0;
  if (grid == 1 || max <= 0) return t[0];
  LUT_STEP();
  const uint32_t top = static_cast<uint32_t>(grid - 1);
  const lut_axis x = axis_of(in0, max, lut_step, top), y = axis_of(in1, max, lut_step, top),
                 z = axis_of(in2, max, lut_step, top);
  const size_t g = static_cast<size_t>(grid), g2 = g * g;
  const int16_t *p00 = t + x.lo * g2 + y.lo * g, *p01 = t + x.lo * g2 + y.hi * g;
  const int16_t *p10 = t + x.hi * g2 + y.lo * g, *p11 = t + x.hi * g2 + y.hi * g;
  int64_t c00 = lerp16(p00[z.lo], p00[z.hi], z.f), c01 = lerp16(p01[z.lo], p01[z.hi], z.f);
  int64_t c10 = lerp16(p10[z.lo], p10[z.hi], z.f), c11 = lerp16(p11[z.lo], p11[z.hi], z.f);
  int64_t c0 = lerp16(c00, c01, y.f), c1 = lerp16(c10, c11, y.f);
  return static_cast<int>(lerp16(c0, c1, x.f));
}

int support_class::interpolate_lut4d(int in0, int in1, int in2, int in3, int max, const uint8_t *t, int grid) {
  if (!t || grid < 1) return 0;
  if (grid == 1 || max <= 0) return t[0];
  LUT_STEP();
  const uint32_t top = static_cast<uint32_t>(grid - 1);
  const lut_axis w = axis_of(in0, max, lut_step, top), x = axis_of(in1, max, lut_step, top),
                 y = axis_of(in2, max, lut_step, top), z = axis_of(in3, max, lut_step, top);
  const size_t g = static_cast<size_t>(grid), g2 = g * g, g3 = g2 * g;
  int c[2];
  for (int s = 0; s < 2; ++s) {
    const uint8_t *b = t + (s ? w.hi : w.lo) * g3;
    const uint8_t *p00 = b + x.lo * g2 + y.lo * g, *p01 = b + x.lo * g2 + y.hi * g;
    const uint8_t *p10 = b + x.hi * g2 + y.lo * g, *p11 = b + x.hi * g2 + y.hi * g;
    int c00 = lerp8(p00[z.lo], p00[z.hi], z.f), c01 = lerp8(p01[z.lo], p01[z.hi], z.f);
    int c10 = lerp8(p10[z.lo], p10[z.hi], z.f), c11 = lerp8(p11[z.lo], p11[z.hi], z.f);
    int c0 = lerp8(c00, c01, y.f), c1 = lerp8(c10, c11, y.f);
    c[s] = lerp8(c0, c1, x.f);
  }
  return lerp8(c[0], c[1], w.f);
}
