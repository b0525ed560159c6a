// test-labels: driver
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/raster/printer_class.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// A driver that records what the base hands it.
class probe_driver : public printer_class {
 public:
  // Holds copies, not pointers into the pass, so a test can compare the lines after print_line has
  // returned.
  struct seen {
    int parity;
    std::vector<std::vector<uint8_t>> channel_bytes;
    uint8_t bits0;
  };
  std::vector<seen> lines;
  std::vector<int> empty_parities;
  int32_t answer = 0;
  bool overrun_in_page_start = false;

  int32_t driver_control() override { return not_supported(); }
  // Both values set here must reach the caller's channelinfo through begin_page. The 4096 bytes
  // exceed the 2048-byte command buffer, so buffers refuses them, while answer stays 0 and leaves
  // the base to notice the overrun.
  int32_t driver_page_start() override {
    channels.black_code = 7;
    channels.driver_flag = 3;
    if (overrun_in_page_start) {
      uint8_t big[4096] = {};
      buffers(big, sizeof big);
    }
    return answer;
  }
  // Runs once for each sub-line, so one print_line may add several entries. Only plane 0 of each
  // channel is kept, and the bits value of channel 0 alone.
  int32_t driver_print_line() override {
    seen s{parity, {}, line->channel[0].info.bits};
    for (int c = 0; c < line->numchannels; ++c) {
      const z_pass_channel &z = line->channel[c];
      s.channel_bytes.emplace_back(z.plane_data[0], z.plane_data[0] + z.plane_length[0]);
    }
    lines.push_back(s);
    return 0;
  }
  int32_t driver_print_empty_line() override {
    empty_parities.push_back(parity);
    return 0;
  }
  int32_t driver_document_start() override {
    buffers("START", 5);
    return write_buffer(0);
  }
  using printer_class::command_length;
  int ratio_y() const { return y_ratio; }
  int ratio_x() const { return x_ratio; }
};

// Appends by length, so zero bytes in printer data are kept.
int32_t collect(const void *data, uint32_t length, void *user) {
  auto *out = static_cast<std::string *>(user);
  out->append(static_cast<const char *>(data), length);
  return 0;
}

class driver_base : public orvtest::machine_test {
 protected:
  // The base fixture is set up first. The structures are plain data and start as zeros, so a test
  // sets just the fields it needs; a zero dither resolution, for one, means the printer's own.
  void SetUp() override {
    orvtest::machine_test::SetUp();
    ASSERT_EQ(port.open_callback(collect, &out), 0);
    memset(&doc, 0, sizeof doc);
    memset(&page, 0, sizeof page);
    memset(&ch, 0, sizeof ch);
    page.printer_line_width = 64;
  }
  // Closing the port hands any bytes still cached to collect, which needs out alive, so it happens
  // here before the fixture is torn down.
  void TearDown() override {
    port.close();
    orvtest::machine_test::TearDown();
  }
  // The ratios come from the printer's resolution divided by the dithering one: 1440 over 720
  // gives 2 sub-lines.
  void set_dpi(int px, int py, int dx, int dy) {
    page.printer_dpi_x = px, page.printer_dpi_y = py, page.dither_dpi_x = dx, page.dither_dpi_y = dy;
  }
  port_class port;
  std::string out;
  docinfo doc;
  pageinfo page;
  channelinfo ch;
};

TEST_F(driver_base, document_and_records_reach_the_driver) {
  probe_driver d;
  EXPECT_EQ(d.begin_document(&port, &doc), 0);
  set_dpi(600, 600, 400, 400);  // 1.5 is no whole ratio: no split
  ch.numchannels = 1;
  EXPECT_EQ(d.begin_page(&page, &ch), 0);
  EXPECT_EQ(d.ratio_x(), 1);
  EXPECT_EQ(d.ratio_y(), 1);
  EXPECT_EQ(ch.black_code, 7);  // copied back for the ink statistics
  EXPECT_EQ(ch.driver_flag, 3);
  uint8_t data[3] = {1, 2, 3};
  z_pass z{};
  z.numchannels = 1;
  z.channel[0].info.planes = 1;
  z.channel[0].length = 3;
  z.channel[0].data = data;
  EXPECT_EQ(d.print_line(&z), 0);
  ASSERT_EQ(d.lines.size(), 1u);
  EXPECT_EQ(d.lines[0].parity, 1);
  EXPECT_EQ(d.lines[0].channel_bytes[0], std::vector<uint8_t>({1, 2, 3}));
  EXPECT_EQ(d.print_empty_line(), 0);
  EXPECT_EQ(d.empty_parities.size(), 1u);
  EXPECT_EQ(d.end_page(), 0);
  EXPECT_EQ(out, "START");  // flushed at page end
  EXPECT_EQ(d.end_document(), 0);
  uint8_t *abort = nullptr;
  uint32_t n = 1;
  EXPECT_EQ(d.driver_get_abort_sequence(&abort, &n), -8);
  uint32_t trailing = 9;
  EXPECT_EQ(d.driver_exit_sequence(nullptr, 0, &trailing), 0);
  EXPECT_EQ(trailing, 0u);
}

TEST_F(driver_base, maintenance_without_functions_answers_not_supported) {
  probe_driver d;
  controlinfo c{};
  c.control_number = 4;
  EXPECT_EQ(d.begin_control(&port, &doc, &c), 0);
  // The -8 comes from not_supported in probe_driver, and printer_control passes it on.
  EXPECT_EQ(d.printer_control(nullptr), -8);
  EXPECT_EQ(d.end_control(), 0);
  printer_class plain;  // the base itself answers 0
  EXPECT_EQ(plain.begin_control(&port, &doc, &c), 0);
  EXPECT_EQ(plain.printer_control(nullptr), 0);
  EXPECT_EQ(plain.end_control(), 0);
}

TEST_F(driver_base, command_buffer_rules_and_sticky_overrun) {
  printer_class d;
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  d.buffers("abc", 3);
  // Asking for fewer bytes than the buffer has keeps the same memory but empties it: the 3 bytes
  // of abc are gone, and 2043 more leave 2048 - 2043 = 5 free.
  ASSERT_EQ(d.alloc_command_buffer(1000), 0);  // the 2048 bytes are kept
  const uint8_t *kept = d.command_data();
  EXPECT_EQ(d.command_length(), 0u);
  std::vector<uint8_t> fill(2043, 'x');
  d.buffers(fill.data(), 2043);
  EXPECT_EQ(d.command_data(), kept);
  EXPECT_EQ(d.command_overrun(), 0);
  d.buffers("0123456789", 10);  // 5 free: refused whole
  EXPECT_EQ(d.command_length(), 2043u);
  EXPECT_NE(log_text().find("printer::buffers: buffer overrun"), std::string::npos);
  EXPECT_EQ(d.command_overrun(), 1);
  // A single byte still fits and is taken, yet the overrun mark stays set until the next
  // begin_document.
  d.put_byte('1');
  EXPECT_EQ(d.command_length(), 2044u);
  // the cut command is not sent, and the document reports the loss
  EXPECT_EQ(d.write_buffer(0), -999);
  EXPECT_NE(log_text().find("printer::write_buffer: buffer overrun"), std::string::npos);
  EXPECT_EQ(d.end_document(), -999);
  // Without the flush an empty out could just mean that the bytes were still in the port's cache.
  port.flush(0);
  EXPECT_EQ(out, "");
  // a new document starts clean
  EXPECT_EQ(d.begin_document(&port, &doc), 0);
  EXPECT_EQ(d.command_overrun(), 0);
  EXPECT_EQ(d.end_document(), 0);
}

// driver_page_start itself returns 0, so the -999 comes from the overrun mark, which the base
// checks after the driver's operation. The mark is sticky, hence end_page fails too.
TEST_F(driver_base, overrun_inside_a_driver_operation_is_its_result) {
  probe_driver d;
  d.overrun_in_page_start = true;
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  set_dpi(360, 360, 360, 360);
  EXPECT_EQ(d.begin_page(&page, &ch), -999);
  EXPECT_EQ(d.end_page(), -999);
}

TEST_F(driver_base, double_y_resolution_gives_two_sub_lines) {
  probe_driver d;
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  set_dpi(720, 1440, 720, 720);
  ch.numchannels = 1;
  ch.channel[0].pass_mode = 1;
  ASSERT_EQ(d.begin_page(&page, &ch), 0);
  EXPECT_EQ(d.ratio_y(), 2);
  // Traced for the first line: 0xA0 is 1010, dots at pixels 0 and 2; 0xC0 is 1100, dots at pixels
  // 0 and 1. Pixel 0 with level 2 is in both, and the two level-1 pixels take turns, the first
  // going to the second sub-line.
  uint8_t levels[4] = {2, 1, 1, 0};
  z_pass z{};
  z.numchannels = 1;
  z.channel[0].length = 4;
  z.channel[0].data = levels;
  ASSERT_EQ(d.print_line(&z), 0);
  ASSERT_EQ(d.lines.size(), 2u);
  EXPECT_EQ(d.lines[0].parity, 1);
  EXPECT_EQ(d.lines[1].parity, 0);
  EXPECT_EQ(d.lines[0].bits0, 1);
  // a level of 2 puts a dot in both sub-lines, a level of 1 in the rotating one
  EXPECT_EQ(d.lines[0].channel_bytes[0], std::vector<uint8_t>({0xA0}));
  EXPECT_EQ(d.lines[1].channel_bytes[0], std::vector<uint8_t>({0xC0}));
  // the next line starts its distribution one sub-line further
  ASSERT_EQ(d.print_line(&z), 0);
  EXPECT_EQ(d.lines[2].channel_bytes[0], std::vector<uint8_t>({0xC0}));
  EXPECT_EQ(d.lines[3].channel_bytes[0], std::vector<uint8_t>({0xA0}));
  ASSERT_EQ(d.print_empty_line(), 0);
  EXPECT_EQ(d.empty_parities, std::vector<int>({1, 0}));
  EXPECT_EQ(d.end_page(), 0);
  EXPECT_EQ(d.end_document(), 0);
}

TEST_F(driver_base, resolution_ratios_beyond_the_sub_line_buffers_are_refused) {
  probe_driver d;
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  // 5760 / 180 = 32. The refused page leaves the document usable, as the next begin_page shows.
  set_dpi(720, 5760, 720, 180);  // 32 sub-lines
  ch.numchannels = 1;
  EXPECT_EQ(d.begin_page(&page, &ch), -999);
  set_dpi(720, 720, 0, 0);  // no dithering resolution: the printer's own
  EXPECT_EQ(d.begin_page(&page, &ch), 0);
  EXPECT_EQ(d.ratio_y(), 1);
  d.end_page();
  d.end_document();
}

TEST_F(driver_base, pass_modes_two_and_four) {
  probe_driver d;
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  set_dpi(1440, 1440, 720, 720);
  ch.numchannels = 2;
  ch.channel[0].pass_mode = 4;
  ch.channel[1].pass_mode = 2;
  ASSERT_EQ(d.begin_page(&page, &ch), 0);
  uint8_t four[1] = {0x41};        // a large and a small dot
  uint8_t two[2] = {0x11, 0x01};   // low nibble on even, high nibble on odd sub-lines
  z_pass z{};
  z.numchannels = 2;
  z.channel[0].length = 1;
  z.channel[0].data = four;
  z.channel[1].length = 2;
  z.channel[1].data = two;
  ASSERT_EQ(d.print_line(&z), 0);
  ASSERT_EQ(d.lines.size(), 2u);
  // 1440 over 720 gives a ratio of 2 on both axes. Channel 0 comes out with a bits value of 2:
  // taken in pairs of bits, 0xC0 is 3, 0, 0, 0 and 0x40 is 1, 0, 0, 0.
  EXPECT_EQ(d.lines[0].bits0, 2);
  EXPECT_EQ(d.lines[0].channel_bytes[0], std::vector<uint8_t>({0xC0}));
  EXPECT_EQ(d.lines[1].channel_bytes[0], std::vector<uint8_t>({0x40}));
  // channel 1 starts at sub-line (counter 1 + index 1) mod 2 = 0: the first pixel's
  // nibbles fill both sub-lines, the second pixel's low nibble waits for sub-line 0
  EXPECT_EQ(d.lines[0].channel_bytes[1], std::vector<uint8_t>({0xC0}));
  EXPECT_EQ(d.lines[1].channel_bytes[1], std::vector<uint8_t>({0x80}));
  EXPECT_EQ(d.end_page(), 0);
  d.end_document();
}

TEST_F(driver_base, dump_files) {
  std::string dump = install_dir() + "/dump";
  // The explicit length of 9 keeps the zero byte inside the string; a plain literal would end
  // there. It also checks that the file is read and sent as binary.
  orvtest::write_file(dump + "/clean.prn", std::string("\x1b@CLEAN\0\x01", 9));
  probe_driver d;
  ASSERT_EQ(d.begin_document(&port, &doc), 0);
  // Drops whatever begin_document has sent, so out can be compared with the file's bytes alone.
  out.clear();
  uint8_t *buf = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(d.get_dump_file("clean", &buf, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), std::string("\x1b@CLEAN\0\x01", 9));
  d.free_dump_buffer(buf);
  EXPECT_EQ(d.send_dump_file("clean"), 0);
  EXPECT_EQ(out, std::string("\x1b@CLEAN\0\x01", 9));
  EXPECT_EQ(d.get_dump_file("missing", &buf, &n), -5);
  std::string log = log_text();
  EXPECT_NE(log.find("printer::get_dump_file: file not found\r\n" + dump + "/missing.prn\r\n"), std::string::npos);
  // a name may not leave the folder
  orvtest::write_file(install_dir() + "/secret.prn", "x");
  // secret.prn was just written one level above the dump folder, so -5 must come from the name,
  // not from a missing file.
  EXPECT_EQ(d.get_dump_file("../secret", &buf, &n), -5);
  EXPECT_EQ(d.send_dump_file("../secret"), -5);
  d.end_document();
}

}  // namespace
