/*
 * Sets up the window forms from their generated records, makes their pictures available, and fills
 * the main window's settings grid from a caller's lookup. The pictures are registered first, then
 * a form is set up, and only then can settings_grid_bind find the labels and controls by object
 * name. The grid's table joins each pair of names to an option number, which the control carries
 * afterwards as a property.
 */
#include "mosaicor/app/forms/forms.h"

#include "ui_MainWindow.h"
#include "ui_dialog_changeFormat.h"
#include "ui_dialog_loadPDF.h"
#include "ui_layoutWizard.h"
#include "ui_new_preset.h"
#include "ui_printer_selection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

// Kept outside any namespace because Q_INIT_RESOURCE declares a function that must be found in the
// global one.
static void init_pictures()
{
    Q_INIT_RESOURCE(mosaicor_img);
    Q_INIT_RESOURCE(mosaicor_int);
}

void mosaicor_forms_init()
{
    // The comma expression runs init_pictures() and yields true; as a static local's initialiser
    // it runs on the first call only, also with several threads.
    static const bool done = (init_pictures(), true);
    (void)done;
}

// one set-up per form, each a call of its generated setupUi
#define MOSAICOR_FORM_SETUP(Form, Widget)          \
    void setup_form(Ui_##Form& ui, Widget* widget) \
    {                                              \
        ui.setupUi(widget);                        \
    }
// Expands to setup_form(Ui_MainWindow& ui, QMainWindow* widget); the record's type selects the
// overload.
MOSAICOR_FORM_SETUP(MainWindow, QMainWindow)
MOSAICOR_FORM_SETUP(dialog_changeFormat, QDialog)
MOSAICOR_FORM_SETUP(dialog_loadPDF, QDialog)
MOSAICOR_FORM_SETUP(layoutWizard, QDialog)
MOSAICOR_FORM_SETUP(new_preset, QDialog)
MOSAICOR_FORM_SETUP(printer_selection, QDialog)
#undef MOSAICOR_FORM_SETUP

const settings_grid_row settings_grid_rows[9] = {
    {"txtPagesize", "comboPagesize", "MediaSize", 43},
    {"txtCartridge", "comboCartridge", "InkType", 39},
    {"txtFeed", "comboFeed", "InputSlot", 61},
    {"txtTray", "comboTray", "OutputBin", 63},
    {"txtDuplex", "comboDuplex", "Duplex", 64},
    {"txtColMode", "checkGrayMode", "kalmColorModel", 38},
    {"txtCopies", "spinCopies", "Copies", 66},
    {"txtCollate", "checkCollate", "CollateCopies", 67},
    {"txtMirror", "checkMirror", "kalmMirror", 68},
};

int settings_grid_bind(QWidget* frame_settings,
                       const std::function<bool(const settings_grid_row&, settings_grid_option&)>& lookup)
{
    // A null frame binds nothing and counts as 0.
    if (!frame_settings)
        return 0;
    int bound = 0;
    for (const settings_grid_row& row : settings_grid_rows) {
        auto* label = frame_settings->findChild<QLabel*>(QString::fromLatin1(row.label));
        auto* control = frame_settings->findChild<QWidget*>(QString::fromLatin1(row.control));
        if (!label || !control)
            continue;
        settings_grid_option opt;
        // The lookup is asked before anything is changed, so a refused row keeps its label text,
        // choices and value.
        if (!lookup(row, opt))
            continue;
        label->setText(opt.display_name);
        if (auto* combo = qobject_cast<QComboBox*>(control)) {
            // Clearing first keeps a second bind from appending the choices again.
            combo->clear();
            for (int i = 0; i < opt.choice_texts.size(); ++i)
                combo->addItem(opt.choice_texts.at(i), i < opt.choice_keys.size() ? opt.choice_keys.at(i) : QString());
            // The value is matched against the keys, not the shown texts: keys "first", "second"
            // and value "second" select index 1. A value that matches no key leaves the selection
            // the combo box made itself while being filled.
            const int current = combo->findData(opt.value);
            if (current >= 0)
                combo->setCurrentIndex(current);
        } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
            check->setChecked(opt.value.toBool());
        } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
            spin->setValue(opt.value.toInt());
        }
        // Set after the value, so a slot triggered by the changes above does not find "tpi" yet on
        // a first bind. A control of another type gets just this property and still counts as
        // bound.
        control->setProperty("tpi", row.option);
        ++bound;
    }
    return bound;
}

QString mosaicor_font_config(const QString& source_root)
{
    return source_root + QStringLiteral("/data/fonts/orvantis-fonts.conf");
}
