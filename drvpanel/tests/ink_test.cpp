// test-labels: drvpanel drvpanel-extra
// The consumption page on a queue whose PPD the system wrote: the queue's ink statistics
// file shown for the last job and in total, as numbers and drawn bars, and the reset
// that rewrites the file.
#include <gtest/gtest.h>

#include <filesystem>

#include "drvpanel/tests/sheet_fixture.h"

using namespace drvpanel_test;

namespace {

const int k_names[12] = {3211, 3212, 3213, 3214, 3215, 3216, 3217, 3218, 3219, 3220, 3221, 3222};
const int k_values[12] = {3111, 3112, 3113, 3114, 3115, 3116, 3117, 3118, 3127, 3128, 3119, 3129};

class ink_counters : public sheet_test {
 protected:
  std::string ink_file() const { return config_dir() + "/ink/printer0001.ink"; }
  // The consumption page of the queue with the ink file; its tab's counters dialog.
  HWND open_with(const std::string &file) {
    std::filesystem::create_directories(config_dir() + "/ink");
    if (!file.empty()) orvtest::write_file(ink_file(), file);
    sheet = open_queue("Photo", "Epson_StylusPhoto1400", 1);
    consumption = page(sheet, CONSUMPTION);
    EXPECT_NE(consumption, nullptr);
    for (HWND c : platform::child_windows(consumption))
      if (state_of(c).window_class == "#32770") counters = c;
    EXPECT_NE(counters, nullptr);
    return counters;
  }
  // The names of the rows shown.
  std::vector<std::wstring> shown_names() {
    std::vector<std::wstring> names;
    for (int id : k_names)
      if (visible(counters, id)) names.push_back(text_of(counters, id));
    return names;
  }
  int bar_percent(int row) {
    return static_cast<int>(static_cast<uint32_t>(GetWindowLongPtrW(GetDlgItem(counters, 3011 + row), GWLP_USERDATA)) >> 24);
  }
  void pick_tab(int index) { ASSERT_TRUE(platform::user_tab(GetDlgItem(page(sheet, CONSUMPTION), 1223), index)); }

  platform::document_sheet *sheet = nullptr;
  HWND consumption = nullptr, counters = nullptr;
};

TEST_F(ink_counters, last_job_and_total_of_one_channel) {
  open_with("[Orvantis_Ink_Info]\n[Total]\nTotalInk_K=123456\n[Last]\nLastInk_K=250\n");
  expect_golden(consumption, "consumption_page");
  EXPECT_EQ(shown_names(), (std::vector<std::wstring>{L"Black"}));
  EXPECT_EQ(text_of(counters, 3111), L"3");
  EXPECT_EQ(bar_percent(0), 100);
  EXPECT_EQ(text_of(counters, 3130), L"3");
  EXPECT_EQ(text_of(counters, 1212), L"Total:");
  // the bar is drawn full in black
  platform::window_state bar = state_of(GetDlgItem(counters, 3011));
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(platform::bitmap_pixels(bar.image, &w, &h, &pixels));
  EXPECT_EQ(pixels[static_cast<size_t>(w * (h / 2) + w - 8)], 0x000000u);

  pick_tab(1);
  EXPECT_EQ(text_of(counters, 3111), L"123");
  EXPECT_EQ(bar_percent(0), 12);
  EXPECT_EQ(text_of(counters, 3130), L"123");
  // 12 %: black at the left, light grey at the right
  bar = state_of(GetDlgItem(counters, 3011));
  ASSERT_TRUE(platform::bitmap_pixels(bar.image, &w, &h, &pixels));
  EXPECT_EQ(pixels[static_cast<size_t>(w * (h / 2) + 4)], 0x000000u);
  EXPECT_EQ(pixels[static_cast<size_t>(w * (h / 2) + w - 8)], 0xE1E1E1u);
}

TEST_F(ink_counters, channels_shown_in_their_order) {
  // thirteen channels; a particular black hides the plain one; "O" is the optimizer
  open_with("[Orvantis_Ink_Info]\n[Total]\nTotalInk_K=1000\nTotalInk_KP=1000\nTotalInk_Y=1000\nTotalInk_M=1000\n"
            "TotalInk_C=1000\nTotalInk_M2=1000\nTotalInk_C2=1000\nTotalInk_R=1000\nTotalInk_G=1000\n"
            "TotalInk_B=1000\nTotalInk_O=1000\nTotalInk_OR=1000\nTotalInk_K2=1000\nTotalInk_K3=1000\n"
            "TotalInk_XX=5\nnot a counter\nTotalInk_Y2\n[Last]\nLastInk_O=100\n");
  EXPECT_EQ(shown_names(), (std::vector<std::wstring>{L"Photo Black", L"Gray", L"Dark Gray", L"Yellow", L"Magenta",
                                                      L"Bright Magenta", L"Cyan", L"Bright Cyan", L"Red", L"Green",
                                                      L"Blue", L"Optimizer"}));
  // the rows spread over the room of twelve, each the same step lower
  RECT first{}, second{}, third{};
  GetWindowRect(GetDlgItem(counters, 3211), &first);
  GetWindowRect(GetDlgItem(counters, 3212), &second);
  GetWindowRect(GetDlgItem(counters, 3213), &third);
  EXPECT_GT(second.top, first.top);
  EXPECT_EQ(third.top - second.top, second.top - first.top);
  EXPECT_EQ(text_of(counters, k_values[11]), L"1");  // the optimizer's last job
}

TEST_F(ink_counters, few_channels_are_spread_and_the_rest_hidden) {
  open_with("[Orvantis_Ink_Info]\n[Last]\nLastInk_C=300\nLastInk_M=150\n");
  EXPECT_EQ(shown_names(), (std::vector<std::wstring>{L"Magenta", L"Cyan"}));
  EXPECT_EQ(bar_percent(0), 50);
  EXPECT_EQ(bar_percent(1), 100);
  for (int row = 2; row < 12; ++row) {
    EXPECT_FALSE(visible(counters, k_values[row]));
    EXPECT_FALSE(visible(counters, 3011 + row));
  }
  EXPECT_EQ(text_of(counters, 3130), L"5");
}

TEST_F(ink_counters, totals_beyond_32_bits) {
  open_with("[Orvantis_Ink_Info]\n[Total]\nTotalInk_K=3000000000\nTotalInk_C=5000000000\n");
  pick_tab(1);
  EXPECT_EQ(text_of(counters, 3111), L"3000000");
  EXPECT_EQ(text_of(counters, 3130), L"8000000");
  EXPECT_EQ(bar_percent(0), 100);  // held at 100
}

TEST_F(ink_counters, without_a_file_the_page_is_empty) {
  open_with("");
  EXPECT_TRUE(shown_names().empty());
  EXPECT_EQ(text_of(counters, 3130), L"0");
}

TEST_F(ink_counters, reset_rewrites_the_file_after_ok) {
  const std::string file = "[Orvantis_Ink_Info]\n[Total]\nTotalInk_K=123456\nTotalInk_KP=10\n[Last]\nLastInk_K=250\n"
                           "LastInk_C=40\n";
  open_with(file);
  next_answer = IDCANCEL;
  ASSERT_TRUE(platform::user_click(GetDlgItem(page(sheet, CONSUMPTION), 1214)));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Attention:");
  EXPECT_EQ(boxes[0].text, "Do you really want to reset all ink counters of this printer? This cannot be undone!");
  EXPECT_EQ(boxes[0].flags & (MB_OKCANCEL | MB_ICONWARNING | MB_SYSTEMMODAL),
            static_cast<unsigned>(MB_OKCANCEL | MB_ICONWARNING | MB_SYSTEMMODAL));
  EXPECT_EQ(orvtest::read_file(ink_file()), file);
  EXPECT_EQ(text_of(counters, 3112), L"0");  // cyan's 40 rounds to 0; the black row is photo black's

  next_answer = IDOK;
  ASSERT_TRUE(platform::user_click(GetDlgItem(page(sheet, CONSUMPTION), 1214)));
  // the present channels in row order with 0; the plain black is not shown, so not written
  EXPECT_EQ(orvtest::read_file(ink_file()), "[Orvantis_Ink_Info]\n[Last]\nLastInk_KP=0\nLastInk_C=0\n");
  pick_tab(1);
  EXPECT_EQ(text_of(counters, 3111), L"0");
  EXPECT_EQ(shown_names(), (std::vector<std::wstring>{L"Photo Black", L"Cyan"}));
}

TEST_F(ink_counters, a_reset_that_cannot_write_is_told_and_keeps_the_counters) {
  const std::string file = "[Orvantis_Ink_Info]\n[Total]\nTotalInk_K=123456\n";
  open_with(file);
  // the file is replaced through a new file beside it; a folder of that name stops it
  std::filesystem::create_directories(ink_file() + ".new");
  pick_tab(1);
  ASSERT_TRUE(platform::user_click(GetDlgItem(page(sheet, CONSUMPTION), 1214)));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "The ink counters could not be reset: the ink file cannot be written.");
  EXPECT_EQ(orvtest::read_file(ink_file()), file);
  EXPECT_EQ(text_of(counters, 3111), L"123");
}

}  // namespace
