// test-labels: profilegen
// The generation of conversion tables from the patches of a synthetic printer: the
// colours the tables print, their ink limits, and the cache of generated tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/colour/cmm.h"
#include "core/colour/cmm_cache.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/synthetic_printer.h"

namespace {

double delta_e(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

struct stats {
  double mean = 0, p95 = 0, max = 0;
};

stats summarise(std::vector<double> d) {
  stats s;
  std::sort(d.begin(), d.end());
  for (double v : d) s.mean += v;
  s.mean /= static_cast<double>(d.size());
  s.p95 = d[d.size() * 95 / 100];
  s.max = d.back();
  return s;
}

// every entry of the grid printed on the printer, against the colour the engine
// expects it to print (the preview buffers)
stats printed_vs_expected(const orvtest::synthetic_table &s) {
  std::vector<double> d;
  for (int i = 0; i < s.entries(); ++i) {
    double a[9], lab[3];
    s.inks(i, a);
    s.printer.lab(a, lab);
    const double want[3] = {s.t.preview[0][i] / 100.0, s.t.preview[1][i] / 100.0, s.t.preview[2][i] / 100.0};
    d.push_back(delta_e(lab, want));
  }
  return summarise(d);
}

class profilegen : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    ASSERT_TRUE(orvtest::write_press_lab(config_dir() + "/euro.lab"));
    sets = orvtest::ink_sets(&set_count);
  }
  const orvtest::ink_set &set_named(const char *name) {
    for (int i = 0; i < set_count; ++i)
      if (!strcmp(sets[i].name, name)) return sets[i];
    return sets[0];
  }
  const orvtest::ink_set *sets = nullptr;
  int set_count = 0;
};

struct gen_case {
  const char *set;
  int cmyk;
  int mode;  // 2 patch-based, 1 model-based
};

// Limits (CIE 1976 ΔE) of the printed colours against the engine's expectation. The
// patch-based tables interpolate the measured grids linearly between the coarse K
// planes of the chart, which sets their worst case; the model-based tables carry the
// error of the fitted polynomial and, for the multichannel sets, of the ink split.
TEST_F(profilegen, tables_print_the_colours_they_promise_within_the_ink_limits) {
  static const gen_case cases[] = {
      {"CMY", 0, 2},   {"CMY", 0, 1},     {"CMY", 1, 2},     {"CMY", 1, 1},     {"KCMY", 0, 2},
      {"KCMY", 0, 1},  {"KCMY", 1, 2},    {"KCMY", 1, 1},    {"KCMYg", 0, 1},   {"KCMYg", 1, 1},
      {"KCMYb", 0, 1}, {"KCMYb", 1, 1},   {"3K", 0, 2},      {"3K", 0, 1},      {"3K", 1, 2},
      {"3K", 1, 1},    {"4K", 0, 1},      {"4K", 1, 1},      {"KCMYcmg", 0, 2}, {"KCMYcmg", 0, 1},
      {"KCMYcmg", 1, 1},
  };
  for (const gen_case &c : cases) {
    SCOPED_TRACE(std::string(c.set) + (c.cmyk ? " CMYK" : " RGB") + (c.mode == 2 ? " patch-based" : " model-based"));
    auto s = std::make_unique<orvtest::synthetic_table>(set_named(c.set), c.cmyk);
    s->settings.profile_mode = static_cast<uint16_t>(c.mode);
    std::unique_ptr<cmm_class> e(new cmm_class());
    ASSERT_EQ(e->generate_memory_profiles(s->t, s->settings), 0);
    EXPECT_EQ(s->settings.profile_mode, c.mode);
    EXPECT_EQ(s->t.work, 1);
    EXPECT_EQ(s->t.measured_refs.count, 32);
    EXPECT_EQ(s->t.printed_refs.count, 32);
    const stats st = printed_vs_expected(*s);
    if (c.mode == 2) {
      EXPECT_LT(st.mean, 1.5);
      EXPECT_LT(st.p95, 6.5);
      EXPECT_LT(st.max, 15.0);
    } else {
      EXPECT_LT(st.mean, 3.5);
      EXPECT_LT(st.p95, 7.0);
      EXPECT_LT(st.max, 8.0);
    }
    // ink limits on every entry: 240 % of total ink in the patch-based tables, 240 %
    // of C + M + Y in the model-based ones, each channel at most 100 %
    const int limit = 10 * e->max_ink;
    EXPECT_EQ(e->max_ink, 612);
    int worst_total = 0, worst_cmy = 0, worst_channel = 0;
    for (int i = 0; i < s->entries(); ++i) {
      double a[9];
      s->inks(i, a);
      int total = 0;
      for (int k = 0; k <= CMM_M2; ++k) total += static_cast<int>(lround(a[k] * 2550));
      const int cmy = static_cast<int>(lround((a[CMM_C] + a[CMM_M] + a[CMM_Y]) * 2550));
      worst_total = std::max(worst_total, total);
      worst_cmy = std::max(worst_cmy, cmy);
      for (int k = 0; k < s->printer.set.channels; ++k) worst_channel = std::max<int>(worst_channel, s->t.planes[k][i]);
    }
    EXPECT_LE(worst_channel, 4095);
    if (c.mode == 2)
      EXPECT_LE(worst_total, limit + 6);
    else
      EXPECT_LE(worst_cmy, limit + 6);
  }
}

// In gamut, the RGB tables reach their targets: the grey axis prints the mapped grey.
TEST_F(profilegen, rgb_grey_axis_reaches_its_targets) {
  static const gen_case cases[] = {{"KCMY", 0, 2}, {"KCMY", 0, 1}, {"3K", 0, 2}};
  for (const gen_case &c : cases) {
      const char *name = c.set;
      const int mode = c.mode;
      SCOPED_TRACE(std::string(name) + (mode == 2 ? " patch-based" : " model-based"));
      auto s = std::make_unique<orvtest::synthetic_table>(set_named(name), 0);
      s->settings.profile_mode = static_cast<uint16_t>(mode);
      if (mode == 1) s->t.ucr_add = 40;  // rich black: the model black node adds C, M, Y under K
      std::unique_ptr<cmm_class> e(new cmm_class());
      ASSERT_EQ(e->generate_memory_profiles(s->t, s->settings), 0);
      double last_l = 1000;
      for (int g = 16; g >= 0; --g) {
        const int i = g * 289 + g * 17 + g;
        cmm_entry t;
        memset(&t, 0, sizeof t);
        e->rgb_node_target(g, g, g, &t);
        double xyz[3], want[3], got[3], a[9];
        cmm_class::log_to_xyz(t.colour[0], t.colour[1], t.colour[2], xyz);
        cmm_class::xyz_to_lab(xyz[0], xyz[1], xyz[2], want);
        s->inks(MATCH_GRID_RGB - 1 - i, a);
        s->printer.lab(a, got);
        EXPECT_LT(delta_e(got, want), 3.0) << "grey node " << g;
        EXPECT_LT(got[0], last_l + 0.5) << "grey node " << g;  // darker towards black
        last_l = got[0];
      }
    }
}

// The grey-ink printer: K carries the lightness, the three grey inks tone it.
TEST_F(profilegen, grey_inks_follow_the_lightness_of_the_input) {
  static const orvtest::ink_set grey = {
      "grey", 7, 8, {CMM_K, CMM_C, CMM_M, CMM_Y, CMM_C2, CMM_M2, CMM_K4}, {4, 5, 6, 7, 8, 9, 13},
      {1500, 1000, 1000, 1000, 350, 350, 187}};
  auto s = std::make_unique<orvtest::synthetic_table>(grey, 0);
  s->t.colour_kind = 5;
  std::unique_ptr<cmm_class> e(new cmm_class());
  ASSERT_EQ(e->generate_memory_profiles(s->t, s->settings), 0);
  int last_k = -1;
  for (int g = 16; g >= 0; --g) {
    const int at = MATCH_GRID_RGB - 1 - (g * 289 + g * 17 + g);
    double a[9];
    s->inks(at, a);
    EXPECT_EQ(s->t.planes[1][at], 0);  // no cyan
    EXPECT_EQ(s->t.planes[2][at], 0);  // no magenta
    EXPECT_GE(s->t.planes[0][at], last_k) << "grey node " << g;
    last_k = s->t.planes[0][at];
  }
  EXPECT_EQ(s->t.planes[0][0], 0);                   // white prints nothing
  EXPECT_GT(s->t.planes[0][MATCH_GRID_RGB - 1], 3000);  // black prints nearly full K
}

TEST_F(profilegen, unsupported_channel_counts_fail_before_any_table) {
  for (int n : {2, 10}) {
    auto s = std::make_unique<orvtest::synthetic_table>(set_named("KCMY"), 0);
    s->t.numchannels = static_cast<uint16_t>(n);
    std::unique_ptr<cmm_class> e(new cmm_class());
    EXPECT_EQ(e->generate_memory_profiles(s->t, s->settings), -999);
    EXPECT_EQ(e->profile, nullptr);
    EXPECT_EQ(s->t.work, 0);
  }
}

// Slider rules, the paper white of the measuring light and the ink set flags.
TEST_F(profilegen, settings_set_levels_white_and_ink_set) {
  struct row {
    int limit_c, limit_cmy, daylight, channels, type;
    int c_max, has_black, has_light, multichannel, ucr_up_min;
    double white_x, white_z;
  };
  static const row rows[] = {
      {50, 0, 50, 4, 3, 255, 1, 0, 0, 60, 96.422, 82.521},   // Cb 100, D50
      {-50, 0, 65, 4, 3, 153, 1, 0, 0, 60, 95.047, 108.883},  // Cb 60, 6500 K
      {30, 30, 80, 4, 3, 255, 1, 0, 0, 60, 95.1, 128.5},      // sum outside the range: base
      {0, 0, 0, 3, 1, 255, 0, 0, 0, 255, 95.047, 108.883},     // no black for three inks
      {0, 0, 50, 5, 99, 255, 1, 1, 0, 60, 96.422, 82.521},     // classic light inks
      {0, 0, 50, 5, 16, 255, 1, 0, 1, 60, 96.422, 82.521},     // KCMYg
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.limit_c);
    orvtest::ink_set set = set_named("KCMY");
    set.channels = r.channels, set.type = r.type;
    auto s = std::make_unique<orvtest::synthetic_table>(set, 0);
    for (int c = 0; c < 12; ++c) s->t.channel_max[c] = 1000;
    s->t.kind = 1;  // a finished table: the settings only
    s->settings.limit_c = r.limit_c, s->settings.limit_cmy = r.limit_cmy, s->settings.daylight = r.daylight;
    std::unique_ptr<cmm_class> e(new cmm_class());
    e->generate_memory_profiles(s->t, s->settings);
    EXPECT_EQ(e->c_max, r.c_max);
    EXPECT_EQ(e->has_black, r.has_black);
    EXPECT_EQ(e->has_light_cm, r.has_light);
    EXPECT_EQ(e->multichannel_mode, r.multichannel);
    EXPECT_GE(e->ucr_up, r.ucr_up_min);
    EXPECT_NEAR(e->paper_white[0], r.white_x, 1e-9);
    EXPECT_NEAR(e->paper_white[2], r.white_z, 1e-9);
  }
}

TEST_F(profilegen, a_table_that_cannot_be_written_is_reported) {
  auto s = std::make_unique<orvtest::synthetic_table>(set_named("KCMY"), 0);
  s->t.planes[2] = nullptr;  // no buffer for magenta
  std::unique_ptr<cmm_class> e(new cmm_class());
  EXPECT_EQ(e->generate_memory_profiles(s->t, s->settings), -999);
  EXPECT_EQ(s->t.work, 0);
  EXPECT_EQ(s->t.printed_refs.count, 0);
  EXPECT_EQ(e->profile, nullptr);
}

TEST_F(profilegen, label_printer_mode_90001_halves_the_ink_base) {
  for (uint32_t mode : {90001u, 90002u, 90003u}) {
    auto s = std::make_unique<orvtest::synthetic_table>(set_named("KCMY"), 0);
    s->t.cmm_mode = mode;
    std::unique_ptr<cmm_class> e(new cmm_class());
    ASSERT_EQ(e->generate_memory_profiles(s->t, s->settings), 0);
    EXPECT_EQ(e->multi_max_ink_base, mode == 90001 ? 512 : 1024);
  }
}

// The cache answers the second page with the same table and settings without a new
// generation, and gives the same tables; another setting generates again.
TEST_F(profilegen, cache_builds_a_shared_table_once) {
  auto s = std::make_unique<orvtest::synthetic_table>(set_named("KCMY"), 0);
  cmm_profile_cache cache;
  ASSERT_EQ(cache.generate(s->t, s->settings), 0);
  const std::vector<uint16_t> first = s->grids;
  const std::vector<int16_t> first_preview = s->previews;
  const reference_list refs = s->t.printed_refs;
  std::fill(s->grids.begin(), s->grids.end(), 0);
  std::fill(s->previews.begin(), s->previews.end(), 0);
  memset(&s->t.printed_refs, 0, sizeof s->t.printed_refs);
  s->t.work = 0;
  ASSERT_EQ(cache.generate(s->t, s->settings), 0);
  EXPECT_EQ(cache.generations, 1);
  EXPECT_EQ(cache.hits, 1);
  EXPECT_EQ(s->grids, first);
  EXPECT_EQ(s->previews, first_preview);
  EXPECT_EQ(memcmp(&refs, &s->t.printed_refs, sizeof refs), 0);
  EXPECT_EQ(s->t.work, 1);
  // the same page of another access, whose ink tables lie elsewhere, is found as well
  uint16_t other_access_tables[1] = {0};
  s->t.limit_table = other_access_tables;
  ASSERT_EQ(cache.generate(s->t, s->settings), 0);
  EXPECT_EQ(cache.generations, 1);
  EXPECT_EQ(cache.hits, 2);
  EXPECT_EQ(s->grids, first);
  // a fresh generation gives the same bytes: the generation is deterministic
  std::fill(s->grids.begin(), s->grids.end(), 0);
  std::unique_ptr<cmm_class> e(new cmm_class());
  ASSERT_EQ(e->generate_memory_profiles(s->t, s->settings), 0);
  EXPECT_EQ(s->grids, first);
  s->settings.tac = -20;
  ASSERT_EQ(cache.generate(s->t, s->settings), 0);
  EXPECT_EQ(cache.generations, 2);
  EXPECT_NE(s->grids, first);
  s->patches[40].xyz[1] += 5;  // another measurement of the same printer
  s->settings.tac = 0;
  ASSERT_EQ(cache.generate(s->t, s->settings), 0);
  EXPECT_EQ(cache.generations, 3);
}

// The probe access of a job asks for its page's tables with the measuring light spelt
// otherwise (130 less the setting) and a monitor profile named but not used: for the
// job's default light the generation reads the same input, so the print access's request
// is served from the cache. Another light, or a profile or measurement file replaced
// under the same name, generates afresh.
TEST_F(profilegen, cache_serves_the_print_access_after_the_probe_and_sees_replaced_files) {
  cmm_profile_cache cache;
  auto s = std::make_unique<orvtest::synthetic_table>(set_named("KCMY"), 0);
  s->settings.daylight = 6500;
  ASSERT_EQ(cache.generate(s->t, s->settings), 0);
  const std::vector<uint16_t> srgb_default = s->grids;
  s->settings.daylight = 130 - 6500;
  snprintf(s->settings.rgb_profile, sizeof s->settings.rgb_profile, "%s/monitor.icc", config_dir().c_str());
  ASSERT_EQ(cache.generate(s->t, s->settings), 0);
  EXPECT_EQ(cache.generations, 1);
  EXPECT_EQ(cache.hits, 1);
  s->settings.daylight = 50;
  ASSERT_EQ(cache.generate(s->t, s->settings), 0);
  EXPECT_EQ(cache.generations, 2);
  EXPECT_NE(s->grids, srgb_default);

  // an own input profile, replaced by another under the same name
  const std::string own = config_dir() + "/own.icc";
  orvtest::write_file(own, orvtest::read_file("/usr/share/color/icc/colord/sRGB.icc"));
  s->settings.daylight = 6500;
  s->settings.own_rgb_profile = 1;
  snprintf(s->settings.rgb_profile, sizeof s->settings.rgb_profile, "%s", own.c_str());
  ASSERT_EQ(cache.generate(s->t, s->settings), 0);
  ASSERT_EQ(cache.generate(s->t, s->settings), 0);
  EXPECT_EQ(cache.generations, 3);
  const std::vector<uint16_t> srgb_own = s->grids;
  orvtest::write_file(own, orvtest::read_file("/usr/share/color/icc/colord/AdobeRGB1998.icc"));
  ASSERT_EQ(cache.generate(s->t, s->settings), 0);
  EXPECT_EQ(cache.generations, 4);
  EXPECT_NE(s->grids, srgb_own);

  // the measured colour space of a CMYK input, rewritten with another paper white
  auto c = std::make_unique<orvtest::synthetic_table>(set_named("KCMY"), 1);
  ASSERT_EQ(cache.generate(c->t, c->settings), 0);
  ASSERT_EQ(cache.generate(c->t, c->settings), 0);
  EXPECT_EQ(cache.generations, 5);
  const std::vector<uint16_t> press = c->grids;
  const std::string lab_file = config_dir() + "/euro.lab";
  std::string lab = orvtest::read_file(lab_file);
  ASSERT_GE(lab.size(), 3u);
  lab[lab.size() - 3] = static_cast<char>(static_cast<unsigned char>(lab[lab.size() - 3]) - 12);
  orvtest::write_file(lab_file, lab);
  ASSERT_EQ(cache.generate(c->t, c->settings), 0);
  EXPECT_EQ(cache.generations, 6);
  EXPECT_NE(c->grids, press);
}

}  // namespace
