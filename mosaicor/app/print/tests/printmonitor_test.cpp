// test-labels: printing
// The print monitor over the spooler and the printer's status file: which messages count
// and when a file is too old, the ink level bars, the job's road to its end, the printer's
// problems, the spooling progress and a failed print, cancelling and closing, the form.
#include <gtest/gtest.h>

#include "support/print_fixture.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <filesystem>

#include "mosaicor/app/print/printmonitor.h"
#include "platform/spooler.h"
#include "tools/testsupport/form_walker.h"

namespace {

using printtest::k_queued;
using printtest::set_queue;

const char k_queue[] = "Photo Queue";
const QDateTime k_written(QDate(2024, 3, 9), QTime(14, 30, 5));

class printmonitor_test : public printtest::print_test {
 protected:
  void SetUp() override {
    print_test::SetUp();
    std::string error;
    ASSERT_EQ(platform::add_emulated_printer(std::string("name=") + k_queue + "\ndriver=Orvantis\n", &error), 0) << error;
    status_path = config_dir() + "/status/printer0009.sta";
    std::filesystem::create_directories(config_dir() + "/status");
  }
  // a monitor of a four-page print on the queue, its clock seconds after the file's time stamp
  std::unique_ptr<printmonitor> monitor(int job_id = -1, qint64 seconds_after = 1) {
    auto m = std::make_unique<printmonitor>(nullptr, false, "holiday.ps", 4, QString::fromStdString(status_path), "0009",
                                            k_queue, k_queue, &doc, nullptr);
    m->spooler_job_id = job_id;
    m->now = [seconds_after] { return k_written.addSecs(seconds_after); };
    return m;
  }
  // a status file as the language monitor writes it, its sections given whole
  void status_file(const std::string &sections) {
    orvtest::write_file(status_path, "[Orvantis_Printer_Status]\nVersion=\"V010a\"\n[Status]\nPrinterName=\"Photo\"\n"
                                     "TimeStamp=\"09-03-2024 14:30:05\"\n" + sections);
  }
  static std::vector<inkframe *> shown_bars(printmonitor &m) {
    std::vector<inkframe *> shown;
    for (inkframe *b : m.ink_bars)
      if (!b->isHidden()) shown.push_back(b);
    return shown;
  }
  std::string status_path;
  docstate doc;
};

// The highest message of a fresh file is the status line; a file from fifteen seconds
// back or more than two seconds ahead is stale, and the printer's spooler state shows.
TEST_F(printmonitor_test, the_status_file_counts_only_while_it_is_fresh) {
  ASSERT_TRUE(set_queue(k_queue, PRINTER_STATUS_PAUSED, k_queued, {}));
  status_file("[Messages]\nMessage0=\"Ready\"\nMessage3=\"Ink low: <b>Cyan</b>\"\nMessage9=\"not a slot\"\n");
  const struct {
    qint64 seconds_after;
    const char *status;
  } rows[] = {{0, "Status: Ink low: <b>Cyan</b>"}, {14, "Status: Ink low: <b>Cyan</b>"}, {15, "Status: Paused"},
              {-2, "Status: Ink low: <b>Cyan</b>"}, {-3, "Status: Paused"}, {3600, "Status: Paused"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.seconds_after);
    auto m = monitor(-1, r.seconds_after);
    m->ui.label_status->setText("");
    m->setPrinterStatus();
    EXPECT_EQ(m->ui.label_status->text().toStdString(), r.status);
    EXPECT_EQ(m->ui.label_status->textFormat(), Qt::PlainText);
  }
  // no file: the spooler's word
  std::filesystem::remove(status_path);
  auto m = monitor();
  m->setPrinterStatus();
  EXPECT_EQ(m->ui.label_status->text().toStdString(), "Status: Paused");
}

// One bar a known ink, its level in tenths of a percent; a later file with fewer inks
// leaves no bar showing an old level.
TEST_F(printmonitor_test, ink_bars_show_the_known_inks_of_the_last_poll) {
  status_file("[Ink]\nInk_KP=875\nInk_Unknown=300\nInk_C=500\nInk_K2=100\nInk_Maintenance1=50\nInk_Y=abc\n");
  auto m = monitor();
  m->setPrinterStatus();
  std::vector<inkframe *> bars = shown_bars(*m);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[0]->ink, ink_id_of_code("KP"));
  EXPECT_EQ(bars[0]->level, 87);
  EXPECT_EQ(bars[0]->toolTip().toStdString(), "Photo Black = 87%");
  EXPECT_EQ(bars[1]->toolTip().toStdString(), "Cyan = 50%");
  // a level that is no number is none
  EXPECT_EQ(bars[2]->toolTip().toStdString(), "Yellow = 0%");
  EXPECT_FALSE(m->ui.frame_inklevels->isHidden());

  status_file("[Ink]\nInk_M=420\n");
  m->setPrinterStatus();
  bars = shown_bars(*m);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0]->toolTip().toStdString(), "Magenta = 42%");
  EXPECT_EQ(m->ink_bars.size(), 3);
}

// A job that left the spooler is done on the sixth poll that finds it gone; seen printing
// in between, the count starts again.
TEST_F(printmonitor_test, a_job_gone_from_the_spooler_ends_the_monitor_after_six_polls) {
  ASSERT_TRUE(set_queue(k_queue, 0, k_queued, {JOB_STATUS_PRINTING}));
  auto m = monitor(1);
  QSignalSpy finished(m.get(), &printmonitor::signal_printdialog_finished);
  m->setPrinterStatus();
  EXPECT_EQ(m->ui.label_progress->text().toStdString(), "Printing");
  ASSERT_TRUE(set_queue(k_queue, 0, k_queued, {}));
  for (int i = 0; i < 3; ++i) m->setPrinterStatus();
  EXPECT_EQ(m->ui.label_progress->text().toStdString(), "Printing finished");
  ASSERT_TRUE(set_queue(k_queue, 0, k_queued, {JOB_STATUS_PRINTING}));
  m->setPrinterStatus();
  ASSERT_TRUE(set_queue(k_queue, 0, k_queued, {}));
  for (int i = 0; i < 5; ++i) m->setPrinterStatus();
  EXPECT_TRUE(finished.isEmpty());
  m->setPrinterStatus();
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(finished[0].at(0).toInt(), 0);
}

// The job's problem follows its progress line; of the printer's state the last row that
// applies is shown; a job waiting behind others says its place.
TEST_F(printmonitor_test, the_printers_problems_and_state_are_shown) {
  const struct {
    const char *what;
    DWORD printer_status;
    std::vector<DWORD> jobs;
    int job;
    const char *progress, *status;
  } rows[] = {
      {"out of paper while spooling", PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_ERROR,
       {JOB_STATUS_PAPEROUT | JOB_STATUS_ERROR}, 1, "Spooling page 1/4 - Out of paper", "Status: Out of paper"},
      {"an error while printing", PRINTER_STATUS_PRINTING | PRINTER_STATUS_ERROR, {JOB_STATUS_PRINTING}, 1,
       "Printing - Error", "Status: Printing"},
      {"offline", PRINTER_STATUS_OFFLINE, {0}, 1, "Spooling page 1/4 - Offline", "Status: Offline"},
      {"waiting behind two jobs", 0, {JOB_STATUS_PRINTING, 0, 0}, 3, "Job is waiting position = 3)", ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(set_queue(k_queue, r.printer_status, k_queued, r.jobs));
    auto m = monitor(r.job);
    m->ui.label_status->setText("");
    m->setPrinterStatus();
    EXPECT_EQ(m->ui.label_progress->text().toStdString(), r.progress);
    EXPECT_EQ(m->ui.label_status->text().toStdString(), r.status);
  }
}

// While spooling the bar follows the engine's page and line progress; a failed print
// says so, stops polling and lets the window be closed.
TEST_F(printmonitor_test, spooling_progress_and_a_failed_print) {
  ASSERT_TRUE(set_queue(k_queue, 0, k_queued, {0}));
  auto m = monitor(1);
  m->ui.but_cancel->setEnabled(true);
  m->slot_printing_progress(1, 50, 1000);
  m->setPrinterStatus();
  EXPECT_EQ(m->ui.progressBar->value(), 37);
  EXPECT_EQ(m->ui.label_progress->text().toStdString(), "Spooling page 2/4");
  EXPECT_FALSE(m->ui.but_close->isEnabled());
  EXPECT_TRUE(m->poll_timer->isActive());

  m->slot_printing_progress(-1, -5, 0);
  m->setPrinterStatus();
  EXPECT_EQ(m->ui.label_progress->text().toStdString(), "ERROR: printing failed!");
  EXPECT_TRUE(m->ui.but_close->isEnabled());
  EXPECT_FALSE(m->ui.but_cancel->isEnabled());
  EXPECT_FALSE(m->poll_timer->isActive());
}

// Closing the frame before everything is spooled asks first (No is the default): No keeps
// the print, Yes cancels it once and deletes its spooler job. Once spooled, or after a
// failure, the frame closes the window like its close button and the job prints on.
TEST_F(printmonitor_test, closing_the_frame_cancels_only_an_unfinished_print_and_only_once) {
  ASSERT_TRUE(set_queue(k_queue, 0, k_queued, {0}));
  auto m = monitor(1);
  QSignalSpy finished(m.get(), &printmonitor::signal_printdialog_finished);
  answer_with({IDNO});
  QCloseEvent keep;
  QCoreApplication::sendEvent(m.get(), &keep);
  EXPECT_FALSE(keep.isAccepted());
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].flags, unsigned(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
  EXPECT_TRUE(finished.isEmpty());
  EXPECT_EQ(platform::spool_load().jobs.size(), 1u);

  answer_with({IDYES});
  QCloseEvent stop;
  QCoreApplication::sendEvent(m.get(), &stop);
  EXPECT_TRUE(stop.isAccepted());
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(finished[0].at(0).toInt(), -1);
  EXPECT_TRUE(platform::spool_load().jobs.empty());
  EXPECT_FALSE(m->ui.but_cancel->isEnabled());
  // a second cancel, and a frame close after it, neither ask nor report again
  ASSERT_TRUE(set_queue(k_queue, 0, k_queued, {0}));
  m->cancel_print_job(0x8000);
  QCloseEvent again;
  QCoreApplication::sendEvent(m.get(), &again);
  EXPECT_TRUE(again.isAccepted());
  EXPECT_EQ(finished.size(), 1);
  EXPECT_EQ(questions.size(), 2u);
  EXPECT_EQ(platform::spool_load().jobs.size(), 1u);

  for (bool failed : {false, true}) {
    SCOPED_TRACE(failed);
    auto done = monitor(1);
    QSignalSpy closed(done.get(), &printmonitor::signal_printdialog_finished);
    if (failed) done->slot_printing_progress(-1, -5, 0);
    else done->percent_spooled = 100;
    QCloseEvent close;
    QCoreApplication::sendEvent(done.get(), &close);
    EXPECT_TRUE(close.isAccepted());
    ASSERT_EQ(closed.size(), 1);
    EXPECT_EQ(closed[0].at(0).toInt(), 0);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(platform::spool_load().jobs.size(), 1u);
  }
}

// The dialog is built as its form table says, with the monitor's own first states.
TEST_F(printmonitor_test, the_dialog_follows_its_form) {
  auto m = monitor();
  QString error;
  const QJsonObject table =
      formtest::load_table(qEnvironmentVariable("ORV_SOURCE_ROOT") + "/mosaicor/app/print/printmonitor.json", &error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  formtest::walker w;
  w.top = m.get();
  w.walk_form(table);
  // the monitor's own changes: its texts and title set at start, its size fitted to them
  QStringList faults;
  for (const QString &f : w.faults)
    if (!f.startsWith("label_progress: text") && !f.startsWith("label_printername: text") &&
        !f.startsWith("(top): window size") && !f.startsWith("(top): windowTitle") &&
        !f.startsWith("(top): minimumSize"))
      faults << f;
  EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
  EXPECT_EQ(m->windowTitle().toStdString(), k_queue);
  EXPECT_EQ(m->ui.label_printername->text().toStdString(), "Job: 'holiday.ps'");
  EXPECT_EQ(m->ui.label_progress->text().toStdString(), "Preparing to print");
  EXPECT_FALSE(m->ui.but_cancel->isEnabled());
  EXPECT_FALSE(m->ui.but_close->isEnabled());
  EXPECT_TRUE(m->ui.frame_inklevels->isHidden());
}

}  // namespace
