// test-labels: profiledialogs
// The colour-profile import wizard on the sample printers: which printers and profiles it
// offers for a profile file, its steps, the confirmation, the import into a new or an
// existing paper, Cancel and a failed import.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <filesystem>
#include <memory>
#include <string>

#include "configtool/profiles_addprofile.h"
#include "configtool/tests/support/profiles_fixture.h"
#include "core/os/core.h"
#include "platform/win32.h"
#include "ui_addprofile.h"

namespace {

using configtest::profiles_test;

// Holds one wizard on top of the model and the scripted answers of profiles_test. The tests click
// by calling the wizard's slots directly and then read the result from its form, from prefs and
// from the files on disk.
class wizard_test : public profiles_test {
 protected:
  void TearDown() override {
    // The wizard was handed prefs and the locale as plain pointers, so it has to go before the
    // base class takes its own state down.
    wizard.reset();
    profiles_test::TearDown();
  }
  // a profile file of the selected configuration's setting
  std::string profile_file(const std::string &printer, int printer_number = -1, const std::string &section = "Measured_Gloss") {
    // The section name is also the file name, so a second call with the same section writes to the
    // same path. own_data reads the current paper and printer, so a configuration must be selected
    // first.
    return write_in(section + ".ovprofile", own_data(section, {}, printer, printer_number));
  }
  int setup(const std::string &path) {
    // The new wizard is constructed before reset deletes the previous one. A test may therefore
    // call setup repeatedly, each time starting from fresh widgets. The result is 0 when the
    // wizard accepted the file and nonzero when it refused.
    wizard.reset(new addprofile_class());
    return wizard->setup(prefs.get(), &locale, QString::fromStdString(path));
  }
  Ui::addprofile *f() const { return wizard->form(); }
  QStringList printers() const {
    QStringList out;
    for (int i = 0; i < f()->cb_profile_printer->count(); ++i) out << f()->cb_profile_printer->itemText(i);
    return out;
  }
  QString config_name(int i) const { return QString::fromUtf8(prefs->get_config_strval(i, QVI_NAME)); }
  // Papers with identifiers from 1000 up are counted as user papers; each comparison adds 0 or 1,
  // so supplied papers with lower identifiers don't matter.
  int user_papers() {
    int n = 0;
    for (int i = 0; i < prefs->get_itemval_count(QVI_PAPER); ++i) n += prefs->get_itemval_id(QVI_PAPER, i) >= 1000;
    return n;
  }
  std::unique_ptr<addprofile_class> wizard;
};

TEST_F(wizard_test, two_exact_matches_then_all_printers) {
  // The same driver stands at 0 and 2 with a different one between them, so a row of the filtered
  // list and a configuration index can't be mistaken for each other.
  model_of({"Epson_StylusPhoto1400", "Canon_S900", "Epson_StylusPhoto1400"});
  ASSERT_EQ(setup(profile_file("Epson_StylusPhoto1400")), 0) << last_questions();
  EXPECT_EQ(printers(), QStringList({config_name(0), config_name(2)}));
  EXPECT_EQ(f()->cb_profile_printer->currentIndex(), 0);
  EXPECT_TRUE(f()->check_profile_matchprinters->isEnabled());
  EXPECT_TRUE(f()->check_profile_matchprinters->isChecked());
  // Row 1 of the filtered list stands for configuration 2.
  f()->cb_profile_printer->setCurrentIndex(1);
  EXPECT_EQ(wizard->current_configuration(), 2);
  // Unticking refills the list with all three printers, and the selection must follow the
  // configuration, not the row: row 1 becomes row 2.
  f()->check_profile_matchprinters->setChecked(false);
  EXPECT_EQ(printers(), QStringList({config_name(0), config_name(1), config_name(2)}));
  EXPECT_EQ(f()->cb_profile_printer->currentIndex(), 2);
  EXPECT_EQ(f()->label_profile_drivername->text(), "Epson_StylusPhoto1400");
  // These labels come from the file: PaperMfg and Paper are joined with a slash, and the
  // identifier is the section name.
  EXPECT_EQ(f()->label_profile_papername->text(), "Acme / Shiny");
  EXPECT_EQ(f()->label_profile_idname->text(), "Measured_Gloss");
  EXPECT_EQ(wizard->windowTitle(), "Orvantis - Import color profile");
}

TEST_F(wizard_test, a_base_driver_match_and_no_match) {
  model_of({"Canon_S900", "Epson_StylusPhoto1410"});
  // made on a 1400 under another name: the 1410 shares its description
  ASSERT_EQ(setup(profile_file("Stylus Photo 1400 (studio)", 1400)), 0);
  // The driver name in the file equals neither configuration, so the match has to come from the
  // printer number 1400, the first field of IDString. It leaves a single row, which is
  // configuration 1.
  EXPECT_EQ(printers(), QStringList({config_name(1)}));
  EXPECT_EQ(wizard->current_configuration(), 1);

  // Neither the name nor the number 4242 fits a configuration. The filter would leave an empty
  // list, so it is switched off and locked, and the full list starts at its first row.
  ASSERT_EQ(setup(profile_file("Nobody's printer", 4242)), 0);
  EXPECT_FALSE(f()->check_profile_matchprinters->isEnabled());
  EXPECT_FALSE(f()->check_profile_matchprinters->isChecked());
  EXPECT_EQ(printers(), QStringList({config_name(0), config_name(1)}));
  EXPECT_EQ(f()->cb_profile_printer->currentIndex(), 0);
}

TEST_F(wizard_test, refusals_before_the_wizard_shows) {
  model_of({"Epson_StylusPhoto1400"});
  // The file has to be written while a printer is still selected, because own_data takes its
  // values from the selected configuration. Only then is the model replaced by one without
  // printers.
  const std::string path = profile_file("Epson_StylusPhoto1400");
  model_of({});
  EXPECT_NE(setup(path), 0);
  EXPECT_EQ(last_questions(), "Orvantis: Error: please set up your printer before importing the profile");
  model_of({"Epson_StylusPhoto1400"});
  EXPECT_NE(setup(write_in("nothing.ovprofile", "no profile")), 0);
  EXPECT_EQ(last_questions(), "Orvantis: Error: the selected file is not a valid color profile");
}

// A paper that stores the profile's identifier is the preset; step 2 is skipped both ways.
TEST_F(wizard_test, an_existing_paper_skips_the_information_step) {
  model_of({"Epson_StylusPhoto1400"});
  user_paper("Other paper");
  // user_paper selects the paper it creates, so this second one is current when profile_file reads
  // quality, cartridge and ink limit. The file's IDString therefore agrees with the paper it will
  // be imported into.
  user_paper("Gloss measured", "Measured_Gloss");
  ASSERT_EQ(setup(profile_file("Epson_StylusPhoto1400")), 0);
  EXPECT_TRUE(f()->rb_profile_existing->isChecked());
  EXPECT_FALSE(wizard->is_new_profile());
  wizard->on_button_profile_continue_clicked();
  EXPECT_EQ(wizard->current_step(), 1);
  EXPECT_EQ(f()->cb_profile_select->count(), 1);
  EXPECT_EQ(f()->cb_profile_select->currentText(), "Gloss measured");
  f()->check_profile_matchprofiles->setChecked(false);
  // Without the filter both user papers are offered, and the preset one stays selected although
  // the list was refilled.
  EXPECT_EQ(f()->cb_profile_select->count(), 2);
  EXPECT_EQ(f()->cb_profile_select->currentText(), "Gloss measured");
  wizard->on_button_profile_continue_clicked();
  EXPECT_EQ(wizard->current_step(), 3);
  EXPECT_EQ(f()->label_profile_summary2->text(), "Gloss measured");
  EXPECT_FALSE(f()->button_profile_continue->isVisible() && f()->button_profile_continue->isVisibleTo(wizard.get()));
  wizard->on_button_profile_back_clicked();
  EXPECT_EQ(wizard->current_step(), 1);
  wizard->on_button_profile_continue_clicked();
  // the same printer and settings: imported without a question
  questions.clear();
  wizard->on_button_profile_ok_clicked();
  EXPECT_TRUE(questions.empty()) << last_questions();
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  // Still the two papers made above: the import went into the existing one and added none.
  EXPECT_EQ(user_papers(), 2);
  // The null check comes first because a std::string must not be built from a null pointer; a
  // missing text then fails the comparison instead of crashing the test.
  EXPECT_EQ(prefs->get_item_strval(QVI_PAPER) ? std::string(prefs->get_item_text(QVI_PAPER)) : "", "Gloss measured");
  EXPECT_NE(prefs->get_item_value(QVI_PAPERPROFILESTATE) & 2, 0) << log_text();
  EXPECT_EQ(prefs->get_item_value(QVI_CHANGED), 1);
}

// A taken name: the question shows the name the model gives; Cancel keeps the summary.
TEST_F(wizard_test, a_new_profile_whose_name_is_taken) {
  model_of({"Epson_StylusPhoto1400"});
  // Differs from the proposed "Acme Shiny" only in case, which already counts as taken and leads
  // to the suffix ".1". It doesn't carry the file's identifier, so a new paper is the preset.
  user_paper("acme shiny");
  ASSERT_EQ(setup(profile_file("Epson_StylusPhoto1400")), 0);
  EXPECT_TRUE(f()->rb_profile_new->isChecked());
  EXPECT_EQ(f()->entry_profile_name->text(), "Acme Shiny");
  // A new paper passes through the information step as well, so it takes three clicks to reach
  // step 3, where an existing paper needs two.
  for (int i = 0; i < 3; ++i) wizard->on_button_profile_continue_clicked();
  ASSERT_EQ(wizard->current_step(), 3);
  EXPECT_EQ(f()->label_profile_summary2->text(), "Acme Shiny");
  EXPECT_EQ(f()->label_profile_summary4->text(), "Ann");
  // Each question takes one entry from this queue, so it is filled again before the second OK.
  answers = {IDCANCEL};
  wizard->on_button_profile_ok_clicked();
  EXPECT_NE(last_questions().find("the new profile will be renamed to: Acme Shiny.1\n\nLoad color data into profile?"),
            std::string::npos)
      << last_questions();
  EXPECT_EQ(wizard->current_step(), 3);
  EXPECT_NE(wizard->result(), QDialog::Accepted);
  // After Cancel the model must hold no half-made paper, or the second OK would meet another taken
  // name.
  EXPECT_EQ(user_papers(), 1);
  answers = {IDOK};
  wizard->on_button_profile_ok_clicked();
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  EXPECT_EQ(user_papers(), 2);
  EXPECT_EQ(std::string(prefs->get_item_text(QVI_PAPER)), "Acme Shiny.1");
  EXPECT_NE(prefs->get_item_value(QVI_PAPERPROFILESTATE) & 2, 0) << log_text();
  // The name must also have reached the list on disk, not just the model in memory.
  EXPECT_NE(orvtest::read_file(config_dir() + "/profiles.lst").find("Name=\"Acme Shiny.1\""), std::string::npos);
}

TEST_F(wizard_test, cancel_puts_the_selection_and_the_texts_back) {
  model_of({"Epson_StylusPhoto1400", "Canon_S900", "Epson_StylusPhoto1400"});
  // Starts on the printer that doesn't match the file, so the wizard has to move the selection and
  // Cancel has something to put back.
  ASSERT_EQ(prefs->select_config(1), 0);
  prefs->set_item_strval(QVI_PROFILETEXT165, "kept@example.org");
  // The identifier is kept rather than the list index, as an index only has meaning within the
  // list of one configuration.
  const int paper = prefs->get_item_id(QVI_PAPER);
  ASSERT_EQ(setup(profile_file("Epson_StylusPhoto1400")), 0);
  f()->cb_profile_printer->setCurrentIndex(1);
  f()->entry_profile_email->setText(QString::fromUtf8("jörg@example.org"));
  for (int i = 0; i < 3; ++i) wizard->on_button_profile_continue_clicked();
  // The typed text and the chosen printer are already in prefs before OK, so Cancel has to undo
  // real changes and not merely close the window. The umlaut checks that the text arrives as
  // UTF-8.
  EXPECT_EQ(std::string(prefs->get_item_strval(QVI_PROFILETEXT165)), "jörg@example.org");
  EXPECT_EQ(prefs->get_selected_config(), 2);
  wizard->on_button_profile_cancel_clicked();
  EXPECT_EQ(wizard->result(), QDialog::Rejected);
  EXPECT_EQ(prefs->get_selected_config(), 1);
  EXPECT_EQ(prefs->get_item_id(QVI_PAPER), paper);
  EXPECT_EQ(std::string(prefs->get_item_strval(QVI_PROFILETEXT165)), "kept@example.org");
}

// The file gone before OK: the paper made for it goes again and the wizard stays open.
TEST_F(wizard_test, a_failed_import_leaves_no_paper) {
  model_of({"Epson_StylusPhoto1400"});
  const std::string path = profile_file("Epson_StylusPhoto1400");
  ASSERT_EQ(setup(path), 0);
  const std::string list = orvtest::read_file(config_dir() + "/profiles.lst");
  for (int i = 0; i < 3; ++i) wizard->on_button_profile_continue_clicked();
  // Removed only now, since setup must still be able to read the file; the failure then falls into
  // the import that OK starts.
  std::filesystem::remove(path);
  wizard->on_button_profile_ok_clicked();
  EXPECT_NE(last_questions().find("Error: the profile data could not be imported"), std::string::npos) << last_questions();
  EXPECT_NE(wizard->result(), QDialog::Accepted);
  // Both the model and the list on disk are checked, because a paper left in either one would show
  // up again later.
  EXPECT_EQ(user_papers(), 0);
  EXPECT_EQ(orvtest::read_file(config_dir() + "/profiles.lst").find("Acme Shiny"), std::string::npos);
}

}  // namespace
