// test-labels: workers threads
// The three workers at once while the window flips its render lists every millisecond,
// orders tiles, and files arrive from the hot folder and by drops: every record reaches
// the window, nothing is lost, and a race checker finds nothing.
#include <gtest/gtest.h>

#include "support/worker_fixture.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

#include "mosaicor/app/sources/worker.h"

namespace {

TEST(WorkersStress, RenderListsFlipWhileTilesAndFilesArrive) {
  ensure_application();
  std::atomic<int> orientation{0};
  docstate doc;
  fill_a4_document(&doc, &orientation);
  auto job = std::make_unique<printjob>();
  auto *cache = new fake_preview_cache(4, fake_a4_tiles());
  job->adopt_preview_cache(cache);
  doc.print_job = true;
  doc.default_tiles = tile_info_from_preview(fake_a4_tiles());
  printjobSource jobs(job.get());
  fake_file_source files(SOURCE_IMAGES), pdfs(SOURCE_PDF);
  doc.sources[SOURCE_PRINTJOB] = &jobs;
  doc.sources[SOURCE_IMAGES] = &files;
  doc.sources[SOURCE_PDF] = &pdfs;

  InputThread *threads[3] = {new InputThread(&doc, job.get(), 1), new InputThread(&doc, job.get(), 2),
                             new InputThread(&doc, job.get(), 3)};
  int file_pages = 0, refined = 0, hires = 0;
  bool all_received = false;
  QObject window;
  for (InputThread *t : threads) {
    QObject::connect(t, &InputThread::newPage, &window, [&](page *p, int, int, image *img) {
      if (p) {
        doc.pages.append(p);
        if (p->objects.first()->img->source_id == SOURCE_IMAGES) ++file_pages;
        const page *first = doc.pages.first();
        page_format f{first->width, first->height, first->top, first->left, first->right, first->bottom,
                      first->scale_by_percentage, first->thumbnail_width, first->thumbnail_height};
        doc.set_first_page_format(&f);
      } else if (img) {
        ++refined;
        doc.adopt_refined_tile(img);
      }
    });
    QObject::connect(t, &InputThread::newHiresPageReady, &window, [&](int source, int) {
      if (source == SOURCE_PRINTJOB) ++hires;
    });
  }
  QObject::connect(threads[0], &InputThread::allPagesReceived, &window, [&](int, int) { all_received = true; });
  for (InputThread *t : threads) t->start();

  int loads = 0;
  QElapsedTimer clock;
  clock.start();
  for (int tick = 0; clock.elapsed() < 1500; ++tick) {
    doc.toggle_render_list();
    orientation = (tick / 100) % 4;
    int count = doc.images.size();
    if (count > 0) {
      int i = tick % count, t = tick % 2, dpi = tick % 3 == 0 ? 40 : 20;
      doc.add_render_request(i, t, dpi);
      if (tick % 50 == 0) doc.softproof_revision = tick / 50;
      threads[2]->refine_tile(i, t, dpi, 0);
    }
    if (tick % 100 == 0) {
      // a hot-folder file in the hires thread, a drop in the refine thread
      threads[1]->work->queue_load(QStringLiteral("hot-%1.tif").arg(tick), 0);
      threads[2]->work->queue_load(QStringLiteral("drop-%1.tif").arg(tick), 0);
      loads += 2;
    }
    QTest::qWait(1);
  }
  ASSERT_TRUE(wait_for([&] { return all_received && hires == 4 && file_pages == loads; }))
      << "pages of files " << file_pages << " of " << loads << ", hires " << hires;
  stop_worker_threads(threads, 3);
  // what was under way when the threads stopped is still delivered
  QCoreApplication::sendPostedEvents();
  for (InputThread *t : threads) delete t;
  EXPECT_GT(refined, 0);
  EXPECT_EQ(doc.images.size(), 4 + loads);
  for (int i = 0; i < doc.images.size(); ++i) EXPECT_EQ(doc.images[i]->index, i);
}

}  // namespace
