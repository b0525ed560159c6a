// kalmgs: Ghostscript with the "kalm" raster device. It takes the job engine's command
// line, renders through libgs's display device and writes every page as one binary
// PNM/PAM image to the output file ("-": standard output). Ghostscript renders the page a
// band at a time into a buffer of a fixed size: once to count its colours for the header,
// once for every image written, so the memory does not grow with the page. A page turned
// by a quarter is rendered once; its bands go cut into tiles to an unlinked spool file,
// read back a block of stream rows at a time. Command lines for any other device run as
// plain Ghostscript (the engine converts to PDF with the same program).
//
// Device switches:
//   -sDEVICE=kalm       this device
//   -sKOffset=XxY       shift of the page in 1/1000 inch (right and up)
//   -sKRange=A-B        pages A to B (from 1) are written; the others are interpreted only
//   -dKBits=N           1, 8, 16 grey; 24, 48 RGB; 32, 64 CMYK; 33, 65 tagged
//   -dKOrient=1         page turned by 90 degrees counter-clockwise
//   -dKFlip=1           page turned by 180 degrees (both: 270)
//   -dKCopies=N         images written per page (default 1)
//   -dKBand=N           stream rows per band (default: about 8 MB of Ghostscript's pixels)
//   -g and -r are the sizes and resolutions of the turned page, as written; every other
//   switch goes to Ghostscript; -sstdout is dropped because Ghostscript's own output
//   always goes to standard error.
#include <cstddef>

#include <ghostscript/gdevdsp.h>
#include <ghostscript/iapi.h>
#include <ghostscript/ierrors.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "platform/program.h"

namespace {

struct kalm_job {
  int bits = 24;
  int orient = 0;
  int flip = 0;
  int copies = 1;
  int first = 1;
  int last = INT_MAX;
  double offset_x = 0;
  double offset_y = 0;
  int width = 0;  // -g, as written (after turning)
  int height = 0;
  FILE *out = nullptr;
  int turn = 0;         // quarter turns: 1, 2 (flip), 3
  int band_option = 0;  // -dKBand: stream rows per band
  std::string token;    // marks the end-of-page hook's copies on Ghostscript's output
  std::string output;   // Ghostscript's output not yet passed on
  // the page Ghostscript renders, a band at a time
  int image_width = 0;
  int image_height = 0;
  int pages = 0;
  int failed = 0;
  bool in_page = false;
  int pending_copies = 1;  // from the end-of-page hook
  int page_copies = 1;
  int pass = 0;            // 0 counts the colours, 1 .. copies write the page
  int out_width = 0;       // the stream's page
  int out_height = 0;
  long long counts[3] = {1, 1, 1};
  int band_first = -1;     // the band's first stream row
  int band_rows = 0;
  struct {
    int x, y, w, h;
  } rect{};                // the band's rectangle of Ghostscript's page
  size_t band_raster = 0;
  std::vector<unsigned char> band;
  std::vector<unsigned char> gather;  // one stream row in Ghostscript's format
  std::vector<unsigned char> row;     // one stream row
  // a page turned by a quarter: the spool file of its tiles, a block of block_rows stream
  // rows after the other; in a block, the tiles of Ghostscript's bands in their order
  int spool = -1;
  int block_rows = 0;
  std::vector<unsigned char> converted;  // a band's rows in the stream's layout
  std::vector<unsigned char> block;      // one block's tiles
};

kalm_job job;

int stream_bits() {
  // the tagged formats go out as 32/64-bit pixels
  return job.bits == 33 ? 32 : job.bits == 65 ? 64 : job.bits;
}

// The 16-bit formats are drawn in 8 bits and widened: the display device has no 16-bit
// CMYK, and its 16-bit grey and RGB do not match Ghostscript's own 16-bit devices.
unsigned int display_format() {
  unsigned int f = static_cast<unsigned>(DISPLAY_BIGENDIAN) | static_cast<unsigned>(DISPLAY_TOPFIRST) |
                   static_cast<unsigned>(DISPLAY_ALPHA_NONE) | static_cast<unsigned>(DISPLAY_DEPTH_8);
  switch (job.bits) {
    case 1: return static_cast<unsigned>(DISPLAY_BIGENDIAN) | static_cast<unsigned>(DISPLAY_TOPFIRST) |
                   static_cast<unsigned>(DISPLAY_COLORS_GRAY) | static_cast<unsigned>(DISPLAY_DEPTH_1);
    case 8:
    case 16: return f | static_cast<unsigned>(DISPLAY_COLORS_GRAY);
    case 32:
    case 64: return f | static_cast<unsigned>(DISPLAY_COLORS_CMYK);
    default: return f | static_cast<unsigned>(DISPLAY_COLORS_RGB);
  }
}

int cb_open(void *, void *) { return 0; }
int cb_preclose(void *, void *) { return 0; }
int cb_close(void *, void *) { return 0; }
int cb_presize(void *, void *, int width, int height, int, unsigned int) {
  job.image_width = width;
  job.image_height = height;
  return 0;
}
int cb_size(void *, void *, int, int, int, unsigned int, unsigned char *) { return 0; }
int cb_page(void *, void *, int, int) { return 0; }
// No page buffer: Ghostscript keeps the page as a display list and renders the bands
// asked for, so the memory does not grow with the page.
void *cb_memalloc(void *, void *, size_t) { return nullptr; }
int cb_memfree(void *, void *, void *) { return 0; }
int cb_sync(void *, void *) { return 0; }
int cb_update(void *, void *, int, int, int, int) { return 0; }

// Adds to the pixel counts of the page by colour content (each starting at 1 as the engine
// expects): neutral marks, coloured marks of an RGB page, coloured marks of a CMYK page.
void count_colours(const unsigned char *pixels, int width, int height, long long counts[3]) {
  int sb = stream_bits();
  if (sb <= 16) {
    // grey pages: every mark is neutral
    if (sb == 1) {
      size_t bytes = static_cast<size_t>((width + 7) / 8) * height;
      for (size_t i = 0; i < bytes; ++i) counts[0] += __builtin_popcount(pixels[i]);
    } else {
      size_t n = static_cast<size_t>(width) * height;
      for (size_t i = 0; i < n; ++i)
        if (sb == 8 ? pixels[i] != 0xFF : (pixels[2 * i] & pixels[2 * i + 1]) != 0xFF) ++counts[0];
    }
    return;
  }
  int bpp = sb / 8;  // 3, 6 (RGB), 4, 8 (CMYK or tagged)
  int wide = job.bits == 48 || job.bits == 64 || job.bits == 65;
  size_t n = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char *p = pixels + i * bpp;
    if (job.bits == 32 || job.bits == 64) {
      int c = wide ? p[0] | p[1] : p[0], m = wide ? p[2] | p[3] : p[1], y = wide ? p[4] | p[5] : p[2];
      int k = wide ? p[6] | p[7] : p[3];
      if (c || m || y)
        ++counts[2];
      else if (k)
        ++counts[0];
    } else {
      // RGB, or tagged G, R, 0, B
      int r, g, b;
      if (job.bits == 24) {
        r = p[0], g = p[1], b = p[2];
      } else if (job.bits == 48) {
        r = p[0], g = p[2], b = p[4];
      } else if (job.bits == 33) {
        g = p[0], r = p[1], b = p[3];
      } else {
        g = p[0], r = p[2], b = p[6];
      }
      if (r != g || g != b)
        ++counts[1];
      else if (r != 0xFF)
        ++counts[0];
    }
  }
}

// One row of Ghostscript's page in the stream's layout.
void convert_row(const unsigned char *src, unsigned char *dst, int width) {
  switch (job.bits) {
    case 1:
      // Ghostscript's grey bitmap has 0 for black; the stream has 1
      for (int i = 0; i < (width + 7) / 8; ++i) dst[i] = static_cast<unsigned char>(~src[i]);
      if (width & 7) dst[(width + 7) / 8 - 1] &= static_cast<unsigned char>(0xFF00 >> (width & 7));
      break;
    case 33:
      for (int i = 0; i < width; ++i) {
        const unsigned char *s = src + 3 * i;
        unsigned char *d = dst + 4 * i;
        d[0] = s[1];
        d[1] = s[0];
        d[2] = 0;
        d[3] = s[2];
      }
      break;
    case 16:
    case 48:
    case 64: {
      int n = width * (job.bits / 16);
      for (int i = 0; i < n; ++i) dst[2 * i] = dst[2 * i + 1] = src[i];
      break;
    }
    case 65:
      for (int i = 0; i < width; ++i) {
        const unsigned char *s = src + 3 * i;
        unsigned char *d = dst + 8 * i;
        d[0] = d[1] = s[1];
        d[2] = d[3] = s[0];
        d[4] = d[5] = 0;
        d[6] = d[7] = s[2];
      }
      break;
    default:
      memcpy(dst, src, (static_cast<size_t>(width) * stream_bits() + 7) / 8);
      break;
  }
}

// Ghostscript's bytes per pixel in the display format (0: one bit)
int gs_bytes() {
  switch (job.bits) {
    case 1: return 0;
    case 8:
    case 16: return 1;
    case 32:
    case 64: return 4;
    default: return 3;
  }
}

// The rows of Ghostscript's page that hold the band starting at `first`: the stream's
// rows, or Ghostscript's own rows of a page turned by a quarter.
using band_rect = decltype(kalm_job::rect);

band_rect band_of(int first, int count) {
  if (job.turn == 2) return {0, job.image_height - first - count, job.image_width, count};
  return {0, first, job.image_width, count};
}

// Stream row `row` of the band in Ghostscript's format (a page turned by 180 degrees
// reads its rows backwards).
const unsigned char *gather_row(int first, int row) {
  const unsigned char *src = job.band.data() + static_cast<size_t>(job.turn == 2 ? job.rect.h - 1 - (row - first) : row - first) * job.band_raster;
  if (job.turn == 0) return src;
  int w = job.image_width, bpp = gs_bytes();
  unsigned char *g = job.gather.data();
  if (bpp == 0) memset(g, 0, (w + 7) / 8);
  for (int nx = 0, x = w - 1; nx < w; ++nx, --x) {
    if (bpp == 0) {
      if (src[x >> 3] & (0x80 >> (x & 7))) g[nx >> 3] |= static_cast<unsigned char>(0x80 >> (nx & 7));
    } else {
      memcpy(g + static_cast<size_t>(nx) * bpp, src + static_cast<size_t>(x) * bpp, bpp);
    }
  }
  return g;
}

bool write_all(const void *data, size_t size) { return fwrite(data, 1, size, job.out) == size; }

// A page turned by a quarter. Stream row ny is a column of Ghostscript's page (x = w - 1
// - ny turned counter-clockwise, x = ny clockwise); Ghostscript's band k (rows from
// k * band_rows) gives every stream row the pixels from tile_start(k) on.
int band_count() { return (job.image_height + job.band_rows - 1) / job.band_rows; }
int band_height(int k) { return std::min(job.band_rows, job.image_height - k * job.band_rows); }
int tile_start(int k) {
  return job.turn == 1 ? k * job.band_rows : job.image_height - k * job.band_rows - band_height(k);
}
size_t tile_line(int k) { return (static_cast<size_t>(band_height(k)) * stream_bits() + 7) / 8; }
// the bytes of one stream row's tiles over all bands
size_t tiles_line() { return (static_cast<size_t>(job.band_rows) * stream_bits() + 7) / 8 * (band_count() - 1) + tile_line(band_count() - 1); }
size_t tile_offset(int k) { return k * ((static_cast<size_t>(job.band_rows) * stream_bits() + 7) / 8); }

bool spool_fail(const char *what) {
  fprintf(stderr, "kalmgs: %s the turned page's spool file: %s\n", what, strerror(errno));
  job.failed = 1;
  return false;
}

bool spool_open() {
  const char *dir = getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/kalmgs-XXXXXX";
  job.spool = mkstemp(name.data());
  if (job.spool < 0) return spool_fail("cannot make");
  // nobody else can open it, and it goes with the program
  unlink(name.c_str());
  return true;
}

void spool_close() {
  if (job.spool >= 0) close(job.spool);
  job.spool = -1;
  std::vector<unsigned char>().swap(job.converted);
  std::vector<unsigned char>().swap(job.block);
}

// Writes or reads size bytes of the spool file at `at`, all of them or a failed job.
bool spool_io(bool out, unsigned char *data, size_t size, off_t at) {
  while (size) {
    ssize_t n = out ? pwrite(job.spool, data, size, at) : pread(job.spool, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = out ? ENOSPC : EIO;
      return spool_fail(out ? "cannot write" : "cannot read");
    }
    data += n, size -= static_cast<size_t>(n), at += n;
  }
  return true;
}

// Copies pixel `from` of a row to pixel `to` of another, in the stream's layout.
inline void copy_pixel(const unsigned char *src, int from, unsigned char *dst, int to, int sb) {
  if (sb == 1) {
    if (src[from >> 3] & (0x80 >> (from & 7))) dst[to >> 3] |= static_cast<unsigned char>(0x80 >> (to & 7));
    else dst[to >> 3] &= static_cast<unsigned char>(~(0x80 >> (to & 7)));
  } else {
    const size_t bpp = static_cast<size_t>(sb / 8);
    memcpy(dst + static_cast<size_t>(to) * bpp, src + static_cast<size_t>(from) * bpp, bpp);
  }
}

// Band k of Ghostscript's page, its rows in the stream's layout in job.converted: one tile
// per block, the tile's row r being stream row (block start + r).
void spool_band(int k) {
  const int w = job.image_width, n = band_height(k), sb = stream_bits();
  const size_t src_line = (static_cast<size_t>(w) * sb + 7) / 8, line = tile_line(k);
  const size_t block_bytes = static_cast<size_t>(job.block_rows) * tiles_line();
  for (int b = 0; b * job.block_rows < w && !job.failed; ++b) {
    const int first = b * job.block_rows, rows = std::min(job.block_rows, w - first);
    unsigned char *tile = job.block.data();
    memset(tile, 0, line * rows);
    // 32 tile rows at a time, so that both the band's rows and the tile's stay in the cache
    for (int r0 = 0; r0 < rows; r0 += 32)
      for (int i = 0; i < n; ++i) {
        // stream pixel tile_start(k) + i of the rows
        const unsigned char *src = job.converted.data() + src_line * (job.turn == 1 ? i : n - 1 - i);
        for (int r = r0; r < std::min(r0 + 32, rows); ++r) {
          const int ny = first + r;
          copy_pixel(src, job.turn == 1 ? w - 1 - ny : ny, tile + line * r, i, sb);
        }
      }
    const off_t at = static_cast<off_t>(block_bytes * b + static_cast<size_t>(rows) * tile_offset(k));
    spool_io(true, tile, line * rows, at);
  }
}

// Writes the turned page's stream rows from the spool file, a block at a time.
void write_spooled() {
  const int sb = stream_bits(), bands = band_count();
  const size_t out_line = (static_cast<size_t>(job.out_width) * sb + 7) / 8, per_row = tiles_line();
  const size_t block_bytes = static_cast<size_t>(job.block_rows) * per_row;
  for (int first = 0; first < job.out_height && !job.failed; first += job.block_rows) {
    const int rows = std::min(job.block_rows, job.out_height - first);
    if (!spool_io(false, job.block.data(), per_row * rows, static_cast<off_t>(block_bytes * (first / job.block_rows))))
      return;
    for (int r = 0; r < rows && !job.failed; ++r) {
      unsigned char *row = job.row.data();
      memset(row, 0, out_line);
      for (int k = 0; k < bands; ++k) {
        const unsigned char *t = job.block.data() + rows * tile_offset(k) + tile_line(k) * r;
        const int n = band_height(k), at = tile_start(k);
        if (sb == 1) {
          for (int i = 0; i < n; ++i) copy_pixel(t, i, row, at + i, sb);
        } else {
          memcpy(row + static_cast<size_t>(at) * (sb / 8), t, static_cast<size_t>(n) * (sb / 8));
        }
      }
      if (!write_all(row, out_line)) job.failed = 1;
    }
  }
}

void write_header(int copies) {
  int w = job.out_width, h = job.out_height;
  long long *counts = job.counts;
  for (int i = 0; i < 3; ++i)
    if (counts[i] > INT_MAX) counts[i] = INT_MAX;
  char header[512];
  char comment[200];
  snprintf(comment, sizeof comment, "# DocCopies=%d CountGray=%lld CountRGB=%lld CountCMYK=%lld\n", copies > 0 ? copies : 1,
           counts[0], counts[1], counts[2]);
  int sb = stream_bits();
  int maxval = sb == 16 || sb == 48 || sb == 64 ? 65535 : 255;
  if (sb == 1)
    snprintf(header, sizeof header, "P4\n%s%d %d\n", comment, w, h);
  else if (sb == 8 || sb == 16)
    snprintf(header, sizeof header, "P5\n%s%d %d\n%d\n", comment, w, h, maxval);
  else if (sb == 24 || sb == 48)
    snprintf(header, sizeof header, "P6\n%s%d %d\n%d\n", comment, w, h, maxval);
  else
    snprintf(header, sizeof header, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE CMYK\n%sENDHDR\n", w, h,
             maxval, comment);
  if (!write_all(header, strlen(header))) job.failed = 1;
}

// Takes the band Ghostscript has just rendered: counts its colours (first pass) or writes
// its rows (the passes after it, one per image of the page).
void take_band() {
  int first = job.band_first;
  int count = job.rect.h;
  int sb = stream_bits();
  if (job.turn & 1) {
    // the colours are counted on Ghostscript's rows: the counts do not depend on the turn
    const size_t line = (static_cast<size_t>(job.image_width) * sb + 7) / 8;
    for (int y = 0; y < count; ++y) {
      unsigned char *r = job.converted.data() + line * y;
      convert_row(job.band.data() + static_cast<size_t>(y) * job.band_raster, r, job.image_width);
      count_colours(r, job.image_width, 1, job.counts);
    }
    spool_band(first / job.band_rows);
    return;
  }
  size_t out_line = (static_cast<size_t>(job.out_width) * sb + 7) / 8;
  for (int row = first; row < first + count && !job.failed; ++row) {
    convert_row(gather_row(first, row), job.row.data(), job.out_width);
    if (job.pass == 0)
      count_colours(job.row.data(), job.out_width, 1, job.counts);
    else if (!write_all(job.row.data(), out_line))
      // the reader went away: stop writing, Ghostscript finishes the job
      job.failed = 1;
  }
}

int cb_rectangle(void *, void *, void **memory, int *ox, int *oy, int *raster, int *plane_raster, int *x, int *y,
                 int *w, int *h) {
  *w = *h = 0;
  *plane_raster = 0;
  if (!job.in_page) {
    // a new page: its copies came through the end-of-page hook
    job.in_page = true;
    ++job.pages;
    job.page_copies = job.pending_copies;
    job.pending_copies = 1;
    job.pass = 0;
    job.band_first = -1;
    if (job.pages < job.first || job.pages > job.last || job.failed || job.image_width <= 0 || job.image_height <= 0) {
      job.in_page = false;
      return 0;
    }
    int gw = job.image_width, gh = job.image_height;
    job.out_width = job.turn & 1 ? gh : gw;
    job.out_height = job.turn & 1 ? gw : gh;
    int sb = stream_bits();
    job.row.assign((static_cast<size_t>(std::max(gw, gh)) * sb + 7) / 8 + 8, 0);
    job.gather.assign(static_cast<size_t>(gw) * 4 + 8, 0);
    job.counts[0] = job.counts[1] = job.counts[2] = 1;
    // rows per band: a fixed budget of memory
    int bpp = gs_bytes();
    size_t line = (static_cast<size_t>(gw) * (bpp ? bpp * 8 : 1) + 7) / 8;
    int rows = job.band_option > 0 ? job.band_option : static_cast<int>(std::max<size_t>(1, (8u << 20) / std::max<size_t>(line, 1)));
    job.band_rows = std::min(rows, gh);
    if (job.turn & 1) {
      // stream rows per block: the same budget for a block's tiles
      size_t out_line = (static_cast<size_t>(job.out_width) * sb + 7) / 8;
      int block = job.band_option > 0 ? job.band_option
                                      : static_cast<int>(std::max<size_t>(1, (8u << 20) / std::max<size_t>(out_line, 1)));
      job.block_rows = std::min(block, job.out_height);
      job.converted.assign((static_cast<size_t>(gw) * sb + 7) / 8 * job.band_rows + 8, 0);
      job.block.assign(std::max((static_cast<size_t>(job.band_rows) * sb + 7) / 8, tiles_line()) * job.block_rows + 8, 0);
      if (!spool_open()) {
        job.in_page = false;
        return 0;
      }
    }
  } else {
    take_band();
  }
  // the next band, or the next pass
  int next = job.band_first < 0 ? 0 : job.band_first + job.band_rows;
  if ((next >= job.image_height || job.failed) && (job.turn & 1)) {
    for (int c = 0; c < job.copies && !job.failed; ++c) {
      write_header(job.page_copies);
      if (!job.failed) write_spooled();
    }
    fflush(job.out);
    spool_close();
    job.in_page = false;
    return 0;
  }
  if (next >= job.out_height && !(job.turn & 1)) {
    if (job.pass == 0) write_header(job.page_copies);
    ++job.pass;
    if (job.pass > job.copies) fflush(job.out);
    if (job.pass > job.copies || job.failed) {
      job.in_page = false;
      return 0;
    }
    if (job.pass > 1) write_header(job.page_copies);
    next = 0;
  }
  if (job.failed) {
    job.in_page = false;
    return 0;
  }
  job.band_first = next;
  int count = std::min(job.band_rows, job.image_height - next);
  band_rect r = band_of(next, count);
  int bpp = gs_bytes();
  job.rect = r;
  size_t bytes = bpp ? static_cast<size_t>(r.w) * bpp : (static_cast<size_t>(r.w) + 7) / 8;
  // rows of the display format's alignment (a pointer's size)
  job.band_raster = (bytes + 7) / 8 * 8;
  job.band.resize(job.band_raster * static_cast<size_t>(r.h) + 64);
  *memory = job.band.data();
  *ox = 0;
  *oy = r.y;
  *raster = static_cast<int>(job.band_raster);
  *x = r.x;
  *y = r.y;
  *w = r.w;
  *h = r.h;
  return 0;
}

display_callback callbacks = {
    sizeof(display_callback), DISPLAY_VERSION_MAJOR, DISPLAY_VERSION_MINOR, cb_open, cb_preclose, cb_close,
    cb_presize, cb_size, cb_sync, cb_page, cb_update, cb_memalloc, cb_memfree, nullptr, nullptr, cb_rectangle};

int callout(void *, void *, const char *device_name, int id, int size, void *data) {
  if (!device_name || strcmp(device_name, "display") != 0) return -1;
  if (id == DISPLAY_CALLOUT_GET_CALLBACK && size >= static_cast<int>(sizeof(gs_display_get_callback_t))) {
    gs_display_get_callback_t *cb = static_cast<gs_display_get_callback_t *>(data);
    cb->callback = &callbacks;
    cb->caller_handle = &job;
    return 0;
  }
  return -1;
}

int GSDLLCALL gs_in(void *, char *buf, int len) {
  ssize_t n = ::read(0, buf, len);
  return n < 0 ? -1 : static_cast<int>(n);
}
void write_err(const char *str, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(2, str + done, len - done);
    if (n <= 0) break;
    done += n;
  }
}
int GSDLLCALL gs_err(void *, const char *str, int len) {
  write_err(str, static_cast<size_t>(len));
  return len;
}
// Ghostscript's standard output goes to standard error too, all but the end-of-page hook's
// "<token> <copies>" lines (the token is new in every run, so no job can write one).
int GSDLLCALL gs_out(void *, const char *str, int len) {
  std::string &o = job.output;
  o.append(str, static_cast<size_t>(len));
  for (;;) {
    size_t at = o.find(job.token);
    if (at == std::string::npos) {
      // pass on all but a tail that may begin the token
      size_t keep = std::min(o.size(), job.token.size() - 1);
      while (keep > 0 && o.compare(o.size() - keep, keep, job.token, 0, keep) != 0) --keep;
      write_err(o.data(), o.size() - keep);
      o.erase(0, o.size() - keep);
      break;
    }
    size_t end = o.find('\n', at);
    write_err(o.data(), at);
    if (end == std::string::npos) {
      o.erase(0, at);
      break;
    }
    int copies = atoi(o.c_str() + at + job.token.size());
    job.pending_copies = copies > 0 ? copies : 1;
    o.erase(0, end + 1);
  }
  return len;
}

// A word no job can guess, from the system's random source.
std::string new_token() {
  unsigned char bytes[12] = {};
  FILE *f = fopen("/dev/urandom", "rb");
  if (f) {
    if (fread(bytes, 1, sizeof bytes, f) != sizeof bytes) memset(bytes, 0, sizeof bytes);
    fclose(f);
  }
  std::string t = "%kalm-";
  char hex[4];
  for (unsigned char b : bytes) {
    snprintf(hex, sizeof hex, "%02x", b);
    t += hex;
  }
  return t;
}

bool starts(const char *arg, const char *prefix) { return strncmp(arg, prefix, strlen(prefix)) == 0; }

int usage(const char *why, const char *arg) {
  fprintf(stderr, "kalmgs: %s: %s\n", why, arg);
  return 1;
}

// A whole number of the switch, in the range given.
bool parse_int(const char *text, int low, int high, int *value) {
  long long v = 0;
  if (!platform::parse_number(text, low, high, &v)) return false;
  *value = static_cast<int>(v);
  return true;
}

// A decimal number ([-+]digits[.digits]); strtod would also take "0x0" as hexadecimal.
bool parse_decimal(const char *text, double *value, const char **end) {
  const char *p = text;
  if (*p == '-' || *p == '+') ++p;
  const char *digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (p == digits || (p == digits + 1 && *digits == '.')) return false;
  std::string number(text, p);
  *value = strtod(number.c_str(), nullptr);
  *end = p;
  return true;
}

int run_gs(std::vector<std::string> &args, bool kalm) {
  void *instance = nullptr;
  int code = gsapi_new_instance(&instance, nullptr);
  if (code < 0) {
    fprintf(stderr, "kalmgs: could not start Ghostscript (%d)\n", code);
    return 1;
  }
  gsapi_set_arg_encoding(instance, GS_ARG_ENCODING_UTF8);
  if (kalm) {
    gsapi_set_stdio(instance, gs_in, gs_out, gs_err);
    gsapi_register_callout(instance, callout, &job);
  }
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  code = gsapi_init_with_args(instance, static_cast<int>(argv.size()), argv.data());
  int code1 = gsapi_exit(instance);
  if (code == 0 || code == gs_error_Quit) code = code1;
  if (kalm) gsapi_deregister_callout(instance, callout, &job);
  gsapi_delete_instance(instance);
  if (code == 0 || code == gs_error_Quit || code == gs_error_Info) return job.failed ? 1 : 0;
  return 1;
}

// Ghostscript's folder of temporary files, one of this run alone: under -dSAFER a job may
// still write there, and in the shared one it could leave files for other programs.
struct private_temp {
  std::string dir;
  private_temp() {
    const char *base = getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/kalmgs-tmp-XXXXXX";
    if (mkdtemp(name.data())) {
      dir = name;
      setenv("TMPDIR", dir.c_str(), 1);
    }
  }
  ~private_temp() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

}  // namespace

int main(int argc, char **argv) {
  private_temp temp;
  if (temp.dir.empty()) {
    fprintf(stderr, "kalmgs: no folder for temporary files: %s\n", strerror(errno));
    return 1;
  }
  bool kalm = false;
  for (int i = 1; i < argc; ++i)
    if (!strcmp(argv[i], "-sDEVICE=kalm")) kalm = true;
  std::vector<std::string> args;
  args.push_back("kalmgs");
  if (!kalm) {
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    return run_gs(args, false);
  }
  const char *output = "-";
  const char *resolution = nullptr;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    int v;
    if (!strcmp(a, "-sDEVICE=kalm")) {
      args.push_back("-sDEVICE=display");
    } else if (starts(a, "-sDEVICE=")) {
      return usage("a second device", a);
    } else if (starts(a, "-dKBits=")) {
      if (!parse_int(a + 8, 1, 65, &v) ||
          (v != 1 && v != 8 && v != 16 && v != 24 && v != 48 && v != 32 && v != 64 && v != 33 && v != 65))
        return usage("unknown bit depth", a);
      job.bits = v;
    } else if (starts(a, "-dKOrient=")) {
      if (!parse_int(a + 10, 0, 1, &job.orient)) return usage("bad switch", a);
    } else if (starts(a, "-dKFlip=")) {
      if (!parse_int(a + 8, 0, 1, &job.flip)) return usage("bad switch", a);
    } else if (starts(a, "-dKBand=")) {
      if (!parse_int(a + 8, 1, 1000000, &job.band_option)) return usage("bad switch", a);
    } else if (starts(a, "-dKCopies=")) {
      if (!parse_int(a + 10, 1, 999, &job.copies)) return usage("bad switch", a);
    } else if (starts(a, "-sKOffset=")) {
      const char *end;
      if (!parse_decimal(a + 10, &job.offset_x, &end) || *end != 'x') return usage("bad offset", a);
      if (!parse_decimal(end + 1, &job.offset_y, &end) || *end) return usage("bad offset", a);
      if (job.offset_x < -1e7 || job.offset_x > 1e7 || job.offset_y < -1e7 || job.offset_y > 1e7)
        return usage("bad offset", a);
    } else if (starts(a, "-sKRange=")) {
      char *end;
      long f = strtol(a + 9, &end, 10), l = INT_MAX;
      if (end == a + 9 || f < 1 || f > INT_MAX) return usage("bad page range", a);
      if (*end == '-') {
        const char *p = end + 1;
        if (*p) {
          l = strtol(p, &end, 10);
          if (end == p || l < f) return usage("bad page range", a);
        } else {
          end = const_cast<char *>(p);
        }
      } else {
        l = f;
      }
      if (*end) return usage("bad page range", a);
      job.first = static_cast<int>(f);
      job.last = l > INT_MAX ? INT_MAX : static_cast<int>(l);
    } else if (starts(a, "-g")) {
      int w = 0, h = 0;
      char *end;
      w = static_cast<int>(strtol(a + 2, &end, 10));
      if (*end != 'x') return usage("bad page size", a);
      const char *p = end + 1;
      h = static_cast<int>(strtol(p, &end, 10));
      if (end == p || *end || w <= 0 || h <= 0 || w > 1000000 || h > 1000000) return usage("bad page size", a);
      job.width = w;
      job.height = h;
    } else if (starts(a, "-r")) {
      resolution = a + 2;
    } else if (starts(a, "-sOutputFile=")) {
      output = a + 13;
    } else if (starts(a, "-sstdout=")) {
      // Ghostscript's own output goes to standard error in any case
    } else if (starts(a, "-dDisplay") || starts(a, "-sDisplay")) {
      return usage("reserved switch", a);
    } else if (a[0] != '-' || !strcmp(a, "-") || !strcmp(a, "-_")) {
      inputs.push_back(a);
    } else {
      args.push_back(a);
    }
  }
  if (inputs.empty()) return usage("no input", "-");
  if (job.width > 0) {
    // Ghostscript draws the page untouched by the turn
    bool swap = job.orient != 0;
    char g[64];
    snprintf(g, sizeof g, "-g%dx%d", swap ? job.height : job.width, swap ? job.width : job.height);
    args.push_back(g);
  }
  if (resolution) {
    // Ghostscript draws the page untouched: a quarter turn exchanges the resolutions
    std::string r = resolution;
    size_t x = r.find('x');
    if (job.orient && x != std::string::npos) r = r.substr(x + 1) + "x" + r.substr(0, x);
    args.push_back("-r" + r);
  }
  char format[64];
  snprintf(format, sizeof format, "-dDisplayFormat=%u", display_format());
  args.push_back(format);
  job.turn = (job.orient ? 1 : 0) + (job.flip ? 2 : 0);
  job.token = new_token();
  // The page's copies, as Ghostscript counts them for its own page output (the device
  // parameter, else #copies), leave the end-of-page hook on standard output: the bands
  // are asked for before the page is put out.
  std::string code =
      "<< /EndPage { exch pop 2 ne dup { (" + job.token +
      " ) print currentpagedevice /NumCopies 2 copy known { get } { pop pop null } ifelse "
      "dup type /integertype ne { pop /#copies where { /#copies get } { 1 } ifelse } if "
      "20 string cvs print (\n) print flush } if }";
  if (job.offset_x != 0 || job.offset_y != 0) {
    // The shift is added to the page's device matrix in device pixels, from the offset in
    // 1/1000 inch and the device resolution: a translation in user space would carry the
    // rounding of its points into the edges of the page's shapes.
    char begin[600];
    snprintf(begin, sizeof begin,
             " /BeginPage { pop matrix currentmatrix "
             "dup 4 get %.6f currentpagedevice /HWResolution get 0 get mul 1000 div add 1 index exch 4 exch put "
             "dup 5 get %.6f currentpagedevice /HWResolution get 1 get mul 1000 div 2 index 3 get 0 lt { neg } if add "
             "1 index exch 5 exch put setmatrix }",
             job.offset_x, job.offset_y);
    code += begin;
  }
  code += " >> setpagedevice";
  args.push_back("-c");
  args.push_back(code);
  // a switch such as "-_" ends the code by itself; "-f" would take it for a file name
  if (inputs[0][0] != '-') args.push_back("-f");
  for (auto &in : inputs) args.push_back(in);
  if (!strcmp(output, "-")) {
    job.out = stdout;
  } else {
    job.out = fopen(output, "wb");
    if (!job.out) return usage("cannot write", output);
  }
  static char buffer[1 << 20];
  setvbuf(job.out, buffer, _IOFBF, sizeof buffer);
  int result = run_gs(args, true);
  if (!job.output.empty()) write_err(job.output.data(), job.output.size());
  if (fflush(job.out) != 0) result = 1;
  if (job.out != stdout) fclose(job.out);
  return result;
}
