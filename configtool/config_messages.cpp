// Message boxes through the answer provider.
#include "configtool/config_messages.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <algorithm>
#include <QWidget>

#include "mosaicor/dialogs/dialog_message.h"
#include "platform/answers.h"
#include "platform/win32.h"

// Puts the program's messages as questions to the platform's answer provider and supplies the Qt
// side that answers them. The installed provider shows message boxes itself and passes other kinds
// on to a second function, which returns false for a kind it does not know. The button chosen
// travels back as a number, a chosen file as a path.
int config_message(QWidget *, const QString &text, unsigned type) {
  int choice = IDOK;
  dialog_ask(text, type, &choice);
  return choice;
}

void locale_show_message(locale_ref *ref, const char *key, const char *default_text) {
  config_message(nullptr, locale_get_setup_string(ref, key, default_text), MB_OK | MB_ICONWARNING);
}

namespace {

// the profile dialogs' questions: buttons of their own, files, a document for the desktop
bool qt_profile_answer(const platform::question &q, platform::answer &a) {
  QWidget *parent = QApplication::activeWindow();
  const QString title = QString::fromStdString(q.title), text = QString::fromStdString(q.text);
  const QString proposal = QString::fromStdString(q.proposal);
  if (q.kind == "choice") {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    // Plain text keeps characters such as "<" in a name from being read as markup.
    box.setTextFormat(Qt::PlainText);
    const QStringList names = proposal.split('\n');
    const QMessageBox::ButtonRole roles[] = {QMessageBox::AcceptRole, QMessageBox::RejectRole,
                                             QMessageBox::DestructiveRole};
    QList<QAbstractButton *> buttons;
    // A proposal of "Keep\nCancel\nReplace" gives three buttons with the choices 0, 1 and 2; lines
    // after the third are dropped.
    for (int i = 0; i < names.size() && i < 3; ++i) buttons << box.addButton(names[i], roles[i]);
    box.exec();
    // A button that is not in the list gives -1, which becomes 0, the first choice.
    a.choice = std::max(0, static_cast<int>(buttons.indexOf(box.clickedButton())));
    return true;
  }
  if (q.kind == "openfile" || q.kind == "savefile") {
    // Filters arrive as "A (*.a)|B (*.b)", while Qt's file dialogs separate them with ";;".
    const QString filter = text.split('|').join(";;");
    const QString chosen = q.kind == "openfile" ? QFileDialog::getOpenFileName(parent, title, proposal, filter)
                                                : QFileDialog::getSaveFileName(parent, title, proposal, filter);
    // Qt reports a cancelled file dialog as an empty path.
    a.choice = chosen.isEmpty() ? IDCANCEL : IDOK;
    a.value = chosen.toStdString();
    return true;
  }
  if (q.kind == "openurl") {
    a.choice = QDesktopServices::openUrl(QUrl(proposal)) ? IDOK : IDCANCEL;
    return true;
  }
  return false;
}

}  // namespace

void install_qt_answers() {
  platform::set_answer_provider([](const platform::question &q, platform::answer &a) {
    if (q.kind != "messagebox") return qt_profile_answer(q, a);
    // The parent is looked up for each question, so the box belongs to the window active at that
    // moment.
    a.choice = dialog_show_box(QApplication::activeWindow(), QString::fromStdString(q.title), QString::fromStdString(q.text), q.flags);
    return true;
  });
}
