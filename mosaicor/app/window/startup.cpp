// The windowed start, the controller's job and threads, the ends of the event loop and
// the tear-down.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"
#include "core/config/prefs.h"

#include "mosaicor/app/forms/forms.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/presets.h"
#include "mosaicor/dialogs/settings_dialog.h"

#include <QDirIterator>
#include <QGraphicsScene>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTranslator>

#include <string>

#include "mosaicor/app/print/system_functions.h"
#include "mosaicor/app/sources/image_source.h"
#include "mosaicor/app/sources/pdf_source.h"
#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/widgets/sourcelist.h"
#include "platform/answers.h"
#include "platform/win32.h"
#include "platform/win32_ui.h"

namespace {

// Takes the program from its start through the event loop to the end. run installs the
// translations, builds the window, lets initPrintjobClass provide job and configuration and
// initMainClass set up everything that depends on them, then enters the event loop. The cache
// folder must exist before create_threads hands its path to the file sources, and files are
// accepted only after the threads run. tearDown goes the opposite way: threads stop first, then
// the pages, the sources and the cached files go. The code given to QCoreApplication::exit becomes
// the result of run.
QString product_title() { return QString("%1 %2").arg("Orvantis", QObject::tr("Mosaicor")); }

// The user's "HotfolderDir"; empty when it is missing, not text or too long.
QString registry_hotfolder() {
  WCHAR value[REGISTRY_STRING_SIZE] = {};
  // An empty result makes initMainClass use the "inbox" folder below the data folder.
  if (read_user_registry_string(L"HotfolderDir", value) != 0) return QString();
  return QString::fromStdWString(value);
}

// The data folder's cache folder (the Windows layout: data and its "cache" below it).
QString data_location() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

}  // namespace

// Asks a question and returns IDOK or another button's id. platform::ask gets it first, and a
// message box appears only if that gives no answer. icon is an MB_ICON value and goes into the
// same flag word as the buttons.
int window_question(QWidget *parent, int icon, const QString &title, const QString &text, bool ok_cancel) {
  platform::question q;
  q.kind = "messagebox";
  q.title = title.toStdString();
  q.text = text.toStdString();
  q.flags = (ok_cancel ? MB_OKCANCEL : MB_OK) | unsigned(icon);
  platform::answer a;
  // Without a QApplication no widget can be created, so the answer stands as platform::ask left
  // it.
  if (platform::ask(q, a, IDOK) || !qobject_cast<QApplication *>(QCoreApplication::instance())) return a.choice;
  QMessageBox box(icon == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::Warning, title, text,
                  ok_cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
  box.setDefaultButton(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}

// Provides the configuration and the job, from the installed printers (useTestJob) or from the
// arguments of a print job. It returns 0 or an error code, and must run before initMainClass,
// which reads both.
int Main::initPrintjobClass(bool useTestJob, bool havePrintJob_) {
  havePrintJob = havePrintJob_;
  if (!havePrintJob)
    for (QAction *a : {printAction, printExitAction, relayout1Action, relayout2Action, relayout4Action})
      if (a) a->setEnabled(true);
  // The configuration is made on the first call only; later calls go on with the same one.
  if (useTestJob && !prefs) {
    prefs = new (std::nothrow) prefs_class();
    if (!prefs) return RES_NO_MEMORY;
    // The panel and the settings dialog reach the configuration through args, so it is entered
    // there at once and taken out again if opening fails.
    args->configuration = prefs;
    // the configurations come from the installed printers, the stored file is not read
    int rc = prefs->open(1, 0, 0);
    if (rc != 0) {
      args->configuration = nullptr;
      delete prefs;
      prefs = nullptr;
      // open reports lack of memory as -1, which is translated here; other codes pass unchanged.
      return rc == -1 ? RES_NO_MEMORY : rc;
    }
    if (prefs->get_config_count() == 0) {
      window_question(&mainWindow, MB_ICONWARNING, product_title(),
                      QString("<b>%1:</b><br/>").arg(tr("Error")) +
                          tr("No printer has been setup yet! Please add your printer first using the setup program."),
                      false);
      // The user has been told already; run adds its own error box only when there is a print job.
      return -1;
    }
    // the printer choice comes with the printer dialog; until then the first printer
    prefs->select_config(0);
  }
  if (!printjobPending) return 0;
  // Cleared before the job is made, so a further call does not make a second one.
  printjobPending = false;
  job = new (std::nothrow) printjob();
  if (!job) return RES_NO_MEMORY;
  if (useTestJob) {
    int rc = job->init_from_prefs(prefs);
    if (rc != 0) return rc;
  } else {
    int rc = job->init_from_job_args(args);
    if (rc != 0) return rc;
    // A print job brings its own configuration, which replaces the one in args for the panel and
    // the dialog.
    args->configuration = job->get_prefs_class();
    if (!args->configuration) return -12;
  }
  // The rest describes a real print job; without one there is no job name, page count or paper to
  // take over.
  if (!havePrintJob) return 0;

  prefs_class *c = args->configuration;
  const char *name = c->get_config_strval(c->get_selected_config(), 9);
  ui.label_jobname->setText(QString("%1: '%2'").arg(tr("Printer"), QString::fromUtf8(name ? name : "")));
  JobInfo *info = job->get_job_info();
  mainWindow.setWindowTitle(
      QString("Orvantis %1 - %2").arg(tr("Mosaicor"), QString::fromUtf8(info && info->job_name ? info->job_name : "")));
  if (qvpreview_tile_info *tiles = job->get_tile_info()) document.default_tiles = tile_info_from_preview(*tiles);
  // The job's measures go into the document unconverted, so both count in the same unit.
  if (info) {
    document.paper_width = info->page_width;
    document.paper_height = info->page_height;
    document.margin_left = info->margin_left;
    document.margin_right = info->margin_right;
    document.margin_top = info->margin_top;
    document.margin_bottom = info->margin_bottom;
    document.object_width = info->document_width;
    document.object_height = info->document_height;
    orientation = info->orientation;
    document.print_job = true;
    // A custom page is not described by a list entry, so the configuration also gets the job's own
    // width and height.
    if (info->custom_page) {
      c->set_item_id(43, 0);
      c->set_item_value(49, info->page_width);
      c->set_item_value(50, info->page_height);
    }
  }
  return 0;
}

// Builds what needs the job and the configuration, in a fixed order: dialog and panel, job source,
// cache folder, threads, hot folder, and at the end the files that were waiting.
int Main::initMainClass() {
  mainClassReady = true;
  // the print-settings dialog in the dock, the printer's presets and the panel
  if (prefs_class *c = args ? args->configuration : nullptr) {
    config::unit_factor_source = &unitFactor;
    // The member has the same name as its class, hence the leading colons.
    config = new ::config(c, ui.frameTrees, havePrintJob ? 1 : 0);
    connect(config, &::config::settingsChanged, this, &Main::printSettingsChanged);
  }
  fillPresetCombo(true);
  // Binding comes before the update below, which sets values but makes no connections.
  for (int qvi : {QVI_PAGESIZE, QVI_CARTRIDGE, QVI_FEED, QVI_TRAY, QVI_DUPLEX, QVI_COLORMODE, QVI_MIRROR, QVI_INTENT, QVI_COPIES,
                  QVI_COLLATE})
    bindPrintSetting(qvi);
  updatePrintSettingsPanel();
  // the window starts with soft proof off
  if (job) job->setup_softproof_tables(0, 0, 0, 0);
  printjobSource = new ::printjobSource(job);
  document.sources[SOURCE_PRINTJOB] = printjobSource;

  // a folder of this process only: a leftover of a dead process with the same id goes
  const QString cache_root = data_location() + "/cache";
  QDir().mkpath(cache_root);
  // Process 4711 gets "cache/preview_pid4711", so several running processes do not mix their
  // files.
  const QString mine = QString("preview_pid%1").arg(QCoreApplication::applicationPid());
  const QFileInfo left(cache_root + "/" + mine);
  // a link left there is removed itself, never followed
  if (left.isSymLink() || left.isFile()) QFile::remove(left.filePath());
  else if (left.isDir()) QDir(left.filePath()).removeRecursively();
  // Made anew after the clean-up and then limited to its owner (0700), before the threads put
  // anything into it.
  QDir(cache_root).mkdir(mine);
  ::chmod(QFile::encodeName(cache_root + "/" + mine).constData(), 0700);
  cacheDir = QDir(cache_root + "/" + mine);

  // Needs cacheDir and job, both set by now.
  create_threads();
  ui.frame_printersettings->show();

  // one Mosaicor at a time takes the hot folder's files: the lock is held while it runs
  QDir data(cacheDir);
  // Two steps up, from "cache/preview_pid4711" through "cache" to the data folder. The lock must
  // lie there, where the user's other processes look for it too.
  data.cdUp();
  data.cdUp();
  hotfolderLockPath = data.absoluteFilePath("hotfolderLock.lck");
  // O_CLOEXEC keeps child processes from inheriting the descriptor and with it the lock.
  // O_NOFOLLOW makes the call fail if a link lies under this name.
  hotfolderLockFd = ::open(QFile::encodeName(hotfolderLockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // LOCK_NB returns at once instead of waiting for the other holder. The system drops the lock
  // when its process ends, so a file left behind does not block the next start.
  hotfolderLockOk = hotfolderLockFd >= 0 && ::flock(hotfolderLockFd, LOCK_EX | LOCK_NB) == 0;
  if (!hotfolderLockOk && hotfolderLockFd >= 0) {
    ::close(hotfolderLockFd);
    // A descriptor of 0 or more thus means that the lock is held.
    hotfolderLockFd = -1;
  }
  QDir hot(data);
  // the default hot folder is the user's own
  if (!hot.exists("inbox") && hot.mkdir("inbox")) ::chmod(QFile::encodeName(hot.absoluteFilePath("inbox")).constData(), 0700);
  if (hot.exists("inbox")) hot.cd("inbox");
  // The user's own setting goes before the default folder.
  hotfolderPath = registry_hotfolder();
  if (hotfolderPath.isEmpty()) hotfolderPath = hot.absolutePath();
  // only the holder of the lock watches
  if (hotfolderLockOk) {
    hotfolderWatcher.addPath(hotfolderPath);
    connect(&hotfolderWatcher, &QFileSystemWatcher::directoryChanged, this, &Main::watchDirModified);
    // The watcher reports later changes only, so files already in the folder are picked up by this
    // direct call.
    watchDirModified(hotfolderPath);
  }

  // the paper of the first sheet (or the default paper) from the start
  drawPageBorders();
  // Set once the sources and threads exist. Files that came earlier wait in pendingFiles and are
  // loaded below in the order of their arrival.
  acceptingFiles = true;
  ui.button_addFiles->setEnabled(true);
  toggleBackgroundColor();
  while (!pendingFiles.isEmpty()) loadFile(pendingFiles.takeFirst());
  return 0;
}

// Creates the two file sources and three threads that share the document and the job. The sources
// are entered in the document before the first thread starts, because the threads work on that
// document.
void Main::create_threads() {
  // the image and PDF sources copy and convert into the cache folder; both show CMYK
  // through the printer's CMYK profile
  const QByteArray cache = cacheDir.absolutePath().toLatin1();
  const QString cmyk = job ? QString::fromUtf8(job->get_cmyk_profile_path().c_str()) : QString();
  auto *files = new gfxFileSource(cache.constData());
  auto *pdfs = new PDFSource(job, cache.constData(), displayProfilePath);
  for (gfxFileSource *s : std::initializer_list<gfxFileSource *>{files, pdfs}) {
    // With no CMYK profile the sources keep their state, and profile_changed is not raised.
    if (cmyk.isEmpty()) continue;
    QMutexLocker hold(&s->mutex);
    s->cmyk_profile_path = cmyk;
    s->profile_changed = true;
  }
  fileSource = files;
  pdfSource = pdfs;
  document.sources[SOURCE_IMAGES] = fileSource;
  document.sources[SOURCE_PDF] = pdfSource;
  InputThread **slots[3] = {&inputThread, &hiresThread, &refineThread};
  const char *names[3] = {"inputThread", "hiresThread", "refineThread"};
  // With a print job the first thread runs in mode 1; otherwise it runs in mode 2 like
  // hiresThread.
  const int modes[3] = {havePrintJob ? 1 : 2, 2, 3};
  for (int i = 0; i < 3; ++i) {
    InputThread *t = new InputThread(&document, job, modes[i]);
    t->setObjectName(names[i]);
    // Queued, so the slot runs in the window's thread and not in the sender's. Such calls are
    // posted events, which tearDown delivers once more after the threads have ended.
    connect(t, &InputThread::newPage, this, &Main::got_new_sourcepage, Qt::QueuedConnection);
    // The soft proof is rebuilt by inputThread alone, as printSettingsChanged asks only this one,
    // so the answer is connected only here.
    if (i == 0) {
      connect(t, &InputThread::allPagesReceived, this, &Main::slot_allPagesReceived, Qt::QueuedConnection);
      connect(t, &InputThread::reinit_softproof_done, this, &Main::reinit_softproof_done);
    }
    if (i < 2) connect(t, &InputThread::newHiresPageReady, this, &Main::slot_calculated_new_hirespage);
    *slots[i] = t;
    // Started after its connections are made, so no early signal is lost.
    t->start();
    // Qt ignores a priority set on a thread that is not running, so this follows start.
    t->setPriority(QThread::NormalPriority);
  }
  for (InputThread *t : {hiresThread, refineThread})
    connect(t, &InputThread::signal_progressCounter, this, &Main::slot_progressCounter, Qt::QueuedConnection);
  ui.thumbListView->setLoadTarget(refineThread->work);
  QThread::currentThread()->setObjectName("Preview");
  connect(refineThread->work, &worker::signal_printing_finished, this, &Main::printing_finished, Qt::QueuedConnection);
  for (InputThread *t : {refineThread, hiresThread}) {
    connect(t->work, &worker::error_message, this, &Main::slot_error_message, Qt::QueuedConnection);
    connect(t->work, &worker::request_PdfOptions, this, &Main::slot_request_PdfOptions, Qt::QueuedConnection);
  }
}

// Ends the threads and frees the document's contents. With keepPrintJob the job's source and the
// empty cache folder remain. Once the threads are gone, a further call only stops the timer.
void Main::tearDown(bool keepPrintJob) {
  timer.stop();
  if (!inputThread && !hiresThread && !refineThread) return;
  InputThread *const threads[3] = {inputThread, hiresThread, refineThread};
  // A QThread must not be deleted while it runs, and the sources deleted further down are used by
  // these threads.
  stop_worker_threads(threads, 3);
  delete inputThread;
  delete hiresThread;
  delete refineThread;
  // The null pointers make a repeated tearDown return early and stop printSettingsChanged from
  // calling a deleted thread.
  inputThread = hiresThread = refineThread = nullptr;
  ui.thumbListView->setLoadTarget(nullptr);
  // pages the threads sent before they ended are taken in, so they are freed with the rest
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);

  // The empty lists are published before the pages are freed, so that no list still points at
  // them.
  for (render_list &l : document.render_lists) l.clear();
  document.publish_render_list();
  clearUndoList(&document, false);
  // the items show records that go now
  clearSceneItems();
  releaseDocumentPages();
  while (thumbs->rowCount() > 0) thumbs->removeEntry(0);
  freeSourceImages();

  if (!keepPrintJob) {
    delete printjobSource;
    printjobSource = nullptr;
    document.sources[SOURCE_PRINTJOB] = nullptr;
  }
  // Only now, after the threads and the images that came from these sources are gone.
  delete fileSource;
  delete pdfSource;
  fileSource = pdfSource = nullptr;
  document.sources[SOURCE_IMAGES] = document.sources[SOURCE_PDF] = nullptr;

  // the folder is this process's own: all of it goes, whatever the files are
  for (int pass = 0; pass < 3; ++pass) {
    // At most three passes, with a second's pause after a failed one, for files that cannot be
    // removed at once.
    bool ok = true;
    if (!keepPrintJob) {
      ok = cacheDir.removeRecursively();
    } else {
      // The folder itself stays for further use, so its entries are removed one by one, hidden
      // ones included.
      QDirIterator it(cacheDir.absolutePath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
      while (it.hasNext()) {
        QFileInfo f(it.next());
        // A link to a folder is removed as a link; going into it would delete files outside the
        // cache.
        bool gone = f.isDir() && !f.isSymLink() ? QDir(f.absoluteFilePath()).removeRecursively() : QFile::remove(f.absoluteFilePath());
        if (!gone) {
          qDebug("remove failure:%s", qPrintable(f.absoluteFilePath()));
          ok = false;
        }
      }
    }
    if (ok) break;
    QThread::sleep(1);
  }
  const QStringList watched = hotfolderWatcher.directories();
  // Qt warns about an empty list, hence the test.
  if (!watched.isEmpty()) hotfolderWatcher.removePaths(watched);
}

// The exit code tells the caller of the program whether printing was started before the last
// window closed.
void Main::lastWinClosed() { QCoreApplication::exit(printingStarted ? MOSAICOR_EXIT_PRINTED : MOSAICOR_EXIT_NOT_PRINTED); }

void Main::closePreview() {
  // An undo list with one entry or none counts as unchanged and closes without a question; two
  // entries ask first.
  if (undolist.size() > 1) {
    int answer = window_question(&mainWindow, MB_ICONWARNING, product_title(),
                                 QString("<b>%1:</b><br/>").arg(tr("Warning")) +
                                     tr("You have applied changes to the output document. Exit without printing and discard changes?"),
                                 true);
    if (answer != IDOK) return;
  }
  QCoreApplication::exit(MOSAICOR_EXIT_NOT_PRINTED);
}

// Runs the windowed program and returns its exit code, or the error that kept it from starting.
int run(int, char **, myApplication &app, qvfilter_args *args) {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
  const QString lang = QLocale::system().name().left(2);
  // the translation lies in the forms' resources
  mosaicor_forms_init();
  auto *own = new QTranslator();
  // A system locale "de_DE" gives "de" and so loads "preview_de". If there is no such file, the
  // texts stay as written in the code.
  own->load("preview_" + lang, ":/int/");
  app.installTranslator(own);
  auto *qt = new QTranslator();
  // Qt's own texts, such as those of standard buttons, come from a separate file.
  qt->load(QString("%1/qtbase_%2").arg(QLibraryInfo::location(QLibraryInfo::TranslationsPath), lang));
  app.installTranslator(qt);

  auto *scene = new myCanvas();
  auto *m = new Main(scene, args);
  scene->setSceneRect(0, 0, 1900, 3040);
  scene->setBackgroundBrush(Qt::white);
  QObject::connect(&app, &QGuiApplication::lastWindowClosed, m, &Main::lastWinClosed);
  // Otherwise Qt would quit by itself with code 0, and the code chosen in lastWinClosed could be
  // lost.
  app.setQuitOnLastWindowClosed(false);
  // Lets the waiting window events be handled before the job is read, which keeps this thread
  // busy.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

  int result = 0;
  // A job id of -1 goes straight to the event loop, without job, configuration or initMainClass.
  bool ready = args->jobid == -1;
  if (!ready) {
    const bool havePrintJob = !args->no_arguments;
    int rc = m->initPrintjobClass(!havePrintJob, havePrintJob);
    qDebug("initPrintJobClass result=%d", rc);
    // -33 is not treated as a failure; the start goes on as with 0.
    if (rc != 0 && rc != -33) {
      if (havePrintJob) {
        QMessageBox box(QMessageBox::Critical, "Orvantis - Printing Error", QString(), QMessageBox::Ok, &m->mainWindow);
        // Only the low 16 bits are shown, with at least four digits: 7 becomes "0007" and 70000
        // becomes "4464".
        box.setInformativeText(QString("Printing failed - Error=%1\n%2")
                                   .arg(int(int16_t(rc)), 4, 10, QChar('0'))
                                   .arg(Main::getPrintErrorText()));
        box.setDetailedText("Detailed Text");
        // The question goes to platform::ask first, as in window_question; the box opens only if
        // that gives no answer.
        platform::question q{"messagebox", "Orvantis - Printing Error", box.informativeText().toStdString(), MB_ICONERROR, ""};
        platform::answer a;
        if (!platform::ask(q, a, IDOK)) box.exec();
      }
      result = rc;
    } else if (!havePrintJob && m->runPrinterSelection(true) < 0) {
      // A negative result of the printer selection ends the program before the panel, cache folder
      // and threads are set up.
      result = -1;
    } else {
      m->initMainClass();
      ready = true;
    }
  }
  if (ready) {
    qDebug("starting app");
    result = app.exec();
    qDebug("App resultcode = %d", result);
  }
  // The window was built on the scene and goes before it. The translators are taken out of the
  // application before they are deleted.
  delete m;
  delete scene;
  app.removeTranslator(qt);
  app.removeTranslator(own);
  delete qt;
  delete own;
  return result;
}
