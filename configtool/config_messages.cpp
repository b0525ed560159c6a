// Message boxes through the answer provider.
#include "configtool/config_messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "platform/answers.h"
#include "platform/win32.h"

int config_message(QWidget *parent, const QString &text, unsigned type) {
  platform::question q;
  q.kind = "messagebox";
  q.title = "Orvantis";
  q.text = text.toStdString();
  q.flags = type;
  platform::answer a;
  int fallback = (type & 0xF) == MB_OKCANCEL ? IDCANCEL : IDOK;
  if (!platform::ask(q, a, fallback)) return fallback;
  return a.choice;
}

void locale_show_message(locale_ref *ref, const char *key, const char *default_text) {
  config_message(nullptr, locale_get_setup_string(ref, key, default_text), MB_OK | MB_ICONWARNING);
}

void install_qt_answers() {
  platform::set_answer_provider([](const platform::question &q, platform::answer &a) {
    if (q.kind != "messagebox") return false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (q.flags & 0xF0) {
      case MB_ICONERROR: icon = QMessageBox::Critical; break;
      case MB_ICONWARNING: icon = QMessageBox::Warning; break;
      case MB_ICONINFORMATION: icon = QMessageBox::Information; break;
      default: break;
    }
    bool cancel = (q.flags & 0xF) == MB_OKCANCEL;
    QMessageBox box(icon, QString::fromStdString(q.title), QString::fromStdString(q.text),
                    cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, QApplication::activeWindow());
    // outside text (names of printers, messages of the installation) is never markup
    box.setTextFormat(Qt::PlainText);
    a.choice = box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
    return true;
  });
}
