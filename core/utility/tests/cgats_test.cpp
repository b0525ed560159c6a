// test-labels: cgats
// The CGATS readers on real files: ArgyllCMS's reference files, files its targen, fakeread
// and spec2cie write from a synthetic chart, and icc-profiles-free's characterisation sets;
// spectral data integrated like spec2cie; the measurement utility's reader with its chart
// tables and data file; and the XHTML accuracy report checked by xmllint.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/utility/cgats.h"
#include "core/utility/cmmtarget.h"
#include "core/config/prefs.h"
#include "core/config/tests/prefs_fixture.h"
#include "core/os/core.h"
#include "core/os/ini.h"

namespace {

const char *kArgyllRef = "/usr/share/color/argyll/ref/";
const char *kIccFree = "/usr/share/color/icc/";

// A CGATS file as the test reads it, independently of the readers: the data rows by
// field name (split at white space).
struct table {
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> rows;
  int sets = 0;
  double value(size_t row, const std::string &name) const {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i] == name) return atof(rows[row][i].c_str());
    ADD_FAILURE() << "no field " << name;
    return 0;
  }
};

table read_table(const std::string &text) {
  table t;
  std::istringstream in(text);
  std::string line;
  int state = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    if (w.empty()) continue;
    if (w[0] == "NUMBER_OF_SETS") t.sets = atoi(w[1].c_str());
    if (w[0] == "BEGIN_DATA_FORMAT") state = 1;
    else if (w[0] == "BEGIN_DATA") state = 2;
    else if (w[0] == "END_DATA_FORMAT" || w[0] == "END_DATA") state = 0;
    else if (state == 1) t.fields.insert(t.fields.end(), w.begin(), w.end());
    else if (state == 2) t.rows.push_back(w);
  }
  return t;
}

class cgats_test : public prefstest::prefs_test {
 protected:
  std::string path(const std::string &name) const { return config_dir() + "/" + name; }
  std::string write(const std::string &name, const std::string &text) {
    orvtest::write_file(path(name), text);
    return path(name);
  }
  // runs an outside tool; its output lands in the log of the failure
  void run(const std::string &command) {
    const std::string out = path("tool.txt");
    ASSERT_EQ(system((command + " >'" + out + "' 2>&1").c_str()), 0) << command << "\n" << orvtest::read_file(out);
  }
};

bool exists(const std::string &file) {
  FILE *f = fopen(file.c_str(), "rb");
  if (f) fclose(f);
  return f != nullptr;
}

std::string crlf(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// every patch's measured XYZ against the file's values, on the reader's times-10 scale
void expect_xyz_of_file(const cgats_file &reader, const table &t, const std::string &what) {
  ASSERT_EQ(reader.get_patch_count(), static_cast<int>(t.rows.size())) << what;
  const char *names[3] = {"XYZ_X", "XYZ_Y", "XYZ_Z"};
  for (size_t i = 0; i < t.rows.size(); ++i)
    for (int k = 0; k < 3; ++k)
      ASSERT_NEAR(reader.get_patches()[i].xyz[k], t.value(i, names[k]) * 10, 0.5 + 1e-9) << what << " " << i;
}

TEST_F(cgats_test, argyll_reference_files_and_a_fakeread_chart_are_read_with_any_line_ends) {
  ASSERT_TRUE(exists(std::string(kArgyllRef) + "ColorChecker.ti2")) << "argyll-ref is not installed";
  // RGB test charts of ArgyllCMS's reference folder: spaces, tabs, trailing tabs, XYZ
  // before RGB
  for (const char *name : {"ColorCheckerDC.ti2", "ColorCheckerSG.ti2", "i1_RGB_Scan_1.4.ti2",
                           "CMP_Digital_Target-4.cie", "ccxx.ti1"}) {
    const std::string file = std::string(kArgyllRef) + name;
    const std::string text = orvtest::read_file(file);
    const table t = read_table(text);
    ASSERT_GT(t.sets, 0) << name;
    cgats2 reader;
    ASSERT_EQ(reader.open(file.c_str()), 0) << name << log_text();
    expect_xyz_of_file(reader, t, name);
    // ArgyllCMS's device values are percent
    EXPECT_EQ(reader.get_patches()[0].rgb[0], static_cast<int>(t.value(0, "RGB_R") * 2.55 + 0.5)) << name;
    // the same file with CR LF line ends reads alike
    cgats2 again;
    ASSERT_EQ(again.open(write("crlf.txt", crlf(text)).c_str()), 0) << name;
    expect_xyz_of_file(again, t, std::string(name) + " (CR LF)");
  }
  // ColorChecker.ti2 announces 9 fields and names 8: the counts are checked
  cgats2 miscounted;
  EXPECT_EQ(miscounted.open((std::string(kArgyllRef) + "ColorChecker.ti2").c_str()), RES_BAD_DATA);
  EXPECT_NE(log_text().find("DATA_FORMAT doesn't contain correct number of fields 8 != 9"), std::string::npos);
  // a synthetic chart of targen, measured by fakeread through the sRGB profile
  run("cd '" + config_dir() + "' && targen -v0 -d2 -f40 chart && fakeread " + kIccFree + "sRGB.icc chart");
  const std::string ti3 = path("chart.ti3");
  cgats2 reader;
  ASSERT_EQ(reader.open(ti3.c_str()), 0) << log_text();
  expect_xyz_of_file(reader, read_table(orvtest::read_file(ti3)), "fakeread");
  EXPECT_EQ(reader.get_patch_count(), 40);
}

TEST_F(cgats_test, characterisation_sets_with_cr_lf_are_parsed_to_their_cmyk_refusal) {
  // FOGRA's sets are CMYK with CR LF line ends: the import reads every line and refuses
  // them for their colour model, not for their form
  for (const char *name : {"FOGRA39L.ti3", "FOGRA29L.ti3", "TR002.ti3"}) {
    const std::string file = std::string(kIccFree) + name;
    ASSERT_TRUE(exists(file)) << "icc-profiles-free is not installed";
    cgats2 reader;
    EXPECT_EQ(reader.open(file.c_str()), RES_BAD_DATA) << name;
    EXPECT_NE(log_text().find("DATA_FORMAT doesn't contain RGB entries"), std::string::npos) << name;
  }
}

// Reflectance spectra (0..1, 380 to 730 nm in 10 nm steps) shaped like those of printed
// inks: a white, the process colours and their overprints as products of smooth edges,
// a grey and a black.
std::vector<std::vector<double>> spectra() {
  auto rise = [](double nm, double at, double width) { return 1 / (1 + exp(-(nm - at) / width)); };
  auto cyan = [&](double nm) { return 1 - 0.9 * rise(nm, 585, 18); };
  auto magenta = [&](double nm) { return 1 - 0.9 * (rise(nm, 490, 12) - rise(nm, 600, 12)); };
  auto yellow = [&](double nm) { return 0.1 + 0.9 * rise(nm, 500, 10); };
  std::vector<std::function<double(double)>> inks = {
      [](double) { return 1.0; },
      cyan,
      magenta,
      yellow,
      [&](double nm) { return cyan(nm) * magenta(nm); },
      [&](double nm) { return magenta(nm) * yellow(nm); },
      [&](double nm) { return cyan(nm) * yellow(nm); },
      [](double) { return 0.5; },
      [](double) { return 0.03; },
  };
  std::vector<std::vector<double>> out;
  for (const auto &ink : inks) {
    std::vector<double> s;
    for (int nm = 380; nm <= 730; nm += 10) s.push_back(0.9 * ink(nm));
    out.push_back(s);
  }
  return out;
}

// The spectra in ArgyllCMS's form (percent) at the given steps, spec2cie's XYZ of them
// under D50 and D65, and the same spectra in the readers' forms.
struct spectral_files {
  std::string argyll10, argyll20, imported, measured;
};

spectral_files spectral_texts(const std::vector<std::vector<double>> &sp) {
  spectral_files f;
  const std::string head = "CTI3\nDEVICE_CLASS \"OUTPUT\"\nCOLOR_REP \"RGB_XYZ\"\nSPECTRAL_NORM \"100.0\"\n";
  f.argyll10 = head + "SPECTRAL_BANDS \"36\"\nSPECTRAL_START_NM \"380.0\"\nSPECTRAL_END_NM \"730.0\"\n"
                      "NUMBER_OF_FIELDS 40\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B";
  f.argyll20 = head + "SPECTRAL_BANDS \"16\"\nSPECTRAL_START_NM \"400.0\"\nSPECTRAL_END_NM \"700.0\"\n"
                      "NUMBER_OF_FIELDS 20\nBEGIN_DATA_FORMAT\nSAMPLE_ID RGB_R RGB_G RGB_B";
  f.imported = "CGATS.17\nNUMBER_OF_FIELDS 39\nBEGIN_DATA_FORMAT\nRGB_R RGB_G RGB_B";
  f.measured = "CGATS.17\nNUMBER_OF_FIELDS 27\nBEGIN_DATA_FORMAT\n"
               "PATCH_COL PATCH_ROW D_RED D_GREEN D_BLUE LAB_L LAB_A LAB_B XYZ_X XYZ_Y XYZ_Z";
  auto in20 = [](int nm) { return nm >= 400 && nm <= 700 && nm % 20 == 0; };
  for (int nm = 380; nm <= 730; nm += 10) {
    f.argyll10 += " SPEC_" + std::to_string(nm);
    f.imported += " nm" + std::to_string(nm);
    if (in20(nm)) {
      f.argyll20 += " SPEC_" + std::to_string(nm);
      f.measured += " SPECTRAL_" + std::to_string(nm);
    }
  }
  const std::string sets = "\nEND_DATA_FORMAT\nNUMBER_OF_SETS " + std::to_string(sp.size()) + "\nBEGIN_DATA\n";
  for (std::string *t : {&f.argyll10, &f.argyll20, &f.imported, &f.measured}) *t += sets;
  char number[32];
  for (size_t i = 0; i < sp.size(); ++i) {
    f.argyll10 += std::to_string(i + 1) + " 50 50 50";
    f.argyll20 += std::to_string(i + 1) + " 50 50 50";
    f.imported += "128 128 128";
    f.measured += "A " + std::to_string(i + 1) + " 0 0 0 0 0 0 1 1 1";
    for (size_t j = 0; j < sp[i].size(); ++j) {
      const int nm = 380 + 10 * static_cast<int>(j);
      snprintf(number, sizeof number, " %.4f", sp[i][j] * 100);
      f.argyll10 += number;
      if (in20(nm)) f.argyll20 += number;
      snprintf(number, sizeof number, " %.6f", sp[i][j]);
      f.imported += number;
      if (in20(nm)) f.measured += number;
    }
    for (std::string *t : {&f.argyll10, &f.argyll20, &f.imported, &f.measured}) *t += "\n";
  }
  for (std::string *t : {&f.argyll10, &f.argyll20, &f.imported, &f.measured}) *t += "END_DATA\n";
  return f;
}

TEST_F(cgats_test, spectra_integrate_like_argyll_spec2cie) {
  const auto sp = spectra();
  const spectral_files f = spectral_texts(sp);
  write("s10.ti3", f.argyll10);
  write("s20.ti3", f.argyll20);
  run("cd '" + config_dir() +
      "' && spec2cie -i D50 s10.ti3 d50.ti3 && spec2cie -i D65 s10.ti3 d65.ti3 && spec2cie -i D65 s20.ti3 m65.ti3");
  const table d50 = read_table(orvtest::read_file(path("d50.ti3")));
  const table d65 = read_table(orvtest::read_file(path("d65.ti3")));
  const table m65 = read_table(orvtest::read_file(path("m65.ti3")));
  ASSERT_EQ(d50.rows.size(), sp.size());
  ASSERT_EQ(m65.rows.size(), sp.size());

  cgats2 import;
  ASSERT_EQ(import.open(write("imported.txt", f.imported).c_str()), 0) << log_text();
  cgats meter;
  ASSERT_EQ(meter.open(write("measured.txt", f.measured).c_str()), 0) << log_text();
  // within 0.01 of white's Y of 1: 1 on spec2cie's scale of 100, 10 on the readers'; the
  // measurement reader is held to what spec2cie makes of the same 20 nm samples
  const char *names[3] = {"XYZ_X", "XYZ_Y", "XYZ_Z"};
  double worst_import = 0, worst_meter = 0;
  for (size_t i = 0; i < sp.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const double x50 = d50.value(i, names[k]) * 10, x65 = d65.value(i, names[k]) * 10;
      worst_import = std::max({worst_import, std::fabs(import.get_patches()[i].xyz[k] - x50),
                               std::fabs(import.get_patches()[i].xyz_d65[k] - x65)});
      worst_meter = std::max(worst_meter, std::fabs(meter.get_patches()[i].xyz_d65[k] - m65.value(i, names[k]) * 10));
    }
  EXPECT_LE(worst_import, 10.0);
  EXPECT_LE(worst_meter, 10.0);
  printf("largest difference to spec2cie (readers' scale, white Y = 1000): import %.2f, measurement %.2f\n",
         worst_import, worst_meter);
  // spec2cie's own output, with its XYZ and spectral fields, is read with its XYZ
  cgats2 argyll_out;
  ASSERT_EQ(argyll_out.open(path("d50.ti3").c_str()), 0) << log_text();
  expect_xyz_of_file(argyll_out, d50, "spec2cie");
}

// A measurement file of the colour-measurement utility with the given XYZ per patch.
std::string measurement(const std::vector<std::array<double, 3>> &xyz, const char *eol = "\n") {
  std::string text = std::string("CGATS.17") + eol + "NUMBER_OF_FIELDS 27" + eol + "BEGIN_DATA_FORMAT" + eol +
                     "PATCH_COL PATCH_ROW D_RED D_GREEN D_BLUE LAB_L LAB_A LAB_B XYZ_X XYZ_Y XYZ_Z";
  for (int nm = 400; nm <= 700; nm += 20) text += " SPECTRAL_" + std::to_string(nm);
  text += std::string(eol) + "END_DATA_FORMAT" + eol + "NUMBER_OF_SETS " + std::to_string(xyz.size()) + eol +
          "BEGIN_DATA" + eol;
  char row[160];
  for (size_t i = 0; i < xyz.size(); ++i) {
    snprintf(row, sizeof row, "%zu 1 0 0 0 0 0 0 %.4f %.4f %.4f", i + 1, xyz[i][0], xyz[i][1], xyz[i][2]);
    text += row;
    for (int j = 0; j < 16; ++j) text += " 0.5";
    text += eol;
  }
  return text + "END_DATA" + eol;
}

TEST_F(cgats_test, measurement_reader_selects_its_chart_and_writes_the_data_file) {
  std::vector<std::array<double, 3>> white(5, {96.422, 100, 82.521});
  // CR LF: the last field name keeps no carriage return, so the file reads
  cgats meter;
  ASSERT_EQ(meter.open(write("m.txt", measurement(white, "\r\n")).c_str()), 0) << log_text();
  ASSERT_EQ(meter.get_chart_table_size(), 450);
  EXPECT_EQ(meter.get_patches()[0].xyz[1], 1000);
  // a flat 0.5 spectrum is half a white under D65 and D80 (the steps outside 400..700
  // count as 0)
  EXPECT_NEAR(meter.get_patches()[0].xyz_d65[1], 500, 10);
  const std::string out = path("hpzp.qvd");
  ASSERT_EQ(meter.write_hpzp_datafile(out.c_str(), "ID-42"), 0);
  ini_class ini;
  ASSERT_EQ(ini.open(out.c_str()), 0);
  ASSERT_STREQ(ini.first_section(), "Orvantis_Profile");
  ASSERT_STREQ(ini.next_section(), "HPZP");
  EXPECT_STREQ(ini.getitemstring("Name"), "automatic measurement");
  EXPECT_STREQ(ini.getitemstring("IDstring"), "ID-42");
  ASSERT_EQ(ini.find_item("Data0"), 0);
  // the first patch of the 450-patch table: K 0, C 255, M 162, Y 105, 0, 0, flag 1
  EXPECT_EQ(std::string(ini.first_param()).substr(0, 14), "00ffa269000001");
  ini.close();

  // a measurement of the printed "hpzprofile" chart is read against the chart printer's
  // own table: the reader's patch i is the chart's patch i, for both table sizes
  for (const int sets : {1000, 1001}) {
    const int wide = sets > 1000;
    std::vector<cmmtarget_patch> printed(1014);
    const int size = cmmtarget::profile_table('Z', wide, printed.data(), static_cast<int>(printed.size()));
    ASSERT_EQ(size, wide ? 1014 : 450);
    std::vector<std::array<double, 3>> patches(static_cast<size_t>(sets), {50, 50, 50});
    cgats reader;
    ASSERT_EQ(reader.open(write("n.txt", measurement(patches)).c_str()), 0);
    ASSERT_EQ(reader.get_chart_table_size(), size) << sets;
    for (int i = 0; i < size; ++i) {
      const chart_patch_record &r = reader.get_chart_table()[i];
      const int16_t *v = printed[static_cast<size_t>(i)].v;
      ASSERT_EQ((std::array<int, 7>{r.k, r.c, r.m, r.y, r.extra1, r.extra2, r.flag}),
                (std::array<int, 7>{v[0], v[1], v[2], v[3], v[4], v[5], v[6]}))
          << sets << " patch " << i;
    }
  }
  // more patches than the chart has are no measurement of it
  std::vector<std::array<double, 3>> many(460, {50, 50, 50});
  cgats reader;
  ASSERT_EQ(reader.open(write("many.txt", measurement(many)).c_str()), 0);
  EXPECT_EQ(reader.write_hpzp_datafile(out.c_str(), "x"), RES_BAD_DATA);
}

TEST_F(cgats_test, measurement_reader_refusals) {
  std::vector<std::array<double, 3>> two(2, {50, 50, 50});
  const std::string good = measurement(two);
  struct {
    const char *what;
    std::string text;
    int result;
    const char *log;
  } cases[] = {
      {"missing name", [&] {
         std::string t = good;
         return t.replace(t.find("SPECTRAL_520"), 12, "SPECTRAL_525");
       }(),
       -999, "cgats::open: DATA_FORMAT doesn't contain SPECTRAL_520"},
      {"no number", [&] {
         std::string t = good;
         return t.replace(t.find("50.0000"), 7, "5O.0000");
       }(),
       -999, "cgats::open: DATA line 8: XYZ_X is not a number: 5O.0000"},
      {"rows beyond the sets", [&] {
         std::string t = good;
         return t.replace(t.find("END_DATA\n"), 0, "3 1 0 0 0 0 0 0 1 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
       }(),
       -999, "DATA doesn't contain correct number of patches 3 != 2"},
  };
  for (auto &c : cases) {
    cgats reader;
    EXPECT_EQ(reader.open(write("bad.txt", c.text).c_str()), c.result) << c.what;
    EXPECT_NE(log_text().find(c.log), std::string::npos) << c.what << "\n" << log_text();
  }
  cgats reader;
  EXPECT_EQ(reader.open(path("missing.txt").c_str()), RES_NO_FILE);
}

// ---- the accuracy report ----

// D50 XYZ (0..100) of a Lab colour, by Little CMS
std::array<double, 3> xyz_of(double l, double a, double b) {
  cmsCIELab lab = {l, a, b};
  cmsCIEXYZ xyz;
  cmsLab2XYZ(cmsD50_XYZ(), &xyz, &lab);
  return {xyz.X * 100, xyz.Y * 100, xyz.Z * 100};
}

class report_test : public cgats_test {
 protected:
  // the records of the evaluation chart that the chart printer prints
  int reference_count = 0;
  const evaluation_record *reference = cmmtarget::evaluation_target(&reference_count);

  // a measurement of the evaluation chart: the reference colours, `change` applied to
  // the Lab of record i
  std::string chart(int count, const std::function<void(int, double *)> &change) {
    std::vector<std::array<double, 3>> xyz;
    for (int i = 0; i < count; ++i) {
      double lab[3] = {reference[i].L, reference[i].a, reference[i].b};
      change(i, lab);
      xyz.push_back(xyz_of(lab[0], lab[1], lab[2]));
    }
    return write("eval.txt", measurement(xyz));
  }
  // the report of a measurement; xmllint must find it well-formed
  std::string report(const std::string &file, prefs_class *config = nullptr) {
    cgats reader;
    EXPECT_EQ(reader.open(file.c_str()), 0) << log_text();
    const std::string out = path("report.xhtml");
    EXPECT_EQ(reader.write_accuracy_report(out.c_str(), config), 0);
    run("xmllint --noout '" + out + "'");
    return out;
  }
  std::string xpath(const std::string &file, const std::string &expression) {
    const std::string out = path("xpath.txt");
    system(("xmllint --xpath \"" + expression + "\" '" + file + "' >'" + out + "' 2>&1").c_str());
    std::string text = orvtest::read_file(out);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // the text of a criterion's row: value cell and result cell
  std::string criterion(const std::string &file, int row) {
    const std::string r = "(//*[local-name()='table'])[2]/*[local-name()='tr'][" + std::to_string(row + 2) + "]";
    return xpath(file, "concat(string(" + r + "/*[2]), '|', string(" + r + "/*[8]))");
  }
  std::string verdict(const std::string &file) { return xpath(file, "string((//*[local-name()='b'])[3])"); }
};

TEST_F(report_test, names_are_shown_as_text_and_averages_divide_by_the_count) {
  ASSERT_EQ(open(), 0);
  const int index = new_config("Epson_StylusPhoto1400");
  ASSERT_GE(index, 0);
  ASSERT_EQ(prefs->select_config(index), 0);
  const char *hostile = "<script>alert('x')</script> & \"Co\" \xE9";
  ASSERT_EQ(prefs->set_item_strval(QVI_CUSTOMER, hostile), 0);
  ASSERT_EQ(prefs->set_item_strval(QVI_MEDIANAME, "Gloss ]]> <b>"), 0);
  // every evaluated patch 2 lighter than its reference: each dE is 2, so is the average
  const std::string out = report(chart(reference_count, [](int, double *lab) { lab[0] += 2; }), prefs.get());
  const std::string text = orvtest::read_file(out);
  EXPECT_EQ(text.find("<script"), std::string::npos);
  EXPECT_EQ(xpath(out, "string((//*[local-name()='table'])[1]/*[local-name()='tr'][6]/*[3])"),
            "<script>alert('x')</script> & \"Co\" \xC3\xA9");
  EXPECT_NE(xpath(out, "string((//*[local-name()='table'])[1]/*[local-name()='tr'][4]/*[3])").find("Gloss ]]> <b>"),
            std::string::npos);
  EXPECT_EQ(criterion(out, 0), "2.0 |OK");
  EXPECT_EQ(verdict(out), "Test passed - print conforms with standard tolerance values");
  // the labels' references and breaks survive as characters and elements
  EXPECT_EQ(xpath(out, "string((//*[local-name()='table'])[2]/*[local-name()='tr'][2]/*[1])"),
            "Average \xCE\x94" "E = \xC2\xA0");
  EXPECT_EQ(xpath(out, "count((//*[local-name()='table'])[2]//*[local-name()='br'])"), "2");
  // one row per evaluated patch (kinds 0 to 3: the first 115 records) below two header rows
  EXPECT_EQ(xpath(out, "count((//*[local-name()='table'])[3]/*[local-name()='tr'])"), "117");
}

TEST_F(report_test, evaluates_against_the_printed_evaluation_chart) {
  ASSERT_EQ(reference_count, 334);
  const std::string out = report(chart(reference_count, [](int, double *) {}));
  // each measurement row is patch j of the printed chart: its target inks and reference Lab
  const std::string text = orvtest::read_file(out);
  auto shown = [](double v) {
    char s[32];
    snprintf(s, sizeof s, "%3.1f", v);
    return std::string(s);
  };
  std::vector<int> rows;
  std::istringstream lines(text.substr(text.rfind("<table")));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    for (size_t at = line.find("<td"); at != std::string::npos; at = line.find("<td", at + 1)) {
      const size_t open = line.find('>', at) + 1;
      cells.push_back(line.substr(open, line.find("</td>", open) - open));
    }
    if (cells.size() < 12 || cells[3].empty() || !isdigit(static_cast<unsigned char>(cells[3][0]))) continue;
    const int j = std::stoi(cells[3]);
    ASSERT_LT(j, reference_count);
    const evaluation_record &r = reference[j];
    EXPECT_NE(r.kind, 4) << j;
    EXPECT_EQ((std::vector<std::string>{cells[4], cells[5], cells[6], cells[7], cells[9], cells[10], cells[11]}),
              (std::vector<std::string>{shown(r.c), shown(r.m), shown(r.y), shown(r.k), shown(r.L), shown(r.a),
                                        shown(r.b)}))
        << "patch " << j;
    rows.push_back(j);
  }
  std::vector<int> evaluated;
  for (int j = 0; j < reference_count; ++j)
    if (reference[j].kind != 4) evaluated.push_back(j);
  EXPECT_EQ(rows, evaluated);
}

TEST_F(report_test, tolerances_decide_the_verdict) {
  struct {
    const char *what;
    int count;
    int patch;
    double lighter;
    int row;  // criterion row that shows it
    const char *shown;
    bool passed;
  } cases[] = {
      {"dE 5.5 on an ordinary patch", reference_count, 55, 5.5, 1, "5.5 (Field 55)|just OK", true},
      {"dE 6.5 on an ordinary patch", reference_count, 55, 6.5, 1, "6.5 (Field 55)|not OK", false},
      {"dE 4.5 on a primary", reference_count, 51, 4.5, 3, "4.5 (Field 51)|just OK", true},
      {"paper white 2.8", reference_count, 10, 2.8, 2, "2.8 |just OK", true},
      {"ten patches: no paper, no grey", 10, 5, 1, 2, "0.0 |OK", true},
  };
  for (const auto &c : cases) {
    const std::string out = report(chart(c.count, [&c](int i, double *lab) {
      if (i == c.patch) lab[0] += c.lighter;
    }));
    EXPECT_EQ(criterion(out, c.row), c.shown) << c.what;
    EXPECT_EQ(verdict(out).rfind("Test passed", 0) == 0, c.passed) << c.what << ": " << verdict(out);
  }
  // a grey balance turned 2 off in hue fails on its average dH alone
  const std::string grey = report(chart(reference_count, [this](int i, double *lab) {
    if (reference[i].kind != 3) return;
    const double chroma = std::hypot(lab[1], lab[2]), a = lab[1];
    lab[1] -= 2 * lab[2] / chroma;
    lab[2] += 2 * a / chroma;
  }));
  EXPECT_EQ(criterion(grey, 5).substr(criterion(grey, 5).find('|')), "|not OK");
  EXPECT_EQ(verdict(grey).rfind("Test failed", 0), 0u);
}

TEST_F(report_test, locale_texts_and_failures) {
  write_locale("[qvcfg_profiles_evaluation]\nlabel_eval_measure=\"Messwerte <i>&\"\n");
  const std::string out = report(chart(12, [](int, double *) {}));
  EXPECT_EQ(xpath(out, "string(//*[local-name()='h3'][2])"), "Messwerte <i>&");
  EXPECT_EQ(xpath(out, "string((//*[local-name()='table'])[3]/*[local-name()='tr'][1]/*[8])"), "Messwerte <i>&");
  cgats reader;
  ASSERT_EQ(reader.open(chart(12, [](int, double *) {}).c_str()), 0);
  EXPECT_EQ(reader.write_accuracy_report((config_dir() + "/no/such/dir/r.xhtml").c_str(), nullptr), RES_NO_FILE);
}

}  // namespace
