// A machine with the sample printers and colour-match files, a configuration model
// opened on it with one stored Epson configuration selected, and a user paper the way the
// profile dialog makes one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/config/prefs.h"
#include "core/os/core.h"
#include "core/os/ini.h"
#include "tools/testsupport/machine_fixture.h"

namespace profiletest {

class profile_model_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(install_dir() + "/printers");
    fs::create_directories(install_dir() + "/colors");
    fs::create_directories(config_dir() + "/oem");
    fs::copy(orvtest::source_path("data/printers"), install_dir() + "/printers",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(orvtest::source_path("data/colors"), install_dir() + "/colors",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // a profile change writes the main configuration file, and with it installs the queues:
    // their PPD files take their texts from the locale, and the queues need the plug-ins and
    // the standard PostScript driver files
    fs::copy(orvtest::source_path("data/locale"), install_dir() + "/locale", fs::copy_options::recursive);
    for (const char *f : {"drvpanel.dll", "drvrender.dll", "drvrender.ini", "drvrender.xml", "langwatch010.dll",
                          "nullsink.dll"})
      orvtest::write_file(install_dir() + "/win_x64/" + f, std::string("plug-in ") + f);
    for (const char *f : {"pscript5.dll", "ps5ui.dll", "pscript.hlp", "pscript.ntf"})
      orvtest::write_file(root + "/Windows/System32/DriverStore/FileRepository/ntprint.inf_1/amd64/" + f, f);
    prefs.reset(new prefs_class());
    ASSERT_EQ(prefs->open(1, 0, 0), 0);
    int driver = -1;
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (std::string(prefs->get_driver(i)->name) == "Epson_StylusPhoto1400") driver = i;
    ASSERT_GE(driver, 0);
    int index = -1;
    ASSERT_EQ(prefs->get_configs()->insert_config(-1, driver, &index, nullptr), 0);
    ASSERT_EQ(prefs->select_config(index), 0);
    short_name = prefs->get_working_config()->short_name;
  }
  void TearDown() override {
    prefs.reset();
    machine_test::TearDown();
  }

  // a new user paper on the current paper class's base paper, made current (number 1000
  // until write_profile gives it its own)
  paper_entry *new_paper(const char *label) {
    description_record *r = prefs->get_record();
    const paper_entry base = *prefs->profile_current_paper();
    paper_entry &p = r->papers[r->paper_total];
    memset(&p, 0, sizeof p);
    p = base;
    p.number = 1000;
    p.cartridge = prefs->get_working_config()->cartridge_id;
    p.quality = prefs->get_working_config()->quality_id;
    p.label = p.display_name = p.name = label;
    p.file = "";
    p.profile_state = 0;
    p.profile_max_ink = 240;
    p.datafile_version = 2;
    p.printer = "Epson_StylusPhoto1400";
    p.user = "Test User";
    p.creation_date = "01-Mar-2026 10:00";
    p.paperclass_name = r->paperclasses[prefs->get_working_config()->paperclass_index].id_name;
    prefs->get_working_config()->paper_index = r->paper_total++;
    return &p;
  }
  // makes the paper with the number current; false when the model has none
  bool select_paper(int number) {
    description_record *r = prefs->get_record();
    for (int i = 0; i < r->paper_total; ++i)
      if (r->papers[i].number == number) {
        prefs->set_item_value(QVI_PAPER, i - r->paper_first);
        return prefs->profile_current_paper()->number == number;
      }
    return false;
  }
  std::string list_path() const { return config_dir() + "/profiles.lst"; }
  std::string list_text() const { return orvtest::read_file(list_path()); }
  // the section names of an ini file, one per line
  static std::string sections(const std::string &path) {
    ini_class ini;
    if (ini.open(path.c_str()) != 0) return "(none)";
    std::string out;
    for (const char *s = ini.first_section(); s; s = ini.next_section()) out += std::string(s) + "\n";
    return out;
  }
  // the first value of an item, "(missing)" when absent
  static std::string value(const std::string &path, const char *section, const char *item) {
    ini_class ini;
    if (ini.open(path.c_str()) != 0 || ini.find_section(section) != 0 || ini.find_item(item) != 0)
      return "(missing)";
    const char *t = ini.first_param();
    return t ? t : "(empty)";
  }
  static int count_items(const std::string &path, const char *section, const char *item) {
    ini_class ini;
    if (ini.open(path.c_str()) != 0 || ini.find_section(section) != 0) return -1;
    int n = 0;
    for (const char *t = ini.first_item(); t; t = ini.next_item()) n += strcmp(t, item) == 0;
    return n;
  }

  std::unique_ptr<prefs_class> prefs;
  std::string short_name;
};

}  // namespace profiletest
