// The utility-command dialog: runs one item of a printer utility object on a thread of its
// own and shows what the utility writes into the progress pipe, which the GUI thread polls.
// One object runs one command.
#pragma once

#include <QDialog>
#include <QThread>
#include <atomic>

#include "core/utility/control.h"
#include "core/utility/utility_pipe.h"

namespace Ui {
class progress;
}
class QTimer;

class MyCommandThread : public QThread {
 public:
  MyCommandThread();
  void run() override;

  int item;
  // -1 while the utility call has not returned, then 0
  std::atomic<int> thread_result;
  // what the utility call returned
  std::atomic<int> utility_result;
  control_request *arguments;
  control *utility;
  HANDLE pipe;
};

class myIOCommand : public QDialog {
  Q_OBJECT

 public:
  explicit myIOCommand(QWidget *parent = nullptr);
  ~myIOCommand() override;

  // Runs utility item `item` with the arguments, whose pipe-name field gets the progress
  // pipe's name, and returns when the utility has ended: 0, -101 when cancelled, -1 when
  // the pipe could not be made (the utility does not run then). *result: the utility's
  // "RESULT" code, else its own failure, 0 for success; -101 after a cancel.
  int run_command(control *utility, const QString &title, int item, control_request *arguments, int *result);

  // the pipe's poll interval in milliseconds, and what a new dialog starts with
  int poll_interval;
  static int default_poll_interval;

 public Q_SLOTS:
  void myiofunc();
  void on_but_cancel_clicked();

 protected:
  // Escape and the window's close button cancel like the Cancel button
  void reject() override;

 private:
  void close_pipe();
  // reads the bytes waiting: 0 none is left, 1 the tick's share was read, -1 the writer
  // has gone
  int read_chunks();
  void handle_line(const char *line);
  // the utility has ended: what it wrote is read to the end and the dialog closes
  void finish_run();

  Ui::progress *form;
  HANDLE pipe;
  int connected;
  int loop_state;
  int result_code;
  int cancel_ticks;
  int pipe_ended;
  utility_lines partial;
  MyCommandThread thread;
  QTimer *timer;
};
