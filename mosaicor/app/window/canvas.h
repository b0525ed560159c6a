// The page scene of the current sheet, the items that show its placed objects with the
// handles of a selected one, and the page view with its rulers.
#pragma once

#include <QDateTime>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QList>
#include <QRectF>

class Main;
class QDRuler;
class QDoubleSpinBox;
class QLabel;
class QMimeData;
class QWidget;
struct image;
struct page;
struct pageobject;
struct ImageItem;

// Stacking bands of the page view.
constexpr double Z_DRAGGED = 50000;
constexpr double Z_OBJECTS_END = 60000;
constexpr double Z_SHADES = 65535;
constexpr double Z_FRAME = 100000;
constexpr double Z_CONTROL = 190000;

// The format of a source thumbnail dragged out of the source list.
extern const char *const k_dnd_item_format;

// One of the eight handles of a selected object: corners scale it, edge middles crop it.
struct HandleItem : public QGraphicsRectItem {
  HandleItem(int position, ImageItem *owner);
  ~HandleItem() override;
  // places the 8 x 8 view-pixel square for an item scale at the view's zoom factor
  void place(double scale);

  ImageItem *owner;
  int position;  // 0 top-left, 1 top, ... clockwise, 7 left
  int screenPosition = 0;
  QRectF pressCropRect, pressFullRect;
  double pressScale = 1;
  int pressFullX = 0, pressFullY = 0;
  QPointF pressPos;
  int pressCropStart = 0, pressCropExtent = 0;
  double aspect = 1, diagonal = 1;
  int pressed = 0;

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
  void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;

 private:
  void cropTo(QPointF scenePos);
  void scaleTo(QPointF delta);
};

// The cursor of a handle at effective position e on a view turned q quarter turns.
Qt::CursorShape handleCursor(int e, int q);

// Shows one placed object; as a control item it draws the outline of a selected object
// and carries its handles.
struct ImageItem : public QGraphicsRectItem {
  ImageItem(pageobject *object, bool isControlItem, Main *mainClass);
  ~ImageItem() override;

  static ImageItem *createInScene(pageobject *object, QGraphicsScene *scene, Main *mainClass);
  void addToScene(QGraphicsScene *scene);
  void applyObject();
  void setItemScale(double scale, bool updateRecord);
  void placeAt(double a, double b);
  void applyCrop();
  void repaintCropChange();
  // xoffs and yoffs from the item's place; with marking, changed when it moved
  void syncObjectPosition(bool mark);
  // the handles where the crop rectangle is now, for the current zoom
  void placeHandles();
  // the strip beyond a dragged edge, on this item and its counterpart
  void repaintEdgeStrip(int edge);

  void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
  void drawPart(QPainter *painter, QPointF target, ::image *img, QRectF part);
  void drawPicturePart(QPainter *painter, QRectF target, const QPixmap &picture, QRectF source);

  double scale = 1.0;
  double pixelsPerInch = 1.0;
  ::page *page = nullptr;
  pageobject *object = nullptr;
  bool changed = false;
  int activeEdge = -1;
  double cropX = 0, cropY = 0, cropW = 0, cropH = 0;
  double lastCropX = 0, lastCropY = 0, lastCropW = 0, lastCropH = 0;
  double rasterH = 0, rasterW = 0;
  QGraphicsView *view = nullptr;
  ImageItem *counterItem = nullptr;
  bool isControlItem = false;
  bool selectedSeen = false;
  bool moving = false;
  ::image *image = nullptr;
  int neededWidth = 0;
  Main *mainClass = nullptr;
  QDateTime pressTime;
  HandleItem *handles[8] = {};

 protected:
  void hoverMoveEvent(QGraphicsSceneHoverEvent *event) override;
  void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
};

// Best picture size and resolution of an image from its tiles.
void updateImageSizes(::image *img);
// Writes an item's geometry back into its record.
void enterSelData(ImageItem *item);
// The reference raster of an image (W, H); false for an image that cannot be shown.
bool imageRaster(const ::image *img, double *w, double *h);

// A length as the geometry boxes hold it: whole hundredths of the unit, cut toward zero
// (a product a rounding error below a whole number counts as that number).
inline int shownHundredths(double v) { return int(v + (v < 0 ? -1e-6 : 1e-6)); }

// The scene of the current sheet.
class myCanvas : public QGraphicsScene {
  Q_OBJECT
 public:
  explicit myCanvas(QObject *parent = nullptr);

  QList<QGraphicsItem *> renumberZ();
  void changeZOrder(int action, ImageItem *item, bool pushUndo);
  void showItemMenu(ImageItem *item);
  static bool isImageUrlDrag(const QMimeData *mime);
  // the mime data of a source-list drag of this process with image index i
  static QMimeData *makeItemDrag(int index);
  // the geometry spin boxes from currentObject
  void updateGeometrySpinBoxes();

  Main *mainClass = nullptr;
  QLabel *label_pixel_info = nullptr, *label_color_info = nullptr;
  QDoubleSpinBox *spinX = nullptr, *spinY = nullptr, *spinW = nullptr, *spinH = nullptr;
  int shownX = 0, shownY = 0, shownW = 0, shownH = 0;
  ImageItem *dragItem = nullptr;
  QWidget *measureBox = nullptr;
  pageobject *currentObject = nullptr;

 Q_SIGNALS:
  void signalPushUndo();
  void signalRemoveItem(ImageItem *item);
  void signalInitRefine(int pageidx, ImageItem *item);

 public Q_SLOTS:
  void on_actionToFront_triggered();
  void on_actionToBack_triggered();
  void on_actionMoveBack_triggered();
  void on_actionMoveFront_triggered();
  void on_actionRemove_triggered();

 protected:
  void dragEnterEvent(QGraphicsSceneDragDropEvent *event) override;
  void dragMoveEvent(QGraphicsSceneDragDropEvent *event) override;
  void dragLeaveEvent(QGraphicsSceneDragDropEvent *event) override;
  void dropEvent(QGraphicsSceneDragDropEvent *event) override;

 private:
  ImageItem *actionItem() const;
  // the image index a drag of this process names (one that makeItemDrag made or that
  // started in one of its widgets); -1 for any other drag
  int draggedImageIndex(const QMimeData *mime, bool fromThisProcess) const;
};

// The page view with its two rulers and the unit label between them.
class FigureEditor : public QGraphicsView {
  Q_OBJECT
 public:
  FigureEditor(QGraphicsScene *scene, QWidget *parent, const char *name, Qt::WindowFlags flags);
  void updateRulers(bool horizontal, bool vertical);
  // room for the rulers left and top, or none
  void setRulerMargins(bool shown) { setViewportMargins(shown ? 35 : 0, shown ? 35 : 0, 0, 0); }
  QMargins rulerMargins() const { return viewportMargins(); }
  // the loader that dropped files go to (the refine thread's worker)
  QObject *loadTarget = nullptr;
  Main *mainClass = nullptr;

  int quarterTurns = 0;
  QDRuler *hRuler = nullptr, *vRuler = nullptr;
  QLabel *unitLabel = nullptr;
  HandleItem *activeHandle = nullptr;

 Q_SIGNALS:
  void status(QString text);
  void itemDropped(ImageItem *item);
  void zoom(int steps);

 protected:
  void mouseMoveEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void scrollContentsBy(int dx, int dy) override;
};

// The page view of a scene (its first view), or null.
FigureEditor *editorOf(const QGraphicsScene *scene);
