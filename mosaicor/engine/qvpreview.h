// The preview cache of the Mosaicor's print job: the job's pages rendered once at the
// largest preview resolution, reduced to the smaller ones, kept as zlib-compressed
// horizontal tiles in private temporary files, and converted for the screen.
#pragma once

#include <cstdint>
#include <vector>

#include "core/os/os_class.h"

class icc;
class rendercmm_class;
struct job_preview_table;

#define QVPREVIEW_MAX_TILES 16
#define QVPREVIEW_MAX_RESOLUTIONS 4
#define QVPREVIEW_NAME_SIZE 260

// What the window learns of the preview resolutions and the tiles (rows at max dpi).
struct qvpreview_tile_info {
  int32_t num_resolutions;
  int32_t dpi[QVPREVIEW_MAX_RESOLUTIONS];
  int32_t num_tiles;
  int32_t width, height;
  int32_t tile_start[QVPREVIEW_MAX_TILES];
  int32_t tile_height[QVPREVIEW_MAX_TILES];
};

// One page at one resolution.
struct qvpreview_page {
  int32_t width, height;
  int32_t rendering;
  int32_t rendered_height;  // -1 before the page was started
  int32_t bpp;
  int32_t bytes_per_line;
  int32_t color_content;  // 1 RGB, 2 CMYK, 4 grey: more than one colour of that kind
  int32_t page_warning;
  int64_t tile_offset[QVPREVIEW_MAX_TILES];
  int32_t tile_size[QVPREVIEW_MAX_TILES];
  int32_t compressed_size[QVPREVIEW_MAX_TILES];
  const uint8_t *bitmap_during_callback;
  int32_t num_tiles;
  int32_t tile_height[QVPREVIEW_MAX_TILES];
  int32_t max_tile_height;
};

// One resolution's preview file.
struct qvpreview_file {
  int32_t dpi;
  int32_t complete;
  int32_t rendering;
  char name[QVPREVIEW_NAME_SIZE];
  std::vector<qvpreview_page> pages;
};

// Handed to the callbacks and back to get_preview; whoever holds it last frees it.
struct qvpreview_request {
  char file[QVPREVIEW_NAME_SIZE];
  int32_t page;
  int32_t tile;  // -1 the whole page
  int32_t dpi;
  int32_t rendered_height;
  qvpreview_page record;
};

// A page or a tile for the screen (one block; the caller frees it with qvpreview_free_image).
struct qvpreview_image {
  int32_t dpi;
  int32_t width, height;
  int32_t rendered_height;
  int32_t bpp;
  int32_t bytes_per_line;
  int32_t color_content;
  uint8_t *display;  // lines 0 .. height - 1, (B, G, R, 255)
  uint8_t *print;    // lines 1 .. height of the same block
  int32_t softproof;
  int32_t tiled;
  int32_t num_tiles;
  int32_t tile;
  int32_t first_row;
  int32_t page_height;
};
void qvpreview_free_image(qvpreview_image *image);

// (page, progress, user, request): progress -1 without request: the page is not there
// yet; 0 to 100 with a request: a page is handed over. Positive keeps the request, 0 or
// negative lets the cache free it, negative also stops.
typedef int (*qvpreview_callback)(int page, int progress, void *user, qvpreview_request *request);

// What the window asks of it is virtual: a cache of a test may stand in.
class qvpreview_class {
 public:
  qvpreview_class();
  virtual ~qvpreview_class();
  qvpreview_class(const qvpreview_class &) = delete;
  qvpreview_class &operator=(const qvpreview_class &) = delete;

  int init();
  void set_source(const char *path);
  int set_page_size(int32_t width, int32_t height);
  int initialize_dpi_and_tiles();
  int calculate_tile_height(int dpi, int height, int32_t *num_tiles, int32_t *heights, int32_t *largest);
  int set_preview_table(const job_preview_table *table);

  virtual int create_all_previews(int dpi, qvpreview_callback callback, void *user);
  virtual int create_preview(int page, int tile, int dpi, qvpreview_callback callback, void *user);
  int get_preview_from_callback(int page, int tile, int dpi, qvpreview_callback callback, void *user);
  virtual qvpreview_image *get_preview(qvpreview_request *request, int dpi);
  int read_thumbnail_from_file(const char *file, int tile, int dpi, const qvpreview_page *record,
                               qvpreview_image **out);

  virtual int get_color_warning();
  virtual int get_num_pages();
  virtual qvpreview_tile_info *get_tile_info() { return &tiles; }
  int get_base_dpi() const { return base_dpi; }
  int get_max_dpi() const { return max_dpi; }
  // the folder of this cache's files (private to the process)
  const char *get_folder() const { return folder; }

  // display conversion of tagged print pixels to screen pixels (B, G, R, 255)
  void convert_for_display(const uint8_t *print, uint8_t *display, int count);
  int build_cmyk_rgb_tables(const char *cmyk_profile);

  // Soft proof: screen colours through tables that show how the printer with its current
  // settings reproduces them. Variant 0 takes screen colours as sRGB, variant 1 as colours
  // of the printer's RGB colour space.
  int set_printjob_rgb_profile(const char *name);
  void setup_softproof(int on, int no_black_scaling, int paper_white, int revision);
  void build_softproof_table(int on, int no_black_scaling, int paper_white, int revision, int variant);
  int reinit_softproof(const job_preview_table *table, int revision);
  // screen pixels (B, G, R, A) into destination, which may be the source
  void softproof_image(const uint8_t *pixels, uint8_t *destination, int count, int variant);
  // the filter's flags after a settings change, the soft-proof tables kept
  void refresh_preview_flags(const job_preview_table *table);
  int get_softproof_revision();
  // the second lock, which the facade holds around the steps of a rebuild
  void lock_tables();
  void unlock_tables();

  void close();

  // under the first lock; public for the cancel hook and the tests
  int set_render_status_critical(int page, int dpi, int *value);
  int copy_preview_thumbnail_critical(int page, int dpi, qvpreview_page *record, int write);

 private:
  struct target;
  int alloc_preview_file(int dpi);
  int alloc_page_struct(int page, qvpreview_file *file);
  int get_preview_file_critical(int dpi, qvpreview_file *record, int write);
  int render_pages(std::vector<int> resolutions, int requested_dpi, int wanted_page, qvpreview_callback callback,
                   void *user);
  void finish_files(const std::vector<int> &resolutions, int rc);
  int write_tile(int tile, int source_dpi, target &t, const target &source, uint8_t *compressed, int compressed_size);
  void page_colours(qvpreview_page *record, const int32_t *counts);
  int take_preview_table(const job_preview_table *table);
  void take_preview_flags(const job_preview_table *table);
  void lock();
  void unlock();

  char *source;
  int32_t doc_width, doc_height;
  int32_t scale_x, scale_y;
  int32_t page_count;
  int32_t color_warning;
  char base_name[QVPREVIEW_NAME_SIZE];
  char folder[QVPREVIEW_NAME_SIZE];
  std::vector<qvpreview_file> files;
  int32_t base_dpi, max_dpi;
  qvpreview_tile_info tiles;
  int32_t renderings;
  void *first_lock;
  void *second_lock;
  void *page_rendered_event;
  // the cache's own copy of the job's preview table, taken under the second lock: the
  // filter's copy changes when a settings change re-reads the job
  int32_t grey, kcmy, rgb_stream;
  int32_t table_grid, table_entries;
  std::vector<int16_t> table_lab[3];
  uint8_t tone[256];
  // the soft-proof tables of both variants (R, G, B, one entry per grid point), their
  // grid and switches
  std::vector<uint8_t> proof[2][3];
  int32_t proof_grid;
  int32_t proof_on, proof_no_black_scaling, proof_paper_white, proof_revision;
  icc *rgb_profile;
  rendercmm_class *display;
  int32_t inited;
};
