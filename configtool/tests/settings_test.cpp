// test-labels: service
// The settings dialog and the system settings file: the form against its table, the two
// pages, the archive flags with and without Shift as the batch file of the installation
// receives them, the hot folder typed or chosen (only an empty folder of this account),
// OK with an empty entry, and the lines of "system.cfg".
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "configtool/settings.h"
#include "configtool/tests/support/window_fixture.h"
#include "core/os/core.h"
#include "platform/answers.h"
#include "platform/win32.h"
#include "ui_window_settings.h"

namespace {

using configtest::window_test;

class settings_test : public window_test {
 protected:
  void SetUp() override {
    window_test::SetUp();
    new_model(1);
    // the installation's batch file records the arguments it gets
    const std::string batch = install_dir() + "/create-logfile.bat";
    orvtest::write_file(batch, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" + root + "/archive-args\"\n");
    std::filesystem::permissions(batch, std::filesystem::perms::owner_all);
    platform::set_answer_provider([this](const platform::question &q, platform::answer &a) {
      questions.push_back(q.kind + ": " + q.text);
      if (q.kind == "savefile" || q.kind == "folder") {
        // nothing chosen: the dialog was cancelled
        a.choice = chosen.empty() ? IDCANCEL : IDOK;
        a.value = chosen;
        return true;
      }
      a.choice = IDOK;
      return true;
    });
  }
  void TearDown() override {
    dialog.reset();
    window_test::TearDown();
  }
  ovsettings_class *open_dialog() {
    dialog.reset(new ovsettings_class());
    EXPECT_EQ(dialog->setup(prefs.get(), &locale), 0);
    dialog->show();
    return dialog.get();
  }
  Ui::window_settings *f() const { return dialog->form(); }
  bool shown(QWidget *w) const { return w->isVisibleTo(dialog.get()); }
  std::vector<std::string> archive_args() {
    std::vector<std::string> out;
    std::string text = orvtest::read_file(root + "/archive-args");
    for (size_t at = 0; (at = text.find('[', at)) != std::string::npos; ++at) out.push_back(text.substr(at + 1, text.find("]\n", at) - at - 1));
    return out;
  }
  std::string chosen;
  std::unique_ptr<ovsettings_class> dialog;
};

TEST_F(settings_test, the_form_and_its_pages) {
  EXPECT_EQ(configtest::form_faults<Ui::window_settings>(FORMS_DIR "/window_settings.json").join("\n").toStdString(), "");
  open_dialog();
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Orvantis");
  EXPECT_TRUE(shown(f()->frame_settings_hotfolder));
  EXPECT_TRUE(shown(f()->frame_settings_logfile));
  EXPECT_TRUE(shown(f()->button_settings_ok));
  EXPECT_FALSE(shown(f()->frame_settings_selectlogfiles));
  EXPECT_FALSE(shown(f()->frame_settings_language));
  EXPECT_FALSE(shown(f()->frame_settings_browser));
  EXPECT_FALSE(shown(f()->button_settings_help));
  // no HotfolderDir yet: the entry is empty
  EXPECT_EQ(f()->entry_settings_hotfolder->text().toStdString(), "");
  f()->button_settings_back->click();
  EXPECT_EQ(dialog->current_page(), 0);
  f()->button_settings_createlog->click();
  EXPECT_EQ(dialog->current_page(), 1);
  EXPECT_TRUE(shown(f()->frame_settings_selectlogfiles));
  EXPECT_FALSE(shown(f()->frame_settings_hotfolder));
  // a cancelled save dialog keeps the page
  f()->button_settings_continue->click();
  EXPECT_EQ(dialog->current_page(), 1);
  f()->button_settings_back->click();
  EXPECT_EQ(dialog->current_page(), 0);
  EXPECT_FALSE(std::filesystem::exists(root + "/archive-args"));
}

// Without Shift the third box is hidden and not ticked; with it, ticked: flags 9 and 15,
// and 0 with none, each time four directory arguments after the archive and the
// temporary name.
TEST_F(settings_test, archive_flags_with_and_without_shift) {
  chosen = root + "/archive.zip";
  open_dialog();
  f()->button_settings_createlog->click();
  EXPECT_FALSE(shown(f()->check_settings_documents));
  EXPECT_EQ(dialog->archive_flags(), 9);
  QTest::keyPress(dialog->windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
  f()->button_settings_createlog->click();
  QTest::keyRelease(dialog->windowHandle(), Qt::Key_Shift, Qt::NoModifier);
  EXPECT_TRUE(shown(f()->check_settings_documents));
  EXPECT_EQ(dialog->archive_flags(), 15);
  f()->button_settings_continue->click();
  EXPECT_EQ(dialog->current_page(), 0);
  std::vector<std::string> args = archive_args();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], chosen);
  for (int i = 2; i < 6; ++i) EXPECT_FALSE(args[i].empty()) << i;

  f()->button_settings_createlog->click();
  EXPECT_FALSE(shown(f()->check_settings_documents));
  f()->check_settings_logfiles->setChecked(false);
  f()->check_settings_profiles->setChecked(false);
  EXPECT_EQ(dialog->archive_flags(), 0);
  f()->button_settings_continue->click();
  args = archive_args();
  ASSERT_EQ(args.size(), 6u);
  for (int i = 2; i < 6; ++i) EXPECT_EQ(args[i], "") << i;
}

// A hot folder must exist, be empty and be this account's, typed or chosen; the refusals
// are said; OK with an empty entry stores nothing.
TEST_F(settings_test, the_hot_folder) {
  const std::string empty = root + "/hot", full = root + "/full", foreign = root + "/foreign";
  std::filesystem::create_directories(empty);
  orvtest::write_file(full + "/.hidden", "x");
  std::filesystem::create_directories(foreign);
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  open_dialog();
  chosen = full;
  f()->button_settings_hotfolder->click();
  EXPECT_NE(questions.back().find("Hotfolder directory must be empty!"), std::string::npos);
  EXPECT_EQ(dialog->hotfolder_dir().toStdString(), "");
  struct typed {
    std::string path;
    const char *said;
  } rows[] = {{foreign, "is not a folder of this account"}, {root + "/missing", "does not exist"}, {full, "must be empty"}};
  for (const typed &r : rows) {
    f()->entry_settings_hotfolder->setText(QString::fromStdString(r.path));
    Q_EMIT f()->entry_settings_hotfolder->editingFinished();
    EXPECT_NE(questions.back().find(r.said), std::string::npos) << questions.back();
    EXPECT_EQ(f()->entry_settings_hotfolder->text().toStdString(), "");
  }
  chosen = empty;
  f()->button_settings_hotfolder->click();
  EXPECT_EQ(f()->entry_settings_hotfolder->text().toStdString(), empty);
  f()->button_settings_ok->click();
  EXPECT_EQ(dialog->result(), 1);
  char buffer[256];
  ASSERT_EQ(g_os->get_hotfolder_dir(buffer), 0);
  EXPECT_EQ(std::string(buffer), empty);
}

TEST_F(settings_test, ok_with_an_empty_entry_stores_nothing) {
  open_dialog();
  f()->button_settings_ok->click();
  EXPECT_EQ(dialog->result(), 1);
  char buffer[256];
  EXPECT_NE(g_os->get_hotfolder_dir(buffer), 0);
}

TEST_F(settings_test, the_system_settings_file) {
  g_os->set_unit(1);
  ASSERT_EQ(g_os->write_system_config(), 0);
  std::string text = orvtest::read_file(config_dir() + "/system.cfg");
  EXPECT_EQ(text, "QV_UNIT=1\nQV_ACCURATESCREENS=" + std::to_string(g_os->get_accurate_screens()) + "\n");
  g_os->set_unit(0);
}

}  // namespace
