// The page view with its rulers, the page borders in the scene, and the zoom of the view.
#include <QDropEvent>
#include <QFileInfo>
#include <QGraphicsRectItem>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>

#include "core/config/prefs.h"
#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/widgets/qdruler.h"
#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"

namespace {

// the width of the view's parent at the last resize
int rememberedParentWidth = 0;

// The two lists are separate because they lead to different load modes in dropEvent. Entries must
// be lower case.
const QStringList k_image_suffixes{"bmp", "jpg", "jpeg", "tiff", "tif", "png", "gif"};
const QStringList k_document_suffixes{"pdf", "eps", "ps"};

}  // namespace

// The viewport sits in the grid's lower right cell, with the rulers above and to the left of it
// and the unit label in the corner. The rulers' numbers set here last only until the first
// updateRulers.
FigureEditor::FigureEditor(QGraphicsScene *scene, QWidget *parent, const char *name, Qt::WindowFlags flags)
    : QGraphicsView(scene, parent) {
  setObjectName(name);
  setWindowFlags(flags);
  setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  setViewportMargins(35, 35, 0, 0);
  auto *grid = new QGridLayout();
  grid->setSpacing(0);
  grid->setContentsMargins(0, 0, 0, 0);
  unitLabel = new QLabel("cm", this);
  unitLabel->setAlignment(Qt::AlignCenter);
  unitLabel->setBackgroundRole(QPalette::Window);
  unitLabel->setFixedSize(35, 35);
  hRuler = new QDRuler(QDRuler::Horizontal, this);
  vRuler = new QDRuler(QDRuler::Vertical, this);
  vRuler->setRulerZoom(20);
  vRuler->setRulerUnit(1);
  hRuler->setRulerZoom(10);
  hRuler->setRulerUnit(1);
  hRuler->setOrigin(100);
  grid->addWidget(unitLabel, 0, 0);
  grid->addWidget(hRuler, 0, 1);
  grid->addWidget(vRuler, 1, 0);
  grid->addWidget(viewport(), 1, 1);
  setLayout(grid);
  setAcceptDrops(true);
}

// Maps the corners of the first page into view coordinates, so scrolling and zoom are already
// contained in the rulers' origin and length. A page 800 wide at zoom 0.5 gives a ruler length of
// 400. Without pages the paper size stands in, and without a mainClass the length is 0.
void FigureEditor::updateRulers(bool horizontal, bool vertical) {
  double w = 0, h = 0, ox = 50, oy = 50;
  if (mainClass && !mainClass->document.pages.isEmpty()) {
    const ::page *p = mainClass->document.pages.first();
    w = p->width;
    h = p->height;
    ox = p->offset_x;
    oy = p->offset_y;
  } else if (mainClass) {
    w = mainClass->document.paper_width / 10.0;
    h = mainClass->document.paper_height / 10.0;
  }
  const QPointF p0 = mapFromScene(QPointF(ox, oy));
  const QPointF p1 = mapFromScene(QPointF(ox + w, oy + h));
  const double zoom = Main::zoomFactor * 10 / Main::unitFactor;
  if (horizontal) {
    hRuler->setOrigin(p0.x());
    hRuler->setLength(p1.x() - p0.x());
    hRuler->setRulerZoom(zoom);
    hRuler->update();
  }
  if (vertical) {
    vRuler->setOrigin(p0.y());
    vRuler->setLength(p1.y() - p0.y());
    vRuler->setRulerZoom(zoom);
    vRuler->update();
  }
}

void FigureEditor::mouseMoveEvent(QMouseEvent *event) {
  QGraphicsView::mouseMoveEvent(event);
  QPoint at = event->pos();
  // While a handle is being dragged, the rulers mark the handle's centre and not the cursor.
  if (activeHandle) at = mapFromScene(activeHandle->mapRectToScene(activeHandle->rect()).center());
  hRuler->extMouseMoveEvent(at);
  vRuler->extMouseMoveEvent(at);
}

void FigureEditor::wheelEvent(QWheelEvent *event) {
  if (event->modifiers() & Qt::ControlModifier) {
    // One wheel notch is 120, so it gives a step of 1 or -1. The integer division turns smaller
    // movements into 0, which Main::on_editor_zoomed takes as a mere refresh.
    Q_EMIT zoom(event->angleDelta().y() / 120);
    event->accept();
    return;
  }
  QGraphicsView::wheelEvent(event);
}

// Keeps the same part of the page in sight by scaling with the parent's width: from 1000 to 1200
// the factor is 1.2, and a zoomFactor of 0.5 becomes 0.6.
void FigureEditor::resizeEvent(QResizeEvent *event) {
  const int width = parentWidget() ? parentWidget()->width() : this->width();
  if (event->oldSize().width() > 0) {
    // the first size is remembered only; a zero width cannot give a factor
    if (rememberedParentWidth > 0 && width > 0) {
      const double factor = double(width) / rememberedParentWidth;
      rememberedParentWidth = width;
      scale(factor, factor);
      // zoomFactor must change together with the view's scale, because painting and the rulers
      // calculate with it.
      Main::zoomFactor *= factor;
    } else {
      rememberedParentWidth = width;
    }
    QGraphicsView::resizeEvent(event);
    // No zoom step, only the request to adapt the items to the new scale.
    Q_EMIT zoom(0);
  } else {
    rememberedParentWidth = width;
    QGraphicsView::resizeEvent(event);
  }
  updateRulers(true, true);
}

// Takes either the item that the scene has been dragging or files from outside. The scene's own
// dropEvent is not called.
void FigureEditor::dropEvent(QDropEvent *event) {
  const QMimeData *mime = event->mimeData();
  auto *canvas = qobject_cast<myCanvas *>(scene());
  if (canvas && canvas->dragItem && mime && mime->hasFormat(k_dnd_item_format)) {
    event->accept();
    ImageItem *item = canvas->dragItem;
    // Cleared before the signal, because a receiver that redraws the page would reach
    // endSceneInteraction, which deletes whatever dragItem still points to.
    canvas->dragItem = nullptr;
    Q_EMIT itemDropped(item);
    return;
  }
  if (mime && mime->hasUrls()) {
    QObject *target = loadTarget;
    // The worker of refineThread is used only if no loadTarget has been set.
    if (!target && mainClass && mainClass->refineThread) target = mainClass->refineThread->work;
    int handed = 0;
    for (const QUrl &u : mime->urls()) {
      if (!u.isLocalFile()) continue;
      const QFileInfo fi(u.toLocalFile());
      const QString suffix = fi.suffix().toLower();
      int mode = 0;
      if (k_image_suffixes.contains(suffix)) mode = 1;
      else if (k_document_suffixes.contains(suffix)) mode = 4097;
      if (!mode || !target) continue;
      // The queued call copies its arguments and runs in the target's thread, so the drop does not
      // wait for loading. The slot is found by name at run time; renaming it or changing its
      // QString and int parameters breaks this without a compile error.
      QMetaObject::invokeMethod(target, "slot_loadExternalImage", Qt::QueuedConnection,
                                Q_ARG(QString, fi.absoluteFilePath()), Q_ARG(int, mode));
      ++handed;
    }
    // One file handed over is enough to accept the drop, even if others were passed over.
    if (handed) {
      event->accept();
      return;
    }
  }
  event->ignore();
}

// The base class turns these into scene events, which reach myCanvas::dragEnterEvent and
// dragMoveEvent; the drop alone is handled in the view.
void FigureEditor::dragEnterEvent(QDragEnterEvent *event) { QGraphicsView::dragEnterEvent(event); }
void FigureEditor::dragMoveEvent(QDragMoveEvent *event) { QGraphicsView::dragMoveEvent(event); }

void FigureEditor::scrollContentsBy(int dx, int dy) {
  QGraphicsView::scrollContentsBy(dx, dy);
  // Sideways scrolling moves only the horizontal ruler, and scrolling up or down only the vertical
  // one.
  updateRulers(dx != 0, dy != 0);
}

// ---- the controller's side

void Main::updateRulers(bool horizontal, bool vertical) {
  if (editor) editor->updateRulers(horizontal, vertical);
}

// Without prefs the earlier values stay. borderlessExpansion is a percentage of the page size.
void Main::readBorderlessSettings() {
  if (!prefs) return;
  document.borderless = prefs->get_item_value(QVI_BORDERLESS) != 0;
  borderlessExpansion = prefs->get_item_value(QVI_BORDERLESSEXPAND);
}

// Must run before items are deleted in bulk, so that no drag, handle or mouse grab still points at
// one of them. An object still being dragged is deleted together with its item.
void Main::endSceneInteraction() {
  if (canvas && canvas->dragItem) {
    ImageItem *item = canvas->dragItem;
    canvas->dragItem = nullptr;
    pageobject *o = item->object;
    delete item;
    delete o;
  }
  // mouseMoveEvent dereferences this pointer on the next movement.
  if (editor) editor->activeHandle = nullptr;
  if (scene)
    if (QGraphicsItem *grabber = scene->mouseGrabberItem()) grabber->ungrabMouse();
}

void Main::clearSceneItems() {
  endSceneInteraction();
  lastCreatedItem = nullptr;
  if (!scene) return;
  for (QGraphicsItem *g : scene->items())
    if (auto *it = dynamic_cast<ImageItem *>(g))
      if (!it->isControlItem) delete it;
  // The scene is asked for a new list, so this pass does not meet items that the first one
  // deleted. What is left to delete are control items.
  for (QGraphicsItem *g : scene->items())
    if (dynamic_cast<ImageItem *>(g)) delete g;
  sceneitems.clear();
}

// With onlyBorderlessFraction just the borderless frame is replaced and the objects stay.
// Otherwise the whole scene is emptied, placed objects included, and the caller has to put them
// back. Without a page a sheet of 2101 by 2900 at 100/100 is drawn.
void Main::drawPageBorders(bool onlyBorderlessFraction) {
  slotLog << QString(__func__);
  readBorderlessSettings();
  double A = 2101, T = 2900, t = 0, l = 0, r = 0, b = 0, X = 100, Y = 100;
  if (!document.pages.isEmpty()) {
    const ::page *p = document.pages.first();
    A = p->width;
    T = p->height;
    t = p->top;
    l = p->left;
    r = p->right;
    b = p->bottom;
    X = p->offset_x;
    Y = p->offset_y;
  }
  if (onlyBorderlessFraction) {
    // The pointer is only compared with the scene's items before it is deleted, so a frame that
    // has already gone is not touched. The strips are its children and go with it.
    if (borderlessFrame && scene->items().contains(borderlessFrame)) delete borderlessFrame;
  } else {
    // a page arriving in the middle of a drag re-shows the sheet: nothing may point at
    // the items that go now
    endSceneInteraction();
    // Emptied before scene->clear deletes the items, so the list never holds dead pointers.
    sceneitems.clear();
    scene->clear();
    auto *frame = scene->addRect(X, Y, A, T, QPen(), QBrush(QColor(255, 255, 255, 0)));
    frame->setZValue(Z_FRAME);
  }
  // The old frame has gone on either path, and the pointer stays null when borderless is off.
  borderlessFrame = nullptr;
  if (document.borderless) {
    // Half of the expansion goes to each side: 5 percent of a width of 800 gives 5 * 800 / 200 =
    // 20, so the frame is 840 wide.
    const double G = borderlessExpansion * A / 200, E = borderlessExpansion * T / 200;
    QPen dashed(QColor(200, 200, 200));
    dashed.setStyle(Qt::DashLine);
    borderlessFrame = scene->addRect(X - G, Y - E, A + 2 * G, T + 2 * E, dashed, QBrush(QColor(255, 255, 255, 0)));
    borderlessFrame->setZValue(Z_FRAME);
    const QBrush strip(QColor(225, 225, 225, 150));
    // The top strip includes both upper corners, the side strips the lower ones, and the bottom
    // strip fits between them. Without overlap the translucent colour stays even.
    const QRectF strips[4] = {QRectF(X - G, Y - E, A + 2 * G, E), QRectF(X - G, Y, G, T + E), QRectF(X + A, Y, G, T + E),
                              QRectF(X, Y + T, A, E)};
    for (const QRectF &s : strips) {
      // The frame stays at position 0/0, so the strips can use scene coordinates although they are
      // its children.
      auto *it = new QGraphicsRectItem(s, borderlessFrame);
      it->setPen(Qt::NoPen);
      it->setBrush(strip);
      it->setZValue(Z_SHADES);
    }
  } else if (!onlyBorderlessFraction) {
    const QBrush shade(QColor(0, 0, 0, 30));
    // The four margins also meet without overlapping, as the transparent black would otherwise be
    // darker in the corners.
    const QRectF shades[4] = {QRectF(X, Y, A, t), QRectF(X, Y + t, l, T - t), QRectF(X + A - r, Y + t, r, T - t),
                              QRectF(X + l, Y + T - b, A - l - r, b)};
    for (const QRectF &s : shades) {
      auto *it = scene->addRect(s, Qt::NoPen, shade);
      it->setZValue(Z_SHADES);
    }
  }
  updateRulers(true, true);
}

void Main::refreshItemScales() {
  // Walks a copy, so changes to sceneitems during setItemScale cannot disturb the loop.
  for (ImageItem *item : QList<ImageItem *>(sceneitems)) {
    const double s = item->scale;
    ImageItem *target = item->counterItem ? item->counterItem : item;
    target->setItemScale(s, true);
  }
}

// Only the sign counts: 3 steps zoom in once, just as 1 does. 0 means that the view has already
// been scaled and the items merely have to follow.
void Main::on_editor_zoomed(int steps) {
  slotLog << QString(__func__);
  if (steps > 0) zoomIn();
  else if (steps < 0) zoomOut();
  else refreshItemScales();
}

// The view's scale and zoomFactor are multiplied by the same factor and must never be changed
// singly. The items and rulers come after, since they depend on the new zoom.
void Main::zoomBy(double factor) {
  if (document.pages.isEmpty() || !editor) return;
  editor->scale(factor, factor);
  zoomFactor *= factor;
  refreshItemScales();
  updateRulers(true, true);
}

void Main::zoomIn() {
  slotLog << QString(__func__);
  zoomBy(1.25);
}

void Main::zoomOut() {
  slotLog << QString(__func__);
  // 0.8 is the inverse of 1.25, so zooming in and out again returns to the same scale.
  zoomBy(0.8);
}

// Computes a factor relative to the present zoom by comparing the visible part of the scene with
// what must fit. A page 800 wide with an offset of 100 needs 850; if 1700 is visible and the width
// decides, the factor is 2.
void Main::zoomFullPage() {
  slotLog << QString(__func__);
  if (document.pages.isEmpty() || !editor) return;
  readBorderlessSettings();
  const ::page *p = document.pages.first();
  const double W = p->width, H = p->height, mx = p->offset_x, my = p->offset_y;
  const double cw = W + 0.5 * mx, ch = H + 0.5 * my;
  const QRectF visible = editor->mapToScene(editor->viewport()->rect()).boundingRect();
  qDebug("pagewidth = %d scenewidth=%d", editor->width(), int(visible.width()));
  // Room for the borderless frame: an expansion of 5 enlarges the needed size by 1.05.
  const double d = document.borderless ? (100.0 + borderlessExpansion) / 100.0 : 1.0;
  if (cw <= 0 || ch <= 0) return;
  // The smaller ratio is taken so that both width and height fit.
  const double f = qMin(visible.width() / (d * cw), visible.height() / (d * ch));
  if (f <= 0) return;
  qDebug("scalenew: %f old:%f factor:%f", double(float(f)), double(float(zoomFactor)), f / zoomFactor);
  editor->scale(f, f);
  // The scene extends beyond the page on each side, so centring has room to work. For the width of
  // 800 and offset of 100 it is 1050 wide, and the page's centre lies at 500.
  scene->setSceneRect(0, 0, 2 * mx + cw, 2 * my + ch);
  editor->centerOn(int(0.5 * W + mx), int(0.5 * H + my));
  zoomFactor *= f;
  refreshItemScales();
  updateRulers(true, true);
}
