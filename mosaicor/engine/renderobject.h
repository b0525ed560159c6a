// The in-process render objects: a source (an image, later PDF pages) read line by line,
// already turned, scaled to the placed size, cut to the visible rectangle and in the
// colour format of the page. render_class creates one per source, configures it, pulls
// its lines and deletes it.
#pragma once

#include <cstdint>

#include "core/raster/pixmap.h"
#include "core/os/timer_class.h"

// output modes of set_output_mode
enum { RENDEROBJECT_BITMAP = 0, RENDEROBJECT_GREY = 1, RENDEROBJECT_RGB = 2, RENDEROBJECT_CMYK = 3 };

class renderobject_class {
 public:
  renderobject_class();
  virtual ~renderobject_class();
  virtual int set_filename(const char *path);
  virtual int set_input_profiles(const char *rgb, const char *cmyk);
  virtual int set_output_profiles(const char *rgb, const char *cmyk);
  virtual int set_output_mode(int mode, int sixteen_bit, int color_managed);
  virtual unsigned char *get_scanline();
  virtual int reserved_1();
  virtual int open_image();
  virtual int close();
  virtual int go_to_page(int page);
  virtual pixmap_info *get_image_info();
  virtual int reserved_2();
  virtual int get_count();
  virtual int set_original_size(int64_t width, int64_t height);
  virtual int set_dest_size(int width, int height, int rotation);
  virtual int set_dest_rect(int x, int y, int width, int height);
  // The colour description of a file: 0 with the profile's description and kind (2 RGB,
  // 3 CMYK), 1 when nothing is known, -4 when the description does not fit, -5 when the
  // file does not open. With profile_path the profile is written there.
  virtual int analyse_colors(const char *path, char *description, int size, int *kind, const char *profile_path);
  // The pages of the open document; 0 when the source has no pages of its own.
  virtual int get_page_count();
};

class tiff_loader;

// TIFF images (RGB, RGBA, CMYK; chunky, 8 or 16 bits) through libtiff, colours through
// Little CMS, scaled with a separable six-point cubic filter.
class renderimage_class : public renderobject_class {
 public:
  renderimage_class();
  ~renderimage_class() override;
  int set_filename(const char *path) override;
  int set_input_profiles(const char *rgb, const char *cmyk) override;
  int set_output_profiles(const char *rgb, const char *cmyk) override;
  int set_output_mode(int mode, int sixteen_bit, int color_managed) override;
  unsigned char *get_scanline() override;
  int open_image() override;
  int close() override;
  pixmap_info *get_image_info() override;
  int get_count() override;
  int set_dest_size(int width, int height, int rotation) override;
  int set_dest_rect(int x, int y, int width, int height) override;
  int analyse_colors(const char *path, char *description, int size, int *kind, const char *profile_path) override;

  // the filter set-up, for tests
  int get_filter_h() const { return fh; }
  int get_filter_v() const { return fv; }

 private:
  void free_buffers();
  int read_unit(uint16_t *dest);
  void build_tables();
  void push_row(const uint16_t *unit);
  void vertical_weights(double y);

  char *filename;
  char *in_rgb, *in_cmyk, *out_rgb, *out_cmyk;
  int mode, sixteen_bit, color_managed;
  int dest_w, dest_h, rotation;
  // source window (unturned source pixels) and iteration
  int win_left, win_top, win_width, win_height;
  int unit_first, unit_step, unit_count, units_read;
  int lines;
  // the turned frame
  int fw_src, fh_src;      // source size in the turned frame
  int fw_dst, fh_dst;      // destination size in the turned frame
  int fwin_left, fwin_top; // window origin in the turned frame
  int unit_len;            // pixels per unit (window width in the turned frame)
  int rect_x, rect_y, rect_w, rect_h;
  int fh, fv, taps_h, taps_v, pad_left, padded_len;
  int32_t *hweights;       // rect_w x taps_h
  int32_t *hstart;         // per output pixel: start in padded samples
  int32_t vweights[66];
  int32_t *ring;           // taps_v rows x 4 channels x padded_len
  int ring_next;           // ring slot of the next row
  int ring_last_unit;      // unit index held by the newest ring row
  int32_t *vrow;           // 4 channels x padded_len
  uint16_t *unit_buffer;   // 4 samples x unit_len
  unsigned char *out_line;
  uint16_t to14[65536];
  uint16_t from14[16384];
  int32_t grey_r[16384], grey_g[16384];
  pixmap_info info;
  timer_class t_total, t_interp, t_tiff;
  tiff_loader *loader;
};
