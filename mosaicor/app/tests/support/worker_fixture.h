// The worker tests' stand-ins: a preview cache of numbered colour bars behind the real
// print job facade (no Ghostscript), a file source of the image and PDF kinds (their
// own sources are not built yet), the application and the document state.
#pragma once

#include "mosaicor/engine/printjob.h"

#include <QString>

#include <functional>
#include <mutex>
#include <vector>

#include "mosaicor/app/sources/docstate.h"
#include "mosaicor/app/sources/image_source.h"

// The application for the Qt parts (offscreen).
void ensure_application();
// Runs the event loop until done() holds or the time runs out.
bool wait_for(const std::function<bool()> &done, int ms = 20000);

// The colour a fake page shows at (page, level, tile): blue the page, green the level
// index, red 16 x tile + 1.
unsigned fake_bar_colour(int page, int level, int tile);

// Every page renders at once to bars of its number; tiles and levels as the tile table.
class fake_preview_cache : public qvpreview_class {
 public:
  fake_preview_cache(int pages, const qvpreview_tile_info &tiles, int colour_warning = 1);
  int create_all_previews(int dpi, qvpreview_callback callback, void *user) override;
  int create_preview(int page, int tile, int dpi, qvpreview_callback callback, void *user) override;
  qvpreview_image *get_preview(qvpreview_request *request, int dpi) override;
  int get_num_pages() override { return pages; }
  int get_color_warning() override { return warning; }
  qvpreview_tile_info *get_tile_info() override { return &info; }

  struct call {
    int page, tile, dpi;
  };
  std::vector<call> tile_calls();
  std::vector<int> all_calls();
  int revision = 0;

 private:
  int level_of(int dpi) const;
  int pages, warning;
  qvpreview_tile_info info;
  std::mutex m;
  std::vector<call> tiles_asked;
  std::vector<int> all_asked;
};

// A4 at 10, 20 and 40 dpi in two tiles.
qvpreview_tile_info fake_a4_tiles();

// One file of the fake source: its pixel size and its description's sizes.
struct fake_file {
  QString path;
  int pixel_width = 60, pixel_height = 40;
  double width_100 = 600, height_100 = 400;          // base size
  double file_width_100 = 0, file_height_100 = 0;    // the size the file states
  int mode_flags = 0;
};

// Image files (source 1) or PDF pages (source 2). A path ending in ".bad" is refused with
// -1233, as a format the source does not read.
class fake_file_source : public imageSource {
 public:
  explicit fake_file_source(int source_id);
  ~fake_file_source() override;
  int create_all_pages(bool hires, page_callback fn, void *user) override;
  int create_page_tile(int page, int tile, int dpi, page_callback fn, void *user) override;
  int get_num_pages() override;
  void free_pagedata(void *info) override;
  source_page_info *get_page_from_callback(page_tile *tile, int page) override;
  tile_info *get_thumbnailinfo(int page) override;
  int slot_addExternalImage(const QString &path, loadimage_callback progress, errormessage_callback error,
                            int modeflags, void *user) override;
  int add(const fake_file &file);
  // the user values that registered, in order
  std::vector<void *> registrants();

 private:
  int deliver(int index, page_callback fn, void *user);
  int source_id;
  std::vector<fake_file> files;
  tile_info tiles;
  page_callback registered_fn = nullptr;
  void *registered_user = nullptr;
  std::vector<void *> registered;
};

// A document state on A4 with 0.2-inch margins; the sources are the caller's.
void fill_a4_document(docstate *doc, const std::atomic<int> *orientation);
