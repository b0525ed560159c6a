// test-labels: hp
// The HP label printers (the NLP_ job header once a document, the label geometry, the
// background spitting, the job end) and the device-data stream, exact to the byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/drivers/hp_class.h"
#include "core/os/results.h"
#include "support/capture_fixture.h"
#include "tools/pcl/pcl_decode.h"

namespace {

using drvtest::has;

class hp_label : public drvtest::capture_test {
 protected:
  void records(const char *model, int32_t channels, int32_t contone, int32_t dpi, int32_t pixels, int32_t lines) {
    doc = {};
    page = {};
    ch = {};
    strcpy(doc.module, "HP");
    strcpy(doc.printer_id, model);
    strcpy(doc.user_name, "tester");
    doc.copies = 1;
    doc.driver_params[0] = 0, doc.driver_params[1] = 50;
    page.color_mode = 2;
    page.width = 4000, page.height = 15000;
    page.margin_left = page.margin_right = page.margin_top = page.margin_bottom = 50;
    page.printer_dpi_x = page.dither_dpi_x = page.printer_dpi_y = page.dither_dpi_y = dpi;
    page.printer_line_width = pixels, page.printer_page_height = lines;
    page.cartridge_params[1] = contone;
    page.tray_params[0] = 1;
    page.size_params[0] = 101;
    page.paper_id = 3;
    for (int i = 26; i <= 30; ++i) page.label_settings[i] = 100;  // as the print access sets them
    ch.numchannels = ch.orgchannels = static_cast<uint16_t>(channels);
    const uint8_t inks[4] = {5, 6, 7, 4};
    for (int c = 0; c < channels; ++c) {
      channelinfo_entry &e = ch.channel[c];
      e.ink = e.output_ink = channels == 4 ? static_cast<uint8_t>(4 + (c + 1) % 4) : inks[c];
      e.planes = 1, e.bits = 8, e.level_count = 255;
    }
  }
  void setting(int i, int key, int value) { page.setting_values[i][0] = key, page.setting_values[i][1] = value; }

  // a line whose channel c holds value(c, x) for x < n
  template <typename F>
  int32_t line(hp_class &d, uint32_t n, F value) {
    std::vector<std::vector<uint8_t>> bytes(ch.numchannels, std::vector<uint8_t>(n));
    z_pass z;
    memset(&z, 0, sizeof z);
    z.numchannels = ch.numchannels;
    for (int c = 0; c < ch.numchannels; ++c) {
      for (uint32_t x = 0; x < n; ++x) bytes[c][x] = static_cast<uint8_t>(value(c, x));
      z.channel[c].info = ch.channel[c];
      z.channel[c].data = bytes[c].data();
      z.channel[c].length = n;
    }
    return d.print_line(&z);
  }

  docinfo doc;
  pageinfo page;
  channelinfo ch;
};

TEST_F(hp_label, nerovale_job_header_settings_and_job_end) {
  records("NEROVALE", 4, 1, 100, 40, 4);
  strcpy(doc.job_name, "labels \"x\"\n@PJL SET COPIES=9");
  setting(0, 905, 3);  // gap, kept x 100
  setting(1, 902, 7);  // print speed
  setting(2, 928, 2);  // printer setting
  setting(3, 909, 1);  // left offset
  hp_class d;
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(d.begin_page(&page, &ch), 0);
    for (int y = 0; y < 4; ++y) ASSERT_EQ(line(d, 40, [](int c, uint32_t x) { return c * 40 + static_cast<int>(x); }), 0);
    ASSERT_EQ(d.end_page(), 0);
  }
  ASSERT_EQ(d.end_document(), 0);
  ASSERT_EQ(port.flush(0), 0);
  EXPECT_EQ(d.page_info().label_settings[LABEL_GAP], 300);
  EXPECT_EQ(d.page_info().label_settings[LABEL_LEFT_OFFSET], 100);

  // one job header, at the start, before the first page's commands
  EXPECT_EQ(out.rfind("\x1b" "E\x1b%-12345X@PJL SET STRINGCODESET=UTF8\n@PJL JOB NAME=\"labels _x__@PJL SET COPIES=9\"\n", 0),
            0u);
  const size_t language = out.find("@PJL ENTER LANGUAGE=PCL3GUI\n");
  ASSERT_NE(language, std::string::npos);
  EXPECT_LT(language, out.find("\x1b&l1G"));
  EXPECT_EQ(out.find("@PJL JOB NAME", out.find("@PJL JOB NAME") + 1), std::string::npos);
  EXPECT_EQ(out.find("\x1b&l1G"), out.find("\x1b&l1G\x1b&l101A"));  // no media source, no duplex command
  const std::string end = "\x1b*rbC\f\x1b" "E\x1b%-12345X@PJL SET NLP_PageCount=2\n@PJL EOJ\n\x1b%-12345X";
  ASSERT_GT(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);

  pcldec::result r = pcldec::decode(out);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.pages.size(), 2u);
  std::vector<std::string> nlp;
  for (auto &l : r.pjl) {
    EXPECT_NE(l, "@PJL SET COPIES=9");
    if (l.rfind("@PJL SET NLP_", 0) == 0) nlp.push_back(l.substr(13));
  }
  const std::vector<std::string> want = {
      "PaperWidth=11.990", "PaperLength=4.000", "FullBleedOverspray=0.000", "MediaType=3", "RotateLabels=0",
      "BackgroundSpitting=0", "Mode=0", "MarkMode=0", "StartPrint=0", "GapBetweenLabels=0.300", "MarkAdjustment=0.000",
      "LeadingEdgeAdjustment=0.000", "LeftOffset=0.100", "Units=0", "AutoPresent=0", "CutAfterPresent=0",
      "AutoPresentDistance=0.000", "AutoPresentTime=0", "PresentSpeed=0", "JobHold=0", "PrintSpeed=7",
      "PrinterSetting=2", "PrintHeadHeight=0", "LeadingBlankPages=0", "PauseAfterLeadingBlanks=0",
      "TrailingBlankPages=0", "PrintQuality=0", "ColorMode=0", "InkLevel=0", "BlackLevel=0", "Brightness=100",
      "Contrast=100", "CyanAdjustment=100", "MagentaAdjustment=100", "YellowAdjustment=100", "PageCount=2"};
  EXPECT_EQ(nlp, want);
  EXPECT_TRUE(has(log_text(), "nerovale left_offset=100, edge_detection=0 units=0")) << log_text();

  // "DARTEL": the PJL job lines only, and the ending of its mode
  out.clear();
  records("DARTEL", 4, 1, 100, 40, 2);
  hp_class e;
  ASSERT_EQ(e.begin_document(&port, &doc), 0);
  ASSERT_EQ(e.begin_page(&page, &ch), 0);
  ASSERT_EQ(e.end_page(), 0);
  ASSERT_EQ(e.end_document(), 0);
  ASSERT_EQ(port.flush(0), 0);
  EXPECT_EQ(out.rfind("\x1b" "E\x1b%-12345X@PJL JOB NAME=", 0), 0u);
  EXPECT_FALSE(has(out, "NLP_"));
  EXPECT_FALSE(has(out, "STRINGCODESET"));
  EXPECT_TRUE(has(out, "@PJL COMMENT=\"Orvantis 3.0.7 (06-JUL-2026)\"\n"));
}

// A 15-inch page at 100 dpi: labels are at most 11.99 in (1199 lines), so the page is
// centred (150 lines left out above) and, with background spitting, every pixel of the
// label carries a trace of one ink, up to the label's length.
TEST_F(hp_label, label_geometry_and_background_spitting) {
  records("NEROVALE", 4, 1, 100, 40, 1500);
  setting(0, 921, 1);
  hp_class d;
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  ASSERT_EQ(d.begin_page(&page, &ch), 0);
  const hp_page_values &v = d.info();
  EXPECT_EQ(v.label_centre, 150);
  EXPECT_EQ(v.label_length, 1199);
  EXPECT_EQ(v.page_height, 33 + 1199);
  EXPECT_EQ(d.page_info().printer_page_height, 1199);
  auto value = [](int y) { return [y](int c, uint32_t x) { return y % 3 ? 0 : (y + c * 7 + static_cast<int>(x)) % 256; }; };
  for (int y = 0; y < 300; ++y) ASSERT_EQ(line(d, 40, value(y)), 0);
  ASSERT_EQ(d.end_page(), 0);
  ASSERT_EQ(d.end_document(), 0);
  ASSERT_EQ(port.flush(0), 0);
  pcldec::result r = pcldec::decode(out);
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.pages.size(), 1u);
  const pcldec::page &pg = r.pages[0];
  ASSERT_EQ(pg.contone, 4);
  // the label's lines 0 to 1048 are the page's lines 150 to 1198
  ASSERT_EQ(pg.pixels.size(), 1049u);
  EXPECT_EQ(pg.pixels.rbegin()->first, 1048);
  for (const auto &[k, px] : pg.pixels) {
    const int y = 150 + k;
    ASSERT_EQ(px.size(), 160u);
    for (uint32_t x = 0; x < 40; ++x)
      for (int c = 0; c < 4; ++c) {
        int want = y < 300 ? value(y)(c, x) : 0;
        if (static_cast<int>(x % 5) == c) want = std::max(want, 2);
        ASSERT_EQ(px[x * 4 + c], want) << "line " << y << " pixel " << x << " byte " << c;
      }
  }
}

TEST_F(hp_label, device_data_stream_is_exact) {
  // three channels: RGB complements; a line of 100 pixels on a page of 120
  records("OJ8600", 3, 0, 300, 120, 3);
  doc.device_data = 1;
  hp_class d;
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  ASSERT_EQ(d.begin_page(&page, &ch), 0);
  auto rgb = [](int c, uint32_t x) { return static_cast<int>(x) * 2 + c; };
  ASSERT_EQ(line(d, 100, rgb), 0);
  ASSERT_EQ(d.print_empty_line(), 0);
  ASSERT_EQ(line(d, 130, rgb), 0);  // longer than the page: cut at its width
  ASSERT_EQ(d.end_page(), 0);
  ASSERT_EQ(d.end_document(), 0);
  ASSERT_EQ(port.flush(0), 0);
  std::string want = "PAGEINFO:Width=120,Height=3,XRes=300,YRes=300\nSTARTRGB\n";
  for (uint32_t x = 0; x < 100; ++x)
    for (int c = 0; c < 3; ++c) want += static_cast<char>(~rgb(c, x));
  want += std::string(60, '\xff');
  want += std::string(360, '\xff');
  for (uint32_t x = 0; x < 120; ++x)
    for (int c = 0; c < 3; ++c) want += static_cast<char>(~rgb(c, x));
  EXPECT_EQ(out, want);

  // four channels: CMYK bytes as they come, in the raster size the job announced; a page
  // that ends early is filled up to the height of its header
  out.clear();
  records("OJ8600", 4, 0, 300, 120, 3);
  doc.device_data = 1;
  hp_class e;
  ASSERT_EQ(e.begin_document(&port, &doc), 0);
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(e.begin_page(&page, &ch), 0);
    e.set_raster_size(5, 2);
    ASSERT_EQ(line(e, 4, [](int c, uint32_t x) { return 16 * c + static_cast<int>(x); }), 0);
    if (p == 0) {
      ASSERT_EQ(line(e, 5, [](int, uint32_t) { return 0xAB; }), 0);
    }
    ASSERT_EQ(e.end_page(), 0);
  }
  ASSERT_EQ(e.end_document(), 0);
  ASSERT_EQ(port.flush(0), 0);
  const std::string head = "PAGEINFO:Width=5,Height=2,XRes=300,YRes=300\nSTARTCMYK\n";
  std::string first;
  for (uint32_t x = 0; x < 4; ++x)
    for (int c = 0; c < 4; ++c) first += static_cast<char>(16 * c + x);
  first += std::string(4, '\0');
  EXPECT_EQ(out, head + first + std::string(20, '\xab') + head + first + std::string(20, '\0'));

  // dithered lines: every pixel's ink from its dot level, not the bytes that pack the dots
  // (one bit a pixel; two bits a pixel with levels of 0, 33, 67 and 100 %)
  struct {
    uint8_t bits, levels;
    uint8_t packed;        // the first byte of channel 0's line, the others 0
    const char *first4;    // the inks of the first four pixels of channel 0
  } dithered[] = {{1, 2, 0xA0, "\xff\x00\xff\x00"}, {2, 4, 0x1B, "\x00\x54\xab\xff"}};
  for (const auto &t : dithered) {
    SCOPED_TRACE(t.bits);
    out.clear();
    records("OJ8600", 4, 0, 300, 8, 1);
    doc.device_data = 1;
    for (int c = 0; c < 4; ++c) {
      channelinfo_entry &e = ch.channel[c];
      e.bits = t.bits, e.level_count = t.levels;
      for (int l = 0; l < t.levels; ++l)
        e.level_numbers[l] = static_cast<uint8_t>(l), e.level_values[l] = static_cast<uint8_t>((l * 200 + t.levels - 1) / (2 * (t.levels - 1)));
    }
    hp_class g;
    ASSERT_EQ(g.begin_document(&port, &doc), 0);
    ASSERT_EQ(g.begin_page(&page, &ch), 0);
    ASSERT_EQ(line(g, t.bits, [&](int c, uint32_t x) { return c == 0 && x == 0 ? t.packed : 0; }), 0);
    ASSERT_EQ(g.end_page(), 0);
    ASSERT_EQ(port.flush(0), 0);
    const std::string pixels = out.substr(out.find("STARTCMYK\n") + 10);
    ASSERT_EQ(pixels.size(), 32u);  // 8 pixels of 4 bytes
    std::string channel0;
    for (int x = 0; x < 4; ++x) channel0 += pixels[static_cast<size_t>(x) * 4];
    EXPECT_EQ(channel0, std::string(t.first4, 4));
    EXPECT_EQ(pixels.substr(16), std::string(16, '\0'));
  }

  // a line past the height that the header announced is refused
  out.clear();
  records("OJ8600", 3, 0, 300, 8, 1);
  doc.device_data = 1;
  hp_class f;
  ASSERT_EQ(f.begin_document(&port, &doc), 0);
  ASSERT_EQ(f.begin_page(&page, &ch), 0);
  ASSERT_EQ(f.print_empty_line(), 0);
  EXPECT_EQ(f.print_empty_line(), RES_BAD_DATA);
  EXPECT_TRUE(has(log_text(), "beyond the page height 1")) << log_text();
}

}  // namespace
