// test-labels: addprinter
// The add/edit printer wizard on a fresh machine: its form, the mapping between the
// connection choices and the configuration, driver autodetection, manufacturer groups and
// the model search, a printer plugged in while the wizard is open, and the connection
// test against a loopback listener, a closed port and an unknown host.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "configtool/addprinter.h"
#include "configtool/tests/support/wizard_fixture.h"
#include "core/os/core.h"
#include "platform/answers.h"
#include "platform/devices.h"
#include "platform/spooler.h"
#include "platform/win32.h"
#include "ui_window_addprinter.h"

namespace {

using configtest::wizard_test;

// Drives the wizard dialog through its real widgets and checks what ends up in the configuration
// items, the list of configurations and the dialog itself. The base fixture supplies the shared
// state: new_model makes the model behind prefs with a given number of configurations, open_wizard
// opens the dialog on it (0 adds, 1 edits the selected configuration), and f() reaches the form's
// widgets. Choices and field edits go from widget to prefs while the dialog is open;
// connection2prefs writes the connection as a whole, and the edit mode reads it back the other
// way. Anything the model has to know from the start, such as extra printer models or an emulated
// printer, is set up before new_model.
class addprinter_test : public wizard_test {
 protected:
  // Matches the exact name in the model's own driver list, so expected values don't depend on the
  // order of that list. An absent name gives -1, which is also what autodetection returns for no
  // match.
  int driver_index(const char *name) const {
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (strcmp(prefs->get_driver(i)->name, name) == 0) return i;
    return -1;
  }
  // the selected configuration with these texts, stored
  void set_texts(std::initializer_list<std::pair<int, const char *>> texts, int port_type) {
    // The items are changed in the working copy first and stored last, so the caller has to select
    // the target configuration beforehand.
    prefs->set_item_value(QVI_PORTTYPE, port_type);
    for (const auto &t : texts) prefs->set_item_strval(t.first, t.second);
    prefs->store_config(0);
  }
  // a printers list of the installation with these extra models (on the Epson description)
  void add_models(const std::vector<std::string> &models) {
    std::string text = orvtest::read_file(install_dir() + "/printers/printers.lst");
    // The position in the vector is appended to a 7 to keep the numbers distinct: the first model
    // gets 70, the tenth 79, the eleventh 710. The sections go behind the existing ones, so the
    // models already in the list stay available.
    for (const std::string &m : models) text += "\n[" + m + "]\nNumber=7" + std::to_string(&m - &models[0]) + "\nDriver=Epson_StylusPhoto1400\n";
    orvtest::write_file(install_dir() + "/printers/printers.lst", text);
  }
};

TEST_F(addprinter_test, the_wizard_is_built_from_its_form_table) {
  // Faults come back as a list and are joined by line breaks, so a failure prints them all; an
  // empty string means the built form agrees with its table.
  EXPECT_EQ(configtest::form_faults<Ui::window_addprinter>(FORMS_DIR "/window_addprinter.json").join("\n").toStdString(), "");
  new_model(1);
  open_wizard(0);
  // the password is typed masked
  EXPECT_EQ(f()->entry_add_password->echoMode(), QLineEdit::Password);
  EXPECT_EQ(wizard->windowTitle().toStdString(), "Orvantis - add / edit printer");
  EXPECT_EQ(f()->entry_add_searchmodel->placeholderText().toStdString(), "Search");
  EXPECT_FALSE(f()->rb_add_attached->icon().isNull());
  EXPECT_FALSE(f()->button_add_ok->icon().isNull());
  // isVisibleTo asks whether the widget would show if the wizard did, so the result doesn't depend
  // on the dialog being on the screen. The casts give the braced list one element type, which the
  // loop needs.
  for (QWidget *w : {static_cast<QWidget *>(f()->label_add_monitor), static_cast<QWidget *>(f()->entry_add_shortname),
                     static_cast<QWidget *>(f()->browse_add_progress)})
    EXPECT_FALSE(w->isVisibleTo(wizard.get())) << w->objectName().toStdString();
}

// The add mode inserts a new configuration, pages go 0, 1, 2 and back; Cancel removes it.
TEST_F(addprinter_test, pages_of_the_add_mode_and_cancel) {
  // The second of two configurations is selected so that the end of the test can tell a restored
  // selection (1) from a plain reset to 0. The count goes from 2 to 3 on opening and back to 2 on
  // cancel.
  new_model(2);
  prefs->select_config(1);
  open_wizard(0);
  EXPECT_EQ(prefs->get_config_count(), 3);
  auto shown = [&](QWidget *w) { return w->isVisibleTo(wizard.get()); };
  EXPECT_EQ(wizard->current_page(), 0);
  EXPECT_TRUE(shown(f()->frame_add_type));
  EXPECT_FALSE(shown(f()->frame_add_driver));
  EXPECT_FALSE(shown(f()->button_add_ok));
  // no printer attached: the attached kind cannot go on
  EXPECT_EQ(wizard->connection_kind(), 1);
  EXPECT_TRUE(shown(f()->label_add_attachnow));
  EXPECT_FALSE(f()->button_add_continue->isEnabled());
  f()->rb_add_other->click();
  EXPECT_TRUE(shown(f()->frame_add_other));
  EXPECT_FALSE(shown(f()->frame_add_attachedprinter));
  EXPECT_TRUE(f()->button_add_continue->isEnabled());
  // a network printer starts as an LPR queue, with its test button
  EXPECT_EQ(prefs->get_item_value(QVI_PORTTYPE), PORT_REMOTE);
  EXPECT_TRUE(shown(f()->button_add_test));
  EXPECT_FALSE(shown(f()->entry_add_uri));
  f()->button_add_continue->click();
  EXPECT_EQ(wizard->current_page(), 1);
  EXPECT_TRUE(shown(f()->frame_add_driver));
  EXPECT_FALSE(shown(f()->frame_add_drivertype));
  f()->button_add_continue->click();
  EXPECT_EQ(wizard->current_page(), 2);
  EXPECT_TRUE(shown(f()->frame_add_name));
  EXPECT_TRUE(shown(f()->button_add_ok));
  f()->button_add_back->click();
  EXPECT_EQ(wizard->current_page(), 1);
  // Cancelling from page 1, after having been on page 2, has to undo the insertion just as it
  // would from the first page.
  EXPECT_EQ(wizard->cancel(), 1);
  EXPECT_EQ(prefs->get_config_count(), 2);
  EXPECT_EQ(prefs->get_selected_config(), 1);
}

// prefs2connection and connection2prefs for every connection kind and port type.
TEST_F(addprinter_test, connection_choices_and_the_configuration) {
  std::string error;
  // The last row needs this queue: its name makes the connection an existing printer, and its port
  // and monitor are what connection2prefs must copy into the configuration. It is added before the
  // model opens, and the count of 1 below confirms that the model found it.
  ASSERT_EQ(platform::add_emulated_printer("name=Office Laser\ndriver=HP Universal\nport=LPT1:\nmonitor=Standard Monitor", &error), 0) << error;
  new_model(1);
  ASSERT_EQ(prefs->get_temp_config_count(), 1);
  struct row {
    const char *case_name;
    int port_type;
    std::vector<std::pair<int, const char *>> texts;
    // 0 is an existing printer, 2 a local port and 3 a network or other connection. Kind 1, an
    // attached printer, has no row here.
    int kind;
    int local_offset;  // local port = device count + this, -1: not looked at
    // Null where the row doesn't look at the value.
    const char *server, *printer;
  } rows[] = {
      {"share", PORT_URI, {{QVI_REDIRECTQUEUE, "\\\\host\\queue"}}, 3, -1, "host", "queue"},
      {"share without the second backslash", PORT_URI,
       {{QVI_REMOTESERVER, "old"}, {QVI_REMOTEPRINTER, "oldq"}, {QVI_REDIRECTQUEUE, "\\\\hostonly"}}, 3, -1, "old", "oldq"},
      {"parallel port", PORT_URI, {{QVI_REDIRECTQUEUE, ""}, {QVI_REMOTEURI, "/dev/lp1"}}, 2, 1, nullptr, nullptr},
      {"first parallel port", PORT_DEVICE, {{QVI_DEVICENAME, "parallel:/dev/lp0"}}, 2, 0, nullptr, nullptr},
      {"usb", PORT_URI, {{QVI_REMOTEURI, "usb://Epson/Stylus"}}, 2, 2, nullptr, nullptr},
      {"other URI", PORT_URI, {{QVI_REMOTEURI, "lpd://host/q"}}, 3, -1, nullptr, nullptr},
      {"socket", PORT_SOCKET, {{QVI_REMOTESERVER, "10.0.0.9"}, {QVI_REMOTESOCKET, "9100"}}, 3, -1, "10.0.0.9", nullptr},
      {"existing printer", PORT_URI, {{QVI_REDIRECTQUEUE, "Office Laser"}}, 0, -1, nullptr, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.case_name);
    prefs->select_config(0);
    // The queue name is blanked before the row's own texts go in. Otherwise the queue of an
    // earlier row, such as "\\host\queue", could decide the kind of a row that sets just a URI or
    // a device name.
    set_texts({{QVI_REDIRECTQUEUE, ""}}, r.port_type);
    std::vector<std::pair<int, const char *>> texts = r.texts;
    for (const auto &t : texts) prefs->set_item_strval(t.first, t.second);
    prefs->store_config(0);
    open_wizard(1);
    // The edit mode starts on page 3, not on page 0 as the add mode does.
    EXPECT_EQ(wizard->current_page(), 3);
    EXPECT_EQ(wizard->connection_kind(), r.kind);
    // Local ports are numbered after the devices in one common index: /dev/lp0 is the device count
    // itself, /dev/lp1 one more and USB two more. With three devices, /dev/lp1 would be 4.
    int devices = prefs->get_itemval_count(QVI_DEVICE);
    if (r.local_offset >= 0) {
  EXPECT_EQ(wizard->local_port_index(), devices + r.local_offset);
}
    // "\\host\queue" is split at the backslash after the host into "host" and "queue".
    // "\\hostonly" has no such backslash, so the server and printer stored before, "old" and
    // "oldq", must survive.
    if (r.server) {
  EXPECT_STREQ(prefs->get_item_strval(QVI_REMOTESERVER), r.server);
}
    if (r.printer) {
  EXPECT_STREQ(prefs->get_item_strval(QVI_REMOTEPRINTER), r.printer);
}
    // and back into the configuration
    wizard->connection2prefs();
    // What is written back follows the kind, not the port type the row started with.
    switch (r.kind) {
      case 0:
        EXPECT_EQ(prefs->get_item_value(QVI_PORTTYPE), PORT_URI);
        EXPECT_STREQ(prefs->get_item_strval(QVI_REDIRECTQUEUE), "Office Laser");
        // The port of the chosen queue travels in the URI item, while the queue name stays in its
        // own item.
        EXPECT_STREQ(prefs->get_item_strval(QVI_REMOTEURI), "LPT1:");
        EXPECT_STREQ(prefs->get_item_strval(QVI_REDIRECTMONITOR), "Standard Monitor");
        EXPECT_EQ(f()->label_add_port->text().toStdString(), "LPT1:");
        break;
      case 2:
        // A local port comes back as PORT_DEVICE even if the row stored it as PORT_URI, as
        // "parallel port" does. The device name is the bare path: "parallel:/dev/lp0" returns as
        // "/dev/lp0".
        EXPECT_EQ(prefs->get_item_value(QVI_PORTTYPE), PORT_DEVICE);
        EXPECT_STREQ(prefs->get_item_strval(QVI_REDIRECTQUEUE), "");
        if (r.local_offset == 1) {
  EXPECT_STREQ(prefs->get_item_strval(QVI_DEVICENAME), "/dev/lp1");
}
        if (r.local_offset == 0) {
  EXPECT_STREQ(prefs->get_item_strval(QVI_DEVICENAME), "/dev/lp0");
}
        break;
      case 3:
        // A share's queue name is put together again from its two parts, so the second row gives
        // "\\old\oldq" and no longer "\\hostonly". The join needs both texts to be non-null, which
        // holds for the two share rows; other network connections must leave the queue name empty.
        if (prefs->get_item_value(QVI_PORTTYPE) == PORT_SMB)
          EXPECT_EQ(std::string(prefs->get_item_strval(QVI_REDIRECTQUEUE)), std::string("\\\\") + r.server + "\\" + r.printer);
        else
          EXPECT_STREQ(prefs->get_item_strval(QVI_REDIRECTQUEUE), "");
        break;
      default: break;
    }
    // The dialog is destroyed before the next row changes the same prefs and opens a new one.
    wizard.reset();
  }
}

// The kinds as chosen on the connection page: an attached printer's port, a share's queue
// name, and the field texts (UTF-8, trimmed server) going into their items.
TEST_F(addprinter_test, field_edits_keep_their_text) {
  new_model(1);
  open_wizard(0);
  f()->rb_add_other->click();
  // The list of connections starts with port type 1, so its index is the port type minus one.
  f()->cb_add_connection->setCurrentIndex(PORT_SMB - 1);
  EXPECT_EQ(prefs->get_item_value(QVI_PORTTYPE), PORT_SMB);
  const QString server = QString::fromUtf8("  Drucker-Büro ");
  // setText doesn't emit editingFinished, which Qt sends when the user presses Enter or leaves the
  // field. The test emits it by hand; without it the text would stay in the widget and not reach
  // the item.
  f()->entry_add_server->setText(server);
  Q_EMIT f()->entry_add_server->editingFinished();
  f()->entry_add_printer->setText(QString::fromUtf8("Farbdrucker Größe A3"));
  Q_EMIT f()->entry_add_printer->editingFinished();
  EXPECT_EQ(f()->entry_add_server->text(), QString::fromUtf8("Drucker-Büro"));
  EXPECT_STREQ(prefs->get_item_strval(QVI_REMOTESERVER), "Drucker-Büro");
  // The trimmed server and the printer name are joined into the queue name; spaces inside the
  // printer name are kept.
  wizard->connection2prefs();
  EXPECT_STREQ(prefs->get_item_strval(QVI_REDIRECTQUEUE), "\\\\Drucker-Büro\\Farbdrucker Größe A3");
  f()->entry_add_configname->setText(QString::fromUtf8("Fotodrucker für Ölbilder"));
  Q_EMIT f()->entry_add_configname->editingFinished();
  EXPECT_STREQ(prefs->get_item_strval(QVI_NAME), "Fotodrucker für Ölbilder");
  // Refilling the form from the configuration shows that the umlauts survive the way back as well.
  wizard->update_window();
  EXPECT_EQ(f()->entry_add_configname->text(), QString::fromUtf8("Fotodrucker für Ölbilder"));
  f()->entry_add_password->setText("s3cret");
  Q_EMIT f()->entry_add_password->editingFinished();
  EXPECT_STREQ(prefs->get_item_strval(QVI_REMOTEPASSWORD), "s3cret");
  // The password has to reach its item but must not appear in the log.
  EXPECT_EQ(log_text().find("s3cret"), std::string::npos);
}

// "x" stands for a digit on either side; a suffix without digits does not matter; a
// shorter model number is not a prefix of a longer one.
TEST_F(addprinter_test, driver_autodetection) {
  // Added before the model opens, so that driver_index and the autodetection see the same extended
  // list.
  add_models({"HP_DeskJet9x0", "Canon_i150"});
  new_model(0);
  struct row {
    const char *device;
    const char *driver;  // null: none
  } rows[] = {{"EPSON Stylus Photo 1400", "Epson_StylusPhoto1400"},
              {"EPSON Stylus Photo 1400 Series", "Epson_StylusPhoto1400"},
              {"Epson Stylus Photo 1410 (USB)", "Epson_StylusPhoto1410"},
              {"HP DeskJet 970", "HP_DeskJet9x0"},
              {"HP DeskJet 97", nullptr},
              {"Canon i150", "Canon_i150"},
              {"Canon i1500", nullptr},
              {"Canon i15", nullptr},
              {"Brother HL-2030", nullptr},
              {"", nullptr}};
  for (const row &r : rows) {
    // Case and separators don't count, so "EPSON Stylus Photo 1400" finds "Epson_StylusPhoto1400".
    // In "HP DeskJet 970" the 7 fills the x of 9x0, while "HP DeskJet 97" is one digit short.
    // "Canon i1500" begins with i150 but goes on with another digit, so it isn't that model.
    int d = prefs->autodetect_driver(r.device);
    EXPECT_EQ(d, r.driver ? driver_index(r.driver) : -1) << r.device;
  }
}

// Manufacturer groups are as many as the list has; the model table lists a group's
// models that hold every search word, in any case, never the Windows-driver entry.
TEST_F(addprinter_test, eleven_manufacturers_and_the_model_search) {
  const char *makers[] = {"Aurora", "Brightline", "Cobalt", "Delta", "Ember", "Falcon", "Garnet", "Harbor", "Iris", "Juniper", "Kestrel"};
  std::vector<std::string> models;
  for (const char *m : makers) {
    // The part before the underscore becomes the manufacturer group, and the table shows the
    // underscore as a space: "Kestrel_Photo100" is listed under "Kestrel" as "Kestrel Photo100".
    models.push_back(std::string(m) + "_Photo100");
    models.push_back(std::string(m) + "_Office200");
  }
  add_models(models);
  new_model(1);
  open_wizard(0);
  f()->rb_add_other->click();
  f()->button_add_continue->click();
  std::vector<std::string> names;
  for (const auto &g : wizard->manufacturer_groups()) names.push_back(g.name.toStdString());
  for (const char *m : makers) EXPECT_NE(std::find(names.begin(), names.end(), m), names.end()) << m;
  EXPECT_EQ(std::find(names.begin(), names.end(), "Universal"), names.end());
  // Equal counts matter for the next step, which uses a position in the group list as an index
  // into the combo box.
  EXPECT_EQ(f()->cb_add_manufacturer->count(), static_cast<int>(names.size()));
  int kestrel = static_cast<int>(std::find(names.begin(), names.end(), "Kestrel") - names.begin());
  f()->cb_add_manufacturer->setCurrentIndex(kestrel);
  QTableWidget *t = f()->table_add_model;
  ASSERT_EQ(t->rowCount(), 2);
  EXPECT_EQ(t->item(0, 0)->text().toStdString(), "Kestrel Photo100");
  // The hidden second column holds the driver's index, which links a row to its driver even when a
  // search has changed the row numbers.
  EXPECT_TRUE(t->isColumnHidden(1));
  EXPECT_EQ(t->item(1, 1)->text().toInt(), driver_index("Kestrel_Office200"));
  f()->entry_add_searchmodel->setText("oFFiCE 2");
  // Qt emits textEdited for typing but not for setText, so the signal is sent by hand. Both words,
  // "office" and "2", occur in "Kestrel Office200", and Photo100 drops out.
  Q_EMIT f()->entry_add_searchmodel->textEdited("oFFiCE 2");
  ASSERT_EQ(t->rowCount(), 1);
  EXPECT_EQ(t->item(0, 0)->text().toStdString(), "Kestrel Office200");
  // No model holds both words, so the table is empty and there is nothing to continue with. The
  // field itself still reads "oFFiCE 2", which would leave one row: the search goes by the text
  // the signal carries.
  Q_EMIT f()->entry_add_searchmodel->textEdited("office photo");
  EXPECT_EQ(t->rowCount(), 0);
  EXPECT_FALSE(f()->button_add_continue->isEnabled());
  Q_EMIT f()->entry_add_searchmodel->textEdited("");
  EXPECT_EQ(t->rowCount(), 2);
  // the row chosen is the driver
  t->setCurrentCell(1, 0);
  EXPECT_EQ(prefs->get_item_value(QVI_DRIVER), driver_index("Kestrel_Office200"));
}

// A printer plugged in while the wizard waits shows within a second, preselected as new;
// Continue then autodetects its driver.
TEST_F(addprinter_test, a_printer_plugged_in_appears) {
  new_model(1);
  open_wizard(0);
  EXPECT_TRUE(wizard->attached_list().empty());
  // The second part of the device path gives the model and the end of the last part gives the
  // port, which together make the entry "EPSONStylus_Photo_1400 - USB002".
  ASSERT_EQ(platform::add_emulated_device("USBPRINT\\EPSONStylus_Photo_1400\\7&2B&0&USB002", true, ""), 0);
  ASSERT_TRUE(wait_until([&] { return !wizard->attached_list().empty(); }, 5000));
  EXPECT_FALSE(f()->label_add_attachnow->isVisibleTo(wizard.get()));
  EXPECT_TRUE(f()->button_add_continue->isEnabled());
  ASSERT_EQ(f()->cb_add_attachedprinter->count(), 1);
  EXPECT_EQ(f()->cb_add_attachedprinter->currentText().toStdString(), "EPSONStylus_Photo_1400 - USB002");
  // The model's label carries the mark for a new device, while the text in the combo box checked
  // above does not.
  EXPECT_TRUE(strstr(prefs->get_itemval_text(QVI_DEVICELABEL, wizard->attached_device()), "NEW"));
  // The port is already in the configuration without a click, because the new printer was
  // preselected.
  EXPECT_STREQ(prefs->get_item_strval(QVI_REMOTEURI), "USB002");
  f()->button_add_continue->click();
  EXPECT_EQ(prefs->get_item_value(QVI_DRIVER), driver_index("Epson_StylusPhoto1400"));
  QTableWidget *t = f()->table_add_model;
  // currentRow is -1 when no row is chosen, and item would then return null for the next check to
  // dereference.
  ASSERT_GE(t->currentRow(), 0);
  EXPECT_EQ(t->item(t->currentRow(), 1)->text().toInt(), driver_index("Epson_StylusPhoto1400"));
}

// The test connects to a loopback listener, fails on a closed port and finds no unknown
// host.
TEST_F(addprinter_test, the_connection_test) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back, so the test can't
  // collide with a service already running.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // No accept is needed: the system completes connections to a listening socket by itself, and the
  // backlog has room for the two that succeed here.
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &length);
  const std::string open_port = std::to_string(ntohs(a.sin_port));
  // A port that nobody listens on is found by binding a second socket, noting its number and
  // closing it. The first socket is still bound at that time, so the two numbers differ.
  int closed = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(closed, reinterpret_cast<sockaddr *>(&b), sizeof b);
  length = sizeof b;
  getsockname(closed, reinterpret_cast<sockaddr *>(&b), &length);
  const std::string closed_port = std::to_string(ntohs(b.sin_port));
  ::close(closed);

  std::vector<std::pair<unsigned, std::string>> boxes;
  // Takes the place of a user at the message box: it records the flags and text and answers OK, so
  // that the click on the test button can return.
  platform::set_answer_provider([&](const platform::question &q, platform::answer &out) {
    boxes.push_back({q.flags, q.text});
    out.choice = IDOK;
    return true;
  });
  new_model(1);
  open_wizard(0);
  f()->rb_add_other->click();
  f()->cb_add_connection->setCurrentIndex(PORT_SOCKET - 1);
  struct row {
    std::string host, port;
    bool connected;
    const char *text;
  } rows[] = {{"127.0.0.1", open_port, true, "Server address=127.0.0.1\nSuccessfully connected to port"},
              {"localhost", open_port, true, "Successfully connected to port"},
              {"127.0.0.1", closed_port, false, "Error: Service not available on server"},
              {"no-such-printer.invalid", "9100", false, "Server not found"}};
  for (const row &r : rows) {
    // Emptied for each row, so a size of 1 after the click proves that this test showed exactly
    // one box.
    boxes.clear();
    f()->entry_add_server->setText(QString::fromStdString(r.host));
    Q_EMIT f()->entry_add_server->editingFinished();
    f()->entry_add_socket->setText(QString::fromStdString(r.port));
    Q_EMIT f()->entry_add_socket->editingFinished();
    f()->button_add_test->click();
    ASSERT_EQ(boxes.size(), 1u) << r.host;
    EXPECT_NE(boxes[0].second.find(r.text), std::string::npos) << boxes[0].second;
    // rfind with start position 0 can match at the beginning and nowhere else, so this checks that
    // the text starts with the title.
    EXPECT_EQ(boxes[0].second.rfind("Test result::\n\n", 0), 0u) << boxes[0].second;
    // The mask 0xF0 keeps the icon bits of the message box flags and drops the buttons: 0x40 for
    // information, 0x10 for an error.
    EXPECT_EQ(boxes[0].first & 0xF0, static_cast<unsigned>(r.connected ? MB_ICONINFORMATION : MB_ICONERROR));
  }
  // an unresolved host is named as it was typed
  char address[260];
  // Asked directly of the system layer this time, to see the address buffer. Names under .invalid
  // are reserved and don't resolve, so the failure is certain, and the buffer must hold the typed
  // name instead of an IP address.
  EXPECT_EQ(g_os->test_server_connection("no-such-printer.invalid", "9100", address, sizeof address), RES_NO_FILE);
  EXPECT_STREQ(address, "no-such-printer.invalid");
  ::close(listener);
}

}  // namespace
