// The controller's side of the page scene: the tool bar's table and dispatch, the View
// toggles, the periodic timer, the render list rebuild, the selection companions, the
// import progress, the PDF import options and the pages arriving from the threads.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMovie>
#include <QProgressDialog>
#include <QRadioButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include "mosaicor/app/forms/forms.h"
#include "mosaicor/app/sources/pdf_source.h"
#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/widgets/qdruler.h"
#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"
#include "platform/answers.h"
#include "platform/win32.h"
#include "platform/win32_ui.h"
#include "ui_dialog_loadPDF.h"

namespace {

// One button of the tool bar: the id selects the case in tb_actionTriggered, the kind decides
// where setupToolbarActions keeps the action.
struct toolbar_row {
  int id;
  const char *name;
  int kind;  // 0 none, 1 selection action, 2 paste, 3 undo, 4 print, 5 print and exit
};

// The names must match the object names of the actions exactly, and the ids must match the switch
// in tb_actionTriggered. Rows of kind 0 can be triggered but are not stored anywhere.
const toolbar_row k_toolbar[] = {
    {0, "actionDown", 1},       {1, "actionUp", 1},         {2, "actionDelete", 1},         {3, "actionToBack", 1},
    {4, "actionToFront", 1},    {5, "actionRotate", 1},     {6, "actionCopy", 1},           {7, "actionPaste", 2},
    {8, "actionFit", 1},        {9, "actionCenter", 1},     {10, "actionCenterH", 1},       {11, "actionZoomIn", 0},
    {12, "actionZoomOut", 0},   {13, "actionDeletePage", 0}, {14, "actionPrint", 4},        {15, "actionPrintExit", 5},
    {16, "actionCancel", 0},    {17, "actionOriginalScale", 1}, {18, "actionUndo", 3},      {19, "actionDeleteAll", 0},
    {20, "actionFillPage", 1},
};

// Gives null for an action whose name is not in the table; a separator without a name is such a
// case.
const toolbar_row *toolbarRow(const QString &name) {
  const QByteArray n = name.toUtf8();
  for (const toolbar_row &r : k_toolbar)
    if (n == r.name) return &r;
  return nullptr;
}

}  // namespace

// An unknown name gives 255, which no case handles, so the dispatch does nothing.
int Main::toolbarActionId(const QString &objectName) {
  const toolbar_row *r = toolbarRow(objectName);
  return r ? r->id : 255;
}

// Needs the scene to exist. If it is not a myCanvas, the canvas stays null and its part is
// skipped, while the editor is still set up.
void Main::setupCanvas() {
  canvas = qobject_cast<myCanvas *>(scene);
  editor = new FigureEditor(scene, &mainWindow, "editor", Qt::Widget);
  editor->mainClass = this;
  view = editor;
  // The job is looked up when the filter runs, not when it is set, so a job that arrives later is
  // used. The pixels are converted in place and stay as they are without a job.
  softproofFilter = [this](int w, int h, uint8_t *pixels, int variant) {
    if (job) job->softproof_image(w, h, pixels, pixels, variant);
  };
  if (canvas) {
    canvas->mainClass = this;
    canvas->label_pixel_info = ui.label_pixel_info;
    canvas->label_color_info = ui.label_color_info;
    canvas->spinX = ui.spinX;
    canvas->spinY = ui.spinY;
    canvas->spinW = ui.spinW;
    canvas->spinH = ui.spinH;
    canvas->measureBox = ui.measureBox;
    connect(canvas, &QGraphicsScene::selectionChanged, this, &Main::on_selection_changed);
    connect(canvas, &myCanvas::signalPushUndo, this, &Main::on_signalPushUndostack);
    connect(canvas, &myCanvas::signalRemoveItem, this, &Main::on_signalRemoveItem);
  }
  connect(editor, &FigureEditor::itemDropped, this, &Main::on_item_dropped);
  connect(editor, &FigureEditor::zoom, this, &Main::on_editor_zoomed);
  fileAccessTimer.setSingleShot(true);
  connect(&fileAccessTimer, &QTimer::timeout, this, &Main::timerFileAccess);
  // painting asks the refine thread for sharper tiles; a changed sheet redraws its thumbnail
  tileOrderer = [this](pageobject *o, int tile, int width) { orderRefinedImageTile(o, tile, width, curRefineRev, false); };
  connect(this, &Main::pageThumbnailChanged, this, &Main::redrawPageThumbnail);
}

// Sorts the tool bar's actions into the members that other code enables or disables. It can run
// again without listing an action twice, because objectActions is checked first.
void Main::setupToolbarActions() {
  printAction = nullptr;
  printExitAction = nullptr;
  qDebug("imax=%d,%d", int(sizeof(k_toolbar) / sizeof(k_toolbar[0])), int(sizeof(toolbar_row)));
  for (QAction *a : ui.toolBar->actions()) {
    const toolbar_row *r = toolbarRow(a->objectName());
    if (!r) continue;
    switch (r->kind) {
      case 1:
        if (!objectActions.contains(a)) objectActions.append(a);
        break;
      case 2:
        pasteAction = a;
        break;
      case 3:
        undoAction = a;
        break;
      case 4:
        printAction = a;
        break;
      case 5:
        printExitAction = a;
        break;
      default:
        break;
    }
  }
}

// Just emits the signal; the drawing is done by redrawPageThumbnail, which setupCanvas connects to
// it.
void Main::refreshPageThumbnail(int pageIndex) {
  slotLog << QString("refreshPageThumbnail:%1").arg(pageIndex);
  Q_EMIT pageThumbnailChanged(pageIndex);
}

// Lists the selected objects without duplicates and without companions. With withControl a
// selected companion stands for its object, so the object is found even if its own item is not
// selected; without it companions are skipped. Handles fall out because they are not ImageItems.
QList<ImageItem *> Main::selectedObjectItems(bool withControl) const {
  QList<ImageItem *> out;
  if (!scene) return out;
  for (QGraphicsItem *g : scene->selectedItems()) {
    auto *it = dynamic_cast<ImageItem *>(g);
    if (!it) continue;
    if (it->isControlItem) {
      if (!withControl || !it->counterItem) continue;
      it = it->counterItem;
    }
    if (!out.contains(it)) out << it;
  }
  return out;
}

void Main::tb_actionTriggered(QAction *action) {
  const int id = toolbarActionId(action->objectName());
  qDebug("action triggered:%s / id=%d", qPrintable(action->objectName()), id);
  slotLog << QString(__func__) + ":" + action->objectName();
  // Undo and thumbnail follow once after the loop, so moving several objects makes a single undo
  // step.
  auto zOrder = [this](int mode) {
    // an object and its companion are selected together: each object moves once
    for (ImageItem *it : selectedObjectItems(true)) {
      currentItem = it;
      if (canvas) canvas->changeZOrder(mode, it, false);
    }
    on_signalPushUndostack();
    refreshPageThumbnail(curPage);
  };
  switch (id) {
    case 0:
    case 1:
      qDebug("Action is up or down");
      // The modes of changeZOrder differ from the tool bar ids: down is 2 and up is 3 here, to
      // back is 1 and to front is 0 further below.
      zOrder(id == 0 ? 2 : 3);
      break;
    case 2: {
      qDebug("delete action");
      int n = 0;
      // The loop runs over a list made beforehand, so removing items does not disturb it.
      // Companions are not in it: an object's destructor deletes its companion, and a pointer to
      // that would be left dangling.
      for (ImageItem *it : selectedObjectItems(false)) {
        if (it->parentItem()) continue;
        qDebug("item #%d is to be deleted (isControlItem:%d)", n++, 0);
        removeOneItem(it);
      }
      if (canvas) {
        if (canvas->measureBox) canvas->measureBox->hide();
        // Cleared so that the canvas does not go on pointing at the record of a removed object.
        canvas->currentObject = nullptr;
      }
      on_signalPushUndostack();
      refreshPageThumbnail(curPage);
      break;
    }
    case 3:
    case 4:
      qDebug("Action is top or bottom");
      zOrder(id == 3 ? 1 : 0);
      break;
    case 5:
      qDebug("Rotate action");
      on_but_rotate_clicked();
      break;
    case 6:
      on_but_copy_clicked();
      break;
    case 7:
      on_but_paste_clicked();
      break;
    case 8:
      qDebug("Fit to page");
      on_button_fittopage_clicked();
      break;
    case 9:
      on_button_vcenter_clicked();
      break;
    case 10:
      on_button_hcenter_clicked();
      break;
    case 11:
      zoomIn();
      break;
    case 12:
      zoomOut();
      break;
    case 13:
      on_button_removepage_clicked();
      break;
    case 14:
    case 15:
      // Both print buttons share one handler, which gets the id to tell print (14) from print and
      // exit (15).
      on_but_print_clicked(id);
      break;
    case 16:
      closePreview();
      break;
    case 17:
      on_button_set_original_size_clicked();
      break;
    case 18:
      undo();
      break;
    case 19:
      newDocument();
      break;
    case 20:
      qDebug("Fill page");
      on_button_fillpage_clicked();
      break;
    default:
      break;
  }
}

// The horizontal ruler's state decides for both rulers, the unit label and the margins, so they
// switch together even if they had come apart.
void Main::toggleRulers() {
  slotLog << QString(__func__);
  if (!editor) return;
  const bool visible = !editor->hRuler->isVisible();
  editor->hRuler->setVisible(visible);
  editor->vRuler->setVisible(visible);
  editor->unitLabel->setVisible(visible);
  editor->setRulerMargins(visible);
}

// Reduces the scene to 75 percent per call, with its origin at (0, 0): 1000 x 400 becomes 750 x
// 300. Neither side goes below 1.
void Main::shrink() {
  slotLog << QString(__func__);
  const QRectF r = scene->sceneRect();
  scene->setSceneRect(0, 0, qMax(1.0, 0.75 * r.width()), qMax(1.0, 0.75 * r.height()));
}

// Collects the changed flags set by moves, crops and scaling. However many items changed since the
// last run, they make one undo step and one thumbnail.
void Main::timerevent() {
  int count = 0;
  for (ImageItem *item : QList<ImageItem *>(sceneitems)) {
    // This moves on with the loop, so after a run with items currentItem is the last one in the
    // list.
    currentItem = item;
    if (item->changed) {
      qDebug("redraw");
      item->changed = false;
      ++count;
    }
  }
  if (count) {
    qDebug("update and push undolist");
    refreshPageThumbnail(curPage);
    on_signalPushUndostack();
  }
  // The render list is rebuilt on the third run, then the count starts again, which is about every
  // 1.5 seconds at 500 ms per run.
  if (++timerTicks > 2) {
    updateRenderinfo();
    timerTicks = 0;
  }
  // Started again at the end, so the pause counts from when the work is done.
  timer.start(500);
}

// Builds the new render list in the one of the two buffers that is not current, then flips the
// flag and publishes it. Entries of the current list are carried over with the same or a lower
// resolution; none is raised or added here.
void Main::updateRenderinfo() {
  render_list &back = document.render_lists[document.render_flag ? 0 : 1];
  const render_list &current = document.render_lists[document.render_flag ? 1 : 0];
  back.clear();
  QList<int> visible;
  for (ImageItem *item : sceneitems) {
    ::image *img = item->image;
    if (!img) continue;
    // The reset has a loop of its own because several items can show the same image: within one
    // loop, a later item would wipe what an earlier one had asked for.
    for (image_tile &t : img->tiles) t.wanted = 0;
    img->highest_wanted = 0;
    visible << img->index;
  }
  for (ImageItem *item : sceneitems) updateVisibleTiles(item, false, nullptr);
  for (const renderinfo &e : current) {
    // An entry is dropped when no item shows its image any more or when its index lies outside the
    // document's images.
    if (!visible.contains(e.index) || e.index < 0 || e.index >= document.images.size()) {
      qDebug("updateRenderinfo:: removed page %d from list - not present", e.index);
      continue;
    }
    ::image *s = document.images[e.index];
    renderinfo n;
    n.index = e.index;
    int tiles = 0;
    for (int i = 0; i < qMin(s->tile_count, MAX_TILES); ++i) {
      int f = e.dpi[i];
      int w = s->tiles[i].wanted;
      // The wanted value is replaced by the dpi of its level, so that it compares with the entry
      // in the same steps. Level 0 is raised to 1, then the level is capped at the last one: with
      // four levels, 0 becomes 1 and 5 becomes 3. With a single level the cap brings it back to 0.
      if (w != 0 && s->tiles_info && s->tiles_info->num_levels > 0) {
        int level = levelForDpi(w, s);
        if (level == 0) level = 1;
        level = qMin(level, qMin(int(s->tiles_info->num_levels), MAX_LEVELS) - 1);
        w = s->tiles_info->level_dpi[level];
      }
      if (w == 0 && f != 0) qDebug("updateRenderinfo:: removed tile %d (p.%d) from list - not visible", i, e.index);
      // Lowers an entry that is sharper than needed: 600 with 300 wanted becomes 300, and with
      // nothing wanted it becomes 0. An entry of 150 with 300 wanted stays at 150.
      if (f > w) {
        qDebug("updateRenderinfo:: reduced resolution of tile %d (p.%d) from %d to %d", i, e.index, f, w);
        f = w;
        // The ordered value is lowered along with the entry, so the tile does not count as ordered
        // at a resolution the list no longer holds.
        s->tiles[i].ordered = w;
      }
      n.dpi[i] = f;
      if (f > 0) ++tiles;
    }
    if (tiles) back.push_back(n);
    else qDebug("updateRenderinfo:: removed page %d from list - no tiles visible", e.index);
  }
  // Flipped after the new list is complete, so the half-built list is not the current one at any
  // point.
  document.render_flag = document.render_flag ? 0 : 1;
  document.publish_render_list();
}

// Enables printing and page layouts once the pages are there. States 0 and 1 bring no warning.
void Main::slot_allPagesReceived(int numPages, int state) {
  slotLog << QString(__func__);
  qDebug("signal all pages received - pages = %d / state=%d", numPages, state);
  // An empty list means the tool bar has not been sorted yet, and the print actions would still be
  // missing.
  if (objectActions.isEmpty()) setupToolbarActions();
  for (QAction *a : {printAction, printExitAction, relayout1Action, relayout2Action, relayout4Action})
    if (a) a->setEnabled(true);
  if (state > 1) showColorspaceWarning(state);
}

// Covers states 2 to 5 and gives an empty text for others. The result holds markup, so it must be
// shown as rich text. The hint for Adobe Reader is added for state 2 alone.
QString Main::colorspaceWarningText(int state, bool acrobat) {
  QString text;
  switch (state) {
    case 2:
      text = tr("RGB colorspace was set, but document is 100% CMYK");
      break;
    case 3:
      text = tr("CMYK colorspace was set, but document is 100% RGB");
      break;
    case 4:
      text = tr("RGB colorspace was set, but document also contains CMYK colors");
      break;
    case 5:
      text = tr("CMYK colorspace was set, but document also contains RGB colors");
      break;
    default:
      return QString();
  }
  if (acrobat && state == 2)
    text += tr("<br><br>If you are printing from Adobe Reader, please enable the option \"Let printer determine "
               "colors\" in the the print dialog -> button \"Advanced\"");
  return QString("<b>%1:</b><br/>").arg(tr("Warning")) + text;
}

void Main::showColorspaceWarning(int state) {
  if (state < 2 || state > 5) return;
  // Without a job or its information the document counts as not coming from Acrobat.
  const JobInfo *info = job ? job->get_job_info() : nullptr;
  const int acrobat = info ? info->created_by_acrobat : 0;
  qDebug("acrobat-Job is %d - %d", acrobat, state);
  window_question(&mainWindow, MB_ICONWARNING, QString("%1 %2").arg("Orvantis", tr("Mosaicor")),
                  colorspaceWarningText(state, acrobat != 0), false);
}

// Redraws the items that show this page. Source and page are compared together, since two sources
// can have the same page number, and the loop goes on after a match because a page may be placed
// more than once.
void Main::slot_calculated_new_hirespage(int sourceid, int pageno) {
  slotLog << QString(__func__);
  qDebug("**''** CALULATED NEW HIRES_PAGE %d ###***###", pageno);
  if (pageno > highestHiresPage) highestHiresPage = pageno;
  for (int i = 0; i < sceneitems.size(); ++i) {
    ImageItem *it = sceneitems[i];
    if (it->image && it->image->source_page == pageno && it->image->source_id == sourceid) {
      qDebug("hires-page ready -> redraw current object #%d", i);
      it->update();
    }
  }
}

// Opens the dialog on the first value below 100, moves it on with further values and closes it at
// 100. A value of 100 without a dialog does nothing beyond counting the call.
void Main::slot_progressCounter(QString file, int progress) {
  ++progressCalls;
  ++progressCounter;
  if (progress < 100) {
    // the semaphore is only ever taken on this thread: busy means a nested call, which a
    // wait could never see end
    if (!progressDialog && progressSemaphore.tryAcquire()) {
      progressState = 1;
      qDebug("progress opened - id=%ld name=%s", long(QThread::currentThreadId()),
             qPrintable(QThread::currentThread()->objectName()));
      progressDialog = new QProgressDialog(tr("Importing file: ") + file, QString(), 0, 100, &mainWindow);
      // An import that is finished within about half a second shows no dialog.
      progressDialog->setMinimumDuration(500);
      progressDialog->setModal(false);
      progressDialog->setValue(0);
      progressCounter = 0;
      // Released at once, because the block below takes the semaphore again to set the first value
      // in the same call.
      progressSemaphore.release();
    }
    if (progressDialog && progressSemaphore.tryAcquire()) {
      progressState = 2;
      progressDialog->setValue(progress);
      progressSemaphore.release();
    }
    return;
  }
  if (!progressDialog) return;
  if (progressSemaphore.tryAcquire()) {
    progressState = 3;
    QProgressDialog *d = progressDialog;
    // The member is cleared before the dialog closes, so a call arriving meanwhile does not use a
    // dialog about to be deleted.
    progressDialog = nullptr;
    d->close();
    d->hide();
    delete d;
    progressCounter = -100;
    progressSemaphore.release();
    return;
  }
  // a nested call holds the dialog: the close comes on the next turn of the event loop
  if (progressClosePending) return;
  progressClosePending = true;
  // The guarded pointer becomes null if the dialog is deleted first, and the comparison below
  // keeps the delayed close from hitting a newer dialog.
  QPointer<QProgressDialog> which(progressDialog);
  QTimer::singleShot(0, this, [this, which] {
    progressClosePending = false;
    if (which && which == progressDialog) slot_progressCounter(QString(), 100);
  });
}

// Asks for the page range and options, then hands the reading to another object through its event
// loop. pdfOptionsResult stays -1 unless the dialog is accepted, when it becomes 0.
void Main::slot_request_PdfOptions(pdf_document *pdfdoc) {
  slotLog << QString(__func__);
  pdfOptionsResult = -1;
  if (!pdfdoc) return;
  QDialog dialog(&mainWindow);
  auto *form = new Ui::dialog_loadPDF();
  setup_form(*form, &dialog);
  // Plain text keeps a document name containing markup from being interpreted.
  form->label_header->setTextFormat(Qt::PlainText);
  form->label_header->setText(tr("Importing document") + " '" + pdfdoc->name + "' " + tr("with ") +
                              QString::number(pdfdoc->page_count) + tr(" pages"));
  // The ranges come before the values, because a spin box forces a value into its current range.
  // The upper end is at least 1 even for a document reporting no pages.
  form->spinBox_firstPage->setRange(1, qMax(1, int(pdfdoc->page_count)));
  form->spinBox_lastPage->setRange(1, qMax(1, int(pdfdoc->page_count)));
  form->spinBox_firstPage->setValue(1);
  form->spinBox_lastPage->setValue(pdfdoc->page_count);
  form->cb_appendToDocument->setChecked(true);
  form->cb_autoRotate->setChecked(true);
  dialog.setWindowFlags(dialog.windowFlags() | Qt::WindowStaysOnTopHint);
  // an answer provider (the tests' script) answers in place of a person: the choice OK or
  // Cancel, the value the pages "first-last" and the size choice (fit, original, shrink)
  platform::question q{"dialog_loadPDF", "dialog_loadPDF", form->label_header->text().toStdString(), 0,
                       QString("1-%1").arg(pdfdoc->page_count).toStdString()};
  platform::answer a;
  int result = QDialog::Rejected;
  if (platform::ask(q, a, IDOK)) {
    const QStringList words = QString::fromStdString(a.value).split(' ', Qt::SkipEmptyParts);
    const QStringList range = words.isEmpty() ? QStringList() : words.first().split('-');
    // The range must be the first word: "2-5 shrink" sets pages 2 to 5 and the shrink option.
    // Without two parts around the hyphen the full range stays set, and a part that is no number
    // becomes 0, which the spin box raises to 1.
    if (range.size() == 2) {
      form->spinBox_firstPage->setValue(range[0].toInt());
      form->spinBox_lastPage->setValue(range[1].toInt());
    }
    if (words.contains("fit")) form->rb_fitToDocument->setChecked(true);
    if (words.contains("original")) form->rb_originalSize->setChecked(true);
    if (words.contains("shrink")) form->rb_shrinkToDocument->setChecked(true);
    result = a.choice == IDOK ? QDialog::Accepted : QDialog::Rejected;
  } else {
    dialog.show();
    result = dialog.exec();
  }
  qDebug("Execresult = %d, selection is %d", result, 0);
  int first = form->spinBox_firstPage->value(), last = form->spinBox_lastPage->value();
  // A range entered backwards is accepted: 7 to 3 is read as 3 to 7.
  if (first > last) std::swap(first, last);
  if (result == QDialog::Accepted) {
    // The options are bits added together: append and automatic rotation, both preset, give 2 + 16
    // = 18. Fit to document has no bit and shows as neither 4 nor 8 being set.
    int flags = 0;
    if (form->cb_appendToDocument->isChecked()) flags |= 2;
    if (form->rb_originalSize->isChecked()) flags |= 4;
    if (form->rb_shrinkToDocument->isChecked()) flags |= 8;
    if (form->cb_autoRotate->isChecked()) flags |= 16;
    // Stored before the call is queued, so the flags are in place when the pages are read.
    pdfdoc->import_flags = flags;
    QObject *target = pdfOptionsTarget;
    if (!target && refineThread) target = refineThread->work;
    // The slot is found by its name at run time, so renaming it or changing its three int
    // parameters would not show up when compiling.
    if (target)
      QMetaObject::invokeMethod(target, "slot_read_pdf_pages", Qt::QueuedConnection, Q_ARG(int, pdfdoc->doc_id),
                                Q_ARG(int, first), Q_ARG(int, last));
    pdfOptionsResult = 0;
  }
  // The form merely holds pointers; the widgets belong to the dialog and go with it at the end of
  // the function.
  delete form;
}

// ---- the selection companion

void Main::setItemPos(ImageItem *item, QPointF pos) {
  while (item) {
    item->setPos(pos);
    if (item->isControlItem) break;
    item = item->counterItem;
  }
}

// Brings the companion, handles, cache and measure box in line with an item's selection.
// selectedSeen holds the state handled last, which ends repeated calls for the same state.
void Main::itemSelectionChanged(ImageItem *item) {
  if (!item) return;
  bool a = item->isSelected();
  // An object whose state is already handled passes it on to its companion, and the check goes on
  // there. The call ends at a companion with nothing new or at an object without one.
  while (a == item->selectedSeen) {
    if (item->isControlItem || !item->counterItem) return;
    item->counterItem->setSelected(a);
    item = item->counterItem;
    a = item->isSelected();
  }
  // The companion is brought up to date before its object.
  if (!item->isControlItem && item->counterItem) itemSelectionChanged(item->counterItem);
  item->selectedSeen = a;
  if (item->isControlItem) {
    for (HandleItem *h : item->handles)
      if (h) h->setVisible(a);
    return;
  }
  if (a) {
    // The painted result is cached just while the object is selected; deselecting turns this off
    // again.
    item->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    if (canvas) {
      if (canvas->measureBox) canvas->measureBox->show();
      canvas->currentObject = item->object;
    }
    ImageItem *c = item->counterItem;
    if (c) {
      // A companion is made on the first selection, hidden on deselection and shown again here, so
      // its handles are built once.
      c->setVisible(true);
    } else {
      qDebug("create ControlCounterItem");
      // The companion gets a copy of the record because its destructor deletes the one it holds.
      c = new ImageItem(new pageobject(*item->object), true, this);
      c->cropX = item->cropX;
      c->cropY = item->cropY;
      c->cropW = item->cropW;
      c->cropH = item->cropH;
      c->rasterW = item->rasterW;
      c->rasterH = item->rasterH;
      c->setRect(item->rect());
      c->page = item->page;
      c->scale = item->scale;
      c->setScale(item->scale);
      c->setRotation(item->rotation());
      c->setFlag(QGraphicsItem::ItemIsSelectable, true);
      // Linked in both directions before the selection and applyCrop below, which reach the
      // object's item through this pointer.
      c->counterItem = item;
      item->counterItem = c;
      c->addToScene(scene);
      setItemPos(c, item->pos());
    }
    // Set on each selection, since the object's own z value may have changed since the last one.
    c->setZValue(item->zValue() + Z_CONTROL);
    // Comes after the companion is visible and selectable, because Qt does not select an item that
    // is not.
    c->setSelected(true);
    // Handles are created for a scale of 1; this places them for the real scale and updates both
    // records.
    c->applyCrop();
    for (HandleItem *h : c->handles)
      if (h) h->setVisible(c->isSelected());
    return;
  }
  item->setCacheMode(QGraphicsItem::NoCache);
  if (item->counterItem) {
    qDebug("delete Counteritem: was control: %d", item->counterItem->isControlItem ? 1 : 0);
    item->counterItem->hide();
  }
  // Other objects may still be selected, so the measure box and the current object go when the
  // selection is empty.
  if (scene && scene->selectedItems().isEmpty() && canvas) {
    if (canvas->measureBox) canvas->measureBox->hide();
    canvas->currentObject = nullptr;
  }
}

