// The dialogs the main window opens, behind one factory: the program's own, or a test's.
// Each run returns the dialog's result (QDialog::Accepted or QDialog::Rejected).
#pragma once

#include <QString>

class mainwin_class;

class config_dialogs {
 public:
  virtual ~config_dialogs() = default;
  // the add/edit printer wizard in one of its modes (0 add, 1 edit, 2 after a deletion,
  // 3 page sizes, 5 update before leaving or after an import, 6 update)
  virtual int run_addprinter(mainwin_class *window, int mode);
  virtual int run_toolbox(mainwin_class *window);
  virtual int run_pagesizes(mainwin_class *window);
  virtual int run_profiles(mainwin_class *window);
  // the colour-profile import of a package; *setup is 0 when the package could be opened
  virtual int run_addprofile(mainwin_class *window, const QString &path, int *setup);
  virtual int run_settings(mainwin_class *window);
};

// the program's factory
config_dialogs *default_config_dialogs();
