// The print monitor: the modal dialog that starts a print of the window, polls the
// spooler and the printer's status file once a second and shows the progress, the
// printer's state and its ink levels until the job is done or cancelled.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QFrame>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

#include "core/os/ini.h"
#include "ui_printmonitor.h"

class InputThread;
class QTimer;
struct docstate;

// One ink of the status file: its code after "Ink_", its colour name and its colour.
struct ink_row {
  int id;
  const char *code;
  int colour;
  uint16_t red, green, blue;
};
extern const ink_row k_ink_table[19];
// the ink table's id of a code, -1 for a code it does not know
int ink_id_of_code(const char *code);

// One ink level bar.
class inkframe : public QFrame {
  Q_OBJECT
 public:
  explicit inkframe(QWidget *parent = nullptr);
  void set_ink(int id);
  // the level in percent; the tool tip names the ink and the level
  void set_level(int percent);
  int ink = 0;
  int level = 0;

 protected:
  void paintEvent(QPaintEvent *event) override;
};

class printmonitor : public QDialog {
  Q_OBJECT
 public:
  printmonitor(QWidget *parent, bool exit_after_printing, const QString &job_title, int total_pages,
               const QString &status_file_path, const QString &queue_number, const QString &output_printer,
               const QString &printer_name, docstate *document, InputThread *print_thread);
  ~printmonitor() override;

  // one poll of the spooler and the status file
  void setPrinterStatus();
  // stops the print and deletes its spooler job (once), then reports -1
  void cancel_print_job(int status);
  // the text of the status label row whose mask is exactly mask, "unknown" for none
  QString get_ovstatus_message(uint32_t mask);

  int spooler_job_id = -1;
  QString status_file_path;
  int total_pages;
  int percent_spooled = 0;
  bool exit_after_printing;
  bool ink_levels_shown = false;
  int error_code = 0;
  int current_page = 0, current_percent = 0;
  Ui_printmonitor ui;
  ini_class status_file;
  QString job_title;
  QString queue_number;
  QString output_printer;
  QString printer_name;
  QTimer *poll_timer = nullptr;
  QList<inkframe *> ink_bars;
  int last_state = 0;
  int finished_count = 0;
  struct progress_mark {
    uint64_t bytes;
    int page;
    int percent;
  };
  QList<progress_mark> marks;
  docstate *document;
  InputThread *print_thread;
  bool cancelled = false;
  // the time the status file's time stamp is compared with (the tests set their own)
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

 Q_SIGNALS:
  void signal_print_job();
  // 0 done (the dialog may go), -1 cancelled
  void signal_printdialog_finished(int status);

 public:
  // starts the print (the form has no print button: the window presses it)
  void on_but_print_clicked();

 public Q_SLOTS:
  void on_but_cancel_clicked();
  void on_but_close_clicked();
  void on_but_spoolerwindow_clicked();
  void timerevent();
  void slot_printing_finished(int result, qulonglong jobID);
  void slot_printing_progress(int page, int percent, qulonglong size);

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  // the status file's part of a poll; true when its messages set the status line
  bool read_status_file(int state, double per_page, QString *message, double *progress);
};
