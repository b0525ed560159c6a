// The layout wizard: the document's images in cells of a number of columns or of one
// size, with the size presets of the image size table and the check of the size against
// the printable area.
#include <QDialog>
#include <QPushButton>

#include "mosaicor/app/forms/forms.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/app/window/settings.h"
#include "platform/win32.h"
#include "ui_layoutWizard.h"

namespace {

// A factor above 1 means centimetres, so the test does not depend on an exact floating-point 2.54.
QString unit_word() { return Main::unitFactor > 1 ? "cm" : "in"; }

// a table length (1/1000 inch) as the fields show it
double shown(int thousandths) { return thousandths * Main::unitFactor / 1000; }
// and back
int stored(double value) { return int(value * 1000 / Main::unitFactor + 0.5); }

// Returns null for a number outside 0 to 5. The callers use the result unchecked, so their loops
// and indexes have to stay within that range.
QPushButton *preset_button(Ui::layoutWizard *f, int n) {
  QPushButton *b[] = {f->presetpush0, f->presetpush1, f->presetpush2, f->presetpush3, f->presetpush4, f->presetpush5};
  return n >= 0 && n <= 5 ? b[n] : nullptr;
}

}  // namespace

// Runs the wizard as a modal dialog. The fields are filled from table entries 0 and 7, the preset
// and OK slots work on the same form while exec() blocks, and the relayout reads the fields once
// the dialog has closed.
void Main::on_layoutWizard() {
  slotLog << QString(__func__);
  // the wizard works from the first sheet
  if (document.pages.isEmpty()) return;
  QDialog dialog(&mainWindow);
  Ui::layoutWizard form;
  setup_form(form, &dialog);
  dialog.setWindowFlags(dialog.windowFlags() | Qt::WindowStaysOnTopHint);
  // Form and dialog live on this stack frame. The two members lend them to the slots and are valid
  // only until this function returns, which is why they are cleared at the end.
  wizardForm = &form;
  wizardDialog = &dialog;
  dialog.setProperty("UIclass", QVariant::fromValue(static_cast<void *>(&form)));

  const page *first = document.pages.first();
  // Sheet lengths are hundredths of an inch. A printable width of 777 gives 777 * 2.54 = 1973.58,
  // cut to 1973 and shown as 19.73 cm; cutting instead of rounding keeps the label from promising
  // more than there is.
  const double pw = int(int(first->width - first->left - first->right) * unitFactor) / 100.0;
  const double ph = int(int(first->height - first->top - first->bottom) * unitFactor) / 100.0;
  form.labelMaxsize->setTextFormat(Qt::PlainText);
  form.labelMaxsize->setText(
      tr("Maximum printable size for page is: %L1 x %L2 %3").arg(pw, 0, 'f', 2).arg(ph, 0, 'f', 2).arg(unit_word()));
  for (QLabel *l : {form.label_measure1, form.label_measure2, form.label_measure3, form.label_measure4})
    l->setText(unit_word());

  for (int n = 0; n <= 5; ++n) connect(preset_button(&form, n), &QPushButton::clicked, this, &Main::on_button_LayoutWizard);
  // With a direct connection to accept() in place, the dialog would close even if the user
  // declined the size adjustment. After this, on_LayoutWizard_OkButton alone decides what OK does.
  QObject::disconnect(form.formatButtonBox, SIGNAL(accepted()), &dialog, SLOT(accept()));
  connect(form.formatButtonBox, &QDialogButtonBox::accepted, this, &Main::on_LayoutWizard_OkButton);

  // Entry 0 holds the values last used on the size tab, entries 1 to 5 are the named presets, and
  // entry 7 belongs to the column tab. Entry 7 reuses the fields: width is a number of columns,
  // not a length, and crop tells which tab was open.
  const imagesize_preset &last = imageSizeTable[0], &thumbs = imageSizeTable[7];
  form.doubleSpinWidth->setValue(shown(last.width));
  form.doubleSpinHeight->setValue(shown(last.height));
  form.doubleSpinMargin->setValue(shown(last.margins));
  form.checkBoxCrop->setChecked(last.crop);
  form.checkBoxRotate->setChecked(last.rotate);
  form.doubleSpinThumbMargin->setValue(shown(thumbs.margins));
  form.spinBoxColumns->setValue(thumbs.width);
  form.tabWidget->setCurrentIndex(thumbs.crop ? 1 : 0);
  // A preset without a name leaves its button with the text from the form.
  for (int n = 1; n <= 5; ++n)
    if (!imageSizeTable[n].name.isEmpty()) preset_button(&form, n)->setText(imageSizeTable[n].name);

  const int result = dialog.exec();
  const int tab = form.tabWidget->currentIndex();
  qDebug("Execresult = %d, selection is %d", result, tab);
  qDebug("tab index was:%d", tab);
  if (result == QDialog::Accepted) {
    if (tab == 1) {
      // From the shown unit back to hundredths of an inch: 10.16 cm * 100 / 2.54 = 400. The size
      // tab passes zero columns, the column tab a zero size.
      const double w = form.doubleSpinWidth->value() * 100 / unitFactor;
      const double h = form.doubleSpinHeight->value() * 100 / unitFactor;
      const double m = form.doubleSpinMargin->value() * 100 / unitFactor;
      qDebug("image size is %d x %d", int(w), int(h));
      qDebug("crop: %s - rotate:%s", form.checkBoxCrop->isChecked() ? "Yes" : "No", form.checkBoxRotate->isChecked() ? "Yes" : "No");
      qDebug("Margins: %d", int(m));
      on_relayoutImages_Cells(0, w, h, m, form.checkBoxRotate->isChecked(), form.checkBoxCrop->isChecked());
    } else {
      const double m = form.doubleSpinThumbMargin->value() * 100 / unitFactor + 0.5;
      qDebug("Thumbnailmode - %d columns - margin=%d", form.spinBoxColumns->value(), int(m));
      on_relayoutImages_Cells(form.spinBoxColumns->value(), 0, 0, m, false, false);
    }
  }
  // This runs after a cancelled dialog too, so the fields come back as they were left. After an
  // adjusted OK they already hold the reduced values.
  imagesize_preset &r0 = imageSizeTable[0], &r7 = imageSizeTable[7];
  r0.width = stored(form.doubleSpinWidth->value());
  r0.height = stored(form.doubleSpinHeight->value());
  r0.margins = stored(form.doubleSpinMargin->value());
  r0.crop = form.checkBoxCrop->isChecked();
  r0.rotate = form.checkBoxRotate->isChecked();
  r7.width = form.spinBoxColumns->value();
  r7.margins = stored(form.doubleSpinThumbMargin->value());
  r7.crop = tab == 1;
  wizardForm = nullptr;
  wizardDialog = nullptr;
}

// Buttons 1 to 5 load a preset into the fields and stay checked; button 0 saves the fields into
// whichever preset is checked. The sheets do not change here, only the form and the table.
void Main::on_button_LayoutWizard() {
  slotLog << QString(__func__);
  auto *button = qobject_cast<QPushButton *>(sender());
  if (!button) {
    qDebug("layout buttonbox unknown");
    return;
  }
  QWidget *dialog = button->window();
  qDebug("dialog name: %s", qPrintable(dialog->objectName()));
  // The form is reached through the button's own window and must be the one of the open wizard;
  // otherwise the pointer is not used.
  auto *form = static_cast<Ui::layoutWizard *>(dialog->property("UIclass").value<void *>());
  if (!form || form != wizardForm) return;
  qDebug("got pointer to class");
  const QString name = button->objectName();
  // The prefix has ten characters, so the digit sits at index 10: "presetpush3" gives 3. A
  // character that is no digit yields -1 and is refused below.
  if (!name.startsWith("presetpush") || name.size() < 11) return;
  const int n = name[10].digitValue();
  qDebug("index = %d", n);
  if (n < 0 || n > 5) return;
  if (n >= 1) {
    // Exclusive selection made by hand. The loop also checks the pressed button again if the click
    // had just unchecked it, so that button 0 finds a preset to save into.
    for (int k = 1; k <= 5; ++k) preset_button(form, k)->setChecked(k == n);
    const imagesize_preset &r = imageSizeTable[n];
    form->doubleSpinWidth->setValue(shown(r.width));
    form->doubleSpinHeight->setValue(shown(r.height));
    form->doubleSpinMargin->setValue(shown(r.margins));
    form->checkBoxCrop->setChecked(r.crop);
    form->checkBoxRotate->setChecked(r.rotate);
  } else {
    int k = 0;
    for (int i = 1; i <= 5 && !k; ++i)
      if (preset_button(form, i)->isChecked()) k = i;
    if (!k) return;
    const QString proposal = QString("%1 x %2 %3")
                                 .arg(form->doubleSpinWidth->value())
                                 .arg(form->doubleSpinHeight->value())
                                 .arg(unitFactor > 1.01 ? "cm" : "in");
    QString chosen = requestPresetName(proposal);
    // A null string leaves the preset untouched. An empty string that is not null goes on and
    // receives the default name.
    if (chosen.isNull()) return;
    // a name of blanks only would leave the button without a text
    if (chosen.trimmed().isEmpty()) chosen = QString("Preset %1").arg(k);
    // Stored in thousandths of an inch, a preset does not depend on the unit: 10.16 cm becomes
    // 4000 and shows as 4 when the unit is inches.
    imagesize_preset &r = imageSizeTable[k];
    r.width = stored(form->doubleSpinWidth->value());
    r.height = stored(form->doubleSpinHeight->value());
    r.margins = stored(form->doubleSpinMargin->value());
    r.crop = form->checkBoxCrop->isChecked();
    r.rotate = form->checkBoxRotate->isChecked();
    r.name = chosen;
    preset_button(form, k)->setText(chosen);
  }
  qDebug("layout button pressed: %s", qPrintable(name));
}

// Checks the requested size before the dialog may close. The column tab needs no check. If the
// user agrees to an adjustment, it is written into the fields, because on_layoutWizard reads them
// after exec(); any other answer leaves the dialog open with the typed values.
void Main::on_LayoutWizard_OkButton() {
  slotLog << QString(__func__);
  Ui::layoutWizard *form = wizardForm;
  if (!form || !wizardDialog) return;
  if (form->tabWidget->currentIndex() != 1 || document.pages.isEmpty()) {
    wizardDialog->accept();
    return;
  }
  const page *first = document.pages.first();
  const int P = int(first->width - first->left - first->right), Q = int(first->height - first->top - first->bottom);
  const int m1 = int(qMin(first->left, first->right)), m2 = int(qMin(first->top, first->bottom));
  int A = int(form->doubleSpinWidth->value() * 100 / unitFactor + 0.5);
  int B = int(form->doubleSpinHeight->value() * 100 / unitFactor + 0.5);
  const int G = int(form->doubleSpinMargin->value() * 100 / unitFactor + 0.5);
  // An image lying across the sheet is measured against the sheet's swapped sides, whatever the
  // rotate box says. With 777 x 1100 printable, 600 x 400 is compared with 1100 x 777. A square
  // image counts as turned on any printable area that is not square.
  const bool turned = (A >= B && P < Q) || (A <= B && P > Q);
  const int W = turned ? Q : P, H = turned ? P : Q;
  const int wm = turned ? m2 : m1, hm = turned ? m1 : m2;
  // an image larger than the printable extent is cut to it
  const bool wide = A > W, high = B > H;
  if (wide) A = W;
  if (high) B = H;
  // The margin may use half the space left beside the image plus the sheet's own margin there.
  // With W 777, A 700 and wm 25 that is 38 + 25 = 63, so a requested 100 shrinks to 63 unless the
  // height allows even less. The cut above has to come first, or the difference could be negative.
  const int M = qMin(G, qMin((W - A) / 2 + wm, (H - B) / 2 + hm));
  const bool reduced = M != G && G > 0;
  if (!wide && !high && !reduced) {
    wizardDialog->accept();
    return;
  }
  const bool both = wide && high;
  QString text = tr("Attention! ");
  if (wide || high) {
    if (wide) text += tr("Width ");
    if (both) text += tr("and ");
    if (high) text += tr("Height ");
    text += both ? tr("are ") : tr("is ");
    text += "too big and ";
    // The second argument only tells the translator which form is meant; the English text is the
    // same for both.
    text += tr("will be ", both ? "plural" : "singular");
    text += tr("adjusted!");
  }
  const QString info = reduced ? tr("Margin is reduced so that the image fits on the page!") : QString();
  const int answer =
      window_question(wizardDialog, MB_ICONWARNING, "Orvantis", info.isEmpty() ? text : text + "\n" + info, true);
  if (answer != IDOK) {
    qDebug("Messagebox resulted different");
    return;
  }
  // Cut down to two decimals so that the field stays within the limit: 777 becomes 19.73 cm, which
  // reads back as 776.8. Fields that needed no change keep what was typed.
  if (wide) form->doubleSpinWidth->setValue(int(A * unitFactor) / 100.0);
  if (high) form->doubleSpinHeight->setValue(int(B * unitFactor) / 100.0);
  if (reduced) form->doubleSpinMargin->setValue(int(M * unitFactor) / 100.0);
  qDebug("Messagebox result was %d", answer);
  wizardDialog->accept();
}
