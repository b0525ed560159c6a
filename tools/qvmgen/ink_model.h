// The synthetic printer of the sample colour data: a physically plausible inkjet per
// ink set. Each ink absorbs in three broad bands (red, green, blue) with a density of
// its own; a dot spreads (dot gain), inks on top of each other add their densities
// (Beer-Lambert), the paper reflects a little less than the perfect white and the
// surface adds a little flare. Light inks are dilutions of their dark partners.
//
// The same model "measures" the samples' patch charts (tools/qvmgen) and turns the
// dots a decoder read back into Lab in the closed-loop colour tests.
#pragma once

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace orvink {

// the inks, by their channel letters in the colour-match files
enum ink { K, C, M, Y, C2, M2, INKS };

inline int ink_of_letters(const std::string &s) {
  if (s == "k") return K;
  if (s == "c") return C;
  if (s == "m") return M;
  if (s == "y") return Y;
  if (s == "c2") return C2;
  if (s == "m2") return M2;
  return -1;
}

struct printer {
  // band densities at full coverage; a light ink is its partner diluted
  double density[INKS][3] = {
      {1.62, 1.66, 1.58},  // black
      {1.30, 0.40, 0.12},  // cyan
      {0.10, 1.22, 0.45},  // magenta
      {0.02, 0.10, 1.02},  // yellow
      {0.39, 0.12, 0.036}, // light cyan: 30 % cyan
      {0.03, 0.366, 0.135} // light magenta: 30 % magenta
  };
  double paper[3] = {0.885, 0.892, 0.905};  // the paper's band reflectances (a slightly blue white)
  double flare = 0.006;                     // surface reflection
  double gain = 0.20;                       // dot gain: coverage a prints as a + gain * a * (1 - a)

  static double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
  double spread(double a) const {
    a = clamp01(a);
    return a + gain * a * (1 - a);
  }

  // band reflectances of ink amounts 0..1 (the covered share of the paper per ink)
  void bands(const double *amount, double *r) const {
    for (int b = 0; b < 3; ++b) {
      double d = 0;
      for (int i = 0; i < INKS; ++i) d += density[i][b] * spread(amount[i]);
      r[b] = flare + (paper[b] - flare) * std::pow(10.0, -d);
    }
  }

  // XYZ under D50 (Y 100 for the perfect white)
  void xyz(const double *amount, double *out) const {
    double r[3];
    bands(amount, r);
    bands_to_xyz(r, out);
  }
  static void bands_to_xyz(const double *r, double *out) {
    static const double m[9] = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141};
    for (int i = 0; i < 3; ++i) out[i] = 100 * (m[i * 3] * r[0] + m[i * 3 + 1] * r[1] + m[i * 3 + 2] * r[2]);
  }

  // The same print seen under 5000 K, 6500 K or 8000 K daylight (light 0, 1, 2): the
  // D50 values adapted to that white (Bradford).
  static void xyz_under(int light, const double *d50, double *out) {
    static const double whites[3][3] = {{96.42, 100.0, 82.49}, {95.047, 100.0, 108.883}, {96.85, 100.0, 131.23}};
    static const double b[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    static const double bi[9] = {0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                                 0.0492912, -0.0085287, 0.0400428, 0.9684867};
    auto mul = [](const double *m, const double *v, double *o) {
      for (int i = 0; i < 3; ++i) o[i] = m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2];
    };
    double src[3], dst[3], cone[3];
    mul(b, whites[0], src);
    mul(b, whites[light < 0 || light > 2 ? 0 : light], dst);
    mul(b, d50, cone);
    for (int i = 0; i < 3; ++i) cone[i] *= dst[i] / src[i];
    mul(bi, cone, out);
  }

  static void xyz_to_lab(const double *x, double *lab) {
    static const double white[3] = {96.42, 100.0, 82.49};
    double f[3];
    for (int i = 0; i < 3; ++i) {
      const double t = x[i] / white[i];
      f[i] = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    }
    lab[0] = 116 * f[1] - 16;
    lab[1] = 500 * (f[0] - f[1]);
    lab[2] = 200 * (f[1] - f[2]);
  }

  // Lab relative to the paper (the white of the print is L* 100), as a measurement of a
  // relative-colorimetric print is compared with its input
  void lab_on_paper(const double *amount, double *lab) const {
    double x[3], w[3];
    const double none[INKS] = {};
    xyz(amount, x);
    xyz(none, w);
    static const double white[3] = {96.42, 100.0, 82.49};
    for (int i = 0; i < 3; ++i) x[i] = x[i] * white[i] / w[i];
    xyz_to_lab(x, lab);
  }

  void lab(const double *amount, double *lab) const {
    double x[3];
    xyz(amount, x);
    xyz_to_lab(x, lab);
  }

  // The density an ink alone shows in its strongest band (black: green), the quantity
  // of the print modes' Density curves.
  int main_band(int i) const {
    if (i == K) return 1;
    int best = 0;
    for (int b = 1; b < 3; ++b)
      if (density[i][b] > density[i][best]) best = b;
    return best;
  }
  double ink_density(int i, double a) const {
    double amount[INKS] = {}, r[3], r0[3];
    const double none[INKS] = {};
    amount[i] = a;
    bands(amount, r);
    bands(none, r0);
    const int b = main_band(i);
    return std::log10(r0[b] / r[b]);
  }

  // The print mode's linearisation: the ink's density at 0, 10, ..., 100 % coverage,
  // times 1000.
  std::vector<int> density_curve(int i) const {
    std::vector<int> d;
    for (int s = 0; s <= 10; ++s) d.push_back(static_cast<int>(std::lround(1000 * ink_density(i, s / 10.0))));
    return d;
  }

  // What the driver's linearisation prints for a requested value 0..1 of an ink: the
  // coverage whose density is that share of the ink's full density, read off the
  // eleven-point curve as the colour tables do.
  double linearised(int i, double v) const {
    const std::vector<int> d = density_curve(i);
    const double target = clamp01(v) * (d[10] - d[0]) + d[0];
    for (int s = 1; s <= 10; ++s)
      if (target <= d[s]) return (s - 1 + (d[s] == d[s - 1] ? 0 : (target - d[s - 1]) / (d[s] - d[s - 1]))) / 10.0;
    return 1;
  }
};

}  // namespace orvink
