// The printer models: least-squares polynomials in the ink amounts, the nine-level
// spline grids filled from the patches, and the blend of two grid tables.
#include <cstring>

#include "core/colour/cmm.h"
#include "core/os/core.h"

namespace {

// The last step is 31, not 32, so that the top level is full ink.
const int grid_levels[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};

// exponent lists of the three term families, ordered by degree, then by the exponent of
// the last variable, the one before and so on, each ascending
struct term_list {
  int count;
  uint8_t e[100][5];
};

// Lists the exponent vectors of a polynomial, lowest degree first, and stops at limit. A shorter
// fit thus uses a prefix of the same list, and the term number alone identifies a term. Changing
// the order would change the meaning of stored coefficients.
term_list make_terms(int vars, int limit) {
  term_list t{};
  // Five exponents of at most 3 cannot sum to more than 15.
  for (int deg = 0; deg <= 15 && t.count < limit; ++deg) {
    // enumerate exponent vectors of this degree in the required order: the last
    // variable's exponent is the most significant key
    int e[5] = {0, 0, 0, 0, 0};
    for (int e4 = 0; e4 <= 3; ++e4)
      for (int e3 = 0; e3 <= 3; ++e3)
        for (int e2 = 0; e2 <= 3; ++e2)
          for (int e1 = 0; e1 <= 3; ++e1)
            for (int e0 = 0; e0 <= 3; ++e0) {
              e[0] = e0, e[1] = e1, e[2] = e2, e[3] = e3, e[4] = e4;
              int sum = 0;
              for (int v = 0; v < 5; ++v) sum += e[v];
              if (sum != deg) continue;
              bool ok = true;
              // Exponents of variables the model does not have must stay 0, or the same term would
              // be listed more than once.
              for (int v = vars; v < 5; ++v)
                if (e[v]) ok = false;
              // the extra variables count against each of the first three
              int shared = (vars > 3 ? e[3] : 0) + (vars > 4 ? e[4] : 0);
              for (int v = 0; v < 3; ++v)
                if (e[v] + shared > 3) ok = false;
              if (!ok || t.count >= limit) continue;
              for (int v = 0; v < 5; ++v) t.e[t.count][v] = static_cast<uint8_t>(e[v]);
              ++t.count;
            }
  }
  return t;
}

// the key order above walks e4 slowest; within one degree that is the required order
const term_list &terms_of(int vars) {
  // 64 and 100 are the full lists for three and four variables. The list for five is cut at 70,
  // inside degree 4; its first 56 terms cover degrees 0 to 3.
  static const term_list t3 = make_terms(3, 64);
  static const term_list t4 = make_terms(4, 100);
  static const term_list t5 = make_terms(5, 70);
  return vars == 3 ? t3 : vars == 4 ? t4 : t5;
}

// An exponent of 0 gives 1 even for x = 0, so term 0 is the constant of the polynomial.
double ipow(double x, int n) {
  double r = 1;
  for (int i = 0; i < n; ++i) r *= x;
  return r;
}

double term_value(int vars, int term, const double *x) {
  const term_list &t = terms_of(vars);
  // A term number outside the list counts as 0 and does not read past the table.
  if (term < 0 || term >= t.count) return 0;
  double r = 1;
  for (int v = 0; v < vars; ++v) r *= ipow(x[v], t.e[term][v]);
  return r;
}

int level_of(int v) {
  // Finds the nearest candidate and then demands an exact match: 255 gives 4208 / 255 = 16, halved
  // to 8, while 100 gives level 3, whose value is 96, and so returns -1.
  int l = ((v + 8) * 16 / 255) / 2;
  if (l < 0 || l > 8 || grid_levels[l] != v) return -1;
  return l;
}

// Second half of the filling that spline_line starts: sums become means and the entries become
// valid. Placed patches have a count of 0 and stay as measured. Resetting count to 1 keeps a later
// call from dividing again.
void average_all(cmm_entry *m, int n) {
  for (int i = 0; i < n; ++i) {
    cmm_entry &e = m[i];
    if (e.count > 0) e.valid = 1;
    if (e.count > 1) {
      for (auto &c : e.colour) c /= e.count;
      e.count = 1;
    }
  }
}

}  // namespace

double cmm_class::poly_term3(int term, double x1, double x2, double x3) {
  const double x[3] = {x1, x2, x3};
  return term_value(3, term, x);
}

double cmm_class::poly_term4(int term, double x1, double x2, double x3, double x4) {
  const double x[4] = {x1, x2, x3, x4};
  return term_value(4, term, x);
}

double cmm_class::poly_term5(int term, double x1, double x2, double x3, double x4, double x5) {
  const double x[5] = {x1, x2, x3, x4, x5};
  return term_value(5, term, x);
}

// Bit 1 of mode selects the grey slots and bit 4 the pure ones. Bit 2 changes which patches are
// used but not the slot, so modes 0 and 2 overwrite each other's model. Five channels ignore bit
// 4.
int cmm_class::poly_slot(int channels, int mode) {
  const bool grey = mode & 1, pure = mode & 4;
  if (channels == 3) return grey ? (pure ? 5 : 4) : (pure ? 3 : 0);
  if (channels == 4) return grey ? (pure ? 9 : 6) : (pure ? 8 : 1);
  if (channels == 5) return grey ? 7 : 2;
  return -1;
}

// Decides whether a patch takes part in a fit. polyfit calls it once to size the matrices and
// again to fill them, so the answer must not change in between.
int cmm_class::polyfit_patch_usable(const cmm_entry *p, int channels, int mode) const {
  const int32_t *i = p->ink;
  const int kind = i[CMM_K2];
  if (!multi3c_mode && i[CMM_K] + i[CMM_C] + i[CMM_M] + i[CMM_Y] + i[CMM_C2] + i[CMM_M2] > patch_ink_limit) return 0;
  // A grey fit takes patches whose C, M and Y lie within 128 of each other.
  if (mode & 1) {
    int mx = i[CMM_C], mn = i[CMM_C];
    for (int k = CMM_M; k <= CMM_Y; ++k) {
      if (i[k] > mx) mx = i[k];
      if (i[k] < mn) mn = i[k];
    }
    if (mx - mn > 128) return 0;
  }
  if (channels == 3) {
    // Bit 2 is tested before bit 4, so it wins if both are set.
    if (mode & 2) return kind == 0;
    if (mode & 4) return kind == 1 || (!i[CMM_C] && !i[CMM_M] && !i[CMM_Y]);
    return !i[CMM_K] && !i[CMM_C2] && !i[CMM_M2];
  }
  if (channels == 4) {
    if (i[CMM_C2] || i[CMM_M2]) return 0;
    if (mode & 2) return kind == 0;
    if (!(mode & 4)) return kind != 1;
    if (kind == 1) return 1;
    // Besides the patches marked 1, the pure four-channel fit takes those whose inks are each
    // either 0 or 255, the solids and their overprints.
    for (int k = CMM_K; k <= CMM_Y; ++k)
      if (i[k] != 0 && i[k] != 255) return 0;
    return 1;
  }
  if (channels == 5) return i[CMM_K] == 0;
  return 0;
}

// Fits X, Y and Z separately over the same term matrix and stores the coefficients in the slot for
// these channels and this mode. Returns 0, -4 when memory runs out, or -999 for an unsupported
// request, no usable patches or an unsolvable system. After a failure the slot keeps its former
// model.
int cmm_class::polyfit(int channels, int terms, int mode) {
  int slot = poly_slot(channels, mode);
  if (slot < 0 || terms < 1 || terms > terms_of(channels).count) {
    g_os->errormessage("cmm::polyfit: %d channels with %d terms not supported", channels, terms);
    return -999;
  }
  if (!patch) return -999;
  int usable = 0;
  for (int p = 0; p < patch_count; ++p) usable += polyfit_patch_usable(&patch[p], channels, mode);
  g_os->printlogfile("polyfit mode=%d channels=%d terms=%d patches=%d", mode, channels, terms, usable);
  if (usable == 0) {
    g_os->errormessage("polyfit mode=%d channels=%d terms=%d patches=%d failed", mode, channels, terms, usable);
    return -999;
  }
  support_matrix *a = g_support->matrix_alloc(terms, usable);
  support_matrix *y[3], *x[3];
  int missing = !a;
  for (int c = 0; c < 3; ++c) {
    y[c] = g_support->matrix_alloc(1, usable);
    x[c] = g_support->matrix_alloc(1, terms);
    if (!y[c] || !x[c]) missing = 1;
  }
  // Coefficients are freed here when an allocation failed. After the fit they are kept, because
  // they either move into the slot or are freed on the error path.
  auto free_all = [&](bool coefficients) {
    g_support->matrix_free(a);
    for (int c = 0; c < 3; ++c) {
      g_support->matrix_free(y[c]);
      if (coefficients) g_support->matrix_free(x[c]);
    }
  };
  if (missing) {
    free_all(true);
    return -4;
  }
  int row = 0;
  for (int p = 0; p < patch_count; ++p) {
    const cmm_entry &e = patch[p];
    if (!polyfit_patch_usable(&e, channels, mode)) continue;
    // Inks are scaled to 0..1 so that the higher powers stay in range. Any code that evaluates the
    // model must scale the same way.
    double v[5] = {e.ink[CMM_C] / 255.0, e.ink[CMM_M] / 255.0, e.ink[CMM_Y] / 255.0, 0, 0};
    if (channels == 4) v[3] = e.ink[CMM_K] / 255.0;
    if (channels == 5) v[3] = e.ink[CMM_C2] / 255.0, v[4] = e.ink[CMM_M2] / 255.0;
    for (int t = 0; t < terms; ++t) g_support->matrix_set(a, t, row, term_value(channels, t, v));
    // Patch colours are XYZ in tenths, so 1000 means 100 and becomes 1.0 in the model.
    for (int c = 0; c < 3; ++c) g_support->matrix_set(y[c], 0, row, e.colour[c] / 1000.0);
    ++row;
  }
  // the fit reports a system it cannot solve with a negative sum
  double sum = g_support->matrix_fit(a, y[0], x[0]);
  // Each fit runs if the one before succeeded, so a sum of 0 or less at the end means that at
  // least one of the three failed.
  if (sum > 0) sum = g_support->matrix_fit(a, y[1], x[1]);
  if (sum > 0) sum = g_support->matrix_fit(a, y[2], x[2]);
  free_all(false);
  if (sum <= 0) {
    g_os->errormessage("polyfit mode=%d channels=%d terms=%d patches=%d failed", mode, channels, terms, usable);
    for (auto *m : x) g_support->matrix_free(m);
    return -999;
  }
  // Reached after all three fits succeeded, so a slot does not end up with a mix of old and new
  // coefficients. The slot now owns the matrices and the previous ones are freed.
  cmm_poly_slot &s = polyfit_slot[slot];
  for (int c = 0; c < 3; ++c) {
    g_support->matrix_free(s.coef[c]);
    s.coef[c] = x[c];
  }
  s.terms = static_cast<int16_t>(terms);
  return 0;
}

// Works on nine entries that lie stride apart. It adds estimates to entries that are not yet valid
// and raises their count; average_all must run afterwards to divide the sums and mark them valid.
// Returns whether anything was added, which drives the loop in spline_tables.
bool cmm_class::spline_line(cmm_entry *first, int stride, int row, int extrapolate) {
  int valid[9], n = 0;
  for (int p = 0; p < 9; ++p)
    if (first[p * stride].valid) valid[n++] = p;
  if (n == 0) return false;
  bool changed = false;
  const int16_t *w = row >= 0 && row < CMM_LIN_ROWS ? ipol_weights[row] : nullptr;
  if (!extrapolate) {
    for (int k = 0; k + 1 < n; ++k) {
      int c = valid[k], b = valid[k + 1];
      if (b - c < 2) continue;
      changed = true;
      const cmm_entry &ec = first[c * stride], &eb = first[b * stride];
      if (!ec.valid || !eb.valid) g_os->fatal("da ist was faul (valid = 0)!");
      for (int p = c + 1; p < b; ++p) {
        cmm_entry &e = first[p * stride];
        if (e.valid) g_os->fatal("da ist was faul (current->valid = 1)!");
        // Weights by distance: between levels 0 and 4, level 1 takes three parts of the lower
        // entry and one of the upper.
        int h = p - c, l = b - p;
        // Uses the spacing in the weight row in place of equal steps. The check for a zero
        // difference protects the division by h + l, which equals w[b] - w[c].
        if (ipol_weights_complete && w && w[b] - w[c] != 0) h = w[p] - w[c], l = w[b] - w[p];
        // Added, not assigned, because lines in several directions can meet in the same entry.
        for (int i = 0; i < 3; ++i) e.colour[i] += (l * ec.colour[i] + h * eb.colour[i]) / (h + l);
        ++e.count;
      }
    }
  } else if (n >= 2 && valid[n - 1] != 8) {
    int b = valid[n - 1], c = valid[n - 2];
    const cmm_entry &ec = first[c * stride], &eb = first[b * stride];
    cmm_entry &e = first[8 * stride];
    if (e.valid) g_os->fatal("da ist was faul (current->valid = 1)!");
    // Straight line through the last two valid levels, carried on to level 8. With levels 4 and 6
    // at 500 and 300, level 8 gets (-2 * 500 + 4 * 300) / 2 = 100. The result is not clipped.
    for (int i = 0; i < 3; ++i) e.colour[i] += ((b - 8) * ec.colour[i] + (8 - c) * eb.colour[i]) / (b - c);
    ++e.count;
    changed = true;
  }
  return changed;
}

// Builds a full grid of 9^4 entries (C, M, Y, K) or, with flag set, 9^5 (C, M, Y, c2, m2). Patches
// are placed first, then missing corners are extrapolated, then the gaps between valid entries are
// filled. Returns -4 if patches, target tables or memory are lacking.
int cmm_class::spline_tables(int flag) {
  const int dims = flag ? 5 : 4;
  const int size = flag ? 59049 : 6561;
  if (!patch || !stable9[0] || (flag && !stable81[0])) return -4;
  cmm_entry *m = static_cast<cmm_entry *>(
      g_support->newmem(static_cast<uint32_t>(size * sizeof(cmm_entry)), "cmm::spline_tables(matrix)"));
  if (!m) return -4;
  // slots of the dimensions: C, M, Y, then K or c2, m2
  const int slot[5] = {CMM_C, CMM_M, CMM_Y, flag ? CMM_C2 : CMM_K, CMM_M2};
  int pow9[6] = {1, 9, 81, 729, 6561, 59049};
  for (int i = 0; i < size; ++i) {
    cmm_entry &e = m[i];
    memset(static_cast<void *>(&e), 0, sizeof e);
    // The index is a base-9 number with C as the lowest digit, so stepping by pow9[d] moves along
    // dimension d alone.
    for (int d = 0; d < dims; ++d) e.ink[slot[d]] = grid_levels[(i / pow9[d]) % 9];
  }
  for (int p = 0; p < patch_count; ++p) {
    const cmm_entry &pt = patch[p];
    if (flag ? pt.ink[CMM_K] != 0 : (pt.ink[CMM_C2] || pt.ink[CMM_M2])) continue;
    int index = 0;
    bool on_grid = true;
    for (int d = dims - 1; d >= 0 && on_grid; --d) {
      int l = level_of(pt.ink[slot[d]]);
      if (l < 0) on_grid = false;
      else index += l * pow9[d];
    }
    // a patch off the nine levels has no place in the grid
    if (!on_grid) continue;
    // If two patches have the same inks, the later one replaces the earlier. The zero count makes
    // average_all leave the measurement alone.
    m[index] = pt;
    m[index].valid = m[index].measured = 1;
    m[index].count = 0;
  }
  // corners: extrapolate along the diagonal of every subset of the dimensions
  for (int s = 1; s < (1 << dims); ++s) {
    // Adding the strides moves several inks together: the subset of C and M has stride 10 and runs
    // along the C = M diagonal.
    int stride = 0;
    for (int d = 0; d < dims; ++d)
      if (s & (1 << d)) stride += pow9[d];
    int others = 0, other_dim[5];
    for (int d = 0; d < dims; ++d)
      if (!(s & (1 << d))) other_dim[others++] = d;
    // The dimensions outside the subset are held at level 0 or 8, one bit of combo for each, so
    // every line ends in a corner of the grid.
    for (int combo = 0; combo < (1 << others); ++combo) {
      int start = 0;
      for (int k = 0; k < others; ++k)
        if (combo & (1 << k)) start += 8 * pow9[other_dim[k]];
      spline_line(m + start, stride, -1, 1);
    }
  }
  // Called after all subsets, so corners are extrapolated from measured entries alone and the
  // estimates from several diagonals are averaged.
  average_all(m, size);
  const int rows[5] = {CMM_ROW_C, CMM_ROW_M, CMM_ROW_Y, flag ? CMM_ROW_C2 : CMM_ROW_K, CMM_ROW_M2};
  bool changed = true;
  // Each pass that reports a change makes at least one more entry valid, so the loop ends. Entries
  // that never lie between two valid ones on a line stay invalid.
  while (changed) {
    changed = false;
    for (int d = 0; d < dims; ++d) {
      for (int i = 0; i < size; ++i) {
        if ((i / pow9[d]) % 9 != 0) continue;  // each line once, from its level-0 entry
        if (spline_line(m + i, pow9[d], rows[d], 0)) changed = true;
      }
    }
    // Run after all dimensions, so within a pass each direction works from the same valid entries
    // and their order does not matter.
    average_all(m, size);
  }
  for (int i = 0; i < size; ++i) {
    // Reorders the grid: C is the fastest digit there but the slowest in a target table. The
    // digits above Y select the table: K for stable9, c2 * 9 + m2 for stable81.
    int c = i % 9, mm = (i / 9) % 9, y = (i / 81) % 9, d3 = (i / 729) % 9;
    int at = c * 81 + mm * 9 + y;
    if (flag)
      stable81[d3 * 9 + (i / 6561)][at] = m[i];
    else
      stable9[d3][at] = m[i];
  }
  g_support->memfree(m);
  return 0;
}

// Mixes two tables with the share a / b of table B, in 16.16 fixed point with rounding. For a = 1
// and b = 4, 100 and 200 give 125. A null out writes back into a_table, and b = 0 keeps table A.
void cmm_class::blend_tables(cmm_entry *a_table, const cmm_entry *b_table, int a, int b, cmm_entry *out) {
  if (!out) out = a_table;
  const int64_t w = b ? (static_cast<int64_t>(a) << 16) / b : 0;
  for (int i = 0; i < CMM_STABLE_SIZE; ++i) {
    const cmm_entry &ea = a_table[i], &eb = b_table[i];
    // a share of 0 keeps table A, a full share takes table B, as the mix below does
    if (w == 0) {
      if (out != a_table) out[i] = ea;
      continue;
    }
    if (w == 65536) {
      out[i] = eb;
      continue;
    }
    if (ea.valid && eb.valid) {
      // Mixed in a local copy because ea and out[i] can be the same entry.
      cmm_entry r = ea;
      for (int k = 0; k < 9; ++k) r.ink[k] = static_cast<int32_t>((ea.ink[k] * (65536 - w) + eb.ink[k] * w + 32768) >> 16);
      for (int k = 0; k < 3; ++k)
        r.colour[k] = static_cast<int32_t>((ea.colour[k] * (65536 - w) + eb.colour[k] * w + 32768) >> 16);
      r.valid = 1;
      r.measured = 0;
      out[i] = r;
    } else {
      // With one side invalid there is nothing to mix: the entry keeps table A's values but is
      // marked invalid.
      if (out != a_table) out[i] = ea;
      out[i].valid = 0;
    }
  }
}
