// The picture of a decoded page, as it would look printed: each dot covers its place by
// the size of its drop (from the page's ESC ( e dot-size value); the inks' coverage of
// each place is printed by the synthetic printer of the sample colour data and its
// colour, seen on its paper, shown in sRGB. Inks the synthetic printer does not have
// (red, blue, orange, green, further blacks) lie over that print as filters.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "tools/escp2/escp2_decode.h"
#include "tools/escp2/escp2_drops.h"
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

// The printable area's frame: a dashed grey line on the pixels just outside it, so that
// no dot of the area is hidden; the parts that lie past the sheet are not drawn.
void draw_frame(picture &p) {
  auto dot = [&p](int x, int y, int along) {
    if (x < 0 || y < 0 || x >= p.width || y >= p.height || (along / 4) % 2) return;
    uint8_t *px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
    px[0] = px[1] = px[2] = 150;
  };
  for (int x = p.frame_left - 1; x <= p.frame_right; ++x) dot(x, p.frame_top - 1, x), dot(x, p.frame_bottom, x);
  for (int y = p.frame_top - 1; y <= p.frame_bottom; ++y) dot(p.frame_left - 1, y, y), dot(p.frame_right, y, y);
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

// 2-bit dots: a third and two thirds of a large drop for a value the printer facts do
// not know
void drop_cover(int dot_size, int bits, double cover[4]) {
  cover[0] = 0;
  if (bits < 2) {
    cover[1] = cover[2] = cover[3] = 1;
    return;
  }
  if (!drop_sizes(dot_size, cover + 1)) cover[1] = 0.33, cover[2] = 0.67, cover[3] = 1;
}

sheet_edges printer_edges(const result &r, double left_margin, double right_margin) {
  bool borderless = false;
  int size_code = -1;
  for (const remote_command &c : r.remote) {
    if (c.name == "FP" && c.data.size() >= 3 && (c.data[1] || c.data[2])) borderless = true;
    if (c.name == "MI" && c.data.size() >= 4) size_code = c.data[3];
  }
  if (!borderless) return {left_margin, right_margin, 0, 0};
  // the sheets of the printers' size codes, in 1/1000 inch
  static const struct {
    int code, width, length;
  } sheets[] = {{0, 8268, 11693}, {1, 8500, 11000}, {2, 8500, 14000}, {3, 5827, 8268},
                {10, 4000, 6000}, {61, 13000, 19000}, {62, 11693, 16535}};
  for (const auto &k : sheets)
    if (k.code == size_code) return {0, 0, k.width / 1000.0, k.length / 1000.0};
  return {};
}


bool render(const page &pg, int scale, int grid_x, int grid_y, picture &out, const double *drops,
            const sheet_edges &edges) {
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
  const bool sheet = pg.paper_width > 0 && pg.paper_length > 0 && pg.page_unit > 0;
  if (!any && !sheet) return false;
  if (step_x <= 0) step_x = 1;
  if (step_y <= 0) step_y = 1;
  // the resolution of the dot grid: from the units, unless the caller knows better
  const int hu = pg.horizontal_unit ? pg.horizontal_unit : 360, vu = pg.vertical_unit ? pg.vertical_unit : 360;
  const double xdpi = grid_x ? grid_x : static_cast<double>(hu) / step_x;
  const double ydpi = grid_y ? grid_y : static_cast<double>(vu) / step_y;
  const double fx = scale ? xdpi / scale : 1, fy = scale ? ydpi / scale : 1;
  // A dot in grid column g lies in picture column floor((g + off_x) / fx): on a sheet the
  // offsets are the places between the sheet's edges and the printer's origin (the left
  // margin, the page's top margin); without one the picture begins at the dots.
  double off_x, off_y, wide, tall;
  if (sheet) {
    const double ppx = scale ? scale : xdpi, ppy = scale ? scale : ydpi;
    const double paper_w = static_cast<double>(pg.paper_width) / pg.page_unit;
    const double paper_h = static_cast<double>(pg.paper_length) / pg.page_unit;
    const double sheet_w = edges.sheet_width > 0 ? edges.sheet_width : paper_w;
    const double sheet_h = edges.sheet_length > 0 ? edges.sheet_length : paper_h;
    // the named paper's corner on the sheet, and the printable area on the sheet
    const double dx = (sheet_w - paper_w) / 2, dy = (sheet_h - paper_h) / 2;
    const double left = dx + edges.left, right = dx + paper_w - edges.right;
    const double top = dy + static_cast<double>(pg.top_margin) / pg.page_unit;
    const double bottom =
        pg.bottom_margin > pg.top_margin ? dy + static_cast<double>(pg.bottom_margin) / pg.page_unit : dy + paper_h;
    off_x = left * xdpi, off_y = top * ydpi;
    wide = std::round(sheet_w * ppx), tall = std::round(sheet_h * ppy);
    // the pixels that the area's places fall on
    out.frame_left = static_cast<int>(std::floor(left * ppx + 1e-9));
    out.frame_right = static_cast<int>(std::ceil(right * ppx - 1e-9));
    out.frame_top = static_cast<int>(std::floor(top * ppy + 1e-9));
    out.frame_bottom = static_cast<int>(std::ceil(bottom * ppy - 1e-9));
  } else {
    min_x = std::min<int64_t>(min_x, 0) / step_x;
    min_y = std::min<int64_t>(min_y, 0) / step_y;
    off_x = static_cast<double>(-min_x), off_y = static_cast<double>(-min_y);
    const int64_t cols = max_x / step_x - min_x + 1, rows = max_y / step_y - min_y + 1;
    wide = scale ? cols / fx + 1 : cols, tall = scale ? rows / fy + 1 : rows;
  }
  // a stream's positions and sizes may be anything: a picture beyond any page is no picture
  if (!(wide >= 1 && tall >= 1 && wide <= (1 << 20) && tall <= (1 << 20) && wide * tall <= 2147483647.0)) return false;
  const int w = static_cast<int>(wide), h = static_cast<int>(tall);
  auto column = [&](int64_t x) { return static_cast<int64_t>(std::floor((x / step_x + off_x) / fx + 1e-9)); };
  auto row_of = [&](int64_t y) { return static_cast<int64_t>(std::floor((y / step_y + off_y) / fy + 1e-9)); };
  // the inks' coverage of one picture row at a time, then the print of that coverage
  struct ink_rows {
    int model;  // the synthetic printer's ink, or -1 for a filter
    ink_filter filter;
    double cover[4];
    const escp2::dot_map *dots;
    escp2::dot_map::row_map::const_iterator next;  // the first dot row not drawn yet
  };
  std::vector<ink_rows> inks;
  for (auto &[code, pl] : pg.colours) {
    ink_rows k{model_ink(code), ink_of(code), {}, &pl.dots, pl.dots.rows().begin()};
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
  // the colour of the bare paper, for the rows without a dot (most of a sheet's margins)
  uint8_t paper_rgb[3];
  {
    const cmsCIELab white = {100, 0, 0};
    cmsDoTransform(to_rgb.get(), &white, paper_rgb, 1);
  }
  for (int py = 0; py < h; ++py) {
    std::fill(amount.begin(), amount.end(), 0.0);
    std::fill(filter.begin(), filter.end(), 1.0);
    bool inked = false;
    for (ink_rows &k : inks) {
      std::fill(cover.begin(), cover.end(), 0.0);
      bool touched = false;
      // the dot rows whose places fall on this picture row, in order
      while (k.next != k.dots->rows().end() && row_of(k.next->first) < py) ++k.next;
      for (; k.next != k.dots->rows().end() && row_of(k.next->first) == py; ++k.next) {
        const escp2::dot_map::row_bits &row = k.next->second;
        for (size_t wd = 0; wd < row.low.size(); ++wd) {
          uint64_t m = row.low[wd] | row.high[wd];
          while (m) {
            const int b = __builtin_ctzll(m);
            m &= m - 1;
            const int64_t x = row.first + static_cast<int64_t>(wd) * 64 + b;
            const int64_t px = column(x);
            if (px < 0 || px >= w) continue;
            const uint64_t one = uint64_t(1) << b;
            const int code = ((row.low[wd] & one) ? 1 : 0) | ((row.high[wd] & one) ? 2 : 0);
            cover[static_cast<size_t>(px)] += k.cover[code] / cell;
            touched = true;
          }
        }
      }
      if (!touched) continue;
      inked = true;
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
    if (!inked) {
      uint8_t *row = &rgb[static_cast<size_t>(py) * w * 3];
      for (int px = 0; px < w; ++px) memcpy(row + 3 * px, paper_rgb, 3);
      continue;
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
  out.sheet = sheet;
  if (sheet) draw_frame(out);
  return true;
}

}  // namespace escp2
