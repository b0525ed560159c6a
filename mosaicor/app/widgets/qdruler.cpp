/*
 * Draws a pixel ruler from an origin, a length and a tick distance. The setters store these and
 * ask for a repaint only when a value differs. A paint lays down the grey and white bands, then
 * ticks at 1, 5 and 10 units, then the mouse line and the border. drawTicks chooses where a pass
 * starts and which way it runs, and drawTickRun draws it. labels_on is raised just around the
 * ten-unit pass and tells drawTickRun to write numbers.
 */
#include "mosaicor/app/widgets/qdruler.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {
// below this a pass would put many ticks on every pixel (or never end, at 0)
constexpr qreal min_tick_step = 0.1;
}

QDRuler::QDRuler(RulerType type, QWidget* parent) : QWidget(parent), type_(type)
{
    // Without tracking, Qt sends move events only while a button is held, and the red line would
    // stand still.
    setMouseTracking(true);
    QFont f(QStringLiteral("Courier"), 5, 400, false);
    f.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    setFont(f);
}

QSize QDRuler::minimumSizeHint() const
{
    return QSize(35, 35);
}

void QDRuler::setOrigin(qreal origin)
{
    if (origin_ != origin) {
        origin_ = origin;
        update();
    }
}

void QDRuler::setLength(qreal length)
{
    if (length_ != length) {
        length_ = length;
        update();
    }
}

void QDRuler::setRulerUnit(qreal rulerUnit)
{
    if (ruler_unit != rulerUnit) {
        ruler_unit = rulerUnit;
        update();
    }
}

void QDRuler::setRulerZoom(qreal rulerZoom)
{
    if (ruler_zoom != rulerZoom) {
        ruler_zoom = rulerZoom;
        update();
    }
}

void QDRuler::setCursorPos(QPoint cursorPos)
{
    // The global point is mapped to the ruler and then shifted by 35 pixels both ways;
    // extMouseMoveEvent takes its point as it is.
    cursor_pos = mapFromGlobal(cursorPos) + QPoint(35, 35);
    update();
}

void QDRuler::setMouseTrack(bool track)
{
    if (mouse_tracking != track) {
        mouse_tracking = track;
        update();
    }
}

void QDRuler::extMouseMoveEvent(QPoint pos)
{
    cursor_pos = pos;
    update();
}

void QDRuler::mouseMoveEvent(QMouseEvent* event)
{
    cursor_pos = event->pos();
    update();
    QWidget::mouseMoveEvent(event);
}

void QDRuler::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHints(QPainter::TextAntialiasing | QPainter::Antialiasing);
    const QPen pen(Qt::black, 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    p.setPen(pen);

    const QRectF r = rect();
    const bool horiz = type_ == Horizontal;
    const int len = int(horiz ? r.width() : r.height());
    const qreal thick = horiz ? r.height() : r.width();

    // bands: grey before the page, white over it, grey after it
    const qreal o = origin_;
    const qreal n = length_;
    qreal before;
    qreal after;
    // With 500 pixels, origin 50 and length 300, the bands are 50 grey, 300 white and 150 grey.
    if (n > 0) {
        before = o <= 0 ? 0 : std::trunc(std::min<qreal>(len, o));
        after = len > o + n ? len - o - n : 0;
    } else {
        // A length of zero or less puts the page before the origin: origin 400 and length -300
        // give a white band from 100 to 400.
        const qreal e = o + n;
        before = e <= 0 ? 0 : std::trunc(std::min<qreal>(len, e));
        after = len > o ? len - o : 0;
    }
    // NaN or infinity must not reach the int casts below, where the result is undefined.
    if (!std::isfinite(before))
        before = 0;
    if (!std::isfinite(after))
        after = 0;
    const int b = int(before);
    const int a = int(std::min<qreal>(std::trunc(after), len));
    const int inside = len - a - b;
    auto band = [&](int from, int size, const QColor& c) {
        if (size == 0)
            return;
        p.fillRect(horiz ? QRectF(from, 0, size, thick) : QRectF(0, from, thick, size), c);
    };
    band(0, b, QColor(225, 225, 225));
    band(b, inside, QColor(255, 255, 255));
    band(b + inside, len - (b + inside), QColor(225, 225, 225));

    drawTicks(&p, r, 1, 0.5 * thick);
    drawTicks(&p, r, 5, 0.25 * thick);
    labels_on = true;
    drawTicks(&p, r, 10, 0);
    labels_on = false;

    p.setOpacity(0.4);
    if (mouse_tracking) {
        p.setPen(QPen(QColor(255, 0, 0)));
        if (horiz)
            p.drawLine(QPointF(cursor_pos.x(), r.top()), QPointF(cursor_pos.x(), r.bottom()));
        else
            p.drawLine(QPointF(r.left(), cursor_pos.y()), QPointF(r.right(), cursor_pos.y()));
        p.setPen(pen);
    }
    p.setOpacity(1);
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    if (horiz)
        p.drawLine(r.bottomLeft(), r.bottomRight());
    else
        p.drawLine(r.topRight(), r.bottomRight());
}

void QDRuler::drawTicks(QPainter* painter, QRectF rect, qreal mult, qreal offset)
{
    const qreal step = mult * ruler_unit * ruler_zoom;
    // a step of 0 or one far below a pixel would never reach the ruler's end
    if (!std::isfinite(step) || step < min_tick_step)
        return;
    // The two finer passes stop below 3 pixels; the ten-unit pass has offset 0 and goes on down to
    // min_tick_step.
    if (offset != 0 && step < 3.0)
        return;
    const bool horiz = type_ == Horizontal;
    const qreal start = horiz ? rect.left() : rect.top();
    const qreal end = horiz ? rect.right() : rect.bottom();
    const qreal o = origin_;
    if (!std::isfinite(o))
        return;
    // From a visible origin two runs go outward, both counting up from 0.
    if (start <= o && o <= end) {
        drawTickRun(painter, rect, o, end, 0, step, offset);
        drawTickRun(painter, rect, o, start, 0, -step, offset);
    } else if (o < start) {
        // Skips the whole steps hidden before the ruler: with start 0, origin -250 and step 100, k
        // is 2, so the run begins at -50 with index 2 and shows index 3 at 50.
        const qreal k = std::trunc((start - o) / step);
        if (k > INT_MAX - 1)
            return;
        drawTickRun(painter, rect, o + k * step, end, int(k), step, offset);
    } else {
        // The mirrored case: origin 1250, end 500 and step 100 begin at 550 with index 7 and run
        // back to the start.
        const qreal k = std::trunc((o - end) / step);
        if (k > INT_MAX - 1)
            return;
        drawTickRun(painter, rect, o - k * step, start, int(k), -step, offset);
    }
}

void QDRuler::drawTickRun(QPainter* painter, QRectF rect, qreal first, qreal limit, int first_index, qreal step,
                          qreal offset)
{
    const bool horiz = type_ == Horizontal;
    const int t = int(horiz ? rect.height() : rect.width());
    const qreal a = std::abs(step);
    // Starts one below, since the loop raises it first; that way a tick skipped by continue still
    // counts.
    int i = first_index - 1;
    for (qreal pos = first; step >= 0 ? pos <= limit : pos >= limit; pos += step) {
        ++i;
        // Thins the numbers as ticks crowd. At thickness 35 the integer limits are 17, 11 and 4:
        // above 17 pixels each tick is major, from 11 every second one, and in the labelled pass
        // from 4 every fifth and below that every tenth.
        const bool major = a > t / 2 || (a >= t / 3 && i % 2 == 0) ||
                           (a >= t / 8 && a < t / 3 && labels_on && i % 5 == 0) ||
                           (a < t / 8 && labels_on && i % 10 == 0);
        qreal off = offset;
        if (!major) {
            if (labels_on && a < 2.0)
                continue;
            if (0.25 * t >= offset)
                off = offset + 0.5 * t;
        }
        const QPointF from = horiz ? QPointF(pos, rect.top() + off) : QPointF(rect.left() + off, pos);
        const QPointF to = horiz ? QPointF(pos, rect.bottom()) : QPointF(rect.right(), pos);
        painter->drawLine(from, to);
        if (labels_on && major) {
            const QPoint at = horiz ? QPoint(int(from.x()) + 1, int(from.y()) + 10) : QPoint(int(from.x()) + 1, int(from.y()) - 2);
            painter->drawText(at, QString::number(i));
        }
    }
}
