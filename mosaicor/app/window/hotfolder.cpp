// The hot folder: files another program or the user drops there move into this process's
// cache folder and load as new sources. A file is taken only once nothing writes it any
// more, and only by the one Mosaicor that holds the hot-folder lock.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QErrorMessage>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/window/mainclass.h"

namespace {

const QStringList k_hot_filters{"*.bmp", "*.jpg", "*.jpeg", "*.tif", "*.png", "*.tiff", "*.ps", "*.eps", "*.pdf"};
const QStringList k_hot_images{"bmp", "jpg", "jpeg", "tiff", "tif", "png", "gif"};
const QStringList k_hot_documents{"pdf", "eps", "ps"};

// True when no process has the open file open for writing: a read lease is refused while
// one does. A file system without leases answers only through the size and time check.
bool noWriters(int fd) {
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
  }
  return errno != EAGAIN && errno != EBUSY;
}

}  // namespace

bool Main::takeHotfolderLock() {
  if (hotfolderLockOk) return true;
  if (hotfolderLockPath.isEmpty()) return false;
  const int fd = ::open(QFile::encodeName(hotfolderLockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  hotfolderLockFd = fd;
  hotfolderLockOk = true;
  return true;
}

void Main::timerFileAccess() {
  qDebug("One-Shot-Timer slot called!");
  watchDirModified(hotfolderPath);
}

void Main::watchDirModified(QString dirpath) {
  slotLog << QString(__func__);
  if (!takeHotfolderLock()) return;
  qDebug("### Directory modified: %s", qPrintable(dirpath));
  QDir dir(dirpath);
  dir.setNameFilters(k_hot_filters);
  // hidden names are files still being made (the export plug-in renames them when whole)
  dir.setFilter(QDir::Files);
  dir.setSorting(QDir::Name);
  bool retry = false;
  QHash<QString, QPair<qint64, qint64>> seen;
  for (const QFileInfo &fi : dir.entryInfoList()) {
    const QString path = fi.filePath();
    qDebug("new image file found: '%s' (%d chars)", qPrintable(path), int(path.size()));
    if (path.isEmpty()) continue;
    const QByteArray native = QFile::encodeName(path);
    struct stat ls;
    // a link or a file of someone else stays where it is
    if (::lstat(native.constData(), &ls) != 0 || !S_ISREG(ls.st_mode) || ls.st_uid != ::getuid()) continue;
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat fs;
    if (fd < 0 || ::fstat(fd, &fs) != 0 || fs.st_ino != ls.st_ino || fs.st_dev != ls.st_dev) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    const bool idle = noWriters(fd);
    ::close(fd);
    const qint64 mtime = qint64(fs.st_mtim.tv_sec) * 1000000000LL + fs.st_mtim.tv_nsec;
    const QPair<qint64, qint64> now(qint64(fs.st_size), mtime);
    const bool steady = hotfolderSeen.contains(path) && hotfolderSeen.value(path) == now;
    seen.insert(path, now);
    if (!idle || !steady) {
      qDebug("file %s cannot be opened with exclusive access", qPrintable(path));
      retry = true;
      continue;
    }
    qDebug("open file: success!");
    const QString target = getSavePath(path, fi.suffix().toLocal8Bit().constData());
    if (target.isEmpty()) {
      // every numbered name is taken: retrying would not change that
      if (!hotfolderReported.contains(path)) {
        hotfolderReported.insert(path);
        qWarning("no free name in the cache folder for %s", qPrintable(path));
        if (errorMessage)
          errorMessage->showMessage(tr("The file %1 cannot be taken over: the cache folder has no free name for it.")
                                        .arg(path.toHtmlEscaped()));
      }
      continue;
    }
    qDebug("rename %s to %s", qPrintable(path), qPrintable(target));
    if (::rename(native.constData(), QFile::encodeName(target).constData()) != 0) {
      qDebug("renaming file failed: %s", qPrintable(path));
      QFile::remove(target);
      retry = true;
      continue;
    }
    seen.remove(path);
    const QString suffix = QFileInfo(target).suffix().toLower();
    int mode = 0;
    if (k_hot_images.contains(suffix)) mode = 2;
    else if (k_hot_documents.contains(suffix)) mode = 4098;
    QObject *loader = hotfolderTarget;
    if (!loader && hiresThread) loader = hiresThread->work;
    if (mode && loader)
      QMetaObject::invokeMethod(loader, "slot_loadExternalImage", Qt::QueuedConnection,
                                Q_ARG(QString, QFileInfo(target).absoluteFilePath()), Q_ARG(int, mode));
  }
  hotfolderSeen = seen;
  if (retry) {
    qDebug("reschedul single shot timer (%d)", 1);
    fileAccessTimer.setSingleShot(true);
    fileAccessTimer.start(1000);
  } else {
    // this pass saw every file: nothing waits for a retry
    fileAccessTimer.stop();
  }
}
