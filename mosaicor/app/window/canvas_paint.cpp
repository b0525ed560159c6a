// How an object paints its visible part from the image's preview and tiles, in display
// colours, grey or soft proof, and which resolution level a screen resolution needs.
#include <lcms2.h>

#include <QGraphicsView>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <cmath>

#include "core/config/prefs.h"
#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/engine/printjob.h"

namespace {

// the rows of the top level that tile t covers
int tileRows(const ::image *img, int t) {
  // The table in tiles_info wins as long as it has an entry for t; otherwise the tile's own
  // tile_height is used.
  if (img->tiles_info && t < img->tiles_info->num_tiles) return img->tiles_info->tile_rows[t];
  return img->tiles[t].tile_height;
}

// Takes the dpi of the last level. num_levels is cut to MAX_LEVELS so the index stays inside
// level_dpi, and an image without levels falls back on full_resolution.
int topDpi(const ::image *img) {
  const tile_info *l = img->tiles_info;
  return l && l->num_levels > 0 ? l->level_dpi[qMin(int(l->num_levels), MAX_LEVELS) - 1] : img->full_resolution;
}

}  // namespace

// The stored preference wins over the colourModeId field. drawPicturePart compares the result with
// 2 to choose between grey and soft proof.
int Main::currentColourModeId() const { return prefs ? prefs->get_item_id(QVI_COLORMODE) : colourModeId; }

// Returns the first level that is nearly fine enough and whose successor is not far too coarse.
// With levels 75, 150, 300 and resolutionFactor 1, dpi 80 gives level 0 (80/75 is below 1.1), dpi
// 100 gives level 1, and dpi 200 passes both tests by and gets the last level, 2. An image without
// levels gives 0.
int Main::levelForDpi(int dpi, const ::image *img) const {
  const tile_info *l = img ? img->tiles_info : nullptr;
  const int n = l ? qBound(0, int(l->num_levels), MAX_LEVELS) : 0;
  if (n <= 0) return 0;
  const int d = int(dpi * resolutionFactor);
  // The loop stops one short of the end because each test reads level i + 1; the last level is the
  // fallback below.
  for (int i = 0; i + 2 <= n; ++i) {
    const double li = l->level_dpi[i];
    if (li > 0 && d / li < 1.1 && l->level_dpi[i + 1] > 0.75 * d) return i;
  }
  return n - 1;
}

// Records in each tile the resolution the screen needs and returns the whole image's width in
// device pixels, or 0 when nothing can be worked out. With reset the old demands are overwritten,
// so tiles out of sight drop to 0; without it demands can only rise.
int Main::updateVisibleTiles(ImageItem *item, bool reset, const QRectF *exposed) {
  ::image *img = item ? item->image : nullptr;
  QGraphicsView *v = item && item->view ? item->view : view;
  if (!img || item->isControlItem || !v || item->rasterW <= 0 || item->rasterH <= 0) return 0;
  // the view's part of the scene, or the part being painted, in item coordinates
  const QRectF shown =
      exposed ? *exposed : item->mapFromScene(v->mapToScene(v->viewport()->rect()).boundingRect()).boundingRect();
  // the on-screen length of the image's width, across the screen or down it as the item
  // and the view are turned
  const QTransform toScreen = item->sceneTransform() * v->viewportTransform();
  const int e = int(QLineF(toScreen.map(QPointF(0, 0)), toScreen.map(QPointF(item->rasterW, 0))).length());
  // the visible part of the source; a dragged top or bottom edge shows what lies beyond it
  QRectF part(item->cropX, item->cropY, item->cropW, item->cropH);
  if (item->activeEdge == 1) part.setTop(0);
  else if (item->activeEdge == 5) part.setBottom(item->rasterH);
  // A part lying outside the cropped area gives an empty rectangle, and then no band counts as
  // visible.
  const QRectF need = shown & part;
  // Screen pixels per 100 units of base_width: an image with base_width 800 shown 400 pixels wide
  // needs 50.
  const int r = img->base_width > 0 ? int(e * 100.0 / img->base_width) : 0;
  // the bands as the painting draws them
  const double rows = img->tiles_info && img->tiles_info->height > 0 ? img->tiles_info->height : item->rasterH;
  // Item units per row of the top level. With rasterH 500 and 2000 rows it is 0.25, so a tile of
  // 512 rows fills a band 128 units high. drawPart must use the same sum, or the tiles marked here
  // would not be the ones it draws.
  const double h = item->rasterH / rows;
  const int count = qBound(1, img->tile_count, MAX_TILES);
  double top = 0;
  for (int i = 0; i < count; ++i) {
    // The last band ends exactly at rasterH, so rounding or a short row table leaves no gap at the
    // bottom.
    const double bottom = i == count - 1 ? item->rasterH : top + tileRows(img, i) * h;
    const bool meets = !need.isEmpty() && need.bottom() > top && need.top() < bottom;
    image_tile &tile = img->tiles[i];
    if (reset) {
      tile.wanted = meets ? r : 0;
    } else {
      if (meets) tile.wanted = qMax(tile.wanted, r);
      img->highest_wanted = qMax(img->highest_wanted, r);
    }
    top = bottom;
  }
  // Logical pixels become device pixels: 400 on a screen with ratio 2 gives 800.
  return int(e * mainWindow.devicePixelRatioF());
}

// Works in a fixed order: mark the tiles that the exposed part needs, order sharper ones where the
// present picture is too small, then draw with whatever is there. The marking has to come first
// because drawPart leaves out tiles whose wanted is 0.
void ImageItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *) {
  const QRectF exposed = option->exposedRect;
  if (isControlItem) {
    painter->setClipRect(exposed);
    QPen pen(Qt::black, 0, Qt::DashDotLine);
    // A cosmetic pen keeps its width on screen whatever the zoom and the item's scale.
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    if (cropW > 2 && cropH > 2) painter->drawRect(QRectF(cropX, cropY, cropW, cropH));
    return;
  }
  if (!image || rasterW <= 0 || rasterH <= 0) return;
  const int b = mainClass ? mainClass->updateVisibleTiles(this, true, &exposed) : 0;
  // A result of 0 must not replace the last good width, which drawPicturePart uses as its upper
  // limit.
  if (b > 0) neededWidth = b;
  const int top = topDpi(image);
  const double factor = mainClass ? mainClass->resolutionFactor : 1.0;
  for (int t = 0; t < qBound(1, image->tile_count, MAX_TILES); ++t) {
    const image_tile &tile = image->tiles[t];
    // A tile out of sight needs nothing, and one already at the top level's dpi cannot get any
    // sharper.
    if (!tile.wanted || tile.dpi >= top) continue;
    // With b 800 and factor 1, a pixmap 600 wide triggers an order and one 800 wide does not. No
    // order is remembered here, so a repaint asks again while the pixmap is still too narrow.
    if ((tile.pixmap.isNull() || b * factor > tile.pixmap.width()) && mainClass && mainClass->tileOrderer)
      mainClass->tileOrderer(object, t, b);
  }
  const double zoom = Main::zoomFactor > 0 ? Main::zoomFactor : 1.0;
  // A margin in item units of about one screen pixel or more, so that edges are not cut by
  // rounding. At scale * zoom of 0.25 it is floor(5.5) = 5, at 1 it is 2, and it never falls below
  // 1.
  const double m = qMax(1.0, std::floor(1.0 / (scale * zoom) + 1.5));
  const QRectF clip = exposed.adjusted(-m, -m, m, m) & QRectF(0, 0, rasterW, rasterH);
  painter->setClipRect(clip);

  if (isSelected() && counterItem) {
    QRectF strip;
    // While an edge of a selected object is active, the area cropped away beyond that edge is
    // shown faintly: 1 is the top, 3 the right, 5 the bottom and 7 the left.
    switch (activeEdge) {
      case 1:
        strip = QRectF(cropX, 0, cropW, cropY);
        break;
      case 5:
        strip = QRectF(cropX, cropY + cropH, cropW, rasterH - cropY - cropH);
        break;
      case 7:
        strip = QRectF(0, cropY, cropX, cropH);
        break;
      case 3:
        strip = QRectF(cropX + cropW, cropY, rasterW - cropX - cropW, cropH);
        break;
      default:
        break;
    }
    // For other edge values the strip is still a null rectangle, so the intersection is empty and
    // nothing is drawn.
    strip &= clip;
    if (strip.width() > 0 && strip.height() > 0) {
      painter->setOpacity(0.6);
      drawPart(painter, strip.topLeft(), image, strip);
    }
  }
  // The strip may have left the opacity at 0.6, and the body must be opaque.
  painter->setOpacity(1);
  QRectF body = QRectF(cropX, cropY, cropW, cropH) & clip;
  if (body.isEmpty()) return;
  const double y0 = qMax(double(int(clip.top())), cropY);
  if (y0 > body.top()) body.setTop(y0);
  if (body.width() > 0 && body.height() > 0) drawPart(painter, body.topLeft(), image, body);
}

// Walks the bands from top to bottom and cuts part at each border. painted is the height already
// dealt with, so it gives both the next source position and the offset from origin.
void ImageItem::drawPart(QPainter *painter, QPointF origin, ::image *img, QRectF part) {
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setRenderHint(QPainter::SmoothPixmapTransform, !moving);
  const double W = rasterW, H = rasterH;
  const double rows = img->tiles_info && img->tiles_info->height > 0 ? img->tiles_info->height : H;
  const double h = H / rows;
  const int top = topDpi(img);
  const QPixmap &preview = img->thumbnail;
  const int count = qBound(1, img->tile_count, MAX_TILES);
  double painted = 0, bandTop = 0;
  for (int i = 0; i < count && painted < part.height(); ++i) {
    const double bandBottom = i == count - 1 ? H : bandTop + tileRows(img, i) * h;
    const double y = part.y() + painted;
    // Bands that end above the part are skipped without adding to painted.
    if (y >= bandBottom) {
      bandTop = bandBottom;
      continue;
    }
    const double t = y - bandTop;
    const double height = qMin(part.bottom(), bandBottom) - y;
    if (height <= 0) break;
    const QRectF target(origin.x(), origin.y() + painted, part.width(), height);
    const image_tile &tile = img->tiles[i];
    if (tile.wanted) {
      // a picture without a resolution cannot be placed: the preview stands in for it
      if (!tile.pixmap.isNull() && tile.dpi > 0) {
        const double bx = W / tile.pixmap.width();
        // How many top-level rows one pixmap row stands for. With top 600 and a tile of 150 dpi, u
        // is 4; if h is 0.25, one pixmap row covers one item unit. The minimum of 1 prevents a
        // division by zero when the tile's dpi exceeds top.
        const int u = qMax(1, top / tile.dpi);
        drawPicturePart(painter, target, tile.pixmap,
                        QRectF(part.x() / bx, t / (u * h), part.width() / bx, height / (u * h)));
      } else if (!preview.isNull()) {
        // The preview shows the whole image, so the source row counts from the image's top
        // (bandTop + t), whereas a tile's row counts from its own band.
        const double bx = W / preview.width(), a = H / preview.height();
        drawPicturePart(painter, target, preview,
                        QRectF(part.x() / bx, (bandTop + t) / a, part.width() / bx, height / a));
      }
    }
    // Also counted for a band that was not drawn, so the bands below keep their places.
    painted += height;
    bandTop = bandBottom;
  }
}

// Draws one piece, either directly or through an offscreen image whose pixels can be changed. The
// offscreen way is taken for grey, soft proof and the display transform.
void ImageItem::drawPicturePart(QPainter *painter, QRectF target, const QPixmap &picture, QRectF source) {
  QSizeF work = target.size();
  // Limits the pixels to be converted: a target 1600 by 800 with neededWidth 800 is rendered at
  // 800 by 400 and stretched when drawn.
  if (neededWidth > 0 && work.width() > neededWidth)
    work = QSizeF(neededWidth, work.height() * neededWidth / work.width());
  const QBrush background = scene() ? scene()->backgroundBrush() : QBrush(Qt::white);
  Main *m = mainClass;
  const bool pdf = image && image->source_id == SOURCE_PDF;
  void *display = m ? m->displayTransform : nullptr;
  auto render = [&]() {
    QImage im(qMax(1, qRound(work.width())), qMax(1, qRound(work.height())), QImage::Format_ARGB32);
    im.fill(Qt::transparent);
    QPainter p(&im);
    // Source mode copies the alpha along with the colour instead of blending it into the
    // transparent image.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawPixmap(QRectF(0, 0, im.width(), im.height()), picture, source);
    p.end();
    return im;
  };
  // Converts in place, line by line, so the transform must read and write 32-bit pixels.
  auto toDisplay = [&](QImage &im) {
    for (int y = 0; y < im.height(); ++y)
      cmsDoTransform(static_cast<cmsHTRANSFORM>(display), im.scanLine(y), im.scanLine(y), cmsUInt32Number(im.width()));
  };
  const bool special = m && (m->softproofEnabled || m->greyMode || m->screenSetting != 0);
  if (special) {
    QImage im = render();
    // Grey is the result unless soft proof is on, the colour mode is at least 2 and screenSetting
    // is 0. Soft proof with mode 1 therefore shows grey, while greyMode gives way to a soft proof
    // with mode 3.
    if (!m->softproofEnabled || m->currentColourModeId() < 2 || m->screenSetting != 0) {
      convertToGrey(im.bits(), im.width(), im.height(), im.bytesPerLine());
    } else {
      // The proof filter works on the unconverted pixels, so it has to run before the display
      // transform.
      if (m->softproofDoneRev > 0 && m->softproofFilter)
        m->softproofFilter(im.width(), im.height(), im.bits(), image && image->source_id == SOURCE_PRINTJOB ? 1 : 0);
      if (!pdf && display) toDisplay(im);
    }
    painter->fillRect(target, background);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawImage(target, im);
    return;
  }
  // Filled first, so transparent places of the picture show the scene's background and not what
  // was painted there before.
  painter->fillRect(target, background);
  painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (!pdf && display) {
    QImage im = render();
    toDisplay(im);
    painter->drawImage(target, im);
  } else {
    painter->drawPixmap(target, picture, source);
  }
}
