// The screen-printing test page: a three-step dialog on the selected printer configuration
// (test page or dot-gain calibration, the screen settings, the page's options) whose OK
// prints the page through the utility-command dialog. Its changes of the configuration
// are for the page: they are undone when the dialog ends.
#pragma once

#include <QDialog>

#include "mosaicor/dialogs/locale_texts.h"

class QComboBox;
class control;
class prefs_class;

namespace Ui {
class screentestpage;
}

// mode 0 the ink-saturation test page, 1 the calibration; 0 after the dialog has run
int open_screentestpage_dialog(prefs_class *configuration, int mode);

class screentestpage_class : public QDialog {
  Q_OBJECT

 public:
  explicit screentestpage_class(QWidget *parent = nullptr);
  ~screentestpage_class() override;

  // fills the dialog before it runs; 0
  int init_dialog(prefs_class *configuration, locale_ref *locale, int mode);
  // fills the controls of the current page from the members
  void update_page();
  // the utility object OK prints with, opened on the configuration (null when it cannot
  // be opened)
  virtual control *open_utility();

  bool updating;
  Ui::screentestpage *form;
  prefs_class *configuration;
  locale_ref *locale;
  int page;
  int mode;
  int media_index;
  int quality_index;
  int shape_index;
  int lpi;
  int angle;
  int saturation_index;
  int papersource_index;
  int maxink_index;
  int complpi_index;
  int multiblack;
  int cartridge_flags[12];

 public Q_SLOTS:
  void on_button_spt_back_clicked();
  void on_button_spt_continue_clicked();
  void on_button_spt_help_clicked();
  void on_button_spt_ok_clicked();
  void on_button_spt_cancel_clicked();
  void on_rb_spt_inksaturation_clicked();
  void on_rb_spt_calibration_clicked();
  void on_cb_spt_mediatype_currentIndexChanged(int index);
  void on_cb_spt_printquality_currentIndexChanged(int index);
  void on_cb_spt_inksaturation_currentIndexChanged(int index);
  void on_cb_spt_shape_currentIndexChanged(int index);
  void on_cb_spt_maxink_currentIndexChanged(int index);
  void on_cb_spt_complpi_currentIndexChanged(int index);
  void on_cb_spt_papersource_currentIndexChanged(int index);
  void on_check_spt_multiblack_stateChanged(int state);
  void on_check_spt_mb1_stateChanged(int state);
  void on_check_spt_mb2_stateChanged(int state);
  void on_check_spt_mb3_stateChanged(int state);
  void on_check_spt_mb4_stateChanged(int state);
  void on_check_spt_mb5_stateChanged(int state);
  void on_check_spt_mb6_stateChanged(int state);
  void on_check_spt_mb7_stateChanged(int state);
  void on_check_spt_mb8_stateChanged(int state);
  void on_check_spt_mb9_stateChanged(int state);
  void on_check_spt_mb10_stateChanged(int state);
  void on_check_spt_mb11_stateChanged(int state);
  void on_check_spt_mb12_stateChanged(int state);
  void on_spin_spt_lpi_valueChanged(double value);
  void on_spin_spt_angle_valueChanged(double value);

 protected:
  // every ending (Cancel, the close button, a printed page) puts the items back
  void done(int result) override;

 private:
  void set_cartridge(int k, int state);
  void fill_choices(QComboBox *box, int item, int index);
  void save_items();
  void restore_items();

  int saved_count;
  int saved[24][2];
};
