// The print-settings form: its record (ui_config.h, from forms/config.tree) and pictures.
#pragma once

class QDialog;
class Ui_config;

// Makes the dialogs' pictures (":/img/...") available; any number of calls.
void settings_form_pictures_init();

// The form's generated set-up and texts, compiled once here: they are thousands of lines,
// and every dialog, test and screenshot builds the form through these.
void setup_settings_form(Ui_config &ui, QDialog *dialog);
void retranslate_settings_form(Ui_config &ui, QDialog *dialog);
