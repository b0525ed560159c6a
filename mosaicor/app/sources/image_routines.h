// Small routines around libtiff and libjpeg for the image file source: a TIFF reader that
// delivers rows of display-ready BGRA or raw CMYK samples in the image's upright
// orientation, the writer of the cache TIFF's tiles, the ICC profile spread over JPEG
// markers, a 16-to-8-bit row converter and the error hooks of both libraries.
#pragma once

#include <tiffio.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "mosaicor/app/sources/source_records.h"

// No reader takes the file (also: a TIFF layout nothing here reads).
constexpr int IMAGE_UNREADABLE = -1233;

// Where libtiff's messages of one handle go: the log, and the loader's error callback.
struct tiff_error_sink {
  errormessage_callback callback = nullptr;
  void *user = nullptr;
  int errors = 0;
};

// libtiff's error handler of one handle; warnings are dropped.
int tiff_error_handler(TIFF *tif, void *sink, const char *module, const char *fmt, va_list ap);
// Opens a file (or an open descriptor, owned by the handle from then on) with the error
// handler bound to this handle only.
TIFF *tiff_open_checked(const char *path, const char *mode, tiff_error_sink *sink);
TIFF *tiff_fdopen_checked(int fd, const char *name, const char *mode, tiff_error_sink *sink);

// The pixel layout a TIFF's rows are delivered in.
struct tiff_layout {
  int width = 0, height = 0;                 // upright (after the orientation)
  int file_width = 0, file_height = 0;       // as stored
  int orientation = 1;
  bool cmyk = false;
  bool rgb = false;  // stored as red, green, blue (else grey)
  bool has_alpha = false;
  bool premultiplied = false;
  int bytes_per_sample = 1;  // of the delivered rows unless asked for 8 bits
  bool direct = true;        // false: through libtiff's RGBA interface (8 bits, BGRA)
  int samples = 0;           // stored samples per pixel
  int extra_samples = 0;
  int band_rows = 0;         // rows libtiff delivers at a time
  bool tiled = false;
  int tile_width = 0, tile_height = 0;
  // bytes of one delivered pixel: 5 or 4 samples
  int pixel_samples() const { return cmyk && has_alpha ? 5 : 4; }
};

// The layout of an open TIFF's current directory; false for a layout no road here reads.
bool tiff_read_layout(TIFF *tif, tiff_layout *out);

// Reads one open TIFF band by band. Rows are delivered as BGRA (grey and colour, alpha 255
// or 0xFFFF when there is none), CMYK or CMYK + alpha, with out_bytes_per_sample 1 or 2.
struct tiff_band_reader {
  TIFF *tiff = nullptr;  // not owned
  tiff_layout layout;
  int out_bytes_per_sample = 1;
  int current_band = -1;
  int band_height = 0;
  int band_rows = 0;
  std::vector<uint8_t> band_buffer;  // rows of the stored order, in the delivered layout
  std::vector<uint8_t> raw;          // one strip or tile as stored
  bool whole = false;                // a turned or mirrored image is held entire
};

// Makes a reader; false when the layout is unreadable (error IMAGE_UNREADABLE).
bool tiff_reader_init(tiff_band_reader *reader, TIFF *tif, int out_bytes_per_sample);
bool tiff_reader_load_band(tiff_band_reader *reader, int band);
// One upright row into out (width x pixel_samples x out_bytes_per_sample bytes).
bool tiff_reader_get_row(tiff_band_reader *reader, int row, uint8_t *out);

// Writes rows (BGRA or CMYK(A), pixel_stride samples apart) as tiles of an open TIFF;
// 0, -1 (a tile write failed), -4 (no tile buffer).
int write_tiff_tiles(TIFF *tif, const uint8_t *rows, int width, int row_count, int first_row, int tile_width,
                     int tile_height, int samples, int bytes_per_sample, bool cmyk, bool rgb16_order,
                     int pixel_stride);

// The ICC profile spread over saved APP2 markers, malloc'd; null when there is none or the
// pieces do not make one whole profile.
uint8_t *jpeg_read_icc_profile(jpeg_saved_marker_ptr markers, unsigned *size);

// The high bytes of 16-bit rows of 3 to 5 samples, malloc'd, max(samples, 4) bytes a pixel;
// a fourth byte of 255 after 3 samples.
uint8_t *convert_16bit_rows_to_8bit(const uint8_t *rows, int samples, int width, int row_count);

// A JPEG decompressor whose errors come back as a failed call: every libjpeg call runs in
// a small function that holds no object with a destructor.
struct jpeg_reader {
  jpeg_decompress_struct cinfo;
  struct error_manager {
    jpeg_error_mgr pub;
    jmp_buf recovery;
  } err;
  FILE *file = nullptr;
  bool created = false;
  bool started = false;
};
void jpeg_error_exit(j_common_ptr cinfo);
// Opens the file and reads its header with APP2 markers saved.
bool jpeg_reader_open(jpeg_reader *r, const char *path);
// Starts decompression to RGB (CMYK files stay CMYK).
bool jpeg_reader_start(jpeg_reader *r);
// Reads the next row into row (output components x width bytes).
bool jpeg_reader_read_row(jpeg_reader *r, uint8_t *row);
void jpeg_reader_close(jpeg_reader *r);
