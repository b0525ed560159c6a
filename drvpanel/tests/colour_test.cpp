// test-labels: drvpanel drvpanel-extra
// The colour, correction, ink-control and screen-printing pages on a queue whose PPD the
// system wrote: what the media mode of the chosen paper allows, the intents and colour
// models it offers, the colour space that fits the model, and screen printing with its
// channels, halftoning and the lines per inch and angle fields.
#include <gtest/gtest.h>

#include "drvpanel/tests/sheet_fixture.h"

using namespace drvpanel_test;

namespace {

class colour_pages : public sheet_test {
 protected:
  // The sheet with all its dialog pages made.
  platform::document_sheet *open_all(const std::function<std::string(std::string)> &edit = nullptr) {
    sheet_ = open_queue("Photo", "Epson_StylusPhoto1400", 1, edit);
    for (int p = MAIN; p <= SCREEN; ++p) pages[p] = page(sheet_, p);
    return sheet_;
  }
  // A page brought to the front, as the user picks its tab before working it.
  HWND show(int position) { return page(sheet_, position); }
  // The PPD with its default of a feature changed.
  static std::function<std::string(std::string)> with_default(const std::string &feature, const std::string &value) {
    return [=](std::string ppd) {
      std::string key = "*Default" + feature + ": ";
      size_t at = ppd.find(key);
      size_t end = ppd.find('\n', at);
      return ppd.replace(at + key.size(), end - at - key.size(), value);
    };
  }
  HWND pages[6] = {};
  platform::document_sheet *sheet_ = nullptr;
};

TEST_F(colour_pages, show_the_queue_options) {
  platform::document_sheet *sheet = open_all();
  ASSERT_EQ(sheet->pages.size(), 6u);
  expect_golden(pages[COLOUR], "colour_page");
  expect_golden(pages[CORRECTION], "correction_page");
  expect_golden(pages[INK], "ink_control_page");
  expect_golden(pages[SCREEN], "screen_page");
}

// What each media mode leaves usable: the paper's keyword ends in its mode.
TEST_F(colour_pages, media_mode_of_the_paper_rules_the_ink_controls) {
  open_all();
  HWND main = pages[MAIN], colour = pages[COLOUR], ink = pages[INK];
  struct row {
    const wchar_t *paper;
    bool light_cyan, light_magenta, black_level, reference_light, colour_combos;
    bool five;
  } rows[] = {
      {L"Plain Paper", true, true, true, true, true, false},         // _6
      {L"Five Ink Paper", true, false, true, true, true, true},      // _5
      {L"Four Ink Paper", false, false, true, true, true, false},    // _4
      {L"Three Ink Paper", false, false, false, true, true, false},  // _3
      {L"Chart Paper", false, false, false, false, false, false},    // _2: no colour data
  };
  for (const row &r : rows) {
    SCOPED_TRACE(platform::wide_to_utf8(r.paper));
    boxes.clear();
    ASSERT_TRUE(choose(show(MAIN), 1073, r.paper));
    EXPECT_EQ(enabled(ink, 1499), r.light_cyan);
    EXPECT_EQ(enabled(ink, 1400), r.light_magenta);
    EXPECT_EQ(enabled(ink, 1498), r.black_level);
    for (int id : {1186, 1177, 1178}) EXPECT_EQ(enabled(colour, id), r.reference_light) << id;
    for (int id : {1111, 1113, 1112}) EXPECT_EQ(enabled(colour, id), r.colour_combos) << id;
    EXPECT_EQ(enabled(main, 1072), r.colour_combos);
    EXPECT_EQ(enabled(main, 1232), r.colour_combos);  // brightness
    EXPECT_TRUE(enabled(main, 1073));
    EXPECT_EQ(enabled(ink, 1401), r.colour_combos);  // total ink
    EXPECT_EQ(enabled(ink, 1506), r.colour_combos);  // black ink limit
    // five channels: one light ink, the magenta controls go
    for (int id : {1400, 1403, 1192, 1201, 1206, 1211, 1226, 1237}) EXPECT_EQ(visible(ink, id), !r.five) << id;
    EXPECT_EQ(visible(ink, 1238), r.five);
    EXPECT_EQ(text_of(ink, 1191), r.five ? L"Bright Inks\nUsage" : L"Bright Cyan\nUsage");
    if (r.colour_combos) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].title, "Attention:");
      EXPECT_EQ(boxes[0].text.rfind("You have chosen an incomplete media profile without color data!", 0), 0u);
      EXPECT_EQ(boxes[0].flags & (MB_ICONWARNING | MB_SYSTEMMODAL), static_cast<unsigned>(MB_ICONWARNING | MB_SYSTEMMODAL));
    }
  }
}

TEST_F(colour_pages, intents_follow_the_media_mode) {
  // the writer's intents end in 0 and 1; one for papers of four channels and more is added
  open_all([](std::string ppd) {
    return insert_before(ppd, "*CloseUI: *kalmIntent",
                         "*kalmIntent perception-fine_4/perception-fine_4: \"<</kalmIntent(perception-fine_4)>>pop\"\n");
  });
  HWND colour = pages[COLOUR];
  auto offered = [&](const wchar_t *intent) {
    for (const auto &e : entries(colour, 1111))
      if (e == intent) return true;
    return false;
  };
  EXPECT_TRUE(offered(L"perception-fine_4"));
  ASSERT_TRUE(choose(show(MAIN), 1073, L"Three Ink Paper"));
  EXPECT_FALSE(offered(L"perception-fine_4"));
  EXPECT_TRUE(offered(L"saturation_1"));
  ASSERT_TRUE(choose(show(MAIN), 1073, L"Four Ink Paper"));
  EXPECT_TRUE(offered(L"perception-fine_4"));
  // without colour data (mode 2) the RGB and proof models are left
  ASSERT_TRUE(choose(show(MAIN), 1073, L"Chart Paper"));
  EXPECT_FALSE(offered(L"perception-fine_4"));
  EXPECT_TRUE(offered(L"colorimetric-relativebpc_1"));
  EXPECT_EQ(entries(colour, 1273), (std::vector<std::wstring>{L"RGB", L"CMYKproof"}));
}

TEST_F(colour_pages, intent_none_leaves_the_rgb_and_proof_models) {
  platform::document_sheet *sheet = open_all();
  HWND colour = pages[COLOUR];
  EXPECT_EQ(entries(colour, 1273).size(), 6u);
  ASSERT_TRUE(choose(show(COLOUR), 1111, L"none_0"));
  EXPECT_EQ(option("kalmIntent"), "none_0");  // written at once
  EXPECT_EQ(entries(colour, 1273), (std::vector<std::wstring>{L"RGB", L"CMYKproof"}));
  EXPECT_EQ(selected_entry(colour, 1273), L"RGB");
  sheet->cancel();
  EXPECT_EQ(option("kalmIntent"), "perception_0");
}

TEST_F(colour_pages, colour_space_fits_the_colour_model) {
  platform::document_sheet *sheet = open_all();
  HWND colour = pages[COLOUR];
  EXPECT_TRUE(visible(colour, 1113));
  EXPECT_FALSE(visible(colour, 1112));
  ASSERT_TRUE(choose(show(COLOUR), 1273, L"CMYKproof"));
  EXPECT_FALSE(visible(colour, 1113));
  EXPECT_TRUE(visible(colour, 1112));
  EXPECT_EQ(option("kalmColorModel"), "RGB");  // written at Apply
  ASSERT_TRUE(choose(show(COLOUR), 1112, L"USA"));
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("kalmColorModel"), "CMYKproof");
  EXPECT_EQ(option("kalmCMYKspace"), "1");
  ASSERT_TRUE(choose(show(COLOUR), 1273, L"Gray"));
  EXPECT_TRUE(visible(colour, 1113));
}

TEST_F(colour_pages, correction_sliders_shift_the_inks) {
  platform::document_sheet *sheet = open_all();
  HWND correction = pages[CORRECTION];
  // vertical: the top is +50
  ASSERT_TRUE(platform::user_slide(GetDlgItem(show(CORRECTION), 1296), -10));
  EXPECT_EQ(text_of(correction, 1297), L"50%");
  ASSERT_TRUE(platform::user_slide(GetDlgItem(show(CORRECTION), 1289), 2));
  EXPECT_EQ(text_of(correction, 1294), L"-10%");
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("kalmAdjustK"), "50");
  EXPECT_EQ(option("kalmAdjustY"), "-10");
  EXPECT_EQ(option("kalmAdjustC"), "0");
}

TEST_F(colour_pages, screen_printing_takes_the_colour_pages_out_of_use) {
  platform::document_sheet *sheet = open_all();
  HWND screen = pages[SCREEN];
  // off: only the switch itself
  EXPECT_EQ(state_of(GetDlgItem(screen, 1118)).check, BST_UNCHECKED);
  EXPECT_TRUE(enabled(screen, 1118));
  for (int id : {1239, 1257, 1244, 1255, 1240}) EXPECT_FALSE(enabled(screen, id)) << id;
  EXPECT_TRUE(enabled(pages[COLOUR], 1186));

  ASSERT_TRUE(platform::user_click(GetDlgItem(show(SCREEN), 1118)));
  for (int id : {1239, 1257, 1244, 1251, 1255}) EXPECT_TRUE(enabled(screen, id)) << id;
  EXPECT_FALSE(enabled(screen, 1240));  // the channels only with multi-black
  for (HWND p : {pages[COLOUR], pages[CORRECTION], pages[INK]})
    for (HWND c : platform::child_windows(p)) EXPECT_FALSE(state_of(c).enabled) << GetDlgCtrlID(c);
  ASSERT_TRUE(platform::user_click(GetDlgItem(show(SCREEN), 1239)));
  EXPECT_TRUE(enabled(screen, 1240));
  EXPECT_TRUE(enabled(screen, 1261));
  ASSERT_TRUE(platform::user_click(GetDlgItem(show(SCREEN), 1241)));  // cyan off
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("kalmScreenmode"), "2");  // on, halftoning 1, multi-black: choice 3
  EXPECT_EQ(option("kalmScreenCartridge1"), "0");
  EXPECT_EQ(option("kalmScreenCartridge0"), "1");

  // off again: the colour pages come back as the media mode allows
  ASSERT_TRUE(platform::user_click(GetDlgItem(show(SCREEN), 1118)));
  EXPECT_TRUE(enabled(pages[COLOUR], 1186));
  EXPECT_TRUE(enabled(pages[INK], 1400));
  EXPECT_FALSE(enabled(screen, 1239));
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("kalmScreenmode"), "0");
}

TEST_F(colour_pages, screen_mode_reads_and_writes_back) {
  // choice 5: on, halftoning 2, multi-black
  platform::document_sheet *sheet = open_all(with_default("kalmScreenmode", "4"));
  HWND screen = pages[SCREEN];
  EXPECT_EQ(state_of(GetDlgItem(screen, 1118)).check, BST_CHECKED);
  EXPECT_EQ(state_of(GetDlgItem(screen, 1239)).check, BST_CHECKED);
  EXPECT_EQ(selected_entry(screen, 1257), L"App specified (Postscript)");
  for (int id : {1146, 1274, 1292, 1293, 1244, 1251, 1250, 1252}) EXPECT_FALSE(visible(screen, id)) << id;
  EXPECT_FALSE(enabled(pages[COLOUR], 1111));
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("kalmScreenmode"), "4");
  ASSERT_TRUE(choose(show(SCREEN), 1257, L"Orvantis"));
  EXPECT_TRUE(visible(screen, 1244));
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("kalmScreenmode"), "2");  // choice 3
}

TEST_F(colour_pages, channels_are_named_from_the_cartridge_colours) {
  open_all();
  HWND screen = pages[SCREEN];
  const int boxes_ids[12] = {1240, 1241, 1242, 1243, 1245, 1246, 1247, 1248, 1249, 1253, 1254, 1258};
  const int texts[12] = {1286, 1275, 1276, 1277, 1278, 1279, 1280, 1281, 1282, 1283, 1284, 1285};
  const wchar_t *names[6] = {L"BK", L"C", L"M", L"Y", L"C2", L"M2"};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(visible(screen, boxes_ids[i]), i < 6);  // the PPD has six channel features
    if (i < 6) {
      EXPECT_EQ(text_of(screen, texts[i]), names[i]);
      EXPECT_NE(state_of(GetDlgItem(screen, 1261 + i)).image, nullptr);
      EXPECT_EQ(state_of(GetDlgItem(screen, boxes_ids[i])).check, BST_CHECKED);
    }
  }
}

TEST_F(colour_pages, a_short_colour_list_names_the_remaining_channels_with_its_last) {
  open_all([](std::string ppd) {
    const std::string list = "CartridgeColors/BK,C,M,Y,C2,M2";
    return ppd.replace(ppd.find(list), list.size(), "CartridgeColors/BK,W");
  });
  HWND screen = pages[SCREEN];
  EXPECT_EQ(text_of(screen, 1286), L"BK");
  for (int id : {1275, 1276, 1277, 1278, 1279}) EXPECT_EQ(text_of(screen, id), L"W") << id;
  // black and white drops have their pictures
  int w = 0, h = 0;
  std::vector<uint32_t> black, white;
  ASSERT_TRUE(platform::bitmap_pixels(state_of(GetDlgItem(screen, 1261)).image, &w, &h, &black));
  ASSERT_TRUE(platform::bitmap_pixels(state_of(GetDlgItem(screen, 1262)).image, &w, &h, &white));
  EXPECT_NE(black, white);
}

TEST_F(colour_pages, lines_per_inch_and_angle_in_two_features) {
  platform::document_sheet *sheet = open_all();
  HWND screen = pages[SCREEN];
  ASSERT_TRUE(platform::user_click(GetDlgItem(show(SCREEN), 1118)));
  EXPECT_EQ(text_of(screen, 1244), L"60.0");
  EXPECT_EQ(text_of(screen, 1251), L"45.0");
  struct row {
    const wchar_t *lpi, *angle;
    const char *lpi1, *lpi2, *angle1, *angle2;
  } rows[] = {
      {L"85.5", L"47.3", "84", "15", "45", "23"},
      {L"150", L"180.0", "150", "0", "180", "0"},
      {L"10.04", L"0.06", "10", "0", "0", "1"},  // to tenths, half away from zero
  };
  for (const row &r : rows) {
    SCOPED_TRACE(platform::wide_to_utf8(r.lpi));
    ASSERT_TRUE(platform::user_type(GetDlgItem(show(SCREEN), 1244), r.lpi));
    ASSERT_TRUE(platform::user_type(GetDlgItem(show(SCREEN), 1251), r.angle));
    ASSERT_TRUE(sheet->apply_now());
    EXPECT_EQ(option("kalmScreenLPI"), r.lpi1);
    EXPECT_EQ(option("kalmScreenLPI2"), r.lpi2);
    EXPECT_EQ(option("kalmScreenAngle"), r.angle1);
    EXPECT_EQ(option("kalmScreenAngle2"), r.angle2);
  }
  // no number: the field shows its value again; out of range: held at the end
  ASSERT_TRUE(platform::user_type(GetDlgItem(show(SCREEN), 1244), L"fine"));
  EXPECT_EQ(text_of(screen, 1244), L"10.0");
  ASSERT_TRUE(platform::user_type(GetDlgItem(show(SCREEN), 1251), L"720"));
  EXPECT_EQ(text_of(screen, 1251), L"180.0");
  // the arrows step by 0.2 lines and 0.5 degrees
  ASSERT_TRUE(platform::user_arrow(GetDlgItem(show(SCREEN), 1250), 1));
  EXPECT_EQ(text_of(screen, 1244), L"10.2");
  ASSERT_TRUE(platform::user_arrow(GetDlgItem(show(SCREEN), 1252), -1));
  EXPECT_EQ(text_of(screen, 1251), L"179.5");
}

TEST_F(colour_pages, split_fields_read_back_as_typed) {
  platform::document_sheet *sheet = open_all();
  ASSERT_TRUE(platform::user_click(GetDlgItem(show(SCREEN), 1118)));
  ASSERT_TRUE(platform::user_type(GetDlgItem(show(SCREEN), 1244), L"85.5"));
  ASSERT_TRUE(platform::user_type(GetDlgItem(show(SCREEN), 1251), L"47.3"));
  ASSERT_TRUE(sheet->ok());
  // the queue's options as a second sheet of the same driver reads them
  platform::document_sheet second;
  ASSERT_EQ(second.open(&host(), L"Photo"), 1);
  HWND again = second.show(5);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(text_of(again, 1244), L"85.5");
  EXPECT_EQ(text_of(again, 1251), L"47.3");
}

}  // namespace
