// The ink curve builders: user brightness and luminance weights, the per-channel ink
// curve, grey table and UCR table, the light/dark split, and H values to densities.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/os/core.h"
#include "core/raster/table.h"

namespace {

inline int clamp_ink(int64_t v) { return v < 0 ? 0 : v > TABLE_INK_MAX ? TABLE_INK_MAX : static_cast<int>(v); }
// Keeps percent settings from indexing past a curve: the builders turn the result into an index
// with 4095 / 100, so 0 gives entry 0 and 100 gives entry 4095.
inline int clamp_percent(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }
// The cast truncates towards zero, so adding 0.5 rounds to nearest only for non-negative values;
// 2.5 becomes 3.
inline int round_down_half(double z) { return static_cast<int>(z + 0.5); }

const int32_t k_hval_others[41] = {259, 249, 229, 212, 198, 186, 176, 165, 156, 147, 139, 131, 124, 117,
                                   111, 104, 98,  93,  87,  82,  77,  72,  68,  63,  59,  54,  50,  46,
                                   43,  39,  35,  32,  28,  25,  22,  18,  15,  12,  9,   6,   4};
const int32_t k_hval_cyan[41] = {254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
                                 254, 252, 249, 246, 244, 240, 233, 218, 199, 179, 158, 137, 120, 104,
                                 89,  78,  68,  59,  51,  44,  38,  32,  25,  19,  13,  9,   4};
const int32_t k_hval_magenta[41] = {220, 220, 220, 220, 220, 220, 220, 220, 220, 220, 220, 220, 220, 220,
                                    220, 220, 220, 216, 204, 185, 165, 145, 129, 115, 102, 91,  81,  72,
                                    64,  56,  51,  45,  40,  35,  30,  25,  21,  17,  12,  8,   4};
const int32_t k_hval_yellow[49] = {5,   7,   9,   11,  13,  15,  17,  19,  21,  24,  26,  28,  31,  33,  36,  39,  41,
                                   44,  47,  50,  53,  56,  59,  62,  65,  68,  72,  76,  81,  86,  91,  95,  101, 107,
                                   112, 118, 124, 130, 136, 141, 145, 150, 154, 155, 156, 0,   0,   0,   0};

}  // namespace

// With linclass 2 the curve is picked by ink number; with 1 ink 7 passes through unchanged and the
// others are mirrored, so 300 becomes 700.
int hval2dens(int value, int ink, int linclass) {
  if (linclass == 2) {
    if (ink == 7) return g_support->interpolate_curve(k_hval_yellow, 49, 0, 1200, value);
    if (ink == 5 || ink == 8) return g_support->interpolate_curve(k_hval_cyan, 41, 0, 1000, value);
    if (ink == 6 || ink == 9) return g_support->interpolate_curve(k_hval_magenta, 41, 0, 1000, value);
    return g_support->interpolate_curve(k_hval_others, 41, 0, 1000, value);
  }
  // Any other class is logged and then handled like class 1.
  if (linclass != 1) g_os->printlogfile("hval2dens: linclass undefined ");
  return ink == 7 ? value : 1000 - value;
}

void table_class::build_user_tables() {
  const int64_t b = params.brightness, k = params.contrast;
  const int y = curves && curves->user_gamma_scale ? params.gamma * curves->user_gamma_scale / 100 : params.gamma;
  bw_threshold = static_cast<uint32_t>(params.bw_threshold * 4095 / 100);

  // Brightness 100 is neutral: (408000 - 407950) / 100 is 0. Brightness 150 gives 2040, half the
  // internal 0-4080 scale.
  const int64_t f = (b * 4080 - 407950) / 100;  // brightness offset
  const int64_t h2 = f >> 1;
  // The pivot input where the lower and upper halves of the curve meet. It moves down as
  // brightness rises, from 2040 at brightness 100 to 0 at 200.
  const int64_t mid = 2040 - h2;
  const int64_t r = (k * 4080 + 50) / 100;
  // Contrast sets the distance between the two ends of a straight line: 100 gives 4080 and 0, 50
  // gives 3060 and 1020 at neutral brightness.
  const int64_t top0 = r / 2 + f + 2040;
  const int64_t bottom0 = f - r / 2 + 2040;
  // The height of that line at the pivot, used below as the joint of both halves.
  const int64_t mid2 = f + (2040 - h2 * r) / 4080 + 2040;
  // The limits 1 and 4079 keep one step between the ends even when both run off the scale.
  // Brightness 200 with contrast 50 gives 7140 and 5100, which become 4080 and 4079, so the later
  // division by top - bottom still works.
  const int64_t top = top0 < 1 ? 1 : top0 > 4080 ? 4080 : top0;
  const int64_t bottom = bottom0 < 0 ? 0 : bottom0 > 4079 ? 4079 : bottom0;
  const int64_t base = (bottom * 4095 + 127) / 4080;
  const double p = y / 100.0;

  for (int i = 0; i < TABLE_CURVE_SIZE; ++i) {
    int64_t out;
    if (top == bottom) {
      // contrast 0: a flat curve at the bottom value
      out = base;
    } else {
      const int64_t e = static_cast<int64_t>(i) * 4080 / 4095;
      int64_t l, lower, upper;
      // l is the distance from the pivot, 0 at the pivot and 4080 at either end of the input. A
      // pivot of 0 never enters this branch, so there is no division by zero.
      if (e < mid) {
        l = ((mid - e) * 4080 + mid / 2) / mid;
        lower = l;
        upper = 0;
      } else {
        const int64_t d = h2 + 2040;
        // At brightness 0 h2 is -2040 and d is 0; the last entry then gets here and needs the
        // guard.
        l = d ? ((e - mid) * 4080 + d / 2) / d : 0;
        lower = 0;
        upper = l;
      }
      const int64_t a = (lower * bottom + mid2 * (4080 - l) + 127) / 255;
      // Near the pivot the straight line dominates, near the ends the blend towards the clamped
      // bottom or top, so the curve bends into its limits instead of breaking off. The inner sums
      // are divided by 255 and so carry a factor of 16, which 65280 = 16 * 4080 takes out again.
      int64_t v = (lower * a + (e * top0 + (4080 - e) * bottom0 + 127) / 255 * (4080 - l) +
                   upper * ((mid2 * (4080 - l) + upper * top + 127) / 255) + 32640) /
                  65280;
      if (v < 0) v = 0;
      // Stretches bottom..top to 0..4095 so that the gamma works on the full range; the line that
      // sets out squeezes the result back.
      v = (((v < 4080 ? v : 4080) - bottom) * 4095 + (top - bottom) / 2) / (top - bottom);
      // keep the power functions inside their domain
      double x = v / 4095.0;
      x = x < 0 ? 0 : x > 1 ? 1 : x;
      const int64_t r1 = round_down_half(std::pow(x, 1.0 / p) * 4095);
      // The second power curve is the first one mirrored about the falling diagonal, and their
      // mean treats shadows and highlights alike. For p = 2 and x = 0.25 they give 2048 and 1792,
      // mean 1920.
      const int64_t r2 = round_down_half((1 - std::pow(1 - x, p)) * 4095);
      out = ((top - bottom) * ((r1 + r2 + 1) / 2) + 2040) / 4080 + base;
    }
    if (out < 0) out = 0;
    // Entry 4095 is pinned to full scale whatever the contrast, even for the flat curve.
    if (out > 4095 || i == 4095) out = 4095;
    userbrightness[i] = static_cast<uint16_t>(out);

    // the three weights always add up to i, also for weights above 100 % in all
    int red = i * params.weight_red / 100;
    if (red > i) red = i;
    int blue = i * params.weight_blue / 100;
    // Red is served first, blue gets at most what is left, and green takes the remainder with all
    // rounding losses. With red 70 and blue 50, i = 1000 splits into 700, 300 and 0.
    if (blue > i - red) blue = i - red;
    weight[0][i] = static_cast<uint16_t>(red);
    weight[2][i] = static_cast<uint16_t>(blue);
    weight[1][i] = static_cast<uint16_t>(i - red - blue);
  }
}

// Fills tables[c] from gamma g, maximum input m and saturation s, all in percent. It has to run
// before the grey, UCR and split builders, which read the finished curve.
void table_class::build_gamma_table(int c, int g, int m, int s) {
  if (c < 0 || c >= TABLE_CHANNELS || !tables[c] || !curves) return;
  uint16_t *curve = tables[c];
  const channelcurves_channel &ch = curves->channel[c];
  const int n_ch = nchannels;

  // Saturation is counted in thousandths from here on.
  int64_t a = static_cast<int64_t>(s) * 10;
  if (curves->kind == 7) {
    int bits = 0;
    for (int j = 0; j < n_ch; ++j) bits += (curves->channel_mask >> j) & 1;
    // Kind 7 shares the saturation among the channels in the mask: 1000 over three channels gives
    // 333.
    if (bits > 1) a = (a + bits / 2) / bits;
  }
  if (curves->dtf_mode && ch.dtf) {
    int whites = 0;
    for (int j = 0; j < n_ch; ++j) whites += curves->channel[j].dtf ? 1 : 0;
    a = (a + whites / 2) / whites * curves->dtf_white_saturation / 100;
  }
  g_os->printlogfile("gamma %d max %d saturation %d for channel %d", g, m, static_cast<int>(a), c);
  if (a > 1000) {
    // Saturation above 100 % cannot raise the ink peak, so the curve is made to reach it earlier:
    // s = 150 turns m = 100 into 66. In a screen test without the ink volume flag only the cap
    // below applies.
    if (curves->screen_test == 0 || (flags & TABLE_INKVOLUME_CHART)) m = static_cast<int>(m * 1000 / a);
    a = 1000;
  }
  const int64_t S = a * 32767 / 1000;
  const int N = m * 4095 / 100;
  // N must be at least 2 as it divides below, and at most 4095 as it indexes the curve. This exit
  // leaves the old curve in place, while the later failures clear it through flat().
  if (g < 11 || g > 999 || S > 32767 || S < 0 || N < 2 || N > 4095) {
    g_os->errormessage("table_class::build_gamma_table: invalid parameters");
    return;
  }
  auto flat = [curve]() {
    g_os->errormessage("table_class::build_gamma_table: invalid parameters");
    memset(curve, 0, TABLE_CURVE_SIZE * 2);
  };

  const bool by_density = curves->linmode >= 2;
  int64_t C = 32767;
  if ((curves->linpresent & 0x10) && !ch.dtf) {
    // the channel's share of the mean density range of all channels
    int64_t sum = 0;
    int used = 0;
    for (int j = 0; j < n_ch; ++j) {
      const channelcurves_channel &cj = curves->channel[j];
      int64_t bounds = static_cast<int64_t>(cj.drange[1]) - cj.drange[0];
      if (!bounds || cj.density.count < 1) continue;
      int64_t span = static_cast<int64_t>(cj.density.value[cj.density.count - 1]) - cj.density.value[0];
      sum += std::llabs(span * 32767 / bounds);
      ++used;
    }
    int64_t M = used ? sum / used : 0;
    if (M > 32767) M = 32767;
    int64_t own = ch.density.count >= 1 ? static_cast<int64_t>(ch.density.value[ch.density.count - 1]) - ch.density.value[0] : 0;
    if (!own) {
      flat();
      return;
    }
    // Scales the target so that this channel covers the mean share M of its drange. With a drange
    // of 1000, a measured span of 900 and a mean of 80 %, C is 29125, about 0.889 of the channel's
    // own span, which is 800.
    C = std::llabs((static_cast<int64_t>(ch.drange[1]) - ch.drange[0]) * M / own);
    if (n_ch > 3 && c == 0) C = 32767;
  }
  g_os->printlogfile("correction=%d", static_cast<int>(C > INT32_MAX ? INT32_MAX : C));

  // the channel's densities normalised to 0-32767
  int64_t t[ACCESS_CURVE_POINTS];
  const int nd = ch.density.count;
  if (by_density) {
    if (nd < 2) {
      flat();
      return;
    }
    int lo = ch.density.value[0], hi = lo;
    for (int j = 1; j < nd; ++j) {
      if (ch.density.value[j] < lo) lo = ch.density.value[j];
      if (ch.density.value[j] > hi) hi = ch.density.value[j];
    }
    if (hi == lo) {
      flat();
      return;
    }
    // Dividing by hi - lo needs two different densities, hence the exits above.
    for (int j = 0; j < nd; ++j) t[j] = (static_cast<int64_t>(ch.density.value[j]) - lo) * 32767 / (hi - lo);
  }

  const double p = g / 100.0;
  for (int i = 0; i <= N; ++i) {
    double x;
    if (!by_density) {
      x = static_cast<double>(i) / N;
    } else {
      // The wanted density rises linearly with i; the search below inverts the measured curve to
      // find the input that yields it.
      int64_t T = (2047 + i * C) / N;
      if (T > 32767) T = 32767;
      int64_t previous = 0, o = 0;
      int j = 1;
      for (; j < nd; ++j) {
        if (previous <= T && T <= t[j]) {
          // o is how far T lies before point j, in 1/32767 of the segment. With five points, T =
          // 12287 between 8191 and 16383 at j = 2 gives o = 16383 and x = 0.375, that is 1.5 of 4
          // segments.
          o = t[j] == previous ? 0 : (t[j] - T) * 32767 / (t[j] - previous);
          break;
        }
        previous = t[j];
      }
      x = static_cast<double>((j * 32767 - o) / (nd - 1)) / 32767.0;
      // a target beyond the data (falling densities) stays at the end of the curve
      if (x > 1) x = 1;
    }
    // Again the mean of two mirrored power curves, but with p inverted: here a gamma above 100
    // lowers the middle tones. x = 1 yields S.
    double v = (1 - std::pow(1 - x, 1 / p) + std::pow(x, p)) * S * 0.5 + 0.5;
    int64_t entry = static_cast<int64_t>(std::floor(v));
    if (entry < 0 || entry > 32767) {
      g_os->errormessage("table_class::build_gamma_table: wrong values i=%d gamma(i)=%d", i, static_cast<int>(entry));
      entry = clamp_ink(entry);
    }
    curve[i] = static_cast<uint16_t>(entry);
  }
  // Input above N keeps the peak. Smoothing comes last and reads the entries as signed, so they
  // must not exceed 32767.
  for (int i = N + 1; i < TABLE_CURVE_SIZE; ++i) curve[i] = curve[N];
  g_support->smooth_curve(reinterpret_cast<int16_t *>(curve), TABLE_CURVE_SIZE, 10);
}

void table_class::apply_grey_curve(int c) {
  if (c < 0 || c >= TABLE_CHANNELS || !curves || !grey_table[c] || !tables[c]) return;
  const channelcurves_channel &ch = curves->channel[c];
  if (!curves->grey_mode || ch.num_grey < 2) return;
  g_os->printlogfile("curves->channel[%d].num_grey=%d", c, ch.num_grey);
  const int n = ch.num_grey;
  const uint16_t *G = tables[c];
  for (int i = 0; i < TABLE_CURVE_SIZE; ++i) {
    // Position among the grey points in 16.16 fixed point: the high part selects the point, the
    // low 16 bits weight its neighbour. Entry 4095 lands exactly on the last point, where hi is
    // held at n - 1.
    int64_t d = static_cast<int64_t>(i) * (n - 1) * 65536 / 4095;
    int lo = static_cast<int>(d >> 16);
    int hi = lo + 1 < n - 1 ? lo + 1 : n - 1;
    int64_t v = ch.grey[lo] + (((static_cast<int64_t>(ch.grey[hi]) - ch.grey[lo]) * (d & 0xFFFF) + 0x8000) >> 16);
    // The 16-bit grey value is rounded to a curve index, 32768 to 2048, and then sent through the
    // ink curve.
    grey_table[c][i] = G[(v * 4095 + 0x7FFF) / 0xFFFF];
  }
}

// Stores in tables[24 + c] nothing up to the up point, the ink above e up to hold, a blend until
// down, and the full curve after that. The ranges are tested in this order, so a hold below up
// leaves the second one empty.
void table_class::build_ucr_table(int c, int up, int hold, int down, int add) {
  if (c < 0 || c >= TABLE_CHANNELS || !tables[c] || !tables[24 + c]) return;
  const uint16_t *G = tables[c];
  uint16_t *U = tables[24 + c];
  const int iu = clamp_percent(up) * 4095 / 100, ih = clamp_percent(hold) * 4095 / 100;
  const int id = clamp_percent(down) * 4095 / 100, ia = clamp_percent(add) * 4095 / 100;
  const int64_t e = G[iu], f = G[ih], g = G[id], l = G[ia];
  const int64_t top = G[4095] ? G[4095] : 1;
  for (int i = 0; i < TABLE_CURVE_SIZE; ++i) {
    const int64_t v = G[i];
    int64_t entry;
    if (i <= iu) {
      entry = 0;
      if (v >= 0x8000)
        g_os->errormessage("table_class::build_ucr_table: out of range i=%d gamma[i]=%d black=%d cmy=%d", i, static_cast<int>(v), 0, 0);
    } else if (i <= ih) {
      entry = v - e;
    } else {
      entry = v;
      // The blend starts at f - e and ends at g, so it joins both neighbours without a jump: with
      // e, f, g = 8000, 16000, 24000, v = 20000 gives 16000. On a level stretch of the curve g
      // equals f and 0 replaces the division.
      if (i < id) entry = g != f ? ((v - f) * g + (f - e) * (g - v)) / (g - f) : 0;
      if (top != f) {
        int64_t replaced = (v - f) * l / (top - f) + (i < id ? v - entry : 0);
        if (replaced < 0 || replaced > 32767)
          g_os->errormessage("table_class::build_ucr_table: out of range i=%d gamma[i]=%d black=%d cmy=%d", i, static_cast<int>(v),
                             static_cast<int>(entry), static_cast<int>(replaced));
      }
    }
    if (entry < 0 || entry > 32767) {
      g_os->errormessage("table_class::build_ucr_table: out of range i=%d gamma[i]=%d black=%d cmy=%d", i, static_cast<int>(v),
                         static_cast<int>(entry), 0);
      entry = clamp_ink(entry);
    }
    U[i] = static_cast<uint16_t>(entry);
  }
}

// Unlike the UCR table, the two split tables are indexed by ink value, not by input position.
// Existing tables are reused, and a failed allocation returns RES_NO_MEMORY.
int table_class::build_bright_table(int light, int dark, int level, int up, int hold, int down) {
  if (light < 0 || light >= TABLE_CHANNELS || dark < 0 || dark >= TABLE_CHANNELS || !tables[dark]) return RES_BAD_DATA;
  const uint16_t *G = tables[dark];
  const int64_t e = G[clamp_percent(up) * 4095 / 100], f = G[clamp_percent(hold) * 4095 / 100];
  const int64_t g = G[clamp_percent(down) * 4095 / 100];
  for (int ch : {light, dark})
    if (!tables[12 + ch]) {
      tables[12 + ch] = static_cast<uint16_t *>(g_support->newmem(TABLE_SPLIT_SIZE * 2, "table_class::alloc_storage(photoinklevel_table)"));
      if (!tables[12 + ch]) return RES_NO_MEMORY;
      memset(tables[12 + ch], 0, TABLE_SPLIT_SIZE * 2);
    }
  uint16_t *L = tables[12 + light], *D = tables[12 + dark];
  const int64_t cap = (static_cast<int64_t>(level) * 32767 + 50) / 100;
  const int64_t scale = level > 1 ? level : 1;
  for (int64_t v = 0; v < TABLE_SPLIT_SIZE; ++v) {
    int64_t lv, dv;
    if (v < e) {
      dv = 0;
      lv = v;
    } else if (v < f) {
      lv = e;
      dv = v - e;
    } else if (v < g) {
      // Dark ink grows from f - e to g while light ink falls from e to 0. This branch implies g >
      // f, so the divisor is positive.
      dv = (g * (v - f) + (g - v) * (f - e)) / (g - f);
      lv = v - dv;
    } else {
      dv = v;
      lv = 0;
    }
    // Light ink above its level moves to the dark ink, which keeps the sum at v. Level 30 gives a
    // cap of 9830, so a light share of 12000 passes on 2170.
    if (lv > cap) {
      dv += lv - cap;
      lv = cap;
    }
    if (lv + dv != v || lv < 0 || dv < 0 || dv > 32767) {
      g_os->errormessage("table_class::build_bright_table: wrong color level i=%d bright=%d dark=%d", static_cast<int>(v),
                         static_cast<int>(lv), static_cast<int>(dv));
      return RES_BAD_DATA;
    }
    int64_t le = lv * 100 / scale;
    // Light ink is stretched so that its cap means full ink. Rounding can overshoot: level 7 has a
    // cap of 2294, which becomes 32771 and is cut to 32767.
    L[v] = static_cast<uint16_t>(le > 32767 ? 32767 : le);
    D[v] = static_cast<uint16_t>(dv);
  }
  return RES_OK;
}
