// The worker tests' stand-ins.
#include "worker_fixture.h"

#include <QApplication>
#include <QTest>

#include <cstdlib>
#include <cstring>

void ensure_application() {
  static QApplication *app = [] {
    // Qt picks its platform plugin while the application is constructed, so the variable has to be
    // set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so these must live as long as it does.
    static int argc = 1;
    static char name[] = "worker_tests";
    static char *argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  (void)app;
}

// Running events is what delivers signals queued from the worker threads; a plain sleep would
// never see them. The result is false when the time ran out.
bool wait_for(const std::function<bool()> &done, int ms) { return QTest::qWaitFor(done, ms); }

// Page 2, level 1, tile 1 gives blue 45, green 70 and red 17, so 0xFF11462D. The masks make
// colours repeat: pages 64 apart share a blue, tiles 16 apart a red.
unsigned fake_bar_colour(int page, int level, int tile) {
  unsigned b = (page * 20 + 5) & 0xFF, g = (level * 60 + 10) & 0xFF, r = (16 * tile + 1) & 0xFF;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

qvpreview_tile_info fake_a4_tiles() {
  qvpreview_tile_info t{};
  t.num_resolutions = 3;
  t.dpi[0] = 10;
  t.dpi[1] = 20;
  t.dpi[2] = 40;
  t.num_tiles = 2;
  // Size, starts and heights are pixels at the highest level, 40 dpi. The tiles meet without a
  // gap: 236 + 232 = 468. At 10 dpi they still add up, 59 + 58 = 117.
  t.width = 331;
  t.height = 468;
  t.tile_start[0] = 0;
  t.tile_height[0] = 236;
  t.tile_start[1] = 236;
  t.tile_height[1] = 232;
  return t;
}

fake_preview_cache::fake_preview_cache(int pages_, const qvpreview_tile_info &tiles, int colour_warning)
    : pages(pages_), warning(colour_warning), info(tiles) {}

// Only an exact match counts; the callers turn -1 into an error code or a null image.
int fake_preview_cache::level_of(int dpi) const {
  for (int i = 0; i < info.num_resolutions; ++i)
    if (info.dpi[i] == dpi) return i;
  return -1;
}

int fake_preview_cache::create_all_previews(int dpi, qvpreview_callback callback, void *user) {
  {
    // The lock ends before the callbacks run, so a callback may use the cache again without
    // blocking itself.
    std::lock_guard<std::mutex> hold(m);
    all_asked.push_back(dpi);
  }
  if (level_of(dpi) < 0) return -5;
  for (int p = 0; p < pages; ++p) {
    // Each page is announced twice: this question without a request, then the finished one. Two
    // pages make four calls.
    if (callback(p, -1, user, nullptr) < 0) return RES_USER_ABORT;
    qvpreview_request *q = new qvpreview_request();
    q->page = p;
    q->tile = -1;
    q->dpi = dpi;
    int answer = callback(p, 100, user, q);
    // A positive answer means the callback keeps the request; otherwise it still belongs to the
    // cache and is freed here, also before an abort.
    if (answer <= 0) delete q;
    if (answer < 0) return RES_USER_ABORT;
  }
  return 0;
}

int fake_preview_cache::create_preview(int page, int tile, int dpi, qvpreview_callback callback, void *user) {
  {
    std::lock_guard<std::mutex> hold(m);
    tiles_asked.push_back({page, tile, dpi});
  }
  if (level_of(dpi) < 0 || page < 0 || page >= pages) return -5;
  qvpreview_request *q = new qvpreview_request();
  q->page = page;
  q->tile = tile;
  q->dpi = dpi;
  if (callback(page, 100, user, q) <= 0) delete q;
  return 0;
}

qvpreview_image *fake_preview_cache::get_preview(qvpreview_request *request, int dpi) {
  int level = level_of(dpi);
  // The request is used up by this call, so its fields are copied out before the delete, which
  // happens even for an unknown dpi.
  int page = request->page, tile = request->tile;
  delete request;
  if (level < 0) return nullptr;
  // The scale down from the highest level: at 10 dpi k is 4, so tile 1 has 232 / 4 = 58 rows
  // starting at row 59 of 117.
  int k = info.dpi[info.num_resolutions - 1] / dpi;
  int width = info.width / k, page_height = info.height / k;
  int height = page_height, first_row = 0;
  if (tile >= 0) {
    height = info.tile_height[tile] / k;
    first_row = info.tile_start[tile] / k;
  }
  int bpl = 4 * width;
  // Struct and pixels share one block. The extra row leaves room for print, which starts one row
  // after display and can still span height rows.
  auto *img = static_cast<qvpreview_image *>(calloc(1, sizeof(qvpreview_image) + size_t(bpl) * (height + 1)));
  img->dpi = dpi;
  img->width = width;
  img->height = height;
  img->rendered_height = height;
  img->bpp = 32;
  img->bytes_per_line = bpl;
  img->color_content = 2;
  img->display = reinterpret_cast<uint8_t *>(img + 1);
  img->print = img->display + bpl;
  img->softproof = revision;
  img->tiled = tile >= 0;
  img->num_tiles = info.num_tiles;
  img->tile = tile < 0 ? 0 : tile;
  img->first_row = first_row;
  img->page_height = page_height;
  unsigned colour = fake_bar_colour(page, level, tile < 0 ? 0 : tile);
  auto *px = reinterpret_cast<uint32_t *>(img->display);
  for (int i = 0; i < width * height; ++i) px[i] = colour;
  return img;
}

std::vector<fake_preview_cache::call> fake_preview_cache::tile_calls() {
  std::lock_guard<std::mutex> hold(m);
  return tiles_asked;
}

std::vector<int> fake_preview_cache::all_calls() {
  std::lock_guard<std::mutex> hold(m);
  return all_asked;
}

// ---------------------------------------------------------------- file source

fake_file_source::fake_file_source(int id) : source_id(id), tiles{} {
  tiles.num_levels = 2;
  tiles.level_dpi[0] = 50;
  tiles.level_dpi[1] = 100;
  tiles.num_tiles = 1;
  tiles.width = 60;
  tiles.height = 40;
  tiles.tile_rows[0] = 40;
}

fake_file_source::~fake_file_source() = default;

int fake_file_source::add(const fake_file &file) {
  std::lock_guard<std::mutex> hold(list_mutex);
  files.push_back(file);
  return int(files.size()) - 1;
}

std::vector<void *> fake_file_source::registrants() {
  std::lock_guard<std::mutex> hold(list_mutex);
  return registered;
}

// The file is copied out under the lock and the callback runs without it, because
// get_page_from_callback takes the same non-recursive mutex.
int fake_file_source::deliver(int index, page_callback fn, void *user) {
  fake_file f;
  {
    std::lock_guard<std::mutex> hold(list_mutex);
    f = files[size_t(index)];
  }
  QImage picture(f.pixel_width, f.pixel_height, QImage::Format_ARGB32);
  picture.fill(QColor(0, 0, 200));
  // The tile and its picture live on this stack frame, so the callback must copy what it wants to
  // keep.
  page_tile t{&picture, 0, index, tiles.level_dpi[0], 0, f.mode_flags, nullptr};
  return fn(page_code_make(source_id, index), 100, user, &t);
}

int fake_file_source::create_all_pages(bool, page_callback fn, void *user) {
  size_t count;
  {
    std::lock_guard<std::mutex> hold(list_mutex);
    // A later registrant replaces the earlier one for new files. Registering and counting under
    // one lock means a file added meanwhile reaches this registrant exactly once.
    registered_fn = fn;
    registered_user = user;
    registered.push_back(user);
    count = files.size();
  }
  for (size_t i = 0; i < count; ++i) deliver(int(i), fn, user);
  return source_id == SOURCE_PDF ? 1 : 0;
}

int fake_file_source::create_page_tile(int page, int, int, page_callback fn, void *user) { return deliver(page, fn, user); }

int fake_file_source::get_num_pages() {
  std::lock_guard<std::mutex> hold(list_mutex);
  return int(files.size());
}

void fake_file_source::free_pagedata(void *info) { delete static_cast<source_page_info *>(info); }

source_page_info *fake_file_source::get_page_from_callback(page_tile *tile, int page) {
  fake_file f;
  {
    std::lock_guard<std::mutex> hold(list_mutex);
    if (page < 0 || page >= int(files.size())) return nullptr;
    f = files[size_t(page)];
  }
  auto *sp = new source_page_info();
  sp->dpi = tile->dpi;
  sp->width = tile->image->width();
  sp->height = sp->rendered_height = sp->tile_height = tile->image->height();
  sp->bytes_per_line = tile->image->bytesPerLine();
  // The bits point into the tile's image and are not copied, so they are good only as long as that
  // image.
  sp->bits = tile->image->constBits();
  sp->is_level = tile->level != 0;
  sp->tile = tile->tile;
  sp->page_height = sp->height;
  sp->tile_record = tile;
  sp->name = f.path;
  sp->profile = QStringLiteral("default");
  sp->file_width = f.pixel_width;
  sp->file_height = f.pixel_height;
  sp->width_100 = f.width_100;
  sp->height_100 = f.height_100;
  sp->file_width_100 = f.file_width_100;
  sp->file_height_100 = f.file_height_100;
  sp->mode_flags = tile->flags;
  sp->page_number = source_id == SOURCE_IMAGES ? 1 : page;
  return sp;
}

tile_info *fake_file_source::get_thumbnailinfo(int) { return &tiles; }

int fake_file_source::slot_addExternalImage(const QString &path, loadimage_callback progress, errormessage_callback,
                                            int modeflags, void *user) {
  // A refusal comes before the list changes, so the page count stays as it was.
  if (path.endsWith(QStringLiteral(".bad"))) return -1233;
  if (progress) progress(path, 0, user);
  fake_file f;
  f.path = path;
  f.mode_flags = modeflags;
  page_callback fn;
  void *target;
  int index;
  {
    std::lock_guard<std::mutex> hold(list_mutex);
    files.push_back(f);
    index = int(files.size()) - 1;
    fn = registered_fn;
    target = registered_user;
  }
  // With nobody registered yet the file is only listed, and a later create_all_pages delivers it.
  if (fn) deliver(index, fn, target);
  if (progress) progress(path, 101, user);
  return 0;
}

void fill_a4_document(docstate *doc, const std::atomic<int> *orientation) {
  doc->orientation = orientation;
  // Lengths are thousandths of an inch: 8268 is 8.268 inches, and two margins of 200 leave an
  // object 7868 wide.
  doc->paper_width = 8268;
  doc->paper_height = 11693;
  doc->margin_top = doc->margin_left = doc->margin_right = doc->margin_bottom = 200;
  doc->object_width = 8268 - 400;
  doc->object_height = 11693 - 400;
  doc->object_x = 200;
  doc->object_y = 200;
  doc->thumbnail_width = 100;
  doc->page_offset_x = 0;
  doc->page_offset_y = 0;
}

// Qt's font database starts fontconfig, whose caches live until the process ends.
extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

#include "tools/testsupport/qt_tsan_suppressions.h"
