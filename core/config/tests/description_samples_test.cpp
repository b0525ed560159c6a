// test-labels: desc
// The shipped sample printers scan into the records their drivers expect, and the
// four places where descriptions are found.
#include <filesystem>
#include <string>
#include <vector>

#include "core/config/tests/desc_fixture.h"
#include "platform/spooler.h"

using desctest::str;

namespace {

class samples_test : public desctest::desc_test {
 protected:
  // The base class has to run first, because it creates the folder that the samples are copied
  // into and the record the scan fills.
  void SetUp() override {
    desc_test::SetUp();
    install_samples();
  }
  // Kinds is a sum of bits: 1 for a normal size and 2 for a borderless one, so 3 means that the
  // medium comes in both.
  std::vector<int> media_kinds() const {
    std::vector<int> kinds;
    for (int i = 0; i < record->media_count; ++i) kinds.push_back(record->media[i].kinds);
    return kinds;
  }
  std::vector<std::string> media_names() const {
    std::vector<std::string> names;
    // The helper str turns a missing name into "(none)", since a std::string must not be built
    // from a null pointer.
    for (int i = 0; i < record->media_count; ++i) names.push_back(str(record->media[i].name));
    return names;
  }
};

TEST_F(samples_test, epson_photo_printer) {
  ASSERT_EQ(open_scan("Epson_StylusPhoto1400"), 0) << log_text();
  // This is a reference to the fixture's record and not a copy, so the scan_mode call near the end
  // shows its new modes through r.
  const description_record &r = *record;
  EXPECT_STREQ(r.module, "Epson");
  EXPECT_STREQ(r.printer_id, "STP1400");
  EXPECT_EQ(r.printer_number, 1400);
  EXPECT_EQ(r.default_colormode, 2);
  EXPECT_EQ(r.default_quality, 2);
  EXPECT_EQ(r.default_paper, 2);
  EXPECT_EQ(r.default_pagesize, 1);
  EXPECT_EQ(r.profile_max_ink, 260);
  EXPECT_EQ(r.screen_lpi, 60000);
  EXPECT_EQ(r.screen_angle, 45000);
  EXPECT_EQ(r.custom_page_size, 1);
  EXPECT_EQ(r.gui_feature_bits, 0xFFFFFFFFu);
  EXPECT_STREQ(r.ink_factor, "0.0006");
  // The four array items are compared as a vector, so a failure prints them all at once.
  EXPECT_EQ(std::vector<int>(r.overprint, r.overprint + 4), (std::vector<int>{106, 106, 97, 97}));

  ASSERT_EQ(r.cartridge_count, 1);
  EXPECT_STREQ(r.cartridges[0].matchtable, "STP1400_6C");
  EXPECT_EQ(r.has_color_cartridge, 1);
  EXPECT_EQ(r.device_ink_support, 1);

  ASSERT_EQ(r.feed_count, 4);
  EXPECT_EQ(r.feeds[1].is_roll, 1);
  EXPECT_EQ(r.has_roll_feed, 1);
  EXPECT_EQ(r.has_roll_cutter, 0);
  EXPECT_STREQ(r.feeds[2].display_name, "CD/DVD tray (front)");
  // A feed without a display name of its own leaves the pointer null, so code that shows feeds
  // must allow for that.
  EXPECT_EQ(r.feeds[0].display_name, nullptr);
  EXPECT_EQ(r.tray_count, 1);
  EXPECT_EQ(r.duplex_count, 1);
  EXPECT_EQ(r.duplexmode_count, 1);
  EXPECT_STREQ(r.duplexmodes[0].label, "manual");

  // the reader adds the print direction ahead of the description's own settings
  ASSERT_EQ(r.setting_count, 2);
  EXPECT_EQ(r.settings[0].slot, 0);
  EXPECT_STREQ(r.settings[0].name, "Print Direction");
  EXPECT_STREQ(r.settings[0].choices[2].label, "Bidirectional");
  EXPECT_EQ(r.settings[1].slot, 1);
  EXPECT_EQ(r.settings[1].choice_count, 2);
  EXPECT_STREQ(r.settings[1].choices[1].label, "Wide");

  ASSERT_EQ(r.control_count, 4);
  EXPECT_EQ(r.controls[0].type, 2);
  EXPECT_EQ(r.controls[0].pages, 1);
  EXPECT_EQ(r.controls[1].type, 3);
  EXPECT_EQ(r.controls[1].params[0], 0);  // "CH": a cleaning, not the nozzle check of 1
  EXPECT_EQ(r.controls[3].type, 6);
  EXPECT_EQ(r.controls[3].params[0], 4);
  EXPECT_EQ(r.controls[3].params[2], 9);
  EXPECT_EQ(r.controls[2].type, 1);
  EXPECT_EQ(r.controls[2].bidi, 1);

  // without profiles.lst only the built-in colour spaces
  EXPECT_EQ(r.rgb_space_count, 2);
  EXPECT_EQ(r.rgb_spaces[0].id, 5);
  EXPECT_EQ(r.cmyk_space_count, 3);

  // sizes: the borderless ones lose the overprint, the disc is no medium
  ASSERT_EQ(r.pagesize_count, 9);
  EXPECT_EQ(r.pagesizes[2].type, 1);
  // Sizes are in thousandths of an inch: 8268 by 11693 is A4, 210 by 297 mm. On the same scale the
  // greatest height of 1200000 is 100 feet.
  EXPECT_EQ(r.pagesizes[2].width, 8268);
  EXPECT_EQ(r.pagesizes[2].height, 11693);
  EXPECT_EQ(r.pagesizes[1].min_width, 2000);
  EXPECT_EQ(r.pagesizes[1].max_width, 13000);
  EXPECT_EQ(r.pagesizes[1].max_height, 1200000);
  EXPECT_EQ(r.pagesizes[8].windows_paper, 300);
  // The outer diameter of 4567 is 116 mm. The disc size is reached through cd_pagesize, and its
  // media_index of -1 below says that it belongs to no medium.
  EXPECT_EQ(r.pagesizes[8].cd_outer, 4567);
  EXPECT_EQ(r.cd_pagesize, 8);
  EXPECT_EQ(r.borderless_pagesize, 2);
  // These are the widths of the media that have the borderless bit, in rising order: 4 x 6 in, A4,
  // Letter and A3+.
  EXPECT_EQ(std::vector<int>(r.borderless_widths, r.borderless_widths + r.borderless_width_count),
            (std::vector<int>{4000, 8268, 8500, 13000}));
  EXPECT_EQ(r.borderless_custom, 1);
  // The nine sizes shrink to four media because a normal size and its borderless version share one
  // entry. Three of them have both, and 4 x 6 in exists only without borders.
  EXPECT_EQ(media_names(), (std::vector<std::string>{"A4", "Letter", "A3+", "4 x 6 in (borderless)"}));
  EXPECT_EQ(media_kinds(), (std::vector<int>{3, 3, 3, 2}));
  EXPECT_EQ(r.media[0].normal_size, 1);
  EXPECT_EQ(r.media[0].borderless_size, 2);
  // The link works both ways: medium 0 names size 2 as its borderless version, and size 2 points
  // back to medium 0.
  EXPECT_EQ(r.pagesizes[2].media_index, 0);
  EXPECT_EQ(r.pagesizes[2].media_is_borderless, 1);
  EXPECT_EQ(r.pagesizes[8].media_index, -1);
  // the roll widths up to the widest custom size
  EXPECT_EQ(std::vector<int>(r.roll_widths, r.roll_widths + r.roll_width_count),
            (std::vector<int>{11000, 11693, 12000}));

  ASSERT_EQ(r.paperclass_count, 4);
  EXPECT_EQ(r.paperclasses[3].number, 95);
  // A paper class number is not its index: class 95 sits at index 3 and refers to base paper 4.
  EXPECT_EQ(r.paperclasses[3].base_paper, 4);
  EXPECT_EQ(r.paperclasses[2].has_devmode_id, 1);
  EXPECT_EQ(r.paper_total, 5);
  EXPECT_STREQ(r.papers[2].match, "Glossy");
  EXPECT_EQ(r.papers[2].param, 11);

  // modes of cartridge 0 and paper 0: the any-paper ones, not the borderless section
  ASSERT_EQ(r.mode_count, 3);
  EXPECT_EQ(r.modes[2].quality_id, 2);
  EXPECT_EQ(r.modes[2].printer_dpi_x, 1440);
  EXPECT_STREQ(r.modes[2].curves, "Photo1440");
  // Rescans the modes for cartridge 0 and paper 2 into the same record. The list is replaced, and
  // the glossy paper brings a fourth mode of quality 3.
  ASSERT_EQ(reader.scan_mode(0, 2, record.get()), 0);
  ASSERT_EQ(r.mode_count, 4);
  EXPECT_EQ(r.modes[3].quality_id, 3);
  EXPECT_EQ(r.modes[3].paper, 2);
  EXPECT_STREQ(r.modes[3].display_name, "Best Photo (glossy)");
  // No screens.lst was written in this test, so there are no screens to offer.
  EXPECT_EQ(r.screen_count, 0);
}

TEST_F(samples_test, printer_list_names_the_description) {
  ASSERT_EQ(open_scan("Epson_StylusPhoto1410"), 0) << log_text();
  // The description found through the list is that of the 1400, while the reader goes on reporting
  // the name it was asked for.
  EXPECT_STREQ(record->printer_id, "STP1400");
  EXPECT_STREQ(reader.get_printer_name(), "Epson_StylusPhoto1410");
  EXPECT_EQ(reader.is_found_in_oem(), 0);
}

TEST_F(samples_test, office_printer) {
  // The screen list has to be in the configuration folder before the scan, which picks this
  // printer's screens out of it.
  write_config("screens.lst", orvtest::read_file(orvtest::source_path("data/screens.lst")));
  ASSERT_EQ(open_scan("HP_OfficeJetPro8600"), 0) << log_text();
  const description_record &r = *record;
  EXPECT_STREQ(r.module, "HP");
  EXPECT_EQ(std::vector<int>(r.overprint, r.overprint + 4), (std::vector<int>{90, 91, 76, 77}));
  EXPECT_EQ(r.default_dithering, 1);
  EXPECT_EQ(r.screen_shape, 1);
  EXPECT_STREQ(r.gui_label, "OfficeJet Pro 8600");
  EXPECT_STREQ(r.gui_icon, "hp_officejet.png");
  EXPECT_STREQ(r.ink_factor, "0.0004");
  EXPECT_EQ(r.gui_feature_bits, 0xFFFFFFFFu);  // mode Default: flags do not choose

  ASSERT_EQ(r.cartridge_count, 2);
  EXPECT_EQ(r.cartridges[1].color, 0);
  // One colour cartridge is enough to set this flag, although cartridge 1 is black only.
  EXPECT_EQ(r.has_color_cartridge, 1);
  EXPECT_EQ(r.device_ink_support, 1);
  ASSERT_EQ(r.feed_count, 4);
  EXPECT_EQ(r.feeds[2].devmode_id, 3);
  EXPECT_EQ(r.has_roll_feed, 0);
  EXPECT_EQ(r.roll_width_count, 0);
  EXPECT_EQ(r.tray_count, 2);
  EXPECT_STREQ(r.trays[1].name, "Face-up Tray");
  ASSERT_EQ(r.duplex_count, 3);
  EXPECT_STREQ(r.duplexes[2].name, "Short Edge");

  std::vector<int> types, pages;
  // Types and page flags are gathered side by side, so index i means the same control in both
  // vectors.
  for (int i = 0; i < r.control_count; ++i) {
    types.push_back(r.controls[i].type);
    pages.push_back(r.controls[i].pages);
  }
  EXPECT_EQ(types, (std::vector<int>{1, 5, 3, 6, 107}));
  EXPECT_EQ(pages, (std::vector<int>{0, 1, 0, 1, 1}));
  EXPECT_EQ(r.controls[3].params[0], 2);
  EXPECT_EQ(r.controls[3].params[31], 0);

  // no reader-added setting on this module; slots from the letters
  ASSERT_EQ(r.setting_count, 2);
  EXPECT_EQ(r.settings[0].slot, 0);
  EXPECT_STREQ(r.settings[0].name, "Print Area");
  // The slot is separate from the position in the list: the second setting uses slot 2 and slot 1
  // stays empty.
  EXPECT_EQ(r.settings[1].slot, 2);

  // old paper-class form: fineart falls back to the default item
  std::vector<int> classes;
  for (int i = 0; i < r.paperclass_count; ++i) classes.push_back(r.paperclasses[i].number);
  // Numbers 3 and 5 are missing, so from index 3 on the class number and the index differ: index 3
  // holds class 4.
  EXPECT_EQ(classes, (std::vector<int>{0, 1, 2, 4, 6}));
  EXPECT_STREQ(r.paperclasses[2].name, "Glossy paper");

  EXPECT_EQ(media_names(),
            (std::vector<std::string>{"Letter", "A4", "Legal", "Envelope #10", "4x6 in (borderless)"}));
  EXPECT_EQ(media_kinds(), (std::vector<int>{3, 3, 1, 1, 2}));
  // Sizes 0 and 6 have 256 plus their index, 256 and 262, the range Windows leaves for a driver's
  // own sizes. Size 7 has 20, the standard Windows number for Envelope #10.
  EXPECT_EQ(r.pagesizes[0].windows_paper, 256);
  EXPECT_EQ(r.pagesizes[6].windows_paper, 262);
  EXPECT_EQ(r.pagesizes[7].windows_paper, 20);

  // this printer's screens of screens.lst
  ASSERT_EQ(r.screen_count, 2);
  EXPECT_EQ(r.screens[0].number, 0);
  EXPECT_EQ(r.screens[0].lpi, 85000);
  EXPECT_EQ(r.screens[1].number, 2);
  EXPECT_STREQ(r.screens[1].name, "Coarse 40 lpi");
  EXPECT_EQ(r.screens[1].min_inkdrop_size, 2);
  EXPECT_EQ(r.screens[1].cartridge_id, 1);

  // the black ink set offers no photo paper
  ASSERT_EQ(reader.scan_papers(1, record.get(), 0, nullptr), 0);
  std::vector<int> papers;
  for (int i = 0; i < r.paper_total; ++i) papers.push_back(r.papers[i].number);
  EXPECT_EQ(papers, (std::vector<int>{0, 1, 3}));
  // For the black cartridge and paper 0 one mode is left.
  ASSERT_EQ(reader.scan_mode(1, 0, record.get()), 0);
  ASSERT_EQ(r.mode_count, 1);
  EXPECT_STREQ(r.modes[0].curves, "Black600");
}

TEST_F(samples_test, image_file_printers) {
  struct row {
    const char *name, *id;
    int cartridges, device_ink;
  } rows[] = {{"Image_TIFF", "TIFF", 2, 0}, {"Image_PPM", "PPM", 1, 0}, {"Image_RAW", "RAW", 1, 0},
              {"Image_VASXP", "VASXP", 1, 1}};
  for (const row &w : rows) {
    SCOPED_TRACE(w.name);
    // The reader is shared by all rows, so the description of the round before is closed first. In
    // the first round none is open yet, and the call has to cope with that.
    reader.close_description_file();
    ASSERT_EQ(open_scan(w.name), 0) << log_text();
    EXPECT_STREQ(record->module, "Image");
    EXPECT_STREQ(record->printer_id, w.id);
    EXPECT_EQ(record->cartridge_count, w.cartridges);
    EXPECT_EQ(record->device_ink_support, w.device_ink);
    EXPECT_EQ(std::vector<int>(record->overprint, record->overprint + 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(record->mode_count, 3);
    // The print direction that the reader adds for the Epson module is not added for image files.
    EXPECT_EQ(record->setting_count, 0);
  }
}

TEST_F(samples_test, oem_folder) {
  // a folder that does not list the printer is passed over
  std::filesystem::create_directories(config_dir() + "/oem/aaa");
  // The list in aaa is a valid one but names another printer, so the search has to go on to the
  // acme folder.
  write_config("oem/aaa/printers.lst", "[Quillverse_Printer_List]\n[Other_Printer]\n");
  std::filesystem::copy(orvtest::source_path("data/oem"), config_dir() + "/oem",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(open_scan("Acme_Proofer100"), 0) << log_text();
  EXPECT_EQ(reader.is_found_in_oem(), 1);
  EXPECT_STREQ(reader.get_oem_dir(), "acme");
  EXPECT_STREQ(record->oem_dir, "acme");
  EXPECT_STREQ(record->gui_mode, "oemAcme");
  // The flags choose the low 11 bits and the higher ones stay set: 0xFFFFF800 with 0x001, 0x018
  // and 0x200 gives 0xFFFFFA19. In the Default mode of the office printer the same field keeps all
  // its bits.
  EXPECT_EQ(record->gui_feature_bits, (0xFFFFFFFFu & ~0x7FFu) | 0x001u | 0x018u | 0x200u);
  char dir[OS_PATH_SIZE];
  reader.colormatch_dir(dir);
  // A printer found in an add-on folder takes its colour tables from that folder too.
  EXPECT_EQ(std::string(dir), config_dir() + "/oem/acme");
}

TEST_F(samples_test, windows_printer_through_the_spooler) {
  std::string err;
  ASSERT_EQ(platform::add_emulated_printer("name=Office Laser\ndriver=HP Universal Printing PCL 6\n", &err), 0) << err;
  // A Windows printer's description is looked up under the driver's name in the configuration
  // folder, not under the printer's name in the installation.
  write_config("HP Universal Printing PCL 6.qvp", desctest::minimal("HP"));
  write_config("profiles.lst",
               "[Quillverse_Profile_List]\n"
               "[Profile1000]\nPrinter=HP Universal Printing PCL 6\nName=Office Plain\nFile=p1000.qvr\n"
               "[Profile1001]\nPrinter=HP Universal Printing PCL 6\nName=Office Glossy\nFile=p1001.qvr\n"
               "[Profile1002]\nPrinter=Another Driver\nName=Not ours\n");
  ASSERT_EQ(open_scan("Office Laser", 1), 0) << log_text();
  EXPECT_EQ(reader.is_windows_printer(), 1);
  EXPECT_STREQ(reader.get_windows_driver(), "HP Universal Printing PCL 6");
  EXPECT_STREQ(reader.get_printer_name(), "HP Universal Printing PCL 6");
  // only the user profiles of that driver are offered
  EXPECT_EQ(record->paper_total, 3);
  EXPECT_EQ(record->paper_first, 1);
  EXPECT_EQ(record->paper_count, 2);
  EXPECT_STREQ(record->papers[2].label, "Office Glossy");
  // The odd starting value 7 shows that free_mark is left alone for this profile, while fixed has
  // to change from 0 to 1. Null is passed for the results not wanted.
  int fixed = 0, free_mark = 7;
  char file[OS_PATH_SIZE];
  reader.get_profile_info(1000, file, nullptr, nullptr, &fixed, &free_mark, nullptr);
  EXPECT_EQ(fixed, 1);  // always for a Windows printer
  EXPECT_EQ(free_mark, 7);
  EXPECT_STREQ(file, "p1000.qvr");

  // no profile: the first paper alone
  reader.close_description_file();
  // The remaining profile belongs to another driver. With nothing to offer, the range falls back
  // to paper 0 so that the printer still has one paper.
  write_config("profiles.lst", "[Quillverse_Profile_List]\n[Profile1002]\nPrinter=Another Driver\nName=Not ours\n");
  ASSERT_EQ(open_scan("Office Laser", 1), 0) << log_text();
  EXPECT_EQ(record->paper_first, 0);
  EXPECT_EQ(record->paper_count, 1);

  reader.close_description_file();
  // A printer the spooler does not know gives RES_BAD_DATA, unlike the RES_NO_FILE of a known
  // printer whose description is missing.
  EXPECT_EQ(reader.open_description_file("No Such Printer", 1), RES_BAD_DATA);
  EXPECT_NE(log_text().find("could not get driver for gdi printer No Such Printer"), std::string::npos);
}

TEST_F(samples_test, driver_name_kept_inside_the_folder) {
  std::string err;
  ASSERT_EQ(platform::add_emulated_printer("name=Tricky\ndriver=../../printers/Epson_StylusPhoto1400\n", &err), 0) << err;
  // the name cannot climb out of the configuration directory
  EXPECT_EQ(reader.open_description_file("Tricky", 1), RES_NO_FILE);
  // Each slash of the driver name has become an underscore, which makes it a plain file name.
  // Module HP tells this file from the installed Epson sample that the raw path points to.
  write_config(".._.._printers_Epson_StylusPhoto1400.qvp", desctest::minimal("HP"));
  reader.close_description_file();
  ASSERT_EQ(open_scan("Tricky", 1), 0) << log_text();
  EXPECT_STREQ(record->module, "HP");
  // nor can an own printer's name leave the installation's printer folder
  reader.close_description_file();
  // The path leads back into the printer folder, to a sample that exists, so the refusal comes
  // from the form of the name.
  EXPECT_EQ(reader.open_description_file("../printers/Epson_StylusPhoto1400", 0), RES_NO_FILE);
}

TEST_F(samples_test, opening_failures) {
  EXPECT_EQ(reader.open_description_file("Nobody_Printer", 0), RES_NO_FILE);
  EXPECT_NE(log_text().find("qvfile_class::open_description_file: could not open file"), std::string::npos);
  EXPECT_NE(log_text().find("Nobody_Printer"), std::string::npos);
  // listed without Driver: the add-on folders are the last place tried
  reader.close_description_file();
  // Writes over the list that came with the samples, so Listed_Printer is its single entry.
  orvtest::write_file(printers_dir() + "/printers.lst", "[Quillverse_Printer_List]\n[Listed_Printer]\nNumber=5\n");
  EXPECT_EQ(reader.open_description_file("Listed_Printer", 0), RES_NO_FILE);
  reader.close_description_file();
  write_description("Headless_Printer", "[Driver]\nModule=Epson\n");
  // The file is found but lacks the section that marks a printer description, so the result is 1
  // and not RES_NO_FILE.
  EXPECT_EQ(reader.open_description_file("Headless_Printer", 0), 1);
  EXPECT_NE(log_text().find("qvfile_class::open_description_file: wrong file contents"), std::string::npos);
}

}  // namespace
