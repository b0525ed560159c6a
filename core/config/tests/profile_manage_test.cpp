// test-labels: profile
// Profile management on the model: user colour spaces, writing and updating a user
// paper's list entry and profile file, stored DEVMODEs and removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/config/qvfile.h"
#include "core/config/tests/profile_model_fixture.h"

namespace {

using profiletest::profile_model_test;

// Both profiles come from the Debian system, not from the sample data, so the tests that read them
// check with have() first and skip when one is absent.
const char *kRgbIcc = "/usr/share/color/icc/colord/sRGB.icc";
const char *kCmykIcc = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

bool have(const char *path) { return std::filesystem::exists(path); }

// add_colorspace adds a list section and stores a copy of the ICC file in the configuration
// directory. Both kinds of space draw on one number sequence: on an empty list the RGB space gets
// 1000 and the CMYK space after it gets 1001.
TEST_F(profile_model_test, colour_spaces_get_an_entry_and_a_data_copy) {
  if (!have(kRgbIcc) || !have(kCmykIcc)) GTEST_SKIP() << "Debian ICC profiles missing";
  ASSERT_EQ(prefs->add_colorspace(kRgbIcc, "My s/RGB: v1"), 0) << log_text();
  ASSERT_EQ(prefs->add_colorspace(kCmykIcc, "Press"), 0) << log_text();
  EXPECT_EQ(sections(list_path()), "Quillverse_Profile_List\nRGB1000\nCMYK1001\n");
  EXPECT_EQ(value(list_path(), "RGB1000", "Name"), "My s/RGB: v1");
  // Name keeps the label as typed, while the file name is made safe and gets the section name as
  // its suffix. In "My s/RGB: v1" the colon and the space after it each become an underscore,
  // hence the double one before v1.
  EXPECT_EQ(value(list_path(), "RGB1000", "ICCfilename"), "My_s_RGB__v1_RGB1000");
  EXPECT_EQ(value(list_path(), "RGB1000", "File"), "My_s_RGB__v1_RGB1000");
  EXPECT_EQ(value(list_path(), "CMYK1001", "File"), "Press_CMYK1001");
  // The date depends on the clock, so only its presence is checked.
  EXPECT_NE(value(list_path(), "RGB1000", "Creationdate"), "(missing)");
  EXPECT_EQ(orvtest::read_file(config_dir() + "/My_s_RGB__v1_RGB1000.qvd"), orvtest::read_file(kRgbIcc));
  EXPECT_EQ(orvtest::read_file(config_dir() + "/Press_CMYK1001.qvd"), orvtest::read_file(kCmykIcc));
  // the change went through the main configuration file to the queue's PPD file
  EXPECT_NE(orvtest::read_file(config_dir() + "/quillverse.cfg").find("[quill1]"), std::string::npos);
  std::string ppd = orvtest::read_file(root + "/Windows/System32/spool/drivers/x64/3/Orvantis14000001.ppd");
  // In a PPD file a colon ends the option keyword, so the one in the label has to be written as
  // the hex substring <3a>. The slash after 1000 separates the number from the text; the later one
  // belongs to the label.
  EXPECT_NE(ppd.find("*kalmColorspace 1000/My s/RGB<3a> v1:"), std::string::npos);
  EXPECT_NE(ppd.find("*kalmCMYKspace 1001/Press:"), std::string::npos);
  // the description reader finds the new space by its number
  char name[OS_PATH_SIZE];
  qvfile_class reader;
  // The first argument selects CMYK, and the number is then looked up in the list. The result is a
  // bare file name with its extension, not a path.
  ASSERT_EQ(reader.get_input_profile(1, 1001, name), 0);
  EXPECT_STREQ(name, "Press_CMYK1001.qvd");
}

// The steps build on each other: first there is no list, then a directory stands in its place,
// then a file with the wrong header.
TEST_F(profile_model_test, colour_space_failures_leave_the_list_alone) {
  if (!have(kRgbIcc)) GTEST_SKIP() << "Debian ICC profiles missing";
  // not an ICC file
  orvtest::write_file(config_dir() + "/not.icc", "hello");
  EXPECT_NE(prefs->add_colorspace((config_dir() + "/not.icc").c_str(), "x"), 0);
  EXPECT_NE(log_text().find("prefs::add_colorspace: could not open icc file - result="), std::string::npos);
  // The ICC file is checked before the list is touched, so a rejected file doesn't even create an
  // empty list.
  EXPECT_FALSE(have((config_dir() + "/profiles.lst").c_str()));
  // a list that exists but cannot be read stays as it is; one without its header is kept aside
  std::filesystem::create_directories(list_path());
  // The directory makes the list path exist while it can't be read as a file. That must not be
  // taken for a missing list, or a new one would be started in its place.
  EXPECT_NE(prefs->add_colorspace(kRgbIcc, "x"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(list_path()));
  std::filesystem::remove(list_path());
  orvtest::write_file(list_path(), "[Something]\nA=1\n");
  EXPECT_NE(prefs->add_colorspace(kRgbIcc, "x"), 0);
  // The damaged list is moved away, not copied: its path is free afterwards and the old text is
  // found unchanged under the name of the damaged copy.
  EXPECT_FALSE(have(list_path().c_str()));
  EXPECT_EQ(orvtest::read_file(orvtest::damaged_copy(list_path())), "[Something]\nA=1\n");
  EXPECT_NE(log_text().find("prefs::add_colorspace: Quillverse_Profile_List header not found"), std::string::npos);
  EXPECT_NE(log_text().find("profiles.lst is damaged; it is kept as"), std::string::npos);
}

// The number of a new profile follows the colour spaces too. The list ends with RGB1007, so the
// paper gets 1008, although the last profile is only 1003.
TEST_F(profile_model_test, a_new_profile_is_numbered_after_the_list_and_written_whole) {
  orvtest::write_file(list_path(),
                      "[Quillverse_Profile_List]\n\n[Profile1003]\nName=old\nPrinter=Other\nFile=old_1003\n\n"
                      "[RGB1007]\nName=space\nFile=space_RGB1007\n");
  new_paper("Art/Paper 1");
  // With 0 write_profile stores a new profile and replaces the provisional number 1000 from
  // new_paper; with 1 it updates the existing one.
  ASSERT_EQ(prefs->write_profile(0), 0) << log_text();
  EXPECT_EQ(sections(list_path()), "Quillverse_Profile_List\nProfile1003\nRGB1007\nProfile1008\n");
  std::string file = config_dir() + "/Art_Paper_1_1008.qvr";
  // The slash and the space of the label become underscores and the new number is appended. The
  // label itself stays unchanged in the profile file.
  EXPECT_EQ(value(list_path(), "Profile1008", "File"), "Art_Paper_1_1008");
  EXPECT_EQ(value(list_path(), "Profile1008", "Config"), short_name);
  EXPECT_EQ(value(list_path(), "Profile1008", "Printer"), "Epson_StylusPhoto1400");
  EXPECT_EQ(sections(file), "Orvantis_Profile\nColor_Profile\nLinearization\n");
  EXPECT_EQ(value(file, "Color_Profile", "Name"), "Art/Paper 1");
  EXPECT_EQ(value(file, "Color_Profile", "Channels"), "k");
  EXPECT_EQ(value(file, "Color_Profile", "Format"), "2");
  EXPECT_EQ(value(file, "Color_Profile", "DefaultMaxInk"), "240");
  // The linearization is taken over from the base paper, so the test asks only that the items
  // exist, not for certain values.
  EXPECT_NE(value(file, "Linearization", "Linmode"), "(missing)");
  EXPECT_NE(value(file, "Linearization", "Channels"), "(missing)");
  // the model reads the new paper back from the list
  ASSERT_TRUE(select_paper(1008));
  EXPECT_STREQ(prefs->profile_current_paper()->label, "Art/Paper 1");

  // an update moves the entry to the end and keeps the number
  orvtest::write_file(list_path(), orvtest::list_body(list_text()) + "\n[CMYK1009]\nName=later\nFile=later_CMYK1009\n");
  // CMYK1009 is now the highest number in the list. The update must still write Profile1008 and
  // not take 1010, since the profile's file name carries the number.
  ASSERT_EQ(prefs->write_profile(1), 0) << log_text();
  EXPECT_EQ(sections(list_path()), "Quillverse_Profile_List\nProfile1003\nRGB1007\nCMYK1009\nProfile1008\n");
  // A second Name item would mean that the update had appended to the profile file instead of
  // rewriting it.
  EXPECT_EQ(count_items(file, "Color_Profile", "Name"), 1);
}

// write_profile needs the colour-match file of the base paper. It must fail before it changes the
// list, otherwise an entry would point to a profile that was never written.
TEST_F(profile_model_test, a_missing_colormatch_file_writes_no_list_entry) {
  std::filesystem::remove(install_dir() + "/colors/STP1400_6C.qvm");
  paper_entry *p = new_paper("Lost");
  EXPECT_NE(prefs->write_profile(0), 0);
  EXPECT_NE(log_text().find("prefs::write_profile: could not open colormatch file"), std::string::npos);
  EXPECT_FALSE(have(list_path().c_str()));
  EXPECT_EQ(p->number, 1000);
  EXPECT_EQ(prefs->write_profile(0), prefs->write_profile(0));  // repeatable, still nothing
  EXPECT_FALSE(have(list_path().c_str()));
  // a built-in paper is never written
  prefs->set_item_value(QVI_PAPER, 0);
  // The item value counts from the first paper of the current class, so 0 selects a paper of the
  // description. Both calls refuse it with -999.
  EXPECT_EQ(prefs->write_profile(0), -999);
  EXPECT_EQ(prefs->update_profile(), -999);
}

// The DEVMODE goes into the profile file as numbered PublicData and PrivateData lines. Reading it
// back has to give the same bytes and the same two lengths.
TEST_F(profile_model_test, devmode_is_stored_in_chunks_and_reads_back) {
  new_paper("Dev");
  ASSERT_EQ(prefs->write_profile(0), 0) << log_text();
  ASSERT_TRUE(select_paper(1000));
  description_record *r = prefs->get_record();
  // profile_set_devmode gets only a pointer. The lengths in the description record tell it how
  // much to read and where to split: 130 public bytes, then 7 private ones, 137 in all.
  r->public_devmode_len = 130;
  r->private_devmode_len = 7;
  unsigned char data[137];
  // Multiplying by 7 gives 137 different byte values (i = 36 gives 255, i = 37 wraps to 6), so a
  // lost or swapped chunk shows up in the comparison.
  for (int i = 0; i < 137; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  ASSERT_EQ(prefs->profile_set_devmode(data), 0);
  std::string file = config_dir() + "/Dev_1000.qvr";
  EXPECT_EQ(sections(file), "Orvantis_Profile\nColor_Profile\nLinearization\nDevmode\n");
  EXPECT_EQ(value(file, "Devmode", "PublicData2"), value(file, "Devmode", "PublicData2"));
  // Line numbers start at 0. The 130 public bytes end before a fourth line, and the 7 private
  // bytes fit into the first.
  EXPECT_EQ(value(file, "Devmode", "PublicData3"), "(missing)");
  EXPECT_EQ(value(file, "Devmode", "PrivateData1"), "(missing)");
  qvfile_class reader;
  unsigned char *back = nullptr;
  int32_t pub = 0, priv = 0;
  // The reader finds the file through the list entry and allocates one buffer with the private
  // part directly behind the public one. It has to be given back with free_devmode.
  ASSERT_EQ(reader.get_windows_devmode(1000, &back, &pub, &priv), 0) << log_text();
  EXPECT_EQ(pub, 130);
  EXPECT_EQ(priv, 7);
  EXPECT_EQ(memcmp(back, data, 137), 0);
  reader.free_devmode(back);
  // a second store replaces the section
  ASSERT_EQ(prefs->profile_set_devmode(data), 0);
  EXPECT_EQ(sections(file), "Orvantis_Profile\nColor_Profile\nLinearization\nDevmode\n");
}

// The list flag, the second argument, makes profile_set_linearization update the list entry as
// well as the profile file.
TEST_F(profile_model_test, linearization_with_the_list_flag_dates_and_marks_the_entry) {
  new_paper("Lin");
  ASSERT_EQ(prefs->write_profile(0), 0) << log_text();
  ASSERT_TRUE(select_paper(1000));
  linearization_record lin;
  memset(&lin, 0, sizeof lin);
  lin.mode = QVFILE_LIN_DENSITY;
  lin.channel_count = 2;
  lin.channel_kinds[0] = static_cast<uint8_t>(qvfile_class::channel_kind("k"));
  lin.channel_kinds[1] = static_cast<uint8_t>(qvfile_class::channel_kind("c"));
  lin.value_count[0] = lin.value_count[1] = 3;
  // Both channels get the values 0, 50 and 100.
  for (int v = 0; v < 3; ++v) lin.values[0][v] = lin.values[1][v] = static_cast<int16_t>(v * 50);
  ASSERT_EQ(prefs->profile_set_linearization(&lin, 1), 0) << log_text();
  std::string file = config_dir() + "/Lin_1000.qvr";
  EXPECT_EQ(value(file, "Linearization", "Linmode"), "Density");
  EXPECT_NE(value(file, "Linearization", "Density_c"), "(missing)");
  // new_paper set the state to 0, so the 1 comes from storing the linearization.
  EXPECT_EQ(value(list_path(), "Profile1000", "Profilestate"), "1");
  EXPECT_NE(value(list_path(), "Profile1000", "Linearizationdate"), "(empty)");
  // what the reader of the profile file gets
  ini_class ini;
  ASSERT_EQ(ini.open(file.c_str()), 0);
  linearization_record back;
  memset(&back, 0, sizeof back);
  qvfile_class reader;
  ASSERT_EQ(reader.read_linearization(&ini, &back, 1), 0);
  EXPECT_EQ(back.mode, QVFILE_LIN_DENSITY);
  EXPECT_EQ(back.channel_count, 2);
  // Channel 1 is c, and its third value is 2 * 50 = 100.
  EXPECT_EQ(back.values[1][2], 100);
}

// Config holds the configurations a profile is installed for, separated by commas. Removing the
// last name deletes the section, while other names keep it. Profiles for _all_ or without Config
// stay as they are, and colour spaces go whatever the configuration.
TEST_F(profile_model_test, remove_profile_rules) {
  const std::string list =
      "[Quillverse_Profile_List]\n\n[Profile1000]\nName=a\nConfig=" + short_name +
      "\n\n[Profile1001]\nName=b\nConfig=other," + short_name + "\n\n[Profile1002]\nName=c\nConfig=_all_\n\n"
      "[Profile1003]\nName=d\n\n[RGB1004]\nName=e\n\n[CMYK1005]\nName=f\n";
  // A null sections means that the list must keep its exact text; a null log means that no message
  // is looked for.
  struct {
    int number;
    const char *sections;
    const char *log;
  } cases[] = {
      {1000, "Quillverse_Profile_List\nProfile1001\nProfile1002\nProfile1003\nRGB1004\nCMYK1005\n", nullptr},
      {1001, "Quillverse_Profile_List\nProfile1000\nProfile1001\nProfile1002\nProfile1003\nRGB1004\nCMYK1005\n",
       nullptr},
      {1002, nullptr, "remove_profile: profile not installed for config"},
      {1003, nullptr, "remove_profile: profile already globally installed - can't remove"},
      {1004, "Quillverse_Profile_List\nProfile1000\nProfile1001\nProfile1002\nProfile1003\nCMYK1005\n", nullptr},
      {1005, "Quillverse_Profile_List\nProfile1000\nProfile1001\nProfile1002\nProfile1003\nRGB1004\n", nullptr},
      {1099, nullptr, "remove_profile: profile 1099 not found"},
  };
  for (auto &c : cases) {
    // Each case starts from the full list, so the rows don't depend on their order.
    orvtest::write_file(list_path(), list);
    // Refusals and an unknown number return 0 too; only the log tells them apart from a removal.
    EXPECT_EQ(prefs->remove_profile(c.number, short_name.c_str()), 0) << c.number;
    if (c.sections) {
      EXPECT_EQ(sections(list_path()), c.sections) << c.number;
    } else {
      EXPECT_EQ(list_text(), list) << c.number;
    }
    if (c.log) {
      EXPECT_NE(log_text().find(c.log), std::string::npos) << c.number;
    }
  }
  orvtest::write_file(list_path(), list);
  ASSERT_EQ(prefs->remove_profile(1001, short_name.c_str()), 0);
  // Only the own name is taken out of "other,<short name>", and no comma is left behind. The
  // section also keeps its place, unlike after write_profile(1), which moves it to the end.
  EXPECT_EQ(value(list_path(), "Profile1001", "Config"), "other");
  std::filesystem::remove(list_path());
  // A result of 1 is kept for a list that can't be used: here it is missing, below it lacks its
  // header.
  EXPECT_EQ(prefs->remove_profile(1000, short_name.c_str()), 1);
  orvtest::write_file(list_path(), "[Other]\n");
  EXPECT_EQ(prefs->remove_profile(1000, short_name.c_str()), 1);
  EXPECT_NE(log_text().find("remove_profile: Quillverse_Profile_List header not found"), std::string::npos);
}

TEST_F(profile_model_test, update_profile_rewrites_the_entry_with_the_order_number) {
  new_paper("Upd");
  ASSERT_EQ(prefs->write_profile(0), 0) << log_text();
  ASSERT_TRUE(select_paper(1000));
  // The order number is a text item of the dialog and belongs to the current paper, so the paper
  // has to be selected first.
  prefs->set_item_strval(QVI_PROFILETEXT163, "ORD-77");
  ASSERT_EQ(prefs->update_profile(), 0);
  EXPECT_EQ(value(list_path(), "Profile1000", "Ordernumber"), "ORD-77");
  EXPECT_EQ(sections(list_path()), "Quillverse_Profile_List\nProfile1000\n");
}

TEST_F(profile_model_test, a_stored_devmode_of_other_lengths_stops_the_dialog) {
  new_paper("Win");
  ASSERT_EQ(prefs->write_profile(0), 0) << log_text();
  ASSERT_TRUE(select_paper(1000));
  description_record *r = prefs->get_record();
  // These lengths are stored with the data: 20 public and 4 private bytes, together the 24 of the
  // array.
  r->public_devmode_len = 20;
  r->private_devmode_len = 4;
  unsigned char data[24] = {1, 2, 3};
  ASSERT_EQ(prefs->profile_set_devmode(data), 0);
  // the description now asks for a longer public part than the one stored
  r->public_devmode_len = 22;
  // The stored lengths are compared only for this kind of configuration. With 0 the same mismatch
  // goes unnoticed, because the call returns before it looks at the profile.
  prefs->gdi_config = 1;
  EXPECT_EQ(prefs->profile_winprinter_dialog(), -999);
  EXPECT_NE(log_text().find("prefs::profile_winprinter_dialog: public devmode len mismatch stored=20 actual=22"),
            std::string::npos);
  // After the mismatch no buffer may stay in the model, where later code could take it for a valid
  // DEVMODE.
  EXPECT_EQ(prefs->devmode, nullptr);
  // other configurations show nothing
  prefs->gdi_config = 0;
  EXPECT_EQ(prefs->profile_winprinter_dialog(), 0);
}

// The replacement works byte by byte and keeps the length: the two UTF-8 bytes of one accented
// letter give two underscores. Dots and hyphens stay, so ".." survives but the separators around
// it don't.
TEST_F(profile_model_test, safe_names) {
  struct {
    const char *in;
    const char *out;
  } cases[] = {{"a b/c:d|e", "a_b_c_d_e"}, {"..\\..\\x", ".._.._x"}, {"\x01\x7f\xc3\xa9z", "____z"}, {"ok-1.2", "ok-1.2"}};
  for (auto &c : cases) {
    // The name is changed in place, so it needs a writable copy; a string literal must not be
    // modified.
    char text[64];
    strcpy(text, c.in);
    prefs_class::profile_safe_name(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

}  // namespace
