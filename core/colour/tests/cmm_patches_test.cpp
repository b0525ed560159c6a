// test-labels: cmm
// Measured patches, the ".lab" measurement of a CMYK space and the profile grid output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/colour/cmm.h"
#include "core/os/core.h"
#include "platform/machine.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

class cmm_patches : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    ASSERT_EQ(e->alloc(), 0);
    memset(&t, 0, sizeof t);
  }
  void TearDown() override {
    e->free_tables();
    machine_test::TearDown();
  }
  // a record measured as X, Y, Z under all three lights, shifted by light for the mixing
  measured_patch &add(int k, int c, int m, int y, int x10, int y10, int z10, int kind = 0) {
    list.emplace_back();
    measured_patch &p = list.back();
    memset(&p, 0, sizeof p);
    p.ink[0] = k, p.ink[1] = c, p.ink[2] = m, p.ink[3] = y;
    p.kind = kind;
    for (int l = 0; l < 3; ++l) {
      p.xyz[l * 3] = x10 + 30 * l;
      p.xyz[l * 3 + 1] = y10 + 30 * l;
      p.xyz[l * 3 + 2] = z10 + 30 * l;
    }
    return p;
  }
  int read() {
    t.num_measured_patches = static_cast<uint16_t>(list.size());
    t.measured_patches = list.data();
    return e->read_patches(&t);
  }
  std::unique_ptr<cmm_class> e{new cmm_class()};
  matchtable t;
  std::vector<measured_patch> list;
};

TEST_F(cmm_patches, patches_are_classified_and_paper_is_averaged) {
  list.reserve(16);
  add(0, 0, 0, 0, 800, 830, 700);
  add(255, 0, 0, 0, 30, 31, 25);
  add(0, 0, 0, 0, 810, 840, 710);
  add(0, 255, 255, 255, 60, 62, 50, 0);
  add(0, 100, 0, 0, 500, 500, 500);  // not a multiple of 32: skipped
  add(0, 0, 0, 0, 820, 850, 720);
  add(64, 0, 0, 160, 300, 300, 200);  // a reference combination
  e->daylight = 5000;
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(e->patch_count, 4);
  EXPECT_EQ(e->paper_patch_count, 3);
  EXPECT_EQ(e->white_patch, 0);
  EXPECT_EQ(e->black_patch, 1);
  EXPECT_EQ(e->cmy_patch, 2);
  EXPECT_EQ(e->k_replace_all, 0);  // the C+M+Y patch is of kind 0
  EXPECT_EQ(e->white_entry.colour[0], 810);
  EXPECT_EQ(e->patch[0].colour[1], 840);
  EXPECT_EQ(e->patch[0].valid, 1);
  EXPECT_EQ(e->patchdata[1].v[0], 255);
  EXPECT_EQ(e->reference_patches[23].ink[CMM_K], 64);
  EXPECT_EQ(e->reference_patches[23].colour[2], 200);
  // in multi3c mode every value is kept as it is
  e->multi3c_mode = 1;
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(e->patch_count, 5);
  EXPECT_EQ(e->patch[3].ink[CMM_C], 100);
}

TEST_F(cmm_patches, lights_corrections_and_limits) {
  measured_patch &p = add(255, 0, 0, 0, 100, 100, 100);
  p.correction[0] = 10, p.correction[3] = 20, p.correction[6] = 40;
  struct {
    int daylight, condition, x;
  } cases[] = {{5000, 0, 100 + 10}, {6500, 0, 130 + 20}, {5750, 0, 115 + 15}, {8000, 0, 160 + 40},
               {6500, 1, 130 + 28}, {6500, 2, 130}};
  for (auto &c : cases) {
    e->daylight = c.daylight;
    e->measurement_condition = c.condition;
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(e->patch[0].colour[0], c.x) << c.daylight << " M" << c.condition;
  }
  e->daylight = 5000;
  e->measurement_condition = 0;
  p.xyz[1] = 1200;  // above the light's white
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(e->patch[0].colour[1], 1000);
}

TEST_F(cmm_patches, the_patch_count_is_limited) {
  list.reserve(MAX_CMM_PATCHES + 1);
  for (int i = 0; i <= MAX_CMM_PATCHES; ++i) add(32, 32 * (i % 8), 32 * (i / 8 % 8), 32 * (i / 64 % 8), 500, 500, 500);
  EXPECT_EQ(read(), -999);
  EXPECT_EQ(e->patch_count, 0);
  EXPECT_NE(log_text().find("cmm::read_patches: more than 2000 patches"), std::string::npos);
  list.pop_back();
  EXPECT_EQ(read(), 0);
  EXPECT_EQ(e->patch_count, MAX_CMM_PATCHES);
  t.measured_patches = nullptr;  // a count without records
  EXPECT_EQ(e->read_patches(&t), -999);
}

// a measurement file whose records carry their own grid position
std::string lab_file(size_t bytes) {
  std::string s;
  for (int rec = 0; rec < 6561; ++rec) {
    int index = 6560 - rec;  // stored from the last grid point to the first
    int k = index / 729, c = index / 81 % 9, m = index / 9 % 9, y = index % 9;
    s += static_cast<char>(255 - 6 * (k + c + m + y));
    s += static_cast<char>(128 + c - m);
    s += static_cast<char>(128 + y - k);
  }
  s.resize(bytes);
  return s;
}

TEST_F(cmm_patches, a_lab_measurement_is_read) {
  orvtest::write_file(config_dir() + "/swop.lab", lab_file(19683));
  e->cmykspace = 1;
  e->intent = 5;
  ASSERT_EQ(e->read_kcmy_profile(nullptr), 0);
  const cmm_lab &paper = e->kcmy_profile[0];
  EXPECT_NEAR(paper.l, 100, 1e-9);
  EXPECT_NEAR(paper.a, 0, 1e-9);
  const cmm_lab &full = e->kcmy_profile[KPROFILE_SIZE - 1];
  EXPECT_NEAR(full.l, (255 - 6 * 32) * 100 / 255.0, 1e-9);
  // 50 % cyan: grid point 4 of 9, step 5 of 11
  const cmm_lab &cyan = e->kcmy_profile[5 * 121];
  EXPECT_NEAR(cyan.l, (255 - 24) * 100 / 255.0, 1e-9);
  EXPECT_NEAR(cyan.a, 4, 1e-9);
  // intent 6 refers every entry to the paper
  e->intent = 6;
  ASSERT_EQ(e->read_kcmy_profile(nullptr), 0);
  EXPECT_NEAR(e->kcmy_profile[0].l, 100, 1e-6);
  EXPECT_GT(e->kcmy_profile[KPROFILE_SIZE - 1].l, 0);
}

TEST_F(cmm_patches, short_missing_and_unknown_measurements_are_refused) {
  e->cmykspace = 0;
  EXPECT_EQ(e->read_kcmy_profile(nullptr), -5);
  orvtest::write_file(config_dir() + "/euro.lab", lab_file(19682));
  EXPECT_EQ(e->read_kcmy_profile(nullptr), -5);
  EXPECT_NE(log_text().find("cmm::read_kcmy_profile: unexpected end of profile"), std::string::npos);
  e->cmykspace = 3;
  EXPECT_EQ(e->read_kcmy_profile(nullptr), -999);
  EXPECT_NE(log_text().find("cmm::read_kcmy_profile: cmykspace 3 out of range"), std::string::npos);
  // a flat measurement (paper as dark as full ink) cannot be normalised
  orvtest::write_file(config_dir() + "/toyo.lab", std::string(19683, '\x80'));
  e->cmykspace = 2;
  e->intent = 1;
  EXPECT_EQ(e->read_kcmy_profile(nullptr), -999);
  // the work tables of the reads went back every time
  for (const support_alloc_record *r = g_support->allocations(); r; r = r->next)
    EXPECT_STRNE(r->name, "cmm::read_kcmy_profile: l_table");
}

// The installation ships the three CMYK working spaces and the engine's CMYK profile in
// ConfigDir; each space reads as a press (paper light and neutral, full ink dark) and the
// FOGRA39 tables agree with the profile they were made from, read through the ICC road.
TEST_F(cmm_patches, the_shipped_cmyk_spaces_are_read) {
  // installed over the fresh machine as the main job installs; a file the user already
  // has in ConfigDir stays
  orvtest::write_file(config_dir() + "/toyo.lab", lab_file(19683));
  platform::install_options opts;
  opts.data_source = std::string(getenv("ORV_SOURCE_ROOT")) + "/data";
  ASSERT_EQ(platform::install_machine(opts), 0);
  EXPECT_EQ(orvtest::read_file(config_dir() + "/toyo.lab"), lab_file(19683));
  std::filesystem::remove(config_dir() + "/toyo.lab");
  ASSERT_EQ(platform::install_machine(opts), 0);
  e->intent = 5;
  std::vector<cmm_lab> euro;
  for (int space = 0; space < 3; ++space) {
    SCOPED_TRACE(space);
    e->cmykspace = space;
    ASSERT_EQ(e->read_kcmy_profile(nullptr), 0);
    const cmm_lab &paper = e->kcmy_profile[0], &full = e->kcmy_profile[KPROFILE_SIZE - 1];
    EXPECT_GT(paper.l, 90);
    EXPECT_LT(std::hypot(paper.a, paper.b), 6);
    EXPECT_LT(full.l, 25);
    if (space == 0) euro.assign(e->kcmy_profile, e->kcmy_profile + KPROFILE_SIZE);
  }
  ASSERT_EQ(e->read_kcmy_profile((config_dir() + "/ISOcoated_v2_eci.icc").c_str()), 0);
  double worst = 0;
  for (int i = 0; i < KPROFILE_SIZE; ++i) {
    const cmm_lab &a = euro[i], &b = e->kcmy_profile[i];
    worst = std::max(worst, std::sqrt((a.l - b.l) * (a.l - b.l) + (a.a - b.a) * (a.a - b.a) + (a.b - b.b) * (a.b - b.b)));
  }
  // 8-bit records on a 9-point grid against the profile's own table on the engine's 11
  EXPECT_LT(worst, 2.5) << worst;
}

TEST_F(cmm_patches, the_rgb_grid_is_written_reversed_with_grey_and_preview) {
  std::vector<uint16_t> grid[3];
  std::vector<int16_t> prev[3];
  t.type = 2;
  t.numchannels = 3;
  for (int c = 0; c < 3; ++c) {
    grid[c].assign(MATCH_GRID_CMYK, 0);
    prev[c].assign(MATCH_GRID_CMYK, 0);
    t.planes[c] = grid[c].data();
    t.preview[c] = prev[c].data();
    t.channel_max[c] = 1000;
  }
  for (int i = 0; i < MATCH_GRID_RGB; ++i) {
    cmm_entry &p = e->profile[i];
    memset(&p, 0, sizeof p);
    p.ink[CMM_C] = 2550 - (i / 289) * 2550 / 16;
    p.ink[CMM_M] = i % 17;
    p.ink[CMM_Y] = 1000;
    double lg[3];
    cmm_class::xyz_to_log(96.422, 100, 82.521, lg);
    for (int k = 0; k < 3; ++k) p.colour[k] = static_cast<int32_t>(lg[k] * 10);
  }
  for (int i = 0; i < PROFILE_GREY_STEPS; ++i) {
    memset(&e->grey_profile[i], 0, sizeof e->grey_profile[i]);
    e->grey_profile[i].ink[CMM_C] = i * 10;
  }
  ASSERT_EQ(e->write_memory_profile(&t), 0);
  EXPECT_EQ(t.work, 1);
  EXPECT_EQ(grid[0][0], 0);      // white (16, 16, 16) lands at index 0
  EXPECT_EQ(grid[0][4912], 4095);  // 2550 x 1606 / 1000
  EXPECT_EQ(grid[1][4912 - 5], 5 * 1606 / 1000);
  EXPECT_EQ(grid[2][100], 1606);
  EXPECT_EQ(t.grey_data[0][64], 640 * 1606 / 1000);
  EXPECT_NEAR(prev[0][17], 10000, 2);
  EXPECT_NE(log_text().find("white   l=99 a+00 b+00 => l="), std::string::npos);
  // a format without a buffer list, and a channel without a full scale
  t.type = 5;
  EXPECT_EQ(e->write_memory_profile(&t), -999);
  EXPECT_NE(log_text().find("cmm::set_memory_profile_entry: channelformat not supported"), std::string::npos);
  t.type = 3;
  t.planes[3] = grid[2].data();
  t.channel_max[3] = 0;
  EXPECT_EQ(e->write_memory_profile(&t), -999);
}

TEST_F(cmm_patches, the_cmyk_grid_keeps_its_order) {
  std::vector<uint16_t> grid[4];
  t.type = 3;
  for (int c = 0; c < 4; ++c) {
    grid[c].assign(MATCH_GRID_CMYK, 0);
    t.planes[c] = grid[c].data();
    t.channel_max[c] = 500;
  }
  e->cmyk_input = 1;
  for (int i = 0; i < MATCH_GRID_CMYK; ++i) {
    memset(&e->profile[i], 0, sizeof e->profile[i]);
    e->profile[i].ink[CMM_K] = i / 1331 * 255;
    e->profile[i].ink[CMM_Y] = i % 11 * 10;
  }
  // the log's dump of the measured space takes values that are no numbers or beyond int
  for (int i = 0; i < KPROFILE_SIZE; ++i) e->kcmy_profile[i] = {NAN, 1e12, -1e12};
  ASSERT_EQ(e->write_memory_profile(&t), 0);
  EXPECT_EQ(grid[0][1331 * 10], 2550 * 1606 / 500 > 65535 ? 65535 : 2550 * 1606 / 500);
  EXPECT_EQ(grid[3][7], 70 * 1606 / 500);
  EXPECT_NE(log_text().find("k+cmy  l=000 a+9999 b-9999"), std::string::npos);
}

TEST_F(cmm_patches, grid_cells_around_a_colour_are_marked) {
  e->mark_grid_cell(0, 0, 0);
  EXPECT_EQ(e->cmytable[0].needed, 1);
  e->mark_grid_cell(255, 255, 255);
  EXPECT_EQ(e->cmytable[4912].needed, 1);
  e->mark_grid_cell(100, 0, 0);  // between steps 6 and 7 of 17
  EXPECT_EQ(e->cmytable[6 * 289].needed, 1);
  EXPECT_EQ(e->cmytable[7 * 289].needed, 1);
  EXPECT_EQ(e->cmytable[8 * 289].needed, 0);
  int marked = 0;
  for (int i = 0; i < 4913; ++i) marked += e->cmytable[i].needed;
  EXPECT_EQ(marked, 4);
}

}  // namespace
