// The printer's white and black points, the linearisation curves of the ink channels,
// the grey curve and the rebuilding of a finished grid.
#include <cmath>
#include <cstring>

#include "core/colour/cmm.h"
#include "core/os/core.h"

namespace {

// Derives the printer's white and black points, the ink curves and the grey curve from the patch
// and grid tables, and can refill a finished grid. normalize_patches works in place on what
// read_patches stored, turning XYZ into log values. set_printer_points picks paper and black from
// the grey lists, cmytable or stable9 and hands them to set_white_black, which sets the white,
// black and lightness fields; for grey profiles build_grey_curve follows. build_lin_table and
// adjust_old_profile are separate steps that fill the curves and the profile grid.
int lstar(const double *xyz) {
  double lab[3];
  cmm_class::xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
  return static_cast<int>(lab[0] * 10);
}

double lstar_of(const double *xyz) {
  double lab[3];
  cmm_class::xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
  return lab[0];
}

// Nearest of nine levels for an ink of 0 to 255: 128 gives 1152 / 255 = 4, and 255 gives 8.
int level_step(int v) {
  int s = (v * 8 + 128) / 255;
  return s < 0 ? 0 : s > 8 ? 8 : s;
}

int ink_sum6(const cmm_entry &e) {
  int s = 0;
  for (int i = 0; i <= CMM_M2; ++i) s += e.ink[i];
  return s;
}

// All three components must be lower, so a colour that is darker in Y alone does not replace the
// black.
bool xyz_below(const double *a, const double *b) { return a[0] < b[0] && a[1] < b[1] && a[2] < b[2]; }

void entry_xyz(const cmm_entry &e, double *xyz) { cmm_class::log_to_xyz(e.colour[0], e.colour[1], e.colour[2], xyz); }

}  // namespace

int cmm_class::normalize_patches() {
  // the profile needs paper, full black and full C+M+Y; data without them is refused
  if (white_patch < 0 || black_patch < 0 || cmy_patch < 0 || white_patch >= patch_count ||
      black_patch >= patch_count || cmy_patch >= patch_count) {
    g_os->errormessage("cmm::normalize_patches: patch missing (paper %d, black %d, cmy %d)", white_patch,
                       black_patch, cmy_patch);
    return -999;
  }
  if (light_white[0] <= 0 || light_white[1] <= 0 || light_white[2] <= 0) {
    g_os->errormessage("cmm::normalize_patches: white of the measuring light is zero");
    return -999;
  }
  const bool colorimetric = intent >= 5 && intent <= 7;
  for (int p = 0; p < patch_count; ++p) {
    int32_t *c = patch[p].colour;
    // Copied first because the matrix rows still need the old values after c has begun to change.
    double x = c[0], y = c[1], z = c[2];
    if (colorimetric) {
      for (int i = 0; i < 3; ++i) {
        double v = daylight_to_d50[i * 3] * x + daylight_to_d50[i * 3 + 1] * y + daylight_to_d50[i * 3 + 2] * z;
        c[i] = static_cast<int16_t>(lround(v));
      }
    } else {
      // Scales to D50 in tenths, adding half the divisor to round: a Y of 450 under a light of 90
      // gives 45045 / 90, stored as 500, meaning 50.0.
      c[0] = static_cast<int16_t>((x * 96.422 + light_white[0] / 2) / light_white[0]);
      c[1] = static_cast<int16_t>((y * 100 + light_white[1] / 2) / light_white[1]);
      c[2] = static_cast<int16_t>((z * 82.521 + light_white[2] / 2) / light_white[2]);
    }
    double lg[3];
    xyz_to_log(c[0] / 10.0, c[1] / 10.0, c[2] / 10.0, lg);
    // From here colour holds ten times the log value. A second run over the same patches would
    // take these logs for XYZ.
    for (int i = 0; i < 3; ++i) c[i] = static_cast<int16_t>(lg[i] * 10);
  }
  memcpy(white_entry.colour, patch[white_patch].colour, sizeof white_entry.colour);
  memcpy(black_entry.colour, patch[black_patch].colour, sizeof black_entry.colour);
  memcpy(cmy_entry.colour, patch[cmy_patch].colour, sizeof cmy_entry.colour);
  return 0;
}

// Builds a response curve per row in lin[0] and its inverse in row + 20; type 3 fills ipol_weights
// instead and returns early. Types 2 and 3 average the patch colours as stored, while the others
// treat them as XYZ, so the type has to fit whether normalize_patches has already run.
int cmm_class::build_lin_table(int type) {
  cmm_lin_set &set = lin[0];
  for (auto &row : ipol_weights)
    for (auto &v : row) v = -1;
  for (int r = 0; r < CMM_LIN_ROWS; ++r) {
    // -1 marks a level without data, and the reversed limits let the first value replace both.
    for (auto &v : set.curve[r]) v = -1;
    set.min_dens_val[r] = 32767;
    set.max_dens_val[r] = -32768;
  }
  if (type == 1 && (lin_kind || multichannel_mode)) {
    for (int r = 0; r < CMM_LIN_ROWS; ++r) {
      int pos = 0;
      if (matchtable) {
        int n = matchtable->numchannels > ACCESS_MAX_CHANNELS ? ACCESS_MAX_CHANNELS : matchtable->numchannels;
        // Finds the plane that carries ink r; a row without one uses the density range of plane 0.
        for (int k = 0; k < n; ++k)
          if (matchtable->plane_inks[k] == r) pos = k;
      }
      double d0 = dens_min[pos], d1 = dens_max[pos];
      // q is 1 / p in each case below, so the two have to be changed together.
      double p = 2, q = 0.5;
      if (lin_mode == 2) {
        if (r == 5 || r == 8) p = 1.2, q = 1 / 1.2;
        else if (r == 6 || r == 9) p = 1.7, q = 1 / 1.7;
        else if (r == 7) p = 0.2, q = 5;
      } else if (lin_mode == 4) {
        if (r == 5 || r == 8) p = 1.2, q = 1 / 1.2;
        else if (r == 6 || r == 9) p = 1.7, q = 1 / 1.7;
        else if (r == 7) p = 1.4, q = 1 / 1.4;
        else p = 1.3, q = 1 / 1.3;
      }
      for (int j = 0; j < CMM_LIN_LEVELS; ++j) {
        double c = (d1 - d0) * j / 2551 + d0;
        double x = c / 1000;
        if (x < 0) x = 0;  // pow of a negative base would give NaN
        int d;
        if (lin_mode == 2)
          d = static_cast<int>((1 - pow(x, q) + pow(1 - x < 0 ? 0 : 1 - x, p)) * 10000);
        else if (lin_mode == 3)
          d = static_cast<int>(c * 10);
        else if (lin_mode == 4)
          d = static_cast<int>((1 - pow(1 - x < 0 ? 0 : 1 - x, q) + pow(x, p)) * 10000);
        else
          d = j;
        // Turns d round, because the scaling further down takes the highest value as level 0.
        int v = 32767 - d;
        if (v < -32768) v = -32768;
        if (v > 32767) v = 32767;
        set.curve[r][j] = static_cast<int16_t>(v);
        if (v < set.min_dens_val[r]) set.min_dens_val[r] = static_cast<int16_t>(v);
        if (v > set.max_dens_val[r]) set.max_dens_val[r] = static_cast<int16_t>(v);
      }
    }
  } else {
    if (type == 1 && (white_entry.colour[0] <= 0 || white_entry.colour[1] <= 0 || white_entry.colour[2] <= 0)) {
      g_os->errormessage("cmm::build_lin_table: paper white missing");
      return -999;
    }
    for (int p = 0; p < patch_count; ++p) {
      const cmm_entry &e = patch[p];
      const int32_t *ink = e.ink;
      double x = e.colour[0], y = e.colour[1], z = e.colour[2];
      int value = 0, per_channel[3] = {0, 0, 0};
      if (type == 1) {
        float fx = static_cast<float>(x * 96.422 / white_entry.colour[0]);
        float fy = static_cast<float>(y * 100 / white_entry.colour[1]);
        float fz = static_cast<float>(z * 82.521 / white_entry.colour[2]);
        double lg[3];
        xyz_to_log(fx, fy, fz, lg);
        value = static_cast<int>((lg[0] + lg[1] + lg[2]) * 3);
      } else if (type == 2 || type == 3) {
        value = (e.colour[0] + e.colour[1] + e.colour[2]) / 3;
      } else if (type == 4) {
        double lg[3];
        xyz_to_log(x / 10, y / 10, z / 10, lg);
        value = static_cast<int>((lg[0] + lg[1] + lg[2]) * 3);
        // For type 4 the C, M and Y rows each follow one log component; the other rows use the
        // combined value.
        for (int i = 0; i < 3; ++i) per_channel[i] = static_cast<int>(lg[i] * 10);
      } else {
        double lab[3];
        xyz_to_lab(x / 10, y / 10, z / 10, lab);
        value = static_cast<int>(lab[0] * 10);
      }
      auto clip16 = [](int v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
      int c = ink[CMM_C], m = ink[CMM_M], yy = ink[CMM_Y], c2 = ink[CMM_C2], m2 = ink[CMM_M2];
      // A patch without ink is level 0 of each row, so it serves them all and sets their maximum.
      if (!c && !m && !yy && !c2 && !m2 && !ink[CMM_K]) {
        for (int r = CMM_ROW_K; r <= CMM_ROW_GREY; ++r) {
          int v = value;
          if (type == 4 && r >= CMM_ROW_C && r <= CMM_ROW_Y) v = per_channel[r - CMM_ROW_C];
          if (type == 3) {
            ipol_weights[r][0] = clip16(v);
          } else {
            set.curve[r][0] = clip16(v);
            set.max_dens_val[r] = clip16(v);
          }
        }
        continue;
      }
      // Sorts the patch by its inks: K alone, equal C, M and Y, or one single ink. Other mixtures,
      // including K with colour, describe no single row and are skipped.
      int row, amount;
      if (!c && !m && !yy && !c2 && !m2) {
        row = CMM_ROW_K, amount = ink[CMM_K];
      } else if (ink[CMM_K]) {
        continue;
      } else if (c == m && m == yy && !c2 && !m2) {
        row = CMM_ROW_GREY, amount = c;
      } else {
        int set_count = 0, which = 0;
        const int v5[5] = {c, m, yy, c2, m2};
        for (int i = 0; i < 5; ++i)
          if (v5[i]) ++set_count, which = i;
        if (set_count != 1) continue;
        // Relies on the rows from CMM_ROW_C on following the order of v5.
        row = CMM_ROW_C + which, amount = v5[which];
      }
      if (amount < 0 || amount > 255) continue;
      int v = value;
      if (type == 4 && row >= CMM_ROW_C && row <= CMM_ROW_Y) v = per_channel[row - CMM_ROW_C];
      if (type == 3) {
        if (amount > 0) ipol_weights[row][(amount * 8 + 128) / 255] = clip16(v);
      } else {
        // The position is ten times the amount: 128 goes to 1280 and 255 to 2550.
        set.curve[row][(amount * 2550 + 128) / 255] = clip16(v);
        if (v < set.min_dens_val[row]) set.min_dens_val[row] = clip16(v);
        if (v > set.max_dens_val[row]) set.max_dens_val[row] = clip16(v);
      }
    }
    if (type == 3) {
      // A hole clears the flag and is logged, but the call still returns 0, so the caller has to
      // check ipol_weights_complete. Rows ruled out by has_black or has_light_cm are not required.
      ipol_weights_complete = 1;
      for (int r = CMM_ROW_K; r <= CMM_ROW_M2; ++r) {
        if (r == CMM_ROW_K && !has_black) continue;
        if ((r == CMM_ROW_C2 || r == CMM_ROW_M2) && !has_light_cm) continue;
        for (int s = 0; s < 9; ++s)
          if (ipol_weights[r][s] == -1) {
            ipol_weights_complete = 0;
            g_os->errormessage("cmm::build_lin_table: ipol_weights not complete");
          }
      }
      return 0;
    }
  }
  for (int r = 0; r < CMM_LIN_ROWS; ++r) {
    int16_t *curve = set.curve[r];
    int16_t *inv = set.curve[r + 20];
    for (int i = 0; i < CMM_LIN_LEVELS; ++i) inv[i] = -1;
    const int mx = set.max_dens_val[r], mn = set.min_dens_val[r];
    // Closes the gaps between known points in one pass. i0 and t0 carry the previous point,
    // because its raw value has been overwritten by then.
    int i0 = -1, t0 = 0;
    for (int i = 0; i < CMM_LIN_LEVELS; ++i) {
      int v = curve[i];
      if (v == -1) continue;
      // Maps the highest value to 0 and the lowest to 2550: with mx 1000 and mn 200, 600 gives
      // 1020400 / 800 = 1275. A flat row would divide by zero, so it keeps its raw value.
      int t = mx > mn ? ((mx - v) * 2550 + (mx - mn) / 2) / (mx - mn) : v;
      if (i0 >= 0) {
        for (int k = i0; k <= i; ++k) curve[k] = static_cast<int16_t>(((i - k) * t0 + (k - i0) * t + (i - i0) / 2) / (i - i0));
        // Inverse of the line just drawn: for points 0 to 0 and 1280 to 1000, curve[640] is 500
        // and inv[500] is 640. A falling stretch writes nothing, and responses that no stretch
        // reaches stay -1.
        if (t > t0) {
          for (int u = t0; u <= t; ++u)
            if (u >= 0 && u < CMM_LIN_LEVELS)
              inv[u] = static_cast<int16_t>(((t - u) * i0 + (u - t0) * i + (t - t0) / 2) / (t - t0));
        } else if (t == t0 && t0 >= 0 && t0 < CMM_LIN_LEVELS) {
          inv[t0] = static_cast<int16_t>(i0);
        }
      } else {
        // a lone first point holds its response, like every later one
        curve[i] = static_cast<int16_t>(t);
      }
      i0 = i, t0 = t;
    }
    // The ends are fixed whatever was measured; a row without data has these two values and -1
    // between them.
    curve[0] = 0;
    curve[CMM_LIN_LEVELS - 1] = 2550;
    inv[0] = 0;
    inv[CMM_LIN_LEVELS - 1] = 2550;
  }
  return 0;
}

// Sources in order of precedence: the grey lists, the fixed white, cmytable for flag 1, otherwise
// stable9. A stable9 table is chosen by K level and indexed by three further levels in base 9, so
// 728 is 8, 8, 8 and multiples of 91 have three equal levels.
int cmm_class::set_printer_points(int flag) {
  if (matchtable && matchtable->grey_profile_mode) return grey_printer_points();
  if (fixed_white) return set_white_black(0, 0, 0, cmm_d50[0], cmm_d50[1], cmm_d50[2]);
  double white[3], black[3];
  if (flag == 1) {
    if (!cmytable) return -999;
    print_entry_lab("printer white:", &white_entry);
    print_entry_lab("printer white poly:", &cmytable[0]);
    if (patch && black_patch >= 0) print_entry_lab("printer black:", &patch[black_patch]);
    const cmm_entry *best = &cmytable[grid_entries - 1];
    print_entry_lab("printer black poly:", best);
    entry_xyz(cmytable[0], white);
    // The search starts from the last grid entry and moves on when an entry is lower in all three
    // stored values.
    for (int i = 0; i < grid_entries; ++i) {
      const cmm_entry &e = cmytable[i];
      if (e.colour[0] < best->colour[0] && e.colour[1] < best->colour[1] && e.colour[2] < best->colour[2]) best = &e;
    }
    print_entry_lab("printer darkest poly:", best);
    entry_xyz(*best, black);
  } else {
    if (!stable9[0] || !stable9[8]) return -999;
    print_entry_lab("printer white  :", &stable9[0][0]);
    print_entry_lab("printer black  :", &stable9[8][0]);
    print_entry_lab("printer cmy    :", &stable9[0][728]);
    print_entry_lab("printer k+cmy  :", &stable9[8][728]);
    entry_xyz(stable9[0][0], white);
    if (ucr_up != 255) {
      // Starts from the K level nearest k_max with equal C, M and Y at ucr_add, then prefers K
      // alone if that is darker and within max_ink.
      const cmm_entry *t = stable9[level_step(k_max)];
      const cmm_entry *best = &t[91 * level_step(ucr_add)];
      entry_xyz(*best, black);
      double k_only[3];
      entry_xyz(t[0], k_only);
      if (xyz_below(k_only, black) && ink_sum6(t[0]) <= max_ink) memcpy(black, k_only, sizeof black);
    } else {
      // Black without K: a max_ink of 384 starts at entry 91 * 4 = 364, then darker entries within
      // max_ink take over.
      const cmm_entry *t = stable9[0];
      entry_xyz(t[91 * level_step(max_ink / 3)], black);
      for (int i = 0; i < CMM_STABLE_SIZE; ++i) {
        double xyz[3];
        entry_xyz(t[i], xyz);
        if (xyz_below(xyz, black) && ink_sum6(t[i]) <= max_ink) memcpy(black, xyz, sizeof black);
      }
    }
  }
  return set_white_black(black[0], black[1], black[2], white[0], white[1], white[2]);
}

// The first grey value gives white and the last gives black. L values win over densities, a list
// with fewer than two entries counts as absent, and with neither the defaults stand. The curve is
// built once the points have been accepted.
int cmm_class::grey_printer_points() {
  double white[3] = {96.422, 96.422, 96.422}, black[3] = {0, 0, 0};
  const ::matchtable *t = matchtable;
  if (t && (t->grey_lvalues.count > ACCESS_CURVE_POINTS || t->grey_densities.count > ACCESS_CURVE_POINTS)) {
    g_os->errormessage("cmm::grey_printer_points: too many grey values (at most %d)", ACCESS_CURVE_POINTS);
    return -999;
  }
  if (t && t->grey_lvalues.count >= 2) {
    int first = t->grey_lvalues.value[0], last = t->grey_lvalues.value[t->grey_lvalues.count - 1];
    // L values are in tenths: 950 is L 95.0.
    lab_to_xyz(last / 10.0, 0, 0, black);
    lab_to_xyz(first / 10.0, 0, 0, white);
    g_os->printlogfile("using lvalues %d and %d", first, last);
  } else if (t && t->grey_densities.count >= 2) {
    int first = t->grey_densities.value[0], last = t->grey_densities.value[t->grey_densities.count - 1];
    for (int i = 0; i < 3; ++i) {
      // Densities are in hundredths: 200 is density 2 and leaves 1/100 of cmm_d50.
      white[i] = cmm_d50[i] / pow(10, first / 100.0);
      black[i] = cmm_d50[i] / pow(10, last / 100.0);
    }
    g_os->printlogfile("using density %d and %d", first, last);
  }
  g_os->printlogfile("printer white (grey): l=%d", lstar(white));
  g_os->printlogfile("printer black (grey): l=%d", lstar(black));
  int rc = set_white_black(black[0], black[1], black[2], white[0], white[1], white[2]);
  if (rc) return rc;
  return build_grey_curve();
}

// Stores defaults first, works in locals and copies them out at the end, so an error leaves the
// defaults and not a mixture. Outside grey mode fixed_white stops at those defaults.
int cmm_class::set_white_black(double bx, double by, double bz, double wx, double wy, double wz) {
  const double b[3] = {bx, by, bz}, w[3] = {wx, wy, wz};
  for (int i = 0; i < 3; ++i) {
    printer_white[i] = target_white[i] = cmm_d50[i];
    target_black[i] = 0;
  }
  white_l = mid_l = 100;
  black_l = dark_l = 0;
  const int grey = matchtable && matchtable->grey_profile_mode;
  if (!grey && fixed_white) return 0;
  if (wy <= 0) {
    g_os->errormessage("cmm::set_white_black: printer white has no lightness");
    return -999;
  }
  double wl = lstar_of(w), bl, ml = 100, dl = 0;
  double pw[3], tw[3], tb[3] = {0, 0, 0};
  memcpy(pw, cmm_d50, sizeof pw);
  memcpy(tw, cmm_d50, sizeof tw);
  // Intents 5 to 7 use the measured black's lightness directly and leave mid_l at 100 and dark_l
  // at 0. 5 keeps cmm_d50 as white; 6 and 7 take the paper, with a neutral target of the same Y,
  // and 7 also sets a neutral target black.
  if (intent >= 5 && intent <= 7) {
    if (intent != 5) {
      memcpy(pw, w, sizeof pw);
      for (int i = 0; i < 3; ++i) tw[i] = cmm_d50[i] * wy / 100;
    }
    bl = lstar_of(b);
    if (intent == 7)
      for (int i = 0; i < 3; ++i) tb[i] = cmm_d50[i] * by / 100;
  } else {
    double n[3];
    for (int i = 0; i < 3; ++i) n[i] = cmm_d50[i] * by / 100;
    bl = lstar_of(n);
    if (intent == 2) {
      double lab[3];
      xyz_to_lab(n[0], n[1], n[2], lab);
      // Moves the lightness halfway towards 7: 13 becomes 10.
      bl = (lab[0] + 7) * 0.5;
      lab_to_xyz(bl, lab[1], lab[2], n);
    }
    for (int i = 0; i < 3; ++i) tb[i] = n[i] * 0.25;
    // Halfway between the paper's Y and 100: 80 gives 90. X and Z follow in proportion, which
    // keeps the paper's tint: with Y 80, an X of 76 becomes (95 + 76) / 2 = 85.5, equal to 76 * 90
    // / 80.
    double h = (wy + 100) / 2;
    for (int i = 0; i < 3; ++i) tw[i] = cmm_d50[i] * h / 100;
    pw[0] = (wx * 100 / wy + wx) / 2;
    pw[1] = h;
    pw[2] = (wz * 100 / wy + wz) / 2;
    dl = lstar_of(tb);
    ml = lstar_of(pw);
  }
  // the mapping divides by both spans: equal points leave the defaults in place
  if (wl == bl || ml == dl) {
    g_os->errormessage("cmm::set_white_black: printer white and black do not differ");
    return -999;
  }
  memcpy(printer_white, pw, sizeof pw);
  memcpy(target_white, tw, sizeof tw);
  memcpy(target_black, tb, sizeof tb);
  white_l = wl;
  black_l = bl;
  mid_l = ml;
  dark_l = dl;
  return 0;
}

// Expresses the grey list as darkness from 0 to 2550, or as a straight line when neither list has
// two values, then stores the smoothed inverse in grey_lin.
int cmm_class::build_grey_curve() {
  int16_t points[CMM_LIN_LEVELS];
  int n = 2;
  points[0] = 0;
  points[1] = 2550;
  const ::matchtable *t = matchtable;
  int lc = t ? t->grey_lvalues.count : 0, dc = t ? t->grey_densities.count : 0;
  if (lc > ACCESS_CURVE_POINTS || dc > ACCESS_CURVE_POINTS) {
    g_os->errormessage("cmm::build_grey_curve: too many grey values (at most %d)", ACCESS_CURVE_POINTS);
    return -999;
  }
  if (lc >= 2) {
    n = lc;
    // An L value of 950 gives 2550 - 2423 = 127.
    for (int i = 0; i < n; ++i) points[i] = static_cast<int16_t>(2550 - (t->grey_lvalues.value[i] * 2550 + 500) / 1000);
  } else if (dc >= 2) {
    n = dc;
    for (int i = 0; i < n; ++i) {
      double xyz[3];
      for (int k = 0; k < 3; ++k) xyz[k] = cmm_d50[k] / pow(10, t->grey_densities.value[i] / 100.0);
      double l = lstar_of(xyz);
      points[i] = static_cast<int16_t>(2550 - static_cast<int>((l * 2550 + 50) / 100));
    }
  }
  memcpy(grey_points, points, sizeof(int16_t) * n);
  uint16_t inverse[CMM_LIN_LEVELS];
  g_support->invert_curve(grey_points, n, inverse, CMM_LIN_LEVELS);
  // Limited before the cast, as a large unsigned value would turn negative in 16 bits.
  for (int i = 0; i < CMM_LIN_LEVELS; ++i) grey_lin[i] = static_cast<int16_t>(inverse[i] > 2550 ? 2550 : inverse[i]);
  if (g_support->smooth_curve(grey_lin, CMM_LIN_LEVELS, 50)) return -4;
  for (auto &v : grey_lin) v = v < 0 ? 0 : v > 2550 ? 2550 : v;
  return 0;
}

void cmm_class::print_entry_lab(const char *label, const cmm_entry *entry) const {
  if (!dump_on) return;
  double xyz[3], lab[3];
  entry_xyz(*entry, xyz);
  xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
  int l = static_cast<int>(lab[0] * 10 + 0.5);
  if (l > 999) l = 999;
  g_os->printlog_text(label);
  g_os->printlogfile("l=%3.3d a%+3.3d b%+3.3d", l, static_cast<int>(lab[1] * 10), static_cast<int>(lab[2] * 10));
}

// Refills profile from an existing table: the colour of each grid point goes through sRGB into
// lookup_memory_profile, and store keeps the inks found and ten times the colour's log. Formats
// other than 1 to 4 fail at the first entry, after its colour and inks have been overwritten.
int cmm_class::adjust_old_profile(const ::matchtable *table) {
  if (!profile || (cmyk_input && !kcmy_profile)) return -999;
  auto store = [&](cmm_entry &e, const double *xyz, const uint8_t *bytes) -> int {
    double lg[3];
    xyz_to_log(xyz[0], xyz[1], xyz[2], lg);
    for (int i = 0; i < 3; ++i) e.colour[i] = static_cast<int32_t>(lg[i] * 10);
    for (auto &v : e.ink) v = 0;
    switch (table->type) {
      case 1:
      case 2:
        // The lookup gives bytes, while the grid counts ink up to 2550, hence the factor of ten.
        for (int i = 0; i < 3; ++i) e.ink[CMM_C + i] = bytes[i] * 10;
        break;
      case 3:
        for (int i = 0; i < 4; ++i) e.ink[i] = bytes[i] * 10;
        break;
      case 4:
        for (int i = 0; i < 4; ++i) e.ink[i] = bytes[i] * 10;
        e.ink[CMM_C2] = bytes[4] * 10;
        e.ink[CMM_M2] = bytes[5] * 10;
        break;
      default:
        g_os->errormessage("cmm::adjust_old_profile: channelformat not supported");
        return -999;
    }
    return 0;
  };
  uint8_t bytes[ACCESS_MAX_CHANNELS];
  double xyz[3], srgb[3];
  if (cmyk_input) {
    for (int i = 0; i < MATCH_GRID_CMYK; ++i) {
      cmm_lab lab = kcmy_profile[i];
      // Stretches L so that 15 becomes 0 and 100 stays 100; what falls below zero is cut off in
      // the next conversion. lab is a copy, so kcmy_profile is unchanged.
      if (intent != 5) lab.l = (lab.l - 15) / 0.85;
      if (grey_only) lab.a = lab.b = 0;
      lab_to_xyz(lab.l < 0 ? 0 : lab.l, lab.a, lab.b, xyz);
      xyz_to_srgb(xyz[0], xyz[1], xyz[2], 2.2, srgb);
      // Cleared for each point, so a channel the lookup leaves alone counts as no ink.
      memset(bytes, 0, sizeof bytes);
      lookup_memory_profile(table, srgb[0], srgb[1], srgb[2], bytes);
      if (int rc = store(profile[i], xyz, bytes)) return rc;
    }
    return 0;
  }
  for (int r = 0; r < 17; ++r)
    for (int g = 0; g < 17; ++g)
      for (int b = 0; b < 17; ++b) {
        double lab[3];
        rgb_to_xyz(r * 255 / 16.0, g * 255 / 16.0, b * 255 / 16.0, 0, xyz);
        xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
        // The colour stored with the inks is the mapped one, not that of the RGB grid point
        // itself.
        cmm_lab m = map_lab(lab[0], lab[1], lab[2]);
        lab_to_xyz(m.l, m.a, m.b, xyz);
        xyz_to_srgb(xyz[0], xyz[1], xyz[2], 1.8, srgb);
        memset(bytes, 0, sizeof bytes);
        lookup_memory_profile(table, srgb[0], srgb[1], srgb[2], bytes);
        if (int rc = store(profile[r * 289 + g * 17 + b], xyz, bytes)) return rc;
      }
  return 0;
}
