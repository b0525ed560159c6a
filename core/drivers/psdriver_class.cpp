/*
 * Writes the raster as a PostScript document inside a PJL job, each page being one colorimage
 * whose data follows inline. driver_page_start sets up sizes and buffers, adds the job header on
 * the first page, and emits the operators that read the image. Each line then passes through
 * send_line, which hands its planes one by one to write_plane for padding, run-length packing and
 * ASCII85. The image operator expects a fixed number of lines, so driver_page_end fills up the
 * rest with empty ones before showpage. The trailer reports the number of finished pages.
 */
#include "core/drivers/psdriver_class.h"

#include <strings.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/drivers/driver_text.h"
#include "core/os/core.h"
#include "core/os/results.h"

namespace {

const char uel[] = "\x1b%-12345X";

// Thousandths of an inch to 1/1200 inch, rounded: 250 gives 300. The 64-bit product keeps large
// sizes from overflowing.
int32_t to_1200(int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(v) * 1200 + 500) / 1000); }

}  // namespace

postscript_class::postscript_class()
    : page_count(0), duplex(0), copies(1), colour(0), cmyk(0), contone(0), economy(0), resolution(0), page_w(0),
      page_h(0), left(0), top(0), printable_w(0), printable_h(0), source_w(0), source_h(0), lines_out(0),
      compressed(nullptr), encoded(nullptr), plane(nullptr), compressed_size(0) {}

postscript_class::~postscript_class() { free_page_buffers(); }

// The text is taken literally, so a DSC line is written here with two percent signs, whereas
// put_format needs four to produce the same two.
void postscript_class::put_text(const char *s) { buffers(s, static_cast<uint32_t>(strlen(s))); }

// The result is cut at 599 characters, so a longer line would lose its end, line feed included.
// Keep each call to short text.
void postscript_class::put_format(const char *format, ...) {
  char t[600];
  va_list a;
  va_start(a, format);
  vsnprintf(t, sizeof t, format, a);
  va_end(a);
  put_text(t);
}

// Encodes four bytes at a time as five base-85 digits. The caller provides an output buffer large
// enough for the digits, the line breaks and the end mark.
uint32_t postscript_class::ascii85_encode(const uint8_t *in, uint32_t n, uint8_t *out) {
  uint8_t *o = out;
  uint32_t column = 0;
  for (uint32_t i = 0; i < n; i += 4) {
    const uint32_t k = n - i < 4 ? n - i : 4;
    uint32_t v = 0;
    // Missing bytes of the last group count as zero, which makes its value comparable with a full
    // group.
    for (uint32_t j = 0; j < 4; ++j) v = (v << 8) | (j < k ? in[i + j] : 0);
    // A break falls between groups, never inside one. A line can reach 68 characters, since a
    // group of five may still start at column 63.
    if (column > 63) *o++ = '\n', column = 0;
    // The short form stands for four zero bytes, so a partial group of zeros must be written out
    // in digits or the decoder would return too many bytes.
    if (v == 0 && k == 4) {
      *o++ = 'z', ++column;
      continue;
    }
    char d[5];
    // Digits are produced from the last to the first because the remainder yields the lowest one.
    for (int j = 4; j >= 0; --j) d[j] = static_cast<char>(v % 85 + 33), v /= 85;
    // A group of k bytes needs k + 1 digits: the single byte 128 gives the digits 41 and 11,
    // written as "J,".
    for (uint32_t j = 0; j < k + 1; ++j) *o++ = static_cast<uint8_t>(d[j]);
    column += k + 1;
  }
  *o++ = '~', *o++ = '>', *o++ = '\n';
  return static_cast<uint32_t>(o - out);
}

// Also called before each new allocation and by the destructor, which is why freed pointers are
// set to null.
void postscript_class::free_page_buffers() {
  for (uint8_t **p : {&compressed, &encoded, &plane})
    if (*p) g_support->memfree(*p), *p = nullptr;
}

int32_t postscript_class::setup_printer_info() {
  duplex = doc.duplex_params[0], copies = doc.copies;
  // a grey cartridge's one channel prints one grey plane whatever the colour mode says
  colour = page.color_mode > 1 && channels.numchannels >= 3;
  cmyk = channels.numchannels == 4;
  contone = page.cartridge_params[1];
  economy = page.cartridge_params[0] & 255;
  // The higher of the two directions counts, so 1200 by 600 is passed on as 1200.
  resolution = page.mode_params[0] > page.mode_params[1] ? page.mode_params[0] : page.mode_params[1];
  page_w = to_1200(page.width), page_h = to_1200(page.height);
  left = to_1200(page.min_margin_left), top = to_1200(page.min_margin_top);
  // Dots at the printer's resolution become 1/1200 inch: 4800 dots at 600 dpi give 9600. A zero
  // dpi gives 0 and is refused below.
  printable_w = page.printer_dpi_x ? static_cast<int32_t>(static_cast<int64_t>(page.printer_line_width) * 1200 / page.printer_dpi_x) : 0;
  printable_h = page.printer_dpi_y ? static_cast<int32_t>(static_cast<int64_t>(page.printer_page_height) * 1200 / page.printer_dpi_y) : 0;
  source_w = page.printer_line_width, source_h = page.printer_page_height;
  lines_out = 0;
  if (source_w <= 0 || source_h <= 0 || printable_w <= 0 || printable_h <= 0) {
    g_os->errormessage("postscript::setup_printer_info: an image of %d x %d dots cannot be written", source_w, source_h);
    return RES_BAD_DATA;
  }
  // each plane goes out on its own, so the buffers hold one plane of the line
  const uint32_t w = static_cast<uint32_t>(source_w);
  // The extra byte holds the end-of-data code 128 that write_plane appends after the packed line.
  compressed_size = compress_buffer_size(w) + 1;
  free_page_buffers();
  compressed = static_cast<uint8_t *>(g_support->newmem(compressed_size, "pclxl::setup_printer_info(compressed_buffer)"));
  encoded = static_cast<uint8_t *>(
      g_support->newmem(compressed_size * 5 / 4 + compressed_size / 64 + 16, "pclxl::setup_printer_info(asciiencoded_buffer)"));
  plane = static_cast<uint8_t *>(g_support->newmem(w, "pclxlc:setup_printer_info(rgb_buffer)"));
  if (!compressed || !encoded || !plane) {
    free_page_buffers();
    return RES_NO_MEMORY;
  }
  return RES_OK;
}

// Builds the PJL header, the DSC comments and the device setup, all from the document and its
// first page. Each device request runs inside "stopped", with a mark below it, so a printer that
// rejects a key carries on with the job and cleartomark clears what was left on the stack.
void postscript_class::job_header() {
  char name[160], text[200];
  // the image always goes with 8 bits a component
  pjl_job_header(this, doc, page, colour, 1, resolution, economy);
  put_text("@PJL ENTER LANGUAGE = Postscript\n");
  put_text("%!PS-Adobe-3.0\n%%Creator: Orvantis V3.0.7\n");
  // The title is enclosed in parentheses, so the job name passes through ps_string_text first. The
  // same name buffer is later reused for the media type.
  ps_string_text(doc.job_name, name, sizeof name);
  put_format("%%%%Title: (%s)\n", name);
  put_text("%%CreationDate: unknown\n%%DocumentData: Clean7Bit\n%%LanguageLevel: 2\n");
  // The page count is not known yet; driver_document_end supplies it in the trailer.
  put_text("%%Pages: (atend)\n%%PageOrder: Ascend\n");
  // whole points that enclose the image, the exact box beside them
  const double x0 = left * 72.0 / 1200, y0 = (page_h - printable_h - top) * 72.0 / 1200;
  const double x1 = (left + printable_w) * 72.0 / 1200, y1 = (page_h - top) * 72.0 / 1200;
  // The tiny offset absorbs floating-point noise, so an edge that lies on a whole point is not
  // pushed out to the next one.
  put_format("%%%%BoundingBox: %d %d %d %d\n", static_cast<int>(std::floor(x0 + 1e-9)), static_cast<int>(std::floor(y0 + 1e-9)),
             static_cast<int>(std::ceil(x1 - 1e-9)), static_cast<int>(std::ceil(y1 - 1e-9)));
  put_format("%%%%HiResBoundingBox: %.2f %.2f %.2f %.2f\n", x0, y0, x1, y1);
  put_text("%%EndComments\n");
  put_text("%%BeginProlog\n% Use own dictionary to avoid conflicts\n10 dict begin\n%%EndProlog\n");
  put_text("%%BeginSetup\n");
  // Bit 1 selects tumble: 1 gives DuplexNoTumble, 2 gives DuplexTumble, and 0 turns duplex off.
  put_format("%%%%BeginFeature: *Duplex %s\n", duplex == 0 ? "None" : (duplex & 2) ? "DuplexTumble" : "DuplexNoTumble");
  put_format("    [{ << /Duplex %s /Tumble %s >> setpagedevice } stopped cleartomark\n", duplex ? "true" : "false",
             (duplex & 2) ? "true" : "false");
  put_text("%%EndFeature\n");
  dsc_safe_text(page.sizeid[0] ? page.sizeid : page.pagesize_name, text, sizeof text);
  put_format("%%%%BeginFeature: *PageRegion %s\n", text);
  // Thousandths of an inch become whole points, rounded: 8500 by 11000 gives 612 by 792.
  put_format("    [{ << /DeferredMediaSelection true /PageSize [%d %d] /ImagingBBox null >> setpagedevice } stopped cleartomark\n",
             static_cast<int>(page.width * 72.0 / 1000 + 0.5), static_cast<int>(page.height * 72.0 / 1000 + 0.5));
  put_text("%%EndFeature\n");
  dsc_safe_text(page.feedid[0] ? page.feedid : page.feed_name, text, sizeof text);
  put_format("%%%%BeginFeature: *InputSlot %s\n", text);
  put_format("    [{ << /DeferredMediaSelection true /ManualFeed %s /MediaPosition %d >> setpagedevice } stopped cleartomark\n",
             page.feed_params[1] ? "true" : "false", page.feed_params[0]);
  put_text("%%EndFeature\n");
  // Tray 0 asks for no particular bin, so the feature is left out altogether.
  if (page.tray_params[0]) {
    dsc_safe_text(page.tray_name, text, sizeof text);
    put_format("%%%%BeginFeature: *OutputBin %s\n", text);
    put_format("    [{ << /OutputPosition %d >> setpagedevice } stopped cleartomark\n", page.tray_params[0]);
    put_text("%%EndFeature\n");
  }
  const bool estudio = strcasecmp(doc.printer_id, "eStudio") == 0;
  if (page.mediaid[0]) {
    // Two renderings of the same id are needed: text for the DSC comment line, name for use within
    // a PostScript string.
    dsc_safe_text(page.mediaid, text, sizeof text);
    ps_string_text(page.mediaid, name, sizeof name);
    put_format("%%%%BeginFeature: *MediaType %s\n", text);
    put_format("    [{ << /DeferredMediaSelection true /MediaType (%s) >> setpagedevice } stopped cleartomark\n", name);
    if (estudio) {
      put_format("    [{ userdict /TSBMediaType %d put } stopped cleartomark\n", page.paper_params[0]);
      put_format("    [{ <</TSBPrivate (DSSC PRINT MEDIATYPE=%s) >> setpagedevice } stopped cleartomark\n", name);
    }
    put_text("%%EndFeature\n");
  }
  if (estudio) {
    put_format("%%%%BeginFeature: *Resolution %dx%ddpi\n", page.mode_params[0], page.mode_params[1]);
    put_format("    [{ <</TSBPrivate (DSSC PRINT XYRESOLUTION=%dx%d) >> setpagedevice } stopped cleartomark\n",
               page.mode_params[0], page.mode_params[1]);
    put_format("    [{ userdict /XYResolution %d put } stopped cleartomark\n", resolution);
    put_text("%%EndFeature\n");
  }
  put_format("%%%%BeginFeature: *ColorType %s\n", colour ? "Color" : "Mono");
  put_format("    [{ <</ProcessColorModel /%s >> setpagedevice } stopped cleartomark\n", colour ? "DeviceCMYK" : "DeviceGray");
  if (estudio)
    put_format("    [{ <</TSBPrivate (DSSC PRINT RENDERMODE=%s) >> setpagedevice } stopped cleartomark\n",
               colour ? "COLOR" : "GRAYSCALE");
  put_text("%%EndFeature\n");
  put_text("%%EndSetup\n");
}

int32_t postscript_class::driver_document_start() {
  page_count = 0;
  if (command_size < 8192 && alloc_command_buffer(8192) != RES_OK) return RES_NO_MEMORY;
  reset_command_buffer();
  return RES_OK;
}

// Prepares the page and writes the operators up to colorimage, after which the interpreter takes
// the stream as image data. write_buffer must therefore send this text before write_plane puts out
// the first plane.
int32_t postscript_class::driver_page_start() {
  int32_t r = setup_printer_info();
  if (r) return r;
  reset_command_buffer();
  if (page_count == 0) job_header();
  const int32_t n = page_count + 1;
  put_format("%%%%Page: %d %d\n", n, n);
  put_text("%%BeginPageSetup\n%%EndPageSetup\n");
  // Moves the origin to the image's upper left corner. The negative y scale that follows makes
  // rows run downwards, in the order the lines arrive.
  put_format("%% Translate to left top edge of image 72dpi\n%.2f %.2f translate\n", left * 72.0 / 1200,
             (page_h - top) * 72.0 / 1200);
  put_format("%% Specify image print size 72dpi - y negative because of top-down data\n%.2f -%.2f scale\n",
             printable_w * 72.0 / 1200, printable_h * 72.0 / 1200);
  put_format("%% Specify image pixel size and bit depth\n%d %d 8\n", source_w, source_h);
  put_format("%% Specify image transformation matrix\n[ %d 0 0 %d 0 0 ]\n", source_w, source_h);
  const char *const names_cmyk[] = {"cyan", "magenta", "yellow", "black"};
  const char *const names_rgb[] = {"red", "green", "blue"};
  const char *const names_grey[] = {"grey"};
  const char *const *names = cmyk ? names_cmyk : colour ? names_rgb : names_grey;
  const int32_t k = cmyk ? 4 : colour ? 3 : 1;
  put_text(cmyk ? "% Strings to store scanline as C,M,Y,K\n" : colour ? "% Strings to store scanline as R,G,B\n" : "% Strings to store scanline\n");
  // Each string holds one plane of one line, so write_plane must supply exactly source_w bytes
  // after decoding.
  for (int32_t i = 0; i < k; ++i) put_format("/%sstring %d string def\n", names[i], source_w);
  put_text("% Scanline read operators\n");
  // Every call of such a procedure opens new filters on the current file, hence each plane carries
  // its own end marks.
  for (int32_t i = 0; i < k; ++i)
    put_format("{currentfile /ASCII85Decode filter /RunLengthDecode filter %sstring readstring pop}\n", names[i]);
  // "true" asks for one data procedure per component, matching the k procedures just written.
  put_format("true %d\n", k);
  put_text("colorimage\n");
  return write_buffer(0);
}

// Packs and sends one plane. Data may be null when n is 0, as the whole line is then made of pad.
int32_t postscript_class::write_plane(const uint8_t *data, uint32_t n, uint8_t pad, int32_t invert) {
  const uint32_t w = static_cast<uint32_t>(source_w);
  if (n > w) n = w;  // the image string holds one line of the page
  // Red, green, blue and grey count light where the raster counts ink, so ink 255 is sent as 0.
  // CMYK planes go out unchanged.
  for (uint32_t x = 0; x < n; ++x) plane[x] = invert ? static_cast<uint8_t>(255 - data[x]) : data[x];
  memset(plane + n, pad, w - n);
  uint32_t c = byterun1compress(w, plane, compressed);
  // 128 ends run-length data; without it the decoder would take the following bytes as more runs.
  compressed[c++] = 128;
  const uint32_t e = ascii85_encode(compressed, c, encoded);
  return write_pass(0, encoded, e);
}

int32_t postscript_class::send_line(int32_t empty) {
  ++lines_out;
  // Channel 0 is the black one and has to go last, because the procedures were written in the
  // order cyan, magenta, yellow, black.
  static const int32_t order_cmyk[] = {1, 2, 3, 0}, order_rgb[] = {0, 1, 2};
  const int32_t *order = cmyk ? order_cmyk : order_rgb;
  const int32_t k = cmyk ? 4 : colour ? 3 : 1;
  for (int32_t i = 0; i < k; ++i) {
    const int32_t c = order[i];
    // An empty line, or a channel that is absent or has no data, becomes a full plane of padding.
    // Skipping it would shift all later planes by one.
    const bool have = !empty && line && c < line->numchannels && line->channel[c].data;
    const int32_t r = write_plane(have ? line->channel[c].data : nullptr, have ? line->channel[c].length : 0,
                                  cmyk ? 0x00 : 0xFF, !cmyk);
    if (r) return r;
  }
  return RES_OK;
}

int32_t postscript_class::driver_print_line() {
  // Data beyond the announced height would be read as PostScript code after the image, so the line
  // is refused.
  if (lines_out >= source_h) {
    g_os->errormessage("postscript::driver_print_line: line %d beyond the page height %d", lines_out + 1, source_h);
    return RES_BAD_DATA;
  }
  return send_line(0);
}

int32_t postscript_class::driver_print_empty_line() {
  if (lines_out >= source_h) {
    g_os->errormessage("postscript::driver_print_line: line %d beyond the page height %d", lines_out + 1, source_h);
    return RES_BAD_DATA;
  }
  return send_line(1);
}

// Sends empty lines until the image has source_h of them, then prints the page. If that fails, the
// page is neither shown nor counted.
int32_t postscript_class::driver_page_end() {
  int32_t r = RES_OK;
  while (!r && lines_out < source_h) r = send_line(1);
  if (r) {
    free_page_buffers();
    return r;
  }
  reset_command_buffer();
  // showpage also resets the graphics state, so the next page's translate and scale start from the
  // default coordinates.
  put_text("showpage\n");
  ++page_count;
  free_page_buffers();
  return write_buffer(0);
}

int32_t postscript_class::driver_document_end() {
  reset_command_buffer();
  // "end" closes the dictionary opened in the prolog, and the count answers the "(atend)" of the
  // header.
  put_format("%%%%Trailer\n%%%%Pages: %d\nend\n%%%%EOF\n", page_count);
  put_text(uel);
  put_text("@PJL EOJ\n");
  put_text(uel);
  int32_t r = write_buffer(0);
  return r ? r : flush_pass(0);
}

int32_t postscript_class::driver_get_abort_sequence(uint8_t **block, uint32_t *length) {
  *block = nullptr;
  *length = 0;
  return not_supported();
}
