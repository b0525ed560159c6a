// test-labels: document threads
// Rapid page changes while the refine thread reads the render lists for the tiles the
// window orders: every order is read whole, and a race checker finds nothing.
#include <gtest/gtest.h>

#include "support/document_fixture.h"

#include <QCoreApplication>

#include "mosaicor/app/sources/worker.h"

namespace {

using windowtest::document_test;

TEST_F(document_test, page_changes_while_the_refine_thread_reads_the_orders) {
  start_sheet();
  for (int i = 0; i < 3; ++i) arrive(SOURCE_IMAGES, i, 1);
  m->plusButtons[1]->click();
  ASSERT_EQ(m->document.pages.size(), 2);
  auto *refine = new InputThread(&m->document, nullptr, 3);
  refine->start();
  m->refineThread = refine;
  for (int round = 0; round < 600; ++round) {
    m->changePage(round % 2 ? 1 : 0, false);
    for (pageobject *o : m->document.pages[0]->objects) {
      for (int t = 0; t < 2; ++t) {
        o->img->tiles[t].ordered = 0;
        m->orderRefinedImageTile(o, t, 3000, 0, true);
      }
    }
    QCoreApplication::processEvents();
  }
  InputThread *const threads[1] = {refine};
  stop_worker_threads(threads, 1);
  m->refineThread = nullptr;
  delete refine;
  // the list the worker sees holds the orders since the last page change only
  EXPECT_EQ(m->document.current_render_list()->size(), 3u);
}

}  // namespace
