// The colour profiles of one printer configuration: the profile list with the data of the
// chosen profile and its commands (new, import, export, rename, delete, charts, the
// Windows settings), and the tab of the user colour spaces.
#pragma once

#include <QDialog>
#include <QDir>
#include <QString>
#include <QStringList>

#include "core/raster/control_request.h"
#include "mosaicor/dialogs/locale_texts.h"

class control;
class prefs_class;
struct service_profile;
class QComboBox;
class QLineEdit;
namespace Ui {
class ProfilePrefs;
class newProfileDialog;
class addColorSpace;
}

// what the profile dialogs ask through the answer provider besides message boxes: a
// question with buttons of their own (kind "choice", the buttons in the proposal, one a
// line; the answer is the button's position), an open or save file dialog (kinds
// "openfile" and "savefile": the text the filter, the proposal the folder or file; the
// value the chosen path), and a document to open with the desktop's handler (kind
// "openurl": the proposal the file URL; choice IDOK when it opened)
int profiles_ask_choice(const QString &text, const QStringList &buttons);
QString profiles_ask_file(const char *kind, const QString &title, const QString &proposal, const QString &filter);
bool profiles_open_url(const QString &url);

struct profile_info_record;
// the question of the profile data import: what the file says about itself and how it
// differs from the printer's settings (result: that of prefs_class::profile_info)
QString profiles_import_question(const profile_info_record &info, int result, const QString &paper_id,
                                 const QString &driver);

// the name form in a dialog of its own, with one of its two groups (rename: the profile's)
void profiles_name_form(QDialog *dialog, Ui::addColorSpace *form, bool rename);

// the bytes of a text for the model: UTF-8, cut at a whole character below size bytes
QByteArray profiles_model_text(const QString &text, int size);

class ProfilePrefs : public QDialog {
  Q_OBJECT

 public:
  explicit ProfilePrefs(QWidget *parent = nullptr);
  ~ProfilePrefs() override;

  using QDialog::open;
  // 0, or -1 when the utility object cannot be created
  int open(prefs_class *prefs, int config, int unused, locale_class *locale);
  void setupProfiles();
  void fillCombo(QComboBox *box, int kind);
  void showProfileData(int paper);
  void addDataRow(const QString &label, const QString &value);
  // the first utility item of the type, -1 when there is none
  int findUtility(int type, const QString &name);
  // the position of the button pressed (0, 1 or 2)
  int askChoice(const QString &text, const QString &first, const QString &second = {}, const QString &third = {});
  void fillSpaces();
  int process_ecm_chart(int code);
  void printProfileChart();
  int preparePage(int page);
  void showPage(int page);

  Ui::ProfilePrefs *form() const { return ui; }
  Ui::newProfileDialog *wizard_form() const { return wizard_ui; }
  QDialog *wizard_dialog() const { return wizard; }
  QDialog *chart_dialog() const { return chart; }
  QDialog *ecm_dialog() const { return ecm; }
  control *utility_object() const { return utility; }
  control_request *state() { return &utility_state; }
  int wizard_page() const { return page_index; }
  bool is_colour_printer() const { return colour_printer; }
  const QString &space_folder() const { return colorspace_folder; }
  const QString &data_folder() const { return import_export_folder; }
  // a test may give the utility object's place for the next open (the dialog owns it then)
  void set_utility(control *object) { utility = object; }
  // the last chosen file of the save loop
  const QString &saved_copy() const { return last_save_name; }
  // how long a change waits for the background service (ms)
  int service_wait_limit = 60000;

 public Q_SLOTS:
  void on_button_profiles_exit_clicked();
  void on_button_profiles_new_clicked();
  void on_but_pressed();
  void on_buttons_ecmdialog_pressed();
  void on_ComboProfiles_activated(int index);
  void on_button_profiles_import_clicked();
  void on_button_colorspace_add_clicked();
  void on_button_colorspace_remove_clicked();
  void on_button_profiles_delete_clicked();
  void on_button_profiles_rename_clicked();
  void on_button_profiles_export_clicked();
  void on_button_profiles_verify_clicked();
  void on_button_profiles_print_clicked();
  void on_combo_currentIndexChanged(int selection);
  void on_but_printinklimit_clicked();
  void on_but_winprintersettings_clicked();
  void on_tabProfiles_currentChanged(int tabidx);
  void on_button_profiles_help_clicked();
  void on_button_color_help_clicked();
  bool checkChartEntries();

 private:
  // a message box of these dialogs: the button chosen (IDOK, IDCANCEL)
  int message(const QString &text, unsigned type);
  QString item_text(int item, int value);
  // what a failed write of the model tells the user
  QString failure_text(int result) const;
  // Without administrator rights: the colour space goes to the background service with
  // the selected configuration, and the run waits for the end of its own request. 0, or
  // a result < 0 with the reason in *why.
  int send_colorspace(const QString &path, const QByteArray &name, QString *why);
  // The request of the selected configuration with what the account's stage holds (and
  // the colour space, when given), and the wait for its own end in a window whose Cancel
  // ends only the wait. 0 when the service applied it, else a result < 0 (RES_CANCELLED
  // for Cancel) with the reason in *why.
  int send_request(const service_profile *profile, QString *why);
  // After a profile operation of the model without administrator rights: its staged files
  // go to the background service (the answer is shown), the stage is closed and the
  // papers are read again. The operation's result.
  int commit_profiles(int result);
  void copy_base_settings();
  int current_paper_choice();
  int run_utility(int item, const QString &title, int *result);
  void save_loop(const QString &source, const QString &title, const QString &filter);
  void wizard_restore();
  void wizard_remember();

  Ui::ProfilePrefs *ui;
  prefs_class *prefs = nullptr;
  locale_class *locale = nullptr;
  locale_ref loc = nullptr;
  control *utility = nullptr;
  bool colour_printer = true;
  QString colorspace_folder;
  QString import_export_folder;
  control_request utility_state;

  // the new-profile wizard
  QDialog *wizard = nullptr;
  Ui::newProfileDialog *wizard_ui = nullptr;
  int page_index = 0;
  QLineEdit *entries[6] = {};
  struct wizard_items {
    int cartridge, paperclass, quality, pagesize, feed, icm, borderless, inklimit, paper_id;
  } wizard_before = {};
  bool winsettings_done = false;

  // the chart roads
  QDialog *chart = nullptr;
  QDialog *ecm = nullptr;
  QString last_save_name;
};
