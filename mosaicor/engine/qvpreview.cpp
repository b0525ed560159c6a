// The preview cache: renderings, tiles, records and reading back.
#include "mosaicor/engine/qvpreview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/config/icc.h"
#include "core/os/core.h"
#include "core/os/files.h"
#include "core/os/logfmt.h"
#include "mosaicor/engine/qvfilter.h"
#include "mosaicor/engine/render.h"

// One free is enough: read_thumbnail_from_file allocates the header and both pixel areas as a
// single block, and display and print point into it.
void qvpreview_free_image(qvpreview_image *image) { free(image); }

// One resolution of a rendering in progress.
struct qvpreview_class::target {
  int dpi = 0;
  int index = 0;  // into files
  int fd = -1;
  int64_t end = 0;  // the file's current end
  // The page being rendered. It is filled here without the lock and becomes visible to other
  // threads when copy_preview_thumbnail_critical stores it.
  qvpreview_page record{};
  uint8_t *buffer = nullptr;  // the tile's pixels at this resolution
  int tile_start_rows[QVPREVIEW_MAX_TILES] = {};
};

namespace {

// Text that is too long is cut to fit and still terminated; a null source gives an empty string.
void copy_text(char *dst, size_t size, const char *src) {
  snprintf(dst, size, "%s", src ? src : "");
}

// A preview file of the cache's private folder: made exclusively at its first rendering,
// emptied at a later one, never through a link.
int open_for_writing(const char *name) {
  int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // An existing file is the one error that leads to a second try; other errors return -1.
  // Truncation matters because a new rendering counts its tile offsets from 0. O_CLOEXEC on both
  // opens keeps the descriptor out of programs started later.
  if (fd < 0 && errno == EEXIST) fd = open(name, O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  return fd;
}

// Goes on after a short write and repeats an interrupted one, so true means that all bytes were
// accepted. A size of 0 succeeds at once.
bool write_all(int fd, const uint8_t *data, size_t size) {
  while (size) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Links a rendering with its stream reader: render_pages sets page, ask_cancel sets cancelled, and
// the hook reads the flag. It lives on the stack of render_pages, so the reader has to be closed
// before that returns.
struct cancel_block {
  qvpreview_callback callback;
  void *user;
  int cancelled;
  int page;
};

// Asked by the stream reader: the flag that the once-per-tile question set.
int qvpreview_cancel_hook(void *user) {
  // Answers -1 to stop and 1 to go on, without calling the user's callback. A missing block counts
  // as go on.
  cancel_block *b = static_cast<cancel_block *>(user);
  return b && b->cancelled ? -1 : 1;
}

// The question itself, once per tile.
bool ask_cancel(cancel_block *b) {
  // Without a callback nobody can cancel. A progress of -1 with a null request marks the call as a
  // question, in contrast to the 100 and the filled request of a finished page. Once set, the flag
  // is not taken back.
  if (!b->callback) return false;
  if (b->callback(b->page, -1, b->user, nullptr) < 0) b->cancelled = 1;
  return b->cancelled != 0;
}

}  // namespace

// Sets up a usable object without operating system handles: one resolution of 30 dpi, one tile and
// a tone table that changes nothing. The locks stay null until init(), which get_num_pages and
// get_color_warning allow for.
qvpreview_class::qvpreview_class()
    : source(strdup("")), doc_width(0), doc_height(0), scale_x(1000), scale_y(1000), page_count(0), color_warning(0),
      base_dpi(30), max_dpi(240), renderings(0), first_lock(nullptr), second_lock(nullptr),
      page_rendered_event(nullptr), grey(0), kcmy(0), rgb_stream(0), table_grid(0), table_entries(0), proof_grid(0),
      proof_on(0), proof_no_black_scaling(0), proof_paper_white(0), proof_revision(0), rgb_profile(nullptr),
      display(nullptr), inited(0) {
  base_name[0] = 0;
  folder[0] = 0;
  for (int i = 0; i < 256; ++i) tone[i] = static_cast<uint8_t>(i);
  memset(&tiles, 0, sizeof tiles);
  tiles.num_resolutions = 1;
  tiles.dpi[0] = 30;
  tiles.num_tiles = 1;
}

// close() leaves the source path alone, so it is freed separately here.
qvpreview_class::~qvpreview_class() {
  close();
  free(source);
}

// Returns at the first failure and leaves what exists so far, folder or locks, for close(), which
// tests each handle before releasing it. The inited flag is set last, when folder, locks and event
// all exist.
int qvpreview_class::init() {
  char temp[OS_PATH_SIZE];
  if (get_private_temp_directory(temp) != 0) {
    g_os->errormessage("qvpreview::init: no private temporary folder");
    return RES_BAD_DATA;
  }
  // a folder of this cache alone: its file names are known, so no one else may enter
  std::string dir = std::string(temp) + (temp[0] && temp[strlen(temp) - 1] == OS_PATH_SEP ? "" : OS_PATH_SEP_STR) +
                    "orvpreview_XXXXXX";
  // mkdtemp replaces the X characters in the buffer it is given, hence a writable copy with its
  // own terminating zero.
  std::vector<char> made(dir.begin(), dir.end());
  made.push_back(0);
  if (!mkdtemp(made.data())) {
    g_os->errormessage("qvpreview::init: could not create the preview folder");
    return RES_BAD_DATA;
  }
  copy_text(folder, sizeof folder, made.data());
  // The name has to end in the four characters ".tmp", which alloc_preview_file cuts off before it
  // adds the resolution.
  orv_format(base_name, sizeof base_name, "%s%sorvantis%d_0.tmp", folder, OS_PATH_SEP_STR, static_cast<int>(getpid()));
  first_lock = g_os->new_critical_section();
  second_lock = g_os->new_critical_section();
  if (!first_lock || !second_lock) {
    g_os->errormessage("qvpreview::init: could not initialize critical section");
    return RES_BAD_DATA;
  }
  page_rendered_event = g_os->create_event();
  if (!page_rendered_event) {
    g_os->errormessage("qvpreview::init: could not create page_rendered_event");
    return RES_BAD_DATA;
  }
  inited = 1;
  return 0;
}

void qvpreview_class::set_source(const char *path) {
  // Copied before the old path is freed, so the current source may be passed in again, and a
  // failed allocation keeps the old path.
  char *p = strdup(path ? path : "");
  if (!p) return;
  free(source);
  source = p;
}

// Width and height are in thousandths of an inch, since length * dpi / 1000 gives pixels. Each
// change works out resolutions and tiles anew, but leaves previews already in files as they are.
int qvpreview_class::set_page_size(int32_t width, int32_t height) {
  doc_width = width;
  doc_height = height;
  return initialize_dpi_and_tiles();
}

// Chooses the base and the largest resolution and the tile count from the page size, so that large
// pages get coarser previews and more tiles. The limits are in pixels.
int qvpreview_class::initialize_dpi_and_tiles() {
  base_dpi = 30;
  max_dpi = 240;
  int num = 1;
  int64_t w = doc_width, h = doc_height;
  // Pixels of the page at 30 dpi, both sides rounded: 8500 x 11000 gives 255 x 330 = 84150, far
  // below the limit, so base 30 and maximum 240 stay.
  int64_t p = static_cast<int64_t>(h * 30 / 1000.0 + 0.5) * static_cast<int64_t>(w * 30 / 1000.0 + 0.5);
  if (p >= 20000001) {
    int64_t d = p / 200000;
    // The base falls as the pixel count grows: 40000000 pixels give d = 200, base 15 and maximum
    // 120. From d = 3001 on the division yields 0, and 1 is used instead.
    base_dpi = static_cast<int32_t>(3000 / d);
    if (base_dpi < 1) base_dpi = 1;
    g_os->printlogfile("qvpreview_class::initialize_dpi_and_tiles: setting preview base dpi to %d", base_dpi);
    max_dpi = 8 * base_dpi;
  }
  // Captures max_dpi by reference, so the later calls, after max_dpi was lowered, measure the page
  // at the new resolution.
  auto size = [&](int64_t length) { return static_cast<int64_t>(length * max_dpi / 1000.0 + 0.5); };
  int64_t W = size(w), H = size(h);
  if (W * H > 320000015LL) {
    // Rounds the wanted maximum down to 8, 4, 2 or 1 times the base, so that doubling from the
    // base meets it exactly. With base 30 and 640000000 pixels at 240 dpi, k is 24000 / 200 = 120
    // and the maximum becomes 120.
    int64_t k = max_dpi * 100LL / (W * H / 3200000);
    max_dpi = k >= 8 * base_dpi ? 8 * base_dpi : k >= 4 * base_dpi ? 4 * base_dpi : k >= 2 * base_dpi ? 2 * base_dpi : base_dpi;
    g_os->printlogfile("qvpreview_class::initialize_dpi_and_tiles: setting max preview dpi to %d", max_dpi);
    W = size(w);
    H = size(h);
  }
  if (W * H > 20000000LL) {
    // One tile per 20000000 pixels, rounded up: 50000000 pixels take 3 tiles. The limit is the
    // length of the tile arrays, so beyond it the tiles get larger instead of more numerous.
    int64_t n = (W * H + 19999999) / 20000000;
    num = static_cast<int>(n > QVPREVIEW_MAX_TILES ? QVPREVIEW_MAX_TILES : n);
    g_os->printlogfile("qvpreview_class::initialize_dpi_and_tiles: setting number of tiles to %d", num);
  }
  // Also resets num_resolutions, to which the loop below appends.
  memset(&tiles, 0, sizeof tiles);
  // The list increases by doubling, for example 30, 60, 120, 240. create_all_previews relies on
  // the base being at index 0, and render_pages on the increasing order.
  for (int d = base_dpi; d <= max_dpi && tiles.num_resolutions < QVPREVIEW_MAX_RESOLUTIONS; d *= 2)
    tiles.dpi[tiles.num_resolutions++] = d;
  tiles.width = static_cast<int32_t>(W);
  tiles.height = static_cast<int32_t>(H);
  // Has to be set before calculate_tile_height, which takes the number of tiles from this member
  // and not from its argument.
  tiles.num_tiles = num;
  int32_t largest;
  int rc = calculate_tile_height(max_dpi, tiles.height, &tiles.num_tiles, tiles.tile_height, &largest);
  if (rc) return rc;
  int sum = 0;
  for (int t = 0; t < tiles.num_tiles; ++t) {
    tiles.tile_start[t] = sum;
    sum += tiles.tile_height[t];
  }
  if (sum != tiles.height) {
    g_os->errormessage("qvpreview_class::initialize_dpi_and_tiles: wrong tile size sum=%d total=%d", sum, tiles.height);
    return RES_BAD_DATA;
  }
  return 0;
}

// Cuts a height into equal bands and a last one with the remainder. Bands are multiples of r, the
// ratio of dpi to the base, so the smaller resolutions can divide them without a remainder. With
// dpi 240, base 30, height 10000 and 3 tiles, r is 8, the bands are 3336 rows and the last has
// 3328.
int qvpreview_class::calculate_tile_height(int dpi, int height, int32_t *num_tiles, int32_t *heights,
                                           int32_t *largest) {
  int n = tiles.num_tiles < 1 ? 1 : tiles.num_tiles;
  int r = (dpi + base_dpi / 2) / base_dpi;
  if (r < 1) r = 1;
  int band = r * (((height + r / 2) / r + n - 1) / n);
  int rest = height - band * (n - 1);
  // Rounding up can use up the page before the last tile: r = 8, height 40 and 4 tiles give bands
  // of 16 and a rest of -8. Such a page is refused.
  if (rest <= 0 || band <= 0) {
    g_os->errormessage("qvpreview_class::calculate_tile_height: last tile has negative height");
    return RES_BAD_DATA;
  }
  for (int t = 0; t < n - 1; ++t) heights[t] = band;
  heights[n - 1] = rest;
  *num_tiles = n;
  *largest = n > 1 ? std::max(band, rest) : rest;
  return 0;
}

// ---------------------------------------------------------------- records

void qvpreview_class::lock() { g_os->enter_critical_section(first_lock); }
// The first lock guards the file list with its page records, page_count, color_warning and
// renderings. page_colours takes the second lock while holding this one, so code that holds the
// second must not ask for the first.
void qvpreview_class::unlock() { g_os->leave_critical_section(first_lock); }

// Finds the entry of a resolution or appends one; the caller holds the first lock. It returns an
// index because a growing vector moves its entries, which ends pointers and references to them. A
// negative result means no memory.
int qvpreview_class::alloc_preview_file(int dpi) {
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].dpi == dpi) return static_cast<int>(i);
  g_os->printlogfile("allocating new preview file for %d dpi", dpi);
  try {
    qvpreview_file f{};
    f.dpi = dpi;
    // Builds a name for each resolution from the base name: one ending in "orvantis123_0.tmp"
    // becomes "orvantis123_0_240.tmp" for 240 dpi.
    std::string base = base_name;
    if (base.size() > 4) base.resize(base.size() - 4);
    orv_format(f.name, sizeof f.name, "%s_%d.tmp", base.c_str(), dpi);
    files.push_back(f);
  } catch (...) {
    return RES_NO_MEMORY;
  }
  return static_cast<int>(files.size()) - 1;
}

// Makes room for a page from 0 up, with the first lock held. Growth goes ten entries past the page
// index, so page 0 creates 10 and page 10 then 20. It may move the records, so references to them
// do not survive the call.
int qvpreview_class::alloc_page_struct(int page, qvpreview_file *file) {
  if (page < static_cast<int>(file->pages.size())) return 0;
  try {
    qvpreview_page empty{};
    // -1 marks a page without a finished rendering; a zeroed record alone would have equal
    // rendered and full heights and look complete.
    empty.rendered_height = -1;
    file->pages.resize(static_cast<size_t>(page) + 10, empty);
  } catch (...) {
    return RES_NO_MEMORY;
  }
  return 0;
}

// Exchanges the rendering flag: value brings the new state and returns the old one. Both happen
// under one lock, so of two threads that start the same resolution just one gets 0 back. A
// negative page means the whole resolution; for a single page, the old state also counts a
// rendering of the whole file.
int qvpreview_class::set_render_status_critical(int page, int dpi, int *value) {
  lock();
  int rc = 0;
  int index = alloc_preview_file(dpi);
  int result = 0;
  if (index < 0) {
    rc = index;
  } else {
    qvpreview_file &f = files[index];
    if (page < 0) {
      result = f.rendering;
      f.rendering = *value;
    } else if ((rc = alloc_page_struct(page, &f)) == 0) {
      result = f.rendering || f.pages[page].rendering;
      f.pages[page].rendering = *value;
    }
  }
  // Wakes threads that wait in get_preview_from_callback, so that they look at the changed state.
  g_os->set_event(page_rendered_event);
  unlock();
  g_os->printlogfile("set_render_status_critical(page %d, dpi %d, rendering %d) = %d", page, dpi, result, rc);
  *value = result;
  return rc;
}

int qvpreview_class::get_preview_file_critical(int dpi, qvpreview_file *record, int write) {
  lock();
  int rc = 1;
  for (qvpreview_file &f : files)
    if (f.dpi == dpi) {
      // Writing stores just the two state flags. The caller's copy may be older than the list, and
      // storing it whole would undo page records added since. Reading copies the entire entry.
      if (write) {
        f.complete = record->complete;
        f.rendering = record->rendering;
      } else {
        *record = f;
      }
      rc = 0;
    }
  if (write) g_os->set_event(page_rendered_event);
  unlock();
  return rc;
}

// Copies one page record into the list or out of it. It returns 0 when done, 1 when the resolution
// or page is not there, and a negative code for a finished record with impossible values.
int qvpreview_class::copy_preview_thumbnail_critical(int page, int dpi, qvpreview_page *record, int write) {
  lock();
  int rc = 1;
  for (qvpreview_file &f : files) {
    if (f.dpi != dpi) continue;
    if (write && page >= 0 && alloc_page_struct(page, &f) != 0) break;
    if (page < 0 || page >= static_cast<int>(f.pages.size())) break;
    if (write) {
      // The flag belongs to the list: set_render_status_critical manages it, and the incoming
      // record must not overwrite it.
      int rendering = f.pages[page].rendering;
      f.pages[page] = *record;
      f.pages[page].rendering = rendering;
      f.pages[page].bitmap_during_callback = nullptr;  // memory never outlives its rendering
      g_os->set_event(page_rendered_event);
    } else {
      *record = f.pages[page];
    }
    rc = 0;
    break;
  }
  unlock();
  // Tested after the unlock on the caller's own copy. Records still at -1 are exempt, as an empty
  // one has no valid depth yet. On writing, the record is already stored when this fails.
  if (rc == 0 && record->rendered_height != -1 && (record->bpp != 32 || record->width < 0 || record->height < 0)) {
    g_os->errormessage("qvpreview::copy_preview_thumbnail_critical: bpp=%d width=%d height=%d rendered_height=%d ",
                       record->bpp, record->width, record->height, record->rendered_height);
    g_os->errormessage("rendering_page=%d page=%d dpi=%d write=%d", record->rendering, page, dpi, write);
    return RES_BAD_DATA;
  }
  return rc;
}

int qvpreview_class::get_num_pages() {
  // Before init() and after close() there is no lock to take, so the value is read directly.
  if (!first_lock) return page_count;
  lock();
  int n = page_count;
  unlock();
  return n;
}

int qvpreview_class::get_color_warning() {
  // With the warning switched off the answer is 0, while the value found by the renderings stays
  // stored.
  if (!g_os->get_warn_rgb_cmyk_mismatch()) return 0;
  if (!first_lock) return color_warning;
  lock();
  int w = color_warning;
  unlock();
  return w;
}

// Colour content and warning of a page from the stream's colour counts (under the first lock).
void qvpreview_class::page_colours(qvpreview_page *record, const int32_t *counts) {
  // Counts of grey, RGB and CMYK, in this order. A count of 1 or less is treated as absent
  // throughout.
  int n_grey = counts[0], n_rgb = counts[1], n_cmyk = counts[2];
  // the printer's modes change with its preview table, under the second lock
  lock_tables();
  const int kcmy_mode = kcmy, grey_mode = grey;
  unlock_tables();
  // One bit for each kind of colour: 1 for RGB, 2 for CMYK, 4 for grey. Counts of 20 grey, 500 RGB
  // and 1 CMYK give 1 + 4 = 5.
  record->color_content = (n_rgb > 1 ? 1 : 0) | (n_cmyk > 1 ? 2 : 0) | (n_grey > 1 ? 4 : 0);
  record->page_warning = 1;
  if (color_warning == 0) color_warning = 1;
  // In this mode RGB is what raises the warning: 3 alone, 5 together with CMYK. The page value
  // describes this page; the member covers the job, and a later page with 3 does not lower a 5.
  if (kcmy_mode) {
    if (n_rgb > 1 && n_cmyk > 1) {
      record->page_warning = color_warning = 5;
    } else if (n_rgb > 1) {
      record->page_warning = 3;
      if (color_warning != 5) color_warning = 3;
    }
  } else if (!grey_mode && n_cmyk > 1) {
    // Outside both special modes CMYK raises the warning: 4 with RGB, 2 alone, and a 4 for the job
    // is kept. In grey mode the page stays at 1.
    if (n_rgb > 1) {
      record->page_warning = color_warning = 4;
    } else {
      record->page_warning = 2;
      if (color_warning != 4) color_warning = 2;
    }
  }
  g_os->printlogfile("qvpreview::create_page_preview: kcmy_mode=%d #rgb=%d #cmyk=%d ", kcmy_mode, n_rgb, n_cmyk);
  g_os->printlogfile("color warning is thumbnail: %d global: %d", record->page_warning, color_warning);
}

// ---------------------------------------------------------------- rendering

// One tile of a reduced resolution: K x K blocks of the source tile averaged, a block's
// summing stopped where RGB and CMYK pixels of the tagged format meet.
int qvpreview_class::write_tile(int tile, int source_dpi, target &t, const target &s, uint8_t *compressed,
                                int compressed_size) {
  qvpreview_page &rec = t.record;
  if (tile >= rec.num_tiles) {
    g_os->errormessage("qvpreview::write_tile: tile out of bounds (tile=%d num_tiles=%d)", tile, rec.num_tiles);
    return RES_BAD_DATA;
  }
  // How many source pixels make one target pixel in each direction: 240 to 60 dpi gives 4. A
  // target without a resolution gives 0 and is refused below.
  int k = t.dpi ? source_dpi / t.dpi : 0;
  if (k == 0) {
    g_os->errormessage("qvpreview::write_tile: scaling factor is zero (source_dpi=%d dest_dpi=%d)", source_dpi, t.dpi);
    return RES_BAD_DATA;
  }
  // With a factor of 1 the target is the source itself, whose buffer is packed directly without a
  // copy.
  const uint8_t *data = s.buffer;
  int rows = rec.tile_height[tile];
  int bpl = rec.bytes_per_line;
  if (k > 1) {
    int src_rows = s.record.tile_height[tile];
    int src_bpl = s.record.bytes_per_line;
    int src_width = s.record.width;
    int64_t src_limit = static_cast<int64_t>(src_bpl) * s.record.max_tile_height;
    int64_t dst_limit = static_cast<int64_t>(bpl) * rec.max_tile_height;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < rec.width; ++x) {
        uint32_t sum[4] = {0, 0, 0, 0};
        int n = 0, kind = -1;
        bool stop = false;
        // Clamped to the tile, so a block at the lower or right edge averages just the pixels that
        // exist.
        int y_end = std::min(k * (y + 1), src_rows), x_end = std::min(k * (x + 1), src_width);
        for (int sy = k * y; sy < y_end && !stop; ++sy)
          for (int sx = k * x; sx < x_end; ++sx) {
            int64_t at = static_cast<int64_t>(sy) * src_bpl + 4LL * sx;
            if (at + 4 > src_limit) {
              g_os->errormessage("qvpreview::write_tile: src buffer overrun (%d > %d)", static_cast<int>(at + 4),
                                 static_cast<int>(src_limit));
              return RES_BAD_DATA;
            }
            const uint8_t *p = s.buffer + at;
            // The fourth byte tells the kinds apart, zero or not. The first pixel of a block
            // decides its kind; at the first pixel of the other kind the sum ends, since a mean of
            // both would be a valid colour of neither.
            int this_kind = p[3] != 0;
            if (kind >= 0 && this_kind != kind) {
              stop = true;
              break;
            }
            kind = this_kind;
            for (int c = 0; c < 4; ++c) sum[c] += p[c];
            ++n;
          }
        int64_t out = static_cast<int64_t>(y) * bpl + 4LL * x;
        if (out + 4 > dst_limit) {
          g_os->errormessage("qvpreview::write_tile: dst buffer overrun (%d > %d)", static_cast<int>(out + 4),
                             static_cast<int>(dst_limit));
          return RES_BAD_DATA;
        }
        // Rounds to the nearest value: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3. An empty
        // block becomes 0.
        for (int c = 0; c < 4; ++c) t.buffer[out + c] = static_cast<uint8_t>(n ? (sum[c] + n / 2) / n : 0);
      }
    data = t.buffer;
  }
  int size = bpl * rows;
  // Each tile is packed on its own, which lets a reader unpack a single one.
  int packed = zip_compress_buffer(data, size, compressed, compressed_size);
  if (packed < 0 || !write_all(t.fd, compressed, static_cast<size_t>(packed))) {
    g_os->errormessage("qvpreview::write_tile: could not write tile %d", tile);
    return RES_WRITE_FAILED;
  }
  // Offsets and sizes are recorded after the write succeeded. Since end grows by the packed size,
  // the tiles of a page lie back to back in the file, which read_thumbnail_from_file uses to fetch
  // them in one read.
  rec.tile_offset[tile] = t.end;
  rec.tile_size[tile] = size;
  rec.compressed_size[tile] = packed;
  t.end += packed;
  if (tile + 1 < rec.num_tiles) rec.tile_offset[tile + 1] = t.end;
  return 0;
}

// Renders every page of the job once at the largest of the resolutions (increasing) and
// writes each resolution's tiles; the callback gets the wanted page (-1 every page) at
// the requested resolution.
int qvpreview_class::render_pages(std::vector<int> resolutions, int requested_dpi, int wanted_page,
                                  qvpreview_callback callback, void *user) {
  // The files are opened before the renderer starts. The last target is the source, so the
  // resolutions must increase and each must divide the largest.
  std::vector<target> t(resolutions.size());
  for (size_t i = 0; i < resolutions.size(); ++i) {
    t[i].dpi = resolutions[i];
    lock();
    t[i].index = alloc_preview_file(resolutions[i]);
    // The name is copied under the lock, as another thread may add an entry and move the list.
    std::string name = t[i].index >= 0 ? files[t[i].index].name : "";
    unlock();
    if (t[i].index < 0) return RES_NO_MEMORY;
    t[i].fd = open_for_writing(name.c_str());
    if (t[i].fd < 0) {
      g_os->errormessage("qvpreview::create_page_preview: could not open the preview file");
      for (target &o : t)
        if (o.fd >= 0) ::close(o.fd);
      return RES_NO_FILE;
    }
  }
  target &src = t.back();
  const int source_dpi = src.dpi;
  // Stays empty when the requested resolution is not among those rendered here; then no finished
  // page is handed to the callback.
  char request_file[QVPREVIEW_NAME_SIZE] = "";
  lock();
  for (const target &o : t)
    if (o.dpi == requested_dpi) copy_text(request_file, sizeof request_file, files[o.index].name);
  unlock();

  render_class r;
  r.set_source(source);
  r.options.first_page = 0;
  r.options.last_page = -1;
  // The scales are in thousandths: 1000 keeps the source resolution, and 500 at 240 dpi asks for
  // 120.
  r.options.x_resolution = source_dpi * scale_x / 1000.0;
  r.options.y_resolution = source_dpi * scale_y / 1000.0;
  r.options.render_format = RENDER_FORMAT_RGBCMYK8;
  // rgb_stream is read under the second lock, in a section that is closed before the first lock is
  // taken below.
  g_os->enter_critical_section(second_lock);
  r.options.stream_format = rgb_stream ? 3 : 7;
  g_os->leave_critical_section(second_lock);
  r.options.rotation = 0;
  r.options.source_width = doc_width;
  r.options.source_height = doc_height;
  r.options.placed_width = static_cast<int>(doc_width * source_dpi / 1000.0 + 0.5);
  r.options.placed_height = static_cast<int>(doc_height * source_dpi / 1000.0 + 0.5);
  r.options.document_type = RENDER_DOC_PS;
  copy_text(r.options.rgb_input_profile, RENDER_PROFILE_SIZE, "srgb.icc");
  copy_text(r.options.rgb_output_profile, RENDER_PROFILE_SIZE, "srgb.icc");
  copy_text(r.options.cmyk_input_profile, RENDER_PROFILE_SIZE, "ISOcoated_v2_eci.icc");
  copy_text(r.options.cmyk_output_profile, RENDER_PROFILE_SIZE, "ISOcoated_v2_eci.icc");
  cancel_block block{callback, user, 0, 0};

  lock();
  ++renderings;
  // Ghostscript children start one after the other
  int rc = r.open(qvpreview_cancel_hook, &block);
  unlock();
  if (rc) g_os->errormessage("qvpreview::create_page_preview: pagerender.open() failed");
  else g_os->printlogfile("qvpreview::create_page_preview: pagerender.open() success");

  int pages = 0;
  std::vector<uint8_t> compressed;
  // The number of pages is not known beforehand: a failing open_page ends the loop with rc still
  // 0. For a job of three pages that happens at index 3, with pages at 3.
  for (int page = 0; rc == 0 && !block.cancelled; ++page) {
    block.page = page;
    if (r.open_page() != 0) {
      if (page == 0) g_os->errormessage("pixmap.open() failed");
      break;
    }
    pixmap_info *pi = r.get_info();
    g_os->printlogfile("pixmap info: width=%d height=%d bpp=%d\n", pi->width, pi->height, pi->bits_per_pixel);
    int32_t counts[3] = {pi->count_gray, pi->count_rgb, pi->count_cmyk};
    // the records: the source's tiles, each reduction's rows of the same bands
    for (target &o : t) {
      int k = source_dpi / o.dpi;
      // Catches resolutions that do not divide the source: 240 and 70 give k = 3, and 3 * 70 is
      // not 240.
      if (k * o.dpi != source_dpi) {
        g_os->errormessage("qvpreview::create_page_struct: reduction value not integer source_dpi=%d dest_dpi=%d",
                           source_dpi, o.dpi);
        g_os->errormessage("create_page_struct() failed");
        rc = RES_BAD_DATA;
        break;
      }
      qvpreview_page &rec = o.record;
      memset(&rec, 0, sizeof rec);
      rec.width = pi->width / k;
      rec.height = pi->height / k;
      rec.bpp = 32;
      rec.bytes_per_line = 4 * rec.width;
      rec.rendered_height = -1;
      // All pages of a resolution share one file, so a page starts where the one before it ended.
      rec.tile_offset[0] = o.end;
    }
    if (rc) break;
    // Cuts the height the renderer really delivered, which need not equal the one computed from
    // the page size.
    if (calculate_tile_height(source_dpi, pi->height, &src.record.num_tiles, src.record.tile_height,
                              &src.record.max_tile_height) != 0) {
      g_os->errormessage("calculate_tile_height() failed");
      g_os->errormessage("create_page_struct() failed");
      rc = RES_BAD_DATA;
      break;
    }
    for (target &o : t) {
      if (&o == &src) continue;
      int k = source_dpi / o.dpi;
      qvpreview_page &rec = o.record;
      rec.num_tiles = src.record.num_tiles;
      int start = 0;
      for (int i = 0; i < rec.num_tiles; ++i) {
        // The full bands divide exactly, and the last tile takes the rows left. For 10000 source
        // rows and k = 8 the tiles have 417, 417 and 416 rows, together 1250.
        rec.tile_height[i] = i + 1 < rec.num_tiles ? src.record.tile_height[i] / k : rec.height - start;
        start += rec.tile_height[i];
        rec.max_tile_height = std::max(rec.max_tile_height, rec.tile_height[i]);
      }
      if (rec.tile_height[rec.num_tiles - 1] <= 0) {
        g_os->errormessage("qvpreview_class::calculate_tile_height: last tile has negative height");
        rc = RES_BAD_DATA;
      }
    }
    if (rc) break;
    // buffers: the source tile, one reduced tile that the smaller resolutions share, the packing
    std::vector<uint8_t> source_tile, scaled_tile;
    // Memory is needed for one tile, not for the page. The reduced buffer is as large as the
    // largest reduction needs and can be shared, because write_tile stores each result before the
    // next target overwrites it.
    int64_t src_tile_bytes = static_cast<int64_t>(src.record.bytes_per_line) * src.record.max_tile_height;
    int64_t scaled_bytes = 0;
    for (const target &o : t)
      if (&o != &src) scaled_bytes = std::max(scaled_bytes, static_cast<int64_t>(o.record.bytes_per_line) * o.record.max_tile_height);
    try {
      source_tile.assign(static_cast<size_t>(src_tile_bytes), 0);
      if (scaled_bytes) scaled_tile.assign(static_cast<size_t>(scaled_bytes), 0);
      // Sized for the source tile, the largest one, and so enough for the reductions too. A
      // negative bound is treated like a failed allocation.
      int bound = zip_compress_bound(static_cast<int>(src_tile_bytes));
      if (bound < 0) throw std::bad_alloc();
      compressed.resize(static_cast<size_t>(bound));
    } catch (...) {
      g_os->errormessage("qvpreview::create_page_preview: alloc uncompressed_buffer failed");
      rc = RES_NO_MEMORY;
      break;
    }
    lock();
    for (target &o : t) {
      o.buffer = &o == &src ? source_tile.data() : scaled_tile.data();
      page_colours(&o.record, counts);
    }
    unlock();
    // Stores the records before the first row arrives, with rendered_height still at -1: a waiting
    // thread sees that the page exists but cannot take it for finished.
    for (target &o : t)
      if (copy_preview_thumbnail_critical(page, o.dpi, &o.record, 1) < 0) rc = RES_NO_MEMORY;
    if (rc) break;
    // the rows, tile by tile; the callback is asked once per tile whether to go on
    int tile = 0, row_in_tile = 0, lines = 0;
    for (int y = 0; y < pi->height && rc == 0; ++y) {
      unsigned char *line = r.get_scanline();
      if (!line) {
        g_os->errormessage("pixmap.get_scanline() failed");
        // A missing row after a cancel is the stream reader obeying the hook; otherwise the data
        // is bad.
        rc = block.cancelled ? RES_USER_ABORT : RES_BAD_DATA;
        break;
      }
      // The renderer's rows may have another length than the 4 bytes per pixel of the record, so
      // the shorter one limits the copy.
      memcpy(source_tile.data() + static_cast<size_t>(row_in_tile) * src.record.bytes_per_line, line,
             static_cast<size_t>(std::min(pi->bytes_per_line, src.record.bytes_per_line)));
      ++lines;
      if (++row_in_tile == src.record.tile_height[tile]) {
        // Source first, then the smaller ones. Each is reduced from the source tile and not from
        // the next larger result, so rounding does not add up.
        for (size_t i = 0; i < t.size() && rc == 0; ++i)
          rc = write_tile(tile, source_dpi, t[t.size() - 1 - i], src, compressed.data(), static_cast<int>(compressed.size()));
        ++tile;
        row_in_tile = 0;
        // Asked between tiles, when no row is half handled. The file may then hold part of a page,
        // whose record stays unfinished.
        if (rc == 0 && ask_cancel(&block)) rc = RES_USER_ABORT;
      }
    }
    if (rc == 0 && tile != src.record.num_tiles) g_os->printlogfile("current_tile %d != num_tiles %d", tile, src.record.num_tiles);
    if (rc == 0 && row_in_tile != 0) g_os->printlogfile("thumbnail_size %d != 0", row_in_tile);
    g_os->printlogfile("page %d: %d lines successfully read", page, lines);
    if (rc == 0) {
      for (target &o : t) {
        // The height is set to full only after the data went to the file, because
        // get_preview_from_callback takes rendered_height equal to height as permission to read.
        fsync(o.fd);
        o.record.rendered_height = o.record.height;
        if (copy_preview_thumbnail_critical(page, o.dpi, &o.record, 1) < 0) rc = RES_BAD_DATA;
      }
    }
    // Delivers a page when it is the wanted one, or each page if wanted_page is negative. Tile -1
    // in the request stands for the whole page.
    if (rc == 0 && callback && (wanted_page < 0 || wanted_page == page) && request_file[0]) {
      qvpreview_request *q = new (std::nothrow) qvpreview_request();
      if (q) {
        copy_text(q->file, sizeof q->file, request_file);
        q->page = page;
        q->tile = -1;
        q->dpi = requested_dpi;
        for (const target &o : t)
          if (o.dpi == requested_dpi) q->record = o.record;
        q->rendered_height = q->record.rendered_height;
        // the page's pixels in memory serve a read within the callback when they are the
        // whole page at this one resolution
        bool from_memory = t.size() == 1 && src.record.num_tiles == 1;
        q->record.bitmap_during_callback = from_memory ? source_tile.data() : nullptr;
        int answer = callback(page, 100, user, q);
        if (answer > 0) q->record.bitmap_during_callback = nullptr;  // kept beyond the buffer's life
        else delete q;
        // A negative answer clears the page's flags at each resolution and ends the loop; the
        // function then returns RES_USER_ABORT.
        if (answer < 0) {
          for (const target &o : t) {
            int off = 0;
            set_render_status_critical(page, o.dpi, &off);
          }
          block.cancelled = 1;
        }
      }
    }
    r.close_page();
    if (rc == 0) ++pages;
  }
  r.close();
  lock();
  --renderings;
  // Only a run that reached the end sets the page count; after an error or a cancel the former
  // count stays.
  if (rc == 0 && !block.cancelled) page_count = pages;
  unlock();
  for (target &o : t) ::close(o.fd);
  g_os->set_event(page_rendered_event);
  if (block.cancelled) return RES_USER_ABORT;
  return rc;
}

// Renders the base resolution alone, or all the others together in one pass: with 30, 60, 120 and
// 240 available, a request for 120 also produces 60 and 240. This saves running the job again for
// each zoom step.
int qvpreview_class::create_all_previews(int dpi, qvpreview_callback callback, void *user) {
  std::vector<int> wanted;
  if (dpi == base_dpi) wanted.push_back(dpi);
  else
    for (int i = 1; i < tiles.num_resolutions; ++i) wanted.push_back(tiles.dpi[i]);
  std::vector<int> mine;
  for (int d : wanted) {
    // Reading the old flag and setting the new one happen under one lock, so two threads cannot
    // both claim a resolution.
    lock();
    int index = alloc_preview_file(d);
    int old = index >= 0 ? files[index].rendering : 0;
    if (index >= 0) files[index].rendering = 1;
    g_os->set_event(page_rendered_event);
    unlock();
    if (index < 0) {
      g_os->errormessage("qvpreview::create_all_previews: alloc_preview_file failed dpi=%d", d);
      return RES_NO_MEMORY;
    }
    g_os->printlogfile("set_render_status_critical(page %d, dpi %d, rendering %d) = %d", -1, d, old, 0);
    // a resolution another thread renders already is not written twice
    if (!old) mine.push_back(d);
  }
  // Nothing to do also when the files are complete: finish_files leaves the rendering flag set
  // after a success, so finished resolutions count as taken.
  if (mine.empty()) return 0;
  int rc = render_pages(mine, dpi, -1, callback, user);
  finish_files(mine, rc);
  return rc;
}

// The end of a rendering: complete, or open for a later one when it failed.
void qvpreview_class::finish_files(const std::vector<int> &resolutions, int rc) {
  for (int d : resolutions) {
    qvpreview_file f{};
    if (get_preview_file_critical(d, &f, 0) != 0) continue;
    // The rendering flag stays set on success, which makes later requests use the file. Clearing
    // it after a failure lets the next request start anew, and storing the entry wakes the waiting
    // threads.
    if (rc == 0) f.complete = 1;
    else f.rendering = 0;
    get_preview_file_critical(d, &f, 1);
  }
}

// Either starts the rendering of a resolution or uses the one that exists or is under way. A new
// rendering goes through the whole job, so the other pages can be served from the file later.
int qvpreview_class::create_preview(int page, int tile, int dpi, qvpreview_callback callback, void *user) {
  // Goes in as the new flag and comes back as the former one, which decides between rendering and
  // reading.
  int old = 1;
  int rc = set_render_status_critical(-1, dpi, &old);
  if (rc) {
    g_os->errormessage("qvpreview::create_preview: set_render_status_critical failed page=%d dpi=%d", page, dpi);
    return rc;
  }
  if (old) {
    g_os->printlogfile("create_preview(page %d, dpi %d) : using existing", page, dpi);
    return get_preview_from_callback(page, tile, dpi, callback, user);
  }
  g_os->printlogfile("create_preview(page %d, dpi %d) : creating new", page, dpi);
  rc = render_pages({dpi}, dpi, page, callback, user);
  if (rc) g_os->errormessage("qvpreview::create_preview: create_page_preview failed with error code %d", rc);
  finish_files({dpi}, rc);
  return rc;
}

// Waits until a page is finished and hands it to the callback. Each round copies the state under
// the lock and works on the copy, so the callback runs without the lock and may call the cache
// again.
int qvpreview_class::get_preview_from_callback(int page, int tile, int dpi, qvpreview_callback callback, void *user) {
  for (;;) {
    lock();
    const qvpreview_file *f = nullptr;
    for (const qvpreview_file &x : files)
      if (x.dpi == dpi) f = &x;
    bool exists = f && page >= 0 && page < static_cast<int>(f->pages.size());
    bool rendering = f && (f->rendering || (exists && f->pages[page].rendering));
    bool finished = f && f->complete;
    char name[QVPREVIEW_NAME_SIZE];
    copy_text(name, sizeof name, f ? f->name : "");
    qvpreview_page rec{};
    if (exists) rec = f->pages[page];
    unlock();
    // A finished page is served at once, even while later pages of the same file are still being
    // rendered.
    if (exists && rec.rendered_height != -1 && rec.rendered_height == rec.height) {
      if (rec.bpp <= 0 || rec.bytes_per_line <= 0 || rec.width <= 0 || rec.height <= 0) {
        g_os->errormessage("qvpreview::get_preview_from_callback: error bpp=%d bpl=%d width=%d height=%d", rec.bpp,
                           rec.bytes_per_line, rec.width, rec.height);
        g_os->errormessage("qvpreview::get_preview_from_callback: page=%d dpi=%d rendered_height=%d", page, dpi,
                           rec.rendered_height);
      }
      // Without a callback the call just tells whether the page is there.
      if (!callback) return 0;
      qvpreview_request *q = new (std::nothrow) qvpreview_request();
      if (!q) return RES_NO_MEMORY;
      copy_text(q->file, sizeof q->file, name);
      q->page = page;
      q->tile = tile;
      q->dpi = dpi;
      q->rendered_height = rec.rendered_height;
      q->record = rec;
      // An answer above 0 means that the receiver keeps the request and owns it from then on;
      // get_preview, for example, deletes it.
      if (callback(page, 100, user, q) <= 0) delete q;
      return 0;
    }
    // the page may still come while its resolution renders and is not complete
    if (!rendering || finished) return RES_NO_FILE;
    // Asked in each round before the wait, so the user can give up on a page that another thread
    // is rendering.
    if (callback && callback(page, -1, user, nullptr) < 0) return RES_USER_ABORT;
    g_os->wait_object(page_rendered_event, 100);
  }
}

// ---------------------------------------------------------------- reading back

int qvpreview_class::read_thumbnail_from_file(const char *file, int tile, int dpi, const qvpreview_page *record,
                                              qvpreview_image **out) {
  *out = nullptr;
  // The tile count is checked before it is used as an index into the record's arrays. A negative
  // tile asks for the whole page.
  int n = record->num_tiles;
  if (n < 1 || n > QVPREVIEW_MAX_TILES || tile >= n) {
    g_os->errormessage("qvpreview::read_thumbnail_from_file: requested tile %d doesn't exist (only %d tiles)", tile, n);
    return RES_BAD_DATA;
  }
  int first = tile < 0 ? 0 : tile, last = tile < 0 ? n - 1 : tile;
  // The rows of the tiles before the wanted one give its place on the page: with bands of 3336
  // rows, tile 2 starts at row 6672.
  int first_row = 0;
  for (int i = 0; i < first; ++i) first_row += record->tile_height[i];
  int height = 0;
  for (int i = first; i <= last; ++i) height += record->tile_height[i];
  if (tile < 0) height = record->height;
  int64_t bpl = record->bytes_per_line;
  int64_t image_bytes = bpl * height;
  // Requires rows of exactly 4 bytes per pixel and a size below half the 32-bit range, which keeps
  // the later conversions to int in range.
  if (bpl != 4LL * record->width || height <= 0 || image_bytes > INT32_MAX / 2) return RES_BAD_DATA;
  // One block for the header and height + 1 rows. print starts one row after display, so the two
  // areas overlap and the image needs a single spare row instead of twice the memory.
  qvpreview_image *img = static_cast<qvpreview_image *>(calloc(1, sizeof(qvpreview_image) + static_cast<size_t>(bpl * (height + 1))));
  if (!img) {
    g_os->errormessage("qvpreview::alloc_preview: no memory for preview buffer");
    g_os->errormessage("qvpreview::read_thumbnail_from_file: out of memory");
    return RES_NO_MEMORY;
  }
  img->dpi = dpi;
  img->width = record->width;
  img->height = height;
  img->bpp = 32;
  img->bytes_per_line = static_cast<int32_t>(bpl);
  img->display = reinterpret_cast<uint8_t *>(img + 1);
  img->print = img->display + bpl;
  img->num_tiles = n;
  img->page_height = record->height;
  if (tile >= 0) {
    img->tiled = 1;
    img->tile = tile;
    img->first_row = first_row;
  }
  // Within the callback of a page with one tile, its pixels are still in memory, which saves
  // reading and unpacking the file.
  if (tile < 0 && n == 1 && record->bitmap_during_callback && record->rendered_height == record->height) {
    g_os->errormessage("qvpreview::read_thumbnail_from_file: using thumbnail->bitmap_during_callback");
    memcpy(img->print, record->bitmap_during_callback, static_cast<size_t>(image_bytes));
    *out = img;
    return 0;
  }
  int fd = open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    g_os->errormessage("qvpreview_class::read_thumbnail_from_file: temp preview file not found");
    free(img);
    return RES_NO_FILE;
  }
  int64_t packed = 0, unpacked = 0;
  for (int i = first; i <= last; ++i) {
    // Both totals are needed before reading: the packed one sizes the buffer, the unpacked one
    // must equal the image size, or the tiles would overrun or underfill it.
    packed += record->compressed_size[i];
    unpacked += record->tile_size[i];
  }
  int rc = 0;
  std::vector<uint8_t> data;
  // a tile inflates only to its recorded size, and the sizes must fill the image
  if (unpacked != bpl * height || packed <= 0 || packed > INT32_MAX) rc = RES_END_OF_DATA;
  if (rc == 0) {
    try {
      data.resize(static_cast<size_t>(packed));
    } catch (...) {
      rc = RES_NO_MEMORY;
    }
  }
  ssize_t got = 0;
  if (rc == 0) {
    while (got < packed) {
      // One run from the first tile's offset covers all wanted tiles, as they follow each other in
      // the file. Short and interrupted reads are continued; the end of the file leaves got below
      // packed and fails the call.
      ssize_t k = pread(fd, data.data() + got, static_cast<size_t>(packed - got), record->tile_offset[first] + got);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      got += k;
    }
    if (got != packed) rc = RES_END_OF_DATA;
  }
  int64_t at = 0, to = 0;
  for (int i = first; rc == 0 && i <= last; ++i) {
    int size = record->tile_size[i];
    // A tile must unpack to exactly its recorded size. at moves through the packed bytes and to
    // through the image: after a tile packed to 500 bytes, the next one starts at 500.
    int k = zip_uncompress_buffer(data.data() + at, record->compressed_size[i], img->print + to, size);
    if (k != size) rc = RES_END_OF_DATA;
    at += record->compressed_size[i];
    to += size;
  }
  ::close(fd);
  if (rc) {
    g_os->errormessage("qvpreview_class::read_thumbnail_from_file: could not read from temp preview file seek_result=%d size=%d/%d",
                       0, static_cast<int>(got), static_cast<int>(packed));
    free(img);
    return rc == RES_NO_MEMORY ? rc : RES_END_OF_DATA;
  }
  *out = img;
  return 0;
}

// Turns a request into an image with printer and display pixels. The request is deleted on success
// and on failure, so the caller must not use it again; the image is released with
// qvpreview_free_image.
qvpreview_image *qvpreview_class::get_preview(qvpreview_request *request, int dpi) {
  if (!request) return nullptr;
  const qvpreview_page &rec = request->record;
  qvpreview_image *img = nullptr;
  if (rec.bpp <= 0 || rec.bytes_per_line <= 0 || rec.width <= 0 || rec.height <= 0) {
    g_os->errormessage("qvpreview::get_preview_from_callback: error bpp=%d bpl=%d width=%d height=%d", rec.bpp,
                       rec.bytes_per_line, rec.width, rec.height);
    g_os->errormessage("qvpreview::get_preview_from_callback: rendered_height=%d", request->rendered_height);
  } else {
    g_os->errormessage("qvpreview::get_preview: calling read_thumbnail_from_file()");
    if (read_thumbnail_from_file(request->file, request->tile, dpi, &rec, &img) != 0) {
      g_os->errormessage("qvpreview::get_preview: read_thumbnail_from_file() failed");
      img = nullptr;
    } else {
      img->rendered_height = request->rendered_height;
      img->color_content = rec.color_content;
      img->softproof = get_softproof_revision();
      // The rows must go from top to bottom. Because print lies one row behind display, writing
      // display row y covers print row y - 1, which has already been converted. Afterwards print
      // no longer holds the page's original pixels.
      for (int y = 0; y < img->height; ++y)
        convert_for_display(img->print + static_cast<size_t>(y) * img->bytes_per_line,
                            img->display + static_cast<size_t>(y) * img->bytes_per_line, img->width);
    }
  }
  delete request;
  return img;
}

// Releases tables, files, folder, locks and event. No other thread may use the cache at this
// point, as the locks themselves go. It can be called again or after a failed init(), since what
// is missing is skipped.
void qvpreview_class::close() {
  if (second_lock) g_os->enter_critical_section(second_lock);
  delete display;
  display = nullptr;
  if (rgb_profile) rgb_profile->close();
  delete rgb_profile;
  rgb_profile = nullptr;
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  for (auto &variant : proof)
    for (auto &t : variant) std::vector<uint8_t>().swap(t);
  for (auto &t : table_lab) std::vector<int16_t>().swap(t);
  table_grid = table_entries = proof_grid = 0;
  // Left before it is deleted further down; a critical section must not be destroyed while it is
  // held.
  if (second_lock) g_os->leave_critical_section(second_lock);
  // The files have to go first, because rmdir removes only an empty folder.
  for (const qvpreview_file &f : files) unlink(f.name);
  files.clear();
  if (folder[0]) rmdir(folder);
  folder[0] = 0;
  if (first_lock) g_os->delete_critical_section(first_lock);
  if (second_lock) g_os->delete_critical_section(second_lock);
  if (page_rendered_event) g_os->close_handle(page_rendered_event);
  // Null handles make a second close() harmless and let get_num_pages read without a lock.
  first_lock = second_lock = page_rendered_event = nullptr;
  inited = 0;
}
