// test-labels: utilitydialog threads
// The screen-printing test page on a configuration of the sample printers: its pages in
// both modes, the cartridge boxes, what each control writes into the configuration and
// that every ending puts it back, the locale texts and the built-in ones, the manual's
// pages, and OK: the page printed through the printer utility object to the queue, the
// progress of a scripted run, a cancelled and a failed run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/config/tests/prefs_fixture.h"
#include "core/os/core.h"
#include "core/utility/control.h"
#include "mosaicor/dialogs/screentestpage.h"
#include "mosaicor/dialogs/utility_command.h"
#include "platform/answers.h"
#include "platform/spooler.h"
#include "platform/win32.h"
#include "tools/testsupport/qt_application.h"
#include "tools/testsupport/qt_tsan_suppressions.h"

namespace {

// the items the dialog may set
const int watched[] = {41, 42, 61, 220, 222, 223, 225, 226, 230, 234, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252};

// A run of the utility that writes the lines into the progress pipe as the chart printer
// would, and after them, when asked, a line every few milliseconds until a write fails.
// With `ready` it writes only once the test watches the progress dialog (at most 10 s).
class scripted_run : public control {
 public:
  // Written in one go before the optional stream of further lines. An empty string writes nothing.
  std::string lines;
  bool keep_writing = false;
  // The pointed-to flag belongs to the test and must outlive the run, which polls it while the
  // test's timer sets it. Null means the run writes at once.
  const std::atomic<bool> *ready = nullptr;
  // Stands in for the real printing. It returns -5 when the progress pipe cannot be opened and 0
  // otherwise, even when a later write failed. Failures of the run itself are therefore told
  // through the text in `lines`, such as "RESULT 5", and not through the return value.
  int printer_control(int, control_request *request) override {
    if (type) *type = request->words[0];
    FILE *f = g_os->open_pipe_stream(request->progress_pipe, "a");
    if (!f) return -5;
    // Without a buffer, the text reaches the pipe as it is written. With one, it could sit there
    // until fclose, and the progress would not be seen while the run is still going.
    setvbuf(f, nullptr, _IONBF, 0);
    // Polls in steps of 1 ms, 10000 at most. When the time is up the lines are written anyway, so
    // a progress dialog that never appears cannot hang the test here.
    for (int i = 0; ready && !*ready && i < 10000; ++i) Sleep(1);
    fputs(lines.c_str(), f);
    // A failed fputs or fflush ends the loop, which is how the run learns that the reading end is
    // gone. Without such a failure it stops after 20000 rounds of 2 ms, about 40 seconds.
    for (int i = 0; keep_writing && i < 20000 && fputs("CREATING 50%\n", f) >= 0 && fflush(f) == 0; ++i) Sleep(2);
    fclose(f);
    return 0;
  }
  // Where to store the first word of the request, the kind of page asked for. Null when the caller
  // does not want it.
  int *type = nullptr;
};

// The page under test with its utility object replaced: each run started through it follows the
// script set in the fields below. They must be filled in before OK is clicked, because
// open_utility() hands them over at that moment.
class scripted_page : public screentestpage_class {
 public:
  control *open_utility() override {
    // Ownership goes to the caller with the returned pointer; this class keeps none. `lines` and
    // `keep_writing` are copied into the run, while `ready` and `run_type` are shared with it by
    // address.
    auto *run = new scripted_run();
    run->lines = lines;
    run->keep_writing = keep_writing;
    run->ready = ready;
    run->type = &run_type;
    run->open(configuration);
    return run;
  }
  std::string lines;
  bool keep_writing = false;
  const std::atomic<bool> *ready = nullptr;
  // Stays 0 until a run has received its request, so a test can tell that no run was started.
  int run_type = 0;
};

// Joins the configuration fixture with a scripted answer to message boxes. A test calls
// configure() first, changes items through `prefs`, and then opens the page, since the page reads
// its starting state from the configuration.
class screentestpage : public prefstest::prefs_test {
 protected:
  void SetUp() override {
    orvtest::qt_application();
    // A static setting of the progress dialog, so it holds for all progress dialogs opened later
    // in this process. It has to be set before a test starts a run.
    myIOCommand::default_poll_interval = 20;
    prefs_test::SetUp();
    ASSERT_EQ(open(), 0);
    // Message boxes would wait for a user. Here each question is recorded in `asked` and answered
    // with the value `answer` has at that moment, so a test may change it between two runs.
    platform::set_answer_provider([this](const platform::question &q, platform::answer &a) {
      asked.push_back(q.text);
      a.choice = answer;
      return true;
    });
  }
  void TearDown() override {
    // The provider captured `this`, so it is removed before the fixture goes away.
    platform::set_answer_provider(nullptr);
    prefs_test::TearDown();
  }
  // A negative index from new_config() means the configuration could not be made, and selecting it
  // would make no sense. The names passed in are those of the sample printers.
  void configure(const char *model) {
    const int index = new_config(model);
    ASSERT_GE(index, 0);
    ASSERT_EQ(prefs->select_config(index), 0);
  }
  // A snapshot of the watched items by number. Two snapshots compare with ==, and on a mismatch
  // the test output shows the number beside the value.
  std::map<int, int> items() {
    std::map<int, int> m;
    for (int i : watched) m[i] = prefs->get_item_value(i);
    return m;
  }
  // A missing child is recorded as a failure with its name and null is returned. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value.
  template <class W>
  W *find(QWidget *dialog, const char *name) {
    W *w = dialog->findChild<W *>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // shown in the dialog, even while the dialog itself is not on the screen
  static bool shown(QWidget *w, QWidget *dialog) { return w->isVisibleTo(dialog); }
  // show() returns at once, so the test goes on and works the controls itself. The function
  // open_screentestpage_dialog() used further down returns only when the dialog has ended.
  void open_page(screentestpage_class &d, int mode) {
    d.init_dialog(prefs.get(), &ref, mode);
    d.show();
  }
  // the black inks of the description: n choices of item 240 with these ink ids
  void black_inks(const std::vector<int> &ids) {
    // The count limits how many of the kinds are valid. Entries beyond it keep whatever an earlier
    // call stored, which is why the two are set together.
    prefs->record.max_channels = static_cast<int32_t>(ids.size());
    for (size_t k = 0; k < ids.size(); ++k) prefs->record.channel_kinds[k] = ids[k];
  }
  // Null unless a test points it at an opened locale file; with null the page is expected to show
  // its built-in texts.
  locale_ref ref = nullptr;
  std::vector<std::string> asked;
  int answer = IDOK;
};

// Walks the three pages forwards and backwards in both modes: page 0 chooses the type, page 1
// holds the settings and page 2 the options. Opening with a given mode starts on page 1.
TEST_F(screentestpage, each_mode_shows_its_own_controls) {
  configure("Epson_StylusPhoto1400");
  // A value the dialog has to replace: opening sets item 225 to 16000, which the options page then
  // shows as "16", and turns item 220 on.
  prefs->set_item_value(225, 30000);
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    screentestpage_class d;
    open_page(d, mode);
    EXPECT_EQ(prefs->get_item_value(220), 1);
    EXPECT_EQ(prefs->get_item_value(225), 16000);
    auto *stack = find<QStackedWidget>(&d, "stack_screentestpage_dialog");
    EXPECT_EQ(stack->currentIndex(), 1);
    EXPECT_EQ(find<QLabel>(&d, "label_screentestpage_headline")->text(),
              mode ? "Screen Testpage - Calibration" : "Screen Testpage - Ink Saturation");
    EXPECT_EQ(d.windowTitle(), "Orvantis - Screen Printing Test Page");
    EXPECT_EQ(shown(find<QComboBox>(&d, "cb_spt_inksaturation"), &d), mode == 1);
    EXPECT_EQ(shown(find<QLabel>(&d, "label_spt_inksaturation"), &d), mode == 1);
    // The entries run from 100% in steps of 10, so entry i stands for 100 + 10 x i: the last, 30,
    // is 400%. Both modes fill the list, though one of them hides it.
    EXPECT_EQ(find<QComboBox>(&d, "cb_spt_inksaturation")->count(), 31);
    EXPECT_EQ(find<QComboBox>(&d, "cb_spt_inksaturation")->itemText(30), "400%");
    auto *media = find<QComboBox>(&d, "cb_spt_mediatype");
    EXPECT_EQ(media->count(), prefs->get_itemval_count(41));
    EXPECT_EQ(media->currentIndex(), prefs->get_item_value(41));
    EXPECT_EQ(media->itemText(0), QString::fromUtf8(prefs->get_itemval_text(41, 0)));
    // OK appears on the last page alone, where it takes the place of the continue button.
    EXPECT_FALSE(shown(find<QPushButton>(&d, "button_spt_ok"), &d));
    // on to the options
    find<QPushButton>(&d, "button_spt_continue")->click();
    EXPECT_EQ(stack->currentIndex(), 2);
    EXPECT_EQ(shown(find<QComboBox>(&d, "cb_spt_maxink"), &d), mode == 0);
    EXPECT_EQ(shown(find<QComboBox>(&d, "cb_spt_complpi"), &d), mode == 1);
    EXPECT_EQ(find<QComboBox>(&d, "cb_spt_complpi")->currentText(), "16");
    EXPECT_EQ(find<QComboBox>(&d, "cb_spt_maxink")->currentText(), "200%");
    EXPECT_TRUE(shown(find<QPushButton>(&d, "button_spt_ok"), &d));
    EXPECT_FALSE(shown(find<QPushButton>(&d, "button_spt_continue"), &d));
    // back twice: the type page, where the other mode can be chosen
    find<QPushButton>(&d, "button_spt_back")->click();
    find<QPushButton>(&d, "button_spt_back")->click();
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_FALSE(shown(find<QPushButton>(&d, "button_spt_back"), &d));
    EXPECT_TRUE(find<QRadioButton>(&d, mode ? "rb_spt_calibration" : "rb_spt_inksaturation")->isChecked());
    // click() works on a hidden button as long as it is enabled, so the handler itself has to stop
    // at page 0.
    find<QPushButton>(&d, "button_spt_back")->click();  // hidden, and nothing before page 0
    EXPECT_EQ(d.page, 0);
    find<QRadioButton>(&d, mode ? "rb_spt_inksaturation" : "rb_spt_calibration")->click();
    // The modes are 0 and 1, so 1 - mode is the other one. The headline must follow the new choice
    // after the next step forward.
    EXPECT_EQ(d.mode, 1 - mode);
    find<QPushButton>(&d, "button_spt_continue")->click();
    EXPECT_EQ(find<QLabel>(&d, "label_screentestpage_headline")->text(),
              mode ? "Screen Testpage - Ink Saturation" : "Screen Testpage - Calibration");
  }
}

// There are twelve boxes for the black inks, however long the list of the description is.
// Visibility and label come from the ink list, the check mark from items 241 to 252, and the
// enabled state from item 222.
TEST_F(screentestpage, cartridge_boxes_follow_the_black_inks) {
  configure("Epson_StylusPhoto1400");
  // The third list has 14 inks and 12 labels: the last two, 16 and 32767, find no box. In the
  // second, ink 99 is at the fifth place and is therefore labelled "05".
  const struct {
    std::vector<int> ids;
    std::vector<const char *> labels;
  } cases[] = {
      {{}, {}},
      {{4, 19, 18, 11, 99}, {"BK", "MK", "PB", "G", "05"}},  // an ink the table lacks keeps its number
      {{4, 19, 18, 11, 12, 13, 0, 1, 2, 3, 14, 17, 16, 32767},
       {"BK", "MK", "PB", "G", "G2", "G3", "R", "G", "BLU", "W", "O", "BL2"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ids.size());
    black_inks(c.ids);
    prefs->set_item_value(222, 0);
    // Box k belongs to item 240 + k, so this marks item 242 alone and clears the other eleven.
    for (int k = 1; k <= 12; ++k) prefs->set_item_value(240 + k, k == 2);
    screentestpage_class d;
    open_page(d, 0);
    for (int k = 1; k <= 12; ++k) {
      auto *box = find<QCheckBox>(&d, ("check_spt_mb" + std::to_string(k)).c_str());
      const bool there = k <= static_cast<int>(c.labels.size());
      EXPECT_EQ(shown(box, &d), there) << k;
      // With item 222 at 0 the boxes are shown but cannot be clicked.
      EXPECT_FALSE(box->isEnabled()) << k;  // multi-black is off
      if (there) {
        EXPECT_EQ(box->text(), c.labels[k - 1]) << k;
      }
      // Checked for hidden boxes too: in the case without inks, box 2 is not shown and still
      // carries the mark of its item.
      EXPECT_EQ(box->isChecked(), k == 2) << k;
    }
    // The empty list leaves no box on view to click, so the multi-black steps are for the two
    // longer lists.
    if (c.ids.size() < 5) continue;
    // multi-black on: the boxes can be used, each sets its cartridge's bit
    find<QCheckBox>(&d, "check_spt_multiblack")->click();
    EXPECT_EQ(prefs->get_item_value(222), 1);
    auto *first = find<QCheckBox>(&d, "check_spt_mb1");
    EXPECT_TRUE(first->isEnabled());
    first->click();
    EXPECT_NE(prefs->get_item_value(241), 0);
    // Box 2 started marked, so this click takes the mark away and item 242 goes to 0.
    find<QCheckBox>(&d, "check_spt_mb2")->click();
    EXPECT_EQ(prefs->get_item_value(242), 0);
    // off again: disabled, still shown, the marks kept
    find<QCheckBox>(&d, "check_spt_multiblack")->click();
    EXPECT_EQ(prefs->get_item_value(222), 0);
    EXPECT_FALSE(first->isEnabled());
    EXPECT_TRUE(shown(first, &d));
    // Turning multi-black off must not lose the user's selection, so the mark set above is still
    // there.
    EXPECT_TRUE(first->isChecked());
  }
}

// Item values are whole numbers in thousandths for the frequency and the angle, and in plain
// percent for item 223.
TEST_F(screentestpage, controls_write_their_items) {
  configure("Epson_StylusPhoto1400");
  prefs->set_item_value(226, 150000);
  prefs->set_item_value(230, 22500);
  prefs->set_item_value(223, 170);
  screentestpage_class d;
  open_page(d, 1);
  auto *lpi = find<QDoubleSpinBox>(&d, "spin_spt_lpi");
  auto *angle = find<QDoubleSpinBox>(&d, "spin_spt_angle");
  EXPECT_EQ(lpi->decimals(), 1);
  // 150000 thousandths are 150.0, and below 22500 are 22.5.
  EXPECT_DOUBLE_EQ(lpi->value(), 150.0);
  EXPECT_DOUBLE_EQ(angle->value(), 22.5);
  EXPECT_EQ(lpi->text(), "150.0");
  lpi->setValue(60.5);
  EXPECT_EQ(prefs->get_item_value(226), 60500);
  // The spin box rounds to its one decimal before the value goes anywhere, so 60.47 turns into
  // 60.5 and the item stays at 60500 instead of becoming 60470.
  lpi->setValue(60.47);  // one decimal: 60.5 again
  EXPECT_EQ(prefs->get_item_value(226), 60500);
  angle->setValue(33.3);
  EXPECT_EQ(prefs->get_item_value(230), 33300);
  // the calibration's saturation and the test page's maximum share item 223
  auto *saturation = find<QComboBox>(&d, "cb_spt_inksaturation");
  EXPECT_EQ(saturation->currentText(), "170%");
  // Entry 5 is 100 + 5 x 10 = 150 percent.
  saturation->setCurrentIndex(5);
  EXPECT_EQ(prefs->get_item_value(223), 150);
  // Leaves the calibration for the other mode through the type page, then goes two steps forward
  // to the options, where the maximum is chosen.
  find<QPushButton>(&d, "button_spt_back")->click();
  find<QRadioButton>(&d, "rb_spt_inksaturation")->click();
  find<QPushButton>(&d, "button_spt_continue")->click();
  find<QPushButton>(&d, "button_spt_continue")->click();
  // The maximum's list has no entry for 150, so merely showing it must not write one of its own
  // values into the shared item.
  EXPECT_EQ(prefs->get_item_value(223), 150);  // kept until a maximum is picked
  find<QComboBox>(&d, "cb_spt_maxink")->setCurrentIndex(1);
  EXPECT_EQ(prefs->get_item_value(223), 300);
  // This list is hidden in the present mode but still bound: setting it writes 40 as 40000
  // thousandths.
  find<QComboBox>(&d, "cb_spt_complpi")->setCurrentIndex(8);
  EXPECT_EQ(prefs->get_item_value(225), 40000);
  // a medium of its own choice; the qualities follow it
  find<QPushButton>(&d, "button_spt_back")->click();
  auto *media = find<QComboBox>(&d, "cb_spt_mediatype");
  // Takes an entry that differs from the current one, because setting a combo box to the index it
  // already has reports no change and nothing would be written.
  const int other = media->currentIndex() == 0 ? 1 : 0;
  media->setCurrentIndex(other);
  EXPECT_EQ(prefs->get_item_value(41), other);
  // The list of qualities depends on the medium, so both its length and its selection are compared
  // with the configuration after the change.
  EXPECT_EQ(find<QComboBox>(&d, "cb_spt_printquality")->count(), prefs->get_itemval_count(42));
  EXPECT_EQ(find<QComboBox>(&d, "cb_spt_printquality")->currentIndex(), prefs->get_item_value(42));
}

// The dialog writes into the live configuration while it is open, so leaving it by any of the
// three ways has to undo that.
TEST_F(screentestpage, every_ending_puts_the_configuration_back) {
  configure("Epson_StylusPhoto1400");
  // Items 220 and 225 get values that opening replaces, 0 by 1 and 30000 by 16000. A restore that
  // covered the user's own changes alone would fail here.
  prefs->set_item_value(220, 0);
  prefs->set_item_value(223, 250);
  prefs->set_item_value(225, 30000);
  const std::map<int, int> before = items();
  const struct {
    const char *how;
    std::function<void(screentestpage_class &)> end;
  } endings[] = {
      {"Cancel", [](screentestpage_class &d) { d.findChild<QPushButton *>("button_spt_cancel")->click(); }},
      {"the close button", [](screentestpage_class &d) { d.close(); }},
      {"Escape", [](screentestpage_class &d) { QTest::keyClick(&d, Qt::Key_Escape); }},
  };
  for (const auto &e : endings) {
    SCOPED_TRACE(e.how);
    screentestpage_class d;
    open_page(d, 0);
    // Changes are made on both pages and in several kinds of control, including the medium, whose
    // change can move the quality with it.
    find<QDoubleSpinBox>(&d, "spin_spt_lpi")->setValue(85);
    find<QCheckBox>(&d, "check_spt_multiblack")->click();
    find<QComboBox>(&d, "cb_spt_mediatype")->setCurrentIndex(1);
    find<QPushButton>(&d, "button_spt_continue")->click();
    find<QComboBox>(&d, "cb_spt_maxink")->setCurrentIndex(2);
    // The maximum goes from 200% in steps of 100, so entry 2 writes 400.
    EXPECT_EQ(prefs->get_item_value(223), 400);
    // Makes sure there is something to put back. Without it the last comparison would also pass if
    // the controls had written nothing.
    EXPECT_NE(items(), before);
    e.end(d);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(items(), before);
  }
}

// Covers three sources of text: a key in the page's own section, a key borrowed from another
// section for the shared buttons, and the form's text where no key exists. A second quoted string
// of an entry becomes the tool tip.
TEST_F(screentestpage, texts_come_from_the_locale_file_or_are_built_in) {
  configure("Epson_StylusPhoto1400");
  write_locale(
      "[qvcfg_screentestpage]\n"
      "window_screentestpage=\"Siebdruck\"\n"
      "label_spt_lpi=\"Raster\"\n"
      "frame_spt_options=\"Optionen\"\n"
      "rb_spt_calibration=\"Kalibrierung\",\"Punktzuwachs\"\n"
      "label_screentestpage_headline=\"Testseite\"\n"
      "[qvcfg_profiles2_widgets]\n"
      "button_color_continue=\"Weiter\",\"Zum nächsten Schritt\"\n");
  locale_class file;
  // The file is opened as "en" although its texts are German, so a match below can come from the
  // file alone and not from the built-in English.
  ASSERT_EQ(file.open("en", 0), 0);
  locale_ref_set(&ref, &file);
  screentestpage_class d;
  open_page(d, 1);
  EXPECT_EQ(d.windowTitle(), "Siebdruck");
  EXPECT_EQ(find<QLabel>(&d, "label_spt_lpi")->text(), "Raster");
  EXPECT_EQ(find<QLabel>(&d, "label_spt_angle")->text(), "Angle");  // no key: the form's text
  EXPECT_EQ(find<QGroupBox>(&d, "frame_spt_options")->title(), "Optionen");
  EXPECT_EQ(find<QRadioButton>(&d, "rb_spt_calibration")->toolTip(), "Punktzuwachs");
  EXPECT_EQ(find<QPushButton>(&d, "button_spt_continue")->text(), "Weiter");
  EXPECT_EQ(find<QPushButton>(&d, "button_spt_continue")->toolTip(), QString::fromUtf8("Zum nächsten Schritt"));
  // The headline is put together: its own text, a dash, and the caption of the mode's radio
  // button, here "Testseite" and "Kalibrierung".
  EXPECT_EQ(find<QLabel>(&d, "label_screentestpage_headline")->text(), "Testseite - Kalibrierung");
  d.close();
  file.close();

  // without a locale file the dialog still opens, with its own texts
  std::filesystem::remove(install_dir() + "/locale/orvantis_en.loc");
  bool seen = false;
  QTimer watch;
  // The next call blocks until the dialog ends, so the checks run from a timer inside its event
  // loop.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *page = qobject_cast<screentestpage_class *>(w); page && page->isVisible()) {
        // The result is kept in a flag and tested after the call. That also catches the case where
        // the dialog never appeared.
        seen = page->windowTitle() == "Orvantis - Screen Printing Test Page" &&
               page->findChild<QLabel *>("label_spt_lpi")->text() == "LPI" &&
               (page->windowFlags() & Qt::WindowStaysOnTopHint) && page->isModal();
        // This click is what lets the blocking call return. A cancelled dialog is expected to
        // return 0 as well.
        page->findChild<QPushButton *>("button_spt_cancel")->click();
      }
  });
  watch.start(10);
  EXPECT_EQ(open_screentestpage_dialog(prefs.get(), 0), 0);
  EXPECT_TRUE(seen);
  EXPECT_NE(log_text().find("screentestpage_dialog: no locale file, the built-in texts are shown"), std::string::npos);
}

// A viewer is registered for PDF files, and the page number handed to it is read back from the
// log. The ink saturation mode leads to page 63, the calibration to page 65.
TEST_F(screentestpage, help_opens_the_manual_at_the_modes_page) {
  configure("Epson_StylusPhoto1400");
  const std::string pdf = root + "/manual.pdf";
  orvtest::write_file(pdf, "%PDF-1.4\n");
  orvtest::set_product_value("ManualPDF", pdf);
  // Accepts any arguments, does nothing and exits with success, so the stub of a PDF written above
  // is never parsed.
  const std::string viewer = "/bin/true";
  // Two keys make up the association: the extension names a class, and the class holds the
  // command, where %1 stands for the file.
  for (const auto &[key, value] :
       {std::pair<std::string, std::string>{".pdf", "orvtest.pdf"}, {"orvtest.pdf\\shell\\open\\command", "\"" + viewer + "\" \"%1\""}}) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    // The size of a REG_SZ value includes the terminating zero, hence the + 1.
    RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
  }
  // Empties the remembered path of the manual, so that the value set above is used.
  registry_cache_manual_pdf()[0] = 0;
  for (const auto &[mode, page] : {std::pair{0, 63}, std::pair{1, 65}}) {
    screentestpage_class d;
    open_page(d, mode);
    find<QPushButton>(&d, "button_spt_help")->click();
    const std::string want = "?page=" + std::to_string(page) + "#page=" + std::to_string(page);
    // The wanted text contains the page number, so the log line of the first mode cannot satisfy
    // the second.
    EXPECT_NE(log_text().find(want), std::string::npos) << mode;
  }
}

// Runs the real utility object from OK to a job in the emulated spooler. The data files, the queue
// and the printer status must all be in place before the dialog opens.
TEST_F(screentestpage, ok_prints_the_page_on_the_printers_queue) {
  // the sample image printer: the ink-volume page through the utility object to its queue
  configure("Image_RAW");
  char data[OS_PATH_SIZE];
  g_os->get_data_dir(data);
  std::filesystem::copy(orvtest::source_path("data/dump"), std::string(data) + "/dump",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy(orvtest::source_path("data/colors"), install_dir() + "/colors",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  // The emulated printer is given the configuration's own name; the job checked at the end must
  // have been sent to that queue.
  const std::string queue = prefs->get_item_strval(QVI_NAME);
  std::string err;
  ASSERT_EQ(platform::add_emulated_printer("name=" + queue + "\ndriver=Raw Driver\n", &err), 0) << err;
  // the printer is ready: the utility does not wait for it
  orvtest::write_file(config_dir() + "/status.cfg", "[Quillverse_Status_File]\n[" + std::string(prefs->get_item_strval(QVI_SHORT)) +
                                                       "]\nStatus=\"Ready\"\n");
  prefs->set_item_value(42, 0);  // 150 dpi
  // Taken after the quality was set, so the final comparison expects that choice to survive and
  // the page's own changes to be gone.
  const std::map<int, int> before = items();
  std::vector<int> bar;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    for (QWidget *w : QApplication::topLevelWidgets()) {
      // The page opens at 1 and the click moves it to 2, so the condition fails on the next tick
      // and OK is pressed once.
      if (auto *page = qobject_cast<screentestpage_class *>(w); page && page->isVisible() && page->page < 2) {
        page->findChild<QPushButton *>("button_spt_continue")->click();
        // from a timer of its own: this one goes on watching while OK runs
        QTimer::singleShot(0, page->findChild<QPushButton *>("button_spt_ok"), &QPushButton::click);
      }
      // The timer fires every 5 ms. The property marks a progress dialog already connected; a
      // second connection would record each value twice and break the strict rise checked below.
      if (auto *progress = qobject_cast<myIOCommand *>(w); progress && !progress->property("watched").isValid()) {
        progress->setProperty("watched", true);
        QObject::connect(progress->findChild<QProgressBar *>("progressBar"), &QProgressBar::valueChanged,
                         [&](int v) { bar.push_back(v); });
      }
    }
  });
  watch.start(5);
  EXPECT_EQ(open_screentestpage_dialog(prefs.get(), 0), 0);
  // Two boxes: the request for film before the run and the notice after it.
  ASSERT_EQ(asked.size(), 2u) << log_text();
  EXPECT_EQ(asked[0], "Please insert one sheet of screen printing film size Letter/A4 or larger into the printer.");
  // rfind with position 0 compares the beginning alone, so the rest of the message may vary.
  EXPECT_EQ(asked[1].rfind("Test page is being printed.\n", 0), 0u) << asked[1];
  platform::spool_state s = platform::spool_load();
  ASSERT_GE(s.jobs.size(), 1u);
  EXPECT_EQ(s.jobs[0].printer, queue);
  EXPECT_GT(orvtest::read_file(s.jobs[0].spool_file).size(), 1000u);
  // the chart's progress, line by line
  ASSERT_GT(bar.size(), 3u);
  EXPECT_GT(bar.back(), 90);
  // Strictly rising: 10, 25, 40 would pass, while 10, 40, 25 would not.
  for (size_t i = 1; i < bar.size(); ++i) EXPECT_GT(bar[i], bar[i - 1]);
  EXPECT_EQ(items(), before);  // the page's settings are gone again
}

// Each case scripts one run and states how the page must end. After success it closes as accepted;
// after a cancel, a failure or a refused film prompt it stays open on the options page.
TEST_F(screentestpage, ok_shows_the_runs_progress_and_its_failure) {
  configure("Epson_StylusPhoto1400");
  const struct {
    const char *name;
    int mode;
    std::string lines;
    bool cancel;
    int answer;
    // Compared as the beginning of the most recent question, so earlier boxes of the same run do
    // not matter.
    const char *message;  // the last box
    bool stays;
  } cases[] = {
      {"a page printed", 1, "CREATING 50%\nRESULT 0\n", false, IDOK, "Find the section where", false},
      {"a cancelled run", 0, "CREATING 50%\n", true, IDOK, "Error: procedure was cancelled", true},
      {"a failed run", 0, "CREATING 50%\nRESULT 5\n", false, IDOK, "Error: process execution failed", true},
      {"no film", 0, "", false, IDCANCEL, "Please insert one sheet", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The list belongs to the fixture and would otherwise still hold the boxes of the previous
    // case.
    asked.clear();
    answer = c.answer;
    scripted_page d;
    d.lines = c.lines;
    // A run that is to be cancelled must still be going when the button is clicked, so it keeps
    // writing until its pipe fails.
    d.keep_writing = c.cancel;
    // the run writes once the progress bar below is watched, so its 50 % is seen
    std::atomic<bool> watching{false};
    d.ready = &watching;
    open_page(d, c.mode);
    find<QPushButton>(&d, "button_spt_continue")->click();
    bool half = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *progress = qobject_cast<myIOCommand *>(w); progress && !progress->property("watched").isValid()) {
          progress->setProperty("watched", true);
          auto *counter = progress->findChild<QLabel *>("label_progress_counter");
          // `progress` and `counter` are copied because they are locals of the timer's callback,
          // which has returned by the time the bar moves. The captured references are to variables
          // of the surrounding loop body.
          QObject::connect(progress->findChild<QProgressBar *>("progressBar"), &QProgressBar::valueChanged, [&, progress, counter](int v) {
            // A run may report 50% many times; the check and the cancel click are made once.
            if (v != 50 || half) return;
            half = true;
            // the counter follows right after the bar
            QTimer::singleShot(0, progress, [&, progress, counter] {
              EXPECT_EQ(counter->text(), "50%");
              if (c.cancel) progress->findChild<QPushButton *>("but_cancel")->click();
            });
          });
          // Set after the connection exists. The other way round, the run could write its 50%
          // before anyone listens, and `half` would stay false.
          watching = true;
        }
    });
    watch.start(5);
    // The state with the page's settings in effect, which a failed try must leave alone.
    const std::map<int, int> during = items();
    find<QPushButton>(&d, "button_spt_ok")->click();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().rfind(c.message, 0), 0u) << asked.back();
    EXPECT_EQ(d.isVisible(), c.stays);
    // When the film prompt is refused, no progress is expected and there is no request to look at.
    if (c.answer == IDOK) {
      EXPECT_TRUE(half);
      // The kind of page requested: 110 for the calibration and 109 for the ink saturation.
      EXPECT_EQ(d.run_type, c.mode ? 110 : 109);
    }
    if (c.stays) {
      EXPECT_EQ(d.page, 2);
      EXPECT_EQ(items(), during);  // the dialog is still open: its settings stay for another try
    } else {
      EXPECT_EQ(d.result(), QDialog::Accepted);
    }
  }
}

}  // namespace
