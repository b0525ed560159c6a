// The ruler beside the canvas view: the page's extent as a white band, ticks numbered
// from the page edge and a line at the mouse position. It knows only pixels; the view
// sets where the page starts, how long it is and how far apart the ticks are.
#pragma once

#include <QPoint>
#include <QWidget>

class QPainter;

class QDRuler : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal origin READ origin WRITE setOrigin)
    Q_PROPERTY(qreal length READ length WRITE setLength)
    Q_PROPERTY(qreal rulerUnit READ rulerUnit WRITE setRulerUnit)
    Q_PROPERTY(qreal rulerZoom READ rulerZoom WRITE setRulerZoom)
public:
    enum RulerType { Horizontal = 0, Vertical = 1 };
    Q_ENUM(RulerType)

    QDRuler(RulerType type, QWidget* parent);

    qreal origin() const { return origin_; }
    qreal length() const { return length_; }
    qreal rulerUnit() const { return ruler_unit; }
    qreal rulerZoom() const { return ruler_zoom; }
    RulerType rulerType() const { return type_; }
    QPoint cursorPos() const { return cursor_pos; }
    bool mouseTrack() const { return mouse_tracking; }

    QSize minimumSizeHint() const override;

public Q_SLOTS:
    void setOrigin(qreal origin);
    void setLength(qreal length);
    void setRulerUnit(qreal rulerUnit);
    void setRulerZoom(qreal rulerZoom);
    void setCursorPos(QPoint cursorPos);
    void setMouseTrack(bool track);
    void extMouseMoveEvent(QPoint pos);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void drawTicks(QPainter* painter, QRectF rect, qreal mult, qreal offset);
    void drawTickRun(QPainter* painter, QRectF rect, qreal first, qreal limit, int first_index, qreal step, qreal offset);

    RulerType type_;
    qreal origin_ = 0;
    qreal length_ = 100.0;
    qreal ruler_unit = 1.0;
    qreal ruler_zoom = 1.0;
    QPoint cursor_pos{0, 0};
    bool mouse_tracking = true;
    bool labels_on = false;
};
