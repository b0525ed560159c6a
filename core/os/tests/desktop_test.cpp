// test-labels: desktop web
#include <gtest/gtest.h>

#include <csignal>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/os/core.h"
#include "core/os/os_desktop.h"
#include "platform/answers.h"
#include "platform/win32.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/tls_server.h"

namespace {

// The tests prepare files under the fixture's root and registry values, call a win_ function or a
// g_os method, and compare its result with buffers, captured stdout or the log. Outside partners
// are replaced: a local TLS server answers the requests, a provider callback answers the dialogs,
// and a copy of the helper tool plays the PDF reader. Some answers are remembered between calls,
// so the manual path and the native machine are reset where a fresh lookup is wanted. The tool is
// looked up below ORV_BINARY_ROOT, or below the current directory if that is unset.
std::string tool() {
  const char *b = getenv("ORV_BINARY_ROOT");
  return std::string(b ? b : ".") + "/tools/proctool/orv-proctool";
}

// A failed ASSERT leaves only this helper; the calling test records the failure and runs on.
void set_value(HKEY hive, const std::string &key, const std::string &name, const std::string &value) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(hive, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
  // The size includes the terminator, as REG_SZ data is meant to carry it.
  RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

void set_dword(HKEY hive, const std::string &key, const std::string &name, DWORD value) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExA(hive, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
  RegCloseKey(k);
}

class desktop : public orvtest::machine_test {
 protected:
  void TearDown() override {
    // A provider may hold references to locals of the test that set it, so it is removed before
    // the base class tears down and before another test can ask a question.
    platform::set_answer_provider(nullptr);
    orvtest::machine_test::TearDown();
  }
};

// Asks the same server first without and then with its certificate among the trusted roots. A
// return of 0 means failure, and the response buffer is then expected to be empty.
TEST_F(desktop, https_needs_the_servers_ca_and_answers_within_the_buffer) {
  std::string cert = root + "/cert.pem", key = root + "/key.pem";
  // The certificate signs itself, so it can later serve as its own root. It is issued for
  // orvantis.test alone, which the last step relies on, and -nodes leaves the key without a
  // passphrase.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + key + "' -out '" + cert +
                    "' -days 2 -subj /CN=orvantis.test -addext subjectAltName=DNS:orvantis.test >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  orvtest::tls_server server;
  ASSERT_TRUE(server.start(cert, key));
  // The address carries the server's port, because the requests below name only the host.
  orvtest::write_file(root + "/Windows/System32/drivers/etc/hosts",
                      "# the test service\n127.0.0.1:" + std::to_string(server.port) + " orvantis.test\n");

  char response[128];
  testing::internal::CaptureStdout();
  EXPECT_EQ(win_http_request("orvantis.test", "/orders", "", 0, response, sizeof response), 0);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(response, "");
  EXPECT_NE(said.find("Error 12175 has occurred."), std::string::npos) << said;
  // the server notices the refused handshake on its own thread: wait for it, bounded
  for (int i = 0; i < 200 && server.handshakes_failed.load() < 1; ++i) usleep(10000);
  // The loop above waits at most 200 times 10 ms, about two seconds.
  EXPECT_GE(server.handshakes_failed.load(), 1);

  // The new root is expected to take effect at the next request, without a restart of the core.
  orvtest::write_file(root + "/Windows/System32/certificates/roots.pem", orvtest::read_file(cert));
  testing::internal::CaptureStdout();
  EXPECT_NE(win_http_request("orvantis.test", "/orders?id=7", "", 0, response, sizeof response), 0);
  // The text up to and including the second space is 17 characters, so the dots fill the answer up
  // to 100, which fits the 128-byte buffer.
  EXPECT_EQ(std::string(response), "GET /orders?id=7 " + std::string(100 - 17, '.'));
  const char body[] = "name=customer secret";
  // Passing 16 as the size forces a cut, which still counts as success.
  EXPECT_NE(win_http_request("orvantis.test", "/orders", body, static_cast<int>(strlen(body)), response, 16), 0);
  said = testing::internal::GetCapturedStdout();
  EXPECT_STREQ(response, "POST /orders na");  // 15 bytes and the terminator
  EXPECT_EQ(said.find("customer"), std::string::npos);  // bodies are never echoed

  // a name the certificate does not carry is refused even with the CA
  orvtest::write_file(root + "/Windows/System32/drivers/etc/hosts",
                      "127.0.0.1:" + std::to_string(server.port) + " other.test\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(win_http_request("other.test", "/", "", 0, response, sizeof response), 0);
  // The text is not checked, but the capture has to end, as gtest allows only one on stdout at a
  // time.
  testing::internal::GetCapturedStdout();
}

TEST_F(desktop, manual_pages_for_help_keys) {
  EXPECT_EQ(g_os->show_manual(15), 29);
  EXPECT_EQ(g_os->show_manual(24), 29);
  // key 6 without a manual: nothing opens
  EXPECT_EQ(g_os->show_manual(6), 0);

  std::string pdf = root + "/my manual.pdf";
  orvtest::write_file(pdf, "%PDF-1.4\n");
  orvtest::set_product_value("ManualPDF", pdf);
  // Both programs are copies of the same tool, so only the folder in the path selects the form:
  // the Adobe one gets a page switch and the plain path, the other a file URL. MANUAL and
  // MANUALURL are placeholders filled in below.
  struct {
    const char *folder;
    const char *expect;
  } cases[] = {
      {"Adobe/Reader", "/A \"page=31\" \"MANUAL\"\n"},
      {"viewer", "file://MANUALURL?page=31#page=31\n"},
  };
  for (const auto &c : cases) {
    std::string program = root + "/" + c.folder + "/reader";
    orvtest::write_file(program, orvtest::read_file(tool()));
    chmod(program.c_str(), 0755);
    set_value(HKEY_CLASSES_ROOT, ".pdf", "", "orvtest.pdf");
    // Together with the value above this forms the chain from extension to class to open command,
    // through which the reader is found.
    set_value(HKEY_CLASSES_ROOT, "orvtest.pdf\\shell\\open\\command", "", "\"" + program + "\" \"%1\"");
    // Empties the remembered path, so that the ManualPDF value set above is used and not the
    // result of an earlier call.
    registry_cache_manual_pdf()[0] = 0;
    restart_core();
    EXPECT_EQ(g_os->show_manual(6), 0);
    std::string expect = c.expect;
    std::string escaped = pdf;
    // Ends because each round removes one space and adds none: "my manual.pdf" becomes
    // "my%20manual.pdf".
    for (size_t p; (p = escaped.find(' ')) != std::string::npos;) escaped.replace(p, 1, "%20");
    size_t at = expect.find("MANUALURL");
    if (at != std::string::npos) expect.replace(at, 9, escaped);
    // The closing quote in the search keeps this from matching MANUALURL; the quoted form takes
    // the path with its space unescaped.
    at = expect.find("MANUAL\"");
    if (at != std::string::npos) expect.replace(at, 6, pdf);
    std::string log = log_text();
    // FindExecutable reports success with values above 32. The command line must follow directly
    // on the next log line.
    EXPECT_NE(log.find("win_open_html_manual_page: FindExecutable='" + program + "', result=42\n" + expect),
              std::string::npos)
        << log;
  }

  // the help browser gets the page as one argument
  g_os->set_help_browser((tool() + " args").c_str());
  EXPECT_EQ(g_os->show_manual(0), 0);
  EXPECT_NE(log_text().find("/html/index.html"), std::string::npos);
}

TEST_F(desktop, message_box_and_save_dialog_ask_the_provider) {
  platform::question seen;
  int answer_choice = IDOK;
  std::string answer_value;
  // Captures by reference, so the assignments to answer_choice and answer_value further down steer
  // the later replies, and seen holds the latest question.
  platform::set_answer_provider([&](const platform::question &q, platform::answer &a) {
    seen = q;
    a.choice = answer_choice;
    if (!answer_value.empty()) a.value = answer_value;
    return true;
  });
  EXPECT_EQ(win_show_message("Orvantis", "Printer ready"), 0);
  EXPECT_EQ(seen.kind, "messagebox");
  EXPECT_EQ(seen.title, "Orvantis");
  EXPECT_EQ(seen.text, "Printer ready");

  char buffer[260];
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  answer_choice = IDCANCEL;
  EXPECT_EQ(win_save_file_dialog("chart", "0001", "tif", buffer, sizeof buffer), 1);
  // Even when cancelled, the buffer holds the proposed name. GetTempPathA ends its path with a
  // separator, so none is added here.
  EXPECT_EQ(std::string(buffer), std::string(temp) + "chart_0001.tif");
  EXPECT_EQ(seen.kind, "savefile");
  EXPECT_EQ(seen.text, "TIFF Images (*.tif)|*.tif|All Files (*.*)|*.*");

  answer_choice = IDOK;
  answer_value = root + "/out/target";
  EXPECT_EQ(win_save_file_dialog("chart", "0001", "tif", buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), root + "/out/target.tif");  // the default extension

  HWND w = platform_create_window("main");
  win_bring_to_front(w);
  EXPECT_EQ(GetForegroundWindow(), w);
  // The high bit means the key is down: raising a window must not leave ALT pressed.
  EXPECT_EQ(GetKeyState(VK_MENU) & 0x8000, 0);
  // A null window must leave the foreground as it is.
  win_bring_to_front(nullptr);
  EXPECT_EQ(GetForegroundWindow(), w);
  platform_destroy_window(w);
}

TEST_F(desktop, monitor_profile_and_native_machine) {
  char buffer[OS_PATH_SIZE];
  g_os->get_monitor_profile(buffer);
  EXPECT_EQ(std::string(buffer), config_dir() + "/srgb.icc");
  set_value(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform\\Display", "Profile", "sRGB display.icm");
  g_os->get_monitor_profile(buffer);
  EXPECT_EQ(std::string(buffer), root + "/Windows/System32/spool/drivers/color/sRGB display.icm");
  set_dword(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform\\Display", "PerUser", 1);
  g_os->get_monitor_profile(buffer);  // per user, and the user has none
  EXPECT_EQ(std::string(buffer), config_dir() + "/srgb.icc");
  // Replaces the DWORD 1 with an empty string, which ends the per-user lookup; otherwise the next
  // check would fall back for that reason and prove nothing about the name.
  set_value(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform\\Display", "PerUser", "");
  // A profile name that climbs out of the color directory must give the default profile.
  set_value(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform\\Display", "Profile", "../escape.icm");
  g_os->get_monitor_profile(buffer);
  EXPECT_EQ(std::string(buffer), config_dir() + "/srgb.icc");

  testing::internal::CaptureStdout();
  os_reset_native_machine();
  set_dword(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", "NativeMachine", 0xAA64);
  EXPECT_EQ(win_get_native_machine(), 12);
  set_dword(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", "NativeMachine", 0x8664);
  EXPECT_EQ(win_get_native_machine(), 12);  // asked once
  os_reset_native_machine();
  // Only after the reset does the changed value count: 0xAA64 gave 12, 0x8664 gives 9.
  EXPECT_EQ(win_get_native_machine(), 9);
  std::string said = testing::internal::GetCapturedStdout();
  // Matched letter for letter, so the spelling here has to equal the program's output.
  EXPECT_NE(said.find("ProceesMachine=0 NativeMachine=aa64\n"), std::string::npos) << said;
  // Keeps the remembered machine from reaching later tests in the same process.
  os_reset_native_machine();
}

}  // namespace
