// The program's dialog factory.
#include "core/os/core.h"
#include "configtool/config_dialogs.h"

#include <QDialog>

#include "configtool/addprinter.h"
#include "configtool/config_messages.h"
#include "configtool/mainwin.h"
#include "configtool/pagesize.h"
#include "configtool/profiles.h"
#include "configtool/profiles_addprofile.h"
#include "configtool/settings.h"
#include "configtool/toolbox.h"
#include "platform/win32.h"

int config_dialogs::run_addprinter(mainwin_class *window, int mode) {
  addprinter_class dialog(window && window->isVisible() ? window : nullptr);
  dialog.setSizeGripEnabled(true);
  dialog.setModal(true);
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
int config_dialogs::run_profiles(mainwin_class *window) {
  ProfilePrefs dialog;
  dialog.setModal(true);
  locale_ref *loc = window->locale();
  prefs_class *prefs = window->model();
  if (dialog.open(prefs, prefs->get_selected_config(), 0, loc ? *loc : nullptr) != 0) return QDialog::Rejected;
  return dialog.exec();
}
int config_dialogs::run_addprofile(mainwin_class *window, const QString &path, int *setup) {
  addprofile_class wizard;
  wizard.setSizeGripEnabled(true);
  *setup = wizard.setup(window->model(), window->locale(), path);
  if (*setup != 0) return QDialog::Rejected;
  return wizard.exec();
}
int config_dialogs::run_settings(mainwin_class *window) {
  ovsettings_class dialog(window && window->isVisible() ? window : nullptr);
  dialog.setModal(true);
  dialog.setup(window->model(), window->locale());
  // OK ends the dialog with 1
  return dialog.exec() == 1 ? QDialog::Accepted : QDialog::Rejected;
}

config_dialogs *default_config_dialogs() {
  static config_dialogs dialogs;
  return &dialogs;
}
