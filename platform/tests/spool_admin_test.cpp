// test-labels: install spooler
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/devices.h"
#include "platform/machine.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Checks the administrative side of printing: ports through XcvDataW, printer drivers, port
// monitors, renaming and deleting queues, and then device lists and system message texts. Most
// refusals are tested by spoiling one part of an otherwise good request and comparing the error
// code, which shows which check answered. GetLastError is read straight after the failing call,
// before another call can replace it. Where the API does not show enough, the tests read the
// spooler's state with spool_load or look at the files on disk.
class spool_admin_test : public orvtest::machine_test {
 protected:
  // The constructor runs before SetUp, so the base class finds the flag already set and no
  // override is needed.
  spool_admin_test() { start_core = false; }

  // Builds a record that AddPort accepts, so that a test can break one field and know the cause of
  // the refusal. The memset matters: fields not set here, such as the LPR queue, are then empty
  // rather than random.
  static PORT_DATA_1 port_data(const wchar_t *name, const wchar_t *host) {
    PORT_DATA_1 d;
    memset(&d, 0, sizeof d);
    wcscpy(d.sztPortName, name);
    wcscpy(d.sztHostAddress, host);
    d.dwVersion = 1;
    d.dwProtocol = PROTOCOL_RAWTCP_TYPE;
    d.cbSize = sizeof d;
    d.dwPortNumber = 9100;
    return d;
  }
  // Opens the object, runs one command and closes it, folding three outcomes into one number. A
  // failed open gives the error code with the top bit set, a failed XcvDataW gives 0xFFFFFFFF, and
  // otherwise the command's own status is returned. ERROR_ACCESS_DENIED, which is 5, thus reads
  // 0x80000005 when the open was refused and plain 5 when the command was.
  static DWORD xcv(const char *object, DWORD access, const wchar_t *command, void *in, DWORD in_size,
                   void *out = nullptr, DWORD out_size = 0) {
    PRINTER_DEFAULTSA defaults = {nullptr, nullptr, access};
    HANDLE h = nullptr;
    // OpenPrinterA takes a pointer to non-const text, so it is given a copy.
    std::string name = object;
    if (!OpenPrinterA(name.data(), &h, &defaults)) return GetLastError() | 0x80000000u;
    DWORD needed = 0, status = 0;
    BOOL ok = XcvDataW(h, command, static_cast<LPBYTE>(in), in_size, static_cast<LPBYTE>(out), out_size, &needed,
                       &status);
    ClosePrinter(h);
    return ok ? status : 0xFFFFFFFFu;
  }
};

TEST_F(spool_admin_test, xcv_checks_what_it_is_given) {
  PORT_DATA_1 d = port_data(L"KALM_TCP_0001", L"10.0.0.1");
  const char *monitor = ",XcvMonitor Standard TCP/IP Port";
  EXPECT_EQ(xcv(monitor, SERVER_WRITE, L"AddPort", &d, sizeof d), static_cast<DWORD>(ERROR_SUCCESS));
  // The same record a second time is refused by name, and the port from the first call stays for
  // the checks further down.
  EXPECT_EQ(xcv(monitor, SERVER_WRITE, L"AddPort", &d, sizeof d), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // One broken field per row. 70000 lies above 65535, the highest TCP port; the host filled with
  // 'h' has no terminator left; and the LPR row fails because port_data leaves the queue name
  // empty.
  struct bad_case {
    const char *what;
    void (*spoil)(PORT_DATA_1 &);
  } cases[] = {
      {"size", [](PORT_DATA_1 &p) { p.cbSize = 964; }},
      {"version", [](PORT_DATA_1 &p) { p.dwVersion = 2; }},
      {"protocol", [](PORT_DATA_1 &p) { p.dwProtocol = 3; }},
      {"port number", [](PORT_DATA_1 &p) { p.dwPortNumber = 70000; }},
      {"unterminated host", [](PORT_DATA_1 &p) { wmemset(p.sztHostAddress, L'h', MAX_NETWORKNAME_LEN); }},
      {"empty host", [](PORT_DATA_1 &p) { p.sztHostAddress[0] = 0; }},
      {"name with separator", [](PORT_DATA_1 &p) { wcscpy(p.sztPortName, L"../x"); }},
      {"lpr without queue", [](PORT_DATA_1 &p) { p.dwProtocol = PROTOCOL_LPR_TYPE; }},
  };
  for (const auto &c : cases) {
    // A fresh record with a name not yet in use, so the refusal cannot come from an earlier row or
    // from a port that already exists.
    PORT_DATA_1 b = port_data(L"KALM_TCP_0002", L"10.0.0.2");
    c.spoil(b);
    EXPECT_EQ(xcv(monitor, SERVER_WRITE, L"AddPort", &b, sizeof b), static_cast<DWORD>(ERROR_INVALID_PARAMETER))
        << c.what;
  }
  // The size is one byte short. The port in this record already exists, so getting
  // ERROR_INVALID_PARAMETER shows that the size is checked before the name is looked up.
  EXPECT_EQ(xcv(monitor, SERVER_WRITE, L"AddPort", &d, sizeof d - 1), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(xcv(monitor, SERVER_WRITE, L"Frobnicate", &d, sizeof d), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // An unknown port is already refused when it is opened, hence the top bit in the expected value.
  EXPECT_EQ(xcv(",XcvPort KALM_TCP_0009", SERVER_READ, L"GetConfigInfo", nullptr, 0),
            static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME) | 0x80000000u);

  // reading back, and a reader may not write
  CONFIG_INFO_DATA_1 ci{};
  ci.dwVersion = 1;
  PORT_DATA_1 out;
  // Ten bytes cannot hold the port record, and the command reports this in its status while
  // XcvDataW itself succeeds.
  EXPECT_EQ(xcv(",XcvPort KALM_TCP_0001", SERVER_READ, L"GetConfigInfo", &ci, sizeof ci, &out, 10),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(xcv(",XcvPort KALM_TCP_0001", SERVER_READ, L"GetConfigInfo", &ci, sizeof ci, &out, sizeof out),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_STREQ(out.sztHostAddress, L"10.0.0.1");
  // Here the open succeeds because it asks only to read. The command is what gets refused, so the
  // code comes back without the top bit.
  EXPECT_EQ(xcv(",XcvPort KALM_TCP_0001", SERVER_READ, L"ConfigPort", &d, sizeof d),
            static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // a port in use stays
  ASSERT_EQ(platform::add_emulated_printer("name=Q\nport=KALM_TCP_0001"), 0);
  DELETE_PORT_DATA_1 del{};
  wcscpy(del.psztPortName, L"KALM_TCP_0001");
  del.dwVersion = 1;
  // The queue Q still prints to this port, so deleting the port would leave the queue without one.
  EXPECT_EQ(xcv(",XcvPort KALM_TCP_0001", SERVER_WRITE, L"DeletePort", &del, sizeof del),
            static_cast<DWORD>(ERROR_BUSY));
}

TEST_F(spool_admin_test, administrator_rights) {
  // With rights off, the calls below must fail with ERROR_ACCESS_DENIED although several requests
  // are incomplete too: the driver record names no files and x.dll is never created. The rights
  // are therefore checked before the contents.
  setenv("PLATFORM_ADMIN", "0", 1);
  wchar_t name[] = L"Q", port[] = L"FILE:", driver[] = L"D", env[] = L"Windows x64", dll[] = L"x.dll";
  PRINTER_INFO_2W pi{};
  pi.pPrinterName = name;
  pi.pPortName = port;
  pi.pDriverName = driver;
  EXPECT_EQ(AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&pi)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  DRIVER_INFO_3W di{};
  di.cVersion = 3;
  di.pName = driver;
  EXPECT_FALSE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&di)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeletePrinterDriverW(nullptr, env, driver));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  MONITOR_INFO_2W mi = {name, env, dll};
  EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&mi)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteMonitorW(nullptr, env, name));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The refusal comes from opening the monitor with SERVER_WRITE, so the null input never reaches
  // XcvDataW.
  EXPECT_EQ(xcv(",XcvMonitor Standard TCP/IP Port", SERVER_WRITE, L"AddPort", nullptr, 0),
            static_cast<DWORD>(ERROR_ACCESS_DENIED) | 0x80000000u);
  // The environment belongs to the whole process and would otherwise carry over into whatever runs
  // next.
  setenv("PLATFORM_ADMIN", "1", 1);
}

TEST_F(spool_admin_test, driver_files_come_from_the_driver_directory_only) {
  std::string dir = root + "/Windows/System32/spool/drivers/x64";
  // Each file contains its own name, which lets the check at the end recognise the installed copy
  // of b.ppd.
  for (const char *f : {"a.dll", "b.ppd", "c.dll"}) orvtest::write_file(dir + "/" + f, f);
  orvtest::write_file(root + "/elsewhere.dll", "x");
  // This file exists, so its refusal is about where it lies and not about a missing file.
  std::wstring outside = platform::utf8_to_wide(root + "/elsewhere.dll");
  wchar_t name[] = L"D", a[] = L"a.dll", b[] = L"b.ppd", c[] = L"c.dll", up[] = L"../../x.dll";
  DRIVER_INFO_3W di{};
  di.cVersion = 3;
  di.pName = name;
  di.pDriverPath = a;
  di.pDataFile = b;
  di.pConfigFile = c;
  // Tries a relative path that climbs out and then an absolute one. Only the help file is bad,
  // which shows that the optional entry is checked as strictly as the required ones.
  for (wchar_t *bad : {up, outside.data()}) {
    di.pHelpFile = bad;
    EXPECT_FALSE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&di)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  di.pHelpFile = nullptr;
  wchar_t missing[] = L"missing.dll";
  // A plain file name passes the path check, so the error changes to ERROR_FILE_NOT_FOUND.
  di.pConfigFile = missing;
  EXPECT_FALSE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&di)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The good file goes back in first, leaving the unknown environment as the only fault.
  di.pConfigFile = c;
  wchar_t bad_env[] = L"Windows 3.1";
  di.pEnvironment = bad_env;
  EXPECT_FALSE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&di)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ENVIRONMENT));
  di.pEnvironment = nullptr;
  // A null environment and a null help file are both accepted. The driver files are then copied
  // into the subfolder "3", the same number as cVersion.
  ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&di)));
  EXPECT_EQ(orvtest::read_file(dir + "/3/b.ppd"), "b.ppd");

  // a driver in use is not deleted; a monitor DLL must lie in the system folder
  ASSERT_EQ(platform::add_emulated_printer("name=Q\ndriver=D"), 0);
  EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, name));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_IN_USE));
  wchar_t mon[] = L"M", nodll[] = L"none.dll", pathdll[] = L"../elsewhere.dll";
  // A bare name that matches no file gives ERROR_MOD_NOT_FOUND, while a name with a path in it is
  // refused as a bad parameter.
  MONITOR_INFO_2W mi = {mon, nullptr, nodll};
  EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&mi)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  mi.pDLLName = pathdll;
  EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&mi)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(spool_admin_test, rename_keeps_jobs_and_refuses_a_taken_name) {
  ASSERT_EQ(platform::add_emulated_printer("name=A"), 0);
  ASSERT_EQ(platform::add_emulated_printer("name=B"), 0);
  // Puts a job straight into the spooler's state instead of printing one. The id is taken from
  // next_job_id and the counter moved on, so a later job cannot get the same id.
  platform::spool_modify([](platform::spool_state &st) -> DWORD {
    platform::spool_job j;
    j.id = st.next_job_id++;
    j.printer = "A";
    st.jobs.push_back(j);
    return ERROR_SUCCESS;
  });
  wchar_t a[] = L"A", b[] = L"B", c[] = L"C A3+/A2", comma[] = L"C,D", port[] = L"LPT1:", driver[] = L"Orvantis Emulated Printer";
  PRINTER_DEFAULTSW all = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterW(a, &h, &all));
  // Level 2 replaces the whole record, so port and driver are filled in as well; otherwise a
  // refusal might not be about the name.
  PRINTER_INFO_2W pi{};
  pi.pPrinterName = b;
  pi.pPortName = port;
  pi.pDriverName = driver;
  EXPECT_FALSE(SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(&pi), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_ALREADY_EXISTS));
  pi.pPrinterName = comma;
  EXPECT_FALSE(SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(&pi), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  pi.pPrinterName = c;
  ASSERT_TRUE(SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(&pi), 0));
  // This is a copy of the state as it is now. It does not follow later changes, which is why it is
  // loaded again after the delete.
  platform::spool_state st = platform::spool_load();
  EXPECT_EQ(st.find_printer("A"), nullptr);
  ASSERT_NE(st.find_printer("C A3+/A2"), nullptr);
  EXPECT_EQ(st.find_printer("C A3+/A2")->port, "LPT1:");
  // The rename must reach the places that refer to a queue by name: the waiting job and the
  // default printer, which was A as the first queue added.
  EXPECT_EQ(st.jobs[0].printer, "C A3+/A2");
  EXPECT_EQ(st.default_printer, "C A3+/A2");
  // The handle was opened under the name A and still leads to the renamed queue. Deleting the
  // queue removes its job too, but the handle must still be closed.
  ASSERT_TRUE(DeletePrinter(h));
  ClosePrinter(h);
  st = platform::spool_load();
  EXPECT_EQ(st.find_printer("C A3+/A2"), nullptr);
  EXPECT_TRUE(st.jobs.empty());
}

TEST_F(spool_admin_test, device_lists_and_messages) {
  // The second argument says whether the device is present. The absent one is found below only
  // with the phantom flag.
  ASSERT_EQ(platform::add_emulated_device("USBPRINT\\M1\\7&1&0&USB001", true, "USBPRINT\\M1ABCD"), 0);
  ASSERT_EQ(platform::add_emulated_device("SWD\\PRINTENUM\\WSD-9", false, ""), 0);
  ULONG len = 0;
  ASSERT_EQ(CM_Get_Device_ID_List_SizeA(&len, "USBPRINT", CM_GETIDLIST_FILTER_ENUMERATOR),
            static_cast<CONFIGRET>(CR_SUCCESS));
  // The list ends each id with a zero and then itself with another: 24 + 1 + 1 = 26 characters.
  // The device of the other enumerator is not counted. The zeros are appended singly because a
  // literal would be cut at the first one.
  std::string expect = std::string("USBPRINT\\M1\\7&1&0&USB001") + '\0' + '\0';
  ASSERT_EQ(len, expect.size());
  char buf[64];
  EXPECT_EQ(CM_Get_Device_ID_ListA("USBPRINT", buf, 5, CM_GETIDLIST_FILTER_ENUMERATOR),
            static_cast<CONFIGRET>(CR_BUFFER_SMALL));
  ASSERT_EQ(CM_Get_Device_ID_ListA("USBPRINT", buf, sizeof buf, CM_GETIDLIST_FILTER_ENUMERATOR),
            static_cast<CONFIGRET>(CR_SUCCESS));
  EXPECT_EQ(std::string(buf, len), expect);
  DEVINST node = 0;
  char wsd[] = "SWD\\PRINTENUM\\WSD-9", usb[] = "USBPRINT\\M1\\7&1&0&USB001";
  EXPECT_EQ(CM_Locate_DevNodeA(&node, wsd, CM_LOCATE_DEVNODE_NORMAL), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
  EXPECT_EQ(CM_Locate_DevNodeA(&node, wsd, CM_LOCATE_DEVNODE_PHANTOM), static_cast<CONFIGRET>(CR_SUCCESS));
  ASSERT_EQ(CM_Locate_DevNodeA(&node, usb, CM_LOCATE_DEVNODE_NORMAL), static_cast<CONFIGRET>(CR_SUCCESS));
  ULONG size = 2, type = 0;
  EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_HARDWAREID, &type, buf, &size, 0),
            static_cast<CONFIGRET>(CR_BUFFER_SMALL));
  // The size is both input and output, so it is set again after the failed call.
  size = sizeof buf;
  ASSERT_EQ(CM_Get_DevNode_Registry_PropertyA(node, CM_DRP_HARDWAREID, &type, buf, &size, 0),
            static_cast<CONFIGRET>(CR_SUCCESS));
  // The property is a list of strings, and this comparison stops at the end of the first.
  EXPECT_STREQ(buf, "USBPRINT\\M1ABCD");
  EXPECT_EQ(type, static_cast<ULONG>(REG_MULTI_SZ));
  EXPECT_NE(platform::add_emulated_device("no separator", true, ""), 0);

  wchar_t text[200];
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED,
                           0, text, 200, nullptr),
            0u);
  EXPECT_STREQ(text, L"Access is denied.\r\n");
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345678, 0, text, 200, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  LPWSTR allocated = nullptr;
  // With the allocate flag the function expects the address of a pointer, passed through a cast,
  // and stores a new buffer there. The caller releases it with LocalFree.
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                           ERROR_PRINTER_ALREADY_EXISTS, 0, reinterpret_cast<LPWSTR>(&allocated), 0, nullptr),
            0u);
  EXPECT_STREQ(allocated, L"The printer already exists.\r\n");
  LocalFree(allocated);
}

}  // namespace
