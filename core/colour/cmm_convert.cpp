// Conversions between device RGB, XYZ (D50, Y = 100), Lab and the logarithmic RGB,
// the user's Lab adjustments, the mapping onto the printer's range and black amounts.
#include <cmath>

#include "core/colour/cmm.h"
#include "core/colour/cmm_icc.h"

namespace {

// the fixed space of the logarithmic RGB (the ECI matrices, D50)
const double log_xyz_to_rgb[9] = {1.782536, -0.496836, -0.268958, -0.95937, 1.947811,
                                  -0.027635, 0.085949, -0.174501, 1.323339};
// The inverse of log_xyz_to_rgb, so both must change together. Each row sums to a D50 component
// (0.9642, 1, 0.8249), which keeps equal channel values neutral.
const double log_rgb_to_xyz[9] = {0.650269, 0.17804, 0.13588, 0.320282, 0.60205,
                                  0.077667, 0, 0.067825, 0.75708};
const double srgb_from_d50[9] = {3.134096, -1.6174, -0.490637, -0.978792, 1.916294,
                                 0.033454, 0.071971, -0.228899, 1.40538};
// Point where the cube root and the straight line of the Lab curve meet: both give about 0.2069 at
// 0.008856, so lab_f has no jump there.
const double lab_eps = 0.008856;
const double lab_k = 0.13793103448275862;  // 16/116

void mul3(const double *m, double a, double b, double c, double *out) {
  out[0] = m[0] * a + m[1] * b + m[2] * c;
  out[1] = m[3] * a + m[4] * b + m[5] * c;
  out[2] = m[6] * a + m[7] * b + m[8] * c;
}

double lab_f(double t) { return t > lab_eps ? cbrt(t) : 7.787 * t + lab_k; }

// Inverse of lab_f. It cubes first and compares the cube with lab_eps, so both directions switch
// branches at the same point. An f below 16/116 gives a negative result.
double lab_g(double f) {
  double f3 = f * f * f;
  return f3 > lab_eps ? f3 : (f - lab_k) / 7.787;
}

}  // namespace

// Takes RGB on 0..255 and gives XYZ with Y = 100 for white. With an open RGB profile the gamma
// argument has no effect; otherwise a gamma of 0 stands for rgb_gamma.
void cmm_class::rgb_to_xyz(double r, double g, double b, double gamma, double *out) const {
  if (rgb_icc) {
    cmm_icc_rgb_to_xyz(rgb_icc, r / 255, g / 255, b / 255, out);
    for (int i = 0; i < 3; ++i) out[i] *= 100;
    return;
  }
  if (gamma == 0) gamma = rgb_gamma;
  double c[3] = {r / 255, g / 255, b / 255};
  // The piecewise sRGB curve needs space 5 and a gamma of exactly 2.2. With another gamma, space 5
  // is treated as a plain power curve.
  bool srgb = rgb_space == 5 && gamma == 2.2;
  for (double &v : c) {
    // pow() of a negative base with a fractional exponent is NaN, so negatives go to 0 first.
    // Values above 1 are let through.
    if (v < 0) v = 0;
    if (srgb)
      v = v > 0.03928 ? pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
    else
      v = pow(v, gamma);
  }
  mul3(rgb_to_xyz_matrix, c[0], c[1], c[2], out);
  for (int i = 0; i < 3; ++i) out[i] *= 100;
}

// Reverse of rgb_to_xyz with the same choice of profile or matrix. The matrix branch clips
// negatives but not the top, so colours outside the space can come out above 255 and callers have
// to clip.
void cmm_class::xyz_to_rgb(double x, double y, double z, double gamma, double *out) const {
  if (rgb_icc) {
    cmm_icc_xyz_to_rgb(rgb_icc, x / 100, y / 100, z / 100, out);
    for (int i = 0; i < 3; ++i) out[i] *= 255;
    return;
  }
  if (gamma == 0) gamma = rgb_gamma;
  mul3(xyz_to_rgb_matrix, x / 100, y / 100, z / 100, out);
  bool srgb = rgb_space == 5 && gamma == 2.2;
  for (int i = 0; i < 3; ++i) {
    double v = out[i] < 0 ? 0 : out[i];
    if (srgb)
      v = v > 0.00304 ? 1.055 * pow(v, 1 / 2.4) - 0.055 : 12.92 * v;
    else
      v = pow(v, 1 / gamma);
    out[i] = v * 255;
  }
}

void cmm_class::xyz_to_srgb(double x, double y, double z, double gamma, double *out) {
  mul3(srgb_from_d50, x / 100, y / 100, z / 100, out);
  for (int i = 0; i < 3; ++i) {
    double v = out[i];
    v = v > 0.00304 ? 1.055 * pow(v, 1 / 2.4) - 0.055 : 12.92 * v;
    // Negatives pass through the linear branch above and must be zeroed before the pow() below.
    // That step re-encodes from 2.2 to the wanted gamma: a gamma of 1.1 gives the exponent 2, so
    // 0.5 becomes 0.25.
    if (v < 0) v = 0;
    if (gamma != 2.2 && gamma > 0) v = pow(v, 2.2 / gamma);
    out[i] = v * 255;
  }
}

void cmm_class::xyz_to_lab(double x, double y, double z, double *out) {
  double fx = lab_f(x / cmm_d50[0]), fy = lab_f(y / cmm_d50[1]), fz = lab_f(z / cmm_d50[2]);
  double l = 116 * fy - 16;
  out[0] = l < 0 ? 0 : l;
  out[1] = 500 * (fx - fy);
  out[2] = 200 * (fy - fz);
}

void cmm_class::lab_to_xyz(double l, double a, double b, double *out) {
  double fy = (l + 16) / 116;
  out[0] = cmm_d50[0] * lab_g(fy + a / 500);
  out[1] = cmm_d50[1] * lab_g(fy);
  out[2] = cmm_d50[2] * lab_g(fy - b / 200);
}

// The 0.1 keeps the logarithm finite: a component of 0 gives 0, 0.9 gives 255 and 1.0 gives about
// 265.6, so white lies above 255.
void cmm_class::xyz_to_log(double x, double y, double z, double *out) {
  mul3(log_xyz_to_rgb, x / 100, y / 100, z / 100, out);
  for (int i = 0; i < 3; ++i) {
    double c = out[i] < 0 ? 0 : out[i];
    out[i] = (1 - log10(1 / (c + 0.1))) * 255;
  }
}

// Expects ten times the scale that xyz_to_log returns, which is the form map_lab_to_log stores: 0
// gives 0 and 2550 gives 0.9.
void cmm_class::log_to_xyz(int v1, int v2, int v3, double *out) {
  double c[3];
  const int v[3] = {v1, v2, v3};
  for (int i = 0; i < 3; ++i) c[i] = 1 / pow(10, 1 - v[i] / 2550.0) - 0.1;
  mul3(log_rgb_to_xyz, c[0], c[1], c[2], out);
  for (int i = 0; i < 3; ++i) out[i] *= 100;
}

cmm_lab cmm_class::adjust_lab(double l, double a, double b) const {
  // Cleared before the offsets are added, so a grey-only table still takes the user's grey tint.
  if (grey_only) a = b = 0;
  a = a * chroma_factor + a_offset;
  b = b * chroma_factor + b_offset;
  // Intents 5 to 7 take the chroma factor and offsets but keep their lightness.
  if (intent >= 5 && intent <= 7) return {l, a, b};
  if (shadow_adjust != 100 && shadow_min != 0) {
    // Two straight pieces that meet at shadow_min, which is moved to shadow_adjust / 20;
    // shadow_max stays in place. With adjust 400 and min 0.5, s is 4000 and l = 0.5 becomes 20.
    double s = 5 * shadow_adjust / shadow_min;
    if (l < shadow_min)
      l = s * l / 100;
    else if (l < shadow_max)
      l = ((shadow_max - l) * shadow_min * s / 100 + (l - shadow_min) * shadow_max) / (shadow_max - shadow_min);
  }
  double x = l < 0 ? 0 : l > 100 ? 1 : l / 100;
  double p = l_power;
  // Averages two mirrored power curves, with 0 and 100 fixed. For p = 2, l = 25 gives 50 * (0.4375
  // + 0.5) = 46.9. x is clamped above because pow() needs both bases non-negative.
  if (p != 1 && p > 0) l = 50 * (1 - pow(1 - x, p) + pow(x, 1 / p));
  return {l, a, b};
}

// Runs adjust_lab, places the colour between the target's black and white in XYZ, stretches
// lightness onto black_l..white_l, then rescales XYZ from the target white to the printer white.
// The final L is held to 0..100.
cmm_lab cmm_class::map_lab(double l, double a, double b) const {
  cmm_lab lab = adjust_lab(l, a, b);
  double xyz[3], v[3];
  lab_to_xyz(lab.l, lab.a, lab.b, xyz);
  for (int i = 0; i < 3; ++i)
    xyz[i] = target_black[i] + (target_white[i] - target_black[i]) * xyz[i] / cmm_d50[i];
  xyz_to_lab(xyz[0], xyz[1], xyz[2], v);
  if (intent < 5 || intent > 7) {
    // set_white_black refuses equal points; the guard keeps a hand-set engine finite
    if (mid_l != dark_l) v[0] = black_l + (white_l - black_l) * (v[0] - dark_l) / (mid_l - dark_l);
    if (intent != 2) {
      // Chroma follows the lightness range by half: with a range of 80, a = 50 becomes (40 + 50) /
      // 2 = 45.
      v[1] = ((white_l - black_l) * v[1] / 100 + v[1]) * 0.5;
      v[2] = ((white_l - black_l) * v[2] / 100 + v[2]) * 0.5;
    }
    if (intent == 3 && !fixed_white) v[2] -= 6;
  }
  lab_to_xyz(v[0], v[1], v[2], xyz);
  for (int i = 0; i < 3; ++i)
    if (target_white[i] != 0) xyz[i] *= printer_white[i] / target_white[i];
  xyz_to_lab(xyz[0], xyz[1], xyz[2], v);
  if (v[0] < 0) v[0] = 0;
  if (v[0] > 100) v[0] = 100;
  return {v[0], v[1], v[2]};
}

void cmm_class::map_lab_to_log(double l, double a, double b, int16_t *out) const {
  cmm_lab lab = map_lab(l, a, b);
  double xyz[3], v[3];
  lab_to_xyz(lab.l, lab.a, lab.b, xyz);
  xyz_to_log(xyz[0], xyz[1], xyz[2], v);
  // Stored in tenths and cut towards zero: a component of 1.0 gives 2655.
  for (int i = 0; i < 3; ++i) out[i] = static_cast<int16_t>(v[i] * 10);
}

int cmm_class::black_amount(double l, double a, double b) const {
  cmm_lab lab = map_lab(l, a, b);
  double xyz[3], v[3];
  lab_to_xyz(lab.l, lab.a, lab.b, xyz);
  // The largest of X, Y and Z decides the darkness, so a colour strong in one component gets less
  // black than its Y alone would give.
  double h = xyz[0];
  if (xyz[1] > h) h = xyz[1];
  if (xyz[2] > h) h = xyz[2];
  xyz_to_lab(h, h, h, v);
  if (white_l == black_l) return 0;
  int o = static_cast<int>((white_l - v[0]) * 255 / (white_l - black_l));
  if (o < 0) o = 0;
  if (o > 255) o = 255;
  int m = ucr_up;
  // No black up to ucr_up. Leaving at m >= 255 also keeps r at 254 or less, so the division by 255
  // - r below cannot be by zero.
  if (o <= m || m >= 255) return 0;
  // The black curve has two straight pieces, from (m, 0) through (r, t) to (255, 255). With m =
  // 60, r is 157 and t is 133.
  int r = (m + 255) / 2, t = (r + 510) / 5, u;
  if (o <= r)
    u = r > m ? ((o - m) * t + (r - m) / 2) / (r - m) : t;
  else
    u = ((255 - o) * t + (o - r) * 255 + (255 - r) / 2) / (255 - r);
  if (u == 0) return 0;
  int idx = ((u * k_max + 127) / 255) * 10;
  if (idx < 0) idx = 0;
  if (idx > CMM_LIN_LEVELS - 1) idx = CMM_LIN_LEVELS - 1;
  int w = lin[0].curve[CMM_ROW_K + 20][idx] / 10;
  return w < k_max ? w : k_max;
}

// Trilinear lookup in a 17 x 17 x 17 table for each channel, indexed by inverted RGB. A kind other
// than 1 writes the inverted RGB to the first three outputs and leaves the rest untouched.
void cmm_class::lookup_memory_profile(const ::matchtable *table, double r, double g, double b, uint8_t *out) {
  double in[3] = {r, g, b};
  int c[3];
  for (int i = 0; i < 3; ++i) {
    double v = in[i] < 0 ? 0 : in[i] > 255 ? 255 : in[i];
    c[i] = 255 - static_cast<int>(v);
  }
  if (table->kind != 1) {
    for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(c[i]);
    return;
  }
  int lo[3], hi[3], f[3];
  for (int i = 0; i < 3; ++i) {
    // Position in 16.16 fixed point over 16 intervals: 128 gives node 8 with fraction 2056. 255
    // lands on node 16 with fraction 0, which is why hi is capped at 16.
    int p = static_cast<int>((static_cast<int64_t>(c[i]) << 20) / 255);
    lo[i] = p >> 16;
    f[i] = p & 0xFFFF;
    hi[i] = lo[i] + 1 > 16 ? 16 : lo[i] + 1;
  }
  auto mix = [](int64_t a, int64_t bb, int64_t fr) { return a + ((fr * (bb - a) + 0x8000) >> 16); };
  int n = table->numchannels > ACCESS_MAX_CHANNELS ? ACCESS_MAX_CHANNELS : table->numchannels;
  for (int ch = 0; ch < n; ++ch) {
    const uint16_t *t = table->planes[ch];
    if (!t) {
      out[ch] = 0;
      continue;
    }
    auto at = [&](int x, int y, int z) -> int64_t { return t[x * 289 + y * 17 + z]; };
    int64_t p[2][2];
    for (int x = 0; x < 2; ++x)
      for (int y = 0; y < 2; ++y)
        p[x][y] = mix(at(x ? hi[0] : lo[0], y ? hi[1] : lo[1], lo[2]), at(x ? hi[0] : lo[0], y ? hi[1] : lo[1], hi[2]), f[2]);
    int64_t q0 = mix(p[0][0], p[0][1], f[1]);
    int64_t q1 = mix(p[1][0], p[1][1], f[1]);
    int64_t v = mix(q0, q1, f[0]);
    // The planes hold inverted amounts, so a stored 255 means no ink.
    out[ch] = static_cast<uint8_t>((255 - v) & 0xFF);
  }
}
