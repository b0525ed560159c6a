// The window's print action: the pages chosen, the XML job file, the print monitor and
// the print in the refine thread, and the two reports of the print thread.
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"
#include "core/config/prefs.h"

#include "mosaicor/app/window/mainclass.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "mosaicor/app/print/job_xml_writer.h"
#include "mosaicor/app/print/printmonitor.h"
#include "mosaicor/app/print/system_functions.h"
#include "mosaicor/app/sources/worker.h"
#include "platform/win32_ui.h"

namespace {

// One number of a range part: true with its value (0 for an empty element, as for text
// that is no number); false for a number no int holds.
bool range_number(const QString &text, int *value) {
  const QString t = text.trimmed();
  *value = 0;
  if (t.isEmpty()) return true;
  bool digits = std::all_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); });
  bool ok = false;
  int v = t.toInt(&ok);
  if (ok) *value = v;
  return ok || !digits;
}

QString notice(const QString &what) { return QString("<b>%1:</b><br/>").arg(QObject::tr("Notice")) + what; }

}  // namespace

int Main::parsePageSelection(const QString &range, signed char *selection, int pageCount, int mode) {
  if (pageCount <= 0) return 0;
  std::fill(selection, selection + pageCount, 0);
  const QStringList parts = range.split(',');
  for (int n = 0; n < parts.size(); ++n) {
    // an empty part and a number past an int name no page
    if (parts[n].trimmed().isEmpty()) continue;
    const QStringList elements = parts[n].split('-');
    int a = 0, b = 0;
    if (!range_number(elements[0], &a) || (elements.size() > 1 && !range_number(elements[1], &b))) continue;
    int first = std::max(a - 1, 0);
    int last = first;
    if (elements.size() > 1) {
      last = b - 1;
      if (last < 0 && first <= pageCount - 1) last = pageCount - 1;
      if (last >= 0 && last < first) std::swap(first, last);
      qDebug("Parse substr #%d: %d-%d", n, first + 1, last + 1);
    } else {
      qDebug("Parse substr #%d: %d", n, first + 1);
    }
    for (int i = first; i <= last && i < pageCount; ++i) {
      int number = i + 1;
      if (mode == 0 || (mode == 1 && (number & 1)) || (mode == 2 && !(number & 1))) selection[i] = 1;
    }
  }
  int count = 0;
  QString list;
  for (int i = 0; i < pageCount; ++i) {
    if (selection[i] <= 0) continue;
    ++count;
    list += QString::number(i + 1) + ",";
  }
  qDebug("Nubmer of pages to print: %d", count);
  qDebug("Pages to print: %s", qPrintable(list));
  return count;
}

void Main::printFailed(const QString &text) {
  qWarning("print action: %s", qPrintable(text));
  window_question(&mainWindow, MB_ICONERROR, QString("%1 %2").arg("Orvantis", tr("Mosaicor")),
                  QString("<b>%1:</b><br/>").arg(tr("Error")) + text.toHtmlEscaped(), false);
}

void Main::on_but_print_clicked(int actionid) {
  qDebug("Print button pressed");
  prefs_class *c = args ? args->configuration : nullptr;
  if (c) qDebug("number of copies = %d", c->get_item_value(66));
  // one print at a time: the monitor of the last one is still open
  if (printMonitor || printPhase != 0) return;
  const int pageCount = document.pages.size();
  QByteArray selection(pageCount + 1, 0);
  auto *bytes = reinterpret_cast<signed char *>(selection.data());
  const QString range = ui.checkPrintRange->isChecked() ? ui.edit_printrange->text() : QStringLiteral("1-");
  const int count = parsePageSelection(range, bytes, pageCount, ui.comboPages->currentIndex() & 3);
  if (count == 0) {
    window_question(&mainWindow, MB_ICONWARNING, QString("%1 %2").arg("Orvantis", tr("Mosaicor")),
                    notice(tr("No pages are available or selected for printing")), false);
    return;
  }
  const bool reversed = ui.checkReverseOrder->isChecked();
  qDebug("Order: %s", reversed ? "reversed" : "normal");
  // without a printer nothing is written
  if (!job || !refineThread) {
    qWarning("print action: no print job facade, nothing printed");
    return;
  }
  // every printed sheet stacks as the screen does: by z value, equal values as placed
  for (int i = 0; i < pageCount; ++i)
    if (bytes[i] > 0)
      std::stable_sort(document.pages[i]->objects.begin(), document.pages[i]->objects.end(),
                       [](const pageobject *a, const pageobject *b) { return a->z < b->z; });

  // a new file of this print in the window's private folder
  if (!mainClassReady || !cacheDir.exists()) {
    printFailed(tr("The folder for the print job file is missing."));
    return;
  }
  const QString path = new_job_file_path(cacheDir);
  qDebug("Writing XML file: %s", qPrintable(path));
  {
    job_xml_writer writer(&document);
    bool ok = writer.open_job_file(path);
    ok = ok && writer.writeDocument(bytes, pageCount, reversed);
    ok = writer.close_job_file() && ok;
    if (!ok) {
      QFile::remove(path);
      printFailed(writer.error_text());
      return;
    }
  }

  const char *queue = c ? c->get_item_strval(9) : nullptr;
  QString title = QString("%1 Print job").arg("Orvantis");
  JobInfo *info = job->get_job_info();
  QString number, output;
  if (info) {
    number = QString::fromUtf8(info->printer_number ? info->printer_number : "");
    output = QString::fromUtf8(info->output_queue ? info->output_queue : "");
    qDebug("JobInfo::Driver: %s", info->driver_name ? info->driver_name : "");
    qDebug("Queue Name: %s", info->printer_name ? info->printer_name : "");
    if (info->job_name && info->job_name[0]) title = QString::fromUtf8(info->job_name);
  }
  char *status = job->get_status_file_path();
  const QString statusPath = QString::fromUtf8(status ? status : "/var/spool/orvantis");
  free(status);

  printJobFile = path;
  printPhase = 1;
  printMonitor = new printmonitor(&mainWindow, actionid == 15, title, count, statusPath, number, output,
                                  QString::fromUtf8(queue ? queue : ""), &document, refineThread);
  // the monitor closing is no end of the program: the print's end decides
  printMonitor->setAttribute(Qt::WA_QuitOnClose, false);
  qDebug("get status finished - status path = %s", qPrintable(statusPath));
  connect(printMonitor, &printmonitor::signal_print_job, this, &Main::slot_print_job);
  connect(printMonitor, &printmonitor::signal_printdialog_finished, this, &Main::slot_printdialog_finished);
  printMonitor->setModal(true);
  printMonitor->show();
  printMonitor->on_but_print_clicked();
  if (actionid == 15) {
    inputThread->work->stop = true;
    hiresThread->work->stop = true;
    mainWindow.hide();
  }
  qDebug("exec dialog start");
}

void Main::slot_print_job() {
  qRegisterMetaType<qulonglong>("ULONG64");
  if (!printMonitor || !refineThread || !job) return;
  connect(refineThread->work, &worker::print_progress, printMonitor, &printmonitor::slot_printing_progress,
          Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
  worker *w = refineThread->work;
  const std::string file = QFile::encodeName(printJobFile).toStdString();
  qvfilter_args *a = args;
  w->post([w, file, a] {
    w->print_file = file;
    w->print_args = a;
    w->print_job();
  });
}

void Main::printing_finished(int result, int jobID) {
  if (result == QVFILTER_NO_FURTHER_PAGE) result = 0;
  // the first report of a print with the printer open is its start (a file output has no
  // spooler job, so its id is -1 there too)
  if (printPhase == 1 && result == 0) {
    printPhase = 2;
    printingStarted = true;
    qDebug("PRINTING_STARTED - JobID = %d Statuspath=%s", jobID, qPrintable(document.status_file_path));
    if (printMonitor) {
      printMonitor->spooler_job_id = document.spooler_job_id;
      printMonitor->status_file_path = document.status_file_path;
    }
    return;
  }
  qDebug("PRINTING_FINISHED");
  qDebug("slot printing finished - result = %d / queue=%d", result, jobID);
  printPhase = 0;
  printResult = result;
  if (result == 0) printedOnce = true;
  // a print that failed or was cancelled has not printed
  printingStarted = printedOnce;
  if (printMonitor) {
    if (result != 0) {
      printMonitor->slot_printing_progress(-1, result, 0);
    } else {
      qDebug("Spooling finished!!!");
      printMonitor->percent_spooled = 100;
    }
  }
  qDebug("slot printing_finished from thread: %p", static_cast<void *>(QThread::currentThread()));
  if (result == -1 && printMonitor) {
    bool exit_after = printMonitor->exit_after_printing;
    printMonitor->deleteLater();
    printMonitor = nullptr;
    if (exit_after) QCoreApplication::exit(result);
  }
}

void Main::slot_printdialog_finished(int status) {
  if (!printMonitor) return;
  // a cancel while the print runs: its end report closes the monitor
  if (status == -1 && printPhase != 0) return;
  bool exit_after = printMonitor->exit_after_printing;
  printMonitor->deleteLater();
  printMonitor = nullptr;
  if (exit_after) QCoreApplication::exit(status == -1 ? -1 : printResult);
}

void Main::trimMemory() {
  char text[1024];
  uint64_t available = get_memory_status(text, sizeof text);
  qDebug("%s", text);
  if (available == 0 || available >= 768) return;
  for (image *img : document.images) {
    bool shown = false;
    if (curPageShown >= 0 && curPageShown < document.pages.size())
      for (const pageobject *o : document.pages[curPageShown]->objects) shown = shown || o->img == img;
    if (shown) continue;
    for (image_tile &t : img->tiles) {
      t.pixmap = QPixmap();
      t.staged = QImage();
      t.dpi = 0;
    }
  }
  available = get_memory_status(text, sizeof text);
  if (available < 384) qDebug("VirtMem is still short: %d", int(available));
}
