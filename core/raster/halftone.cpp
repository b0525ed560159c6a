/*
 * Builds threshold tiles for rotated screens and turns lines of ink values into on or off dots by
 * comparing each value with the tile cell under it. Setting up sizes two rectangles, ranks their
 * cells by distance from dot and hole centres (for shape 7, by energy fields) and scales the ranks
 * to thresholds. Screening then walks the rectangles from a saved row and column. That position
 * moves down one row per line, so lines must come in order and blank ones must be skipped
 * explicitly to keep the screen in phase.
 */
#include "core/raster/halftone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/os/core.h"
#include "platform/win32.h"

namespace {

const double kPi = 3.141592654;

// A tournament tree over an energy field: the root names the first cell (lowest
// index) with the largest energy, and one cell's change costs log2(N) steps. The
// ranking of the stochastic tile then needs no full scans.
class max_tree {
 public:
  // Cells sit at node[size + i]; unused leaves hold -1, which loses to a real cell. Five values
  // give size 8, so leaves 8 to 12 are cells and 13 to 15 are -1.
  explicit max_tree(const std::vector<double> &field) : v(field) {
    size = 1;
    while (size < v.size()) size <<= 1;
    node.assign(2 * size, -1);
    for (size_t i = 0; i < v.size(); ++i) node[size + i] = static_cast<int32_t>(i);
    for (size_t i = size - 1; i >= 1; --i) node[i] = better(node[2 * i], node[2 * i + 1]);
  }
  int32_t best() const { return node[1]; }
  // Hands out a writable reference, so best may name the wrong cell until update is called for the
  // same index.
  double &value(int32_t i) { return v[static_cast<size_t>(i)]; }
  void update(int32_t i) {
    for (size_t k = (size + static_cast<size_t>(i)) >> 1; k >= 1; k >>= 1) node[k] = better(node[2 * k], node[2 * k + 1]);
  }

 private:
  int32_t better(int32_t a, int32_t b) const {
    if (a < 0) return b;
    if (b < 0) return a;
    double va = v[static_cast<size_t>(a)], vb = v[static_cast<size_t>(b)];
    if (va > vb) return a;
    if (vb > va) return b;
    return a < b ? a : b;
  }
  std::vector<double> v;
  std::vector<int32_t> node;
  size_t size;
};

// A cell with its sort key. index counts through the upper tile and then the lower one, which
// leads back to the cell after sorting.
struct spot_pixel {
  double value;
  int32_t index;
};

}  // namespace

halftone::halftone()
    : max_out(0),
      upper_x(0),
      upper_y(0),
      lower_x(0),
      lower_y(0),
      divisor(1),
      angle_flag(0),
      upper_tile(nullptr),
      lower_tile(nullptr),
      walk_in_lower(0),
      walk_row(0),
      walk_column(0) {}

halftone::~halftone() { free_tiles(); }

void halftone::free_tiles() {
  if (upper_tile) g_support->memfree(upper_tile);
  if (lower_tile) g_support->memfree(lower_tile);
  upper_tile = lower_tile = nullptr;
}

void halftone::reset_walk() {
  // a screen at exactly 90 degrees has no upper tile: it is walked in the lower one
  walk_in_lower = (upper_x <= 0 || upper_y <= 0) ? 1 : 0;
  walk_row = 0;
  walk_column = 0;
}

// Returns a squared distance from a dot centre; cells with small results darken first. o and m are
// offsets as fractions of the cell's extent, rr the offset along the screen's direction. shape
// shifts weight between them: 0 leaves 18 * (o * o + m * m), a round dot, while 6 leaves 6 * rr *
// rr, which makes lines.
double halftone::spot_function(uint32_t flag, int32_t s, int32_t ux, int32_t uy, int32_t lx, int32_t ly, double x,
                               double y) {
  double l, h;
  if (ux < lx) {
    l = static_cast<double>(ux) / lx;
    h = 1;
  } else {
    l = 1;
    h = ux ? static_cast<double>(lx) / ux : 0;
  }
  double o = x / (ux + lx);
  double m = y / (uy + ly);
  double rr = flag ? l * o - h * m : l * m + h * o;
  return (o * o + m * m) * (18 - 3 * s) + s * rr * rr;
}

// lpi and angle arrive in thousandths, so 45000 is 45 degrees. Shape 7 fills both tiles with the
// same stochastic pattern; other shapes get a rotated dot screen.
int halftone::compute_parameters(uint16_t xres_in, uint16_t yres_in, int32_t lpi, int32_t angle, int32_t shape,
                                 int32_t max_in, int32_t max_out_value) {
  free_tiles();
  max_out = static_cast<int16_t>(max_out_value);
  double r = lpi / 1000.0;
  double xres = xres_in, yres = yres_in;
  if (shape == 7) {
    double t = 4 * (lpi ? std::min(xres, yres) / r * 0.33 : 1.3);
    double q = xres / yres;
    double mx = q > 1 ? t * q : t, my = q > 1 ? t : t / q;
    int32_t vx = 1, vy = 1;
    // A wide mask would outgrow the 256-cell tile, so the resolution is reduced and each threshold
    // repeated instead. A half width of 31 gives 248 and keeps vx at 1; 32 gives (256 + 259) / 256
    // = 2.
    if (static_cast<int32_t>(mx) * 8 >= 249) {
      vx = (static_cast<int32_t>(mx) * 8 + 259) / 256;
      xres = static_cast<int32_t>(xres) / vx;
    }
    if (static_cast<int32_t>(my) * 8 >= 249) {
      vy = (static_cast<int32_t>(my) * 8 + 259) / 256;
      yres = static_cast<int32_t>(yres) / vy;
    }
    divisor = 1;
    angle_flag = 0;
    upper_x = lower_x = 256 * vx;
    upper_y = lower_y = 256 * vy;
    uint32_t cells = static_cast<uint32_t>(upper_x) * static_cast<uint32_t>(upper_y);
    upper_tile = static_cast<uint16_t *>(g_support->newmem(cells * 2, "halftone::compute_p(upper)"));
    if (!upper_tile) return RES_NO_MEMORY;
    lower_tile = static_cast<uint16_t *>(g_support->newmem(cells * 2, "halftone::compute_p(lower)"));
    if (!lower_tile) return RES_NO_MEMORY;
    reset_walk();
    return compute_stochastic_parameters(static_cast<int32_t>(xres), static_cast<int32_t>(yres), lpi, 256, 256, vx,
                                         vy, max_in, upper_tile, lower_tile);
  }
  divisor = 1;
  double gx = std::max(1.0, xres / r), gy = std::max(1.0, yres / r);
  if (g_os->get_accurate_screens() && gx > 11.9 && gy > 11.9) {
    // Packs several cells into a larger tile, so that rounding its sides to whole pixels distorts
    // angle and ruling less. With 12 pixels per cell k is 8, the side grows to 96 and divisor
    // keeps the 8.
    int32_t k = static_cast<int32_t>(std::max(100 / gx, 100 / gy) + 0.5);
    if (gx < 100 || gy < 100) {
      divisor = static_cast<uint32_t>(k);
      gx *= k;
      gy *= k;
    }
  }
  double a = angle / 1000.0;
  // angles above 180 repeat those below; reduce until the angle is below 180
  while (a > 180) a -= 180;
  while (a < 0) a += 180;
  angle_flag = a > 90 ? 1 : 0;
  double w = (a <= 90 ? a : a - 90) * kPi / 180.0;
  // Adding 0.6 rounds up from a fraction of 0.4: 12 pixels at 45 degrees give 8.49, stored as 9.
  // At 0 degrees the lower tile comes out empty, at 90 the upper one.
  upper_x = static_cast<int32_t>(gx * cos(w) + 0.6);
  upper_y = static_cast<int32_t>(gy * cos(w) + 0.6);
  lower_x = static_cast<int32_t>(gx * sin(w) + 0.6);
  lower_y = static_cast<int32_t>(gy * sin(w) + 0.6);
  g_os->printlog("halftone::compute_parameters: upper x=%d y=%d lower x=%d y=%d", upper_x, upper_y, lower_x, lower_y);
  g_os->printlogfile(" divisor=%d", static_cast<int>(divisor));
  uint32_t up = static_cast<uint32_t>(upper_x) * static_cast<uint32_t>(upper_y);
  uint32_t low = static_cast<uint32_t>(lower_x) * static_cast<uint32_t>(lower_y);
  upper_tile = static_cast<uint16_t *>(g_support->newmem(up * 2, "halftone::compute_p(upper)"));
  if (!upper_tile) return RES_NO_MEMORY;
  lower_tile = static_cast<uint16_t *>(g_support->newmem(low * 2, "halftone::compute_p(lower)"));
  if (!lower_tile) {
    free_tiles();
    return RES_NO_MEMORY;
  }
  compute_cell_thresholds(shape, max_in);
  reset_walk();
  return 0;
}

void halftone::compute_cell_thresholds(int32_t shape, int32_t maximum) {
  const int32_t ux = upper_x, uy = upper_y, lx = lower_x, ly = lower_y;
  const int32_t d = static_cast<int32_t>(divisor);
  int32_t Ux, Uy, Vx, Vy;
  // U and V are the steps between neighbouring dot centres. In both branches Ux * Vy - Uy * Vx
  // equals ux * uy + lx * ly, the area of the two tiles, so together they hold exactly one period.
  if (ux >= lx) {
    Ux = ux;
    Uy = -ly;
    Vx = lx;
    Vy = uy;
  } else {
    Ux = lx;
    Uy = uy;
    Vx = -ux;
    Vy = ly;
  }
  const int32_t hx = (Ux + Vx) / 2, hy = (Uy + Vy) / 2;
  const int32_t n_upper = ux * uy, n = ux * uy + lx * ly;
  if (n <= 0) return;
  std::vector<spot_pixel> pixels(static_cast<size_t>(n));
  const double white_base = static_cast<double>(ux + lx) * (uy + ly);
  for (int32_t i = 0; i < n; ++i) {
    int32_t x0, y0;
    if (i < n_upper) {
      x0 = (i % ux) * d;
      y0 = (i / ux) * d;
    } else {
      // The lower tile lies directly under the upper one, which is where advance_row goes after
      // the upper tile's last row.
      int32_t j = i - n_upper;
      x0 = (j % lx) * d;
      y0 = (uy + j / lx) * d;
    }
    // Takes the smallest distance to the surrounding dot centres and, shifted by half of U + V, to
    // the hole centres between them. The range grows with d to reach all dots of a packed tile: d
    // = 8 tries 25 * 25 centres per cell.
    double black = 1e300, white = 1e300;
    for (int32_t p = -d; p <= 2 * d; ++p) {
      for (int32_t q = -d; q <= 2 * d; ++q) {
        int32_t X = x0 - Ux / 2 - p * Vx - q * Ux;
        int32_t Y = y0 - (uy + ly) / 2 - p * Vy - q * Uy;
        double b = spot_function(angle_flag, shape, ux, uy, lx, ly, X, Y);
        double w = spot_function(angle_flag, shape, ux, uy, lx, ly, X + hx, Y + hy);
        if (b < black) black = b;
        if (w < white) white = w;
      }
    }
    // Cells clearly nearer a hole count back from white_base, so that among them the hole's centre
    // fills last.
    pixels[static_cast<size_t>(i)].value = 2 * white < black ? white_base - white : black;
    pixels[static_cast<size_t>(i)].index = i;
  }
  // equal values keep their tile order
  std::stable_sort(pixels.begin(), pixels.end(),
                   [](const spot_pixel &a, const spot_pixel &b) { return a.value < b.value; });
  for (int32_t k = 0; k < n; ++k) {
    int32_t i = pixels[static_cast<size_t>(k)].index;
    // Adding n / 2 rounds to nearest: four cells and maximum 100 give 0, 25, 50 and 75. Since
    // screen_line wants a value above the threshold, a value of 0 sets no dot even on the first
    // cell.
    uint16_t t = static_cast<uint16_t>((static_cast<int64_t>(n / 2) + static_cast<int64_t>(k) * maximum) / n);
    if (i < n_upper) upper_tile[i] = t;
    else lower_tile[i - n_upper] = t;
  }
}

int halftone::compute_stochastic_parameters(int32_t xres, int32_t yres, int32_t lpi, int32_t tw, int32_t th,
                                            int32_t rx, int32_t ry, int32_t maximum, uint16_t *first,
                                            uint16_t *second) {
  double sigma = 1.3, e = 0;
  if (lpi) {
    // c is the screen cell in pixels. At 600 dpi and 100 lines it is 6, so sigma is 1.98, the hole
    // radius e is 1.5 and the mask is 15 wide. An lpi of 0 keeps sigma 1.3 and no hole.
    double c = std::min(xres, yres) / (lpi / 1000.0);
    sigma = 0.33 * c;
    e = 0.25 * c;
  }
  double q = static_cast<double>(xres) / yres;
  double g = 4 * sigma;
  int32_t w = 2 * static_cast<int32_t>(q > 1 ? g * q : g) + 1;
  int32_t h = 2 * static_cast<int32_t>(q > 1 ? g : g / q) + 1;
  g_os->printlogfile("halftone::compute_stochastic_parameters: %d, %d, w=%d, h=%d",
                     static_cast<int>(lround(sigma * 100)), static_cast<int>(lround(e * 100)), w, h);
  // The mask wraps around the tile, so a wider one would hit the same cell twice for one centre.
  if (w > tw) {
    g_os->printlogfile("halftone::compute_stochastic_parameters: maskwidth %d > tilewidth %d", w, tw);
    return RES_BAD_DATA;
  }
  if (h > th) {
    g_os->printlogfile("halftone::compute_stochastic_parameters: maskheight %d > tileheight %d", h, th);
    return RES_BAD_DATA;
  }
  std::vector<double> mask(static_cast<size_t>(w) * h);
  for (int32_t i = 0; i < h; ++i) {
    for (int32_t j = 0; j < w; ++j) {
      int32_t a = j - w / 2, b = i - h / 2;
      double x, y;
      // Offsets are measured in pixels of the coarser axis, which keeps the mask round on paper
      // when the resolutions differ.
      if (q > 1) {
        x = a / q;
        y = b;
      } else {
        x = a;
        y = b * q;
      }
      double v = exp(-(x * x + y * y) / (2 * sigma * sigma));
      // Clearing the middle leaves the energy of close neighbours untouched, so dots can grow into
      // clusters. Near radius 1 a square block is cleared, because with square pixels the strict
      // circle test would clear just the centre.
      if (e >= 0.7 && e <= 1.3) {
        if (fabs(x) <= 1 && fabs(y) <= 1) v = 0;
      } else if (e != 0 && x * x + y * y < e * e) {
        v = 0;
      }
      mask[static_cast<size_t>(i) * w + j] = v;
    }
  }
  const int32_t n = tw * th;
  std::vector<double> black(static_cast<size_t>(n)), white(static_cast<size_t>(n));
  // Faint noise breaks the ties of a flat field, where the first pick would fall on cell 0. The
  // draws alternate between the fields; reordering them changes the tile.
  for (int32_t i = 0; i < n; ++i) {
    black[static_cast<size_t>(i)] = win_rand() * 0.001 / 32767;
    white[static_cast<size_t>(i)] = win_rand() * 0.001 / 32767;
  }
  std::vector<int32_t> rank(static_cast<size_t>(n), 0);
  max_tree tb(black), twh(white);
  auto subtract = [&](max_tree &tree, int32_t centre) {
    int32_t cy = centre / tw, cx = centre % tw;
    for (int32_t i = 0; i < h; ++i) {
      // Adding th before the second remainder wraps negative rows: -7 in a tile of 256 becomes
      // 249. The pattern therefore joins up where tiles repeat.
      int32_t yy = ((cy + i - h / 2) % th + th) % th;
      for (int32_t j = 0; j < w; ++j) {
        double m = mask[static_cast<size_t>(i) * w + j];
        if (m == 0) continue;  // subtracting 0 changes no value
        int32_t xx = ((cx + j - w / 2) % tw + tw) % tw;
        int32_t cell = yy * tw + xx;
        tree.value(cell) -= m;
        tree.update(cell);
      }
    }
  };
  for (int32_t i = 0; i < n / 2; ++i) {
    int32_t ib = tb.best();
    if (ib < 0) {
      g_os->printlogfile("halftone::compute_stochastic_tiles: error iblack=%d iwhite=%d", ib, -1);
      break;
    }
    rank[static_cast<size_t>(ib)] = i;
    // Black ranks climb from 0 while white ranks fall from n - 1. Each taken cell is sunk in both
    // trees before the next pick, so no cell is ranked twice.
    tb.value(ib) = -999999.9;
    tb.update(ib);
    twh.value(ib) = -999999.9;
    twh.update(ib);
    int32_t iw = twh.best();
    if (iw < 0) {
      g_os->printlogfile("halftone::compute_stochastic_tiles: error iblack=%d iwhite=%d", ib, iw);
      break;
    }
    rank[static_cast<size_t>(iw)] = n - 1 - i;
    tb.value(iw) = -999999.9;
    tb.update(iw);
    twh.value(iw) = -999999.9;
    twh.update(iw);
    subtract(tb, ib);
    subtract(twh, iw);
  }
  const int32_t out_w = tw * rx;
  for (int32_t y = 0; y < th; ++y) {
    for (int32_t x = 0; x < tw; ++x) {
      uint16_t t = static_cast<uint16_t>((static_cast<int64_t>(n / 2) +
                                          static_cast<int64_t>(maximum) * rank[static_cast<size_t>(y * tw + x)]) / n);
      for (int32_t yr = 0; yr < ry; ++yr) {
        for (int32_t xr = 0; xr < rx; ++xr) {
          size_t at = static_cast<size_t>(y * ry + yr) * out_w + static_cast<size_t>(x * rx + xr);
          if (first) first[at] = t;
          if (second && second != first) second[at] = t;
        }
      }
    }
  }
  return 0;
}

// The walk position is copied too, so the copy continues at the line where the other screen
// stands.
int halftone::copy_from(const halftone &other) {
  free_tiles();
  max_out = other.max_out;
  upper_x = other.upper_x;
  upper_y = other.upper_y;
  lower_x = other.lower_x;
  lower_y = other.lower_y;
  divisor = other.divisor;
  angle_flag = other.angle_flag;
  walk_in_lower = other.walk_in_lower;
  walk_row = other.walk_row;
  walk_column = other.walk_column;
  uint32_t up = static_cast<uint32_t>(upper_x * upper_y) * 2, low = static_cast<uint32_t>(lower_x * lower_y) * 2;
  upper_tile = static_cast<uint16_t *>(g_support->newmem(up, "halftone::copy_from(upper)"));
  lower_tile = static_cast<uint16_t *>(g_support->newmem(low, "halftone::copy_from(lower)"));
  if (!upper_tile || !lower_tile) {
    free_tiles();
    return RES_NO_MEMORY;
  }
  if (other.upper_tile) memcpy(upper_tile, other.upper_tile, up);
  if (other.lower_tile) memcpy(lower_tile, other.lower_tile, low);
  return 0;
}

// Both pointers step by stride, so one channel of an interleaved line can be screened. If both
// tiles are empty, output and walk stay as they are.
void halftone::screen_line(const uint16_t *values, uint16_t *output, int32_t count, int32_t stride) {
  const bool upper_empty = upper_x <= 0 || upper_y <= 0, lower_empty = lower_x <= 0 || lower_y <= 0;
  if (upper_empty && lower_empty) return;
  // The walk across uses copies; the members keep the line's left edge for advance_row.
  int32_t in_lower = walk_in_lower, row = walk_row, x = walk_column;
  const uint16_t on = static_cast<uint16_t>(max_out);
  int32_t done = 0;
  while (done < count) {
    const uint16_t *tile_row;
    int32_t width;
    if (in_lower) {
      tile_row = lower_tile + static_cast<size_t>(row) * lower_x;
      width = lower_x;
    } else {
      tile_row = upper_tile + static_cast<size_t>(row) * upper_x;
      width = upper_x;
    }
    int32_t run = std::min(width - x, count - done);
    for (int32_t k = 0; k < run; ++k) {
      *output = tile_row[x + k] < *values ? on : 0;
      values += stride;
      output += stride;
    }
    done += run;
    x = 0;
    // on into the tile that lies to the right of this one
    if (!in_lower) row += lower_y;
    if (lower_empty) {
      row %= upper_y;
    } else if (upper_empty || row >= upper_y) {
      row -= upper_empty ? 0 : upper_y;
      in_lower = 1;
    } else {
      in_lower = 0;
    }
  }
  advance_row();
}

void halftone::skip_line() { advance_row(); }

// Moves the left edge down one row and keeps walk_column below the current tile's width, which
// screen_line's first run relies on. With 3 by 3 and 1 by 1 tiles the column goes 0 (upper), 0
// (lower), 2, 1 (both upper), then 0 again, after 10 lines.
void halftone::advance_row() {
  const bool upper_empty = upper_x <= 0 || upper_y <= 0, lower_empty = lower_x <= 0 || lower_y <= 0;
  if (!walk_in_lower) {
    if (++walk_row >= upper_y) {
      walk_row = 0;
      if (walk_column < lower_x && !lower_empty) walk_in_lower = 1;
      else if (!lower_empty) walk_column -= lower_x;
    }
  } else if (++walk_row >= lower_y) {
    walk_row = 0;
    walk_column += upper_x;
    if (walk_column >= lower_x) {
      walk_column -= lower_x;
      if (!upper_empty) walk_in_lower = 0;
    }
  }
}
