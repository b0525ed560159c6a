// test-labels: profile colormatch
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/config/tests/match_fixture.h"

namespace {

using matchtest::match_test;

// Adds a sample user paper, number 1000, to the colour-match machine. The tests change its profile
// file on disk, then let the reader take the paper through the steps of a print job up to the
// colour-match table. The reader keeps state between calls, so a test that prints again first
// replaces it.
class profile_test : public match_test {
 protected:
  void SetUp() override {
    match_test::SetUp();
    install_samples();
    namespace fs = std::filesystem;
    // The copy comes after install_samples so that the user profile's files win over any of the
    // same name.
    fs::copy(orvtest::source_path("data/samples/userprofile"), config_dir(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  std::string profile_path() const { return config_dir() + "/Fine_Art_Rag_1000.qvr"; }
  // replaces the first occurrence of from in the sample profile
  void edit_profile(const std::string &from, const std::string &to) {
    std::string text = orvtest::read_file(profile_path());
    size_t at = text.find(from);
    // Text that isn't found fails here, so a test can't quietly pass on an unchanged profile.
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_NE(std::string::npos, at) << from;
    text.replace(at, from.size(), to);
    orvtest::write_file(profile_path(), text);
  }
  // the Epson sample on the user paper, up to its colour-match table
  int print_user_paper(colormatch_table **table) {
    // Each step runs only if those before it returned 0, since it needs what they loaded. The
    // caller thus gets the code of the first step that failed.
    int r = reader->open_description_file("Epson_StylusPhoto1400", 0);
    docinfo doc;
    memset(&doc, 0, sizeof doc);
    if (r == 0) r = reader->complete_docinfo(&doc);
    memset(&page, 0, sizeof page);
    page.color_mode = 2;
    // This number leads to Fine_Art_Rag_1000.qvr through the profile list.
    page.paper_id = 1000;
    page.pagesize_id = 1;
    if (r == 0) r = reader->complete_pageinfo(&page);
    if (r == 0) r = reader->open_color_profile();
    if (r == 0) r = reader->get_colormatch_table(table);
    return r;
  }
  // A member, because the tests also look at what complete_pageinfo filled in, such as the base
  // paper.
  pageinfo page;
};

TEST_F(profile_test, a_user_paper_takes_its_patches_and_linearization_from_the_profile) {
  colormatch_table *t = nullptr;
  ASSERT_EQ(0, print_user_paper(&t)) << log_text();
  // The job asked for paper 1000. The reader adds the description paper it is based on and takes
  // the match file name from the user profile.
  EXPECT_EQ(1, page.base_paper_id);
  EXPECT_STREQ("Fine_Art_Rag_1000", page.match_file);
  // The kind tells where the colour data comes from: 2 for patch data, 3 for an ICC file, 4 when
  // the profile names neither.
  EXPECT_EQ(2, t->kind);
  EXPECT_EQ(4, t->type);
  EXPECT_EQ(10, t->num_measured_patches);
  EXPECT_EQ(240, t->max_ink);
  EXPECT_EQ(220, t->max_ink2);
  EXPECT_EQ(1, t->profile_hint);
  EXPECT_EQ(2, t->profile_datafile_version);
  EXPECT_EQ(90, t->default_bright_ink);
  EXPECT_EQ(75, t->default_black_start);
  EXPECT_EQ(240, t->default_max_ink);
  // patch 5: the device values 255 - (5 * 37 % 256) ..., measurements 5 * 400 + k * 97
  const measured_patch &p = t->measured_patches[5];
  // Patch 5 has 5 * 37 = 185, below 256, so the expected ink is 255 - 185 = 70.
  EXPECT_EQ(255 - 185, p.ink[1]);
  EXPECT_EQ(1, p.kind);
  // Measurement 8 of patch 5 is 5 * 400 + 8 * 97 = 2776, compared as an unsigned 16-bit number.
  EXPECT_EQ(2000 + 8 * 97, static_cast<uint16_t>(p.xyz[8]));
  EXPECT_EQ(5 + 8, p.correction[8]);
  std::string log = log_text();
  EXPECT_NE(std::string::npos, log.find("table::get_patchsample_struct: default_black_start set to default 75"));
  EXPECT_NE(std::string::npos, log.find("qvfile::load_colormatch_curves: reading linearization data from external"));

  colormatch_curves *cv = nullptr;
  reader->get_colormatch_curves(&cv);
  EXPECT_EQ(11, cv->channel[0].lvalues.count);
  // Eleven values run up to index 10, and the last one is the full 1000.
  EXPECT_EQ(1000, cv->channel[5].lvalues.value[10]);
  // Only this one bit is tested; others may be set as well.
  EXPECT_EQ(2, cv->channel[5].present & 2);
  // Table and curves belong to the reader and are released together, so neither pointer may be
  // used after this.
  reader->free_match_data();
}

TEST_F(profile_test, a_profile_that_duplicates_a_paper_reads_the_description_paper) {
  // State 8 marks a duplicate: the patches come from the description paper's colour-match file,
  // while the linearization is still read from the user profile.
  edit_profile("Profilestate=3", "Profilestate=8");
  colormatch_table *t = nullptr;
  ASSERT_EQ(0, print_user_paper(&t));
  EXPECT_EQ(2, t->kind);  // the patch data of the colour-match file's Matte section
  EXPECT_NE(std::string::npos, log_text().find("duplicate mode - read linearization from external file"));
  reader->free_match_data();
}

// A data line must have exactly the expected number of hex digits: one too few, one too many or a
// G gives -999. A missing line or a count that isn't a number gives 1.
TEST_F(profile_test, broken_patch_data_is_refused) {
  struct row {
    std::string from, to;
    int result;
    const char *message;
  } rows[] = {
      {"Data0=00FFFFFF0000010000006100C20123018401E5024602A70308,",
       "Data0=00FFFFFF0000010000006100C20123018401E5024602A7030,", -999, "missing table data"},
      {"Data0=00FFFFFF0000010000006100C20123018401E5024602A70308,",
       "Data0=00FFFFFF0000010000006100C20123018401E5024602A703088,", -999, "missing table data"},
      {"Data0=00FFFFFF0000010000006100C20123018401E5024602A70308,",
       "Data0=00FFFFFF0000010000006100C20123018401E5024602A7030G,", -999, "missing table data"},
      {"Data2=", "Dota2=", 1, "missing table line"},
      {"M0Data1=", "M0Dota1=", 1, "missing M0Data table line"},
      {"Numdata=10", "Numdata=x", 1, "param 'numdata' not found"},
  };
  const std::string original = orvtest::read_file(profile_path());
  for (const auto &r : rows) {
    // Restoring the file first keeps the damage of one row out of the next.
    orvtest::write_file(profile_path(), original);
    edit_profile(r.from, r.to);
    colormatch_table *t = nullptr;
    EXPECT_EQ(r.result, print_user_paper(&t)) << r.message;
    EXPECT_NE(std::string::npos, log_text().find(r.message)) << r.message;
    // A failed run leaves the description and profile open in the reader, so the next row gets a
    // new one.
    reader.reset(new qvfile_class);
  }
}

// The edits add up: each one searches for the text that the one before it left in the file.
TEST_F(profile_test, patch_tables_without_data_or_with_an_icc_file) {
  edit_profile("Numdata=10", "Numdata=0");
  colormatch_table *t = nullptr;
  ASSERT_EQ(0, print_user_paper(&t));
  // A count of 0 is still a count, so the table stays one of patch data, only empty.
  EXPECT_EQ(2, t->kind);
  EXPECT_EQ(0, t->num_measured_patches);
  reader.reset(new qvfile_class);
  // The ICC name replaces the count. The grey profile with its single value is added here for the
  // check further down.
  edit_profile("Numdata=0", "ICCfilename=Fine_Art_Rag_1000\nGreyprofile=1\nLValues_Grey=5");
  ASSERT_EQ(0, print_user_paper(&t));
  EXPECT_EQ(3, t->kind);
  // The profile stores the name without directory and extension; the reader adds the configuration
  // directory and .qvd.
  EXPECT_EQ(config_dir() + "/Fine_Art_Rag_1000.qvd", std::string(t->printer_profile));
  reader.reset(new qvfile_class);
  edit_profile("ICCfilename=Fine_Art_Rag_1000\n", "");
  ASSERT_EQ(0, print_user_paper(&t));
  EXPECT_EQ(4, t->kind);  // no Numdata: no patch data
  EXPECT_EQ(0, t->grey_profile_mode);  // one grey value is no grey profile
  // the header of the sibling product opens like an own one; a wrong one does not
  reader.reset(new qvfile_class);
  edit_profile("[Orvantis_Profile]", "[Quillverse_Profile]");
  EXPECT_EQ(0, print_user_paper(&t));
  reader.reset(new qvfile_class);
  edit_profile("[Quillverse_Profile]", "[Internal_Profile]");
  EXPECT_EQ(1, print_user_paper(&t));
  EXPECT_NE(std::string::npos, log_text().find("qvfile_class::open_color_profile: wrong file contents"));
}

TEST_F(profile_test, the_stored_devmode_reads_back) {
  unsigned char *devmode = nullptr;
  int32_t pub = 0, priv = 0;
  ASSERT_EQ(0, reader->get_windows_devmode(1000, &devmode, &pub, &priv));
  EXPECT_EQ(150, pub);
  EXPECT_EQ(40, priv);
  // The sample holds i * 7 modulo 256 in byte i, running on from the 150 public bytes into the 40
  // private ones.
  for (int i = 0; i < 190; ++i) ASSERT_EQ((i * 7) % 256, devmode[i]) << i;
  reader->free_devmode(devmode);
  reader->free_devmode(nullptr);
  // A number without a list entry gives -999, while an entry whose data line is missing gives 1.
  EXPECT_EQ(-999, reader->get_windows_devmode(1001, &devmode, &pub, &priv));
  EXPECT_NE(std::string::npos, log_text().find("qvfile::get_windows_devmode: no entry Profile1001"));
  edit_profile("PublicData2=", "PublicDota2=");
  EXPECT_EQ(1, reader->get_windows_devmode(1000, &devmode, &pub, &priv));
  // After a failure the pointer is null, so a caller doesn't keep a half-filled or released
  // buffer.
  EXPECT_EQ(nullptr, devmode);
  EXPECT_NE(std::string::npos, log_text().find("missing PublicData table line"));
}

TEST_F(profile_test, linearization_records) {
  ini_class profile;
  ASSERT_EQ(0, profile.open(profile_path().c_str()));
  linearization_record lin;
  memset(&lin, 0, sizeof lin);
  ASSERT_EQ(0, reader->read_linearization(&profile, &lin, 1));
  EXPECT_EQ(QVFILE_LIN_LVALUES, lin.mode);
  EXPECT_EQ(6, lin.channel_count);
  EXPECT_EQ(8, lin.channel_kinds[4]);
  EXPECT_EQ(11, lin.value_count[5]);
  // The middle of the eleven values, index 5, is half of 1000.
  EXPECT_EQ(500, lin.values[2][5]);
  profile.close();

  // The mode name is matched without regard to case, and an unknown one falls back to gamma. Gamma
  // works without values, but Density without its value lines fails, as does a missing Channels,
  // Linmode or section. The fourteen channel names of the third row yield twelve channels.
  struct row {
    std::string text;
    int result, mode, channels;
  } rows[] = {
      {"[Linearization]\nChannels=k\nLinmode=hvalues\nHValues_k=1,2\n", 0, QVFILE_LIN_HVALUES, 1},
      {"[Linearization]\nChannels=k,c\nLinmode=Other\nGamma=90\nGamma_c=120\n", 0, QVFILE_LIN_GAMMA, 2},
      {"[Linearization]\nChannels=k,c,m,y,c2,m2,k2,k3,k4,r,g,b,w,o\nLinmode=Gamma\n", 0, QVFILE_LIN_GAMMA, 12},
      {"[Linearization]\nChannels=k\nLinmode=Density\n", 1, 0, 0},
      {"[Linearization]\nLinmode=Density\n", 1, 0, 0},
      {"[Linearization]\nChannels=k\n", 1, 0, 0},
      {"[Other]\n", 1, 0, 0},
  };
  for (const auto &r : rows) {
    orvtest::write_file(config_dir() + "/lin.qvr", r.text);
    ini_class ini;
    ASSERT_EQ(0, ini.open((config_dir() + "/lin.qvr").c_str()));
    // Cleared for each row, so nothing read for an earlier one can satisfy the checks.
    memset(&lin, 0, sizeof lin);
    EXPECT_EQ(r.result, reader->read_linearization(&ini, &lin, 1)) << r.text;
    // A failed read promises nothing about the record, so mode and channels are compared only on
    // success.
    if (r.result == 0) {
      EXPECT_EQ(r.mode, lin.mode) << r.text;
      EXPECT_EQ(r.channels, lin.channel_count) << r.text;
    }
    // Only the second row gets here. Gamma=90 applies to every channel without its own item, so k
    // gets 90 and c its own 120.
    if (r.mode == QVFILE_LIN_GAMMA && r.channels == 2) {
      EXPECT_EQ(90, lin.gamma[0]);
      EXPECT_EQ(120, lin.gamma[1]);
    }
  }
}

// Small numbers choose a built-in space and give -5 when out of range, as 999 does. 1001 is looked
// up in the list by kind and number: it exists as RGB1001, so asking for it as CMYK gives -999.
TEST_F(profile_test, input_colour_spaces) {
  char name[OS_PATH_SIZE];
  struct row {
    int cmyk, number, result;
    const char *name;
  } rows[] = {{0, 5, 0, "srgb.icc"},        {0, 7, 0, "eci.icc"},   {1, 0, 0, "euro.icc"}, {1, 3, -5, nullptr},
              {0, 999, -5, nullptr},         {0, 8, -5, nullptr},    {0, 1001, 0, "Studio_RGB_RGB1001.qvd"},
              {1, 1001, -999, nullptr}};
  for (const auto &r : rows) {
    // Emptied so that a row can't pass with the name from the row before.
    name[0] = 0;
    EXPECT_EQ(r.result, reader->get_input_profile(r.cmyk, r.number, name)) << r.number;
    if (r.name) {
      EXPECT_STREQ(r.name, name);
    }
  }
  EXPECT_NE(std::string::npos, log_text().find("qvfile::get_input_profile: cmyk id 3 out of range"));
  EXPECT_NE(std::string::npos, log_text().find("qvfile::get_input_profile: rgb id 999 out of range"));

  char path[OS_PATH_SIZE] = "unchanged";
  EXPECT_EQ(-5, reader->get_user_input_profile(0, 1001, path));  // no description open
  ASSERT_EQ(0, reader->open_description_file("Epson_StylusPhoto1400", 0));
  // 999 is no user space: the call succeeds but leaves the path alone, so the caller has to set it
  // beforehand.
  EXPECT_EQ(0, reader->get_user_input_profile(0, 999, path));
  EXPECT_STREQ("unchanged", path);
  ASSERT_EQ(0, reader->get_user_input_profile(0, 1001, path));
  // Unlike get_input_profile, which gives the bare file name, this call returns the full path.
  EXPECT_EQ(config_dir() + "/Studio_RGB_RGB1001.qvd", std::string(path));
  EXPECT_EQ(-999, reader->get_user_input_profile(1, 1001, path));
}

}  // namespace
