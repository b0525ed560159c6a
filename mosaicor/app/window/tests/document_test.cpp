// test-labels: document
// The document's sheets and undo snapshots, pages arriving from the sources, tile orders
// and the memory budget, the thumbnail strip and the source information panel.
#include <gtest/gtest.h>

#include "support/document_fixture.h"

#include <QBoxLayout>
#include <QGraphicsScene>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <memory>

#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/widgets/sourcelist.h"
#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/engine/qvfilter.h"

namespace {

using windowtest::document_test;

// pushUndo's second argument comes back as the entry's curPage, so the loop index labels each
// snapshot. One entry exists before the loop, which makes 26 pushes against a limit of 25: the
// oldest goes and labels 1 to 25 stay.
TEST_F(document_test, the_undo_list_keeps_the_newest_25_snapshots) {
  start_sheet();
  for (int i = 1; i <= 25; ++i) m->pushUndo(&m->document, i, 0);
  ASSERT_EQ(m->undolist.size(), 25);
  // the start entry went with the 26th push
  EXPECT_EQ(m->undolist.first().curPage, 1);
  EXPECT_EQ(m->undolist.last().curPage, 25);
  // snapshots are deep: no object is shared with the document
  arrive(SOURCE_IMAGES, 0, 1);
  const page *now = m->document.pages[0];
  const page *snap = m->undolist.last().pages[0];
  ASSERT_EQ(snap->objects.size(), 1);
  // The snapshot copies the object but shares its image record by pointer. An image must therefore
  // stay alive as long as a snapshot refers to it, and the copy's pg must name the snapshot's own
  // sheet, not the document's.
  EXPECT_NE(snap->objects[0], now->objects[0]);
  EXPECT_EQ(snap->objects[0]->img, now->objects[0]->img);
  EXPECT_EQ(snap->objects[0]->pg, snap);
}

TEST_F(document_test, freeing_a_page_list_moves_only_late_print_job_sheets) {
  QList<page *> list, kept;
  for (int n : {3, 5, 7}) list.append(source_page(SOURCE_PRINTJOB, n));
  list.append(source_page(SOURCE_IMAGES, 9));
  list.append(new page);  // no objects
  // With the limit 5, the print job sheets 5 and 7 move to the second list, the limit itself
  // included. Sheet 3 is below it, the image sheet does not count despite its 9, and a sheet
  // without objects has no source page to compare.
  freePageList(list, &kept, 5);
  EXPECT_TRUE(list.isEmpty());
  ASSERT_EQ(kept.size(), 2);
  EXPECT_EQ(kept[0]->objects[0]->img->source_page, 5);
  EXPECT_EQ(kept[1]->objects[0]->img->source_page, 7);
  // A limit of 0 moves nothing, although 5 and 7 are both above it, so both lists end empty.
  freePageList(kept, &list, 0);
  EXPECT_TRUE(kept.isEmpty());
  EXPECT_TRUE(list.isEmpty());
}

TEST_F(document_test, inserted_and_removed_sheets_come_back_through_undo) {
  start_sheet();
  // There is one insertion row more than there are sheets: row 0 lies above the first sheet and
  // row k below sheet k-1.
  ASSERT_EQ(m->plusButtons.size(), 2);
  // the row below sheet 0 appends a copy of its paper without objects
  arrive(SOURCE_IMAGES, 0, 1);
  m->plusButtons[1]->click();
  ASSERT_EQ(m->document.pages.size(), 2);
  EXPECT_TRUE(m->document.pages[1]->objects.isEmpty());
  EXPECT_EQ(m->document.pages[1]->width, 827);
  EXPECT_EQ(m->curPage, 1);
  // For an insertion or a removal, curPage in the undo entry is a mark and not the index of the
  // shown sheet: 10001 here, ~0 for the removal further down.
  EXPECT_EQ(m->undolist.last().curPage, 10001);
  EXPECT_EQ(m->thumbButtons.size(), 2);
  call("undo");
  EXPECT_EQ(m->document.pages.size(), 1);
  EXPECT_EQ(m->thumbButtons.size(), 1);
  EXPECT_EQ(m->curPage, 0);

  // removal by the trash button of row 1 (sheet 0), while sheet 1 is shown
  m->plusButtons[1]->click();
  ASSERT_EQ(m->document.pages.size(), 2);
  // The surviving sheet moves from index 1 to 0, so only its id can show that the right one was
  // kept.
  const int keptId = m->document.pages[1]->id;
  // Each row's label carries its trash button in a dynamic property. Label 1 belongs to sheet 0,
  // since the row above the first sheet has none to delete.
  auto *trash = m->pageLabels[1]->property("delbutton").value<QObject *>();
  ASSERT_NE(trash, nullptr);
  qobject_cast<QToolButton *>(trash)->click();
  ASSERT_EQ(m->document.pages.size(), 1);
  EXPECT_EQ(m->document.pages[0]->id, keptId);
  EXPECT_EQ(m->curPage, 0);
  EXPECT_EQ(m->undolist.last().curPage, ~0);
  call("undo");
  ASSERT_EQ(m->document.pages.size(), 2);
  EXPECT_EQ(m->document.pages[0]->objects.size(), 1);
  EXPECT_EQ(m->thumbButtons.size(), 2);

  // the last sheet cannot go
  while (m->document.pages.size() > 1) call("on_button_removepage_clicked");
  // Emptied first, so that the one question counted below can only come from the refused removal.
  questions.clear();
  call("on_button_removepage_clicked");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].text.find("Page cannot be removed as there must be at least one page left."), std::string::npos);
  EXPECT_EQ(m->document.pages.size(), 1);
}

TEST_F(document_test, a_late_print_job_page_is_in_every_snapshot_and_survives_undo) {
  arrive(SOURCE_PRINTJOB, 1);
  ASSERT_EQ(m->document.pages.size(), 1);
  ASSERT_EQ(m->undolist.size(), 1);
  m->pushUndo(&m->document, 0, 0);
  m->pushUndo(&m->document, 0, 0);
  ASSERT_EQ(m->undolist.size(), 3);
  arrive(SOURCE_PRINTJOB, 2);
  ASSERT_EQ(m->document.pages.size(), 2);
  // A page that arrives late is also added to the snapshots taken before it. Without that, the two
  // undo steps below would go back to a one-sheet state and lose the printed page.
  for (const undoentry &e : m->undolist) {
    ASSERT_EQ(e.pages.size(), 2);
    EXPECT_EQ(e.pages[1]->objects[0]->img->source_page, 2);
    EXPECT_EQ(e.lastsourcepage, 2);
  }
  // sheet 1 got the next id after sheet 0
  EXPECT_EQ(m->document.pages[0]->id, 124);
  EXPECT_EQ(m->document.pages[1]->id, 125);
  call("undo");
  call("undo");
  EXPECT_EQ(m->document.pages.size(), 2);
  EXPECT_EQ(m->thumbButtons.size(), 2);
}

TEST_F(document_test, a_landscape_job_turns_the_view_and_its_quarter_turns_together) {
  ASSERT_NE(m->editor, nullptr);
  page *p = source_page(SOURCE_PRINTJOB, 1);
  p->orientation = 2;
  // Orientation 2 on the arriving sheet turns the view by three quarters. The document's
  // orientation and the editor's own counter must agree, and one more turn wraps both from 3 to 0.
  m->got_new_sourcepage(p, 1, 0, nullptr);
  EXPECT_EQ(m->orientation.load(), 3);
  EXPECT_EQ(m->editor->quarterTurns, 3);
  // the view's own turn brings both back upright
  call("rotateCounterClockwise");
  EXPECT_EQ(m->orientation.load(), 0);
  EXPECT_EQ(m->editor->quarterTurns, 0);
  // An exact comparison: a quarter turn left in the matrix would make m12 non-zero, and so would a
  // rounding residue from turning there and back.
  EXPECT_EQ(m->editor->transform().m12(), 0.0);
}

TEST_F(document_test, the_first_image_file_lands_on_the_blank_start_sheet) {
  start_sheet();
  const int id = m->document.pages[0]->id;
  arrive(SOURCE_IMAGES, 0);
  ASSERT_EQ(m->document.pages.size(), 1);
  EXPECT_EQ(m->document.pages[0]->id, id);
  EXPECT_EQ(m->document.pages[0]->objects.size(), 1);
  EXPECT_EQ(m->thumbs->rowCount(), 1);
  EXPECT_EQ(m->thumbButtons.size(), 1);
  // later files with mode 1 land on the current sheet above its objects, without it in
  // the source list only
  arrive(SOURCE_IMAGES, 1, 1);
  ASSERT_EQ(m->document.pages[0]->objects.size(), 2);
  EXPECT_EQ(m->document.pages[0]->objects[1]->z, 1100);
  arrive(SOURCE_IMAGES, 2, 0);
  EXPECT_EQ(m->document.pages[0]->objects.size(), 2);
  EXPECT_EQ(m->thumbs->rowCount(), 3);
  // a PDF page of mode 2 is a sheet of its own, pushed as an insertion
  arrive(SOURCE_PDF, 0, 2);
  ASSERT_EQ(m->document.pages.size(), 2);
  EXPECT_EQ(m->undolist.last().curPage, 10001);
}

TEST_F(document_test, a_tile_is_ordered_once_and_a_page_change_cancels_the_order) {
  start_sheet();
  arrive(SOURCE_IMAGES, 0);
  InputThread refine(&m->document, nullptr, 3);
  m->refineThread = &refine;
  pageobject *o = m->document.pages[0]->objects[0];
  // 3000 screen pixels want the top level: half of 2400 is below 0.6 x 3000
  m->orderRefinedImageTile(o, 1, 3000, 0, true);
  // The same order again must add nothing. Events run before the count, so a second order still
  // queued would show up.
  m->orderRefinedImageTile(o, 1, 3000, 0, true);
  QCoreApplication::processEvents();
  EXPECT_EQ(refine.work->orders.size(), 1u);
  EXPECT_EQ(o->img->tiles[1].ordered, 300);
  refine_order order;
  // Taking the order off the list puts the test where the worker would be, with the order already
  // in hand. The check must still be able to cancel it then.
  ASSERT_TRUE(refine.work->orders.take_first(&order));
  int revision = 0;
  bool again = false;
  EXPECT_EQ(m->document.checkRenderingDpi(order, &revision, &again), 300);
  // The sheet stays the same, yet the order lapses: the check answers 0 where it gave 300 before.
  m->changePage(0, false);
  EXPECT_EQ(m->document.checkRenderingDpi(order, &revision, &again), 0);
  // a small view wants no more than the preview levels: level 0 is passed over for 1
  m->orderRefinedImageTile(o, 0, 200, 0, true);
  QCoreApplication::processEvents();
  EXPECT_EQ(o->img->tiles[0].ordered, 150);
  // The window outlives the local thread object, so the pointer must be cleared before this scope
  // ends.
  m->refineThread = nullptr;
}

TEST_F(document_test, refined_records_out_of_range_are_dropped) {
  start_sheet();
  arrive(SOURCE_IMAGES, 0);
  // Refined records come without a page and are handed over by the call, so they are neither used
  // nor deleted here afterwards. Index 7 has no listed image.
  auto *bad = new image;
  bad->index = 7;
  m->got_new_sourcepage(nullptr, 7, 1, bad);
  auto *many = new image;
  // Index 0 is listed, so the tile count alone is the reason for dropping this one.
  many->index = 0;
  many->tile_count = 17;
  m->got_new_sourcepage(nullptr, 0, 1, many);
  EXPECT_TRUE(m->fineImages.isEmpty());
  auto *good = new image;
  good->index = 0;
  good->tile_count = 2;
  good->tiles[0].pixmap = QPixmap(10, 10);
  good->tiles[0].dpi = 150;
  good->thumbnail_width = 800;
  good->thumbnail_height = 600;
  m->got_new_sourcepage(nullptr, 0, 1, good);
  // An accepted record is merged into the listed image, and the image's index is noted as one that
  // holds fine tiles.
  EXPECT_EQ(m->fineImages, QList<int>{0});
  EXPECT_EQ(m->document.images[0]->tiles[0].dpi, 150);
  EXPECT_EQ(m->document.images[0]->thumbnail_width, 800);
}

TEST_F(document_test, memory_pressure_frees_the_tiles_of_images_off_the_sheet) {
  start_sheet();
  arrive(SOURCE_IMAGES, 0);     // on sheet 0
  arrive(SOURCE_IMAGES, 1, 0);  // listed only
  // Both images are set up alike. The only difference left is that image 0 is on the sheet and
  // image 1 is not.
  for (image *g : m->document.images) {
    g->tiles[0].pixmap = QPixmap(64, 64);
    g->tiles[0].dpi = 300;
    g->initial_x_resolution = 75;
    m->fineImages.append(g->index);
  }
  qint64 freeMB = 2000;
  // The query reads freeMB by reference, so changing the variable changes the next answer: 2000
  // frees nothing, 500 starts the trimming.
  m->memoryQuery = [&] { return freeMB; };
  m->trimImageMemory();
  EXPECT_EQ(m->fineImages.size(), 2);
  freeMB = 500;
  m->trimImageMemory();
  EXPECT_EQ(m->fineImages, QList<int>{0});
  EXPECT_TRUE(m->document.images[1]->tiles[0].pixmap.isNull());
  // With its tiles gone, the image returns to its initial resolution of 75, so that the recorded
  // value does not promise pixels that were freed.
  EXPECT_EQ(m->document.images[1]->x_resolution, 75);
  EXPECT_FALSE(m->document.images[0]->tiles[0].pixmap.isNull());
}

TEST_F(document_test, the_strip_of_three_sheets_and_its_removal) {
  start_sheet();
  m->plusButtons[1]->click();
  m->plusButtons[2]->click();
  ASSERT_EQ(m->document.pages.size(), 3);
  QBoxLayout *s = strip();
  // Three thumbnails sit between four insertion rows, 2 x 3 + 1 = 7 entries: rows at the even
  // places, thumbnail buttons at the odd ones.
  ASSERT_EQ(s->count(), 7);
  for (int i = 0; i < 7; ++i) {
    if (i % 2) EXPECT_TRUE(qobject_cast<QPushButton *>(s->itemAt(i)->widget())) << i;
    else EXPECT_TRUE(s->itemAt(i)->layout()) << i;
  }
  ASSERT_EQ(m->pageLabels.size(), 4);
  EXPECT_TRUE(m->pageLabels[0]->isHidden());
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(m->pageLabels[k]->text(), QString::number(k));
  const int th = m->document.pages[0]->thumbnail_height;
  // Each thumbnail brings a row of 40 and one more row closes the strip. With a thumbnail height
  // of 100 that is 3 x 140 + 40 = 460, and 320 after one removal.
  EXPECT_EQ(m->ui.thumbScrollArea->widget()->height(), 3 * (th + 40) + 40);
  // the thumbnails carry their sheets' ids
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m->thumbButtons[i]->property("pagepoint").toInt(), m->document.pages[i]->id);
  m->thumbButtons[2]->click();
  EXPECT_EQ(m->curPage, 2);
  // The last sheet is already shown, so the step forward stays there and does not wrap.
  call("on_button_next_clicked");
  EXPECT_EQ(m->curPage, 2);

  auto *trash = qobject_cast<QToolButton *>(m->pageLabels[2]->property("delbutton").value<QObject *>());
  trash->click();
  ASSERT_EQ(m->document.pages.size(), 2);
  EXPECT_EQ(s->count(), 5);
  ASSERT_EQ(m->pageLabels.size(), 3);
  // The labels behind the removed sheet are numbered anew, so they stay without a gap.
  EXPECT_EQ(m->pageLabels[1]->text(), "1");
  EXPECT_EQ(m->pageLabels[2]->text(), "2");
  EXPECT_EQ(m->ui.thumbScrollArea->widget()->height(), 2 * (th + 40) + 40);
  call("on_button_first_clicked");
  call("on_button_prev_clicked");
  EXPECT_EQ(m->curPage, 0);
  EXPECT_EQ(m->ui.label_pagenum->text(), "Page 1 / 2");
}

TEST_F(document_test, outside_names_show_literally_in_the_information_panel) {
  start_sheet();
  arrive(SOURCE_PDF, 0, 0, "<b>x</b>.tif");
  arrive(SOURCE_IMAGES, 0, 0, "y");
  ASSERT_EQ(m->thumbs->rowCount(), 2);
  // The slot is called by name, and invokeMethod returns false if no slot matches. The direct
  // connection runs it at once, so the labels can be read on the next line.
  ASSERT_TRUE(QMetaObject::invokeMethod(m.get(), "on_thumbsListView_activated", Qt::DirectConnection, Q_ARG(QModelIndex, m->thumbs->index(0))));
  // A QLabel left to detect the format itself would take the tags in the name as markup and hide
  // them.
  EXPECT_EQ(m->ui.label_objinfo1->textFormat(), Qt::PlainText);
  EXPECT_EQ(m->ui.label_objinfo1->text(), "Document: <b>x</b>.tif");
  EXPECT_EQ(m->ui.label_objinfo2->text(), "Page #1");
  EXPECT_EQ(m->ui.label_objinfo3->text(), "Color Space: RGB");
  // a one-character name is listed by its page number
  EXPECT_EQ(m->thumbs->data(m->thumbs->index(1), Qt::DisplayRole).toString(), "Page 1");
  ASSERT_TRUE(QMetaObject::invokeMethod(m.get(), "on_thumbsListView_activated", Qt::DirectConnection, Q_ARG(QModelIndex, m->thumbs->index(1))));
  EXPECT_EQ(m->ui.label_objinfo1->text(), "Type: RGB, 8bit");
  // a row whose image is not listed changes nothing
  m->thumbs->appendEntry(QPixmap(), "gone", -1, true);
  ASSERT_TRUE(QMetaObject::invokeMethod(m.get(), "on_thumbsListView_activated", Qt::DirectConnection, Q_ARG(QModelIndex, m->thumbs->index(2))));
  EXPECT_EQ(m->ui.label_objinfo1->text(), "Type: RGB, 8bit");
}

}  // namespace
