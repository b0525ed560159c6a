// A controller on a page scene with one sheet and fake source images: the records the
// page sources would have made, a preview picture of one colour, placed as objects.
#pragma once

#include "window_fixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <memory>

#include "mosaicor/app/sources/source_records.h"
#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/engine/qvfilter.h"

namespace canvastest {

struct canvas_test : windowtest::window_test {
  std::unique_ptr<myCanvas> scene;
  std::unique_ptr<Main> m;
  qvfilter_args args;
  tile_info levels = {};

  void SetUp() override {
    window_test::SetUp();
    scene = std::make_unique<myCanvas>();
    scene->setSceneRect(0, 0, 1900, 3040);
    qvfilter_default_args(&args);
    Main::zoomFactor = 1.0;
    Main::unitFactor = 2.54;
    m = std::make_unique<Main>(scene.get(), &args);
    m->timer.stop();
    m->mainWindow.resize(1000, 1200);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m->mainWindow));
    m->editor->centerOn(QPointF(450, 500));
  }
  void TearDown() override {
    m.reset();
    scene.reset();
    window_test::TearDown();
  }

  // an A4 sheet of the document, its paper at (100, 100) of the scene
  page *add_sheet(double width = 827, double height = 1169) {
    auto *p = new page();
    p->width = width;
    p->height = height;
    p->top = p->left = p->right = p->bottom = 20;
    p->offset_x = p->offset_y = 100;
    p->doc = &m->document;
    m->document.pages.append(p);
    return p;
  }

  // a source image of w x h pixels, base size in 1/100 inch, a preview of one colour
  image *add_image(int source, int w, int h, double base_w, double base_h, QColor colour) {
    auto *img = new image();
    img->source_id = source;
    img->file_pixel_width = w;
    img->file_pixel_height = h;
    img->base_width = base_w;
    img->base_height = base_h;
    QPixmap preview(w / 4, h / 4);
    preview.fill(colour);
    img->thumbnail = preview;
    img->tile_count = 1;
    img->x_resolution = img->initial_x_resolution = 75;
    img->y_resolution = img->initial_y_resolution = 75;
    if (source == SOURCE_PRINTJOB) {
      levels.num_levels = 2;
      levels.level_dpi[0] = 50;
      levels.level_dpi[1] = 200;
      levels.num_tiles = 1;
      levels.width = w;
      levels.height = h;
      levels.tile_rows[0] = h;
      img->tiles_info = &levels;
    }
    img->index = int(m->document.images.size());
    m->document.images.append(img);
    return img;
  }

  // places the whole image at (x, y) of the paper, print size pw x ph (1/100 inch)
  ImageItem *place(image *img, page *p, double x, double y, double pw, double ph, int rotation = 0) {
    auto *o = new pageobject();
    o->img = img;
    o->pg = p;
    o->visible_width = img->base_width / 100;
    o->visible_height = img->base_height / 100;
    o->x = o->placed_x = x;
    o->y = o->placed_y = y;
    o->width = o->placed_width = pw;
    o->height = o->placed_height = ph;
    o->rotation = rotation;
    o->x_resolution = img->x_resolution;
    o->z = 1000 + 100 * int(p->objects.size());
    p->objects.append(o);
    ImageItem *it = ImageItem::createInScene(o, scene.get(), m.get());
    if (it) m->sceneitems.append(it);
    return it;
  }

  // selects an object's item as a press would and runs the selection handling
  ImageItem *select(ImageItem *item) {
    item->setSelected(true);
    m->itemSelectionChanged(item);
    return item->counterItem;
  }

  QWidget *viewport() { return m->editor->viewport(); }
  QPoint viewPos(QPointF scenePos) { return m->editor->mapFromScene(scenePos); }
  // a left-button drag on the view from a to b in scene coordinates, in steps
  void drag(QPointF a, QPointF b, int steps = 4) {
    const QPoint pa = viewPos(a);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, pa);
    for (int i = 1; i <= steps; ++i) {
      const QPointF at = a + (b - a) * (double(i) / steps);
      QMouseEvent move(QEvent::MouseMove, viewPos(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport(), &move);
    }
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(b));
  }
};

}  // namespace canvastest
