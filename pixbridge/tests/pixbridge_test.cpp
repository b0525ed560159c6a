// test-labels: pixbridge
// The export module driven through the host program as an image editor drives it; the
// files it leaves in the hot folder read back with libtiff.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>
#include <tiffio.h>

#include "mosaicor/engine/renderobject.h"
#include "pixbridge/pixbridge.h"
#include "platform/text.h"
#include "tools/testsupport/machine_fixture.h"

using namespace orvtest;

namespace {

// Runs the plug-in inside a separate host program and judges it by the exit code, the printed
// report and the files left in the hot folder. The fixture makes that folder and registers it for
// the user; its host function stores the samples in a raw file, builds the command line and
// collects the output. Generated samples are compared with the TIFF's contents through a separate
// statement of the expected conversion. Two tests differ: one calls the tile size function
// directly, and the last one reads the exports with the Mosaicor's own image source.
struct run_result {
  int code;
  std::string out;
};

// host samples: 8 bits 0..255, 16 bits 0..32768
std::vector<uint16_t> pattern(int width, int height, int planes, int depth, unsigned seed) {
  std::vector<uint16_t> v(size_t(width) * height * planes);
  // The same seed gives the same samples, so a failure can be repeated.
  unsigned x = seed;
  for (auto &s : v) {
    x = x * 1103515245u + 12345u;
    // The 16-bit range 0 to 32768 has 32769 values, hence the modulus. The lowest bits of such a
    // generator repeat quickly, so they are shifted away.
    s = static_cast<uint16_t>(depth == 16 ? (x >> 8) % 32769u : (x >> 16) & 0xFF);
  }
  // the ends of the range
  v[0] = 0;
  // Both ends and the middle are set by hand, since a random run need not contain them; the size
  // checks allow for very small images.
  if (v.size() > 1) v[1] = depth == 16 ? 32768 : 255;
  if (v.size() > 2) v[2] = depth == 16 ? 16384 : 128;
  return v;
}

class pixbridge_export : public machine_test {
 protected:
  void SetUp() override {
    // The base class has to run first, because root is used right after it.
    machine_test::SetUp();
    hot = root + "/hot folder";
    std::filesystem::create_directories(hot);
    set_hotfolder(hot);
  }
  void set_hotfolder(const std::string &folder) { set_user_product_value("HotfolderDir", folder); }
  // Runs the host on an image; the host's report and exit code.
  run_result host(const std::string &mode, int depth, int planes, int width, int height,
                  const std::vector<uint16_t> &samples, const std::vector<std::string> &options) {
    std::string raw = root + "/image.raw";
    std::string bytes;
    for (uint16_t s : samples) {
      // 16-bit samples go out in the machine's own byte order, 8-bit ones as single bytes.
      if (depth == 16)
        bytes.append(reinterpret_cast<const char *>(&s), 2);
      else
        bytes.push_back(static_cast<char>(s));
    }
    write_file(raw, bytes);
    // Each argument is put in single quotes for the shell, which lets paths and titles contain
    // blanks. An argument must therefore not contain a single quote itself.
    std::string command = std::string("'") + PIXHOST_EXE + "' '" + PIXBRIDGE_PLUGIN + "' --mode=" + mode +
                          " --depth=" + std::to_string(depth) + " --planes=" + std::to_string(planes) +
                          " --width=" + std::to_string(width) + " --height=" + std::to_string(height) +
                          " '--pixels=" + raw + "'";
    for (const auto &o : options) command += " '" + o + "'";
    // The plug-in's messages go to stderr, and the tests look for them in the same text as the
    // host's report.
    command += " 2>&1";
    run_result r{-1, ""};
    FILE *p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    // A host ended by a signal gives -1, so a crash cannot pass for exit code 0.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
  // Hidden names are listed too, so a temporary file left behind shows up. The names are sorted
  // because the directory's own order is not defined.
  std::vector<std::string> hot_files() {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(hot)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string hot;
};

// The count includes the terminating zero, which is why callers compare with the title plus '\0'.
// The data belongs to the open TIFF and is copied before that is closed.
std::string tag_50827(TIFF *tif) {
  uint16_t count = 0;
  const char *data = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_ORIGINALRAWFILENAME, &count, &data) || !data) return "<none>";
  return std::string(data, count);
}

// What the TIFF must hold for a host sample, written here from the file's form.
uint32_t expected_sample(uint16_t host, int depth, bool ink) {
  if (depth == 8) return ink ? 255u - host : host;
  // Scales 0..32768 to 0..65535 with rounding: 16384 gives (16384 * 65535 + 16384) / 32768 =
  // 32768. The largest sum is 2147467264, which still fits 32 unsigned bits.
  uint32_t v = (uint32_t(host) * 65535u + 16384u) / 32768u;
  return ink ? 65535u - v : v;
}

// Ink samples come first and alpha last, so comparing the sample index with inks is enough to
// leave alpha uninverted.
struct form {
  const char *what;
  const char *mode;
  int depth, planes, width, height;
  int samples;            // TIFF samples per pixel
  uint16_t photometric;
  int source[5];          // host plane of each TIFF sample
  int inks;               // samples written inverted
  bool alpha;
  int tile;               // the tile edge for a maximum request of 0x80000 bytes
};

TEST_F(pixbridge_export, each_image_form_reads_back_tiled_with_its_pixels_and_document_name) {
  // The sizes are chosen for their edges: a width of 257 needs a second tile for a single column,
  // and the low heights leave the tiles partly filled. For the last form a tile of 240 would take
  // 240 * 240 * 10 = 576000 bytes, over the 524288 allowed, while 224 takes 501760.
  const form forms[] = {
      {"rgb 8", "rgb", 8, 3, 300, 70, 3, PHOTOMETRIC_RGB, {0, 1, 2}, 0, false, 256},
      {"rgb 16", "rgb", 16, 3, 300, 70, 3, PHOTOMETRIC_RGB, {0, 1, 2}, 0, false, 256},
      {"cmyk 8", "cmyk", 8, 4, 260, 40, 4, PHOTOMETRIC_SEPARATED, {0, 1, 2, 3}, 4, false, 256},
      {"cmyk 16", "cmyk", 16, 4, 260, 40, 4, PHOTOMETRIC_SEPARATED, {0, 1, 2, 3}, 4, false, 256},
      {"grey 8 as rgb", "grey", 8, 1, 50, 30, 3, PHOTOMETRIC_RGB, {0, 0, 0}, 0, false, 256},
      {"rgb with alpha 8", "rgb", 8, 4, 257, 20, 4, PHOTOMETRIC_RGB, {0, 1, 2, 3}, 0, true, 256},
      // 524288 / 2000 / 3 = 87, down to a multiple of 16
      {"wide rgb 8", "rgb", 8, 3, 2000, 90, 3, PHOTOMETRIC_RGB, {0, 1, 2}, 0, false, 80},
      // a 256 tile of five 16-bit planes would exceed one request: 224 is the largest that fits
      {"cmyk with alpha 16", "cmyk", 16, 5, 300, 30, 5, PHOTOMETRIC_SEPARATED, {0, 1, 2, 3, 4}, 4, true, 224},
  };
  unsigned seed = 1;
  for (const form &f : forms) {
    SCOPED_TRACE(f.what);
    // An empty folder for each form lets the file number start again at 000.
    std::filesystem::remove_all(hot);
    std::filesystem::create_directories(hot);
    auto samples = pattern(f.width, f.height, f.planes, f.depth, seed++);
    std::string title = std::string("Photo ") + f.what;
    auto r = host(f.mode, f.depth, f.planes, f.width, f.height, samples, {"--title=" + title, "--dpi=240"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("prepare 0 maxdata 524288"), std::string::npos) << r.out;
    // The plug-in has to dispose of the handles it receives, such as the title's; one it forgot
    // would be counted here.
    EXPECT_NE(r.out.find("handles left 0"), std::string::npos) << r.out;
    std::string name = title + "_000.tif";
    // The exact list also proves that the temporary file is gone.
    ASSERT_EQ(hot_files(), std::vector<std::string>{name});
    TIFF *tif = TIFFOpen((hot + "/" + name).c_str(), "r");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFIsTiled(tif));
    uint32_t w = 0, h = 0, tw = 0, th = 0;
    uint16_t bps = 0, spp = 0, photometric = 0, compression = 0, predictor = 0, planar = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
    EXPECT_EQ(w, uint32_t(f.width));
    EXPECT_EQ(h, uint32_t(f.height));
    EXPECT_EQ(tw, uint32_t(f.tile));
    EXPECT_EQ(th, uint32_t(f.tile));
    EXPECT_EQ(bps, f.depth);
    EXPECT_EQ(spp, f.samples);
    EXPECT_EQ(photometric, f.photometric);
    EXPECT_EQ(compression, COMPRESSION_LZW);
    EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    float xres = 0;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    EXPECT_FLOAT_EQ(xres, 240.0f);
    uint16_t extra_count = 0;
    uint16_t *extra = nullptr;
    // The tag is absent without alpha, so the call's result has to be tested before the count
    // means anything.
    bool has_extra = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count;
    EXPECT_EQ(has_extra, f.alpha);
    if (has_extra) {
      EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
    }
    EXPECT_EQ(tag_50827(tif), title + std::string(1, '\0'));
    std::vector<uint8_t> tile(TIFFTileSize(tif));
    size_t wrong = 0;
    for (uint32_t ty = 0; ty < h; ty += th)
      for (uint32_t tx = 0; tx < w; tx += tw) {
        ASSERT_GT(TIFFReadTile(tif, tile.data(), tx, ty, 0, 0), 0);
        // Tiles at the right and bottom edges are stored at full size; the limits keep the
        // comparison to pixels inside the image.
        for (uint32_t y = ty; y < std::min(h, ty + th); ++y)
          for (uint32_t x = tx; x < std::min(w, tx + tw); ++x)
            for (int k = 0; k < f.samples; ++k) {
              // Rows inside a tile are always tw pixels apart, even where fewer belong to the
              // image. At x = 256 in the second tile of 256 the column is 0.
              size_t at = (size_t(y - ty) * tw + (x - tx)) * f.samples + k;
              uint32_t got = f.depth == 16 ? reinterpret_cast<uint16_t *>(tile.data())[at] : tile[at];
              uint16_t in = samples[(size_t(y) * f.width + x) * f.planes + f.source[k]];
              // Mismatches are counted and checked once, so a bad conversion gives one failure for
              // the form instead of thousands.
              if (got != expected_sample(in, f.depth, k < f.inks)) wrong++;
            }
      }
    EXPECT_EQ(wrong, 0u);
    TIFFClose(tif);
  }
}

TEST_F(pixbridge_export, sixteen_bit_ends_of_the_range_and_cmyk_ink_land_where_the_tiff_wants_them) {
  // a single RGB pixel 0, 32768, 16384 and a single CMYK pixel of no ink and full ink
  auto r = host("rgb", 16, 3, 1, 1, {0, 32768, 16384}, {"--title=p"});
  ASSERT_EQ(r.code, 0) << r.out;
  auto c = host("cmyk", 8, 4, 1, 1, {0, 255, 0, 255}, {"--title=c"});
  ASSERT_EQ(c.code, 0) << c.out;
  TIFF *tif = TIFFOpen((hot + "/p_000.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  // TIFFTileSize counts bytes, and each sample here takes two.
  std::vector<uint16_t> tile(TIFFTileSize(tif) / 2);
  ASSERT_GT(TIFFReadTile(tif, tile.data(), 0, 0, 0, 0), 0);
  EXPECT_EQ(tile[0], 0);
  EXPECT_EQ(tile[1], 65535);
  EXPECT_EQ(tile[2], 32768);
  TIFFClose(tif);
  tif = TIFFOpen((hot + "/c_000.tif").c_str(), "r");
  ASSERT_NE(tif, nullptr);
  std::vector<uint8_t> ink(TIFFTileSize(tif));
  ASSERT_GT(TIFFReadTile(tif, ink.data(), 0, 0, 0, 0), 0);
  // Ink is inverted: the host's 0 is stored as 255 and its 255 as 0.
  EXPECT_EQ(ink[0], 255);
  EXPECT_EQ(ink[1], 0);
  TIFFClose(tif);
}

TEST_F(pixbridge_export, numbers_never_replace_an_earlier_file) {
  write_file(hot + "/Photo_000.tif", "first");
  write_file(hot + "/Photo_001.tif", "second");
  write_file(hot + "/Photo_003.tif", "fourth");
  // The upper-case ending makes this a different file where names are case-sensitive, so
  // Photo_004.tif is still free.
  write_file(hot + "/Photo_004.TIF", "other case");
  auto px = pattern(4, 4, 3, 8, 9);
  auto r = host("rgb", 8, 3, 4, 4, px, {"--filename=C:\\pics\\Photo.psd"});
  ASSERT_EQ(r.code, 0) << r.out;
  // The first run fills the gap at 002. The second finds 000 to 003 taken and must go on to 004.
  auto r2 = host("rgb", 8, 3, 4, 4, px, {"--filename=C:\\pics\\Photo.psd"});
  ASSERT_EQ(r2.code, 0) << r2.out;
  EXPECT_EQ(hot_files(), (std::vector<std::string>{"Photo_000.tif", "Photo_001.tif", "Photo_002.tif", "Photo_003.tif",
                                                    "Photo_004.TIF", "Photo_004.tif"}));
  EXPECT_EQ(read_file(hot + "/Photo_000.tif"), "first");
  EXPECT_EQ(read_file(hot + "/Photo_003.tif"), "fourth");
  EXPECT_EQ(read_file(hot + "/Photo_004.TIF"), "other case");

  // with 000 to 999 taken the export fails with a message and replaces nothing
  for (int n = 0; n <= 999; ++n) {
    char name[32];
    snprintf(name, sizeof name, "/Full_%03d.tif", n);
    write_file(hot + name, "taken");
  }
  auto full = host("rgb", 8, 3, 4, 4, px, {"--title=Full"});
  EXPECT_NE(full.code, 0);
  EXPECT_NE(full.out.find("000 to 999"), std::string::npos) << full.out;
  EXPECT_EQ(read_file(hot + "/Full_099.tif"), "taken");
  EXPECT_EQ(read_file(hot + "/Full_999.tif"), "taken");
  // A failed export has to remove its hidden temporary file as well.
  for (const auto &f : hot_files()) EXPECT_NE(f[0], '.') << "left behind: " << f;
}

TEST_F(pixbridge_export, the_document_title_becomes_a_safe_file_name_and_stays_whole_in_the_tag) {
  const std::string e_acute = "\xC3\xA9";
  std::string long_title;
  // 300 letters of two bytes each exceed both the 247 characters kept of a title and the bytes
  // allowed in a file name.
  for (int i = 0; i < 300; ++i) long_title += e_acute;
  struct one {
    std::vector<std::string> options;
    std::string file;  // empty: only checked to be a safe, short name
    std::string tag;
  } cases[] = {
      {{"--title=Caf" + e_acute}, "Caf" + e_acute + "_000.tif", "Caf" + e_acute},
      {{"--title=../up/and:out*"}, "_up_and_out__000.tif", "../up/and:out*"},
      {{"--title=.hidden"}, "hidden_000.tif", ".hidden"},
      {{"--filename=C:\\work\\a.b.c.psd"}, "a.b.c_000.tif", "a.b.c"},
      {{"--filename=/home/u/Sch\xC3\xB6n.tif"}, "Sch\xC3\xB6n_000.tif", "Sch\xC3\xB6n"},
      {{"--title=" + long_title}, "", ""},
  };
  auto px = pattern(2, 2, 3, 8, 3);
  // The tag keeps the characters that the file name has to replace. In "../up/and:out*" the
  // slashes, colon and star become "_" and the leading dots are dropped, giving "_up_and_out_"
  // before the number. A name taken from a path also loses its folders and last extension.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options[0]);
    std::filesystem::remove_all(hot);
    std::filesystem::create_directories(hot);
    auto r = host("rgb", 8, 3, 2, 2, px, c.options);
    ASSERT_EQ(r.code, 0) << r.out;
    auto files = hot_files();
    ASSERT_EQ(files.size(), 1u);
    if (!c.file.empty()) {
      EXPECT_EQ(files[0], c.file);
    }
    // For the long title, 123 letters fit into 247 bytes; 246 bytes plus the eight of "_000.tif"
    // make 254.
    EXPECT_LE(files[0].size(), 255u);
    EXPECT_EQ(files[0].find('/'), std::string::npos);
    TIFF *tif = TIFFOpen((hot + "/" + files[0]).c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::string tag = tag_50827(tif);
    TIFFClose(tif);
    if (!c.tag.empty()) {
      EXPECT_EQ(tag, c.tag + std::string(1, '\0'));
    } else {
      // 247 of the title's letters, two bytes each in UTF-8
      EXPECT_EQ(tag.size(), 247u * 2 + 1);
    }
  }
}

TEST_F(pixbridge_export, a_hot_folder_path_of_any_length_is_used) {
  // The three parts alone come to 340 characters, while each stays below the 255 bytes that one
  // name may have.
  std::string deep = root + "/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(100, 'f');
  std::filesystem::create_directories(deep);
  set_hotfolder(deep);
  auto r = host("rgb", 8, 3, 3, 3, pattern(3, 3, 3, 8, 5), {"--title=Deep"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(deep + "/Deep_000.tif"));
}

TEST_F(pixbridge_export, stopped_exports_leave_nothing_in_the_hot_folder) {
  // An image of 600 by 300 takes six tiles of 256, so there is a middle at which to stop.
  auto px = pattern(600, 300, 3, 8, 4);
  struct one {
    const char *what;
    std::string mode;
    int planes;
    std::vector<std::string> options;
    int result;
  } cases[] = {
      {"user abort in the middle", "rgb", 3, {"--title=A", "--abort-at=3"}, userCanceledErr},
      {"bitmap image", "bitmap", 3, {"--title=B"}, exportBadMode},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto r = host(c.mode, 8, c.planes, 600, 300, px, c.options);
    EXPECT_NE(r.code, 0);
    // The line break in the search text makes the whole number count, not just its first digits.
    EXPECT_NE(r.out.find("start " + std::to_string(c.result) + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(hot_files().empty());
  }
  // without a hot folder nothing is written and the host sees no error, but the user is told
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Kalmoor\\Orvantis", 0, KEY_WRITE, &key), ERROR_SUCCESS);
  // SetUp stored this value, so it has to be removed to get a user without a hot folder.
  RegDeleteValueW(key, L"HotfolderDir");
  RegCloseKey(key);
  auto none = host("rgb", 8, 3, 600, 300, px, {"--title=C"});
  EXPECT_NE(none.out.find("start 0\n"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("no hot folder"), std::string::npos) << none.out;
  EXPECT_TRUE(hot_files().empty());
}

TEST_F(pixbridge_export, profile_script_parameter_and_about_box) {
  const std::string profile = "/usr/share/color/icc/sRGB.icc";
  ASSERT_TRUE(std::filesystem::exists(profile));
  auto px = pattern(5, 5, 3, 8, 6);
  auto r = host("rgb", 8, 3, 5, 5, px, {"--title=P", "--profile=" + profile, "--play=/elsewhere/out.tif"});
  ASSERT_EQ(r.code, 0) << r.out;
  // the scripting path is handed back for recording; the file still goes to the hot folder
  EXPECT_NE(r.out.find("recorded In /elsewhere/out.tif"), std::string::npos) << r.out;
  auto q = host("rgb", 8, 3, 5, 5, px, {"--title=Q"});
  ASSERT_EQ(q.code, 0) << q.out;
  // The export without a profile must lack the tag altogether, which reads back here as an empty
  // string.
  for (auto [file, want] : {std::pair<std::string, std::string>{"P_000.tif", read_file(profile)}, {"Q_000.tif", ""}}) {
    TIFF *tif = TIFFOpen((hot + "/" + file).c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t size = 0;
    const char *data = nullptr;
    // The bytes are copied while the file is open, because libtiff owns them until TIFFClose.
    std::string got = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &data) ? std::string(data, size) : "";
    EXPECT_EQ(got, want) << file;
    TIFFClose(tif);
  }
  auto about = host("rgb", 8, 3, 5, 5, px, {"--about"});
  EXPECT_EQ(about.code, 0);
  EXPECT_NE(about.out.find("messagebox 'Orvantis Plugin' 'Send To Orvantis Plugin\nTransfer image to Orvantis Mosaicor"),
            std::string::npos)
      << about.out;
}

// Width 20000 gives 524288 / 20000 / 3 = 8, which is raised to the minimum of 16. Four 16-bit
// planes at 256 take exactly 524288 bytes and still fit. With 0x10000 bytes the width would allow
// 208, but a tile must fit the request too: 144 * 144 * 3 = 62208 does, while 160 would take
// 76800.
TEST(pixbridge_tiles, tile_edge_follows_the_request_size) {
  struct one {
    int32_t max_data, width;
    int planes, bytes, tile;
  } cases[] = {
      {0x80000, 2000, 3, 1, 80}, {0x80000, 500, 3, 1, 256}, {0x80000, 20000, 3, 1, 16},
      {0x80000, 100, 5, 2, 224}, {0x80000, 100, 4, 2, 256}, {0x10000, 100, 3, 1, 144},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pixbridge_tile_size(c.max_data, c.width, c.planes, c.bytes), c.tile)
        << c.max_data << " " << c.width << " " << c.planes;
}

}  // namespace

namespace {

// The Mosaicor's image source reads the hot-folder files: the engine's TIFF render object
// opens each form and delivers every line at the image's size.
TEST_F(pixbridge_export, the_mosaicor_image_source_reads_the_exported_files) {
  struct one {
    const char *mode;
    int depth, planes, output;
  } cases[] = {{"rgb", 8, 3, RENDEROBJECT_RGB}, {"cmyk", 16, 4, RENDEROBJECT_CMYK}, {"rgb", 16, 4, RENDEROBJECT_RGB}};
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    // A title of its own for each case keeps the number at 000, although the folder is not emptied
    // in between.
    std::string title = "M" + std::to_string(n++);
    // At 300 by 270 the image passes the 256 tile edge both ways, so lines have to be joined from
    // two tiles and the last rows come from a second row of tiles.
    auto r = host(c.mode, c.depth, c.planes, 300, 270, pattern(300, 270, c.planes, c.depth, 11), {"--title=" + title});
    ASSERT_EQ(r.code, 0) << r.out;
    renderimage_class source;
    source.set_filename((hot + "/" + title + "_000.tif").c_str());
    source.set_output_mode(c.output, 0, 0);
    ASSERT_EQ(source.open_image(), 0);
    pixmap_info *info = source.get_image_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->width, 300);
    EXPECT_EQ(info->height, 270);
    source.set_dest_size(300, 270, 0);
    ASSERT_EQ(source.set_dest_rect(0, 0, 300, 270), 0);
    int lines = 0;
    while (lines < 270 && source.get_scanline()) lines++;
    EXPECT_EQ(lines, 270);
    source.close();
  }
}

}  // namespace
