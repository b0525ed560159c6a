// Message boxes of the dialogs, caption "Orvantis": asked through the platform's answer
// provider (scripted in tests), shown as a Qt message box when no provider answers.
#pragma once

#include <QString>

class QWidget;

// type: MB_OK or MB_OKCANCEL with MB_ICONQUESTION, MB_ICONINFORMATION, MB_ICONWARNING or
// MB_ICONERROR; the button chosen (IDOK, IDCANCEL)
int dialog_message(QWidget *parent, const QString &text, unsigned type);
// The question to the provider alone: true with its answer, false with the default (IDOK
// for MB_OK, else IDCANCEL) when it gave none.
bool dialog_ask(const QString &text, unsigned type, int *choice);
// The Qt message box alone, for providers that show questions on the screen.
int dialog_show_box(QWidget *parent, const QString &title, const QString &text, unsigned type);
