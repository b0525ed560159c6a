// The printing presets of the main window: the preset list of the selected printer, new
// and deleted presets, the name dialog, and what choosing a preset does to the document.
#include "mosaicor/app/window/presets.h"

#include <QDialog>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QSignalBlocker>

#include "mosaicor/app/forms/forms.h"
#include "core/config/prefs.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/dialogs/settings_dialog.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"
#include "ui_new_preset.h"

namespace {

// This short name keys the remembered presets and is passed to the preset calls of the settings
// dialog. Without a configuration it is empty.
QString printer_short_name(prefs_class *p) {
  return p ? QString::fromUtf8(p->get_config_strval(p->get_selected_config(), QVI_SHORT)) : QString();
}

// The map is emptied first, so a group missing from the file gives an empty map rather than
// leftovers.
void read_map(QSettings &file, const char *group, QMap<QString, QString> &map) {
  map.clear();
  file.beginGroup(group);
  for (const QString &key : file.childKeys()) map[key] = file.value(key).toString();
  file.endGroup();
}

// Only the map's own keys are set; an entry in the file that the map lacks stays there. A printer
// on the standard settings is therefore stored with an empty value, which replaces its former
// preset name.
void write_map(QSettings &file, const char *group, const QMap<QString, QString> &map) {
  file.beginGroup(group);
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) file.setValue(it.key(), it.value());
  file.endGroup();
}

}  // namespace

// The group names must match those in write_printer_choices, or the choices are not found again.
void read_printer_choices(QSettings &file, QMap<QString, QString> &activePresets, QMap<QString, QString> &lastMediaSize) {
  read_map(file, "activePresets", activePresets);
  read_map(file, "lastMediaSize", lastMediaSize);
}

void write_printer_choices(QSettings &file, const QMap<QString, QString> &activePresets,
                           const QMap<QString, QString> &lastMediaSize) {
  write_map(file, "activePresets", activePresets);
  write_map(file, "lastMediaSize", lastMediaSize);
}

QString Main::requestPresetName(QString defaultName) {
  QDialog dialog(&mainWindow);
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  Ui_new_preset form;
  setup_form(form, &dialog);
  dialog.setWindowTitle("Orvantis");
  form.label_message->setText(tr("Enter name for new preset:"));
  form.lineEdit_presetname->setText(defaultName);
  // The pattern must match the whole text, so other characters cannot be typed. The line edit owns
  // the validator.
  form.lineEdit_presetname->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QString::fromUtf8("[A-Za-z0-9_\\-üöäÜÖÄß .]+")), form.lineEdit_presetname));
  // a name needs a character: OK waits for one
  QPushButton *ok = form.buttonBox->button(QDialogButtonBox::Ok);
  auto follow = [ok](const QString &text) {
    if (ok) ok->setEnabled(!text.isEmpty());
  };
  // The text was set before the connection exists, so the button's first state has to be set by
  // hand.
  follow(defaultName);
  connect(form.lineEdit_presetname, &QLineEdit::textChanged, &dialog, follow);
  const int rc = dialog.exec();
  qDebug("dialog result = %d", rc);
  // A null string means no name, and newPreset tests for exactly that.
  if (rc != QDialog::Accepted || form.lineEdit_presetname->text().isEmpty()) return QString();
  return form.lineEdit_presetname->text();
}

// Row 0 is the standard entry and the printer's presets follow from row 1. Signals are blocked
// during the refill, so selecting the active preset triggers no slot and selectPreset is called
// directly.
void Main::fillPresetCombo(bool atStart) {
  prefs_class *p = args ? args->configuration : nullptr;
  const QString printer = printer_short_name(p);
  const QSignalBlocker quiet(ui.combo_presets);
  ui.combo_presets->clear();
  ui.combo_presets->addItem(tr("Standard Settings"));
  if (!config) return;
  const QStringList names = config->list_presets(printer);
  qDebug("habe presets: %d", int(names.size()));
  for (int i = 0; i < names.size(); ++i) {
    qDebug("preset #%d:%s", i, qPrintable(names[i]));
    ui.combo_presets->addItem(names[i]);
  }
  const QString active = activePresets.value(printer);
  if (active.isEmpty() || (atStart && havePrintJob)) return;
  const int index = ui.combo_presets->findText(active, Qt::MatchExactly | Qt::MatchCaseSensitive);
  // A remembered name that is no longer listed gives -1; the combo then stays on row 0 and no
  // preset is loaded.
  if (index <= 0) return;
  ui.combo_presets->setCurrentIndex(index);
  qDebug("switched to printer preset: %s", qPrintable(active));
  selectPreset(index, atStart);
}

void Main::newPreset() {
  qDebug("slot new preset");
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p || !config) return;
  const QString base = ui.combo_presets->currentIndex() > 0 ? ui.combo_presets->currentText() : tr("New Preset");
  QString offered;
  // Takes the first free number: with "Photo" selected and "Photo-1" in the list, "Photo-2" is
  // offered. From row 0 the base is "New Preset".
  for (int n = 1;; ++n) {
    offered = QString("%1-%2").arg(base).arg(n);
    if (ui.combo_presets->findText(offered, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) break;
  }
  const QString name = requestPresetName(offered);
  if (name.isNull()) return;
  const QString printer = printer_short_name(p);
  if (printer.size() < 2) return;
  qDebug("saveSettings for %s with name %s", qPrintable(printer), qPrintable(name));
  config->save_preset(name, printer);
  const QSignalBlocker quiet(ui.combo_presets);
  // Saving under a listed name reuses its row, so no entry appears twice. The blocker keeps the
  // selection from loading the preset just saved, which is why the active name is recorded here.
  int index = ui.combo_presets->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (index < 0) {
    ui.combo_presets->addItem(name);
    index = ui.combo_presets->count() - 1;
  }
  ui.combo_presets->setCurrentIndex(index);
  activePresets[printer] = name;
}

void Main::deletePreset() {
  prefs_class *p = args ? args->configuration : nullptr;
  // Row 0 is no stored preset and cannot be deleted; -1 means nothing is selected.
  if (!p || !config || ui.combo_presets->currentIndex() <= 0) return;
  const QString name = ui.combo_presets->currentText();
  if (show_message_box(&mainWindow, 1, tr("Attention!"),
                       tr("Do you really want to delete the printing preset '%1'?").arg(name), nullptr) != 0)
    return;
  config->delete_preset(name, printer_short_name(p));
  ui.combo_presets->removeItem(ui.combo_presets->currentIndex());
}

void Main::slotSelectPreset(int index) { selectPreset(index, false); }

// The name comes from the combo's current text, not from the index, so the combo must already
// stand on that row. The paper is noted before anything is loaded, to tell later whether the
// preset changed it.
void Main::selectPreset(int index, bool atStart) {
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p) return;
  QString name = ui.combo_presets->currentText();
  const int paper = p->get_item_id(QVI_PAGESIZE);
  const QString printer = printer_short_name(p);
  if (index == 0) {
    name.clear();
    // the printer's own stored settings come back, then the job follows them
    p->select_config(p->get_selected_config());
    if (job) job->select_printer();
    if (config) config->update_controls();
  }
  qDebug("loadSettings for %s with name %s", qPrintable(printer), qPrintable(name));
  if (index > 0 && config) config->load_preset(name, printer);
  // For row 0 the name is empty, which fillPresetCombo reads as no active preset.
  activePresets[printer] = name;
  printSettingsChanged(QVI_CARTRIDGE);
  if (atStart) {
    // at start a preset never changes the paper
    p->set_item_id(QVI_PAGESIZE, paper);
    return;
  }
  // An unchanged paper needs no rearranging, so the dialog is skipped.
  if (p->get_item_id(QVI_PAGESIZE) == paper) return;
  const int option = runChangeFormatDialog(p->get_item_value(QVI_PAGESIZE));
  // Cancelling restores only the former paper; the preset's other settings stay in effect. Options
  // 0 to 2 go on to the page-size change.
  if (option < 0)
    set_pagesize_by_id(paper);
  else
    on_comboPapersize_activated(p->get_item_value(QVI_PAGESIZE), option);
}
