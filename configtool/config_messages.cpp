// Message boxes through the answer provider.
#include "configtool/config_messages.h"

#include <QApplication>
#include <QWidget>

#include "mosaicor/dialogs/dialog_message.h"
#include "platform/answers.h"
#include "platform/win32.h"

int config_message(QWidget *, const QString &text, unsigned type) {
  int choice = IDOK;
  dialog_ask(text, type, &choice);
  return choice;
}

void locale_show_message(locale_ref *ref, const char *key, const char *default_text) {
  config_message(nullptr, locale_get_setup_string(ref, key, default_text), MB_OK | MB_ICONWARNING);
}

void install_qt_answers() {
  platform::set_answer_provider([](const platform::question &q, platform::answer &a) {
    if (q.kind != "messagebox") return false;
    a.choice = dialog_show_box(QApplication::activeWindow(), QString::fromStdString(q.title), QString::fromStdString(q.text), q.flags);
    return true;
  });
}
