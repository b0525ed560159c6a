// test-labels: drvpanel drvpanel-pages
// The document property sheet as the driver's host asks the plug-in for it: the pages
// added by GUI mode and screen printing, the standard and tree pages, and their Apply
// written to the queue's options through the driver's UI core.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/psprint/oemui_host.h"
#include "drvpanel/tests/plugin_fixture.h"
#include "drvpanel/tests/ppd_fixture.h"
#include "tools/testsupport/machine_fixture.h"

using namespace orvtest;
using namespace drvpanel_test;

namespace {

class pages_test : public plugin_test {
 protected:
  void open(const std::string &ppd) { open_plugin(ppd); }
  std::vector<int> dialogs(const platform::document_sheet &sheet) {
    std::vector<int> out;
    for (const auto &p : sheet.pages) out.push_back(p.dialog);
    return out;
  }
  std::string option(const char *feature) {
    std::string request = std::string(feature) + '\0' + '\0';
    char answer[256] = {};
    DWORD needed = 0;
    EXPECT_EQ(host.core()->GetOptions(nullptr, 0, request.data(), static_cast<DWORD>(request.size()), answer,
                                      sizeof answer, &needed),
              S_OK);
    return answer + strlen(answer) + 1;
  }

};

TEST_F(pages_test, full_sheet_and_standard_apply) {
  open(ppd_text(pick_one("kalmGuiMode", "advanced", {"advanced"}) + pick_one("kalmScreenmode", "0", {"0", "1"}) +
                pick_one("Duplex", "None", {"None", "DuplexNoTumble", "DuplexTumble"}) +
                pick_one("kalmSettingSpeed", "2", {"1/Slow", "2/Fast"})));
  platform::document_sheet sheet;
  ASSERT_EQ(sheet.open(&host, L"Studio"), 1);
  EXPECT_EQ(sheet.info.Result, 1u);
  EXPECT_EQ(dialogs(sheet), (std::vector<int>{193, 189, 192, 191, 190, 229}));
  EXPECT_EQ(sheet.pages[0].title, L"Main");
  ASSERT_EQ(sheet.item_pages.size(), 2u);
  const auto &standard = sheet.item_pages[0];
  EXPECT_EQ(standard.caller, L"Quillverse Driver");
  EXPECT_EQ(standard.special, CPSUI_PDLGPAGE_DOCPROP);
  ASSERT_EQ(standard.count, 4);  // with duplex
  const auto &tree = sheet.item_pages[1];
  EXPECT_EQ(tree.caller, L"Orvantis Driver");
  EXPECT_EQ(tree.item_name, L"Studio");
  EXPECT_EQ(tree.special, CPSUI_PDLGPAGE_TREEVIEWONLY);

  // OK at once changes nothing; a changed selection is written to its own feature
  sheet.apply(0);
  EXPECT_EQ(option("%Orientation"), "Portrait");
  EXPECT_EQ(option("Duplex"), "None");
  standard.items[2].Sel = 2;  // duplex
  standard.items[3].Sel = 9;  // pages per sheet, held to its last choice
  sheet.apply(0);
  EXPECT_EQ(option("Duplex"), "DuplexTumble");
  EXPECT_EQ(option("%PagePerSheet"), "Booklet");
  EXPECT_EQ(option("%Orientation"), "Portrait");

  // the tree page's first item is its group header, then the speed
  ASSERT_GE(tree.count, 2);
  EXPECT_EQ(tree.items[0].Level, 0);
  EXPECT_EQ(tree.items[1].Sel, 1);
  tree.items[1].Sel = 0;
  sheet.apply(1);
  EXPECT_EQ(option("kalmSettingSpeed"), "1");
  sheet.close();
}

TEST_F(pages_test, gui_mode_keeps_the_main_page) {
  open(ppd_text(pick_one("kalmGuiMode", "oem1", {"oem1"}) + pick_one("kalmGuiIcon", "acme-logo.bmp", {"acme-logo.bmp"})));
  platform::document_sheet sheet;
  ASSERT_EQ(sheet.open(&host, L"Studio"), 1);
  EXPECT_EQ(dialogs(sheet), (std::vector<int>{194}));
  // the standard page without duplex and the tree page with the advanced group only
  ASSERT_EQ(sheet.item_pages.size(), 2u);
  EXPECT_EQ(sheet.item_pages[0].count, 3);
}

TEST_F(pages_test, reasons) {
  open(ppd_text(""));
  platform::document_sheet sheet;
  ASSERT_EQ(sheet.open(&host, L"Studio"), 1);
  PROPSHEETUI_INFO info = sheet.info;
  PROPSHEETUI_INFO_HEADER header{};
  info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
  EXPECT_EQ(host.plugin()->DocumentPropertySheets(&info, reinterpret_cast<LPARAM>(&header)), 1);
  EXPECT_STREQ(header.pTitle, L"Print");
  SETRESULT_INFO result{};
  result.Result = 7;
  info.Reason = PROPSHEETUI_REASON_SET_RESULT;
  EXPECT_EQ(host.plugin()->DocumentPropertySheets(&info, reinterpret_cast<LPARAM>(&result)), 0);
  EXPECT_EQ(info.Result, 7u);
  info.Version = 0x200;
  EXPECT_EQ(host.plugin()->DocumentPropertySheets(&info, 0), E_FAIL);
}

}  // namespace
