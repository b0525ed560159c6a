// test-labels: profiledialogs service
// The profile dialog of a plain account with the background service running: a rename
// and a data import (colord's Adobe RGB profile) go to the service, whose files the
// dialog then lists, and a profiles file imported through the import wizard goes with the
// update of the changed printers that follows it; a refused change shows the service's reason, a stopped service the
// time-out text, and Cancel during the wait ends only the wait while the service goes on.
// The dialog stays live during every wait: the Cancel of its wait window is clicked
// through the event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>

#include "configtool/addprinter.h"
#include "configtool/profiles_addprofile.h"
#include "configtool/tests/support/profiles_fixture.h"
#include "core/config/profile_stage.h"
#include "core/config/service_request.h"
#include "core/config/status.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/results.h"
#include "platform/service_pipe.h"
#include "platform/services.h"
#include "platform/win32.h"
#include "platform/win32_service.h"
#include "ui_ProfilePrefs.h"

namespace {

const char *kDataIcc = "/usr/share/color/icc/colord/AdobeRGB1998.icc";

bool wait_until(const std::function<bool()> &condition, int limit_ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
  return true;
}

class profile_service_test : public configtest::profiles_test {
 protected:
  void SetUp() override {
    profiles_test::SetUp();
    orvtest::copy_data(install_dir(), {"colors", "locale"});
    orvtest::x64_machine();
    orvtest::driver_stand_ins(root, install_dir());
    restart_core();
    new_model(0);
    ASSERT_EQ(platform::service_start("orvantisservice", SERVICE_EXE, {}, 60000), 0);
    setenv("PLATFORM_ADMIN", "0", 1);
    g_os->set_user_mode(1);
    // the account's own socket printer, through the service
    make_own_printer();
  }
  void TearDown() override {
    profile_stage_close();
    setenv("PLATFORM_ADMIN", "1", 1);
    g_os->set_user_mode(0);
    platform::service_control("orvantisservice", SERVICE_CONTROL_STOP);
    platform::service_wait_state("orvantisservice", SERVICE_STOPPED, 60000);
    profiles_test::TearDown();
  }

  // sends the model's request and waits for its own Ready
  void send_and_wait() {
    const std::string id = service_request_id();
    std::string text, answer;
    int records = 0;
    ASSERT_EQ(service_request_build(prefs.get(), id, &text, &records), 0);
    ASSERT_EQ(platform::service_pipe_call(SERVICE_PIPE_NAME, text, &answer, 65536, 60000), static_cast<DWORD>(ERROR_SUCCESS));
    service_reply reply;
    ASSERT_TRUE(service_reply_parse(answer, &reply));
    ASSERT_TRUE(reply.accepted) << reply.reason;
    const std::string short_name = reply.records.at(0).short_name;
    ASSERT_TRUE(wait_until([&] {
      return prefs->get_status(short_name.c_str(), nullptr, 0, nullptr, id.c_str()) == STATUS_READY;
    }));
  }

  void make_own_printer() {
    int epson = -1, out = -1;
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (std::string(prefs->get_driver(i)->name) == "Epson_StylusPhoto1400") epson = i;
    ASSERT_EQ(prefs->get_configs()->insert_config(-1, epson, &out, nullptr), 0);
    prefs->set_item_strval(QVI_NAME, "Mine");
    prefs->set_item_value(QVI_PORTTYPE, PORT_SOCKET);
    prefs->set_item_strval(QVI_REMOTESERVER, "127.0.0.1");
    prefs->set_item_strval(QVI_REMOTESOCKET, "9130");
    prefs->store_config(1);
    send_and_wait();
    // the program's model as it reads the machine again, with a profile of the printer
    reopen();
    user_paper("Glossy");
    send_and_wait();
    profile_stage_close();
    reopen();
  }

  void reopen() {
    prefs.reset(new prefs_class());
    ASSERT_EQ(prefs->open(1, 0, 1), 0);
    ASSERT_EQ(prefs->load_configfile(), 0);
    for (int i = 0; i < prefs->get_config_count(); ++i)
      if (std::string(prefs->get_configs()->get_config(i)->name) == "Mine") prefs->select_config(i);
  }

  // the entry of the shared list with that name: its File value, or empty
  std::string shared_file(const std::string &name) const {
    ini_class list;
    if (list.open((config_dir() + "/profiles.lst").c_str()) != 0) return "";
    list.first_section();
    for (const char *s = list.next_section(); s; s = list.next_section()) {
      const char *n = list.getitemstring("Name"), *f = list.getitemstring("File");
      if (n && f && name == n) return f;
    }
    return "";
  }

  // renames the current profile through the dialog's rename form
  void rename_to(const QString &name) {
    bool seen = configtest::with_modal<QDialog>([&] { dialog->on_button_profiles_rename_clicked(); },
                                                [&](QDialog *d) {
                                                  d->findChild<QLineEdit *>("entry_profilename")->setText(name);
                                                  d->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
                                                });
    ASSERT_TRUE(seen);
  }

  QStringList listed() const {
    QStringList names;
    for (int i = 0; i < dialog->form()->ComboProfiles->count(); ++i) names << dialog->form()->ComboProfiles->itemText(i);
    return names;
  }
};

TEST_F(profile_service_test, the_dialogs_changes_go_to_the_service_and_its_answer_is_shown) {
  open_dialog();
  ASSERT_EQ(listed(), QStringList{"Glossy"});
  const std::string file = shared_file("Glossy");
  ASSERT_FALSE(file.empty());

  // a rename, applied by the service and listed from its files
  rename_to("Matte");
  EXPECT_EQ(listed(), QStringList{"Matte"}) << last_questions();
  EXPECT_EQ(shared_file("Matte"), file);
  EXPECT_TRUE(shared_file("Glossy").empty());

  // the profile data: the file's bytes under the entry's own file name
  files = {kDataIcc};
  answers = {IDOK};
  dialog->on_button_profiles_import_clicked();
  EXPECT_EQ(orvtest::read_file(config_dir() + "/" + file + ".qvd"), orvtest::read_file(kDataIcc)) << last_questions();
  EXPECT_FALSE(profile_stage_active());

  // a refusal: the reason reaches the user, the list stays
  const std::string list = orvtest::read_file(config_dir() + "/profiles.lst");
  questions.clear();
  rename_to("../Matte");
  EXPECT_NE(last_questions().find("refused"), std::string::npos) << last_questions();
  EXPECT_NE(last_questions().find("\"..\""), std::string::npos) << last_questions();
  EXPECT_EQ(orvtest::read_file(config_dir() + "/profiles.lst"), list);
  EXPECT_EQ(listed(), QStringList{"Matte"});

  // Cancel as soon as the wait window shows: only the wait ends, the service goes on
  QTimer cancel;
  bool clicked = false;
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    auto *wait = dialog->findChild<QDialog *>("service_wait");
    if (!wait || !wait->isVisible()) return;
    cancel.stop();
    clicked = true;
    wait->findChild<QPushButton *>("button_service_cancel")->click();
  });
  cancel.start(5);
  questions.clear();
  rename_to("Satin");
  EXPECT_TRUE(clicked);
  EXPECT_NE(last_questions().find("The wait was cancelled"), std::string::npos) << last_questions();
  EXPECT_TRUE(wait_until([&] { return shared_file("Satin") == file; }));

  // with the service stopped: the time-out text
  ASSERT_EQ(platform::service_control("orvantisservice", SERVICE_CONTROL_STOP), 0);
  ASSERT_TRUE(platform::service_wait_state("orvantisservice", SERVICE_STOPPED, 60000));
  dialog->fillCombo(dialog->form()->ComboProfiles, 0);
  questions.clear();
  rename_to("Silk");
  EXPECT_NE(last_questions().find("Timeout - make sure that OrvantisService is running"), std::string::npos)
      << last_questions();
  EXPECT_EQ(shared_file("Silk"), "");
  // every change's stage is gone from the account's temporary folder
  char temp[OS_PATH_SIZE];
  ASSERT_EQ(g_os->get_temp_dir(temp), 0);
  for (const auto &e : std::filesystem::directory_iterator(temp))
    EXPECT_NE(e.path().filename().string().rfind("profiles-", 0), 0u) << e.path();
}

TEST_F(profile_service_test, an_imported_profiles_file_goes_with_the_update_of_the_printers) {
  const std::string path = write_in("Measured_Gloss.ovprofile", own_data("Measured_Gloss", {}, "Epson_StylusPhoto1400"));
  const std::string list = orvtest::read_file(config_dir() + "/profiles.lst");
  addprofile_class wizard;
  ASSERT_EQ(wizard.setup(prefs.get(), &locale, QString::fromStdString(path)), 0) << last_questions();
  for (int i = 0; i < 3; ++i) wizard.on_button_profile_continue_clicked();
  answers = {IDOK};
  wizard.on_button_profile_ok_clicked();
  ASSERT_EQ(wizard.result(), QDialog::Accepted) << last_questions();
  // nothing shared is written yet
  EXPECT_TRUE(profile_stage_active());
  EXPECT_EQ(orvtest::read_file(config_dir() + "/profiles.lst"), list);

  // the main window's update of the changed printers, which closes by itself
  addprinter_class run;
  ASSERT_EQ(run.setup(prefs.get(), &locale, 5), 0);
  run.exec();
  EXPECT_EQ(run.run_result(), 0);
  EXPECT_FALSE(profile_stage_active());
  const std::string file = shared_file("Acme Shiny");
  ASSERT_FALSE(file.empty()) << orvtest::read_file(config_dir() + "/profiles.lst");
  ini_class profile;
  ASSERT_EQ(profile.open((config_dir() + "/" + file + ".qvr").c_str()), 0);
  EXPECT_EQ(prefs->profile_file_fault(&profile), nullptr);
  ASSERT_EQ(profile.find_section("Color_Profile"), 0);
  EXPECT_EQ(profile.find_item("Data0"), 0);
  // the model lists the paper as the service wrote it
  bool listed = false;
  for (int i = 0; i < prefs->get_itemval_count(QVI_PAPER); ++i)
    listed = listed || std::string(prefs->get_itemval_text(QVI_PAPER, i)) == "Acme Shiny";
  EXPECT_TRUE(listed);
}

}  // namespace
