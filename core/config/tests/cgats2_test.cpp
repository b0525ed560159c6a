// test-labels: profile cgats
// The CGATS reader of the profile data import: crafted files, a real measurement file,
// and the profile data file it writes. Little CMS is the oracle for Lab and adaptation.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/config/cgats2.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Checks the reader by writing small measurement files into the fixture's configuration directory,
// opening them, and comparing the patches, result codes and log lines. An open gives 0 for usable
// data, 1 for text that is not CGATS, -5 for a missing file and -999 for CGATS data it refuses.
// Patches hold device values on a 0 to 255 scale and XYZ at ten times the usual file scale, so Y
// 100 becomes 1000. For installed or stored files the expected numbers come from read_table, a
// second small parser that shares no code with the reader. One test follows the patches into the
// written ini file and reads them back.
class cgats2_test : public orvtest::machine_test {
 protected:
  // Returns the full path because the reader opens files by name. A name may be used again, as
  // refusals does with bad.txt, once the earlier text is no longer needed.
  std::string write(const std::string &name, const std::string &text) {
    std::string path = config_dir() + "/" + name;
    orvtest::write_file(path, text);
    return path;
  }
};

// A CGATS table as ArgyllCMS wrote it: the field names and the rows of tokens.
struct cgats_table {
  // Position i here names token i of a row, so a column found by name indexes the rows directly.
  std::vector<std::string> fields;
  std::vector<std::vector<std::string>> rows;
  // The comparison is exact, case included; -1 means that the table has no such field.
  int column(const std::string &name) const {
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i] == name) return static_cast<int>(i);
    return -1;
  }
  // The field must exist and the row must reach that column, since neither is checked here. atof
  // reads the number with a decimal point and gives 0 for text that is no number.
  double number(size_t row, const std::string &name) const { return atof(rows[row][column(name)].c_str()); }
};

// Walks the text with a small state: 0 outside the blocks, 1 inside the format block, 2 inside the
// data block. Lines met in state 0, such as NUMBER_OF_SETS, are skipped, so the declared counts
// play no part and the row count is what really stands in the file.
cgats_table read_table(const std::string &text) {
  cgats_table t;
  std::istringstream in(text);
  std::string line;
  int state = 0;
  while (std::getline(in, line)) {
    // The longer keyword has to be tested first: BEGIN_DATA_FORMAT also starts with BEGIN_DATA,
    // and in the other order the field names would be stored as a data row.
    if (line.rfind("BEGIN_DATA_FORMAT", 0) == 0) state = 1;
    else if (line.rfind("END_DATA_FORMAT", 0) == 0) state = 0;
    else if (line.rfind("BEGIN_DATA", 0) == 0) state = 2;
    else if (line.rfind("END_DATA", 0) == 0) state = 0;
    else if (state) {
      std::istringstream words(line);
      std::vector<std::string> tokens;
      for (std::string w; words >> w;) tokens.push_back(w);
      if (tokens.empty()) continue;
      // The field names are expected on one line, as a further format line would replace them,
      // while data lines add up.
      if (state == 1) t.fields = tokens;
      else t.rows.push_back(tokens);
    }
  }
  return t;
}

// Ends just inside the format block, so the text appended to it must begin with a line of eight
// field names.
const char *kHeader = "CGATS.17\nORIGINATOR \"test\"\nNUMBER_OF_FIELDS 8\nBEGIN_DATA_FORMAT\n";

// The LAB_L column contradicts the XYZ values on purpose: lightness 50 for the white patch would
// give Y near 184 instead of 1000. The second row mixes decimal commas with points and ends in a
// comment, which must not count as extra tokens against the eight fields.
TEST_F(cgats2_test, xyz_wins_over_lab_and_adapts_like_little_cms) {
  std::string path = write("a.txt", std::string(kHeader) +
                                        "SampleID RGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z LAB_L\n"
                                        "END_DATA_FORMAT\nNUMBER_OF_SETS 2\nBEGIN_DATA\n"
                                        "1 255 255 255 96.422 100 82.521 50\n"
                                        "2 10,4 128 0 20.5 12,25 3.01 40 # comment\nEND_DATA\n");
  cgats2 reader;
  ASSERT_EQ(reader.open(path.c_str()), 0);
  ASSERT_EQ(reader.get_patch_count(), 2);
  const cgats_patch *p = reader.get_patches();
  EXPECT_EQ(p[0].rgb[0], 255);
  // Device values become whole numbers: 10,4 is read as 10.4 and kept as 10.
  EXPECT_EQ(p[1].rgb[0], 10);
  EXPECT_EQ(p[1].rgb[1], 128);
  // 20.5 times 10 is 205, and below, 3.01 times 10 is 30.1, kept as 30.
  EXPECT_EQ(p[1].xyz[0], 205);
  EXPECT_EQ(p[1].xyz[1], 123);  // 12.25 times 10, rounded up
  EXPECT_EQ(p[1].xyz[2], 30);
  const cmsCIEXYZ d50 = {0.96422, 1.0, 0.82521}, d65 = {0.95047, 1.0, 1.08883}, d80 = {0.951, 1.0, 1.285};
  for (int i = 0; i < 2; ++i) {
    // The oracle starts from the patch's rounded XYZ, not from the file's numbers, so its input
    // can already be half a unit off. With the rounding of the adapted result this is why 1.5
    // units are allowed below.
    cmsCIEXYZ in = {p[i].xyz[0] / 1000.0, p[i].xyz[1] / 1000.0, p[i].xyz[2] / 1000.0}, out65, out80;
    ASSERT_TRUE(cmsAdaptToIlluminant(&out65, &d50, &d65, &in));
    ASSERT_TRUE(cmsAdaptToIlluminant(&out80, &d50, &d80, &in));
    EXPECT_NEAR(p[i].xyz_d65[0], out65.X * 1000, 1.5);
    EXPECT_NEAR(p[i].xyz_d65[2], out65.Z * 1000, 1.5);
    EXPECT_NEAR(p[i].xyz_d80[1], out80.Y * 1000, 1.5);
    EXPECT_NEAR(p[i].xyz_d80[2], out80.Z * 1000, 1.5);
  }
  // Closing must drop the patches, not just the file, so the count falls back to 0.
  reader.close();
  EXPECT_EQ(reader.get_patch_count(), 0);
}

TEST_F(cgats2_test, lab_only_and_spectral_only) {
  std::string lab = write("lab.txt",
                          "NUMBER_OF_FIELDS 6\nBEGIN_DATA_FORMAT\nRGB_R RGB_G RGB_B LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n"
                          "NUMBER_OF_SETS 2\nBEGIN_DATA\n0 0 0 50 20 -30\n1 2 3 5 1 1\nEND_DATA\n");
  cgats2 reader;
  ASSERT_EQ(reader.open(lab.c_str()), 0);
  const cmsCIEXYZ white = {0.96422, 1.0, 0.82521};
  // The two samples take different branches of the Lab formula: lightness 50 lies on the cubic
  // part, while 5 is below 8 and falls on the straight part near black.
  const cmsCIELab samples[2] = {{50, 20, -30}, {5, 1, 1}};
  for (int i = 0; i < 2; ++i) {
    cmsCIEXYZ xyz;
    cmsLab2XYZ(&white, &xyz, &samples[i]);
    // X, Y and Z are consecutive doubles in cmsCIEXYZ, which lets k step through them from the
    // address of X.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(reader.get_patches()[i].xyz[k], (&xyz.X)[k] * 1000, 1.5) << i << " " << k;
  }
  std::string names, flat;
  // 380 to 730 in steps of 10 makes 36 bands; with the three RGB fields that is the 39 declared in
  // the header below.
  for (int nm = 380; nm <= 730; nm += 10) {
    names += " nm" + std::to_string(nm);
    flat += " 1";
  }
  std::string spectral = write("sp.txt", "NUMBER_OF_FIELDS 39\nBEGIN_DATA_FORMAT\nRGB_R RGB_G RGB_B" + names +
                                             "\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n1 1 1" + flat +
                                             "\nEND_DATA\n");
  // The same reader is opened again without a close, so the Lab patches must give way to the new
  // file's single patch.
  ASSERT_EQ(reader.open(spectral.c_str()), 0);
  const cgats_patch &p = reader.get_patches()[0];
  // a perfect reflector is about Y = 1000 under every illuminant, on the same scale
  EXPECT_NEAR(p.xyz[1], 1000, 15);
  EXPECT_NEAR(p.xyz_d65[1], 1000, 15);
  EXPECT_NEAR(p.xyz_d80[1], 1000, 15);
  EXPECT_GT(p.xyz_d80[2], p.xyz_d65[2]);  // the bluer light gives more Z
}

// Comma and point both separate decimals, and digits after the third are cut, so 0.12345 gives
// 0.123. Text without a number gives 0 here without any error; it is open that refuses such a
// value, as the refusals test shows.
TEST_F(cgats2_test, numbers) {
  struct {
    const char *text;
    double value;
  } cases[] = {{"12,5", 12.5}, {"12.5", 12.5}, {"0.12345", 0.123}, {"abc", 0}, {"-3.25", -3.25}, {"  7", 7}, {"5.", 5}};
  for (auto &c : cases) EXPECT_DOUBLE_EQ(cgats2::parse_number(c.text), c.value) << c.text;
}

// A case passes only if both the result and the logged reason match, so a file refused for the
// wrong reason is noticed. The first case gives 1 instead of -999, which lets a caller tell
// another kind of file from broken CGATS data. Zero rows against a missing count is refused too,
// although 0 equals 0.
TEST_F(cgats2_test, refusals) {
  const std::string fmt = "NUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\n";
  const std::string xyz = "NUMBER_OF_FIELDS 6\nBEGIN_DATA_FORMAT\nRGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\n";
  struct {
    const char *what;
    std::string text;
    int result;
    const char *log;
  } cases[] = {
      {"profile data", "; note\n[orvantis_profile]\n", 1, "cgats2::open: no CGATS file"},
      {"field count", fmt + "RGB_R RGB_G RGB_B\nEND_DATA_FORMAT\n", -999,
       "DATA_FORMAT doesn't contain correct number of fields 3 != 4"},
      {"no rgb", fmt + "RGB_R RGB_G XYZ_X XYZ_Y\n", -999, "DATA_FORMAT doesn't contain RGB entries"},
      {"no colour group", fmt + "RGB_R RGB_G RGB_B XYZ_X\n", -999,
       "doesn't contain XYZ or Lab or spectral entries"},
      {"short row",
       "NUMBER_OF_FIELDS 6\nBEGIN_DATA_FORMAT\nRGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\n"
       "BEGIN_DATA\n1 2 3 4 5\nEND_DATA\n",
       -999, "DATA doesn't contain correct number of fields 5 != 6"},
      {"too few rows",
       "NUMBER_OF_FIELDS 6\nBEGIN_DATA_FORMAT\nRGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\nNUMBER_OF_SETS 3\n"
       "BEGIN_DATA\n1 2 3 4 5 6\nEND_DATA\n",
       -999, "DATA doesn't contain correct number of patches 1 != 3"},
      {"no sets", "NUMBER_OF_FIELDS 6\nBEGIN_DATA_FORMAT\nRGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\n", -999,
       "DATA doesn't contain correct number of patches 0 != 0"},
      // the counts are checked against the data: rows before the count or beyond it fail
      // instead of being dropped
      {"rows before the count", xyz + "BEGIN_DATA\n9 9 9 9 9 9\nEND_DATA\nNUMBER_OF_SETS 1\nBEGIN_DATA\n1 2 3 4 5 6\nEND_DATA\n",
       -999, "DATA doesn't contain correct number of patches 2 != 1"},
      {"rows beyond the count", xyz + "NUMBER_OF_SETS 1\nBEGIN_DATA\n1 2 3 4 5 6\n7 7 7 7 7 7\nEND_DATA\n", -999,
       "DATA doesn't contain correct number of patches 2 != 1"},
      // a value that is no number is an error naming its line, not a silent 0
      {"no number", xyz + "NUMBER_OF_SETS 2\nBEGIN_DATA\n1 2 3 4 5 6\n1 2 3 4 n/a 6\nEND_DATA\n", -999,
       "cgats::open: DATA line 8: XYZ_Y is not a number: n/a"},
      // a format line wider than a row can be held
      {"101 fields", "NUMBER_OF_FIELDS 101\nBEGIN_DATA_FORMAT\n" + [] {
         std::string names;
         for (int i = 0; i < 101; ++i) names += "RGB_R ";
         return names;
       }() + "\n",
       -999, "cgats::open: line 3 holds 101 fields, more than 100"},
      {"number with an exponent", xyz + "NUMBER_OF_SETS 1\nBEGIN_DATA\n1e2 2 3 4 5 6\nEND_DATA\n", -999,
       "cgats::open: DATA line 7: RGB_R is not a number: 1e2"},
  };
  for (auto &c : cases) {
    std::string path = write("bad.txt", c.text);
    // A new reader for each case keeps the state of one refusal out of the next.
    cgats2 reader;
    EXPECT_EQ(reader.open(path.c_str()), c.result) << c.what;
    EXPECT_NE(log_text().find(c.log), std::string::npos) << c.what;
  }
  cgats2 reader;
  // -5 is the RES_NO_FILE result, distinct from the -999 of a file that opens but is refused.
  EXPECT_EQ(reader.open((config_dir() + "/missing.txt").c_str()), -5);
  EXPECT_NE(log_text().find("cgats2::open: file not found"), std::string::npos);
}

// The logged field count of 11 shows that the header was understood and that the refusal comes
// from the missing RGB fields, not from a failure to parse the file.
TEST_F(cgats2_test, real_cmyk_measurement_file_is_not_rgb_data) {
  const char *fogra = "/usr/share/color/icc/FOGRA39L.ti3";
  if (FILE *f = fopen(fogra, "rb")) fclose(f);
  else GTEST_SKIP() << "icc-profiles-free is not installed";
  cgats2 reader;
  EXPECT_EQ(reader.open(fogra), -999);
  std::string log = log_text();
  EXPECT_NE(log.find("cgats2::open: number of fields =11"), std::string::npos);
  EXPECT_NE(log.find("DATA_FORMAT doesn't contain RGB entries"), std::string::npos);
}

TEST_F(cgats2_test, profile_data_file_holds_four_patches_per_item) {
  std::string rows;
  // Only blue changes, in steps of 40, so a patch can be recognised in the output: patch 4,
  // counted from 0, has blue 160.
  for (int i = 0; i < 6; ++i)
    rows += "255 0 " + std::to_string(i * 40) + " 96.422 100 82.521\n";
  std::string path = write("six.txt",
                           "NUMBER_OF_FIELDS 6\nBEGIN_DATA_FORMAT\nRGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\n"
                           "NUMBER_OF_SETS 6\nBEGIN_DATA\n" +
                               rows + "END_DATA\n");
  cgats2 reader;
  ASSERT_EQ(reader.open(path.c_str()), 0);
  std::string out = config_dir() + "/six.qvd";
  ASSERT_EQ(reader.write_profile_datafile(out.c_str()), 0);
  // The reader is closed before the file is opened, so the checks below rest on what was written
  // alone.
  reader.close();
  ini_class ini;
  ASSERT_EQ(ini.open(out.c_str()), 0);
  ASSERT_STREQ(ini.first_section(), "Orvantis_Profile");
  ASSERT_STREQ(ini.next_section(), "CGATS");
  // The input names neither a title nor a date, so the writer's substitutes appear.
  EXPECT_STREQ(ini.getitemstring("Name"), "unknown name");
  EXPECT_STREQ(ini.getitemstring("Creationdate"), "unknown date");
  int value = 0;
  ASSERT_EQ(ini.getitemint("Numdata", &value), 0);
  EXPECT_EQ(value, 6);
  ASSERT_EQ(ini.getitemint("Format", &value), 0);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(ini.find_item("Data0"), 0);
  int count = 0;
  for (const char *t = ini.first_param(); t; t = ini.next_param()) ++count;
  EXPECT_EQ(count, 4);
  // Six patches split into four in Data0 and two in Data1; the second next_param must therefore
  // find nothing, and no Data2 may exist.
  ASSERT_EQ(ini.find_item("Data1"), 0);
  const char *patch5 = ini.first_param();
  ASSERT_NE(ini.next_param(), nullptr);
  EXPECT_EQ(ini.next_param(), nullptr);
  // patch 4: K 0, C 255-255, M 255-0, Y 255-160, 0, 0, 1, then X Y Z (964, 1000, 825) and
  // the adapted values
  ASSERT_EQ(std::string(patch5).size(), 50u);
  // Seven two-digit hex bytes come first, with 5f for 95, which is 255 less 160. Three four-digit
  // values follow: 03c4 is 964, 03e8 is 1000 and 0339 is 825. The remaining 24 digits hold the six
  // adapted values, which makes 50 in all.
  EXPECT_EQ(std::string(patch5).substr(0, 26), "0000ff5f00000103c403e80339");
  EXPECT_NE(ini.find_item("Data2"), 0);
}

// ArgyllCMS's own files: device values in percent, spectra in SPEC_ fields on the 0..100
// scale. A chart description from Debian's argyll-ref and a fakeread output (made with
// targen -d2 -f16 and fakeread -s from a spectral model printer of mppprof -s); the
// spectra's XYZ by Argyll's spec2cie.
TEST_F(cgats2_test, argyll_files_read_in_their_own_scales) {
  const char *scan = "/usr/share/color/argyll/ref/i1_RGB_Scan_1.4.ti2";
  if (FILE *f = fopen(scan, "rb")) fclose(f);
  else GTEST_SKIP() << "argyll-ref is not installed";
  cgats2 reader;
  ASSERT_EQ(reader.open(scan), 0) << log_text();
  const cgats_table chart = read_table(orvtest::read_file(scan));
  ASSERT_EQ(reader.get_patch_count(), static_cast<int>(chart.rows.size()));
  // The fixed number guards against both parsers stopping early at the same place and still
  // agreeing.
  ASSERT_EQ(reader.get_patch_count(), 288);
  for (size_t i = 0; i < chart.rows.size(); ++i) {
    const cgats_patch &p = reader.get_patches()[i];
    const char *rgb[3] = {"RGB_R", "RGB_G", "RGB_B"}, *xyz[3] = {"XYZ_X", "XYZ_Y", "XYZ_Z"};
    for (int k = 0; k < 3; ++k) {
      // Percent times 2.55 gives the 0 to 255 scale. The tolerance of 0.51 is half a unit for
      // rounding plus a little slack for floating point.
      ASSERT_NEAR(p.rgb[k], chart.number(i, rgb[k]) * 2.55, 0.51) << i << " " << rgb[k];
      ASSERT_NEAR(p.xyz[k], chart.number(i, xyz[k]) * 10, 0.51) << i << " " << xyz[k];
    }
  }
  EXPECT_EQ(reader.get_patches()[1].rgb[2], 255);  // "2 A2 20 40 100"
  EXPECT_EQ(reader.get_patches()[4].rgb[0], 178);  // 69.8 %

  // the fakeread output with XYZ and spectra: XYZ as measured, D65 and D80 from the spectrum
  const std::string fakeread = orvtest::source_path("core/config/tests/data/fakeread_bands.ti3");
  const std::string text = orvtest::read_file(fakeread);
  const cgats_table measured = read_table(text);
  // Reopening replaces the chart's 288 patches, so the count has to drop to 16.
  ASSERT_EQ(reader.open(fakeread.c_str()), 0) << log_text();
  ASSERT_EQ(reader.get_patch_count(), 16);
  // Argyll's XYZ of the spectra (its file says DISPLAY; the spectra are reflectances)
  auto spec2cie = [&](const char *illuminant) {
    std::string reflective = text;
    reflective.replace(reflective.find("\"DISPLAY\""), 9, "\"OUTPUT\"");
    const std::string in = config_dir() + "/reflective.ti3", out = config_dir() + "/cie.ti3";
    orvtest::write_file(in, reflective);
    const std::string cmd = std::string("spec2cie -n -i ") + illuminant + " '" + in + "' '" + out + "' >/dev/null 2>&1";
    // An ASSERT cannot be used in a lambda that returns a value; the row counts checked after the
    // calls stop the test instead.
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return read_table(orvtest::read_file(out));
  };
  const cgats_table d50 = spec2cie("D50"), d65 = spec2cie("D65");
  ASSERT_EQ(d50.rows.size(), 16u);
  ASSERT_EQ(d65.rows.size(), 16u);
  const char *xyz[3] = {"XYZ_X", "XYZ_Y", "XYZ_Z"};
  for (size_t i = 0; i < 16; ++i) {
    const cgats_patch &p = reader.get_patches()[i];
    EXPECT_NEAR(p.rgb[0], measured.number(i, "RGB_R") * 2.55, 0.51) << i;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(p.xyz[k], measured.number(i, xyz[k]) * 10, 0.51) << i << " " << k;
      // Measured XYZ is only scaled and rounded, but here two separate integrations of a spectrum
      // are compared, so 8 units are allowed, which is 0.8 percent of a white's 1000.
      EXPECT_NEAR(p.xyz_d65[k], d65.number(i, xyz[k]) * 10, 8) << i << " " << k;
    }
  }
  // only the spectra: XYZ integrated on the same scale, as Argyll integrates them
  std::string spectral_only;
  {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> tokens;
      for (std::string w; words >> w;) tokens.push_back(w);
      // Lines with as many tokens as there are fields are taken to be the field names or a data
      // row. Both lose the same columns, which keeps names and values aligned.
      const bool table_line = tokens.size() == measured.fields.size();
      // The declared count must fall by the three columns removed, or the reader would refuse the
      // file for its field count.
      if (line.rfind("NUMBER_OF_FIELDS", 0) == 0) line = "NUMBER_OF_FIELDS " + std::to_string(measured.fields.size() - 3);
      else if (table_line) {
        line.clear();
        // Columns 4 to 6, counted from 0, are the XYZ values, after the sample name and the three
        // device values.
        for (size_t c = 0; c < tokens.size(); ++c)
          if (c < 4 || c > 6) line += tokens[c] + " ";
      }
      spectral_only += line + "\n";
    }
  }
  const std::string only = config_dir() + "/spectral_only.ti3";
  orvtest::write_file(only, spectral_only);
  ASSERT_EQ(reader.open(only.c_str()), 0) << log_text();
  ASSERT_EQ(reader.get_patch_count(), 16);
  for (size_t i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(reader.get_patches()[i].xyz[k], d50.number(i, xyz[k]) * 10, 8) << i << " " << k;

  // a spectrum short of the band from 400 to 700 nm is refused, and says so to its caller
  std::string short_band = spectral_only;
  // The new name has the same length and stays one field, so the field count still agrees and only
  // the missing 700 nm band can cause the refusal.
  short_band.replace(short_band.find("SPEC_700"), 8, "SPEC_999");
  const std::string cut = config_dir() + "/short.ti3";
  orvtest::write_file(cut, short_band);
  EXPECT_EQ(reader.open(cut.c_str()), -999);
  EXPECT_STREQ(reader.refusal(), "cgats::open: DATA_FORMAT doesn't contain XYZ or Lab or spectral entries");
  // The format block was found even though the open failed, so a caller can still see that this
  // was CGATS data.
  EXPECT_EQ(reader.has_data_format(), 1);
}

}  // namespace
