// Local helpers of the colour engine (see cmm_local.h).
#include "core/colour/cmm_local.h"

#include <cmath>
#include <cstring>

#include "core/os/core.h"

// Provides small numeric services on plain arrays: a heap matrix with checked access, a
// least-squares fit, curve inversion and smoothing, and a four-dimensional table lookup. A matrix
// is two allocations, header and elements, which the caller hands back together through
// cmm_matrix_free. The fit reads the elements directly after checking the shapes once, while the
// curve and table routines work on arrays the caller owns. Work memory is released before each
// return.
cmm_matrix *cmm_matrix_alloc(int columns, int rows) {
  if (columns <= 0 || rows <= 0 || columns > 65535 || rows > 65535) return nullptr;
  cmm_matrix *m = static_cast<cmm_matrix *>(g_support->newmem(sizeof(cmm_matrix), "cmm::matrix_alloc (matrix)"));
  if (!m) return nullptr;
  // The sides must fit the 16-bit fields, yet two such sides can still multiply past 32 bits, so
  // the size is computed in 64 bits and checked before it is narrowed for newmem.
  uint64_t bytes = static_cast<uint64_t>(columns) * rows * sizeof(double);
  if (bytes > 0x7FFFFFFFu) {
    g_support->memfree(m);
    return nullptr;
  }
  m->elements = static_cast<double *>(g_support->newmem(static_cast<uint32_t>(bytes), "cmm::matrix_alloc (elements)"));
  if (!m->elements) {
    g_support->memfree(m);
    return nullptr;
  }
  m->columns = static_cast<uint16_t>(columns);
  m->rows = static_cast<uint16_t>(rows);
  memset(m->elements, 0, static_cast<size_t>(bytes));
  return m;
}

void cmm_matrix_free(cmm_matrix *m) {
  if (!m) return;
  if (m->elements) g_support->memfree(m->elements);
  g_support->memfree(m);
}

double cmm_matrix_get(const cmm_matrix *m, int column, int row) {
  if (!m || column < 0 || row < 0 || column >= m->columns || row >= m->rows) {
    g_os->errormessage("support::matrix_get: index out of range");
    return 0;
  }
  return m->elements[row * m->columns + column];
}

void cmm_matrix_set(cmm_matrix *m, int column, int row, double value) {
  if (!m || column < 0 || row < 0 || column >= m->columns || row >= m->rows) {
    g_os->errormessage("support::matrix_set: index out of range");
    return;
  }
  m->elements[row * m->columns + column] = value;
}

// x is written only once elimination has succeeded, so a failed fit leaves it as it was. For a =
// (1, 2) and y = (2, 5) the equation is 5x = 12, x is 2.4 and the returned sum is 0.16 + 0.04 =
// 0.2.
double cmm_matrix_fit(const cmm_matrix *a, const cmm_matrix *y, cmm_matrix *x) {
  if (!a || !y || !x || y->columns != 1 || x->columns != 1 || y->rows != a->rows || x->rows != a->columns) {
    g_os->errormessage("support::matrix_fit: wrong matrix dimensions");
    return 0;
  }
  const int n = a->columns, rows = a->rows;
  // normal equations (AtA | Aty), solved by Gauss-Jordan with partial pivoting
  double *w = static_cast<double *>(g_support->newmem(static_cast<uint32_t>(sizeof(double) * n * (n + 1)), "cmm::matrix_fit (work)"));
  if (!w) return 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= n; ++j) {
      double s = 0;
      for (int r = 0; r < rows; ++r) {
        double rhs = j < n ? a->elements[r * n + j] : y->elements[r];
        s += a->elements[r * n + i] * rhs;
      }
      // Each of the n rows holds n coefficients followed by its right-hand side, hence the stride
      // of n + 1.
      w[i * (n + 1) + j] = s;
    }
  }
  for (int col = 0; col < n; ++col) {
    int piv = col;
    // Taking the largest remaining value of the column as pivot keeps the division below from
    // magnifying rounding errors.
    for (int r = col + 1; r < n; ++r)
      if (fabs(w[r * (n + 1) + col]) > fabs(w[piv * (n + 1) + col])) piv = r;
    if (fabs(w[piv * (n + 1) + col]) < 1e-300) {
      g_os->errormessage("matrix not invertible");
      g_support->memfree(w);
      return 0;
    }
    if (piv != col)
      for (int j = 0; j <= n; ++j) {
        double t = w[col * (n + 1) + j];
        w[col * (n + 1) + j] = w[piv * (n + 1) + j];
        w[piv * (n + 1) + j] = t;
      }
    // The pivot is saved first because the loop overwrites it with 1 in its first pass.
    double p = w[col * (n + 1) + col];
    for (int j = col; j <= n; ++j) w[col * (n + 1) + j] /= p;
    // Clearing the column above the pivot as well as below means no back substitution is needed:
    // the last column ends up holding the solution.
    for (int r = 0; r < n; ++r) {
      if (r == col) continue;
      double f = w[r * (n + 1) + col];
      if (f == 0) continue;
      for (int j = col; j <= n; ++j) w[r * (n + 1) + j] -= f * w[col * (n + 1) + j];
    }
  }
  for (int i = 0; i < n; ++i) x->elements[i] = w[i * (n + 1) + n];
  g_support->memfree(w);
  double sum = 0;
  for (int r = 0; r < rows; ++r) {
    double v = 0;
    for (int i = 0; i < n; ++i) v += a->elements[r * n + i] * x->elements[i];
    double d = v - y->elements[r];
    sum += d * d;
  }
  return sum;
}

// For each level i, finds the position where a rising curve reaches i, scaled from 0..n-1 to
// 0..m-1. With curve 0, 4, 20 and m = 21, level 12 lies halfway between the last two points and
// gives (40 - 8 * 20 / 16) / 2 = 15.
void cmm_invert_curve(const int16_t *curve, int n, int16_t *out, int m) {
  if (n < 2 || m < 1) return;
  for (int i = 0; i < m; ++i) {
    int j = 0;
    while (j < n && curve[j] < i) ++j;
    if (j >= n) {
      out[i] = static_cast<int16_t>((m - 1) * n / (n - 1));
      continue;
    }
    int lo = j > 0 ? curve[j - 1] : 0;
    int hi = curve[j];
    int step = hi - lo;
    // a flat segment gives its upper end
    long v = step > 0 ? (static_cast<long>(m - 1) * j - static_cast<long>(hi - i) * (m - 1) / step) / (n - 1)
                      : static_cast<long>(m - 1) * j / (n - 1);
    out[i] = static_cast<int16_t>(v);
  }
}

int cmm_smooth_curve(int16_t *curve, int count, int divisor) {
  if (count <= 0 || divisor <= 0) return 0;
  int16_t *work = static_cast<int16_t *>(g_support->newmem(static_cast<uint32_t>(count * 2), "cmm::smooth_curve (work)"));
  if (!work) return -4;
  // Sums are taken from a copy, since the curve is overwritten as the loop moves on.
  memcpy(work, curve, static_cast<size_t>(count) * 2);
  // The window reaches count / divisor to each side and shrinks near the ends: 256 points with
  // divisor 32 give 17 samples in the middle, 7 at index 3, and the first and last points stay
  // unchanged. A divisor above count changes nothing.
  int h = count / divisor;
  for (int i = 0; i < count; ++i) {
    int w = i;
    if (h < w) w = h;
    if (count - 1 - i < w) w = count - 1 - i;
    long sum = 0;
    int nvals = 2 * w + 1;
    for (int k = i - w; k <= i + w; ++k) sum += work[k];
    curve[i] = static_cast<int16_t>((sum + nvals / 2) / nvals);
  }
  g_support->memfree(work);
  return 0;
}

int cmm_interpolate_lut4d(int k, int c, int m, int y, int max, const uint8_t *table, int g) {
  if (max <= 0 || g < 2) return table[0];
  int v[4] = {k, c, m, y};
  int lo[4], hi[4];
  int64_t f[4];
  for (int d = 0; d < 4; ++d) {
    if (v[d] < 0) v[d] = 0;
    if (v[d] > max) v[d] = max;
    // The position in nodes has 16 fraction bits: 100 of 255 on 9 nodes is node 3 with fraction
    // 8995.
    int64_t p = (static_cast<int64_t>(v[d]) * (g - 1) << 16) / max;
    lo[d] = static_cast<int>(p >> 16);
    f[d] = p & 0xFFFF;
    // At the top value there is no node above, so the last node is used with weight 0 and the
    // reads stay inside the table.
    if (lo[d] >= g - 1) {
      lo[d] = g - 1;
      f[d] = 0;
    }
    hi[d] = lo[d] + 1 < g ? lo[d] + 1 : g - 1;
  }
  auto at = [&](int a, int b, int cc, int dd) -> int64_t {
    // K varies slowest and y fastest, so the table needs g to the fourth bytes.
    return table[((a * g + b) * g + cc) * g + dd];
  };
  // Rounds at every stage, so changing the order of the axes (y, m, c, then k) could shift a
  // result slightly.
  auto mix = [](int64_t a, int64_t b, int64_t fr) -> int64_t { return a + ((fr * (b - a) + 0x8000) >> 16); };
  int64_t r3[2][2][2];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int cc = 0; cc < 2; ++cc)
        r3[a][b][cc] = mix(at(a ? hi[0] : lo[0], b ? hi[1] : lo[1], cc ? hi[2] : lo[2], lo[3]),
                           at(a ? hi[0] : lo[0], b ? hi[1] : lo[1], cc ? hi[2] : lo[2], hi[3]), f[3]);
  int64_t r2[2][2];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) r2[a][b] = mix(r3[a][b][0], r3[a][b][1], f[2]);
  int64_t r1[2];
  for (int a = 0; a < 2; ++a) r1[a] = mix(r2[a][0], r2[a][1], f[1]);
  return static_cast<int>(mix(r1[0], r1[1], f[0]));
}
