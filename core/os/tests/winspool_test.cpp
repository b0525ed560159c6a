// test-labels: install spooler
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/os_desktop.h"
#include "core/os/winspool.h"
#include "platform/devices.h"
#include "platform/machine.h"
#include "platform/registry_internal.h"
#include "platform/spooler.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Exercises printer installation, listing, update and removal against an emulated Windows machine
// whose files live under a temporary root. The fixture lays out an x64 machine, plug-in sources
// and a driver store, then hooks the log collector into the spooler object. A typical test
// installs queues through the install helper and judges the result from a freshly loaded spool
// state, from files on disk and from collected messages. A loaded state is a snapshot, so tests
// load it again after a change. The PPD has to be in the driver directory before an install
// starts, which the helper takes care of.
struct collector {
  std::vector<std::string> lines;
  std::vector<int> progress;
  // Static so that it can serve as a plain callback, with the collector coming back through the
  // context pointer. Kind 1 carries a progress number; other kinds are stored as the kind, a space
  // and the text, which lets a test match "2 Printer successfully added" together with its kind. A
  // null text is stored as empty.
  static void on(void *context, int kind, int value, const char *text) {
    auto *c = static_cast<collector *>(context);
    if (kind == 1) c->progress.push_back(value);
    else c->lines.push_back(std::to_string(kind) + " " + (text ? text : ""));
  }
  // Matches any part of any line and ignores order. Lines pile up for the whole test, so after two
  // installs a match may stem from the first one.
  bool has(const std::string &part) const {
    for (const auto &l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// The version lives in a text file beside the data, named after it with ".version" appended. An
// empty version writes no such file, but it also leaves an earlier one in place.
void write_versioned(const std::string &path, const std::string &data, const std::string &version) {
  orvtest::write_file(path, data);
  if (!version.empty()) orvtest::write_file(path + ".version", "FileVersion=" + version + "\nProductVersion=" + version + "\n");
}

class winspool_test : public orvtest::machine_test {
 protected:
  // The base class has to run first because it supplies the root that the paths below are built
  // on.
  void SetUp() override {
    orvtest::machine_test::SetUp();
    // an x64 machine whatever the build host is
    platform::scoped_registry_admin admin;
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The machine value for x64. The install log later reports the same machine as processor
    // architecture 9, which the end-to-end test looks for.
    DWORD amd64 = 0x8664;
    RegSetValueExA(k, "NativeMachine", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&amd64), sizeof amd64);
    RegCloseKey(k);
    // Has to follow the registry write, so that the machine type used from here on is the one just
    // stored and not one determined earlier.
    os_reset_native_machine();
    source = root + "/source/win_x64";
    for (const char *f : {"drvpanel.dll", "drvrender.dll", "drvrender.ini", "drvrender.xml", "langwatch010.dll",
                          "nullsink.dll"})
      orvtest::write_file(source + "/" + f, std::string("plug-in ") + f);
    // the standard files: version 1 in the driver store, a newer pscript5.dll in a cabinet
    std::string store = root + "/Windows/System32/DriverStore/FileRepository/ntprint.inf_1/amd64";
    // The content starts with "store ", so a test can tell by reading an installed file whether it
    // came from here or from a cabinet.
    for (const char *f : {"pscript5.dll", "ps5ui.dll", "pscript.hlp", "pscript.ntf"})
      write_versioned(store + "/" + f, std::string("store ") + f, "1.0.0.1");
    spool.set_x64_dir(source.c_str());
    // The spooler is handed the address of the fixture's collector, so the collector must live as
    // long as callbacks can arrive.
    spool.set_callback(collector::on, &log);
  }
  // The printer and port lists returned to tests belong to the spooler object and are released
  // here, before the base class takes the machine down. Tests therefore do not free them.
  void TearDown() override {
    spool.free_lists();
    orvtest::machine_test::TearDown();
  }

  std::string driver_dir() const { return root + "/Windows/System32/spool/drivers/x64"; }

  // the PPD that the configuration's writer would have put into the driver directory
  void write_ppd(int model_number, int instance) {
    // The file name is built from the model and instance numbers: 123 and 5 lead to
    // Orvantis01230005.ppd. A failed check below leaves only this helper, so an install that
    // called it still goes on.
    const char *path = spool.get_ppd_path("Photo", model_number, instance, "", 0);
    ASSERT_TRUE(path[0]);
    orvtest::write_file(path, "*PPD-Adobe: \"4.3\"\n");
  }

  // Writes the PPD first, then installs with the fixed model number 123, so the instance alone
  // decides the driver name: instance 5 gives Photo_Orvantis01230005. Two calls with the same
  // instance therefore address the same configuration, even under different queue names. A
  // redirect target also brings in "Local Port" as its monitor, and an empty one leaves both
  // blank.
  bool install(const char *name, int instance, winspool_port_settings *ports, const char *redirect = "") {
    write_ppd(123, instance);
    return spool.install_printer(name, ports && ports->port_name ? ports->port_name : "FILE:", "Photo", 123,
                                 instance, redirect, redirect[0] ? "Local Port" : "", ports);
  }

  // The result keeps the host pointer without copying the text, so the caller's string must
  // outlive the settings. The port name stays "FILE:" even for a raw port; it takes effect once a
  // test sets the port kind to 0. Fields not set here are zero or null.
  winspool_port_settings socket_port(const char *host, int port = 9100) {
    winspool_port_settings s;
    memset(&s, 0, sizeof s);
    s.port_name = "FILE:";
    s.port_kind = WINSPOOL_PORT_RAW;
    s.host_address = host;
    s.port_number = port;
    s.comment = "comment";
    s.location = "office";
    return s;
  }

  // Sends a tiny document through the print API and leaves it waiting in the queue, where tests
  // count it or watch it move. The names are copied into wide strings because the API takes
  // writable pointers.
  static void add_job(const char *printer, const char *document) {
    std::wstring name = win_wide_text(printer), doc = win_wide_text(document);
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &h, nullptr));
    DOC_INFO_1W di = {doc.data(), nullptr, nullptr};
    ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&di)), 0u);
    DWORD written = 0;
    char data[] = "%!PS\n";
    // Five bytes are the text with its line feed but without the terminating zero.
    WritePrinter(h, data, 5, &written);
    EndDocPrinter(h);
    ClosePrinter(h);
  }

  std::string source;
  // Declared before the spooler object, so it is destroyed after it, and the callback target stays
  // valid during the spooler's destruction.
  collector log;
  winspool_class spool;
};

// Follows one install from the driver sources to the finished queue: files are staged, the driver,
// both monitors and the port are registered, and the staged copies are removed again.
TEST_F(winspool_test, installs_a_queue_end_to_end) {
  // a cabinet in the driver cache brings a newer pscript5.dll
  std::string cabdir = root + "/cab";
  write_versioned(cabdir + "/pscript5.dll", "cabinet pscript5", "2.0.0.0");
  orvtest::write_file(cabdir + "/readme.txt", "skipped");
  // The -n option stores members without their paths, which matters because staging accepts plain
  // member names only. The version file is packed too, since without it the extracted copy would
  // carry no version to compare. The readme checks that unrelated members are left out.
  std::string cmd = "gcab -c -n '" + root + "/x.cab' '" + cabdir + "/pscript5.dll' '" + cabdir +
                    "/pscript5.dll.version' '" + cabdir + "/readme.txt' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::filesystem::create_directories(root + "/Windows/Driver Cache/amd64");
  std::filesystem::copy_file(root + "/x.cab", root + "/Windows/Driver Cache/amd64/sp1.cab");

  spool.set_progress_range(10, 50);
  winspool_port_settings ports = socket_port("printer.example.net");
  ASSERT_TRUE(install("Studio", 5, &ports));

  platform::spool_state st = platform::spool_load();
  platform::spool_printer *p = st.find_printer("Studio");
  ASSERT_NE(p, nullptr);
  // Model name, then 0123 for the model number and 0005 for the instance, each padded to four
  // digits. The port name below reuses the same 0005.
  EXPECT_EQ(p->driver, "Photo_Orvantis01230005");
  EXPECT_EQ(p->port, "KALM_TCP_0005");
  EXPECT_EQ(p->comment, "comment");
  EXPECT_EQ(p->location, "office");
  platform::spool_driver *d = st.find_driver("Photo_Orvantis01230005", "Windows x64");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->data_file, "Orvantis01230005.ppd");
  EXPECT_EQ(d->monitor, WINSPOOL_LANGUAGE_MONITOR);
  EXPECT_EQ(d->dependent_files.size(), 5u);
  // The driver ends up in the "3" subdirectory. The loop further down checks the directory above
  // it, which served only for staging.
  EXPECT_EQ(orvtest::read_file(driver_dir() + "/3/Orvantis01230005.ppd"), "*PPD-Adobe: \"4.3\"\n");
  EXPECT_EQ(orvtest::read_file(driver_dir() + "/3/pscript5.dll"), "cabinet pscript5");
  EXPECT_EQ(orvtest::read_file(driver_dir() + "/3/ps5ui.dll"), "store ps5ui.dll");
  EXPECT_EQ(orvtest::read_file(driver_dir() + "/3/drvpanel.dll"), "plug-in drvpanel.dll");
  // the staged copies are gone from the driver directory itself
  for (const char *f : {"pscript5.dll", "Orvantis01230005.ppd", "drvpanel.dll", "pscript5.dll.new", "readme.txt"})
    EXPECT_FALSE(std::filesystem::exists(driver_dir() + "/" + f)) << f;
  ASSERT_NE(st.find_monitor(WINSPOOL_LANGUAGE_MONITOR), nullptr);
  EXPECT_EQ(st.find_monitor(WINSPOOL_LANGUAGE_MONITOR)->dll, "langwatch010.dll");
  ASSERT_NE(st.find_monitor(WINSPOOL_PORT_MONITOR), nullptr);
  EXPECT_TRUE(std::filesystem::exists(root + "/Windows/System32/nullsink.dll"));
  platform::spool_port *port = st.find_port("KALM_TCP_0005");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->host, "printer.example.net");
  EXPECT_EQ(port->protocol, static_cast<DWORD>(PROTOCOL_RAWTCP_TYPE));
  EXPECT_EQ(port->port_number, 9100u);
  // This is the community used when no setting overrides it; a later test stores another one.
  EXPECT_EQ(port->snmp_community, "public");
  EXPECT_EQ(port->snmp_enabled, 1u);
  EXPECT_EQ(port->double_spool, 1u);
  // progress runs from 10 to 50 in order
  ASSERT_FALSE(log.progress.empty());
  EXPECT_EQ(log.progress.front(), 10);
  EXPECT_EQ(log.progress.back(), 50);
  // A value may repeat but must not fall, so equal neighbours are accepted.
  for (size_t i = 1; i < log.progress.size(); ++i) EXPECT_GE(log.progress[i], log.progress[i - 1]);
  EXPECT_TRUE(log.has("0 Architecture is: 9"));
  EXPECT_TRUE(log.has("2 Printer successfully added Studio: The operation completed successfully. [0]"));
  EXPECT_TRUE(log.has("AddPrinterDriver succeeded"));
  EXPECT_TRUE(log.has("no existing printer queue for printer Studio found"));
  EXPECT_TRUE(log_text().find("Architecture is: 9") != std::string::npos);
}

// Reusing instance 5 under a new name means the same configuration and driver, so the second
// install must rename the existing queue. A new queue would lose the waiting job, the share and
// the user's device settings.
TEST_F(winspool_test, update_keeps_the_queue_its_jobs_devmode_and_share_and_a_rename_moves_them) {
  winspool_port_settings ports = socket_port("10.0.0.7");
  ASSERT_TRUE(install("Studio", 5, &ports));
  add_job("Studio", "waiting");
  // the user shared the queue and changed its settings
  ASSERT_EQ(platform::spool_modify([](platform::spool_state &st) -> DWORD {
              platform::spool_printer *p = st.find_printer("Studio");
              p->share_name = "studio";
              p->attributes |= PRINTER_ATTRIBUTE_SHARED;
              return ERROR_SUCCESS;
            }),
            static_cast<DWORD>(ERROR_SUCCESS));
  DEVMODEW *dm = nullptr;
  wchar_t *share = nullptr;
  int dm_len = 0, share_len = 0;
  // Returns 0 on success and hands over two buffers that the caller has to release through the
  // support object, as done below.
  ASSERT_EQ(spool.get_printer_devmode("Studio", &dm, &dm_len, &share, &share_len), 0);
  dm->dmCopies = 3;
  // Copied with an explicit length because the structure contains zero bytes. The copy is taken
  // before the buffer is freed and later serves both as the new setting and as the expected value.
  std::string changed(reinterpret_cast<char *>(dm), static_cast<size_t>(dm_len));
  g_support->memfree(dm);
  g_support->memfree(share);
  platform::spool_modify([&](platform::spool_state &st) -> DWORD {
    st.find_printer("Studio")->devmode = changed;
    return ERROR_SUCCESS;
  });

  // the same configuration again, now under a new name and on another host
  ports = socket_port("10.0.0.8");
  ASSERT_TRUE(install("Studio Renamed", 5, &ports));
  platform::spool_state st = platform::spool_load();
  EXPECT_EQ(st.find_printer("Studio"), nullptr);
  platform::spool_printer *p = st.find_printer("Studio Renamed");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->share_name, "studio");
  EXPECT_EQ(p->devmode, changed);
  ASSERT_EQ(st.jobs.size(), 1u);
  EXPECT_EQ(st.jobs[0].printer, "Studio Renamed");
  EXPECT_EQ(st.jobs[0].document, "waiting");
  EXPECT_EQ(st.find_port("KALM_TCP_0005")->host, "10.0.0.8");
  EXPECT_TRUE(log.has("printer update/rename Studio => Studio Renamed - getting devmode"));
  EXPECT_TRUE(log.has("Setting ShareName: 'studio'"));
}

// The second install would be a rename of instance 5, but an empty host makes the port step fail.
// The old queue must then keep its name, port and job, and the failure text must name the step.
TEST_F(winspool_test, a_failed_update_leaves_the_old_queue_as_it_was) {
  winspool_port_settings ports = socket_port("10.0.0.7");
  ASSERT_TRUE(install("Studio", 5, &ports));
  add_job("Studio", "waiting");
  // no host: the TCP/IP port cannot be configured, so the queue is not touched
  winspool_port_settings bad = socket_port("");
  EXPECT_FALSE(install("Other Name", 5, &bad));
  EXPECT_NE(std::string(spool.get_failure_text()).find("configure_tcp_port failed"), std::string::npos);
  platform::spool_state st = platform::spool_load();
  ASSERT_NE(st.find_printer("Studio"), nullptr);
  EXPECT_EQ(st.find_printer("Other Name"), nullptr);
  EXPECT_EQ(st.find_printer("Studio")->port, "KALM_TCP_0005");
  EXPECT_EQ(st.jobs.size(), 1u);
}

// Separates two kinds of clash. A name held by a foreign driver is avoided with a suffix: instance
// 1 becomes "Office (Copy 1)", and instance 2 finds that taken too and becomes "Office (Copy 2)".
// A name held directly by another of our configurations makes the install fail, as instance 4
// shows with "Shared".
TEST_F(winspool_test, name_clashes) {
  ASSERT_EQ(platform::add_emulated_printer("name=Office\ndriver=Foreign PCL"), 0);
  winspool_port_settings ports = socket_port("h1");
  ports.port_kind = 0;
  ASSERT_TRUE(install("Office", 1, &ports));
  ASSERT_TRUE(install("Office", 2, &ports));
  platform::spool_state st = platform::spool_load();
  ASSERT_NE(st.find_printer("Office (Copy 1)"), nullptr);
  EXPECT_EQ(st.find_printer("Office (Copy 1)")->driver, "Photo_Orvantis01230001");
  ASSERT_NE(st.find_printer("Office (Copy 2)"), nullptr);
  EXPECT_EQ(st.find_printer("Office")->driver, "Foreign PCL");

  // the name of another configuration's queue is not taken over, and not counted as done
  ASSERT_TRUE(install("Shared", 3, &ports));
  EXPECT_FALSE(install("Shared", 4, &ports));
  EXPECT_FALSE(std::string(spool.get_failure_text()).empty());
  st = platform::spool_load();
  EXPECT_EQ(st.find_printer("Shared")->driver, "Photo_Orvantis01230003");
}

// Installs instance 7 three times with different targets and checks that each run clears what the
// previous one left behind.
TEST_F(winspool_test, redirection_and_lpr_ports) {
  winspool_port_settings ports = socket_port("h");
  ASSERT_TRUE(install("Redirected", 7, &ports, "Real Printer"));
  platform::spool_state st = platform::spool_load();
  // A redirected queue prints to the null port; the real target is kept in the registry under the
  // instance number.
  EXPECT_EQ(st.find_printer("Redirected")->port, WINSPOOL_NULL_PORT);
  char value[256];
  ASSERT_EQ(win_read_registry_string("\\Printers\\7", "RedirectPrinter", value), 0);
  EXPECT_STREQ(value, "Real Printer");
  ASSERT_EQ(win_read_registry_string("\\Printers\\7", "RedirectMonitor", value), 0);
  EXPECT_STREQ(value, "Local Port");

  // without the redirect printer the values go, and the LPR port takes the cut fields
  std::string host(60, 'h'), queue(40, 'q');
  winspool_port_settings lpr = socket_port(host.c_str(), 9100);
  lpr.port_kind = WINSPOOL_PORT_LPR;
  lpr.queue_name = queue.c_str();
  ASSERT_TRUE(install("Redirected", 7, &lpr));
  // A result other than 0 means the value could not be read, so a plain install has removed the
  // old redirection.
  EXPECT_NE(win_read_registry_string("\\Printers\\7", "RedirectPrinter", value), 0);
  EXPECT_NE(win_read_registry_string("\\Printers\\7", "RedirectMonitor", value), 0);
  st = platform::spool_load();
  EXPECT_EQ(st.find_printer("Redirected")->port, "KALM_TCP_0007");
  platform::spool_port *port = st.find_port("KALM_TCP_0007");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->host, std::string(48, 'h'));
  EXPECT_EQ(port->queue, std::string(32, 'q'));
  EXPECT_EQ(port->protocol, static_cast<DWORD>(PROTOCOL_LPR_TYPE));
  EXPECT_EQ(port->port_number, 515u);

  // a later file port drops the TCP/IP port that nothing uses any more
  winspool_port_settings file = socket_port("h");
  // Kind 0 asks for no TCP/IP port, so the queue falls back to the port name "FILE:".
  file.port_kind = 0;
  ASSERT_TRUE(install("Redirected", 7, &file));
  st = platform::spool_load();
  EXPECT_EQ(st.find_printer("Redirected")->port, "FILE:");
  EXPECT_EQ(st.find_port("KALM_TCP_0007"), nullptr);
}

TEST_F(winspool_test, the_snmp_community_is_a_setting) {
  // Has to be stored before the install, because the community is written into the port while it
  // is being configured.
  orvtest::set_product_value("SnmpCommunity", "kalm01");
  winspool_port_settings ports = socket_port("h");
  ASSERT_TRUE(install("Studio", 5, &ports));
  EXPECT_EQ(platform::spool_load().find_port("KALM_TCP_0005")->snmp_community, "kalm01");
}

// One monitor being present must not make the installer skip the other. The file content "old"
// shows that the DLL of a monitor already registered is left untouched.
TEST_F(winspool_test, monitors_are_checked_one_by_one) {
  // the language monitor is there already, the port monitor is not
  orvtest::write_file(root + "/Windows/System32/langwatch010.dll", "old");
  std::wstring name = win_wide_text(WINSPOOL_LANGUAGE_MONITOR);
  wchar_t env[] = L"Windows x64", dll[] = L"langwatch010.dll";
  MONITOR_INFO_2W mi = {name.data(), env, dll};
  ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&mi)));
  winspool_port_settings ports = socket_port("h");
  ASSERT_TRUE(install("Studio", 5, &ports));
  EXPECT_NE(platform::spool_load().find_monitor(WINSPOOL_PORT_MONITOR), nullptr);
  EXPECT_EQ(orvtest::read_file(root + "/Windows/System32/langwatch010.dll"), "old");
}

TEST_F(winspool_test, a_non_administrator_is_refused) {
  // The variable belongs to the process and would carry over into later tests, so it is set back
  // at the end. The checks in between are of the kind that continue after a failure, which keeps
  // that last line reachable.
  setenv("PLATFORM_ADMIN", "0", 1);
  winspool_port_settings ports = socket_port("h");
  EXPECT_FALSE(install("Studio", 5, &ports));
  // The number in brackets is the Windows error code, here 5 for access denied.
  EXPECT_TRUE(log.has("AddPrinterDriver failed Photo_Orvantis01230005: Access is denied. [5]"));
  EXPECT_TRUE(log.has("AddMonitor failed or Monitor already installed"));
  platform::spool_state st = platform::spool_load();
  EXPECT_TRUE(st.printers.empty());
  EXPECT_TRUE(st.drivers.empty());
  EXPECT_TRUE(st.ports.empty());
  setenv("PLATFORM_ADMIN", "1", 1);
}

TEST_F(winspool_test, driver_names) {
  // Each row pairs a name with the expected outputs. For brand 0 the name ends in the marker, four
  // digits of model and four of instance, so Old_KALM12340042 gives "Old" and 42. For brand 1 it
  // is Vrin, four digits and a tail that must not be empty and is cut to eight characters, so
  // ABCDEFGHIJ becomes ABCDEFGH.
  struct row {
    const char *name;
    int brand;
    bool system;
    int instance;
    const char *model;
    const char *vrin;
  } rows[] = {
      {"Photo Pro_Orvantis01230005", 0, true, 5, "Photo Pro", ""},
      {"Old_KALM12340042", 0, true, 42, "Old", ""},
      {"Photo_Orvantis0123", 0, false, 0, "", ""},  // ends before the instance number
      {"Photo_Orvantis0123abcd", 0, false, 0, "", ""},
      {"Foreign PCL", 0, false, 0, "", ""},
      {"Vrin0007ABC", 1, true, 7, "", "ABC"},
      {"Vrin0007ABCDEFGHIJ", 1, true, 7, "", "ABCDEFGH"},
      {"Vrin0007", 1, false, 0, "", ""},
  };
  for (const auto &r : rows) {
    spool.set_brand(r.brand);
    // Starts at -1 although refused names expect 0, which proves that the parser sets its outputs
    // even when it returns false. The nine characters for vrin hold eight plus the terminator.
    int instance = -1;
    char model[256], vrin[9];
    EXPECT_EQ(spool.parse_driver_name(r.name, &instance, vrin, model), r.system) << r.name;
    EXPECT_EQ(instance, r.instance) << r.name;
    EXPECT_STREQ(model, r.model) << r.name;
    EXPECT_STREQ(vrin, r.vrin) << r.name;
  }
}

TEST_F(winspool_test, printer_list_with_tcp_settings_redirection_jobs_and_default) {
  ASSERT_EQ(platform::add_emulated_printer("name=Foreign\ndriver=Foreign PCL\nmonitor=PJL Monitor"), 0);
  winspool_port_settings ports = socket_port("10.1.2.3", 9101);
  ASSERT_TRUE(install("Studio", 5, &ports, ""));
  winspool_port_settings lpr = socket_port("lprhost");
  lpr.port_kind = WINSPOOL_PORT_LPR;
  lpr.queue_name = "raw";
  ASSERT_TRUE(install("Line", 6, &lpr, ""));
  // Written straight into the registry so that the queue keeps its LPR port. Installing with a
  // redirect target would have given it the null port, and the listing could not show both.
  orvtest::set_product_value("RedirectPrinter", "Foreign", "Printers\\6");
  orvtest::set_product_value("RedirectMonitor", "Redirect Monitor", "Printers\\6");
  add_job("Studio", "a");
  add_job("Studio", "b");

  winspool_printer_info *list = nullptr;
  ASSERT_EQ(spool.get_tcp_info(&list), 3);
  const winspool_printer_info *foreign = nullptr, *studio = nullptr, *line = nullptr;
  for (int i = 0; i < 3; ++i) {
    // Entries are found by name because the order of the list is not part of the check.
    std::string n = list[i].printer_name;
    if (n == "Foreign") foreign = &list[i];
    if (n == "Studio") studio = &list[i];
    if (n == "Line") line = &list[i];
  }
  ASSERT_TRUE(foreign && studio && line);
  EXPECT_TRUE(foreign->is_default);  // the first queue of the machine
  EXPECT_FALSE(foreign->system_driver);
  EXPECT_STREQ(foreign->driver_name, "Foreign PCL");
  EXPECT_STREQ(foreign->monitor_name, "PJL Monitor");
  EXPECT_EQ(foreign->job_count, 0);
  EXPECT_TRUE(studio->system_driver);
  EXPECT_EQ(studio->instance, 5);
  // The list shows the bare model name for our own drivers, while a foreign driver keeps its full
  // name. The lookup by queue name further down returns the full name for ours as well.
  EXPECT_STREQ(studio->driver_name, "Photo");
  EXPECT_STREQ(studio->monitor_name, WINSPOOL_LANGUAGE_MONITOR);
  EXPECT_EQ(studio->job_count, 2);
  EXPECT_EQ(studio->port.port_kind, WINSPOOL_PORT_RAW);
  EXPECT_STREQ(studio->port.host_address, "10.1.2.3");
  EXPECT_EQ(studio->port.port_number, 9101);
  EXPECT_STREQ(studio->port.tcp_port_name, "KALM_TCP_0005");
  EXPECT_EQ(line->port.port_kind, WINSPOOL_PORT_LPR);
  EXPECT_STREQ(line->port.queue_name, "raw");
  EXPECT_STREQ(line->redirect_printer, "Foreign");
  // The redirect monitor takes the place of the driver's own monitor in the listing.
  EXPECT_STREQ(line->monitor_name, "Redirect Monitor");

  char driver[256];
  int system = 0;
  // Finds "Studio" although it is asked for in lower case. The result is 1 for a queue that exists
  // and 0 for one that does not.
  EXPECT_EQ(spool.find_printer_driver("studio", driver, sizeof driver, &system), 1);
  EXPECT_STREQ(driver, "Photo_Orvantis01230005");
  EXPECT_EQ(system, 1);
  EXPECT_EQ(spool.find_printer_driver("Nobody", driver, sizeof driver, &system), 0);
}

TEST_F(winspool_test, job_count_is_capped_and_mode_2_deletes) {
  ASSERT_EQ(platform::add_emulated_printer("name=Busy"), 0);
  platform::spool_modify([](platform::spool_state &st) -> DWORD {
    for (int i = 0; i < 1200; ++i) {
      platform::spool_job j;
      // The counter has to move on with each job so that the identifiers stay distinct.
      j.id = st.next_job_id++;
      j.printer = "Busy";
      j.owner = platform::account();
      st.jobs.push_back(j);
    }
    return ERROR_SUCCESS;
  });
  EXPECT_EQ(spool.printer_jobs("Busy", 0), 999);
  // One call handles at most 999 jobs, so deleting from 1200 leaves 201. Emptying a longer queue
  // takes repeated calls. Mode 0 only counts, as the unchanged total before this call shows.
  EXPECT_EQ(spool.printer_jobs("Busy", 2), 999);
  EXPECT_EQ(spool.printer_jobs("Busy", 0), 201);
  EXPECT_EQ(spool.printer_jobs("Nobody", 0), 0);
}

TEST_F(winspool_test, port_list_with_usb_and_wsd_printers) {
  // The middle part of the device path becomes the device name and the text after the last
  // ampersand the port: here EPSONSC-P900 on USB001. The flag says whether the printer is plugged
  // in.
  ASSERT_EQ(platform::add_emulated_device("USBPRINT\\EPSONSC-P900\\7&1A2B&0&USB001", true, ""), 0);
  ASSERT_EQ(platform::add_emulated_device("USBPRINT\\CANONPRO-1000\\7&99&0&USB002", false, ""), 0);
  ASSERT_EQ(platform::add_emulated_device("SWD\\PRINTENUM\\WSD-1234", true, "WSDPRINT\\HPLaserJet1A2B;other"), 0);
  winspool_port_info *list = nullptr;
  int n = spool.get_port_list(&list);
  // Captures the list pointer and the count by reference, so after the second call it searches the
  // new list. Pointers found in the first list are not used beyond that point.
  auto find = [&](const char *port) -> const winspool_port_info * {
    for (int i = 0; i < n; ++i)
      if (strcmp(list[i].port_name, port) == 0) return &list[i];
    return nullptr;
  };
  ASSERT_NE(find("FILE:"), nullptr);
  const winspool_port_info *usb1 = find("USB001"), *usb2 = find("USB002"), *wsd = find("WSD-1234");
  ASSERT_TRUE(usb1 && usb2 && wsd);
  EXPECT_STREQ(usb1->device_name, "EPSONSC-P900");
  EXPECT_EQ(usb1->device_kind, 1);
  EXPECT_TRUE(usb1->present);
  EXPECT_STREQ(usb2->device_name, "CANONPRO-1000");
  EXPECT_EQ(usb2->device_kind, 1);
  EXPECT_FALSE(usb2->present);
  // From the hardware id only the entry before the semicolon counts, and its trailing 1A2B is
  // dropped as well.
  EXPECT_STREQ(wsd->device_name, "HPLaserJet");
  EXPECT_EQ(wsd->device_kind, 7);
  EXPECT_FALSE(wsd->present);
  // The first list has no earlier one to be compared with, so nothing in it is marked as new.
  for (int i = 0; i < n; ++i) EXPECT_FALSE(list[i].is_new) << list[i].port_name;

  // the second list marks a plugged-in printer and a new port
  ASSERT_EQ(platform::add_emulated_device("USBPRINT\\CANONPRO-1000\\7&99&0&USB002", true, ""), 0);
  ASSERT_EQ(platform::add_emulated_device("USBPRINT\\LABEL\\7&5&0&USB003", false, ""), 0);
  n = spool.get_port_list(&list);
  // USB002 was listed before but unplugged, so becoming present counts as new. USB003 counts as
  // new because it was not listed at all, even though it is not plugged in.
  EXPECT_TRUE(find("USB002")->is_new);
  EXPECT_TRUE(find("USB002")->present);
  EXPECT_TRUE(find("USB003")->is_new);
  EXPECT_FALSE(find("USB001")->is_new);
  EXPECT_FALSE(find("FILE:")->is_new);
}

TEST_F(winspool_test, removal_and_cleanup) {
  ASSERT_EQ(platform::add_emulated_printer("name=Foreign\ndriver=Foreign PCL"), 0);
  add_job("Foreign", "keep me");
  // The result 0 means nothing was deleted: a queue with a foreign driver is left alone together
  // with its job, and only a log line tells why.
  EXPECT_EQ(spool.delete_printer("Foreign"), 0);
  EXPECT_TRUE(log.has("delete_printer(Foreign): no kalm driver (Foreign PCL)"));
  EXPECT_EQ(platform::spool_load().jobs.size(), 1u);

  winspool_port_settings ports = socket_port("h");
  ASSERT_TRUE(install("Studio", 3, &ports));
  ASSERT_TRUE(install("Second", 4, &ports));
  add_job("Studio", "goes");
  EXPECT_EQ(spool.delete_printer("Studio"), 1);
  platform::spool_state st = platform::spool_load();
  EXPECT_EQ(st.find_printer("Studio"), nullptr);
  EXPECT_EQ(st.find_driver("Photo_Orvantis01230003", "Windows x64"), nullptr);
  // The PPD belongs to one configuration and goes with its queue, whereas the shared driver files
  // stay as long as another driver uses them.
  EXPECT_FALSE(std::filesystem::exists(driver_dir() + "/3/Orvantis01230003.ppd"));
  EXPECT_TRUE(std::filesystem::exists(driver_dir() + "/3/pscript5.dll"));  // still used by Second
  // The job left over is the one on the foreign queue; the job on Studio went with its queue.
  EXPECT_EQ(st.jobs.size(), 1u);
  // Deleting a queue leaves its port behind, and it is the orphan cleanup below that removes it.
  ASSERT_NE(st.find_port("KALM_TCP_0003"), nullptr);

  // an orphan driver of ours (no queue) and the port of the deleted queue
  std::wstring wname = L"Photo_Orvantis01230009", env = L"Windows x64", ps = L"pscript5.dll", ppd = L"x.ppd",
               ui = L"ps5ui.dll";
  orvtest::write_file(driver_dir() + "/x.ppd", "ppd");
  DRIVER_INFO_3W di{};
  // Corresponds to the "3" subdirectory into which the files are installed.
  di.cVersion = 3;
  di.pName = wname.data();
  di.pEnvironment = env.data();
  di.pDriverPath = ps.data();
  di.pDataFile = ppd.data();
  di.pConfigFile = ui.data();
  ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&di)));
  // Drops our drivers without a queue and our ports that no queue uses. Second still holds
  // instance 4, so its driver and port must survive, as must the foreign driver.
  spool.cleanup_orphans();
  st = platform::spool_load();
  EXPECT_EQ(st.find_port("KALM_TCP_0003"), nullptr);
  EXPECT_NE(st.find_port("KALM_TCP_0004"), nullptr);
  EXPECT_EQ(st.find_driver("Photo_Orvantis01230009", "Windows x64"), nullptr);
  EXPECT_NE(st.find_driver("Photo_Orvantis01230004", "Windows x64"), nullptr);
  EXPECT_NE(st.find_driver("Foreign PCL", "Windows x64"), nullptr);

  EXPECT_TRUE(spool.delete_language_monitor());
  st = platform::spool_load();
  EXPECT_EQ(st.find_monitor(WINSPOOL_LANGUAGE_MONITOR), nullptr);
  EXPECT_NE(st.find_monitor(WINSPOOL_PORT_MONITOR), nullptr);

  EXPECT_EQ(spool.set_locale("de"), 1);
  char value[256];
  ASSERT_EQ(win_read_registry_string("", "Locale", value), 0);
  EXPECT_STREQ(value, "de");
}

// Checks the pieces of staging on their own: version comparison, file name matching, cabinet
// scanning and the answers of the cabinet callback.
TEST_F(winspool_test, staging_rules) {
  // a source without a version always replaces; an older one does not
  std::string a = root + "/a/pscript5.dll", b = root + "/b/pscript5.dll";
  write_versioned(a, "target", "3.0.0.0");
  write_versioned(b, "source", "");
  std::wstring wa = win_wide_text(a.c_str()), wb = win_wide_text(b.c_str());
  EXPECT_TRUE(spool.is_newer_version(wa.c_str(), wb.c_str()));
  write_versioned(b, "source", "2.9.0.0");
  EXPECT_FALSE(spool.is_newer_version(wa.c_str(), wb.c_str()));
  write_versioned(b, "source", "3.0.0.1");
  EXPECT_TRUE(spool.is_newer_version(wa.c_str(), wb.c_str()));
  EXPECT_TRUE(log.has("result=1"));

  // Case does not matter, but the whole name has to match, so the temporary ".new" name is not
  // taken for a driver file.
  EXPECT_TRUE(is_ps_driver_file("PSCRIPT5.DLL"));
  EXPECT_FALSE(is_ps_driver_file("pscript5.dll.new"));

  // cabinet names: "x.cab" is taken, ".cab" is not; members only under their plain names
  std::string dest = root + "/dest", cabs = root + "/cabs";
  std::filesystem::create_directories(dest);
  std::filesystem::create_directories(cabs);
  write_versioned(root + "/m/pscript.hlp", "help", "");
  // The file named ".cab" is a copy of the valid cabinet, so if it is passed over, its name is the
  // only reason.
  std::string cmd = "gcab -c -n '" + cabs + "/x.cab' '" + root + "/m/pscript.hlp' >/dev/null && cp '" + cabs +
                    "/x.cab' '" + cabs + "/.cab'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(spool.scan_directory(cabs.c_str(), dest.c_str(), 0, nullptr, nullptr));
  EXPECT_EQ(orvtest::read_file(dest + "/pscript.hlp"), "help");
  EXPECT_FALSE(std::filesystem::exists(dest + "/pscript.hlp.new"));
  // With the good cabinet and its extracted file gone, a help file in the destination could only
  // come from ".cab". The scan still succeeds when it finds nothing to take.
  std::filesystem::remove(cabs + "/x.cab");
  std::filesystem::remove(dest + "/pscript.hlp");
  ASSERT_TRUE(spool.scan_directory(cabs.c_str(), dest.c_str(), 0, nullptr, nullptr));
  EXPECT_FALSE(std::filesystem::exists(dest + "/pscript.hlp"));
  EXPECT_FALSE(spool.scan_directory((root + "/missing").c_str(), dest.c_str(), 2, nullptr, nullptr));

  FILE_IN_CABINET_INFO_W info{};
  // The first three names end in a known driver file but carry a path, and the last is plain but
  // unknown. All four must be skipped, so that extraction cannot write outside the destination or
  // add other files.
  for (const wchar_t *name : {L"..\\pscript5.dll", L"../pscript5.dll", L"sub/pscript5.dll", L"evil.dll"}) {
    info.NameInCabinet = name;
    // The context is the destination directory, and the member's data travels as an integer
    // holding its address, as the setup API passes it.
    EXPECT_EQ(cabinet_callback(const_cast<char *>(dest.c_str()), SPFILENOTIFY_FILEINCABINET,
                               reinterpret_cast<ULONG_PTR>(&info), 0),
              static_cast<UINT>(FILEOP_SKIP));
  }
  // This notification is answered without using the destination, so a null context is accepted
  // here.
  EXPECT_EQ(cabinet_callback(nullptr, SPFILENOTIFY_CABINETINFO, 0, 0), static_cast<UINT>(NO_ERROR));
}

}  // namespace
