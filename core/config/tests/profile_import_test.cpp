// test-labels: profile
// Profile data import on the model: what a file holds, its description for the import
// dialog, and imports from own data, ICC profiles with and without the private tag and
// CGATS measurements. The description reader's patch table is the oracle of an import.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/config/icc.h"
#include "core/config/qvfile.h"
#include "core/config/tests/profile_model_fixture.h"

namespace {

using profiletest::profile_model_test;

// Both files come from system packages and may be absent, so the tests ask have() first and skip
// what needs them.
const char *kRgbIcc = "/usr/share/color/icc/colord/sRGB.icc";
const char *kFogra = "/usr/share/color/icc/FOGRA39L.ti3";

bool have(const char *path) { return std::filesystem::exists(path); }

// Each patch is 50 hex digits, a fixed start and nine 16-bit values that grow with i, so every
// patch differs and a mixed-up order shows. Patch 1 is 0001fe02000001, then 000a, 000b and so on
// up to 0012. The third byte is 2 * i, so i may not exceed 127, or the text gets longer.
std::string patch(int i) {
  char text[64];
  snprintf(text, sizeof text, "00%02x%02x%02x000001%04x%04x%04x%04x%04x%04x%04x%04x%04x", i, 255 - i, 2 * i, 10 * i,
           11 * i, 12 * i, 13 * i, 14 * i, 15 * i, 16 * i, 17 * i, 18 * i);
  return text;
}

class profile_import_test : public profile_model_test {
 protected:
  // a written user paper, current
  paper_entry *written_paper(const char *label) {
    // The first paper written gets number 1000, which is why the tests read Profile1000 and
    // Imp_1000.qvr. The pointer is fetched after the selection because it is that of the current
    // paper.
    new_paper(label);
    EXPECT_EQ(prefs->write_profile(0), 0) << log_text();
    EXPECT_TRUE(select_paper(1000));
    return prefs->profile_current_paper();
  }
  // own profile data that fits the current paper; extra goes into the data section
  std::string own_data(const std::string &header = "Orvantis_Profile", const std::string &extra = "",
                       int quality_shift = 0, int patches = 6) {
    // A paper has to be current before this is called, since its quality and cartridge go into the
    // ID.
    const paper_entry *p = prefs->profile_current_paper();
    char id[80];
    // The ID is what ties the data to a paper. It is built from the current printer, paper and
    // configuration, so the data fits. A quality_shift of 1 changes just the second of the five
    // numbers and produces the mismatch "Q".
    snprintf(id, sizeof id, "%d-%d-%d-%d-%d", prefs->get_record()->printer_number, p->quality + quality_shift,
             prefs->get_working_config()->paperclass_index, p->cartridge, 1240);
    std::string data, m0;
    // Four patches go on a line: with 6, Data0 holds patches 0 to 3 and Data1 starts with patch 4.
    // The M0Data lines run in step, with nine bytes for each patch.
    for (int i = 0; i < patches; ++i) {
      if (i % 4 == 0) {
        data += (i ? "\n" : "") + std::string("Data") + std::to_string(i / 4) + "=";
        m0 += (i ? "\n" : "") + std::string("M0Data") + std::to_string(i / 4) + "=";
      } else {
        data += ",";
        m0 += ",";
      }
      data += patch(i);
      m0 += "000102030405060708";
    }
    // The section name Measured_Glossy serves as the name of the profile: the tests find it again
    // in PINFO_NAME and in the File entries of the list. The extra lines stand after Numdata and
    // before the data.
    return "[" + header + "]\n\n[Measured_Glossy]\nIDString=\"" + id +
           "\"\nPrinter=\"Epson Stylus Photo 1400\"\nUser=\"Ann\"\nCreationdate=\"12/24/15\"\n"
           "Paperclass=glossy\nPaper=\"Shiny\"\nPaperMfg=\"Acme\"\nInk=\"Std\"\nInkMfg=\"Epson\"\n"
           "ProfileMaxInk=240\nChannels=k,c,m,y,c2,m2\nFormat=3\nNumdata=" +
           std::to_string(patches) + "\n" + extra + data + "\n" + m0 +
           "\n\n[Devmode]\nPublicLen=3\nPublicData0=AAEC\nPrivateLen=0\n";
  }
  std::string write(const std::string &name, const std::string &text) {
    std::string path = config_dir() + "/in/" + name;
    std::filesystem::create_directories(config_dir() + "/in");
    orvtest::write_file(path, text);
    return path;
  }
  std::string rgb_cgats(int sets) {
    std::string rows;
    // Set 0 reads "0 128 255 10 20 30" and set 1 "20 128 255 11 20 30". Red grows by 20, so up to
    // 13 sets stay within 255.
    for (int i = 0; i < sets; ++i) rows += std::to_string(i * 20) + " 128 255 " + std::to_string(10 + i) + " 20 30\n";
    return "CGATS.17\nNUMBER_OF_FIELDS 6\nBEGIN_DATA_FORMAT\nRGB_R RGB_G RGB_B XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\n"
           "NUMBER_OF_SETS " +
           std::to_string(sets) + "\nBEGIN_DATA\n" + rows + "END_DATA\n";
  }
  // an ICC profile carrying profile data behind the given id
  std::string tagged_icc(const std::string &name, const std::string &payload, const char *id) {
    std::string path = config_dir() + "/in/" + name;
    std::filesystem::create_directories(config_dir() + "/in");
    icc writer;
    EXPECT_EQ(writer.file_append_kalm_tag(kRgbIcc, path.c_str(), static_cast<int>(payload.size()), payload.c_str()), 0);
    // The writer puts in the id "iccx" itself, so any other id is patched into the finished file.
    if (std::string(id) != "iccx") {
      std::string bytes = orvtest::read_file(path);
      // The last occurrence is taken. The new id must also have four characters, or everything
      // behind it would shift and the offsets in the ICC tag table would no longer fit.
      size_t at = bytes.rfind("iccx");
      EXPECT_NE(at, std::string::npos);
      bytes.replace(at, 4, id);
      orvtest::write_file(path, bytes);
    }
    return path;
  }
  // how many patches the description reader takes from the current user paper
  int reader_patches(int number) {
    // This reads the import back through the description reader, independently of the model that
    // wrote it. The order is fixed: description file, document, page, colour profile, table. Each
    // step runs only if the one before returned 0, so r keeps the first error.
    qvfile_class reader;
    int r = reader.open_description_file("Epson_StylusPhoto1400", 0);
    docinfo doc;
    memset(&doc, 0, sizeof doc);
    if (r == 0) r = reader.complete_docinfo(&doc);
    pageinfo page;
    memset(&page, 0, sizeof page);
    page.color_mode = 2;
    // The number of the user paper, 1000 in these tests, leads the reader to the imported profile.
    page.paper_id = number;
    page.pagesize_id = 1;
    if (r == 0) r = reader.complete_pageinfo(&page);
    if (r == 0) r = reader.open_color_profile();
    colormatch_table *table = nullptr;
    if (r == 0) r = reader.get_colormatch_table(&table);
    // A failure turns into a number near -1000 that no patch count can equal: an error of -5 gives
    // -1005, and a missing table gives -1000. The count is read before free_match_data() is
    // called.
    int count = r == 0 && table ? table->num_measured_patches : -1000 + r;
    reader.free_match_data();
    return count;
  }
  // The name is made of label and number, so this fits only tests whose paper is called "Imp" and
  // has the number 1000.
  std::string profile_file() const { return config_dir() + "/Imp_1000.qvr"; }
};

TEST_F(profile_import_test, datafile_types) {
  if (!have(kRgbIcc)) GTEST_SKIP() << "Debian ICC profiles missing";
  written_paper("Imp");
  // The id of the private tag decides how an ICC file is seen. Own data behind "orvn" counts as
  // data, with is_icc 0 and type 5, while behind "iccx" the file stays an ICC profile, exported,
  // with type 6. Unknown text in the tag is no error but gives type 0; an internal profile is
  // refused with -29 and still reports type 4.
  struct {
    const char *what;
    std::string path;
    int result, type, is_icc, is_exported, is_cgats, has_tag;
  } cases[] = {
      {"own data file", write("own.txt", own_data()), 0, 1, 0, 0, 0, 0},
      {"plain icc", kRgbIcc, 0, 2, 1, 0, 0, 0},
      {"orvn tag", tagged_icc("orvn.icc", own_data(), "orvn"), 0, 5, 0, 0, 0, 1},
      {"exported", tagged_icc("x.icc", own_data(), "iccx"), 0, 6, 1, 1, 0, 1},
      {"tag without header", tagged_icc("u.icc", "[Other]\nA=1\n", "orvn"), 0, 0, 0, 0, 0, 1},
      {"internal", tagged_icc("i.icc", "[Internal_Profile]\n", "orvn"), -29, 4, 0, 0, 0, 1},
      {"cgats", write("m.txt", rgb_cgats(3)), 0, 7, 0, 0, 1, 0},
      {"cgats without colour", write("c.txt", "CGATS.17\nNUMBER_OF_FIELDS 3\nBEGIN_DATA_FORMAT\nRGB_R RGB_G RGB_B\n"), -999,
       0, 0, 0, 0, 0},
  };
  for (auto &c : cases) {
    datafile_info info;
    EXPECT_EQ(prefs->get_datafile_info(c.path.c_str(), &info), c.result) << c.what;
    EXPECT_EQ(info.type, c.type) << c.what;
    EXPECT_EQ(info.is_icc, c.is_icc) << c.what;
    EXPECT_EQ(info.is_exported, c.is_exported) << c.what;
    EXPECT_EQ(info.is_cgats, c.is_cgats) << c.what;
    EXPECT_EQ(info.has_tag, c.has_tag) << c.what;
    // The name is copied because the record goes to close_datafile() before the last check needs
    // it.
    std::string temp = info.temp_file;
    // Tag contents and converted measurements are put into a temporary file, which has to exist
    // until the data file is closed.
    if (c.result == 0 && (c.has_tag || c.is_cgats)) {
      EXPECT_TRUE(have(temp.c_str())) << c.what;
    }
    prefs->close_datafile(&info);
    // This also covers refused files: if a temporary name was set, the file behind it must be gone
    // after closing.
    if (!temp.empty()) {
      EXPECT_FALSE(have(temp.c_str())) << c.what;
    }
  }
}

TEST_F(profile_import_test, own_data_replaces_the_profile_data) {
  written_paper("Imp");
  std::string path = write("own.txt", own_data());
  ASSERT_EQ(prefs->profile_set_datafile(path.c_str(), 0), 0) << log_text();
  EXPECT_EQ(value(profile_file(), "Color_Profile", "Numdata"), "6");
  EXPECT_EQ(value(profile_file(), "Color_Profile", "Format"), "3");
  // Patch 4 is the first on the second line, so this shows that the lines kept their order and
  // their grouping by four.
  EXPECT_EQ(value(profile_file(), "Color_Profile", "Data1"), patch(4));
  EXPECT_EQ(value(profile_file(), "Color_Profile", "M0Data1"), "000102030405060708");
  EXPECT_EQ(value(profile_file(), "Devmode", "PublicData0"), "AAEC");
  // The data section is stored as Color_Profile whatever its name was in the imported file, and
  // the Devmode section is taken over with it.
  EXPECT_EQ(sections(profile_file()), "Orvantis_Profile\nColor_Profile\nLinearization\nDevmode\n");
  EXPECT_EQ(value(list_path(), "Profile1000", "Profilestate"), "2");
  EXPECT_EQ(reader_patches(1000), 6) << log_text();
  // a second import replaces the data and its version instead of adding to them
  std::string smaller = own_data("Orvantis_Profile", "", 0, 4);
  ASSERT_EQ(prefs->profile_set_datafile(write("own2.txt", smaller).c_str(), 0), 0) << log_text();
  ASSERT_TRUE(select_paper(1000));
  // A key found twice would mean that the second import was added to the first. Some of these keys
  // may be absent, so the limit is at most one; DatafileVersion must be there exactly once.
  for (const char *item : {"Numdata", "DatafileVersion", "Format", "Channels", "ProfileMaxInk", "Devmode"})
    EXPECT_LE(count_items(profile_file(), "Color_Profile", item), 1) << item;
  EXPECT_EQ(count_items(profile_file(), "Color_Profile", "DatafileVersion"), 1);
  EXPECT_EQ(value(profile_file(), "Color_Profile", "Data1"), "(missing)");
  EXPECT_EQ(reader_patches(1000), 4);
}

TEST_F(profile_import_test, a_quality_mismatch_moves_the_paper) {
  paper_entry *p = written_paper("Imp");
  // The value is copied now because the import changes the quality of this very paper.
  const int quality = p->quality;
  std::string path = write("own.txt", own_data("Orvantis_Profile", "", 1));
  profile_info_record info;
  // profile_info() only reports the mismatch. The import further down accepts it, logs it and
  // moves the paper to the quality of the data.
  ASSERT_EQ(prefs->profile_info(path.c_str(), &info), 0) << log_text();
  EXPECT_STREQ(info.field[PINFO_MISMATCH], "Q");
  ASSERT_TRUE(select_paper(1000));
  ASSERT_EQ(prefs->profile_set_datafile(path.c_str(), 0), 0) << log_text();
  EXPECT_NE(log_text().find("quality mismatch"), std::string::npos);
  EXPECT_EQ(value(list_path(), "Profile1000", "Quality"), std::to_string(quality + 1));
}

TEST_F(profile_import_test, icc_profiles_plain_and_with_the_private_tag) {
  if (!have(kRgbIcc)) GTEST_SKIP() << "Debian ICC profiles missing";
  written_paper("Imp");
  ASSERT_EQ(prefs->profile_set_datafile(kRgbIcc, 0), 0) << log_text();
  // State 6 is 2 + 4. The import of own data below brings it back to 2, so the 4 marks the ICC
  // profile.
  EXPECT_EQ(value(list_path(), "Profile1000", "Profilestate"), "6");
  EXPECT_EQ(value(list_path(), "Profile1000", "ICCfilename"), kRgbIcc);
  EXPECT_EQ(value(list_path(), "Profile1000", "Numchannels"), "3");
  // The list keeps the path of the source, while the profile names the copy without its extension;
  // the copy, Imp_1000.qvd, must match the source byte for byte.
  EXPECT_EQ(value(profile_file(), "Color_Profile", "ICCfilename"), "Imp_1000");
  EXPECT_EQ(value(profile_file(), "Color_Profile", "Numdata"), "(missing)");
  EXPECT_EQ(orvtest::read_file(config_dir() + "/Imp_1000.qvd"), orvtest::read_file(kRgbIcc));
  // own data in the private tag is imported as data, and clears the ICC bit
  ASSERT_TRUE(select_paper(1000));
  std::string tagged = tagged_icc("orvn.icc", own_data(), "orvn");
  ASSERT_EQ(prefs->profile_set_datafile(tagged.c_str(), 0), 0) << log_text();
  EXPECT_EQ(value(list_path(), "Profile1000", "Profilestate"), "2");
  EXPECT_EQ(value(profile_file(), "Color_Profile", "Numdata"), "6");
  EXPECT_EQ(reader_patches(1000), 6);
}

TEST_F(profile_import_test, cgats_measurements_are_imported_and_cmyk_sets_refused) {
  written_paper("Imp");
  std::string path = write("m.txt", rgb_cgats(9));
  profile_info_record info;
  EXPECT_EQ(prefs->profile_info(path.c_str(), &info), 0);
  EXPECT_STREQ(info.field[PINFO_NAME], "Experimental: Import CGATS measurement set");
  ASSERT_TRUE(select_paper(1000));
  // The second argument is the version of the data, and 5 has to arrive both in the profile and in
  // the list.
  ASSERT_EQ(prefs->profile_set_datafile(path.c_str(), 5), 0) << log_text();
  EXPECT_EQ(value(profile_file(), "Color_Profile", "Numdata"), "9");
  EXPECT_EQ(value(profile_file(), "Color_Profile", "DatafileVersion"), "5");
  EXPECT_EQ(value(list_path(), "Profile1000", "DatafileVersion"), "5");
  EXPECT_EQ(reader_patches(1000), 9);
  // The skip ends the test here, but the checks above have already run and still count.
  if (!have(kFogra)) GTEST_SKIP() << "icc-profiles-free is not installed";
  // the real FOGRA set is CMYK data, which this import does not take: nothing changes
  ASSERT_TRUE(select_paper(1000));
  // Both files are read before the attempt, so that a refused import can be shown to have left
  // them unchanged.
  std::string list_before = list_text(), profile_before = orvtest::read_file(profile_file());
  EXPECT_NE(prefs->profile_set_datafile(kFogra, 0), 0);
  EXPECT_EQ(list_text(), list_before);
  EXPECT_EQ(orvtest::read_file(profile_file()), profile_before);
  // the refusal names its reason as an error of the import, not only as a log line
  EXPECT_NE(log_text().find("prefs::get_datafile_info: the measurement file cannot be imported: cgats::open: "
                            "DATA_FORMAT doesn't contain RGB entries"),
            std::string::npos)
      << log_text();
}

TEST_F(profile_import_test, profile_info_fields_and_states) {
  if (!have(kRgbIcc)) GTEST_SKIP() << "Debian ICC profiles missing";
  written_paper("Imp");
  std::string path = write("own.txt", own_data());
  profile_info_record info;
  ASSERT_EQ(prefs->profile_info(path.c_str(), &info), 0) << log_text();
  EXPECT_STREQ(info.field[PINFO_NAME], "Measured_Glossy");
  EXPECT_STREQ(info.field[PINFO_STATE], "not-installed");
  EXPECT_STREQ(info.field[PINFO_PRINTER], "Epson Stylus Photo 1400");
  EXPECT_STREQ(info.field[PINFO_MODEL], "Epson_StylusPhoto1400");
  EXPECT_STREQ(info.field[PINFO_PAPERCLASS], "glossy");
  // The field holds the number of channels: k,c,m,y,c2,m2 makes 6.
  EXPECT_STREQ(info.field[PINFO_CHANNELS], "6");
  // The date "12/24/15" is read as month, day and two-digit year.
  EXPECT_STREQ(info.field[PINFO_ISODATE], "2015-12-24");
  EXPECT_STREQ(info.field[PINFO_MAXINK], "240");
  EXPECT_STREQ(info.field[PINFO_3C], "001");
  EXPECT_STREQ(info.field[PINFO_MISMATCH], "");
  EXPECT_STRNE(info.field[PINFO_PRINTMODE], "");
  // install states from the list
  const std::string header = "[Quillverse_Profile_List]\n\n";
  // An entry counts when its File equals the profile name, in any letter case. Config then
  // decides: one matching short name in the comma list is enough for this printer, "_all_" or no
  // Config at all means every printer, and other names mean another one. A list with a wrong
  // header is faulty.
  struct {
    std::string list;
    const char *state;
  } states[] = {
      {header + "[Profile1005]\nFile=Measured_Glossy\nConfig=other\n", "installed-other"},
      {header + "[Profile1005]\nFile=measured_glossy\nConfig=x," + short_name + "\n", "installed-printer"},
      {header + "[Profile1005]\nFile=Measured_Glossy\nConfig=_all_\n", "installed-global"},
      {header + "[Profile1005]\nFile=Measured_Glossy\n", "installed-global"},
      {"[Nothing]\n", "faulty-list"},
  };
  for (auto &s : states) {
    orvtest::write_file(list_path(), s.list);
    // The state of the list never makes the call fail: even a faulty or missing list returns 0 and
    // shows only in PINFO_STATE.
    ASSERT_EQ(prefs->profile_info(path.c_str(), &info), 0);
    EXPECT_STREQ(info.field[PINFO_STATE], s.state) << s.list;
  }
  std::filesystem::remove(list_path());
  ASSERT_EQ(prefs->profile_info(path.c_str(), &info), 0);
  EXPECT_STREQ(info.field[PINFO_STATE], "no-list");
  // an unreadable date is unknown; missing keys refuse own and sibling data differently
  std::string odd = own_data();
  odd.replace(odd.find("12/24/15"), 8, "sometime");
  ASSERT_EQ(prefs->profile_info(write("odd.txt", odd).c_str(), &info), 0);
  EXPECT_STREQ(info.field[PINFO_ISODATE], "unknown");
  std::string no_user = own_data();
  // The 11 characters are the whole User line with its line end, so the key is really missing and
  // not just empty.
  no_user.replace(no_user.find("User=\"Ann\"\n"), 11, "");
  EXPECT_EQ(prefs->profile_info(write("nu.txt", no_user).c_str(), &info), -17);
  std::string sibling = no_user;
  // "Orvantis_Profile" has 16 characters and starts behind the bracket at position 1. With the
  // sibling header the same missing key gives 1 instead of -17.
  sibling.replace(1, 16, "Quillverse_Profile");
  EXPECT_EQ(prefs->profile_info(write("sib.txt", sibling).c_str(), &info), 1);
  EXPECT_EQ(prefs->profile_info(write("bad.txt", "[Other]\n").c_str(), &info), -13);
  // a plain ICC profile
  EXPECT_EQ(prefs->profile_info(kRgbIcc, &info), -16);
  EXPECT_STREQ(info.field[PINFO_STATE], "unknown");
  EXPECT_STREQ(info.field[PINFO_CHANNELS], "RGB");
  EXPECT_STRNE(info.field[PINFO_ICCDESCRIPTION], "");
  // The date depends on the installed profile, so only the length of the form 2015-12-24 is
  // checked; "unknown" with its 7 characters would fail.
  EXPECT_EQ(std::string(info.field[PINFO_ISODATE]).size(), 10u);
}

}  // namespace
