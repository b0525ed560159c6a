// test-labels: document canvas
// The tiles of placed objects that the view shows, marked with the resolution the screen
// needs and ordered from the refine thread by the paint; an object removed from the
// scene with its companion, and brought back by undo.
#include <gtest/gtest.h>

#include "support/canvas_fixture.h"

#include <QCoreApplication>
#include <QGraphicsView>

#include "mosaicor/app/sources/worker.h"

namespace {

using canvastest::canvas_test;

struct tiles_test : canvas_test {
  tile_info bands = {};
  // an image file of four equal bands, 4 inches wide at 100 %
  image *banded() {
    image *img = add_image(SOURCE_IMAGES, 800, 2900, 400, 1450, Qt::green);
    bands.num_levels = 3;
    for (int l = 0; l < 3; ++l) bands.level_dpi[l] = 50 << l;
    bands.num_tiles = 4;
    bands.width = 800;
    bands.height = 2900;
    for (int t = 0; t < 4; ++t) bands.tile_rows[t] = 725;
    img->tiles_info = &bands;
    img->tile_count = 4;
    return img;
  }
  static std::vector<int> wanted(const image *img) {
    std::vector<int> w;
    for (int t = 0; t < img->tile_count; ++t) w.push_back(img->tiles[t].wanted);
    return w;
  }
};

// The view shows scene rows from about -50 to 1050; the object covers rows 100 to 3000 in
// four bands of 725 rows: the first two are in view.
TEST_F(tiles_test, the_tiles_in_view_of_the_visible_part_are_wanted) {
  page *p = add_sheet();
  image *img = banded();
  ImageItem *it = place(img, p, 0, 0, 800, 2900);
  ASSERT_TRUE(it);
  const QRectF shown = m->editor->mapToScene(m->editor->viewport()->rect()).boundingRect();
  ASSERT_LT(shown.bottom(), 100 + 1450);
  ASSERT_GT(shown.bottom(), 100 + 725);
  // 800 scene units across the screen at the view's scale, for 4 inches of source
  const double across = 800 * m->editor->transform().m11();
  const int r = int(across * 100 / 400);
  const int e = m->updateVisibleTiles(it, true, nullptr);
  EXPECT_NEAR(e, across * m->mainWindow.devicePixelRatioF(), 1.0);
  EXPECT_EQ(wanted(img), (std::vector<int>{r, r, 0, 0}));

  struct row {
    const char *what;
    double cropTop;  // of the source, inches
    int rotation, edge;
    std::vector<int> want;
  } rows[] = {
      // the upper quarter cropped away: the first band is not needed
      {"cropped at a quarter", 3.625, 0, -1, {0, r, 0, 0}},
      // while the top edge is dragged what lies above it shows
      {"top edge dragged", 3.625, 0, 1, {r, r, 0, 0}},
      // turned over, the view shows the image's last bands
      {"turned 180 degrees", 0, 180, -1, {0, 0, r, r}},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    it->cropY = it->pixelsPerInch * c.cropTop;
    it->cropH = it->rasterH - it->cropY;
    it->activeEdge = c.edge;
    it->setTransformOriginPoint(it->rect().center());
    it->setRotation(c.rotation);
    m->updateVisibleTiles(it, true, nullptr);
    EXPECT_EQ(wanted(img), c.want);
  }

  // without reset marks are only raised, and the image's highest wish with them
  it->cropY = 0;
  it->cropH = it->rasterH;
  it->activeEdge = -1;
  it->setRotation(0);
  for (image_tile &t : img->tiles) t.wanted = 0;
  img->tiles[3].wanted = 7;
  img->highest_wanted = 0;
  m->updateVisibleTiles(it, false, nullptr);
  EXPECT_EQ(wanted(img), (std::vector<int>{r, r, 0, 7}));
  EXPECT_EQ(img->highest_wanted, r);
  // a part being painted counts instead of the whole view: the third band only
  const QRectF exposed(0, 1500, 800, 100);
  m->updateVisibleTiles(it, true, &exposed);
  EXPECT_EQ(wanted(img), (std::vector<int>{0, 0, r, 0}));
}

// Painting the view orders the bands in view from the refine thread, each once; a page
// change before the thread takes the orders leaves them unrendered.
TEST_F(tiles_test, painting_orders_the_tiles_in_view_once) {
  page *p = add_sheet();
  image *img = banded();
  ImageItem *it = place(img, p, 0, 0, 800, 2900);
  ASSERT_TRUE(it);
  InputThread refine(&m->document, nullptr, 3);
  m->refineThread = &refine;
  m->editor->viewport()->grab();
  m->editor->viewport()->grab();
  QCoreApplication::processEvents();
  std::vector<int> ordered;
  refine_order order;
  std::vector<refine_order> orders;
  while (refine.work->orders.take_first(&order)) orders.push_back(order);
  for (const refine_order &o : orders) ordered.push_back(o.tile);
  EXPECT_EQ(ordered, (std::vector<int>{0, 1}));
  for (const refine_order &o : orders) {
    EXPECT_EQ(o.image_index, img->index);
    EXPECT_GT(o.resolution, 0);
  }
  int revision = 0;
  bool again = false;
  ASSERT_FALSE(orders.empty());
  EXPECT_GT(m->document.checkRenderingDpi(orders[0], &revision, &again), 0);
  m->toggleRenderList();
  for (const refine_order &o : orders) EXPECT_EQ(m->document.checkRenderingDpi(o, &revision, &again), 0);
  m->refineThread = nullptr;
}

// Over 1 GiB of tile pictures: the tiles out of view lose theirs, those in view keep them.
// (The pictures are never drawn into, so the machine only reserves their memory.)
TEST_F(tiles_test, the_memory_trim_keeps_the_pictures_of_tiles_in_view) {
  page *p = add_sheet();
  image *img = banded();
  ImageItem *it = place(img, p, 0, 0, 800, 2900);
  ASSERT_TRUE(it);
  m->curPage = 0;
  img->tiles[0].pixmap = QPixmap(8192, 16384);
  img->tiles[3].pixmap = QPixmap(8192, 16384);
  img->tiles[2].pixmap = QPixmap(1, 1);
  for (int t : {0, 2, 3}) {
    ASSERT_FALSE(img->tiles[t].pixmap.isNull());
    img->tiles[t].dpi = 200;
  }
  m->fineImages = {img->index};
  m->memoryQuery = [] { return qint64(8000); };
  m->trimImageMemory();
  EXPECT_EQ(m->fineImages, QList<int>{img->index});
  EXPECT_FALSE(img->tiles[0].pixmap.isNull());
  EXPECT_TRUE(img->tiles[2].pixmap.isNull());
  EXPECT_TRUE(img->tiles[3].pixmap.isNull());
  EXPECT_EQ(img->tiles[3].dpi, 0);
  EXPECT_GT(img->tiles[0].wanted, 0);
}

// Removing an object takes its companion and its record with it; undo brings it back.
TEST_F(tiles_test, a_removed_object_leaves_the_sheet_and_undo_brings_it_back) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  ImageItem *a = place(img, p, 0, 0, 400, 300);
  ImageItem *b = place(img, p, 0, 400, 400, 300);
  ASSERT_TRUE(a && b);
  m->pushUndo(&m->document, 0, 0);
  ImageItem *c = select(a);
  ASSERT_TRUE(c);
  pageobject *kept = b->object;
  Q_EMIT scene->signalRemoveItem(a);
  ASSERT_EQ(p->objects.size(), 1);
  EXPECT_EQ(p->objects[0], kept);
  EXPECT_EQ(m->sceneitems, QList<ImageItem *>{b});
  EXPECT_EQ(scene->currentObject, nullptr);
  EXPECT_TRUE(m->ui.measureBox->isHidden());
  int items = 0;
  for (QGraphicsItem *g : scene->items()) items += dynamic_cast<ImageItem *>(g) != nullptr;
  EXPECT_EQ(items, 1);
  ASSERT_EQ(m->undolist.size(), 2);
  EXPECT_EQ(m->undolist.last().pages[0]->objects.size(), 1);

  // a companion alone goes without its object
  ImageItem *d = select(b);
  ASSERT_TRUE(d);
  ASSERT_TRUE(QMetaObject::invokeMethod(m.get(), "removeOneItem", Qt::DirectConnection, Q_ARG(ImageItem *, d)));
  EXPECT_EQ(b->counterItem, nullptr);
  EXPECT_EQ(p->objects.size(), 1);
  EXPECT_EQ(m->sceneitems, QList<ImageItem *>{b});

  ASSERT_TRUE(QMetaObject::invokeMethod(m.get(), "undo", Qt::DirectConnection));
  ASSERT_EQ(m->document.pages[0]->objects.size(), 2);
  EXPECT_EQ(m->sceneitems.size(), 2);
}

}  // namespace
