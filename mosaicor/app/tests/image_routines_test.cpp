// test-labels: imagefiles
// The TIFF band reader against libtiff's own tiff2rgba over files laid out by tiffcp and
// tiffset, the cache tile writer read back by tiffinfo and tiff2rgba, the ICC profile of
// JPEG markers against libjpeg's reader, and damaged files.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <cstring>
#include <vector>

#include "mosaicor/app/sources/image_routines.h"

namespace {

// Neither side is a multiple of 16, nor H of the strip heights 3, 4, 5 and 8 used below, so the
// last strips and the right and bottom tiles are partial. With 16 x 16 tiles, 37 leaves a last
// column 5 pixels wide and 29 a last row 13 high.
constexpr int W = 37, H = 29;

// The value follows from the coordinates alone, so writers and checks compute it separately and no
// reference buffer is kept. At 8 bits, x=1, y=2, s=1 gives 7 + 26 + 50 + 3 = 86; larger sums wrap
// through the mask. Changing the formula changes files and expectations together.
unsigned stored_sample(int x, int y, int s, int bps) {
  if (bps == 8) return (x * 7 + y * 13 + s * 50 + 3) & 0xFF;
  return (x * 1031 + y * 2053 + s * 9001 + 77) & 0xFFFF;
}
// alpha samples stay well above zero so that premultiplying keeps the colour
unsigned alpha_sample(int x, int y, int bps) { return bps == 8 ? 128 + ((x + y) & 127) : 32768 + ((x * 300 + y) & 32767); }

// One pixel format to test. colour counts the colour samples without the alpha, so a file holds
// colour + alpha samples per pixel, and bps is 8 or 16.
struct kind {
  const char *name;
  uint16_t photometric;
  int colour;
  bool alpha;
  int bps;
};

// Writes the W x H source picture that tiffcp then rearranges: uncompressed, samples interleaved,
// five rows to a strip. No orientation is set, so the stored raster is also the upright one.
bool write_base(const QString &path, const kind &k) {
  TIFF *t = TIFFOpen(path.toLocal8Bit().constData(), "w");
  if (!t) return false;
  int spp = k.colour + (k.alpha ? 1 : 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.bps);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, k.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
  // The extra sample has to be declared as unassociated alpha; without the tag a reader cannot
  // tell it from arbitrary extra data, and the has_alpha checks rest on it.
  if (k.alpha) {
    uint16_t ex[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, ex);
  }
  // Bytes in one interleaved row: 16-bit RGBA needs 37 * 4 * 16 / 8 = 296.
  std::vector<uint8_t> row(size_t(W) * spp * k.bps / 8);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x)
      for (int s = 0; s < spp; ++s) {
        // The alpha is the last sample of a pixel, which is where the checks look for it too.
        unsigned v = k.alpha && s == spp - 1 ? alpha_sample(x, y, k.bps) : stored_sample(x, y, s, k.bps);
        if (k.bps == 8) {
          row[size_t(x) * spp + s] = uint8_t(v);
        } else {
          uint16_t v16 = uint16_t(v);
          // The sample goes in by memcpy because the buffer is a byte vector; it stays in host
          // byte order, which is what libtiff expects from a caller writing 16-bit scanlines.
          memcpy(&row[(size_t(x) * spp + s) * 2], &v16, 2);
        }
      }
    if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) return false;
  }
  TIFFClose(t);
  return true;
}

// Succeeds only if the program starts, ends within 30 seconds, does not crash and exits with 0.
// err is filled even when the exit code is not 0, so that the caller can print the tool's own
// message; on a timeout or failed start it is left as it was.
bool run(const QString &program, const QStringList &args, QString *err = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(30000)) return false;
  if (err) *err = QString::fromLocal8Bit(p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// tiff2rgba's picture of a file: RGBA rows, or empty when it refuses the file
std::vector<uint8_t> rgba_of(const QString &path, const QString &dir, int *w, int *h) {
  // The output name is the same for each call in a directory, so the previous picture is removed
  // first; otherwise a refused file could be compared with an older result.
  QString out = dir + "/rgba.tif";
  QFile::remove(out);
  if (!run("tiff2rgba", {"-c", "none", path, out})) return {};
  TIFF *t = TIFFOpen(out.toLocal8Bit().constData(), "r");
  if (!t) return {};
  uint32_t ww = 0, hh = 0;
  uint16_t spp = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &ww);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &hh);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  // Starting from 255 makes the alpha opaque when the output has fewer than four samples, as the
  // loop below copies only the samples that exist.
  std::vector<uint8_t> px(size_t(ww) * hh * 4, 255);
  std::vector<uint8_t> line(TIFFScanlineSize(t));
  for (uint32_t y = 0; y < hh; ++y) {
    TIFFReadScanline(t, line.data(), y, 0);
    for (uint32_t x = 0; x < ww; ++x)
      for (int s = 0; s < spp && s < 4; ++s) px[(size_t(y) * ww + x) * 4 + s] = line[size_t(x) * spp + s];
  }
  TIFFClose(t);
  *w = int(ww);
  *h = int(hh);
  return px;
}

// where upright pixel (x, y) of a file of orientation o lies in its stored raster
void stored_position(int o, int x, int y, int uw, int uh, int *sx, int *sy) {
  // uw and uh are the upright size. For 5 to 8 the axes are swapped, so the stored raster is uh
  // wide and uw high. With orientation 6, uw = 29 and uh = 37, upright (0, 0) comes from stored
  // (0, 28), the bottom of the left column.
  switch (o) {
    case 2: *sx = uw - 1 - x; *sy = y; return;
    case 3: *sx = uw - 1 - x; *sy = uh - 1 - y; return;
    case 4: *sx = x; *sy = uh - 1 - y; return;
    case 5: *sx = y; *sy = x; return;
    case 6: *sx = y; *sy = uw - 1 - x; return;
    case 7: *sx = uh - 1 - y; *sy = uw - 1 - x; return;
    case 8: *sx = uh - 1 - y; *sy = x; return;
    default: *sx = x; *sy = y; return;
  }
}

// A whole decoded picture with the layout the reader reported for it, so that tests can check both
// after the TIFF handle is closed.
struct decoded {
  tiff_layout layout;
  std::vector<uint8_t> px;  // upright rows, pixel_samples x obps bytes a pixel
};

// Runs the band reader the way a caller would: open, init, then rows from top to bottom. obps is
// the depth asked for, not necessarily the one delivered. The first failing row ends the loop and
// makes the result false, with the rows after it left at zero. The sink outlives the handle that
// was opened with it.
bool decode(const QString &path, int obps, decoded *out) {
  tiff_error_sink sink;
  TIFF *t = tiff_open_checked(path.toLocal8Bit().constData(), "r", &sink);
  if (!t) return false;
  tiff_band_reader r;
  bool ok = tiff_reader_init(&r, t, obps);
  if (ok) {
    out->layout = r.layout;
    // The row size uses the depth the reader settled on instead of obps: an 8-bit file asked for
    // two bytes a sample still delivers one.
    size_t row = size_t(r.layout.width) * r.layout.pixel_samples() * r.out_bytes_per_sample;
    out->px.assign(row * r.layout.height, 0);
    for (int y = 0; y < r.layout.height && ok; ++y) ok = tiff_reader_get_row(&r, y, out->px.data() + row * y);
  }
  TIFFClose(t);
  return ok;
}

// Other tests pick entries by position, kinds[2] for rgb8 and kinds[3] for rgba8, so new kinds
// belong at the end.
const kind kinds[] = {
    {"grey8", PHOTOMETRIC_MINISBLACK, 1, false, 8}, {"greya8", PHOTOMETRIC_MINISBLACK, 1, true, 8},
    {"rgb8", PHOTOMETRIC_RGB, 3, false, 8},         {"rgba8", PHOTOMETRIC_RGB, 3, true, 8},
    {"cmyk8", PHOTOMETRIC_SEPARATED, 4, false, 8},  {"cmyka8", PHOTOMETRIC_SEPARATED, 4, true, 8},
    {"grey16", PHOTOMETRIC_MINISBLACK, 1, false, 16}, {"rgb16", PHOTOMETRIC_RGB, 3, false, 16},
    {"rgba16", PHOTOMETRIC_RGB, 3, true, 16},       {"cmyk16", PHOTOMETRIC_SEPARATED, 4, false, 16},
};

// name becomes part of the file name and of the failure trace; tiffcp holds the options placed
// before the input and output paths.
struct layout_case {
  const char *name;
  QStringList tiffcp;
};

// Every kind in strips, LZW strips, LZW tiles and planes: each delivered pixel is the
// written one in the delivered order, and its colour is tiff2rgba's.
TEST(TiffBandReader, EveryKindAndLayoutMatchesTheWrittenPixelsAndTiff2rgba) {
  QTemporaryDir dir;
  // "strips" has to stay first: the tiff2rgba comparison of each later layout reads the file this
  // one leaves behind. The planar names share a prefix that the skip below tests for.
  const layout_case layouts[] = {
      {"strips", {"-r", "3"}},
      {"lzw", {"-c", "lzw:2", "-r", "8"}},
      {"tiles", {"-c", "lzw", "-t", "-w", "16", "-l", "16"}},
      {"planar", {"-p", "separate", "-r", "4"}},
      {"planar_tiles", {"-p", "separate", "-t", "-w", "16", "-l", "16"}},
  };
  for (const kind &k : kinds) {
    QString base = dir.path() + "/" + k.name + ".tif";
    ASSERT_TRUE(write_base(base, k)) << k.name;
    for (const layout_case &lc : layouts) {
      SCOPED_TRACE(std::string(k.name) + " " + lc.name);
      // planes of one sample say nothing; tiffcp makes planes of 8 bits only
      if ((k.colour + k.alpha == 1 || k.bps == 16) && QString(lc.name).startsWith("planar")) continue;
      QString file = dir.path() + "/" + k.name + "_" + lc.name + ".tif";
      QString err;
      ASSERT_TRUE(run("tiffcp", QStringList(lc.tiffcp) << base << file, &err)) << err.toStdString();
      for (int obps : {1, 2}) {
        decoded d;
        ASSERT_TRUE(decode(file, obps, &d));
        const tiff_layout &l = d.layout;
        EXPECT_EQ(l.cmyk, k.colour == 4);
        EXPECT_EQ(l.has_alpha, k.alpha);
        // Bytes per delivered sample: two only if two were asked for and the file has 16 bits,
        // since 8-bit sources are not widened.
        const int ob = obps == 2 && k.bps == 16 ? 2 : 1;
        const int ps = l.pixel_samples();
        // Reads sample s of the delivered pixel, in delivered order; the width is W because these
        // files are not turned.
        auto got = [&](int x, int y, int s) {
          const uint8_t *p = d.px.data() + ((size_t(y) * W + x) * ps + s) * ob;
          if (ob == 1) return unsigned(p[0]);
          uint16_t v;
          memcpy(&v, p, 2);
          return unsigned(v);
        };
        auto want = [&](int x, int y, int s) {  // stored sample s at full depth, reduced to ob bytes
          unsigned v = s == k.colour ? alpha_sample(x, y, k.bps) : stored_sample(x, y, s, k.bps);
          // The reduction to 8 bits keeps the high byte without rounding, so 0x12FF becomes 0x12.
          if (k.bps == 16 && ob == 1) v >>= 8;
          return v;
        };
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            // CMYK comes out in stored order and not inverted, with the alpha as a fifth sample.
            // Grey and RGB both come out as four samples, blue first.
            if (k.colour == 4) {
              for (int s = 0; s < 4; ++s) ASSERT_EQ(got(x, y, s), want(x, y, s)) << x << "," << y;
              if (k.alpha) {
                ASSERT_EQ(got(x, y, 4), want(x, y, 4));
              }
            } else {
              // For grey all three indices are 0, so the one stored sample must appear in blue,
              // green and red alike. A missing alpha must be full scale at the delivered depth.
              const int r = 0, g = k.colour == 3 ? 1 : 0, b = k.colour == 3 ? 2 : 0;
              ASSERT_EQ(got(x, y, 0), want(x, y, b)) << x << "," << y;
              ASSERT_EQ(got(x, y, 1), want(x, y, g));
              ASSERT_EQ(got(x, y, 2), want(x, y, r));
              unsigned full = ob == 2 ? 0xFFFF : 0xFF;
              ASSERT_EQ(got(x, y, 3), k.alpha ? want(x, y, k.colour) : full);
            }
          }
        // The reference picture has 8 bits a sample, so the comparison is made for the one-byte
        // decode.
        if (obps == 2) continue;
        // tiff2rgba's picture of the stripped file: libtiff 4.5's RGBA interface steps
        // wrongly through the partial right-hand tiles of grey files
        int rw = 0, rh = 0;
        QString strips = dir.path() + "/" + k.name + "_strips.tif";
        std::vector<uint8_t> ref = rgba_of(strips, dir.path(), &rw, &rh);
        if (ref.empty()) continue;  // tiff2rgba reads no 16-bit CMYK
        ASSERT_EQ(rw, W);
        ASSERT_EQ(rh, H);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            const uint8_t *q = &ref[(size_t(y) * W + x) * 4];
            int rgb[3], a = k.alpha ? int(got(x, y, ps - 1)) : 255;
            if (k.colour == 4) {
              // CMYK to RGB as the reference computes it, each ink scaled by what black leaves
              // over. For C = 55 and K = 155, kk = 100 and red is 100 * 200 / 255 = 78 in integer
              // division.
              int kk = 255 - int(got(x, y, 3));
              for (int c = 0; c < 3; ++c) rgb[c] = kk * (255 - int(got(x, y, c))) / 255;
              a = 255;  // the RGBA interface drops a CMYK alpha
            } else {
              for (int c = 0; c < 3; ++c) rgb[c] = int(got(x, y, 2 - c));
            }
            // One step is allowed where the two sides may round differently, in the reduction from
            // 16 bits or in the handling of alpha; plain 8-bit kinds have to agree exactly.
            const int tol = k.bps == 16 || k.alpha ? 1 : 0;
            for (int c = 0; c < 3; ++c) {
              // tiff2rgba associates an alpha on some of libtiff's roads and not on others
              int assoc = (rgb[c] * a + 127) / 255;
              // Accepts a premultiplied reference value: colour 200 with alpha 128 gives (25600 +
              // 127) / 255 = 100, so 98 to 102 pass here, while a straight 199 to 201 passes the
              // check below. The high alpha samples keep the premultiplied values from collapsing
              // towards zero.
              if (k.alpha && std::abs(q[c] - assoc) <= 2) continue;
              ASSERT_NEAR(q[c], rgb[c], tol) << x << "," << y << " c" << c;
            }
            ASSERT_NEAR(q[3], a, tol);
          }
      }
    }
  }
}

// A file whose ExtraSamples says its fourth sample is no alpha, and six samples: the colour
// is read with the right stride and no alpha is invented.
TEST(TiffBandReader, SixSamplesAndAnUnspecifiedExtraSample) {
  QTemporaryDir dir;
  QString path = dir.path() + "/six.tif";
  TIFF *t = TIFFOpen(path.toLocal8Bit().constData(), "w");
  ASSERT_TRUE(t);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 6);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  uint16_t ex[3] = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED};
  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 3, ex);
  std::vector<uint8_t> row(W * 6);
  for (int y = 0; y < H; ++y) {
    // x runs over samples, not pixels: x = 13 is sample 1 of pixel 2.
    for (int x = 0; x < W * 6; ++x) row[x] = uint8_t(stored_sample(x / 6, y, x % 6, 8));
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  decoded d;
  ASSERT_TRUE(decode(path, 1, &d));
  EXPECT_FALSE(d.layout.has_alpha);
  // The last row is checked, with four delivered samples to a pixel against six stored ones. A
  // stride of three or four would already pick the wrong samples at the second pixel.
  for (int x = 0; x < W; ++x) {
    const uint8_t *p = &d.px[(size_t(H - 1) * W + x) * 4];
    EXPECT_EQ(p[0], stored_sample(x, H - 1, 2, 8));
    EXPECT_EQ(p[2], stored_sample(x, H - 1, 0, 8));
    EXPECT_EQ(p[3], 255);
  }
}

// Orientations 1 to 8 set by tiffset on stripped and tiled files: the delivered image is
// the upright picture of the whole file (not of each band); 2 to 4 also match tiff2rgba.
TEST(TiffBandReader, OrientationsTurnTheWholeImage) {
  QTemporaryDir dir;
  const kind k = kinds[2];
  QString base = dir.path() + "/base.tif";
  ASSERT_TRUE(write_base(base, k));
  for (const char *layout : {"strips", "tiles"}) {
    QString laid = dir.path() + "/" + layout + ".tif";
    QStringList args = QString(layout) == "tiles" ? QStringList{"-t", "-w", "16", "-l", "16"} : QStringList{"-r", "4"};
    ASSERT_TRUE(run("tiffcp", args << base << laid));
    for (int o = 1; o <= 8; ++o) {
      SCOPED_TRACE(std::string(layout) + " orientation " + std::to_string(o));
      QString file = dir.path() + QString("/o%1_%2.tif").arg(o).arg(layout);
      // QFile::copy refuses to overwrite, so a leftover file has to go first.
      QFile::remove(file);
      ASSERT_TRUE(QFile::copy(laid, file));
      // 274 is the Orientation tag's number in TIFF. tiffset changes the tag alone, leaving the
      // pixel data as laid out by tiffcp.
      ASSERT_TRUE(run("tiffset", {"-s", "274", QString::number(o), file}));
      decoded d;
      ASSERT_TRUE(decode(file, 1, &d));
      // Orientations 5 to 8 swap rows and columns, so the upright picture is 29 wide and 37 high.
      const int uw = o >= 5 ? H : W, uh = o >= 5 ? W : H;
      ASSERT_EQ(d.layout.width, uw);
      ASSERT_EQ(d.layout.height, uh);
      for (int y = 0; y < uh; ++y)
        for (int x = 0; x < uw; ++x) {
          int sx, sy;
          stored_position(o, x, y, uw, uh, &sx, &sy);
          const uint8_t *p = &d.px[(size_t(y) * uw + x) * 4];
          ASSERT_EQ(p[2], stored_sample(sx, sy, 0, 8)) << x << "," << y;
          ASSERT_EQ(p[0], stored_sample(sx, sy, 2, 8));
        }
      // The comparison below walks both pictures with one index, which needs the reference to have
      // the same W x H shape; that does not hold for the transposing orientations.
      if (o > 4) continue;
      int rw = 0, rh = 0;
      std::vector<uint8_t> ref = rgba_of(file, dir.path(), &rw, &rh);
      ASSERT_FALSE(ref.empty());
      for (size_t i = 0; i < size_t(W) * H; ++i) {
        // The reference is red first and the decoded picture blue first, hence the crossed indices
        // 0 and 2.
        ASSERT_EQ(ref[i * 4], d.px[i * 4 + 2]) << i;
        ASSERT_EQ(ref[i * 4 + 2], d.px[i * 4]) << i;
      }
    }
  }
}

// Palette and 1-bit files come through libtiff's RGBA interface; a float file is refused.
TEST(TiffBandReader, OtherLayoutsThroughTheRgbaInterfaceOrRefused) {
  QTemporaryDir dir;
  QString bilevel = dir.path() + "/bw.tif";
  TIFF *t = TIFFOpen(bilevel.toLocal8Bit().constData(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 20);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // Twenty pixels take three bytes, the last four bits being padding. 0xF0 sets the first four
  // pixels and clears the next four.
  uint8_t line[3] = {0xF0, 0x0F, 0xA0};
  for (int y = 0; y < 3; ++y) TIFFWriteScanline(t, line, y, 0);
  TIFFClose(t);
  decoded d;
  // Two bytes a sample are asked for, yet the checks below index single bytes: the RGBA interface
  // yields 8 bits, four samples to a pixel.
  ASSERT_TRUE(decode(bilevel, 2, &d));
  EXPECT_FALSE(d.layout.direct);
  EXPECT_EQ(d.px[0], 0);       // a set bit of min-is-white is black
  EXPECT_EQ(d.px[4 * 4], 255); // the fifth pixel is clear
  EXPECT_EQ(d.px[3], 255);

  QString fl = dir.path() + "/float.tif";
  t = TIFFOpen(fl.toLocal8Bit().constData(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  float px[12] = {};
  TIFFWriteScanline(t, px, 0, 0);
  TIFFClose(t);
  EXPECT_FALSE(decode(fl, 1, &d));
}

// Damaged files fail cleanly, and their messages reach the handle's own callback.
TEST(TiffBandReader, TruncatedAndMalformedFilesFailWithoutCrashing) {
  QTemporaryDir dir;
  QString base = dir.path() + "/b.tif", lzw = dir.path() + "/l.tif";
  ASSERT_TRUE(write_base(base, kinds[3]));
  ASSERT_TRUE(run("tiffcp", {"-c", "lzw", "-t", "-w", "16", "-l", "16", base, lzw}));
  QFile f(lzw);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray all = f.readAll();
  f.close();
  // Static, so that the lambda can count without a capture; a capturing lambda would not convert
  // to the plain function pointer the sink takes.
  static int seen = 0;
  auto cb = [](const char *, const char *, void *) -> int { return ++seen; };
  // The cuts fall after the 8-byte header, shortly behind it, halfway through and just before the
  // end, so that the directory or the pixel data is missing in differing amounts.
  for (int cut : {8, 100, all.size() / 2, all.size() - 40}) {
    QString path = dir.path() + QString("/cut%1.tif").arg(cut);
    QFile o(path);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    QByteArray part = all.left(cut);
    o.write(part);
    o.close();
    tiff_error_sink sink;
    sink.callback = cb;
    TIFF *t = tiff_open_checked(path.toLocal8Bit().constData(), "r", &sink);
    // Refusing to open is a valid outcome for a cut file, as is a failing init or row; the loop
    // demands no particular one.
    if (!t) continue;
    tiff_band_reader r;
    bool ok = tiff_reader_init(&r, t, 1);
    // Room for five samples of two bytes a pixel, more than the four single bytes that an intact
    // file of this kind delivers.
    std::vector<uint8_t> row(size_t(W) * 5 * 2);
    for (int y = 0; ok && y < r.layout.height; ++y) ok = tiff_reader_get_row(&r, y, row.data());
    TIFFClose(t);
  }
  // Counted over all the cuts together: at least one of them must have reported through the sink's
  // callback.
  EXPECT_GT(seen, 0);
  // scrambled bytes after the header
  for (int seed = 1; seed <= 20; ++seed) {
    QByteArray bad = all;
    // Seeding by the loop counter lets a failing round be repeated on the same C library.
    srand(seed);
    // Offsets start at 8, so the header stays intact and the damage lands in the directory or the
    // tile data instead of being turned away at the signature.
    for (int i = 0; i < 40; ++i) bad[8 + rand() % (bad.size() - 8)] = char(rand());
    QString path = dir.path() + "/bad.tif";
    QFile o(path);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    o.write(bad);
    o.close();
    decoded d;
    // The result is ignored on purpose, since a scrambled file may still decode to wrong pixels;
    // the round passes if the call returns.
    decode(path, 1, &d);
  }
}

// The tile writer: BGRA rows become an RGB or RGBA TIFF that tiffinfo reads without a
// warning and tiff2rgba shows as written; no alpha is declared for three samples.
TEST(TileWriter, CacheTilesReadBackByLibtiffTools) {
  QTemporaryDir dir;
  for (int samples : {3, 4}) {
    SCOPED_TRACE(samples);
    // With 128 x 128 tiles this gives a 2 x 2 grid whose right tiles hold 72 columns and whose
    // bottom tiles hold 22 rows, so padding is exercised on both sides.
    const int w = 200, h = 150;
    QString path = dir.path() + QString("/t%1.tif").arg(samples);
    tiff_error_sink sink;
    TIFF *t = tiff_open_checked(path.toLocal8Bit().constData(), "w", &sink);
    ASSERT_TRUE(t);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // The predictor tag belongs to the LZW codec, so it can be set only after the compression has
    // been chosen above.
    TIFFSetField(t, TIFFTAG_PREDICTOR, 2);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    if (samples == 4) {
      uint16_t ex[1] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, ex);
    }
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 128);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 128);
    // The source rows have four bytes a pixel for both sample counts; with three samples the
    // writer has to drop the fourth, which is why the last argument stays 4.
    std::vector<uint8_t> rows(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int s = 0; s < 4; ++s) rows[(size_t(y) * w + x) * 4 + s] = uint8_t(s == 3 ? 255 : stored_sample(x, y, s, 8));
    // Rows are handed over one band of tiles at a time, from a multiple of 128. The second band
    // starts at row 128 and has min(128, 150 - 128) = 22 rows.
    for (int y = 0; y < h; y += 128)
      ASSERT_EQ(write_tiff_tiles(t, rows.data() + size_t(y) * w * 4, w, std::min(128, h - y), y, 128, 128, samples, 1,
                                 false, false, 4),
                0);
    TIFFClose(t);
    QString err;
    // With -D tiffinfo reads the image data as well as the directory, so damaged tiles would show
    // up too. Warnings do not change the exit code, hence the separate check that stderr is empty.
    ASSERT_TRUE(run("tiffinfo", {"-D", path}, &err));
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    int rw = 0, rh = 0;
    std::vector<uint8_t> ref = rgba_of(path, dir.path(), &rw, &rh);
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      ASSERT_EQ(ref[i * 4 + 0], rows[i * 4 + 2]) << i;
      ASSERT_EQ(ref[i * 4 + 2], rows[i * 4 + 0]) << i;
    }
  }
}

// Builds a black 8 x 8 JPEG in memory carrying the given profile, which libjpeg splits over as
// many APP2 markers as it needs.
std::vector<uint8_t> jpeg_with_profile(const std::vector<uint8_t> &profile) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  // The profile has to go in after jpeg_start_compress and before the first scanline, because
  // markers must precede the scan data.
  jpeg_write_icc_profile(&c, profile.data(), unsigned(profile.size()));
  uint8_t row[24] = {};
  for (int y = 0; y < 8; ++y) {
    JSAMPROW r[1] = {row};
    jpeg_write_scanlines(&c, r, 1);
  }
  jpeg_finish_compress(&c);
  // mem and size are final only after jpeg_finish_compress. The buffer was allocated by libjpeg
  // and destroying the compressor does not release it, so it is copied and then freed here.
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

// Profiles of one to three markers: the pieces joined equal libjpeg's own reading; a
// reordered pair joins in sequence order; broken numbering gives none.
TEST(JpegIccProfile, MarkersJoinedAsLibjpegReadsThem) {
  // A marker holds at most 65533 bytes, 14 of them the ICC header, leaving 65519 for the profile.
  // So 65519 just fits in one marker, and 150000 needs three: twice 65519 and a rest of 18962.
  for (size_t len : {size_t(100), size_t(65519), size_t(150000)}) {
    std::vector<uint8_t> profile(len);
    for (size_t i = 0; i < len; ++i) profile[i] = uint8_t(i * 31 + len);
    std::vector<uint8_t> file = jpeg_with_profile(profile);
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    // Has to come before jpeg_read_header, which otherwise skips the APP2 markers; the limit of
    // 0xFFFF keeps them at full length.
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    JOCTET *theirs = nullptr;
    unsigned their_len = 0;
    ASSERT_TRUE(jpeg_read_icc_profile(&d, &theirs, &their_len));
    unsigned our_len = 0;
    // This overload works from the saved marker list, which belongs to the decompressor, so it
    // runs before the destroy. The result is a separate buffer that the caller frees.
    uint8_t *ours = jpeg_read_icc_profile(d.marker_list, &our_len);
    ASSERT_TRUE(ours);
    ASSERT_EQ(our_len, their_len);
    EXPECT_EQ(memcmp(ours, theirs, our_len), 0);
    EXPECT_EQ(our_len, len);
    free(ours);
    free(theirs);
    jpeg_destroy_decompress(&d);
  }
  // hand-made markers
  auto marker = [](int seq, int n, std::vector<uint8_t> data) {
    // The 14-byte header: the identifier with its closing zero, then the piece's number counted
    // from 1, then the number of pieces.
    std::vector<uint8_t> m = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(seq), uint8_t(n)};
    m.insert(m.end(), data.begin(), data.end());
    return m;
  };
  // Owns the marker bytes and the list nodes. link() points the nodes into both vectors, so the
  // list is valid only while the chain lives and its vectors are unchanged.
  struct chain {
    std::vector<std::vector<uint8_t>> data;
    std::vector<jpeg_marker_struct> m;
    jpeg_saved_marker_ptr link() {
      m.resize(data.size());
      for (size_t i = 0; i < data.size(); ++i) {
        m[i].marker = JPEG_APP0 + 2;
        m[i].data = data[i].data();
        m[i].data_length = unsigned(data[i].size());
        m[i].original_length = m[i].data_length;
        m[i].next = i + 1 < data.size() ? &m[i + 1] : nullptr;
      }
      return m.empty() ? nullptr : &m[0];
    }
  };
  chain reordered{{marker(2, 2, {3, 4}), marker(1, 2, {1, 2})}, {}};
  unsigned n = 0;
  uint8_t *p = jpeg_read_icc_profile(reordered.link(), &n);
  ASSERT_TRUE(p);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  free(p);
  chain broken[] = {
      {{marker(1, 2, {1})}, {}},                       // a piece missing
      {{marker(1, 2, {1}), marker(1, 2, {2})}, {}},    // a number twice
      {{marker(0, 1, {1})}, {}},                       // sequence 0
      {{marker(1, 2, {1}), marker(2, 3, {2})}, {}},    // counts disagree
      {{marker(3, 2, {1})}, {}},                       // past the count
  };
  for (chain &c : broken) EXPECT_EQ(jpeg_read_icc_profile(c.link(), &n), nullptr);
}

TEST(SixteenToEight, HighBytesAndAnOpaqueFourth) {
  // Six samples are two pixels of three. Each keeps its high byte, so 0x00FF becomes 0 without
  // rounding up, and an opaque 255 follows each pixel, making eight bytes.
  const uint16_t rows[6] = {0x1234, 0xABCD, 0x00FF, 0xFF00, 0x0101, 0x8080};
  uint8_t *o = convert_16bit_rows_to_8bit(reinterpret_cast<const uint8_t *>(rows), 3, 2, 1);
  ASSERT_TRUE(o);
  EXPECT_EQ(std::vector<uint8_t>(o, o + 8), (std::vector<uint8_t>{0x12, 0xAB, 0x00, 255, 0xFF, 0x01, 0x80, 255}));
  free(o);
  // Two samples a pixel are refused with a null result, so there is nothing to free.
  EXPECT_EQ(convert_16bit_rows_to_8bit(reinterpret_cast<const uint8_t *>(rows), 2, 2, 1), nullptr);
}

// A damaged JPEG comes back as a failed call, not a jump over the caller.
TEST(JpegReader, DamagedFilesFail) {
  QTemporaryDir dir;
  std::vector<uint8_t> good = jpeg_with_profile(std::vector<uint8_t>(300, 7));
  // Two bytes leave just the start marker, and 40 end before any frame header, so neither can give
  // an image.
  for (size_t cut : {size_t(2), size_t(40), good.size() / 2}) {
    QString path = dir.path() + "/c.jpg";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char *>(good.data()), qint64(cut));
    f.close();
    jpeg_reader r;
    bool ok = jpeg_reader_open(&r, path.toLocal8Bit().constData()) && jpeg_reader_start(&r);
    std::vector<uint8_t> row(8 * 4);
    for (int y = 0; ok && y < 8; ++y) ok = jpeg_reader_read_row(&r, row.data());
    // Closing runs on each path, including after a failed open or start.
    jpeg_reader_close(&r);
    // The half file is left unjudged: libjpeg may fill in missing scan data with a mere warning,
    // so success and failure are both acceptable there. Half of this file is well over 100 bytes
    // because of the 300-byte profile and the tables.
    if (cut < 100) {
      EXPECT_FALSE(ok);
    }
  }
}

}  // namespace
