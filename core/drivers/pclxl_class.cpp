/*
 * Turns raster lines into a PCL XL stream wrapped in a PJL job, one image to a page.
 * driver_page_start checks and converts the page settings, allocates the buffers and writes the
 * attributes up to the start of the image. Printed and empty lines both end in add_row, which
 * packs them into a block that send_block writes out once another row might not fit.
 * driver_page_end pads the image to its announced height and closes it. The lines depend on
 * buffers that exist from a successful page start until that page's end.
 */
#include "core/drivers/pclxl_class.h"

#include <cstring>
#include <initializer_list>

#include "core/drivers/driver_text.h"
#include "core/os/core.h"
#include "core/os/results.h"

namespace {

// Converts thousandths of an inch to 1/1200 inch; the added 500 rounds to nearest, so 8500 gives
// 10200 and 333 gives 400. The product is taken in 64 bits because 32 would overflow from about
// 1.79 million upwards.
int32_t to_1200(int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) * 1200 + 500) / 1000); }

}  // namespace

// The three buffers start as null so that the destructor can run free_page_buffers even if no page
// was ever started.
pclxl_class::pclxl_class()
    : page_count(0), duplex(0), copies(1), media_size(0), source(0), destination(0), contone(0), colour(0), economy(0),
      treatment(1), bits(1), resolution(0), page_w(0), page_h(0), left(0), top(0), dest_w(0), dest_h(0), source_w(0),
      source_h(0), line_bytes(0), block_capacity(0), lines_out(0), start_line(0), rows(0), block_bytes(0), seed_valid(0),
      seed(nullptr), block(nullptr), row(nullptr) {}

pclxl_class::~pclxl_class() { free_page_buffers(); }

// Values go out as a type tag followed by the data, and attr then names the attribute the value
// belongs to. An operator byte comes after its attributes, so the order of calls in a chain is the
// order of bytes in the stream.
void pclxl_class::ubyte(uint32_t v) { put_byte(0xC0), put_byte(static_cast<uint8_t>(v)); }
// The low byte goes first: 300 is written as C1 2C 01. Anything above 65535 would lose its upper
// bits, which is why setup_printer_info limits the image sizes.
void pclxl_class::uint16(uint32_t v) { put_byte(0xC1), put_byte(static_cast<uint8_t>(v)), put_byte(static_cast<uint8_t>(v >> 8)); }
void pclxl_class::xy(uint32_t x, uint32_t y) {
  put_byte(0xD1);
  put_byte(static_cast<uint8_t>(x)), put_byte(static_cast<uint8_t>(x >> 8));
  put_byte(static_cast<uint8_t>(y)), put_byte(static_cast<uint8_t>(y >> 8));
}
void pclxl_class::attr(uint8_t id) { put_byte(0xF8), put_byte(id); }

// Nulling each pointer lets setup, page end and the destructor call this in turn without freeing a
// buffer twice.
void pclxl_class::free_page_buffers() {
  for (uint8_t **p : {&seed, &block, &row})
    if (*p) g_support->memfree(*p), *p = nullptr;
}

int32_t pclxl_class::setup_printer_info() {
  duplex = doc.duplex_params[0] & 255, copies = doc.copies;
  // 999 marks a custom size and must survive whole, while other codes are cut to the one byte that
  // ubyte can carry.
  media_size = page.size_params[0] == 999 ? 999 : page.size_params[0] & 255;
  source = page.feed_params[0] & 255, destination = page.tray_params[0] & 255;
  contone = page.cartridge_params[1] != 0;
  // a grey cartridge's one channel prints grey whatever the colour mode says
  colour = page.color_mode > 1 && contone && channels.numchannels >= 3;
  economy = page.cartridge_params[0] & 255;
  // The setting counts from one and zero means unset: 3 is sent as 2, and 0 falls back to 1.
  treatment = page.paper_params[1] ? page.paper_params[1] - 1 : 1;
  // Bits per dot of the whole row: 1 for black and white, 8 for grey, 24 for three colour bytes.
  bits = !contone ? 1 : colour ? 24 : 8;
  resolution = page.printer_dpi_x;
  page_w = to_1200(page.width), page_h = to_1200(page.height);
  left = to_1200(page.min_margin_left), top = to_1200(page.min_margin_top);
  // Printer dots become 1/1200 inch, so 4800 dots at 600 dpi give 9600. A zero dpi yields 0, which
  // the check below refuses, instead of a division by zero.
  dest_w = page.printer_dpi_x ? static_cast<int32_t>(static_cast<int64_t>(page.printer_line_width) * 1200 / page.printer_dpi_x) : 0;
  dest_h = page.printer_dpi_y ? static_cast<int32_t>(static_cast<int64_t>(page.printer_page_height) * 1200 / page.printer_dpi_y) : 0;
  source_w = page.printer_line_width, source_h = page.printer_page_height;
  // the image and cursor attributes are 16-bit: a page they cannot hold is refused whole
  const int64_t custom_w = (static_cast<int64_t>(page_w) * 254 + 600) / 1200, custom_h = (static_cast<int64_t>(page_h) * 254 + 600) / 1200;
  // The custom size is in tenths of a millimetre and is tested for code 999 alone, because other
  // pages do not send it. Its upper limit also keeps the 32-bit products in driver_page_start from
  // overflowing.
  if (source_w <= 0 || source_h <= 0 || source_w > 0xFFFF || source_h > 0xFFFF || dest_w <= 0 || dest_h <= 0 ||
      dest_w > 0xFFFF || dest_h > 0xFFFF || left < 0 || top < 0 || left > 0xFFFF || top > 0xFFFF ||
      (media_size == 999 && (custom_w > 0xFFFF || custom_h > 0xFFFF))) {
    g_os->errormessage("pclxl::setup_printer_info: an image of %d x %d dots at %d, %d cannot be written", source_w,
                       source_h, left, top);
    return RES_BAD_DATA;
  }
  // Rounded up to whole bytes: 4801 dots at 1 bit need 601 bytes, and 4800 dots at 24 bits need
  // 14400.
  line_bytes = static_cast<uint32_t>((static_cast<int64_t>(source_w) * bits + 7) / 8);
  lines_out = start_line = rows = block_bytes = seed_valid = 0;
  // Room for 32 rows at their largest compressed size, each with its two length bytes. An emptied
  // block can therefore always take one more row.
  block_capacity = 32 * (deltarow_buffer_size(line_bytes) + 2);
  free_page_buffers();
  seed = static_cast<uint8_t *>(g_support->newmem(line_bytes + 1, "pclxl::setup_printer_info(seed_buffer)"));
  block = static_cast<uint8_t *>(g_support->newmem(block_capacity, "pclxl::setup_printer_info(compressed_buffer)"));
  row = static_cast<uint8_t *>(g_support->newmem(line_bytes + 1, "pclxlc:setup_printer_info(rgb_buffer)"));
  // One failed allocation releases the other two, so a refused page leaves no buffers behind.
  if (!seed || !block || !row) {
    free_page_buffers();
    return RES_NO_MEMORY;
  }
  return RES_OK;
}

int32_t pclxl_class::driver_document_start() {
  page_count = 0;
  if (command_size < 4096 && alloc_command_buffer(4096) != RES_OK) return RES_NO_MEMORY;
  reset_command_buffer();
  return RES_OK;
}

int32_t pclxl_class::driver_page_start() {
  int32_t r = setup_printer_info();
  if (r) return r;
  reset_command_buffer();
  // The PJL header and the session opening belong to the job, so they go out with the first page,
  // whose settings they take.
  if (page_count == 0) {
    pjl_job_header(this, doc, page, colour, contone, resolution, economy);
    static const char enter[] = "@PJL ENTER LANGUAGE = PCLXL\n) HP-PCL XL;3;0\n";
    buffers(enter, sizeof enter - 1);
    ubyte(0), attr(0x86), ubyte(0), attr(0x8F), xy(1200, 1200), attr(0x89), put_byte(0x41);
    ubyte(0), attr(0x88), ubyte(1), attr(0x82), put_byte(0x48);
  }
  ubyte(0), attr(0x28);
  if (media_size == 999) {
    ubyte(2), attr(0x30);
    // Converts 1/1200 inch to tenths of a millimetre: a width of 10200 becomes 2159, or 215.9 mm.
    xy(static_cast<uint32_t>((page_w * 254 + 600) / 1200), static_cast<uint32_t>((page_h * 254 + 600) / 1200)), attr(0x2F);
  } else if (page.sizeid[0]) {
    // strnlen stops at the end of the array, so an id that fills it without a closing zero is
    // still read within bounds.
    const uint32_t n = static_cast<uint32_t>(strnlen(page.sizeid, sizeof page.sizeid));
    put_byte(0xC8), uint16(n), buffers(page.sizeid, n), attr(0x25);
  } else {
    ubyte(static_cast<uint32_t>(media_size)), attr(0x25);
  }
  ubyte(static_cast<uint32_t>(source)), attr(0x26), ubyte(static_cast<uint32_t>(destination)), attr(0x24);
  if (page.mediaid[0]) {
    const uint32_t n = static_cast<uint32_t>(strnlen(page.mediaid, sizeof page.mediaid));
    put_byte(0xC8), uint16(n), buffers(page.mediaid, n), attr(0x27);
  }
  // The side alternates with the page counter: the first page gets 0, the second 1, the third 0
  // again.
  if (duplex) ubyte(duplex == 2 ? 0 : 1), attr(0x35), ubyte(static_cast<uint32_t>(page_count & 1)), attr(0x36);
  else ubyte(0), attr(0x34);
  put_byte(0x43);
  xy(static_cast<uint32_t>(left), static_cast<uint32_t>(top)), attr(0x4C), put_byte(0x6B);
  ubyte(colour ? 2 : 1), attr(0x03), put_byte(0x6A);
  ubyte(static_cast<uint32_t>(treatment)), attr(0x78), put_byte(0x58);
  if (page.quality_id > 2) ubyte(1), attr(0x1D), put_byte(0x94), ubyte(0), attr(0x20), put_byte(0x6D);
  ubyte(colour ? 1 : 0), attr(0x1D), put_byte(0x7E);
  ubyte(0), attr(0x64), ubyte(contone ? 2 : 0), attr(0x62);
  // The height announced here is a promise: add_row refuses lines beyond it and driver_page_end
  // supplies the ones that are lacking.
  uint16(static_cast<uint32_t>(source_w)), attr(0x6C), uint16(static_cast<uint32_t>(source_h)), attr(0x6B);
  xy(static_cast<uint32_t>(dest_w), static_cast<uint32_t>(dest_h)), attr(0x67), put_byte(0xB0);
  return write_buffer(0);
}

// Writes the collected rows as one image block: first line, row count, then the data behind its
// byte length. Without rows it writes nothing, so page end can call it unconditionally.
int32_t pclxl_class::send_block() {
  if (!rows) return RES_OK;
  reset_command_buffer();
  uint16(static_cast<uint32_t>(start_line)), attr(0x6D), uint16(static_cast<uint32_t>(rows)), attr(0x63);
  ubyte(3), attr(0x65), ubyte(1), attr(0x6E), put_byte(0xB1);
  put_byte(0xFA);
  // The block length takes four bytes, lowest first.
  for (int i = 0; i < 4; ++i) put_byte(static_cast<uint8_t>(static_cast<uint32_t>(block_bytes) >> (8 * i)));
  int32_t r = write_buffer(0);
  if (!r) r = write_pass(0, block, static_cast<uint32_t>(block_bytes));
  // The counters move on even after a failed write. Clearing seed_valid makes the next block start
  // from a zeroed seed, independent of the rows in this one.
  start_line += rows, rows = 0, block_bytes = 0, seed_valid = 0;
  return r;
}

// Compresses the line held in row against the seed and appends it to the block. Callers must have
// filled all line_bytes of row.
int32_t pclxl_class::add_row() {
  if (lines_out >= source_h) {
    g_os->errormessage("pclxl::driver_print_line: line %d beyond the image height %d", lines_out + 1, source_h);
    return RES_BAD_DATA;
  }
  ++lines_out;
  const uint32_t bound = deltarow_buffer_size(line_bytes) + 2;
  int32_t r;
  // The compressed size is unknown beforehand, so space for the worst case is required and the
  // block is sent early when that is lacking.
  if (block_capacity < static_cast<uint32_t>(block_bytes) + bound && (r = send_block()) != RES_OK) return r;
  if (!seed_valid) memset(seed, 0, line_bytes);
  const uint32_t n = deltarow_compress(seed_valid, line_bytes, seed, row, block + block_bytes + 2);
  if (n > 0xFFFF) {
    // the block stores each row's length in 16 bits
    g_os->errormessage("pclxl::driver_print_line: compressed row of %d bytes does not fit its length", static_cast<int32_t>(n));
    return RES_BAD_DATA;
  }
  // The row's length goes in front of its data, low byte first: 300 bytes store 2C 01 and advance
  // the block by 302.
  block[block_bytes] = static_cast<uint8_t>(n), block[block_bytes + 1] = static_cast<uint8_t>(n >> 8);
  block_bytes += static_cast<int32_t>(n + 2);
  ++rows;
  seed_valid = 1;
  return RES_OK;
}

int32_t pclxl_class::driver_print_line() {
  if (colour) {
    const uint32_t w = static_cast<uint32_t>(source_w);
    // The row starts white, so a short or absent channel leaves its remaining dots without colour.
    memset(row, 0xFF, line_bytes);
    for (int32_t c = 0; c < 3 && c < line->numchannels; ++c) {
      const uint32_t n = line->channel[c].length < w ? line->channel[c].length : w;
      // Ink amounts become light by inversion and are interleaved: ink 0 gives 255, and channel 1
      // of dot 2 lands in byte 7.
      for (uint32_t x = 0; x < n; ++x) row[x * 3 + c] = static_cast<uint8_t>(255 - line->channel[c].data[x]);
    }
  } else {
    // Copies at most line_bytes; a line without channels gives 0, and the memset below then
    // whitens the whole row.
    const uint32_t n = line->numchannels && line->channel[0].length < line_bytes ? line->channel[0].length
                                                                                  : (line->numchannels ? line_bytes : 0);
    for (uint32_t x = 0; x < n; ++x) row[x] = static_cast<uint8_t>(~line->channel[0].data[x]);
    memset(row + n, 0xFF, line_bytes - n);
  }
  return add_row();
}

int32_t pclxl_class::driver_print_empty_line() {
  memset(row, 0xFF, line_bytes);
  return add_row();
}

// Fills the missing lines with white, sends the last partial block and closes image and page. The
// first error stops the output, but the page is still counted and its buffers are still freed.
int32_t pclxl_class::driver_page_end() {
  int32_t r = RES_OK;
  while (!r && lines_out < source_h) r = driver_print_empty_line();
  if (!r) r = send_block();
  if (!r) {
    reset_command_buffer();
    put_byte(0xB2), put_byte(0x44);
    r = write_buffer(0);
  }
  ++page_count;
  free_page_buffers();
  return r;
}

// Closes the session opened with the first page, leaves the language and ends the PJL job. The
// flush runs after a successful write, and a write error is returned in its place.
int32_t pclxl_class::driver_document_end() {
  reset_command_buffer();
  put_byte(0x49), put_byte(0x42);
  static const char end[] = "\x1b%-12345X@PJL EOJ\n\x1b%-12345X";
  buffers(end, sizeof end - 1);
  int32_t r = write_buffer(0);
  return r ? r : flush_pass(0);
}

int32_t pclxl_class::driver_get_abort_sequence(uint8_t **b, uint32_t *length) {
  *b = nullptr;
  *length = 0;
  return not_supported();
}
