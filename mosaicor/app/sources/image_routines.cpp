// TIFF and JPEG routines of the image file source.
#include "mosaicor/app/sources/image_routines.h"

#include <QtGlobal>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

// Reads TIFF and JPEG images row by row and writes tiles of a TIFF. A TIFF handle opened here
// carries its own error handler; tiff_reader_init works out the layout, and tiff_reader_get_row
// then loads a band when it needs one and copies or turns its pixels. Bands keep the stored order,
// so orientation matters only when a row is handed out. The JPEG calls run in the order open,
// start, read row, close, and each arms its own jump target because libjpeg reports fatal errors
// by calling a function that must not return. Buffers returned as raw pointers come from malloc
// and are released with free.
int tiff_error_handler(TIFF *, void *user, const char *module, const char *fmt, va_list ap) {
  char text[4096];
  vsnprintf(text, sizeof text, fmt, ap);
  qWarning("TIFFERROR: %s: %s", module ? module : "", text);
  tiff_error_sink *sink = static_cast<tiff_error_sink *>(user);
  if (sink) {
    ++sink->errors;
    if (sink->callback) sink->callback(module ? module : "", text, sink->user);
  }
  return 1;
}

namespace {

// Returning 1 marks the warning as handled, so libtiff does not go on to its global warning
// handler.
int tiff_drop_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// The sink pointer is stored as the handler's user value, so the sink must outlive the TIFF handle
// and not just the open call. A null sink is allowed: messages then go only to the log.
TIFFOpenOptions *checked_options(tiff_error_sink *sink) {
  TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error_handler, sink);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_drop_warning, nullptr);
  return opts;
}

}  // namespace

TIFF *tiff_open_checked(const char *path, const char *mode, tiff_error_sink *sink) {
  TIFFOpenOptions *opts = checked_options(sink);
  if (!opts) return nullptr;
  TIFF *tif = TIFFOpenExt(path, mode, opts);
  // libtiff copies the handlers into the handle while opening, so the options can be freed at
  // once, whether or not the open succeeded.
  TIFFOpenOptionsFree(opts);
  return tif;
}

TIFF *tiff_fdopen_checked(int fd, const char *name, const char *mode, tiff_error_sink *sink) {
  TIFFOpenOptions *opts = checked_options(sink);
  TIFF *tif = opts ? TIFFFdOpenExt(fd, name, mode, opts) : nullptr;
  if (opts) TIFFOpenOptionsFree(opts);
  // The descriptor is taken over even on failure: no handle exists that could close it later, so
  // it is closed here and the caller must not close it again.
  if (!tif) close(fd);
  return tif;
}

// Chooses between two roads. Plain 8 or 16 bit unsigned grey, RGB or CMYK is read directly;
// everything else goes through libtiff's RGBA interface if that accepts the file. The result is
// built in a local and copied out at the end, so *out is untouched when this returns false.
bool tiff_read_layout(TIFF *tif, tiff_layout *out) {
  tiff_layout l;
  uint32_t w = 0, h = 0, rps = 0, tw = 0, th = 0;
  uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, spp = 1, bps = 1, format = SAMPLEFORMAT_UINT;
  uint16_t inkset = INKSET_CMYK, orientation = ORIENTATION_TOPLEFT, nextra = 0;
  uint16_t *extra = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) return false;
  // The limit of 1000000 a side also keeps the later conversions to int in range.
  if (w == 0 || h == 0 || w > 1000000 || h > 1000000) return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  bool has_extra_tag = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &nextra, &extra) != 0;
  l.tiled = TIFFIsTiled(tif) != 0;
  if (l.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    if (tw == 0 || th == 0) return false;
    l.tile_width = int(tw);
    l.tile_height = int(th);
    l.band_rows = int(th);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    // A file without the tag gets libtiff's default, the largest 32 bit value, which means one
    // strip for the whole image. With h = 100, a value of 0 or 4294967295 gives 100 rows, while 16
    // stays 16.
    l.band_rows = int(rps == 0 || rps > h ? h : rps);
  }
  l.file_width = int(w);
  l.file_height = int(h);
  l.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  // Orientations 5 to 8 swap the axes: a stored 4000 x 3000 image with orientation 6 is delivered
  // as 3000 wide and 4000 high.
  l.width = l.orientation >= 5 ? l.file_height : l.file_width;
  l.height = l.orientation >= 5 ? l.file_width : l.file_height;
  l.samples = spp;
  l.extra_samples = has_extra_tag ? nextra : 0;
  // The number of colour samples, or 0 for a kind that is not read directly. Min-is-white, palette
  // and YCbCr images all give 0, as do separated images with an ink set other than CMYK.
  int colour = photometric == PHOTOMETRIC_MINISBLACK ? 1
               : photometric == PHOTOMETRIC_RGB      ? 3
               : photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK ? 4
                                                                              : 0;
  bool plain = colour > 0 && spp >= colour && (bps == 8 || bps == 16) && format == SAMPLEFORMAT_UINT &&
               (planar == PLANARCONFIG_CONTIG || planar == PLANARCONFIG_SEPARATE);
  if (plain) {
    l.direct = true;
    l.cmyk = colour == 4;
    l.rgb = colour == 3;
    l.bytes_per_sample = bps / 8;
    if (spp > colour) {
      // the first sample after the colour is alpha unless the file says it is something else
      uint16_t kind = has_extra_tag && nextra > 0 ? extra[0] : EXTRASAMPLE_UNASSALPHA;
      l.has_alpha = kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA;
      l.premultiplied = kind == EXTRASAMPLE_ASSOCALPHA;
    }
  } else {
    char message[1024];
    // message receives libtiff's reason for refusing but is not passed on; the caller only sees
    // false.
    if (!TIFFRGBAImageOK(tif, message)) return false;
    l.direct = false;
    l.cmyk = false;
    l.bytes_per_sample = 1;
    l.has_alpha = has_extra_tag && nextra > 0 && extra[0] != EXTRASAMPLE_UNSPECIFIED;
    l.premultiplied = l.has_alpha;  // the RGBA interface associates the alpha
  }
  *out = l;
  return true;
}

bool tiff_reader_init(tiff_band_reader *r, TIFF *tif, int out_bytes_per_sample) {
  r->tiff = tif;
  if (!tiff_read_layout(tif, &r->layout)) return false;
  // Two bytes a sample are delivered only if the caller asks for them and the file is a directly
  // read 16 bit one. All other combinations give 8 bits, so callers must size their rows from this
  // field and not from what they asked for.
  r->out_bytes_per_sample = r->layout.direct && r->layout.bytes_per_sample == 2 && out_bytes_per_sample == 2 ? 2 : 1;
  // No band has the number -1, so the first row request always loads one.
  r->current_band = -1;
  // Turning needs pixels from any stored row, so everything but orientation 1 holds the entire
  // image in band_buffer instead of one strip or row of tiles.
  r->whole = r->layout.orientation != 1;
  r->band_height = r->whole ? r->layout.file_height : r->layout.band_rows;
  size_t row = size_t(r->layout.file_width) * r->layout.pixel_samples() * r->out_bytes_per_sample;
  size_t bytes = row * size_t(r->band_height);
  // Refuses buffers above 4 GiB. This matters mostly for whole images: 30000 x 30000 pixels of 4
  // samples at 8 bits take 3.6 billion bytes and pass, the same at 16 bits does not.
  if (bytes > (size_t(1) << 32)) return false;
  r->band_buffer.assign(bytes, 0xFF);
  return true;
}

namespace {

// Samples travel as 16 bit values between the two helpers. Multiplying by 257 repeats the byte, so
// 0xAB becomes 0xABAB and 255 becomes 65535, and put_sample's shift by 8 gives back exactly 0xAB.
inline unsigned sample_at(const uint8_t *p, int index, int bps) {
  if (bps == 1) return p[index] * 257u;
  uint16_t v;
  // memcpy because the byte buffer gives no promise of alignment for a 16 bit read.
  memcpy(&v, p + index * 2, 2);
  return v;
}

inline void put_sample(uint8_t *p, int index, int obps, unsigned v16) {
  if (obps == 1) {
    p[index] = uint8_t(v16 >> 8);
  } else {
    uint16_t v = uint16_t(v16);
    memcpy(p + index * 2, &v, 2);
  }
}

// one stored row (contiguous samples) into the delivered layout
void convert_row(const tiff_layout &l, const uint8_t *src, uint8_t *dst, int obps) {
  const int bps = l.bytes_per_sample, spp = l.samples, ps = l.pixel_samples();
  for (int x = 0; x < l.file_width; ++x) {
    const uint8_t *s = src + size_t(x) * spp * bps;
    uint8_t *d = dst + size_t(x) * ps * obps;
    if (l.cmyk) {
      for (int k = 0; k < 4; ++k) put_sample(d, k, obps, sample_at(s, k, bps));
      // Any stored samples beyond the fifth are skipped; s still advances by the full stored pixel
      // because it is computed from spp.
      if (l.has_alpha) put_sample(d, 4, obps, sample_at(s, 4, bps));
    } else if (l.rgb) {
      // Stored R, G, B is written as B, G, R, hence source index 2 for target 0.
      put_sample(d, 0, obps, sample_at(s, 2, bps));
      put_sample(d, 1, obps, sample_at(s, 1, bps));
      put_sample(d, 2, obps, sample_at(s, 0, bps));
      put_sample(d, 3, obps, l.has_alpha ? sample_at(s, 3, bps) : 0xFFFF);
    } else {
      unsigned g = sample_at(s, 0, bps);
      // Grey is repeated into all three colour samples, so grey and RGB files are both delivered
      // with four samples.
      put_sample(d, 0, obps, g);
      put_sample(d, 1, obps, g);
      put_sample(d, 2, obps, g);
      put_sample(d, 3, obps, l.has_alpha ? sample_at(s, 1, bps) : 0xFFFF);
      (void)spp;
    }
  }
}

}  // namespace

bool tiff_reader_load_band(tiff_band_reader *r, int band) {
  const tiff_layout &l = r->layout;
  TIFF *tif = r->tiff;
  // For a whole image the band number is ignored. A temporary reader with whole left false reads
  // the stored bands one after the other, so the recursion goes one level deep.
  if (r->whole) {
    // a turned or mirrored image: every stored band into the one buffer
    if (r->current_band == 0) return true;
    tiff_band_reader part;
    part.tiff = tif;
    part.layout = l;
    part.out_bytes_per_sample = r->out_bytes_per_sample;
    part.band_height = l.band_rows;
    size_t row = size_t(l.file_width) * l.pixel_samples() * r->out_bytes_per_sample;
    part.band_buffer.assign(row * size_t(l.band_rows), 0xFF);
    for (int b = 0; b * l.band_rows < l.file_height; ++b) {
      if (!tiff_reader_load_band(&part, b)) return false;
      // Copies just the rows the band really holds. With 100 stored rows and bands of 32, the
      // fourth band starts at row 96 and has 4 rows; copying 32 would run past the buffer.
      memcpy(r->band_buffer.data() + row * size_t(b) * l.band_rows, part.band_buffer.data(),
             row * size_t(part.band_rows));
    }
    // Set only after every band has arrived, so a failed load is tried again on the next call.
    r->current_band = 0;
    r->band_rows = l.file_height;
    return true;
  }
  // Bands start at multiples of band_height, which is the strip or tile height, so first always
  // falls on the start of a strip or tile.
  const int first = band * r->band_height;
  if (band < 0 || first >= l.file_height) return false;
  const int rows = qMin(r->band_height, l.file_height - first);
  const int obps = r->out_bytes_per_sample;
  const size_t out_row = size_t(l.file_width) * l.pixel_samples() * obps;
  if (!l.direct) {
    TIFFRGBAImage img;
    char message[1024];
    if (!TIFFRGBAImageBegin(&img, tif, 0, message)) return false;
    img.req_orientation = img.orientation;  // stored order; turning is done here
    img.row_offset = first;
    img.col_offset = 0;
    std::vector<uint32_t> raster(size_t(l.file_width) * rows);
    int ok = TIFFRGBAImageGet(&img, raster.data(), uint32_t(l.file_width), uint32_t(rows));
    TIFFRGBAImageEnd(&img);
    if (!ok) return false;
    for (int y = 0; y < rows; ++y) {
      uint8_t *d = r->band_buffer.data() + out_row * y;
      for (int x = 0; x < l.file_width; ++x, d += 4) {
        uint32_t p = raster[size_t(y) * l.file_width + x];
        // libtiff packs each pixel into a 32 bit value; its macros pick the channels out, which
        // are then stored in B, G, R, A order. This road always writes one byte a sample.
        d[0] = uint8_t(TIFFGetB(p));
        d[1] = uint8_t(TIFFGetG(p));
        d[2] = uint8_t(TIFFGetR(p));
        d[3] = l.has_alpha ? uint8_t(TIFFGetA(p)) : 255;
      }
    }
  } else {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    const int bps = l.bytes_per_sample, spp = l.samples;
    const int unit_w = l.tiled ? l.tile_width : l.file_width;
    // With separate planes a strip or tile holds one sample per pixel, so the loop below makes a
    // pass per plane and weaves the planes into contiguous pixels for convert_row.
    const int unit_samples = separate ? 1 : spp;
    const tmsize_t unit_size = l.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (unit_size <= 0) return false;
    r->raw.resize(size_t(unit_size));
    const size_t stored_row = size_t(l.file_width) * spp * bps;
    std::vector<uint8_t> stored(stored_row * rows);
    for (int p = 0; p < (separate ? spp : 1); ++p) {
      for (int x0 = 0; x0 < l.file_width; x0 += unit_w) {
        uint32_t unit = l.tiled ? TIFFComputeTile(tif, uint32_t(x0), uint32_t(first), 0, uint16_t(p))
                                : TIFFComputeStrip(tif, uint32_t(first), uint16_t(p));
        tmsize_t got = l.tiled ? TIFFReadEncodedTile(tif, unit, r->raw.data(), unit_size)
                               : TIFFReadEncodedStrip(tif, unit, r->raw.data(), unit_size);
        if (got < 0) return false;
        // Tiles at the right edge are padded to full width. At 1000 pixels and tiles of 256, the
        // last tile starts at 768 and only 232 of its columns are used.
        const int n = qMin(unit_w, l.file_width - x0);
        const size_t unit_row = size_t(unit_w) * unit_samples * bps;
        // The rows really decoded, which may be fewer than the unit can hold. A strip of 100 RGB
        // pixels at 8 bits has 300 bytes a row, so 1200 bytes mean 4 rows. Rows of stored that are
        // not reached keep the zeros it was created with.
        const int have_rows = int(size_t(got) / unit_row);
        for (int y = 0; y < rows && y < have_rows; ++y) {
          const uint8_t *s = r->raw.data() + unit_row * y;
          uint8_t *d = stored.data() + stored_row * y + size_t(x0) * spp * bps;
          if (!separate) {
            memcpy(d, s, size_t(n) * spp * bps);
          } else {
            // Sample p of each pixel goes to its place in the interleaved row. For plane 1 of a 3
            // sample, 8 bit image, the targets are bytes 1, 4, 7 and so on.
            for (int x = 0; x < n; ++x) memcpy(d + (size_t(x) * spp + p) * bps, s + size_t(x) * bps, size_t(bps));
          }
        }
      }
    }
    for (int y = 0; y < rows; ++y)
      convert_row(l, stored.data() + stored_row * y, r->band_buffer.data() + out_row * y, obps);
  }
  r->band_rows = rows;
  r->current_band = band;
  return true;
}

// Rows may be asked for in any order, but going downwards is cheapest: the current band is kept,
// and each change of band decodes again.
bool tiff_reader_get_row(tiff_band_reader *r, int row, uint8_t *out) {
  const tiff_layout &l = r->layout;
  if (row < 0 || row >= l.height) return false;
  const int ps = l.pixel_samples() * r->out_bytes_per_sample;
  const size_t stored_row = size_t(l.file_width) * ps;
  if (!r->whole) {
    // With bands of 64 rows, row 130 is in band 2, at row 2 of the buffer.
    int band = row / r->band_height;
    if (band != r->current_band && !tiff_reader_load_band(r, band)) return false;
    memcpy(out, r->band_buffer.data() + stored_row * (row - band * r->band_height), stored_row);
    return true;
  }
  if (!tiff_reader_load_band(r, 0)) return false;
  const int W = l.width, H = l.height;
  for (int x = 0; x < W; ++x) {
    // Maps an upright position to the stored one. For orientation 6 and a stored image 4 wide and
    // 3 high, W is 3 and H is 4; the upright top left pixel (0, 0) comes from column 0, row 2, the
    // stored bottom left.
    int sx = x, sy = row;
    switch (l.orientation) {
      case 2: sx = W - 1 - x; break;
      case 3: sx = W - 1 - x; sy = H - 1 - row; break;
      case 4: sy = H - 1 - row; break;
      case 5: sx = row; sy = x; break;
      case 6: sx = row; sy = W - 1 - x; break;
      case 7: sx = H - 1 - row; sy = W - 1 - x; break;
      case 8: sx = H - 1 - row; sy = x; break;
      default: break;
    }
    memcpy(out + size_t(x) * ps, r->band_buffer.data() + stored_row * sy + size_t(sx) * ps, size_t(ps));
  }
  return true;
}

// Writes one horizontal row of tiles. first_row is an image row inside that row of tiles, while
// rows points at its first pixel row, so a tall image takes one call per tile_height rows. The
// image width and tiling tags must already be set on tif, since the tile numbers are computed from
// them.
int write_tiff_tiles(TIFF *tif, const uint8_t *rows, int width, int row_count, int first_row, int tile_width,
                     int tile_height, int samples, int bytes_per_sample, bool cmyk, bool rgb16_order,
                     int pixel_stride) {
  const size_t tile_bytes = size_t(tile_width) * tile_height * samples * bytes_per_sample;
  uint8_t *tile = static_cast<uint8_t *>(malloc(tile_bytes));
  if (!tile) return -4;
  // A last row of tiles may have fewer than tile_height rows; the remainder is written as 0xFF.
  memset(tile, 0xFF, tile_bytes);
  uint32_t image_width = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image_width);
  const size_t src_row = size_t(width) * pixel_stride * bytes_per_sample;
  int result = 0;
  for (int x0 = 0; x0 < int(image_width) && result == 0; x0 += tile_width) {
    const int n = qMin(tile_width, width - x0);
    for (int y = 0; y < row_count && y < tile_height; ++y) {
      const uint8_t *s = rows + src_row * y + size_t(x0) * pixel_stride * bytes_per_sample;
      uint8_t *d = tile + size_t(y) * tile_width * samples * bytes_per_sample;
      // Source and target advance by different steps, so pixel_stride 4 with samples 3 drops the
      // fourth sample of each pixel.
      for (int x = 0; x < n; ++x, s += pixel_stride * bytes_per_sample, d += samples * bytes_per_sample) {
        memcpy(d, s, size_t(samples) * bytes_per_sample);
        // CMYK and grey keep their order, and 16 bit rows flagged rgb16_order are already R, G, B.
        if (!cmyk && samples >= 3 && !(bytes_per_sample == 2 && rgb16_order)) {
          // B, G, R in the rows; the file wants R, G, B
          for (int b = 0; b < bytes_per_sample; ++b) std::swap(d[b], d[2 * bytes_per_sample + b]);
        }
      }
    }
    uint32_t t = TIFFComputeTile(tif, uint32_t(x0), uint32_t(first_row), 0, 0);
    if (TIFFWriteEncodedTile(tif, t, tile, tmsize_t(tile_bytes)) < 0) result = -1;
  }
  free(tile);
  return result;
}

// Pieces are placed by their sequence number, so the markers may come in any order. The result is
// null if the pieces disagree on their count, if one is missing or appears twice, or if a number
// is out of range. *size is set only on success.
uint8_t *jpeg_read_icc_profile(jpeg_saved_marker_ptr markers, unsigned *size) {
  static const char tag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
  // 12 bytes of tag, one of sequence number and one of piece count precede the profile data.
  const unsigned header = 14;
  // Sequence numbers start at 1 and fit a byte, so index 0 stays unused and 255 is the highest.
  jpeg_saved_marker_ptr piece[256] = {};
  int count = 0;
  for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 2 || m->data_length <= header || memcmp(m->data, tag, 12) != 0) continue;
    int seq = m->data[12], n = m->data[13];
    if (count == 0) count = n;
    if (n != count || n == 0 || seq == 0 || seq > n || piece[seq]) return nullptr;
    piece[seq] = m;
  }
  if (count == 0) return nullptr;
  size_t total = 0;
  for (int i = 1; i <= count; ++i) {
    if (!piece[i]) return nullptr;
    total += piece[i]->data_length - header;
  }
  uint8_t *out = static_cast<uint8_t *>(malloc(total));
  if (!out) return nullptr;
  size_t at = 0;
  for (int i = 1; i <= count; ++i) {
    memcpy(out + at, piece[i]->data + header, piece[i]->data_length - header);
    at += piece[i]->data_length - header;
  }
  *size = unsigned(total);
  return out;
}

// Takes the upper byte without rounding, so 0x12FF becomes 0x12. Samples are read in the machine's
// byte order. Sample counts outside 3 to 5 and empty sizes give null, the same answer as a failed
// allocation.
uint8_t *convert_16bit_rows_to_8bit(const uint8_t *rows, int samples, int width, int row_count) {
  if (samples < 3 || samples > 5 || width <= 0 || row_count <= 0) return nullptr;
  const int out_samples = qMax(samples, 4);
  uint8_t *out = static_cast<uint8_t *>(malloc(size_t(width) * row_count * out_samples));
  if (!out) return nullptr;
  const size_t pixels = size_t(width) * row_count;
  for (size_t i = 0; i < pixels; ++i) {
    for (int s = 0; s < samples; ++s) {
      uint16_t v;
      memcpy(&v, rows + (i * samples + s) * 2, 2);
      out[i * out_samples + s] = uint8_t(v >> 8);
    }
    if (samples == 3) out[i * out_samples + 3] = 255;
  }
  return out;
}

void jpeg_error_exit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  // The cast relies on pub being the first member of error_manager, which makes a pointer to it a
  // pointer to the whole struct.
  jpeg_reader::error_manager *err = reinterpret_cast<jpeg_reader::error_manager *>(cinfo->err);
  // Jumps to the latest setjmp on this reader. That function must still be running, which is why
  // every function that calls libjpeg sets its own.
  longjmp(err->recovery, 1);
}

bool jpeg_reader_open(jpeg_reader *r, const char *path) {
  // The error manager has to be in place before jpeg_create_decompress, which can itself report an
  // error.
  r->cinfo.err = jpeg_std_error(&r->err.pub);
  r->err.pub.error_exit = jpeg_error_exit;
  r->file = fopen(path, "rb");
  if (!r->file) return false;
  if (setjmp(r->err.recovery)) return false;
  jpeg_create_decompress(&r->cinfo);
  r->created = true;
  jpeg_stdio_src(&r->cinfo, r->file);
  // Must come before the header is read, because markers are kept or skipped as they are met.
  // 0xFFFF is above the longest possible marker data, so none is cut short.
  jpeg_save_markers(&r->cinfo, JPEG_APP0 + 2, 0xFFFF);
  return jpeg_read_header(&r->cinfo, TRUE) == JPEG_HEADER_OK;
}

bool jpeg_reader_start(jpeg_reader *r) {
  if (setjmp(r->err.recovery)) return false;
  // Grey and YCbCr files come out as 3 components. CMYK and YCCK keep libjpeg's default output,
  // CMYK with 4 components, so row buffers must be sized from the output components.
  if (r->cinfo.jpeg_color_space != JCS_CMYK && r->cinfo.jpeg_color_space != JCS_YCCK) r->cinfo.out_color_space = JCS_RGB;
  r->started = jpeg_start_decompress(&r->cinfo) != 0;
  return r->started;
}

bool jpeg_reader_read_row(jpeg_reader *r, uint8_t *row) {
  if (setjmp(r->err.recovery)) return false;
  JSAMPROW rows[1] = {row};
  return jpeg_read_scanlines(&r->cinfo, rows, 1) == 1;
}

// May be called after a failure at any stage and more than once: created and file say what there
// is to release and are reset afterwards. Destroying the decompressor is enough even when rows are
// left unread.
void jpeg_reader_close(jpeg_reader *r) {
  if (r->created) {
    if (!setjmp(r->err.recovery)) jpeg_destroy_decompress(&r->cinfo);
    r->created = false;
  }
  if (r->file) fclose(r->file);
  r->file = nullptr;
  r->started = false;
}
