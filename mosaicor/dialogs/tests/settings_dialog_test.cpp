// test-labels: printsettings
// The print-settings dialog on a configuration model the tests write: the controls of the
// form bound to their items, the slider, spin and combo conversions, the dependency rules
// after a change, the category list in its host widget with its headers and wheel, and
// that opening and refreshing write nothing into the model.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QSpacerItem>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <memory>
#include <string>
#include <vector>

#include "mosaicor/dialogs/option_binding.h"
#include "mosaicor/dialogs/settings_dialog.h"
#include "mosaicor/dialogs/settings_form.h"
#include "mosaicor/dialogs/tests/support/fake_prefs.h"
#include "platform/answers.h"
#include "platform/win32.h"
#include "tools/testsupport/qt_application.h"
#include "ui_config.h"

namespace {

using dialogtest::fake_prefs;

// The model comes first, then the host widget, then the dialog, which puts its category list into
// the host's layout. Tests prepare the model, call open(), and read what happened from
// model.writes, emitted() and `asked`.
class print_settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets may be created only once the application object exists.
        orvtest::qt_application();
        dialogtest::sample_printer(model);
        host = std::make_unique<QWidget>();
        // The layout belongs to the host through its parent argument, so nothing has to delete it
        // here.
        new QVBoxLayout(host.get());
        host->resize(320, 480);
        // Each message box is recorded and answered with OK, so the warning about incomplete media
        // does not stop a test.
        platform::set_answer_provider([this](const platform::question &q, platform::answer &a) {
            asked.push_back(q.text);
            a.choice = IDOK;
            return true;
        });
    }
    void TearDown() override
    {
        // The dialog goes before its host here; the opposite order has a test of its own at the
        // end.
        dialog.reset();
        host.reset();
        platform::set_answer_provider(nullptr);
    }
    void open(int job_mode = 0)
    {
        // The new dialog is built before the old one is deleted. A test that opens a second time
        // therefore calls dialog.reset() first, or both would share the host for a moment.
        dialog = std::make_unique<config>(&model, host.get(), job_mode);
        changes = std::make_unique<QSignalSpy>(dialog.get(), &config::settingsChanged);
        // Recording starts after the constructor, as does the signal spy. A test about the opening
        // itself has to compare model.values() instead.
        model.writes.clear();
    }
    // The list lives in the host and not below the dialog, so it is searched first and the dialog
    // second. If neither has the name, the failure is recorded and null is returned.
    template <class W = QWidget>
    W *get(const char *name)
    {
        W *w = dialog->categories->findChild<W *>(QString::fromLatin1(name));
        if (!w)
            w = dialog->findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // the user's choice of an entry: the combo takes it and reports it activated
    void choose(const char *combo, int index)
    {
        auto *c = get<QComboBox>(combo);
        // setCurrentIndex() does not emit activated(), which Qt keeps for choices made by the
        // user. The helper emits it by hand, even when the index is unchanged.
        c->setCurrentIndex(index);
        Q_EMIT c->activated(index);
    }
    // Returns the item numbers reported since the last call and forgets them, so two calls never
    // see the same signal. Calling it without using the result discards what earlier steps
    // reported.
    std::vector<int> emitted()
    {
        std::vector<int> v;
        for (const QList<QVariant> &args : *changes)
            v.push_back(args.at(0).toInt());
        changes->clear();
        return v;
    }
    // Asks whether the control would be visible if the list were, so it works without showing the
    // host.
    bool shown(const char *name) { return get(name)->isVisibleTo(dialog->categories); }
    QStringList captions()
    {
        QStringList list;
        for (int i = 0; i < dialog->categories->topLevelItemCount(); ++i) {
            QTreeWidgetItem *top = dialog->categories->topLevelItem(i);
            // The cast relies on each top-level row carrying a QtCategoryButton as its widget.
            list << static_cast<QtCategoryButton *>(dialog->categories->itemWidget(top, 0))->button->text();
        }
        return list;
    }
    QTreeWidgetItem *category(const QString &caption)
    {
        for (int i = 0; i < dialog->categories->topLevelItemCount(); ++i) {
            QTreeWidgetItem *top = dialog->categories->topLevelItem(i);
            if (static_cast<QtCategoryButton *>(dialog->categories->itemWidget(top, 0))->button->text() == caption)
                return top;
        }
        // Reached when no header has this caption. The caller gets null along with the failure.
        ADD_FAILURE() << caption.toStdString();
        return nullptr;
    }

    fake_prefs model;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<config> dialog;
    std::unique_ptr<QSignalSpy> changes;
    std::vector<std::string> asked;
};

// Compares the binding tables with what the dialog found in the form. A row whose control is not
// in the form must stay null, and a bound control must carry the tag its row names.
TEST_F(print_settings, every_row_naming_a_control_of_the_form_binds_it)
{
    open();
    EmbeddedControls *s = dialog->controls;
    for (int i = 0; i < COMBO_ROWS; ++i) {
        SCOPED_TRACE(combo_table[i].keyword);
        // the feed, tray and duplex rows are the main window's
        ASSERT_EQ(s->combo[i] != nullptr, i < 34);
        if (i < 34) {
            EXPECT_EQ(get_control_tag(s->combo[i]), combo_table[i].control);
        }
    }
    for (int i = 0; i < CHECK_ROWS; ++i) {
        SCOPED_TRACE(check_table[i].keyword);
        // The first five check rows have no control in this dialog, and below, spin row 8 has none
        // either.
        ASSERT_EQ(s->check[i] != nullptr, i >= 5);
        if (i >= 5) {
            EXPECT_EQ(get_control_tag(s->check[i]), check_table[i].control);
        }
    }
    for (int i = 0; i < SPIN_ROWS; ++i) {
        SCOPED_TRACE(spin_table[i].keyword);
        ASSERT_EQ(s->spin[i] != nullptr, i != 8);
        if (i != 8) {
            EXPECT_EQ(get_control_tag(s->spin[i]), spin_table[i].control);
        }
    }
    for (int i = 0; i < SLIDER_ROWS; ++i) {
        SCOPED_TRACE(slider_table[i].keyword);
        ASSERT_NE(s->slider[i], nullptr);
        ASSERT_NE(s->slider_label[i], nullptr);
        EXPECT_TRUE(s->slider_label[i]->objectName().startsWith("sctext"));
        // A slider's label is tagged with the row number and not with a control number, unlike the
        // other controls checked here.
        EXPECT_EQ(get_control_tag(s->slider_label[i]), i);
        auto *slider = static_cast<QSlider *>(s->slider[i]);
        EXPECT_EQ(slider->minimum(), slider_table[i].minimum);
        EXPECT_EQ(slider->maximum(), slider_table[i].maximum);
    }
}

// Some model values have no exact position on their control. Showing them must not write the
// rounded value back, or opening the dialog would change the settings.
TEST_F(print_settings, opening_and_refreshing_write_nothing_into_the_model)
{
    // Brightness moves in steps of 5, since position 10 stands for 50. The value 7 lies between
    // steps 1 and 2, the slider shows 1, and writing that back would turn 7 into 5.
    model.set_number(76, 7);     // between two brightness steps
    model.set_number(217, 29);   // a width correction of 0.29
    model.set_number(226, 61000);
    // Compared after opening and a refresh, which also covers changes made while the constructor
    // ran.
    const auto before = model.values();
    open();
    dialog->update_controls();
    EXPECT_TRUE(model.writes.empty());
    EXPECT_EQ(model.values(), before);
    // the controls show the model, the brightness at the step below it
    EXPECT_EQ(get<QSlider>("scrollBrightness")->value(), 1);
    EXPECT_EQ(get<QDoubleSpinBox>("spinWidthCorrection")->value(), 0.29);
    EXPECT_EQ(get<QDoubleSpinBox>("spinLPIK")->value(), 61.0);
    // A refresh is reported once, with -1 in place of an item number.
    EXPECT_EQ(emitted(), std::vector<int>{-1});
    dialog.reset();
    EXPECT_TRUE(model.writes.empty());
}

// One slider move: the position set, the item it must reach with the value expected there, and the
// text the label must then show.
struct slider_case {
    const char *slider;
    int position;
    int item, value;
    const char *label;
};

TEST_F(print_settings, sliders_write_their_items_and_read_their_labels)
{
    open();
    // Several scales meet here. Saturation -10 is 100 and -3 is 170, so this part moves by 10 per
    // position; an even spread of 100 to 400 over the 20 steps would give 205. Total ink moves by
    // 10 (-5 gives -50) and grey tone by 5 (-3 gives -15).
    const slider_case cases[] = {
        {"scrollBrightness", -10, 76, -50, "50%"},       {"scrollBrightness", 10, 76, 50, "200%"},
        {"scrollReflight", 3, 102, 6500, "D65"},         {"scrollReflight", 0, 102, 5000, "D50"},
        {"scrollScreenSaturation", -10, 223, 100, "100%"}, {"scrollScreenSaturation", 10, 223, 400, "400%"},
        {"scrollScreenSaturation", -3, 223, 170, "170%"}, {"scrollGreytoneA", -3, 100, -15, "-15"},
        {"scrollDTFThreshold", 30, 265, 255, "255"},     {"scrollTAC", -5, 94, -50, "200%"},
    };
    for (const slider_case &c : cases) {
        SCOPED_TRACE(std::string(c.slider) + " " + std::to_string(c.position));
        auto *slider = get<QSlider>(c.slider);
        // A slider signals only a real change, so a new case must use a position other than the
        // one the slider already has.
        slider->setValue(c.position);
        EXPECT_EQ(model.get_item_value(c.item), c.value);
        QString label = c.slider;
        // The first six letters are exchanged: "scrollTAC" has its label in "sctextTAC".
        label.replace(0, 6, "sctext");
        EXPECT_EQ(get<QLabel>(qPrintable(label))->text(), c.label);
        EXPECT_EQ(emitted(), std::vector<int>{c.item});
    }
}

TEST_F(print_settings, spin_boxes_write_their_values_in_the_items_units)
{
    open();
    // In floating point 0.29 x 100 is slightly below 29, so cutting off the fraction would store
    // 28. The conversion has to round.
    get<QDoubleSpinBox>("spinWidthCorrection")->setValue(0.29);
    EXPECT_EQ(model.get_item_value(217), 29);
    // The angle is kept in thousandths, while the width correction above is in hundredths.
    get<QDoubleSpinBox>("spinAngleC")->setValue(22.5);
    EXPECT_EQ(model.get_item_value(231), 22500);
    // the ranges of the screen spin boxes come from their items
    EXPECT_EQ(get<QDoubleSpinBox>("spinLPIK")->minimum(), 10.0);
    EXPECT_EQ(get<QDoubleSpinBox>("spinLPIK")->maximum(), 150.0);
}

// An entry's text is the name and the description joined by a dash, each cut to sixty characters,
// and its data is the id of the choice.
TEST_F(print_settings, combo_entries_carry_their_ids_and_the_quality_its_description)
{
    const std::string long_name = "Sehr feine Qualit\xc3\xa4t " + std::string(60, 'x');
    // The name has 80 characters and the description 71. The umlaut takes two bytes in UTF-8, so a
    // cut after 60 bytes would keep 58 of the y and not the expected 59.
    model.set_list(42, {{201, "Photo", "1440 dpi"}, {-202, long_name, "\xc3\xa4" + std::string(70, 'y')}});
    open();
    auto *quality = get<QComboBox>("comboQuality");
    ASSERT_EQ(quality->count(), 2);
    EXPECT_EQ(quality->itemText(0), "Photo - 1440 dpi");
    // texts cut by characters: sixty of each, the umlauts whole
    const QString cut = quality->itemText(1);
    EXPECT_EQ(cut, QString::fromUtf8(long_name.c_str()).left(60) + " - " + QString::fromUtf8("\xc3\xa4") + QString(59, 'y'));
    // a negative id is an entry that cannot be chosen
    auto *entries = quality->model();
    // The entry stays in the list with its position, but its enabled flag is missing.
    EXPECT_FALSE(entries->flags(entries->index(1, 0)) & Qt::ItemIsEnabled);
    EXPECT_EQ(get<QComboBox>("comboMediatype")->currentData().toInt(), 101);
}

// With one cartridge there is nothing to choose, so the combo box and its label both go.
TEST_F(print_settings, a_single_cartridge_hides_its_combo)
{
    model.set_list(39, {{11, "Photo inks", ""}});
    open();
    EXPECT_FALSE(shown("comboCartridge"));
    EXPECT_FALSE(shown("labelCartridge"));
    // The old dialog is closed before the model is filled again and a second one is opened on it.
    dialog.reset();
    dialogtest::sample_printer(model);
    open();
    EXPECT_TRUE(shown("comboCartridge"));
}

// Text, tool tip and picture of a box follow the ink id at its place in item 240. Boxes beyond the
// end of the list are hidden.
TEST_F(print_settings, channel_boxes_are_labelled_from_the_ink_table)
{
    // black, matte black, very light grey (no picture), an id of no ink, light cyan
    model.set_list(240, {{4, "", ""}, {19, "", ""}, {13, "", ""}, {999, "", ""}, {8, "", ""}});
    // An untouched copy of the form. It supplies what box 3 must still show, because id 999 is in
    // no table and leaves the form's own text, tip and picture in place.
    QDialog plain;
    Ui_config form;
    setup_settings_form(form, &plain);
    open();
    struct expect {
        const char *box;
        QString text, tip;
        bool icon;
    } const boxes[] = {
        {"checkMb0", "BK", "Black", true},
        {"checkMb1", "MK", "Matte Black", true},
        {"checkMb2", "G3", "Very Light Grey", false},
        {"checkMb3", form.checkMb3->text(), form.checkMb3->toolTip(), !form.checkMb3->icon().pixmap(16, 16).isNull()},
        {"checkMb4", "C2", "Light Cyan", true},
    };
    for (const expect &e : boxes) {
        SCOPED_TRACE(e.box);
        auto *box = get<QCheckBox>(e.box);
        // (their frame is shown with multi-black)
        EXPECT_FALSE(box->isHidden());
        // An ink without a picture, such as the very light grey, must end up with no icon instead
        // of keeping the one from the form.
        EXPECT_EQ(box->text(), e.text);
        EXPECT_EQ(box->toolTip(), e.tip);
        EXPECT_EQ(!box->icon().pixmap(16, 16).isNull(), e.icon);
    }
    // Five inks fill boxes 0 to 4, so 5 to 11 are hidden.
    for (int i = 5; i < 12; ++i)
        EXPECT_TRUE(get(qPrintable(QString("checkMb%1").arg(i)))->isHidden()) << i;
    // the DTF boxes from their own list
    EXPECT_EQ(get<QCheckBox>("checkDTF0")->text(), "W");
    EXPECT_FALSE(get("checkDTF4")->isHidden());
    EXPECT_TRUE(get("checkDTF5")->isHidden());
}

// The four boxes behave like radio buttons over item 224: clicking another moves the choice, and
// clicking the chosen one changes nothing.
TEST_F(print_settings, the_four_preset_buttons_keep_one_chosen)
{
    open();
    auto *sk = get<QCheckBox>("checkSK");
    auto *sm = get<QCheckBox>("checkSM");
    // The frame with these boxes is disabled outside screen mode, and click() does nothing on a
    // disabled button.
    get<QCheckBox>("checkScreenMode")->click();
    ASSERT_TRUE(sk->isChecked());
    sk->click();
    // A plain check box would now be unchecked and leave no preset at all.
    EXPECT_TRUE(sk->isChecked());
    EXPECT_EQ(model.get_item_value(224), 0);
    sm->click();
    EXPECT_TRUE(sm->isChecked());
    EXPECT_FALSE(sk->isChecked());
    EXPECT_FALSE(get<QCheckBox>("checkSC")->isChecked());
    EXPECT_EQ(model.get_item_value(224), 2);
    // a refresh shows the model's choice again
    model.set_number(224, 3, 0, 3);
    // Changing the model directly does not reach the controls; the refresh has to move the mark
    // from one box to the other.
    dialog->update_controls();
    EXPECT_TRUE(get<QCheckBox>("checkSY")->isChecked());
    EXPECT_FALSE(sm->isChecked());
}

TEST_F(print_settings, another_cartridge_refills_the_lists_and_is_reported)
{
    // the matte inks know one quality and no DTF film
    model.on_write = [this, media = model.on_write](int item) {
        // The sample printer's own handler, captured before it was replaced, still runs first, so
        // its dependent items are up to date.
        media(item);
        if (item != 39)
            return;
        // Value 1 is the second cartridge. The lists change in the middle of the write, so the
        // dialog must read them again afterwards and cannot rely on what it showed before.
        const bool matte = model.items[39].value == 1;
        model.set_list(42, matte ? std::vector<dialogtest::choice>{{202, "Draft", "360 dpi"}}
                                 : std::vector<dialogtest::choice>{{201, "Photo", "1440 dpi"}, {202, "Draft", "360 dpi"}});
        model.set_list(41, matte ? std::vector<dialogtest::choice>{{101, "Glossy Photo Paper", ""}}
                                 : std::vector<dialogtest::choice>{{101, "Glossy Photo Paper", ""}, {102, "Chart Paper", ""}});
    };
    open();
    choose("comboCartridge", 1);
    EXPECT_EQ(model.get_item_id(39), 12);
    EXPECT_EQ(get<QComboBox>("comboQuality")->count(), 1);
    EXPECT_EQ(get<QComboBox>("comboMediatype")->count(), 1);
    // The refilled lists set new selections in their combo boxes, yet the one change reported is
    // the cartridge itself.
    EXPECT_EQ(emitted(), std::vector<int>{39});
    // the quality: written, the lists refilled, nothing reported
    choose("comboCartridge", 0);
    // Drops the report of switching back, so the last check sees the quality's change alone.
    emitted();
    choose("comboQuality", 1);
    EXPECT_EQ(model.get_item_id(42), 202);
    EXPECT_EQ(get<QComboBox>("comboQuality")->currentData().toInt(), 202);
    EXPECT_TRUE(emitted().empty());
}

// The second medium sets item 174 to 2, which marks a profile without colour data. The colour
// controls are then disabled, one warning is shown, and choosing a complete medium undoes all of
// it.
TEST_F(print_settings, a_medium_without_colour_data_leaves_nothing_to_adjust)
{
    open();
    const char *colour[] = {"comboQuality", "comboIntent", "comboDithering", "comboCartridge", "comboCMYKspace",
                            "comboColorspace", "scrollBrightness", "scrollContrast", "scrollGamut", "scrollReflight",
                            "scrollGreytoneA", "scrollGreytoneB", "scrollShadows", "scrollTAC", "scrollIntensity",
                            "scrollInklimitK", "scrollInklimitC", "scrollInklimitM", "scrollInklimitY",
                            "scrollAdjustK", "scrollAdjustC", "scrollAdjustM", "scrollAdjustY"};
    EXPECT_TRUE(shown("brightMagentaPane"));
    choose("comboMediatype", 1);
    EXPECT_EQ(model.get_item_value(174), 2);
    for (const char *name : colour)
        EXPECT_FALSE(get(name)->isEnabled()) << name;
    EXPECT_FALSE(get("scrollBrightM")->isEnabled());
    // The magenta half of the bright ink controls is hidden and the remaining label turns into a
    // common one for both.
    EXPECT_FALSE(shown("brightMagentaPane"));
    EXPECT_EQ(get<QLabel>("brightInks")->text(), "Bright Inks\nUsage");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              "Attention:\nYou have chosen an incomplete media profile without color data!\n"
              "This profile should only be used for printing color charts!");
    EXPECT_EQ(emitted(), std::vector<int>{41});

    choose("comboMediatype", 0);
    for (const char *name : colour)
        EXPECT_TRUE(get(name)->isEnabled()) << name;
    EXPECT_TRUE(get("scrollBrightM")->isEnabled());
    EXPECT_TRUE(shown("brightMagentaPane"));
    EXPECT_EQ(get<QLabel>("brightInks")->text(), "Bright Cyan\nUsage");
    // Still the one warning from before: returning to a complete medium asks nothing.
    EXPECT_EQ(asked.size(), 1u);
}

// One of three controls is shown for the colour space. Colour model 1 gets the CMYK list whatever
// the job; model 0 gets the RGB list with job mode 1 and the automatic frame with job mode 0.
TEST_F(print_settings, the_colour_space_control_fits_the_colour_model_and_the_job)
{
    struct space_case {
        int job, model;
        bool cmyk, rgb, automatic;
    } const cases[] = {
        {0, 0, false, false, true}, {0, 1, true, false, false}, {1, 0, false, true, false}, {1, 1, true, false, false}};
    open();
    for (const space_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.job) + " " + std::to_string(c.model));
        // The job's part is set first, then the choice of the model must respect it.
        dialog->set_colormode_view(c.job);
        choose("comboColormode", c.model);
        EXPECT_EQ(shown("comboCMYKspace"), c.cmyk);
        EXPECT_EQ(shown("comboColorspace"), c.rgb);
        EXPECT_EQ(shown("frameColspaceAuto"), c.automatic);
    }
    emitted();
    // The last case left model 1, so this is a real change and is reported. Choosing the same
    // entry again is not.
    choose("comboColormode", 0);
    EXPECT_EQ(emitted(), std::vector<int>{38});
    choose("comboColormode", 0);
    EXPECT_TRUE(emitted().empty());
}

// Screen mode shuts the colour tiles and leaves the screen printing tile usable. A DTF medium,
// told by item 261, reverses this: colour and DTF open up and screen printing is shut.
TEST_F(print_settings, screen_mode_and_the_medium_decide_the_tiles)
{
    open();
    const char *colour_tiles[] = {"tileColor1", "tileInk_Ctrl", "tileInkPlus", "tileBalance"};
    EXPECT_FALSE(get("frameScreenPrinting")->isEnabled());
    get<QCheckBox>("checkScreenMode")->click();
    EXPECT_EQ(model.get_item_value(220), 1);
    EXPECT_EQ(emitted(), std::vector<int>{220});
    EXPECT_TRUE(get("frameScreenPrinting")->isEnabled());
    for (const char *tile : colour_tiles)
        EXPECT_FALSE(get(tile)->isEnabled()) << tile;
    EXPECT_TRUE(get("tileScreenPrint")->isEnabled());
    EXPECT_FALSE(get("tileDTF")->isEnabled());

    // Screen mode was turned on just before, so this shows that the medium takes precedence in
    // deciding the tiles.
    choose("comboMediatype", 2);
    EXPECT_EQ(model.get_item_value(261), 1);
    for (const char *tile : colour_tiles)
        EXPECT_TRUE(get(tile)->isEnabled()) << tile;
    EXPECT_TRUE(get("tileDTF")->isEnabled());
    EXPECT_FALSE(get("tileScreenPrint")->isEnabled());
}

// Follows three dependencies inside the screen printing tile: the multi-black frame, the angles
// that one dot shape has no use for, and the frame of the first halftone.
TEST_F(print_settings, multi_black_and_the_shapes_change_the_screen_frames)
{
    model.set_number(220, 1);
    open();
    EXPECT_FALSE(shown("frameMultiblack"));
    EXPECT_EQ(dialog->ui->verticalSpacer_24->sizeHint(), QSize(20, 20));
    get<QCheckBox>("checkMultiBlack")->click();
    EXPECT_EQ(model.get_item_value(222), 1);
    EXPECT_TRUE(shown("frameMultiblack"));
    // The spacer shrinks from 20 to 1 in height when the frame appears, and so gives up the room
    // it kept free.
    EXPECT_EQ(dialog->ui->verticalSpacer_24->sizeHint(), QSize(20, 1));

    const char *angles[] = {"spinAngleK", "spinAngleC", "spinAngleM", "spinAngleY"};
    choose("comboScreenShape", 2);
    EXPECT_EQ(model.get_item_value(234), 2);
    for (const char *spin : angles)
        EXPECT_FALSE(get(spin)->isEnabled()) << spin;
    choose("comboScreenShape", 1);
    for (const char *spin : angles)
        EXPECT_TRUE(get(spin)->isEnabled()) << spin;
    // the halftone's own frame only for the first halftone
    EXPECT_TRUE(get("frameHalftone")->isEnabled());
    choose("comboScreenHalftone", 1);
    EXPECT_FALSE(get("frameHalftone")->isEnabled());
}

// Item 288 is a set of bits: 256 adds the screen printing category and 512 the DTF category. The
// others are present in each case, and bit 1 in the third case changes nothing.
TEST_F(print_settings, the_categories_follow_the_printers_features)
{
    const QStringList all = {"Main", "Color", "Color Balance", "Color Correction", "Ink", "Screen Printing", "DTF", "Options"};
    struct feature_case {
        int bits;
        QStringList captions;
    } const cases[] = {
        {0, {"Main", "Color", "Color Balance", "Color Correction", "Ink", "Options"}},
        {256, {"Main", "Color", "Color Balance", "Color Correction", "Ink", "Screen Printing", "Options"}},
        {512 | 1, {"Main", "Color", "Color Balance", "Color Correction", "Ink", "DTF", "Options"}},
        {256 | 512, all},
    };
    for (const feature_case &c : cases) {
        SCOPED_TRACE(c.bits);
        // Set before opening, because the list of categories is built then.
        model.set_number(288, c.bits);
        open();
        EXPECT_EQ(captions(), c.captions);
        EXPECT_EQ(host->layout()->count(), 1);
        // the tile of each category is its one child
        QTreeWidgetItem *options = category("Options");
        ASSERT_EQ(options->childCount(), 1);
        EXPECT_EQ(dialog->categories->itemWidget(options->child(0), 0)->objectName(), "tileXtra");
        EXPECT_TRUE(options->child(0)->isDisabled());
        dialog.reset();
        // The list sat in a layout the dialog does not own, so closing the dialog has to take it
        // out again.
        EXPECT_EQ(host->layout()->count(), 0);
    }
}

// The form has 21 label and combo pairs for extra settings. Names beyond that are dropped, and
// pairs without a name are hidden.
TEST_F(print_settings, the_extra_settings_fill_the_options_tile)
{
    struct extra_case {
        int count;
        int shown;
        // For n visible rows the height is 35 x n - 5: 3 rows give 100 and 21 rows give 730. No
        // rows give 0, not -5.
        int height;
    } const cases[] = {{3, 3, 100}, {0, 0, 0}, {25, 21, 730}};
    for (const extra_case &c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<dialogtest::choice> names;
        for (int i = 0; i < c.count; ++i)
            names.push_back({i, "<b>Setting " + std::to_string(i) + "</b>", ""});
        model.set_list(184, names);
        open();
        for (int i = 0; i < 21; ++i) {
            SCOPED_TRACE(i);
            auto *label = get<QLabel>(qPrintable(QString("label_Opt%1").arg(i)));
            EXPECT_EQ(label->isVisibleTo(dialog->categories), i < c.shown);
            EXPECT_EQ(shown(qPrintable(QString("comboOpt%1").arg(i))), i < c.shown);
            if (i < c.shown) {
                EXPECT_EQ(label->text(), QString("<b>Setting %1</b>").arg(i));
                // The names come from the printer's list, so markup in them is shown as typed and
                // not interpreted.
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
            }
        }
        EXPECT_EQ(get("frameOptions")->maximumHeight(), c.height);
        dialog.reset();
    }
}

// A wheel turn while the pointer passes over a slider or combo box must move the list and leave
// the setting as it was.
TEST_F(print_settings, the_wheel_over_a_slider_scrolls_the_list)
{
    open();
    host->show();
    // Opening all categories makes the content taller than the host. Otherwise the scroll bar
    // would have no range and nothing could be seen to move.
    for (int i = 0; i < dialog->categories->topLevelItemCount(); ++i)
        dialog->categories->topLevelItem(i)->setExpanded(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    QScrollBar *bar = dialog->categories->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    for (const char *name : {"scrollContrast", "comboIntent"}) {
        SCOPED_TRACE(name);
        QWidget *w = get(name);
        const int before = bar->value();
        auto *slider = qobject_cast<QSlider *>(w);
        auto *combo = qobject_cast<QComboBox *>(w);
        const int value = slider ? slider->value() : combo->currentIndex();
        const QPoint at = w->rect().center();
        // A vertical angle of -120 is one notch towards the user, which scrolls down.
        QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        // as the window system delivers it (sendEvent would make it synthetic, and a
        // synthetic wheel never goes on to the parents)
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(w, &wheel);
        EXPECT_GT(bar->value(), before);
        EXPECT_EQ(slider ? slider->value() : combo->currentIndex(), value);
    }
}

// the dark pixels of the arrow's square: a closed arrow points right (more of it in the
// left half), an open one down (more of it in the upper half)
struct arrow_shape {
    // A dark pixel is counted twice, once by column and once by row, so left + right equals top +
    // bottom.
    int left = 0, right = 0, top = 0, bottom = 0;
};

// Renders the button into an image, which needs no window on the screen. The arrow is looked for
// in a square 5 pixels from the top and left: a button 24 high gives a side of 14, pixels 5 to 18,
// with the halves split at 12.
arrow_shape arrow_of(QWidget *button)
{
    const QImage image = button->grab().toImage();
    const int side = button->height() - 10;
    arrow_shape a;
    for (int y = 5; y < 5 + side; ++y)
        for (int x = 5; x < 5 + side; ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                (x < 5 + side / 2 ? a.left : a.right)++;
                (y < 5 + side / 2 ? a.top : a.bottom)++;
            }
    return a;
}

TEST_F(print_settings, a_header_opens_and_closes_its_category)
{
    open();
    QTreeWidgetItem *main = category("Main");
    QTreeWidgetItem *ink = category("Ink");
    ASSERT_TRUE(main->isExpanded());
    EXPECT_FALSE(ink->isExpanded());
    auto *header = static_cast<QtCategoryButton *>(dialog->categories->itemWidget(main, 0));
    // A fixed size makes the pixel counts independent of the layout.
    header->resize(200, 24);
    const arrow_shape open_arrow = arrow_of(header->button);
    EXPECT_GT(open_arrow.top, 2 * open_arrow.bottom);
    QTest::mousePress(header->button, Qt::LeftButton);
    QTest::mouseRelease(header->button, Qt::LeftButton);
    // The press toggles and the release must not toggle a second time, or the category would be
    // open again.
    EXPECT_FALSE(main->isExpanded());
    const arrow_shape closed = arrow_of(header->button);
    EXPECT_GT(closed.left, 2 * closed.right);
    // Requires a real arrow: the comparison above would already hold with a single dark pixel on
    // the left.
    EXPECT_GT(closed.left + closed.right, 10);
    QTest::mousePress(header->button, Qt::LeftButton);
    // No release was sent, so the press by itself has to open the category.
    EXPECT_TRUE(main->isExpanded());
}

// Which categories start open is decided at opening. Only the screen printing one of those checked
// here depends on item 220.
TEST_F(print_settings, screen_mode_opens_the_screen_printing_category)
{
    for (int screen : {0, 1}) {
        SCOPED_TRACE(screen);
        model.set_number(220, screen);
        open();
        EXPECT_EQ(category("Screen Printing")->isExpanded(), screen == 1);
        EXPECT_TRUE(category("Color")->isExpanded());
        EXPECT_FALSE(category("DTF")->isExpanded());
        EXPECT_FALSE(category("Options")->isExpanded());
        // Closed before the next value is set, so the second dialog starts with an empty host.
        dialog.reset();
    }
}

// The control is hidden and not removed, because its row in the table must still find something to
// bind and read.
TEST_F(print_settings, dithering_stays_bound_but_is_not_offered)
{
    open();
    EXPECT_FALSE(shown("comboDithering"));
    EXPECT_FALSE(shown("labelDithering"));
    ASSERT_NE(dialog->controls->combo[COMBO_DITHERING], nullptr);
    EXPECT_EQ(combo_current_data(dialog->controls->combo[COMBO_DITHERING]), 0);
}

TEST_F(print_settings, the_measurement_unit_changes_the_roll_widths)
{
    const double inches = 1.0;
    open();
    auto *roll = get<QComboBox>("comboRollWidth");
    // The model holds thousandths of an inch: 13000 x 2.54 / 1000 is 33.02 cm. The expected text
    // uses the system locale, so the decimal sign may differ between machines.
    EXPECT_EQ(roll->itemText(0), QLocale::system().toString(13000 * 2.54 / 1000, 'f', 2));
    EXPECT_EQ(get<QLabel>("label_metric")->text(), "cm");
    // A static pointer to the factor, 1.0 for inches. It points at a local variable and is
    // therefore set back to null right after use.
    config::unit_factor_source = &inches;
    dialog->update_measure_unit();
    config::unit_factor_source = nullptr;
    EXPECT_EQ(roll->count(), 2);
    EXPECT_EQ(roll->itemText(1), QLocale::system().toString(24.0, 'f', 2));
    // The selected width stays the same roll and is merely written in the other unit.
    EXPECT_EQ(roll->currentText(), QLocale::system().toString(24.0, 'f', 2));
    EXPECT_EQ(get<QLabel>("label_metric")->text(), "inch");
    // a width typed in inches
    roll->lineEdit()->setText(QLocale::system().toString(17.5, 'f', 2));
    // Setting the text from code does not emit editingFinished(), so the end of the typing is
    // signalled by hand.
    Q_EMIT roll->lineEdit()->editingFinished();
    // The dialog still counts in inches although the source was reset: 17.5 x 1000 gives 17500,
    // and no factor of 2.54 is involved.
    EXPECT_EQ(model.get_item_value(72), 17500);
}

// Deleting the host deletes the list inside it. The dialog must notice this and hold null, because
// its own destructor would otherwise work on a widget that is gone.
TEST_F(print_settings, the_host_may_go_first)
{
    open();
    host.reset();
    EXPECT_EQ(dialog->categories, nullptr);
    dialog.reset();
}

}  // namespace
