// test-labels: driver selphy
// The SELPHY driver: header and the three planes of a page (mean at 600 dpi, dither,
// sharpening), and the status handshake against the scripted printer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/drivers/selphy_class.h"
#include "core/os/core.h"
#include "tools/selphysim/selphy_sim.h"
#include "tools/testsupport/machine_fixture.h"

namespace {

// Port callback: user must be the string given to open_callback, and the blocks are appended in
// the order they arrive.
int32_t collect(const void *data, uint32_t length, void *user) {
  static_cast<std::string *>(user)->append(static_cast<const char *>(data), length);
  return 0;
}

// value of (y, channel, x); -1 for the whole line: 1 = empty line
using sample_source = std::function<int(int y, int c, int x)>;

// The byte expected for a value between 0 and maximum: it is scaled to 16 bits, raised by the
// table entry for its position and cut to the high byte. 100 of 255 becomes 25700, which is 100 x
// 256 + 100, so an entry of 156 or more turns 100 into 101.
uint8_t dithered(int64_t v, int maximum, int x, int y) {
  int64_t w = maximum == 0xFFFF ? v : v * 65535 / maximum;
  int64_t b = (w + selphy_class::dither_table[y & 7][x & 7]) >> 8;
  // Full scale is 65535, and adding even 1 carries into 256, so the result is held at 255.
  return static_cast<uint8_t>(b > 255 ? 255 : b);
}

// Tests adjust the records made by SetUp() and send one page through run(). Those that print
// several times swap a new driver into d first, so each run starts without the state of the last.
class selphy : public orvtest::machine_test {
 protected:
  void SetUp() override {
    orvtest::machine_test::SetUp();
    memset(&doc, 0, sizeof doc);
    memset(&page, 0, sizeof page);
    memset(&ch, 0, sizeof ch);
    strcpy(doc.module, "SELPHY");
    strcpy(doc.printer_id, "CP1500");
    // The headers expected below carry 3, the low byte of this value, as their size code.
    page.size_params[0] = 0x103;
    resolution(300, 40, 20);
    ch.numchannels = 3;
    for (int c = 0; c < 3; ++c) ch.channel[c].bits = 8, ch.channel[c].planes = 1;
    d.set_timing({200, 20, 400});
  }
  void resolution(int dpi, int w, int h) {
    page.printer_dpi_x = page.printer_dpi_y = page.dither_dpi_x = page.dither_dpi_y = dpi;
    page.printer_line_width = w;
    page.printer_page_height = h;
  }
  // One page of lines from source with n pixels; the port is the callback or fd.
  int32_t run(int lines, int n, const sample_source &source, int fd = -1) {
    port_class port;
    // Without a descriptor the output is collected in out. -100 marks a port that did not open and
    // is a result no test expects.
    if ((fd >= 0 ? port.open_device(fd) : port.open_callback(collect, &out)) != 0) return -100;
    int32_t r = d.begin_document(&port, &doc);
    const int bytes = ch.channel[0].bits == 16 ? 2 : 1;
    if (r == 0) r = d.begin_page(&page, &ch);
    std::vector<std::vector<uint8_t>> data(3);
    for (int y = 0; y < lines && r == 0; ++y) {
      if (source(y, -1, 0)) {
        r = d.print_empty_line();
        continue;
      }
      z_pass z{};
      z.numchannels = 3;
      for (int c = 0; c < 3; ++c) {
        // n is the number of pixels sent and may differ from the page's line width.
        data[c].assign(static_cast<size_t>(n) * bytes, 0);
        for (int x = 0; x < n; ++x) {
          uint16_t v = static_cast<uint16_t>(source(y, c, x));
          // 16-bit samples are stored in the machine's own byte order.
          if (bytes == 2) memcpy(&data[c][2 * x], &v, 2);
          else data[c][x] = static_cast<uint8_t>(v);
        }
        z.channel[c].info = ch.channel[c];
        z.channel[c].length = static_cast<uint32_t>(data[c].size());
        z.channel[c].data = data[c].data();
      }
      r = d.print_line(&z);
    }
    // A page is ended only if all went well, but the document is ended and the port closed in
    // every case. The port closes last because the driver still needs it in end_document(), and
    // the first error is the one returned.
    if (r == 0) r = d.end_page();
    int32_t e = d.end_document();
    if (r == 0) r = e;
    e = port.close();
    return r ? r : e;
  }
  static std::string header(int size_code, uint32_t w, uint32_t h) {
    // The length is given explicitly because the literal contains zero bytes, at which a plain
    // conversion would stop. The pieces add up to 4 + 10 + 4 + 1 + 4 + 1 + 8 = 32 bytes.
    std::string s("\x0f\x00\x00\x40", 4);
    s += std::string(10, '\0') + std::string("\x01\x00\x01\x00", 4) + char(size_code) + std::string(4, '\0') + "\x01";
    // Width and height go out lowest byte first: 40 becomes 28 00 00 00 in hexadecimal.
    for (uint32_t v : {w, h})
      for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
  }

  selphy_class d;
  docinfo doc;
  pageinfo page;
  channelinfo ch;
  std::string out;
};

TEST_F(selphy, planes_at_300_dpi_without_margins) {
  // a uniform value per channel (values not multiples of 256 after scaling vary with
  // the dither position); line 3 empty, so its row is 0 in every plane
  const int value[3] = {100, 255, 0};
  ASSERT_EQ(run(20, 40, [&](int y, int c, int) { return c < 0 ? y == 3 : value[c]; }), 0);
  ASSERT_EQ(out.size(), 32u + 3 * 40 * 20);
  EXPECT_EQ(out.substr(0, 32), header(3, 40, 20));
  EXPECT_EQ(d.info().maximum, 255);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) {
        uint8_t want = y == 3 ? 0 : dithered(value[p], 255, x, y);
        ASSERT_EQ(static_cast<uint8_t>(out[32 + (p * 20 + y) * 40 + x]), want) << p << " " << y << " " << x;
      }
  // 100 x 65535 / 255 = 25700 is not a multiple of 256: the dither shows
  EXPECT_NE(out[32], out[33]);
}

TEST_F(selphy, mean_of_four_at_600_dpi_with_margins) {
  // 600 dpi: 0.05 inch margins add 60 dots to each span before halving
  resolution(600, 40, 20);
  page.min_margin_left = page.min_margin_right = page.min_margin_top = page.min_margin_bottom = 50;
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    // The callback appends, so the 8-bit page must go before the 16-bit one is compared.
    out.clear();
    for (int c = 0; c < 3; ++c) ch.channel[c].bits = static_cast<uint8_t>(bits);
    selphy_class fresh;
    fresh.set_timing({200, 20, 400});
    std::swap(d, fresh);
    // 257 spreads 8-bit values over 16 bits, as 255 x 257 = 65535. The largest sample here is 249
    // x 257 = 63993.
    const int scale = bits == 16 ? 257 : 1;
    auto source = [&](int y, int c, int x) { return c < 0 ? 0 : ((x * 13 + y * 5 + c * 40) % 250) * scale; };
    ASSERT_EQ(run(20, 40, source), 0);
    // This gives a plane of 50 x 40 with the 20 x 10 image inside; each 30-dot margin is halved to
    // 15.
    const int W = (40 + 60) / 2, H = (20 + 60) / 2, left = 15, top = 15;
    ASSERT_EQ(out.substr(0, 32), header(3, W, H));
    ASSERT_EQ(out.size(), 32u + 3 * W * H);
    // Four 8-bit samples are summed undivided, up to 4 x 255 = 1020. 16-bit samples are divided on
    // the way and stay within 0xFFFF.
    EXPECT_EQ(d.info().maximum, bits == 16 ? 0xFFFF : 1020);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          int64_t v = 0;
          int sy = y - top, sx = x - left;
          if (sy >= 0 && sy < 10 && sx >= 0 && sx < 20) {
            for (int k = 0; k < 2; ++k) {
              int a = source(2 * sy + k, p, 2 * sx), b = source(2 * sy + k, p, 2 * sx + 1);
              // Each pair is shifted before the two rows are added, and this order affects
              // rounding: two pair sums of 3 give 0 + 0, whereas their total of 6 would give 1.
              v += bits == 16 ? (a + b) >> 2 : a + b;
            }
          }
          ASSERT_EQ(static_cast<uint8_t>(out[32 + (p * H + y) * W + x]), dithered(v, d.info().maximum, x, y))
              << p << " " << y << " " << x;
        }
  }
}

TEST_F(selphy, sharpening_lifts_a_bright_dot) {
  // strength 8: v + (8 (v - m)) >> 4; a dot of 200 on 100 gives 250, its neighbours
  // 100 + (8 (100 - 112)) >> 4 = 94; the border is left as it is
  resolution(300, 5, 5);
  page.setting_values[4][0] = 1, page.setting_values[4][2] = 0x108;
  ASSERT_EQ(run(5, 5, [](int y, int c, int x) { return c < 0 ? 0 : (y == 2 && x == 2) ? 200 : 100; }), 0);
  EXPECT_EQ(d.info().sharpen, 8);
  auto at = [&](int x, int y) { return static_cast<uint8_t>(out[32 + y * 5 + x]); };
  // The numbers fit an m that is the mean of the eight neighbours without the dot itself: 100
  // around the bright dot, and (200 + 7 x 100) / 8 = 112, rounded down, around the dot beside it.
  EXPECT_EQ(at(2, 2), dithered(250, 255, 2, 2));
  EXPECT_EQ(at(1, 1), dithered(94, 255, 1, 1));
  EXPECT_EQ(at(0, 0), dithered(100, 255, 0, 0));
}

// The driver on one end of a socket pair, the scripted printer on the other.
struct scripted_printer {
  // The driver uses the first end and the printer the second. -1 means closed, which lets finish()
  // run twice.
  int fds[2] = {-1, -1};
  // Written by the printer's thread, so read it only after finish() has joined that thread.
  selphysim::result result;
  std::thread thread;
  explicit scripted_printer(const std::string &script) {
    std::vector<selphysim::step> steps;
    std::string error;
    EXPECT_EQ(selphysim::parse_script(script, &steps, &error), 0) << error;
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // The steps are captured by copy because the local vector ends with the constructor, while the
    // thread runs on.
    thread = std::thread([this, steps] { selphysim::run(fds[1], steps, &result); });
  }
  // ends the printer once the driver has let go of its end
  void finish() {
    // The driver's end closes before the join, so a printer still waiting for data sees the end of
    // the stream instead of blocking the join.
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
    if (thread.joinable()) thread.join();
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  // Covers a failed assertion that leaves the test early: destroying a thread that is still
  // joinable would terminate the program.
  ~scripted_printer() { finish(); }
};

TEST_F(selphy, status_handshake) {
  const int page_bytes = 32 + 3 * 40 * 20;
  // The page is 2432 bytes. This step separates the states before the page from those that follow
  // it.
  const std::string after = "after " + std::to_string(page_bytes) + "\n";
  struct {
    const char *what;
    std::string script;
    int32_t result;
    std::string stderr_text;
  } cases[] = {
      {"ready, busy, ready", "ready\n" + after + "busy\nbusy\nready\n", 0, ""},
      {"a 4d61 block is skipped", "status 34 64 36 31 00 00 00 00 00 00 00 00\nready\n" + after + "busy\nready\n", 0, ""},
      {"paper out, then loaded", "paper-out\nsleep 50\nready\n" + after + "busy\nready\n", 0, "ERROR: Paper out\n"},
      {"jam at the end", "ready\n" + after + "busy\njam\nsleep 50\nready\n", 0, "ERROR: paper jam\n"},
      {"silent printer", "silent\n", -2, ""},
      {"silent after the page", "ready\n" + after + "silent\n", -2, ""},
      {"busy for ever", "busy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\nbusy\n",
       -2, ""},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    out.clear();
    selphy_class fresh;
    fresh.set_timing({200, 20, 400});
    std::swap(d, fresh);
    scripted_printer printer(c.script);
    testing::internal::CaptureStderr();
    int32_t r = run(20, 40, [](int, int ch_, int) { return ch_ < 0 ? 0 : 77; }, printer.fds[0]);
    std::string err = testing::internal::GetCapturedStderr();
    // Must come before printer.result is read below.
    printer.finish();
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(err, c.stderr_text);
    if (c.result == 0) {
      ASSERT_EQ(printer.result.received.size(), static_cast<size_t>(page_bytes));
      EXPECT_EQ(std::string(printer.result.received.begin(), printer.result.received.begin() + 32), header(3, 40, 20));
    }
    // A printer that never reports ready must not be sent even the header.
    if (std::string(c.what) == "silent printer") {
      EXPECT_TRUE(printer.result.received.empty());
    }
  }
}

TEST_F(selphy, an_image_beyond_the_allocator_is_refused) {
  // 30000 x 30000 dots of three 16-bit sums: 5.4 GB, which must not wrap to a small block
  resolution(300, 30000, 30000);
  // 30000 x 30000 x 3 x 2 bytes cut to 32 bits would be about 1.1 GB, a size that might well be
  // granted. The single line in the source is enough, since the refusal comes before any output.
  EXPECT_EQ(run(1, 40, [](int, int c, int) { return c < 0 ? 0 : 1; }), -4);
  EXPECT_TRUE(out.empty());
}

TEST(selphy_script, bad_lines_are_named) {
  std::vector<selphysim::step> steps;
  std::string error;
  // Lines count from 1, and the valid first line shows that the number is that of the bad line.
  EXPECT_EQ(selphysim::parse_script("ready\nstatus 01 02\n", &steps, &error), -1);
  EXPECT_EQ(error, "line 2: a status needs 12 hexadecimal bytes");
  EXPECT_EQ(selphysim::parse_script("wobble\n", &steps, &error), -1);
  EXPECT_EQ(error, "line 1: unknown step \"wobble\"");
}

}  // namespace
