// test-labels: imagefiles
// The image file source: readers chosen by content, resolution levels and tiles, cache
// copies read back by libtiff's tools, CMYK tiles against Little CMS's transicc, cache
// names, failed copies and damaged files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/worker_fixture.h"

#include "mosaicor/app/sources/image_file_source.h"
#include "mosaicor/app/sources/worker.h"

namespace {

// The file source and transicc both convert from this profile in the CMYK test, so the comparison
// needs the file to exist at this path.
const char *const cmyk_profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// True only when the program started, ended within 30 seconds, did not crash and returned 0. The
// two output strings are also filled when the exit code is not 0, so a caller can print the tool's
// message, but they stay untouched after a timeout.
bool run(const QString &program, const QStringList &args, QString *out = nullptr, QString *err = nullptr,
         const QByteArray &input = {}) {
  QProcess p;
  p.start(program, args);
  if (!input.isEmpty()) p.write(input);
  // A tool that reads standard input until its end, as transicc does here, would otherwise wait
  // for more until the timeout.
  p.closeWriteChannel();
  if (!p.waitForFinished(30000)) return false;
  if (out) *out = QString::fromLocal8Bit(p.readAllStandardOutput());
  if (err) *err = QString::fromLocal8Bit(p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// RGB rows are a diagonal ramp, CMYK rows are 255 in each sample. The unit is the JFIF one: 0 for
// an aspect ratio, 1 for dots per inch, 2 for dots per centimetre. A failed ASSERT leaves only
// this helper, and the calling test goes on.
void write_jpeg(const QString &path, int w, int h, bool cmyk, int density, int unit) {
  FILE *f = fopen(QFile::encodeName(path).constData(), "wb");
  ASSERT_TRUE(f);
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = unsigned(w);
  c.image_height = unsigned(h);
  c.input_components = cmyk ? 4 : 3;
  c.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // Needs the input colour space set above, and resets the header and density fields, so those are
  // filled in afterwards.
  jpeg_set_defaults(&c);
  // libjpeg's defaults leave the JFIF header out for CMYK, and the density would then not be
  // written.
  c.write_JFIF_header = TRUE;
  c.density_unit = uint8_t(unit);
  c.X_density = uint16_t(density);
  c.Y_density = uint16_t(density);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * c.input_components, 0);
  for (int y = 0; y < h; ++y) {
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(cmyk ? 255 : (i + y) & 255);
    JSAMPROW r[1] = {row.data()};
    jpeg_write_scanlines(&c, r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  fclose(f);
}

// an RGB or CMYK TIFF of known pixels, with an unassociated alpha as a last sample
void write_tiff(const QString &path, int w, int h, bool cmyk, int orientation = 1, float dpi = 0, int unit = 2,
                bool alpha = false) {
  TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
  ASSERT_TRUE(t);
  int spp = (cmyk ? 4 : 3) + (alpha ? 1 : 0);
  if (alpha) {
    uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  // Without a dpi the file carries no resolution tags at all.
  if (dpi > 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, dpi);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, dpi);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit);
  }
  std::vector<uint8_t> row(size_t(w) * spp);
  for (int y = 0; y < h; ++y) {
    // The tests recompute this pattern instead of keeping a reference image. Sample 2 of pixel (7,
    // 13) is 35 + 39 + 140 = 214; larger sums wrap, so sample 4 of pixel (39, 29) is 562 & 255 =
    // 50. An alpha sample follows the same rule. A change here must be repeated in each test that
    // compares pixels.
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s) row[size_t(x) * spp + s] = uint8_t((x * 5 + y * 3 + s * 70) & 255);
    ASSERT_GE(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 0);
  }
  TIFFClose(t);
}

// Each test gets its own folder, with the cache in a subfolder apart from the input files. Members
// are destroyed in reverse order, so the source goes before the temporary folder it writes to is
// removed.
struct ImageFiles : ::testing::Test {
  QTemporaryDir dir;
  QString cache;
  std::unique_ptr<gfxFileSource> src;
  void SetUp() override {
    ensure_application();
    cache = dir.path() + "/cache";
    QDir().mkpath(cache);
    src = std::make_unique<gfxFileSource>(cache.toLatin1().constData());
  }
  QString file(const QString &name) { return dir.path() + "/" + name; }
};

TEST_F(ImageFiles, A72DpiJpegIsLaidOutAtAQuarterAndGetsThreeLevels) {
  write_jpeg(file("p.jpg"), 1000, 1000, false, 72, 1);
  ASSERT_EQ(src->addImage(file("p.jpg"), nullptr, false, 1, 0), 0);
  imagefile_entry *e = src->entry_at(0);
  ASSERT_TRUE(e);
  // Sizes are in hundredths of an inch. 1000 pixels at 72 dpi are 1388.89, and a quarter of that
  // is 347.22. The same pixels on a quarter of the width give 288 dpi, and the levels double from
  // 72 up to that value.
  EXPECT_NEAR(e->width_100, 347.22, 0.01);
  EXPECT_EQ(int(e->dpi), 288);
  ASSERT_EQ(e->tiles.num_levels, 3);
  EXPECT_EQ(e->tiles.level_dpi[0], 72);
  EXPECT_EQ(e->tiles.level_dpi[1], 144);
  EXPECT_EQ(e->tiles.level_dpi[2], 288);
  EXPECT_TRUE(e->path.endsWith("/p_000.tif"));
  // per centimetre: 28.35 dots a cm are 72 dpi, so the same sizes
  write_jpeg(file("cm.jpg"), 1000, 1000, false, 200, 2);
  ASSERT_EQ(src->addImage(file("cm.jpg"), nullptr, false, 1, 0), 0);
  // 200 dots a centimetre are 508 dpi, so 1000 pixels come to 196.85 hundredths of an inch.
  EXPECT_NEAR(src->entry_at(1)->file_width_100, 1000 * 100 / (200 * 2.54), 0.01);
  // unit 0 is an aspect ratio, not a resolution
  write_jpeg(file("aspect.jpg"), 1000, 1000, false, 300, 0);
  ASSERT_EQ(src->addImage(file("aspect.jpg"), nullptr, false, 1, 0), 0);
  // Zero stands for a file that states no size of its own.
  EXPECT_EQ(src->entry_at(2)->file_width_100, 0);
}

TEST_F(ImageFiles, Levels400And8PixelImages) {
  QImage a(400, 400, QImage::Format_RGB32);
  a.fill(Qt::red);
  a.setDotsPerMeterX(0);
  ASSERT_TRUE(a.save(file("a.png")));
  ASSERT_EQ(src->addImage(file("a.png"), nullptr, false, 1, 0), 0);
  imagefile_entry *e = src->entry_at(0);
  EXPECT_EQ(e->tiles.num_levels, 1);
  EXPECT_EQ(e->tiles.num_tiles, 5);
  QImage b(8, 8, QImage::Format_RGB32);
  b.fill(Qt::blue);
  ASSERT_TRUE(b.save(file("b.png")));
  write_tiff(file("tiny.tif"), 8, 8, false);
  for (const char *name : {"b.png", "tiny.tif"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(src->addImage(file(name), nullptr, false, 1, 0), 0);
    // A new image is appended, so the one just added is the last page.
    e = src->entry_at(src->get_num_pages() - 1);
    // Even 8 pixels must give a resolution of at least 1 and a width above zero, both through Qt's
    // reader and through the TIFF one.
    EXPECT_GE(e->dpi, 1);
    EXPECT_GE(e->tiles.level_dpi[0], 1);
    EXPECT_GT(e->width_100, 0);
    page_tile *t = nullptr;
    ASSERT_EQ(src->loadImageTile(src->get_num_pages() - 1, 0, 0, &t), 0);
    EXPECT_EQ(t->image->width(), 8);
    // The caller owns both the tile record and its image. Deleting the record does not free the
    // image, so the image goes first, while it can still be reached.
    delete t->image;
    delete t;
  }
}

// An RGB TIFF of 2561 rows: the cache copy is a tiled LZW TIFF that tiffinfo reads
// without a word and tiff2rgba shows with the source's pixels; 2560 rows make one band.
TEST_F(ImageFiles, CacheCopiesReadBackByLibtiffTools) {
  // 2560 is 20 cache tiles of 128 rows. One more row starts a new row of tiles and a second band
  // that is a single row high.
  for (int h : {2560, 2561}) {
    SCOPED_TRACE(h);
    QString name = file(QString("tall%1.tif").arg(h));
    write_tiff(name, 70, h, false, 1, 300, RESUNIT_INCH);
    ASSERT_EQ(src->addImage(name, nullptr, false, 1, 0), 0);
    imagefile_entry *e = src->entry_at(src->get_num_pages() - 1);
    ASSERT_TRUE(e->thumbnail);
    QString out, err;
    ASSERT_TRUE(run("tiffinfo", {e->path}, &out, &err));
    // libtiff's tools can print warnings and still return 0, so the exit code alone would not show
    // a flawed copy.
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    EXPECT_TRUE(out.contains("Tile Width: 128")) << out.toStdString();
    EXPECT_FALSE(out.contains("Extra Samples")) << out.toStdString();
    QString rgba = file("rgba.tif");
    // Both heights write to the same output name.
    QFile::remove(rgba);
    // Uncompressed output lets the loop below jump from row 2 to row 2559, and read that row twice
    // when the height is 2560. Compressed rows would have to be read in sequence.
    ASSERT_TRUE(run("tiff2rgba", {"-c", "none", e->path, rgba}, nullptr, &err)) << err.toStdString();
    TIFF *t = TIFFOpen(QFile::encodeName(rgba).constData(), "r");
    ASSERT_TRUE(t);
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
    // The rows checked are the first three, the last of the first band and the last of the image,
    // which for 2561 rows is the only one in the second band. tiff2rgba writes four bytes a pixel,
    // hence the step of 4, and the alpha is not compared.
    for (int y : {0, 1, 2559, h - 1}) {
      ASSERT_EQ(TIFFReadScanline(t, line.data(), uint32_t(y), 0), 1);
      for (int x = 0; x < 70; ++x)
        for (int s = 0; s < 3; ++s) ASSERT_EQ(line[size_t(x) * 4 + s], (x * 5 + y * 3 + s * 70) & 255) << x << "," << y;
    }
    TIFFClose(t);
  }
}

// A CMYK TIFF with alpha is copied with its five samples and the alpha declared, and
// tiffinfo reads the copy without a word; every sample is the source's.
TEST_F(ImageFiles, CmykAlphaCacheCopyReadBackByTiffinfo) {
  write_tiff(file("ca.tif"), 40, 30, true, 1, 300, RESUNIT_INCH, true);
  ASSERT_EQ(src->addImage(file("ca.tif"), nullptr, false, 1, 0), 0);
  imagefile_entry *e = src->entry_at(0);
  ASSERT_TRUE(e->cmyk && e->has_alpha);
  QString out, err;
  ASSERT_TRUE(run("tiffinfo", {e->path}, &out, &err));
  EXPECT_TRUE(err.isEmpty()) << err.toStdString();
  EXPECT_TRUE(out.contains("Samples/Pixel: 5")) << out.toStdString();
  EXPECT_TRUE(out.contains("Extra Samples: 1<unassoc-alpha>")) << out.toStdString();
  EXPECT_TRUE(out.contains("separated")) << out.toStdString();
  TIFF *t = TIFFOpen(QFile::encodeName(e->path).constData(), "r");
  ASSERT_TRUE(t);
  std::vector<uint8_t> tile(size_t(TIFFTileSize(t)));
  // 40 by 30 pixels fit into one 128 by 128 tile, so tile 0 holds the whole image.
  ASSERT_GT(TIFFReadEncodedTile(t, 0, tile.data(), tmsize_t(tile.size())), 0);
  // Rows in the buffer are 128 pixels apart, the tile's width and not the image's 40. Sample 4 of
  // pixel (23, 17) is at (17 * 128 + 23) * 5 + 4 = 10999 and holds 446 & 255 = 190.
  for (int y : {0, 17, 29})
    for (int x : {0, 23, 39})
      for (int s = 0; s < 5; ++s)
        ASSERT_EQ(tile[size_t(y * 128 + x) * 5 + size_t(s)], (x * 5 + y * 3 + s * 70) & 255) << x << "," << y << "," << s;
  TIFFClose(t);
}

// Shared between the callback and its test, which clears it before the copy starts.
std::vector<int> progress_values;
int record_progress(QString, int percent, void *) {
  progress_values.push_back(percent);
  return 0;
}

// A copy of 5000 rows reports 0 as it starts, then the share written after each chunk of
// 128 rows (0, 2, 5, ...), and 101 when it is done.
TEST_F(ImageFiles, ProgressOfAFiveThousandRowCopy) {
  write_tiff(file("long.tif"), 8, 5000, false);
  progress_values.clear();
  ASSERT_EQ(src->slot_addExternalImage(file("long.tif"), record_progress, nullptr, 0, nullptr), 0);
  // 5000 rows make 40 chunks, the last one partly filled: 1 report at the start, 40 for the chunks
  // and 1 at the end are 42.
  ASSERT_EQ(progress_values.size(), 1u + (5000 + 127) / 128 + 1);
  const std::vector<int> start(progress_values.begin(), progress_values.begin() + 5);
  // After the starting 0, the chunk reports count the rows before each chunk: 0, 128, 256 and 384
  // of 5000 give 0, 2, 5 and 7 percent, rounded down.
  EXPECT_EQ(start, (std::vector<int>{0, 0, 2, 5, 7}));
  // 101 lies above any percentage, so the end cannot be confused with a nearly finished copy. The
  // last chunk's report is only 99, from 4992 rows.
  EXPECT_EQ(progress_values.back(), 101);
  EXPECT_EQ(progress_values[progress_values.size() - 2], 4992 * 100 / 5000);
  EXPECT_TRUE(std::is_sorted(progress_values.begin(), progress_values.end()));
}

// The export plug-in's name of the document (tag 50827, UTF-8) names the image before
// the DocumentName does.
TEST_F(ImageFiles, OriginalFileNameTagNamesTheImage) {
  write_tiff(file("hot_001.tif"), 16, 16, false);
  TIFF *t = TIFFOpen(QFile::encodeName(file("hot_001.tif")).constData(), "r+");
  ASSERT_TRUE(t);
  // The tag holds counted bytes, and the count includes the closing zero: 18 characters, 19 bytes
  // in UTF-8 because of the ß, 20 with the zero. The name read back must come without it.
  const QByteArray name = QString::fromUtf8("Entwurf Straße.psd").toUtf8() + '\0';
  TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "other name");
  TIFFSetField(t, TIFFTAG_ORIGINALRAWFILENAME, int(name.size()), name.constData());
  // Writes the changed directory back into the existing file; the pixels stay as they were.
  ASSERT_TRUE(TIFFRewriteDirectory(t));
  TIFFClose(t);
  QString out;
  ASSERT_TRUE(run("tiffinfo", {file("hot_001.tif")}, &out));
  // Makes sure the tag really reached the file before the source is tested on it. tiffinfo may
  // show it by number or by name, depending on whether its libtiff knows the tag.
  ASSERT_TRUE(out.contains("50827") || out.contains("OriginalRawFileName")) << out.toStdString();
  ASSERT_EQ(src->addImage(file("hot_001.tif"), nullptr, false, 1, 0), 0);
  EXPECT_EQ(src->entry_at(0)->name, QString::fromUtf8("Entwurf Straße.psd"));
  write_tiff(file("plain.tif"), 16, 16, false);
  ASSERT_EQ(src->addImage(file("plain.tif"), nullptr, false, 1, 0), 0);
  // With neither tag present, the file's own name is used.
  EXPECT_EQ(src->entry_at(1)->name, "plain.tif");
}

// Orientation 6 means the stored rows run down the upright picture from its right edge, so width
// and height change places: 30 by 20 becomes 20 by 30.
TEST_F(ImageFiles, TurnedTiffsAreCopiedUpright) {
  write_tiff(file("o6.tif"), 30, 20, false, 6);
  ASSERT_EQ(src->addImage(file("o6.tif"), nullptr, false, 1, 0), 0);
  imagefile_entry *e = src->entry_at(0);
  EXPECT_EQ(e->full_width, 20);
  EXPECT_EQ(e->full_height, 30);
  page_tile *t = nullptr;
  ASSERT_EQ(src->loadImageTile(0, 0, 0, &t), 0);
  // upright (x, y) is stored (y, W - 1 - x)
  QRgb p = t->image->pixel(0, 0);
  // Upright (0, 0) comes from stored (0, 19), so red is 57. A copy left unturned would give 0
  // here.
  EXPECT_EQ(qRed(p), (0 * 5 + 19 * 3) & 255);
  delete t->image;
  delete t;
}

// A CMYK TIFF without profile goes through the default CMYK profile: its tiles match
// transicc's conversion of the same samples.
TEST_F(ImageFiles, CmykTilesMatchTransicc) {
  {
    // Path and flag change together under the source's mutex. The inner block releases it before
    // the source is called again, since those calls may need the lock themselves.
    QMutexLocker hold(&src->mutex);
    src->cmyk_profile_path = cmyk_profile;
    src->profile_changed = true;
  }
  write_tiff(file("c.tif"), 40, 30, true);
  ASSERT_EQ(src->addImage(file("c.tif"), nullptr, false, 1, 0), 0);
  page_tile *t = nullptr;
  ASSERT_EQ(src->loadImageTile(0, 0, 0, &t), 0);
  // A width of 40 shows that the tile is not scaled, so its pixel (x, y) can be compared with the
  // sample written at (x, y).
  ASSERT_EQ(t->image->width(), 40);
  QByteArray input;
  const int xs[] = {0, 7, 39}, ys[] = {0, 13, 29};
  for (int y : ys)
    for (int x : xs) {
      // transicc takes ink values in percent. The first sample of pixel (7, 13) is 35 + 39 = 74 of
      // 255, sent as about 29.02.
      for (int s = 0; s < 4; ++s) input += QByteArray::number(((x * 5 + y * 3 + s * 70) & 255) * 100.0 / 255) + " ";
      input += "\n";
    }
  QString out;
  ASSERT_TRUE(run("transicc", {"-i", cmyk_profile, "-o", "*sRGB", "-t", "0", "-n"}, &out, nullptr, input));
  QStringList lines = out.split('\n', Qt::SkipEmptyParts);
  // Three rows of three points give nine results. Anything printed ahead of them is dropped, and
  // the rest is read in the order the points were sent.
  lines = lines.mid(lines.size() - 9);
  int i = 0;
  for (int y : ys)
    for (int x : xs) {
      QStringList v = lines[i++].simplified().split(' ');
      QRgb p = t->image->pixel(x, y);
      // An 8-bit pixel cannot hold a result outside 0 to 255, so the expected value is limited in
      // the same way.
      auto clamp = [](double d) { return qBound(0.0, d, 255.0); };
      EXPECT_NEAR(qRed(p), clamp(v[0].toDouble()), 4) << x << "," << y;
      EXPECT_NEAR(qGreen(p), clamp(v[1].toDouble()), 4);
      EXPECT_NEAR(qBlue(p), clamp(v[2].toDouble()), 4);
    }
  EXPECT_TRUE(src->entry_at(0)->default_profile);
  delete t->image;
  delete t;
}

// The reader is chosen by content: a PNG in a folder named ".tif", and a CMYK JPEG named
// ".JPG" keeps its CMYK; a CMYK JPEG pixel of (0, 0, 0, 255) is stored as its complement.
TEST_F(ImageFiles, ReaderChosenByContent) {
  QDir().mkpath(file("x.tif"));
  QImage a(16, 16, QImage::Format_RGB32);
  a.fill(Qt::green);
  ASSERT_TRUE(a.save(file("x.tif/a.png"), "PNG"));
  EXPECT_EQ(image_kind_of(file("x.tif/a.png")), IMAGE_KIND_QT);
  ASSERT_EQ(src->addImage(file("x.tif/a.png"), nullptr, false, 1, 0), 0);
  write_jpeg(file("c.JPG"), 16, 16, true, 300, 1);
  EXPECT_EQ(image_kind_of(file("c.JPG")), IMAGE_KIND_JPEG);
  ASSERT_EQ(src->addImage(file("c.JPG"), nullptr, false, 1, 0), 0);
  imagefile_entry *e = src->entry_at(1);
  EXPECT_TRUE(e->cmyk);
  TIFF *t = TIFFOpen(QFile::encodeName(e->path).constData(), "r");
  ASSERT_TRUE(t);
  std::vector<uint8_t> tile(size_t(TIFFTileSize(t)));
  ASSERT_GT(TIFFReadEncodedTile(t, 0, tile.data(), tmsize_t(tile.size())), 0);
  EXPECT_EQ(tile[0], 0);  // written 255 for every sample, stored inverted by libjpeg's convention
  TIFFClose(t);
}

TEST_F(ImageFiles, CacheNamesAndFailedCopies) {
  // An empty file is enough to occupy a cache name.
  QFile(cache + "/photo_000.tif").open(QIODevice::WriteOnly);
  write_jpeg(file("photo_003.jpg"), 20, 20, false, 300, 1);
  ASSERT_EQ(src->addImage(file("photo_003.jpg"), nullptr, false, 1, 0), 0);
  // The source's trailing _003 is dropped before numbering, so the stem is "photo"; 000 is taken
  // and 001 is the first free number.
  EXPECT_EQ(QFileInfo(src->entry_at(0)->path).fileName(), "photo_001.tif");
  for (int n = 0; n < 1000; ++n) QFile(cache + QString::asprintf("/many_%03d.tif", n)).open(QIODevice::WriteOnly);
  QString next = unique_cache_path(cache, "many.png", "tif");
  // Three digits are a minimum width, not a limit: with 000 to 999 taken, the number grows to
  // four.
  EXPECT_EQ(QFileInfo(next).fileName(), "many_1000.tif");
  // a cache folder that cannot be written: the error comes back and nothing is listed
  gfxFileSource nowhere((dir.path() + "/missing/folder").toLatin1().constData());
  EXPECT_EQ(nowhere.addImage(file("photo_003.jpg"), nullptr, false, 1, 0), -1);
  EXPECT_EQ(nowhere.get_num_pages(), 0);
}

TEST_F(ImageFiles, DamagedFilesAreRefusedWithoutCrashing) {
  write_tiff(file("good.tif"), 50, 300, false);
  write_jpeg(file("good.jpg"), 50, 300, false, 300, 1);
  for (const char *name : {"good.tif", "good.jpg"}) {
    QFile f(file(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray all = f.readAll();
    // The cuts leave 4 bytes, 30 bytes, a third of the file, and all but the last 10 bytes, which
    // costs the TIFF part of the directory written after its pixels and the JPEG its end marker.
    for (int cut : {4, 30, int(all.size() / 3), int(all.size()) - 10}) {
      QString path = file(QString("cut%1_%2").arg(cut).arg(name));
      QFile o(path);
      ASSERT_TRUE(o.open(QIODevice::WriteOnly));
      o.write(all.left(cut));
      o.close();
      int before = src->get_num_pages();
      int r = src->addImage(path, nullptr, false, 1, 0);
      // A shortened file may still be accepted, as far as its reader can make use of it. What must
      // hold is that a refused one leaves no page behind.
      if (r != 0) {
        EXPECT_EQ(src->get_num_pages(), before);
      }
    }
  }
  QFile junk(file("junk.png"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not an image at all");
  junk.close();
  // The .png suffix does not help a file whose content no reader recognises.
  EXPECT_EQ(src->addImage(file("junk.png"), nullptr, false, 1, 0), IMAGE_UNREADABLE);
}

TEST_F(ImageFiles, TileErrorsAndManyImagesKeepFewHandles) {
  write_tiff(file("m.tif"), 20, 20, false);
  // The same file may be added repeatedly; each time it becomes a page of its own.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(src->addImage(file("m.tif"), nullptr, false, 1, 0), 0);
  for (int i = 0; i < 40; ++i) {
    page_tile *t = nullptr;
    ASSERT_EQ(src->loadImageTile(i, 1, 0, &t), 0);
    delete t->image;
    delete t;
  }
  // 40 images were read, more than the limit of 32, so a source that kept a handle open for each
  // would fail here.
  EXPECT_LE(src->open_handles(), 32);
  page_tile *t = nullptr;
  imagefile_entry *e = src->entry_at(0);
  // Tile numbers start at 0, so the tile count is the first number out of range. A bad tile or
  // page gives -1, while a resolution above the highest level gives -2.
  EXPECT_EQ(src->loadImageTile(0, e->tiles.num_tiles, 0, &t), -1);
  EXPECT_EQ(src->loadImageTile(0, 0, e->tiles.level_dpi[e->tiles.num_levels - 1] + 1, &t), -2);
  EXPECT_EQ(src->loadImageTile(99, 0, 0, &t), -1);
}

}  // namespace

namespace {

// The road of a file the user opens: the worker hands it to the real image source, whose
// page becomes an image of the document with the copy's thumbnail; a file no reader takes
// is reported as such.
TEST(ImageFilesRoad, WorkerLoadsAFileThroughTheImageSource) {
  ensure_application();
  QTemporaryDir dir;
  std::atomic<int> orientation{0};
  docstate doc;
  fill_a4_document(&doc, &orientation);
  printjobSource jobs(nullptr);
  gfxFileSource files(dir.path().toLatin1().constData());
  fake_file_source pdfs(SOURCE_PDF);
  doc.sources[SOURCE_PRINTJOB] = &jobs;
  doc.sources[SOURCE_IMAGES] = &files;
  doc.sources[SOURCE_PDF] = &pdfs;
  // Declared after the document and the sources, so it is destroyed before them. The thread is
  // never started: the slot below is called directly and has done its work when it returns.
  InputThread t(&doc, nullptr, 1);
  // Takes the window's part by adding each announced page to the document.
  QObject::connect(&t, &InputThread::newPage, [&](page *p, int, int, image *) { doc.pages.append(p); });
  QSignalSpy errors(t.work, &worker::error_message);
  // Comes before the load, while the source is still empty, and hands it the callback and the
  // worker through which pages are delivered.
  ASSERT_EQ(files.create_all_pages(false, worker_page_callback, t.work), 0);
  // The temporary folder itself is the cache here, so the input files get a subfolder.
  QDir().mkpath(dir.path() + "/in");
  QString path = dir.path() + "/in/w.tif";
  write_tiff(path, 600, 300, false, 1, 300, RESUNIT_INCH);
  t.work->slot_loadExternalImage(path, 0);
  ASSERT_EQ(errors.count(), 0);
  ASSERT_EQ(doc.images.size(), 1);
  image *img = doc.images[0];
  EXPECT_EQ(img->display_name, QStringLiteral("w.tif"));
  EXPECT_EQ(img->source_id, SOURCE_IMAGES);
  EXPECT_EQ(img->file_pixel_width, 600);
  // 600 pixels at 300 dpi are 2 inches, or 200 hundredths.
  EXPECT_NEAR(img->file_width, 200, 0.01);
  EXPECT_TRUE(QFile::exists(dir.path() + "/w_000.tif"));
  QFile junk(dir.path() + "/in/junk.png");
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("no picture");
  junk.close();
  t.work->slot_loadExternalImage(junk.fileName(), 0);
  ASSERT_EQ(errors.count(), 1);
  // Argument 1 of the signal is the text, argument 0 the title.
  EXPECT_TRUE(errors[0][1].toString().contains("Image file format is not supported"));
  EXPECT_EQ(doc.images.size(), 1);
}

}  // namespace
