// The document's sheets and placed objects as the window keeps them: undo snapshots,
// copies of sheets, the thumbnail painter and the placements of the relayouts.
#pragma once

#include <QList>

#include "mosaicor/app/sources/source_records.h"

class QLayoutItem;
class QPixmap;

// One snapshot of the whole document.
struct undoentry {
  QList<page *> pages;  // deep copy; images shared
  // the current page, or a marker: 10000 + i a sheet was inserted at i, ~i it was removed
  int curPage = 0;
  // the last print-job page received when taken
  int lastsourcepage = 0;
  // 0 an edit, 1 a relayout of the document, 3 all sheets on new paper
  int actionFlags = 0;
  // the page-size choice when taken
  int pagesizeid = 0;
};

constexpr int UNDO_DEPTH = 25;
constexpr int UNDO_INSERTED = 10000;

// The cells of a grid relayout (1/100 inch).
struct cellgrid {
  double x0 = 0, y0 = 0;
  double cellwidth = 0, cellheight = 0;
  double margin = 0;
  double gapx = 0, gapy = 0;
  int columns = 1, rows = 1;
  bool rotatedcells = false;
  bool autorotate = false;
  bool crop = false;
};

// A copy of the sheet with copies of its objects (images shared).
page *copyPage(const page *p);
QList<page *> copyPageList(const QList<page *> &pages);
// Deletes the sheet's objects; the count left (0).
int freePageObjects(page *p);
// Empties the list, freeing each sheet; with startmoveidx above 0 a print-job sheet whose
// first object comes from that page or a later one moves to target instead.
void freePageList(QList<page *> &pages, QList<page *> *target, int startmoveidx);

// Paints the sheet with its objects and white margins into the pixmap.
void DrawThumbs(QPixmap *pixmap, page *p);
// Deletes a layout item with what it holds.
void deleteLayoutItem(QLayoutItem *item);

// The source's size on paper at 100 % in inches.
void sourceSizeInches(const image *img, double *w, double *h);
// A fresh object of the image: whole source, 0 degrees, z 1000.
pageobject *newObjectOf(image *img, page *pg);

// The object of an n-up relayout at position pos of a sheet like tmpl.
pageobject *placeNup(image *img, const page *tmpl, const page *paper, int nup, int pos, bool fullPage, int overprint);
// The object of a grid relayout in cell (c, r).
pageobject *placeInCell(image *img, const cellgrid &grid, const page *tmpl, int c, int r);
// The grid of a relayout in cells: count columns, or as many cells of width x height as fit
// (count 0); false for a format that gives no cell.
bool computeCellGrid(const page *first, int overprint, int count, double width, double height, double margin, bool rotate,
                     bool crop, cellgrid *grid);

// Fits the object into its sheet (an image file into the printable area) keeping the
// aspect ratio, centred; keepSmaller keeps a smaller object's size, fill covers the area;
// a borderless sheet's area grows by overprint per cent.
void fitObjectToPage(pageobject *o, bool keepSmaller, bool fill, int overprint);
// Shrinks a print-job or PDF page only as far as its content (inside its blank borders,
// turned with the object) would reach into the margins of paper; the scale applied.
// mode 2 evens the top and bottom borders, 3 also left and right.
double fitContentToPrintableArea(pageobject *o, const page *paper, int mode);
// Turns the object clockwise in quarter steps from one rotation to another (to below from
// goes round once more) about the centre of its visible part.
void rotateObjectRecord(pageobject *o, int from, int to);
