// test-labels: status
// The status road of the language monitor, in-process on the spooler's USB port monitor:
// printers behind a socket node are identified from their device id, polled by the port's
// status thread, and their state reaches the printer status file.
// GCC 12 warns falsely inside std::regex's automaton (its std::function members)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "monitors/langwatch/ini.h"
#include "monitors/langwatch/d4link.h"
#include "monitors/langwatch/langwatch.h"
#include "monitors/langwatch/status_road.h"
#include "platform/spool_host.h"
#include "platform/spoolsvc/spool_service.h"
#include "platform/text.h"
#include "tools/epson/epson_printer.h"
#include "tools/hpsim/hp_printer.h"
#include "tools/hpsim/printer_socket.h"
#include "monitors/tests/support/loopback_printers.h"
#include "monitors/tests/support/status_printers.h"
#include "tools/testsupport/machine_fixture.h"

extern "C" LPMONITOR2 InitializePrintMonitor2(PMONITORINIT init, PHANDLE monitor_handle);

using namespace orvtest;

namespace {

// A printer that only records what it gets.
struct recorder : hpsim::printer_model {
  std::string input;
  void take(const std::string &b) override { input += b; }
  std::string give() override { return ""; }
};

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}
std::string field(int id, const std::string &data) { return bytes({id, static_cast<int>(data.size())}) + data; }
std::string st2(const std::string &body) {
  return std::string("@BDC ST2\r\n") + static_cast<char>(body.size() & 0xFF) + static_cast<char>(body.size() >> 8) +
         body;
}
// an Epson report: its status byte, warnings, and K, C, M, Y levels in percent
std::string epson_report(int status, const std::string &warnings, int k, int c, int m, int y) {
  std::string inks = bytes({3, 11, 0, k, 3, 0, c, 4, 0, m, 5, 0, y});
  std::string body = field(0x0F, inks) + field(0x01, bytes({status}));
  if (!warnings.empty()) body += field(0x04, warnings);
  return st2(body);
}

class status_road : public machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    g_poll_job_ms = g_poll_idle_ms = 10;
    MONITORINIT init{sizeof(MONITORINIT), nullptr, nullptr, nullptr, TRUE, L""};
    table = InitializePrintMonitor2(&init, &monitor);
    ASSERT_NE(table, nullptr);
    g_poll_job_ms = g_poll_idle_ms = 10;
    pm = platform::builtin_monitor_init("USB Monitor", nullptr, &pm_handle);
  }
  void TearDown() override {
    if (port) PJLMonClosePort(port);
    port = nullptr;
    if (table) table->pfnShutdown(monitor);
    pm->pfnShutdown(pm_handle);
    g_poll_job_ms = 1000;
    g_poll_idle_ms = 5000;
    machine_test::TearDown();
  }

  // A USB port whose node is a socket at which a printer with this device id listens.
  std::string usb_port(const std::string &name, const std::string &device_id) {
    std::string node = root + "/" + name + "-node";
    std::string folder = root + "/sys/class/usbmisc/" + name + "-node/device";
    std::filesystem::create_directories(folder);
    write_file(folder + "/ieee1284_id", device_id + "\n");
    EXPECT_TRUE(set_usb_node(name, node));
    return node;
  }

  IniPort *open(const std::string &name, const std::string &printer = "Studio") {
    HANDLE h = nullptr;
    std::wstring wname = platform::utf8_to_wide(name), wprinter = platform::utf8_to_wide(printer);
    if (!PJLMonOpenPortEx(monitor, pm_handle, wname.data(), wprinter.data(), &h, pm)) return nullptr;
    port = static_cast<IniPort *>(h);
    port->instance = 7;  // the first job tells it from the driver name
    return port;
  }
  void close() {
    ASSERT_TRUE(PJLMonClosePort(port));
    port = nullptr;
  }
  // the status thread has ended by itself (bounded wait)
  bool thread_ended(int seconds = 60) {
    for (int i = 0; i < seconds * 100; ++i) {
      if (!(port->status & (PP_THREAD_RUNNING | PP_RUN_THREAD))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string status_path() const { return config_dir() + "/status/printer0007.sta"; }
  std::string monitor_log() { return read_file(config_dir() + "/log/langwatch.log"); }

  HANDLE monitor = nullptr;
  LPMONITOR2 table = nullptr;
  HANDLE pm_handle = nullptr;
  LPMONITOR2 pm = nullptr;
  IniPort *port = nullptr;
};

// one value of the status file: section, key -> the first value's text
using values = std::map<std::string, std::string>;
bool read_status(const std::string &path, values *out) {
  langwatch::ini_class f;
  if (f.open(path.c_str()) != 0) return false;
  out->clear();
  for (const auto &s : f.sections)
    for (const auto &i : s.items) {
      std::string v;
      for (size_t k = 0; k < i.values.size(); ++k) v += (k ? "," : "") + i.values[k].text;
      (*out)[s.name + "." + i.name] = v;
    }
  return true;
}

TEST_F(status_road, printers_are_classified_from_their_device_id_and_asked_for_their_state) {
  struct one {
    const char *device_id;
    int type;
    int d4, old_epson, selphy, xml;
    size_t request;  // bytes of the status-initialisation request
  } cases[] = {
      // "stylus photo" of the old models' list begins every Stylus Photo model (a printer
      // listing D4PX is asked over its 1284.4 link instead, see below)
      {"MFG:EPSON;CMD:ESCPL2,BDC;MDL:Stylus Photo R800;", 2, 0, 1, 0, 0, 23},
      {"MFG:EPSON;CMD:ESCPL2,BDC;MDL:Stylus COLOR 980;", 2, 0, 1, 0, 0, 23},
      {"MFG:EPSON;CMD:ESCPL2,BDC;MDL:SC-P900;", 2, 0, 0, 0, 0, 56},
      {"MFG:Hewlett-Packard;CMD:PJL,PCL,POSTSCRIPT;MDL:LaserJet 4;", 3, 0, 0, 0, 0, 95},
      {"MFG:HP;CMD:PCL3GUI;MDL:Deskjet 5550;S:0300000000000000000;", 4, 0, 0, 0, 0, 0},
      {"MFG:MyCanonCorp;CMD:BJL,BJRaster3,BSCCe,IVEC;MDL:PIXMA;", 1, 0, 0, 0, 1, 49},
      {"MFG:Canon;CMD:SELPHY;MDL:SELPHY CP1300;", 1, 0, 0, 1, 0, 49},
      {"MFG:Brother;CMD:PCL;MDL:HL;", 0, 0, 0, 0, 0, 0},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.device_id);
    std::string name = "USB00" + std::to_string(n++);
    recorder model;
    hpsim::printer_socket sock(usb_port(name, c.device_id), &model, 20);
    ASSERT_TRUE(sock.listening());
    ASSERT_NE(open(name), nullptr);
    EXPECT_EQ(port->printer_type, c.type);
    EXPECT_EQ(port->bEpsonD4mode, c.d4);
    EXPECT_EQ(port->bEpsonNonUSB, c.old_epson);
    EXPECT_EQ(port->bCanonSELPHYmode, c.selphy);
    EXPECT_EQ(port->bCanonXMLmode, c.xml);
    EXPECT_EQ(!!(port->status & PP_NOT_IDENTIFIED), c.type == 0);
    EXPECT_EQ(!!(port->status & PP_IS_BIDI), c.type != 0);
    close();
    // the simulated printer reads its socket on a thread of its own: on a busy machine the
    // request may still be on its way when the port has closed
    auto received = [&] {
      std::lock_guard<std::mutex> hold(sock.lock());
      return model.input.size();
    };
    for (int i = 0; i < 500 && received() < c.request; i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> hold(sock.lock());
    EXPECT_EQ(model.input.size(), c.request);
    if (c.request == 95) {
      EXPECT_EQ(model.input.find("@PJL USTATUS DEVICE = ON \r\n"), 34u);
    }
  }
}

// The Epson printer reports on its own; each report rewrites the status file, which a
// reader in another thread reads back whole a great many times: every read shows one
// report, never parts of two.
TEST_F(status_road, status_file_of_a_polled_printer_is_never_torn) {
  epson_model model;
  model.printer.add_reply(epson_report(0x02, "", 50, 40, 30, 20));
  const int rewrites = 1000;
  for (int i = 0; i < rewrites; ++i)
    model.printer.add_reply(i % 2 ? epson_report(0x02, "", 50, 40, 30, 20) : epson_report(0x02, bytes({0x11}), 10, 5, 0, 80));
  model.printer.add_reply(epson_report(0x04, "", 50, 40, 30, 20));
  model.printer.set_repeat_last(true);
  hpsim::printer_socket sock(usb_port("USB001", "MFG:EPSON;CMD:ESCPL2,BDC,ESCPR1;MDL:SC-P700;"), &model, 10);
  ASSERT_NE(open("USB001", "Atelier"), nullptr);
  // reads end 5 ms after the last byte, so that the printer's reports come one by one
  COMMTIMEOUTS t{5, 0, 2000, 0, 2000};
  pm->pfnSetPortTimeOuts(port->port_handle, &t, 0);
  std::atomic<bool> done{false};
  std::map<std::string, int> seen;
  int torn = 0, reads = 0;
  std::string bad;
  std::thread reader([&] {
    const std::regex stamp("[0-3][0-9]-[01][0-9]-20[0-9][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
    while (!done) {
      values v;
      if (!read_status(status_path(), &v)) continue;
      ++reads;
      std::string state = v["Ink.Ink_K"] + "/" + v["Ink.Ink_C"] + "/" + v["Ink.Ink_M"] + "/" + v["Ink.Ink_Y"] + "|" +
                          v["Messages.Message0"] + "|" + v["Messages.Message2"] + "|" + v["Status.StatusBits"];
      bool whole = v["Orvantis_Printer_Status.Version"] == "V010a" && v["Status.PrinterName"] == "Atelier" &&
                   v["Status.DeviceID"] == "MFG:EPSON;CMD:ESCPL2,BDC,ESCPR1;MDL:SC-P700;" &&
                   std::regex_match(v["Status.TimeStamp"], stamp) && v["Status.PortStatus"] == "None" &&
                   v["Job.LastJobId"] == "0" && v.count("Data.D000") && v.count("Data.D010");
      if (!whole) {
        ++torn;
        bad = state;
      }
      ++seen[state];
    }
  });
  bool ended = thread_ended(300);
  done = true;
  reader.join();
  ASSERT_TRUE(ended);
  {
    std::lock_guard<std::mutex> hold(sock.lock());
    EXPECT_EQ(model.printer.replies_left(), 1u);
  }
  EXPECT_EQ(torn, 0) << bad;
  EXPECT_GT(reads, 100);
  // the reports as they were sent, and nothing else
  const std::string a = "500/400/300/200|Printing / Busy||Printing";
  const std::string b = "100/50/0/800|Printing / Busy|ink low: cyan|Inkwarn,Printing";
  const std::string idle = "500/400/300/200|Idle||None";
  for (const auto &s : seen) EXPECT_TRUE(s.first == a || s.first == b || s.first == idle) << s.first;
  EXPECT_GT(seen[a], 0);
  EXPECT_GT(seen[b], 0);
  // the idle printer ended the thread with the port's text "Finished"
  values v;
  ASSERT_TRUE(read_status(status_path(), &v));
  EXPECT_EQ(v["Messages.Message0"], "Idle");
  platform::port_status_record ps;
  ASSERT_TRUE(platform::spool_port_status("USB001", &ps));
  EXPECT_EQ(ps.text, "Finished");
  close();
  EXPECT_FALSE(std::filesystem::exists(status_path()));
}

// The port closes while its printer keeps printing (the thread would run on) or never
// answers (every poll waits for its read time-out): the thread ends either way.
TEST_F(status_road, status_thread_ends_when_its_port_closes) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent printer" : "printing printer");
    epson_model model;
    if (!silent) model.printer.add_reply(epson_report(0x02, "", 50, 40, 30, 20));
    model.printer.set_repeat_last(true);
    std::string name = silent ? "USB002" : "USB001";
    hpsim::printer_socket sock(usb_port(name, "MFG:EPSON;CMD:ESCPL2,BDC;MDL:SC-P700;"), &model, 10);
    ASSERT_NE(open(name), nullptr);
    ASSERT_TRUE(port->status_thread);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(port->status & PP_THREAD_RUNNING);
    close();
    std::string log = monitor_log();
    EXPECT_EQ(log.find("UstatusThread did not end"), std::string::npos);
    EXPECT_NE(log.rfind("PJLMonClosePort UstatusThread ended"), std::string::npos);
  }
}

TEST_F(status_road, pjl_and_hp_device_id_printers_reach_the_status_file) {
  {
    hpsim::pjl_printer model;
    model.add_status({41038, "Load Letter"});
    hpsim::printer_socket sock(usb_port("USB001", "MFG:Hewlett-Packard;CMD:PJL,PCL;MDL:LaserJet;"), &model);
    ASSERT_NE(open("USB001"), nullptr);
    ASSERT_TRUE(thread_ended());
    values v;
    ASSERT_TRUE(read_status(status_path(), &v));
    EXPECT_EQ(v["Messages.Message2"], "Load Letter");
    EXPECT_EQ(v["Status.StatusBits"], "Paperout");
    // the PJL reply as text
    EXPECT_NE(v["Data.PJL"].find("CODE=41038"), std::string::npos);
    EXPECT_EQ(v.count("Data.D000"), 0u);
    std::lock_guard<std::mutex> hold(sock.lock());
    EXPECT_EQ(model.info_requests(), 1);
    close();
  }
  {
    recorder model;
    hpsim::printer_socket sock(
        usb_port("USB002", "MFG:HP;MDL:Deskjet 5550;CMD:PCL3GUI;S:03" "00000000000000" "09" "1" "C1000032;"), &model,
        10);
    ASSERT_NE(open("USB002"), nullptr);
    ASSERT_TRUE(thread_ended());
    // the thread's one poll may come before the port knows its printer's number (the
    // test sets it after the port opens): the same poll once more, with the number known
    read_device_id_status(port);
    values v;
    ASSERT_TRUE(read_status(status_path(), &v));
    EXPECT_EQ(v["Messages.Message3"], "paper out");
    EXPECT_EQ(v["Ink.Ink_K"], "500");
    EXPECT_EQ(v["Status.StatusBits"], "Paperout");
    // the device id is the answer: no raw data
    for (const auto &e : v) EXPECT_NE(e.first.rfind("Data.", 0), 0u) << e.first;
    std::lock_guard<std::mutex> hold(sock.lock());
    EXPECT_EQ(model.input, "");  // nothing is written to the printer
  }
}

// An Epson printer that speaks IEEE 1284.4: its state comes over the status channel
// (socket 2), at the port's opening and at every poll of the status thread, while a job's
// bytes go out on the data channel (socket 0x40) beside it.
TEST_F(status_road, epson_status_over_1284_4_beside_a_job_on_the_data_channel) {
  epson_model model;
  model.printer.add_reply(epson_report(0x02, bytes({0x12}), 50, 40, 30, 20));
  model.printer.set_repeat_last(true);
  // packets are answered at once: the link reads them as they come
  hpsim::printer_socket sock(usb_port("USB001", "MFG:EPSON;CMD:ESCPL2,BDC,D4,D4PX,ESCPR7;MDL:SC-P900;"), &model, 0);
  ASSERT_NE(open("USB001"), nullptr);
  ASSERT_EQ(port->d4_ready, 1);
  ASSERT_EQ(port->bEpsonD4mode, 1);
  {
    // the link asks: no remote-mode status request went to the printer
    std::lock_guard<std::mutex> hold(sock.lock());
    EXPECT_EQ(model.printer.received().find("REMOTE1"), std::string::npos);
  }
  ASSERT_EQ(d4_open_datachannel(port), 0);
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>(i * 7 + i / 256);
  unsigned long sent = 0;
  EXPECT_TRUE(d4_write_data(port, reinterpret_cast<const unsigned char *>(data.data()), data.size(), &sent));
  EXPECT_EQ(sent, data.size());
  // the thread polls the status channel while the job goes out
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> hold(sock.lock());
      int polls = 0;
      for (const auto &p : model.printer.packets())
        if (p[0] == 2) ++polls;
      if (polls >= 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  d4_close_datachannel(port);
  values v;
  ASSERT_TRUE(read_status(status_path(), &v));
  EXPECT_EQ(v["Messages.Message0"], "Printing / Busy");
  EXPECT_EQ(v["Messages.Message2"], "ink low: magenta");
  EXPECT_EQ(v["Ink.Ink_K"], "500");
  close();
  std::string job;
  bool last_marked = false;
  int status_packets = 0;
  std::lock_guard<std::mutex> hold(sock.lock());
  EXPECT_FALSE(model.printer.in_packet_mode());  // the port's close left 1284.4 mode
  for (const auto &p : model.printer.packets()) {
    if (static_cast<uint8_t>(p[0]) == 0x40) {
      job += p.substr(6);
      last_marked = p[5] & 1;
    }
    if (p[0] == 2 && p.substr(6) == std::string("st\x01\x00\x01", 5)) ++status_packets;
  }
  // the job's bytes on the data channel, in order, the last packet ending the message
  EXPECT_TRUE(job == data) << job.size() << " bytes on the data channel";
  EXPECT_TRUE(last_marked);
  EXPECT_GE(status_packets, 3);
  // the printer's channel grants 256 bytes a packet: 250 bytes of payload each
  int data_packets = 0;
  for (const auto &p : model.printer.packets())
    if (static_cast<uint8_t>(p[0]) == 0x40) ++data_packets;
  EXPECT_EQ(data_packets, 12);
}

// A Canon reply whose length bytes announce more than came is not decoded; the file
// keeps the state before it.
TEST_F(status_road, canon_reply_of_the_wrong_length_is_skipped) {
  struct canon_model : hpsim::printer_model {
    std::deque<std::string> out;
    void take(const std::string &) override {}
    std::string give() override {
      if (out.empty()) return "";
      std::string s = out.front();
      out.pop_front();
      return s;
    }
  } model;
  auto reply = [](const std::string &fields, int announced = -1) {
    size_t n = announced < 0 ? fields.size() + 2 : static_cast<size_t>(announced);
    return std::string(1, static_cast<char>(n >> 8)) + static_cast<char>(n & 0xFF) + fields;
  };
  // the length bytes begin the first field, which the decoder does not keep
  auto fields = [](const std::string &f) { return "BST:00;" + f; };
  model.out.push_back(reply(fields("DJS:PR;CIR:K=50;"), 100));
  model.out.push_back(reply(fields("DJS:ID;CIR:K=20;DOC:4,0,1200;")));
  hpsim::printer_socket sock(usb_port("USB001", "MFG:Canon;CMD:BJL,BJRaster3,BSCCe;MDL:iP4200;"), &model);
  ASSERT_NE(open("USB001"), nullptr);
  ASSERT_TRUE(thread_ended());
  values v;
  ASSERT_TRUE(read_status(status_path(), &v));
  EXPECT_EQ(v["Ink.Ink_K"], "200");
  EXPECT_EQ(v["Messages.Message3"], "Cover open");
  EXPECT_NE(monitor_log().find("bytes were read, but header says 100 bytes"), std::string::npos);
}

}  // namespace

namespace {


class network_status : public machine_test {};

TEST_F(network_status, bjnp_answers_come_only_from_the_printers_port_and_within_their_length) {
  const std::string status = "BST:00;DJS:ID;DOC:4,0,1200;CIR:K=40;";
  struct one {
    const char *name;
    bool other_port, stray;
    int length_field;
    size_t expected;  // bytes of the answer, 0 none
  } cases[] = {
      {"the printer's own answer", false, false, -1, status.size()},
      {"an answer from another port is ignored", true, false, -1, 0},
      {"a stray sequence number first", false, true, -1, status.size()},
      {"a length field of 1 takes what came", false, false, 1, status.size()},
      {"a length field past the datagram takes what came", false, false, 5000, status.size()},
      {"a shorter length field cuts the text", false, false, 8, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bjnp_responder r;
    r.id = "MFG:Canon;CMD:BJL,BSCCe,BJNP;MDL:iP4200;";
    r.status = status;
    r.from_other_port = c.other_port;
    r.stray_first = c.stray;
    r.length_field = c.length_field;
    r.start();
    set_product_value("BjnpPort", std::to_string(r.port));
    langwatch::printer_status rec;
    langwatch::clear_status(&rec);
    char answer[1024], id[1024];
    int n = request_bjnp_win("127.0.0.1", &rec, answer, sizeof answer, id);
    EXPECT_EQ(static_cast<size_t>(n), c.expected);
    if (c.expected) {
      EXPECT_EQ(rec.result, 0);
      EXPECT_EQ(std::string(answer, static_cast<size_t>(n)), status.substr(0, c.expected));
      EXPECT_STREQ(id, r.id.c_str());
    } else {
      EXPECT_EQ(rec.result, -3);
    }
  }
  {
    // a printer that drips wrong answers does not hold the poll: it ends by its
    // deadline while the printer still drips
    bjnp_responder r;
    r.id = "MFG:Canon;CMD:BJL,BSCCe,BJNP;MDL:iP4200;";
    r.status = status;
    r.drip_ms = 400;
    r.start();
    set_product_value("BjnpPort", std::to_string(r.port));
    langwatch::printer_status rec;
    langwatch::clear_status(&rec);
    char answer[1024], id[1024];
    EXPECT_LE(request_bjnp_win("127.0.0.1", &rec, answer, sizeof answer, id), 0);
    EXPECT_TRUE(r.dripping);
  }
  // the decoded answer
  langwatch::printer_status rec;
  langwatch::clear_status(&rec);
  langwatch::decode_status_report(1, reinterpret_cast<const unsigned char *>(status.data()), status.size(), &rec, "",
                                  nullptr);
  EXPECT_STREQ(rec.messages[3], "Cover open");
}

// A CHMP printer on loopback: the POST is answered, the GET's answer is the status
// report in a chunked body sent in several pieces; an answer with an oversized head is
// no answer.
struct chmp_responder {
  std::vector<std::string> get_answer;  // pieces, sent apart
  std::string post_answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  std::string requests;
  int port = 0, fd = -1;
  std::thread thread;
  void start() {
    fd = loopback_socket(SOCK_STREAM, &port);
    thread = std::thread([this] {
      if (!readable(fd, 5000)) return;
      int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      auto read_until = [&](const char *end) {
        char b[4096];
        while (requests.find(end) == std::string::npos && readable(c, 3000)) {
          ssize_t n = recv(c, b, sizeof b, 0);
          if (n <= 0) break;
          requests.append(b, static_cast<size_t>(n));
        }
      };
      read_until("</cmd>");
      send(c, post_answer.data(), post_answer.size(), MSG_NOSIGNAL);
      char b[4096];
      for (;;) {
        size_t g = requests.find("GET ");
        if (g != std::string::npos && requests.find("\r\n\r\n", g) != std::string::npos) break;
        if (!readable(c, 3000)) break;
        ssize_t n = recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        requests.append(b, static_cast<size_t>(n));
      }
      for (const auto &piece : get_answer) {
        send(c, piece.data(), piece.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // the printer keeps the connection: the reader must stop at the answer's end
      readable(c, 2000);
      close(c);
    });
  }
  ~chmp_responder() {
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
  }
};

std::string chunked(const std::string &body, size_t piece) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += piece) {
    std::string p = body.substr(at, piece);
    char head[16];
    snprintf(head, sizeof head, "%zx\r\n", p.size());
    out += head + p + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST_F(network_status, chmp_reads_a_chunked_answer_and_refuses_an_oversized_head) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><cmd xmlns:ivec=\"http://www.canon.com/ns/cmd/2008/07/common/\">"
      "<ivec:contents><ivec:param_set><ivec:status>idle</ivec:status><ivec:marker_info><ivec:ink><ivec:color>Black"
      "</ivec:color><ivec:level>60</ivec:level></ivec:ink></ivec:marker_info><ivec:item><ivec:error_code>1200"
      "</ivec:error_code><ivec:severity>2</ivec:severity></ivec:item></ivec:param_set></ivec:contents></cmd>";
  {
    chmp_responder r;
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n"
                         "X-CHMP-Version: 1.0\r\n\r\n" + chunked(xml, 70);
    for (size_t at = 0; at < answer.size(); at += 100) r.get_answer.push_back(answer.substr(at, 100));
    r.start();
    set_product_value("ChmpPort", std::to_string(r.port));
    langwatch::printer_status rec;
    langwatch::clear_status(&rec);
    char out[1024];
    int n = request_CanonCHMP_win("127.0.0.1", &rec, out, sizeof out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(rec.result, 0);
    EXPECT_STREQ(out, "NONE:;CIR:BK=60;DJS:ID;DOC:4,0,1200;");
    r.thread.join();
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><cmd xmlns:ivec=";
    EXPECT_EQ(r.requests.rfind("POST /canon/ij/command2/port1 HTTP/1.1\r\nHost: ", 0), 0u);
    size_t cl = r.requests.find("Content-Length: ");
    size_t head_end = r.requests.find("\r\n\r\n");
    size_t get = r.requests.find("GET /canon/ij/command2/port1 HTTP/1.1\r\n");
    ASSERT_NE(cl, std::string::npos);
    ASSERT_NE(get, std::string::npos);
    EXPECT_EQ(std::stoul(r.requests.substr(cl + 16)), get - head_end - 4);
    EXPECT_NE(r.requests.find("X-CHMP-Version: 1.0\r\n", get), std::string::npos);
  }
  {
    chmp_responder r;
    r.get_answer.push_back("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(10000, 'a') + "\r\n\r\n" + xml);
    r.start();
    set_product_value("ChmpPort", std::to_string(r.port));
    langwatch::printer_status rec;
    langwatch::clear_status(&rec);
    char out[1024];
    EXPECT_EQ(request_CanonCHMP_win("127.0.0.1", &rec, out, sizeof out), 0);
    EXPECT_EQ(rec.result, -1);
  }
  // the body parser on its own: cut chunks wait, bad chunks are refused
  std::string body;
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  EXPECT_EQ(http_body(head + "5\r\nab", &body), 0);
  EXPECT_EQ(http_body(head + "zz\r\nab\r\n", &body), -1);
  EXPECT_EQ(http_body(head + "2\r\nabc\r\n0\r\n\r\n", &body), -1);
  EXPECT_EQ(http_body(head + "fffffffffff\r\n", &body), -1);
  EXPECT_EQ(http_body(head + "3\r\nabc\r\n1\r\nd\r\n0\r\n\r\n", &body), 1);
  EXPECT_EQ(body, "abcd");
  EXPECT_EQ(http_body("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", &body), 1);
  EXPECT_EQ(body, "abc");
  EXPECT_EQ(http_body("garbage\r\n\r\n", &body), -1);
}

}  // namespace
