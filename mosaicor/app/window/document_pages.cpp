// The document's sheets: copies, the undo list of whole-document snapshots, the page
// change, inserting and removing sheets, and the end of a document.
#include <QApplication>
#include <QGraphicsScene>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include "core/config/prefs.h"
#include "mosaicor/app/widgets/sourcelist.h"
#include "mosaicor/app/window/mainclass.h"
#include "platform/win32.h"

// Keeps the sheets and an undo list of whole-document copies in which objects are duplicated but
// images are shared. A change is made first and pushed afterwards, so the top entry mirrors the
// present document and undo() restores the one below it. An entry's curPage also tells whether a
// sheet was inserted or removed, which decides how the thumbnails are mended. Scene items refer to
// the sheets' objects, so clearSceneItems() has to run before sheets are deleted.
page *copyPage(const page *p) {
  page *n = new page;
  n->width = p->width;
  n->height = p->height;
  n->top = p->top;
  n->left = p->left;
  n->right = p->right;
  n->bottom = p->bottom;
  n->offset_x = p->offset_x;
  n->offset_y = p->offset_y;
  n->scale_by_percentage = p->scale_by_percentage;
  n->thumbnail_width = p->thumbnail_width;
  n->thumbnail_height = p->thumbnail_height;
  n->source_page = p->source_page;
  n->extra = p->extra;
  n->doc = p->doc;
  n->id = p->id;
  n->orientation = p->orientation;
  for (const pageobject *o : p->objects) {
    auto *c = new pageobject(*o);
    // The plain copy still points to the original sheet, which may be deleted before this one.
    c->pg = n;
    n->objects.append(c);
  }
  return n;
}

QList<page *> copyPageList(const QList<page *> &pages) {
  QList<page *> out;
  out.reserve(pages.size());
  for (const page *p : pages) out.append(copyPage(p));
  return out;
}

int freePageObjects(page *p) {
  qDeleteAll(p->objects);
  p->objects.clear();
  return p->objects.size();
}

void freePageList(QList<page *> &pages, QList<page *> *target, int startmoveidx) {
  while (!pages.isEmpty()) {
    page *p = pages.takeFirst();
    const image *first = p->objects.isEmpty() ? nullptr : p->objects.first()->img;
    // only print-job sheets arrive on their own, after a snapshot was taken
    if (target && startmoveidx > 0 && first && first->source_id == SOURCE_PRINTJOB && first->source_page >= startmoveidx) {
      qDebug("--appended page #%d to undopages (startmoveidx=%d imgidx=%d)", first->source_page, startmoveidx, first->index);
      // The sheet is moved, not copied, so target owns it from here on.
      target->append(p);
      continue;
    }
    delete p;
  }
}

int Main::currentPageSizeId() { return prefs ? prefs->get_item_id(43) : 0; }

// Call it after the change, with the index or marker that undo() needs to reverse it. The entry
// owns its copies, and a 26th entry pushes out the oldest.
void Main::pushUndo(docstate *doc, int pageidx, int actionFlags) {
  undoentry e;
  e.curPage = pageidx;
  e.lastsourcepage = lastsourcepage;
  e.actionFlags = actionFlags;
  e.pagesizeid = currentPageSizeId();
  e.pages = copyPageList(doc->pages);
  undolist.append(e);
  qDebug("UNDOSTACK PUSH (depth = %d) pageidx=%d/%d (Flags=%d)", int(undolist.size()), pageidx, int(doc->pages.size()),
         actionFlags);
  while (undolist.size() > UNDO_DEPTH) {
    undoentry old = undolist.takeFirst();
    freePageList(old.pages, nullptr, 0);
  }
  updateObjectActions();
}

// Discards the top entry without restoring anything; callers push a replacement straight away to
// keep the top equal to the document.
void Main::dropLastUndo(docstate *) {
  if (undolist.isEmpty()) return;
  undoentry last = undolist.takeLast();
  freePageList(last.pages, nullptr, 0);
}

void Main::clearUndoList(docstate *doc, bool pushAfter) {
  while (!undolist.isEmpty()) {
    undoentry e = undolist.takeFirst();
    freePageList(e.pages, nullptr, 0);
  }
  if (pushAfter) pushUndo(doc, curPage, 0);
  updateObjectActions();
}

void Main::undo() {
  slotLog << QString(__func__);
  // The top entry is the present state, so undoing needs a second one below it.
  if (undolist.size() < 2) return;
  undoentry undone = undolist.takeLast();
  const int marker = undone.curPage;
  const bool inserted = marker >= UNDO_INSERTED;
  const bool removed = marker < 0;
  // Undoes the marker: 10002 is an insertion at 2, and -3 is ~2, a removal at 2. The complement
  // keeps sheet 0 distinct, since ~0 is -1.
  const int at = inserted ? marker - UNDO_INSERTED : removed ? ~marker : marker;
  freePageList(undone.pages, nullptr, 0);

  const undoentry &restore = undolist.last();
  // The entry stays on the list as the new top, so the document gets a copy it can change freely.
  QList<page *> restored = copyPageList(restore.pages);
  // Finds print-job sheets that came after the snapshot: with 3 stored and 6 received, sheets from
  // source page 4 on are kept. 0 moves none.
  int startmoveidx = restore.lastsourcepage + 1 < lastsourcepage ? restore.lastsourcepage + 1 : 0;
  if (inserted && startmoveidx > 0) startmoveidx = qMax(startmoveidx, at + 1);
  clearSceneItems();
  // Has to run before the assignment below, since it both frees the old sheets and adds the late
  // ones to restored.
  freePageList(document.pages, &restored, startmoveidx);
  document.pages = restored;
  for (page *p : document.pages) p->doc = &document;
  if (restore.pagesizeid != currentPageSizeId() && prefs && !document.pages.isEmpty()) {
    prefs->set_item_id(43, restore.pagesizeid);
    const page *p0 = document.pages.first();
    scene->setSceneRect(0, 0, p0->width + 2 * p0->offset_x, p0->height + 2 * p0->offset_y);
  }
  const int n = document.pages.size();
  if (n == 0) {
    updateObjectActions();
    return;
  }
  // A relayout may have changed any sheet, so all thumbnails are rebuilt; the other cases touch
  // only the one at the marker.
  if (undone.actionFlags != 0) {
    while (!thumbButtons.isEmpty()) removePageFromThumbnails(thumbButtons.size() - 1);
    for (int i = 0; i < n; ++i) insertPageThumbnail(i, false, true);
    changePage(qBound(0, at, n - 1), true);
  } else if (removed) {
    const int i = qBound(0, at, n - 1);
    insertPageThumbnail(i, false, true);
    if (curPageShown >= i) ++curPageShown;
    changePage(i, true);
    renumberPageLabels(i);
  } else if (inserted) {
    removePageFromThumbnails(at);
    curPage = at >= n ? n - 1 : at;
    changePage(curPage, true);
  } else {
    if (at >= 0 && at < n) redrawPageThumbnail(at);
    changePage(curPageShown, false);
  }
  updateObjectActions();
}

// An index past the end shows the last sheet; a negative one or an empty document changes nothing.
void Main::changePage(int a, bool scrollThumb) {
  const int n = document.pages.size();
  if (n == 0 || a < 0) return;
  if (a >= n) a = n - 1;
  qDebug("Change Page to %d", a);
  toggleRenderList();
  curPageShown = curPage = a;
  updatePageLabel();
  clearSceneItems();
  drawPageBorders(false);
  for (pageobject *o : document.pages[a]->objects) {
    ImageItem *item = createSceneItem(o);
    if (!item) continue;
    lastCreatedItem = item;
    sceneitems.append(item);
  }
  // Lets pending layout events run so that a new thumbnail has its place before it is scrolled to.
  // Other slots can run in here as well, so the button index is checked afterwards.
  QCoreApplication::processEvents();
  if (scrollThumb && a < thumbButtons.size()) ui.thumbScrollArea->ensureWidgetVisible(thumbButtons[a], 50, 50);
}

void Main::on_newPage_clicked() {
  slotLog << QString(__func__);
  auto *button = qobject_cast<QToolButton *>(sender());
  const int p = button ? plusButtons.indexOf(button) : -1;
  const int n = document.pages.size();
  if (p < 0 || p > n || n == 0) return;
  // The new sheet takes its format from the sheet it is put in front of, or from the last one when
  // added at the end.
  const page *tmpl = document.pages[p == n ? n - 1 : p];
  page *fresh = copyPage(tmpl);
  freePageObjects(fresh);
  fresh->source_page = 0;
  document.pages.insert(p, fresh);
  if (curPageShown >= p) ++curPageShown;
  noteNewPage(p, 0, true);
  renumberPageLabels(p);
  changePage(p, true);
  pushUndo(&document, p + UNDO_INSERTED, 0);
}

void Main::on_button_removepage_clicked() {
  slotLog << QString(__func__);
  int index = curPage;
  if (QObject *s = sender()) {
    const QVariant v = s->property("numLabel");
    if (v.isValid()) {
      auto *label = v.value<QLabel *>();
      const int row = pageLabels.indexOf(label);
      // The label list is one entry ahead of the sheets, so row 3 stands for sheet 2 and row 0 for
      // none.
      if (row < 1) return;
      index = row - 1;
    }
  }
  const int n = document.pages.size();
  if (index < 0 || index >= n) return;
  if (n == 1) {
    window_question(&mainWindow, MB_ICONWARNING, "Orvantis",
                    tr("Page cannot be removed as there must be at least one page left."), false);
    return;
  }
  scene->clearSelection();
  // the top entry is taken again, so it holds the document as it is now
  if (!undolist.isEmpty()) {
    const int remembered = undolist.last().curPage;
    dropLastUndo(&document);
    pushUndo(&document, curPage, 0);
    // The refreshed entry keeps its old marker, because that still describes the step before this
    // removal.
    undolist.last().curPage = remembered;
  }
  const bool wasCurrent = index == curPage;
  clearSceneItems();
  removePageFromThumbnails(index);
  delete document.pages.takeAt(index);
  // Removing sheet 1 while 3 is current makes it 2; removing the last of five while it is current
  // makes it 3.
  if (index < curPage) --curPage;
  if (curPage >= document.pages.size()) --curPage;
  pushUndo(&document, curPage, 0);
  // The marker is set afterwards so that pushUndo() itself gets a real sheet index.
  undolist.last().curPage = ~index;
  changePage(curPage, wasCurrent);
}

// Leaves one sheet, emptied of its objects, for the next document to start with.
void Main::releaseDocumentPages() {
  clearSceneItems();
  while (document.pages.size() > 1) {
    removePageFromThumbnails(0);
    delete document.pages.takeFirst();
  }
  curPage = 0;
  removePageFromThumbnails(0);
  if (!document.pages.isEmpty()) freePageObjects(document.pages.first());
}

void Main::newDocument() {
  slotLog << QString(__func__);
  const QString title = QString("%1 %2").arg("Orvantis", tr("Job Mosaicor"));
  const QString text = QString("<b>%1:</b><br/>").arg(tr("Warning")) +
                       tr("Do you really want to delete the printjob and remove all objects?<br>Warning: This cannot be undone!");
  if (window_question(&mainWindow, MB_ICONWARNING, title, text, true) != IDOK) return;
  // The timer rests while sheets and threads are replaced and starts again only at the end.
  timer.stop();
  clearSceneItems();
  tearDown(true);
  if (!document.pages.isEmpty()) {
    insertPageThumbnail(0, false, true);
    changePage(0, false);
  }
  havePrintJob = false;
  create_threads();
  curPage = 0;
  // Replaces the top entry, so the history starts from the emptied document.
  dropLastUndo(&document);
  pushUndo(&document, 0, 0);
  hotfolderWatcher.addPath(hotfolderPath);
  timer.start(200);
}

// Sheets and snapshots share these images by pointer, so their objects must not be used after
// this. fineImages holds indexes into the list and has to be emptied with it.
void Main::freeSourceImages() {
  for (image *img : document.images) delete img;
  document.images.clear();
  fineImages.clear();
  qDeleteAll(copyList);
  copyList.clear();
}
