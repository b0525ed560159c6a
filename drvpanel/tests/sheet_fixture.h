// A machine root with the sample data installed and queues whose PPDs the system's own
// PPD writer made (checked by cupstestppd), driven by the plug-in that the queue's
// driver names: the document sheet with its pages as a user sees them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config/ppdfile.h"
#include "core/config/prefs.h"
#include "platform/answers.h"
#include "platform/dialogs.h"
#include "platform/machine.h"
#include "platform/psprint/oemui_host.h"
#include "platform/spooler.h"
#include "platform/text.h"
#include "tools/testsupport/machine_fixture.h"

namespace drvpanel_test {

// The dialog pages of the document sheet, by position.
enum { MAIN = 0, COLOUR = 1, CORRECTION = 2, CONSUMPTION = 3, INK = 4, SCREEN = 5 };

inline std::string run_command(const std::string &command, int *status) {
  std::string out;
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  *status = pclose(p);
  return out;
}

// A 24-bit BMP of one colour.
inline std::string bmp_file(int width, int height, unsigned rgb) {
  const int row = (width * 3 + 3) & ~3;
  const int size = 54 + row * height;
  std::string b(static_cast<size_t>(size), '\0');
  auto put = [&](int at, unsigned v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[static_cast<size_t>(at + i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<unsigned>(size), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<unsigned>(width), 4);
  put(22, static_cast<unsigned>(height), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int at = 54 + y * row + x * 3;
      put(at, rgb & 0xFF, 1);
      put(at + 1, (rgb >> 8) & 0xFF, 1);
      put(at + 2, (rgb >> 16) & 0xFF, 1);
    }
  return b;
}

class sheet_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    orvtest::copy_data(install_dir(), {"printers", "colors", "locale"});
    // user papers of the Epson: their channels give the media modes 2 (no colour data), 3,
    // 4 and 5
    std::string profiles = "[Quillverse_Profile_List]\n\n";
    const char *names[] = {"Chart Paper", "Three Ink Paper", "Four Ink Paper", "Five Ink Paper"};
    const int channels[] = {0, 3, 4, 5};
    for (int i = 0; i < 4; ++i)
      profiles += "[Profile" + std::to_string(1000 + i) + "]\nName=\"" + names[i] +
                  "\"\nProfilestate=3\nFile=Paper_" + std::to_string(1000 + i) +
                  "\nPrinter=\"Epson_StylusPhoto1400\"\nPaperclass=glossy\nNumchannels=" +
                  std::to_string(channels[i]) +
                  "\nMediacode=11\nCartridge=0\nQuality=2\nProfileMaxInk=240\nProfile3C=0\nDatafileVersion=2\n\n";
    orvtest::write_file(config_dir() + "/profiles.lst", profiles);
    // an add-on folder with a printer of its own look (logo) and one with a DTF film
    std::string oem = config_dir() + "/oem/acme";
    std::filesystem::create_directories(oem);
    orvtest::write_file(oem + "/printers.lst", "[Quillverse_Printer_List]\n\n[Acme_Photo6]\nNumber=1400\n\n"
                                               "[Acme_Film6]\nNumber=1400\n");
    std::filesystem::copy_file(install_dir() + "/colors/STP1400_6C.qvm", oem + "/STP1400_6C.qvm");
    std::string epson = orvtest::read_file(install_dir() + "/printers/Epson_StylusPhoto1400.qvp");
    orvtest::write_file(oem + "/Acme_Photo6.qvp",
                        with_paper(insert_before(epson, "[Driver]",
                                                 "[GUI]\nMode=oem1\nFlags=-\nLabel=\"Acme\"\nIcon=logo.bmp\n"
                                                 "Inkfactor=0.0006\nInkunit=cent\n\n"),
                                   ""));
    orvtest::write_file(oem + "/Acme_Film6.qvp",
                        with_paper(epson, "[Paper5]\nName=\"DTF Film\"\nMatch=Glossy\nParam=11,0,0,0,0\nGamma=100\n"
                                          "Saturation=100\nDTF=1\n"));
    orvtest::write_file(oem + "/logo.bmp", bmp_file(40, 20, 0x2040C0));
    restart_core();

    driver_dir = platform::root_path("Windows/System32/spool/drivers/x64/3");
    std::filesystem::create_directories(driver_dir);
    std::filesystem::copy_file(DRVPANEL_DLL, driver_dir + "/drvpanel.dll");
    orvtest::write_file(driver_dir + "/drvrender.ini",
                        "[OEMFiles]\r\nOEMDriverFile1=drvrender.dll\r\nOEMConfigFile1=drvpanel.dll\r\n");
    platform::set_answer_provider([this](const platform::question &q, platform::answer &a) {
      boxes.push_back(q);
      a.choice = next_answer;
      return true;
    });
  }
  void TearDown() override {
    sheets.clear();
    hosts.clear();
    for (HANDLE h : printers) ClosePrinter(h);
    platform::set_answer_provider(nullptr);
    machine_test::TearDown();
  }

  static std::string insert_before(const std::string &text, const std::string &at, const std::string &what) {
    size_t i = text.find(at);
    return i == std::string::npos ? text : text.substr(0, i) + what + text.substr(i);
  }
  // The description with one more paper after its last.
  static std::string with_paper(const std::string &text, const std::string &paper) {
    if (paper.empty()) return text;
    size_t i = text.find("[Paper4]");
    size_t end = text.find("\n\n", i);
    return text.substr(0, end) + "\n\n" + paper + text.substr(end);
  }

  // The PPD the system writes for a new configuration of the model, as a queue's data file;
  // edit (when given) changes the written text.
  std::string write_ppd(const std::string &model, const std::string &file,
                        const std::function<std::string(std::string)> &edit = nullptr) {
    std::unique_ptr<prefs_class> prefs(new prefs_class());
    EXPECT_EQ(prefs->open(1, 0, 0), 0);
    int index = -1, out = -1;
    for (int i = 0; i < prefs->get_driver_count(); ++i)
      if (model == prefs->get_driver(i)->name) index = i;
    EXPECT_GE(index, 0) << model;
    if (index < 0) return "";
    EXPECT_EQ(prefs->get_configs()->insert_config(-1, index, &out, nullptr), 0);
    ppdfile_class writer;
    std::string path = driver_dir + "/" + file;
    EXPECT_EQ(writer.write_ppd_file(prefs.get(), path.c_str()), 0) << log_text();
    if (edit) orvtest::write_file(path, edit(orvtest::read_file(path)));
    int status = 0;
    std::string report = run_command("cupstestppd -I filters -W none '" + path + "'", &status);
    EXPECT_EQ(status, 0) << report;
    return path;
  }

  // A queue of the model with the plug-in among its driver's files, its document sheet
  // opened by the driver's host.
  platform::document_sheet *open_queue(const std::string &name, const std::string &model, int instance = 1,
                                       const std::function<std::string(std::string)> &edit = nullptr) {
    write_ppd(model, name + ".ppd", edit);
    char number[8];
    snprintf(number, sizeof number, "%04d", instance);
    std::string error;
    EXPECT_EQ(platform::add_emulated_printer("name=" + name + "\ndriver=Orvantis " + name + " " + number +
                                                 "\nport=FILE:\ndata_file=" + name +
                                                 ".ppd\ndependent_files=drvrender.ini, drvpanel.dll\n",
                                             &error),
              0)
        << error;
    return open_sheet(name);
  }
  platform::document_sheet *open_sheet(const std::string &name, bool device = false) {
    std::wstring queue = platform::utf8_to_wide(name);
    hosts.push_back(std::make_unique<platform::oemui_host>());
    std::string error;
    EXPECT_EQ(hosts.back()->open(queue, &error), 0) << error;
    HANDLE printer = nullptr;
    EXPECT_TRUE(OpenPrinterW(queue.data(), &printer, nullptr));
    printers.push_back(printer);
    sheets.push_back(std::make_unique<platform::document_sheet>());
    platform::document_sheet *sheet = sheets.back().get();
    EXPECT_EQ(sheet->open(hosts.back().get(), queue, printer, device), device ? S_OK : 1);
    return sheet;
  }
  platform::oemui_host &host() { return *hosts.back(); }

  // The page of a position (made when first shown), known by its dialog.
  HWND page(platform::document_sheet *sheet, int position) {
    static const int dialogs[6][3] = {{193, 194, 149}, {189, 162, 0}, {192, 163, 0},
                                      {191, 107, 0},   {190, 164, 0}, {229, 0, 0}};
    for (size_t i = 0; i < sheet->pages.size(); ++i)
      for (int d : dialogs[position])
        if (d && sheet->pages[i].dialog == d) return sheet->show(i);
    return nullptr;
  }

  // The queue's current option of a feature, as the driver's UI core holds it.
  std::string option(const char *feature, platform::oemui_host *h = nullptr) {
    std::string request = std::string(feature) + '\0' + '\0';
    char answer[256] = {};
    DWORD needed = 0;
    if ((h ? h : &host())->core()->GetOptions(nullptr, 0, request.data(), static_cast<DWORD>(request.size()), answer,
                                               sizeof answer, &needed) != S_OK)
      return "?";
    return answer + strlen(answer) + 1;
  }

  static platform::window_state state_of(HWND window) {
    platform::window_state s;
    EXPECT_TRUE(platform::describe_window(window, &s));
    return s;
  }
  static std::wstring text_of(HWND page, int id) { return state_of(GetDlgItem(page, id)).text; }
  static bool enabled(HWND page, int id) { return state_of(GetDlgItem(page, id)).enabled; }
  static bool visible(HWND page, int id) { return state_of(GetDlgItem(page, id)).visible; }
  // The entries of a combo box.
  static std::vector<std::wstring> entries(HWND page, int id) { return state_of(GetDlgItem(page, id)).items; }
  static std::wstring selected_entry(HWND page, int id) {
    platform::window_state s = state_of(GetDlgItem(page, id));
    return s.selected >= 0 && s.selected < static_cast<int>(s.items.size()) ? s.items[static_cast<size_t>(s.selected)]
                                                                             : L"";
  }
  // Chooses a combo's entry by its text; false when it has none of that text.
  static bool choose(HWND page, int id, const std::wstring &entry) {
    std::vector<std::wstring> items = entries(page, id);
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i] == entry) return platform::user_choose(GetDlgItem(page, id), static_cast<int>(i));
    return false;
  }

  // The window dump compared with a file of tests/golden; ORV_GOLDEN_UPDATE=1 writes it.
  static void expect_golden(HWND window, const std::string &name) {
    std::string dump = platform::dump_window(window);
    std::string path = orvtest::source_path("drvpanel/tests/golden/" + name + ".txt");
    if (getenv("ORV_GOLDEN_UPDATE")) {
      orvtest::write_file(path, dump);
      return;
    }
    EXPECT_EQ(dump, orvtest::read_file(path)) << "the window " << name << " differs from " << path
                                              << " (ORV_GOLDEN_UPDATE=1 writes it anew)";
  }

  std::string driver_dir;
  std::vector<platform::question> boxes;
  int next_answer = IDOK;
  std::vector<std::unique_ptr<platform::oemui_host>> hosts;
  std::vector<std::unique_ptr<platform::document_sheet>> sheets;
  std::vector<HANDLE> printers;
};

}  // namespace drvpanel_test
