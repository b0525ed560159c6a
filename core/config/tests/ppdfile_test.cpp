// test-labels: ppd
// The PPD writer checked by cupstestppd and Ghostscript, the settings of a PostScript job
// read back into a configuration, and the option string.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// the independent PPD library of the round trip; its PPD interface is deprecated there
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include "core/config/job_options.h"
#include "core/config/ppdfile.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Runs a shell command and returns its standard output and error output together. The status is
// what pclose delivers, a wait status and not a plain exit code: 0 means a normal exit with code
// 0, other values are only good for comparison with 0. It is -1 if the command could not be
// started.
std::string run(const std::string &command, int *status) {
  std::string output;
  FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    *status = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  *status = pclose(pipe);
  return output;
}

// Splits at newlines only, so a carriage return would stay at the end of its line and make
// has_line fail. A last line without a newline is still returned, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// rfind with position 0 can match only at the very start of the line, which makes it a prefix
// test.
bool has_line_starting(const std::string &text, const std::string &start) {
  for (const std::string &l : lines_of(text))
    if (l.rfind(start, 0) == 0) return true;
  return false;
}

bool has_line(const std::string &text, const std::string &line) {
  for (const std::string &l : lines_of(text))
    if (l == line) return true;
  return false;
}

// new_config compares these names with the driver names, so each has to match one exactly.
const char *const sample_models[] = {"Epson_StylusPhoto1400", "Epson_StylusPhoto1410", "HP_OfficeJetPro8600",
                                     "Image_TIFF",            "Image_PPM",             "Image_RAW",
                                     "Image_VASXP"};

// Each test gets an installation of its own with copies of the printer descriptions, locales and
// colors, and a prefs object opened on it. The usual path is new_config to select a model, write
// to produce its PPD, and then checks by text, by cupstestppd or by Ghostscript. For the way back,
// write_ps stores a job that read_ps_file turns into item values. Tests may change the installed
// descriptions, since these are copies.
class ppd_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(install_dir() + "/printers");
    fs::create_directories(config_dir() + "/oem");
    fs::copy(orvtest::source_path("data/printers"), install_dir() + "/printers",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const char *folder : {"locale", "colors"})
      fs::copy(orvtest::source_path(std::string("data/") + folder), install_dir() + "/" + folder,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // prefs is opened only after the data has been copied, because the list of drivers used by
    // new_config comes from there.
    prefs.reset(new prefs_class());
    ASSERT_EQ(prefs->open(1, 0, 0), 0);
  }
  void TearDown() override {
    // prefs is released while the machine it was opened on still stands; the base class takes that
    // down afterwards.
    prefs.reset();
    machine_test::TearDown();
  }
  // a new stored configuration of the model, selected
  void new_config(const std::string &model) {
    int index = -1;
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (model == prefs->get_driver(i)->name) index = i;
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_GE(index, 0) << model;
    int out = -1;
    ASSERT_EQ(prefs->get_configs()->insert_config(-1, index, &out, nullptr), 0);
  }
  // Compares the displayed text of the choice exactly, and returns its index or -1 when there is
  // none.
  int find_choice(int item, const std::string &name) {
    for (int i = 0; i < prefs->get_itemval_count(item); ++i)
      if (name == prefs->get_itemval_string(item, i, 0)) return i;
    return -1;
  }
  std::string ppd_path(const std::string &name) const { return root + "/" + name + ".ppd"; }
  // Writes the PPD with a writer of its own and returns the text. A test that needs the writer's
  // tables afterwards, such as the resolutions, has to use a ppdfile_class itself.
  std::string write(const std::string &name, prefs_class *configuration) {
    ppdfile_class writer;
    EXPECT_EQ(writer.write_ppd_file(configuration, ppd_path(name).c_str()), 0) << name << log_text();
    // ORV_PPD_KEEP names a folder that keeps a copy of each PPD for a look by hand
    if (const char *keep = getenv("ORV_PPD_KEEP"))
      std::filesystem::copy_file(ppd_path(name), std::string(keep) + "/" + name + ".ppd",
                                 std::filesystem::copy_options::overwrite_existing);
    return orvtest::read_file(ppd_path(name));
  }
  // There is one job file per test, so each call replaces the previous job.
  std::string write_ps(const std::string &text) {
    std::string path = root + "/job.ps";
    orvtest::write_file(path, text);
    return path;
  }

  std::unique_ptr<prefs_class> prefs;
};

// cupstestppd is the oracle of the file; the filters are those of the Windows side and
// are not installed here, so their check is left out
TEST_F(ppd_test, every_sample_printer_passes_cupstestppd) {
  for (const char *model : sample_models) {
    new_config(model);
    std::string text = write(model, prefs.get());
    int status = 0;
    // The path is in single quotes to keep the shell from interpreting it. The exit status and the
    // word PASS are checked separately, so a command that did nothing would not count as a
    // success.
    std::string report = run("cupstestppd -I filters -W none '" + ppd_path(model) + "'", &status);
    EXPECT_EQ(status, 0) << model << "\n" << report;
    EXPECT_NE(report.find("PASS"), std::string::npos) << model << "\n" << report;
  }
}

TEST_F(ppd_test, a_ppd_without_configuration_takes_the_description_defaults) {
  ppdfile_class writer;
  // This entry point takes only the name of a model and no configuration.
  ASSERT_EQ(writer.write_ppd_file_internal("HP_OfficeJetPro8600", ppd_path("plain").c_str()), 0);
  EXPECT_EQ(writer.get_gui_kind(), 1);
  EXPECT_STREQ(writer.get_gui_mode(), "advanced");
  std::string text = orvtest::read_file(ppd_path("plain"));
  int status = 0;
  std::string report = run("cupstestppd -I filters -W none '" + ppd_path("plain") + "'", &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_TRUE(has_line(text, "*DefaultPageSize: Letter")) << text.substr(0, 4000);
  EXPECT_TRUE(has_line(text, "*Manufacturer:  \"HP Orvantis\""));
  EXPECT_TRUE(has_line(text, "*DefaultInputSlot: Automatic"));
  EXPECT_TRUE(has_line(text, "*DefaultDuplex: None"));
  EXPECT_TRUE(has_line(text, "*%% end of ppd file"));
}

TEST_F(ppd_test, writer_failures) {
  ppdfile_class writer;
  EXPECT_EQ(writer.write_ppd_file_internal("No_Such_Printer", ppd_path("none").c_str()), RES_NO_FILE);
  EXPECT_FALSE(std::filesystem::exists(ppd_path("none")));
  ppdfile_class unwritable;
  // The description is found here but the target folder does not exist, which gives 1 and not
  // RES_NO_FILE.
  EXPECT_EQ(unwritable.write_ppd_file_internal("HP_OfficeJetPro8600", (root + "/no/such/dir/x.ppd").c_str()), 1);
  // The locale folder is removed last, because the case before it expects the result of an
  // unwritable target and not RES_BAD_DATA.
  std::filesystem::remove_all(install_dir() + "/locale");
  ppdfile_class no_locale;
  EXPECT_EQ(no_locale.write_ppd_file_internal("HP_OfficeJetPro8600", ppd_path("x").c_str()), RES_BAD_DATA);
  EXPECT_NE(log_text().find("could not open locale"), std::string::npos);
}

// every choice's code runs in Ghostscript, each inside "stopped" so that one failure names
// its line
TEST_F(ppd_test, every_choice_code_runs_in_ghostscript) {
  std::string job = "%!PS\n/failures 0 def\n";
  int codes = 0;
  for (const char *model : {"Epson_StylusPhoto1400", "HP_OfficeJetPro8600", "Image_TIFF"}) {
    new_config(model);
    for (const std::string &line : lines_of(write(model, prefs.get()))) {
      if (line.empty() || line[0] != '*' || line.compare(0, 2, "*%") == 0) continue;
      // A line with code has the form keyword, blank, choice, colon, quoted code. From
      // *kalmBrightness 5/110%: "<</kalmBrightness(5)>>pop" the keyword is kalmBrightness and the
      // code is <</kalmBrightness(5)>>pop. In a line like *MaxMediaWidth: "936.00" the first blank
      // comes after the colon, so it is skipped as a plain value.
      size_t colon = line.find(": \"");
      size_t space = line.find(' ');
      if (colon == std::string::npos || space == std::string::npos || space > colon) continue;
      std::string main = line.substr(1, space - 1);
      // These keywords have the same form, but their quoted values are sizes, names or other data
      // and not PostScript to run.
      if (main.rfind("Default", 0) == 0 || main == "PaperDimension" || main == "ImageableArea" || main == "Font" ||
          main == "cupsFilter" || main == "cupsFilter2" || main.rfind("MS", 0) == 0)
        continue;
      std::string code = line.substr(colon + 3);
      // The code must end on its own line; a value running over several lines would be cut short
      // and is reported here.
      ASSERT_EQ(code.back(), '"') << line;
      code.pop_back();
      // the custom size's code takes its five parameters from the stack
      if (main == "CustomPageSize") code = "612 792 0 0 0 " + code;
      std::string name;
      // The name goes into a PostScript string of the job, where an unbalanced parenthesis or a
      // backslash would spoil the job itself. Such characters become underscores.
      for (char c : line.substr(0, colon))
        name += c == '(' || c == ')' || c == '\\' ? '_' : c;
      // stopped catches the error and leaves true on the stack, so the job prints the name, raises
      // the counter and goes on with the next code.
      job += "{ " + code + " } stopped { (FAILED: " + name + ") = /failures failures 1 add def } if\n";
      ++codes;
    }
  }
  job += "failures 0 eq { (ALL CODES RAN) = } if\n";
  // Guards against the filters above skipping nearly everything, which would make the run succeed
  // with hardly any code in it.
  ASSERT_GT(codes, 100);
  std::string path = write_ps(job);
  int status = 0;
  std::string output = run("gs -dNODISPLAY -dBATCH -dNOPAUSE -q '" + path + "'", &status);
  EXPECT_EQ(status, 0) << output;
  // The exit status alone proves little, since failing codes are caught inside the job. Only a
  // failure count of 0 prints this text.
  EXPECT_NE(output.find("ALL CODES RAN"), std::string::npos) << output;
}

TEST_F(ppd_test, names_and_labels_cannot_break_the_code) {
  // a printer description named with PostScript and PPD delimiters
  std::string description = orvtest::read_file(install_dir() + "/printers/Image_TIFF.qvp");
  // The model's name is the file name without .qvp, and the writer puts it into PostScript
  // strings. Unescaped, its parentheses would be taken as part of the string syntax.
  std::string odd = "Odd_Name(1)";
  orvtest::write_file(install_dir() + "/printers/" + odd + ".qvp", description);
  ppdfile_class writer;
  ASSERT_EQ(writer.write_ppd_file_internal(odd.c_str(), ppd_path("odd").c_str()), 0);
  std::string text = orvtest::read_file(ppd_path("odd"));
  EXPECT_NE(text.find("<</kalmPrinterDriver(Odd_Name\\(1\\))>>pop <</OutputType(Odd_Name\\(1\\))>>setpagedevice"),
            std::string::npos);
  int status = 0;
  std::string report = run("cupstestppd -I filters -W none '" + ppd_path("odd") + "'", &status);
  EXPECT_EQ(status, 0) << report;

  char buffer[64];
  // Parentheses and backslashes get a backslash in front, while the double quote and the newline
  // become octal codes. The quote cannot stay as it is because it would end the quoted value in
  // the PPD.
  EXPECT_STREQ(ppdfile_class::ps_string("a(b)c\\d\"e\n", buffer, sizeof buffer), "a\\(b\\)c\\\\d\\042e\\012");
  // Two escapes take 4 characters and the terminator makes 5. A third would need 7 of the 6 bytes,
  // so it is dropped whole instead of leaving a lone backslash.
  EXPECT_STREQ(ppdfile_class::ps_string("((((", buffer, 6), "\\(\\(");  // cut between whole escapes
}

TEST_F(ppd_test, display_texts_are_escaped) {
  ppdfile_class writer;
  // With 1 as second argument the text stays readable, and special characters become two-digit hex
  // codes in angle brackets. A code below 16 is padded with a blank, so a tab gives < 9>. The
  // angle brackets are encoded too, since they delimit the codes.
  EXPECT_STREQ(writer.ppd_text("Paper: A4", 1, nullptr, nullptr), "Paper<3a> A4");
  EXPECT_STREQ(writer.ppd_text("a\tb<c>", 1, nullptr, nullptr), "a< 9>b<3c>c<3e>");
  // A preset text replaces the one that would be made from the first argument.
  EXPECT_STREQ(writer.ppd_text("key", 1, nullptr, "preset"), "preset");
  // With 0 the result is a keyword: the leading US- goes, blanks and parentheses are dropped, and
  // the inch mark becomes in.
  EXPECT_STREQ(writer.ppd_text("US-Letter (8.5 x 11\")", 0, nullptr, nullptr), "Letter8.5x11in");
  std::string long_text(400, 'x');
  // The result is cut at 255 characters.
  EXPECT_EQ(strlen(writer.ppd_text(long_text.c_str(), 1, nullptr, nullptr)), 255u);
}

TEST_F(ppd_test, range_option_default_and_keyword_map) {
  // the options in the PPD of a configuration with brightness 7 and shadows -16
  new_config("HP_OfficeJetPro8600");
  // Defaults must be one of the offered choices, so values are rounded to the option's step.
  // Brightness goes in steps of 5: 7 becomes 5 and 8 becomes 10. Shadows go in steps of 10: -16
  // becomes -20, while -15 lies halfway and goes up to -10.
  prefs->set_item_value(QVI_BRIGHTNESS, 7);
  prefs->set_item_value(QVI_SHADOWS, -16);
  std::string text = write("hp", prefs.get());
  EXPECT_TRUE(has_line(text, "*DefaultkalmBrightness: 5"));
  EXPECT_TRUE(has_line(text, "*DefaultkalmShadows: -20"));
  prefs->set_item_value(QVI_BRIGHTNESS, 8);
  prefs->set_item_value(QVI_SHADOWS, -15);
  text = write("hp", prefs.get());
  EXPECT_TRUE(has_line(text, "*DefaultkalmBrightness: 10"));
  EXPECT_TRUE(has_line(text, "*DefaultkalmShadows: -10"));
  // 21 choices and 21 map lines, N for negative values
  int choices = 0, maps = 0;
  for (const std::string &l : lines_of(text)) {
    if (l.rfind("*kalmBrightness ", 0) == 0) ++choices;
    if (l.rfind("*MSPrintSchemaKeywordMap: PageKalmBrightness ", 0) == 0 && l.find(" *kalmBrightness ") != std::string::npos)
      ++maps;
  }
  // From -50 to 50 in steps of 5 there are 21 values, zero included.
  EXPECT_EQ(choices, 21);
  EXPECT_EQ(maps, 21);
  EXPECT_TRUE(has_line(text, "*kalmBrightness -50/50% dark: \"<</kalmBrightness(-50)>>pop\""));
  EXPECT_TRUE(has_line(text, "*kalmBrightness 5/110%: \"<</kalmBrightness(5)>>pop\""));
  EXPECT_TRUE(has_line(text, "*MSPrintSchemaKeywordMap: PageKalmBrightness N50 *kalmBrightness -50"));
  EXPECT_TRUE(has_line(text, "*MSPrintSchemaKeywordMap: PageKalmBrightness P0 *kalmBrightness 0"));
  // ScreenLPI from the description's 85000: lines in steps of 2 and the tenths above them
  EXPECT_TRUE(has_line(text, "*DefaultkalmScreenLPI: 86")) << "a step of 2 above 50 moves 85 to 86";
  EXPECT_TRUE(has_line(text, "*DefaultkalmScreenLPI2: 10"));
}

TEST_F(ppd_test, resolution_table_orders_merges_and_names) {
  new_config("Epson_StylusPhoto1400");
  ppdfile_class writer;
  std::string text = write("epson", prefs.get());
  // write keeps its writer to itself, so the file is written once more with a writer whose
  // resolution table can be examined.
  ASSERT_EQ(writer.write_ppd_file(prefs.get(), ppd_path("epson2").c_str()), 0);
  ASSERT_GT(writer.get_resolution_count(), 0);
  for (int e = 1; e < writer.get_resolution_count(); ++e) {
    const ppd_resolution *a = writer.get_resolution(e - 1), *b = writer.get_resolution(e);
    // Entries with equal x and y stand next to each other, and duplicate counts them up from one
    // to the next.
    if (a->x == b->x && a->y == b->y) {
      EXPECT_EQ(b->duplicate, a->duplicate + 1);
    }
    char name[64];
    // The names must differ even for equal resolutions, so duplicate is added to the x value. A
    // second entry of 600 by 600 with duplicate 1 would be named 601x600dpi, while its x stays
    // 600.
    snprintf(name, sizeof name, "%dx%ddpi", b->x + b->duplicate, b->y);
    EXPECT_STREQ(b->name, name);
  }
  // The default is an index into the same sorted table, not a quality number.
  const ppd_resolution *def = writer.get_resolution(writer.get_default_resolution());
  EXPECT_TRUE(has_line(text, std::string("*DefaultResolution: ") + def->name));
}

TEST_F(ppd_test, option_parser_splits_key_and_value) {
  ini_class list;
  ASSERT_EQ(list.create(), 0);
  ASSERT_EQ(list.add_section("Defaults"), 0);
  struct row {
    const char *text, *key, *value;
  } rows[] = {
      {"ColorModel(RGB)>>pop", "ColorModel", "RGB"},
      {"PageSize(A4)>>pop <</PageSize[595.30 841.90]>>setpagedevice", "PageSize", "A4"},
      {"copies=3", "copies", "3"},
      {"Mirror: 1", "Mirror", "1"},
      {"Name ( =value\r\n", "Name", "value"},
      {"Gamma /x", "Gamma", ""},
  };
  // The key ends at the first delimiter, and blanks or an opening parenthesis before the equals
  // sign are skipped. A value in parentheses ends at the closing one, so the PostScript after A4
  // is ignored, and line ends are cut off. Gamma /x still succeeds, but with an empty value.
  for (const row &r : rows) {
    EXPECT_EQ(qvfilter_option_parser::parse_option(nullptr, r.text, &list), 0) << r.text;
    ASSERT_EQ(list.find_item(r.key), 0) << r.text;
    EXPECT_STREQ(list.first_param(), r.value) << r.text;
  }
  EXPECT_EQ(qvfilter_option_parser::parse_option(nullptr, "", &list), RES_BAD_DATA);
  EXPECT_EQ(qvfilter_option_parser::parse_option(nullptr, "nokeyend", &list), RES_BAD_DATA);
  // A text with no delimiter after the key is refused, and nothing of it may end up in the list.
  EXPECT_NE(list.find_item("nokeyend"), 0);
  EXPECT_NE(log_text().find("qvfilter_class::parse_option: no value given"), std::string::npos);
}

TEST_F(ppd_test, postscript_markers_and_their_edge_cases) {
  new_config("HP_OfficeJetPro8600");
  int copies = prefs->get_item_value(QVI_COPIES);
  // The prefix is accepted in capitals too, and the setting may be indented by blanks. The end of
  // the setup is recognised in small letters and with indentation; what follows it is not applied.
  std::string path = write_ps(
      "%!PS-Adobe-3.0\n"
      "<</KALMMirror(1)>>pop\n"
      "   <</kalmDuplexAdjust(1)>>pop\n"
      "\t<</kalmUserColor(1)>>pop\n"
      "%%OrvantisSetting: *Copies 3\n"
      "<</quillverseBrightness(10)>>pop\n"
      "  %%endsetup\n"
      "<</kalmContrast(20)>>pop\n");
  ppdfile_class reader;
  ASSERT_EQ(reader.read_ps_file(prefs.get(), path.c_str()), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_MIRROR), 1);
  EXPECT_EQ(prefs->get_item_value(QVI_DUPLEXADJUST), 1);
  EXPECT_EQ(prefs->get_item_value(QVI_USERCOLOR), 0) << "a tab does not count as indentation";
  EXPECT_EQ(prefs->get_item_value(QVI_BRIGHTNESS), 10);
  EXPECT_EQ(prefs->get_item_value(QVI_CONTRAST), 0) << "read after the end of the setup";
  // The number of copies in the job is only written to the log, and the configuration keeps its
  // own.
  EXPECT_EQ(prefs->get_item_value(QVI_COPIES), copies);
  EXPECT_NE(log_text().find("ppdfile_class::read_ps_file: setting Copies to 3"), std::string::npos);
  EXPECT_EQ(reader.read_ps_file(prefs.get(), (root + "/missing.ps").c_str()), RES_NO_FILE);
}

TEST_F(ppd_test, apply_options_conversions) {
  new_config("HP_OfficeJetPro8600");
  // Builds the option list by hand in the section Defaults that apply_options reads. A value of
  // "-" adds the item without any parameter, which is different from an empty string.
  auto apply = [&](const std::vector<std::pair<std::string, std::string>> &items) {
    ini_class options;
    EXPECT_EQ(options.create(), 0);
    EXPECT_EQ(options.add_section("Defaults"), 0);
    for (const auto &item : items) {
      options.add_item(item.first.c_str());
      if (item.second != "-") options.add_string(item.second.c_str());
    }
    ppdfile_class applier;
    return applier.apply_options(prefs.get(), &options);
  };
  // Kept for comparison, because an unknown size is no error: the call returns 0 and leaves only a
  // log entry.
  int size = prefs->get_item_value(QVI_PAGESIZE);
  EXPECT_EQ(apply({{"PageSize", "NoSuchSize"}}), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGESIZE), size) << "an unknown size keeps the configuration's";
  EXPECT_NE(log_text().find("page size 'NoSuchSize' not offered"), std::string::npos);

  int legal = find_choice(QVI_PAGESIZE, "Legal");
  ASSERT_GE(legal, 0);
  // The keys come without the kalm prefix here. RefLight 50 is stored as 5000, in hundredths.
  EXPECT_EQ(apply({{"PageSize", "Legal"}, {"ColorModel", "Gray"}, {"Duplex", "DuplexTumble"}, {"RefLight", "50"}}), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGESIZE), legal);
  EXPECT_EQ(prefs->get_item_id(QVI_COLORMODE), 1);
  EXPECT_EQ(prefs->get_item_id(QVI_DUPLEX), 2);
  EXPECT_EQ(prefs->get_item_value(QVI_REFLIGHT), 5000);

  // The ruling is put together from whole lines and tenths: 52 and 5 give 52.5, stored in
  // thousandths as 52500. No angle is given for magenta, and it comes out as 75000.
  EXPECT_EQ(apply({{"ScreenLPI", "52"}, {"ScreenLPI2", "5"}, {"ScreenLPIMagenta", "x"}, {"ScreenSeparation", "2"}}), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENLPI_K), 52500);
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENLPI_C), 50000) << "absent: the default ruling";
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENANGLE_M), 75000);
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENSEPARATIONBIT1), 1);
  // While 2 sets the item of bit 1, the value 7 is not taken as bits 0 to 2: all four items are
  // cleared. An option without a parameter, prettyprint here, ends up as 0.
  EXPECT_EQ(apply({{"ScreenSeparation", "7"}, {"prettyprint", "-"}, {"AutorotateOnRoll", "0"}}), 0);
  // Relies on the four separation items having consecutive numbers.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(prefs->get_item_value(QVI_SCREENSEPARATIONBIT0 + i), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_PRETTY_PRINT), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_AUTOROTATE), 0);

  ini_class empty;
  ASSERT_EQ(empty.create(), 0);
  ppdfile_class applier;
  // The list has no section Defaults, which is refused, unlike a list with unknown values.
  EXPECT_EQ(applier.apply_options(prefs.get(), &empty), RES_BAD_DATA);
}

TEST_F(ppd_test, resolution_values_select_the_nth_quality) {
  new_config("HP_OfficeJetPro8600");
  int count = prefs->get_itemval_count(QVI_QUALITY);
  ASSERT_GT(count, 0);
  // the qualities with each x/y pair, in order
  std::vector<std::pair<int, int>> dpi;
  for (int q = 0; q < count; ++q) {
    // The x and y resolution are read through the selected quality, so each quality has to be
    // selected first.
    prefs->set_item_value(QVI_QUALITY, q);
    dpi.push_back({prefs->get_item_value(QVI_DPI_X), prefs->get_item_value(QVI_DPI_Y)});
  }
  for (int q = 0; q < count; ++q) {
    // k is the number of earlier qualities with the same resolution. If qualities 0 and 2 were
    // both 600x600, quality 2 would get k = 1 and be asked for as 600x600dpi_1 or as 600x600x1dpi.
    int k = 0;
    for (int p = 0; p < q; ++p)
      if (dpi[p] == dpi[q]) ++k;
    for (const char *form : {"%dx%ddpi_%d", "%dx%dx%ddpi"}) {
      char value[64];
      snprintf(value, sizeof value, form, dpi[q].first, dpi[q].second, k);
      ini_class options;
      ASSERT_EQ(options.create(), 0);
      options.add_section("Defaults");
      options.add_item("Resolution");
      options.add_string(value);
      // Starts from a neighbouring quality, so that with more than one quality an option without
      // effect would be noticed.
      prefs->set_item_value(QVI_QUALITY, (q + 1) % count);
      ppdfile_class applier;
      applier.apply_options(prefs.get(), &options);
      EXPECT_EQ(prefs->get_item_value(QVI_QUALITY), q) << value;
    }
  }
  int before = prefs->get_item_value(QVI_QUALITY);
  ini_class options;
  ASSERT_EQ(options.create(), 0);
  options.add_section("Defaults");
  options.add_item("Resolution");
  options.add_string("333x333dpi");
  ppdfile_class applier;
  applier.apply_options(prefs.get(), &options);
  // A resolution that no quality has leaves the selected quality as it was.
  EXPECT_EQ(prefs->get_item_value(QVI_QUALITY), before);
}

TEST_F(ppd_test, option_string_entries) {
  new_config("HP_OfficeJetPro8600");
  // These values fall between the choices, so the option string has to round them like the PPD
  // defaults do. The ruling 52500 splits into 52 and 5 tenths; the angle 47500 splits into 45 and
  // 25 tenths, since its whole part goes in steps of 5.
  prefs->set_item_value(QVI_BRIGHTNESS, 7);
  prefs->set_item_value(QVI_SHADOWS, -16);
  prefs->set_item_value(QVI_SCREENLPI_K, 52500);
  prefs->set_item_value(QVI_SCREENANGLE_K, 47500);
  ppdfile_class writer;
  std::string options = writer.get_cups_options(prefs.get());
  ASSERT_EQ(options.rfind(" -o PageSize='", 0), 0u) << options;
  // Some entries end with a blank on purpose: without it, kalmBrightness=5 would also be found in
  // kalmBrightness=50.
  for (const char *entry : {" -o kalmBrightness=5 ", " -o kalmShadows=-20", " -o kalmRefLight=65",
                            " -o kalmColorModel='RGB'", " -o InputSlot='", " -o OutputBin='", " -o kalmCartridgeType='",
                            " -o MediaType='", " -r prettyprint", " -o kalmScreenLPI=52 ", " -o kalmScreenLPI2=5 ",
                            " -o kalmScreenAngle=45 ", " -o kalmScreenAngle2=25 ",
                            " -r media -r Duplex -r orientation-requested"})
    EXPECT_NE(options.find(entry), std::string::npos) << entry << "\n" << options;
  EXPECT_EQ(options.find("Resolution=''"), std::string::npos);

  // one paper, one feed, one tray: no such entries
  new_config("Image_TIFF");
  ppdfile_class image;
  std::string plain = image.get_cups_options(prefs.get());
  for (const char *entry : {"MediaType", "InputSlot", "OutputBin"})
    EXPECT_EQ(plain.find(entry), std::string::npos) << entry << "\n" << plain;
}

// The PPD library marks chosen options and emits their code into a job's setup; the job
// read back sets the same item values.
TEST_F(ppd_test, a_job_with_the_ppd_code_reads_back_into_the_same_items) {
  new_config("HP_OfficeJetPro8600");
  std::string text = write("hp", prefs.get());
  ppd_file_t *ppd = ppdOpenFile(ppd_path("hp").c_str());
  ASSERT_NE(ppd, nullptr);
  // The defaults are marked first, so that each option has a choice, and the marks below then
  // replace some of them.
  ppdMarkDefaults(ppd);
  struct mark {
    const char *option, *choice;
  } marks[] = {
      {"PageSize", "Legal"},          {"MediaType", "HPPremiumInkjetPaper_0"}, {"InputSlot", "Tray2"},
      {"OutputBin", "Face-upTray"},   {"Duplex", "DuplexTumble"},             {"kalmColorModel", "Gray"},
      {"kalmDithering", "OrderedCoarse"}, {"kalmMirror", "1"},                {"kalmBrightness", "10"},
      {"kalmShadows", "-20"},         {"kalmIntent", "saturation_1"},          {"kalmRefLight", "50"},
      {"kalmScreenLPI", "52"},        {"kalmScreenLPI2", "5"},                 {"kalmAdjustC", "-15"},
      {"kalmPreview", "0"},           {"kalmScreenmode", "2"},                 {"kalmInklimitK", "-20"},
  };
  for (const mark &m : marks) {
    // The option and choice are looked up first, so a keyword that the writer no longer produces
    // is reported by name.
    ASSERT_NE(ppdFindChoice(ppdFindOption(ppd, m.option), m.choice), nullptr) << m.option << " " << m.choice;
    ppdMarkOption(ppd, m.option, m.choice);
  }
  // the second quality with the resolution of Best, when there is one, else Best itself
  ppd_option_t *resolution = ppdFindOption(ppd, "Resolution");
  ASSERT_NE(resolution, nullptr);
  // A combination that the PPD's own constraints forbid would make the round trip meaningless.
  EXPECT_EQ(ppdConflicts(ppd), 0);
  // The PPD library returns an allocated string, which the caller has to free; the job keeps a
  // copy of it.
  char *setup = ppdEmitString(ppd, PPD_ORDER_ANY, 0.0f);
  ASSERT_NE(setup, nullptr);
  std::string job = std::string("%!PS-Adobe-3.0\n%%BeginSetup\n") + setup + "%%EndSetup\nshowpage\n";
  free(setup);
  ppdClose(ppd);

  // a new configuration of the same model, then the job
  new_config("HP_OfficeJetPro8600");
  ppdfile_class reader;
  ASSERT_EQ(reader.read_ps_file(prefs.get(), write_ps(job).c_str()), 0) << job;
  EXPECT_EQ(std::string(prefs->get_itemval_string(QVI_PAGESIZE, prefs->get_item_value(QVI_PAGESIZE), 0)), "Legal");
  EXPECT_EQ(std::string(prefs->get_itemval_string(QVI_PAPER, prefs->get_item_value(QVI_PAPER), 0)),
            "HP Premium Inkjet Paper");
  EXPECT_EQ(std::string(prefs->get_itemval_string(QVI_FEED, prefs->get_item_value(QVI_FEED), 0)), "Tray 2");
  EXPECT_EQ(std::string(prefs->get_itemval_string(QVI_TRAY, prefs->get_item_value(QVI_TRAY), 0)), "Face-up Tray");
  // DuplexTumble is compared by its id and not by its position, which depends on the choices a
  // model offers.
  EXPECT_EQ(prefs->get_item_id(QVI_DUPLEX), 2);
  EXPECT_EQ(prefs->get_item_id(QVI_COLORMODE), 1);
  EXPECT_EQ(prefs->get_item_id(QVI_DITHERING), 2);
  EXPECT_EQ(prefs->get_item_value(QVI_MIRROR), 1);
  EXPECT_EQ(prefs->get_item_value(QVI_BRIGHTNESS), 10);
  EXPECT_EQ(prefs->get_item_value(QVI_SHADOWS), -20);
  EXPECT_EQ(prefs->get_item_value(QVI_INTENT), 4);
  // The scaled items have to come back in their stored units: 50 as 5000, and the ruling of 52 and
  // 5 tenths as 52500.
  EXPECT_EQ(prefs->get_item_value(QVI_REFLIGHT), 5000);
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENLPI_K), 52500);
  EXPECT_EQ(prefs->get_item_value(QVI_INTENSITY_C), -15);
  EXPECT_EQ(prefs->get_item_id(QVI_PREVIEW), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENMODE), 2);
  EXPECT_EQ(prefs->get_item_value(QVI_LIMIT_K), -20);

  // the option string of that configuration names the same choices
  ppdfile_class strings;
  // This closes the circle: item values read from a job must give the same keywords again. Duplex
  // appears here under the standard option sides, where tumble is the short edge.
  std::string options = strings.get_cups_options(prefs.get());
  for (const char *entry : {" -o PageSize='Legal'", " -o MediaType='HPPremiumInkjetPaper_0'", " -o InputSlot='Tray2'",
                            " -o kalmColorModel='Gray'", " -o kalmBrightness=10 ", " -o sides='two-sided-short-edge'",
                            " -o kalmScreenLPI=52 ", " -o kalmScreenLPI2=5 ", " -o kalmIntent='saturation_1'"})
    EXPECT_NE(options.find(entry), std::string::npos) << entry << "\n" << options;
}

// every quality of a sample reached through its resolution choice in the PPD
TEST_F(ppd_test, each_resolution_choice_reads_back_into_its_quality) {
  new_config("Epson_StylusPhoto1400");
  ppdfile_class writer;
  std::string text = write("epson", prefs.get());
  ASSERT_EQ(writer.write_ppd_file(prefs.get(), ppd_path("epson").c_str()), 0);
  for (int e = 0; e < writer.get_resolution_count(); ++e) {
    const ppd_resolution *r = writer.get_resolution(e);
    // only the resolutions that the configuration's ink and paper offer
    int base = prefs->get_item_id(QVI_PAPERBASE), cartridge = prefs->get_item_id(QVI_CARTRIDGE);
    // An entry marked for PPD_ANY_PAPER fits whichever paper is selected, but the cartridge must
    // match too. Paper and cartridge are read again in each round, after the previous job has been
    // applied.
    if (!(r->papers[base] || r->papers[PPD_ANY_PAPER]) || !r->cartridges[cartridge]) continue;
    std::string job = std::string("%!PS\n<</kalmResolution(") + r->name + ")>>pop\n";
    ppdfile_class reader;
    ASSERT_EQ(reader.read_ps_file(prefs.get(), write_ps(job).c_str()), 0);
    // The entry's own x is compared and not the number in its name, which is higher for a repeated
    // resolution. The reader has to undo that shift.
    EXPECT_EQ(prefs->get_item_value(QVI_DPI_X), r->x) << r->name;
    EXPECT_EQ(prefs->get_item_value(QVI_DPI_Y), r->y) << r->name;
  }
}

// Variants of a small sample description, each written without a configuration and
// checked by cupstestppd.
TEST_F(ppd_test, description_variants) {
  const std::string base = orvtest::read_file(install_dir() + "/printers/Image_TIFF.qvp");
  // In each row the first occurrence of from is replaced by to, which makes the variant. The
  // strings in present must be complete lines of the PPD, those in absent must not start any line.
  // The last two strings name groups by single letters that have to be on or off. Sizes are in
  // thousandths of an inch and the PPD has points: 8268 * 72 / 1000 is 595.296, written as 595.30.
  struct row {
    const char *name, *from, *to;
    std::vector<std::string> present, absent;
    const char *groups_on, *groups_off;
  } rows[] = {
      // the size at index 0 is never offered, and the default is always an offered size
      {"size0_default", "Pagesize=1", "Pagesize=0", {"*DefaultPageSize: A4", "*DefaultPageRegion: A4"},
       {"*PageSize Custom/", "*PaperDimension Custom/"},
       "RBDCYIPSW", ""},
      // two feeds whose labels give one keyword stay apart
      {"same_feed", "[Tray0]", "[Feed1]\nName=\"File\"\nParam=1\n\n[Tray0]",
       {"*InputSlot File/File: \"<</kalmInputSlot(File)>>pop <</MediaPosition 0>>setpagedevice\"",
        "*InputSlot File$1/File: \"<</kalmInputSlot(File$1)>>pop <</MediaPosition 1>>setpagedevice\""},
       {},
       "", ""},
      // points with two decimals, negative margins included
      {"margins", "Size=8268,11693\nMargins=0,0,0,0", "Size=8268,11693\nMargins=-100,0,0,0",
       {"*ImageableArea A4/A4: \"-7.19 0.00 595.30 841.90\"", "*PaperDimension A4/A4: \"595.30 841.90\""},
       {},
       "", ""},
      // one duplex entry: no duplex option; two: the option
      {"one_duplex", "", "", {}, {"*OpenUI *Duplex/"}, "", ""},
      {"two_duplex", "[Duplex0]\nName=\"Off\"", "[Duplex0]\nName=\"Off\"\n\n[Duplex1]\nName=\"Long\"",
       {"*DefaultDuplex: None",
        "*Duplex DuplexNoTumble/Long: \"<</kalmDuplex(DuplexNoTumble)>>pop <</Duplex true /Tumble false>>setpagedevice\""},
       {},
       "", ""},
      // the description's own GUI: small letters win over capitals
      {"oem_gui", "[Feed0]", "[GUI]\nMode=OEMtest\nFlags=RbCs\nLabel=\"Test (GUI)\"\nIcon=t.png\nInkfactor=0.5\nInkunit=ml\n\n[Feed0]",
       {"*DefaultkalmGuiMode: OEMtest", "*DefaultkalmGuiFlags: RbCs",
        "*kalmGuiLabel TestGUI: \"<</kalmGuiLabel(Test \\(GUI\\))>>pop\""},
       {"*OpenGroup: Screenprinting/", "*OpenUI *kalmBrightness/"},
       "RC", "BDYIPSW"},
      {"oem_gui_both", "[Feed0]", "[GUI]\nMode=oem\nFlags=cCRW\nLabel=L\nIcon=i\nInkfactor=1\nInkunit=u\n\n[Feed0]", {}, {"*kalmColorModel GrayPhoto/"}, "RW", "C"},
  };
  for (const row &r : rows) {
    std::string text = base;
    // An empty from leaves the description unchanged, as in the row with a single duplex entry.
    if (*r.from) {
      size_t at = text.find(r.from);
      ASSERT_NE(at, std::string::npos) << r.name;
      text.replace(at, strlen(r.from), r.to);
    }
    // Every variant is a model of its own in the printers folder. prefs need not be opened again,
    // since the writer gets the name and no configuration.
    std::string model = std::string("Test_") + r.name;
    orvtest::write_file(install_dir() + "/printers/" + model + ".qvp", text);
    ppdfile_class writer;
    ASSERT_EQ(writer.write_ppd_file_internal(model.c_str(), ppd_path(model).c_str()), 0) << r.name << log_text();
    std::string ppd = orvtest::read_file(ppd_path(model));
    for (const std::string &line : r.present) EXPECT_TRUE(has_line(ppd, line)) << r.name << ": " << line;
    for (const std::string &start : r.absent) EXPECT_FALSE(has_line_starting(ppd, start)) << r.name << ": " << start;
    // Checks the writer's own state letter by letter. For the flags RbCs, the groups R and C are
    // on and B and S are off.
    for (const char *g = r.groups_on; *g; ++g) EXPECT_EQ(writer.get_group(*g), 1) << r.name << " " << *g;
    for (const char *g = r.groups_off; *g; ++g) EXPECT_EQ(writer.get_group(*g), 0) << r.name << " " << *g;
    int status = 0;
    std::string report = run("cupstestppd -I filters -W none '" + ppd_path(model) + "'", &status);
    EXPECT_EQ(status, 0) << r.name << "\n" << report;
  }
}

// Two feeds of one label: the job's "$1" keyword selects the second
TEST_F(ppd_test, a_repeated_choice_keyword_selects_its_own_choice) {
  std::string text = orvtest::read_file(install_dir() + "/printers/Image_TIFF.qvp");
  // 7 is the length of [Tray0], which the inserted text repeats at its end so that the tray
  // section stays.
  text.replace(text.find("[Tray0]"), 7, "[Feed1]\nName=\"File\"\nParam=1\n\n[Tray0]");
  orvtest::write_file(install_dir() + "/printers/Image_TIFF.qvp", text);
  // The first prefs was opened in SetUp, before the description was changed. It is replaced so
  // that the second feed is known.
  prefs.reset(new prefs_class());
  ASSERT_EQ(prefs->open(1, 0, 0), 0);
  new_config("Image_TIFF");
  ASSERT_EQ(prefs->get_itemval_count(QVI_FEED), 2);
  std::string ppd = write("tiff", prefs.get());
  ASSERT_TRUE(has_line_starting(ppd, "*InputSlot File$1/"));
  ppdfile_class reader;
  ASSERT_EQ(reader.read_ps_file(prefs.get(), write_ps("<</kalmInputSlot(File$1)>>pop\n").c_str()), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_FEED), 1);
  // The second job goes back to the plain keyword with the same reader, so the first feed must be
  // selected again and not merely left over as a default.
  ASSERT_EQ(reader.read_ps_file(prefs.get(), write_ps("<</kalmInputSlot(File)>>pop\n").c_str()), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_FEED), 0);
}

// The description's disc size is offered, and so are custom sizes within the limits of
// its custom size entry where the printer takes them (2 to 13 in wide and 5 to 1200 in
// long on the sample Epson); a printer without custom sizes offers none.
TEST_F(ppd_test, disc_and_custom_sizes_are_offered_where_the_printer_takes_them) {
  ppdfile_class writer;
  ASSERT_EQ(writer.write_ppd_file_internal("Epson_StylusPhoto1400", ppd_path("epson").c_str()), 0);
  std::string text = orvtest::read_file(ppd_path("epson"));
  int status = 0;
  std::string report = run("cupstestppd -I filters -W none '" + ppd_path("epson") + "'", &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_NE(text.find("*PageSize CD-DVD12cm/"), std::string::npos) << text.substr(text.find("*OpenUI *PageSize"), 3000);
  EXPECT_NE(text.find("*PaperDimension CD-DVD12cm/"), std::string::npos);
  // The five parameters are on the stack, width and height lowest. Three pops remove the others;
  // the open dictionary, the key and the open array then lie above the two, and 5 -2 roll brings
  // them to the top. With 612 792 0 0 0 the page size becomes [612 792]. The limits are inches
  // times 72: 2 and 13 give 144 and 936, 5 and 1200 give 360 and 86400.
  for (const char *line : {"*CustomPageSize True: \"pop pop pop <</PageSize [5 -2 roll] /ImagingBBox null>>setpagedevice\"",
                           "*ParamCustomPageSize Width: 1 points 144.00 936.00",
                           "*ParamCustomPageSize Height: 2 points 360.00 86400.00", "*MaxMediaWidth: \"936.00\"",
                           "*HWMargins: 9.00 9.00 9.00 0.00"})
    EXPECT_TRUE(has_line(text, line)) << line;
  // the custom size is no named size of its own
  EXPECT_EQ(text.find("*PaperDimension Custom"), std::string::npos);
  // The same writer is used again, so nothing of the custom size of the first printer may carry
  // over into the second file.
  ASSERT_EQ(writer.write_ppd_file_internal("Canon_SELPHY_CP1300", ppd_path("selphy").c_str()), 0);
  EXPECT_EQ(orvtest::read_file(ppd_path("selphy")).find("*CustomPageSize"), std::string::npos);
}

}  // namespace
