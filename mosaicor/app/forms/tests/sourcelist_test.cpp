// test-labels: forms sourcelist
// The source list: dropped files reach the load target, drag data of rows, the count
// badge and the count buttons.
#include "mosaicor/app/widgets/sourcelist.h"
#include "support/qt_app.h"

#include <QDataStream>
#include <memory>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// stands in for the worker that loads dropped files
class load_recorder : public QObject {
    Q_OBJECT
public:
    // Path and flags of each call in order of arrival, so a test can check number, order and
    // content together.
    QList<QPair<QString, int>> loads;
public Q_SLOTS:
    void slot_loadExternalImage(QString path, int modeflags) { loads.append({path, modeflags}); }
};

// as the main window sets the list up
void accept_drops(sourceListView& view)
{
    // Both settings are needed before a view is used with drop_on(), which delivers its events to
    // the viewport.
    view.setDragDropMode(QAbstractItemView::DragDrop);
    view.viewport()->setAcceptDrops(true);
}

// A string with "://" is taken as a URL, anything else as a local path, so one list can mix both.
// The caller owns the result.
QMimeData* url_data(const QStringList& files)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& f : files)
        urls << (f.contains("://") ? QUrl(f) : QUrl::fromLocalFile(f));
    data->setUrls(urls);
    return data;
}

// a drop as the toolkit delivers it: an enter on the viewport, then the drop
bool drop_on(sourceListView& view, QMimeData* data)
{
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.viewport(), &drop);
    // Lets queued calls run, so loads that the drop posted are recorded before the caller looks.
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

TEST(source_list, dropped_files_load_by_their_own_suffix_with_the_path_as_given)
{
    orv_qt_app();
    sourceListView view;
    accept_drops(view);
    load_recorder worker;
    view.setLoadTarget(&worker);
    // Four files give three loads: the .txt is passed over, and the suffixes match in either case
    // (.TIF, .Eps) while the paths keep their spelling. The image loads with flags 0, the PDF and
    // EPS with 4096.
    std::unique_ptr<QMimeData> data(url_data({"/tmp/In/A.TIF", "/tmp/In/b.txt", "/tmp/In/c.pdf", "/tmp/In/d.Eps"}));
    EXPECT_TRUE(drop_on(view, data.get()));
    ASSERT_EQ(worker.loads.size(), 3);
    EXPECT_EQ(worker.loads[0], qMakePair(QString("/tmp/In/A.TIF"), 0));
    EXPECT_EQ(worker.loads[1], qMakePair(QString("/tmp/In/c.pdf"), 4096));
    EXPECT_EQ(worker.loads[2], qMakePair(QString("/tmp/In/d.Eps"), 4096));
}

TEST(source_list, a_drop_that_loads_nothing_is_not_taken)
{
    orv_qt_app();
    sourceListView view;
    accept_drops(view);
    std::unique_ptr<QMimeData> pdf(url_data({"/tmp/c.pdf"}));
    // Even a loadable PDF is refused while there is nobody to load it; the second drop has a
    // target but no loadable file.
    EXPECT_FALSE(drop_on(view, pdf.get()));  // no load target yet
    load_recorder worker;
    view.setLoadTarget(&worker);
    std::unique_ptr<QMimeData> text(url_data({"/tmp/b.txt"}));
    EXPECT_FALSE(drop_on(view, text.get()));
    EXPECT_TRUE(worker.loads.isEmpty());
}

TEST(source_list, drag_enter_takes_local_files_and_rows_only)
{
    orv_qt_app();
    sourceListView view;
    accept_drops(view);
    struct entry {
        QMimeData* data;
        bool taken;
    };
    auto* rows = new QMimeData;
    // The payload is empty on purpose: entering is decided by the format alone, not by the rows
    // inside.
    rows->setData(thumbs_drag_format, QByteArray());
    auto* plain = new QMimeData;
    plain->setText("hello");
    // In the second case one remote URL makes the whole drag unwelcome although a local file is
    // with it.
    const entry cases[] = {{url_data({"/tmp/a.png"}), true}, {url_data({"http://example.invalid/a.png", "/tmp/b.png"}), false},
                           {rows, true}, {plain, false}};
    for (const entry& c : cases) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, c.data, Qt::LeftButton, Qt::NoModifier);
        // Starts from refused, so an accepted event can only have been accepted while it was being
        // delivered.
        enter.ignore();
        QCoreApplication::sendEvent(view.viewport(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.taken) << c.data->formats().join(",").toStdString();
        delete c.data;
    }
}

// Reads the row drag format back as a run of serialised QStrings up to the end of the data.
QStringList drag_strings(const QMimeData* data)
{
    QByteArray bytes = data->data(thumbs_drag_format);
    QDataStream in(&bytes, QIODevice::ReadOnly);
    QStringList out;
    while (!in.atEnd()) {
        QString s;
        in >> s;
        out << s;
    }
    return out;
}

TEST(source_list, rows_keep_their_keys_and_drag_each_image_once)
{
    orv_qt_app();
    thumbsModel model;
    // The first two rows share image 5, so the drag data below must name it once.
    model.appendEntry(QPixmap(), "job page", 5, false);
    model.appendEntry(QPixmap(), "job page again", 5, false);
    model.appendEntry(QPixmap(), "photo", 7, true);
    EXPECT_EQ(model.rowCount(), 3);
    // The image number is in the low bits: 5 with bit 24 is 16777221. The row appended with true
    // has bit 25 as well, giving 50331655 for image 7, and imageIndex() returns the 7 without
    // those bits.
    EXPECT_EQ(model.key(0), 5 | (1 << 24));
    EXPECT_EQ(model.key(2), 7 | (1 << 24) | (1 << 25));
    EXPECT_EQ(model.imageIndex(2), 7);
    EXPECT_EQ(model.copies(1), 1);
    EXPECT_EQ(model.mimeTypes(), QStringList({"application/vnd.text.list", "application/x-dnditemdata"}));

    // Four indexes give two strings: the repeated image and the invalid index add nothing. The 8
    // passed below is the bound that the image number must stay under.
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(0), model.index(1), QModelIndex(), model.index(2)}));
    EXPECT_EQ(drag_strings(data.get()), QStringList({"5", "7"}));
    EXPECT_EQ(thumbs_drag_image_index(data.get(), 8), 5);

    // Removing row -1 changes nothing; removing row 0 moves the others up, so "job page again"
    // becomes the first.
    model.removeEntry(-1);
    model.removeEntry(0);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0)).toString(), "job page again");
}

TEST(source_list, foreign_drag_data_places_nothing)
{
    orv_qt_app();
    auto foreign = [](const QStringList& strings) {
        auto* data = new QMimeData;
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        for (const QString& s : strings)
            out << s;
        data->setData(thumbs_drag_format, bytes);
        return std::unique_ptr<QMimeData>(data);
    };
    // The second argument 10 allows 0 to 9. The cases cover text, numbers out of range on both
    // sides, trailing and leading characters, a number too large for an int, an empty string and
    // no string at all; each must give -1.
    for (const QStringList& s : {QStringList{"x"}, QStringList{"99999"}, QStringList{"-1"}, QStringList{"3x"},
                                 QStringList{""}, QStringList{" 2"}, QStringList{"12345678901234"}, QStringList{}})
        EXPECT_EQ(thumbs_drag_image_index(foreign(s).get(), 10), -1) << s.join(",").toStdString();
    auto garbage = std::make_unique<QMimeData>();
    // The literal is split because the hex escape would otherwise take "abc" in as further digits.
    // The first four bytes are read as a string length far beyond the three that follow, so
    // reading the string fails.
    garbage->setData(thumbs_drag_format, QByteArray("\xff\xff\xff\x7f" "abc", 7));
    EXPECT_EQ(thumbs_drag_image_index(garbage.get(), 10), -1);
    // The first string decides, and 9 is the highest number allowed here; the unusable second one
    // does no harm.
    EXPECT_EQ(thumbs_drag_image_index(foreign({"9", "x"}).get(), 10), 9);
}

// pixels of the badge's colour in a painted row
int badge_pixels(int count, bool selected, QColor colour)
{
    thumbsModel model;
    QPixmap thumb(100, 80);
    // Blue on a white image, so neither thumbnail nor background can be counted as the red or
    // green badge.
    thumb.fill(Qt::blue);
    model.appendEntry(thumb, "page", 0, false);
    model.setCopies(0, count);
    MyListItemDelegate delegate;
    QImage img(135, 120, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QStyleOptionViewItem opt;
    opt.rect = QRect(0, 0, 135, 120);
    opt.decorationSize = QSize(135, 120);
    opt.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
    QPainter p(&img);
    delegate.paint(&p, opt, model.index(0));
    // Painting is finished before the pixels are read.
    p.end();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixelColor(x, y) == colour;
    // Counts exact colour matches, so blended edge pixels are left out.
    return n;
}

TEST(source_list, count_badge_shows_when_the_count_is_not_one_or_the_row_is_selected)
{
    orv_qt_app();
    const QColor red(Qt::red), green(Qt::darkGreen);
    // A count of 1 shows a badge only on a selected row. Zero shows it in red, other counts in
    // green. The threshold of 20 pixels asks for a filled area without fixing the badge's exact
    // shape.
    EXPECT_EQ(badge_pixels(1, false, green), 0);
    EXPECT_GT(badge_pixels(1, true, green), 20);
    EXPECT_GT(badge_pixels(0, false, red), 20);
    EXPECT_EQ(badge_pixels(0, false, green), 0);
    EXPECT_GT(badge_pixels(150, false, green), 20);
    // The size falls with the number of digits: 9 points for one, 8 for two, 7 for three; 9 and 10
    // test the first step.
    EXPECT_EQ(MyListItemDelegate::badgePointSize(150), 7);
    EXPECT_EQ(MyListItemDelegate::badgePointSize(99), 8);
    EXPECT_EQ(MyListItemDelegate::badgePointSize(10), 8);
    EXPECT_EQ(MyListItemDelegate::badgePointSize(9), 9);
}

TEST(source_list, button_pictures_exist_for_plain_and_double_density_screens)
{
    orv_qt_app();
    for (const char* name : {"page-delete", "page-add"}) {
        const QPixmap plain(QString(":/img/%1.png").arg(name));
        const QPixmap twice(QString(":/img/%1@2x.png").arg(name));
        // Checked first, since two missing pictures both have size 0 and would pass the size
        // comparison.
        ASSERT_FALSE(plain.isNull()) << name;
        EXPECT_EQ(twice.size(), plain.size() * 2) << name;
    }
}

// The list as the main window sets it up.
struct shown_list {
    sourceListView view;
    thumbsModel model;
    MyListItemDelegate delegate;
    shown_list()
    {
        view.setViewMode(QListView::IconMode);
        view.setIconSize(QSize(135, 120));
        view.setGridSize(QSize(160, 150));
        view.setSpacing(10);
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        // The delegate is given the view in addition to being set on it, before any row exists.
        delegate.setView(&view);
        for (int i = 0; i < 2; ++i) {
            QPixmap thumb(100, 80);
            thumb.fill(Qt::gray);
            model.appendEntry(thumb, QString("page %1").arg(i), i, false);
        }
        view.resize(400, 400);
        view.show();
        // The window must be exposed before visualRect() and clicks are used. EXPECT is used
        // because a constructor cannot contain gtest's ASSERT macros.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // the centre of row's minus (0) or plus (1) button
    QPoint button(int row, int which)
    {
        const QRect r = view.visualRect(model.index(row));
        const int s = QPixmap(":/img/page-delete.png").height();
        // The buttons are stacked from the row's top, starting 15 pixels inside its right edge,
        // each as high as its picture. With a height of 16, the minus centre lies 8 below the top
        // and the plus centre 24.
        return QPoint(r.x() + r.width() - 15 + s / 2, r.y() + which * s + s / 2);
    }
};

TEST(source_list, buttons_change_the_count_of_the_selected_row_only)
{
    orv_qt_app();
    shown_list list;
    // Selects row 0, which makes its buttons active; both rows start with a count of 1.
    list.view.setCurrentIndex(list.model.index(0));
    QTest::mouseClick(list.view.viewport(), Qt::LeftButton, Qt::NoModifier, list.button(0, 1));
    EXPECT_EQ(list.model.copies(0), 2);
    // Three clicks on minus after one on plus: 2 goes to 1, then 0, and the third has nothing left
    // to take.
    QTest::mouseClick(list.view.viewport(), Qt::LeftButton, Qt::NoModifier, list.button(0, 0));
    QTest::mouseClick(list.view.viewport(), Qt::LeftButton, Qt::NoModifier, list.button(0, 0));
    QTest::mouseClick(list.view.viewport(), Qt::LeftButton, Qt::NoModifier, list.button(0, 0));
    EXPECT_EQ(list.model.copies(0), 0);  // never below 0
    // the other row shows no buttons, so a click where they would be leaves its count
    QTest::mouseClick(list.view.viewport(), Qt::LeftButton, Qt::NoModifier, list.button(1, 1));
    EXPECT_EQ(list.model.copies(1), 1);
    // The click still did what a click on a row does: it selected row 1.
    EXPECT_TRUE(list.view.selectionModel()->isSelected(list.model.index(1)));
}

}  // namespace

#include "sourcelist_test.moc"
