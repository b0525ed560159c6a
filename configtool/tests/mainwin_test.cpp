// test-labels: configtool
// The main window: its form against the form table, the command line, the printer table
// with its connection and status columns, deleting, the printer user interface's
// commands and leaving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "configtool/config_messages.h"
#include "configtool/tests/support/window_fixture.h"
#include "core/os/core.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "platform/win32.h"
#include "tools/testsupport/form_walker.h"
#include "ui_window_main.h"

namespace {

using configtest::window_test;

QImage picture(const QIcon &icon) { return icon.pixmap(32, 32).toImage(); }
QImage picture(const char *resource) { return picture(QIcon(resource)); }

// every object of the form table is built with its class, parent, place, texts, icons and
// shortcuts, and the program's window is built from that form
TEST_F(window_test, the_window_is_built_from_its_form_table) {
  QString error;
  const QJsonObject table = formtest::load_table(FORMS_DIR "/window_main.json", &error);
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  QMainWindow form;
  Ui::window_main ui;
  ui.setupUi(&form);
  formtest::walker w;
  w.top = &form;
  w.walk_form(table);
  EXPECT_TRUE(w.faults.isEmpty()) << w.faults.join("\n").toStdString();
  EXPECT_EQ(w.names.size(), 24);
  mainwin_class win;
  for (const QString &name : w.names)
    if (form.findChild<QObject *>(name)) {
      EXPECT_NE(win.findChild<QObject *>(name), nullptr) << name.toStdString();
    }
  // the program's window keeps the form's shortcuts
  EXPECT_EQ(win.findChild<QToolButton *>("tb_main_default")->shortcut(), QKeySequence("Q"));
  EXPECT_EQ(win.findChild<QToolButton *>("tb_main_monitor")->shortcut(), QKeySequence("Media Play"));
}

TEST_F(window_test, without_arguments_the_window_opens_on_the_selected_printer) {
  new_model(3);
  prefs->select_config(1);
  mainwin_class *win = new_window();
  EXPECT_TRUE(win->isVisible());
  // 600 x 400, or as wide as the buttons need
  EXPECT_EQ(win->size(), QSize(600, 400).expandedTo(win->minimumSizeHint()));
  EXPECT_EQ(win->windowTitle(), "Orvantis");
  EXPECT_FALSE(win->form()->tb_main_screentestpage->isVisible());
  EXPECT_TRUE(win->form()->tb_main_prefs->isVisible());
  QTableWidget *t = win->form()->table_main_printers;
  EXPECT_EQ(t->rowCount(), 3);
  EXPECT_EQ(t->columnCount(), 5);
  EXPECT_TRUE(t->isColumnHidden(1));
  EXPECT_EQ(t->horizontalHeaderItem(4)->text(), "Connection");
  EXPECT_EQ(t->currentRow(), 1);
  EXPECT_EQ(prefs->get_selected_config(), 1);
  EXPECT_EQ(t->item(2, 1)->text().toStdString(), prefs->get_config_strval(2, QVI_SHORT));
  EXPECT_EQ(t->item(2, 2)->text().toStdString(), prefs->get_config_strval(2, QVI_NAME));
  EXPECT_FALSE(t->item(0, 2)->flags() & Qt::ItemIsEditable);
  // the machine has no Ghostscript: a warning with the lookup's code, and the window stays
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("No postscript interpreter was found!"), std::string::npos);
  EXPECT_NE(questions[0].find("Code: "), std::string::npos);
  EXPECT_TRUE(win->status_watcher()->files().contains(QString::fromStdString(config_dir() + "/status.cfg")));
  // a picture of the window for a person to look at
  const char *binary = getenv("ORV_BINARY_ROOT");
  std::string shots = std::string(binary ? binary : ".") + "/configtool/screenshots";
  std::filesystem::create_directories(shots);
  EXPECT_TRUE(win->grab().save(QString::fromStdString(shots + "/main-window.png")));
  // a selection past the end becomes the first configuration
  prefs->select_config(0);
  prefs->get_configs()->delete_config(2);
  prefs->get_configs()->delete_config(1);
  prefs->selected = 1;
  new_window();
  EXPECT_EQ(prefs->get_selected_config(), 0);
}

// The command line decides whether the window opens or one task runs with it hidden.
TEST_F(window_test, the_command_line) {
  struct row {
    QStringList args;
    bool visible;
    int selected;     // -1: not looked at
    int exit_code;
    std::vector<std::string> calls;
    const char *asked;  // a part of the one message asked, or null for none
  } rows[] = {
      {{}, true, 0, 0, {}, nullptr},
      // two configurations of one short name: the later one
      {{"--printer=qvSAME"}, true, 2, 0, {}, nullptr},
      {{"--printer=qv2", "--toolbox"}, false, 1, 0, {"toolbox 1"}, nullptr},
      {{"--printer=qv2", "--other"}, true, 1, 0, {}, nullptr},
      {{"--printer"}, false, -1, 2, {}, "--printer=SHORTNAME"},
      {{"--printer="}, false, -1, 2, {}, "--printer=SHORTNAME"},
      {{"--printer=qv99"}, false, -1, 1, {}, "Printer not found: qv99"},
      {{"/data/My Paper.ovprofile"}, false, -1, 0, {"addprofile /data/My Paper.ovprofile"}, nullptr},
      {{"/data/My Paper.OVPROFILE"}, true, -1, 0, {}, nullptr},
      {{"--update"}, false, -1, 0, {"addprinter 6"}, nullptr},
      {{"--uninstall"}, false, -1, 0, {"addprinter 6"}, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args.join(' ').toStdString());
    new_model(3);
    configfile_class *list = prefs->get_configs();
    ASSERT_STREQ(list->get_config(1)->short_name, "qv2");
    snprintf(list->get_config(0)->short_name, sizeof list->get_config(0)->short_name, "qvSAME");
    snprintf(list->get_config(2)->short_name, sizeof list->get_config(2)->short_name, "qvSAME");
    dialogs.calls.clear();
    questions.clear();
    QStringList args{"OrvantisConfig"};
    args << r.args;
    mainwin_class *win = new_window(args);
    settle();
    EXPECT_EQ(win->isVisible(), r.visible);
    if (r.selected >= 0) {
      EXPECT_EQ(prefs->get_selected_config(), r.selected);
    }
    EXPECT_EQ(win->exit_code(), r.exit_code);
    EXPECT_EQ(dialogs.calls, r.calls);
    // the window that opens asks about the missing Ghostscript only
    std::vector<std::string> asked = questions;
    if (r.visible && !asked.empty() && asked[0].find("postscript") != std::string::npos) asked.erase(asked.begin());
    if (r.asked) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_NE(asked[0].find(r.asked), std::string::npos) << asked[0];
    } else {
      EXPECT_TRUE(asked.empty()) << asked[0];
    }
    if (r.args.value(0) == "--update") {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(list->get_config(i)->changed, 1) << i;
    }
    if (r.args.value(0) == "--uninstall") {
      EXPECT_EQ(prefs->get_config_count(), 0);
    }
    if (r.exit_code == 1) {
      EXPECT_NE(log_text().find("quillverse: printer not found"), std::string::npos);
    }
  }
}

// "--update" skips a configuration that cannot be selected; "--uninstall" of nothing
// still updates; neither runs without administrator rights.
TEST_F(window_test, update_and_uninstall_edge_cases) {
  new_model(3);
  configfile_class *list = prefs->get_configs();
  snprintf(list->get_config(1)->driver, sizeof list->get_config(1)->driver, "No_Such_Printer");
  new_window({"OrvantisConfig", "--update"});
  settle();
  EXPECT_EQ(list->get_config(0)->changed, 1);
  EXPECT_EQ(list->get_config(1)->changed, 0);
  EXPECT_EQ(list->get_config(2)->changed, 1);

  new_model(0);
  dialogs.calls.clear();
  new_window({"OrvantisConfig", "--uninstall"});
  settle();
  EXPECT_EQ(dialogs.calls, std::vector<std::string>{"addprinter 6"});

  for (const char *command : {"--update", "--uninstall"}) {
    new_model(2);
    setenv("PLATFORM_ADMIN", "0", 1);
    g_os->set_user_mode(1);
    dialogs.calls.clear();
    questions.clear();
    mainwin_class *win = new_window({"OrvantisConfig", command});
    settle();
    EXPECT_EQ(win->exit_code(), 1) << command;
    EXPECT_TRUE(dialogs.calls.empty()) << command;
    ASSERT_EQ(questions.size(), 1u) << command;
    EXPECT_NE(questions[0].find("needs administrator rights"), std::string::npos);
    EXPECT_EQ(prefs->get_config_count(), 2);
    EXPECT_EQ(prefs->get_configs()->get_config(0)->changed, 0);
  }
}

TEST_F(window_test, the_connection_column) {
  new_model(6);
  configfile_class *list = prefs->get_configs();
  struct row {
    int type;
    const char *redirect;
    const char *expected;
  } rows[] = {
      {PORT_URI, "", "ipp://printer.local/ipp/print"},
      {PORT_SMB, "", "\\\\server\\Photo"},
      {PORT_REMOTE, "", "LPR server/Photo"},
      {PORT_SOCKET, "", "TCP server:9100"},
      {PORT_IPP, "", "http://server:631/Photo"},
      // a redirect queue whatever the port type
      {PORT_SOCKET, "Office Laser", "=> Office Laser"},
  };
  for (int i = 0; i < 6; ++i) {
    config_class *c = list->get_config(i);
    c->port = rows[i].type;
    snprintf(c->redirectqueue, sizeof c->redirectqueue, "%s", rows[i].redirect);
    snprintf(c->remoteuri, sizeof c->remoteuri, "ipp://printer.local/ipp/print");
    snprintf(c->remoteserver, sizeof c->remoteserver, "server");
    snprintf(c->remoteprinter, sizeof c->remoteprinter, "Photo");
    snprintf(c->remotesocket, sizeof c->remotesocket, "9100");
    snprintf(c->devicename, sizeof c->devicename, "qvu:Epson Stylus Photo 1400");
  }
  mainwin_class *win = new_window();
  QTableWidget *t = win->form()->table_main_printers;
  for (int i = 0; i < 6; ++i) {
    prefs->select_config(i);
    ASSERT_EQ(prefs->get_item_value(QVI_PORTTYPE), rows[i].type) << i;
    EXPECT_EQ(t->item(i, 4)->text().toStdString(), rows[i].expected) << i;
  }
}

// An administrator sees the Changed marks; another account the status file's state.
TEST_F(window_test, status_icons_and_tooltips) {
  new_model(4);
  configfile_class *list = prefs->get_configs();
  list->get_config(1)->changed = 1;
  prefs->set_default_config(0);
  std::string names[4];
  for (int i = 0; i < 4; ++i) names[i] = prefs->get_config_strval(i, QVI_SHORT);
  prefs->update_status_file();
  prefs->set_status(names[0].c_str(), 1, 0, "");
  prefs->set_status(names[1].c_str(), 1, 0, "");
  prefs->set_status(names[2].c_str(), 6, 0, "");
  prefs->set_status(names[2].c_str(), 8, 0, "Port <b>KALM_USB1</b> is missing");

  mainwin_class *win = new_window();
  QTableWidget *t = win->form()->table_main_printers;
  EXPECT_TRUE(t->item(0, 0)->icon().isNull());
  EXPECT_EQ(picture(t->item(1, 0)->icon()), picture(":/images/installing.png"));
  EXPECT_EQ(t->item(1, 0)->toolTip(), "Printer installation in progress");
  EXPECT_TRUE(t->item(2, 0)->icon().isNull());

  setenv("PLATFORM_ADMIN", "0", 1);
  win->update_printer_table();
  EXPECT_EQ(picture(t->item(0, 0)->icon()), picture(":/images/defaultok.png"));
  EXPECT_EQ(picture(t->item(1, 0)->icon()), picture(":/images/setupok.png"));
  EXPECT_NE(picture(":/images/defaultok.png"), picture(":/images/setupok.png"));
  EXPECT_EQ(t->item(1, 0)->toolTip(), "Printer setup complete");
  EXPECT_EQ(picture(t->item(2, 0)->icon()), picture(":/images/setupfailed.png"));
  // the message below the failure text, shown as it stands
  QString tip = t->item(2, 0)->toolTip();
  EXPECT_EQ(tip.toStdString(), "Printer installation failed!\r\n\r\nPort <b>KALM_USB1</b> is missing");
  EXPECT_FALSE(Qt::mightBeRichText(tip));
  EXPECT_TRUE(t->item(3, 0)->icon().isNull());
  EXPECT_EQ(t->item(3, 0)->toolTip(), "");

  // a change of the status file reaches the icons once the event loop runs
  prefs->set_status(names[3].c_str(), 4, 0, "");
  for (int i = 0; i < 100 && t->item(3, 0)->icon().isNull(); ++i) settle(20);
  EXPECT_EQ(picture(t->item(3, 0)->icon()), picture(":/images/installing.png"));
  prefs->set_status(names[3].c_str(), 1, 0, "");
  for (int i = 0; i < 100 && picture(t->item(3, 0)->icon()) != picture(":/images/setupok.png"); ++i) settle(20);
  EXPECT_EQ(picture(t->item(3, 0)->icon()), picture(":/images/setupok.png"));
}

TEST_F(window_test, deleting_a_configuration) {
  new_model(3);
  mainwin_class *win = new_window();
  questions.clear();
  std::string last = prefs->get_config_strval(2, QVI_NAME);
  prefs->select_config(2);
  answers = {IDCANCEL};
  win->on_tb_main_delete_clicked();
  EXPECT_EQ(prefs->get_config_count(), 3);
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("Delete the selected printer configuration?\n\n" + last), std::string::npos);
  // the last of three: the new last one is selected
  answers = {IDOK};
  win->on_tb_main_delete_clicked();
  EXPECT_EQ(prefs->get_config_count(), 2);
  EXPECT_EQ(prefs->get_selected_config(), 1);
  EXPECT_EQ(win->form()->table_main_printers->rowCount(), 2);
  EXPECT_EQ(dialogs.calls, std::vector<std::string>{"addprinter 2"});
  // the first of two: the next one moves up and stays selected
  std::string second = prefs->get_config_strval(1, QVI_NAME);
  prefs->select_config(0);
  answers = {IDOK};
  win->on_tb_main_delete_clicked();
  EXPECT_EQ(prefs->get_selected_config(), 0);
  EXPECT_EQ(prefs->get_config_strval(0, QVI_NAME), second);
  answers = {IDOK};
  win->on_tb_main_delete_clicked();
  EXPECT_EQ(prefs->get_config_count(), 0);
  EXPECT_EQ(win->form()->table_main_printers->rowCount(), 0);
  // nothing left: no question
  questions.clear();
  win->on_tb_main_delete_clicked();
  EXPECT_TRUE(questions.empty());
}

class printer_ui_test : public window_test {
 protected:
  void SetUp() override {
    window_test::SetUp();
    char system[OS_PATH_SIZE];
    win_get_system_directory(system);
    std::filesystem::create_directories(system);
    std::filesystem::copy_file(PRINTUI_EXE, std::string(system) + "/rundll32");
  }
  // the recorded starts, each its argument vector
  std::vector<std::vector<std::string>> recorded(size_t wanted) {
    std::vector<std::vector<std::string>> starts;
    for (int i = 0; i < 500; ++i) {
      starts.clear();
      std::stringstream in(orvtest::read_file(root + "/printui/commands.log"));
      for (std::string line; std::getline(in, line);) {
        std::vector<std::string> args;
        std::stringstream fields(line);
        for (std::string f; std::getline(fields, f, '\t');) args.push_back(platform::percent_unescape(f));
        starts.push_back(args);
      }
      if (starts.size() >= wanted) break;
      usleep(10000);
    }
    return starts;
  }
};

// The name goes whole as one argument, however it is spelt; "/y" makes the printer the
// machine's default printer.
TEST_F(printer_ui_test, the_printer_commands_pass_the_name_as_one_argument) {
  new_model(2);
  const std::string name = "He said \"Photo\" & <b>left</b>  %s " + std::string(20, 'n');
  prefs->select_config(1);
  prefs->set_item_strval(QVI_NAME, name.c_str());
  prefs->store_config(0);
  ASSERT_EQ(platform::spool_modify([&](platform::spool_state &st) -> DWORD {
              platform::spool_printer p;
              p.name = name;
              st.printers.push_back(p);
              return ERROR_SUCCESS;
            }),
            static_cast<DWORD>(ERROR_SUCCESS));
  mainwin_class *win = new_window();
  prefs->select_config(1);
  win->on_tb_main_configure_clicked();
  auto starts = recorded(1);
  win->on_tb_main_monitor_clicked();
  starts = recorded(2);
  win->on_tb_main_default_clicked();
  starts = recorded(3);
  ASSERT_EQ(starts.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(starts[i], (std::vector<std::string>{"printui.dll,PrintUIEntry", "/n", name, i == 0 ? "/e" : i == 1 ? "/o" : "/y"}));
  }
  EXPECT_EQ(prefs->get_default_config(), 1);
  WCHAR buffer[300];
  DWORD size = 300;
  for (int i = 0; i < 200 && !GetDefaultPrinterW(buffer, &size); ++i, size = 300) usleep(10000);
  EXPECT_EQ(platform::wide_to_utf8(buffer), name);

  // without a printer: the warning, and nothing starts
  new_model(0);
  win = new_window();
  questions.clear();
  win->on_tb_main_configure_clicked();
  win->on_tb_main_default_clicked();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_NE(questions[0].find("No printer is selected!"), std::string::npos);
  usleep(200000);
  EXPECT_EQ(recorded(3).size(), 3u);
}

// Leaving with configurations not updated asks first; a cancel keeps the window open,
// from the Exit button and from closing the window alike.
TEST_F(window_test, leaving_asks_about_changed_configurations) {
  new_model(3);
  mainwin_class *win = new_window();
  win->on_tb_main_exit_clicked();
  questions.clear();
  EXPECT_TRUE(dialogs.calls.empty());
  prefs->get_configs()->get_config(1)->changed = 1;
  answers = {IDCANCEL};
  win->on_tb_main_exit_clicked();
  EXPECT_TRUE(win->isVisible());
  answers = {IDCANCEL};
  EXPECT_FALSE(win->close());
  EXPECT_TRUE(win->isVisible());
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_NE(questions[1].find("Not all printer configurations have been updated."), std::string::npos);
  EXPECT_TRUE(dialogs.calls.empty());
  answers = {IDOK};
  EXPECT_TRUE(win->close());
  EXPECT_FALSE(win->isVisible());
  EXPECT_EQ(dialogs.calls, std::vector<std::string>{"addprinter 5"});
}

TEST_F(window_test, labels_come_from_the_locale_file) {
  std::filesystem::create_directories(install_dir() + "/locale");
  orvtest::write_file(install_dir() + "/locale/orvantis_en.loc",
                      "[xqvsetup_widgets]\ntb_main_setup=\"Bearbeiten\",\"Drucker bearbeiten\"\n"
                      "tb_main_page=\"Größen\"\ntvl_connection=\"Anschluss\"\n"
                      "[xqvsetup_strings]\nmessage_noprinter=\"Kein Drucker\"\n");
  locale_class file;
  ASSERT_EQ(file.open("en", 0), 0);
  locale_ref_set(&locale, &file);
  new_model(1);
  mainwin_class *win = new_window();
  EXPECT_EQ(win->form()->tb_main_edit->text(), "Bearbeiten");
  EXPECT_EQ(win->form()->tb_main_edit->toolTip(), "Drucker bearbeiten");
  EXPECT_EQ(win->form()->tb_main_sizes->text(), QString::fromUtf8("Größen"));
  EXPECT_EQ(win->form()->tb_main_add->text(), "Add");
  EXPECT_EQ(win->form()->table_main_printers->horizontalHeaderItem(4)->text(), "Anschluss");
  // a message from the setup texts, or its default
  questions.clear();
  locale_show_message(&locale, "message_noprinter", "No printer.");
  locale_show_message(&locale, "message_custom", "Default text");
  EXPECT_EQ(questions, (std::vector<std::string>{"Orvantis: Kein Drucker", "Orvantis: Default text"}));
  window.reset();
  locale = nullptr;
}

// Page sizes: a cancel drops the edits; accepted outside user mode they are stored with
// the configuration marked changed, while the model writes no configuration file.
TEST_F(window_test, the_page_sizes_road) {
  new_model(1);
  mainwin_class *win = new_window();
  prefs->set_item_strval(QVI_NAME, "Edited");
  dialogs.result = QDialog::Rejected;
  win->on_tb_main_sizes_clicked();
  EXPECT_STRNE(prefs->get_item_strval(QVI_NAME), "Edited");
  dialogs.result = QDialog::Accepted;
  win->on_tb_main_sizes_clicked();
  EXPECT_EQ(prefs->get_configs()->get_config(0)->changed, 1);
  EXPECT_FALSE(std::filesystem::exists(config_dir() + "/quillverse.cfg"));
  EXPECT_EQ(prefs->get_no_write(), 0);
  EXPECT_EQ(dialogs.calls, (std::vector<std::string>{"pagesizes", "pagesizes"}));
}

}  // namespace
