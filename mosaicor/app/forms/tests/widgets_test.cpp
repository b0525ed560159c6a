// test-labels: forms
// The position spin box commits once per arrow click; the settings dock reports closing.
#include "mosaicor/app/widgets/smallwidgets.h"
#include "support/qt_app.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Clicks and closes real widgets and counts the signals they send. arrow_centre() asks the box's
// own style where an arrow lies, so the spin box test hits it in whatever style is active. Both
// tests call orv_qt_app() before they build a widget, as Qt needs the application first, and wait
// for the window to be exposed before they act on it.
QPoint arrow_centre(MySpinBox& box, QStyle::SubControl which)
{
    QStyleOptionSpinBox opt;
    opt.initFrom(&box);
    opt.rect = box.rect();
    opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField;
    opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    opt.buttonSymbols = box.buttonSymbols();
    return box.style()->subControlRect(QStyle::CC_SpinBox, &opt, which, &box).center();
}

TEST(spin_box, an_arrow_click_steps_and_commits_once)
{
    orv_qt_app();
    MySpinBox box;
    box.setRange(-10, 10);
    box.setSingleStep(0.1);
    box.resize(120, 30);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QSignalSpy finished(&box, &QAbstractSpinBox::editingFinished);
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, arrow_centre(box, QStyle::SC_SpinBoxUp));
    EXPECT_DOUBLE_EQ(box.value(), 0.1);
    EXPECT_EQ(finished.count(), 1);
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, arrow_centre(box, QStyle::SC_SpinBoxDown));
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, arrow_centre(box, QStyle::SC_SpinBoxDown));
    EXPECT_DOUBLE_EQ(box.value(), -0.1);
    // Two clicks down take the value from 0.1 through 0 to -0.1, and the count goes from 1 to 3,
    // one commit for each click.
    EXPECT_EQ(finished.count(), 3);
    // a click into the text commits nothing
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(10, box.height() / 2));
    EXPECT_EQ(finished.count(), 3);
}

TEST(settings_dock, reports_closing_before_it_hides)
{
    orv_qt_app();
    QMainWindow window;
    auto* dock = new QCloseDockWidget(&window);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<bool> visible_when_closed;
    // The lambda notes the dock's visibility at the moment of the signal, which a check after
    // close() could no longer see.
    QObject::connect(dock, &QCloseDockWidget::closed, [&] { visible_when_closed.push_back(dock->isVisible()); });
    EXPECT_TRUE(dock->close());
    // A single true entry shows both that the signal came once and that the dock was still visible
    // then.
    EXPECT_EQ(visible_when_closed, std::vector<bool>{true});
    EXPECT_FALSE(dock->isVisible());
}

}  // namespace
