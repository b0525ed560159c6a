// test-labels: pdfsource
// The PDF source on documents made by MuPDF's mutool: page boxes against mutool info and
// mutool show, content margins against Ghostscript's bbox device, tiles and thumbnails
// against mutool draw, the A4 page's levels and tiles, size groups, page ranges,
// PostScript through Ghostscript under -dSAFER, output intents and ICC-based colour
// spaces against Argyll's iccdump, a 200-inch page, and the worker's road.
#include <gtest/gtest.h>

#include "support/pdf_fixture.h"
#include "support/worker_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <cmath>

#include "mosaicor/app/sources/worker.h"
#include "platform/pdf/pdflib.h"

namespace {

const char *const cmyk_icc = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char *const rgb_icc = "/usr/share/color/icc/ghostscript/default_rgb.icc";

// Ghostscript's bounds of what each page draws, in points from the page's lower-left
// corner as shown.
std::vector<pdf_rect> gs_bboxes(const QString &pdf) {
  QString out, err;
  EXPECT_TRUE(run_tool("gs", {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=bbox", pdf}, &out, &err));
  std::vector<pdf_rect> boxes;
  static const QRegularExpression line("%%HiResBoundingBox: ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)");
  for (auto it = line.globalMatch(err + out); it.hasNext();) {
    auto m = it.next();
    boxes.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(), m.captured(4).toDouble()});
  }
  return boxes;
}

// The margins (left, top, right, bottom, 1/100 inch) of a shown page of w x h points.
std::vector<double> margins_of(const pdf_rect &drawn, double w, double h) {
  return {drawn.left / 0.72, (h - drawn.top) / 0.72, (w - drawn.right) / 0.72, drawn.bottom / 0.72};
}

void expect_margins(const double got[4], const std::vector<double> &want, const char *what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[size_t(i)], 0.1) << what << " margin " << i;
}

// The media boxes mutool info lists, by page.
std::vector<pdf_rect> mutool_media_boxes(const QString &pdf) {
  QString out;
  EXPECT_TRUE(run_tool("mutool", {"info", "-M", pdf}, &out));
  std::vector<pdf_rect> boxes;
  static const QRegularExpression line("\\[ ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) ([-0-9.]+) \\]");
  for (auto it = line.globalMatch(out); it.hasNext();) {
    auto m = it.next();
    boxes.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(), m.captured(4).toDouble()});
  }
  return boxes;
}

// The profile's description as Argyll's iccdump reads it.
QString iccdump_description(const char *profile) {
  QString out;
  EXPECT_TRUE(run_tool("iccdump", {"-v", "3", "-t", "desc", profile}, &out));
  static const QRegularExpression text("0x0000: ([^\n]*)");
  return text.match(out).captured(1).trimmed();
}

void free_tile(page_tile *t) {
  if (!t) return;
  delete t->image;
  delete t;
}

// The largest difference of a channel between a tile and the reference's rows from
// first_row on.
int worst_difference(const QImage &tile, const QImage &reference, int first_row) {
  int worst = 0;
  for (int y = 0; y < tile.height(); ++y)
    for (int x = 0; x < tile.width(); ++x) {
      QRgb a = tile.pixel(x, y), b = reference.pixel(x, first_row + y);
      worst = qMax(worst, qMax(qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b)))));
    }
  return worst;
}

using PdfSource = pdf_machine;

// The A4 case: 2480 x 3507 at 300 dpi, 4960 x 7014 doubled, 599 dpi, levels 37 to 296,
// five tiles of 1392 rows and one of 1446; tiles at 296 and 148 dpi and the thumbnail;
// the page range of slot_read_pdf_document.
TEST_F(PdfSource, A4PageLevelsTilesAndRanges) {
  const QString page = "%%MediaBox 0 0 595 842\n0 0 1 rg 72 72 144 144 re f\n";
  QString path = make_pdf("a4.pdf", {page, page, page});
  // mutool create takes whole points only
  run_script(path, "var doc = new PDFDocument(scriptArgs[0]);\n"
                   "for (var i = 0; i < doc.countPages(); ++i) {\n"
                   "  var a = doc.newArray(); [0, 0, 595.276, 841.89].forEach(function (v) { a.push(v); });\n"
                   "  doc.findPage(i).put('MediaBox', a);\n"
                   "}\n"
                   "doc.save(scriptArgs[1]);\n");
  ASSERT_EQ(mutool_media_boxes(path)[0].right, 595.276);
  QString info;
  ASSERT_TRUE(run_tool("mutool", {"info", path}, &info));
  ASSERT_TRUE(info.contains("Pages: 3")) << info.toStdString();
  pdf_document *doc = nullptr;
  ASSERT_EQ(open(path, &doc), 0);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->page_count, 3);
  EXPECT_EQ(doc->doc_id, 1);
  EXPECT_EQ(doc->name, "a4.pdf");
  EXPECT_EQ(src->slot_read_pdf_document(2, 1, 1, 0), -1);
  ASSERT_EQ(src->slot_read_pdf_document(1, 0, 999, 0), 0);
  auto got = announced();
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[size_t(i)].code, 0x10000 | i);
    EXPECT_EQ(got[size_t(i)].page_number, i);
    EXPECT_EQ(got[size_t(i)].doc_id, 1);
    EXPECT_EQ(got[size_t(i)].name, "a4.pdf");
    EXPECT_EQ(got[size_t(i)].tile, QSize(620, 876));
  }
  imagefile_entry *e = src->entry_at(0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->file_width, 4960);
  EXPECT_EQ(e->file_height, 7014);
  EXPECT_EQ(e->tiles.width, 4960);
  EXPECT_NEAR(e->width_100, 826.77, 0.01);
  EXPECT_EQ(int(e->dpi), 599);
  ASSERT_EQ(e->tiles.num_levels, 4);
  const int levels[] = {37, 74, 148, 296};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(e->tiles.level_dpi[k], levels[k]);
  ASSERT_EQ(e->tiles.num_tiles, 5);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(e->tiles.tile_rows[k], 1392);
  EXPECT_EQ(e->tiles.tile_rows[4], 1446);
  EXPECT_EQ(e->tiles.tile_start[4], 5568);
  page_tile *t = nullptr;
  ASSERT_EQ(src->loadImageTile(0, 4, 296, &t), 0);
  EXPECT_EQ(t->image->size(), QSize(4960, 1446));
  // the blue square: 72 to 216 points from the bottom, 72 from the left
  const double px = 4960 / 595.276;
  QRgb in = t->image->pixel(int(100 * px), int((841.89 - 100) * px) - 5568);
  EXPECT_EQ(qBlue(in), 255);
  EXPECT_EQ(qRed(in), 0);
  EXPECT_EQ(t->image->pixel(int(300 * px), 10), qRgb(255, 255, 255));
  free_tile(t);
  ASSERT_EQ(src->loadImageTile(0, 1, 148, &t), 0);
  EXPECT_EQ(t->image->size(), QSize(2480, 696));
  free_tile(t);
}

// Tiles of every level and the thumbnail are MuPDF's own rendering of the same rows:
// mutool draw in bands of the tile's height gives the very pixels (MuPDF's edges fall a
// little differently in bands than on a whole page, by a few levels of the anti-aliasing);
// the last, longer tile is held against the whole page.
TEST_F(PdfSource, TilesMatchMutoolDraw) {
  QString path = make_pdf("small.pdf", {"%%MediaBox 0 0 144 108\n"
                                        "1 0 0 rg 10 10 60 40 re f\n"
                                        "0 0.5 0 rg 80 20 m 130 20 l 105 95 l f\n"
                                        "0 0 1 RG 3 w 5 100 m 139 60 l S\n"
                                        "0.2 0.4 0.6 rg 72 54 m 72 70 88 80 100 74 c 110 60 90 40 72 54 c f\n"});
  pdf_document *doc = nullptr;
  ASSERT_EQ(open(path, &doc), 0);
  ASSERT_EQ(src->slot_read_pdf_document(1, 1, 1, 0), 0);
  imagefile_entry *e = src->entry_at(0);
  ASSERT_TRUE(e);
  const tile_info &ti = e->tiles;
  ASSERT_EQ(ti.width, 1200);
  ASSERT_GE(ti.num_tiles, 2);
  const int top = ti.level_dpi[ti.num_levels - 1];
  for (int level = 0; level < ti.num_levels; ++level) {
    const int d = top / ti.level_dpi[level], width = ti.width / d;
    QImage banded = mutool_draw(path, width, ti.tile_rows[0] / d), whole = mutool_draw(path, width);
    ASSERT_EQ(banded.width(), width);
    for (int tile = 0; tile < ti.num_tiles; ++tile) {
      SCOPED_TRACE(testing::Message() << "level " << level << " tile " << tile);
      page_tile *t = nullptr;
      ASSERT_EQ(src->loadImageTile(0, tile, ti.level_dpi[level], &t), 0);
      ASSERT_EQ(t->image->width(), width);
      EXPECT_EQ(t->image->height(), ti.tile_rows[tile] / d);
      ASSERT_LE(ti.tile_start[tile] / d + t->image->height(), banded.height());
      if (tile < ti.num_tiles - 1) EXPECT_EQ(worst_difference(*t->image, banded, ti.tile_start[tile] / d), 0);
      else EXPECT_LE(worst_difference(*t->image, whole, ti.tile_start[tile] / d), 24);
      free_tile(t);
    }
  }
  auto got = announced();
  ASSERT_EQ(got.size(), 1u);
  // the thumbnail went with the announcement; the whole page at the lowest level again
  page_tile *t = nullptr;
  ASSERT_EQ(src->loadImageTile(0, 0, 0, &t), 0);
  EXPECT_EQ(t->image->size(), got[0].tile);
  EXPECT_EQ(worst_difference(*t->image, mutool_draw(path, t->image->width()), 0), 0);
  free_tile(t);
}

// Boxes as mutool reads them; margins from the MediaBox's edges, as Ghostscript's bbox
// device measures them, also where the box's corner is not at 0 and on a turned page.
TEST_F(PdfSource, BoxesAndMarginsOfShiftedAndTurnedPages) {
  QString path = make_pdf("boxes.pdf", {"%%MediaBox 100 100 712 892\n0 0 1 rg 150 180 300 400 re f\n",
                                        "%%MediaBox 0 0 300 400\n%%Rotate 90\n0 0 1 rg 50 100 20 30 re f\n"});
  run_script(path, "var doc = new PDFDocument(scriptArgs[0]);\n"
                   "var a = doc.newArray(); [120, 130, 700, 880].forEach(function (v) { a.push(v); });\n"
                   "doc.findPage(0).put('CropBox', a);\n"
                   "doc.save(scriptArgs[1]);\n");
  std::vector<pdf_rect> media = mutool_media_boxes(path);
  ASSERT_EQ(media.size(), 2u);
  QString crop;
  ASSERT_TRUE(run_tool("mutool", {"show", path, "pages/1/CropBox"}, &crop));
  std::vector<pdf_rect> drawn = gs_bboxes(path);
  ASSERT_EQ(drawn.size(), 2u);

  pdf_document *doc = nullptr;
  ASSERT_EQ(open(path, &doc), 0);
  ASSERT_EQ(src->slot_read_pdf_document(1, 1, 2, 0), 0);
  auto got = announced();
  ASSERT_EQ(got.size(), 2u);
  imagefile_entry *first = src->entry_at(0), *turned = src->entry_at(1);
  // the layer's boxes are the file's
  pdf_rect box, cut;
  ASSERT_EQ(pdfEditPage(doc->handle, 1), 0);
  ASSERT_EQ(pdfImportPageEx(doc->handle, 1, 1, 1), 0);
  ASSERT_EQ(pdfGetBBox(doc->handle, PDF_BOX_MEDIA, &box), 0);
  EXPECT_EQ(box.left, media[0].left);
  EXPECT_EQ(box.bottom, media[0].bottom);
  EXPECT_EQ(box.right, media[0].right);
  EXPECT_EQ(box.top, media[0].top);
  ASSERT_EQ(pdfGetBBox(doc->handle, PDF_BOX_CROP, &cut), 0);
  EXPECT_EQ(QString("[ %1 %2 %3 %4 ]").arg(cut.left).arg(cut.bottom).arg(cut.right).arg(cut.top), crop.simplified());
  EXPECT_EQ(pdfGetBBox(doc->handle, PDF_BOX_TRIM, &cut), PDF_ERR_NONE);
  pdfEndPage(doc->handle);
  EXPECT_NEAR(first->width_100, (media[0].right - media[0].left) / 0.72, 1e-9);
  EXPECT_NEAR(first->height_100, (media[0].top - media[0].bottom) / 0.72, 1e-9);
  expect_margins(got[0].margins, margins_of(drawn[0], 612, 792), "shifted");
  // turned by 90 degrees: shown 400 wide and 300 high
  EXPECT_NEAR(turned->width_100, 400 / 0.72, 1e-9);
  EXPECT_NEAR(turned->height_100, 300 / 0.72, 1e-9);
  EXPECT_EQ(turned->file_width, 2 * int(400 / 72.0 * 300));
  EXPECT_EQ(turned->orientation, 90);
  expect_margins(got[1].margins, margins_of(drawn[1], 400, 300), "turned");
}

// Pages of two sizes in turn fill two groups that keep each margin's minimum; a fourth
// size finds no group and takes its own content box.
TEST_F(PdfSource, SizeGroups) {
  QStringList pages = {"%%MediaBox 0 0 300 400\n0 0 0 rg 30 40 200 300 re f\n",
                       "%%MediaBox 0 0 400 300\n0 0 0 rg 60 20 300 200 re f\n",
                       "%%MediaBox 0 0 300 400\n0 0 0 rg 10 80 250 250 re f\n",
                       "%%MediaBox 0 0 400 300\n0 0 0 rg 50 50 250 240 re f\n"};
  QString alternating = make_pdf("alternating.pdf", pages);
  std::vector<pdf_rect> drawn = gs_bboxes(alternating);
  ASSERT_EQ(drawn.size(), 4u);
  pdf_document *doc = nullptr;
  ASSERT_EQ(open(alternating, &doc), 0);
  const double size[2][2] = {{300, 400}, {400, 300}};
  for (int g = 0; g < 2; ++g) {
    const pdf_size_group &group = doc->size_groups[g];
    EXPECT_EQ(group.count, 2);
    EXPECT_NEAR(group.width, size[g][0] / 0.72, 1e-9);
    EXPECT_NEAR(group.height, size[g][1] / 0.72, 1e-9);
    std::vector<double> a = margins_of(drawn[size_t(g)], size[g][0], size[g][1]);
    std::vector<double> b = margins_of(drawn[size_t(g + 2)], size[g][0], size[g][1]);
    double got[4] = {group.left, group.top, group.right, group.bottom};
    expect_margins(got, {qMin(a[0], b[0]), qMin(a[1], b[1]), qMin(a[2], b[2]), qMin(a[3], b[3])}, "group");
  }
  EXPECT_EQ(doc->size_groups[2].count, 0);
  ASSERT_EQ(src->slot_read_pdf_document(1, 1, 4, 0), 0);
  auto got = announced();
  ASSERT_EQ(got.size(), 4u);
  // every page of a size shows its group's margins
  EXPECT_NEAR(got[0].margins[0], doc->size_groups[0].left, 1e-9);
  EXPECT_NEAR(got[2].margins[0], doc->size_groups[0].left, 1e-9);
  EXPECT_NEAR(got[3].margins[1], doc->size_groups[1].top, 1e-9);

  QString four = make_pdf("four.pdf", {pages[0], pages[1], "%%MediaBox 0 0 200 200\n0 0 0 rg 20 20 100 100 re f\n",
                                       "%%MediaBox 0 0 500 250\n0 0 0 rg 70 30 100 150 re f\n"});
  drawn = gs_bboxes(four);
  ASSERT_EQ(drawn.size(), 4u);
  ASSERT_EQ(open(four, &doc), 0);
  for (int g = 0; g < 3; ++g) EXPECT_EQ(doc->size_groups[g].count, 1);
  ASSERT_EQ(src->slot_read_pdf_document(2, 4, 4, 0), 0);
  got = announced();
  ASSERT_EQ(got.size(), 5u);
  expect_margins(got[4].margins, margins_of(drawn[3], 500, 250), "fourth size");
}

std::vector<std::pair<QString, int>> progress_seen;
int record_progress(QString name, int percent, void *) {
  progress_seen.emplace_back(name, percent);
  return 0;
}

// PostScript and EPS go through Ghostscript into the cache folder (a.PS becomes
// a_000.pdf); a program that writes a file is stopped by -dSAFER and leaves nothing.
TEST_F(PdfSource, PostScriptIsConvertedSafely) {
  QFile ps(file("a.PS"));
  ASSERT_TRUE(ps.open(QIODevice::WriteOnly));
  ps.write("%!PS-Adobe-3.0\n0 0 1 setrgbcolor 72 72 100 100 rectfill showpage\n");
  ps.close();
  progress_seen.clear();
  pdf_document *doc = nullptr;
  ASSERT_EQ(src->slot_open_document(ps.fileName(), record_progress, nullptr, 0x1000, &doc, this), 0) << log_text();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->name, "a_000.pdf");
  EXPECT_EQ(doc->converted_path, cache + "/a_000.pdf");
  EXPECT_EQ(doc->page_count, 1);
  ASSERT_EQ(progress_seen.size(), 2u);
  EXPECT_EQ(progress_seen[0], std::make_pair(QString("a.PS"), 1));
  EXPECT_EQ(progress_seen[1], std::make_pair(QString("a.PS"), 100));
  ASSERT_TRUE(run_tool("mutool", {"info", doc->converted_path}));

  const QString victim = file("written-by-postscript.txt");
  QFile evil(file("evil.eps"));
  ASSERT_TRUE(evil.open(QIODevice::WriteOnly));
  evil.write(("%!PS\n(" + victim + ") (w) file dup (pwned) writestring closefile showpage\n").toUtf8());
  evil.close();
  EXPECT_EQ(src->slot_open_document(evil.fileName(), nullptr, nullptr, 0x1000, &doc, this), -222);
  EXPECT_FALSE(QFile::exists(victim));
  EXPECT_FALSE(QFile::exists(cache + "/evil_000.pdf"));
  EXPECT_EQ(src->document_count(), 1);
  EXPECT_NE(log_text().find("gs failed with result="), std::string::npos);

  // a hot-folder file's name loses the number of its cache copy
  QString numbered = make_pdf("report_007.pdf", {"%%MediaBox 0 0 100 100\n"});
  ASSERT_EQ(open(numbered, &doc, 0x1000 | 0x2), 0);
  EXPECT_EQ(doc->name, "report.pdf");
}

// The output intent's profile names the document's pages; without one, the one ICC-based
// colour space of the first page does; two such spaces name nothing.
TEST_F(PdfSource, ProfileNamesFromOutputIntentAndColourSpaces) {
  const QString content = "%%MediaBox 0 0 200 100\n/CS0 cs 1 0 0 sc 10 10 50 50 re f\n";
  QString intent = make_pdf("intent.pdf", {content});
  run_script(intent, "var doc = new PDFDocument(scriptArgs[0]);\n"
                     "var oi = doc.addObject({Type: 'OutputIntent', S: 'GTS_PDFX', OutputConditionIdentifier: 'x',\n"
                     "  DestOutputProfile: doc.addStream(readFile(scriptArgs[2]), {N: 4})});\n"
                     "var list = doc.newArray(); list.push(oi);\n"
                     "doc.getTrailer().get('Root').put('OutputIntents', list);\n"
                     "doc.save(scriptArgs[1]);\n",
             {cmyk_icc});
  const QString spaces_js = "var doc = new PDFDocument(scriptArgs[0]);\n"
                            "var page = doc.findPage(0), spaces = doc.newDictionary();\n"
                            "for (var i = 2; i < scriptArgs.length; ++i) {\n"
                            "  var cs = doc.newArray(); cs.push(doc.newName('ICCBased'));\n"
                            "  cs.push(doc.addStream(readFile(scriptArgs[i]), {N: 3}));\n"
                            "  spaces.put('CS' + (i - 2), cs);\n"
                            "}\n"
                            "var res = doc.newDictionary(); res.put('ColorSpace', spaces); page.put('Resources', res);\n"
                            "doc.save(scriptArgs[1]);\n";
  QString one = make_pdf("one.pdf", {content});
  run_script(one, spaces_js, {rgb_icc});
  QString two = make_pdf("two.pdf", {content});
  run_script(two, spaces_js, {rgb_icc, rgb_icc});

  const QString cmyk_name = iccdump_description(cmyk_icc), rgb_name = iccdump_description(rgb_icc);
  ASSERT_FALSE(cmyk_name.isEmpty());
  pdf_document *doc = nullptr;
  ASSERT_EQ(open(intent, &doc), 0);
  EXPECT_EQ(QString::fromUtf8(doc->intent_profile_name), cmyk_name);
  char name[128];
  int mode = -1;
  EXPECT_EQ(src->read_output_intent_name(doc, name, sizeof name, &mode), 0);
  EXPECT_EQ(mode, 1);  // not an RGB profile
  ASSERT_EQ(src->slot_read_pdf_document(1, 1, 1, 0), 0);
  EXPECT_EQ(announced().back().profile, cmyk_name);

  ASSERT_EQ(open(one, &doc), 0);
  EXPECT_EQ(QString::fromUtf8(doc->intent_profile_name), rgb_name);
  EXPECT_EQ(src->read_output_intent_name(doc, name, sizeof name, &mode), 0);
  EXPECT_EQ(mode, 0);
  ASSERT_EQ(open(two, &doc), 0);
  EXPECT_STREQ(doc->intent_profile_name, "");
  EXPECT_EQ(src->read_output_intent_name(doc, name, sizeof name, &mode), 1);
  // a name longer than the buffer is cut at a character's start
  ASSERT_EQ(open(one, &doc), 0);
  char small[8];
  EXPECT_EQ(src->read_output_intent_name(doc, small, sizeof small, &mode), -4);
  EXPECT_EQ(QString::fromUtf8(small), rgb_name.left(7));
}

// A page of 200 x 200 inches keeps its size but is drawn with fewer pixels per inch, so
// that no tile or thumbnail buffer holds more than 64 Mi pixels.
TEST_F(PdfSource, AHugePageLoadsWithinTheBufferCap) {
  QString path = make_pdf("banner.pdf", {"%%MediaBox 0 0 14400 14400\n0 0 1 rg 7000 7000 400 400 re f\n"});
  pdf_document *doc = nullptr;
  ASSERT_EQ(open(path, &doc), 0);
  ASSERT_EQ(src->slot_read_pdf_document(1, 1, 1, 0), 0);
  ASSERT_EQ(announced().size(), 1u);
  imagefile_entry *e = src->entry_at(0);
  ASSERT_TRUE(e);
  EXPECT_NEAR(e->width_100, 20000, 1e-6);
  EXPECT_NEAR(e->height_100, 20000, 1e-6);
  const tile_info &t = e->tiles;
  const qint64 cap = qint64(64) << 20;
  int rows = 0;
  for (int k = 0; k < t.num_tiles; ++k) rows = qMax(rows, t.tile_rows[k]);
  EXPECT_LE(qint64(t.width) * rows, cap);
  const QSize thumb = announced()[0].tile;
  EXPECT_LE(qint64(thumb.width()) * thumb.height(), cap);
  EXPECT_GT(thumb.width(), 1000);
  // the level a tile of the middle lies in still shows the square
  page_tile *tile = nullptr;
  ASSERT_EQ(src->loadImageTile(0, t.num_tiles / 2, t.level_dpi[0], &tile), 0);
  const int d = t.level_dpi[t.num_levels - 1] / t.level_dpi[0];
  EXPECT_EQ(tile->image->width(), t.width / d);
  free_tile(tile);
}

// Pages read before any worker registered the page callback (the high-resolution thread
// registers once the print job's pages are done) wait for it: the registration announces
// each once, with the import flags the window chose; a later read is announced at once, and
// a second registration repeats nothing.
TEST_F(PdfSource, PagesReadBeforeTheCallbackIsRegisteredArriveOnceWithTheirFlags) {
  src = std::make_unique<PDFSource>(nullptr, cache.toLatin1().constData(), QString());
  const QString page = "%%MediaBox 0 0 300 400\n0 0 0 rg 30 40 200 300 re f\n";
  pdf_document *doc = nullptr;
  ASSERT_EQ(open(make_pdf("early.pdf", {page, page, page}), &doc), 0);
  ASSERT_EQ(src->slot_read_pdf_document(doc->doc_id, 1, 2, 2), 0);
  EXPECT_TRUE(announced().empty());
  src->create_all_pages(false, record_page, this);
  auto got = announced();
  ASSERT_EQ(got.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(got[size_t(i)].page_number, i);
    EXPECT_EQ(got[size_t(i)].flags & 2, 2);
    // the thumbnail made by the read went with it
    EXPECT_GT(got[size_t(i)].tile.width(), 0);
  }
  ASSERT_EQ(src->slot_read_pdf_document(doc->doc_id, 3, 3, 2), 0);
  src->create_all_pages(false, record_page, this);
  got = announced();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].page_number, 2);
  EXPECT_EQ(got[2].flags & 2, 2);
}

// The worker's road: a dropped PDF is opened, the window is asked for its options, and the
// chosen pages arrive with the flags that came with the order.
TEST_F(PdfSource, WorkerOpensAndReadsPagesWithTheirFlags) {
  std::atomic<int> orientation{0};
  docstate doc;
  fill_a4_document(&doc, &orientation);
  printjobSource jobs(nullptr);
  gfxFileSource files(cache.toLatin1().constData());
  doc.sources[SOURCE_PRINTJOB] = &jobs;
  doc.sources[SOURCE_IMAGES] = &files;
  doc.sources[SOURCE_PDF] = src.get();
  {
    InputThread t(&doc, nullptr, 1);
    QObject::connect(&t, &InputThread::newPage, [&](page *p, int, int, image *) { doc.pages.append(p); });
    QSignalSpy options(t.work, &worker::request_PdfOptions);
    QSignalSpy errors(t.work, &worker::error_message);
    src->create_all_pages(false, worker_page_callback, t.work);
    const QString page = "%%MediaBox 0 0 300 400\n0 0 0 rg 30 40 200 300 re f\n";
    QString path = make_pdf("drop.pdf", {page, page, page});
    t.work->slot_loadExternalImage(path, 0x1000);
    ASSERT_EQ(options.count(), 1);
    auto *opened = options[0][0].value<pdf_document *>();
    ASSERT_TRUE(opened);
    t.work->slot_read_pdf_pages(opened->doc_id, 2, 3, 0x10);
    ASSERT_EQ(doc.images.size(), 2);
    for (int i = 0; i < 2; ++i) {
      const image *img = doc.images[i];
      EXPECT_EQ(img->source_id, SOURCE_PDF);
      EXPECT_EQ(img->display_name, "drop.pdf");
      EXPECT_EQ(img->document_id, opened->doc_id);
      EXPECT_EQ(img->pdf_page, i + 1);
      EXPECT_EQ(img->mode_flags, 0x10);
      EXPECT_NEAR(img->base_width, 300 / 0.72, 1e-9);
    }
    EXPECT_EQ(errors.count(), 0);
    // a file that is no PDF is said to be one that cannot be loaded
    QFile junk(file("junk.pdf"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("%PDF-1.4 nothing else");
    junk.close();
    t.work->slot_loadExternalImage(junk.fileName(), 0x1000);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors[0][1].toString().contains("Could not load pdf document"));
    EXPECT_EQ(options.count(), 1);
  }
}

}  // namespace
