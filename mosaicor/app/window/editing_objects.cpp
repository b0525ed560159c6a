// The editing commands on the selected objects of the current sheet that work on their
// records: fit and fill, rotation about the visible centre, copy and paste, centring and
// original size; and the view's own turn.
#include <QGraphicsScene>

#include <algorithm>

#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"

namespace {

// A control item's handles get the cursors of where they lie on the screen now.
void pointHandles(ImageItem *control, int rotation, int turns) {
  const int q = ((rotation / 90) % 4 + 4) % 4;
  for (HandleItem *h : control->handles)
    if (h) h->setCursor(handleCursor(h->position + 2 * q, turns));
}

// The selected objects' items (and their control items) show their records again after a
// command changed them: turn, scale and place.
void showSelectedRecords(const QList<ImageItem *> &items) {
  for (ImageItem *it : items) {
    const pageobject *o = it->object;
    if (!o) continue;
    const int q = ((o->rotation / 90) % 4 + 4) % 4;
    it->setRotation(o->rotation);
    // a quarter-turned object draws without the item cache
    if (it->isSelected()) it->setCacheMode(q % 2 ? QGraphicsItem::NoCache : QGraphicsItem::DeviceCoordinateCache);
    if (ImageItem *c = it->counterItem) {
      c->setRotation(o->rotation);
      if (c->object) c->object->rotation = o->rotation;
      const auto *view = qobject_cast<const FigureEditor *>(it->view);
      pointHandles(c, o->rotation, view ? view->quarterTurns : 0);
    }
    it->applyObject();
  }
}

}  // namespace

void rotateObjectRecord(pageobject *o, int from, int to) {
  int a = (from % 360) / 90, e = to / 90;
  if (e < a) e += 4;
  // the visible part's centre stays where it is on the sheet
  const double cx = o->placed_x + o->placed_width / 2, cy = o->placed_y + o->placed_height / 2;
  for (int step = a; step < e; ++step) {
    // a clockwise quarter turn about that centre maps an offset (u, v) to (-v, u)
    const double nx = cx - (o->y + o->height - cy), ny = cy + (o->x - cx);
    std::swap(o->width, o->height);
    o->x = nx;
    o->y = ny;
    std::swap(o->placed_width, o->placed_height);
    o->placed_x = cx - o->placed_width / 2;
    o->placed_y = cy - o->placed_height / 2;
  }
  o->rotation = (e % 4) * 90;
}

// Fits (or fills with) every selected object; one undo step.
void Main::fitSelectedObjects(bool fill) {
  const QList<pageobject *> objects = selectedObjects();
  if (objects.isEmpty()) return;
  for (pageobject *o : objects) fitObjectToPage(o, false, fill, borderlessExpansion);
  showSelectedRecords(selectedObjectItems(true));
  redrawPageThumbnail(curPage);
  pushUndo(&document, curPage, 0);
}

void Main::on_button_fittopage_clicked() {
  slotLog << QString(__func__);
  fitSelectedObjects(false);
}

void Main::on_button_fillpage_clicked() {
  slotLog << QString(__func__);
  fitSelectedObjects(true);
}

void Main::on_but_rotate_clicked() {
  slotLog << QString(__func__);
  const QList<pageobject *> objects = selectedObjects();
  if (objects.isEmpty()) return;
  // three clockwise quarter turns: a quarter turn counter-clockwise
  for (pageobject *o : objects) rotateObjectRecord(o, o->rotation, o->rotation + 270);
  showSelectedRecords(selectedObjectItems(true));
  redrawPageThumbnail(curPage);
  pushUndo(&document, curPage, 0);
}

void Main::on_but_copy_clicked() {
  slotLog << QString(__func__);
  qDeleteAll(copyList);
  copyList.clear();
  for (const pageobject *o : selectedObjects()) copyList.append(new pageobject(*o));
  updateObjectActions();
}

void Main::on_but_paste_clicked() {
  slotLog << QString(__func__);
  if (curPageShown < 0 || curPageShown >= document.pages.size() || copyList.isEmpty()) return;
  page *sheet = document.pages[curPageShown];
  std::stable_sort(copyList.begin(), copyList.end(), [](const pageobject *a, const pageobject *b) { return a->z < b->z; });
  for (pageobject *kept : copyList) {
    // every further paste lands another half inch down and right
    kept->x += 50;
    kept->y += 50;
    kept->placed_x += 50;
    kept->placed_y += 50;
    auto *o = new pageobject(*kept);
    o->pg = sheet;
    o->z = 50000;
    sheet->objects.append(o);
    if (ImageItem *item = createSceneItem(o)) {
      sceneitems.append(item);
      lastCreatedItem = item;
      // the last pasted object comes selected
      scene->clearSelection();
      item->setSelected(true);
    }
  }
  if (canvas) canvas->renumberZ();
  redrawPageThumbnail(curPageShown);
  pushUndo(&document, curPage, 0);
}

void Main::on_button_set_original_size_clicked() {
  slotLog << QString(__func__);
  qDebug("Reset to original size");
  bool any = false;
  for (pageobject *o : selectedObjects()) {
    const image *g = o->img;
    // only an image that declares its print size has one to go back to
    if (!g || g->file_width <= 0 || g->file_height <= 0) continue;
    const bool odd = (o->rotation / 90) % 2;
    const double c = odd ? o->height : o->width;
    if (c <= 0) continue;
    const double f = g->file_width / c;
    o->placed_width *= f;
    o->placed_height *= f;
    o->width = odd ? g->file_height : g->file_width;
    o->height = odd ? g->file_width : g->file_height;
    any = true;
  }
  if (!any) return;
  showSelectedRecords(selectedObjectItems(true));
  redrawPageThumbnail(curPage);
  pushUndo(&document, curPage, 0);
}

void Main::centerSelectedObjects(bool horizontal, bool vertical) {
  qDebug("center on page");
  if (curPageShown < 0 || curPageShown >= document.pages.size()) return;
  const page *paper = document.pages[curPageShown];
  const QList<pageobject *> objects = selectedObjects();
  if (objects.isEmpty()) return;
  for (pageobject *o : objects) {
    // the whole paper, not its printable area; the crop keeps its offset
    if (horizontal) {
      const double nx = (paper->width - o->placed_width) / 2;
      o->x = nx - (o->placed_x - o->x);
      o->placed_x = nx;
    }
    if (vertical) {
      const double ny = (paper->height - o->placed_height) / 2;
      o->y = ny - (o->placed_y - o->y);
      o->placed_y = ny;
    }
  }
  showSelectedRecords(selectedObjectItems(true));
  redrawPageThumbnail(curPage);
  pushUndo(&document, curPage, 0);
}

void Main::on_button_hcenter_clicked() {
  slotLog << QString(__func__);
  // on a view turned by a quarter the screen's horizontal is the paper's vertical
  const int q = orientation.load() % 2;
  centerSelectedObjects(q == 0, q == 1);
}

void Main::on_button_vcenter_clicked() {
  slotLog << QString(__func__);
  const int q = orientation.load() % 2;
  centerSelectedObjects(q == 1, q == 0);
}

void Main::rotateCounterClockwise() {
  slotLog << QString(__func__);
  if (!editor) return;
  editor->rotate(-90);
  updateRulers(true, true);
  editor->quarterTurns = (editor->quarterTurns + 1) % 4;
  // the paper's turn that centring and new pages follow
  orientation = (orientation + 1) % 4;
  // the handles' cursors follow their new place on the screen
  for (ImageItem *it : sceneitems) {
    ImageItem *c = it->isControlItem ? nullptr : it->counterItem;
    if (c && it->object) pointHandles(c, it->object->rotation, editor->quarterTurns);
  }
}

void Main::rotateClockwise() {
  slotLog << QString(__func__);
  if (!editor) return;
  editor->rotate(22.5);
  updateRulers(true, true);
}
