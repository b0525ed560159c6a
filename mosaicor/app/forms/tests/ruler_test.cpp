// test-labels: forms ruler
// The ruler's pictures: bands, tick passes and numbers, read back from its pixels.
#include "mosaicor/app/widgets/qdruler.h"
#include "support/qt_app.h"

#include <QImage>
#include <cmath>
#include <limits>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QColor grey(225, 225, 225), white(255, 255, 255);

QImage draw(qreal origin, qreal length, qreal zoom, int width = 300, QDRuler::RulerType type = QDRuler::Horizontal)
{
    QDRuler ruler(type, nullptr);
    ruler.resize(type == QDRuler::Horizontal ? QSize(width, 35) : QSize(35, width));
    ruler.setMouseTrack(false);
    ruler.setOrigin(origin);
    ruler.setLength(length);
    ruler.setRulerZoom(zoom);
    return ruler.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool dark(QColor c)
{
    return c.red() < 200;
}

TEST(ruler, bands_follow_origin_and_length)
{
    orv_qt_app();
    struct row {
        qreal origin, length;
        int x;
        QColor want;
    };
    // the rows sample y 5, off every tick of zoom 10 (ticks every 10 pixels from the origin)
    const row rows[] = {
        {100, 0, 55, grey}, {100, 0, 155, grey},                          // no page: no white at all
        {200, -100, 55, grey}, {200, -100, 155, white}, {200, -100, 255, grey},  // page ends at the origin
        {50, 100, 25, grey}, {50, 100, 105, white}, {50, 100, 175, grey},
        {-50, 100, 25, white}, {-50, 100, 65, grey},                       // page starts left of the ruler
    };
    for (const row& r : rows) {
        const QImage img = draw(r.origin, r.length, 10);
        EXPECT_EQ(img.pixelColor(r.x, 5), r.want) << "origin " << r.origin << " length " << r.length << " x " << r.x;
    }
    const QImage none = draw(100, 0, 10);
    for (int x = 1; x < none.width(); ++x)
        ASSERT_NE(none.pixelColor(x, 3), white) << x;
}

TEST(ruler, vertical_ruler_lays_its_bands_along_the_height)
{
    orv_qt_app();
    const QImage img = draw(50, 100, 10, 300, QDRuler::Vertical);
    EXPECT_EQ(img.pixelColor(5, 25), grey);
    EXPECT_EQ(img.pixelColor(5, 105), white);
    EXPECT_EQ(img.pixelColor(5, 175), grey);
    EXPECT_TRUE(dark(img.pixelColor(30, 60)));  // a tick across at y 60
}

TEST(ruler, numbers_continue_from_an_origin_left_of_the_ruler)
{
    orv_qt_app();
    // ticks and numbers of a ruler whose page starts 250 pixels to its left equal the
    // part of a wide ruler that lies 300 pixels beyond its page's start
    const QImage narrow = draw(-250, 100, 10, 300);
    const QImage wide = draw(50, 100, 10, 600).copy(300, 0, 300, 35);
    EXPECT_EQ(narrow, wide);
    // and they are numbered: the major tick at 50 carries text beside it
    int text = 0;
    for (int y = 2; y < 11; ++y)
        for (int x = 52; x < 62; ++x)
            text += dark(narrow.pixelColor(x, y));
    EXPECT_GT(text, 3);
}

// dark pixels of row y that are more than a pixel away from every multiple of 25
int between_majors(const QImage& img, int y)
{
    int n = 0;
    for (int x = 2; x < img.width() - 2; ++x)
        if (x % 25 > 1 && x % 25 < 24)
            n += dark(img.pixelColor(x, y));
    return n;
}

TEST(ruler, dense_passes_drop_out)
{
    orv_qt_app();
    // minor pass below 3 pixels: no tick in the far half between the medium ticks
    auto minor_ticks = [](qreal zoom) {
        const QImage img = draw(0, 1000, zoom);
        int n = 0;
        for (int x = int(5 * zoom) + 2; x < int(10 * zoom) - 1; ++x)
            n += dark(img.pixelColor(x, 30));
        return n;
    };
    EXPECT_GT(minor_ticks(3.0), 0);
    EXPECT_EQ(minor_ticks(2.5), 0);
    // medium pass below 3 pixels (zoom below 0.6): only the numbered pass, whose full
    // ticks fall every 25 pixels at zoom 0.5; the medium ticks would cross y 14 between them
    EXPECT_EQ(between_majors(draw(0, 1000, 0.5), 14), 0);
    EXPECT_GT(between_majors(draw(0, 1000, 0.6), 14), 0);
}

TEST(ruler, degenerate_steps_and_sizes_paint_and_return)
{
    orv_qt_app();
    const qreal inf = std::numeric_limits<qreal>::infinity();
    for (qreal zoom : {0.0, 1e-12, -1.0, std::nan(""), inf}) {
        const QImage img = draw(10, 100, zoom);
        EXPECT_EQ(img.pixelColor(50, 5), white) << zoom;  // the bands are still drawn
    }
    for (qreal origin : {std::nan(""), inf, -inf, 1e300})
        EXPECT_FALSE(draw(origin, 100, 10).isNull());
    EXPECT_TRUE(draw(10, 100, 10, 0).isNull());  // a ruler of no width draws nothing
}

class counting_ruler : public QDRuler {
public:
    counting_ruler() : QDRuler(Horizontal, nullptr) {}
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        ++paints;
        QDRuler::paintEvent(e);
    }
};

TEST(ruler, repaints_only_on_change)
{
    orv_qt_app();
    counting_ruler ruler;
    ruler.resize(300, 35);
    ruler.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ruler));
    QTest::qWait(20);
    ruler.paints = 0;
    ruler.setOrigin(0);
    ruler.setLength(100);
    ruler.setRulerUnit(1);
    ruler.setRulerZoom(1);
    ruler.setMouseTrack(true);
    QTest::qWait(20);
    EXPECT_EQ(ruler.paints, 0);
    ruler.setOrigin(5);
    QTest::qWait(20);
    EXPECT_EQ(ruler.paints, 1);
    ruler.extMouseMoveEvent(QPoint(40, 10));
    QTest::qWait(20);
    EXPECT_EQ(ruler.paints, 2);
    EXPECT_EQ(ruler.cursorPos(), QPoint(40, 10));
    EXPECT_EQ(ruler.property("origin").toDouble(), 5.0);
    EXPECT_EQ(ruler.minimumSizeHint(), QSize(35, 35));
}

}  // namespace
