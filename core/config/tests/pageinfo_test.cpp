// test-labels: pageinfo
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config/tests/match_fixture.h"

namespace {

using matchtest::match_test;

// Checks how the reader fills docinfo, pageinfo and controlinfo from a printer description, a page
// size list and a profile list. The helpers build these texts, and open() writes them, opens the
// description and completes the document; a test then sets ids in a cleared page and lets
// complete_pageinfo look up the matching sections. The structures are both input and output, so an
// id may differ after the call. The expected numbers come from the sample texts, so changing a
// section there can break several tests. Here, extra items land in the mode's own section because
// they follow its last line.
std::string mode(const std::string &name, int quality, int dpi, const std::string &extra = "") {
  return "[" + name + "]\nQuality=" + std::to_string(quality) + "\nName=Q" + std::to_string(quality) +
         "\nDescription=\"" + std::to_string(dpi) + " dpi\"\nApplicationDPI=" + std::to_string(dpi) + "," +
         std::to_string(dpi) + "\nPrinterDPI=" + std::to_string(dpi * 2) + "," + std::to_string(dpi) +
         "\nCurves=C" + std::to_string(quality) + "\nParam=" + std::to_string(quality) + ",7\n" + extra;
}

// Mode sections are named by cartridge, paper and quality, with X for any paper: Mode0_1_5 serves
// cartridge 0, paper 1, quality 5. Their order matters, since ties between equally near qualities
// go to the earlier one. The extra text follows SettingB, so it must open a section of its own
// unless its items are meant for that one.
std::string description(const std::string &module, const std::string &extra = "") {
  std::string s =
      "[Quillverse_Printer_Description]\nModel=Test\n"
      "[Driver]\nModule=" + module + "\nId=IP100\nNumber=5\nParam=1,2,3,4,5,6\nPrinterCopies=1\n"
      "[Default]\nRgbProfileGamma=120\n"
      "[Duplex0]\nName=Off\nParam=9,8\n[Duplex1]\nName=\"Long Edge\"\nParam=1,1,1\n"
      "[Control0]\nType=ink\nParam=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,"
      "31,32,33,34,35,36,37,38,39,40\n"
      "[Control1]\nType=FEED\n[Control2]\nType=INK\n"
      "[Cartridge0]\nName=Color\nColor=1\nMatchtable=T\nParam=1,2,3,4\n"
      "[Cartridge1]\nName=Black\nColor=0\nMatchtable=TK\nOverlay=2\nParam=0\n"
      "[Feed0]\nName=Auto\nFeedid=AF\nParam=1,2\n[Tray0]\nName=Out\n"
      "[Size0]\nName=Letter\nSize=8500,11000\nMargins=100,110,120,130,140\nMinSize=3000,4000\nSizeid=LTR\nParam=1\n"
      "[Size1]\nName=\"Letter borderless\"\nSize=8500,11000\nMargins=0,0,0,0\nBorderless=1\nParam=2\n"
      "[Size2]\nName=\"Disc tray\"\nSize=8500,11000\nMargins=100,100,100,100\nParam=3\n"
      "[Paperclass]\ncd=3\nglossy=1\ndefault=0\n"
      "[Paper0]\nName=Plain\nMatch=Plain\nMediaid=PL\nParam=1\nGamma=100\nSaturation=100\n"
      "[Paper1]\nName=Glossy\nMatch=Glossy\nParam=2,3\nGamma=105\nSaturation=110\nMixBlack=1\n"
      "[Paper2]\nName=Matte\nMatch=Matte\nParam=4\nGamma=100\nSaturation=100\n"
      "[Paper3]\nName=CD\nMatch=Disc\nParam=5\nGamma=100\nSaturation=100\n" +
      mode("Mode0_X_0", 0, 360) + mode("Mode0_X_1", 1, 720) + mode("Mode0_X_2", 2, 720, "DitherDPI=720\n") +
      mode("Mode0_X_3", 3, 1440, "Weave=ABC\nPrinterColorDPI=360,180\n") +
      mode("Mode0_1_5", 5, 1440, "Monochrome=0\n") + mode("Mode0_1_4", 4, 720) + mode("Mode0_1_6", 6, 720) +
      mode("Mode1_X_1", 1, 600) + mode("Mode1_X_5", 5, 600) + mode("Mode1_2_4", 4, 600) + mode("Mode1_2_6", 6, 600) +
      "[SettingB]\nName=Gap\nChoice0=1,2,3,4,Low\nChoice1=5,6,7,8,High\n" + extra;
  return s;
}

// BaseID names a Size section of the description that supplies what the custom size lacks.
// Size1003 has none on purpose, to make the lookup fail, and the two disc sizes differ only in
// their name and Offset.
const char *const kPagesizes =
    "[Quillverse_Pagesize_List]\n"
    "[Size1000]\nBaseID=0\nType=1\nName=\"Custom borderless\"\nSize=8000,10000\nMargins=0,0,0,0\nScale=9000,5000\n"
    "[Size1001]\nBaseID=2\nType=2\nName=\"Disc 120\"\nSize=4724,4724\nMargins=0,0,0,0\nCDMask=1500,4724\n"
    "[Size1002]\nBaseID=2\nType=2\nName=\"Disc right\"\nSize=4724,4724\nMargins=0,0,0,0\nCDMask=1500,4724\n"
    "Offset=3000,0\n"
    "[Size1003]\nType=0\nName=\"No base\"\nSize=4000,6000\nMargins=0,0,0,0\n"
    "[Size1004]\nBaseID=0\nName=\"Plain custom\"\nSize=4000,6000\nMargins=50,50,50,50\n";

// The class glossy leads through the description's Paperclass section, where glossy=1, to Paper1
// as the base paper.
const char *const kProfiles =
    "[Quillverse_Profile_List]\n"
    "[Profile1005]\nName=\"My Glossy\"\nProfilestate=1\nFile=My_Glossy_1005\nPaperclass=glossy\nCartridge=1\n"
    "Quality=3\n";

class pageinfo_test : public match_test {
 protected:
  // Returns the first nonzero result, so callers assert 0 before they use doc or page. The
  // document is cleared before completion because its duplex fields are read as input. Tests that
  // open a second description put a new reader in place first.
  int open(const std::string &module, const std::string &extra = "") {
    write_description("Test_Printer", description(module, extra));
    write_config("pagesizes.lst", kPagesizes);
    write_config("profiles.lst", kProfiles);
    int r = reader->open_description_file("Test_Printer", 0);
    if (r != 0) return r;
    memset(&doc, 0, sizeof doc);
    return reader->complete_docinfo(&doc);
  }
  // With all ids zero the page asks for section 0 of each kind, so a test sets only the ids it is
  // about. Colour mode 2 is a colour page; the grey case below uses 1.
  void fresh_page() {
    memset(&page, 0, sizeof page);
    page.color_mode = 2;
  }
  docinfo doc;
  pageinfo page;
};

TEST_F(pageinfo_test, custom_borderless_size_on_canon_grows_by_the_overprint) {
  ASSERT_EQ(0, open("Canon"));
  fresh_page();
  page.pagesize_id = 1000;
  ASSERT_EQ(0, reader->complete_pageinfo(&page));
  EXPECT_EQ(8196, page.width);
  EXPECT_EQ(10276, page.height);
  // 478 is the 78 that Canon adds for borderless pages plus 400, half of the tenth that a scale of
  // 9000 takes off 8000. In the same way 578 is 78 plus 500, half a tenth of 10000.
  EXPECT_EQ(478, page.offset_x);
  EXPECT_EQ(578, page.offset_y);
  EXPECT_EQ(9000, page.scale_x);
  EXPECT_EQ(9000, page.scale_y);  // the first Scale value serves both axes
  EXPECT_EQ(1, page.borderless);
  EXPECT_EQ(0, page.margin_left + page.margin_right + page.margin_top + page.margin_bottom);
  EXPECT_STREQ("Custom borderless", page.pagesize_name);
  // the rest comes from the base size
  EXPECT_STREQ("LTR", page.sizeid);
  EXPECT_EQ(1, page.size_params[0]);
  EXPECT_NE(std::string::npos, log_text().find("corrected for borderless: width=8196 height=10276"));
}

TEST_F(pageinfo_test, disc_sizes_center_the_disc_and_raise_margins_to_their_minimum) {
  ASSERT_EQ(0, open("Canon"));
  fresh_page();
  page.pagesize_id = 1001;
  ASSERT_EQ(0, reader->complete_pageinfo(&page));
  // The page takes the size of base section Size2, not the 4724 of the disc. Centring leaves (8500
  // - 4724) / 2 = 1888 at the sides and (11000 - 4724) / 2 = 3138 above and below.
  EXPECT_EQ(8500, page.width);
  EXPECT_EQ(11000, page.height);
  EXPECT_EQ(1888, page.margin_left);
  EXPECT_EQ(1888, page.margin_right);
  EXPECT_EQ(3138, page.margin_top);
  EXPECT_EQ(3138, page.margin_bottom);
  EXPECT_EQ(4724, page.cd_outer);
  EXPECT_EQ(1500, page.cd_inner);
  EXPECT_EQ(0, page.offset_x);
  // a disc page on a paper without its own base paper prints on the disc paper
  EXPECT_EQ(3, page.paper_id);
  EXPECT_EQ(3, page.base_paper_id);
  EXPECT_STREQ("Disc", page.match_section);

  // shifted right by 3 inches the right margin comes out negative and is raised
  fresh_page();
  page.pagesize_id = 1002;
  ASSERT_EQ(0, reader->complete_pageinfo(&page));
  // The offset moves 3000 from right to left: 1888 + 3000 = 4888, while 1888 - 3000 = -1112 is
  // raised to the 100 that Size2 gives as its margin.
  EXPECT_EQ(4888, page.margin_left);
  EXPECT_EQ(100, page.margin_right);
}

TEST_F(pageinfo_test, description_sizes_and_their_overprint) {
  struct row {
    const char *module;
    // Size 1 is borderless and gets the overprint of its driver, while size 0 has margins and gets
    // none. The size 0 row must stay last, because the checks after the loop read the page it
    // leaves behind.
    int size, offset_x, offset_y;
  } rows[] = {{"Epson", 1, 100, 100}, {"Canon", 1, 78, 78}, {"hp", 1, 60, 63}, {"Image", 1, 0, 0}, {"Epson", 0, 0, 0}};
  for (const auto &r : rows) {
    reader.reset(new qvfile_class);
    ASSERT_EQ(0, open(r.module));
    fresh_page();
    page.pagesize_id = r.size;
    ASSERT_EQ(0, reader->complete_pageinfo(&page)) << r.module;
    EXPECT_EQ(r.offset_x, page.offset_x) << r.module;
    EXPECT_EQ(r.offset_y, page.offset_y) << r.module;
  }
  // size 0: its minimum size, the fifth margin and the margins as minimum margins
  EXPECT_EQ(3000, page.min_width);
  EXPECT_EQ(140, page.margin_bottom_alt);
  EXPECT_EQ(110, page.min_margin_right);
  // an Overprint item of the driver replaces the values it gives
  reader.reset(new qvfile_class);
  // The new item has to land inside the Driver section, so it is put in right after
  // PrinterCopies=1, whose 15 characters are replaced. The file is written and opened by hand
  // here, since open() would write the description again without it.
  write_description("Test_Printer", description("Epson").replace(description("Epson").find("PrinterCopies=1"), 15,
                                                                 "PrinterCopies=1\nOverprint=7"));
  ASSERT_EQ(0, reader->open_description_file("Test_Printer", 0));
  ASSERT_EQ(0, reader->complete_docinfo(&doc));
  fresh_page();
  page.pagesize_id = 1;
  ASSERT_EQ(0, reader->complete_pageinfo(&page));
  // Overprint=7 gives one value only, so the horizontal offset changes and the vertical one keeps
  // Epson's 100.
  EXPECT_EQ(7, page.offset_x);
  EXPECT_EQ(100, page.offset_y);
}

TEST_F(pageinfo_test, resolution_variants_choose_the_mode) {
  ASSERT_EQ(0, open("Canon"));
  struct row {
    // Qualities 0 to 3 offer 360, 720, 720 and 1440 dpi. A resolution between two modes takes the
    // higher, so 1000 gives quality 3, and one above them all takes the highest. The variant
    // counts among modes of equal resolution: 0 is the first 720 mode, 1 the second, and 5 stops
    // at the last.
    int dpi, variant, quality;
  } rows[] = {{720, 1, 2}, {720, 5, 2}, {720, 0, 1}, {1000, 0, 3}, {2880, 0, 3}, {360, 0, 0}, {100, 0, 0}};
  for (const auto &r : rows) {
    fresh_page();
    page.select_by_resolution = 1;
    page.app_dpi_x = page.app_dpi_y = r.dpi;
    page.resolution_variant = r.variant;
    ASSERT_EQ(0, reader->complete_pageinfo(&page)) << r.dpi;
    EXPECT_EQ(r.quality, page.quality_id) << r.dpi << " variant " << r.variant;
    // The mode counts as exact even when the resolution was not met, as with 1000 or 100 dpi,
    // because quality_id now names an existing section.
    EXPECT_EQ(1, page.mode_exact);
  }
}

TEST_F(pageinfo_test, print_mode_choice_by_paper_quality_and_colour) {
  ASSERT_EQ(0, open("Canon"));
  struct row {
    int cartridge, paper, quality, color_mode;
    const char *mode_name;
    int exact, quality_after;
  } rows[] = {
      {0, 1, 5, 2, "Q5", 1, 5},
      // a grey page skips the colour-only mode that matched exactly and looks one higher
      {0, 1, 5, 1, "Q6", 1, 6},
      // nearest paper-specific section, the earlier on a tie; the any-paper section at
      // distance 0 loses but counts as exact
      {1, 2, 5, 2, "Q4", 1, 5},
      {0, 0, 2, 2, "Q2", 1, 2},
      {0, 0, 7, 2, "Q3", 0, 7},
      {1, 0, 3, 2, "Q1", 0, 3},
  };
  // In the last two rows no section has the wanted quality, so the nearest any-paper one is used,
  // exact is 0 and quality_id stays as asked. For cartridge 1 and quality 3, sections 1 and 5 are
  // both two away and the earlier wins. Only the grey row changes quality_id, from 5 to 6.
  for (const auto &r : rows) {
    fresh_page();
    page.cartridge_id = r.cartridge;
    page.paper_id = r.paper;
    page.quality_id = r.quality;
    page.color_mode = r.color_mode;
    ASSERT_EQ(0, reader->complete_pageinfo(&page)) << r.mode_name;
    EXPECT_STREQ(r.mode_name, page.mode_name);
    EXPECT_EQ(r.exact, page.mode_exact) << r.mode_name;
    EXPECT_EQ(r.quality_after, page.quality_id) << r.mode_name;
  }
  EXPECT_NE(std::string::npos, log_text().find("qvfile::complete_pageinfo: skipping Mode0_1_5"));
  // the chosen mode's values
  fresh_page();
  page.quality_id = 3;
  ASSERT_EQ(0, reader->complete_pageinfo(&page));
  EXPECT_EQ(1440, page.app_dpi_x);
  EXPECT_EQ(2880, page.printer_dpi_x);
  // PrinterColorDPI gives the colour values their own resolution, apart from the 2880 by 1440 of
  // PrinterDPI.
  EXPECT_EQ(360, page.color_dpi_x);
  EXPECT_EQ(180, page.color_dpi_y);
  // Mode0_X_3 has no DitherDPI item, so the printer resolution is used for dithering.
  EXPECT_EQ(2880, page.dither_dpi_x);
  EXPECT_STREQ("ABC", page.weave);
  EXPECT_STREQ("C3", page.curves_name);
  EXPECT_EQ(7, page.mode_params[1]);
  // Param=3,7 fills only two entries, and the others stay 0.
  EXPECT_EQ(0, page.mode_params[4]);
  // the paper, cartridge, feed and defaults
  EXPECT_STREQ("Plain", page.paper_name);
  EXPECT_STREQ("PL", page.mediaid);
  EXPECT_STREQ("Plain", page.match_file);
  EXPECT_EQ(100, page.screengamma);
  EXPECT_EQ(120, page.rgb_profile_gamma);
  EXPECT_EQ(2, page.profile_icc_mode);
  EXPECT_STREQ("AF", page.feedid);
  EXPECT_EQ(2, page.feed_params[1]);
  EXPECT_STREQ("T", page.matchtable);
  EXPECT_EQ(4, page.cartridge_params[3]);
  // Index 1 belongs to SettingB; the description has no SettingA, so index 0 stays empty for
  // Canon.
  EXPECT_STREQ("Gap", page.setting_names[1]);
  EXPECT_STREQ("Low", page.choice_names[1]);
  // A choice line holds four numbers and then its name, so Choice0=1,2,3,4,Low puts 4 in the last
  // place.
  EXPECT_EQ(4, page.setting_values[1][3]);
  EXPECT_STREQ("", page.setting_names[0]);
}

TEST_F(pageinfo_test, a_user_profile_imposes_cartridge_quality_and_match_file) {
  ASSERT_EQ(0, open("Canon"));
  fresh_page();
  page.paper_id = 1005;
  // The page asks for a mode by resolution as well, to show that the profile wins: its quality 3
  // replaces the 0, and the resolution switch is cleared so that 720 dpi cannot choose another
  // mode.
  page.select_by_resolution = 1;
  page.app_dpi_x = page.app_dpi_y = 720;
  ASSERT_EQ(0, reader->complete_pageinfo(&page));
  EXPECT_EQ(1, page.cartridge_id);
  EXPECT_EQ(3, page.quality_id);
  EXPECT_EQ(0, page.select_by_resolution);
  EXPECT_EQ(1, page.base_paper_id);
  EXPECT_STREQ("My Glossy", page.paper_name);
  // The section name comes from the base paper Glossy, but the file name comes from the profile's
  // File item. Overlay 2 shows that the values of the imposed cartridge 1 are read, not those of
  // cartridge 0.
  EXPECT_STREQ("Glossy", page.match_section);
  EXPECT_STREQ("My_Glossy_1005", page.match_file);
  EXPECT_EQ(2, page.overlay);
  EXPECT_NE(std::string::npos, log_text().find("qvfile::complete_pageinfo: overriding quality_id 0 with 3"));
}

TEST_F(pageinfo_test, epson_without_setting_a_gets_the_print_direction) {
  struct row {
    const char *module;
    int choice;
    const char *name, *choice_name;
  } rows[] = {{"EPSON", 2, "Print Direction", "Bidirectional"},
              {"epson", 1, "Print Direction", "Unidirectional"},
              {"Epson", 0, "Print Direction", "Default"},
              {"Canon", 2, "", ""}};
  // The module name is compared without regard to case. Canon gets no substitute setting, and its
  // choice of 2 is no error although there is no SettingA to hold it.
  for (const auto &r : rows) {
    reader.reset(new qvfile_class);
    ASSERT_EQ(0, open(r.module));
    fresh_page();
    page.setting_choices[0] = r.choice;
    ASSERT_EQ(0, reader->complete_pageinfo(&page));
    EXPECT_STREQ(r.name, page.setting_names[0]);
    EXPECT_STREQ(r.choice_name, page.choice_names[0]);
    if (r.name[0]) {
      EXPECT_EQ(1, page.setting_values[0][0]);
      EXPECT_EQ(r.choice, page.setting_values[0][1]);
    }
  }
}

TEST_F(pageinfo_test, missing_sections_and_items_fail_with_their_message) {
  ASSERT_EQ(0, open("Canon"));
  struct row {
    int pagesize, feed, tray, cartridge, paper, quality;
    int setting_b;
    const char *message;
  } rows[] = {
      {7, 0, 0, 0, 0, 0, 0, "qvfile_class::complete_pageinfo: section 'size' not found"},
      {1003, 0, 0, 0, 0, 0, 0, "qvfile_class::complete_pageinfo: custom pagesize base id not found"},
      {0, 3, 0, 0, 0, 0, 0, "qvfile_class::complete_pageinfo: section 'feed' not found"},
      {0, 0, 4, 0, 0, 0, 0, "qvfile_class::complete_pageinfo: section 'tray4' not found"},
      {0, 0, 0, 5, 0, 0, 0, "qvfile_class::complete_pageinfo: section 'cartridge' not found"},
      {0, 0, 0, 0, 9, 0, 0, "qvfile_class::complete_pageinfo: section 'paper' not found"},
      {0, 0, 0, 0, 0, 0, 3, "qvfile_class::complete_pageinfo: item 'setting/choice' not found"},
  };
  // Each row makes one id wrong and leaves the others valid, so the message belongs to that
  // lookup. In the last row SettingB exists but has only choices 0 and 1, so choice 3 fails.
  for (const auto &r : rows) {
    fresh_page();
    page.pagesize_id = r.pagesize;
    page.feed_id = r.feed;
    page.tray_id = r.tray;
    page.cartridge_id = r.cartridge;
    page.paper_id = r.paper;
    page.quality_id = r.quality;
    page.setting_choices[1] = r.setting_b;
    EXPECT_EQ(1, reader->complete_pageinfo(&page)) << r.message;
    EXPECT_NE(std::string::npos, log_text().find(r.message)) << r.message;
  }
  // a plain custom size keeps the base's minimum margins
  fresh_page();
  page.pagesize_id = 1004;
  ASSERT_EQ(0, reader->complete_pageinfo(&page));
  EXPECT_EQ(4000, page.width);
  EXPECT_EQ(100, page.margin_left);  // raised to the base's minimum
  EXPECT_EQ(100, page.min_margin_right);
  EXPECT_STREQ("LTR", page.sizeid);
}

TEST_F(pageinfo_test, document_duplex_and_driver_values) {
  ASSERT_EQ(0, open("Canon"));
  EXPECT_STREQ("Canon", doc.module);
  EXPECT_STREQ("IP100", doc.printer_id);
  EXPECT_EQ(5, doc.printer_number);
  EXPECT_EQ(1, doc.printer_copies);
  EXPECT_EQ(4, doc.driver_params[3]);  // six given, four kept
  // A manual_duplex of 1 or 2 overrides duplex_id, even when that names an existing section. The
  // values then come from Duplex0, so the third and fourth rows expect 9,8. Id 2 without a Duplex2
  // section becomes the manual landscape form as well.
  struct row {
    int duplex, manual;
    const char *name;
    int param0, param1;
  } rows[] = {{1, 0, "Long Edge", 1, 1},
              {2, 0, "Landscape (manual)", 9, 8},
              {0, 1, "Portrait (manual)", 9, 8},
              {1, 2, "Landscape (manual)", 9, 8},
              {0, 0, "Off", 9, 8}};
  for (const auto &r : rows) {
    // The previous row's results would otherwise stay in the fields and could hide a value that
    // was not written.
    memset(&doc, 0, sizeof doc);
    doc.duplex_id = r.duplex;
    doc.manual_duplex = r.manual;
    ASSERT_EQ(0, reader->complete_docinfo(&doc));
    EXPECT_STREQ(r.name, doc.duplex_name);
    EXPECT_EQ(r.param0, doc.duplex_params[0]) << r.name;
    EXPECT_EQ(r.param1, doc.duplex_params[1]) << r.name;
    EXPECT_EQ(0, doc.duplex_params[3]);
  }
  // a module name longer than its field is cut to 19 characters
  reader.reset(new qvfile_class);
  write_description("Long", description("ModuleNameLongerThanNineteen"));
  ASSERT_EQ(0, reader->open_description_file("Long", 0));
  ASSERT_EQ(0, reader->complete_docinfo(&doc));
  // The 28 characters of the name become 19, which leaves room for the terminating zero.
  EXPECT_EQ(19u, strlen(doc.module));
  // without Driver, Module or Param the completion fails
  const char *broken[] = {"[Quillverse_Printer_Description]\n", "[Quillverse_Printer_Description]\n[Driver]\nId=1\n",
                          "[Quillverse_Printer_Description]\n[Driver]\nModule=Canon\nId=1\n"};
  for (const char *text : broken) {
    reader.reset(new qvfile_class);
    write_description("Broken", text);
    // Opening succeeds for all three texts; the lack of a section or item shows only when the
    // document is completed.
    ASSERT_EQ(0, reader->open_description_file("Broken", 0));
    EXPECT_EQ(1, reader->complete_docinfo(&doc)) << text;
  }
  EXPECT_NE(std::string::npos, log_text().find("qvfile_class::complete_docinfo: section 'driver' not found"));
  EXPECT_NE(std::string::npos, log_text().find("qvfile_class::complete_docinfo: item 'param' not found"));
}

TEST_F(pageinfo_test, control_types_and_parameters) {
  ASSERT_EQ(0, open("Canon"));
  controlinfo c;
  // The fill pattern makes any entry that the call does not write show up as a large number
  // instead of a harmless 0.
  memset(&c, 0x55, sizeof c);
  c.control_number = 0;
  ASSERT_EQ(0, reader->complete_controlinfo(&c));
  EXPECT_EQ(1, c.control_type);
  EXPECT_EQ(32, c.control_params[31]);  // forty given, 32 kept
  c.control_number = 2;
  ASSERT_EQ(0, reader->complete_controlinfo(&c));
  EXPECT_EQ(1, c.control_type);
  // Control2 has no Param item, and c still holds the 32 values of control 0, so the zeros show
  // that the call clears old values. Its type INK gives the same code as ink.
  for (int v : c.control_params) EXPECT_EQ(0, v);
  c.control_number = 1;
  // The section exists but its type FEED has no code, which fails with a different message than
  // the absent section 9 below.
  EXPECT_EQ(1, reader->complete_controlinfo(&c));
  EXPECT_NE(std::string::npos, log_text().find("qvfile_class::complete_controlinfo: param 'control/type' not legal"));
  c.control_number = 9;
  EXPECT_EQ(1, reader->complete_controlinfo(&c));
  EXPECT_NE(std::string::npos, log_text().find("qvfile_class::complete_controlinfo: section 'control' not found"));
}

}  // namespace
