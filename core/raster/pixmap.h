// Raster image readers: one line at a time from a FILE or a read callback, without
// seeking, so that images that follow each other in one stream (the pages of the
// Ghostscript raster stream, PBM and PCX page streams) open one after another.
#pragma once

#include <cstdint>
#include <cstdio>

// Largest image the readers accept; every size from a file is checked against these
// before a buffer is sized.
#define PIXMAP_MAX_WIDTH (1 << 20)
#define PIXMAP_MAX_HEIGHT (1 << 24)
#define PIXMAP_MAX_LINE (1 << 27)

// Returns the bytes delivered (0: ask again) or a negative value at the end of the data.
typedef int (*pixmap_read_callback)(void *buffer, int length, void *user);

struct pixmap_info {
  char name[20];        // "BMP Windows", "PBM Plus", "PCX", "TIFF"
  int planes;           // always 1
  int width;
  int height;
  int bytes_per_line;   // of a delivered line
  int xres;
  int yres;
  int bits_per_pixel;   // of a delivered line
  int pcx_flag;         // PCX and TIFF: 1
  int color_palette;    // PCX: palette type 1 and more than 1 bit; TIFF: 1
  int palette_size;     // PCX: 2^bits for 2 to 8 bits
  int cmyk;             // 32/64-bit pixels are K, C, M, Y
  int sixteen_bit;      // samples are 16 bits wide
  int bottom_up;        // lines come bottom line first; the caller mirrors
  int copies;           // "DocCopies" of a PNM/PAM stream, 0 when none
  int count_gray;       // "CountGray", "CountRGB", "CountCMYK" as read
  int count_rgb;
  int count_cmyk;
};

class pixmap_source {
 public:
  pixmap_source();
  ~pixmap_source();
  void set_file(FILE *file);
  void set_callback(pixmap_read_callback callback, void *user);

  int read(void *destination, int count);
  int read_line(char *buffer, int size);
  int filerewind(const unsigned char *bytes, int count);
  int at_end();

 private:
  pixmap_read_callback callback;
  void *user;
  int is_callback;
  int end_flag;
  FILE *file;
  unsigned char *pushback;
  int pushback_pos;
  int pushback_count;
  int pushback_size;
};

class internal_pixmap_class {
 public:
  internal_pixmap_class();
  virtual ~internal_pixmap_class();
  virtual int open(pixmap_source *source);
  virtual int close();
  virtual pixmap_info *get_info();
  virtual int get_scanline(int unused, unsigned char *destination);
  virtual int get_palette(unsigned char **palette);

 protected:
  pixmap_source *source;
  pixmap_info info;
};

class bmp_class : public internal_pixmap_class {
 public:
  bmp_class();
  ~bmp_class() override;
  int open(pixmap_source *source) override;
  int close() override;
  int get_scanline(int unused, unsigned char *destination) override;
  int get_palette(unsigned char **palette) override;

 private:
  int skip(uint32_t count);
  int stored_bits;
  int stored_row;
  int green_bits;  // 5 or 6 for 16-bit rows
  uint32_t position;
  unsigned char *row;
  unsigned char *palette;
};

class pbm_class : public internal_pixmap_class {
 public:
  pbm_class();
  ~pbm_class() override;
  int open(pixmap_source *source) override;
  int close() override;
  int get_scanline(int unused, unsigned char *destination) override;
  int get_palette(unsigned char **palette) override;

 private:
  void read_comment(const char *line);
  int read_pnm_header(int digit, int *width, int *height, int *maxval);
  int file_bits;
  int extra_samples;  // PAM samples per pixel beyond the tuple type's, dropped
  int sample_bytes;
  int stored_row;
  unsigned char *row;
  unsigned char *palette;
};

class pcx_class : public internal_pixmap_class {
 public:
  pcx_class();
  ~pcx_class() override;
  int open(pixmap_source *source) override;
  int close() override;
  int get_scanline(int unused, unsigned char *destination) override;
  int get_palette(unsigned char **palette) override;

 private:
  int fill_buffer();
  int pcx_uncompress_line(int count, unsigned char *destination);
  int encoding;
  int bits;
  int nplanes;
  int plane_line;
  int stored_line;
  unsigned char colormap[48];
  unsigned char *readahead;
  int readahead_pos;
  int readahead_len;
  int short_fill;
  unsigned char *line;
  unsigned char *palette;
};

class tiff_class : public internal_pixmap_class {
 public:
  tiff_class();
  ~tiff_class() override;
  int open(pixmap_source *source) override;
  int close() override;
  int get_scanline(int unused, unsigned char *destination) override;
  int get_palette(unsigned char **palette) override;

 private:
  int hold_to(uint32_t end);
  int fetch(uint32_t offset, uint32_t count, unsigned char *out);
  uint32_t value(const unsigned char *p, int bytes);
  int entry_values(int type, uint32_t count, const unsigned char *field, uint32_t *out, uint32_t max);
  int data_read(unsigned char *destination, int count);
  int fill_buffer();
  int tiff_uncompress_line(int count, unsigned char *destination);
  // LZW and Deflate strips, each a stream of its own
  int strip_read(unsigned char *destination, int count);
  int strip_input();
  int lzw_read(unsigned char *destination, int count);
  int skip_to(uint64_t offset);
  void undo_predictor(unsigned char *row_data);
  int big_endian;
  int samples;
  int compression;
  int sample_bytes;  // 1 or 2 (16-bit samples are delivered as 8 bits)
  int predictor;
  int stored_row;
  uint64_t file_pos;  // file position of the next byte data_read delivers
  uint32_t *strip_offsets, *strip_counts;
  uint32_t strip_count, rows_per_strip, strip_index, strip_rows_left;
  uint32_t strip_left;  // compressed bytes of the current strip not read yet
  unsigned char *strip_in;
  int strip_in_pos, strip_in_len;
  void *zstream;
  // LZW state: the string table, the code being read and the bytes of a string not yet delivered
  uint16_t *lzw_prefix;
  unsigned char *lzw_suffix, *lzw_first, *lzw_stack;
  int lzw_next, lzw_width, lzw_old, lzw_pending, lzw_stack_len, lzw_done;
  uint32_t lzw_bits, lzw_bit_count;
  // bytes of the file held from its start while directories are followed
  unsigned char *held;
  uint32_t held_len;
  uint32_t held_size;
  uint32_t data_pos;  // file position of the next strip byte
  unsigned char *readahead;
  int readahead_pos;
  int readahead_len;
  int short_fill;
  unsigned char *row;
};

class pixmap_class {
 public:
  pixmap_class();
  ~pixmap_class();
  int attach_file(FILE *file);
  int attach_callback(pixmap_read_callback callback, void *user);
  int open();
  pixmap_info *get_info();
  unsigned char *get_scanline(int unused = 0);
  int get_palette(unsigned char **palette);
  // Narrows the window before the first line; it is kept inside the image.
  int set_window(int x, int y, int width, int height);
  void close();
  void detach();
  // True when the image opened last ended before all the lines its header promises
  // (also after close, which reads the lines past the window).
  bool lines_missing() const { return missing; }

 private:
  pixmap_source *source;
  internal_pixmap_class *reader;
  pixmap_info *info;
  int window_x;
  int window_y;
  int window_width;
  int window_height;
  int consumed;
  unsigned char *line_buffer;
  unsigned char *shift_buffer;
  bool missing;
};

// Copies count bits from bit src_bit of src (most significant bit first) to bit 0 of dst.
void pixmap_copy_bits(unsigned char *dst, const unsigned char *src, int src_bit, int count);
