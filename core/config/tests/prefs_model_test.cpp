// test-labels: config
// The configuration list and the working copy: insert, select, defaults, store, the
// default configuration and the Windows-printer rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config/tests/desc_fixture.h"
#include "core/config/tests/prefs_fixture.h"

namespace {

using prefstest::prefs_test;

// Checks how configurations move between the list and the working copy. insert_config adds a slot
// and selects it, select_config loads a slot into the working copy, and store_config writes the
// working copy back. Slots hold ids while the items are read as choice indices, so a selection has
// to translate. The tests call open() themselves, and some write directly into a slot to plant
// values that the setters would refuse.
TEST_F(prefs_test, a_new_configuration_takes_the_model_defaults) {
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(prefs->get_config_count(), 0);
  // With an empty list the default is still reported as 0, so a caller must check the count before
  // using it as an index.
  EXPECT_EQ(prefs->get_default_config(), 0);
  int index = new_config("HP_OfficeJetPro8600");
  ASSERT_EQ(index, 0);
  // Inserting also selects the new configuration, which is why the items below can be read at
  // once.
  EXPECT_EQ(prefs->get_selected_config(), 0);
  const config_class *c = prefs->get_configs()->get_config(0);
  EXPECT_STREQ(c->section, "quill1");
  EXPECT_EQ(c->number, 1);
  // A new configuration counts as changed until it is stored.
  EXPECT_EQ(c->changed, 1);
  EXPECT_EQ(c->temporary, 0);
  EXPECT_STREQ(c->driver, "HP_OfficeJetPro8600");
  EXPECT_STREQ(c->filename, "/tmp/quillverse.prn");
  EXPECT_STREQ(c->remoteuri, "file:");
  // the description's defaults: quality 1 (Normal), page size 1 (Letter), dithering 1
  EXPECT_EQ(prefs->get_item_value(QVI_QUALITY), 1);
  EXPECT_EQ(choice(QVI_QUALITY, prefs->get_item_value(QVI_QUALITY), 0), "Normal");
  EXPECT_EQ(choice(QVI_PAGESIZE, prefs->get_item_value(QVI_PAGESIZE), 0), "Letter");
  EXPECT_EQ(prefs->get_item_value(QVI_DITHERING), 1);
  EXPECT_EQ(prefs->get_item_value(QVI_COLORMODE), 3);  // id 2, Truecolor
  EXPECT_EQ(prefs->get_item_value(QVI_PREVIEW), 1);
  EXPECT_EQ(prefs->get_item_value(QVI_PROFILEMAXINK), 240);
  EXPECT_EQ(prefs->get_item_value(QVI_ROLLWIDTH), 8500);
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENANGLE_C), 15000);
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENALLBLACKBITS), 0x0FFFFFFF);
  EXPECT_EQ(prefs->get_item_value(QVI_COPIES), 1);
  EXPECT_EQ(prefs->get_item_value(QVI_REFLIGHT), 6500);
  EXPECT_EQ(prefs->get_item_value(QVI_COLORSPACE), 0);  // id 5, sRGB
  EXPECT_EQ(prefs->get_item_value(QVI_PRINTERNUMBER), 8600);
}

TEST_F(prefs_test, stored_configurations_stand_before_temporary_ones) {
  ASSERT_EQ(open(), 0);
  configfile_class *list = prefs->get_configs();
  new_config("HP_OfficeJetPro8600");
  int temp = -1;
  // Driver index -1 makes the configuration temporary, and the first -1 means that nothing is
  // copied.
  ASSERT_EQ(list->insert_config(-1, -1, &temp, nullptr), 0);
  EXPECT_EQ(temp, 1);
  ASSERT_EQ(list->insert_config(-1, -1, &temp, nullptr), 0);
  EXPECT_EQ(temp, 2);
  int stored = new_config("Epson_StylusPhoto1400");
  // The stored configuration goes in ahead of the temporary ones and shifts them from 1 and 2 to 2
  // and 3. Indices kept from before an insert may therefore point to another configuration.
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(list->count, 4);
  EXPECT_EQ(list->temp_count, 2);
  // Counts stored configurations only, whereas list->count covers all 4.
  EXPECT_EQ(prefs->get_config_count(), 2);
  EXPECT_EQ(list->get_config(2)->temporary, 1);
  EXPECT_EQ(list->get_config(3)->temporary, 1);
  EXPECT_STREQ(list->get_config(1)->section, "quill2");
  EXPECT_EQ(list->get_config(2)->number, 0);

  // a copy of a configuration
  int copy = -1;
  // A first argument of 0 names the source slot. The copy lands behind the two stored ones at
  // index 2 and gets its own section number and a name ending in .1.
  ASSERT_EQ(list->insert_config(0, 0, &copy, nullptr), 0);
  EXPECT_EQ(copy, 2);
  EXPECT_STREQ(list->get_config(copy)->driver, "HP_OfficeJetPro8600");
  EXPECT_STREQ(list->get_config(copy)->name, "HP_OfficeJetPro8600 (Orvantis).1");
  EXPECT_STREQ(list->get_config(copy)->section, "quill3");

  EXPECT_EQ(prefs->get_default_config(), 0);
  // Index 3 is a temporary configuration since the copy was inserted, and it can still be the
  // default.
  prefs->set_default_config(3);
  EXPECT_EQ(prefs->get_default_config(), 3);
  prefs->set_default_config(99);
  // An index outside the list clears the default mark everywhere instead of keeping the old one.
  for (int i = 0; i < list->count; ++i) EXPECT_EQ(list->get_config(i)->is_default, 0);
  EXPECT_EQ(prefs->select_config(list->count), -999);
  EXPECT_EQ(prefs->select_config(-1), -999);
}

TEST_F(prefs_test, store_keeps_choices_as_ids_and_select_restores_them) {
  ASSERT_EQ(open(), 0);
  int index = new_config("HP_OfficeJetPro8600");
  new_config("Epson_StylusPhoto1400");
  // The insert above selected the Epson configuration. The lookups below need the HP description,
  // so it has to be selected again first.
  ASSERT_EQ(prefs->select_config(index), 0);
  int glossy = find_choice(QVI_PAPER, "HP Advanced Photo Paper");
  int a4 = find_choice(QVI_PAGESIZE, "A4");
  ASSERT_GE(glossy, 0);
  ASSERT_GE(a4, 0);
  prefs->set_item_value(QVI_PAPER, glossy);
  prefs->set_item_value(QVI_PAGESIZE, a4);
  prefs->set_item_value(QVI_FEED, 2);
  prefs->set_item_value(QVI_SETTING_B, 1);
  prefs->set_item_value(QVI_MIRROR, 1);
  prefs->set_item_value(QVI_BRIGHTNESS, -20);
  ASSERT_EQ(prefs->store_config(0), 0);
  const config_class *slot = prefs->get_configs()->get_config(index);
  // The slot receives the paper's id, not the index that was set.
  EXPECT_EQ(slot->paper_id, 2);
  EXPECT_EQ(slot->feed_id, 2);
  EXPECT_EQ(slot->changed, 0);
  EXPECT_EQ(slot->user_changed, 0);  // stored by an administrator

  // Loading the other model first makes sure that the values below come from the slot and not from
  // what was left in the working copy.
  ASSERT_EQ(prefs->select_config(1), 0);
  ASSERT_EQ(prefs->select_config(index), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_PAPER), glossy);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGESIZE), a4);
  EXPECT_EQ(prefs->get_item_value(QVI_FEED), 2);
  EXPECT_EQ(prefs->get_item_value(QVI_SETTING_B), 1);
  EXPECT_EQ(prefs->get_item_value(QVI_MIRROR), 1);
  EXPECT_EQ(prefs->get_item_value(QVI_BRIGHTNESS), -20);
  // the quality follows its stored id
  EXPECT_EQ(choice(QVI_QUALITY, prefs->get_item_value(QVI_QUALITY), 0), "Normal");

  // changes of the working copy that are not stored are gone after selecting
  prefs->set_item_value(QVI_FEED, 3);
  ASSERT_EQ(prefs->select_config(index), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_FEED), 2);

  // an id that no choice has selects choice 0; so does a port type beyond the device port
  config_class *raw = prefs->get_configs()->get_config(index);
  raw->feed_id = 77;
  raw->port = 7;
  ASSERT_EQ(prefs->select_config(index), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_FEED), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_PORTTYPE), 0);
  // the file and device port types are kept
  raw->port = PORT_DEVICE;
  ASSERT_EQ(prefs->select_config(index), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_PORTTYPE), PORT_DEVICE);
}

TEST_F(prefs_test, user_mode_marks_stored_configurations) {
  ASSERT_EQ(open(), 0);
  int index = new_config("HP_OfficeJetPro8600");
  // Has to be cleared before storing, since the mark is set during the store.
  prefs->get_configs()->admin = 0;
  ASSERT_EQ(prefs->store_config(1), 0);
  EXPECT_EQ(prefs->get_configs()->get_config(index)->user_changed, 1);
  EXPECT_EQ(prefs->get_configs()->get_config(index)->changed, 1);
  // The list holds one configuration, so slot 5 does not exist and nothing is replaced.
  EXPECT_EQ(prefs->get_configs()->replace_config(5, &prefs->config, 0), -999);
}

TEST_F(prefs_test, unknown_driver_and_missing_description_fail_selection) {
  ASSERT_EQ(open(), 0);
  int index = new_config("HP_OfficeJetPro8600");
  config_class *raw = prefs->get_configs()->get_config(index);
  snprintf(raw->driver, sizeof(raw->driver), "%s", "Nobody_Model");
  EXPECT_EQ(prefs->select_config(index), -999);
  EXPECT_NE(log_text().find("prefs_class::select_config: driver name not valid"), std::string::npos);
  EXPECT_NE(log_text().find("Nobody_Model"), std::string::npos);
  // A failed selection leaves the selected index on this configuration, so the index alone does
  // not prove that its description is loaded.
  EXPECT_EQ(prefs->get_selected_config(), index);

  snprintf(raw->driver, sizeof(raw->driver), "%s", "Image_TIFF");
  // The file goes away after open() has listed the models. The name is still known, and the
  // selection gets past the driver check to fail at opening the description.
  std::filesystem::remove(printers_dir() + "/Image_TIFF.qvp");
  EXPECT_NE(prefs->select_config(index), 0);
  EXPECT_NE(log_text().find("prefs_class::select_config: open descr.file failed"), std::string::npos);
}

TEST_F(prefs_test, windows_model_without_redirect_queue_opens_its_own_description) {
  // The file must be there before insert_config, which selects the new configuration and so opens
  // its description.
  orvtest::write_file(printers_dir() + "/Universal_Windows.qvp", desctest::minimal());
  ASSERT_EQ(open(), 0);
  int out = -1;
  ASSERT_EQ(prefs->get_configs()->insert_config(-1, prefs->get_windows_driver_index(), &out, nullptr), 0);
  EXPECT_EQ(prefs->is_gdi_config(), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_GDICONFIG), 0);
  // The reader's printer name shows which description was really opened.
  EXPECT_STREQ(prefs->get_reader()->get_printer_name(), "Universal_Windows");
}

// the defaults of the new model name the configuration after it; port and queue stay
TEST_F(prefs_test, changing_the_model_keeps_port_and_queue_fields) {
  ASSERT_EQ(open(), 0);
  new_config("HP_OfficeJetPro8600");
  prefs->set_item_strval(QVI_NAME, "Front Desk");
  // Port type, server and copies get values of their own before the model changes, so that
  // anything reset by the change would show.
  prefs->set_item_value(QVI_PORTTYPE, 3);
  prefs->set_item_strval(QVI_REMOTESERVER, "10.0.0.9");
  prefs->set_item_value(QVI_COPIES, 4);
  ASSERT_EQ(prefs->set_item_value(QVI_DRIVER, driver_index("Epson_StylusPhoto1400")), 0);
  EXPECT_EQ(text(QVI_NAME), "Epson_StylusPhoto1400 (Orvantis)");
  EXPECT_STREQ(prefs->config.driver, "Epson_StylusPhoto1400");
  EXPECT_EQ(prefs->get_item_value(QVI_PORTTYPE), 3);
  EXPECT_EQ(text(QVI_REMOTESERVER), "10.0.0.9");
  EXPECT_EQ(prefs->get_item_value(QVI_PRINTERNUMBER), 1400);
  EXPECT_EQ(prefs->get_item_value(QVI_COPIES), 4);  // only the description's defaults change
  // The choices now come from the Epson description, so the model change replaced the lists as
  // well as the name.
  EXPECT_EQ(choice(QVI_CARTRIDGE, 0, 0), "Photo Ink (6 colors)");
}

}  // namespace
