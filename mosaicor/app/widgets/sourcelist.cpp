/*
 * Holds the thumbnail rows, paints them and handles their drags and count clicks. thumbsModel
 * keeps four parallel lists in which one row number finds the pixmap, title, key and count, so
 * rows must be added and removed in all four together. Dragged rows travel as image indexes in
 * text form, which thumbs_drag_image_index reads back. Files dropped on the view are handed to the
 * load target by a queued call. The delegate paints count and buttons, and its editorEvent works
 * out the button places again to turn clicks into setCopies, whose dataChanged brings the repaint.
 */
#include "mosaicor/app/widgets/sourcelist.h"

#include <QColor>
#include <QDataStream>
#include <QDebug>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

int thumbs_drag_image_index(const QMimeData* data, int image_count)
{
    if (!data || !data->hasFormat(thumbs_drag_format))
        return -1;
    QByteArray bytes = data->data(thumbs_drag_format);
    QDataStream in(&bytes, QIODevice::ReadOnly);
    QString first;
    in >> first;
    // Nine digits at most keep the number within an int, so toInt below cannot overflow.
    if (in.status() != QDataStream::Ok || first.isEmpty() || first.size() > 9)
        return -1;
    // toInt alone would also take a sign or surrounding spaces, such as "-1" or " 7".
    for (const QChar c : first)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
    const int index = first.toInt();
    return index < image_count ? index : -1;
}

thumbsModel::thumbsModel(QObject* parent) : QAbstractListModel(parent) {}

void thumbsModel::appendEntry(const QPixmap& pixmap, const QString& title, int image_index, bool image_file)
{
    const int row = thumbnails.size();
    // Views must hear of the new row before the lists grow, and endInsertRows may come only when
    // the four lists agree again.
    beginInsertRows(QModelIndex(), row, row);
    thumbnails.append(pixmap);
    titles.append(title);
    // The low 24 bits hold the index and the flags sit above them: image 5 of an image file gives
    // 0x3000005. Index bits above the mask are cut off.
    keys.append((image_index & key_index_mask) | key_marker | (image_file ? key_image_file : 0));
    counts.append(1);
    endInsertRows();
}

void thumbsModel::removeEntry(int row)
{
    if (row < 0 || row >= thumbnails.size())
        return;
    beginRemoveRows(QModelIndex(), row, row);
    thumbnails.removeAt(row);
    if (row < titles.size())
        titles.removeAt(row);
    if (row < keys.size())
        keys.removeAt(row);
    if (row < counts.size())
        counts.removeAt(row);
    endRemoveRows();
}

void thumbsModel::setCopies(int row, int value)
{
    if (row < 0 || row >= counts.size())
        return;
    // Stored without a range check; the lower limit of 0 is kept by the minus button in
    // editorEvent.
    counts[row] = value;
    const QModelIndex i = index(row);
    // The empty role list means that any role may have changed, so views redraw the whole row with
    // its badge.
    Q_EMIT dataChanged(i, i, {});
}

int thumbsModel::copies(int row) const
{
    return row >= 0 && row < counts.size() ? counts.at(row) : 0;
}

int thumbsModel::imageIndex(int row) const
{
    return key(row) & key_index_mask;
}

int thumbsModel::key(int row) const
{
    // A row outside the list gives 0, which no stored key can be because key_marker is set in
    // each. imageIndex masks the marker away, so there a bad row looks like image 0.
    return row >= 0 && row < keys.size() ? keys.at(row) : 0;
}

int thumbsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row of this flat list and has no children.
    return parent.isValid() ? 0 : thumbnails.size();
}

QVariant thumbsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return row < titles.size() ? titles.at(row) : QString();
    case Qt::DecorationRole:
        return QIcon(row < thumbnails.size() ? thumbnails.at(row) : QPixmap());
    case Qt::FontRole: {
        QFont f;
        f.setWeight(50);
        return f;
    }
    case Qt::TextAlignmentRole:
        return int(Qt::AlignCenter);
    case Qt::BackgroundRole:
        return QColor(200, 200, 200, 255);
    default:
        return QVariant();
    }
}

Qt::ItemFlags thumbsModel::flags(const QModelIndex& index) const
{
    const Qt::ItemFlags base = QAbstractListModel::flags(index);
    // Rows can be dragged, while the drop flag is added only for the invalid index, the space
    // outside the rows.
    return index.isValid() ? base | Qt::ItemIsDragEnabled : base | Qt::ItemIsDropEnabled;
}

QStringList thumbsModel::mimeTypes() const
{
    return {QStringLiteral("application/vnd.text.list"), QString::fromLatin1(thumbs_drag_format)};
}

QMimeData* thumbsModel::mimeData(const QModelIndexList& indexes) const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    QList<int> written;
    for (const QModelIndex& i : indexes) {
        if (!i.isValid())
            continue;
        const int image = imageIndex(i.row());
        // Rows that share an image are written once, in the order of the selection: images 3, 3
        // and 7 give "3" and "7", of which thumbs_drag_image_index reads the 3.
        if (written.contains(image))
            continue;
        written.append(image);
        out << QString::number(image);
    }
    auto* data = new QMimeData;
    data->setData(thumbs_drag_format, bytes);
    return data;
}

bool thumbsModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&)
{
    qDebug("thumbsModel::dropMimeData: %s", qPrintable(data ? data->text() : QString()));
    // Reports the drop as handled without adding a row.
    return true;
}

Qt::DropActions thumbsModel::supportedDropActions() const
{
    // Copy only: after a move, Qt's item views remove the dragged rows from the model.
    return Qt::CopyAction;
}

sourceListView::sourceListView(QWidget* parent) : QListView(parent) {}

void sourceListView::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        // Only the first URL decides here; dropEvent then checks each one by itself.
        if (!urls.isEmpty() && urls.first().isLocalFile())
            event->acceptProposedAction();
        return;
    }
    if (data->hasFormat(thumbs_drag_format))
        event->acceptProposedAction();
}

void sourceListView::dragMoveEvent(QDragMoveEvent* event)
{
    // Only thumbnail drags go to the base class. It checks the model's mimeTypes(), which does not
    // list URLs, so file drags are accepted directly below.
    if (event->mimeData()->hasFormat(thumbs_drag_format)) {
        QListView::dragMoveEvent(event);
        return;
    }
    event->acceptProposedAction();
}

void sourceListView::dropEvent(QDropEvent* event)
{
    static const QStringList images = {"bmp", "jpg", "jpeg", "tiff", "tif", "png", "gif"};
    static const QStringList pdfs = {"pdf", "ps", "eps"};
    for (const QUrl& url : event->mimeData()->urls()) {
        const QString path = url.toLocalFile();
        if (path.isEmpty())
            continue;
        // Lower case serves the suffix test alone: "Scan.PDF" matches pdf and gets mode 0x1000,
        // while the path passed on keeps its spelling.
        const QString suffix = QFileInfo(path.toLower()).suffix();
        int mode;
        if (images.contains(suffix))
            mode = 0;
        else if (pdfs.contains(suffix))
            mode = 0x1000;
        else
            continue;
        // without a load target nothing loads, so the drop is not taken either
        if (!load_target)
            continue;
        // Queued, so the drop returns at once and the slot runs later from the target's event
        // loop. The slot is found by name at run time, so its name and (QString, int) parameters
        // must stay as they are.
        QMetaObject::invokeMethod(load_target, "slot_loadExternalImage", Qt::QueuedConnection,
                                  Q_ARG(QString, path), Q_ARG(int, mode));
        event->accept();
    }
}

MyListItemDelegate::MyListItemDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    delete_icon = QPixmap(QStringLiteral(":/img/page-delete.png"));
    add_icon = QPixmap(QStringLiteral(":/img/page-add.png"));
}

void MyListItemDelegate::setView(QListView* v)
{
    view = v;
    const qreal ratio = v ? v->devicePixelRatioF() : 1.0;
    if (ratio > 1.0) {
        delete_icon = QPixmap(QStringLiteral(":/img/page-delete@2x.png"));
        add_icon = QPixmap(QStringLiteral(":/img/page-add@2x.png"));
        // With the ratio set, the larger picture covers its logical size: 32 pixels at ratio 2
        // take up 16. paint and editorEvent divide by the same ratio.
        delete_icon.setDevicePixelRatio(ratio);
        add_icon.setDevicePixelRatio(ratio);
    } else {
        delete_icon = QPixmap(QStringLiteral(":/img/page-delete.png"));
        add_icon = QPixmap(QStringLiteral(":/img/page-add.png"));
    }
}

void MyListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const QVariant fv = index.data(Qt::FontRole);
    QFont font = fv.canConvert<QFont>() ? fv.value<QFont>() : QFont();
    font.setPixelSize(10);
    const QFontMetrics fm(font);
    const QRect r = option.rect;
    QRect n = r;
    // Leaves a strip of 15 pixels on the right for the buttons; editorEvent subtracts the same 15,
    // so change both together.
    n.setWidth(r.width() - 15);

    const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    QSize isz = icon.actualSize(option.decorationSize);
    // The thumbnail gets the room left after the margins and 1.1 title lines, with its proportions
    // kept.
    isz.scale(n.width() - 16, int(n.height() - fm.height() * 1.1 - 14), Qt::KeepAspectRatio);
    const QRect f(n.topLeft() + QPoint(4, 4), n.bottomRight() - QPoint(4, 4));
    // Centres thumbnail and title as one block. For a row 100 high, a title line of 12 and a
    // thumbnail of 60 this is 9; a negative result counts as 0, so the picture does not rise above
    // the frame.
    const int y0 = int((r.height() - isz.height() - fm.height() * 1.1 - 12) * 0.5 + 2);
    const QRect ir(f.left() + (f.width() - isz.width()) / 2, f.top() + (y0 < 0 ? 0 : y0), isz.width(), isz.height());
    QRect tr = f;
    tr.setTop(ir.bottom());

    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    painter->setFont(font);
    QPainterPath frame;
    frame.addRoundedRect(f, 4, 4);
    painter->fillPath(frame, Qt::lightGray);
    painter->drawText(tr, 0x2024, index.data(Qt::DisplayRole).toString());
    painter->fillRect(ir, Qt::white);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawPixmap(ir, icon.pixmap(isz));

    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(selected ? QPen(Qt::black, 2) : QPen(Qt::darkGray));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(f, 4, 4);

    // Rows of another model, a proxy included, get picture and title but no buttons or badge.
    const auto* model = qobject_cast<const thumbsModel*>(index.model());
    if (model) {
        if (selected) {
            painter->drawPixmap(n.topRight(), delete_icon);
            painter->drawPixmap(n.topRight() + QPoint(0, int(delete_icon.height() / delete_icon.devicePixelRatio())), add_icon);
        }
        const int count = model->copies(index.row());
        if (badgeShown(count, selected)) {
            const QColor c = count <= 0 ? QColor(Qt::red) : QColor(Qt::darkGreen);
            painter->setBrush(c);
            painter->setPen(c);
            painter->setPen(Qt::white);
            QFont bf = painter->font();
            bf.setFamily(QStringLiteral("Segoe UI"));
            bf.setPointSize(9);
            // Measured at 9 points before the size is lowered for longer numbers, so the circle
            // stays equally large for 5 and 150. A line height of 15 gives a radius of 10.
            const int h9 = QFontMetrics(bf).height();
            bf.setPointSize(badgePointSize(count));
            const double w = h9 / 9.0 * 6;
            const QPointF centre(n.right() - w * 0.5, n.bottom() - w);
            painter->drawEllipse(centre, w, w);
            painter->setFont(bf);
            const QFontMetrics bfm(bf);
            const QString text = QString::number(count);
            const double tw = bfm.horizontalAdvance(text);
            const double th = bfm.height();
            // drawText places the baseline, not the top: half the text height down, less a part
            // for the descent, puts the digits near the middle.
            painter->drawText(QPointF(int(centre.x()) - tw * 0.5, th * 0.5 + int(centre.y()) - th / 5.5), text);
        }
    }
    // The view uses one painter for its rows, so font, pen and brush must not carry over to the
    // next.
    painter->restore();
}

QSize MyListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The view's icon size thus sets the size of a row.
    return option.decorationSize;
}

bool MyListItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem&,
                                     const QModelIndex& index)
{
    // The second of two quick clicks arrives as a double click, not a press; without it fast
    // clicking would lose counts.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return false;
    auto* m = qobject_cast<thumbsModel*>(model);
    if (!m || !view || !index.isValid())
        return false;
    // the buttons are drawn on the selected row only, so only that row takes their clicks
    if (!view->selectionModel() || !view->selectionModel()->isSelected(index))
        return false;
    QRect r = view->visualRect(index);
    r.setWidth(r.width() - 15);
    // Logical height of a button, used as the side of both squares; plus sits directly below
    // minus.
    const int s = int(delete_icon.height() / delete_icon.devicePixelRatio());
    const QRect del(r.x() + r.width(), r.y(), s, s);
    const QRect add(r.x() + r.width(), r.y() + s, s, s);
    const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
    const int count = m->copies(index.row());
    if (del.contains(pos)) {
        // Minus stops at 0 and leaves the row in the list.
        if (count > 0)
            m->setCopies(index.row(), count - 1);
    } else if (add.contains(pos)) {
        m->setCopies(index.row(), count + 1);
    }
    // False even after a button click, so the view goes on with its own handling of the event.
    return false;
}
