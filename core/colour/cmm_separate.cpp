// The separation of a CMY request into the inks of one entry (black generation, light
// inks, colour-ink limit, the channels' inverse curves) and the ratios of the
// multichannel split.
#include <cstdint>

#include "core/colour/cmm.h"
#include "core/os/core.h"

namespace {

inline int clip2550(int v) { return v < 0 ? 0 : v > 2550 ? 2550 : v; }

inline int inverse_at(const cmm_lin_set &s, int row, int v) { return s.curve[row + 20][clip2550(v)]; }

// the light ink that stands in for part of its dark partner
struct light_result {
  int dark;
  int light;
};

// fac is the amount of light ink that replaces 100 parts of dark, so 0 must return before the
// division by fac. The light ink fades out as s reaches u or d reaches 250.
light_result light_part(int dark, int fac, int max_level, int s, int t, int u, int d) {
  if (fac <= 0) return {dark, 0};
  int lc = dark * fac / 100;
  const int x = 10 * max_level;
  const int f = fac * 2550 / 100;
  if (x != 0 && lc > x) {
    // above its maximum the light ink falls back along a parabola to 0 at full strength
    if (f > x) {
      // With x = 1000 and f = 5100, lc = 3050 gives q = 500 and lc = 750; lc = f gives 0.
      const int64_t q = x - static_cast<int64_t>(f - lc) * x / (f - x);
      lc = static_cast<int>(x - q * q / x);
    } else {
      lc = x;
    }
  }
  if (lc < 0) lc = 0;
  int share = u == t ? 0 : s > t ? (u - s) * 100 / (u - t) : 100;
  int z = u != 0 ? static_cast<int>(static_cast<int64_t>(u - s) * 2550 / u) : 0;
  // p takes the larger of two fades: for t = 2000, u = 4000, s = 3000 and lc = 1000, z gives 637
  // and share gives 500, so p is 637.
  int p = lc < z ? lc : z;
  if (lc * share / 100 > p) p = lc * share / 100;
  p = (250 - d) * p / 250;
  if (p < 0) p = 0;
  const int q = p * 100 / fac;
  dark -= q;
  // Dark 1000, fac 300 and p 600 give q = 200 and e = 50, which both inks get back: dark 850,
  // light 650.
  const int e = (dark < q ? dark : q) / 4;
  dark += e;
  int light = p + e;
  return {dark, light < 2550 ? light : 2550};
}

}  // namespace

void cmm_class::separate_entry(int c, int m, int y, int d, cmm_entry *e) const {
  const cmm_lin_set &s1 = lin[1];
  for (auto &v : e->ink) v = 0;
  // Raw values go out here, without limits or curves; split_entry_blend tests the same condition
  // and lets split_entry generate the black.
  if (multi3c_mode || lin_kind == 2) {
    e->ink[CMM_K] = d;
    e->ink[CMM_C] = c, e->ink[CMM_M] = m, e->ink[CMM_Y] = y;
    return;
  }
  const int L = 10 * max_ink;
  if (!has_black) {
    int cc = c + d, mm = m + d, yy = y + d;
    cc = cc > 2550 ? 2550 : cc, mm = mm > 2550 ? 2550 : mm, yy = yy > 2550 ? 2550 : yy;
    const int sum = cc + mm + yy;
    if (sum > L) {
      const int cut = (sum - L) / 3;
      cc -= cut, mm -= cut, yy -= cut;
    }
    e->ink[CMM_C] = inverse_at(s1, CMM_ROW_C, cc);
    e->ink[CMM_M] = inverse_at(s1, CMM_ROW_M, mm);
    e->ink[CMM_Y] = inverse_at(s1, CMM_ROW_Y, yy);
    return;
  }
  int f = c < m ? c : m;
  if (y < f) f = y;
  int g = c + m + y;
  const int S = g + f;
  int U = 100 * max_ink / 300;
  if (ucr_up < U) U = ucr_up;
  // Black starts at S = o: max_ink 600 gives o = 8000 unless ucr_up is lower. A level of 0 also
  // zeroes u or w, and light_part then gives no light ink.
  const int o = 40 * U;
  const int t = c2_level * o * 10 / 2000, u = t != 0 ? o : 0;
  const int v = m2_level * o * 10 / 2000, w = v != 0 ? o : 0;
  int K, D;
  bool remove = true;
  if (multichannel_mode && !(cmyk_input && lin_kind)) {
    K = f;
    // The removal stops ucr_add short of full ink: ucr_add 20 and f = 2550 give D = 7050, not
    // 7650.
    const int cap = 2550 - 10 * ucr_add;
    D = 3 * (f < cap ? f : cap);
  } else if (S <= o && d <= 0) {
    K = 0, D = 0, remove = false;
  } else {
    // Black rises from 0 at o to 2550 at 10200: o = 8000 and S = 9100 give 1275. A positive d is
    // the floor for it.
    K = S > o ? static_cast<int>(static_cast<int64_t>(S - o) * 2550 / (10200 - o)) : 0;
    if (d > 0 && K < d) {
      g += d - K;
      K = d;
    }
    // Up to L the removal equals K; above L it grows by g / L: K = 1000, g = 7500 and L = 6000
    // remove 1250.
    const int mn = L < g ? L : g;
    D = mn ? static_cast<int>(static_cast<int64_t>(K) * g / mn) : 0;
  }
  int c1 = c, m1 = m, y1 = y;
  if (remove) {
    // Weak inks lose more: c = 2550, m = y = 600 and D = 2100 give the weights 200, 2000 and 2000,
    // so c loses 100 and the others are clipped at 0.
    const int wc = 2600 - c > 200 ? 2600 - c : 200, wm = 2600 - m > 200 ? 2600 - m : 200;
    const int wy = 2600 - y > 200 ? 2600 - y : 200;
    const int W = wc + wm + wy;
    c1 = clip2550(c - D * wc / W);
    m1 = clip2550(m - D * wm / W);
    y1 = clip2550(y - D * wy / W);
  }
  int c2 = 0, m2 = 0;
  if (has_light_cm && d < 250 && (S < u || S < w)) {
    light_result rc = light_part(c1, bright_cyan_fac, c2_max, S, t, u, d);
    light_result rm = light_part(m1, bright_magenta_fac, m2_max, S, v, w, d);
    c1 = clip2550(rc.dark), c2 = rc.light;
    m1 = clip2550(rm.dark), m2 = rm.light;
  }
  // colour-ink limit: the excess comes off in equal parts; a channel that reaches 0 passes
  // its part to the others, so that the sum never stays above the limit
  int *part[3] = {&c1, &m1, &y1};
  for (int sum = c1 + m1 + y1; sum > L;) {
    int n = 0;
    for (int *p : part) n += *p > 0;
    if (n == 0) break;
    // Rounded up, so that a pass in which no channel runs out is the last. 300, 2400, 2400 with L
    // = 3000 become 0, 1700, 1700 and then 0, 1500, 1500.
    const int cut = (sum - L + n - 1) / n;
    for (int *p : part)
      if (*p > 0) *p = *p > cut ? *p - cut : 0;
    sum = c1 + m1 + y1;
  }
  if (!cmyk_input && c == 2550 && m == 2550 && y == 2550 && K == 2550) c1 = m1 = y1 = 10 * ucr_add;
  const int ki = K < 10 * k_max ? K : 10 * k_max;
  e->ink[CMM_K] = inverse_at(s1, CMM_ROW_K, ki);
  e->ink[CMM_C] = inverse_at(s1, CMM_ROW_C, c1 < 10 * c_max ? c1 : 10 * c_max);
  e->ink[CMM_M] = inverse_at(s1, CMM_ROW_M, m1 < 10 * m_max ? m1 : 10 * m_max);
  e->ink[CMM_Y] = inverse_at(s1, CMM_ROW_Y, y1 < 10 * y_max ? y1 : 10 * y_max);
  if (has_light_cm) {
    e->ink[CMM_C2] = inverse_at(s1, CMM_ROW_C2, c2 > 0 ? c2 : 0);
    e->ink[CMM_M2] = inverse_at(s1, CMM_ROW_M2, m2 > 0 ? m2 : 0);
  }
  // A curve that gives ink for a request of 0 is only logged; the value stays in the entry.
  if (ki <= 0 && e->ink[CMM_K]) g_os->printlogfile("error: black=%d => %d", 0, e->ink[CMM_K]);
  if (c2 <= 0 && e->ink[CMM_C2]) g_os->printlogfile("error: c2=%d => %d", 0, e->ink[CMM_C2]);
  if (m2 <= 0 && e->ink[CMM_M2]) g_os->printlogfile("error: m2=%d => %d", 0, e->ink[CMM_M2]);
}

void cmm_class::init_cmyk2multichannel(const ::matchtable *table) {
  (void)table;
  const cmm_lin_set &s = lin[1];
  // A range is used as a divisor only where this holds, so it is never 0 there. A light ink that
  // fails the test keeps the ratio 0, which turns its split off.
  auto usable = [&](int n) { return s.min_dens_val[n] < s.max_dens_val[n]; };
  auto range = [&](int n) { return s.max_dens_val[n] - s.min_dens_val[n]; };
  bright_cyan_fac = bright_magenta_fac = k2fac = k3fac = k4fac = black_fac = 0;
  // Ranges of 150 and 50 give 300: three parts of light ink for one of dark.
  if (c2_max > 0 && usable(8)) bright_cyan_fac = range(5) * 100 / range(8);
  if (m2_max > 0 && usable(9)) bright_magenta_fac = range(6) * 100 / range(9);
  if (photoblue && c2_max > 0 && m2_max > 0 && usable(17)) {
    bright_cyan_fac = range(5) * 100 / range(17);
    bright_magenta_fac = range(6) * 100 / range(17);
  }
  if (has_k3 && !has_k2) {
    if (usable(12)) k3fac = range(4) * 100 / range(12);
  } else if (has_k3 && has_k2) {
    if (usable(11)) {
      // The ratios are chained: k2fac is against black and k3fac against channel 11, so
      // split_light_inks multiplies them to relate channel 12 to black.
      k2fac = range(4) * 100 / range(11);
      if (usable(12)) k3fac = range(11) * 100 / range(12);
    } else if (usable(12)) {
      k3fac = range(4) * 100 / range(12);
    }
  }
  g_os->printlogfile("have_brighter_grey=%d", have_brighter_grey);
  g_os->printlogfile(
      "max_dens_val[GREY_BRIGHT]=%d min_dens_val[GREY_BRIGHT]=%d max_dens_val[GREY_BRIGHTER]=%d "
      "min_dens_val[GREY_BRIGHTER]=%d",
      s.max_dens_val[12], s.min_dens_val[12], s.max_dens_val[13], s.min_dens_val[13]);
  if (have_brighter_grey && usable(13)) k4fac = range(12) * 100 / range(13);
  // With three channels or fewer black_fac stays 0, and split_entry then prints no black.
  const int channels = matchtable ? matchtable->numchannels : 4;
  if (channels > 3) {
    black_fac = 100;
    if (usable(4)) {
      cyan_fac = range(5) * 100 / range(4);
      magenta_fac = range(6) * 100 / range(4);
      yellow_fac = range(7) * 100 / range(4);
    } else {
      cyan_fac = magenta_fac = yellow_fac = 100;
    }
  }
  g_os->printlogfile("bright_cyan_fac=%d  bright_magenta_fac=%d ", bright_cyan_fac, bright_magenta_fac);
  g_os->printlogfile("black_fac=%d cyan_fac=%d  magenta_fac=%d yellow_fac=%d", black_fac, cyan_fac, magenta_fac,
                     yellow_fac);
  if (!multichannel_mode && lin_kind != 2) return;
  init_cmyk2multichannel(bright_cyan_fac, bright_magenta_fac, black_fac, k2fac, k3fac, k4fac, photoblue,
                         multi_max_ink_base, 1, multi3c_flags);
}

int cmm_class::init_cmyk2multichannel(int c2f, int m2f, int kf, int k2f, int k3f, int k4f, int blue,
                                      int max_ink_base, int scale, int flags) {
  c2fac = c2f, m2fac = m2f, kfac = kf;
  k2fac = k2f, k3fac = k3f, k4fac = k4f;
  photoblue = blue;
  multi_max_ink = max_ink_base;
  ink_scale = scale;
  split_flags = flags & 12;
  g_os->printlog("init_cmyk2multichannel: c2fac=%d m2fac=%d kfac=%d photoblue=%d ", c2fac, m2fac, kfac, photoblue);
  g_os->printlogfile("k2fac=%d k3fac=%d k4fac=%d multi_max_ink=%d", k2fac, k3fac, k4fac, multi_max_ink);
  const int E = multi_max_ink;
  ucr_span = 10200;
  // The division by 383 comes before the factor 255, so the result moves in whole steps: E = 383
  // gives 102 and a threshold of 4080, E = 766 gives 204 and 8160.
  ucr_threshold = 40 * ((((40 * E - 15320) / 383) * 255 + 10250) / 100);
  k_white_base = ((((E - 383) * 30) / 383) * 255 + 1325) / 100;
  k_white_add = split_flags > 0 ? k_white_base : 0;
  ink_limit10 = 10 * E;
  return ink_limit10;
}
