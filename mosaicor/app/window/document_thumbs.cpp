// The thumbnail strip of the sheets, the source list's entries and information panel,
// the page navigation and the print-settings panel's controls by item.
#include <QBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>

#include "mosaicor/app/widgets/sourcelist.h"
#include "mosaicor/app/window/mainclass.h"

namespace {

// Gives null when the scroll area has no content widget or its layout is not a box layout; the
// methods that change the strip test for that before they touch it.
QBoxLayout *strip_layout(Ui::MainWindow &ui) {
  QWidget *strip = ui.thumbScrollArea->widget();
  return strip ? qobject_cast<QBoxLayout *>(strip->layout()) : nullptr;
}

}  // namespace

// Deletes an item already taken out of its layout, with all it holds. takeAt hands over the item
// but leaves its widget alive under its parent, so the widget has to be deleted as well.
void deleteLayoutItem(QLayoutItem *item) {
  if (!item) return;
  if (QLayout *layout = item->layout()) {
    while (QLayoutItem *child = layout->takeAt(0)) deleteLayoutItem(child);
    // A nested layout is its own layout item, so layout and item are one object here; going on to
    // the deletes below would free it twice.
    delete layout;
    return;
  }
  delete item->widget();
  delete item;
}

// Paints the sheet at the pixmap's size: white paper, the objects from the lowest z up, then white
// margins on top. It also changes the sheet: its object list is left sorted by z, and an object's
// resolution may be taken over from its image.
void DrawThumbs(QPixmap *pixmap, page *s) {
  pixmap->fill(Qt::white);
  if (!s || s->width <= 0 || s->height <= 0) return;
  QPainter painter(pixmap);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Objects of equal z keep their order in the list, so their overlap looks the same at each
  // redraw.
  std::stable_sort(s->objects.begin(), s->objects.end(), [](const pageobject *a, const pageobject *b) { return a->z < b->z; });
  const double tw = pixmap->width(), th = pixmap->height();
  for (pageobject *o : s->objects) {
    const image *g = o->img;
    if (!g) continue;
    // Compared as whole numbers: 300.2 and 300.7 count as equal and leave the object as it is.
    if (int(o->x_resolution) != int(g->x_resolution)) {
      o->x_resolution = g->x_resolution;
      o->y_resolution = g->y_resolution;
    }
    // Sheet units become pixels by proportion: on a thumbnail 100 pixels wide for a sheet 800
    // wide, an object placed at 200 starts at pixel 25.
    const double x = tw * o->placed_x / s->width, y = th * o->placed_y / s->height;
    const double w = tw * o->placed_width / s->width, h = th * o->placed_height / s->height;
    // Bit 8 marks an alpha channel. Such an image gets a white ground and is blended over it; one
    // without alpha replaces the pixels below.
    if (g->colour_flags & 8) {
      painter.fillRect(QRectF(x, y, w, h), Qt::white);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
      painter.setCompositionMode(QPainter::CompositionMode_Source);
    }
    const double pw = g->thumbnail.width(), ph = g->thumbnail.height();
    if (g->thumbnail.isNull() || g->base_width <= 0 || g->base_height <= 0) continue;
    // Crop values are in inches and the base size in hundredths of an inch, hence the factor 100.
    // With crop_left 1, a base width of 400 and a thumbnail 200 pixels wide, the source starts at
    // pixel 50.
    const QRectF src(o->crop_left * pw * 100 / g->base_width, o->crop_top * ph * 100 / g->base_height,
                     o->visible_width * pw * 100 / g->base_width, o->visible_height * ph * 100 / g->base_height);
    QRectF target(x, y, w, h);
    // The painter turns about the pixmap's corner, not the object's centre, so the target is given
    // in turned coordinates. For 90 degrees and x 10, y 20, w 30, h 40 it is (20, -40, 40, 30),
    // which lands on 10 to 40 across and 20 to 60 down.
    switch (o->rotation) {
      case 90: target = QRectF(y, -x - w, h, w); break;
      case 180: target = QRectF(-x - w, -y - h, w, h); break;
      case 270: target = QRectF(-y - h, x, h, w); break;
      default: break;
    }
    painter.rotate(o->rotation);
    painter.drawPixmap(target, g->thumbnail, src);
    painter.rotate(-o->rotation);
  }
  // The margins are painted last so that they hide whatever parts of the objects reach outside the
  // printable area.
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const double l = s->left / s->width * tw, t = s->top / s->height * th;
  const double r = s->right / s->width * tw, b = s->bottom / s->height * th;
  if (l > 0) painter.fillRect(QRectF(0, 0, l, th), Qt::white);
  if (t > 0) painter.fillRect(QRectF(0, 0, tw, t), Qt::white);
  if (r > 0) painter.fillRect(QRectF(tw - r, 0, r, th), Qt::white);
  if (b > 0) painter.fillRect(QRectF(0, th - b, tw, b), Qt::white);
}

// Builds row k of the strip: an add button, the page number and a delete button. Rows and
// thumbnails alternate, so row k sits at layout index 2k and page k's thumbnail at 2k + 1. Row 0
// stands above the first page and shows just its add button.
void Main::addPlusButton(int k) {
  slotLog << QString(__func__);
  QBoxLayout *strip = strip_layout(ui);
  if (k < 0 || !strip) return;
  auto button = [this](const char *icon, void (Main::*slot)()) {
    auto *b = new QToolButton();
    b->setFixedSize(20, 20);
    b->setIcon(QIcon(icon));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setAutoRaise(true);
    connect(b, &QToolButton::clicked, this, slot);
    return b;
  };
  QToolButton *plus = button(":/img/page-add.png", &Main::on_newPage_clicked);
  auto *label = new QLabel(QString::number(k));
  label->setFrameShape(QFrame::NoFrame);
  label->setAlignment(Qt::AlignCenter);
  label->setAutoFillBackground(true);
  QPalette pal = label->palette();
  pal.setColor(QPalette::Window, QColor(200, 200, 200));
  label->setPalette(pal);
  QToolButton *trash = button(":/img/page-trash.png", &Main::on_button_removepage_clicked);
  // Label and delete button point to each other through properties, so either can be found from
  // the other. Row 0 belongs to no page, and its delete button gets no numLabel.
  label->setProperty("delbutton", QVariant::fromValue<QObject *>(trash));
  if (k > 0) {
    trash->setProperty("numLabel", QVariant::fromValue(label));
  } else {
    label->hide();
    trash->hide();
  }
  auto *row = new QHBoxLayout();
  auto *left = new QHBoxLayout();
  left->setContentsMargins(0, 0, 14, 0);
  left->addWidget(plus);
  left->addStretch();
  auto *right = new QVBoxLayout();
  right->setContentsMargins(14, 0, 8, 5);
  auto *labelRow = new QHBoxLayout();
  labelRow->setContentsMargins(0, 0, 6, 0);
  labelRow->addWidget(label);
  labelRow->addWidget(trash);
  right->addLayout(labelRow, 1);
  right->addStretch();
  row->addLayout(left, 2);
  row->addLayout(right, 2);
  // The new widgets have no parent until this line; putting the row into the strip gives them the
  // strip's widget as parent and owner.
  strip->insertLayout(qMin(2 * k, strip->count()), row);
  plusButtons.insert(qMin(k, int(plusButtons.size())), plus);
  pageLabels.insert(qMin(k, int(pageLabels.size())), label);
}

// The page must already be in document.pages. With createThumb false no button is made, unless the
// strip is still empty: then the leading row and the button are built all the same.
void Main::insertPageThumbnail(int a, bool addSource, bool createThumb) {
  if (a < 0 || a >= document.pages.size()) return;
  page *s = document.pages[a];
  // A pixmap with a zero side is null and cannot be painted on, hence at least one pixel.
  QPixmap pix(qMax(1, s->thumbnail_width), qMax(1, s->thumbnail_height));
  DrawThumbs(&pix, s);
  // DrawThumbs has just sorted the objects, so the first one is that with the lowest z.
  if (addSource && !s->objects.isEmpty()) insertSource(s->objects.first());
  QBoxLayout *strip = strip_layout(ui);
  if (!strip || !(createThumb || plusButtons.isEmpty())) return;
  if (plusButtons.isEmpty()) {
    zoomFullPage();
    addPlusButton(0);
  }
  auto *button = new QPushButton();
  button->setFlat(true);
  button->setIconSize(QSize(s->thumbnail_width, s->thumbnail_height));
  button->setIcon(QIcon(pix));
  // The button keeps the page's id and not its index, since indexes shift when pages are added or
  // removed. The id must therefore be set before this call; on_thumb_clicked searches for it.
  button->setProperty("pagepoint", s->id);
  connect(button, &QPushButton::clicked, this, &Main::on_thumb_clicked);
  const int at = qMin(a, int(thumbButtons.size()));
  thumbButtons.insert(at, button);
  // Thumbnail 2 goes to layout index 5, and row 3, added next, to index 6.
  strip->insertWidget(qMin(2 * at + 1, strip->count()), button);
  addPlusButton(at + 1);
  // Each page takes its thumbnail height plus 40 for the row below it, and the leading row another
  // 40: three pages of height 150 give 610.
  ui.thumbScrollArea->widget()->setFixedHeight(int(thumbButtons.size()) * (s->thumbnail_height + 40) + 40);
  strip->update();
}

// Takes out page pg's thumbnail and the row below it; the leading row stays.
void Main::removePageFromThumbnails(int pg) {
  slotLog << QString(__func__);
  QBoxLayout *strip = strip_layout(ui);
  if (pg < 0 || !strip) return;
  if (2 * pg + 1 < strip->count()) deleteLayoutItem(strip->takeAt(2 * pg + 1));
  if (pg < thumbButtons.size()) thumbButtons.removeAt(pg);
  // The row below has moved up into the thumbnail's place, so the same index is taken twice: for
  // page 1, index 3 both times.
  if (2 * pg + 1 < strip->count()) deleteLayoutItem(strip->takeAt(2 * pg + 1));
  if (pg + 1 < plusButtons.size()) plusButtons.removeAt(pg + 1);
  // The label was deleted with its row, so its pointer has to leave the list before
  // renumberPageLabels walks over it.
  if (pg + 1 < pageLabels.size()) pageLabels.removeAt(pg + 1);
  renumberPageLabels(pg);
  const int th = document.pages.isEmpty() ? 0 : document.pages.first()->thumbnail_height;
  ui.thumbScrollArea->widget()->setFixedHeight(int(thumbButtons.size()) * (th + 40) + 40);
}

// A label's index in the list is its page number. Rows up to and including from keep their text.
void Main::renumberPageLabels(int from) {
  for (int row = qMax(0, from + 1); row < pageLabels.size(); ++row)
    if (pageLabels[row]) pageLabels[row]->setText(QString::number(row));
}

// Does nothing for an index without a page or without a button, so callers may pass curPage
// unchecked.
void Main::redrawPageThumbnail(int a) {
  if (a < 0 || a >= document.pages.size() || a >= thumbButtons.size()) return;
  page *s = document.pages[a];
  QPixmap pix(qMax(1, s->thumbnail_width), qMax(1, s->thumbnail_height));
  DrawThumbs(&pix, s);
  thumbButtons[a]->setIcon(QIcon(pix));
}

void Main::updatePageLabel() {
  ui.label_pagenum->setText(tr("Page %1 / %2").arg(curPage + 1).arg(document.pages.size()));
}

// Adds the object's image to the source list and makes it the current row. The row refers to the
// image by its index in document.images, which is -1 for an image not listed there.
void Main::insertSource(pageobject *o) {
  const image *g = o ? o->img : nullptr;
  if (!g) return;
  QString text = g->display_name;
  // A name of fewer than two characters is replaced by the page number, counted from one: pdf_page
  // 0 reads "Page 1".
  if (text.size() < 2)
    text = tr("Page") + QString(" %1").arg((g->source_id == SOURCE_PDF ? g->pdf_page : g->source_page) + 1);
  const int index = int(document.images.indexOf(const_cast<image *>(g)));
  thumbs->appendEntry(g->thumbnail, text, index, g->source_id == SOURCE_IMAGES);
  ui.thumbListView->scrollToBottom();
  ui.thumbListView->setCurrentIndex(thumbs->index(thumbs->rowCount() - 1));
}

void Main::on_thumb_clicked() {
  slotLog << QString(__func__);
  // sender() is null when the slot is called directly instead of by a signal; then nothing
  // happens.
  QObject *s = sender();
  if (!s) return;
  bool ok = false;
  const int id = s->property("pagepoint").toInt(&ok);
  if (!ok) return;
  for (int i = 0; i < document.pages.size(); ++i)
    if (document.pages[i]->id == id) {
      changePage(i, true);
      return;
    }
}

void Main::on_thumbsListView_activated(QModelIndex index) {
  slotLog << QString(__func__);
  if (!index.isValid()) return;
  const int i = thumbs->imageIndex(index.row());
  // a row whose image is not listed shows nothing
  if (i < 0 || i >= document.images.size()) return;
  const image *g = document.images[i];
  // Names and profile texts come from files; by default a label would interpret text that looks
  // like markup.
  for (QLabel *l : {ui.label_objinfo1, ui.label_objinfo2, ui.label_objinfo3}) l->setTextFormat(Qt::PlainText);
  const bool cmyk = g->colour_flags & 2;
  if (g->source_id == SOURCE_IMAGES) {
    ui.label_objinfo1->setText(tr("Type") + QString(": %1, %2bit%3%4")
                                                .arg(cmyk ? "CMYK" : "RGB")
                                                .arg(g->bits_per_sample)
                                                .arg((g->colour_flags & 8) ? "+Alpha" : "")
                                                .arg((g->colour_flags & 4) ? "(pm)" : ""));
    ui.label_objinfo2->setText(tr("ICC Name") + QString(": '%1'").arg(g->profile_description));
    ui.label_objinfo3->setText(tr("Size") + QString(": %1x%2 px").arg(g->file_pixel_width).arg(g->file_pixel_height));
  } else {
    const bool pdf = g->source_id == SOURCE_PDF;
    ui.label_objinfo1->setText(pdf ? tr("Document") + QString(": %1").arg(g->display_name) : tr("PrintJob"));
    ui.label_objinfo2->setText(tr("Page") + QString(" #%1").arg((pdf ? g->pdf_page : g->source_page) + 1));
    if (!g->profile_description.isEmpty()) {
      ui.label_objinfo3->setText(tr("ICC Profile") + QString(": %1").arg(g->profile_description));
    } else {
      // Bit 2 stands for CMYK; with bit 1 or 8 also set the page counts as mixed. Flags 3 give
      // "CMYK+RGB", 2 "CMYK" and 1 "RGB".
      const char *space = cmyk && (g->colour_flags & (1 | 8)) ? "CMYK+RGB" : cmyk ? "CMYK" : "RGB";
      ui.label_objinfo3->setText(tr("Color Space") + QString(": %1").arg(space));
    }
  }
  ui.frame_objinfo->setVisible(true);
}

// An empty selection leaves the panel showing the last entry.
void Main::on_thumbsSelectionChanged(QItemSelection selection) {
  const QModelIndexList indexes = selection.indexes();
  if (!indexes.isEmpty()) on_thumbsListView_activated(indexes.first());
}

void Main::on_but_toggleThumbInfo() {
  slotLog << QString(__func__);
  // isHidden reports the frame's own state, even while the window around it is not on the screen.
  if (ui.frame_thumbInfo->isHidden()) {
    ui.frame_thumbInfo->show();
    ui.but_thumbInfo->setIcon(QIcon(":/img/category-arrow-open.svg"));
  } else {
    ui.frame_thumbInfo->hide();
    ui.but_thumbInfo->setIcon(QIcon(":/img/category-arrow-closed.svg"));
  }
}

void Main::on_button_first_clicked() {
  slotLog << QString(__func__);
  changePage(0, true);
}

void Main::on_button_last_clicked() {
  slotLog << QString(__func__);
  const int n = document.pages.size();
  if (n == 0 || curPageShown == n - 1) return;
  changePage(n - 1, true);
}

void Main::on_button_next_clicked() {
  slotLog << QString(__func__);
  // With no pages the right side is -1, so an empty document returns here too.
  if (curPageShown >= document.pages.size() - 1) return;
  changePage(curPageShown + 1, true);
}

void Main::on_button_prev_clicked() {
  slotLog << QString(__func__);
  if (document.pages.isEmpty() || curPageShown <= 0) return;
  changePage(curPageShown - 1, true);
}

// Finds a control by its object name, at any depth inside the settings frame. Gives null for an
// item not in the table and for a name the frame does not hold, so renaming a widget in the form
// breaks the link without a compile error.
QWidget *Main::findSettingsControl(int item) {
  static const struct {
    int item;
    const char *control;
  } table[] = {{43, "comboPagesize"}, {39, "comboCartridge"}, {61, "comboFeed"},   {63, "comboTray"},   {64, "comboDuplex"},
               {38, "checkGrayMode"}, {66, "spinCopies"},     {67, "checkCollate"}, {68, "checkMirror"}};
  for (const auto &row : table)
    if (row.item == item) return ui.frameSettings->findChild<QWidget *>(row.control);
  return nullptr;
}
