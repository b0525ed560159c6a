// test-labels: window
// The window's start and end: the windowed start without a printer, on a failing job and
// empty; files handed over early; the close question; the menus' and tool bar's keys.
#include <gtest/gtest.h>

#include "support/window_fixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <map>
#include <memory>

#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/engine/qvfilter.h"
#include "platform/win32_ui.h"

namespace {

using windowtest::window_test;

struct controller_test : window_test {
  std::unique_ptr<QGraphicsScene> scene_;
  QGraphicsScene *scene = nullptr;
  qvfilter_args args;
  void SetUp() override {
    window_test::SetUp();
    scene_ = std::make_unique<QGraphicsScene>();
    scene = scene_.get();
    qvfilter_default_args(&args);
  }
  void TearDown() override {
    scene_.reset();
    window_test::TearDown();
  }
  // the windowed start's result, and whether its event loop ran
  int run_window(bool *loop_ran) {
    *loop_ran = false;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
      // only the event loop closes the window: the start's own event passes do not
      if (QThread::currentThread()->loopLevel() == 0) return;
      *loop_ran = true;
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *mw = qobject_cast<myMainWindow *>(w)) mw->close();
    });
    guard.start(300);
    static char name[] = "OrvantisMosaicor";
    char *argv[] = {name, nullptr};
    int rc = run(1, argv, windowtest::application(), &args);
    guard.stop();
    return rc;
  }
};

TEST_F(controller_test, a_controller_that_never_became_ready_leaves_settings_alone) {
  const QString ini = data_dir() + "/settings.ini";
  orvtest::write_file(ini.toStdString(), "[General]\nmeasure=inch\nlastPrinter=kept\n");
  {
    Main m(scene, &args);
    // the remembered unit wins over the constructor's centimetres
    EXPECT_TRUE(m.inchAction->isChecked());
    EXPECT_EQ(Main::unitFactor, 1.0);
    m.cmAction->trigger();
    EXPECT_EQ(Main::unitFactor, 2.54);
  }
  EXPECT_EQ(orvtest::read_file(ini.toStdString()), "[General]\nmeasure=inch\nlastPrinter=kept\n");
}

TEST_F(controller_test, the_windowed_start_without_a_printer_warns_and_ends_without_its_loop) {
  args.no_arguments = 1;
  bool loop_ran = true;
  int rc = run_window(&loop_ran);
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(loop_ran);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, "Orvantis Mosaicor");
  EXPECT_NE(questions[0].text.find("No printer has been setup yet! Please add your printer first using the setup program."),
            std::string::npos);
  EXPECT_FALSE(QDir(data_dir() + "/cache").exists());
}

TEST_F(controller_test, a_job_that_cannot_start_shows_the_printing_error_once_and_ends) {
  add_printer();
  args.psfile = "/nonexistent/job.ps";
  args.printer = "Image Out";
  bool loop_ran = true;
  int rc = run_window(&loop_ran);
  EXPECT_LT(rc, 0);
  EXPECT_FALSE(loop_ran);
  ASSERT_EQ(questions.size(), 1u) << log_text();
  EXPECT_EQ(questions[0].title, "Orvantis - Printing Error");
  EXPECT_EQ(questions[0].text.rfind("Printing failed - Error=", 0), 0u) << questions[0].text;
}

TEST_F(controller_test, job_id_minus_one_runs_the_loop_without_job_or_threads) {
  args.jobid = -1;
  bool loop_ran = false;
  int rc = run_window(&loop_ran);
  EXPECT_TRUE(loop_ran);
  // closed without printing
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(args.configuration, nullptr);
  EXPECT_FALSE(QDir(data_dir() + "/cache").exists());
}

TEST_F(controller_test, files_handed_over_before_ready_load_afterwards_in_order) {
  add_printer();
  Main m(scene, &args);
  m.loadFile("/tmp/b.tif");
  m.loadFile("/tmp/a.tif");
  EXPECT_TRUE(m.loadedFiles.isEmpty());
  EXPECT_FALSE(m.ui.button_addFiles->isEnabled());
  ASSERT_EQ(m.initPrintjobClass(true, false), 0) << log_text();
  // a second call finds the job made and changes nothing
  printjob *first = m.job;
  EXPECT_EQ(m.initPrintjobClass(true, false), 0);
  EXPECT_EQ(m.job, first);
  ASSERT_EQ(m.initMainClass(), 0);
  EXPECT_EQ(m.loadedFiles, QStringList({"/tmp/b.tif", "/tmp/a.tif"}));
  EXPECT_TRUE(m.pendingFiles.isEmpty());
  EXPECT_TRUE(m.ui.button_addFiles->isEnabled());
  m.loadFile("/tmp/c.tif");
  EXPECT_EQ(m.loadedFiles.last(), "/tmp/c.tif");
}

TEST_F(controller_test, closing_an_unchanged_document_ends_at_once_and_a_changed_one_asks) {
  struct { int entries; std::vector<int> answers; size_t asked; } cases[] = {
      {0, {}, 0}, {1, {}, 0}, {2, {IDCANCEL, IDOK}, 2}};
  for (const auto &c : cases) {
    questions.clear();
    answer_with(c.answers);
    Main m(scene, &args);
    for (int i = 0; i < c.entries; ++i) m.undolist.append(undoentry());
    QTimer::singleShot(0, [&] { m.mainWindow.close(); });
    if (c.asked > 1) {
      QTimer::singleShot(100, [&] {
        // the first answer kept the window
        EXPECT_TRUE(m.mainWindow.isVisible());
        m.mainWindow.close();
      });
    }
    EXPECT_EQ(QCoreApplication::exec(), 1);
    ASSERT_EQ(questions.size(), c.asked) << c.entries;
    if (c.asked) {
      EXPECT_NE(questions[0].text.find("Exit without printing and discard changes?"), std::string::npos);
    }
  }
}

TEST_F(controller_test, the_last_window_closing_ends_with_whether_something_printed) {
  Main m(scene, &args);
  QTimer::singleShot(0, [&] { m.lastWinClosed(); });
  EXPECT_EQ(QCoreApplication::exec(), 1);
  Main::printingStarted = true;
  QTimer::singleShot(0, [&] { m.lastWinClosed(); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(controller_test, every_key_of_the_window_is_unique_and_fires_its_action) {
  Main m(scene, &args);
  // the print actions work without a job
  for (QAction *a : {m.printAction, m.printExitAction}) a->setEnabled(true);
  QApplication::setActiveWindow(&m.mainWindow);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&m.mainWindow));
  QList<QAction *> actions = m.mainWindow.findChildren<QAction *>();
  for (QMenu *menu : {m.editMenu, m.viewMenu, m.helpMenu}) actions += menu->actions();
  std::map<QString, QString> owner;
  int fired = 0;
  for (QAction *a : actions) {
    if (a->shortcut().isEmpty()) continue;
    const QString key = a->shortcut().toString();
    EXPECT_TRUE(owner.emplace(key, a->text()).second) << key.toStdString() << " twice: " << a->text().toStdString();
    // the tool bar's bare "+" and "-" are typed into whichever field has the focus; their
    // zoom steps are also the View menu's Ctrl++ and Ctrl+-
    if (!a->isVisible() || (key == "+" || key == "-")) continue;
    // each key reaches its action, also one that waits for a sheet or a selection
    a->setEnabled(true);
    QSignalSpy spy(a, &QAction::triggered);
    m.slotLog.clear();
    QTest::keySequence(&m.mainWindow, a->shortcut());
    EXPECT_EQ(spy.count(), 1) << key.toStdString() << " " << a->text().toStdString();
    EXPECT_FALSE(m.slotLog.isEmpty()) << key.toStdString();
    ++fired;
  }
  EXPECT_GE(fired, 15);
  // the view's rotation has a key of its own, the tool bar's object rotation keeps Ctrl+R
  EXPECT_EQ(m.ui.actionRotate->shortcut(), QKeySequence("Ctrl+R"));
  EXPECT_NE(m.rotateViewAction->shortcut(), QKeySequence("Ctrl+R"));
  m.slotLog.clear();
  m.ui.actionRotate->setEnabled(true);
  QTest::keySequence(&m.mainWindow, QKeySequence("Ctrl+R"));
  // the dispatcher hands the tool bar's rotation to the rotate command
  EXPECT_EQ(m.slotLog, QStringList({"tb_actionTriggered:actionRotate", "on_but_rotate_clicked"}));
  m.slotLog.clear();
  QTest::keySequence(&m.mainWindow, m.rotateViewAction->shortcut());
  EXPECT_EQ(m.slotLog, QStringList({"rotateCounterClockwise"}));
}

TEST_F(controller_test, the_program_refuses_a_job_start_without_its_file_and_unknown_arguments) {
  const QString program = qEnvironmentVariable("ORV_BINARY_ROOT") + "/mosaicor/app/OrvantisMosaicor";
  const QStringList cases[] = {{"job.ps"}, {"--bogus"}, {"--printer=Image Out"}, {"--jobname=x", "--copies=2"}};
  for (const QStringList &arguments : cases) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    ASSERT_TRUE(p.waitForFinished(60000)) << arguments.join(' ').toStdString();
    EXPECT_EQ(p.exitCode(), 2) << arguments.join(' ').toStdString();
    EXPECT_FALSE(p.readAllStandardError().isEmpty());
  }
}

}  // namespace
