/*
 * Prints rasters as PCL, with PJL commands around the job. A document start reads mode and level,
 * which steer nearly all later choices. A page start derives the page values into hp, and these
 * size the row buffers and fill the page setup, so that order is fixed. Lines then pass through
 * head_addline for bit planes or contone_line for byte pixels, and both end in finish_line, which
 * either writes a raster line or counts a blank one as pending. The page end completes the last
 * group of lines, ejects the page and frees the buffers. With doc.device_data set, lines take a
 * separate path and no job commands are sent.
 */
#include "core/drivers/hp_class.h"

#include "core/drivers/driver_text.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "core/os/core.h"
#include "core/os/results.h"

namespace {

// Each table is the order in which write_raster_line sends the inks. An entry of 15 sends empty
// rows as a placeholder and 20 is skipped. The first table is the default; setup_printer_info
// swaps in another for certain models and papers.
const uint8_t ink_t1[HP_INKS] = {4, 5, 6, 7, 8, 9, 11, 12, 20, 20, 20, 20};
const uint8_t ink_t2[HP_INKS] = {4, 5, 6, 7, 8, 9, 15, 11, 12, 20, 20, 20};
const uint8_t ink_t3[HP_INKS] = {15, 5, 6, 7, 8, 9, 4, 11, 12, 20, 20, 20};
const uint8_t ink_t4[HP_INKS] = {4, 5, 6, 7, 15, 12, 20, 20, 20, 20, 20, 20};
const uint8_t ink_t5[HP_INKS] = {5, 6, 7, 4, 12, 20, 20, 20, 20, 20, 20, 20};

const char uel[] = "\x1b%-12345X";

// The shared walk of methods 10 and 15: runs and literals against the seed row.
struct pixel_coder {
  // True for method 10, where pixels are compared without their lowest bit and may be coded as
  // differences; false for method 15, which copies pixel bytes unchanged.
  bool m10;
  // Bytes per pixel and pixels per row. A pixel is packed into 32 bits, so size must lie between 1
  // and 4.
  uint32_t size, n;
  const uint8_t *row, *seed;
  uint8_t *o;
  uint32_t guard;  // the last pixel as the comparisons see it

  // Packs the first byte highest: bytes 12, 34, 56 (hex) give 0x123456.
  uint32_t raw(const uint8_t *p, uint32_t x) const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i) v = (v << 8) | p[x * size + i];
    return v;
  }
  // Both coded forms of method 10 drop the lowest bit, so pixels that differ only there must count
  // as equal.
  uint32_t key(uint32_t v) const { return m10 ? (v & 0xFFFFFE) : v; }
  bool same(uint32_t a, uint32_t b) const { return key(a) == key(b); }
  // Comparisons go through here, while output uses raw(). The guard value therefore steers the
  // walk and never reaches the printer.
  uint32_t cur(uint32_t x) const { return x == n - 1 ? guard : raw(row, x); }
  // A count goes out as bytes of 255 followed by one smaller byte that ends it: 300 gives 255, 45,
  // and 255 gives 255, 0.
  void ext(uint32_t v) {
    while (v >= 255) *o++ = 255, v -= 255;
    *o++ = static_cast<uint8_t>(v);
  }
  // Writes one pixel. Method 10 takes two bytes when the colour is close to the seed pixel above
  // it, and three otherwise.
  void pixel(uint32_t x) {
    const uint32_t v = raw(row, x);
    if (!m10) {
      for (uint32_t i = 0; i < size; ++i) *o++ = row[x * size + i];
      return;
    }
    const uint32_t s = raw(seed, x);
    const int dr = static_cast<int>(v >> 16) - static_cast<int>(s >> 16);
    const int dg = static_cast<int>((v >> 8) & 255) - static_cast<int>((s >> 8) & 255);
    // Both operands are even, so the difference is even too, and half of -32 to 30 fits the same
    // five signed bits as the other two colours.
    const int db = static_cast<int>(v & 254) - static_cast<int>(s & 254);
    if (dr >= -16 && dr <= 15 && dg >= -16 && dg <= 15 && db >= -32 && db <= 30) {
      // The top bit marks the short form. Pixel 0x102030 over seed 0x0F2232 gives differences 1,
      // -2 and -2; the last is halved to -1, and the result is 0x87DF.
      const uint32_t d = 0x8000u | ((static_cast<uint32_t>(dr) & 31) << 10) | ((static_cast<uint32_t>(dg) & 31) << 5) |
                         (static_cast<uint32_t>(db >> 1) & 31);
      *o++ = static_cast<uint8_t>(d >> 8), *o++ = static_cast<uint8_t>(d);
    } else {
      // Shifting right by one clears the top bit of the first byte, which tells this three-byte
      // form from the short one.
      const uint32_t f = (v & 0xFFFFFF) >> 1;
      *o++ = static_cast<uint8_t>(f >> 16), *o++ = static_cast<uint8_t>(f >> 8), *o++ = static_cast<uint8_t>(f);
    }
  }

  // Writes commands made of a count of pixels kept from the seed, then a run or a group of
  // literals. There is no check against the end of out, so the caller must provide room for the
  // worst case.
  uint32_t encode(uint8_t *out) {
    o = out;
    // An empty row must leave here, since n - 1 below would wrap around.
    if (!n) return 0;
    const uint32_t mask = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
    guard = raw(row, n - 1);
    // The guard moves until it differs from the pixel before it and from the seed below it, so the
    // last pixel is always coded by a command. With last pixels 7, 7 and seed 8 in one-byte
    // pixels, it steps from 7 over 8 to 9. Two steps are enough.
    while ((n > 1 && same(guard, raw(row, n - 2))) || same(guard, raw(seed, n - 1)))
      guard = m10 ? (((guard & 0xFFFFFE) + 256) & 0xFFFFFF) : ((guard + 1) & mask);
    // The colour cache starts at white, so in method 10 a row's first white pixel needs no colour
    // bytes.
    uint32_t cache = m10 ? 0xFFFFFE : 0xFFFFFFFF;
    uint32_t x = 0;
    while (x < n) {
      uint32_t off = 0;
      while (x < n && same(cur(x), raw(seed, x))) ++x, ++off;
      if (x == n) break;
      const bool run = x + 1 < n && same(cur(x), cur(x + 1));
      // A run has at least two pixels, a literal group at least one. The literal count stops
      // before a pixel that equals the seed or begins a run, as those are cheaper to code in a new
      // command.
      uint32_t c = run ? 2 : 1;
      if (run) {
        while (x + c < n && same(cur(x + c), cur(x))) ++c;
      } else {
        while (x + c < n && !same(cur(x + c), raw(seed, x + c)) && !(x + c + 1 < n && same(cur(x + c), cur(x + c + 1)))) ++c;
      }
      const uint32_t p = raw(row, x);
      uint32_t src = 0;
      // A colour the printer already knows is named instead of sent: 3 is the cache, 2 the seed
      // pixel to the right, 1 the pixel to the left. With 0 the colour itself follows.
      if (same(p, cache)) src = 3;
      else if (x + 1 < n && same(p, raw(seed, x + 1))) src = 2;
      else if (x > 0 && same(p, raw(row, x - 1))) src = 1;
      // The command byte holds the run flag in bit 7, the source in bits 6 and 5, the offset in
      // bits 4 and 3 and the count in the low three. One kept pixel and a run of four with a new
      // colour give 0x8A.
      const uint32_t code = run ? c - 2 : c - 1;
      *o++ = static_cast<uint8_t>((run ? 0x80 : 0) | (src << 5) | ((off < 3 ? off : 3) << 3) | (code < 7 ? code : 7));
      // A field of 3 announces an extension, so an offset of exactly 3 still needs its byte of 0.
      if (off >= 3) ext(off - 3);
      // In method 10 the cache changes only when a command starts with a colour sent in full; the
      // later literals leave it alone. Method 15 updates it for every pixel below.
      if (m10 && src == 0) cache = p;
      if (run) {
        if (src == 0) pixel(x);
        // The count field is full at a run of 9 pixels, so a run of 9 writes an extension of 0.
        if (c >= 9) ext(c - 9);
        if (!m10) cache = p;
      } else {
        // For literals the further counts stand between the pixels: the first follows the eighth
        // pixel, and each count of 255 is followed by another after 255 more pixels. Ten literals
        // write a 2 after the eighth, and eight write a 0.
        int64_t next = code >= 7 ? 7 : -1;
        for (uint32_t i = 0; i < c; ++i) {
          // The first pixel is left out when the command byte already names its source.
          if (i || src == 0) pixel(x + i);
          if (!m10) cache = raw(row, x + i);
          if (static_cast<int64_t>(i) == next) {
            const uint32_t left = c - 1 - i, b = left < 255 ? left : 255;
            *o++ = static_cast<uint8_t>(b);
            next = b == 255 ? next + 255 : -1;
          }
        }
      }
      x += c;
    }
    return static_cast<uint32_t>(o - out);
  }
};

}  // namespace

hp_class::hp_class()
    : hp(), mode(0), level(0), duplex(0), copies(1), page_counter(0), line_counter(0), pending(0), text(nullptr),
      heads(), head_count(0), contone_row(nullptr), contone_out(nullptr), contone_seed(nullptr), seed_valid(0),
      black_entry(), label_result(0), ddd_header_due(0), ddd_width(0), ddd_height(0), ddd_cmyk(0), ddd_lines(0),
      ddd_buffer(nullptr) {}

// The text buffer and ddd_buffer are normally freed at the end of a document or page; this catches
// a job that stopped earlier.
hp_class::~hp_class() {
  free_head_buffers();
  if (text) g_support->memfree(text);
  if (ddd_buffer) g_support->memfree(ddd_buffer);
}

// Codes n pixels of three bytes. The row then becomes the seed, which ties every call to the line
// before it: lines must be coded in print order.
uint32_t hp_class::compress_method10(uint32_t n, uint8_t *row, uint8_t *seed, uint8_t *out) {
  pixel_coder c{true, 3, n, row, seed, nullptr, 0};
  const uint32_t r = c.encode(out);
  memcpy(seed, row, n * 3);
  return r;
}

uint32_t hp_class::compress_method15(uint32_t n, uint32_t size, uint8_t *row, uint8_t *seed, uint8_t *out) {
  pixel_coder c{false, size, n, row, seed, nullptr, 0};
  const uint32_t r = c.encode(out);
  memcpy(seed, row, n * size);
  return r;
}

// Turns a setting into its PJL word; kind picks the group and unlisted values get that group's
// default. One value may serve two groups: a quality of 2 gives HIGH in group 1 and ON in group 3.
const char *hp_class::pjl_value_name(int32_t kind, int32_t v) {
  switch (kind) {
    case 0:
      switch (v) {
        case 1: return "TRAY1";
        case 2: return "MANUALFEED";
        case 5: return "TRAY2";
        case 10: return "REARPATH";
        case 11: return "ROLL1";
        case 12: return "ROLL2";
        case 15: return "ROLL";
        default: return "AUTOSELECT";
      }
    case 1: return v == -1 ? "DRAFT" : (v == 1 || v == 2) ? "HIGH" : "NORMAL";
    case 2: return v == 1 ? "ON" : "OFF";
    case 3: return v == 2 ? "ON" : "OFF";
    case 4: return v == 1 ? "INKEDAREA" : v == 2 ? "FULLPAGE" : "OFF";
    case 5: return v == 1 ? "INKEDAREA" : "FULLSIZE";
    case 6: return v == 1 ? "BIN" : v == 2 ? "STACKER" : "AUTOSELECT";
    default: return v == 1 ? "SMALLER" : "NORMAL";
  }
}

int32_t hp_class::model_is(const char *name) const { return strcasecmp(doc.printer_id, name) == 0; }

// Stops at the first zero byte, so binary fields go through put_byte and put_be.
void hp_class::put_text(const char *s) { buffers(s, static_cast<uint32_t>(strlen(s))); }

// Formats that use fewer than three values ignore the rest. Text beyond 127 characters is cut, so
// names are formatted into the 512-byte text buffer instead.
void hp_class::put_format(const char *format, int32_t a, int32_t b, int32_t c) {
  char t[128];
  snprintf(t, sizeof t, format, a, b, c);
  put_text(t);
}

// Highest byte first: 300 in three bytes goes out as 0, 1, 44. Bits above the given width are
// dropped.
void hp_class::put_be(int32_t v, int32_t bytes) {
  for (int32_t i = bytes - 1; i >= 0; --i) put_byte(static_cast<uint8_t>(v >> (8 * i)));
}

// The counter rises at the end of a page, so with duplex the first, third and fifth pages are
// fronts. Without duplex every page is one.
int32_t hp_class::front_side() const { return duplex == 0 || page_counter % 2 == 0; }

// Takes over the job parameters and sends the job header where mode and level call for one. Mode 2
// sends its PJL with the page setup instead, and mode 1 below level 140 gets no header.
int32_t hp_class::driver_document_start() {
  mode = doc.driver_params[0], level = doc.driver_params[1];
  duplex = doc.duplex_params[0], copies = doc.copies;
  page_counter = 0;
  label_result = 0;
  if (doc.device_data) return RES_OK;  // device data: no job commands
  // An existing buffer is used again. Its 512 bytes are the limit given to every snprintf into
  // text.
  if (!text && !(text = static_cast<char *>(g_support->newmem(512, "hp_c::alloc_h(cbuf)")))) return RES_NO_MEMORY;
  int32_t r = flush_port();
  if (r) return r;
  // The header can hold 512 zero bytes followed by several PJL lines, so the buffer is raised to
  // at least 1024 bytes.
  if (command_size < 1024 && alloc_command_buffer(1024) != RES_OK) return RES_NO_MEMORY;
  reset_command_buffer();
  // These two models get their job header from setup_page, with the first page.
  if (!model_is("DARTEL") && !model_is("NEROVALE")) {
    if (mode == 0) {
      for (int i = 0; i < 512; ++i) put_byte(0);
      if (level >= 50 && model_is("B9180")) {
        // The literal is split because "E" is a hexadecimal digit and would otherwise be read as
        // part of the escape.
        put_text("\x1b" "E");
        put_text(uel);
        put_text("@PJL JOB NAME = \"Kalmoor printer driver printing\" \n");
        put_text("@PJL SET MINIMIZEBOTTOMMARGIN = ON \n");
        put_text("@PJL ENTER LANGUAGE = PCL3GUI \n");
      } else if (level >= 50) {
        put_text("\x1b" "E");
        put_text(uel);
        put_text("@PJL ENTER LANGUAGE=PCL3GUI\n");
      } else if (level >= 40) {
        put_text("\x1b" "E");
        put_text(uel);
        put_text("@PJL ENTER LANGUAGE=PCLSLEEK\n");
      }
      if (duplex) put_format("\x1b&l%dS", duplex);
    } else if (mode == 1 && level >= 140) {
      char name[64];
      put_text("\x1b" "E");
      put_text(uel);
      put_text("@PJL JOB\n");
      pjl_safe_text(doc.job_name, name, sizeof name);
      snprintf(text, 512, "@PJL SET JOBNAME = \"%s\"\n", name);
      put_text(text);
      // The same name buffer is used again, so the job name must already have been formatted and
      // put out.
      pjl_safe_text(doc.user_name, name, sizeof name);
      snprintf(text, 512, "@PJL SET USERNAME = \"%s\"\n", name);
      put_text(text);
      put_text("\x1b" "E");
      put_text(uel);
      put_text("@PJL ENTER LANGUAGE=PCL\n");
    }
  }
  if ((r = write_buffer(0)) != RES_OK) return r;
  return flush_pass(0);
}

// Derives the values of a page from page, channels and doc. Everything is cleared first, and later
// model rules overwrite earlier defaults, so the order of the blocks matters.
void hp_class::setup_printer_info() {
  hp_page_values &v = hp;
  memset(&v, 0, sizeof v);
  // There is no early exit, so if a key occurs twice, the later entry wins.
  for (int32_t k = 2; k <= 5; ++k)
    for (int32_t i = 0; i < ACCESS_SETTINGS; ++i)
      if (page.setting_values[i][0] == k) v.keys[k] = page.setting_values[i][1];
  memcpy(v.ink_table, ink_t1, HP_INKS);
  v.economy = page.cartridge_params[0], v.contone_mode = page.cartridge_params[1], v.gloss = page.cartridge_params[2];
  v.shingling = page.mode_params[1];
  v.channels = channels.numchannels;
  v.pixel_size = 3;
  // A starting value: put_raster_config may replace it with 10, 15 or 0 when it describes a
  // contone page.
  v.method = (mode == 1 && v.contone_mode) ? 3 : 2;
  v.line_width = page.printer_line_width;
  g_os->printlogfile("hp::setup_printer_info: number of channels=%d", v.channels);
  if (v.contone_mode) {
    v.handback[0] = 1;
    // In mode 1 contone stays 0 although contone_mode is set. Code that asks for contone and code
    // that asks for contone_mode therefore take different branches.
    if (mode == 0 || mode == 2) {
      v.contone = 1;
      v.config_byte = (page.color_mode == 0 || page.color_mode == 1) ? 2 : 0;
      if (v.contone_mode == 3 || v.contone_mode == 4) {
        v.pixel_size = 4, v.layout = v.contone_mode;
        g_os->printlogfile("hp::setup_printer_info: CMYK contone mode=%d", v.contone_mode);
      } else if (v.channels == 4) {
        v.pixel_size = 4, v.layout = 4;
        g_os->printlogfile("hp::setup_printer_info: CMYK contone mode");
      } else {
        v.layout = 2;
        g_os->printlogfile("hp::setup_printer_info: RGB mode=%d", 1);
      }
    }
    // A mismatch is only logged; contone_line copes with a channel count that differs from the
    // pixel size.
    if (v.channels != v.pixel_size)
      g_os->errormessage("hp::setup_printer_info: num_channels=%d != vip_bytes=%d", v.channels, v.pixel_size);
    // All colours of a contone page share one interleaved row, so it counts as a single channel.
    v.channels = 1;
  }
  head_count = channels.numchannels;
  // A three-channel job gets a black channel added to the description sent to the printer. No data
  // is collected for it, so its rows go out empty.
  if (!v.contone_mode && (mode == 0 || mode == 2) && level > 44 && channels.numchannels == 3) {
    v.channels = 4;
    memset(&black_entry, 0, sizeof black_entry);
    black_entry.ink = black_entry.output_ink = 4;
    black_entry.bits = 1;
    black_entry.planes = static_cast<uint8_t>(mode == 2 ? 2 : 1);
    black_entry.level_count = 2;
    head_count = 4;
  }
  int32_t three = 0;
  for (int32_t i = 0; i < head_count; ++i) {
    const channelinfo_entry &e = i < channels.numchannels ? channels.channel[i] : black_entry;
    const int32_t planes = e.planes ? e.planes : 1;
    if (e.ink == 4) {
      v.black_bits = e.bits, v.black_planes = planes;
      if (planes == 2 && e.level_values[3] == 100) three = 1;
    } else {
      if (e.bits > v.color_bits) v.color_bits = e.bits;
      if (planes > v.color_planes) v.color_planes = planes;
      // A colour entry that lacks this three-level pattern cancels what a preceding black entry
      // set.
      if (!(planes == 2 && e.level_values[2] == 100)) three = 0;
    }
  }
  // Four planes count as three, which gives eight levels in the next step instead of sixteen.
  if (v.color_planes == 4) v.color_planes = 3;
  v.color_levels = 1 << v.color_planes;
  v.black_levels = v.black_planes ? 1 << v.black_planes : v.color_levels;
  if (three && mode != 2) v.color_levels = 3;
  if (model_is("B9180")) v.black_levels = channels.channel[0].level_count, v.color_levels = channels.channel[1].level_count;
  g_os->printlogfile("hp::setup_printer_info: black_levels=%d, color_levels=%d black_planes=%d, color_planes=%d",
                     v.black_levels, v.color_levels, v.black_planes, v.color_planes);
  v.black_x = v.color_x = page.printer_dpi_x;
  v.black_y = v.color_y = page.printer_dpi_y;
  if (v.channels >= 2) {
    if (page.color_dpi_x) v.color_x = page.color_dpi_x;
    if (page.color_dpi_y) v.color_y = page.color_dpi_y;
  }
  // The ratio is how many black lines belong to one colour line: 600 over 300 gives 2. It is kept
  // at 1 or more because later code divides by it and uses it as a row count.
  v.y_ratio = v.color_y ? v.black_y / v.color_y : 1;
  v.x_ratio = v.color_x ? v.black_x / v.color_x : 1;
  if (v.y_ratio < 1) v.y_ratio = 1;
  if (v.x_ratio < 1) v.x_ratio = 1;
  // Rounds to the nearest colour pixel: 4801 pixels at a ratio of 2 give 2401.
  v.color_line_width = (v.x_ratio / 2 + v.line_width) / v.x_ratio;
  v.components = v.channels;
  if (model_is("B9180")) v.components = 8;
  if (mode == 2 && v.components == 1) {
    v.components = model_is("HP130") ? 6 : 4;
    v.color_levels = v.black_levels;
  }
  v.source = page.feed_params[0], v.cutter = page.feed_params[1], v.bin = page.tray_params[0];
  v.size_code = page.size_params[0], v.quality = page.mode_params[0];
  // A medium set for the document takes precedence over the one of the paper.
  v.medium = doc.driver_params[2] ? doc.driver_params[2] : page.paper_params[0];
  v.depletion = page.paper_params[1] ? page.paper_params[1] : 1;
  v.paper_extra = page.paper_params[2];
  if (model_is("Z3100") && page.paper_params[1] == 0) v.gloss = 0;
  if (model_is("B9180")) {
    if (page.paper_params[1] == 1) v.handback[1] = 4, memcpy(v.ink_table, ink_t3, HP_INKS);
    else if (page.paper_params[1] == 2) v.handback[1] = 3, memcpy(v.ink_table, ink_t2, HP_INKS);
  }
  if (model_is("T2500")) {
    if (page.paper_params[1] == 1) v.handback[1] = 4, memcpy(v.ink_table, ink_t5, HP_INKS);
    else v.components = 6, v.handback[1] = 3, memcpy(v.ink_table, ink_t4, HP_INKS);
  }
  v.unit = v.color_y;
  g_os->printlogfile("hp::setup_printer_info: components=%d unit=%d mediadest=%d", v.components, v.unit, v.bin);
  g_os->printlogfile("hp::setup_printer_info: black_dpi=%dx%d, color_dpi=%dx%d", v.black_x, v.black_y, v.color_x, v.color_y);
  g_os->printlogfile("hp::setup_printer_info: source=%d size=%d quality=%d medium=%d", v.source, v.size_code, v.quality,
                     v.medium);
  const int64_t unit = v.unit;
  // Page sizes and margins are in thousandths of an inch: a margin of 125 at 300 units per inch is
  // 37.5 and rounds to 38.
  v.top_margin = static_cast<int32_t>((unit * page.min_margin_top + 500) / 1000);
  // The frame is measured in 720ths of an inch: 4800 dots at 600 per inch give 5760.
  if (page.printer_dpi_x) v.frame_width = (page.printer_line_width * 720 + page.printer_dpi_x / 2) / page.printer_dpi_x;
  if (page.printer_dpi_y) v.frame_height = (page.printer_page_height * 720 + page.printer_dpi_y / 2) / page.printer_dpi_y;
  v.page_width = static_cast<int32_t>((unit * page.width + 500) / 1000);
  v.page_height = static_cast<int32_t>((unit * page.height + 500) / 1000);
  line_counter = pending = 0;
  if (model_is("NEROVALE")) nerovale_init();
  v.width_100 = (page.width + 5) / 10, v.height_100 = (page.height + 5) / 10;
  // Four zero margins together mean borderless. The page size computed above is then replaced by
  // one taken from the reduced width and height: 8500 less 120 at 600 units gives 5028.
  if (!page.margin_left && !page.margin_right && !page.margin_top && !page.margin_bottom) {
    v.borderless = 1;
    v.value_a = static_cast<int32_t>((unit * 3 + 25) / 50);
    v.value_b = static_cast<int32_t>((unit * 63 + 500) / 1000);
    v.page_width = static_cast<int32_t>((unit * (page.width - 120) + 500) / 1000);
    v.page_height = static_cast<int32_t>((unit * (page.height - 130) + 500) / 1000);
  }
  // Hands two values back through the shared channel description.
  channels.black_code = v.handback[0];
  channels.driver_flag = v.handback[1];
}

// Pointers are cleared as they are freed, so a repeated call does no harm.
void hp_class::free_head_buffers() {
  for (auto &h : heads)
    for (auto &p : h.plane)
      if (p) g_support->memfree(p), p = nullptr;
  for (uint8_t **p : {&contone_row, &contone_out, &contone_seed})
    if (*p) g_support->memfree(*p), *p = nullptr;
}

// Sets up the buffers for one page and then sends the page setup. It needs the values of
// setup_printer_info, and it frees the buffers of an earlier page first.
int32_t hp_class::alloc_head_buffers() {
  free_head_buffers();
  memset(heads, 0, sizeof heads);
  // a label's line width may have been rounded down: the buffers take the wider one
  const int32_t width = model_is("NEROVALE") && page.printer_line_width > hp.line_width ? page.printer_line_width : hp.line_width;
  // One bit per pixel, rounded up to whole bytes: 4801 pixels need 601.
  const uint32_t b = static_cast<uint32_t>(width + 7) / 8;
  const uint32_t cb = static_cast<uint32_t>(hp.color_line_width + 7) / 8;
  // The compressed form can be longer than the input, so the size comes from the bound for the
  // chosen method.
  auto bound = [&](uint32_t n) { return hp.method == 3 ? deltarow_buffer_size(n) : compress_buffer_size(n); };
  g_os->printlogfile(hp.method == 3 ? "ALLOCATING MODE3" : "ALLOCATING MODE2");
  if (hp.contone_mode) {
    const uint32_t px = static_cast<uint32_t>(width);
    contone_out = static_cast<uint8_t *>(g_support->newmem(6 * px + 64, "hp_c::alloc_h(colorlaser outbuffer)"));
    // Four bytes per pixel are enough for both pixel sizes.
    contone_row = static_cast<uint8_t *>(g_support->newmem(4 * px + 4, "hp_c::alloc_h(colorlaser tempbuffer)"));
    contone_seed = static_cast<uint8_t *>(g_support->newmem(4 * px + 4, "hp_c::alloc_h(colorlaser seedbuffer)"));
    if (!contone_out || !contone_row || !contone_seed) {
      g_os->errormessage("hp::alloc_head_buffers: no memory for colorlaser buffer");
      return RES_NO_MEMORY;
    }
    memset(contone_seed, (hp.method == 15 && hp.pixel_size == 4) ? 0x00 : 0xFF, 4 * px + 4);
    seed_valid = 0;
    head_count = 1;
    heads[0].ink = channels.channel[0].ink, heads[0].rows = 1, heads[0].planes = 1;
  } else {
    for (int32_t i = 0; i < head_count; ++i) {
      const channelinfo_entry &e = i < channels.numchannels ? channels.channel[i] : black_entry;
      hp_head_buffer &h = heads[i];
      h.ink = e.ink;
      const uint32_t bits = e.bits ? e.bits : 1;
      if (e.ink == 4) {
        // Black keeps y_ratio rows for one raster line, while a colour keeps a single row.
        h.rows = static_cast<uint16_t>(hp.y_ratio), h.planes = static_cast<uint16_t>(hp.black_planes ? hp.black_planes : 1);
        h.row_offset = static_cast<int16_t>(i >= channels.numchannels ? -hp.y_ratio : 0);
        h.size = bits * bound(b), h.max_bytes = bits * b;
      } else {
        h.rows = 1, h.planes = static_cast<uint16_t>(hp.color_planes ? hp.color_planes : 1);
        // This offset makes every line of a group land in colour row 0, where the last one
        // replaces the others. Black and colour are complete at the same input line.
        h.row_offset = static_cast<int16_t>(hp.y_ratio - 1);
        h.size = bits * bound(cb), h.max_bytes = bits * cb;
      }
      if (h.planes > HP_MAX_PLANES) h.planes = HP_MAX_PLANES;
      // Keeps rows times planes within 2 * HP_MAX_PLANES, the limit for the plane pointers of a
      // head.
      if (h.rows * h.planes > 2 * HP_MAX_PLANES) h.rows = static_cast<uint16_t>(2 * HP_MAX_PLANES / h.planes);
      for (int32_t p = 0; p < h.rows * h.planes; ++p)
        if (!(h.plane[p] = static_cast<uint8_t *>(g_support->newmem(h.size, "hp_c::alloc_h(headbuffer)")))) {
          g_os->errormessage("hp::alloc_head_buffers: no memory");
          return RES_NO_MEMORY;
        }
    }
  }
  reset_command_buffer();
  label_result = 0;
  if (mode == 2) setup_page_large_format();
  else setup_page();
  int32_t r = write_buffer(0);
  // The page setup returns nothing itself, so an error met while it ran is picked up from
  // label_result, which was cleared above.
  if (!r) r = label_result;
  if (!r) r = flush_pass(0);
  // a label starts after its top skip
  while (!r && model_is("NEROVALE") && line_counter < hp.label_skip) r = driver_print_empty_line();
  return r;
}

// Describes the raster to the printer. For most contone layouts it also sets hp.method, which
// contone_line reads later, so description and coding agree only if this has run before the first
// line.
void hp_class::put_raster_config() {
  const hp_page_values &v = hp;
  auto res = [&](int32_t x, int32_t y) { put_be(x, 2), put_be(y, 2); };
  if (!v.contone || (mode == 2 && v.layout == 0)) {
    // The announced length must match what follows: two bytes and six for each component, so 26
    // for four components.
    put_format("\x1b*g%dW", 6 * v.components + 2);
    put_byte(2), put_byte(static_cast<uint8_t>(v.components));
    for (int32_t i = 0; i < v.components; ++i) {
      if (i == 0) res(v.black_x, v.black_y), put_be(v.black_levels, 2);
      else res(v.color_x, v.color_y), put_be(v.color_levels, 2);
    }
    if (mode == 2) put_text("\x1b*b2M");
    return;
  }
  if (mode == 2 && v.layout == 3) {
    // Here it is four bytes and eight for each component, so 36 for four.
    put_format("\x1b*g%dW", 8 * v.components + 4);
    put_byte(7), put_byte(static_cast<uint8_t>(v.components)), put_byte(0), put_byte(0);
    for (int32_t i = 1; i <= v.components; ++i) {
      res(v.black_x, v.black_y);
      put_byte(1), put_byte(0), put_byte(0), put_byte(static_cast<uint8_t>(i - 1));
    }
    put_text("\x1b*b2M");
    return;
  }
  // Twelve bytes follow the command: four of kind, four of resolution and four that begin with the
  // compression method.
  auto block = [&](uint8_t kind, uint8_t method) {
    put_text("\x1b*g12W");
    put_byte(6), put_byte(kind), put_byte(0), put_byte(1);
    res(v.black_x, v.black_y);
    put_byte(method), put_byte(1), put_byte(0x20), put_byte(1);
  };
  if (mode == 2) {
    if (v.layout == 2) block(0x1F, 0x0A), hp.method = 10;
    else block(0x0F, 0x00), hp.method = 0;
  } else if (v.layout == 4) {
    block(0x0E, 0x0F), hp.method = 15;
  } else {
    put_text("\x1b*o5W");
    put_byte(0x0B), put_byte(0x01), put_byte(0), put_byte(0), put_byte(static_cast<uint8_t>(v.config_byte));
    block(0x07, 0x0A), hp.method = 10;
  }
}

// Page setup for mode 2. The PJL settings must come before the ENTER LANGUAGE line and the PCL
// commands after it. The whole header, job names included, is repeated with every page.
void hp_class::setup_page_large_format() {
  const hp_page_values &v = hp;
  char name[64];
  const bool small = model_is("HP130") || model_is("HP110");
  put_text("\x1b" "E");
  put_text(uel);
  snprintf(text, 512, "@PJL SET MEDIASOURCE = %s\n", pjl_value_name(0, v.source)), put_text(text);
  // The comma keeps put_text under the condition; as a separate statement it would send the
  // previous line again.
  if (v.bin) snprintf(text, 512, "@PJL SET MEDIADESTINATION = %s\n", pjl_value_name(6, v.bin)), put_text(text);
  snprintf(text, 512, "@PJL SET CUTTER = %s\n", pjl_value_name(2, v.cutter)), put_text(text);
  snprintf(text, 512, "@PJL SET RET = %s\n", pjl_value_name(2, v.shingling)), put_text(text);
  put_text("@PJL SET RENDERMODE = COLOR\n");
  if (!small) put_text("@PJL SET COLORSPACE = DEVICE\n");
  snprintf(text, 512, "@PJL SET MAXDETAIL = %s\n", pjl_value_name(3, v.quality)), put_text(text);
  snprintf(text, 512, "@PJL SET PRINTQUALITY = %s\n", pjl_value_name(1, v.quality)), put_text(text);
  // Converts thousandths of an inch to 720ths, cutting the remainder: 11000 gives 7920. The
  // product is taken in 64 bits so that long rolls do not overflow.
  put_format("@PJL SET PAPERLENGTH = %d\n", static_cast<int32_t>(static_cast<int64_t>(page.height) * 720 / 1000));
  put_format("@PJL SET PAPERWIDTH = %d\n", static_cast<int32_t>(static_cast<int64_t>(page.width) * 720 / 1000));
  if (!small) {
    snprintf(text, 512, "@PJL SET PRINTAREA = %s\n", pjl_value_name(5, v.keys[2])), put_text(text);
    pjl_safe_text(doc.user_name, name, sizeof name);
    snprintf(text, 512, "@PJL SET JOBATTR = \"JobAcct1=%s\"\n", name), put_text(text);
    put_text("@PJL SET JOBATTR = \"JobAcct2=localhost\"\n");
    put_text("@PJL SET JOBATTR = \"JobAcct3=localhost\"\n");
    // The clock is read once, so both stamps below carry the same time.
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, t.tm_sec);
    snprintf(text, 512, "@PJL SET JOBATTR = \"JobAcct4=%s\"\n", stamp), put_text(text);
    snprintf(text, 512, "@PJL SET TIMESTAMP = \"%s\"\n", stamp), put_text(text);
    pjl_safe_text(doc.job_name, name, sizeof name);
    snprintf(text, 512, "@PJL SET JOBNAME = \"%s\"\n", name), put_text(text);
    pjl_safe_text(doc.user_name, name, sizeof name);
    snprintf(text, 512, "@PJL SET USERNAME = \"%s\"\n", name), put_text(text);
  }
  if (model_is("Z2100") || model_is("Z3100")) {
    if (v.medium) put_format("@PJL SET MEDIAID = %d\n", v.medium);
    snprintf(text, 512, "@PJL SET EXTRAPASSES = %s\n", pjl_value_name(2, v.keys[3])), put_text(text);
    snprintf(text, 512, "@PJL SET MARGINS = %s\n", pjl_value_name(7, v.keys[5])), put_text(text);
    if (model_is("Z3100")) snprintf(text, 512, "@PJL SET GLOSSENHANCER = %s\n", pjl_value_name(4, v.gloss)), put_text(text);
  }
  if (!model_is("HP4000")) {
    put_text("@PJL ENTER LANGUAGE=PCL3GUI\n");
  } else {
    put_format("@PJL SET RESOLUTION=%d\n", v.unit);
    put_text("@PJL ENTER LANGUAGE=HPGL2\n");
    put_text("\x1b" "E\x1b%0B");
    // HP-GL/2 counts 1016 units to the inch: 4800 dots at 600 per inch give 8128. A resolution of
    // 0 yields 0 instead of a division by zero.
    auto plot = [](int32_t dots, int32_t dpi) {
      return dpi ? static_cast<int32_t>((static_cast<int64_t>(dots) * 1016 + dpi / 2) / dpi) : 0;
    };
    put_format("BP 5,1;IN;PS %d,%d;TR 0;", plot(page.printer_page_height, page.printer_dpi_y),
               plot(page.printer_line_width, page.printer_dpi_x));
    put_text("\x1b%0A\x1b*v1N\x1b*v1O\x1b&a1N");
  }
  if (model_is("T120")) put_text("\x1b&l101A");
  if (model_is("T120") || model_is("T520")) {
    // Sets 100 units per inch to go with the sizes in hundredths below; the common part further
    // down sets the page's own unit again.
    put_text("\x1b&u100D");
    put_format("\x1b&l%dH", v.source);
    put_text("\x1b*o5W"), put_byte(0x0E), put_byte(0x05), put_be(v.width_100, 3);
    put_text("\x1b*o5W"), put_byte(0x0E), put_byte(0x06), put_be(v.height_100, 3);
    if (!v.cutter) put_text("\x1b*o5W"), put_byte(0x0E), put_byte(0x14), put_be(0, 3);
    if (v.keys[2]) put_text("\x1b*o5W"), put_byte(0x0E), put_byte(0x15), put_be(1, 3);
    put_text("\x1b*o5W"), put_byte(0x0E), put_byte(0x03), put_be(5, 3);
  }
  put_format("\x1b&l%dM", v.medium);
  if (!small) put_format("\x1b*o%dM", v.quality);
  put_format("\x1b&u%dD", v.unit);
  put_format("\x1b*r%dS", v.line_width);
  put_text("\x1b*p0Y");
  // The raster description has to be complete before the next command starts the raster.
  put_raster_config();
  put_text("\x1b*r1A\x1b*b0Y");
}

// Page setup for modes 0 and 1. The order runs from job and paper commands over units and position
// to the raster description and the raster start.
void hp_class::setup_page() {
  const hp_page_values &v = hp;
  const bool nero = model_is("NEROVALE");
  if ((nero || model_is("DARTEL")) && page_counter == 0) label_job_header();
  if (mode == 1) {
    if (level >= 140 && page_counter == 0) {
      put_text("\x1b" "E");
      put_text(uel);
      put_format("@PJL SET RESOLUTION=%d\n", v.unit);
      if (v.economy) put_format(v.economy == 10 ? "@PJL SET ECONOMODE=OFF\n" : "@PJL SET ECONOMODE=ON\n");
      if (v.economy == 11) put_text("@PJL SET ECONOLEVEL=2\n");
    }
    put_format("\x1b&l%dX", copies);
  }
  // Source, bin and size are sent with a front only, as the back of a duplex sheet is already on
  // its way.
  if (front_side() && !nero) put_format("\x1b&l%dH", v.source);
  if (page.mediaid[0]) {
    // the name's length counts a leading format byte; names with escapes stay names
    const uint32_t n = static_cast<uint32_t>(strnlen(page.mediaid, sizeof page.mediaid));
    put_format("\x1b&n%dWd", static_cast<int32_t>(n + 1));
    buffers(page.mediaid, n);
  }
  if (front_side()) {
    if (v.bin) put_format("\x1b&l%dG", v.bin);
    if (!nero) put_format("\x1b&l%dS", duplex);
    put_format("\x1b&l%dA", v.size_code);
  }
  // Three ranges of level take different quality commands: below 25, 25 to 34, and 35 or more.
  if (mode == 0) {
    if (level < 25) {
      put_format("\x1b*r%dQ", v.quality);
    } else if (level < 35) {
      put_format("\x1b*r%dQ\x1b*o%dD\x1b*o%dQ", v.quality, v.depletion, v.shingling);
      put_text("\x1b*b2B");
    } else {
      if (v.keys[4] && !nero) put_text("\x1b*o5W"), put_byte(0x0B), put_byte(0x09), put_byte(0), put_byte(0), put_byte(static_cast<uint8_t>(v.keys[4]));
      put_format("\x1b*o%dM\x1b&l%dM", v.quality, v.medium);
      if (!nero) put_text("\x1b*b2B");
    }
  }
  put_format("\x1b&u%dD", v.unit);
  if (v.contone || mode == 0) {
    if (v.size_code == 101) {
      put_text("\x1b*o5W"), put_byte(0x0E), put_byte(0x05), put_be(v.page_width, 3);
      put_text("\x1b*o5W"), put_byte(0x0E), put_byte(0x06), put_be(v.page_height, 3);
    }
    if (v.borderless) {
      put_text("\x1b*o5W"), put_byte(0x0E), put_byte(0x02), put_byte(0), put_be(v.value_b, 2);
      put_text("\x1b*o5W"), put_byte(0x0E), put_byte(0x01), put_byte(0), put_be(v.value_a, 2);
    }
    put_format("\x1b*r%dS", v.line_width);
  }
  if (v.paper_extra && !nero) put_text("\x1b*o5W"), put_byte(0x0D), put_byte(0x03), put_byte(0), put_be(v.paper_extra, 2);
  if (mode == 0) {
    if (level > 49 && !nero) put_text("\x1b&l-2H");
    if (!nero) put_text("\x1b&l0E\x1b&l0L\x1b*p0Y\x1b*p0X");
  } else {
    put_format("\x1b&l0E\x1b&l0L\x1b*p%dY\x1b*p0X", v.top_margin);
    put_format("\x1b*c0T\x1b*c%dX\x1b*c%dY", v.frame_width, v.frame_height);
  }
  // This may change hp.method, so it has to come before the compression method is sent below.
  if (mode == 0 && level > 34) {
    put_raster_config();
  } else {
    if (mode == 0 && level >= 25) put_format("\x1b*r-%dU", v.components);
    put_format("\x1b*t%dR", v.unit);
    if (mode == 1 && v.contone_mode) {
      put_text("\x1b*v6W"), put_byte(0), put_byte(3), put_byte(0), put_byte(8), put_byte(8), put_byte(8);
      put_format("\x1b*t%dJ\x1b&b%dM", v.quality, (page.color_mode == 0 || page.color_mode == 1) ? 1 : 0);
      put_format("\x1b*r%dS", v.line_width);
    }
  }
  put_text("\x1b*r1A");
  // A contone page names its method inside the raster description and needs no separate command.
  if (!v.contone) put_format("\x1b*b%dM", v.method);
  put_text("\x1b*b0Y");
}

int32_t hp_class::driver_page_start() {
  // With device data the header waits until the first line or the page end.
  if (doc.device_data) {
    ddd_header_due = 1;
    return RES_OK;
  }
  setup_printer_info();
  return alloc_head_buffers();
}

// Compresses one input line into the buffers of each head. Nothing is sent here; finish_line does
// that once the group of lines is complete.
int32_t hp_class::head_addline(int32_t empty) {
  for (int32_t i = 0; i < head_count; ++i) {
    hp_head_buffer &h = heads[i];
    if (i >= channels.numchannels) continue;  // the added black channel stays empty
    // With a ratio of 2 a colour has offset 1, so both lines of a group use row 0, while black
    // uses rows 0 and 1.
    int32_t row = h.collected - h.row_offset;
    if (row < 0) row = 0;
    ++h.collected;
    if (row >= h.rows) {
      g_os->errormessage("hp::head_addline: too many scanlines for channel %d", i);
      return RES_BAD_DATA;
    }
    if (empty) {
      // Clearing the lengths is enough, since a row of length 0 sends no data.
      for (int32_t p = 0; p < h.planes; ++p) h.length[row * h.planes + p] = 0;
      continue;
    }
    const z_pass_channel &c = line->channel[i];
    const int32_t got = c.info.planes ? c.info.planes : 1;
    if (i >= line->numchannels || got < h.planes) {
      g_os->errormessage("hp::head_addline: number of planes wrong - channel %d got %d wanted %d", i,
                         i >= line->numchannels ? 0 : got, h.planes);
      return RES_BAD_DATA;
    }
    const uint32_t limit = h.max_bytes;
    for (int32_t p = 0; p < h.planes; ++p) {
      const uint8_t *d = h.planes > 1 ? c.plane_data[p] : c.data;
      uint32_t n = h.planes > 1 ? c.plane_length[p] : c.length;
      // Trailing zeros are dropped before the length check, so a line that is too long only by
      // blank bytes is accepted.
      n = d ? strip_trailing_zeros(n, d) : 0;
      if (n > limit) {
        // a line longer than the page's raster width cannot go out whole
        g_os->errormessage("hp::head_addline: line of %d bytes does not fit channel %d", static_cast<int32_t>(n), i);
        return RES_BAD_DATA;
      }
      // an all-zero plane clears the row: a line collected over it must not print again
      h.length[row * h.planes + p] = n ? static_cast<int32_t>(byterun1compress(n, d, h.plane[row * h.planes + p])) : 0;
    }
  }
  return finish_line();
}

// Decides what happens after an input line: an unfinished group is just counted, a group with data
// is written and a blank one becomes part of a later skip.
int32_t hp_class::finish_line() {
  for (int32_t i = 0; i < head_count; ++i)
    if (i < channels.numchannels && heads[i].collected < heads[i].row_offset + heads[i].rows) {
      ++line_counter;
      return RES_OK;
    }
  bool any = false;
  for (int32_t i = 0; i < head_count; ++i)
    for (int32_t p = 0; p < heads[i].rows * heads[i].planes; ++p) any = any || heads[i].length[p];
  int32_t r = RES_OK;
  // These cases get a raster line even when nothing is to be printed.
  const bool every = model_is("Z2100") || model_is("Z3100") || model_is("Z520") || (mode == 1 && level <= 139);
  if (any || every) {
    r = write_raster_line();
  } else if (pending >= HP_MAX_PENDING) {
    r = write_raster_line();
    if (!r) r = flush_pass(0);
  } else if (line_counter >= hp.label_centre) {
    ++pending;
  }
  for (int32_t i = 0; i < head_count; ++i) heads[i].collected = 0;
  ++line_counter;
  return r;
}

// Sends any pending skip first, then one command with a block for each row and plane in the order
// of hp.ink_table.
int32_t hp_class::write_raster_line() {
  int32_t r;
  char t[32];
  if (pending) {
    snprintf(t, sizeof t, "\x1b*b%dY", pending);
    pending = 0;
    if ((r = write_pass(0, t, static_cast<uint32_t>(strlen(t)))) != RES_OK) return r;
  }
  if ((r = write_pass(0, "\x1b*b", 3)) != RES_OK) return r;
  // the last head that writes data ends the line with "W"
  int32_t order[HP_INKS], count = 0;
  for (int32_t e = 0; e < HP_INKS; ++e) {
    // Entries without a matching head stay at -1 and send nothing. The count of matches tells
    // below which head is the last.
    order[e] = -1;
    const uint8_t ink = hp.ink_table[e];
    if (ink == 15 || ink == 20) continue;
    for (int32_t i = 0; i < head_count; ++i)
      if (heads[i].ink == ink) {
        order[e] = i, ++count;
        break;
      }
  }
  int32_t seen = 0;
  bool closed = false;
  for (int32_t e = 0; e < HP_INKS; ++e) {
    const uint8_t ink = hp.ink_table[e];
    if (ink == 15) {
      const char *fill = heads[0].planes == 1 ? "0v" : "0v0v";
      if (model_is("B9180") && page.color_mode == 0) fill = heads[0].planes == 1 ? "0v0v0v0v0v0v" : "0v0v0v0v0v0v0v0v0v0v0v0v";
      if ((r = write_pass(0, fill, static_cast<uint32_t>(strlen(fill)))) != RES_OK) return r;
      continue;
    }
    if (order[e] < 0) continue;
    hp_head_buffer &h = heads[order[e]];
    ++seen;
    for (int32_t k = 0; k < h.rows * h.planes; ++k) {
      const bool last = seen == count && k == h.rows * h.planes - 1;
      // A lower-case letter keeps the command open and the capital one ends it. Lengths 12, 0 and
      // 7 go out as 12v with its data, 0v, and 7W with its data.
      snprintf(t, sizeof t, "%d%c", h.length[k], last ? 'W' : 'v');
      if ((r = write_pass(0, t, static_cast<uint32_t>(strlen(t)))) != RES_OK) return r;
      if (h.length[k] && (r = write_pass(0, h.plane[k], static_cast<uint32_t>(h.length[k]))) != RES_OK) return r;
      // Cleared after sending, or a later blank line would print this row again.
      h.length[k] = 0;
      closed = closed || last;
    }
  }
  // a line that only held placeholders still needs its closing command
  if (!closed) return write_pass(0, "0W", 2);
  return RES_OK;
}

// Interleaves the channels of a line into contone_row, codes it and passes the result to
// finish_line as the single row of head 0.
int32_t hp_class::contone_line(int32_t empty) {
  const hp_page_values &v = hp;
  const uint32_t w = static_cast<uint32_t>(v.line_width);
  const uint32_t ps = static_cast<uint32_t>(v.pixel_size);
  const uint32_t bytes = ps * w;
  uint32_t px = 0;
  if (!empty) {
    const int32_t nc = line->numchannels;
    px = w;
    // The shortest channel sets how many pixels are read, so no channel is read beyond its end.
    for (int32_t c = 0; c < nc && c < 4; ++c)
      if (line->channel[c].length < px) px = line->channel[c].length;
    auto ch = [&](int32_t c, uint32_t x) -> uint8_t { return c < nc ? line->channel[c].data[x] : 0; };
    for (uint32_t x = 0; x < px; ++x) {
      uint8_t *o = contone_row + x * ps;
      if (ps == 4) {
        if (nc == 1) o[0] = ch(0, x), o[1] = o[2] = o[3] = 0;
        else if (nc < 4 && v.layout == 4) o[0] = 0, o[1] = ch(2, x), o[2] = ch(1, x), o[3] = ch(0, x);
        else if (nc < 4) o[0] = 0, o[1] = ch(0, x), o[2] = ch(1, x), o[3] = ch(2, x);
        else o[0] = ch(0, x), o[1] = ch(1, x), o[2] = ch(2, x), o[3] = ch(3, x);
      } else {
        // Three-byte pixels are inverted: 0 in a channel becomes 255, and a missing channel also
        // reads as 255.
        o[0] = static_cast<uint8_t>(~ch(0, x)), o[1] = static_cast<uint8_t>(~ch(1, x)), o[2] = static_cast<uint8_t>(~ch(2, x));
      }
    }
  }
  // Fills the rest of the row with blank pixels in the matching polarity. For an empty line px is
  // 0, so this clears the whole row.
  memset(contone_row + px * ps, ps == 4 ? 0x00 : 0xFF, bytes - px * ps);
  const bool hidden = label_line_hidden();
  if (v.spitting && ps == 4 && v.layout == 4 && !hidden && model_is("NEROVALE")) {
    background_spitting(w);
    px = w;
  }
  const bool always = model_is("Z2100") || model_is("Z3100") || model_is("T520");
  int32_t length = 0;
  // A line that is not coded keeps length 0, which finish_line treats as blank.
  if (!hidden && (px || !v.contone || always)) {
    switch (v.method) {
      case 10: length = static_cast<int32_t>(compress_method10(w, contone_row, contone_seed, contone_out)); break;
      case 15: length = static_cast<int32_t>(compress_method15(w, ps, contone_row, contone_seed, contone_out)); break;
      case 3:
        contone_seed[0] = static_cast<uint8_t>(~contone_seed[0]);
        length = static_cast<int32_t>(deltarow_compress(seed_valid, bytes, contone_seed, contone_row, contone_out));
        seed_valid = 1;
        break;
      case 2: length = static_cast<int32_t>(byterun1compress(bytes, contone_row, contone_out)); break;
      default:
        memcpy(contone_out, contone_row, bytes);
        length = static_cast<int32_t>(bytes);
    }
  }
  // After a line without data the seed must not hold an older row, so it is marked invalid or set
  // to one fixed value.
  if (!length) {
    if (v.method == 3) seed_valid = 0;
    else memset(contone_seed, (v.method == 15 && ps == 4) ? 0x00 : 0xFF, bytes);
  }
  hp_head_buffer &h = heads[0];
  ++h.collected;
  h.length[0] = length;
  // Lent to the head just for the write. It must be cleared again afterwards, or free_head_buffers
  // would free the same block twice.
  h.plane[0] = contone_out;
  const int32_t r = finish_line();
  h.plane[0] = nullptr;
  return r;
}

// Device data is tested first, because the values in hp are not prepared for such a document.
int32_t hp_class::driver_print_line() {
  if (doc.device_data) return device_data_line(0);
  return hp.contone_mode ? contone_line(0) : head_addline(0);
}

int32_t hp_class::driver_print_empty_line() {
  if (doc.device_data) return device_data_line(1);
  return hp.contone_mode ? contone_line(1) : head_addline(1);
}

// Finishes the page: empty lines fill up the last group, then come the end of the raster and the
// eject. A skip still pending is not sent, as the eject makes it needless.
int32_t hp_class::driver_page_end() {
  int32_t r = RES_OK;
  if (doc.device_data) {
    // a page that ended early still carries the lines its header announced
    if (ddd_header_due) r = device_data_header();
    while (!r && ddd_lines < ddd_height) r = device_data_line(1);
    if (ddd_buffer) g_support->memfree(ddd_buffer), ddd_buffer = nullptr;
    ++page_counter;
    return r;
  }
  // One full group of empty lines completes whatever was begun; lines left over in a new group are
  // dropped with the buffers.
  for (int32_t i = 0; i < hp.y_ratio && !r; ++i) r = driver_print_empty_line();
  // with background spitting the whole label is spat
  while (!r && model_is("NEROVALE") && line_counter < hp.label_length) r = driver_print_empty_line();
  if (r) {
    free_head_buffers();
    return r;
  }
  if ((r = flush_pass(0)) != RES_OK) return r;
  reset_command_buffer();
  // The command that ends the raster differs by mode and level, and the model that prints through
  // HP-GL/2 ejects with PG instead of a form feed.
  if (mode != 0 && mode != 2 && level < 140) put_text("\x1b*rB\f");
  else if (model_is("HP4000")) put_text("\x1b*rC\x1b%0BPG;");
  else put_text("\x1b*rbC\f");
  r = write_buffer(0);
  if (!r) r = flush_pass(0);
  free_head_buffers();
  ++page_counter;
  return r;
}

int32_t hp_class::driver_document_end() {
  if (doc.device_data) {
    if (ddd_buffer) g_support->memfree(ddd_buffer), ddd_buffer = nullptr;
    return RES_OK;
  }
  int32_t r = flush_pass(0);
  if (r) return r;
  reset_command_buffer();
  // An odd page count in duplex leaves a sheet with only its front printed, which this sends out.
  if (mode == 0 && duplex && page_counter % 2) put_text("\x1b&l-2H\f");
  put_text("\x1b" "E");
  // The exit sequence goes to jobs in mode 2 and at the levels where the document start entered a
  // language through PJL.
  if ((mode == 0 && level >= 40) || (mode == 1 && level >= 140) || mode == 2) {
    put_text(uel);
    if (model_is("NEROVALE")) {
      put_format("@PJL SET NLP_PageCount=%d\n", page_counter);
      put_text("@PJL EOJ\n");
      put_text(uel);
    } else if (model_is("HP110") || model_is("B9180") || model_is("Z2100") || model_is("Z3100") || model_is("HP4000") ||
        model_is("T120") || model_is("T520")) {
      put_text("@PJL EOJ \n");
    } else if (mode == 1) {
      put_text("@PJL EOJ\n");
      put_text(uel);
    }
  }
  r = write_buffer(0);
  if (!r) r = flush_pass(0);
  if (text) g_support->memfree(text), text = nullptr;
  return r;
}

// Returns the full length of 15 bytes even if capacity is smaller and the copy was cut. A null
// dest just asks for the length. The trailing count of 9 covers the exit sequence at the end.
int32_t hp_class::driver_exit_sequence(uint8_t *dest, uint32_t capacity, uint32_t *trailing) {
  static const uint8_t seq[] = "\x1b*rbC\f\x1b%-12345X";
  const uint32_t n = sizeof seq - 1;
  if (dest) memcpy(dest, seq, capacity < n ? capacity : n);
  if (trailing) *trailing = 9;
  return static_cast<int32_t>(n);
}

// The block of 27 bytes has no terminating zero, and the caller has to release it.
int32_t hp_class::driver_get_abort_sequence(uint8_t **block, uint32_t *length) {
  static const char seq[] = "\x1b%-12345X@PJL EOJ\n\x1b%-12345X";
  *block = static_cast<uint8_t *>(g_support->newmem(27, "hp::driver_get_abort_sequence"));
  if (!*block) {
    *length = 0;
    // The result is 0 here as well, so the caller must look at the block pointer or the length to
    // notice the failure.
    return 0;
  }
  memcpy(*block, seq, 27);
  *length = 27;
  return 0;
}
