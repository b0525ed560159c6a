// The settings dialog: the hot folder and the log archive for error analysis (its
// language and help-browser groups stay hidden).
#pragma once

#include <QDialog>
#include <QString>

#include "mosaicor/dialogs/locale_texts.h"

class prefs_class;
namespace Ui {
class window_settings;
}

class ovsettings_class : public QDialog {
  Q_OBJECT

 public:
  explicit ovsettings_class(QWidget *parent = nullptr);
  ~ovsettings_class() override;

  int setup(prefs_class *model, locale_ref *locale);
  void translate();
  void show_page();

  Ui::window_settings *form() const { return ui; }
  int current_page() const { return page; }
  const QString &hotfolder_dir() const { return hotfolder; }
  // the archive flags of the ticked boxes
  int archive_flags() const;
  // why a folder cannot be the hot folder ("" when it can): it must exist, be empty and
  // be a folder of this account
  static QString hotfolder_fault(const QString &path);

 public Q_SLOTS:
  void on_button_settings_createlog_clicked();
  void on_button_settings_back_clicked();
  void on_button_settings_continue_clicked();
  void on_button_settings_hotfolder_clicked();
  void on_entry_settings_hotfolder_editingFinished();
  void on_button_settings_ok_clicked();
  void on_button_settings_cancel_clicked();
  void on_button_settings_help_clicked();
  void on_button_settings_testbrowser_clicked();
  void on_cb_settings_language_currentIndexChanged(int index);
  void on_cb_settings_browser_currentIndexChanged(int index);
  void on_cb_settings_browser_editTextChanged(const QString &text);

 private:
  // takes the folder when it can be the hot folder, else says why; true when taken
  bool take_hotfolder(const QString &path);

  Ui::window_settings *ui;
  prefs_class *prefs = nullptr;
  locale_ref *locale = nullptr;
  int page = 0;
  int busy = 0;
  QString hotfolder;
  int language = 0;
};
