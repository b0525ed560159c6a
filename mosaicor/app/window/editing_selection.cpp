// The controller's side of the selection: a source thumbnail dropped on the sheet, the
// reaction to a changed selection, and the four geometry spin boxes.
#include <QDoubleSpinBox>
#include <QGraphicsScene>

#include <cmath>

#include "mosaicor/app/widgets/smallwidgets.h"
#include "mosaicor/app/widgets/sourcelist.h"
#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"

void Main::on_item_dropped(ImageItem *item) {
  slotLog << QString(__func__);
  if (!item || !item->object) return;
  if (curPageShown < 0 || curPageShown >= document.pages.size()) {
    // no sheet to take it: the drag's item and record go
    pageobject *o = item->object;
    delete item;
    delete o;
    return;
  }
  page *sheet = document.pages[curPageShown];
  pageobject *o = item->object;
  item->mainClass = this;
  o->pg = sheet;
  item->page = sheet;
  o->z = 50000;
  sheet->objects.append(o);
  scene->clearSelection();
  item->setSelected(true);
  itemSelectionChanged(item);
  if (!sceneitems.contains(item)) sceneitems.append(item);
  lastCreatedItem = item;
  item->applyObject();
  // the dropped object becomes the top one; the periodic timer takes the undo step
  if (canvas) canvas->renumberZ();
  item->changed = true;
  redrawPageThumbnail(curPageShown);
}

void Main::on_selection_changed() {
  slotLog << QString(__func__);
  {
    // a selected object's control item lies over its visible part and takes the clicks:
    // a click on it keeps the object selected alone, a Control-click deselects it
    const QSignalBlocker block(scene);
    for (ImageItem *item : sceneitems) {
      ImageItem *c = item->isControlItem ? nullptr : item->counterItem;
      if (c && item->selectedSeen && c->isVisible() && c->isSelected() != item->isSelected())
        item->setSelected(c->isSelected());
    }
  }
  for (ImageItem *item : QList<ImageItem *>(sceneitems)) itemSelectionChanged(item);
  updateObjectActions();
  // the source list shows the source of the object last pressed
  if (!thumbs || currentSourceRow < 0) return;
  for (int row = 0; row < thumbs->rowCount(); ++row)
    if (thumbs->imageIndex(row) == currentSourceRow) {
      const QModelIndex index = thumbs->index(row, 0);
      if (ui.thumbListView->currentIndex() != index) ui.thumbListView->setCurrentIndex(index);
      return;
    }
}

void Main::on_spinbox_editing_finished() {
  slotLog << QString(__func__);
  if (auto *box = qobject_cast<QDoubleSpinBox *>(sender())) on_spinbox_value_changed(box->value());
}

void Main::on_spinbox_value_changed_filter(double value) {
  slotLog << QString(__func__);
  // only the steps of a held arrow button; typing commits at its end
  auto *box = qobject_cast<MySpinBox *>(sender());
  if (box && box->arrowPressed()) on_spinbox_value_changed(value);
}

void Main::on_spinbox_value_changed(double value) {
  slotLog << QString(__func__);
  if (!canvas || !canvas->currentObject) return;
  ImageItem *r = nullptr;
  for (QGraphicsItem *g : scene->selectedItems()) {
    auto *it = dynamic_cast<ImageItem *>(g);
    if (!it || it->object != canvas->currentObject) continue;
    r = it->isControlItem ? it->counterItem : it;
    break;
  }
  if (!r || !r->object) return;
  ImageItem *v = r->counterItem;
  pageobject *o = r->object;
  const double f = unitFactor;
  // the boxes show two decimals: the value typed is a whole number of hundredths
  const int n = int(std::lround(value * 100));
  const QString name = sender() ? sender()->objectName() : QString();
  if (name == "spinX" || name == "spinY") {
    const bool x = name == "spinX";
    int &shown = x ? canvas->shownX : canvas->shownY;
    if (n == shown) return;
    shown = n;
    double &sel = x ? o->placed_x : o->placed_y;
    double &full = x ? o->x : o->y;
    const double crop = sel - full;
    sel = n / f;
    full = sel - crop;
  } else if (name == "spinW" || name == "spinH") {
    const bool w = name == "spinW";
    int &shown = w ? canvas->shownW : canvas->shownH;
    if (n == shown) return;
    const ::image *img = o->img;
    const bool odd = (((o->rotation / 90) % 4) + 4) % 4 % 2;
    // whole source over its visible part, across and down the sheet
    const double wholeX = img ? (odd ? img->base_height : img->base_width) : 0;
    const double wholeY = img ? (odd ? img->base_width : img->base_height) : 0;
    const double partX = 100 * (odd ? o->visible_height : o->visible_width);
    const double partY = 100 * (odd ? o->visible_width : o->visible_height);
    const double raster = w ? r->rasterW : r->rasterH;
    if (partX <= 0 || partY <= 0 || wholeX <= 0 || wholeY <= 0 || raster <= 0 || r->scale <= 0 || o->width <= 0 ||
        o->height <= 0)
      return;
    shown = n;
    const double rw = wholeX / partX, rh = wholeY / partY;
    const double oldScale = r->scale;
    if (w) {
      o->placed_width = n / f;
      const double pw = o->placed_width * rw;
      o->height *= pw / o->width;
      o->width = pw;
      o->placed_height = o->height / rh;
    } else {
      o->placed_height = n / f;
      const double ph = o->placed_height * rh;
      o->width *= ph / o->height;
      o->height = ph;
      o->placed_width = o->width / rw;
    }
    // the item's raster runs along the sheet's other axis when the object is turned a quarter
    const double s = (w ? (odd ? o->height : o->width) : (odd ? o->width : o->height)) / raster;
    (v ? v : r)->setItemScale(s, false);
    const double dx = (o->placed_x - o->x) / oldScale, dy = (o->placed_y - o->y) / oldScale;
    o->x = o->placed_x - dx * s;
    o->y = o->placed_y - dy * s;
    QDoubleSpinBox *other = w ? canvas->spinH : canvas->spinW;
    int &otherShown = w ? canvas->shownH : canvas->shownW;
    otherShown = shownHundredths(f * (w ? o->placed_height : o->placed_width));
    if (other) {
      QSignalBlocker block(other);
      other->setValue(otherShown / 100.0);
    }
  } else {
    qDebug("spinbox value changed: unknown sender '%s'", qPrintable(name));
    return;
  }
  const double mx = r->page ? r->page->offset_x : 100, my = r->page ? r->page->offset_y : 100;
  r->placeAt(mx + o->x, my + o->y);
  redrawPageThumbnail(curPage);
  pushUndo(&document, curPage, 0);
}
