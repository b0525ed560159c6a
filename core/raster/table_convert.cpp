// The pixel conversion: one input pixel of four 12-bit components to the ink amounts
// of every output channel, through the grey curves, the direct channels, the simple
// grey path or the colour-match grid and the channel format's ink mapping.
#include <algorithm>
#include <cstring>

#include "core/os/core.h"
#include "core/raster/table.h"
#include "core/raster/table_tetra.h"

namespace {

// split tables for channels that have no light/dark split: a dark ink keeps its
// amount, a light ink gets none
struct split_standins {
  // Both arrays are indexed by a 15-bit ink amount, 0 to 32767, the same range the ink curves
  // deliver, so a curve result can be used as the index directly.
  uint16_t identity[TABLE_SPLIT_SIZE];
  uint16_t zero[TABLE_SPLIT_SIZE];
  constexpr split_standins() : identity(), zero() {
    for (int i = 0; i < TABLE_SPLIT_SIZE; ++i) identity[i] = static_cast<uint16_t>(i);
  }
};
constexpr split_standins k_standins;

// Everything used as an index into a 4096-entry curve goes through this clamp or must already be
// within 0-4095.
inline int c12(int v) { return v < 0 ? 0 : v > 4095 ? 4095 : v; }
inline int sub0(int a, int b) { return a > b ? a - b : 0; }
// f is the 16-bit fraction of a 16.16 position, and 0x8000 rounds to nearest: lo 100, hi 201, f
// 0x8000 gives 151. With 12-bit end points the product stays inside int, which is one reason
// choose_path bounds the grid entries.
inline int lerp16(int lo, int hi, int f) { return lo + ((f * (hi - lo) + 0x8000) >> 16); }

bool is_light_ink(int ink) { return ink >= 8 && ink <= 11; }

// The tetrahedra of the RGB grid by (fr >= fg) | (fg >= fb) << 1 | (fr >= fb) << 2:
// the axes (0 red, 1 green, 2 blue) in the order in which the corners are walked.
struct tetra_table {
  uint8_t axes[8][3];
  constexpr tetra_table() : axes() {
    // Codes 3 and 4 contradict themselves and cannot arise from real fractions, but they still get
    // a valid order. Example: fr 1000, fg 3000, fb 2000 sets the fg >= fb bit alone, so code 2
    // gives green, blue, red, the descending order of the fractions. Three equal fractions give
    // code 7 and the order red, green, blue.
    for (int code = 0; code < 8; ++code) {
      const bool rg = code & 1, gb = code & 2, rb = code & 4;
      const uint8_t *pick;
      const uint8_t orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}};
      if (rg && gb)
        pick = orders[0];
      else if (rb && !gb)
        pick = orders[1];
      else if (rb)
        pick = orders[2];
      else if (rg)
        pick = orders[3];
      else if (!gb)
        pick = orders[4];
      else
        pick = orders[5];
      for (int k = 0; k < 3; ++k) axes[code][k] = pick[k];
    }
  }
};
constexpr tetra_table k_tetra_table;
constexpr const uint8_t (&k_tetra)[8][3] = k_tetra_table.axes;

}  // namespace

namespace {
// Scales 0-255 to 0-4095 with rounding, so that both ends are hit exactly: 0 stays 0, 128 becomes
// 2056 and 255 becomes 4095.
inline int widen8(int v) { return (v * 4095 + 127) / 255; }
inline int widen16(int v) { return static_cast<int>((static_cast<int64_t>(v) * 4095 + 32767) / 65535); }
}  // namespace

// Fixes everything the per-pixel code would otherwise have to test again: the path, the grid mode,
// the interleaved grid, the axis tables and the split pointers. It has to run again whenever the
// curves, the flags, the parameters, the brightness curve or the grids change, because the
// converters read these cached results.
int table_class::choose_path() {
  cmyk = (flags & TABLE_INPUT_MASK) == 1 ? 1 : 0;
  format = curves ? curves->channelformat : 0;
  logged_unsupported = 0;
  // With PATH_NONE the converters return without touching the output, so a page lacking curves or
  // a brightness curve must not rely on them to clear it.
  if (!curves || !userbrightness) {
    path = PATH_NONE;
    return RES_OK;
  }
  // The order of the tests is the priority: grey mode wins over direct channels, and both win over
  // the table kind.
  if (curves->grey_mode)
    path = PATH_GREY_CURVES;
  else if (curves->direct_channels)
    path = PATH_DIRECT;
  else if (curves->kind < 2 || curves->kind == 7)
    path = PATH_SIMPLE;
  else
    path = PATH_GRID;
  // A CMYK profile chart falls through to GRID_NONE, since the second test demands non-CMYK input.
  // Its components then reach the ink mapping without passing through a grid.
  if (cmyk && params.match_on && !(flags & TABLE_PROFILE_CHART))
    grid_mode = GRID_CMYK;
  else if (!cmyk && params.match_on)
    grid_mode = GRID_RGB;
  else
    grid_mode = GRID_NONE;
  // grid entries are 12-bit; whatever the engine or the file wrote is bounded once here
  const int entries = grid_mode == GRID_CMYK ? TABLE_GRID_ENTRIES : TABLE_RGB_ENTRIES;
  for (int c = 0; c < grid_nchannels; ++c)
    if (grid[c])
      for (int i = 0; i < entries; ++i)
        if (grid[c][i] > 4095) grid[c][i] = 4095;
  // one cache line holds all channels of a grid point
  if (packed_grid) g_support->memfree(packed_grid);
  // Cleared before the new allocation, so that a page without a grid, or a failed allocation, does
  // not keep a pointer to freed memory.
  packed_grid = nullptr;
  if (grid_mode != GRID_NONE && grid_nchannels > 0) {
    packed_grid = static_cast<uint16_t *>(
        g_support->newmem(static_cast<uint32_t>((entries * grid_nchannels + TETRA_LANES) * 2), "table_class::choose_path(packed_grid)"));
    // The path has already been chosen as PATH_GRID or another one at this point, so after this
    // error no pixel of the page may be converted: the grid path would read through a null
    // packed_grid.
    if (!packed_grid) return RES_NO_MEMORY;
    // the vector kernel reads all its lanes of the last point
    memset(packed_grid + entries * grid_nchannels, 0, TETRA_LANES * 2);
    // A channel without a grid of its own is packed as zeros, which keeps the stride at
    // grid_nchannels and makes that channel contribute no ink.
    for (int i = 0; i < entries; ++i)
      for (int c = 0; c < grid_nchannels; ++c) packed_grid[i * grid_nchannels + c] = grid[c] ? grid[c][i] : 0;
  }
  // The axis runs from light to dark: a curve value of 4095 gives position 0, and 0 gives exactly
  // 16.0, the last of 17 nodes. A curve value of 3071 gives 262208, which is node 4 with fraction
  // 64. The curve must stay within 0-4095, or the position leaves the grid. The product for 4095
  // exceeds 32 bits, hence the 64-bit arithmetic.
  for (int x = 0; x < TABLE_CURVE_SIZE; ++x)
    rgb_axis[x] = static_cast<uint32_t>(static_cast<int64_t>(4095 - userbrightness[x]) * 1048576 / 4095);
  // Folds widening and the brightness curve into one lookup for 8-bit pixels; convert_run uses it
  // and gets the same position as the 12-bit route.
  for (int v = 0; v < 256; ++v) rgb_axis8[v] = rgb_axis[c12(widen8(v))];
  for (int c = 0; c < TABLE_CHANNELS; ++c) {
    // curves->channel is consulted just for the page's own channels. Those beyond get ink -1 and
    // so the identity table, which keeps every split pointer valid when a format's rule reads it.
    const int ink = c < nchannels ? curves->channel[c].color : -1;
    split[c] = tables[12 + c] ? tables[12 + c] : is_light_ink(ink) ? k_standins.zero : k_standins.identity;
  }
  return RES_OK;
}


// For a page in dtf mode the order matters: clear, convert the colours, then let compute_dtf_white
// write its channels over the result. Clearing first gives a defined value to channels that the
// colour mapping leaves alone. The array needs room for nchannels values.
void table_class::convert_color8(int a, int b, int c, int d, uint16_t *out) {
  if (curves && curves->dtf_mode) memset(out, 0, static_cast<size_t>(nchannels) * 2);
  const int wa = widen8(a), wb = widen8(b), wc = widen8(c), wd = widen8(d);
  convert_rgb_channels(wa, wb, wc, wd, out);
  if (curves && curves->dtf_mode) compute_dtf_white(wa, wb, wc, wd, out);
}

void table_class::convert_color16(int a, int b, int c, int d, uint16_t *out) {
  if (curves && curves->dtf_mode) memset(out, 0, static_cast<size_t>(nchannels) * 2);
  const int wa = widen16(a), wb = widen16(b), wc = widen16(c), wd = widen16(d);
  convert_rgb_channels(wa, wb, wc, wd, out);
  if (curves && curves->dtf_mode) compute_dtf_white(wa, wb, wc, wd, out);
}

// Passes out straight to the mapping, which may write beyond nchannels, so the array must hold
// TABLE_CHANNELS values even on a page with fewer channels.
void table_class::convert_color8_full(int a, int b, int c, int d, uint16_t *out) {
  if (curves && curves->dtf_mode) memset(out, 0, TABLE_CHANNELS * 2);
  const int wa = widen8(a), wb = widen8(b), wc = widen8(c), wd = widen8(d);
  convert_full(wa, wb, wc, wd, out);
  if (curves && curves->dtf_mode) compute_dtf_white(wa, wb, wc, wd, out);
}

void table_class::convert_color16_full(int a, int b, int c, int d, uint16_t *out) {
  if (curves && curves->dtf_mode) memset(out, 0, TABLE_CHANNELS * 2);
  const int wa = widen16(a), wb = widen16(b), wc = widen16(c), wd = widen16(d);
  convert_full(wa, wb, wc, wd, out);
  if (curves && curves->dtf_mode) compute_dtf_white(wa, wb, wc, wd, out);
}

template <typename P, int (*widen)(int)>
void table_class::convert_run(const P *const *pixels, uint32_t count, uint16_t (*out)[TABLE_CHANNELS]) {
  // The vector route must give the same inks as convert_full for each pixel; a change to the grid
  // lookup or the mapping has to be made in both.
  const int n = grid_nchannels;
  const bool dtf = curves && curves->dtf_mode;
  // The kernel handles a 17-node RGB grid whose channels fit its lanes. CMYK grids, the other
  // paths, dtf pages and machines without the kernel are converted pixel by pixel.
  if (path != PATH_GRID || grid_mode != GRID_RGB || n > TETRA_LANES || n <= 0 || dtf || !tetra_available()) {
    for (uint32_t i = 0; i < count; ++i) {
      // Cleared here because the single-pixel calls can leave channels unwritten; map_run_f clears
      // its rows for the same reason, so both routes return full, defined rows.
      memset(out[i], 0, TABLE_CHANNELS * 2);
      if constexpr (sizeof(P) == 1)
        convert_color8_full(pixels[i][0], pixels[i][1], pixels[i][2], pixels[i][3], out[i]);
      else
        convert_color16_full(pixels[i][0], pixels[i][1], pixels[i][2], pixels[i][3], out[i]);
    }
    return;
  }
  // the grid road of convert_full: the tetrahedra of the whole run first
  constexpr uint32_t kRun = 64;
  // Jobs and results live on the stack, so the run is cut into blocks of at most 64 pixels: 150
  // pixels are handled as 64, 64 and 22.
  tetra_job jobs[kRun];
  alignas(32) int16_t values[kRun][TETRA_LANES];
  for (uint32_t from = 0; from < count; from += kRun) {
    const uint32_t m = count - from < kRun ? count - from : kRun;
    for (uint32_t i = 0; i < m; ++i) {
      const P *px = pixels[from + i];
      uint32_t qr, qg, qb;
      if constexpr (sizeof(P) == 1) {
        qr = rgb_axis8[px[1]], qg = rgb_axis8[px[2]], qb = rgb_axis8[px[3]];
      } else {
        qr = rgb_axis[c12(widen(px[1]))], qg = rgb_axis[c12(widen(px[2]))], qb = rgb_axis[c12(widen(px[3]))];
      }
      const int ir = static_cast<int>(qr >> 16), ig = static_cast<int>(qg >> 16), ib = static_cast<int>(qb >> 16);
      const int fr = static_cast<int>(qr & 0xFFFF), fg = static_cast<int>(qg & 0xFFFF), fb = static_cast<int>(qb & 0xFFFF);
      // The steps to the next node are 289 (17 x 17), 17 and 1 points, times the channels per
      // point. At node 16 the step is 0, so the lookup stays on the last node instead of reading
      // past the grid.
      const int sr = ir < 16 ? 289 * n : 0, sg = ig < 16 ? 17 * n : 0, sb = ib < 16 ? n : 0;
      // the axes in the order of the tetrahedron (k_tetra), picked by selection
      const bool rg = fr >= fg, gb = fg >= fb, rb = fr >= fb;
      // a0 is the axis with the largest fraction and a2 the one with the smallest. The tests must
      // keep the order used in k_tetra; otherwise ties pick another tetrahedron and a run can
      // differ from the single-pixel lookup.
      const int a0 = rg && gb ? 0 : rb && !gb ? 0 : rb ? 1 : rg ? 2 : !gb ? 2 : 1;
      const int a2 = rg && gb ? 2 : rb && !gb ? 1 : rb ? 2 : rg ? 1 : !gb ? 0 : 0;
      // The axis numbers 0, 1 and 2 add up to 3, so the middle axis is what the other two leave.
      const int a1 = 3 - a0 - a2;
      auto pick = [](int a, int x, int y, int z) { return a == 0 ? x : a == 1 ? y : z; };
      tetra_job &j = jobs[i];
      // The highest node, 16 on all axes, gives point 4912, the last of the 4913.
      j.base = (289 * ir + 17 * ig + ib) * n;
      // The offsets are cumulative from the base point: o1 after one step, o2 after two, o3 at the
      // opposite corner of the cell. The weights w1 to w3 are the fractions in the same order of
      // axes.
      j.o1 = pick(a0, sr, sg, sb);
      j.o2 = j.o1 + pick(a1, sr, sg, sb);
      j.o3 = sr + sg + sb;
      j.w1 = pick(a0, fr, fg, fb), j.w2 = pick(a1, fr, fg, fb), j.w3 = pick(a2, fr, fg, fb);
    }
    tetra_run(packed_grid, jobs, m, values);
    int a[kRun];
    // Component a takes no part in the grid lookup but is still needed by the mapping, where
    // format 7 chooses its channels by it.
    for (uint32_t i = 0; i < m; ++i) a[i] = c12(widen(pixels[from + i][0]));
    map_run(a, values, m, out + from);
  }
}

void table_class::convert_color8_run(const uint8_t *const *pixels, uint32_t count, uint16_t (*out)[TABLE_CHANNELS]) {
  convert_run<uint8_t, widen8>(pixels, count, out);
}

void table_class::convert_color16_run(const uint16_t *const *pixels, uint32_t count, uint16_t (*out)[TABLE_CHANNELS]) {
  convert_run<uint16_t, widen16>(pixels, count, out);
}

void table_class::convert_rgb_channels(int a, int b, int c, int d, uint16_t *out_values) {
  if (path == PATH_NONE) return;
  // every format writes into a full set of channels; the caller's array holds nchannels
  uint16_t out[TABLE_CHANNELS];
  // Copying the caller's values in first means that channels the mapping does not write come back
  // unchanged rather than as uninitialised stack contents. nchannels must not exceed
  // TABLE_CHANNELS.
  memcpy(out, out_values, static_cast<size_t>(nchannels) * 2);
  convert_full(a, b, c, d, out);
  memcpy(out_values, out, static_cast<size_t>(nchannels) * 2);
}

void table_class::convert_full(int a, int b, int c, int d, uint16_t *out) {
  if (path == PATH_NONE) return;
  // The clamp here is what lets the paths below, including grid_channels, use the components as
  // table indexes without further checks.
  a = c12(a), b = c12(b), c = c12(c), d = c12(d);
  const uint16_t *B = userbrightness;
  const uint16_t *const *G = tables;

  switch (path) {
    case PATH_GREY_CURVES: {
      // The three weighted parts must not add up to more than 4095, as their sum indexes the
      // brightness curve. The grey tables are indexed by darkness, so white reads entry 0 and
      // black reads entry 4095.
      const int L = B[weight[0][b] + weight[1][c] + weight[2][d]];
      for (int i = 0; i < nchannels; ++i) out[i] = grey_table[i][4095 - L];
      break;
    }
    case PATH_DIRECT:
      if (cmyk) {
        // The brightness curve works on light, so an ink component is inverted, looked up and
        // inverted back. With a neutral curve 1000 becomes 3095 and then 1000 again.
        out[0] = G[0][4095 - B[4095 - a]];
        out[1] = G[1][4095 - B[4095 - b]];
        out[2] = G[2][4095 - B[4095 - c]];
        out[3] = G[3][4095 - B[4095 - d]];
      } else {
        out[0] = G[0][4095 - B[b]];
        out[1] = G[1][4095 - B[c]];
        out[2] = G[2][4095 - B[d]];
      }
      break;
    case PATH_SIMPLE: {
      int R;
      if (curves->grey_source) {
        // One component alone supplies the grey value, numbered from 1 for a. On RGB pages a
        // source outside 2-4 gives the constant B[0], whatever the pixel holds.
        const int src = curves->grey_source;
        if (cmyk)
          R = src == 2 ? B[4095 - b] : src == 3 ? B[4095 - c] : src == 4 ? B[4095 - d] : B[4095 - a];
        else
          R = src == 2 ? B[b] : src == 3 ? B[c] : src == 4 ? B[d] : B[0];
      } else if (flags & TABLE_INKVOLUME_CHART) {
        // Makes x below equal to a, so the chart's amounts reach the ink curves without the
        // brightness curve altering them.
        R = 4095 - a;
      } else {
        const int l = weight[0][b] + weight[1][c] + weight[2][d];
        // On CMYK input the black component is added to the weighted inks and the sum is capped
        // before inversion: 3000 plus 2000 counts as 4095 and reads B[0].
        R = cmyk ? B[4095 - std::min(l + a, 4095)] : B[l];
        // Reduces the pixel to black or white. The comparison is strict, so a value equal to the
        // threshold becomes 0, which is full ink. Pixels taken from a grey source or an ink-volume
        // chart do not come through here.
        if (!curves->screen_test && (curves->kind == 0 || curves->kind == 7))
          R = static_cast<int>(bw_threshold) < R ? 4095 : 0;
      }
      // R is light, while the ink curves are indexed by darkness.
      const int x = 4095 - R;
      if (curves->kind == 7) {
        for (int i = 0; i < nchannels; ++i) out[i] = ((curves->channel_mask >> i) & 1) ? G[i][x] : 0;
      } else if (format == 0) {
        out[0] = G[0][x];
      } else if ((flags & TABLE_MIX_BLACK) && nchannels > 3) {
        // The black channel is left empty and the grey is carried by channels 1 to 3.
        out[0] = 0;
        out[1] = G[1][x];
        out[2] = G[2][x];
        out[3] = G[3][x];
      } else {
        // Three values are written whatever nchannels is, one of the cases for which out has to be
        // a full set of channels.
        out[0] = G[0][x];
        out[1] = G[1][x];
        out[2] = G[2][x];
      }
      break;
    }
    case PATH_GRID: {
      int e[TABLE_CHANNELS];
      int type;
      grid_channels(a, b, c, d, e, &type);
      // Types 1 and 2 hold three inks and need black generated from them; the other types bring
      // their own black and go to map_grid.
      if (type == 1 || type == 2)
        map_three(a, e, out);
      else
        map_grid(a, e, type, out);
      break;
    }
    default:
      break;
  }
}

// Fills e with 12-bit ink values and reports through type how they are laid out: the table's type
// when a grid was used, otherwise 1 for RGB and 3 for CMYK. Without a grid just the first three or
// four entries are set, so a caller may read no more than the type stands for.
void table_class::grid_channels(int a, int b, int c, int d, int *e, int *type) {
  const int n = grid_nchannels;
  for (int i = n; i < TABLE_CHANNELS; ++i) e[i] = 0;
  const uint16_t *B = userbrightness;
  if (grid_mode == GRID_CMYK) {
    int idx[4], fr[4];
    const int v[4] = {a, b, c, d};
    for (int k = 0; k < 4; ++k) {
      // 160 turns a component into a 16.16 position on 11 nodes: 1000 gives 160000, node 2 with
      // fraction 28928. 4095 x 160 is 655200, just short of node 10, so full ink is set to the
      // last node by hand. No brightness curve is applied on this route.
      if (v[k] >= 4095) {
        idx[k] = 10;
        fr[k] = 0;
      } else {
        int p = v[k] * 160;
        idx[k] = p >> 16;
        fr[k] = p & 0xFFFF;
      }
    }
    // As on the RGB grid, the step is 0 on the last node so that no read passes the end. The
    // strides are 11 cubed, 11 squared, 11 and 1 points.
    const int ua = idx[0] < 10 ? 1331 * n : 0, ub = idx[1] < 10 ? 121 * n : 0, uc = idx[2] < 10 ? 11 * n : 0;
    const int ud = idx[3] < 10 ? n : 0;
    const int base = (1331 * idx[0] + 121 * idx[1] + 11 * idx[2] + idx[3]) * n;
    // Interpolates between the 16 corners of the four-dimensional cell, first along d, then c, b
    // and a, which takes 15 lerp16 calls per channel. Each call rounds, so changing the order of
    // the axes can change results slightly.
    for (int ch = 0; ch < n; ++ch) {
      const uint16_t *q = packed_grid + base + ch;
      int s[2];
      for (int ia = 0; ia < 2; ++ia) {
        int t[2];
        for (int ib = 0; ib < 2; ++ib) {
          const uint16_t *r = q + (ia ? ua : 0) + (ib ? ub : 0);
          int lo = lerp16(r[0], r[ud], fr[3]);
          int hi = lerp16(r[uc], r[uc + ud], fr[3]);
          t[ib] = lerp16(lo, hi, fr[2]);
        }
        s[ia] = lerp16(t[0], t[1], fr[1]);
      }
      e[ch] = c12(lerp16(s[0], s[1], fr[0]));
    }
    *type = table.type;
    return;
  }
  if (grid_mode == GRID_RGB) {
    const uint32_t qr = rgb_axis[b], qg = rgb_axis[c], qb = rgb_axis[d];
    const int ir = static_cast<int>(qr >> 16), ig = static_cast<int>(qg >> 16), ib = static_cast<int>(qb >> 16);
    const int fr = static_cast<int>(qr & 0xFFFF), fg = static_cast<int>(qg & 0xFFFF), fb = static_cast<int>(qb & 0xFFFF);
    const int sr = ir < 16 ? 289 * n : 0, sg = ig < 16 ? 17 * n : 0, sb = ib < 16 ? n : 0;
    // the tetrahedron, looked up from the three comparisons instead of branching on
    // them (the order of the tests decides ties): the axes in the order of their weights
    const int code = (fr >= fg ? 1 : 0) | (fg >= fb ? 2 : 0) | (fr >= fb ? 4 : 0);
    const uint8_t *axes = k_tetra[code];
    const int f[3] = {fr, fg, fb}, st[3] = {sr, sg, sb};
    const int o1 = st[axes[0]], o2 = o1 + st[axes[1]];
    const int w1 = f[axes[0]], w2 = f[axes[1]], w3 = f[axes[2]];
    const int o3 = sr + sg + sb;
    const uint16_t *q = packed_grid + (289 * ir + 17 * ig + ib) * n;
    for (int ch = 0; ch < n; ++ch, ++q) {
      // Walks from the base point to the opposite corner of the cell and adds the change along
      // each edge, weighted by that axis's fraction. With q0 1000, q1 1400, q2 1200 and weights
      // 0x8000, 0x4000 and 0 the result is 1000 + 200 - 50 = 1150. The terms are rounded
      // separately, so the sum is clamped.
      const int q0 = q[0], q1 = q[o1], q2 = q[o2], q3 = q[o3];
      int v = q0 + ((w1 * (q1 - q0) + 0x8000) >> 16) + ((w2 * (q2 - q1) + 0x8000) >> 16) + ((w3 * (q3 - q2) + 0x8000) >> 16);
      e[ch] = c12(v);
    }
    *type = table.type;
    return;
  }
  // Without a grid the components become inks directly, corrected by the brightness curve. RGB
  // yields three inks as their complements, and map_three then generates the black.
  if (cmyk) {
    e[0] = 4095 - B[4095 - a];
    e[1] = 4095 - B[4095 - b];
    e[2] = 4095 - B[4095 - c];
    e[3] = 4095 - B[4095 - d];
    *type = 3;
  } else {
    e[0] = 4095 - B[b];
    e[1] = 4095 - B[c];
    e[2] = 4095 - B[d];
    *type = 1;
  }
}

// Three-channel grids: black generation with UCR, then the light inks.
void table_class::map_three(int a, const int *e, uint16_t *out) {
  const uint16_t *const *G = tables;
  const uint16_t *const *U = tables + 24;
  const uint16_t *const *S = split;
  const int C = e[0], M = e[1], Y = e[2];
  // Formats 2 and 28 have no generated black. Format 28 leaves channel 0 as the caller set it.
  if (format == 2) {
    out[0] = G[0][C], out[1] = G[1][M], out[2] = G[2][Y];
  } else if (format == 28) {
    out[1] = G[1][C], out[2] = G[2][M], out[3] = G[3][Y];
  } else {
    // k is the grey share common to the three inks and indexes all four UCR tables: inks of 3000,
    // 2000 and 2500 give k = 2000. The first table returns the black to add, the others what to
    // take from each colour.
    const int k = std::min(C, std::min(M, Y));
    // inks taken out by UCR never go below 0
    const int K1 = U[0][k];
    // The reduction is taken after the ink curve, so the UCR tables must hold 15-bit ink amounts
    // made for these same curves.
    const int C1 = sub0(G[1][C], U[1][k]);
    const int M1 = sub0(G[2][M], U[2][k]);
    const int Y1 = sub0(G[3][Y], U[3][k]);
    out[0] = static_cast<uint16_t>(K1), out[1] = static_cast<uint16_t>(C1);
    out[2] = static_cast<uint16_t>(M1), out[3] = static_cast<uint16_t>(Y1);
    switch (format) {
      case 3:
        break;
      case 4:
        // A split table is indexed with the ink amount left after UCR, and one amount feeds both
        // the dark and the light channel. C1 and M1 are kept as separate values because out[1] and
        // out[2] are overwritten here.
        out[4] = S[4][C1], out[5] = S[5][M1], out[1] = S[1][C1], out[2] = S[2][M1];
        break;
      case 5:
        out[4] = S[4][C1], out[5] = S[5][M1], out[1] = S[1][C1], out[2] = S[2][M1];
        out[6] = S[6][Y1], out[3] = S[3][Y1];
        break;
      case 7:
        // A non-zero a moves the whole pixel to channels 4 to 6, using the inks before UCR;
        // otherwise those channels stay empty.
        if (a) {
          out[0] = out[1] = out[2] = out[3] = 0;
          out[4] = G[4][C], out[5] = G[5][M], out[6] = G[6][Y];
        } else {
          out[4] = out[5] = out[6] = 0;
        }
        break;
      case 8:
        out[4] = S[4][K1], out[5] = S[5][C1], out[6] = S[6][M1];
        out[0] = S[0][K1], out[1] = S[1][C1], out[2] = S[2][M1];
        break;
      case 16:
        out[4] = S[4][K1], out[0] = S[0][K1];
        break;
      // A three-ink grid carries no values for the further inks of these formats, so they print
      // with black and the three colours alone.
      case 6: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 17: case 18: case 19:
      case 20: case 21: case 23: case 24: case 25: case 26: case 27: case 31: case 32:
        for (int i = 4; i < TABLE_CHANNELS; ++i) out[i] = 0;
        break;
      default:
        if (!logged_unsupported) {
          logged_unsupported = 1;
          g_os->errormessage("table_class::convert_rgb_channels: unknown channelformat");
        }
        break;
    }
  }
  // Has to come last, since the rules above refill the channels it clears.
  channel_switch(out);
}

void table_class::channel_switch(uint16_t *out) {
  if (disable_switch != 1) return;
  const int ey = params.enable_yellow, em = params.enable_magenta, ec = params.enable_cyan, ek = params.enable_black;
  // The position of each ink depends on the format: 2 has cyan, magenta and yellow in channels
  // 0-2, 28 has them in 1-3, and the others have black in front.
  if (format == 2) {
    if (!ec) out[0] = 0;
    if (!em) out[1] = 0;
    if (!ey) out[2] = 0;
    return;
  }
  if (format == 28) {
    if (!ec) out[1] = 0;
    if (!em) out[2] = 0;
    if (!ey) out[3] = 0;
    return;
  }
  if (!ek) out[0] = 0;
  if (!ec) out[1] = 0;
  if (!em) out[2] = 0;
  if (!ey) out[3] = 0;
  if (format == 4) {
    if (!ec) out[4] = 0;
    if (!em) out[5] = 0;
  } else if (format == 5) {
    if (!ec) out[4] = 0;
    if (!em) out[5] = 0;
    if (!ey) out[6] = 0;
  } else if (format == 6) {
    if (!ek) out[4] = 0;
    if (!ec) out[5] = 0;
    if (!em) out[6] = 0;
    if (!ey) out[7] = 0;
  }
}

// Grids of four and more channels: the channel format's ink mapping.
template <int F>
void table_class::map_grid_f(int a, const int *e, int T, uint16_t *out) {
  // F is the channel format fixed at compile time and T the type of the grid that produced e. T
  // decides how many values of e are valid; the extra ones stay 0 for types that lack them. Types
  // that are not handled return before anything is written, so out keeps its earlier contents.
  const uint16_t *const *G = tables;
  const uint16_t *const *S = split;
  const int K = e[0], C = e[1], M = e[2], Y = e[3];
  int E4 = 0, E5 = 0, E6 = 0, E7 = 0, E8 = 0;
  switch (T) {
    case 3:
      break;
    case 4: case 29:
      E4 = e[4], E5 = e[5];
      break;
    case 5: case 8: case 14: case 30:
      E4 = e[4], E5 = e[5], E6 = e[6];
      break;
    case 13:
      E4 = e[4], E5 = e[5], E6 = e[6], E7 = e[7];
      break;
    case 22:
      E4 = e[4], E5 = e[5], E6 = e[6], E7 = e[7], E8 = e[8];
      break;
    case 16: case 25:
      E4 = e[4];
      break;
    case 6:
      if (!logged_unsupported) {
        logged_unsupported = 1;
        g_os->errormessage("table_class::convert_rgb_channels: KCMYkcmy table not supported");
      }
      return;
    default:
      if (!logged_unsupported) {
        logged_unsupported = 1;
        g_os->errormessage("table_class::convert_rgb_channels: table format not supported");
      }
      return;
  }
  // The mixes below can fall under 0 or exceed 4095, so their results are clamped before the curve
  // lookup; plain grid values are already in range.
  auto g = [G](int i, int x) -> uint16_t { return G[i][c12(x)]; };
  const int P = std::min(M, Y);
  const int Vg = std::min(C, P);
  // N is the share of magenta and yellow that cyan does not neutralise, with yellow counted at
  // half: cyan 400, magenta 1000 and yellow 3000 with E4 at 0 give 1000 - 400 = 600. Gn is the
  // same for cyan and yellow against magenta.
  const int N = std::max(std::min(M, Y >> 1) - std::min(C + (E4 >> 1), P), 0);
  const int Gn = std::max(std::min(C, Y >> 1) - std::min(M + (E5 >> 1), std::min(C, Y)), 0);
  const int K1 = G[0][K], C1 = G[1][C], M1 = G[2][M], Y1 = G[3][Y];
  auto base = [&]() {
    out[0] = static_cast<uint16_t>(K1), out[1] = static_cast<uint16_t>(C1);
    out[2] = static_cast<uint16_t>(M1), out[3] = static_cast<uint16_t>(Y1);
  };
  auto zero = [out](int from, int to) {
    for (int i = from; i <= to; ++i) out[i] = 0;
  };
  const bool overlay = (flags & TABLE_OVERLAY_MASK) != 0;
  // Splits black by fixed break points: light ink alone up to 1028, dark alone above 2569, a
  // cross-fade between. For k = 2000 black is 9720 / 6 = 1620 and light is 569 + 569 / 3 = 758. At
  // 2569 light has reached 0 and black is 2568, so the change to dark alone shows no jump.
  auto light_black = [](int k, int *black, int *light) {
    if (k <= 1028) {
      *light = 3 * k / 2, *black = 0;
    } else if (k > 2569) {
      *light = 0, *black = k;
    } else {
      *black = (10 * k - 10280) / 6;
      *light = 2569 - k + std::min(*black, 2569 - k) / 3;
    }
  };
  auto unsupported_text = [this](const char *text) {
    // Shares its flag with the error messages above, so the first message of either sort silences
    // the rest for the page.
    if (!logged_unsupported) {
      logged_unsupported = 1;
      g_os->printlogfile(text);
    }
  };

  switch (F) {
    case 2: {
      // There is no black channel, so K is added to each colour, and the light inks of a type 4
      // grid count half: C 1000, K 500 and E4 600 make 1800.
      int C2 = C + K + (T == 4 ? E4 >> 1 : 0), M2 = M + K + (T == 4 ? E5 >> 1 : 0);
      out[0] = g(0, std::min(C2, 4095)), out[1] = g(1, std::min(M2, 4095)), out[2] = g(2, std::min(Y + K, 4095));
      break;
    }
    case 28: {
      int C2 = C + K + (T == 4 ? E4 >> 1 : 0), M2 = M + K + (T == 4 ? E5 >> 1 : 0);
      out[1] = g(0, std::min(C2, 4095)), out[2] = g(1, std::min(M2, 4095)), out[3] = g(2, std::min(Y + K, 4095));
      break;
    }
    case 3:
      base();
      // Black is moved into the colours after the curves, in ink amounts, and each sum is capped
      // at full ink.
      if (flags & TABLE_MIX_BLACK) {
        out[1] = static_cast<uint16_t>(std::min(C1 + K1, 32767));
        out[2] = static_cast<uint16_t>(std::min(M1 + K1, 32767));
        out[3] = static_cast<uint16_t>(std::min(Y1 + K1, 32767));
        out[0] = 0;
      }
      break;
    case 4:
      base();
      // A type 4 grid already separates the light inks; for other types they are split off the
      // dark amounts, replacing what base() wrote.
      if (T == 4) {
        out[4] = g(4, E4), out[5] = g(5, E5);
      } else {
        out[4] = S[4][C1], out[5] = S[5][M1], out[1] = S[1][C1], out[2] = S[2][M1];
      }
      break;
    case 5:
      base();
      if (T == 5) {
        out[4] = g(4, E4), out[5] = g(5, E5), out[6] = g(6, E6);
      } else {
        out[4] = S[4][C1], out[5] = S[5][M1], out[6] = S[6][Y1];
        out[1] = S[1][C1], out[2] = S[2][M1], out[3] = S[3][Y1];
      }
      break;
    case 6:
      unsupported_text("table_class::convert_rgb_channels: KCMYkcmy not supported");
      return;
    case 7:
      if (a) {
        zero(0, 3);
        out[4] = G[4][C], out[5] = G[5][M], out[6] = G[6][Y];
      } else {
        base();
        zero(4, 6);
      }
      break;
    case 8:
    case 13:
      base();
      if (F == 13 && T == 3) {
        int black, light;
        light_black(K, &black, &light);
        auto split_fixed = [](int v, int *dark, int *lt) {
          // The same scheme for cyan and magenta with later break points: at 2500 dark is 7500 -
          // 6168 = 1332 and light is 1749 + 444 = 2193. The split acts on grid values, so each
          // part still passes through its own ink curve.
          if (v <= 2056) {
            *lt = 3 * v / 2, *dark = 0;
          } else if (v > 3083) {
            *lt = 0, *dark = v;
          } else {
            *dark = 3 * v - 6168;
            *lt = 9249 - 3 * v + std::min(*dark, 9249 - 3 * v) / 3;
          }
        };
        int dc, lc, dm, lm;
        split_fixed(C, &dc, &lc);
        split_fixed(M, &dm, &lm);
        out[0] = g(0, black), out[1] = g(1, dc), out[2] = g(2, dm), out[3] = G[3][Y];
        // An ink the grid does not supply gets its curve's value for input 0 instead of a literal
        // 0.
        out[4] = g(4, light), out[5] = g(5, lc), out[6] = g(6, lm), out[7] = G[7][0];
      } else if (T == 8) {
        // This grid type supplies two light inks for channels 5 and 6, so black alone has to be
        // split here.
        int black, light;
        light_black(K, &black, &light);
        out[0] = g(0, black), out[4] = g(4, light), out[5] = g(5, E4), out[6] = g(6, E5);
      } else if (T == 13) {
        out[4] = g(4, E4), out[5] = g(5, E5), out[6] = g(6, E6), out[7] = g(7, E7);
      } else if (T == 4) {
        out[4] = G[4][0], out[5] = g(5, E4), out[6] = g(6, E5);
        if (F == 13) out[7] = G[7][0];
      } else {
        out[4] = S[4][K1], out[5] = S[5][C1], out[6] = S[6][M1];
        out[0] = S[0][K1], out[1] = S[1][C1], out[2] = S[2][M1];
      }
      break;
    case 9:
      out[0] = static_cast<uint16_t>(K1), out[1] = static_cast<uint16_t>(C1);
      // The extra ink takes 1.5 N while magenta gives up half of N and yellow all of it. On a type
      // 4 grid, N = 1000 from magenta 1000 and yellow 3000 leaves 500 and 2000 and sends 1500 to
      // channel 6.
      out[2] = g(2, M - (N >> 1)), out[3] = g(3, Y - N);
      if (T == 4)
        out[4] = g(4, E4), out[5] = g(5, E5), out[6] = g(6, N + (N >> 1));
      else
        zero(4, 6);
      break;
    case 10:
      out[1] = g(1, C - (Gn >> 1)), out[2] = g(2, M - (N >> 1)), out[3] = g(3, Y - Gn - N);
      out[0] = static_cast<uint16_t>(K1);
      if (T == 4)
        out[4] = g(4, E4), out[5] = g(5, E5), out[6] = g(6, N + (N >> 1)), out[7] = g(7, Gn + (Gn >> 1));
      else
        zero(4, 7);
      break;
    case 11:
    case 12: {
      // Two secondary inks replace part of the mix, each after taking off the grey share and a
      // margin of 257 that keeps small amounts out. Cyan 2000, magenta 3000, yellow 0 give mb =
      // 1500 - 257 = 1243 and ry = 0, leaving magenta 1757 and cyan 2000 - 621 = 1379.
      const int mb = std::max(std::min(C, M >> 1) - Vg - 257, 0);
      const int ry = std::max(std::min(M >> 1, Y) - Vg - 257, 0);
      const int m3 = std::max(M - mb - ry, 0);
      out[0] = static_cast<uint16_t>(K1), out[1] = g(1, C - (mb >> 1)), out[2] = g(2, m3), out[3] = g(3, Y - (ry >> 1));
      if (T == 3) {
        out[4] = g(4, ry), out[5] = g(5, mb);
        if (F == 12) {
          if (overlay) {
            // t is the sum of the curve inputs of the other six channels. The overlay ink fills it
            // up to 2569: a sum of 1000 gets 1569, and from 2569 on it gets none.
            const int t = C + K + Y + m3 + mb + ry - (mb >> 1) - (ry >> 1);
            out[6] = g(6, std::max(2569 - t, 0));
          } else {
            out[6] = G[6][0];
          }
        }
      } else {
        unsupported_text("table_class::convert_rgb_channels: KCMYRB not supported");
        out[4] = out[5] = 0;
      }
      break;
    }
    case 14:
    case 30:
      base();
      out[4] = g(4, E4), out[5] = g(5, E5), out[6] = g(6, E6);
      break;
    case 15:
      out[0] = static_cast<uint16_t>(K1), out[1] = g(1, C - (Gn >> 1)), out[2] = g(2, M - (N >> 1)), out[3] = g(3, Y - Gn - N);
      if (T == 14)
        out[4] = g(4, E4), out[5] = g(5, E5), out[6] = g(6, E6), out[7] = g(7, N + (N >> 1)), out[8] = g(8, Gn + (Gn >> 1));
      else
        zero(4, 8);
      break;
    case 16:
      base();
      if (T == 16)
        out[4] = g(4, E4);
      else
        out[4] = S[4][K1], out[0] = S[0][K1];
      break;
    case 17:
    case 18: {
      // Works in two steps, the second on what the first left over. With cyan 0, magenta 2000 and
      // yellow 3000: o1 = 1500, m1 = 2000 + 375 - 1500 = 875, r1 = 437. This leaves mm = 438 and
      // yy = 1282; channel 4 gets input 655 and channel 5 gets 2250.
      const int o1 = std::max(std::min(M, Y >> 1) - Vg, 0);
      const int m1 = M + (o1 >> 2) - o1;
      const int r1 = std::max(std::min(m1 >> 1, Y - o1) - Vg, 0);
      const int mm = std::max(m1 - r1, 0);
      const int yy = std::max(Y - o1 - (r1 >> 1), 0);
      out[0] = static_cast<uint16_t>(K1), out[1] = static_cast<uint16_t>(C1), out[2] = g(2, mm), out[3] = g(3, yy);
      if (T == 3) {
        out[4] = g(4, (r1 >> 1) + r1), out[5] = g(5, o1 + (o1 >> 1));
        if (F == 18) {
          if (overlay) {
            const int t = C + K + (r1 >> 1) + r1 + o1 + (o1 >> 1) + yy + mm;
            out[6] = g(6, std::max(2569 - t, 0));
          } else {
            out[6] = G[6][0];
          }
        }
      } else {
        unsupported_text("table_class::convert_rgb_channels: KCMYRO not supported");
        out[4] = out[5] = 0;
      }
      break;
    }
    case 19: {
      // Built like N and Gn but with E5 and E6, to match the order of a type 13 grid. Each extra
      // ink is entered at twice its share, and its two source colours give up half a share each:
      // o2 = 600 becomes 1200 and takes 300 from magenta and from yellow.
      const int o2 = std::max(std::min(M, Y >> 1) - std::min(C + (E5 >> 1), P), 0);
      const int g2 = std::max(std::min(C, Y >> 1) - std::min(M + (E6 >> 1), std::min(C, Y)), 0);
      out[0] = static_cast<uint16_t>(K1), out[1] = g(1, C - (g2 >> 1)), out[2] = g(2, M - (o2 >> 1));
      out[3] = g(3, Y - (g2 >> 1) - (o2 >> 1));
      if (T == 13) {
        out[4] = g(4, E4), out[5] = g(5, E5), out[6] = g(6, E6), out[7] = g(7, E7), out[8] = g(8, 2 * o2), out[9] = g(9, 2 * g2);
      } else if (T == 4) {
        out[4] = G[4][0], out[5] = g(5, E4), out[6] = g(6, E5), out[7] = G[7][0], out[8] = G[8][0], out[9] = G[9][0];
      } else {
        zero(4, 9);
      }
      break;
    }
    case 20:
    case 21: {
      // r is the part of magenta and yellow beyond cyan, replaced almost fully: an eighth stays in
      // both colours. Cyan 0, magenta 2000 and yellow 3000 give r = 2000, m3 = 250 and y3 = 1250.
      const int r = std::max(P - std::min(C + (E4 >> 1), P), 0);
      const int m3 = M - r + (r >> 3), y3 = Y - r + (r >> 3);
      out[0] = static_cast<uint16_t>(K1), out[1] = static_cast<uint16_t>(C1), out[2] = g(2, m3), out[3] = g(3, y3);
      if (T == 14) {
        out[4] = g(4, E4), out[5] = g(5, E5), out[6] = g(6, E6), out[7] = g(7, r), out[8] = G[8][0];
        // Here the overlay ink grows with the total of the other channels instead of filling up to
        // a fixed sum: a third of it, capped at 1606, so 3000 gives 1000 and 6000 gives 1606.
        if (F == 21)
          out[9] = overlay ? g(9, std::min((E5 + r + E6 + K + y3 + m3 + C + E4) / 3, 1606)) : G[9][0];
      } else {
        zero(4, 8);
        if (F == 21) out[9] = 0;
      }
      break;
    }
    case 23:
    case 24: {
      const int r = std::max(P - std::min(C + (E5 >> 1), P), 0);
      const int m3 = M - r + (r >> 3), y3 = Y - r + (r >> 3);
      out[0] = static_cast<uint16_t>(K1), out[1] = static_cast<uint16_t>(C1), out[2] = g(2, m3), out[3] = g(3, y3);
      if (T == 22) {
        out[4] = g(4, E4), out[5] = g(5, E5), out[6] = g(6, E6), out[7] = g(7, E7), out[8] = g(8, E8), out[9] = g(9, r);
        if (overlay) {
          const int s = std::min((E4 + r + E6 + E7 + K + y3 + m3 + C + E5) / 3, 1606);
          // The two formats differ in where the overlay ink sits: channel 10 in format 23 and
          // channel 11 in format 24, whose channel 10 then gets its curve's value for 0.
          if (F == 23) {
            out[10] = g(10, s);
          } else {
            out[11] = g(11, s);
            out[10] = G[10][0];
          }
        } else {
          out[10] = G[10][0];
          if (F == 24) out[11] = G[11][0];
        }
      } else {
        zero(4, 10);
        if (F == 24) out[11] = 0;
      }
      break;
    }
    case 25:
      base();
      out[4] = T == 25 ? g(4, E4) : 0;
      break;
    case 26: {
      out[0] = static_cast<uint16_t>(K1), out[1] = static_cast<uint16_t>(C1);
      // The margin of 257 suppresses small amounts. Magenta and yellow 1000 with cyan 300 give r =
      // 443, and each of the two loses 221.
      const int r = std::max(P - Vg - 257, 0);
      out[2] = g(2, std::max(M - (r >> 1), 0)), out[3] = g(3, std::max(Y - (r >> 1), 0)), out[5] = g(5, r);
      if (T == 16)
        out[4] = g(4, E4);
      else
        out[4] = S[4][K1], out[0] = S[0][K1];
      break;
    }
    case 27: {
      // The share common to cyan and magenta beyond grey goes to its own ink, while the source
      // colours are reduced lightly: cyan 2000, magenta 1600 and yellow 0 give bl = 1600, leaving
      // 1800 and 1200.
      const int bl = std::max(std::min(C, M) - Vg, 0);
      out[0] = static_cast<uint16_t>(K1), out[1] = g(1, std::max(C - (bl >> 3), 0));
      out[2] = g(2, std::max(M - (bl >> 2), 0)), out[3] = static_cast<uint16_t>(Y1);
      if (T == 13) {
        out[4] = g(4, E4), out[5] = g(5, E5), out[6] = g(6, E6), out[7] = g(7, E7), out[8] = g(8, bl);
      } else if (T == 4) {
        out[4] = G[4][0], out[5] = g(5, E4), out[6] = g(6, E5), out[7] = G[7][0], out[8] = G[8][0];
      } else {
        zero(4, 8);
      }
      break;
    }
    case 29:
      base();
      out[4] = g(4, E4), out[5] = g(5, E5), out[6] = 0;
      break;
    case 31:
    case 32:
      out[0] = static_cast<uint16_t>(K1), out[1] = g(1, C - (Gn >> 1)), out[2] = g(2, M - (N >> 1));
      out[3] = g(3, Y - (Gn >> 1) - (N >> 1));
      if (T == 14) {
        out[4] = g(4, E4), out[5] = g(5, E5), out[6] = g(6, E6), out[7] = g(7, 2 * N), out[8] = g(8, 2 * Gn);
      } else if (T == 4) {
        out[4] = g(4, E4), out[5] = g(5, E5), out[6] = G[6][0], out[7] = G[7][0], out[8] = G[8][0];
      } else {
        zero(4, 8);
      }
      // the violet channel has no rule of its own
      if (F == 32) out[9] = 0;
      break;
    default:
      if (!logged_unsupported) {
        logged_unsupported = 1;
        g_os->errormessage("table_class::convert_rgb_channels: unknown channelformat");
      }
      break;
  }
  channel_switch(out);
}

// The formats of map_grid_f, each compiled with its own mapping; 0 for formats that
// have none.
#define ORV_FORMATS(ORV_FORMAT) \
  ORV_FORMAT(2) \
  ORV_FORMAT(3) \
  ORV_FORMAT(4) \
  ORV_FORMAT(5) \
  ORV_FORMAT(6) \
  ORV_FORMAT(7) \
  ORV_FORMAT(8) \
  ORV_FORMAT(9) \
  ORV_FORMAT(10) \
  ORV_FORMAT(11) \
  ORV_FORMAT(12) \
  ORV_FORMAT(13) \
  ORV_FORMAT(14) \
  ORV_FORMAT(15) \
  ORV_FORMAT(16) \
  ORV_FORMAT(17) \
  ORV_FORMAT(18) \
  ORV_FORMAT(19) \
  ORV_FORMAT(20) \
  ORV_FORMAT(21) \
  ORV_FORMAT(23) \
  ORV_FORMAT(24) \
  ORV_FORMAT(25) \
  ORV_FORMAT(26) \
  ORV_FORMAT(27) \
  ORV_FORMAT(28) \
  ORV_FORMAT(29) \
  ORV_FORMAT(30) \
  ORV_FORMAT(31) \
  ORV_FORMAT(32)

void table_class::map_grid(int a, const int *e, int T, uint16_t *out) {
#define ORV_FORMAT(f) \
  case f:             \
    map_grid_f<f>(a, e, T, out); \
    return;
  // Turns the page's format into a template argument, so the tests on F are settled at compile
  // time. A format missing from the list runs as F = 0, whose default case reports it and maps
  // nothing.
  switch (format) {
    ORV_FORMATS(ORV_FORMAT)
    default:
      map_grid_f<0>(a, e, T, out);
      return;
  }
#undef ORV_FORMAT
}

// The mapping of a run of grid results (12-bit values, TETRA_LANES a pixel) to the
// channels, the format chosen once for the run.
template <int F>
void table_class::map_run_f(const int *a, const int16_t (*values)[TETRA_LANES], uint32_t count,
                            uint16_t (*out)[TABLE_CHANNELS]) {
  // The run route is entered for RGB grids alone, so the type is the table's own and the cases
  // without a grid need no handling here.
  const int n = grid_nchannels, type = table.type;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t *o = out[i];
    memset(o, 0, TABLE_CHANNELS * 2);
    int e[TABLE_CHANNELS] = {};
    for (int ch = 0; ch < n; ++ch) e[ch] = values[i][ch];
    // Must stay the same choice as in the PATH_GRID case of convert_full.
    if (type == 1 || type == 2)
      map_three(a[i], e, o);
    else
      map_grid_f<F>(a[i], e, type, o);
  }
}

void table_class::map_run(const int *a, const int16_t (*values)[TETRA_LANES], uint32_t count,
                          uint16_t (*out)[TABLE_CHANNELS]) {
#define ORV_FORMAT(f) \
  case f:             \
    map_run_f<f>(a, values, count, out); \
    return;
  switch (format) {
    ORV_FORMATS(ORV_FORMAT)
    default:
      map_run_f<0>(a, values, count, out);
      return;
  }
#undef ORV_FORMAT
}

// Computes the white amount from component a and the pixel's colour, then writes it over the
// channels marked dtf. It must therefore run after the colour conversion. The other channels are
// left alone.
void table_class::compute_dtf_white(int a, int b, int c, int d, uint16_t *out) {
  if (!curves || !curves->dtf_mode || path == PATH_NONE) return;
  a = c12(a), b = c12(b), c = c12(c), d = c12(d);
  int w = a;
  const int lum = weight[0][b] + weight[1][c] + weight[2][d];
  // Leaves 0 and 4095 as they are, drops values up to 1024 and doubles the slope above: 1025 gives
  // 2, 2000 gives 1952, and from 3072 on the result is 4095.
  auto ramp = [](int v) { return v == 0 || v == 4095 ? v : v <= 1024 ? 0 : std::min(2 * v - 2048, 4095); };
  auto threshold_rule = [&](int v) {
    if (!v) return 0;
    // The threshold is on a 0-255 scale, compared with the sum of three 12-bit components: 255
    // corresponds to 12285, the largest sum, and 240 to 11562. Pixels at least that light get no
    // white, darker ones get full white.
    return b + c + d >= curves->dtf_white_threshold * 4095 / 85 ? 0 : 4095;
  };
  switch (curves->dtf_white_mode) {
    case 0:
      // Mode 0 combines both rules: a full a is decided by the pixel's lightness, a partial one
      // goes through the ramp.
      w = w == 4095 ? threshold_rule(w) : ramp(w);
      break;
    case 1:
      w = ramp(w);
      break;
    case 2:
      w = threshold_rule(w);
      break;
    case 3:
      w = w ? 4095 : 0;
      break;
    case 4:
      w = 4095;
      break;
    default:
      break;
  }
  // Scales white by luminance: the lightest pixel keeps w, black gets w x dark / s. With dark 50,
  // s 100 and w 4095, luminance 0 gives 2047. An s of 0 skips the step, which also avoids dividing
  // by it.
  const int s = curves->dtf_white_saturation;
  if (s) {
    int64_t t = (static_cast<int64_t>(curves->dtf_white_dark) * (4095 - lum) + static_cast<int64_t>(lum) * s) / s * w / 4095;
    w = static_cast<int>(t < 0 ? 0 : t > 4095 ? 4095 : t);
  }
  // w is clamped or within 0-4095 by now, so it can index the channel's ink curve, which turns it
  // into an ink amount.
  for (int i = 0; i < nchannels; ++i)
    if (curves->channel[i].dtf) out[i] = tables[i][w];
}
