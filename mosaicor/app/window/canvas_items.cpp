// The items of placed objects and the handles of a selected one: coordinates, building an
// item from its record and the record from the item, moving, scaling and cropping.
#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QtMath>

#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"

namespace {

// Reduces an angle to 0 to 3 quarter turns, also for negative and large angles: -90 gives -1, then
// 3, and 450 gives 5, then 1. An angle between two quarters is cut towards zero, so 135 counts as
// 1.
int quarter(int rotation) { return (((rotation / 90) % 4) + 4) % 4; }

// Gives 0 when there is no view or it is not a FigureEditor, so the result can go straight into
// handleCursor.
int viewTurns(const QGraphicsView *view) {
  auto *e = qobject_cast<const FigureEditor *>(view);
  return e ? e->quarterTurns : 0;
}

// The result is null for a null item, for an item outside a scene and for a scene of another
// class, so callers test it before use.
myCanvas *canvasOf(const QGraphicsItem *item) { return item ? qobject_cast<myCanvas *>(item->scene()) : nullptr; }

}  // namespace

// The sizes are written through the pointers even when the result is false; with a null image they
// stay untouched. The result is true when both the pixel size and the base size are positive,
// which keeps later divisions by them valid.
bool imageRaster(const ::image *img, double *w, double *h) {
  if (!img) return false;
  double rw = img->file_pixel_width, rh = img->file_pixel_height;
  // For a print job the tile information, when it has a width, replaces the pixel size of the
  // file.
  if (img->source_id == SOURCE_PRINTJOB && img->tiles_info && img->tiles_info->width > 0) {
    rw = img->tiles_info->width;
    rh = img->tiles_info->height;
  }
  if (w) *w = rw;
  if (h) *h = rh;
  return rw > 0 && rh > 0 && img->base_width > 0 && img->base_height > 0;
}

// Derives the best size and the resolution from the widest tile that has a pixmap. Among equally
// wide tiles the first one wins, because the comparison is strict.
void updateImageSizes(::image *img) {
  if (!img) return;
  int widest = -1;
  for (int t = 0; t < img->tile_count && t < MAX_TILES; ++t) {
    const QPixmap &p = img->tiles[t].pixmap;
    if (p.isNull()) continue;
    if (widest < 0 || p.width() > img->tiles[widest].pixmap.width()) widest = t;
  }
  const QPixmap &preview = img->thumbnail;
  if (widest >= 0) {
    const int w = img->tiles[widest].pixmap.width();
    img->best_width = w;
    // The height follows the proportions of the thumbnail: a tile 2000 wide with a 500 x 700
    // thumbnail gives 2800. Without a thumbnail it is 0.
    img->best_height = preview.width() > 0 ? int(double(w) / preview.width() * preview.height()) : 0;
    img->x_resolution = img->y_resolution = img->tiles[widest].dpi;
  } else {
    // With no tile pixmap yet, the resolution falls back to the initial one and the best size
    // keeps its former value.
    img->x_resolution = img->initial_x_resolution;
    img->y_resolution = img->initial_y_resolution;
  }
}

// Takes a handle position, which may run past 7 because callers add two per quarter turn of the
// object, and the quarter turns of the view. An odd number of view turns swaps horizontal with
// vertical and one diagonal with the other: position 3 gives a horizontal split cursor at q = 0
// and a vertical one at q = 1.
Qt::CursorShape handleCursor(int e, int q) {
  const bool odd = q & 1;
  switch (((e % 8) + 8) % 8) {
    case 3:
    case 7:
      return odd ? Qt::SplitVCursor : Qt::SplitHCursor;
    case 1:
    case 5:
      return odd ? Qt::SplitHCursor : Qt::SplitVCursor;
    case 0:
    case 4:
      return odd ? Qt::SizeBDiagCursor : Qt::SizeFDiagCursor;
    default:
      return odd ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
  }
}

// ---- ImageItem

ImageItem::ImageItem(pageobject *object_, bool control, Main *main)
    : object(object_), isControlItem(control), image(object_ ? object_->img : nullptr), mainClass(main) {
  setFlag(QGraphicsItem::ItemUsesExtendedStyleOption, true);
  updateImageSizes(image);
  imageRaster(image, &rasterW, &rasterH);
  // This factor turns the crop units of the record into raster pixels: 2550 pixels on a base_width
  // of 850 give 300, so a crop_left of 0.5 becomes cropX 150. The fallback of 1 avoids a division
  // by zero.
  pixelsPerInch = image && image->base_width > 0 ? rasterW * 100.0 / image->base_width : 1.0;
  page = object ? object->pg : nullptr;
  if (object) {
    cropX = pixelsPerInch * object->crop_left;
    cropY = pixelsPerInch * object->crop_top;
    cropW = pixelsPerInch * object->visible_width;
    cropH = pixelsPerInch * object->visible_height;
  }
  // Starting equal to the crop, these values let the first call of repaintCropChange find no
  // difference.
  lastCropX = cropX;
  lastCropY = cropY;
  lastCropW = cropW;
  lastCropH = cropH;
  // The rectangle covers the whole raster, not just the crop. Crop values, hit tests and handles
  // therefore share raster pixels as their unit, and the item's scale and rotation lead to the
  // page.
  setRect(0, 0, rasterW, rasterH);
  setFlag(QGraphicsItem::ItemIsMovable, true);
  setPen(Qt::NoPen);
  if (object) setRotation(object->rotation);
  setCursor(Qt::OpenHandCursor);
}

// An object's item takes its companion with it, while a companion merely unlinks itself from its
// object. The record is deleted by the companion alone; the item of the object leaves its own
// record in place.
ImageItem::~ImageItem() {
  if (myCanvas *c = canvasOf(this)) {
    if (c->dragItem == this) c->dragItem = nullptr;
    if (FigureEditor *e = editorOf(c)) {
      // Handles are child items and are destroyed with this one, so the editor must not keep a
      // pointer to one of them.
      for (HandleItem *h : handles)
        if (h && e->activeHandle == h) e->activeHandle = nullptr;
    }
  }
  if (!isControlItem && counterItem) {
    ImageItem *control = counterItem;
    // Both links are cut before the delete, otherwise the companion's destructor would write back
    // into this item while it is being destroyed.
    counterItem = nullptr;
    control->counterItem = nullptr;
    if (control->scene()) control->scene()->removeItem(control);
    delete control;
  } else if (isControlItem) {
    if (counterItem) counterItem->counterItem = nullptr;
    counterItem = nullptr;
    // the control item's record is its own copy
    delete object;
    object = nullptr;
  }
  if (mainClass) mainClass->sceneitems.removeAll(this);
}

// Returns null when the object, its raster or the scene is missing, so callers must check the
// result. The companion and its handles are not built here but on selection.
ImageItem *ImageItem::createInScene(pageobject *object, QGraphicsScene *scene, Main *mainClass) {
  // an image without a size on paper or without pixels cannot be placed or drawn
  if (!object || !imageRaster(object->img, nullptr, nullptr) || !scene) return nullptr;
  auto *item = new ImageItem(object, false, mainClass);
  item->setFlag(QGraphicsItem::ItemIsSelectable, true);
  item->page = object->pg;
  item->changed = false;
  item->setCacheMode(QGraphicsItem::NoCache);
  ::image *img = object->img;
  // The tile count is held between 1 and MAX_TILES, which bounds the loop over the tiles just
  // below.
  if (img->tiles_info) img->tile_count = qBound(1, int(img->tiles_info->num_tiles), MAX_TILES);
  int best = img->thumbnail.width();
  for (int t = 0; t < img->tile_count; ++t) best = qMax(best, img->tiles[t].pixmap.width());
  img->best_width = best;
  img->best_height = img->thumbnail.width() > 0 ? int(double(best) * img->thumbnail.height() / img->thumbnail.width()) : 0;
  item->addToScene(scene);
  item->setZValue(object->z);
  item->setAcceptHoverEvents(true);
  item->setOpacity(1.0);
  item->applyObject();
  return item;
}

// A plain item is just added; a companion also gets its eight handles. They need no addItem of
// their own, because they are children of this item.
void ImageItem::addToScene(QGraphicsScene *scene) {
  view = scene->views().isEmpty() ? nullptr : scene->views().first();
  scene->addItem(this);
  if (!isControlItem) return;
  const int order[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  for (int p : order) {
    auto *h = new HandleItem(p, this);
    h->setVisible(isSelected());
    // Each quarter turn of the object moves a handle two positions on: handle 0, the top left
    // corner, appears as position 2, the top right, after 90 degrees.
    h->setCursor(handleCursor(p + 2 * quarter(object ? object->rotation : 0), viewTurns(view)));
    handles[p] = h;
  }
}

// Brings the item in line with its record. A record without a usable size leaves the item as it
// was.
void ImageItem::applyObject() {
  if (!object || rasterH <= 0) return;
  updateImageSizes(image);
  // The record holds the size as it lies on the page, so after an odd number of quarter turns the
  // raster height runs along the page width. With rasterH 1000, a quarter turn and a width of 500
  // the scale is 0.5.
  const double s = (quarter(object->rotation) & 1 ? object->width : object->height) / rasterH;
  if (s <= 0) return;
  // the place follows from the new scale, so the scale is known before placing
  scale = s;
  if (counterItem) counterItem->scale = s;
  const double mx = page ? page->offset_x : 100, my = page ? page->offset_y : 100;
  placeAt(mx + object->x, my + object->y);
  // Going through the companion scales both items in one call. This comes after placing because it
  // writes the records back from the items' position, which would otherwise still be the old one.
  if (!isControlItem && counterItem) counterItem->setItemScale(s, true);
  else setItemScale(s, true);
}

// Called on a companion, it scales the object's item as well and resizes the handles; called on an
// object's item, it leaves the companion alone. Pass updateRecord as false when the item has yet
// to be placed, and call enterSelData afterwards.
void ImageItem::setItemScale(double s, bool updateRecord) {
  prepareGeometryChange();
  setScale(s);
  scale = s;
  update();
  if (updateRecord) enterSelData(this);
  if (isControlItem && counterItem) {
    ImageItem *q = counterItem;
    q->prepareGeometryChange();
    q->setScale(s);
    q->scale = s;
    q->update();
    if (updateRecord) enterSelData(q);
    placeHandles();
  }
}

// Takes the top left corner of the turned object in scene coordinates. Rotation is about the
// item's origin, so the origin must be shifted to bring the turned rectangle there: 200 x 100 at
// (10, 20) with one quarter turn gets the position (110, 20) and covers x 10 to 110. The scale
// field must already be set.
void ImageItem::placeAt(double a, double b) {
  ImageItem *q = isControlItem && counterItem ? counterItem : this;
  const double ws = q->rasterW * q->scale, hs = q->rasterH * q->scale;
  QPointF pos(a, b);
  switch (quarter(q->object ? q->object->rotation : 0)) {
    case 1:
      pos = QPointF(a + hs, b);
      break;
    case 2:
      pos = QPointF(a + ws, b + hs);
      break;
    case 3:
      pos = QPointF(a, b + ws);
      break;
    default:
      break;
  }
  q->setPos(pos);
  if (q->counterItem) q->counterItem->setPos(pos);
}

// Writes a moved item's place into its record and, with mark, flags the change for the periodic
// timer. A place that has not changed ends the call before anything is flagged.
void ImageItem::syncObjectPosition(bool mark) {
  ImageItem *q = isControlItem && counterItem ? counterItem : this;
  if (!object) return;
  const double mx = page ? page->offset_x : 100, my = page ? page->offset_y : 100;
  const QRectF f = q->mapRectToScene(q->rect());
  const double nx = f.x() - mx, ny = f.y() - my;
  // One is added on both sides because qFuzzyCompare does not work for values at or near zero.
  if (qFuzzyCompare(nx + 1, object->x + 1) && qFuzzyCompare(ny + 1, object->y + 1)) return;
  object->x = nx;
  object->y = ny;
  enterSelData(this);
  if (mark) {
    changed = true;
    if (isControlItem && counterItem) counterItem->changed = true;
  }
}

void ImageItem::placeHandles() {
  for (HandleItem *h : handles)
    if (h) h->place(scale);
}

// Spreads a crop changed on the companion to the object's item, then repaints and updates both
// records. The last crop values of the object's item are left alone here, so repaintCropChange
// still sees its difference.
void ImageItem::applyCrop() {
  if (isControlItem && counterItem) {
    ImageItem *q = counterItem;
    q->cropX = cropX;
    q->cropY = cropY;
    q->cropW = cropW;
    q->cropH = cropH;
    q->rasterW = rasterW;
    q->rasterH = rasterH;
    enterSelData(q);
  }
  repaintCropChange();
  if (isControlItem) placeHandles();
  enterSelData(this);
}

// Repaints the strip between the old and new crop edge, first for the companion, then for its
// object. Just the first difference found is used, which suits a drag of one edge: cropX going
// from 100 to 130 repaints 30 pixels from x = 100, and the matching change of cropW leaves the
// right edge where it was.
void ImageItem::repaintCropChange() {
  ImageItem *it = this;
  while (it) {
    const double w = it->rasterW, h = it->rasterH;
    if (it->cropX != it->lastCropX) {
      it->update(QRectF(qMin(it->cropX, it->lastCropX), 0, qAbs(it->cropX - it->lastCropX), h));
    } else if (it->cropY != it->lastCropY) {
      it->update(QRectF(0, qMin(it->cropY, it->lastCropY), w, qAbs(it->cropY - it->lastCropY)));
    } else if (it->cropW != it->lastCropW) {
      it->update(QRectF(it->cropX + qMin(it->cropW, it->lastCropW), 0, qAbs(it->cropW - it->lastCropW) + 1, h));
    } else if (it->cropH != it->lastCropH) {
      it->update(QRectF(0, it->cropY + qMin(it->cropH, it->lastCropH), w, qAbs(it->cropH - it->lastCropH) + 1));
    }
    it->lastCropX = it->cropX;
    it->lastCropY = it->cropY;
    it->lastCropW = it->cropW;
    it->lastCropH = it->cropH;
    if (!it->isControlItem || !it->counterItem) break;
    ImageItem *q = it->counterItem;
    q->cropX = it->cropX;
    q->cropY = it->cropY;
    q->cropW = it->cropW;
    q->cropH = it->cropH;
    it = q;
  }
}

// Repaints the cropped-away band beside an edge handle on both items. The active edge is copied
// across first so that both are painted in the same state; a corner gives an empty strip and no
// repaint.
void ImageItem::repaintEdgeStrip(int edge) {
  ImageItem *it = this;
  while (it) {
    if (it->isControlItem && it->counterItem) {
      ImageItem *m = it->counterItem;
      it->rasterW = m->rasterW;
      it->rasterH = m->rasterH;
      m->activeEdge = it->activeEdge;
      m->cropX = it->cropX;
      m->cropY = it->cropY;
      m->cropW = it->cropW;
      m->cropH = it->cropH;
    }
    QRectF strip;
    switch (edge) {
      case 1:
        strip = QRectF(it->cropX, 0, it->cropW, it->cropY);
        break;
      case 7:
        strip = QRectF(0, it->cropY, it->cropX, it->cropH);
        break;
      case 3:
        strip = QRectF(it->cropX + it->cropW, it->cropY, it->rasterW - it->cropX - it->cropW, it->cropH);
        break;
      case 5:
        strip = QRectF(it->cropX, it->cropY + it->cropH, it->cropW, it->rasterH - it->cropH - it->cropY);
        break;
      default:
        break;
    }
    if (!strip.isEmpty()) it->update(strip);
    it = it->isControlItem ? it->counterItem : nullptr;
  }
}

// Writes the record from the item: the crop in record units, the visible part as the placed
// values, and the whole raster as x, y, width and height. The sizes are measured in the scene, so
// they come out already turned and scaled.
void enterSelData(ImageItem *item) {
  if (!item || !item->object) return;
  pageobject *o = item->object;
  const double k = item->pixelsPerInch > 0 ? item->pixelsPerInch : 1.0;
  // When the image's resolution differs from the recorded one, the crop size is first taken back
  // from the record, so the visible size on paper survives the change.
  if (item->image && int(item->image->x_resolution) != int(o->x_resolution)) {
    item->cropW = k * o->visible_width;
    item->cropH = k * o->visible_height;
    o->x_resolution = item->image->x_resolution;
    o->y_resolution = item->image->y_resolution;
  }
  o->crop_top = item->cropY / k;
  o->crop_left = item->cropX / k;
  o->visible_width = item->cropW / k;
  o->visible_height = item->cropH / k;
  // A companion's record is measured through the object's item, so both records describe the same
  // place.
  ImageItem *q = item->isControlItem && item->counterItem ? item->counterItem : item;
  const ::page *pg = item->page ? item->page : o->pg;
  const double mx = pg ? pg->offset_x : 100, my = pg ? pg->offset_y : 100;
  const QRectF r = q->mapRectToScene(QRectF(item->cropX, item->cropY, item->cropW, item->cropH));
  o->placed_x = r.x() - mx;
  o->placed_y = r.y() - my;
  o->placed_width = r.width();
  o->placed_height = r.height();
  const QRectF f = q->mapRectToScene(QRectF(0, 0, q->rasterW, q->rasterH));
  o->width = f.width();
  o->height = f.height();
  o->x = f.x() - mx;
  o->y = f.y() - my;
  if (!item->isControlItem)
    if (myCanvas *c = canvasOf(item))
      if (c->currentObject == o) c->updateGeometrySpinBoxes();
}

void ImageItem::hoverMoveEvent(QGraphicsSceneHoverEvent *) {}

void ImageItem::mousePressEvent(QGraphicsSceneMouseEvent *event) {
  // This comes before the crop test, so the menu also opens over the cropped-away part.
  if (event->button() == Qt::RightButton) {
    if (myCanvas *c = canvasOf(this)) c->showItemMenu(this);
    event->accept();
    return;
  }
  if (!QRectF(cropX, cropY, cropW, cropH).contains(event->pos())) {
    // the cropped-away part belongs to the items below
    event->ignore();
    return;
  }
  setCursor(Qt::ClosedHandCursor);
  pressTime = QDateTime::currentDateTime();
  // Both items share the press time, because the next move may reach either one.
  if (counterItem) counterItem->pressTime = pressTime;
  if (isSelected()) {
    ImageItem *q = this;
    if (isControlItem) q = counterItem;
    else if (counterItem) counterItem->setSelected(true);
    if (q) {
      if (q->counterItem) q->counterItem->setSelected(true);
      // The current object is the object's own record even if the companion was hit, since the
      // companion's record is a copy.
      if (myCanvas *c = canvasOf(this)) c->currentObject = q->object;
      enterSelData(q);
    }
  } else {
    if (mainClass && image) mainClass->currentSourceRow = image->index;
    if (!(event->modifiers() & Qt::ControlModifier) && scene()) scene()->clearSelection();
  }
  QGraphicsRectItem::mousePressEvent(event);
  // The base class may ignore the event; accepting it last makes sure that moves and the release
  // come to this item.
  event->accept();
}

void ImageItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event) {
  // a click that only selects leaves the object where it is
  if (!pressTime.isValid() || pressTime.msecsTo(QDateTime::currentDateTime()) < 250) return;
  moving = true;
  QGraphicsRectItem::mouseMoveEvent(event);
  if (!isControlItem && counterItem) {
    counterItem->setPos(pos());
    syncObjectPosition(false);
  } else if (isControlItem && counterItem) {
    // No position is set here: the base class moves the selected movable items together, so the
    // object's item has already followed its companion.
    counterItem->syncObjectPosition(false);
    counterItem->moving = true;
  }
}

void ImageItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event) {
  QGraphicsRectItem::mouseReleaseEvent(event);
  moving = false;
  if (counterItem) counterItem->moving = false;
  if (event->button() == Qt::LeftButton) setCursor(Qt::OpenHandCursor);
  if (scene())
    for (QGraphicsItem *g : scene()->selectedItems())
      if (auto *it = dynamic_cast<ImageItem *>(g)) it->syncObjectPosition(true);
}

// ---- HandleItem

HandleItem::HandleItem(int position_, ImageItem *owner_) : QGraphicsRectItem(owner_), owner(owner_), position(position_) {
  setCursor(handleCursor(position, 0));
  setAcceptHoverEvents(true);
  aspect = owner->rasterW > 0 ? owner->rasterH / owner->rasterW : 1.0;
  diagonal = std::sqrt(aspect * aspect + 1);
  place(1.0);
  if (position % 2 == 0) {
    setPen(Qt::NoPen);
    setBrush(Qt::black);
    setZValue(20);
  } else {
    QPen pen(Qt::black, 0, Qt::SolidLine);
    pen.setCosmetic(true);
    setPen(pen);
    setBrush(Qt::white);
    setOpacity(1);
    setZValue(255);
  }
}

HandleItem::~HandleItem() = default;

void HandleItem::place(double s) {
  const double z = Main::zoomFactor > 0 ? Main::zoomFactor : 1.0;
  // The handle keeps 8 screen pixels at any zoom and scale: with zoom 2 and scale 0.5, half is 4
  // raster pixels, and 8 x 0.5 x 2 is 8 again.
  const double half = 4.0 / (z * (s > 0 ? s : 1.0));
  const ImageItem *o = owner;
  double x = o->cropX, y = o->cropY;
  if (position == 1 || position == 5) x += o->cropW / 2;
  else if (position >= 2 && position <= 4) x += o->cropW;
  if (position == 3 || position == 7) y += o->cropH / 2;
  else if (position >= 4 && position <= 6) y += o->cropH;
  setRect(x - half, y - half, 2 * half, 2 * half);
}

// Freezes the geometry at the start of a drag. cropTo and scaleTo compute each step from these
// values rather than from the previous step, so rounding does not add up.
void HandleItem::mousePressEvent(QGraphicsSceneMouseEvent *event) {
  event->accept();
  if (event->button() != Qt::LeftButton) return;
  pressed = 1;
  ImageItem *item = owner->counterItem;
  if (FigureEditor *e = editorOf(scene())) e->activeHandle = this;
  owner->activeEdge = position;
  if (item) item->activeEdge = position;
  if (myCanvas *c = canvasOf(owner)) c->currentObject = item ? item->object : owner->object;
  if (item) enterSelData(item);
  pressCropRect = owner->mapRectToScene(QRectF(owner->cropX, owner->cropY, owner->cropW, owner->cropH));
  aspect = pressCropRect.width() > 0 ? pressCropRect.height() / pressCropRect.width() : 1.0;
  diagonal = std::sqrt(aspect * aspect + 1);
  pressScale = owner->scale;
  pressFullRect = owner->mapRectToScene(owner->rect());
  pressFullX = int(pressFullRect.x());
  pressFullY = int(pressFullRect.y());
  pressPos = event->scenePos();
  // The corner as it appears on the page after rotation, which scaleTo needs because it works in
  // scene coordinates.
  screenPosition = (position + 2 * quarter(owner->object ? owner->object->rotation : 0)) % 8;
  if (position == 3 || position == 7) {
    pressCropStart = int(owner->cropX);
    pressCropExtent = int(owner->cropW);
  } else {
    pressCropStart = int(owner->cropY);
    pressCropExtent = int(owner->cropH);
  }
  if (position % 2) owner->repaintEdgeStrip(position);
}

void HandleItem::cropTo(QPointF scenePos) {
  // Mapping both points into the item removes scale and rotation, so the differences are raster
  // pixels along the item's own axes.
  const QPointF a = owner->mapFromScene(pressPos), b = owner->mapFromScene(scenePos);
  const int du = int(b.x() - a.x()), dv = int(b.y() - a.y());
  const int s = pressCropStart, x = pressCropExtent;
  ImageItem *o = owner;
  // Moves the left or top edge while the opposite one stays put, keeping at least 20 pixels and a
  // start of 0 or more. From start 100 and extent 300, a move of 290 is cut to 280 and gives 380
  // and 20; a move of -150 is cut to -100 and gives 0 and 400.
  auto lowEdge = [&](int u, double *start, double *extent) {
    if (x - u < 20) u = x - 20;
    if (s + u < 0) u = -s;
    *start = s + u;
    *extent = x - u;
  };
  auto highEdge = [&](int u, double *extent) {
    if (x + u < 20) u = 20 - x;
    *extent = x + u;
  };
  switch (position) {
    case 7:
      lowEdge(du, &o->cropX, &o->cropW);
      break;
    case 3:
      highEdge(du, &o->cropW);
      break;
    case 1:
      lowEdge(dv, &o->cropY, &o->cropH);
      break;
    case 5:
      highEdge(dv, &o->cropH);
      break;
    default:
      return;
  }
  // highEdge has no upper limit of its own, so the extent is cut at the raster's border here.
  if (o->cropX + o->cropW > o->rasterW) o->cropW = o->rasterW - o->cropX;
  if (o->cropY + o->cropH > o->rasterH) o->cropH = o->rasterH - o->cropY;
  o->applyCrop();
}

// Scales in proportion while the corner opposite the dragged one stays fixed.
void HandleItem::scaleTo(QPointF d) {
  const int e = screenPosition;
  const double sx = (e == 2 || e == 4) ? 1 : -1;
  const double sy = (e == 4 || e == 6) ? 1 : -1;
  if (pressCropRect.width() <= 0 || pressCropRect.height() <= 0 || pressFullRect.width() <= 0 ||
      pressFullRect.height() <= 0)
    return;
  // Projects the drag onto the crop's diagonal: on a square, (10, 10) at the bottom right corner
  // widens it by 20 / 2 = 10, and (10, 0) by 5.
  const double dw = (sy * d.y() * aspect + sx * d.x()) / (diagonal * diagonal);
  const double w = qMax(50.0, pressCropRect.width() + dw);
  const double h = w * aspect;
  const double f = w / pressCropRect.width();
  // The fixed corner as a fraction of the whole raster. Dragging the left side of an uncropped
  // object gives 1: at x 100 and width 400, halving moves x by 200 to 300, and the right edge
  // stays at 500.
  const double ax =
      (pressCropRect.x() - pressFullRect.x() + ((e == 0 || e == 6) ? pressCropRect.width() : 0)) / pressFullRect.width();
  const double ay =
      (pressCropRect.y() - pressFullRect.y() + ((e == 0 || e == 2) ? pressCropRect.height() : 0)) / pressFullRect.height();
  const double moveX = pressFullRect.width() * (1 - f) * ax;
  const double moveY = pressFullRect.height() * (1 - h / pressCropRect.height()) * ay;
  // The scale goes first because placeAt uses it, and the records wait until the item is in place.
  owner->setItemScale(f * pressScale, false);
  owner->placeAt(pressFullX + moveX, pressFullY + moveY);
  enterSelData(owner);
  if (owner->counterItem) enterSelData(owner->counterItem);
}

void HandleItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event) {
  if (!pressed) return;
  event->accept();
  const QPointF d = event->scenePos() - pressPos;
  if (d.isNull()) return;
  if (position % 2) cropTo(event->scenePos());
  else scaleTo(d);
}

void HandleItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event) {
  QGraphicsRectItem::mouseReleaseEvent(event);
  event->accept();
  if (FigureEditor *e = editorOf(scene()))
    if (e->activeHandle == this) e->activeHandle = nullptr;
  const bool was = pressed;
  pressed = 0;
  update();
  if (!was) return;
  // The periodic timer turns this flag into one undo step and a new thumbnail.
  if (owner->counterItem) owner->counterItem->changed = true;
  // Cleared before the repaint, because repaintEdgeStrip passes the value on to the object's item.
  owner->activeEdge = -1;
  if (position % 2) owner->repaintEdgeStrip(position);
}

// The default handler would treat a double click as another press and start a new drag.
void HandleItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) { event->accept(); }
