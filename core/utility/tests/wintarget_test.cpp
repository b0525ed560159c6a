// test-labels: utility colour
// A chart through the emulated GDI printer: the page image (read back with libpng) holds
// the same chart, pixel for pixel, as the raw RGB rows that the same description prints
// to a raw queue; the GDI printer takes whole lines although the port hands on blocks.
// The chart's progress and result lines arrive on the utility pipe, whose name cannot be
// guessed and whose other end must be of the same account.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/utility/utility_pipe.h"
#include "core/utility/wintarget.h"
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

TEST_F(wintarget_test, progress_and_result_lines_arrive_on_the_utility_pipe) {
  utility_pipe one, two;
  control_request r{}, r2{};
  ASSERT_EQ(one.open(&r), 0);
  ASSERT_EQ(two.open(&r2), 0);
  const std::string prefix = "\\\\.\\pipe\\ovpipe" + std::to_string(getpid()) + "_";
  const std::string name = r.progress_pipe;
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_EQ(name.size(), prefix.size() + 16);  // 64 random bits
  EXPECT_NE(name, std::string(r2.progress_pipe));
  // the run in its worker thread, the dialog reading while it runs
  int run_result = -1;
  std::thread worker([&] {
    wintarget raw(r.progress_pipe, 0, 0);
    chart_request c = chart(0);
    raw.set_chart_request(&c);
    run_result = raw.print_target("Raw Queue", 0);
  });
  char line[300];
  int progress_lines = 0, result = -1, kind = 0;
  while (kind != 2 && one.read_line(line, sizeof line, 2000) == 0) {
    char label[128];
    int percent = -1;
    kind = utility_pipe::parse_line(line, label, sizeof label, &percent, &result);
    if (kind == 3 && strcmp(label, "CREATING") == 0 && percent >= 0 && percent <= 100) ++progress_lines;
  }
  worker.join();
  EXPECT_EQ(run_result, 0) << log_text();
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(result, 0);
  EXPECT_GT(progress_lines, 0);
}

TEST_F(wintarget_test, the_utility_pipe_talks_to_its_own_account_only) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to start the other account";
  chmod(root.c_str(), 0755);
  std::filesystem::create_directories(root + "/pipes");
  chmod((root + "/pipes").c_str(), 01777);
  utility_pipe up;
  control_request r{};
  ASSERT_EQ(up.open(&r), 0);
  // another account that knows the name: refused, and the run's own lines still arrive
  const std::string impostor_pipe = "\\\\.\\pipe\\ovpipe_served_elsewhere";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t other = fork();
  if (other == 0) {
    close(report[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    unsetenv("PLATFORM_ACCOUNT");
    // connected and holding on, as a client waiting for the run's lines would
    FILE *f = win_fopen(r.progress_pipe, "w");
    char connected = f ? 'c' : 'x';
    if (write(report[1], &connected, 1) != 1) _exit(3);
    // and a pipe of its own that a run might be pointed at
    HANDLE h = CreateNamedPipeA(impostor_pipe.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    char ready = h == INVALID_HANDLE_VALUE ? 'n' : 'y';
    if (write(report[1], &ready, 1) != 1) _exit(3);
    sleep(30);
    _exit(0);
  }
  close(report[1]);
  char connected = 0;
  ASSERT_EQ(read(report[0], &connected, 1), 1);
  char line[300];
  EXPECT_EQ(up.read_line(line, sizeof line, 1500), -2);  // nothing from the other account
  // the pipe's folder keeps the other account out; one that got through would be refused
  if (connected == 'c') {
    EXPECT_NE(log_text().find("a client of another process refused"), std::string::npos);
  }
  char ready = 0;
  ASSERT_EQ(read(report[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'y');
  EXPECT_EQ(g_os->open_pipe_stream(impostor_pipe.c_str(), "w"), nullptr);
  EXPECT_NE(log_text().find("pipe of another account refused"), std::string::npos);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  close(report[0]);
  // the run's own lines get through afterwards
  std::thread worker([&] {
    FILE *own = g_os->open_pipe_stream(r.progress_pipe, "w");
    if (!own) return;
    fputs("Printing 50\nRESULT 0\n", own);
    usleep(300000);
    fclose(own);
  });
  EXPECT_EQ(up.read_line(line, sizeof line, 2000), 0);
  EXPECT_STREQ(line, "Printing 50");
  worker.join();
}

}  // namespace
