// The scene items of the current sheet's objects as the document code makes and drops
// them, and the enabled state of the actions that depend on the document.
#include <QAction>
#include <QGraphicsScene>

#include "mosaicor/app/window/mainclass.h"

// The sheet's objects get their scene items from the canvas; until it places them a
// sheet is shown by its borders and thumbnail only.
ImageItem *Main::createSceneItem(pageobject *) { return nullptr; }

void Main::deleteSceneItem(ImageItem *) {}

QList<pageobject *> Main::selectedObjects() { return {}; }

void Main::updateObjectActions() {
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
