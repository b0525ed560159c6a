// test-labels: printsettings
// The print-settings dialog on the real configuration model, opened on a configuration of
// a sample printer: opening, refreshing and closing it leave every item as it was, the
// controls show the model's choices, the screen-printing buttons open the test page in
// their modes, and a preset brings back the main window's items, copies, collate and
// mirror among them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>
#include <memory>

#include "core/config/tests/prefs_fixture.h"
#include "mosaicor/dialogs/settings_dialog.h"
#include "platform/answers.h"
#include "platform/win32.h"
#include "tools/testsupport/qt_application.h"
#include "ui_config.h"

namespace {

// SetUp and TearDown mirror each other: the Qt application and the base fixture come up before the
// model is opened, and the dialog is torn down first. Tests build the dialog themselves, so they
// can change items beforehand.
class settings_on_model : public prefstest::prefs_test {
protected:
    void SetUp() override
    {
        orvtest::qt_application();
        prefs_test::SetUp();
        ASSERT_TRUE(data.isValid());
        saved_home = qgetenv("XDG_DATA_HOME");
        // Set before open(), so whatever looks up its data folder through this variable while the
        // model or the dialog runs lands in the temporary directory.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        ASSERT_EQ(open(), 0);
        const int index = new_config("Epson_StylusPhoto1400");
        ASSERT_GE(index, 0);
        ASSERT_EQ(prefs->select_config(index), 0);
        // Each question put to the provider is answered with IDOK at once, so no test waits for a
        // person; TearDown removes the provider again.
        platform::set_answer_provider([](const platform::question &, platform::answer &a) {
            a.choice = IDOK;
            return true;
        });
        host = std::make_unique<QWidget>();
        new QVBoxLayout(host.get());
    }
    void TearDown() override
    {
        // The dialog goes before the host it was given: a Qt parent deletes its remaining
        // children, and the unique_ptr would then delete the dialog a second time. It also has to
        // go before the base fixture ends, since it was built on prefs.
        dialog.reset();
        host.reset();
        platform::set_answer_provider(nullptr);
        qputenv("XDG_DATA_HOME", saved_home);
        prefs_test::TearDown();
    }
    std::map<int, int> items()
    {
        std::map<int, int> m;
        // Both ends count, so the map holds 291 entries; a change to an item above 290 would go
        // unnoticed.
        for (int item = 0; item <= 290; ++item)
            m[item] = prefs->get_item_value(item);
        return m;
    }
    QTemporaryDir data;
    QByteArray saved_home;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<config> dialog;
};

TEST_F(settings_on_model, opening_refreshing_and_closing_change_no_item)
{
    const std::map<int, int> before = items();
    dialog = std::make_unique<config>(prefs.get(), host.get(), 0);
    // Comparing after each stage tells which one wrote to the model: the constructor, the
    // refreshes or the destructor.
    EXPECT_EQ(items(), before);
    dialog->update_controls();
    dialog->set_colormode_view(1);
    dialog->update_measure_unit();
    EXPECT_EQ(items(), before);
    dialog.reset();
    EXPECT_EQ(items(), before);
}

TEST_F(settings_on_model, the_combos_show_the_models_choices)
{
    dialog = std::make_unique<config>(prefs.get(), host.get(), 0);
    for (auto [name, item] : {std::pair{"comboMediatype", 41}, {"comboQuality", 42}, {"comboColormode", 38}}) {
        SCOPED_TRACE(name);
        auto *combo = dialog->categories->findChild<QComboBox *>(name);
        ASSERT_NE(combo, nullptr);
        // Checked before the current entry, because differing lists would make the comparisons
        // below meaningless; the next line keeps two empty lists from passing as equal.
        ASSERT_EQ(combo->count(), prefs->get_itemval_count(item));
        EXPECT_GT(combo->count(), 0);
        // The combo's data holds the choice's id, not its index, hence get_item_id and not
        // get_item_value.
        EXPECT_EQ(combo->currentData().toInt(), prefs->get_item_id(item));
        // Only the beginning has to match, so an entry may carry more after the model's text.
        EXPECT_TRUE(combo->currentText().startsWith(QString::fromUtf8(prefs->get_item_text(item))));
    }
}

TEST_F(settings_on_model, the_screen_buttons_open_the_test_page_in_their_modes)
{
    // Comes before the dialog and the snapshot: the buttons are checked as the dialog sets them up
    // with this value, and the final comparison expects 1 here.
    prefs->set_item_value(220, 1);
    dialog = std::make_unique<config>(prefs.get(), host.get(), 0);
    const std::map<int, int> before = items();
    QStringList headlines;
    for (QPushButton *button : {dialog->ui->but_TestPage, dialog->ui->but_Adjust_DotGain}) {
        SCOPED_TRACE(button->objectName().toStdString());
        ASSERT_TRUE(button->isEnabled());
        // the test page runs modal: read its headline and cancel it
        QTimer::singleShot(0, [&headlines] {
            auto *page = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            // Without a modal widget nothing is appended, and the comparison of the headlines
            // fails.
            if (!page)
                return;
            if (auto *headline = page->findChild<QLabel *>("label_screentestpage_headline"))
                headlines << headline->text();
            // Ends the page's modal loop; click() below returns only after that, which is why the
            // timer is armed before the click.
            page->reject();
        });
        button->click();
    }
    EXPECT_EQ(headlines, QStringList({"Screen Testpage - Ink Saturation", "Screen Testpage - Calibration"}));
    // the test page puts back what it set
    EXPECT_EQ(items(), before);
}

TEST_F(settings_on_model, a_preset_brings_back_the_main_windows_items)
{
    dialog = std::make_unique<config>(prefs.get(), host.get(), 0);
    // The test switches between media 1 and 0, so the model must offer at least two.
    ASSERT_GT(prefs->get_itemval_count(41), 1);
    prefs->set_item_value(66, 3);
    prefs->set_item_value(67, 1);
    prefs->set_item_value(68, 1);
    prefs->set_item_value(41, 1);
    // The id is kept as well, to compare the medium itself and not just its place in the list.
    const int medium = prefs->get_item_id(41);
    dialog->update_controls();
    dialog->save_preset("Three copies", "qv1");
    // loaded at once, only the main window's items are set: they keep their values
    dialog->load_preset("Three copies", "qv1");
    EXPECT_EQ(prefs->get_item_value(66), 3);
    EXPECT_EQ(prefs->get_item_value(67), 1);
    EXPECT_EQ(prefs->get_item_value(68), 1);

    // Each item moves to a value other than the saved one (3 to 1, the others 1 to 0), so the
    // preset has something to bring back.
    prefs->set_item_value(66, 1);
    prefs->set_item_value(67, 0);
    prefs->set_item_value(68, 0);
    prefs->set_item_value(41, 0);
    dialog->update_controls();
    EXPECT_EQ(dialog->load_preset("Three copies", "qv1"), 0);
    EXPECT_EQ(prefs->get_item_value(66), 3);
    EXPECT_EQ(prefs->get_item_value(67), 1);
    EXPECT_EQ(prefs->get_item_value(68), 1);
    EXPECT_EQ(prefs->get_item_id(41), medium);
    // No update_controls() comes between, so load_preset itself has to refresh the combo.
    EXPECT_EQ(dialog->categories->findChild<QComboBox *>("comboMediatype")->currentData().toInt(), medium);
}

}  // namespace
