// test-labels: canon
// Canon job control: the BJL blocks and IVEC documents of print and maintenance jobs
// (checked as XML by xmllint), the ink reply parser against the scripted printer,
// cleaning and nozzle-check commands, head change steps, and the alignment step machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "core/os/core.h"
#include "support/canon_fixture.h"
#include "tools/canon/canon_printer.h"

namespace {

using canontest::bytes;
using canontest::has;
using canontest::page_setup;

// The text begins with a space so that it can follow "<cmd" directly. The level 9 documents
// declare both namespaces; at level 7 only the ModeShift document does.
const std::string ns =
    " xmlns:ivec=\"http://www.canon.com/ns/cmd/2008/07/common/\" xmlns:vcn=\"http://www.canon.com/ns/cmd/2008/07/canon/\"";

// the document with its date digits replaced by "D"
std::string undated(std::string s) {
  // Only a run of exactly 14 digits is replaced: "SetTime=20240102030405" becomes "SetTime=D",
  // while a shorter or longer number stays and fails the comparison. The tag itself remains in the
  // text, so each search has to restart at k + 1 to get past it.
  for (const char *tag : {"<ivec:datetime>", "SetTime="}) {
    for (size_t k = s.find(tag); k != std::string::npos; k = s.find(tag, k + 1)) {
      const size_t from = k + strlen(tag);
      size_t n = 0;
      while (from + n < s.size() && isdigit(static_cast<unsigned char>(s[from + n]))) ++n;
      if (n == 14) s.replace(from, 14, "D");
    }
  }
  return s;
}

// Writes the document to a temporary file and takes the exit status of xmllint as the answer. A
// failed or short write also gives false, and so does a machine without xmllint, so a failure here
// need not mean bad XML.
bool xml_well_formed(const std::string &doc) {
  // mkstemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char name[] = "/tmp/canon_ivec_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return false;
  bool ok = write(fd, doc.data(), doc.size()) == static_cast<ssize_t>(doc.size());
  close(fd);
  ok = ok && system((std::string("xmllint --noout ") + name + " 2>/dev/null").c_str()) == 0;
  unlink(name);
  return ok;
}

// Each call of run builds a new driver, so whatever a multi-step operation remembers between calls
// has to live in req. Tests that go on with an operation leave req alone; those that start another
// one assign an empty control_request first.
class canon_control : public canontest::canon_test {
 protected:
  // one maintenance request on a fresh driver; the request block keeps its words
  int32_t run(const page_setup &s, int32_t type, int32_t p1 = 0, int32_t p2 = 0) {
    make_records(s);
    controlinfo c;
    memset(&c, 0, sizeof c);
    c.control_type = type;
    c.control_params[0] = p1, c.control_params[1] = p2;
    canon_class d;
    // printer_control is skipped when begin_control fails, but end_control runs either way. Its
    // result is dropped, so r is the code of the first step that failed.
    int32_t r = d.begin_control(&port, &doc, &c);
    if (r == 0) r = d.printer_control(&req);
    d.end_control();
    port.flush(0);
    return r;
  }
  control_request req{};
};

// Documents 1 and 3 to 6 are compared by content; 0 and 2 are only checked for well-formed XML.
TEST_F(canon_control, print_job_documents_are_well_formed_and_escape_names) {
  page_setup s;
  s.level = 9, s.lines = 2;
  make_records(s);
  // a Latin-1 byte and a cut sequence are no UTF-8; the "ü" of UTF-8 stays
  strcpy(doc.job_name, "a]]>b\x01\nc<d>\xe9\xc3\xbc\xe2\x82");
  page.setting_values[0][0] = 1, page.setting_values[0][1] = 1;
  page.setting_values[1][0] = 3, page.setting_values[1][1] = 0;
  page.setting_values[2][0] = 7, page.setting_values[2][1] = 0;
  make_dots(s, 1, 10);
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  canondec::result r = canondec::decode(out, {});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_TRUE(r.bjl_blocks.empty());  // level 9: XML only
  // This must be an ASSERT, since the lines below index the documents up to 6.
  ASSERT_EQ(r.xml_documents.size(), 7u);
  for (const std::string &x : r.xml_documents) EXPECT_TRUE(xml_well_formed(x)) << x;
  // The string stops right after the opening operation tag, so each expected document continues
  // with its operation name. Job elements go between it and the closing string.
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?><cmd" + ns + "><ivec:contents><ivec:operation>";
  const std::string close = "</ivec:param_set></ivec:contents></cmd>";
  EXPECT_EQ(undated(r.xml_documents[1]),
            head + "SetConfiguration</ivec:operation><ivec:param_set servicetype=\"device\"><ivec:jobID>00000001</ivec:jobID>"
                   "<ivec:datetime>D</ivec:datetime><ivec:silentmode><ivec:mode>ON</ivec:mode></ivec:silentmode>"
                   "<ivec:papergap>auto</ivec:papergap>" + close);
  // The job name shows each escape rule. "]]>" would end the CDATA section, so it is split into
  // "]]" and ">" across two sections. The control bytes 01 and newline vanish, "<d>" may stay as
  // it is inside CDATA, the lone E9 becomes "_", C3 BC is kept, and the cut sequence E2 82 becomes
  // one "_" for each byte.
  EXPECT_EQ(r.xml_documents[3],
            head + "StartJob</ivec:operation><ivec:param_set servicetype=\"print\"><ivec:jobID>00000001</ivec:jobID>"
                   "<ivec:bidi>0</ivec:bidi><ivec:jobname><![CDATA[a]]]]><![CDATA[>bc<d>_\xc3\xbc__]]></ivec:jobname>"
                   "<ivec:username><![CDATA[tester]]></ivec:username><ivec:computername><![CDATA[unknown]]>"
                   "</ivec:computername><ivec:job_description><![CDATA[(no job description)]]></ivec:job_description>" + close);
  EXPECT_TRUE(has(r.xml_documents[4], "<ivec:mismatch_mode>none</ivec:mismatch_mode>"));
  EXPECT_EQ(r.xml_documents[5], head + "VendorCmd</ivec:operation><ivec:param_set servicetype=\"print\"><ivec:jobID>00000001"
                                       "</ivec:jobID><vcn:ijoperation>ModeShift</vcn:ijoperation><vcn:ijmode>1</vcn:ijmode>" + close);
  EXPECT_EQ(r.xml_documents[6], head + "EndJob</ivec:operation><ivec:param_set servicetype=\"print\"><ivec:jobID>00000001"
                                       "</ivec:jobID>" + close);
  EXPECT_EQ(r.resets, 1);
}

// At level 7 a job carries both kinds of command: three XML documents for start, mode shift and
// end, and three BJL blocks for the clock and the settings.
TEST_F(canon_control, fixed_documents_and_bjl_settings_of_levels_5_to_8) {
  page_setup s;
  s.level = 7, s.lines = 2;
  make_records(s);
  page.setting_values[0][0] = 2, page.setting_values[0][1] = 3;
  page.setting_values[3][0] = 5, page.setting_values[3][1] = 1;
  make_dots(s, 1, 10);
  canon_class d;
  ASSERT_EQ(print_document(d), 0);
  canondec::result r = canondec::decode(out, {});
  ASSERT_TRUE(r.error.empty()) << r.error;
  // The declaration has a space before "?>" here, unlike the one at level 9. The comparisons are
  // byte for byte, so the two heads can't be shared.
  const std::string blank = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
  const std::string ivec_only = "<cmd xmlns:ivec=\"http://www.canon.com/ns/cmd/2008/07/common/\">";
  ASSERT_EQ(r.xml_documents.size(), 3u);
  for (const std::string &x : r.xml_documents) EXPECT_TRUE(xml_well_formed(x)) << x;
  EXPECT_EQ(r.xml_documents[0], blank + ivec_only +
                                    "<ivec:contents><ivec:operation>StartJob</ivec:operation><ivec:param_set servicetype=\"print\">"
                                    "<ivec:jobID>00000001</ivec:jobID><ivec:bidi>0</ivec:bidi></ivec:param_set></ivec:contents></cmd>");
  // The vcn elements need the second namespace, so this document takes ns. The jobID comes after
  // the vendor elements, whereas at level 9 it comes before them.
  EXPECT_EQ(r.xml_documents[1], blank + "<cmd" + ns + "><ivec:contents><ivec:operation>VendorCmd</ivec:operation>"
                                    "<ivec:param_set servicetype=\"print\"><vcn:ijoperation>ModeShift</vcn:ijoperation>"
                                    "<vcn:ijmode>1</vcn:ijmode><ivec:jobID>00000001</ivec:jobID></ivec:param_set></ivec:contents></cmd>");
  EXPECT_EQ(r.xml_documents[2], blank + ivec_only +
                                    "<ivec:contents><ivec:operation>EndJob</ivec:operation><ivec:param_set servicetype=\"print\">"
                                    "<ivec:jobID>00000001</ivec:jobID></ivec:param_set></ivec:contents></cmd>");
  ASSERT_EQ(r.bjl_blocks.size(), 3u);
  EXPECT_EQ(undated(r.bjl_blocks[0]), "ControlMode=Common\nSetTime=D\n");
  EXPECT_EQ(r.bjl_blocks[1], "ControlMode=Common\nMediaDetection=ON\n");
  EXPECT_EQ(r.bjl_blocks[2], "ControlMode=Common\nDryLevel=3\nPreventPaperJam=ON\nForcePMDetection=OFF\n");
  // the job header ends with ESC [ K 02 00 00 0F before the first page
  EXPECT_TRUE(has(out, bytes({0x1B, 0x5B, 0x4B, 0x02, 0x00, 0x00, 0x0F, 0x1B, 0x28, 0x62})));
}

// The first parameter is the number after "@Cleaning=" and the second picks the ink group, which
// each model spells its own way: group 2 is "CMY" on the generic model and "COLOR" on the BJC6000,
// and the BJC7000 names the group on a line of its own. Type 3 turns into a roller cleaning
// command instead.
TEST_F(canon_control, cleaning_lines_by_model_and_group) {
  struct {
    const char *model;
    int level, p1, p2;
    std::string block;  // the last BJL block
  } cases[] = {
      {"BJC-GENERIC", 4, 1, 2, "@Cleaning=1CMY\n"},
      {"BJC7000", 4, 1, 1, "CleaningColor=K\n@Cleaning=1\n"},
      {"BJC7000", 4, 2, 3, "CleaningColor=ALL\n@Cleaning=2\n"},
      {"BJC6000", 4, 1, 2, "@Cleaning=1COLOR\n"},
      {"Pro9500", 4, 2, 1, "@Cleaning=2G1\n"},
      {"BJC-GENERIC", 4, 3, 4, "@RollerCleaning=RollerBin1\n"},
      {"BJC-GENERIC", 4, 4, 9, "@Cleaning=4G1\n"},
      {"BJC-GENERIC", 4, 5, 0, ""},
  };
  for (auto &c : cases) {
    // The output adds up over the runs, so without this the block count below would include the
    // earlier cases.
    out.clear();
    page_setup s;
    s.model = c.model, s.level = c.level;
    ASSERT_EQ(run(s, 3, c.p1, c.p2), 0);
    // Word 17 is 1 because a cleaning is finished after one call. Both words are the same for
    // every case, even the one whose command text is empty.
    EXPECT_EQ(req.words[17], 1);
    EXPECT_EQ(req.words[18], 2);
    canondec::result r = canondec::decode(out, {});
    ASSERT_TRUE(r.error.empty()) << r.error;
    // level 4: no driver-mode block, the clock, then the cleaning block
    ASSERT_EQ(r.bjl_blocks.size(), 2u) << c.model;
    EXPECT_EQ(undated(r.bjl_blocks[0]), "ControlMode=Common\nSetTime=D\n");
    // The last case still sends its second block, with no text in it, which is why the count of
    // two holds for all cases.
    EXPECT_EQ(r.bjl_blocks[1], c.block) << c.model << " " << c.p1 << " " << c.p2;
    EXPECT_TRUE(r.xml_documents.empty());
  }
  // level 9: an IVEC maintenance job
  out.clear();
  page_setup s;
  s.level = 9;
  // At level 9 the same two parameters come out as words: 2 gives the type "deep" and 3 gives
  // "group2".
  ASSERT_EQ(run(s, 3, 2, 3), 0);
  canondec::result r = canondec::decode(out, {});
  ASSERT_EQ(r.xml_documents.size(), 4u);
  for (const std::string &x : r.xml_documents) EXPECT_TRUE(xml_well_formed(x)) << x;
  EXPECT_TRUE(has(r.xml_documents[2], "<ivec:operation>Cleaning</ivec:operation><ivec:param_set servicetype=\"maintenance\">"
                                      "<ivec:jobID>00000001</ivec:jobID><ivec:type>deep</ivec:type><ivec:inkgroup>group2</ivec:inkgroup>"));
  // level 6: the fixed documents frame the maintenance job too, and the driver-mode block opens it
  out.clear();
  s.level = 6;
  ASSERT_EQ(run(s, 2, 0, 2), 0);
  r = canondec::decode(out, {});
  ASSERT_EQ(r.xml_documents.size(), 3u);
  EXPECT_TRUE(has(r.xml_documents[2], "EndJob"));
  // One block more than at level 4: the driver-mode block comes first and moves the command to
  // index 2.
  ASSERT_EQ(r.bjl_blocks.size(), 3u);
  EXPECT_EQ(r.bjl_blocks[0], "ControlMode=Driver\n$JobType=Mnt\n");
  EXPECT_EQ(r.bjl_blocks[2], "@TestPrint=NozzleCheckBin2\n");
  EXPECT_EQ(req.words[18], 3);
}

// Levels are stored times ten, so K=50 gives 500, and negative words stand where no level was
// read. In the second case PBK=70 fills both word 69 and word 76, Z=5 leaves no 50 anywhere, and
// GY=x yields no number. In the cut reply no level is taken at all.
TEST_F(canon_control, ink_reply_parser) {
  struct {
    const char *model;
    std::string reply;
    int32_t words[12];  // 69 to 80
  } cases[] = {
      {"BJC-GENERIC", "PID:X;CHD:BK,CL;DWS:1561,NO;CIR:K=50,C=40;", {500, 400, -2, -2, -1, -1, -1, -1, -1, -1, -1, -1}},
      {"iP4500", "CHD:LS;DWS:1513,1542;CIR:PBK=70,LC=10,Z=5,GY=x;", {700, -5, -5, -5, 100, -2, -1, 700, -1, -1, -1, -1}},
      {"BJC-GENERIC", "PID:NOTHING;", {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
      // a reply that fills the buffer and breaks off inside its level list
      {"BJC-GENERIC", "CHD:BK;CIR:" + std::string(230, 'K') + "K=1,C=9999999999999999", {-2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 40));
    canondec::scripted_printer printer;
    printer.add_reply(c.reply);
    ASSERT_EQ(port.open(printer.stream()), 0);
    page_setup s;
    s.model = c.model;
    // Clears the words of the previous case, so that an old level can't pass for a parsed one.
    req = control_request{};
    ASSERT_EQ(run(s, 1), 0);
    EXPECT_EQ(printer.status_queries(), 1);
    EXPECT_EQ(printer.end_commands(), 1);
    for (int w = 0; w < 12; ++w) EXPECT_EQ(req.words[69 + w], c.words[w]) << "word " << 69 + w;
    EXPECT_EQ(req.words[17], 1);
    EXPECT_EQ(req.words[18], 6);
    // The command contains zero bytes, so the string needs its explicit length of 49: three bytes
    // of ESC [ K, two of length, and the 44 (2C hex) that this length announces, which are 3 bytes
    // and 41 characters of text.
    EXPECT_TRUE(has(printer.received(), std::string("\x1b[K\x2c\x00\x00\x1e\x00*SSR=PID,CHD,DBS,DJS,DWS,DOC,DSC,LVR,CIR;", 49)));
    port.close();
  }
  // a printer that does not answer: -2, and nothing after the query
  canondec::scripted_printer silent;
  ASSERT_EQ(port.open(silent.stream()), 0);
  page_setup s;
  EXPECT_EQ(run(s, 1), -2);
  EXPECT_EQ(silent.end_commands(), 0);
  EXPECT_FALSE(has(silent.received(), "BJLEND"));
  port.close();
}

// The three runs share req, and word 81 carries the step from one to the next.
TEST_F(canon_control, head_change_steps) {
  page_setup s;
  s.level = 4;
  ASSERT_EQ(run(s, 11), 0);
  EXPECT_EQ(req.words[17], 0);
  EXPECT_EQ(req.words[18], 7);
  canondec::result r = canondec::decode(out, {});
  ASSERT_EQ(r.bjl_blocks.size(), 2u);
  EXPECT_EQ(r.bjl_blocks[1], "@ChangeHead=1\n");
  out.clear();
  ASSERT_EQ(run(s, 11), 0);
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 9);
  ASSERT_EQ(run(s, 11), 0);
  // The output was last cleared before the second run, so this covers the second and the third:
  // only the first step sends a command.
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(req.words[81], 3);
  EXPECT_EQ(run(s, 4), -8);  // not a Canon request
}

TEST_F(canon_control, alignment_steps_from_the_tables) {
  page_setup s;
  s.model = "BJC3000", s.level = 4;
  ASSERT_EQ(run(s, 6), 0);
  canondec::result r = canondec::decode(out, {});
  ASSERT_EQ(r.bjl_blocks.size(), 2u);
  EXPECT_EQ(r.bjl_blocks[1], "@TestPrint=Manual1\n");
  // Word 20 is the number of values the caller has to supply; they are handed back in the words
  // from 1 on.
  EXPECT_EQ(req.words[20], 2);
  EXPECT_EQ(req.words[21], 1);
  EXPECT_EQ(req.words[22], 2);
  EXPECT_EQ(req.words[37], -7);
  EXPECT_EQ(req.words[53], 7);
  EXPECT_EQ(req.words[17], 0);
  EXPECT_EQ(req.words[18], 1);
  EXPECT_EQ(req.words[81], 1);
  out.clear();
  // The answers to the printed pattern. The next call sends them with a sign and two digits, so 3
  // becomes "+03", while 0 becomes "000" without a sign.
  req.words[1] = 3, req.words[2] = 0;
  ASSERT_EQ(run(s, 6), 0);
  r = canondec::decode(out, {});
  ASSERT_EQ(r.bjl_blocks.size(), 2u);
  EXPECT_EQ(r.bjl_blocks[1], "ControlMode=Common\nSetRegistration=X0720B+03\nSetRegistration=X0720C000\n");
  // Word 81 went from 1 after the pattern to 3 after its two values, so the next run goes on with
  // the second pattern.
  EXPECT_EQ(req.words[81], 3);
  EXPECT_EQ(req.words[17], 0);
  EXPECT_EQ(req.words[18], 0);
  out.clear();
  ASSERT_EQ(run(s, 6), 0);
  EXPECT_EQ(canondec::decode(out, {}).bjl_blocks[1], "@TestPrint=Manual2\n");

  // a fixed entry sends the third value again under its own name
  req = control_request{};
  s.model = "BJC8200";
  out.clear();
  ASSERT_EQ(run(s, 6), 0);
  EXPECT_EQ(req.words[20], 6);
  // The six answers run from -2 to 3, all different, so a swapped pair would show in the text.
  // Seven settings are expected from them, since the third answer, 0, goes out as E and again as
  // G.
  for (int v = 0; v < 6; ++v) req.words[1 + v] = v - 2;
  out.clear();
  ASSERT_EQ(run(s, 6), 0);
  EXPECT_EQ(canondec::decode(out, {}).bjl_blocks[1],
            "ControlMode=Common\nSetRegistration=X1200A-02\nSetRegistration=X1200C-01\nSetRegistration=X1200E000\n"
            "SetRegistration=X1200I+01\nSetRegistration=X1200K+02\nSetRegistration=X1200L+03\nSetRegistration=X1200G000\n");
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 6);

  // automatic alignment asks for nothing, and its second call sends nothing
  req = control_request{};
  s.model = "iP4500";
  out.clear();
  ASSERT_EQ(run(s, 6, 2), 0);
  EXPECT_EQ(canondec::decode(out, {}).bjl_blocks[1], "@TestPrint=Regi_Auto1\n");
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 6);
  out.clear();
  ASSERT_EQ(run(s, 6, 2), 0);
  EXPECT_TRUE(out.empty());

  // IVEC values: one item per value between the setregistration elements
  req = control_request{};
  s.model = "TR8500", s.level = 9;
  out.clear();
  ASSERT_EQ(run(s, 6, 1), 0);
  EXPECT_EQ(req.words[20], 10);
  // Ten answers from -5 to 4, which become the items signed A to J. Here the numbers are written
  // plainly, "-5" and not "-05".
  for (int v = 0; v < 10; ++v) req.words[1 + v] = v - 5;
  out.clear();
  ASSERT_EQ(run(s, 6, 1), 0);
  r = canondec::decode(out, {});
  ASSERT_EQ(r.xml_documents.size(), 3u);
  for (const std::string &x : r.xml_documents) EXPECT_TRUE(xml_well_formed(x)) << x;
  EXPECT_TRUE(has(r.xml_documents[1], "<ivec:setregistration id=\"1\"><ivec:item sign=\"A\">-5</ivec:item><ivec:item sign=\"B\">-4"
                                      "</ivec:item>"));
  EXPECT_TRUE(has(r.xml_documents[1], "<ivec:item sign=\"J\">4</ivec:item></ivec:setregistration></ivec:param_set>"));
  EXPECT_EQ(req.words[17], 0);
  EXPECT_EQ(req.words[81], 13);

  // A model without a table is refused with -999 and sends nothing, even though req still holds
  // the step of the alignment before.
  s.model = "NoSuchModel";
  out.clear();
  EXPECT_EQ(run(s, 6), -999);
  EXPECT_TRUE(out.empty());
}

TEST_F(canon_control, every_selected_table_is_well_formed) {
  // each table starts with a pattern and each of its values has a range or names an
  // adjustable entry before it
  const char *models[] = {"BJC3000", "BJC6000", "BJC7000", "BJC7100", "BJC8200", "BJC8500", "S600", "i850", "i865",
                          "iP4200", "iP3300", "iP4300", "iP5300", "iP100", "iP4500", "TR8500", "TS8100", "iP4600",
                          "iP6220", "iP6600", "MP970", "MX7600", "MP980", "i450", "ip2200", "MP170", "MG2100", "G3000",
                          "MG2400", "MB5400", "MX300", "S500", "S200", "S800", "i950", "i965", "i990", "i9950",
                          "Pro9000", "Pro100", "Pro10", "Pro1", "Pro9500"};
  int tables = 0;
  std::set<std::string> seen;
  for (const char *m : models) {
    for (int p = 0; p < 8; ++p) {
      const canon_align_table *t = canon_class::alignment_table(m, p);
      if (!t) continue;
      // Models may share a table, so the names go into a set and the count at the end is of
      // distinct tables.
      seen.insert(t->name);
      ASSERT_GT(t->count, 0);
      EXPECT_EQ(t->entry[0].kind, 0) << t->name;
      int adjustable = 0;
      // Walks only the values of the first pattern: entry 0 is that pattern, and the next entry of
      // kind 0 or 6 ends the group.
      for (int i = 1; i < t->count && t->entry[i].kind != 0 && t->entry[i].kind != 6; ++i) {
        const canon_align_entry &e = t->entry[i];
        if (e.kind != 1) continue;
        // A value with a real range is adjustable. In any other, minimum is the zero-based index
        // of the adjustable value it repeats, so a minimum of 2 needs at least three adjustable
        // entries before it.
        if (e.minimum < e.maximum) ++adjustable;
        else EXPECT_LE(e.minimum + 1, adjustable) << t->name << " entry " << i;
      }
      ++tables;
    }
  }
  EXPECT_EQ(seen.size(), 59u);
  EXPECT_EQ(canon_class::alignment_table("i965", 4), nullptr);
}

TEST_F(canon_control, i320_nozzle_check_file_gets_the_head_byte) {
  char dir[OS_PATH_SIZE];
  g_os->get_data_dir(dir);
  std::filesystem::create_directories(std::string(dir) + "/dump");
  // Two commands of the same form, with four and two data bytes. Only the first data byte of the
  // first one, at index 5, may change.
  const std::string file = bytes({0x1B, 0x28, 0x7A, 0x04, 0x00, 0x18, 0x00, 0x01, 0x02, 0x1B, 0x28, 0x7A, 0x02, 0x00, 0x19, 0x00});
  orvtest::write_file(std::string(dir) + "/dump/i320nozzlecheck.prn", file);
  page_setup s;
  // The value is wider than a byte on purpose: only its low eight bits, A7 of 2A7, reach the
  // file's data.
  s.model = "i320", s.d3 = 0x2A7;
  ASSERT_EQ(run(s, 2), 0);
  std::string want = file;
  want[5] = static_cast<char>(0xA7);
  // The whole output is compared, so on this model nothing is sent before or after the file, no
  // clock block either.
  EXPECT_EQ(out, want);
  out.clear();
  s.model = "ip1500";
  EXPECT_EQ(run(s, 2), -5);  // no such file: nothing sent
  EXPECT_TRUE(out.empty());
}

}  // namespace
