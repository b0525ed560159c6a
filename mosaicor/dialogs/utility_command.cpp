// The utility-command dialog and its thread.
#include "mosaicor/dialogs/utility_command.h"

#include <QProgressBar>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"
#include "mosaicor/dialogs/locale_texts.h"
#include "ui_progress.h"

namespace {

// cancel ticks after which a utility that goes on is named in the log
const int cancel_patience = 50;
// reads of one tick at most, so that a writer that never pauses cannot hold the GUI thread
const int reads_per_tick = 64;

}  // namespace

int myIOCommand::default_poll_interval = 900;

MyCommandThread::MyCommandThread()
    : item(0), thread_result(-1), utility_result(0), arguments(nullptr), utility(nullptr), pipe(nullptr) {}

void MyCommandThread::run() {
  qDebug("Thread started...");
  utility_result = utility ? utility->printer_control(item, arguments) : RES_BAD_DATA;
  thread_result = 0;
}

myIOCommand::myIOCommand(QWidget *parent)
    : QDialog(parent),
      poll_interval(default_poll_interval),
      form(new Ui::progress),
      pipe(nullptr),
      connected(0),
      loop_state(-1),
      result_code(0),
      cancel_ticks(0),
      pipe_ended(0),
      timer(nullptr) {
  Q_INIT_RESOURCE(dialogs_img);
  form->setupUi(this);
  // what the utility writes is text, never markup
  form->label_progress_status->setTextFormat(Qt::PlainText);
  form->label_progress_title->setTextFormat(Qt::PlainText);
}

myIOCommand::~myIOCommand() {
  // run_command returns only after the utility's end; this keeps a dialog that is torn
  // down another way from taking the thread's objects with it
  thread.wait();
  close_pipe();
  delete form;
}

void myIOCommand::close_pipe() {
  if (!pipe) return;
  disconnect_utility_pipe(pipe);
  close_handle(pipe);
  pipe = nullptr;
}

int myIOCommand::run_command(control *utility, const QString &title, int item, control_request *arguments, int *result) {
  cancel_ticks = 0;
  if (result) *result = -1;
  thread.item = item;
  thread.arguments = arguments;
  thread.utility = utility;
  thread.thread_result = -1;
  loop_state = -1;
  result_code = 0;

  char name[260];
  if (!arguments || create_utility_pipe(&pipe, name) != 0) {
    // without its pipe the run is not started: its progress could go to someone else's
    qDebug("CreateNamedPipe failed");
    qDebug("IO: loopresult=%d / threadresult = %d / resultcode = %d", loop_state, thread.thread_result.load(), result_code);
    return -1;
  }
  orv_format(arguments->progress_pipe, sizeof arguments->progress_pipe, "%s", name);
  thread.pipe = pipe;
  qDebug("start PipeHandle=%p", pipe);
  form->label_progress_counter->setText("0%");
  form->label_progress_status->setText("unknown");
  form->label_progress_title->setText(title);

  thread.start(QThread::InheritPriority);
  qDebug("Thread running: %d", thread.isRunning() ? 1 : 0);
  if (thread.isFinished()) {
    // ended before the dialog could show: what it wrote still counts
    finish_run();
  } else {
    form->label_progress_counter->setText("0%");
    form->progressBar->setRange(0, 100);
    form->progressBar->setValue(0);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &myIOCommand::myiofunc);
    timer->start(poll_interval);
    exec();
    timer->stop();
  }
  close_pipe();
  qDebug("waiting for Thread to end");
  thread.wait();
  qDebug("Thread finished");
  const int ret = loop_state == 0 ? -101 : 0;
  qDebug("IO: loopresult=%d / threadresult = %d / resultcode = %d", loop_state, thread.thread_result.load(), result_code);
  if (result) {
    if (loop_state == 0)
      *result = -101;
    else
      *result = result_code != 0 ? result_code : thread.utility_result.load();
  }
  return ret;
}

void myIOCommand::on_but_cancel_clicked() {
  if (loop_state == 0) return;
  loop_state = 0;
  qDebug("Cancelled");
  form->label_progress_status->setText(QString::fromLatin1(g_locale_strings.get_text(115, "cancelling...")));
}

void myIOCommand::reject() {
  if (thread.isFinished() || !thread.isRunning())
    QDialog::reject();
  else
    on_but_cancel_clicked();
}

void myIOCommand::myiofunc() {
  if (loop_state == 0) {
    // the closed pipe makes the utility's next write fail, which stops it; its objects
    // are the caller's, so the dialog stays until it has ended
    close_pipe();
    qDebug("cancelled ... waiting for thread to finish");
    if (thread.wait(1)) {
      done(QDialog::Rejected);
      return;
    }
    if (++cancel_ticks == cancel_patience + 1)
      g_os->errormessage("myIOCommand: the utility has not ended %d ticks after the cancel; waiting for it", cancel_ticks);
    return;
  }
  if (thread.isFinished()) {
    finish_run();
    return;
  }
  if (!connected) {
    const int rc = connect_utility_pipe(pipe);
    if (rc == 0) connected = 1;
    if (rc != 1) loop_state = 1;
    return;
  }
  // the end of the pipe closes the dialog once the utility call has returned too
  if (!pipe_ended) read_chunks();
}

int myIOCommand::read_chunks() {
  char chunk[UTILITY_LINE_SIZE];
  for (int i = 0; i < reads_per_tick; ++i) {
    const int n = read_pipe_chunk(pipe, chunk, partial.room());
    if (n == 0) return 0;
    if (n < 0) {
      loop_state = 1;
      pipe_ended = 1;
      qDebug("--Pipe Error:%d", n);
      // a last line without its line end is still the writer's
      if (const char *rest = partial.rest()) handle_line(rest);
      return -1;
    }
    qDebug("--Got %d chars", n);
    partial.add(chunk, n);
    while (const char *line = partial.next()) {
      if (partial.cut()) g_os->errormessage("myIOCommand: a progress line longer than %d bytes was cut", UTILITY_LINE_SIZE - 1);
      handle_line(line);
    }
  }
  return 1;
}

void myIOCommand::finish_run() {
  if (pipe && !pipe_ended) {
    if (!connected && connect_utility_pipe(pipe) == 0) connected = 1;
    // the writer closed its end before the utility call returned: read it to the end
    if (connected)
      while (read_chunks() == 1) {
      }
    pipe_ended = 1;
    if (const char *rest = partial.rest()) handle_line(rest);
  }
  if (isVisible()) done(QDialog::Accepted);
}

void myIOCommand::handle_line(const char *line) {
  qDebug("received message: '%s'", line);
  // the line is data of the log entry, never its format
  char entry[UTILITY_LINE_SIZE + 4];
  orv_format(entry, sizeof entry, "%s\r\n", line);
  g_os->printlog_text(entry);
  char word[128];
  int number = 0, code = 0;
  const int kind = utility_pipe::parse_line(line, word, sizeof word, &number, &code);
  if (kind == 0) return;
  if (kind == 2) {
    qDebug("Resultcode:%d\n", code);
    result_code = code;
    return;
  }
  form->label_progress_status->setText(QString::fromLatin1(word));
  if (kind == 3) {
    form->progressBar->setValue(number);
    form->progressBar->repaint();
    qDebug("Value = %d", number);
    form->label_progress_counter->setText(QString::asprintf("%d%%", number));
  }
}
