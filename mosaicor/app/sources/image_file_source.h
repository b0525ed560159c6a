// The page source of image files: TIFF, JPEG and whatever Qt's image reader takes. Each
// added image is copied once into a tiled TIFF of the cache folder while its thumbnail is
// drawn; tiles of every level are read from that copy.
#pragma once

#include <QImage>
#include <QMutex>
#include <QString>

#include <lcms2.h>

#include <memory>
#include <mutex>
#include <vector>

#include "mosaicor/app/sources/image_routines.h"
#include "mosaicor/app/sources/image_source.h"

class QImageReader;

struct imagefile_entry {
  ~imagefile_entry();
  QString path;
  QString name;
  int32_t page_number = 1;
  int32_t width = 0, height = 0;
  int32_t full_width = 0, full_height = 0;
  int32_t file_width = 0, file_height = 0;
  double margin_top = 0, margin_left = 0, margin_bottom = 0, margin_right = 0;
  int32_t orientation = 1;
  int32_t extra_samples = 0;
  bool has_alpha = false, premultiplied = false;
  int32_t band_rows = 0;
  int32_t samples_per_pixel = 4;
  int32_t bytes_per_sample = 1;
  int32_t tile_width = 0, tile_height = 0;
  int32_t top_width = 0, top_height = 0;
  double width_100 = 0, height_100 = 0;
  double file_width_100 = 0, file_height_100 = 0;
  double dpi = 0;
  int32_t tile_start[MAX_TILES] = {}, tile_rows[MAX_TILES] = {};
  tile_info tiles{};
  TIFF *tiff = nullptr;
  tiff_error_sink tiff_errors;
  bool cmyk = false;
  std::unique_ptr<jpeg_reader> jpeg;
  QImage *thumbnail = nullptr;
  // handed to a page callback; until then the flags the load asked for wait with it
  bool announced = false;
  int32_t pending_flags = 0;
  int32_t kind = 0;  // 0 Qt's reader, 1 TIFF, 2 JPEG, 4 PDF page
  std::vector<uint8_t> icc;
  QString profile_description;
  cmsHTRANSFORM transform = nullptr;
  bool default_profile = false;
  pdf_document *document = nullptr;
};

// The kinds of image file.
enum { IMAGE_KIND_QT = 0, IMAGE_KIND_TIFF = 1, IMAGE_KIND_JPEG = 2, IMAGE_KIND_PDF = 4 };

// The reader a file needs: by its first bytes, else by its suffix in any case.
int image_kind_of(const QString &path);

// A new file in folder named after path's base name (its "_NNN" dropped) with "_NNN.ext",
// created exclusively so that no two loaders get one name; the first free number from 0 on,
// past 999 when needed. Empty when nothing can be created. With fd the open descriptor is
// handed out, else closed.
QString unique_cache_path(const QString &folder, const QString &path, const char *extension, int *fd = nullptr);

class gfxFileSource : public imageSource {
 public:
  explicit gfxFileSource(const char *cache_folder);
  ~gfxFileSource() override;

  int create_all_pages(bool hires, page_callback fn, void *user) override;
  int create_page_tile(int page, int tile, int dpi, page_callback fn, void *user) override;
  int get_num_pages() override;
  void free_pagedata(void *info) override;
  source_page_info *get_page_from_callback(page_tile *tile, int page) override;
  tile_info *get_thumbnailinfo(int page) override;
  int slot_addExternalImage(const QString &path, loadimage_callback progress, errormessage_callback error,
                            int modeflags, void *user) override;

  // a new entry for the file, or for a page of a document; its index goes to *index
  int addImage(const QString &path, pdf_document *document, bool notify, int page_number, int mode,
               int *index = nullptr);
  virtual int load_image(imagefile_entry *entry, int page_number);
  int compute_preview_levels(imagefile_entry *entry, int w, int h);
  int loadImageTile(int index, int tile, int dpi, page_tile **out);
  virtual int render_page_to_buffer(imagefile_entry *, uint8_t *, int, int, int, int, int, bool) { return 0; }
  // a document page's thumbnail, its lowest level drawn whole
  int render_pdf_thumbnail(imagefile_entry *entry, bool notify);
  // callers hold the mutex
  void set_cmyk_profile(const QString &path);
  cmsHTRANSFORM create_image_transform(imagefile_entry *entry, bool make);
  int copy_image_to_tiff(imagefile_entry *entry, bool notify);
  QString unique_cache_path(const QString &path, const char *extension, int *fd = nullptr);

  // the default CMYK profile: the owner sets the path under the mutex and raises the flag
  QMutex mutex;
  QString cmyk_profile_path;
  bool profile_changed = false;

  imagefile_entry *entry_at(int index);
  int open_handles() const { return int(open_tiffs.size()); }

 protected:
  // the callbacks of the last document slot and of the last create_all_pages; loads and
  // page announcements may run on different threads
  struct source_callbacks {
    loadimage_callback progress = nullptr;
    errormessage_callback error = nullptr;
    void *user = nullptr;
    page_callback page = nullptr;
    void *page_user = nullptr;
  };
  source_callbacks callbacks();
  void set_load_callbacks(loadimage_callback progress, errormessage_callback error, void *user);
  void set_page_callback(page_callback fn, void *user);
  // the number of entries, whatever get_num_pages reports
  int entry_count();
  // announces entry index once through the page callback, with the thumbnail or a
  // whole-page tile and the flags ORed into the tile's: 0 and the callback's answer in
  // *answer, or the tile's error. Without a callback yet the entry waits with its flags
  // for the next create_all_pages.
  int announce_entry(int index, int flags, int *answer);

  int source_id = SOURCE_IMAGES;
  std::vector<imagefile_entry *> images;
  cmsHTRANSFORM default_cmyk = nullptr, default_cmyka = nullptr;
  QString cache_folder;

 private:
  int load_tiff(imagefile_entry *e);
  int load_jpeg(imagefile_entry *e);
  int load_qt(imagefile_entry *e);
  TIFF *open_cached(imagefile_entry *e);
  void close_cached(imagefile_entry *e);
  // what one announcement of an entry is made with
  struct announcement {
    page_callback fn = nullptr;
    void *user = nullptr;
    int flags = 0;
    page_tile *tile = nullptr;  // the entry's thumbnail, or none
  };
  // takes entry index for its one announcement through the registered page callback
  // (waiting_only: only an entry waiting for a callback, with its own flags); false when it
  // was announced already or no callback is registered yet
  bool claim_entry(int index, int flags, bool waiting_only, announcement *out);
  int announce_claimed(int index, announcement &a, int *answer);
  source_callbacks stored;
  // the cache TIFFs open at present, the latest used last
  std::vector<imagefile_entry *> open_tiffs;
  // tile reads share the handles above
  std::mutex read_mutex;
};
