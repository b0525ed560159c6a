// test-labels: status
// SNMP status of a printer on a Standard TCP/IP port: the port monitor asks Debian's
// snmpd, started by the test on a loopback port with a printer's objects, and the
// language monitor's status road turns the answers into the status record and file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "monitors/langwatch/ini.h"
#include "monitors/langwatch/langwatch.h"
#include "monitors/langwatch/status_road.h"
#include "monitors/langwatch/status_snmp.h"
#include "platform/spooler.h"
#include "platform/spoolsvc/spool_service.h"
#include "platform/spoolsvc/tcp_snmp.h"
#include "platform/text.h"
#include "monitors/tests/support/loopback_printers.h"
#include "monitors/tests/support/status_printers.h"
#include "tools/testsupport/machine_fixture.h"

extern "C" LPMONITOR2 InitializePrintMonitor2(PMONITORINIT init, PHANDLE monitor_handle);

using namespace orvtest;

namespace {

const char k_snmpd[] = "/usr/sbin/snmpd";

// a "Get" container of one schema name
struct one_request {
  std::wstring schema;
  BIDI_REQUEST_CONTAINER container{};
  explicit one_request(const wchar_t *name) : schema(name) {
    container.Version = 1;
    container.Count = 1;
    container.aData[0].pSchema = schema.data();
  }
};

int free_udp_port() {
  int port = 0;
  int fd = loopback_socket(SOCK_DGRAM, &port);
  if (fd < 0) return 0;
  close(fd);
  return port;
}

// snmpd on 127.0.0.1 serving a printer's objects (host resources and Printer MIB) under
// its own community, from a configuration file of this test.
struct snmp_agent {
  pid_t pid = -1;
  int port = 0;
  std::string dir;

  bool start(const std::string &folder, const std::string &community, const std::string &objects) {
    if (access(k_snmpd, X_OK) != 0) return false;
    dir = folder;
    std::filesystem::create_directories(dir + "/persist");
    port = free_udp_port();
    if (!port) return false;
    std::string conf = "agentaddress udp:127.0.0.1:" + std::to_string(port) + "\nrocommunity " + community +
                       " 127.0.0.1\n[snmp] persistentDir " + dir + "/persist\n" + objects;
    write_file(dir + "/snmpd.conf", conf);
    // everything the child needs is made before the fork: it only opens, duplicates
    // and executes
    std::string conf_path = dir + "/snmpd.conf", log = dir + "/snmpd.log", pidfile = dir + "/snmpd.pid";
    std::string out = dir + "/snmpd.out", persist = "SNMP_PERSISTENT_DIR=" + dir + "/persist";
    const char *argv[] = {k_snmpd, "-f", "-C", "-c", conf_path.c_str(), "-Lf", log.c_str(), "-p", pidfile.c_str(),
                          "-M", "/nonexistent", "-m", "", nullptr};
    const char *envp[] = {"MIBS=", persist.c_str(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
    pid = fork();
    if (pid == 0) {
      // the agent's own chatter goes to a file
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execve(k_snmpd, const_cast<char *const *>(argv), const_cast<char *const *>(envp));
      _exit(127);
    }
    return pid > 0;
  }
  // the agent has opened its port: it logs its version then (its own word, not an
  // answer of the client under test)
  bool ready() {
    for (int i = 0; i < 100; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      if (read_file(dir + "/snmpd.log").find("NET-SNMP version") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  ~snmp_agent() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }
};

// A photo printer: five inks, one of them light magenta, one whose level is unknown (-3),
// and a maintenance box.
const char k_printer_objects[] =
    "override .1.3.6.1.2.1.25.3.2.1.3.1 octet_str \"Orvantis Studio 9\"\n"
    "override .1.3.6.1.2.1.25.3.2.1.2.1 object_id .1.3.6.1.2.1.25.3.1.5\n"
    "override .1.3.6.1.2.1.25.3.2.1.5.1 integer 2\n"
    "override .1.3.6.1.2.1.25.3.5.1.1.1 integer 3\n"
    "override .1.3.6.1.2.1.25.3.5.1.2.1 octet_str \"@\"\n"
    "override .1.3.6.1.2.1.43.12.1.1.4.1.1 octet_str \"black\"\n"
    "override .1.3.6.1.2.1.43.12.1.1.4.1.2 octet_str \"cyan\"\n"
    "override .1.3.6.1.2.1.43.12.1.1.4.1.3 octet_str \"magenta\"\n"
    "override .1.3.6.1.2.1.43.12.1.1.4.1.4 octet_str \"yellow\"\n"
    // supplies: type, colorant index, description, capacity, level
    "override .1.3.6.1.2.1.43.11.1.1.5.1.1 integer 5\n"
    "override .1.3.6.1.2.1.43.11.1.1.3.1.1 integer 1\n"
    "override .1.3.6.1.2.1.43.11.1.1.6.1.1 octet_str \"Photo Black ink\"\n"
    "override .1.3.6.1.2.1.43.11.1.1.8.1.1 integer 200\n"
    "override .1.3.6.1.2.1.43.11.1.1.9.1.1 integer 50\n"
    "override .1.3.6.1.2.1.43.11.1.1.5.1.2 integer 5\n"
    "override .1.3.6.1.2.1.43.11.1.1.3.1.2 integer 2\n"
    "override .1.3.6.1.2.1.43.11.1.1.6.1.2 octet_str \"Cyan ink\"\n"
    "override .1.3.6.1.2.1.43.11.1.1.8.1.2 integer 100\n"
    "override .1.3.6.1.2.1.43.11.1.1.9.1.2 integer 40\n"
    "override .1.3.6.1.2.1.43.11.1.1.5.1.3 integer 6\n"
    "override .1.3.6.1.2.1.43.11.1.1.3.1.3 integer 3\n"
    "override .1.3.6.1.2.1.43.11.1.1.6.1.3 octet_str \"Light Magenta ink\"\n"
    "override .1.3.6.1.2.1.43.11.1.1.8.1.3 integer 0\n"
    "override .1.3.6.1.2.1.43.11.1.1.9.1.3 integer 25\n"
    "override .1.3.6.1.2.1.43.11.1.1.5.1.4 integer 5\n"
    "override .1.3.6.1.2.1.43.11.1.1.3.1.4 integer 4\n"
    "override .1.3.6.1.2.1.43.11.1.1.6.1.4 octet_str \"Yellow ink\"\n"
    "override .1.3.6.1.2.1.43.11.1.1.8.1.4 integer 100\n"
    "override .1.3.6.1.2.1.43.11.1.1.9.1.4 integer -3\n"
    // a waste ink box is no ink
    "override .1.3.6.1.2.1.43.11.1.1.5.1.5 integer 4\n"
    "override .1.3.6.1.2.1.43.11.1.1.3.1.5 integer 1\n"
    "override .1.3.6.1.2.1.43.11.1.1.6.1.5 octet_str \"Maintenance box\"\n"
    "override .1.3.6.1.2.1.43.11.1.1.8.1.5 integer 100\n"
    "override .1.3.6.1.2.1.43.11.1.1.9.1.5 integer 90\n"
    // a second magenta after the light one, with a plain description
    "override .1.3.6.1.2.1.43.11.1.1.5.1.6 integer 5\n"
    "override .1.3.6.1.2.1.43.11.1.1.3.1.6 integer 3\n"
    "override .1.3.6.1.2.1.43.11.1.1.6.1.6 octet_str \"Magenta ink\"\n"
    "override .1.3.6.1.2.1.43.11.1.1.8.1.6 integer 100\n"
    "override .1.3.6.1.2.1.43.11.1.1.9.1.6 integer 70\n";

class snmp_status : public machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    MONITORINIT init{sizeof(MONITORINIT), nullptr, nullptr, nullptr, TRUE, L""};
    table = InitializePrintMonitor2(&init, &monitor);
    ASSERT_NE(table, nullptr);
    pm = platform::builtin_monitor_init("Standard TCP/IP Port", nullptr, &pm_handle);
  }
  void TearDown() override {
    if (port) PJLMonClosePort(port);
    if (table) table->pfnShutdown(monitor);
    pm->pfnShutdown(pm_handle);
    g_poll_job_ms = 1000;
    g_poll_idle_ms = 5000;
    machine_test::TearDown();
  }
  // a Standard TCP/IP port to the loopback address with SNMP on, its agent at agent_port
  void add_port(const std::string &name, const std::string &community, int agent_port) {
    platform::spool_modify([&](platform::spool_state &st) -> DWORD {
      platform::spool_port p;
      p.name = name;
      p.host = "127.0.0.1";
      p.port_number = 9;
      p.snmp_enabled = 1;
      p.snmp_community = community;
      st.ports.push_back(p);
      return ERROR_SUCCESS;
    });
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port",
                              0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD v = static_cast<DWORD>(agent_port);
    RegSetValueExA(key, "SnmpPort", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v);
    RegCloseKey(key);
  }
  IniPort *open(const std::string &name) {
    HANDLE h = nullptr;
    std::wstring wname = platform::utf8_to_wide(name), wprinter = L"Studio";
    if (!PJLMonOpenPortEx(monitor, pm_handle, wname.data(), wprinter.data(), &h, pm)) return nullptr;
    port = static_cast<IniPort *>(h);
    port->instance = 7;
    return port;
  }
  std::string status_path() const { return config_dir() + "/status/printer0007.sta"; }

  HANDLE monitor = nullptr;
  LPMONITOR2 table = nullptr;
  HANDLE pm_handle = nullptr;
  LPMONITOR2 pm = nullptr;
  IniPort *port = nullptr;
  snmp_agent agent;
};

// The port's status thread polls the printer over SNMP; its inks reach the record and
// the status file.
TEST_F(snmp_status, answers_of_the_agent_reach_the_status_record_and_file) {
  if (!agent.start(root + "/agent", "kalm01", k_printer_objects) || !agent.ready())
    GTEST_SKIP() << "snmpd (Debian's package snmpd) could not be started on a loopback port";
  add_port("IP_127.0.0.1", "kalm01", agent.port);
  g_poll_job_ms = g_poll_idle_ms = 50;
  ASSERT_NE(open("IP_127.0.0.1"), nullptr);
  EXPECT_EQ(port->network_port, 1u);
  EXPECT_EQ(port->snmp_enabled, 1u);
  ASSERT_TRUE(port->status & PP_IS_BIDI);
  std::map<std::string, std::string> values;
  std::string cyan = std::string("Ink.") + langwatch::ink_key(langwatch::INK_C);
  for (int i = 0; i < 300 && values[cyan].empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    values = read_status(status_path());
    // an idle printer's thread ends after its first answer, which may come before the
    // port knows its printer's number (set by the test after the port opens): then the
    // same poll once more
    if (values[cyan].empty() && !(port->status & (PP_THREAD_RUNNING | PP_RUN_THREAD))) read_network_status(port);
  }
  EXPECT_EQ(values[cyan], "400");
  EXPECT_EQ(values[std::string("Ink.") + langwatch::ink_key(langwatch::INK_KP)], "250");
  EnterCriticalSection(&port->status_file_lock);
  langwatch::printer_status rec = port->road->record;
  LeaveCriticalSection(&port->status_file_lock);
  EXPECT_EQ(port->network_probe_done, 0u);  // a plain Printer-MIB printer is asked again
  EXPECT_EQ(rec.result, 0);
  // photo black 50 of 200; cyan 40 of 100; light magenta 25 of "0" (counts as 100);
  // yellow unknown; the maintenance box is no ink; a magenta after a magenta is M2 too
  int expected[][2] = {{langwatch::INK_KP, 250}, {langwatch::INK_C, 400}, {langwatch::INK_M2, 250},
                       {langwatch::INK_Y, -3}, {langwatch::INK_M2, 700}};
  ASSERT_EQ(langwatch::ink_count(&rec), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(rec.inks[2 * i], expected[i][0]) << i;
    EXPECT_EQ(rec.inks[2 * i + 1], expected[i][1]) << i;
  }
}

// The SNMP query through the port monitor's bidirectional interface alone: the agent
// stays silent for another community, and every request's wait is bounded.
TEST_F(snmp_status, a_wrong_community_gets_no_answer_and_the_query_ends_within_its_waits) {
  if (!agent.start(root + "/agent", "kalm01", k_printer_objects) || !agent.ready())
    GTEST_SKIP() << "snmpd (Debian's package snmpd) could not be started on a loopback port";
  for (const char *community : {"kalm01", "public"}) {
    SCOPED_TRACE(community);
    std::string name = std::string("IP_") + community;
    add_port(name, community, agent.port);
    std::wstring wname = platform::utf8_to_wide(name);
    HANDLE h = nullptr;
    ASSERT_TRUE(pm->pfnOpenPort(pm_handle, wname.data(), &h));
    auto ctx = std::make_unique<bidi_context>();
    *ctx = bidi_context{};
    ctx->port = h;
    ctx->send = pm->pfnSendRecvBidiDataFromPort;
    langwatch::printer_status rec;
    langwatch::clear_status(&rec);
    char answer[1024], id[1024] = "";
    int length = -1;
    auto start = std::chrono::steady_clock::now();
    query_snmp_status(ctx.get(), &rec, nullptr, answer, &length, id);
    auto took = std::chrono::steady_clock::now() - start;
    pm->pfnClosePort(h);
    EXPECT_EQ(length, 0);
    if (std::string(community) == "kalm01") {
      EXPECT_EQ(rec.result, 0);
      EXPECT_EQ(langwatch::ink_count(&rec), 5);
      EXPECT_STREQ(ctx->slots[0].text, "Orvantis Studio 9");
      EXPECT_STREQ(ctx->slots[1].text, "1.3.6.1.2.1.25.3.1.5");
    } else {
      EXPECT_EQ(rec.result, -11);
      EXPECT_EQ(langwatch::ink_count(&rec), 0);
      for (int slot : {0, 1, 45}) EXPECT_EQ(ctx->slots[slot].type, static_cast<DWORD>(BIDI_NULL)) << slot;
      // three requests of 500 ms and one retry each, far below the bound
      EXPECT_LT(took, std::chrono::seconds(10));
    }
  }
}

// A Canon printer whose device id over SNMP names BJNP is asked over BJNP from then on,
// by the port's status thread, and its BJNP answer reaches the status road.
TEST_F(snmp_status, a_canon_printer_that_names_bjnp_leaves_snmp_for_bjnp) {
  const char objects[] =
      "override .1.3.6.1.2.1.25.3.2.1.3.1 octet_str \"Canon iP4200\"\n"
      "override .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str \"MFG:Canon;CMD:BJL,BJRaster3,BSCCe,BJNP;MDL:iP4200;\"\n";
  if (!agent.start(root + "/agent", "kalm01", objects) || !agent.ready())
    GTEST_SKIP() << "snmpd (Debian's package snmpd) could not be started on a loopback port";
  bjnp_responder bjnp;
  bjnp.id = "MFG:Canon;CMD:BJL,BSCCe,BJNP;MDL:iP4200;";
  bjnp.status = "BST:00;DJS:ID;DOC:4,0,1200;CIR:K=40;";
  bjnp.start();
  set_product_value("BjnpPort", std::to_string(bjnp.port));
  add_port("IP_127.0.0.1", "kalm01", agent.port);
  g_poll_job_ms = g_poll_idle_ms = 50;
  ASSERT_NE(open("IP_127.0.0.1"), nullptr);
  for (int i = 0; i < 300 && bjnp.requests < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(bjnp.requests, 2);
  // the printer's BJNP status is the port's last answer
  std::string last;
  for (int i = 0; i < 200 && last != bjnp.status; ++i) {
    EnterCriticalSection(&port->status_file_lock);
    if (port->last_reply) last.assign(reinterpret_cast<char *>(port->last_reply), port->last_reply_length);
    LeaveCriticalSection(&port->status_file_lock);
    if (last != bjnp.status) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(last, bjnp.status);
  EXPECT_EQ(port->network_probe_done, 1u);
  EXPECT_EQ(port->bjnp_answered, 1u);
  EXPECT_EQ(port->use_chmp, 0u);
  EXPECT_EQ(port->printer_type, 1);
}

// A port without SNMP, and requests the interface does not take, get no answer.
TEST_F(snmp_status, the_interface_refuses_what_it_does_not_answer) {
  add_port("IP_off", "kalm01", 9);
  platform::spool_modify([](platform::spool_state &st) -> DWORD {
    st.find_port("IP_off")->snmp_enabled = 0;
    return ERROR_SUCCESS;
  });
  HANDLE h = nullptr;
  std::wstring wname = L"IP_off";
  ASSERT_TRUE(pm->pfnOpenPort(pm_handle, wname.data(), &h));
  one_request req(L"\\Printer.oid.DeviceDesc001");
  PBIDI_RESPONSE_CONTAINER resp = nullptr;
  EXPECT_EQ(pm->pfnSendRecvBidiDataFromPort(h, PRINTER_ACCESS_USE, L"Get", &req.container, &resp),
            static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(resp, nullptr);
  pm->pfnClosePort(h);
  // names: indexed from 001 with two digits after a 0; unknown names are not objects
  struct one {
    const char *schema;
    const char *object;  // empty: not an object
  } names[] = {
      {"\\Printer.oid.SupplyValue012:Level", "1.3.6.1.2.1.43.11.1.1.9.1.12"},
      {"\\Printer.oid.ColorantValue003", "1.3.6.1.2.1.43.12.1.1.4.1.3"},
      {"\\Printer.oid.IvecData020", "1.3.6.1.4.1.1602.1.5.1.6.2.2.1.2.1.20"},
      {"\\Printer.oid.DeviceDescHP", "1.3.6.1.4.1.11.2.3.9.1.1.7.0"},
      {"\\Printer.oid.DeviceDesc000", ""},
      {"\\Printer.oid.DeviceDesc1", ""},
      {"\\Printer.oid.SupplyValue001:Colour", ""},
      {"\\Printer.oid.Nothing001", ""},
  };
  for (const auto &n : names) {
    std::vector<unsigned long> object;
    bool blob = false;
    std::string dotted;
    if (platform::snmp_schema_object(n.schema, &object, &blob))
      for (size_t i = 0; i < object.size(); ++i) dotted += (i ? "." : "") + std::to_string(object[i]);
    EXPECT_EQ(dotted, n.object) << n.schema;
  }
}

}  // namespace
