// Page set-up and the two raster encodings of the Canon large-format driver.
#include "core/drivers/garo_class.h"

#include <cstring>
#include <strings.h>

#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

namespace {

// Mils are thousandths of an inch, so 8500 gives (8500 * 2540 + 500) / 1000 = 21590 hundredths of
// a millimetre. The product is formed in 64 bits because it leaves the 32-bit range from about
// 845,000 mils on.
int32_t mils_to_hmm(int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) * 2540 + 500) / 1000); }

// Shifts rather than a copy, so the byte order written is the same on a little-endian and a
// big-endian host.
void put_be32(uint8_t *at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

// Reads in the host's byte order. The copy through memcpy puts no alignment demand on the address,
// unlike a cast to a uint32_t pointer.
uint32_t get_u32(const uint8_t *at) {
  uint32_t v;
  memcpy(&v, at, 4);
  return v;
}

void set_u32(uint8_t *at, uint32_t v) { memcpy(at, &v, 4); }

// PWG lengths in points and dots from hundredths of a millimetre
uint32_t to_points(int64_t v) { return static_cast<uint32_t>((v * 72 + 1270) / 2540); }

// the guarded allocator takes 32-bit sizes; a larger page is refused, never cut
uint8_t *page_alloc(uint64_t n, const char *name) {
  // Zero is refused together with sizes above 2^31 - 1, so a caller has just the null result to
  // test.
  if (n == 0 || n > 0x7FFFFFFFu) {
    g_os->errormessage("garo::setup_printer_info: buffer of %d MB is too large", static_cast<int>(n >> 20));
    return nullptr;
  }
  return static_cast<uint8_t *>(g_support->newmem(static_cast<uint32_t>(n), name));
}

}  // namespace

// All pointers start as null and temp_name as empty, so the destructor can run free_page_buffers
// on an object that never started a page.
garo_class::garo_class()
    : job_id(1),
      page_count(0),
      lines_out(0),
      rows_out(0),
      pending_empty(0),
      compression_method(-1),
      seed_valid(0),
      line_pending(0),
      pending_length(0),
      repeat_count(0),
      compressed_used(0),
      pwg_header(nullptr),
      temp_file(nullptr),
      seed_buffer(nullptr),
      compressed_buffer(nullptr),
      compressed_size(0),
      byterun_buffer(nullptr),
      delta_buffer(nullptr),
      rgb_buffer(nullptr),
      per_line_bound(0),
      plane_bytes(0) {
  memset(&garo, 0, sizeof garo);
  temp_name[0] = 0;
}

// The header buffer is released apart from the page buffers because it is kept from one page to
// the next.
garo_class::~garo_class() {
  free_page_buffers();
  if (pwg_header) g_support->memfree(pwg_header);
  pwg_header = nullptr;
}

// Can be called repeatedly: each pointer is nulled and temp_name emptied once its resource is
// gone. driver_page_start, driver_page_end, the destructor and a failed set-up rely on that.
void garo_class::free_page_buffers() {
  uint8_t **all[] = {&seed_buffer, &compressed_buffer, &byterun_buffer, &delta_buffer, &rgb_buffer};
  for (uint8_t **b : all) {
    if (*b) g_support->memfree(*b);
    *b = nullptr;
  }
  // The file is closed before it is deleted, since some systems refuse to delete an open file.
  if (temp_file) {
    fclose(temp_file);
    temp_file = nullptr;
  }
  // Tested apart from temp_file: when a name was obtained but fopen failed, there is a name to
  // clean up and no open file.
  if (temp_name[0]) g_os->delete_file(temp_name);
  temp_name[0] = 0;
}

// Rebuilds garo from the page, document and channel settings, then allocates the page buffers. The
// old pointers are overwritten without being freed, so free_page_buffers must have run before. On
// an error return no page buffer stays allocated.
int32_t garo_class::setup_printer_info() {
  garo_info &g = garo;
  memset(&g, 0, sizeof g);
  g.raster_form = static_cast<int16_t>(doc.driver_params[0]);
  const int pwg = g.raster_form == GARO_RASTER_PWG;
  g.media_type = page.paper_params[0];
  g.print_quality = static_cast<int16_t>(page.mode_params[0]);
  // A nonzero paper parameter wins; the feed parameter is the fallback.
  g.input_bin = static_cast<int16_t>(page.paper_params[2] ? page.paper_params[2] : page.feed_params[0]);
  g.duplex = doc.duplex_params[0] != 0;
  // The escape raster counts as colour in every mode, PWG Raster just for modes above 1. This
  // decides between three channels and one below.
  g.colour = !pwg || page.color_mode > 1;
  g.monochrome = page.color_mode == 0 || page.color_mode == 1;
  // Just the monochrome flag changes here. colour stays 1, so the number of raster channels is not
  // affected.
  if (g.raster_form == 1 && page.color_mode == 5 &&
      (strcasecmp(doc.printer_id, "Pro1000") == 0 || strcasecmp(doc.printer_id, "Pro4000") == 0 ||
       page.grey_photo_in_printer != 0))
    g.monochrome = 1;
  g.colour_intent = page.paper_params[1] & 0xFF;
  g.tone_x = 2 * page.color_values[1];
  g.tone_y = -page.color_values[0];
  // The first channel's depth stands for the whole page, and a depth other than 16 is handled as
  // 8.
  g.rgb_contone_mode = channels.channel[0].bits == 16 ? 16 : 8;
  g_os->printlog("garo_info.rgb_contone_mode=%d", g.rgb_contone_mode);
  // PWG Raster keeps all 16 bits while the escape raster is cut to 12. bytes_per_pixel still
  // counts two bytes per sample in both, so rgb_buffer has room for the packed planes: at width
  // 101 three planes take 3 * 152 = 456 bytes of 606.
  if (g.rgb_contone_mode == 16) {
    g.bits_per_colour = pwg ? 16 : 12;
    g.channels = g.colour ? 3 : 1;
    g.bytes_per_pixel = g.colour ? 6 : 2;
  } else {
    g.bits_per_colour = 8;
    g.channels = g.colour ? 3 : 1;
    g.bytes_per_pixel = g.channels;
  }
  // Four or eight channels go to the printer as they are, one byte each, and override the depth
  // chosen above. rgb_contone_mode keeps its value, which is why later code tests device_channels
  // along with it.
  if (channels.numchannels == 4 || channels.numchannels == 8) {
    g.device_channels = 1;
    g.channels = channels.numchannels;
    g.bytes_per_pixel = channels.numchannels;
    g.bits_per_colour = 8;
  }
  g.custom_size = strcmp(page.sizeid, "UserDefinitionSize") == 0;
  g.borderless = page.min_margin_left == 0 && page.min_margin_right == 0 && page.min_margin_top == 0 &&
                 page.min_margin_bottom == 0;
  g.resolution = page.printer_dpi_x;
  // Must come before the printable sizes below, which divide by both resolutions.
  if (page.printer_dpi_x <= 0 || page.printer_dpi_y <= 0 || page.printer_line_width <= 0 ||
      page.printer_page_height <= 0) {
    g_os->errormessage("garo::setup_printer_info: no printer resolution or raster size");
    return RES_BAD_DATA;
  }
  g.page_width = mils_to_hmm(page.width);
  g.page_height = mils_to_hmm(page.height);
  g.left_offset = mils_to_hmm(page.min_margin_left);
  g.top_offset = mils_to_hmm(page.min_margin_top);
  // Dots back to hundredths of a millimetre, rounded down: 5100 dots at 600 dpi give 5100 * 2540 /
  // 600 = 21590.
  g.printable_width = static_cast<int32_t>(static_cast<int64_t>(page.printer_line_width) * 2540 / page.printer_dpi_x);
  g.printable_height = static_cast<int32_t>(static_cast<int64_t>(page.printer_page_height) * 2540 / page.printer_dpi_y);
  // Replaces the sizes and offsets computed above. The subtracted constants are in thousandths of
  // the result's unit: a PWG width of 8500 mils becomes (21590000 - 553220) / 1000 = 21036. The
  // negative offsets put the image's origin outside the sheet, so its edges are overspray.
  if (g.borderless) {
    const int64_t w = page.width, h = page.height;
    if (pwg) {
      g.left_offset = g.top_offset = -277;
      g.page_width = static_cast<int32_t>((w * 2540 - 553220) / 1000);
      g.page_height = static_cast<int32_t>((h * 2540 - 700540) / 1000);
    } else {
      g.left_offset = -249;
      g.top_offset = -198;
      g.page_width = static_cast<int32_t>((w * 2540 - 497340) / 1000);
      g.page_height = static_cast<int32_t>((h * 2540 - 695460) / 1000);
    }
  }
  g.width = page.printer_line_width;
  g.height = page.printer_page_height;
  g.line_bytes = static_cast<uint64_t>(g.width) * g.bytes_per_pixel;
  if (pwg) {
    // Rounds to the nearest dot by magnitude, since integer division cuts towards zero and a plain
    // + 1270 would treat the two signs differently. At 600 dpi, -277 gives -((166200 + 1270) /
    // 2540) = -65.
    const auto dots = [&](int64_t v, int32_t dpi) {
      return static_cast<int32_t>(v >= 0 ? (v * dpi + 1270) / 2540 : -((-v * dpi + 1270) / 2540));
    };
    g.sheet_width = dots(g.page_width, page.printer_dpi_x);
    g.sheet_height = dots(g.page_height, page.printer_dpi_y);
    g.image_x = dots(g.left_offset, page.printer_dpi_x);
    g.image_y = dots(g.top_offset, page.printer_dpi_y);
    // The borderless reduction can bring a very small page to zero or below, and the sizes are
    // cast to unsigned later.
    if (g.sheet_width <= 0 || g.sheet_height <= 0) {
      g_os->errormessage("garo::setup_printer_info: a sheet of %d x %d dots cannot be written", g.sheet_width, g.sheet_height);
      return RES_BAD_DATA;
    }
    // A PWG row spans the whole sheet and not just the printable area, so this replaces the length
    // set above. The row and seed buffers are sized from it.
    g.line_bytes = static_cast<uint64_t>(g.sheet_width) * g.bytes_per_pixel;
  }
  for (int c = 0; c < GARO_OPTION_CODES; ++c) g.options[c] = 0;
  // Zero can be a real value of code 16, which is stored unmasked below, so -1 stands for unset.
  g.options[16] = -1;
  for (int s = 0; s < ACCESS_SETTINGS; ++s) {
    int32_t code = page.setting_values[s][0], value = page.setting_values[s][1];
    // Codes outside 3 to 16, and code 5, are ignored, which also keeps the index inside options.
    // If a code occurs twice, the later entry wins.
    if (code < 3 || code > 16 || code == 5) continue;
    g.options[code] = code == 16 ? value : (value & 0xFF);
  }
  g.cutting_type = page.feed_params[1] & 0xFF;

  // escape-raster planes: 12-bit samples pack two into three bytes
  if (g.device_channels || g.rgb_contone_mode == 8) plane_bytes = static_cast<uint64_t>(g.width);
  else plane_bytes = (3 * static_cast<uint64_t>(g.width) + 1) / 2;
  const uint64_t lb = g.line_bytes;
  // Checked before the length is cast to 32 bits for the compressors' size functions.
  if (lb > 0x7FFFFFFFu) {
    g_os->errormessage("garo::setup_printer_info: line of %d MB is too long", static_cast<int>(lb >> 20));
    return RES_NO_MEMORY;
  }
  // Room reserved for one encoded line. The extra PWG byte is the repeat count that flush_pwg_line
  // puts in front of the row.
  per_line_bound = pwg ? pwg_buffer_size(static_cast<uint32_t>(lb)) + 1 : deltarow_buffer_size(static_cast<uint32_t>(lb)) + 32;
  // For 12-bit output this takes two bytes per pixel, more than the packed plane needs: 202
  // against 152 at width 101.
  const uint64_t delta_width = g.rgb_contone_mode == 16 && !g.device_channels ? 2ull * g.width : g.width;
  // One slot per channel, each with 4 spare bytes. escape_print_line steps through both buffers
  // with a slot size built the same way from plane_bytes.
  const uint64_t plane_buffer = static_cast<uint64_t>(g.channels) *
                                (deltarow_buffer_size(static_cast<uint32_t>(delta_width)) + 4);
  // Holds 32 lines at their bound, so encoded lines are gathered before a write.
  compressed_size = 32 * per_line_bound;
  seed_buffer = page_alloc(lb, "garo::setup_printer_info(seed_buffer)");
  compressed_buffer = page_alloc(compressed_size, "garo::setup_printer_info(compressed_buffer)");
  byterun_buffer = page_alloc(plane_buffer, "garo::setup_printer_info(byterun_compression_buffer)");
  delta_buffer = page_alloc(plane_buffer, "garo::setup_printer_info(delta_compression_buffer)");
  rgb_buffer = page_alloc(lb, "garoc::setup_printer_info(rgb_buffer)");
  // One test covers the five allocations; free_page_buffers releases those that succeeded and
  // skips the null ones.
  if (!seed_buffer || !compressed_buffer || !byterun_buffer || !delta_buffer || !rgb_buffer) {
    free_page_buffers();
    return RES_NO_MEMORY;
  }
  memset(seed_buffer, 0, lb);
  return RES_OK;
}

// Setting page_count to zero makes the next page start open the job. A header buffer left from an
// earlier document is dropped.
int32_t garo_class::driver_document_start() {
  page_count = 0;
  job_id = 1;
  if (pwg_header) g_support->memfree(pwg_header);
  pwg_header = nullptr;
  // the escape-raster configuration of the roll models is longer than 2048 bytes
  return alloc_command_buffer(GARO_COMMAND_SIZE);
}

int32_t garo_class::driver_document_end() {
  if (pwg_header) g_support->memfree(pwg_header);
  pwg_header = nullptr;
  return ivec_end_job("print");
}

// Clears what an earlier page left behind, sets up the new one and resets the raster state. A PWG
// page is then begun in a temporary file, while an escape page starts sending at once.
int32_t garo_class::driver_page_start() {
  free_page_buffers();
  int32_t r = setup_printer_info();
  if (r != RES_OK) return r;
  lines_out = 0;
  rows_out = 0;
  pending_empty = 0;
  // Matches neither method 2 nor 3, so the first printed line of each escape page selects its
  // method explicitly.
  compression_method = -1;
  seed_valid = 0;
  line_pending = 0;
  pending_length = 0;
  repeat_count = 0;
  compressed_used = 0;
  // page_count rises in driver_page_end after a page succeeds, so later pages skip the job start
  // and send just their page configuration.
  if (page_count == 0) {
    r = ivec_start_job("print", doc.job_name, doc.user_name, 1);
    if (r == RES_OK) r = ivec_set_job_configuration();
    if (r != RES_OK) return r;
  }
  if (garo.raster_form == GARO_RASTER_PWG) {
    r = ivec_set_configuration_pwg();
    if (r == RES_OK) r = initialize_pwg_header();
    return r;
  }
  r = ivec_set_configuration_escape();
  if (r != RES_OK) return r;
  return escape_page_start();
}

int32_t garo_class::driver_print_line() {
  if (garo.raster_form == GARO_RASTER_PWG) return pwg_print_line(1);
  if (lines_out >= garo.height) return escape_past_height();
  return escape_print_line();
}

// PWG Raster has to carry blank rows, so they take the normal row path. The escape raster merely
// counts them: 2500 blank lines followed by a printed one become skips of 1000, 1000 and 500.
int32_t garo_class::driver_print_empty_line() {
  if (garo.raster_form == GARO_RASTER_PWG) return pwg_print_line(0);
  if (lines_out >= garo.height) return escape_past_height();
  ++lines_out;
  ++pending_empty;
  if (pending_empty >= 1000) {
    int32_t r = escape_empty_run(1000);
    if (r != RES_OK) return r;
  }
  return RES_OK;
}

// The buffers and the temporary file are released whether or not the page succeeded, but just a
// successful page is counted.
int32_t garo_class::driver_page_end() {
  int32_t r = garo.raster_form == GARO_RASTER_PWG ? pwg_page_end() : escape_page_end();
  if (r == RES_OK) ++page_count;
  free_page_buffers();
  return r;
}

// PWG Raster

int32_t garo_class::initialize_pwg_header() {
  // Reused if an earlier page of the document already allocated it.
  if (!pwg_header) {
    pwg_header = static_cast<uint8_t *>(g_support->newmem(GARO_PWG_HEADER_SIZE, "garo: pwg_header"));
    if (!pwg_header) return RES_NO_MEMORY;
  }
  // Opened for writing and reading because pwg_page_end reads the file back. After a failure the
  // name stays in temp_name for free_page_buffers to remove.
  if (g_os->get_temp_filename(temp_name) != 0 || !(temp_file = fopen(temp_name, "wb+"))) {
    g_os->errormessage("garo_class::initialize_pwg_header: can't open pwg temp file");
    return RES_NO_FILE;
  }
  // The PWG Raster sync word stands once at the start of the stream, ahead of the page header.
  if (fwrite("RaS2", 1, 4, temp_file) != 4) {
    g_os->errormessage("garo_class::initialize_pwg_header: can't write RaS2 header");
    return RES_WRITE_FAILED;
  }
  const garo_info &g = garo;
  uint8_t *h = pwg_header;
  // Fields not set below must be zero, and so must the byte after each name: strncpy writes at
  // most 63 characters and adds no terminator to a longer name.
  memset(h, 0, GARO_PWG_HEADER_SIZE);
  memcpy(h, "PwgRaster", 10);
  strncpy(reinterpret_cast<char *>(h + 128), page.paper_name, 63);
  strncpy(reinterpret_cast<char *>(h + 1732), page.pagesize_name, 63);
  const uint32_t res = static_cast<uint32_t>(g.resolution);
  set_u32(h + 276, res);
  set_u32(h + 280, res);
  int64_t box[4];  // left, top, right, bottom in hundredths of a millimetre, from the page top
  if (g.borderless) {
    box[0] = 0, box[1] = 0, box[2] = g.page_width, box[3] = g.page_height;
    set_u32(h + 284, 0);
    set_u32(h + 288, 0);
    set_u32(h + 292, to_points(g.page_width));
    set_u32(h + 296, to_points(g.page_height));
  } else {
    box[0] = g.left_offset;
    box[1] = static_cast<int64_t>(g.page_height) - g.printable_height - g.top_offset;
    box[2] = static_cast<int64_t>(g.left_offset) + g.printable_width;
    box[3] = static_cast<int64_t>(g.page_height) - g.top_offset;
    set_u32(h + 284, to_points(box[0]));
    set_u32(h + 288, to_points(box[1]));
    set_u32(h + 292, to_points(box[2]));
    set_u32(h + 296, to_points(box[3]));
  }
  set_u32(h + 340, 1);
  // to_points rounds to the nearest point: 21590 gives (21590 * 72 + 1270) / 2540 = 612.
  set_u32(h + 352, to_points(g.page_width));
  set_u32(h + 356, to_points(g.page_height));
  set_u32(h + 372, static_cast<uint32_t>(g.sheet_width));
  set_u32(h + 376, static_cast<uint32_t>(g.sheet_height));
  set_u32(h + 384, static_cast<uint32_t>(g.bits_per_colour));
  set_u32(h + 388, static_cast<uint32_t>(g.channels * g.bits_per_colour));
  set_u32(h + 392, static_cast<uint32_t>(g.line_bytes));
  set_u32(h + 396, 0);
  set_u32(h + 400, g.channels == 4 ? 51 : g.channels == 3 ? 1 : 3);
  set_u32(h + 420, static_cast<uint32_t>(g.channels));
  set_u32(h + 452, 1);
  // rows run from the sheet's top left corner, as the printer feeds them: both transforms
  // 1, and the image box is where the printable area's dots lie on the sheet
  set_u32(h + 456, 1);
  set_u32(h + 460, 1);
  // Cuts the printable area to the sheet. With image_x -65, width 5100 and a sheet of 4969 dots,
  // the left edge becomes 0 and the right edge 4969, since 5035 lies beyond the sheet.
  const int32_t image_box[4] = {g.image_x < 0 ? 0 : g.image_x, g.image_y < 0 ? 0 : g.image_y,
                                g.image_x + g.width < g.sheet_width ? g.image_x + g.width : g.sheet_width,
                                g.image_y + g.height < g.sheet_height ? g.image_y + g.height : g.sheet_height};
  // An image lying wholly outside the left or top edge has a negative right or bottom value, which
  // would turn into a huge unsigned number.
  for (int i = 0; i < 4; ++i) set_u32(h + 464 + 4 * i, static_cast<uint32_t>(image_box[i] > 0 ? image_box[i] : 0));
  set_u32(h + 480, 0xFFFFFF);
  g_os->printlog("garo_class::initialize_pwg_header: writing header width=%d height=%d bitsperpixel=%d", g.sheet_width,
                 g.sheet_height, g.channels * g.bits_per_colour);
  g_os->printlog("resolution=%d bytesperline=%d", g.resolution, static_cast<int>(g.line_bytes));
  g_os->printlog("garo_class::initialize_pwg_header: reversing header");
  // Turns the 81 words at offsets 256 to 579 from host to big-endian order. It has to follow the
  // last set_u32, and it leaves the text fields outside that range alone.
  for (int i = 0; i < 81; ++i) put_be32(h + 256 + 4 * i, get_u32(h + 256 + 4 * i));
  if (fwrite(h, 1, GARO_PWG_HEADER_SIZE, temp_file) != GARO_PWG_HEADER_SIZE) {
    g_os->errormessage("garo_class::initialize_pwg_header: can't write");
    return RES_WRITE_FAILED;
  }
  // the white rows above the printable area
  int32_t r = RES_OK;
  // Comes after the header is in the file, because pwg_put_row may already write rows behind it. A
  // negative image_y adds none.
  for (int32_t y = 0; r == RES_OK && y < g.image_y && y < g.sheet_height; ++y) r = pwg_white_row();
  return r;
}

// Builds one sheet row in rgb_buffer from the current line and passes it to pwg_put_row. With
// has_data 0 the same branches run with no pixels, which leaves the row blank.
int32_t garo_class::pwg_print_line(int has_data) {
  const garo_info &g = garo;
  if (lines_out >= g.height) {
    // a line the header does not announce would make the stream unreadable
    g_os->errormessage("garo_class::pwg_print_line: line %d beyond the raster height %d", lines_out + 1, g.height);
    return RES_BAD_DATA;
  }
  const uint32_t W = static_cast<uint32_t>(g.width);
  uint8_t *out = rgb_buffer;
  const uint32_t lb = static_cast<uint32_t>(g.line_bytes);
  // lines_out advances even for a line that is cut off. With image_y -65, the first 65 lines fall
  // above the sheet and the next one lands on row 0.
  const int32_t y = g.image_y + lines_out++;
  if (y < 0 || y >= g.sheet_height) return RES_OK;  // overspray beyond the sheet
  // the printable area's pixels from = src0 on land on the sheet from dst0 on
  const uint32_t src0 = g.image_x < 0 ? static_cast<uint32_t>(-g.image_x) : 0;
  // At most one of src0 and dst0 is nonzero: either pixels are dropped at the left or the image is
  // moved right.
  const uint32_t dst0 = g.image_x > 0 ? static_cast<uint32_t>(g.image_x) : 0;
  // Counts the usable samples of a channel, up to the raster width. No data, no line or an absent
  // channel counts as zero.
  auto pixels_of = [&](int c, uint32_t bytes_per_sample) -> uint32_t {
    if (!has_data || !line || c >= line->numchannels || !line->channel[c].data) return 0;
    uint32_t n = line->channel[c].length / bytes_per_sample;
    return n < W ? n : W;
  };
  // What remains of n pixels after both edges are cut: 5100 pixels with src0 65 on a sheet of 4969
  // dots leave min(5035, 4969) = 4969.
  auto visible = [&](uint32_t n) -> uint32_t {
    if (n <= src0 || dst0 >= static_cast<uint32_t>(g.sheet_width)) return 0;
    const uint32_t room = static_cast<uint32_t>(g.sheet_width) - dst0;
    return n - src0 < room ? n - src0 : room;
  };
  if (g.device_channels && g.channels == 4) {
    uint32_t n = W;
    // The shortest channel sets the count for all of them, so no channel is read past its end.
    for (int c = 0; c < 4; ++c) n = pixels_of(c, 1) < n ? pixels_of(c, 1) : n;
    n = visible(n);
    memset(out, 0, lb);
    for (uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < 4; ++c) out[4 * (dst0 + i) + c] = line->channel[c].data[src0 + i];
  } else if (g.colour && !g.device_channels && g.rgb_contone_mode == 8) {
    // Samples are inverted, 0 becoming 255, and whatever the line does not reach keeps the 0xFF
    // background.
    uint32_t n = W;
    for (int c = 0; c < 3; ++c) n = pixels_of(c, 1) < n ? pixels_of(c, 1) : n;
    n = visible(n);
    memset(out, 0xFF, lb);
    for (uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) out[3 * (dst0 + i) + c] = static_cast<uint8_t>(255 - line->channel[c].data[src0 + i]);
  } else if (g.colour && !g.device_channels && g.rgb_contone_mode == 16) {
    uint32_t n = W;
    for (int c = 0; c < 3; ++c) n = pixels_of(c, 2) < n ? pixels_of(c, 2) : n;
    n = visible(n);
    memset(out, 0xFF, lb);
    // PWG Raster samples are big-endian, whatever the host's order
    for (uint32_t i = 0; i < n; ++i)
      for (int c = 0; c < 3; ++c) {
        // The input is in host order and may be unaligned, hence the copy. A sample of 0x1234
        // becomes 0xEDCB and is stored as ED CB.
        uint16_t v;
        memcpy(&v, line->channel[c].data + 2 * (src0 + i), 2);
        v = static_cast<uint16_t>(65535 - v);
        out[6 * (dst0 + i) + 2 * c] = static_cast<uint8_t>(v >> 8);
        out[6 * (dst0 + i) + 2 * c + 1] = static_cast<uint8_t>(v);
      }
  } else if (!g.colour && !g.device_channels && g.rgb_contone_mode == 8) {
    const uint32_t n = visible(pixels_of(0, 1));
    memset(out, 0xFF, lb);
    for (uint32_t i = 0; i < n; ++i) out[dst0 + i] = static_cast<uint8_t>(255 - line->channel[0].data[src0 + i]);
  } else {
    // Reached by 16-bit single-channel pages and by eight device channels. Blank lines of these
    // modes end here too.
    g_os->errormessage("garo_class::pwg_print_line: print mode not yet implemented");
    return RES_BAD_DATA;
  }
  return pwg_put_row(out);
}

// a row of paper: white, or no ink for device channels
int32_t garo_class::pwg_white_row() {
  memset(rgb_buffer, garo.device_channels ? 0 : 0xFF, garo.line_bytes);
  return pwg_put_row(rgb_buffer);
}

// Holds each row back in seed_buffer until a different one arrives, so that equal neighbours are
// stored once with a count. The count must fit one byte, so an entry covers up to 256 rows: 300
// white rows become entries with counts 255 and 43.
int32_t garo_class::pwg_put_row(const uint8_t *out) {
  const uint32_t lb = static_cast<uint32_t>(garo.line_bytes);
  ++rows_out;
  if (line_pending && repeat_count < 255 && memcmp(seed_buffer, out, lb) == 0) {
    ++repeat_count;
    return RES_OK;
  }
  // The held row has to be encoded before the copy below overwrites it.
  if (line_pending) {
    int32_t r = flush_pwg_line();
    if (r != RES_OK) return r;
  }
  memcpy(seed_buffer, out, lb);
  pending_length = lb;
  line_pending = 1;
  repeat_count = 0;
  return RES_OK;
}

int32_t garo_class::append_compressed_to_file() {
  if (compressed_used && fwrite(compressed_buffer, 1, compressed_used, temp_file) != compressed_used) {
    g_os->errormessage("garo_class::flush_pwg_line: can't write");
    return RES_WRITE_FAILED;
  }
  compressed_used = 0;
  return RES_OK;
}

// Encodes the held row into compressed_buffer, writing the gathered data to the file first if the
// remaining room might not do.
int32_t garo_class::flush_pwg_line() {
  if (!line_pending) return RES_OK;
  if (compressed_size < compressed_used + pending_length + per_line_bound) {
    int32_t r = append_compressed_to_file();
    if (r != RES_OK) return r;
  }
  // Counts the extra copies, so a row that occurs once gets 0.
  compressed_buffer[compressed_used++] = static_cast<uint8_t>(repeat_count);
  // Passing the pixel size lets the compressor work in whole pixels instead of single bytes.
  compressed_used += pwg_compress(pending_length, static_cast<uint32_t>(garo.bytes_per_pixel), seed_buffer,
                                  compressed_buffer + compressed_used);
  line_pending = 0;
  repeat_count = 0;
  return RES_OK;
}

// Completes the sheet, then sends the temporary file. The detour through a file is needed because
// ivec_send_data takes the raster's full size before the first byte.
int32_t garo_class::pwg_page_end() {
  if (!temp_file) return RES_NO_FILE;
  // A page that delivered too few lines is filled up, as the header has already announced the full
  // height.
  while (lines_out < garo.height) {
    int32_t r = print_empty_line();
    if (r != RES_OK) return r;
  }
  // the white rows below the printable area
  while (rows_out < garo.sheet_height) {
    int32_t r = pwg_white_row();
    if (r != RES_OK) return r;
  }
  // The last row is still held in seed_buffer, and its encoded form in memory, until these two
  // calls.
  int32_t r = flush_pwg_line();
  if (r == RES_OK) r = append_compressed_to_file();
  if (r != RES_OK) return r;
  if (fflush(temp_file) != 0) {
    g_os->errormessage("garo_class::flush_pwg_line: can't write");
    return RES_WRITE_FAILED;
  }
  // After the flush the position is the end of the file and thus its size. The seek back is also
  // what stdio requires between writing to a stream and reading from it.
  const off_t length = ftello(temp_file);
  if (length < 0 || fseeko(temp_file, 0, SEEK_SET) != 0) {
    g_os->errormessage("garo_class::flush_pwg_line: can't write");
    return RES_WRITE_FAILED;
  }
  r = ivec_send_data("PWGRaster", static_cast<uint64_t>(length), 0);
  if (r != RES_OK) return r;
  uint8_t block[4096];
  uint64_t left = static_cast<uint64_t>(length);
  while (left) {
    size_t want = left < sizeof block ? static_cast<size_t>(left) : sizeof block;
    // Anything short of the requested amount is an error, since the size has already been
    // announced.
    if (fread(block, 1, want, temp_file) != want) {
      g_os->errormessage("garo_class::pwg_page_end: can't read pwg temp file");
      return RES_WRITE_FAILED;
    }
    r = write_pass(0, block, static_cast<uint32_t>(want));
    if (r != RES_OK) return r;
    left -= want;
  }
  return RES_OK;
}

// escape-sequence raster

namespace {

// A bounded writer over a caller's buffer. A piece that does not fit is left out whole, so at
// never passes end.
struct byte_sink {
  uint8_t *at;
  uint8_t *end;
  int put(const void *data, size_t n) {
    if (static_cast<size_t>(end - at) < n) return 0;
    memcpy(at, data, n);
    at += n;
    return 1;
  }
  int text(const char *format, int a = 0, int b = 0) {
    char t[64];
    int n = orv_format(t, sizeof t, format, a, b);
    return put(t, static_cast<size_t>(n));
  }
};

}  // namespace

// The commands are collected locally first because ivec_send_data needs their length. The number
// in each configuration command must equal the size of the conf array that follows it.
int32_t garo_class::escape_page_start() {
  uint8_t start[128];
  byte_sink s{start, start + sizeof start};
  const uint8_t b = static_cast<uint8_t>(garo.bits_per_colour);
  s.text("\033%%-12345X\033%%0A\033E");
  if (garo.device_channels && garo.channels == 8) {
    const uint8_t conf[18] = {4, 8, 5, b, 6, b, 7, b, 8, b, 0x0B, b, 0x0C, b, 0x0D, b, 0x0E, b};
    s.text("\033$v18W");
    s.put(conf, sizeof conf);
  } else if (garo.device_channels && garo.channels == 4) {
    const uint8_t conf[10] = {3, 4, 5, b, 6, b, 7, b, 8, b};
    s.text("\033$v10W");
    s.put(conf, sizeof conf);
  } else {
    const uint8_t conf[8] = {2, 3, 2, b, 3, b, 4, b};
    s.text("\033$v8W");
    s.put(conf, sizeof conf);
  }
  s.text("\033*t%dR", garo.resolution);
  s.text("\033*p%dx%dY", 0, 0);
  s.text("\033*r1A");
  const uint32_t n = static_cast<uint32_t>(s.at - start);
  // The last argument is 1 while more raster of this page follows; escape_page_end closes with 0.
  int32_t r = ivec_send_data("SGRaster", n, 1);
  if (r != RES_OK) return r;
  return write_pass(0, start, n);
}

// lines_out is left as it is, so further lines are refused as well.
int32_t garo_class::escape_past_height() {
  g_os->errormessage("garo_class::driver_print_line: line %d beyond the raster height %d", lines_out + 1, garo.height);
  return RES_BAD_DATA;
}

int32_t garo_class::escape_empty_run(int32_t count) {
  // Ample for one skip command: a count of 1000 takes 8 bytes.
  if (compressed_size < compressed_used + 16) {
    int32_t r = send_raster_buffer();
    if (r != RES_OK) return r;
  }
  char t[24];
  int n = orv_format(t, sizeof t, "\033*b%dY", count);
  memcpy(compressed_buffer + compressed_used, t, static_cast<size_t>(n));
  compressed_used += static_cast<uint64_t>(n);
  pending_empty = 0;
  // After a skip the next line is not encoded as a difference from the line printed before it.
  seed_valid = 0;
  return RES_OK;
}

// Sends the gathered lines as one data block with its own size. The buffer counts as empty
// afterwards even if sending failed.
int32_t garo_class::send_raster_buffer() {
  if (compressed_used == 0) return RES_OK;
  int32_t r = ivec_send_data("SGRaster", compressed_used, 1);
  if (r == RES_OK) r = write_pass(0, compressed_buffer, static_cast<uint32_t>(compressed_used));
  compressed_used = 0;
  return r;
}

// Lays the line out as separate planes in rgb_buffer, writes a pending skip, encodes the planes in
// two ways and appends the shorter result to compressed_buffer.
int32_t garo_class::escape_print_line() {
  const garo_info &g = garo;
  const uint32_t W = static_cast<uint32_t>(g.width);
  const uint32_t pl = static_cast<uint32_t>(plane_bytes);
  const int planes = g.channels;
  uint8_t *out = rgb_buffer;
  for (int p = 0; p < planes; ++p) {
    uint8_t *plane = out + static_cast<uint64_t>(p) * pl;
    // A channel the line does not have yields a blank plane, so the number of planes per line
    // stays constant.
    const z_pass_channel *src = line && p < line->numchannels ? &line->channel[p] : nullptr;
    const uint8_t *data = src ? src->data : nullptr;
    if (g.device_channels) {
      uint32_t n = data ? (src->length < W ? src->length : W) : 0;
      memset(plane, 0, pl);
      if (n) memcpy(plane, data, n);
    } else if (g.rgb_contone_mode == 8) {
      uint32_t n = data ? (src->length < W ? src->length : W) : 0;
      memset(plane, 0xFF, pl);
      for (uint32_t i = 0; i < n; ++i) plane[i] = static_cast<uint8_t>(255 - data[i]);
    } else {
      uint32_t n = data ? src->length / 2 : 0;
      if (n > W) n = W;
      // Takes the upper 12 bits and inverts them: 0x1234 becomes 0x123 and then 0xEDC. Beyond the
      // data it returns 0xFFF, the inverse of zero.
      auto sample = [&](uint32_t i) -> uint32_t {
        if (i >= n) return 0xFFF;
        uint16_t v;
        memcpy(&v, data + 2 * i, 2);
        return (static_cast<uint32_t>(v) >> 4) ^ 0xFFF;
      };
      uint8_t *o = plane;
      for (uint32_t i = 0; i < W; i += 2) {
        // With an odd width the last pixel is paired with a blank one. For a pair 0xEDC and 0x123
        // the three bytes are ED, C1 and 23.
        uint32_t s1 = sample(i), s2 = i + 1 < W ? sample(i + 1) : 0xFFF;
        *o++ = static_cast<uint8_t>(s1 >> 4);
        // These tests end the plane at its exact length: at width 101 the plane has 152 bytes, so
        // the last pair stores two bytes instead of three.
        if (o - plane < static_cast<ptrdiff_t>(pl)) *o++ = static_cast<uint8_t>(((s1 << 4) | (s2 >> 8)) & 0xFF);
        if (o - plane < static_cast<ptrdiff_t>(pl)) *o++ = static_cast<uint8_t>(s2 & 0xFF);
      }
    }
  }
  // The skip must precede this line in the stream, and it uses buffer space, so it comes before
  // the room check.
  if (pending_empty) {
    int32_t r = escape_empty_run(pending_empty);
    if (r != RES_OK) return r;
  }
  // The 16 bytes per plane are for the commands in front of the data.
  if (compressed_size < compressed_used + per_line_bound + 16u * planes) {
    int32_t r = send_raster_buffer();
    if (r != RES_OK) return r;
  }
  // both encodings of every plane; the smaller total decides the method of the line
  const uint64_t plane_cap = deltarow_buffer_size(pl) + 4;
  uint32_t packbits_len[ACCESS_MAX_CHANNELS], delta_len[ACCESS_MAX_CHANNELS];
  uint64_t packbits_total = 0, delta_total = 0;
  for (int p = 0; p < planes; ++p) {
    uint8_t *plane = out + static_cast<uint64_t>(p) * pl;
    packbits_len[p] = byterun1compress(pl, plane, byterun_buffer + p * plane_cap);
    delta_len[p] = deltarow_compress(seed_valid, pl, seed_buffer + static_cast<uint64_t>(p) * pl, plane,
                                     delta_buffer + p * plane_cap);
    packbits_total += packbits_len[p];
    delta_total += delta_len[p];
  }
  // One method serves all planes of a line, so the totals are compared, not single planes. On a
  // tie method 2 is used.
  const int method = delta_total < packbits_total ? 3 : 2;
  byte_sink s{compressed_buffer + compressed_used, compressed_buffer + compressed_size};
  // The printer is told of a method just when it differs from the last one sent on this page.
  if (method != compression_method) {
    s.text("\033*b%dM", method);
    compression_method = method;
  }
  for (int p = 0; p < planes; ++p) {
    const uint32_t n = method == 3 ? delta_len[p] : packbits_len[p];
    const uint8_t *bytes = (method == 3 ? delta_buffer : byterun_buffer) + p * plane_cap;
    // V marks a plane with more to follow and W the last one, so three planes go out as V, V, W.
    s.text(p + 1 < planes ? "\033*b%dV" : "\033*b%dW", static_cast<int>(n));
    if (!s.put(bytes, n)) {
      g_os->errormessage("garo_class::driver_print_line: raster buffer overrun");
      return RES_BAD_DATA;
    }
  }
  // Moved forward once the whole line is in, so a line that failed halfway is not counted as
  // buffered data.
  compressed_used = static_cast<uint64_t>(s.at - compressed_buffer);
  seed_valid = 1;
  ++lines_out;
  return RES_OK;
}

// Sends what is still gathered. The closing sequence is written for raster form 1 alone; other
// forms return after the data.
int32_t garo_class::escape_page_end() {
  int32_t r = send_raster_buffer();
  if (r != RES_OK || garo.raster_form != 1) return r;
  uint8_t tail[32];
  byte_sink s{tail, tail + sizeof tail};
  s.text("\033*rC\033$E\033%%-12345X");
  const uint32_t n = static_cast<uint32_t>(s.at - tail);
  r = ivec_send_data("SGRaster", n, 0);
  if (r != RES_OK) return r;
  return write_pass(0, tail, n);
}
