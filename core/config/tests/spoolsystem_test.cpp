// test-labels: install spooler
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/config/spoolsystem.h"
#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/os_desktop.h"
#include "platform/devices.h"
#include "platform/registry_internal.h"
#include "platform/spooler.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// A configuration model in memory: stored configurations first, temporary ones after them.
class fake_model : public spoolsystem_model {
 public:
  // A queue's configuration as item names mapped to text, numbers included. The driver is an index
  // into choices, with -1 for none, and statuses keeps every reported status in order, so a test
  // can check the sequence.
  struct config {
    std::map<std::string, std::string> items;
    int driver = -1;
    std::vector<std::pair<int, std::string>> statuses;
    bool stored = false;
    bool is_default = false;
  };
  std::vector<config> configs, temps;
  std::vector<std::string> choices = {"Photo", "Label"};
  // Points into configs or temps, so it is good only until that vector grows or shrinks;
  // insert_config sets it anew after its push_back.
  config *selected = nullptr;
  std::vector<int> progress;
  std::vector<std::string> lines;
  bool fail_ppd = false;
  int devices = -1;
  std::vector<std::vector<std::string>> device_entries;

  // Name, short name and the changed flag overwrite whatever items holds, while printer number and
  // URI are filled in only when the caller left them out. The returned reference lasts until the
  // next add, which may move the vector.
  config &add(const std::string &name, const std::string &short_name, int driver,
              std::map<std::string, std::string> items) {
    config c;
    c.items = items;
    c.items["QVI_NAME"] = name;
    c.items["QVI_SHORT"] = short_name;
    c.items["QVI_CHANGED"] = "1";
    if (!c.items.count("QVI_PRINTERNUMBER")) c.items["QVI_PRINTERNUMBER"] = "123";
    if (!c.items.count("QVI_REMOTEURI")) c.items["QVI_REMOTEURI"] = "FILE:";
    c.driver = driver;
    configs.push_back(c);
    return configs.back();
  }
  // Stored configurations win over temporary ones of the same name. The result is a pointer into
  // the vector and null when nothing matches.
  config *find(const std::string &name) {
    for (auto &c : configs)
      if (c.items["QVI_NAME"] == name) return &c;
    for (auto &c : temps)
      if (c.items["QVI_NAME"] == name) return &c;
    return nullptr;
  }

  int stored_count() override { return static_cast<int>(configs.size()); }
  // One index runs through both lists: with two stored and one temporary configuration, 1 is
  // configs[1], 2 is temps[0], and 3 returns 1 and leaves the selection as it was.
  int select_config(int index) override {
    if (index < 0) return 1;
    if (index < static_cast<int>(configs.size())) selected = &configs[static_cast<size_t>(index)];
    else if (index - configs.size() < temps.size()) selected = &temps[index - configs.size()];
    else return 1;
    return 0;
  }
  // An item that was never set is created empty by the map lookup and reads as 0.
  int get_int(const char *item) override { return atoi(selected->items[item].c_str()); }
  void get_text(const char *item, char *buffer, int size) override {
    snprintf(buffer, static_cast<size_t>(size), "%s", selected->items[item].c_str());
  }
  void set_int(const char *item, int value) override { selected->items[item] = std::to_string(value); }
  void set_text(const char *item, const char *value) override { selected->items[item] = value; }
  int driver_choice_count() override { return static_cast<int>(choices.size()); }
  const char *driver_choice_text(int choice) override { return choices[static_cast<size_t>(choice)].c_str(); }
  const char *driver_text() override {
    return selected->driver >= 0 ? choices[static_cast<size_t>(selected->driver)].c_str() : "";
  }
  // A driver choice of 0 or more makes a stored configuration, a negative one a temporary one. The
  // new entry becomes the selected one, so the setters called next fill it.
  int insert_config(int driver_choice, const char *redirect_queue) override {
    config c;
    c.driver = driver_choice;
    c.items["QVI_REDIRECTQUEUE"] = redirect_queue;
    if (driver_choice >= 0) {
      configs.push_back(c);
      selected = &configs.back();
    } else {
      temps.push_back(c);
      selected = &temps.back();
    }
    return 0;
  }
  int store_config() override {
    selected->stored = true;
    return 0;
  }
  void set_default_config() override { selected->is_default = true; }
  // Static so that it fits a plain callback pointer; the model comes back through context. Kind 1
  // carries a progress value, any other kind a line of text, where null is kept as an empty line.
  static void on_progress(void *context, int kind, int value, const char *text) {
    auto *m = static_cast<fake_model *>(context);
    if (kind == 1) m->progress.push_back(value);
    else m->lines.push_back(text ? text : "");
  }
  winspool_callback progress_callback() override { return on_progress; }
  void *progress_context() override { return this; }
  int update_status_file() override { return 0; }
  int set_status(int status, const char *result) override {
    selected->statuses.push_back({status, result});
    return 0;
  }
  // The configuration's name goes into the file, which lets a test tell whose PPD reached the
  // driver folder. With fail_ppd set nothing is written and the result is nonzero.
  int write_ppd_file(const char *path) override {
    if (fail_ppd) return -9;
    orvtest::write_file(path, "*PPD-Adobe: \"4.3\"\n*% " + selected->items["QVI_NAME"] + "\n");
    return 0;
  }
  void set_device_count(int count) override {
    devices = count;
    device_entries.resize(static_cast<size_t>(count));
  }
  // Grows the list when the index lies beyond the announced count, so entries may arrive before
  // set_device_count. Each entry holds name, text, model and port in that order; the tests look
  // devices up by the port at index 3.
  void set_device(int index, const char *name, const char *text, const char *model, const char *port) override {
    if (device_entries.size() <= static_cast<size_t>(index)) device_entries.resize(static_cast<size_t>(index) + 1);
    device_entries[static_cast<size_t>(index)] = {name, text, model, port};
  }
};

class spoolsystem_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    orvtest::machine_test::SetUp();
    orvtest::x64_machine();
    char data[OS_PATH_SIZE];
    g_os->get_data_dir(data);
    orvtest::driver_stand_ins(root, data);
  }
  std::string driver_dir() const { return root + "/Windows/System32/spool/drivers/x64"; }

  // Leaves a job without any pages in the printer's queue. The ASSERT macros need a void function
  // and on failure leave only this helper, not the calling test.
  static void add_job(const char *printer) {
    std::wstring name = win_wide_text(printer);
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    wchar_t doc[] = L"waiting";
    DOC_INFO_1W di = {doc, nullptr, nullptr};
    ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di)), 0u);
    EndDocPrinter(h);
    ClosePrinter(h);
  }
};

// Takes one spooler through four stages: a first install, a rename together with a removal, an
// import into an empty model, and the removal of the last configuration. Each stage builds on the
// queues the one before left behind.
TEST_F(spoolsystem_test, update_installs_renames_and_removes_queues_and_open_imports_them) {
  fake_model model;
  // The socket "x" is not a number; the port is still expected to end up with 9100, and the import
  // further down reads that value back instead of "x".
  model.add("Studio", "qv5", 0, {{"QVI_PORTTYPE", "3"}, {"QVI_REMOTESERVER", "10.0.0.5"}, {"QVI_REMOTESOCKET", "x"}});
  model.add("Labels", "qv6", 1, {{"QVI_PORTTYPE", "4"}, {"QVI_REMOTESERVER", "srv"}, {"QVI_REMOTEPRINTER", "lab"},
                                 {"QVI_PRINTERNUMBER", "77"}});
  model.add("Third", "qv7", 0, {{"QVI_PORTTYPE", "5"}, {"QVI_REDIRECTQUEUE", "Real"},
                                {"QVI_REDIRECTMONITOR", "Local Port"}});
  spoolsystem_class sync;
  ASSERT_EQ(sync.open(&model, 0, 0), 0);
  EXPECT_TRUE(model.temps.empty());
  sync.remember_printers();
  ASSERT_EQ(sync.update(), 0);

  // This is a copy of the state at this moment, so it is loaded again after each later update.
  platform::spool_state st = platform::spool_load();
  ASSERT_NE(st.find_printer("Studio"), nullptr);
  // The driver name joins the choice text, the printer number and the number from the short name,
  // both padded to four digits: Photo, 123 and qv5 give Photo_Orvantis01230005. The PPD file below
  // has the same name without the choice.
  EXPECT_EQ(st.find_printer("Studio")->driver, "Photo_Orvantis01230005");
  EXPECT_EQ(st.find_printer("Studio")->port, "KALM_TCP_0005");
  EXPECT_EQ(st.find_port("KALM_TCP_0005")->host, "10.0.0.5");
  EXPECT_EQ(st.find_port("KALM_TCP_0005")->port_number, 9100u);
  ASSERT_NE(st.find_printer("Labels"), nullptr);
  EXPECT_EQ(st.find_printer("Labels")->driver, "Label_Orvantis00770006");
  EXPECT_EQ(st.find_printer("Labels")->port, "http://srv:631/lab");
  // A redirected queue gets the null port; the queue it really prints to is kept in the registry
  // under the number of its short name, here 7 for qv7.
  EXPECT_EQ(st.find_printer("Third")->port, WINSPOOL_NULL_PORT);
  EXPECT_EQ(orvtest::read_file(driver_dir() + "/3/Orvantis01230005.ppd"), "*PPD-Adobe: \"4.3\"\n*% Studio\n");
  EXPECT_NE(st.find_monitor(WINSPOOL_LANGUAGE_MONITOR), nullptr);
  EXPECT_NE(st.find_monitor(WINSPOOL_PORT_MONITOR), nullptr);
  char value[256];
  ASSERT_EQ(win_read_registry_string("\\Printers\\7", "RedirectPrinter", value), 0);
  EXPECT_STREQ(value, "Real");
  ASSERT_EQ(win_read_registry_string("", "Locale", value), 0);
  for (const char *name : {"Studio", "Labels", "Third"}) {
    const auto &s = model.find(name)->statuses;
    ASSERT_EQ(s.size(), 2u) << name;
    EXPECT_EQ(s[0].first, SPOOLSYSTEM_INSTALLING);
    EXPECT_EQ(s[1].first, SPOOLSYSTEM_READY);
    EXPECT_EQ(s[1].second, "");
  }
  // three changed configurations share 0 to 90 in thirds, then 100
  ASSERT_FALSE(model.progress.empty());
  // The marks only have to occur somewhere; values between them are allowed as long as progress
  // never runs backwards.
  for (int mark : {0, 30, 60, 90}) EXPECT_NE(std::find(model.progress.begin(), model.progress.end(), mark), model.progress.end()) << mark;
  for (size_t i = 1; i < model.progress.size(); ++i) EXPECT_GE(model.progress[i], model.progress[i - 1]);
  EXPECT_EQ(model.progress.back(), 100);

  // the next round: Studio renamed with a waiting job, Third gone
  sync.remember_printers();  // the configuration writer remembers after each update
  // The job has to be waiting before the rename: finding it afterwards under the new name shows
  // that the queue's work was carried over and not lost with the old name.
  add_job("Studio");
  for (auto &c : model.configs) c.items["QVI_CHANGED"] = "0";
  model.find("Studio")->items["QVI_NAME"] = "Studio 2";
  // The lookup uses the new name because the line above has already changed it. Only this
  // configuration is marked as changed, so Labels also shows that an unchanged queue survives the
  // update.
  model.find("Studio 2")->items["QVI_CHANGED"] = "1";
  model.configs.pop_back();
  ASSERT_EQ(sync.update(), 0);
  st = platform::spool_load();
  EXPECT_EQ(st.find_printer("Studio"), nullptr);
  ASSERT_NE(st.find_printer("Studio 2"), nullptr);
  // The driver name does not contain the queue name, so a rename leaves it as it was.
  EXPECT_EQ(st.find_printer("Studio 2")->driver, "Photo_Orvantis01230005");
  ASSERT_EQ(st.jobs.size(), 1u);
  EXPECT_EQ(st.jobs[0].printer, "Studio 2");
  EXPECT_EQ(st.find_printer("Third"), nullptr);
  // Studio uses the same Photo choice, but each queue has a driver name of its own, so Third's
  // driver can go without touching Studio's.
  EXPECT_EQ(st.find_driver("Photo_Orvantis01230007", "Windows x64"), nullptr);
  EXPECT_NE(st.find_printer("Labels"), nullptr);
  EXPECT_NE(log_text().find("support::delete_printer Third"), std::string::npos);

  // reopening makes configurations of the queues again
  ASSERT_EQ(platform::add_emulated_printer("name=Foreign\ndriver=Foreign PCL"), 0);
  fake_model fresh;
  spoolsystem_class reopened;
  ASSERT_EQ(reopened.open(&fresh, 0, 0), 0);
  // The two queues installed above come back as stored configurations; the foreign one, whose
  // driver is not among the choices, becomes a temporary one.
  ASSERT_EQ(fresh.configs.size(), 2u);
  ASSERT_EQ(fresh.temps.size(), 1u);
  fake_model::config *studio = fresh.find("Studio 2");
  ASSERT_NE(studio, nullptr);
  // The fresh model knew nothing of qv5; the short name is recovered from what the spooler holds.
  EXPECT_EQ(studio->items["QVI_SHORT"], "qv5");
  EXPECT_EQ(studio->driver, 0);
  EXPECT_EQ(studio->items["QVI_PORTTYPE"], "3");
  EXPECT_EQ(studio->items["QVI_REMOTESERVER"], "10.0.0.5");
  EXPECT_EQ(studio->items["QVI_REMOTESOCKET"], "9100");
  EXPECT_EQ(studio->items["QVI_DEVICENAME"], "KALM_TCP_0005");
  EXPECT_EQ(studio->items["QVI_VALUE5"], "1");
  EXPECT_EQ(studio->items["QVI_REDIRECTMONITOR"], WINSPOOL_LANGUAGE_MONITOR);
  EXPECT_EQ(studio->items["QVI_CHANGED"], "0");
  EXPECT_TRUE(studio->stored);
  EXPECT_TRUE(studio->is_default);
  fake_model::config *labels = fresh.find("Labels");
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->items["QVI_SHORT"], "qv6");
  EXPECT_EQ(labels->driver, 1);
  // The port type does not survive the round trip here: Labels was installed with type 4 and comes
  // back as 0 with the full URI, whereas Studio keeps its type 3, server and socket.
  EXPECT_EQ(labels->items["QVI_PORTTYPE"], "0");
  EXPECT_EQ(labels->items["QVI_REMOTEURI"], "http://srv:631/lab");
  fake_model::config *foreign = fresh.find("Foreign");
  ASSERT_NE(foreign, nullptr);
  EXPECT_EQ(foreign->items["QVI_SHORT"], "win0");
  EXPECT_EQ(foreign->items["QVI_TEMPORARY"], "1");
  EXPECT_EQ(foreign->items["QVI_REMOTEURI"], "FILE:");

  // the last configuration gone: its queues, the language monitor and the orphans go
  sync.remember_printers();
  // sync was opened on model, not on fresh, so emptying this list is what its next update sees.
  model.configs.clear();
  ASSERT_EQ(sync.update(), 0);
  st = platform::spool_load();
  // Foreign was not installed from a configuration, so it stays, along with its driver. The port
  // monitor stays too, while the language monitor is removed.
  ASSERT_EQ(st.printers.size(), 1u);
  EXPECT_EQ(st.printers[0].name, "Foreign");
  EXPECT_EQ(st.find_monitor(WINSPOOL_LANGUAGE_MONITOR), nullptr);
  EXPECT_NE(st.find_monitor(WINSPOOL_PORT_MONITOR), nullptr);
  EXPECT_TRUE(st.ports.empty());
  ASSERT_EQ(st.drivers.size(), 1u);
  EXPECT_EQ(st.drivers[0].name, "Foreign PCL");
}

TEST_F(spoolsystem_test, failures_are_reported_with_their_reason) {
  fake_model model;
  model.add("Studio", "qv5", 0, {{"QVI_PORTTYPE", "2"}, {"QVI_REMOTESERVER", "lpr"}, {"QVI_REMOTEPRINTER", "q"}});
  model.add("Other", "qv6", 0, {});
  spoolsystem_class sync;
  ASSERT_EQ(sync.open(&model, 0, 0), 0);
  // The platform refuses changes as it would for an account without administrator rights. The
  // variable is put back before the first ASSERT, which could otherwise end the test with it still
  // set.
  setenv("PLATFORM_ADMIN", "0", 1);
  EXPECT_EQ(sync.update(), 1);
  setenv("PLATFORM_ADMIN", "1", 1);
  const auto &s = model.find("Studio")->statuses;
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].first, SPOOLSYSTEM_FAILURE);
  EXPECT_NE(s[1].second.find("configure_tcp_port failed"), std::string::npos) << s[1].second;
  // Other fails as well and gets its own status, so the first failure does not end the round.
  EXPECT_EQ(model.find("Other")->statuses.back().first, SPOOLSYSTEM_FAILURE);
  bool denied = false;
  for (const auto &l : model.lines) denied = denied || l.find("Access is denied.") != std::string::npos;
  EXPECT_TRUE(denied);
  EXPECT_TRUE(platform::spool_load().printers.empty());

  // a PPD that cannot be written installs nothing
  model.fail_ppd = true;
  // With the rights restored, the missing PPD is what stops the installation.
  EXPECT_EQ(sync.update(), 1);
  EXPECT_EQ(model.find("Other")->statuses.back().first, SPOOLSYSTEM_FAILURE);
  // Statuses pile up over both rounds, so only the last one belongs to this update.
  EXPECT_NE(model.find("Other")->statuses.back().second.find("PPD file"), std::string::npos);
  EXPECT_TRUE(platform::spool_load().printers.empty());
}

TEST_F(spoolsystem_test, instance_numbers_stay_unique) {
  fake_model model;
  model.add("One", "qv1", 0, {});
  model.add("Two", "qv1", 0, {});
  model.add("Three", "qv2", 0, {});
  spoolsystem_class sync;
  ASSERT_EQ(sync.open(&model, 0, 0), 0);
  ASSERT_EQ(sync.update(), 0);
  // The first holder keeps qv1. Two cannot take qv2, because Three further down the list already
  // has it, so it gets qv3, and its driver name follows the new number.
  EXPECT_EQ(model.find("Two")->items["QVI_SHORT"], "qv3");
  platform::spool_state st = platform::spool_load();
  EXPECT_EQ(st.find_printer("One")->driver, "Photo_Orvantis01230001");
  EXPECT_EQ(st.find_printer("Two")->driver, "Photo_Orvantis01230003");
  EXPECT_EQ(st.find_printer("Three")->driver, "Photo_Orvantis01230002");
}

TEST_F(spoolsystem_test, device_list_from_the_ports) {
  ASSERT_EQ(platform::add_emulated_device("USBPRINT\\EPSON\\7&1&0&USB001", true, ""), 0);
  // The model is expected without the WSDPRINT prefix and without the closing 1234: "HP
  // OfficeJet".
  ASSERT_EQ(platform::add_emulated_device("SWD\\PRINTENUM\\WSD-1", true, "WSDPRINT\\HP OfficeJet1234"), 0);
  fake_model model;
  spoolsystem_class sync;
  ASSERT_EQ(sync.open(&model, 0, 0), 0);
  ASSERT_EQ(sync.scan_devices(), 0);
  ASSERT_GT(model.devices, 0);
  bool usb = false, wsd = false;
  for (const auto &d : model.device_entries) {
    if (d[3] == "USB001") {
      usb = true;
      EXPECT_EQ(d[0], " USB ONL");
      EXPECT_EQ(d[1], "EPSON - USB001");
      EXPECT_EQ(d[2], "EPSON");
    }
    if (d[3] == "WSD-1") {
      wsd = true;
      EXPECT_EQ(d[0], " WSD");
      EXPECT_EQ(d[2], "HP OfficeJet");
    }
  }
  // The checks inside the loop are skipped when a device is missing from the list, so both must be
  // seen to have run.
  EXPECT_TRUE(usb && wsd);
  // a new device shows as new; more than 256 ports fill 256 entries
  for (int i = 2; i < 300; ++i) {
    char id[64];
    // The part after the last & becomes the port name: i = 2 gives USB002. The loop adds 298
    // devices to the two above, well past the 256 entries expected.
    snprintf(id, sizeof id, "USBPRINT\\M\\7&%d&0&USB%03d", i, i);
    ASSERT_EQ(platform::add_emulated_device(id, false, ""), 0);
  }
  ASSERT_EQ(sync.scan_devices(), 0);
  EXPECT_EQ(model.devices, 256);
  // Stays false when USB002 is missing from the 256 entries as well as when it is not shown as
  // new.
  bool marked = false;
  for (int i = 0; i < model.devices; ++i)
    if (model.device_entries[static_cast<size_t>(i)][3] == "USB002") marked = model.device_entries[static_cast<size_t>(i)][0] == " USB NEW";
  EXPECT_TRUE(marked);
}

}  // namespace
