// test-labels: printsettings
// The roll width typed in a system locale with a decimal comma (German): the width the
// user means reaches the model in thousandths of an inch, and the field keeps a text its
// own validator takes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <memory>

#include "mosaicor/dialogs/settings_dialog.h"
#include "mosaicor/dialogs/tests/support/fake_prefs.h"
#include "tools/testsupport/qt_application.h"

namespace {

// before Qt reads the system locale
const bool german = [] {
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    return true;
}();

class roll_width : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(german);
        orvtest::qt_application();
        ASSERT_EQ(QLocale::system().decimalPoint(), ',');
        dialogtest::sample_printer(model);
        host = std::make_unique<QWidget>();
        new QVBoxLayout(host.get());
        dialog = std::make_unique<config>(&model, host.get(), 0);
        combo = dialog->categories->findChild<QComboBox *>("comboRollWidth");
        ASSERT_NE(combo, nullptr);
        ASSERT_NE(combo->lineEdit(), nullptr);
    }
    void TearDown() override
    {
        dialog.reset();
        host.reset();
    }
    void type(const char *text)
    {
        QLineEdit *edit = combo->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    dialogtest::fake_prefs model;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<config> dialog;
    QComboBox *combo = nullptr;
};

TEST_F(roll_width, a_width_with_a_decimal_comma_is_taken_in_centimetres)
{
    EXPECT_EQ(combo->itemText(0), "33,02");
    EXPECT_EQ(combo->currentText(), "60,96");
    type("61,5");
    // trunc(61.5 x 1000 / 2.54)
    EXPECT_EQ(model.get_item_value(72), 24212);
    EXPECT_EQ(combo->lineEdit()->text(), "61,50");
    EXPECT_TRUE(combo->lineEdit()->hasAcceptableInput());
}

TEST_F(roll_width, a_width_beyond_the_bounds_becomes_the_bound)
{
    // the item's bounds: 3000 and 44000 thousandths of an inch
    type("200");
    EXPECT_EQ(combo->lineEdit()->text(), "111,76");
    EXPECT_GE(model.get_item_value(72), 43999);
    EXPECT_LE(model.get_item_value(72), 44000);
    // a point is no decimal separator here: the width stays
    model.writes.clear();
    combo->lineEdit()->setText("61.5");
    Q_EMIT combo->lineEdit()->editingFinished();
    EXPECT_TRUE(model.writes.empty());
}

}  // namespace
