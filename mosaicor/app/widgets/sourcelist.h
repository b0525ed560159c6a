// The source list of the main window: one row per page of a source (print-job page,
// image file, PDF page) with its thumbnail, title and layout count.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>

class QMimeData;

// drag data of rows: a QDataStream of QStrings, each the decimal image index of one row
inline constexpr char thumbs_drag_format[] = "application/x-dnditemdata";

// The image index a drop of drag data places: the first string of the data when it is
// a plain decimal number below image_count, else -1 (the format is open to any
// application, so nothing of it is trusted).
int thumbs_drag_image_index(const QMimeData* data, int image_count);

class thumbsModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int key_marker = 1 << 24;     // always set
    static constexpr int key_image_file = 1 << 25;  // page of an image file
    static constexpr int key_index_mask = 0xffffff;

    explicit thumbsModel(QObject* parent = nullptr);

    void appendEntry(const QPixmap& pixmap, const QString& title, int image_index, bool image_file);
    void removeEntry(int row);
    void setCopies(int row, int value);
    int copies(int row) const;
    int imageIndex(int row) const;
    int key(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;

private:
    QList<QPixmap> thumbnails;
    QStringList titles;
    QList<int> keys;
    QList<int> counts;
};

// The view; files dropped on it go to the load target's slot_loadExternalImage(QString, int).
class sourceListView : public QListView {
    Q_OBJECT
public:
    explicit sourceListView(QWidget* parent = nullptr);

    void setLoadTarget(QObject* target) { load_target = target; }
    QObject* loadTarget() const { return load_target; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPointer<QObject> load_target;
};

// Paints a row as a framed thumbnail with its title, the count badge, and on the selected
// row the minus and plus buttons that change the count.
class MyListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MyListItemDelegate(QObject* parent = nullptr);

    // the view painted for; loads the button pictures for its pixel ratio
    void setView(QListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    static bool badgeShown(int count, bool selected) { return count != 1 || selected; }
    static int badgePointSize(int count) { return count > 99 ? 7 : count >= 10 ? 8 : 9; }

private:
    QListView* view = nullptr;
    QPixmap delete_icon;
    QPixmap add_icon;
};
