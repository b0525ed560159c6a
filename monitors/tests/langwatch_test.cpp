// test-labels: langwatch
// The language monitor on the spooler service's road: queues of the system's driver
// whose jobs pass langwatch stacked on the port monitor of their port.
#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include "monitors/langwatch/ini.h"
#include "monitors/tests/support/spool_rig.h"
#include "platform/spool_host.h"
#include "platform/text.h"

using namespace orvtest;

namespace {

// Checks the language monitor in three settings: behind the whole spooler service, with its
// function table called directly, and its INI reader alone. A service test sets up queues and
// ports, starts the service, prints, lets the queue run, and then compares the delivered bytes,
// the job's status bits and the log. The direct tests put a fake port monitor below to provoke
// answers that a real port seldom gives. Registry values and locale files are written before the
// service starts, because the tests expect them to take effect from then on.
class langwatch_road : public spool_rig {};

TEST_F(langwatch_road, raw_job_on_kalmfile_arrives_byte_for_byte_and_its_states_are_recorded) {
  add_queue("Office", "KALMFILE");
  ASSERT_EQ(service.start(), 0);
  std::string data = pattern_bytes(0, 300000, 7);
  // The title holds two characters that a file name may not have, and it is used twice. The
  // expected names show both effects: "a/b:c" turns into "a-b-c", and the counter gives the jobs 0
  // and 1.
  DWORD first = print("Office", data, "a/b:c");
  DWORD second = print("Office", "\x1b@second", "a/b:c");
  run_queue();
  // sent to the printer by the port monitor, last page ejected by the language monitor
  for (DWORD id : {first, second}) {
    DWORD s = job_status(id);
    EXPECT_TRUE(s & JOB_STATUS_COMPLETE) << std::hex << s;
    EXPECT_TRUE(s & JOB_STATUS_PRINTED) << std::hex << s;
    EXPECT_FALSE(s & JOB_STATUS_PRINTING) << std::hex << s;
  }
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_a-b-c_0.prn"), data);
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_a-b-c_1.prn"), "\x1b@second");
  EXPECT_EQ(port_text("KALMFILE"), "Finished");
  std::string log = langwatch_log();
  EXPECT_NE(log.find("12#detected raw data"), std::string::npos);
  EXPECT_NE(log.find("check_for_redirection: printer Office driver Model_Orvantis00010012 found"), std::string::npos);
  // Retiring takes both printed jobs out of the queue; afterwards job_status answers 0xFFFFFFFF
  // for an id that is gone.
  EXPECT_EQ(service.retire(), 2);
  EXPECT_EQ(job_status(first), 0xFFFFFFFFu);
}

TEST_F(langwatch_road, raw_job_to_a_tcp_port_reaches_the_listener) {
  loopback_printer printer;
  add_tcp_port("IP_127.0.0.1", printer.port());
  add_queue("Net", "IP_127.0.0.1");
  ASSERT_EQ(service.start(), 0);
  std::string data = pattern_bytes(0, 2 << 20, 3);
  DWORD id = print("Net", data);
  run_queue();
  // The listener receives on its own, so the test waits for a finished job before it looks at the
  // data.
  ASSERT_TRUE(printer.wait_jobs(1));
  ASSERT_EQ(printer.jobs().size(), 1u);
  EXPECT_EQ(printer.jobs()[0], data);
  EXPECT_TRUE(job_status(id) & JOB_STATUS_PRINTED);
  // the Standard TCP/IP port tells the monitor its printer's address
  EXPECT_NE(langwatch_log().find("pfnXcvDataPort returned hostname=127.0.0.1"), std::string::npos);
}

TEST_F(langwatch_road, kalmnul_discards_and_completes_the_job) {
  add_queue("Void", "KALMNUL");
  add_queue("Void2", "KALMNUL2", 13);
  ASSERT_EQ(service.start(), 0);
  // a port of the monitor's own, added through its configuration command
  platform::loaded_monitor *pm = service.monitor_named(k_port_monitor);
  HANDLE xcv = nullptr;
  ASSERT_TRUE(pm->table.pfnXcvOpenPort(pm->handle, L"KALMNUL2", SERVER_ACCESS_ADMINISTER, &xcv));
  const WCHAR name[] = L"KALMNUL2";
  DWORD needed = 0;
  // The data size counts bytes and includes the terminator, 9 characters in all. The command
  // returns its error code directly, so 0 is success.
  EXPECT_EQ(pm->table.pfnXcvDataPort(xcv, L"AddPort", (PBYTE)name, sizeof name, nullptr, 0, &needed), 0u);
  pm->table.pfnXcvClosePort(xcv);
  DWORD a = print("Void", pattern_bytes(0, 1 << 20, 1));
  // The literal is in two pieces because E is a hexadecimal digit: written together, the escape
  // would take it in.
  DWORD b = print("Void2", "\x1b" "E");
  run_queue();
  // Masking with both bits and comparing with both makes the check fail if either one is missing;
  // a plain truth test would pass with one.
  for (DWORD id : {a, b}) EXPECT_EQ(job_status(id) & (JOB_STATUS_COMPLETE | JOB_STATUS_PRINTED),
                                    static_cast<DWORD>(JOB_STATUS_COMPLETE | JOB_STATUS_PRINTED));
  // A folder that was never made is as good as an empty one; the order of the conditions keeps
  // is_empty from being asked about a missing path.
  EXPECT_FALSE(std::filesystem::exists(kalmfile_dir()) && !std::filesystem::is_empty(kalmfile_dir()));
  EXPECT_EQ(service.retire(), 2);
}

// The first buffer settles the job's kind: PostScript (and raw data for a redirect
// printer) go to the filter road; without the queue's PPD no renderer can print it: the
// job is deleted with an error, never printed as raw data.
TEST_F(langwatch_road, first_buffer_decides_between_the_port_and_the_filter_road) {
  // The cases with a leading 0x04 mark the border: alone or before "%!" it still goes to the
  // filter road, but before "A" the data are raw. That literal is split so that the A is not read
  // as part of the escape.
  struct one {
    std::string data;
    bool raw;
  } cases[] = {{"%!PS-Adobe-3.0\n", false}, {"\x04", false}, {"\x04%!PS", false}, {"\x04" "A", true}, {"\x1b%-12345X", true}};
  add_queue("Office", "KALMFILE");
  ASSERT_EQ(service.start(), 0);
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.data);
    DWORD id = print("Office", c.data, "d");
    run_queue();
    // The number advances for each case, also for those that leave no file, because the port
    // monitor counts a name when the document starts. The fourth case therefore expects
    // "Office_d_3.prn".
    std::string file = kalmfile_dir() + "/Office_d_" + std::to_string(n++) + ".prn";
    if (c.raw) {
      EXPECT_EQ(read_file(file), c.data);
      EXPECT_TRUE(job_status(id) & JOB_STATUS_PRINTED);
    } else {
      EXPECT_EQ(read_file(file), "");
      EXPECT_TRUE(job_status(id) & JOB_STATUS_DELETING);
    }
    // Each case clears its job away before the next one starts, whether it was printed or deleted
    // with an error.
    service.retire();
    EXPECT_EQ(job_status(id) == 0xFFFFFFFFu, true);
  }
  std::string log = langwatch_log();
  EXPECT_NE(log.find("the PPD of printer Office is missing"), std::string::npos);
  EXPECT_NE(log.find("filter->start_job failed - aborting!"), std::string::npos);
}

TEST_F(langwatch_road, redirect_printer_sends_a_raw_job_to_the_filter_road) {
  // The product value is set before the service starts. With it, data that would otherwise go
  // straight to the port must take the filter road.
  set_product_value("RedirectPrinter", "Studio", "Printers\\12");
  add_queue("Office", "KALMFILE");
  ASSERT_EQ(service.start(), 0);
  DWORD id = print("Office", "\x1b@raw for the redirect printer", "r");
  run_queue();
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_r_0.prn"), "");
  std::string log = langwatch_log();
  EXPECT_NE(log.find("redirect to printer Studio"), std::string::npos);
  EXPECT_NE(log.find("...but redirect printer active"), std::string::npos);
  // No renderer is found, so the job cannot be converted. The message still proves which road it
  // took, and the deletion below shows that it was not printed raw instead.
  EXPECT_NE(log.find("filter::start job: ghostscript executable not found"), std::string::npos);
  EXPECT_TRUE(job_status(id) & JOB_STATUS_DELETING);
  EXPECT_EQ(service.retire(), 1);
}

TEST_F(langwatch_road, job_deleted_while_printing_aborts_cleanly) {
  loopback_printer printer;
  add_tcp_port("IP_slow", printer.port());
  add_queue("Net", "IP_slow");
  ASSERT_EQ(service.start(), 0);
  // The job has 32 MB while the printer stops taking data after 1 MB, so much of it is still to be
  // sent when the deletion comes.
  const size_t size = 32u << 20;
  DWORD id = print_pattern("Net", size, 5);
  // the printer takes 1 MB and is then busy: the job is on its way when it is deleted
  printer.hold_at = 1 << 20;
  // Dispatching returns while the job is under way, which run_queue would not allow: the test has
  // to act in the middle of the transfer.
  service.dispatch();
  // Waits at most 3000 times 10 ms, about 30 seconds, for the printer to reach its stopping point.
  for (int i = 0; i < 3000 && !printer.hold; ++i) usleep(10000);
  ASSERT_TRUE(printer.hold);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(L"Net"), &h, nullptr));
  ASSERT_TRUE(SetJobW(h, id, 0, nullptr, JOB_CONTROL_DELETE));
  ClosePrinter(h);
  // Deleting a job that is being printed only marks it at first; it leaves the queue when the
  // service retires it, as checked further down.
  EXPECT_TRUE(job_status(id) & JOB_STATUS_DELETING);
  // The printer must take data again, or the write in progress could not return and the service
  // would never become idle.
  printer.hold = false;
  ASSERT_TRUE(service.wait_idle(120000));
  ASSERT_TRUE(printer.wait_jobs(1));
  // Fewer bytes than the job has show that sending stopped because of the deletion and did not run
  // on to the end.
  EXPECT_LT(printer.received.load(), size);
  EXPECT_NE(langwatch_log().find("PJLMonEndDocPort: status bit JOB_STATUS_DELETED set"), std::string::npos);
  EXPECT_EQ(service.retire(), 1);
  EXPECT_EQ(job_status(id), 0xFFFFFFFFu);
  EXPECT_FALSE(std::filesystem::exists(platform::spool_job_dir(id)));
  // the port is free for the next job
  DWORD next = print("Net", "\x1b@next");
  run_queue();
  // The aborted connection counts as the first job, so the listener waits for two and the new data
  // are at index 1.
  ASSERT_TRUE(printer.wait_jobs(2));
  EXPECT_EQ(printer.jobs()[1], "\x1b@next");
  EXPECT_TRUE(job_status(next) & JOB_STATUS_PRINTED);
}

// Ten queues at once, two of them sharing one port: every job arrives whole, alone on
// its connection.
TEST_F(langwatch_road, ten_queues_of_50_mb_jobs_deliver_every_byte_without_interleaving) {
  // Ten jobs of 50 MB make 500 MB in all, so the comparison is done with SHA-256 sums and not with
  // the data.
  const size_t size = 50u << 20;
  std::vector<std::unique_ptr<loopback_printer>> printers;
  for (int i = 0; i < 9; ++i) {
    printers.push_back(std::make_unique<loopback_printer>(false));
    add_tcp_port("IP_" + std::to_string(i), printers.back()->port());
  }
  // Queues 0 to 8 have a port each, and queue 9 is sent to port 0 as well. That makes nine
  // printers for ten queues, with one port where two jobs compete.
  for (int q = 0; q < 10; ++q) add_queue("Q" + std::to_string(q), "IP_" + std::to_string(q == 9 ? 0 : q), 20 + q);
  std::vector<std::string> expected;
  for (int q = 0; q < 10; ++q) {
    // Each queue prints a pattern from its own seed, 100 to 109. A job delivered to the wrong
    // printer or mixed with another would give a sum that matches none of the expected ones.
    print_pattern("Q" + std::to_string(q), size, 100 + q);
    expected.push_back(pattern_sha256(size, 100 + q));
  }
  // The jobs are queued before the service starts, so that all ten are waiting when it begins.
  ASSERT_EQ(service.start(), 0);
  run_queue(600000);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(printers[i]->wait_jobs(i == 0 ? 2 : 1));
  for (int q = 1; q < 9; ++q) EXPECT_EQ(printers[q]->hashes(), std::vector<std::string>{expected[q]}) << q;
  std::vector<std::string> shared = printers[0]->hashes();
  // Which of the two jobs on the shared port goes first is not fixed, so both lists are sorted
  // before they are compared.
  std::sort(shared.begin(), shared.end());
  std::vector<std::string> want = {expected[0], expected[9]};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(shared, want);
  EXPECT_EQ(service.retire(), 10);
}

// The port's status texts come from its locale file's section "Winmon_Strings" (the
// name as written), else in English.
TEST_F(langwatch_road, port_status_texts_from_the_locale_file) {
  set_product_value("Locale", "de");
  write_file(install_dir() + "/locale/qvdaemon_de.loc",
             "[Winmon_Strings]\nwrite_error_abort=\"Fehler - Abbruch\"\n");
  add_queue("Office", "KALMNUL");
  ASSERT_EQ(service.start(), 0);
  // A PostScript job on a queue without a PPD is a sure way to an error, and the error makes the
  // port show the text that is looked for.
  print("Office", "%!PS\n");
  run_queue();
  std::vector<std::string> texts = port_texts("KALMNUL");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Fehler - Abbruch"), texts.end());
  EXPECT_EQ(texts.back(), "");  // the error is cleared when the document ends
  EXPECT_NE(langwatch_log().find("opening locale file"), std::string::npos);
  // The service is stopped and started so that the changed locale file is read anew.
  service.stop();
  // Only the case of the section name has changed. It no longer matches, so the English text must
  // appear in place of the German one.
  write_file(install_dir() + "/locale/qvdaemon_de.loc", "[winmon_strings]\nwrite_error_abort=\"Fehler\"\n");
  ASSERT_EQ(service.start(), 0);
  print("Office", "%!PS\n");
  run_queue();
  texts = port_texts("KALMNUL");
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Error - aborting"), texts.end());
}

// The spooler's own ports: a USB printer's device node named in the registry, and a file
// that the job's owner writes with the owner's own rights.
TEST_F(langwatch_road, usb_device_node_and_file_ports_of_the_spooler) {
  // An ordinary file takes the place of the device node, so the bytes sent to the port can simply
  // be read back.
  std::string node = root + "/usb-lp0";
  write_file(node, "");
  {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\USB Monitor\\Ports",
                              0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "USB001", 0, REG_SZ, reinterpret_cast<const BYTE *>(node.c_str()),
                   static_cast<DWORD>(node.size() + 1));
    RegCloseKey(key);
  }
  struct passwd *nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // the machine root is private to its test: the owner's folder lies beside it
  char templ[] = "/tmp/orvshared.XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  std::string open_dir = templ, closed_dir = std::string(templ) + "/private";
  std::filesystem::create_directories(closed_dir);
  // mkdtemp makes a folder for its owner alone; it is opened here so that another account can
  // create its file in it. The inner folder keeps mode 0700 and must turn that account away.
  chmod(open_dir.c_str(), 0777);
  chmod(closed_dir.c_str(), 0700);
  add_queue("Usb", "USB001");
  add_queue("Open", open_dir + "/out.prn", 13);
  add_queue("Closed", closed_dir + "/out.prn", 14);
  ASSERT_EQ(service.start(), 0);
  DWORD usb = print("Usb", "\x1b@to the device");
  // The account is set only around the two prints, so these jobs belong to nobody while the
  // service itself runs under its usual account.
  setenv("PLATFORM_ACCOUNT", "nobody", 1);
  DWORD open_job = print("Open", "\x1b@owned by nobody");
  DWORD closed_job = print("Closed", "\x1b@not for nobody");
  unsetenv("PLATFORM_ACCOUNT");
  run_queue();
  EXPECT_EQ(read_file(node), "\x1b@to the device");
  EXPECT_TRUE(job_status(usb) & JOB_STATUS_PRINTED);
  EXPECT_EQ(read_file(open_dir + "/out.prn"), "\x1b@owned by nobody");
  struct stat st;
  ASSERT_EQ(stat((open_dir + "/out.prn").c_str(), &st), 0);
  // The file's owner is the real proof: had the spooler written it under its own account, the
  // contents would be the same but the user id would differ.
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_TRUE(job_status(open_job) & JOB_STATUS_PRINTED);
  // the owner may not write there: the job stays queued with its error
  EXPECT_FALSE(std::filesystem::exists(closed_dir + "/out.prn"));
  EXPECT_TRUE(job_status(closed_job) & JOB_STATUS_ERROR);
  // The device job and the open folder's job are retired. The third one is in error and stays, so
  // that it can be printed later.
  EXPECT_EQ(service.retire(), 2);
  EXPECT_NE(job_status(closed_job), 0xFFFFFFFFu);
  remove_tree(open_dir);
}

// The service program as an administrator starts it: it prints the queue's jobs on its
// own and stops on its command.
TEST_F(langwatch_road, the_service_program_starts_prints_and_stops) {
  // Runs the program as a separate process and returns its exit code, or -1 if it was ended by a
  // signal. The call returns only when that process has ended, so "start" must leave the service
  // running behind it.
  auto run = [](const char *command) {
    pid_t pid = fork();
    if (pid == 0) {
      execl(SPOOLSVC_EXE, SPOOLSVC_EXE, command, static_cast<char *>(nullptr));
      // Reached only if the program could not be run. _exit leaves at once, without running the
      // test program's exit handlers a second time in the child.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  add_queue("Office", "KALMFILE");
  ASSERT_EQ(run("start"), 0);
  // A second start must be refused while the first service runs.
  EXPECT_EQ(run("start"), 1);
  DWORD id = print("Office", "\x1b@from the service", "svc");
  // Here the service retires the job by itself, so its disappearance is the sign that printing is
  // over. The loop gives up after about 30 seconds.
  for (int i = 0; i < 3000 && job_status(id) != 0xFFFFFFFFu; ++i) usleep(10000);
  EXPECT_EQ(job_status(id), 0xFFFFFFFFu);
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_svc_0.prn"), "\x1b@from the service");
  EXPECT_EQ(run("status"), 0);
  ASSERT_EQ(run("stop"), 0);
  // Status tells the two states apart by exit code: 0 while the service runs and 3 after it has
  // stopped.
  EXPECT_EQ(run("status"), 3);
  std::string log = read_file(root + "/spool/spoolsvc.log");
  // The length can be checked by hand: the escape character and "@" are 2 bytes and "from the
  // service" is 16, together 18.
  EXPECT_NE(log.find("job " + std::to_string(id) + " printed on port KALMFILE: 18 bytes"), std::string::npos);
  EXPECT_NE(log.find("spooler stopped"), std::string::npos);
}

// ---------------------------------------------------------------- the monitor on its own

// A port monitor below that takes nothing: the monitor's own retries, then a failure.
struct stuck_port {
  // The handle is the bare number 1. It only has to be non-null, as none of these functions looks
  // at it.
  static BOOL open(HANDLE, LPWSTR, PHANDLE h) {
    *h = reinterpret_cast<HANDLE>(1);
    return TRUE;
  }
  static BOOL start(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) { return TRUE; }
  // Reports success with nothing written, the one answer that leaves the caller to decide how
  // often to try again. The calls are counted for the test, which resets the counter itself
  // because it is shared by all users of the type.
  static BOOL write(HANDLE, LPBYTE, DWORD, LPDWORD w) {
    *w = 0;
    ++calls;
    return TRUE;
  }
  static BOOL read(HANDLE, LPBYTE, DWORD, LPDWORD r) { return *r = 0, TRUE; }
  static BOOL end(HANDLE) { return TRUE; }
  static BOOL close(HANDLE) { return TRUE; }
  static inline int calls = 0;
};

class langwatch_frame : public spool_rig {
 protected:
  platform::loaded_monitor *lm() { return service.monitor_named(k_language_monitor); }
  // Fills in only the six entries that handle a port and its documents and leaves the others null.
  // The tests thus also show that the language monitor opens a port over a table this small.
  MONITOR2 stuck() {
    MONITOR2 t{};
    t.cbSize = sizeof t;
    t.pfnOpenPort = stuck_port::open;
    t.pfnStartDocPort = stuck_port::start;
    t.pfnWritePort = stuck_port::write;
    t.pfnReadPort = stuck_port::read;
    t.pfnEndDocPort = stuck_port::end;
    t.pfnClosePort = stuck_port::close;
    return t;
  }
  // Gives 0xFFFFFFFF both when the key is missing and when the value is, because v keeps its start
  // value if the query fails. No default checked here has that value.
  DWORD dword_value(const char *name) {
    HKEY key;
    std::string path = std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\") + k_language_monitor;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xFFFFFFFF;
    DWORD v = 0xFFFFFFFF, size = sizeof v, type = 0;
    RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size);
    RegCloseKey(key);
    return v;
  }
};

TEST_F(langwatch_frame, table_registry_defaults_and_open_errors) {
  ASSERT_EQ(service.start(), 0);
  ASSERT_TRUE(lm());
  // On a 64-bit system the size field takes 8 bytes with its padding, and 19 function pointers of
  // 8 bytes make up the other 152. The table thus ends with pfnSendRecvBidiDataFromPort, before
  // the notify entries.
  EXPECT_EQ(lm()->table.cbSize, 160u);
  EXPECT_EQ(dword_value("EOJTimeout"), 60000u);
  EXPECT_EQ(dword_value("DebugFilter"), 1u);
  EXPECT_EQ(dword_value("DebugMonitor"), 1u);
  MONITOR2 below = stuck();
  HANDLE port = nullptr, again = nullptr;
  MONITOR2 incomplete = below;
  // One entry less than stuck() offers is enough for the open to be refused with
  // ERROR_INVALID_PRINT_MONITOR.
  incomplete.pfnReadPort = nullptr;
  EXPECT_FALSE(lm()->table.pfnOpenPortEx(lm()->handle, nullptr, const_cast<LPWSTR>(L"P1"), const_cast<LPWSTR>(L"X"),
                                         &port, &incomplete));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINT_MONITOR));
  ASSERT_TRUE(lm()->table.pfnOpenPortEx(lm()->handle, nullptr, const_cast<LPWSTR>(L"P1"), const_cast<LPWSTR>(L"X"),
                                        &port, &below));
  // The name differs from the open port only in case and must still be found busy, so port names
  // are compared without regard to case.
  EXPECT_FALSE(lm()->table.pfnOpenPortEx(lm()->handle, nullptr, const_cast<LPWSTR>(L"p1"), const_cast<LPWSTR>(L"X"),
                                         &again, &below));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  // a foreign handle and a bidirectional request without an entry below
  EXPECT_FALSE(lm()->table.pfnStartDocPort(&below, const_cast<LPWSTR>(L"X"), 1, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  BIDI_REQUEST_CONTAINER req{};
  // The request returns its error code as the result, unlike the calls above, which return FALSE
  // and set the last error.
  EXPECT_EQ(lm()->table.pfnSendRecvBidiDataFromPort(port, 0, L"Get", &req, nullptr),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(lm()->table.pfnClosePort(port));
}

TEST_F(langwatch_frame, a_raw_write_the_port_never_takes_fails_after_five_tries) {
  add_queue("Office", "STUCK");
  ASSERT_EQ(service.start(), 0);
  // The job is queued only to have a valid id; it is never dispatched, and the test makes the port
  // calls itself.
  DWORD id = print("Office", "\x1b@x");
  MONITOR2 below = stuck();
  HANDLE port = nullptr;
  ASSERT_TRUE(lm()->table.pfnOpenPortEx(lm()->handle, nullptr, const_cast<LPWSTR>(L"STUCK"),
                                        const_cast<LPWSTR>(L"Office"), &port, &below));
  DOC_INFO_1W di{const_cast<LPWSTR>(L"doc"), nullptr, const_cast<LPWSTR>(L"RAW")};
  ASSERT_TRUE(lm()->table.pfnStartDocPort(port, const_cast<LPWSTR>(L"Office"), id, 1, reinterpret_cast<LPBYTE>(&di)));
  BYTE data[] = {0x1b, '@', 'x'};
  // Starts at a value that no correct call would leave, so the later zero shows that the monitor
  // really set it.
  DWORD written = 99;
  stuck_port::calls = 0;
  EXPECT_FALSE(lm()->table.pfnWritePort(port, data, sizeof data, &written));
  EXPECT_EQ(written, 0u);
  // Five writes reach the port below for a single call from above: the retries happen inside the
  // monitor, and the caller sees only the final failure.
  EXPECT_EQ(stuck_port::calls, 5);
  EXPECT_TRUE(lm()->table.pfnEndDocPort(port));
  EXPECT_TRUE(lm()->table.pfnClosePort(port));
}

TEST_F(langwatch_frame, shutdown_closes_every_open_port_once) {
  ASSERT_EQ(service.start(), 0);
  MONITOR2 below = stuck();
  // The three ports are left open on purpose, so that closing them falls to the shutdown.
  for (const WCHAR *name : {L"P1", L"P2", L"P3"}) {
    HANDLE port = nullptr;
    ASSERT_TRUE(lm()->table.pfnOpenPortEx(lm()->handle, nullptr, const_cast<LPWSTR>(name), const_cast<LPWSTR>(L"X"),
                                          &port, &below));
  }
  service.stop();
  std::string log = langwatch_log();
  size_t at = log.find("PJLMonShutdown called");
  ASSERT_NE(at, std::string::npos);
  int closed = 0;
  // Counting begins at the shutdown message, so a close logged before it would not be mistaken for
  // one made by the shutdown. Each search starts one character after the last hit.
  for (size_t p = log.find("PJLMonClosePort(", at); p != std::string::npos; p = log.find("PJLMonClosePort(", p + 1))
    ++closed;
  EXPECT_EQ(closed, 3);
}

TEST_F(langwatch_frame, debug_monitor_off_writes_no_log) {
  HKEY key;
  std::string path = std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\") + k_language_monitor;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The value must be in the registry before the service starts; without it the monitor's default
  // of 1 would turn the log on.
  DWORD off = 0;
  RegSetValueExA(key, "DebugMonitor", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&off), sizeof off);
  RegCloseKey(key);
  add_queue("Void", "KALMNUL");
  ASSERT_EQ(service.start(), 0);
  print("Void", "\x1b@");
  run_queue();
  EXPECT_FALSE(std::filesystem::exists(config_dir() + "/log/langwatch.log"));
}

TEST_F(langwatch_frame, a_long_log_keeps_its_last_128_kb_behind_a_new_banner) {
  // The old log has 0x30000 bytes, and the mark is put at 0x10000, exactly where the last 0x20000
  // bytes begin.
  std::string old(0x30000, 'o');
  old.replace(old.size() - 0x20000, 4, "KEEP");
  write_file(config_dir() + "/log/langwatch.log", old);
  add_queue("Office", "KALMNUL");
  ASSERT_EQ(service.start(), 0);
  print("Office", "\x1b@");
  run_queue();
  std::string log = langwatch_log();
  EXPECT_EQ(log.compare(0, 4, "KEEP"), 0);
  // The kept part must be whole: 4 bytes of mark and then 0x20000 - 4 filler bytes, so the new
  // banner starts at 0x20000. One byte cut too many or too few would move these positions.
  EXPECT_EQ(log.find(std::string(0x20000 - 4, 'o')), 4u);
  EXPECT_EQ(log.find("\n****************************\nLog file started: "), 0x20000u);
}

// ---------------------------------------------------------------- ini files

TEST(langwatch_ini, values_sections_and_round_trip) {
  std::string dir = fresh_root();
  std::string path = dir + "/t.ini";
  write_file(path, "[winmon_strings]\nport_error=\"Fehler\"\n[Winmon_Strings]\n; note\nitem = \"a, b\\n\" , 2 ,x\n");
  langwatch::ini_class ini;
  ASSERT_EQ(ini.open(path.c_str()), 0);
  // The two sections differ only in case and must be kept apart: port_error belongs to the first
  // and is not found in the second, and an all-capitals name finds neither.
  ASSERT_EQ(ini.find_section("Winmon_Strings"), 0);
  EXPECT_EQ(ini.find_item("port_error"), -1);
  ASSERT_EQ(ini.find_item("item"), 0);
  // The comma inside the quotes belongs to the text, so there are three values and not four. The
  // blanks around the separators are dropped, and the two characters \n in the file become a line
  // break.
  ASSERT_EQ(ini.item()->values.size(), 3u);
  EXPECT_EQ(ini.value(0)->text, "a, b\n");
  EXPECT_EQ(ini.value(1)->get_int(), 2);
  // Text that is no number reads as -1.
  EXPECT_EQ(ini.value(2)->get_int(), -1);
  EXPECT_EQ(ini.find_section("WINMON_STRINGS"), -1);
  langwatch::ini_class out;
  out.create();
  out.add_section("Status");
  out.add_item("text");
  // The text holds the characters that need escaping, a quote, a backslash and both line-end
  // characters, and a blank that has to outlive reading. They must come back unchanged after
  // writing.
  out.add_string("q\"uote\\ \r\n");
  out.add_int(-42);
  std::string written = dir + "/w.ini";
  ASSERT_EQ(out.write(written.c_str()), 0);
  langwatch::ini_class back;
  ASSERT_EQ(back.open(written.c_str()), 0);
  ASSERT_EQ(back.find_section("Status"), 0);
  ASSERT_EQ(back.find_item("text"), 0);
  EXPECT_EQ(back.value(0)->text, "q\"uote\\ \r\n");
  EXPECT_EQ(back.value(1)->get_int(), -42);
  // The two failures have codes of their own: -4 for a file that is not there, and -3 below for an
  // item that stands before any section.
  EXPECT_EQ(back.open((dir + "/ghostscript.ini").c_str()), -4);
  write_file(path, "orphan=1\n");
  EXPECT_EQ(back.open(path.c_str()), -3);
  remove_tree(dir);
}

}  // namespace
