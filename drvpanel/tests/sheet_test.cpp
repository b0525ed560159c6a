// test-labels: drvpanel drvpanel-pages
// The document sheet's make-up: the page set by system version and GUI mode, the values
// read from the queue, and the standard page's items against the driver's UI core.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drvpanel/sheet.h"
#include "platform/psprint/oemui_host.h"
#include "drvpanel/tests/ppd_fixture.h"
#include "tools/testsupport/machine_fixture.h"

using namespace orvtest;

namespace {

TEST(sheet, page_set) {
  struct {
    DWORD major, minor;
    const char *gui;
    bool screen;
    std::vector<int> dialogs;
    size_t standard_at;
  } cases[] = {
      {10, 0, "advanced", true, {193, 189, 192, 191, 190, 229}, 1},
      {10, 0, "simple", false, {193, 189, 192, 191, 190}, 1},  // no kalmScreenmode
      {10, 0, "oem6", true, {193, 191}, 1},
      {10, 0, "oem1", true, {194}, 1},
      {10, 0, "oem123", true, {193, 189, 192, 191, 190, 229}, 1},  // three digits: no GUI mode
      {6, 0, "advanced", true, {149, 162, 163, 107, 164}, 1},       // the older system
      {6, 1, "advanced", false, {193, 189, 192, 191, 190}, 1},
  };
  for (const auto &c : cases) {
    size_t at = 99;
    std::vector<int> dialogs;
    for (const auto &p : document_page_set(c.major, c.minor, gui_mode_number(c.gui), c.screen, &at))
      dialogs.push_back(p.dialog);
    EXPECT_EQ(dialogs, c.dialogs) << c.gui << " " << c.major << "." << c.minor;
    EXPECT_EQ(at, c.standard_at) << c.gui;
  }
}

TEST(sheet, queue_values) {
  EXPECT_EQ(instance_number(L"Orvantis Driver 0012"), 12);
  EXPECT_EQ(instance_number(L"0012"), 0);
  EXPECT_EQ(instance_number(L"Orvantis Driver 12"), 0);  // "r 12" is no number
  EXPECT_EQ(instance_number(L"Driver x012"), 0);
  EXPECT_EQ(logo_name("acme-logo.bmp"), L"acme\\logo.bmp");
  EXPECT_EQ(logo_name("acme-logo-2.bmp"), L"acme\\logo-2.bmp");
  for (const char *bad : {"..-logo.bmp", "acme-..\\..\\x.bmp", "acme-/etc/x", "logo.bmp", "-logo.bmp", "acme-"})
    EXPECT_EQ(logo_name(bad), L"") << bad;
}

class standard_page : public machine_test {};

// Applying the standard page of a queue without duplex writes the other three features.
TEST_F(standard_page, items_without_duplex) {
  std::string path = root + "/queue.ppd";
  write_file(path, drvpanel_test::ppd_text(""));
  platform::oemui_host host;
  std::string error;
  ASSERT_EQ(host.open_module(DRVPANEL_DLL, path, &error), 0) << error;
  print_options_state state;
  state.core = host.core();
  std::vector<option_description> table = standard_descriptions(false);
  std::vector<opt_item> items = build_opt_items(&state, table);
  ASSERT_EQ(items.size(), 3u);
  for (const auto &i : items) EXPECT_EQ(i.selection, 0) << table[i.row].keyword;
  // opening and applying at once changes nothing
  apply_opt_items(&state, table, items);
  char text[64];
  ASSERT_EQ(get_feature_option(&state, "%Orientation", nullptr, text, sizeof text), S_OK);
  EXPECT_STREQ(text, "Portrait");
  items[0].selection = 1;
  items[1].selection = 5;   // held to the last choice
  items[2].selection = -3;  // held to the first
  apply_opt_items(&state, table, items);
  struct {
    const char *feature, *option;
  } expected[] = {{"%Orientation", "Landscape"}, {"%PageOrder", "BackToFront"}, {"%PagePerSheet", "1"}};
  for (const auto &e : expected) {
    ASSERT_EQ(get_feature_option(&state, e.feature, nullptr, text, sizeof text), S_OK);
    EXPECT_STREQ(text, e.option) << e.feature;
  }
  // with duplex in the table but not in the PPD, the duplex item is left out
  EXPECT_EQ(build_opt_items(&state, standard_descriptions(true)).size(), 3u);
}

}  // namespace
