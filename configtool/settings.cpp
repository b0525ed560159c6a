// The settings dialog: hot folder and log archive.
#include "core/os/core.h"
#include "configtool/settings.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include "configtool/config_messages.h"
#include "core/config/prefs.h"
#include "platform/answers.h"
#include "platform/win32.h"
#include "ui_window_settings.h"

namespace {

// Sections of the locale file. The text look-ups depend on the section selected last, so
// translate() selects one before each group of widgets.
const char k_settings[] = "qvcfg_settings";
const char k_widgets[] = "xqvsetup_widgets";
const char k_buttons[] = "qvcfg_profiles2_widgets";

// the provider's answer, else the Qt dialog; empty when none was chosen
QString choose(QWidget *parent, const char *kind, const QString &caption, const QString &proposal, const QString &filter) {
  platform::question q;
  q.kind = kind;
  q.title = caption.toStdString();
  q.proposal = proposal.toStdString();
  platform::answer a;
  // A true return means the question has been answered without a Qt dialog; a cancelled answer
  // becomes the empty string that callers take as "nothing chosen".
  if (platform::ask(q, a, IDCANCEL)) return a.choice == IDCANCEL ? QString() : QString::fromStdString(a.value);
  // File dialogs are widgets and need a QApplication. With a plain QCoreApplication, or none, the
  // result is the same as a cancelled choice.
  if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return {};
  if (QString(kind) == "folder") return QFileDialog::getExistingDirectory(parent, caption, proposal);
  return QFileDialog::getSaveFileName(parent, caption, proposal, filter);
}

}  // namespace

// setupUi also connects the on_<object>_<signal> slots by name, so renaming a widget or a slot
// breaks its connection at run time, not at compile time. The model and locale are still null
// here; setup() supplies them.
ovsettings_class::ovsettings_class(QWidget *parent) : QDialog(parent), ui(new Ui::window_settings) { ui->setupUi(this); }

ovsettings_class::~ovsettings_class() { delete ui; }

// Must run before the dialog is shown: it stores the borrowed model and locale, which the
// destructor does not delete, loads the current settings into the widgets and ends on page 0.
int ovsettings_class::setup(prefs_class *model, locale_ref *loc) {
  prefs = model;
  locale = loc;
  page = 0;
  translate();
  ui->button_settings_help->hide();
  ui->line_settings_help->hide();
  ui->frame_settings_language->hide();
  ui->frame_settings_browser->hide();
  ui->check_settings_logfiles->setChecked(true);
  ui->check_settings_profiles->setChecked(true);
  char buffer[256];
  hotfolder = g_os->get_hotfolder_dir(buffer) == 0 ? QString::fromUtf8(buffer) : QString();

  // Filling the combo boxes emits their change signals. While busy is set those slots return at
  // once, so the first entry added is not written back as the user's choice. It must be cleared
  // before show_page(), which does nothing while busy.
  busy = 1;
  QComboBox *languages = ui->cb_settings_language;
  languages->clear();
  languages->setEditable(false);
  locale_class *file = locale ? *locale : nullptr;
  if (file) {
    int n = file->count_languages();
    for (int i = 0; i < n; ++i) {
      languages->addItem(QString::fromUtf8(file->get_language_name(i)));
      const char *code = file->get_language_code(i);
      // Without a matching code, language keeps its earlier value, at first 0, and that entry is
      // selected.
      if (code && strcmp(code, g_os->get_language()) == 0) language = i;
    }
    languages->setCurrentIndex(language);
  }
  QComboBox *browsers = ui->cb_settings_browser;
  browsers->clear();
  browsers->setEditable(true);
  browsers->addItems({"firefox", "konqueror", "opera"});
  // Comes after addItems, which makes the first entry current; the edit text then shows the
  // configured browser even if it is not one of the three.
  browsers->setEditText(QString::fromUtf8(g_os->get_help_browser()));
  busy = 0;
  ui->frame_settings_logfile->hide();
  ui->frame_settings_language->hide();
  show_page();
  // The height is taken after show_page() has hidden the widgets of the other page, so it fits the
  // first page.
  resize(500, minimumSizeHint().height());
  return 0;
}

// Run by setup() and again after a language change, so it sets texts only and leaves page, ticks
// and folder alone.
void ovsettings_class::translate() {
  locale_select_section(locale, k_widgets);
  locale_set_groupbox_title(locale, ui->frame_settings_language, "frame_install_language");
  locale_set_groupbox_title(locale, ui->frame_settings_browser, "frame_install_browser");
  locale_set_label_text(locale, ui->label_settings_language, "label_install_language");
  locale_set_label_text(locale, ui->label_settings_browser, "label_install_browser");
  locale_set_button_text(locale, ui->button_settings_testbrowser, "button_install_testbrowser");

  locale_select_section(locale, k_settings);
  setWindowTitle("Orvantis");
  locale_set_label_text(locale, ui->label_settings_headline, "label_settings_headline");
  locale_set_groupbox_title(locale, ui->frame_settings_language, "frame_install_language");
  locale_set_groupbox_title(locale, ui->frame_settings_browser, "frame_install_browser");
  locale_set_groupbox_title(locale, ui->frame_settings_hotfolder, "frame_settings_hotfolder");
  locale_set_groupbox_title(locale, ui->frame_settings_logfile, "frame_settings_logfile");
  locale_set_groupbox_title(locale, ui->frame_settings_selectlogfiles, "frame_settings_selectlogfiles");
  locale_set_label_text(locale, ui->label_settings_hotfolderdir, "label_settings_hotfolderdir");
  locale_set_label_text(locale, ui->label_settings_hotfolder1, "label_settings_hotfolder1");
  locale_set_label_text(locale, ui->label_settings_hotfolder2, "label_settings_hotfolder2");
  locale_set_button_text(locale, ui->button_settings_hotfolder, "button_settings_hotfolder");
  locale_set_button_text(locale, ui->button_settings_createlog, "button_settings_createlog");
  locale_set_button_text(locale, ui->check_settings_logfiles, "check_settings_logfiles");
  locale_set_button_text(locale, ui->check_settings_profiles, "check_settings_profiles");
  locale_set_button_text(locale, ui->check_settings_documents, "check_settings_documents");

  locale_select_section(locale, k_buttons);
  locale_set_button_text(locale, ui->button_settings_help, "button_color_help");
  locale_set_button_text(locale, ui->button_settings_back, "button_color_back");
  locale_set_button_text(locale, ui->button_settings_continue, "button_color_continue");
  locale_set_button_text(locale, ui->button_settings_cancel, "button_color_cancel");
  locale_set_button_text(locale, ui->button_settings_ok, "button_color_ok");
}

// Brings the widgets in line with page and hotfolder. Handlers change those members first and then
// call this; an entry text that was not accepted is replaced by the last accepted folder.
void ovsettings_class::show_page() {
  if (busy) return;
  // Hiding the entry while it has the focus can emit editingFinished; busy makes that slot return
  // instead of checking the folder in the middle of the switch.
  busy = 1;
  ui->entry_settings_hotfolder->setText(hotfolder);
  Ui::window_settings &f = *ui;
  if (page == 0) {
    for (QWidget *w : {static_cast<QWidget *>(f.frame_settings_hotfolder), static_cast<QWidget *>(f.frame_settings_logfile),
                       static_cast<QWidget *>(f.button_settings_ok), static_cast<QWidget *>(f.button_settings_cancel)})
      w->show();
    for (QWidget *w : {static_cast<QWidget *>(f.frame_settings_selectlogfiles), static_cast<QWidget *>(f.button_settings_back),
                       static_cast<QWidget *>(f.button_settings_continue)})
      w->hide();
  } else if (page == 1) {
    for (QWidget *w : {static_cast<QWidget *>(f.frame_settings_selectlogfiles), static_cast<QWidget *>(f.button_settings_back),
                       static_cast<QWidget *>(f.button_settings_continue)})
      w->show();
    // The language and browser frames are hidden here but not shown again for page 0, so they stay
    // as setup() left them.
    for (QWidget *w : {static_cast<QWidget *>(f.frame_settings_hotfolder), static_cast<QWidget *>(f.frame_settings_logfile),
                       static_cast<QWidget *>(f.frame_settings_language), static_cast<QWidget *>(f.frame_settings_browser),
                       static_cast<QWidget *>(f.button_settings_ok), static_cast<QWidget *>(f.button_settings_cancel)})
      w->hide();
  }
  busy = 0;
}

// One bit or pair of bits per box, for create_logfile_archive. The ticks set by setup() give 1 | 8
// = 9; with documents as well it is 9 | 6 = 15.
int ovsettings_class::archive_flags() const {
  int flags = 0;
  if (ui->check_settings_logfiles->isChecked()) flags |= 1;
  if (ui->check_settings_profiles->isChecked()) flags |= 8;
  if (ui->check_settings_documents->isChecked()) flags |= 2 | 4;
  return flags;
}

void ovsettings_class::on_button_settings_createlog_clicked() {
  page = 1;
  // The documents box is offered only when Shift is held during the click. It is unticked as well
  // as hidden otherwise, because archive_flags() reads the tick of a hidden box too.
  bool shift = QApplication::keyboardModifiers() & Qt::ShiftModifier;
  ui->check_settings_documents->setChecked(shift);
  ui->check_settings_documents->setVisible(shift);
  show_page();
}

void ovsettings_class::on_button_settings_back_clicked() {
  if (page > 0) --page;
  show_page();
}

void ovsettings_class::on_button_settings_continue_clicked() {
  if (page == 1) {
    QString caption = locale_get_setup_string(locale, "string_savelogfile", "Save logfile archive as");
    QString name = choose(this, "savefile", caption, QDir::homePath() + "/Orvantis-Logfile-Archive.zip",
                          "Logfile Archive (*.zip)");
    // A cancelled choice leaves page at 1, so the ticks stay on screen for another try.
    if (!name.isEmpty()) {
      g_os->create_logfile_archive(name.toLocal8Bit().constData(), archive_flags());
      page = 0;
    }
  }
  show_page();
}

// Gives a finished sentence for the user, except for a folder with contents: that yields the
// marker "empty", which take_hotfolder turns into a localized message.
QString ovsettings_class::hotfolder_fault(const QString &path) {
  QByteArray name = path.toLocal8Bit();
  struct stat info;
  // lstat examines a symbolic link itself, so a link to a folder, given without a trailing slash,
  // is not S_ISDIR and is refused like a missing folder.
  if (path.isEmpty() || lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
    return tr("The folder %1 does not exist.").arg(path);
  if (info.st_uid != geteuid()) return tr("The folder %1 is not a folder of this account.").arg(path);
  QDir dir(path);
  // Hidden and System make dot files, sockets and broken links count as contents; NoDotAndDotDot
  // is needed because "." and ".." would make every folder look occupied.
  if (!dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()) return QString("empty");
  return QString();
}

// Changes hotfolder only after the check has passed and shows the refusal itself, so callers need
// no message of their own. The folder reaches g_os later, in the OK handler.
bool ovsettings_class::take_hotfolder(const QString &path) {
  QString fault = hotfolder_fault(path);
  if (fault.isEmpty()) {
    hotfolder = path;
    return true;
  }
  if (fault == "empty") locale_show_message(locale, "message_hotfoldernotempty", "Hotfolder directory must be empty!");
  else config_message(this, fault, MB_OK | MB_ICONWARNING);
  return false;
}

void ovsettings_class::on_button_settings_hotfolder_clicked() {
  QString caption = locale_get_setup_string(locale, "string_selecthotfolderdir", "Select hotfolder directory");
  QString folder = choose(this, "folder", caption, hotfolder, QString());
  if (!folder.isEmpty() && take_hotfolder(folder)) show_page();
}

// a typed folder is checked as a chosen one; a refused one gives the entry back
void ovsettings_class::on_entry_settings_hotfolder_editingFinished() {
  if (busy) return;
  QString text = ui->entry_settings_hotfolder->text();
  // The folder already in use is not checked again: it may hold files by now, and the check
  // demands an empty folder.
  if (text == hotfolder) return;
  // An empty entry bypasses the check, which would refuse it as a missing folder, and clears the
  // member instead.
  if (text.isEmpty() || take_hotfolder(text)) {
    if (text.isEmpty()) hotfolder.clear();
    return;
  }
  // Reached after a refusal: show_page() puts the last accepted folder back into the entry.
  show_page();
}

void ovsettings_class::on_button_settings_ok_clicked() {
  QString text = ui->entry_settings_hotfolder->text();
  // Only a changed, non-empty text is checked. With "/a" accepted and "/b" typed but occupied, the
  // message appears, the entry returns to "/a" and the dialog stays open.
  if (text != hotfolder && !text.isEmpty() && !take_hotfolder(text)) {
    show_page();
    return;
  }
  hotfolder = text;
  // A failed store is reported, but the dialog still closes with 1.
  if (!hotfolder.isEmpty() && g_os->set_hotfolder_dir(hotfolder.toLocal8Bit().constData()) != 0)
    config_message(this, tr("The hotfolder %1 could not be stored.").arg(hotfolder), MB_OK | MB_ICONWARNING);
  done(1);
}

// The hot folder is handed to g_os only by the OK handler, so closing with 0 leaves the stored one
// as it was.
void ovsettings_class::on_button_settings_cancel_clicked() { done(0); }
void ovsettings_class::on_button_settings_help_clicked() { g_os->show_manual(19); }
void ovsettings_class::on_button_settings_testbrowser_clicked() { g_os->show_manual(6); }

void ovsettings_class::on_cb_settings_language_currentIndexChanged(int index) {
  // The index is -1 when the box has no current entry, and an unchanged index needs no reload of
  // the locale file.
  if (busy || index == language || index < 0 || !locale || !*locale) return;
  language = index;
  locale_class *file = *locale;
  const char *code = file->get_language_code(index);
  // Set before the file is reopened, because open() is given g_os->get_language(). An entry
  // without a code falls back to "en".
  g_os->set_language(code ? code : "en");
  g_os->set_locale_name(file->get_language_locale(index));
  file->close();
  // A failed open is logged and does not stop the handler; translate() and show_page() still run.
  if (file->open(g_os->get_language(), 0) != 0) g_os->errormessage("install::change_language: couldn't open locale file");
  translate();
  show_page();
}

void ovsettings_class::on_cb_settings_browser_currentIndexChanged(int index) {
  if (busy || index < 0) return;
  g_os->set_help_browser(ui->cb_settings_browser->itemText(index).toLocal8Bit().constData());
}

// Runs on each edit, so the help browser follows the text while it is being typed and does not
// wait for OK.
void ovsettings_class::on_cb_settings_browser_editTextChanged(const QString &text) {
  if (busy) return;
  g_os->set_help_browser(text.toLocal8Bit().constData());
}
