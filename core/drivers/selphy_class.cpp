// The SELPHY photo printer driver: page buffer, mean, sharpening, dither, status.
#include "core/drivers/selphy_class.h"

#include <cstdio>
#include <cstring>

#include "core/os/core.h"
#include "core/os/results.h"

// Offsets that dump_image adds before dropping the low 8 bits, repeated every 8 dots both ways. A
// 16-bit value of 32800 is 32 above level 128, so it becomes 129 where the offset is at least 224
// and 128 elsewhere.
const uint8_t selphy_class::dither_table[8][8] = {
    {87, 222, 121, 247, 96, 230, 129, 251}, {154, 20, 188, 54, 163, 29, 197, 62},
    {104, 239, 71, 205, 112, 243, 79, 213}, {171, 37, 137, 4, 179, 45, 146, 12},
    {100, 234, 133, 251, 91, 226, 125, 247}, {167, 33, 201, 66, 158, 25, 193, 58},
    {117, 243, 83, 217, 108, 239, 75, 209}, {183, 50, 150, 16, 175, 41, 142, 8},
};

namespace {

const int32_t STATUS_SIZE = 12;
const int32_t READ_RETRIES = 3;

// Stores the lowest byte first whatever the host's byte order: 1248 becomes E0 04 00 00.
void put_le32(uint8_t *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The reported values start at -1, which no real status has, so the first status always counts as
// new.
selphy_class::selphy_class()
    : timing{5000, 3000, 600000}, image(nullptr), lines_received(0), state(0), flags(0), reported_state(-1), reported_flags(-1) {
  memset(&selphy, 0, sizeof selphy);
}

selphy_class::~selphy_class() { free_image(); }

int32_t selphy_class::driver_control() { return not_supported(); }

int32_t selphy_class::driver_get_abort_sequence(uint8_t **block, uint32_t *length) {
  if (block) *block = nullptr;
  if (length) *length = 0;
  return not_supported();
}

// The null pointer also tells driver_print_line and driver_page_end that there is no page to work
// on.
void selphy_class::free_image() {
  if (image) g_support->memfree(image);
  image = nullptr;
}

// Works out the full image, margins included, and allocates it zeroed. The caller frees an earlier
// image first, since the pointer is simply overwritten.
int32_t selphy_class::setup_printer_info() {
  selphy_info &s = selphy;
  memset(&s, 0, sizeof s);
  s.size_code = page.size_params[0] & 0xFF;
  s.input16 = channels.channel[0].bits == 16;
  const int64_t r = page.printer_dpi_x;
  // Data at 600 by 600 dpi is halved both ways, so one image pixel gathers a square of four dots.
  s.half_resolution = page.printer_dpi_x == 600 && page.printer_dpi_y == 600;
  const int64_t unit = s.half_resolution ? 2000 : 1000;
  // The larger unit halves the margin in the same division: 125 thousandths at 600 dpi give 37
  // pixels, against 38 at 300 dpi without halving.
  s.left = static_cast<int32_t>((r * page.min_margin_left + 500) / unit);
  s.top = static_cast<int32_t>((r * page.min_margin_top + 500) / unit);
  // Both margins are added to the printed width before halving: 250 thousandths at 600 dpi are 150
  // dots, and with a line of 2250 the image becomes 1200 wide.
  int64_t w = (r * (page.min_margin_left + page.min_margin_right) + 500) / 1000 + page.printer_line_width;
  int64_t h = (r * (page.min_margin_top + page.min_margin_bottom) + 500) / 1000 + page.printer_page_height;
  if (s.half_resolution) w >>= 1, h >>= 1;
  // The largest sum a pixel can reach. Halved 8-bit data adds four samples, 4 x 255 = 1020.
  s.maximum = s.input16 ? 0xFFFF : s.half_resolution ? 1020 : 255;
  // Setting 1 carries the sharpening strength; if it occurs more than once, the last entry wins.
  for (int i = 0; i < ACCESS_SETTINGS; ++i)
    if (page.setting_values[i][0] == 1) s.sharpen = page.setting_values[i][2] & 0xFF;
  // the image is held whole: refuse what the allocator cannot give rather than cut it
  const uint64_t bytes = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 6;
  // Six bytes a pixel are three 16-bit samples. Width and height are stored after this check, so a
  // refused page leaves them at 0.
  if (w <= 0 || h <= 0 || s.left < 0 || s.top < 0 || bytes > 0x7FFFFFFFu) {
    g_os->errormessage("selphy_class::setup_printer_info: image of %d x %d dots not possible", static_cast<int>(w),
                       static_cast<int>(h));
    return w <= 0 || h <= 0 || s.left < 0 || s.top < 0 ? RES_BAD_DATA : RES_NO_MEMORY;
  }
  s.width = static_cast<int32_t>(w);
  s.height = static_cast<int32_t>(h);
  image = static_cast<uint16_t *>(
      g_support->newmem(static_cast<uint32_t>(bytes), "selphy_class::setup_printer_info: bitmap_buffer"));
  if (!image) return RES_NO_MEMORY;
  // Lines are added onto the samples, so they must begin at zero; dots that never arrive keep that
  // value.
  memset(image, 0, bytes);
  return RES_OK;
}

// Reads a 12-byte status and turns it into state and flags. The result is 1 without a device,
// which the waiting loops take as nothing to wait for, and RES_END_OF_DATA on a short read.
int32_t selphy_class::get_status(int drain) {
  if (!port_has_device()) return 1;
  uint8_t block[STATUS_SIZE];
  port_timeout = timing.read_timeout;
  if (read_port(block, STATUS_SIZE) < STATUS_SIZE) {
    g_os->errormessage("selphy::get_status: could not read 12 bytes");
    state = 0;
    return RES_END_OF_DATA;
  }
  // A block beginning with the characters 4d61 is passed over and the next one is read in its
  // place.
  if (memcmp(block, "4d61", 4) == 0 && read_port(block, STATUS_SIZE) < STATUS_SIZE) {
    g_os->errormessage("selphy::get_status: could not read 12 bytes");
    state = 0;
    return RES_END_OF_DATA;
  }
  // Statuses may have queued up. Reading with no timeout until a short read leaves the newest one
  // in block, and the normal timeout is then restored.
  if (drain) {
    uint8_t next[STATUS_SIZE];
    port_timeout = 0;
    while (read_port(next, STATUS_SIZE) == STATUS_SIZE) memcpy(block, next, STATUS_SIZE);
    port_timeout = timing.read_timeout;
  }
  // Values above 1 are merged into state 2, and a nonzero error byte overrides any of them with
  // state 3.
  state = block[0] == 0 ? 0 : block[0] == 1 ? 1 : 2;
  flags = 0;
  if (block[2]) {
    state = 3;
    g_os->errormessage("selphy::get_status: error");
  }
  if (block[2] == 6) {
    flags |= SELPHY_CASSETTE_EMPTY;
    g_os->errormessage("selphy::get_status: ribbon_empty");
  }
  if (block[2] == 11) {
    flags |= SELPHY_PAPER_JAM;
    g_os->errormessage("selphy::get_status: paper jam");
  }
  // These two bits are set while all is well, so the flag is raised when one is missing: 0x11
  // raises neither, 0x01 reports paper out.
  if (!(block[6] & 0x10)) {
    flags |= SELPHY_PAPER_OUT;
    g_os->errormessage("selphy::get_status: paper out");
  }
  if (!(block[6] & 0x01)) {
    flags |= SELPHY_NO_CASSETTE;
    g_os->errormessage("selphy::get_status: ribbon out");
  }
  return RES_OK;
}

// Prints a message when the status differs from the last one reported, so polling does not repeat
// it. Changes back to normal are remembered too, which lets a returning error be printed again.
void selphy_class::report_error(int at_start) {
  if (state == reported_state && flags == reported_flags) return;
  reported_state = state;
  reported_flags = flags;
  if (state != 3) return;
  const char *text = nullptr;
  // One message at most is chosen: paper jam comes first, then the missing cassette, the empty
  // cassette and paper out.
  if (flags & (SELPHY_PAPER_JAM | SELPHY_NO_CASSETTE))
    text = flags & SELPHY_PAPER_JAM ? (at_start ? "ERROR: Paper jam\n" : "ERROR: paper jam\n")
                                    : (at_start ? "ERROR: Insert ink cassette\n" : "ERROR: insert ink cassette\n");
  else if (flags & (SELPHY_CASSETTE_EMPTY | SELPHY_PAPER_OUT))
    text = flags & SELPHY_CASSETTE_EMPTY ? (at_start ? "ERROR: Ink cassette empty\n" : "ERROR: ink cassette empty\n")
                                         : (at_start ? "ERROR: Paper out\n" : "ERROR: paper out\n");
  if (text) {
    fputs(text, stderr);
    fflush(stderr);
  }
}

// A printer that stops answering fails the page; one that stays busy fails it once the
// longest wait is over.
int32_t selphy_class::wait_ready() {
  int32_t retries = 0, waited = 0;
  for (;;) {
    int32_t r = get_status(1);
    if (r == RES_END_OF_DATA) {
      // Three failed reads are tolerated and the fourth ends the wait. The count covers the whole
      // wait and is not reset by a good answer.
      if (++retries <= READ_RETRIES) continue;
      g_os->errormessage("selphy_class::driver_page_start: the printer does not answer");
      return RES_TIMEOUT;
    }
    // The remaining result is 1, no device, and the page goes ahead without waiting.
    if (r != RES_OK) return RES_OK;
    report_error(1);
    if (state == 1) return RES_OK;
    if (waited >= timing.max_wait) {
      g_os->errormessage("selphy_class::driver_page_start: the printer did not become ready in %d s", waited / 1000);
      return RES_TIMEOUT;
    }
    g_os->sleep(timing.poll_sleep);
    // Counts milliseconds slept. Adding at least 1 makes the loop end even with a sleep time of
    // zero.
    waited += timing.poll_sleep > 0 ? timing.poll_sleep : 1;
  }
}

// Waits in two steps, because a printer still reporting ready just after the data was sent would
// look finished. Both steps share one waiting limit, and a missing device counts as success.
int32_t selphy_class::wait_done() {
  int32_t r = RES_OK, waited = 0;
  // first until the printer has taken the page and left the ready state
  while ((r = get_status(0)) == RES_OK && state == 1 && waited < timing.max_wait)
    waited += timing.read_timeout > 0 ? timing.read_timeout : 1;
  while (r == RES_OK) {
    r = get_status(1);
    if (r != RES_OK) break;
    report_error(0);
    if (state == 1) return RES_OK;
    if (waited >= timing.max_wait) {
      g_os->errormessage("selphy_class::driver_page_end: the printer did not finish in %d s", waited / 1000);
      return RES_TIMEOUT;
    }
    g_os->sleep(timing.poll_sleep);
    waited += timing.poll_sleep > 0 ? timing.poll_sleep : 1;
  }
  if (r == 1) return RES_OK;
  g_os->errormessage("selphy_class::driver_page_end: the printer does not answer");
  return RES_TIMEOUT;
}

// The image is allocated before the wait, so a page that cannot be held fails at once. The header
// goes out when the printer is ready, and the pixels follow at page end.
int32_t selphy_class::driver_page_start() {
  free_image();
  int32_t r = setup_printer_info();
  if (r != RES_OK) return r;
  lines_received = 0;
  // Forgetting the last report lets an error that persists from the previous page be printed
  // again.
  reported_state = reported_flags = -1;
  r = wait_ready();
  if (r != RES_OK) {
    free_image();
    return r;
  }
  uint8_t header[32] = {0x0F, 0x00, 0x00, 0x40};
  header[14] = 0x01;
  header[16] = 0x01;
  header[18] = static_cast<uint8_t>(selphy.size_code);
  header[23] = 0x01;
  // Width and height are those of the image after halving, and dump_image sends exactly that many
  // bytes per plane.
  put_le32(header + 24, static_cast<uint32_t>(selphy.width));
  put_le32(header + 28, static_cast<uint32_t>(selphy.height));
  reset_command_buffer();
  buffers(header, sizeof header);
  return write_buffer(0);
}

// Adds one raster line into the image at its margin offset. Lines and dots beyond the image are
// dropped without an error.
int32_t selphy_class::driver_print_line() {
  const selphy_info &s = selphy;
  const int32_t d = lines_received++;
  const int32_t row = s.top + (s.half_resolution ? d / 2 : d);
  if (!image || row >= s.height || !line) return RES_OK;
  uint16_t *out = image + static_cast<uint64_t>(row) * s.width * 3;
  for (int c = 0; c < 3 && c < line->numchannels; ++c) {
    const z_pass_channel &src = line->channel[c];
    if (!src.data) continue;
    const uint32_t n = src.length;
    if (!s.half_resolution && !s.input16) {
      for (uint32_t i = 0; i < n && s.left + static_cast<int64_t>(i) < s.width; ++i)
        out[(s.left + i) * 3 + c] = static_cast<uint16_t>(out[(s.left + i) * 3 + c] + src.data[i]);
    } else if (!s.half_resolution) {
      for (uint32_t i = 0; i < n / 2 && s.left + static_cast<int64_t>(i) < s.width; ++i) {
        uint16_t v;
        // memcpy reads the sample without requiring the byte data to be aligned for 16-bit access.
        memcpy(&v, src.data + 2 * i, 2);
        out[(s.left + i) * 3 + c] = static_cast<uint16_t>(out[(s.left + i) * 3 + c] + v);
      }
    } else if (!s.input16) {
      // Two neighbouring dots are added here and two more by the line that shares the row; an odd
      // last dot is left out.
      for (uint32_t i = 0; i < n / 2 && s.left + static_cast<int64_t>(i) < s.width; ++i)
        out[(s.left + i) * 3 + c] =
            static_cast<uint16_t>(out[(s.left + i) * 3 + c] + src.data[2 * i] + src.data[2 * i + 1]);
    } else {
      const uint32_t pixels = n / 2;
      for (uint32_t i = 0; i < pixels / 2 && s.left + static_cast<int64_t>(i) < s.width; ++i) {
        uint16_t a, b;
        memcpy(&a, src.data + 4 * i, 2);
        memcpy(&b, src.data + 4 * i + 2, 2);
        // A quarter of each pair keeps the total within 16 bits: two full samples give 32767 per
        // line and 65534 for both lines.
        out[(s.left + i) * 3 + c] = static_cast<uint16_t>(out[(s.left + i) * 3 + c] + ((a + b) >> 2));
      }
    }
  }
  return RES_OK;
}

int32_t selphy_class::driver_print_empty_line() {
  // The count must advance so that later lines land on the right row; the image already holds
  // zeros there.
  ++lines_received;
  return RES_OK;
}

// Sends the image as three complete planes, one channel after another, converting each row to 8
// bits on the way. The first write error stops both loops and the row buffer is still freed.
int32_t selphy_class::dump_image() {
  const selphy_info &s = selphy;
  uint8_t *row = static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(s.width), "selphy:dump_image(output)"));
  if (!row) return RES_NO_MEMORY;
  int32_t r = RES_OK;
  const int64_t stride = static_cast<int64_t>(s.width) * 3;
  for (int p = 0; p < 3 && r == RES_OK; ++p) {
    for (int32_t y = 0; y < s.height && r == RES_OK; ++y) {
      const uint16_t *at = image + y * stride + p;
      for (int32_t x = 0; x < s.width; ++x) {
        int64_t v = at[x * 3];
        // Edge pixels lack some of their eight neighbours and stay as they are. The neighbours
        // come from the image, not from sharpened output, so the order of the dots does not
        // matter.
        if (s.sharpen && x > 0 && y > 0 && x + 1 < s.width && y + 1 < s.height) {
          int64_t sum = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              if (dx || dy) sum += at[dy * stride + (x + dx) * 3];
          // Moves the value away from the neighbours' mean: with strength 8, value 100 and mean 80
          // it gains 8 x 20 / 16 = 10 and becomes 110.
          v = v + ((s.sharpen * (v - (sum >> 3))) >> 4);
          if (v < 0) v = 0;
          if (v > s.maximum) v = s.maximum;
        }
        // Stretches the range to 16 bits, so 510 out of 1020 becomes 32767.
        int64_t w = s.maximum == 0xFFFF ? v : v * 65535 / s.maximum;
        int64_t b = (w + dither_table[y & 7][x & 7]) >> 8;
        // Full scale plus any table offset reaches 256, so the upper limit is needed to keep it
        // from wrapping to 0.
        row[x] = static_cast<uint8_t>(b > 255 ? 255 : b < 0 ? 0 : b);
      }
      r = write_pass(0, row, static_cast<uint32_t>(s.width));
    }
  }
  g_support->memfree(row);
  return r;
}

// Sends, flushes and then waits, since wait_done expects the printer to have the complete page.
// The image is released whatever the outcome, and a second call without a new page start returns
// RES_BAD_DATA.
int32_t selphy_class::driver_page_end() {
  if (!image) return RES_BAD_DATA;
  int32_t r = dump_image();
  if (r == RES_OK) r = flush_pass(0);
  if (r == RES_OK) r = wait_done();
  free_image();
  return r;
}
