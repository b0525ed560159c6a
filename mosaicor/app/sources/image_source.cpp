// The page source interface and the print job's pages.
#include "mosaicor/engine/printjob.h"

#include "mosaicor/app/sources/image_source.h"

#include <QtGlobal>

#include <new>

// Supplies rendered pages and tiles through one interface, with a base class whose operations only
// log and return fixed answers. The print job's source forwards requests to the job and passes the
// job's previews on through a relay that turns each preview request into a page_tile for the
// caller's callback. The receiver hands that tile to get_page_from_callback to obtain a page
// description, and later gives it back through free_pagedata, which releases the preview behind
// it.
imageSource::imageSource() { qDebug("imageSource::imageSource"); }

imageSource::~imageSource() { qDebug("imageSource::~imageSource"); }

// The arguments only decide whether a line is logged; fn is not called, and the answer is 1 either
// way.
int imageSource::create_all_pages(bool hires, page_callback fn, void *user) {
  if (hires || fn || user) qDebug("imageSource::create_all_pages");
  return 1;
}

int imageSource::create_page_tile(int page, int tile, int dpi, page_callback fn, void *user) {
  if (page || tile || dpi || fn || user) qDebug("imageSource_create_page_tile");
  return 1;
}

int imageSource::get_num_pages() {
  qDebug("imageSource::get_num_pages");
  return 1;
}

void imageSource::free_pagedata(void *info) {
  if (info) qDebug("imageSource::free_pagedata");
}

source_page_info *imageSource::get_page_from_callback(page_tile *, int) {
  qDebug("imageSource::get_page_from_callback");
  return nullptr;
}

tile_info *imageSource::get_thumbnailinfo(int) {
  qDebug("imageSource::get_thumbnailinfo");
  return nullptr;
}

// Neither callback is invoked here, so -1 is the caller's only sign that nothing was loaded.
int imageSource::slot_addExternalImage(const QString &, loadimage_callback, errormessage_callback, int, void *) {
  qDebug("imageSource::slot_addExternalImage");
  return -1;
}

int imageSource::slot_open_document(const QString &, loadimage_callback, errormessage_callback, int, pdf_document **,
                                    void *) {
  qDebug("imageSource::slot_open_document");
  return -1;
}

int imageSource::slot_read_pdf_document(int, int, int, int) {
  qDebug("imageSource::slot_read_pdf_document");
  return -1;
}

tile_info tile_info_from_preview(const qvpreview_tile_info &from) {
  tile_info t{};
  // The counts are clamped so that they can serve as loop bounds and indexes into the fixed
  // arrays; a count of -1 becomes 0. The arrays are copied in full, so entries past the counts
  // carry no meaning.
  t.num_levels = qBound(0, from.num_resolutions, MAX_LEVELS);
  for (int i = 0; i < MAX_LEVELS; ++i) t.level_dpi[i] = from.dpi[i];
  t.num_tiles = qBound(0, from.num_tiles, MAX_TILES);
  t.width = from.width;
  t.height = from.height;
  for (int i = 0; i < MAX_TILES; ++i) {
    t.tile_start[i] = from.tile_start[i];
    t.tile_rows[i] = from.tile_height[i];
  }
  return t;
}

namespace {

// The page callback and its user value, carried through the preview cache's callback.
struct relay_call {
  // Lives on the stack of the function that starts the rendering, so it is valid only until that
  // call into the job returns.
  page_callback fn;
  void *user;
};

// The cache's record stays the cache's: a description is made from a copy of it, so
// the receiver's answer only says whether to go on.
int relay_preview(int page, int progress, void *user, qvpreview_request *request) {
  relay_call *call = static_cast<relay_call *>(user);
  // The tile is local, so the pointer the receiver gets is good only during the callback.
  page_tile tile{};
  if (request) {
    tile.tile = request->tile;
    tile.dpi = request->dpi;
    tile.request = request;
  }
  // Without a request there is nothing to fetch, and the receiver gets a null tile along with the
  // page and progress.
  int answer = call->fn(page, progress, call->user, request ? &tile : nullptr);
  // A positive answer becomes 0, while 0 and negative answers go back unchanged: 1 gives 0, -1
  // stays -1.
  return answer > 0 ? 0 : answer;
}

}  // namespace

// The tile description is copied once, here; later changes in the job's own description are not
// picked up.
printjobSource::printjobSource(printjob *job_) : job(job_), has_tiles(false), tiles{} {
  qvpreview_tile_info *from = job ? job->get_tile_info() : nullptr;
  if (from) {
    tiles = tile_info_from_preview(*from);
    has_tiles = true;
  }
}

printjobSource::~printjobSource() { qDebug("deleted printJobSource!"); }

int printjobSource::create_all_pages(bool hires, page_callback fn, void *user) {
  if (!job) return 0;
  if (!has_tiles || tiles.num_levels < 1) return -1;
  // High resolution takes the last level, otherwise the first: with 3 levels that is level_dpi[2]
  // or level_dpi[0]. The check above keeps the index from becoming -1.
  int dpi = hires ? tiles.level_dpi[tiles.num_levels - 1] : tiles.level_dpi[0];
  relay_call call{fn, user};
  return job->create_all_previews(dpi, relay_preview, &call);
}

int printjobSource::create_page_tile(int page, int tile, int dpi, page_callback fn, void *user) {
  if (!job) return -1;
  relay_call call{fn, user};
  return job->create_page_preview(page, tile, dpi, relay_preview, &call);
}

int printjobSource::get_num_pages() {
  qDebug("prntJob:get_numPages");
  return job ? job->get_num_pages() : 0;
}

void printjobSource::free_pagedata(void *info) {
  source_page_info *sp = static_cast<source_page_info *>(info);
  if (!sp) return;
  // The preview goes back to the job that made it. sp->bits points into that image, so the pixels
  // must not be used after this call.
  if (job && sp->preview) job->free_preview(static_cast<qvpreview_image *>(sp->preview));
  delete sp;
}

source_page_info *printjobSource::get_page_from_callback(page_tile *tile, int page) {
  if (!job || !tile || !tile->request) return nullptr;
  // get_preview consumes its request, and the one in the tile belongs to the cache, so it is given
  // a copy.
  qvpreview_request *copy = new (std::nothrow) qvpreview_request(*tile->request);
  if (!copy) return nullptr;
  qvpreview_image *img = job->get_preview(copy, copy->dpi);  // consumes the copy
  if (!img) return nullptr;
  source_page_info *sp = new (std::nothrow) source_page_info();
  if (!sp) {
    // No record exists yet that free_pagedata could release, so the image is given back directly.
    job->free_preview(img);
    return nullptr;
  }
  sp->dpi = img->dpi;
  sp->width = img->width;
  sp->height = img->height;
  sp->rendered_height = img->rendered_height;
  sp->bits_per_pixel = img->bpp;
  sp->bytes_per_line = img->bytes_per_line;
  // The pixels are borrowed from the image, not copied.
  sp->bits = img->display;
  sp->revision = img->softproof;
  sp->num_tiles = img->num_tiles;
  sp->tile_height = img->height;
  sp->is_level = img->tiled != 0;
  sp->tile = img->tiled ? img->tile : 0;
  sp->tile_start = img->first_row;
  sp->page_height = img->page_height;
  sp->tile_record = tile;
  sp->colour_flags = img->color_content;
  sp->page_number = page;
  // Keeps the image reachable for free_pagedata, which needs it to release the preview.
  sp->preview = img;
  return sp;
}

// The same description serves every page. The pointer refers to a member, so it stays valid only
// as long as this source and must not be freed.
tile_info *printjobSource::get_thumbnailinfo(int) { return has_tiles ? &tiles : nullptr; }
