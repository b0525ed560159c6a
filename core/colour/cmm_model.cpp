// The printer models in the forward direction (fitted polynomials, measured patches,
// the patch grids of a search) and the inverse search by nearest entry and refinement.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "core/colour/cmm.h"
#include "core/os/core.h"

namespace {

// Predicts the colour of an ink recipe and searches tables for the recipe whose colour is closest
// to a target. model_entry picks the forward path from the printer's setup: fitted polynomials fed
// through the curves in lin[1], or interpolation between measured patches. For the inverse,
// interpolate_stable must first fill stable[0] for the wanted K or light inks; search_stable then
// takes the nearest allowed node and halves the grid around it repeatedly, using stable[1] and
// stable[2] as alternating work buffers. search_cmytable does the same from cmytable without ink
// limits, and overwrites the same two buffers.
const int stable_levels[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};

inline int clamp_level(int v) { return v < 0 ? 0 : v > CMM_LIN_LEVELS - 1 ? CMM_LIN_LEVELS - 1 : v; }

// a curve read with its index kept inside the 2551 levels
inline int curve_at(const cmm_lin_set &set, int row, int v) { return set.curve[row][clamp_level(v)]; }

// the sum of the model's terms for three colour values; an empty slot gives 0
template <typename term_fn>
void poly_sum(const cmm_poly_slot &slot, term_fn term, double *out) {
  out[0] = out[1] = out[2] = 0;
  if (slot.terms <= 0) return;
  // All three coefficient columns are checked before any term is added, so the result is either a
  // full sum or zero in all channels.
  for (int c = 0; c < 3; ++c)
    if (!slot.coef[c] || slot.coef[c]->rows < slot.terms) return;
  for (int n = 0; n < slot.terms; ++n) {
    const double t = term(n);
    for (int c = 0; c < 3; ++c) out[c] += t * slot.coef[c]->elements[n * slot.coef[c]->columns];
  }
}

// the nodes of the nine-level patch grid that bracket v, with the weight of the upper
struct bracket {
  int lo, hi, w, span;
};

// The nodes are 32 apart except the last pair, which is 31 apart. 100 gives nodes 3 and 4 with
// weight 4 of 32, 240 gives nodes 7 and 8 with 16 of 31. On a node both ends are the same and the
// weight is 0, with span 1 to keep the division valid.
bracket bracket_of(int v) {
  if (v <= 0) return {0, 0, 0, 1};
  if (v >= 255) return {8, 8, 0, 1};
  int l = 0;
  while (l < 8 && stable_levels[l + 1] <= v) ++l;
  if (stable_levels[l] == v) return {l, l, 0, 1};
  return {l, l + 1, v - stable_levels[l], stable_levels[l + 1] - stable_levels[l]};
}

// the weight of the upper table in 16 bits, as blend_tables takes it
int64_t mix_weight(int part, int whole) { return whole ? (static_cast<int64_t>(part) << 16) / whole : 0; }

// one entry of a blend of two tables with the upper one's weight w, as blend_tables does
// it for whole tables; (a (65536 - w) + b w + 32768) >> 16 is a + ((b - a) w + 32768) >> 16
void mix_entry(const cmm_entry &a, const cmm_entry &b, int64_t w, cmm_entry *out) {
  // At either end the entry is copied whole, flags included, and the validity of the other entry
  // does not matter.
  if (w == 0) {
    *out = a;
    return;
  }
  if (w == 65536) {
    *out = b;
    return;
  }
  *out = a;
  if (a.valid && b.valid) {
    for (int k = 0; k < 9; ++k)
      out->ink[k] = static_cast<int32_t>(a.ink[k] + ((static_cast<int64_t>(b.ink[k] - int64_t{a.ink[k]}) * w + 32768) >> 16));
    for (int k = 0; k < 3; ++k)
      out->colour[k] =
          static_cast<int32_t>(a.colour[k] + ((static_cast<int64_t>(b.colour[k] - int64_t{a.colour[k]}) * w + 32768) >> 16));
    out->valid = 1;
    out->measured = 0;
  } else {
    // The other fields still hold a's values here, so readers have to look at valid first.
    out->valid = 0;
  }
}

// one ink of the search grid: a free axis, or a given value between two nodes
struct axis_pick {
  int free;
  bracket at;
};

// A negative amount marks the ink as free, meaning the search may choose it; anything else is
// pinned between its bracketing nodes.
axis_pick pick(int v) {
  if (v < 0) return {1, {0, 0, 0, 1}};
  return {0, bracket_of(v)};
}

int64_t colour_distance(const cmm_entry &a, const cmm_entry &b) {
  int64_t d = 0;
  for (int i = 0; i < 3; ++i) {
    int64_t x = static_cast<int64_t>(a.colour[i]) - b.colour[i];
    d += x * x;
  }
  return d;
}

}  // namespace

// Blends two fitted polynomials, slot 0 and slot 3, by the black weight of the inks. The inputs
// are curve levels up to 2550; they go through the rows at +20 and are scaled to 0..1 for the
// terms. Colours are stored in thousandths, cut toward zero: 0.4127 becomes 412.
void cmm_class::model_cmy(int c, int m, int y, int32_t *colour) const {
  const cmm_lin_set &s = lin[1];
  const double x[3] = {curve_at(s, CMM_ROW_C + 20, c) / 2550.0, curve_at(s, CMM_ROW_M + 20, m) / 2550.0,
                       curve_at(s, CMM_ROW_Y + 20, y) / 2550.0};
  auto term = [&](int n) { return poly_term3(n, x[0], x[1], x[2]); };
  double a[3], b[3] = {0, 0, 0};
  poly_sum(polyfit_slot[0], term, a);
  auto i16 = [](int v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
  const double w = black_weight(i16(c), i16(m), i16(y), 0) / 255.0;
  // With weight 0 the second polynomial is skipped and b keeps its zeros, which then count for
  // nothing in the blend.
  if (w != 0) poly_sum(polyfit_slot[3], term, b);
  for (int i = 0; i < 3; ++i) colour[i] = static_cast<int16_t>(static_cast<int>(((1 - w) * a[i] + w * b[i]) * 1000));
}

void cmm_class::model_kcmy(int c, int m, int y, int k, int32_t *colour) const {
  const cmm_lin_set &s = lin[1];
  // K is read through its inverse curve like the three colours
  const double x[4] = {curve_at(s, CMM_ROW_C + 20, c) / 2550.0, curve_at(s, CMM_ROW_M + 20, m) / 2550.0,
                       curve_at(s, CMM_ROW_Y + 20, y) / 2550.0, curve_at(s, CMM_ROW_K + 20, k) / 2550.0};
  auto term = [&](int n) { return poly_term4(n, x[0], x[1], x[2], x[3]); };
  double a[3], b[3] = {0, 0, 0};
  poly_sum(polyfit_slot[1], term, a);
  auto i16 = [](int v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
  // The weight is taken from the levels as passed in, not from the values in x, and K takes part
  // in it here.
  const double w = black_weight(i16(c), i16(m), i16(y), i16(k)) / 255.0;
  if (w != 0) poly_sum(polyfit_slot[8], term, b);
  for (int i = 0; i < 3; ++i) colour[i] = static_cast<int16_t>(static_cast<int>(((1 - w) * a[i] + w * b[i]) * 1000));
}

void cmm_class::model_entry(cmm_entry *e) {
  // With fixed_white set the entry keeps whatever colour it came with.
  if (fixed_white) return;
  const int32_t *ink = e->ink;
  if (!ink[CMM_K] && !ink[CMM_C] && !ink[CMM_M] && !ink[CMM_Y] && !ink[CMM_C2] && !ink[CMM_M2]) {
    // Bare paper takes the measured white rather than a polynomial's value at zero; without a
    // usable white patch the entry is left unchanged.
    if (patch && white_patch >= 0 && white_patch < patch_count) {
      memcpy(e->colour, patch[white_patch].colour, sizeof e->colour);
      memcpy(e->extra, patch[white_patch].colour, sizeof e->extra);
    }
    return;
  }
  const cmm_lin_set &s = lin[1];
  if (has_black) {
    const int ev = curve_at(s, CMM_ROW_C, ink[CMM_C]), gv = curve_at(s, CMM_ROW_M, ink[CMM_M]);
    const int fv = curve_at(s, CMM_ROW_Y, ink[CMM_Y]);
    int v = curve_at(s, CMM_ROW_K, ink[CMM_K]);
    int c2v = has_light_cm ? curve_at(s, CMM_ROW_C2, ink[CMM_C2]) : 0;
    int m2v = has_light_cm ? curve_at(s, CMM_ROW_M2, ink[CMM_M2]) : 0;
    // When K and a light ink occur together, the four-ink and the five-ink model each see only one
    // of them and their results are averaged below. Doubling makes up for that halving: K at 300
    // and c2 at 400 enter as 600 and 800. If all three are 0, doubling has no effect.
    if ((v > 0 && (c2v > 0 || m2v > 0)) || (!v && !c2v && !m2v)) {
      // the doubled values stay on the curves' 2551 levels
      v = clamp_level(2 * v), c2v = clamp_level(2 * c2v), m2v = clamp_level(2 * m2v);
    }
    int parts = 0;
    int32_t colour[3] = {0, 0, 0};
    // K alone uses the four-ink model, light inks alone the five-ink model. With neither, both run
    // if the printer has light inks, and parts counts how many results were added up.
    if (v > 0 || (!c2v && !m2v)) {
      model_kcmy(ev, gv, fv, v, colour);
      ++parts;
    }
    if (has_light_cm && (c2v > 0 || m2v > 0 || v == 0)) {
      const double x[5] = {curve_at(s, CMM_ROW_C + 20, ev) / 2550.0, curve_at(s, CMM_ROW_M + 20, gv) / 2550.0,
                           curve_at(s, CMM_ROW_Y + 20, fv) / 2550.0, curve_at(s, CMM_ROW_C2 + 20, c2v) / 2550.0,
                           curve_at(s, CMM_ROW_M2 + 20, m2v) / 2550.0};
      double sum[3];
      poly_sum(polyfit_slot[2], [&](int n) { return poly_term5(n, x[0], x[1], x[2], x[3], x[4]); }, sum);
      for (int i = 0; i < 3; ++i) colour[i] += static_cast<int>(sum[i] * 1000);
      ++parts;
    }
    if (parts == 2)
      for (auto &c : colour) c /= 2;
    memcpy(e->colour, colour, sizeof colour);
    return;
  }
  if (multi3c_mode) {
    cmm_entry a = *e, b = *e;
    for (cmm_entry *x : {&a, &b}) {
      x->ink[CMM_K] = x->ink[CMM_C2] = x->ink[CMM_M2] = 0;
      // Brings the amounts down by ten for the patch lookup, so 2550 becomes 255. The loop relies
      // on C, M and Y being adjacent slots. Copies are used because interpolate_patches replaces
      // the inks it is given.
      for (int i = CMM_C; i <= CMM_Y; ++i) x->ink[i] /= 10;
    }
    auto i16 = [](int v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
    const int t = black_weight(i16(ink[CMM_C]), i16(ink[CMM_M]), i16(ink[CMM_Y]), 0);
    // A side whose weight is 0 is not interpolated unless kcmy_multi3c asks for both. Side a draws
    // on patches with K2 = 0 and side b on those with K2 = 1, blank patches counting for both.
    const bool do_b = !(t == 0 && !kcmy_multi3c), do_a = !(t == 255 && !kcmy_multi3c);
    if (do_b) interpolate_patches(&b, 0, 4);
    if (do_a) interpolate_patches(&a, 0, 2);
    for (int i = 0; i < 3; ++i) {
      const int av = do_a ? a.colour[i] : 0, bv = do_b ? b.colour[i] : 0;
      // Weighted mean in 255ths with rounding: t = 51 with 400 and 200 gives 91928 / 255 = 360.
      e->colour[i] = ((255 - t) * av + t * bv + 128) / 255;
      e->extra[i] = a.colour[i];
    }
    return;
  }
  model_cmy(curve_at(s, CMM_ROW_C, ink[CMM_C]), curve_at(s, CMM_ROW_M, ink[CMM_M]), curve_at(s, CMM_ROW_Y, ink[CMM_Y]),
            e->colour);
}

// Finds the nearest patch in each of the 64 orthants around the recipe, then merges them one
// dimension at a time. Ink and colour of e are both replaced by the merged values. Returns 0 if
// all orthants had a patch, 1 if some were empty or there are no patches; with some empty, the
// result rests on those that were found.
int cmm_class::interpolate_patches(cmm_entry *e, int debug, int flags) const {
  if (!patch || patch_count <= 0) return 1;
  const bool transform = multi3c_mode && !(flags & 256);
  // coordinates in the order C, M, Y, c2, m2, K
  auto coords = [&](const int32_t *ink, int *out) {
    if (transform) {
      // In this mode the axes are the mean of the three inks and two differences, so near-grey
      // patches are sorted by lightness and by their departure from grey.
      out[0] = static_cast<int16_t>((ink[CMM_C] + ink[CMM_M] + ink[CMM_Y]) / 3);
      out[1] = static_cast<int16_t>(ink[CMM_C] - ink[CMM_M]);
      out[2] = static_cast<int16_t>(ink[CMM_M] - ink[CMM_Y]);
    } else {
      out[0] = ink[CMM_C], out[1] = ink[CMM_M], out[2] = ink[CMM_Y];
    }
    out[3] = ink[CMM_C2], out[4] = ink[CMM_M2], out[5] = ink[CMM_K];
  };
  int target[6];
  coords(e->ink, target);
  int corner[64];
  int64_t best[64];
  for (int o = 0; o < 64; ++o) corner[o] = -1, best[o] = 0;
  for (int p = 0; p < patch_count; ++p) {
    const cmm_entry &pt = patch[p];
    const int32_t *pi = pt.ink;
    const bool blank = !pi[CMM_C] && !pi[CMM_M] && !pi[CMM_Y];
    // Patches without C, M and Y pass either K2 filter, so both groups share them.
    if (!blank) {
      if (flags & 2) {
        if (pi[CMM_K2] != 0) continue;
      } else if (flags & 4) {
        if (pi[CMM_K2] != 1) continue;
      }
    }
    int pc[6];
    coords(pi, pc);
    int64_t dist = 0;
    int fixed = 0, zero = 0;
    for (int i = 0; i < 6; ++i) {
      const int d = pc[i] - target[i];
      dist += static_cast<int64_t>(d) * d;
      // A set bit means the patch lies below the target on that axis, so orthant 0 holds patches
      // at or above it on all axes.
      if (d < 0) fixed |= 1 << i;
      else if (d == 0) zero |= 1 << i;
    }
    // every orthant that agrees with the signs, the zero dimensions taking either side
    for (int sub = zero;; sub = (sub - 1) & zero) {
      const int o = fixed | sub;
      if (corner[o] < 0 || dist < best[o]) corner[o] = p, best[o] = dist;
      if (sub == 0) break;
    }
  }
  int result = 0;
  for (int o = 0; o < 64; ++o) {
    if (corner[o] >= 0) continue;
    // One empty orthant is enough to start over on the plain ink axes. Flag 256 turns the
    // transform off, so this recurses at most once.
    if (transform) return interpolate_patches(e, debug, flags | 256);
    g_os->printlog("not all surrounding patches found: k=%d c=%d m=%d y=%d ", e->ink[CMM_K], e->ink[CMM_C],
                   e->ink[CMM_M], e->ink[CMM_Y]);
    g_os->printlogfile("c2=%d m2=%d mode=%d", e->ink[CMM_C2], e->ink[CMM_M2], flags);
    result = 1;
  }
  // the merged values: K, C, M, Y, c2, m2 and the colour
  int32_t value[64][9];
  bool have[64];
  for (int o = 0; o < 64; ++o) {
    have[o] = corner[o] >= 0;
    if (!have[o]) continue;
    const cmm_entry &pt = patch[corner[o]];
    for (int i = 0; i < 6; ++i) value[o][i] = pt.ink[i];
    for (int i = 0; i < 3; ++i) value[o][6 + i] = pt.colour[i];
  }
  // Each pass folds the orthants that have this bit set into their partners without it, halving
  // the number in use until orthant 0 holds the result.
  for (int dim = 0; dim < 6; ++dim) {
    const int step = 1 << dim;
    for (int j = 0; j < 64; j += 2 * step) {
      const int lower = j + step;
      if (!have[j]) {
        // With only one side present its values stand for both, and the corner index moves along
        // so that later dimensions measure from the right patch.
        if (have[lower]) {
          memcpy(value[j], value[lower], sizeof value[j]);
          corner[j] = corner[lower];
          have[j] = true;
          if (debug)
            g_os->printlogfile("k%d c%d m%d y%d c2=%d m2=%d", value[j][0], value[j][1], value[j][2], value[j][3],
                               value[j][4]);
        }
        continue;
      }
      if (!have[lower]) {
        if (debug)
          g_os->printlogfile("k%d c%d m%d y%d c2=%d m2=%d", value[j][0], value[j][1], value[j][2], value[j][3],
                             value[j][4]);
        continue;
      }
      int up[6], lo[6];
      coords(patch[corner[j]].ink, up);
      coords(patch[corner[lower]].ink, lo);
      // Distances come from the corner patches, not from merged recipes. Both partners share the
      // bits of the later dimensions, so neither b nor d can become negative.
      const int b = target[dim] - lo[dim], d = up[dim] - target[dim];
      // A corner lying on the target is taken as it is. These two exits also keep b + d above 0
      // for the division.
      if (b == 0) {
        memcpy(value[j], value[lower], sizeof value[j]);
        corner[j] = corner[lower];
        continue;
      }
      if (d == 0) continue;
      if (debug) {
        g_os->printlog("k%d c%d m%d y%d c2=%d m2=%d (%d)", value[j][0], value[j][1], value[j][2], value[j][3], d);
        g_os->printlogfile(" k%d c%d m%d y%d (%d)", value[lower][0], value[lower][1], value[lower][2],
                           value[lower][3], b);
      }
      for (int i = 0; i < 9; ++i) {
        // Each side is weighted by the distance to the other. A target of 100 between 64 and 128
        // has b = 36 and d = 28; values 300 below and 200 above give 15632 / 64 = 244.
        const int64_t v = (static_cast<int64_t>(d) * value[lower][i] + static_cast<int64_t>(b) * value[j][i] + (b + d) / 2) / (b + d);
        value[j][i] = static_cast<int32_t>(v);
      }
    }
  }
  if (have[0]) {
    for (int i = 0; i < 6; ++i) e->ink[i] = value[0][i];
    for (int i = 0; i < 3; ++i) e->colour[i] = value[0][6 + i];
  }
  return result;
}

// Fills stable[0], a 9 x 9 x 9 grid, for the given inks. With both light inks 0 it blends two of
// the tables kept per K level and its axes are C, M and Y. Otherwise it blends the tables kept per
// pair of light-ink levels, where k is not used, and each of the first two axes runs over either
// the dark or the light ink.
void cmm_class::interpolate_stable(int k, int c, int m, int c2, int m2) {
  cmm_entry *out = stable[0];
  if (!out || !stable9[0] || !stable81[0]) return;
  if (c2 == 0 && m2 == 0) {
    const bracket kb = bracket_of(k < 0 ? 0 : k);
    const int64_t w = mix_weight(kb.w, kb.span);
    for (int i = 0; i < CMM_STABLE_SIZE; ++i) mix_entry(stable9[kb.lo][i], stable9[kb.hi][i], w, &out[i]);
    return;
  }
  // a dark ink whose light ink is free and which is itself free counts as 0
  if (c2 < 0 && c < 0) c = 0;
  if (m2 < 0 && m < 0) m = 0;
  const axis_pick pc2 = pick(c2), pm2 = pick(m2);
  // With the light ink given, the dark ink becomes the axis, so its own amount is not looked up
  // here.
  const axis_pick pc = pc2.free ? pick(c) : axis_pick{1, {0, 0, 0, 1}};
  const axis_pick pm = pm2.free ? pick(m) : axis_pick{1, {0, 0, 0, 1}};
  // Only the pinned ink of each pair needs a weight. c2 given as 100 lies 4 of 32 above node 3, so
  // the weight is 8192.
  const int64_t cweight = pc2.free ? mix_weight(pc.at.w, pc.at.span) : mix_weight(pc2.at.w, pc2.at.span);
  const int64_t mweight = pm2.free ? mix_weight(pm.at.w, pm.at.span) : mix_weight(pm2.at.w, pm2.at.span);
  for (int x = 0; x < 9; ++x)
    for (int y = 0; y < 9; ++y)
      for (int z = 0; z < 9; ++z) {
        // the cyan side: either (C node x, c2 given) or (C given, c2 node x)
        int cn[2], c2n[2];
        if (pc2.free) {
          cn[0] = pc.at.lo, cn[1] = pc.at.hi, c2n[0] = c2n[1] = x;
        } else {
          cn[0] = cn[1] = x, c2n[0] = pc2.at.lo, c2n[1] = pc2.at.hi;
        }
        int mn[2], m2n[2];
        if (pm2.free) {
          mn[0] = pm.at.lo, mn[1] = pm.at.hi, m2n[0] = m2n[1] = y;
        } else {
          mn[0] = mn[1] = y, m2n[0] = pm2.at.lo, m2n[1] = pm2.at.hi;
        }
        cmm_entry side[2];
        // Up to four source entries contribute to a node: first the two magenta nodes are blended
        // for each cyan node, then the two cyan results. A single invalid entry with a share in
        // the blend makes the node invalid.
        for (int a = 0; a < 2; ++a) {
          const cmm_entry &lo = stable81[c2n[a] * 9 + m2n[0]][cn[a] * 81 + mn[0] * 9 + z];
          const cmm_entry &hi = stable81[c2n[a] * 9 + m2n[1]][cn[a] * 81 + mn[1] * 9 + z];
          mix_entry(lo, hi, mweight, &side[a]);
        }
        mix_entry(side[0], side[1], cweight, &out[x * 81 + y * 9 + z]);
      }
  if (!pc2.free && !pm2.free) {
    // both light inks given: a dark ink given as 0 keeps its 0 plane everywhere
    if (c == 0)
      for (int x = 1; x < 9; ++x)
        for (int i = 0; i < 81; ++i) out[x * 81 + i] = out[i];
    if (m == 0)
      for (int x = 0; x < 9; ++x)
        for (int y = 1; y < 9; ++y)
          for (int z = 0; z < 9; ++z) out[x * 81 + y * 9 + z] = out[x * 81 + z];
  }
}

// Compares colours only, without looking at valid or ink. The first of equally near entries wins,
// and an empty table gives index 0.
int cmm_class::nearest_entry(const cmm_entry *table, int count, const cmm_entry *target) {
  int best = 0;
  int64_t bd = INT64_MAX;
  const int64_t t0 = target->colour[0], t1 = target->colour[1], t2 = target->colour[2];
  for (int i = 0; i < count; ++i) {
    // a distance is a sum of squares: once a part reaches the best, the entry cannot win
    const int32_t *c = table[i].colour;
    const int64_t x = c[0] - t0;
    int64_t d = x * x;
    if (d >= bd) continue;
    const int64_t y = c[1] - t1;
    d += y * y;
    if (d >= bd) continue;
    const int64_t z = c[2] - t2;
    d += z * z;
    if (d < bd) bd = d, best = i;
  }
  return best;
}

// Returns -1 if no entry qualifies. Besides the total limit, K, C, M and Y each have their own
// maximum. A negative grey switches the grey handling off.
int cmm_class::nearest_entry_limited(const cmm_entry *table, int count, const cmm_entry *target, int limit,
                                     int grey) const {
  int best = -1;
  int64_t bd = INT64_MAX;
  for (int i = 0; i < count; ++i) {
    const cmm_entry &e = table[i];
    if (!e.valid) continue;
    const int32_t *k = e.ink;
    if (k[CMM_K] + k[CMM_C] + k[CMM_M] + k[CMM_Y] + k[CMM_C2] + k[CMM_M2] > limit) continue;
    if (k[CMM_K] > k_max || k[CMM_Y] > y_max || k[CMM_M] > m_max || k[CMM_C] > c_max) continue;
    // Grey 0 allows no C, M or Y at all, so the tone has to come from K and the light inks.
    if (grey == 0 && (k[CMM_C] || k[CMM_M] || k[CMM_Y])) continue;
    int64_t d = colour_distance(e, *target);
    if (grey >= 0) {
      const int64_t gc = grey - k[CMM_C], gm = grey - k[CMM_M], gy = grey - k[CMM_Y];
      // Pulls C, M and Y toward the grey amount at a quarter of their squared distance: with grey
      // 64, C at 96 adds 1024 / 4 = 256, as much as a colour gap of 16.
      d += (gc * gc + gm * gm + gy * gy) >> 2;
    }
    if (d < bd) bd = d, best = i;
  }
  return best;
}

// One invalid source makes the result invalid, and its other fields then keep their old contents.
// The added 1 rounds halves up; the versions for four and eight entries follow the same rules.
void cmm_class::average2(cmm_entry *d, const cmm_entry *a, const cmm_entry *b) {
  const cmm_entry *s[8] = {a, b};
  if (!a->valid || !b->valid) {
    d->valid = 0;
    return;
  }
  for (int i = 0; i < 9; ++i) d->ink[i] = (s[0]->ink[i] + s[1]->ink[i] + 1) >> 1;
  for (int i = 0; i < 3; ++i) d->colour[i] = (s[0]->colour[i] + s[1]->colour[i] + 1) >> 1;
  d->valid = 1;
}

void cmm_class::average4(cmm_entry *d, const cmm_entry *a, const cmm_entry *b, const cmm_entry *c, const cmm_entry *e) {
  const cmm_entry *s[4] = {a, b, c, e};
  for (const cmm_entry *x : s)
    if (!x->valid) {
      d->valid = 0;
      return;
    }
  for (int i = 0; i < 9; ++i) d->ink[i] = (s[0]->ink[i] + s[1]->ink[i] + s[2]->ink[i] + s[3]->ink[i] + 2) >> 2;
  for (int i = 0; i < 3; ++i)
    d->colour[i] = (s[0]->colour[i] + s[1]->colour[i] + s[2]->colour[i] + s[3]->colour[i] + 2) >> 2;
  d->valid = 1;
}

void cmm_class::average8(cmm_entry *d, const cmm_entry *const *s) {
  for (int k = 0; k < 8; ++k)
    if (!s[k]->valid) {
      d->valid = 0;
      return;
    }
  for (int i = 0; i < 9; ++i) {
    int sum = 4;
    for (int k = 0; k < 8; ++k) sum += s[k]->ink[i];
    d->ink[i] = sum >> 3;
  }
  for (int i = 0; i < 3; ++i) {
    int sum = 4;
    for (int k = 0; k < 8; ++k) sum += s[k]->colour[i];
    d->colour[i] = sum >> 3;
  }
  d->valid = 1;
}

// Expands the 3 x 3 x 3 block around index into 5 x 5 x 5 nodes at half the spacing. src and dst
// must be different buffers, and n has to be at least 3 for the block to fit.
void cmm_class::refine_grid(const cmm_entry *src, cmm_entry *dst, int index, int n) {
  int x = index / (n * n), y = (index / n) % n, z = index % n;
  auto inner = [n](int v) { return v < 1 ? 1 : v > n - 2 ? n - 2 : v; };
  // On a face the centre moves one node inward, so in a grid of 9 the node (8, 4, 0) uses (7, 4,
  // 1). The chosen node is still inside the block, but not at its middle.
  x = inner(x), y = inner(y), z = inner(z);
  auto at = [&](int i, int j, int k) { return &src[(z - 1 + k) + n * ((y - 1 + j) + n * (x - 1 + i))]; };
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 5; ++k) {
        cmm_entry *d = &dst[k + 5 * (j + 5 * i)];
        // An even coordinate falls on a source node, an odd one halfway between two. The number of
        // odd axes therefore decides whether 1, 2, 4 or 8 nodes are averaged.
        const int odd = (i & 1) + (j & 1) + (k & 1);
        const int i0 = i / 2, j0 = j / 2, k0 = k / 2;
        const int i1 = i0 + (i & 1), j1 = j0 + (j & 1), k1 = k0 + (k & 1);
        if (odd == 0) {
          *d = *at(i0, j0, k0);
        } else if (odd == 1) {
          average2(d, at(i0, j0, k0), at(i1, j1, k1));
        } else if (odd == 2) {
          // the two odd axes span the four corners; the even axis stays
          const cmm_entry *c[4];
          int q = 0;
          for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) {
              int ii = i0, jj = j0, kk = k0;
              if (!(i & 1)) jj = b ? j1 : j0, kk = a ? k1 : k0;
              else if (!(j & 1)) ii = a ? i1 : i0, kk = b ? k1 : k0;
              else ii = a ? i1 : i0, jj = b ? j1 : j0;
              c[q++] = at(ii, jj, kk);
            }
          average4(d, c[0], c[1], c[2], c[3]);
        } else {
          const cmm_entry *c[8];
          for (int q = 0; q < 8; ++q) c[q] = at(q & 4 ? i1 : i0, q & 2 ? j1 : j0, q & 1 ? k1 : k0);
          average8(d, c);
        }
      }
}

// Replaces target by the best entry found, colour included, so afterwards it holds the colour of
// the chosen recipe rather than the one asked for.
void cmm_class::search_stable(cmm_entry *target, int limit, int grey) {
  if (!stable[0] || !stable[1] || !stable[2]) return;
  int i = nearest_entry_limited(stable[0], CMM_STABLE_SIZE, target, limit, grey);
  if (i < 0) {
    // nothing printable in the grid: the unlimited nearest entry stands in
    g_os->errormessage("cmm::search_stable: no entry within the ink limit %d", limit);
    i = nearest_entry(stable[0], CMM_STABLE_SIZE, target);
    *target = stable[0][i];
    return;
  }
  refine_grid(stable[0], stable[1], i, 9);
  cmm_entry *last = stable[1], *next = stable[2];
  // The first refinement brings the spacing from 32 to 16, and these rounds bring it to 8, 4, 2
  // and 1. The limits are tested again each time because the new nodes have inks of their own.
  for (int round = 0; round < 4; ++round) {
    // the chosen entry is an even node of the refined grid, so one always qualifies
    i = nearest_entry_limited(last, 125, target, limit, grey);
    // 62 is the middle of the 5 x 5 x 5 block: 2 + 5 * (2 + 5 * 2).
    if (i < 0) i = 62;
    refine_grid(last, next, i, 5);
    cmm_entry *t = last;
    // Swapping the pointers makes the finer grid the next source, so two buffers serve all rounds.
    last = next, next = t;
  }
  i = nearest_entry_limited(last, 125, target, limit, grey);
  if (i < 0) i = 62;
  *target = last[i];
}

// The caller's ink amounts are replaced along with the colour. refine_grid runs six times in all,
// so the last candidates are 1/64 of a table step apart, before rounding to whole ink values.
void cmm_class::search_cmytable(cmm_entry *target) {
  if (!cmytable || !stable[1] || !stable[2]) return;
  int i = nearest_entry(cmytable, grid_entries, target);
  refine_grid(cmytable, stable[1], i, grid_steps);
  cmm_entry *last = stable[1], *next = stable[2];
  for (int round = 0; round < 5; ++round) {
    i = nearest_entry(last, 125, target);
    refine_grid(last, next, i, 5);
    cmm_entry *t = last;
    last = next, next = t;
  }
  *target = last[nearest_entry(last, 125, target)];
}
