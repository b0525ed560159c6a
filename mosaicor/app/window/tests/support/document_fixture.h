// A window with the document's sheets made by hand: the blank start sheet, and pages as
// the sources send them (their images already the document's).
#pragma once

#include "window_fixture.h"

#include <QBoxLayout>
#include <QGraphicsScene>
#include <QScrollArea>

#include <memory>

#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/engine/qvfilter.h"

namespace windowtest {

struct document_test : window_test {
  std::unique_ptr<QGraphicsScene> scene;
  qvfilter_args args;
  std::unique_ptr<Main> m;
  tile_info levels = {};
  // the size on paper of the next source page (1/100 inch)
  double base_width = 400, base_height = 300;
  void SetUp() override {
    window_test::SetUp();
    scene = std::make_unique<QGraphicsScene>();
    qvfilter_default_args(&args);
    m = std::make_unique<Main>(scene.get(), &args);
    levels.num_levels = 3;
    levels.level_dpi[0] = 75;
    levels.level_dpi[1] = 150;
    levels.level_dpi[2] = 300;
    levels.num_tiles = 2;
    levels.width = 2400;
    levels.height = 3000;
    levels.tile_rows[0] = levels.tile_rows[1] = 1500;
  }
  // a new window on the same machine, for the next case of a table
  void fresh_window() {
    m.reset();
    m = std::make_unique<Main>(scene.get(), &args);
  }
  void TearDown() override {
    m.reset();
    scene.reset();
    window_test::TearDown();
  }
  // the blank A4 sheet a document without print job starts with
  void start_sheet(double width = 827, double height = 1169, double margin = 12) {
    auto *p = new page;
    p->width = width;
    p->height = height;
    p->top = p->left = p->right = p->bottom = margin;
    p->offset_x = p->offset_y = 50;
    p->thumbnail_width = 135;
    p->thumbnail_height = int(135 * height / width);
    p->doc = &m->document;
    m->document.pages.append(p);
    p->id = ++m->pageIdCounter;
    m->insertPageThumbnail(0, false, true);
    m->changePage(0, false);
    m->pushUndo(&m->document, 0, 0);
  }
  // a page as a source sends it, its image already one of the document's
  page *source_page(int source_id, int number, int mode = 0, const QString &name = "photo.tif") {
    auto *g = new image;
    g->source_id = source_id;
    g->source_page = number;
    g->mode_flags = mode;
    g->display_name = name;
    g->base_width = base_width;
    g->base_height = base_height;
    g->thumbnail = QPixmap(40, 30);
    g->thumbnail.fill(Qt::red);
    g->tiles_info = &levels;
    g->tile_count = 2;
    auto *p = new page;
    p->width = 827;
    p->height = 1169;
    p->thumbnail_width = 135;
    p->thumbnail_height = 190;
    auto *o = new pageobject;
    o->img = g;
    o->pg = p;
    o->visible_width = base_width / 100;
    o->visible_height = base_height / 100;
    o->placed_width = o->width = base_width;
    o->placed_height = o->height = base_height;
    p->objects.append(o);
    m->document.adopt_new_page(p);
    return p;
  }
  void arrive(int source_id, int number, int mode = 0, const QString &name = "photo.tif") {
    m->got_new_sourcepage(source_page(source_id, number, mode, name), number, 0, nullptr);
  }
  // a slot of the window, as its signals call it
  void call(const char *slot) { ASSERT_TRUE(QMetaObject::invokeMethod(m.get(), slot, Qt::DirectConnection)); }
  QBoxLayout *strip() { return qobject_cast<QBoxLayout *>(m->ui.thumbScrollArea->widget()->layout()); }
};

}  // namespace windowtest
