/*
 * Gives the profile tests a model with chosen printers, a copy of the colour data and scripted
 * answers to the program's questions. SetUp installs an answer provider that logs each question
 * and takes replies from queues the tests fill. model_of has to run with at least one driver
 * before user_paper, own_data or open_dialog, since these work on the selected configuration.
 * own_data builds the text of a profile file from that state, and write_in puts such text on disk
 * for an import.
 */
#include "configtool/tests/support/profiles_fixture.h"

#include <QTableWidget>
#include <filesystem>

#include "core/os/core.h"
#include "platform/answers.h"
#include "platform/win32.h"
#include "ui_ProfilePrefs.h"

namespace configtest {

void profiles_test::SetUp() {
  window_test::SetUp();
  namespace fs = std::filesystem;
  fs::create_directories(install_dir() + "/colors");
  fs::copy(orvtest::source_path("data/colors"), install_dir() + "/colors",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::create_directories(config_dir() + "/oem");
  // Questions are logged before a reply is looked up, so unanswered ones can be checked too.
  // Returning false means that the queue was empty and no answer was given.
  platform::set_answer_provider([this](const platform::question &q, platform::answer &a) {
    asked.push_back(q.kind + ": " + q.title + ": " + q.text);
    questions.push_back(q.title + ": " + q.text);
    if (q.kind == "openfile" || q.kind == "savefile") {
      proposals.push_back(q.proposal);
      if (files.empty()) return false;
      a.value = files.front();
      files.pop_front();
      // An empty string in the queue is a cancelled file dialog, unlike an empty queue: with {"",
      // "/a"} the first dialog is cancelled and the second returns "/a".
      a.choice = a.value.empty() ? IDCANCEL : IDOK;
      return true;
    }
    if (q.kind == "openurl") {
      opened_urls.push_back(q.proposal);
      // Uses a lasting switch instead of a queue, so opening an address never uses up an answer
      // meant for another question.
      a.choice = url_opens ? IDOK : IDCANCEL;
      return true;
    }
    if (q.kind == "choice") {
      proposals.push_back(q.proposal);
      if (choices.empty()) return false;
      a.choice = choices.front();
      choices.pop_front();
      return true;
    }
    if (answers.empty()) return false;
    a.choice = answers.front();
    answers.pop_front();
    return true;
  });
}

void profiles_test::TearDown() {
  // The dialog was opened with the locale_file pointer, so it must be gone before that file is
  // closed and deleted.
  dialog.reset();
  if (locale_file) {
    locale_file->close();
    delete locale_file;
    locale_file = nullptr;
  }
  window_test::TearDown();
}

void profiles_test::model_of(const std::vector<std::string> &drivers) {
  new_model(0);
  for (const std::string &name : drivers) {
    int driver = -1;
    // Without a match the driver stays -1 and the assertion below reports the name. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (name == prefs->get_driver(i)->name) driver = i;
    ASSERT_GE(driver, 0) << name;
    int out = -1;
    ASSERT_EQ(prefs->get_configs()->insert_config(-1, driver, &out, nullptr), 0);
    // Clears the mark on the fresh configuration, so that a change made by the test can be told
    // from the insertion.
    prefs->get_configs()->get_config(out)->changed = 0;
  }
  prefs->update_status_file();
  // An empty list is allowed and gives a model without printers, where there is no configuration 0
  // to select.
  if (!drivers.empty()) {
    ASSERT_EQ(prefs->select_config(0), 0);
  }
  // as the main window runs the dialogs for an administrator: the queues are left alone
  prefs->set_no_write(1);
}

int profiles_test::user_paper(const std::string &name, const std::string &order_number) {
  // The identifier and the media texts go into prefs first, because create_new_profile is passed
  // only the name.
  prefs->set_item_strval(QVI_PROFILETEXT163, order_number.c_str());
  prefs->set_item_strval(QVI_CUSTOMER, "Ann");
  prefs->set_item_strval(QVI_MEDIAMANUFACTURER, "Acme");
  prefs->set_item_strval(QVI_MEDIANAME, "Shiny");
  prefs->set_item_strval(QVI_INKMANUFACTURER, "Epson");
  prefs->set_item_strval(QVI_INKNAME, "Std");
  EXPECT_EQ(prefs->create_new_profile(name.c_str(), 0), 0);
  EXPECT_EQ(prefs->write_profile(0), 0) << log_text();
  // Relies on the new paper being the last of the list; selecting it makes it the current paper
  // for a following own_data.
  prefs->set_item_value(QVI_PAPER, prefs->get_itemval_count(QVI_PAPER) - 1);
  return prefs->get_item_id(QVI_PAPER);
}

ProfilePrefs *profiles_test::open_dialog() {
  dialog.reset(new ProfilePrefs());
  EXPECT_EQ(dialog->open(prefs.get(), prefs->get_selected_config(), 0, locale_file), 0);
  return dialog.get();
}

QStringList profiles_test::rows() const {
  QStringList out;
  QTableWidget *t = dialog->form()->table_profiledata;
  // A cell without an item shows as "?", which keeps it apart from a cell with empty text; a row
  // reads "left|right".
  for (int r = 0; r < t->rowCount(); ++r)
    out << (t->item(r, 0) ? t->item(r, 0)->text() : "?") + "|" + (t->item(r, 1) ? t->item(r, 1)->text() : "?");
  return out;
}

std::string profiles_test::own_data(const std::string &section, const std::vector<std::string> &dropped,
                                    const std::string &printer, int printer_number) const {
  const paper_entry *p = prefs->profile_current_paper();
  char id[80];
  // Five numbers joined by hyphens, the printer number first. A negative argument means the
  // selected printer's number, while 0 is used as given. Five ints with signs and hyphens need at
  // most 60 bytes, so 80 is enough.
  snprintf(id, sizeof id, "%d-%d-%d-%d-%d", printer_number >= 0 ? printer_number : prefs->get_record()->printer_number,
           p->quality, prefs->get_working_config()->paperclass_index, p->cartridge, p->profile_max_ink);
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"IDString", std::string("\"") + id + "\""},
      {"Printer", "\"" + (printer.empty() ? std::string(prefs->get_item_text(QVI_DRIVER)) : printer) + "\""},
      {"User", "\"Ann\""},
      {"Creationdate", "\"12/24/15\""},
      {"Paperclass", p->paperclass_name ? p->paperclass_name : "glossy"},
      {"Paper", "\"Shiny\""},
      {"PaperMfg", "\"Acme\""},
      {"Ink", "\"Std\""},
      {"InkMfg", "\"Epson\""},
      {"ProfileMaxInk", std::to_string(p->profile_max_ink)},
      {"Channels", "k,c,m,y,c2,m2"},
      {"Format", "3"},
      {"Numdata", "4"}};
  std::string text = "[Orvantis_Profile]\n\n[" + section + "]\n";
  for (const auto &k : keys) {
    bool drop = false;
    // Whole key names are compared: dropping "Ink" leaves "InkMfg" in place. The data lines below
    // can't be dropped.
    for (const std::string &d : dropped) drop = drop || d == k.first;
    if (!drop) text += k.first + "=" + k.second + "\n";
  }
  // Both data lines hold four comma-separated groups, in step with Numdata=4 above; change them
  // together.
  text += "Data0=00000000000001000000000000000000000000000000000000000000,00ffffff000001ffff00000000000000000000"
          "000000000000000000,0080808000000180008000800080000000000000000000000000,00ff0000000001ff000000ff00000000"
          "0000000000000000000000\nM0Data0=000102030405060708,000102030405060708,000102030405060708,000102030405060708\n";
  return text;
}

std::string profiles_test::write_in(const std::string &name, const std::string &bytes) const {
  const std::string dir = root + "/home/in";
  std::filesystem::create_directories(dir);
  orvtest::write_file(dir + "/" + name, bytes);
  return dir + "/" + name;
}

}  // namespace configtest
