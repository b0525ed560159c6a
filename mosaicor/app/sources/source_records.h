// The records that cross between the page sources, the worker threads and the window:
// resolution levels and tiles of a page, a rendered tile, the page description built from
// it, the page code, and the layout records of a new page.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QList>

#include <cstdint>

constexpr int SOURCE_PRINTJOB = 0;
constexpr int SOURCE_IMAGES = 1;
constexpr int SOURCE_PDF = 2;
constexpr int SOURCE_COUNT = 3;

constexpr int MAX_TILES = 16;
constexpr int MAX_LEVELS = 4;

// Page code: the source id in bits 15 and 16, the index in bits 0 to 14; without those
// bits the whole value is a page of the print job.
constexpr int PAGE_CODE_IMAGES = 0x8000;
constexpr int PAGE_CODE_PDF = 0x10000;
constexpr int PAGE_CODE_INDEX_MASK = 0x7FFF;
// The code of entry index of a source; -1 when the index does not fit (a source holds
// at most 32,768 entries).
int page_code_make(int source_id, int index);
// The source and page a code names; false for a code that names no source (both bits
// set, or negative).
bool page_code_decode(int code, int *source_id, int *page);

struct tile_info {
  int32_t num_levels;
  int32_t level_dpi[MAX_LEVELS];
  int32_t num_tiles;
  int32_t width, height;
  int32_t tile_start[MAX_TILES];
  int32_t tile_rows[MAX_TILES];
};
// the rows of tile t at level k
int tile_rows_at_level(const tile_info &info, int tile, int level);

struct imagefile_entry;
struct pdf_document;
struct qvpreview_request;

// One rendered tile, made by the source and gone when the page callback returns.
struct page_tile {
  QImage *image;
  int32_t tile;
  int32_t index;
  int32_t dpi;
  int32_t level;
  int32_t flags;
  // print-job pages: the preview cache's own callback record
  qvpreview_request *request;
};

typedef int (*page_callback)(int page_id, int percent, void *user, page_tile *tile);
typedef int (*loadimage_callback)(QString name, int percent, void *user);
typedef int (*errormessage_callback)(const char *module, const char *message, void *user);

// The page description a source builds from a delivered tile; the caller gives it back
// through free_pagedata of the same source.
struct source_page_info {
  int32_t dpi = 0;
  int32_t width = 0, height = 0;
  int32_t rendered_height = 0;
  int32_t bits_per_pixel = 32;
  int32_t bytes_per_line = 0;
  const uint8_t *bits = nullptr;  // valid while the page callback runs
  int32_t revision = 0;
  int32_t num_tiles = 1;
  int32_t tile_height = 0;
  bool is_level = false;
  int32_t tile = 0;
  int32_t tile_start = 0;
  int32_t page_height = 0;
  page_tile *tile_record = nullptr;
  imagefile_entry *entry = nullptr;
  pdf_document *document = nullptr;
  QString name;
  QString profile;
  int32_t bits_per_sample = 8;
  int32_t file_width = 0, file_height = 0;
  double width_100 = 0, height_100 = 0;
  double file_width_100 = 0, file_height_100 = 0;
  double margin_top = 0, margin_left = 0, margin_bottom = 0, margin_right = 0;
  int32_t colour_flags = 0;
  int32_t mode_flags = 0;
  bool premultiplied = false;
  bool default_profile = false;
  int32_t page_number = 0;
  int32_t doc_id = 0;
  // print-job pages: the preview record the description was made from
  void *preview = nullptr;
};

struct docstate;
struct page;

// One tile of an image. A worker fills `staged`; the window turns it into the pixmap on
// its own thread.
struct image_tile {
  QPixmap pixmap;
  QImage staged;
  int dpi = 0;
  int ordered = 0;
  int reserved1 = 0;
  int revision = 0;  // low 15 bits the revision, bit 15 soft proof
  int tile_height = 0;
  int reserved2 = 0;
  int wanted = 0;
};

// One page of one source with its thumbnail and preview tiles.
struct image {
  QPixmap thumbnail;
  QImage staged_thumbnail;
  double thumbnail_width = 0, thumbnail_height = 0;
  int tile_count = 0;
  image_tile tiles[MAX_TILES];
  int full_resolution = 0;
  int index = -1;
  int source_page = 0;
  int pdf_page = 0;
  int source_id = 0;
  double x_resolution = 0, y_resolution = 0;
  double initial_x_resolution = 0, initial_y_resolution = 0;
  int softproof_revision = 0;
  int softproof_flag = 0;
  const tile_info *tiles_info = nullptr;
  int highest_wanted = 0;
  double margin_top = 0, margin_bottom = 0, margin_left = 0, margin_right = 0;
  imagefile_entry *file_entry = nullptr;
  pdf_document *document = nullptr;
  QString display_name;
  QString profile_description;
  int bits_per_sample = 8;
  int colour_flags = 0;
  int document_id = 0;
  int file_pixel_width = 0, file_pixel_height = 0;
  double base_width = 0, base_height = 0;
  double file_width = 0, file_height = 0;
  int mode_flags = 0;
  bool default_profile = false;
  // the widest picture held (preview or tile) and its height at the preview's aspect
  int best_width = 0, best_height = 0;
};

// One placed object on a page.
struct pageobject {
  image *img = nullptr;
  page *pg = nullptr;
  double crop_top = 0, crop_left = 0;
  double visible_width = 0, visible_height = 0;
  double x = 0, y = 0;
  double placed_x = 0, placed_y = 0, placed_width = 0, placed_height = 0;
  double width = 0, height = 0;
  int rotation = 0;
  double x_resolution = 0, y_resolution = 0;
  int z = 1000;
};

// One sheet of the layout.
struct page {
  ~page();
  double width = 0, height = 0;
  double top = 0, left = 0, right = 0, bottom = 0;
  int offset_x = 0, offset_y = 0;
  bool scale_by_percentage = false;
  int thumbnail_width = 0, thumbnail_height = 0;
  int source_page = 0;
  QList<pageobject *> objects;  // owned
  int extra = 0;
  docstate *doc = nullptr;
  // the sheet's identity (its thumbnail button carries it); 2 in orientation marks a
  // landscape job
  int id = 0;
  int orientation = 0;
};

// Fits an object into its page's printable area (the whole page for a PDF page), keeping
// its aspect ratio; with keep_size an object that fits already keeps its size. The object
// is centred in the area.
void fitImageToPage(pageobject *object, bool keep_size, int flags);
