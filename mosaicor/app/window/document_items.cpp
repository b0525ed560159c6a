// The scene items of the current sheet's objects as the document code makes and drops
// them, and the enabled state of the actions that depend on the document.
#include <QAction>
#include <QGraphicsScene>
#include <QWidget>

#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"

// The sheet's objects are items of the page scene (an image without size or pixels gets none).
ImageItem *Main::createSceneItem(pageobject *o) { return scene ? ImageItem::createInScene(o, scene, this) : nullptr; }

// The item leaves the scene and the item list; its record stays with the sheet.
void Main::deleteSceneItem(ImageItem *item) {
  if (item == lastCreatedItem) lastCreatedItem = nullptr;
  delete item;
}

// The item leaves the scene with its record (a control item with its own copy); an object
// item takes its control item with it.
void Main::removeOneItem(ImageItem *item) {
  slotLog << QString(__func__);
  if (!item) return;
  if (!item->isControlItem && item->counterItem) removeOneItem(item->counterItem);
  if (item->scene()) item->scene()->removeItem(item);
  pageobject *o = item->object;
  if (o) {
    // a control item's record is its own copy, listed on no sheet
    if (!item->isControlItem && o->pg) o->pg->objects.removeOne(o);
    if (canvas && canvas->currentObject == o) canvas->currentObject = nullptr;
    item->object = nullptr;
    delete o;
  }
  sceneitems.removeAll(item);
  if (item == currentItem) currentItem = nullptr;
  deleteSceneItem(item);
}

void Main::on_signalRemoveItem(ImageItem *item) {
  slotLog << QString(__func__);
  removeOneItem(item);
  if (canvas) {
    if (canvas->measureBox) canvas->measureBox->hide();
    canvas->currentObject = nullptr;
  }
  pushUndo(&document, curPage, 0);
  redrawPageThumbnail(curPage);
}

QList<pageobject *> Main::selectedObjects() {
  QList<pageobject *> out;
  for (ImageItem *item : selectedObjectItems(true))
    if (item->object) out << item->object;
  return out;
}

void Main::updateObjectActions() {
  if (objectActions.isEmpty()) setupToolbarActions();
  const bool selected = scene && !scene->selectedItems().isEmpty();
  bool printSize = false;
  for (const pageobject *o : selectedObjects()) printSize = printSize || (o->img && o->img->file_width > 0);
  for (QAction *a : objectActions)
    a->setEnabled(a->objectName() == "actionOriginalScale" ? selected && printSize : selected);
  if (undoAction) undoAction->setEnabled(undolist.size() > 1);
  if (undoMenuAction) undoMenuAction->setEnabled(undolist.size() > 1);
  if (pasteAction) pasteAction->setEnabled(!copyList.isEmpty());
  if (layoutWizardAction) layoutWizardAction->setEnabled(!document.pages.isEmpty());
}

void Main::on_signalPushUndostack() {
  slotLog << QString(__func__);
  pushUndo(&document, curPage, 0);
  redrawPageThumbnail(curPage);
}
