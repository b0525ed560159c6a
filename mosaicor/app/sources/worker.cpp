// The worker threads of the Mosaicor's window.
#include "mosaicor/engine/printjob.h"

#include "mosaicor/app/sources/worker.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTextDocument>
#include <QtGlobal>

#include <utility>

#include "mosaicor/app/sources/image_source.h"

namespace {

// Qt must know these pointer types before a queued connection can carry them. The static
// initializer runs once, however many InputThreads are constructed.
void register_types() {
  static const bool once = [] {
    qRegisterMetaType<page *>("page*");
    qRegisterMetaType<image *>("image*");
    qRegisterMetaType<pdf_document *>("pdf_document*");
    return true;
  }();
  (void)once;
}

// The engine's soft-proof tables: switched on or off for a revision of the settings, and
// rebuilt from the job's options after a change (the facade takes the process-wide
// printer configuration itself).
void setup_softproof(printjob *job, bool on, int revision) {
  if (job) job->setup_softproof_tables(on, 0, 0, revision);
}

int reinit_job_softproof(printjob *job, int config_id) {
  return job ? job->reinit_softproof(config_id) : 0;
}

// Null for an id outside the table or a source that is not set; the callers test for both at once.
imageSource *source_of(docstate *doc, int source_id) {
  return source_id >= 0 && source_id < SOURCE_COUNT ? doc->sources[source_id] : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- worker

worker::worker(InputThread *thread_, docstate *doc_, printjob *job_)
    : doc(doc_), thread(thread_), job(job_), job_info(job_ ? job_->get_job_info() : nullptr) {
  // The layout values are copied here, so addPage works on the worker's thread with a fixed set,
  // and later changes of these document fields do not reach this worker. Dividing the paper size
  // by 10 gives 1/100 inch, the unit of the sources' page sizes: 8500 becomes 850.
  for (auto &c : page_counters) c = 0;
  top = doc->margin_top / 10;
  left = doc->margin_left / 10;
  right = doc->margin_right / 10;
  bottom = doc->margin_bottom / 10;
  scale_by_percentage = doc->scale_by_percentage;
  object_width = doc->object_width;
  object_height = doc->object_height;
  object_x = doc->object_x;
  object_y = doc->object_y;
  page_extra = doc->page_extra;
  paper_width = doc->paper_width / 10.0;
  paper_height = doc->paper_height / 10.0;
  thumbnail_width = doc->thumbnail_width;
  page_offset_x = doc->page_offset_x;
  page_offset_y = doc->page_offset_y;
}

int worker::createAllPreviews(int source_id, bool hires, page_callback fn) {
  // A negative value makes handlePage build new pages instead of delivering tiles for an existing
  // image.
  refining = -1;
  imageSource *src = source_of(doc, source_id);
  if (!src) return -1;
  int rc = src->create_all_pages(hires, fn, this);
  int count = src->get_num_pages();
  return rc == 0 ? count : -1;
}

// Copies a delivered tile out of the source's memory; unusable input gives a null image. With
// tiles set, the whole array is reset and just the delivered tile is filled. The result is a
// QImage because pixmaps belong to the window's thread.
QImage worker::pixmapFromSourcePage(const source_page_info *sp, image_tile *tiles, int source_id, image *owner) {
  // Pixels take 4 bytes, so a row 850 wide needs at least 3400; a shorter row would make the copy
  // read into its neighbour.
  if (!sp || !sp->bits || sp->width <= 0 || sp->bytes_per_line < 4 * sp->width) return QImage();
  int rows = sp->is_level && sp->tile_height > 0 ? sp->tile_height : sp->height;
  if (rows <= 0) return QImage();
  QImage::Format format =
      (source_id != SOURCE_PRINTJOB && sp->premultiplied) ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
  QImage wrapped(sp->bits, sp->width, rows, sp->bytes_per_line, format);
  // The wrapper merely points at the source's bits, which are gone after the callback, so a deep
  // copy is needed.
  QImage copy = wrapped.copy();
  if (tiles) {
    for (int t = 0; t < MAX_TILES; ++t) tiles[t] = image_tile();
    if (sp->tile >= 0 && sp->tile < MAX_TILES) {
      image_tile &entry = tiles[sp->tile];
      entry.staged = copy;
      entry.dpi = sp->dpi;
      entry.revision = sp->revision;
    }
    if (owner) {
      owner->thumbnail_width = sp->width;
      // The height of the whole page, not of the one tile.
      owner->thumbnail_height = sp->page_height;
    }
  }
  return copy;
}

// Builds an image, its sheet and the object that places it there, without touching the document's
// lists, which the window's thread changes in adopt_new_page. Print-job pages take their geometry
// from the job, others from sp. The sheet owns the object.
page *worker::addPage(int source_id, const source_page_info *sp, QImage pixmap, double x_resolution,
                      double y_resolution, int page_number, const tile_info *tiles, int softproof_id) {
  image *img = new image();
  // The size is read before the pixels are moved away.
  img->thumbnail_width = pixmap.width();
  img->thumbnail_height = pixmap.height();
  img->staged_thumbnail = std::move(pixmap);
  img->tile_count = tiles ? tiles->num_tiles : 1;
  for (int t = 0; t < MAX_TILES; ++t) img->tiles[t].tile_height = tiles ? tiles->tile_rows[t] : 0;
  img->full_resolution = tiles && tiles->num_levels > 0 ? tiles->level_dpi[tiles->num_levels - 1] : 0;
  img->source_page = page_number;
  img->source_id = source_id;
  img->x_resolution = img->initial_x_resolution = x_resolution;
  img->y_resolution = img->initial_y_resolution = y_resolution;
  // 0x8003, for example, splits into revision 3 and the soft-proof flag 0x8000.
  img->softproof_revision = softproof_id & 0x7FFF;
  img->softproof_flag = softproof_id & 0x8000;
  // Just the pointer is kept, so the tile description has to outlive the image.
  img->tiles_info = source_id == SOURCE_PRINTJOB ? &doc->default_tiles : tiles;
  img->mode_flags = 0;

  page *p = new page();
  p->width = paper_width;
  p->height = paper_height;
  p->top = top;
  p->left = left;
  p->right = right;
  p->bottom = bottom;
  p->offset_x = page_offset_x;
  p->offset_y = page_offset_y;
  p->scale_by_percentage = scale_by_percentage;
  p->thumbnail_width = thumbnail_width;
  // Keeps the paper's shape: a width of 100 for 850 by 1100 paper gives 129.
  p->thumbnail_height = paper_width > 0 ? int(thumbnail_width * paper_height / paper_width) : 0;
  p->source_page = page_number;
  p->extra = page_extra;
  p->doc = doc;

  if (source_id == SOURCE_PRINTJOB) {
    // Image margins are fractions of the page, here of the sheet: 55 on a height of 1100 is 0.05.
    // The other sources below use their own page size instead. A zero size gives 0 instead of a
    // division by zero.
    img->margin_top = paper_height > 0 ? top / paper_height : 0;
    img->margin_bottom = paper_height > 0 ? bottom / paper_height : 0;
    img->margin_left = paper_width > 0 ? left / paper_width : 0;
    img->margin_right = paper_width > 0 ? right / paper_width : 0;
  } else {
    img->margin_top = sp->height_100 > 0 ? sp->margin_top / sp->height_100 : 0;
    img->margin_bottom = sp->height_100 > 0 ? sp->margin_bottom / sp->height_100 : 0;
    img->margin_left = sp->width_100 > 0 ? sp->margin_left / sp->width_100 : 0;
    img->margin_right = sp->width_100 > 0 ? sp->margin_right / sp->width_100 : 0;
    page_format first;
    // When the document already has a first page, its format replaces the worker's copied one, so
    // added pages match it.
    if (doc->first_page_format(&first)) {
      p->width = first.width;
      p->height = first.height;
      p->top = first.top;
      p->left = first.left;
      p->right = first.right;
      p->bottom = first.bottom;
      p->scale_by_percentage = first.scale_by_percentage;
      p->thumbnail_width = first.thumbnail_width;
      p->thumbnail_height = first.thumbnail_height;
    }
  }

  pageobject *o = new pageobject();
  o->img = img;
  o->pg = p;
  // From 1/100 inch to inches; handlePage replaces both with the image's real size.
  o->visible_width = paper_width / 100;
  o->visible_height = paper_height / 100;
  o->x = o->placed_x = object_x / 10.0;
  o->y = o->placed_y = object_y / 10.0;
  o->z = 1000;
  o->x_resolution = x_resolution;
  o->y_resolution = y_resolution;

  bool swapped = false;
  if (source_id == SOURCE_PRINTJOB) {
    o->width = object_width / 10.0;
    o->height = object_height / 10.0;
    o->rotation = 0;
  } else {
    // The low two bits count quarter turns. Code 1 gives 90 degrees and exchanges the sides, so a
    // sheet of 850 by 1100 offers 1100 by 850; code 2 gives 180 and leaves them.
    int code = doc->orientation ? (doc->orientation->load() & 3) : 0;
    o->rotation = code * 90;
    swapped = code & 1;
    o->width = swapped ? p->height : p->width;
    o->height = swapped ? p->width : p->height;
  }
  o->placed_width = o->width;
  o->placed_height = o->height;

  if (source_id != SOURCE_PRINTJOB && sp) {
    bool keep_size = sp->mode_flags & 0x8;
    if (p->scale_by_percentage) {
      // The percentage is a difference from full size: -10 gives a factor of 0.9, 0 leaves the
      // size alone.
      double k = (doc->scaling_percent + 100) / 100.0;
      o->width *= k;
      o->height *= k;
    }
    auto base = [&](double w, double h) {
      o->width = swapped ? h : w;
      o->height = swapped ? w : h;
    };
    if (source_id == SOURCE_PDF) {
      // Flag 0x10 turns a page whose shape differs from the object's: 1100 by 850 is wide, an
      // object of 850 by 1100 is not, so the rotation grows by 90. From 270 it wraps to 0, and
      // swapped flips with it so that the ratio below is taken along the right sides.
      if ((sp->mode_flags & 0x10) && (sp->width_100 > sp->height_100) != (o->width > o->height)) {
        o->rotation += 90;
        if (o->rotation > 270) o->rotation = 0;
        swapped = !swapped;
      }
      // Either flag gives the object the page's own size instead of the sheet's. 0x8 also asks
      // fitImageToPage to keep that size, while 0x4 skips the fitting and just centres it.
      if (sp->mode_flags & (0x4 | 0x8)) base(sp->width_100, sp->height_100);
    } else if (sp->file_width_100 > 0 && sp->file_height_100 > 0 && sp->file_width_100 < o->width &&
               sp->file_height_100 < o->height) {
      // A picture smaller than the object both ways is not enlarged: 400 by 600 on 850 by 1100
      // keeps its size.
      base(sp->file_width_100, sp->file_height_100);
      keep_size = true;
    }
    img->file_pixel_width = sp->file_width;
    img->file_pixel_height = sp->file_height;
    if (sp->file_width > 0 && sp->file_height > 0 && o->width > 0 && o->height > 0) {
      double r = double(sp->file_width) / sp->file_height;
      if (swapped) r = 1 / r;
      // Shrinks one side until the object has the file's aspect ratio. A 3000 by 2000 file has r =
      // 1.5; in 850 by 1100 the width stays and the height becomes about 567. A 1000 by 2000 file
      // has r = 0.5, so the height stays and the width becomes 550.
      if (r > o->width / o->height) {
        o->height = o->width / r;
        o->visible_height = o->visible_width / r;
      } else {
        o->width = o->height * r;
        o->visible_width = r * o->visible_height;
      }
    }
    o->placed_width = o->width;
    o->placed_height = o->height;
    if (source_id == SOURCE_PDF && (sp->mode_flags & 0x4)) {
      // An object larger than the sheet gets a negative position and hangs over evenly on both
      // sides.
      o->x = o->placed_x = (p->width - o->width) * 0.5;
      o->y = o->placed_y = (p->height - o->height) * 0.5;
    } else {
      fitImageToPage(o, keep_size, 0);
    }
  }
  if (source_id == SOURCE_PRINTJOB && tiles) {
    img->file_pixel_width = tiles->width;
    img->file_pixel_height = tiles->height;
  }
  // the window gives the image its index when it takes the page over
  p->objects.append(o);
  return p;
}

// Turns a delivered tile into a new page, or, while refine_tile is running, into a carrier for an
// image that exists. Returns 0 when there is nothing to do yet, -1 to cancel and 1 otherwise. What
// is needed from sp must be copied before free_pagedata, because the window handles the result
// later.
int worker::handlePage(int source_id, int page_number, int percent, page_tile *tile) {
  // In the refining thread a callback for another page than the one last ordered is answered with
  // a cancel.
  if (mode == 3 && page_number != refine_source_page.load()) {
    qDebug("cancelled processing of page #%d", page_number);
    return -1;
  }
  if (percent < 100) return 0;
  // Thread mode 2 reports print-job pages through worker_hires_callback; a page built here would
  // be added a second time.
  if (mode == 2 && source_id == SOURCE_PRINTJOB) return 0;
  imageSource *src = source_of(doc, source_id);
  if (!src) return 0;
  source_page_info *sp = src->get_page_from_callback(tile, page_number);
  if (!sp) {
    qDebug("did not get a preview image!!");
    return 1;
  }
  int revision = source_id == SOURCE_PRINTJOB ? sp->revision : 0x7FFF;
  const tile_info *tiles = src->get_thumbnailinfo(page_number);
  int target = refining.load();
  if (target < 0) {
    // the page holds the only reference to its pixels once it leaves this thread
    page *p = addPage(source_id, sp, pixmapFromSourcePage(sp, nullptr, source_id, nullptr), sp->dpi, sp->dpi,
                      page_number, tiles, 0);
    image *img = p->objects.first()->img;
    if (source_id == SOURCE_PRINTJOB) {
      int full = tiles && tiles->num_levels > 0 ? tiles->level_dpi[tiles->num_levels - 1] : 0;
      // Pixels at full resolution become 1/100 inch: 2550 at 300 dpi gives 850.
      img->base_width = full > 0 ? tiles->width * 100.0 / full : 0;
      img->base_height = full > 0 ? tiles->height * 100.0 / full : 0;
      img->file_width = img->base_width;
      img->file_height = img->base_height;
      int bits = sp->colour_flags & 3;
      img->colour_flags = bits == 3 ? 11 : (bits & 2) ? 2 : 0;
    } else {
      img->file_entry = sp->entry;
      img->document = sp->document;
      img->display_name = sp->name;
      img->profile_description = sp->profile;
      img->bits_per_sample = sp->bits_per_sample;
      img->colour_flags = sp->colour_flags;
      img->base_width = sp->width_100;
      img->base_height = sp->height_100;
      img->file_width = sp->file_width_100;
      img->file_height = sp->file_height_100;
      img->document_id = sp->doc_id;
      img->pdf_page = sp->page_number;
      img->mode_flags = sp->mode_flags;
      img->default_profile = sp->default_profile;
    }
    p->objects.first()->visible_width = img->base_width / 100;
    p->objects.first()->visible_height = img->base_height / 100;
    src->free_pagedata(sp);
    // fetch_add returns the old value, so the pages of each source are numbered from 0 in order of
    // arrival.
    int counter = page_counters[source_id].fetch_add(1);
    // The signals are emitted on the thread the InputThread object lives in, and the new page is
    // handed over with them. Pages of the other sources have no separate high-resolution pass, so
    // they are reported ready at once.
    thread->announce([this, source_id, p, counter] {
      Q_EMIT workerNewPage(source_id, p, counter, 0);
      if (source_id != SOURCE_PRINTJOB) Q_EMIT workerNewHiresPageReady(source_id, counter);
    });
  } else {
    // A temporary image that carries the one new tile; index says which image of the document it
    // is meant for.
    image *carrier = new image();
    carrier->tiles_info = tiles;
    pixmapFromSourcePage(sp, carrier->tiles, source_id, carrier);
    int tile_number = sp->tile;
    carrier->x_resolution = carrier->y_resolution = sp->dpi;
    carrier->source_page = page_number;
    carrier->index = target;
    carrier->source_id = source_id;
    carrier->softproof_revision = revision & 0x7FFF;
    carrier->softproof_flag = revision & 0x8000;
    carrier->tile_count = tiles ? tiles->num_tiles : 1;
    if (tile_number >= 0 && tile_number < MAX_TILES) {
      // Replaces the revision that pixmapFromSourcePage copied from sp, which matters for sources
      // other than the print job: theirs becomes 0x7FFF, without the soft-proof bit.
      carrier->tiles[tile_number].revision = revision;
      if (tiles) carrier->tiles[tile_number].tile_height = tiles->tile_rows[tile_number];
    }
    carrier->mode_flags = 0;
    src->free_pagedata(sp);
    InputThread *t = thread;
    thread->announce([t, source_id, carrier, target] { t->emitQueuedNewPage(source_id, carrier, target, 1); });
  }
  return 1;
}

void worker::refine_tile(int sourceid, int pagenum, int tile, int dpi, int reinit_softproof) {
  refine_order order;
  // InputThread::refine_tile stores one order before it posts one call, so each call takes the
  // order that belongs to it. The order holds the image's state at that time and spares this
  // thread a look into the document's images.
  if (!orders.take_first(&order)) {
    qWarning("refine_tile: no order for image %d", pagenum);
    return;
  }
  refine_image = order.image_index;
  refine_source_page = order.source_page;
  int revision = reinit_softproof;
  bool again = false;
  int best = doc->checkRenderingDpi(order, &revision, &again);
  // The order's mark sits in the document's images, so it is reset on their thread. This happens
  // even when nothing is rendered now.
  if (again) {
    InputThread *t = thread;
    int index = order.image_index, requested = dpi;
    thread->announce([t, index, tile, requested] { t->slot_order_again(index, tile, requested); });
  }
  if (best == 0) return;
  if (best != dpi) dpi = best;
  // The tables are set up again just when the configuration number has changed, not for each tile.
  // Bit 15 of the revision decides whether soft proofing is on.
  int config = doc->softproof_config.load();
  if (config != softproof_config) {
    softproof_config = config;
    setup_softproof(job, (revision & 0x8000) != 0, revision & 0x7FF);
  }
  last_refine_revision = revision;
  imageSource *src = source_of(doc, sourceid);
  if (!src) return;
  // Set around the call so that handlePage delivers a tile for this image. The source has to call
  // back before it returns, because after the reset a late tile would become a new page.
  refining = order.image_index;
  src->create_page_tile(order.source_page, tile, dpi, worker_page_callback, this);
  refining = -1;
}

void worker::report_load_error(const QString &failure, const QString &path, const QString &reason) {
  // The four-argument form of arg replaces the markers in one pass, so a "%3" inside a file name
  // stays as it is.
  QString text = tr("%1:'%2'\n%3: %4").arg(failure, path, tr("Error"), reason);
  // the receiver shows rich text; a file name is shown as it is, never as markup
  QString rich = Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal), title = tr("Orvantis");
  thread->announce([this, title, rich] { Q_EMIT error_message(title, rich); });
}

// Flag 0x1000 sends the file to the PDF source, the rest goes to the image source. A PDF is merely
// opened here: the window is asked for its options, and the pages follow through
// queue_read_pdf_pages.
void worker::slot_loadExternalImage(QString newfilepath, int modeflags) {
  if (modeflags & 0x1000) {
    imageSource *pdf = source_of(doc, SOURCE_PDF);
    pdf_document *document = nullptr;
    int rc = pdf ? pdf->slot_open_document(newfilepath, worker_loadimage_callback, worker_errormessage, modeflags,
                                           &document, this)
                 : -1;
    if (rc == 0) thread->announce([this, document] { Q_EMIT request_PdfOptions(document); });
    else report_load_error(tr("Could not load pdf document"), newfilepath, QString::number(rc));
    return;
  }
  imageSource *images = source_of(doc, SOURCE_IMAGES);
  int rc = images ? images->slot_addExternalImage(newfilepath, worker_loadimage_callback, worker_errormessage, modeflags,
                                                  this)
                  : -1;
  // Both 0 and 1 count as success for an image, whereas a PDF must return 0.
  if (rc == 0 || rc == 1) return;
  report_load_error(tr("Could not load image"), newfilepath,
                    rc == -1233 ? tr("Image file format is not supported") : QString::number(rc));
}

void worker::slot_read_pdf_pages(int docID, int firstPage, int lastPage, int importFlags) {
  imageSource *pdf = source_of(doc, SOURCE_PDF);
  int rc = pdf ? pdf->slot_read_pdf_document(docID, firstPage, lastPage, importFlags) : -1;
  // A positive result is the answer that ended the reading early and is not reported as an error.
  if (rc < 0) qWarning("slot_read_pdf_pages: document %d: %d", docID, rc);
}

// The tables are switched on before they are rebuilt. Completion is announced after a failure too,
// so whoever waits for it is not left waiting.
int worker::reinit_softproof(int config_id) {
  setup_softproof(job, true, config_id);
  int rc = reinit_job_softproof(job, config_id);
  if (rc) qWarning("reinit_softproof(%d) failed: %d", config_id, rc);
  InputThread *t = thread;
  thread->announce([t, config_id] { t->emitReinitSoftproofDone(config_id); });
  return 0;
}

// Hands a call to the worker's thread. It runs when that thread's event loop sees the notifier, so
// calls posted while a preview pass is running wait until the pass is over.
void worker::post(std::function<void()> call) { calls.put(std::move(call)); }

// Call it on the worker's own thread: a QSocketNotifier serves the event loop of the thread it was
// created in, and must be destroyed there too.
std::unique_ptr<QSocketNotifier> worker::attach_calls() { return calls.attach(this, SLOT(deliver_calls())); }

void worker::deliver_calls() { calls.run_all(); }

void worker::queue_load(const QString &path, int modeflags) {
  // The path is captured by value because the caller's string may be gone when the call runs.
  post([this, path, modeflags] { slot_loadExternalImage(path, modeflags); });
}

void worker::queue_read_pdf_pages(int doc_id, int first_page, int last_page, int import_flags) {
  post([this, doc_id, first_page, last_page, import_flags] {
    slot_read_pdf_pages(doc_id, first_page, last_page, import_flags);
  });
}

// ---------------------------------------------------------------- callbacks

int worker_page_callback(int page_code, int percent, void *user, page_tile *tile) {
  // The user pointer is the worker that createAllPreviews or refine_tile passed to the source. A
  // code such as 0x8005 names page 5 of the image source; one that names no source is dropped with
  // 0, so the source carries on.
  if (percent < 0) return 0;
  int source_id, page_number;
  if (!page_code_decode(page_code, &source_id, &page_number)) {
    qWarning("page code 0x%x names no source: dropped", page_code);
    return 0;
  }
  return static_cast<worker *>(user)->handlePage(source_id, page_number, percent, tile);
}

int worker_hires_callback(int page_code, int percent, void *user, page_tile *) {
  worker *w = static_cast<worker *>(user);
  // Set by stop_worker_threads; the negative answer asks the source to end its pass over the
  // pages.
  if (w->stop) return -1;
  if (percent == 100) {
    int source_id, page_number;
    if (!page_code_decode(page_code, &source_id, &page_number)) {
      qWarning("page code 0x%x names no source: dropped", page_code);
      return 0;
    }
    qDebug("##### CALCULATED HIRES_PAGE No. %d #####", page_number);
    w->thread->announce([w, source_id, page_number] { Q_EMIT w->workerNewHiresPageReady(source_id, page_number); });
  }
  return 0;
}

int worker_loadimage_callback(QString text, int value, void *user) {
  worker *w = static_cast<worker *>(user);
  w->thread->announce([w, text, value] { Q_EMIT w->signal_progressCounter(text, value); });
  return 0;
}

int worker_errormessage(const char *a, const char *b, void *user) {
  // Null texts count as empty. The bytes are read in the local encoding, the one
  // slot_read_pdf_document writes its message in.
  QString text = QString::fromLocal8Bit(a ? a : "") + QStringLiteral(": ") + QString::fromLocal8Bit(b ? b : "");
  worker *w = static_cast<worker *>(user);
  QString rich = Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
  w->thread->announce([w, rich] { Q_EMIT w->error_message(QStringLiteral("title"), rich); });
  return 0;
}

// Works in place on 4-byte pixels with blue first and leaves the fourth byte alone. The weights
// add up to 0.99 and the result is truncated, so white 255 becomes 252.
void convertToGrey(uchar *data, int width, int height, int stride) {
  if (!data || width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) {
    // The offset is computed in ptrdiff_t, since y * stride could overflow an int for a large
    // picture.
    uchar *p = data + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += 4) {
      int grey = int(p[0] * 0.07 + p[1] * 0.71 + p[2] * 0.21);
      p[0] = p[1] = p[2] = static_cast<uchar>(grey);
    }
  }
}

// ---------------------------------------------------------------- InputThread

InputThread::InputThread(docstate *doc_, printjob *job_, int mode_, QObject *parent)
    : QThread(parent), mode(mode_), doc(doc_), job(job_) {
  register_types();
  // The worker has no parent, because Qt refuses to move an object with a parent to another
  // thread; the destructor deletes it.
  work = new worker(this, doc, job);
  work->mode = mode;
  work->stop = false;
  work->moveToThread(this);
  connect(work, &worker::workerNewPage, this, &InputThread::emitNewPage);
  connect(work, &worker::workerNewHiresPageReady, this, &InputThread::slot_emitNewHiresPage);
  // Queued even though the signal is emitted on this object's own thread, so the progress slot
  // runs from the event loop and not in the middle of deliver_calls.
  connect(work, &worker::signal_progressCounter, this, &InputThread::slot_progressCounter, Qt::QueuedConnection);
  // Created here, so announced calls run on the thread that constructs the InputThread, not on the
  // one it starts.
  notifier = calls.attach(this, SLOT(deliver_calls()));
}

InputThread::~InputThread() {
  (void)ended.load(std::memory_order_acquire);
  // what the worker finished before it stopped is still delivered
  calls.run_all();
  // Comes after run_all because the queued calls hold pointers to the worker. The thread must have
  // ended before this point.
  delete work;
}

// Runs a call on the thread this object lives in. When already there, the waiting calls run first,
// so this one does not overtake them; from the worker's thread it is queued for deliver_calls.
void InputThread::announce(std::function<void()> call) {
  if (QThread::currentThread() == thread()) {
    calls.run_all();
    call();
    return;
  }
  calls.put(std::move(call));
}

void InputThread::deliver_calls() { calls.run_all(); }

// Mode 1 makes the print job's previews; mode 2 makes its high-resolution pages, then the pages of
// the image and PDF sources. Other modes go straight to the event loop, where posted orders are
// served until quit.
void InputThread::run() {
  std::unique_ptr<QSocketNotifier> wake = work->attach_calls();
  if (mode == 1 || mode == 2) {
    int result = -1;
    if (doc->print_job)
      result = work->createAllPreviews(SOURCE_PRINTJOB, mode == 2, mode == 1 ? worker_page_callback : worker_hires_callback);
    if (mode == 1) {
      if (doc->print_job) {
        int state = job ? job->get_color_warning() : 0;
        // Goes through the same queue as the pages announced before it.
        announce([this, result, state] { Q_EMIT allPagesReceived(result, state); });
      }
    } else {
      work->createAllPreviews(SOURCE_IMAGES, false, worker_page_callback);
      work->createAllPreviews(SOURCE_PDF, false, worker_page_callback);
    }
  }
  exec();
  // The notifier is destroyed on the thread that created it, before that thread ends.
  wake.reset();
  // The release store pairs with the acquire loads in wait_for_end and the destructor, which then
  // see what this thread wrote.
  ended.store(1, std::memory_order_release);
}

// False means the thread was still running after ms milliseconds.
bool InputThread::wait_for_end(unsigned long ms) {
  if (!wait(ms)) return false;
  (void)ended.load(std::memory_order_acquire);
  return true;
}

void InputThread::emitNewPage(int sourceid, page *p, int counter, int refine) {
  (void)sourceid;
  // The document takes the page over before the signal goes out, so receivers find it already in
  // place.
  doc->adopt_new_page(p);
  Q_EMIT newPage(p, counter, refine, nullptr);
}

void InputThread::slot_emitNewHiresPage(int sourceid, int pageno) { Q_EMIT newHiresPageReady(sourceid, pageno); }

void InputThread::emitQueuedNewPage(int sourceid, void *img, int counter, int refine) {
  (void)sourceid;
  image *got = static_cast<image *>(img);
  // Turns the staged images into pixmaps, which has to happen on the window's thread. The signal
  // then carries a null page and the carrier image, the reverse of emitNewPage.
  make_pixmaps(got);
  Q_EMIT newPage(nullptr, counter, refine, got);
}

void InputThread::emitReinitSoftproofDone(int config_id) { Q_EMIT reinit_softproof_done(config_id); }

// Runs on the window's thread and copies the tile's present state into the order, so that the
// worker can judge it without touching doc->images.
void InputThread::refine_tile(int pagenum, int tile, int resolution, int reinit_softproof) {
  if (pagenum < 0 || pagenum >= doc->images.size() || tile < 0 || tile >= MAX_TILES) {
    qWarning("refine_tile: no image %d / tile %d", pagenum, tile);
    return;
  }
  const image *img = doc->images[pagenum];
  refine_order order;
  order.image_index = pagenum;
  order.source_id = img->source_id;
  order.source_page = img->source_page;
  order.tile = tile;
  order.resolution = resolution;
  order.revision = reinit_softproof;
  // A tile that holds no picture counts as 0 dpi, whatever its dpi field says.
  order.tile_dpi = img->tiles[tile].pixmap.isNull() && img->tiles[tile].staged.isNull() ? 0 : img->tiles[tile].dpi;
  order.tile_revision = img->tiles[tile].revision;
  order.tile_ordered = img->tiles[tile].ordered;
  // The order must be stored before the call is posted, or the worker could find no order waiting.
  work->orders.put(order);
  worker *w = work;
  int source_id = img->source_id;
  w->post([w, source_id, pagenum, tile, resolution, reinit_softproof] {
    w->refine_tile(source_id, pagenum, tile, resolution, reinit_softproof);
  });
}

void InputThread::slot_progressCounter(QString file, int progress) { Q_EMIT signal_progressCounter(file, progress); }

void InputThread::reinit_softproof(int config_id) {
  worker *w = work;
  w->post([w, config_id] { w->reinit_softproof(config_id); });
}

void InputThread::slot_order_again(int image_index, int tile, int resolution) {
  // Tested again because this runs later than the order, and the list of images may have changed
  // since.
  if (image_index < 0 || image_index >= doc->images.size() || tile < 0 || tile >= MAX_TILES) return;
  image_tile &t = doc->images[image_index]->tiles[tile];
  // A higher order placed meanwhile is kept: with 300 ordered, a returned 150 changes nothing,
  // while a returned 300 resets the mark to 1.
  if (resolution >= t.ordered) t.ordered = 1;
}

// The first loop tells the threads to stop and the second waits, so they wind down side by side
// rather than one after another. Null entries are skipped.
void stop_worker_threads(InputThread *const threads[], int count) {
  for (int i = 0; i < count; ++i) {
    if (!threads[i]) continue;
    if (threads[i]->mode != 3) threads[i]->work->stop = true;
    // a print running in the refine thread ends at its next progress call
    threads[i]->work->print_cancel = 1;
    threads[i]->quit();
  }
  // The wait has no overall limit; it is cut into one-second steps so that a slow thread shows up
  // in the log.
  for (int i = 0; i < count; ++i) {
    if (!threads[i]) continue;
    while (!threads[i]->wait_for_end(1000)) qDebug("waiting for %s", qPrintable(threads[i]->objectName()));
  }
}
