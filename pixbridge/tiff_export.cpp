// The hot-folder TIFF: the host's image, tile by tile, as an LZW-compressed tiled TIFF
// with the document's name in tag 50827.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pixbridge/pixbridge.h"
#include "platform/text.h"

namespace {

// Module named by the last error, carried over between calls so that the heading prints only when
// the module changes.
char g_last_module[128];
char g_last_message[1024];

// Installed as libtiff's error handler. The text is formatted into the buffer first, because a
// va_list can be consumed only once; messages beyond 1023 characters are cut.
void report_tiff_error(const char *module, const char *format, va_list args) {
  if (module && strcmp(module, g_last_module) != 0) {
    fprintf(stderr, "Error in %s:\n", module);
    snprintf(g_last_module, sizeof g_last_module, "%s", module);
  }
  vsnprintf(g_last_message, sizeof g_last_message, format, args);
  fprintf(stderr, "%s\n", g_last_message);
}

// How the host's planes become the TIFF's samples.
struct sample_map {
  int samples;      // per TIFF pixel
  int source[5];    // the host plane of each sample
  int inks;         // the first samples that are inverted (CMYK)
  bool alpha;       // the last sample is unassociated alpha
  uint16_t photometric;
};

// Starts from plain RGB and overrides it by mode and plane count. Grey goes out as RGB with plane
// 0 repeated, so grey plus alpha becomes the sources 0, 0, 0, 1. False means the combination has
// no TIFF form.
bool map_samples(int mode, int planes, sample_map *m) {
  *m = sample_map{3, {0, 1, 2, 0, 0}, 0, false, PHOTOMETRIC_RGB};
  if (mode == plugInModeGrayScale && planes == 1) {
    *m = sample_map{3, {0, 0, 0, 0, 0}, 0, false, PHOTOMETRIC_RGB};
  } else if (mode == plugInModeGrayScale && planes == 2) {
    *m = sample_map{4, {0, 0, 0, 1, 0}, 0, true, PHOTOMETRIC_RGB};
  } else if (mode == plugInModeRGBColor && planes == 3) {
  } else if ((mode == plugInModeRGBColor || mode == plugInModeGrayScale) && planes == 4) {
    *m = sample_map{4, {0, 1, 2, 3, 0}, 0, true, PHOTOMETRIC_RGB};
  } else if (mode == plugInModeCMYKColor && planes == 4) {
    *m = sample_map{4, {0, 1, 2, 3, 0}, 4, false, PHOTOMETRIC_SEPARATED};
  } else if (mode == plugInModeCMYKColor && planes == 5) {
    *m = sample_map{5, {0, 1, 2, 3, 4}, 4, true, PHOTOMETRIC_SEPARATED};
  } else if (mode == plugInModeGrayScale || mode == plugInModeRGBColor || mode == plugInModeCMYKColor || planes < 3) {
    // more or fewer planes than the forms above describe
    return false;
  }
  // Modes not named above also arrive here if they have three or more planes: the first three
  // become RGB and the rest are dropped.
  return true;
}

// The host's 16-bit samples run from 0 to 32768.
inline uint16_t scale16(uint16_t v) {
  // Adding half the divisor rounds to nearest: 16384 gives 32768 and 32768 gives 65535. The
  // product fits 32 bits for every uint16_t, and inputs above 32768 are clamped.
  uint32_t s = (uint32_t(v) * 65535u + 16384u) / 32768u;
  return static_cast<uint16_t>(s > 65535u ? 65535u : s);
}

}  // namespace

// The tile edge for an image: as large as one request of the host may be, at most 256,
// a multiple of 16 and at least 16.
int pixbridge_tile_size(int32_t max_data, int32_t width, int planes, int bytes_per_sample) {
  // First estimate: how many full-width rows of samples fit one request. With max_data 1000000,
  // width 2000 and 3 planes this is 166, rounded down to 160.
  int64_t t = (max_data > 0 && width > 0 && planes > 0) ? int64_t(max_data) / width / planes : 0;
  t = t >= 257 ? 256 : t / 16 * 16;
  if (t < 16) t = 16;
  // a whole tile of input must fit one request
  while (t > 16 && t * t * planes * bytes_per_sample > max_data) t -= 16;
  return static_cast<int>(t);
}

// Sets the tags on the already open g->tif, then asks the host for one tile rectangle at a time
// through advanceState, converts the pixels where needed and writes them. The file is neither
// opened nor closed here.
bool WriteExportFile(pixbridge_globals *g) {
  ExportRecord *s = g->stuff;
  TIFF *tif = g->tif;
  TIFFSetErrorHandler(report_tiff_error);
  const int width = s->imageSize.h, height = s->imageSize.v, planes = s->planes;
  const int bits = s->depth > 16 ? 16 : s->depth;
  const int bytes = bits == 16 ? 2 : 1;
  sample_map map;
  // map_samples is tested last and fills the map, so past this block the map is valid and the size
  // is positive.
  if (width <= 0 || height <= 0 || (bits != 8 && bits != 16) || !map_samples(s->imageMode, planes, &map)) {
    fprintf(stderr, "SendToOrvantis: image mode %d with %d planes of %d bits cannot be exported\n", s->imageMode,
            planes, s->depth);
    *g->result = exportBadMode;
    return false;
  }
  const int tile = pixbridge_tile_size(s->maxData, width, planes, bytes);
  std::string name = platform::wide_to_utf8(g->document_name);

  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  // The predictor belongs to the LZW codec, so libtiff accepts it only after the compression has
  // been set.
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // the name with its terminating zero
  TIFFSetField(tif, TIFFTAG_ORIGINALRAWFILENAME, static_cast<int>(name.size() + 1), name.c_str());
  TIFFSetField(tif, TIFFTAG_TILEWIDTH, static_cast<uint32_t>(tile));
  TIFFSetField(tif, TIFFTAG_TILELENGTH, static_cast<uint32_t>(tile));
  // Replaces the provisional 8 bits set above, as the second photometric replaces RGB. libtiff
  // keeps the last value, but these fields must be final before the first tile is written.
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, map.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, map.photometric);
  // The host gives resolutions as 16.16 fixed point: 4718592 / 65536 is 72.
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(s->imageHRes / 65536.0));
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(s->imageVRes / 65536.0));
  if (map.alpha) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (s->iCCprofileData && s->iCCprofileSize > 0 && s->handleProcs) {
    // libtiff copies the profile while setting the field, so the handle need stay locked only for
    // that call.
    const char *profile = s->handleProcs->lockProc(s->iCCprofileData, FALSE);
    if (profile) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(s->iCCprofileSize), profile);
    s->handleProcs->unlockProc(s->iCCprofileData);
  }

  const size_t tile_row = size_t(tile) * map.samples * bytes;
  std::vector<uint8_t> buffer(tile_row * tile);
  // With equal counts of samples and planes the map is the identity, so 8-bit data without inks
  // can be written unchanged.
  const bool convert = map.inks || bytes == 2 || map.samples != planes;
  auto aborted = [&] {
    if (s->abortProc && s->abortProc()) {
      // An error already recorded is not overwritten by the cancel code.
      if (*g->result == noErr) *g->result = userCanceledErr;
      return true;
    }
    return false;
  };
  for (int y = 0; y < height; y += tile) {
    for (int x = 0; x < width; x += tile) {
      if (aborted()) return false;
      // Tiles at the right and bottom edges are clipped to the image: width 600 with tile 256
      // leaves 88 columns for the third tile.
      const int bottom = y + tile < height ? y + tile : height, right = x + tile < width ? x + tile : width;
      s->theRect = VRect{y, x, bottom, right};
      s->loPlane = 0;
      s->hiPlane = static_cast<int16_t>(planes - 1);
      // Cleared before each request, so a host that reports success without delivering data is
      // noticed instead of the previous tile being read again.
      s->data = nullptr;
      if (OSErr err = s->advanceState()) {
        *g->result = err;
        return false;
      }
      if (!s->data) {
        *g->result = pixbridge_write_error;
        return false;
      }
      const int rows = bottom - y, columns = right - x;
      const bool whole = rows == tile && columns == tile;
      void *out = buffer.data();
      // Host memory is handed over directly only if its rows are packed exactly like the tile's;
      // padding between rows forces the copy.
      if (!convert && whole && size_t(s->rowBytes) == tile_row) {
        out = s->data;
      } else {
        // The buffer is reused, so a partial tile would otherwise carry pixels of an earlier tile
        // outside the image.
        if (!whole) memset(buffer.data(), 0, buffer.size());
        for (int r = 0; r < rows; ++r) {
          const uint8_t *in = static_cast<const uint8_t *>(s->data) + size_t(r) * s->rowBytes;
          uint8_t *row = buffer.data() + size_t(r) * tile_row;
          if (bytes == 1) {
            for (int c = 0; c < columns; ++c)
              for (int k = 0; k < map.samples; ++k) {
                uint8_t v = in[size_t(c) * planes + map.source[k]];
                // Only the ink samples are inverted; an alpha sample after them passes unchanged.
                row[size_t(c) * map.samples + k] = k < map.inks ? uint8_t(255 - v) : v;
              }
          } else {
            // rowBytes counts bytes, so the row start is computed on byte pointers before the
            // cast.
            const uint16_t *in16 = reinterpret_cast<const uint16_t *>(in);
            uint16_t *row16 = reinterpret_cast<uint16_t *>(row);
            for (int c = 0; c < columns; ++c)
              for (int k = 0; k < map.samples; ++k) {
                // Scaling comes before inversion, because 65535 - v is the complement only on the
                // full 16-bit range.
                uint16_t v = scale16(in16[size_t(c) * planes + map.source[k]]);
                row16[size_t(c) * map.samples + k] = k < map.inks ? uint16_t(65535 - v) : v;
              }
          }
        }
      }
      if (aborted()) return false;
      // TIFF stores edge tiles at full size too, so the byte count is the same for every tile.
      if (TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, uint32_t(x), uint32_t(y), 0, 0), out,
                               static_cast<tmsize_t>(tile_row * tile)) < 0)
        return false;
    }
    // Reports the first line of the finished tile row: height 600 with tile 256 gives 0, 256 and
    // 512.
    if (s->progressProc) s->progressProc(y, height);
  }
  return true;
}
