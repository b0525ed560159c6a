// A fresh machine with the sample printers, a configuration model of three printers, the
// main window on it with a recording dialog factory and scripted message-box answers.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "configtool/config_dialogs.h"
#include "configtool/mainwin.h"
#include "core/config/prefs.h"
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

class window_test : public orvtest::machine_test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // a new model with the given number of Epson configurations
  void new_model(int configs);
  // a new window on the model, set up with the command line (program name first)
  mainwin_class *new_window(const QStringList &arguments = {"OrvantisConfig"}, const QString &path = {});
  // lets the queued slots and file watches run
  void settle(int milliseconds = 50);
  // the message boxes asked so far, and the answers the next ones get (IDOK, IDCANCEL)
  std::vector<std::string> questions;
  std::deque<int> answers;

  std::unique_ptr<prefs_class> prefs;
  std::unique_ptr<mainwin_class> window;
  locale_ref locale = nullptr;
  recording_dialogs dialogs;
};

}  // namespace configtest
