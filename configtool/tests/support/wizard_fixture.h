// The printer wizard on the window fixture's machine and model: opening it in a mode,
// typing into its fields and waiting on a condition while its timers and runs go on.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <functional>
#include <memory>

#include "configtool/addprinter.h"
#include "configtool/tests/support/window_fixture.h"
#include "ui_window_addprinter.h"

namespace configtest {

class wizard_test : public window_test {
 protected:
  void TearDown() override {
    wizard.reset();
    window_test::TearDown();
  }
  addprinter_class *open_wizard(int mode) {
    wizard.reset(new addprinter_class());
    EXPECT_EQ(wizard->setup(prefs.get(), &locale, mode), 0);
    return wizard.get();
  }
  Ui::window_addprinter *f() const { return wizard->form(); }
  // a field's text as typed, then the end of its editing
  static void type(QLineEdit *entry, const char *text) {
    entry->setText(QString::fromUtf8(text));
    Q_EMIT entry->editingFinished();
  }
  // false when the condition did not come about within the limit
  static bool wait_until(const std::function<bool()> &condition, int limit_ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
      if (t.elapsed() > limit_ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
  }
  std::unique_ptr<addprinter_class> wizard;
};

}  // namespace configtest
