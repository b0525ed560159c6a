// The page renderer: a page layout (source documents, pages, placed objects) turned into
// printable pages one composed line at a time, from one render_class per source, scale,
// rotation and crop. To the print loop it looks like an image reader.
#pragma once

#include <cstdint>
#include <vector>

#include "core/raster/pixmap.h"
#include "mosaicor/engine/render.h"

struct pagerender_document {
  char path[OS_PATH_SIZE];
  int doc_id;
  int64_t width, height;  // 1/1000 inch
  int object_flag;
  int type;
  int optional;  // a file that cannot be read leaves its area empty instead of failing the job
};

struct pagerender_page {
  int index;
  int xdpi, ydpi;
  int render_format;
  int rotation;
  int margin_left, margin_right, margin_top, margin_bottom;
  int paper_width, paper_height;
  int place_x, place_y;
  int scale_x, scale_y;
  int disc_x, disc_y, disc_inner, disc_outer;
  int print_x, print_y, print_width, print_height;  // pixels
  int disc_px, disc_py, inner_rx, outer_rx, inner_ry, outer_ry;
  std::vector<int> by_line;   // object numbers by first line
  std::vector<int> drawing;   // object numbers in insertion order
};

struct pagerender_object {
  int index;
  int doc_id;
  int doc_page;
  int rotation;
  int crop_left, crop_right, crop_top, crop_bottom;
  int x, y, width, height;              // 1/1000 inch
  int px, first_line, pwidth, pheight;  // pixels
  int render_id;
  int cleared;
};

class pagerender_class {
 public:
  pagerender_class();
  ~pagerender_class();
  pagerender_class(const pagerender_class &) = delete;
  pagerender_class &operator=(const pagerender_class &) = delete;

  // building (the layout builder)
  int add_document(const char *path, int64_t width, int64_t height, int *index, int type);
  int add_page(int left, int right, int top, int bottom, int width, int height, int xdpi, int ydpi, int format);
  int add_object(int doc, int doc_page, int rotation, int crop_left, int crop_right, int crop_top, int crop_bottom,
                 int x, int y, int width, int height);
  void set_document_size(int doc, int64_t width, int64_t height);
  void set_document_optional(int doc, int on);
  void set_mode(int sequence, int stdin_mode);
  void set_sequence(int forward, int cycle, int backward, int spare);
  void set_placement(int x, int y, int scale_x, int scale_y);
  void set_disc(int cx, int cy, int inner_diameter, int outer_diameter);
  void set_page_rotation(int angle);
  void rotate_object(pagerender_page *page, pagerender_object *object);
  void set_rgb_input_profile(const char *name);
  void set_cmyk_input_profile(const char *name);
  void set_rgb_output_profile(const char *name);
  void set_cmyk_output_profile(const char *name);
  void set_eps_bitmap(int on) { eps_bitmap = on; }
  void set_rgb_stream(int on) { rgb_stream = on; }
  void set_output_mode_value(int v) { output_mode_value = v; }
  void set_format(int code);
  int setup_all_render();
  int setup_page_render(int page);

  // reading (the print loop)
  void get_modes(int *sequence, int *stdin_flag) const;
  int get_page_count() const;
  int open();
  int open_page();
  pixmap_info *get_info() { return &info; }
  unsigned char *get_palette(unsigned char **out = nullptr);
  unsigned char *get_scanline();
  bool page_is_empty() const { return !has_content; }
  int end_page();
  bool is_done() const;
  int close();
  void cleanup_render();

  // The first failure of a source while it was drawn (a Ghostscript that failed or
  // died, a line that could not be read): 0 when every source went well.
  int get_error() const { return render_error; }
  int get_page_error() const { return page_error; }

  // for the job filter and tests
  const std::vector<pagerender_document> &documents() const { return docs; }
  const std::vector<pagerender_page> &pages() const { return page_list; }
  const std::vector<pagerender_object> &objects() const { return object_list; }
  int render_count() const { return static_cast<int>(renders.size()); }
  render_class *get_render(int id) { return id >= 0 && id < render_count() ? renders[id] : nullptr; }
  int get_current_page() const { return current; }

 private:
  int assign_render(pagerender_object *object, pagerender_page *page);
  void make_render_options(const pagerender_object *object, const pagerender_page *page, render_options *o);
  int document_page(const pagerender_object *object) const;
  void close_render(render_class *r, int line);
  void note_failure(render_class *r, int code);
  void mask_disc(int fill);
  static int to_pixels(int64_t length, int dpi);

  std::vector<pagerender_document> docs;
  std::vector<pagerender_page> page_list;
  std::vector<pagerender_object> object_list;
  std::vector<render_class *> renders;
  int next_render_id;
  int sequence_mode, stdin_mode, eps_bitmap, rgb_stream, output_mode_value;
  int forward, cycle, backward, spare;
  char rgb_in[RENDER_PROFILE_SIZE], cmyk_in[RENDER_PROFILE_SIZE], rgb_out[RENDER_PROFILE_SIZE],
      cmyk_out[RENDER_PROFILE_SIZE];
  int current;
  int restart;
  int pages_finished;
  int current_line;
  int has_content;
  int open_renders;
  unsigned char *line;
  int line_length;
  pixmap_info info;
  unsigned char palette[8];
  int render_error;
  int page_error;
};
