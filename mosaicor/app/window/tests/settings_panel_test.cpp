// test-labels: settingspanel
// The printer and paper choice, the print-settings panel and the printing presets on the
// sample printers' configurations: the dialogs run modally as a user sees them and the
// test acts on each one when it is the active modal window.
#include <gtest/gtest.h>

#include "support/window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <vector>

#include "core/config/prefs.h"
#include "mosaicor/app/sources/image_file_source.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/app/window/printer_selection.h"
#include "mosaicor/dialogs/settings_dialog.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"
#include "platform/spooler.h"
#include "platform/win32_ui.h"

// failures show texts as text
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using step = std::function<void(QDialog *)>;

// Runs open(), which shows modal dialogs, and hands each one to the next step while it
// is the active modal window; a dialog beyond the steps is rejected. The number of
// dialogs that came.
int with_dialogs(const std::function<void()> &open, std::vector<step> steps) {
  // Serves as both the index of the next step and the number of dialogs seen, so a dialog that
  // arrives after the last step is still counted and a test expecting fewer fails.
  int seen = 0;
  QTimer look;
  // The timer fires inside the event loop that a modal dialog runs for itself, which is how the
  // steps get their turn while open() has not yet returned.
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    // The mark sits on the dialog object, so later ticks that find the same dialog skip it. It
    // also means that each showing needs a new object: one shown a second time would get neither a
    // step nor a rejection.
    if (!d || !d->isVisible() || d->property("handled").toBool()) return;
    d->setProperty("handled", true);
    if (seen < int(steps.size())) steps[seen](d);
    ++seen;
    // Closes a dialog that had no step, or whose step left it open or gave up early on a failed
    // assertion; otherwise open() would wait for a user.
    if (d->isVisible()) d->reject();
  });
  // Must be running before open(), which blocks until its last dialog has closed.
  look.start(20);
  open();
  look.stop();
  return seen;
}

template <class W>
W *child(QDialog *d, const char *name) {
  // Searches all descendants by object name and type. A missing child is recorded as a failure
  // under its name, and the null pointer still goes back to the caller.
  W *w = d->findChild<W *>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// the user's choice of an entry: the combo takes it and reports it activated
void choose(QComboBox *combo, int index) {
  // Changing the index from code does not make Qt emit activated(), which it keeps for user
  // actions, so the signal is sent by hand. It also goes out when the index stays the same, as
  // when a user picks the current entry again.
  combo->setCurrentIndex(index);
  Q_EMIT combo->activated(index);
}

// Clicks the real button, so the dialog's own accept handling runs as it would for a user.
void press_ok(QDialog *d) { child<QDialogButtonBox>(d, "buttonBox")->button(QDialogButtonBox::Ok)->click(); }

// Tests prepare the printers, settings and preset files first and then call start(); ready()
// follows where presets or the full panel are needed. The pointer p is borrowed from args and
// stays null until start() has succeeded.
struct panel_test : windowtest::window_test {
  std::unique_ptr<QGraphicsScene> scene;
  std::unique_ptr<Main> m;
  qvfilter_args args;
  prefs_class *p = nullptr;

  void SetUp() override {
    window_test::SetUp();
    scene = std::make_unique<QGraphicsScene>();
    qvfilter_default_args(&args);
    // This is a static member and would carry the unit chosen in one test into the next. Zero
    // makes the page format dialog take the window's unit when it first opens.
    Main::dialogUnitFactor = 0;
  }
  void TearDown() override {
    // The window was given a bare pointer to the scene, so it has to go first.
    m.reset();
    scene.reset();
    window_test::TearDown();
  }
  // the sample printers as queues of the system, instance numbers from 1
  void printers(std::vector<const char *> models) {
    // The order of the models fixes their later names: the first queue is configuration 0 and is
    // remembered as qv1, the second is configuration 1 and qv2.
    std::string error;
    int n = 0;
    for (const char *model : models) {
      char line[200];
      // The instance number is padded to four digits, so an HP listed second gets the driver
      // HP_OfficeJetPro8600_Orvantis00000002.
      snprintf(line, sizeof line, "name=%s\ndriver=%s_Orvantis0000%04d\nport=FILE:", model, model, ++n);
      ASSERT_EQ(platform::add_emulated_printer(line, &error), 0) << error;
    }
  }
  void settings(const char *text) {
    // Replaces the whole settings file. Tests that use it call it before start(), so the text is
    // in place when the window is constructed.
    orvtest::write_file((data_dir() + "/settings.ini").toStdString(), text);
  }
  void start() {
    m = std::make_unique<Main>(scene.get(), &args);
    ASSERT_EQ(m->initPrintjobClass(true, false), 0) << log_text();
    // Taken only after initPrintjobClass() has returned 0, because the defaults set in SetUp() do
    // not yet hold this configuration.
    p = args.configuration;
    ASSERT_NE(p, nullptr);
  }
  // the controller ready: the print-settings dialog, the panel bound, the threads
  void ready() { ASSERT_EQ(m->initMainClass(), 0); }
  QString shown_size() { return QString::fromUtf8(p->get_item_text(QVI_PAGESIZE)); }
  QString preset_group_file(const QString &printer) { return preset_file_path(printer); }
};

TEST_F(panel_test, one_configuration_starts_without_a_dialog_on_its_last_paper) {
  printers({"Epson_StylusPhoto1400"});
  settings("[General]\nlastPrinter=qv1\n[lastMediaSize]\nqv1=Letter\n");
  start();
  int rc = 0;
  // With no steps, a dialog that did come would be rejected and counted, so the test would fail
  // with a count of 1 instead of hanging.
  EXPECT_EQ(with_dialogs([&] { rc = m->runPrinterSelection(true); }, {}), 0);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(shown_size(), "Letter");
  EXPECT_EQ(m->lastPrinter, "qv1");
  // The paper is kept in thousandths of an inch, so the 8.5 inches of Letter are 8500 here and 850
  // on the page below.
  EXPECT_EQ(m->document.paper_width, 8500);
  // the new document's blank first sheet, in hundredths of an inch
  ASSERT_EQ(m->document.pages.size(), 1);
  EXPECT_EQ(m->document.pages[0]->width, 850);
  EXPECT_EQ(m->document.pages[0]->height, 1100);
  EXPECT_EQ(m->ui.label_jobname->text(), "Epson_StylusPhoto1400");
  EXPECT_TRUE(m->ui.button_next->isEnabled());
}

TEST_F(panel_test, a_vanished_last_printer_preselects_the_first_and_the_choice_is_remembered) {
  printers({"Epson_StylusPhoto1400", "HP_OfficeJetPro8600"});
  // Only qv1 and qv2 exist, so the remembered name matches no printer and the first one has to be
  // preselected.
  settings("[General]\nlastPrinter=qv9\n");
  start();
  int preselected = -1;
  QString title;
  int rc = 0;
  const int shown = with_dialogs([&] { rc = m->runPrinterSelection(true); },
                                 {[&](QDialog *d) {
                                   // Read before the step makes its own choice, which would
                                   // overwrite the preselection.
                                   preselected = child<QComboBox>(d, "comboPrinter")->currentIndex();
                                   title = child<QLabel>(d, "labelTitle")->text();
                                   // the other printer and its Legal paper
                                   choose(child<QComboBox>(d, "comboPrinter"), 1);
                                   // Comes after the printer, because the index counts in the
                                   // paper list of the printer just chosen.
                                   choose(child<QComboBox>(d, "prselection_comboPagesize"), 5);
                                   press_ok(d);
                                 }});
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(preselected, 0);
  EXPECT_EQ(title, "Orvantis Job Mosaicor");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(p->get_selected_config(), 1);
  EXPECT_EQ(shown_size(), "Legal");
  EXPECT_EQ(m->lastPrinter, "qv2");
  EXPECT_EQ(m->lastMediaSize.value("qv2"), "Legal");
  // the start-up dialog cancelled takes the printer shown
  m->lastPrinter = "qv1";
  // The second configuration was selected until now. Setting lastPrinter to qv1 makes the dialog
  // open on the first, and rejecting it still returns 1 and selects configuration 0.
  EXPECT_EQ(with_dialogs([&] { rc = m->runPrinterSelection(true); }, {[](QDialog *d) { d->reject(); }}), 1);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(p->get_selected_config(), 0);
}

TEST_F(panel_test, cancelling_change_printer_leaves_printer_paper_and_document_alike) {
  printers({"Epson_StylusPhoto1400", "HP_OfficeJetPro8600"});
  start();
  ASSERT_EQ(with_dialogs([&] { m->runPrinterSelection(true); }, {press_ok}), 1);
  // Both the id and the measurements are kept, since the cancelled dialog touches the paper entry
  // as well as the custom width.
  const int config = p->get_selected_config(), size = p->get_item_id(QVI_PAGESIZE);
  const int width = p->get_item_value(QVI_PAGEWIDTH), height = p->get_item_value(QVI_PAGEHEIGHT);
  // The pointer is kept, not a copy, so the check at the end also fails if the sheet is replaced
  // by an equal one.
  page *sheet = m->document.pages.value(0);
  const auto remembered = m->lastMediaSize;
  QString title;
  const int shown = with_dialogs([&] { m->ui.but_changePrinter->click(); },
                                 {[&](QDialog *d) {
                                   title = child<QLabel>(d, "labelTitle")->text();
                                   choose(child<QComboBox>(d, "comboPrinter"), 1);
                                   // Entry 0 is the custom size. Together with the other printer
                                   // and the width of 5, everything that Cancel must leave alone
                                   // has been altered.
                                   choose(child<QComboBox>(d, "prselection_comboPagesize"), 0);
                                   child<QDoubleSpinBox>(d, "spin_width")->setValue(5.0);
                                   d->reject();
                                 }});
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(title, "Change Printer:");
  EXPECT_EQ(p->get_selected_config(), config);
  EXPECT_EQ(p->get_item_id(QVI_PAGESIZE), size);
  EXPECT_EQ(p->get_item_value(QVI_PAGEWIDTH), width);
  EXPECT_EQ(p->get_item_value(QVI_PAGEHEIGHT), height);
  ASSERT_EQ(m->document.pages.size(), 1);
  EXPECT_EQ(m->document.pages[0], sheet);
  // Dividing by 10.0 turns thousandths into hundredths of an inch without losing the fraction: a
  // paper width of 8268 compares with 826.8, where whole-number division would give 826.
  EXPECT_EQ(m->document.pages[0]->width, width / 10.0);
  // a choice inside a cancelled dialog is not remembered
  EXPECT_EQ(m->lastMediaSize, remembered);
}

TEST_F(panel_test, changing_to_another_printer_brings_its_dialog_presets_and_panel) {
  printers({"Epson_StylusPhoto1400", "HP_OfficeJetPro8600"});
  settings("[activePresets]\nqv2=Office\n");
  {
    // The group is the preset's name and the key is the name of the control it sets. The
    // surrounding block ends the life of the QSettings object, whose destructor writes the file,
    // so the preset is on disk before start().
    QSettings file(preset_group_file("qv2"), QSettings::IniFormat);
    file.setValue("Office/comboTray", 1);
  }
  start();
  ASSERT_EQ(with_dialogs([&] { m->runPrinterSelection(true); }, {press_ok}), 1);
  ready();
  ::config *before = m->config;
  // The Epson offers a single cartridge, so this combo becoming visible later shows that the panel
  // has been bound to the HP.
  EXPECT_TRUE(m->ui.comboCartridge->isHidden());
  // A marker entry: the undo list must still hold exactly one entry after the change of printer
  // and the cancelled question.
  m->undolist.append(undoentry());
  // Emptied so that a relayoutObjects entry found below can only stem from this change.
  m->slotLog.clear();
  // the HP on Letter: another paper size, so the rearrange question follows; cancelled,
  // the new size is applied with its objects resized
  const int shown = with_dialogs([&] { m->ui.but_changePrinter->click(); },
                                 {[](QDialog *d) {
                                    choose(child<QComboBox>(d, "comboPrinter"), 1);
                                    // The position depends on the printer: Letter is entry 1 on
                                    // the HP, while the Epson's panel has it as entry 3.
                                    choose(child<QComboBox>(d, "prselection_comboPagesize"), 1);
                                    press_ok(d);
                                  },
                                  [](QDialog *d) { d->reject(); }});
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(p->get_selected_config(), 1);
  EXPECT_EQ(shown_size(), "Letter");
  EXPECT_NE(m->config, nullptr);
  // The old pointer is only compared and never followed, since the panel it pointed to may be gone
  // by now.
  EXPECT_NE(m->config, before);
  EXPECT_EQ(m->ui.combo_presets->currentText(), "Office");
  // The value 1 comes from the Office preset file, which shows that the preset was applied and not
  // merely selected by name.
  EXPECT_EQ(p->get_item_id(QVI_TRAY), 1);
  EXPECT_FALSE(m->ui.comboCartridge->isHidden());
  EXPECT_EQ(m->ui.comboCartridge->count(), 2);
  EXPECT_EQ(m->ui.comboPagesize->currentText(), "Letter");
  EXPECT_TRUE(m->slotLog.contains("relayoutObjects"));
  EXPECT_EQ(m->undolist.size(), 1);
  EXPECT_EQ(m->lastPrinter, "qv2");
}

TEST_F(panel_test, custom_sizes_round_the_same_in_both_dialogs_and_stay_within_the_printer) {
  printers({"Epson_StylusPhoto1400", "HP_OfficeJetPro8600"});
  start();
  // The centimetre row needs true rounding: 29.70 / 2.54 is 11.6929 inches, which must become
  // 11693 and not the 11692 that cutting off would give. The width of 21.59 cm is exactly 8.5
  // inches and so equals the inch row.
  struct {
    bool inch;
    double width, height;
    int expect_width, expect_height;
    const char *unit;
  } cases[] = {{true, 8.50, 11.00, 8500, 11000, "inches"}, {false, 21.59, 29.70, 8500, 11693, "cm"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.unit);
    (c.inch ? m->inchAction : m->cmAction)->trigger();
    // The factor is the number of units per inch, so inches times the factor gives what the fields
    // show.
    const double f = Main::unitFactor;
    ASSERT_EQ(f, c.inch ? 1.0 : 2.54);
    QString max_label;
    double max_spin = 0;
    ASSERT_EQ(with_dialogs([&] { m->runPrinterSelection(false); },
                           {[&](QDialog *d) {
                             // The width and height typed below count only for the custom size, so
                             // entry 0 is chosen first.
                             choose(child<QComboBox>(d, "prselection_comboPagesize"), 0);
                             max_label = child<QLabel>(d, "label_maxwidth")->text();
                             // Read inside the step because the dialog's widgets cannot be relied
                             // on once it has closed.
                             max_spin = child<QDoubleSpinBox>(d, "spin_width")->maximum();
                             child<QDoubleSpinBox>(d, "spin_width")->setValue(c.width);
                             child<QDoubleSpinBox>(d, "spin_height")->setValue(c.height);
                             press_ok(d);
                           }}),
              1);
    EXPECT_EQ(p->get_item_value(QVI_PAGESIZE), 0);
    EXPECT_EQ(p->get_item_value(QVI_PAGEWIDTH), c.expect_width);
    EXPECT_EQ(p->get_item_value(QVI_PAGEHEIGHT), c.expect_height);
    EXPECT_EQ(m->lastCustomPageWidth, c.expect_width);
    // the limit is the printer's own: 13 in wide
    EXPECT_EQ(max_label, QString("(max. %1 %2)").arg(QLocale().toString(13 * f, 'f', 2), c.unit));
    // In centimetres the limit is 13 * 2.54 = 33.02, so the limit must follow the window's unit
    // just as the label does.
    EXPECT_DOUBLE_EQ(max_spin, 13 * f);

    // the page format dialog, in its own unit (taken from the window's the first time)
    p->set_item_value(QVI_PAGEWIDTH, 4000);
    // A paper of 4 by 6 inches replaces the result of the first dialog, so the sizes checked at
    // the end must have been written by the second one.
    p->set_item_value(QVI_PAGEHEIGHT, 6000);
    // Without this reset the second round would open in inches, the unit that the first round left
    // behind.
    Main::dialogUnitFactor = 0;
    // A start value that neither outcome yields here: Cancel gives -1 and the rebuild choice gives
    // 2.
    int option = -2;
    ASSERT_EQ(with_dialogs([&] { option = m->runChangeFormatDialog(0); },
                           {[&](QDialog *d) {
                             EXPECT_TRUE(child<QRadioButton>(d, c.inch ? "cbUnitInch" : "cbUnitCm")->isChecked());
                             // The stored 4000 appears as 4 in inches and as 10.16 in centimetres.
                             EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>(d, "spin_width")->value(), 4 * f);
                             child<QDoubleSpinBox>(d, "spin_width")->setValue(c.width);
                             child<QDoubleSpinBox>(d, "spin_height")->setValue(c.height);
                             // This radio button is what makes the dialog return option 2.
                             child<QRadioButton>(d, "radio_rebuild")->setChecked(true);
                             press_ok(d);
                           }}),
              1);
    EXPECT_EQ(option, 2);
    EXPECT_EQ(p->get_item_value(QVI_PAGEWIDTH), c.expect_width);
    EXPECT_EQ(p->get_item_value(QVI_PAGEHEIGHT), c.expect_height);
  }
}

TEST_F(panel_test, the_page_format_dialog_converts_its_fields_when_its_unit_changes) {
  printers({"Epson_StylusPhoto1400"});
  start();
  m->inchAction->trigger();
  // The custom size is selected first, so that the width of 8500 set next stands for itself.
  p->set_item_value(QVI_PAGESIZE, 0);
  p->set_item_value(QVI_PAGEWIDTH, 8500);
  QString before, after;
  double shown = 0;
  int option = -2;
  with_dialogs([&] { option = m->runChangeFormatDialog(0); },
               {[&](QDialog *d) {
                 before = child<QLabel>(d, "label_maxwidth")->text();
                 // A real click, so the dialog's handler runs and converts the field: 8.5 * 2.54 =
                 // 21.59.
                 child<QRadioButton>(d, "cbUnitCm")->click();
                 shown = child<QDoubleSpinBox>(d, "spin_width")->value();
                 after = child<QLabel>(d, "label_maxwidth")->text();
                 d->reject();
               }});
  EXPECT_EQ(option, -1);
  EXPECT_DOUBLE_EQ(shown, 21.59);
  // Unlike the printer dialog's label, this one shows the bare number without a unit name.
  EXPECT_EQ(before, QString("(max. %1)").arg(QLocale().toString(13.0, 'f', 2)));
  EXPECT_EQ(after, QString("(max. %1)").arg(QLocale().toString(33.02, 'f', 2)));
  // the dialog keeps its unit, the window keeps its own
  EXPECT_EQ(Main::dialogUnitFactor, 2.54);
  // The two factors are separate, so the click in the dialog must not turn the main window to
  // centimetres.
  EXPECT_EQ(Main::unitFactor, 1.0);
  // a cancelled dialog stores no size
  EXPECT_EQ(p->get_item_value(QVI_PAGEWIDTH), 8500);
}

TEST_F(panel_test, single_choice_feed_tray_and_cartridge_are_hidden) {
  printers({"Epson_StylusPhoto1400", "HP_OfficeJetPro8600", "Canon_S200"});
  start();
  // One row per printer in the order of the queues: the Epson has a choice of feed only, the HP of
  // all three and the Canon of none.
  struct {
    bool cartridge, feed, tray;
  } shown[] = {{false, true, false}, {true, true, true}, {false, false, false}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    p->select_config(i);
    // Selecting a configuration directly does not go through the window, so each control is bound
    // again before its visibility is checked.
    for (int qvi : {QVI_CARTRIDGE, QVI_FEED, QVI_TRAY}) ASSERT_NE(m->bindPrintSetting(qvi), nullptr);
    // isHidden() reports whether the control itself was hidden, whereas isVisible() would also be
    // false when only a parent is not on screen.
    EXPECT_EQ(!m->ui.comboCartridge->isHidden(), shown[i].cartridge);
    EXPECT_EQ(!m->ui.txtCartridge->isHidden(), shown[i].cartridge);
    EXPECT_EQ(!m->ui.comboFeed->isHidden(), shown[i].feed);
    EXPECT_EQ(!m->ui.txtFeed->isHidden(), shown[i].feed);
    EXPECT_EQ(!m->ui.comboTray->isHidden(), shown[i].tray);
    EXPECT_EQ(!m->ui.txtTray->isHidden(), shown[i].tray);
    EXPECT_EQ(m->ui.comboFeed->count(), p->get_itemval_count(QVI_FEED));
    // The combo carries the number of its print setting as a dynamic property, which links the
    // widget to its item.
    EXPECT_EQ(m->ui.comboFeed->property("qvi").toInt(), QVI_FEED);
  }
}

TEST_F(panel_test, the_panels_page_size_asks_only_for_a_new_or_custom_size_and_cancel_puts_it_back) {
  printers({"Epson_StylusPhoto1400"});
  start();
  m->bindPrintSetting(QVI_PAGESIZE);
  QComboBox *sizes = m->ui.comboPagesize;
  ASSERT_EQ(sizes->currentText(), "A4");
  const int a4 = sizes->currentIndex();
  // The entry is reported as activated although it is the current one, and no question may come
  // because the paper stays the same.
  EXPECT_EQ(with_dialogs([&] { choose(sizes, a4); }, {}), 0);
  EXPECT_EQ(shown_size(), "A4");
  // the custom size always asks, with its fields; Cancel shows A4 again and asks no more
  bool fields = false;
  // Entry 0 is already the shown choice when the question comes, so Cancel has to move the combo
  // back as well as keep the paper.
  EXPECT_EQ(with_dialogs([&] { choose(sizes, 0); },
                         {[&](QDialog *d) {
                           // Asks for the frame's own hidden flag, which tells whether the dialog
                           // offers the custom fields.
                           fields = !child<QWidget>(d, "frame_customsize")->isHidden();
                           d->reject();
                         }}),
            1);
  EXPECT_TRUE(fields);
  EXPECT_EQ(shown_size(), "A4");
  EXPECT_EQ(sizes->currentIndex(), a4);
  // another size asks without the fields and applies it
  m->slotLog.clear();
  // Entry 3 is Letter in this printer's list.
  EXPECT_EQ(with_dialogs([&] { choose(sizes, 3); },
                         {[&](QDialog *d) {
                           fields = !child<QWidget>(d, "frame_customsize")->isHidden();
                           press_ok(d);
                         }}),
            1);
  EXPECT_FALSE(fields);
  EXPECT_EQ(shown_size(), "Letter");
  EXPECT_EQ(m->lastMediaSize.value("qv1"), "Letter");
  EXPECT_TRUE(m->slotLog.contains("relayoutObjects"));
  // the range field follows its check box and keeps its text
  m->ui.edit_printrange->setText("2-3");
  m->ui.checkPrintRange->setChecked(true);
  EXPECT_TRUE(m->ui.edit_printrange->isEnabled());
  m->ui.checkPrintRange->setChecked(false);
  EXPECT_FALSE(m->ui.edit_printrange->isEnabled());
  EXPECT_EQ(m->ui.edit_printrange->text(), "2-3");
}

TEST_F(panel_test, greyscale_on_and_off_restores_the_former_colour_mode) {
  printers({"Epson_StylusPhoto1400"});
  start();
  // a control without an item changes nothing
  auto *stray = new QCheckBox(m->ui.frameSettings);
  // Goes to the same slot as the panel's own boxes, but this box was never tied to a print
  // setting.
  QObject::connect(stray, SIGNAL(clicked()), m.get(), SLOT(on_checkbox_clicked()));
  // Mode 1 is greyscale. From 2, 4 or 6 the first click gives 1 and the second returns to the
  // starting mode. Mode 0 also shows as checked, so there the first click switches to 2, and the
  // second goes to 1 rather than back to 0.
  struct {
    int before;
    bool checked;
    int after_first, after_second;
  } cases[] = {{2, false, 1, 2}, {4, false, 1, 4}, {6, false, 1, 6}, {0, true, 2, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before);
    ASSERT_EQ(p->set_item_id(QVI_COLORMODE, c.before), 0);
    ASSERT_EQ(p->get_item_id(QVI_COLORMODE), c.before);
    // The mode was set behind the panel's back, so the box is bound again to pick up its checked
    // state.
    m->bindPrintSetting(QVI_COLORMODE);
    QCheckBox *box = m->ui.checkGrayMode;
    EXPECT_EQ(box->isChecked(), c.checked);
    EXPECT_EQ(m->ui.txtColMode->text(), "Grayscale");
    box->click();
    EXPECT_EQ(p->get_item_id(QVI_COLORMODE), c.after_first);
    EXPECT_EQ(m->greyMode, c.after_first == 1 ? 1 : 0);
    box->click();
    EXPECT_EQ(p->get_item_id(QVI_COLORMODE), c.after_second);
    EXPECT_EQ(box->isChecked(), c.after_second == 1);
    stray->click();
    EXPECT_EQ(p->get_item_id(QVI_COLORMODE), c.after_second);
  }
}

image *tiled_image(int source, bool default_profile) {
  // Both tiles start with a pixmap that is not null and a nonzero order, so dropped tiles and a
  // reset order can be told from untouched ones. The pixels are never looked at.
  auto *img = new image();
  img->source_id = source;
  img->default_profile = default_profile;
  img->tile_count = 2;
  for (int t = 0; t < 2; ++t) {
    img->tiles[t].pixmap = QPixmap(4, 4);
    img->tiles[t].dpi = 150;
    img->tiles[t].ordered = 300;
  }
  return img;
}

// False as soon as one of the two tiles is empty.
bool has_tiles(const image *img) { return !img->tiles[0].pixmap.isNull() && !img->tiles[1].pixmap.isNull(); }

TEST_F(panel_test, a_cmyk_colour_space_change_renews_the_affected_images_once) {
  printers({"Epson_StylusPhoto1400"});
  start();
  ready();
  ASSERT_NE(m->config, nullptr);
  ASSERT_EQ(p->set_item_id(QVI_COLORMODE, 4), 0);
  // The mode was set directly on the item, so the window is told by hand before the starting
  // colour space is checked.
  m->printSettingsChanged(-1);
  EXPECT_EQ(m->cmykSpaceInEffect, 0);
  // a print-job page, a CMYK file shown through the printer's profile, a file with its own
  // profile and a PDF page
  const std::vector<image *> images = {tiled_image(SOURCE_PRINTJOB, false), tiled_image(SOURCE_IMAGES, true),
                                       tiled_image(SOURCE_IMAGES, false), tiled_image(SOURCE_PDF, false)};
  for (image *img : images) {
    // Set before the append, so the index equals the image's position in the list, from 0 to 3.
    img->index = m->document.images.size();
    m->document.images.append(img);
  }
  auto *files = dynamic_cast<gfxFileSource *>(m->fileSource);
  ASSERT_NE(files, nullptr);
  {
    // The flag is read and written under the source's mutex, and the block releases the lock
    // before the colour space is changed. Clearing the flag first means that a true value later
    // was set by that change.
    QMutexLocker hold(&files->mutex);
    files->profile_changed = false;
  }
  auto *cmyk = m->config->findChild<QComboBox *>("comboCMYKspace");
  // The combo may sit in the categories widget without being found as a descendant of the panel
  // itself, so that widget is searched next.
  if (!cmyk && m->config->categories) cmyk = m->config->categories->findChild<QComboBox *>("comboCMYKspace");
  ASSERT_NE(cmyk, nullptr);
  const int usa = cmyk->findText("USA");
  // findText() gives -1 for a missing entry, which must not reach choose().
  ASSERT_GE(usa, 0);
  const int revision = m->curRefineRev;
  choose(cmyk, usa);
  EXPECT_EQ(p->get_item_id(QVI_CMYKSPACE), 1);
  EXPECT_EQ(m->cmykSpaceInEffect, 1);
  EXPECT_GT(m->curRefineRev, revision);
  // Two of the four images depend on the printer's colour space: the print-job page and the file
  // shown through the default profile. The file with its own profile and the PDF page keep their
  // tiles.
  EXPECT_EQ(m->renewedImages, 2);
  EXPECT_FALSE(has_tiles(images[0]));
  EXPECT_FALSE(has_tiles(images[1]));
  // Back from 300 to 0, so the tile no longer counts as ordered at its old resolution.
  EXPECT_EQ(images[0]->tiles[0].ordered, 0);
  EXPECT_TRUE(has_tiles(images[2]));
  EXPECT_TRUE(has_tiles(images[3]));
  {
    QMutexLocker hold(&files->mutex);
    EXPECT_TRUE(files->profile_changed);
    EXPECT_EQ(files->cmyk_profile_path.toStdString(), m->job->get_cmyk_profile_path());
  }

  // the same colour space again, from the dialog or reported once more, renews nothing
  for (image *img : images) img->tiles[0].pixmap = img->tiles[1].pixmap = QPixmap(4, 4);
  // The activation is sent although the index is unchanged; the colour space in effect is already
  // 1, so the refilled tiles must survive.
  choose(cmyk, usa);
  m->printSettingsChanged(QVI_CMYKSPACE);
  for (image *img : images) EXPECT_TRUE(has_tiles(img));

  // a choice of the panel's delegates reports the colour space itself
  m->combodelegate_selection_changed(QVI_CMYKSPACE, 2);
  EXPECT_EQ(m->cmykSpaceInEffect, 2);
  EXPECT_FALSE(has_tiles(images[0]));
  EXPECT_TRUE(has_tiles(images[3]));

  // with soft proof on, changes wait for at most two rebuilds
  m->document.softproof_on = 1;
  m->softproofPending = 0;
  // Three changes in a row without returning to the event loop must leave a count of 2, not 3.
  for (int i = 0; i < 3; ++i) m->printSettingsChanged(QVI_COPIES);
  EXPECT_EQ(m->softproofPending, 2);
  m->document.softproof_on = 0;
}

TEST_F(panel_test, clicking_a_rows_name_edits_its_value) {
  printers({"Epson_StylusPhoto1400"});
  start();
  QStandardItemModel model(2, 2);
  QTableView table;
  table.setModel(&model);
  // The view has to be shown so that its rows and columns get the geometry compared below.
  table.show();
  QObject::connect(&table, SIGNAL(clicked(QModelIndex)), m.get(), SLOT(editCell(QModelIndex)));
  // The click lands on the name in column 0 of the second row, while the editor is expected in
  // column 1 of that row.
  Q_EMIT table.clicked(model.index(1, 0));
  // the value's editor opens, over the value's cell
  auto *editor = table.viewport()->findChild<QLineEdit *>();
  // Qt's item views make their editors children of the viewport, which is why the search starts
  // there.
  ASSERT_NE(editor, nullptr);
  // Comparing the centre allows for an editor whose borders differ slightly from the cell's.
  EXPECT_TRUE(table.visualRect(model.index(1, 1)).contains(editor->geometry().center()));
}

TEST_F(panel_test, the_settings_dock_is_shown_and_hidden_by_its_button_and_its_close_button) {
  printers({"Epson_StylusPhoto1400"});
  start();
  QDockWidget *dock = m->ui.dockWidget_Settings;
  ASSERT_TRUE(dock->isVisible());
  m->ui.but_showSettings->click();
  EXPECT_FALSE(dock->isVisible());
  // The button's text names what the next click will do, so it says Show while the dock is hidden.
  EXPECT_EQ(m->ui.but_showSettings->text(), "Show Print Settings");
  m->ui.but_showSettings->click();
  EXPECT_TRUE(dock->isVisible());
  EXPECT_EQ(m->ui.but_showSettings->text(), "Hide Print Settings");
  // Hides the dock without the button being involved; its text must follow, and the next click
  // must show the dock again rather than hide it a second time.
  dock->close();
  EXPECT_FALSE(dock->isVisible());
  EXPECT_EQ(m->ui.but_showSettings->text(), "Show Print Settings");
  m->ui.but_showSettings->click();
  EXPECT_TRUE(dock->isVisible());
}

TEST_F(panel_test, new_presets_are_numbered_after_the_selected_name) {
  printers({"Epson_StylusPhoto1400"});
  start();
  ready();
  QComboBox *presets = m->ui.combo_presets;
  // Entry 0 stands for the printer's own settings and is listed even when no preset has been
  // saved.
  ASSERT_EQ(presets->count(), 1);
  EXPECT_EQ(presets->itemText(0), "Standard Settings");
  // names typed: OK waits for a character, and only the allowed ones are taken
  auto name_as = [&](QString *offered, const QString &typed) {
    // The returned step runs after this function has ended, so it holds its own copy of the typed
    // name. The pointer refers to a variable of the test, which outlives the dialog.
    return [offered, typed](QDialog *d) {
      auto *edit = child<QLineEdit>(d, "lineEdit_presetname");
      QPushButton *ok = child<QDialogButtonBox>(d, "buttonBox")->button(QDialogButtonBox::Ok);
      *offered = edit->text();
      edit->clear();
      EXPECT_FALSE(ok->isEnabled());
      // Typed as key presses, because setting the text from code would bypass a validator. The
      // slash of Glos/sy is refused and Glossy remains; in the preset file a slash separates the
      // preset's name from the key.
      QTest::keyClicks(edit, typed);
      EXPECT_TRUE(ok->isEnabled());
      ok->click();
    };
  };
  QString offered;
  ASSERT_EQ(with_dialogs([&] { m->ui.but_newPreset->click(); }, {name_as(&offered, "New Preset-1")}), 1);
  EXPECT_EQ(offered, "New Preset-1");
  EXPECT_EQ(presets->currentText(), "New Preset-1");
  EXPECT_EQ(m->activePresets.value("qv1"), "New Preset-1");
  EXPECT_EQ(m->config->list_presets("qv1"), QStringList({"New Preset-1"}));

  // With the standard entry selected the offer starts from New Preset, and since number 1 is taken
  // it must be New Preset-2.
  presets->setCurrentIndex(0);
  ASSERT_EQ(with_dialogs([&] { m->ui.but_newPreset->click(); }, {name_as(&offered, "Glos/sy")}), 1);
  EXPECT_EQ(offered, "New Preset-2");
  EXPECT_EQ(presets->currentText(), "Glossy");
  ASSERT_EQ(with_dialogs([&] { m->ui.but_newPreset->click(); }, {[&](QDialog *d) {
                                                                  offered = child<QLineEdit>(d, "lineEdit_presetname")->text();
                                                                  d->reject();
                                                                }}),
            1);
  EXPECT_EQ(offered, "Glossy-1");
  EXPECT_EQ(presets->count(), 3);
  // a name that exists is written again and selected, not listed twice
  ASSERT_EQ(with_dialogs([&] { m->ui.but_newPreset->click(); }, {name_as(&offered, "New Preset-1")}), 1);
  EXPECT_EQ(presets->count(), 3);
  // The existing entry 1 is selected again, and the count stays at 3: the standard entry, New
  // Preset-1 and Glossy.
  EXPECT_EQ(presets->currentIndex(), 1);
  presets->setCurrentIndex(2);

  // deleting asks; the name appears as it is
  questions.clear();
  // The prepared answer replies to the question and its text is recorded, so no dialog steps are
  // needed here.
  answer_with({IDOK});
  m->ui.but_deletePreset->click();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].text.find("'Glossy'"), std::string::npos) << questions[0].text;
  EXPECT_EQ(presets->count(), 2);
  // The stored list holds saved presets only, so it is one shorter than the combo with its
  // standard entry.
  EXPECT_EQ(m->config->list_presets("qv1"), QStringList({"New Preset-1"}));
}

TEST_F(panel_test, a_preset_name_from_a_file_is_plain_text_in_the_delete_question) {
  printers({"Epson_StylusPhoto1400"});
  start();
  ready();
  {
    QSettings file(preset_group_file("qv1"), QSettings::IniFormat);
    file.setValue("<b>bold/comboFeed", 0);
  }
  // The file was written after the panel was filled, so the combo has to be filled again to list
  // the new name.
  m->fillPresetCombo(false);
  ASSERT_EQ(m->ui.combo_presets->count(), 2);
  m->ui.combo_presets->setCurrentIndex(1);
  // Without a provider the question comes up as a real message box, whose label can then be
  // examined.
  platform::set_answer_provider(nullptr);
  QString informative;
  // Starts as the opposite of the expected format, so the test fails if the label is never found.
  Qt::TextFormat format = Qt::RichText;
  with_dialogs([&] { m->ui.but_deletePreset->click(); },
               {[&](QDialog *d) {
                 auto *box = qobject_cast<QMessageBox *>(d);
                 // A failed assertion leaves only this step; with_dialogs then rejects the box and
                 // the test goes on to its checks.
                 ASSERT_NE(box, nullptr);
                 informative = box->informativeText();
                 // This is the object name that Qt gives the label inside its message box, hence
                 // the test for null.
                 if (auto *label = box->findChild<QLabel *>("qt_msgbox_informativelabel")) format = label->textFormat();
                 box->button(QMessageBox::Cancel)->click();
               }});
  EXPECT_EQ(informative.toStdString(), "Do you really want to delete the printing preset '<b>bold'?");
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(m->ui.combo_presets->count(), 2);
}

TEST_F(panel_test, standard_settings_with_another_paper_ask_to_rearrange_and_cancel_keeps_the_paper) {
  printers({"Epson_StylusPhoto1400"});
  start();
  ready();
  // Saved while the printer is on A4, yet choosing this preset later must leave the paper as it
  // is.
  m->config->save_preset("Glossy", "qv1");
  m->fillPresetCombo(false);
  QComboBox *presets = m->ui.combo_presets;
  ASSERT_EQ(presets->itemText(1), "Glossy");
  // the stored paper is A4; Letter chosen on the panel
  ASSERT_EQ(p->get_item_id(QVI_PAGESIZE), 1);
  m->set_pagesize_by_id(3);
  // Chosen outside with_dialogs because no question is expected; one that came would have nothing
  // to close it.
  choose(presets, 1);
  EXPECT_EQ(p->get_item_id(QVI_PAGESIZE), 3);
  EXPECT_EQ(m->activePresets.value("qv1"), "Glossy");

  // the printer's own settings bring back A4: the question comes, Cancel keeps Letter
  EXPECT_EQ(with_dialogs([&] { choose(presets, 0); }, {[](QDialog *d) { d->reject(); }}), 1);
  EXPECT_EQ(p->get_item_id(QVI_PAGESIZE), 3);
  // Two numberings meet here: the id names the paper size, while the item's value is its position
  // in the list and so matches the combo's index.
  EXPECT_EQ(m->ui.comboPagesize->currentIndex(), p->get_item_value(QVI_PAGESIZE));
  EXPECT_EQ(m->activePresets.value("qv1"), "");

  // OK applies the printer's paper with the option chosen
  m->slotLog.clear();
  // The standard entry is already selected, but the paper still differs from the printer's own, so
  // activating it again has to bring the question back.
  EXPECT_EQ(with_dialogs([&] { choose(presets, 0); },
                         {[](QDialog *d) {
                           child<QRadioButton>(d, "radio_reposition")->setChecked(true);
                           press_ok(d);
                         }}),
            1);
  EXPECT_EQ(p->get_item_id(QVI_PAGESIZE), 1);
  EXPECT_TRUE(m->slotLog.contains("relayoutObjects")) << m->slotLog.join(",").toStdString();
  EXPECT_EQ(m->lastMediaSize.value("qv1"), "A4");
}

TEST_F(panel_test, at_start_the_active_preset_is_applied_without_touching_the_paper) {
  printers({"Epson_StylusPhoto1400"});
  // Makes Roll the active preset before the window exists, so it has to be picked up during
  // start-up.
  settings("[activePresets]\nqv1=Roll\n");
  {
    QSettings file(preset_group_file("qv1"), QSettings::IniFormat);
    file.setValue("Roll/comboFeed", 1);
  }
  start();
  ASSERT_EQ(with_dialogs([&] { m->runPrinterSelection(true); }, {}), 0);
  // Letter is set before ready() applies the preset, so a start-up that went back to the printer's
  // A4 would show in the check below.
  m->set_pagesize_by_id(3);
  ASSERT_EQ(p->get_item_id(QVI_FEED), 0);
  EXPECT_EQ(with_dialogs([&] { ready(); }, {}), 0);
  EXPECT_EQ(m->ui.combo_presets->currentText(), "Roll");
  // The feed was 0 just before ready(), so the 1 can only come from the preset file.
  EXPECT_EQ(p->get_item_id(QVI_FEED), 1);
  EXPECT_EQ(p->get_item_id(QVI_PAGESIZE), 3);
  // The combo is compared with the item's position, to show that the panel was updated along with
  // the configuration.
  EXPECT_EQ(m->ui.comboFeed->currentIndex(), p->get_item_value(QVI_FEED));
}

}  // namespace
