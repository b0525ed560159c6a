// The configuration program's message boxes: caption "Orvantis", answered through the
// platform's answer provider (a Qt message box in the program, a script in tests).
#pragma once

#include <QString>

#include "mosaicor/dialogs/locale_texts.h"

class QWidget;

// type: MB_OK or MB_OKCANCEL with MB_ICONWARNING, MB_ICONINFORMATION or MB_ICONERROR;
// the button chosen (IDOK, IDCANCEL); without an answer IDOK for MB_OK, else IDCANCEL
int config_message(QWidget *parent, const QString &text, unsigned type);

// The locale text of the key in "xqvsetup_strings" (or the default) as a warning box
// without a parent.
void locale_show_message(locale_ref *ref, const char *key, const char *default_text);

// Installs the provider that shows the questions as Qt message boxes.
void install_qt_answers();
