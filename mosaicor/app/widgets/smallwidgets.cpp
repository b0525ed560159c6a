/*
 * Turns an arrow release, a dock close and a window close into signals for the owner.
 */
#include "mosaicor/app/widgets/smallwidgets.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSpinBox>

MySpinBox::MySpinBox(QWidget* parent) : QDoubleSpinBox(parent) {}

void MySpinBox::mousePressEvent(QMouseEvent* event)
{
    QAbstractSpinBox::mousePressEvent(event);
    QStyleOptionSpinBox opt;
    initStyleOption(&opt);
    const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxUp, this);
    const QRect down = style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxDown, this);
    // Only a press on an arrow sets the flag, so releasing after a click in the text emits nothing
    // here.
    if (up.contains(event->pos()) || down.contains(event->pos()))
        arrow_pressed = 1;
}

void MySpinBox::mouseReleaseEvent(QMouseEvent* event)
{
    QAbstractSpinBox::mouseReleaseEvent(event);
    if (arrow_pressed) {
        arrow_pressed = 0;
        Q_EMIT editingFinished();
    }
}

QCloseDockWidget::QCloseDockWidget(QWidget* parent) : QDockWidget(parent) {}

void QCloseDockWidget::closeEvent(QCloseEvent* event)
{
    // Sent before the base class handles the close.
    Q_EMIT closed();
    QDockWidget::closeEvent(event);
}

myMainWindow::myMainWindow(QWidget* parent) : QMainWindow(parent) {}

void myMainWindow::closeEvent(QCloseEvent* event)
{
    // Qt hands close events over as accepted; ignoring this one is what keeps the window open.
    event->ignore();
    Q_EMIT close_request();
}
