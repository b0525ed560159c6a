// test-labels: status
// The status road on the spooler's road: a queue on a USB port whose Epson printer speaks
// IEEE 1284.4 takes its job on the data channel while its state comes on the status channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "monitors/langwatch/ini.h"
#include "monitors/tests/support/spool_rig.h"
#include "tools/epson/epson_printer.h"
#include "tools/hpsim/printer_socket.h"
#include "monitors/tests/support/status_printers.h"

using namespace orvtest;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// an Epson report: its status byte, a warning, and K, C, M, Y levels in percent
std::string epson_report(int status, int warning, int k, int c, int m, int y) {
  auto field = [](int id, const std::string &data) { return bytes({id, static_cast<int>(data.size())}) + data; };
  std::string body = field(0x0F, bytes({3, 11, 0, k, 3, 0, c, 4, 0, m, 5, 0, y})) + field(0x01, bytes({status})) +
                     field(0x04, bytes({warning}));
  return std::string("@BDC ST2\r\n") + static_cast<char>(body.size()) + '\0' + body;
}

}  // namespace

namespace {

// The spooler's road: a queue on a USB port whose Epson printer speaks IEEE 1284.4.
class status_spool : public spool_rig {};

TEST_F(status_spool, epson_status_over_1284_4_beside_a_job_on_the_data_channel) {
  epson_model model;
  model.printer.add_reply(epson_report(0x02, 0x12, 50, 40, 30, 20));
  model.printer.set_repeat_last(true);
  std::string node = root + "/usb-lp0";
  std::filesystem::create_directories(root + "/sys/class/usbmisc/usb-lp0/device");
  write_file(root + "/sys/class/usbmisc/usb-lp0/device/ieee1284_id",
             "MFG:EPSON;CMD:ESCPL2,BDC,D4,D4PX,ESCPR7;MDL:SC-P900;CLS:PRINTER;\n");
  ASSERT_TRUE(set_usb_node("USB001", node));
  // packets are answered at once: the link reads them as they come
  hpsim::printer_socket sock(node, &model, 0);
  add_queue("Photo", "USB001");
  ASSERT_EQ(service.start(), 0);
  std::string data = pattern_bytes(0, 3000, 5);
  DWORD id = print("Photo", data);
  run_queue();
  EXPECT_TRUE(job_status(id) & JOB_STATUS_PRINTED);
  EXPECT_EQ(sock.connections(), 1);
  std::string job, status_requests;
  bool last_marked = false;
  {
    std::lock_guard<std::mutex> hold(sock.lock());
    EXPECT_TRUE(model.printer.in_packet_mode());
    for (const auto &p : model.printer.packets()) {
      if (static_cast<uint8_t>(p[0]) == 0x40) {
        job += p.substr(6);
        last_marked = p[5] & 1;
      }
      if (p[0] == 2) status_requests += p.substr(6);
    }
  }
  // the job's bytes on the data channel, in order, the last packet ending the message
  EXPECT_TRUE(job == data) << job.size() << " bytes on the data channel";
  EXPECT_TRUE(last_marked);
  EXPECT_NE(status_requests.find(std::string("st\x01\x00\x01", 5)), std::string::npos);
  auto v = read_status(config_dir() + "/status/printer0012.sta");
  EXPECT_EQ(v["Messages.Message0"], "Printing / Busy");
  EXPECT_EQ(v["Messages.Message2"], "ink low: magenta");
  EXPECT_EQ(v["Ink.Ink_K"], "500");
  EXPECT_EQ(v["Job.LastJobId"], std::to_string(id));
  std::string log = langwatch_log();
  EXPECT_NE(log.find("d4_open_datachannel returned 0"), std::string::npos);
  EXPECT_NE(log.find("closing D4 connection"), std::string::npos);
}

}  // namespace
