// Adding image, PDF and PostScript files to the document through the file dialog.
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>

#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/window/mainclass.h"

// Hands each chosen file to the worker's load queue, in the order the dialog returns them. A
// cancelled dialog leaves lastFilePath as it was.
void Main::on_button_addFiles_clicked() {
  slotLog << QString(__func__);
  QFileDialog dialog(&mainWindow, QString(), QString(), QString());
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilter(
      "Images/PDF (*.bmp *.png *.xpm *.jpg *.jpeg *.tiff *.tif *.pdf *.gif *.ps *.eps *.BMP *.PNG *.JPG *JPEG *.jpe *.PNG "
      "*.TIFF *.PS *.EPS);;All files(*)");
  if (!lastFilePath.isEmpty()) dialog.setDirectory(lastFilePath);
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList files = dialog.selectedFiles();
  lastFilePath = dialog.directory().absolutePath();
  dialog.close();
  for (const QString &file : files) {
    // the closed dialog goes from the screen before loading starts
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // Lower case first, so that "A.PDF" gets the same mode as "a.pdf". The type is judged by the
    // suffix alone, not by the file's content.
    const QString suffix = QFileInfo(file).suffix().toLower();
    const int mode = suffix == "pdf" || suffix == "eps" || suffix == "ps" ? 4096 : 0;
    slotLog << QString("addFile %1 %2").arg(mode).arg(file);
    // Without a worker thread the file is logged and passed over.
    if (refineThread) refineThread->work->queue_load(file, mode);
  }
}
