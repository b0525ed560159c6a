// Pages arriving from the page sources, the refine orders of visible tiles, the memory
// budget of held tiles and the soft-proof switch.
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMovie>
#include <QPixmap>

#include "mosaicor/app/print/system_functions.h"
#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/widgets/sourcelist.h"
#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/engine/printjob.h"

namespace {

// Free memory below 768 MB, or 512 MiB of held tiles, makes trimImageMemory() drop images that are
// not on the current sheet. Below 384 MB it only logs. Above 1 GiB of tiles it also thins out the
// images that are left.
constexpr qint64 k_virtminmb = 768;
constexpr qint64 k_warnmb = 384;
constexpr qint64 k_tile_target = 0x20000000;
constexpr qint64 k_tile_limit = 0x40000000;

qint64 pixmap_bytes(const QPixmap &p) { return p.isNull() ? 0 : qint64(p.width()) * p.height() * 4; }

// Counts display pixmaps only, at 4 bytes a pixel; staged pictures and the thumbnail are left out
// of the budget.
qint64 held_tile_bytes(const image *img) {
  qint64 sum = 0;
  for (int t = 0; t < MAX_TILES; ++t) sum += pixmap_bytes(img->tiles[t].pixmap);
  return sum;
}

// The display-resolution rule: the level to show b dpi with.
int level_for_dpi(const tile_info *levels, int b) {
  // Takes the first level that b exceeds by less than 10 per cent. With levels of 72, 150 and 300
  // dpi, 75 gives level 0, 160 gives level 1 and 170 gives level 2. The last level is the
  // fallback, so an empty table gives -1 and callers must check num_levels first.
  const int n = levels->num_levels;
  for (int i = 0; i + 1 < n; ++i) {
    const int here = levels->level_dpi[i], next = levels->level_dpi[i + 1];
    if (here > 0 && double(b) / here < 1.1 && 0.75 * b < next) return i;
  }
  return n - 1;
}

void freeImageTiles(image *img) {
  for (image_tile &t : img->tiles) {
    t.pixmap = QPixmap();
    t.staged = QImage();
    t.dpi = 0;
  }
  // The thumbnail itself stays, so size and resolution go back to describing it instead of the
  // dropped tiles.
  img->thumbnail_width = img->thumbnail.width();
  img->thumbnail_height = img->thumbnail.height();
  img->x_resolution = img->initial_x_resolution;
  img->y_resolution = img->initial_y_resolution;
  img->softproof_revision = 0;
  img->softproof_flag = 0;
}

}  // namespace

// Takes two kinds of arrival: without p, a refined record whose tiles go into an image already
// held; with p, a new source page, of which only the first object is used. That page fills the
// blank start sheet, becomes a sheet of its own, or goes through insertSource().
void Main::got_new_sourcepage(page *p, int sourcepage, int refine, image *refined) {
  slotLog << QString(__func__);
  if (!p) {
    if (!refined) return;
    const int i = refined->index;
    // a record the window did not order: its tiles are no image's
    if (i < 0 || i >= document.images.size() || refined->tile_count < 0 || refined->tile_count > MAX_TILES) {
      qWarning("refined record for image %d with %d tiles is not expected", i, refined->tile_count);
      delete refined;
      return;
    }
    for (int t = 0; t < MAX_TILES; ++t) {
      const image_tile &from = refined->tiles[t];
      if (from.staged.isNull() && from.pixmap.isNull()) continue;
      // Copied before adopt_refined_tile(), because refined is not touched again after that call.
      document.images[i]->tiles[t].reserved2 = from.reserved2;
    }
    if (!document.adopt_refined_tile(refined)) return;
    // A zero refine is raised to 1, since noteNewPage() would otherwise read the image index i as
    // a sheet index.
    noteNewPage(i, refine ? refine : 1, false);
    return;
  }
  if (p->objects.isEmpty() || !p->objects.first()->img) {
    delete p;
    return;
  }
  pageobject *o = p->objects.first();
  image *g = o->img;
  p->doc = &document;
  const bool printJobPage = g->source_id == SOURCE_PRINTJOB;
  const bool pdfPage = g->source_id == SOURCE_PDF;
  // Print-job pages get a sheet of their own, PDF pages only with bit 2 of mode_flags; anything
  // else is offered as a source.
  const bool ownSheet = printJobPage || (pdfPage && (g->mode_flags & 2));

  if (document.pages.isEmpty()) {
    for (QWidget *w : std::initializer_list<QWidget *>{ui.but_preview, ui.button_first, ui.button_last, ui.button_next,
                                                        ui.button_prev, ui.but_zoomin, ui.but_zoomout})
      w->setEnabled(true);
    if (p->orientation == 2 && view) {
      view->rotate(90);
      // Adding 3 modulo 4 is one step back without going negative: 0 becomes 3, 1 becomes 0.
      orientation = (orientation + 3) % 4;
      // the view's turn that placed objects and the handles' cursors follow
      if (editor) editor->quarterTurns = (editor->quarterTurns + 3) % 4;
      zoomOut();
    }
  }

  bool merged = false;
  int s = -1;
  if (thumbs->rowCount() == 0 && document.pages.size() == 1 && (!pdfPage || (g->mode_flags & 2))) {
    // the blank start sheet takes the first source page and keeps its id
    page *start = document.pages.first();
    start->doc = &document;
    // o is unlinked before p is deleted because it lives on in the start sheet.
    p->objects.clear();
    delete p;
    p = nullptr;
    o->pg = start;
    start->objects.append(o);
    // Balances the increment in noteNewPage(), so filling the start sheet uses up no new id.
    --pageIdCounter;
    merged = true;
    s = 0;
  } else if (ownSheet || document.pages.isEmpty()) {
    document.pages.append(p);
    // The sheet is already appended, so the snapshot contains it. As the third sheet it gets the
    // marker 10002, which undo() reads as an insertion at index 2.
    if (pdfPage) pushUndo(&document, document.pages.size() + UNDO_INSERTED - 1, 0);
    p->id = pageIdCounter + 1;
    s = document.pages.size() - 1;
  } else {
    insertSource(o);
    p->objects.clear();
    delete p;
    if (g->mode_flags & 1) {
      page *cur = document.pages[qBound(0, curPage, int(document.pages.size()) - 1)];
      // The new object goes 100 above the last one in the list, giving 1000, 1100, 1200 and so on.
      o->z = cur->objects.isEmpty() ? 1000 : cur->objects.last()->z + 100;
      o->pg = cur;
      cur->objects.append(o);
      // The sheet is shown again so that the appended object gets its scene item; the snapshot
      // comes last and includes it.
      changePage(curPage, true);
      redrawPageThumbnail(curPage);
      pushUndo(&document, curPage, 0);
    } else {
      delete o;
    }
    return;
  }

  pixmapBytes += pixmap_bytes(g->thumbnail);
  // Set before any snapshot below is taken, because pushUndo() stores this number in the entry.
  if (printJobPage) lastsourcepage = sourcepage;
  if (s == 0) {
    pushUndo(&document, curPage, 0);
  } else if (printJobPage) {
    // every snapshot gets the late page, so no undo loses it
    for (undoentry &e : undolist) {
      e.pages.append(copyPage(document.pages.last()));
      // undo() compares this number with the last page received to find sheets a snapshot lacks.
      // Counting it up along with the copy keeps undo() from moving the same sheets in again.
      ++e.lastsourcepage;
    }
  }
  noteNewPage(s, refine, !merged);
}

// The meaning of a depends on refine: nonzero makes it an index into document.images, zero an
// index into document.pages.
void Main::noteNewPage(int a, int refine, bool createThumb) {
  if (refine) {
    if (curPage >= 0 && curPage < document.pages.size() && a >= 0 && a < document.images.size()) {
      const image *g = document.images[a];
      for (pageobject *o : document.pages[curPage]->objects) {
        if (o->img != g) continue;
        // Objects carry their own copy of the image's resolution, which has to follow when a
        // refined tile changes it.
        o->x_resolution = g->x_resolution;
        o->y_resolution = g->y_resolution;
      }
      scene->update();
    }
    // Each image is listed once, in order of its first refinement, and trimming walks the list
    // from the oldest. It is added before trimming so that its tiles count.
    if (!fineImages.contains(a)) fineImages.append(a);
    trimImageMemory();
    return;
  }
  if (document.pages.isEmpty() || a < 0 || a >= document.pages.size()) return;
  document.pages[a]->id = ++pageIdCounter;
  insertPageThumbnail(a, true, createThumb);
  updatePageLabel();
  if (a == 0) {
    drawPageBorders(false);
    changePage(0, true);
    redrawPageThumbnail(curPageShown);
  }
}

// Turns the wanted width w into a resolution, picks a level for it and orders the tile unless what
// is held or already ordered will do.
void Main::orderRefinedImageTile(pageobject *o, int t, int w, int v, bool ignoreRev) {
  image *g = o ? o->img : nullptr;
  if (!g || !o->pg || t < 0 || t >= MAX_TILES || !g->tiles_info || g->tiles_info->num_levels < 1) return;
  const tile_info *levels = g->tiles_info;
  const int n = qMin(levels->num_levels, MAX_LEVELS);
  const bool printJobPage = g->source_id == SOURCE_PRINTJOB;
  int d = 0;
  if (printJobPage) {
    // Until the high-resolution page is ready, a print-job page is ordered only for the soft
    // proof, and at its lowest level.
    if (hiresPagesReady < g->source_page) {
      if (!softproofEnabled) return;
      d = levels->level_dpi[0];
    } else {
      if (o->pg->width <= 0) return;
      // With the sheet width in 1/100 inch this gives dpi: 1700 pixels across a width of 850 are
      // 200 dpi. The 64-bit product cannot overflow.
      d = int(qint64(w) * 100 / qint64(o->pg->width));
    }
  } else {
    int level = n - 1, width = levels->width;
    // Each level down halves the width, as long as the half still covers 60 per cent of w. From
    // 4000 pixels at level 3 with w at 1000, it stops at level 1 with 1000 pixels.
    while (level > 0 && width / 2 >= 0.6 * w) {
      width /= 2;
      --level;
    }
    d = levels->level_dpi[level];
  }
  image_tile &tile = g->tiles[t];
  const int held = tile.pixmap.isNull() ? 0 : tile.dpi;
  int L = level_for_dpi(levels, int(d * resolutionFactor));
  if (L == 0) {
    // only print-job pages wait for their high-resolution levels
    const bool hiresReady = !printJobPage || hiresPagesReady >= g->source_page;
    // Level 0 is raised to level 1 unless memory pressure has pushed resolutionFactor below 1. If
    // it stays at level 0, only a revision of 1 or more is worth an order.
    if (n >= 2 && resolutionFactor >= 1.0 && hiresReady) L = 1;
    else if (v < 1) return;
  }
  const int want = levels->level_dpi[L];
  if (held >= want && (ignoreRev || tile.revision >= v)) return;
  // A standing order of at least this resolution is not repeated; an order for 150 dpi does not
  // block one for 300.
  if (tile.ordered >= 1 && (tile.ordered >= want || held >= want)) return;
  tile.ordered = want;
  tile.reserved1 = v;
  initRefineTile(g->index, t, want, curRefineRev);
}

void Main::initRefineTile(int i, int t, int dpi, int reinit) {
  document.add_render_request(i, t, dpi);
  // Marks the order as soft-proofed; trimImageMemory() tests the same bit in a tile's revision.
  if (softproofEnabled) reinit |= 0x8000;
  qDebug("addToRenderlist #%d: adding page %d (tile:%d dpi:%d)", document.render_flag, i, t, dpi);
  if (refineThread)
    QMetaObject::invokeMethod(refineThread, "refine_tile", Qt::QueuedConnection, Q_ARG(int, i), Q_ARG(int, t),
                              Q_ARG(int, dpi), Q_ARG(int, reinit));
}

void Main::toggleRenderList() { document.toggle_render_list(); }

void Main::refineAllObjects() { scene->update(); }

bool Main::imageOnCurrentSheet(int index) {
  if (curPage < 0 || curPage >= document.pages.size()) return false;
  for (const pageobject *o : document.pages[curPage]->objects)
    if (o->img && o->img->index == index) return true;
  return false;
}

// If the system gives no usable figure, the result is exactly the 768 MB threshold, which the
// "less than" tests in trimImageMemory() do not count as short.
qint64 Main::freeMemoryMB() {
  if (memoryQuery) return memoryQuery();
  char text[1024];
  const qint64 mb = qint64(get_memory_status(text, sizeof text));
  qDebug("%s", text);
  // an unknown answer puts nothing under pressure
  return mb > 0 ? mb : k_virtminmb;
}

qint64 Main::reduceTileResolution(image *img, int t, int dpi) {
  image_tile &tile = img->tiles[t];
  if (tile.pixmap.isNull() || tile.dpi <= 0 || dpi <= 0 || dpi >= tile.dpi) return 0;
  const double f = double(dpi) / tile.dpi;
  const qint64 before = pixmap_bytes(tile.pixmap);
  const int w = qMax(1, int(tile.pixmap.width() * f)), h = qMax(1, int(tile.pixmap.height() * f));
  tile.pixmap = tile.pixmap.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  tile.dpi = dpi;
  tile.ordered = 0;
  // Both sides shrink by f, so the bytes shrink by its square: going from 300 to 150 dpi frees
  // about three quarters. ordered was reset so that a finer tile can be requested again.
  return qint64(before * (1 - f * f));
}

// Works in two stages: first whole images off the current sheet, then, above the 1 GiB limit,
// single tiles of the images still listed.
void Main::trimImageMemory() {
  qint64 freemb = freeMemoryMB();
  qint64 sum = 0;
  for (int a : fineImages) {
    if (a < 0 || a >= document.images.size()) continue;
    image *img = document.images[a];
    img->highest_wanted = 0;
    for (image_tile &t : img->tiles) t.wanted = 0;
    sum += held_tile_bytes(img);
  }
  while (sum >= k_tile_target || freemb < k_virtminmb) {
    bool freed = false;
    // One run drops every listed image that is not on the current sheet. k stays put after a
    // removal because the next entry slides into its place.
    for (int k = 0; k < fineImages.size();) {
      const int a = fineImages[k];
      if (a >= 0 && a < document.images.size() && imageOnCurrentSheet(a)) {
        ++k;
        continue;
      }
      fineImages.removeAt(k);
      freed = true;
      if (a < 0 || a >= document.images.size()) continue;
      // Must come before freeImageTiles(), after which the image would count as zero bytes.
      sum -= held_tile_bytes(document.images[a]);
      freeImageTiles(document.images[a]);
      if (freemb < k_virtminmb) freemb = freeMemoryMB();
    }
    if (!freed) break;
  }
  if (freemb < k_warnmb) qDebug("VirtMem is still short: %d", int(freemb));
  if (sum <= k_tile_limit) return;
  // the tiles in view keep their pictures
  for (ImageItem *item : sceneitems) updateVisibleTiles(item, false, nullptr);
  for (int pass = 1; pass <= 3 && sum > k_tile_limit; ++pass) {
    // The last pass frees nothing itself; the lower factor makes later orders ask for less, 270
    // instead of 300 dpi.
    if (pass == 3) resolutionFactor *= 0.9;
    for (int a : fineImages) {
      if (a < 0 || a >= document.images.size()) continue;
      image *img = document.images[a];
      if (pass == 1) {
        for (int t = 0; t < MAX_TILES; ++t) {
          image_tile &tile = img->tiles[t];
          if (tile.pixmap.isNull() || tile.wanted != 0) continue;
          // An unwanted soft-proofed tile is only scaled down to the initial resolution, while
          // others are dropped and marked as not ordered.
          if ((tile.revision & 0x8000) && img->initial_x_resolution > 0) {
            sum -= reduceTileResolution(img, t, int(img->initial_x_resolution));
          } else {
            sum -= pixmap_bytes(tile.pixmap);
            tile.pixmap = QPixmap();
            tile.dpi = 0;
            tile.ordered = 0;
            tile.reserved1 = -1;
          }
        }
      } else if (pass == 2 && img->tiles_info && img->tiles_info->num_levels > 0) {
        // Tiles finer than the highest wanted resolution needs are scaled down. With levels of 72,
        // 150 and 300 dpi and 100 wanted, 300 dpi tiles go to 150.
        int L = level_for_dpi(img->tiles_info, img->highest_wanted);
        if (L == 0 && img->tiles_info->num_levels > 1) L = 1;
        const int dpi = img->tiles_info->level_dpi[L];
        for (int t = 0; t < MAX_TILES; ++t)
          if (!img->tiles[t].pixmap.isNull() && img->tiles[t].dpi > dpi) sum -= reduceTileResolution(img, t, dpi);
      }
    }
  }
}

void Main::on_button_preview_clicked() {
  slotLog << QString(__func__);
  softproofEnabled = ui.but_preview->isChecked();
  document.softproof_on.store(softproofEnabled ? 1 : 0);
  document.softproof_revision.store(curRefineRev);
  if (job) job->setup_softproof_tables(1, 0, 0, curRefineRev);
  // A repaint is enough when the tables already match this revision, the preview was switched off
  // or a rebuild is still running.
  if (curRefineRev <= softproofDoneRev || !softproofEnabled || softproofPending) {
    refineAllObjects();
    return;
  }
  softproofPending = 1;
  if (busyMovie) {
    // The unique connection keeps repeated clicks from connecting the slot more than once.
    connect(busyMovie, &QMovie::frameChanged, this, &Main::setSoftProofAnimation, Qt::UniqueConnection);
    busyMovie->start();
  }
  if (inputThread)
    QMetaObject::invokeMethod(inputThread, "reinit_softproof", Qt::QueuedConnection, Q_ARG(int, curRefineRev));
}

void Main::reinit_softproof_done(int config_id) {
  slotLog << QString(__func__);
  if (softproofPending > 0) --softproofPending;
  softproofDoneRev = config_id;
  if (softproofEnabled) {
    refineAllObjects();
    if (softproofPending) {
      // However many requests are still counted, one rebuild with the newest revision covers them,
      // so the count falls to 1.
      softproofPending = 1;
      if (inputThread)
        QMetaObject::invokeMethod(inputThread, "reinit_softproof", Qt::QueuedConnection, Q_ARG(int, curRefineRev));
      return;
    }
  }
  if (busyMovie) busyMovie->stop();
  ui.but_preview->setIcon(previewIcon);
}

void Main::setSoftProofAnimation(int) {
  if (busyMovie) ui.but_preview->setIcon(QIcon(busyMovie->currentPixmap()));
}
