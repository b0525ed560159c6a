// The printer selection dialog (at start and for "Change Printer"), the page format
// question with the custom page size, and the measurement units.
#include "mosaicor/app/window/printer_selection.h"

#include <QAction>
#include <QDialog>
#include <QGraphicsView>
#include <QLocale>

#include <cmath>
#include "mosaicor/app/forms/forms.h"

#include "core/config/prefs.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/app/window/canvas.h"
#include "mosaicor/dialogs/settings_dialog.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"
#include "platform/win32_ui.h"

// Lets the user choose a printer, a page size and a measuring unit, and carries the choice into
// the print configuration and the document. A running dialog publishes its form through a member
// pointer, which the signal handlers use to read and refresh the fields; the pointer is null again
// afterwards. Lengths are held in thousandths of an inch and multiplied by a factor for display,
// 1.0 for inches and 2.54 for centimetres. The page format question keeps a factor of its own,
// where 0 means that it has not been set yet.
double Main::dialogUnitFactor = 0;

namespace {

QString shown_choice(prefs_class *p, int item, int value) { return QString::fromUtf8(p->get_itemval_text(item, value)); }

// Follows the selected configuration, so the printer has to be selected before this name serves as
// the key of lastMediaSize.
QString short_name(prefs_class *p) { return QString::fromUtf8(p->get_config_strval(p->get_selected_config(), QVI_SHORT)); }

// a value of the unit shown with two decimals in the user's notation
QString two_decimals(double v) { return QLocale().toString(v, 'f', 2); }

// the custom size's limits in the unit of the factor: the item's own bounds, so that the
// fields never offer a size the configuration refuses
void set_size_range(QDoubleSpinBox *spin, prefs_class *p, int item, double factor) {
  // The decimals come first because a QDoubleSpinBox rounds its limits to the decimals it has when
  // they are set.
  spin->setDecimals(2);
  // A maximum of 13000 becomes 13.00 at factor 1.0 and 33.02 at 2.54. A value already in the field
  // is pulled into the new limits.
  spin->setRange(p->get_item_min(item) * factor / 1000.0, p->get_item_max(item) * factor / 1000.0);
}

}  // namespace

// Adding 0.5 before the cut to int rounds lengths that are not negative: 21 cm gives 21 / 2.54 *
// 1000 = 8267.7, then 8268.2, stored as 8268. The factor must not be 0.
int field_to_mils(double shown, double factor) { return int(shown / factor * 1000.0 + 0.5); }

// The custom size into items 49 and 50; a size the configuration does not take is said.
static void store_custom_size(Main *m, prefs_class *p, int width, int height) {
  p->set_item_value(QVI_PAGEWIDTH, width);
  p->set_item_value(QVI_PAGEHEIGHT, height);
  // A refusal is found by reading both items back: if either differs from what was asked, the user
  // is told which size remains in force.
  const int w = p->get_item_value(QVI_PAGEWIDTH), h = p->get_item_value(QVI_PAGEHEIGHT);
  if (w == width && h == height) return;
  qWarning("Main: custom page size %d x %d refused, the printer keeps %d x %d", width, height, w, h);
  window_question(&m->mainWindow, MB_ICONWARNING, "Orvantis",
                  QObject::tr("The printer does not take the page size %1 x %2; it keeps %3 x %4.")
                      .arg(two_decimals(width * Main::unitFactor / 1000.0), two_decimals(height * Main::unitFactor / 1000.0),
                           two_decimals(w * Main::unitFactor / 1000.0), two_decimals(h * Main::unitFactor / 1000.0)),
                  false);
}

// Everything shown here is scaled by dialogUnitFactor, so callers set the factor before the call.
void dialog_changeFormat::setValues(double widthInch, double heightInch) {
  const double f = Main::dialogUnitFactor;
  label_maxwidth->setText(QString("(max. %1)").arg(two_decimals(prefs->get_item_max(QVI_PAGEWIDTH) * f / 1000.0)));
  label_maxheight->setText(QString("(max. %1)").arg(two_decimals(prefs->get_item_max(QVI_PAGEHEIGHT) * f / 1000.0)));
  const struct {
    QLabel *label;
    int item;
  } borders[] = {{label_left, QVI_MARGINLEFT}, {label_right, QVI_MARGINRIGHT}, {label_top, QVI_MARGINTOP}, {label_bottom, QVI_MARGINBOTTOM}};
  // The added 5 is half of the last decimal shown, so a border is not displayed below its real
  // minimum: 122 in inches gives 0.127 and shows as 0.13, where plain rounding would show 0.12.
  for (const auto &b : borders) b.label->setText(two_decimals((prefs->get_item_min(b.item) * f + 5) / 1000.0));
  set_size_range(spin_width, prefs, QVI_PAGEWIDTH, f);
  set_size_range(spin_height, prefs, QVI_PAGEHEIGHT, f);
  // The ranges are already those of the current unit; set the other way round, the value could be
  // clamped to the limits of the previous one.
  spin_width->setValue(f * widthInch);
  spin_height->setValue(f * heightInch);
}

// Returns 1 when a choice was taken, 0 on cancel and -1 when no printer is configured. Browsing in
// the dialog already changes the live configuration, so a cancel has to put it back; the document
// is changed only on acceptance.
int Main::runPrinterSelection(bool atStart) {
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p || p->get_config_count() == 0) {
    window_question(&mainWindow, MB_ICONWARNING, QString("%1 %2").arg("Orvantis", tr("Mosaicor")),
                    QString("<b>%1:</b><br/>").arg(tr("Error")) +
                        tr("No printer has been setup yet! Please add your printer first using the setup program."),
                    false);
    return -1;
  }
  QDialog dialog(&mainWindow);
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  Ui_printer_selection form;
  setup_form(form, &dialog);
  // The form lives on this stack frame. The combo handlers do nothing while the pointer is null,
  // so it is set before their first direct call and cleared before the return.
  printerSelection = &form;
  if (!atStart) form.labelTitle->setText(tr("Change Printer:"));

  const int oldConfig = p->get_selected_config();
  const int oldSize = p->get_item_id(QVI_PAGESIZE);
  // Thousandths of the shown unit: 8500 at factor 2.54 gives 21590, which the field later shows as
  // 21.59.
  double customWidth = p->get_item_value(QVI_PAGEWIDTH) * unitFactor;
  double customHeight = p->get_item_value(QVI_PAGEHEIGHT) * unitFactor;
  qDebug("Page Size was %d X %d", int(customWidth), int(customHeight));

  QString printer, sizeText;
  if (atStart) {
    printer = lastPrinter;
    sizeText = lastMediaSize.value(printer);
    // A stored width of 0 means that no custom size was remembered, and the configuration's own
    // size stays.
    if (lastCustomPageWidth > 0) {
      customWidth = lastCustomPageWidth * unitFactor;
      customHeight = lastCustomPageHeight * unitFactor;
    }
  } else {
    printer = short_name(p);
    p->store_config(1);
    sizeText = shown_choice(p, QVI_PAGESIZE, p->get_item_value(QVI_PAGESIZE));
  }

  // the printer names come from the stored configurations; a vanished last printer
  // leaves the first one preselected
  const int count = p->get_config_count();
  int preselected = -1;
  for (int i = 0; i < count; ++i) {
    form.comboPrinter->addItem(QString::fromUtf8(p->get_config_strval(i, QVI_NAME)));
    // The list shows the long name, but the match is made on the short one; if two configurations
    // share it, the first wins.
    if (preselected < 0 && QString::fromUtf8(p->get_config_strval(i, QVI_SHORT)) == printer) preselected = i;
  }
  if (preselected < 0) preselected = 0;

  form.spin_width->setValue(customWidth / 1000.0);
  form.spin_height->setValue(customHeight / 1000.0);
  form.comboPrinter->setCurrentIndex(preselected);
  // QComboBox sends activated only for a choice by the user, so the handler is called by hand to
  // select the printer and fill the size list.
  on_comboPrinterSelection_activated(preselected);

  // Sizes are matched by text because the list is filled anew for each printer. A size this
  // printer lacks falls back to the one its configuration holds.
  int size = form.prselection_comboPagesize->findText(sizeText, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (size < 0) size = p->get_item_value(QVI_PAGESIZE);
  form.prselection_comboPagesize->setCurrentIndex(size);
  p->set_item_value(QVI_PAGESIZE, size);
  on_comboPageFormat_activated(size);
  connect(form.comboPrinter, QOverload<int>::of(&QComboBox::activated), this, &Main::on_comboPrinterSelection_activated);
  connect(form.prselection_comboPagesize, QOverload<int>::of(&QComboBox::activated), this,
          &Main::on_comboPageFormat_activated);

  int result = 1;
  bool accepted = true;
  // With a single printer at start there is nothing to ask, so the dialog is skipped and the
  // preselected values are taken.
  if (!(atStart && count == 1)) {
    // At start, closing the dialog also counts as acceptance, because the new document needs a
    // printer and a paper size.
    accepted = dialog.exec() == QDialog::Accepted || atStart;
  }
  const int chosen = form.comboPrinter->currentIndex();
  const int chosenSize = form.prselection_comboPagesize->currentIndex();
  if (accepted) {
    p->select_config(chosen);
    if ((atStart || chosen != oldConfig) && job) job->select_printer();
    p->set_item_value(QVI_PAGESIZE, chosenSize);
    // Entry 0 of the size list is the custom size, the only one for which the two fields count.
    if (chosenSize == 0) {
      const int w = field_to_mils(form.spin_width->value(), unitFactor);
      const int h = field_to_mils(form.spin_height->value(), unitFactor);
      store_custom_size(this, p, w, h);
      // Read back after storing, so that a size the printer refused is not remembered for the next
      // start.
      lastCustomPageWidth = p->get_item_value(QVI_PAGEWIDTH);
      lastCustomPageHeight = p->get_item_value(QVI_PAGEHEIGHT);
    }
    lastPrinter = short_name(p);
    lastMediaSize[lastPrinter] = shown_choice(p, QVI_PAGESIZE, chosenSize);

    // The document copies its paper and margins from the configuration, so this has to follow the
    // page size and custom size set above.
    document.paper_width = p->get_item_value(QVI_PAGEWIDTH);
    document.paper_height = p->get_item_value(QVI_PAGEHEIGHT);
    document.margin_left = p->get_item_value(QVI_MARGINLEFT);
    document.margin_top = p->get_item_value(QVI_MARGINTOP);
    document.margin_right = p->get_item_value(QVI_MARGINRIGHT);
    document.margin_bottom = p->get_item_value(QVI_MARGINBOTTOM);
    document.object_width = document.paper_width;
    document.object_height = document.paper_height;
    document.sheet_width = document.sheet_height = 0;
    document.borderless = p->get_item_value(QVI_BORDERLESS) != 0;

    if (atStart) {
      // the new document's blank first sheet
      auto *first = new page();
      // Page lengths are a tenth of the document's numbers, so a paper width of 8500 becomes 850.
      first->width = document.paper_width / 10.0;
      first->height = document.paper_height / 10.0;
      first->top = document.margin_top / 10.0;
      first->left = document.margin_left / 10.0;
      first->right = document.margin_right / 10.0;
      first->bottom = document.margin_bottom / 10.0;
      first->thumbnail_width = document.thumbnail_width;
      // Keeps the sheet's proportions: a thumbnail width of 100 on a sheet of 850 x 1100 gives a
      // height of 129. The test avoids a division by zero.
      first->thumbnail_height = first->width > 0 ? int(first->thumbnail_width * first->height / first->width) : 0;
      first->source_page = 0;
      first->doc = &document;
      document.pages.append(first);
      for (QWidget *w : std::initializer_list<QWidget *>{ui.but_preview, ui.button_first, ui.button_prev, ui.button_next,
                                                        ui.button_last, ui.but_zoomin, ui.but_zoomout})
        w->setEnabled(true);
      // the start sheet's id, thumbnail and the document's first snapshot
      first->id = ++pageIdCounter;
      insertPageThumbnail(0, false, true);
      // The snapshot comes after the page was appended, so the oldest undo step already contains
      // the blank sheet.
      if (undolist.isEmpty()) pushUndo(&document, 0, 0);
      drawPageBorders();
      qDebug("changepageto0");
      curPage = 0;
    }
    // Plain text keeps a printer name with angle brackets from being read as markup.
    ui.label_jobname->setTextFormat(Qt::PlainText);
    ui.label_jobname->setText(QString::fromUtf8(p->get_item_strval(QVI_NAME)));
    mainWindow.setWindowTitle(QString("%1 %2 - %3").arg("Orvantis", tr("Print Job Mosaicor"), tr("new document")));
  } else {
    // The printer goes back first, so that the old size id is applied to the configuration it was
    // read from.
    p->select_config(oldConfig);
    p->set_item_id(QVI_PAGESIZE, oldSize);
    result = 0;
  }
  qDebug("return from exec - result = %d selection=%d/%d", result, chosen, chosenSize);
  printerSelection = nullptr;
  return result;
}

// Runs for the user's choice and directly from runPrinterSelection. It refills the sizes for the
// new printer and prefers the size last accepted for it over the one in its configuration.
void Main::on_comboPrinterSelection_activated(int id) {
  qDebug("PrinterSelection changed to idx=%d", id);
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p || !printerSelection) return;
  p->select_config(id);
  QComboBox *sizes = printerSelection->prselection_comboPagesize;
  sizes->clear();
  const int n = p->get_itemval_count(QVI_PAGESIZE);
  for (int i = 0; i < n; ++i) sizes->addItem(shown_choice(p, QVI_PAGESIZE, i));
  int size = sizes->findText(lastMediaSize.value(short_name(p)), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (size < 0) size = p->get_item_value(QVI_PAGESIZE);
  sizes->setCurrentIndex(size);
  on_comboPageFormat_activated(size);
}

// Ignores its argument and reads the combo box, so the current index must be set before a direct
// call.
void Main::on_comboPageFormat_activated(int) {
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p || !printerSelection) return;
  // the choice is remembered only once the dialog is accepted
  Ui_printer_selection &form = *printerSelection;
  if (form.prselection_comboPagesize->currentIndex() != 0) {
    form.frame_customsize->hide();
    return;
  }
  form.frame_customsize->show();
  p->set_item_value(QVI_PAGESIZE, 0);
  // The exact comparison works because the factor is assigned from the literals 1.0 and 2.54.
  const QString unit = unitFactor == 1.0 ? "inches" : "cm";
  form.label_maxwidth->setText(
      QString("(max. %1 %2)").arg(two_decimals(p->get_item_max(QVI_PAGEWIDTH) * unitFactor / 1000.0), unit));
  form.label_maxheight->setText(
      QString("(max. %1 %2)").arg(two_decimals(p->get_item_max(QVI_PAGEHEIGHT) * unitFactor / 1000.0), unit));
  set_size_range(form.spin_width, p, QVI_PAGEWIDTH, unitFactor);
  set_size_range(form.spin_height, p, QVI_PAGEHEIGHT, unitFactor);
}

void Main::on_button_changePrinter() {
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p) return;
  // The integer division makes the later comparison coarse: 8500 and 8504 both give 850 and count
  // as the same size, so no format question follows.
  const int width = p->get_item_value(QVI_PAGEWIDTH) / 10, height = p->get_item_value(QVI_PAGEHEIGHT) / 10;
  const int before = p->get_selected_config();
  if (runPrinterSelection(false) != 1) return;
  const bool other = p->get_selected_config() != before;
  if (other) {
    delete config;
    config = new ::config(p, ui.frameTrees, havePrintJob ? 1 : 0);
    // The connection ended with the deleted object, so each new one has to be connected again.
    connect(config, &::config::settingsChanged, this, &Main::printSettingsChanged);
    fillPresetCombo(false);
    updatePrintSettingsPanel();
  }
  set_pagesize_by_id(p->get_item_id(QVI_PAGESIZE));
  int option = 1;
  if (p->get_item_value(QVI_PAGEWIDTH) / 10 != width || p->get_item_value(QVI_PAGEHEIGHT) / 10 != height) {
    option = runChangeFormatDialog(1);
    // The printer has already been changed at this point, so cancelling the question does not undo
    // it but falls back to option 1, repositioning.
    if (option < 0) option = 1;
  }
  on_comboPapersize_activated(p->get_item_value(QVI_PAGESIZE), option);
  if (other) {
    printSettingsChanged(QVI_CARTRIDGE);
    // the undo list starts again from the document as it is now
    clearUndoList(&document, true);
  }
}

// Returns 2 for rebuild, 1 for reposition, 0 for neither and -1 on cancel. Passing 0 shows the
// custom size fields; another value hides them because the size is already settled.
int Main::runChangeFormatDialog(int sizeChosen) {
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p) return -1;
  // Only the first use takes over the window's unit; later the question opens in the unit last
  // chosen in it.
  if (dialogUnitFactor == 0) dialogUnitFactor = unitFactor;
  QDialog dialog(&mainWindow);
  dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
  dialog_changeFormat form(p);
  setup_form(form, &dialog);
  changeFormat = &form;
  (dialogUnitFactor > 1 ? form.cbUnitCm : form.cbUnitInch)->setChecked(true);
  // The click handler serves both buttons and learns the factor from this property of the sender.
  form.cbUnitCm->setProperty("factor", 2.54);
  form.cbUnitInch->setProperty("factor", 1.0);
  connect(form.cbUnitCm, &QAbstractButton::clicked, this, &Main::on_dlg_unitCB_clicked);
  connect(form.cbUnitInch, &QAbstractButton::clicked, this, &Main::on_dlg_unitCB_clicked);
  if (sizeChosen != 0) {
    form.frame_customsize->hide();
  } else {
    form.frame_customsize->show();
    p->set_item_value(QVI_PAGESIZE, 0);
    form.setValues(p->get_item_value(QVI_PAGEWIDTH) / 1000.0, p->get_item_value(QVI_PAGEHEIGHT) / 1000.0);
  }
  const int rc = dialog.exec();
  const int option = form.radio_rebuild->isChecked() ? 2 : form.radio_reposition->isChecked() ? 1 : 0;
  qDebug("Execresult = %d, selection is %d", rc, option);
  // The fields are in the dialog's unit, so its own factor converts them back; with hidden fields
  // nothing is stored.
  if (rc == QDialog::Accepted && sizeChosen == 0)
    store_custom_size(this, p, field_to_mils(form.spin_width->value(), dialogUnitFactor),
                      field_to_mils(form.spin_height->value(), dialogUnitFactor));
  changeFormat = nullptr;
  return rc == QDialog::Accepted ? option : -1;
}

void Main::on_dlg_unitCB_clicked() {
  qDebug("uniCB clicked");
  const QVariant property = sender() ? sender()->property("factor") : QVariant();
  const double factor = property.isValid() ? property.toDouble() : 1.0;
  if (changeFormat) {
    // The shown numbers go back to inches with the old factor before it is replaced: 21.59 cm
    // becomes 8.5, which setValues shows as 8.50 in inches. Replacing the factor first would
    // change the real size.
    const double width = changeFormat->spin_width->value() / dialogUnitFactor;
    const double height = changeFormat->spin_height->value() / dialogUnitFactor;
    dialogUnitFactor = factor;
    changeFormat->setValues(width, height);
  }
  dialogUnitFactor = factor;
}

// Only the display changes, since stored lengths do not depend on the unit. An action with a text
// other than "cm", or none, selects inches.
void Main::on_measureunit_triggered(QAction *action) {
  if (action && action->text() == "cm") {
    unitFactor = 2.54;
    qDebug("measureUnitCM triggered");
  } else {
    unitFactor = 1.0;
    qDebug("measureUnitInch triggered");
  }
  set_unit_label();
  // the geometry boxes and the rulers show lengths in the unit
  if (canvas && canvas->currentObject) canvas->updateGeometrySpinBoxes();
  updateRulers(true, true);
  if (view) view->viewport()->update();
  if (config) config->update_measure_unit();
}
