// A machine with the printer folders in place and a reader to open descriptions with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/config/qvfile.h"
#include "core/os/core.h"
#include "tools/testsupport/machine_fixture.h"

namespace desctest {

// A small complete description; extra sections or items are appended as they stand.
inline std::string minimal(const std::string &module = "Epson", const std::string &extra = "") {
  return "[Quillverse_Printer_Description]\nModel=Test Model\n"
         "[Driver]\nModule=" +
         module +
         "\nId=T1\nNumber=77\nParam=1,2\n"
         "[Default]\nColormode=2\nCartridge=0\nQuality=0\nPaper=0\nPagesize=0\nFeed=0\nTray=0\nDuplex=0\nDithering=0\n"
         "[Cartridge0]\nName=Ink\nMatchtable=T\nColor=1\n"
         "[Size0]\nName=Custom\nMinSize=3500,5000\nSize=8500,11000\nMargins=120,120,120,500\n"
         "[Paper0]\nName=Plain\nMatch=Plain\n"
         "[Mode0_X_0]\nQuality=0\nName=Draft\nDescription=low\nApplicationDPI=360,360\nPrinterDPI=360,360\nCurves=C0\n" +
         extra;
}

class desc_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::filesystem::create_directories(printers_dir());
    std::filesystem::create_directories(config_dir() + "/oem");
    record.reset(new description_record());
  }
  void TearDown() override {
    // the reader's files are guarded blocks of the core that ends here
    reader.close_match_files();
    reader.close_description_file();
    machine_test::TearDown();
  }
  std::string printers_dir() const { return install_dir() + "/printers"; }
  // the shipped sample set in the installation folder
  void install_samples() {
    std::filesystem::copy(orvtest::source_path("data/printers"), printers_dir(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  void write_description(const std::string &name, const std::string &text) {
    orvtest::write_file(printers_dir() + "/" + name + ".qvp", text);
  }
  void write_config(const std::string &name, const std::string &text) {
    orvtest::write_file(config_dir() + "/" + name, text);
  }
  // opens and scans; the result of the scan, or of the opening when that failed
  int open_scan(const std::string &name, char windows = 0) {
    int result = reader.open_description_file(name.c_str(), windows);
    if (result != 0) return result;
    return reader.scan_description_file(record.get());
  }
  int scan_text(const std::string &text) {
    write_description("Test_Printer", text);
    return open_scan("Test_Printer");
  }

  qvfile_class reader;
  std::unique_ptr<description_record> record;
};

inline std::string str(const char *text) { return text ? text : "(none)"; }

}  // namespace desctest
