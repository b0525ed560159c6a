// The controller's construction and destruction, the menus and connections of the
// window, and the slots that later parts of the window fill.
#include "mosaicor/app/window/mainclass.h"

#include <lcms2.h>
#include <unistd.h>

#include <QAction>
#include <QActionGroup>
#include <QErrorMessage>
#include <QFileOpenEvent>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMenu>
#include <QMenuBar>
#include <QMovie>
#include <QPixmapCache>
#include <QRegularExpressionValidator>
#include <QStatusBar>
#include <QVBoxLayout>

#include "core/os/os_desktop.h"
#include "mosaicor/app/forms/forms.h"
#include "mosaicor/app/print/system_functions.h"
#include "mosaicor/app/widgets/sourcelist.h"
#include "mosaicor/app/window/canvas.h"
#include "mosaicor/dialogs/settings_dialog.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"
#include "core/config/prefs.h"

// Centimetres per inch: lengths kept in inch units are multiplied by it for display and divided by
// it on the way back. It is static, so the helpers of other files read it without a controller.
double Main::unitFactor = 2.54;
double Main::zoomFactor = 1.0;
bool Main::printingStarted = false;

myApplication::myApplication(int &argc, char **argv) : QApplication(argc, argv) {}

// Turns the platform's request to open a file into loadFileSignal, which the controller's
// constructor connects to loadFile. Returning true ends the handling; other events go on to
// QApplication.
bool myApplication::event(QEvent *e) {
  if (e->type() == QEvent::FileOpen) {
    Q_EMIT loadFileSignal(static_cast<QFileOpenEvent *>(e)->file());
    e->accept();
    return true;
  }
  return QApplication::event(e);
}

namespace {

const QColor k_strip_colour(220, 230, 230);

// The display's profile as the platform names it; empty when there is none.
QString display_profile_path() {
  // The caller owns the returned array, so it is released with delete[] once QString has its own
  // copy.
  WCHAR *path = get_display_profile_path();
  if (!path) return QString();
  const QString text = QString::fromWCharArray(path);
  delete[] path;
  return text;
}

// sRGB to the display's profile, 8-bit BGRA both sides; null when the profile is unusable.
void *make_display_transform(const QString &path) {
  // A file that cannot be read or parsed ends in null, and the caller then simply has no
  // transform.
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  QByteArray bytes = f.readAll();
  cmsHPROFILE display = cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
  if (!display) return nullptr;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // The transform does not need the profiles once it is built, so both are closed whether or not
  // it succeeded. The result belongs to the caller; the destructor of Main releases it.
  cmsHTRANSFORM t = srgb ? cmsCreateTransform(srgb, TYPE_BGRA_8, display, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0) : nullptr;
  if (srgb) cmsCloseProfile(srgb);
  cmsCloseProfile(display);
  return t;
}

}  // namespace

// Builds the window in dependent steps: forms and canvas first, then actions and menus, then the
// source list with its model, and only then the stored settings, which find the widgets in place.
// The scene and args come from the caller and are not deleted by this class. What remains of the
// start is left to timerevent.
Main::Main(QGraphicsScene *scene_, qvfilter_args *args_) : QObject(nullptr), args(args_), scene(scene_) {
  // The document keeps a pointer to this object's member, so it must not be used after the
  // controller is gone.
  document.orientation = &orientation;
  document.thumbnail_width = 135;
  // Qt derives the location of a default QSettings from these two names; changing one would make
  // such settings look elsewhere.
  QCoreApplication::setApplicationName("Orvantis");
  QCoreApplication::setOrganizationName("Kalmoor");
  // The cast gives null under a plain QApplication; the controller then works without file-open
  // events.
  if (auto *app = qobject_cast<myApplication *>(QCoreApplication::instance()))
    connect(app, &myApplication::loadFileSignal, this, &Main::loadFile);
  // The limit is counted in kilobytes, so this is 150 MB.
  QPixmapCache::setCacheLimit(153600);
  mosaicor_forms_init();
  busyMovie = new QMovie(":/img/gif-busy_big.gif");
  // A missing resource or image plug-in makes the movie invalid. busyMovie is null from then on,
  // and its users have to allow for that.
  if (!busyMovie->isValid()) {
    delete busyMovie;
    busyMovie = nullptr;
  }
  setup_form(ui, &mainWindow);

  ui.comboPages->addItem(tr("All Pages"));
  ui.comboPages->addItem(tr("Odd Pages Only"));
  ui.comboPages->addItem(tr("Even Pages Only"));
  ui.comboPages->setCurrentIndex(0);
  ui.checkPrintRange->setChecked(false);
  ui.edit_printrange->setEnabled(false);
  // Connected after the initial state is set, so that start-up does not run the slot.
  connect(ui.checkPrintRange, &QCheckBox::stateChanged, this, &Main::on_checkbox_clicked);

  previewIcon = ui.but_preview->icon();
  ui.statusbar->hide();
  mainWindow.show();
  connect(&mainWindow, &myMainWindow::close_request, this, &Main::closePreview);

  errorMessage = new QErrorMessage(&mainWindow);
  win_bring_to_front(&mainWindow);

  setupCanvas();
  ui.splitter_2->setCollapsible(0, false);
  ui.splitter_2->setCollapsible(1, false);
  ui.viewcontainer->addWidget(view);
  // A scroll area receives its drag and drop events through the viewport, so the viewport has to
  // accept them.
  view->viewport()->setAcceptDrops(true);

  ui.label_pixel_info->hide();
  ui.label_color_info->hide();
  ui.but_preview->setCheckable(true);
  ui.frame_printersettings->hide();
  ui.frame_objinfo->hide();

  objectActions.clear();
  setupToolbarActions();

  connect(ui.button_next, &QAbstractButton::clicked, this, &Main::on_button_next_clicked);
  connect(ui.button_prev, &QAbstractButton::clicked, this, &Main::on_button_prev_clicked);
  connect(ui.button_first, &QAbstractButton::clicked, this, &Main::on_button_first_clicked);
  connect(ui.button_last, &QAbstractButton::clicked, this, &Main::on_button_last_clicked);
  connect(ui.but_preview, &QAbstractButton::clicked, this, &Main::on_button_preview_clicked);
  connect(ui.but_rotateView, &QAbstractButton::clicked, this, &Main::rotateCounterClockwise);
  ui.button_addFiles->setEnabled(false);
  connect(ui.button_addFiles, &QAbstractButton::clicked, this, &Main::on_button_addFiles_clicked);
  connect(ui.but_zoomin, &QAbstractButton::clicked, this, &Main::zoomIn);
  connect(ui.but_zoomout, &QAbstractButton::clicked, this, &Main::zoomOut);
  connect(ui.but_zoomFull, &QAbstractButton::clicked, this, &Main::zoomFullPage);
  connect(ui.but_showSettings, &QAbstractButton::clicked, this, &Main::on_button_toggleSettings);
  connect(ui.but_changePrinter, &QAbstractButton::clicked, this, &Main::on_button_changePrinter);
  connect(ui.but_newPreset, &QAbstractButton::clicked, this, &Main::newPreset);
  connect(ui.but_deletePreset, &QAbstractButton::clicked, this, &Main::deletePreset);
  // activated reports only a choice by the user. Filling the box or setting its index from code
  // therefore does not apply a preset.
  connect(ui.combo_presets, QOverload<int>::of(&QComboBox::activated), this, &Main::slotSelectPreset);
  connect(ui.but_thumbInfo, &QAbstractButton::clicked, this, &Main::on_but_toggleThumbInfo);
  // editingFinished also comes when a box merely loses the focus. The handler compares the value
  // with the one last shown and returns if nothing changed, so no undo step arises from that.
  for (QDoubleSpinBox *s : {static_cast<QDoubleSpinBox *>(ui.spinX), static_cast<QDoubleSpinBox *>(ui.spinY),
                            static_cast<QDoubleSpinBox *>(ui.spinW), static_cast<QDoubleSpinBox *>(ui.spinH)})
    connect(s, &QAbstractSpinBox::editingFinished, this, &Main::on_spinbox_editing_finished);

  // the menus
  editMenu = new QMenu(tr("&Edit"));
  undoMenuAction = editMenu->addAction(tr("Undo"), this, &Main::undo, QKeySequence(tr("Ctrl+Z")));
  layoutWizardAction = editMenu->addAction(tr("Layout &Wizard"), this, &Main::on_layoutWizard, QKeySequence(tr("Ctrl+W")));
  relayout1Action = editMenu->addAction(tr("Relayout &1up"), this, &Main::on_relayout1Document, QKeySequence(tr("Ctrl+1")));
  relayout2Action = editMenu->addAction(tr("Relayout &2up"), this, &Main::on_relayout2Document, QKeySequence(tr("Ctrl+2")));
  relayout4Action = editMenu->addAction(tr("Relayout &4up"), this, &Main::on_relayout4Document, QKeySequence(tr("Ctrl+4")));
  for (QAction *a : {relayout1Action, relayout2Action, relayout4Action}) a->setEnabled(false);
  // the wizard works from the document's first sheet
  layoutWizardAction->setEnabled(false);
  viewMenu = new QMenu(tr("&View"));
  rulersAction = viewMenu->addAction(tr("Show/Hide &Rulers"), this, &Main::toggleRulers, QKeySequence(tr("Ctrl+S")));
  zoomInAction = viewMenu->addAction(tr("&Zoom in"), this, &Main::zoomIn, QKeySequence(tr("Ctrl++")));
  zoomOutAction = viewMenu->addAction(tr("Zoom &out"), this, &Main::zoomOut, QKeySequence(tr("Ctrl+-")));
  // Ctrl+R belongs to the tool bar's object rotation; two actions on one key fire neither
  rotateViewAction = viewMenu->addAction(tr("Rotate"), this, &Main::rotateCounterClockwise, QKeySequence(tr("Ctrl+Shift+R")));
  whiteBackgroundAction =
      viewMenu->addAction(tr("White &background"), this, &Main::toggleBackgroundColor, QKeySequence(tr("Ctrl+B")));
  // The menu entries are connected to triggered, which setChecked does not emit. The check marks
  // are thus set without running the slots, and the background needs its own call below.
  for (QAction *a : {rulersAction, whiteBackgroundAction}) {
    a->setCheckable(true);
    a->setChecked(true);
  }
  helpMenu = new QMenu(tr("&Help"));
  aboutAction = helpMenu->addAction(tr("&About"), this, &Main::help, QKeySequence(Qt::Key_F1));
  manualAction = helpMenu->addAction(tr("&Help"), this, &Main::showManual, QKeySequence(Qt::Key_F2));
  // The menu bar does not take ownership of these menus; the destructor deletes them.
  ui.menubar->addMenu(editMenu);
  ui.menubar->addMenu(viewMenu);
  ui.menubar->addMenu(helpMenu);

  unitGroup = new QActionGroup(this);
  unitGroup->setExclusive(true);
  cmAction = unitGroup->addAction(ui.actionCM);
  inchAction = unitGroup->addAction(ui.actionInch);
  cmAction->setChecked(true);
  // Set by hand to agree with the checked action, since checking it from code does not emit the
  // group's triggered signal.
  unitFactor = 2.54;
  connect(unitGroup, &QActionGroup::triggered, this, &Main::on_measureunit_triggered);
  connect(ui.dockWidget_Settings, &QCloseDockWidget::closed, this, &Main::on_dockWidget_closed);

  scene->clear();
  zoomFactor = 1.0;
  toggleBackgroundColor();
  undolist.clear();

  ui.thumbScrollArea->setWidgetResizable(true);
  auto *strip = new QFrame();
  // The strip needs its layout before setWidget, as the scroll area would otherwise not show
  // widgets added later. The scroll area owns the strip from then on.
  auto *strip_layout = new QVBoxLayout(strip);
  strip_layout->setSpacing(0);
  strip->setMinimumSize(100, 100);
  strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  ui.thumbScrollArea->setWidget(strip);

  thumbs = new thumbsModel(this);
  thumbsDelegate = new MyListItemDelegate();
  QListView *list = ui.thumbListView;
  list->setViewMode(QListView::IconMode);
  list->setIconSize(QSize(135, 120));
  list->setGridSize(QSize(160, 150));
  list->setSpacing(10);
  list->setMovement(QListView::Free);
  list->setResizeMode(QListView::Adjust);
  // setModel gives the list a new selection model, so the connection to selectionModel() further
  // down must stay after this line.
  list->setModel(thumbs);
  list->setDragEnabled(true);
  list->setDragDropMode(QAbstractItemView::DragDrop);
  list->viewport()->setAcceptDrops(true);
  QPalette p = list->palette();
  p.setColor(QPalette::Active, QPalette::Base, k_strip_colour);
  list->setPalette(p);
  list->setFocusPolicy(Qt::NoFocus);
  // The view does not own its delegate, and this one has no parent, so the destructor deletes it.
  list->setItemDelegate(thumbsDelegate);
  thumbsDelegate->setView(list);
  QPalette sp = ui.thumbScrollArea->palette();
  sp.setColor(QPalette::Active, QPalette::Window, k_strip_colour);
  ui.thumbScrollArea->setPalette(sp);
  ui.thumbListView->setLoadTarget(nullptr);
  connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection &selected, const QItemSelection &) { on_thumbsSelectionChanged(selected); });
  connect(ui.toolBar, &QToolBar::actionTriggered, this, &Main::tb_actionTriggered);

  LoadSettings();
  set_unit_label();

  displayProfilePath = display_profile_path();
  if (!displayProfilePath.isEmpty()) displayTransform = make_display_transform(displayProfilePath);

  // Takes numbers and ranges separated by commas with at most one space after each, such as
  // "1,3-5, 8"; "1,,3" is refused. Only the form is checked: "9-2" and numbers beyond the last
  // page pass.
  ui.edit_printrange->setValidator(new QRegularExpressionValidator(
      QRegularExpression("(\\d+|\\d+-\\d+)(,\\ {0,1}(\\d+|(\\d+-\\d+)))*"), ui.edit_printrange));
  ui.edit_printrange->installEventFilter(this);

  // Started as the last step, so timerevent runs once from the event loop, when the members set
  // above are ready.
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, this, &Main::timerevent);
  timer.start(200);
}

// Takes the controller down from the outside in: incoming signals, scene items, tearDown, then the
// document's data and the remaining objects. Settings are saved only if mainClassReady was set;
// otherwise the start timer is stopped first, so that timerevent cannot run any more.
Main::~Main() {
  // the window's widgets and the scene go before this object: a spin box that loses its
  // focus or a selection that empties must no longer reach it
  for (QObject *w : mainWindow.findChildren<QObject *>()) disconnect(w, nullptr, this, nullptr);
  if (scene) disconnect(scene, nullptr, this, nullptr);
  // The items point to page objects and those to source images, so the items go before the images
  // are freed below.
  clearSceneItems();
  // The canvas is not deleted here; without its back pointer it cannot call into a controller that
  // is gone.
  if (canvas) canvas->mainClass = nullptr;
  if (mainClassReady) {
    SaveSettings();
    tearDown(false);
    if (QWidget *strip = ui.thumbScrollArea->widget()) {
      // takeAt hands the layout item to the caller, and the item does not own its widget, so both
      // are deleted, the widget first.
      if (QLayoutItem *first = strip->layout() ? strip->layout()->takeAt(0) : nullptr) {
        delete first->widget();
        delete first;
      }
    }
  } else {
    timer.stop();
    tearDown(false);
  }
  // the snapshots and images that a start without threads left
  clearUndoList(&document, false);
  freeSourceImages();
  delete config;
  config = nullptr;
  if (job) {
    job->free_classes();
    delete job;
    job = nullptr;
  }
  if (prefs) {
    // The caller's args may share this very object. Its pointer is cleared so that it does not
    // outlive the preferences.
    if (args && args->configuration == prefs) args->configuration = nullptr;
    delete prefs;
  }
  // Closing the descriptor gives up the lock that takeHotfolderLock obtained, and another process
  // can then take over the hot folder.
  if (hotfolderLockFd >= 0) ::close(hotfolderLockFd);
  // The box is also a child of mainWindow. Deleting it here removes it from its parent, so the
  // window does not delete it a second time.
  delete errorMessage;
  if (displayTransform) cmsDeleteTransform(displayTransform);
  delete busyMovie;
  delete editMenu;
  delete viewMenu;
  delete helpMenu;
  delete thumbsDelegate;
}


// Slots whose work later parts of the window bring; each records that it was asked.
#define MAIN_SLOT_LATER(sig) \
  void Main::sig { slotLog << QString(__func__); }

// Sets the background from the check mark instead of flipping a flag. Qt has switched the mark
// before the slot runs, and the constructor can therefore call this for the initial state. Without
// the action the sheet background is white.
void Main::toggleBackgroundColor() {
  slotLog << QString(__func__);
  darkBackground = whiteBackgroundAction && !whiteBackgroundAction->isChecked() ? 1 : 0;
  qDebug("toggelBackgroundColor: %d", darkBackground);
  const int grey = darkBackground ? 210 : 255;
  scene->setBackgroundBrush(QColor(grey, grey, grey));
}

// Has to be called again after unitFactor changes, as the labels do not follow it by themselves.
// The editor's label is optional, since this also runs while there may be no editor yet.
void Main::set_unit_label() {
  const QString text = unitFactor < 2 ? tr("inch") : QString("cm");
  if (ui.label_unit) ui.label_unit->setText(text);
  if (editor && editor->unitLabel) editor->unitLabel->setText(text);
}

MAIN_SLOT_LATER(showManual())
MAIN_SLOT_LATER(clear())

void Main::slot_error_message(QString title, QString message) {
  slotLog << QString(__func__);
  qDebug("slot error_message: %s", qPrintable(message));
  // the texts carry file names: the error box reads rich text
  errorMessage->showMessage(message.toHtmlEscaped());
  // The box shows only the message; the title goes to the log. Passing it through "%s" keeps
  // percent signs in it from being read as format codes.
  qWarning("%s", qPrintable(title));
}
