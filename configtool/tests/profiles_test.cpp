// test-labels: profiledialogs
// The profile dialog on the sample printers: its forms against their tables, the numbered
// texts, the data rows of each kind of profile, the button states, the colour spaces, the
// questions of the data import, the export read back by Little CMS, broken profile files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdio>
#include <filesystem>
#include <lcms2.h>
#include <ostream>
#include <string>

#include "configtool/profiles_addprofile.h"
#include "configtool/profiles_strings.h"
#include "configtool/tests/support/profiles_fixture.h"
#include "core/config/icc.h"
#include "core/os/core.h"
#include "core/os/results.h"
#include "platform/win32.h"
#include "ui_ProfilePrefs.h"
#include "ui_addColorSpace.h"
#include "ui_addprofile.h"
#include "ui_dialog_ECM_profiling.h"
#include "ui_newProfileDialog.h"
#include "ui_printChart.h"

// GoogleTest looks for PrintTo in the namespace of the printed type. QString is a global class, so
// this function has to stay outside the unnamed namespace below; a failed comparison then shows
// the text in quotes.
inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using configtest::profiles_test;

// The tests that read this system file look for it first and skip themselves when it is absent.
const char *kRgbIcc = "/usr/share/color/icc/colord/sRGB.icc";

// An empty list gives an empty string, since back() on an empty vector is undefined. A question
// that never came up then shows as a failed comparison and not as a crash.
std::string last(const std::vector<std::string> &list) { return list.empty() ? "" : list.back(); }

// a model that prints through a Windows printer driver, as far as the dialogs ask
class windows_driver_model : public prefs_class {
 public:
  // One item is answered here and the rest go to the real model. Because the method is virtual,
  // code that holds a plain prefs_class pointer gets this answer too.
  int get_item_value(int item) override { return item == QVI_GDICONFIG ? 1 : prefs_class::get_item_value(item); }
};

// Each test starts with a model of one Epson printer and no profile. The usual order is
// user_paper() first and open_dialog() after it; a paper added to an open dialog needs fillCombo()
// before the dialog lists it.
class profile_dialog_test : public profiles_test {
 protected:
  void SetUp() override {
    profiles_test::SetUp();
    model_of({"Epson_StylusPhoto1400"});
  }
  // Takes a pointer to a member of the form, so that a test can loop over button names. The form
  // is looked up at the call, which keeps the result right after the dialog was opened again; it
  // needs an open dialog.
  QPushButton *b(QPushButton *Ui::ProfilePrefs::*button) const { return dialog->form()->*button; }
  // a paper choice by its id
  int choice_of(int id) {
    // A choice is a position in the model's paper list, while an id stays with its paper. Tests
    // keep the id and look the position up just before use; -1 means that no paper has this id.
    for (int i = 0; i < prefs->get_itemval_count(QVI_PAPER); ++i)
      if (prefs->get_itemval_id(QVI_PAPER, i) == id) return i;
    return -1;
  }
};

TEST_F(profile_dialog_test, the_forms_are_their_tables) {
  // form_faults gives a list of differences. Joining it and comparing with an empty string makes a
  // failure print the differences themselves.
  EXPECT_EQ(configtest::form_faults<Ui::ProfilePrefs>(FORMS_DIR "/ProfilePrefs.json").join("\n").toStdString(), "");
  EXPECT_EQ(configtest::form_faults<Ui::addprofile>(FORMS_DIR "/addprofile.json").join("\n").toStdString(), "");
  EXPECT_EQ(configtest::form_faults<Ui::addColorSpace>(FORMS_DIR "/addColorSpace.json").join("\n").toStdString(), "");
  EXPECT_EQ(configtest::form_faults<Ui::newProfileDialog>(FORMS_DIR "/newProfileDialog.json").join("\n").toStdString(), "");
  EXPECT_EQ(configtest::form_faults<Ui::dialog_ECM_profiling>(FORMS_DIR "/dialog_ECM_profiling.json").join("\n").toStdString(),
            "");
  EXPECT_EQ(configtest::form_faults<Ui::printChart>(FORMS_DIR "/printChart.json").join("\n").toStdString(), "");
}

// Only the texts the locale names change; a second opening starts from the built-in rows.
TEST_F(profile_dialog_test, numbered_texts) {
  std::filesystem::create_directories(install_dir() + "/locale");
  // The file names a single text, so number 96 must change while its neighbour 97 and number 84
  // keep their built-in wording.
  orvtest::write_file(install_dir() + "/locale/orvantis_en.loc", "[xqvconfig_strings]\nquality=\"Qualität\"\n");
  locale_file = new locale_class;
  ASSERT_EQ(locale_file->open("en", 0), 0);
  open_dialog();
  // With 172 rows counted from 0 the last valid number is 171, so the request for 172 below is the
  // first one past the end and must give the error text.
  EXPECT_EQ(g_locale_strings.count, 172);
  EXPECT_EQ(profiles_text(96), QString::fromUtf8("Qualität"));
  EXPECT_EQ(profiles_text(84), "Paper class");
  EXPECT_EQ(profiles_text(97), "Ink limit");
  EXPECT_EQ(profiles_text(172), "String-Error");
  // no widget section: the form's own texts stay
  EXPECT_EQ(dialog->form()->tabProfiles->tabText(0), "Printer Profiles");
  EXPECT_EQ(dialog->form()->tabProfiles->tabText(1), "Color Spaces");
  EXPECT_EQ(dialog->windowTitle(), "Orvantis Profiles");
  EXPECT_NE(log_text().find("locale section 'profile_widgets' not found"), std::string::npos);

  // the same table, the locale file without the section
  locale_file->close();
  // Now the case is turned round: widget texts are there and the string section is not. Number 96
  // must read "Quality" again, which shows that the replaced text of the first opening did not
  // stay in the global table.
  orvtest::write_file(install_dir() + "/locale/orvantis_en.loc",
                      "[qvcfg_profiles_widgets]\nlabel_profiles_printer=\"Profile\"\nwindow_profiles=\"Farbprofile\"\n");
  ASSERT_EQ(locale_file->open("en", 0), 0);
  open_dialog();
  EXPECT_EQ(profiles_text(96), "Quality");
  EXPECT_EQ(dialog->form()->tabProfiles->tabText(0), "Profile");
  // The section holds no text for the second tab, which then reads "Printer profiles" and not the
  // form's "Color Spaces". The form's own text stays on this tab only when the whole section is
  // absent.
  EXPECT_EQ(dialog->form()->tabProfiles->tabText(1), "Printer profiles");
  EXPECT_EQ(dialog->windowTitle(), "Farbprofile");
  EXPECT_NE(log_text().find("locale section 'xqvconfig_strings' not found"), std::string::npos);
}

TEST_F(profile_dialog_test, data_rows_of_each_kind_of_profile) {
  const int id = user_paper("Gloss");
  // The value of QVI_PAPERCARTRIDGE is a position in the cartridge list, so it is turned into a
  // name through that list's texts.
  const QString cartridge = QString::fromUtf8(prefs->get_itemval_text(QVI_CARTRIDGE, prefs->get_item_value(QVI_PAPERCARTRIDGE)));
  const QString klass = QString::fromUtf8(prefs->get_item_text(QVI_PAPERCLASSNAME));
  const QString driver = QString::fromUtf8(prefs->get_item_text(QVI_PAPERPRINTER));
  open_dialog();
  // A row is written as label, bar, value. Nothing after the bar means that the value is not
  // compared from this list: it depends on the case or, as with the quality, is left open. The
  // order counts, because the labels are compared as a whole list.
  const QStringList base = {"Profile name:|Gloss", "Status|", "Cartridge|" + cartridge, "Quality|", "Paper class|" + klass,
                            "Ink limit|", "Linearization|", "Color data|", "Driver|" + driver, "User|Ann",
                            "Paper manufacturer|Acme", "Paper|Shiny", "Ink manufacturer|Epson", "Ink|Std"};
  const QString copy_text = "copy of paper '" + klass + "'";
  struct {
    // Bit 1 goes with a linearization date, bit 2 with colour data, bit 4 makes that data an ICC
    // file and bit 8 marks a copy. So 2 | 4 with "Press proof" reads "ICC-File (Press proof)", and
    // 8 | 1 shows its own date but the copy text for colour.
    int state;
    const char *icc;
    QString status, linearisation, colour;
  } cases[] = {
      {0, "", "incomplete - needs color chart data", "not available", "not available"},
      {1, "", "incomplete - needs color chart data", "01-Mar-2026", "not available"},
      {2, "", "complete", "not available", "Kalmoor profile (universal)"},
      {2 | 4, "", "complete", "not available", "ICC-File (void)"},
      {2 | 4, "Press proof", "complete", "not available", "ICC-File (Press proof)"},
      {8, "", "unknown", copy_text, copy_text},
      {8 | 1, "", "complete", "01-Mar-2026", copy_text},
  };
  for (const auto &c : cases) {
    // The paper is selected again before its entry is fetched, because profile_current_paper()
    // goes by the current choice. The entry is then changed in place and showProfileData() draws
    // the table from it.
    ASSERT_EQ(prefs->set_item_id(QVI_PAPER, id), 0);
    paper_entry *p = prefs->profile_current_paper();
    p->profile_state = c.state;
    // The date is set in all cases, also for state 0, where "not available" is expected. This
    // proves that the state bit decides what is shown, not whether a date is present.
    p->linearization_date = "01-Mar-2026";
    p->icc_description = c.icc;
    dialog->showProfileData(choice_of(id));
    QStringList got = rows();
    const bool copy = c.state & 8;
    QStringList labels, want_labels;
    for (const QString &r : got) labels << r.section('|', 0, 0);
    // A copy has no rows whose label starts with "Paper" or "Ink". Of the 14 base rows six drop
    // out (class, limit, and the names and manufacturers of paper and ink), which leaves eight.
    for (const QString &r : base)
      if (!copy || !(r.startsWith("Paper") || r.startsWith("Ink"))) want_labels << r.section('|', 0, 0);
    EXPECT_EQ(labels, want_labels) << c.state;
    EXPECT_TRUE(got.contains("Status|" + c.status)) << c.state << " " << got.join(", ").toStdString();
    EXPECT_TRUE(got.contains("Linearization|" + c.linearisation)) << c.state << " " << got.join(", ").toStdString();
    EXPECT_TRUE(got.contains("Color data|" + c.colour)) << c.state << " " << got.join(", ").toStdString();
    if (!copy) {
      EXPECT_TRUE(got.contains("Ink limit|" + QString::number(p->profile_max_ink))) << c.state;
    }
    for (const QString &r : base) {
      // Rows without a fixed value are passed over here, as are the paper and ink rows of a copy,
      // which its table does not have.
      if (r.section('|', 1) != "" && (!copy || !(r.startsWith("Paper") || r.startsWith("Ink")))) {
        EXPECT_TRUE(got.contains(r)) << r.toStdString();
      }
    }
    // a copy has no chart of its own to print
    EXPECT_EQ(b(&Ui::ProfilePrefs::button_profiles_print)->isEnabled(), !copy) << c.state;
    // Export goes by the colour data bit alone: shown for 2 and 6, hidden for 0, 1, 8 and 9. The
    // last one counts as complete, yet its colour data belongs to another paper.
    EXPECT_EQ(b(&Ui::ProfilePrefs::button_profiles_export)->isVisible(), (c.state & 2) != 0) << c.state;
  }
  // a built-in paper says only what it is
  dialog->showProfileData(0);
  EXPECT_EQ(rows(), QStringList({"Profile name:|" + QString::fromUtf8(prefs->get_itemval_text(QVI_PAPER, 0)),
                                 "Type|Orvantis built in profile"}));
  EXPECT_EQ(dialog->form()->table_profiledata->horizontalHeaderItem(0)->text(), "Profile data:");
}

TEST_F(profile_dialog_test, button_states_without_profiles_with_one_and_on_a_windows_driver) {
  open_dialog();
  Ui::ProfilePrefs *f = dialog->form();
  EXPECT_EQ(f->ComboProfiles->count(), 0);
  EXPECT_EQ(f->table_profiledata->rowCount(), 0);
  // The list holds pointers to members, which b() resolves on the open form. With no profile there
  // is nothing to act on, so all six buttons must be off.
  for (auto button : {&Ui::ProfilePrefs::button_profiles_print, &Ui::ProfilePrefs::button_profiles_delete,
                      &Ui::ProfilePrefs::button_profiles_import, &Ui::ProfilePrefs::button_profiles_rename,
                      &Ui::ProfilePrefs::button_profiles_export, &Ui::ProfilePrefs::button_profiles_verify})
    EXPECT_FALSE(b(button)->isEnabled());
  EXPECT_FALSE(f->button_profiles_export->isVisible());
  EXPECT_FALSE(f->button_profiles_verify->isVisible());
  // the sample Epson has no measuring device: the chart is printed
  EXPECT_EQ(f->button_profiles_print->text(), "Print Color Chart");
  EXPECT_TRUE(f->tabProfiles->isTabEnabled(0));

  user_paper("One");
  open_dialog();
  // The form is fetched again after the second opening, so that the checks below look at the
  // dialog now in use.
  f = dialog->form();
  EXPECT_EQ(f->ComboProfiles->count(), 1);
  EXPECT_EQ(f->ComboProfiles->currentText(), "One");
  for (auto button : {&Ui::ProfilePrefs::button_profiles_print, &Ui::ProfilePrefs::button_profiles_delete,
                      &Ui::ProfilePrefs::button_profiles_import, &Ui::ProfilePrefs::button_profiles_rename})
    EXPECT_TRUE(b(button)->isEnabled());
  EXPECT_FALSE(f->button_profiles_export->isVisible());
  EXPECT_FALSE(f->button_profiles_verify->isVisible());

  // the same configuration on a Windows driver shows the settings check
  dialog.reset();
  prefs.reset(new windows_driver_model());
  ASSERT_EQ(prefs->open(1, 0, 0), 0);
  int epson = -1, out = -1;
  for (int i = 0; i < prefs->get_driver_count(); ++i)
    if (std::string(prefs->get_driver(i)->name) == "Epson_StylusPhoto1400") epson = i;
  ASSERT_EQ(prefs->get_configs()->insert_config(-1, epson, &out, nullptr), 0);
  ASSERT_EQ(prefs->select_config(out), 0);
  prefs->set_no_write(1);
  open_dialog();
  // The new model never had user_paper() called on it. It lists the profile because the first
  // model had stored it in the configuration files.
  EXPECT_EQ(dialog->form()->ComboProfiles->count(), 1);
  EXPECT_TRUE(dialog->form()->button_profiles_verify->isVisible());
  EXPECT_TRUE(dialog->form()->button_profiles_verify->isEnabled());
}

// The colour check walks the cartridges and puts the setting back as it found it.
TEST_F(profile_dialog_test, opening_leaves_the_cartridge_and_the_paper) {
  const int id = user_paper("Kept");
  // The last cartridge is chosen, so that a walk which ended by going back to the first one would
  // be noticed on a printer with several.
  prefs->set_item_value(QVI_CARTRIDGE, prefs->get_itemval_count(QVI_CARTRIDGE) - 1);
  ASSERT_EQ(prefs->set_item_id(QVI_PAPER, id), 0);
  // The expected cartridge is read after the paper was selected too, so any effect of the paper on
  // the cartridge is already part of it.
  const int cartridge = prefs->get_item_value(QVI_CARTRIDGE);
  open_dialog();
  EXPECT_TRUE(dialog->is_colour_printer());
  EXPECT_EQ(prefs->get_item_value(QVI_CARTRIDGE), cartridge);
  EXPECT_EQ(prefs->get_item_id(QVI_PAPER), id);
}

TEST_F(profile_dialog_test, delete_and_rename) {
  user_paper("First");
  user_paper("Second");
  open_dialog();
  Ui::ProfilePrefs *f = dialog->form();
  ASSERT_EQ(f->ComboProfiles->count(), 2);
  // The first round answers Cancel and the second OK on the same profile. The count must stay at 2
  // and then fall to 1, which ties the removal to the answer and not to the click.
  f->ComboProfiles->setCurrentIndex(0);
  answers = {IDCANCEL};
  dialog->on_button_profiles_delete_clicked();
  EXPECT_EQ(last(questions), "Orvantis: Do you really want to remove profile 'First'?");
  EXPECT_EQ(f->ComboProfiles->count(), 2);
  answers = {IDOK};
  dialog->on_button_profiles_delete_clicked();
  ASSERT_EQ(f->ComboProfiles->count(), 1);
  EXPECT_EQ(f->ComboProfiles->itemText(0), "Second");
  EXPECT_EQ(orvtest::read_file(config_dir() + "/profiles.lst").find("First"), std::string::npos);

  // the rename form: its colour-space group hidden, the name preset; the model keeps names
  // unique
  user_paper("Third");
  // "Third" was added to the model behind the open dialog's back, so the list is filled again
  // before the name can be found in it.
  dialog->fillCombo(f->ComboProfiles, 0);
  f->ComboProfiles->setCurrentIndex(f->ComboProfiles->findText("Third"));
  // The data behind a list entry is the profile's position in the model's paper list. The model is
  // set to it by hand, so that list and model mean the same profile when the rename starts.
  prefs->set_item_value(QVI_PAPER, f->ComboProfiles->currentData().toInt());
  // The click handler does not return while its form is open, so with_modal() takes a second
  // function that works on the form meanwhile. Its result tells whether a form came up. Here
  // "Third" is renamed to the taken name "Second" and ends as "Second.1".
  bool seen = configtest::with_modal<QDialog>([&] { dialog->on_button_profiles_rename_clicked(); },
                                              [](QDialog *d) {
                                                auto *entry = d->findChild<QLineEdit *>("entry_profilename");
                                                auto *group = d->findChild<QGroupBox *>("groupBox_rename_profile");
                                                EXPECT_EQ(entry->text(), "Third");
                                                EXPECT_EQ(group->title(), "Rename Profile");
                                                EXPECT_FALSE(d->findChild<QWidget *>("groupBox_add_colorspace")->isVisible());
                                                entry->setText(QString::fromUtf8("Second"));
                                                d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
                                              });
  ASSERT_TRUE(seen);
  QStringList names;
  for (int i = 0; i < f->ComboProfiles->count(); ++i) names << f->ComboProfiles->itemText(i);
  EXPECT_EQ(names, QStringList({"Second", "Second.1"}));
  EXPECT_NE(orvtest::read_file(config_dir() + "/profiles.lst").find("Second.1"), std::string::npos);
}

TEST_F(profile_dialog_test, colour_spaces_added_and_removed) {
  if (!std::filesystem::exists(kRgbIcc)) GTEST_SKIP() << "Debian ICC profiles missing";
  open_dialog();
  Ui::ProfilePrefs *f = dialog->form();
  EXPECT_EQ(f->table_colorSpaces->rowCount(), 0);
  EXPECT_EQ(f->table_colorSpaces->horizontalHeaderItem(0)->text(), "Type:");
  EXPECT_EQ(f->table_colorSpaces->horizontalHeaderItem(1)->text(), "Name:");
  dialog->on_button_colorspace_remove_clicked();
  EXPECT_EQ(last(questions), "Orvantis: Error:\nNo color space selected!\n");

  // the product's own profile data in the private tag of an ICC profile: offered as well
  const std::string tagged = write_in("tagged.icc", "");
  icc writer;
  const std::string payload = own_data("Tagged_Data");
  ASSERT_EQ(writer.file_append_kalm_tag(kRgbIcc, tagged.c_str(), static_cast<int>(payload.size()), payload.c_str()), 0);
  const std::string garbage = write_in("notes.txt", "just some words\n");
  struct {
    std::string file, name;
    // The expected number of rows after the case, counted over the whole run: 1, then 2, and still
    // 2 after the two files that cannot be used.
    int rows;
    std::string message;
  } cases[] = {
      {kRgbIcc, "Screen RGB", 1, ""},
      {tagged, QString::fromUtf8("Tagged ü").toStdString(), 2, ""},
      {root + "/home/in/missing.icc", "", 2, "Error: the selected file could not be opened"},
      {garbage, "", 2, "Error: the selected file is not a valid color profile"},
  };
  for (const auto &c : cases) {
    questions.clear();
    files = {c.file};
    // A bad file ends in a message box before the name form opens, so the handler is called
    // directly and not through with_modal().
    if (!c.message.empty()) {
      dialog->on_button_colorspace_add_clicked();
      EXPECT_EQ(last(questions), "Orvantis: " + c.message);
      EXPECT_EQ(f->table_colorSpaces->rowCount(), c.rows) << c.file;
      continue;
    }
    // Both texts are copied while the form is open and checked afterwards, when its widgets can no
    // longer be relied on.
    QString preset, type;
    bool seen = configtest::with_modal<QDialog>([&] { dialog->on_button_colorspace_add_clicked(); },
                                                [&](QDialog *d) {
                                                  auto *entry = d->findChild<QLineEdit *>("entry_colorspace_name");
                                                  preset = entry->text();
                                                  type = d->findChild<QLabel *>("text_colorspace_type")->text();
                                                  entry->setText(QString::fromStdString(c.name));
                                                  d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
                                                });
    EXPECT_TRUE(seen) << c.file;
    // the ICC description is the proposed name
    if (c.file == kRgbIcc) {
      EXPECT_TRUE(preset.startsWith("sRGB")) << preset.toStdString();
      EXPECT_EQ(type, "RGB");
    }
    EXPECT_FALSE(type.isEmpty()) << c.file;
    EXPECT_EQ(f->table_colorSpaces->rowCount(), c.rows) << c.file << " " << log_text();
  }
  EXPECT_EQ(f->table_colorSpaces->item(0, 0)->text(), "RGB");
  EXPECT_EQ(f->table_colorSpaces->item(0, 1)->text(), "Screen RGB");
  EXPECT_EQ(f->table_colorSpaces->item(1, 1)->text(), QString::fromUtf8("Tagged ü"));
  // the second file dialog starts where the first file was
  ASSERT_GE(proposals.size(), 2u);
  EXPECT_EQ(proposals[1], std::filesystem::path(kRgbIcc).parent_path().string());
  // the list names the model's copy in the configuration folder, not the user's file
  const std::string list = orvtest::read_file(config_dir() + "/profiles.lst");
  EXPECT_EQ(list.find(kRgbIcc), std::string::npos) << list;
  EXPECT_EQ(list.find(root + "/home"), std::string::npos) << list;

  // an empty name installs nothing
  files = {kRgbIcc};
  configtest::with_modal<QDialog>([&] { dialog->on_button_colorspace_add_clicked(); },
                                  [](QDialog *d) {
                                    // The form opens with a proposed name, so it must be cleared
                                    // here; otherwise OK would install the colour space under the
                                    // proposal.
                                    d->findChild<QLineEdit *>("entry_colorspace_name")->clear();
                                    d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
                                  });
  EXPECT_EQ(last(questions), "Orvantis: Error:\nNo name for color space entered!");
  EXPECT_EQ(f->table_colorSpaces->rowCount(), 2);

  f->table_colorSpaces->setCurrentCell(0, 1);
  answers = {IDOK};
  dialog->on_button_colorspace_remove_clicked();
  EXPECT_EQ(questions.back(), "Orvantis: Do you really want to remove color space 'Screen RGB'?");
  ASSERT_EQ(f->table_colorSpaces->rowCount(), 1);
  EXPECT_EQ(f->table_colorSpaces->item(0, 1)->text(), QString::fromUtf8("Tagged ü"));
}

// The question of the import: what the file says and how it differs, for each kind of file.
TEST_F(profile_dialog_test, import_questions) {
  if (!std::filesystem::exists(kRgbIcc)) GTEST_SKIP() << "Debian ICC profiles missing";
  // The second argument matches the ID in the "own" and "other" files, so these bring no ID
  // warning. "Measured_Other" in the partial file differs and does.
  user_paper("Target", "Measured_Gloss");
  open_dialog();
  const std::string own = write_in("own.txt", own_data("Measured_Gloss"));
  const std::string other = write_in("other.txt", own_data("Measured_Gloss", {}, "Canon_S900"));
  const std::string partial = write_in("partial.txt", own_data("Measured_Other", {"InkMfg"}, "", 900));
  const std::string internal = write_in("internal.icc", "");
  icc writer;
  // 20 is the length of the text: 18 characters for the bracketed name and two line ends, without
  // the closing null.
  ASSERT_EQ(writer.file_append_kalm_tag(kRgbIcc, internal.c_str(), 20, "[Internal_Profile]\n\n"), 0);
  const std::string driver = prefs->get_item_text(QVI_DRIVER);
  struct {
    std::string file;
    std::vector<std::string> parts;
    // Tells whether the import question or an error box is expected. The fixture's list of the
    // same name, used in the loop without "c.", records the texts that were shown.
    bool asked;
  } cases[] = {
      {own, {"Add Profile\n\nID: Measured_Gloss\n", "\nProfile settings:\n   Driver: " + driver + "\n   User: Ann\n",
             "   Paper: Shiny\n   Paper manufacturer: Acme\n   Ink: Std\n   Ink manufacturer: Epson\n",
             "\nLoad color data into profile?"},
       true},
      {other, {"It was designed for a different  model. (Canon_S900)\n\nProfile settings:\n   Driver: Canon_S900\n"}, true},
      {kRgbIcc, {"Add Profile\n\nInternal name: ", "Copyright: ", "Date: "}, true},
      // the printer's id alone differs: the heading and the closing line with nothing between
      {partial,
       {"ID: Measured_Other\nWarning: profile id does not match with this profile\n",
        "\nParameters that do not match with base profile settings:\nThese parameters will be adjusted in the base profile.\n"},
       true},
      {internal, {"Error: Selected profile is only for softproof, not for printing"}, false},
      {root + "/home/in/none.icc", {"Error: the selected file could not be opened"}, false},
  };
  for (const auto &c : cases) {
    asked.clear();
    files = {c.file};
    // Cancel leaves the current profile as it is, so the cases do not influence one another.
    answers = {IDCANCEL};
    dialog->on_button_profiles_import_clicked();
    const std::string q = last(asked);
    // rfind() with start 0 can match at the very beginning only, so this checks the heading and
    // not just that it occurs somewhere.
    EXPECT_EQ(q.rfind(c.asked ? "messagebox: Orvantis: Add Profile\n" : "messagebox: Orvantis: Error", 0), 0u) << q;
    for (const std::string &part : c.parts) EXPECT_NE(q.find(part), std::string::npos) << c.file << "\n" << q;
  }
  // an unknown letter of differing settings is named as such, with nothing behind its colon
  profile_info_record info;
  // Zeroing makes all fields empty strings, so those not set below add no stray text to the
  // question.
  memset(&info, 0, sizeof info);
  strcpy(info.field[PINFO_NAME], "X");
  strcpy(info.field[PINFO_PRINTER], driver.c_str());
  strcpy(info.field[PINFO_MISMATCH], "DQZ");
  strcpy(info.field[PINFO_PRINTMODE], "Photo / 1440 dpi");
  // The three letters give two lines here: Q shows the print mode, Z is reported as unknown, and D
  // adds nothing before "Quality".
  const QString q = profiles_import_question(info, -17, "X", QString::fromStdString(driver));
  EXPECT_NE(q.indexOf(":\n   Quality:Photo / 1440 dpi\n   unknown feature: Z:\nThese parameters"), -1) << q.toStdString();

  // OK imports the data into the current profile, which then has colour data
  asked.clear();
  files = {own};
  answers = {IDOK};
  dialog->on_button_profiles_import_clicked();
  EXPECT_TRUE(rows().contains("Status|complete")) << rows().join(", ").toStdString() << "\n" << last(asked) << log_text();
  EXPECT_EQ(dialog->data_folder().toStdString(), root + "/home/in/");
}

TEST_F(profile_dialog_test, broken_profile_files_are_refused) {
  if (!std::filesystem::exists(kRgbIcc)) GTEST_SKIP() << "Debian ICC profiles missing";
  user_paper("Target");
  open_dialog();
  const std::string icc_bytes = orvtest::read_file(kRgbIcc);
  // ICC numbers are stored with the highest byte first. The shift runs 24, 16, 8, 0, so 0x7fffffff
  // is written as 7f ff ff ff whatever the byte order of the machine.
  auto be32 = [](std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  std::string many_tags = icc_bytes, far_tag = icc_bytes, huge_size = icc_bytes, desc_long = icc_bytes;
  // The tag count follows the 128-byte header. At 12 bytes an entry, this count gives a table size
  // that does not fit in 32 bits, so a check that multiplies in that width would be misled.
  be32(many_tags, 128, 0x7fffffff);
  // The first table entry starts at 132: four bytes of signature, then the offset at 136 and the
  // size at 140. An offset this near the 31-bit limit passes it as soon as 16 bytes are added.
  be32(far_tag, 132 + 4, 0x7ffffff0);
  be32(huge_size, 0, 0xfffffff0);
  // the first tag's size beyond the file
  be32(desc_long, 132 + 8, 0x7ffffff0);
  std::string tagged_cut;
  {
    const std::string path = write_in("whole.icc", "");
    icc writer;
    const std::string payload = own_data("Cut_Data");
    ASSERT_EQ(writer.file_append_kalm_tag(kRgbIcc, path.c_str(), static_cast<int>(payload.size()), payload.c_str()), 0);
    tagged_cut = orvtest::read_file(path);
    // Half the payload's length is taken off the end after the tag table was written for the
    // whole, so the table promises more bytes than the file has.
    tagged_cut.resize(tagged_cut.size() - payload.size() / 2);
  }
  const std::string long_text(5000, 'x');
  struct {
    const char *name;
    // The cuts hit different parts: 128 bytes end before the tag count, and 140 bytes hold the
    // header, the count and 8 of the first entry's 12 bytes. The binary text gives its length, 5,
    // because its first byte is zero and would otherwise end the string at once.
    std::string bytes;
  } cases[] = {
      {"empty.icc", ""},
      {"header-only.icc", icc_bytes.substr(0, 128)},
      {"cut-in-tag-table.icc", icc_bytes.substr(0, 140)},
      {"cut-in-half.icc", icc_bytes.substr(0, icc_bytes.size() / 2)},
      {"many-tags.icc", many_tags},
      {"tag-offset-beyond.icc", far_tag},
      {"tag-size-beyond.icc", desc_long},
      {"huge-size.icc", huge_size},
      {"tag-cut.icc", tagged_cut},
      {"long-fields.txt", "[Orvantis_Profile]\n\n[" + long_text + "]\nPrinter=\"" + long_text + "\"\nUser=\"" + long_text +
                              "\"\nIDString=\"" + long_text + "\"\nPaper=" + long_text + "\n"},
      {"header-only.txt", "[Orvantis_Profile]\n"},
      {"binary.txt", std::string("\x00\xff\xfe[\x01", 5) + long_text},
  };
  for (const auto &c : cases) {
    asked.clear();
    const std::string path = write_in(c.name, c.bytes);
    files = {path};
    answers = {IDCANCEL};
    dialog->on_button_profiles_import_clicked();
    const std::string q = last(asked);
    // a refusal, or a question that shows at most what the fields hold
    const bool refused = q == "messagebox: Orvantis: Error: the selected file is not a valid color profile" ||
                         q == "messagebox: Orvantis: Error: the selected file could not be opened";
    // The long fields have 5000 characters, so a question below 2000 cannot contain even one of
    // them in full.
    const bool question = q.rfind("messagebox: Orvantis: Add Profile\n", 0) == 0 && q.size() < 2000;
    EXPECT_TRUE(refused || question) << c.name << ": " << q.substr(0, 300);
    // the wizard refuses them too, or shows them
    addprofile_class wizard;
    // The wizard is set up but never run. Either outcome is allowed; when it refuses, the user
    // must have been told the reason.
    if (wizard.setup(prefs.get(), &locale, QString::fromStdString(path)) != 0) {
      EXPECT_NE(last(questions).find("Error: the selected file is not a valid color profile"), std::string::npos) << c.name;
    }
  }
}

// The export's file name is made of safe characters; the profile it writes is read back by
// Little CMS and iccdump.
TEST_F(profile_dialog_test, export_read_back_by_little_cms) {
  user_paper("Export");
  open_dialog();
  paper_entry *p = prefs->profile_current_paper();
  // State 2 is a finished profile with colour data of its own, which makes the export button
  // appear once the table is drawn again. The two names below hold characters that do not belong
  // in a file name.
  p->profile_state = 2;
  p->manufacturer = "../Acme Papers";
  p->papername = "Fine/Art: Rag";
  dialog->showProfileData(dialog->form()->ComboProfiles->currentData().toInt());
  ASSERT_TRUE(dialog->form()->button_profiles_export->isVisible());
  const std::string out = root + "/home/export.icc";
  // The folder is made beforehand, so that a failed export cannot be down to a missing target
  // folder.
  std::filesystem::create_directories(root + "/home");
  files = {out};
  answers = {IDOK};
  dialog->on_button_profiles_export_clicked();
  ASSERT_FALSE(proposals.empty());
  const std::string proposal = proposals.back();
  const std::string name = std::filesystem::path(proposal).filename().string();
  // A slash, a colon and a space each turn into an underscore, so "Fine/Art: Rag" becomes
  // "Fine_Art__Rag". The leading "../" leaves no dots, and the name cannot lead out of the
  // proposed folder.
  EXPECT_EQ(name, std::string(prefs->get_item_text(QVI_DRIVER)) + "__Acme_Papers_Fine_Art__Rag");
  // No file was chosen in this dialog before, so the proposal starts in the home folder.
  EXPECT_EQ(std::filesystem::path(proposal).parent_path().string(), QDir::homePath().toStdString());
  EXPECT_EQ(last(questions), "Orvantis: The ICC profile was saved as " + out + ".") << log_text();
  cmsHPROFILE h = cmsOpenProfileFromFile(out.c_str(), "r");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(cmsGetDeviceClass(h), cmsSigOutputClass);
  EXPECT_EQ(cmsGetColorSpace(h), cmsSigRgbData);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM t = cmsCreateTransform(h, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  EXPECT_NE(t, nullptr);
  // A missing transform is recorded as a failure but does not end the test, so both profiles are
  // still closed below.
  if (t) {
    unsigned char white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    cmsCIELab lw, lb;
    cmsDoTransform(t, white, &lw, 1);
    cmsDoTransform(t, black, &lb, 1);
    // Lightness runs from 0 to 100. A gap of more than 50 between white and black shows that the
    // colour tables hold real data and are not upside down.
    EXPECT_GT(lw.L, lb.L + 50);
    cmsDeleteTransform(t);
  }
  cmsCloseProfile(lab);
  cmsCloseProfile(h);
  // Error output is joined to the normal output, so a failure message shows what the tool said.
  // The status from pclose() is 0 only after a normal exit with code 0.
  if (FILE *pipe = popen(("iccdump -v 1 '" + out + "' 2>&1").c_str(), "r")) {
    std::string text;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
    EXPECT_EQ(pclose(pipe), 0) << text;
    EXPECT_NE(text.find("Output"), std::string::npos) << text;
  }
  // a cancelled file dialog writes nothing
  files = {""};
  asked.clear();
  dialog->on_button_profiles_export_clicked();
  // The list records file dialogs and message boxes alike. A single entry that starts with
  // "savefile" proves that no message followed the cancelled dialog.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rfind("savefile: ", 0), 0u);
}

// Without administrator rights the shared files are not written: the dialog says why.
TEST_F(profile_dialog_test, user_mode_writes_no_shared_file) {
  user_paper("Mine");
  // The paper is stored while the rights are still there; this copy of the list is what the
  // refused deletion must leave byte for byte.
  const std::string before = orvtest::read_file(config_dir() + "/profiles.lst");
  open_dialog();
  setenv("PLATFORM_ADMIN", "0", 1);
  g_os->set_user_mode(1);
  ASSERT_TRUE(g_os->is_user_mode());
  // One OK is for the question about the deletion, the other for the message that follows it.
  answers = {IDOK, IDOK};
  dialog->on_button_profiles_delete_clicked();
  EXPECT_NE(last(questions).find("background service"), std::string::npos) << last(questions);
  EXPECT_EQ(orvtest::read_file(config_dir() + "/profiles.lst"), before);
  EXPECT_EQ(dialog->form()->ComboProfiles->count(), 1);
  g_os->set_user_mode(0);
}

}  // namespace
