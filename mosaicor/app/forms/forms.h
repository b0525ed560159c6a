// The Mosaicor's window forms: the records uic generates from the form tables, their
// pictures, and the settings grid of the main window.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class QDialog;
class QLabel;
class QMainWindow;
class QWidget;
class Ui_MainWindow;
class Ui_dialog_changeFormat;
class Ui_dialog_loadPDF;
class Ui_layoutWizard;
class Ui_new_preset;
class Ui_printer_selection;

// Makes the forms' pictures (":/img/...") available; call once before a form is set up.
void mosaicor_forms_init();

// The forms' generated set-ups (uic's setupUi), compiled once here: the window, its tests
// and the screenshot tool build the forms through these.
void setup_form(Ui_MainWindow& ui, QMainWindow* window);
void setup_form(Ui_dialog_changeFormat& ui, QDialog* dialog);
void setup_form(Ui_dialog_loadPDF& ui, QDialog* dialog);
void setup_form(Ui_layoutWizard& ui, QDialog* dialog);
void setup_form(Ui_new_preset& ui, QDialog* dialog);
void setup_form(Ui_printer_selection& ui, QDialog* dialog);

// One label and control pair of the main window's settings grid and the printer option
// it shows.
struct settings_grid_row {
    const char* label;
    const char* control;
    const char* keyword;
    int option;
};
extern const settings_grid_row settings_grid_rows[9];

// What the printer configuration tells of one option.
struct settings_grid_option {
    QString display_name;
    QStringList choice_texts;  // combo boxes: the choices shown
    QStringList choice_keys;   // and their keys, kept as item data
    QVariant value;            // combo boxes: the current key; check boxes: bool; spin box: int
};

// Binds each pair of the grid found by its object names inside frame_settings: the label
// gets the option's name, the control its choices and value and the property "tpi" with
// the option's number. A pair whose label or control is not found stays unbound, as does
// an option the lookup does not know. Returns the number of bound pairs.
int settings_grid_bind(QWidget* frame_settings,
                       const std::function<bool(const settings_grid_row&, settings_grid_option&)>& lookup);

// The fontconfig file that maps the fonts the forms name onto installed ones.
QString mosaicor_font_config(const QString& source_root);
