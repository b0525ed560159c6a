// test-labels: configtool-extra threads
// The printer utilities: both forms against their tables, the utilities dialog's buttons
// per kind of item, the step dialog's buttons for several items of a kind, runs through the
// utility-command dialog to the printer's queue (the jobs read by the scripted Epson
// printer and the Canon decoder of tools/), a two-sheet Canon head alignment with its
// entries, a scripted utility's labels, limits and failures, and the main window's road.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "configtool/tests/support/window_fixture.h"
#include "configtool/toolbox.h"
#include "core/os/core.h"
#include "core/utility/control.h"
#include "mosaicor/dialogs/utility_command.h"
#include "platform/spooler.h"
#include "platform/win32.h"
#include "tools/canon/canon_decode.h"
#include "tools/epson/epson_printer.h"
#include "tools/testsupport/qt_tsan_suppressions.h"
#include "ui_toolbox.h"
#include "ui_toolbox2.h"

namespace {

using configtest::window_test;

// A utility whose runs fill the request block as the script says; it runs on the
// utility-command dialog's thread and touches nothing else.
class scripted_utility : public control {
 public:
  std::vector<std::function<int(control_request *)>> steps;
  int runs = 0;
  int printer_control(int, control_request *request) override {
    if (static_cast<size_t>(runs) >= steps.size()) return -999;
    return steps[static_cast<size_t>(runs++)](request);
  }
};

class toolbox_test : public window_test {
 protected:
  void SetUp() override {
    window_test::SetUp();
    myIOCommand::default_poll_interval = 20;
    char data[OS_PATH_SIZE];
    g_os->get_data_dir(data);
    std::filesystem::create_directories(std::string(data) + "/dump");
    std::filesystem::copy(orvtest::source_path("data/dump"), std::string(data) + "/dump",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  std::string description(const std::string &model) const { return install_dir() + "/printers/" + model + ".qvp"; }
  // the installed description with its maintenance entries replaced
  void set_controls(const std::string &model, const std::string &controls) {
    std::string text = orvtest::read_file(description(model));
    text = text.substr(0, text.find("[Control0]")) + controls;
    orvtest::write_file(description(model), text);
  }
  // the model with one configuration of the named printer model, selected, and its queue
  void configure(const std::string &model) {
    ASSERT_NO_FATAL_FAILURE(new_model_with(model));
    std::string err;
    ASSERT_EQ(platform::add_emulated_printer(std::string("name=") + prefs->get_item_strval(QVI_NAME) + "\ndriver=Raw Driver\n",
                                             &err),
              0)
        << err;
  }
  std::vector<std::string> jobs() {
    std::vector<std::string> out;
    for (const platform::spool_job &j : platform::spool_load().jobs) out.push_back(orvtest::read_file(j.spool_file));
    return out;
  }
  // the visible option buttons' texts
  static std::vector<std::string> buttons(toolbox2_class &d) {
    std::vector<std::string> out;
    for (int i = 1; i <= MAX_TOOLBOX_OPTIONS; ++i) {
      auto *b = d.findChild<QPushButton *>(QString("button_toolbox2_option%1").arg(i));
      if (b->isVisibleTo(&d)) out.push_back(b->text().toStdString());
    }
    return out;
  }
  static QPushButton *option(toolbox2_class &d, int i) {
    return d.findChild<QPushButton *>(QString("button_toolbox2_option%1").arg(i));
  }
  static QLineEdit *entry(toolbox2_class &d, int i) {
    return d.findChild<QLineEdit *>(QString("entry_toolbox2_align%1").arg(i));
  }
  static QLabel *label(toolbox2_class &d, int i) { return d.findChild<QLabel *>(QString("label_toolbox2_align%1").arg(i)); }
  static void type(toolbox2_class &d, int i, const char *text) {
    entry(d, i)->setText(text);
    Q_EMIT entry(d, i)->editingFinished();
  }
  static std::vector<std::string> labels(toolbox2_class &d) {
    std::vector<std::string> out;
    for (int i = 1; i <= MAX_TOOLBOX_OPTIONS; ++i)
      if (label(d, i)->isVisibleTo(&d)) {
        EXPECT_TRUE(entry(d, i)->isVisibleTo(&d)) << i;
        out.push_back(label(d, i)->text().toStdString());
      }
    return out;
  }
  // the printer's decoder finds the remote-mode command in the job
  static bool has(const std::string &job, const epsontest::remote_command &command) {
    for (const epsontest::remote_command &c : epsontest::remote_commands(job))
      if (c == command) return true;
    return false;
  }
  int item_of(const char *name) {
    control c;
    EXPECT_EQ(c.open(prefs.get()), 0);
    c.select_config(prefs->get_selected_config());
    for (int i = 0; i < c.count_items(); ++i)
      if (std::string(c.get_item(i)->name) == name) return i;
    return -1;
  }
};

TEST_F(toolbox_test, both_dialogs_are_built_from_their_form_tables) {
  EXPECT_EQ(configtest::form_faults<Ui::toolbox>(FORMS_DIR "/toolbox.json").join("\n").toStdString(), "");
  EXPECT_EQ(configtest::form_faults<Ui::toolbox2>(FORMS_DIR "/toolbox2.json").join("\n").toStdString(), "");
  // the pictures are the program's and the dialogs' resources
  toolbox_class d;
  EXPECT_FALSE(d.form()->button_toolbox_clean->icon().isNull());
  EXPECT_FALSE(d.form()->button_toolbox_help->icon().isNull());
  toolbox2_class d2;
  EXPECT_FALSE(d2.form()->button_toolbox2_continue->icon().isNull());
}

// One button per kind the printer has; the ink-level row stays hidden even for a printer
// with ink levels; a kind the printer lacks opens no step dialog.
TEST_F(toolbox_test, the_utilities_dialog_enables_a_button_for_each_kind) {
  configure("Epson_StylusPhoto1400");
  toolbox_class d;
  ASSERT_EQ(d.setup(prefs.get(), &locale), 0);
  Ui::toolbox *f = d.form();
  EXPECT_TRUE(f->button_toolbox_testpage->isEnabled());
  EXPECT_TRUE(f->button_toolbox_clean->isEnabled());
  EXPECT_TRUE(f->button_toolbox_align->isEnabled());
  EXPECT_TRUE(f->button_toolbox_nozzle->isEnabled());
  EXPECT_FALSE(f->button_toolbox_inklevels->isVisibleTo(&d));
  EXPECT_FALSE(f->label_toolbox_inklevels->isVisibleTo(&d));
  EXPECT_FALSE(f->line_toolbox_inklevels->isVisibleTo(&d));
  EXPECT_EQ(f->label_toolbox_clean->text(), "Clean Print Heads");
  EXPECT_EQ(f->button_toolbox_exit->text(), "Exit");
  EXPECT_EQ(d.windowTitle(), "Orvantis - Printer Toolbox");
  screenshot(&d, "toolbox.png");
  d.hide();

  set_controls("Canon_S200", "[Control0]\nName=\"Nozzle Check\"\nType=NOZZLECHECK\nParam=0,0\n");
  configure("Canon_S200");
  toolbox_class canon;
  ASSERT_EQ(canon.setup(prefs.get(), &locale), 0);
  EXPECT_TRUE(canon.form()->button_toolbox_nozzle->isEnabled());
  EXPECT_FALSE(canon.form()->button_toolbox_clean->isEnabled());
  EXPECT_FALSE(canon.form()->button_toolbox_align->isEnabled());
  EXPECT_EQ(canon.run_utility(UTILITY_ALIGNMENT), 0);
  EXPECT_EQ(questions, (std::vector<std::string>{"Orvantis: Option not available for this printer!"}));
}

// Three cleanings get three buttons in the description's order and the second runs the
// second; sixteen nozzle checks get fifteen.
TEST_F(toolbox_test, each_item_of_a_kind_gets_its_button) {
  std::string controls;
  const char *params[3] = {"0", "1", "0"};
  for (int i = 0; i < 3; ++i)
    controls += "[Control" + std::to_string(i) + "]\nName=\"Cleaning " + std::to_string(i + 1) + "\"\nType=CLEAN\nParam=" +
                params[i] + "\n\n";
  for (int i = 0; i < 16; ++i)
    controls += "[Control" + std::to_string(i + 3) + "]\nName=\"Nozzle " + std::to_string(i + 1) +
                "\"\nType=NOZZLECHECK\nParam=" + std::to_string(i) + "\n\n";
  set_controls("Epson_StylusPhoto1400", controls);
  configure("Epson_StylusPhoto1400");

  toolbox2_class clean;
  ASSERT_EQ(clean.setup(prefs.get(), &locale, UTILITY_CLEANING), 0);
  EXPECT_EQ(buttons(clean), (std::vector<std::string>{"Cleaning 1", "Cleaning 2", "Cleaning 3"}));
  EXPECT_EQ(clean.chosen_item(), item_of("Cleaning 3"));
  EXPECT_EQ(clean.windowTitle(), "Orvantis Toolbox");
  EXPECT_EQ(clean.form()->label_toolbox2_message->text(), "Please choose an option:");
  EXPECT_FALSE(clean.form()->button_toolbox2_continue->isVisibleTo(&clean));
  answers = {IDOK};
  option(clean, 2)->click();
  EXPECT_EQ(clean.result(), 0);
  EXPECT_EQ(clean.utility, nullptr);
  EXPECT_EQ(questions.back(),
            "Orvantis: Cleaning the print heads consumes ink.\nUse the nozzle check to see if cleaning is necessary.");
  std::vector<std::string> sent = jobs();
  ASSERT_EQ(sent.size(), 1u);
  // the second entry's parameter makes its own command
  EXPECT_TRUE(has(sent[0], {"NC", std::string("\x00\x01", 2)}));
  EXPECT_FALSE(has(sent[0], {"CH", std::string("\x00\x00", 2)}));
  // a cancelled confirmation runs nothing
  toolbox2_class again;
  ASSERT_EQ(again.setup(prefs.get(), &locale, UTILITY_CLEANING), 0);
  answers = {IDCANCEL};
  option(again, 1)->click();
  EXPECT_EQ(again.result(), 0);
  EXPECT_EQ(jobs().size(), 1u);

  toolbox2_class nozzle;
  ASSERT_EQ(nozzle.setup(prefs.get(), &locale, UTILITY_NOZZLECHECK), 0);
  std::vector<std::string> expected;
  for (int i = 1; i <= 15; ++i) expected.push_back("Nozzle " + std::to_string(i));
  EXPECT_EQ(buttons(nozzle), expected);
  EXPECT_EQ(nozzle.chosen_item(), item_of("Nozzle 15"));
  answers = {IDOK};
  option(nozzle, 15)->click();
  sent = jobs();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(has(sent[1], {"NC", std::string("\x00\x0e", 2)}));
}

// The Epson's alignment on one sheet: the printer keeps the values it was sent.
TEST_F(toolbox_test, an_epson_alignment_is_saved_by_the_printer) {
  configure("Epson_StylusPhoto1400");
  toolbox2_class d;
  ASSERT_EQ(d.setup(prefs.get(), &locale, UTILITY_ALIGNMENT), 0);
  EXPECT_EQ(buttons(d), (std::vector<std::string>{"Print Head Alignment"}));
  option(d, 1)->click();
  EXPECT_EQ(d.current_page(), 2);
  EXPECT_TRUE(questions.empty());
  d.on_button_toolbox2_continue_clicked();
  ASSERT_EQ(d.current_page(), 1) << log_text();
  ASSERT_EQ(labels(d).size(), 4u);
  const char *values[4] = {"5", "6", "7", "8"};
  for (int i = 0; i < 4; ++i) type(d, i + 1, values[i]);
  d.on_button_toolbox2_continue_clicked();
  EXPECT_EQ(d.current_page(), 6);
  EXPECT_EQ(d.form()->label_toolbox2_message->text(), "Alignment finished - repeat the alignment procedure if necessary.");
  EXPECT_FALSE(d.form()->button_toolbox2_cancel->isVisibleTo(&d));
  d.on_button_toolbox2_continue_clicked();
  EXPECT_EQ(d.result(), 1);
  const std::vector<std::string> sent = jobs();
  ASSERT_EQ(sent.size(), 2u);
  epsontest::scripted_printer printer;
  printer.feed(sent[1]);
  // each head row keeps the correction of its section's answer: the middle answer 5 is
  // none, 8 three steps
  std::set<int> corrections;
  for (const auto &row : printer.alignment()) corrections.insert(row.second);
  EXPECT_EQ(corrections, (std::set<int>{0, 1, 2, 3}));
}

// A Canon head alignment over two sheets: pattern, values of three sections, the second
// pattern, finished; empty, out-of-range and non-number entries on the way.
TEST_F(toolbox_test, a_two_sheet_canon_alignment_with_its_entries) {
  std::string text = orvtest::read_file(description("Canon_S200"));
  text.replace(text.find("Id=S200"), 7, "Id=BJC7000");
  orvtest::write_file(description("Canon_S200"), text);
  configure("Canon_S200");
  toolbox2_class d;
  ASSERT_EQ(d.setup(prefs.get(), &locale, UTILITY_ALIGNMENT), 0);
  option(d, 1)->click();
  ASSERT_EQ(d.current_page(), 2);
  EXPECT_EQ(d.form()->label_toolbox2_message->text(),
            "The alignment needs two pages of paper.\nPlease insert paper into the printer.");
  EXPECT_FALSE(d.form()->frame_toolbox2_option->isVisibleTo(&d));
  EXPECT_TRUE(d.form()->button_toolbox2_continue->isVisibleTo(&d));
  d.on_button_toolbox2_continue_clicked();
  ASSERT_EQ(d.current_page(), 1) << log_text();
  EXPECT_TRUE(d.form()->frame_toolbox2_option->isVisibleTo(&d));
  EXPECT_EQ(buttons(d), std::vector<std::string>{});
  EXPECT_EQ(labels(d), (std::vector<std::string>{"A", "B", "C"}));
  screenshot(&d, "toolbox2-alignment.png");
  d.hide();

  // A left empty is 0 (inside -3 to 3); B too large, then no number; C at its maximum
  type(d, 1, "");
  type(d, 2, "9");
  EXPECT_EQ(entry(d, 2)->text(), "");
  type(d, 2, "abc");
  type(d, 3, "7");
  EXPECT_EQ(questions, (std::vector<std::string>{"Orvantis: Enter a value between -7 and 7",
                                                 "Orvantis: Enter a value between -7 and 7"}));
  d.on_button_toolbox2_continue_clicked();
  EXPECT_EQ(questions.back(), "Orvantis: Invalid Entry!\nPlease check entered values!");
  EXPECT_EQ(d.current_page(), 1);
  EXPECT_EQ(jobs().size(), 1u);
  type(d, 2, "-2");
  d.on_button_toolbox2_continue_clicked();
  ASSERT_EQ(d.current_page(), 3);
  EXPECT_EQ(d.form()->label_toolbox2_message->text(), "Please insert another sheet of paper into the printer.");
  d.on_button_toolbox2_continue_clicked();
  ASSERT_EQ(d.current_page(), 6);
  d.on_button_toolbox2_continue_clicked();
  EXPECT_EQ(d.result(), 1);

  const std::vector<std::string> sent = jobs();
  ASSERT_EQ(sent.size(), 3u);
  auto blocks = [](const std::string &job) {
    std::string all;
    for (const std::string &b : canondec::decode(job, {}).bjl_blocks) all += b;
    return all;
  };
  EXPECT_NE(blocks(sent[0]).find("@TestPrint=Registration600\n"), std::string::npos) << blocks(sent[0]);
  EXPECT_NE(blocks(sent[1]).find("SetRegistration=Y06A000\nSetRegistration=X06A-02\nSetRegistration=B06A+07\n"),
            std::string::npos)
      << blocks(sent[1]);
  EXPECT_NE(blocks(sent[2]).find("@TestPrint=Registration1200\n"), std::string::npos) << blocks(sent[2]);
}

// A utility's section labels, an empty entry outside its range, more values than the page
// holds, a failed run, the check page's continue and a cancel.
TEST_F(toolbox_test, a_scripted_utility_drives_the_pages) {
  configure("Epson_StylusPhoto1400");
  auto ask = [](std::vector<int> labels) {
    return [labels](control_request *r) {
      r->words[TOOLBOX_WORD_DONE] = 0;
      r->words[TOOLBOX_WORD_NEXT] = 1;
      r->words[TOOLBOX_WORD_COUNT] = static_cast<int32_t>(labels.size());
      for (size_t i = 0; i < labels.size(); ++i) {
        r->words[TOOLBOX_WORD_LABELS + i] = labels[i];
        r->words[TOOLBOX_WORD_MINIMA + i] = 1;
        r->words[TOOLBOX_WORD_MAXIMA + i] = 9;
      }
      return 0;
    };
  };
  std::vector<int32_t> got;
  {
    toolbox2_class d;
    auto *run = new scripted_utility();
    run->steps = {ask({65, 90, 64, 91}), [](control_request *) { return -5; },
                  [&got](control_request *r) {
                    got.assign(r->words + TOOLBOX_WORD_VALUES, r->words + TOOLBOX_WORD_VALUES + 4);
                    r->words[TOOLBOX_WORD_NEXT] = 4;
                    return 0;
                  }};
    d.utility = run;
    ASSERT_EQ(d.setup(prefs.get(), &locale, UTILITY_ALIGNMENT), 0);
    option(d, 1)->click();
    EXPECT_EQ(d.state()->words[TOOLBOX_WORD_STEP], 0);
    d.on_button_toolbox2_continue_clicked();
    ASSERT_EQ(d.current_page(), 1);
    EXPECT_EQ(labels(d), (std::vector<std::string>{"A", "Z", "64", "91"}));
    // empty where 0 is out of range: invalid, without a message
    for (int i = 1; i <= 4; ++i) type(d, i, i == 2 ? "" : "3");
    EXPECT_TRUE(questions.empty());
    d.on_button_toolbox2_continue_clicked();
    EXPECT_EQ(questions.back(), "Orvantis: Invalid Entry!\nPlease check entered values!");
    type(d, 2, "9");
    // a run that fails is told and changes no page
    d.on_button_toolbox2_continue_clicked();
    EXPECT_EQ(questions.back(), "Orvantis: Error: process execution failed");
    EXPECT_EQ(d.current_page(), 1);
    EXPECT_NE(log_text().find("toolbox2_class::next_step: utility"), std::string::npos);
    d.on_button_toolbox2_continue_clicked();
    EXPECT_EQ(got, (std::vector<int32_t>{3, 9, 3, 3}));
    ASSERT_EQ(d.current_page(), 5);
    EXPECT_EQ(d.form()->label_toolbox2_message->text(),
              "Please wait until the page has been printed and check the alignment.\nRepeat the alignment procedure if "
              "necessary.");
    // the check page after the last sheet ends the alignment
    d.on_button_toolbox2_continue_clicked();
    EXPECT_EQ(d.result(), 1);
    EXPECT_EQ(d.utility, nullptr);
  }
  {
    toolbox2_class d;
    auto *run = new scripted_utility();
    run->steps = {ask(std::vector<int>(16, 65))};
    d.utility = run;
    ASSERT_EQ(d.setup(prefs.get(), &locale, UTILITY_ALIGNMENT), 0);
    option(d, 1)->click();
    d.on_button_toolbox2_continue_clicked();
    EXPECT_NE(log_text().find("toolbox2_class::put_window: number of alignment values 16 > MAX_TOOLBOX_OPTIONS 15"),
              std::string::npos);
    EXPECT_EQ(d.put_window(), -999);
    EXPECT_EQ(labels(d), std::vector<std::string>{});
    d.on_button_toolbox2_cancel_clicked();
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(d.utility, nullptr);
  }
}

// The main window opens the utilities dialog with the program's factory; Exit ends it.
TEST_F(toolbox_test, the_main_window_opens_the_utilities) {
  new_model(1);
  mainwin_class *win = new_window();
  win->set_dialogs(default_config_dialogs());
  bool nozzle = false;
  EXPECT_TRUE(configtest::with_modal<toolbox_class>([&] { win->on_tb_main_toolbox_clicked(); },
                                                    [&](toolbox_class *d) {
                                                      nozzle = d->form()->button_toolbox_nozzle->isEnabled();
                                                      d->form()->button_toolbox_exit->click();
                                                    }));
  EXPECT_TRUE(nozzle);
  win->set_dialogs(&dialogs);
}

}  // namespace
