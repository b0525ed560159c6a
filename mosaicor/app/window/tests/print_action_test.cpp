// test-labels: windowprint threads
// The window's print action: the page range and parity; sheets of a print job, a loaded
// TIFF and a loaded PDF page, cropped and turned, printed through the monitor and the
// engine to the image printer and read back with libtiff against Ghostscript's and
// MuPDF's renders of the sources; the reverse order; a job file that cannot be written;
// Print + Exit cancelled.
#include <gtest/gtest.h>

#include "support/window_fixture.h"

#include <sys/resource.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>

#include "mosaicor/app/print/printmonitor.h"
#include "mosaicor/app/sources/image_file_source.h"
#include "mosaicor/app/sources/pdf_source.h"
#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/widgets/sourcelist.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"
#include "platform/win32_ui.h"

namespace {

using rendertest::image;

// Two 4 x 3 inch pages, their marks in the lower left 2 x 1.5 inches, no two quarters
// of that alike: coloured bars and the page number as a block count.
std::string two_pages() {
  std::string ps = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 288 216\n%%Pages: 2\n<< /PageSize [288 216] >> setpagedevice\n";
  for (int p = 1; p <= 2; ++p) {
    ps += "%%Page: " + std::to_string(p) + " " + std::to_string(p) + "\n";
    ps += "1 0 0 setrgbcolor 0 0 72 54 rectfill\n";
    ps += "0 0.6 0.2 setrgbcolor 72 54 72 54 rectfill\n";
    ps += "0.1 0.2 0.9 setrgbcolor 10 70 30 20 rectfill\n";
    for (int b = 0; b < p; ++b) ps += "0 0 0 setrgbcolor " + std::to_string(90 + 12 * b) + " 10 8 8 rectfill\n";
    ps += "showpage\n";
  }
  return ps + "%%EOF\n";
}

// A one-inch square at 150 dpi in four colours, so a turn shows.
image quarters() {
  image img;
  img.width = img.height = 150;
  img.data.resize(150 * 150 * 3);
  const uint8_t colours[4][3] = {{230, 40, 40}, {40, 200, 60}, {40, 60, 220}, {240, 220, 40}};
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 150; ++x) {
      const uint8_t *c = colours[(y >= 75) * 2 + (x >= 75)];
      std::copy(c, c + 3, img.data.begin() + (y * 150 + x) * 3);
    }
  return img;
}

// A one-inch PDF page in four colours, their edges on whole pixels at 150 dpi.
const char k_pdf_page[] =
    "%!PS\n<< /PageSize [72 72] >> setpagedevice\n"
    "0.9 0.5 0.1 setrgbcolor 0 36 36 36 rectfill\n0.2 0.7 0.7 setrgbcolor 36 36 36 36 rectfill\n"
    "0.5 0.1 0.6 setrgbcolor 0 0 36 36 rectfill\n0.1 0.1 0.1 setrgbcolor 36 0 36 36 rectfill\nshowpage\n";

// pastes the source at (x, y) of the sheet
void paste(image &sheet, const image &src, int x, int y) {
  for (int j = 0; j < src.height; ++j)
    for (int i = 0; i < src.width; ++i) {
      if (x + i < 0 || y + j < 0 || x + i >= sheet.width || y + j >= sheet.height) continue;
      const uint8_t *s = src.at(i, j);
      uint8_t *d = sheet.data.data() + ((size_t(y + j) * sheet.width) + x + i) * 3;
      std::copy(s, s + 3, d);
    }
}

// The printed page against the sheet: each colour of the sheet goes through the
// printer's tables to one printed colour (the one most of its pixels got); `misprinted`
// is the share of pixels further than a small step from it, `psnr` the peak signal to
// noise ratio of the print against the sheet in its printed colours. Two colours of the
// sheet that print alike make the whole page misprinted: a blank or misplaced print
// would otherwise pass.
struct match {
  double misprinted = 1.0;
  double psnr = 0.0;
};
match compare(const image &sheet, const image &printed, int dx, int dy) {
  std::map<uint32_t, std::map<uint32_t, size_t>> seen;
  auto key = [](const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; };
  auto inside = [&](int x, int y) { return x + dx < sheet.width && y + dy < sheet.height; };
  for (int y = 0; y < printed.height; ++y)
    for (int x = 0; x < printed.width; ++x)
      if (inside(x, y)) ++seen[key(sheet.at(x + dx, y + dy))][key(printed.at(x, y))];
  std::map<uint32_t, uint32_t> to;
  std::map<uint32_t, uint32_t> taken;  // printed colour -> the sheet colour of many pixels that got it
  for (auto &[from, counts] : seen) {
    auto most = std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; });
    to[from] = most->first;
    size_t all = 0;
    for (auto &c : counts) all += c.second;
    if (all >= 200 && !taken.emplace(most->first, from).second) return {};
  }
  size_t faults = 0, all = 0;
  double squares = 0;
  for (int y = 0; y < printed.height; ++y)
    for (int x = 0; x < printed.width; ++x) {
      if (!inside(x, y)) continue;
      ++all;
      const uint32_t want = to[key(sheet.at(x + dx, y + dy))], got = key(printed.at(x, y));
      bool off = false;
      for (int s = 0; s < 24; s += 8) {
        const int d = int((want >> s) & 0xFF) - int((got >> s) & 0xFF);
        squares += double(d) * d;
        off = off || std::abs(d) > 24;
      }
      faults += off;
    }
  if (!all) return {};
  const double mse = squares / (3.0 * double(all));
  return {double(faults) / double(all), mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0};
}

struct print_action_test : windowtest::window_test {
  std::unique_ptr<QGraphicsScene> scene;
  qvfilter_args args;
  std::string ps, output;
  std::unique_ptr<Main> m;

  void SetUp() override {
    window_test::SetUp();
    add_printer();
    scene = std::make_unique<QGraphicsScene>();
    qvfilter_default_args(&args);
    ps = file("job.ps", two_pages());
    output = root + "/out.tif";
    args.psfile = ps.c_str();
    args.options = "PrinterDriver=Image_TIFF Resolution=150x150dpi CustomPageSize=4000x3000";
    args.output_mode = QVFILTER_OUT_FILE;
    args.output = output.c_str();
    args.jobname = "holiday";
    args.user = "user";
    args.printer = "Image Out";
    args.queue = "0009";
    args.copies = 1;
  }
  void TearDown() override {
    m.reset();
    scene.reset();
    window_test::TearDown();
  }
  // the window started on the job, with a sheet for each of its pages
  void start() {
    m = std::make_unique<Main>(scene.get(), &args);
    ASSERT_EQ(m->initPrintjobClass(false, true), 0) << log_text();
    ASSERT_EQ(m->initMainClass(), 0);
    ASSERT_TRUE(sheets_arrive(2)) << log_text();
  }
  bool sheets_arrive(int count) {
    return QTest::qWaitFor(
        [&] {
          if (m->document.pages.size() < count) return false;
          for (page *p : m->document.pages)
            if (p->objects.isEmpty() || p->objects.first()->img->base_width <= 0) return false;
          return true;
        },
        60000);
  }
  // image files loaded go to the source list only: each gets a sheet of its own here,
  // in load order, until there are sheets
  bool file_sheets_arrive(int sheets) {
    if (!QTest::qWaitFor([&] { return m->document.images.size() >= sheets; }, 60000)) return false;
    while (m->document.pages.size() < sheets) {
      page *p = copyPage(m->document.pages.last());
      freePageObjects(p);
      p->objects.append(newObjectOf(m->document.images[m->document.pages.size()], p));
      m->document.pages.append(p);
    }
    return sheets_arrive(sheets);
  }
  // the tool bar's Print (or Print + Exit), enabled as it is once the job's pages are in
  void press(bool exit_after = false) {
    QAction *a = exit_after ? m->printExitAction : m->printAction;
    a->setEnabled(true);
    a->trigger();
  }
  // a print through the window's action, its monitor closed once it has spooled; the result
  int print() {
    press();
    if (!m->printMonitor) return -100;
    if (!QTest::qWaitFor([&] { return m->printPhase == 0; }, 120000)) return -101;
    if (m->printMonitor) m->printMonitor->on_but_close_clicked();
    QCoreApplication::processEvents();
    return m->printResult;
  }
  // the PDF file opened in the refine thread as the window opens one; its first page
  // becomes a sheet as the PDF options dialog takes it
  void load_pdf(const std::string &path) {
    worker *w = m->refineThread->work;
    // this stands in for the import-options dialog, which then is not asked
    QObject::disconnect(w, &worker::request_PdfOptions, m.get(), &Main::slot_request_PdfOptions);
    QObject::connect(w, &worker::request_PdfOptions, m.get(),
                     [w](pdf_document *d) { w->queue_read_pdf_pages(d->doc_id, 1, 1, 2); });
    w->queue_load(QString::fromStdString(path), 0x1000);
  }
  // the object of a sheet where the canvas leaves it: its box on the sheet in hundredths
  // of an inch, the crop and the visible part of the source in inches, the source turned
  // clockwise into the box as the screen shows it
  static void place(pageobject *o, double x, double y, double crop_left, double crop_top, double visible_w,
                    double visible_h, int rotation) {
    o->crop_left = crop_left;
    o->crop_top = crop_top;
    o->visible_width = visible_w;
    o->visible_height = visible_h;
    o->rotation = rotation;
    const bool turned = rotation == 90 || rotation == 270;
    o->x = o->placed_x = x;
    o->y = o->placed_y = y;
    o->width = o->placed_width = (turned ? visible_h : visible_w) * 100;
    o->height = o->placed_height = (turned ? visible_w : visible_h) * 100;
  }
};

// Part by part: single pages, ranges either way, an open end, parity, and parts that
// name nothing.
TEST_F(print_action_test, the_page_range_selects_pages_by_number_and_parity) {
  Main w(scene.get(), &args);
  const struct {
    const char *range;
    int pages, mode;
    std::vector<int> selected;
  } rows[] = {
      {"1-", 5, 0, {1, 2, 3, 4, 5}},  {"3-", 5, 0, {3, 4, 5}},     {"7-3", 10, 0, {3, 4, 5, 6, 7}},
      {"2-8", 10, 1, {3, 5, 7}},      {"2-8", 10, 2, {2, 4, 6, 8}}, {"2,", 5, 0, {2}},
      {"9", 5, 0, {}},                {"0", 5, 0, {1}},             {"1", 5, 0, {1}},
      {"-2", 5, 0, {1, 2}},           {" 2 - 3 , 5", 5, 0, {2, 3, 5}}, {"1,,4", 5, 0, {1, 4}},
      {"99999999999", 5, 0, {}},      {"1-99999999999", 5, 0, {}},   {"4-9", 5, 0, {4, 5}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.range);
    std::vector<signed char> selection(size_t(r.pages) + 1, 7);
    EXPECT_EQ(w.parsePageSelection(r.range, selection.data(), r.pages, r.mode), int(r.selected.size()));
    std::vector<int> got;
    for (int i = 0; i < r.pages; ++i)
      if (selection[size_t(i)] > 0) got.push_back(i + 1);
    EXPECT_EQ(got, r.selected);
  }
}

// Nothing selected: a notice, and nothing written or printed.
TEST_F(print_action_test, a_range_that_selects_no_sheet_is_a_notice) {
  start();
  m->ui.checkPrintRange->setChecked(true);
  m->ui.edit_printrange->setText("9");
  press();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].text.find("No pages are available or selected for printing"), std::string::npos);
  EXPECT_EQ(m->printMonitor, nullptr);
  EXPECT_EQ(m->printPhase, 0);
  EXPECT_TRUE(m->cacheDir.entryList(QStringList{"*.xml"}, QDir::Files).isEmpty());
  EXPECT_FALSE(std::filesystem::exists(output));
}

// The job's two pages, a TIFF and a PDF page, each cropped, turned and placed on its
// sheet, come out of the image printer where the sheets have them; the reverse order of a
// range turns the pages round.
TEST_F(print_action_test, the_sheets_print_as_placed_and_in_the_order_asked_for) {
  start();
  const std::string tiff = root + "/quarters.tif";
  rendertest::write_tiff(tiff, quarters(), 150);
  m->loadFile(QString::fromStdString(tiff));
  ASSERT_TRUE(file_sheets_arrive(3)) << log_text();
  QList<page *> &sheets = m->document.pages;
  // sheet 1 the marked part of its page; sheet 2 cropped to 1.2 x 0.8 inches of that and
  // turned; the TIFF upside down
  place(sheets[0]->objects.first(), 20, 30, 0, 1.5, 2.0, 1.5, 0);
  place(sheets[1]->objects.first(), 100, 60, 0.4, 1.7, 1.2, 0.8, 90);
  place(sheets[2]->objects.first(), 60, 40, 0, 0, 1.0, 1.0, 180);
  // and a PDF page on a fourth sheet, turned
  const std::string pdf_path = root + "/page.pdf";
  ASSERT_EQ(rendertest::run({"/usr/bin/gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                             "-sOutputFile=" + pdf_path, file("page.ps", k_pdf_page)}),
            0);
  load_pdf(pdf_path);
  ASSERT_TRUE(sheets_arrive(4)) << log_text();
  ASSERT_EQ(sheets[3]->objects.first()->img->source_id, SOURCE_PDF);
  place(sheets[3]->objects.first(), 200, 100, 0, 0, 1.0, 1.0, 90);

  ASSERT_EQ(print(), 0) << log_text();
  EXPECT_TRUE(Main::printingStarted);
  EXPECT_EQ(m->printMonitor, nullptr);
  std::vector<image> pages = rendertest::read_tiff_pages(output);
  ASSERT_EQ(pages.size(), 4u) << log_text();
  JobInfo *info = m->job->get_job_info();
  ASSERT_NE(info, nullptr);
  const int dx = int(std::lround(info->margin_left * 150 / 1000.0)), dy = int(std::lround(info->margin_top * 150 / 1000.0));
  const int sheet_w = int(std::lround(info->page_width * 150 / 1000.0)), sheet_h = int(std::lround(info->page_height * 150 / 1000.0));

  // the sheets as Ghostscript and the TIFF itself give their sources
  auto blank = [&] {
    image s;
    s.width = sheet_w, s.height = sheet_h, s.samples = 3;
    s.data.assign(size_t(sheet_w) * sheet_h * 3, 255);
    return s;
  };
  std::vector<image> want(4, blank());
  paste(want[0], rendertest::crop(gs_render(ps, 150, 1), 0, 225, 300, 225), 30, 45);
  paste(want[1], rendertest::turn(rendertest::crop(gs_render(ps, 150, 2), 60, 255, 180, 120), 270), 150, 90);
  paste(want[2], rendertest::turn(quarters(), 180), 90, 60);
  const std::string drawn = root + "/mutool.ppm";
  ASSERT_EQ(rendertest::run({"/usr/bin/mutool", "draw", "-q", "-o", drawn, "-c", "rgb", "-r", "150", pdf_path, "1"}), 0);
  image pdf_render;
  ASSERT_TRUE(rendertest::read_ppm(drawn, &pdf_render));
  paste(want[3], rendertest::turn(pdf_render, 270), 300, 150);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(pages[size_t(i)].width, sheet_w - dx - int(std::lround(info->margin_right * 150 / 1000.0)));
    const match m = compare(want[size_t(i)], pages[size_t(i)], dx, dy);
    EXPECT_LT(m.misprinted, 0.002);
    EXPECT_GT(m.psnr, 40.0);
  }
  // the sheets differ where it matters: each is not another one's print
  EXPECT_GT(compare(want[0], pages[1], dx, dy).misprinted, 0.05);
  EXPECT_GT(compare(want[2], pages[1], dx, dy).misprinted, 0.05);

  // sheets 2 and 3 reversed: the same pages the other way round
  const std::string second = root + "/reversed.tif";
  args.output = second.c_str();
  m->ui.checkPrintRange->setChecked(true);
  m->ui.edit_printrange->setText("2-3");
  m->ui.checkReverseOrder->setChecked(true);
  ASSERT_EQ(print(), 0) << log_text();
  std::vector<image> reversed = rendertest::read_tiff_pages(second);
  ASSERT_EQ(reversed.size(), 2u);
  EXPECT_EQ(reversed[0].data, pages[2].data);
  EXPECT_EQ(reversed[1].data, pages[1].data);
  // each print had its own job file, and the engine removed both
  EXPECT_TRUE(m->cacheDir.entryList(QStringList{"*.xml"}, QDir::Files).isEmpty());
}

// A job file that cannot be written (a full disk, a folder gone) is an error box with the
// reason; no monitor opens and nothing prints.
TEST_F(print_action_test, a_job_file_that_cannot_be_written_prints_nothing) {
  start();
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto *old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit none = {0, saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &none);
  press();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].flags & MB_ICONERROR, unsigned(MB_ICONERROR));
  EXPECT_NE(questions[0].text.find("could not be written"), std::string::npos) << questions[0].text;
  EXPECT_EQ(m->printMonitor, nullptr);
  EXPECT_EQ(m->printPhase, 0);
  EXPECT_TRUE(m->cacheDir.entryList(QStringList{"*.xml"}, QDir::Files).isEmpty());

  QDir(m->cacheDir).removeRecursively();
  press();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_NE(questions[1].text.find("folder for the print job file is missing"), std::string::npos);
  EXPECT_EQ(m->printMonitor, nullptr);
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_FALSE(Main::printingStarted);
}

// A PostScript file whose name reads like a Ghostscript option is converted as a file:
// its page arrives.
TEST_F(print_action_test, a_postscript_file_named_like_an_option_loads_as_a_file) {
#if defined(__SANITIZE_THREAD__)
  // the converter links Ghostscript's library, which is not built for the race checker:
  // the checker's reports on it end the conversion
  GTEST_SKIP() << "PostScript conversion under the race checker";
#endif
  start();
  const std::string path = root + "/-dNOSAFER x.ps";
  orvtest::write_file(path, k_pdf_page);
  load_pdf(path);
  // its page is one of the document's sources, listed once, and a sheet of its own as its
  // import flags ask, whether it was read before or after the high-resolution thread took
  // the page announcements over
  ASSERT_TRUE(QTest::qWaitFor([&] { return m->thumbs->rowCount() >= 3; }, 60000)) << log_text();
  const ::image *g = m->document.images[2];
  EXPECT_EQ(g->source_id, SOURCE_PDF);
  EXPECT_GT(g->base_width, 0);
  EXPECT_EQ(g->mode_flags & 2, 2);
  ASSERT_EQ(m->document.pages.size(), 3);
  EXPECT_EQ(m->document.pages[2]->objects.first()->img, g);
  QCoreApplication::processEvents();
  EXPECT_EQ(m->thumbs->rowCount(), 3);
}

// Print + Exit hides the window; a cancel in the monitor stops the print at its next line
// and the event loop ends with -1, nothing counted as printed.
TEST_F(print_action_test, print_and_exit_cancelled_ends_the_loop_with_minus_one) {
  start();
  // sheets enough that the cancel comes long before the last
  const std::string tiff = root + "/quarters.tif";
  rendertest::write_tiff(tiff, quarters(), 150);
  for (int i = 0; i < 8; ++i) m->loadFile(QString::fromStdString(tiff));
  ASSERT_TRUE(file_sheets_arrive(10)) << log_text();
  answer_with({IDYES});
  QObject::connect(m->refineThread->work, &worker::print_progress, m.get(), [&] {
    if (m->printMonitor && !m->printMonitor->cancelled) m->printMonitor->on_but_cancel_clicked();
  }, Qt::QueuedConnection);
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
  guard.start(120000);
  QTimer::singleShot(0, m.get(), [&] { press(true); });
  const int rc = QCoreApplication::exec();
  EXPECT_EQ(rc, -1) << log_text();
  EXPECT_FALSE(m->mainWindow.isVisible());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].flags, unsigned(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
  EXPECT_EQ(m->printMonitor, nullptr);
  EXPECT_EQ(m->printPhase, 0);
  EXPECT_EQ(m->printResult, RES_USER_ABORT);
  EXPECT_FALSE(Main::printingStarted);
  EXPECT_LT(rendertest::read_tiff_pages(output).size(), 10u);
}

}  // namespace
