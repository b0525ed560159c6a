// The calibration chart: for every channel a ramp from no ink to full ink, and a row of
// the channel's dot levels for printers with variable dots.
#include "core/colour/cmmtarget.h"
#include "core/os/core.h"
#include "core/raster/pdrive.h"

namespace {

// a step is light when a black marker stands out beside it
bool light_step(int ink, int kind, int value) {
  const int tenths = kind == CMMT_INK10 || kind == CMMT_INK10_CURVE;
  int limit;
  switch (ink) {
    case 4:
    case 11: limit = 50; break;
    case 5: limit = 100; break;
    case 12: limit = 150; break;
    default: return true;
  }
  // The limits are on the 0..255 scale; 50 becomes 500 for the kinds that carry tenths.
  return value <= (tenths ? 10 * limit : limit);
}

}  // namespace

void cmmtarget::calib_range(int32_t x, int32_t y, int32_t w, int32_t h, int channel, int lo, int hi, int steps,
                            int kind) {
  g_os->printlog("calib_range %d %d %d %d ", x, y, w, h);
  g_os->printlogfile("color %d lo %d hi %d steps %d", channel, lo, hi, steps);
  const channelinfo *info = access->get_channelinfo();
  // Without channel data ink is 0, for which light_step answers true, so the marker is black.
  const int ink = info && channel < info->numchannels ? info->channel[channel].ink : 0;
  for (int k = 0; k < steps; ++k) {
    // Both ends are reached: 0 to 255 in 16 steps goes up by 17. A single step takes lo and avoids
    // a division by 0.
    const int value = steps > 1 ? lo + (hi - lo) * k / (steps - 1) : lo;
    // Multiplied before dividing, so that rounding does not add up along the row.
    const int32_t x0 = x + k * w / steps, pitch = w / steps;
    add_object(x0, y, 35, h, CMMT_CMYK, light_step(ink, kind, value) ? 255 : 0, 0, 0, 0);
    add_object(x0 + 35, y, pitch - 35, h, kind, 0, channel, value, 0);
  }
}

int cmmtarget::print_calib(const chart_options *) {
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
        // The levels are spread over 16 fields: with 3 levels, fields 0-5, 6-10 and 11-15 share
        // one each.
        const int percent = ch.level_values[k * ch.level_count / 16];
        // Percent to 0..255, rounded: 50 gives 128 and 100 gives 255.
        const int value = (percent * 51 + 10) / 20;
        int limit = -1;
        if (ch.ink == 4 || ch.ink == 11) limit = 25;
        else if (ch.ink == 5) limit = 128;
        else if (ch.ink == 12) limit = 192;
        // A limit of -1 keeps the marker black for the inks not named above.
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
  // The page is ended even when printing failed; the printing error is then the one returned.
  const int e = end_chart_page();
  return rc ? rc : e;
}
