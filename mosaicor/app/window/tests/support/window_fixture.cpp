/*
 * Builds the surroundings a window needs in a test: one offscreen Qt application for the whole
 * process, and for each test its own home folders and scripted replies to questions. SetUp runs
 * the base class first because the folders lie under its root, then sets the XDG variables and the
 * application's names, from which data_dir() is derived. TearDown withdraws the replies before the
 * base cleans up.
 */
#include "window_fixture.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>

#include "mosaicor/app/window/mainclass.h"
#include "platform/spooler.h"
#include "platform/win32_ui.h"
#include "tools/testsupport/qt_tsan_suppressions.h"
#include "tools/testsupport/scripted_answers.h"

namespace windowtest {

myApplication &application() {
  static myApplication *app = [] {
    // Qt picks its platform while the application is constructed, so the variable has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps referring to argc and argv for as long as it lives, hence the statics.
    static int argc = 1;
    static char name[] = "window_test";
    static char *argv[] = {name, nullptr};
    return new myApplication(argc, argv);
  }();
  return *app;
}

void window_test::SetUp() {
  render_test::SetUp();
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(root + "/home/data"));
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(root + "/home/cache"));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(root + "/home/config"));
  application();
  QCoreApplication::setApplicationName("Orvantis");
  QCoreApplication::setOrganizationName("Kalmoor");
  QDir().mkpath(data_dir());
  // This flag is static in Main and would otherwise carry over from the test before.
  Main::printingStarted = false;
  orvtest::script_answers(questions, choices);
}

void window_test::TearDown() {
  // The provider works on this object's questions and choices, so it has to go before they do.
  platform::set_answer_provider(nullptr);
  engine_test::TearDown();
}

void window_test::add_printer() {
  std::string error;
  ASSERT_EQ(platform::add_emulated_printer("name=Image Out\ndriver=Image_TIFF_Orvantis14000009\nport=FILE:", &error), 0)
      << error;
}

void window_test::answer_with(std::vector<int> c) { choices = std::move(c); }

QString window_test::data_dir() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

}  // namespace windowtest

// fontconfig keeps its configuration's allocations to the end of the process
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
