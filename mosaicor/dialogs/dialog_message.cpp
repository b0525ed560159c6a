/*
 * Puts a question first to the platform's answer provider and falls back to a modal QMessageBox
 * when that gives no answer and a QApplication exists. The button set sits in the low four bits of
 * type and the icon in the next four, so both paths mask the same value.
 */
#include "mosaicor/dialogs/dialog_message.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/answers.h"
#include "platform/win32.h"

bool dialog_ask(const QString &text, unsigned type, int *choice) {
  platform::question q;
  q.kind = "messagebox";
  q.title = "Orvantis";
  q.text = text.toStdString();
  q.flags = type;
  platform::answer a;
  // The default handed along is the cautious one: IDCANCEL where the user could have cancelled,
  // IDOK otherwise.
  const bool answered = platform::ask(q, a, (type & 0xF) == MB_OKCANCEL ? IDCANCEL : IDOK);
  *choice = a.choice;
  return answered;
}

int dialog_show_box(QWidget *parent, const QString &title, const QString &text, unsigned type) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & 0xF0) {
    case MB_ICONERROR: icon = QMessageBox::Critical; break;
    case MB_ICONQUESTION: icon = QMessageBox::Question; break;
    case MB_ICONWARNING: icon = QMessageBox::Warning; break;
    case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
    default: break;
  }
  const bool ok_cancel = (type & 0xF) == MB_OKCANCEL;
  QMessageBox box(icon, title, text, ok_cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, parent);
  // outside text (names of printers, messages of the installation) is never markup
  box.setTextFormat(Qt::PlainText);
  return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}

int dialog_message(QWidget *parent, const QString &text, unsigned type) {
  int choice = IDOK;
  // Without a QApplication no widget can be created, so the default left in choice is the result.
  if (dialog_ask(text, type, &choice) || !qobject_cast<QApplication *>(QCoreApplication::instance())) return choice;
  return dialog_show_box(parent, "Orvantis", text, type);
}
