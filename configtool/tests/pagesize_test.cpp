// test-labels: configtool-extra
// The custom page sizes dialog on the sample printers: its form against the form table,
// lengths and scalings shown and typed in both units, a printer without custom sizes,
// adding, duplicating and deleting up to the full list, the borderless widths and zoom, a
// locked disc size, the unit, the locale sections, and the main window's road to
// "pagesizes.lst".
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>
#include <filesystem>
#include <ostream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configtool/pagesize.h"
#include "configtool/tests/support/window_fixture.h"
#include "core/os/core.h"
#include "core/os/os_class.h"
#include "platform/win32.h"
#include "ui_window_main.h"
#include "ui_window_pagesize.h"

// the test's messages show texts as texts
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using configtest::window_test;

class pagesize_test : public window_test {
 protected:
  void SetUp() override {
    window_test::SetUp();
    g_os->set_unit(0);
  }
  void TearDown() override {
    dialog.reset();
    g_os->set_unit(0);
    window_test::TearDown();
  }
  pagesize_class *open_dialog() {
    dialog.reset(new pagesize_class());
    EXPECT_EQ(dialog->setup(prefs.get(), &locale), 0);
    return dialog.get();
  }
  Ui::window_pagesize *f() const { return dialog->form(); }
  static void enter(QLineEdit *entry, const QString &text) {
    entry->setText(text);
    Q_EMIT entry->editingFinished();
  }
  void enter_width(const QString &text) {
    f()->cb_page_width->setEditText(text);
    Q_EMIT f()->cb_page_width->lineEdit()->editingFinished();
  }
  int value(int item) const { return prefs->get_item_value(item); }
  QStringList column(int c) const {
    QStringList out;
    for (int r = 0; r < f()->table_page_list->rowCount(); ++r) out << f()->table_page_list->item(r, c)->text();
    return out;
  }
  bool shown(QWidget *w) const { return w->isVisibleTo(dialog.get()); }
  int custom_count() const {
    int n = 0;
    for (int i = 0; i < prefs->get_itemval_count(QVI_PAGESIZE); ++i) n += prefs->get_itemval_id(QVI_PAGESIZE, i) >= 1000;
    return n;
  }
  std::string list_file() {
    std::string text = orvtest::read_file(config_dir() + "/pagesizes.lst");
    std::erase(text, '\r');
    return text;
  }
  std::unique_ptr<pagesize_class> dialog;
};

TEST_F(pagesize_test, the_dialog_is_built_from_its_form_table) {
  EXPECT_EQ(configtest::form_faults<Ui::window_pagesize>(FORMS_DIR "/window_pagesize.json").join("\n").toStdString(), "");
  pagesize_class form;
  Ui::window_pagesize &ui = *form.form();
  for (QPushButton *b : form.findChildren<QPushButton *>()) EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
  EXPECT_FALSE(ui.label_page_icon->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_FALSE(ui.button_page_ok->icon().isNull());
  // the focus goes from the table through the list buttons to the entries
  QWidget *next = ui.table_page_list;
  QStringList order;
  for (int i = 0; i < 6; ++i) {
    order << next->objectName();
    do next = next->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus || next->objectName().isEmpty() || next->objectName().startsWith("qt_"));
  }
  EXPECT_EQ(order, (QStringList{"table_page_list", "button_page_add", "button_page_delete", "button_page_duplicate",
                                "entry_page_name", "rb_page_normal"}));
}

// Lengths in thousandths of an inch with two decimals of the unit; typed ones to three
// decimals, "," or "."; a text without a number leaves the value as it was.
TEST_F(pagesize_test, lengths_in_both_units) {
  new_model_with("Canon_S200");
  pagesize_class *d = open_dialog();
  struct shown_row {
    int unit, value;
    const char *text;
  } shown_rows[] = {{0, 8268, "8.27"}, {1, 8268, "21.00"}, {0, -500, "-0.50"}, {0, 0, "0.00"}, {1, -1, "-0.00"}, {0, 4, "0.00"},
                    {0, 5, "0.01"}};
  for (const shown_row &r : shown_rows) {
    g_os->set_unit(static_cast<int16_t>(r.unit));
    EXPECT_EQ(d->format_length(r.value).toStdString(), r.text) << r.value;
  }
  struct typed_row {
    int unit;
    const char *text;
    int read, value;
  } typed_rows[] = {{1, "21", 1, 8268}, {0, "-0,5", 1, -500}, {0, "1.2345", 1, 1234}, {0, "  2.5cm", 1, 2500},
                    {1, "2,54", 1, 1000},  {0, "abc", 0, 77},   {0, "", 0, 77},          {0, ".", 0, 77}};
  for (const typed_row &r : typed_rows) {
    g_os->set_unit(static_cast<int16_t>(r.unit));
    int v = 77;
    EXPECT_EQ(d->parse_length(r.text, &v), r.read) << r.text;
    EXPECT_EQ(v, r.value) << r.text;
  }
  g_os->set_unit(0);

  // typed into a new size: clamped to its limits, unreadable left alone
  d->on_button_page_add_clicked();
  enter(f()->entry_page_height, "30");
  EXPECT_EQ(value(QVI_PAGEHEIGHT), prefs->get_item_max(QVI_PAGEHEIGHT));
  enter(f()->entry_page_height, "9.5");
  EXPECT_EQ(value(QVI_PAGEHEIGHT), 9500);
  EXPECT_EQ(f()->entry_page_height->text(), "9.50");
  enter(f()->entry_page_height, "tall");
  EXPECT_EQ(value(QVI_PAGEHEIGHT), 9500);
  EXPECT_EQ(f()->entry_page_height->text(), "9.50");
  enter(f()->entry_page_top, "-0,5");
  EXPECT_EQ(value(QVI_MARGINTOP), prefs->get_item_min(QVI_MARGINTOP));
  enter(f()->entry_page_loffset, "-0,5");
  EXPECT_EQ(value(QVI_PAGEOFFSET_X), -500);
  EXPECT_EQ(column(1), QStringList{"9.50x9.50"});
}

TEST_F(pagesize_test, scaling_reads_to_two_decimals) {
  new_model_with("Canon_S200");
  pagesize_class *d = open_dialog();
  d->on_button_page_add_clicked();
  struct row {
    const char *text;
    int value;
    const char *shown;
  } rows[] = {{"100", 10000, "100.00"},   {"100.5", 10050, "100.50"}, {"100,25", 10025, "100.25"},
              {"100.05", 10005, "100.05"}, {"100.123", 10012, "100.12"}, {"100.055", 10005, "100.05"},
              {"xyz", 10005, "100.05"},   {"5", 500, "5.00"}};
  for (const row &r : rows) {
    enter(f()->entry_page_scaling, r.text);
    EXPECT_EQ(value(QVI_PAGESCALE_X), r.value) << r.text;
    EXPECT_EQ(f()->entry_page_scaling->text().toStdString(), r.shown) << r.text;
  }
}

TEST_F(pagesize_test, a_printer_without_custom_sizes) {
  new_model_with("Canon_S200");
  pagesize_class *d = open_dialog();
  EXPECT_EQ(f()->table_page_list->rowCount(), 0);
  EXPECT_EQ(f()->table_page_list->columnCount(), 3);
  EXPECT_EQ(f()->table_page_list->horizontalHeaderItem(0)->text(), "Name");
  EXPECT_EQ(f()->table_page_list->horizontalHeaderItem(2)->text(), "Type");
  EXPECT_FALSE(f()->frame_page_entries->isEnabled());
  EXPECT_FALSE(f()->button_page_delete->isEnabled());
  EXPECT_FALSE(f()->button_page_duplicate->isEnabled());
  EXPECT_TRUE(f()->button_page_add->isEnabled());
  EXPECT_TRUE(shown(f()->entry_page_width));
  EXPECT_FALSE(shown(f()->cb_page_width));
  EXPECT_FALSE(shown(f()->slide_page_zoom));
  EXPECT_FALSE(f()->rb_page_borderless->isEnabled());
  EXPECT_FALSE(f()->rb_page_cd->isEnabled());
  EXPECT_EQ(value(QVI_PAGESIZE), 0);
  EXPECT_EQ(d->first_custom_index(), 3);
  EXPECT_EQ(f()->label_page_formats->text(), QString("Custom page sizes: ") + prefs->get_item_strval(QVI_NAME));
  EXPECT_EQ(d->windowTitle(), "Orvantis - Edit custom page sizes");
  EXPECT_TRUE(f()->label_page_infoleft->text().contains("Maximum values"));
  // the limits of the printer's first size: 9.5 inches wide, margins 0.139 inch
  EXPECT_EQ(f()->label_page_inforight->text().split('\n').mid(0, 4), (QStringList{"", "9.50", "23.00", "9.22"}));
}

// Add, Duplicate and Delete; the list holds 80 sizes and says so at the 81st.
TEST_F(pagesize_test, adding_duplicating_deleting_and_the_full_list) {
  new_model_with("Epson_StylusPhoto1400");
  pagesize_class *d = open_dialog();
  ASSERT_EQ(f()->table_page_list->rowCount(), 0);
  d->on_button_page_add_clicked();
  enter(f()->entry_page_height, "9");
  d->on_button_page_add_clicked();
  EXPECT_EQ(column(0), (QStringList{"new format", "new format.1"}));
  EXPECT_EQ(d->current_row(), 1);
  EXPECT_EQ(f()->table_page_list->currentRow(), 1);
  EXPECT_TRUE(f()->button_page_delete->isEnabled());
  // a copy of the first row, its height too
  f()->table_page_list->setCurrentCell(0, 0);
  EXPECT_EQ(d->current_row(), 0);
  EXPECT_EQ(f()->entry_page_name->text(), "new format");
  d->on_button_page_duplicate_clicked();
  EXPECT_EQ(column(0), (QStringList{"new format", "new format.1", "new format.2"}));
  EXPECT_EQ(column(1), (QStringList{"13.00x9.00", "13.00x1200.00", "13.00x9.00"}));
  EXPECT_EQ(d->current_row(), 2);
  enter(f()->entry_page_name, "Poster");
  EXPECT_EQ(column(0).last(), "Poster");
  // deleting the last row makes the one before it current
  d->on_button_page_delete_clicked();
  EXPECT_EQ(column(0), (QStringList{"new format", "new format.1"}));
  EXPECT_EQ(d->current_row(), 1);
  EXPECT_EQ(f()->entry_page_name->text(), "new format.1");
  d->on_button_page_delete_clicked();
  d->on_button_page_delete_clicked();
  EXPECT_EQ(f()->table_page_list->rowCount(), 0);
  EXPECT_FALSE(f()->frame_page_entries->isEnabled());
  EXPECT_EQ(value(QVI_PAGESIZE), 0);

  while (prefs->get_itemval_count(QVI_PAGESIZE) < 80) d->on_button_page_add_clicked();
  EXPECT_TRUE(questions.empty());
  const int rows = f()->table_page_list->rowCount();
  EXPECT_EQ(rows, 80 - d->first_custom_index());
  d->on_button_page_add_clicked();
  d->on_button_page_duplicate_clicked();
  EXPECT_EQ(f()->table_page_list->rowCount(), rows);
  EXPECT_EQ(prefs->get_itemval_count(QVI_PAGESIZE), 80);
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[0], "Orvantis: The printer already has 80 page sizes: no further one can be added.");
}

// Borderless sizes take the printer's widths; a width further from them than a tenth of an
// inch is asked about once; the zoom spans 100 to 105 percent.
TEST_F(pagesize_test, borderless_widths_and_zoom) {
  new_model_with("Epson_StylusPhoto1400");
  pagesize_class *d = open_dialog();
  d->on_button_page_add_clicked();
  std::vector<int> widths;
  for (int j = 0; j < prefs->get_itemval_count(QVI_BORDERLESSWIDTH); ++j)
    widths.push_back(prefs->get_itemval_id(QVI_BORDERLESSWIDTH, j));
  ASSERT_EQ(widths, (std::vector<int>{4000, 8268, 8500, 13000}));
  ASSERT_EQ(f()->cb_page_width->count(), 4);
  EXPECT_EQ(f()->cb_page_width->itemText(1), "8.27");
  EXPECT_EQ(f()->cb_page_width->itemData(1).toInt(), 8268);
  // a size 5 inches wide made borderless: asked, and Cancel takes the nearest width
  enter(f()->entry_page_width, "5");
  EXPECT_EQ(value(QVI_PAGEWIDTH), 5000);
  answers = {IDCANCEL};
  f()->rb_page_borderless->click();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0],
            "Orvantis: Only certain widths are supported for borderless printing.\nEntering an unsupported width may "
            "cause problems:\n- printout not borderless\n- stains on back of paper");
  EXPECT_EQ(value(QVI_PAGETYPE), 1);
  EXPECT_EQ(value(QVI_PAGEWIDTH), 4000);
  EXPECT_EQ(value(QVI_MARGINLEFT), 0);
  EXPECT_EQ(column(2), QStringList{"borderless"});
  EXPECT_TRUE(shown(f()->cb_page_width));
  EXPECT_FALSE(shown(f()->entry_page_width));
  EXPECT_FALSE(shown(f()->frame_page_margins));
  EXPECT_TRUE(shown(f()->slide_page_zoom));
  // the borderless default of 103 percent
  EXPECT_EQ(value(QVI_PAGESCALE_X), 10300);
  EXPECT_EQ(f()->slide_page_zoom->value(), 206);
  for (int position = 200; position <= 210; ++position) {
    f()->slide_page_zoom->setValue(position);
    EXPECT_EQ(value(QVI_PAGESCALE_X), position * 50) << position;
  }
  EXPECT_EQ(f()->entry_page_scaling->text(), "105.00");

  // within 99 of a supported width: no question
  enter_width("8.3");
  EXPECT_EQ(value(QVI_PAGEWIDTH), 8300);
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_EQ(d->check_borderless_width(false), 0);
  // further off: asked, OK keeps it, and that width is not asked about again
  answers = {IDOK};
  enter_width("6");
  EXPECT_EQ(value(QVI_PAGEWIDTH), 6000);
  EXPECT_EQ(questions.size(), 2u);
  answers = {IDCANCEL};
  enter_width("7,9");
  EXPECT_EQ(questions.size(), 3u);
  EXPECT_EQ(value(QVI_PAGEWIDTH), 8268);
  enter_width("6");
  EXPECT_EQ(value(QVI_PAGEWIDTH), 6000);
  EXPECT_EQ(questions.size(), 3u);
  // without asking, an unsupported width is told apart
  enter_width("12");
  EXPECT_EQ(questions.size(), 4u);
  answers = {};
  prefs->set_item_value(QVI_PAGEWIDTH, 10000);
  EXPECT_EQ(d->check_borderless_width(false), 1);
  // the width entry of normal pages does not change a borderless one
  enter(f()->entry_page_width, "3");
  EXPECT_EQ(value(QVI_PAGEWIDTH), 10000);
  f()->rb_page_normal->click();
  EXPECT_EQ(value(QVI_PAGETYPE), 0);
  EXPECT_TRUE(shown(f()->entry_page_width));
}

// A disc size the model made for a disc printer is locked: no rename, no other type, no
// delete; its copy is the user's own.
TEST_F(pagesize_test, a_locked_disc_size) {
  std::string text = orvtest::read_file(install_dir() + "/printers/Epson_StylusPhoto1400.qvp");
  text.erase(text.find("Type=2\n"), 7);
  orvtest::write_file(install_dir() + "/printers/Epson_StylusPhoto1400.qvp", text);
  new_model_with("Epson_StylusPhoto1400");
  prefs->ensure_cd_pagesize();
  pagesize_class *d = open_dialog();
  ASSERT_EQ(column(0), QStringList{"CD/DVD"});
  EXPECT_EQ(column(1), QStringList{"1.58-4.65"});
  EXPECT_EQ(column(2), QStringList{"CD"});
  EXPECT_EQ(value(QVI_PAGECUSTOM), 3);
  EXPECT_TRUE(f()->rb_page_cd->isChecked());
  EXPECT_TRUE(shown(f()->entry_page_inner));
  EXPECT_FALSE(shown(f()->frame_page_size));
  EXPECT_FALSE(shown(f()->entry_page_scaling));
  EXPECT_FALSE(f()->button_page_delete->isEnabled());
  EXPECT_FALSE(f()->entry_page_name->isEnabled());
  EXPECT_FALSE(f()->rb_page_normal->isEnabled());
  EXPECT_FALSE(f()->rb_page_borderless->isEnabled());
  EXPECT_TRUE(f()->button_page_duplicate->isEnabled());
  d->on_button_page_delete_clicked();
  EXPECT_EQ(column(0), QStringList{"CD/DVD"});
  // the ring within its limits
  enter(f()->entry_page_inner, "5");
  EXPECT_EQ(value(QVI_CDINNER), 1968);
  enter(f()->entry_page_outer, "1");
  EXPECT_EQ(value(QVI_CDOUTER), 1969);
  d->on_button_page_duplicate_clicked();
  EXPECT_EQ(column(0), (QStringList{"CD/DVD", "CD/DVD.1"}));
  EXPECT_EQ(column(2), (QStringList{"CD", "CD"}));
  EXPECT_EQ(value(QVI_PAGECUSTOM), 2);
  EXPECT_TRUE(f()->button_page_delete->isEnabled());
  EXPECT_EQ(f()->label_page_inforight->text().split('\n').mid(7), (QStringList{"0.00", "4.72"}));
  d->on_button_page_defaults_clicked();
  EXPECT_EQ(value(QVI_CDINNER), 1575);
  EXPECT_EQ(value(QVI_CDOUTER), 4646);
  d->on_button_page_delete_clicked();
  EXPECT_EQ(column(0), QStringList{"CD/DVD"});
}

// The unit refills every length at once; Cancel leaves it as it was, OK writes it into the
// system settings.
TEST_F(pagesize_test, the_unit) {
  new_model_with("Epson_StylusPhoto1400");
  pagesize_class *d = open_dialog();
  d->on_button_page_add_clicked();
  EXPECT_TRUE(f()->rb_page_inch->isChecked());
  f()->rb_page_cm->click();
  EXPECT_EQ(g_os->get_unit(), 1);
  EXPECT_EQ(column(1), QStringList{"33.02x3048.00"});
  EXPECT_EQ(f()->entry_page_width->text(), "33.02");
  EXPECT_EQ(f()->cb_page_width->itemText(0), "10.16");
  EXPECT_EQ(f()->label_page_inforight->text().split('\n')[1], "33.02");
  screenshot(d, "pagesize.png");
  f()->button_page_cancel->click();
  EXPECT_EQ(d->result(), QDialog::Rejected);
  EXPECT_EQ(g_os->get_unit(), 0);

  d = open_dialog();
  f()->rb_page_cm->click();
  f()->button_page_ok->click();
  EXPECT_EQ(d->result(), QDialog::Accepted);
  char path[OS_PATH_SIZE];
  ASSERT_EQ(get_settings_directory(path), 0);
  const std::string cfg = orvtest::read_file(std::string(path) + "/system.cfg");
  EXPECT_NE(cfg.find("QV_UNIT=1\n"), std::string::npos) << cfg;
  EXPECT_EQ(g_os->get_unit(), 1);
}

// Every text comes from the section it belongs to, also after Add looked up a setup string.
TEST_F(pagesize_test, texts_from_their_locale_sections) {
  std::filesystem::create_directories(install_dir() + "/locale");
  orvtest::write_file(install_dir() + "/locale/orvantis_en.loc",
                      "[xqvsetup_widgets]\nlabel_page_name=\"Bezeichnung\"\nlabel_page_formats=\"Eigene Formate\"\n"
                      "button_page_add=\"Neu\",\"Neues Format\"\nlabel_page_info=\"Grenzen\"\n"
                      "[xqvsetup_strings]\nstring_newpagesize=\"neues Format\"\nlabel_page_name=\"Falsch\"\n");
  locale_class file;
  ASSERT_EQ(file.open("en", 0), 0);
  locale_ref_set(&locale, &file);
  new_model_with("Epson_StylusPhoto1400");
  pagesize_class *d = open_dialog();
  EXPECT_EQ(f()->label_page_formats->text(), QString("Eigene Formate: ") + prefs->get_item_strval(QVI_NAME));
  EXPECT_EQ(f()->button_page_add->text(), "Neu");
  EXPECT_EQ(f()->button_page_add->toolTip(), "Neues Format");
  EXPECT_EQ(f()->frame_page_info->title(), "Grenzen");
  EXPECT_EQ(f()->button_page_delete->text(), "Delete");
  d->on_button_page_add_clicked();
  EXPECT_EQ(column(0), QStringList{"neues Format"});
  EXPECT_EQ(f()->table_page_list->horizontalHeaderItem(0)->text(), "Bezeichnung");
  dialog.reset();
  locale = nullptr;
}

// From the main window with the program's dialogs: OK stores the sizes in the page-size
// list, a deleted one goes from it, Cancel drops the edits.
TEST_F(pagesize_test, the_main_window_stores_the_sizes) {
  new_model(1);
  mainwin_class *win = new_window();
  win->set_dialogs(default_config_dialogs());
  auto in_dialog = [&](std::function<void(pagesize_class *)> work) {
    EXPECT_TRUE(configtest::with_modal<pagesize_class>([&] { win->form()->tb_main_sizes->click(); }, work));
  };
  in_dialog([&](pagesize_class *d) {
    d->on_button_page_add_clicked();
    d->form()->entry_page_name->setText("Poster");
    Q_EMIT d->form()->entry_page_name->editingFinished();
    d->form()->button_page_ok->click();
  });
  EXPECT_NE(list_file().find("Name=\"Poster\"\nPrinter=\"Epson_StylusPhoto1400\"\n"), std::string::npos) << list_file();
  EXPECT_EQ(custom_count(), 1);
  in_dialog([&](pagesize_class *d) {
    d->on_button_page_add_clicked();
    d->form()->button_page_cancel->click();
  });
  EXPECT_EQ(custom_count(), 1);
  in_dialog([&](pagesize_class *d) {
    EXPECT_EQ(d->form()->table_page_list->rowCount(), 1);
    d->on_button_page_delete_clicked();
    d->form()->button_page_ok->click();
  });
  EXPECT_EQ(list_file().find("Poster"), std::string::npos) << list_file();
  EXPECT_EQ(custom_count(), 0);
  win->set_dialogs(&dialogs);
}

}  // namespace
