// Profile data of the current profile: the import from a file and the export of an ICC
// soft-proof profile of the current setting.
#include "core/os/core.h"
#include "configtool/profiles.h"

#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>
#include <atomic>
#include <cstring>
#include <new>

#include "configtool/profiles_strings.h"
#include "core/config/prefs.h"
#include "core/os/results.h"
#include "core/utility/writeicc.h"
#include "platform/win32.h"
#include "ui_ProfilePrefs.h"

namespace {

// a text field of the record: never read beyond its 80 bytes
QString field(const profile_info_record &info, int f) {
  return QString::fromUtf8(info.field[f], static_cast<int>(strnlen(info.field[f], PROFILE_INFO_TEXT)));
}

// a name part of a proposed file name: letters, digits, '-' and '.' stay, the rest is '_'
QString safe_name_part(const QString &text) {
  // Letters are judged by Unicode, so accented ones stay too. "Matte 230 g/m" becomes
  // "Matte_230_g_m". Leading dots are dropped at the end, as such a name is a hidden file on Unix;
  // a text made of dots alone gives an empty part.
  QString out;
  for (QChar c : text) out += c.isLetterOrNumber() || c == '-' || c == '.' ? c : QChar('_');
  while (out.startsWith('.')) out.remove(0, 1);
  return out;
}

}  // namespace

// Builds the question from the result of profile_info: -16 shows the ICC texts, other values show
// the profile name, with mismatch notes for -17 and a table of details for 0. The caller filters
// out other results first.
QString profiles_import_question(const profile_info_record &info, int result, const QString &paper_id,
                                 const QString &driver) {
  QString text = profiles_text(88) + "\n";
  if (result == -16) {
    // The two-argument arg() fills both places in one pass, so a "%1" inside a text read from the
    // file is not taken for a placeholder.
    text += QString("\n%1: %2\n").arg(profiles_text(89), field(info, PINFO_ICCDESCRIPTION).left(100));
    text += QString("%1: %2\n").arg(profiles_text(90), field(info, PINFO_ICCCOPYRIGHT).left(100));
    text += QString("%1: %2\n").arg(profiles_text(91), field(info, PINFO_CREATIONDATE).left(100));
  } else {
    text += QString("\n%1: %2\n").arg(profiles_text(92), field(info, PINFO_NAME).left(100));
    if (result == -17 && field(info, PINFO_NAME) != paper_id) text += profiles_text(93) + "\n";
    const bool same_printer = field(info, PINFO_PRINTER) == driver;
    if (!same_printer) text += QString("%1 (%2)\n").arg(profiles_text(94), field(info, PINFO_PRINTER));
    // Each letter names one setting that differs, so "QI" gives a print mode row and an ink limit
    // row. The letters are used only when the printer matches.
    const QString letters = field(info, PINFO_MISMATCH);
    if (result == -17 && same_printer && !letters.isEmpty()) {
      text += QString("\n%1:\n").arg(profiles_text(95));
      for (QChar c : letters) {
        QString label, value;
        switch (c.toLatin1()) {
          case 'Q': label = profiles_text(96), value = field(info, PINFO_PRINTMODE); break;
          case 'P': label = profiles_text(84), value = field(info, PINFO_PAPERCLASS); break;
          case 'C': label = profiles_text(83), value = field(info, PINFO_CARTRIDGE); break;
          case 'I': label = profiles_text(97), value = field(info, PINFO_MAXINK); break;
          case '3': label = profiles_text(98), value = field(info, PINFO_3C); break;
          // This continue belongs to the for loop, not to the switch: the letter adds no row at
          // all.
          case 'D': continue;
          // An unknown letter is shown itself, with an empty value.
          default: label = QString("%1: %2").arg(profiles_text(99).left(50), c); break;
        }
        text += QString("   %1:%2\n").arg(label, value);
      }
      text += profiles_text(100) + "\n";
    }
    if (result == 0) {
      text += QString("\n%1:\n").arg(profiles_text(101));
      // Pairs of caption number and record field; the order here is the order on screen.
      const struct {
        int text, field;
      } rows[] = {{102, PINFO_PRINTER}, {103, PINFO_USER}, {84, PINFO_PAPERCLASS}, {104, PINFO_PAPER},
                  {105, PINFO_PAPERMFG}, {106, PINFO_INK}, {107, PINFO_INKMFG}};
      for (const auto &r : rows) text += QString("   %1: %2\n").arg(profiles_text(r.text), field(info, r.field));
    }
  }
  text += "\n" + profiles_text(108).left(50);
  return text;
}

// Reads the file's record first, asks the user, and changes the profile data only after OK. Each
// earlier return leaves the profile as it was.
void ProfilePrefs::on_button_profiles_import_clicked() {
  if (import_export_folder.isEmpty()) import_export_folder = QDir::homePath();
  const QString chosen = profiles_ask_file("openfile", profiles_text(167), import_export_folder,
                                           "Profile Files (*.icc *.profile *.*)");
  qDebug() << "Profile-Path:" << chosen;
  if (chosen.isEmpty()) return;
  const QString native = QDir::toNativeSeparators(chosen);
  qDebug() << "Native Path:" << native;
  // Searched in the Qt form of the path, which uses '/' on Windows too; the native form would have
  // backslashes there.
  const int slash = chosen.lastIndexOf('/');
  qDebug("Last occurence of '/' = %d", slash);
  qDebug() << "Filename:" << chosen.mid(slash + 1);
  const QByteArray path = native.toUtf8();
  profile_info_record info;
  // Fields that profile_info does not fill then read as empty texts.
  memset(&info, 0, sizeof info);
  const int result = prefs->profile_info(path.constData(), &info);
  if (result == -5) {
    message(profiles_text(126), MB_OK | MB_ICONWARNING);
    return;
  }
  if (result == -29) {
    message(profiles_text(129), MB_OK | MB_ICONWARNING);
    return;
  }
  if (result != 0 && result != -16 && result != -17) {
    message(profiles_text(127), MB_OK | MB_ICONWARNING);
    return;
  }
  // Kept with its trailing slash: for "/home/a/x.icc" the slash is at 7 and the folder is
  // "/home/a/". It is remembered even if the question below is then cancelled.
  import_export_folder = chosen.left(slash + 1);
  qDebug() << "Profile-Directory:" << import_export_folder;
  const QString text = profiles_import_question(info, result, QString::fromUtf8(prefs->get_item_text(QVI_PAPERORDERNUMBER)),
                                                QString::fromUtf8(prefs->get_item_text(QVI_DRIVER)));
  if (message(text, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  const int imported = commit_profiles(prefs->profile_set_datafile(path.constData(), 0));
  qDebug("profile_set_datafile: result = %d", imported);
  // There is no return here: list and data are shown again after a failure as well.
  if (imported != 0) message(failure_text(imported), MB_OK | MB_ICONERROR);
  prefs->set_item_value(QVI_PAPER, prefs->get_item_value(QVI_PAPER));
  fillCombo(ui->ComboProfiles, 0);
  showProfileData(current_paper_choice());
}

void ProfilePrefs::on_button_profiles_export_clicked() {
  if (import_export_folder.isEmpty()) import_export_folder = QDir::homePath();
  // All three parts go through safe_name_part, so a slash in a paper name cannot turn into a
  // folder of the proposed path.
  const QString name = QString("%1_%2_%3")
                           .arg(safe_name_part(QString::fromUtf8(prefs->get_item_text(QVI_DRIVER))),
                                safe_name_part(QString::fromUtf8(prefs->get_item_text(QVI_PAPERMANUFACTURER))),
                                safe_name_part(QString::fromUtf8(prefs->get_item_text(QVI_PAPERNAME))));
  const QString proposal = QDir(import_export_folder).filePath(name);
  const QString chosen = profiles_ask_file("savefile", profiles_text(167), proposal, "Profiles (*.icc)");
  if (chosen.isEmpty()) return;
  import_export_folder = QFileInfo(chosen).absolutePath();
  // The nothrow form gives null when memory is short, which the next test handles together with a
  // failed open().
  writeicc *writer = new (std::nothrow) writeicc();
  if (!writer || writer->open(prefs, nullptr) != 0) {
    delete writer;
    message(tr("Error: the ICC profile could not be prepared."), MB_OK | MB_ICONERROR);
    return;
  }
  // the profile is computed on a thread of its own; the dialog waits, showing each stage
  QProgressDialog progress(tr("Saving ICC profile..."), QString(), 0, 100, this);
  progress.setWindowModality(Qt::WindowModal);
  // Without this, Qt holds the dialog back for a few seconds.
  progress.setMinimumDuration(0);
  progress.setCancelButton(nullptr);
  progress.setValue(10);
  const QByteArray path = QDir::toNativeSeparators(chosen).toUtf8();
  // Starts as an error, so the export counts as good only when the thread has stored a 0. It is
  // atomic because two threads use it.
  std::atomic<int> result{RES_BAD_DATA};
  // The lambda holds references to locals of this method, so the method must not leave before the
  // thread has ended.
  QThread *thread = QThread::create([&] { result = writer->write_icc_file(path.constData()); });
  QEventLoop wait;
  // Connected before the start so the signal cannot be missed. It is emitted in the other thread
  // and therefore queued here: if the thread ends between the isFinished() test and exec(), the
  // quit still arrives inside exec().
  connect(thread, &QThread::finished, &wait, &QEventLoop::quit);
  progress.setLabelText(tr("Computing the ICC profile..."));
  progress.setValue(20);
  thread->start();
  if (!thread->isFinished()) wait.exec();
  // finished() is emitted shortly before the thread has really ended, and deleting a QThread that
  // still runs aborts the program.
  thread->wait();
  delete thread;
  progress.setValue(90);
  // Closed only after the thread is done with the writer, and before the result is judged, so
  // success and failure share this cleanup.
  writer->close();
  delete writer;
  progress.setValue(100);
  progress.close();
  if (result != 0) {
    g_os->errormessage("ProfilePrefs::export: writing the ICC profile failed - result=%d", result.load());
    message(tr("Error: the ICC profile could not be written (error %1).").arg(result.load()), MB_OK | MB_ICONERROR);
    return;
  }
  message(tr("The ICC profile was saved as %1.").arg(QDir::toNativeSeparators(chosen)), MB_OK | MB_ICONINFORMATION);
}
