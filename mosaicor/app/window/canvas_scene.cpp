// The page scene: stacking order of the placed objects, an object's context menu, and
// source thumbnails or files dragged onto the sheet.
#include <QAction>
#include <QCursor>
#include <QDataStream>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGraphicsSceneDragDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QSet>
#include <QUrl>

#include <algorithm>

#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"

// The data under this format is a QDataStream holding a QString with the image's index in decimal.
// makeItemDrag writes it and draggedImageIndex reads it.
const char *const k_dnd_item_format = "application/x-dnditemdata";

namespace {

// the drags this process made; a drag of another program may carry the same format
QSet<const QMimeData *> &ownDrags() {
  // Holds the addresses only as keys; the set does not own the objects and never looks inside
  // them.
  static QSet<const QMimeData *> drags;
  return drags;
}

// Entries must be lower case, since suffixes are lowered before the comparison.
const QStringList &dropSuffixes() {
  static const QStringList s{"bmp", "jpg", "jpeg", "tiff", "tif", "png", "gif", "pdf", "ps", "eps"};
  return s;
}

// Leads from a control item to the object it belongs to, so that actions on either one reach the
// object.
ImageItem *objectItemOf(ImageItem *item) {
  return item && item->isControlItem && item->counterItem ? item->counterItem : item;
}

}  // namespace

FigureEditor *editorOf(const QGraphicsScene *scene) {
  if (!scene || scene->views().isEmpty()) return nullptr;
  return qobject_cast<FigureEditor *>(scene->views().first());
}

myCanvas::myCanvas(QObject *parent) : QGraphicsScene(parent) {}

// The result has no parent, so the caller must hand it on or delete it.
QMimeData *myCanvas::makeItemDrag(int index) {
  auto *mime = new QMimeData();
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << QString::number(index);
  mime->setData(k_dnd_item_format, bytes);
  ownDrags().insert(mime);
  // The entry must go with the object. Otherwise a later QMimeData created at the same address
  // would count as one of this process's own.
  QObject::connect(mime, &QObject::destroyed, [mime] { ownDrags().remove(mime); });
  return mime;
}

// Returns an index only if it can be used at once: the drag belongs to this process, the image
// exists and curPage is a valid page. Anything else gives -1, so dragEnterEvent can index images
// and pages without further checks.
int myCanvas::draggedImageIndex(const QMimeData *mime, bool fromThisProcess) const {
  if (!mime || !mime->hasFormat(k_dnd_item_format) || !mainClass) return -1;
  if (!fromThisProcess && !ownDrags().contains(mime)) return -1;
  QByteArray bytes = mime->data(k_dnd_item_format);
  QDataStream in(&bytes, QIODevice::ReadOnly);
  QStringList strings;
  while (!in.atEnd()) {
    QString s;
    in >> s;
    // Truncated data ends the reading; strings read completely before that are kept, and only the
    // first one counts.
    if (in.status() != QDataStream::Ok) break;
    strings << s;
  }
  if (strings.isEmpty()) return -1;
  bool ok = false;
  const int i = strings.first().toInt(&ok, 10);
  const docstate &doc = mainClass->document;
  if (!ok || i < 0 || i >= doc.images.size() || !doc.images[i]) return -1;
  if (mainClass->curPage < 0 || mainClass->curPage >= doc.pages.size()) return -1;
  return i;
}

// Gives the top-level objects the z values 100, 200, 300 and so on in their present stacking order
// and returns them in that order. Children and items from Z_OBJECTS_END upwards keep their values.
// The steps of 100 leave room for changeZOrder to put an item in between.
QList<QGraphicsItem *> myCanvas::renumberZ() {
  QList<QGraphicsItem *> all = items(Qt::AscendingOrder);
  QList<QGraphicsItem *> listed;
  int z = 100;
  for (QGraphicsItem *g : all) {
    if (g->parentItem() || g->zValue() >= Z_OBJECTS_END) continue;
    g->setZValue(z);
    // The page object keeps its own copy of z, which has to match the scene.
    if (auto *it = dynamic_cast<ImageItem *>(g))
      if (it->object) it->object->z = z;
    listed << g;
    z += 100;
  }
  return listed;
}

// Action 0 brings the item to the front, 1 sends it to the back, 2 swaps it with the neighbour
// below and 3 with the one above. With three objects at 100, 200 and 300, top is 400, so the front
// is 350 and the back is 50.
void myCanvas::changeZOrder(int action, ImageItem *item, bool pushUndo) {
  item = objectItemOf(item);
  if (!item) return;
  QList<QGraphicsItem *> list = renumberZ();
  const int index = list.indexOf(item);
  const double top = list.isEmpty() ? 100 : list.last()->zValue() + 100;
  qDebug("have %d items - last with zvalue of %f action=%d", int(list.size()), top - 100, action);
  auto setZ = [](QGraphicsItem *g, double z) {
    g->setZValue(z);
    if (auto *it = dynamic_cast<ImageItem *>(g)) {
      if (it->object) it->object->z = int(z);
      // The control item has to follow at its fixed distance, or it would stay at the object's old
      // height.
      if (it->counterItem) it->counterItem->setZValue(z + Z_CONTROL);
    }
  };
  if (action == 0 || action == 1) {
    setZ(item, action == 0 ? top - 50 : 50);
    item->changed = true;
    return;
  }
  int a = -1, b = -1;
  // For the object at index 1, action 2 swaps indices 0 and 1. The lowest object cannot go down,
  // the highest cannot go up, and an item missing from the list has index -1; in these cases a
  // stays -1 and nothing changes.
  if (action == 2 && index > 0) a = index - 1, b = index;
  if (action == 3 && index >= 0 && index + 1 < list.size()) a = index, b = index + 1;
  if (a < 0) return;
  // Both values are read before either is set, because the first setZ overwrites one of them.
  const int za = int(list[a]->zValue()), zb = int(list[b]->zValue());
  setZ(list[a], zb);
  setZ(list[b], za);
  if (pushUndo) Q_EMIT signalPushUndo();
}

// Each action carries the item's pointer as its data, which the slots get back through actionItem.
// exec blocks until the menu closes, so the menu and its actions on the stack outlive the slot
// calls.
void myCanvas::showItemMenu(ImageItem *item) {
  item = objectItemOf(item);
  QMenu menu;
  const struct {
    const char *text;
    void (myCanvas::*slot)();
  } rows[] = {{QT_TR_NOOP("ToFront"), &myCanvas::on_actionToFront_triggered},
              {QT_TR_NOOP("ToBack"), &myCanvas::on_actionToBack_triggered},
              {QT_TR_NOOP("MoveUp"), &myCanvas::on_actionMoveFront_triggered},
              {QT_TR_NOOP("MoveDown"), &myCanvas::on_actionMoveBack_triggered},
              {QT_TR_NOOP("Remove"), &myCanvas::on_actionRemove_triggered}};
  for (const auto &r : rows) {
    QAction *a = menu.addAction(tr(r.text));
    a->setData(QVariant::fromValue<void *>(item));
    connect(a, &QAction::triggered, this, r.slot);
  }
  menu.exec(QCursor::pos());
}

// Works only inside a slot called by an action's signal. Called any other way it gives nullptr, on
// which the slots do nothing.
ImageItem *myCanvas::actionItem() const {
  auto *a = qobject_cast<QAction *>(sender());
  return a ? static_cast<ImageItem *>(a->data().value<void *>()) : nullptr;
}

void myCanvas::on_actionToFront_triggered() { changeZOrder(0, actionItem(), true); }
void myCanvas::on_actionToBack_triggered() { changeZOrder(1, actionItem(), true); }
void myCanvas::on_actionMoveBack_triggered() { changeZOrder(2, actionItem(), true); }
void myCanvas::on_actionMoveFront_triggered() { changeZOrder(3, actionItem(), true); }
void myCanvas::on_actionRemove_triggered() {
  // The scene only announces the wish; deleting the item is left to the signal's receiver.
  if (ImageItem *it = actionItem()) Q_EMIT signalRemoveItem(it);
}

// One suitable file is enough to accept the drag, and "Photo.JPG" counts as jpg.
// FigureEditor::dropEvent sorts out the others.
bool myCanvas::isImageUrlDrag(const QMimeData *mime) {
  if (!mime || !mime->hasUrls()) return false;
  for (const QUrl &u : mime->urls())
    if (dropSuffixes().contains(QFileInfo(u.path()).suffix().toLower())) return true;
  return false;
}

void myCanvas::updateGeometrySpinBoxes() {
  if (!currentObject) return;
  const double f = Main::unitFactor;
  // each box shows what it holds, so typing the value shown again is no change
  const struct {
    QDoubleSpinBox *box;
    int *shown;
    double value;
  } boxes[] = {{spinX, &shownX, currentObject->placed_x},
               {spinY, &shownY, currentObject->placed_y},
               {spinW, &shownW, currentObject->placed_width},
               {spinH, &shownH, currentObject->placed_height}};
  for (const auto &b : boxes) {
    *b.shown = shownHundredths(f * b.value);
    if (!b.box) continue;
    // Without the blocker, setValue would emit valueChanged as if the user had typed the number.
    QSignalBlocker block(b.box);
    b.box->setValue(*b.shown / 100.0);
  }
}

// For a thumbnail this creates a new page object and its item at once, so the real object follows
// the cursor. dragItem holds it until it is dropped, or until the drag leaves and both are
// deleted.
void myCanvas::dragEnterEvent(QGraphicsSceneDragDropEvent *event) {
  const QMimeData *mime = event->mimeData();
  qDebug("DragEnterEvent pos=%f/%f - mime: image=%d urls=%d", event->scenePos().x(), event->scenePos().y(),
         mime && mime->hasFormat(k_dnd_item_format) ? 1 : 0, mime && mime->hasUrls() ? 1 : 0);
  if (mime && mime->hasFormat(k_dnd_item_format)) {
    // a drag that another program offers has no source in this process
    const int i = draggedImageIndex(mime, event->source() != nullptr);
    // A second enter while an item is being dragged is refused, as it would overwrite the only
    // pointer to the first.
    if (i < 0 || dragItem) {
      event->ignore();
      return;
    }
    docstate &doc = mainClass->document;
    ::image *img = doc.images[i];
    ::page *pg = doc.pages[mainClass->curPage];
    auto *o = new pageobject();
    o->img = img;
    o->pg = pg;
    o->crop_top = o->crop_left = 0;
    if (img->source_id == SOURCE_PRINTJOB && img->tiles_info && img->tiles_info->num_levels > 0 &&
        img->tiles_info->level_dpi[img->tiles_info->num_levels - 1] > 0) {
      // The size follows from the last level's pixels and dpi: 2400 pixels at 300 dpi give a
      // visible_width of 8 and a width of 800.
      const double dpi = img->tiles_info->level_dpi[img->tiles_info->num_levels - 1];
      o->visible_width = img->tiles_info->width / dpi;
      o->visible_height = img->tiles_info->height / dpi;
      o->width = o->visible_width * 100;
      o->height = o->visible_height * 100;
    } else {
      o->visible_width = img->base_width / 100;
      o->visible_height = img->base_height / 100;
      o->width = img->file_width > 0 ? img->file_width : img->base_width;
      o->height = img->file_width > 0 ? img->file_height : img->base_height;
    }
    FigureEditor *ed = editorOf(this);
    const int q = ed ? ed->quarterTurns : 0;
    // An odd number of quarter turns lays the object on its side, so width and height change
    // places: q of 1 means 90 degrees, 3 means 270.
    if (q & 1) std::swap(o->width, o->height);
    o->rotation = q * 90;
    o->x_resolution = img->x_resolution;
    o->y_resolution = img->y_resolution;
    o->x = o->y = o->placed_x = o->placed_y = 0;
    o->z = int(Z_DRAGGED);
    // Painting loops over tile_count, so it is brought into the range 1 to MAX_TILES before the
    // item exists.
    if (img->tiles_info) img->tile_count = qBound(1, int(img->tiles_info->num_tiles), MAX_TILES);
    ImageItem *item = ImageItem::createInScene(o, this, mainClass);
    if (!item) {
      // Until an item refers to the object, nothing else would free it.
      delete o;
      event->ignore();
      return;
    }
    item->page = pg;
    item->syncObjectPosition(true);
    dragItem = item;
    // Only pictures from SOURCE_IMAGES that exceed the page in either direction are fitted, and
    // this comes before applyObject so that the item takes over the fitted values.
    if (img->source_id == SOURCE_IMAGES && (o->width > pg->width || o->height > pg->height)) fitImageToPage(o, false, 0);
    item->applyObject();
    item->changed = true;
    // Measured after applyObject, when the size is final. An item of 200 by 100 with the cursor at
    // 500/400 is placed at 400/350, which centres it under the cursor.
    const QRectF b = item->sceneBoundingRect();
    item->placeAt(event->scenePos().x() - b.width() / 2, event->scenePos().y() - b.height() / 2);
    event->accept();
    return;
  }
  if (isImageUrlDrag(mime)) event->accept();
  else event->ignore();
}

void myCanvas::dragMoveEvent(QGraphicsSceneDragDropEvent *event) {
  const QMimeData *mime = event->mimeData();
  if (dragItem && mime && mime->hasFormat(k_dnd_item_format)) {
    event->accept();
    pageobject *o = dragItem->object;
    o->x = event->scenePos().x();
    o->y = event->scenePos().y();
    const QRectF b = dragItem->sceneBoundingRect();
    dragItem->placeAt(event->scenePos().x() - b.width() / 2, event->scenePos().y() - b.height() / 2);
    if (dragItem->image && dragItem->image->x_resolution > o->x_resolution) dragItem->update();
    return;
  }
  if (isImageUrlDrag(mime)) event->accept();
  else event->ignore();
}

// Undoes what dragEnterEvent created. dragItem is cleared first, so nothing can reach the item
// while it goes, and the object's pointer is fetched before the item holding it is deleted.
void myCanvas::dragLeaveEvent(QGraphicsSceneDragDropEvent *event) {
  const QMimeData *mime = event->mimeData();
  if (dragItem && (!mime || mime->hasFormat(k_dnd_item_format))) {
    event->accept();
    ImageItem *item = dragItem;
    dragItem = nullptr;
    pageobject *o = item->object;
    removeItem(item);
    delete item;
    delete o;
    return;
  }
  event->ignore();
}

// Forgetting the pointer is what makes the item stay, since a later leave no longer finds anything
// to delete. FigureEditor::dropEvent handles drops itself and does not pass them on to the scene.
void myCanvas::dropEvent(QGraphicsSceneDragDropEvent *event) {
  const QMimeData *mime = event->mimeData();
  if (dragItem && mime && mime->hasFormat(k_dnd_item_format)) {
    event->accept();
    dragItem = nullptr;
    return;
  }
  event->ignore();
}
