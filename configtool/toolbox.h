// The printer utilities: the utilities dialog with one button per kind of function, and
// the step dialog that one button opens, which lists the printer's items of that kind and
// runs the chosen one (a head alignment step by step) through the utility-command dialog.
#pragma once

#include <QDialog>
#include <QString>

#include "core/raster/control_request.h"
#include "mosaicor/dialogs/locale_texts.h"

class control;
class prefs_class;
class QLabel;
class QLineEdit;
class QPushButton;
class QSignalMapper;
namespace Ui {
class toolbox;
class toolbox2;
}

// utility types of the items (control_item::type)
enum {
  UTILITY_INKLEVELS = 1,
  UTILITY_NOZZLECHECK = 2,
  UTILITY_CLEANING = 3,
  UTILITY_TESTPAGE = 5,
  UTILITY_ALIGNMENT = 6,
};

#define MAX_TOOLBOX_OPTIONS 15

// The words of the utility's request block that the step dialog reads and fills.
enum {
  TOOLBOX_WORD_VALUES = 1,   // the entered values, 1 to 15
  TOOLBOX_WORD_DONE = 17,
  TOOLBOX_WORD_NEXT = 18,    // 0 next sheet, 1 enter values, 4 printed for checking, 6 finished
  TOOLBOX_WORD_COUNT = 20,   // how many values are asked for
  TOOLBOX_WORD_LABELS = 21,  // a character code 65 to 90 (A to Z), else a number
  TOOLBOX_WORD_MINIMA = 37,
  TOOLBOX_WORD_MAXIMA = 53,
  TOOLBOX_WORD_STEP = 81,    // 0 before an alignment starts
};

class toolbox2_class : public QDialog {
  Q_OBJECT

 public:
  explicit toolbox2_class(QWidget *parent = nullptr);
  ~toolbox2_class() override;

  // 0 when the printer has an item of the type (the dialog is then run), 1 when it has
  // none (said in a message), -4 without memory, else the utility's opening error
  int setup(prefs_class *model, locale_ref *locale, int type);
  // shows the current page: 0, or -999 when the utility asks for more than 15 values
  int put_window();
  // runs the chosen item once and goes to the page its answer asks for
  void next_step();
  // the utility object goes, the dialog ends with the result
  void finish(int result);

  Ui::toolbox2 *form() const { return ui; }
  int current_page() const { return page; }
  int chosen_item() const { return chosen; }
  control_request *state() { return &request; }
  // the utility object while the dialog runs (a test may hand over its own before setup)
  control *utility = nullptr;

 public Q_SLOTS:
  void option_button_clicked(const QString &text);
  void alignment_entered(const QString &text);
  void on_button_toolbox2_continue_clicked();
  void on_button_toolbox2_cancel_clicked();

 protected:
  // Escape and the window's close button cancel too
  void reject() override;

 private:
  void close_utility();
  QString page_text(int page) const;
  QPushButton *option_button(int i);
  QLabel *align_label(int i);
  QLineEdit *align_entry(int i);

  Ui::toolbox2 *ui;
  prefs_class *prefs = nullptr;
  locale_ref *loc = nullptr;
  QSignalMapper *option_mapper = nullptr;
  QSignalMapper *alignment_mapper = nullptr;
  int type = 0;
  int chosen = -1;
  int page = 0;
  bool in_put_window = false;
  bool ending = false;
  control_request request;
  bool valid[MAX_TOOLBOX_OPTIONS];
};

class toolbox_class : public QDialog {
  Q_OBJECT

 public:
  explicit toolbox_class(QWidget *parent = nullptr);
  ~toolbox_class() override;

  // labels the dialog and enables a button for each kind of item the printer has; 0, -4
  // without memory, else the utility's opening error (the dialog is run all the same)
  int setup(prefs_class *model, locale_ref *locale);
  // the step dialog of one kind, run when its set-up found an item of that kind
  int run_utility(int type);

  Ui::toolbox *form() const { return ui; }

 public Q_SLOTS:
  void on_button_toolbox_testpage_clicked();
  void on_button_toolbox_clean_clicked();
  void on_button_toolbox_nozzle_clicked();
  void on_button_toolbox_align_clicked();
  void on_button_toolbox_help_clicked();
  void on_button_toolbox_exit_clicked();

 private:
  Ui::toolbox *ui;
  prefs_class *prefs = nullptr;
  locale_ref *loc = nullptr;
};
