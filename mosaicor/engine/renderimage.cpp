// The image render object: TIFF files through libtiff, colour through Little CMS, scaled
// with the six-point cubic convolution kernel of Keys in 14-bit fixed point.
#include <lcms2.h>
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/os/core.h"
#include "mosaicor/engine/renderobject.h"

// ---------------------------------------------------------------------------------
// base: every operation does nothing

renderobject_class::renderobject_class() {}
renderobject_class::~renderobject_class() {}
int renderobject_class::set_filename(const char *) { return 0; }
int renderobject_class::set_input_profiles(const char *, const char *) { return 0; }
int renderobject_class::set_output_profiles(const char *, const char *) { return 0; }
int renderobject_class::set_output_mode(int, int, int) { return 0; }
unsigned char *renderobject_class::get_scanline() { return nullptr; }
int renderobject_class::reserved_1() { return 0; }
int renderobject_class::open_image() { return 0; }
int renderobject_class::close() { return 0; }
int renderobject_class::go_to_page(int) { return 0; }
pixmap_info *renderobject_class::get_image_info() { return nullptr; }
int renderobject_class::reserved_2() { return 0; }
int renderobject_class::get_count() { return 0; }
int renderobject_class::get_page_count() { return 0; }
int renderobject_class::set_original_size(int64_t, int64_t) { return 0; }
int renderobject_class::set_dest_size(int, int, int) { return 0; }
int renderobject_class::set_dest_rect(int, int, int, int) { return 0; }
// Returns 1, the result that the image version gives when it finds no usable profile.
int renderobject_class::analyse_colors(const char *, char *, int, int *, const char *) { return 1; }

namespace {

// The copy comes from malloc and must be released with free; null means no text or no memory.
char *dup_text(const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char *p = static_cast<char *>(malloc(n + 1));
  if (p) memcpy(p, text, n + 1);
  return p;
}

// Empty text is stored as null, so users of the slot need to test for null alone. The old text is
// freed first, so the new one must not point into it.
void replace_text(char **slot, const char *text) {
  free(*slot);
  *slot = text && *text ? dup_text(text) : nullptr;
}

// A profile name of the settings: a bare name lies in ConfigDir.
cmsHPROFILE open_profile_file(const char *name) {
  // No name gives a null profile, which the loader takes as a sign to try another source or to
  // work without a transform.
  if (!name || !*name) return nullptr;
  char path[OS_PATH_SIZE];
  g_os->get_config_file(path, name);
  return cmsOpenProfileFromFile(path, "r");
}

void silence_tiff(const char *, const char *, va_list) {}

TIFF *open_tiff(const char *path) {
  // libtiff's own messages would go to standard error; the callers log what failed
  TIFFSetErrorHandler(silence_tiff);
  // libtiff keeps its handlers globally, so this silences its messages for the whole process and
  // not just for this file.
  TIFFSetWarningHandler(silence_tiff);
  return TIFFOpen(path, "r");
}

// Keys' six-point cubic convolution kernel.
double keys6(double d) {
  // The kernel is symmetric. It is 1 at distance 0 and 0 at distances 1, 2 and 3, so a position
  // that falls exactly on a sample returns that sample. Halfway between two samples the weights on
  // each side are 0.5833, -0.0938 and 0.0104, which add up to 0.5.
  if (d < 0) d = -d;
  if (d < 1) return (4 * d * d * d - 7 * d * d + 3) / 3;
  if (d < 2) return (-7 * d * d * d + 36 * d * d - 59 * d + 30) / 12;
  if (d < 3) return (d * d * d - 8 * d * d + 21 * d - 18) / 12;
  return 0;
}

// Tells how many source samples share one kernel weight when an image is reduced. 3600 samples to
// 1000 give 2, and equal sizes give 1. Factors above 10 are cut to 10, so a filter has at most 60
// taps; enlarging can round to 0, which is raised to 1.
int widening(int source, int dest) {
  if (dest <= 0) return 1;
  int f = static_cast<int>(floor(source / (dest * 1.8) + 0.5));
  if (6 * f > 65) f = 10;
  if (f <= 0) f = 1;
  return f;
}

}  // namespace

// ---------------------------------------------------------------------------------
// TIFF loader: the window of the image, one line or one column at a time, as 16-bit
// samples of four channels.

class tiff_loader {
 public:
  ~tiff_loader() { close(); }
  int open(const char *path, const char *in_cmyk, const char *out_rgb, const char *out_cmyk, int cmyk_out,
           int color_managed);
  int request(int left, int top, int width, int height, int columns, int reverse);
  int read_unit(int index, uint16_t *out);  // index within the window, 4 x 16-bit per pixel
  void close();

  // Filled by open from the file's tags; the size is in pixels.
  uint32_t width = 0, height = 0;
  // associated tells that the first extra sample is alpha already multiplied into the colours.
  int samples = 0, sixteen = 0, cmyk = 0, associated = 0, tiled = 0;
  // Size in pixels of a tile or strip. A strip is treated as a block as wide as the image, so both
  // layouts share the same addressing.
  uint32_t block_w = 0, block_h = 0;

 private:
  int hold_block_row(uint32_t y);
  int hold_block_column(uint32_t x);
  void drop_blocks();
  int load_block(uint32_t br, uint32_t bc);
  const unsigned char *sample_at(uint32_t x, uint32_t y);

  TIFF *tif = nullptr;
  // Non-zero when read_unit has to deliver C, M, Y, K; otherwise it delivers a marker sample, then
  // R, G, B.
  int cmyk_output = 0;
  // The window in source pixels. columns makes one unit a column instead of a row, and reverse
  // flips the order of the pixels within a unit.
  int win_left = 0, win_top = 0, win_width = 0, win_height = 0, columns = 0, reverse = 0;
  uint32_t blocks_across = 0, blocks_down = 0;
  // decoded blocks, indexed by block row x blocks_across + block column
  unsigned char **blocks = nullptr;
  uint32_t block_count = 0;
  // The block row or block column now decoded, -1 for none. A request reads either rows or
  // columns, so one of the two stays -1.
  long held_row = -1, held_column = -1;
  tmsize_t block_size = 0;
  uint16_t *gather = nullptr;  // 4 samples per pixel, before the transform
  unsigned char *gather8 = nullptr;
  // Null without colour management or without a matching pair of profiles; read_unit then converts
  // with plain arithmetic.
  cmsHTRANSFORM transform = nullptr;
  int in_format_cmyk = 0;
};

// Reads the tags, refuses layouts that read_unit cannot unpack, works out the block grid and
// prepares the colour transform. A refused file is closed again before the error is returned. A
// missing or unusable profile is not an error.
int tiff_loader::open(const char *path, const char *in_cmyk, const char *out_rgb, const char *out_cmyk,
                      int cmyk_out, int color_managed) {
  tif = open_tiff(path);
  if (!tif) return RES_NO_FILE;
  // TIFFGetField leaves its argument alone when a tag is absent, so a file without a photometric
  // tag is taken as RGB. In the same way width and height stay 0 and are refused below.
  uint16_t bps = 8, photometric = 2, spp = 1, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  samples = spp;
  sixteen = bps > 8;
  cmyk = photometric == PHOTOMETRIC_SEPARATED && spp > 3;
  uint16_t extra_count = 0;
  uint16_t *extra = nullptr;
  // The array belongs to libtiff and must not be freed here.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) && extra_count > 0)
    associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  // only chunky RGB(A) and CMYK of 8 or 16 bits; grey, palette and planar files are refused
  bool rgb = photometric == PHOTOMETRIC_RGB && spp >= 3;
  if ((bps != 8 && bps != 16) || planar != PLANARCONFIG_CONTIG || !(rgb || cmyk) || spp > 5 || width == 0 ||
      height == 0) {
    g_os->errormessage("renderimage::open_image: unsupported TIFF (%d bits, %d samples, photometric %d)", bps, spp,
                       photometric);
    close();
    return RES_BAD_DATA;
  }
  tiled = TIFFIsTiled(tif);
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &block_w);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &block_h);
    block_size = TIFFTileSize(tif);
  } else {
    uint32_t rps = 0;
    if (!TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps) || rps == 0) rps = 1;
    // Files of a single strip may give a huge row count. The limit keeps the rounding sum for
    // blocks_down from overflowing.
    if (rps > height) rps = height;
    block_w = width;
    block_h = rps;
    block_size = TIFFStripSize(tif);
  }
  if (block_w == 0 || block_h == 0 || block_size <= 0) {
    close();
    return RES_BAD_DATA;
  }
  // Rounded up, so that a partial block at the edge counts: 1000 pixels in tiles of 256 make 4.
  blocks_across = (width + block_w - 1) / block_w;
  blocks_down = (height + block_h - 1) / block_h;
  cmyk_output = cmyk_out;
  if (!color_managed) return 0;
  // input: the embedded profile, else the CMYK input profile for CMYK, else sRGB
  cmsHPROFILE input = nullptr;
  uint32_t icc_len = 0;
  void *icc_data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_len, &icc_data) && icc_len > 0)
    input = cmsOpenProfileFromMem(icc_data, icc_len);
  if (!input && cmyk) input = open_profile_file(in_cmyk);
  if (!input && !cmyk) input = cmsCreate_sRGBProfile();
  cmsHPROFILE output = open_profile_file(cmyk_out ? out_cmyk : out_rgb);
  // The kind of the input profile must fit the samples. An RGB profile in a CMYK file, for
  // example, leaves the transform null, since its channels would not match the pixel format.
  if (input && output && (cmsGetColorSpace(input) == cmsSigCmykData) == (cmyk != 0)) {
    cmsUInt32Number in_format = cmyk ? (sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8) : (sixteen ? TYPE_ARGB_16 : TYPE_ARGB_8);
    cmsUInt32Number out_format = cmyk_out ? TYPE_CMYK_16 : TYPE_ARGB_16;
    cmsUInt32Number intent = INTENT_RELATIVE_COLORIMETRIC, flags = cmsFLAGS_BLACKPOINTCOMPENSATION;
    // CMYK to CMYK keeps the black plane, so black text is not rebuilt from four inks; black point
    // compensation is left out for it.
    if (cmyk && cmyk_out) intent = INTENT_PRESERVE_K_PLANE_RELATIVE_COLORIMETRIC, flags = 0;
    transform = cmsCreateTransform(input, in_format, output, out_format, intent, flags);
    in_format_cmyk = cmyk;
  }
  // The transform keeps what it needs, so both profiles can be closed at once.
  if (input) cmsCloseProfile(input);
  if (output) cmsCloseProfile(output);
  return 0;
}

// Sets the window that read_unit indexes and allocates the block slots and line buffers. It needs
// a successful open. A window outside the image closes the loader and returns 1.
int tiff_loader::request(int left, int top, int w, int h, int cols, int rev) {
  if (left < 0 || top < 0 || w <= 0 || h <= 0 || static_cast<uint32_t>(left + w) > width ||
      static_cast<uint32_t>(top + h) > height) {
    close();
    return 1;
  }
  win_left = left, win_top = top, win_width = w, win_height = h, columns = cols, reverse = rev;
  block_count = blocks_across * blocks_down;
  // Zeroed, because drop_blocks and close free every slot, loaded or not.
  blocks = static_cast<unsigned char **>(calloc(block_count, sizeof(unsigned char *)));
  // A unit is as long as the window is high when columns are read, else as long as it is wide.
  // Eight bytes per pixel hold four 16-bit samples.
  int unit = cols ? h : w;
  gather = static_cast<uint16_t *>(malloc(static_cast<size_t>(unit) * 8));
  gather8 = static_cast<unsigned char *>(malloc(static_cast<size_t>(unit) * 8));
  if (!blocks || !gather || !gather8) return RES_NO_MEMORY;
  held_row = held_column = -1;
  return 0;
}

// Frees the decoded blocks but keeps the slot array for the next block row or column.
void tiff_loader::drop_blocks() {
  for (uint32_t i = 0; i < block_count; ++i) {
    free(blocks[i]);
    blocks[i] = nullptr;
  }
}

// Reads the tile or strip at block row br, block column bc into its slot.
int tiff_loader::load_block(uint32_t br, uint32_t bc) {
  unsigned char *b = static_cast<unsigned char *>(malloc(block_size));
  if (!b) return RES_NO_MEMORY;
  // The slot takes the buffer before the read, so a block that fails to decode is still freed by
  // drop_blocks or close.
  blocks[br * blocks_across + bc] = b;
  // Tiles are found by the pixel position of their corner. Strips span the full width, so the
  // block row is itself the strip number.
  tmsize_t n = tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, bc * block_w, br * block_h, 0, 0), b, block_size)
                     : TIFFReadEncodedStrip(tif, br, b, block_size);
  return n <= 0 ? RES_END_OF_DATA : 0;
}

int tiff_loader::hold_block_row(uint32_t y) {
  long br = y / block_h;
  if (br == held_row) return 0;
  // the rows before are never needed again: lines come in one direction
  drop_blocks();
  // Just the blocks that touch the window are decoded: left 300 and width 500 with tiles of 256
  // load block columns 1 to 3.
  uint32_t first = win_left / block_w, last = (win_left + win_width - 1) / block_w;
  for (uint32_t bc = first; bc <= last; ++bc)
    if (int rc = load_block(static_cast<uint32_t>(br), bc)) return rc;
  held_row = br;
  return 0;
}

// The counterpart for quarter turns, loading from the top to the bottom of the window. Strips form
// one block column, so for them the whole height of the window is decoded at the first call and
// stays in memory.
int tiff_loader::hold_block_column(uint32_t x) {
  long bc = x / block_w;
  if (bc == held_column) return 0;
  drop_blocks();
  uint32_t first = win_top / block_h, last = (win_top + win_height - 1) / block_h;
  for (uint32_t br = first; br <= last; ++br)
    if (int rc = load_block(br, static_cast<uint32_t>(bc))) return rc;
  held_column = bc;
  return 0;
}

// Address of a pixel's first sample; its block must be held already. Rows within a block are a
// full block_w apart, even in an edge tile that reaches past the image. With 8-bit RGBA tiles of
// 256, pixel (300, 10) lies in block column 1 at byte (10 * 256 + 44) * 4 = 10416.
const unsigned char *tiff_loader::sample_at(uint32_t x, uint32_t y) {
  const unsigned char *b = blocks[(y / block_h) * blocks_across + x / block_w];
  size_t bytes = static_cast<size_t>(samples) * (sixteen ? 2 : 1);
  return b + ((y % block_h) * static_cast<size_t>(block_w) + x % block_w) * bytes;
}

// Delivers one row or column of the window as four 16-bit samples per pixel: unpack, put alpha
// over white, then convert the colour. The index counts in source order; renderimage_class decides
// in which order units are asked for.
int tiff_loader::read_unit(int index, uint16_t *out) {
  int n = columns ? win_height : win_width;
  int rc;
  uint32_t fixed;
  if (columns) {
    fixed = win_left + index;
    rc = hold_block_column(fixed);
  } else {
    fixed = win_top + index;
    rc = hold_block_row(fixed);
  }
  if (rc) return rc;
  const int max = sixteen ? 65535 : 255;
  for (int i = 0; i < n; ++i) {
    // For 180 and 270 degrees the unit is read from its far end.
    int k = reverse ? n - 1 - i : i;
    const unsigned char *p = columns ? sample_at(fixed, win_top + k) : sample_at(win_left + k, fixed);
    int v[5] = {max, max, max, max, max};
    for (int s = 0; s < samples && s < 5; ++s) {
      if (sixteen) {
        // Copied bytewise, since the block is a plain byte buffer; libtiff has already put the
        // samples into native byte order.
        uint16_t w;
        memcpy(&w, p + 2 * s, 2);
        v[s] = w;
      } else {
        v[s] = p[s];
      }
    }
    int q[4];
    if (cmyk) {
      q[0] = v[0], q[1] = v[1], q[2] = v[2], q[3] = v[3];
    } else if (samples >= 4) {
      // over white, with the alpha as the marker sample
      int a = v[3];
      // The marker runs from 63 for clear to 190 for opaque in 8 bits. Pixels without alpha get
      // 255 below, so they stay distinct from these.
      q[0] = sixteen ? a / 2 + 16383 : a / 2 + 63;
      for (int c = 0; c < 3; ++c)
        q[c + 1] = associated ? v[c] + (max - a) : static_cast<int>(static_cast<int64_t>(v[c]) * a / max + (max - a));
      for (int c = 1; c < 4; ++c)
        if (q[c] > max) q[c] = max;
    } else {
      q[0] = max, q[1] = v[0], q[2] = v[1], q[3] = v[2];
    }
    if (sixteen)
      for (int c = 0; c < 4; ++c) gather[4 * i + c] = static_cast<uint16_t>(q[c]);
    else
      for (int c = 0; c < 4; ++c) gather8[4 * i + c] = static_cast<unsigned char>(q[c]);
  }
  if (transform) {
    cmsDoTransform(transform, sixteen ? static_cast<const void *>(gather) : gather8, out, n);
    // Little CMS does not carry the extra channel across with these flags, so the first gathered
    // sample is copied by hand. Times 257 widens 8 bits to 16 exactly: 255 becomes 65535.
    if (!cmyk_output)
      for (int i = 0; i < n; ++i) out[4 * i] = sixteen ? gather[4 * i] : static_cast<uint16_t>(gather8[4 * i] * 257);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    int q[4];
    // Without a transform both depths are brought to 16 bits before the arithmetic below.
    for (int c = 0; c < 4; ++c) q[c] = sixteen ? gather[4 * i + c] : gather8[4 * i + c] * 257;
    uint16_t *o = out + 4 * i;
    if (cmyk && !cmyk_output) {
      // C, M, Y, K to (0, R, G, B)
      o[0] = 0;
      for (int c = 0; c < 3; ++c) {
        // Black is added to each ink and the sum subtracted from full light: cyan 20000 with black
        // 10000 gives red 35535. Sums from 65535 up give 0.
        int sum = q[c] + q[3];
        o[c + 1] = static_cast<uint16_t>(sum >= 65535 ? 0 : 65535 - sum);
      }
    } else if (!cmyk && cmyk_output) {
      // Plain complement with no black; the marker sample in q[0] is dropped.
      o[0] = static_cast<uint16_t>(65535 - q[1]);
      o[1] = static_cast<uint16_t>(65535 - q[2]);
      o[2] = static_cast<uint16_t>(65535 - q[3]);
      o[3] = 0;
    } else {
      for (int c = 0; c < 4; ++c) o[c] = static_cast<uint16_t>(q[c]);
    }
  }
  return 0;
}

// Releases the blocks, buffers, transform and file. Pointers are set to null, so a second call,
// such as the one from the destructor, does nothing.
void tiff_loader::close() {
  if (blocks) {
    for (uint32_t i = 0; i < block_count; ++i) free(blocks[i]);
    free(blocks);
    blocks = nullptr;
  }
  free(gather);
  free(gather8);
  gather = nullptr;
  gather8 = nullptr;
  if (transform) cmsDeleteTransform(transform);
  transform = nullptr;
  if (tif) TIFFClose(tif);
  tif = nullptr;
}

// ---------------------------------------------------------------------------------
// renderimage_class

renderimage_class::renderimage_class()
    : filename(nullptr),
      in_rgb(nullptr),
      in_cmyk(nullptr),
      out_rgb(nullptr),
      out_cmyk(nullptr),
      mode(RENDEROBJECT_RGB),
      sixteen_bit(0),
      color_managed(0),
      dest_w(0),
      dest_h(0),
      rotation(0),
      hweights(nullptr),
      hstart(nullptr),
      ring(nullptr),
      vrow(nullptr),
      unit_buffer(nullptr),
      out_line(nullptr),
      loader(nullptr) {
  memset(&info, 0, sizeof info);
  win_left = win_top = win_width = win_height = 0;
  unit_first = unit_step = unit_count = units_read = lines = 0;
  fw_src = fh_src = fw_dst = fh_dst = fwin_left = fwin_top = unit_len = 0;
  rect_x = rect_y = rect_w = rect_h = 0;
  fh = fv = taps_h = taps_v = 1;
  pad_left = padded_len = 0;
  ring_next = 0;
  ring_last_unit = -1;
}

renderimage_class::~renderimage_class() {
  // Must come before the filename is freed, as close writes the name to the log.
  close();
  free(filename);
  free(in_rgb);
  free(in_cmyk);
  free(out_rgb);
  free(out_cmyk);
}

int renderimage_class::set_filename(const char *path) {
  replace_text(&filename, path);
  return 0;
}

int renderimage_class::set_input_profiles(const char *rgb, const char *cmyk) {
  replace_text(&in_rgb, rgb);
  replace_text(&in_cmyk, cmyk);
  return 0;
}

// The names are read when open_image builds the transform, so a later change has no effect on an
// image already open.
int renderimage_class::set_output_profiles(const char *rgb, const char *cmyk) {
  replace_text(&out_rgb, rgb);
  replace_text(&out_cmyk, cmyk);
  return 0;
}

// To be called before open_image: the loader fixes its output colour and its transform there. The
// bit depth is taken into the tables by set_dest_rect.
int renderimage_class::set_output_mode(int m, int sixteen, int managed) {
  mode = m;
  sixteen_bit = sixteen;
  color_managed = managed;
  return 0;
}

// Closes an earlier image, opens the new one and fills info, which set_dest_size and set_dest_rect
// depend on. After a failure there is no loader, so those that need one refuse to work.
int renderimage_class::open_image() {
  close();
  loader = new (std::nothrow) tiff_loader();
  if (!loader) return RES_NO_MEMORY;
  // The loader delivers CMYK for that mode alone; bitmap and grey output are computed from its
  // RGB.
  int rc = loader->open(filename ? filename : "", in_cmyk, out_rgb, out_cmyk, mode == RENDEROBJECT_CMYK, color_managed);
  if (rc) {
    delete loader;
    loader = nullptr;
    return rc;
  }
  memset(&info, 0, sizeof info);
  strcpy(info.name, "TIFF");
  info.width = static_cast<int>(loader->width);
  info.height = static_cast<int>(loader->height);
  info.cmyk = loader->cmyk;
  info.sixteen_bit = loader->sixteen;
  return 0;
}

pixmap_info *renderimage_class::get_image_info() { return &info; }
// The number of scanlines delivered since the last set_dest_rect.
int renderimage_class::get_count() { return lines; }

// Width and height are given in the orientation of the source, before the turn. It comes after
// open_image, as it uses the image size, and before set_dest_rect, which uses the factors.
int renderimage_class::set_dest_size(int width, int height, int rot) {
  dest_w = width;
  dest_h = height;
  rotation = rot;
  bool turned = rot == 90 || rot == 270;
  // At 90 and 270 degrees an output line runs along the source height, so the horizontal factor
  // comes from the heights.
  int sw = turned ? info.height : info.width, sh = turned ? info.width : info.height;
  int dw = turned ? height : width, dh = turned ? width : height;
  fh = widening(sw, dw);
  fv = widening(sh, dh);
  return 0;
}

// With out_line null, get_scanline returns null until set_dest_rect has succeeded again.
void renderimage_class::free_buffers() {
  free(hweights);
  free(hstart);
  free(ring);
  free(vrow);
  free(unit_buffer);
  free(out_line);
  hweights = nullptr;
  hstart = nullptr;
  ring = nullptr;
  vrow = nullptr;
  unit_buffer = nullptr;
  out_line = nullptr;
}

void renderimage_class::build_tables() {
  // Maps 0..65535 to 0..16383 with rounding: 32768 becomes 8192 and 65535 becomes 16383. The
  // largest product still fits a 32-bit int.
  for (int v = 0; v < 65536; ++v) to14[v] = static_cast<uint16_t>((v * 16383 + 32767) / 65535);
  int top = sixteen_bit ? 65535 : 255;
  for (int v = 0; v < 16384; ++v) {
    // The way back to the output depth: 8192 becomes 128 in 8 bits.
    from14[v] = static_cast<uint16_t>((v * top + 8191) / 16383);
    // grey weights of red and green in 16.16; blue takes the rest
    grey_r[v] = static_cast<int32_t>(v * 0.3 * 65536);
    grey_g[v] = static_cast<int32_t>(v * 0.59 * 65536);
  }
}

int renderimage_class::set_dest_rect(int x, int y, int width, int height) {
  if (!loader || dest_w <= 0 || dest_h <= 0) return RES_BAD_DATA;
  free_buffers();
  lines = 0;
  const int Ws = info.width, Hs = info.height;
  // the window in source pixels
  int left = static_cast<int>(static_cast<int64_t>(x) * Ws / dest_w);
  int top = static_cast<int>(static_cast<int64_t>(y) * Hs / dest_h);
  // The width is the difference of two mapped edges, so neighbouring rectangles get windows that
  // meet. Scaling 5 pixels to 3, x = 1 with width 1 maps to edges 1 and 3, a window of 2.
  int wwidth = static_cast<int>(static_cast<int64_t>(x + width) * Ws / dest_w) - left;
  int wheight = static_cast<int>(static_cast<int64_t>(y + height) * Hs / dest_h) - top;
  // Strong enlarging can map both edges to one source pixel, so at least one is kept; the next
  // lines move the window back inside the image.
  if (wwidth <= 0) wwidth = 1;
  if (wheight <= 0) wheight = 1;
  if (left + wwidth > Ws) left = Ws - wwidth;
  if (top + wheight > Hs) top = Hs - wheight;
  win_left = left, win_top = top, win_width = wwidth, win_height = wheight;
  // Quarter turns read source columns as lines, so the turn needs no buffer for the whole image.
  bool columns = rotation == 90 || rotation == 270;
  int reverse = rotation == 180 || rotation == 270;
  int rc = loader->request(left, top, wwidth, wheight, columns, reverse);
  if (rc) return rc;
  // the turned frame: sizes, rectangle origin and window origin
  switch (rotation) {
    case 90:
      fw_src = Hs, fh_src = Ws, fw_dst = dest_h, fh_dst = dest_w;
      rect_x = y, rect_y = dest_w - (x + width), rect_w = height, rect_h = width;
      fwin_left = top, fwin_top = Ws - (left + wwidth);
      unit_first = wwidth - 1, unit_step = -1, unit_count = wwidth, unit_len = wheight;
      break;
    case 180:
      // Rows run from the bottom up and the loader reverses each, so both origins are measured
      // from the opposite edges.
      fw_src = Ws, fh_src = Hs, fw_dst = dest_w, fh_dst = dest_h;
      rect_x = dest_w - (x + width), rect_y = dest_h - (y + height), rect_w = width, rect_h = height;
      fwin_left = Ws - (left + wwidth), fwin_top = Hs - (top + wheight);
      unit_first = wheight - 1, unit_step = -1, unit_count = wheight, unit_len = wwidth;
      break;
    case 270:
      // Columns run from left to right, each read from the bottom up: a clockwise quarter turn.
      fw_src = Hs, fh_src = Ws, fw_dst = dest_h, fh_dst = dest_w;
      rect_x = dest_h - (y + height), rect_y = x, rect_w = height, rect_h = width;
      fwin_left = Hs - (top + wheight), fwin_top = left;
      unit_first = 0, unit_step = 1, unit_count = wwidth, unit_len = wheight;
      break;
    default:
      // Any rotation other than 90, 180 and 270 is treated as unturned.
      fw_src = Ws, fh_src = Hs, fw_dst = dest_w, fh_dst = dest_h;
      rect_x = x, rect_y = y, rect_w = width, rect_h = height;
      fwin_left = left, fwin_top = top;
      unit_first = 0, unit_step = 1, unit_count = wheight, unit_len = wwidth;
      break;
  }
  if (rect_w <= 0) rect_w = 1;
  taps_h = 6 * fh;
  taps_v = 6 * fv;
  pad_left = 2 * fh + 1;
  // Room for the copies of the edge pixels that push_row adds, so the filter needs no edge test.
  // Source pixel i of a unit lies at index 2 * fh + i.
  padded_len = 2 * fh + unit_len + 6 * fh;
  size_t plen = static_cast<size_t>(padded_len);
  hweights = static_cast<int32_t *>(malloc(static_cast<size_t>(rect_w) * taps_h * sizeof(int32_t)));
  hstart = static_cast<int32_t *>(malloc(static_cast<size_t>(rect_w) * sizeof(int32_t)));
  ring = static_cast<int32_t *>(malloc(static_cast<size_t>(taps_v) * 4 * plen * sizeof(int32_t)));
  vrow = static_cast<int32_t *>(malloc(4 * plen * sizeof(int32_t)));
  unit_buffer = static_cast<uint16_t *>(malloc(static_cast<size_t>(unit_len) * 8));
  out_line = static_cast<unsigned char *>(malloc(static_cast<size_t>(rect_w) * 8 + 8));
  // One failed allocation releases the others, and get_scanline stays disabled.
  if (!hweights || !hstart || !ring || !vrow || !unit_buffer || !out_line) {
    free_buffers();
    return RES_NO_MEMORY;
  }
  build_tables();
  // horizontal weights and window starts, per output pixel
  const double sx = static_cast<double>(fw_src) / fw_dst;
  for (int i = 0; i < rect_w; ++i) {
    // Position of the output pixel within the window, in source pixels: pixel 10 at a ratio of 2.5
    // gives 25.0, so start is 25 with no fraction.
    double pos = (rect_x + i) * sx - fwin_left;
    double fl = floor(pos);
    double frac = pos - fl;
    int start = static_cast<int>(fl);
    // Both limits keep the whole run of taps inside the padded line.
    if (start < 0) start = 0;
    if (start > padded_len - taps_h) start = padded_len - taps_h;
    hstart[i] = start;
    for (int j = 0; j < 6; ++j) {
      // Tap group 2 starts at the sample just left of the position, thanks to the 2 * fh padding.
      // Each group of fh samples shares a weight divided by fh, so the weights add up to about
      // 65536, which stands for 1.
      int32_t w = static_cast<int32_t>(keys6(j - frac - 2) / fh * 65536);
      for (int k = 0; k < fh; ++k) hweights[static_cast<size_t>(i) * taps_h + j * fh + k] = w;
    }
  }
  units_read = 0;
  ring_next = 0;
  ring_last_unit = -1;
  return 0;
}

// The next padded row into the ring: a unit of the window (the first one several times,
// past the end the last one again).
void renderimage_class::push_row(const uint16_t *unit) {
  // A ring row holds four separate planes, one per channel, which lets both filter passes walk a
  // single channel.
  int32_t *row = ring + static_cast<size_t>(ring_next) * 4 * padded_len;
  for (int c = 0; c < 4; ++c) {
    int32_t *r = row + static_cast<size_t>(c) * padded_len;
    int32_t first = to14[unit[c]];
    int32_t last = to14[unit[4 * (unit_len - 1) + c]];
    int p = 0;
    // The first pixel is stored 2 * fh + 1 times, the last copy being the pixel itself, so the
    // next loop starts at 1. With fh 1 and 100 pixels that makes 3 + 99 + 6 = 108, exactly
    // padded_len.
    for (int k = 0; k < 2 * fh + 1; ++k) r[p++] = first;
    for (int i = 1; i < unit_len; ++i) r[p++] = to14[unit[4 * i + c]];
    for (int k = 0; k < 6 * fh; ++k) r[p++] = last;
  }
  // Wraps after taps_v rows, so the next push overwrites the oldest row.
  ring_next = (ring_next + 1) % taps_v;
}

// Turns the running count into a window index, downwards for 90 and 180 degrees. The count
// advances on success alone, because get_scanline uses it to tell which unit is in the buffer.
int renderimage_class::read_unit(uint16_t *dest) {
  int index = unit_first + unit_step * units_read;
  t_tiff.start();
  int rc = loader->read_unit(index, dest);
  t_tiff.stop();
  if (rc == 0) ++units_read;
  return rc;
}

// Returns the next output line, or null when nothing is set up or a read fails. It brings the ring
// up to date, filters vertically into vrow, then horizontally into the output format. The line
// belongs to the object and is overwritten by the next call.
unsigned char *renderimage_class::get_scanline() {
  if (!loader || !out_line) return nullptr;
  t_total.start();
  const double sy = static_cast<double>(fh_src) / fh_dst;
  double pos = (rect_y + lines) * sy - fwin_top;
  double fl = floor(pos);
  double frac = pos - fl;
  long start = static_cast<long>(fl);
  if (start < 0) start = 0;
  // padded row q holds unit q - 2 fv; the ring keeps rows start .. start + taps_v - 1
  long need = start + taps_v - 1;
  // The first call fills the whole ring; later calls add just the rows that the position has moved
  // on. Rows are pushed in order without gaps, even when a reduction passes over some quickly.
  while (ring_last_unit < need) {
    long q = ring_last_unit + 1;
    long unit = q - 2 * fv;
    // Rows before the window repeat its first unit and rows after it the last.
    if (unit < 0) unit = 0;
    if (unit >= unit_count) unit = unit_count - 1;
    // A repeated unit is still in unit_buffer and is not read again: with fv 1, padded rows 0 to 2
    // use unit 0 and row 3 reads unit 1.
    if (unit >= units_read) {
      if (read_unit(unit_buffer) != 0) {
        t_total.stop();
        return nullptr;
      }
    }
    push_row(unit_buffer);
    ring_last_unit = q;
  }
  t_interp.start();
  int32_t vw[6];
  // Same weights as in the horizontal pass, but computed per line, since the fraction changes with
  // each line.
  for (int j = 0; j < 6; ++j) vw[j] = static_cast<int32_t>(keys6(j - frac - 2) / fv * 65536);
  // vertical pass, oldest ring row first
  const size_t plen = static_cast<size_t>(padded_len);
  int oldest = ring_next;  // the ring is full: its next slot holds the oldest row
  for (int c = 0; c < 4; ++c) {
    int32_t *out = vrow + c * plen;
    for (size_t p = 0; p < plen; ++p) {
      int64_t sum = 0;
      for (int j = 0; j < taps_v; ++j) {
        const int32_t *r = ring + static_cast<size_t>((oldest + j) % taps_v) * 4 * plen + c * plen;
        sum += static_cast<int64_t>(r[p]) * vw[j / fv];
      }
      // The kernel has negative parts, so sums can leave the range near sharp edges. The limits
      // also keep the values valid as indexes into the 16384-entry tables.
      if (sum < 0) sum = 0;
      if (sum > static_cast<int64_t>(16383) << 16) sum = static_cast<int64_t>(16383) << 16;
      out[p] = static_cast<int32_t>(sum >> 16);
    }
  }
  // horizontal pass and output conversion
  unsigned char *o = out_line;
  // Bits are only ever set below, so the line must start out empty.
  if (mode == RENDEROBJECT_BITMAP) memset(out_line, 0, (rect_w + 7) / 8);
  for (int i = 0; i < rect_w; ++i) {
    int v[4];
    const int32_t *w = hweights + static_cast<size_t>(i) * taps_h;
    for (int c = 0; c < 4; ++c) {
      const int32_t *s = vrow + c * plen + hstart[i];
      int64_t sum = 0;
      for (int t = 0; t < taps_h; ++t) sum += static_cast<int64_t>(s[t]) * w[t];
      if (sum < 0) sum = 0;
      if (sum > static_cast<int64_t>(16383) << 16) sum = static_cast<int64_t>(16383) << 16;
      v[c] = static_cast<int>(sum >> 16);
    }
    if (mode == RENDEROBJECT_BITMAP || mode == RENDEROBJECT_GREY) {
      int32_t r = grey_r[v[1]], g = grey_g[v[2]];
      // Blue is what red and green leave of the full value, so equal R, G and B return exactly the
      // same grey despite the rounding.
      int32_t b = v[3] * 65536 - static_cast<int32_t>(v[3] * 0.3 * 65536) - static_cast<int32_t>(v[3] * 0.59 * 65536);
      int grey14 = (r + g + b) >> 16;
      if (grey14 > 16383) grey14 = 16383;
      int grey = from14[grey14];
      if (mode == RENDEROBJECT_BITMAP) {
        // The threshold is applied to 8 bits at either depth. Values below 128 set a bit, the
        // highest bit being the leftmost pixel: pixel 10 is 0x20 in byte 1.
        int g8 = sixteen_bit ? grey >> 8 : grey;
        if (g8 < 128) out_line[i >> 3] |= static_cast<unsigned char>(0x80 >> (i & 7));
      } else if (sixteen_bit) {
        uint16_t g16 = static_cast<uint16_t>(grey);
        // out_line is a byte buffer, so 16-bit values are copied in, in native byte order.
        memcpy(o + 2 * i, &g16, 2);
      } else {
        o[i] = static_cast<unsigned char>(grey);
      }
      continue;
    }
    // RGB: (A', R, G, B); CMYK: K, C, M, Y from the loader's C, M, Y, K
    int order[4] = {0, 1, 2, 3};
    if (mode == RENDEROBJECT_CMYK) order[0] = 3, order[1] = 0, order[2] = 1, order[3] = 2;
    if (sixteen_bit) {
      uint16_t px[4];
      for (int c = 0; c < 4; ++c) px[c] = from14[v[order[c]]];
      memcpy(o + 8 * i, px, 8);
    } else {
      for (int c = 0; c < 4; ++c) o[4 * i + c] = static_cast<unsigned char>(from14[v[order[c]]]);
    }
  }
  t_interp.stop();
  // Counted after the line is complete, so a failed call does not advance the position.
  ++lines;
  t_total.stop();
  return out_line;
}

int renderimage_class::close() {
  // Without a loader there are no buffers either, and the timing is logged once per opened image.
  if (!loader) return 0;
  delete loader;
  loader = nullptr;
  free_buffers();
  g_os->printlog("Timing for image rotation=%d name=", rotation);
  g_os->printlog_text(filename ? filename : "");
  g_os->printlogfile("");
  t_total.print("renderimage total");
  t_interp.print("interpolation");
  t_tiff.print("tiffloader");
  return 0;
}

// Finds the profile of a TIFF, reports its description and kind and can save it to a file. It
// opens the path itself and does not touch the image of this object, but uses the CMYK input
// profile set before for CMYK files without a profile of their own. Returns 1 when there is no
// usable profile.
int renderimage_class::analyse_colors(const char *path, char *description, int size, int *kind,
                                      const char *profile_path) {
  TIFF *tif = open_tiff(path ? path : "");
  if (!tif) return RES_NO_FILE;
  uint16_t photometric = 0, spp = 1;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  uint32_t len = 0;
  void *data = nullptr;
  cmsHPROFILE profile = nullptr;
  char cmyk_file[OS_PATH_SIZE] = "";
  // The profile data belongs to libtiff and lasts until TIFFClose, so the file is closed after the
  // data has been written out below.
  bool embedded = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &len, &data) && len > 0;
  if (embedded) {
    profile = cmsOpenProfileFromMem(data, len);
  } else if (photometric == PHOTOMETRIC_SEPARATED && spp >= 4 && in_cmyk) {
    g_os->get_config_file(cmyk_file, in_cmyk);
    profile = cmsOpenProfileFromFile(cmyk_file, "r");
  }
  if (!profile) {
    TIFFClose(tif);
    return 1;
  }
  int result = 0;
  // A call without a buffer returns the size needed, including the terminating zero. A description
  // that does not fit is left untouched, and the profile is then not saved, though kind is still
  // set.
  cmsUInt32Number need = cmsGetProfileInfoASCII(profile, cmsInfoDescription, "", "", nullptr, 0);
  if (static_cast<int>(need) > size) {
    result = RES_NO_MEMORY;
  } else if (description && size > 0) {
    description[0] = 0;
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "", "", description, static_cast<cmsUInt32Number>(size));
  }
  // 3 for a CMYK profile and 2 for any other; the colour space of the profile decides, not the
  // TIFF's photometric tag.
  if (kind) *kind = cmsGetColorSpace(profile) == cmsSigCmykData ? 3 : 2;
  cmsCloseProfile(profile);
  if (result == 0 && profile_path && *profile_path) {
    if (embedded) {
      FILE *f = fopen(profile_path, "wb+");
      if (!f || fwrite(data, 1, len, f) != len) result = RES_WRITE_FAILED;
      // fclose is checked too, since buffered data may fail to reach the disk only then.
      if (f && fclose(f) != 0) result = RES_WRITE_FAILED;
    } else if (g_os->copyfile(cmyk_file, profile_path) != 0) {
      result = RES_WRITE_FAILED;
    }
  }
  TIFFClose(tif);
  return result;
}
