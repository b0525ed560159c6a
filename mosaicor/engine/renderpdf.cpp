// The PDF render object over the platform's PDF library.
#include "mosaicor/engine/renderpdf.h"

#include <lcms2.h>
#include <limits.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/os/core.h"
#include "platform/pdf/pdflib.h"

namespace {

// Above this a band or a line would not be addressed by the library's int sizes.
constexpr int64_t kMaxBandBytes = 256LL << 20;
// At four channels the widest line takes 64 MiB in the band, and 128 MiB at two bytes per channel,
// so both stay within a 32-bit int.
constexpr int64_t kMaxLineWidth = 1 << 24;

void log_line(const std::string &text) {
  g_os->printlog_text(text.c_str());
  g_os->printlogfile("");
}

// A null text is kept as an empty string, so the later tests on the first character need no null
// check. A text longer than the slot is cut and still ends in a zero.
void store(char *slot, size_t size, const char *text) { snprintf(slot, size, "%s", text ? text : ""); }

// The caller passes a path already resolved by realpath; the folder is resolved here, so both are
// compared without links or "..". The character after the prefix must be a slash, otherwise
// /a/conf would also match /a/conf2. The root folder already ends in its slash, hence the case for
// length 1.
bool inside(const char *path, const char *folder) {
  if (!*folder) return false;
  char real_folder[PATH_MAX];
  if (!realpath(folder, real_folder)) return false;
  size_t n = strlen(real_folder);
  return strncmp(path, real_folder, n) == 0 && (path[n] == '/' || (n == 1 && real_folder[0] == '/'));
}

std::u16string to_utf16(const char *utf8) {
  std::u16string out;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(utf8);
  while (*s) {
    // The lead byte tells how many bytes follow, and the mask keeps its payload bits. E2 82 AC
    // gives more = 2 and c = 2, then 0x82, then 0x20AC. The inner loop stops at the first byte
    // that is no continuation, the closing zero included, so a cut sequence does not run past the
    // end of the string.
    uint32_t c = *s++;
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (more) c &= 0x3F >> more;
    for (; more && (*s & 0xC0) == 0x80; --more) c = c << 6 | (*s++ & 0x3F);
    if (c >= 0x10000) {
      // Values above 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which gives
      // D83D and DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Opens the file into a fresh instance with the import flags of the render object.
int open_document(pdf_instance *pdf, const char *path) {
  pdfCreateNewPDFA(pdf, nullptr);
  std::u16string name = to_utf16(path ? path : "");
  if (pdfOpenImportFileW(pdf, reinterpret_cast<const uint16_t *>(name.c_str()), 0, nullptr) < 0) {
    log_line(std::string("renderpdf::open_document: could not open file ") + (path ? path : ""));
    g_os->errormessage_text((std::string("renderpdf::open_document: ") + (path ? path : "") + ": " +
                             pdfGetErrorMessage(pdf)).c_str());
    // The instance is left to the caller even on failure: analyse_colors deletes its own at once,
    // open_image keeps it until close().
    return RES_NO_FILE;
  }
  // The catalogue objects are imported with the flags at 0; the flags set after that are the ones
  // in force when a page is imported later.
  pdfSetImportFlags(pdf, 0);
  pdfImportCatalogObjects(pdf);
  pdfSetImportFlags(pdf, 0x8FFFFFFE);
  pdfSetImportFlags2(pdf, 36);
  return 0;
}

// The colour space of an ICC profile counted into the grey, RGB and CMYK counts.
void count_profile(cmsHPROFILE profile, pixmap_info *info) {
  // A profile of another space, Lab for example, changes none of the counts.
  cmsColorSpaceSignature cs = cmsGetColorSpace(profile);
  if (cs == cmsSigRgbData) ++info->count_rgb;
  else if (cs == cmsSigCmykData) ++info->count_cmyk;
  else if (cs == cmsSigGrayData) ++info->count_gray;
}

}  // namespace

// Gives null instead of an exception when memory runs out, so the caller has to test the result.
renderobject_class *renderpdf_create() { return new (std::nothrow) renderpdf_class(); }

// Turns a configured profile name into a resolved path and accepts it only below the configuration
// or data folder. The path buffer is written on success alone; after false the caller must not use
// it.
bool renderpdf_profile_path(const char *name, char *path, int size) {
  if (!name || !*name || size <= 0) return false;
  char joined[OS_PATH_SIZE];
  g_os->get_config_file(joined, name);
  char real[PATH_MAX];
  char config[OS_PATH_SIZE] = "", data[OS_PATH_SIZE] = "";
  // An emptied folder name makes inside() answer false, so only the data folder can still accept
  // the profile.
  if (g_os->get_config_dir(config) != 0) config[0] = 0;
  g_os->get_data_dir(data);
  if (!realpath(joined, real)) {
    g_os->errormessage_text((std::string("renderpdf: the profile ") + name + " is not found and is not used").c_str());
    return false;
  }
  // The test runs on the resolved path, so a link or ".." that leads out of both folders is
  // refused even if the name looks local.
  if (!(inside(real, config) || inside(real, data))) {
    g_os->errormessage_text((std::string("renderpdf: the profile ") + name +
                             " is not a file of the configuration folders and is not used").c_str());
    return false;
  }
  // The length must stay below size to leave room for the closing zero. This case returns false
  // without a message.
  if (static_cast<int>(strlen(real)) >= size) return false;
  memcpy(path, real, strlen(real) + 1);
  return true;
}

// band_first is -1 while no band is rendered, because 0 is a valid first line.
renderpdf_class::renderpdf_class()
    : band_pixmap(nullptr), output_scanline_buffer(nullptr), original_width(0), original_height(0), dest_width(0),
      dest_height(0), rotation(0), dest_width_turned(0), dest_height_turned(0), rect_x(0), rect_y(0), rect_width(0),
      rect_height(0), channels(1), sixteen_bit(0), mode(RENDEROBJECT_GREY), color_managed(0),
      pixel_format(PDF_PIXEL_GREY), page_count(0), band_height(0), band_line_bytes(0), band_size(0), lines(0),
      band_line(0), band_first(-1), pdf(nullptr), page_object(nullptr), rasterizer(nullptr), turned(0),
      bands_rendered(0) {
  filename[0] = in_rgb[0] = in_cmyk[0] = out_rgb[0] = out_cmyk[0] = 0;
  memset(&info, 0, sizeof info);
  memset(options, 0, sizeof options);
}

// close() may have run before; it clears pdf and the buffers, so a second pass does not free them
// again.
renderpdf_class::~renderpdf_class() { close(); }

int renderpdf_class::set_filename(const char *path) {
  store(filename, sizeof filename, path);
  return 0;
}

int renderpdf_class::set_input_profiles(const char *rgb, const char *cmyk) {
  store(in_rgb, sizeof in_rgb, rgb);
  store(in_cmyk, sizeof in_cmyk, cmyk);
  return 0;
}

int renderpdf_class::set_output_profiles(const char *rgb, const char *cmyk) {
  store(out_rgb, sizeof out_rgb, rgb);
  store(out_cmyk, sizeof out_cmyk, cmyk);
  return 0;
}

// Only the proportion of the two values matters: go_to_page compares it with the page to detect a
// turned one. Both must be above zero by then or the page is refused.
int renderpdf_class::set_original_size(int64_t width, int64_t height) {
  original_width = width;
  original_height = height;
  return 0;
}

// Call this before open_image, which picks the output profile by mode, and before set_dest_rect,
// which sizes the buffers by channels. A bitmap is rendered as grey and cut to one bit in
// get_scanline. An unknown mode leaves the former settings in place.
int renderpdf_class::set_output_mode(int m, int sixteen, int managed) {
  switch (m) {
    case RENDEROBJECT_BITMAP:
    case RENDEROBJECT_GREY: pixel_format = PDF_PIXEL_GREY, channels = 1; break;
    case RENDEROBJECT_RGB: pixel_format = PDF_PIXEL_ARGB, channels = 4; break;
    case RENDEROBJECT_CMYK: pixel_format = PDF_PIXEL_CMYK, channels = 4; break;
    default:
      g_os->errormessage("renderpdf::set_output_mode: color_mode %d unknown", m);
      return RES_BAD_DATA;
  }
  mode = m;
  sixteen_bit = sixteen;
  color_managed = managed;
  return 0;
}

int renderpdf_class::set_dest_size(int width, int height, int rot) {
  dest_width = width;
  dest_height = height;
  rotation = rot;
  // The plain sizes describe the page before rotation, the turned ones the rendered picture: 600 x
  // 800 at 90 degrees is rendered 800 wide and 600 high. Values other than 90, 180 and 270 count
  // as no rotation throughout.
  bool swap = rot == 90 || rot == 270;
  dest_width_turned = swap ? height : width;
  dest_height_turned = swap ? width : height;
  return 0;
}

// The pointer leads to the object's own record, which go_to_page and analyse_colors rewrite; the
// caller must not free it.
pixmap_info *renderpdf_class::get_image_info() { return &info; }
// the lines delivered of the current page, as the interface has it
int renderpdf_class::get_count() { return lines; }
int renderpdf_class::get_page_count() { return page_count; }

// Clearing the pointers allows repeated calls and makes get_scanline return null until
// set_dest_rect has allocated new buffers.
void renderpdf_class::free_buffers() {
  if (band_pixmap) g_support->memfree(band_pixmap);
  if (output_scanline_buffer) g_support->memfree(output_scanline_buffer);
  band_pixmap = nullptr;
  output_scanline_buffer = nullptr;
}

// Initialises the library's colour management even when color_managed is off, then with no profile
// paths. A profile that renderpdf_profile_path refuses also leaves its field null. The record
// points into the local path arrays, so they have to live until the library call is done.
int renderpdf_class::setup_color_profiles() {
  char cmyk_path[OS_PATH_SIZE] = "", out_path[OS_PATH_SIZE] = "";
  pdf_color_profiles record;
  memset(&record, 0, sizeof record);
  record.struct_size = sizeof record;
  if (color_managed) {
    if (*in_cmyk && renderpdf_profile_path(in_cmyk, cmyk_path, sizeof cmyk_path)) record.cmyk_input = cmyk_path;
    const char *out = mode == RENDEROBJECT_CMYK ? out_cmyk : out_rgb;
    if (*out && renderpdf_profile_path(out, out_path, sizeof out_path)) record.output = out_path;
  }
  int rc = pdfInitColorManagement(pdf, &record, mode == RENDEROBJECT_CMYK ? 1 : 0, 3);
  char code[16];
  snprintf(code, sizeof code, "%d", rc);
  log_line(std::string("renderpdf::setup_color_profiles: pdfInitColorManagement(") + cmyk_path + "," + out_path +
           ") returned " + code);
  if (rc < 0) g_os->errormessage_text((std::string("renderpdf::setup_color_profiles: ") + pdfGetErrorMessage(pdf)).c_str());
  return rc;
}

// Starts from a closed state, so one object can open several files in turn. The mode and the
// profiles must be set before, because colour management is set up on the new instance ahead of
// the document.
int renderpdf_class::open_image() {
  close();
  t_total.start();
  char description[260];
  int kind = 0;
  // Only the colour counts left in info are wanted here; description and kind are dropped. The
  // result is not needed either, since a file that does not open is reported again by
  // open_document below.
  analyse_colors(filename, description, sizeof description, &kind, nullptr);
  pdf = pdfNewPDF();
  if (!pdf) {
    g_os->errormessage("renderpdf::open_document: pdfNewPDF failed");
    t_total.stop();
    return RES_NO_MEMORY;
  }
  setup_color_profiles();
  int rc = open_document(pdf, filename);
  if (rc == 0) page_count = pdfGetInPageCount(pdf);
  t_total.stop();
  return rc;
}

// Takes a page counted from 0, while the library counts from 1. It needs the placed size, the
// rotation and the original size, and leaves the page's matrix in options for
// fill_buffer_scanlines.
int renderpdf_class::go_to_page(int page) {
  // a new page starts at its first line of the rectangle
  band_first = -1;
  lines = 0;
  band_line = 0;
  if (!pdf || page < 0 || page >= page_count) {
    g_os->errormessage("renderpdf::go_to_page: page number %d out of range %d..%d", page, 1, page_count);
    return RES_BAD_DATA;
  }
  // a rasterizer belongs to the page it was made for
  rasDeleteRasterizer(&rasterizer);
  // From here on each way out must pass pdfEndPage, the refusals as well as the normal one.
  pdfEditPage(pdf, page + 1);
  if (pdfImportPageEx(pdf, page + 1, 1.0, 1.0) != PDF_OK) {
    // a page that cannot be loaded or is none is the job's data fault, named with its file
    pdfEndPage(pdf);
    const std::string why = std::string("renderpdf::go_to_page: page ") + std::to_string(page + 1) + " of '" +
                            filename + "' is refused: " + pdfGetErrorMessage(pdf);
    g_os->errormessage_text(why.c_str());
    return RES_BAD_DATA;
  }
  page_object = pdfGetPageObject(pdf, page + 1);
  if (!page_object) {
    pdfEndPage(pdf);
    g_os->errormessage("renderpdf::go_to_page: pdfGetPageObject failed");
    return RES_NO_FILE;
  }
  double w = pdfGetPageWidth(pdf), h = pdfGetPageHeight(pdf);
  // These four values are divisors in the proportions and scales below.
  if (w < 0.001 || h < 0.001 || original_width <= 0 || original_height <= 0) {
    pdfEndPage(pdf);
    g_os->errormessage("renderpdf::go_to_page: division by zero");
    return RES_BAD_DATA;
  }
  double ratio = h / w, original = static_cast<double>(original_height) / original_width;
  // The page counts as turned when its proportion misses the expected one but meets its inverse. A
  // 595 x 842 page has 1.415; against an original of 842 x 595, which is 0.707, the inverse fits
  // and the page is turned. A square page placed as a square is left alone.
  turned = fabs(ratio - original) > 0.1 && fabs(ratio - 1 / original) < 0.1;
  pdfSetOrientation(pdf, turned ? 90 : 0);
  pdfEndPage(pdf);
  if (turned) {
    // The record and the fit below must work with the size of the turned page, so it is read
    // again.
    w = pdfGetPageWidth(pdf);
    h = pdfGetPageHeight(pdf);
  }
  // the colour counts of the analysis stay with the document
  int grey = info.count_gray, rgb = info.count_rgb, cmyk = info.count_cmyk;
  memset(&info, 0, sizeof info);
  info.count_gray = grey, info.count_rgb = rgb, info.count_cmyk = cmyk;
  // Points become thousandths of an inch: 595 pt gives 8264.
  info.width = static_cast<int>(lround(w * 1000 / 72));
  info.height = static_cast<int>(lround(h * 1000 / 72));

  pdf_render_options o;
  memset(&o, 0, sizeof o);
  o.struct_size = sizeof o;
  o.flags = 0x00E00000;
  o.filter = 3;
  o.init_white = 1;
  // the page keeps its proportions: fitted into the placed size and centred in it, the
  // same rule as Ghostscript's pages of another size
  double sx = dest_width / w, sy = dest_height / h;
  // The smaller scale lets the whole page fit. A page of 600 x 800 pt placed in 1200 x 2000 pixels
  // has scales 2 and 2.5, so it takes 2, with cx = 0 and cy = 200.
  const double fit = sx < sy ? sx : sy;
  const double cx = (dest_width - w * fit) / 2, cy = (dest_height - h * fit) / 2;
  // The tolerance of a thousandth keeps the rounding of the placed size to whole pixels out of the
  // log.
  if (fabs(sx - sy) > 1e-3 * fit)
    g_os->printlog_text(("renderpdf::go_to_page: page " + std::to_string(page + 1) + " of " +
                         std::to_string(lround(w)) + " x " + std::to_string(lround(h)) +
                         " pt fitted into " + std::to_string(dest_width) + " x " + std::to_string(dest_height) +
                         " pixels and centred\n").c_str());
  sx = sy = fit;
  double *m = o.matrix;
  // Entries 4 and 5 are the shift. A quarter turn moves the scales to entries 1 and 2 and lets the
  // margins change axes. Where an axis runs backwards its margin is negative, because
  // fill_buffer_scanlines adds the full turned size on that axis.
  switch (rotation) {
    case 90: m[1] = -sx, m[2] = sy, m[4] = cy, m[5] = -cx; break;
    case 180: m[0] = -sx, m[3] = -sy, m[4] = -cx, m[5] = -cy; break;
    case 270: m[1] = sx, m[2] = -sy, m[4] = -cy, m[5] = cx; break;
    default: m[0] = sx, m[3] = sy, m[4] = cx, m[5] = cy; break;
  }
  memcpy(options, &o, sizeof o);
  return 0;
}

// Takes the rectangle in coordinates before rotation and allocates the band and line buffers for
// it. set_output_mode and set_dest_size must come first, as channels, rotation and the turned
// sizes are used here.
int renderpdf_class::set_dest_rect(int x, int y, int width, int height) {
  int mx = x, my = y, mw = width, mh = height;
  switch (rotation) {
    // With a placed size of 600 x 800, the rectangle x 100, y 50, 200 x 300 becomes x 50, y 600 -
    // 100 - 200 = 300, 300 x 200 in the turned picture.
    case 90: mx = y, my = dest_height_turned - x - width, mw = height, mh = width; break;
    case 180: mx = dest_width_turned - x - width, my = dest_height_turned - y - height; break;
    case 270: mx = dest_width_turned - y - height, my = x, mw = height, mh = width; break;
    default: break;
  }
  // The old buffers go before the checks, so after a refused rectangle get_scanline gives null and
  // not lines of the former one.
  free_buffers();
  rasDeleteRasterizer(&rasterizer);
  band_first = -1;
  lines = 0;
  band_line = 0;
  if (mw <= 0 || mh <= 0 || mw > kMaxLineWidth) {
    g_os->errormessage("renderpdf::set_dest_rect: rectangle %d x %d cannot be rendered", mw, mh);
    return RES_NO_MEMORY;
  }
  rect_x = mx, rect_y = my, rect_width = mw, rect_height = mh;
  // A band holds about four million pixels: at a width of 5000 that is 838 lines. It has at least
  // one line and no more than the rectangle.
  int64_t bh = 4194304 / mw;
  if (bh < 1) bh = 1;
  if (bh > mh) bh = mh;
  int64_t line_bytes = static_cast<int64_t>(mw) * channels;
  int64_t size = bh * line_bytes;
  // Two bytes per channel are reserved at either depth, so the line buffer fits the 16-bit output
  // as well.
  int64_t out_size = static_cast<int64_t>(channels) * mw * 2;
  if (size <= kMaxBandBytes) band_pixmap = static_cast<unsigned char *>(g_support->newmem(static_cast<uint32_t>(size), "renderpdf band_pixmap"));
  if (!band_pixmap) {
    g_os->errormessage("renderpdf::go_to_page: no memory for band_pixmap");
    return RES_NO_MEMORY;
  }
  output_scanline_buffer =
      static_cast<unsigned char *>(g_support->newmem(static_cast<uint32_t>(out_size), "renderpdf output_scanline_buffer"));
  if (!output_scanline_buffer) {
    // The band is given back too, so a failed call leaves no half-built pair of buffers.
    free_buffers();
    g_os->errormessage("renderpdf::go_to_page: no memory for output_scanline_buffer");
    return RES_NO_MEMORY;
  }
  band_height = static_cast<int>(bh);
  band_line_bytes = static_cast<int>(line_bytes);
  band_size = size;
  return 0;
}

int renderpdf_class::fill_buffer_scanlines() {
  if (band_first >= 0 && lines >= band_first && lines < band_first + band_height) return 0;
  if (!pdf || !page_object || !band_pixmap) return RES_BAD_DATA;
  // One rasterizer serves the bands of a page; after the first band the buffer is only attached
  // again.
  if (!rasterizer) {
    rasterizer = rasCreateRasterizer(pdf, nullptr, band_pixmap, rect_width, band_height, band_line_bytes, pixel_format);
    if (!rasterizer) {
      g_os->errormessage("renderpdf::fill_buffer_scanlines: rasCreateRasterizer failed");
      return RES_NO_MEMORY;
    }
  } else {
    rasAttachImageBuffer(rasterizer, nullptr, band_pixmap, rect_width, band_height, band_line_bytes);
  }
  const int s = lines;
  pdf_render_options o;
  memcpy(&o, options, sizeof o);
  // The shift brings line s of the rectangle to the first row of the band: without rotation,
  // rect_y 100 and s 838 give y = -938. Rotations that run an axis backwards start from the turned
  // size instead.
  double x = -rect_x, y = -s - rect_y;
  switch (rotation) {
    case 90: y = dest_height_turned - s - rect_y; break;
    case 180: x = dest_width_turned - rect_x, y = dest_height_turned - s - rect_y; break;
    case 270: x = dest_width_turned - rect_x; break;
    default: break;
  }
  // The shift goes into a copy; added to options itself it would pile up from band to band.
  o.matrix[4] += x, o.matrix[5] += y;
  o.clip[0] = 0, o.clip[1] = 0, o.clip[2] = rect_width, o.clip[3] = band_height;
  t_total.start();
  int rc = pdfRenderPage(pdf, page_object, rasterizer, &o);
  t_total.stop();
  if (rc < 0) {
    g_os->errormessage_text((std::string("renderpdf::fill_buffer_scanlines: the page cannot be rendered: ") +
                             pdfGetErrorMessage(pdf)).c_str());
    return RES_BAD_DATA;
  }
  ++bands_rendered;
  // Set only after a successful rendering, so a failed band is not taken as present and the next
  // call tries it again.
  band_first = s;
  band_line = 0;
  return 0;
}

// Returns one converted line, or null after the last line and on any failure; get_count tells how
// many were delivered. The same buffer serves each line, so the caller has to use or copy it
// before the next call, set_dest_rect or close().
unsigned char *renderpdf_class::get_scanline() {
  // The test for the end comes before the band is filled, so nothing is rendered beyond the
  // rectangle.
  if (!output_scanline_buffer || lines >= rect_height || fill_buffer_scanlines() != 0) return nullptr;
  band_line = lines - band_first;
  const unsigned char *in = band_pixmap + static_cast<size_t>(band_line) * band_line_bytes;
  unsigned char *out = output_scanline_buffer;
  const int w = rect_width;
  switch (mode) {
    case RENDEROBJECT_BITMAP:
      // Clearing first also zeroes the padding bits of the last byte. Grey below 128 sets a bit,
      // the highest bit being the leftmost pixel: at width 10, pixel 9 is 0x40 in the second byte.
      memset(out, 0, (w + 7) / 8);
      for (int i = 0; i < w; ++i)
        if (in[i] < 128) out[i >> 3] |= static_cast<unsigned char>(0x80 >> (i & 7));
      break;
    case RENDEROBJECT_GREY:
      if (sixteen_bit) {
        for (int i = 0; i < w; ++i) {
          // The factor 257 spreads 0..255 over the full 0..65535, so 255 becomes 65535 and 128
          // becomes 0x8080. memcpy stores the value in the machine's byte order without asking for
          // alignment.
          uint16_t v = static_cast<uint16_t>(in[i] * 257);
          memcpy(out + 2 * i, &v, 2);
        }
      } else {
        memcpy(out, in, w);
      }
      break;
    case RENDEROBJECT_RGB:
      for (int i = 0; i < w; ++i) {
        const unsigned char *p = in + 4 * i;
        int a = p[0];
        // The band has alpha first, and the colours are laid over white: a value of 100 at alpha
        // 128 gives 50 + 127 = 177. Alpha itself is squeezed into 63..190. The 16-bit form agrees
        // with that, as 16191 is 63 * 257.
        int v[4] = {a / 2 + 63, p[1] * a / 255 + 255 - a, p[2] * a / 255 + 255 - a, p[3] * a / 255 + 255 - a};
        if (sixteen_bit) {
          uint16_t px[4] = {static_cast<uint16_t>(a / 2 * 257 + 16191), static_cast<uint16_t>(v[1] * 257),
                            static_cast<uint16_t>(v[2] * 257), static_cast<uint16_t>(v[3] * 257)};
          memcpy(out + 8 * i, px, 8);
        } else {
          for (int c = 0; c < 4; ++c) out[4 * i + c] = static_cast<unsigned char>(v[c]);
        }
      }
      break;
    default:  // CMYK -> K, C, M, Y
      for (int i = 0; i < w; ++i) {
        const unsigned char *p = in + 4 * i;
        unsigned char v[4] = {p[3], p[0], p[1], p[2]};
        if (sixteen_bit) {
          uint16_t px[4] = {static_cast<uint16_t>(v[0] * 257), static_cast<uint16_t>(v[1] * 257),
                            static_cast<uint16_t>(v[2] * 257), static_cast<uint16_t>(v[3] * 257)};
          memcpy(out + 8 * i, px, 8);
        } else {
          memcpy(out + 4 * i, v, 4);
        }
      }
      break;
  }
  // Counted only once the line is complete, so a failed call leaves the position unchanged.
  ++lines;
  ++band_line;
  return out;
}

// Releases the document and the buffers but keeps the file name, profiles, mode and sizes, which
// is why open_image can call it first.
int renderpdf_class::close() {
  // Noted before the pointers are cleared, so the time is printed only if something was open.
  bool was_open = pdf != nullptr || band_pixmap != nullptr;
  free_buffers();
  // The rasterizer was created on the pdf instance, so it goes first.
  rasDeleteRasterizer(&rasterizer);
  if (pdf) pdfDeletePDF(pdf);
  pdf = nullptr;
  page_object = nullptr;
  band_first = -1;
  if (was_open) t_total.print("pdfloader total");
  return 0;
}

// Works on an instance of its own and leaves the open document alone, but it does overwrite the
// colour counts in info. An output intent takes precedence; without one the colour spaces of the
// first page decide.
int renderpdf_class::analyse_colors(const char *path, char *description, int size, int *kind,
                                    const char *profile_path) {
  pdf_instance *doc = pdfNewPDF();
  if (!doc) return RES_NO_MEMORY;
  int rc = open_document(doc, path);
  if (rc) {
    pdfDeletePDF(doc);
    return rc;
  }
  // The counts start at 1, so 1 means not found: a file with a CMYK output intent ends with grey
  // 1, RGB 1 and CMYK 2.
  info.count_gray = info.count_rgb = info.count_cmyk = 1;
  const unsigned char *data = nullptr;
  uint32_t length = 0;
  cmsHPROFILE profile = nullptr;
  int result = 0;
  if (pdfGetOutputIntentCount(doc) > 0) {
    pdf_output_intent intent;
    if (pdfGetOutputIntent(doc, 0, &intent) == 0 && intent.profile_length > 0)
      data = intent.profile, length = intent.profile_length;
    profile = data ? cmsOpenProfileFromMem(data, length) : nullptr;
    if (profile) count_profile(profile, &info);
    else result = 1;
  } else if (pdfGetInPageCount(doc) > 0) {
    pdfEditPage(doc, 1);
    pdfImportPageEx(doc, 1, 1.0, 1.0);
    if (!pdfGetPageObject(doc, 1)) {
      result = 1;
    } else {
      int icc_spaces = 0;
      for (int i = 0, n = pdfGetColorSpaceCount(doc); i < n; ++i) {
        pdf_color_space space;
        if (pdfGetColorSpaceObj(doc, i, &space) != 0) continue;
        if (space.type == PDF_CS_DEVICE_RGB) ++info.count_rgb;
        else if (space.type == PDF_CS_DEVICE_CMYK) ++info.count_cmyk;
        else if (space.type == PDF_CS_DEVICE_GRAY) ++info.count_gray;
        else if (space.type == PDF_CS_ICC_BASED) {
          // Counted before the profile is opened, so an unreadable one also keeps the document
          // from having a single clear profile.
          ++icc_spaces;
          cmsHPROFILE p = space.profile ? cmsOpenProfileFromMem(space.profile, space.profile_length) : nullptr;
          if (!p) continue;
          count_profile(p, &info);
          // Only the latest handle is kept, and the one before it must be closed or it would leak.
          if (profile) cmsCloseProfile(profile);
          profile = p;
          data = space.profile, length = space.profile_length;
        }
      }
      // With two or more ICC spaces no single profile speaks for the page, so none is reported.
      if (icc_spaces != 1 && profile) {
        cmsCloseProfile(profile);
        profile = nullptr;
      }
      if (!profile) result = 1;
    }
    pdfEndPage(doc);
  } else {
    result = 1;
  }
  if (profile) {
    // Called without a buffer, Little CMS returns the size needed including the closing zero, so 1
    // or less means there is no text.
    cmsUInt32Number need = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", nullptr, 0);
    if (need <= 1 || static_cast<int64_t>(need) > size || !description) {
      // Neither kind nor the profile file is written in this case.
      result = RES_NO_MEMORY;
    } else {
      cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, static_cast<cmsUInt32Number>(size));
      cmsColorSpaceSignature cs = cmsGetColorSpace(profile);
      // Any space other than RGB and CMYK, grey for example, is given as 4.
      if (kind) *kind = cs == cmsSigRgbData ? 2 : cs == cmsSigCmykData ? 3 : 4;
      if (profile_path && *profile_path) {
        FILE *f = fopen(profile_path, "wb+");
        if (!f || fwrite(data, 1, length, f) != length) result = RES_WRITE_FAILED;
        // fclose writes out what is still buffered, so a full disk may show only here.
        if (f && fclose(f) != 0) result = RES_WRITE_FAILED;
      }
    }
    cmsCloseProfile(profile);
  }
  // The document is released last, because data points to profile bytes obtained from it and the
  // write above still reads them.
  pdfCloseFile(doc);
  pdfDeletePDF(doc);
  return result;
}
