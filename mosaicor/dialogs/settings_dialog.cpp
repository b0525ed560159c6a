// The print-settings dialog: the form's tiles in a collapsible category list of the main
// window, their controls bound to the configuration model.
#include "mosaicor/dialogs/settings_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QSlider>
#include <QTreeWidget>
#include <algorithm>

#include "core/config/prefs.h"
#include "mosaicor/dialogs/dialog_message.h"
#include "mosaicor/dialogs/option_binding.h"
#include "mosaicor/dialogs/screentestpage.h"
#include "mosaicor/dialogs/settings_form.h"
#include "ui_config.h"
#include "platform/win32.h"

const double *config::unit_factor_source = nullptr;

namespace {

// the printer's feature bits of item 288
enum { OFFERS_SCREEN = 256, OFFERS_DTF = 512 };

// A category names its tile by object name, so the table needs no pointers to the form. Its
// caption is only marked for translation here, and the constructor translates it in the "config"
// context when it builds the header.
struct category {
    const char *caption;
    const char *tile;
    int needs;  // feature bit, 0 always shown
};

// Row order is the order of the list. Each tile must be the object name of a widget in the form,
// because the constructor uses the lookup's result directly.
const category categories_table[] = {
    {QT_TRANSLATE_NOOP("config", "Main"), "tileMain1", 0},
    {QT_TRANSLATE_NOOP("config", "Color"), "tileColor1", 0},
    {QT_TRANSLATE_NOOP("config", "Color Balance"), "tileBalance", 0},
    {QT_TRANSLATE_NOOP("config", "Color Correction"), "tileInk_Ctrl", 0},
    {QT_TRANSLATE_NOOP("config", "Ink"), "tileInkPlus", 0},
    {QT_TRANSLATE_NOOP("config", "Screen Printing"), "tileScreenPrint", OFFERS_SCREEN},
    {QT_TRANSLATE_NOOP("config", "DTF"), "tileDTF", OFFERS_DTF},
    {QT_TRANSLATE_NOOP("config", "Options"), "tileXtra", 0},
};

// the extra settings the Options tile has rows for
constexpr int EXTRA_ROWS = 21;

QFont small_font(QFont font)
{
    font.setPointSize(8);
    return font;
}

}  // namespace

// The order matters here: the form is built on this dialog, its controls are bound, the tiles move
// into the category list, and then the control record is pointed at the list and synchronised.
// Steps that search below the list, such as the wheel filters, have to come after the move.
config::config(prefs_class *model, QWidget *host, int job_mode) : QDialog(nullptr), ui(new Ui_config)
{
    // Comes before the category headers are built, since each MyButton loads its arrow pixmaps
    // from these resources in its constructor.
    settings_form_pictures_init();
    const QFont font = small_font(this->font());
    host->setFont(font);
    const QColor window_colour = host->palette().color(QPalette::Window);
    setup_settings_form(*ui, this);

    categories = new QTreeWidget();
    // the host may be deleted first, and the list with it
    connect(categories, &QObject::destroyed, this, [this] { categories = nullptr; });
    // The layout makes the host the list's parent. If the host has no layout, the list stays
    // without a parent and the destructor is what deletes it.
    if (host->layout())
        host->layout()->addWidget(categories);
    categories->show();
    categories->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Expanding);
    categories->setColumnCount(1);
    categories->setFocusPolicy(Qt::NoFocus);

    controls = new_embedded_controls();
    controls->unit_factor = unit_factor_source ? *unit_factor_source : 2.54;
    controls->prefs = model;
    controls->dialog = this;
    controls->spacer = ui->verticalSpacer_24;
    controls->job_mode = job_mode;
    MyEmbedControls(GROUP_ALL, controls, this, this);

    ui->tileScreenPrint->setMinimumHeight(ui->tileScreenPrint->minimumHeight() + ui->frameMultiblack->sizeHint().height());

    categories->setFont(font);
    categories->setAnimated(true);
    categories->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    categories->setRootIsDecorated(false);
    categories->setIndentation(0);
    categories->setUniformRowHeights(false);
    categories->setSelectionMode(QAbstractItemView::NoSelection);
    categories->setExpandsOnDoubleClick(false);
    categories->header()->setStretchLastSection(false);
    categories->header()->setSectionResizeMode(0, QHeaderView::Stretch);

    // The feature bits decide which categories appear: a value of 256 adds Screen Printing to the
    // six that are always shown, 512 adds DTF, and 768 adds both.
    const int features = model->get_item_value(288);
    for (const category &c : categories_table) {
        // A tile skipped here stays a child of this dialog and is deleted with it. Searches below
        // the category list do not find its controls.
        if (c.needs && !(features & c.needs))
            continue;
        auto *top = new QTreeWidgetItem(categories);
        auto *header = new QtCategoryButton(tr(c.caption), categories, top, window_colour);
        header->setAutoFillBackground(true);
        header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
        categories->setItemWidget(top, 0, header);
        // The tile sits in a child row of the header's item, so expanding or collapsing that item
        // shows or hides the whole tile.
        auto *child = new QTreeWidgetItem(top);
        child->setDisabled(true);
        // The tile is looked up below this dialog before it is given its new parent; afterwards
        // the same search would no longer find it, though the pointers in ui stay valid.
        QWidget *tile = findChild<QWidget *>(c.tile);
        tile->setParent(categories);
        tile->setFont(font);
        tile->setAutoFillBackground(true);
        tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
        categories->setItemWidget(child, 0, tile);
    }

    // The count comes from the printer's configuration but the form has a fixed number of rows, so
    // it is limited to 0 to 21: 25 becomes 21 and -1 becomes 0.
    int extras = model->get_itemval_count(184);
    if (extras < 0 || extras > EXTRA_ROWS) {
        qDebug("%d extra settings, the Options tile shows %d", extras, extras < 0 ? 0 : EXTRA_ROWS);
        extras = extras < 0 ? 0 : EXTRA_ROWS;
    }
    for (int i = 0; i < EXTRA_ROWS; ++i) {
        auto *label = ui->tileXtra->findChild<QLabel *>(QString("label_Opt%1").arg(i));
        auto *combo = ui->tileXtra->findChild<QComboBox *>(QString("comboOpt%1").arg(i));
        if (label) {
            // the printer's own names, never markup
            label->setTextFormat(Qt::PlainText);
            label->setText(i < extras ? QString::fromUtf8(model->get_itemval_text(184, i)) : QString());
            label->setVisible(i < extras);
        }
        if (combo && i >= extras)
            combo->hide();
    }
    // Allows 35 pixels a row less 5 at the end: three settings give 100. With none the sum is -5,
    // which is raised to 0.
    ui->frameOptions->setMaximumHeight(std::max(0, extras * 35 - 5));

    controls->window = categories;
    // The loop variable is a reference to the pointer, so the entries of the record themselves
    // change. This must precede the synchronisation, since the tiles now live below the list and
    // not below the dialog.
    for (QWidget *&w : controls->group_window)
        w = categories;
    sync_controls(controls, 1);

    // The filter has no parent, so the destructor deletes it. It is installed on the combo boxes
    // and sliders found below the list at this moment; one added later would need its own call.
    eater = new ScrollEater();
    for (QComboBox *c : categories->findChildren<QComboBox *>())
        c->installEventFilter(eater);
    for (QSlider *s : categories->findChildren<QSlider *>())
        s->installEventFilter(eater);

    categories->header()->hide();
    categories->headerItem()->setHidden(true);
    categories->verticalScrollBar()->setSingleStep(12);
    categories->verticalScrollBar()->setPageStep(1);

    // Connected explicitly, since Qt's matching by slot name would look for an object called
    // button_TestPage.
    connect(ui->but_TestPage, &QPushButton::clicked, this, &config::on_button_TestPage_clicked);
    connect(ui->but_Adjust_DotGain, &QPushButton::clicked, this, &config::on_button_AdjustDotGain_clicked);

    ui->labelDithering->hide();
    ui->comboDithering->hide();

    // Categories left out for a missing feature shift the positions, so the ones to open are
    // recognised by their tile's object name. Screen Printing starts open when item 220 is not
    // zero.
    for (int i = 0; i < categories->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = categories->topLevelItem(i);
        const QWidget *tile = top->childCount() ? categories->itemWidget(top->child(0), 0) : nullptr;
        const QString name = tile ? tile->objectName() : QString();
        if (name == "tileMain1" || name == "tileColor1" || (name == "tileScreenPrint" && model->get_item_value(220)))
            top->setExpanded(true);
    }
}

// The list is deleted explicitly because it belongs to the host and not to this dialog. If the
// host went first, the destroyed handler has already set the pointer to null and the delete does
// nothing. Deleting ui frees the record of pointers; widgets still below the dialog go with the
// QDialog base.
config::~config()
{
    free_embedded_controls(controls);
    delete categories;
    delete ui;
    delete eater;
}

void config::update_controls() { sync_controls(controls, 1); }

// The control record holds a copy of the factor, so this must be called after the main window
// changes its unit. Only the roll-width list is filled again.
void config::update_measure_unit()
{
    controls->unit_factor = unit_factor_source ? *unit_factor_source : 2.54;
    fill_combo(controls, COMBO_ROLLWIDTH);
}

void config::set_colormode_view(int job_mode)
{
    if (job_mode == controls->job_mode)
        return;
    controls->job_mode = job_mode;
    show_colormode(controls);
}

void config::on_button_TestPage_clicked()
{
    qDebug("Button Test Page clicked");
    open_screentestpage_dialog(controls->prefs, 0);
}

void config::on_button_AdjustDotGain_clicked()
{
    qDebug("Button Adjust Dot Gain clicked");
    open_screentestpage_dialog(controls->prefs, 1);
}

// The answer provider is asked first, and a box appears only when it gives no answer and a
// QApplication exists. Without one, the choice stays at its initial OK unless the provider changed
// it, so the result is 0.
int show_message_box(QWidget *parent, int confirm, const QString &text, const QString &informative, int *out)
{
    if (out)
        *out = 0;
    int choice = IDOK;
    if (dialog_ask(informative.isEmpty() ? text : text + "\n" + informative, confirm ? MB_OKCANCEL : MB_OK, &choice) ||
        !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return choice == IDOK ? 0 : 1;
    QMessageBox box(QMessageBox::NoIcon, "Orvantis", text, confirm ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok,
                    parent);
    box.setInformativeText(informative);
    // the texts carry names read from files: never markup
    box.setTextFormat(Qt::PlainText);
    // The text format set above covers the main text alone. The informative text has its own
    // label, which Qt creates only once such a text is set, hence the search after setting it and
    // the check for null.
    if (auto *label = box.findChild<QLabel *>("qt_msgbox_informativelabel"))
        label->setTextFormat(Qt::PlainText);
    box.setDefaultButton(confirm ? QMessageBox::Cancel : QMessageBox::Ok);
    return box.exec() == QMessageBox::Ok ? 0 : 1;
}

MyButton::MyButton(const QString &text, QTreeWidgetItem *item, QWidget *parent)
    : QPushButton(text, parent),
      open_arrow(":/img/category-arrow-open.svg"),
      closed_arrow(":/img/category-arrow-closed.svg"),
      item(item)
{
}

// The arrow is picked from the item's state at each paint, so no copy of that state can get out of
// step. The arrow is a square of the height less 10, 14 for a height of 24, and at least 1 because
// scaling to zero would give an empty pixmap.
void MyButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    const QPixmap &arrow = item && item->isExpanded() ? open_arrow : closed_arrow;
    if (arrow.isNull())
        return;
    const int side = std::max(1, height() - 10);
    QPixmap shown = arrow.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    shown.setDevicePixelRatio(devicePixelRatioF());
    QPainter painter(this);
    painter.drawPixmap(5, 5, shown);
}

QtCategoryButton::QtCategoryButton(const QString &caption, QTreeWidget *parent, QTreeWidgetItem *item, const QColor &colour)
    : QWidget(parent), item(item)
{
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(0, 1, 0, 1);
    button = new MyButton(caption, item, this);
    layout->addWidget(button);
    button->setFlat(true);
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, colour);
    button->setPalette(palette);
    button->setAutoFillBackground(true);
    button->setMaximumHeight(24);
    button->setFont(small_font(font()));
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Reacts to the press and not to the click, so the category opens as the mouse button goes
    // down.
    connect(button, &QPushButton::pressed, this, &QtCategoryButton::ButtonPressed);
}

void QtCategoryButton::ButtonPressed()
{
    item->setExpanded(!item->isExpanded());
    qDebug("expanded = %d", item->isExpanded() ? 1 : 0);
}

// Returning true keeps the wheel from reaching the combo box or slider, so its value does not
// change while the user scrolls past. Other events take the normal way.
bool ScrollEater::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel) {
        // not accepted: the wheel goes on to the category list
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
