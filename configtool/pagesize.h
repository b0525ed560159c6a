// The custom page sizes of one printer configuration: a list of the user page sizes and
// the entries of the one chosen. Every edit goes into the configuration model at once,
// clamped to the model's limits, and is shown again from the model; the main window stores
// the sizes after OK and drops them after Cancel.
#pragma once

#include <QDialog>
#include <QString>

#include "mosaicor/dialogs/locale_texts.h"

class prefs_class;
namespace Ui {
class window_pagesize;
}

class pagesize_class : public QDialog {
  Q_OBJECT

 public:
  explicit pagesize_class(QWidget *parent = nullptr);
  ~pagesize_class() override;

  int setup(prefs_class *model, locale_ref *locale);
  void update_list();
  void update_entries();
  // for a borderless size whose width is no supported one: 1 when not asking, else the
  // question (OK keeps the width, Cancel takes the nearest supported one) and 0
  int check_borderless_width(bool ask);
  // thousandths of an inch with two decimals in the unit shown
  QString format_length(int value) const;
  // a typed length in the unit shown to thousandths of an inch: 1, or 0 when the text
  // holds no number (the value is then left alone)
  int parse_length(const QString &text, int *value) const;
  // a typed scaling in hundredths of a percent: 1, or 0 when the text holds no number
  static int parse_scaling(const QString &text, int *value);
  void set_clamped(int item, int value);
  void copy_pagesize(int from, int to);

  Ui::window_pagesize *form() const { return ui; }
  int first_custom_index() const { return first_custom; }
  int current_row() const { return row; }

 public Q_SLOTS:
  void on_button_page_ok_clicked();
  void on_button_page_cancel_clicked();
  void on_table_page_list_currentCellChanged(int current_row, int current_column, int previous_row,
                                            int previous_column);
  void on_entry_page_name_editingFinished();
  void on_entry_page_width_editingFinished();
  void on_entry_page_height_editingFinished();
  void on_entry_page_left_editingFinished();
  void on_entry_page_right_editingFinished();
  void on_entry_page_top_editingFinished();
  void on_entry_page_bottom_editingFinished();
  void on_entry_page_inner_editingFinished();
  void on_entry_page_outer_editingFinished();
  void on_entry_page_scaling_editingFinished();
  void on_entry_page_loffset_editingFinished();
  void on_entry_page_toffset_editingFinished();
  void on_button_page_add_clicked();
  void on_button_page_delete_clicked();
  void on_button_page_duplicate_clicked();
  void on_button_page_defaults_clicked();
  void on_button_page_help_clicked();
  void on_rb_page_normal_clicked();
  void on_rb_page_borderless_clicked();
  void on_rb_page_cd_clicked();
  void on_rb_page_cm_clicked();
  void on_rb_page_inch_clicked();
  void on_slide_page_zoom_valueChanged(int value);
  void my_cb_page_width_editingFinished();

 protected:
  // Escape and the window's close button cancel too
  void reject() override;

 private:
  void length_entered(const char *entry, int item, const QString &text);
  void show_layout(int border_type);
  int custom_rows() const;
  void say_list_full();

  Ui::window_pagesize *ui;
  prefs_class *prefs = nullptr;
  locale_ref *loc = nullptr;
  int first_custom = -1;
  int row = 0;
  int confirmed_width = -1;
  int unit_at_setup = 0;
  bool list_refresh = false;
  bool entries_refresh = false;
};
