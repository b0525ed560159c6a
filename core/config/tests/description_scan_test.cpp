// test-labels: desc
// The scans of a description, each on a small description made for the case.
#include <filesystem>
#include <string>
#include <vector>

#include "core/config/tests/desc_fixture.h"

using desctest::minimal;
using desctest::str;

namespace {

// Feeds the description reader one small text at a time and compares the filled record, the
// returned code and the log with known values. Most cases extend or edit the text of minimal() and
// scan it whole through scan_text; others open the description themselves and call a single method
// of the reader. The reader and the record are shared by all steps of a test, so a test closes the
// description before it scans the next one. The helpers below turn the record's lists into vectors
// and build mode and paper sections.
class scan_test : public desctest::desc_test {
 protected:
  // Takes paper_total as the bound, so the result holds the papers in record order, with those
  // from profiles.lst included.
  std::vector<int> paper_numbers() const {
    std::vector<int> v;
    for (int i = 0; i < record->paper_total; ++i) v.push_back(record->papers[i].number);
    return v;
  }
  // Reflects the latest scan_mode call, as each call fills modes and mode_count anew.
  std::vector<int> mode_qualities() const {
    std::vector<int> v;
    for (int i = 0; i < record->mode_count; ++i) v.push_back(record->modes[i].quality_id);
    return v;
  }
  // The quality is passed apart from the section name, whose last part is a quality too; callers
  // keep the two equal, as in mode("Mode0_X_1", 1).
  static std::string mode(const std::string &name, int quality, const std::string &curves = "C") {
    return "[" + name + "]\nQuality=" + std::to_string(quality) + "\nName=" + name +
           "\nDescription=d\nApplicationDPI=360,360\nPrinterDPI=720,720\nCurves=" + curves + "\n";
  }
  // Paper n matches section Mn of the colour match file. The extra text lands inside this section,
  // so it has to be whole lines ending in a newline, as "DTF=1\n".
  static std::string paper(int n, const std::string &extra = "") {
    return "[Paper" + std::to_string(n) + "]\nName=Paper " + std::to_string(n) + "\nMatch=M" + std::to_string(n) +
           "\n" + extra;
  }
};

// An oem mode, in any letter case used here, clears the low 11 bits (0xFFFFF800) and lets capital
// letters set some again: RCW gives 0x219, which is bits 0, 3, 4 and 9, and P gives 0x400. Without
// the section, or with Mode=Default, all bits stay set. Absent or empty flags are stored as "-".
TEST_F(scan_test, user_interface_groups) {
  struct row {
    const char *gui;
    uint32_t bits;
    const char *flags;
  } rows[] = {
      {"", 0xFFFFFFFFu, "-"},
      {"[GUI]\nMode=Default\nFlags=RCW\nLabel=L\nIcon=I\nInkfactor=0.1\nInkunit=euro\n", 0xFFFFFFFFu, "RCW"},
      {"[GUI]\nMode=oemPlain\nFlags=RCW\nLabel=L\nIcon=I\nInkfactor=0.1\nInkunit=euro\n", 0xFFFFF800u | 0x219u,
       "RCW"},
      // lower-case letters choose nothing here
      {"[GUI]\nMode=OEMx\nFlags=rcwP\nLabel=L\nIcon=I\nInkfactor=0.1\nInkunit=euro\n", 0xFFFFF800u | 0x400u, "rcwP"},
      {"[GUI]\nMode=oem\nFlags=\nLabel=L\nIcon=I\nInkfactor=0.1\nInkunit=euro\n", 0xFFFFF800u, "-"},
  };
  // The trace prints the section text with a failure, since the rows share the same checks.
  for (const row &w : rows) {
    SCOPED_TRACE(w.gui);
    reader.close_description_file();
    ASSERT_EQ(scan_text(minimal("Epson", w.gui)), 0) << log_text();
    EXPECT_EQ(record->gui_feature_bits, w.bits);
    EXPECT_STREQ(record->gui_flags, w.flags);
  }
  EXPECT_STREQ(record->ink_unit, "euro");
  // every item of the section is required
  reader.close_description_file();
  // Here Icon is left out, and the scan stops with 1 and names the item in the log.
  EXPECT_EQ(scan_text(minimal("Epson", "[GUI]\nMode=oem\nFlags=R\nLabel=L\nInkfactor=0.1\nInkunit=euro\n")), 1);
  EXPECT_NE(log_text().find("qvfile_class::scan_gui: item 'Icon' not found"), std::string::npos);
}

TEST_F(scan_test, driver_and_defaults) {
  ASSERT_EQ(scan_text(minimal("Canon", "[Driver]\nOverprint=50\n")), 0);
  // only the first Driver section counts; its Overprint is absent here
  EXPECT_EQ(std::vector<int>(record->overprint, record->overprint + 4), (std::vector<int>{78, 118, 78, 198}));
  reader.close_description_file();
  std::string text = minimal("Canon");
  // The count 9 is the length of "Param=1,2". If minimal() no longer held that text, find would
  // return npos and replace would throw, so the test cannot pass on an unedited description.
  text.replace(text.find("Param=1,2"), 9, "Param=1,2\nOverprint=50\nGDIDriver=Some Driver\nPublicDevmodeLen=220");
  ASSERT_EQ(scan_text(text), 0);
  // One value replaces the first overprint entry, and the other three keep the defaults seen
  // above: 78,118,78,198 becomes 50,118,78,198.
  EXPECT_EQ(std::vector<int>(record->overprint, record->overprint + 4), (std::vector<int>{50, 118, 78, 198}));
  EXPECT_EQ(record->has_gdi_driver, 1);
  EXPECT_STREQ(record->gdi_driver, "Some Driver");
  EXPECT_EQ(record->public_devmode_len, 220);
  // These three values are not in the added lines; they come from the text of minimal() and change
  // with it.
  EXPECT_EQ(record->printer_number, 77);
  EXPECT_EQ(record->profile_icc_mode, 2);
  EXPECT_EQ(record->screen_shape, 3);
  // no borderless size: custom sizes cannot be borderless either
  EXPECT_EQ(record->custom_borderless, 1);
  EXPECT_EQ(record->borderless_custom, 0);

  reader.close_description_file();
  text = minimal("Image");
  // Four values replace all the defaults. Param is gone from the section here, and the scan still
  // succeeds.
  text.replace(text.find("Param=1,2"), 9, "Overprint=1,2,3,4");
  ASSERT_EQ(scan_text(text), 0);
  EXPECT_EQ(std::vector<int>(record->overprint, record->overprint + 4), (std::vector<int>{1, 2, 3, 4}));

  reader.close_description_file();
  text = minimal();
  // Twelve characters are the whole line with its newline, so the item is missing rather than
  // empty.
  text.erase(text.find("Dithering=0\n"), 12);
  EXPECT_EQ(scan_text(text), 1);
  EXPECT_NE(log_text().find("qvfile_class::scan_defaults: item 'Dithering' not found"), std::string::npos);
}

TEST_F(scan_test, cartridges_feeds_and_capacities) {
  std::string extra;
  // Cartridges 1 to 11 join Cartridge0 of minimal(), twelve in all, which is two over the limit of
  // 10. The last one, Cartridge11, carries the Z3100 match table.
  for (int i = 1; i < 12; ++i)
    extra += "[Cartridge" + std::to_string(i) + "]\nName=C" + std::to_string(i) + "\nMatchtable=" +
             (i == 11 ? "Z3100" : "T") + "\nColor=0\n";
  // Feeds 0 to 10 are one more than the ten that are kept. Feed3 alone has a roll name, so the
  // cutter and roll marks checked below must come from it.
  for (int i = 0; i < 11; ++i)
    extra += "[Feed" + std::to_string(i) + "]\nName=" + (i == 3 ? "Roll Paper (cut sheet)" : "Sheet") + "\n";
  ASSERT_EQ(scan_text(minimal("Epson", extra)), 0) << log_text();
  EXPECT_EQ(record->cartridge_count, 10);
  // the eleventh and twelfth are not taken, so their Z3100 does not count
  EXPECT_EQ(record->device_ink_support, 1);
  EXPECT_NE(log_text().find("more than 10 cartridges, section Cartridge10 ignored"), std::string::npos);
  EXPECT_EQ(record->feed_count, 10);
  EXPECT_EQ(record->has_roll_cutter, 1);
  EXPECT_EQ(record->feeds[3].is_roll, 1);

  reader.close_description_file();
  // Now the Z3100 table belongs to a cartridge that is taken, and ink support drops to 0; the
  // lower-case spelling counts as well. The added cartridge has Color=0, so the colour mark comes
  // from the one in minimal().
  ASSERT_EQ(scan_text(minimal("Epson", "[Cartridge1]\nName=K\nMatchtable=z3100\nColor=0\n")), 0);
  EXPECT_EQ(record->has_color_cartridge, 1);
  EXPECT_EQ(record->device_ink_support, 0);

  reader.close_description_file();
  // DisplayName does not stand in for the required Name.
  EXPECT_EQ(scan_text(minimal("Epson", "[Feed0]\nDisplayName=x\n")), 1);
  EXPECT_NE(log_text().find("qvfile_class::scan_feeds: item 'name' not found"), std::string::npos);
}

// Covers the Control sections, whose type word becomes a number, and the Setting sections, whose
// letter becomes a slot.
TEST_F(scan_test, utilities_and_settings) {
  std::string params = "Param=";
  // Builds the values 1 to 40, so entry i must hold i + 1. A list this long is accepted, and entry
  // 31 holds 32.
  for (int i = 1; i <= 40; ++i) params += std::to_string(i) + (i < 40 ? "," : "\n");
  ASSERT_EQ(scan_text(minimal("epson", "[Control0]\nName=Check\nType=check\n" + params +
                                           "[Control1]\nName=Ink\nType=Ink\n"
                                           "[SettingK]\nName=Speed\nChoice0=1,0,0,0,Slow\nChoice7=1,1,0,0,Quick,Fast\n"
                                           "[Setting1]\nName=Ignored\nChoice0=1,0,0,0,x\n"
                                           "[SettingZ]\nName=Ignored too\n")),
            0);
  ASSERT_EQ(record->control_count, 2);
  EXPECT_EQ(record->controls[0].type, 10);
  EXPECT_EQ(record->controls[0].params[31], 32);
  EXPECT_EQ(record->controls[1].type, 1);
  // Ink has no Param line, so its values must be 0 and not left over from the control before it.
  EXPECT_EQ(record->controls[1].params[0], 0);
  // module "epson" in any case gets the print direction in slot A
  ASSERT_EQ(record->setting_count, 2);
  EXPECT_STREQ(record->settings[0].name, "Print Direction");
  // Slots count from A as 0, which makes K 10. Setting1 and SettingZ add no entry, so the two
  // settings are the built-in one and this one.
  EXPECT_EQ(record->settings[1].slot, 10);
  ASSERT_EQ(record->settings[1].choice_count, 2);
  // The value is the number in the key, not the position: Choice7 is stored second but has value
  // 7. Of its two texts, Quick and Fast, the label is the last.
  EXPECT_EQ(record->settings[1].choices[1].value, 7);
  EXPECT_STREQ(record->settings[1].choices[1].label, "Fast");

  // a description that has its own setting A keeps it alone
  reader.close_description_file();
  ASSERT_EQ(scan_text(minimal("Epson", "[SettingA]\nName=Direction\nChoice0=1,1,0,0,Uni\n")), 0);
  ASSERT_EQ(record->setting_count, 1);
  EXPECT_STREQ(record->settings[0].name, "Direction");

  reader.close_description_file();
  // An unknown type word fails the whole scan instead of dropping the control.
  EXPECT_EQ(scan_text(minimal("HP", "[Control0]\nName=Feed\nType=FEED\n")), 1);
  EXPECT_NE(log_text().find("qvfile_class::scan_control: param 'type' not legal"), std::string::npos);
  reader.close_description_file();
  // A CLEAN control needs Pages, and an empty value is reported as not found.
  EXPECT_EQ(scan_text(minimal("HP", "[Control0]\nName=Clean\nType=CLEAN\nPages=\n")), 1);
  EXPECT_NE(log_text().find("qvfile_class::scan_control: param 'pages' not found"), std::string::npos);
}

TEST_F(scan_test, page_sizes_and_merged_list) {
  // Size0 comes from minimal(). Number 4 is left out on purpose, so from Size5 on the index in the
  // list is one less than the section number.
  std::string sizes =
      "[Size1]\nName=A4\nSize=8268,11693\nMargins=120,120,120,500\n"
      "[Size2]\nName=A4 borderless\nSize=8468,11993\nMargins=0,0,0,0\nBorderless=1\n"
      "[Size3]\nName=Near A4 borderless\nSize=8483,11993\nMargins=0,0,0,0\n"
      "[Size5]\nName=Disc\nType=2\nSize=5000,5000\nMargins=1,1,1,1\nCDMask=1500,4700\n"
      "[Size6]\nName=Scaled\nSize=4000,6000\nMargins=10,10,10,10\nScale=9000,5000\nOffset=5,6\nWNumber=400\n";
  ASSERT_EQ(scan_text(minimal("Epson", sizes)), 0) << log_text();
  const description_record &r = *record;
  ASSERT_EQ(r.pagesize_count, 6);
  // The gap in the numbers is logged and does not fail the scan.
  EXPECT_NE(log_text().find("qvfile::scan_pagesizes: pagesize numbers not increasing at 5; printer=77=T1"),
            std::string::npos);
  // A4 states no limits of its own. The upper ones equal the 8500 by 11000 of Size0, even though
  // A4 is 11693 high.
  EXPECT_EQ(r.pagesizes[1].min_width, 3500);
  EXPECT_EQ(r.pagesizes[1].min_height, 5000);
  EXPECT_EQ(r.pagesizes[1].max_width, 8500);
  EXPECT_EQ(r.pagesizes[1].max_height, 11000);
  // A borderless width is stored 200 smaller than written: 8483 becomes 8283. Size3 has no
  // Borderless item; its zero margins are enough.
  EXPECT_EQ(r.pagesizes[3].width, 8283);
  EXPECT_EQ(r.pagesizes[5].scale_x, 9000);
  // Scale=9000,5000 gives 9000 in both directions; the smaller second value is not kept.
  EXPECT_EQ(r.pagesizes[5].scale_y, 9000);
  EXPECT_EQ(r.pagesizes[5].offset_y, 6);
  std::vector<int> wn;
  for (int i = 0; i < r.pagesize_count; ++i) wn.push_back(r.pagesizes[i].windows_paper);
  // Without WNumber a size gets 256 plus its index in the list, not its number: Size5 is at index
  // 4 and gets 260. Scaled brings its own 400.
  EXPECT_EQ(wn, (std::vector<int>{256, 257, 258, 259, 260, 400}));
  // This is the section number, while the index of the disc is 4.
  EXPECT_EQ(r.cd_pagesize, 5);
  EXPECT_EQ(r.borderless_pagesize, 2);
  // Size2 gives 8468 - 200 = 8268, the width of A4, and Size3 gives 8283.
  EXPECT_EQ(std::vector<int>(r.borderless_widths, r.borderless_widths + r.borderless_width_count),
            (std::vector<int>{8268, 8283}));
  // A4 with its borderless variant; 15 away is a medium of its own; the disc is none
  ASSERT_EQ(r.media_count, 3);
  // Kind 1 is a normal size and kind 2 a borderless one, so 3 means that both were merged into one
  // medium.
  EXPECT_EQ(r.media[0].kinds, 3);
  EXPECT_EQ(r.media[0].borderless_size, 2);
  // Media with a normal size come first. Scaled therefore stands before Near A4 borderless, which
  // has the lower number but no normal partner, hence kinds 2 and normal_size -1 below.
  EXPECT_STREQ(r.media[1].name, "Scaled");
  EXPECT_EQ(r.media[2].kinds, 2);
  EXPECT_EQ(r.media[2].normal_size, -1);
  EXPECT_EQ(r.pagesizes[4].media_index, -1);

  reader.close_description_file();
  // The second scale value must be present even though the scan above did not keep it.
  EXPECT_EQ(scan_text(minimal("Epson", "[Size1]\nName=Bad\nSize=1,2\nMargins=1,1,1,1\nScale=9000\n")), 1);
  EXPECT_NE(log_text().find("qvfile_class::scan_pagesizes: param 'scale/y' not found"), std::string::npos);
  reader.close_description_file();
  // The margins are read in order with the bottom last, so three values leave that one missing.
  EXPECT_EQ(scan_text(minimal("Epson", "[Size1]\nName=Bad\nSize=1,2\nMargins=1,1,1\n")), 1);
  EXPECT_NE(log_text().find("qvfile_class::scan_pagesizes: param 'margins/bottom' not found"), std::string::npos);
}

TEST_F(scan_test, user_page_sizes_and_rolls) {
  // The list holds a size of another printer and one of this printer, the latter spelled in lower
  // case to show that the printer name matches in any case.
  write_config("pagesizes.lst",
               "[Quillverse_Pagesize_list]\n"
               "[Size1004]\nPrinter=Other_Printer\nName=Theirs\nSize=1,1\nMargins=0,0,0,0\n"
               "[Size1002]\nPrinter=test_printer\nName=Mine\nCustom=2\nBaseID=1\nSize=5000,7000\nMargins=0,0,0,0\n");
  std::string text = minimal("Epson", "[Feed0]\nName=Roll Paper\n[Size1]\nName=A4\nSize=8268,11693\nMargins=1,1,1,1\n");
  // Enlarges Size0, from which the upper limits of the other sizes follow. Both texts have to name
  // the Size item in full, and 15 is the length of the old one.
  text.replace(text.find("Size=8500,11000"), 15, "Size=17000,22000");
  ASSERT_EQ(scan_text(text), 0) << log_text();
  const description_record &r = *record;
  ASSERT_EQ(r.pagesize_count, 3);
  // Index 2 follows Size0 and Size1. The foreign Size1004 comes earlier in the file but takes no
  // place in the list.
  const pagesize_entry &mine = r.pagesizes[2];
  EXPECT_EQ(mine.number, 1002);
  EXPECT_EQ(mine.base_id, 1);
  // 256 plus index 2; the section number 1002 plays no part.
  EXPECT_EQ(mine.windows_paper, 258);
  // user sizes are never taken as borderless by their margins
  EXPECT_EQ(mine.type, 0);
  EXPECT_EQ(mine.max_width, 17000);
  EXPECT_EQ(mine.min_height, 5000);
  ASSERT_EQ(r.media_count, 2);
  EXPECT_STREQ(r.media[1].name, "Mine");
  EXPECT_EQ(r.media[1].kinds, 1);
  // The next number follows the highest in the file, here 1004 of the other printer, so numbers
  // are shared by all printers. Each call moves on by one even when nothing was written in
  // between.
  EXPECT_EQ(reader.next_pagesize_number(), 1005);
  EXPECT_EQ(reader.next_pagesize_number(), 1006);
  // The widths are in ascending order and end at 17000, the width given to Size0 above.
  EXPECT_EQ(std::vector<int>(r.roll_widths, r.roll_widths + r.roll_width_count),
            (std::vector<int>{11000, 11693, 12000, 16535, 17000}));

  // eighty sizes of the description leave no room for user sizes
  std::string many;
  // Sizes 1 to 79 and the Size0 of minimal() make exactly 80.
  for (int i = 1; i < 80; ++i)
    many += "[Size" + std::to_string(i) + "]\nName=S\nSize=1000,1000\nMargins=1,1,1,1\n";
  reader.close_description_file();
  ASSERT_EQ(scan_text(minimal("Epson", many)), 0);
  // r was bound before this scan, so the check relies on scan_text filling the same record object
  // again.
  EXPECT_EQ(r.pagesize_count, 80);
  EXPECT_EQ(r.pagesizes[79].number, 79);
  // Size1004 belongs to the other printer, yet it is the one named: the full list is noticed
  // before the printer is looked at.
  EXPECT_NE(log_text().find("more than 80 page sizes, Size1004"), std::string::npos);
}

// A mode name has three parts: cartridge, paper and quality. X in either case means any and is
// returned as -1, and the Borderless prefix does not change the numbers. A doubled x or a missing
// part is bad data.
TEST_F(scan_test, mode_section_names) {
  write_description("Test_Printer", minimal());
  ASSERT_EQ(reader.open_description_file("Test_Printer", 0), 0);
  struct row {
    const char *name;
    int result, cartridge, paper, quality;
  } rows[] = {{"ModeX_X_3", 0, -1, -1, 3},         {"Mode0_x_2", 0, 0, -1, 2}, {"ModeBorderless1_2_3", 0, 1, 2, 3},
              {"Mode1_xx_2", RES_BAD_DATA, 0, 0, 0}, {"Mode0_5", RES_BAD_DATA, 0, 0, 0}};
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    int c = 0, p = 0, q = 0;
    EXPECT_EQ(reader.parse_mode_name(w.name, &c, &p, &q), w.result);
    // After a failure the outputs are not checked, so the zeros in those rows are mere fillers.
    if (w.result != 0) continue;
    EXPECT_EQ(c, w.cartridge);
    EXPECT_EQ(p, w.paper);
    EXPECT_EQ(q, w.quality);
  }
  EXPECT_NE(log_text().find("qvfile::scan_mode failed: Mode1_xx_2"), std::string::npos);
}

TEST_F(scan_test, papers_offered_per_cartridge) {
  // Cartridge 1 has a single mode, for paper 4. NoMode0_2 takes paper 2 away from cartridge 0,
  // while paper 1 stays in its list despite NoModeX_1.
  std::string text = minimal("Epson",
                             "[Cartridge1]\nName=K\nMatchtable=T\nColor=0\n" + paper(1) + paper(3) + paper(4) +
                                 paper(2) + mode("Mode1_4_2", 2) + "[NoMode0_2]\n[NoModeX_1]\n");
  write_config("profiles.lst",
               "[Quillverse_Profile_List]\n"
               "[Profile1003]\nPrinter=Test_Printer\nName=My glossy\nPaperclass=glossy\nConfig=qv1\n"
               "[Profile1004]\nPrinter=Test_Printer\nName=My plain two\nPaperclass=plain\n"
               "[Profile1005]\nPrinter=Test_Printer\nName=Other config\nPaperclass=plain\nConfig=qv2\n");
  // The classes tie the profiles to papers: plain stands for paper 2 and glossy for paper 4. A
  // profile is offered where its base paper is, so 1004 and 1005 vanish with paper 2 and 1003
  // stays with paper 4.
  text += "[Paperclass0]\nBase=2\nName=Plain\nIDName=plain\n[Paperclass1]\nBase=4\nName=Gloss\nIDName=glossy\n";
  ASSERT_EQ(scan_text(text), 0) << log_text();
  EXPECT_NE(log_text().find("qvfile::scan_papers: paper numbers not increasing at 3; printer=77=T1"),
            std::string::npos);
  // cartridge 0: every paper by Mode0_X_0, less those of base paper 2
  EXPECT_EQ(paper_numbers(), (std::vector<int>{0, 1, 3, 4, 1003}));
  // Mode1_4_2 offers paper 4, and profile 1003 follows as its base paper is 4 and its Config is
  // the qv1 asked for.
  ASSERT_EQ(reader.scan_papers(1, record.get(), 0, "qv1"), 0);
  EXPECT_EQ(paper_numbers(), (std::vector<int>{4, 1003}));
  EXPECT_EQ(record->papers[1].base_paper, 4);
  EXPECT_STREQ(record->papers[1].label, "My glossy");
  // The section of the profile gives no match, ink limit or state; these three are the values used
  // in that case.
  EXPECT_STREQ(record->papers[1].match, "none");
  EXPECT_EQ(record->papers[1].profile_max_ink, 300);
  EXPECT_EQ(record->papers[1].profile_state, 2);
  // any cartridge: all entries stay, offered or not
  ASSERT_EQ(reader.scan_papers(-1, record.get(), 0, nullptr), 0);
  // Five papers and three profiles. With no config named, profile 1005 for qv2 is listed as well.
  EXPECT_EQ(record->paper_total, 8);
  EXPECT_EQ(record->paper_count, 8);
  EXPECT_EQ(record->papers[7].number, 1005);
}

TEST_F(scan_test, print_modes_per_paper) {
  std::string text = minimal("Epson", paper(1) + paper(2) + paper(3) + paper(4) + mode("Mode0_X_1", 1) +
                                          mode("Mode0_X_2", 2) + mode("Mode0_3_2", 2, "Special") +
                                          mode("ModeBorderless0_3_1", 1) + mode("Mode1_X_1", 1));
  // Moves the mode of minimal() to cartridge 9, so that quality 0 does not show up in the lists of
  // cartridge 0. Both names are 11 characters long.
  text.replace(text.find("[Mode0_X_0]"), 11, "[Mode9_X_0]");
  write_config("profiles.lst",
               "[Quillverse_Profile_List]\n"
               "[Profile1007]\nPrinter=Test_Printer\nName=Fixed\nPaperclass=plain\nQuality=2\nProfilestate=1\n"
               "[Profile1008]\nPrinter=Test_Printer\nName=Not fixed\nPaperclass=plain\nQuality=2\nProfilestate=2\n");
  ASSERT_EQ(scan_text(text), 0) << log_text();
  // Mode0_3_2 names the paper and replaces the general Mode0_X_2 of the same quality in its place,
  // so quality 2 appears once, with the curves Special. Paper 4 below keeps the general mode.
  // ModeBorderless0_3_1 adds nothing here.
  ASSERT_EQ(reader.scan_mode(0, 3, record.get()), 0);
  EXPECT_EQ(mode_qualities(), (std::vector<int>{1, 2}));
  EXPECT_STREQ(record->modes[1].curves, "Special");
  EXPECT_EQ(record->modes[1].paper, 3);
  ASSERT_EQ(reader.scan_mode(0, 4, record.get()), 0);
  EXPECT_EQ(mode_qualities(), (std::vector<int>{1, 2}));
  EXPECT_STREQ(record->modes[1].curves, "C");
  // any cartridge and paper: every mode section but the borderless one
  ASSERT_EQ(reader.scan_mode(-1, -1, record.get()), 0);
  // Nothing is merged here. The sections for any paper come first (0, 1, 2, 1) and Mode0_3_2 comes
  // last, although it stands before Mode1_X_1 in the text.
  EXPECT_EQ(mode_qualities(), (std::vector<int>{0, 1, 2, 1, 2}));
  // a fixed profile keeps to its quality; one that is neither fixed nor free does not
  ASSERT_EQ(reader.scan_mode(0, 1007, record.get()), 0);
  EXPECT_EQ(mode_qualities(), (std::vector<int>{2}));
  ASSERT_EQ(reader.scan_mode(0, 1008, record.get()), 0);
  EXPECT_EQ(mode_qualities(), (std::vector<int>{1, 2}));

  reader.close_description_file();
  // ApplicationDPI needs two values; with one, the y value is reported as missing.
  text = minimal("Epson", "[Mode0_X_1]\nQuality=1\nName=N\nDescription=d\nApplicationDPI=360\n");
  EXPECT_EQ(scan_text(text), 0);  // the whole scan does not check the mode scan
  EXPECT_EQ(reader.scan_mode(0, 0, record.get()), 1);
  EXPECT_NE(log_text().find("qvfile_class::read_mode: param 'yapplicationdpi' not found"), std::string::npos);
}

TEST_F(scan_test, papers_against_the_colour_match_file) {
  std::filesystem::create_directories(install_dir() + "/colors");
  // Matchtable=T leads to colors/T.qvm. The Mn sections serve the papers, and C0 serves the
  // channel summary and the levels.
  orvtest::write_file(install_dir() + "/colors/T.qvm",
                      "[quillverse_match_table]\n"
                      "[Plain]\nFormat=1\nChannels=k,c,m,y,c2,m2\n"
                      "[M1]\nFormat=1\nChannels=k,c,m,y,c2,m2,K2\n"
                      "[M2]\nFormat=0\nChannels=k,c,m,y,c2,m2\n"
                      "[M3]\nFormat=2\nChannels=k,c,m,y,r,w\n"
                      "[C0]\nChannels=k,c,m,y,c2,m2\nBits=2\nLevels=0,40,100\nLevels_k=0,30,60,100\n");
  ASSERT_EQ(scan_text(minimal("Epson", paper(1) + paper(2) + paper(3))), 0) << log_text();
  // the channel summary of the scan
  EXPECT_EQ(record->max_channels, 6);
  EXPECT_EQ(std::vector<int>(record->channel_kinds, record->channel_kinds + 6), (std::vector<int>{4, 5, 6, 7, 8, 9}));
  // Levels_k has four values against three in Levels, and the larger count wins.
  EXPECT_EQ(record->max_levels, 4);
  // the next scan reads the file again once it changed, here to one of the same size
  const std::string before = orvtest::read_file(install_dir() + "/colors/T.qvm");
  std::string changed = before;
  // Both texts are 21 characters: the shorter level list is filled up with a line ";x". The size
  // of the file thus cannot give the change away.
  changed.replace(changed.find("Levels_k=0,30,60,100\n"), 21, "Levels_k=0,60,100\n;x\n");
  ASSERT_EQ(changed.size(), before.size());
  orvtest::write_file(install_dir() + "/colors/T.qvm", changed);
  reader.close_description_file();
  ASSERT_EQ(scan_text(minimal("Epson", paper(1) + paper(2) + paper(3))), 0) << log_text();
  EXPECT_EQ(record->max_levels, 3);
  // A third argument of 1 makes the paper scan look up each match section; with 0, other tests
  // scan papers without any match file.
  ASSERT_EQ(reader.scan_papers(0, record.get(), 1, nullptr), 0) << log_text();
  std::vector<int> channels;
  for (int i = 0; i < record->paper_total; ++i) channels.push_back(record->papers[i].channels);
  // In order these are Plain, M1, M2 and M3. M2 lists six channels but has Format=0 and gives 0;
  // M3 lists six with r and w among them and gives 4.
  EXPECT_EQ(channels, (std::vector<int>{6, 7, 0, 4}));

  reader.close_description_file();
  // Paper 4 asks for section M4, which the file lacks. The whole scan still returns 0, and the
  // failure appears in the paper scan that reads the match sections.
  ASSERT_EQ(scan_text(minimal("Epson", paper(1) + paper(4))), 0);
  EXPECT_EQ(reader.scan_papers(0, record.get(), 1, nullptr), 1);
  EXPECT_NE(log_text().find("FATAL "), std::string::npos);
  EXPECT_NE(log_text().find("qvfile::scan_papers: match section not found:"), std::string::npos);
  EXPECT_NE(log_text().find("M4 in " + install_dir() + "/colors/T.qvm"), std::string::npos);
  EXPECT_EQ(record->paper_total, 2);  // taken before the failure, and counted

  reader.close_description_file();
  std::string text = minimal();
  text.replace(text.find("Matchtable=T"), 12, "Matchtable=Missing");
  // A match file that does not exist is likewise no error for the whole scan.
  ASSERT_EQ(scan_text(text), 0);
  EXPECT_EQ(reader.scan_papers(0, record.get(), 1, nullptr), RES_NO_FILE);
  EXPECT_NE(log_text().find("qvfile::scan_papers: color match file not found:"), std::string::npos);
}

TEST_F(scan_test, dtf_channels) {
  std::filesystem::create_directories(install_dir() + "/colors");
  orvtest::write_file(install_dir() + "/colors/T.qvm",
                      "[quillverse_match_table]\n[C0]\nChannels=k,c,m,y\n"
                      "[Film]\nChannels=k,c,m,y,w,w\nDtf_Channels=w\n");
  // Paper 1 is marked as DTF and its mode uses the curves Film, where w is named as the DTF
  // channel.
  ASSERT_EQ(scan_text(minimal("Epson", paper(1, "DTF=1\n") + mode("Mode0_1_0", 0, "Film"))), 0) << log_text();
  EXPECT_EQ(record->has_dtf_paper, 1);
  // Both w entries of Film are counted, while the maximum below stays at the four channels of C0.
  EXPECT_EQ(record->dtf_channel_count, 2);
  EXPECT_EQ(record->dtf_channel_kinds[1], 3);
  EXPECT_EQ(record->max_channels, 4);
}

TEST_F(scan_test, colour_spaces_and_profiles) {
  write_config("profiles.lst",
               "[Quillverse_Profile_List]\n"
               "[RGB1000]\nName=Adobe\nFile=adobe.icc\nICCdescription=Adobe RGB\n"
               "[CMYK1001]\nName=Coated\nFile=coated.icc\nICCdescription=Coated\n"
               "[RGB1002]\nName=Wide\nFile=wide.icc\n"
               "[Profile1010]\nPrinter=Test_Printer\nName=Mine\nCartridge=1\nQuality=3\nProfilestate=1\n"
               "File=mine.qvr\nPaperclass=glossy\n");
  ASSERT_EQ(scan_text(minimal("Epson", "[Paperclass]\nplain=0\nglossy=3\n")), 0);
  std::vector<int> rgb, cmyk;
  for (int i = 0; i < record->rgb_space_count; ++i) rgb.push_back(record->rgb_spaces[i].id);
  for (int i = 0; i < record->cmyk_space_count; ++i) cmyk.push_back(record->cmyk_spaces[i].id);
  // Spaces that are not from the file come first: 5 and 0 for RGB, and 0, 1 and 2 for CMYK. The
  // numbered sections follow in file order, each in the list of its kind.
  EXPECT_EQ(rgb, (std::vector<int>{5, 0, 1000, 1002}));
  EXPECT_EQ(cmyk, (std::vector<int>{0, 1, 2, 1001}));
  EXPECT_STREQ(record->rgb_spaces[2].file, "adobe.icc");
  // A space without a description is kept with a null pointer, so code that uses the field has to
  // check it; the lack is also logged.
  EXPECT_EQ(record->rgb_spaces[3].icc_description, nullptr);
  EXPECT_NE(log_text().find("qvfile_class::scan_colorspaces: item 'ICCdescription' not found"), std::string::npos);

  int cartridge = 5, quality = 5, fixed = 9, free_mark = 9;
  char file[OS_PATH_SIZE] = "untouched", name[32] = "untouched";
  // Paper 12 is no profile, so its number comes back unchanged. Cartridge and quality are set to
  // -1, and the other outputs are left as they were.
  EXPECT_EQ(reader.get_profile_info(12, file, &cartridge, &quality, &fixed, &free_mark, name), 12);
  EXPECT_EQ(cartridge, -1);
  EXPECT_EQ(quality, -1);
  EXPECT_EQ(fixed, 9);
  EXPECT_STREQ(file, "untouched");
  // For a profile the result is its base paper: class glossy leads to paper 3. Profilestate=1 sets
  // both marks to 1.
  EXPECT_EQ(reader.get_profile_info(1010, file, &cartridge, &quality, &fixed, &free_mark, name), 3);
  EXPECT_EQ(cartridge, 1);
  EXPECT_EQ(quality, 3);
  EXPECT_EQ(fixed, 1);
  EXPECT_EQ(free_mark, 1);
  EXPECT_STREQ(file, "mine.qvr");
  EXPECT_STREQ(name, "Mine");
  // An unknown profile number gives 0, and the outputs may be null in this call.
  EXPECT_EQ(reader.get_profile_info(1011, file, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// Runs the lookup on three forms of description: numbered PaperclassN sections, one Paperclass
// section with a line per class, and none at all.
TEST_F(scan_test, paper_class_lookup) {
  write_description("Test_Printer",
                    minimal("Epson", "[Paperclass0]\nBase=3\nName=Plain\nIDName=plain\n"
                                     "[Paperclass1]\nName=Glossy\nIDName=glossy\n"
                                     "[Paperclass2]\nBase=7\nName=Disc\nIDName=CD\n"));
  ASSERT_EQ(reader.open_description_file("Test_Printer", 0), 0);
  EXPECT_EQ(reader.classname2paper("PLAIN"), 3);
  EXPECT_EQ(reader.paperclass_base(PAPERCLASS_CD), 7);
  // The class is found, but its section has no Base. That is an error, unlike an unknown class,
  // which gives 0 and a log line.
  EXPECT_EQ(reader.classname2paper("glossy"), RES_BAD_DATA);
  EXPECT_NE(log_text().find("qvfile::classname2paper: no base paper number for paper class 1"), std::string::npos);
  EXPECT_EQ(reader.classname2paper("fineart"), 0);
  EXPECT_NE(log_text().find("'PaperclassX' section not found for 'fineart'"), std::string::npos);
  // The same missing Base makes the scan of all classes fail.
  ASSERT_EQ(reader.scan_paperclass(record.get()), RES_BAD_DATA);

  reader.close_description_file();
  write_description("Test_Printer", minimal("Epson", "[Paperclass]\nplain=0\ndefault=2\n" + paper(1) +
                                                         "[Paper2]\nName=CD-R printable\nMatch=M2\n"));
  ASSERT_EQ(reader.open_description_file("Test_Printer", 0), 0);
  std::string before = log_text();
  EXPECT_EQ(reader.classname2paper("fineart"), 2);
  EXPECT_EQ(log_text(), before);  // without a line
  // The section has no cd line, so the paper is found by its name, CD-R printable. The default is
  // 2 as well, so it is the log line that shows which way was taken.
  EXPECT_EQ(reader.classname2paper("cd"), 2);
  EXPECT_NE(log_text().find("qvfile::classname2paper: found CD paper with id 2"), std::string::npos);
  EXPECT_NE(log_text().find("paperclass section not found for 'cd'Test Model"), std::string::npos);
  // No class line and no fitting paper name leave the default, 2.
  EXPECT_EQ(reader.classname2paper("transparency"), 2);

  reader.close_description_file();
  write_description("Test_Printer", minimal());
  ASSERT_EQ(reader.open_description_file("Test_Printer", 0), 0);
  EXPECT_EQ(reader.classname2paper("plain"), 0);
  EXPECT_NE(log_text().find("qvfile::classname2paper: 'paperclass' section not found"), std::string::npos);
  // Without a section the scan still succeeds and supplies a single class, plain.
  ASSERT_EQ(reader.scan_paperclass(record.get()), 0);
  ASSERT_EQ(record->paperclass_count, 1);
  EXPECT_STREQ(record->paperclasses[0].id_name, "plain");
}

TEST_F(scan_test, screens_of_this_printer) {
  // A screen of another printer is passed over, but a section without Printer ends the reading, so
  // Screen6 is not reached. The values of Screen4 all differ, which exposes fields that are mixed
  // up.
  write_config("screens.lst",
               "[Screen3]\nPrinter=Other\nName=Theirs\n"
               "[Screen4]\nPrinter=TEST_PRINTER\nName=Mine\nCartridgeID=0\nPaperID=1\nQualityID=2\nLPI=3\nAngle=4\n"
               "Shape=5\nInksaturation=6\nMultiblack=7\nHalftoneMode=8\nMinInkdropsize=9\nWidthCorrection=10\n"
               "LengthCorrection=11\n"
               "[Screen5]\nName=No printer ends the list\n"
               "[Screen6]\nPrinter=Test_Printer\nName=Never read\n");
  ASSERT_EQ(scan_text(minimal()), 0) << log_text();
  ASSERT_EQ(record->screen_count, 1);
  const screen_entry &s = record->screens[0];
  EXPECT_EQ(s.number, 4);
  EXPECT_EQ(s.paper_id, 1);
  EXPECT_EQ(s.halftone_mode, 8);
  EXPECT_EQ(s.ink_saturation, 6);
  EXPECT_EQ(s.length_correction, 11);

  reader.close_description_file();
  // An empty PaperID counts as missing, and here the error fails the whole scan.
  write_config("screens.lst", "[Screen0]\nPrinter=Test_Printer\nName=Short\nCartridgeID=0\nPaperID=\n");
  EXPECT_EQ(scan_text(minimal()), 1);
  EXPECT_NE(log_text().find("qvfile_class::scan_screens: param 'PaperID' not found"), std::string::npos);
}

}  // namespace
