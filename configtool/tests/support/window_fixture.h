// A fresh machine with the sample printers, a configuration model of three printers, the
// main window on it with a recording dialog factory and scripted message-box answers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "configtool/config_dialogs.h"
#include "configtool/mainwin.h"
#include "core/config/prefs.h"
#include "tools/testsupport/form_walker.h"
#include "tools/testsupport/machine_fixture.h"

namespace configtest {

QApplication *application();

// records every dialog the window opens; the results are the test's
struct recording_dialogs : config_dialogs {
  int run_addprinter(mainwin_class *, int mode) override;
  int run_toolbox(mainwin_class *window) override;
  int run_pagesizes(mainwin_class *) override;
  int run_profiles(mainwin_class *) override;
  int run_addprofile(mainwin_class *, const QString &path, int *setup) override;
  int run_settings(mainwin_class *) override;

  std::vector<std::string> calls;  // "addprinter 6", "toolbox 1" (the selection), ...
  int result = 0;                  // QDialog::Rejected unless a test says otherwise
};

// what the form built by the generated class (Ui) on a Form lacks against its form table
template <class Ui, class Form = QDialog>
QStringList form_faults(const QString &table_path) {
  QString error;
  const QJsonObject table = formtest::load_table(table_path, &error);
  if (!error.isEmpty()) return {error};
  Form form;
  Ui ui;
  ui.setupUi(&form);
  formtest::walker w;
  w.top = &form;
  w.walk_form(table);
  return w.faults;
}

// Runs `open`, which shows a modal dialog of class D and returns when it ends, and does
// `work` on that dialog once it is the active modal window; false when none came (whatever
// modal window there is then is closed, so that the test goes on).
template <class D>
bool with_modal(const std::function<void()> &open, const std::function<void(D *)> &work) {
  bool seen = false;
  int tries = 0;
  std::function<void()> look = [&]() {
    if (auto *d = qobject_cast<D *>(QApplication::activeModalWidget())) {
      seen = true;
      work(d);
    } else if (++tries < 200) {
      QTimer::singleShot(10, look);
    } else if (QWidget *w = QApplication::activeModalWidget()) {
      w->close();
    }
  };
  QTimer::singleShot(0, look);
  open();
  return seen;
}

class window_test : public orvtest::machine_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // a new model with the given number of Epson configurations
  void new_model(int configs);
  // a new model with one configuration of the named printer model, selected
  void new_model_with(const std::string &model);
  // a new window on the model, set up with the command line (program name first)
  mainwin_class *new_window(const QStringList &arguments = {"OrvantisConfig"}, const QString &path = {});
  // lets the queued slots and file watches run
  void settle(int milliseconds = 50);
  // a picture of the widget, shown, for a person to look at (build/.../configtool/screenshots)
  void screenshot(QWidget *widget, const std::string &file_name);
  // the message boxes asked so far, and the answers the next ones get (IDOK, IDCANCEL)
  std::vector<std::string> questions;
  std::deque<int> answers;

  std::unique_ptr<prefs_class> prefs;
  std::unique_ptr<mainwin_class> window;
  locale_ref locale = nullptr;
  recording_dialogs dialogs;
};

}  // namespace configtest
