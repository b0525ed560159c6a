// The image-file driver: TIFF, PPM, raw RGB and the partner's VASXP raster stream.
#include "core/drivers/imgdriver_class.h"

#include <fcntl.h>
#include <strings.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/logfmt.h"

namespace {

const uint8_t kGrey = 180;
// the largest page side in dots that the driver accepts (100 inches at 2880 dpi)
const int32_t kMaxDots = 288000;

// ordered thresholds that turn 16-bit values into 8-bit PPM samples
const uint8_t kThreshold[8][8] = {
    {87, 222, 121, 247, 96, 230, 129, 251}, {154, 20, 188, 54, 163, 29, 197, 62},
    {104, 239, 71, 205, 112, 243, 79, 213}, {171, 37, 137, 4, 179, 45, 146, 12},
    {100, 234, 133, 251, 91, 226, 125, 247}, {167, 33, 201, 66, 158, 25, 193, 58},
    {117, 243, 83, 217, 108, 239, 75, 209}, {183, 50, 150, 16, 175, 41, 142, 8},
};

// Dots of a length, truncated as the print access counts the line width and the lines it
// sends: rounded up, the image would get a last column and row that no line fills.
int32_t dots(int32_t resolution, int32_t thousandths) {
  // The product is formed in 64 bits. At 600 dpi a length of 8268 is 4960.8 dots and counts as
  // 4960.
  return static_cast<int32_t>(static_cast<int64_t>(resolution) * thousandths / 1000);
}

// A text from the job placed into a header line: no line ends, no control characters
// and no quote that could close the value early.
void header_text(char *out, size_t size, const char *in) {
  size_t o = 0;
  // One byte is kept for the closing zero, and dropped characters take no room. The unsigned copy
  // keeps bytes above 0x7F from being taken for control characters.
  for (size_t i = 0; in[i] && o + 1 < size; ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x20 || c == 0x7F || c == '"') continue;
    out[o++] = static_cast<char>(c);
  }
  out[o] = 0;
}

// A fresh temporary file "orvantis<pid>_<n>.tmp.tif" in the account's private folder,
// created exclusively.
int create_temp_tiff(char *path) {
  static int counter = 0;
  char dir[OS_PATH_SIZE] = "";
  if (get_private_temp_directory(dir) != 0 || !dir[0]) return -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    orv_format(name, sizeof name, "orvantis%d_%d.tmp.tif", static_cast<int>(getpid()), counter++);
    orv_format(path, OS_PATH_SIZE, "%s", dir);
    g_os->append_path(path, name);
    // O_EXCL refuses a name that already exists and O_NOFOLLOW a symbolic link in its place. Only
    // EEXIST leads on to the next number, for at most 100 attempts; another error ends the search
    // at once with -1.
    int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

imgdriver_class::imgdriver_class()
    : resolution(0),
      line_width(0),
      page_height(0),
      left_border(0),
      top_border(0),
      image_width(0),
      image_height(0),
      tiff_mode(0),
      cmyk(0),
      vasxp_mode(0),
      bits(8),
      raw(0),
      bytes_per_colour(0),
      page_counter(0),
      line_counter(0),
      rgb_buffer(nullptr),
      sample_buffer(nullptr),
      sample_size(0),
      tiff_handle(nullptr),
      tiff_written(0) {
  memset(text_buffer, 0, sizeof text_buffer);
  memset(tiff_path, 0, sizeof tiff_path);
}

// A handle that is still open here means driver_document_end never got to close it, so the
// unfinished file is closed and removed.
imgdriver_class::~imgdriver_class() {
  free_buffers();
  if (tiff_handle) {
    TIFFClose(tiff_handle);
    tiff_handle = nullptr;
    unlink(tiff_path);
  }
}

int32_t imgdriver_class::driver_control() { return not_supported(); }

int32_t imgdriver_class::driver_get_abort_sequence(uint8_t **block, uint32_t *length) {
  if (block) *block = nullptr;
  if (length) *length = 0;
  return not_supported();
}

// Clearing the pointers lets page start, page end and the destructor call this in any order, and
// driver_page_end takes null pointers to mean that there is no page to complete.
void imgdriver_class::free_buffers() {
  if (rgb_buffer) g_support->memfree(rgb_buffer);
  if (sample_buffer) g_support->memfree(sample_buffer);
  rgb_buffer = sample_buffer = nullptr;
}

// Only collects the line; the caller sends the finished block with write_buffer and flush_pass.
void imgdriver_class::add_line(const char *text) {
  buffers(text, static_cast<uint32_t>(strlen(text)));
  put_byte('\n');
}

// Picks the output form from the printer id and, for VASXP, sends the job header. For TIFF nothing
// is opened yet, because the first driver_page_start creates the file; RAW is told apart from PPM
// there too.
int32_t imgdriver_class::driver_document_start() {
  page_counter = 0;
  tiff_written = 0;
  tiff_mode = strcasecmp(doc.printer_id, "TIFF") == 0;
  vasxp_mode = 0;
  if (tiff_mode) return RES_OK;
  vasxp_mode = strcasecmp(doc.printer_id, "VASXP") == 0;
  if (!vasxp_mode) return RES_OK;

  char job[sizeof doc.job_name], user[sizeof doc.user_name];
  header_text(job, sizeof job, doc.job_name);
  header_text(user, sizeof user, doc.user_name);
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  add_line("VASKELM_PRINTER");
  add_line("BEGIN_JOB_HEADER");
  orv_format(text_buffer, sizeof text_buffer, "JOBNAME=\"%s\"", job);
  add_line(text_buffer);
  orv_format(text_buffer, sizeof text_buffer, "USERNAME=\"%s\"", user);
  add_line(text_buffer);
  orv_format(text_buffer, sizeof text_buffer, "TIMESTAMP=%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  add_line(text_buffer);
  orv_format(text_buffer, sizeof text_buffer, "VERSIONS=\"Orvantis %s %s\"", ORVANTIS_VERSION, __DATE__);
  add_line(text_buffer);
  orv_format(text_buffer, sizeof text_buffer, "PAGES=%d", doc.page_count);
  add_line(text_buffer);
  add_line("END_JOB_HEADER");
  int32_t result = write_buffer(0);
  if (result != RES_OK) return result;
  return flush_pass(0);
}

// The first page creates the temporary file. Each later page first completes the directory of the
// page before it, which starts an empty one, so the tags have to be set again for every page.
int32_t imgdriver_class::open_tiff_page() {
  if (!tiff_handle) {
    int fd = create_temp_tiff(tiff_path);
    if (fd >= 0) {
      // On success libtiff takes over the descriptor and TIFFClose closes it. On failure it still
      // belongs to this method and has to be closed here.
      tiff_handle = TIFFFdOpen(fd, tiff_path, "w");
      if (!tiff_handle) {
        ::close(fd);
        unlink(tiff_path);
      }
    }
    if (!tiff_handle) {
      g_os->errormessage("imgdriver::driver_document_start: could not create temp TIFF file");
      return RES_WRITE_FAILED;
    }
  } else if (!TIFFWriteDirectory(tiff_handle)) {
    g_os->errormessage("imgdriver::driver_page_start: could not start TIFF page");
    return RES_WRITE_FAILED;
  }
  const int n = channels.numchannels;
  // Also decides how rows are stored: with more than three channels the ink amounts go in as they
  // are, with fewer they are complemented.
  cmyk = n > 3;
  TIFF *t = tiff_handle;
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page_counter), static_cast<uint16_t>(doc.page_count));
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image_width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image_height));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(n));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (n == 3) {
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  } else if (n >= 4) {
    // five inks and more are separations too, only not a CMYK set
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(t, TIFFTAG_INKSET, n == 4 ? INKSET_CMYK : INKSET_MULTIINK);
    TIFFSetField(t, TIFFTAG_NUMBEROFINKS, static_cast<uint16_t>(n));
    if (n > 4) {
      // readers count four colour channels in a separation; the further inks are extra
      uint16_t extra[ACCESS_MAX_CHANNELS] = {};
      for (int i = 0; i < n - 4; ++i) extra[i] = EXTRASAMPLE_UNSPECIFIED;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(n - 4), extra);
    }
  } else {
    // With 0 as black, the complemented inks come out right: no ink is stored as the highest
    // value, white. A second channel has no place in a grey image and is declared as an extra
    // sample.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (n == 2) {
      uint16_t extra = EXTRASAMPLE_UNSPECIFIED;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
  }
  // Has to follow the width, depth and sample tags, because libtiff works out the default strip
  // height from the size of a row.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  return RES_OK;
}

// Works out the geometry in dots, checks it, allocates the two row buffers and then starts the
// page in the chosen form. Nothing is allocated or sent before the checks pass. Buffers left by a
// page that was not ended are released first.
int32_t imgdriver_class::driver_page_start() {
  free_buffers();
  resolution = page.printer_dpi_x;
  line_width = dots(resolution, page.width);
  page_height = dots(resolution, page.height);
  left_border = dots(resolution, page.min_margin_left);
  top_border = dots(resolution, page.min_margin_top);
  // the image is the page within the minimum margins, counted in one piece as the
  // print access does; the borders take what is left
  image_width = dots(resolution, page.width - page.min_margin_right - page.min_margin_left);
  image_height = dots(resolution, page.height - page.min_margin_bottom - page.min_margin_top);
  line_counter = 0;
  raw = strcasecmp(doc.printer_id, "RAW") == 0;
  // The depth of the first channel stands for all of them; anything but 8 or 16 is refused further
  // down.
  bits = channels.channel[0].bits == 16 ? 16 : 8;
  if (resolution <= 0 || line_width <= 0 || page_height <= 0 || line_width > kMaxDots || page_height > kMaxDots ||
      left_border < 0 || top_border < 0 || image_width <= 0 || image_height <= 0) {
    g_os->errormessage("imgdriver::driver_page_start: bad page geometry %d x %d", image_width, image_height);
    return RES_BAD_DATA;
  }
  if (channels.numchannels < 1 || channels.numchannels > ACCESS_MAX_CHANNELS ||
      (channels.channel[0].bits != 8 && channels.channel[0].bits != 16)) {
    g_os->errormessage("imgdriver::driver_page_start: %d channels of %d bits not supported", channels.numchannels,
                       channels.channel[0].bits);
    return RES_BAD_DATA;
  }
  // a row of every sample, at least 8 bytes per dot
  uint32_t per_dot = static_cast<uint32_t>(channels.numchannels) * (bits / 8);
  // Three 8-bit channels need 3 bytes and get 8, while six 16-bit channels get 12. The minimum
  // also covers the VASXP row, whose four colours take half a byte a dot each.
  if (per_dot < 8) per_dot = 8;
  sample_size = per_dot * static_cast<uint32_t>(line_width);
  rgb_buffer = static_cast<uint8_t *>(g_support->newmem(3 * line_width, "imgdriver_c::setup_printer_info(rgb_buffer)"));
  sample_buffer = static_cast<uint8_t *>(g_support->newmem(sample_size, "imgdriver_c::setup_printer_info(cmyk_buffer)"));
  if (!rgb_buffer || !sample_buffer) {
    free_buffers();
    return RES_NO_MEMORY;
  }

  if (tiff_mode) return open_tiff_page();
  if (vasxp_mode) {
    // Two dots share a byte, rounded up: 4799 dots take 2400 bytes a colour and 9600 bytes a line.
    bytes_per_colour = (image_width + 1) / 2;
    // Formats and values are paired by index, so a new header line needs an entry at the same
    // place in both arrays and a higher loop bound.
    const char *fmt[] = {"PAGENUMBER=%d", "IMAGEWIDTH=%d", "IMAGELENGTH=%d", "XRESOLUTION=%d",
                         "YRESOLUTION=%d", "COLORS=%d", "BYTESPERCOLOR=%d", "BYTESPERLINE=%d"};
    int values[] = {page_counter, image_width, image_height, page.printer_dpi_x, page.printer_dpi_y, 4,
                    bytes_per_colour, 4 * bytes_per_colour};
    add_line("BEGIN_PAGE_HEADER");
    for (int i = 0; i < 8; ++i) {
      orv_format(text_buffer, sizeof text_buffer, fmt[i], values[i]);
      add_line(text_buffer);
    }
    orv_format(text_buffer, sizeof text_buffer, "BYTESPERPAGE=%lld",
               static_cast<long long>(image_height) * 4 * bytes_per_colour);
    add_line(text_buffer);
    add_line("END_PAGE_HEADER");
    int32_t result = write_buffer(0);
    return result != RES_OK ? result : flush_pass(0);
  }
  if (raw) return RES_OK;
  // The header announces the whole page, borders included, so exactly page_height rows must
  // follow: the top border from here, the image lines, and the bottom border from driver_page_end.
  // Raw output has neither header nor borders.
  orv_format(text_buffer, sizeof text_buffer, "P6\n%d %d\n255\n", line_width, page_height);
  buffers(text_buffer, static_cast<uint32_t>(strlen(text_buffer)));
  int32_t result = write_buffer(0);
  if (result == RES_OK) result = flush_pass(0);
  if (result != RES_OK) return result;
  return write_grey_rows(top_border);
}

// Overwrites rgb_buffer, which is why it runs only before the first and after the last image line.
// With zero or fewer rows it writes nothing.
int32_t imgdriver_class::write_grey_rows(int32_t rows) {
  memset(rgb_buffer, kGrey, 3 * static_cast<size_t>(line_width));
  for (int32_t r = 0; r < rows; ++r) {
    int32_t result = write_pass(0, rgb_buffer, 3 * static_cast<uint32_t>(line_width));
    if (result != RES_OK) return result;
  }
  return RES_OK;
}

int32_t imgdriver_class::write_tiff_row(const uint8_t *row) {
  // The row number is line_counter, so the callers raise the counter only after this returns.
  if (TIFFWriteScanline(tiff_handle, const_cast<uint8_t *>(row), static_cast<uint32_t>(line_counter), 0) < 0) {
    g_os->errormessage("imgdriver::driver_print_line: could not write TIFF row %d", line_counter);
    return RES_WRITE_FAILED;
  }
  tiff_written = 1;
  return RES_OK;
}

// Turns the current line into one output row of fixed length, by one of three paths: interleaved
// TIFF samples, VASXP colour blocks, or RGB bytes for PPM and raw. Short or missing channels are
// padded, so the row length does not depend on the input.
int32_t imgdriver_class::driver_print_line() {
  // lines below the image area would make the page longer than its header says
  if (line_counter >= image_height) {
    ++line_counter;
    return RES_OK;
  }
  const int nch = line->numchannels < channels.numchannels ? line->numchannels : channels.numchannels;
  const int bytes = bits / 8;
  // each channel's own length bounds what is read of it; missing data is no ink
  uint32_t pixels[ACCESS_MAX_CHANNELS] = {};
  const uint8_t *data[ACCESS_MAX_CHANNELS] = {};
  for (int c = 0; c < nch; ++c) {
    // Pointer and length must come from the same source: plane 0 if there is one, otherwise the
    // plain data. The count is in samples, so 9600 bytes are 4800 at 16 bits.
    data[c] = line->channel[c].plane_data[0] ? line->channel[c].plane_data[0] : line->channel[c].data;
    uint32_t len = line->channel[c].plane_data[0] ? line->channel[c].plane_length[0] : line->channel[c].length;
    pixels[c] = data[c] ? len / bytes : 0;
  }
  // The first channel limits the whole row: dots beyond its end count as no ink even where another
  // channel goes on.
  uint32_t n = pixels[0] < static_cast<uint32_t>(image_width) ? pixels[0] : static_cast<uint32_t>(image_width);
  auto sample8 = [&](int c, uint32_t x) -> uint8_t { return c < nch && x < pixels[c] ? data[c][x] : 0; };
  auto sample16 = [&](int c, uint32_t x) -> uint16_t {
    if (c >= nch || x >= pixels[c]) return 0;
    // Copied through memcpy because the channel data need not lie on an even address.
    uint16_t v;
    memcpy(&v, data[c] + 2 * x, 2);
    return v;
  };
  int32_t result = RES_OK;

  if (tiff_mode) {
    const int spp = channels.numchannels;
    uint8_t *row8 = sample_buffer;
    uint16_t *row16 = reinterpret_cast<uint16_t *>(sample_buffer);
    for (uint32_t x = 0; x < static_cast<uint32_t>(image_width); ++x) {
      // For CMYK, samples 0, 1, 2 and 3 come from channels 1, 2, 3 and 0, and a fifth stays
      // channel 4. In the other sets an ink of 0 becomes 255, or 65535 at 16 bits.
      for (int s = 0; s < spp; ++s) {
        // KCMY lines become CMYK samples; other sets are complemented ink amounts
        int c = cmyk ? (s < 3 ? s + 1 : (s == 3 ? 0 : s)) : s;
        size_t at = static_cast<size_t>(x) * spp + s;
        if (bits == 16) {
          uint16_t v = x < n ? sample16(c, x) : 0;
          row16[at] = cmyk ? v : static_cast<uint16_t>(~v);
        } else {
          uint8_t v = x < n ? sample8(c, x) : 0;
          row8[at] = cmyk ? v : static_cast<uint8_t>(~v);
        }
      }
    }
    result = write_tiff_row(sample_buffer);
    ++line_counter;
    return result;
  }

  if (vasxp_mode) {
    uint8_t *p = sample_buffer;
    memset(p, 0, 4 * static_cast<size_t>(bytes_per_colour));
    // The colours lie one after another in the row, in the channel order of the line, and their
    // bytes are copied unchanged. With 2400 bytes a colour the third begins at 4800; a short
    // channel leaves zeros behind it.
    for (int c = 0; c < 4 && c < nch; ++c) {
      uint32_t len = pixels[c] * bytes;
      uint32_t take = len < static_cast<uint32_t>(bytes_per_colour) ? len : static_cast<uint32_t>(bytes_per_colour);
      if (take) memcpy(p + static_cast<size_t>(c) * bytes_per_colour, data[c], take);
    }
    ++line_counter;
    return write_pass(0, p, 4 * static_cast<uint32_t>(bytes_per_colour));
  }

  // PPM or raw
  ++line_counter;
  uint8_t *row = rgb_buffer;
  uint8_t *o = row;
  if (!raw) {
    memset(o, kGrey, 3 * static_cast<size_t>(left_border));
    o += 3 * left_border;
  }
  const int grey_line = channels.numchannels == 1;
  // The counter has already been raised for this line, so 1 is taken off to let the first line use
  // threshold row 0.
  const int y = (line_counter - 1) & 7;
  for (uint32_t x = 0; x < static_cast<uint32_t>(image_width); ++x) {
    for (int k = 0; k < 3; ++k) {
      int c = grey_line ? 0 : k;
      uint8_t v = 255;
      if (x < n) {
        if (bits == 16) {
          int t = kThreshold[y][x & 7];
          // An ink of 32768 gives 32727 >> 8 = 127 under threshold 87 but 32887 >> 8 = 128 under
          // 247, so neighbouring dots carry the lost bits between them. The limits below catch the
          // ends: ink 65535 at 87 gives -1, and ink 0 at 251 gives 256.
          int w = (t - static_cast<int>(sample16(c, x)) + 0xFF80) >> 8;
          v = static_cast<uint8_t>(w < 0 ? 0 : (w > 255 ? 255 : w));
        } else {
          v = static_cast<uint8_t>(~sample8(c, x));
        }
      }
      *o++ = v;
    }
  }
  if (!raw) {
    // Taken as the remainder so that the row is exactly line_width dots. At 600 dpi, a width of
    // 8501 with margins of 251 gives 5100 - 150 - 4799 = 151, one dot more than the left border.
    int32_t right = line_width - left_border - image_width;
    memset(o, kGrey, 3 * static_cast<size_t>(right));
    o += 3 * right;
  }
  return write_pass(0, row, static_cast<uint32_t>(o - row));
}

// Writes a row without ink, as long as the one driver_print_line would send in the same mode, so
// that both kinds of line can be mixed freely within a page.
int32_t imgdriver_class::driver_print_empty_line() {
  if (line_counter >= image_height) {
    ++line_counter;
    return RES_OK;
  }
  if (tiff_mode) {
    memset(sample_buffer, cmyk ? 0 : 0xFF, sample_size);
    int32_t result = write_tiff_row(sample_buffer);
    ++line_counter;
    return result;
  }
  ++line_counter;
  if (vasxp_mode) {
    memset(sample_buffer, 0, 4 * static_cast<size_t>(bytes_per_colour));
    return write_pass(0, sample_buffer, 4 * static_cast<uint32_t>(bytes_per_colour));
  }
  uint8_t *o = rgb_buffer;
  if (!raw) {
    memset(o, kGrey, 3 * static_cast<size_t>(left_border));
    o += 3 * left_border;
  }
  memset(o, 255, 3 * static_cast<size_t>(image_width));
  o += 3 * image_width;
  if (!raw) {
    int32_t right = line_width - left_border - image_width;
    memset(o, kGrey, 3 * static_cast<size_t>(right));
    o += 3 * right;
  }
  return write_pass(0, rgb_buffer, static_cast<uint32_t>(o - rgb_buffer));
}

int32_t imgdriver_class::driver_page_end() {
  int32_t result = RES_OK;
  // Lines that did not arrive are filled in as empty ones, so that the image reaches the height
  // its header announced. After that only PPM still needs its bottom border; an earlier error
  // skips both.
  if (rgb_buffer && sample_buffer) {
    while (line_counter < image_height && result == RES_OK) result = print_empty_line();
    if (result == RES_OK && !tiff_mode && !vasxp_mode && !raw)
      result = write_grey_rows(page_height - top_border - image_height);
  }
  free_buffers();
  ++page_counter;
  return result;
}

int32_t imgdriver_class::driver_document_end() {
  if (!tiff_mode || !tiff_handle) return RES_OK;
  // Closing comes first because it writes out the last page's directory; the copy below would
  // otherwise read an incomplete file.
  TIFFClose(tiff_handle);
  tiff_handle = nullptr;
  int32_t result = RES_OK;
  // If no row was written, nothing is sent and the file is only removed.
  if (tiff_written) {
    FILE *f = fopen(tiff_path, "rb");
    if (!f) {
      g_os->errormessage("imgdriver::driver_document_end: could not read temp TIFF file");
      return RES_NO_FILE;
    }
    uint8_t block[4096];
    size_t got;
    // Copies in blocks of up to 4096 bytes and stops at the first failed write or when fread
    // returns nothing more.
    while (result == RES_OK && (got = fread(block, 1, sizeof block, f)) > 0)
      result = write_direct(block, static_cast<uint32_t>(got));
    fclose(f);
    // a failed copy keeps the file for a second try
    if (result != RES_OK) return result;
  }
  unlink(tiff_path);
  return result;
}
