// test-labels: pdf
// The PDF render object: pages made by Ghostscript's pdfwrite drawn in bands as grey, RGB
// and CMYK against MuPDF's own mutool draw and Poppler's pdftoppm, turned, cut to a
// rectangle and colour managed; the colour analysis of an output intent and of ICC-based
// colour spaces; damaged, encrypted and oversized input refused; a PDF job printed on the
// console road to the image-file printer.
#include <lcms2.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mosaicor/engine/render.h"
#include "mosaicor/engine/renderpdf.h"
#include "mosaicor/engine/tests/render_fixture.h"

namespace {

// Draws PDF pages through renderpdf_class and compares the lines with what other programs make of
// the same file, so most expected pixels are computed at run time. make_pdf() builds the input
// from PostScript, place() takes a render object through file, mode, sizes, page and rectangle and
// gathers its lines, and mutool() or read_netpbm() loads the reference into a plane. The order in
// place() matters: go_to_page() fails without an original size, and lines are fetched once the
// rectangle is set. The last test runs the whole program and compares two printed TIFF pages.
const char *const kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// A 200 x 100 point page with edges on whole points: red, grey, yellow (CMYK) and a
// diagonal line so that turns and anti-aliasing show.
const char *const kMixed =
    "%!PS\n<< /PageSize [200 100] >> setpagedevice\n"
    "1 0 0 setrgbcolor 10 10 80 60 rectfill\n"
    "0.5 setgray 100 10 50 50 rectfill\n"
    "0 0 1 0 setcmykcolor 150 60 40 30 rectfill\n"
    "0 0 0.5 setrgbcolor 2 setlinewidth 5 95 moveto 195 5 lineto stroke\n"
    "showpage\n";

// Pixels lie row by row without padding, depth bytes each. With width 400 and depth 4, at(10, 2)
// is byte (2 * 400 + 10) * 4 = 3240. The caller keeps x and y inside the picture.
struct plane {
  int width = 0, height = 0, depth = 0;
  std::vector<uint8_t> data;
  const uint8_t *at(int x, int y) const { return data.data() + (static_cast<size_t>(y) * width + x) * depth; }
};

// A PAM or binary PGM/PPM file.
bool read_netpbm(const std::string &path, plane *out) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  f >> magic;
  int maxval = 0;
  if (magic == "P7") {
    std::string key;
    // The PAM header is a list of keys and values in free order. A key not needed here, such as
    // TUPLTYPE, is dropped with the rest of its line.
    while (f >> key && key != "ENDHDR") {
      if (key == "WIDTH") f >> out->width;
      else if (key == "HEIGHT") f >> out->height;
      else if (key == "DEPTH") f >> out->depth;
      else if (key == "MAXVAL") f >> maxval;
      else f.ignore(1000, '\n');
    }
  } else if (magic == "P5" || magic == "P6") {
    // These two formats carry no depth field; the magic number alone tells one grey byte from
    // three colour bytes.
    out->depth = magic == "P5" ? 1 : 3;
    f >> out->width >> out->height >> maxval;
  } else {
    return false;
  }
  // A single whitespace byte separates the header from the pixels and is still unread here.
  // Without this step the samples would shift by one byte.
  f.get();
  out->data.resize(static_cast<size_t>(out->width) * out->height * out->depth);
  f.read(reinterpret_cast<char *>(out->data.data()), static_cast<std::streamsize>(out->data.size()));
  // A file with too few pixels leaves the stream failed. A maximum of 255 ensures one byte per
  // sample, which plane relies on.
  return static_cast<bool>(f) && maxval == 255;
}

class pdf_test : public rendertest::render_test {
 protected:
  // A PDF from PostScript by pdfwrite, with extra Ghostscript arguments.
  std::string make_pdf(const std::string &name, const std::string &ps, std::vector<std::string> extra = {}) {
    // The PostScript stays beside the PDF under the same base name; the console test prints it as
    // job.ps.
    std::string in = file(name + ".ps", ps), out = root + "/" + name + ".pdf";
    std::vector<std::string> argv = {"/usr/bin/gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite"};
    // Ghostscript takes its arguments in order, so the extra options must come before the input
    // file to apply to it.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("-sOutputFile=" + out);
    argv.push_back(in);
    // A void-only ASSERT cannot be used in a function that returns a string, so a failed run is
    // recorded and the path is returned all the same.
    EXPECT_EQ(rendertest::run(argv), 0) << name;
    return out;
  }
  std::string mixed() { return make_pdf("mixed", kMixed); }
  // MuPDF's own render of page 1: colour "gray", "rgb" or "cmyk", clockwise turn, drawn in
  // bands of that height when one is given
  plane mutool(const std::string &pdf, const std::string &colour, double dpi, int turn = 0, int band = 0) {
    // The name is fixed, so a later call overwrites the picture; the plane returned holds its own
    // copy of the pixels.
    std::string out = root + "/mutool.pam";
    // The stream writes 144 as "144", where std::to_string would give "144.000000" for a double.
    std::ostringstream r;
    r << dpi;
    std::vector<std::string> argv = {"/usr/bin/mutool", "draw", "-q", "-o", out, "-c", colour, "-r", r.str(), "-R",
                                     std::to_string(turn)};
    if (band) argv.insert(argv.end(), {"-B", std::to_string(band)});
    // mutool counts pages from 1, while go_to_page() in place() counts from 0; both mean the first
    // page here.
    argv.insert(argv.end(), {pdf, "1"});
    EXPECT_EQ(rendertest::run(argv), 0);
    plane p;
    EXPECT_TRUE(read_netpbm(out, &p));
    return p;
  }
  // The lines of one placement through the render object.
  struct placement {
    // The defaults fit the 200 x 100 point page at 144 dpi: 200 / 72 * 144 = 400 pixels by 200.
    int mode = RENDEROBJECT_GREY, sixteen = 0, managed = 0;
    int width = 400, height = 200, rotation = 0;
    // A width or height of -1 stands for the whole page.
    int rx = 0, ry = 0, rw = -1, rh = -1;
    // The original size has the page's own proportions of 2:1, so by default the object does not
    // turn the page by itself.
    int64_t ow = 2000, oh = 1000;
    int page = 0;
  };
  // The first failing step stops the later ones that can fail, and its code is returned; a missing
  // line gives -1. Lines are appended, so a caller that reuses the vector clears it first.
  int place(renderpdf_class &o, const std::string &pdf, const placement &p, std::vector<std::vector<uint8_t>> *lines) {
    o.set_filename(pdf.c_str());
    int rc = o.set_output_mode(p.mode, p.sixteen, p.managed);
    if (rc == 0) rc = o.open_image();
    o.set_original_size(p.ow, p.oh);
    o.set_dest_size(p.width, p.height, p.rotation);
    if (rc == 0) rc = o.go_to_page(p.page);
    // the rectangle is given in the page's frame; lines come in the turned one
    int rw = p.rw >= 0 ? p.rw : p.width, rh = p.rh >= 0 ? p.rh : p.height;
    if (rc == 0) rc = o.set_dest_rect(p.rx, p.ry, rw, rh);
    // A quarter turn exchanges the sides: a rectangle 100 wide and 150 high arrives as 100 lines
    // of 150 pixels.
    if (p.rotation == 90 || p.rotation == 270) std::swap(rw, rh);
    // Bitmap lines hold eight pixels a byte, rounded up, so 401 pixels need 51 bytes. Grey takes
    // one sample per pixel, RGB and CMYK four, since RGB lines begin each pixel with a coverage
    // byte. Sixteen-bit samples double the size.
    int bytes = p.mode == RENDEROBJECT_BITMAP ? (rw + 7) / 8 : rw * (p.mode == RENDEROBJECT_GREY ? 1 : 4) * (p.sixteen ? 2 : 1);
    for (int y = 0; rc == 0 && y < rh; ++y) {
      unsigned char *l = o.get_scanline();
      if (!l) return -1;
      // The line is copied, so the test can still read it after later calls or once the object is
      // gone.
      lines->emplace_back(l, l + bytes);
    }
    return rc;
  }
};

TEST_F(pdf_test, bands_in_grey_rgb_and_cmyk_equal_mutool_draw) {
  std::string pdf = mixed();
  // a rectangle in the page's frame and where it lies in the turned page
  struct row {
    // For the 90 degree row with the rectangle at 30, 20 of size 100 x 150 on a page 400 wide, the
    // old y becomes the new x, 20, and the new y is 400 - 30 - 100 = 270. At 180 degrees both are
    // mirrored: 400 - 20 - 150 = 230 and 200 - 10 - 100 = 90.
    int mode, rotation, rx, ry, rw, rh, tx, ty;
  } rows[] = {
      {RENDEROBJECT_GREY, 0, 0, 0, -1, -1, 0, 0},       {RENDEROBJECT_CMYK, 0, 0, 0, -1, -1, 0, 0},
      {RENDEROBJECT_RGB, 0, 0, 0, -1, -1, 0, 0},        {RENDEROBJECT_GREY, 0, 50, 30, 300, 120, 50, 30},
      {RENDEROBJECT_GREY, 90, 0, 0, -1, -1, 0, 0},      {RENDEROBJECT_GREY, 90, 30, 20, 100, 150, 20, 270},
      {RENDEROBJECT_CMYK, 180, 20, 10, 150, 100, 230, 90}, {RENDEROBJECT_RGB, 270, 40, 60, 120, 100, 40, 40},
  };
  for (const row &r : rows) {
    SCOPED_TRACE("mode " + std::to_string(r.mode) + " rotation " + std::to_string(r.rotation));
    renderpdf_class o;
    placement p;
    p.mode = r.mode, p.rotation = r.rotation, p.rx = r.rx, p.ry = r.ry, p.rw = r.rw, p.rh = r.rh;
    std::vector<std::vector<uint8_t>> lines;
    ASSERT_EQ(place(o, pdf, p, &lines), 0);
    // our turns are counter-clockwise, mutool's clockwise
    const char *colour = r.mode == RENDEROBJECT_GREY ? "gray" : r.mode == RENDEROBJECT_CMYK ? "cmyk" : "rgb";
    // A counter-clockwise turn of 90 is a clockwise one of 270; the remainder keeps no turn at 0
    // instead of 360.
    plane want = mutool(pdf, colour, 144, (360 - r.rotation) % 360);
    ASSERT_EQ(want.width, r.rotation % 180 ? 200 : 400);
    size_t differ = 0;
    int worst = 0;
    for (size_t y = 0; y < lines.size(); ++y) {
      const int w = static_cast<int>(lines[y].size()) / (r.mode == RENDEROBJECT_GREY ? 1 : 4);
      for (int x = 0; x < w; ++x) {
        // The reference is the whole turned page, so the cut rectangle's place in it is added to
        // find the matching pixel.
        const uint8_t *m = want.at(x + r.tx, static_cast<int>(y) + r.ty);
        const uint8_t *g = lines[y].data() + x * (r.mode == RENDEROBJECT_GREY ? 1 : 4);
        int d = 0;
        // The channel orders differ: CMYK lines start with black where mutool puts it last. In RGB
        // byte 0 is coverage, which mutool's picture does not have, so the comparison starts at
        // byte 1.
        if (r.mode == RENDEROBJECT_GREY) d = abs(g[0] - m[0]);
        else if (r.mode == RENDEROBJECT_CMYK)
          d = std::max({abs(g[0] - m[3]), abs(g[1] - m[0]), abs(g[2] - m[1]), abs(g[3] - m[2])});  // K, C, M, Y
        else d = std::max({abs(g[1] - m[0]), abs(g[2] - m[1]), abs(g[3] - m[2])});
        differ += d != 0;
        worst = std::max(worst, d);
      }
    }
    // RGB comes composited on white from coverage and plain colour: one step of rounding.
    // MuPDF's anti-aliasing of slanted edges depends on the clip (mutool's own bands differ
    // from its whole page the same way), so a cut rectangle may differ there a little.
    bool whole = r.rw < 0;
    EXPECT_LE(worst, whole ? (r.mode == RENDEROBJECT_RGB ? 1 : 0) : 16) << differ << " pixels differ";
    if (!whole) {
      // The limit is taken from bytes, while differ counts pixels. The grey rectangle of 300 x 120
      // allows fewer than 36000 / 50 = 720 differing pixels; the CMYK one of 150 x 100 has 60000
      // bytes and allows fewer than 1200.
      EXPECT_LT(differ, lines.size() * lines[0].size() / 50) << "only edge pixels differ";
    }
  }
}

TEST_F(pdf_test, a_wide_placement_renders_in_bands_of_about_four_megapixels) {
  std::string pdf = mixed();
  renderpdf_class o;
  placement p;
  p.width = 5000, p.height = 2500;  // 1800 dpi
  std::vector<std::vector<uint8_t>> lines;
  ASSERT_EQ(place(o, pdf, p, &lines), 0);
  // The band height is 4 * 1024 * 1024 pixels divided by the width: 4194304 / 5000 = 838.9, cut to
  // 838.
  EXPECT_EQ(o.get_band_height(), 838);
  // Two bands cover 1676 of the 2500 lines, and the third takes the remaining 824.
  EXPECT_EQ(o.get_bands_rendered(), 3);
  // mutool gets the same band height because anti-aliasing depends on the clip; against a page
  // drawn in one piece, slanted edges could differ.
  plane want = mutool(pdf, "gray", 1800, 0, 838);
  ASSERT_EQ(want.height, 2500);
  size_t differ = 0;
  for (int y = 0; y < 2500; ++y) differ += memcmp(lines[y].data(), want.at(0, y), 5000) != 0;
  EXPECT_EQ(differ, 0u) << "lines differ from mutool's bands";
  // a rectangle lower than a band is drawn once; 2000 pixels wide gives bands of 2097 lines
  renderpdf_class low;
  p.width = 2000, p.height = 1000, p.rh = 500;
  lines.clear();
  ASSERT_EQ(place(low, pdf, p, &lines), 0);
  EXPECT_EQ(low.get_band_height(), 500);
  EXPECT_EQ(low.get_bands_rendered(), 1);
  // A new rectangle on the same open page works out the band again: 1000 lines are still below the
  // 2097 allowed, so one band holds them.
  ASSERT_EQ(low.set_dest_rect(0, 0, 2000, 1000), 0);
  EXPECT_EQ(low.get_band_height(), 1000);
}

TEST_F(pdf_test, rgb_agrees_with_pdftoppm_and_bitmap_and_sixteen_bits_follow_grey) {
  std::string pdf = mixed();
  renderpdf_class o;
  placement p;
  p.mode = RENDEROBJECT_RGB;
  std::vector<std::vector<uint8_t>> lines;
  ASSERT_EQ(place(o, pdf, p, &lines), 0);
  ASSERT_EQ(rendertest::run({"/usr/bin/pdftoppm", "-r", "144", "-singlefile", pdf, root + "/poppler"}), 0);
  plane want;
  ASSERT_TRUE(read_netpbm(root + "/poppler.ppm", &want));
  ASSERT_EQ(want.width, 400);
  double sum = 0;
  // The 1 + c steps over the coverage byte of a line pixel; pdftoppm's picture has three bytes per
  // pixel.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x)
      for (int c = 0; c < 3; ++c) sum += abs(lines[y][4 * x + 1 + c] - want.at(x, y)[c]);
  // Two different rasterisers do not agree on edge pixels, so only the mean over the 240000
  // samples is limited.
  EXPECT_LT(sum / (400.0 * 200 * 3), 2.0) << "mean difference to pdftoppm";
  // paper is full coverage-free white: (0 / 2 + 63, 255, 255, 255); red is covered
  EXPECT_EQ(std::vector<uint8_t>(lines[0].begin(), lines[0].begin() + 4), (std::vector<uint8_t>{63, 255, 255, 255}));
  // Pixel 50, 100 is 25 points from the left and 50 from the top, inside the red block. Full
  // coverage is stored as 255 / 2 + 63 = 190 in integer arithmetic.
  EXPECT_EQ(std::vector<uint8_t>(lines[100].begin() + 4 * 50, lines[100].begin() + 4 * 51),
            (std::vector<uint8_t>{190, 255, 0, 0}));

  std::vector<std::vector<uint8_t>> grey, bits, wide;
  renderpdf_class a, b, c;
  p.mode = RENDEROBJECT_GREY;
  ASSERT_EQ(place(a, pdf, p, &grey), 0);
  p.mode = RENDEROBJECT_BITMAP;
  ASSERT_EQ(place(b, pdf, p, &bits), 0);
  p.mode = RENDEROBJECT_GREY, p.sixteen = 1;
  ASSERT_EQ(place(c, pdf, p, &wide), 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 400; ++x) {
      // The leftmost pixel is the highest bit: x = 10 lies in byte 1 under the mask 0x80 >> 2 =
      // 0x20. A set bit means dark, so grey 127 sets it and 128 does not.
      bool dark = bits[y][x >> 3] & (0x80 >> (x & 7));
      ASSERT_EQ(dark, grey[y][x] < 128) << x << "," << y;
      uint16_t v;
      memcpy(&v, wide[y].data() + 2 * x, 2);
      // Multiplying by 257 repeats the byte in both halves, so the range ends meet exactly: 0
      // stays 0 and 255 becomes 65535. The value is read in the machine's own byte order.
      ASSERT_EQ(v, grey[y][x] * 257) << x << "," << y;
    }
}

TEST_F(pdf_test, a_landscape_page_placed_as_portrait_is_turned) {
  std::string pdf = mixed();  // 200 x 100 points
  renderpdf_class o;
  placement p;
  // The page is wider than high and this target is higher than wide, which is what makes the
  // object turn it without any rotation being asked for.
  p.ow = 1000, p.oh = 2000;  // portrait of the same proportions
  p.width = 200, p.height = 400;
  std::vector<std::vector<uint8_t>> lines;
  ASSERT_EQ(place(o, pdf, p, &lines), 0);
  EXPECT_EQ(o.get_turned(), 1);
  // The reported size is in thousandths of an inch and follows the turn: 100 / 72 * 1000 = 1388.9
  // gives 1389, and 200 points give 2778.
  EXPECT_EQ(o.get_image_info()->width, 1389);   // 100 points
  EXPECT_EQ(o.get_image_info()->height, 2778);  // 200 points
  plane want = mutool(pdf, "gray", 144, 90);
  ASSERT_EQ(want.width, 200);
  for (int y = 0; y < 400; ++y) ASSERT_EQ(memcmp(lines[y].data(), want.at(0, y), 200), 0) << "line " << y;
  // the same proportions as the page: not turned
  renderpdf_class same;
  p.ow = 2000, p.oh = 1000, p.width = 400, p.height = 200;
  lines.clear();
  ASSERT_EQ(place(same, pdf, p, &lines), 0);
  EXPECT_EQ(same.get_turned(), 0);
  EXPECT_EQ(same.get_image_info()->width, 2778);
}

TEST_F(pdf_test, colour_analysis_reports_the_output_intent_or_the_single_icc_space) {
  const std::string cmyk = std::filesystem::path(kCmykProfile).string();
  // The pdfmark commands build a stream with four components, fill it from the profile file, and
  // hang an output intent that points to it into the document's catalog.
  std::string intent_ps =
      "%!PS\n[/_objdef {icc} /type /stream /OBJ pdfmark\n[{icc} << /N 4 >> /PUT pdfmark\n"
      "[{icc} (" + cmyk + ") (r) file /PUT pdfmark\n[/_objdef {oi} /type /dict /OBJ pdfmark\n"
      "[{oi} << /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (Press) /DestOutputProfile {icc} >> /PUT pdfmark\n"
      "[{Catalog} << /OutputIntents [ {oi} ] >> /PUT pdfmark\n"
      "0 0 1 0 setcmykcolor 10 10 80 60 rectfill showpage\n";
  // With -dSAFER Ghostscript would refuse the file operator in this PostScript, so reading the
  // profile is permitted by name.
  std::string intent = make_pdf("intent", intent_ps, {"--permit-file-read=" + cmyk});
  // The conversion writes the red as an ICC-based colour, which gives a document with one such
  // space and no output intent.
  std::string one_icc = make_pdf("icc", "%!PS\n1 0 0 setrgbcolor 10 10 80 60 rectfill showpage\n",
                                 {"-sColorConversionStrategy=UseDeviceIndependentColor"});
  // kMixed sets RGB, grey and CMYK colours, so after the conversion no one profile describes the
  // whole page.
  std::string three_icc = make_pdf("icc3", kMixed, {"-sColorConversionStrategy=UseDeviceIndependentColor"});
  std::string plain = mixed();

  // the expected descriptions, read by Little CMS from the profiles themselves
  auto describe = [](cmsHPROFILE h) {
    char text[256] = "";
    cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(h);
    return std::string(text);
  };
  std::string cmyk_desc = describe(cmsOpenProfileFromFile(kCmykProfile, "r"));
  // Without this check an unreadable description would let the comparison below pass on two empty
  // texts.
  ASSERT_FALSE(cmyk_desc.empty());

  renderpdf_class o;
  char desc[260];
  int kind = 0;
  std::string written = root + "/intent.icc";
  ASSERT_EQ(o.analyse_colors(intent.c_str(), desc, sizeof desc, &kind, written.c_str()), 0);
  EXPECT_EQ(desc, cmyk_desc);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(orvtest::read_file(written), orvtest::read_file(kCmykProfile)) << "the intent's profile is written";
  EXPECT_EQ(o.get_image_info()->count_cmyk, 2);
  // A buffer too short for the description is an error, not a shortened text.
  EXPECT_EQ(o.analyse_colors(intent.c_str(), desc, 4, &kind, nullptr), RES_NO_MEMORY) << "description too long";

  std::string icc_file = root + "/space.icc";
  ASSERT_EQ(o.analyse_colors(one_icc.c_str(), desc, sizeof desc, &kind, icc_file.c_str()), 0);
  EXPECT_EQ(kind, 2);
  // The description returned must belong to the very profile that was written out, so it is read
  // back from that file.
  EXPECT_EQ(desc, describe(cmsOpenProfileFromFile(icc_file.c_str(), "r")));
  EXPECT_FALSE(std::string(desc).empty());
  EXPECT_EQ(o.get_image_info()->count_rgb, 2);

  // The result 1 means that the file was read but yields no profile to report, unlike RES_NO_FILE
  // for a file that cannot be opened.
  EXPECT_EQ(o.analyse_colors(three_icc.c_str(), desc, sizeof desc, &kind, nullptr), 1) << "no single profile";
  EXPECT_EQ(o.analyse_colors(plain.c_str(), desc, sizeof desc, &kind, nullptr), 1) << "device colours only";
  EXPECT_EQ(o.analyse_colors((root + "/missing.pdf").c_str(), desc, sizeof desc, &kind, nullptr), RES_NO_FILE);
}

TEST_F(pdf_test, output_profiles_manage_the_colours_inside_the_configuration_folder_only) {
  std::string pdf = mixed();
  std::filesystem::copy_file("/usr/share/color/icc/colord/AdobeRGB1998.icc", config_dir() + "/wide.icc");
  // Returns the red, green and blue of one pixel inside the red block, without its coverage byte.
  // The profile is set before place() opens the file.
  auto red_patch = [&](const char *profile, int managed) {
    renderpdf_class o;
    o.set_output_profiles(profile, "");
    placement p;
    p.mode = RENDEROBJECT_RGB, p.managed = managed;
    std::vector<std::vector<uint8_t>> lines;
    EXPECT_EQ(place(o, pdf, p, &lines), 0);
    return std::vector<uint8_t>(lines[100].begin() + 4 * 50 + 1, lines[100].begin() + 4 * 51);
  };
  // With colour management off the profile must have no effect. This value also serves below as
  // the sign that a profile was not used while the page was still drawn.
  std::vector<uint8_t> plain = red_patch("wide.icc", 0);
  EXPECT_EQ(plain, (std::vector<uint8_t>{255, 0, 0}));
  // sRGB red in the wide space, by Little CMS
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE wide = cmsOpenProfileFromFile((config_dir() + "/wide.icc").c_str(), "r");
  // The expected value depends on the perceptual intent; another intent here could give a
  // different red.
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, wide, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  uint8_t red[3] = {255, 0, 0}, want[3];
  cmsDoTransform(t, red, want, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(wide);
  EXPECT_EQ(red_patch("wide.icc", 1), std::vector<uint8_t>(want, want + 3));
  // a profile path that leads out of the configuration folders is not used
  EXPECT_EQ(red_patch("/usr/share/color/icc/colord/AdobeRGB1998.icc", 1), plain);
  EXPECT_EQ(red_patch("../../../../../usr/share/color/icc/colord/AdobeRGB1998.icc", 1), plain);
  EXPECT_NE(log_text().find("is not a file of the configuration folders"), std::string::npos);
}

TEST_F(pdf_test, bad_files_pages_modes_and_sizes_are_refused_with_a_message) {
  std::string pdf = mixed();
  // damaged: the header and garbage; cut in half; encrypted by qpdf
  std::string damaged = file("damaged.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\ngarbage\n%%EOF\n");
  // The first 200 bytes keep the PDF header but lose the cross-reference table, which stands at
  // the end of the file.
  std::string whole = orvtest::read_file(pdf);
  std::string cut = file("cut.pdf", whole.substr(0, 200));
  std::string locked = root + "/locked.pdf";
  // A user password is set as well as an owner one, so the file cannot be opened without it.
  ASSERT_EQ(rendertest::run({"/usr/bin/qpdf", "--encrypt", "secret", "owner", "256", "--", pdf, locked}), 0);
  struct row {
    std::string path, reason;
  } rows[] = {{damaged, "damaged"}, {cut, "damaged"}, {locked, "encrypted"}, {root + "/none.pdf", "not a readable PDF"}};
  for (const row &r : rows) {
    renderpdf_class o;
    o.set_filename(r.path.c_str());
    EXPECT_EQ(o.open_image(), RES_NO_FILE) << r.path;
    std::string log = log_text();
    EXPECT_NE(log.find("renderpdf::open_document: could not open file " + r.path), std::string::npos) << r.path;
    EXPECT_NE(log.find(r.reason), std::string::npos) << r.path;
  }

  renderpdf_class o;
  EXPECT_EQ(o.set_output_mode(7, 0, 0), RES_BAD_DATA);
  EXPECT_NE(log_text().find("renderpdf::set_output_mode: color_mode 7 unknown"), std::string::npos);
  o.set_filename(pdf.c_str());
  // A refused mode does not spoil the object: the file still opens and its pages are counted.
  ASSERT_EQ(o.open_image(), 0);
  EXPECT_EQ(o.get_page_count(), 1);
  EXPECT_EQ(o.get_count(), 0) << "no line delivered yet";
  // The original size is a divisor in go_to_page(), so it has to be set first even though the file
  // is already open.
  EXPECT_EQ(o.go_to_page(0), RES_BAD_DATA) << "no original size";
  EXPECT_NE(log_text().find("renderpdf::go_to_page: division by zero"), std::string::npos);
  o.set_original_size(2000, 1000);
  o.set_dest_size(400, 200, 0);
  // The argument counts from 0 but the message names the range from 1, so on a one-page file both
  // -1 and 1 are refused.
  for (int page : {-1, 1}) {
    EXPECT_EQ(o.go_to_page(page), RES_BAD_DATA);
    EXPECT_NE(log_text().find("renderpdf::go_to_page: page number " + std::to_string(page) + " out of range 1..1"),
              std::string::npos);
  }
  ASSERT_EQ(o.go_to_page(0), 0);
  // sizes beyond what a band can address fail before any allocation
  o.set_dest_size(2000000000, 2000000000, 0);
  // Each side still fits a 32-bit integer, but their product, 4 * 10^18 pixels, does not. An empty
  // rectangle gets the same code.
  EXPECT_EQ(o.set_dest_rect(0, 0, 2000000000, 2000000000), RES_NO_MEMORY);
  EXPECT_EQ(o.set_dest_rect(0, 0, 0, 10), RES_NO_MEMORY);
  // After a rectangle was refused there is no band to read from, so no line is delivered.
  EXPECT_EQ(o.get_scanline(), nullptr);
  EXPECT_EQ(o.close(), 0);
}

// The bounding box of the non-white pixels of a TIFF page and its most frequent colour.
struct printed {
  uint32_t width = 0, height = 0;
  // The start values let the first coloured pixel set the box: any x is below INT32_MAX and above
  // -1. A top of -1 also means that no such pixel was found yet.
  int left = INT32_MAX, top = -1, right = -1, bottom = -1;
  uint32_t colour = 0;
};

bool read_printed(const std::string &path, printed *p) {
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  uint16_t spp = 0, bps = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p->width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p->height);
  // The defaulted call fills in the standard's value when a tag is absent, so the check below does
  // not depend on the writer storing both tags.
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  if (spp != 3 || bps != 8) {
    TIFFClose(t);
    return false;
  }
  std::vector<uint8_t> row(static_cast<size_t>(p->width) * 3);
  std::map<uint32_t, int64_t> count;
  for (uint32_t y = 0; y < p->height; ++y) {
    TIFFReadScanline(t, row.data(), y, 0);
    for (uint32_t x = 0; x < p->width; ++x) {
      const uint8_t *c = row.data() + 3 * x;
      // Packs the pixel as red, green, blue from the high byte down: 255, 0, 0 becomes 0xFF0000.
      // White is paper and is left out of both the box and the count.
      uint32_t key = c[0] << 16 | c[1] << 8 | c[2];
      if (key == 0xFFFFFF) continue;
      ++count[key];
      // Rows run downwards, so the first coloured one fixes the top, while the bottom is
      // overwritten until the last.
      if (p->top < 0) p->top = static_cast<int>(y);
      p->bottom = static_cast<int>(y);
      p->left = std::min(p->left, static_cast<int>(x));
      p->right = std::max(p->right, static_cast<int>(x));
    }
  }
  TIFFClose(t);
  int64_t best = 0;
  // The map runs in ascending key order and only a larger count replaces the best, so a tie goes
  // to the lower colour value. A white page leaves the colour at 0.
  for (auto &[k, n] : count)
    if (n > best) best = n, p->colour = k;
  return true;
}

TEST_F(pdf_test, a_pdf_job_prints_on_the_console_road_like_its_postscript) {
  // an A4 page with a red block 1 inch from the top left, 2 inches square, printed once as
  // PostScript (through Ghostscript) and once as the PDF made of it (the render object)
  std::string ps = "%!PS\n<< /PageSize [595 842] >> setpagedevice\n1 0 0 setrgbcolor 72 626 144 144 rectfill showpage\n";
  std::string pdf = make_pdf("job", ps);
  printed got[2];
  int i = 0;
  for (const std::string &job : {root + "/job.ps", pdf}) {
    std::string out;
    ASSERT_EQ(rendertest::run({rendertest::build_program("mosaicor/app/OrvantisMosaicor"), "--nogui", "--psfile=" + job,
                               "--stdout", "--options=PrinterDriver=Image_TIFF"},
                              &out),
              0)
        << orvtest::read_file(config_dir() + "/log/mosaicor.log");
    orvtest::write_file(root + "/out.tif", out);
    ASSERT_TRUE(read_printed(root + "/out.tif", &got[i++])) << job;
  }
  // Without this check the two prints could agree simply because both had gone through
  // Ghostscript.
  EXPECT_NE(orvtest::read_file(config_dir() + "/log/mosaicor.log").find("pdfloader total"), std::string::npos)
      << "the PDF job went through the PDF render object";
  const printed &a = got[0], &b = got[1];
  // Two blank pages would pass the comparisons that follow, so the block's presence is checked
  // first.
  ASSERT_GT(a.right, a.left) << "the block is printed";
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.colour, b.colour) << "the same printed colour";
  // The two jobs are drawn by different renderers, so the edges may lie up to 2 pixels apart.
  for (auto [pa, pb] : {std::pair{a.left, b.left}, {a.top, b.top}, {a.right, b.right}, {a.bottom, b.bottom}})
    EXPECT_NEAR(pa, pb, 2) << "the block lies at the same place";

  // a damaged PDF job is the job's error, not a blank page
  std::string damaged = file("damaged.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >>\nendobj\n%%EOF\n");
  std::string out;
  EXPECT_NE(rendertest::run({rendertest::build_program("mosaicor/app/OrvantisMosaicor"), "--nogui", "--psfile=" + damaged,
                             "--stdout", "--options=PrinterDriver=Image_TIFF"},
                            &out),
            0);
  // The exit code alone would not tell this cause from another failure, so the log must name the
  // damaged file.
  EXPECT_NE(orvtest::read_file(config_dir() + "/log/mosaicor.log").find("could not open file " + damaged),
            std::string::npos);
}

}  // namespace
