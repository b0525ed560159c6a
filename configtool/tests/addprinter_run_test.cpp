// test-labels: addprinter threads
// The wizard's installation run as administrator on a fresh machine: adding, editing,
// deleting and updating leave the emulated spooler with the printer, driver, PPD and port
// the configuration asks for; a queue with jobs asks first (delete, wait, cancel the wait);
// a failed write removes a new configuration and keeps an edited one. The worker thread
// runs under ThreadSanitizer in the race-checker build.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "configtool/addprinter.h"
#include "configtool/tests/support/wizard_fixture.h"
#include "core/os/core.h"
#include "core/os/winspool.h"
#include "platform/services.h"
#include "platform/spooler.h"
#include "platform/win32.h"
#include "platform/win32_service.h"
#include "tools/testsupport/qt_tsan_suppressions.h"
#include "ui_window_addprinter.h"

namespace {

using configtest::wizard_test;

class addprinter_run_test : public wizard_test {
 protected:
  void SetUp() override {
    wizard_test::SetUp();
    // the PPD writer needs the texts and the colour data of the installation
    orvtest::copy_data(install_dir(), {"colors", "locale"});
    orvtest::x64_machine();
    orvtest::driver_stand_ins(root, install_dir());
    restart_core();
  }
  // the add mode through its pages: a socket printer on the Epson model
  void add_socket_printer(const char *name, const char *host, const char *port) {
    open_wizard(0);
    f()->rb_add_other->click();
    f()->cb_add_connection->setCurrentIndex(PORT_SOCKET - 1);
    type(f()->entry_add_server, host);
    type(f()->entry_add_socket, port);
    f()->button_add_continue->click();
    QTableWidget *t = f()->table_add_model;
    for (int g = 0; g < f()->cb_add_manufacturer->count(); ++g)
      if (f()->cb_add_manufacturer->itemText(g) == "Epson") f()->cb_add_manufacturer->setCurrentIndex(g);
    ASSERT_GT(t->rowCount(), 0);
    t->setCurrentCell(0, 0);
    f()->button_add_continue->click();
    type(f()->entry_add_configname, name);
    f()->button_add_ok->click();
  }
  std::string details() const { return f()->browse_add_progress->toPlainText().toStdString(); }
  int jobs_of(const char *printer) {
    winspool_class spool;
    return spool.count_jobs(printer);
  }
  void add_job(const char *printer) {
    uint32_t id = 0;
    void *h = g_os->open_raw_printer(printer, "waiting job", &id);
    ASSERT_NE(h, nullptr);
    g_os->write_raw_printer(h, "data", 4);
    g_os->close_raw_printer(h);
  }
};

TEST_F(addprinter_run_test, add_edit_delete_and_update_as_administrator) {
  new_model(0);
  add_socket_printer("Studio", "127.0.0.1", "9101");
  EXPECT_EQ(wizard->current_page(), 5);
  ASSERT_EQ(wizard->run_result(), 0) << details() << log_text();
  EXPECT_EQ(f()->progress_add_progress->value(), 100);
  EXPECT_NE(details().find("Studio"), std::string::npos) << details();
  // the test-page question was asked and declined
  ASSERT_FALSE(questions.empty());
  EXPECT_NE(questions.back().find("Print a test page on this printer?"), std::string::npos);
  ASSERT_EQ(prefs->get_config_count(), 1);
  EXPECT_EQ(prefs->get_configs()->get_config(0)->changed, 0);
  const std::string short_name = prefs->get_config_strval(0, QVI_SHORT);
  int instance = std::stoi(short_name.substr(2));
  char suffix[32];
  snprintf(suffix, sizeof suffix, "_Orvantis1400%04d", instance);
  {
    platform::spool_state st = platform::spool_load();
    platform::spool_printer *p = st.find_printer("Studio");
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p->driver.find(suffix), std::string::npos) << p->driver;
    platform::spool_driver *d = st.find_driver(p->driver, platform::spool_native_environment());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::filesystem::path(d->data_file).filename().string(), std::string("Orvantis1400") + (suffix + 13) + ".ppd");
    const std::string ppd = platform::spool_driver_dir(platform::spool_native_environment()) + "/3/" +
                            std::filesystem::path(d->data_file).filename().string();
    EXPECT_NE(orvtest::read_file(ppd).find("*PPD-Adobe"), std::string::npos) << ppd;
    platform::spool_port *port = st.find_port(p->port);
    ASSERT_NE(port, nullptr) << p->port;
    EXPECT_EQ(port->host, "127.0.0.1");
  }
  wizard.reset();

  // the edit mode renames the queue and moves it to another port
  prefs->select_config(0);
  open_wizard(1);
  EXPECT_EQ(wizard->connection_kind(), 3);
  type(f()->entry_add_configname, "Studio 2");
  type(f()->entry_add_server, "127.0.0.2");
  f()->button_add_ok->click();
  EXPECT_EQ(wizard->current_page(), 5);
  EXPECT_EQ(wizard->run_result(), 0) << details();
  {
    platform::spool_state st = platform::spool_load();
    EXPECT_EQ(st.find_printer("Studio"), nullptr);
    platform::spool_printer *p = st.find_printer("Studio 2");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(st.find_port(p->port), nullptr);
    EXPECT_EQ(st.find_port(p->port)->host, "127.0.0.2");
  }
  wizard.reset();

  // updating every printer ends the wizard by itself
  open_wizard(6);
  ASSERT_TRUE(wait_until([&] { return !wizard->isVisible() && !wizard->running(); }));
  EXPECT_EQ(wizard->QDialog::result(), 0);
  EXPECT_NE(platform::spool_load().find_printer("Studio 2"), nullptr);
  wizard.reset();

  // after a deletion the queue goes
  prefs->get_configs()->delete_config(0);
  open_wizard(2);
  ASSERT_TRUE(wait_until([&] { return wizard->current_page() == 5; }));
  EXPECT_EQ(wizard->run_result(), 0);
  EXPECT_EQ(platform::spool_load().find_printer("Studio 2"), nullptr);
  // as administrator the wizard waits on its last page for OK
  EXPECT_TRUE(wizard->isVisible());
  f()->button_add_ok->click();
  EXPECT_FALSE(wizard->isVisible());
}

// Jobs in the queue: "Delete" deletes them and says how many, "Wait" polls until the queue
// is empty, Cancel ends the wait without installing.
TEST_F(addprinter_run_test, a_queue_with_jobs_asks_first) {
  new_model(0);
  add_socket_printer("Jobs", "127.0.0.1", "9102");
  ASSERT_EQ(wizard->run_result(), 0) << details();
  wizard.reset();

  add_job("Jobs");
  ASSERT_EQ(jobs_of("Jobs"), 1);
  answers = {IDNO};
  prefs->select_config(0);
  open_wizard(1);
  f()->button_add_ok->click();
  EXPECT_EQ(wizard->run_result(), 0);
  EXPECT_NE(details().find("1 print jobs deleted."), std::string::npos) << details();
  EXPECT_EQ(jobs_of("Jobs"), 0);
  EXPECT_NE(questions.back().find("There are 1 jobs in the print queue."), std::string::npos);
  wizard.reset();

  add_job("Jobs");
  add_job("Jobs");
  answers = {IDYES};
  prefs->select_config(0);
  open_wizard(1);
  QTimer::singleShot(1500, [] {
    winspool_class spool;
    spool.printer_jobs("Jobs", 2);
  });
  f()->button_add_ok->click();
  EXPECT_EQ(wizard->run_result(), 0) << details();
  EXPECT_NE(details().find("Waiting for print jobs to finish..."), std::string::npos);
  EXPECT_NE(questions.back().find("There are 2 jobs"), std::string::npos);
  wizard.reset();

  add_job("Jobs");
  answers = {IDYES};
  prefs->select_config(0);
  open_wizard(1);
  type(f()->entry_add_server, "127.0.0.9");
  QTimer::singleShot(1000, [this] {
    EXPECT_TRUE(f()->button_add_cancel->isEnabled());
    f()->button_add_cancel->click();
  });
  f()->button_add_ok->click();
  EXPECT_EQ(wizard->run_result(), -101);
  EXPECT_EQ(wizard->current_page(), 5);
  EXPECT_NE(details().find("cancelled"), std::string::npos) << details();
  // nothing was installed: the queue keeps its port and its job
  {
    platform::spool_state st = platform::spool_load();
    ASSERT_NE(st.find_printer("Jobs"), nullptr);
    ASSERT_NE(st.find_port(st.find_printer("Jobs")->port), nullptr);
    EXPECT_EQ(st.find_port(st.find_printer("Jobs")->port)->host, "127.0.0.1");
  }
  EXPECT_EQ(jobs_of("Jobs"), 1);
  // closing during a run is refused; after it, closing is OK and keeps the configuration
  wizard->close();
  EXPECT_EQ(prefs->get_config_count(), 1);
}

// A configuration file that cannot be written: the new configuration leaves the list
// again, an edited one stays.
TEST_F(addprinter_run_test, a_failed_write) {
  new_model(1);
  std::filesystem::create_directories(config_dir() + "/quillverse.cfg/blocked");
  add_socket_printer("Never", "127.0.0.1", "9103");
  EXPECT_EQ(wizard->current_page(), 5);
  EXPECT_NE(wizard->run_result(), 0);
  EXPECT_NE(questions.back().find("Printer setup failed!"), std::string::npos);
  EXPECT_EQ(prefs->get_config_count(), 1);
  EXPECT_EQ(prefs->get_selected_config(), 0);
  wizard.reset();

  prefs->select_config(0);
  open_wizard(1);
  type(f()->entry_add_configname, "Edited");
  f()->button_add_ok->click();
  EXPECT_NE(wizard->run_result(), 0);
  EXPECT_EQ(prefs->get_config_count(), 1);
  EXPECT_STREQ(prefs->get_config_strval(0, QVI_NAME), "Edited");
  EXPECT_EQ(platform::spool_load().find_printer("Never"), nullptr);
}

// Without administrator rights the run installs and writes nothing itself: with no
// service to take its request it names the service, the new configuration leaves the
// list and the result is a failure.
TEST_F(addprinter_run_test, a_plain_account_installs_nothing_itself) {
  new_model(1);
  setenv("PLATFORM_ADMIN", "0", 1);
  g_os->set_user_mode(1);
  ASSERT_EQ(g_os->is_user_mode(), 1);
  add_socket_printer("Plain", "127.0.0.1", "9104");
  EXPECT_EQ(wizard->current_page(), 5);
  EXPECT_NE(wizard->run_result(), 0);
  EXPECT_NE(details().find("make sure that OrvantisService is running"), std::string::npos) << details();
  EXPECT_EQ(prefs->get_config_count(), 1);
  EXPECT_FALSE(std::filesystem::exists(config_dir() + "/quillverse.cfg"));
  EXPECT_EQ(platform::spool_load().find_printer("Plain"), nullptr);
}

// With the background service running, the plain account's run sends its request over
// the service's pipe and writes no shared file: the service installs the printer and
// the wait for the request's own status ends with success.
TEST_F(addprinter_run_test, a_plain_accounts_printer_is_installed_by_the_service) {
  new_model(1);
  ASSERT_EQ(platform::service_start("orvantisservice", SERVICE_EXE, {}, 60000), 0);
  setenv("PLATFORM_ADMIN", "0", 1);
  g_os->set_user_mode(1);
  add_socket_printer("Served", "127.0.0.1", "9105");
  EXPECT_EQ(wizard->run_result(), 0) << details();
  EXPECT_NE(details().find("Waiting for printer installation"), std::string::npos) << details();
  EXPECT_NE(platform::spool_load().find_printer("Served"), nullptr) << details();
  // the model's own configuration and the new one, named as the service named it
  ASSERT_EQ(prefs->get_config_count(), 2);
  EXPECT_EQ(prefs->get_configs()->get_config(1)->changed, 0);
  setenv("PLATFORM_ADMIN", "1", 1);
  g_os->set_user_mode(0);
  ASSERT_EQ(platform::service_control("orvantisservice", SERVICE_CONTROL_STOP), 0);
  EXPECT_TRUE(platform::service_wait_state("orvantisservice", SERVICE_STOPPED, 60000));
}

// A plain account picks an existing local queue of another maker's driver and its Windows
// driver: the wizard leaves the printer description to the service, which writes it from
// the queue's driver and installs the printer; the run's wait for its request ends with
// success and the model opens the description.
TEST_F(addprinter_run_test, a_plain_accounts_windows_printer_gets_its_description_from_the_service) {
  std::string error;
  ASSERT_EQ(platform::add_emulated_printer("name=Office Laser\ndriver=Kalmoor LaserWriter 9\nport=IP_10.0.0.5\n", &error), 0)
      << error;
  new_model(1);
  ASSERT_EQ(platform::service_start("orvantisservice", SERVICE_EXE, {}, 60000), 0);
  setenv("PLATFORM_ADMIN", "0", 1);
  g_os->set_user_mode(1);
  open_wizard(0);
  f()->rb_add_copyconfig->click();
  const int queue = f()->cb_add_copyconfig->findText("Office Laser");
  ASSERT_GE(queue, 0);
  f()->cb_add_copyconfig->setCurrentIndex(queue);
  f()->button_add_continue->click();
  f()->rb_add_windriver->click();
  f()->button_add_continue->click();
  EXPECT_EQ(f()->entry_add_configname->text().toStdString(), "Office Laser (Orvantis)");
  f()->button_add_ok->click();
  EXPECT_EQ(wizard->run_result(), 0) << details();
  std::vector<std::string> descriptions;
  for (const auto &e : std::filesystem::directory_iterator(config_dir()))
    if (e.path().extension() == ".qvp") descriptions.push_back(e.path().filename());
  EXPECT_EQ(descriptions.size(), 1u);
  setenv("PLATFORM_ADMIN", "1", 1);
  g_os->set_user_mode(0);
  ASSERT_EQ(platform::service_control("orvantisservice", SERVICE_CONTROL_STOP), 0);
  EXPECT_TRUE(platform::service_wait_state("orvantisservice", SERVICE_STOPPED, 60000));
  prefs_class admin;
  ASSERT_EQ(admin.open(1, 0, 0), 0);
  int index = -1;
  for (int i = 0; i < admin.get_config_count(); ++i)
    if (std::string(admin.get_configs()->get_config(i)->name) == "Office Laser (Orvantis)") index = i;
  ASSERT_GE(index, 0);
  ASSERT_EQ(admin.select_config(index), 0);
  EXPECT_STREQ(admin.get_reader()->get_printer_name(), "Kalmoor LaserWriter 9");
}

// Cancel during the wait for an accepted request ends only the wait: the service goes on
// and installs the printer, and the new configuration stays in the program's list.
TEST_F(addprinter_run_test, cancel_during_the_service_wait_keeps_the_printer_listed) {
  new_model(1);
  ASSERT_EQ(platform::service_start("orvantisservice", SERVICE_EXE, {}, 60000), 0);
  setenv("PLATFORM_ADMIN", "0", 1);
  g_os->set_user_mode(1);
  // Cancel as soon as the wait for the service starts, before its first look at the status
  QTimer cancel;
  QObject::connect(&cancel, &QTimer::timeout, [&] {
    if (details().find("Waiting for printer installation") == std::string::npos ||
        !f()->button_add_cancel->isEnabled())
      return;
    cancel.stop();
    f()->button_add_cancel->click();
  });
  cancel.start(5);
  add_socket_printer("Going on", "127.0.0.1", "9106");
  EXPECT_EQ(wizard->run_result(), RES_CANCELLED) << details();
  EXPECT_NE(details().find("the background service goes on"), std::string::npos) << details();
  for (const std::string &q : questions) EXPECT_EQ(q.find("Printer setup failed!"), std::string::npos) << q;
  ASSERT_EQ(prefs->get_config_count(), 2);
  EXPECT_STREQ(prefs->get_config_strval(1, QVI_NAME), "Going on");
  EXPECT_TRUE(wait_until([] { return platform::spool_load().find_printer("Going on") != nullptr; })) << details();
  setenv("PLATFORM_ADMIN", "1", 1);
  g_os->set_user_mode(0);
  ASSERT_EQ(platform::service_control("orvantisservice", SERVICE_CONTROL_STOP), 0);
  EXPECT_TRUE(platform::service_wait_state("orvantisservice", SERVICE_STOPPED, 60000));
}

}  // namespace
