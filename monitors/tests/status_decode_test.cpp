// test-labels: status
// The status decoders on printer answers: Epson binary and text reports, HP device-id
// status, PJL, Canon field text and IVEC XML, SELPHY records; truncated and oversized
// answers stay within the answer and the record's slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "monitors/langwatch/ini.h"
#include "monitors/langwatch/status_decode.h"
#include "tools/testsupport/machine_fixture.h"

using namespace langwatch;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// "@BDC ST2" CR LF, the body length (little-endian) and the body
std::string st2(const std::string &body, int announced = -1) {
  size_t n = announced < 0 ? body.size() : static_cast<size_t>(announced);
  return std::string("@BDC ST2\r\n") + static_cast<char>(n & 0xFF) + static_cast<char>(n >> 8) + body;
}

std::string field(int id, const std::string &data) { return bytes({id, static_cast<int>(data.size())}) + data; }

printer_status decode(int kind, const std::string &answer, const char *id = "", const status_locale *loc = nullptr) {
  printer_status r;
  clear_status(&r);
  decode_status_report(kind, reinterpret_cast<const unsigned char *>(answer.data()), answer.size(), &r, id, loc);
  return r;
}

std::vector<std::pair<int, int>> inks(const printer_status &r) {
  std::vector<std::pair<int, int>> v;  // in record order
  for (int i = 0; i < ink_count(&r); ++i) v.emplace_back(r.inks[2 * i], r.inks[2 * i + 1]);
  return v;
}

using pairs = std::vector<std::pair<int, int>>;

TEST(status_epson, binary_reports) {
  // inks: entry size 3; colour 1 (photo black, becomes K without a K), 3 cyan, 4 magenta
  // (its code in byte 1 plus 2, as byte 0 has bit 0x40), 5 yellow at 105 (counts as 0),
  // 6 at 110 (no level)
  std::string ink_field = field(0x0F, bytes({3, 1, 0, 40, 3, 0, 55, 0x40, 2, 20, 5, 0, 105, 6, 0, 110}));
  struct one {
    const char *name;
    std::string body;
    std::string slot0, slot2, slot3;
    uint32_t bits;
  } cases[] = {
      {"idle and paper out", field(0x01, bytes({0x04})) + field(0x02, bytes({0x06})), "Idle", "", "Paper out", 0x1},
      {"ink low names the ink of the warning's entry",
       ink_field + field(0x01, bytes({0x04})) + field(0x04, bytes({0x12})), "Idle", "ink low: magenta", "", 0x20},
      {"unknown error", field(0x02, bytes({0x99})), "", "", "unknown error  (  153)", 0},
      {"cleaning with its seconds", field(0x01, bytes({0x07})) + field(0x0C, bytes({12})), "Cleaning (12 seconds)",
       "", "", 0},
      {"cancelling", field(0x01, bytes({0x02})) + field(0x13, bytes({0x81})), "Cancelling Job", "", "", 0x104},
      {"paper mismatch", field(0x02, bytes({0x0C})) + field(0x07, bytes({0, 0x02, 0x01})), "", "",
       "Paper mismatch: CD needed", 0x88},
      {"two warnings joined", field(0x04, bytes({0x00, 0x21})), "", "Paper near end, Maintenance request", "", 0x1},
      {"a jam has its own bit", field(0x02, bytes({0x04})), "", "", "Paper jam", 0x208},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    printer_status r = decode(3, st2(c.body));
    EXPECT_STREQ(r.messages[0], c.slot0.c_str());
    EXPECT_STREQ(r.messages[2], c.slot2.c_str());
    EXPECT_STREQ(r.messages[3], c.slot3.c_str());
    EXPECT_EQ(r.bits, c.bits);
  }
  printer_status r = decode(3, st2(ink_field + field(0x0D, bytes({80, 0xF6}))));
  EXPECT_EQ(inks(r), (pairs{{INK_K, 400}, {INK_C, 550}, {INK_M, 200}, {INK_Y, 0}, {101, 800}, {102, -100}}));
}

TEST(status_epson, truncated_and_oversized_binary_reports_stay_inside_the_answer) {
  std::string body = field(0x01, bytes({0x04})) + field(0x02, bytes({0x06}));
  // the body announces more than came: the fields that came count
  printer_status r = decode(3, st2(body, 200));
  EXPECT_STREQ(r.messages[0], "Idle");
  EXPECT_STREQ(r.messages[3], "Paper out");
  // a field running past the end is not read
  r = decode(3, st2(field(0x01, bytes({0x04})) + bytes({0x02, 50, 0x06})));
  EXPECT_STREQ(r.messages[0], "Idle");
  EXPECT_STREQ(r.messages[3], "");
  // the head alone, a cut head and an ink field of entry size 0
  for (std::string a : {st2(""), std::string("@BDC ST2\r\n\x05", 11), st2(field(0x0F, bytes({0, 1, 2})))}) {
    r = decode(3, a);
    EXPECT_EQ(r.bits, 0u);
    EXPECT_EQ(ink_count(&r), 0);
  }
  // sixty warnings: the slot holds what fits, ending in a terminated text
  std::string many(60, '\x05');
  r = decode(3, st2(field(0x04, many)));
  EXPECT_LT(strlen(r.messages[2]), 127u);
  EXPECT_EQ(std::string(r.messages[2]).rfind("unknown warning", 0), 0u);
  // more than 16 inks: the first 16 are kept
  std::string ink = bytes({3});
  for (int i = 0; i < 20; ++i) ink += bytes({3, 0, 50});
  r = decode(3, st2(field(0x0F, ink)));
  EXPECT_EQ(ink_count(&r), 16);
}

TEST(status_epson, text_reports_of_older_printers) {
  printer_status r = decode(3, std::string(9, ' ') + "ST:04;ER:06;WR:11;IQ:403020;");
  EXPECT_STREQ(r.messages[0], "Idle");
  EXPECT_STREQ(r.messages[3], "Paper out");
  EXPECT_STREQ(r.messages[2], "Cyan ink low");
  EXPECT_EQ(inks(r), (pairs{{INK_Y, 320}, {INK_M, 480}, {INK_C, 640}}));
  r = decode(3, std::string(9, ' ') + "IQ:0A141E28323C46;");
  EXPECT_EQ(inks(r), (pairs{{INK_K, 100}, {INK_K3, 700}, {INK_Y, 400}, {INK_M, 300}, {INK_C, 200}, {INK_M2, 600},
                            {INK_C2, 500}}));
  // a field counts only at the start or after ";", and a level above 100 ends the list
  r = decode(3, std::string(9, ' ') + "XST:02;IQ:3265FF;");
  EXPECT_STREQ(r.messages[0], "");
  EXPECT_EQ(inks(r), (pairs{{INK_K, 500}}));
}

TEST(status_hp, device_id_status_fields) {
  printer_status r;
  // S form version 3: state at offset 16, ink count at 18, entries of 8 characters
  decode_hp_vstatus("MFG:HP;MDL:Deskjet;S:03" "00000000000000" "09" "2" "C1000032" "C200001E" ";", &r, nullptr);
  EXPECT_STREQ(r.messages[3], "paper out");
  EXPECT_EQ(r.bits, 0x1u);
  EXPECT_EQ(inks(r), (pairs{{INK_K, 500}, {INK_Y, 300}, {INK_M, 300}, {INK_C, 300}}));
  // version 1: state at offset 14; a state code above 21
  decode_hp_vstatus("MFG:HP;S:0100000000000030;", &r, nullptr);
  EXPECT_STREQ(r.messages[0], "unknown status: 48");
  decode_hp_vstatus("MFG:HP;VSTATUS:$HB0$NC0,ff,DN,IDLE,CUT,K0,C0,DP,NR,KP092,CP027,UP,;", &r, nullptr);
  EXPECT_STREQ(r.messages[0], "printer idle,Cover open");
  EXPECT_EQ(r.bits, 0x10u);
  EXPECT_EQ(inks(r), (pairs{{INK_K, 920}, {INK_Y, 270}, {INK_M, 270}, {INK_C, 270}}));
  decode_hp_vstatus("MFG:HP;VSTATUS:$HB0$NC0,ff,DN,ABCD;", &r, nullptr);
  EXPECT_STREQ(r.messages[0], "printer status:ABCD");
  // cut fields: no state, no inks; no status field: an empty record
  for (const char *id : {"MFG:HP;S:03000000;", "MFG:HP;VSTATUS:$HB;", "MFG:HP;CMD:PCL;", ";S:zz"}) {
    decode_hp_vstatus(id, &r, nullptr);
    EXPECT_EQ(r.bits, 0u) << id;
    EXPECT_EQ(ink_count(&r), 0) << id;
  }
  // an ink entry cut short is not read
  decode_hp_vstatus("MFG:HP;S:0300000000000000092C1;", &r, nullptr);
  EXPECT_EQ(ink_count(&r), 0);
}

TEST(status_pjl, code_class_chooses_the_slot) {
  struct one {
    std::string answer;
    int slot;
    const char *text;
    uint32_t bits;
  } cases[] = {
      {"@PJL INFO STATUS\r\nCODE=41038\r\nDISPLAY=\"Load Letter\"\r\n", 2, "Load Letter", 0x1},
      {"@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"Ready\"\r\n", 0, "Ready", 0},
      {"@PJL USTATUS DEVICE\r\nCODE=40021\r\nDISPLAY=\"Door open\"\r\n", 3, "Door open", 0x8},
      {"@PJL USTATUS DEVICE\r\nCODE=40000\r\nDISPLAY=\"Sleep\"\r\n", 0, "Sleep", 0},
      {"@PJL INFO STATUS\r\nCODE=15000\r\nDISPLAY=\"Warming\"\r\n", 2, "Warming", 0},
      {"@PJL INFO STATUS\r\nCODE=10001\r\n", 0, "status is not available", 0},
      {"@PJL INFO STATUS\r\nCODE=10001\r\nDISPLAY=\"Bereit \xe4\x80\"", 0, "Bereit \xc3\xa4\xe2\x82\xac", 0},
      {"@PJL INFO STATUS\r\nDISPLAY=\"unterminated", 0, "status is not available", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    printer_status r = decode(4, c.answer);
    EXPECT_STREQ(r.messages[c.slot], c.text);
    EXPECT_EQ(r.bits, c.bits);
  }
  // a display text longer than its slot is cut whole characters short of it
  printer_status r = decode(4, "CODE=10001\r\nDISPLAY=\"" + std::string(200, '\xe4') + "\"");
  EXPECT_EQ(strlen(r.messages[0]), 126u);
}

// A Canon answer: two length bytes begin the first field.
std::string canon(const std::string &fields) { return std::string("\0@BST:00;", 9) + fields; }

TEST(status_canon, field_text) {
  struct one {
    const char *name;
    std::string answer;
    int slot;
    const char *text;
    uint32_t bits;
    pairs inks;
  } cases[] = {
      {"DOC codes at every third token", canon("DOC:4,0,1000,4,0,1200;"), 3,
       "Paper out, Cover open", 0x11, {}},
      {"warning levels without CIR", canon("CHD:BK,CL;DWS:1501,1510,NO;"), 2, "Black ink-low, Color ink-low", 0x20,
       {{INK_K, 150}, {INK_Y, 150}, {INK_M, 150}, {INK_C, 150}}},
      {"CIR levels", canon("CHD:BK;CIR:K=50,CL=30;"), 0, "Idle", 0,
       {{INK_K, 500}, {INK_Y, 300}, {INK_M, 300}, {INK_C, 300}}},
      {"unknown DOC code", canon("DOC:4,0,9999;"), 3, "unknown:9999 (DOC)", 0, {}},
      {"busy state replaces the job state", canon("DJS:PR;DBS:CL;"), 0, "Cleaning", 0x4, {}},
      {"service errors replace errors", canon("DOC:4,0,1300;DSC:5100;"), 3, "Carriage error", 0x208, {}},
      {"ink-out code zeroes its level", canon("CHD:CL;DOC:4,0,1611;"), 3, "Yellow ink-out", 0x2,
       {{INK_K, 1000}, {INK_Y, 0}, {INK_M, 1000}, {INK_C, 1000}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    printer_status r = decode(1, c.answer);
    EXPECT_STREQ(r.messages[c.slot], c.text);
    EXPECT_EQ(r.bits, c.bits);
    EXPECT_EQ(inks(r), c.inks);
  }
  printer_status r = decode(1, "\x01\x20PID:1,3,7;DJS:PR;");
  EXPECT_EQ(r.page, 3);
  EXPECT_EQ(r.page_count, 7);
  // per-model adjustment: the device id's model
  r = decode(1, canon("CHD:BK;"), "MFG:Canon;MDL:iP4500;");
  EXPECT_EQ(inks(r), (pairs{{INK_K, 1000}, {INK_KP, 1000}}));
  // an oversized answer: many unknown codes and long fields stay inside their slots
  std::string big = canon("DOC:");
  for (int i = 0; i < 400; ++i) big += "4,0,X" + std::to_string(i) + ",";
  big += ";CIR:" + std::string(3000, 'K') + ";";
  r = decode(1, big);
  EXPECT_LT(strlen(r.messages[3]), 128u);
  EXPECT_EQ(std::string(r.messages[3]).rfind("unknown:X0 (DOC)", 0), 0u);
  // levels of any number of digits are held to a percentage: above it full, below it empty
  r = decode(1, canon("CHD:BK;CIR:K=99999999999999999999999,CL=-99999999999;OIR:PGR=9223372036854775807;"));
  for (const auto &p : inks(r)) {
    EXPECT_GE(p.second, 0) << p.first;
    EXPECT_LE(p.second, 1000) << p.first;
    if (p.first == INK_K || p.first == INK_O) {
      EXPECT_EQ(p.second, 1000) << p.first;
    }
  }
}

TEST(status_canon, ivec_reports_become_field_text) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><cmd xmlns:ivec=\"x\"><ivec:contents><ivec:param_set>"
      "<ivec:status>idle</ivec:status>"
      "<ivec:marker_info><ivec:ink><ivec:color>PGBK</ivec:color><ivec:level>40</ivec:level></ivec:ink>"
      "<ivec:ink><ivec:color>Color</ivec:color><ivec:level>70</ivec:level></ivec:ink>"
      "<ivec:ink><ivec:color>Y</ivec:color></ivec:ink></ivec:marker_info>"
      "<ivec:item><ivec:error_code>1200</ivec:error_code><ivec:severity>2</ivec:severity></ivec:item>"
      "<ivec:item><ivec:error_code>1500</ivec:error_code><ivec:severity>3</ivec:severity></ivec:item>"
      "<ivec:item><ivec:error_code>77</ivec:error_code><ivec:severity>9</ivec:severity></ivec:item>"
      "</ivec:param_set></ivec:contents></cmd>";
  char out[1024];
  ASSERT_EQ(parse_ivec_report(xml.c_str(), xml.size(), out, sizeof out), 0);
  EXPECT_STREQ(out, "NONE:;CIR:PBK=40,CL=70;DJS:ID;DOC:4,0,1200;DWS:1500;");
  printer_status r = decode(1, out);
  EXPECT_STREQ(r.messages[3], "Cover open");
  EXPECT_STREQ(r.messages[2], "Ink-low");
  EXPECT_EQ(inks(r), (pairs{{INK_KP, 400}, {INK_Y, 700}, {INK_M, 700}, {INK_C, 700}}));
  // a small output keeps what fits; size 0 fails; a cut document ends cleanly
  char small[24];
  EXPECT_EQ(parse_ivec_report(xml.c_str(), xml.size(), small, sizeof small), 0);
  EXPECT_LT(strlen(small), sizeof small);
  EXPECT_EQ(parse_ivec_report(xml.c_str(), xml.size(), small, 0), -1);
  // an empty end tag "</>" (found by the fuzz target) is no tag name to cut
  const char odd[] = "<a></><//><b/>x</";
  EXPECT_EQ(parse_ivec_report(odd, sizeof odd - 1, out, sizeof out), 0);
  for (size_t cut : {size_t(5), size_t(100), size_t(200), xml.size() - 3}) {
    EXPECT_EQ(parse_ivec_report(xml.c_str(), cut, out, sizeof out), 0);
    EXPECT_LT(strlen(out), sizeof out);
  }
}

TEST(status_selphy, records_drive_the_output_pacing) {
  auto rec = [](int b0, int b2, int b6) {
    std::string s(12, '\0');
    s[0] = static_cast<char>(b0);
    s[2] = static_cast<char>(b2);
    s[6] = static_cast<char>(b6);
    return s;
  };
  printer_status r;
  selphy_state s;
  std::string a = rec(2, 0, 0x11) + rec(1, 0, 0x11);
  decode_selphy_records(reinterpret_cast<const unsigned char *>(a.data()), a.size(), &r, nullptr, &s);
  EXPECT_TRUE(s.page_done_event);
  EXPECT_TRUE(s.idle_event);
  EXPECT_EQ(s.state, 1);
  EXPECT_STREQ(r.messages[1], "Idle");
  selphy_state e;
  a = rec(2, 11, 0x00) + "4d61xxxxxxxx" + std::string(8, '\x01');
  decode_selphy_records(reinterpret_cast<const unsigned char *>(a.data()), a.size(), &r, nullptr, &e);
  EXPECT_EQ(e.errors, 8 | 1 | 2);
  EXPECT_EQ(r.bits, 0x4u | 0x8 | 0x200 | 0x1 | 0x2);
  EXPECT_STREQ(r.messages[3], "ink supply missing");
  EXPECT_EQ(e.state, 3);
  // eight bytes: no record, a cleared status
  decode_selphy_records(reinterpret_cast<const unsigned char *>(a.data()), 8, &r, nullptr, &e);
  EXPECT_EQ(r.bits, 0u);
}

class status_texts : public orvtest::machine_test {
 protected:
  void TearDown() override {
    reset_status_texts();
    machine_test::TearDown();
  }
};

TEST_F(status_texts, locale_file_replaces_table_rows_and_daemon_strings) {
  std::string path = root + "/qvdaemon_de.loc";
  orvtest::write_file(path,
             "[Epson_Status]\n0004=\"Bereit\"\nffff=\"Zustand?\"\n[Epson_Error]\n0006=\"Papier leer\"\n"
             "[Daemon_strings]\nINKLOW=\"Tinte knapp\"\nINKMAGENTA=\"Magenta\"\n[Canon_DOC]\n1200=\"Deckel offen\"\n");
  ini_class file;
  ASSERT_EQ(file.open(path.c_str()), 0);
  status_locale loc{&file};
  load_status_texts(&loc);
  std::string inkf = field(0x0F, bytes({3, 1, 0, 40, 3, 0, 55, 4, 0, 20}));
  printer_status r = decode(3, st2(inkf + field(0x01, bytes({0x04})) + field(0x02, bytes({0x06})) +
                                   field(0x04, bytes({0x12}))), "", &loc);
  EXPECT_STREQ(r.messages[0], "Bereit");
  EXPECT_STREQ(r.messages[3], "Papier leer");
  EXPECT_STREQ(r.messages[2], "Tinte knapp: Magenta");
  r = decode(3, st2(field(0x01, bytes({0x55}))), "", &loc);
  EXPECT_STREQ(r.messages[0], "Zustand? (   85)");
  r = decode(1, canon("DOC:4,0,1200;"));
  EXPECT_STREQ(r.messages[3], "Deckel offen");
  // the tables keep their texts when the file is gone
  file.close();
  r = decode(3, st2(field(0x01, bytes({0x04}))));
  EXPECT_STREQ(r.messages[0], "Bereit");
  EXPECT_STREQ(locale_text(nullptr, "INKLOW", "ink low"), "ink low");
}

}  // namespace

namespace {

// The shipped English locale file reads and gives the built-in texts.
TEST(status_texts_en, shipped_english_file_matches_the_built_in_texts) {
  ini_class file;
  ASSERT_EQ(file.open(orvtest::source_path("data/locale/qvdaemon_en.loc").c_str()), 0);
  status_locale loc{&file};
  for (const char *key : {"IDLE", "PAPEROUT", "INKLOW", "INKMAGENTA", "NOSTATUS", "IDLEPWAIT"})
    EXPECT_NE(locale_text(&loc, key, nullptr), nullptr) << key;
  std::string inkf = field(0x0F, bytes({3, 4, 0, 20}));
  printer_status with = decode(3, st2(inkf + field(0x04, bytes({0x10}))), "", &loc);
  printer_status without = decode(3, st2(inkf + field(0x04, bytes({0x10}))));
  EXPECT_STREQ(with.messages[2], without.messages[2]);
  EXPECT_STREQ(with.messages[2], "ink low: magenta");
  EXPECT_STREQ(locale_text(&loc, "write_error_abort", "", "Winmon_Strings"), "Error - aborting");
}

}  // namespace
