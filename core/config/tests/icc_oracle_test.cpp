// test-labels: icc
// Profiles shipped by Debian, read by the system and converted against Little CMS.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "core/config/icc.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Runs the ICC profiles found in the system colour folders through the reader and through Little
// CMS and compares the numbers. For an RGB or CMYK profile, 125 device colours go to XYZ on both
// sides and are compared as Lab distances, then the XYZ of Little CMS goes back to device values
// on both sides. Profiles of other colour spaces are only opened and closed. The folder search
// does not descend into subfolders and skips a missing folder, so the test counts both the files
// found and the profiles compared.
std::vector<std::string> debian_profiles() {
  std::vector<std::string> out;
  for (const char *dir : {"/usr/share/color/icc/colord", "/usr/share/color/icc/ghostscript", "/usr/share/color/icc"}) {
    DIR *d = opendir(dir);
    if (!d) continue;
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // The length test comes first because size() - 4 would wrap around for shorter names.
      if (n.size() > 4 && (n.substr(n.size() - 4) == ".icc" || n.substr(n.size() - 4) == ".ICM"))
        out.push_back(std::string(dir) + "/" + n);
    }
    closedir(d);
  }
  return out;
}

double delta_e(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

class icc_oracle : public orvtest::machine_test {};

TEST_F(icc_oracle, debian_profiles_parse_and_agree_with_little_cms) {
  auto files = debian_profiles();
  ASSERT_GT(files.size(), 30u);
  int compared = 0;
  for (const auto &path : files) {
    icc p;
    // Intent 1 is relative colorimetric, the intent both Little CMS transforms below are created
    // with.
    int r = p.open(path.c_str(), 1);
    cmsHPROFILE lp = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(lp, nullptr) << path;
    cmsColorSpaceSignature space = cmsGetColorSpace(lp);
    const bool rgb = space == cmsSigRgbData, cmyk = space == cmsSigCmykData;
    if (!rgb && !cmyk) {
      // grey, Lab and other spaces: the reader may refuse them, but never crash
      EXPECT_TRUE(r == 0 || r == -999) << path << " " << r;
      p.close();
      cmsCloseProfile(lp);
      continue;
    }
    ASSERT_EQ(r, 0) << path;
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM fwd = cmsCreateTransform(lp, rgb ? TYPE_RGB_DBL : TYPE_CMYK_DBL, xyz, TYPE_XYZ_DBL,
                                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    ASSERT_NE(fwd, nullptr) << path;
    cmsHTRANSFORM back = cmsCreateTransform(xyz, TYPE_XYZ_DBL, lp, rgb ? TYPE_RGB_DBL : TYPE_CMYK_DBL,
                                            INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    ASSERT_NE(back, nullptr) << path;
    double worst = 0, worst_back = 0;
    for (int n = 0; n < 125; ++n) {
      // The base-5 digits of n are the first three channels: n = 37 gives 0.5, 0.5, 0.25. K
      // follows from the first digit, here 259 % 5 = 4, so 1.0.
      double in[4] = {(n % 5) / 4.0, (n / 5 % 5) / 4.0, (n / 25) / 4.0, cmyk ? ((n * 7) % 5) / 4.0 : 0};
      double lin[4];
      for (int i = 0; i < 4; ++i) lin[i] = cmyk ? in[i] * 100 : in[i];  // Little CMS takes CMYK in percent
      double ours[3], theirs[3];
      p.a2b_to_xyz(in[0], in[1], in[2], in[3], ours);
      cmsDoTransform(fwd, lin, theirs, 1);
      double lab_o[3], lab_t[3];
      p.xyz_to_lab(ours[0], ours[1], ours[2], lab_o);
      p.xyz_to_lab(theirs[0], theirs[1], theirs[2], lab_t);
      worst = std::max(worst, delta_e(lab_o, lab_t));
      // and back to device values from the same XYZ
      double dev_o[4], dev_t[4] = {0, 0, 0, 0};
      // Both inverses start from the same XYZ, so an error of the forward direction does not add
      // to this one.
      p.xyz_to_b2a(theirs[0], theirs[1], theirs[2], dev_o);
      cmsDoTransform(back, theirs, dev_t, 1);
      double diff = 0;
      for (int i = 0; i < (cmyk ? 4 : 3); ++i) {
        double t = cmyk ? dev_t[i] / 100 : dev_t[i];
        // Floating-point output of Little CMS may leave the device range, while the comparison is
        // meant for values from 0 to 1.
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        diff = std::max(diff, fabs(dev_o[i] - t));
      }
      // where a tone curve is flat the inverse has many answers: then ours must give the
      // same colour again
      if (diff > 0.004) {
        double again[3], lab_a[3];
        p.a2b_to_xyz(dev_o[0], dev_o[1], dev_o[2], dev_o[3], again);
        p.xyz_to_lab(again[0], again[1], again[2], lab_a);
        if (delta_e(lab_a, lab_t) < 0.1) diff = 0;
      }
      worst_back = std::max(worst_back, diff);
    }
    // fixed-point tables and 256-point sampled parametric curves against floating point
    EXPECT_LT(worst, p.lut_flag ? 0.25 : 0.05) << path;
    EXPECT_LT(worst_back, p.lut_flag ? 0.02 : 0.004) << path;
    printf("%-60s %s worst dE %.3f, device %.4f\n", path.c_str(), p.lut_flag ? "lut   " : "matrix", worst, worst_back);
    ++compared;
    cmsDeleteTransform(fwd);
    cmsDeleteTransform(back);
    cmsCloseProfile(xyz);
    cmsCloseProfile(lp);
    p.close();
    EXPECT_EQ(g_support->allocations(), nullptr) << path;
  }
  // Without this count the test would pass even if every profile had taken the branch for other
  // colour spaces.
  EXPECT_GT(compared, 25);
}

}  // namespace
