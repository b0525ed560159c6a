// test-labels: utility colour
// The ICC export of a printer setting: the profile is read by Little CMS and by
// ArgyllCMS's iccdump, carries the private tag with the setting, and a chart converted
// through it with Little CMS prints (through the system's own colour table) the colours
// it asked for.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/colour/cmm.h"
#include "core/utility/writeicc.h"
#include "core/config/tests/prefs_fixture.h"
#include "core/os/core.h"

namespace {

uint32_t be32(const std::string &s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

class writeicc_test : public prefstest::prefs_test {
 protected:
  void SetUp() override {
    prefs_test::SetUp();
    std::filesystem::copy(orvtest::source_path("data/colors"), install_dir() + "/colors",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(open(), 0);
    const int index = new_config("Epson_StylusPhoto1400");
    ASSERT_GE(index, 0);
    ASSERT_EQ(prefs->select_config(index), 0);
  }
};

TEST_F(writeicc_test, exported_profile_is_valid_carries_the_setting_and_prints_its_colours) {
  const std::string path = root + "/setting.icc";
  writeicc w;
  ASSERT_EQ(w.open(prefs.get(), nullptr), 0);
  ASSERT_EQ(w.write_icc_file(path.c_str()), 0) << log_text();

  // the tags: header, three of each direction, gamut and the private tag
  const std::string data = orvtest::read_file(path);
  ASSERT_GT(data.size(), 132u);
  EXPECT_EQ(be32(data, 0), data.size());
  const uint32_t count = be32(data, 128);
  EXPECT_EQ(count, 11u);
  std::vector<std::string> sigs;
  std::string payload;
  for (uint32_t t = 0; t < count && 132 + 12 * t + 12 <= data.size(); ++t) {
    const size_t at = 132 + 12 * t;
    sigs.push_back(data.substr(at, 4));
    if (sigs.back() == "kalm") payload = data.substr(be32(data, at + 4), be32(data, at + 8));
  }
  for (const char *s : {"A2B0", "A2B1", "A2B2", "B2A0", "B2A1", "B2A2", "gamt", "wtpt", "desc", "cprt", "kalm"})
    EXPECT_NE(std::find(sigs.begin(), sigs.end(), s), sigs.end()) << s;
  ASSERT_GT(payload.size(), 12u);
  EXPECT_EQ(payload.substr(0, 4), "ui08");
  EXPECT_EQ(payload.substr(8, 4), "orvn");
  EXPECT_NE(payload.find("[Internal_Profile]"), std::string::npos);
  EXPECT_NE(payload.find(std::string("PaperName=\"") + prefs->get_item_text(QVI_PAPER) + "\""), std::string::npos) << payload;
  EXPECT_NE(payload.find("CartridgeID=" + std::to_string(prefs->get_item_id(QVI_CARTRIDGE))), std::string::npos);

  // ArgyllCMS reads every tag
  const std::string cmd = "iccdump -v3 '" + path + "' >'" + root + "/dump.txt' 2>&1";
  EXPECT_EQ(system(cmd.c_str()), 0) << orvtest::read_file(root + "/dump.txt");
  EXPECT_EQ(orvtest::read_file(root + "/dump.txt").find("Error"), std::string::npos);

  // Little CMS: Lab to the printer's RGB through the colorimetric table
  cmsHPROFILE profile = cmsOpenProfileFromFile(path.c_str(), "r");
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(cmsGetDeviceClass(profile), cmsSigOutputClass);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM to_printer =
      cmsCreateTransform(lab, TYPE_Lab_DBL, profile, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  ASSERT_NE(to_printer, nullptr);

  // the system's own colour table of the setting: RGB to printed Lab, relative to paper white
  writeicc_table *table = w.write_icc_profile(7, 5);
  ASSERT_NE(table, nullptr);
  const int g = table->grid, n = table->entries;
  std::vector<int16_t> grid[3];
  for (int c = 0; c < 3; ++c) {
    grid[c].resize(n);
    for (int k = 0; k < n; ++k) grid[c][k] = table->lab[c][n - 1 - k];
  }
  double white[3], d50[3];
  cmm_class::lab_to_xyz(table->lab[0][0] / 100.0, table->lab[1][0] / 100.0, table->lab[2][0] / 100.0, white);
  cmm_class::lab_to_xyz(100, 0, 0, d50);
  auto printed_relative = [&](int r, int gg, int b, double *out) {
    double p[3], x[3];
    for (int c = 0; c < 3; ++c) p[c] = g_support->interpolate_lut3d_16(r, gg, b, 255, grid[c].data(), g) / 100.0;
    cmm_class::lab_to_xyz(p[0], p[1], p[2], x);
    for (int c = 0; c < 3; ++c) x[c] = std::min(x[c] * d50[c] / white[c], d50[c]);
    cmm_class::xyz_to_lab(x[0], x[1], x[2], out);
  };
  // the chart in the working space: what the system prints for it, and what Little CMS
  // makes of it through the profile (RGB to Lab, Lab to the printed colour's RGB, and
  // that back to Lab)
  cmsHTRANSFORM to_lab =
      cmsCreateTransform(profile, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  ASSERT_NE(to_lab, nullptr);
  double worst = 0, sum = 0;
  int patches = 0;
  for (int r = 16; r <= 240; r += 32)
    for (int gg = 16; gg <= 240; gg += 32)
      for (int b = 16; b <= 240; b += 32) {
        double want[3];
        printed_relative(r, gg, b, want);
        const double rgb[3] = {r / 255.0, gg / 255.0, b / 255.0};
        cmsCIELab asked, got;
        double printer_rgb[3];
        cmsDoTransform(to_lab, rgb, &asked, 1);
        cmsDoTransform(to_printer, &asked, printer_rgb, 1);
        cmsDoTransform(to_lab, printer_rgb, &got, 1);
        const double e = sqrt((want[0] - got.L) * (want[0] - got.L) + (want[1] - got.a) * (want[1] - got.a) +
                              (want[2] - got.b) * (want[2] - got.b));
        worst = std::max(worst, e);
        sum += e;
        ++patches;
      }
  cmsDeleteTransform(to_lab);
  // the profile's tables are 8-bit on a 17-point grid, looked up three times here
  EXPECT_LT(sum / patches, 1.1) << "worst " << worst;
  EXPECT_LT(worst, 3.0);
  writeicc::free_table(table);
  cmsDeleteTransform(to_printer);
  cmsCloseProfile(lab);
  cmsCloseProfile(profile);
}

}  // namespace
