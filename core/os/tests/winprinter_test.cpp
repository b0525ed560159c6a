// test-labels: winprinter spooler
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/winprinter.h"
#include "platform/spooler.h"
#include "tools/testsupport/machine_fixture.h"
#include "tools/testsupport/png_image.h"

namespace {

using orvtest::image;
using orvtest::read_png;

// Sets up three emulated printers and follows jobs from the settings through the DEVMODE to the
// spooled bytes or page images. "Laser" has known resolution and margins, so pixel positions can
// be worked out. "Xps" differs in the data type of its raw jobs, and "Laser 2" shares the driver
// of "Laser".
class winprinter_test : public orvtest::machine_test {
 protected:
  void SetUp() override {
    machine_test::SetUp();
    std::string err;
    ASSERT_EQ(platform::add_emulated_printer("name=Laser\ndriver=Laser Driver\ndpi=600\nmargins=100\nduplex=1\n", &err), 0) << err;
    ASSERT_EQ(platform::add_emulated_printer("name=Xps\ndriver=Xps Driver\nxps=1\n", &err), 0) << err;
    ASSERT_EQ(platform::add_emulated_printer("name=Laser 2\ndriver=Laser Driver\ndpi=600\n", &err), 0) << err;
  }
  // Settings that override as little as possible: WINPT_KEEP leaves a value as the DEVMODE has it.
  // The struct is not zeroed first, so a field added to it has to be set here too.
  static winprinter_settings keep() {
    winprinter_settings s;
    s.color = 1;
    s.color_management = WINPT_KEEP;
    s.duplex = 0;
    s.collate = 0;
    s.borderless = WINPT_KEEP;
    s.copies = 1;
    s.media_type = WINPT_KEEP;
    s.input_bin = WINPT_KEEP;
    s.page_size = WINPT_KEEP;
    s.quality = WINPT_KEEP;
    s.custom_width = 0;
    s.custom_height = 0;
    return s;
  }
  // Loads the spooler state anew at each call, so it sees jobs finished just before. With no jobs
  // it returns an empty one, as back() on an empty vector is undefined.
  platform::spool_job last_job() {
    platform::spool_state st = platform::spool_load();
    return st.jobs.empty() ? platform::spool_job() : st.jobs.back();
  }
};

TEST_F(winprinter_test, raw_jobs_carry_raw_or_xps_pass_with_pages_and_bytes) {
  for (auto [printer, type] : {std::pair{"Laser", "RAW"}, std::pair{"Xps", "XPS_PASS"}}) {
    DWORD id = 0;
    HANDLE h = win_open_raw_printer(printer, "raw doc", &id);
    ASSERT_NE(h, nullptr);
    // Success is 0 for writing but nonzero for starting a page and for closing.
    EXPECT_EQ(win_write_raw_printer("abc", 3, h), 0);
    EXPECT_NE(win_raw_printer_new_page(h), 0);
    EXPECT_EQ(win_write_raw_printer("defg", 4, h), 0);
    EXPECT_NE(win_close_raw_printer(h), 0);
    platform::spool_job j = last_job();
    EXPECT_EQ(j.id, id);
    EXPECT_EQ(j.datatype, type);
    // Opening the printer starts the first page and the one call above the second. The two writes
    // of 3 and 4 bytes join without anything in between.
    EXPECT_EQ(j.pages, 2u);
    EXPECT_EQ(j.size, 7u);
    EXPECT_EQ(orvtest::read_file(j.spool_file), "abcdefg");
  }
  EXPECT_EQ(win_write_raw_printer("abc", 3, nullptr), 1);  // no handle: nothing written is a failure
  EXPECT_EQ(win_open_raw_printer("Nowhere", "x", nullptr), nullptr);
}

TEST_F(winprinter_test, print_file_raw_copies_the_file) {
  std::string data;
  // Steps of 7 run through all 256 byte values, including zero and the line ends, so a copy made
  // as text or cut at a zero would differ.
  for (int i = 0; i < 10000; ++i) data += static_cast<char>(i * 7);
  std::string path = root + "/job.prn";
  orvtest::write_file(path, data);
  EXPECT_EQ(win_print_file_raw("Laser", "file job", path.c_str()), 0);
  platform::spool_job j = last_job();
  EXPECT_EQ(j.document, "file job");
  EXPECT_EQ(orvtest::read_file(j.spool_file), data);
  // These failures are reported on stderr, so the test catches that stream instead of reading the
  // log.
  testing::internal::CaptureStderr();
  EXPECT_EQ(win_print_file_raw("Laser", "x", (root + "/missing").c_str()), 1);
  EXPECT_EQ(win_print_file_raw("Nowhere", "x", path.c_str()), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("file '" + root + "/missing' not found"), std::string::npos);
  EXPECT_NE(err.find("OpenPrinter (Nowhere) failed"), std::string::npos);
  EXPECT_NE(err.find("printer 'Nowhere' not found"), std::string::npos);
}

TEST_F(winprinter_test, settings_build_the_print_devmode) {
  winprinter wp;
  winprinter_settings s = keep();
  s.page_size = WINPT_CUSTOM_SIZE;
  s.custom_width = 8500;
  s.custom_height = 11000;
  s.duplex = 1;
  s.copies = 3;
  s.collate = 1;
  ASSERT_EQ(wp.set_printer_settings("Laser", &s, nullptr, 0, 0), 0);
  const DEVMODEW *dm = wp.devmode();
  EXPECT_EQ(dm->dmPaperSize, 0);
  // Thousandths of an inch become tenths of a millimetre: 8500 * 0.254 = 2159.
  EXPECT_EQ(dm->dmPaperWidth, 2159);
  EXPECT_EQ(dm->dmPaperLength, 2794);
  // A DEVMODE member counts just when its bit is set in dmFields, so the bits are checked along
  // with the values.
  EXPECT_TRUE((dm->dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)) == (DM_PAPERWIDTH | DM_PAPERLENGTH));
  EXPECT_EQ(dm->dmDuplex, DMDUP_HORIZONTAL);
  EXPECT_EQ(dm->dmCopies, 3);
  EXPECT_EQ(dm->dmCollate, DMCOLLATE_TRUE);
  EXPECT_TRUE((dm->dmFields & (DM_DUPLEX | DM_COPIES | DM_COLLATE | DM_COLOR)) ==
              (DM_DUPLEX | DM_COPIES | DM_COLLATE | DM_COLOR));
  // In the settings 1 means turning on the long edge and 2 on the short edge, which the DEVMODE
  // calls vertical and horizontal in its own numbering.
  s.duplex = 2;
  ASSERT_EQ(wp.set_printer_settings("Laser", &s, nullptr, 0, 0), 0);
  EXPECT_EQ(wp.devmode()->dmDuplex, DMDUP_VERTICAL);

  // stored DEVMODEs of other lengths are passed over, with the lengths in the log
  std::vector<BYTE> stored(wp.devmode()->dmSize + wp.devmode()->dmDriverExtra);
  memcpy(stored.data(), wp.devmode(), stored.size());
  // 42 copies mark the stored record: the number shows whether it was taken over or the printer's
  // default of 1 stayed.
  reinterpret_cast<DEVMODEW *>(stored.data())->dmCopies = 42;
  int pub = wp.devmode()->dmSize, priv = wp.devmode()->dmDriverExtra;
  // A stored record that does not fit the driver is no failure: the call returns 0 and goes on
  // with the default. Public and private length are checked apart, and both must match before the
  // 42 comes through.
  ASSERT_EQ(wp.set_printer_settings("Laser", nullptr, reinterpret_cast<DEVMODEW *>(stored.data()), pub, priv - 1), 0);
  EXPECT_EQ(wp.devmode()->dmCopies, 1);
  ASSERT_EQ(wp.set_printer_settings("Laser", nullptr, reinterpret_cast<DEVMODEW *>(stored.data()), pub + 4, priv), 0);
  ASSERT_EQ(wp.set_printer_settings("Laser", nullptr, reinterpret_cast<DEVMODEW *>(stored.data()), pub, priv), 0);
  EXPECT_EQ(wp.devmode()->dmCopies, 42);
  std::string log = log_text();
  char line[160];
  snprintf(line, sizeof line, "wrong private devmode length %d != dmDriverExtra %d", priv - 1, priv);
  EXPECT_NE(log.find(line), std::string::npos);
  snprintf(line, sizeof line, "wrong devmode length %d != dmSize %d", pub + 4, pub);
  EXPECT_NE(log.find(line), std::string::npos);

  EXPECT_EQ(wp.set_printer_settings("Nowhere", &s, nullptr, 0, 0), 1);
  EXPECT_NE(log_text().find("winprinter::set_printer_settings get_default_devmode failed for printer Nowhere"),
            std::string::npos);
}

TEST_F(winprinter_test, defaults_and_dialog_check_the_length_and_read_back) {
  winprinter wp;
  DEVMODEW *def = get_default_devmode_w("Laser");
  ASSERT_NE(def, nullptr);
  int len = def->dmSize + def->dmDriverExtra;
  std::vector<BYTE> buf(static_cast<size_t>(len));
  winprinter_settings s = keep();
  // A value other than the default, so that the 1 below must have been read from the printer.
  s.copies = 9;
  // The length has to match the record exactly; one byte less is refused with 1, the same result
  // as for an unknown printer.
  EXPECT_EQ(wp.get_default_settings("Laser", reinterpret_cast<DEVMODEW *>(buf.data()), len - 1, &s), 1);
  EXPECT_EQ(wp.get_default_settings("Nowhere", reinterpret_cast<DEVMODEW *>(buf.data()), len, &s), 1);
  ASSERT_EQ(wp.get_default_settings("Laser", reinterpret_cast<DEVMODEW *>(buf.data()), len, &s), 0);
  EXPECT_EQ(memcmp(buf.data(), def, static_cast<size_t>(len)), 0);
  EXPECT_EQ(s.copies, 1);
  EXPECT_EQ(s.duplex, 0);
  g_support->memfree(def);
  std::string log = log_text();
  EXPECT_NE(log.find("winprinter::get_default_settings: OpenPrinter(Nowhere) failed"), std::string::npos);
  char line[128];
  snprintf(line, sizeof line, "wrong devmode len devmode_len=%d actual_len=%d", len - 1, len);
  EXPECT_NE(log.find(line), std::string::npos);

  // nobody answers the dialog: it counts as cancelled and the record is read back all the same
  s.duplex = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(wp.printer_settings_dialog("Laser", reinterpret_cast<DEVMODEW *>(buf.data()), len, 1, &s), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.duplex, 1);
  // A wrong length gives 1, which keeps it apart from the -1 of a cancelled dialog.
  EXPECT_EQ(wp.printer_settings_dialog("Laser", reinterpret_cast<DEVMODEW *>(buf.data()), len + 1, 1, &s), 1);
}

TEST_F(winprinter_test, driver_number_follows_the_driver_name) {
  winprinter wp;
  char a[64], b[64];
  int na = 0, nb = 0;
  ASSERT_TRUE(wp.get_driver_name("Laser", a, sizeof a, &na));
  ASSERT_TRUE(wp.get_driver_name("Laser 2", b, sizeof b, &nb));
  EXPECT_STREQ(a, "Laser Driver");
  // Both printers use one driver, and the number depends on the driver name alone.
  EXPECT_EQ(na, nb);
  // zlib's checksum of "Laser Driver", modulo 9000, plus 1000
  uint32_t s1 = 1, s2 = 0;
  for (const char *p = "Laser Driver"; *p; ++p) {
    s1 = (s1 + static_cast<unsigned char>(*p)) % 65521;
    s2 = (s2 + s1) % 65521;
  }
  // The two sums form one 32-bit value with s2 in the upper half. The remainder plus 1000 keeps
  // the number between 1000 and 9999.
  EXPECT_EQ(na, static_cast<int>(((s2 << 16) | s1) % 9000 + 1000));
  char c[4];
  ASSERT_TRUE(wp.get_driver_name("Xps", c, sizeof c, &nb));
  EXPECT_STREQ(c, "Xps");  // cut to the buffer
  EXPECT_FALSE(wp.get_driver_name("Nowhere", a, sizeof a, &na));
}

TEST_F(winprinter_test, gdi_page_is_drawn_in_bands_at_the_device_resolution) {
  winprinter wp;
  winprinter_settings s = keep();
  ASSERT_EQ(wp.set_printer_settings("Laser", &s, nullptr, 0, 0), 0);
  DWORD job = 0;
  ASSERT_EQ(wp.start_document("Laser", "gdi doc", &job), 0);
  // Describes a raster 100 pixels wide and 300 lines high at 300 dpi, so on this 600 dpi printer
  // each pixel becomes a square of two by two.
  const int32_t info[7] = {0, 300, 300, 0, 0, 100, 300};
  ASSERT_EQ(wp.set_page_info(info), 0);
  std::vector<uint8_t> line(120 * 3);  // longer than the page: cut
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 120; ++x) {
      line[x * 3] = static_cast<uint8_t>(y < 256 ? 200 : 10);
      line[x * 3 + 1] = static_cast<uint8_t>(x);
      line[x * 3 + 2] = 50;
    }
    // a short line on 10 gets black padding; a count not divisible by 3 drops the rest
    int count = y == 10 ? 50 * 3 + 2 : static_cast<int>(line.size());
    ASSERT_EQ(wp.print_line(line.data(), count), 0);
    if (y == 255) {
      EXPECT_EQ(wp.band_count(), 0);  // the full band is drawn at once
    }
  }
  EXPECT_EQ(wp.band_count(), 44);
  EXPECT_EQ(wp.end_document(), 0);

  platform::spool_job j = last_job();
  EXPECT_EQ(j.id, job);
  EXPECT_EQ(j.pages, 1u);
  image img;
  ASSERT_TRUE(read_png(platform::spool_page_file(job, 1), img));
  EXPECT_EQ(img.width, 8500 * 600 / 1000);  // Letter at 600 dpi
  EXPECT_EQ(img.height, 11000 * 600 / 1000);
  const int ox = 60, oy = 60;  // margins of 1/10 inch
  // Shifts positions to the printable corner, 60 pixels in from the paper's edge, so -1 lies in
  // the margin.
  auto px = [&](int x, int y) { return img.at(ox + x, oy + y); };
  // twice the raster size: raster pixel (x, y) covers device (2x..2x+1, 2y..2y+1)
  EXPECT_EQ(px(0, 0)[0], 200);
  EXPECT_EQ(px(2 * 37 + 1, 2 * 5 + 1)[1], 37);
  EXPECT_EQ(px(2 * 37, 2 * 5)[2], 50);
  EXPECT_EQ(px(2 * 99 + 1, 511)[0], 200);  // last line of the first band
  EXPECT_EQ(px(0, 512)[0], 10);            // the second band starts at 512
  EXPECT_EQ(px(0, 599)[0], 10);
  EXPECT_EQ(px(0, 600)[0], 255);  // below the raster: paper
  EXPECT_EQ(px(200, 0)[0], 255);  // right of the cut width
  EXPECT_EQ(px(2 * 49, 20)[1], 49);
  EXPECT_EQ(px(2 * 50, 20)[0], 0);  // padded black
  EXPECT_EQ(px(-1, 0)[0], 255);     // the margin stays white
}

TEST_F(winprinter_test, without_page_info_lines_print_one_to_one) {
  winprinter wp;
  winprinter_settings s = keep();
  ASSERT_EQ(wp.set_printer_settings("Laser", &s, nullptr, 0, 0), 0);
  DWORD job = 0;
  ASSERT_EQ(wp.start_document("Laser", "one to one", &job), 0);
  // 6000 black pixels are wider than the paper's 5100, so the line has to be cut at the right
  // margin.
  std::vector<uint8_t> line(3 * 6000, 0);
  ASSERT_EQ(wp.print_line(line.data(), static_cast<int>(line.size())), 0);
  ASSERT_EQ(wp.new_page(), 0);
  ASSERT_EQ(wp.print_line(line.data(), 30), 0);
  wp.end_document();
  image img;
  ASSERT_TRUE(read_png(platform::spool_page_file(job, 1), img));
  EXPECT_EQ(img.at(60, 60)[0], 0);
  // The printable area is 5100 - 2 * 60 = 4980 pixels wide and starts at 60, so its last column is
  // 5039.
  EXPECT_EQ(img.at(img.width - 61, 60)[0], 0);   // printable width
  EXPECT_EQ(img.at(img.width - 60, 60)[0], 255);  // the right margin
  // Without page info one raster line covers one device line, so the line below is still paper.
  EXPECT_EQ(img.at(60, 61)[0], 255);
  ASSERT_TRUE(read_png(platform::spool_page_file(job, 2), img));
  EXPECT_EQ(last_job().pages, 2u);
  EXPECT_EQ(wp.start_document("Nowhere", "x", &job), 1);
  // Without settings the printer's defaults are used, and the document title says so.
  EXPECT_EQ(wp.test_print("Laser", nullptr), 0);
  ASSERT_TRUE(read_png(platform::spool_page_file(last_job().id, 1), img));
  EXPECT_EQ(last_job().document, "Test print for default settings");
}

}  // namespace
