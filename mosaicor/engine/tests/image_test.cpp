// test-labels: render
// TIFF images placed through render_class: 8 and 16 bits, RGB, RGBA and CMYK, an embedded
// profile through Little CMS, scaled and turned against a reference resample, and the
// colour analysis of the preflight.
#include <lcms2.h>
#include <tiffio.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "mosaicor/engine/render.h"
#include "mosaicor/engine/tests/render_fixture.h"

namespace {

// A smooth test picture: value of channel c at (x, y) of a w x h image, 0..1.
double picture(int c, double x, double y, int w, int h) {
  double u = x / (w - 1), v = y / (h - 1);
  switch (c) {
    case 0: return 0.15 + 0.7 * u;
    case 1: return 0.2 + 0.6 * v;
    case 2: return 0.5 + 0.3 * sin(3 * u + 2 * v);
    default: return 0.1 + 0.2 * u * v;
  }
}

struct tiff_spec {
  int width, height, samples, bits;
  int cmyk;
  int alpha;  // 0 none, 1 associated, 2 unassociated
  std::vector<uint8_t> icc;
  int rows_per_strip = 7;
};

// Writes the picture (channel values as defined above, alpha as given) into a TIFF.
void write_tiff(const std::string &path, const tiff_spec &s, double alpha_value = 1.0) {
  TIFF *t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (s.alpha) {
    uint16_t extra = s.alpha == 1 ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (!s.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(s.icc.size()), s.icc.data());
  int bytes = s.bits / 8;
  std::vector<uint8_t> row(static_cast<size_t>(s.width) * s.samples * bytes);
  double max = s.bits == 16 ? 65535 : 255;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < s.samples; ++c) {
        double v = (s.alpha && c == 3) ? alpha_value : picture(c, x, y, s.width, s.height);
        int q = static_cast<int>(v * max + 0.5);
        if (bytes == 2) {
          uint16_t w = static_cast<uint16_t>(q);
          memcpy(&row[(static_cast<size_t>(x) * s.samples + c) * 2], &w, 2);
        } else {
          row[static_cast<size_t>(x) * s.samples + c] = static_cast<uint8_t>(q);
        }
      }
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
}

class image_object_test : public rendertest::render_test {
 protected:
  // The whole image placed at width x height with a rotation, in the render format.
  std::vector<std::vector<uint8_t>> place(const std::string &path, int rotation, int width, int height, int format,
                                          int managed, int64_t source_w = 1000, int64_t source_h = 1000) {
    render_class r;
    r.set_source(path.c_str());
    r.options.object_source = 1;
    r.options.document_type = RENDER_DOC_IMAGE;
    r.options.render_format = format;
    r.options.stream_format = format;
    r.options.first_page = r.options.last_page = 0;
    r.options.rotation = rotation;
    r.options.source_width = source_w;
    r.options.source_height = source_h;
    r.options.placed_width = width;
    r.options.placed_height = height;
    r.options.output_mode_value = managed;
    strcpy(r.options.rgb_output_profile, "out_rgb.icc");
    strcpy(r.options.cmyk_output_profile, "out_cmyk.icc");
    std::vector<std::vector<uint8_t>> lines;
    EXPECT_EQ(r.open(nullptr, nullptr), 0);
    if (r.open_page() != 0) return lines;
    pixmap_info *pi = r.get_info();
    for (int y = 0; y < pi->height; ++y) {
      unsigned char *l = r.get_scanline();
      if (!l) break;
      lines.emplace_back(l, l + pi->bytes_per_line);
    }
    r.close();
    return lines;
  }
  void SetUp() override {
    render_test::SetUp();
    // the output profiles: sRGB of Little CMS and Ghostscript's CMYK profile
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsSaveProfileToFile(srgb, (config_dir() + "/out_rgb.icc").c_str());
    cmsCloseProfile(srgb);
    std::filesystem::copy_file("/usr/share/color/icc/ghostscript/default_cmyk.icc", config_dir() + "/out_cmyk.icc",
                               std::filesystem::copy_options::overwrite_existing);
  }
};

// Reference resample: the picture's own value at the centre of each output pixel, in
// the image's turned frame (counter-clockwise turns).
double reference(int c, int ox, int oy, int out_w, int out_h, int rotation, int w, int h) {
  double u = (ox + 0.5) / out_w, v = (oy + 0.5) / out_h;  // position on the placed object
  double su, sv;  // position on the image
  switch (rotation) {
    case 90: su = 1 - v, sv = u; break;
    case 180: su = 1 - u, sv = 1 - v; break;
    case 270: su = v, sv = 1 - u; break;
    default: su = u, sv = v; break;
  }
  return picture(c, su * w - 0.5, sv * h - 0.5, w, h);
}

TEST_F(image_object_test, rgb_images_scale_and_turn_like_a_reference_resample) {
  struct row {
    int bits, width, height, out_w, out_h, rotation;
  } rows[] = {
      {8, 120, 90, 60, 45, 0},     // down by 2
      {16, 120, 90, 300, 225, 0},  // up by 2.5
      {8, 120, 90, 45, 60, 90},
      {16, 120, 90, 80, 60, 180},
      {8, 120, 90, 90, 120, 270},
  };
  for (const row &c : rows) {
    tiff_spec s{c.width, c.height, 3, c.bits, 0, 0, {}};
    std::string path = root + "/rgb.tif";
    write_tiff(path, s);
    auto lines = place(path, c.rotation, c.out_w, c.out_h, RENDER_FORMAT_RGB8, 0);
    ASSERT_EQ(static_cast<int>(lines.size()), c.out_h) << c.rotation << log_text();
    double worst = 0;
    // the edges are left out: the filter repeats the border pixels there
    for (int y = 2; y < c.out_h - 2; ++y)
      for (int x = 2; x < c.out_w - 2; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          double want = reference(ch, x, y, c.out_w, c.out_h, c.rotation, c.width, c.height) * 255;
          worst = std::max(worst, fabs(lines[y][4 * x + 1 + ch] - want));
        }
    EXPECT_LT(worst, 6.0) << "bits " << c.bits << " rotation " << c.rotation << " " << c.out_w << "x" << c.out_h;
  }
}

TEST_F(image_object_test, cmyk_and_alpha_images_convert_as_the_simple_rules_say) {
  // CMYK to RGB without colour management: 255 - (C + K) per colour
  tiff_spec cmyk{40, 30, 4, 8, 1, 0, {}};
  write_tiff(root + "/cmyk.tif", cmyk);
  auto lines = place(root + "/cmyk.tif", 0, 40, 30, RENDER_FORMAT_RGB8, 0);
  ASSERT_EQ(lines.size(), 30u);
  double c = picture(0, 20, 15, 40, 30), k = picture(3, 20, 15, 40, 30);
  EXPECT_NEAR(lines[15][4 * 20 + 1], 255 - (c + k) * 255, 3);
  // RGB to CMYK without colour management: inverted R, G, B and no black
  tiff_spec rgb{40, 30, 3, 8, 0, 0, {}};
  write_tiff(root + "/rgb.tif", rgb);
  lines = place(root + "/rgb.tif", 0, 40, 30, RENDER_FORMAT_CMYK8, 0);
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines[15][4 * 20], 0) << "K";
  EXPECT_NEAR(lines[15][4 * 20 + 1], 255 - picture(0, 20, 15, 40, 30) * 255, 3) << "C";
  // 16-bit RGBA with unassociated alpha 0 prints white
  tiff_spec rgba{20, 20, 4, 16, 0, 2, {}};
  write_tiff(root + "/clear.tif", rgba, 0.0);
  lines = place(root + "/clear.tif", 0, 20, 20, RENDER_FORMAT_RGB16, 0);
  ASSERT_EQ(lines.size(), 20u);
  uint16_t px[4];
  memcpy(px, lines[10].data() + 8 * 10, 8);
  EXPECT_EQ(px[1], 65535);
  EXPECT_EQ(px[2], 65535);
  EXPECT_EQ(px[3], 65535);
}

TEST_F(image_object_test, an_embedded_profile_converts_through_little_cms) {
  // an Adobe RGB image: its colours reach the sRGB output as Little CMS converts them
  cmsHPROFILE adobe = cmsOpenProfileFromFile("/usr/share/color/icc/colord/AdobeRGB1998.icc", "r");
  ASSERT_NE(adobe, nullptr);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(adobe, nullptr, &size);
  std::vector<uint8_t> icc(size);
  cmsSaveProfileToMem(adobe, icc.data(), &size);
  tiff_spec s{40, 30, 3, 8, 0, 0, icc};
  write_tiff(root + "/adobe.tif", s);
  auto lines = place(root + "/adobe.tif", 0, 40, 30, RENDER_FORMAT_RGB8, 1);
  ASSERT_EQ(lines.size(), 30u);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(adobe, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
  // a saturated corner, where the two spaces differ most
  uint8_t in[3], out[3];
  for (int ch = 0; ch < 3; ++ch) in[ch] = static_cast<uint8_t>(picture(ch, 39, 0, 40, 30) * 255 + 0.5);
  cmsDoTransform(t, in, out, 1);
  int moved = 0;
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_NEAR(lines[0][4 * 39 + 1 + ch], out[ch], 3) << ch;
    moved = std::max(moved, std::abs(out[ch] - in[ch]));
  }
  EXPECT_GT(moved, 10) << "the conversion must change this colour";
  // the analysis finds the profile, and writes it out for the preflight
  renderimage_class analyser;
  char desc[256];
  int kind = 0;
  std::string copy = root + "/extracted.icc";
  EXPECT_EQ(analyser.analyse_colors((root + "/adobe.tif").c_str(), desc, sizeof desc, &kind, copy.c_str()), 0);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(std::filesystem::file_size(copy), icc.size());
  EXPECT_EQ(analyser.analyse_colors((root + "/adobe.tif").c_str(), desc, 3, &kind, nullptr), RES_NO_MEMORY);
  // an RGB image without a profile tells nothing and writes nothing
  tiff_spec plain{10, 10, 3, 8, 0, 0, {}};
  write_tiff(root + "/plain.tif", plain);
  EXPECT_EQ(analyser.analyse_colors((root + "/plain.tif").c_str(), desc, sizeof desc, &kind, (root + "/none.icc").c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(root + "/none.icc"));
  EXPECT_EQ(analyser.analyse_colors((root + "/missing.tif").c_str(), desc, sizeof desc, &kind, nullptr), RES_NO_FILE);
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(adobe);
}

TEST_F(image_object_test, filters_widen_for_downscaling_and_a_turned_image_starts_with_its_last_column) {
  tiff_spec wide{3600, 8, 3, 8, 0, 0, {}, 8};
  write_tiff(root + "/wide.tif", wide);
  renderimage_class o;
  o.set_filename((root + "/wide.tif").c_str());
  o.set_output_mode(RENDEROBJECT_RGB, 0, 0);
  ASSERT_EQ(o.open_image(), 0);
  struct row {
    int dest, fh;
  } rows[] = {{1000, 2}, {180, 10}, {7200, 1}};
  for (const row &r : rows) {
    o.set_dest_size(r.dest, 8, 0);
    EXPECT_EQ(o.get_filter_h(), r.fh) << r.dest;
  }
  // a rectangle that scales to nothing still reads one source pixel
  o.set_dest_size(1000, 8, 0);
  EXPECT_EQ(o.set_dest_rect(0, 0, 0, 8), 0);
  o.close();
  // a 100 x 50 image turned by 90 and placed 50 x 100: the first line is its last column
  tiff_spec img{100, 50, 3, 8, 0, 0, {}};
  write_tiff(root + "/img.tif", img);
  auto lines = place(root + "/img.tif", 90, 50, 100, RENDER_FORMAT_RGB8, 0);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_NEAR(lines[0][4 * 25 + 1], picture(0, 99, 25, 100, 50) * 255, 4);
  EXPECT_NEAR(lines[99][4 * 25 + 1], picture(0, 0, 25, 100, 50) * 255, 4);
}

}  // namespace
