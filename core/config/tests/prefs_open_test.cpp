// test-labels: config
// Opening the configuration model: the driver list from the printer lists, the
// configurations of the installed printers, and the device list.
#include <gtest/gtest.h>

#include <string>

#include "core/config/tests/prefs_fixture.h"
#include "platform/spooler.h"

namespace {

using prefstest::prefs_test;

// ASSERT needs a function that returns void, and it leaves only this helper: after a failure here
// the calling test still runs on.
void add_printer(const std::string &lines) {
  std::string error;
  ASSERT_EQ(platform::add_emulated_printer(lines, &error), 0) << error;
}

TEST_F(prefs_test, open_turns_system_queues_into_configurations_and_others_into_temporary_ones) {
  // The queues have to exist before open(), because that call builds the configurations from them.
  add_printer("name=Photo Desk\ndriver=Epson_StylusPhoto1400_Orvantis14000003\nport=USB001");
  add_printer("name=Office Laser\ndriver=Generic PCL\nport=LPT1:\ndefault=1");
  add_printer("name=Office Jet\ndriver=HP_OfficeJetPro8600_Orvantis86000007\nport=KALM_TCP_0007");
  add_printer("name=Archive\ndriver=Microsoft Print To PDF\nport=PORTPROMPT:");
  // a queue of the system whose model is not installed gets no configuration
  add_printer("name=Gone\ndriver=Acme_Gone_Orvantis00010009\nport=FILE:");
  // The key ends in 3, as does the driver name Epson_StylusPhoto1400_Orvantis14000003, so both
  // values land in the configuration of Photo Desk, which has the short name qv3.
  orvtest::set_product_value("RedirectPrinter", "Office Laser", "Printers\\3");
  orvtest::set_product_value("RedirectMonitor", "Orvantis Monitor", "Printers\\3");

  ASSERT_EQ(open(), 0);
  configfile_class *list = prefs->get_configs();
  // Five queues were added and Gone is left out. The list counts the temporary configurations too,
  // 2 + 2 = 4, while get_config_count() leaves them out.
  ASSERT_EQ(list->count, 4);
  EXPECT_EQ(list->temp_count, 2);
  EXPECT_EQ(prefs->get_config_count(), 2);

  // System queues come first and the others follow, each group in the order added, so Office Jet
  // moves ahead of Office Laser. The temporary rows carry the driver Epson_StylusPhoto1400 in
  // place of their queue's own driver and count their short names from win0.
  struct expected {
    const char *name, *short_name, *driver, *port, *section;
    int temporary;
  } rows[] = {{"Photo Desk", "qv3", "Epson_StylusPhoto1400", "USB001", "quill1", 0},
              {"Office Jet", "qv7", "HP_OfficeJetPro8600", "KALM_TCP_0007", "quill2", 0},
              {"Office Laser", "win0", "Epson_StylusPhoto1400", "LPT1:", nullptr, 1},
              {"Archive", "win1", "Epson_StylusPhoto1400", "PORTPROMPT:", nullptr, 1}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const config_class *c = list->get_config(i);
    EXPECT_STREQ(c->name, rows[i].name);
    EXPECT_STREQ(c->short_name, rows[i].short_name);
    EXPECT_STREQ(c->driver, rows[i].driver);
    EXPECT_STREQ(c->remoteuri, rows[i].port);
    EXPECT_STREQ(c->devicename, rows[i].port);
    EXPECT_STREQ(c->remote_extra, rows[i].port);
    // a temporary configuration has no number and keeps the section text it was built from
    if (rows[i].section) {
      EXPECT_STREQ(c->section, rows[i].section);
    }
    if (rows[i].temporary) {
      EXPECT_EQ(c->number, 0);
    }
    EXPECT_EQ(c->temporary, rows[i].temporary);
    EXPECT_EQ(c->changed, 0);
  }
  EXPECT_STREQ(list->get_config(0)->redirectqueue, "Office Laser");
  EXPECT_STREQ(list->get_config(0)->redirectmonitor, "Orvantis Monitor");
  // Office Laser was added second with default=1 but stands at index 2 in the sorted list, so the
  // default has to follow the configuration and not the order of the queues.
  EXPECT_EQ(prefs->get_default_config(), 2);
  EXPECT_STREQ(prefs->get_config_strval(1, QVI_DRIVER), "HP_OfficeJetPro8600");
  // An index past the four configurations yields an empty text, not a null pointer.
  EXPECT_STREQ(prefs->get_config_strval(9, QVI_NAME), "");
}

TEST_F(prefs_test, driver_list_reads_installed_and_oem_lists_and_ends_with_the_windows_model) {
  std::filesystem::copy(orvtest::source_path("data/oem"), config_dir() + "/oem", std::filesystem::copy_options::recursive);
  // A list in the oem tree with a wrong header is logged and passed over: Acme_X stays unknown and
  // open() still returns 0. The same message for the main list ends the opening, as
  // printer_list_failures_end_the_opening shows.
  orvtest::write_file(config_dir() + "/oem/broken/printers.lst", "[Something_Else]\n[Acme_X]\n");
  ASSERT_EQ(open(), 0);
  int n = prefs->get_driver_count();
  ASSERT_GE(n, 9);
  // An alias keeps its own vendor, model and number, and its description holds the name of the
  // driver it stands for.
  const driver_entry *alias = prefs->get_driver(driver_index("Epson_StylusPhoto1410"));
  ASSERT_NE(alias, nullptr);
  EXPECT_STREQ(alias->description, "Epson_StylusPhoto1400");
  EXPECT_STREQ(alias->vendor, "Epson");
  EXPECT_STREQ(alias->model, "Stylus Photo 1410");
  EXPECT_EQ(alias->number, 1410);
  EXPECT_GE(driver_index("Acme_Proofer100"), 7);
  EXPECT_EQ(driver_index("Acme_X"), -1);
  const driver_entry *last = prefs->get_driver(n - 1);
  EXPECT_STREQ(last->name, "Universal_Windows");
  EXPECT_STREQ(last->vendor, "Universal");
  EXPECT_STREQ(last->model, "Windows");
  EXPECT_EQ(last->number, -1);
  // The Windows model is appended after all lists have been read, so its index is the count less
  // one and changes with the lists.
  EXPECT_EQ(prefs->get_windows_driver_index(), n - 1);
  EXPECT_NE(log_text().find("configfile_class::read_printer_list: wrong file contents"), std::string::npos);
}

TEST_F(prefs_test, printer_list_numbers_drivers_and_growth) {
  // Three Acme entries, 247 bulk entries and the appended Universal_Windows make 251, the last at
  // index 250. Of "123,7" the first number counts, and an entry without a Number gets -1.
  std::string text = "[Quillverse_Printer_List]\n[Acme_Two]\nNumber=123,7\n[Acme_None]\n[Acme_Alias]\nDriver=Acme_Two\n";
  for (int i = 0; i < 247; ++i) text += "[Bulk_Model" + std::to_string(i) + "]\nNumber=" + std::to_string(i) + "\n";
  orvtest::write_file(printers_dir() + "/printers.lst", text);
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(prefs->get_driver_count(), 251);
  EXPECT_EQ(prefs->driver_capacity, 400);
  EXPECT_EQ(prefs->get_driver(0)->number, 123);
  EXPECT_EQ(prefs->get_driver(1)->number, -1);
  EXPECT_STREQ(prefs->get_driver(2)->name, "Acme_Alias");
  EXPECT_STREQ(prefs->get_driver(2)->description, "Acme_Two");
  EXPECT_STREQ(prefs->get_driver(250)->name, "Universal_Windows");
}

TEST_F(prefs_test, printer_list_failures_end_the_opening) {
  struct {
    const char *text;
    int result;
    const char *message;
  } cases[] = {{"[Quillverse_Printer_List]\n", -999, "configfile_class::read_printer_list: printer list empty"},
               {"[Other_List]\n[Epson_X]\n", 1, "configfile_class::read_printer_list: wrong file contents"},
               {nullptr, -5, "configfile_class::read_printer_list: could not open file"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.message);
    if (c.text) orvtest::write_file(printers_dir() + "/printers.lst", c.text);
    else std::filesystem::remove(printers_dir() + "/printers.lst");
    // A new object for each row keeps anything a failed opening left behind out of the next one.
    // The messages differ from row to row, so text already in the log cannot satisfy a later
    // check.
    prefs.reset(new prefs_class());
    EXPECT_EQ(open(), c.result);
    EXPECT_NE(log_text().find(c.message), std::string::npos);
  }
}

TEST_F(prefs_test, split_printer_name_turns_model_parts_into_display_text) {
  // The text before the first underscore is the vendor and the rest is the model; a name with
  // nothing behind it gives an empty model. A capital letter alone does not start a word:
  // StylusPhotoR2400 is split twice, while DeskJet and PageWide stay whole. Some parts gain text,
  // as WF7610 becomes WF-7610 and P700 becomes SC-P700.
  struct {
    const char *name, *vendor, *model;
  } cases[] = {{"Epson_StylusPhotoR2400", "Epson", "Stylus Photo R2400"},
               {"Canon_SELPHY_CP910", "Canon", "SELPHY CP910 (USB only)"},
               {"HP_DeskJet", "HP", "DeskJet"},
               {"Epson_WF7610", "Epson", "WF-7610"},
               {"Epson_R2400_Plus", "Epson", "R2400 Plus"},
               {"HP_PageWidePro477", "HP", "PageWide Pro477"},
               {"Epson_SureColorP700", "Epson", "SureColor SC-P700"},
               {"Lonely", "Lonely", ""},
               {"Trailing_", "Trailing", ""}};
  for (auto &c : cases) {
    char vendor[60], model[60];
    configfile_class::split_printer_name(c.name, vendor, sizeof(vendor), model, sizeof(model));
    EXPECT_STREQ(vendor, c.vendor) << c.name;
    EXPECT_STREQ(model, c.model) << c.name;
  }
  // a cut vendor: the model text starts right after it; a replacement that does not fit
  // is cut and the text ends there
  char vendor[4], model[8];
  // Four bytes hold "Eps" and the ending zero, so the model is read from "on_StylusPhoto1400". The
  // underscore turns into a space, and eight bytes leave seven characters: "on Styl".
  configfile_class::split_printer_name("Epson_StylusPhoto1400", vendor, sizeof(vendor), model, sizeof(model));
  EXPECT_STREQ(vendor, "Eps");
  EXPECT_STREQ(model, "on Styl");
  // With a null vendor and size 0 no vendor is written, yet "Acme_" is still skipped before the
  // model begins.
  configfile_class::split_printer_name("Acme_ab_StylusPhoto", nullptr, 0, model, sizeof(model));
  EXPECT_STREQ(model, "ab Styl");
}

TEST_F(prefs_test, device_list_puts_own_usb_first_drops_faxes_and_matches_models) {
  ASSERT_EQ(open(), 0);
  // The test fills the entries in place and then sets their count. update_device_list() works on
  // the same array, so d shows the sorted result afterwards.
  device_entry *d = prefs->device_array();
  ASSERT_NE(d, nullptr);
  // The two names that end in a separate word FAX are dropped, but a device called just "FAX"
  // stays, which leaves four of six. The qvu: ports move to the front in their given order, and
  // the rest follow in theirs.
  struct {
    const char *model, *port;
  } rows[] = {{"HP OfficeJet Pro 8600", "WSD-1"},  {"Office FAX", "USB002"},
              {"Brother FAX", "USB003"},           {"EPSON Stylus Photo 1400", "qvu:epson1"},
              {"FAX", "USB004"},                   {"Canon PIXMA iP7250 series", "qvu:canon"}};
  int n = 0;
  for (auto &r : rows) {
    snprintf(d[n].model, sizeof(d[n].model), "%s", r.model);
    snprintf(d[n].port, sizeof(d[n].port), "%s", r.port);
    ++n;
  }
  prefs->set_device_count(n);
  ASSERT_EQ(prefs->update_device_list(0), 0);
  ASSERT_EQ(prefs->get_device_count(), 4);
  EXPECT_STREQ(d[0].port, "qvu:epson1");
  EXPECT_STREQ(d[1].port, "qvu:canon");
  EXPECT_STREQ(d[2].port, "WSD-1");
  EXPECT_STREQ(d[3].model, "FAX");

  // The results are indexes into the sorted list: Canon stood last in the table and is now 1.
  // Underscores, spaces and the trailing "series" do not hinder the match.
  EXPECT_EQ(prefs->match_device_model("Canon_PIXMA_iP7250"), 1);
  EXPECT_EQ(prefs->match_device_model("HP_OfficeJetPro8600"), 2);
  // the second pass: the device's first word begins the driver name
  EXPECT_EQ(prefs->match_device_model("EPSONxyz"), 0);
  EXPECT_EQ(prefs->match_device_model("Kodak_1"), -1);

  // a new configuration of a model with an attached device takes the device's port
  int index = new_config("HP_OfficeJetPro8600");
  EXPECT_STREQ(prefs->get_configs()->get_config(index)->devicename, "WSD-1");
}

}  // namespace
