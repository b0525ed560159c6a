// The program's dialog factory. The profiles dialogs are not part of this build yet: each
// says so and counts as cancelled.
#include "core/os/core.h"
#include "configtool/config_dialogs.h"

#include <QDialog>

#include "configtool/addprinter.h"
#include "configtool/config_messages.h"
#include "configtool/mainwin.h"
#include "configtool/pagesize.h"
#include "configtool/settings.h"
#include "configtool/toolbox.h"
#include "platform/win32.h"

namespace {

// Builds each dialog on the stack, gives it the window's model and locale, and runs it modally, so
// a call returns once the dialog has closed and is destroyed with it. Dialogs that this build
// lacks go through one helper, which logs the fact, tells the user and reports a cancel.
int not_built(mainwin_class *window, const char *name) {
  char line[160];
  snprintf(line, sizeof line, "config_dialogs: the %s is not available in this build", name);
  g_os->errormessage_text(line);
  config_message(window && window->isVisible() ? window : nullptr,
                 QObject::tr("The %1 is not available in this version of Orvantis.").arg(name),
                 MB_OK | MB_ICONINFORMATION);
  return QDialog::Rejected;
}

}  // namespace

int config_dialogs::run_addprinter(mainwin_class *window, int mode) {
  // A hidden window, as in an --update run, is not used as parent; the dialog then stands alone.
  addprinter_class dialog(window && window->isVisible() ? window : nullptr);
  dialog.setSizeGripEnabled(true);
  dialog.setModal(true);
  // A failed setup counts as a cancel, and the dialog is never shown.
  if (dialog.setup(window->model(), window->locale(), mode) != 0) return QDialog::Rejected;
  return dialog.exec();
}
int config_dialogs::run_toolbox(mainwin_class *window) {
  toolbox_class dialog;
  dialog.setModal(true);
  // without its utility object the dialog still opens, with the buttons of its form
  dialog.setup(window->model(), window->locale());
  return dialog.exec();
}

int config_dialogs::run_pagesizes(mainwin_class *window) {
  pagesize_class dialog;
  dialog.setSizeGripEnabled(true);
  dialog.setModal(true);
  dialog.setup(window->model(), window->locale());
  return dialog.exec();
}
int config_dialogs::run_profiles(mainwin_class *window) { return not_built(window, "colour profiles dialog"); }
// With *setup at 1 the caller knows that no package was opened and starts no update run.
int config_dialogs::run_addprofile(mainwin_class *window, const QString &, int *setup) {
  *setup = 1;
  return not_built(window, "colour-profile import");
}
int config_dialogs::run_settings(mainwin_class *window) {
  ovsettings_class dialog(window && window->isVisible() ? window : nullptr);
  dialog.setModal(true);
  dialog.setup(window->model(), window->locale());
  // OK ends the dialog with 1
  return dialog.exec() == 1 ? QDialog::Accepted : QDialog::Rejected;
}

// The object is created on the first call and lasts until the program ends; callers borrow the
// pointer and must not delete it.
config_dialogs *default_config_dialogs() {
  static config_dialogs dialogs;
  return &dialogs;
}
