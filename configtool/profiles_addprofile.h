// The colour-profile import wizard: one profile file into a printer configuration, as a
// new paper entry or into an existing user paper, in four steps (printer, profile name,
// profile information, summary).
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "core/config/prefs.h"
#include "mosaicor/dialogs/locale_texts.h"

namespace Ui {
class addprofile;
}

class addprofile_class : public QDialog {
  Q_OBJECT

 public:
  explicit addprofile_class(QWidget *parent = nullptr);
  ~addprofile_class() override;

  // 0 when the wizard can be shown; otherwise a warning has been shown and the error is
  // returned
  int setup(prefs_class *model, locale_ref *locale, const QString &path);
  int match_printers();
  int match_profiles();
  void update_window();
  // 0 to go on, -1 when the user cancels
  int confirm_import();

  Ui::addprofile *form() const { return ui; }
  int current_step() const { return step; }
  bool is_new_profile() const { return new_profile; }
  const QString &profile_name() const { return new_name; }
  const profile_info_record &info() const { return record; }
  const std::vector<int> &printers() const { return matching_printers; }
  const std::vector<int> &profiles() const { return matching_profiles; }
  int current_configuration() const { return current_config; }

 public Q_SLOTS:
  void on_cb_profile_printer_currentIndexChanged(int index);
  void on_check_profile_matchprinters_stateChanged(int state);
  void on_rb_profile_new_clicked();
  void on_rb_profile_existing_clicked();
  void on_entry_profile_name_editingFinished();
  void on_cb_profile_select_currentIndexChanged(int index);
  void on_check_profile_matchprofiles_stateChanged(int state);
  void on_entry_profile_email_editingFinished();
  void on_entry_profile_manufacturer_editingFinished();
  void on_entry_profile_product_editingFinished();
  void on_entry_profile_inkmanufacturer_editingFinished();
  void on_entry_profile_inkproduct_editingFinished();
  void on_button_profile_back_clicked();
  void on_button_profile_continue_clicked();
  void on_button_profile_ok_clicked();
  void on_button_profile_cancel_clicked();
  void on_button_profile_help_clicked();

 protected:
  // Escape and the window's close button cancel like the Cancel button
  void reject() override;

 private:
  QString field(int f) const;
  QString stext(const char *key, const char *default_text, const char *section = nullptr);
  int user_paper_choice(int position) const;
  // the name the model gives a new paper of this name (its unique ".%d" form)
  QString unique_paper_name(const QString &name);
  void restore_model();

  Ui::addprofile *ui;
  prefs_class *prefs = nullptr;
  locale_ref *loc = nullptr;
  QString file_path;
  profile_info_record record;
  QString new_name;
  int step = 0;
  bool new_profile = true;
  bool show_matching_printers = true;
  bool show_matching_profiles = true;
  int current_config = 0;
  int current_profile = 0;
  std::vector<int> matching_printers, printer_reverse;
  int first_user_paper = -1;
  int user_paper_count = 0;
  std::vector<int> matching_profiles, profile_reverse;
  bool updating = false;
  // what Cancel puts back: the selected configuration, its paper and the new-profile texts
  int saved_config = 0;
  int saved_paper_id = -1;
  QByteArray saved_texts[7];
};
