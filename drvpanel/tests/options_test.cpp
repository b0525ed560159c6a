// test-labels: drvpanel drvpanel-pages
// The option state of a property sheet against the driver's UI core answering from a
// queue's PPD: reading and writing options, the borderless twins, the slider scales,
// the constraint filter and the tree page's option table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drvpanel/options.h"
#include "drvpanel/texts.h"
#include "platform/psprint/oemui_host.h"
#include "platform/text.h"
#include "drvpanel/tests/plugin_fixture.h"
#include "drvpanel/tests/ppd_fixture.h"
#include "tools/testsupport/machine_fixture.h"

using namespace orvtest;
using namespace drvpanel_test;

namespace {

class options_test : public plugin_test {
 protected:
  // Opens the plug-in on the PPD and gives the state the driver's core.
  void open(const std::string &ppd) {
    open_plugin(ppd);
    if (HasFatalFailure()) return;
    state = print_options_state{};
    state.core = host.core();
    ASSERT_EQ(init_print_options(&state), S_OK);
  }
  std::string option(const char *feature) {
    char text[256] = {};
    EXPECT_EQ(get_feature_option(&state, feature, nullptr, text, sizeof text), S_OK) << feature;
    return text;
  }
  std::vector<std::string> keywords(int row) {
    std::vector<std::string> out;
    for (const auto &c : state.choices.rows[row]) out.push_back(c.keyword);
    return out;
  }

  print_options_state state;
};

TEST_F(options_test, options_read_as_numbers_and_written_back) {
  open(ppd_text(pick_one("kalmBrightness", "-25", {"-25", "0", "50"}) +
                pick_one("kalmMirror", "mirror-on", {"mirror-on", "mirror-off"}) +
                pick_one("kalmGloss", "Lesson-online", {"Lesson-online", "x-offset"}) +
                pick_one("Resolution", "Fine2", {"Draft1/Draft", "Fine2/Fine"})));
  struct {
    const char *feature;
    HRESULT hr;
    int number;
  } cases[] = {
      {"kalmBrightness", S_OK, -25},
      {"kalmMirror", S_OK, 1},
      {"kalmGloss", E_FAIL, 0},  // "-on" only counts at the end
      {"*Resolution", E_FAIL, 0},
      {"kalmMissing", E_FAIL, 0},
  };
  for (const auto &c : cases) {
    int n = 0;
    EXPECT_EQ(get_feature_option(&state, c.feature, &n, nullptr, 0), c.hr) << c.feature;
    if (c.hr == S_OK) {
      EXPECT_EQ(n, c.number) << c.feature;
    }
  }
  EXPECT_EQ(set_feature_option(&state, "kalmMirror", "mirror-off"), S_OK);
  int n = -1;
  EXPECT_EQ(get_feature_option(&state, "kalmMirror", &n, nullptr, 0), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(option("kalmMirror"), "mirror-off");
  // an option the PPD does not have is refused, an oversize pair never sent
  EXPECT_NE(set_feature_option(&state, "kalmMirror", "sideways"), S_OK);
  EXPECT_EQ(set_feature_option(&state, "kalmMirror", std::string(600, 'x').c_str()), -1);
  EXPECT_EQ(option("kalmMirror"), "mirror-off");
  // the quality's choices with their display names and the current one
  EXPECT_EQ(keywords(ROW_QUALITY), (std::vector<std::string>{"Draft1", "Fine2"}));
  EXPECT_EQ(state.choices.rows[ROW_QUALITY][1].name, L"Fine");
  EXPECT_EQ(state.selected[ROW_QUALITY], 2);
}

TEST_F(options_test, borderless_twins) {
  struct {
    std::vector<std::string> sizes;
    std::string current;
    std::vector<int> twins;
    int selected;
    bool borderless;
  } cases[] = {
      {{"A4/A4", "A4Borderless/A4 borderless", "Letter/Letter"}, "A4", {2, 0, -1}, 1, false},
      {{"A4/A4", "A4Borderless/A4 borderless", "Letter/Letter"}, "A4Borderless", {2, 0, -1}, 1, true},
      {{"A4/A4", "borderlessletter/Letter borderless", "Letter/Letter"}, "Letter", {-1, 0, 2}, 3, false},
      // no base size: the borderless size stands alone
      {{"A4/A4", "A3Borderless/A3 borderless"}, "A3Borderless", {-1, -2}, 2, true},
      {{"A4/A4", "CustomPhoto/Custom photo"}, "CustomPhoto", {-1, -3}, 2, false},
  };
  for (const auto &c : cases) {
    std::string def = c.current;
    open(ppd_text("", c.sizes, def));
    EXPECT_EQ(state.twins, c.twins) << def;
    EXPECT_EQ(state.selected[ROW_PAGESIZE], c.selected) << def;
    EXPECT_EQ(state.borderless, c.borderless) << def;
    host.close();
  }
}

TEST_F(options_test, slider_scales) {
  open(ppd_text(pick_one("kalmBrightness", "-25", {"-25", "0", "50"}) +
                pick_one("kalmScreenInksaturation", "240", {"180", "200", "240"})));
  EXPECT_EQ(state.slider_position[0], -5);
  EXPECT_EQ(slider_label(0, -5), L"75%");
  EXPECT_EQ(slider_value_of(0, 10), 50);
  EXPECT_EQ(slider_label(0, 10), L"200%");
  // above its base the ink saturation moves in double steps
  EXPECT_EQ(state.slider_position[21], 2);
  EXPECT_EQ(slider_value_of(21, 2), 240);
  EXPECT_EQ(slider_value_of(21, -2), 180);
  // an unreadable option keeps the row's own start value
  EXPECT_EQ(state.slider_value[20], 2);
  EXPECT_EQ(slider_label(2, 6), L"D80");
  EXPECT_EQ(slider_label(5, -3), L"-15");
}

// Media types: constrained by the cartridge they leave, by the page size they stay.
TEST_F(options_test, constraint_filter) {
  std::string features =
      pick_one("kalmCartridgeType", "Photo1", {"Photo1/Photo", "Mono2/Mono"}) +
      pick_one("MediaType", "Glossy1", {"Plain0/Plain", "Glossy1/Glossy", "Canvas1/Canvas"}) +
      "*UIConstraints: *kalmCartridgeType Mono2 *MediaType Glossy1\n"
      "*UIConstraints: *MediaType Glossy1 *kalmCartridgeType Mono2\n"
      "*UIConstraints: *PageSize A4 *MediaType Canvas1\n"
      "*UIConstraints: *MediaType Canvas1 *PageSize A4\n";
  open(ppd_text(features));
  std::vector<int> available;
  ASSERT_TRUE(filter_constrained_choices(&state, ROW_MEDIA, &available));
  EXPECT_EQ(available, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(set_feature_option(&state, "*kalmCartridgeType", "Mono2"), S_OK);
  ASSERT_TRUE(filter_constrained_choices(&state, ROW_MEDIA, &available));
  EXPECT_EQ(available, (std::vector<int>{1, 3}));
  // the selection moved off the glossy media to the next one
  EXPECT_EQ(state.selected[ROW_MEDIA], 3);
}

TEST_F(options_test, tree_groups) {
  const std::string advanced = pick_one("kalmMirror", "0", {"0/Off", "1/On"}) +
                               pick_one("kalmScreenDots", "0", {"0", "1"}) +
                               pick_one("kalmScreenLPI", "100", {"100", "150"}) +
                               pick_one("kalmScreenCartridge0", "1", {"0", "1"});
  open(ppd_text(advanced));
  EXPECT_EQ(build_tree_feature_list(&state),
            (std::vector<std::string>{"+Advanced Settings", "kalmMirror", "kalmScreenDots"}));
  host.close();

  open(ppd_text(pick_one("kalmDTFWhite", "1", {"0", "1"}) + advanced +
                pick_one("kalmSettingSpeed", "2", {"1/Slow", "2/Fast"})));
  std::vector<std::string> list = build_tree_feature_list(&state);
  EXPECT_EQ(list, (std::vector<std::string>{"+Printer Options", "kalmSettingSpeed", "+Advanced Settings",
                                            "kalmMirror", "kalmScreenDots", "+Special Settings DTF Printing",
                                            "kalmDTFWhite"}));
  std::vector<option_description> table = build_option_descriptions(&state, list);
  ASSERT_GE(table.size(), 4u);
  EXPECT_EQ(table[0].keyword, "+Printer Options");
  EXPECT_EQ(table[0].mark, 0);
  EXPECT_EQ(table[1].keyword, "kalmSettingSpeed");
  EXPECT_EQ(table[1].value, 6);
  EXPECT_EQ(table[3].name, L"Fast");
  EXPECT_EQ(table[3].mark, -1);  // the group's last row
  EXPECT_EQ(table.back().mark, -1);
}

// The main page's Apply: OK at once changes nothing (a brightness between two steps
// included); the borderless box writes the size's twin; a moved slider is written.
TEST_F(options_test, main_page_apply) {
  open(ppd_text(pick_one("kalmBrightness", "-23", {"-25", "-23", "0", "50"}) +
                    pick_one("kalmPreview", "1", {"0/Off", "1/On"}) +
                    pick_one("MediaType", "Glossy1", {"Plain0/Plain", "Glossy1/Glossy"}),
                {"A4/A4", "A4Borderless/A4 borderless"}, "A4"));
  auto all = [&] {
    char answer[4096] = {};
    DWORD needed = 0;
    EXPECT_EQ(state.core->GetOptions(nullptr, 0, nullptr, 0, answer, sizeof answer, &needed), S_OK);
    return std::string(answer, needed);
  };
  const std::string before = all();
  write_page_options(&state, PAGE_MAIN);
  EXPECT_EQ(all(), before);
  EXPECT_EQ(option("kalmBrightness"), "-23");

  state.borderless = true;
  state.slider_position[0] = 10;
  state.checkbox_value[0] = 0;
  write_page_options(&state, PAGE_MAIN);
  EXPECT_EQ(option("PageSize"), "A4Borderless");
  EXPECT_EQ(option("kalmBrightness"), "50");
  EXPECT_EQ(option("kalmPreview"), "0");
  EXPECT_EQ(option("MediaType"), "Glossy1");
}

}  // namespace
