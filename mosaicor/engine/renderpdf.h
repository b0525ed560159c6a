// The PDF render object: pages of a PDF file drawn in bands by the PDF library at the
// placed size and rotation, handed out line by line in the page's colour format. It is
// created through a factory so that tests can have Ghostscript render PDF sources.
#pragma once

#include <cstdint>

#include "mosaicor/engine/renderobject.h"

struct pdf_instance;
struct pdf_rasterizer;

typedef renderobject_class *(*renderpdf_factory)();

void renderpdf_set_factory(renderpdf_factory factory);
bool renderpdf_available();
renderobject_class *new_renderpdf();
renderobject_class *renderpdf_create();

// A profile name of the settings as a path inside the configuration folders (ConfigDir or
// the installation's data folder); false, with a log line, for a name that leads elsewhere.
bool renderpdf_profile_path(const char *name, char *path, int size);

class renderpdf_class : public renderobject_class {
 public:
  renderpdf_class();
  ~renderpdf_class() override;
  int set_filename(const char *path) override;
  int set_input_profiles(const char *rgb, const char *cmyk) override;
  int set_output_profiles(const char *rgb, const char *cmyk) override;
  int set_output_mode(int mode, int sixteen_bit, int color_managed) override;
  unsigned char *get_scanline() override;
  int open_image() override;
  int close() override;
  int go_to_page(int page) override;
  pixmap_info *get_image_info() override;
  int get_count() override;
  int get_page_count() override;
  int set_original_size(int64_t width, int64_t height) override;
  int set_dest_size(int width, int height, int rotation) override;
  int set_dest_rect(int x, int y, int width, int height) override;
  int analyse_colors(const char *path, char *description, int size, int *kind, const char *profile_path) override;

  // the band set-up, for tests
  int get_band_height() const { return band_height; }
  int get_bands_rendered() const { return bands_rendered; }
  int get_turned() const { return turned; }

 private:
  void free_buffers();
  int setup_color_profiles();
  int fill_buffer_scanlines();

  unsigned char *band_pixmap;
  unsigned char *output_scanline_buffer;
  char filename[4096];
  char in_rgb[260], in_cmyk[260], out_rgb[260], out_cmyk[260];
  int64_t original_width, original_height;
  int dest_width, dest_height, rotation;
  int dest_width_turned, dest_height_turned;
  int rect_x, rect_y, rect_width, rect_height;
  int channels, sixteen_bit, mode, color_managed, pixel_format;
  int page_count;
  int band_height, band_line_bytes;
  int64_t band_size;
  pixmap_info info;
  int lines, band_line, band_first;
  pdf_instance *pdf;
  void *page_object;
  pdf_rasterizer *rasterizer;
  unsigned char options[240];
  timer_class t_total;
  int turned, bands_rendered;
};
