// test-labels: workers threads
// The worker threads over the page sources: page codes, the print job's pages in the
// input and hires threads, file loads, layout geometry, tile refinement, load errors.
#include <gtest/gtest.h>

#include "support/worker_fixture.h"

#include <QSignalSpy>
#include <QTextDocument>

#include <cmath>
#include <memory>

#include "mosaicor/app/sources/worker.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// a machine root and the core's services: the print job logs as the window's does
struct WorkerRoad : orvtest::machine_test {
  // Declared before doc, which keeps a pointer to it, so it is destroyed after doc.
  std::atomic<int> orientation{0};
  docstate doc;
  std::unique_ptr<printjob> job;
  // A borrowed pointer for asking what was rendered. with_job hands the object to the job, and the
  // fixture never deletes it; it is null until then.
  fake_preview_cache *cache = nullptr;
  std::unique_ptr<printjobSource> jobs;
  fake_file_source files{SOURCE_IMAGES};
  fake_file_source pdfs{SOURCE_PDF};
  // The threads that TearDown stops and deletes. A test that makes its own InputThread on the heap
  // must add it here; one on the stack must stay out.
  std::vector<InputThread *> threads;

  void SetUp() override {
    orvtest::machine_test::SetUp();
    ensure_application();
    fill_a4_document(&doc, &orientation);
    doc.sources[SOURCE_IMAGES] = &files;
    doc.sources[SOURCE_PDF] = &pdfs;
  }
  // Call this before start(), which passes job.get() to the new thread. The document's default
  // tiles come from the same table as the cache's, so sizes agree on both sides.
  void with_job(int pages) {
    job = std::make_unique<printjob>();
    cache = new fake_preview_cache(pages, fake_a4_tiles());
    job->adopt_preview_cache(cache);
    doc.print_job = true;
    doc.default_tiles = tile_info_from_preview(fake_a4_tiles());
    jobs = std::make_unique<printjobSource>(job.get());
    doc.sources[SOURCE_PRINTJOB] = jobs.get();
  }
  void without_job() {
    // The slot gets a source over a null job, not a null source, so workers can still call it.
    jobs = std::make_unique<printjobSource>(nullptr);
    doc.sources[SOURCE_PRINTJOB] = jobs.get();
  }
  // Mode 1 is the input worker, 2 the hires worker and 3 the refine worker. Tests without a print
  // job run the input worker in mode 2 as well. The handler is connected before the thread starts,
  // so no page is missed.
  InputThread *start(int mode, const char *name) {
    InputThread *t = new InputThread(&doc, job.get(), mode);
    t->setObjectName(name);
    // the window keeps the pages it is handed
    QObject::connect(t, &InputThread::newPage, t, [this](page *p, int, int, image *) {
      if (p) doc.pages.append(p);
    });
    threads.push_back(t);
    t->start();
    return t;
  }
  void TearDown() override {
    // The order matters: the threads must have ended before they are deleted, and they hold
    // pointers to the sources and the job. The source goes before the job it wraps.
    stop_worker_threads(threads.data(), int(threads.size()));
    for (InputThread *t : threads) delete t;
    jobs.reset();
    job.reset();
    orvtest::machine_test::TearDown();
  }
};

// Reads the colour back as ARGB, ready to compare with fake_bar_colour. Each call converts the
// whole pixmap.
unsigned pixel(const QPixmap &p, int x, int y) { return p.toImage().pixel(x, y); }

// A code holds the page in its low 15 bits and the source above them: 0x8003 is source 1, page 3,
// and 0x10003 is source 2, page 3. 0x18003 would be source 3, which does not exist, and negative
// codes are refused too.
TEST(PageCode, DecodesSourceAndPageAndDropsCodesOfNoSource) {
  struct {
    int code;
    bool ok;
    int source, page;
  } cases[] = {
      {3, true, SOURCE_PRINTJOB, 3},     {0x8003, true, SOURCE_IMAGES, 3}, {0x10003, true, SOURCE_PDF, 3},
      {0x18003, false, 0, 0},            {0x7FFF, true, SOURCE_PRINTJOB, 0x7FFF},
      {0x8000 | 0x7FFF, true, SOURCE_IMAGES, 0x7FFF},                      {-1, false, 0, 0},
  };
  for (auto &c : cases) {
    // No case expects -9, so a decode that reports success without writing its results fails the
    // comparison.
    int source = -9, page = -9;
    ASSERT_EQ(page_code_decode(c.code, &source, &page), c.ok) << std::hex << c.code;
    if (!c.ok) continue;
    EXPECT_EQ(source, c.source) << std::hex << c.code;
    EXPECT_EQ(page, c.page) << std::hex << c.code;
  }
  EXPECT_EQ(page_code_make(SOURCE_IMAGES, 3), 0x8003);
  EXPECT_EQ(page_code_make(SOURCE_PDF, 3), 0x10003);
  EXPECT_EQ(page_code_make(SOURCE_IMAGES, 0x7FFF), 0xFFFF);
  // the 32,768th image would wrap into the source bits
  EXPECT_EQ(page_code_make(SOURCE_IMAGES, 0x8000), -1);
  EXPECT_EQ(page_code_make(SOURCE_PDF, 0x8000), -1);
}

TEST_F(WorkerRoad, PrintJobSourceWithoutAndWithAJob) {
  printjobSource none(nullptr);
  int calls = 0;
  // Counts through the user pointer and answers 0, which lets the source carry on with the next
  // page.
  auto counting = [](int, int, void *user, page_tile *) { return ++*static_cast<int *>(user), 0; };
  EXPECT_EQ(none.get_num_pages(), 0);
  EXPECT_EQ(none.create_all_pages(false, counting, &calls), 0);
  EXPECT_EQ(none.create_page_tile(0, 0, 10, counting, &calls), -1);
  EXPECT_EQ(none.get_thumbnailinfo(0), nullptr);
  EXPECT_EQ(calls, 0);
  with_job(2);
  EXPECT_EQ(jobs->get_num_pages(), 2);
  const tile_info *t = jobs->get_thumbnailinfo(1);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->num_levels, 3);
  EXPECT_EQ(t->level_dpi[2], 40);
  EXPECT_EQ(t->tile_rows[1], 232);
  // The lowest level is 10 dpi and the highest 40, so the 232 rows shrink by 4 to 58.
  EXPECT_EQ(tile_rows_at_level(*t, 1, 0), 232 / 4);
  // the cache's own waiting question (no record) and every page
  EXPECT_EQ(jobs->create_all_pages(false, counting, &calls), 0);
  // Two pages, each with a waiting question and a finished record.
  EXPECT_EQ(calls, 4);
  // With hires false the cache gets one request for all pages, at its lowest level.
  EXPECT_EQ(cache->all_calls(), std::vector<int>{10});
}

TEST_F(WorkerRoad, CodeNamingNoSourceIsDroppedAndPercentBelowHundredBuildsNothing) {
  without_job();
  // Code 0x8000 is image source, page 0, so the source needs a file at index 0 for the final call
  // to find.
  files.add(fake_file{QStringLiteral("one.tif")});
  // The thread is never started; its worker is driven directly from the test.
  InputThread t(&doc, nullptr, 2);
  // called on this thread, the announcement reaches the thread object at once
  QObject::connect(&t, &InputThread::newPage, [&](page *p, int, int, image *) { doc.pages.append(p); });
  QImage picture(60, 40, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  page_tile tile{&picture, 0, 0, 50, 0, 0, nullptr};
  EXPECT_EQ(worker_page_callback(0x18000, 100, t.work, &tile), 0);
  EXPECT_EQ(worker_page_callback(0x8000, 50, t.work, &tile), 0);
  EXPECT_EQ(worker_page_callback(0x8000, 99, t.work, &tile), 0);
  // a negative percent does not look at the page at all
  EXPECT_EQ(worker_page_callback(0x8000, -1, t.work, nullptr), 0);
  EXPECT_EQ(doc.images.size(), 0);
  EXPECT_EQ(t.work->page_counters[SOURCE_IMAGES].load(), 0);
  // The same tile at 100 percent is the control: only now is a page built, the image listed and
  // the counter raised.
  EXPECT_EQ(worker_page_callback(0x8000, 100, t.work, &tile), 1);
  EXPECT_EQ(doc.images.size(), 1);
  EXPECT_EQ(t.work->page_counters[SOURCE_IMAGES].load(), 1);
}

TEST_F(WorkerRoad, InputThreadAnnouncesEveryPageThenAllPagesReceived) {
  with_job(3);
  cache->revision = 5;
  std::vector<std::string> events;
  // Built by hand, not with start(), because the handler below keeps the pages itself; with both
  // handlers each page would be appended twice.
  InputThread *input = new InputThread(&doc, job.get(), 1);
  threads.push_back(input);
  // It ties the handlers to the test's thread, so events is touched only inside wait_for. Being
  // declared after events, it is destroyed first and disconnects them before the vector goes.
  QObject context;
  QObject::connect(input, &InputThread::newPage, &context, [&](page *p, int i, int refine, image *img) {
    ASSERT_TRUE(p);
    EXPECT_FALSE(img);
    doc.pages.append(p);
    events.push_back("page " + std::to_string(i) + " refine " + std::to_string(refine));
  });
  QObject::connect(input, &InputThread::allPagesReceived, &context, [&](int n, int state) {
    events.push_back("all " + std::to_string(n) + " state " + std::to_string(state));
  });
  input->start();
  // Three pages and the closing announcement make four events.
  ASSERT_TRUE(wait_for([&] { return events.size() == 4; })) << events.size();
  EXPECT_EQ(events, (std::vector<std::string>{"page 0 refine 0", "page 1 refine 0", "page 2 refine 0", "all 3 state 1"}));
  // the previews at the lowest level, one per page, in the image list by arrival
  EXPECT_EQ(cache->all_calls(), std::vector<int>{10});
  ASSERT_EQ(doc.images.size(), 3);
  for (int i = 0; i < 3; ++i) {
    const image *img = doc.images[i];
    EXPECT_EQ(img->index, i);
    EXPECT_EQ(img->source_id, SOURCE_PRINTJOB);
    EXPECT_EQ(img->source_page, i);
    ASSERT_FALSE(img->thumbnail.isNull());
    EXPECT_EQ(img->thumbnail.width(), 331 / 4);
    EXPECT_EQ(img->thumbnail.height(), 468 / 4);
    // A whole page is painted as tile 0 of level 0, so page 2 shows blue 45, green 10 and red 1.
    EXPECT_EQ(pixel(img->thumbnail, 10, 10), fake_bar_colour(i, 0, 0));
    EXPECT_EQ(img->x_resolution, 10);
    EXPECT_EQ(img->tile_count, 2);
    EXPECT_EQ(img->tiles[1].tile_height, 232);
    EXPECT_EQ(img->full_resolution, 40);
    // The addresses are compared: the image points at the document's shared table and holds no
    // copy.
    EXPECT_EQ(img->tiles_info, &doc.default_tiles);
    EXPECT_EQ(img->colour_flags, 2);  // CMYK data
    // 331 pixels at 40 dpi are 8.275 inches, or 827.5 hundredths. Base sizes are in hundredths of
    // an inch, visible_width below in inches.
    EXPECT_NEAR(img->base_width, 331 * 100.0 / 40, 1e-9);
    EXPECT_EQ(img->file_pixel_width, 331);
    const page *p = doc.pages[i];
    ASSERT_EQ(p->objects.size(), 1);
    const pageobject *o = p->objects.first();
    EXPECT_EQ(o->img, img);
    // The document's thousandths become hundredths on the page: 7868 / 10 = 786.8.
    EXPECT_DOUBLE_EQ(o->width, (8268 - 400) / 10.0);
    EXPECT_DOUBLE_EQ(o->x, 20.0);
    EXPECT_EQ(o->rotation, 0);
    EXPECT_EQ(o->z, 1000);
    EXPECT_NEAR(o->visible_width, 331 / 40.0, 1e-9);
    // The thumbnail keeps the paper's aspect at width 100: 141.4 is cut to 141.
    EXPECT_EQ(p->thumbnail_height, int(100 * 1169.3 / 826.8));
  }
}

TEST_F(WorkerRoad, HiresThreadReportsTheHighLevelsOfEveryPage) {
  with_job(3);
  InputThread *hires = start(2, "hiresThread");
  QSignalSpy ready(hires, &InputThread::newHiresPageReady);
  QSignalSpy pages(hires, &InputThread::newPage);
  ASSERT_TRUE(wait_for([&] { return ready.count() == 3; }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ready[i][0].toInt(), SOURCE_PRINTJOB);
    EXPECT_EQ(ready[i][1].toInt(), i);
  }
  // One request covers all pages, at the highest level only.
  EXPECT_EQ(cache->all_calls(), std::vector<int>{40});
  // the hires pages are no new pages; the thread goes on to register with the files
  ASSERT_TRUE(wait_for([&] { return pdfs.registrants().size() == 1; }));
  EXPECT_EQ(pages.count(), 0);
  // The user value handed to a source is the worker, not the thread object.
  EXPECT_EQ(files.registrants(), std::vector<void *>{hires->work});
}

TEST_F(WorkerRoad, SoftProofRebuildIsReportedWithItsConfiguration) {
  with_job(1);
  InputThread *input = start(1, "inputThread");
  QSignalSpy done(input, &InputThread::reinit_softproof_done);
  // The number has no effect on the fake; it only has to come back unchanged in the signal.
  input->reinit_softproof(7);
  ASSERT_TRUE(wait_for([&] { return done.count() == 1; }));
  EXPECT_EQ(done[0][0].toInt(), 7);
}

TEST_F(WorkerRoad, StopFlagEndsTheHiresRendering) {
  with_job(3);
  InputThread t(&doc, job.get(), 2);
  // The flag is set before a direct call on this thread, and the thread never starts, so the abort
  // does not depend on timing.
  t.work->stop = true;
  EXPECT_EQ(t.work->createAllPreviews(SOURCE_PRINTJOB, true, worker_hires_callback), -1);
}

TEST_F(WorkerRoad, WithoutPrintJobInputAndHiresWorkersBothServeLaterLoads) {
  without_job();
  // Added before any worker starts, so both find it on their walk.
  files.add(fake_file{QStringLiteral("start.tif")});
  InputThread *input = start(2, "inputThread");
  QSignalSpy all(input, &InputThread::allPagesReceived);
  InputThread *hires = start(2, "hiresThread");
  InputThread *refine = start(3, "refineThread");
  // Both workers must be registered with both sources before anything is dropped. An earlier drop
  // could go to a first registrant, or be picked up by a later walk as well, and the count of four
  // below would not hold.
  ASSERT_TRUE(wait_for([&] { return files.registrants().size() == 2 && pdfs.registrants().size() == 2; }));
  // The two threads race, so either order is right.
  auto registered = files.registrants();
  EXPECT_TRUE((registered == std::vector<void *>{input->work, hires->work}) ||
              (registered == std::vector<void *>{hires->work, input->work}));
  // both walked the image source: the start file twice
  ASSERT_TRUE(wait_for([&] { return doc.images.size() == 2; }));
  // a drop in the refine thread and a hot-folder file in the hires thread reach the
  // worker that registered last
  refine->work->queue_load(QStringLiteral("dropped.tif"), 0);
  hires->work->queue_load(QStringLiteral("hot.tif"), 0);
  // Two copies of the start file and one page for each later load: a new file goes to one
  // registrant, not to both.
  ASSERT_TRUE(wait_for([&] { return doc.images.size() == 4; }));
  QStringList names;
  for (const image *img : doc.images) names << img->display_name;
  EXPECT_EQ(names.count(QStringLiteral("start.tif")), 2);
  EXPECT_TRUE(names.contains(QStringLiteral("dropped.tif")));
  EXPECT_TRUE(names.contains(QStringLiteral("hot.tif")));
  // Pages come from two threads, yet each image's index must equal its place in the list.
  for (int i = 0; i < doc.images.size(); ++i) EXPECT_EQ(doc.images[i]->index, i);
  EXPECT_EQ(all.count(), 0);
}

// The layout of a new page of a file on A4 with 0.2-inch margins
// (826.8 x 1169.3 hundredths of an inch, printable 786.8 x 1129.3).
TEST_F(WorkerRoad, NewPageGeometry) {
  without_job();
  // Expected lengths are hundredths of an inch. A width of 0 leaves the size unchecked, an x of 0
  // leaves the position unchecked. Keeping the size gives x = 20 + (786.8 - 300) / 2 = 263.4,
  // while the centred PDF uses the whole paper: (826.8 - 600) / 2 = 113.4.
  struct geometry_case {
    const char *name;
    int source, orientation, modes;
    bool percent;
    int pixel_w, pixel_h;
    double base_w, base_h, file_w, file_h;
    int rotation;
    double width, height, x, y;
  } cases[] = {
      // auto-rotate: a portrait page in a landscape slot (code 3) turns past 270 to 0
      {"pdf turn from 270", SOURCE_PDF, 3, 0x10, false, 600, 800, 600, 800, 0, 0, 0, 826.8, 826.8 * 4 / 3, 0, 0},
      // a landscape page in a portrait slot turns to 90
      {"pdf turn to 90", SOURCE_PDF, 0, 0x10, false, 800, 600, 800, 600, 0, 0, 90, 0, 0, 0, 0},
      // centred at its own size
      {"pdf centred", SOURCE_PDF, 0, 0x4, false, 600, 400, 600, 400, 0, 0, 0, 600, 400, 113.4, 384.65},
      // an image stated smaller than the page keeps its size, centred in the printable area
      {"keep size", SOURCE_IMAGES, 0, 0, false, 60, 40, 600, 400, 300, 200, 0, 300, 200, 263.4, 484.65},
      // larger than the page: scaled down, aspect kept
      {"scaled down", SOURCE_IMAGES, 0, 0, false, 2000, 1000, 2000, 1000, 2000, 1000, 0, 786.8, 393.4, 20, 387.95},
      // no stated size: the pixels' aspect in the printable area
      {"aspect", SOURCE_IMAGES, 0, 0, false, 60, 40, 600, 400, 0, 0, 0, 786.8, 786.8 / 1.5, 20, 20 + (1129.3 - 786.8 / 1.5) / 2},
      // scaled by 50 %: the area grows by half
      {"percentage", SOURCE_IMAGES, 0, 0, true, 60, 40, 600, 400, 0, 0, 0, 786.8 * 1.5, 786.8, 20 + (786.8 - 786.8 * 1.5) / 2,
       20 + (1129.3 - 786.8) / 2},
  };
  for (const geometry_case &c : cases) {
    SCOPED_TRACE(c.name);
    orientation = c.orientation;
    doc.scale_by_percentage = c.percent;
    // Set for each case but only used when scaling by percentage is on. The width is then 786.8 x
    // 1.5 = 1180.2 and x is -176.7, so the picture hangs over the paper's left edge.
    doc.scaling_percent = 50;
    InputThread t(&doc, nullptr, 2);
    source_page_info sp;
    sp.width_100 = c.base_w;
    sp.height_100 = c.base_h;
    sp.file_width_100 = c.file_w;
    sp.file_height_100 = c.file_h;
    sp.file_width = c.pixel_w;
    sp.file_height = c.pixel_h;
    sp.mode_flags = c.modes;
    // The caller gets the page. Its image was not added to the document and is not freed with the
    // page, so the test owns it separately below.
    std::unique_ptr<page> p(t.work->addPage(c.source, &sp, QImage(), 50, 50, 0, nullptr, 0));
    ASSERT_EQ(p->objects.size(), 1);
    const pageobject *o = p->objects.first();
    std::unique_ptr<image> owned(o->img);
    EXPECT_EQ(o->rotation, c.rotation);
    if (c.width > 0) {
      EXPECT_NEAR(o->width, c.width, 0.01);
      EXPECT_NEAR(o->height, c.height, 0.01);
      EXPECT_NEAR(o->placed_width, c.width, 0.01);
    }
    if (c.x != 0) {
      EXPECT_NEAR(o->x, c.x, 0.01);
      EXPECT_NEAR(o->y, c.y, 0.01);
      EXPECT_NEAR(o->placed_x, c.x, 0.01);
    }
    EXPECT_EQ(o->img->file_pixel_width, c.pixel_w);
  }
}

TEST_F(WorkerRoad, NewPageOfAFileTakesTheFirstPageFormat) {
  without_job();
  page_format first;
  first.width = 400;
  first.height = 600;
  // Without margins the printable area is the whole 400 x 600 page.
  first.top = first.left = first.right = first.bottom = 0;
  first.thumbnail_width = 40;
  first.thumbnail_height = 60;
  doc.set_first_page_format(&first);
  InputThread t(&doc, nullptr, 2);
  source_page_info sp;
  sp.width_100 = 600;
  sp.height_100 = 400;
  sp.file_width = 60;
  sp.file_height = 40;
  std::unique_ptr<page> p(t.work->addPage(SOURCE_IMAGES, &sp, QImage(), 50, 50, 0, nullptr, 0));
  std::unique_ptr<image> owned(p->objects.first()->img);
  EXPECT_EQ(p->width, 400);
  EXPECT_EQ(p->thumbnail_height, 60);
  EXPECT_NEAR(p->objects.first()->width, 400, 0.01);
  // No size is stated for the file, so its 60 x 40 pixels give the aspect 1.5: full width 400,
  // height 266.67. On the A4 defaults the width would have been 786.8.
  EXPECT_NEAR(p->objects.first()->height, 400 / 1.5, 0.01);
}

// Starts from one page already in the image list and a running refine thread, so each test can set
// up a tile, place an order and watch what is rendered.
struct RefineRoad : WorkerRoad {
  InputThread *refine = nullptr;
  // Refined images that arrived and are not yet adopted. A test that adopts one itself must take
  // it out of this list, or TearDown adopts it a second time.
  std::vector<image *> carriers;
  void SetUp() override {
    WorkerRoad::SetUp();
    with_job(1);
    start(1, "inputThread");
    refine = start(3, "refineThread");
    // This comes on top of the handler from start(), which ignores calls without a page.
    QObject::connect(refine, &InputThread::newPage, refine, [this](page *, int, int refine_flag, image *img) {
      if (img && refine_flag == 1) carriers.push_back(img);
    });
    // The tests reach straight into doc.images[0], so the input thread must have delivered it. If
    // this fails, the test body does not run.
    ASSERT_TRUE(wait_for([&] { return doc.images.size() == 1; }));
  }
  void TearDown() override {
    // Leftover carriers go to the document while it and the threads still exist.
    for (image *c : carriers) doc.adopt_refined_tile(c);
    WorkerRoad::TearDown();
  }
};

TEST_F(RefineRoad, RequestNotAboveTheTileRendersNothingAndReArmsTheOrder) {
  image_tile &t = doc.images[0]->tiles[0];
  // The tile already shows 20 dpi and the request asks for 20, so there is nothing to gain from
  // rendering.
  t.pixmap = QPixmap(4, 4);
  t.dpi = 20;
  t.ordered = 20;
  doc.add_render_request(0, 0, 20);
  refine->refine_tile(0, 0, 20, 0);
  // The change from 20 to 1 is the only sign that the worker has looked at the request and dropped
  // it, so the test waits for that.
  ASSERT_TRUE(wait_for([&] { return t.ordered == 1; }));
  // a tile the current render list does not hold at all
  doc.images[0]->tiles[1].ordered = 40;
  refine->refine_tile(0, 1, 40, 0);
  ASSERT_TRUE(wait_for([&] { return doc.images[0]->tiles[1].ordered == 1; }));
  // Checked after both orders were handled; any sooner, an empty list would prove nothing.
  EXPECT_TRUE(cache->tile_calls().empty());
  EXPECT_TRUE(carriers.empty());
}

TEST_F(RefineRoad, RequestRendersAtTheBestResolutionOfTheRenderList) {
  doc.images[0]->tiles[1].ordered = 40;
  doc.add_render_request(0, 1, 40);
  // The order says 20 dpi but the render list holds 40 for this tile, and the list wins: one
  // rendering at 40 and none at 20.
  refine->refine_tile(0, 1, 20, 0);
  ASSERT_TRUE(wait_for([&] { return carriers.size() == 1; }));
  auto calls = cache->tile_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].page, 0);
  EXPECT_EQ(calls[0].tile, 1);
  EXPECT_EQ(calls[0].dpi, 40);
  image *carrier = carriers[0];
  // Emptied before the adoption below, so TearDown does not hand over the same image again.
  carriers.clear();
  EXPECT_EQ(carrier->index, 0);
  ASSERT_TRUE(doc.adopt_refined_tile(carrier));
  const image_tile &t = doc.images[0]->tiles[1];
  EXPECT_EQ(t.dpi, 40);
  // Adopting clears the order to 0, unlike the 1 left by a request that was dropped.
  EXPECT_EQ(t.ordered, 0);
  ASSERT_FALSE(t.pixmap.isNull());
  // 40 dpi is the highest level, so nothing is scaled: full width, and tile 1's own 232 rows.
  EXPECT_EQ(t.pixmap.width(), 331);
  EXPECT_EQ(t.pixmap.height(), 232);
  EXPECT_EQ(pixel(t.pixmap, 5, 5), fake_bar_colour(0, 2, 1));
  EXPECT_TRUE(doc.images[0]->tiles[0].pixmap.isNull());
}

TEST_F(RefineRoad, SoftProofRevisionNewerThanTheTileRendersAgain) {
  image_tile &t = doc.images[0]->tiles[0];
  t.pixmap = QPixmap(4, 4);
  t.dpi = 20;
  // The resolution is the same as the request's, which alone would render nothing. Only the
  // revision, 2 on the tile against 3 in the request, makes the worker render again.
  t.revision = 0x8000 | 2;
  doc.softproof_on = 1;
  doc.softproof_revision = 3;
  doc.add_render_request(0, 0, 20);
  refine->refine_tile(0, 0, 20, 0x8003);
  ASSERT_TRUE(wait_for([&] { return carriers.size() == 1; }));
  EXPECT_EQ(cache->tile_calls().size(), 1u);
}

TEST_F(WorkerRoad, UnreadableImageIsReportedWithTheFileNameAsText) {
  without_job();
  InputThread t(&doc, nullptr, 3);
  QSignalSpy errors(t.work, &worker::error_message);
  QSignalSpy pages(t.work, &worker::workerNewPage);
  // Reads the message as a rich-text label would show it. A file name put in unescaped would lose
  // its <b> as a tag, and the comparison would fail.
  auto plain = [](const QVariant &v) {
    QTextDocument d;
    d.setHtml(v.toString());
    return d.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
  };
  // Called directly on this thread, so both spies are filled when it returns. The ending .bad
  // makes the fake refuse with -1233, which has to become the readable sentence.
  t.work->slot_loadExternalImage(QStringLiteral("/tmp/in/a<b>c.bad"), 0);
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors[0][0].toString(), QStringLiteral("Orvantis"));
  EXPECT_EQ(plain(errors[0][1]), QStringLiteral("Could not load image:'/tmp/in/a<b>c.bad'\nError: Image file format is not supported"));
  // the PDF source reports its code
  t.work->slot_loadExternalImage(QStringLiteral("/tmp/in/d.pdf"), 0x1000);
  ASSERT_EQ(errors.count(), 2);
  // This -1 is not the fake's image loader speaking, which returns only 0 or -1233.
  EXPECT_EQ(plain(errors[1][1]), QStringLiteral("Could not load pdf document:'/tmp/in/d.pdf'\nError: -1"));
  EXPECT_EQ(pages.count(), 0);
  EXPECT_EQ(files.get_num_pages(), 0);
}

TEST(ConvertToGrey, WalksRowsByStrideAndKeepsAlphaAndPadding) {
  // two pixels a row, 12 bytes a row: 4 bytes of padding that must stay
  uchar data[24];
  // The 24 values, 3 to 233, all differ, so a byte moved or written by mistake shows up.
  for (int i = 0; i < 24; ++i) data[i] = uchar(i * 10 + 3);
  uchar before[24];
  memcpy(before, data, sizeof data);
  convertToGrey(data, 2, 2, 12);
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 2; ++x) {
      const uchar *o = before + row * 12 + x * 4, *p = data + row * 12 + x * 4;
      // Bytes lie as blue, green, red, alpha, and the sum is cut, not rounded: 10, 200, 100 gives
      // 163.7 and so 163. The weights add up to 0.99, so white becomes 252.
      int grey = int(o[0] * 0.07 + o[1] * 0.71 + o[2] * 0.21);
      EXPECT_EQ(p[0], grey);
      EXPECT_EQ(p[1], grey);
      EXPECT_EQ(p[2], grey);
      EXPECT_EQ(p[3], o[3]);
    }
    // Bytes 8 to 11 of each row are padding. A walk by width instead of stride would turn the
    // first row's padding into a pixel.
    EXPECT_EQ(memcmp(data + row * 12 + 8, before + row * 12 + 8, 4), 0);
  }
  // blue 10, green 200, red 100 is grey 163
  uchar one[4] = {10, 200, 100, 77};
  convertToGrey(one, 1, 1, 4);
  EXPECT_EQ(one[0], 163);
  EXPECT_EQ(one[3], 77);
  uchar untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // With a width of 0 no byte may change, even though there are two rows.
  convertToGrey(untouched, 0, 2, 4);
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(untouched[6], 7);
}

TEST_F(WorkerRoad, ShutdownStopsTheRenderingWorkersAndCancelsAPrint) {
  without_job();
  InputThread *input = start(2, "inputThread");
  InputThread *refine = start(3, "refineThread");
  // TearDown stops the same list once more, so stopping threads that have already ended must do no
  // harm.
  stop_worker_threads(threads.data(), int(threads.size()));
  EXPECT_TRUE(input->isFinished());
  EXPECT_TRUE(refine->isFinished());
  // The two workers are told in different ways: the mode 2 worker gets the stop flag, while the
  // refine worker keeps its flag clear and has print_cancel set to 1.
  EXPECT_TRUE(input->work->stop);
  EXPECT_FALSE(refine->work->stop);
  EXPECT_EQ(refine->work->print_cancel.load(), 1);
}

}  // namespace
