// test-labels: editing
// Fitting objects into their sheets, the relayouts of the document from the source list
// (n-up, cells, new paper), files added through the file dialog, and on the page scene a
// thumbnail dropped on the sheet, the selection and the geometry boxes.
#include <gtest/gtest.h>

#include "support/canvas_fixture.h"
#include "support/document_fixture.h"

#include <QAction>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QStyleOptionSpinBox>
#include <QTimer>

#include "mosaicor/app/widgets/sourcelist.h"

namespace {

using windowtest::document_test;

struct editing_test : document_test {
  // a sheet of the given paper with n image sources in the source list (the first on the
  // sheet, as it arrives first)
  void sources(double w, double h, double margin, int n) {
    start_sheet(w, h, margin);
    for (int i = 0; i < n; ++i) arrive(SOURCE_IMAGES, i);
    ASSERT_EQ(m->thumbs->rowCount(), n);
  }
  pageobject *object(int sheet, int k) { return m->document.pages[sheet]->objects[k]; }
};

TEST_F(editing_test, fit_keeps_an_image_in_the_margins_and_a_pdf_content_inside) {
  start_sheet(827, 1169, 50);
  arrive(SOURCE_IMAGES, 0);
  pageobject *o = object(0, 0);
  fitObjectToPage(o, false, false, 0);
  EXPECT_DOUBLE_EQ(o->placed_x, 50);
  EXPECT_DOUBLE_EQ(o->placed_width, 727);
  EXPECT_NEAR(o->placed_height, 727 * 0.75, 1e-9);
  EXPECT_NEAR(o->placed_y, 50 + (1069 - 727 * 0.75) / 2, 1e-9);

  // a PDF page with blank left and right borders of a tenth of its width: only its height
  // must leave the margins, the blanks may lie on them
  base_width = 827;
  base_height = 1169;
  page *p = source_page(SOURCE_PDF, 0);
  p->width = 827;
  p->height = 1169;
  p->top = p->left = p->right = p->bottom = 50;
  pageobject *pdf = p->objects[0];
  pdf->img->margin_left = pdf->img->margin_right = 0.1;
  fitObjectToPage(pdf, false, false, 0);
  const double s = (1169.0 - 100) / 1169;
  EXPECT_NEAR(pdf->placed_height, 1169 * s, 1e-6);
  EXPECT_NEAR(pdf->placed_width, 827 * s, 1e-6);
  EXPECT_GT(pdf->placed_width, 727);
  EXPECT_NEAR(pdf->placed_y, 50, 1e-6);
  // its content stays inside the printable width
  EXPECT_GE(pdf->placed_x + 0.1 * pdf->placed_width, 50 - 1e-6);
  EXPECT_LE(pdf->placed_x + 0.9 * pdf->placed_width, 777 + 1e-6);
  delete p;
}

TEST_F(editing_test, fill_covers_a_portrait_sheet_with_a_square_image) {
  base_width = base_height = 300;
  start_sheet(827, 1169, 0);
  arrive(SOURCE_IMAGES, 0);
  pageobject *o = object(0, 0);
  fitObjectToPage(o, false, true, 0);
  EXPECT_DOUBLE_EQ(o->placed_height, 1169);
  EXPECT_DOUBLE_EQ(o->placed_width, 1169);
  EXPECT_DOUBLE_EQ(o->placed_x, (827 - 1169) / 2.0);
  EXPECT_DOUBLE_EQ(o->placed_y, 0);
}

TEST_F(editing_test, n_up_relayouts) {
  const struct {
    const char *name;
    double w, h;
    int nup, sources;
    int sheets;
  } cases[] = {
      {"2-up landscape", 1169, 827, 2, 2, 1},
      {"2-up portrait", 827, 1169, 2, 2, 1},
      {"4-up", 827, 1169, 4, 4, 1},
      {"three sources 2-up", 827, 1169, 2, 3, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    fresh_window();
    sources(c.w, c.h, 0, c.sources);
    m->on_relayoutDocument(c.nup, nullptr);
    ASSERT_EQ(m->document.pages.size(), c.sheets);
    EXPECT_EQ(m->thumbButtons.size(), c.sheets);
    EXPECT_EQ(m->undolist.last().actionFlags, 1);
    int placed = 0;
    for (page *p : m->document.pages) placed += p->objects.size();
    EXPECT_EQ(placed, c.sources);
    const page *s0 = m->document.pages[0];
    for (int k = 0; k < s0->objects.size(); ++k) {
      const pageobject *o = s0->objects[k];
      const double cx = o->placed_x + o->placed_width / 2, cy = o->placed_y + o->placed_height / 2;
      bool right = cx > c.w / 2, lower = cy > c.h / 2;
      if (c.nup == 2) {
        EXPECT_EQ(c.w > c.h ? right : lower, k == 1) << k;
      }
      if (c.nup == 4) {
        EXPECT_EQ(right, (k & 1) != 0) << k;
        EXPECT_EQ(lower, (k & 2) != 0) << k;
      }
      // inside the page, the aspect of the 4 x 3 source kept
      EXPECT_GE(o->placed_x, -1e-9);
      EXPECT_LE(o->placed_x + o->placed_width, c.w + 1e-9);
      const double aspect = o->rotation == 90 ? 3.0 / 4 : 4.0 / 3;
      EXPECT_NEAR(o->placed_width / o->placed_height, aspect, 1e-9);
    }
  }
}

TEST_F(editing_test, copy_counts_decide_how_often_a_row_is_placed) {
  sources(827, 1169, 0, 2);
  m->thumbs->setCopies(0, 3);
  m->thumbs->setCopies(1, 0);
  m->on_relayoutDocument(1, nullptr);
  ASSERT_EQ(m->document.pages.size(), 3);
  for (page *p : m->document.pages) {
    ASSERT_EQ(p->objects.size(), 1);
    EXPECT_EQ(p->objects[0]->img, m->document.images[0]);
  }
  // every sheet has its own id, and undo brings the one sheet back with its strip
  EXPECT_NE(m->document.pages[0]->id, m->document.pages[1]->id);
  m->undo();
  EXPECT_EQ(m->document.pages.size(), 1);
  EXPECT_EQ(m->thumbButtons.size(), 1);
}

TEST_F(editing_test, cell_grids) {
  page paper;
  paper.width = 840;
  paper.height = 1100;
  paper.left = paper.right = paper.top = paper.bottom = 20;
  cellgrid g;
  // 3 columns on a usable width of 800
  ASSERT_TRUE(computeCellGrid(&paper, 0, 3, 0, 0, 0, false, false, &g));
  EXPECT_EQ(g.cellwidth, 266);
  EXPECT_EQ(g.rows, 3);
  EXPECT_DOUBLE_EQ(g.cellheight, 1060.0 / 3);
  // more columns than units: cells stay one unit wide
  paper.width = 43;
  ASSERT_TRUE(computeCellGrid(&paper, 0, 5, 0, 0, 0, false, false, &g));
  EXPECT_EQ(g.cellwidth, 1);
  // a format of no size is refused
  paper.width = 840;
  EXPECT_FALSE(computeCellGrid(&paper, 0, 0, 0, 0, 0, false, false, &g));
  // turned cells fit more often: 600 x 400 cells on 1000 x 1300 paper
  paper.width = 1000;
  paper.height = 1300;
  paper.left = paper.right = paper.top = paper.bottom = 0;
  ASSERT_TRUE(computeCellGrid(&paper, 0, 0, 600, 400, 0, false, false, &g));
  EXPECT_TRUE(g.rotatedcells);
  EXPECT_EQ(g.columns, 2);
  EXPECT_EQ(g.rows, 2);
  EXPECT_EQ(g.cellwidth, 400);
  pageobject *o = placeInCell(nullptr, g, &paper, 1, 1);
  EXPECT_EQ(o->rotation, 90);
  delete o;
}

TEST_F(editing_test, the_cell_relayout_fills_sheets_in_order) {
  sources(840, 1100, 20, 10);
  m->on_relayoutImages_Cells(3, 0, 0, 0, false, false);
  // nine cells a sheet
  ASSERT_EQ(m->document.pages.size(), 2);
  EXPECT_EQ(m->document.pages[0]->objects.size(), 9);
  EXPECT_EQ(m->document.pages[1]->objects.size(), 1);
  const pageobject *o = object(0, 4);  // column 1, row 1
  EXPECT_GE(o->placed_x, 20 + 266);
  EXPECT_LE(o->placed_x + o->placed_width, 20 + 2 * 266);
  EXPECT_GE(o->placed_y, 20 + 1060.0 / 3);
  // contained: the whole source shows, nothing cropped
  EXPECT_EQ(o->crop_left, 0);
  EXPECT_EQ(o->crop_top, 0);
  EXPECT_DOUBLE_EQ(o->placed_width, o->width);
  // a zero format changes nothing
  m->on_relayoutImages_Format(0, 0, 0, false, false);
  EXPECT_EQ(m->document.pages.size(), 2);
  // cover crops the source to the cell, centred
  m->on_relayoutImages_Cells(3, 0, 0, 0, false, true);
  o = object(0, 0);
  EXPECT_DOUBLE_EQ(o->placed_width, 266);
  EXPECT_NEAR(o->placed_height, 1060.0 / 3, 1e-9);
  EXPECT_GT(o->crop_left, 0);
  EXPECT_NEAR(o->crop_left * 2 + o->visible_width, 4, 1e-9);
}

TEST_F(editing_test, new_paper_scales_by_the_smaller_ratio_or_keeps_positions) {
  for (int option : {0, 1}) {
    SCOPED_TRACE(option);
    fresh_window();
    start_sheet(827, 1169, 0);
    arrive(SOURCE_IMAGES, 0);
    pageobject *o = object(0, 0);
    o->placed_x = o->placed_y = 100;
    o->placed_width = o->placed_height = 200;
    paperDimensions paper;
    paper.width = 1169;
    paper.height = 827;
    m->layoutNewPageSize(&paper, option);
    o = object(0, 0);
    const double d = option == 1 ? 827.0 / 1169 : 1;
    EXPECT_EQ(m->document.pages[0]->width, 1169);
    EXPECT_NEAR(o->placed_x, 100 * d, 1e-9);
    EXPECT_NEAR(o->placed_width, 200 * d, 1e-9);
    EXPECT_EQ(m->undolist.last().actionFlags, 3);
    EXPECT_EQ(m->thumbButtons.size(), 1);
  }
}

TEST_F(editing_test, added_files_queue_in_order_by_suffix) {
  const QString dir = QString::fromStdString(root) + "/files";
  QDir().mkpath(dir);
  for (const char *name : {"a.tif", "scan.PDF", "c.jpe", "-dNOSAFER x.ps"}) QFile(dir + "/" + name).open(QIODevice::WriteOnly);
  m->lastFilePath = dir;
  QTimer::singleShot(0, [&] {
    auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->directory().absolutePath(), dir);
    d->selectFile("\"a.tif\" \"scan.PDF\" \"-dNOSAFER x.ps\"");
    QMetaObject::invokeMethod(d, "accept");
  });
  m->slotLog.clear();
  call("on_button_addFiles_clicked");
  QStringList added;
  for (const QString &line : m->slotLog)
    if (line.startsWith("addFile")) added << line;
  EXPECT_EQ(added, (QStringList{"addFile 0 " + dir + "/a.tif", "addFile 4096 " + dir + "/scan.PDF",
                                "addFile 4096 " + dir + "/-dNOSAFER x.ps"}));
  // a cancelled dialog keeps the folder
  m->lastFilePath = "/elsewhere";
  QTimer::singleShot(0, [] {
    if (auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) d->reject();
  });
  call("on_button_addFiles_clicked");
  EXPECT_EQ(m->lastFilePath, "/elsewhere");
}


TEST_F(editing_test, pastes_land_half_an_inch_further_each_time) {
  start_sheet();
  arrive(SOURCE_IMAGES, 0);
  pageobject *o = object(0, 0);
  const double x = o->placed_x, y = o->placed_y;
  m->copyList.append(new pageobject(*o));
  call("on_but_paste_clicked");
  call("on_but_paste_clicked");
  page *sheet = m->document.pages[0];
  ASSERT_EQ(sheet->objects.size(), 3);
  EXPECT_DOUBLE_EQ(sheet->objects[2]->placed_x, x + 100);
  EXPECT_DOUBLE_EQ(sheet->objects[2]->placed_y, y + 100);
  EXPECT_EQ(sheet->objects[2]->pg, sheet);
  EXPECT_EQ(sheet->objects[2]->z, 50000);
  EXPECT_TRUE(m->pasteAction->isEnabled());
}

TEST_F(editing_test, rotation_keeps_the_visible_centre) {
  pageobject o;
  o.x = 100;
  o.y = 200;
  o.width = 400;
  o.height = 300;
  // the visible part: the right half of the source
  o.placed_x = 300;
  o.placed_y = 200;
  o.placed_width = 200;
  o.placed_height = 300;
  rotateObjectRecord(&o, 0, 270);
  EXPECT_EQ(o.rotation, 270);
  EXPECT_DOUBLE_EQ(o.placed_x + o.placed_width / 2, 400);
  EXPECT_DOUBLE_EQ(o.placed_y + o.placed_height / 2, 350);
  EXPECT_DOUBLE_EQ(o.placed_width, 300);
  EXPECT_DOUBLE_EQ(o.width, 300);
  EXPECT_DOUBLE_EQ(o.height, 400);
  // the visible part still lies within the turned source
  EXPECT_GE(o.placed_x, o.x);
  EXPECT_LE(o.placed_y + o.placed_height, o.y + o.height);
  // and once round comes back
  rotateObjectRecord(&o, 270, 360);
  EXPECT_EQ(o.rotation, 0);
  EXPECT_DOUBLE_EQ(o.x, 100);
  EXPECT_DOUBLE_EQ(o.y, 200);
  EXPECT_DOUBLE_EQ(o.placed_x, 300);
}

// ---- on the page scene of the window

using canvastest::canvas_test;

QAction *toolAction(Main *m, const char *name) {
  for (QAction *a : m->ui.toolBar->actions())
    if (a->objectName() == name) return a;
  return nullptr;
}

TEST_F(canvas_test, a_dropped_thumbnail_joins_the_sheet_on_top_selected_and_its_source_shows) {
  page *p = add_sheet();
  image *red = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  image *blue = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::blue);
  // the list shows the sources in another order than the images were made
  m->thumbs->appendEntry(blue->thumbnail, "blue", blue->index, true);
  m->thumbs->appendEntry(red->thumbnail, "red", red->index, true);
  ImageItem *below = place(red, p, 0, 0, 400, 300);
  ASSERT_NE(below, nullptr);
  m->updateObjectActions();
  QAction *rotate = toolAction(m.get(), "actionRotate");
  ASSERT_NE(rotate, nullptr);
  EXPECT_FALSE(rotate->isEnabled());

  std::unique_ptr<QMimeData> drag(myCanvas::makeItemDrag(blue->index));
  const QPoint at = viewPos(QPointF(300, 300));
  QDragEnterEvent enter(at, Qt::CopyAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &enter);
  ImageItem *item = scene->dragItem;
  ASSERT_NE(item, nullptr);
  const int undos = m->undolist.size();
  QDropEvent drop(at, Qt::CopyAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &drop);

  // the sheet owns the record, the object lies on top, selected with its handles
  ASSERT_EQ(p->objects.size(), 2);
  EXPECT_EQ(p->objects[1], item->object);
  EXPECT_EQ(item->object->pg, p);
  EXPECT_TRUE(m->sceneitems.contains(item));
  EXPECT_GT(item->zValue(), below->zValue());
  EXPECT_EQ(item->object->z, int(item->zValue()));
  EXPECT_TRUE(item->isSelected());
  EXPECT_FALSE(below->isSelected());
  ASSERT_NE(item->counterItem, nullptr);
  EXPECT_TRUE(item->counterItem->isVisible());
  EXPECT_EQ(scene->currentObject, item->object);
  EXPECT_FALSE(m->ui.measureBox->isHidden());
  EXPECT_NEAR(m->ui.spinW->value(), Main::unitFactor * item->object->placed_width / 100, 0.01);
  EXPECT_TRUE(rotate->isEnabled());
  // without a stored print size there is no original size to go back to
  EXPECT_FALSE(toolAction(m.get(), "actionOriginalScale")->isEnabled());

  // the periodic timer takes the drop as one undo step
  EXPECT_EQ(m->undolist.size(), undos);
  m->timerevent();
  EXPECT_EQ(m->undolist.size(), undos + 1);
  m->timerevent();
  EXPECT_EQ(m->undolist.size(), undos + 1);
  EXPECT_EQ(m->undolist.last().pages[0]->objects.size(), 2);

  // a press on the object below selects it alone and shows its source's row
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(QPointF(110, 110)));
  EXPECT_TRUE(below->isSelected());
  EXPECT_FALSE(item->isSelected());
  EXPECT_EQ(scene->currentObject, below->object);
  EXPECT_EQ(m->ui.thumbListView->currentIndex().row(), 1);
  // a press on it again keeps it selected, a Control-press deselects it
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(QPointF(110, 110)));
  EXPECT_TRUE(below->isSelected());
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ControlModifier, viewPos(QPointF(110, 110)));
  EXPECT_FALSE(below->isSelected());
  EXPECT_FALSE(below->counterItem->isVisible());
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(QPointF(110, 110)));
  EXPECT_TRUE(below->isSelected());
  // a press on the empty scene clears the selection and the object actions
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(QPointF(900, 1200)));
  EXPECT_TRUE(scene->selectedItems().isEmpty());
  EXPECT_FALSE(rotate->isEnabled());
  EXPECT_EQ(scene->currentObject, nullptr);
}

// Types into a geometry box as a user does: select its text, type, Enter.
void typeInto(QDoubleSpinBox *box, const QString &text) {
  box->setFocus();
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(box, text);
  QTest::keyClick(box, Qt::Key_Return);
}

TEST_F(canvas_test, the_geometry_boxes_move_and_resize_the_object_and_the_value_shown_changes_nothing) {
  const struct {
    const char *name;
    const char *box;
    const char *typed;
    bool changes;
    // the visible part afterwards, 1/100 inch on the paper
    double x, y, w, h;
  } cases[] = {
      // 0.29 x 100 is a hair below 29 in binary: the value shown must still count as shown
      {"x as shown", "spinX", "0.29", false, 29, 41, 200, 300},
      {"y as shown", "spinY", "0.41", false, 29, 41, 200, 300},
      // 200.7 wide shows 2.00, as it is held
      {"width as shown", "spinW", "2.00", false, 29, 41, 200, 300},
      {"height as shown", "spinH", "3.01", false, 29, 41, 200, 300},
      {"x moved", "spinX", "1.5", true, 150, 41, 200.7, 301.05},
      {"y moved", "spinY", "2", true, 29, 200, 200.7, 301.05},
      // the crop scales with the object: the visible part keeps its top-left corner
      {"narrower", "spinW", "1", true, 29, 41, 100, 150},
      {"lower", "spinH", "1.5", true, 29, 41, 100, 150},
  };
  Main::unitFactor = 1;
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    qDeleteAll(QList<ImageItem *>(m->sceneitems));
    qDeleteAll(p->objects);
    p->objects.clear();
    // the middle half of the source's width shows, a little wider than 2 inches
    ImageItem *it = place(img, p, 29 - 100.35, 41, 401.4, 301.05);
    ASSERT_NE(it, nullptr);
    it->cropX = 100;
    it->cropW = 200;
    it->applyCrop();
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier,
                      viewPos(QPointF(100 + 29 + 100, 100 + 41 + 150)));
    ASSERT_TRUE(it->isSelected());
    ASSERT_EQ(scene->currentObject, it->object);
    pageobject *o = it->object;
    ASSERT_NEAR(o->placed_x, 29, 1e-6);
    ASSERT_NEAR(o->placed_width, 200.7, 1e-6);
    EXPECT_DOUBLE_EQ(m->ui.spinX->value(), 0.29);
    EXPECT_DOUBLE_EQ(m->ui.spinW->value(), 2.00);
    const int undos = m->undolist.size();
    const QRectF before = it->mapRectToScene(QRectF(it->cropX, it->cropY, it->cropW, it->cropH));

    auto *box = m->mainWindow.findChild<QDoubleSpinBox *>(c.box);
    ASSERT_NE(box, nullptr);
    typeInto(box, c.typed);
    EXPECT_EQ(m->undolist.size(), undos + (c.changes ? 1 : 0));
    if (!c.changes) {
      EXPECT_EQ(it->mapRectToScene(QRectF(it->cropX, it->cropY, it->cropW, it->cropH)), before);
      EXPECT_NEAR(o->placed_width, 200.7, 1e-6);
      continue;
    }
    EXPECT_NEAR(o->placed_x, c.x, 1e-6);
    EXPECT_NEAR(o->placed_y, c.y, 1e-6);
    EXPECT_NEAR(o->placed_width, c.w, 1e-6);
    EXPECT_NEAR(o->placed_height, c.h, 1e-6);
    // the item shows what the record says: its visible part and the whole source
    const QRectF shown = it->mapRectToScene(QRectF(it->cropX, it->cropY, it->cropW, it->cropH));
    EXPECT_NEAR(shown.x(), 100 + c.x, 1e-6);
    EXPECT_NEAR(shown.y(), 100 + c.y, 1e-6);
    EXPECT_NEAR(shown.width(), c.w, 1e-6);
    EXPECT_NEAR(shown.height(), c.h, 1e-6);
    const QRectF whole = it->mapRectToScene(it->rect());
    EXPECT_NEAR(whole.x(), 100 + o->x, 1e-6);
    EXPECT_NEAR(whole.width(), o->width, 1e-6);
    EXPECT_NEAR(whole.height(), o->height, 1e-6);
    // the other size box follows, and typing back what any box shows changes nothing more
    EXPECT_NEAR(m->ui.spinW->value(), int(c.w) / 100.0, 1e-9);
    EXPECT_NEAR(m->ui.spinH->value(), int(c.h) / 100.0, 1e-9);
    for (QDoubleSpinBox *b : {m->ui.spinX, m->ui.spinY, m->ui.spinW, m->ui.spinH}) typeInto(b, b->cleanText());
    EXPECT_EQ(m->undolist.size(), undos + 1);
  }
}

TEST_F(canvas_test, the_tool_bar_commands_move_the_objects_items_with_their_records) {
  const struct {
    const char *name;
    const char *action;
  } cases[] = {{"fit", "actionFit"},           {"fill", "actionFillPage"},         {"rotate", "actionRotate"},
               {"centre", "actionCenterH"},    {"original size", "actionOriginalScale"}};
  Main::unitFactor = 1;
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  // the file declares a print size of 3 x 2.25 inches
  img->file_width = 300;
  img->file_height = 225;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    qDeleteAll(QList<ImageItem *>(m->sceneitems));
    qDeleteAll(p->objects);
    p->objects.clear();
    // the right half of the source shows
    ImageItem *it = place(img, p, 100, 100, 400, 300);
    ASSERT_NE(it, nullptr);
    it->cropX = 200;
    it->cropW = 200;
    it->applyCrop();
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(QPointF(100 + 400, 100 + 250)));
    ASSERT_TRUE(it->isSelected());
    pageobject *o = it->object;
    const QRectF before(o->placed_x, o->placed_y, o->placed_width, o->placed_height);
    const int undos = m->undolist.size();
    QAction *a = toolAction(m.get(), c.action);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->isEnabled());
    a->trigger();
    EXPECT_EQ(m->undolist.size(), undos + 1);
    const QRectF after(o->placed_x, o->placed_y, o->placed_width, o->placed_height);
    EXPECT_NE(after, before);
    // the item and its control item show the record's visible part
    for (ImageItem *shown : {it, it->counterItem}) {
      const QRectF r = shown->mapRectToScene(QRectF(shown->cropX, shown->cropY, shown->cropW, shown->cropH));
      EXPECT_NEAR(r.x(), 100 + after.x(), 1e-6);
      EXPECT_NEAR(r.y(), 100 + after.y(), 1e-6);
      EXPECT_NEAR(r.width(), after.width(), 1e-6);
      EXPECT_NEAR(r.height(), after.height(), 1e-6);
    }
    EXPECT_NEAR(m->ui.spinW->value(), int(after.width()) / 100.0, 1e-9);
    if (QString(c.name) == "rotate") {
      EXPECT_EQ(o->rotation, 270);
      EXPECT_EQ(it->rotation(), 270);
      EXPECT_NEAR(after.center().x(), before.center().x(), 1e-6);
      EXPECT_NEAR(after.center().y(), before.center().y(), 1e-6);
    }
    if (QString(c.name) == "centre") {
      EXPECT_NEAR(after.center().x(), 827 / 2.0, 1e-6);
    }
    if (QString(c.name) == "original size") {
      EXPECT_NEAR(o->width, 300, 1e-6);
      EXPECT_NEAR(after.width(), 150, 1e-6);
    }
    if (QString(c.name) == "fit") {
      EXPECT_GE(after.left(), 20 - 1e-6);
      EXPECT_LE(after.bottom(), 1169 - 20 + 1e-6);
    }
    // a press on the object afterwards finds the record as the command left it
    QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(QPointF(100, 100) + after.center()));
    EXPECT_TRUE(it->isSelected());
    EXPECT_NEAR(o->placed_x, after.x(), 1e-6);
    EXPECT_NEAR(o->placed_width, after.width(), 1e-6);
  }
}

TEST_F(canvas_test, a_quarter_turned_view_turns_the_handles_and_the_centring_axes) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  ImageItem *it = place(img, p, 100, 100, 200, 150);
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(QPointF(300, 275)));
  ASSERT_TRUE(it->isSelected());
  HandleItem *right = it->counterItem->handles[3];
  EXPECT_EQ(right->cursor().shape(), Qt::SplitHCursor);

  m->ui.but_rotateView->click();
  EXPECT_EQ(m->editor->quarterTurns, 1);
  // a quarter turn counter-clockwise: the paper's x axis points up the screen
  const QPointF a = m->editor->mapFromScene(QPointF(0, 0)), b = m->editor->mapFromScene(QPointF(100, 0));
  EXPECT_NEAR(a.x(), b.x(), 1);
  EXPECT_LT(b.y(), a.y());
  EXPECT_EQ(right->cursor().shape(), Qt::SplitVCursor);
  // the button for the screen's horizontal centres along the paper's height
  toolAction(m.get(), "actionCenterH")->trigger();
  EXPECT_NEAR(it->object->placed_x, 100, 1e-6);
  EXPECT_NEAR(it->object->placed_y, (1169 - 150) / 2.0, 1e-6);
  toolAction(m.get(), "actionCenter")->trigger();
  EXPECT_NEAR(it->object->placed_x, (827 - 200) / 2.0, 1e-6);
  // four turns are none
  for (int i = 0; i < 3; ++i) m->ui.but_rotateView->click();
  EXPECT_EQ(m->editor->quarterTurns, 0);
  EXPECT_EQ(right->cursor().shape(), Qt::SplitHCursor);
}

TEST_F(canvas_test, the_size_boxes_scale_a_quarter_turned_object_along_the_sheet) {
  Main::unitFactor = 1;
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  // turned a quarter: the source's 3 inches run across the sheet, its 4 inches down
  ImageItem *it = place(img, p, 100, 100, 300, 400, 90);
  ASSERT_NE(it, nullptr);
  // the middle half of the source's width shows: the middle half of the height on the sheet
  it->cropX = 100;
  it->cropW = 200;
  it->applyCrop();
  pageobject *o = it->object;
  ASSERT_NEAR(o->placed_width, 300, 1e-6);
  ASSERT_NEAR(o->placed_height, 200, 1e-6);
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(QPointF(100, 100) + QPointF(250, 300)));
  ASSERT_EQ(scene->currentObject, o);
  const double top = o->placed_y;
  typeInto(m->ui.spinW, "1.5");
  EXPECT_NEAR(o->placed_width, 150, 1e-6);
  EXPECT_NEAR(o->placed_height, 100, 1e-6);
  EXPECT_NEAR(o->width, 150, 1e-6);
  EXPECT_NEAR(o->height, 200, 1e-6);
  EXPECT_NEAR(o->placed_y, top, 1e-6);
  EXPECT_NEAR(m->ui.spinH->value(), 1.0, 1e-9);
  const QRectF shown = it->mapRectToScene(QRectF(it->cropX, it->cropY, it->cropW, it->cropH));
  EXPECT_NEAR(shown.x(), 100 + o->placed_x, 1e-6);
  EXPECT_NEAR(shown.y(), 100 + o->placed_y, 1e-6);
  EXPECT_NEAR(shown.width(), 150, 1e-6);
  EXPECT_NEAR(shown.height(), 100, 1e-6);
}

TEST_F(canvas_test, an_arrow_click_on_a_geometry_box_moves_the_object_one_step_with_one_undo_step) {
  Main::unitFactor = 1;
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  ImageItem *it = place(img, p, 100, 100, 200, 150);
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(QPointF(300, 275)));
  ASSERT_TRUE(it->isSelected());
  MySpinBox *box = m->ui.spinX;
  ASSERT_TRUE(box->isVisible());
  QStyleOptionSpinBox opt;
  opt.initFrom(box);
  opt.rect = box->rect();
  opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField;
  opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  opt.buttonSymbols = box->buttonSymbols();
  const QPoint up = box->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxUp, box).center();
  const int undos = m->undolist.size();
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, up);
  EXPECT_NEAR(it->object->placed_x, 110, 1e-6);
  EXPECT_NEAR(it->mapRectToScene(it->rect()).x(), 100 + 110, 1e-6);
  EXPECT_EQ(m->undolist.size(), undos + 1);
}

}  // namespace
