// Chart ink separation: a patch given as K, C, M, Y and two light inks becomes one value
// per channel of the printer's ink set, so that charts print the ink combinations a
// profile is later built from.
#include <cstring>

#include "core/utility/cmmtarget.h"
#include "core/os/core.h"
#include "core/raster/pdrive.h"

namespace {

// A row applies only if both channels and code match. The count is what print_profile_quillverse
// hands back as the number of separations, which may be lower than the channel count: code 11 has
// six channels and counts 4.
struct ink_mode {
  int channels, code;
  const char *name;
  int count;
};

const ink_mode ink_modes[] = {
    {6, 11, "KCMYRB", 4},       {7, 12, "KCMYRBW", 4},       {6, 17, "KCMYRO", 4},      {7, 18, "KCMYROW", 4},
    {7, 8, "KCMYkcm", 6},       {5, 16, "KCMYg", 5},         {6, 26, "KCMYgR", 5},      {5, 25, "KCMYb", 5},
    {7, 14, "KCMYcmg", 7},      {9, 20, "KCMYcmgRW", 7},     {10, 21, "KCMYcmgRWX", 7}, {11, 23, "KCMYkcmghRW", 9},
    {12, 24, "KCMYkcmghRWX", 9}, {8, 13, "KCMYkcmg", 8},     {9, 27, "KCMYkcmgB", 9},   {9, 31, "KCMYcmgOG", 8},
    {10, 32, "KCMYcmgOGV", 8},  {10, 19, "KCMYkcmgOG", 8}};

// ink sets whose separation needs the engine without a high-quality level
const int engine_sets[][2] = {{5, 16}, {5, 25}, {6, 29}, {6, 26}, {7, 14}, {7, 30}, {8, 13}, {9, 15},
                              {9, 20}, {9, 27}, {9, 31}, {10, 19}, {10, 21}, {10, 32}, {11, 23}, {12, 24}};

int min2(int a, int b) { return a < b ? a : b; }
int min3(int a, int b, int c) { return min2(min2(a, b), c); }
// Cuts a negative difference to 0, so an ink that can't be replaced takes nothing away from the
// others.
int pos(int v) { return v > 0 ? v : 0; }

}  // namespace

// Run once per chart after the page has begun and before separate_patch, since it gives the engine
// its factors. An ink set missing from ink_modes leaves *count as the caller set it.
void cmmtarget::print_profile_quillverse(int32_t ink_limit, int32_t *count) {
  const channelinfo *info = access->get_channelinfo();
  const int n = info ? info->numchannels : 0;
  const int code = info ? info->curve_format : 0;
  bool setup = false;
  if (hq_level) {
    g_os->printlogfile("cmmtarget::print_profile_quillverse: HQ mode %d", hq_level);
    setup = true;
  } else {
    for (const auto &s : engine_sets)
      if (s[0] == n && s[1] == code) setup = true;
  }
  if (setup) {
    const channelcurves *cv = access->get_colormatch_curves();
    int dens[ACCESS_MAX_CHANNELS] = {};
    int k = -1, lc = -1, lm = -1, lk = -1, lk2 = -1, lk3 = -1, blue = -1;
    // Without curves m is 0, every lookup below then yields 0 and the engine is set up with zero
    // factors.
    const int m = cv ? (cv->numchannels < ACCESS_MAX_CHANNELS ? cv->numchannels : ACCESS_MAX_CHANNELS) : 0;
    for (int c = 0; c < m; ++c) {
      const channelcurves_channel &ch = cv->channel[c];
      // The density range of a channel, used as its strength; it counts only for linmode 2 to 4.
      dens[c] = cv->linmode >= 2 && cv->linmode <= 4 ? ch.drange[1] - ch.drange[0] : 0;
      switch (ch.color) {
        case 4: k = c; break;
        case 8: lc = c; break;
        case 9: lm = c; break;
        case 11: lk = c; break;
        case 12: lk2 = c; break;
        case 13: lk3 = c; break;
        case 17: blue = c; break;
        default: break;
      }
    }
    auto d = [&](int c) { return c >= 0 && c < m ? dens[c] : 0; };
    // Strength of one channel as a percentage of another: ranges 150 and 50 give 300. An absent
    // channel or a range of 0 gives 0, which also avoids dividing by zero.
    auto ratio = [&](int a, int b) { return d(b) && (a >= 0 && a < m) && b >= 0 ? 100 * d(a) / d(b) : 0; };
    int c2fac = ratio(1, lc), m2fac = ratio(2, lm);
    // A channel of colour 17 with a usable range takes the place of both light inks in these two
    // factors.
    if (blue >= 0 && d(blue)) c2fac = ratio(1, blue), m2fac = ratio(2, blue);
    const int k2fac = ratio(0, lk);
    // Each further black is measured against the next stronger one present, so without lk the
    // comparison falls back to channel 0.
    const int k3fac = lk >= 0 ? ratio(lk, lk2) : ratio(0, lk2);
    const int k4fac = ratio(lk2, lk3);
    const int kfac = k >= 0 ? 100 : 0;
    // The limit goes from percent to units of 256 per ink: 250 percent becomes 640.
    engine.init_cmyk2multichannel(c2fac, m2fac, kfac, k2fac, k3fac, k4fac, blue >= 0 ? blue : 0,
                                  ink_limit * 256 / 100, 10, separation_flags);
  }
  for (const auto &mode : ink_modes)
    if (mode.channels == n && mode.code == code) {
      g_os->printlog_text("cmmtarget::print_profile_quillverse: ");
      g_os->printlog_text(mode.name);
      g_os->printlogfile(" mode");
      if (count) *count = mode.count;
      return;
    }
}

// Limits or splits the inks in r, then moves part of them into the extra channels by a row chosen
// for the ink set, and last writes v in channel order. r keeps the limited inks, as add_separated
// reads them afterwards; what the rows below do to K, C, M and Y stays local.
void cmmtarget::separate_patch(chart_inks *r, int32_t flag, int32_t ink_limit, int32_t count, int32_t *v) {
  const channelinfo *info = access->get_channelinfo();
  const int n = info ? info->numchannels : 0;
  const int code = info ? info->curve_format : 0;
  r->flag = flag;
  if (hq_level) {
    int f = hq_level == 2 ? 255 : hq_level == 3 ? 192 : 0;
    // Falls as the flag rises: 1 gives 255, 4 gives 127 and 7 gives 0; a larger flag would make it
    // negative. Flag 0 is set apart on the next line.
    int e = flag <= 1 ? 255 : (7 - flag) * 255 / 6;
    if (flag == 0) f = 255, e = 0;
    engine.separate_hq(r, f, e);
  } else {
    int amount = ink_limit * 256 / 100;
    // The limit never goes below 512, which is 200 percent: a setting of 150 percent gives 384 and
    // is raised.
    cmm_class::limit_total_ink(r, amount < 512 ? 512 : amount);
  }
  for (int c = 0; c < ACCESS_MAX_CHANNELS; ++c) v[c] = 0;
  auto is = [&](int ch, int cd) { return n == ch && code == cd; };
  // rows that run the engine's multichannel split first
  const bool engine_row = is(6, 26) || is(9, 15) || code == 20 || code == 21 || code == 23 || code == 24 ||
                          is(9, 27) || is(9, 31) || is(10, 32) || is(10, 19) || is(7, 14) || is(8, 13) ||
                          is(5, 16) || is(5, 25);
  // the row for (6, 29) and (7, 30) and "6 channels, count 6" come before the engine rows
  const bool early_row = is(6, 29) || is(7, 30) || (n == 6 && count == 6);
  if (engine_row && !early_row && !hq_level) engine.cmyk_to_multichannel(r, flag ? 255 : 0);
  // Read only now, because the calls above work on r in place.
  int K = r->k, C = r->c, M = r->m, Y = r->y;
  const int lc = r->lc, lm = r->lm, lk = r->lk, lk2 = r->lk2, lk3 = r->lk3;
  // mid(u, v) with w: the smaller of u and Y/2, less the smaller of v/2 + w and min(u, Y)
  auto mid = [&](int u, int vv, int w) { return pos(min2(u, Y / 2) - min2(vv / 2 + w, min2(u, Y))); };

  // The first matching row wins, so the general row for six channels with count 6 has to stay
  // ahead of those for single six-channel codes.
  if (is(6, 29)) {
    v[4] = lk, v[5] = lk2;
  } else if (is(7, 30)) {
    v[4] = lk, v[5] = lk2, v[6] = lk3;
  } else if (n == 6 && count == 6) {
    v[4] = lc, v[5] = lm;
  } else if (is(7, 9)) {
    v[4] = lc, v[5] = lm;
    const int h = mid(M, lc, C);
    // The extra ink gets one and a half times the part it replaces. M = 200, Y = 100, C = 20 and
    // lc = 0 give h = 50 - 20 = 30, so Y = 70, M = 185 and v[6] = 45.
    Y -= h, M -= h / 2, v[6] = h + h / 2;
  } else if (is(6, 26)) {
    v[4] = lk2;
    const int r5 = pos(min2(M, Y) - min2(C, min2(M, Y)) - 16);
    v[5] = r5;
    M -= r5 / 2, Y -= r5 / 2;
  } else if (is(8, 10)) {
    v[4] = lc, v[5] = lm;
    const int h = pos(min2(M, Y / 2) - min2(lc / 2 + C, min2(M, Y)));
    M -= h / 2, v[6] = h + h / 2, Y -= h;
    // Computed from the M and Y already reduced by h; swapping the two steps would change both
    // results.
    const int g = mid(C, lm, M);
    C -= g / 2, Y -= g, v[7] = g + g / 2;
  } else if (is(9, 15)) {
    v[4] = lc, v[5] = lm, v[6] = lk2;
    const int o = mid(M, lc, C);
    Y -= o, M -= o / 2, v[7] = o + o / 2;
    const int g = mid(C, lm, M);
    Y -= g, C -= g / 2, v[8] = g + g / 2;
  } else if (code == 20 || code == 21) {
    v[4] = lc, v[5] = lm, v[6] = lk2;
    const int rr = pos(min2(M, Y) - min2(lc / 2 + C, min2(M, Y)));
    v[7] = rr, v[8] = 1;
    // An eighth of the replaced part stays in M and Y: M = 120, Y = 100, C = 20 and lc = 0 give rr
    // = 80, leaving M = 50 and Y = 30.
    M += rr / 8 - rr, Y += rr / 8 - rr;
    if (code == 21) v[9] = 1;
  } else if (code == 23 || code == 24) {
    v[4] = lk, v[5] = lc, v[6] = lm, v[7] = lk2, v[8] = lk3;
    const int rr = pos(min2(M, Y) - min2(lc / 2 + C, min2(M, Y)));
    v[9] = rr, v[10] = 1;
    M += rr / 8 - rr, Y += rr / 8 - rr;
    if (code == 24) v[11] = 1;
  } else if (is(9, 27)) {
    v[4] = lk, v[5] = lc, v[6] = lm, v[7] = lk2;
    // What C and M share beyond the grey part: C = 120, M = 100 and Y = 20 give 80. C then loses
    // 10 and M 20.
    const int b = pos(min2(C, M) - min3(C, M, Y));
    v[8] = b;
    C -= b / 8, M -= b / 4;
  } else if (is(9, 31) || is(10, 32)) {
    v[4] = lc, v[5] = lm, v[6] = lk2;
    const int o = mid(M, lc, C);
    // Doubling stays within a byte, as mid never exceeds Y / 2: at most 127, which gives 254.
    M -= o / 2, Y -= o / 2, v[7] = 2 * o;
    const int g = mid(C, lm, M);
    C -= g / 2, Y -= g / 2, v[8] = 2 * g;
    if (n == 10) v[9] = 0;
  } else if (is(10, 19)) {
    v[4] = lk, v[5] = lc, v[6] = lm, v[7] = lk2;
    const int o = mid(M, lc, C);
    M -= o / 2, Y -= o / 2, v[8] = 2 * o;
    const int g = mid(C, lm, M);
    C -= g / 2, Y -= g / 2, v[9] = 2 * g;
  } else if (code == 11 || code == 12) {
    const int u = min3(C, M, Y);
    // The grey part u and a threshold of 16 come off first, so weak mixtures use no extra ink. M =
    // 200, Y = 150 and C = 0 give rr = 84, M = 116 and Y = 108.
    const int rr = pos(min2(M / 2, Y) - u - 16);
    const int b = pos(min2(C, M / 2) - u - 16);
    v[4] = rr, v[5] = b, v[6] = code == 12 ? 1 : 0;
    C -= b / 2, M = M - rr - b, Y -= rr / 2;
  } else if (code == 17 || code == 18) {
    const int t = min3(C, M, Y);
    const int o = pos(min2(M, Y / 2) - t);
    v[5] = o + o / 2;
    // The second extra ink works on what the first left over. M = 200, Y = 160 and C = 0 give o =
    // 80 and m1 = 140, then rr = 70, so M ends at 70 and Y at 45.
    const int m1 = M + o / 4 - o;
    const int rr = pos(min2(m1 / 2, Y - o) - t);
    v[4] = rr + rr / 2;
    M = m1 - rr, Y = Y - o - rr / 2;
    v[6] = code == 18 ? 1 : 0;
  } else if (is(7, 8)) {
    if (K > 160) {
      v[4] = 0;
    } else if (K >= 65) {
      // Between 65 and 160 black is shared by both inks: K = 100 gives k1 = 60 and v[4] = 60 / 4 +
      // 60 = 75. The ranges meet closely, v[4] being 96 at K = 64, 95 at 65 and 0 at 160.
      const int k1 = (10 * K - 640) / 6;
      v[4] = min2(k1, 160 - K) / 4 - K + 160;
      K = k1;
    } else {
      v[4] = 3 * K / 2;
      K = 0;
    }
    v[5] = lc, v[6] = lm;
  } else if (is(7, 14)) {
    v[4] = lc, v[5] = lm, v[6] = lk2;
  } else if (is(8, 13)) {
    v[4] = lk, v[5] = lc, v[6] = lm, v[7] = lk2;
  } else if (is(5, 16)) {
    v[4] = lk2;
  } else if (is(5, 25)) {
    v[4] = lc;
    g_os->printlogfile("y=%d b2=%d", Y, lc);
  }
  // The rows above may have taken more from an ink than it had.
  C = pos(C), M = pos(M), Y = pos(Y), K = pos(K);
  if (n > 3) {
    v[0] = K, v[1] = C, v[2] = M, v[3] = Y;
  } else if (n == 3) {
    v[0] = C, v[1] = M, v[2] = Y;
    if (count > 3)
      for (int c = 0; c < 3; ++c) v[c] += K;
    if (count == 6) v[0] += lc / 3, v[1] += lm / 3;
  }
  for (int c = 4; c < ACCESS_MAX_CHANNELS; ++c) v[c] = pos(v[c]);
  const channelcurves *cv = access->get_colormatch_curves();
  // Comes last because a channel with dtf set prints in full whatever the rows above worked out
  // for it.
  if (cv)
    for (int c = 0; c < cv->numchannels && c < n && c < ACCESS_MAX_CHANNELS; ++c)
      if (cv->channel[c].dtf) v[c] = 255;
}
