// test-labels: utility epson
// Epson maintenance requests against the scripted Epson printer: the exact remote-mode
// commands of nozzle check and cleaning, ink levels over remote mode and over a 1284.4
// channel, replies that are short, empty or malformed, and the test page's lines.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/drivers/epson_class.h"
#include "core/os/core.h"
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
  int32_t run(int32_t type, int32_t p0 = 0, const char *model = "R800", int32_t param = 18, int32_t p1 = 0, int32_t p2 = 0) {
    docinfo doc{};
    strcpy(doc.printer_id, model);
    strcpy(doc.description_name, "Epson Test");
    doc.driver_params[0] = param;
    controlinfo c{};
    c.control_type = type;
    c.control_params[0] = p0, c.control_params[1] = p1, c.control_params[2] = p2;
    port_class port;
    EXPECT_EQ(port.open(printer->stream()), 0);
    epson_class d;
    int32_t r = d.begin_control(&port, &doc, &c);
    if (r == 0) r = d.printer_control(&req);
    d.end_control();
    port.close();
    return r;
  }
  // one alignment step: the bytes it sent and its result
  int32_t align(const char *model, int32_t p0, std::string *sent, int32_t p1 = 0, int32_t p2 = 0) {
    const size_t before = printer->received().size();
    const int32_t r = run(6, p0, model, 18, p1, p2);
    *sent = printer->received().substr(before);
    return r;
  }
  // stand-in pattern files in the dump folder: each holds its own name
  void pattern_files(std::initializer_list<const char *> names) {
    char dir[OS_PATH_SIZE];
    g_os->get_data_dir(dir);
    std::filesystem::create_directories(std::string(dir) + "/dump");
    for (const char *n : names) orvtest::write_file(std::string(dir) + "/dump/" + n + ".prn", std::string("PATTERN ") + n);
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
    if (colours == 8) {
      EXPECT_NE(s.find(std::string("\x1b(r\x02\x01\x04", 6)), std::string::npos);  // light yellow
    }
  }
}

using epsontest::remote_command;

remote_command dd(int a, int b, int v, int p = 2) {
  return {"DD", std::string("\x00", 1) + char(a) + char(b) + char(v) + char(p)};
}
remote_command sv() { return {"SV", ""}; }

TEST_F(epson_control, alignment_tables_all_read) {
  // every model row of the alignment tables is well formed and ends in a pattern or end
  int rows = 0;
  for (const char *model : {"R285", "PX700W", "XP800", "XP510", "DX4250", "D120", "XP305", "B1100", "BX610", "SX110",
                            "SX420", "R3000", "WP4525", "WF7610", "WF100", "B510", "L8050", "ET14100"})
    for (int32_t n = 0; n < 6; ++n) {
      const char *phases = epson_class::alignment_phases(model, n);
      if (!phases) continue;
      ++rows;
      EXPECT_GT(epson_class::alignment_entry_count(phases), 2) << model << " " << n;
    }
  EXPECT_GE(rows, 35);  // the rows of the listed values of Param 0
  // models without a table and listed models with an unlisted Param 0 use the older procedure
  EXPECT_EQ(epson_class::alignment_phases("RX560", 0), nullptr);
  EXPECT_EQ(epson_class::alignment_phases("R285", 2), nullptr);
  EXPECT_NE(epson_class::alignment_phases("SX420", 5), nullptr);
}

TEST_F(epson_control, alignment_xp510_runs_through_its_three_patterns) {
  pattern_files({"xp510align1", "xp510align2", "xp510align3"});
  std::string sent;
  // 1: the first pattern, five questions with answers 1 to 7
  ASSERT_EQ(align("XP510", 0, &sent), 0);
  EXPECT_EQ(sent, "PATTERN xp510align1");
  EXPECT_EQ(req.words[17], 0);
  EXPECT_EQ(req.words[18], 1);
  EXPECT_EQ(req.words[20], 5);
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(req.words[21 + x], x + 1);
    EXPECT_EQ(req.words[37 + x], 1);
    EXPECT_EQ(req.words[53 + x], 7);
  }
  // 2: the answers (table B: -4 -2 -1 0 1 2 4), then save settings
  const int answers[5] = {4, 1, 7, 5, 2};
  for (int x = 0; x < 5; ++x) req.words[1 + x] = answers[x];
  ASSERT_EQ(align("XP510", 0, &sent), 0);
  const std::vector<remote_command> want = {dd(0x01, 0x00, 0),    dd(0x0C, 0x01, -4 & 0xFF), dd(0x02, 0x01, -4 & 0xFF),
                                            dd(0x02, 0x00, -4 & 0xFF), dd(0x04, 0x01, 4),    dd(0x01, 0x01, 1),
                                            dd(0x03, 0x01, -2 & 0xFF), sv()};
  EXPECT_EQ(epsontest::remote_commands(sent), want);
  EXPECT_EQ(sent.back(), '\x0c');  // remote mode left with a form feed
  EXPECT_EQ(req.words[17], 0);
  EXPECT_EQ(req.words[18], 0);
  // 3 and 4: the second pattern and its one question
  ASSERT_EQ(align("XP510", 0, &sent), 0);
  EXPECT_EQ(sent, "PATTERN xp510align2");
  EXPECT_EQ(req.words[20], 1);
  req.words[1] = 6;
  ASSERT_EQ(align("XP510", 0, &sent), 0);
  EXPECT_EQ(epsontest::remote_commands(sent), (std::vector<remote_command>{dd(0x80, 0x00, 2), sv()}));
  // 5 and 6: the third pattern, then the last answer finishes the run
  ASSERT_EQ(align("XP510", 0, &sent), 0);
  EXPECT_EQ(sent, "PATTERN xp510align3");
  req.words[1] = 1;
  ASSERT_EQ(align("XP510", 0, &sent), 0);
  EXPECT_EQ(epsontest::remote_commands(sent), (std::vector<remote_command>{dd(0x80, 0x01, -3 & 0xFF), sv()}));
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 6);
  // the printer kept what was saved
  const auto &kept = printer->alignment();
  EXPECT_EQ(kept.size(), 9u);
  EXPECT_EQ(kept.at(0x0C01), -4);
  EXPECT_EQ(kept.at(0x8001), -3);
}

TEST_F(epson_control, alignment_sums_the_answers_after_a_sum_question) {
  pattern_files({"l8050align1"});
  std::string sent;
  ASSERT_EQ(align("L8050", 0, &sent), 0);
  EXPECT_EQ(req.words[20], 2);
  EXPECT_EQ(req.words[53], 6);  // table H: answers 1 to 6
  req.words[1] = 2, req.words[2] = 3;
  ASSERT_EQ(align("L8050", 0, &sent), 0);
  EXPECT_EQ(epsontest::remote_commands(sent),
            (std::vector<remote_command>{{"DA", std::string("\x00\xd0\x00\x05", 4)}, sv()}));
  EXPECT_EQ(req.words[81], 3);  // the next pattern
  EXPECT_EQ(req.words[17], 0);
}

TEST_F(epson_control, alignment_answers_out_of_range_send_nothing) {
  pattern_files({"xp510align1", "l8050align1"});
  struct {
    const char *model;
    int32_t question;  // the answer that is wrong
    int32_t answer;
    int32_t questions;  // word 20 as the caller left it
  } cases[] = {
      {"XP510", 0, 0, 5},   // below the smallest answer
      {"XP510", 4, 8, 5},   // past table B
      {"XP510", 2, -70, 5},
      {"XP510", 0, 4, 3},   // question 4 is not below word 20
      {"L8050", 0, 7, 2},   // the summed question past table H's answers
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.answer));
    fresh_printer();
    req = {};
    std::string sent;
    ASSERT_EQ(align(c.model, 0, &sent), 0);
    for (int x = 0; x < 16; ++x) req.words[1 + x] = 2;
    req.words[1 + c.question] = c.answer;
    req.words[20] = c.questions;
    EXPECT_EQ(align(c.model, 0, &sent), -999);
    EXPECT_TRUE(epsontest::remote_commands(sent).empty());
    EXPECT_TRUE(printer->alignment().empty());
    EXPECT_EQ(req.words[17], 1);
  }
  // a step from the caller's block outside the table
  req = {};
  req.words[81] = 500;
  std::string sent;
  EXPECT_EQ(align("XP510", 0, &sent), -999);
  EXPECT_TRUE(sent.empty());
}

TEST_F(epson_control, older_alignment_prints_patterns_and_sends_answers) {
  // RX560 has neither table nor pattern file: n "DT" patterns in remote mode
  std::string sent;
  ASSERT_EQ(align("RX560", 4, &sent, 1, 9), 0);
  std::vector<remote_command> want;
  for (int i = 0; i < 4; ++i) want.push_back({"DT", std::string("\x00", 1) + char(i + 1) + char(1)});
  EXPECT_EQ(epsontest::remote_commands(sent), want);
  EXPECT_EQ(req.words[20], 4);
  EXPECT_EQ(req.words[37], 1);
  EXPECT_EQ(req.words[56], 9);
  EXPECT_EQ(req.words[18], 1);
  // the answers, mapped (0, -6, -4, -2, -1, 0, 1, 2, 4, 6), one command per head row
  for (int i = 0; i < 4; ++i) req.words[1 + i] = 6 + i;
  ASSERT_EQ(align("RX560", 4, &sent, 1, 9), 0);
  const std::vector<remote_command> answers = {dd(1, 1, 1), dd(6, 1, 1), dd(2, 1, 2), dd(8, 1, 2), dd(3, 1, 4),
                                               dd(7, 1, 4), dd(4, 1, 6), {"DC", std::string("\x00\x00", 2)},
                                               {"DC", std::string("\x00\x01", 2)}, {"DC", std::string("\x00\x02", 2)},
                                               {"DC", std::string("\x00\x03", 2)}, sv()};
  EXPECT_EQ(epsontest::remote_commands(sent), answers);
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 4);
  // an answer outside the description's range, or more questions than the block holds
  fresh_printer();
  req = {};
  req.words[81] = 1;
  req.words[1] = 10;
  EXPECT_EQ(align("RX560", 1, &sent, 1, 9), -999);
  EXPECT_TRUE(sent.empty());
  req = {};
  EXPECT_EQ(align("RX560", 17, &sent, 1, 9), -999);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
