/*
 * Gives each test a machine with the sample printer descriptions and message boxes that are
 * recorded and answered from a queue. SetUp installs this first; new_model or new_model_with then
 * builds the configuration model, and new_window sets up a main window on it, so a model has to
 * exist before a window. The window keeps a plain pointer to that model, so it is dropped first
 * wherever the model is replaced or freed.
 */
#include "configtool/tests/support/window_fixture.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

#include "core/os/core.h"
#include "platform/answers.h"
#include "platform/win32.h"
#include "tools/testsupport/qt_application.h"

namespace configtest {

QApplication *application() { return orvtest::qt_application(); }

int recording_dialogs::run_addprinter(mainwin_class *, int mode) {
  calls.push_back("addprinter " + std::to_string(mode));
  return result;
}
int recording_dialogs::run_toolbox(mainwin_class *window) {
  calls.push_back("toolbox " + std::to_string(window->model()->get_selected_config()));
  return result;
}
int recording_dialogs::run_pagesizes(mainwin_class *) {
  calls.push_back("pagesizes");
  return result;
}
int recording_dialogs::run_profiles(mainwin_class *) {
  calls.push_back("profiles");
  return result;
}
// Clears *setup whatever the result, so the caller must pass a valid pointer.
int recording_dialogs::run_addprofile(mainwin_class *, const QString &path, int *setup) {
  calls.push_back("addprofile " + path.toStdString());
  *setup = 0;
  return result;
}
int recording_dialogs::run_settings(mainwin_class *) {
  calls.push_back("settings");
  return result;
}

void window_test::SetUp() {
  application();
  machine_test::SetUp();
  std::filesystem::create_directories(install_dir() + "/printers");
  std::filesystem::copy(orvtest::source_path("data/printers"), install_dir() + "/printers",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  // A question is recorded even when no answer is queued. With answers = {IDOK} and two questions,
  // the first gets IDOK and the second gets false, meaning no choice was made here. The lambda
  // holds this, so TearDown has to remove it.
  platform::set_answer_provider([this](const platform::question &q, platform::answer &a) {
    questions.push_back(q.title + ": " + q.text);
    if (answers.empty()) return false;
    a.choice = answers.front();
    answers.pop_front();
    return true;
  });
}

void window_test::TearDown() {
  window.reset();
  prefs.reset();
  platform::set_answer_provider({});
  // Put back what a test may have changed in the process, so that the next test does not inherit
  // it.
  setenv("PLATFORM_ADMIN", "1", 1);
  g_os->set_user_mode(0);
  machine_test::TearDown();
}

void window_test::new_model(int configs) {
  window.reset();
  prefs.reset(new prefs_class());
  ASSERT_EQ(prefs->open(1, 0, 0), 0);
  int epson = -1;
  for (int i = 0; i < prefs->get_driver_count(); ++i)
    if (std::string(prefs->get_driver(i)->name) == "Epson_StylusPhoto1400") epson = i;
  for (int i = 0; i < configs; ++i) {
    int out = -1;
    ASSERT_EQ(prefs->get_configs()->insert_config(-1, epson, &out, nullptr), 0);
    // nothing is waiting to be installed
    prefs->get_configs()->get_config(out)->changed = 0;
  }
  // as the start-up leaves it
  prefs->update_status_file();
  prefs->select_config(0);
}

// Starts from an empty model, so the inserted configuration is the only one.
void window_test::new_model_with(const std::string &model) {
  new_model(0);
  int driver = -1;
  for (int i = 0; i < prefs->get_driver_count(); ++i)
    if (model == prefs->get_driver(i)->name) driver = i;
  ASSERT_GE(driver, 0) << model;
  int out = -1;
  ASSERT_EQ(prefs->get_configs()->insert_config(-1, driver, &out, nullptr), 0);
  prefs->get_configs()->get_config(out)->changed = 0;
  ASSERT_EQ(prefs->select_config(out), 0);
}

// The fixture owns the window; the pointer dies with the next new_window, new model or TearDown.
mainwin_class *window_test::new_window(const QStringList &arguments, const QString &path) {
  window.reset(new mainwin_class());
  window->set_dialogs(&dialogs);
  window->set_arguments(arguments);
  EXPECT_EQ(window->setup(prefs.get(), &locale, application(), path), 0);
  return window.get();
}

void window_test::settle(int milliseconds) {
  QElapsedTimer t;
  t.start();
  do QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  while (t.elapsed() < milliseconds);
}

// Leaves the widget shown, so a test hides it afterwards if that matters.
void window_test::screenshot(QWidget *widget, const std::string &file_name) {
  widget->show();
  settle(20);
  const char *binary = getenv("ORV_BINARY_ROOT");
  const std::string dir = std::string(binary ? binary : ".") + "/configtool/screenshots";
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(widget->grab().save(QString::fromStdString(dir + "/" + file_name))) << file_name;
}

}  // namespace configtest
