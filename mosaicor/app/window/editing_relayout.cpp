// Relayouts of the whole document from the source list (n-up and grids of cells), new
// paper for all sheets, and the fitting of one object into its sheet.
#include <QBoxLayout>
#include <QGraphicsScene>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>

#include <cmath>
#include <functional>

#include "mosaicor/app/widgets/sourcelist.h"
#include "mosaicor/app/window/mainclass.h"

namespace {


// A square counts as portrait; a height of zero does not.
bool is_portrait(double w, double h) { return h > 0 && w / h <= 1; }

// Makes the full rectangle and the placed, visible one the same, which means an object without a
// crop.
void set_all_positions(pageobject *o, double x, double y, double w, double h) {
  o->x = o->placed_x = x;
  o->y = o->placed_y = y;
  o->width = o->placed_width = w;
  o->height = o->placed_height = h;
}

// The thumbnail keeps its width and takes the new paper's proportions: at width 100, paper of 850
// x 1100 gives a height of about 129.
void take_paper(page *p, const paperDimensions *paper) {
  p->width = paper->width;
  p->height = paper->height;
  p->left = paper->left;
  p->top = paper->top;
  p->right = paper->right;
  p->bottom = paper->bottom;
  p->scale_by_percentage = paper->borderless;
  if (paper->width > 0) p->thumbnail_height = paper->height * p->thumbnail_width / paper->width;
}

}  // namespace

// A print job with tile levels is measured by its pixels over the last level's dpi: 2550 pixels at
// 300 dpi are 8.5 inches. Other images use their base size, kept in hundredths of an inch. Without
// an image both results are 0.
void sourceSizeInches(const image *img, double *w, double *h) {
  *w = *h = 0;
  if (!img) return;
  const tile_info *t = img->tiles_info;
  if (img->source_id == SOURCE_PRINTJOB && t && t->num_levels > 0 && t->level_dpi[t->num_levels - 1] > 0) {
    const double dpi = t->level_dpi[t->num_levels - 1];
    *w = t->width / dpi;
    *h = t->height / dpi;
    return;
  }
  *w = img->base_width / 100;
  *h = img->base_height / 100;
}

// The whole image is visible, at its natural size in the sheet's corner. The caller owns the
// object and, where pg is null, has to set its sheet later, as fill_sheets does.
pageobject *newObjectOf(image *img, page *pg) {
  auto *o = new pageobject;
  o->img = img;
  o->pg = pg;
  o->x_resolution = img ? img->x_resolution : 0;
  o->y_resolution = img ? img->y_resolution : 0;
  sourceSizeInches(img, &o->visible_width, &o->visible_height);
  // Visible sizes are in inches, positions on the sheet in hundredths: 8.5 becomes 850.
  set_all_positions(o, 0, 0, o->visible_width * 100, o->visible_height * 100);
  o->rotation = 0;
  o->z = 1000;
  return o;
}

// Shrinks a page until its content, without its own blank margins, lies inside the paper's
// printable area. Returns the factor applied, at most 1. From mode 2 on, top and bottom margins
// both count as the smaller of the two; from mode 3 on, left and right as well.
double fitContentToPrintableArea(pageobject *o, const page *paper, int mode) {
  const image *g = o->img;
  double f[4] = {0, 0, 0, 0};
  if (g && g->source_id != SOURCE_IMAGES) {
    f[0] = g->margin_top;
    f[1] = g->margin_left;
    f[2] = g->margin_bottom;
    f[3] = g->margin_right;
  }
  // The margins are stored as top, left, bottom, right, so a clockwise quarter turn shifts the
  // index by one: at 90 degrees the page's left margin lies on top. The double modulo keeps
  // negative angles in range: -90 gives 3.
  const int k = ((o->rotation / 90) % 4 + 4) % 4;
  double top = f[k], left = f[(k + 1) % 4], bottom = f[(k + 2) % 4], right = f[(k + 3) % 4];
  if (mode >= 2) top = bottom = qMin(top, bottom);
  if (mode >= 3) left = right = qMin(left, right);
  const double dx = o->placed_x - o->x, dy = o->placed_y - o->y;
  const double W = o->placed_width, H = o->placed_height, FW = o->width, FH = o->height;
  if (W <= 0 || H <= 0) return 1;
  // Blank strip still visible at each edge, after the crop has taken its part: height 1100 with a
  // top margin of 0.05 gives 55, less a crop of 20 leaves 35.
  const double bt = qMax(0.0, FH * top - dy), bb = qMax(0.0, FH * bottom - (FH - dy - H));
  const double bl = qMax(0.0, FW * left - dx), br = qMax(0.0, FW * right - (FW - dx - W));
  // How far the unprintable edge reaches beyond the blank strip into the content: a paper margin
  // of 25 over a blank strip of 10 cuts 15.
  const double cT = qMax(0.0, (paper->top - o->placed_y) - bt);
  const double cB = qMax(0.0, (paper->bottom - (paper->height - o->placed_y - H)) - bb);
  const double cL = qMax(0.0, (paper->left - o->placed_x) - bl);
  const double cR = qMax(0.0, (paper->right - (paper->width - o->placed_x - W)) - br);
  // Share of each side that remains; the smaller one scales both so the proportions hold. A width
  // of 800 losing 20 on either side gives 0.95.
  const double sx = (W - cL - cR) / W, sy = (H - cT - cB) / H, s = qMin(sx, sy);
  if (s <= 0) return 1;
  const double W2 = W * s, H2 = H * s;
  double selx = (W * sx - W2) / 2 + cL + o->placed_x;
  double sely = (H * sy - H2) / 2 + cT + o->placed_y;
  // The side with room to spare is centred on the old full rectangle, then pushed back until its
  // content clears both paper margins. The far edge is checked last and wins if both cannot be
  // met.
  if (sx > sy) {
    selx = o->x + (FW - W2) / 2;
    selx = qMax(selx, paper->left - W2 * left);
    if ((1 - right) * W2 + selx > paper->width - paper->right) selx = paper->width - paper->right - (1 - right) * W2;
  } else {
    sely = o->y + (FH - H2) / 2;
    sely = qMax(sely, paper->top - H2 * top);
    if ((1 - bottom) * H2 + sely > paper->height - paper->bottom) sely = paper->height - paper->bottom - (1 - bottom) * H2;
  }
  o->placed_x = selx;
  o->placed_y = sely;
  o->placed_width = W2;
  o->placed_height = H2;
  o->width = FW * s;
  o->height = FH * s;
  // The hidden part beside the visible one shrinks by the same factor, so the crop shows the same
  // detail.
  o->x = selx - dx * s;
  o->y = sely - dy * s;
  return s;
}

// Scales the object to its sheet and centres it, keeping proportions and crop. Image files use the
// printable area, other sources the whole sheet. With keepSmaller, an object smaller than that
// area in both directions keeps its size, unless fill enlarges it.
void fitObjectToPage(pageobject *o, bool keepSmaller, bool fill, int overprint) {
  const page *p = o->pg;
  if (!p || o->placed_width <= 0 || o->placed_height <= 0) return;
  const bool imageFile = o->img && o->img->source_id == SOURCE_IMAGES;
  double aw = p->width, ah = p->height;
  if (imageFile) {
    aw -= p->left + p->right;
    ah -= p->top + p->bottom;
  }
  double tw = aw, th = ah;
  // overprint is a percentage added to the target size: 4 on a width of 800 gives 832.
  if (p->scale_by_percentage) {
    tw = aw * (100 + overprint) / 100;
    th = ah * (100 + overprint) / 100;
  }
  const double ratio = o->placed_width / o->placed_height;
  const double oldW = o->placed_width, oldX = o->placed_x, oldY = o->placed_y;
  double w = o->placed_width, h = o->placed_height;
  if (!(keepSmaller && w < aw && h < ah)) {
    w = tw;
    h = tw / ratio;
  }
  // The width was matched first; the height decides whether that holds. A 400 x 600 object on 800
  // x 1000 becomes 800 x 1200: fitting cuts it back to about 667 x 1000, filling leaves it.
  if ((!fill && h > th) || (fill && h < th)) {
    h = th;
    w = th * ratio;
  }
  const double f = w / oldW;
  o->width *= f;
  o->height *= f;
  o->placed_width = w;
  o->placed_height = h;
  // Centred on the area without the overprint, so the surplus spreads evenly: (800 - 832) / 2 puts
  // the object at -16.
  o->placed_x = (aw - w) / 2 + (imageFile ? p->left : 0);
  o->placed_y = (ah - h) / 2 + (imageFile ? p->top : 0);
  o->x = o->placed_x - f * (oldX - o->x);
  o->y = o->placed_y - f * (oldY - o->y);
  if (!fill && !p->scale_by_percentage && !imageFile) fitContentToPrintableArea(o, p, 1);
}

// Places one source in cell pos of a sheet divided into nup cells. tmpl gives the printable area,
// paper the full-page size and the sheet's direction. The result belongs to the caller and has no
// sheet yet.
pageobject *placeNup(image *img, const page *tmpl, const page *paper, int nup, int pos, bool fullPage, int overprint) {
  pageobject *o = newObjectOf(img, nullptr);
  double ax, ay, aw, ah;
  if (fullPage) {
    ax = ay = 0;
    aw = paper->width;
    ah = paper->height;
  } else {
    ax = tmpl->left;
    ay = tmpl->top;
    aw = tmpl->width - tmpl->left - tmpl->right;
    ah = tmpl->height - tmpl->top - tmpl->bottom;
  }
  if (tmpl->scale_by_percentage) {
    const double gx = overprint * aw / 200, gy = overprint * ah / 200;
    ax -= gx;
    ay -= gy;
    aw += 2 * gx;
    ah += 2 * gy;
  }
  // Two cells divide the longer side, four divide both.
  const bool landscape = paper->width > paper->height;
  if (nup > 1) {
    if (landscape) aw /= 2;
    else ah /= 2;
  }
  if (nup > 2) {
    if (landscape) ah /= 2;
    else aw /= 2;
  }
  if (nup == 4) {
    // Bit 1 of pos moves right and bit 2 down, so 0 to 3 run from top left to bottom right, row by
    // row.
    if (pos & 1) ax += aw;
    if (pos & 2) ay += ah;
  } else if (nup == 2 && pos == 1) {
    if (landscape) ax += aw;
    else ay += ah;
  }
  double sw, sh;
  sourceSizeInches(img, &sw, &sh);
  // The source is turned when its long side lies across the cell's: an upright page in a cell of
  // 850 x 550 gets 90 degrees. A square source counts as upright.
  if (sw > sh) o->rotation = ah > aw ? 90 : 0;
  else o->rotation = aw > ah ? 90 : 0;
  double ratio = sh > 0 ? sw / sh : 1;
  if (o->rotation == 90 && ratio > 0) ratio = 1 / ratio;
  double w = aw, h = ah;
  if (aw / ah > ratio) w = ah * ratio;
  else h = aw / ratio;
  set_all_positions(o, ax + (aw - w) / 2, ay + (ah - h) / 2, w, h);
  if (fullPage) fitContentToPrintableArea(o, paper, nup);
  return o;
}

// Works out the grid either from a number of columns (count of at least 1) or from a format of
// width by height. Returns false when no cell results; the grid has been reset by then.
bool computeCellGrid(const page *first, int overprint, int count, double width, double height, double m, bool rotate,
                     bool crop, cellgrid *g) {
  double W = first->width, H = first->height, dx = 0, dy = 0;
  if (first->scale_by_percentage) {
    dx = overprint * W / 200;
    dy = overprint * H / 200;
    W += 2 * dx;
    H += 2 * dy;
  }
  // Each cell brings its own inner margin m, which already covers part of the paper's: a left
  // margin of 25 with m 10 leaves 15 to keep free.
  const double l = qMax(0.0, first->left - m), r = qMax(0.0, first->right - m);
  const double t = qMax(0.0, first->top - m), b = qMax(0.0, first->bottom - m);
  const double aw = W - l - r, ah = H - t - b;
  *g = cellgrid();
  g->margin = m;
  g->autorotate = rotate;
  g->crop = crop;
  if (aw <= 0 || ah <= 0) return false;
  if (count >= 1) {
    g->columns = count;
    // a cell is at least one unit wide, however narrow the page
    g->cellwidth = qMax(1.0, std::trunc(aw / count));
    // Cells start out square and are then stretched to use up the height: an area of 800 x 1050 in
    // 3 columns gives width 266, 3 rows and height 350.
    g->rows = qMax(1, int(ah / g->cellwidth));
    g->cellheight = ah / g->rows;
    g->x0 = l;
    g->y0 = t;
    return true;
  }
  double cw = width + 2 * m, ch = height + 2 * m;
  // a format of no size gives no cell
  if (cw < 1 || ch < 1) return false;
  int c = qMax(1, int(aw / cw)), rr = qMax(1, int(ah / ch));
  const int tc = int(aw / ch), tr = int(ah / cw);
  // The cells are turned just when that holds more of them. On 800 x 1050 a cell of 500 x 350 fits
  // 1 x 3 times upright but 2 x 2 times turned, so it is turned.
  if (tc * tr > c * rr) {
    g->rotatedcells = true;
    std::swap(cw, ch);
    c = qMax(1, tc);
    rr = qMax(1, tr);
  }
  g->cellwidth = cw;
  g->cellheight = ch;
  g->columns = c;
  g->rows = rr;
  auto spacing = [](double extent, int n, double cell, double lo, double hi, double shift, double *gap, double *origin) {
    *gap = (extent - n * cell) / (n + 1);
    *origin = std::trunc(*gap - shift);
    const double big = std::trunc(qMax(lo, hi)), small = std::trunc(qMin(lo, hi));
    // Equal gaps come first. If they are narrower than the larger margin, one edge is fixed at
    // that margin; if still narrower than the smaller one, both edges are. For extent 800, two
    // cells of 380 and margins 15 and 20 the gap goes from 13.3 to 10 to 5, with the origin at 15.
    // A single cell keeps the equal gaps, which also avoids dividing by zero.
    if (n > 1 && *gap < big) {
      *gap = (extent - big - n * cell) / n;
      *origin = std::trunc(lo + qMax(0.0, *gap - lo));
      if (*gap < small) {
        *gap = (extent - big - small - n * cell) / (n - 1);
        *origin = std::trunc(lo);
      }
    }
  };
  spacing(W, g->columns, g->cellwidth, l, r, dx, &g->gapx, &g->x0);
  spacing(H, g->rows, g->cellheight, t, b, dy, &g->gapy, &g->y0);
  return true;
}

// Puts a source into column c and row r, inside the cell's margin. With crop it covers the cell
// and loses what sticks out, otherwise it fits in whole. The caller owns the result and sets its
// sheet.
pageobject *placeInCell(image *img, const cellgrid &g, const page *tmpl, int c, int r) {
  pageobject *o = newObjectOf(img, nullptr);
  const double m = g.margin;
  const double x = (g.cellwidth + g.gapx) * c + g.x0 + m, y = (g.cellheight + g.gapy) * r + g.y0 + m;
  const double w = g.cellwidth - 2 * m, h = g.cellheight - 2 * m;
  double sw, sh;
  sourceSizeInches(img, &sw, &sh);
  bool sourcePortrait = is_portrait(sw, sh);
  const bool cellPortrait = is_portrait(g.cellwidth, g.cellheight);
  int rotation = 0;
  // In turned cells the source starts out turned as well, so its direction is swapped before the
  // comparison. If autorotate then adds another 90, the half turn is set back to 0, which takes up
  // the same space.
  if (g.rotatedcells) {
    rotation = 90;
    sourcePortrait = !sourcePortrait;
  }
  if (g.autorotate && sourcePortrait != cellPortrait) rotation += 90;
  if (rotation == 180) rotation = 0;
  o->rotation = rotation;
  double u = sh > 0 ? sw / sh : 1;
  if (rotation == 90 || rotation == 270) u = 1 / u;
  double pw, ph;
  // contain or cover the inner cell
  const bool widthLimits = g.crop ? h * u < w : w < h * u;
  if (widthLimits) {
    pw = w;
    ph = w / u;
  } else {
    pw = h * u;
    ph = h;
  }
  o->width = pw;
  o->height = ph;
  o->x = x;
  o->y = y;
  // the visible part is the placed source, cut to the cell where it is larger
  o->placed_x = x;
  o->placed_y = y;
  o->placed_width = pw;
  o->placed_height = ph;
  const bool quarter = rotation == 90 || rotation == 270;
  // Example: a 6 inch wide source drawn 600 wide in a cell of 400 has f 2/3 and s 1/6, so
  // crop_left is 1 and visible_width 4. On a quarter turn the width on the sheet is the source's
  // height, so the vertical crop takes the cut.
  if (pw > w) {
    o->placed_width = w;
    const double f = w / pw, s = (1 - f) / 2;
    if (!quarter) {
      o->crop_left = s * sw;
      o->visible_width = f * sw;
    } else {
      o->crop_top = s * sh;
      o->visible_height = f * sh;
    }
    // The full picture starts left of the cell by the hidden part, here 100, while the placed part
    // stays in the cell.
    o->x = x - s * pw;
  }
  if (ph > h) {
    o->placed_height = h;
    const double f = h / ph, s = (1 - f) / 2;
    if (!quarter) {
      o->crop_top = s * o->visible_height;
      o->visible_height *= f;
    } else {
      o->crop_left = s * o->visible_width;
      o->visible_width *= f;
    }
    o->y = y - s * ph;
  }
  // Centres a source smaller than the cell; along a side that fills the cell the shift is zero.
  const double ex = (w - o->placed_width) / 2, ey = (h - o->placed_height) / 2;
  o->placed_x += ex;
  o->x += ex;
  o->placed_y += ey;
  o->y += ey;
  (void)tmpl;
  return o;
}

// ---- the relayouts of Main

namespace {

// the source rows as images, each as often as its copy count
QList<image *> source_sequence(thumbsModel *thumbs, const QList<image *> &images) {
  // Rows whose index is outside the image list are left out, and a copy count of zero adds
  // nothing. Copies are the same pointer repeated.
  QList<image *> out;
  for (int r = 0; r < thumbs->rowCount(); ++r) {
    const int i = thumbs->imageIndex(r);
    if (i < 0 || i >= images.size()) continue;
    for (int k = 0; k < thumbs->copies(r); ++k) out.append(images[i]);
  }
  return out;
}

// Fills sheet 0 and copies of tmpl with perSheet objects each, in order; every filled
// sheet gets its thumbnail, then the first sheet is shown and the relayout is one undo step.
void fill_sheets(Main &m, const QList<image *> &sources, page *tmpl, int perSheet,
                 const std::function<pageobject *(int k, int pos)> &place) {
  // Expects at least one page in the document. With 10 sources and 4 per sheet the sheets get 4, 4
  // and 2 objects; the last, partly filled one gets its thumbnail after the loop.
  int sheet = 0, pos = 0;
  page *cur = m.document.pages.first();
  for (int k = 0; k < sources.size(); ++k) {
    if (pos == 0 && sheet > 0) {
      cur = copyPage(tmpl);
      m.document.pages.append(cur);
    }
    pageobject *o = place(k, pos);
    o->pg = cur;
    cur->objects.append(o);
    // The id has to be set before insertPageThumbnail stores it in the button. It rises with each
    // object, and the sheet keeps the last value.
    cur->id = ++m.pageIdCounter;
    if (++pos == perSheet) {
      m.insertPageThumbnail(sheet, false, true);
      pos = 0;
      ++sheet;
    }
  }
  if (pos != 0) m.insertPageThumbnail(sheet, false, true);
  m.changePage(0, true);
  m.pushUndo(&m.document, 0, 1);
}

}  // namespace

void Main::on_relayout1Document() { on_relayoutDocument(1, nullptr); }
void Main::on_relayout2Document() { on_relayoutDocument(2, nullptr); }
void Main::on_relayout4Document() { on_relayoutDocument(4, nullptr); }

// The source list and nup are checked before the pages are released, so a refused call leaves the
// document as it was.
void Main::on_relayoutDocument(int nup, paperDimensions *paper) {
  slotLog << QString(__func__);
  const QList<image *> sources = source_sequence(thumbs, document.images);
  if (sources.isEmpty() || document.pages.isEmpty() || (nup != 1 && nup != 2 && nup != 4)) return;
  releaseDocumentPages();
  page *first = document.pages.first();
  page *tmpl = copyPage(first);
  if (paper && paper->width > 0 && paper->height > 0) {
    take_paper(tmpl, paper);
    // the leading row is made again for the new paper
    if (QBoxLayout *strip = qobject_cast<QBoxLayout *>(ui.thumbScrollArea->widget()->layout()))
      if (strip->count() > 0) deleteLayoutItem(strip->takeAt(0));
    // The row's widgets are already deleted, so their pointers must leave both lists. Once
    // plusButtons is empty, insertPageThumbnail builds the leading row again.
    if (!plusButtons.isEmpty()) plusButtons.removeFirst();
    if (!pageLabels.isEmpty()) pageLabels.removeFirst();
    take_paper(first, paper);
  }
  page *ref = copyPage(tmpl);
  // With several cells on a sheet, full-page sources are laid out against equal top and bottom
  // margins, the larger of the two.
  if (nup > 1) ref->top = ref->bottom = qMax(ref->top, ref->bottom);
  const int overprint = borderlessExpansion;
  bool fullPage = false;
  fill_sheets(*this, sources, tmpl, nup, [&](int k, int pos) {
    // a sheet with a print-job or PDF page among its objects takes them at full page
    if (pos == 0) {
      fullPage = false;
      for (int j = k; j < sources.size() && j < k + nup; ++j) fullPage = fullPage || sources[j]->source_id != SOURCE_IMAGES;
    }
    return placeNup(sources[k], tmpl, ref, nup, pos, fullPage && sources[k]->source_id != SOURCE_IMAGES, overprint);
  });
  delete ref;
  delete tmpl;
}

void Main::on_relayoutImages_Thumbs(int count, double margin) {
  on_relayoutImages_Cells(count, 0, 0, margin, false, false);
}

// A count of 0 makes computeCellGrid go by the format instead of a number of columns.
void Main::on_relayoutImages_Format(double width, double height, double margin, bool rotate, bool crop) {
  on_relayoutImages_Cells(0, width, height, margin, rotate, crop);
}

void Main::on_relayoutImages_Cells(int count, double width, double height, double margin, bool rotate, bool crop) {
  slotLog << QString(__func__);
  const QList<image *> sources = source_sequence(thumbs, document.images);
  if (sources.isEmpty() || document.pages.isEmpty()) return;
  cellgrid grid;
  // Computed before the pages are released, so a format that gives no cell leaves the document
  // untouched.
  if (!computeCellGrid(document.pages.first(), borderlessExpansion, count, width, height, margin, rotate, crop,
                       &grid)) {
    qWarning("relayout in cells refused: format %.0f x %.0f with margin %.0f gives no cell", width, height, margin);
    return;
  }
  releaseDocumentPages();
  page *first = document.pages.first();
  page *tmpl = copyPage(first);
  // Cells are filled row by row: with 3 columns, pos 4 is column 1 of row 1.
  fill_sheets(*this, sources, tmpl, grid.columns * grid.rows,
              [&](int k, int pos) { return placeInCell(sources[k], grid, tmpl, pos % grid.columns, pos / grid.columns); });
  delete tmpl;
}

// Gives all sheets new paper while their objects stay on them, scaled on request, and builds the
// whole strip again.
void Main::relayoutObjects(paperDimensions *newpaper, bool scale) {
  slotLog << QString(__func__);
  if (!newpaper || newpaper->width <= 0 || newpaper->height <= 0) return;
  clearSceneItems();
  if (QBoxLayout *strip = qobject_cast<QBoxLayout *>(ui.thumbScrollArea->widget()->layout()))
    while (strip->count() > 0) deleteLayoutItem(strip->takeAt(0));
  // The buttons were deleted with the strip's items; the empty lists also make the first
  // insertPageThumbnail below create the leading row.
  thumbButtons.clear();
  plusButtons.clear();
  pageLabels.clear();
  for (int i = 0; i < document.pages.size(); ++i) {
    page *p = document.pages[i];
    // Read before take_paper overwrites them, as the factor needs the old size.
    const double oldW = p->width, oldH = p->height;
    take_paper(p, newpaper);
    if (scale && oldW > 0 && oldH > 0) {
      // The smaller ratio keeps the objects within the new sheet in both directions: from 850 x
      // 1100 to 425 x 600 it is 0.5.
      const double d = qMin(p->height / oldH, p->width / oldW);
      for (pageobject *o : p->objects) {
        o->x *= d;
        o->y *= d;
        o->placed_x *= d;
        o->placed_y *= d;
        o->placed_width *= d;
        o->placed_height *= d;
        o->width *= d;
        o->height *= d;
      }
    }
    insertPageThumbnail(i, false, true);
  }
  changePage(curPage, true);
  pushUndo(&document, 0, 3);
}

// Option 2 first lays the sources out again, one per sheet; option 1 scales the objects with the
// paper. Any other value changes the paper and leaves the objects where they are.
void Main::layoutNewPageSize(paperDimensions *newpaper, int rearrangeOption) {
  slotLog << QString(__func__);
  if (rearrangeOption == 2) on_relayoutDocument(1, newpaper);
  relayoutObjects(newpaper, rearrangeOption == 1);
}

void Main::enlarge() {
  slotLog << QString(__func__);
  const QRectF r = scene->sceneRect();
  // Grows the scene by a third to the right and down, 1200 to 1600 for instance; no item is moved
  // or scaled.
  scene->setSceneRect(0, 0, r.width() * 4 / 3, r.height() * 4 / 3);
}
