// test-labels: drvpanel drvpanel-extra
// The information page of the printer's properties: the plug-in's version and those of
// the driver's parts, read from the version resources of the queue's driver files.
#include <gtest/gtest.h>

#include "drvpanel/tests/sheet_fixture.h"

using namespace drvpanel_test;

namespace {

class information_page : public sheet_test {
 protected:
  void version(const std::string &file, const std::string &text) {
    orvtest::write_file(driver_dir + "/" + file + ".version", "FileVersion=" + text + "\n");
  }
  // The queue's device sheet with its one page made.
  HWND open_device(const std::string &dependents) {
    write_ppd("Epson_StylusPhoto1400", "Photo.ppd");
    std::string error;
    EXPECT_EQ(platform::add_emulated_printer("name=Photo\ndriver=Orvantis Photo 0001\nport=FILE:\ndata_file=Photo.ppd\n"
                                             "dependent_files=" + dependents + "\n",
                                             &error),
              0)
        << error;
    sheet = open_sheet("Photo", true);
    EXPECT_EQ(sheet->pages.size(), 1u);
    if (sheet->pages.empty()) return nullptr;
    EXPECT_EQ(sheet->pages[0].dialog, 106);
    return sheet->show(0);
  }
  platform::document_sheet *sheet = nullptr;
};

TEST_F(information_page, shows_the_versions_of_the_driver_files) {
  version("drvpanel.dll", "3.1.4.15 (release build 2031)");
  version("orvemul.dll", "0.6.2.1 driver");
  version("orvemului.dll", "0.6.2.7");
  HWND info = open_device("drvrender.ini, drvpanel.dll");
  ASSERT_NE(info, nullptr);
  expect_golden(info, "information_page");
  EXPECT_EQ(text_of(info, 1070), L"Version: 3.1.4.15");
  // the rendering plug-in is no file of this driver
  EXPECT_EQ(text_of(info, 1071), L"[ drv: unknown / pscript: 0.6.2.1 / psui: 0.6.2.7 ]");
  for (int id : {1062, 1063, 1066}) EXPECT_NE(state_of(GetDlgItem(info, id)).image, nullptr) << id;
}

TEST_F(information_page, version_texts_are_cut) {
  // 40 characters: at most 31, then the note after the fourth number goes
  version("drvpanel.dll", "12.34.56.78 built on the night shift xyz");
  version("drvrender.dll", "1.0.0.1-abcdefghijklmnopqrstuvwxyz0123456");
  HWND info = open_device("drvrender.ini, drvpanel.dll, drvrender.dll");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(text_of(info, 1070), L"Version: 12.34.56.78");
  // a file without version information gives an empty text; each part at most 19 characters
  EXPECT_EQ(text_of(info, 1071), L"[ drv: 1.0.0.1-abcdefghijk / pscript:  / psui:  ]");
}

TEST_F(information_page, sheet_reasons) {
  HWND info = open_device("drvrender.ini, drvpanel.dll");
  ASSERT_NE(info, nullptr);
  PROPSHEETUI_INFO i = sheet->info;
  PROPSHEETUI_INFO_HEADER header{};
  i.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
  EXPECT_EQ(host().plugin()->DevicePropertySheets(&i, reinterpret_cast<LPARAM>(&header)), S_OK);
  EXPECT_STREQ(header.pTitle, L"INFO Page");
  EXPECT_EQ(i.Result, 1u);
  SETRESULT_INFO result{};
  result.Result = 7;
  i.Reason = PROPSHEETUI_REASON_SET_RESULT;
  EXPECT_EQ(host().plugin()->DevicePropertySheets(&i, reinterpret_cast<LPARAM>(&result)), S_OK);
  EXPECT_EQ(i.Result, 7u);
  i.Reason = PROPSHEETUI_REASON_GET_ICON;
  EXPECT_EQ(host().plugin()->DevicePropertySheets(&i, 0), S_OK);
  EXPECT_EQ(i.Result, 0u);
  i.Version = 0x200;
  SetLastError(0);
  EXPECT_EQ(host().plugin()->DevicePropertySheets(&i, 0), E_FAIL);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
