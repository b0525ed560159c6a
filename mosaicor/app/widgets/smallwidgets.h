// The main window's small widget classes: the position spin box, the settings dock and
// the window itself.
#pragma once

#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QMainWindow>

// Commits its value as soon as an arrow button is released, as Enter does after typing.
class MySpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit MySpinBox(QWidget* parent = nullptr);
    // an arrow button is held down
    bool arrowPressed() const { return arrow_pressed != 0; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int arrow_pressed = 0;
};

// The settings dock; tells the window when the user closes it.
class QCloseDockWidget : public QDockWidget {
    Q_OBJECT
public:
    explicit QCloseDockWidget(QWidget* parent = nullptr);

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The Mosaicor's main window. It never closes by itself: a close asks the owner through
// close_request(), which decides.
class myMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit myMainWindow(QWidget* parent = nullptr);

Q_SIGNALS:
    void close_request();

protected:
    void closeEvent(QCloseEvent* event) override;
};
