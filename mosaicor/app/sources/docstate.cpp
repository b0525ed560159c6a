// The document state shared with the worker threads, the page code and the layout
// records' helpers.
#include "mosaicor/app/sources/docstate.h"

#include <QtGlobal>

#include <algorithm>

// Puts the source into flag bits above the index: image 5 becomes PAGE_CODE_IMAGES | 5, while a
// print-job page is its bare index. A negative index, one too large for the mask or an unknown
// source gives -1.
int page_code_make(int source_id, int index) {
  if (index < 0) return -1;
  if (source_id == SOURCE_PRINTJOB) return index;
  if (index > PAGE_CODE_INDEX_MASK) return -1;
  if (source_id == SOURCE_IMAGES) return PAGE_CODE_IMAGES | index;
  if (source_id == SOURCE_PDF) return PAGE_CODE_PDF | index;
  return -1;
}

// Reverses page_code_make. On false, for a negative code or one with both flag bits set, the
// outputs are left untouched.
bool page_code_decode(int code, int *source_id, int *page) {
  if (code < 0) return false;
  int bits = code & (PAGE_CODE_IMAGES | PAGE_CODE_PDF);
  if (bits == (PAGE_CODE_IMAGES | PAGE_CODE_PDF)) return false;
  if (bits == 0) {
    *source_id = SOURCE_PRINTJOB;
    *page = code;
  } else {
    *source_id = bits == PAGE_CODE_IMAGES ? SOURCE_IMAGES : SOURCE_PDF;
    *page = code & PAGE_CODE_INDEX_MASK;
  }
  return true;
}

// Scales the tile's rows by the whole-number ratio of the top level to this one: 480 rows at a top
// level of 296 dpi are 480 / 4 = 120 rows at 74 dpi. Unused tiles and bad arguments give 0.
int tile_rows_at_level(const tile_info &info, int tile, int level) {
  if (tile < 0 || tile >= MAX_TILES || level < 0 || level >= info.num_levels || info.num_levels < 1) return 0;
  int top = info.level_dpi[info.num_levels - 1], dpi = info.level_dpi[level];
  if (dpi <= 0 || top <= 0) return 0;
  int ratio = top / dpi;
  return ratio > 0 ? info.tile_rows[tile] / ratio : 0;
}

page::~page() { qDeleteAll(objects); }

// Scales the object to its page in proportion and centres it. With margins of 25 on an 850 x 1100
// sheet the area is 800 x 1050, so a 400 x 300 object grows by min(2, 3.5) to 800 x 600 and lands
// at x 25, y 250. PDF pages ignore the margins. With keep_size an object that already fits is only
// centred.
void fitImageToPage(pageobject *object, bool keep_size, int flags) {
  (void)flags;
  page *p = object->pg;
  if (!p || object->width <= 0 || object->height <= 0) return;
  bool pdf = object->img && object->img->source_id == SOURCE_PDF;
  double left = pdf ? 0 : p->left, top = pdf ? 0 : p->top;
  double area_w = p->width - (pdf ? 0 : p->left + p->right);
  double area_h = p->height - (pdf ? 0 : p->top + p->bottom);
  double fit_w = area_w, fit_h = area_h;
  // The percentage is an offset from 100, so -10 gives a factor of 0.9. It changes the size to
  // fit, while centring below still uses the unscaled area.
  if (p->scale_by_percentage && p->doc) {
    double k = (p->doc->scaling_percent + 100) / 100.0;
    fit_w *= k;
    fit_h *= k;
  }
  if (fit_w <= 0 || fit_h <= 0) return;
  if (!(keep_size && object->width <= fit_w && object->height <= fit_h)) {
    double s = std::min(fit_w / object->width, fit_h / object->height);
    object->width *= s;
    object->height *= s;
  }
  object->x = left + (area_w - object->width) / 2;
  object->y = top + (area_h - object->height) / 2;
  object->placed_x = object->x;
  object->placed_y = object->y;
  object->placed_width = object->width;
  object->placed_height = object->height;
}

docstate::docstate() : published(std::make_shared<const render_list>()) {}

// Deleting a page deletes its objects too. The sources are not freed here.
docstate::~docstate() {
  qDeleteAll(pages);
  qDeleteAll(images);
}

// Keeps one entry per image and only ever raises a tile's value, so a later request for a lower
// resolution cannot undo a higher one.
void docstate::add_render_request(int image_index, int tile, int dpi) {
  if (tile < 0 || tile >= MAX_TILES) return;
  render_list &list = render_lists[render_flag & 1];
  auto it = std::find_if(list.begin(), list.end(), [&](const renderinfo &r) { return r.index == image_index; });
  if (it == list.end()) {
    renderinfo r;
    r.index = image_index;
    list.push_back(r);
    it = list.end() - 1;
  }
  it->dpi[tile] = std::max(it->dpi[tile], dpi);
  publish_render_list();
}

void docstate::toggle_render_list() {
  render_flag ^= 1;
  render_lists[render_flag & 1].clear();
  publish_render_list();
}

void docstate::publish_render_list() {
  // the workers read a copy that never changes; the next one replaces it whole
  auto snapshot = std::make_shared<const render_list>(render_lists[render_flag & 1]);
  // The copy is made before the lock is taken, so readers wait only for a pointer swap. A worker
  // that still holds the previous list keeps it alive through its own shared_ptr.
  std::lock_guard<std::mutex> hold(published_mutex);
  published = std::move(snapshot);
}

std::shared_ptr<const render_list> docstate::current_render_list() const {
  std::lock_guard<std::mutex> hold(published_mutex);
  return published;
}

void docstate::set_first_page_format(const page_format *format) {
  std::lock_guard<std::mutex> hold(published_mutex);
  has_first_format = format != nullptr;
  if (format) first_format = *format;
}

bool docstate::first_page_format(page_format *out) const {
  std::lock_guard<std::mutex> hold(published_mutex);
  if (has_first_format) *out = first_format;
  return has_first_format;
}

// Looks the order's image up in the published list. A higher resolution wanted than the tile has
// wins first, then an outdated soft proof at the wanted resolution; otherwise there is nothing to
// render and 0 is returned.
int docstate::checkRenderingDpi(const refine_order &order, int *revision, bool *order_again) const {
  *order_again = false;
  auto list = current_render_list();
  int sp_on = softproof_on.load();
  int sp_rev = softproof_revision.load();
  // Bit 0x8000 marks a tile rendered with soft proofing and the low 15 bits carry the revision:
  // revision 3 gives 0x8003, and proofing switched off gives 0.
  auto new_revision = [&] { return sp_on ? ((sp_rev & 0x7FFF) | 0x8000) : 0; };
  if (order.tile >= 0 && order.tile < MAX_TILES) {
    for (const renderinfo &r : *list) {
      if (r.index != order.image_index) continue;
      int best = r.dpi[order.tile];
      if (best <= 0) break;
      if (best > order.tile_dpi) {
        *revision = new_revision();
        return best;
      }
      // With proofing on, a tile of 0x8002 is stale once the revision is 3. With it off, a tile
      // that carries any revision is stale.
      bool stale = sp_on ? (order.tile_revision & 0x7FFF) < sp_rev : order.tile_revision != 0;
      if (stale) {
        *revision = new_revision();
        return best;
      }
      break;
    }
  }
  if (order.resolution >= order.tile_ordered) *order_again = true;
  return 0;
}

// Belongs in the window's thread because QPixmap does. Staged images are cleared once converted,
// so a second call does nothing.
void make_pixmaps(image *img) {
  if (!img->staged_thumbnail.isNull()) {
    img->thumbnail = QPixmap::fromImage(img->staged_thumbnail);
    img->staged_thumbnail = QImage();
  }
  for (image_tile &t : img->tiles) {
    if (t.staged.isNull()) continue;
    t.pixmap = QPixmap::fromImage(t.staged);
    t.staged = QImage();
  }
}

// Takes the image of the first object only, and does not add the page to the page list. On -1 the
// page is left unchanged.
int docstate::adopt_new_page(page *p) {
  if (!p || p->objects.isEmpty() || !p->objects.first()->img) return -1;
  image *img = p->objects.first()->img;
  p->doc = this;
  make_pixmaps(img);
  img->index = images.size();
  images.append(img);
  return img->index;
}

// Takes ownership of the carrier and frees it on failure as well, so the caller must not use it
// afterwards.
bool docstate::adopt_refined_tile(image *carrier) {
  if (!carrier) return false;
  int i = carrier->index;
  if (i < 0 || i >= images.size()) {
    qWarning("refined tile for image %d, which does not exist", i);
    delete carrier;
    return false;
  }
  image *target = images[i];
  qDebug("GOT NEW REFINEIMAGETILE - softproof_id=%d (sp enabled:%d page:%d / tile:%d)", carrier->softproof_revision,
         carrier->softproof_flag ? 1 : 0, i, carrier->tile_count);
  target->tile_count = carrier->tile_count;
  for (int t = 0; t < MAX_TILES; ++t) {
    image_tile &from = carrier->tiles[t];
    // The carrier fills only the tiles it rendered; the others keep their pictures in the target.
    if (from.staged.isNull() && from.pixmap.isNull()) continue;
    image_tile &to = target->tiles[t];
    to.pixmap = from.pixmap.isNull() ? QPixmap::fromImage(from.staged) : from.pixmap;
    to.dpi = from.dpi;
    to.revision = (from.revision & 0x8000) ? from.revision : 0;
    // An order for more than was delivered stays open: ordered 296 with 148 delivered is kept.
    if (to.ordered <= from.dpi) to.ordered = 0;
    to.tile_height = from.tile_height;
  }
  if (carrier->thumbnail_width > target->thumbnail_width) {
    target->thumbnail_width = carrier->thumbnail_width;
    target->thumbnail_height = carrier->thumbnail_height;
    target->x_resolution = carrier->x_resolution;
    target->y_resolution = carrier->y_resolution;
  }
  target->softproof_revision = carrier->softproof_revision;
  delete carrier;
  return true;
}
