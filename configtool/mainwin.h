// The configuration program's main window: the table of printer configurations with
// their installation state, and the commands on the selected one.
#pragma once

#include <QFileSystemWatcher>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "mosaicor/dialogs/locale_texts.h"

class prefs_class;
class QApplication;
class QCloseEvent;
class QEvent;
class config_dialogs;
namespace Ui {
class window_main;
}

class mainwin_class : public QMainWindow {
  Q_OBJECT

 public:
  explicit mainwin_class(QWidget *parent = nullptr);
  ~mainwin_class() override;

  int setup(prefs_class *prefs, locale_ref *locale, QApplication *app, const QString &path);
  bool parse_command_line();
  bool open_file(const QString &path);
  int run_addprinter(int mode);
  int check_config_selected();
  void update_printer_table();
  void update_status();
  void translate();

  // the dialogs' factory (the program's unless a test gives its own)
  void set_dialogs(config_dialogs *dialogs) { this->dialogs = dialogs; }
  // the command line (QCoreApplication::arguments() unless given)
  void set_arguments(const QStringList &arguments) {
    this->arguments = arguments;
    arguments_given = true;
  }
  // the program's exit code once the event loop ends
  int exit_code() const { return exit_status; }
  Ui::window_main *form() const { return ui; }
  const QString &open_path() const { return file_path; }
  prefs_class *model() const { return prefs; }
  locale_ref *locale() const { return loc; }
  QFileSystemWatcher *status_watcher() { return &watcher; }
  // the machine's printer user interface (its system folder's "rundll32")
  static QString printer_ui_program();

 public Q_SLOTS:
  void on_tb_main_add_clicked();
  void on_tb_main_edit_clicked();
  void on_tb_main_delete_clicked();
  void on_tb_main_sizes_clicked();
  void on_tb_main_profiles_clicked();
  void on_tb_main_screentestpage_clicked();
  void on_tb_main_toolbox_clicked();
  void on_tb_main_configure_clicked();
  void on_tb_main_monitor_clicked();
  void on_tb_main_default_clicked();
  void on_tb_main_help_clicked();
  void on_tb_main_prefs_clicked();
  void on_tb_main_exit_clicked();
  void on_table_main_printers_currentCellChanged(int row, int column, int previous_row, int previous_column);
  void slot_open_toolbox();
  void slot_translate();
  void slot_update_printers();
  void slot_install_profile();
  void slot_exit();
  void slot_status_file_changed(const QString &path);

 private Q_SLOTS:
  // ends a run whose command line failed, with its exit code
  void slot_quit();

 protected:
  void changeEvent(QEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

 private:
  // the leaving sequence: false when the user stays
  bool leave();
  // a hidden run ends once its one task is done
  void end_if_hidden();
  void refuse(const QString &text, int code);
  void printer_command(const char *command);

  Ui::window_main *ui;
  QFileSystemWatcher watcher;
  QString file_path;
  prefs_class *prefs = nullptr;
  locale_ref *loc = nullptr;
  QApplication *application = nullptr;
  bool table_updating = false;
  config_dialogs *dialogs;
  QStringList arguments;
  bool arguments_given = false;
  int exit_status = 0;
  QString status_path;
};
