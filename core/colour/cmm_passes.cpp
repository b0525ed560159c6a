// The profile passes: the patch-based passes over the measured-patch grids, the
// model-based passes over the model table, and the grey-ink recipe.
#include <cstdint>
#include <cstring>

#include "core/colour/cmm.h"
#include "core/colour/cmm_icc.h"
#include "core/os/core.h"

namespace {

// Spreads grid steps 0 to 16 over 0 to 255 with rounding: step 1 gives 263 / 16 = 16, step 8 gives
// 128 and step 16 gives exactly 255.
inline int node_value(int i) { return (255 * i + 8) / 16; }

// Keeps a value in tenths of an ink unit inside 0 to 2550, which bounds the indexes into the
// linearisation curves and grey_lin below.
inline int clip2550(int v) { return v < 0 ? 0 : v > 2550 ? 2550 : v; }

// Stores the target as log values times ten. The cast cuts the fraction towards zero and narrows
// to 16 bits before the value goes into the entry.
void set_log_target(cmm_entry *e, const double *xyz) {
  double lg[3];
  cmm_class::xyz_to_log(xyz[0], xyz[1], xyz[2], lg);
  for (int i = 0; i < 3; ++i) e->colour[i] = static_cast<int16_t>(static_cast<int>(lg[i] * 10));
}

// The patch passes calculate in ink units of 0 to 255, while finished profile entries hold 0 to
// 2550. Apply this once per entry, as the last step.
void ink_times_ten(cmm_entry *e) {
  for (auto &v : e->ink) v *= 10;
}

}  // namespace

// Takes the node from RGB through XYZ to Lab, maps it with map_lab and goes back through XYZ to
// the log target that the searches match. A negative lightness is raised to 0 before the mapping.
void cmm_class::rgb_node_target(int r, int g, int b, cmm_entry *e) const {
  double xyz[3], lab[3];
  rgb_to_xyz(node_value(r), node_value(g), node_value(b), 0, xyz);
  xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
  if (lab[0] < 0) lab[0] = 0;
  cmm_lab m = map_lab(lab[0], lab[1], lab[2]);
  lab_to_xyz(m.l, m.a, m.b, xyz);
  set_log_target(e, xyz);
}

// Starts from the Lab value stored for the node, so no device conversion is needed. The caller has
// to check kcmy_profile first, because it is read here without a test.
void cmm_class::kcmy_node_target(int index, cmm_entry *e) const {
  const cmm_lab &in = kcmy_profile[index];
  cmm_lab m = map_lab(in.l, in.a, in.b);
  double xyz[3];
  lab_to_xyz(m.l, m.a, m.b, xyz);
  set_log_target(e, xyz);
}

// Rewrites the colour in place from log to Lab, with L times l_scale and a and b times ten. A
// second call would read Lab numbers as log values, so convert each entry once and undo it with
// entry_from_scaled_lab.
void cmm_class::entry_to_scaled_lab(cmm_entry *e) const {
  if (!lab_scaled_l) return;
  double xyz[3], lab[3];
  log_to_xyz(e->colour[0], e->colour[1], e->colour[2], xyz);
  xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
  e->colour[0] = static_cast<int32_t>(lab[0] * l_scale);
  e->colour[1] = static_cast<int32_t>(lab[1] * 10);
  e->colour[2] = static_cast<int32_t>(lab[2] * 10);
}

void cmm_class::entry_from_scaled_lab(cmm_entry *e) const {
  // A zero l_scale leaves the colour as it is, since it is the divisor for L below.
  if (!lab_scaled_l || !l_scale) return;
  double xyz[3], lg[3];
  lab_to_xyz(e->colour[0] / static_cast<double>(l_scale), e->colour[1] / 10.0, e->colour[2] / 10.0, xyz);
  xyz_to_log(xyz[0], xyz[1], xyz[2], lg);
  for (int i = 0; i < 3; ++i) e->colour[i] = static_cast<int32_t>(lg[i] * 10);
}

// ---- patch-based family ----------------------------------------------------------

int cmm_class::profile_pass1() {
  if (!profile) return 0;
  // K, C and M are passed as 0 and both light inks as -1, the value used here for inks left to the
  // search. Each search in this pass uses this one blend, so it is set up once, ahead of the
  // loops.
  interpolate_stable(0, 0, 0, -1, -1);
  // A light ink that reaches its maximum is pinned there and its dark partner set to 255. That 255
  // is a marker, not an amount: pass 3 reads it as a request to solve the dark ink with the light
  // ink held.
  auto light_clamp = [&](cmm_entry &e) {
    if (e.ink[CMM_C2] >= c2_max) e.ink[CMM_C2] = c2_max, e.ink[CMM_C] = 255;
    if (e.ink[CMM_M2] >= m2_max) e.ink[CMM_M2] = m2_max, e.ink[CMM_M] = 255;
  };
  // Skips the search and leaves the node to pass 3. With black, K holds the amount and C and M
  // stay 0; without black, both dark inks are marked 255 and the light inks are 0.
  auto markers_only = [](cmm_entry &e, int k) {
    memset(static_cast<void *>(&e), 0, sizeof e);
    e.ink[CMM_K] = k;
    e.ink[CMM_C] = e.ink[CMM_M] = k == 0 ? 255 : 0;
    e.valid = 1;
  };
  if (cmyk_input) {
    if (!kcmy_profile) return 0;
    for (int k = 0; k <= 10; ++k) {
      int a = 0;
      if (has_black && k > 0 && !kind6_table) {
        // The first node of each K plane has no C, M or Y, so its lightness sets the black floor
        // for the plane. L = 40 becomes l = 102 and h = 2 * 153 / 3 = 102, and the curve is then
        // read at 1020, in tenths.
        const int l = static_cast<int>(kcmy_profile[k * 1331].l * 255 / 100);
        const int h = (2 * (255 - l)) / 3;
        a = lin[0].curve[CMM_ROW_K + 20][clip2550(10 * h)] / 10;
      }
      for (int i = k * 1331; i < (k + 1) * 1331; ++i) {
        const cmm_lab &lab = kcmy_profile[i];
        int d = black_amount(lab.l, lab.a, lab.b);
        // The floor is capped at k_max, but a larger result from black_amount still wins.
        const int floor = k_max < a ? k_max : a;
        if (floor > d) d = floor;
        cmm_entry &e = profile[i];
        if (d > 0 || !has_light_cm) {
          markers_only(e, d);
          continue;
        }
        kcmy_node_target(i, &e);
        search_stable(&e, max_ink, -1);
        light_clamp(e);
      }
    }
    return 0;
  }
  for (int r = 0; r < 17; ++r)
    for (int g = 0; g < 17; ++g)
      for (int b = 0; b < 17; ++b) {
        cmm_entry &e = profile[r * 289 + g * 17 + b];
        double xyz[3], lab[3];
        rgb_to_xyz(node_value(r), node_value(g), node_value(b), 0, xyz);
        xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
        const int a = black_amount(lab[0], lab[1], lab[2]);
        if (a > 0 || !has_light_cm) {
          markers_only(e, a);
          continue;
        }
        rgb_node_target(r, g, b, &e);
        search_stable(&e, max_ink, -1);
        light_clamp(e);
      }
  return 0;
}

int cmm_class::profile_pass2() {
  if (!profile) return 0;
  const int step = light_step;
  // Holds the light inks of n to at most one step above those of e, and marks the dark ink of a
  // cut one so that pass 3 makes up the loss. With step 20 and e at 100, a neighbour at 150 drops
  // to 120.
  auto rise = [&](const cmm_entry &e, cmm_entry &n) {
    if (n.ink[CMM_C2] > e.ink[CMM_C2] + step) n.ink[CMM_C2] = e.ink[CMM_C2] + step, n.ink[CMM_C] = 255;
    if (n.ink[CMM_M2] > e.ink[CMM_M2] + step) n.ink[CMM_M2] = e.ink[CMM_M2] + step, n.ink[CMM_M] = 255;
  };
  if (cmyk_input) {
    // lightest first: ascending index
    for (int i = 0; i < MATCH_GRID_CMYK; ++i) {
      const int k = i / 1331, c = i / 121 % 11, m = i / 11 % 11, y = i % 11;
      // Index strides are 11 for m, 121 for c and 1331 for k, and the tests against 10 stop a step
      // from leaving its axis. 133 is one step in c, m and y together. K planes are linked only
      // when kind6_table is set.
      if (m < 10) limit_light_step(i, i + 11);
      if (c < 10) limit_light_step(i, i + 121);
      if (kind6_table) {
        if (k < 10) limit_light_step(i, i + 1331);
      } else if (c < 10 && m < 10 && y < 10) {
        limit_light_step(i, i + 133);
      }
    }
    // The way back runs from dark to light. Descending order matters: a node has been cut by its
    // darker neighbours before it limits the lighter ones, so one sweep carries a cut through the
    // grid.
    for (int i = MATCH_GRID_CMYK - 1; i >= 0; --i) {
      const int k = i / 1331, c = i / 121 % 11, m = i / 11 % 11, y = i % 11;
      const cmm_entry &e = profile[i];
      if (y > 0) rise(e, profile[i - 1]);
      if (m > 0) rise(e, profile[i - 11]);
      if (c > 0) rise(e, profile[i - 121]);
      if (kind6_table) {
        if (k > 0) rise(e, profile[i - 1331]);
      } else if (c > 0 && m > 0 && y > 0) {
        rise(e, profile[i - 133]);
      }
    }
    return 0;
  }
  // RGB: white (the last index) is the lightest node
  static const int down[7][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
  // Each node is compared with up to seven darker neighbours, one step down in one, two or all
  // three channels. The strides are 289 for r, 17 for g and 1 for b.
  for (int i = MATCH_GRID_RGB - 1; i >= 0; --i) {
    const int r = i / 289, g = i / 17 % 17, b = i % 17;
    for (const auto &d : down) {
      if (r - d[0] < 0 || g - d[1] < 0 || b - d[2] < 0) continue;
      limit_light_step(i, i - (d[0] * 289 + d[1] * 17 + d[2]));
    }
  }
  // Ascending order from black plays the part of the descending CMYK sweep: a node is already
  // limited by its darker neighbours when it limits the lighter ones.
  for (int i = 0; i < MATCH_GRID_RGB; ++i) {
    const int r = i / 289, g = i / 17 % 17, b = i % 17;
    for (const auto &d : down) {
      if (r + d[0] > 16 || g + d[1] > 16 || b + d[2] > 16) continue;
      rise(profile[i], profile[i + d[0] * 289 + d[1] * 17 + d[2]]);
    }
  }
  return 0;
}

int cmm_class::profile_pass3() {
  if (!profile) return 0;
  const int count = cmyk_input ? MATCH_GRID_CMYK : MATCH_GRID_RGB;
  if (cmyk_input && !kcmy_profile) return 0;
  // neighbouring nodes mostly ask for the same blend of the patch grid, and the searches
  // only read it: a blend asked for again is the one already there
  int last[5] = {INT32_MIN, 0, 0, 0, 0};
  // INT32_MIN in the first slot matches no real request, so the first call does build a blend and
  // nothing left over from pass 1 is reused.
  auto blend = [&](int k, int c, int m, int c2, int m2) {
    const int args[5] = {k, c, m, c2, m2};
    if (memcmp(args, last, sizeof args) == 0) return;
    memcpy(last, args, sizeof args);
    interpolate_stable(k, c, m, c2, m2);
  };
  for (int i = 0; i < count; ++i) {
    // The searches overwrite e, while the choices below depend on the markers from passes 1 and 2,
    // so those are read from this copy.
    const cmm_entry before = profile[i];
    // Only the RGB black node can receive ucr_add; other nodes pass -1.
    const int grey = !cmyk_input && i == 0 ? ucr_add : -1;
    cmm_entry e = before;
    // No black and no marked dark ink means that the light inks found in pass 1 already do the
    // job, so the node goes straight to the ink sum and the scaling.
    const bool stand = before.ink[CMM_K] == 0 && before.ink[CMM_C] == 0 && before.ink[CMM_M] == 0;
    if (!stand) {
      auto target = [&](cmm_entry *t) {
        if (cmyk_input)
          kcmy_node_target(i, t);
        else
          rgb_node_target(i / 289, i / 17 % 17, i % 17, t);
      };
      if (before.ink[CMM_K] > 0) {
        blend(before.ink[CMM_K], -1, -1, 0, 0);
      } else {
        const bool cm = before.ink[CMM_C] == 255, mm = before.ink[CMM_M] == 255;
        // A marked dark ink is left to the search with its light ink held, and an unmarked one is
        // held at 0 with its light ink free. With C marked at C2 = 120 and M unmarked, the call is
        // blend(0, -1, 0, 120, -1).
        blend(0, cm ? -1 : 0, mm ? -1 : 0, cm ? before.ink[CMM_C2] : -1, mm ? before.ink[CMM_M2] : -1);
      }
      target(&e);
      search_stable(&e, max_ink, before.ink[CMM_K] == k_max ? grey : -1);
      if (before.ink[CMM_K] == 0 && ((before.ink[CMM_C] == 255 && before.ink[CMM_C2] > 0) ||
                                     (before.ink[CMM_M] == 255 && before.ink[CMM_M2] > 0))) {
        const bool cm = before.ink[CMM_C] == 255, mm = before.ink[CMM_M] == 255;
        // The second solve turns this round: the dark amounts just found for marked inks are held
        // and the light inks are searched again. A light ink that was 0 before stays held at 0.
        blend(0, cm ? e.ink[CMM_C] : -1, mm ? e.ink[CMM_M] : -1, before.ink[CMM_C2] ? -1 : 0,
                           before.ink[CMM_M2] ? -1 : 0);
        target(&e);
        search_stable(&e, max_ink, -1);
      }
      // For CMYK input, a light ink gives way when it and its dark partner reach 160 together. C =
      // 100 with C2 = 90 cuts C2 to 60, and C = 200 cuts it to 0. The other inks are then solved
      // again around the reduced light amounts.
      if (cmyk_input) {
        bool cut = false;
        if (e.ink[CMM_C2] && e.ink[CMM_C2] + e.ink[CMM_C] >= 160) {
          e.ink[CMM_C2] = 160 - e.ink[CMM_C] > 0 ? 160 - e.ink[CMM_C] : 0;
          cut = true;
        }
        if (e.ink[CMM_M2] && e.ink[CMM_M2] + e.ink[CMM_M] >= 160) {
          e.ink[CMM_M2] = 160 - e.ink[CMM_M] > 0 ? 160 - e.ink[CMM_M] : 0;
          cut = true;
        }
        if (cut) {
          const int c2 = e.ink[CMM_C2], m2 = e.ink[CMM_M2];
          blend(before.ink[CMM_K], -1, -1, c2, m2);
          target(&e);
          search_stable(&e, max_ink, -1);
        }
      }
    }
    // Inks are still in units of 0 to 255 here, so a sum of 510 is reported as 200%. Exceeding
    // max_ink is only logged, and the entry is stored as it is.
    const int sum = e.ink[CMM_K] + e.ink[CMM_C] + e.ink[CMM_M] + e.ink[CMM_Y] + e.ink[CMM_C2] + e.ink[CMM_M2];
    if (sum > max_ink) {
      if (cmyk_input)
        g_os->errormessage("cmm::profile_pass3: max ink exceeded at k=%d c=%d m=%d y=%d ink=%d%%", i / 1331,
                           i / 121 % 11, i / 11 % 11, i % 11, sum * 100 / 255);
      else
        g_os->errormessage("cmm::profile_pass3: max ink exceeded at r=%d g=%d b=%d ink=%d%%", i / 289, i / 17 % 17,
                           i % 17, sum * 100 / 255);
    }
    // With ucr_add at 0, the black node is printed with K alone, provided that K has reached
    // k_max.
    if (!cmyk_input && before.ink[CMM_K] == k_max && grey == 0)
      e.ink[CMM_C] = e.ink[CMM_M] = e.ink[CMM_Y] = e.ink[CMM_C2] = e.ink[CMM_M2] = 0;
    // From here on the entry is in tenths, so the 255 markers and the limits used by the earlier
    // passes no longer apply to it.
    ink_times_ten(&e);
    profile[i] = e;
  }
  return 0;
}

// ---- model-based family ----------------------------------------------------------

int cmm_class::build_cmytable(int k_floor) {
  if (!cmytable) return 0;
  const int n = grid_steps;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        cmm_entry &e = cmytable[k + n * (j + n * i)];
        // Spreads the node index over 0 to 2550 with rounding: for 17 steps, index 1 gives 2558 /
        // 16 = 159. grid_steps has to be at least 2, or the division is by zero.
        const int c = (2550 * i + (n - 1) / 2) / (n - 1), m = (2550 * j + (n - 1) / 2) / (n - 1);
        const int y = (2550 * k + (n - 1) / 2) / (n - 1);
        const bool odd = (i & 1) || (j & 1) || (k & 1);
        // On a fine grid, a node with an odd index is modelled only if it is flagged as needed.
        // The flag is carried over the memset so that a rebuild with another black floor models
        // the same nodes.
        if (!fine_grid || !odd || e.needed) {
          const uint8_t needed = e.needed;
          memset(static_cast<void *>(&e), 0, sizeof e);
          e.needed = needed;
          separate_entry(c, m, y, k_floor, &e);
          e.measured = 0;
          e.valid = 1;
          model_entry(&e);
        }
        // The model has used the separated inks by now, so C, M and Y are put back to the
        // requested amounts. A search of the table can then return a CMY request, which the
        // profile passes separate again.
        e.ink[CMM_C] = c, e.ink[CMM_M] = m, e.ink[CMM_Y] = y;
      }
  if (!multi3c_mode)
    smooth_profile(cmytable, n, 3, 2);
  else if (fine_grid)
    fill_cmytable_holes(cmytable, n);
  return 0;
}

int cmm_class::finish_cmytable() {
  if (!cmytable) return 0;
  // Run this once after each build and before any search, because the callers convert their
  // targets with the same function and both sides must be in one colour space.
  for (int i = 0; i < grid_entries; ++i) entry_to_scaled_lab(&cmytable[i]);
  return 0;
}

namespace {

// the printer ICC path of one node: request and colour from the printer profile
struct icc_request {
  int c, m, y, k;
};

}  // namespace

static icc_request icc_path(const cmm_class &e, const double *xyz_in, int intent, cmm_entry *entry) {
  double xyz[3] = {xyz_in[0], xyz_in[1], xyz_in[2]};
  // For these intents black is moved to the printer's black while the D50 white stays put. With
  // icc_black[1] = 0.5, a Y of 0 becomes 0.5, 50 becomes 50.25 and 100 stays 100.
  if ((intent >= 1 && intent <= 4) || intent == 7) {
    xyz[0] = (96.422 - e.icc_black[0]) * xyz[0] / 96.422 + e.icc_black[0];
    xyz[1] = (100 - e.icc_black[1]) * xyz[1] / 100 + e.icc_black[1];
    xyz[2] = (82.521 - e.icc_black[2]) * xyz[2] / 82.521 + e.icc_black[2];
  }
  double dev[4] = {0, 0, 0, 0};
  // The profile calls work with XYZ on a scale of 0 to 1, hence the factors of 100. The device
  // values are sent back through printer_icc_abs, so the stored colour follows from what those
  // values print and not from the request.
  cmm_icc_xyz_to_b2a(e.printer_icc, xyz[0] / 100, xyz[1] / 100, xyz[2] / 100, dev);
  const bool four = cmm_icc_is_cmyk(e.printer_icc);
  double printed[3];
  if (four)
    cmm_icc_a2b_to_xyz(e.printer_icc_abs, dev[0], dev[1], dev[2], dev[3], printed);
  else
    cmm_icc_rgb_to_xyz(e.printer_icc_abs, dev[0], dev[1], dev[2], printed);
  double lab[3];
  cmm_class::xyz_to_lab(printed[0] * 100, printed[1] * 100, printed[2] * 100, lab);
  cmm_lab m = e.map_lab(lab[0], lab[1], lab[2]);
  double x2[3], lg[3];
  cmm_class::lab_to_xyz(m.l, m.a, m.b, x2);
  cmm_class::xyz_to_log(x2[0], x2[1], x2[2], lg);
  for (int i = 0; i < 3; ++i) entry->colour[i] = static_cast<int32_t>(lg[i] * 10);
  auto dv = [](double d) { return static_cast<int>(d * 2550 + 0.5); };
  if (four) return {dv(dev[0]), dv(dev[1]), dv(dev[2]), dv(dev[3])};
  // An RGB printer profile gives light rather than ink, so the values are inverted: 0.2 becomes
  // 510 and then 2040. K is 0 in this case.
  return {2550 - dv(dev[0]), 2550 - dv(dev[1]), 2550 - dv(dev[2]), 0};
}

int cmm_class::profile_rgb() {
  if (!profile) return 0;
  const bool grey_mode = matchtable && matchtable->grey_profile_mode;
  for (int r = 0; r < 17; ++r)
    for (int g = 0; g < 17; ++g)
      for (int b = 0; b < 17; ++b) {
        cmm_entry &e = profile[r * 289 + g * 17 + b];
        cmm_entry t;
        memset(static_cast<void *>(&t), 0, sizeof t);
        rgb_node_target(r, g, b, &t);
        int c, m, y, floor = 0;
        int32_t colour[3] = {t.colour[0], t.colour[1], t.colour[2]};
        if (grey_mode) {
          // Intent 0 takes the grey from the green channel alone, while other intents go through
          // lightness and grey_lin. L = 50 reads the table at 2550 - 1275 = 1275.
          if (intent == 0) {
            c = 2550 - 2550 * g / 16;
          } else {
            double xyz[3], lab[3];
            log_to_xyz(t.colour[0], t.colour[1], t.colour[2], xyz);
            xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
            c = clip2550(grey_lin[clip2550(2550 - static_cast<int>((2550 * lab[0] + 50) / 100))]);
          }
          m = y = c;
        } else if (lin_kind == 0) {
          cmm_entry f = t;
          // The black corner takes the last table entry without a search. That entry is already in
          // the table's colour space, so only the way back, shared with the searched nodes, is
          // applied to it.
          if (r == 0 && g == 0 && b == 0 && has_black && cmytable) {
            f = cmytable[grid_entries - 1];
          } else {
            entry_to_scaled_lab(&f);
            search_cmytable(&f);
          }
          entry_from_scaled_lab(&f);
          c = f.ink[CMM_C], m = f.ink[CMM_M], y = f.ink[CMM_Y];
          memcpy(colour, f.colour, sizeof colour);
        } else if (print_color_chart_mode || !printer_icc || !printer_icc_abs) {
          c = 2550 - 2550 * r / 16, m = 2550 - 2550 * g / 16, y = 2550 - 2550 * b / 16;
        } else {
          double xyz[3], lab[3];
          rgb_to_xyz(node_value(r), node_value(g), node_value(b), 0, xyz);
          xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
          cmm_lab a = adjust_lab(lab[0] < 0 ? 0 : lab[0], lab[1], lab[2]);
          lab_to_xyz(a.l, a.a, a.b, xyz);
          // icc_path also replaces the colour in t, which is why it is copied afterwards. The K it
          // returns goes to separate_entry as the black floor.
          icc_request q = icc_path(*this, xyz, intent, &t);
          c = q.c, m = q.m, y = q.y, floor = q.k;
          memcpy(colour, t.colour, sizeof colour);
        }
        memset(static_cast<void *>(&e), 0, sizeof e);
        separate_entry(c, m, y, floor, &e);
        split_entry_blend(&e);
        // The colour goes in after the separation and the split, so the stored value is the one
        // chosen by the route above.
        memcpy(e.colour, colour, sizeof colour);
        e.valid = 1;
      }
  // Smoothing is left out only when lin_kind and cmm_mode are both set.
  if (!(lin_kind && cmm_mode)) smooth_profile(profile, 17, 3, 1);
  return 0;
}

int cmm_class::profile_kcmy() {
  if (!profile || !kcmy_profile) return 0;
  const bool grey_mode = matchtable && matchtable->grey_profile_mode;
  for (int k = 0; k <= 10; ++k) {
    int a = 0;
    if (has_black && k > 0 && !kind6_table) {
      const cmm_lab &in = kcmy_profile[k * 1331];
      int16_t target[3];
      map_lab_to_log(in.l, in.a, in.b, target);
      int e = 0;
      // Raises K alone in steps of 25 and keeps the last amount whose three modelled values all
      // lie above the target of the K-only node. Three quarters of it becomes the floor, so 1000
      // gives 750.
      for (int t = 0; t < 2550; t += 25) {
        int32_t col[3];
        model_kcmy(0, 0, 0, t, col);
        if (!(col[0] > target[0] && col[1] > target[1] && col[2] > target[2])) break;
        e = t;
      }
      a = 3 * e / 4;
    }
    // k_max counts in units of 0 to 255 and the floor in tenths. With k_max = 60, a floor of 750
    // is cut to 600.
    const int floor = 10 * k_max < a ? 10 * k_max : a;
    if (floor > 0 && cmytable) {
      // The table has to be modelled with the floor that separate_entry gets for this plane, or
      // the searched CMY would not fit the black added to it. A fresh build holds log colours, so
      // it must be finished before the search.
      build_cmytable(floor);
      finish_cmytable();
    }
    for (int i = k * 1331; i < (k + 1) * 1331; ++i) {
      const int ci = i / 121 % 11, mi = i / 11 % 11, yi = i % 11;
      cmm_entry t;
      memset(static_cast<void *>(&t), 0, sizeof t);
      kcmy_node_target(i, &t);
      // The plane's floor is the default black; the chart and ICC routes replace it with their own
      // K.
      int c, m, y, d = floor;
      int32_t colour[3] = {t.colour[0], t.colour[1], t.colour[2]};
      if (grey_mode) {
        if (intent == 0) {
          c = 255 * ci;
        } else {
          double xyz[3], lab[3];
          log_to_xyz(t.colour[0], t.colour[1], t.colour[2], xyz);
          xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
          c = clip2550(grey_lin[clip2550(2550 - static_cast<int>((2550 * lab[0] + 50) / 100))]);
        }
        m = y = c;
      } else if (lin_kind == 0) {
        cmm_entry f = t;
        entry_to_scaled_lab(&f);
        search_cmytable(&f);
        entry_from_scaled_lab(&f);
        c = f.ink[CMM_C], m = f.ink[CMM_M], y = f.ink[CMM_Y];
        memcpy(colour, f.colour, sizeof colour);
      } else if (print_color_chart_mode || !printer_icc || !printer_icc_abs) {
        c = 255 * ci, m = 255 * mi, y = 255 * yi, d = 255 * k;
      } else {
        const cmm_lab &in = kcmy_profile[i];
        double xyz[3];
        lab_to_xyz(in.l, in.a, in.b, xyz);
        icc_request q = icc_path(*this, xyz, intent, &t);
        c = q.c, m = q.m, y = q.y, d = q.k;
        memcpy(colour, t.colour, sizeof colour);
      }
      cmm_entry &e = profile[i];
      memset(static_cast<void *>(&e), 0, sizeof e);
      separate_entry(c, m, y, d, &e);
      split_entry_blend(&e);
      memcpy(e.colour, colour, sizeof colour);
      e.valid = 1;
    }
  }
  if (lin_kind) return 0;
  // The solid black node is solved again before the smoothing, so its new inks take part in it.
  if (kcmy_multi3c) profile_kcmy_black();
  smooth_profile(profile, 11, 4, 1);
  return 0;
}

int cmm_class::profile_kcmy_black() {
  if (!cmytable || !profile || !kcmy_profile) return 0;
  for (int i = 0; i < grid_entries; ++i) {
    cmm_entry &e = cmytable[i];
    // Swaps the table's colours for those in extra and converts them for the search. The former
    // colours are lost, so later searches see the new ones until the table is rebuilt.
    memcpy(e.colour, e.extra, sizeof e.colour);
    entry_to_scaled_lab(&e);
  }
  // Stays set for both the search and the separation of this one node, K at full with no C, M or
  // Y, and is cleared afterwards so that later separations are unaffected.
  k_replace_none = 1;
  const int at = 10 * 1331;
  cmm_entry f;
  memset(static_cast<void *>(&f), 0, sizeof f);
  kcmy_node_target(at, &f);
  entry_to_scaled_lab(&f);
  search_cmytable(&f);
  entry_from_scaled_lab(&f);
  cmm_entry &e = profile[at];
  memset(static_cast<void *>(&e), 0, sizeof e);
  separate_entry(f.ink[CMM_C], f.ink[CMM_M], f.ink[CMM_Y], 0, &e);
  split_entry_blend(&e);
  memcpy(e.colour, f.colour, sizeof e.colour);
  e.valid = 1;
  k_replace_none = 0;
  return 0;
}

int cmm_class::profile_grey_inks() {
  if (!profile) return 0;
  // Turns the a and b offsets into tint weights, w7 for Y, w8 for C2 and w9 for M2, none of them
  // negative. Offsets of 0 give 0, 6 and 3. With a_offset = -5, p is -2, q rises to 8 and the
  // weights are 2, 8 and 0.
  int p = static_cast<int>(a_offset) + 3, q = 6 - static_cast<int>(b_offset);
  if (p < 0) q -= p;
  const int t = p < 0 ? -p : 0;
  const int w7 = q < 0 ? t - q : t, w8 = q > 0 ? q : 0, w9 = p > 0 ? p : 0;
  const cmm_lin_set &s = lin[0];
  const double span = white_l - black_l;
  for (int r = 0; r < 17; ++r)
    for (int g = 0; g < 17; ++g)
      for (int b = 0; b < 17; ++b) {
        double xyz[3], lab[3];
        rgb_to_xyz(node_value(r), node_value(g), node_value(b), 0, xyz);
        xyz_to_lab(xyz[0], xyz[1], xyz[2], lab);
        cmm_lab m = map_lab(lab[0], lab[1], lab[2]);
        // Darkness runs from 0 at white_l to 255 at black_l: with 95 and 15, a lightness of 55
        // gives 127. Equal ends give 0 instead of a division by zero.
        int w = span != 0 ? static_cast<int>((white_l - m.l) * 255 / span) : 0;
        w = w < 0 ? 0 : w > 255 ? 255 : w;
        cmm_entry &e = profile[r * 289 + g * 17 + b];
        for (auto &v : e.ink) v = 0;
        e.ink[CMM_K] = s.curve[CMM_ROW_K + 20][clip2550(10 * w)] / 10;
        // K follows the darkness directly, while the tints take their weight in 25ths: weight 6 at
        // w = 100 reads the curve at 240. C and M stay at 0, and the entry's colour is not
        // touched.
        e.ink[CMM_Y] = s.curve[CMM_ROW_Y + 20][clip2550(10 * w7 * w / 25)] / 10;
        e.ink[CMM_C2] = s.curve[CMM_ROW_C2 + 20][clip2550(10 * w8 * w / 25)] / 10;
        e.ink[CMM_M2] = s.curve[CMM_ROW_M2 + 20][clip2550(10 * w9 * w / 25)] / 10;
        ink_times_ten(&e);
        e.valid = 1;
      }
  return 0;
}
