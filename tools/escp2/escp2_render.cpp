// The picture of a decoded page, as it would look printed: each dot covers its place by
// the size of its drop (from the page's ESC ( e dot-size value); the inks' coverage of
// each place is printed by the synthetic printer of the sample colour data and its
// colour, seen on its paper, shown in sRGB. Inks the synthetic printer does not have
// (red, blue, orange, green, further blacks) lie over that print as filters.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "tools/escp2/escp2_decode.h"
#include "tools/qvmgen/ink_model.h"

namespace escp2 {

namespace {

// Transmittance (R, G, B) of a full layer of each ink of the colour codes (low nibble
// the colour; high nibble 1 the light ink, 3 the light light black, others second heads).
struct ink_filter {
  double t[3];
};

ink_filter ink_of(int code) {
  static const double base[16][3] = {
      {0.06, 0.06, 0.07}, {0.85, 0.12, 0.50}, {0.10, 0.55, 0.85}, {0.70, 0.70, 0.70},  // K M C (3: unused)
      {0.95, 0.88, 0.10}, {0.70, 0.70, 0.70}, {0.70, 0.70, 0.70}, {0.90, 0.15, 0.10},  // Y . . red
      {0.20, 0.15, 0.70}, {1.00, 1.00, 1.00}, {0.95, 0.45, 0.10}, {0.15, 0.60, 0.25},  // blue white orange green
      {0.70, 0.70, 0.70}, {0.70, 0.70, 0.70}, {0.70, 0.70, 0.70}, {0.70, 0.70, 0.70},
  };
  const int high = (code >> 4) & 0x0F;
  // a light ink is its dark partner diluted: a share of its optical density
  const double share = high == 1 ? 0.3 : high == 3 ? 0.15 : 1.0;
  ink_filter f;
  for (int c = 0; c < 3; ++c) f.t[c] = std::pow(base[code & 0x0F][c], share);
  return f;
}

// The share of its place that a dot of each code covers: 1-bit dots fill it; 2-bit codes
// are the small, medium and large drops of the dot-size value.
void drop_cover(int dot_size, int bits, double cover[4]) {
  cover[0] = 0;
  if (bits < 2) {
    cover[1] = cover[2] = cover[3] = 1;
    return;
  }
  double small = 0.33, medium = 0.67;
  if (dot_size == 0x33) small = 0.125, medium = 0.42;
  else if (dot_size == 0x21) small = 0.42, medium = 0.67;
  else if (dot_size == 0x25) small = 0.34, medium = 0.40;
  cover[1] = small, cover[2] = medium, cover[3] = 1;
}
int64_t gcd64(int64_t a, int64_t b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b) {
    int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

}  // namespace

int model_ink(int code) {
  switch (code) {
    case 0x00: return orvink::K;
    case 0x02: return orvink::C;
    case 0x01: return orvink::M;
    case 0x04: return orvink::Y;
    case 0x12: return orvink::C2;
    case 0x11: return orvink::M2;
    default: return -1;
  }
}

bool render(const page &pg, int scale, int grid_x, int grid_y, picture &out, const double *drops) {
  int64_t max_x = 0, max_y = 0, min_x = 0, min_y = 0, step_x = 0, step_y = 0;
  bool any = false;
  for (auto &[code, pl] : pg.colours)
    for (auto &[y, row] : pl.dots.rows()) {
      for (size_t w = 0; w < row.low.size(); ++w) {
        uint64_t m = row.low[w] | row.high[w];
        while (m) {
          const int b = __builtin_ctzll(m);
          m &= m - 1;
          const int64_t x = row.first + static_cast<int64_t>(w) * 64 + b;
          if (!any) min_x = max_x = x, min_y = max_y = y, any = true;
          min_y = std::min(min_y, y), max_y = std::max(max_y, y);
          min_x = std::min(min_x, x), max_x = std::max(max_x, x);
          if (step_x != 1) step_x = gcd64(step_x, x);
        }
      }
      if (step_y != 1) step_y = gcd64(step_y, y);
    }
  if (!any) return false;
  if (step_x <= 0) step_x = 1;
  if (step_y <= 0) step_y = 1;
  min_x = std::min<int64_t>(min_x, 0) / step_x;
  min_y = std::min<int64_t>(min_y, 0) / step_y;
  // the resolution of the dot grid: from the units, unless the caller knows better
  const double xdpi = grid_x ? grid_x : static_cast<double>(pg.horizontal_unit) / step_x;
  const double ydpi = grid_y ? grid_y : static_cast<double>(pg.vertical_unit) / step_y;
  const double fx = scale ? xdpi / scale : 1, fy = scale ? ydpi / scale : 1;
  const int64_t cols = max_x / step_x - min_x + 1, rows = max_y / step_y - min_y + 1;
  // a stream's positions may lie anywhere: a picture beyond any page is no picture
  const double wide = scale ? cols / fx + 1 : cols, tall = scale ? rows / fy + 1 : rows;
  if (!(wide >= 1 && tall >= 1 && wide <= (1 << 20) && tall <= (1 << 20) && wide * tall <= 2147483647.0)) return false;
  const int w = static_cast<int>(wide), h = static_cast<int>(tall);
  // the inks' coverage of one picture row at a time, then the print of that coverage
  struct ink_rows {
    int model;  // the synthetic printer's ink, or -1 for a filter
    ink_filter filter;
    double cover[4];
    const escp2::dot_map *dots;
  };
  std::vector<ink_rows> inks;
  for (auto &[code, pl] : pg.colours) {
    ink_rows k{model_ink(code), ink_of(code), {}, &pl.dots};
    drop_cover(pg.dot_size, pl.bits, k.cover);
    if (drops && pl.bits >= 2)
      for (int c = 1; c < 4; ++c) k.cover[c] = drops[c - 1];
    inks.push_back(k);
  }
  const orvink::printer printer;
  double paper[3];
  {
    const double none[orvink::INKS] = {};
    printer.xyz(none, paper);
  }
  // Lab on the paper (the eye takes the paper for white) to sRGB
  cmsHPROFILE lab_profile = cmsCreateLab4Profile(cmsD50_xyY()), srgb = cmsCreate_sRGBProfile();
  std::unique_ptr<void, void (*)(void *)> to_rgb(
      cmsCreateTransform(lab_profile, TYPE_Lab_DBL, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0),
      [](void *t) {
        if (t) cmsDeleteTransform(t);
      });
  cmsCloseProfile(lab_profile);
  cmsCloseProfile(srgb);
  if (!to_rgb) return false;
  const double cell = scale ? fx * fy : 1;
  std::vector<double> cover(static_cast<size_t>(w));
  std::vector<double> amount(static_cast<size_t>(w) * orvink::INKS);
  std::vector<double> filter(static_cast<size_t>(w) * 3);
  std::vector<cmsCIELab> lab(static_cast<size_t>(w));
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  static const double d50_white[3] = {96.42, 100.0, 82.49};
  for (int py = 0; py < h; ++py) {
    std::fill(amount.begin(), amount.end(), 0.0);
    std::fill(filter.begin(), filter.end(), 1.0);
    // dot rows whose places fall on this picture row
    const int64_t r0 = static_cast<int64_t>(std::ceil(py * fy)), r1 = static_cast<int64_t>(std::ceil((py + 1) * fy));
    for (const ink_rows &k : inks) {
      std::fill(cover.begin(), cover.end(), 0.0);
      bool touched = false;
      for (int64_t cy = r0; cy < r1; ++cy) {
        auto it = k.dots->rows().find((cy + min_y) * step_y);
        if (it == k.dots->rows().end()) continue;
        const escp2::dot_map::row_bits &row = it->second;
        for (size_t wd = 0; wd < row.low.size(); ++wd) {
          uint64_t m = row.low[wd] | row.high[wd];
          while (m) {
            const int b = __builtin_ctzll(m);
            m &= m - 1;
            const int64_t x = row.first + static_cast<int64_t>(wd) * 64 + b;
            if (x % step_x) continue;
            const int64_t cx = x / step_x - min_x;
            const int px = static_cast<int>(scale ? cx / fx : cx);
            if (px < 0 || px >= w) continue;
            const uint64_t one = uint64_t(1) << b;
            const int code = ((row.low[wd] & one) ? 1 : 0) | ((row.high[wd] & one) ? 2 : 0);
            cover[static_cast<size_t>(px)] += k.cover[code] / cell;
            touched = true;
          }
        }
      }
      if (!touched) continue;
      for (int px = 0; px < w; ++px) {
        const double c = std::min(1.0, cover[static_cast<size_t>(px)]);
        if (c <= 0) continue;
        if (k.model >= 0) {
          double &a = amount[static_cast<size_t>(px) * orvink::INKS + k.model];
          a = std::min(1.0, a + c);
        } else {
          for (int ch = 0; ch < 3; ++ch) filter[static_cast<size_t>(px) * 3 + ch] *= 1 - c * (1 - k.filter.t[ch]);
        }
      }
    }
    for (int px = 0; px < w; ++px) {
      double r[3], xyz[3], v[3];
      printer.bands(&amount[static_cast<size_t>(px) * orvink::INKS], r);
      // a filter ink takes its share of each band of the print
      for (int b = 0; b < 3; ++b) r[b] *= filter[static_cast<size_t>(px) * 3 + b];
      orvink::printer::bands_to_xyz(r, xyz);
      for (int i = 0; i < 3; ++i) xyz[i] *= d50_white[i] / paper[i];
      orvink::printer::xyz_to_lab(xyz, v);
      lab[static_cast<size_t>(px)] = {v[0], v[1], v[2]};
    }
    cmsDoTransform(to_rgb.get(), lab.data(), &rgb[static_cast<size_t>(py) * w * 3], static_cast<cmsUInt32Number>(w));
  }
  out.width = w, out.height = h, out.rgb = std::move(rgb), out.xdpi = xdpi, out.ydpi = ydpi;
  return true;
}

}  // namespace escp2
