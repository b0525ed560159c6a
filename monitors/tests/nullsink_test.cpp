// test-labels: nullsink
// The port monitor nullsink as the spooler service loads and drives it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "monitors/tests/support/spool_rig.h"
#include "platform/text.h"

using namespace orvtest;

namespace {

// Calls the port monitor through the function table the spooler service loads it with, and judges
// it by the files, port lists and error codes that come back. The fixture's helpers wrap the
// recurring call sequences: open a configuration handle and send commands, list ports by size
// query and fill, or send one document from start to end. The tests use these next to the rig's
// queues, so a document reaches a port either through the spooler's queue run or by direct calls.
// Each test starts the service before it touches the monitor, and anything the monitor should find
// at start is put in place earlier.
class nullsink_monitor : public spool_rig {
 protected:
  // Looks the monitor up on each call instead of keeping the pointer, because some tests stop and
  // start the service in between.
  platform::loaded_monitor *pm() { return service.monitor_named(k_port_monitor); }

  // The default access asks for administrator rights; passing 0 gives a handle for the refusal
  // tests. A failed open is recorded but does not stop the test, and the caller closes the handle
  // with pfnXcvClosePort.
  HANDLE xcv(const WCHAR *object, ACCESS_MASK access = SERVER_ACCESS_ADMINISTER) {
    HANDLE h = nullptr;
    EXPECT_TRUE(pm()->table.pfnXcvOpenPort(pm()->handle, object, access, &h));
    return h;
  }
  // Sizes are in bytes, and the result is the monitor's own return code, not GetLastError. When
  // the caller has no interest in the needed size, the local n takes it, so the monitor is given a
  // valid pointer either way.
  DWORD command(HANDLE x, const WCHAR *name, const void *in, DWORD in_size, void *out = nullptr, DWORD out_size = 0,
                DWORD *needed = nullptr) {
    DWORD n = 0;
    DWORD rc = pm()->table.pfnXcvDataPort(x, name, (PBYTE)in, in_size, (PBYTE)out, out_size, needed ? needed : &n);
    return rc;
  }
  DWORD add_port(const std::wstring &name) {
    HANDLE x = xcv(L"");
    // The size counts the terminating NUL: KALMNUL9 has 8 letters and is sent as 9 characters. The
    // monitor refuses a size that leaves the NUL out.
    DWORD rc = command(x, L"AddPort", name.c_str(), static_cast<DWORD>((name.size() + 1) * sizeof(WCHAR)));
    pm()->table.pfnXcvClosePort(x);
    return rc;
  }
  std::vector<std::string> listed_ports() {
    DWORD needed = 0, count = 0;
    // The first call has no buffer and serves only to learn the size; its failure is expected and
    // not checked.
    pm()->table.pfnEnumPorts(pm()->handle, nullptr, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(needed);
    std::vector<std::string> out;
    // On failure the list is still empty, so a caller's comparison fails instead of reading an
    // unfilled buffer.
    if (!pm()->table.pfnEnumPorts(pm()->handle, nullptr, 1, buf.data(), needed, &needed, &count)) return out;
    for (DWORD i = 0; i < count; ++i)
      out.push_back(platform::wide_to_utf8(reinterpret_cast<PORT_INFO_1W *>(buf.data())[i].pName));
    return out;
  }
  // One document straight through the port monitor's entries.
  bool print_direct(HANDLE port, const std::string &printer, DWORD job, const std::string &data,
                    const std::wstring &document = L"doc") {
    // The entry takes a writable string, so the converted name is held in a local whose buffer
    // lasts for the call.
    std::wstring wp = platform::utf8_to_wide(printer);
    DOC_INFO_1W di{const_cast<LPWSTR>(document.c_str()), nullptr, const_cast<LPWSTR>(L"RAW")};
    if (!pm()->table.pfnStartDocPort(port, wp.data(), job, 1, reinterpret_cast<LPBYTE>(&di))) return false;
    DWORD written = 0;
    // A short write counts as a failure even when the call itself reports success.
    bool ok = pm()->table.pfnWritePort(port, (LPBYTE)data.data(), static_cast<DWORD>(data.size()), &written) &&
              written == data.size();
    // The end call stands first in the condition, so the document is closed even after a failed
    // write and the port is not left busy.
    return pm()->table.pfnEndDocPort(port) && ok;
  }
};

TEST_F(nullsink_monitor, lists_its_two_ports_to_the_spooler) {
  ASSERT_EQ(service.start(), 0);
  EXPECT_EQ(listed_ports(), (std::vector<std::string>{"KALMNUL", "KALMFILE"}));
  DWORD needed = 0, count = 0;
  EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(EnumPortsW(nullptr, 2, buf.data(), needed, &needed, &count));
  int found = 0;
  for (DWORD i = 0; i < count; ++i) {
    const auto &p = reinterpret_cast<PORT_INFO_2W *>(buf.data())[i];
    std::string name = platform::wide_to_utf8(p.pPortName);
    // The spooler's list may hold ports of other monitors, so these are passed over and only the
    // two names are counted, in whatever order they come.
    if (name != "KALMNUL" && name != "KALMFILE") continue;
    ++found;
    EXPECT_EQ(platform::wide_to_utf8(p.pMonitorName), "Kalmoor Port Monitor");
    EXPECT_EQ(platform::wide_to_utf8(p.pDescription), "Kalmoor NULL Port");
    EXPECT_EQ(p.fPortType, 3u);
  }
  EXPECT_EQ(found, 2);
}

// Each job gets a new file in a folder of the spooler's own; the number goes on after a
// restart and an earlier file is never overwritten.
TEST_F(nullsink_monitor, kalmfile_files_every_job_anew_and_keeps_every_earlier_file) {
  add_queue("Office", "KALMFILE", 12, false);
  ASSERT_EQ(service.start(), 0);
  DWORD first = print("Office", "\x1b@one", "a/b:c");
  run_queue();
  // The file name is built from queue, title and number, with the slash and the colon of the title
  // turned into dashes: "a/b:c" as the first job gives Office_a-b-c_0.prn.
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_a-b-c_0.prn"), "\x1b@one");
  EXPECT_TRUE(job_status(first) & JOB_STATUS_COMPLETE);
  struct stat st;
  ASSERT_EQ(stat(kalmfile_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  service.stop();
  ASSERT_EQ(service.start(), 0);
  // Takes the name that the third job would get. The second job uses number 1, the third reaches
  // 2, finds this file and goes to the same name with ".1" added.
  write_file(kalmfile_dir() + "/Office_a-b-c_2.prn", "earlier output");
  print("Office", "\x1b@two", "a/b:c");
  // The queue is run after each print, so the two jobs get their numbers in a known order.
  run_queue();
  print("Office", "\x1b@three", "a/b:c");
  run_queue();
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_a-b-c_1.prn"), "\x1b@two");
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_a-b-c_2.prn"), "earlier output");
  EXPECT_EQ(read_file(kalmfile_dir() + "/Office_a-b-c_2.prn.1"), "\x1b@three");
  // a title of 300 letters (two bytes each past the first 150) is shortened at a
  // letter's boundary; nothing of a job is left in a part file
  std::string title(150, 'x');
  // Each added letter is two bytes in UTF-8, so the title comes to 150 + 300 = 450 bytes, more
  // than a file name can hold.
  for (int i = 0; i < 150; ++i) title += "\xc3\xa9";
  print("Office", "\x1b@long", title);
  run_queue();
  std::string found;
  // The exact length after shortening is not fixed here, so the file is found by its content.
  for (const auto &e : std::filesystem::directory_iterator(kalmfile_dir())) {
    std::string name = e.path().filename().string();
    EXPECT_NE(e.path().extension(), ".part");
    if (read_file(e.path().string()) == "\x1b@long") found = name;
  }
  ASSERT_FALSE(found.empty());
  EXPECT_LE(found.size(), 255u);
  // At least one of the two-byte letters must survive, so the name may not be cut back to the
  // plain part alone.
  EXPECT_EQ(found.rfind("Office_" + title.substr(0, 150) + "\xc3\xa9", 0), 0u) << found;
  // A cut in the middle of a letter would leave a stray byte, which would turn into the
  // replacement character U+FFFD on conversion.
  EXPECT_EQ(platform::utf8_to_wide(found).find(L'\xfffd'), std::wstring::npos) << found;
}

TEST_F(nullsink_monitor, each_open_of_kalmfile_and_kalmnul_has_its_own_record) {
  add_queue("A", "KALMFILE", 12, false);
  add_queue("B", "KALMFILE", 13, false);
  ASSERT_EQ(service.start(), 0);
  // The jobs are only queued, not run: the direct calls below need job numbers the spooler knows,
  // while the test itself decides when each document starts and ends.
  DWORD ja = print("A", "x"), jb = print("B", "y");
  HANDLE a = nullptr, b = nullptr, n = nullptr;
  ASSERT_TRUE(pm()->table.pfnOpenPort(pm()->handle, const_cast<LPWSTR>(L"KALMFILE"), &a));
  // Port names are matched without regard to letter case, so this is a second open of the same
  // port.
  ASSERT_TRUE(pm()->table.pfnOpenPort(pm()->handle, const_cast<LPWSTR>(L"kalmfile"), &b));
  // This port was never added, yet it opens; the last check shows that opening it did not put it
  // on the list.
  ASSERT_TRUE(pm()->table.pfnOpenPort(pm()->handle, const_cast<LPWSTR>(L"KALMNUL7"), &n));
  EXPECT_NE(a, b);
  std::wstring wa = L"A", wb = L"B";
  DOC_INFO_1W di{const_cast<LPWSTR>(L"d"), nullptr, nullptr};
  // both documents open at once
  ASSERT_TRUE(pm()->table.pfnStartDocPort(a, wa.data(), ja, 1, reinterpret_cast<LPBYTE>(&di)));
  ASSERT_TRUE(pm()->table.pfnStartDocPort(b, wb.data(), jb, 1, reinterpret_cast<LPBYTE>(&di)));
  DWORD w = 0;
  // Written in the reverse order of the starts, so output kept per port instead of per open would
  // end up in the wrong file.
  EXPECT_TRUE(pm()->table.pfnWritePort(b, (LPBYTE) "from B", 6, &w));
  EXPECT_TRUE(pm()->table.pfnWritePort(a, (LPBYTE) "from A", 6, &w));
  EXPECT_TRUE(pm()->table.pfnEndDocPort(a));
  EXPECT_TRUE(pm()->table.pfnEndDocPort(b));
  // The number runs on across queues: A's document takes 0 and B's takes 1.
  EXPECT_EQ(read_file(kalmfile_dir() + "/A_d_0.prn"), "from A");
  EXPECT_EQ(read_file(kalmfile_dir() + "/B_d_1.prn"), "from B");
  // a discard port takes everything and writes nothing
  std::string big(3 << 20, 'z');
  // The 3 MiB go in as a single write, and print_direct demands that all of it is reported as
  // written.
  EXPECT_TRUE(print_direct(n, "A", ja, big));
  for (HANDLE h : {a, b, n}) EXPECT_TRUE(pm()->table.pfnClosePort(h));
  EXPECT_EQ(listed_ports(), (std::vector<std::string>{"KALMNUL", "KALMFILE"}));
}

// A port named as a file path: one document at a time, and no earlier output cut.
TEST_F(nullsink_monitor, path_port_keeps_earlier_output_and_takes_one_document_at_a_time) {
  ASSERT_EQ(service.start(), 0);
  std::string path = root + "/out/print.prn";
  std::filesystem::create_directories(root + "/out");
  ASSERT_EQ(add_port(platform::utf8_to_wide(path)), 0u);
  add_queue("Office", path, 12, false);
  DWORD job = print("Office", "x");
  HANDLE port = nullptr;
  // The converted path is a temporary that lives only until this call returns.
  ASSERT_TRUE(pm()->table.pfnOpenPort(pm()->handle, const_cast<LPWSTR>(platform::utf8_to_wide(path).c_str()), &port));
  DOC_INFO_1W di{const_cast<LPWSTR>(L"d"), nullptr, nullptr};
  ASSERT_TRUE(pm()->table.pfnStartDocPort(port, const_cast<LPWSTR>(L"Office"), job, 1, reinterpret_cast<LPBYTE>(&di)));
  // The same handle already has a document open, so the second start is refused; the first
  // document must remain usable, as the write below shows.
  EXPECT_FALSE(pm()->table.pfnStartDocPort(port, const_cast<LPWSTR>(L"Office"), job, 1, reinterpret_cast<LPBYTE>(&di)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  DWORD w = 0;
  EXPECT_TRUE(pm()->table.pfnWritePort(port, (LPBYTE) "first", 5, &w));
  EXPECT_TRUE(pm()->table.pfnEndDocPort(port));
  // Ending the first document frees the port for another one on the same handle. Its output goes
  // to a new file with ".1" added, since the path already exists.
  EXPECT_TRUE(print_direct(port, "Office", job, "second"));
  EXPECT_TRUE(pm()->table.pfnClosePort(port));
  EXPECT_EQ(read_file(path), "first");
  EXPECT_EQ(read_file(path + ".1"), "second");
}

TEST_F(nullsink_monitor, configuration_commands) {
  delete_product_value("unused");
  ASSERT_EQ(service.start(), 0);
  // Both handles name the same port and differ only in access. The one without rights may query
  // and validate, but not add or delete.
  HANDLE admin = xcv(L"KALMNUL"), user = xcv(L"KALMNUL", 0);
  const WCHAR name[] = L"KALMNUL5";
  DWORD needed = 0, value = 0;
  // Each row is one command with its expected code. Input sizes include the NUL, so "LPT1:" counts
  // 6 characters. Port names ignore letter case, as "file" shows, but command names do not, as
  // "portexists" shows. A size that is too small reports the needed one.
  struct {
    const char *what;
    HANDLE x;
    const WCHAR *cmd;
    const void *in;
    DWORD in_size;
    DWORD out_size;
    DWORD want;
    DWORD want_needed;  // 0: not looked at
  } cases[] = {
      {"add without administrator rights", user, L"AddPort", name, sizeof name, 0, ERROR_ACCESS_DENIED, 0},
      {"add with a size that leaves out the NUL", admin, L"AddPort", name, sizeof name - sizeof(WCHAR), 0,
       ERROR_INVALID_PARAMETER, 0},
      {"add a port the spooler lists", admin, L"AddPort", L"KALMNUL", 8 * sizeof(WCHAR), 0, ERROR_ALREADY_EXISTS, 0},
      {"exists into 2 bytes", admin, L"PortExists", L"KALMNUL", 8 * sizeof(WCHAR), 2, ERROR_INSUFFICIENT_BUFFER, 4},
      {"parallel port is valid", user, L"PortIsValid", L"LPT1:", 6 * sizeof(WCHAR), 0, 0, 0},
      {"FILE is valid", user, L"PortIsValid", L"file", 5 * sizeof(WCHAR), 0, 0, 0},
      {"retry time-out without its value", user, L"GetTransmissionRetryTimeout", nullptr, 0, 4, 0, 4},
      {"comm config into 40 bytes", user, L"GetDefaultCommConfig", L"COM1", 5 * sizeof(WCHAR), 40,
       ERROR_INSUFFICIENT_BUFFER, 52},
      {"unknown command", admin, L"Frobnicate", nullptr, 0, 0, ERROR_INVALID_PARAMETER, 0},
      {"command in other letter case", admin, L"portexists", L"KALMNUL", 8 * sizeof(WCHAR), 4,
       ERROR_INVALID_PARAMETER, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so a size left from the row before cannot satisfy this one.
    needed = 0;
    value = 0;
    EXPECT_EQ(command(c.x, c.cmd, c.in, c.in_size, c.out_size ? &value : nullptr, c.out_size, &needed), c.want);
    if (c.want_needed) {
      EXPECT_EQ(needed, c.want_needed);
    }
  }
  // default communication settings of a serial port, kept for it by name
  HANDLE com = xcv(L"COM7:");
  COMMCONFIG config{};
  // The query names the port in its input, without the colon, while the set command takes it from
  // the handle opened as "COM7:". Both must reach the same settings.
  ASSERT_EQ(command(user, L"GetDefaultCommConfig", L"COM7", 5 * sizeof(WCHAR), &config, sizeof config), 0u);
  EXPECT_EQ(config.dcb.BaudRate, 9600u);
  // Changes one field of the block just read, so the rest goes back as the monitor gave it.
  config.dcb.BaudRate = 19200;
  EXPECT_EQ(command(com, L"SetDefaultCommConfig", &config, sizeof config), 0u);
  COMMCONFIG back{};
  ASSERT_EQ(command(user, L"GetDefaultCommConfig", L"COM7", 5 * sizeof(WCHAR), &back, sizeof back), 0u);
  EXPECT_EQ(back.dcb.BaudRate, 19200u);
  EXPECT_EQ(back.dwProviderSubType, static_cast<DWORD>(PST_RS232));
  pm()->table.pfnXcvClosePort(com);
  DWORD timeout = 0;
  EXPECT_EQ(command(user, L"GetTransmissionRetryTimeout", nullptr, 0, &timeout, 4), 0u);
  // Nothing has been configured yet, so this is the default.
  EXPECT_EQ(timeout, 45u);
  const WCHAR thirty[] = L"30";
  // The time-out is sent as text, "30", and comes back from the query as the number 30.
  EXPECT_EQ(command(admin, L"ConfigureLPTPortCommandOK", thirty, sizeof thirty), 0u);
  EXPECT_EQ(command(user, L"GetTransmissionRetryTimeout", nullptr, 0, &timeout, 4), 0u);
  EXPECT_EQ(timeout, 30u);
  std::wstring missing = platform::utf8_to_wide(root + "/no/such/folder/x.prn");
  EXPECT_EQ(command(user, L"PortIsValid", missing.c_str(), static_cast<DWORD>((missing.size() + 1) * sizeof(WCHAR))),
            static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  std::wstring fresh = platform::utf8_to_wide(root + "/valid.prn");
  EXPECT_EQ(command(user, L"PortIsValid", fresh.c_str(), static_cast<DWORD>((fresh.size() + 1) * sizeof(WCHAR))), 0u);
  // Validating a path must not leave a file behind, although the folder is writable and the name
  // is new.
  EXPECT_FALSE(std::filesystem::exists(root + "/valid.prn"));
  // add, find, delete
  EXPECT_EQ(command(admin, L"AddPort", name, sizeof name), 0u);
  EXPECT_EQ(command(admin, L"PortExists", name, sizeof name, &value, 4), 0u);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(listed_ports(), (std::vector<std::string>{"KALMNUL", "KALMFILE", "KALMNUL5"}));
  // The refused delete must leave the port in place, or the administrator's delete after it would
  // fail.
  EXPECT_EQ(command(user, L"DeletePort", name, sizeof name), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(command(admin, L"DeletePort", name, sizeof name), 0u);
  EXPECT_EQ(command(admin, L"DeletePort", name, sizeof name), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // the monitor's own ports stay
  for (const WCHAR *own : {L"KALMFILE", L"KALMNUL"})
    EXPECT_EQ(command(admin, L"DeletePort", own, static_cast<DWORD>((wcslen(own) + 1) * sizeof(WCHAR))),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(listed_ports(), (std::vector<std::string>{"KALMNUL", "KALMFILE"}));
  // Shows only that 248 letters are too many; it does not fix the longest name allowed.
  std::wstring long_name(248, L'K');
  EXPECT_EQ(command(admin, L"AddPort", long_name.c_str(), static_cast<DWORD>((long_name.size() + 1) * sizeof(WCHAR))),
            static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_TRUE(pm()->table.pfnXcvClosePort(admin));
  EXPECT_TRUE(pm()->table.pfnXcvClosePort(user));
}

TEST_F(nullsink_monitor, an_added_port_is_gone_after_a_restart) {
  ASSERT_EQ(service.start(), 0);
  ASSERT_EQ(add_port(L"KALMNUL9"), 0u);
  // Proves the port was really there, since otherwise the check after the restart would pass
  // without showing anything.
  EXPECT_EQ(listed_ports().size(), 3u);
  service.stop();
  ASSERT_EQ(service.start(), 0);
  EXPECT_EQ(listed_ports(), (std::vector<std::string>{"KALMNUL", "KALMFILE"}));
}

// A serial port over one of the layer's serial lines (a pseudo-terminal here) with its
// settings from the monitor's "Ports" key, and a parallel port over a device name that
// keeps its line from document to document.
TEST_F(nullsink_monitor, serial_and_parallel_ports_over_the_machines_device_names) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. The other
  // end can be opened only after grantpt and unlockpt.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // ptsname returns a static buffer, so its text is converted to a string of our own at once.
  std::wstring slave = platform::utf8_to_wide(ptsname(master));
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"COM7", slave.c_str()));
  std::string node = root + "/lpt3-node";
  // An ordinary file stands for the parallel device, so what was sent can be read back afterwards.
  write_file(node, "");
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"LPT3", platform::utf8_to_wide(node).c_str()));
  ASSERT_EQ(service.start(), 0);
  ASSERT_EQ(add_port(L"COM7:"), 0u);
  ASSERT_EQ(add_port(L"LPT3:"), 0u);
  {
    HKEY key;
    std::string path = std::string("SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\") + k_port_monitor + "\\Ports";
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &key), ERROR_SUCCESS);
    const WCHAR settings[] = L"115200,n,8,1";
    // The settings are stored before the queue runs, so they are there when the first document
    // opens the line. The size includes the NUL, as REG_SZ expects.
    RegSetValueExW(key, L"COM7:", 0, REG_SZ, reinterpret_cast<const BYTE *>(settings), sizeof settings);
    RegCloseKey(key);
  }
  add_queue("Line", "COM7:", 12, false);
  add_queue("Par", "LPT3:", 13, false);
  std::string data;
  // As 7 is odd, 256 steps in a row give every byte value once, so 1024 bytes carry each value
  // four times, including the control characters a terminal would otherwise translate.
  for (int i = 0; i < 1024; ++i) data += static_cast<char>(i * 7);
  DWORD line_job = print("Line", data);
  print("Par", "\x1b@first|");
  print("Par", "\x1b@second");
  run_queue();
  // the line's raw settings carry every byte unchanged
  std::string got;
  char buf[4096];
  pollfd p{master, POLLIN, 0};
  // Stops when everything has come or after two seconds of silence, so lost bytes fail the
  // comparison instead of hanging the test.
  while (got.size() < data.size() && poll(&p, 1, 2000) > 0) {
    ssize_t n = read(master, buf, sizeof buf);
    // Once the other end is closed and drained, read returns an error or 0, which ends the loop.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(master);
  EXPECT_EQ(got, data);
  EXPECT_TRUE(job_status(line_job) & JOB_STATUS_COMPLETE);
  // Both documents stand in one file in order: a device name is neither cut nor given a numbered
  // file for each document, unlike a path port.
  EXPECT_EQ(read_file(node), "\x1b@first|\x1b@second");
  // the port's own device names are gone again once the line is let go
  WCHAR targets[512];
  // QueryDosDeviceW returns 0 for a name that is not defined.
  EXPECT_EQ(QueryDosDeviceW(L"NONSPOOLED_COM7", targets, 512), 0u);
}

}  // namespace
