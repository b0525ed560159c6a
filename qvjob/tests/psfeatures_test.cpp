// test-labels: qvjob
// The PostScript feature scan and the "--psfeatures" answer: real PPDs of other makers
// (Debian's openprinting-ppds), the PPDs the system generates, job markers, and an answer
// that a shell evaluates without running anything a job or a PPD put into it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/config/ppdfile.h"
#include "core/config/qvfile.h"
#include "core/os/core.h"
#include "qvjob/qvjob.h"
#include "qvjob/tests/support/qvjob_fixture.h"

int set_feature(char *text, qvjob_args *job, const char **value_out);

namespace {

std::string shell(const std::string &command, int *status = nullptr) {
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int s = pclose(p);
  if (status) *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  return out;
}

std::map<std::string, std::string> assignments(const std::string &answer) {
  std::map<std::string, std::string> m;
  size_t at = 0;
  while (at < answer.size()) {
    size_t end = answer.find('\n', at);
    if (end == std::string::npos) end = answer.size();
    const std::string line = answer.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line.compare(0, 8, "KALMPARM") != 0) m[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  return m;
}

class features_test : public qvjobtest::qvjob_test {
 protected:
  // the scan with the PPD file, the job header text and "---" arguments; the answer text
  int scan(const std::string &ppd_path, const std::string &header, std::string *answer,
           std::vector<std::string> extra = {}, const char *driver = "") {
    qvjob_defaults(&job);
    snprintf(job.driver, sizeof job.driver, "%s", driver);
    args = {"qvjob"};
    for (auto &e : extra) args.push_back(e);
    argv.clear();
    for (auto &a : args) argv.push_back(a.data());
    job.argc = static_cast<int>(argv.size());
    job.argv = argv.data();
    for (auto &a : extra) {
      if (a.compare(0, 10, "---Duplex=") == 0) {
        job.duplex_override = 1;
        snprintf(job.duplex_text, sizeof job.duplex_text, "%s", a.c_str() + 10);
      }
    }
    FILE *ppd = ppd_path.empty() ? nullptr : fopen(ppd_path.c_str(), "rb");
    FILE *head = fmemopen(const_cast<char *>(header.data()), header.size(), "rb");
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    const int rc = interpret_ps(ppd, header.empty() ? nullptr : head, out, &job);
    fclose(out);
    if (answer) *answer = std::string(text, size);
    free(text);
    fclose(head);
    if (ppd) fclose(ppd);
    return rc;
  }
  std::string real_ppd(const std::string &name) {
    const std::string p = path(std::filesystem::path(name).filename().string());
    int status = 0;
    shell("/usr/lib/cups/driver/openprinting-ppds cat 'openprinting-ppds:0/ppd/openprinting/" + name + "' > '" + p + "'",
          &status);
    return status == 0 && std::filesystem::file_size(p) > 1000 ? p : "";
  }
  std::string generated_ppd(const char *model) {
    const std::string p = path(std::string(model) + ".ppd");
    ppdfile_class writer;
    return writer.write_ppd_file_internal(model, p.c_str()) == 0 ? p : "";
  }

  qvjob_args job;
  std::vector<std::string> args;
  std::vector<char *> argv;
};

TEST_F(features_test, real_ppds_of_other_makers_give_their_page_and_duplex) {
  struct {
    const char *ppd;
    const char *media;
    int width, height;
    int duplex_mode;
  } cases[] = {{"Brother/BR2600CN_GPL.ppd", "'A4'", 8268, 11693, 0},
               {"Canon/cnadvc2225x1g.ppd", "'Letter'", 8500, 11000, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ppd);
    const std::string ppd = real_ppd(c.ppd);
    ASSERT_FALSE(ppd.empty()) << "openprinting-ppds is not installed";
    std::string answer;
    ASSERT_EQ(scan(ppd, "%!PS-Adobe-3.0\n", &answer, {}, "Epson_StylusPhoto1400"), 0) << log_text();
    auto a = assignments(answer);
    EXPECT_EQ(a["DUPLEXMEDIA"], c.media);
    EXPECT_EQ(a["QVWIDTH"], std::to_string(c.width));
    EXPECT_EQ(a["QVHEIGHT"], std::to_string(c.height));
    EXPECT_EQ(a["BORDERLESS"], "0");
    EXPECT_EQ(a["GSPPDFOUND"], "1");
    EXPECT_EQ(a["PDFFILE"], "0");
    EXPECT_EQ(job.duplex_mode, c.duplex_mode);
    EXPECT_EQ(a["DUPLEX"], "0");  // no advanced duplex method
    const int xdpi = std::stoi(a["GSXDPI"]);
    EXPECT_GT(xdpi, 0);
    EXPECT_EQ(a["GSWIDTH"], std::to_string(xdpi * c.width / 1000));
    // the answer is shell syntax
    orvtest::write_file(path("answer.sh"), answer);
    int status = 1;
    shell("sh -n '" + path("answer.sh") + "'", &status);
    EXPECT_EQ(status, 0);
  }
}

TEST_F(features_test, a_generated_ppd_names_the_driver_and_its_page) {
  const std::string ppd = generated_ppd("Epson_StylusPhoto1400");
  ASSERT_FALSE(ppd.empty()) << log_text();
  std::string answer;
  // no driver on the command line: the PPD's own; a second driver feature in the job is ignored
  ASSERT_EQ(scan(ppd, "<</kalmPrinterDriver(HP-OfficeJetPro8600)>>\n", &answer), 0) << log_text();
  EXPECT_STREQ(job.driver, "Epson_StylusPhoto1400");
  auto a = assignments(answer);
  EXPECT_EQ(a["DUPLEXMEDIA"], "'A4'");
  EXPECT_EQ(a["QVWIDTH"], "8268");
  // a page of 8268 x 11693: the preview's longer side is 1024 pixels
  EXPECT_EQ(a["PVXDPI"], "87");
  EXPECT_EQ(a["PVYDPI"], "87");
  EXPECT_EQ(a["PVWIDTH"], "719");
  EXPECT_EQ(a["PVHEIGHT"], "1017");
}

TEST_F(features_test, resolution_values) {
  const std::string ppd = generated_ppd("Epson_StylusPhoto1400");
  ASSERT_FALSE(ppd.empty());
  struct {
    const char *value;
    int x, y, quality, from_ppd;
  } cases[] = {{"7202x720dpi", 7200, 720, 2, 1}, {"720x720x3dpi", 720, 720, 3, 1}, {"1440x720dpi_1", 1440, 720, 1, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    std::string answer;
    ASSERT_EQ(scan(ppd, std::string("<</kalmResolution(") + c.value + ")>>\n", &answer), 0) << log_text();
    EXPECT_EQ(job.x_dpi, c.x);
    EXPECT_EQ(job.y_dpi, c.y);
    EXPECT_EQ(job.quality, c.quality);
    EXPECT_EQ(job.res_from_ppd, c.from_ppd);
  }
  // a resolution without both numbers changes nothing
  std::string answer;
  ASSERT_EQ(scan("", "<</kalmResolution(720dpi)>>\n", &answer, {}, "Epson_StylusPhoto1400"), 0);
  EXPECT_EQ(job.keep_flags[KEEP_RESOLUTION], 1);
  EXPECT_EQ(job.res_from_ppd, 0);
}

TEST_F(features_test, job_markers_and_the_answer_lines) {
  const std::string ppd = generated_ppd("Epson_StylusPhoto1400");
  ASSERT_FALSE(ppd.empty());
  const std::string borderless = qvfile_class::make_ppd_keyword("A4 (borderless)");
  std::string answer;
  ASSERT_EQ(scan(ppd, "<</kalmPageSize(" + borderless + ")>>\n<</quillverseMediaType(Glossy)>>\n", &answer), 0)
      << log_text();
  auto a = assignments(answer);
  // one parameter line for the kalm marker, none for the other form
  EXPECT_NE(answer.find("KALMPARM=\"$KALMPARM \"'kalmPageSize=" + borderless + "'\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("quillverse"), std::string::npos);
  EXPECT_EQ(answer.find("MediaType"), std::string::npos);
  // borderless: enlarged by 2 %, resolution and size alike
  EXPECT_EQ(a["BORDERLESS"], "1");
  EXPECT_EQ(std::stoi(a["GSXDPI"]), job.x_dpi * 10200 / 10000);
  EXPECT_EQ(a["QVWIDTH"], std::to_string(8268 * 10200 / 10000));  // the borderless A4 is the A4 sheet

  // a manual advanced duplex without a language level answers 2
  ASSERT_EQ(scan(ppd, "<</kalmDuplex(DuplexNoTumble)>>\n<</kalmDuplexadvanced(manual)>>\n", &answer), 0);
  EXPECT_EQ(assignments(answer)["DUPLEX"], "2");
  // at language level 3 the method itself
  ASSERT_EQ(scan(ppd, "%!PS-Adobe-3.0\n<</kalmDuplex(DuplexNoTumble)>>\n<</kalmDuplexadvanced(manual-reverse)>>\n", &answer), 0);
  EXPECT_EQ(assignments(answer)["DUPLEX"], "3");
  // a duplex name that is none still takes the duplex from the scan: the description's default
  ASSERT_EQ(scan(ppd, "<</kalmDuplex(DuplexNoTumble)>>\n", &answer, {"---Duplex=Bogus"}), 0);
  EXPECT_EQ(job.keep_flags[KEEP_DUPLEX], 0);
  EXPECT_EQ(job.duplex_mode, 0);
  // a PDF job
  ASSERT_EQ(scan(ppd, "%PDF-1.7\n", &answer), 0);
  EXPECT_EQ(assignments(answer)["PDFFILE"], "1");
}

TEST_F(features_test, a_description_that_cannot_be_opened_gives_no_answer) {
  std::string answer = "x";
  EXPECT_NE(scan("", "", &answer, {}, "No_Such_Printer"), 0);
  EXPECT_EQ(answer, "");
  EXPECT_NE(log_text().find("interpret_ps: validate_features failed"), std::string::npos);
}

TEST_F(features_test, a_feature_without_a_value) {
  qvjob_defaults(&job);
  const char *value = "x";
  char empty[] = "", bare[] = "PageSize";
  EXPECT_EQ(set_feature(empty, &job, &value), -999);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(set_feature(bare, &job, &value), -999);
  EXPECT_NE(log_text().find("set_feature: no value given"), std::string::npos);
}

// The program itself: values from the job that hold shell syntax stay values when the
// calling script evaluates the answer.
TEST_F(features_test, the_answer_is_safe_for_the_shell_that_evaluates_it) {
  const std::string ppd = generated_ppd("Epson_StylusPhoto1400");
  ASSERT_FALSE(ppd.empty());
  // a value ends at a blank, ")" or "/": the command names a file of the working folder
  const std::string header = "%!PS-Adobe-3.0\n<</kalmMediaType(`touch${IFS}pwned`)>>\n<</kalmInputSlot(it's$(id))>>\n";
  orvtest::write_file(path("job.ps"), header);
  const std::string answer_path = path("answer.sh");
  qvjobtest::run_result r = run({"--psfeatures", "--ppdfile=" + ppd, path("job.ps"), answer_path});
  ASSERT_EQ(r.code, 0) << r.err;
  int status = 1;
  shell("sh -n '" + answer_path + "'", &status);
  EXPECT_EQ(status, 0);
  const std::string shown = shell("cd '" + root + "' && sh -c '. \"$0\"; printf \"%s|%s|%s\" \"$KALMPARM\" \"$DUPLEXMEDIA\" \"$QVWIDTH\"' '" +
                                  answer_path + "'");
  EXPECT_FALSE(std::filesystem::exists(path("pwned")));
  EXPECT_EQ(shown, " kalmMediaType=`touch${IFS}pwned` kalmInputSlot=it's$(id|A4|8268");
}

}  // namespace
