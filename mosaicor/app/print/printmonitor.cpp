// The print monitor dialog and its ink level bars.
#include "mosaicor/app/print/printmonitor.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLayout>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include <cstdlib>
#include <cstring>

#include "mosaicor/app/print/system_functions.h"
#include "mosaicor/app/sources/worker.h"
#include "platform/answers.h"
#include "platform/win32_ui.h"

// Shows the state of one print and lets the user cancel it. A timer calls setPrinterStatus() each
// second, which combines the spooler's word for the job, the status file read by
// read_status_file() and, when that file gave no message, the printer's own status word.
// slot_printing_progress() collects marks of bytes against page and percent, which the status
// file's count of printed bytes is later matched with. The dialog asks to be ended through
// signal_printdialog_finished(), with -1 after a cancel and 0 otherwise.
const ink_row k_ink_table[19] = {
    {0, "K", 0, 0, 0, 0},
    {1, "KP", 1, 0, 0, 0},
    {2, "K3", 2, 0x8888, 0x8888, 0x8888},
    {3, "Y", 3, 0xFFFF, 0xFFFF, 0},
    {4, "M", 4, 0xFFFF, 0, 0xFFFF},
    {5, "C", 5, 0, 0xFFFF, 0xFFFF},
    {6, "M2", 6, 0xFFFF, 0xBBBB, 0xFFFF},
    {7, "C2", 7, 0xBBBB, 0xFFFF, 0xFFFF},
    {8, "Y2", 8, 0xFFFF, 0xFFFF, 0x8888},
    {9, "R", 9, 0xFFFF, 0, 0},
    {10, "B", 10, 0, 0, 0xFFFF},
    {11, "G", 11, 0, 0xFFFF, 0},
    {12, "O", 12, 0xFFFF, 0xFFFF, 0xFFFF},
    {13, "K4", 13, 0xCCCC, 0xCCCC, 0xCCCC},
    {14, "OR", 14, 0xFFFF, 0x9999, 0},
    {15, "V", 15, 0x8888, 0, 0xDDDD},
    {16, "KR", 16, 0, 0, 0},
    {17, "KM", 17, 0, 0, 0},
    {18, "KG", 18, 0, 0, 0},
};

namespace {

// Indexed by the colour field of k_ink_table, so the order of both must stay in step. The macro
// just marks the texts; set_level() translates them when it builds the tooltip.
const char *const k_colour_names[19] = {
    QT_TRANSLATE_NOOP("inkframe", "Black"),         QT_TRANSLATE_NOOP("inkframe", "Photo Black"),
    QT_TRANSLATE_NOOP("inkframe", "Grey"),          QT_TRANSLATE_NOOP("inkframe", "Yellow"),
    QT_TRANSLATE_NOOP("inkframe", "Magenta"),       QT_TRANSLATE_NOOP("inkframe", "Cyan"),
    QT_TRANSLATE_NOOP("inkframe", "Light Magenta"), QT_TRANSLATE_NOOP("inkframe", "Light Cyan"),
    QT_TRANSLATE_NOOP("inkframe", "Light Yellow"),  QT_TRANSLATE_NOOP("inkframe", "Red"),
    QT_TRANSLATE_NOOP("inkframe", "Blue"),          QT_TRANSLATE_NOOP("inkframe", "Green"),
    QT_TRANSLATE_NOOP("inkframe", "Optimizer"),     QT_TRANSLATE_NOOP("inkframe", "Light Grey"),
    QT_TRANSLATE_NOOP("inkframe", "Orange"),        QT_TRANSLATE_NOOP("inkframe", "Violet"),
    QT_TRANSLATE_NOOP("inkframe", "Pigment Black"), QT_TRANSLATE_NOOP("inkframe", "Matte Black"),
    QT_TRANSLATE_NOOP("inkframe", "Glossy Black"),
};

// One bit of a status word and its untranslated text, which is translated at the moment it is
// shown.
struct status_label_row {
  uint32_t mask;
  const char *text;
};
// in this order: where several rows meet the printer's word, the last one is shown
const status_label_row k_status_labels[] = {
    {0x2, QT_TRANSLATE_NOOP("printmonitor", "Error")},
    {0x1, QT_TRANSLATE_NOOP("printmonitor", "Paused")},
    {0x4, QT_TRANSLATE_NOOP("printmonitor", "Deleting")},
    {0x8, QT_TRANSLATE_NOOP("printmonitor", "Paper jam")},
    {0x40, QT_TRANSLATE_NOOP("printmonitor", "Out of paper")},
    {0x4000, QT_TRANSLATE_NOOP("printmonitor", "Cover open")},
    {0x400, QT_TRANSLATE_NOOP("printmonitor", "Manual feed expected")},
    {0x2000, QT_TRANSLATE_NOOP("printmonitor", "Supplies low")},
    {0x80000, QT_TRANSLATE_NOOP("printmonitor", "Waiting")},
    {0x10, QT_TRANSLATE_NOOP("printmonitor", "Printing")},
    {0x20, QT_TRANSLATE_NOOP("printmonitor", "Offline")},
    {0x80, QT_TRANSLATE_NOOP("printmonitor", "Printing finished")},
    {0x100, QT_TRANSLATE_NOOP("printmonitor", "Job deleted")},
    {0x1000, QT_TRANSLATE_NOOP("printmonitor", "Completed")},
    {0x8000, QT_TRANSLATE_NOOP("printmonitor", "Cancelled")},
    {0x800, QT_TRANSLATE_NOOP("printmonitor", "Processing")},
    {0x100000, QT_TRANSLATE_NOOP("printmonitor", "Printing finished")},
};

// Indexed by the problem number setPrinterStatus() works out; 0 is no problem and has no text.
const char *const k_problems[4] = {nullptr, QT_TRANSLATE_NOOP("printmonitor", "Out of paper"),
                                   QT_TRANSLATE_NOOP("printmonitor", "Error"), QT_TRANSLATE_NOOP("printmonitor", "Offline")};

// the window of a status file is trusted from two seconds ahead (clocks differ a little)
// to fifteen seconds back
constexpr qint64 k_fresh_ahead = 2;
constexpr qint64 k_fresh_back = 15;

// When platform::ask() returns true its choice is taken and no box opens. Otherwise exec() runs an
// event loop of its own, so the poll timer goes on firing while the question is open.
int ask_yes_no(QWidget *parent, const QString &title, const QString &text) {
  platform::question q;
  q.kind = "messagebox";
  q.title = title.toStdString();
  q.text = text.toStdString();
  q.flags = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
  platform::answer a;
  if (platform::ask(q, a, IDNO)) return a.choice;
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
}

// a decimal integer of the file, 0 when it is none
int level_of(const char *text) {
  if (!text) return 0;
  char *end = nullptr;
  long v = strtol(text, &end, 10);
  // The whole text has to be a number: "850" gives 850, but "85%" and an empty text give 0.
  if (end == text || *end) return 0;
  // A value out of range becomes 0; it is not cut to the limit.
  return v < -100000 || v > 100000 ? 0 : int(v);
}

}  // namespace

// Compares the whole code with case: "M2" gives 6, "m2" gives -1, and so does a null code.
int ink_id_of_code(const char *code) {
  for (const ink_row &r : k_ink_table)
    if (code && strcmp(code, r.code) == 0) return r.id;
  return -1;
}

// ---------------------------------------------------------------- inkframe

inkframe::inkframe(QWidget *parent) : QFrame(parent) {}

// Call this before set_level(), which builds the tooltip from the ink stored here.
void inkframe::set_ink(int id) { ink = id; }

void inkframe::set_level(int percent) {
  level = percent;
  int colour = ink >= 0 && ink < 19 ? k_ink_table[ink].colour : -1;
  QString name = colour >= 0 && colour < 19 ? tr(k_colour_names[colour]) : tr("Color");
  setToolTip(tr("%1 = %2%").arg(name).arg(level));
}

void inkframe::paintEvent(QPaintEvent *event) {
  QFrame::paintEvent(event);
  // The filled part in pixels, drawn from the bottom with a margin of 2 on each side. At height
  // 104 and level 50 it is 52, so the bar starts at y = 54 and is 48 high.
  const int b = height() * level / 100;
  if (width() <= 0 || b <= 0) return;
  QColor c(Qt::white);
  // The table holds 16 bits per channel and QColor takes 8 here: 0xBBBB becomes 0xBB. An unknown
  // ink stays white.
  if (ink >= 0 && ink < 19) c = QColor(k_ink_table[ink].red >> 8, k_ink_table[ink].green >> 8, k_ink_table[ink].blue >> 8, 255);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRect(2, height() - b + 2, width() - 4, b - 4);
}

// ---------------------------------------------------------------- printmonitor

printmonitor::printmonitor(QWidget *parent, bool exit_after, const QString &title, int pages, const QString &status_path,
                           const QString &queue, const QString &output, const QString &printer, docstate *doc,
                           InputThread *thread)
    : QDialog(parent),
      status_file_path(status_path),
      total_pages(pages > 0 ? pages : 1),
      exit_after_printing(exit_after),
      job_title(title),
      queue_number(queue),
      output_printer(output),
      printer_name(printer),
      document(doc),
      print_thread(thread) {
  ui.setupUi(this);
  // names of jobs, printers and the printer's own messages are shown as they are
  for (QLabel *l : {ui.label_printername, ui.label_progress, ui.label_status}) l->setTextFormat(Qt::PlainText);
  setPrinterStatus();
  poll_timer = new QTimer(this);
  poll_timer->setInterval(1000);
  connect(poll_timer, &QTimer::timeout, this, &printmonitor::timerevent);
  poll_timer->start();
  setWindowTitle(output_printer);
  // Cancel opens with the print button; close opens from setPrinterStatus() once all is spooled or
  // the print has failed.
  ui.but_cancel->setEnabled(false);
  ui.but_close->setEnabled(false);
  ui.frame_inklevels->hide();
  setPrinterStatus();
  adjustSize();
  QCoreApplication::processEvents();
  // The minimum is taken while the ink frame is hidden and after the pending layout events have
  // run, so it fits the small form of the window.
  setMinimumSize(size());
  qDebug("minimum Height = %d", height());
  // Set after both calls of setPrinterStatus(), which may write to the same label.
  ui.label_progress->setText(tr("Preparing to print"));
  ui.label_printername->setText(tr("Job: '") + job_title + "'");
}

printmonitor::~printmonitor() {
  poll_timer->stop();
  // The timer and the bars have Qt parents too; deleting a child takes it off its parent's list,
  // so it is not deleted twice.
  delete poll_timer;
  qDeleteAll(ink_bars);
  ink_bars.clear();
  marks.clear();
}

// Looks for a row whose mask equals the argument, so it takes a single bit: 0x10 gives "Printing",
// while 0x30 gives "unknown".
QString printmonitor::get_ovstatus_message(uint32_t mask) {
  QString text = tr("unknown");
  for (const status_label_row &r : k_status_labels) {
    if (r.mask == mask) {
      text = tr(r.text);
      break;
    }
  }
  qDebug("get_ovstatus_message[%d]=%s", int(mask), qPrintable(text));
  return text;
}

void printmonitor::on_but_print_clicked() {
  qDebug("print clicked");
  ui.but_cancel->setEnabled(true);
  Q_EMIT signal_print_job();
}

void printmonitor::on_but_cancel_clicked() {
  if (ask_yes_no(this, tr("Orvantis Mosaicor"), tr("Do you really want to cancel the print job?")) == IDYES)
    cancel_print_job(0x8000);
}

void printmonitor::cancel_print_job(int status) {
  // a second cancel would delete a job that is no longer this print's
  if (cancelled) return;
  cancelled = true;
  qDebug("dialog cancelled - status=%x", status);
  // The engine sees this at its next progress call: WorkerThread::callback() then returns -1,
  // which stops the print.
  if (print_thread) print_thread->work->print_cancel = 1;
  // A negative id means that no spooler job is known, so there is nothing to delete.
  if (spooler_job_id >= 0) delete_spooler_job(output_printer.toUtf8().constData(), spooler_job_id);
  ui.but_cancel->setEnabled(false);
  Q_EMIT signal_printdialog_finished(-1);
}

void printmonitor::on_but_close_clicked() { Q_EMIT signal_printdialog_finished(0); }

void printmonitor::on_but_spoolerwindow_clicked() { open_spooler_window(output_printer.toUtf8().constData()); }

void printmonitor::timerevent() {
  setPrinterStatus();
  QCoreApplication::processEvents();
}

void printmonitor::slot_printing_finished(int, qulonglong) { qDebug("PRINTMONITOR::SLOT_PRINTING_FINISHED"); }

void printmonitor::slot_printing_progress(int page, int percent, qulonglong size) {
  // The marks are kept in the order they arrive; read_status_file() takes them from the front as
  // the printer catches up.
  marks.append({uint64_t(size), page, percent});
  qDebug("slot_printing_progress page:%d / %d size:%d / stacksize:%d", page, percent, int(size), int(marks.size()));
  current_page = page;
  current_percent = percent;
  // With a negative page, percent carries a failure code, which the next setPrinterStatus() turns
  // into the error display.
  if (page < 0) error_code = percent;
}

void printmonitor::closeEvent(QCloseEvent *event) {
  // once everything is spooled, the print has failed or it was cancelled, there is nothing
  // left to cancel: the frame closes the window as its close button does
  if (percent_spooled >= 100 || error_code != 0 || cancelled) {
    QDialog::closeEvent(event);
    // cancel_print_job() has already sent -1; a 0 after it would report a normal end.
    if (!cancelled) on_but_close_clicked();
    return;
  }
  if (ask_yes_no(this, tr("Orvantis Print Job Preview"),
                 tr("The document has not yet been completely sent to the spooler - do you want to cancel the print job?")) !=
      IDYES) {
    // Any answer but yes keeps the window open and the print running.
    event->ignore();
    return;
  }
  cancel_print_job(0x8000);
  event->accept();
}

void printmonitor::setPrinterStatus() {
  QString message;
  // The states are 1 spooling, 2 waiting, 3 printing, 4 deleting and 5 gone from the spooler. The
  // problem is an index into k_problems.
  int state = 1, problem = 0;
  double progress = 0;
  qDebug("setPrinterStatus:: percent spooled = %d", percent_spooled);
  if (percent_spooled >= 100) {
    qDebug("setPrinterstatus::enable close button");
    ui.but_close->setEnabled(true);
  }
  // The share of the bar one page takes: 25 for four pages. The constructor keeps total_pages at 1
  // or more, so this never divides by zero.
  const double per_page = double(100.0f / float(total_pages));
  const QByteArray printer = output_printer.toUtf8();
  if (spooler_job_id >= 0) {
    char text[256];
    int s = get_spooler_job_status(printer.constData(), spooler_job_id, text, sizeof text);
    // No answer counts as a word without bits, which the rules below read as no change once the
    // job is past spooling.
    if (s == -1) s = 0;
    qDebug("Spooler Message for job #%d is: %s (status:0x%x)", spooler_job_id, text, unsigned(s));
    if (s & MONITOR_STATUS_WAITING) {
      message = "Job is waiting";
      // The rest of a waiting word is the job's place in the queue.
      int position = s & ~int(MONITOR_STATUS_WAITING);
      if (position > 0) message += QString(" position = %1)").arg(position);
      state = 2;
      finished_count = 0;
    } else {
      // The first match wins: a word of 0x14 has the bits for deleting and printing, and gives
      // state 4.
      state = (s & MONITOR_STATUS_GONE) ? 5 : (s & 0x4) ? 4 : (s & (0x10 | 0x80)) ? 3 : 1;
      problem = (s & 0x40) ? 1 : (s & 0x20) ? 3 : (s & 0x2) ? 2 : 0;
      // A word without a state bit does not throw the display back to spooling: after state 3, a
      // word of 0 stays 3.
      if (state == 1 && last_state >= 2) state = last_state;
      if (state == 3) {
        message = get_ovstatus_message(0x10);
        finished_count = 0;
      } else if (state == 4) {
        message = get_ovstatus_message(0x4);
        finished_count = 0;
      } else if (state == 5) {
        message = tr("Printing finished");
        // Fires from the sixth poll in a row that finds the job gone, about five seconds after the
        // first; any other state resets the count.
        if (++finished_count > 5) Q_EMIT signal_printdialog_finished(0);
      } else {
        finished_count = 0;
      }
    }
    if (state == 1) message = tr("Spooling page %1/%2").arg(current_page + 1).arg(total_pages);
  }
  // Runs after the state is settled, because the page text is added in state 3 alone, and before
  // the message is shown, because it may extend it.
  const bool status_set = read_status_file(state, per_page, &message, &progress);
  if (!status_set) {
    char text[256];
    int word = get_spooler_printer_status(printer.constData(), spooler_job_id, text, sizeof text);
    if (word != -1)
      for (const status_label_row &r : k_status_labels)
        if (uint32_t(word) & r.mask) ui.label_status->setText(QStringLiteral("Status: ") + tr(r.text));
  }
  if (state == 1) {
    // While spooling, the progress comes from the engine's callback: page index 2 at 40 percent
    // with 25 per page gives 50 + 10 = 60.
    progress = double(int(current_page * per_page + current_percent * per_page / 100));
    qDebug("pageprogress = %f percent=%d", progress, current_percent);
  }
  last_state = state;
  if (problem > 0) message += QStringLiteral(" - ") + tr(k_problems[problem]);
  // In the other states a progress of 0 means nothing is known, so the bar keeps its place.
  if (state == 1 || state == 3 || progress > 0.5) ui.progressBar->setValue(int(progress));
  if (error_code != 0) {
    message = tr("ERROR: printing failed!");
    ui.label_progress->setText(message);
    ui.but_cancel->setEnabled(false);
    // the print has ended: the window can be closed
    ui.but_close->setEnabled(true);
    // Without this the next poll would go on working on a print that has ended.
    poll_timer->stop();
  }
  if (!message.isEmpty()) ui.label_progress->setText(message);
}

// The ink levels are used whatever the file's age, the messages only from a fresh file, and the
// job's numbers only when the job id matches. Returns true only when a message was put in the
// status label, so the caller knows whether to ask the printer instead.
bool printmonitor::read_status_file(int state, double per_page, QString *message, double *progress) {
  const QByteArray path = status_file_path.toUtf8();
  qDebug("setPrinterStatus::openStatusFile Name=%s", path.constData());
  if (status_file.open(path.constData()) != 0) return false;
  bool fresh = false, status_set = false;
  if (status_file.find_section("Status") == 0) {
    const char *stamp = status_file.getitemstring("TimeStamp");
    QDateTime when = QDateTime::fromString(QString::fromUtf8(stamp ? stamp : ""), "dd-MM-yyyy hh:mm:ss");
    if (when.isValid()) {
      qint64 age = when.secsTo(now());
      // The age is positive for a stamp in the past: 14 seconds back is fresh, 15 is not, and 2
      // seconds ahead (-2) still is.
      fresh = age >= -k_fresh_ahead && age < k_fresh_back;
      if (fresh) qDebug("Time is less than 15 seconds in the past");
      else qDebug("printerstatus is NOT valid - Time is more than 15 seconds in the past: %d seconds", int(age));
    }
  }
  if (status_file.find_section("Ink") == 0) {
    int count = 0;
    for (const char *item = status_file.first_item(); item && count < 127; item = status_file.next_item()) {
      if (strncmp(item, "Ink_", 4) != 0) continue;
      int id = ink_id_of_code(item + 4);
      if (id < 0) continue;
      int value = level_of(status_file.first_param());
      // Bars are reused from poll to poll by position, and a new one is made only when the file
      // names more inks than before.
      if (count >= ink_bars.size()) {
        auto *bar = new inkframe(ui.frame_inks);
        bar->setFrameShape(QFrame::Box);
        bar->setFrameShadow(QFrame::Raised);
        bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        bar->setMinimumWidth(20);
        ui.frame_inks->layout()->addWidget(bar);
        ink_bars.append(bar);
      }
      inkframe *bar = ink_bars[count++];
      bar->set_ink(id);
      // The file counts in tenths of a percent: 850 is shown as 85.
      bar->set_level(value / 10);
      bar->show();
    }
    // bars of inks this poll did not name would show old levels
    for (int i = count; i < ink_bars.size(); ++i) ink_bars[i]->hide();
    ui.frame_inks->layout()->invalidate();
    ui.frame_inks->update();
    ink_levels_shown = true;
  } else {
    qDebug("OpenError:%d", 1);
  }
  // isVisibleTo() also answers rightly while the dialog itself is not shown yet. Resizing only on
  // a change leaves the user's window size alone at the other polls.
  if (ui.frame_inklevels->isVisibleTo(this) != ink_levels_shown) {
    ui.frame_inklevels->setVisible(ink_levels_shown);
    adjustSize();
  }
  if (fresh) {
    if (status_file.find_section("Messages") == 0) {
      int best = -1;
      QString text;
      for (const char *item = status_file.first_item(); item; item = status_file.next_item()) {
        // Takes Message0 to Message4 and nothing longer, such as Message12. The highest digit wins
        // wherever it stands in the file.
        if (strncmp(item, "Message", 7) != 0 || item[7] < '0' || item[7] > '4' || item[8]) continue;
        int digit = item[7] - '0';
        if (digit > best) {
          best = digit;
          const char *p = status_file.first_param();
          text = QString::fromUtf8(p ? p : "");
        }
      }
      if (best >= 0) {
        ui.label_status->setText(QStringLiteral("Status: ") + text);
        status_set = true;
      }
    } else {
      qDebug("Messages not found");
    }
  }
  if (status_file.find_section("Job") == 0) {
    // -123 stands for a missing entry; -1 would match a spooler_job_id that is not known yet.
    int size = -1, printed = -1, job_id = -123;
    status_file.getitemint("Size", &size);
    if (status_file.getitemint("Printed", &printed) != 0) qDebug("no Printed entry found");
    status_file.getitemint("JobId", &job_id);
    if (job_id == spooler_job_id && size >= 0) {
      if (printed >= 0 && size != 0) *progress = double(int(float(printed) / float(size) * 100 + 0.5f));
      if (state == 3) {
        const uint64_t done = uint64_t(int64_t(printed));
        int page = 0, percent = 0;
        // Finds the last mark the printed bytes have passed. With marks at 1000, 2000 and 3000
        // bytes and 2500 printed, the first is dropped and the second gives page and percent. It
        // stays at the front, so the next poll finds it again.
        while (marks.size() > 1) {
          if (done > marks[0].bytes) {
            page = marks[0].page;
            percent = marks[0].percent;
          }
          if (done <= marks[1].bytes) break;
          marks.removeFirst();
        }
        *message += tr(" Page %1/%2 (%3%)").arg(page + 1).arg(total_pages).arg(percent);
        *progress = double(int(percent * per_page / 100 + page * per_page));
      }
    }
  }
  status_file.close();
  return status_set;
}
