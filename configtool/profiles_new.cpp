// The new-profile wizard of the profile dialog: base settings (with the ink-limit test
// row and, for a Windows driver, that driver's own settings), base data, summary.
#include "core/os/core.h"
#include "configtool/profiles.h"

#include <QComboBox>
#include <QDebug>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include "configtool/profiles_strings.h"
#include "core/config/prefs.h"
#include "core/os/results.h"
#include "platform/win32.h"
#include "ui_ProfilePrefs.h"
#include "ui_newProfileDialog.h"

namespace {

// Index i means the same field in k_entries, k_labels and the member entries; k_text_items is
// shifted by one, since the name at index 0 is not a preference item. The strings are object names
// looked up with findChild, so a renamed widget has to be renamed here too.
const char *const k_entries[6] = {"entry_color_profilename", "entry_color_user", "entry_color_manufacturer",
                                  "entry_color_product", "entry_color_inkmanufacturer", "entry_color_inkproduct"};
const char *const k_labels[6] = {"label_color_profilename", "label_color_user", "label_color_manufacturer",
                                 "label_color_product", "label_color_inkmanufacturer", "label_color_inkproduct"};
// the items of the five texts after the name
const int k_text_items[5] = {QVI_CUSTOMER, QVI_MEDIAMANUFACTURER, QVI_MEDIANAME, QVI_INKMANUFACTURER, QVI_INKNAME};

QString utf8(const char *text) { return QString::fromUtf8(text ? text : ""); }

// every choice of the item, the current one selected (the first when it has none)
void fill_all(prefs_class *prefs, QComboBox *box, int item) {
  qDebug("FillCombo");
  box->clear();
  const int n = prefs->get_itemval_count(item);
  const int current = prefs->get_item_value(item);
  // The choice number is stored as item data; the wizard reads it back with currentData() and
  // finds rows by it with findData().
  for (int i = 0; i < n; ++i) box->addItem(utf8(prefs->get_itemval_text(item, i)), i);
  // With no choices the box stays empty and the item keeps its value.
  if (n == 0) return;
  // With 3 choices, a current value of 5 or -1 becomes 0, and that 0 is also written back so that
  // box and item agree.
  const int selected = current >= 0 && current < n ? current : 0;
  prefs->set_item_value(item, selected);
  box->setCurrentIndex(box->findData(selected));
}

// A value without a row makes findData() return -1, which clears the selection; code that reads
// the boxes later tests currentIndex() for this. The log text is used as a format and must hold
// exactly one %d for an int.
void select_data(QComboBox *box, int value, const char *log) {
  const int entry = box->findData(value);
  box->setCurrentIndex(entry);
  qDebug(log, entry);
}

}  // namespace

// Has to run before the wizard touches an item, as wizard_restore writes these values back on
// cancel. The values are listed in the order of the members of wizard_items. The paper is kept by
// id, not by its place in the list.
void ProfilePrefs::wizard_remember() {
  wizard_before = {prefs->get_item_value(QVI_CARTRIDGE), prefs->get_item_value(QVI_PAPERCLASS),
                   prefs->get_item_value(QVI_QUALITY),   prefs->get_item_value(QVI_MEDIASIZE),
                   prefs->get_item_value(QVI_FEED),      prefs->get_item_value(QVI_ICMMETHOD),
                   prefs->get_item_value(QVI_BORDERLESS), prefs->get_item_value(QVI_PROFILEMAXINK),
                   prefs->get_item_id(QVI_PAPER)};
}

// Cartridge comes before paper class and paper class before quality, the same order in which
// on_combo_currentIndexChanged refills the dependent boxes.
void ProfilePrefs::wizard_restore() {
  const wizard_items &w = wizard_before;
  prefs->set_item_value(QVI_CARTRIDGE, w.cartridge);
  prefs->set_item_value(QVI_PAPERCLASS, w.paperclass);
  prefs->set_item_value(QVI_QUALITY, w.quality);
  prefs->set_item_value(QVI_MEDIASIZE, w.pagesize);
  prefs->set_item_value(QVI_FEED, w.feed);
  prefs->set_item_value(QVI_ICMMETHOD, w.icm);
  prefs->set_item_value(QVI_BORDERLESS, w.borderless);
  prefs->set_item_value(QVI_PROFILEMAXINK, w.inklimit);
  // then the profile list's paper
  const int paper = current_paper_choice();
  // A negative choice means the list has no paper selected; then the remembered id is used.
  if (paper >= 0)
    prefs->set_item_value(QVI_PAPER, paper);
  else
    prefs->set_item_id(QVI_PAPER, w.paper_id);
}

// Runs the whole wizard: remembers the items, builds or reuses the dialog, fills its boxes from
// the preferences, and waits in exec(). The boxes and the driver's dialog write to the preferences
// while the wizard is open, hence the restore on cancel; on OK the entries are stored and the
// profile is created, written and committed.
void ProfilePrefs::on_button_profiles_new_clicked() {
  const bool windows_driver = prefs->get_item_value(QVI_GDICONFIG) != 0;
  wizard_remember();
  // Built once and reused on later clicks. The connections belong in this block, since connecting
  // again each time would run every slot several times per click.
  if (!wizard) {
    wizard = new QDialog(this);
    wizard_ui = new Ui::newProfileDialog;
    wizard_ui->setupUi(wizard);
    // A missing locale object and a missing section both end in the log entry, and the wizard goes
    // on with the texts from its form.
    if (locale && locale->find_section("qvcfg_profiles2_widgets") == 0) {
      locale_apply_section(&loc, wizard);
      wizard->setWindowTitle(locale_get_text(&loc, "window_color", "Orvantis Printer Profiles"));
      wizard->resize(400, 400);
    } else {
      g_os->errormessage("locale section 'profiles2_widgets' not found");
    }
    Ui::newProfileDialog *w = wizard_ui;
    // The four buttons share one slot, which tells them apart by object name.
    for (QPushButton *b : {w->button_color_cancel, w->button_color_continue, w->button_color_back, w->button_color_ok})
      connect(b, &QPushButton::clicked, this, &ProfilePrefs::on_but_pressed);
    connect(w->button_color_help, &QPushButton::clicked, this, &ProfilePrefs::on_button_color_help_clicked);
    connect(w->button_color_inklimit, &QPushButton::clicked, this, &ProfilePrefs::on_but_printinklimit_clicked);
    connect(w->button_winprinter_settings, &QPushButton::clicked, this, &ProfilePrefs::on_but_winprintersettings_clicked);
    // activated() is emitted for a choice made by the user, not when code fills or selects, so
    // filling the boxes below does not write to the preferences through the slot.
    for (QComboBox *c : {w->combo_cartridge, w->combo_paperclass, w->combo_quality, w->combo_pagesize, w->combo_inputfeed,
                         w->combo_icmmethod, w->combo_borderless})
      connect(c, QOverload<int>::of(&QComboBox::activated), this, &ProfilePrefs::on_combo_currentIndexChanged);
  }
  Ui::newProfileDialog *w = wizard_ui;
  // The dialog is reused, so it may still stand on the page where it was last closed.
  page_index = 0;
  showPage(0);
  preparePage(0);
  // A widget that is not found leaves a null pointer; later uses of entries test for that.
  for (int i = 0; i < 6; ++i) entries[i] = wizard->findChild<QLineEdit *>(k_entries[i]);
  winsettings_done = false;

  if (windows_driver) {
    prefs->get_winprinter_defaults();
    auto log_items = [this](const char *heading) {
      qDebug() << heading;
      qDebug("Pagesize #%d %s", prefs->get_item_value(QVI_PAGESIZE), prefs->get_item_text(QVI_PAGESIZE));
      qDebug("Mediatype #%d %s", prefs->get_item_value(QVI_PAPERCLASS), prefs->get_item_text(QVI_PAPERCLASS));
      qDebug("Input bin #%d %s", prefs->get_item_value(QVI_FEED), prefs->get_item_text(QVI_FEED));
      qDebug("Quality #%d %s", prefs->get_item_value(QVI_QUALITY), prefs->get_item_text(QVI_QUALITY));
    };
    log_items("GDI printer specific - before set defaults");
    // The defaults are ids, so they are set with set_item_id rather than as positions in the
    // choice list.
    for (int item : {QVI_PAGESIZE, QVI_PAPERCLASS, QVI_FEED, QVI_QUALITY})
      prefs->set_item_id(item, prefs->get_item_default(item));
    log_items("after set defaults");
  }
  w->label_color_quality->setVisible(!windows_driver);
  w->combo_quality->setVisible(!windows_driver);
  w->frame_gdi->setVisible(windows_driver);
  // With a Windows driver the user cannot go on until on_but_winprintersettings_clicked unlocks
  // this button.
  w->button_color_continue->setEnabled(!windows_driver);
  w->button_color_inklimit->setVisible(!windows_driver);
  // Hidden for all drivers, yet still filled below and kept in step with the preferences.
  for (QWidget *hidden : std::initializer_list<QWidget *>{w->label_color_pagesize, w->combo_pagesize, w->label_color_inputfeed,
                                                          w->combo_inputfeed, w->label_color_icmmethod, w->combo_icmmethod,
                                                          w->label_color_borderless, w->combo_borderless})
    hidden->hide();
  // A box with fewer than two cartridges offers no choice, so it is not shown.
  const int cartridges = prefs->get_itemval_count(QVI_CARTRIDGE);
  w->label_color_cartridge->setVisible(!windows_driver && cartridges >= 2);
  w->combo_cartridge->setVisible(!windows_driver && cartridges >= 2);

  prefs->set_item_value(QVI_PAPERCLASS, prefs->get_item_value(QVI_PAPERCLASS));
  qDebug("Paperclass: %d", prefs->get_item_value(QVI_PAPERCLASS));
  const int cartridge = prefs->get_item_value(QVI_CARTRIDGE);
  qDebug("Cartridge: %d", cartridge);
  qDebug("num Cartridges: %d", cartridges);
  w->combo_cartridge->clear();
  // Selects each cartridge in turn while its text is read, so the real choice must be saved before
  // the loop and set again after it.
  for (int i = 0; i < cartridges; ++i) {
    prefs->set_item_value(QVI_CARTRIDGE, i);
    qDebug("current Cartridge: %d", prefs->get_item_value(QVI_CARTRIDGE));
    qDebug() << "Cartridge #" << i << item_text(QVI_CARTRIDGE, i);
    w->combo_cartridge->addItem(item_text(QVI_CARTRIDGE, i), i);
  }
  prefs->set_item_value(QVI_CARTRIDGE, cartridge);
  w->combo_cartridge->setCurrentIndex(w->combo_cartridge->findData(cartridge));
  fill_all(prefs, w->combo_paperclass, QVI_PAPERCLASS);
  fill_all(prefs, w->combo_pagesize, QVI_MEDIASIZE);
  fill_all(prefs, w->combo_inputfeed, QVI_FEED);
  // The 4 is the kind for quality, the same number as in the table of
  // on_combo_currentIndexChanged.
  fillCombo(w->combo_quality, 4);
  // Set before the box is filled, so fill_all selects this choice; on cancel wizard_restore puts
  // the former method back.
  prefs->set_item_value(QVI_ICMMETHOD, 1);
  fill_all(prefs, w->combo_icmmethod, QVI_ICMMETHOD);
  fill_all(prefs, w->combo_borderless, QVI_BORDERLESS);

  // The row number stands for 100 + step * row: 9 rows in steps of 25, or 21 rows in steps of 10
  // for a Windows driver. The formula is repeated in preparePage and when the profile is made, so
  // the step must agree in all of them.
  const int step = windows_driver ? 10 : 25;
  w->combo_inklimit->clear();
  for (int v = 100; v <= 300; v += step) w->combo_inklimit->addItem(QString::number(v));
  // Rounds down to a row and then clamps. With step 25, a limit of 230 gives 130 / 25 = 5, shown
  // as 225; a limit of 350 gives 10, cut to the last row 8, which is 300.
  int entry = (prefs->get_item_value(QVI_PROFILEMAXINK) - 100) / step;
  if (entry < 0) entry = 0;
  if (entry > w->combo_inklimit->count() - 1) entry = w->combo_inklimit->count() - 1;
  w->combo_inklimit->setCurrentIndex(entry);

  // The value 1 comes from done(1) of the OK button; Cancel, Escape and closing the window give 0.
  if (wizard->exec() != 1) {
    // nothing is made, and the setting is as it was before the wizard
    wizard_restore();
    return;
  }
  prefs->set_item_id(QVI_PAPERCLASS, prefs->get_item_id(QVI_PAPERCLASS));
  const QByteArray name = profiles_model_text(entries[0] ? entries[0]->text() : QString(), 256);
  // Entry 0 is the profile name and goes to create_new_profile; entry 1 belongs to
  // k_text_items[0], and so on.
  for (int i = 0; i < 5; ++i)
    prefs->set_item_strval(k_text_items[i],
                           profiles_model_text(entries[i + 1] ? entries[i + 1]->text() : QString(), CONFIG_TEXT_SIZE).constData());
  prefs->set_item_value(QVI_PROFILEMAXINK, 100 + step * w->combo_inklimit->currentIndex());
  // A box without a selection has row -1 and no data; its item then keeps its present value.
  if (w->combo_cartridge->currentIndex() >= 0) prefs->set_item_value(QVI_CARTRIDGE, w->combo_cartridge->currentData().toInt());
  if (w->combo_paperclass->currentIndex() >= 0) prefs->set_item_value(QVI_PAPERCLASS, w->combo_paperclass->currentData().toInt());
  if (w->combo_quality->currentIndex() >= 0) prefs->set_item_value(QVI_QUALITY, w->combo_quality->currentData().toInt());
  int result = prefs->create_new_profile(name.constData(), 0);
  // Written only if it was created. Whichever result stands, the first failure or the write's,
  // passes through commit_profiles, and only its answer decides below.
  if (result == 0) result = prefs->write_profile(0);
  result = commit_profiles(result);
  if (result != 0) {
    g_os->errormessage("ProfilePrefs::new_profile: the new profile could not be made - result=%d", result);
    message(failure_text(result), MB_OK | MB_ICONERROR);
    prefs->rescan_papers();
  } else {
    // The new profile is taken to be the last in the paper list.
    prefs->set_item_value(QVI_PAPER, prefs->get_itemval_count(QVI_PAPER) - 1);
  }
  fillCombo(ui->ComboProfiles, 0);
}

// Only switches the page and its buttons, without checking the entries; preparePage has to agree
// first. OK takes the place of Continue on page 2, and Back is disabled on page 0.
void ProfilePrefs::showPage(int page) {
  Ui::newProfileDialog *w = wizard_ui;
  if (!w) return;
  w->stacked_newprofile->setCurrentIndex(page);
  w->button_color_ok->setVisible(page == 2);
  w->button_color_cancel->show();
  w->button_color_back->setEnabled(page > 0);
  w->button_color_continue->setVisible(page < 2);
}

// Returns 1 when the page may be shown and 0 when the user has to stay. Pages 0 and 1 need
// nothing; for the summary, page 2, all six entries must be filled before the rows are set.
int ProfilePrefs::preparePage(int page) {
  if (page != 2 || !wizard) return 1;
  // Stops at the first empty entry, so the user gets one message at a time. A missing entry widget
  // counts as empty.
  for (int i = 0; i < 6; ++i) {
    if (entries[i] && !entries[i]->text().isEmpty()) continue;
    auto *label = wizard->findChild<QLabel *>(k_labels[i]);
    QString text = label ? label->text() : QString("not found");
    // The label "Name:" is quoted in the message as 'Name'.
    if (text.endsWith(':')) text.chop(1);
    message(profiles_text(78) + " '" + text + "'", MB_OK | MB_ICONWARNING);
    return 0;
  }
  auto *form = wizard_ui->form_profile_data;
  // Gives null for an empty cell and for a widget that is not a label.
  auto value_label = [form](int row, int column) -> QLabel * {
    QLayoutItem *item = form->itemAtPosition(row, column);
    return item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
  };
  const bool windows_driver = prefs->get_item_value(QVI_GDICONFIG) != 0;
  const int limit = 100 + (windows_driver ? 10 : 25) * wizard_ui->combo_inklimit->currentIndex();
  const QString captions[4] = {profiles_text(82), profiles_text(83), profiles_text(84), profiles_text(96)};
  const QString values[4] = {QString::number(limit), wizard_ui->combo_cartridge->currentText(),
                             wizard_ui->combo_paperclass->currentText(), wizard_ui->combo_quality->currentText()};
  // Rows 0 to 5 are the entries and rows 6 to 9 the four settings, so row 7 takes index 1, the
  // cartridge.
  for (int row = 0; row < 10; ++row) {
    QLabel *caption = value_label(row, 0), *value = value_label(row, 1);
    if (!value) {
      qDebug("Label2 nicht vorhanden\n");
      continue;
    }
    if (row < 6) {
      auto *label = wizard->findChild<QLabel *>(k_labels[row]);
      if (caption) caption->setText(label ? label->text() : QString("unknown"));
      value->setText(entries[row] ? entries[row]->text() : QString());
    } else {
      if (caption) caption->setText(captions[row - 6] + ":");
      value->setText(values[row - 6]);
    }
  }
  return 1;
}

// Shared slot of the wizard and the chart form. The chart's names are tested first, and its dialog
// stays open when checkChartEntries refuses. The wizard's part moves page_index and ends exec()
// through done().
void ProfilePrefs::on_but_pressed() {
  const QString name = sender() ? sender()->objectName() : QString();
  // the chart form's two buttons
  if (chart && name == "button_chart_cancel") {
    qDebug("Cancel-Button!");
    chart->done(0);
    return;
  }
  if (chart && name == "button_chart_print") {
    qDebug("PrintChart-Button!");
    if (checkChartEntries()) chart->done(1);
    return;
  }
  if (!wizard) return;
  if (name == "button_color_continue") {
    qDebug("Next-Button!");
    if (page_index < 2) {
      // Raised before the check because preparePage needs the target page, and taken back when it
      // refuses: from page 1 with an empty entry it goes to 2 and returns to 1, with the display
      // unchanged.
      ++page_index;
      if (preparePage(page_index) == 1)
        showPage(page_index);
      else
        --page_index;
    }
  } else if (name == "button_color_back") {
    qDebug("Back-Button!");
    if (page_index > 0) --page_index;
    showPage(page_index);
  } else if (name == "button_color_ok") {
    qDebug("Ok-Button!");
    wizard->done(1);
  } else if (name == "button_color_cancel") {
    qDebug("Cancel-Button!");
    wizard->done(0);
  }
}

// Carries a user's choice into the preferences at once and refills the box that depends on it. The
// sender tells which box it was.
void ProfilePrefs::on_combo_currentIndexChanged(int selection) {
  if (selection < 0 || !wizard_ui) return;
  auto *box = qobject_cast<QComboBox *>(sender());
  if (!box) return;
  Ui::newProfileDialog *w = wizard_ui;
  // The item data holds the choice number; the row itself is used only for a box filled without
  // data.
  const int value = box->itemData(selection).isValid() ? box->itemData(selection).toInt() : selection;
  // Links each box to its item. The kind is for the log, and for paper class (2) and quality (4)
  // it is also the number that fillCombo takes.
  const struct {
    QComboBox *box;
    int kind, item;
  } boxes[] = {{w->combo_cartridge, 3, QVI_CARTRIDGE},    {w->combo_paperclass, 2, QVI_PAPERCLASS},
               {w->combo_quality, 4, QVI_QUALITY},        {w->combo_pagesize, 5, QVI_MEDIASIZE},
               {w->combo_inputfeed, 6, QVI_FEED},         {w->combo_icmmethod, 7, QVI_ICMMETHOD},
               {w->combo_borderless, 8, QVI_BORDERLESS}};
  for (const auto &b : boxes) {
    if (b.box != box) continue;
    qDebug("Combo changed item%d to selection=%d\n", b.kind, selection);
    if (b.item == QVI_PAPERCLASS) qDebug("Resolution selection was %d\n", prefs->get_item_value(QVI_QUALITY));
    // Must come before the refills, which are to show the choices for the new value.
    prefs->set_item_value(b.item, value);
    if (b.item == QVI_CARTRIDGE) fillCombo(w->combo_paperclass, 2);
    if (b.item == QVI_PAPERCLASS) {
      qDebug("Resolution selection is now %d\n", prefs->get_item_value(QVI_QUALITY));
      fillCombo(w->combo_quality, 4);
    }
    return;
  }
}

void ProfilePrefs::on_but_winprintersettings_clicked() {
  Ui::newProfileDialog *w = wizard_ui;
  if (!w) return;
  // After a cancelled driver dialog the Continue button stays as it is: locked on the first try,
  // still unlocked if an earlier call had unlocked it.
  if (prefs->profile_winprinter_dialog() != RES_USER_ABORT) {
    winsettings_done = true;
    w->button_color_continue->setEnabled(true);
  }
  // The driver's dialog may have changed the items, so the boxes follow the preferences here.
  // Selecting by code does not emit activated(), so nothing is written back.
  select_data(w->combo_quality, prefs->get_item_value(QVI_QUALITY), "set quality to entry #%d\n");
  select_data(w->combo_pagesize, prefs->get_item_value(QVI_MEDIASIZE), "set pagesize to entry #%d\n");
  select_data(w->combo_inputfeed, prefs->get_item_value(QVI_FEED), "set feed to entry #%d\n");
  select_data(w->combo_paperclass, prefs->get_item_value(QVI_PAPERCLASS), "set paperclass to entry #%d\n");
  select_data(w->combo_icmmethod, prefs->get_item_value(QVI_ICMMETHOD), "set icmmethod to entry #%d\n");
  select_data(w->combo_borderless, prefs->get_item_value(QVI_BORDERLESS), "set borderless to entry #%d\n");
}

// Prints the test row with the settings shown in the wizard. They are stored before the question
// is asked, so they stay in the preferences even if the user declines; cancelling the wizard later
// restores them.
void ProfilePrefs::on_but_printinklimit_clicked() {
  Ui::newProfileDialog *w = wizard_ui;
  if (!w) return;
  if (w->combo_cartridge->currentIndex() >= 0) prefs->set_item_value(QVI_CARTRIDGE, w->combo_cartridge->currentData().toInt());
  if (w->combo_paperclass->currentIndex() >= 0) prefs->set_item_value(QVI_PAPERCLASS, w->combo_paperclass->currentData().toInt());
  if (w->combo_quality->currentIndex() >= 0) prefs->set_item_value(QVI_QUALITY, w->combo_quality->currentData().toInt());
  // Read back after the writes above, so the question names the quality that is really set.
  const int quality = prefs->get_item_value(QVI_QUALITY);
  const QString text = QString("%1\n%2='%3'\n%4='%5 (%6)'\n%7")
                           .arg(profiles_text(117).left(100), profiles_text(118).left(20),
                                utf8(prefs->get_item_text(QVI_PAPERCLASS)).left(80), profiles_text(96).left(20),
                                item_text(QVI_QUALITY, quality).left(80),
                                utf8(prefs->get_itemval_description(QVI_QUALITY, quality)).left(80),
                                profiles_text(119).left(80));
  if (message(text, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  // The fixed step of 25 fits because this button is hidden for Windows drivers, which use 10. Row
  // 4 gives 200.
  prefs->set_item_value(QVI_PROFILEMAXINK, 100 + 25 * w->combo_inklimit->currentIndex());
  const int item = findUtility(101, "Print Ink Limit Test Row");
  utility_state.words[0] = 101;
  int result = 0;
  // Two results count: rc is the return of the call, and result is filled through the pointer. If
  // the utility was not found, nothing runs and rc alone reports it.
  const int rc = item < 0 ? RES_BAD_DATA : run_utility(item, profiles_text(122), &result);
  qDebug("ret=%d commres=%d", rc, result);
  // A cancel reported by either value gets its own text, 115; other failures get 116.
  if (rc != 0 || result != 0)
    message(profiles_text(rc == RES_CANCELLED || result == RES_CANCELLED ? 115 : 116), MB_OK | MB_ICONERROR);
  else
    message(profiles_text(123), MB_OK | MB_ICONINFORMATION);
}

void ProfilePrefs::on_button_color_help_clicked() {
  qDebug("Help-Button!");
  g_os->show_manual(23);
}
