// The colour-space tab of the profile dialog: the user colour spaces, adding one from an
// ICC file and removing one.
#include "core/os/core.h"
#include "configtool/profiles.h"

#include <QDebug>
#include <QFile>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include "configtool/profiles_strings.h"
#include "core/config/prefs.h"
#include "core/config/service_request.h"
#include "core/os/results.h"
#include "platform/win32.h"
#include "ui_ProfilePrefs.h"
#include "ui_addColorSpace.h"

// Rebuilds the table from the model, so the add and remove handlers call it after a change. The id
// kept with the name cell is what on_button_colorspace_remove_clicked later passes to
// remove_profile.
void ProfilePrefs::fillSpaces() {
  qDebug("FillSpaces");
  QTableWidget *t = ui->table_colorSpaces;
  // clear() drops the cells and the header labels but keeps the table's dimensions, so the rows
  // are removed separately and the labels set again afterwards.
  t->clear();
  t->setRowCount(0);
  t->setColumnCount(2);
  t->setHorizontalHeaderLabels({profiles_text(150), profiles_text(152)});
  t->verticalHeader()->hide();
  t->horizontalHeader()->setStretchLastSection(true);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  for (int item : {QVI_COLORSPACE, QVI_CMYKSPACE}) {
    const int n = prefs->get_itemval_count(item);
    for (int i = 0; i < n; ++i) {
      const int id = prefs->get_itemval_id(item, i);
      // Entries with an id below 1000 are left out, so a row number is not an index into the
      // model's list: ids 3, 1000 and 1001 give row 0 for 1000 and row 1 for 1001.
      if (id < 1000) continue;
      const int row = t->rowCount();
      t->insertRow(row);
      t->setItem(row, 0, new QTableWidgetItem(item == QVI_COLORSPACE ? "RGB" : "CMYK"));
      auto *name = new QTableWidgetItem(QString::fromUtf8(prefs->get_itemval_text(item, i)));
      name->setData(Qt::UserRole, id);
      t->setItem(row, 1, name);
    }
  }
  t->resizeColumnsToContents();
  t->horizontalHeader()->setStretchLastSection(true);
  t->resizeRowsToContents();
  t->setAlternatingRowColors(true);
}

void ProfilePrefs::on_button_colorspace_add_clicked() {
  qDebug() << "HomePath =" << colorspace_folder;
  const QString chosen = profiles_ask_file("openfile", profiles_text(166), colorspace_folder,
                                           "Profile Files (*.icc *.profile *.*)");
  if (chosen.isEmpty()) return;
  const QFileInfo file(chosen);
  // Remembered before the profile is examined, so the next file dialog starts in this folder even
  // if the file is refused.
  colorspace_folder = file.absolutePath();
  const QByteArray path = QDir::toNativeSeparators(file.absoluteFilePath()).toUtf8();
  profile_info_record info;
  // Zeroed first, so a field that profile_info leaves untouched reads as an empty text below.
  memset(&info, 0, sizeof info);
  const int result = prefs->profile_info(path.constData(), &info);
  if (result == -5) {
    message(profiles_text(126), MB_OK | MB_ICONERROR);
    return;
  }
  // -16 goes on to the naming dialog just as 0 does; -5 has its own message above, and other
  // results stop here.
  if (result != 0 && result != -16) {
    message(profiles_text(127), MB_OK | MB_ICONERROR);
    return;
  }
  // strnlen bounds the read: a field that fills all PROFILE_INFO_TEXT bytes without a terminating
  // zero is still not read past its end.
  auto field = [&info](int f) { return QString::fromUtf8(info.field[f], static_cast<int>(strnlen(info.field[f], PROFILE_INFO_TEXT))); };
  QDialog dialog(this);
  Ui::addColorSpace f;
  profiles_name_form(&dialog, &f, false);
  // The file name and the description come from the chosen file; without this, QLabel would render
  // text that looks like HTML as markup.
  for (QLabel *l : {f.text_colorspace_filename, f.text_colorspace_type, f.text_colorspace_intname})
    l->setTextFormat(Qt::PlainText);
  f.text_colorspace_filename->setText(file.fileName());
  f.text_colorspace_type->setText(field(PINFO_CHANNELS));
  f.text_colorspace_intname->setText(field(PINFO_ICCDESCRIPTION));
  f.entry_colorspace_name->setText(field(PINFO_ICCDESCRIPTION));
  const int answer = dialog.exec();
  qDebug("Dialog result = %d", answer);
  if (answer != 1) return;
  // Trimmed before the test, so a name of blanks counts as empty.
  const QString name = f.entry_colorspace_name->text().trimmed();
  if (name.isEmpty()) {
    message(profiles_text(124), MB_OK | MB_ICONWARNING);
    return;
  }
  const QByteArray model_name = profiles_model_text(name, CONFIG_TEXT_SIZE);
  // In user mode the model is not changed here: the service stores the colour space, and the model
  // has to be rescanned before the table is refilled.
  if (g_os->is_user_mode()) {
    QString why;
    if (send_colorspace(file.absoluteFilePath(), model_name, &why) != 0) {
      message(profiles_text(125) + "\n\n" + why, MB_OK | MB_ICONERROR);
      return;
    }
    // the list the service wrote
    prefs->rescan_papers();
    fillSpaces();
    return;
  }
  const int added = prefs->add_colorspace(path.constData(), model_name.constData());
  if (added != 0) {
    QString text = profiles_text(125);
    if (added == RES_NOT_SUPPORTED) text += "\n\n" + failure_text(added);
    message(text, MB_OK | MB_ICONERROR);
    return;
  }
  fillSpaces();
}

void ProfilePrefs::on_button_colorspace_remove_clicked() {
  QTableWidget *t = ui->table_colorSpaces;
  const int row = t->currentRow();
  // currentRow() is -1 when no row is current.
  if (row < 0 || !t->item(row, 1)) {
    message(profiles_text(130), MB_OK | MB_ICONWARNING);
    return;
  }
  qDebug("selected Row:%d", row);
  const int id = t->item(row, 1)->data(Qt::UserRole).toInt();
  const QString name = t->item(row, 1)->text();
  qDebug("Remove color space with id:%d", id);
  QString text = profiles_text(131);
  text.replace("%1", name);
  if (message(text, MB_OKCANCEL | MB_ICONWARNING) != IDOK) return;
  // commit_profiles hands back the result of remove_profile and reports a failed service request
  // itself, so the message below concerns the removal alone.
  const int result = commit_profiles(prefs->remove_profile(id, prefs->get_item_strval(QVI_SHORT)));
  if (result != 0) message(failure_text(result), MB_OK | MB_ICONERROR);
  fillSpaces();
}

// Sends the file's contents rather than its path, then returns what send_request reports once its
// wait has ended. On failure *why holds the text for the user.
int ProfilePrefs::send_colorspace(const QString &path, const QByteArray &name, QString *why) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) {
    *why = tr("The profile cannot be read.");
    return RES_NO_FILE;
  }
  // at most what the service takes, and one byte more to tell
  const QByteArray bytes = in.read(SERVICE_REQUEST_LIMIT + 1);
  // A file of exactly the limit passes; a longer one yields limit + 1 bytes and is refused without
  // being read whole. send_request tests the finished request text against the same limit again.
  if (bytes.size() > static_cast<int>(SERVICE_REQUEST_LIMIT)) {
    *why = tr("The profile is larger than the background service takes (1 MiB).");
    return RES_BAD_DATA;
  }
  // Both conversions go by length, so zero bytes inside the binary profile are kept.
  service_profile profile{name.toStdString(), bytes.toStdString()};
  return send_request(&profile, why);
}
