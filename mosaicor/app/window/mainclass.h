// The Mosaicor's window controller: the application object, the controller `Main` that
// owns the main window, the print job, the page sources and the worker threads, and the
// windowed start `run`.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QItemSelection>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <QHash>
#include <QPair>
#include <QPointer>
#include <QSemaphore>
#include <QSet>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "mosaicor/app/sources/docstate.h"
#include "mosaicor/app/sources/source_records.h"
#include "mosaicor/app/window/document.h"
#include "mosaicor/app/widgets/smallwidgets.h"
#include "ui_MainWindow.h"

class QAction;
class QActionGroup;
class QErrorMessage;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsView;
class QMenu;
class QMovie;
class QProgressDialog;
class FigureEditor;
class myCanvas;
class QDialog;
namespace Ui {
class layoutWizard;
}
class QLabel;
class QPushButton;
class QToolButton;
class InputThread;
class MyListItemDelegate;
class imageSource;
class prefs_class;
class printjob;
class printmonitor;
class thumbsModel;
struct ImageItem;
struct qvfilter_args;
class config;
class Ui_printer_selection;
class dialog_changeFormat;

// A new paper for the relayouts, in hundredths of an inch.
struct paperDimensions {
  int width = 0, height = 0, left = 0, top = 0, right = 0, bottom = 0;
  bool borderless = false;
};

// The window's exit codes (a failed start ends with its own negative code).
enum {
  MOSAICOR_EXIT_PRINTED = 0,
  MOSAICOR_EXIT_NOT_PRINTED = 1,
};

// Files handed over by the operating system arrive as file-open events.
class myApplication : public QApplication {
  Q_OBJECT
 public:
  myApplication(int &argc, char **argv);
  bool event(QEvent *e) override;

 Q_SIGNALS:
  void loadFileSignal(QString file);
};

class Main : public QObject {
  Q_OBJECT
 public:
  Main(QGraphicsScene *scene, qvfilter_args *args);
  ~Main() override;
  bool eventFilter(QObject *watched, QEvent *event) override;

  // the file and PDF sources and the three worker threads; again for a new document
  void create_threads();
  // stops the threads and frees the document; keepPrintJob for a new document
  void tearDown(bool keepPrintJob);
  void LoadSettings();
  void SaveSettings();
  // whether this process may take the hot folder's files (it holds the lock)
  bool checkHotfolderLock();
  // the detail text of the printing-error box
  static const char *getPrintErrorText();

  // the job and its threads
  qvfilter_args *args;
  printjob *job = nullptr;
  bool printjobPending = true;
  bool havePrintJob = false;
  prefs_class *prefs = nullptr;
  InputThread *inputThread = nullptr;
  InputThread *hiresThread = nullptr;
  InputThread *refineThread = nullptr;
  std::atomic<int> orientation{0};
  docstate document;
  imageSource *printjobSource = nullptr;
  imageSource *fileSource = nullptr;
  imageSource *pdfSource = nullptr;
  // the document's undo entries (snapshots of the layout), oldest first
  QList<undoentry> undolist;
  int pageIdCounter = 123;
  int curPage = 0;
  int curPageShown = 0;

  // the window
  myMainWindow mainWindow;
  Ui::MainWindow ui;
  QGraphicsScene *scene;
  QGraphicsView *view = nullptr;
  void *displayTransform = nullptr;
  QString displayProfilePath;
  QMovie *busyMovie = nullptr;
  QIcon previewIcon;
  thumbsModel *thumbs = nullptr;
  MyListItemDelegate *thumbsDelegate = nullptr;
  QMenu *editMenu = nullptr, *viewMenu = nullptr, *helpMenu = nullptr;
  QAction *undoMenuAction = nullptr, *zoomInAction = nullptr, *zoomOutAction = nullptr, *rotateViewAction = nullptr;
  QAction *aboutAction = nullptr, *manualAction = nullptr;
  QAction *layoutWizardAction = nullptr, *relayout1Action = nullptr, *relayout2Action = nullptr,
          *relayout4Action = nullptr, *rulersAction = nullptr, *whiteBackgroundAction = nullptr;
  QAction *cmAction = nullptr, *inchAction = nullptr;
  QActionGroup *unitGroup = nullptr;
  QList<QAction *> objectActions;
  QAction *pasteAction = nullptr, *undoAction = nullptr, *printAction = nullptr, *printExitAction = nullptr;
  QErrorMessage *errorMessage = nullptr;

  // remembered settings
  QString lastPrinter;
  int lastCustomPageWidth = 0, lastCustomPageHeight = 0;
  QString lastFilePath;
  QMap<QString, QString> activePresets;
  QMap<QString, QString> lastMediaSize;
  int darkBackground = 0;

  // files and the hot folder
  QDir cacheDir;
  QFileSystemWatcher hotfolderWatcher;
  QString hotfolderPath;
  QString hotfolderLockPath;
  bool hotfolderLockOk = false;
  int hotfolderLockFd = -1;
  QStringList pendingFiles;
  bool acceptingFiles = false;
  // the files loadFile took, in order
  QStringList loadedFiles;

  QTimer timer;
  int timerTicks = 0;
  bool mainClassReady = false;

 Q_SIGNALS:
  void refine_page(int pagenum, int resolution);

 public Q_SLOTS:
  void loadFile(QString filename);
  void help();
  void showManual();
  void timerevent();
  int initPrintjobClass(bool useTestJob, bool havePrintJob);
  int initMainClass();
  void editCell(QModelIndex index);
  void printing_finished(int result, int jobID);
  void got_new_sourcepage(page *p, int i, int refine, image *imgstruct);
  void slot_allPagesReceived(int numPages, int state);
  void slot_calculated_new_hirespage(int sourceid, int pageno);
  void lastWinClosed();
  void slot_print_job();
  void slot_printdialog_finished(int status);
  void slot_progressCounter(QString file, int progress);
  void slot_error_message(QString title, QString message);
  void slot_request_PdfOptions(pdf_document *pdfdoc);
  void printSettingsChanged(int qvi);
  void reinit_softproof_done(int config_id);
  void setSoftProofAnimation(int frame);
  void watchDirModified(QString dirpath);
  void timerFileAccess();
  QString getSavePath(QString srcFilePath, const char *extension);

 private Q_SLOTS:
  void clear();
  void init();
  void shrink();
  void rotateClockwise();
  void rotateCounterClockwise();
  void zoomIn();
  void zoomOut();
  void zoomFullPage();
  void toggleRulers();
  void toggleBackgroundColor();
  void removePageFromThumbnails(int page);
  void addPlusButton(int pageno);
  void removeOneItem(ImageItem *item);
  void releaseDocumentPages();
  void on_relayout1Document();
  void on_relayout2Document();
  void on_relayout4Document();
  void on_layoutWizard();
  void on_LayoutWizard_OkButton();
  void on_button_LayoutWizard();
  void on_comboPapersize_activated(int id, int rearrangeOption);
  void on_comboPrinterSelection_activated(int id);
  void on_comboPageFormat_activated(int id);
  void on_combo_selection_changed(int idx);
  void on_checkbox_clicked();
  void on_button_set_original_size_clicked();
  void on_button_fittopage_clicked();
  void on_button_fillpage_clicked();
  void on_button_preview_clicked();
  void on_button_next_clicked();
  void on_button_first_clicked();
  void on_button_last_clicked();
  void on_button_prev_clicked();
  void on_button_hcenter_clicked();
  void on_button_vcenter_clicked();
  void on_but_rotate_clicked();
  void on_but_copy_clicked();
  void on_but_paste_clicked();
  void on_selection_changed();
  void on_but_print_clicked(int actionid);
  void on_button_removepage_clicked();
  void on_thumb_clicked();
  void on_newPage_clicked();
  void on_item_dropped(ImageItem *item);
  void on_editor_zoomed(int steps);
  void on_button_toggleSettings();
  void on_dockWidget_closed();
  void on_button_changePrinter();
  void on_but_toggleThumbInfo();
  void on_signalPushUndostack();
  void on_signalRemoveItem(ImageItem *item);
  void on_button_addFiles_clicked();
  void on_spinbox_value_changed(double value);
  void on_spinbox_value_changed_filter(double value);
  void on_spinbox_editing_finished();
  void set_unit_label();
  void on_measureunit_triggered(QAction *action);
  void on_dlg_unitCB_clicked();
  void on_thumbsListView_activated(QModelIndex index);
  void on_thumbsSelectionChanged(QItemSelection selection);
  void closePreview();
  void newPreset();
  void deletePreset();
  void slotSelectPreset(int index);
  // the name of a new preset; null when cancelled
  QString requestPresetName(QString defaultName);
  void newDocument();

 public Q_SLOTS:
  void combodelegate_selection_changed(int qvi, int idx);
  // undo and the relayouts of the document, also asked for by the page-size choice and
  // the layout wizard
  void undo();
  void layoutNewPageSize(paperDimensions *newpaper, int rearrangeOption);
  void on_relayoutDocument(int nup, paperDimensions *paper);
  void on_relayoutImages_Thumbs(int count, double margin);
  void on_relayoutImages_Format(double width, double height, double margin, bool rotate, bool crop);
  void on_relayoutImages_Cells(int count, double width, double height, double margin, bool rotate, bool crop);
  void relayoutObjects(paperDimensions *newpaper, bool scale);
  void enlarge();


 public:
  // what the window's slots were asked to do since the last look (the filled ones and the
  // ones later parts of the window fill); the tests read it
  QStringList slotLog;
  // the unit factor: lengths held in inches are shown multiplied by it
  static double unitFactor;
  static double zoomFactor;
  // the print action started a print
  static bool printingStarted;

  // ---- printer and paper, the print-settings panel, the printing presets
  // (printer_selection.cpp, settings_panel.cpp, presets.cpp)
 public:
  // 1 a printer was chosen, 0 a change was cancelled, -1 no printer is configured
  int runPrinterSelection(bool atStart);
  // the rearrange option (0 to 2), -1 when cancelled; sizeChosen 0 asks for a custom size
  int runChangeFormatDialog(int sizeChosen);
  QWidget *bindPrintSetting(int qvi);
  void refillPrintSetting(int qvi);
  void hideSingleChoiceSetting(int qvi);
  void updatePrintSettingsPanel();
  void selectPreset(int index, bool atStart);
  // the preset combo: "Standard Settings" and the printer's presets; the printer's active
  // preset selected and applied (atStart: without touching the paper)
  void fillPresetCombo(bool atStart);
  // item 43 set to the choice with that description id, shown in the panel silently
  void set_pagesize_by_id(int id);

  // the print-settings dialog in the dock
  ::config *config = nullptr;
  // the printer selection's form while its dialog runs
  Ui_printer_selection *printerSelection = nullptr;
  // the page format dialog's form while it runs
  dialog_changeFormat *changeFormat = nullptr;
  // the unit the page format dialog shows, 0 until it first opens
  static double dialogUnitFactor;
  // the document's colour state
  int greyMode = 0;
  int cmykSpaceInEffect = -1;
  int borderlessExpansion = 0;
  int screenSetting = 0;
  // settings revision and the soft-proof rebuilds asked for and not yet done (at most 2)
  int softproofPending = 0;
  int curRefineRev = 0;
  // the greyscale box remembers the colour mode it replaced, by description id
  int colourModeBeforeGrey = -1;
  // images whose refined tiles a colour change renewed, in the last renewal
  int renewedImages = 0;

  // ---- printing from the window (print_action.cpp)
 public:
  // the selected pages of pageCount (1 each, else 0) from the range text and the parity
  // mode (0 all, 1 odd, 2 even pages of the document); the number selected
  int parsePageSelection(const QString &range, signed char *selection, int pageCount, int mode);
  // frees the tiles of images off the current page when physical memory is short
  void trimMemory();
  printmonitor *printMonitor = nullptr;
  // the XML job file of the print under way
  QString printJobFile;
  // 0 no print, 1 waiting for the printer to open, 2 printing
  int printPhase = 0;
  // the last print's result (0 printed), what "Print + Exit" ends with
  int printResult = 0;
  bool printedOnce = false;

  // ---- the document's sheets, undo, arriving pages and thumbnails (document*.cpp)
 public:
  void pushUndo(docstate *doc, int pageidx, int actionFlags);
  // the enabled state of the object actions, undo and paste
  void updateObjectActions();
  void dropLastUndo(docstate *doc);
  void clearUndoList(docstate *doc, bool pushAfter);
  void changePage(int index, bool scrollThumb);
  // removes the items of the sheet's objects (their records stay), a drag or a handle's
  // press ended first
  void clearSceneItems();
  void freeSourceImages();
  void noteNewPage(int index, int refine, bool createThumb);
  void initRefineTile(int imageIndex, int tile, int dpi, int reinit);
  void orderRefinedImageTile(pageobject *o, int tile, int perfectWidth, int refinerev, bool ignoreRev);
  // marks the tiles of the item's image that show in the view (or in the exposed part, in
  // item coordinates) with the resolution they need; reset clears the others, else marks
  // are only raised. The item's extent in device pixels.
  int updateVisibleTiles(ImageItem *item, bool reset, const QRectF *exposed);
  void toggleRenderList();
  void refineAllObjects();
  void trimImageMemory();
  qint64 reduceTileResolution(image *img, int tile, int dpi);
  // the free memory the budget counts, in MB
  qint64 freeMemoryMB();
  void insertPageThumbnail(int index, bool addSource, bool createThumb);
  void renumberPageLabels(int fromRow);
  void redrawPageThumbnail(int index);
  void updatePageLabel();
  void insertSource(pageobject *o);
  QWidget *findSettingsControl(int item);
  // the current page-size choice (0 without a printer configuration)
  int currentPageSizeId();
  // the scene item of an object; the scene's items come with the canvas
  ImageItem *createSceneItem(pageobject *o);
  // the records of the selected object items of the current sheet (no control items)
  QList<pageobject *> selectedObjects();
  void fitSelectedObjects(bool fill);
  void centerSelectedObjects(bool horizontal, bool vertical);
  void deleteSceneItem(ImageItem *item);
  // whether an item of the current sheet shows the image
  bool imageOnCurrentSheet(int index);

  // the open layout wizard
  Ui::layoutWizard *wizardForm = nullptr;
  QDialog *wizardDialog = nullptr;
  int lastsourcepage = 0;
  QList<ImageItem *> sceneitems;
  ImageItem *lastCreatedItem = nullptr;
  QList<QPushButton *> thumbButtons;
  QList<QToolButton *> plusButtons;
  QList<QLabel *> pageLabels;
  QList<int> fineImages;
  bool softproofEnabled = false;
  int softproofDoneRev = 0;
  double resolutionFactor = 1.0;
  int hiresPagesReady = -1;
  qint64 pixmapBytes = 0;
  // the copied objects of copy and paste, and how often they were pasted
  QList<pageobject *> copyList;
  int pasteCount = 0;
  // the memory query of the budget (tests answer it); MB
  std::function<qint64()> memoryQuery;

 private:
  // the error box of a print that cannot start
  void printFailed(const QString &text);

  // ---- the page scene, its view, the tool bar and the hot folder (canvas*.cpp, hotfolder.cpp)
 public:
  // the scene when it is the page scene (tests may give a plain one)
  myCanvas *canvas = nullptr;
  FigureEditor *editor = nullptr;
  ImageItem *currentItem = nullptr;
  int currentSourceRow = -1;
  // the colour mode's choice id where there is no printer configuration to ask
  int colourModeId = 0;
  int currentColourModeId() const;
  // the print job's soft-proof tables over 32-bit pixels, in place (variant 1 print-job pages)
  std::function<void(int, int, uint8_t *, int)> softproofFilter;
  // asked for a sharper tile of an object: record, tile, on-screen width
  std::function<void(pageobject *, int, int)> tileOrderer;
  QGraphicsRectItem *borderlessFrame = nullptr;
  int highestHiresPage = -1;
  // the import progress
  QProgressDialog *progressDialog = nullptr;
  int progressCounter = 0, progressState = 0;
  QSemaphore progressSemaphore{1};
  unsigned int progressCalls = 0;
  bool progressClosePending = false;
  // the PDF import options: the last answer, and who reads the pages (the refine worker)
  int pdfOptionsResult = 0;
  QObject *pdfOptionsTarget = nullptr;
  // the hot folder: its retry timer, what each file looked like at the last pass, the
  // files already reported, and who loads (the hires worker)
  QTimer fileAccessTimer;
  QHash<QString, QPair<qint64, qint64>> hotfolderSeen;
  QSet<QString> hotfolderReported;
  QObject *hotfolderTarget = nullptr;

  void setupCanvas();
  static int toolbarActionId(const QString &objectName);
  void setupToolbarActions();
  void refreshPageThumbnail(int page);
  QList<ImageItem *> selectedObjectItems(bool withControl) const;
  int levelForDpi(int dpi, const image *img) const;
  void updateRulers(bool horizontal, bool vertical);
  void readBorderlessSettings();
  // ends a drag or a handle's press before the scene's items go
  void endSceneInteraction();
  void refreshItemScales();
  void zoomBy(double factor);
  void updateRenderinfo();
  static QString colorspaceWarningText(int state, bool acrobat);
  void showColorspaceWarning(int state);
  void setItemPos(ImageItem *item, QPointF pos);
  void itemSelectionChanged(ImageItem *item);
  // the hot-folder lock, held for the process's life once taken
  bool takeHotfolderLock();

 public Q_SLOTS:
  void tb_actionTriggered(QAction *action);
  void drawPageBorders(bool onlyBorderlessFraction = false);

 Q_SIGNALS:
  // a sheet's thumbnail needs painting again
  void pageThumbnailChanged(int page);
};

// Asks the user (or the answer provider the tests install); the button chosen (IDOK,
// IDCANCEL, ...).
int window_question(QWidget *parent, int icon, const QString &title, const QString &text, bool ok_cancel);

// Widens a choice list's pop-up to its widest entry.
class QComboBox;
void adjustComboPopupWidth(QComboBox *combo);

// The windowed start: the translators, the scene and the controller, the job or the
// printer choice, the threads, the event loop. The event loop's result, or the failing
// start's code.
int run(int argc, char **argv, myApplication &app, qvfilter_args *args);
