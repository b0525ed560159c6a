// test-labels: scene
// The page scene, its items and handles, the page view's borders and the painting of
// objects: stacking order, crop and scale drags with their limits, the turned object's
// handles, the delayed move, foreign drags, the borderless frame, the level rule, and
// the colours an object is painted in (read back from the screen).
#include <gtest/gtest.h>

#include "support/canvas_fixture.h"

#include <lcms2.h>

#include <QDataStream>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QFileInfo>
#include <QSignalSpy>
#include <QUrl>

namespace {

using canvastest::canvas_test;

// stands in for the refine thread's worker that loads dropped files
class load_recorder : public QObject {
  Q_OBJECT
 public:
  // One entry a call, in call order, so a test can check both which files were passed on and their
  // sequence.
  QStringList loads;
 public Q_SLOTS:
  void slot_loadExternalImage(QString path, int modeflags) {
    // The folder is dropped and the flags are added, so "/tmp/in/a.jpg" with flags 1 becomes
    // "a.jpg:1" and one comparison covers name and flags.
    loads << QFileInfo(path).fileName() + ":" + QString::number(modeflags);
  }
};

// The result keeps the order of the list passed in, not the stacking order, so position i speaks
// of the same item before and after a move.
QList<double> zOf(const QList<ImageItem *> &items) {
  QList<double> z;
  for (ImageItem *it : items) z << it->zValue();
  return z;
}

// Each move is checked by the z values of the same three items. A move to the top or bottom lands
// half a step, 50, beyond the outermost object, which leaves room until renumberZ spreads the
// stack to 100, 200, 300 again.
TEST_F(canvas_test, stacking_moves_objects_and_renumbers_in_steps_of_100) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  m->drawPageBorders();
  QList<ImageItem *> items;
  for (int i = 0; i < 3; ++i) items << place(img, p, 50 + 10 * i, 50, 400, 300);
  // The three objects overlap, and the order of placing is their first stacking order.
  scene->renumberZ();
  ASSERT_EQ(zOf(items), QList<double>({100, 200, 300}));
  // The spy starts after the placing, so it counts nothing but the entries pushed by the moves
  // below.
  QSignalSpy undo(scene.get(), &myCanvas::signalPushUndo);

  // Mode 0 goes to the top: the highest z is 300, so the item gets 350, and its record must carry
  // the same value.
  scene->changeZOrder(0, items[0], true);
  EXPECT_EQ(items[0]->zValue(), 350);
  EXPECT_EQ(items[0]->object->z, 350);
  EXPECT_TRUE(items[0]->changed);
  EXPECT_EQ(undo.count(), 0);  // the timer pushes the entry
  // The order by z is now items 1, 2, 0 at 200, 300, 350, which become 100, 200, 300; read in list
  // order that is 300, 100, 200.
  scene->renumberZ();
  EXPECT_EQ(zOf(items), QList<double>({300, 100, 200}));

  // up on the top and down on the bottom change nothing and say nothing
  scene->changeZOrder(3, items[0], true);
  // Mode 3 is one step up and mode 2 one step down. Item 0 already has 300 and item 1 already has
  // 100, so neither has a neighbour to change places with.
  scene->changeZOrder(2, items[1], true);
  EXPECT_EQ(zOf(items), QList<double>({300, 100, 200}));
  EXPECT_EQ(undo.count(), 0);
  // Item 1 at 100 changes places with item 2 at 200. Unlike the move to the top, this step has its
  // undo entry pushed by the time the call returns.
  scene->changeZOrder(3, items[1], true);
  EXPECT_EQ(zOf(items), QList<double>({300, 200, 100}));
  EXPECT_EQ(undo.count(), 1);

  // the frame and the shades never take part
  int frames = 0, shades = 0;
  // What is not an image item is told apart by its z value alone, so the counts also show that the
  // renumbering left those values as they were.
  for (QGraphicsItem *g : scene->items()) {
    if (dynamic_cast<ImageItem *>(g)) continue;
    if (g->zValue() == Z_FRAME) ++frames;
    if (g->zValue() == Z_SHADES) ++shades;
  }
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(shades, 4);

  // a control item stands for its object; the companion follows its object's band
  ImageItem *c = select(items[2]);
  ASSERT_TRUE(c);
  // Mode 1 goes to the bottom. Item 2 holds the lowest z, 100, so it lands at 50. The call gets
  // the control item, yet the object is what moves, and the control item is set relative to it.
  scene->changeZOrder(1, c, false);
  EXPECT_EQ(items[2]->zValue(), 50);
  EXPECT_EQ(c->zValue(), 50 + Z_CONTROL);
}

// The raster is 400 x 300 and placed at 400 x 300, so a scene unit is a raster unit and a
// hundredth of an inch. That lets the drag distances be compared directly with the crop fields.
TEST_F(canvas_test, edge_handles_crop_to_20_units_and_never_off_the_raster) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  ImageItem *it = place(img, p, 100, 100, 400, 300);
  ImageItem *c = select(it);
  ASSERT_TRUE(c);
  // Handles count clockwise from the top left corner: 0 top left, 1 top, 2 top right, 4 bottom
  // right, 5 bottom, 7 left. The numbers belong to the raster's sides, not to the sides seen on a
  // turned object.
  HandleItem *left = c->handles[7];
  const QPointF at = left->mapRectToScene(left->rect()).center();
  // past the right edge: 20 units stay, at the right end of the raster
  drag(at, at + QPointF(1000, 0));
  // A drag of 1000 would leave 400 - 1000 units, so the width is held at 20 and the left edge at
  // 400 - 20 = 380.
  EXPECT_DOUBLE_EQ(it->cropW, 20);
  EXPECT_DOUBLE_EQ(it->cropX, 380);
  // The control item carries its own copy of the crop, which has to stay equal to the object's or
  // the handles would sit on the wrong edges.
  EXPECT_DOUBLE_EQ(c->cropX, 380);
  // The record keeps the crop in inches: 380 / 100 = 3.8.
  EXPECT_NEAR(it->object->crop_left, 3.8, 1e-9);
  EXPECT_TRUE(it->changed);
  // and back past the raster's left edge: it stops at 0
  const QPointF now = left->mapRectToScene(left->rect()).center();
  // The start is measured anew because the handle moved with the crop. From 380 a drag of 2000 to
  // the left would end at -1620; it stops at 0 and the full width of 400 is back.
  drag(now, now - QPointF(2000, 0));
  EXPECT_DOUBLE_EQ(it->cropX, 0);
  EXPECT_DOUBLE_EQ(it->cropW, 400);
  EXPECT_EQ(m->editor->activeHandle, nullptr);

  // the bottom handle up past the top: 20 units high
  HandleItem *bottom = c->handles[5];
  const QPointF b = bottom->mapRectToScene(bottom->rect()).center();
  // The bottom edge would go from 300 to -700. The height is held at 20 while the top edge, cropY,
  // does not move.
  drag(b, b - QPointF(0, 1000));
  EXPECT_DOUBLE_EQ(it->cropH, 20);
  EXPECT_DOUBLE_EQ(it->cropY, 0);
}

// A corner changes the scale and not the crop, so the size is read from the crop rectangle mapped
// into the scene, where the scale shows.
TEST_F(canvas_test, corner_handles_scale_to_half_an_inch_with_the_opposite_corner_still) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  ImageItem *it = place(img, p, 100, 100, 400, 300);
  ImageItem *c = select(it);
  ASSERT_TRUE(c);
  const QRectF before = it->mapRectToScene(QRectF(it->cropX, it->cropY, it->cropW, it->cropH));
  HandleItem *corner = c->handles[4];
  const QPointF at = corner->mapRectToScene(corner->rect()).center();
  // The drag asks for far less than nothing. The width stops at 50, half an inch, and the height
  // follows the 4:3 shape: 50 * 300 / 400 = 37.5.
  drag(at, at - QPointF(800, 600), 8);
  const QRectF after = it->mapRectToScene(QRectF(it->cropX, it->cropY, it->cropW, it->cropH));
  EXPECT_NEAR(after.width(), 50, 0.5);
  EXPECT_NEAR(after.height(), 37.5, 0.5);
  EXPECT_NEAR(after.left(), before.left(), 1.0);
  EXPECT_NEAR(after.top(), before.top(), 1.0);
  EXPECT_NEAR(it->object->placed_width, 50, 0.5);
  // Records count from the sheet's corner, which lies at (100, 100) in the scene; the object's
  // left edge is at 200 there and at 100 here.
  EXPECT_NEAR(it->object->placed_x, 100, 1.0);

  // the top-left corner outward doubles it; the bottom-right corner stays
  const QRectF mid = after;
  HandleItem *tl = c->handles[0];
  const QPointF t = tl->mapRectToScene(tl->rect()).center();
  // The distance is the object's present size, 50 x 37.5, so pulling the corner outward by it
  // doubles the width to 100.
  drag(t, t - QPointF(50, 37.5));
  const QRectF grown = it->mapRectToScene(QRectF(it->cropX, it->cropY, it->cropW, it->cropH));
  EXPECT_NEAR(grown.right(), mid.right(), 1.0);
  EXPECT_NEAR(grown.bottom(), mid.bottom(), 1.0);
  EXPECT_NEAR(grown.width(), 100, 1.0);
}

// Handles and crop fields stay in the raster's own directions, while cursors and mouse movement
// follow the screen. The test checks the mapping between the two for a clockwise quarter turn.
TEST_F(canvas_test, a_quarter_turned_object_maps_its_handles) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  // turned by 90 degrees: 300 wide and 400 high on the sheet
  ImageItem *it = place(img, p, 100, 100, 300, 400, 90);
  ASSERT_TRUE(it);
  const QRectF box = it->sceneBoundingRect();
  // The sheet begins at 100 in the scene and the object at 100 on the sheet, which gives 200.
  EXPECT_NEAR(box.left(), 200, 1e-6);
  EXPECT_NEAR(box.top(), 200, 1e-6);
  EXPECT_NEAR(box.width(), 300, 1e-6);
  EXPECT_NEAR(box.height(), 400, 1e-6);
  ImageItem *c = select(it);
  ASSERT_TRUE(c);
  // the top-left handle shows the top-right one's cursor
  EXPECT_EQ(c->handles[0]->cursor().shape(), Qt::SizeBDiagCursor);
  // The raster's top right corner is at the bottom right on screen, hence the other diagonal; its
  // left edge is on top, hence the vertical cursor for handle 7.
  EXPECT_EQ(c->handles[2]->cursor().shape(), Qt::SizeFDiagCursor);
  EXPECT_EQ(c->handles[7]->cursor().shape(), Qt::SplitVCursor);
  // the edge handle at the right on screen is the raster's top handle
  HandleItem *top = c->handles[1];
  const QPointF at = top->mapRectToScene(top->rect()).center();
  EXPECT_NEAR(at.x(), box.right(), 1.0);
  EXPECT_NEAR(at.y(), box.center().y(), 1.0);
  // Moving left on screen is moving down in the raster, so 100 units come off its top: cropY 0
  // becomes 100, cropH 300 becomes 200, and crop_top is 100 / 100 = 1 inch.
  drag(at, at - QPointF(100, 0));
  EXPECT_NEAR(it->cropY, 100, 1.0);
  EXPECT_NEAR(it->cropH, 200, 1.0);
  EXPECT_DOUBLE_EQ(it->cropX, 0);
  EXPECT_NEAR(it->object->crop_top, 1.0, 0.01);
  // on a view turned once, the cursors swap
  EXPECT_EQ(handleCursor(3, 1), Qt::SplitVCursor);
  EXPECT_EQ(handleCursor(0, 1), Qt::SizeBDiagCursor);
}

TEST_F(canvas_test, an_object_moves_only_250_ms_after_its_press) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  ImageItem *it = place(img, p, 100, 100, 400, 300);
  const QPointF pos = it->pos();
  const QPointF at = it->sceneBoundingRect().center();
  // Started before the press, so the time it shows is no shorter than the age of the press.
  QElapsedTimer clock;
  clock.start();
  QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(at));
  // The event is built by hand so that it reports the left button as held, which makes the
  // movement a drag.
  QMouseEvent move(QEvent::MouseMove, viewPos(at + QPointF(100, 50)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &move);
  // A slow machine may take longer than the delay to get here, and then the object may rightly
  // have moved. The check is made only with a margin below 250 ms.
  if (clock.elapsed() < 200) {
    EXPECT_EQ(it->pos(), pos);
    EXPECT_FALSE(it->moving);
  }
  EXPECT_TRUE(it->isSelected());
  // once the press is older than 250 ms the drag moves it and the record follows
  it->pressTime = it->pressTime.addMSecs(-1000);
  QMouseEvent again(QEvent::MouseMove, viewPos(at + QPointF(100, 50)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &again);
  EXPECT_TRUE(it->moving);
  QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(at + QPointF(100, 50)));
  EXPECT_FALSE(it->moving);
  EXPECT_NEAR(it->pos().x() - pos.x(), 100, 1.5);
  // The record started at 100 on the sheet and moved by 100. The tolerance leaves room for mouse
  // positions in whole view pixels.
  EXPECT_NEAR(it->object->x, 200, 1.5);
  EXPECT_TRUE(it->changed);
}

TEST_F(canvas_test, a_press_on_the_cropped_away_part_reaches_the_object_below) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  ImageItem *below = place(img, p, 100, 100, 400, 300);
  ImageItem *above = place(img, p, 100, 100, 400, 300);
  // The upper object now shows scene x from 200 to 300, while the lower one shows 200 to 600. The
  // click at x = 500 is inside the lower one and inside the hidden part of the upper one.
  above->cropW = 100;
  // The field was set directly, so the crop has to be applied before the click can be tested
  // against it.
  above->applyCrop();
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(QPointF(500, 300)));
  EXPECT_TRUE(below->isSelected());
  EXPECT_FALSE(above->isSelected());
}

// Data in the program's own drag format but holding just an index as text, unlike what
// makeItemDrag builds. The caller owns the returned object.
QMimeData *foreign_drag(const QString &index) {
  auto *mime = new QMimeData();
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << index;
  mime->setData(k_dnd_item_format, bytes);
  return mime;
}

TEST_F(canvas_test, drags_of_other_programs_and_bad_indexes_are_ignored) {
  page *p = add_sheet();
  add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  (void)p;
  const int before = scene->items().size();
  const QPoint at = viewPos(QPointF(400, 400));
  // Two foreign drags and two of this process with bad indexes. The foreign "0" names an existing
  // image, so its refusal cannot come from the range check.
  for (QMimeData *mime : {foreign_drag("9999"), foreign_drag("0"), myCanvas::makeItemDrag(9999), myCanvas::makeItemDrag(-1)}) {
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &enter);
    EXPECT_EQ(scene->dragItem, nullptr);
    EXPECT_EQ(scene->items().size(), before);
    delete mime;
  }

  // this process's own drag places an object at the cursor; leaving takes it away again
  std::unique_ptr<QMimeData> own(myCanvas::makeItemDrag(0));
  QDragEnterEvent enter(at, Qt::CopyAction, own.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &enter);
  ASSERT_NE(scene->dragItem, nullptr);
  EXPECT_EQ(scene->dragItem->zValue(), Z_DRAGGED);
  // The expected centre is mapped back from the whole view pixel, since that pixel need not be
  // exactly (400, 400) in the scene.
  EXPECT_NEAR(scene->dragItem->sceneBoundingRect().center().x(), m->editor->mapToScene(at).x(), 1.0);
  QDragLeaveEvent leave;
  QApplication::sendEvent(viewport(), &leave);
  EXPECT_EQ(scene->dragItem, nullptr);
  EXPECT_EQ(scene->items().size(), before);

  // without a sheet even this process's drag is ignored
  qDeleteAll(m->document.pages);
  // qDeleteAll frees the pages but leaves their pointers in the list, so the list must be emptied
  // before the next event looks at it.
  m->document.pages.clear();
  QDragEnterEvent again(at, Qt::CopyAction, own.get(), Qt::LeftButton, Qt::NoModifier);
  // The same drag data was accepted above, so the missing sheet is the one thing that can have it
  // refused.
  QApplication::sendEvent(viewport(), &again);
  EXPECT_EQ(scene->dragItem, nullptr);

  // file drags: the suffix counts in any case
  QMimeData files;
  // One image among the files is enough for the drag to count; the text file beside it does no
  // harm.
  files.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/B.JPG")});
  EXPECT_TRUE(myCanvas::isImageUrlDrag(&files));
  files.setUrls({QUrl::fromLocalFile("/tmp/a.txt")});
  EXPECT_FALSE(myCanvas::isImageUrlDrag(&files));
}

TEST_F(canvas_test, dropped_files_load_in_order_and_a_dropped_thumbnail_becomes_the_controllers) {
  add_sheet();
  add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  load_recorder loader;
  // The drop hands its files to this object instead of a real loader, so none of the paths below
  // has to exist.
  m->editor->loadTarget = &loader;
  QMimeData files;
  QList<QUrl> urls;
  for (const char *name : {"a.jpg", "b.PNG", "c.tif", "notes.txt", "d.bmp", "e.gif", "f.pdf"})
    urls << QUrl::fromLocalFile(QString("/tmp/in/") + name);
  files.setUrls(urls);
  QDragEnterEvent enterFiles(viewPos(QPointF(400, 400)), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &enterFiles);
  EXPECT_TRUE(enterFiles.isAccepted());
  QDropEvent drop(viewPos(QPointF(400, 400)), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  // Pending events are handled first, so calls delivered through the event loop have arrived
  // before the list is read.
  QApplication::processEvents();
  // The text file is left out and the rest keep their order, whatever the case of the suffix. The
  // PDF's flags are 1 + 4096 = 4097, one bit more than the images get.
  EXPECT_EQ(loader.loads, QStringList({"a.jpg:1", "b.PNG:1", "c.tif:1", "d.bmp:1", "e.gif:1", "f.pdf:4097"}));

  // a thumbnail dragged in and dropped is handed to the controller once
  QList<ImageItem *> dropped;
  QObject::connect(m->editor, &FigureEditor::itemDropped, [&](ImageItem *i) { dropped << i; });
  std::unique_ptr<QMimeData> own(myCanvas::makeItemDrag(0));
  QDragEnterEvent enter(viewPos(QPointF(400, 400)), Qt::CopyAction, own.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &enter);
  // The pointer is kept because the drop clears dragItem, and the checks after it need the same
  // item.
  ImageItem *item = scene->dragItem;
  ASSERT_NE(item, nullptr);
  QDropEvent put(viewPos(QPointF(400, 400)), Qt::CopyAction, own.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &put);
  ASSERT_EQ(dropped.size(), 1);
  EXPECT_EQ(dropped[0], item);
  // The scene lets go of the item without removing it: it is no longer the dragged one but stays
  // among the scene's items.
  EXPECT_EQ(scene->dragItem, nullptr);
  EXPECT_TRUE(scene->items().contains(item));
  // the controller took it over: its record is the sheet's
  EXPECT_TRUE(m->document.pages[0]->objects.contains(item->object));
}

TEST_F(canvas_test, control_and_a_press_add_an_object_to_the_selection) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  ImageItem *a = place(img, p, 0, 0, 200, 150);
  // The first object ends at 200 and this one starts at 300, so each click can hit just one of
  // them.
  ImageItem *b = place(img, p, 300, 0, 200, 150);
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(a->sceneBoundingRect().center()));
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::ControlModifier, viewPos(b->sceneBoundingRect().center()));
  EXPECT_TRUE(a->isSelected());
  EXPECT_TRUE(b->isSelected());
  // Both objects show the same image, so the row is that image's index whichever of the two was
  // pressed last.
  EXPECT_EQ(m->currentSourceRow, img->index);
  QTest::mouseClick(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(a->sceneBoundingRect().center()));
  // The plain click comes while both are selected. This checks that the pressed object stays
  // selected and says nothing about the other.
  EXPECT_TRUE(a->isSelected());
}

TEST_F(canvas_test, page_borders_show_the_borderless_frame_or_the_margins) {
  // The width is chosen so that its share has a fraction: 10 percent of 2101 is 210.1, or 105.05
  // on either side. Rounding to whole units would show in the checks below.
  page *p = add_sheet(2101, 2900);
  m->document.borderless = true;
  m->borderlessExpansion = 10;
  m->drawPageBorders();
  ASSERT_NE(m->borderlessFrame, nullptr);
  const QRectF f = m->borderlessFrame->rect();
  EXPECT_NEAR(f.left(), 100 - 105.05, 1e-9);
  EXPECT_NEAR(f.top(), 100 - 145, 1e-9);
  EXPECT_NEAR(f.width(), 2101 + 2 * 105.05, 1e-9);
  EXPECT_NEAR(f.height(), 2900 + 2 * 145, 1e-9);
  EXPECT_EQ(m->borderlessFrame->pen().style(), Qt::DashLine);
  EXPECT_EQ(m->borderlessFrame->childItems().size(), 4);
  const int with_frame = scene->items().size();
  // A scene lists child items too, so the frame's four children count here beside the frame
  // itself.
  EXPECT_EQ(with_frame, 1 + 1 + 4);

  // the margins instead, for a printer that keeps them
  m->document.borderless = false;
  m->drawPageBorders();
  EXPECT_EQ(m->borderlessFrame, nullptr);
  EXPECT_EQ(scene->items().size(), 5);
  const int n = scene->items().size();
  m->drawPageBorders(true);
  // A second drawing must replace the items of the first; if it added to them, the count would
  // grow with each redraw.
  EXPECT_EQ(scene->items().size(), n);
  (void)p;
}

// Two drags are left open on purpose, a thumbnail over the view and a pressed handle, and the
// sheet is redrawn under both. The redraw has to drop its pointers to them, and the test itself
// uses none of the old items afterwards.
TEST_F(canvas_test, borders_redrawn_in_a_drag_end_the_drag_first) {
  page *p = add_sheet();
  image *img = add_image(SOURCE_IMAGES, 400, 300, 400, 300, Qt::red);
  ImageItem *it = place(img, p, 100, 100, 400, 300);
  ImageItem *c = select(it);
  ASSERT_TRUE(c);
  std::unique_ptr<QMimeData> own(myCanvas::makeItemDrag(0));
  QDragEnterEvent enter(viewPos(QPointF(400, 400)), Qt::CopyAction, own.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &enter);
  ASSERT_NE(scene->dragItem, nullptr);
  HandleItem *h = c->handles[3];
  // The press has no release yet, which keeps the handle active across the redraw.
  QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(h->mapRectToScene(h->rect()).center()));
  ASSERT_EQ(m->editor->activeHandle, h);
  // a page arriving re-shows the sheet in the middle of both
  m->drawPageBorders();
  EXPECT_EQ(scene->dragItem, nullptr);
  EXPECT_EQ(m->editor->activeHandle, nullptr);
  EXPECT_TRUE(m->sceneitems.isEmpty());
  // The rest of both drags still arrives. Nothing is compared after these events; the test is that
  // they run without reaching for the items that were let go.
  QMouseEvent move(QEvent::MouseMove, viewPos(QPointF(600, 600)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport(), &move);
  QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, viewPos(QPointF(600, 600)));
  QDragLeaveEvent leave;
  QApplication::sendEvent(viewport(), &leave);
}

TEST_F(canvas_test, an_image_without_a_size_is_never_placed) {
  page *p = add_sheet();
  // One image has a zero in the second pair of sizes and the next has it in the first pair; either
  // one is enough for place to return null.
  image *flat = add_image(SOURCE_IMAGES, 400, 300, 0, 300, Qt::red);
  image *empty = add_image(SOURCE_IMAGES, 0, 300, 400, 300, Qt::red);
  EXPECT_EQ(place(flat, p, 0, 0, 400, 300), nullptr);
  EXPECT_EQ(place(empty, p, 0, 0, 400, 300), nullptr);
}

// A level is sharp enough up to a tenth above its own dpi: level 0 with 50 serves 54 but not 56,
// level 1 with 100 serves 109 but not 111, and level 2 with 200 serves 210 but not 221. Beyond the
// last level, the last one is used.
TEST_F(canvas_test, the_level_rule_picks_the_first_level_that_is_sharp_enough) {
  image img;
  tile_info l = {};
  l.num_levels = 4;
  const int dpi[4] = {50, 100, 200, 400};
  for (int i = 0; i < 4; ++i) l.level_dpi[i] = dpi[i];
  img.tiles_info = &l;
  const struct {
    int dpi;
    double factor;
    int level;
  } rows[] = {{10, 1, 0}, {40, 1, 0}, {54, 1, 0}, {56, 1, 1}, {60, 1, 1}, {109, 1, 1}, {111, 1, 2},
              {210, 1, 2}, {221, 1, 3}, {500, 1, 3}, {5000, 1, 3}, {30, 2, 1}, {0, 1, 0}};
  for (const auto &r : rows) {
    // The factor multiplies the wanted dpi: 30 at factor 2 counts as 60, which is above 55 and so
    // takes level 1.
    m->resolutionFactor = r.factor;
    EXPECT_EQ(m->levelForDpi(r.dpi, &img), r.level) << r.dpi << " x " << r.factor;
  }
  // The image points at this same structure, so the change reaches it. With a single level the
  // answer is 0 however much is asked for.
  l.num_levels = 1;
  EXPECT_EQ(m->levelForDpi(1000, &img), 0);
}

// the colour in the middle of an item as the screen shows it
QColor shown(Main *m, ImageItem *it) {
  // Updates asked for before the call are painted first. The item's centre must be in view and
  // uncovered, or the pixel read belongs to something else.
  QApplication::processEvents();
  const QImage screen = m->editor->viewport()->grab().toImage();
  return screen.pixelColor(m->editor->mapFromScene(it->sceneBoundingRect().center()));
}

TEST_F(canvas_test, grey_colour_modes_and_soft_proof_choose_the_colours) {
  page *p = add_sheet();
  image *photo = add_image(SOURCE_IMAGES, 400, 300, 400, 300, QColor(200, 40, 40));
  ImageItem *it = place(photo, p, 100, 100, 400, 300);
  const QColor colour = shown(m.get(), it);
  EXPECT_GT(colour.red(), colour.green() + 100);

  // soft proof off with a grey colour mode: grey pixels
  m->greyMode = 1;
  // Setting the mode is a plain assignment, so the item is told to repaint before its colour is
  // read.
  it->update();
  const QColor grey = shown(m.get(), it);
  EXPECT_EQ(grey.red(), grey.green());
  EXPECT_EQ(grey.green(), grey.blue());
  // The weights are 0.21 red, 0.71 green and 0.07 blue: 42 + 28.4 + 2.8 = 73.2, cut to 73.
  EXPECT_NEAR(grey.red(), int(0.07 * 40 + 0.71 * 40 + 0.21 * 200), 2);

  // soft proof on a colour mode: the print job's tables, variant 0 for image files and
  // 1 for the print job's pages
  QList<int> variants;
  m->softproofFilter = [&](int, int, uint8_t *, int variant) { variants << variant; };
  m->greyMode = 0;
  m->softproofEnabled = true;
  m->colourModeId = 3;
  m->softproofDoneRev = 1;
  it->update();
  shown(m.get(), it);
  ASSERT_FALSE(variants.isEmpty());
  // One painting may call the filter several times, so the variants are compared as a set.
  EXPECT_EQ(QSet<int>(variants.begin(), variants.end()), QSet<int>({0}));
  variants.clear();
  image *job = add_image(SOURCE_PRINTJOB, 400, 300, 200, 150, QColor(200, 40, 40));
  ImageItem *jp = place(job, p, 500, 500, 200, 150);
  // The photo is hidden so that its own painting cannot add variant 0 to the list.
  it->hide();
  shown(m.get(), jp);
  ASSERT_FALSE(variants.isEmpty());
  EXPECT_EQ(QSet<int>(variants.begin(), variants.end()), QSet<int>({1}));
  // soft proof on a grey colour mode shows grey again
  m->colourModeId = 1;
  jp->update();
  const QColor g2 = shown(m.get(), jp);
  EXPECT_EQ(g2.red(), g2.blue());
}

TEST_F(canvas_test, a_pdf_page_is_never_passed_through_the_display_transform) {
  page *p = add_sheet();
  image *photo = add_image(SOURCE_IMAGES, 400, 300, 200, 150, QColor(128, 128, 128));
  image *pdf = add_image(SOURCE_PDF, 400, 300, 200, 150, QColor(128, 128, 128));
  ImageItem *a = place(photo, p, 0, 0, 200, 150);
  ImageItem *b = place(pdf, p, 300, 0, 200, 150);
  // a display of gamma 1: sRGB's mid grey becomes much darker there
  cmsCIExyY white;
  // 6504 K is the white of sRGB, and the primaries below are sRGB's too, so the tone curve is the
  // one real difference between the two profiles.
  cmsWhitePointFromTemp(&white, 6504);
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
  cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
  // One curve serves all three channels, which is why it is freed once and not three times.
  cmsToneCurve *curves[3] = {linear, linear, linear};
  cmsHPROFILE display = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  m->displayTransform = cmsCreateTransform(srgb, TYPE_BGRA_8, display, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
  // The finished transform no longer needs the profiles, so they can be closed before it is used.
  cmsCloseProfile(srgb);
  cmsCloseProfile(display);
  cmsFreeToneCurve(linear);
  ASSERT_NE(m->displayTransform, nullptr);
  const QColor photoShown = shown(m.get(), a);
  const QColor pdfShown = shown(m.get(), b);
  // Mid grey 128 is about 0.22 in linear light, or about 55 of 255 on this display, well under the
  // limit. The PDF page has the same grey and must keep it.
  EXPECT_LT(photoShown.red(), 80);
  EXPECT_NEAR(pdfShown.red(), 128, 1);
  EXPECT_NEAR(pdfShown.green(), 128, 1);
}

}  // namespace

#include "scene_test.moc"
