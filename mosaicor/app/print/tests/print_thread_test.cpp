// test-labels: printing threads
// The print in the refine thread: a job file printed through the engine to a spooler
// queue reports its start with the spooler's job and then its result; a printer that
// cannot be opened reports once and its job file goes; a cancel ends the print at its
// next progress call; the progress callback's page and answer.
#include <gtest/gtest.h>

#include "support/print_fixture.h"

#include <tiffio.h>

#include <QSignalSpy>
#include <QTest>

#include <filesystem>

#include "mosaicor/app/print/job_xml_writer.h"
#include "mosaicor/app/print/print_thread.h"
#include "mosaicor/app/sources/worker.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"
#include "platform/spooler.h"
#include "tools/testsupport/qt_tsan_suppressions.h"

namespace {

using printtest::layout;

// two pages of one by one and a half inches, a dark and a light one
const char k_job[] =
    "%!PS\n<< /PageSize [72 108] >> setpagedevice\n"
    "0.2 setgray 0 0 72 108 rectfill showpage\n"
    "0.8 setgray 0 0 72 108 rectfill showpage\n";

class print_thread_test : public printtest::print_test {
 protected:
  void SetUp() override {
    print_test::SetUp();
    std::string error;
    // the job's printer configuration, and the queue its output goes to
    ASSERT_EQ(platform::add_emulated_printer("name=Image Out\ndriver=Image_TIFF_Orvantis14000009\nport=FILE:", &error), 0)
        << error;
    ASSERT_EQ(platform::add_emulated_printer("name=Photo Queue\ndriver=Orvantis\n", &error), 0) << error;
    ps = file("job.ps", k_job);
    qvfilter_default_args(&args);
    args.psfile = ps.c_str();
    args.options = "PrinterDriver=Image_TIFF CustomPageSize=1000x1500 Resolution=150x150dpi";
    args.output_mode = QVFILTER_OUT_QUEUE;
    args.outprinter = "Photo Queue";
    args.jobname = "job";
    args.user = "user";
    args.printer = "Image Out";
    args.queue = "0009";
    args.copies = 1;
    ASSERT_EQ(job.init_from_job_args(&args), 0) << log_text();
    // as the window's start does: the job's printer configuration
    args.configuration = job.get_prefs_class();
    ASSERT_NE(args.configuration, nullptr) << log_text();
    sheets.doc.print_job = true;
    refine = new InputThread(&sheets.doc, &job, 3);
    refine->setObjectName("refine");
    refine->start();
  }
  void TearDown() override {
    if (refine) {
      stop_worker_threads(&refine, 1);
      delete refine;
    }
    job.free_classes();
    print_test::TearDown();
  }
  // the job file of `count` sheets, each with one page of the job
  std::string job_file(int count) {
    for (int i = 0; i < count; ++i) sheets.place(sheets.sheet(100, 150, 0), sheets.source(SOURCE_PRINTJOB, "", 100, 150, i % 2), 0, 0, 100, 150);
    const QString path = QString::fromStdString(root + "/print" + std::to_string(++files) + ".xml");
    job_xml_writer w(&sheets.doc);
    bool ok = w.open_job_file(path) && w.writeDocument(nullptr, 0, false);
    EXPECT_TRUE(w.close_job_file() && ok) << w.error_text().toStdString();
    return path.toStdString();
  }
  // what the window does: the refine thread takes the file and the job record and prints
  void print(const std::string &path) {
    worker *w = refine->work;
    w->post([w, path, this] {
      w->print_file = path;
      w->print_args = &args;
      w->print_job();
    });
  }
  static bool ended(const QSignalSpy &spy) { return !spy.isEmpty() && spy.last().at(1).toInt() == -1; }

  layout sheets;
  printjob job;
  qvfilter_args args;
  std::string ps;
  InputThread *refine = nullptr;
  int files = 0;
};

// The start report names the spooler's job before any page goes out; the end report
// carries the engine's result; the queue holds both pages.
TEST_F(print_thread_test, a_print_reports_its_spooler_job_and_then_its_result) {
  QSignalSpy finished(refine->work, &worker::signal_printing_finished);
  QSignalSpy progress(refine->work, &worker::print_progress);
  std::vector<int> order;  // 0: start report, 1: progress
  QObject::connect(refine->work, &worker::signal_printing_finished, [&](int, int) { order.push_back(0); });
  QObject::connect(refine->work, &worker::print_progress, [&](int, int, qulonglong) { order.push_back(1); });
  const std::string path = job_file(2);
  print(path);
  ASSERT_TRUE(printtest::wait_for([&] { return ended(finished); })) << log_text();
  ASSERT_EQ(finished.size(), 2) << log_text();
  EXPECT_EQ(finished[0].at(0).toInt(), 0);
  const int id = finished[0].at(1).toInt();
  EXPECT_GE(id, 1);
  const int result = finished[1].at(0).toInt();
  EXPECT_TRUE(result == 0 || result == QVFILTER_NO_FURTHER_PAGE) << result << log_text();
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), 0);
  EXPECT_EQ(sheets.doc.spooler_job_id, id);
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_EQ(progress.last().at(1).toInt(), 100);
  // the engine removes the job file once it has read it
  EXPECT_FALSE(std::filesystem::exists(path));

  platform::spool_state s = platform::spool_load();
  ASSERT_EQ(s.jobs.size(), 1u);
  EXPECT_EQ(s.jobs[0].id, DWORD(id));
  TIFF *t = TIFFOpen(s.jobs[0].spool_file.c_str(), "r");
  ASSERT_NE(t, nullptr) << s.jobs[0].spool_file;
  EXPECT_EQ(TIFFNumberOfDirectories(t), 2);
  uint32_t w = 0, h = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFClose(t);
  EXPECT_EQ(w, 150u);
  EXPECT_NEAR(double(h), 225, 1);
}

// Nothing prints: one report with the reason, no spooler job, and the job file is gone.
TEST_F(print_thread_test, a_printer_that_cannot_be_opened_reports_once_and_drops_the_file) {
  args.outprinter = "No Such Queue";
  QSignalSpy finished(refine->work, &worker::signal_printing_finished);
  QSignalSpy progress(refine->work, &worker::print_progress);
  const std::string path = job_file(1);
  print(path);
  ASSERT_TRUE(printtest::wait_for([&] { return ended(finished); }));
  // a late second report would show up while the thread finishes its call
  refine->work->post([] {});
  QTest::qWait(50);
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(finished[0].at(0).toInt(), RES_NO_FILE) << log_text();
  EXPECT_EQ(sheets.doc.spooler_job_id, -1);
  EXPECT_TRUE(progress.isEmpty());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(platform::spool_load().jobs.empty());
}

// The monitor's cancel reaches the engine at the next progress call: the print of many
// sheets stops on the first.
TEST_F(print_thread_test, a_cancel_ends_the_print_at_its_next_progress_call) {
  QSignalSpy finished(refine->work, &worker::signal_printing_finished);
  int highest_page = -1, reports = 0;
  QObject::connect(refine->work, &worker::print_progress, [&](int page, int, qulonglong) {
    highest_page = std::max(highest_page, page);
    if (++reports == 1) refine->work->print_cancel = 1;
  });
  print(job_file(20));
  ASSERT_TRUE(printtest::wait_for([&] { return ended(finished); })) << log_text();
  EXPECT_EQ(finished.last().at(0).toInt(), RES_USER_ABORT);
  EXPECT_LE(highest_page, 1);
  EXPECT_GE(reports, 1);
}

// The callback passes the page without the flag bit the engine may set, and asks for a
// stop only once the print was cancelled.
TEST_F(print_thread_test, the_progress_callback_reports_the_page_and_answers_the_cancel) {
  worker *w = refine->work;
  QSignalSpy progress(w, &worker::print_progress);
  EXPECT_EQ(WorkerThread::callback(w, 0x8003, 40, 1234), 1);
  EXPECT_EQ(WorkerThread::callback(w, 2, 60, 5678), 1);
  w->print_cancel = 1;
  EXPECT_EQ(WorkerThread::callback(w, 2, 80, 6000), -1);
  ASSERT_EQ(progress.size(), 3);
  EXPECT_EQ(progress[0].at(0).toInt(), 3);
  EXPECT_EQ(progress[0].at(1).toInt(), 40);
  EXPECT_EQ(progress[0].at(2).toULongLong(), 1234u);
  EXPECT_EQ(progress[1].at(0).toInt(), 2);
  EXPECT_EQ(w->last_print_percent, 80);
}

}  // namespace
