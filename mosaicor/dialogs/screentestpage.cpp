// The screen-printing test page dialog.
#include "mosaicor/dialogs/screentestpage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <cstring>
#include <memory>
#include <new>

#include "core/config/prefs.h"
#include "core/os/core.h"
#include "core/utility/control.h"
#include "mosaicor/dialogs/dialog_message.h"
#include "mosaicor/dialogs/utility_command.h"
#include "platform/win32.h"
#include "ui_screentestpage.h"

namespace {

// the short codes of the black cartridges by ink id
const struct {
  int id;
  const char *code;
} ink_codes[] = {{0, "R"},    {1, "G"},   {2, "BLU"}, {3, "W"},   {4, "BK"},  {5, "C"},   {6, "M"},
                 {7, "Y"},    {8, "C2"},  {9, "M2"},  {10, "Y2"}, {11, "G"},  {12, "G2"}, {13, "G3"},
                 {14, "O"},   {15, "E"},  {16, "CR"}, {17, "BL2"}, {18, "PB"}, {19, "MK"}, {32767, "X"}};

// An id without a row gives null, and init_dialog then leaves the check box with the text from the
// form. Codes are not unique: ids 1 and 11 both give "G".
const char *ink_code(int id) {
  for (const auto &row : ink_codes)
    if (row.id == id) return row.code;
  return nullptr;
}

// Thousandths of the values listed in cb_spt_complpi, in the same order: position 3 is "16" there
// and 16000 here. Both lists must change together.
const int comparison_lpi[9] = {10000, 12000, 14000, 16000, 20000, 25000, 30000, 35000, 40000};

// the items the dialog sets, in the order they are put back: the medium before the
// qualities it offers, the mode last
const int dialog_items[] = {QVI_PAPER, QVI_QUALITY, 61, QVI_SCREENSHAPE, QVI_SCREENLPI_K, QVI_SCREENANGLE_K,
                            QVI_SCREENMULTIBLACK, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252,
                            QVI_SCREENINKSATURATION, QVI_SCREENLPI, QVI_SCREENENABLED};

// The count is held to 0 to 12 because it is used to index the arrays of twelve check boxes; a
// negative count becomes 0.
int black_cartridges(prefs_class *configuration) {
  const int n = configuration->get_itemval_count(QVI_SCREENALLBLACKBITS);
  return n < 0 ? 0 : n > 12 ? 12 : n;
}

}  // namespace

// updating starts out true because setupUi can already set off the slots, which would use the
// configuration while it is still null. init_dialog clears it once everything is loaded.
screentestpage_class::screentestpage_class(QWidget *parent)
    : QDialog(parent),
      updating(true),
      form(new Ui::screentestpage),
      configuration(nullptr),
      locale(nullptr),
      page(1),
      mode(0),
      media_index(0),
      quality_index(0),
      shape_index(0),
      lpi(0),
      angle(0),
      saturation_index(0),
      papersource_index(0),
      maxink_index(0),
      complpi_index(3),
      multiblack(0),
      saved_count(0) {
  for (int &f : cartridge_flags) f = 0;
  Q_INIT_RESOURCE(dialogs_images);
  form->setupUi(this);
}

// Covers a dialog that is destroyed without passing through done(). After done() the saved count
// is 0 and the call does nothing.
screentestpage_class::~screentestpage_class() {
  restore_items();
  delete form;
}

// Needs the configuration to be set and must run before the dialog's first change, or the changed
// values would be taken for the originals. The pairs keep the order of dialog_items, which
// restore_items relies on.
void screentestpage_class::save_items() {
  saved_count = 0;
  for (int item : dialog_items) {
    saved[saved_count][0] = item;
    saved[saved_count][1] = configuration->get_item_value(item);
    ++saved_count;
  }
}

// Replays the pairs in the order saved, so the medium is back before the quality is set. Clearing
// the count makes a second call harmless, which matters because both done() and the destructor
// call this.
void screentestpage_class::restore_items() {
  for (int i = 0; i < saved_count; ++i) configuration->set_item_value(saved[i][0], saved[i][1]);
  saved_count = 0;
}

// QDialog's accept() and reject() both end up here, so OK, Cancel and Escape all put the settings
// back before exec() returns.
void screentestpage_class::done(int result) {
  restore_items();
  QDialog::done(result);
}

// Must be called before exec(). It sets the texts, saves the caller's settings, switches screen
// printing on, copies the current values into the fields and only then lets the slots work. The
// dialog opens on page 1; the type choice on page 0 is reached with the back button.
int screentestpage_class::init_dialog(prefs_class *config, locale_ref *loc, int m) {
  configuration = config;
  locale = loc;
  page = 1;
  mode = m;
  form->rb_spt_inksaturation->setChecked(true);

  locale_select_section(locale, "qvcfg_screentestpage");
  setWindowTitle(locale_get_text(locale, "window_screentestpage", "Orvantis - Screen Printing Test Page"));
  // The object names serve as the text keys, here and in the two loops below, so renaming a widget
  // in the form also changes the key that is looked up.
  for (QLabel *l : {form->label_screentestpage_headline, form->label_spt_mediatype, form->label_spt_printquality,
                    form->label_spt_inksaturation, form->label_spt_maxink, form->label_spt_complpi,
                    form->label_spt_papersource, form->label_spt_lpi, form->label_spt_angle, form->label_spt_shape})
    locale_set_label_text(locale, l, l->objectName().toLatin1().constData());
  for (QGroupBox *g : {form->frame_spt_type, form->frame_spt_settings, form->frame_spt_options})
    locale_set_groupbox_title(locale, g, g->objectName().toLatin1().constData());
  for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{form->rb_spt_inksaturation, form->rb_spt_calibration,
                                                                     form->check_spt_multiblack})
    locale_set_button_text(locale, b, b->objectName().toLatin1().constData());
  // The button texts live in another section, which stays selected from here on. That is why
  // update_page names its section in each lookup.
  locale_select_section(locale, "qvcfg_profiles2_widgets");
  locale_set_button_text(locale, form->button_spt_help, "button_color_help");
  locale_set_button_text(locale, form->button_spt_back, "button_color_back");
  locale_set_button_text(locale, form->button_spt_continue, "button_color_continue");
  locale_set_button_text(locale, form->button_spt_cancel, "button_color_cancel");
  locale_set_button_text(locale, form->button_spt_ok, "button_color_ok");

  QCheckBox *boxes[12] = {form->check_spt_mb1, form->check_spt_mb2, form->check_spt_mb3,  form->check_spt_mb4,
                          form->check_spt_mb5, form->check_spt_mb6, form->check_spt_mb7,  form->check_spt_mb8,
                          form->check_spt_mb9, form->check_spt_mb10, form->check_spt_mb11, form->check_spt_mb12};
  const int blacks = black_cartridges(configuration);
  for (int k = 0; k < blacks; ++k)
    if (const char *code = ink_code(configuration->get_itemval_id(QVI_SCREENALLBLACKBITS, k))) boxes[k]->setText(code);

  // the page's own settings, undone when the dialog ends
  save_items();
  configuration->set_item_value(QVI_SCREENENABLED, 1);
  // Read after screen printing is switched on, so the fields start from what the configuration
  // holds in that mode.
  media_index = configuration->get_item_value(QVI_PAPER);
  quality_index = configuration->get_item_value(QVI_QUALITY);
  // Turns a percentage into a position in the list that starts at 100% and rises by 10: 250 gives
  // 15. A value below the list, such as 80, gives -2 and is raised to the first entry.
  saturation_index = (configuration->get_item_value(QVI_SCREENINKSATURATION) - 100) / 10;
  if (saturation_index < 0) saturation_index = 0;
  papersource_index = configuration->get_item_value(61);
  maxink_index = 0;
  complpi_index = 3;
  // Matches complpi_index 3, the "16" entry, so the list and the model agree from the start.
  configuration->set_item_value(QVI_SCREENLPI, 16000);
  shape_index = configuration->get_item_value(QVI_SCREENSHAPE);
  lpi = configuration->get_item_value(QVI_SCREENLPI_K);
  angle = configuration->get_item_value(QVI_SCREENANGLE_K);
  multiblack = configuration->get_item_value(QVI_SCREENMULTIBLACK);
  for (int k = 0; k < 12; ++k) cartridge_flags[k] = configuration->get_item_value(241 + k);

  // Has to come before update_page, which returns at once while the flag is set.
  updating = false;
  update_page();
  resize(minimumSizeHint());
  return 0;
}

// Clearing and filling a combo emits index changes, so this is to be called with updating set, as
// update_page does; otherwise the slots would take them for the user's choices. The index is a
// position in the item's choice list, the same number the slots write to the configuration.
void screentestpage_class::fill_choices(QComboBox *box, int item, int index) {
  box->clear();
  const int n = configuration->get_itemval_count(item);
  // the configuration's texts are UTF-8
  for (int i = 0; i < n; ++i) box->addItem(QString::fromUtf8(configuration->get_itemval_text(item, i)));
  box->setCurrentIndex(index);
}

// Rebuilds the current page from the fields, never from the widgets, so a slot must store its new
// value before calling this. The updating flag keeps the signals raised by the refill from being
// written back to the configuration.
void screentestpage_class::update_page() {
  if (updating) return;
  updating = true;
  form->stack_screentestpage_dialog->setCurrentIndex(page);
  if (page == 0) {
    form->button_spt_back->hide();
    form->button_spt_continue->show();
    form->button_spt_ok->hide();
    (mode == 1 ? form->rb_spt_calibration : form->rb_spt_inksaturation)->setChecked(true);
  } else if (page == 1) {
    const QString headline = locale_get_text(locale, "label_screentestpage_headline", "Screen Testpage", "qvcfg_screentestpage");
    const QString kind = mode == 1 ? locale_get_text(locale, "rb_spt_calibration", "Calibration", "qvcfg_screentestpage")
                                   : locale_get_text(locale, "rb_spt_inksaturation", "Ink Saturation", "qvcfg_screentestpage");
    form->label_screentestpage_headline->setText(QString("%1 - %2").arg(headline, kind));
    (mode == 1 ? form->rb_spt_calibration : form->rb_spt_inksaturation)->setChecked(true);
    // Calibration sets the saturation here. The other mode sets the same item,
    // QVI_SCREENINKSATURATION, through the maximum ink list on page 2.
    form->label_spt_inksaturation->setVisible(mode == 1);
    form->cb_spt_inksaturation->setVisible(mode == 1);
    fill_choices(form->cb_spt_mediatype, QVI_PAPER, media_index);
    fill_choices(form->cb_spt_printquality, QVI_QUALITY, quality_index);
    form->cb_spt_inksaturation->clear();
    // Entry i stands for 100 + 10 * i percent, 31 entries in all. init_dialog and the list's slot
    // use the same formula.
    for (int percent = 100; percent <= 400; percent += 10) form->cb_spt_inksaturation->addItem(QString("%1%").arg(percent));
    form->cb_spt_inksaturation->setCurrentIndex(saturation_index);
    // Decimals and range come before the value, because a spin box rounds and limits a value by
    // the settings in force when it is set.
    form->spin_spt_lpi->setDecimals(1);
    form->spin_spt_lpi->setRange(10, 1000);
    form->spin_spt_lpi->setSingleStep(5);
    form->spin_spt_angle->setDecimals(1);
    form->spin_spt_angle->setRange(0, 360);
    form->spin_spt_angle->setSingleStep(5);
    // Ruling and angle are kept in thousandths: 45000 is shown as 45.0.
    form->spin_spt_lpi->setValue(lpi / 1000.0);
    form->spin_spt_angle->setValue(angle / 1000.0);
    fill_choices(form->cb_spt_shape, QVI_SCREENSHAPE, shape_index);
    QCheckBox *boxes[12] = {form->check_spt_mb1, form->check_spt_mb2, form->check_spt_mb3,  form->check_spt_mb4,
                            form->check_spt_mb5, form->check_spt_mb6, form->check_spt_mb7,  form->check_spt_mb8,
                            form->check_spt_mb9, form->check_spt_mb10, form->check_spt_mb11, form->check_spt_mb12};
    const int blacks = black_cartridges(configuration);
    form->check_spt_multiblack->setChecked(multiblack != 0);
    // With four black cartridges, boxes 1 to 4 are visible and the rest hidden; the visible ones
    // can be used only while multiblack is on. The flags are shown either way, so switching
    // multiblack off does not lose them.
    for (int k = 1; k <= 12; ++k) {
      boxes[k - 1]->setVisible(blacks >= k);
      boxes[k - 1]->setEnabled(multiblack != 0 && blacks >= k);
      boxes[k - 1]->setChecked(cartridge_flags[k - 1] != 0);
    }
    form->button_spt_back->show();
    form->button_spt_continue->show();
    form->button_spt_ok->hide();
  } else if (page == 2) {
    form->label_spt_maxink->setVisible(mode == 0);
    form->cb_spt_maxink->setVisible(mode == 0);
    form->label_spt_complpi->setVisible(mode == 1);
    form->cb_spt_complpi->setVisible(mode == 1);
    form->cb_spt_maxink->clear();
    // The order is fixed by the slot, which computes 200 + 100 * index.
    form->cb_spt_maxink->addItems({"200%", "300%", "400%"});
    form->cb_spt_maxink->setCurrentIndex(maxink_index);
    form->cb_spt_complpi->clear();
    // Each entry must stay at the position of its value in comparison_lpi.
    form->cb_spt_complpi->addItems({"10", "12", "14", "16", "20", "25", "30", "35", "40"});
    form->cb_spt_complpi->setCurrentIndex(complpi_index);
    fill_choices(form->cb_spt_papersource, 61, papersource_index);
    form->button_spt_back->show();
    form->button_spt_continue->hide();
    form->button_spt_ok->show();
  }
  updating = false;
}

void screentestpage_class::on_cb_spt_mediatype_currentIndexChanged(int index) {
  if (updating) return;
  media_index = index;
  configuration->set_item_value(QVI_PAPER, index);
  // the medium decides the qualities offered
  quality_index = configuration->get_item_value(QVI_QUALITY);
  // The quality list has to be rebuilt for the new medium, with the quality the configuration now
  // reports selected.
  update_page();
}

void screentestpage_class::on_cb_spt_printquality_currentIndexChanged(int index) {
  if (updating) return;
  quality_index = index;
  configuration->set_item_value(QVI_QUALITY, index);
}

void screentestpage_class::on_cb_spt_papersource_currentIndexChanged(int index) {
  if (updating) return;
  papersource_index = index;
  configuration->set_item_value(61, index);
}

void screentestpage_class::on_cb_spt_shape_currentIndexChanged(int index) {
  if (updating) return;
  shape_index = index;
  configuration->set_item_value(QVI_SCREENSHAPE, index);
}

void screentestpage_class::on_cb_spt_inksaturation_currentIndexChanged(int index) {
  if (updating) return;
  saturation_index = index;
  // The reverse of the calculation in init_dialog: entry 15 gives 250.
  configuration->set_item_value(QVI_SCREENINKSATURATION, 100 + 10 * index);
}

void screentestpage_class::on_cb_spt_maxink_currentIndexChanged(int index) {
  if (updating) return;
  maxink_index = index;
  // Keeps the -1 of a combo without a selection out of the model; entry 1 gives 300.
  if (index >= 0 && index <= 2) configuration->set_item_value(QVI_SCREENINKSATURATION, 200 + 100 * index);
}

void screentestpage_class::on_cb_spt_complpi_currentIndexChanged(int index) {
  if (updating) return;
  complpi_index = index;
  // The bounds are those of comparison_lpi, so an empty selection cannot index outside the table.
  if (index >= 0 && index <= 8) configuration->set_item_value(QVI_SCREENLPI, comparison_lpi[index]);
}

void screentestpage_class::on_spin_spt_lpi_valueChanged(double value) {
  if (updating) return;
  // The added half rounds to the nearest thousandth, since the cast alone would cut off a product
  // that lands just below a whole number. This holds because the spin box allows no negative
  // values.
  lpi = static_cast<int>(value * 1000 + 0.5);
  configuration->set_item_value(QVI_SCREENLPI_K, lpi);
}

void screentestpage_class::on_spin_spt_angle_valueChanged(double value) {
  if (updating) return;
  angle = static_cast<int>(value * 1000 + 0.5);
  configuration->set_item_value(QVI_SCREENANGLE_K, angle);
}

void screentestpage_class::on_check_spt_multiblack_stateChanged(int state) {
  if (updating) return;
  multiblack = state != Qt::Unchecked ? 1 : 0;
  configuration->set_item_value(QVI_SCREENMULTIBLACK, multiblack);
  // The cartridge boxes are enabled or disabled along with this one, which update_page takes care
  // of.
  update_page();
}

// k counts from 1 to 12, the flags from 0, and the items start at 241: box 1 uses flag 0 and item
// 241, box 12 flag 11 and item 252. These are the items init_dialog reads.
void screentestpage_class::set_cartridge(int k, int state) {
  if (updating) return;
  cartridge_flags[k - 1] = state;
  configuration->set_item_value(240 + k, state);
}

// Qt connects these slots by name when the form is set up, so each name must match its check box's
// object name. The number passed on is the box's number, counted from 1.
void screentestpage_class::on_check_spt_mb1_stateChanged(int state) { set_cartridge(1, state); }
void screentestpage_class::on_check_spt_mb2_stateChanged(int state) { set_cartridge(2, state); }
void screentestpage_class::on_check_spt_mb3_stateChanged(int state) { set_cartridge(3, state); }
void screentestpage_class::on_check_spt_mb4_stateChanged(int state) { set_cartridge(4, state); }
void screentestpage_class::on_check_spt_mb5_stateChanged(int state) { set_cartridge(5, state); }
void screentestpage_class::on_check_spt_mb6_stateChanged(int state) { set_cartridge(6, state); }
void screentestpage_class::on_check_spt_mb7_stateChanged(int state) { set_cartridge(7, state); }
void screentestpage_class::on_check_spt_mb8_stateChanged(int state) { set_cartridge(8, state); }
void screentestpage_class::on_check_spt_mb9_stateChanged(int state) { set_cartridge(9, state); }
void screentestpage_class::on_check_spt_mb10_stateChanged(int state) { set_cartridge(10, state); }
void screentestpage_class::on_check_spt_mb11_stateChanged(int state) { set_cartridge(11, state); }
void screentestpage_class::on_check_spt_mb12_stateChanged(int state) { set_cartridge(12, state); }

// A radio button emits clicked for the user's action but not for setChecked, so selecting the
// button in update_page does not come back here.
void screentestpage_class::on_rb_spt_inksaturation_clicked() {
  if (updating) return;
  mode = 0;
  update_page();
}

void screentestpage_class::on_rb_spt_calibration_clicked() {
  if (updating) return;
  mode = 1;
  update_page();
}

void screentestpage_class::on_button_spt_back_clicked() {
  if (updating) return;
  if (page > 0) --page;
  update_page();
}

void screentestpage_class::on_button_spt_continue_clicked() {
  if (updating) return;
  if (page < 2) ++page;
  update_page();
}

void screentestpage_class::on_button_spt_help_clicked() {
  if (updating) return;
  g_os->show_manual(mode == 1 ? 28 : 27);
}

void screentestpage_class::on_button_spt_cancel_clicked() {
  if (updating) return;
  reject();
}

// The caller owns the returned object. Null means that it could not be created or opened; the
// error has then been reported and the object freed.
control *screentestpage_class::open_utility() {
  control *utility = new (std::nothrow) control();
  if (!utility || utility->open(configuration) != 0) {
    g_os->errormessage("screentestpage_dialog: could not open utility class");
    delete utility;
    return nullptr;
  }
  return utility;
}

// Runs while the dialog's settings are still in the configuration, as they are put back only in
// done(). Declining the film prompt or failing at any step leaves the dialog open, so the user can
// try again or change something.
void screentestpage_class::on_button_spt_ok_clicked() {
  if (updating) return;
  const int type = mode == 1 ? 110 : 109;
  const QString insert = locale_get_setup_string(
      locale, "message_insert_film", "Please insert one sheet of screen printing film size Letter/A4 or larger into the printer.");
  if (dialog_message(this, insert, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  std::unique_ptr<control> utility(open_utility());
  if (!utility) return;
  // run_command is given the utility's position in the printer's list, while the request carries
  // its type, so the position of the first entry with that type is looked up here.
  int index = -1;
  for (int i = 0; i < utility->count_items(); ++i)
    if (const control_item *it = utility->get_item(i); it && it->type == type) {
      index = i;
      break;
    }
  if (index < 0) {
    g_os->errormessage("screentestpage_dialog: the printer has no utility of type %d", type);
    return;
  }
  control_request arguments{};
  arguments.words[0] = type;
  strcpy(arguments.progress_pipe, "nul");
  int result = 0;
  int ret;
  {
    // The inner block destroys the command before the outcome is shown, so it does not live on
    // while the message waits for the user.
    myIOCommand command;
    ret = command.run_command(utility.get(), "Creating Test Page", index, &arguments, &result);
  }
  qDebug("ret=%d commres=%d", ret, result);
  // Both must be 0: ret is what the call itself returns, result is filled in through the pointer.
  // With ret 0 and result -101 the procedure counts as cancelled.
  if (ret == 0 && result == 0) {
    const QString done_text =
        mode == 1 ? locale_get_setup_string(locale, "message_screenbrightness_completed",
                                            "Find the section where the intensity of the fine gradient matches the coarse "
                                            "gradient. The number at the left should be set as brightness in print settings.")
                  : locale_get_setup_string(locale, "message_screeninkvolume_completed",
                                            "Test page is being printed.\nIf the ink does not dry properly, retry with a lower "
                                            "maximum ink amount.\nExpose the page on silk screen and look for the section "
                                            "with the lowest ink amount where the exposure result is good.");
    dialog_message(this, done_text, MB_OK | MB_ICONINFORMATION);
    accept();
    return;
  }
  dialog_message(this, result == -101 ? "Error: procedure was cancelled" : "Error: process execution failed",
                 MB_OK | MB_ICONERROR);
}

// Returns once the dialog is closed, and returns 0 whatever the user did. The configuration
// remains the caller's; the locale file is opened and freed here.
int open_screentestpage_dialog(prefs_class *configuration, int mode) {
  locale_class *file = new (std::nothrow) locale_class();
  if (file && file->open(g_os->get_language(), 0) != 0) {
    // the dialog still opens, with its built-in texts
    qDebug("screentestpage_dialog: couldn't open locale");
    g_os->printlogfile("screentestpage_dialog: no locale file, the built-in texts are shown");
    delete file;
    file = nullptr;
  }
  locale_ref ref = nullptr;
  locale_ref_set(&ref, file);
  {
    // The dialog keeps a pointer to ref, so the block destroys it before the locale file is closed
    // and deleted.
    screentestpage_class dialog;
    dialog.setSizeGripEnabled(true);
    dialog.setModal(true);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    if (dialog.init_dialog(configuration, &ref, mode) == 0) dialog.exec();
  }
  if (file) {
    file->close();
    delete file;
  }
  return 0;
}
