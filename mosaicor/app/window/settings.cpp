// The window's settings file "settings.ini" and the controller's small services: files
// to open, names in the cache folder, the hot-folder lock, the about box, the page-range
// field.
#include "mosaicor/app/window/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>

#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/app/window/presets.h"
#include "platform/win32.h"

// Keeps the window's state between runs in an INI file and supplies small services around files
// and the scene. The image size presets start from a compiled table, are overridden by stored
// groups, and return to the file with the unit, the window layout and the printer choices. Loading
// and saving share their key names, so a key renamed on one side loses its stored value. Files to
// open wait in a list until the window accepts them, then go to the refine thread's worker.
imagesize_preset imageSizeTable[IMAGESIZE_COUNT];

namespace {

// Lengths are in thousandths of an inch, so 9 cm is 9 / 2.54 * 1000 = 3543. The position in the
// table is the record number that forms the group name in the file.
const imagesize_preset k_compiled_sizes[IMAGESIZE_COUNT] = {
    {3543, 5118, 0, false, false, QString()},
    {3543, 5118, 0, true, true, QStringLiteral("9 x 13 cm")},
    {3938, 5907, 0, true, true, QStringLiteral("10 x 15 cm")},
    {4000, 6000, 0, true, true, QStringLiteral("4 x 6 in")},
    {5000, 7000, 0, true, true, QStringLiteral("5 x 7 in")},
    {1000, 1000, 0, false, false, QString()},
    {0, 0, 0, false, false, QString()},
    {3, 0, 250, true, false, QString()},
};

// Runs while statics are initialized, which follows the order of definition within a source file.
// Both tables must therefore stand above it, or the copy would touch strings not yet constructed.
const bool k_table_ready = [] {
  reset_image_size_table();
  return true;
}();

QString settings_path() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/settings.ini"; }

}  // namespace

void reset_image_size_table() {
  (void)k_table_ready;
  for (int i = 0; i < IMAGESIZE_COUNT; ++i) imageSizeTable[i] = k_compiled_sizes[i];
}

// These names are the keys of stored presets; with another spelling, existing entries would no
// longer be found.
QString image_size_group(int record) { return record == 7 ? QStringLiteral("fpresetA") : QString("fpreset%1").arg(record); }

void load_image_size_table(QSettings &s) {
  for (int i = 0; i < IMAGESIZE_COUNT; ++i) {
    imagesize_preset &e = imageSizeTable[i];
    s.beginGroup(image_size_group(i));
    const int width = s.value("width", 0).toInt();
    // A positive width marks a stored preset, which replaces the whole entry, with 0 or false for
    // keys it lacks. Otherwise the entry keeps its present values and only a missing name is
    // filled in.
    if (width > 0) {
      e.width = width;
      e.height = s.value("height", 0).toInt();
      e.margins = s.value("margins", 0).toInt();
      e.crop = s.value("crop", false).toBool();
      e.rotate = s.value("rotate", false).toBool();
      e.name = s.value("name").toString();
    } else if (e.name.isEmpty()) {
      e.name = QObject::tr("empty");
    }
    s.endGroup();
  }
}

void save_image_size_table(QSettings &s) {
  for (int i = 0; i < IMAGESIZE_COUNT; ++i) {
    const imagesize_preset &e = imageSizeTable[i];
    // a group of an unused entry stays as the file has it
    if (e.width <= 0) continue;
    s.beginGroup(image_size_group(i));
    s.setValue("width", e.width);
    s.setValue("height", e.height);
    s.setValue("margins", e.margins);
    s.setValue("crop", e.crop);
    s.setValue("rotate", e.rotate);
    s.setValue("name", e.name);
    s.endGroup();
  }
}

void Main::LoadSettings() {
  QSettings s(settings_path(), QSettings::IniFormat);
  const QString metric = QLocale().measurementSystem() == QLocale::MetricSystem ? "cm" : "inch";
  // Without a stored unit the user's locale decides. A stored text other than "inch" means
  // centimetres.
  const bool inch = s.value("measure", metric).toString() == "inch";
  (inch ? inchAction : cmAction)->setChecked(true);
  // Set directly, because checking an action from code does not send its triggered signal.
  unitFactor = inch ? 1.0 : 2.54;
  lastPrinter = s.value("lastPrinter").toString();
  lastCustomPageWidth = s.value("lastCustomPageWidth", 0).toInt();
  lastCustomPageHeight = s.value("lastCustomPageHeight", 0).toInt();
  lastFilePath = s.value("lastFilePath").toString();
  const QByteArray geometry = s.value("geometry").toByteArray();
  if (!geometry.isEmpty()) mainWindow.restoreGeometry(geometry);
  const QByteArray split1 = s.value("splitter1State").toByteArray(), split2 = s.value("splitter2State").toByteArray();
  if (!split1.isEmpty()) ui.splitter->restoreState(split1);
  if (!split2.isEmpty()) ui.splitter_2->restoreState(split2);
  rulersAction->setChecked(s.value("ShowRulers", true).toBool());
  whiteBackgroundAction->setChecked(s.value("BackgroundWhite", true).toBool());
  toggleBackgroundColor();
  const bool settingsShown = s.value("ShowPrintSettings", true).toBool();
  ui.dockWidget_Settings->setVisible(settingsShown);
  ui.but_showSettings->setText(settingsShown ? tr("Hide Print Settings") : tr("Show Print Settings"));
  load_image_size_table(s);
  read_printer_choices(s, activePresets, lastMediaSize);
}

void Main::SaveSettings() {
  QSettings s(settings_path(), QSettings::IniFormat);
  s.setValue("measure", cmAction->isChecked() ? "cm" : "inch");
  s.setValue("lastPrinter", lastPrinter);
  s.setValue("lastCustomPageWidth", lastCustomPageWidth);
  s.setValue("lastCustomPageHeight", lastCustomPageHeight);
  s.setValue("lastFilePath", lastFilePath);
  s.setValue("BackgroundWhite", !darkBackground);
  s.setValue("geometry", mainWindow.saveGeometry());
  s.setValue("splitter1State", ui.splitter->saveState());
  s.setValue("splitter2State", ui.splitter_2->saveState());
  s.setValue("ShowRulers", rulersAction->isChecked());
  s.setValue("ShowPrintSettings", ui.dockWidget_Settings->isVisible());
  save_image_size_table(s);
  write_printer_choices(s, activePresets, lastMediaSize);
  // QSettings may delay its writing, so sync forces it now and lets the status below report a
  // failure.
  s.sync();
  if (s.status() != QSettings::NoError)
    qWarning("settings could not be written to %s (status %d)", qPrintable(s.fileName()), int(s.status()));
}

// Files that come too early are only put aside here, without being logged or counted as loaded.
void Main::loadFile(QString filename) {
  if (!acceptingFiles) {
    pendingFiles.append(filename);
    return;
  }
  const QString suffix = QFileInfo(filename.toLower()).suffix().toLower();
  // The condition covers all three suffixes, and lower case was forced above, so "A.PDF" gets the
  // flag too.
  const int flag = suffix == "pdf" || suffix == "eps" || suffix == "ps" ? 4096 : 0;
  loadedFiles.append(filename);
  slotLog << QString("loadFile %1 %2").arg(flag).arg(filename);
  if (refineThread) refineThread->work->queue_load(filename, flag);
}

// Returns a path in the cache folder whose empty file already exists, or an empty string if no
// number from 000 to 999 could be taken; callers have to check for that.
QString Main::getSavePath(QString srcFilePath, const char *extension) {
  slotLog << QString(__func__);
  QString base = QFileInfo(srcFilePath).fileName();
  // Cuts at the first dot, so "scan.tar.gz" becomes "scan".
  const int dot = base.indexOf('.');
  if (dot >= 0) base.truncate(dot);
  // Drops a number added by an earlier call, so "photo_004.jpg" leads to "photo_000" and onwards
  // instead of "photo_004_000". The length test guards the index arithmetic.
  if (base.size() >= 4 && base[base.size() - 4] == '_' && base[base.size() - 3].isDigit() &&
      base[base.size() - 2].isDigit() && base[base.size() - 1].isDigit())
    base.chop(4);
  const QString ext = QString::fromUtf8(extension ? extension : "").left(58);
  for (int n = 0; n <= 999; ++n) {
    const QString path = cacheDir.absoluteFilePath(base + QString::asprintf("_%03d.", n) + ext);
    // the name is taken here, so no other file gets it between this test and the move
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_EXCL makes the open fail on an existing name; any other failure also moves on to the next
    // number.
    if (fd < 0) continue;
    ::close(fd);
    qDebug("File does not yet exist: %s", qPrintable(path));
    return path;
  }
  qWarning("no free name for %s in %s", qPrintable(srcFilePath), qPrintable(cacheDir.absolutePath()));
  return QString();
}

bool Main::checkHotfolderLock() { return hotfolderLockOk; }

const char *Main::getPrintErrorText() { return "ERROR:\nPrint job failed"; }

void Main::help() {
  slotLog << QString(__func__);
  const QString title = QString("Orvantis %1").arg(tr("Job Mosaicor"));
  const QString text =
      QString("<b>Orvantis Mosaicor</b><br>Orvantis Mosaicor version 1.0 (built %1)<br>").arg(__DATE__) +
      tr("<h3>Preview and relayout your print job</h3><ul><li> Press 'Print' or 'Cancel' to exit<li> Resize, crop, move, copy "
         "and paste the contents of each page.<li> Add or delete pages<li> Drag and drop source pages from the left to your "
         "page.</ul><br>");
  window_question(&mainWindow, MB_ICONINFORMATION, title, text, false);
}

// An empty range would select no page in parsePageSelection, so leaving the field empty puts page
// 1 there. Returning false lets the field handle the event itself as well.
bool Main::eventFilter(QObject *watched, QEvent *event) {
  if (watched == ui.edit_printrange && event->type() == QEvent::FocusOut && ui.edit_printrange->text().isEmpty())
    ui.edit_printrange->setText("1");
  return false;
}

void Main::init() {
  slotLog << QString(__func__);
  // the scene's clear deletes the items
  sceneitems.clear();
  // Cleared before the scene is, so that it does not keep pointing to a deleted item.
  lastCreatedItem = nullptr;
  scene->clear();
  zoomFactor = 1.0;
  toggleBackgroundColor();
}
