// test-labels: drvpanel drvpanel-pages
// The document sheet's main page as a user works it on a queue whose PPD the system
// wrote: the controls it shows, the borderless box, sliders, the choices written at once
// and put back on Cancel, Apply with its change counter, the logo of an add-on look and
// two sheets open at once.
#include <gtest/gtest.h>

#include "drvpanel/tests/sheet_fixture.h"

using namespace drvpanel_test;

namespace {

// Tests run on the fixture's emulated document sheet: open_queue makes a queue and its sheet, page
// makes one page's window, and the helpers then act on controls by id. On the main page 1022 is
// the paper size, 1224 its measure, 1073 the media, 1072 the quality, 1123 the borderless box and
// 1217 its expansion. The helper option reads what the queue's driver core holds, so a test can
// tell a changed control from a written option.
class main_page : public sheet_test {
 protected:
  LONG change_counter(platform::document_sheet *sheet) {
    // the plug-in's DEVMODE part: size, signature, version, two values, the counter
    return reinterpret_cast<const LONG *>(sheet->oem_part.data())[5];
  }
};

TEST_F(main_page, shows_the_queue_options) {
  platform::document_sheet *sheet = open_queue("Photo", "Epson_StylusPhoto1400");
  HWND main = page(sheet, MAIN);
  ASSERT_NE(main, nullptr);
  expect_golden(main, "main_page");
  EXPECT_EQ(selected_entry(main, 1022), L"A4");
  EXPECT_EQ(text_of(main, 1224), L"(210 x 297 mm)");
  EXPECT_EQ(selected_entry(main, 1073), L"Premium Glossy Photo Paper");
  // the borderless sizes are chosen through the box, the size without base stays
  std::vector<std::wstring> sizes = entries(main, 1022);
  // The comparison fixes the order as well. A borderless size with a base adds no entry of its
  // own, so Letter stands here once although the PPD also has Letterborderless.
  EXPECT_EQ(sizes, (std::vector<std::wstring>{L"A4", L"Letter", L"A3+", L"10 x 15 cm (borderless)", L"CD/DVD 12 cm",
                                               L"Custom"}));
  EXPECT_TRUE(enabled(main, 1123));
  EXPECT_FALSE(visible(main, 1217));  // the expansion only with the box
}

TEST_F(main_page, borderless_box_follows_the_size) {
  platform::document_sheet *sheet = open_queue("Photo", "Epson_StylusPhoto1400");
  HWND main = page(sheet, MAIN);
  ASSERT_TRUE(platform::user_click(GetDlgItem(main, 1123)));
  EXPECT_TRUE(visible(main, 1217));
  // The box only marks the choice; Apply turns A4 plus the tick into the keyword of the twin size.
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("PageSize"), "A4borderless");

  // a borderless size without its base keeps the box on and fixed
  ASSERT_TRUE(choose(main, 1022, L"10 x 15 cm (borderless)"));
  // The option state marks such a size with -2 in its twins table, as options_test shows for
  // A3Borderless. The box is disabled because there is no size with margins to fall back to.
  EXPECT_EQ(state_of(GetDlgItem(main, 1123)).check, BST_CHECKED);
  EXPECT_FALSE(enabled(main, 1123));
  EXPECT_EQ(text_of(main, 1224), L"(102 x 152 mm)");
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("PageSize"), "4x6inborderless");

  // a size without twin: off and fixed
  ASSERT_TRUE(choose(main, 1022, L"CD/DVD 12 cm"));
  // The tick left by the 10 x 15 size must go here, since no borderless keyword exists that Apply
  // could write for this size.
  EXPECT_EQ(state_of(GetDlgItem(main, 1123)).check, BST_UNCHECKED);
  EXPECT_FALSE(enabled(main, 1123));
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("PageSize"), "CD-DVD12cm");

  // a size of the user's own has no borderless form
  ASSERT_TRUE(choose(main, 1022, L"Custom"));
  // Hidden, not just disabled as for the CD size: options_test gives a custom size the twin value
  // -3, apart from the -1 of a size that merely lacks a twin.
  EXPECT_FALSE(visible(main, 1123));

  // back on a size with twin the box is the user's again
  ASSERT_TRUE(choose(main, 1022, L"Letter"));
  EXPECT_TRUE(visible(main, 1123));
  EXPECT_TRUE(enabled(main, 1123));
  ASSERT_TRUE(sheet->apply_now());
  // The plain keyword proves that the box came back unticked; neither the tick on A4 nor the
  // forced one on 10 x 15 returns.
  EXPECT_EQ(option("PageSize"), "Letter");
}

TEST_F(main_page, borderless_size_of_the_queue_shows_as_its_base_with_the_box) {
  platform::document_sheet *sheet = open_queue("Photo", "Epson_StylusPhoto1400", 1, [](std::string ppd) {
    // The count 20 is the exact length of the text searched for and must change with it. If the
    // PPD lacks that text, find gives npos and replace throws, so the test cannot run on an
    // unedited PPD.
    return ppd.replace(ppd.find("*DefaultPageSize: A4"), 20, "*DefaultPageSize: Letterborderless");
  });
  HWND main = page(sheet, MAIN);
  EXPECT_EQ(selected_entry(main, 1022), L"Letter");
  EXPECT_EQ(state_of(GetDlgItem(main, 1123)).check, BST_CHECKED);
  EXPECT_TRUE(enabled(main, 1123));
}

TEST_F(main_page, sliders_write_what_moved) {
  platform::document_sheet *sheet = open_queue("Photo", "Epson_StylusPhoto1400");
  HWND main = page(sheet, MAIN);
  EXPECT_EQ(text_of(main, 1093), L"100%");
  ASSERT_TRUE(platform::user_slide(GetDlgItem(main, 1232), 4));
  // Above the middle a step adds 10 to the label but 5 to the option: position 4 shows 140% and is
  // written as 20.
  EXPECT_EQ(text_of(main, 1093), L"140%");
  EXPECT_TRUE(sheet->frame()->changed());
  ASSERT_TRUE(platform::user_slide(GetDlgItem(main, 1078), -3));
  // Below the middle a step takes 5 from the label, so -3 shows 85%, while the option still moves
  // by 5 a step to -15.
  EXPECT_EQ(text_of(main, 1094), L"85%");  // below the middle in half steps
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("kalmBrightness"), "20");
  EXPECT_EQ(option("kalmContrast"), "-15");
  // The slider nobody moved keeps its option. options_test shows why this matters: a brightness of
  // -23 lies between two steps and must survive Apply unrounded.
  EXPECT_EQ(option("kalmIntensity"), "0");
}

TEST_F(main_page, slider_shows_the_queue_option) {
  platform::document_sheet *sheet = open_queue("Photo", "Epson_StylusPhoto1400", 1, [](std::string ppd) {
    // 25 is again the length of the replaced text.
    return ppd.replace(ppd.find("*DefaultkalmBrightness: 0"), 25, "*DefaultkalmBrightness: -25");
  });
  HWND main = page(sheet, MAIN);
  // The reverse way of the scale: option -25 divided by 5 gives position -5, and the label is 100
  // - 5 * 5 = 75%.
  EXPECT_EQ(state_of(GetDlgItem(main, 1232)).position, -5);
  EXPECT_EQ(text_of(main, 1093), L"75%");
  ASSERT_TRUE(platform::user_slide(GetDlgItem(main, 1232), 10));
  EXPECT_EQ(text_of(main, 1093), L"200%");
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("kalmBrightness"), "50");
}

TEST_F(main_page, vertical_trackbar_has_its_maximum_on_top) {
  platform::document_sheet *sheet = open_queue("Photo", "Epson_StylusPhoto1400");
  HWND colour = page(sheet, COLOUR);
  ASSERT_NE(colour, nullptr);
  HWND light = GetDlgItem(colour, 1186);
  EXPECT_EQ(text_of(colour, 1191), L"D65");
  platform::window_state s = state_of(light);
  EXPECT_EQ(s.style & TBS_VERT, static_cast<DWORD>(TBS_VERT));
  EXPECT_EQ(s.position, 3);  // D65 is the fourth of seven from the bottom, the fourth from the top
  // The middle position reads the same in both directions, so only these moves prove the reversal.
  // The control's position is 6 minus the step on the scale: 0 gives step 6, D80, and 5 gives step
  // 1, D55.
  ASSERT_TRUE(platform::user_slide(light, 0));
  EXPECT_EQ(text_of(colour, 1191), L"D80");
  ASSERT_TRUE(platform::user_slide(light, 5));
  EXPECT_EQ(text_of(colour, 1191), L"D55");
  ASSERT_TRUE(sheet->apply_now());
  EXPECT_EQ(option("kalmRefLight"), "55");
}

TEST_F(main_page, apply_raises_the_change_counter_once_and_each_page_tells_its_result) {
  platform::document_sheet *sheet = open_queue("Photo", "Epson_StylusPhoto1400");
  // Both pages are made before Apply, because the test expects one result from each of these two.
  ASSERT_NE(page(sheet, MAIN), nullptr);
  ASSERT_NE(page(sheet, COLOUR), nullptr);
  LONG before = change_counter(sheet);
  ASSERT_TRUE(sheet->apply_now());
  // One step for the whole Apply, not one for each page.
  EXPECT_EQ(change_counter(sheet), before + 1);
  ASSERT_EQ(sheet->set_results.size(), 2u);
  EXPECT_EQ(sheet->set_results[0], (std::pair<LPARAM, LONG_PTR>(reinterpret_cast<LPARAM>(sheet->pages[0].handle), 1)));
  EXPECT_EQ(sheet->set_results[1], (std::pair<LPARAM, LONG_PTR>(reinterpret_cast<LPARAM>(sheet->pages[1].handle), 1)));
  ASSERT_TRUE(sheet->ok());
  // OK counts as a further write, even though nothing changed since Apply.
  EXPECT_EQ(change_counter(sheet), before + 2);
}

TEST_F(main_page, choices_written_at_once_are_put_back_on_cancel) {
  platform::document_sheet *sheet = open_queue("Photo", "Epson_StylusPhoto1400");
  HWND main = page(sheet, MAIN);
  ASSERT_TRUE(choose(main, 1073, L"Archival Matte Paper"));
  EXPECT_EQ(option("MediaType"), "ArchivalMattePaper_6");  // before Apply
  ASSERT_TRUE(choose(main, 1072, entries(main, 1072).front()));
  std::string quality = option("Resolution");
  // Without a quality that really differs, the check after Cancel would pass even if nothing were
  // put back.
  EXPECT_NE(quality, "720x720dpi");
  sheet->cancel();
  EXPECT_EQ(option("MediaType"), "PremiumGlossyPhotoPaper_6");
  EXPECT_EQ(option("Resolution"), "720x720dpi");

  // what was applied stays
  ASSERT_TRUE(choose(main, 1073, L"Archival Matte Paper"));
  // Apply moves the point Cancel returns to: Plain Paper is dropped below, but the matte paper
  // stays instead of the glossy one the sheet opened with.
  ASSERT_TRUE(sheet->apply_now());
  ASSERT_TRUE(choose(main, 1073, L"Plain Paper"));
  sheet->cancel();
  EXPECT_EQ(option("MediaType"), "ArchivalMattePaper_6");
}

TEST_F(main_page, media_constraint_narrows_the_qualities) {
  platform::document_sheet *sheet = open_queue("Photo", "Epson_StylusPhoto1400");
  HWND main = page(sheet, MAIN);
  // the PPD lets the glossy photo paper print in its finest quality only, plain paper in two
  EXPECT_EQ(entries(main, 1072), (std::vector<std::wstring>{L"3 - 1440 x 720 dpi"}));
  ASSERT_TRUE(choose(main, 1073, L"Plain Paper"));
  // The list is rebuilt as soon as the media changes, without Apply. The selected quality is still
  // allowed and so stays; options_test covers a selection that has to move.
  EXPECT_EQ(entries(main, 1072), (std::vector<std::wstring>{L"1 - 720 x 720 dpi", L"3 - 1440 x 720 dpi"}));
  EXPECT_EQ(selected_entry(main, 1072), L"3 - 1440 x 720 dpi");
}

TEST_F(main_page, add_on_look_shows_its_logo) {
  platform::document_sheet *sheet = open_queue("Acme", "Acme_Photo6");
  ASSERT_EQ(sheet->pages.size(), 1u);
  EXPECT_EQ(sheet->pages[0].dialog, 194);
  HWND main = page(sheet, MAIN);
  platform::window_state logo = state_of(GetDlgItem(main, 1238));
  ASSERT_NE(logo.image, nullptr);
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(platform::bitmap_pixels(logo.image, &width, &height, &pixels));
  EXPECT_EQ(width, 40);
  EXPECT_EQ(height, 20);
  // Row 10, column 20 is the middle of the 40 x 20 picture, index 420 of 800.
  EXPECT_EQ(pixels[static_cast<size_t>(width * 10 + 20)], 0x2040C0u);
  expect_golden(main, "main_page_logo");
}

TEST_F(main_page, two_sheets_keep_their_own_options) {
  platform::document_sheet *first = open_queue("Photo", "Epson_StylusPhoto1400", 1);
  // Must be taken before the second open_queue: host() and an option call without a host mean the
  // queue opened last.
  platform::oemui_host *first_host = &host();
  platform::document_sheet *second = open_queue("Studio", "Epson_StylusPhoto1400", 2);
  HWND a = page(first, MAIN), b = page(second, MAIN);
  ASSERT_TRUE(choose(a, 1073, L"Plain Paper"));
  ASSERT_TRUE(platform::user_click(GetDlgItem(b, 1123)));
  ASSERT_TRUE(first->apply_now());
  ASSERT_TRUE(second->apply_now());
  // Each sheet changed a different option, so a state shared by the two would show up as a foreign
  // value in one of these four checks.
  EXPECT_EQ(option("MediaType", first_host), "PlainPaper_6");
  EXPECT_EQ(option("PageSize", first_host), "A4");
  EXPECT_EQ(option("MediaType"), "PremiumGlossyPhotoPaper_6");
  EXPECT_EQ(option("PageSize"), "A4borderless");
  EXPECT_EQ(selected_entry(b, 1073), L"Premium Glossy Photo Paper");
}

TEST_F(main_page, an_older_system_gets_the_older_pages) {
  HKEY key = nullptr;
  // The version has to be in the registry before open_queue, since the set of pages is already
  // settled when the sheet opens.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\Platform", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char version[] = "6.0";
  // sizeof counts the closing zero too, 4 bytes for "6.0", as a REG_SZ value should include it.
  ASSERT_EQ(RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE *>(version), sizeof version),
            ERROR_SUCCESS);
  RegCloseKey(key);
  platform::document_sheet *sheet = open_queue("Photo", "Epson_StylusPhoto1400");
  std::vector<int> dialogs;
  for (const auto &p : sheet->pages) dialogs.push_back(p.dialog);
  EXPECT_EQ(dialogs, (std::vector<int>{149, 162, 163, 107, 164}));
  HWND main = page(sheet, MAIN);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(text_of(main, 1224), L"(210 x 297 mm)");
  ASSERT_TRUE(choose(main, 1073, L"Plain Paper"));
  // Read without Apply: the older page writes the media at once, like the newer one.
  EXPECT_EQ(option("MediaType"), "PlainPaper_6");
}

TEST_F(main_page, film_printer_has_the_dtf_group_in_its_tree) {
  platform::document_sheet *sheet = open_queue("Film", "Acme_Film6");
  ASSERT_EQ(sheet->item_pages.size(), 2u);
  const auto &tree = sheet->item_pages[1];
  bool dtf = false;
  // Level 0 holds the group headings. The name is tested for null first, because a wstring must
  // not be built from a null pointer.
  for (WORD i = 0; i < tree.count; ++i)
    if (tree.items[i].Level == 0 && tree.items[i].pName && std::wstring(tree.items[i].pName) == L"Special Settings DTF Printing")
      dtf = true;
  EXPECT_TRUE(dtf);
}

}  // namespace
