// test-labels: utility colour
// The colour-measurement run of the sample HP's measurement entry, with the stand-in
// measurement tool (tools/ecmsim) and qvjob as its child processes over the run's pipes:
// a run completes and writes the profile data and its id; an evaluation writes the
// accuracy report of the evaluation chart (checked by xmllint); the medium chooses the chart;
// scan-only runs start no qvjob; a tool that exits or never connects ends the run; a
// network address or media id that is no such thing never reaches a command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/utility/control.h"
#include "core/config/tests/prefs_fixture.h"
#include "core/os/core.h"
#include "tools/qvmgen/ink_model.h"

namespace {

// One patch of the profile data file: the chart's ink bytes K, C, M, Y and the measured
// D50 XYZ (0..100).
struct measured {
  int ink[4];
  double xyz[3];
};

std::vector<measured> profile_patches(const std::string &data) {
  std::vector<measured> out;
  const size_t first = data.find("Data0=");
  if (first == std::string::npos) return out;
  for (size_t at = data.find('"', first); at != std::string::npos; at = data.find('"', at)) {
    ++at;
    const size_t end = data.find('"', at);
    if (end == std::string::npos || end - at != 50) break;
    const std::string p = data.substr(at, 50);
    measured m{};
    for (int k = 0; k < 4; ++k) m.ink[k] = std::stoi(p.substr(2 * k, 2), nullptr, 16);
    for (int k = 0; k < 3; ++k) m.xyz[k] = std::stoi(p.substr(14 + 4 * k, 4), nullptr, 16) / 10.0;
    out.push_back(m);
    at = end + 1;
  }
  return out;
}

class colormeasure_test : public prefstest::prefs_test {
 protected:
  void SetUp() override {
    prefs_test::SetUp();
    const std::string bin = getenv("ORV_BINARY_ROOT") ? getenv("ORV_BINARY_ROOT") : "";
    std::filesystem::create_directories(install_dir());
    std::filesystem::create_symlink(bin + "/tools/ecmsim/orv-ecmsim", install_dir() + "/kalmecm");
    std::filesystem::create_symlink(bin + "/qvjob/qvjob", install_dir() + "/qvjob");
    std::filesystem::copy(orvtest::source_path("data/colors"), install_dir() + "/colors",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(open(), 0);
    const int index = new_config("HP_OfficeJetPro8600");
    ASSERT_GE(index, 0);
    ASSERT_EQ(prefs->select_config(index), 0);
    ASSERT_EQ(ctl.open(prefs.get()), 0);
    for (int n = 0; n < ctl.count_items(); ++n)
      if (ctl.get_item(n)->type == CONTROL_TYPE_MEASURE) item = n;
    ASSERT_GE(item, 0);
    prefs->set_item_strval(QVI_REMOTESERVER, "192.168.40.7");
    record = root + "/ecmsim.txt";
    setenv("ECMSIM_RECORD", record.c_str(), 1);
    strcpy(req.progress_pipe, (root + "/progress.txt").c_str());
    strcpy(req.output_path, (root + "/measured.qvd").c_str());
  }
  void TearDown() override {
    for (const char *v : {"ECMSIM_RECORD", "ECMSIM_WIDTH", "ECMSIM_BEHAVIOUR"}) unsetenv(v);
    prefs_test::TearDown();
  }
  std::string recorded() { return std::filesystem::exists(record) ? orvtest::read_file(record) : ""; }
  control ctl;
  control_request req{};
  int item = -1;
  std::string record;
};

TEST_F(colormeasure_test, a_run_prints_measures_and_writes_the_profile_data_with_its_id) {
  const time_t started = time(nullptr);
  ASSERT_EQ(ctl.printer_control(item, &req), 0) << log_text();
  EXPECT_EQ(req.words[17], 1);
  EXPECT_EQ(req.words[18], 10);
  const std::string id = std::to_string(prefs->get_item_value(QVI_PRINTERNUMBER)) + "-" +
                         std::to_string(prefs->get_item_id(QVI_QUALITY)) + "-" +
                         std::to_string(prefs->get_item_id(QVI_PAPERCLASS)) + "-" +
                         std::to_string(prefs->get_item_id(QVI_CARTRIDGE)) + "-2300-HPZPZ3200GLOSS";
  EXPECT_STREQ(req.profile_id, id.c_str());
  EXPECT_STREQ(prefs->get_item_strval(QVI_PROFILETEXT163), "HPZPZ3200GLOSS");
  // the tool got its arguments one by one, the medium's chart and qvjob's printer data
  const std::string r = recorded();
  EXPECT_NE(r.find("arg --mode=printscan\n"), std::string::npos);
  EXPECT_NE(r.find("arg --uri=socket://192.168.40.7\n"), std::string::npos);
  EXPECT_NE(r.find("CHARTINFO:Left=30,Top=21,Cols=18,Patches=450\n"), std::string::npos);
  const size_t at = r.find("chart bytes ");
  ASSERT_NE(at, std::string::npos) << r;
  EXPECT_GT(atol(r.c_str() + at + 12), 0);
  // forwarded unchanged: the same chart that qvjob prints to a file
  const std::string file = root + "/chart.prn";
  const std::string cmd = "'" + install_dir() + "/qvjob' -g2 -dHP_OfficeJetPro8600 -c" +
                          std::to_string(prefs->get_item_id(QVI_CARTRIDGE)) + " -q" + std::to_string(prefs->get_item_id(QVI_QUALITY)) +
                          " -m" + std::to_string(prefs->get_item_id(QVI_PAPER)) + " -i" + std::to_string(prefs->get_item_id(61)) +
                          " -o" + std::to_string(prefs->get_item_id(63)) + " -t" + std::to_string(prefs->get_item_id(73)) +
                          " -f5 --testpage=hpzprofile -v0 --ddd --qvinklimit=300 --qvhqmode=2 --qvpaperclass=" +
                          std::to_string(prefs->get_item_id(QVI_PAPERCLASS)) + " /dev/null '" + file + "' 2>/dev/null";
  (void)system(cmd.c_str());
  const std::string chart = orvtest::read_file(file);
  uint32_t hash = 2166136261u;
  for (unsigned char ch : chart) hash = (hash ^ ch) * 16777619u;
  char want[64];
  snprintf(want, sizeof want, "chart bytes %zu hash %08x\n", chart.size(), hash);
  // the chart carries its print time to the minute: the same bytes when both fall in one
  if (started / 60 == time(nullptr) / 60) EXPECT_NE(r.find(want), std::string::npos) << r << want;
  else EXPECT_NE(r.find("chart bytes " + std::to_string(chart.size()) + " "), std::string::npos) << r;
  // the profile data: the measurement form with the id and the 450 patches
  const std::string data = orvtest::read_file(req.output_path);
  EXPECT_NE(data.find("[HPZP]"), std::string::npos) << data;
  EXPECT_NE(data.find("IDstring=\"" + id + "\""), std::string::npos) << data;
  EXPECT_NE(data.find("Numdata=450"), std::string::npos);
  EXPECT_NE(data.find("Data112="), std::string::npos);
  // the measurement is the print's: every patch near the synthetic printer's colour of
  // the inks its chart table holds (the channel curves and the dither move it: mean
  // Delta E 6.5, worst 20 as measured)
  const std::vector<measured> patches = profile_patches(data);
  ASSERT_EQ(patches.size(), 450u);
  const orvink::printer printer;
  double sum = 0, worst = 0;
  for (const measured &m : patches) {
    const double amount[orvink::INKS] = {m.ink[0] / 255.0, m.ink[1] / 255.0, m.ink[2] / 255.0, m.ink[3] / 255.0, 0, 0};
    double want[3], want_lab[3], got_lab[3];
    printer.xyz(amount, want);
    orvink::printer::xyz_to_lab(want, want_lab);
    orvink::printer::xyz_to_lab(m.xyz, got_lab);
    const double e = std::hypot(want_lab[0] - got_lab[0], want_lab[1] - got_lab[1], want_lab[2] - got_lab[2]);
    sum += e, worst = std::max(worst, e);
  }
  EXPECT_LT(sum / static_cast<double>(patches.size()), 8.0);
  EXPECT_LT(worst, 25.0);
  EXPECT_EQ(data.find("Data113="), std::string::npos);
  // the tool's lines reached the progress stream
  const std::string progress = orvtest::read_file(req.progress_pipe);
  EXPECT_NE(progress.find("Measuring 60\n"), std::string::npos);
  EXPECT_EQ(progress.substr(progress.size() - 9), "RESULT 0\n");
}

TEST_F(colormeasure_test, a_wide_medium_scanned_only_takes_the_large_chart_without_qvjob) {
  setenv("ECMSIM_WIDTH", "601", 1);
  req.mode = 2;
  ASSERT_EQ(ctl.printer_control(item, &req), 0) << log_text();
  const std::string r = recorded();
  EXPECT_NE(r.find("arg --mode=scan\n"), std::string::npos);
  EXPECT_NE(r.find("CHARTINFO:Left=30,Top=21,Cols=39,Patches=1014\n"), std::string::npos);
  EXPECT_EQ(r.find("chart bytes"), std::string::npos);
  EXPECT_EQ(log_text().find("executing qvjob"), std::string::npos);
  EXPECT_NE(orvtest::read_file(req.output_path).find("Numdata=1014"), std::string::npos);
}

TEST_F(colormeasure_test, an_evaluation_prints_the_evaluation_chart_and_writes_the_accuracy_report) {
  req.evaluate = 1;
  strcpy(req.output_path, (root + "/report.xhtml").c_str());
  ASSERT_EQ(ctl.printer_control(item, &req), 0) << log_text();
  EXPECT_EQ(req.words[18], 10);
  const std::string r = recorded();
  EXPECT_NE(r.find("CHARTINFO:Left=30,Top=21,Cols=18,Patches=334\n"), std::string::npos) << r;
  EXPECT_GT(atol(r.c_str() + r.find("chart bytes ") + 12), 0) << r;
  EXPECT_NE(log_text().find("--testpage=hpzeval"), std::string::npos);
  // a well-formed report with one row per evaluated patch of the chart below two header rows
  const std::string report = "'" + std::string(req.output_path) + "'";
  ASSERT_EQ(system(("xmllint --noout " + report).c_str()), 0);
  const std::string rows = root + "/rows.txt";
  ASSERT_EQ(system(("xmllint --xpath \"count((//*[local-name()='table'])[3]/*[local-name()='tr'])\" " + report +
                    " > '" + rows + "'").c_str()),
            0);
  EXPECT_EQ(atoi(orvtest::read_file(rows).c_str()), 117);
}

TEST_F(colormeasure_test, a_tool_that_exits_or_never_connects_ends_the_run) {
  prefs->set_item_strval(QVI_PROFILETEXT163, "HPZPOLD");
  setenv("ECMSIM_BEHAVIOUR", "exit", 1);
  EXPECT_EQ(ctl.printer_control(item, &req), 1);
  EXPECT_EQ(req.words[18], 11);
  EXPECT_STREQ(req.profile_id, "");
  EXPECT_STREQ(prefs->get_item_strval(QVI_PROFILETEXT163), "HPZPOLD");
  EXPECT_NE(recorded().find("arg --mediaid=OLD\n"), std::string::npos);
  setenv("ECMSIM_BEHAVIOUR", "silent", 1);
  ctl.connect_timeout = 300;
  EXPECT_EQ(ctl.printer_control(item, &req), -2);
  EXPECT_EQ(req.words[18], 11);
  EXPECT_NE(log_text().find("the measurement tool did not connect"), std::string::npos);
}

TEST_F(colormeasure_test, an_address_or_media_id_that_is_none_starts_nothing) {
  const struct {
    const char *address, *media;
  } cases[] = {
      {"printer\" --output=/etc/passwd", ""},
      {"host;reboot", ""},
      {"", ""},
      {"[fe80::1]:9100x", ""},
      {"192.168.40.7", "HPZPgloss\" --mode=scan"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + c.media);
    prefs->set_item_strval(QVI_REMOTESERVER, c.address);
    prefs->set_item_strval(QVI_PROFILETEXT163, c.media);
    EXPECT_EQ(ctl.printer_control(item, &req), -999);
    EXPECT_EQ(recorded(), "");
  }
}

}  // namespace
