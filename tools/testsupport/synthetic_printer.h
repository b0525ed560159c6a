// A synthetic inkjet printer for the colour engine's tests and benchmarks: a forward
// model from the nine ink amounts of an entry to XYZ (D50, Y = 100), the patch chart it
// would measure, a CMYK measurement space (".lab") made by a press model, and a
// colour-match record with its grid buffers for each ink set of the engine.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/colour/cmm.h"

namespace orvtest {

// ink sets of the tests: channel count, channel format, grid slots and ink numbers
struct ink_set {
  const char *name;
  int channels;
  int type;
  int slot[9];         // engine ink slot of each grid channel
  uint8_t ink[9];      // ink number of each grid channel
  int16_t dens[9];     // density range of each grid channel (for the multichannel ratios)
};

inline const ink_set *ink_sets(int *count) {
  static const ink_set sets[] = {
      {"CMY", 3, 1, {CMM_C, CMM_M, CMM_Y}, {5, 6, 7}, {1000, 1000, 1000}},
      {"KCMY", 4, 3, {CMM_K, CMM_C, CMM_M, CMM_Y}, {4, 5, 6, 7}, {1500, 1000, 1000, 1000}},
      {"KCMYg", 5, 16, {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_K3}, {4, 5, 6, 7, 12}, {1500, 1000, 1000, 1000, 500}},
      {"KCMYb", 5, 25, {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_C2}, {4, 5, 6, 7, 17}, {1500, 1000, 1000, 1000, 400}},
      {"3K", 6, 29, {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_K2, CMM_K3}, {4, 5, 6, 7, 11, 12},
       {1500, 1000, 1000, 1000, 750, 375}},
      {"4K", 7, 30, {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_K2, CMM_K3, CMM_K4}, {4, 5, 6, 7, 11, 12, 13},
       {1500, 1000, 1000, 1000, 750, 375, 187}},
      {"KCMYcmg", 7, 14, {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_C2, CMM_M2, CMM_K3}, {4, 5, 6, 7, 8, 9, 12},
       {1500, 1000, 1000, 1000, 350, 350, 500}},
  };
  *count = static_cast<int>(sizeof sets / sizeof sets[0]);
  return sets;
}

// The printer: per ink a density in three bands, a dot gain, paper and a little flare.
// Light and grey inks are their dark partners at the strength of their density range;
// the blue ink of KCMYb is light cyan and light magenta in one.
class synthetic_printer {
 public:
  explicit synthetic_printer(const ink_set &s) : set(s) {}

  // amounts 0..1 in the engine's slots K, C, M, Y, c2, m2, k2, k3, k4
  void xyz(const double *a, double *out) const {
    static const double dc[3] = {1.35, 0.42, 0.14}, dm[3] = {0.12, 1.25, 0.48}, dy[3] = {0.03, 0.11, 1.05},
                        dk[3] = {1.55, 1.55, 1.5};
    auto g = [](double v) {
      v = v < 0 ? 0 : v > 1 ? 1 : v;
      return v + 0.22 * v * (1 - v);
    };
    const double strength_c2 = light_strength(CMM_C2), strength_m2 = light_strength(CMM_M2);
    double band[3];
    for (int b = 0; b < 3; ++b) {
      double d = dc[b] * g(a[CMM_C]) + dm[b] * g(a[CMM_M]) + dy[b] * g(a[CMM_Y]) + dk[b] * g(a[CMM_K]);
      if (set.type == 25) {
        d += (0.4 * dc[b] + 0.4 * dm[b]) * g(a[CMM_C2]);
      } else {
        d += strength_c2 * dc[b] * g(a[CMM_C2]) + strength_m2 * dm[b] * g(a[CMM_M2]);
      }
      d += dk[b] * (grey_strength(CMM_K2) * g(a[CMM_K2]) + grey_strength(CMM_K3) * g(a[CMM_K3]) +
                    grey_strength(CMM_K4) * g(a[CMM_K4]));
      band[b] = 0.004 + 0.89 * pow(10, -d);
    }
    static const double m[9] = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141};
    for (int i = 0; i < 3; ++i) out[i] = 100 * (m[i * 3] * band[0] + m[i * 3 + 1] * band[1] + m[i * 3 + 2] * band[2]);
  }

  void lab(const double *a, double *out) const {
    double x[3];
    xyz(a, x);
    cmm_class::xyz_to_lab(x[0], x[1], x[2], out);
  }

  bool has_black() const { return set.channels > 3; }

  // the chart of measured patches: the CMY cube at K = 0, a coarser cube at every K
  // level, and for the multichannel fit the same colours printed with the black
  // replacement (kind 1), which prints them alike on this printer
  std::vector<measured_patch> chart() const {
    static const int nine[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
    static const int five[5] = {0, 64, 128, 192, 255};
    static const int four[4] = {0, 96, 160, 255};
    std::vector<measured_patch> out;
    auto add = [&](int k, int c, int mm, int y, int kind) {
      measured_patch p;
      memset(&p, 0, sizeof p);
      p.ink[0] = static_cast<uint8_t>(k), p.ink[1] = static_cast<uint8_t>(c);
      p.ink[2] = static_cast<uint8_t>(mm), p.ink[3] = static_cast<uint8_t>(y);
      p.kind = static_cast<uint8_t>(kind);
      double a[9] = {k / 255.0, c / 255.0, mm / 255.0, y / 255.0, 0, 0, 0, 0, 0}, x[3];
      xyz(a, x);
      for (int l = 0; l < 3; ++l)
        for (int i = 0; i < 3; ++i) p.xyz[l * 3 + i] = static_cast<int16_t>(lround(x[i] * 10));
      out.push_back(p);
    };
    for (int c : nine)
      for (int mm : nine)
        for (int y : nine) add(0, c, mm, y, 0);
    if (!has_black()) {
      // the chart's black patch, printed by a CMY printer as full C, M and Y
      add(255, 255, 255, 255, 0);
      double a[9] = {0, 1, 1, 1, 0, 0, 0, 0, 0}, x[3];
      xyz(a, x);
      for (int l = 0; l < 3; ++l)
        for (int i = 0; i < 3; ++i) out.back().xyz[l * 3 + i] = static_cast<int16_t>(lround(x[i] * 10));
      out.back().ink[1] = out.back().ink[2] = out.back().ink[3] = 0;
      return out;
    }
    for (int k = 1; k < 9; ++k)
      for (int c : five)
        for (int mm : five)
          for (int y : five) add(nine[k], c, mm, y, 0);
    for (int k : four)
      for (int c : four)
        for (int mm : four)
          for (int y : four) add(k, c, mm, y, 1);
    return out;
  }

  const ink_set &set;

 private:
  double light_strength(int slot) const {
    for (int i = 0; i < set.channels; ++i)
      if (set.slot[i] == slot) return set.dens[i] / 1000.0;
    return 0;
  }
  double grey_strength(int slot) const {
    for (int i = 0; i < set.channels; ++i)
      if (set.slot[i] == slot) return set.dens[i] / 1500.0;
    return 0;
  }
};

// A press for the CMYK measurement space: the file "<name>.lab" of 9^4 records
// (L x 255/100, a + 128, b + 128), last grid point first.
inline bool write_press_lab(const std::string &path) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  int count = 0;
  const ink_set *sets = ink_sets(&count);
  synthetic_printer press(sets[1]);
  for (int i = 6560; i >= 0; --i) {
    const int k = i / 729, c = i / 81 % 9, m = i / 9 % 9, y = i % 9;
    // a press with a smaller gamut than the printer: its inks at 85 %
    double a[9] = {0.85 * k / 8, 0.85 * c / 8, 0.85 * m / 8, 0.85 * y / 8, 0, 0, 0, 0, 0}, lab[3];
    press.lab(a, lab);
    auto byte = [](double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : lround(v)); };
    unsigned char rec[3] = {byte(lab[0] * 255 / 100), byte(lab[1] + 128), byte(lab[2] + 128)};
    fwrite(rec, 1, 3, f);
  }
  return fclose(f) == 0;
}

// A colour-match record of measured patches for one ink set, with its own buffers.
struct synthetic_table {
  synthetic_table(const ink_set &s, int cmyk) : printer(s), patches(printer.chart()) {
    memset(&t, 0, sizeof t);
    t.kind = 2;
    t.numchannels = static_cast<uint16_t>(s.channels);
    t.type = static_cast<uint16_t>(s.type);
    t.cmyk_input = static_cast<uint32_t>(cmyk);
    const int n = cmyk ? MATCH_GRID_CMYK : MATCH_GRID_RGB;
    t.table_size_r = t.table_size_g = t.table_size_b = static_cast<uint16_t>(cmyk ? 11 : 17);
    grids.assign(static_cast<size_t>(s.channels) * n, 0);
    previews.assign(3 * static_cast<size_t>(n), 0);
    for (int c = 0; c < s.channels; ++c) {
      t.planes[c] = &grids[static_cast<size_t>(c) * n];
      t.plane_inks[c] = s.ink[c];
      t.channel_max[c] = 1000;
      t.dens_min[c] = 0;
      t.dens_max[c] = s.dens[c];
    }
    for (int p = 0; p < 3; ++p) t.preview[p] = &previews[static_cast<size_t>(p) * n];
    t.ink_limit = 260;
    t.max_ink = 240;
    t.light_ink_limit = 100;
    t.ucr_up = 30;
    t.ucr_add = 0;
    t.lin_mode = s.channels >= 5 ? 3 : 0;
    t.num_measured_patches = static_cast<uint16_t>(patches.size());
    t.measured_patches = patches.data();
    memset(&settings, 0, sizeof settings);
    settings.profile_mode = 1;
    settings.colorspace = 5;
    settings.intent = 1;
    settings.daylight = 50;
  }
  int entries() const { return t.cmyk_input ? MATCH_GRID_CMYK : MATCH_GRID_RGB; }
  // the inks (0..1 in the engine's slots) of grid entry i of the record
  void inks(int i, double *a) const {
    for (int k = 0; k < 9; ++k) a[k] = 0;
    for (int c = 0; c < printer.set.channels; ++c) a[printer.set.slot[c]] += t.planes[c][i] / 1606.0 * 1000 / 2550;
  }
  synthetic_printer printer;
  std::vector<measured_patch> patches;
  std::vector<uint16_t> grids;
  std::vector<int16_t> previews;
  matchtable t;
  profile_settings settings;
};

}  // namespace orvtest
