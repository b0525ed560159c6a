// The calibration chart: for every channel a ramp from no ink to full ink, and a row of
// the channel's dot levels for printers with variable dots.
#include <cmath>
#include <cstring>

#include "core/utility/cmmtarget.h"
#include "core/os/core.h"
#include "core/raster/pdrive.h"

namespace {

// a step is light when a black marker stands out beside it
bool light_step(int ink, int kind, int value) {
  // Values of the tenths kinds run to 2550, so the limits are scaled for them: ink 12 stops being
  // light above 150, or above 1500 in tenths.
  const int tenths = kind == CMMT_INK10 || kind == CMMT_INK10_CURVE;
  int limit;
  switch (ink) {
    case 4:
    case 11: limit = 50; break;
    case 5: limit = 100; break;
    case 12: limit = 150; break;
    default: return true;
  }
  return value <= (tenths ? 10 * limit : limit);
}

}  // namespace

// Draws one ramp of a channel as cells side by side, a marker of 35 units and then the patch. Both
// ends are printed: 0 to 255 in 16 steps rises by 17 a cell and ends exactly on 255. A cell has to
// be wider than 35 units to leave room for its patch.
void cmmtarget::calib_range(int32_t x, int32_t y, int32_t w, int32_t h, int channel, int lo, int hi, int steps,
                            int kind) {
  g_os->printlog("calib_range %d %d %d %d ", x, y, w, h);
  g_os->printlogfile("color %d lo %d hi %d steps %d", channel, lo, hi, steps);
  const channelinfo *info = access->get_channelinfo();
  // Without channel information the ink becomes 0, which light_step calls light at any value, so
  // the markers stay black.
  const int ink = info && channel < info->numchannels ? info->channel[channel].ink : 0;
  for (int k = 0; k < steps; ++k) {
    const int value = steps > 1 ? lo + (hi - lo) * k / (steps - 1) : lo;
    // The start comes from the whole width, so rounding does not add up from cell to cell; 6400 in
    // 16 steps gives cells of 400.
    const int32_t x0 = x + k * w / steps, pitch = w / steps;
    add_object(x0, y, 35, h, CMMT_CMYK, light_step(ink, kind, value) ? 255 : 0, 0, 0, 0);
    add_object(x0 + 35, y, pitch - 35, h, kind, 0, channel, value, 0);
  }
}

// Without channel information only the header is printed. Once begun, the page is ended whatever
// print_page returns, and a printing error takes precedence over a closing one; the other charts
// here end the same way.
int cmmtarget::print_calib(chart_options *) {
  int rc = begin_chart_page(1, 65);
  if (rc) return rc;
  set_rotation(0);
  print_driver_info(nullptr, 0);
  const channelinfo *info = access->get_channelinfo();
  const int n = info ? info->numchannels : 0;
  int32_t y = 300;
  for (int i = 0; i < n; ++i) {
    calib_range(800, y, 6400, 250, i, 0, 255, 16, CMMT_INK8_MAX);
    const channelinfo_entry &ch = info->channel[i];
    if (ch.level_count >= 3 && ch.level_count <= 16) {
      for (int k = 0; k < 16; ++k) {
        // Spreads the levels over 16 cells: with three levels, cells 0-5 show the first, 6-10 the
        // second and 11-15 the third. The index stays below level_count because k stops at 15.
        const int percent = ch.level_values[k * ch.level_count / 16];
        // Percent to the 8-bit scale, rounded: 50 gives 128 and 100 gives 255.
        const int value = (percent * 51 + 10) / 20;
        // Above the limit the marker is left without ink; -1 keeps it black throughout. These
        // limits are separate from those in light_step.
        int limit = -1;
        if (ch.ink == 4 || ch.ink == 11) limit = 25;
        else if (ch.ink == 5) limit = 128;
        else if (ch.ink == 12) limit = 192;
        const bool white = limit >= 0 && value > limit;
        add_object(800 + 400 * k, y + 260, 35, 250, CMMT_CMYK, white ? 0 : 255, 0, 0, 0);
        add_object(800 + 400 * k + 35, y + 260, 365, 250, CMMT_INK8, 0, i, value, 0);
      }
      y += 520;
    } else {
      y += 260;
    }
  }
  rc = print_page();
  const int e = end_chart_page();
  return rc ? rc : e;
}

// ---- ink limits ------------------------------------------------------------------------

int32_t cmmtarget::ink_maximum(int channel) const {
  // With no curves, or a channel outside them, the maximum is taken as 100, which gives the ramps
  // their full scale of 2550.
  const channelcurves *cv = access->get_colormatch_curves();
  if (cv && channel >= 0 && channel < cv->numchannels && channel < ACCESS_MAX_CHANNELS) return cv->channel[channel].max;
  return 100;
}

void cmmtarget::add_ink_values(int32_t x, int32_t y, int32_t w, int32_t h, const int32_t *values, int count,
                               int shape) {
  // The channels share one rectangle, so their inks overprint into a single patch. Values are held
  // to 0..255, and channels past ACCESS_MAX_CHANNELS are dropped.
  for (int c = 0; c < count && c < ACCESS_MAX_CHANNELS; ++c)
    add_object(x, y, w, h, CMMT_INK8_CURVE, 0, c, values[c] > 255 ? 255 : values[c] < 0 ? 0 : values[c], 0, shape);
}

// Prints nine blocks for total ink from 100 to 300 percent in steps of 25. Each holds the same
// mixtures of cyan, magenta and yellow, separated under that block's limit.
int cmmtarget::print_hq_inklimit(chart_options *options) {
  int rc = begin_chart_page(1, 65);
  if (rc) return rc;
  set_rotation(0);
  const bool cd = options && options->paper_class == 95;
  if (cd)
    g_os->printlogfile("cmmtarget::print_hq_inklimit: paper_class == PAPER_CLASS_CD");
  else
    print_driver_info(nullptr, 0);
  const channelinfo *info = access->get_channelinfo();
  const int n = info ? info->numchannels : 0;
  static const int levels[3] = {0, 170, 255};
  for (int b = 0; b < 9; ++b) {
    const int total = 100 + 25 * b;
    int32_t ox = 150 + 837 * b, oy = 200;
    if (cd) {
      // The blocks stand on a circle of radius 1500 around (1630, 2330). The first is at the top,
      // near (1631, 830), and the next ones follow at 25/37, about 0.68 radian, so nine stop short
      // of a full turn.
      const double angle = (total - 100) / 37.0 - 1.57;
      ox = static_cast<int32_t>(cos(angle) * 1500 + 1630);
      oy = static_cast<int32_t>(sin(angle) * 1500 + 2330);
    }
    int32_t count = n;
    // The separation is set up for no less than 150 percent; the two lower totals are scaled down
    // after separating.
    print_profile_quillverse(total > 150 ? total : 150, &count);
    const char digits[3][2] = {{static_cast<char>('0' + total / 100), 0},
                               {static_cast<char>('0' + total / 10 % 10), 0},
                               {static_cast<char>('0' + total % 10), 0}};
    for (int d = 0; d < 3; ++d) add_text(ox + 80, oy + 100 + 140 * d, 140, digits[d], ox + 80);
    int32_t darkest[ACCESS_MAX_CHANNELS] = {};
    // i picks the cyan level and the column, r the row, with magenta changing fastest: r = 5 is
    // full magenta with yellow at 170.
    for (int i = 0; i < 3; ++i)
      for (int r = 0; r < 9; ++r) {
        chart_inks inks = {};
        inks.c = levels[i], inks.m = levels[r % 3], inks.y = levels[r / 3];
        int32_t v[ACCESS_MAX_CHANNELS];
        separate_patch(&inks, 1, total, count, v);
        // At a total of 100 a value of 200 becomes 150, at 125 it becomes 175.
        for (int c = 0; c < ACCESS_MAX_CHANNELS; ++c)
          if (total < 150) v[c] = v[c] * (total + 50) / 200;
        if (i == 2 && r == 8) memcpy(darkest, v, sizeof darkest);
        // The mixture without ink is not drawn; its cell is left for the checkerboard below.
        if (i == 0 && r == 0) continue;
        add_ink_values(ox + 197 * (i + 1), oy + 65 * r, 197, 65, v, n);
      }
    // Fills the free first cell with a checkerboard of 10 by 3 fields, half of them in the block's
    // mixture of full cyan, magenta and yellow.
    for (int c = 0; c < 10; ++c)
      for (int r = 0; r < 3; ++r)
        if ((c + r) % 2) add_ink_values(ox + 197 + 197 * c / 10, oy + 65 * r / 3, 19, 21, darkest, n);
  }
  rc = print_page();
  const int e = end_chart_page();
  return rc ? rc : e;
}

// ---- two-ink overprints and the linearisation charts ----------------------------------

namespace {

// the ramp limits in tenths of the 8-bit scale for a channel's ink maximum
void ramp_limits(int32_t c, int32_t *a, int32_t *b, int32_t *e) {
  *a = (c * 38250 + 1550) / 3100;
  *b = (c * 40800 + 1550) / 3100;
  *e = (c * 79050 + 1550) / 3100;
  g_os->printlogfile("densities=%d,%d,%d,%d", 0, *a, *b, *e);
}

}  // namespace

int cmmtarget::print_rgbinklimit(chart_options *options) {
  int rc = begin_chart_page(1, 81);
  if (rc) return rc;
  set_rotation(0);
  print_driver_info(options, 0);
  const channelinfo *info = access->get_channelinfo();
  const int n = info ? info->numchannels : 0;
  static const int groups[4][2] = {{7, 6}, {7, 5}, {5, 6}, {4, 4}};
  int32_t y = 300;
  // Both inks of a group are drawn at the same y, so equal steps overprint, each scaled by its own
  // maximum. The last group names one ink twice and prints it alone. A group without a matching
  // channel still takes its 520 units.
  for (const auto &g : groups) {
    for (int i = 0; i < n; ++i) {
      const int ink = info->channel[i].ink;
      if (ink != g[0] && ink != g[1]) continue;
      int32_t a, b, e;
      ramp_limits(ink_maximum(i), &a, &b, &e);
      calib_range(800, y, 6400, 250, i, 0, a, 16, CMMT_INK10);
      calib_range(800, y + 260, 6400, 250, i, b, e, 16, CMMT_INK10);
      add_object(0, y, 35, 250, CMMT_CMYK, 0, 40, 40, 40);
      add_object(0, y + 260, 35, 250, CMMT_CMYK, 0, 40, 40, 40);
    }
    y += 520;
  }
  rc = print_page();
  const int e = end_chart_page();
  return rc ? rc : e;
}

// The normal chart sends values straight to the ink scale, up to the channel's maximum; a command
// word containing "test" sends a fixed full ramp through the channel curves instead.
// current_command must be set, since strstr reads it.
int cmmtarget::print_linearization(chart_options *options) {
  const bool test = strstr(current_command, "test") != nullptr;
  int rc = begin_chart_page(1, test ? 65 : 81);
  if (rc) return rc;
  set_rotation(0);
  print_driver_info(options, 0);
  const channelinfo *info = access->get_channelinfo();
  const int n = info ? info->numchannels : 0;
  int32_t y = 300;
  for (int i = 0; i < n && i < 10; ++i) {
    int32_t a, b, e;
    ramp_limits(ink_maximum(i), &a, &b, &e);
    // 1234 and 1316 are what ramp_limits yields for a maximum of 100, so the two rows join into an
    // even ramp from 0 to 2550.
    if (test)
      calib_range(800, y, 6400, 384, i, 0, 1234, 16, CMMT_INK10_CURVE);
    else
      calib_range(800, y, 6400, 384, i, 0, a, 16, CMMT_INK10);
    if (test)
      calib_range(800, y + 394, 6400, 384, i, 1316, 2550, 16, CMMT_INK10_CURVE);
    else
      calib_range(800, y + 394, 6400, 384, i, b, e, 16, CMMT_INK10);
    add_object(0, y, 35, 384, CMMT_CMYK, 0, 40, 40, 40);
    add_object(0, y + 394, 35, 384, CMMT_CMYK, 0, 40, 40, 40);
    y += 788;
  }
  rc = print_page();
  const int e = end_chart_page();
  return rc ? rc : e;
}

namespace {

// the measuring device's transfer: 1 - sqrt(1 - v) + v^2 of the 8-bit scale
int hp_transfer(int v, double scale) {
  // The formula runs from 0 to 2, so scale is half the full value wanted: with 127.5, an input of
  // 255 gives 255 and 127 gives 69. Above 255 the root would be of a negative number.
  const double u = v / 255.0;
  return static_cast<int>(floor((1 - sqrt(1 - u) + u * u) * scale + 0.5));
}

}  // namespace

int cmmtarget::print_linearization_hp_130(chart_options *) {
  g_os->printlogfile("cmmtarget::print_linearization_hp_130");
  const bool test = strstr(current_command, "test") != nullptr;
  int rc = begin_chart_page(1, test ? 65 : 81);
  if (rc) return rc;
  set_rotation(0);
  // Only one correction applies: the test chart keeps the value and goes through the channel
  // curves, the normal chart applies the transfer and bypasses them.
  auto t = [&](int v) { return test ? v : hp_transfer(v, 127.5); };
  const int kind = test ? CMMT_INK8_CURVE : CMMT_INK8;
  static const int32_t frame[][5] = {{0, 0, 6580, 402, 127},     {7050, 804, 470, 8442, 127}, {6580, 402, 940, 50, 255},
                                     {7470, 402, 50, 402, 255},  {0, 8442, 50, 804, 255},     {0, 9196, 940, 50, 255},
                                     {690, 452, 30, 302, 127},   {545, 595, 320, 16, 127},    {690, 8492, 30, 302, 127},
                                     {545, 8635, 320, 16, 127},  {6800, 8492, 30, 302, 127},  {6655, 8635, 320, 16, 127}};
  for (const auto &f : frame) add_object(f[0], f[1], f[2], f[3], CMMT_CMYK, t(f[4]), 0, 0, 0);
  static const int reference[6] = {51, 89, 127, 165, 204, 255};
  for (int k = 0; k < 6; ++k) add_object(940 + 470 * k, 8844, 470, 402, kind, 0, 0, t(reference[k]), 0);
  for (int c = 1; c <= 5; ++c) add_object(3760 + 470 * (c - 1), 8844, 470, 402, kind, 0, c, t(255), 0);
  // Scattered orders of the steps 1..24 and 1..48, each number once. Whatever turns patch
  // positions back into levels depends on these orders.
  static const int a24[24] = {24, 12, 20, 2, 13, 6, 22, 10, 18, 4, 15, 8, 1, 16, 5, 23, 9, 17, 3, 14, 7, 21, 11, 19};
  static const int b48[48] = {38, 22, 42, 14, 28, 6,  34, 18, 46, 10, 32, 2,  16, 30, 8,  36, 20, 44, 12, 26, 4,  40, 24, 48,
                              47, 23, 39, 3,  25, 11, 43, 19, 35, 7,  29, 15, 1,  31, 9,  45, 17, 33, 5,  27, 13, 41, 21, 37};
  // First row, channel and step count of a ramp, in rows of 402 units. Twelve steps fill a row, so
  // 48 steps take four, and one row stays free before the next ramp.
  static const int ramps[6][3] = {{2, 0, 24}, {5, 5, 24}, {8, 2, 24}, {11, 1, 24}, {14, 3, 48}, {19, 4, 24}};
  for (int r = 0; r < 6; ++r) {
    const int first = ramps[r][0], channel = ramps[r][1], steps = ramps[r][2];
    const int32_t row_y = first * 402;
    add_object(0, row_y, 470, steps == 48 ? 1608 : 804, kind, 0, channel, t(255), 0);
    if (r) add_object(470, row_y - 25, 470, 50, kind, 0, channel, t(255), 0);
    for (int s = 0; s < steps; ++s) {
      // The step number times 255/48 or 255/24, rounded: step 1 becomes 5 or 11, the last step
      // 255.
      const int level = steps == 48 ? (b48[s] * 85 + 8) / 16 : (a24[s] * 85 + 4) / 8;
      add_object(940 + (s % 12) * 470, (first + s / 12) * 402, 470, 402, kind, 0, channel, t(level), 0);
    }
  }
  rc = print_page();
  const int e = end_chart_page();
  return rc ? rc : e;
}

int cmmtarget::print_linearization_hp_b9180(chart_options *) {
  g_os->printlogfile("cmmtarget::print_linearization_hp_b9180");
  const bool test = strstr(current_command, "test") != nullptr;
  int rc = begin_chart_page(1, test ? 65 : 81);
  if (rc) return rc;
  set_rotation(0);
  const channelinfo *info = access->get_channelinfo();
  const bool four = info && info->numchannels == 4;
  const int rows = access->page.mode_params[1] != 1 ? 8 : 7;
  const int row_channel[8] = {four ? 1 : 4, 1, four ? 2 : 5, 2, 3, 0, four ? 0 : 6, 0};
  // Dark and light steps alternate: 16 prints as 255, 1 as 16, and the row ends with 8 at 128,
  // before the transfer.
  static const int order[16] = {16, 1, 15, 2, 14, 3, 13, 4, 12, 5, 11, 6, 10, 7, 9, 8};
  const int kind = test ? CMMT_INK8_CURVE : CMMT_INK8;
  for (int i = 0; i < rows; ++i) {
    const int32_t y = 400 + 320 * i;
    const int ch = row_channel[i];
    const int32_t f = ink_maximum(ch);
    // The scale is half the channel's maximum because hp_transfer doubles it at full value: a
    // maximum of 80 gives 102, so the solid patch gets 204.
    auto t = [&](int v) { return test ? v : hp_transfer(v, f * 255 / 200.0); };
    add_object(150, y, 200, 300, kind, 0, ch, t(255), 0);
    add_object(1150, y, 50, 300, kind, 0, ch, t(255), 0);
    add_object(7550, y, 200, 300, kind, 0, ch, t(255), 0);
    // These are exactly the rows whose row_channel entry is 0, so the condition has to change with
    // that table.
    if (i == 5 || i == 7 || (i == 6 && four)) {
      add_object(4270, 40, 640, 100, kind, 0, ch, t(255), 0);
      add_object(4270, 40, 64, 100, kind, 0, ch, t(255), 0);
      add_object(7550, y, 20, 300, kind, 0, ch, t(255), 0);
    }
    for (int k = 0; k < 16; ++k) add_object(2030 + 320 * k, y, 320, 300, kind, 0, ch, t((order[k] * 255 + 8) / 16), 0);
  }
  rc = print_page();
  const int e = end_chart_page();
  return rc ? rc : e;
}

int cmmtarget::print_lingrey(chart_options *options) {
  int32_t limit = options ? options->ink_limit : 0;
  // The override gets the limit as the caller gave it, 0 included; the default needs the channel
  // count and is chosen only after the page has begun.
  access->set_match_override(limit);
  int rc = begin_chart_page(1, 65);
  if (rc) return rc;
  const channelinfo *info = access->get_channelinfo();
  const int n = info ? info->numchannels : 0;
  if (!limit) limit = n < 4 ? 300 : 250;
  set_rotation(0);
  if (options) options->ink_limit = limit;
  hq_level = 2;
  int32_t count = n;
  print_profile_quillverse(limit, &count);
  print_driver_info(options, 0);
  for (int row = 0; row < 2; ++row)
    for (int k = 0; k < 16; ++k) {
      // Black in 32 even steps, 255 * step / 31 rounded: the first row runs from 0 to 123, the
      // second from 132 to 255.
      const int g = ((row ? 4095 : 15) + 255 * k) / 31;
      chart_inks inks = {};
      inks.k = g;
      int32_t v[ACCESS_MAX_CHANNELS];
      separate_patch(&inks, 1, limit, count, v);
      g_os->printlog("k=%d => ", g);
      for (int c = 0; c < n; ++c) g_os->printlog("%d ", v[c]);
      g_os->printlogfile("");
      const int32_t x = 800 + 400 * k, y = row ? 694 : 300;
      add_object(x, y, 35, 394, CMMT_CMYK, 255, 0, 0, 0);
      add_ink_values(x + 35, y, 365, 394, v, n);
    }
  rc = print_page();
  const int e = end_chart_page();
  return rc ? rc : e;
}
