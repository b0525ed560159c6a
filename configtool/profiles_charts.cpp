// The chart side of the profile dialog: printing a profiling chart for the current
// profile, and on printers with their own measuring device printing and measuring profile
// and evaluation charts, with the measured profile or the accuracy report as the result.
#include "core/os/core.h"
#include "configtool/profiles.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <cstdio>
#include <cstring>

#include "configtool/profiles_strings.h"
#include "core/config/prefs.h"
#include "core/os/files.h"
#include "core/os/results.h"
#include "core/utility/control.h"
#include "mosaicor/dialogs/utility_command.h"
#include "platform/win32.h"
#include "ui_ProfilePrefs.h"
#include "ui_dialog_ECM_profiling.h"
#include "ui_printChart.h"

namespace {

// Turns a button press into a chart run by an external utility and handles what comes back.
// on_button_profiles_print_clicked() looks for a measuring utility: without one it opens the plain
// chart dialog, with one it first shows a choice dialog whose button code picks
// printProfileChart() or process_ecm_chart(). Both fill the model with the base settings of the
// paper and prepare utility_state before run_utility() reads it. The open dialogs are held in the
// members ecm and chart, so that slots and checks can reach them while exec() blocks.
const char k_widgets3[] = "qvcfg_profiles3_widgets";
const char k_ecm[] = "qvcfg_profiles_ecm";
const char k_results[] = "qvcfg_profiles_results";

QString utf8(const char *text) { return QString::fromUtf8(text ? text : ""); }

// Ties a result code to its locale key and to the English text used as the default.
struct result_text {
  int code;
  const char *key;
  const char *text;
};
const result_text k_result_texts[] = {
    {-11112, "ecm_err_scan",
     "Error!\nThe color chart could not be scanned!\nIf the Chart looks correct, please try to scan it again."},
    {-11111, "ecm_err_print", "Error: printing failed - wrong settings?"},
    {-11109, "ecm_err_scanning", "Error when scanning! (paper jam, bad paper,.. ?)"},
    {-11108, "ecm_err_communication", "Error: communication to printer failed"},
    {-11107, "ecm_err_cancelled", "Error: procedure was cancelled"},
    {-11104, "ecm_err_internal", "Internal error!"},
    {-11103, "ecm_err_protocol", "Error: communication protocol failure"},
    {-11102, "ecm_err_noconnection", "Error: no connection to printer"},
    {-11101, "ecm_err_usb", "Error: could not connect to printer via USB port"},
    {-101, "ecm_err_usercancel", "Error: procedure was cancelled!"},
};

}  // namespace

// the message of a measuring run's result, a locale text with the English default
QString profiles_result_text(locale_ref *loc, int result) {
  // Codes missing from the table drop through to the general text below, which carries the number:
  // -5 becomes "Error: unknown (-5)".
  for (const result_text &r : k_result_texts)
    if (r.code == result) return locale_get_text(loc, r.key, r.text, k_results);
  return locale_get_text(loc, "ecm_err_unknown", "Error: unknown (%1)", k_results).replace("%1", QString::number(result));
}

bool profiles_valid_email(const QString &text) {
  // the address as its UTF-8 bytes: '@' not first, a '.' after the first character, the
  // last '.' two or more behind the '@' and two or more characters after it
  const QByteArray a = text.toUtf8();
  const int at = a.indexOf('@');
  const int last_dot = a.lastIndexOf('.');
  // Covers both a missing '@' (-1) and one in first place (0).
  if (at <= 0) return false;
  // The search starts at the second character, so a leading '.' alone is not enough.
  if (a.indexOf('.', 1) < 0) return false;
  if (last_dot < at + 2) return false;
  return a.size() - last_dot - 1 >= 2;
}

// Reports twice: the return value tells how the call went, *result what the command gave back.
// Callers have to look at both, and must fill utility_state beforehand.
int ProfilePrefs::run_utility(int item, const QString &title, int *result) {
  myIOCommand command(nullptr);
  const int rc = command.run_command(utility, title, item, &utility_state, result);
  return rc;
}

// Copies the settings stored with the selected paper into the items of the current configuration,
// so the chart is made with the values of that paper. The wanted paper must already be selected.
void ProfilePrefs::copy_base_settings() {
  prefs->set_item_value(QVI_CARTRIDGE, prefs->get_item_value(QVI_PAPERCARTRIDGE));
  prefs->set_item_value(QVI_QUALITY, prefs->get_item_value(QVI_PAPERQUALITY));
  prefs->set_item_value(QVI_PROFILEMAXINK, prefs->get_item_value(QVI_PAPERMAXINK));
  prefs->set_item_value(QVI_PROFILE3C, prefs->get_item_value(QVI_PAPER3C));
  // The two arrays are read in parallel, so their order has to stay the same.
  const int from[4] = {QVI_PAPERINKMANUFACTURER, QVI_PAPERINKNAME, QVI_PAPERMANUFACTURER, QVI_PAPERNAME};
  const int to[4] = {QVI_INKMANUFACTURER, QVI_INKNAME, QVI_MEDIAMANUFACTURER, QVI_MEDIANAME};
  for (int i = 0; i < 4; ++i) {
    // Copied first, so the text does not depend on the model's own memory while the model is being
    // written.
    const QByteArray text(prefs->get_item_text(from[i]));
    prefs->set_item_strval(to[i], text.constData());
  }
}

void ProfilePrefs::on_button_profiles_print_clicked() {
  qDebug("but_profile_printchart6\n");
  bool measuring = false;
  // Without a utility object the count is 0, and the plain chart dialog follows.
  const int count = utility ? utility->count_items() : 0;
  for (int i = 0; i < count; ++i)
    if (const control_item *item = utility->get_item(i); item && item->type == CONTROL_TYPE_MEASURE) measuring = true;
  if (!measuring) {
    printProfileChart();
    return;
  }
  // Kept in a member because the shared button slot closes the dialog through it.
  ecm = new QDialog(this);
  Ui::dialog_ECM_profiling f;
  f.setupUi(ecm);
  if (locale && locale->find_section(k_ecm) == 0) locale_apply_section(&loc, ecm);
  for (QPushButton *b : {f.button_ecm_print_chart, f.button_ecm_measure_chart, f.button_ecm_printandmeasure,
                         f.button_ecm_printkalmchart, f.button_ecm_print_testchart, f.button_ecm_measure_testchart,
                         f.button_ecm_testchart_printandmeasure})
    connect(b, &QPushButton::clicked, this, &ProfilePrefs::on_buttons_ecmdialog_pressed);
  // Blocks until the slot calls done(). Closing the dialog with Escape gives 0 and an unknown
  // button -1; neither starts anything below.
  const int result = ecm->exec();
  qDebug("ECMS-Dialog result = %d", result);
  // The dialog is gone before the chart starts, and the null pointer makes a late call of the slot
  // return at once.
  delete ecm;
  ecm = nullptr;
  if (result == 1)
    printProfileChart();
  else if ((result >= 3 && result <= 5) || (result >= 13 && result <= 15))
    process_ecm_chart(result);
}

void ProfilePrefs::on_buttons_ecmdialog_pressed() {
  if (!ecm) return;
  const QString name = sender() ? sender()->objectName() : QString();
  // The last digit tells the action: 3 prints, 4 measures, 5 does both. Ten more means the
  // evaluation chart instead of the profile chart, and 1 is the plain chart dialog.
  // process_ecm_chart() takes the codes apart by this rule.
  const struct {
    const char *name;
    int code;
  } codes[] = {{"button_ecm_printkalmchart", 1},      {"button_ecm_print_chart", 3},
               {"button_ecm_measure_chart", 4},       {"button_ecm_printandmeasure", 5},
               {"button_ecm_print_testchart", 13},    {"button_ecm_measure_testchart", 14},
               {"button_ecm_testchart_printandmeasure", 15}};
  int code = -1;
  for (const auto &c : codes)
    if (name == c.name) code = c.code;
  ecm->done(code);
}

// Shows the chart dialog, moves its entries into the model, asks once more and then runs the print
// utility. The widgets in f belong to the dialog, so they are all read before chart is deleted.
void ProfilePrefs::printProfileChart() {
  chart = new QDialog(this);
  Ui::printChart f;
  f.setupUi(chart);
  // The linearization chart is offered only if Shift is held down while the dialog opens.
  f.radiob_chart_linearization->setVisible(QApplication::queryKeyboardModifiers() & Qt::ShiftModifier);
  if (locale && locale->find_section(k_widgets3) == 0)
    locale_apply_section(&loc, chart);
  else
    g_os->errormessage("locale section 'profiles3_widgets' not found");
  chart->setWindowTitle("Orvantis");
  const int paper = prefs->get_item_value(QVI_PAPER);
  // The headline is rich text, so the inserted texts are escaped. They are shortened before that,
  // because cutting afterwards could split an entity such as &amp;.
  f.text_printchart_headline->setText(QString("<b>%1 '%2'</b>")
                                          .arg(profiles_text(109).left(50).toHtmlEscaped(),
                                               item_text(QVI_PAPER, paper).left(180).toHtmlEscaped()));
  for (QLabel *l : {f.text_printchart_printer, f.text_printchart_quality, f.text_printchart_paper})
    l->setTextFormat(Qt::PlainText);
  f.text_printchart_printer->setText(utf8(prefs->get_item_strval(QVI_NAME)));
  const int quality = prefs->get_item_value(QVI_PAPERQUALITY);
  f.text_printchart_quality->setText(QString("%1 - %2").arg(item_text(QVI_QUALITY, quality).left(30),
                                                             utf8(prefs->get_itemval_description(QVI_QUALITY, quality)).left(30)));
  f.text_printchart_paper->setText(utf8(prefs->get_item_text(QVI_PAPERCLASSNAME)));
  const int feeds = prefs->get_itemval_count(QVI_FEED);
  const int feed = prefs->get_item_value(QVI_FEED);
  qDebug("Feed: %d", feed);
  qDebug("num Feed: %d", feeds);
  // With a single feed there is nothing to choose, so combo and label are hidden.
  f.combo_inputfeed->setVisible(feeds > 1);
  f.label_chart_inputfeed->setVisible(feeds > 1);
  for (int i = 0; i < feeds; ++i) {
    qDebug() << "Feed #" << i << item_text(QVI_FEED, i);
    f.combo_inputfeed->addItem(item_text(QVI_FEED, i), i);
  }
  // Finds the row by the stored feed number. If the number is unknown the row becomes -1, and the
  // feed in the model is then left alone unless the user picks one.
  f.combo_inputfeed->setCurrentIndex(f.combo_inputfeed->findData(feed));
  connect(f.button_chart_cancel, &QPushButton::clicked, this, &ProfilePrefs::on_but_pressed);
  connect(f.button_chart_print, &QPushButton::clicked, this, &ProfilePrefs::on_but_pressed);
  const int accepted = chart->exec();
  if (accepted == 1) {
    // The model gets these texts only after the dialog was accepted; leaving it changes nothing
    // here.
    prefs->set_item_strval(QVI_CUSTOMER, profiles_model_text(f.entry_printchart_username->text(), CONFIG_TEXT_SIZE).constData());
    prefs->set_item_strval(QVI_PROFILETEXT165, profiles_model_text(f.entry_printchart_email->text(), CONFIG_TEXT_SIZE).constData());
    prefs->set_item_strval(QVI_PROFILETEXT163, profiles_model_text(f.entry_printchart_ordernum->text(), CONFIG_TEXT_SIZE).constData());
    // the chart is printed from the chosen input feed
    if (feeds > 1 && f.combo_inputfeed->currentIndex() >= 0)
      prefs->set_item_value(QVI_FEED, f.combo_inputfeed->currentData().toInt());
    copy_base_settings();
    if (message(profiles_text(112), MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) {
      qDebug("Cancel pressed\n");
    } else {
      qDebug("Print pressed\n");
      // The default when none of the three special charts is checked.
      int type = 103;
      if (f.button_chart_proofprofile->isChecked()) {
        type = 106;
        qDebug("selected chart: HQ\n");
      } else if (f.radiob_chart_greyprofile->isChecked()) {
        type = 108;
        qDebug("selected chart: grey\n");
      } else if (f.radiob_chart_linearization->isChecked()) {
        type = 102;
        qDebug("selected chart: linearization\n");
      } else {
        qDebug("selected chart: normal\n");
      }
      // A negative item means no fitting utility; the run is then skipped and reported as
      // RES_BAD_DATA.
      const int item = findUtility(type, "Profile chart");
      // no "Installing" status: nothing is being installed, and the main window would show
      // it until the next installation
      const int written = commit_profiles(prefs->update_profile());
      if (written != 0) g_os->errormessage("ProfilePrefs::printProfileChart: the profile entry was not written - result=%d", written);
      utility_state.words[0] = 103;
      int result = 0;
      const int rc = item < 0 ? RES_BAD_DATA : run_utility(item, profiles_text(114), &result);
      qDebug("ret=%d commres=%d", rc, result);
      // Either value can carry the failure, and a cancel in either one picks the cancel text over
      // the general error text.
      if (rc != 0 || result != 0)
        message(profiles_text(rc == RES_CANCELLED || result == RES_CANCELLED ? 115 : 116), MB_OK | MB_ICONERROR);
    }
  }
  delete chart;
  chart = nullptr;
}

// Finds the widgets by object name in the open chart dialog, so renaming them in the form breaks
// the check. It stops at the first bad entry and shows one message for it.
bool ProfilePrefs::checkChartEntries() {
  if (!chart) return false;
  const struct {
    const char *label, *entry;
  } rows[] = {{"label_chart_user", "entry_printchart_username"},
              {"label_chart_email", "entry_printchart_email"},
              {"label_chart_ordernumber", "entry_printchart_ordernum"}};
  for (int i = 0; i < 3; ++i) {
    auto *label = chart->findChild<QLabel *>(rows[i].label);
    auto *entry = chart->findChild<QLineEdit *>(rows[i].entry);
    // A missing entry widget counts as empty, so the check fails instead of passing unnoticed.
    const QString label_text = label ? label->text() : QString("unknown:");
    const QString text = entry ? entry->text() : QString();
    if (text.isEmpty()) {
      // The last character of the label, expected to be a colon, is cut off: "unknown:" is shown
      // as 'unknown'.
      message(QString("%1 '%2'").arg(profiles_text(78).left(150), label_text.left(label_text.size() - 1).left(90)),
              MB_OK | MB_ICONERROR);
      return false;
    }
    if (i == 1 && !profiles_valid_email(text)) {
      message(profiles_text(79), MB_OK | MB_ICONERROR);
      return false;
    }
  }
  return true;
}

// Asks for a place until the copy succeeds, the file dialog is cancelled or the user declines a
// retry. The outcome is left in last_save_name, which process_ecm_chart() reads to decide which
// file to open.
void ProfilePrefs::save_loop(const QString &source, const QString &title, const QString &filter) {
  for (;;) {
    QString name = profiles_ask_file("savefile", title, last_save_name, filter);
    qDebug() << "File to save:" << name;
    if (name.isEmpty()) {
      printf("Cancel was pressed in file dialog\n");
      return;
    }
    // The test is case-sensitive: "report.HTML" becomes "report.HTML.html".
    if (!name.endsWith(".html")) name += ".html";
    last_save_name = name;
    printf("Chosen file is '%s'\n", name.toUtf8().constData());
    // QFile::copy() does not overwrite, so an existing file of that name has to go first.
    QFile::remove(name);
    if (QFile::copy(source, name)) {
      printf("saved successfully\n");
      return;
    }
    printf("save failed\n");
    // Cleared so that the name of a failed copy is not taken for a saved file.
    last_save_name.clear();
    if (askChoice(tr("The Chart data could not be saved to the selected destination.\nDo you want to retry with a "
                     "different location?"),
                  tr("Retry"), tr("Cancel")) != 0)
      return;
  }
}

// Runs a measuring job for one of the codes 3 to 5 or 13 to 15. Code 14, for example, gives action
// 4 on the evaluation chart. Returns 0 for a declined question and for results already shown to
// the user, -1 when the run could not be prepared or carried out.
int ProfilePrefs::process_ecm_chart(int code) {
  qDebug("process_ecm_chart button=%d", code);
  const bool profile_chart = code < 10;
  const int action = profile_chart ? code : code - 10;
  // Also keeps the index action - 3 inside the three rows of questions.
  if (action < 3 || action > 5) return 0;
  qDebug("1");
  copy_base_settings();
  qDebug("2");
  utility_state.evaluate = profile_chart ? 0 : 1;
  // Action 3 becomes mode 1, action 4 mode 2 and action 5 mode 0.
  utility_state.mode = action == 5 ? 0 : action == 4 ? 2 : 1;
  const char *questions[3][2] = {{"Print profile chart now?", "Print evaluation chart now?"},
                                 {"Continue with scanning profile chart?", "Continue with scanning evaluation chart?"},
                                 {"Continue with printing+scanning profile chart?",
                                  "Continue with printing+scanning evaluation chart?"}};
  const QString question = locale_get_text(&loc, profile_chart ? "ecm_req_profile" : "ecm_req_evaluation",
                                           questions[action - 3][profile_chart ? 0 : 1], k_results);
  if (message(QString("%1\n%2").arg(profiles_text(120), question), MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) return 0;

  // the result file: a new file of its own in the account's private temporary folder
  char reserved[OS_PATH_SIZE];
  if (g_os->get_temp_filename(reserved) != 0) {
    message(profiles_text(116), MB_OK | MB_ICONERROR);
    return -1;
  }
  // Eight bytes more than the reserved name, enough for the added ".html".
  char result_path[OS_PATH_SIZE + 8];
  snprintf(result_path, sizeof result_path, "%s.html", reserved);
  const int made = create_new_file(result_path);
  // The reserved name is removed whether or not the file was made, and only after the attempt, so
  // it stays taken until then.
  g_os->delete_file(reserved);
  if (made != 0) {
    g_os->errormessage("ProfilePrefs::process_ecm_chart: the result file could not be created");
    message(profiles_text(116), MB_OK | MB_ICONERROR);
    return -1;
  }
  g_support->safe_strcpy(utility_state.output_path, result_path, sizeof utility_state.output_path);
  const int item = findUtility(CONTROL_TYPE_MEASURE, "Automatic Color Chart/Scan");
  utility_state.words[0] = CONTROL_TYPE_MEASURE;
  int result = 0;
  const int rc = item < 0 ? RES_BAD_DATA : run_utility(item, profiles_text(114), &result);
  qDebug("colormeasure ret=%d commres=%d", rc, result);
  // A cancelled run is not stopped here; it goes on to the message chosen by its result code.
  if (rc != 0 && result != RES_CANCELLED) {
    message(profiles_text(116), MB_OK | MB_ICONERROR);
    return -1;
  }
  printf("ret=%d, cmdres=%d\n", rc, result);
  QString text;
  // Printing alone measures nothing, so the result file is not looked at.
  if (result == 0 && action == 3) {
    text = locale_get_text(&loc, "ecm_msg_printed", "Printing color chart completed\n", k_results);
  } else if (result == 0 && profile_chart) {
    // The measured data goes into the profile before the user is asked about a copy, so declining
    // the copy does not lose it.
    const int imported = commit_profiles(prefs->profile_set_datafile(result_path, 0));
    if (imported != 0) {
      message(failure_text(imported), MB_OK | MB_ICONERROR);
    } else if (askChoice(locale_get_text(&loc, "ecm_req_saveprofile",
                                         "The Chart was measured successfully and a profile was created.\nDo you want "
                                         "to save a copy of the profile?",
                                         k_results),
                         tr("Save profile copy"), tr("No")) == 0) {
      save_loop(utf8(result_path), tr("Save Profile"), "Files (*.html)");
    }
    // Refreshed after a failed import as well, so the list follows the model in both cases.
    fillCombo(ui->ComboProfiles, 0);
    return 0;
  } else if (result == 0) {
    // An old name from an earlier save would otherwise be opened in place of this report.
    last_save_name.clear();
    if (askChoice(locale_get_text(&loc, "ecm_req_savereport",
                                  "The evaluation chart was measured successfully and a report was created.\nDo you "
                                  "want to save a copy of the report?",
                                  k_results),
                  tr("Save+view report"), tr("View only")) == 0)
      save_loop(utf8(result_path), tr("Save Profile"), "Files (*.html)");
    // Falls back to the temporary file when the user chose only to view, cancelled the file dialog
    // or could not save.
    const QString shown = last_save_name.isEmpty() ? utf8(result_path) : last_save_name;
    printf("opening application '%s'\n", shown.toUtf8().constData());
    // the desktop's handler opens the report by its file URL: no command line is built
    if (!profiles_open_url(QUrl::fromLocalFile(shown).toString())) {
      message(tr("<b>Error opening Application</b><br />Opening an application program for viewing the saved data "
                 "failed."),
              MB_OK | MB_ICONERROR);
    } else {
      printf("application is opened\n");
    }
    return 0;
  } else {
    text = profiles_result_text(&loc, result);
  }
  // Reached after printing alone and after a result other than 0; the measured cases have returned
  // above.
  message(text, MB_OK | MB_ICONERROR);
  showProfileData(current_paper_choice());
  return 0;
}
