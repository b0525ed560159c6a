// test-labels: utility epson
// Epson maintenance requests against the scripted Epson printer: the exact remote-mode
// commands of nozzle check and cleaning, ink levels over remote mode and over a 1284.4
// channel, replies that are short, empty or malformed, and the test page's lines.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/drivers/epson_class.h"
#include "core/raster/control_request.h"
#include "tools/epson/epson_printer.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

const std::string remote_enter("\x1b(R\x08\x00\x00REMOTE1", 13);
const std::string remote_leave("\x1b\x00\x00\x00", 4);

std::string field_reply(const std::string &fields) { return std::string("@BDC ST2\r\n\x00\x00", 12) + fields; }

class epson_control : public orvtest::machine_test {
 protected:
  // one request on a fresh driver against the scripted printer
  int32_t run(int32_t type, int32_t p0 = 0, const char *model = "R800", int32_t param = 18) {
    docinfo doc{};
    strcpy(doc.printer_id, model);
    strcpy(doc.description_name, "Epson Test");
    doc.driver_params[0] = param;
    controlinfo c{};
    c.control_type = type;
    c.control_params[0] = p0;
    port_class port;
    EXPECT_EQ(port.open(printer->stream()), 0);
    epson_class d;
    int32_t r = d.begin_control(&port, &doc, &c);
    if (r == 0) r = d.printer_control(&req);
    d.end_control();
    port.close();
    return r;
  }
  void fresh_printer() { printer = std::make_unique<epsontest::scripted_printer>(); }
  std::unique_ptr<epsontest::scripted_printer> printer = std::make_unique<epsontest::scripted_printer>();
  control_request req{};
};

TEST_F(epson_control, nozzle_check_and_cleaning_send_their_remote_commands) {
  struct {
    int32_t type, p0;
    const char *model;
    std::string command;
    int32_t follow_up;
    std::string after;
  } cases[] = {
      {2, 0, "R800", std::string("NC\x02\x00\x00\x00", 6), 3, "\x0c"},
      {3, 1, "R800", std::string("NC\x02\x00\x00\x01", 6), 2, ""},
      {3, 0, "R800", std::string("CH\x02\x00\x00\x00", 6), 2, ""},
      {3, 2, "D700", std::string("CH\x02\x00\x00\x02", 6), 2, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.p0) + " " + c.model);
    fresh_printer();
    req = {};
    ASSERT_EQ(run(c.type, c.p0, c.model), 0);
    EXPECT_EQ(printer->received(), remote_enter + c.command + remote_leave + c.after);
    EXPECT_EQ(req.words[17], 1);
    EXPECT_EQ(req.words[18], c.follow_up);
  }
  // roller cleaning and other types are not Epson requests
  EXPECT_EQ(run(4), -8);
  EXPECT_EQ(run(99), -8);
}

TEST_F(epson_control, ink_levels_over_remote_mode) {
  // a field reply: entry size 3, four entries
  printer->add_reply(field_reply(std::string("\x0f\x0d\x03\x01\x00\x50\x03\x00\x40\x04\x00\x30\x05\x00\x20", 15)));
  ASSERT_EQ(run(1), 0);
  const int32_t want[12] = {800, 640, 480, 320, -1, -1, -1, -1, -1, -1, -1, -1};
  for (int w = 0; w < 12; ++w) EXPECT_EQ(req.words[69 + w], want[w]) << 69 + w;
  EXPECT_EQ(req.words[18], 6);
  const std::string query = printer->received().substr(0, 45);
  EXPECT_EQ(query.substr(27), remote_enter + std::string("IQ\x01\x00\x01", 5));
  EXPECT_EQ(printer->received().substr(45), remote_leave);
}

TEST_F(epson_control, ink_reply_forms_and_their_faults) {
  epson_class d;
  struct {
    std::string reply;
    int32_t result;
    int32_t words[12];
  } cases[] = {
      // text reply: three values go to cyan, magenta, yellow
      {"@BDC PS\r\nIQ:323232;", 0, {-1, 500, 500, 500, -1, -1, -1, -1, -1, -1, -1, -1}},
      // light black alone moves to the black word
      {field_reply(std::string("\x0f\x04\x03\x0a\x00\x10", 6)), 0, {160, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      // a field longer than the reply, and an entry size of 0: skipped
      {field_reply(std::string("\x0f\x40\x03\x01\x00\x50", 6)), 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      {field_reply(std::string("\x0f\x03\x00\x01\x00", 5)), 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      // an entry whose level byte lies past its field
      {field_reply(std::string("\x0f\x02\x03\x01", 4)), 0, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"@BDC PS\r\nIQ:zz", -2, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"no data", -2, {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.reply);
    control_request r{};
    controlinfo ci{};
    docinfo doc{};
    port_class port;
    ASSERT_EQ(d.begin_control(&port, &doc, &ci), 0);
    d.printer_control(&r);  // binds the block (type 0: not supported)
    EXPECT_EQ(d.parse_ink_reply_for_test(reinterpret_cast<const uint8_t *>(c.reply.data()),
                                         static_cast<int32_t>(c.reply.size())),
              c.result);
    for (int w = 0; w < 12; ++w) EXPECT_EQ(r.words[69 + w], c.words[w]) << 69 + w;
    d.end_control();
  }
  // eight text values on a PRO model and on others
  for (const char *model : {"PRO3800", "R800"}) {
    control_request r{};
    docinfo doc{};
    strcpy(doc.printer_id, model);
    controlinfo ci{};
    port_class port;
    ASSERT_EQ(d.begin_control(&port, &doc, &ci), 0);
    d.printer_control(&r);
    const std::string t = "IQ:0102030405060708";
    EXPECT_EQ(d.parse_ink_reply_for_test(reinterpret_cast<const uint8_t *>(t.data()), static_cast<int32_t>(t.size())), 0);
    if (strcmp(model, "PRO3800") == 0) {
      EXPECT_EQ(r.words[69], 10);
      EXPECT_EQ(r.words[76], 50);
      EXPECT_EQ(r.words[80], 80);
    } else {
      EXPECT_EQ(r.words[72], 10);
      EXPECT_EQ(r.words[69], 40);
      EXPECT_EQ(r.words[80], 80);
    }
    d.end_control();
  }
}

TEST_F(epson_control, silent_printer_short_reply_and_1284_4_channel) {
  // no answer at all: -2, follow-up 5, remote mode left
  EXPECT_EQ(run(1), -2);
  EXPECT_EQ(req.words[18], 5);
  EXPECT_EQ(printer->received().substr(printer->received().size() - 4), remote_leave);
  EXPECT_EQ(printer->status_requests(), 2);  // the ink query and the status request

  // a short first answer: the status request's answer is used
    fresh_printer();
  req = {};
  printer->add_reply("@BDC");
  printer->add_reply("@BDC PS\r\nIQ:4040;");
  ASSERT_EQ(run(1), 0);
  EXPECT_EQ(req.words[69], 640);
  EXPECT_EQ(req.words[70], 640);
  EXPECT_NE(printer->received().find(std::string("ST\x02\x00\x00\x10", 6)), std::string::npos);

  // feature bit 3: the 1284.4 channel 2
    fresh_printer();
  req = {};
  printer->add_reply(field_reply(std::string("\x0f\x07\x03\x01\x00\x11\x03\x00\x22", 9)));
  ASSERT_EQ(run(1, 0, "R800", 8018), 0);
  EXPECT_EQ(req.words[69], 170);
  EXPECT_EQ(req.words[70], 340);
  EXPECT_EQ(printer->received().substr(0, 27), std::string("\x00\x00\x00\x1b\x01@EJL 1284.4\n@EJL\n@EJL\n", 27));
  ASSERT_GE(printer->packets().size(), 5u);
  EXPECT_EQ(printer->packets().back(), std::string("\x00\x00\x00\x07\x01\x00\x08", 7));  // packet mode left
  EXPECT_FALSE(printer->in_packet_mode());
}

TEST_F(epson_control, cartridge_exchange_moves_out_and_back_home) {
  for (const char *r : {"xi:OK", "cx:FF", "cx:ff", "cx:01"}) printer->add_reply(r);
  ASSERT_EQ(run(12, 3, "R800", 8018), 0);
  EXPECT_EQ(req.words[17], 0);
  EXPECT_EQ(req.words[18], 8);
  EXPECT_EQ(req.words[81], 1);
  EXPECT_EQ(printer->status_requests(), 4);  // the carriage was polled while it moved
  EXPECT_NE(printer->received().find(std::string("xi\x01\x00\x03", 5)), std::string::npos);
  fresh_printer();
  req.words[19] = 8;
  for (const char *r : {"xi:OK", "cx:00", "ei:OK"}) printer->add_reply(r);
  ASSERT_EQ(run(12, 3, "R800", 8018), 0);
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 6);
  EXPECT_NE(printer->received().find(std::string("xi\x01\x00\xff", 5)), std::string::npos);
  EXPECT_NE(printer->received().find(std::string("ei\x01\x00\x00", 5)), std::string::npos);
  // a carriage that stops in the wrong place
  fresh_printer();
  req = {};
  for (const char *r : {"xi:OK", "cx:00"}) printer->add_reply(r);
  EXPECT_EQ(run(12, 3, "R800", 8018), -999);
  EXPECT_NE(log_text().find("cartridge not in exchange position"), std::string::npos);
}

TEST_F(epson_control, test_page_lines_stay_within_their_bytes) {
  for (int32_t colours : {4, 8}) {
    fresh_printer();
    req = {};
    ASSERT_EQ(run(5, colours), 0);
    const std::string &s = printer->received();
    EXPECT_EQ(s.rfind("\x1b@Testpage for Epson Test Orvantis 3.0.7 (06-JUL-2026)\r\n\r\n", 0), 0u);
    // every raster line: selector, the line head and 360 bytes
    const std::string head("\r\x1b.\x00\x0a\x0a\x01\x40\x0b", 9);
    size_t lines = 0;
    for (size_t k = s.find(head); k != std::string::npos; k = s.find(head, k + head.size() + 360)) ++lines;
    EXPECT_EQ(lines, 300u * colours + 900u);
    EXPECT_NE(s.find("\x1b@\r\nNozzle check pattern\r\n" + remote_enter), std::string::npos);
    EXPECT_EQ(req.words[18], 3);
    if (colours == 8) EXPECT_NE(s.find(std::string("\x1b(r\x02\x01\x04", 6)), std::string::npos);  // light yellow
  }
}

}  // namespace
