// test-labels: preview
// The preview cache's colour tables: the soft proof against Little CMS's own proofing
// transform of a printer profile, the soft proof switched off, the grey printer, the
// refused table, and the display conversion of tagged print pixels.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mosaicor/engine/qvfilter.h"
#include "mosaicor/engine/qvpreview.h"
#include "mosaicor/engine/tests/engine_fixture.h"

namespace {

// A printer's RGB profile made by Little CMS: primaries inside sRGB, tabulated curves (so
// that colours beyond its gamut are clipped in device space, as a printer clips them), a
// black above the screen's and a paper of its own colour.
cmsHPROFILE make_profile(const cmsCIExyY &red, const cmsCIExyY &green, const cmsCIExyY &blue, double gamma,
                         double black, const cmsCIEXYZ *paper) {
  const cmsCIExyY white = *cmsD50_xyY();
  std::vector<cmsUInt16Number> curve(1024);
  for (size_t i = 0; i < curve.size(); ++i)
    curve[i] = static_cast<cmsUInt16Number>(std::lround((black + (1 - black) * std::pow(i / 1023.0, gamma)) * 65535));
  cmsToneCurve *t = cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(curve.size()), curve.data());
  cmsToneCurve *curves[3] = {t, t, t};
  cmsCIExyYTRIPLE primaries = {red, green, blue};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(t);
  cmsSetProfileVersion(p, 2.1);
  if (paper) {
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, paper);
  }
  return p;
}

// What the printer prints, as its pipeline hands it to the window: for every point of the
// grid of inks (ink = 255 - screen value) the Lab of the sRGB colour printed on the paper.
struct printed_table {
  job_preview_table job{};
  std::vector<int16_t> lab[3];
  printed_table(cmsHPROFILE printer, int grid, int kcmy = 0) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab_space = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM to_device = cmsCreateTransform(srgb, TYPE_RGB_DBL, printer, TYPE_RGB_16,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    cmsHTRANSFORM printed = cmsCreateTransform(printer, TYPE_RGB_16, lab_space, TYPE_Lab_DBL,
                                               INTENT_ABSOLUTE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    int n = grid * grid * grid * (kcmy ? grid : 1);
    for (auto &v : lab) v.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      int k = kcmy ? i / (grid * grid * grid) : 0;
      double in[3];
      const int index[3] = {i / (grid * grid) % grid, i / grid % grid, i % grid};
      for (int c = 0; c < 3; ++c) in[c] = std::max(0.0, 1.0 - static_cast<double>(index[c] + k) / (grid - 1));
      cmsUInt16Number device[3];
      cmsCIELab out;
      cmsDoTransform(to_device, in, device, 1);
      cmsDoTransform(printed, device, &out, 1);
      lab[0][i] = static_cast<int16_t>(std::lround(out.L * 100));
      lab[1][i] = static_cast<int16_t>(std::lround(out.a * 100));
      lab[2][i] = static_cast<int16_t>(std::lround(out.b * 100));
    }
    cmsDeleteTransform(to_device);
    cmsDeleteTransform(printed);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab_space);
    preview_table &t = job.table;
    t.grid_size = static_cast<int16_t>(grid);
    t.entries = t.capacity = n;
    t.valid = 1;
    t.cmyk_input = kcmy;
    for (int c = 0; c < 3; ++c) t.lab[c] = lab[c].data();
    for (int i = 0; i < 256; ++i) t.tone_curve[i] = static_cast<uint8_t>(i);
  }
};

// Screen pixels (B, G, R, 255): every ninth step of each channel, the corners included.
std::vector<uint8_t> screen_colours() {
  std::vector<uint8_t> px;
  for (int r = 0; r <= 256; r += 32)
    for (int g = 0; g <= 256; g += 32)
      for (int b = 0; b <= 256; b += 32) {
        px.push_back(static_cast<uint8_t>(std::min(b, 255)));
        px.push_back(static_cast<uint8_t>(std::min(g, 255)));
        px.push_back(static_cast<uint8_t>(std::min(r, 255)));
        px.push_back(255);
      }
  return px;
}

struct delta_e {
  double mean = 0, max = 0;
};

// Colour difference of two screen images (B, G, R, A), both taken as sRGB by Little CMS.
delta_e compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile(), lab_space = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM to_lab = cmsCreateTransform(srgb, TYPE_BGRA_8, lab_space, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  size_t n = a.size() / 4;
  std::vector<cmsCIELab> la(n), lb(n);
  cmsDoTransform(to_lab, a.data(), la.data(), static_cast<cmsUInt32Number>(n));
  cmsDoTransform(to_lab, b.data(), lb.data(), static_cast<cmsUInt32Number>(n));
  delta_e d;
  for (size_t i = 0; i < n; ++i) {
    double e = cmsDeltaE(&la[i], &lb[i]);
    d.mean += e / n;
    d.max = std::max(d.max, e);
  }
  cmsDeleteTransform(to_lab);
  cmsCloseProfile(srgb);
  cmsCloseProfile(lab_space);
  return d;
}

// Little CMS's own soft proof: screen colours of the source space through the printer
// (relative colorimetric) and shown in sRGB with the paper (absolute) or without.
std::vector<uint8_t> lcms_proof(cmsHPROFILE source, cmsHPROFILE printer, bool paper, const std::vector<uint8_t> &px) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM proof = cmsCreateProofingTransform(
      source, TYPE_BGRA_8, srgb, TYPE_BGRA_8, printer, INTENT_RELATIVE_COLORIMETRIC,
      paper ? INTENT_ABSOLUTE_COLORIMETRIC : INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_SOFTPROOFING | cmsFLAGS_NOOPTIMIZE);
  std::vector<uint8_t> out(px.size());
  cmsDoTransform(proof, px.data(), out.data(), static_cast<cmsUInt32Number>(px.size() / 4));
  for (size_t i = 3; i < out.size(); i += 4) out[i] = px[i];
  cmsDeleteTransform(proof);
  cmsCloseProfile(srgb);
  return out;
}

class softproof_test : public enginetest::engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    ASSERT_EQ(cache.init(), 0);
  }
  void TearDown() override {
    cache.close();
    for (cmsHPROFILE p : profiles) cmsCloseProfile(p);
    engine_test::TearDown();
  }
  std::vector<uint8_t> proof(const std::vector<uint8_t> &px, int variant) {
    std::vector<uint8_t> out(px.size());
    cache.softproof_image(px.data(), out.data(), static_cast<int>(px.size() / 4), variant);
    return out;
  }
  cmsHPROFILE printer() {
    cmsCIEXYZ paper = {0.93, 0.955, 0.74};  // a warm paper, D50 is (0.9642, 1, 0.8249)
    profiles.push_back(make_profile({0.60, 0.33, 1}, {0.32, 0.55, 1}, {0.16, 0.09, 1}, 1.8, 0.03, &paper));
    return profiles.back();
  }
  qvpreview_class cache;
  std::vector<cmsHPROFILE> profiles;
};

TEST_F(softproof_test, soft_proof_on_agrees_with_little_cms_proofing_the_printer_profile) {
  cmsHPROFILE p = printer();
  printed_table table(p, 17);
  ASSERT_EQ(cache.set_preview_table(&table.job), 0);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  profiles.push_back(srgb);
  std::vector<uint8_t> px = screen_colours();
  for (int paper : {0, 1}) {
    cache.setup_softproof(1, 1, paper, 3);
    std::vector<uint8_t> ours = proof(px, 0), want = lcms_proof(srgb, p, paper, px);
    delta_e d = compare(ours, want);
    // the grid's interpolation, twice: in the printed Lab and in the screen tables
    EXPECT_LT(d.mean, 0.8) << "paper " << paper;
    EXPECT_LT(d.max, 2.5) << "paper " << paper;
    // the colours changed: the printer's gamut is smaller than the screen's
    EXPECT_GT(compare(ours, px).max, 10.0);
  }
  // pure white: white without the paper, the paper's own colour with it
  const std::vector<uint8_t> white = {255, 255, 255, 255};
  cache.setup_softproof(1, 1, 0, 4);
  EXPECT_EQ(proof(white, 0), white);
  cache.setup_softproof(1, 1, 1, 4);
  std::vector<uint8_t> shown = proof(white, 0);
  EXPECT_LT(compare(shown, lcms_proof(srgb, p, true, white)).max, 1.5);
  EXPECT_LT(shown[0] + 8, shown[2]);  // the warm paper has less blue than red
  // black scaling takes the printer's darkest ink down towards the screen's black; white stays
  const std::vector<uint8_t> black = {0, 0, 0, 255}, grey = {128, 128, 128, 255};
  cache.setup_softproof(1, 1, 0, 5);
  std::vector<uint8_t> unscaled = proof(black, 0), unscaled_grey = proof(grey, 0);
  cache.setup_softproof(1, 0, 0, 5);
  EXPECT_EQ(proof(white, 0), white);
  EXPECT_LT(proof(black, 0)[1], unscaled[1]);
  EXPECT_LT(proof(grey, 0)[1], unscaled_grey[1]);
  EXPECT_EQ(cache.get_softproof_revision(), 5);
}

TEST_F(softproof_test, the_printers_rgb_variant_takes_screen_colours_in_its_profile) {
  cmsHPROFILE p = printer();
  printed_table table(p, 17);
  ASSERT_EQ(cache.set_preview_table(&table.job), 0);
  // the printer's RGB colour space, inside sRGB so that sRGB holds all its colours
  cmsHPROFILE space = make_profile({0.62, 0.34, 1}, {0.31, 0.58, 1}, {0.155, 0.075, 1}, 2.2, 0, nullptr);
  profiles.push_back(space);
  std::string path = root + "/printer-rgb.icc";
  ASSERT_TRUE(cmsSaveProfileToFile(space, path.c_str()));
  ASSERT_EQ(cache.set_printjob_rgb_profile(path.c_str()), 0) << log_text();
  cache.setup_softproof(1, 1, 1, 1);
  std::vector<uint8_t> px = screen_colours();
  delta_e d = compare(proof(px, 1), lcms_proof(space, p, true, px));
  EXPECT_LT(d.mean, 1.0);
  EXPECT_LT(d.max, 4.0);
  // a profile that cannot be read is dropped: the variant then equals the sRGB one
  EXPECT_NE(cache.set_printjob_rgb_profile((root + "/missing.icc").c_str()), 0);
  cache.setup_softproof(1, 1, 1, 2);
  EXPECT_EQ(proof(px, 1), proof(px, 0));
}

TEST_F(softproof_test, soft_proof_off_keeps_screen_colours_for_rgb_and_kcmy_printers) {
  cmsHPROFILE p = printer();
  std::vector<uint8_t> px = screen_colours();
  for (int kcmy : {0, 1}) {
    printed_table table(p, kcmy ? 11 : 17, kcmy);
    ASSERT_EQ(cache.set_preview_table(&table.job), 0);
    for (int variant : {0, 1}) {
      std::vector<uint8_t> out = proof(px, variant);
      for (size_t i = 0; i < px.size(); ++i) ASSERT_NEAR(out[i], px[i], 1) << "kcmy " << kcmy << " variant " << variant << " at " << i;
    }
    // another tone curve: each channel c becomes 255 - tone[255 - c], white stays white
    for (int i = 0; i < 256; ++i) table.job.table.tone_curve[i] = static_cast<uint8_t>(std::min(255, i * 3 / 2));
    ASSERT_EQ(cache.reinit_softproof(&table.job, 7), 0);
    std::vector<uint8_t> out = proof(px, 0);
    for (size_t i = 0; i < px.size(); ++i) {
      if (i % 4 == 3) continue;
      bool white = px[i - i % 4] == 255 && px[i - i % 4 + 1] == 255 && px[i - i % 4 + 2] == 255;
      int want = white ? 255 : 255 - std::min(255, (255 - px[i]) * 3 / 2);
      ASSERT_NEAR(out[i], want, 1) << "kcmy " << kcmy << " at " << i;
    }
  }
}

TEST_F(softproof_test, a_grey_printer_shows_every_colour_grey_through_its_tone_curve) {
  printed_table table(printer(), 17);
  table.job.grey = 1;
  for (int i = 0; i < 256; ++i) table.job.table.tone_curve[i] = static_cast<uint8_t>(i / 2);
  ASSERT_EQ(cache.set_preview_table(&table.job), 0);
  std::vector<uint8_t> px = screen_colours(), out = proof(px, 0);
  for (size_t i = 0; i < px.size(); i += 4) {
    EXPECT_EQ(out[i], out[i + 1]);
    EXPECT_EQ(out[i], out[i + 2]);
    bool white = px[i] == 255 && px[i + 1] == 255 && px[i + 2] == 255;
    int ink = 255 - (px[i] + 5 * px[i + 1] + 2 * px[i + 2] + 7) / 8;
    if (!white) {
      EXPECT_NEAR(out[i], 255 - ink / 2, 1) << i;
    }
    EXPECT_EQ(out[i + 3], 255);
  }
}

TEST_F(softproof_test, a_table_of_grid_below_two_is_refused_and_the_last_one_kept) {
  printed_table table(printer(), 17);
  ASSERT_EQ(cache.set_preview_table(&table.job), 0);
  cache.setup_softproof(1, 1, 1, 1);
  std::vector<uint8_t> px = screen_colours(), before = proof(px, 0);
  int16_t one[1] = {5000};
  job_preview_table tiny{};
  tiny.table.grid_size = 1;
  tiny.table.entries = tiny.table.capacity = 1;
  for (auto &l : tiny.table.lab) l = one;
  EXPECT_EQ(cache.set_preview_table(&tiny), RES_BAD_DATA);
  EXPECT_EQ(cache.reinit_softproof(&tiny, 2), RES_BAD_DATA);
  // entries that do not fill the grid's cube
  job_preview_table cut = table.job;
  cut.table.entries = 17 * 17 * 16;
  EXPECT_EQ(cache.reinit_softproof(&cut, 2), RES_BAD_DATA);
  EXPECT_EQ(proof(px, 0), before);
}

TEST_F(softproof_test, tagged_print_pixels_on_the_screen) {
  const uint8_t print[] = {0, 0, 0, 1, 0, 0, 0, 0, 200, 100, 0, 20};
  uint8_t shown[12];
  // before the display transform is built: the cache's own rule
  cache.convert_for_display(print, shown, 3);
  const uint8_t plain[] = {254, 255, 255, 255, 0, 0, 0, 255, 35, 55, 0, 255};
  EXPECT_EQ(std::vector<uint8_t>(shown, shown + 12), std::vector<uint8_t>(plain, plain + 12));
  // with it: the CMYK pixel of no ink is the paper white of the CMYK profile, as Little
  // CMS shows it; the RGB pixel stays black
  ASSERT_EQ(cache.set_preview_table(nullptr), 0);
  cache.convert_for_display(print, shown, 2);
  cmsHPROFILE cmyk = cmsOpenProfileFromFile((config_dir() + "/ISOcoated_v2_eci.icc").c_str(), "r");
  ASSERT_NE(cmyk, nullptr);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  const uint8_t no_ink[4] = {0, 0, 0, 0};
  std::vector<uint8_t> want(4, 255);
  cmsDoTransform(t, no_ink, want.data(), 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(cmyk);
  EXPECT_LT(compare(std::vector<uint8_t>(shown, shown + 4), want).max, 2.0);
  EXPECT_EQ(shown[3], 255);
  EXPECT_EQ(std::vector<uint8_t>(shown + 4, shown + 8), std::vector<uint8_t>({0, 0, 0, 255}));
}

}  // namespace
