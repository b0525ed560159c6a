// orvantis-sceneshot: a picture of the Mosaicor's window with one A4 sheet, its margins
// and rulers, and on it a photograph-like picture placed as an object, turned by a
// quarter, cropped and selected with its handles; for a person to look at.
#include "mosaicor/engine/qvfilter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

#include <cstdio>
#include <cstring>

#include "mosaicor/app/window/canvas.h"
#include "mosaicor/app/window/mainclass.h"

namespace {

const char k_usage[] =
    "usage: orvantis-sceneshot PICTURE.png\n"
    "Opens the Mosaicor's window without a print job on one A4 sheet with a picture placed\n"
    "on it, turned by a quarter, cropped at its top and selected, fits the sheet into the\n"
    "view and writes a picture of the window into PICTURE.png. Needs an X server (xvfb-run)\n"
    "or QT_QPA_PLATFORM=offscreen.\n"
    "Exit codes: 0 written; 1 the picture could not be written; 2 bad command line.\n";

// a landscape with a sky, a sun and a meadow, 1200 x 800 pixels
QPixmap landscape() {
  QImage im(1200, 800, QImage::Format_ARGB32);
  QPainter p(&im);
  QLinearGradient sky(0, 0, 0, 520);
  sky.setColorAt(0, QColor(40, 90, 180));
  sky.setColorAt(1, QColor(170, 210, 240));
  p.fillRect(0, 0, 1200, 520, sky);
  QRadialGradient sun(880, 180, 90);
  sun.setColorAt(0, QColor(255, 250, 200));
  sun.setColorAt(1, QColor(255, 200, 60));
  p.setPen(Qt::NoPen);
  p.setBrush(sun);
  p.drawEllipse(QPointF(880, 180), 90, 90);
  QLinearGradient meadow(0, 500, 0, 800);
  meadow.setColorAt(0, QColor(90, 160, 60));
  meadow.setColorAt(1, QColor(30, 90, 30));
  p.setBrush(meadow);
  p.drawRect(0, 500, 1200, 300);
  p.setBrush(QColor(120, 70, 40));
  p.drawRect(240, 380, 40, 160);
  p.setBrush(QColor(40, 120, 40));
  p.drawEllipse(QPointF(260, 350), 110, 90);
  return QPixmap::fromImage(im);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
    fputs(k_usage, stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    fputs(k_usage, stderr);
    if (argc > 1 && argv[1][0] == '-') fprintf(stderr, "orvantis-sceneshot: unknown option '%s'\n", argv[1]);
    return 2;
  }
  myApplication app(argc, argv);
  qvfilter_args args;
  qvfilter_default_args(&args);
  myCanvas scene;
  scene.setSceneRect(0, 0, 1900, 3040);
  int rc = 1;
  {
    Main m(&scene, &args);
    m.timer.stop();
    m.mainWindow.resize(1400, 950);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    auto *sheet = new page();
    sheet->width = 827;
    sheet->height = 1169;
    sheet->top = sheet->bottom = 40;
    sheet->left = sheet->right = 25;
    sheet->offset_x = sheet->offset_y = 100;
    sheet->doc = &m.document;
    m.document.pages.append(sheet);
    auto *img = new image();
    img->source_id = SOURCE_IMAGES;
    img->file_pixel_width = 1200;
    img->file_pixel_height = 800;
    img->base_width = 600;
    img->base_height = 400;
    img->thumbnail = landscape();
    img->tile_count = 1;
    img->x_resolution = img->initial_x_resolution = 200;
    img->y_resolution = img->initial_y_resolution = 200;
    img->index = 0;
    img->display_name = "landscape";
    m.document.images.append(img);

    m.drawPageBorders();
    // turned by a quarter: 4 inches wide and 6 high on the sheet
    auto *o = new pageobject();
    o->img = img;
    o->pg = sheet;
    o->visible_width = 6;
    o->visible_height = 4;
    o->x = 200;
    o->y = 250;
    o->width = 400;
    o->height = 600;
    o->rotation = 90;
    o->z = 1000;
    sheet->objects.append(o);
    ImageItem *item = ImageItem::createInScene(o, &scene, &m);
    if (item) {
      m.sceneitems.append(item);
      item->setSelected(true);
      m.itemSelectionChanged(item);
      if (ImageItem *c = item->counterItem) {
        // the top fifth of the raster cropped away, as a drag of its edge handle leaves it
        c->cropY = 160;
        c->cropH = 640;
        c->applyCrop();
      }
    }
    QMetaObject::invokeMethod(&m, "zoomFullPage");
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    const QPixmap shot = m.mainWindow.grab();
    rc = shot.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
    if (rc) fprintf(stderr, "cannot write %s\n", argv[1]);
  }
  return rc;
}
