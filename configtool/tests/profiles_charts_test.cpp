// test-labels: profilecharts
// The chart side and the new-profile wizard of the profile dialog: the chart form on a
// printer without a measuring device, the profiling dialog and the measuring runs of a
// fake printer with one (its profile data, its accuracy report, each error), the save
// loop, the e-mail check, and the wizard's pages, ink limit, Windows settings and Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <string>

#include "configtool/tests/support/profiles_fixture.h"
#include "core/os/core.h"
#include "platform/spooler.h"
#include "platform/win32.h"
#include "tools/fakeprofiler/fake_profiler.h"
#include "ui_ProfilePrefs.h"
#include "ui_newProfileDialog.h"

// Works the profile dialog through its own buttons and checks what reaches the settings, the
// spool, the saved files and the user's messages. A test first sets up a printer, then opens the
// dialog either as it is or with a fake_profiler in place of the measuring utility. Replies are
// queued beforehand in answers, choices and files, and what was asked or opened is read afterwards
// from questions, proposals and opened_urls, so a queue has to be filled before the click that
// uses it. Modal windows are handled in the second callback of with_modal, because the click that
// opens one does not return until it is closed.
bool profiles_valid_email(const QString &text);
// Declared by hand outside the unnamed namespace: inside it, both names would mean new functions
// local to this test and the link would fail. A changed parameter list has to be repeated here.
QString profiles_result_text(locale_ref *loc, int result);

namespace {

using configtest::profiles_test;

// Answers 1 for QVI_GDICONFIG whichever configuration is selected and passes other items on to
// prefs_class, so the wizard takes its Windows-driver path with an ordinary sample printer.
class windows_driver_model : public prefs_class {
 public:
  int get_item_value(int item) override { return item == QVI_GDICONFIG ? 1 : prefs_class::get_item_value(item); }
};

// Adds the fake profiler and a queue-backed printer to the profile dialog's fixture. Tests call
// printer() before opening the dialog, since opening needs the model and its selected
// configuration in prefs.
class charts_test : public profiles_test {
 protected:
  // The base class runs first because the profiler is installed into its directories. A fatal
  // failure in SetUp makes GoogleTest skip the test body.
  void SetUp() override {
    profiles_test::SetUp();
    ASSERT_TRUE(install_fake_profiler(orvtest::source_path(""), install_dir()));
  }
  // the named printer with its queue, ready, and one user paper
  void printer(const std::string &model) {
    // A fatal assertion leaves just the function it stands in, so without this wrapper a failed
    // model_of() would let the lines below run on a model that was not set up.
    ASSERT_NO_FATAL_FAILURE(model_of({model}));
    std::string err;
    // The queue is named after the model's QVI_NAME, so the model has to be selected before this.
    ASSERT_EQ(platform::add_emulated_printer(std::string("name=") + prefs->get_item_strval(QVI_NAME) + "\ndriver=Raw Driver\n",
                                             &err),
              0)
        << err;
    // The status is kept under the short name, not under the queue's name. Starting from 1 lets
    // the chart form test see that printing did not turn it into 4.
    prefs->set_status(prefs->get_item_strval(QVI_SHORT), 1, 0, "");
    user_paper("Gloss");
  }
  // The utility is set between construction and open(), so the dialog already has it when it
  // opens. The checks in here are EXPECT because GoogleTest's fatal assertions cannot be used in a
  // function that returns a value.
  ProfilePrefs *open_with_fake() {
    dialog.reset(new ProfilePrefs());
    fake = new fake_profiler();
    dialog->set_utility(fake);
    EXPECT_EQ(dialog->open(prefs.get(), prefs->get_selected_config(), 0, locale_file), 0);
    return dialog.get();
  }
  // Loads the spool afresh on each call. A count taken before printing is therefore also the index
  // of the first job added later.
  size_t jobs() const { return platform::spool_load().jobs.size(); }
  // fills the chart form's entries and presses its print button
  static void print_form(QDialog *d, const QString &user, const QString &mail, const QString &order) {
    // The form is known here just as a QDialog, so its entries are found by object name. A renamed
    // widget gives a null pointer and a crash at this point, not a failed expectation.
    d->findChild<QLineEdit *>("entry_printchart_username")->setText(user);
    d->findChild<QLineEdit *>("entry_printchart_email")->setText(mail);
    d->findChild<QLineEdit *>("entry_printchart_ordernum")->setText(order);
    // After a refused entry the form stays open, so the same dialog can be filled and pressed
    // again.
    d->findChild<QPushButton *>("button_chart_print")->click();
  }
  // presses Cancel of the chart form once it is the modal window
  static void cancel_chart_form(bool *seen, int tries = 0) {
    // Returns at once and looks again from the event loop, so it has to be started before the
    // click that opens the form. The loop gives up after 501 looks 10 ms apart, about five
    // seconds, instead of hanging the test; the flag behind seen must live that long.
    QTimer::singleShot(10, [seen, tries] {
      QWidget *w = QApplication::activeModalWidget();
      // No modal window, or one without this button, such as the profiling dialog before it,
      // counts as not there yet.
      if (auto *cancel = w ? w->findChild<QPushButton *>("button_chart_cancel") : nullptr) {
        *seen = true;
        cancel->click();
      } else if (tries < 500) {
        // Arms a new timer from the event loop, so the calls do not pile up on the stack.
        cancel_chart_form(seen, tries + 1);
      }
    });
  }
  // Null until open_with_fake() has run. Tests set its answer before a run and read its last mode,
  // output and run count afterwards; the fixture itself never deletes it.
  fake_profiler *fake = nullptr;
};

TEST_F(charts_test, email_addresses) {
  // The refused ones each lack one part: nothing before the "@", a last label of one letter,
  // nothing between "@" and the dot, a dot that stands just before the "@", and no "@" at all.
  // Letters outside ASCII are accepted.
  const struct {
    const char *address;
    bool valid;
  } cases[] = {{"a@b.cd", true},  {"ann.lee@example.org", true}, {"@b.cd", false}, {"a@b.c", false},
               {"a@.cd", false},  {"a.b@cd", false},             {"a", false},     {"ä@ö.de", true}};
  for (const auto &c : cases) EXPECT_EQ(profiles_valid_email(QString::fromUtf8(c.address)), c.valid) << c.address;
}

// Without a measuring device the chart form opens at once; its entries are checked; the
// chart goes to the spool and no installation is announced.
TEST_F(charts_test, the_chart_form_prints_the_chart) {
  printer("Epson_StylusPhoto1400");
  open_dialog();
  ASSERT_TRUE(dialog->form()->button_profiles_print->isEnabled());
  const size_t before = jobs();
  // One reply for each refused entry and one for the request to insert a sheet.
  answers = {IDOK, IDOK, IDOK};
  // Starts as true so that the check below cannot pass unless the callback ran and found the
  // button hidden.
  bool linearisation_shown = true;
  std::vector<std::string> seen;
  ASSERT_TRUE(configtest::with_modal<QDialog>([&] { dialog->on_button_profiles_print_clicked(); },
                                              [&](QDialog *d) {
                                                linearisation_shown =
                                                    d->findChild<QRadioButton *>("radiob_chart_linearization")->isVisibleTo(d);
                                                EXPECT_TRUE(d->findChild<QRadioButton *>("button_chart_proofprofile")->isChecked());
                                                // Three tries on the same form: no user name, an
                                                // address without a dot in its domain, then valid
                                                // entries. Each message is copied at once because
                                                // the next try replaces it as the last question.
                                                print_form(d, "", "a@b.cd", "17");
                                                seen.push_back(last_questions());
                                                print_form(d, "Ann", "a@b", "17");
                                                seen.push_back(last_questions());
                                                print_form(d, "Ann", "ann@example.org", "17");
                                              }));
  EXPECT_FALSE(linearisation_shown);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "Orvantis: Error:\nNo data has been entered in field: 'User name'");
  EXPECT_EQ(seen[1], "Orvantis: Error:\nemail address invalid!");
  EXPECT_NE(questions.back().find("Print profile chart\nPlease insert one sheet"), std::string::npos) << last_questions();
  // the chart's own job (the utility adds an empty one of its own)
  ASSERT_GT(jobs(), before) << log_text();
  // The count from before printing is the index of the first new job; the check above keeps that
  // index inside the list.
  EXPECT_EQ(platform::spool_load().jobs[before].document, "Orvantis Color Chart");
  EXPECT_EQ(std::string(prefs->get_item_strval(QVI_CUSTOMER)), "Ann");
  EXPECT_EQ(std::string(prefs->get_item_strval(QVI_PROFILETEXT165)), "ann@example.org");
  EXPECT_NE(prefs->get_status(prefs->get_item_strval(QVI_SHORT), nullptr, 0, nullptr), 4);
  EXPECT_EQ(orvtest::read_file(config_dir() + "/status.cfg").find("Installing"), std::string::npos);
}

TEST_F(charts_test, shift_offers_the_linearisation_chart) {
  printer("Epson_StylusPhoto1400");
  open_dialog();
  // Sent to the dialog before the button is pressed and released after the form has closed, so
  // Shift counts as held while the dialog decides what to offer.
  QTest::keyPress(dialog.get(), Qt::Key_Shift, Qt::ShiftModifier);
  bool shown = false;
  configtest::with_modal<QDialog>([&] { dialog->on_button_profiles_print_clicked(); },
                                  [&](QDialog *d) {
                                    shown = d->findChild<QRadioButton *>("radiob_chart_linearization")->isVisibleTo(d);
                                    d->findChild<QPushButton *>("button_chart_cancel")->click();
                                  });
  QTest::keyRelease(dialog.get(), Qt::Key_Shift, Qt::NoModifier);
  EXPECT_TRUE(shown);
}

// The profiling dialog's buttons and what each leads to.
TEST_F(charts_test, the_profiling_dialog_codes) {
  printer(FAKE_PROFILER_MODEL);
  open_with_fake();
  // With a measuring utility the same button leads to the profiling dialog instead of straight to
  // the chart form.
  EXPECT_EQ(dialog->form()->button_profiles_print->text(), "Color Calibration");
  const struct {
    const char *button;
    const char *question;  // the question the code leads to; null: the chart form
  } cases[] = {{"button_ecm_printkalmchart", nullptr},
               {"button_ecm_print_chart", "Print profile chart now?"},
               {"button_ecm_measure_chart", "Continue with scanning profile chart?"},
               {"button_ecm_printandmeasure", "Continue with printing+scanning profile chart?"},
               {"button_ecm_print_testchart", "Print evaluation chart now?"},
               {"button_ecm_measure_testchart", "Continue with scanning evaluation chart?"},
               {"button_ecm_testchart_printandmeasure", "Continue with printing+scanning evaluation chart?"}};
  for (const auto &c : cases) {
    questions.clear();
    // Cancel at the question keeps the profiler from being started, which the run count of 0 at
    // the end confirms for all the buttons together.
    answers = {IDCANCEL};
    bool chart_form = false;
    configtest::with_modal<QDialog>([&] { dialog->on_button_profiles_print_clicked(); },
                                    [&](QDialog *d) {
                                      // the "b)" button leads to the chart form, which is cancelled here
                                      if (!c.question) cancel_chart_form(&chart_form);
                                      // For the chart form case the polling has to be running
                                      // already, because nothing after this click could close the
                                      // form while it is open.
                                      d->findChild<QPushButton *>(c.button)->click();
                                    });
    if (!c.question) {
      EXPECT_TRUE(chart_form);
      continue;
    }
    EXPECT_EQ(last_questions(),
              std::string("Orvantis: <b>Print profile chart</b><br />Please ensure that the media you want to profile is "
                          "supplied to the printer.\n") +
                  c.question)
        << c.button;
  }
  // closed without a button: nothing
  questions.clear();
  configtest::with_modal<QDialog>([&] { dialog->on_button_profiles_print_clicked(); }, [](QDialog *d) { d->reject(); });
  EXPECT_TRUE(questions.empty());
  EXPECT_EQ(fake->runs, 0);
}

TEST_F(charts_test, each_measuring_result_has_its_message) {
  printer(FAKE_PROFILER_MODEL);
  open_with_fake();
  const struct {
    int code;
    const char *text;
  } cases[] = {{-11112, "Error!\nThe color chart could not be scanned!\nIf the Chart looks correct, please try to scan it again."},
               {-11111, "Error: printing failed - wrong settings?"},
               {-11109, "Error when scanning! (paper jam, bad paper,.. ?)"},
               {-11108, "Error: communication to printer failed"},
               {-11107, "Error: procedure was cancelled"},
               {-11105, "Error: unknown (-11105)"},
               {-11104, "Internal error!"},
               {-11103, "Error: communication protocol failure"},
               {-11102, "Error: no connection to printer"},
               {-11101, "Error: could not connect to printer via USB port"}};
  for (const auto &c : cases) {
    // The fake returns this code from its next run, so each message is reached through the
    // dialog's own handling and not by calling the text function directly.
    fake->answer = c.code;
    answers = {IDOK, IDOK};
    // Called directly, past the profiling dialog. In these tests code 3 gives the profiler mode 1,
    // code 4 mode 2 and code 5 mode 0.
    dialog->process_ecm_chart(4);
    EXPECT_EQ(last_questions(), std::string("Orvantis: ") + c.text) << c.code;
    EXPECT_EQ(fake->last_mode, 2);
  }
  // A code outside the table, with a null locale to get the built-in English text. It differs from
  // the message for -11107 by its closing "!".
  EXPECT_EQ(profiles_result_text(nullptr, -101).toStdString(), "Error: procedure was cancelled!");
  // print only: the chart goes to the spool and the run says so
  fake->answer = 0;
  const size_t before = jobs();
  answers = {IDOK, IDOK};
  dialog->process_ecm_chart(3);
  EXPECT_EQ(fake->last_mode, 1);
  // Exactly one job more, where the chart form test accepts several.
  EXPECT_EQ(jobs(), before + 1);
  EXPECT_EQ(last_questions(), "Orvantis: Printing color chart completed\n");
}

// A measured profile goes into the current paper; its result file is private and new.
TEST_F(charts_test, a_measured_profile_is_imported) {
  printer(FAKE_PROFILER_MODEL);
  open_with_fake();
  answers = {IDOK};
  // Choices count from 0 in the order of the proposal's lines, so 1 is "No" and no copy is saved.
  choices = {1};
  dialog->process_ecm_chart(5);
  EXPECT_EQ(fake->last_mode, 0);
  EXPECT_EQ(fake->last_evaluate, 0);
  // Masked because the state is a set of bits and the others do not matter here.
  EXPECT_NE(prefs->get_item_value(QVI_PAPERPROFILESTATE) & 2, 0) << log_text();
  ASSERT_FALSE(proposals.empty());
  EXPECT_EQ(proposals.back(), "Save profile copy\nNo");
  char temp[OS_PATH_SIZE];
  ASSERT_EQ(g_os->get_temp_dir(temp), 0);
  // Searching backwards from position 0 can match nowhere but at the start, so this tests for the
  // temp directory as a prefix.
  EXPECT_EQ(fake->last_output.rfind(std::string(temp), 0), 0u) << fake->last_output;
  // The last five characters are the length of ".html"; a shorter name would make substr throw.
  EXPECT_EQ(fake->last_output.substr(fake->last_output.size() - 5), ".html");
}

// The report: saved with ".html" added, also after ".HTML", retried after a failed save,
// and opened through the desktop by its file URL.
TEST_F(charts_test, the_evaluation_report_is_saved_and_opened) {
  printer(FAKE_PROFILER_MODEL);
  open_with_fake();
  const std::string dir = root + "/home/reports";
  std::filesystem::create_directories(dir);
  // Each row lists the names given to the save question in turn and the file that must exist in
  // the end. The third row's first folder does not exist, so that save fails and the second name
  // is used.
  const struct {
    std::vector<std::string> files;
    std::string saved;
  } cases[] = {{{dir + "/report"}, dir + "/report.html"},
               {{dir + "/Report.HTML"}, dir + "/Report.HTML.html"},
               {{dir + "/missing/folder/r", dir + "/second"}, dir + "/second.html"}};
  for (const auto &c : cases) {
    answers = {IDOK};
    // The first 0 chooses to save the report, the second to open it.
    choices = {0, 0};
    files = std::deque<std::string>(c.files.begin(), c.files.end());
    opened_urls.clear();
    dialog->process_ecm_chart(15);
    EXPECT_EQ(fake->last_evaluate, 1);
    EXPECT_NE(orvtest::read_file(c.saved).find("Colour accuracy"), std::string::npos) << c.saved;
    ASSERT_EQ(opened_urls.size(), 1u);
    // The expected address is built with the same QUrl call, so escaped characters in the test's
    // path cannot cause a difference.
    EXPECT_EQ(opened_urls[0], QUrl::fromLocalFile(QString::fromStdString(c.saved)).toString().toStdString());
  }
  // view only: the result file itself, and a desktop that cannot open it is said
  url_opens = false;
  answers = {IDOK};
  choices = {1};
  opened_urls.clear();
  dialog->process_ecm_chart(14);
  ASSERT_EQ(opened_urls.size(), 1u);
  // Nothing was saved, so the address is that of the profiler's own output file.
  EXPECT_EQ(opened_urls[0], QUrl::fromLocalFile(QString::fromStdString(fake->last_output)).toString().toStdString());
  EXPECT_NE(last_questions().find("Error opening Application"), std::string::npos);
}

// The wizard's ink limit preselection, its rows and pages, Cancel and the test row.
TEST_F(charts_test, the_new_profile_wizard) {
  printer("Epson_StylusPhoto1400");
  open_dialog();
  // A limit inside the list is shown as it is; 320 comes down to 300 and 80 goes up to 100.
  const struct {
    int limit;
    const char *shown;
  } limits[] = {{175, "175"}, {320, "300"}, {80, "100"}};
  for (const auto &l : limits) {
    // Written straight into the working configuration. The check after it makes sure the value
    // comes back unchanged, so any correction seen in the box is the wizard's.
    prefs->get_working_config()->profile_max_ink = l.limit;
    ASSERT_EQ(prefs->get_item_value(QVI_PROFILEMAXINK), l.limit);
    QString shown;
    bool cartridge_row = true;
    ASSERT_TRUE(configtest::with_modal<QDialog>([&] { dialog->on_button_profiles_new_clicked(); },
                                                [&](QDialog *d) {
                                                  // Fetched inside the callback because the wizard's
                                                  // form belongs to the wizard that is open now; each
                                                  // opening needs a fresh pointer.
                                                  auto *w = dialog->wizard_form();
                                                  shown = w->combo_inklimit->currentText();
                                                  cartridge_row = w->combo_cartridge->isVisibleTo(d);
                                                  w->button_color_cancel->click();
                                                }));
    EXPECT_EQ(shown.toStdString(), l.shown) << l.limit;
    // the sample Epson has one cartridge
    EXPECT_FALSE(cartridge_row);
  }
  // pages: an empty field keeps page 1; OK makes the profile
  const int papers_before = dialog->form()->ComboProfiles->count();
  std::string warning;
  ASSERT_TRUE(configtest::with_modal<QDialog>([&] { dialog->on_button_profiles_new_clicked(); },
                                              [&](QDialog *) {
                                                auto *w = dialog->wizard_form();
                                                // Leaves page 0, which needs no entries on this
                                                // printer.
                                                w->button_color_continue->click();
                                                EXPECT_EQ(dialog->wizard_page(), 1);
                                                // Texts and names belong together by index. The
                                                // fifth text, the ink manufacturer, is left empty on
                                                // purpose so that the next Continue is refused.
                                                const char *texts[] = {"New Matte", "Ann", "Acme", "Matte", "", "Std"};
                                                const char *names[] = {"entry_color_profilename", "entry_color_user",
                                                                       "entry_color_manufacturer", "entry_color_product",
                                                                       "entry_color_inkmanufacturer", "entry_color_inkproduct"};
                                                for (int i = 0; i < 6; ++i)
                                                  dialog->wizard_dialog()->findChild<QLineEdit *>(names[i])->setText(texts[i]);
                                                w->button_color_continue->click();
                                                warning = last_questions();
                                                EXPECT_EQ(dialog->wizard_page(), 1);
                                                // Filling the one empty field is enough, as the
                                                // refusal kept the other entries. The umlaut also
                                                // checks that the text comes through the summary
                                                // page and the settings as UTF-8.
                                                w->entry_color_inkmanufacturer->setText(QString::fromUtf8("Tinte ä"));
                                                w->button_color_continue->click();
                                                EXPECT_EQ(dialog->wizard_page(), 2);
                                                EXPECT_EQ(w->label_color_data10->text(), QString::fromUtf8("Tinte ä"));
                                                EXPECT_EQ(w->label_color_data13->text(), "Ink saturation limit:");
                                                w->button_color_ok->click();
                                              }));
  EXPECT_EQ(warning, "Orvantis: Error:\nNo data has been entered in field: 'Ink manufacturer'");
  EXPECT_EQ(dialog->form()->ComboProfiles->count(), papers_before + 1);
  EXPECT_EQ(dialog->form()->ComboProfiles->currentText(), "New Matte");
  EXPECT_EQ(std::string(prefs->get_item_text(QVI_PAPERINKMANUFACTURER)), "Tinte ä");

  // Cancel puts back the paper and what page 0 changed
  const int paper = prefs->get_item_id(QVI_PAPER);
  const int quality = prefs->get_item_value(QVI_QUALITY);
  const int limit = prefs->get_item_value(QVI_PROFILEMAXINK);
  configtest::with_modal<QDialog>([&] { dialog->on_button_profiles_new_clicked(); },
                                  [&](QDialog *) {
                                    auto *w = dialog->wizard_form();
                                    // Picks an entry other than the current one, 1 if it is 0 and
                                    // 0 otherwise, so the quality really changes; this needs at
                                    // least two qualities in the list.
                                    const int other = w->combo_quality->currentIndex() == 0 ? 1 : 0;
                                    w->combo_quality->setCurrentIndex(other);
                                    // Qt emits activated() when the user picks an entry, not on
                                    // setCurrentIndex(), so the signal is sent by hand to reach
                                    // what the wizard does on a user's choice.
                                    Q_EMIT w->combo_quality->activated(other);
                                    w->button_color_cancel->click();
                                  });
  EXPECT_EQ(prefs->get_item_id(QVI_PAPER), paper);
  EXPECT_EQ(prefs->get_item_value(QVI_QUALITY), quality);
  EXPECT_EQ(prefs->get_item_value(QVI_PROFILEMAXINK), limit);
  EXPECT_EQ(dialog->form()->ComboProfiles->count(), papers_before + 1);

  // the ink-limit test row goes through the utility-command dialog to the spool
  const size_t before = jobs();
  answers = {IDOK, IDOK};
  configtest::with_modal<QDialog>([&] { dialog->on_button_profiles_new_clicked(); },
                                  [&](QDialog *) {
                                    dialog->wizard_form()->button_color_inklimit->click();
                                    // Printing the row leaves the wizard open, so it has to be
                                    // cancelled for the modal call to return.
                                    dialog->wizard_form()->button_color_cancel->click();
                                  });
  ASSERT_GT(jobs(), before) << log_text();
  EXPECT_EQ(platform::spool_load().jobs[before].document, "Orvantis Color Chart");
  EXPECT_NE(last_questions().find("Ink limit row is being printed."), std::string::npos) << last_questions();
}

TEST_F(charts_test, the_wizard_on_a_windows_driver_configuration) {
  new_model(0);
  // Replaces the fixture's model after new_model() has prepared the surroundings. The new object
  // starts empty, hence its own open() and a configuration inserted and selected below.
  prefs.reset(new windows_driver_model());
  ASSERT_EQ(prefs->open(1, 0, 0), 0);
  int driver = -1, out = -1;
  // Looked up by name, so the test does not depend on the order of the drivers.
  for (int i = 0; i < prefs->get_driver_count(); ++i)
    if (std::string(prefs->get_driver(i)->name) == "HP_OfficeJetPro8600") driver = i;
  // The new configuration's index comes back in out and is what select_config() needs.
  ASSERT_EQ(prefs->get_configs()->insert_config(-1, driver, &out, nullptr), 0);
  ASSERT_EQ(prefs->select_config(out), 0);
  prefs->set_no_write(1);
  open_dialog();
  // Not among the offered limits: the wizard is expected to show 250, the lower neighbour, and not
  // 255.
  prefs->set_item_value(QVI_PROFILEMAXINK, 255);
  ASSERT_TRUE(configtest::with_modal<QDialog>([&] { dialog->on_button_profiles_new_clicked(); },
                                              [&](QDialog *d) {
                                                auto *w = dialog->wizard_form();
                                                EXPECT_EQ(w->combo_inklimit->count(), 21);
                                                EXPECT_EQ(w->combo_inklimit->currentText(), "250");
                                                EXPECT_FALSE(w->combo_cartridge->isVisibleTo(d));
                                                // The rows for quality, cartridge and test print
                                                // give way to the paper class and the button for the
                                                // driver's own settings.
                                                EXPECT_FALSE(w->combo_quality->isVisibleTo(d));
                                                EXPECT_FALSE(w->button_color_inklimit->isVisibleTo(d));
                                                EXPECT_TRUE(w->combo_paperclass->isVisibleTo(d));
                                                EXPECT_TRUE(w->button_winprinter_settings->isVisibleTo(d));
                                                // page 0 stays until the settings dialog was answered
                                                EXPECT_FALSE(w->button_color_continue->isEnabled());
                                                w->button_winprinter_settings->click();
                                                EXPECT_TRUE(w->button_color_continue->isEnabled());
                                                w->button_color_continue->click();
                                                EXPECT_EQ(dialog->wizard_page(), 1);
                                                w->button_color_cancel->click();
                                              }));
}

}  // namespace
