// The Epson driver: job and page framing, remote-mode settings, page format, exit and
// abort sequences and the ESC/P-R rows. The weave and the head passes are in
// epson_weave.cpp.
#include "core/drivers/epson_class.h"

#include <cstring>

#include "core/os/core.h"
#include "core/os/logfmt.h"

namespace {

const uint8_t ESC = 0x1B;

// The EJL command that takes the printer out of IEEE 1284.4 packet mode. It is sent at the start
// of a document above level 18, before remote mode from level 19 on, and when a job is aborted.
const uint8_t packet_mode_exit[27] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'E', 'J', 'L', ' ', '1', '2', '8', '4',
                                      '.',  '4',  0x0A, '@',  'E',  'J', 'L', ' ', ' ', ' ', ' ', ' ', 0x0A};
const uint8_t reset_twice[4] = {0x1B, '@', 0x1B, '@'};
// The length 8 counts the zero byte and the seven letters of REMOTE1. After it the printer reads
// two-letter commands until remote_leave.
const uint8_t remote_enter[13] = {0x1B, '(', 'R', 0x08, 0x00, 0x00, 'R', 'E', 'M', 'O', 'T', 'E', '1'};
const uint8_t remote_leave[4] = {0x1B, 0x00, 0x00, 0x00};
const uint8_t job_start[8] = {'J', 'S', 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t exit_sequence[4] = {0x0D, 0x0C, 0x1B, '@'};

// Models named together by several rules.
const char *const pro_seven[] = {"PRO4900", "PRO4800", "PRO4000", "PRO3800", "P800", "P600", "R3000", nullptr};
// These get 0xD5 in the FP command of a page with fp_flag set; other models get 0xB0.
const char *const pro_fp_d5[] = {"PRO3800", "PRO4000", "PRO7600", "PRO4800", "PRO4900", "WT7900", "T7200", nullptr};
// With the extended feature bit these take AC, SN and MI commands in place of the EX and CO ones.
const char *const extended_pro[] = {"PRO4000", "PRO7600", "PRO4800", "PRO4900", "WT7900", "T7200", "T3100", nullptr};
const char *const sn_b0_models[] = {"PRO4000", "PRO7600", "PRO4800", nullptr};
const char *const wide_i_models[] = {"PRO4900", "T7200", "WT7900", nullptr};
// On paper path 0x201 these models print with a top offset of 0, whatever the driver parameters
// say.
const char *const path201_models[] = {"PX700W", "XP15000", "XP510", "ET8550", "L8050", "XP800", "P700", nullptr};
const char *const interleaved_short[] = {"WF7610", "WF7710", "ET3700", "ET14100", "SX110", "SX420", "D120",
                                         "XP305",  nullptr};

struct model_class_entry {
  const char *model;
  // Bits that are tested with the EPSON_CLASS masks. A model missing from the table has none set.
  int32_t flags;
};

const model_class_entry model_classes[] = {
    {"R200", 3},    {"R220", 3},    {"RX600", 3},  {"R800", 6},    {"R1800", 6},   {"R1900", 6},  {"R2400", 6},
    {"R3000", 6},   {"P600", 6},    {"P700", 6},   {"P800", 6},    {"PX700W", 6},  {"XP15000", 6}, {"XP510", 6},
    {"D700", 6},    {"ET8550", 6},  {"L8050", 6},  {"XP800", 6},   {"DX4250", 2},  {"BX610", 2},  {"RX640", 2},
    {"RX560", 2},   {"R285", 2},    {"STP1400", 2}, {nullptr, 0}};

// Paper-setup blocks sent with feature bit 0, as hex text.
struct paper_block {
  const char *model;
  int32_t borderless_only;  // sent only for a borderless page
  int32_t below_21_only;    // only below command level 21
  const char *hex;
};

const paper_block paper_blocks[] = {
    {"STP950", 1, 0,
    "534e340000020b0000000000000003008403aa008406b804f406760598099600c40496008602b80a19181919191904343434"
    "040100001309"},
    {"STP900", 1, 0,
    "534e340000031b000000000000010300076428026a8d0033e4002050008768108a033802f001d44000010801626161606114"
    "021517315f09"},
    {"STP2100", 1, 0,
    "534e2e0000041b0000000a000001030044003300060114008a03380251024a08626161646114021515320108010201019004"},
    {nullptr, 0, 0, nullptr}};

const char *const r800_borderless =
    "534e5400000a1b00000000000001030001019d075401500aaa00f3063f02500abf072802250b2c01ab001f0121002001d200"
    "a10000000f001e001819191919191919031b1b6363636363636363636363020001000101f20c";
const char *const r800_normal =
    "534e5400000a0c00000000000001010001019d075401500aaa00f3063f02500abf072802070b2c01ab001f0121002001d200"
    "b50032000f001e001819191919191919031b1b63636363636363636363630200010001020a0d";
const char *const r200_borderless =
    "534e5000000c1b000000000000000300010158027804eb00540200000000500884101815c819e03da00f8c0a30058c000a01"
    "2c01000000000f0f0f0f0f0f0f0f040a040f0f0f0f0f06040f0f0000010100018c08";
const char *const r220_borderless =
    "534e520000151b000000000000000300010158027804eb00540200000000500884101815c819e03da00f8c0a30058c000a01"
    "2c01000000000f0f0f0f0f0f0f0f040a040f0f0f0f0f06040f0f00000101000000018c08";
const char *const rx600_borderless =
    "534e4c0000091b0000000000000003000001b004d4044a011c0200000000340868101815c819e03dcc108c0a14058c000a01"
    "2c0100000f0f0f0f0f0f0f0f040a040f0f0f0f0f06040001010100002408";
const char *const c82_borderless =
    "534e4c000009170000000000000003000001b004ea0434010e0200000000340868101815c819e03dcc108c0a14058c000a01"
    "2c0100000f0f0f0f0f0f0f0f040a040f0f0f0f0f06040001010100001208";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns hex text (blanks allowed) into bytes; returns the count.
uint32_t hex_bytes(const char *hex, uint8_t *out, uint32_t capacity) {
  uint32_t n = 0;
  int high = -1;
  for (const char *p = hex; *p; ++p) {
    int v = hex_value(*p);
    // Skips whatever is not a hex digit, and a pair may be split by blanks, since the first digit
    // is kept until the second arrives.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      if (n < capacity) out[n] = static_cast<uint8_t>(high << 4 | v);
      ++n;
      high = -1;
    }
  }
  return n;
}

void put_le32(uint8_t *p, int32_t v) {
  // The unsigned copy makes the shifts well defined for negative margins, which go out in two's
  // complement.
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u), p[1] = static_cast<uint8_t>(u >> 8), p[2] = static_cast<uint8_t>(u >> 16),
  p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t round_units(int32_t thousandths, int32_t unit) {
  // Thousandths of an inch times units per inch can pass 32 bits, so the product is 64 bits wide.
  // Halves round away from zero on both sides: 8268 at 720 gives 5953, and -125 at 300 gives -38.
  int64_t v = static_cast<int64_t>(thousandths) * unit;
  return static_cast<int32_t>(v >= 0 ? (v + 500) / 1000 : -((-v + 500) / 1000));
}

// The 8 x 8 ordered-dither offsets for 16-bit ESC/P-R samples.
const uint8_t escpr_dither[64] = {
    0x57, 0xde, 0x79, 0xf7, 0x60, 0xe6, 0x81, 0xfb, 0x9a, 0x14, 0xbc, 0x36, 0xa3, 0x1d, 0xc5, 0x3e,
    0x68, 0xef, 0x47, 0xcd, 0x70, 0xf3, 0x4f, 0xd5, 0xab, 0x25, 0x89, 0x04, 0xb3, 0x2d, 0x92, 0x0c,
    0x64, 0xea, 0x85, 0xfb, 0x5b, 0xe2, 0x7d, 0xf7, 0xa7, 0x21, 0xc9, 0x42, 0x9e, 0x19, 0xc1, 0x3a,
    0x75, 0xf3, 0x53, 0xd9, 0x6c, 0xef, 0x4b, 0xd1, 0xb7, 0x32, 0x96, 0x10, 0xaf, 0x29, 0x8e, 0x08};

}  // namespace

// All pointers start out null, so the free methods and the destructor also work on a driver that
// has not opened a page.
epson_class::epson_class()
    : head_struct(nullptr),
      head_buffers(nullptr),
      head_buffer_count(0),
      row_pointer_block(nullptr),
      row_length_block(nullptr),
      pool_ready(0),
      overlap_buffer(nullptr),
      line_buffer_size(0),
      escpr_buffer(nullptr),
      escpr_comp_buffer(nullptr),
      page_open(0),
      shuffle_state(0) {
  memset(&epson, 0, sizeof epson);
  memset(&wp, 0, sizeof wp);
  memset(pass_buffers, 0, sizeof pass_buffers);
  memset(split_buffers, 0, sizeof split_buffers);
}

// The head structure is released here and not with the page buffers, so it is still there between
// pages.
epson_class::~epson_class() {
  free_head_buffers();
  free_pass_buffers();
  free_escpr_buffers();
  if (head_struct) g_support->memfree(head_struct);
  head_struct = nullptr;
}

int32_t epson_class::model_class_of(const char *model) {
  if (!model) return 0;
  for (const model_class_entry *e = model_classes; e->model; ++e)
    if (strcasecmp(e->model, model) == 0) return e->flags;
  return 0;
}

int32_t epson_class::is_model(const char *model) const { return strcasecmp(doc.printer_id, model) == 0; }

int32_t epson_class::is_one_of(const char *const *models) const {
  for (; *models; ++models)
    if (is_model(*models)) return 1;
  return 0;
}

// Raster lines of a length in vertical units.
int32_t epson_class::lines_from_units(int32_t units) const {
  // A unit size of 0, as before the first setup, counts as 1 to avoid a division by zero. With 2
  // units per line, 36 units are 18 lines; with half steps, 72 units of size 1 are 144 lines.
  int32_t ypu = epson.y_pixel_units ? epson.y_pixel_units : 1;
  int32_t lines = units / ypu;
  return epson.half_step ? lines * 2 : lines;
}

// Below level 19 the distance takes two bytes, from there on four, of which the upper two are sent
// as 0. The value must therefore lie within 0 to 65535 in both forms.
void epson_class::append_feed(int32_t value) {
  const uint8_t head[3] = {ESC, '(', 'v'};
  buffers(head, 3);
  if (epson.command_level < 19) {
    put_byte(2), put_byte(0);
    put_byte(static_cast<uint8_t>(value)), put_byte(static_cast<uint8_t>(value >> 8));
  } else {
    put_byte(4), put_byte(0);
    put_byte(static_cast<uint8_t>(value)), put_byte(static_cast<uint8_t>(value >> 8));
    put_byte(0), put_byte(0);
  }
}

// document

int32_t epson_class::driver_document_start() {
  // One parameter carries both numbers: 5022 means command level 22 and feature set 5. The code
  // below relies on them for its choice of commands, so this has to come first.
  epson.command_level = static_cast<uint16_t>(doc.driver_params[0] % 1000);
  epson.feature_set = static_cast<uint16_t>(doc.driver_params[0] / 1000);
  epson.duplex = static_cast<uint16_t>(doc.duplex_params[0]);
  epson.pages_done = 0;
  g_os->printlogfile("command level=%d feature set=%d duplex=%d", epson.command_level, epson.feature_set,
                     epson.duplex);
  if (alloc_command_buffer(1024) != RES_OK) return RES_NO_MEMORY;
  reset_command_buffer();
  int32_t r;
  if (epson.command_level > 18) {
    buffers(packet_mode_exit, sizeof packet_mode_exit);
  } else {
    // Older models get 640 zero bytes in place of the packet mode exit, written out on their own
    // before the reset.
    uint8_t *zero = static_cast<uint8_t *>(g_support->newmem(640, "epson::driver_document_start(zerobuf)"));
    if (!zero) return RES_NO_MEMORY;
    memset(zero, 0, 640);
    buffers(zero, 640);
    g_support->memfree(zero);
    if ((r = write_buffer(0)) != RES_OK) return r;
  }
  buffers(reset_twice, sizeof reset_twice);
  if ((r = write_buffer(0)) != RES_OK) return r;
  return flush_port();
}

int32_t epson_class::driver_document_end() {
  int32_t r;
  // An odd number of pages leaves the last sheet with its front side only, so a blank page is
  // added below to complete it.
  int32_t odd_duplex = epson.duplex && (epson.pages_done & 1);
  if (epson.escpr_mode) {
    if (odd_duplex) {
      r = driver_page_start();
      if (r == RES_OK && (r = driver_page_end()) != RES_OK) return r;
    }
    reset_command_buffer();
    const uint8_t endj[] = {ESC, 'j', 0, 0, 0, 0, 'e', 'n', 'd', 'j'};
    buffers(endj, sizeof endj);
    if ((r = write_buffer(0)) != RES_OK) return r;
  } else if (odd_duplex) {
    // The blank side goes through the normal page start, so it gets a format and margins like any
    // other page, followed by one feed.
    r = driver_page_start();
    if (r == RES_OK) {
      reset_command_buffer();
      put_byte(0x0D);
      append_feed(epson.top_feed + 720);
      put_byte(0x0D);
      r = write_buffer(0);
    }
    // Called even when the page start or the feed failed, since it releases the page's buffers on
    // its normal path; the earlier error is still the one returned.
    int32_t e = driver_page_end();
    if (r == RES_OK) r = e;
    if (r != RES_OK) return r;
  }
  reset_command_buffer();
  // Closes the job in remote mode. T3100 gets JX, matching the JX that opened its job, and the
  // others JE for their JS.
  if (epson.command_level >= 20 || (epson.feature_set & EPSON_FEATURE_REMOTE)) {
    buffers(remote_enter, sizeof remote_enter);
    if (is_model("T3100")) {
      const uint8_t t[] = {'L', 'D', 0, 0, 'J', 'X', 5, 0, 0, 0, 1, 1, 2};
      buffers(t, sizeof t);
    } else {
      const uint8_t t[] = {'L', 'D', 0, 0, 'J', 'E', 1, 0, 0};
      buffers(t, sizeof t);
    }
    buffers(remote_leave, sizeof remote_leave);
  }
  if ((r = write_buffer(0)) != RES_OK) return r;
  return flush_port();
}

// Returns the full length of 4 even with no buffer or one that is too small, so a caller can ask
// for the size first; no more than the capacity is copied.
int32_t epson_class::driver_exit_sequence(uint8_t *dest, uint32_t capacity, uint32_t *trailing) {
  if (dest) memcpy(dest, exit_sequence, capacity < 4 ? capacity : 4);
  if (trailing) *trailing = 0;
  return 4;
}

// The block belongs to the caller afterwards and comes from g_support. Its 31 bytes are the 27 of
// the packet mode exit and the 4 of the double reset. Without memory the result is still RES_OK
// and neither output is touched.
int32_t epson_class::driver_get_abort_sequence(uint8_t **block, uint32_t *length) {
  uint8_t *b = static_cast<uint8_t *>(g_support->newmem(31, "epson::driver_get_abort_sequence"));
  if (!b) return RES_OK;
  memcpy(b, packet_mode_exit, 27);
  memcpy(b + 27, reset_twice, 4);
  if (block) *block = b;
  else g_support->memfree(b);
  if (length) *length = 31;
  return RES_OK;
}

// Writes the entry into remote mode directly, without the command buffer: 13 bytes below level 19,
// otherwise 27 + 13 + 8 = 48 with the packet mode exit and the job start. Callers pair it with
// exit_remote, on failure too.
int32_t epson_class::init_remote() {
  uint8_t block[48];
  uint32_t n;
  if (epson.command_level < 19) {
    memcpy(block, remote_enter, 13);
    n = 13;
  } else {
    memcpy(block, packet_mode_exit, 27);
    memcpy(block + 27, remote_enter, 13);
    memcpy(block + 40, job_start, 8);
    n = 48;
  }
  int32_t r = write_direct(block, n);
  if (r != RES_OK) g_os->errormessage("epson::init_remote failed");
  return r;
}

int32_t epson_class::exit_remote(int32_t form_feed) {
  int32_t r = write_direct(remote_leave, sizeof remote_leave);
  if (r == RES_OK && form_feed) {
    const uint8_t ff = 0x0C;
    r = write_direct(&ff, 1);
  }
  // From level 19 on init_remote has opened a job with JS, so remote mode is entered once more to
  // close it with JE: 13 + 9 + 4 = 26 bytes.
  if (epson.command_level >= 19) {
    uint8_t t[26];
    memcpy(t, remote_enter, 13);
    const uint8_t mid[] = {'L', 'D', 0, 0, 'J', 'E', 1, 0, 0};
    memcpy(t + 13, mid, 9);
    memcpy(t + 22, remote_leave, 4);
    r = write_direct(t, sizeof t);
  }
  if (r != RES_OK) g_os->errormessage("epson::exit_remote failed");
  return r;
}

// printer info

int32_t epson_class::setup_units() {
  const int32_t X = page.printer_dpi_x, Y = page.printer_dpi_y;
  const int32_t bit2 = epson.feature_set & EPSON_FEATURE_HIGHRES, bit5 = epson.feature_set & EPSON_FEATURE_2880;
  // Tells resolutions such as 300, 600 and 1200, which use a base of 1200, from the 360 and 720
  // kind.
  epson.family150 = (X % 150 == 0 || Y % 150 == 0) ? 1 : 0;
  epson.half_step = 0;
  // ESC/P-R rows are placed by pixel, so the unit is simply the resolution.
  if (epson.escpr_mode) {
    epson.unit_x = static_cast<uint16_t>(X);
    epson.unit_y = static_cast<uint16_t>(Y);
    epson.y_pixel_units = 1;
    return RES_OK;
  }
  int32_t ux;
  if (epson.family150) ux = X < 2400 ? 1200 : X;
  else if (X >= 2880) ux = X;
  else if (X == 1440) ux = (Y == 1440 && bit2) ? 2880 : 1440;
  else ux = 720;
  int32_t uy, ypu;
  // Half steps cover vertical resolutions finer than the chosen unit: 2400 lines on 1200 units, or
  // 1440 lines on 720 when the high-resolution bit is missing. At 360 lines the unit is 720 and a
  // line takes 720 / 360 = 2 of them.
  if (Y == 2400) uy = 1200, ypu = 1, epson.half_step = 1;
  else if (epson.family150) uy = 1200, ypu = 1200 / Y;
  else if (Y == 1440) uy = bit2 ? 1440 : 720, ypu = 1, epson.half_step = bit2 ? 0 : 1;
  else if (Y == 2880 && bit5) uy = 2880, ypu = 1;
  else if (Y == 2880 && bit2) uy = 1440, ypu = 1, epson.half_step = 1;
  else uy = 720, ypu = 720 / Y;
  // a vertical unit coarser than a raster line would divide by zero
  if (ypu <= 0) {
    // For instance, 4800 vertical dpi falls into the 1200 branch and gives 1200 / 4800 = 0.
    g_os->errormessage("epson::setup_printer_info: resolution %d x %d has no vertical unit", X, Y);
    return RES_BAD_DATA;
  }
  epson.unit_x = static_cast<uint16_t>(ux);
  epson.unit_y = static_cast<uint16_t>(uy);
  epson.y_pixel_units = static_cast<uint16_t>(ypu);
  return RES_OK;
}

// Translates the page, document and channel data into the epson fields that the command writers
// read. It runs at each page start, after the document start has set level, features and duplex.
// Order matters inside: the head structure and the units come before the margins, and the roll and
// borderless rules then correct what was worked out.
int32_t epson_class::setup_printer_info() {
  epson_info &e = epson;
  e.model_class = model_class_of(doc.printer_id);
  e.num_channels = channels.numchannels;
  e.line_width = page.printer_line_width;
  g_os->printlogfile("epson::setup_printer_info: number of channels: %d", e.num_channels);
  // The deepest channel decides for all of them.
  e.bits_per_pixel = 1;
  for (int c = 0; c < channels.numchannels; ++c)
    if (channels.channel[c].bits > e.bits_per_pixel) e.bits_per_pixel = channels.channel[c].bits;
  g_os->printlogfile("epson::setup_printer_info: bits per pixel: %d", e.bits_per_pixel);
  // Decides between the two ways to print: from level 22 on rows are sent as ESC/P-R, below that
  // they go through the weave and the head passes.
  e.escpr_mode = e.command_level >= 22 ? 1 : 0;

  if (page.color_mode > 1) {
    e.color_mode = 2;
  } else {
    e.color_mode = 1;
    // A job in one colour counts as black only if its first channel really is the black ink;
    // otherwise the colour mode is used.
    if (channels.numchannels > 0 && channels.channel[0].ink != EPSON_BLACK) {
      e.color_mode = 2;
      g_os->printlogfile("epson::setup_printer_info: no black available => 3c mixblack mode");
    }
  }

  const int32_t *pv = page.paper_params, *mv = page.mode_params, *fv = page.feed_params, *sv = page.size_params;
  e.media = static_cast<uint16_t>(pv[0]);
  e.paper_value3 = static_cast<uint16_t>(pv[3]);
  e.escpr_paper_value3 = static_cast<uint16_t>(pv[3]);
  e.size_value = static_cast<uint16_t>(sv[0]);
  // The size's own values win over those of the paper when they are not 0. The paper path goes one
  // step further and falls back to the feed.
  e.media_value1 = static_cast<uint16_t>(sv[0] ? sv[0] : pv[0]);
  if (e.command_level > 20) e.media_value2 = static_cast<uint16_t>(pv[4]);
  else e.media_value2 = static_cast<uint16_t>(sv[1] ? sv[1] : pv[1]);
  e.paper_path = static_cast<uint16_t>(sv[2] ? sv[2] : pv[2] ? pv[2] : fv[2]);
  e.esc_m_value = static_cast<uint16_t>(mv[3]);
  e.dot_size = static_cast<uint16_t>(mv[0]);
  e.weave_code = static_cast<uint16_t>(mv[1]);
  // Bit 0 of the mode value is inverted: set means direction 0, clear means 1. A job setting of
  // kind 1 can still replace this below.
  e.direction = static_cast<uint16_t>(1 - (mv[2] & 1));
  e.speed_flag = (mv[2] & 4) ? 1 : 0;
  e.no_builddown = (e.feature_set & EPSON_FEATURE_NO_BUILDDOWN) ? 1 : 0;
  e.weave_ratio = 0;
  e.escpr_setting = 0;
  e.grey_photo = (page.color_mode == 5 && page.grey_photo_in_printer) ? 1 : 0;
  // Grey photo forces this value only in the ESC/P-R copy; paper_value3, which the ink selection
  // reads, stays as it was.
  if (e.grey_photo) e.escpr_paper_value3 = 7;
  e.grey_values[0] = page.color_values[0];
  e.grey_values[1] = page.color_values[1];
  e.driver_param3 = static_cast<int16_t>(doc.driver_params[3]);

  int32_t direction_set = 0;
  for (int s = 0; s < ACCESS_SETTINGS; ++s) {
    int32_t kind = page.setting_values[s][0], v = page.setting_values[s][1];
    if (kind == 1) {
      if (v == 1) e.direction = 1;
      else if (v == 2) e.direction = 0;
      // A kind 1 setting of 0 leaves the choice to the driver, so it does not count as set and the
      // halftone rule below still applies.
      if (v) direction_set = 1;
    } else if (kind == 10) {
      e.weave_ratio = static_cast<uint16_t>(v);
    } else if (kind == 11) {
      // Takes effect only if the mode has an alternative value to offer.
      if (v && mv[4]) e.esc_m_value = static_cast<uint16_t>(mv[4]);
    } else if (kind == 14) {
      e.escpr_setting = static_cast<uint16_t>(v);
    }
  }
  if (!direction_set && page.halftone) e.direction = 1;
  g_os->printlogfile("Epson init string: ESC ( K %d ESC U %d ESC ( m %d ESC ( e %d", e.color_mode, e.direction,
                     e.esc_m_value, e.dot_size);

  if (page.printer_dpi_x <= 0 || page.printer_dpi_y <= 0) {
    g_os->errormessage("epson::setup_printer_info: zero resolution");
    return RES_BAD_DATA;
  }
  int32_t r;
  // These four stay in force unless the page is borderless and one of the range rules further down
  // fits the model.
  e.bl_top_first = 0, e.bl_top_last = 4, e.bl_bottom_first = 29, e.bl_bottom_last = 33;
  e.color_max_offset = 0;
  if (!e.escpr_mode) {
    if ((r = generate_head_struct()) != RES_OK) return RES_BAD_DATA;
  }
  if ((r = setup_units()) != RES_OK) return r;

  const int32_t uy = e.unit_y, ux = e.unit_x, Y = page.printer_dpi_y;
  e.paper_width = round_units(page.width, uy);
  e.paper_length = round_units(page.height, uy);
  // A non-zero third parameter wins and is used with its sign reversed; otherwise the second is
  // taken as it stands.
  int32_t offset = doc.driver_params[2] ? -doc.driver_params[2] : doc.driver_params[1];
  if (e.dtf && head_struct && head_struct->color_pitch) {
    // Height of the colour rows in thousandths of an inch, as a negative offset. With 180 nozzles
    // at 180 per inch the offset is held to -1000 or less, so the page starts at least that far
    // up.
    int32_t most = -(head_struct->color_nozzles * 1000 / head_struct->color_pitch);
    if (offset > most) offset = most;
  }
  if (e.paper_path == 0x201 && is_one_of(path201_models)) offset = 0;
  e.top_offset = round_units(offset, uy);
  e.top_margin = round_units(page.min_margin_top, uy);
  e.escpr_top = e.top_margin;
  e.left_margin = round_units(page.min_margin_left, ux);
  e.escpr_bytes_per_pixel = 3;
  e.escpr_width = e.line_width;
  e.escpr_x = e.escpr_y = 0;
  e.escpr_resolution = page.printer_dpi_x == 300 ? 2 : page.printer_dpi_x == 600 ? 3 : page.printer_dpi_x == 720 ? 1 : 0;

  int32_t bottom_source = page.min_margin_bottom;
  // An even count of finished pages means that this is the front of a sheet. Two models take
  // another bottom margin for that side.
  if (e.duplex && !(e.pages_done & 1)) {
    e.no_builddown = 0;
    if (is_model("B510") || is_model("WFC5890")) bottom_source = page.margin_bottom_alt;
  }
  // The product is taken in 64 bits. A page 11693 high with margins of 118 at both ends has 11457
  // left, which at 360 lines per inch makes 4124 lines.
  e.printable_height =
      static_cast<int32_t>(static_cast<int64_t>(page.height - bottom_source - page.min_margin_top) * Y / 1000);
  // Measured from the top edge of the paper, so that it can be given to the printer next to the
  // top margin.
  e.bottom_margin = e.paper_length - round_units(bottom_source, uy);

  e.top_feed = 0;
  // From weave code 16 on the driver covers the top margin itself with blank raster lines: with a
  // margin of 90 units, an offset of -20 and 2 units per line, top_feed is 55 lines and the
  // printer's margin becomes -20.
  if (e.weave_code >= 16 && (page.feed_params[0] != 2 || !is_model("T3100"))) {
    e.top_feed = lines_from_units(e.top_margin - e.top_offset);
    e.top_margin = e.top_offset;
  }
  e.max_height = e.top_feed + e.printable_height;
  e.borderless = e.fp_flag = e.roll = e.roll_no_formfeed = e.roll_cut = 0;

  if (page.feed_params[0] == 2) {
    e.roll = 1;
    e.roll_cut = static_cast<uint16_t>(page.feed_params[1]);
    if (page.margin_left == 0 && page.margin_right == 0) {
      // Zero side margins are enough here, while full borderless further down wants all four at
      // zero.
      e.fp_flag = 1;
      e.bottom_margin -= e.top_margin;
    }
    if (page.feed_params[3] == 1) {
      e.roll_no_formfeed = 1;
      int32_t pitch = head_struct && head_struct->color_pitch ? head_struct->color_pitch : 1;
      // Without a form feed the start distance comes from the colour stagger, turned from nozzle
      // rows into raster lines: 30 rows at a pitch of 180 are 120 lines at 720 dpi. Paper length
      // and bottom margin then grow by an inch.
      e.top_feed = e.color_max_offset * Y / pitch;
      e.max_height = e.top_feed + e.printable_height;
      e.paper_length += uy;
      e.bottom_margin += uy;
    }
  }
  int32_t all_zero = page.margin_left == 0 && page.margin_right == 0 && page.margin_top == 0 && page.margin_bottom == 0;
  // Rolls in raster mode are left out; they were handled by the fp_flag rule above.
  if (all_zero && !(e.roll && !e.escpr_mode)) {
    e.borderless = 1;
    e.fp_flag = 1;
    // A tenth of an inch beyond the paper's edge: 144 units at 1440 per inch. The same applies to
    // the top for ESC/P-R.
    e.left_margin = -((ux + 5) * 100 / 1000);
    e.escpr_top = -((uy + 5) * 100 / 1000);
    // At 720 units per inch these are 72 and 144 units, a tenth and a fifth of an inch.
    const int32_t tenth = (uy + 5) * 100 / 1000, fifth = (uy * 200 + 500) / 1000;
    // The cases differ in where the overlap at the top goes: into the raster feed or into the
    // printer's top margin. Where the margin changes, the bottom margin is moved with it.
    if (head_struct && head_struct->interleaved) {
      if (is_model("B1100")) e.top_feed -= lines_from_units((uy + 10) * 50 / 1000);
      else if (is_one_of(interleaved_short)) e.top_feed -= lines_from_units(tenth);
      else e.top_feed += lines_from_units(fifth);
      e.max_height = e.top_feed + e.printable_height + lines_from_units((uy + 2) * 250 / 1000);
    } else if (e.top_offset < 0) {
      if (is_model("D700")) e.top_feed -= lines_from_units(tenth);
      else e.top_feed -= lines_from_units(e.model_class == EPSON_CLASS_VARIABLE ? tenth : fifth);
      e.bottom_margin -= e.top_margin;
    } else if (e.model_class == EPSON_CLASS_VARIABLE || is_model("PRO3800")) {
      e.top_feed = 0;
      e.top_margin = -tenth;
      e.bottom_margin -= e.top_margin;
    } else if (e.weave_code < 16) {
      // A negative feed is a number of lines to drop: 144 units at 2 per line give -72, and the
      // first 72 lines of the page are then swallowed by the print methods.
      e.top_feed = -lines_from_units(fifth);
    } else {
      e.top_feed = 0;
      e.top_margin = tenth;
      e.bottom_margin += e.top_margin;
    }
    if (!is_model("D700")) {
      if (e.roll && e.escpr_mode) {
        e.size_value = 99;
        e.escpr_top = 0;
      } else {
        // At 720 units per inch the declared sheet is 216 units shorter and, in the line after the
        // branch, 144 narrower.
        e.paper_length -= (uy * 300 + 500) / 1000;
      }
      e.paper_width -= (uy * 200 + 500) / 1000;
    } else {
      e.paper_length -= (uy * 200 + 500) / 1000;
      e.paper_width -= (uy + 5) * 100 / 1000;
    }
    struct range_rule {
      const char *models[5];
      // Zero means that the rule goes by model names alone.
      int32_t model_class;
      uint16_t t0, t1, b0, b1;
    };
    // The first rule that fits is used. P800, D700 and XP15000 have the same class flags as R800,
    // so their rows must stay above the row for that class.
    static const range_rule ranges[] = {
        {{"STP950", "STP2100"}, 0, 0, 21, 57, 78},
        {{"RX640", "RX560", "R285", "STP1400"}, 0, 0, 21, 68, 89},
        {{"P800"}, 0, 142, 179, 142, 179},
        {{"D700"}, 0, 22, 179, 0, 179},
        {{"XP15000"}, 0, 0, 23, 156, 178},
        {{}, EPSON_CLASS_R800, 0, 23, 156, 179},
        {{"DX4250"}, EPSON_CLASS_R200, 0, 19, 70, 89},
        {{"BX610"}, 0, 0, 19, 109, 127},
        {{"C82", "D120"}, 0, 0, 44, 0, 44},
        {{"XP305", "B1100"}, 0, 1, 32, 3, 34},
        {{"C64"}, 0, 0, 11, 0, 11},
        {{"SX110"}, 0, 1, 11, 1, 11},
        {{"SX420"}, 0, 1, 17, 1, 17},
        {{"WF7610", "WF7710", "ET3700", "ET14100"}, 0, 1, 50, 1, 50},
    };
    for (const range_rule &rr : ranges) {
      int32_t hit = rr.model_class && (e.model_class & rr.model_class);
      // The name list ends at a null or after five names, and an earlier class match skips it.
      for (int k = 0; k < 5 && rr.models[k] && !hit; ++k) hit = is_model(rr.models[k]);
      if (hit) {
        e.bl_top_first = rr.t0, e.bl_top_last = rr.t1, e.bl_bottom_first = rr.b0, e.bl_bottom_last = rr.b1;
        break;
      }
    }
  }
  // Rows of staggered colours stand below the head's top, so the first head position must
  // lie that far above the page's first line: else those colours' first lines could only
  // be reached by feeding backwards. The page keeps its place on the paper.
  if (!e.escpr_mode && e.weave_code >= 16 && head_struct && head_struct->nozzle_pitch && e.top_feed >= 0) {
    // Distance of the lowest staggered colour in raster lines. If top_feed is already that large
    // nothing changes.
    const int32_t lead = e.color_max_offset * (Y / head_struct->nozzle_pitch);
    int32_t shortfall = lead - e.top_feed;
    if (shortfall > 0) {
      // With half steps a unit is two lines, so an odd shortfall is raised to the next even one: 5
      // lines become 6 and move the margin by 3 units.
      if (e.half_step) shortfall += shortfall & 1;
      const int32_t units = e.half_step ? shortfall / 2 : shortfall * e.y_pixel_units;
      e.top_feed += shortfall;
      e.max_height += shortfall;
      e.top_margin -= units;
      g_os->printlogfile("epson::setup_printer_info: staggered rows: page starts %d lines below the head", shortfall);
    }
  }
  g_os->printlogfile(
      "epson_info.top_feed=%d epson_info.top_margin=%d epson_info.bottom_margin=%d epson_info.unit_y=%d "
      "epson_info.y_pixel_units=%d",
      e.top_feed, e.top_margin, e.bottom_margin, e.unit_y, e.y_pixel_units);
  g_os->printlogfile("esc(C %x esc(c %x %x", e.paper_length, e.top_margin, e.bottom_margin);
  return RES_OK;
}

// remote-mode settings

// Job texts go into a counted remote command: only printable ASCII is kept, so that a
// job name can neither end the command nor smuggle in bytes the printer acts on.
void epson_class::append_job_text(const char *text, uint32_t most) {
  uint32_t n = 0;
  // Stops at the text's end or after the given number of bytes. An unsuitable byte is replaced and
  // not dropped, so the number of bytes still matches the length declared in front of the text.
  for (const char *p = text; *p && n < most; ++p, ++n) {
    uint8_t c = static_cast<uint8_t>(*p);
    put_byte(c >= 0x20 && c < 0x7F ? c : '_');
  }
}

// Sends one variant and returns: first the models with a block of their own, then the short
// commands for levels below 21, and last the general set. A new special model has to be tested
// before those general branches.
void epson_class::append_paper_setup() {
  const epson_info &e = epson;
  uint8_t block[128];
  uint32_t n;
  const int32_t below21 = e.command_level < 21;
  if (is_model("STC660")) {
    n = hex_bytes("504d02000000 534e030000 0000 4558060000000000 0500 5354020000 01", block, sizeof block);
    buffers(block, n);
    return;
  }
  for (const paper_block *b = paper_blocks; b->model; ++b) {
    if (!is_model(b->model)) continue;
    if (e.borderless) {
      n = hex_bytes(b->hex, block, sizeof block);
      buffers(block, n);
    }
    // Also reached with borders: a model in this table then sends no paper block at all, and it
    // must not fall through to the general commands.
    return;
  }
  if (is_model("R800")) {
    n = hex_bytes(e.borderless ? r800_borderless : r800_normal, block, sizeof block);
    buffers(block, n);
    return;
  }
  if (below21) {
    const char *hex = nullptr;
    if (is_model("R200")) hex = r200_borderless;
    else if (is_model("R220")) hex = r220_borderless;
    else if (is_model("RX600")) hex = rx600_borderless;
    else if (is_model("C82") || is_model("C64")) hex = c82_borderless;
    if (hex) {
      if (e.borderless) {
        n = hex_bytes(hex, block, sizeof block);
        // C64 shares the C82 block except for three bytes. The last two are counted from the end,
        // so the block's length may change but not its closing layout.
        if (is_model("C64")) {
          block[17] = 0x00;
          block[n - 2] = 0x11;
          block[n - 1] = 0x08;
        }
        buffers(block, n);
      }
      // These models send nothing for a page with borders.
      return;
    }
    if (is_model("STP810") || is_model("STP895")) {
      const uint8_t t[] = {'S', 'N', 3, 0, 0, 9, static_cast<uint8_t>(e.borderless)};
      buffers(t, sizeof t);
    } else if (is_model("PRO3800") || is_model("P800")) {
      const uint8_t t[] = {'U', 'S', 3, 0, 0, 0, static_cast<uint8_t>(e.borderless ? 2 : 1)};
      buffers(t, sizeof t);
    } else if (is_model("PRO4900") || is_model("T7200") || is_model("WT7900")) {
      const uint8_t t[] = {'U', 'S', 3, 0, 0, 0, 1};
      buffers(t, sizeof t);
    } else {
      const uint8_t t[] = {'S', 'N', 3, 0, 0, 2, static_cast<uint8_t>(e.borderless)};
      buffers(t, sizeof t);
    }
    return;
  }
  // Six commands in one go, made of two letters, a two-byte length with the low byte first, and
  // that many bytes of data.
  const uint8_t t[] = {'S', 'N', 1, 0, 0,
                       'M', 'I', 4, 0, 0, 1, static_cast<uint8_t>(e.media), static_cast<uint8_t>(e.size_value),
                       'D', 'P', 2, 0, 0, static_cast<uint8_t>(e.duplex ? 2 : 0),
                       'U', 'S', 3, 0, 0, 0, static_cast<uint8_t>(e.borderless ? 2 : 1),
                       'U', 'S', 3, 0, 0, 1, static_cast<uint8_t>(e.media_value2),
                       'U', 'S', 3, 0, 0, 2, 0};
  buffers(t, sizeof t);
}

// Has two effects: it sends the IK command and it sets channels.black_code to match the cartridge.
// Models outside the list send nothing here, apart from WT7900 and T7200.
void epson_class::append_ink_selection() {
  const int32_t cart = page.cartridge_id;
  if (!is_one_of(pro_seven)) {
    if (is_model("WT7900")) {
      const uint8_t t[] = {'I', 'K', 2, 0, 0, static_cast<uint8_t>(cart == 1 ? 0x00 : 0x61),
                           'E', 'X', 7, 0, 0, 0, 0, 2, 0x2E, 1, static_cast<uint8_t>(page.dtf_white_on_top == 0 ? 1 : 0)};
      buffers(t, sizeof t);
      channels.black_code = 3;
    } else if (is_model("T7200")) {
      const uint8_t t[] = {'I', 'K', 2, 0, 0, 0x71};
      buffers(t, sizeof t);
      channels.black_code = epson.paper_value3 == 2 ? 3 : 2;
    }
    return;
  }
  uint8_t v;
  // PRO4000 on paper with value 2 takes the same ink code as cartridge 1. A cartridge number other
  // than 1 to 3 falls to the last case.
  if (cart == 1 || (is_model("PRO4000") && epson.paper_value3 == 2)) v = 0x51, channels.black_code = 3;
  else if (cart == 2) v = 0x39, channels.black_code = 3;
  else if (cart == 3) v = 0x59, channels.black_code = 3;
  else v = 0x31, channels.black_code = 4;
  const uint8_t t[] = {'I', 'K', 2, 0, 0, v};
  buffers(t, sizeof t);
}

// Collects the job's settings in the command buffer as one remote session; driver_page_start calls
// it before the first page, and the buffer is written later by the page code. The fields must be
// final by then, since they are packed into bytes here, and the media code may still change on the
// way.
void epson_class::append_remote_settings() {
  epson_info &e = epson;
  // 1. job
  buffers(remote_enter, sizeof remote_enter);
  if (is_model("T3100")) {
    uint32_t a = static_cast<uint32_t>(strnlen(doc.job_name, sizeof doc.job_name));
    uint32_t b = static_cast<uint32_t>(strnlen(doc.user_name, sizeof doc.user_name));
    if (a > 32) a = 32;
    if (b > 16) b = 16;
    // The 9 counts seven fixed bytes before the job name, the 0x0C after it and the length of the
    // user name. With both names at their limits the payload is 32 + 16 + 9 = 57 bytes.
    uint32_t n = a + b + 9;
    const uint8_t t[] = {'J', 'X', static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0, 1, 1, 1, 8,
                         static_cast<uint8_t>(a)};
    buffers(t, sizeof t);
    append_job_text(doc.job_name, a);
    put_byte(0x0C);
    put_byte(static_cast<uint8_t>(b));
    append_job_text(doc.user_name, b);
  } else {
    buffers(job_start, sizeof job_start);
  }
  // 2. media of level 20
  if (e.command_level == 20 && !e.roll) {
    const uint8_t t[] = {'S', 'N', 3, 0, 0, 0, static_cast<uint8_t>(e.media_value1),
                         'S', 'N', 3, 0, 0, 1, static_cast<uint8_t>(e.media_value2)};
    buffers(t, sizeof t);
  }
  // 3. paper setup
  if (is_model("D700")) {
    const uint8_t t[] = {'L', 'B', 3, 0, 0, 1, static_cast<uint8_t>(e.media),
                         'F', 'P', 3, 0, 0, static_cast<uint8_t>(e.fp_flag ? 0xEC : 0x00), 0};
    buffers(t, sizeof t);
  } else if (e.feature_set & EPSON_FEATURE_REMOTE) {
    // The paper block goes first, then FP, whose length 3 covers the zero here and the two bytes
    // added below.
    append_paper_setup();
    const uint8_t t[] = {'F', 'P', 3, 0, 0};
    buffers(t, sizeof t);
    if (e.fp_flag) {
      put_byte(is_one_of(pro_fp_d5) ? 0xD5 : 0xB0);
      put_byte(0xFF);
    } else {
      put_byte(0), put_byte(0);
    }
  }
  // 4. extended settings
  if (e.feature_set & EPSON_FEATURE_EXTENDED) {
    if (!is_one_of(extended_pro)) {
      const uint8_t t[] = {'E', 'X', 6, 0, 0, 0, 0, 0, 5, static_cast<uint8_t>(e.roll)};
      buffers(t, sizeof t);
      if (e.roll && (e.roll_cut == 1 || e.roll_cut == 2)) {
        // Code for the unit in which the two positions below are given: 0 for 360 per inch, 1 for
        // 720, 2 for anything else.
        uint8_t u = e.unit_y == 360 ? 0 : e.unit_y == 720 ? 1 : 2;
        // Twelve bytes are sent. The position fills the last four, so the same array serves for
        // both commands of the second case.
        uint8_t co[13] = {'C', 'O', 8, 0, 0, 0, 0, u};
        if (e.roll_cut == 1) {
          const uint8_t first[] = {'C', 'O', 8, 0, 0, 0, 1, 0, 0, 0, 0, 0};
          buffers(first, sizeof first);
          put_le32(co + 8, e.paper_length);
          buffers(co, 12);
        } else {
          // A twentieth of an inch: 36 units at 720 per inch. The positions are that far inside
          // the top and the bottom of the page, while the first case uses the two ends themselves.
          int32_t t2 = (e.unit_y + 10) / 20;
          put_le32(co + 8, t2);
          buffers(co, 12);
          put_le32(co + 8, e.paper_length - t2);
          buffers(co, 12);
        }
      }
    } else {
      if (e.roll) {
        const uint8_t t[] = {'A', 'C', 2, 0, 0, static_cast<uint8_t>(e.roll_cut ? 1 : 0)};
        buffers(t, sizeof t);
        if (e.roll_cut == 1 || e.roll_cut == 2) {
          const uint8_t s[] = {'S', 'N', 3, 0, 0, 0x84, static_cast<uint8_t>(e.roll_cut == 1 ? 0 : 2)};
          buffers(s, sizeof s);
          // The other media code has to be in place before the SN or MI command below sends it.
          e.media = static_cast<uint16_t>(page.paper_params[1]);
        }
      }
      if (is_one_of(sn_b0_models)) {
        const uint8_t t[] = {'S', 'N', 3, 0, 0, 0xB0, static_cast<uint8_t>(e.media)};
        buffers(t, sizeof t);
      } else {
        const uint8_t t[] = {'M', 'I', 4, 0, 0, 1, static_cast<uint8_t>(e.media), static_cast<uint8_t>(e.size_value)};
        buffers(t, sizeof t);
      }
    }
  }
  // 5. paper path
  if (e.paper_path) {
    // High byte first, unlike the length in front of it: path 0x201 is sent as 02 01.
    const uint8_t t[] = {'P', 'P', 3, 0, 0, static_cast<uint8_t>(e.paper_path >> 8), static_cast<uint8_t>(e.paper_path)};
    buffers(t, sizeof t);
  }
  // 6. settings A to T
  for (int s = 0; s < ACCESS_SETTINGS; ++s) {
    // Kinds 1, 10, 11 and 14 were used in setup_printer_info and fall to the default here. The
    // commands go out in the order in which the job lists its settings.
    int32_t kind = page.setting_values[s][0];
    uint8_t v = static_cast<uint8_t>(page.setting_values[s][1]);
    uint8_t vh = static_cast<uint8_t>(page.setting_values[s][1] >> 8);
    switch (kind) {
      case 2: { const uint8_t t[] = {'D', 'R', 4, 0, 0, 0, v, vh}; buffers(t, sizeof t); break; }
      case 3: { const uint8_t t[] = {'P', 'H', 2, 0, 0, v}; buffers(t, sizeof t); break; }
      case 4: { const uint8_t t[] = {'S', 'N', 3, 0, 0, 0x05, v}; buffers(t, sizeof t); break; }
      case 5: { const uint8_t t[] = {'S', 'N', 3, 0, 0, 0x85, v}; buffers(t, sizeof t); break; }
      case 6: { const uint8_t t[] = {'S', 'N', 3, 0, 0, 0x80, v}; buffers(t, sizeof t); break; }
      case 7: {
        const uint8_t t[] = {'E', 'X', 6, 0, 0, 0, 0, 0, 0x14, v};
        buffers(t, sizeof t);
        // The extra AC command is left out when the roll already has a cut choice of its own.
        if (v && e.roll_cut == 0) {
          const uint8_t a[] = {'A', 'C', 2, 0, 0, 2};
          buffers(a, sizeof a);
        }
        break;
      }
      case 8: { const uint8_t t[] = {'A', 'C', 2, 0, 0, static_cast<uint8_t>(v + 0x40)}; buffers(t, sizeof t); break; }
      case 9: { const uint8_t t[] = {'U', 'S', 3, 0, 0, 1, v}; buffers(t, sizeof t); break; }
      default: break;
    }
  }
  // 7. ink selection, 8. leave
  append_ink_selection();
  buffers(remote_leave, sizeof remote_leave);
}

// Sets up the raster page after any remote settings: graphics mode, colour, units, direction, dot
// size, page length and margins, then the spacing of dots. The units must be sent before lengths
// and margins, which are counted in them. Below level 19 the short forms are used and the method
// returns early.
void epson_class::append_page_format() {
  const epson_info &e = epson;
  const uint8_t g[] = {ESC, '(', 'G', 1, 0, 1};
  buffers(g, sizeof g);
  const uint8_t k[] = {ESC, '(', 'K', 2, 0, 0, static_cast<uint8_t>(e.color_mode)};
  buffers(k, sizeof k);
  const int32_t wide_base = e.unit_x >= 2880 || e.family150;
  if (e.command_level < 19) {
    // Old form with the unit in 3600ths of an inch: 720 per inch gives 5 and 360 gives 10.
    const uint8_t u[] = {ESC, '(', 'U', 1, 0, static_cast<uint8_t>(3600 / e.unit_y)};
    buffers(u, sizeof u);
  } else if (wide_base) {
    // The base is the horizontal unit itself; with 2880 across and 1440 down the vertical factor
    // is 2 and the horizontal one 1.
    const uint8_t r = static_cast<uint8_t>(e.unit_x / e.unit_y);
    const uint8_t u[] = {ESC, '(', 'U', 5, 0, r, r, 1, static_cast<uint8_t>(e.unit_x), static_cast<uint8_t>(e.unit_x >> 8)};
    buffers(u, sizeof u);
  } else {
    // The base is 1440, sent as 0xA0 0x05; 720 units per inch give a factor of 2.
    const uint8_t r = static_cast<uint8_t>(1440 / e.unit_y);
    const uint8_t u[] = {ESC, '(', 'U', 5, 0, r, r, static_cast<uint8_t>(1440 / e.unit_x), 0xA0, 0x05};
    buffers(u, sizeof u);
  }
  const uint8_t dir[] = {ESC, 'U', static_cast<uint8_t>(e.direction)};
  buffers(dir, sizeof dir);
  if (e.speed_flag) {
    const uint8_t s[] = {ESC, '(', 's', 1, 0, 2};
    buffers(s, sizeof s);
  }
  if (is_one_of(wide_i_models)) {
    const uint8_t t[] = {ESC, '(', 'i', 3, 0, static_cast<uint8_t>(e.weave_code == 1 || e.weave_code == 2 ? 1 : 0),
                         static_cast<uint8_t>(e.weave_code == 2 ? 0x10 : 0), 0};
    buffers(t, sizeof t);
  } else {
    const uint8_t t[] = {ESC, '(', 'i', 1, 0, static_cast<uint8_t>(e.weave_code == 1 ? 1 : e.weave_code == 2 ? 6 : 0)};
    buffers(t, sizeof t);
  }
  const uint8_t dot[] = {ESC, '(', 'e', 2, 0, 0, static_cast<uint8_t>(e.dot_size)};
  buffers(dot, sizeof dot);
  uint8_t b[32];
  if (e.command_level < 19) {
    // Two bytes hold the length and margins here, against four from level 19 on.
    const uint8_t c[] = {ESC, '(', 'C', 2, 0, static_cast<uint8_t>(e.paper_length), static_cast<uint8_t>(e.paper_length >> 8)};
    buffers(c, sizeof c);
    const uint8_t m[] = {ESC,
                         '(',
                         'c',
                         4,
                         0,
                         static_cast<uint8_t>(e.top_margin),
                         static_cast<uint8_t>(e.top_margin >> 8),
                         static_cast<uint8_t>(e.bottom_margin),
                         static_cast<uint8_t>(e.bottom_margin >> 8)};
    buffers(m, sizeof m);
    if (e.command_level == 18) {
      const uint8_t s[] = {ESC, '(', 'S', 8, 0};
      buffers(s, sizeof s);
      put_le32(b, e.paper_width), put_le32(b + 4, e.paper_length);
      buffers(b, 8);
    }
    return;
  }
  if (!is_model("D700")) {
    const uint8_t c[] = {ESC, '(', 'C', 4, 0};
    buffers(c, sizeof c);
    put_le32(b, e.paper_length);
    buffers(b, 4);
    const uint8_t m[] = {ESC, '(', 'c', 8, 0};
    buffers(m, sizeof m);
    put_le32(b, e.top_margin), put_le32(b + 4, e.bottom_margin);
    buffers(b, 8);
  } else {
    const uint8_t gg[] = {ESC, '(', 'g', 4, 0};
    buffers(gg, sizeof gg);
    // D700 takes the length in 2880ths of an inch: at 720 units per inch the length is multiplied
    // by 4. No top and bottom margins are sent for it.
    put_le32(b, (2880 / e.unit_y) * e.paper_length);
    buffers(b, 4);
    // One inch in raster lines: 720 units at 2 per line are 360, and with half steps 720 units of
    // size 1 are 1440.
    int32_t w = e.unit_y / e.y_pixel_units;
    if (e.half_step) w *= 2;
    const uint8_t v[] = {ESC, '(', 'v', 4, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), 0, 0};
    buffers(v, sizeof v);
  }
  const uint8_t s[] = {ESC, '(', 'S', 8, 0};
  buffers(s, sizeof s);
  put_le32(b, e.paper_width), put_le32(b + 4, e.paper_length);
  buffers(b, 8);
  // the rows of one colour stand at the physical nozzle pitch of that colour
  const int32_t pitch = head_struct && head_struct->weave_pitch ? head_struct->weave_pitch : 1;
  // Filled in by calculate_weave_parameters, which must have run for this page. The 1 stands in
  // for a missing value to keep the divisions below from failing.
  const int32_t pass_res = wp.pass_resolution ? wp.pass_resolution : 1;
  if (wide_base) {
    const uint8_t d[] = {ESC, '(', 'D', 4, 0, static_cast<uint8_t>(e.unit_x), static_cast<uint8_t>(e.unit_x >> 8),
                         static_cast<uint8_t>(e.unit_x / pitch), static_cast<uint8_t>(e.unit_x / pass_res)};
    buffers(d, sizeof d);
  } else {
    // Spacings in 1440ths of an inch: a nozzle pitch of 180 gives 8 down the page, and a pass
    // resolution of 360 gives 4 across.
    const uint8_t d[] = {ESC, '(', 'D', 4, 0, 0xA0, 0x05, static_cast<uint8_t>(1440 / pitch),
                         static_cast<uint8_t>(1440 / pass_res)};
    buffers(d, sizeof d);
  }
  if (is_model("T3100")) {
    const uint8_t m[] = {ESC, '(', 'm', 4, 0, static_cast<uint8_t>(e.esc_m_value), 0, 0, 0};
    buffers(m, sizeof m);
    g_os->printlogfile("esc(m %d", e.esc_m_value);
  } else if (e.command_level > 20 || is_model("DX4250")) {
    const uint8_t m[] = {ESC, '(', 'm', 1, 0, static_cast<uint8_t>(e.esc_m_value)};
    buffers(m, sizeof m);
    g_os->printlogfile("esc(m %d", e.esc_m_value);
  }
}

// page

int32_t epson_class::driver_page_start() {
  int32_t r;
  // the same page's dots split between overlapping passes the same way every time
  shuffle_state = 0;
  // Also clears what a page that was not ended properly has left behind.
  free_head_buffers();
  free_pass_buffers();
  free_escpr_buffers();
  channels.black_code = 1;
  if ((r = setup_printer_info()) != RES_OK) return r;
  if (!epson.escpr_mode) {
    if ((r = calculate_weave_parameters()) != RES_OK) return r;
    if ((r = alloc_head_buffers()) != RES_OK) return r;
  } else if ((r = alloc_escpr_buffers()) != RES_OK) {
    return r;
  }
  page_open = 1;
  reset_command_buffer();
  // Remote settings belong to the job, so they precede the first page only, while the page format
  // is sent for each raster page.
  if (epson.pages_done == 0 && (epson.command_level > 19 || (epson.feature_set & EPSON_FEATURE_REMOTE)))
    append_remote_settings();
  if (epson.escpr_mode) return escpr_page_start();
  append_page_format();
  if ((r = write_buffer(0)) != RES_OK) return r;
  if ((r = flush_port()) != RES_OK) return r;
  // Feeds blank lines through the weave so that the image starts below the top margin. A negative
  // top_feed gives no turns here and is left for the print methods to use up.
  for (int32_t i = 0; i < epson.top_feed; ++i)
    if ((r = driver_print_empty_line()) != RES_OK) return r;
  return RES_OK;
}

int32_t epson_class::driver_page_end() {
  int32_t r;
  if (epson.escpr_mode) {
    free_escpr_buffers();
    reset_command_buffer();
    const uint8_t endp[] = {ESC, 'p', 1, 0, 0, 0, 'e', 'n', 'd', 'p', 0};
    buffers(endp, sizeof endp);
    if ((r = write_buffer(0)) != RES_OK) return r;
    r = flush_port();
    // Counts only pages whose end went out. The count decides between front and back side and
    // whether job settings are sent again.
    if (r == RES_OK) ++epson.pages_done;
    page_open = 0;
    return r;
  }
  // Without buffers no raster page is open, because the start failed or the page was ended before;
  // the page is then not counted.
  if (!head_buffers) return RES_OK;
  // Rows wait in the head buffers until their passes are complete, so the weave is moved on far
  // enough to bring out the last of them: with a cover of 180 and 4 passes that is 720 steps.
  const int32_t steps = static_cast<int32_t>(head_struct->y_cover) * wp.total_passes;
  for (int32_t i = 0; i < steps; ++i)
    if ((r = next_line()) != RES_OK) return r;
  if ((r = flush_port()) != RES_OK) return r;
  reset_command_buffer();
  // If no pass has been fed, the page gets one feed of its own before it ends.
  if (wp.last_fed_line == 0) {
    put_byte(0x0D);
    append_feed(epson.top_feed + 720);
    put_byte(0x0D);
    if ((r = write_buffer(0)) != RES_OK) return r;
  }
  put_byte(0x0D);
  // On a roll the paper is moved to the end of the page by placing an otherwise unused head buffer
  // there and printing it. The target stops two lines short except on P700, and nothing happens if
  // the paper is already there.
  if (epson.roll_no_formfeed || (!is_model("P700") && epson.roll)) {
    uint32_t to = static_cast<uint32_t>(epson.max_height - (is_model("P700") ? 0 : 2));
    g_os->printlogfile("epson::driver_page_end: weaveparam.y_nexthead %d => %d", static_cast<int32_t>(wp.y_nexthead),
                       static_cast<int32_t>(to));
    if (static_cast<int32_t>(to) > wp.last_fed_line) {
      wp.y_nexthead = to;
      place_head_buffer(0);
      head_buffers[0].top = static_cast<int32_t>(to);
      if ((r = print_headbuffer(0)) != RES_OK) return r;
    }
  }
  if (!epson.roll_no_formfeed) put_byte(0x0C);
  const uint8_t reset[] = {ESC, '@'};
  buffers(reset, sizeof reset);
  if ((r = write_buffer(0)) != RES_OK) return r;
  r = flush_port();
  // The buffers can go only now, since the roll feed above still prints from one of them.
  free_pass_buffers();
  free_head_buffers();
  ++epson.pages_done;
  page_open = 0;
  return r;
}

int32_t epson_class::driver_print_line() {
  // Uses up a negative top_feed: at -72 the first 72 calls, printed or empty, print nothing, which
  // cuts off the part above the paper's edge. Afterwards the count stays at 0.
  if (epson.top_feed < 0) {
    ++epson.top_feed;
    return RES_OK;
  }
  if (epson.escpr_mode) return escpr_print_line();
  return weave_print_line(1);
}

int32_t epson_class::driver_print_empty_line() {
  if (epson.top_feed < 0) {
    ++epson.top_feed;
    return RES_OK;
  }
  if (epson.escpr_mode) {
    // An ESC/P-R row carries its own vertical position, so a blank line costs no output, just a
    // step of the counter.
    ++epson.escpr_y;
    return RES_OK;
  }
  return weave_print_line(0);
}

// ESC/P-R

int32_t epson_class::alloc_escpr_buffers() {
  // Three bytes for a pixel, and at least one pixel so that the size is not 0. The bound in the
  // next line keeps the later 32-bit sizes from overflowing.
  uint64_t row = static_cast<uint64_t>(3) * (epson.escpr_width > 0 ? epson.escpr_width : 1);
  if (row > 0x3FFFFFFF) return RES_BAD_DATA;
  escpr_buffer = static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(row), "epson_class::alloc_head_buffers (escpr_buffer)"));
  escpr_comp_buffer = static_cast<uint8_t *>(g_support->newmem(compress_buffer_size(static_cast<uint32_t>(row)) + 3,
                                                               "epson_class::alloc_head_buffers (escpr_comp_buffer)"));
  if (!escpr_buffer || !escpr_comp_buffer) {
    g_os->errormessage("epson::alloc_head_buffers: no memory");
    // If one of the two is missing the other is released as well, so the rows find either both
    // buffers or neither.
    free_escpr_buffers();
    return RES_NO_MEMORY;
  }
  return RES_OK;
}

void epson_class::free_escpr_buffers() {
  if (escpr_buffer) g_support->memfree(escpr_buffer);
  if (escpr_comp_buffer) g_support->memfree(escpr_comp_buffer);
  // Setting both to null lets the method run several times, as it does at the end of one page and
  // the start of the next.
  escpr_buffer = escpr_comp_buffer = nullptr;
}

// The data fields of ESC/P-R have the high byte first, while the length after the command letter
// has the low byte first; put_le32 serves for that one.
static void put_be32(printer_class *p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p->put_byte(static_cast<uint8_t>(u >> 24)), p->put_byte(static_cast<uint8_t>(u >> 16));
  p->put_byte(static_cast<uint8_t>(u >> 8)), p->put_byte(static_cast<uint8_t>(u));
}

static void put_be16(printer_class *p, int32_t v) {
  p->put_byte(static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8)), p->put_byte(static_cast<uint8_t>(v));
}

// Sends the ESC/P-R commands that open a page; for the first page the mode is entered before them.
// Each command is ESC, a class letter, a four-byte length, a four-letter name and that many bytes
// of data, so a field that is added or removed needs a new length.
int32_t epson_class::escpr_page_start() {
  const epson_info &e = epson;
  if (e.pages_done == 0) {
    const uint8_t t[] = {ESC, '(', 'R', 6, 0, 0, 'E', 'S', 'C', 'P', 'R'};
    buffers(t, sizeof t);
  }
  const uint8_t mono = e.color_mode == 1 ? 1 : 0;
  const uint8_t q[] = {ESC, 'q', 9, 0, 0, 0, 's', 'e', 't', 'q', static_cast<uint8_t>(e.media),
                       static_cast<uint8_t>(e.esc_m_value), mono, 0, 0, 0, 0, 0, 0};
  buffers(q, sizeof q);
  if (e.grey_photo) {
    // The length 0x24 is 36: two values of 4 bytes, the 4 bytes of the tail and 24 zeros.
    const uint8_t b[] = {ESC, 'q', 0x24, 0, 0, 0, 's', 'e', 't', 'b'};
    buffers(b, sizeof b);
    put_be32(this, e.grey_values[0]);
    put_be32(this, e.grey_values[1]);
    const uint8_t tail[] = {0, 0, 0, 0xDC};
    buffers(tail, sizeof tail);
    for (int i = 0; i < 24; ++i) put_byte(0);
  }
  const uint8_t m[] = {ESC, 'm', 7, 0, 0, 0, 's', 'e', 't', 'm', static_cast<uint8_t>(e.size_value),
                       static_cast<uint8_t>(e.borderless), 0, 0x63, 0, 0, 0};
  buffers(m, sizeof m);
  const uint8_t u[] = {ESC, 'u', 2, 0, 0, 0, 'c', 'h', 'k', 'u', 1, 0};
  buffers(u, sizeof u);
  // The length 0x16 is 22: two sizes of 4 bytes, two margins of 2, two image sizes of 4, then
  // resolution and direction with one byte each.
  const uint8_t j[] = {ESC, 'j', 0x16, 0, 0, 0, 's', 'e', 't', 'j'};
  buffers(j, sizeof j);
  put_be32(this, e.paper_width);
  put_be32(this, e.paper_length);
  put_be16(this, e.escpr_top);
  put_be16(this, e.left_margin);
  put_be32(this, e.line_width);
  put_be32(this, e.max_height);
  put_byte(e.escpr_resolution);
  put_byte(static_cast<uint8_t>(e.direction));
  const uint8_t p[] = {ESC, 'p', 0, 0, 0, 0, 's', 't', 't', 'p'};
  buffers(p, sizeof p);
  // This second setq belongs to the page and has 12 bytes of data. A paper value of 0 is replaced
  // by 6, and grey photo has set 7 before.
  const uint8_t q2[] = {ESC, 'p', 0x0C, 0, 0, 0, 's', 'e', 't', 'q', mono, 0,
                        static_cast<uint8_t>(e.escpr_paper_value3 ? e.escpr_paper_value3 : 6), 0, 0xDC,
                        static_cast<uint8_t>(e.escpr_setting), 0, 0, 0, 0, 0, 0};
  buffers(q2, sizeof q2);
  int32_t r = write_buffer(0);
  if (r != RES_OK) return r;
  return flush_port();
}

// Packs n pixels of p bytes by runs of whole pixels. With 3-byte pixels A A A B the result is FE,
// A, 00, B: 8 bytes in place of 12. The output is not allowed to grow beyond the n * p bytes of
// the input; if it would, the row is copied unpacked and raw is set to 1.
uint32_t epson_class::escpr_compress(const uint8_t *src, uint8_t *dst, uint32_t n, uint32_t p, int32_t *raw) {
  const uint32_t limit = n * p;
  uint32_t out = 0, i = 0;
  auto same = [&](uint32_t a, uint32_t b) { return memcmp(src + a * p, src + b * p, p) == 0; };
  while (i < n) {
    if (i + 1 < n && same(i, i + 1)) {
      uint32_t run = 2;
      while (i + run < n && run < 128 && same(i, i + run)) ++run;
      if (out + 1 + p > limit) break;
      // A run of 2 gives -1, sent as 0xFF, and the longest of 128 gives -127, sent as 0x81.
      // Headers from 0 to 127 are left for pixels that differ.
      dst[out++] = static_cast<uint8_t>(1 - static_cast<int32_t>(run));
      memcpy(dst + out, src + i * p, p);
      out += p;
      i += run;
    } else {
      // Collects differing pixels up to 128 and stops in front of the next equal pair, so that
      // this pair can start a run.
      uint32_t count = 1;
      while (i + count < n && count < 128 && !(i + count + 1 < n && same(i + count, i + count + 1))) ++count;
      if (out + 1 + count * p > limit) break;
      dst[out++] = static_cast<uint8_t>(count - 1);
      memcpy(dst + out, src + i * p, count * p);
      out += count * p;
      i += count;
    }
  }
  // Pixels are left over only if a break above found no room. The partly packed data is then
  // overwritten.
  if (i < n) {
    memcpy(dst, src, limit);
    if (raw) *raw = 1;
    return limit;
  }
  if (raw) *raw = 0;
  return out;
}

// Turns one line of ink values into RGB, packs it and sends it as one dsnd command. The row
// counter moves on even when there is no data, so that later rows keep their place.
int32_t epson_class::escpr_print_line() {
  int32_t r;
  if (line && escpr_buffer && line->numchannels > 0) {
    const int wide = channels.channel[0].bits == 16 || line->channel[0].info.bits == 16;
    uint32_t n = line->channel[0].length;
    if (wide) n /= 2;
    // The row buffer was made for escpr_width pixels, so a longer line is cut there.
    if (n > static_cast<uint32_t>(epson.escpr_width)) n = static_cast<uint32_t>(epson.escpr_width);
    for (int ch = 0; ch < 3; ++ch) {
      const z_pass_channel *z = ch < line->numchannels ? &line->channel[ch] : nullptr;
      const uint8_t *d = z ? z->data : nullptr;
      uint32_t have = z ? (wide ? z->length / 2 : z->length) : 0;
      for (uint32_t k = 0; k < n; ++k) {
        uint8_t v;
        if (!d || k >= have) {
          // A missing channel, or one shorter than the first, counts as no ink and gives full
          // brightness.
          v = 255;
        } else if (!wide) {
          v = static_cast<uint8_t>(255 - d[k]);
        } else {
          uint32_t sample = d[2 * k] | (d[2 * k + 1] << 8);
          uint32_t down = n - k;
          // The pattern repeats every 8 rows and columns; the column is counted from the line's
          // right end.
          uint32_t dd = escpr_dither[(epson.escpr_y % 8) * 8 + down % 8];
          // Drops the low byte after adding the offset: 0x8000 with 0x57 gives 0x80 and so 127. A
          // sum such as 0xFFB0 + 0x57 reaches 256 and is held at 0, where it would otherwise wrap
          // round to white.
          uint32_t s = (sample + dd) >> 8;
          v = s >= 256 ? 0 : static_cast<uint8_t>(255 - s);
        }
        escpr_buffer[k * 3 + ch] = v;
      }
    }
    int32_t raw = 0;
    uint32_t len = n ? escpr_compress(escpr_buffer, escpr_comp_buffer, n, 3, &raw) : 0;
    // Earlier output is flushed before the command buffer is cleared and filled with this row's
    // header.
    if ((r = flush_port()) != RES_OK) return r;
    reset_command_buffer();
    const uint8_t d[] = {ESC, 'd'};
    buffers(d, 2);
    uint8_t l[4];
    // The 7 counts the two positions and the packed length, 2 bytes each, and the flag that says
    // whether the row is packed.
    put_le32(l, static_cast<int32_t>(len + 7));
    buffers(l, 4);
    buffers("dsnd", 4);
    put_be16(this, epson.escpr_x);
    put_be16(this, epson.escpr_y);
    put_byte(raw ? 0 : 1);
    put_be16(this, static_cast<int32_t>(len));
    if ((r = write_buffer(0)) != RES_OK) return r;
    // The pixel data follows its header directly, in the same order the printer reads them, and
    // goes out without passing through the command buffer.
    if (len && (r = write_pass(0, escpr_comp_buffer, len)) != RES_OK) return r;
    if ((r = flush_port()) != RES_OK) return r;
  }
  ++epson.escpr_y;
  return RES_OK;
}
