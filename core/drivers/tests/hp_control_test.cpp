// test-labels: hp utility
// HP maintenance requests against the scripted HP printer: the exact PML commands of
// cleaning and alignment, the two-call alignment dialogue, panel commands and command
// files, and ink levels read from the printer's status reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/drivers/hp_class.h"
#include "core/os/core.h"
#include "core/raster/control_request.h"
#include "tools/hp/hp_printer.h"
#include "tools/pcl/pcl_decode.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Nine bytes, which the size checks below include: 31 for a cleaning command, 46 for the panel
// command, 30 for alignment kind 0.
const std::string uel = "\x1b%-12345X";

// Builds the string byte by byte because the PML bodies contain 0x00, where a std::string made
// from a plain literal would end.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// ESC&b<n>W "PML " and the bytes after it
std::string pml(const std::string &n, const std::string &body) { return "\x1b&b" + n + "WPML " + body; }

// P1, P3, P5 and P6 are prefixes: the test appends one value byte, so 4 bytes of "PML " + 12 + 1
// give the count "17". P2 is sent as it stands, hence "16". pml() does not compute the count, so a
// changed body needs its count changed by hand.
const std::string p1 = bytes({0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x05, 0x08, 0x01});
const std::string p2 = bytes({0x04, 0x00, 0x06, 0x01, 0x04, 0x01, 0x05, 0x01, 0x04, 0x20, 0x01, 0x03});
const std::string p3 = bytes({0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x06, 0x08, 0x01});
const std::string p5 = bytes({0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x01, 0x07, 0x08, 0x01});
const std::string p6 = bytes({0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x07, 0x08, 0x01});

// The request and the printer outlive a single run(), while port and driver are created anew in
// each. Whatever one call leaves for the next, such as the alignment step in words[81], therefore
// travels in req.
class hp_control : public orvtest::machine_test {
 protected:
  // Returns the first failing result: when begin_control fails, printer_control is skipped, but
  // end_control and close still run. The open is checked with EXPECT because gtest's ASSERT macros
  // need a function returning void.
  int32_t run(int32_t type, int32_t p0 = 0, const char *model = "OJ8600") {
    docinfo doc{};
    strcpy(doc.module, "HP");
    strcpy(doc.printer_id, model);
    controlinfo c{};
    c.control_type = type;
    c.control_params[0] = p0;
    port_class port;
    EXPECT_EQ(port.open(printer->stream()), 0);
    hp_class d;
    int32_t r = d.begin_control(&port, &doc, &c);
    if (r == 0) r = d.printer_control(&req);
    d.end_control();
    port.close();
    return r;
  }
  // the command files of the "dump" folder; each holds its own name
  void dump_files(std::initializer_list<const char *> names) {
    // Since each file contains its own name in angle brackets, the bytes the printer received tell
    // which file the driver chose for a model.
    char dir[OS_PATH_SIZE];
    g_os->get_data_dir(dir);
    std::filesystem::create_directories(std::string(dir) + "/dump");
    for (const char *n : names) orvtest::write_file(std::string(dir) + "/dump/" + n + ".prn", std::string("<") + n + ">");
  }
  // Zeroes the request as well as replacing the printer, so words[81] returns to 0 and an
  // alignment starts from its first call.
  void fresh() {
    printer = std::make_unique<hptest::scripted_printer>();
    req = {};
  }
  std::unique_ptr<hptest::scripted_printer> printer = std::make_unique<hptest::scripted_printer>();
  control_request req{};
};

TEST_F(hp_control, cleaning_levels_send_their_pml_commands) {
  const std::string object = bytes({0x04, 0x00, 0x06, 0x01, 0x04, 0x01, 0x05, 0x01, 0x01, 0x04});
  // The byte before the value matches its length: level 0 carries two bytes after 0x02 (0x012C =
  // 300), the others one byte after 0x01. That extra byte raises the count from 16 to 17.
  struct {
    int32_t level;
    std::string want;
  } cases[] = {
      {0, pml("17", object + bytes({0x02, 0x01, 0x2C})) + uel},
      {1, pml("16", object + bytes({0x01, 0x64})) + uel},
      {2, pml("16", object + bytes({0x01, 0xC8})) + uel},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.level);
    fresh();
    ASSERT_EQ(run(3, c.level), 0);
    EXPECT_EQ(printer->received(), c.want);
    EXPECT_EQ(req.words[17], 1);
    EXPECT_EQ(req.words[18], 2);
  }
  EXPECT_EQ(cases[1].want.size(), 31u);
  fresh();
  // An unknown level sends nothing, yet words[18] is still set to 2 as for a valid cleaning, so
  // that word alone does not show success.
  EXPECT_EQ(run(3, 3), -999);
  EXPECT_EQ(printer->received(), "");
  EXPECT_EQ(req.words[18], 2);
  EXPECT_NE(log_text().find("hp::driver_control: non supported cleaning mode"), std::string::npos);
  EXPECT_EQ(run(4), -8);
  EXPECT_EQ(run(12), -8);
}

TEST_F(hp_control, panel_commands_and_command_files) {
  dump_files({"dj640testpage", "dj895cleancontrol", "dj890testpage", "dj970testpage"});
  const std::string panel = "\x1b%Puifp.multi_button_push 3;udw.quit;" + uel;
  EXPECT_EQ(panel.size(), 46u);
  struct {
    int32_t type;
    const char *model;
    std::string want;
  } cases[] = {
      {2, "NEROVALE", panel},          {2, "dj5550", panel},           {2, "DJ640", "<dj640testpage>"},
      {2, "OJ8600", "<dj895cleancontrol>"}, {5, "DARTEL", panel},      {5, "DJ890", "<dj890testpage>"},
      {5, "DJ640", "<dj640testpage>"}, {5, "OJ8600", "<dj970testpage>"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.model);
    fresh();
    ASSERT_EQ(run(c.type, 0, c.model), 0);
    EXPECT_EQ(printer->received(), c.want);
  }
  // a command file that the installation lacks
  fresh();
  // Succeeds while the file exists, which ties the -5 further down to its removal and shows that
  // DJ3820 uses dj970testpage. The removal has to follow the loop, whose OJ8600 case reads the
  // same file.
  EXPECT_EQ(run(5, 0, "DJ3820"), 0);
  char dir[OS_PATH_SIZE];
  g_os->get_data_dir(dir);
  std::filesystem::remove(std::string(dir) + "/dump/dj970testpage.prn");
  fresh();
  EXPECT_EQ(run(5, 0, "DJ3820"), -5);
  EXPECT_NE(log_text().find("printer::get_dump_file: file not found"), std::string::npos);
}

TEST_F(hp_control, alignment_dialogue) {
  dump_files({"dj890alignpattern", "dj895alignpattern", "dj3820alignpattern", "dj890aligncontrol", "dj640aligncontrol",
              "dj895aligncontrol", "dj3820aligncontrol"});
  // kind 0 is finished in one call
  ASSERT_EQ(run(6, 0), 0);
  EXPECT_EQ(printer->received(),
            pml("15", bytes({0x04, 0x00, 0x04, 0x01, 0x01, 0x05, 0x02, 0x04, 0x02, 0x04, 0x4C})) + uel);
  EXPECT_EQ(printer->received().size(), 30u);
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 4);
  EXPECT_EQ(req.words[81], 1);

  auto v = [](int x) { return std::string(1, static_cast<char>(x)); };
  // DJ3820 differs in more than file names: P3 goes before P1, P2 follows once at the end, and P1,
  // P3 and P6 carry four bytes, high byte first. Choice 3 gives -36 there too, as FF FF FF DC
  // instead of the single byte DC. Kind 2 on DJ640 shares the pattern file with OJ8600 but has its
  // own control file.
  struct {
    const char *name, *model;
    int32_t kind;
    int32_t asked, choices_3_4;  // words 37 to 40 set, choices of the third and fourth value
    std::string pattern, second;
  } cases[] = {
      {"DJ3820 kind 4", "DJ3820", 4, 4, 11, "<dj3820alignpattern>",
       pml("20", bytes({0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x06, 0x08, 0x04, 0xFF, 0xFF, 0xFF, 0xE8})) +
           pml("20", bytes({0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x05, 0x08, 0x04, 0xFF, 0xFF, 0xFF, 0xDC})) +
           pml("17", bytes({0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x01, 0x07, 0x08, 0x01, 0x0C})) +
           pml("20", bytes({0x04, 0x00, 0x07, 0x01, 0x04, 0x01, 0x05, 0x03, 0x02, 0x07, 0x08, 0x04, 0xFF, 0xFF, 0xFF, 0xFA})) +
           pml("16", p2) + "<dj3820aligncontrol>"},
      // P1 3 x 12 - 72 = -36, P3 8 x 12 - 72 = 24, P5 5 x 12 - 36 = 24, P6 7 x 12 - 36 = 48
      {"kind 4", "OJ8600", 4, 4, 5, "<dj895alignpattern>",
       pml("17", p1) + v(0xDC) + pml("16", p2) + pml("17", p3) + v(24) + pml("16", p2) + pml("17", p5) + v(24) +
           pml("17", p6) + v(48) + pml("16", p2) + "<dj895aligncontrol>"},
      {"kind 2", "OJ8600", 2, 2, 0, "<dj890alignpattern>",
       pml("17", p1) + v(0xDC) + pml("16", p2) + pml("17", p3) + v(24) + pml("16", p2) + "<dj890aligncontrol>"},
      {"kind 2 on DJ640", "DJ640", 2, 2, 0, "<dj890alignpattern>",
       pml("17", p1) + v(0xDC) + pml("16", p2) + pml("17", p3) + v(24) + pml("16", p2) + "<dj640aligncontrol>"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    ASSERT_EQ(run(6, c.kind, c.model), 0);
    EXPECT_EQ(printer->received(), c.pattern);
    // words[17] stays 0 and words[18] is 1 while the driver waits for the choices; the finishing
    // call turns them into 1 and 4.
    EXPECT_EQ(req.words[17], 0);
    EXPECT_EQ(req.words[18], 1);
    EXPECT_EQ(req.words[20], c.kind);
    for (int w = 0; w < 4; ++w) {
      EXPECT_EQ(req.words[37 + w], w < c.asked ? 1 : 0) << w;
      // Kind 2 expects 11, 11, 0, 0; kind 4 expects 11, 11, 5, 5 on OJ8600 and 11 four times on
      // DJ3820.
      EXPECT_EQ(req.words[53 + w], w < 2 ? 11 : w < c.asked ? c.choices_3_4 : 0) << w;
    }
    EXPECT_EQ(req.words[81], 1);
    // the user's choices, then the second call
    req.words[1] = 3, req.words[2] = 8, req.words[3] = 5, req.words[4] = 7;
    // Only the printer is replaced here. fresh() would also clear the choices and words[81], and
    // the driver would begin the dialogue again.
    printer = std::make_unique<hptest::scripted_printer>();
    ASSERT_EQ(run(6, c.kind, c.model), 0);
    EXPECT_EQ(printer->received(), c.second);
    EXPECT_EQ(req.words[17], 1);
    EXPECT_EQ(req.words[18], 4);
    EXPECT_EQ(req.words[81], 2);
    // a third call sends nothing
    printer = std::make_unique<hptest::scripted_printer>();
    EXPECT_EQ(run(6, c.kind, c.model), 0);
    EXPECT_EQ(printer->received(), "");
  }
  // a failing call still advances the dialogue
  char dir[OS_PATH_SIZE];
  g_os->get_data_dir(dir);
  // Done after the loop, because both kind 2 cases print this pattern.
  std::filesystem::remove(std::string(dir) + "/dump/dj890alignpattern.prn");
  fresh();
  EXPECT_EQ(run(6, 2), -5);
  EXPECT_EQ(req.words[81], 1);
}

TEST_F(hp_control, ink_levels_from_the_status_reply) {
  // The reply must be queued before run(), as the driver reads it during the call.
  printer->add_reply(hptest::scripted_printer::status_reply(87, 45));
  ASSERT_EQ(run(1), 0);
  // Levels are percent times ten: 87 becomes 870. The single colour level 45 fills three words
  // with 450, and the remaining eight hold -1.
  const int32_t want[12] = {870, 450, 450, 450, -1, -1, -1, -1, -1, -1, -1, -1};
  for (int w = 0; w < 12; ++w) EXPECT_EQ(req.words[69 + w], want[w]) << 69 + w;
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 6);
  EXPECT_EQ(printer->reads(), 1);
  EXPECT_EQ(printer->received(), "");  // the driver only listens

  // The result is 0 once at least one level is above zero. Black 0 with colour 7 passes, while 0
  // and 0 gives -2 although both levels were read and stored as 0.
  struct {
    const char *name;
    std::string reply;
    int32_t result, black, colour;
  } cases[] = {
      {"no reply", "", -2, -1, -1},
      {"no VSTATUS", "MFG:HP;MDL:Officejet;KP050,CP050;", -2, -1, -1},
      {"both empty", hptest::scripted_printer::status_reply(0, 0), -2, 0, 0},
      {"black only", hptest::scripted_printer::status_reply(12, -1), 0, 120, -1},
      {"black empty, colour known", hptest::scripted_printer::status_reply(0, 7), 0, 0, 70},
      {"a status without levels", hptest::scripted_printer::status_reply(-1, -1), -2, -1, -1},
      {"tags before VSTATUS do not count", "KP099;CP099;VSTATUS:$0ACK0,CP010;", 0, -1, 100},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (!c.reply.empty()) printer->add_reply(c.reply);
    EXPECT_EQ(run(1), c.result);
    // fresh() left these words at 0, so a -1 was written by the driver, even in the cases that
    // return -2.
    EXPECT_EQ(req.words[69], c.black);
    for (int w = 70; w <= 72; ++w) EXPECT_EQ(req.words[w], c.colour);
    for (int w = 73; w <= 80; ++w) EXPECT_EQ(req.words[w], -1);
  }
}

// The command files shipped in data/dump are PCL jobs of the printer's language: the
// sample's test page and alignment pattern go to the printer as they are and decode.
TEST_F(hp_control, shipped_command_files_are_pcl_pages) {
  char dir[OS_PATH_SIZE];
  g_os->get_data_dir(dir);
  std::filesystem::create_directories(std::string(dir) + "/dump");
  std::filesystem::copy(orvtest::source_path("data/dump"), std::string(dir) + "/dump",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  // The alignment case has to stay last: the second call after the loop continues from the request
  // it leaves behind.
  struct {
    int32_t type, p0;
    const char *file;
    size_t inked;  // components with dots
  } cases[] = {{5, 0, "dj970testpage", 4}, {2, 0, "dj895cleancontrol", 4}, {6, 2, "dj890alignpattern", 2}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    fresh();
    ASSERT_EQ(run(c.type, c.p0), 0) << log_text();
    EXPECT_EQ(printer->received(), orvtest::read_file(std::string(dir) + "/dump/" + c.file + ".prn"));
    pcldec::result r = pcldec::decode(printer->received());
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.pages.size(), 1u);
    size_t inked = 0;
    // A component counts as inked when its first entry is not empty; the bool adds 0 or 1.
    for (const auto &comp : r.pages[0].planes) inked += !comp[0].empty();
    EXPECT_EQ(inked, c.inked);
  }
  // the alignment's second call ends the job after its values
  req.words[1] = req.words[2] = 6;
  printer = std::make_unique<hptest::scripted_printer>();
  ASSERT_EQ(run(6, 2), 0);
  const std::string &got = printer->received();
  // ESC E is 2 bytes and uel 9, hence 11. The literal is split because E is a hex digit and would
  // otherwise be taken into the \x1b escape.
  EXPECT_EQ(got.substr(got.size() - 11), "\x1b" "E" + uel);
}

}  // namespace
