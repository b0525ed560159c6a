// test-labels: utility colour
// A chart through the emulated GDI printer: the page image (read back with libpng) holds
// the same chart, pixel for pixel, as the raw RGB rows that the same description prints
// to a raw queue; the GDI printer takes whole lines although the port hands on blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/colour/wintarget.h"
#include "core/os/core.h"
#include "core/os/winprinter.h"
#include "platform/spooler.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/png_image.h"

namespace {

using orvtest::image;
using orvtest::read_png;

class wintarget_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::string err;
    ASSERT_EQ(platform::add_emulated_printer("name=Laser\ndriver=Laser Driver\ndpi=300\nmargins=100\n", &err), 0) << err;
    ASSERT_EQ(platform::add_emulated_printer("name=Raw Queue\ndriver=Raw Driver\n", &err), 0) << err;
    std::filesystem::copy(orvtest::source_path("data/colors"), install_dir() + "/colors",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    // the description of the Windows driver: the image printer's bare RGB rows, Letter (the
    // printer's own paper) with its margins and 300 dpi in the first mode
    std::string qvp = orvtest::read_file(orvtest::source_path("data/printers/Image_RAW.qvp"));
    qvp.replace(qvp.find("Size=8500,11000\nMargins=0,0,0,0"), 31, "Size=8500,11000\nMargins=100,100,100,100");
    // the custom size that GDI pages take holds Letter at most, so that a line is
    // shorter than the port's cache
    qvp.replace(qvp.find("Size=44000,44000\nMargins=0,0,0,0"), 32, "Size=8500,11000\nMargins=100,100,100,100");
    qvp.replace(qvp.find("ApplicationDPI=150,150\nPrinterDPI=150,150"), 41, "ApplicationDPI=300,300\nPrinterDPI=300,300");
    char data[OS_PATH_SIZE];
    g_os->get_data_dir(data);
    std::filesystem::create_directories(std::string(data) + "/printers");
    orvtest::write_file(std::string(data) + "/printers/Laser Driver.qvp", qvp);
    orvtest::write_file(config_dir() + "/Laser Driver.qvp", qvp);
    // the paper's stored DEVMODE: the printer's own, in the profile of paper 0
    winprinter wp;
    winprinter_settings keep;
    memset(&keep, 0, sizeof keep);
    keep.color = keep.copies = 1;
    keep.color_management = keep.media_type = keep.quality = keep.borderless = keep.input_bin = keep.page_size = 0xF10A;
    ASSERT_EQ(wp.set_printer_settings("Laser", &keep, nullptr, 0, 0), 0);
    const DEVMODEW *dm = wp.devmode();
    std::string profile = "[Orvantis_Profile]\n[Devmode]\nPublicLen=" + std::to_string(dm->dmSize) +
                          "\nPrivateLen=" + std::to_string(dm->dmDriverExtra) + "\n";
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(dm);
    g_support->base64_init();
    auto lines = [&](const char *name, const uint8_t *p, uint32_t n) {
      for (uint32_t at = 0, k = 0; at < n; at += 48, ++k) {
        char text[80];
        uint32_t size = sizeof text;
        ASSERT_EQ(g_support->base64_encode(p + at, n - at < 48 ? n - at : 48, text, &size), 0);
        profile += std::string(name) + std::to_string(k) + "=" + std::string(text, size) + "\n";
      }
    };
    lines("PublicData", bytes, dm->dmSize);
    lines("PrivateData", bytes + dm->dmSize, dm->dmDriverExtra);
    orvtest::write_file(config_dir() + "/laserpaper.qvr", profile);
    orvtest::write_file(config_dir() + "/profiles.lst",
                        "[Quillverse_Profile_List]\n[Profile0]\nPrinter=Another Driver\nName=Stored\nFile=laserpaper\n");
  }
  chart_request chart(int gdi) {
    chart_request c;
    memset(&c, 0, sizeof c);
    strcpy(c.command, "calib");
    strcpy(c.driver_name, "Laser Driver");
    c.page_size = 2;  // Letter
    c.windows_driver = gdi;
    c.windows_ids[2] = 0xF10A;
    c.windows_ids[3] = 0xF10A;  // the stored paper
    if (gdi) {
      const int32_t g[8] = {8500, 11000, 100, 100, 100, 100, 300, 300};
      memcpy(c.geometry, g, sizeof g);
    }
    return c;
  }
};

TEST_F(wintarget_test, a_chart_through_gdi_is_the_page_image_of_the_raw_rows) {
  wintarget raw(nullptr, 0, 0);
  chart_request c = chart(0);
  raw.set_chart_request(&c);
  ASSERT_EQ(raw.print_target("Raw Queue", 0), 0) << log_text();
  wintarget gdi(nullptr, 0, 0);
  c = chart(1);
  gdi.set_chart_request(&c);
  ASSERT_EQ(gdi.print_target("Laser", 1), 0) << log_text();

  platform::spool_state s = platform::spool_load();
  ASSERT_EQ(s.jobs.size(), 2u);
  EXPECT_EQ(s.jobs[0].document, "Orvantis Color Chart");
  EXPECT_EQ(s.jobs[1].document, "Orvantis Color Chart");
  const std::string rows = orvtest::read_file(s.jobs[0].spool_file);
  const int width = (8500 - 200) * 300 / 1000;
  ASSERT_GT(rows.size(), 0u);
  ASSERT_EQ(rows.size() % (static_cast<size_t>(width) * 3), 0u);
  const int height = static_cast<int>(rows.size() / (static_cast<size_t>(width) * 3));
  EXPECT_EQ(height, (11000 - 200) * 300 / 1000);
  image page;
  ASSERT_EQ(s.jobs[1].pages, 1u);
  ASSERT_TRUE(read_png(platform::spool_page_file(s.jobs[1].id, 1), page));
  ASSERT_EQ(page.width, 2550);  // Letter at 300 dpi
  ASSERT_EQ(page.height, 3300);
  // the raster stands inside the printer's margins of 30 pixels; the chart's first text
  // line holds the time of printing and is left out
  size_t differing = 0, inked = 0;
  for (int y = 40; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) {
        const uint8_t want = static_cast<uint8_t>(rows[(static_cast<size_t>(y) * width + x) * 3 + k]);
        const uint8_t got = page.rgb[(static_cast<size_t>(30 + y) * page.width + 30 + x) * 3 + k];
        differing += want != got;
        inked += want < 200;
      }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(inked, 100000u);  // the chart is there, not a blank page
  for (int x = 0; x < page.width; x += 7) EXPECT_EQ(page.rgb[static_cast<size_t>(x) * 3], 255) << x;  // the top margin
}

}  // namespace
