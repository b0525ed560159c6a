// The print-settings panel beside the page view, the reaction to a changed print setting
// wherever it comes from, the settings dock and the choice lists' pop-up width.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGraphicsView>
#include <QLabel>
#include <QMovie>
#include <QMutexLocker>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>

#include "core/config/prefs.h"
#include "mosaicor/app/forms/forms.h"
#include "mosaicor/app/sources/image_file_source.h"
#include "mosaicor/app/sources/worker.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/dialogs/settings_dialog.h"
#include "mosaicor/engine/printjob.h"
#include "mosaicor/engine/qvfilter.h"

namespace {

// Keeps the stored print settings, the panel's controls and the page view in step. A user's action
// reaches one of two slots, which read the item number from the control's "qvi" property and hand
// it to combodelegate_selection_changed. That stores the value and, for items that touch the
// colours, goes on to printSettingsChanged, which raises curRefineRev, restarts the soft proof and
// frees outdated tiles. A paper size takes another way, through the format dialog and a new layout
// of the objects. Values set by the program must not come back as user changes, so spin boxes and
// lists are filled with their signals blocked.
const settings_grid_row *panel_row(int qvi) {
  for (const settings_grid_row &r : settings_grid_rows)
    if (r.option == qvi) return &r;
  return nullptr;
}

// the colour mode counts as greyscale for its description ids 0, 1 and 5
bool grey_mode(int id) { return id == 0 || id == 1 || id == 5; }
// For these ids cmykSpaceInEffect takes the id of the CMYK space when the panel or the colour mode
// is processed; for the other ids it becomes -1.
bool cmyk_mode(int id) { return id == 4 || id == 6; }

// The position in the list is the item's value, so an activated index can be stored as it is.
// Clearing and filling emit index signals, which the callers block.
void fill_choices(QComboBox *combo, prefs_class *p, int qvi) {
  combo->clear();
  const int n = p->get_itemval_count(qvi);
  for (int i = 0; i < n; ++i) combo->addItem(QString::fromUtf8(p->get_itemval_text(qvi, i)));
  combo->setCurrentIndex(p->get_item_value(qvi));
}

// Frees the refined tiles of an image and its outstanding orders; whether it had any.
bool free_refined_tiles(image *img) {
  bool had = false;
  for (int t = 0; t < MAX_TILES; ++t) {
    image_tile &tile = img->tiles[t];
    // Must be read before the reset below. A tile that was only ordered counts too, although it
    // holds no pixels yet.
    had = had || !tile.pixmap.isNull() || !tile.staged.isNull() || tile.ordered;
    tile.pixmap = QPixmap();
    tile.staged = QImage();
    tile.dpi = 0;
    tile.ordered = 0;
  }
  return had;
}

}  // namespace

// Measures the entries in the list's own font and adds 20 pixels, or 30 above ten entries, where
// Qt's default pop-up begins to scroll. With a widest text of 140 pixels, 10 entries give 160 and
// 11 give 170.
void adjustComboPopupWidth(QComboBox *combo) {
  if (!combo || !combo->view()) return;
  const QFontMetrics metrics(combo->font());
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
  combo->view()->setMinimumWidth(widest + (combo->count() > 10 ? 30 : 20));
}

// The panel's control of an item, found by its name below the settings frame.
static QWidget *panel_control(Main *m, int qvi) {
  // Null for an item without a row in the grid as well as for a row whose control is not in the
  // frame; the callers test for both at once.
  const settings_grid_row *row = panel_row(qvi);
  return row ? m->ui.frameSettings->findChild<QWidget *>(QString::fromLatin1(row->control)) : nullptr;
}

// Connects one control with its item: label, current value, "qvi" property and the signal to the
// matching slot. It can be repeated for the same item, since Qt::UniqueConnection keeps a second
// call from making the slot run twice. A missing label is tolerated, a missing control gives null.
QWidget *Main::bindPrintSetting(int qvi) {
  prefs_class *p = args ? args->configuration : nullptr;
  const settings_grid_row *row = panel_row(qvi);
  if (!p || !row) return nullptr;
  auto *label = ui.frameSettings->findChild<QLabel *>(QString::fromLatin1(row->label));
  QWidget *control = panel_control(this, qvi);
  if (!control) return nullptr;
  if (label) {
    // The label comes from the configuration; as plain text, characters that look like markup are
    // shown as they are.
    label->setTextFormat(Qt::PlainText);
    // The control here is a box that only says grey or not, so the item's own label gives way to
    // "Grayscale".
    label->setText(qvi == QVI_COLORMODE ? tr("Grayscale") : QString::fromUtf8(p->get_item_label(qvi)));
  }
  // The slots identify the item by this property alone; without it a change is dropped with a
  // warning.
  control->setProperty("qvi", qvi);
  if (auto *spin = qobject_cast<QSpinBox *>(control)) {
    // valueChanged also fires for values set by the program, and on a repeated call the slot is
    // already connected.
    const QSignalBlocker quiet(spin);
    spin->setValue(p->get_item_value(qvi));
    connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), this, &Main::on_combo_selection_changed, Qt::UniqueConnection);
  } else if (auto *check = qobject_cast<QCheckBox *>(control)) {
    // setChecked does not emit clicked, so the boxes need no blocker.
    check->setChecked(qvi == QVI_COLORMODE ? grey_mode(p->get_item_id(qvi)) : p->get_item_value(qvi) != 0);
    connect(check, &QAbstractButton::clicked, this, &Main::on_checkbox_clicked, Qt::UniqueConnection);
  } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
    {
      const QSignalBlocker quiet(combo);
      fill_choices(combo, p, qvi);
    }
    // activated comes from the user only, and also when the current entry is picked again. The
    // paper size needs that: picking entry 0 once more opens the format dialog again.
    connect(combo, QOverload<int>::of(&QComboBox::activated), this, &Main::on_combo_selection_changed, Qt::UniqueConnection);
    adjustComboPopupWidth(combo);
    hideSingleChoiceSetting(qvi);
  }
  return control;
}

// Reads an item's choices and value again after something else changed them, without touching
// label or connections. Lists and the greyscale box are handled; spin boxes and other check boxes
// are left alone, and updatePrintSettingsPanel sets those itself.
void Main::refillPrintSetting(int qvi) {
  prefs_class *p = args ? args->configuration : nullptr;
  QWidget *control = p ? panel_control(this, qvi) : nullptr;
  if (!control) return;
  if (qvi == QVI_COLORMODE) {
    if (auto *check = qobject_cast<QCheckBox *>(control)) check->setChecked(grey_mode(p->get_item_id(qvi)));
  } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
    {
      const QSignalBlocker quiet(combo);
      fill_choices(combo, p, qvi);
    }
    adjustComboPopupWidth(combo);
    hideSingleChoiceSetting(qvi);
  }
}

// A list with one choice or none offers nothing to decide, so its label and control disappear;
// they return when a refill brings two or more. This concerns cartridge, feed and tray only.
// bindPrintSetting and refillPrintSetting call it after finding the control, so the row exists.
void Main::hideSingleChoiceSetting(int qvi) {
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p || (qvi != QVI_CARTRIDGE && qvi != QVI_FEED && qvi != QVI_TRAY)) return;
  const settings_grid_row *row = panel_row(qvi);
  const bool shown = p->get_itemval_count(qvi) >= 2;
  for (const char *name : {row->label, row->control})
    if (QWidget *w = ui.frameSettings->findChild<QWidget *>(QString::fromLatin1(name))) w->setVisible(shown);
}

// Brings the panel and the values kept in the window up to the configuration. It neither raises
// the revision nor frees tiles; that is the work of printSettingsChanged.
void Main::updatePrintSettingsPanel() {
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p) return;
  for (int qvi : {QVI_PAGESIZE, QVI_CARTRIDGE, QVI_FEED, QVI_TRAY, QVI_DUPLEX}) refillPrintSetting(qvi);
  refillPrintSetting(QVI_COLORMODE);
  {
    const QSignalBlocker quiet(ui.spinCopies);
    ui.spinCopies->setValue(p->get_item_value(QVI_COPIES));
  }
  ui.checkCollate->setChecked(p->get_item_value(QVI_COLLATE) != 0);
  ui.checkMirror->setChecked(p->get_item_value(QVI_MIRROR) != 0);
  const int mode = p->get_item_id(QVI_COLORMODE);
  greyMode = grey_mode(mode) ? 1 : 0;
  // Mode 4 keeps the CMYK space's id here, while mode 1 sets greyMode and leaves -1.
  cmykSpaceInEffect = cmyk_mode(mode) ? p->get_item_id(QVI_CMYKSPACE) : -1;
  borderlessExpansion = p->get_item_value(QVI_BORDERLESSEXPAND);
  screenSetting = p->get_item_value(QVI_SCREENENABLED);
  // Drawn after borderlessExpansion has its new value, as in printSettingsChanged.
  drawPageBorders(true);
}

// Takes the description id, not the list position; once the id is stored, the item's value gives
// the position to show. The page layout is not touched, so it also serves to take back a cancelled
// choice.
void Main::set_pagesize_by_id(int id) {
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p) return;
  p->set_item_id(QVI_PAGESIZE, id);
  const QSignalBlocker quiet(ui.comboPagesize);
  ui.comboPagesize->setCurrentIndex(p->get_item_value(QVI_PAGESIZE));
}

void Main::on_checkbox_clicked() {
  auto *box = qobject_cast<QCheckBox *>(sender());
  if (!box) return;
  // This box belongs to no stored item; it just opens the field for the page range.
  if (box == ui.checkPrintRange) {
    ui.edit_printrange->setEnabled(box->isChecked());
    return;
  }
  const QVariant qvi = box->property("qvi");
  combodelegate_selection_changed(qvi.isValid() ? qvi.toInt() : -1, box->isChecked() ? 1 : 0);
}

// idx is the position in a list or the new number of a spin box. Called other than by a signal
// there is no sender, and the call ends as a control without an item.
void Main::on_combo_selection_changed(int idx) {
  const QVariant qvi = sender() ? sender()->property("qvi") : QVariant();
  combodelegate_selection_changed(qvi.isValid() ? qvi.toInt() : -1, idx);
}

// Stores a choice and decides how far the reaction goes. An idx below 0 applies the stored value
// again and counts as a change: with 3 stored, idx 3 is no change, idx 5 is one, and idx -1 gives
// value 3 as changed.
void Main::combodelegate_selection_changed(int qvi, int idx) {
  prefs_class *p = args ? args->configuration : nullptr;
  if (qvi < 0) {
    qWarning("Main::combodelegate_selection_changed: a control without an item (value %d) is ignored", idx);
    return;
  }
  if (!p) return;
  // Read before anything is stored, both for the comparison and to restore the paper after a
  // cancelled dialog.
  const int current = p->get_item_value(qvi);
  const bool explicitly = idx >= 0;
  int value = explicitly ? idx : current;
  bool changed = !explicitly || idx != current;
  if (qvi == QVI_COLLATE) value = value != 0 ? 1 : 0;

  // Entry 0 is the custom size, so choosing it again asks for its measures although the position
  // is the same.
  if (qvi == QVI_PAGESIZE && (changed || value == 0)) {
    const int option = runChangeFormatDialog(value);
    if (option < 0) {
      // The dialog was cancelled, but the list already shows the new entry; the old one is set
      // back.
      set_pagesize_by_id(p->get_itemval_id(QVI_PAGESIZE, current));
    } else {
      p->set_item_value(QVI_PAGESIZE, value);
      on_comboPapersize_activated(value, option);
    }
    return;
  }

  if (qvi == QVI_COLORMODE && explicitly) {
    // the greyscale box: its state is the change, and unchecking brings back the colour
    // mode that greyscale replaced
    const int id = p->get_item_id(QVI_COLORMODE);
    // Compares grey with grey, not ids: checking the box in mode 5 changes nothing and mode 5
    // stays.
    changed = (value != 0) != grey_mode(id);
    if (changed) {
      if (value != 0) {
        colourModeBeforeGrey = id;
        p->set_item_id(QVI_COLORMODE, 1);
      } else {
        // only greyscale that the box set (id 1) goes back to the remembered mode
        const bool mine = id == 1 && colourModeBeforeGrey >= 0 && !grey_mode(colourModeBeforeGrey);
        // From mode 4, checking stores 1 and remembers 4, and unchecking returns to 4. Grey of id
        // 0 or 5 was not set by the box, so unchecking leads to 2.
        const int back = mine ? colourModeBeforeGrey : 2;
        // The remembered mode may no longer be available, for example after other settings
        // changed; a refusal or a different id afterwards falls back to 2.
        if (p->set_item_id(QVI_COLORMODE, back) != 0 || p->get_item_id(QVI_COLORMODE) != back)
          p->set_item_id(QVI_COLORMODE, 2);
      }
      if (config) config->update_controls();
    }
  } else {
    p->set_item_value(qvi, value);
  }

  // Paper and quality are read again after the new cartridge is stored. An item without a control
  // in the panel is passed over by the refill.
  if (qvi == QVI_CARTRIDGE) {
    refillPrintSetting(QVI_PAPER);
    if (config) config->update_controls();
    refillPrintSetting(QVI_QUALITY);
  }
  if (qvi == QVI_COLORMODE) {
    if (!changed) return;
    if (!explicitly) greyMode = grey_mode(p->get_item_id(QVI_COLORMODE)) ? 1 : 0;
  } else {
    if (qvi == QVI_COPIES) p->set_item_value(qvi, value);
    const bool colours = qvi == QVI_CARTRIDGE || qvi == QVI_PAPER || qvi == QVI_COLORSPACE || qvi == QVI_CMYKSPACE ||
                         qvi == QVI_INTENT;
    // Feed, tray, duplex, copies and the like end here: their value is stored, but no rendering
    // depends on it in this reaction.
    if (!changed || !colours) return;
  }
  // a re-applied value (idx below 0) comes from the reaction itself: it only counts the
  // revision, so that the reaction does not start again
  printSettingsChanged(explicitly ? qvi : -2);
}

// Despite its name, id is the position in the paper list. Option 2 lays the document out anew
// before the objects are fitted, option 1 passes true to relayoutObjects, and other options only
// fit the objects to the paper.
void Main::on_comboPapersize_activated(int id, int rearrangeOption) {
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p) return;
  // Comes first, because the page measures and margins read next are those of the selected size.
  p->set_item_value(QVI_PAGESIZE, id);
  paperDimensions paper;
  // Whole-number division drops the last digit: 85009 becomes 8500.
  paper.width = p->get_item_value(QVI_PAGEWIDTH) / 10;
  paper.height = p->get_item_value(QVI_PAGEHEIGHT) / 10;
  paper.left = p->get_item_value(QVI_MARGINLEFT) / 10;
  paper.top = p->get_item_value(QVI_MARGINTOP) / 10;
  paper.right = p->get_item_value(QVI_MARGINRIGHT) / 10;
  paper.bottom = p->get_item_value(QVI_MARGINBOTTOM) / 10;
  paper.borderless = p->get_item_value(QVI_BORDERLESS) != 0;
  lastMediaSize[QString::fromUtf8(p->get_config_strval(p->get_selected_config(), QVI_SHORT))] =
      QString::fromUtf8(p->get_itemval_text(QVI_PAGESIZE, id));
  if (id == 0) {
    // Kept undivided, unlike the measures in paper.
    lastCustomPageWidth = p->get_item_value(QVI_PAGEWIDTH);
    lastCustomPageHeight = p->get_item_value(QVI_PAGEHEIGHT);
  }
  if (rearrangeOption == 2) on_relayoutDocument(1, &paper);
  relayoutObjects(&paper, rearrangeOption == 1);
  if (config) config->update_controls();
  if (view) view->viewport()->update();
}

// Reacts to a changed item, from the panel or from the dialog in the dock. -1 stands for all
// settings, -2 only counts the revision and refreshes the soft proof.
void Main::printSettingsChanged(int qvi) {
  prefs_class *p = args ? args->configuration : nullptr;
  if (!p) return;
  if (qvi == -1) {
    printSettingsChanged(QVI_COLORMODE);
    printSettingsChanged(QVI_CMYKSPACE);
    // Comes last, since it overwrites cmykSpaceInEffect, whose old value tells the colour mode
    // reaction whether tiles must be renewed.
    updatePrintSettingsPanel();
    return;
  }
  if (qvi == QVI_BORDERLESSEXPAND) {
    borderlessExpansion = p->get_item_value(QVI_BORDERLESSEXPAND);
    qDebug("overprint changed to %d", borderlessExpansion);
    drawPageBorders(true);
  }
  qDebug("Printsettings changed for QVI: %d curRefineRev = %d", qvi, curRefineRev);
  bool renew = false;
  switch (qvi) {
    case QVI_CARTRIDGE: {
      const QSignalBlocker quiet(ui.comboCartridge);
      ui.comboCartridge->setCurrentIndex(p->get_item_value(QVI_CARTRIDGE));
      break;
    }
    case QVI_COLORMODE: {
      const int mode = p->get_item_id(QVI_COLORMODE);
      qDebug("now colormode=%d", mode);
      if (document.softproof_on.load() && grey_mode(mode)) greyMode = 1;
      if (!cmyk_mode(mode)) {
        // Leaving CMYK renews the tiles once: an old space of 3 gives true, and with -1 already
        // set the next call gives false.
        renew = cmykSpaceInEffect != -1;
        cmykSpaceInEffect = -1;
      } else {
        cmykSpaceInEffect = p->get_item_id(QVI_CMYKSPACE);
        renew = true;
      }
      refillPrintSetting(QVI_COLORMODE);
      // Applies the mode again, which sets greyMode and calls this method with -2. One click on
      // the greyscale box therefore raises curRefineRev twice, once inside and once below.
      combodelegate_selection_changed(QVI_COLORMODE, -1);
      break;
    }
    case QVI_CMYKSPACE: {
      const int id = p->get_item_id(QVI_CMYKSPACE);
      if (id != cmykSpaceInEffect) {
        cmykSpaceInEffect = id;
        if (auto *files = dynamic_cast<gfxFileSource *>(fileSource)) {
          // the source's thread reads the path: it changes under the source's lock
          const QString path = job ? QString::fromUtf8(job->get_cmyk_profile_path().c_str()) : QString();
          // The path was fetched before the lock, which is held just for the two assignments; path
          // and flag change together for the reading thread.
          QMutexLocker hold(&files->mutex);
          files->cmyk_profile_path = path;
          files->profile_changed = true;
        }
        renew = true;
      }
      break;
    }
    case QVI_SCREENENABLED:
      screenSetting = p->get_item_value(QVI_SCREENENABLED);
      renew = true;
      break;
    default: break;
  }
  qDebug("update refinerev and possibly redraw page with new prefs settings");
  ++curRefineRev;
  if (document.softproof_on.load()) {
    qDebug("set last softproofID to %d", curRefineRev);
    // 0 means no soft proof is being rebuilt, 1 that one is, 2 that another was asked for
    // meanwhile. The cap at 2 folds several further changes into one: three changes during a run
    // still leave 2.
    if (softproofPending == 0) {
      softproofPending = 1;
      if (busyMovie) busyMovie->start();
      if (inputThread) {
        qDebug("main::invoke reinit_softproof");
        inputThread->reinit_softproof(curRefineRev);
      }
    } else {
      softproofPending = std::min(softproofPending + 1, 2);
    }
  } else {
    qDebug("softproof diabled");
  }
  if (!renew) return;
  // renderings that went through the printer's colours are made again
  renewedImages = 0;
  // Pages of the print job are renewed, image files only when they use the default profile; other
  // images keep their tiles. renewedImages counts just those that had something to free.
  for (image *img : document.images) {
    const bool printjob_page = img->source_id == SOURCE_PRINTJOB;
    const bool through_cmyk = img->source_id == SOURCE_IMAGES && img->default_profile;
    if ((printjob_page || through_cmyk) && free_refined_tiles(img)) ++renewedImages;
  }
  if (view) view->viewport()->update();
}

// The button names what its next click will do, so its text changes together with the dock.
void Main::on_button_toggleSettings() {
  if (ui.dockWidget_Settings->isVisible()) {
    ui.dockWidget_Settings->hide();
    ui.but_showSettings->setText(tr("Show Print Settings"));
  } else {
    ui.dockWidget_Settings->show();
    ui.but_showSettings->setText(tr("Hide Print Settings"));
  }
}

// Relies on the dock still being visible when the signal arrives; the toggle then hides it and
// changes the button. On a hidden dock it would show it again.
void Main::on_dockWidget_closed() {
  qDebug("Dock Widget closed");
  on_button_toggleSettings();
}

void Main::editCell(QModelIndex index) {
  qDebug("editCell %d", index.column());
  // The name in column 0 is not what gets edited: a click on row 4, column 0 opens the editor in
  // row 4, column 1.
  if (index.column() == 0 && index.model()) index = index.model()->index(index.row(), 1, index.parent());
  qDebug("Index is %d/%d", index.column(), index.row());
  if (auto *view_ = qobject_cast<QAbstractItemView *>(sender())) view_->edit(index);
}
