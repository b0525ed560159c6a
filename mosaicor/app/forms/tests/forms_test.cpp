// test-labels: forms
// The built forms walked against their tables: every object of a table exists with its
// name, class, parent, place in its layout and initial state, and its texts go through
// translation in the form's context.
#include "mosaicor/app/forms/forms.h"
#include "mosaicor/app/widgets/smallwidgets.h"
#include "support/qt_app.h"
#include "tools/testsupport/form_walker.h"
#include "ui_MainWindow.h"
#include "ui_dialog_changeFormat.h"
#include "ui_dialog_loadPDF.h"
#include "ui_layoutWizard.h"
#include "ui_new_preset.h"
#include "ui_printer_selection.h"

#include <QFile>
#include <QFontInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSet>
#include <QTranslator>
#include <gtest/gtest.h>
#include <memory>

namespace {

using formtest::marking_translator;
using formtest::walker;

// Reads the form's JSON table below ORV_SOURCE_ROOT. A load error fails the test but does not stop
// it; the walk goes on with the table that came back.
QJsonObject load_table(const QString& form)
{
    QString error;
    const QJsonObject table =
        formtest::load_table(qEnvironmentVariable("ORV_SOURCE_ROOT") + "/mosaicor/app/forms/" + form + ".json", &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return table;
}

// Keeps a form's widget and its generated record together. shared_ptr<void> remembers how to
// delete the actual record type, so forms with different records share this one type.
struct built_form {
    std::unique_ptr<QWidget> widget;
    std::shared_ptr<void> record;
};

// Ui selects the setup_form overload through its generated base class; W is the widget class to
// create, a plain dialog unless named.
template <class Ui, class W = QDialog>
built_form build()
{
    auto w = std::make_unique<W>();
    auto ui = std::make_shared<Ui>();
    setup_form(*ui, w.get());
    return {std::move(w), ui};
}

// The main window needs its own widget class, the others are dialogs. The last return has no test
// of its own, so a new form needs a branch above it or it would be built as printer_selection.
built_form build_form(const QString& form)
{
    if (form == "MainWindow")
        return build<Ui::MainWindow, myMainWindow>();
    if (form == "dialog_changeFormat")
        return build<Ui::dialog_changeFormat>();
    if (form == "dialog_loadPDF")
        return build<Ui::dialog_loadPDF>();
    if (form == "layoutWizard")
        return build<Ui::layoutWizard>();
    if (form == "new_preset")
        return build<Ui::new_preset>();
    return build<Ui::printer_selection>();
}

// These names serve three purposes: the branch in build_form, the JSON file's base name and the
// expected object name of the built widget.
const char* const all_forms[] = {"MainWindow", "dialog_changeFormat", "dialog_loadPDF", "layoutWizard", "new_preset", "printer_selection"};

class forms : public ::testing::TestWithParam<const char*> {
protected:
    // Widgets need an application object, so it is requested before a test body builds a form.
    void SetUp() override { orv_qt_app(); }
};

TEST_P(forms, every_object_of_the_table_is_built_as_the_table_says)
{
    const QString form = GetParam();
    built_form f = build_form(form);
    EXPECT_EQ(f.widget->objectName(), form);
    walker w;
    w.top = f.widget.get();
    // The walker collects its faults instead of stopping, so one run reports all it found, a line
    // for each.
    w.walk_form(load_table(form));
    EXPECT_TRUE(w.faults.isEmpty()) << w.faults.join("\n").toStdString();
}

TEST_P(forms, texts_are_translated_in_the_forms_context_but_copy_and_paste_keys)
{
    const QString form = GetParam();
    marking_translator tr(form);
    // Installed only around the build, because the generated set-up asks for its texts then. The
    // walker gets the translator separately to judge the finished widgets.
    QCoreApplication::installTranslator(&tr);
    built_form f = build_form(form);
    QCoreApplication::removeTranslator(&tr);
    walker w;
    w.top = f.widget.get();
    w.tr = &tr;
    w.walk_form(load_table(form));
    EXPECT_TRUE(w.faults.isEmpty()) << w.faults.join("\n").toStdString();
    EXPECT_FALSE(tr.asked.contains("Ctrl+C"));
    EXPECT_FALSE(tr.asked.contains("Ctrl+V"));
    // Without this, the two checks above would also pass if the translator had never been asked
    // for anything.
    EXPECT_FALSE(tr.asked.isEmpty());
}

// Runs both TEST_P bodies for each of the six names, giving twelve tests.
INSTANTIATE_TEST_SUITE_P(all, forms, ::testing::ValuesIn(all_forms));

// The generated set-up assigns the form's name only when the window has none, so a name given
// beforehand survives.
TEST(main_window_form, keeps_a_given_name_and_names_an_unnamed_window)
{
    orv_qt_app();
    myMainWindow named;
    named.setObjectName("Preview");
    Ui::MainWindow a;
    setup_form(a, &named);
    EXPECT_EQ(named.objectName(), "Preview");
    myMainWindow unnamed;
    Ui::MainWindow b;
    setup_form(b, &unnamed);
    EXPECT_EQ(unnamed.objectName(), "MainWindow");
}

TEST(main_window_form, position_fields_keep_their_ranges)
{
    orv_qt_app();
    myMainWindow window;
    Ui::MainWindow ui;
    setup_form(ui, &window);
    // The spin boxes clamp to their range, which shows the limits: -999.99 becomes -999.0 in
    // spinX, while spinY accepts it unchanged.
    ui.spinX->setValue(-999.99);
    EXPECT_DOUBLE_EQ(ui.spinX->value(), -999.0);
    ui.spinY->setValue(-999.99);
    EXPECT_DOUBLE_EQ(ui.spinY->value(), -999.99);
    for (QDoubleSpinBox* s : {ui.spinX, ui.spinY}) {
        s->setValue(12345);
        EXPECT_DOUBLE_EQ(s->value(), 9999.99);
    }
    // A width or height of 0 is raised to 0.01, so these fields cannot hold an empty size.
    for (QDoubleSpinBox* s : {ui.spinW, ui.spinH}) {
        s->setValue(0);
        EXPECT_DOUBLE_EQ(s->value(), 0.01);
        s->setValue(1000);
        EXPECT_DOUBLE_EQ(s->value(), 999.99);
    }
}

TEST(main_window_form, the_close_button_asks_instead_of_closing)
{
    orv_qt_app();
    myMainWindow window;
    Ui::MainWindow ui;
    setup_form(ui, &window);
    window.show();
    int asked = 0;
    QObject::connect(&window, &myMainWindow::close_request, [&] { ++asked; });
    // close() returns false when the window refuses the close event; the signal must come exactly
    // once and the window stay on screen.
    EXPECT_FALSE(window.close());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window.isVisible());
}

TEST(main_window_form, the_fonts_it_names_map_to_installed_ones)
{
    orv_qt_app();
    // QFontInfo reports the font actually found, whereas QFont would repeat the requested name.
    // The result depends on the font configuration the test runs under.
    const QFontInfo info(QFont("Segoe UI", 9));
    EXPECT_EQ(info.family(), "DejaVu Sans");
}

// Binds every row to an option named after its keyword.
bool fake_options(const settings_grid_row& row, settings_grid_option& opt)
{
    // Names and choices are the same for all rows; the value starts as the second key and is
    // replaced below for check boxes and the spin box, which need a bool and an int.
    opt.display_name = QString::fromLatin1(row.keyword) + " name";
    opt.choice_texts = QStringList{"First", "Second"};
    opt.choice_keys = QStringList{"first", "second"};
    opt.value = QString("second");
    if (QString(row.control).startsWith("check"))
        opt.value = true;
    if (QString(row.control) == "spinCopies")
        opt.value = 3;
    return true;
}

TEST(main_window_form, settings_grid_binds_by_name_and_a_renamed_row_stays_unbound)
{
    orv_qt_app();
    myMainWindow window;
    Ui::MainWindow ui;
    setup_form(ui, &window);
    // One row loses its label and another its control, so both halves of the skip condition are
    // tried: nine rows less two leave 7.
    ui.txtFeed->setObjectName("txtFeed2");
    ui.comboTray->setObjectName("comboTray2");
    EXPECT_EQ(settings_grid_bind(ui.frameSettings, fake_options), 7);

    EXPECT_EQ(ui.txtPagesize->text(), "MediaSize name");
    EXPECT_EQ(ui.comboPagesize->count(), 2);
    EXPECT_EQ(ui.comboPagesize->currentData().toString(), "second");
    EXPECT_EQ(ui.comboPagesize->property("tpi").toInt(), 43);
    EXPECT_TRUE(ui.checkGrayMode->isChecked());
    EXPECT_EQ(ui.checkGrayMode->property("tpi").toInt(), 38);
    EXPECT_EQ(ui.spinCopies->value(), 3);
    EXPECT_EQ(ui.checkMirror->property("tpi").toInt(), 68);

    // The record's pointers still reach the renamed widgets. Their placeholder text, empty lists
    // and missing "tpi" show that a skipped pair is left untouched, including the half that was
    // found.
    for (auto [label, combo] : {std::pair{ui.txtFeed, ui.comboFeed}, std::pair{ui.txtTray, ui.comboTray}}) {
        EXPECT_EQ(label->text(), "TextLabel");
        EXPECT_EQ(combo->count(), 0);
        EXPECT_FALSE(combo->property("tpi").isValid());
    }
}

TEST(dialog_forms, ok_accepts_and_cancel_rejects)
{
    orv_qt_app();
    // MainWindow is left out because it is no dialog; this also makes the cast to QDialog below
    // valid.
    for (const char* form : {"dialog_changeFormat", "dialog_loadPDF", "new_preset", "printer_selection", "layoutWizard"}) {
        for (auto [button, result] : {std::pair{QDialogButtonBox::Ok, QDialog::Accepted}, std::pair{QDialogButtonBox::Cancel, QDialog::Rejected}}) {
            built_form f = build_form(form);
            auto* dialog = static_cast<QDialog*>(f.widget.get());
            dialog->setResult(-1);
            // the wizard's thumbnail tab and its size tab each have their own buttons
            for (auto* box : dialog->findChildren<QDialogButtonBox*>()) {
                // -1 is neither Accepted (1) nor Rejected (0). A fresh dialog's result is already
                // 0, so without the reset Cancel would pass without any effect, and a second
                // button box could pass on the first one's result.
                dialog->setResult(-1);
                box->button(button)->click();
                EXPECT_EQ(dialog->result(), result) << form << " " << box->objectName().toStdString();
            }
        }
    }
}

TEST(dialog_forms, change_format_tabs_from_width_to_height)
{
    orv_qt_app();
    QDialog dialog;
    Ui::dialog_changeFormat ui;
    setup_form(ui, &dialog);
    // A spin box has an inner line edit that can follow it in the focus chain. Skipping its
    // descendants leads to the next field the user reaches with Tab.
    QWidget* next = ui.spin_width->nextInFocusChain();
    while (next && ui.spin_width->isAncestorOf(next))
        next = next->nextInFocusChain();
    EXPECT_EQ(next, ui.spin_height);
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
}

}  // namespace
