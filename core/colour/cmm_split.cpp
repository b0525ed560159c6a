// The multichannel ink split: black generation and ink limits on K, C, M, Y, the
// light inks taken from their dark partners, and the blend between the two splits.
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#include "core/colour/cmm.h"
#include "core/colour/cmm_icc.h"

namespace {

int ceil_div(int p, int q) { return (p + q - 1) / q; }

}  // namespace

// Dark x gives x * f / 100 of light ink up to cap, then the amount falls in a line to 0 at full
// strength. With f = 200 and cap = 2550, x = 1000 gives 2000 and x = 1500 gives 2100. extra is
// written only past cap, so the caller must set it first.
int cmm_class::light_share(int x, int f, int cap, int d, int *extra) {
  int h = x * f / 100;
  if (f * 2550 / 200 < cap) cap = f * 2550 / 200;
  int l = cap * 5 / 6;
  if (h > cap) {
    int full = f * 2550 / 100;
    if (full != cap) {
      if (extra) *extra = static_cast<int>(static_cast<int64_t>(d) * (h - cap) / (full - cap));
      h = static_cast<int>(static_cast<int64_t>(full - h) * cap / (full - cap));
    }
  }
  // The peak is flattened from 5/6 of cap on: at cap = 2550, h = 2550 comes down to 2231.
  if (h > l) {
    int a = l + (h - l) / 2, b = l + (cap - l) / 4;
    h = a < b ? a : b;
  }
  return h > 0 ? h : 0;
}

void cmm_class::split_entry(cmm_entry *e, int grey_k, int white) const {
  const int scale = ink_scale > 0 ? ink_scale : 1;
  int k = e->ink[CMM_K] * scale, c = e->ink[CMM_C] * scale, m = e->ink[CMM_M] * scale, y = e->ink[CMM_Y] * scale;
  // Kept for the full-black test below, since the curve and the removal change c, m and y.
  const int c0 = c, m0 = m, y0 = y;
  if (lin_kind == 2 || ink_curve_on) {
    if (!ink_curve_on) {
      bool cmyk_profile = printer_icc && cmm_icc_is_cmyk(printer_icc);
      if ((print_color_chart_mode && cmyk_input) || (!print_color_chart_mode && cmyk_profile)) grey_k = 0;
    }
    // A power of 1 in effect leaves the values as they are; a power of 2 turns 1275 into 692.
    const double p = ink_curve_power > 0 ? ink_curve_power : 1;
    for (int *v : {&k, &c, &m, &y}) {
      double x = *v / 2550.0;
      x = x < 0 ? 0 : x > 1 ? 1 : x;  // the curve is defined on 0..1 only
      *v = static_cast<int>((pow(x, p) + 1 - pow(1 - x, 1 / p)) * 2550 * 0.5);
    }
  }
  int g = c < m ? c : m;
  if (y < g) g = y;
  if (k > g) g = k;
  const int s3 = c + m + y;
  // an ink limit of 400 % and more leaves the removal unbounded
  const int t = 10200 - ink_limit10 > 0 ? 19507500 / (10200 - ink_limit10) : INT_MAX;
  int r = 0, o = 0;
  if (!kfac) {
    // Without black the limit works on the squares, not on the values: three inks of 2550 at a
    // limit of 3830 become 1803 each.
    int sum = c * c / 2550 + m * m / 2550 + y * y / 2550;
    if (sum > ink_limit10 && sum > 0)
      for (int *v : {&c, &m, &y}) {
        int64_t q = static_cast<int64_t>(ink_limit10) * (*v * *v / 2550) / sum;
        *v = static_cast<int>(sqrt(static_cast<double>(q) * 2550));
      }
  } else if (cmm_mode == 90002) {
    r = g, o = 3 * g;
  } else if (cmm_mode == 90003) {
    r = g, o = s3;
  } else if (grey_k > 0) {
    int w = g;
    // Leaves some colour under the black: k_white_base 13 holds w at 2420.
    if (split_flags == 0 && w > (255 - k_white_base) * 10) w = (255 - k_white_base) * 10;
    if (grey_k < 255) w = w * 9 / 10;
    r = g, o = 3 * w;
  } else {
    // Black rises from the threshold to the span: 4080 and 10200 with s3 + g = 7140 give 1275. The
    // entry's own k is the floor.
    if (s3 + g > ucr_threshold)
      r = ucr_span > ucr_threshold ? static_cast<int>(static_cast<int64_t>(s3 + g - ucr_threshold) * 2550 / (ucr_span - ucr_threshold))
                                   : 2550;
    if (k > 0 && r < k)
      o = s3 + k - r, r = k;
    else
      o = s3;
    int mn = t < o ? t : o;
    o = mn ? static_cast<int>(static_cast<int64_t>(r) * o / mn) : 0;
  }
  // This mode prints no black and skips the removal, so c, m and y go on to the limit unreduced.
  if (cmm_mode == 90003) {
    r = 0;
  } else {
    int wc = 2600 - c > 200 ? 2600 - c : 200, wm = 2600 - m > 200 ? 2600 - m : 200, wy = 2600 - y > 200 ? 2600 - y : 200;
    int64_t w = wc + wm + wy;
    c -= static_cast<int>(o * wc / w);
    m -= static_cast<int>(o * wm / w);
    y -= static_cast<int>(o * wy / w);
  }
  for (int *v : {&c, &m, &y}) *v = *v < 0 ? 0 : *v > 2550 ? 2550 : *v;
  // The excess comes off in proportion here, where separate_entry takes equal parts.
  if (kfac && c + m + y > ink_limit10) {
    int sum = c + m + y;
    for (int *v : {&c, &m, &y}) {
      *v = static_cast<int>(static_cast<int64_t>(ink_limit10) * *v / sum);
      if (*v < 0) *v = 0;
    }
  }
  if (multi_max_ink < 1024 && kfac && c0 >= 2550 && m0 >= 2550 && y0 >= 2550) {
    if (split_flags <= 0)
      c = m = y = 10 * k_white_base;
    else if (grey_k == 0)
      c = m = y = white * k_white_base * 10 / 255;
  }
  // Stored first, because split_light_inks reads its input from the entry.
  e->ink[CMM_K] = r / scale;
  e->ink[CMM_C] = c / scale;
  e->ink[CMM_M] = m / scale;
  e->ink[CMM_Y] = y / scale;
  for (int i = CMM_C2; i <= CMM_K4; ++i) e->ink[i] = 0;
  split_light_inks(e, white, grey_k);
}

// a scales the caps of the light inks, so 0 gives none and 255 the full split. The amounts are
// found first, then damped by the total t, and only then taken off the darker inks.
void cmm_class::split_light_inks(cmm_entry *e, int a, int with_white) const {
  const int scale = ink_scale > 0 ? ink_scale : 1;
  int k = e->ink[CMM_K] * scale, c = e->ink[CMM_C] * scale, m = e->ink[CMM_M] * scale, y = e->ink[CMM_Y] * scale;
  const int h = multi_max_ink;
  const int t = 2 * k + c + m + y;
  const int d = k2fac && k3fac ? k2fac * k3fac / 100 : k3fac ? k3fac : 100;
  int c2 = light_share(c, c2fac, 10 * a, 0, nullptr);
  int m2 = light_share(m, m2fac, 10 * a, 0, nullptr);
  const int u = with_white ? a * k_white_add * 10 / 255 : 0;
  int k2 = 0, k3 = 0, k4 = 0, extra2 = 0, extra3 = 0;
  if (k3fac) {
    if (k2fac) {
      k2 = light_share(k, k2fac, 10 * a, u, &extra2);
      k3 = light_share(k, d, 5 * a, 0, nullptr);
      if (k4fac) {
        k4 = k4fac <= 400 ? light_share(k, d, 2 * a, 0, nullptr) * k4fac / 100
                          : light_share(k * k4fac / 100, d, 10 * a, 0, nullptr);
        if (k4 > 2550) k4 = 2550;
      }
    } else {
      light_share(k, d, 10 * a, u, &extra3);
      k3 = light_share(k, d, 10 * a, 0, nullptr);
    }
  }
  // Full up to 5 * h and gone at 10 * h: h = 383 and t = 2872 give 50.
  const int damp = t > 10 * h ? 0 : t > 5 * h ? (10 * h - t) * 100 / (5 * h) : 100;
  c2 = c2 * damp / 100;
  m2 = m2 * damp / 100;
  if (split_flags != 8) k2 = k2 * damp / 100;
  int k3d, k4d;
  if (k3fac && k2fac) {
    const int hi = h * 660 / 100, lo = h * 330 / 100;
    if (t > hi) {
      k3d = k4d = 0;
    } else if (t > lo) {
      int f = (hi - t) * 100 / (hi - lo);
      k3d = k3 * f / 100, k4d = k4 * f / 100;
    } else {
      k3d = k3, k4d = k4;
    }
    // K3 takes its part out of K2 before K is reduced, so that K pays only once: k2 = 1000 and k3d
    // = 300 at ratios 200 and 300 leave k2 = 899, and K then loses 450 + 50 = 500.
    k2 -= (k3d * 100 + k3fac) / k3fac;
  } else {
    k3d = k3 * damp / 100, k4d = k4 * damp / 100;
    if (k3fac) k2 -= (k3d * 100 + k3fac) / k3fac;
  }
  if (k2 < 0) k2 = 0;
  if (photoblue) c2 = m2 = c2 < m2 ? c2 : m2;
  if (c2fac) c -= ceil_div(c2 * 100, c2fac);
  if (m2fac) m -= ceil_div(m2 * 100, m2fac);
  if (k2fac) k -= ceil_div(k2 * 100, k2fac);
  if (d > 0) k -= ceil_div(k3d * 100, d);
  // Comes after K has paid for K3, as K4 replaces a part of K3 and not more of K.
  if (k4fac) k3d -= (k4d * 100 + k4fac) / k4fac;
  int cc = c > 0 ? c : 0, mm = m > 0 ? m : 0, kk = k > 0 ? k : 0;
  // Some dark ink returns where both are strong: cc = 1275 with c2 = 1000 gains 249.
  if (c2fac) cc += c2 * (cc * cc / 2550) / 2550;
  if (m2fac) mm += m2 * (mm * mm / 2550) / 2550;
  if (k2fac) kk += (kk * kk / 2550) * k2 / 2550;
  e->ink[CMM_K] = (kk < 2550 ? kk : 2550) / scale;
  e->ink[CMM_C] = (cc < 2550 ? cc : 2550) / scale;
  e->ink[CMM_M] = (mm < 2550 ? mm : 2550) / scale;
  e->ink[CMM_Y] = y / scale;
  e->ink[CMM_C2] = (c2 < 2550 ? c2 : 2550) / scale;
  e->ink[CMM_M2] = (m2 < 2550 ? m2 : 2550) / scale;
  e->ink[CMM_K2] = ((k2 < 2550 ? k2 : 2550) + extra2) / scale;
  e->ink[CMM_K3] = ((k3d > 0 ? k3d : 0) + extra3) / scale;
  e->ink[CMM_K4] = k4d / scale;
}

// Weight of the second split in the blend: 255 up to v, 0 from u on. h = 383 with both profile
// switches at 50 gives u = 3830 and v = 1915, so t = 2872 yields 127.
int16_t cmm_class::black_weight(int16_t c, int16_t m, int16_t y, int16_t k) const {
  if (k_replace_none) return 0;
  if (k_replace_all) return 255;
  if (!multichannel_mode) return 0;
  const int h = multi_max_ink;
  const int t = c + m + y + 2 * k;
  int u1 = h * multi_profile_switch * 20 / 100, u2 = h * multi_profile_switch2 * 20 / 100;
  int v1 = h * multi_profile_switch * 10 / 100, v2 = h * multi_profile_switch2 * 10 / 100;
  const int u = u1 < u2 ? u1 : u2, v = v1 < v2 ? v1 : v2;
  int w;
  if (t >= u || u == v)
    w = 0;
  else if (t <= v)
    w = 255;
  else
    w = (u - t) * 255 / (u - v);
  int mn = c < m ? c : m;
  if (y < mn) mn = y;
  const int n = k + mn;
  // Cyan beyond twice the grey part lowers the weight: c = 2000, n = 200 and a switch of 50 take
  // off 80.
  if (c - 2 * n > 0) w -= (100 - multi_c2_switch) * (c - 2 * n) / 1000;
  if (m - 2 * n > 0) w -= (100 - multi_m2_switch) * (m - 2 * n) / 1000;
  return static_cast<int16_t>(w < 0 ? 0 : w > 255 ? 255 : w);
}

void cmm_class::split_entry_blend(cmm_entry *e) const {
  auto i16 = [](int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
  int b;
  cmm_entry copy = *e;
  if (multi3c_mode || lin_kind == 2) {
    // Must come before split_entry, which overwrites the inks read here.
    b = black_weight(i16(e->ink[CMM_C]), i16(e->ink[CMM_M]), i16(e->ink[CMM_Y]), 0);
    split_entry(e, 255, 0);
    split_entry(&copy, multi3c_k_grey == 2 ? 255 : multi3c_k_grey == 3 ? 192 : 0, 255);
  } else if (multichannel_mode) {
    // With a = 0 no light ink is made, so the weight below still sees the undivided dark values.
    split_light_inks(e, 0, 0);
    split_light_inks(&copy, 255, 0);
    b = black_weight(i16(e->ink[CMM_C]), i16(e->ink[CMM_M]), i16(e->ink[CMM_Y]), i16(e->ink[CMM_K]));
  } else {
    return;
  }
  // Adding 127 rounds to the nearest value; b = 0 keeps the first split and b = 255 takes the
  // copy.
  for (int i = CMM_K; i <= CMM_K4; ++i) e->ink[i] = (b * copy.ink[i] + (255 - b) * e->ink[i] + 127) / 255;
}
