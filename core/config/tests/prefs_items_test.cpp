// test-labels: config
// The numbered items: side effects of setting, refused values, limits, counts and ids.
#include <gtest/gtest.h>

#include <string>

#include "core/config/tests/prefs_fixture.h"

namespace {

using prefstest::prefs_test;

// Exercises the numbered items of the configuration model through their setters and getters. SetUp
// opens the model and inserts one HP configuration at index 0, so the tests work on its freshly
// loaded working copy. A test sets an item, then reads it back as a number, as a raw choice name
// or straight from prefs->config. Where a value is refused, it also searches the log. Steps within
// a test build on each other, because setting one item can change others, so their order matters.
class items_test : public prefs_test {
 protected:
  void SetUp() override {
    prefs_test::SetUp();
    // A fatal failure here makes gtest skip the test body, so no test runs on a model that did not
    // open.
    ASSERT_EQ(open(), 0);
    hp = new_config("HP_OfficeJetPro8600");
    // The list is empty before this insert, so the first configuration must land at index 0.
    ASSERT_EQ(hp, 0);
  }
  // Searches the whole text that log_text() returns, so it proves that a message was written but
  // not which call wrote it.
  bool logged(const std::string &message) { return log_text().find(message) != std::string::npos; }
  // Translate is 0, so the raw name is compared and a locale file cannot alter the result.
  std::string quality() { return choice(QVI_QUALITY, prefs->get_item_value(QVI_QUALITY), 0); }
  std::string pagesize() { return choice(QVI_PAGESIZE, prefs->get_item_value(QVI_PAGESIZE), 0); }
  int hp = -1;
};

TEST_F(items_test, cartridge_change_rescans_papers_and_keeps_the_nearest_quality) {
  int glossy = find_choice(QVI_PAPER, "HP Advanced Photo Paper");
  ASSERT_EQ(prefs->set_item_value(QVI_PAPER, glossy), 0);
  // The lookup has to follow the paper change, because the quality list depends on the paper.
  // Plain paper offers Draft, Normal and Best, so "Best Photo" would give -1 there.
  ASSERT_EQ(prefs->set_item_value(QVI_QUALITY, find_choice(QVI_QUALITY, "Best Photo")), 0);

  // the black ink has no glossy paper and only the Normal mode
  ASSERT_EQ(prefs->set_item_value(QVI_CARTRIDGE, 1), 0);
  EXPECT_EQ(prefs->config.cartridge_id, 1);
  EXPECT_EQ(find_choice(QVI_PAPER, "HP Advanced Photo Paper"), -1);
  // The selected paper no longer exists for this cartridge, so both the index and the stored id
  // fall back to 0.
  EXPECT_EQ(prefs->get_item_value(QVI_PAPER), 0);
  EXPECT_EQ(prefs->config.paper_id, 0);
  EXPECT_EQ(prefs->get_itemval_count(QVI_QUALITY), 1);
  EXPECT_EQ(quality(), "Normal");
  EXPECT_EQ(prefs->get_item_value(QVI_CARTRIDGECOLOR), 0);

  // back on colour ink the level of Normal (1) is kept, not Draft (0) or Best (2)
  ASSERT_EQ(prefs->set_item_value(QVI_CARTRIDGE, 0), 0);
  // The match is by quality level, not by list position: Normal was at index 0 of a one-entry list
  // and is at index 1 again here.
  EXPECT_EQ(quality(), "Normal");
  EXPECT_EQ(prefs->get_item_id(QVI_QUALITY), 1);
}

TEST_F(items_test, nearest_level_prefers_the_later_choice_on_a_tie) {
  // modes Draft 0, Normal 1, Best 2 on plain paper
  prefs->get_itemval_level(QVI_QUALITY, 5);
  // The call also selects the choice it finds. No mode has level 5, and Best with level 2 is the
  // closest, 3 away against 4 for Normal and 5 for Draft.
  EXPECT_EQ(quality(), "Best");
  prefs->record.modes[0].quality = 0;
  prefs->record.modes[1].quality = 2;  // now Normal and Best share level 2
  // Level 2 now fits index 1 and index 2 equally well, and the later index wins.
  prefs->get_itemval_level(QVI_QUALITY, 2);
  EXPECT_EQ(prefs->get_item_value(QVI_QUALITY), 2);
}

TEST_F(items_test, paper_out_of_range_is_logged_and_paper_zero_taken) {
  // Starts away from paper 0, so that the fallback below is a visible change.
  prefs->set_item_value(QVI_PAPER, 2);
  int count = prefs->get_itemval_count(QVI_PAPER);
  // The count is the first index past the end. The setter still returns 0, so a caller learns of
  // the refusal only from the log and the value read back.
  EXPECT_EQ(prefs->set_item_value(QVI_PAPER, count), 0);
  EXPECT_TRUE(logged("prefs_class::set_item_value: paper number out of range"));
  EXPECT_EQ(prefs->get_item_value(QVI_PAPER), 0);
  EXPECT_EQ(text(QVI_PAPER), "Plain Paper");
  // with the visible papers starting later, an index past the total is logged with the numbers
  prefs->record.paper_first = 2;
  // The index counts from the first visible paper: 3 + 2 = 5, which is beyond the total of 4.
  prefs->set_item_value(QVI_PAPER, 3);
  EXPECT_TRUE(logged("paper 3 + first_visible_paper number 2 out of range 4"));
  EXPECT_EQ(prefs->config.paper_index, 0);
}

TEST_F(items_test, page_size_media_and_borderless_rules) {
  int letter = find_choice(QVI_PAGESIZE, "Letter");
  int letter_bl = find_choice(QVI_PAGESIZE, "Letter (borderless)");
  int photo_bl = find_choice(QVI_PAGESIZE, "4x6 in (borderless)");
  int envelope = find_choice(QVI_PAGESIZE, "Envelope #10");
  // find_choice gives -1 for a missing name. Stopping here keeps that -1 from being passed to the
  // setter as a page size.
  ASSERT_GE(letter, 0);
  ASSERT_GE(letter_bl, 0);
  ASSERT_GE(photo_bl, 0);
  ASSERT_GE(envelope, 0);

  // The rows run in order on one model, so each starts from the page the row before it left.
  // Switching borderless moves between the two entries of a size, as with Letter. A size with only
  // one form stays as it is and logs why. Page number 99 falls back to Custom instead of keeping
  // the envelope. A null message means that the log is not checked.
  struct step {
    int item, value;
    const char *page;
    int borderless;
    const char *message;
  } steps[] = {
      {QVI_PAGESIZE, letter_bl, "Letter (borderless)", 1, nullptr},
      {QVI_BORDERLESS, 0, "Letter", 0, nullptr},
      {QVI_BORDERLESS, 1, "Letter (borderless)", 1, nullptr},
      {QVI_PAGESIZE, photo_bl, "4x6 in (borderless)", 1, nullptr},
      {QVI_BORDERLESS, 0, "4x6 in (borderless)", 1, "prefs_class::set_item_value: only borderless supported for this size"},
      {QVI_PAGESIZE, envelope, "Envelope #10", 0, nullptr},
      {QVI_BORDERLESS, 1, "Envelope #10", 0, "prefs_class::set_item_value: borderless not supported for this size"},
      {QVI_BORDERLESS, 7, "Envelope #10", 0, "prefs_class::set_item_value: borderless out of range"},
      {QVI_PAGESIZE, 99, "Custom", 0, "prefs_class::set_item_value: pagesize number out of range"},
  };
  for (auto &s : steps) {
    SCOPED_TRACE(s.page);
    prefs->set_item_value(s.item, s.value);
    EXPECT_EQ(pagesize(), s.page);
    EXPECT_EQ(prefs->get_item_value(QVI_BORDERLESS), s.borderless);
    if (s.message) {
      EXPECT_TRUE(logged(s.message));
    }
  }

  // a media size keeps the borderless choice where it can
  prefs->set_item_value(QVI_PAGESIZE, letter_bl);
  // The media number is read while Letter (borderless) is selected, and it stands for both forms
  // of Letter.
  int media = prefs->get_item_value(QVI_MEDIASIZE);
  prefs->set_item_value(QVI_PAGESIZE, envelope);
  prefs->set_item_value(QVI_MEDIASIZE, media);
  // The envelope had switched borderless off, so the same media number now leads to the plain
  // form.
  EXPECT_EQ(pagesize(), "Letter");
  prefs->set_item_value(QVI_BORDERLESS, 1);
  prefs->set_item_value(QVI_MEDIASIZE, media);
  EXPECT_EQ(pagesize(), "Letter (borderless)");
  // The mask ignores other bits. Both of these must be set, since Letter comes with and without
  // borders.
  EXPECT_EQ(prefs->get_item_value(QVI_MEDIAKINDS) & (MEDIA_NORMAL | MEDIA_BORDERLESS), MEDIA_NORMAL | MEDIA_BORDERLESS);

  // the page scale of a borderless size is a multiple of 50
  prefs->set_item_value(QVI_PAGESCALE_X, 10324);
  // Rounds to the nearest step, with the middle going up: 10324 is 24 above 10300 and drops back,
  // while 10325 is exactly half way and becomes 10350.
  EXPECT_EQ(prefs->get_item_value(QVI_PAGESCALE_X), 10300);
  prefs->set_item_value(QVI_PAGESCALE_X, 10325);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGESCALE_X), 10350);
  prefs->set_item_value(QVI_PAGESIZE, letter);
  prefs->set_item_value(QVI_PAGESCALE_X, 10324);
  // With a bordered size the same number is kept unrounded.
  EXPECT_EQ(prefs->get_item_value(QVI_PAGESCALE_X), 10324);
}

TEST_F(items_test, custom_sizes_take_width_and_margins) {
  prefs->set_item_value(QVI_PAGESIZE, find_choice(QVI_PAGESIZE, "Custom"));
  EXPECT_EQ(prefs->get_item_value(QVI_PAGECUSTOM), 1);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGEWIDTH), 5000);
  prefs->set_item_value(QVI_PAGEWIDTH, 6000);
  prefs->set_item_value(QVI_PAGEHEIGHT, 9000);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGEWIDTH), 6000);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGEHEIGHT), 9000);
  EXPECT_EQ(prefs->get_item_min(QVI_PAGEWIDTH), 3000);
  EXPECT_EQ(prefs->get_item_max(QVI_PAGEHEIGHT), 14000);
  EXPECT_EQ(prefs->get_item_min(QVI_MARGINRIGHT), 130);
  // 300 dpi: 6000/1000 inch are 1800 dots; less the x offset for the print width
  prefs->set_item_value(QVI_GS_X_OFFSET, 1000);
  // The full page width ignores the offset: 6000 * 300 / 1000 = 1800 dots. The offset of 1000 is
  // 300 dots, which leaves 1500 to print, or 6000 - 1000 = 5000 in thousandths of an inch.
  EXPECT_EQ(prefs->get_item_value(QVI_PAGEWIDTHDOTS), 1800);
  EXPECT_EQ(prefs->get_item_value(QVI_PRINTWIDTHDOTS), 1500);
  EXPECT_EQ(prefs->get_item_value(QVI_PRINTWIDTH), 5000);
  // margins of a fixed or free size are the description's
  prefs->set_item_value(QVI_MARGINTOP, 10);
  // The 10 is dropped and the margin stays at 130. Free width and height do not make the margins
  // free.
  EXPECT_EQ(prefs->get_item_value(QVI_MARGINTOP), 130);
  EXPECT_TRUE(logged("prefs_class::set_item_value: no custom paper"));
  prefs->set_item_value(QVI_PAGESIZE, find_choice(QVI_PAGESIZE, "Letter"));
  prefs->set_item_value(QVI_PAGEWIDTH, 1);
  // Letter has a fixed width, so the 1 is ignored.
  EXPECT_EQ(prefs->get_item_value(QVI_PAGEWIDTH), 8500);
}

TEST_F(items_test, page_type_applies_its_defaults) {
  prefs->set_item_value(QVI_PAGESIZE, find_choice(QVI_PAGESIZE, "Legal"));
  prefs->set_item_value(QVI_PAGETYPE, 1);
  EXPECT_EQ(prefs->get_item_value(QVI_MARGINLEFT), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGESCALE_Y), 10300);
  // Differs from the default of 10300, so that applying the defaults again would show.
  prefs->set_item_value(QVI_PAGESCALE_Y, 10100);
  prefs->set_item_value(QVI_PAGETYPE, 1);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGESCALE_Y), 10100);  // already borderless
  prefs->set_item_value(QVI_PAGETYPE, 2);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGEWIDTH), 5512);
  EXPECT_EQ(prefs->get_item_value(QVI_MARGINBOTTOM), 394);
  // Type 2 takes its base page from the description's own entry, and going back to type 0 resets
  // it to 0.
  EXPECT_EQ(prefs->get_item_value(QVI_PAGEBASEID), prefs->record.cd_pagesize);
  prefs->set_item_value(QVI_PAGETYPE, 0);
  EXPECT_EQ(prefs->get_item_value(QVI_PAGEBASEID), 0);
}

TEST_F(items_test, setters_refuse_bad_values_with_a_log_line) {
  // The stored field is what the item must read after the bad value was refused, which is not
  // always 0: copies and intent end at 1.
  struct {
    int item, value, stored;
    const char *message;
  } cases[] = {
      {QVI_COPIES, 0, 1, "prefs_class::set_item_value: copies out of range"},
      {QVI_COLLATE, 2, 0, "prefs_class::set_item_value: copies out of range"},
      {QVI_BORDERLESSEXPAND, 5, 0, "prefs_class::set_item_value: borderless expand out of range"},
      {QVI_INTENT, 8, 1, "prefs_class::set_item_value: intent number out of range"},
      {QVI_DUPLEXADJUST, 2, 0, "prefs_class::set_item_value: duplex adjust out of range"},
      {QVI_COLORMODE, 6, 0, "prefs_class::set_item_value: colormode number out of range"},
      {QVI_FEED, 4, 0, "prefs_class::set_item_value: feed number out of range"},
      {QVI_TRAY, -1, 0, "prefs_class::set_item_value: tray number out of range"},
      {QVI_DUPLEX, 3, 0, "prefs_class::set_item_value: duplex number out of range"},
      {QVI_DUPLEXADVANCED, 1, 0, "prefs_class::set_item_value: duplexadvanced number out of range"},
      {QVI_DITHERING, 3, 0, "prefs_class::set_item_value: dithering number out of range"},
      {QVI_PREVIEW, 3, 0, "prefs_class::set_item_value: preview number out of range"},
      {QVI_PORTTYPE, 7, 0, "prefs_class::set_item_value: porttype number out of range"},
      {QVI_QUALITY, 9, 0, "prefs_class::set_item_value: quality number out of range"},
      {QVI_MEDIASIZE, -2, 0, "prefs_class::set_item_value: newsize number out of range"},
      {QVI_PAPERCLASS, 40, 0, "prefs_class::set_item_value: profilepaper number out of range"},
      {QVI_CARTRIDGE, 2, 0, "prefs_class::set_item_value: cartridge number out of range"},
      // checked like the other choices
      {QVI_COLORSPACE, 2, 0, "prefs_class::set_item_value: colorspace number out of range"},
      {QVI_CMYKSPACE, -1, 0, "prefs_class::set_item_value: cmykspace number out of range"},
      {QVI_SETTING_A, 2, 0, "prefs_class::set_item_value: setting number out of range"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.message);
    // Setting 1 first separates a fallback from a value left alone: collate goes from 1 to 0 when
    // 2 is refused.
    prefs->set_item_value(c.item, 1);
    EXPECT_EQ(prefs->set_item_value(c.item, c.value), 0);
    EXPECT_EQ(prefs->get_item_value(c.item), c.stored);
    EXPECT_TRUE(logged(c.message));
  }
  // plain numbers are stored as they are; their limits are advice
  EXPECT_EQ(prefs->set_item_value(QVI_BRIGHTNESS, 400), 0);
  // The maximum is 50, yet 400 is kept. A caller that needs the limit has to apply it itself.
  EXPECT_EQ(prefs->get_item_value(QVI_BRIGHTNESS), 400);
  EXPECT_EQ(prefs->get_item_max(QVI_BRIGHTNESS), 50);
  // ids that are no items
  EXPECT_EQ(prefs->get_item_value(37), -1);
  // Reading an unknown id gives -1, but writing to it gives -999.
  EXPECT_EQ(prefs->set_item_value(37, 1), -999);
  // The printer number can be read but not set.
  EXPECT_EQ(prefs->set_item_value(QVI_PRINTERNUMBER, 1), -999);
  // The name is a text item, so its numeric value is -1 and its limits come back as a very wide
  // range instead of an error.
  EXPECT_EQ(prefs->get_item_value(QVI_NAME), -1);
  EXPECT_EQ(prefs->get_item_min(QVI_NAME), -1000000);
  EXPECT_EQ(prefs->get_item_max(QVI_NAME), 1000000);
}

TEST_F(items_test, settings_exist_only_up_to_the_description_count) {
  EXPECT_EQ(prefs->get_itemval_count(QVI_SETTING), 2);
  // An id is not an index: the second setting, at index 1, has id 2.
  EXPECT_EQ(prefs->get_itemval_id(QVI_SETTING, 1), 2);  // SettingC
  EXPECT_EQ(prefs->set_item_value(QVI_SETTING_B, 1), 0);
  EXPECT_EQ(choice(QVI_SETTING_B, 1), "Smaller");
  // With two settings described, the third item does not exist. Reading and counting give -1,
  // setting gives -999.
  EXPECT_EQ(prefs->get_item_value(QVI_SETTING_C), -1);
  EXPECT_EQ(prefs->set_item_value(QVI_SETTING_C, 0), -999);
  EXPECT_EQ(prefs->get_itemval_count(QVI_SETTING_C), -1);
}

TEST_F(items_test, screen_bits_and_profile_items) {
  prefs->set_item_value(QVI_SCREENHALFTONE, 1);
  prefs->set_item_value(QVI_SCREENMULTIBLACK, 0);
  prefs->set_item_value(QVI_SCREENMODE, 0);
  // Mode 0 only switches screening off and leaves the halftone choice at 1.
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENENABLED), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENHALFTONE), 1);
  prefs->set_item_value(QVI_SCREENMODE, 6);
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENENABLED), 1);
  // One mode number drives several items: mode 6 switches screening on, moves the halftone from 1
  // to 2 and multiblack from 0 to 1.
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENHALFTONE), 2);
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENMULTIBLACK), 1);
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENMODE), 6);

  prefs->set_item_value(QVI_DTFWHITEBIT3, 0);
  // Bit 3 is worth 8, so clearing it turns the last F of 0x0FFFFFFF into 7 and leaves the
  // neighbouring bits set.
  EXPECT_EQ(prefs->config.dtf_whitebits, 0x0FFFFFF7);
  EXPECT_EQ(prefs->get_item_value(QVI_DTFWHITEBIT3), 0);
  EXPECT_EQ(prefs->get_item_value(QVI_DTFWHITEBIT4), 1);
  prefs->set_item_value(QVI_SCREENSEPARATIONBIT2, 5);
  // The 5 just switches bit 2 on, giving 1 << 2 = 4. It is not stored as a number.
  EXPECT_EQ(prefs->get_item_value(QVI_SCREENSEPARATIONBITS), 4);

  // -1 takes the description's value once and keeps it
  prefs->set_item_value(QVI_PROFILEMAXINK, -1);
  EXPECT_EQ(prefs->get_item_value(QVI_PROFILEMAXINK), 240);
  // Changing the description afterwards has no effect, because 240 already took the place of the
  // -1.
  prefs->record.profile_max_ink = 200;
  EXPECT_EQ(prefs->get_item_value(QVI_PROFILEMAXINK), 240);

  struct {
    int id;
    const char *device;
  } names[] = {{0, "pbmraw"}, {3, "pcx256"}, {6, "bmp32b"}, {7, ""}, {-1, ""}};
  for (auto &n : names) {
    // Written straight into the working copy, since the setter would replace ids outside its range
    // before the name lookup saw them.
    prefs->config.colormode_id = n.id;
    EXPECT_EQ(text(QVI_COLORMODENAME), n.device) << n.id;
  }
}

TEST_F(items_test, ids_counts_and_windows_ids) {
  EXPECT_EQ(prefs->get_itemval_count(QVI_COLORMODE), 6);
  EXPECT_EQ(prefs->get_itemval_id(QVI_COLORMODE, 2), 5);
  EXPECT_EQ(prefs->get_itemval_count(QVI_INTENT), 8);
  EXPECT_EQ(prefs->get_itemval_count(QVI_PORTTYPE), 7);
  EXPECT_EQ(prefs->get_itemval_count(QVI_SCREENMODE), 7);
  EXPECT_EQ(prefs->get_itemval_count(QVI_DTFWHITEBIT9), 2);
  EXPECT_EQ(prefs->get_itemval_count(QVI_CONTROL), 5);
  // A text item has no list of choices, which is reported as -1 and not as 0.
  EXPECT_EQ(prefs->get_itemval_count(QVI_NAME), -1);
  EXPECT_EQ(prefs->get_itemval_id(QVI_SCREENINKDROPSIZE, 0), 1);
  EXPECT_EQ(prefs->get_itemval_id(QVI_SCREENANGLE_K, 7), 7);
  EXPECT_EQ(prefs->get_itemval_id(QVI_FEED, 3), 3);
  EXPECT_EQ(prefs->get_itemval_id(QVI_FEED, 4), -1);
  EXPECT_EQ(prefs->get_itemval_id(QVI_PAPER, -1), -1);
  // Unlike the feed, which gives -1 past its end, the quality index is clamped to the last choice.
  EXPECT_EQ(prefs->get_itemval_id(QVI_QUALITY, 50), prefs->get_itemval_id(QVI_QUALITY, prefs->get_itemval_count(QVI_QUALITY) - 1));

  EXPECT_EQ(prefs->get_itemval_gdi_id(QVI_FEED, 3), 4);
  prefs->set_item_gdi_id(QVI_FEED, 3);
  // Windows ids are separate from indices: id 4 belongs to index 3, and id 3 selects index 2. The
  // unknown id 999 below selects index 0.
  EXPECT_EQ(prefs->get_item_value(QVI_FEED), 2);
  prefs->set_item_gdi_id(QVI_FEED, 999);
  EXPECT_EQ(prefs->get_item_value(QVI_FEED), 0);
  EXPECT_EQ(prefs->get_itemval_gdi_id(QVI_TRAY, 0), -1);
  EXPECT_TRUE(logged("prefs_class::get_itemval_gdi_id: item not available"));
  EXPECT_EQ(prefs->get_item_default(QVI_QUALITY), 1);
  EXPECT_EQ(prefs->get_item_default(QVI_TRAY), -1);
  EXPECT_TRUE(logged("prefs_class::get_item_default: item not available"));
  EXPECT_EQ(prefs->get_item_min(QVI_DTFCHOKE), -20);
  EXPECT_EQ(prefs->get_item_max(QVI_CDOUTER), 4724);
  // This limit is not fixed but follows the maximum width item.
  EXPECT_EQ(prefs->get_item_max(QVI_ROLLWIDTH), prefs->get_item_value(QVI_MAXWIDTH));
}

}  // namespace
