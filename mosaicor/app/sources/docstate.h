// The document state that the window owns and shares with its worker threads. The
// window's thread is the only one that changes the lists; the workers read what is
// published for them (the render list snapshot, the soft-proof state, the first page's
// format) and hand their records over through queues.
#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "mosaicor/app/sources/source_records.h"

class imageSource;

// An entry of a render list: the best resolution asked for each tile of one image.
struct renderinfo {
  int index = 0;
  int dpi[MAX_TILES] = {};
};
using render_list = std::vector<renderinfo>;

// What a refine order knows of its tile at the moment the window sent it.
struct refine_order {
  int image_index = 0;
  int source_id = 0;
  int source_page = 0;
  int tile = 0;
  int resolution = 0;
  int revision = 0;
  int tile_dpi = 0;
  int tile_revision = 0;
  int tile_ordered = 0;
};

// The format a new page of a file takes from the first page of the layout.
struct page_format {
  double width = 0, height = 0;
  double top = 0, left = 0, right = 0, bottom = 0;
  bool scale_by_percentage = false;
  int thumbnail_width = 0, thumbnail_height = 0;
};

struct docstate {
  docstate();
  ~docstate();
  docstate(const docstate &) = delete;
  docstate &operator=(const docstate &) = delete;

  // the current paper's orientation code (0 to 3); the window changes it while workers
  // lay out new pages
  const std::atomic<int> *orientation = nullptr;
  imageSource *sources[SOURCE_COUNT] = {};
  QList<page *> pages;    // owned by the window
  QList<image *> images;  // owned by the window; an image's position is its index
  tile_info default_tiles = {};
  std::atomic<int> softproof_revision{0};
  std::atomic<int> softproof_on{0};
  // the window's two render lists; the flag selects the current one
  int render_flag = 0;
  render_list render_lists[2];
  int paper_width = 0, paper_height = 0;  // thousandths of an inch
  int margin_top = 0, margin_left = 0, margin_right = 0, margin_bottom = 0;
  int object_width = 0, object_height = 0, object_x = 0, object_y = 0;
  int sheet_width = 0, sheet_height = 0;  // thousandths of an inch, 0 for the paper's
  bool borderless = false;
  int thumbnail_width = 0;
  int page_offset_x = 0, page_offset_y = 0;
  int page_extra = 0;
  bool scale_by_percentage = false;
  bool print_job = false;
  std::atomic<int> softproof_config{0};
  std::atomic<int> spooler_job_id{0};
  QString status_file_path;
  std::atomic<int> scaling_percent{0};

  // Window thread: raises the tile's best resolution in the current render list.
  void add_render_request(int image_index, int tile, int dpi);
  // Window thread: empties the other list and makes it the current one.
  void toggle_render_list();
  // Window thread: the current list becomes what the workers see.
  void publish_render_list();
  // Any thread: the list last published (never null).
  std::shared_ptr<const render_list> current_render_list() const;

  // Window thread: the format new pages of files copy (none while the layout is empty).
  void set_first_page_format(const page_format *format);
  bool first_page_format(page_format *out) const;

  // Refine thread: the resolution to render an order at, 0 for none; the revision the
  // tile will carry. order_again tells the window to let the tile be ordered again.
  int checkRenderingDpi(const refine_order &order, int *revision, bool *order_again) const;

  // Window thread: a new page's image joins the image list (its index is given here)
  // and its thumbnail becomes a pixmap; the index.
  int adopt_new_page(page *p);
  // Window thread: the tiles a refine carrier brought move into the image of its index;
  // the carrier is freed. False when no image has that index.
  bool adopt_refined_tile(image *carrier);

 private:
  mutable std::mutex published_mutex;
  std::shared_ptr<const render_list> published;
  bool has_first_format = false;
  page_format first_format;
};

// The window thread's pixmaps of what a worker staged.
void make_pixmaps(image *img);
