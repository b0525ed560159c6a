// Colour transforms of an opened profile: tone curves, colour lookup tables, Lab and
// XYZ, the Bradford adaptation and the A2B and B2A pipelines.
#include <cmath>
#include <cstring>

#include "core/config/icc.h"

namespace {

// Row-major, as mul3 reads it. bradford_adapt multiplies this matrix by kBradfordInverse, so the
// two must be changed together or equal white points no longer give the identity.
const double kBradford[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
const double kBradfordInverse[9] = {0.986993, -0.147054, 0.159963, 0.432305, 0.51836,
                                    0.049291, -0.008529, 0.040043, 0.968487};
// a2b_to_xyz multiplies by this and xyz_to_b2a divides by it, both only for layout 0. L = 100 is
// stored there as 65280 of 65535, or 0.9961, and 0.9961 * 1.0039 is 1 again.
const double kLabScale = 1.0039;  // lut8/lut16 Lab encoding against the full range

// NaN fails the first test and becomes 0, so a clipped value can be cast to a table index.
inline double clip01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// out must not be the same array as v: out[0] is written before the later rows read v[0].
void mul3(const double *m, const double *v, double *out) {
  for (int r = 0; r < 3; ++r) out[r] = m[r * 3] * v[0] + m[r * 3 + 1] * v[1] + m[r * 3 + 2] * v[2];
}

// Lower and upper grid index and 16-bit fraction of one input.
struct grid_axis {
  uint32_t lo, hi;
  // 0 to 65535, the weight of hi; 64 bits because its product with a 16-bit table difference does
  // not fit in 32.
  int64_t f;
};

// Expects in already clipped to 0..1, as interpolate_clut does, since a negative value has no
// defined cast to uint32_t.
inline grid_axis axis_of(double in, int g) {
  grid_axis a;
  uint32_t v = static_cast<uint32_t>(in * 65535.0);
  if (g < 2) {
    a.lo = a.hi = 0;
    a.f = 0;
  } else if (v >= 65535) {
    // Full scale sits exactly on the last node. The formula below would stop just short of it, as
    // 65535 * (g - 1) / 65536 is less than g - 1.
    a.lo = a.hi = static_cast<uint32_t>(g - 1);
    a.f = 0;
  } else {
    // For grid sizes that fit a byte the step is g - 1, so p is the grid position in 16.16 fixed
    // point. With g = 17 and in = 0.5, v is 32767 and p is 524272: lo 7, hi 8, f 65520. As v is at
    // most 65534 here, hi stays within g - 1.
    uint32_t step = static_cast<uint32_t>((g - 1) * 65536u / 65535u);
    uint32_t p = v * step;
    a.lo = p >> 16;
    a.hi = a.lo + 1;
    a.f = p & 0xFFFF;
  }
  return a;
}

// The added 32768 is half a unit of the shift, so the step is rounded instead of cut off.
inline int64_t lerp(int64_t lo, int64_t hi, int64_t f) { return lo + ((f * (hi - lo) + 32768) >> 16); }
inline int64_t term(int64_t f, int64_t t) { return (f * t + 32768) >> 16; }

}  // namespace

// Linear interpolation over n evenly spaced 16-bit entries. x is passed by value, so result may
// point at the variable it came from, as the callers in the pipelines do. Without a table the
// clipped input passes through.
void icc::curve_lookup(const uint16_t *table, uint32_t n, double x, double *result) {
  x = clip01(x);
  if (!table || n == 0) {
    *result = x;
    return;
  }
  double p = (n - 1) * x;
  uint32_t i = static_cast<uint32_t>(p);
  double f = p - i;
  // At x = 1 the index is n - 1 and f is 0; the test keeps table[n] from being read and the last
  // entry counts in full.
  double v = i + 1 < n ? table[i] * (1 - f) + table[i + 1] * f : table[i] * (1 - f);
  *result = clip01(v / 65535.0);
}

// Finds the position at which a rising table reaches y. With the entries 0, 20000, 65535 and a
// target level of 10000, the search stops at i = 1, p is 0.5 and the result 0.5 / 2 = 0.25.
void icc::curve_inverse(const uint16_t *table, uint32_t n, double y, double *result) {
  y = clip01(y);
  if (!table || n < 2) {
    *result = y;
    return;
  }
  double t = floor(y * 65535.0);
  uint32_t i = 0;
  while (i < n && table[i] < t) ++i;
  // The target is not above the first entry, and there is no table[i - 1] to interpolate from.
  if (i == 0) {
    *result = 0;
    return;
  }
  // The whole table lies below the target, so table[i] would be past its end.
  if (i == n) {
    *result = 1;
    return;
  }
  // table[i - 1] < t <= table[i]: the segment cannot be flat
  double p = (i - 1) + (t - table[i - 1]) / (static_cast<double>(table[i]) - table[i - 1]);
  *result = clip01(p / (n - 1));
}

// Clips in[] in place and clears out[] before reading in[], so the two must be different arrays. A
// missing table or an input count other than 3 or 4 leaves the lut->outputs values at 0.
void icc::interpolate_clut(const icc_lut *lut, double *in, double *out) {
  for (int i = 0; i < lut->outputs; ++i) out[i] = 0;
  if (!lut->clut || (lut->inputs != 3 && lut->inputs != 4)) return;
  const int outs = lut->outputs;
  grid_axis ax[4] = {};
  for (int i = 0; i < lut->inputs; ++i) {
    in[i] = clip01(in[i]);
    ax[i] = axis_of(in[i], lut->grid[i]);
  }
  const uint16_t *t = lut->clut;
  if (lut->inputs == 3) {
    // The first input varies slowest and the output channel fastest. A 17 x 17 x 17 grid with 3
    // outputs gives s2 = 3, s1 = 51 and s0 = 867.
    const size_t s2 = outs, s1 = s2 * lut->grid[2], s0 = s1 * lut->grid[1];
    const size_t x0 = ax[0].lo * s0, x1 = ax[0].hi * s0, y0 = ax[1].lo * s1, y1 = ax[1].hi * s1, z0 = ax[2].lo * s2,
                 z1 = ax[2].hi * s2;
    const int64_t fx = ax[0].f, fy = ax[1].f, fz = ax[2].f;
    for (int o = 0; o < outs; ++o) {
      const int64_t c000 = t[x0 + y0 + z0 + o], c100 = t[x1 + y0 + z0 + o], c010 = t[x0 + y1 + z0 + o],
                    c001 = t[x0 + y0 + z1 + o], c110 = t[x1 + y1 + z0 + o], c101 = t[x1 + y0 + z1 + o],
                    c011 = t[x0 + y1 + z1 + o], c111 = t[x1 + y1 + z1 + o];
      int64_t tx, ty, tz;
      // Tetrahedral interpolation: the order of the three fractions picks one of six tetrahedra,
      // and the differences follow its edges from c000 to c111, largest fraction first. Equal
      // fractions make the sum run along the c000 to c111 diagonal. The last else is fz > fy > fx.
      if (fx >= fy && fy >= fz) {
        tx = c100 - c000, ty = c110 - c100, tz = c111 - c110;
      } else if (fx >= fz && fz > fy) {
        tx = c100 - c000, ty = c111 - c101, tz = c101 - c100;
      } else if (fz > fx && fx >= fy) {
        tx = c101 - c001, ty = c111 - c101, tz = c001 - c000;
      } else if (fy > fx && fx >= fz) {
        tx = c110 - c010, ty = c010 - c000, tz = c111 - c110;
      } else if (fy >= fz && fz > fx) {
        tx = c111 - c011, ty = c010 - c000, tz = c011 - c010;
      } else {
        tx = c111 - c011, ty = c011 - c001, tz = c001 - c000;
      }
      int64_t v = c000 + term(fx, tx) + term(fy, ty) + term(fz, tz);
      out[o] = clip01(v / 65535.0);
    }
    return;
  }
  const size_t s3 = outs, s2 = s3 * lut->grid[3], s1 = s2 * lut->grid[2], s0 = s1 * lut->grid[1];
  const size_t w[2] = {ax[0].lo * s0, ax[0].hi * s0}, x[2] = {ax[1].lo * s1, ax[1].hi * s1},
               y[2] = {ax[2].lo * s2, ax[2].hi * s2}, z[2] = {ax[3].lo * s3, ax[3].hi * s3};
  // Four inputs blend the 16 surrounding corners, last axis first and first axis last. Each lerp
  // rounds to a whole number, so another axis order could change results by a unit.
  for (int o = 0; o < outs; ++o) {
    int64_t c[2];
    for (int a = 0; a < 2; ++a) {
      int64_t b[2];
      for (int bb = 0; bb < 2; ++bb) {
        int64_t d[2];
        for (int cc = 0; cc < 2; ++cc) {
          const size_t base = w[a] + x[bb] + y[cc] + o;
          d[cc] = lerp(t[base + z[0]], t[base + z[1]], ax[3].f);
        }
        b[bb] = lerp(d[0], d[1], ax[2].f);
      }
      c[a] = lerp(b[0], b[1], ax[1].f);
    }
    out[o] = clip01(lerp(c[0], c[1], ax[0].f) / 65535.0);
  }
}

// Values are taken relative to the header illuminant, whose components must not be 0. The
// illuminant itself gives ratios of 1 and so L = 100, a = b = 0.
void icc::xyz_to_lab(double x, double y, double z, double *lab) {
  auto f = [](double t) { return t > 0.008856 ? cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  const double *n = header.illuminant;
  double fx = f(x / n[0]), fy = f(y / n[1]), fz = f(z / n[2]);
  lab[0] = 116 * fy - 16;
  lab[1] = 500 * (fx - fy);
  lab[2] = 200 * (fy - fz);
}

void icc::lab_to_xyz(const double *lab, double *xyz) {
  double fy = (lab[0] + 16) / 116, fx = lab[1] / 500 + fy, fz = fy - lab[2] / 200;
  auto g = [](double f) {
    double c = f * f * f;
    // The cube is compared, not f, so the switch to the straight segment uses the same limit as
    // xyz_to_lab. L = 50 gives fy = 0.569 and a Y of 0.184 of the illuminant's.
    return c > 0.008856 ? c : (f - 16.0 / 116.0) / 7.787;
  };
  xyz[0] = g(fx) * header.illuminant[0];
  xyz[1] = g(fy) * header.illuminant[1];
  xyz[2] = g(fz) * header.illuminant[2];
}

// Builds m = inverse * diag(rd / rs) * kBradford, which takes colours seen under white src to
// white dst.
void icc::bradford_adapt(const double *src, const double *dst, double *m) {
  double rs[3], rd[3];
  mul3(kBradford, src, rs);
  mul3(kBradford, dst, rd);
  double scaled[9];
  for (int r = 0; r < 3; ++r) {
    // A source response of 0 cannot be divided by, so that row keeps its scale.
    double k = rs[r] != 0 ? rd[r] / rs[r] : 1;
    for (int c = 0; c < 3; ++c) scaled[r * 3 + c] = k * kBradford[r * 3 + c];
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += kBradfordInverse[r * 3 + k] * scaled[k * 3 + c];
      m[r * 3 + c] = s;
    }
}

void icc::a2b_to_xyz(double c0, double c1, double c2, double c3, double *xyz) {
  // rgb_to_xyz tests the same flag and calls back here when it is set, so the two must agree on it
  // or they would call each other endlessly.
  if (!lut_flag) {
    rgb_to_xyz(c0, c1, c2, xyz);
    return;
  }
  const icc_lut &l = a2b;
  double ch[ICC_MAX_CHANNELS] = {c0, c1, c2, c3};
  const int curves_in = l.inputs > 3 ? 4 : 3;
  for (int i = 0; i < curves_in; ++i) curve_lookup(l.input_table[i], l.input_count[i], ch[i], &ch[i]);
  if (l.has_clut) {
    double o[ICC_MAX_CHANNELS] = {0};
    interpolate_clut(&l, ch, o);
    for (int i = 0; i < ICC_MAX_CHANNELS; ++i) ch[i] = o[i];
  }
  // Layout 1 runs its middle curves and matrix between the lookup table and the output curves;
  // xyz_to_b2a runs these stages in the opposite order.
  if (l.layout == 1) {
    if (l.has_m_curves)
      for (int i = 0; i < 3; ++i) curve_lookup(l.m_table[i], l.m_count[i], ch[i], &ch[i]);
    if (l.has_matrix) {
      double v[3];
      mul3(l.matrix, ch, v);
      for (int i = 0; i < 3; ++i) ch[i] = v[i] + l.offset[i];
    }
  }
  for (int i = 0; i < 3; ++i) curve_lookup(l.output_table[i], l.output_count[i], ch[i], &ch[i]);
  if (lab_flag) {
    if (l.layout == 0)
      for (int i = 0; i < 3; ++i) ch[i] = clip01(ch[i] * kLabScale);
    // A channel of 128 / 255 stands for a or b = 0.
    const double lab[3] = {ch[0] * 100, ch[1] * 255 - 128, ch[2] * 255 - 128};
    lab_to_xyz(lab, xyz);
  } else {
    for (int i = 0; i < 3; ++i) xyz[i] = 2 * ch[i];
  }
  // Intent 3 is absolute colorimetric: values relative to the illuminant are rescaled to the media
  // white. With an illuminant Y of 1 and a media Y of 0.9, a Y of 1 becomes 0.9.
  if (requested_intent == 3)
    for (int i = 0; i < 3; ++i)
      if (header.illuminant[i] != 0) xyz[i] *= media_white[i] / header.illuminant[i];
}

// device needs room for four values: device[3] is written on each path, as 0 when there is no
// fourth output.
void icc::xyz_to_b2a(double x, double y, double z, double *device) {
  if (!lut_flag) {
    xyz_to_rgb(x, y, z, device);
    device[3] = 0;
    return;
  }
  const icc_lut &l = b2a;
  double v[3] = {x, y, z};
  if (requested_intent == 3)
    for (int i = 0; i < 3; ++i)
      if (media_white[i] != 0) v[i] *= header.illuminant[i] / media_white[i];
  double ch[ICC_MAX_CHANNELS] = {0};
  if (lab_flag) {
    double lab[3];
    xyz_to_lab(v[0], v[1], v[2], lab);
    ch[0] = lab[0] / 100;
    ch[1] = (lab[1] + 128) / 255;
    ch[2] = (lab[2] + 128) / 255;
    if (l.layout == 0)
      for (int i = 0; i < 3; ++i) ch[i] /= kLabScale;
  } else if (l.layout == 1) {
    for (int i = 0; i < 3; ++i) ch[i] = v[i];
  } else {
    mul3(l.matrix, v, ch);
    // Brings XYZ values of 0 to 2 into the 0 to 1 range that curve_lookup accepts.
    for (int i = 0; i < 3; ++i) ch[i] *= 0.5;
  }
  for (int i = 0; i < 3; ++i) curve_lookup(l.input_table[i], l.input_count[i], ch[i], &ch[i]);
  if (l.layout == 1) {
    if (l.has_matrix) {
      double w[3];
      mul3(l.matrix, ch, w);
      for (int i = 0; i < 3; ++i) ch[i] = w[i] + l.offset[i];
    }
    if (l.has_m_curves)
      for (int i = 0; i < 3; ++i) curve_lookup(l.m_table[i], l.m_count[i], ch[i], &ch[i]);
  }
  if (l.has_clut) {
    double o[ICC_MAX_CHANNELS] = {0};
    interpolate_clut(&l, ch, o);
    for (int i = 0; i < ICC_MAX_CHANNELS; ++i) ch[i] = o[i];
  }
  for (int i = 0; i < 3; ++i) curve_lookup(l.output_table[i], l.output_count[i], clip01(ch[i]), &device[i]);
  if (l.outputs > 3)
    curve_lookup(l.output_table[3], l.output_count[3], clip01(ch[3]), &device[3]);
  else
    device[3] = 0;
}

void icc::rgb_to_xyz(double r, double g, double b, double *xyz) {
  if (lut_flag) {
    a2b_to_xyz(r, g, b, 0, xyz);
    return;
  }
  double c[3] = {r, g, b};
  for (int i = 0; i < 3; ++i) {
    // A usable gamma takes precedence over the table; with neither, curve_lookup passes the
    // clipped channel on.
    if (tone[i].gamma > 0.01)
      c[i] = pow(c[i], tone[i].gamma);
    else
      curve_lookup(tone[i].table, tone[i].count, c[i], &c[i]);
  }
  mul3(colorant, c, xyz);
}

void icc::xyz_to_rgb(double x, double y, double z, double *rgb) {
  if (lut_flag) {
    // Four values, because xyz_to_b2a also writes device[3], while rgb need only hold three.
    double d[4];
    xyz_to_b2a(x, y, z, d);
    for (int i = 0; i < 3; ++i) rgb[i] = d[i];
    return;
  }
  const double v[3] = {x, y, z};
  double c[3];
  mul3(colorant_inverse, v, c);
  for (int i = 0; i < 3; ++i) {
    // Clipped before pow, which returns NaN for a negative base and a fractional exponent.
    c[i] = clip01(c[i]);
    if (tone[i].gamma > 0.01)
      rgb[i] = pow(c[i], 1 / tone[i].gamma);
    else if (tone[i].table)
      curve_inverse(tone[i].table, tone[i].count, c[i], &rgb[i]);
    else
      rgb[i] = c[i];
  }
}
