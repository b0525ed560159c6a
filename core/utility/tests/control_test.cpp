// test-labels: utility colour
// The printer utility object: its item list, the status page (checked by Ghostscript),
// the shipped test pages and maintenance entries spooled as raw jobs, and its refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/utility/control.h"
#include "core/config/status.h"
#include "core/config/tests/prefs_fixture.h"
#include "core/os/core.h"
#include "platform/spooler.h"

namespace {

class control_test : public prefstest::prefs_test {
 protected:
  void SetUp() override {
    prefs_test::SetUp();
    char data[OS_PATH_SIZE];
    g_os->get_data_dir(data);
    std::filesystem::create_directories(std::string(data) + "/dump");
    std::filesystem::copy(orvtest::source_path("data/dump"), std::string(data) + "/dump",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy(orvtest::source_path("data/colors"), install_dir() + "/colors",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(open(), 0);
    const int index = new_config("Epson_StylusPhoto1400");
    ASSERT_GE(index, 0);
    ASSERT_EQ(prefs->select_config(index), 0);
    ASSERT_EQ(ctl.open(prefs.get()), 0);
    queue = prefs->get_item_strval(QVI_NAME);
  }
  void add_queue() {
    std::string err;
    ASSERT_EQ(platform::add_emulated_printer("name=" + queue + "\ndriver=Epson Driver\n", &err), 0) << err;
  }
  std::string temp_dir_listing() {
    if (temp_dir.empty()) {
      char t[OS_PATH_SIZE];
      g_os->get_temp_filename(t);
      g_os->delete_file(t);
      temp_dir = std::filesystem::path(t).parent_path().string();
    }
    std::string names;
    for (auto &e : std::filesystem::directory_iterator(temp_dir)) names += e.path().filename().string() + " ";
    return names;
  }
  std::string temp_dir;
  control ctl;
  control_request req{};
  std::string queue;
};

TEST_F(control_test, lists_test_pages_description_entries_and_charts) {
  // the sample Epson has four entries: nozzle check, cleaning, ink levels (bidi), alignment
  ASSERT_EQ(ctl.count_items(), 17);
  EXPECT_EQ(ctl.get_item(0)->type, 5);
  EXPECT_EQ(ctl.get_item(0)->number, -1);
  control_item *e = ctl.get_item(3);
  EXPECT_STREQ(e->name, "Nozzle Check");
  EXPECT_EQ(e->number, 0);
  EXPECT_EQ(ctl.get_item(5)->bidi, 1);
  const int types[10] = {100, 101, 102, 103, 106, 108, 104, 109, 110, 111};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(ctl.get_item(7 + k)->type, types[k]) << k;
  EXPECT_STREQ(ctl.get_item(7)->name, "Ink intensity level test");
  EXPECT_EQ(ctl.get_item(17), nullptr);
  EXPECT_EQ(ctl.get_item(-1), nullptr);
  EXPECT_EQ(ctl.printer_control(17, &req), -999);
  EXPECT_NE(log_text().find("utilityclass::printer_control: undefined profile page num=17"), std::string::npos);
  control empty;
  EXPECT_EQ(empty.open(nullptr), -4);
}

TEST_F(control_test, status_page_has_its_box_escapes_texts_and_renders) {
  prefs->set_item_strval(QVI_NAME, "Photo (left) \\ back\xE9");
  ASSERT_GE(find_choice(QVI_PAGESIZE, "Letter"), 0);
  prefs->set_item_value(QVI_PAGESIZE, find_choice(QVI_PAGESIZE, "Letter"));
  // the sample's Letter sheet: 8500 x 11000, margins left, right, top, bottom 125, 125, 0, 125
  const std::string path = root + "/status.ps";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(ctl.write_status_page(f), 0);
  fclose(f);
  const std::string ps = orvtest::read_file(path);
  EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0\n%%BoundingBox: 9 9 603 792\n%%Creator: Orvantis generic testpage\n", 0), 0u);
  EXPECT_NE(ps.find("(Photo \\(left\\) \\\\ back\\351) show\n"), std::string::npos);
  EXPECT_NE(ps.find("(Letter 8.50x11.00\" \\(21.59x27.94cm\\)) show"), std::string::npos);
  EXPECT_NE(ps.find("(0.00 / 0.12\" \\(0.00 / 0.32cm\\)) show"), std::string::npos);
  EXPECT_NE(ps.find("(8.25x10.88\" \\(20.96x27.62cm\\)) show"), std::string::npos);
  EXPECT_NE(ps.find("0 1 12 { dup /color exch def 15 mul 412 add 19 exch moveto\n"), std::string::npos);
  EXPECT_NE(ps.find("19 772 moveto\n(Orvantis 3.0.7 \\(06-JUL-2026\\)) show\n"), std::string::npos);
  EXPECT_NE(ps.find("349 492 moveto 349 592 lineto stroke\n"), std::string::npos);  // the star's first ray
  for (unsigned char ch : ps) ASSERT_TRUE(ch == '\n' || ch == '\t' || (ch >= 0x20 && ch < 0x7F)) << int(ch);
  const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=nullpage '" + path + "' >/dev/null 2>&1";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(control_test, test_pages_spool_raw_and_a_spooling_failure_is_an_error) {
  add_queue();
  const std::string before = temp_dir_listing();
  ASSERT_EQ(ctl.printer_control(1, &req), 0);
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 3);
  platform::spool_state s = platform::spool_load();
  ASSERT_EQ(s.jobs.size(), 1u);
  EXPECT_EQ(s.jobs[0].printer, queue);
  EXPECT_EQ(s.jobs[0].document, "Orvantis Testpage");
  EXPECT_EQ(s.jobs[0].datatype, "RAW");
  EXPECT_EQ(orvtest::read_file(s.jobs[0].spool_file), orvtest::read_file(orvtest::source_path("data/dump/testpage-a4.ps")));
  EXPECT_EQ(temp_dir_listing(), before);  // the run's temporary file is gone
  ASSERT_EQ(ctl.printer_control(0, &req), 0);
  s = platform::spool_load();
  ASSERT_EQ(s.jobs.size(), 2u);
  EXPECT_EQ(orvtest::read_file(s.jobs[1].spool_file).rfind("%!PS-Adobe-3.0\n", 0), 0u);
  // a queue that does not exist: the run reports it instead of success
  prefs->set_item_strval(QVI_NAME, "No such queue");
  EXPECT_EQ(ctl.printer_control(2, &req), -9);
  EXPECT_EQ(platform::spool_load().jobs.size(), 2u);
}

TEST_F(control_test, an_epson_nozzle_check_reaches_the_spooler_as_its_remote_commands) {
  add_queue();
  const control_item *item = ctl.get_item(3);
  ASSERT_EQ(item->type, 2);
  req.words[0] = item->type;
  ASSERT_EQ(ctl.printer_control(3, &req), 0);
  EXPECT_EQ(req.words[0], 0);  // the entry's number
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 3);
  platform::spool_state s = platform::spool_load();
  ASSERT_EQ(s.jobs.size(), 1u);
  EXPECT_EQ(s.jobs[0].document, "Orvantis Toolbox");
  // command level 21: packet-mode exit, remote enter and job start around the command
  const std::string packet_exit("\x00\x00\x00\x1b\x01@EJL 1284.4\n@EJL     \n", 27);
  const std::string enter("\x1b(R\x08\x00\x00REMOTE1", 13), leave("\x1b\x00\x00\x00", 4);
  const std::string expected = packet_exit + enter + std::string("JS\x04\x00\x00\x00\x00\x00", 8) +
                               std::string("NC\x02\x00\x00\x00", 6) + leave + "\x0c" + enter +
                               std::string("LD\x00\x00JE\x01\x00\x00", 9) + leave;
  EXPECT_EQ(orvtest::read_file(s.jobs[0].spool_file), expected);
}

TEST_F(control_test, the_epson_alignment_runs_its_steps_through_the_spooler) {
  add_queue();
  const control_item *item = ctl.get_item(6);
  ASSERT_EQ(item->type, 6);
  // step 0: the printer's pattern file, four questions with answers 1 to 9
  req.words[0] = item->type;
  ASSERT_EQ(ctl.printer_control(6, &req), 0) << log_text();
  EXPECT_EQ(req.words[17], 0);
  EXPECT_EQ(req.words[18], 1);
  EXPECT_EQ(req.words[20], 4);
  EXPECT_EQ(req.words[53 + 3], 9);
  platform::spool_state s = platform::spool_load();
  ASSERT_EQ(s.jobs.size(), 1u);
  EXPECT_EQ(orvtest::read_file(s.jobs[0].spool_file), orvtest::read_file(orvtest::source_path("data/dump/stp1400align.prn")));
  // step 1: the answers (5 is the middle: 0), one command per head row, then saved
  for (int i = 0; i < 4; ++i) req.words[1 + i] = 5 + i;
  ASSERT_EQ(ctl.printer_control(6, &req), 0) << log_text();
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 4);
  s = platform::spool_load();
  ASSERT_EQ(s.jobs.size(), 2u);
  const std::string sent = orvtest::read_file(s.jobs[1].spool_file);
  for (const std::string &c : {std::string("DD\x05\x00\x00\x01\x01\x00\x02", 9), std::string("DD\x05\x00\x00\x02\x01\x01\x02", 9),
                               std::string("DD\x05\x00\x00\x05\x01\x01\x02", 9), std::string("DD\x05\x00\x00\x0a\x01\x03\x02", 9),
                               std::string("DC\x02\x00\x00\x03", 6), std::string("SV\x00\x00", 4)})
    EXPECT_NE(sent.find(c), std::string::npos);
  // an answer outside 1 to 9 sends nothing
  req.words[81] = 1;
  req.words[2] = 12;
  EXPECT_EQ(ctl.printer_control(6, &req), -999);
  EXPECT_EQ(platform::spool_load().jobs.size(), 2u);
}

TEST_F(control_test, a_chart_prints_as_a_raw_chart_job_and_gdi_needs_a_stored_devmode) {
  add_queue();
  // Ready, so that the chart waits for no other state (the status file exists first, as
  // the spooler synchronisation makes it)
  ASSERT_EQ(prefs->update_status_file(), 0);
  ASSERT_EQ(prefs->set_status(prefs->get_item_strval(QVI_SHORT), STATUS_READY, 0, ""), 0);
  // a progress pipe that cannot be opened does not stop the chart
  strcpy(req.progress_pipe, (root + "/no/such/folder/pipe").c_str());
  ASSERT_EQ(ctl.get_item(7)->type, 100);
  ASSERT_EQ(ctl.printer_control(7, &req), 0) << log_text();
  platform::spool_state s = platform::spool_load();
  ASSERT_EQ(s.jobs.size(), 2u);
  EXPECT_EQ(s.jobs[0].document, "Orvantis Color Chart");
  EXPECT_GT(orvtest::read_file(s.jobs[0].spool_file).size(), 1000u);
  EXPECT_EQ(s.jobs[1].document, "Orvantis Toolbox");  // the utility's own empty job
  EXPECT_EQ(orvtest::read_file(s.jobs[1].spool_file), "");
  // a chart the chart printer cannot draw is an error, not a success: the ink volume
  // page without its test image
  char data[OS_PATH_SIZE];
  g_os->get_data_dir(data);
  std::filesystem::remove(std::string(data) + "/dump/screen-density-test.pcx");
  int volume = -1;
  for (int n = 0; n < ctl.count_items(); ++n)
    if (ctl.get_item(n)->type == 109) volume = n;
  ASSERT_GE(volume, 0);
  EXPECT_EQ(ctl.printer_control(volume, &req), -5);
  // through a Windows driver without a stored DEVMODE: refused before any job
  prefs->gdi_config = 1;
  const size_t jobs = platform::spool_load().jobs.size();
  const std::string progress = root + "/progress.txt";
  strcpy(req.progress_pipe, progress.c_str());
  EXPECT_EQ(ctl.printer_control(7, &req), -999);
  EXPECT_EQ(orvtest::read_file(progress), "RESULT -999\n");
  EXPECT_EQ(platform::spool_load().jobs.size(), jobs);
  EXPECT_NE(log_text().find("wintarget::print_target: pdrive->get_windows_devmode() failed"), std::string::npos);
}

TEST_F(control_test, a_bidirectional_entry_needs_a_local_port) {
  prefs->set_item_value(QVI_PORTTYPE, 2);
  const std::string before = temp_dir_listing();
  EXPECT_EQ(ctl.printer_control(5, &req), -20);
  EXPECT_EQ(temp_dir_listing(), before);
  prefs->set_item_value(QVI_PORTTYPE, 6);
  const int r = ctl.printer_control(5, &req);
  EXPECT_TRUE(r == -18 || r == -19) << r;
}

}  // namespace
