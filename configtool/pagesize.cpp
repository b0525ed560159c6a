// The custom page sizes dialog.
#include "core/os/core.h"
#include "configtool/pagesize.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <cstdint>
#include <cstdio>

#include "configtool/config_messages.h"
#include "core/config/prefs.h"
#include "platform/win32.h"
#include "ui_window_pagesize.h"

// Runs the dialog that edits a printer's custom page sizes, working directly on the prefs model:
// each finished entry is parsed, clamped and stored there, then the widgets are filled again from
// the model. The model has one current page size and most reads and writes go to it, so the table
// row and the model's selection are kept in step through first_custom + row. update_list()
// rebuilds the table and ends in update_entries(), which fills the fields of the selected row. Two
// refresh flags stop signals raised by this filling from being taken for user input. setup() has
// to run before anything else, since it supplies the model and the locale.
static void init_pagesize_images() {
  // Q_INIT_RESOURCE must not be used inside a namespace, which is why this function stands outside
  // the anonymous one below.
  Q_INIT_RESOURCE(configtool_images);
  Q_INIT_RESOURCE(dialogs_images);
}

namespace {

const char k_widgets[] = "xqvsetup_widgets";
const char k_strings[] = "xqvsetup_strings";
// Ids from here on are custom sizes; lower ids are built in and stay out of the table.
const int k_user_id = 1000;

// A decimal number with up to `decimals` places after "." or ",", the sign in front of
// the whole of it, further places ignored, scaled to whole units of the last place; false
// when the text holds no digit.
bool read_fixed(const QString &text, int decimals, int64_t *value) {
  // Characters outside Latin-1 become "?" here, which simply ends the number. Text after the
  // number is ignored too, so "8.5 in" reads as 8.5.
  const QByteArray b = text.toLatin1();
  const char *p = b.constData();
  while (*p == ' ' || *p == '\t') ++p;
  // The sign is kept apart and applied to the sum at the end; otherwise "-0.5" would lose it, as
  // its whole part is 0.
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  bool digits = false;
  int64_t whole = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    digits = true;
    // Further digits are dropped once the whole part reaches 100000000, so it stays below
    // 1000000000 and the scaling below cannot overflow 64 bits.
    if (whole < 100000000) whole = whole * 10 + (*p - '0');
  }
  int64_t fraction = 0;
  int places = 0;
  if (*p == '.' || *p == ',') {
    for (++p; *p >= '0' && *p <= '9'; ++p) {
      digits = true;
      if (places < decimals) {
        fraction = fraction * 10 + (*p - '0');
        ++places;
      }
    }
  }
  // Missing places are filled with zeros: "8.5" with three decimals gives fraction 5, then 500,
  // and the result is 8 * 1000 + 500 = 8500.
  for (; places < decimals; ++places) fraction *= 10;
  int64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  *value = (whole * scale + fraction) * (negative ? -1 : 1);
  // Text without a digit has still set *value to 0, so callers must look at the result before
  // using it.
  return digits;
}

void set_visible(std::initializer_list<QWidget *> widgets, bool on) {
  for (QWidget *w : widgets) w->setVisible(on);
}

}  // namespace

pagesize_class::pagesize_class(QWidget *parent) : QDialog(parent), ui(new Ui::window_pagesize) {
  init_pagesize_images();
  // setupUi() also connects the on_<widget>_<signal> slots by name, so renaming a widget or such a
  // slot breaks the connection without a compile error.
  ui->setupUi(this);
}

pagesize_class::~pagesize_class() { delete ui; }

// Turns a stored length, in thousandths of an inch, into text with two decimals in the current
// unit: 8500 gives "8.50" in inches and "21.59" in centimetres.
QString pagesize_class::format_length(int value) const {
  int64_t v = value;
  // Unit 1 is centimetres: 8500 * 254 / 100 = 21590 thousandths of a centimetre, rounded by the
  // 50.
  if (g_os->get_unit() == 1) v = (v * 254 + 50) / 100;
  // Rounds to hundredths on the absolute value, because the sign is printed separately and must
  // not appear again in the remainder.
  const int64_t h = v >= 0 ? (v + 5) / 10 : (5 - v) / 10;
  char text[40];
  snprintf(text, sizeof text, "%s%lld.%2.2lld", v < 0 ? "-" : "", static_cast<long long>(h / 100),
           static_cast<long long>(h % 100));
  return QString::fromLatin1(text);
}

// The inverse of format_length(): returns 1 and the length in thousandths of an inch, or 0 with
// *value untouched when the text holds no number.
int pagesize_class::parse_length(const QString &text, int *value) const {
  int64_t v = 0;
  if (!read_fixed(text, 3, &v)) return 0;
  // Adding 127, half of 254, rounds to the nearest: "21.59" is read as 21590, and (2159000 + 127)
  // / 254 gives 8500 again.
  if (g_os->get_unit() == 1) v = (v * 100 + 127) / 254;
  *value = static_cast<int>(v);
  return 1;
}

// Scaling is held in hundredths of a percent, so "98.5" becomes 9850 and "100" becomes 10000.
int pagesize_class::parse_scaling(const QString &text, int *value) {
  int64_t v = 0;
  if (!read_fixed(text, 2, &v)) return 0;
  *value = static_cast<int>(v);
  return 1;
}

// Brings a typed value into the limits the model reports for the item at this moment, so an entry
// out of range is stored as the nearest limit instead of being refused.
void pagesize_class::set_clamped(int item, int value) {
  const int low = prefs->get_item_min(item), high = prefs->get_item_max(item);
  if (value < low) value = low;
  if (value > high) value = high;
  prefs->set_item_value(item, value);
}

// Number of custom sizes. They form the tail of the model's list, so table row r is list index
// first_custom + r. It is 0 when no built-in size was found (first_custom is -1) or nothing
// follows the last one.
int pagesize_class::custom_rows() const {
  const int n = prefs->get_itemval_count(QVI_PAGESIZE);
  return first_custom >= 0 && first_custom < n ? n - first_custom : 0;
}

// Meant to run once per dialog: a second call would connect the width editor again and its slot
// would then run twice for each entry.
int pagesize_class::setup(prefs_class *model, locale_ref *locale) {
  prefs = model;
  loc = locale;
  row = 0;
  // Remembered so that reject() can put the unit back, since the unit buttons change it for the
  // whole program at once.
  unit_at_setup = g_os->get_unit();
  // Must precede the connect below, because a combo box that is not editable has no line edit.
  ui->cb_page_width->setEditable(true);
  // Pressing Enter would otherwise add the typed width to the list of supported ones.
  ui->cb_page_width->setInsertPolicy(QComboBox::NoInsert);
  // The editor inside the combo box is out of reach of the automatic connection by name, so it is
  // connected by hand.
  if (connect(ui->cb_page_width->lineEdit(), SIGNAL(editingFinished()), this, SLOT(my_cb_page_width_editingFinished())))
    qDebug("editingfinished successfully connected");
  else
    qDebug("editingfinished connect failed");
  first_custom = -1;
  // Searches from the end for the last built-in size; the custom ones start right after it. With
  // built-in sizes at indexes 0 to 11, first_custom becomes 12, even if no custom size exists yet.
  for (int i = prefs->get_itemval_count(QVI_PAGESIZE) - 1; i >= 0; --i)
    if (prefs->get_itemval_id(QVI_PAGESIZE, i) < k_user_id) {
      first_custom = i + 1;
      break;
    }
  // No width has been confirmed yet; see check_borderless_width().
  confirmed_width = -1;
  list_refresh = entries_refresh = false;

  locale_select_section(loc, k_widgets);
  // The object names serve as locale keys, so renaming a widget in the form also changes the text
  // that is looked up.
  for (QAbstractButton *b : std::initializer_list<QAbstractButton *>{
           ui->rb_page_normal, ui->rb_page_borderless, ui->rb_page_cd, ui->rb_page_inch, ui->rb_page_cm,
           ui->button_page_help, ui->button_page_ok, ui->button_page_cancel, ui->button_page_add,
           ui->button_page_delete, ui->button_page_duplicate, ui->button_page_defaults})
    locale_set_button_text(loc, b, b->objectName().toLatin1().constData());
  locale_set_groupbox_title(loc, ui->frame_page_info, "label_page_info");
  // the headline has a key of its own ("label_add_printer" is the wizard's "Printer")
  ui->label_page_formats->setText(tr("%1: %2")
                                      .arg(locale_get_text(loc, "label_page_formats", "Custom page sizes", k_widgets))
                                      .arg(QString::fromUtf8(prefs->get_item_strval(QVI_NAME))));
  for (QLabel *l : std::initializer_list<QLabel *>{
           ui->label_page_bottom, ui->label_page_cdmargins, ui->label_page_height, ui->label_page_infocd,
           ui->label_page_inner, ui->label_page_left, ui->label_page_loffset, ui->label_page_margins,
           ui->label_page_name, ui->label_page_offset, ui->label_page_outer, ui->label_page_percent,
           ui->label_page_right, ui->label_page_scaling, ui->label_page_size, ui->label_page_toffset,
           ui->label_page_top, ui->label_page_type, ui->label_page_unit, ui->label_page_width,
           ui->label_page_widthlist, ui->label_page_zoom})
    locale_set_label_text(loc, l, l->objectName().toLatin1().constData());
  // the captions of the limits, in English unless the locale has them
  ui->label_page_infoleft->setText(locale_get_text(
      loc, "label_page_infoleft",
      "<html><head/><body><p>Maximum values<br/>Page width:<br/>Page height:<br/>Print width:<br/><br/>"
      "Minimum margins<br/>top:<br/>left:<br/>right:<br/>bottom:<br/><br/>Scaling:</p></body></html>",
      k_widgets));
  // Fills the table and the fields before the window is measured, so that their contents and the
  // chosen layout count in its size.
  update_list();
  adjustSize();
  resize(minimumSizeHint());
  ui->table_page_list->resizeColumnsToContents();
  setWindowTitle(locale_get_text(loc, "window_page", "Orvantis - Edit custom page sizes", k_widgets));
  return 0;
}

// Rebuilds the table, the list of borderless widths and the unit buttons from the model, then the
// fields. It is called after nearly every change, which also replaces unreadable or clamped input
// with the stored value.
void pagesize_class::update_list() {
  if (list_refresh) return;
  // Emptying and filling the widgets raises selection and slider signals; while this is set their
  // slots return without touching row or the model.
  list_refresh = true;
  const int n = prefs->get_itemval_count(QVI_PAGESIZE);
  QTableWidget *t = ui->table_page_list;
  t->setRowCount(0);
  t->setColumnCount(3);
  t->setHorizontalHeaderLabels({locale_get_text(loc, "label_page_name", "Name", k_widgets),
                                locale_get_text(loc, "label_page_size", "Size", k_widgets),
                                locale_get_text(loc, "label_page_type", "Type", k_widgets)});
  t->horizontalHeader()->setStretchLastSection(true);
  t->horizontalHeader()->show();
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  for (int i = 0; i < n; ++i) {
    const int id = prefs->get_itemval_id(QVI_PAGESIZE, i);
    if (id < k_user_id) continue;
    // Makes this size the current one so that the reads below refer to it. The loop therefore
    // moves the model's selection, which is put back on the selected row afterwards.
    prefs->set_item_id(QVI_PAGESIZE, id);
    const QString name = QString::fromUtf8(prefs->get_item_text(QVI_PAGESIZE));
    QString size = format_length(prefs->get_item_value(QVI_PAGEWIDTH)) + "x" +
                   format_length(prefs->get_item_value(QVI_PAGEHEIGHT));
    QString kind;
    switch (prefs->get_item_value(QVI_PAGETYPE)) {
      case 1: kind = locale_get_text(loc, "rb_page_borderless", "borderless", k_widgets); break;
      case 2:
        kind = locale_get_text(loc, "rb_page_cd", "CD", k_widgets);
        // A CD shows its inner and outer diameter in place of width and height, for example
        // "4.00-11.80" in centimetres.
        size = format_length(prefs->get_item_value(QVI_CDINNER)) + "-" + format_length(prefs->get_item_value(QVI_CDOUTER));
        break;
      default: kind = locale_get_text(loc, "rb_page_normal", "normal", k_widgets); break;
    }
    const int r = t->rowCount();
    t->insertRow(r);
    t->setItem(r, 0, new QTableWidgetItem(name));
    t->setItem(r, 1, new QTableWidgetItem(size));
    t->setItem(r, 2, new QTableWidgetItem(kind));
    qDebug("page %s id %d size %s", name.toUtf8().constData(), id, size.toUtf8().constData());
  }
  // the names and sizes stay readable as they change
  t->resizeColumnsToContents();
  if (first_custom != -1) {
    if (t->rowCount() > 0) {
      // A row left beyond the end, as after a deletion, moves to the last one, and a negative row
      // moves to the first.
      if (row < 0 || row >= t->rowCount()) row = row < 0 ? 0 : t->rowCount() - 1;
      t->setCurrentCell(row, 0);
      t->selectRow(row);
      prefs->set_item_value(QVI_PAGESIZE, first_custom + row);
    } else {
      // With no custom size left, the model is set to list index 0, whose values the disabled
      // fields then show.
      prefs->set_item_value(QVI_PAGESIZE, 0);
    }
  }
  ui->cb_page_width->clear();
  for (int j = 0; j < prefs->get_itemval_count(QVI_BORDERLESSWIDTH); ++j) {
    const int width = prefs->get_itemval_id(QVI_BORDERLESSWIDTH, j);
    // The text follows the current unit while the item data keeps the width in thousandths of an
    // inch.
    ui->cb_page_width->addItem(format_length(width), width);
  }
  if (g_os->get_unit() == 1) ui->rb_page_cm->setChecked(true);
  else ui->rb_page_inch->setChecked(true);
  // The slider counts in steps of half a percent: 200 * 50 = 10000 is 100 percent and 210 * 50 =
  // 10500 is 105 percent. Setting the range can move the slider, so it happens while list_refresh
  // is still set.
  ui->slide_page_zoom->setRange(200, 210);
  list_refresh = false;
  update_entries();
}

// Shows the widgets that belong to one border type: 1 borderless, 2 CD, anything else normal.
// Every branch both shows and hides, as the widgets still stand as the previous type left them.
// Checking a radio button here raises no clicked signal, so the model is not written.
void pagesize_class::show_layout(int border_type) {
  Ui::window_pagesize *f = ui;
  const std::initializer_list<QWidget *> cd = {f->label_page_cdmargins, f->entry_page_inner, f->label_page_inner,
                                               f->entry_page_outer, f->label_page_outer};
  const std::initializer_list<QWidget *> scaling = {f->entry_page_scaling, f->label_page_scaling, f->label_page_percent};
  if (border_type == 1) {
    f->rb_page_borderless->setChecked(true);
    set_visible({f->cb_page_width, f->label_page_widthlist, f->frame_page_size, f->slide_page_zoom, f->label_page_zoom,
                 f->label_page_infoleft},
                true);
    set_visible(scaling, true);
    set_visible({f->label_page_infocd, f->entry_page_width, f->label_page_width, f->frame_page_margins}, false);
    set_visible(cd, false);
  } else if (border_type == 2) {
    f->rb_page_cd->setChecked(true);
    set_visible(cd, true);
    set_visible({f->label_page_infocd}, true);
    set_visible({f->label_page_infoleft, f->frame_page_size, f->frame_page_margins, f->slide_page_zoom, f->label_page_zoom},
                false);
    set_visible(scaling, false);
  } else {
    f->rb_page_normal->setChecked(true);
    set_visible({f->cb_page_width, f->label_page_widthlist, f->label_page_infocd, f->slide_page_zoom, f->label_page_zoom},
                false);
    set_visible(cd, false);
    set_visible({f->entry_page_width, f->label_page_width, f->frame_page_size, f->frame_page_margins,
                 f->label_page_infoleft},
                true);
    set_visible(scaling, true);
  }
}

// Selects the size of the current row in the model and copies its values into the fields. Unlike
// update_list() it leaves the table alone.
void pagesize_class::update_entries() {
  if (entries_refresh) return;
  // Guards mainly against the slider: a scaling of 10020 sets it to 200, and without the flag its
  // slot would write 200 * 50 = 10000 back over the exact value.
  entries_refresh = true;
  Ui::window_pagesize *f = ui;
  f->rb_page_borderless->setEnabled(prefs->get_item_value(QVI_BORDERLESSWIDTHS) != 0);
  f->rb_page_cd->setEnabled(prefs->get_item_value(QVI_CDCAPABLE) != 0);
  int border = 0;
  if (custom_rows() > 0) {
    if (row < 0) row = 0;
    // From here on edits, renaming and deletion act on this size, so row must be right before this
    // function is called.
    prefs->set_item_value(QVI_PAGESIZE, first_custom + row);
    border = prefs->get_item_value(QVI_PAGETYPE);
    const int kind = prefs->get_item_value(QVI_PAGECUSTOM);
    f->frame_page_entries->setEnabled(true);
    f->button_page_duplicate->setEnabled(true);
    // A size of kind 3 can be duplicated and its other fields edited, but it cannot be deleted or
    // renamed, and its type is fixed.
    f->button_page_delete->setEnabled(kind != 3);
    f->entry_page_name->setEnabled(kind != 3);
    f->rb_page_normal->setEnabled(kind != 3);
    // Must follow the capability checks above, which may just have enabled these two buttons.
    if (kind == 3) {
      f->rb_page_borderless->setEnabled(false);
      f->rb_page_cd->setEnabled(false);
    }
    show_layout(border == 1 || border == 2 ? border : 0);
  } else {
    f->frame_page_entries->setEnabled(false);
    f->button_page_delete->setEnabled(false);
    f->button_page_duplicate->setEnabled(false);
    show_layout(0);
  }
  const int width = prefs->get_item_value(QVI_PAGEWIDTH);
  f->entry_page_name->setText(QString::fromUtf8(prefs->get_item_text(QVI_PAGESIZE)));
  f->entry_page_width->setText(format_length(width));
  f->cb_page_width->setEditText(format_length(width));
  f->entry_page_height->setText(format_length(prefs->get_item_value(QVI_PAGEHEIGHT)));
  f->entry_page_left->setText(format_length(prefs->get_item_value(QVI_MARGINLEFT)));
  f->entry_page_right->setText(format_length(prefs->get_item_value(QVI_MARGINRIGHT)));
  f->entry_page_top->setText(format_length(prefs->get_item_value(QVI_MARGINTOP)));
  f->entry_page_bottom->setText(format_length(prefs->get_item_value(QVI_MARGINBOTTOM)));
  f->entry_page_loffset->setText(format_length(prefs->get_item_value(QVI_PAGEOFFSET_X)));
  f->entry_page_toffset->setText(format_length(prefs->get_item_value(QVI_PAGEOFFSET_Y)));
  const int scaling = prefs->get_item_value(QVI_PAGESCALE_X);
  char text[32];
  snprintf(text, sizeof text, "%d.%2.2d", scaling / 100, scaling % 100);
  f->entry_page_scaling->setText(QString::fromLatin1(text));
  f->entry_page_inner->setText(format_length(prefs->get_item_value(QVI_CDINNER)));
  f->entry_page_outer->setText(format_length(prefs->get_item_value(QVI_CDOUTER)));
  // Rounds to the nearest half percent: 10130 gives 203. Values outside 200 to 210 leave the
  // slider at its end, while the text field still shows the exact scaling.
  f->slide_page_zoom->setValue((scaling + 25) / 50);
  // One line for each line of the caption beside it; the empty strings stand next to headings and
  // gaps, so adding or removing a line in one needs the same in the other.
  QStringList lines;
  if (border == 2) {
    lines << "" << format_length(width) << format_length(prefs->get_item_value(QVI_PAGEHEIGHT))
          << format_length(prefs->get_item_value(QVI_MARGINLEFT)) << "" << "" << ""
          << format_length(prefs->get_item_min(QVI_CDINNER)) << format_length(prefs->get_item_max(QVI_CDOUTER));
  } else {
    const int max_width = prefs->get_item_max(QVI_PAGEWIDTH);
    lines << "" << format_length(max_width) << format_length(prefs->get_item_max(QVI_PAGEHEIGHT))
          << format_length(max_width - prefs->get_item_min(QVI_MARGINLEFT) - prefs->get_item_min(QVI_MARGINRIGHT))
          << "" << "" << format_length(prefs->get_item_min(QVI_MARGINTOP))
          << format_length(prefs->get_item_min(QVI_MARGINLEFT)) << format_length(prefs->get_item_min(QVI_MARGINRIGHT))
          << format_length(prefs->get_item_min(QVI_MARGINBOTTOM)) << "" << "10...1000";
  }
  f->label_page_inforight->setText(lines.join('\n'));
  entries_refresh = false;
}

void pagesize_class::on_table_page_list_currentCellChanged(int current_row, int, int previous_row, int) {
  // the refill places the current row itself
  if (current_row < 0 || list_refresh) return;
  qDebug("custom page size entry %d => %d", previous_row, current_row);
  // row moves first, because update_entries() uses it to choose the model's current size.
  row = current_row;
  update_entries();
}

// Common end of the length fields: parse, clamp, store in the current size, refresh everything. A
// null entry only leaves out the log line.
void pagesize_class::length_entered(const char *entry, int item, const QString &text) {
  if (entry) qDebug("%s set to %s", entry, text.toUtf8().constData());
  int value = 0;
  // an unreadable length leaves the value as it was
  if (parse_length(text, &value)) set_clamped(item, value);
  // Runs for unreadable text as well, which puts the old value back into the field.
  update_list();
}

void pagesize_class::on_entry_page_name_editingFinished() {
  const QByteArray name = ui->entry_page_name->text().toUtf8();
  qDebug("on_entry_page_name_editingFinished: name set to %s", name.constData());
  prefs->set_item_strval(QVI_PAGESIZE, name.constData());
  update_list();
}

void pagesize_class::on_entry_page_width_editingFinished() {
  qDebug("width set to %s", ui->entry_page_width->text().toUtf8().constData());
  // A borderless page takes its width from the combo box, so this field, hidden in that layout,
  // must not overwrite it.
  if (prefs->get_item_value(QVI_PAGETYPE) == 1) return;
  length_entered(nullptr, QVI_PAGEWIDTH, ui->entry_page_width->text());
}

void pagesize_class::on_entry_page_height_editingFinished() {
  length_entered("height", QVI_PAGEHEIGHT, ui->entry_page_height->text());
}
void pagesize_class::on_entry_page_left_editingFinished() { length_entered(nullptr, QVI_MARGINLEFT, ui->entry_page_left->text()); }
void pagesize_class::on_entry_page_right_editingFinished() {
  length_entered(nullptr, QVI_MARGINRIGHT, ui->entry_page_right->text());
}
void pagesize_class::on_entry_page_top_editingFinished() { length_entered(nullptr, QVI_MARGINTOP, ui->entry_page_top->text()); }
void pagesize_class::on_entry_page_bottom_editingFinished() {
  length_entered(nullptr, QVI_MARGINBOTTOM, ui->entry_page_bottom->text());
}
void pagesize_class::on_entry_page_inner_editingFinished() { length_entered(nullptr, QVI_CDINNER, ui->entry_page_inner->text()); }
void pagesize_class::on_entry_page_outer_editingFinished() { length_entered(nullptr, QVI_CDOUTER, ui->entry_page_outer->text()); }
void pagesize_class::on_entry_page_loffset_editingFinished() {
  length_entered(nullptr, QVI_PAGEOFFSET_X, ui->entry_page_loffset->text());
}
void pagesize_class::on_entry_page_toffset_editingFinished() {
  length_entered(nullptr, QVI_PAGEOFFSET_Y, ui->entry_page_toffset->text());
}

void pagesize_class::on_entry_page_scaling_editingFinished() {
  int value = 0;
  // "98.5" is stored as 9850 if the limits allow it; the slider follows through the refresh.
  if (parse_scaling(ui->entry_page_scaling->text(), &value)) set_clamped(QVI_PAGESCALE_X, value);
  update_list();
}

void pagesize_class::my_cb_page_width_editingFinished() {
  if (list_refresh || entries_refresh) return;
  const QString text = ui->cb_page_width->currentText();
  qDebug("borderless width set to %s", text.toUtf8().constData());
  if (prefs->get_item_value(QVI_PAGETYPE) == 1) {
    int value = 0;
    // Leaving the field with the stored width unchanged asks nothing.
    if (parse_length(text, &value) && value != prefs->get_item_value(QVI_PAGEWIDTH)) {
      // Stored before the check, which reads the width back from the model and so judges the
      // clamped value.
      set_clamped(QVI_PAGEWIDTH, value);
      check_borderless_width(true);
    }
  }
  update_list();
}

// Compares a borderless width with the supported ones. Returns 1 only when it is unsupported and
// ask is false; with ask set, the user decides and the result is 0. A width already confirmed in
// this dialog is not questioned again, but only the latest confirmation is remembered.
int pagesize_class::check_borderless_width(bool ask) {
  const int width = prefs->get_item_value(QVI_PAGEWIDTH);
  if (prefs->get_item_value(QVI_PAGETYPE) != 1 || width == confirmed_width) return 0;
  int nearest = -1, distance = 0;
  for (int j = 0; j < prefs->get_itemval_count(QVI_BORDERLESSWIDTH); ++j) {
    const int w = prefs->get_itemval_id(QVI_BORDERLESSWIDTH, j);
    const int d = w > width ? w - width : width - w;
    // Less than a tenth of an inch away counts as supported, which also absorbs the rounding of
    // the display: 8268 is shown as "8.27" and read back as 8270.
    if (d < 100) return 0;
    // Keeps the closest width so far, the earlier one on a tie. With 4000 and 8500 supported, a
    // typed 6000 is 2000 and 2500 away, so Cancel sets 4000.
    if (nearest < 0 || d < distance) {
      nearest = w;
      distance = d;
    }
  }
  if (!ask) return 1;
  const QString text = locale_get_text(
      loc, "message_borderlesswidth",
      "Only certain widths are supported for borderless printing.\nEntering an unsupported width may cause problems:\n"
      "- printout not borderless\n- stains on back of paper",
      k_strings);
  if (config_message(this, text, MB_OKCANCEL | MB_ICONWARNING) == IDOK) confirmed_width = width;
  // without a supported width to snap to, the width stays as typed
  else if (nearest >= 0) set_clamped(QVI_PAGEWIDTH, nearest);
  return 0;
}

void pagesize_class::say_list_full() {
  config_message(this,
                 locale_get_text(loc, "message_pagesizes_full",
                                 "The printer already has 80 page sizes: no further one can be added.", k_strings),
                 MB_OK | MB_ICONINFORMATION);
}

void pagesize_class::on_button_page_add_clicked() {
  // an entry still being edited finishes first
  ui->button_page_add->setFocus();
  if (prefs->add_custom_pagesize() != 0) {
    say_list_full();
    return;
  }
  // The name goes to the model's current size, so this relies on add_custom_pagesize() having
  // selected the new one.
  prefs->set_item_strval(QVI_PAGESIZE, locale_get_text(loc, "string_newpagesize", "new format", k_strings).toUtf8().constData());
  // The new size is the last in the list, hence the last row; update_list() then selects it.
  row = custom_rows() - 1;
  update_list();
}

void pagesize_class::on_button_page_duplicate_clicked() {
  // Kept because row is about to move to the copy. The new size is appended, so the source's row
  // number stays valid.
  const int from = row;
  if (prefs->add_custom_pagesize() != 0) {
    say_list_full();
    return;
  }
  row = custom_rows() - 1;
  copy_pagesize(from, row);
  update_list();
}

void pagesize_class::copy_pagesize(int from, int to) {
  // the border type first: setting it adjusts the size, and the copied values stand after it
  static const int items[] = {QVI_PAGETYPE,    QVI_PAGEWIDTH,    QVI_PAGEHEIGHT,   QVI_MARGINLEFT, QVI_MARGINRIGHT,
                              QVI_MARGINTOP,   QVI_MARGINBOTTOM, QVI_PAGEOFFSET_X, QVI_PAGEOFFSET_Y, QVI_PAGESCALE_X,
                              QVI_PAGESCALE_Y, QVI_CDINNER,      QVI_CDOUTER};
  int values[sizeof items / sizeof items[0]];
  // The model reads and writes only its current size, so all source values are collected before
  // the selection moves to the target.
  prefs->set_item_value(QVI_PAGESIZE, first_custom + from);
  // A copy of its own, so the name does not depend on the model's text after the selection
  // changes.
  const QByteArray name = QByteArray(prefs->get_item_text(QVI_PAGESIZE));
  for (size_t i = 0; i < sizeof items / sizeof items[0]; ++i) values[i] = prefs->get_item_value(items[i]);
  prefs->set_item_value(QVI_PAGESIZE, first_custom + to);
  prefs->set_item_strval(QVI_PAGESIZE, name.constData());
  // Writes in the order of the table above and leaves the target selected.
  for (size_t i = 0; i < sizeof items / sizeof items[0]; ++i) prefs->set_item_value(items[i], values[i]);
}

void pagesize_class::on_button_page_delete_clicked() {
  // Deletes the model's current size, which the refresh functions keep equal to the selected row.
  prefs->delete_custom_pagesize();
  const int rows = custom_rows();
  // Deleting the last of three rows moves row from 2 to 1; deleting an earlier one keeps row, now
  // showing the next size. With none left row becomes -1, which update_list() accepts.
  if (row > rows - 1) row = rows - 1;
  update_list();
}

void pagesize_class::on_button_page_defaults_clicked() {
  const int edited = prefs->get_item_value(QVI_PAGESIZE);
  // The default margins are the minimum margins reported while list index 0 is selected, so the
  // edited size is set aside while they are read.
  prefs->set_item_value(QVI_PAGESIZE, 0);
  const int left = prefs->get_item_min(QVI_MARGINLEFT), right = prefs->get_item_min(QVI_MARGINRIGHT);
  const int top = prefs->get_item_min(QVI_MARGINTOP), bottom = prefs->get_item_min(QVI_MARGINBOTTOM);
  // Must come before the writes, which would otherwise change the size at index 0.
  prefs->set_item_value(QVI_PAGESIZE, edited);
  prefs->set_item_value(QVI_MARGINLEFT, left);
  prefs->set_item_value(QVI_MARGINRIGHT, right);
  prefs->set_item_value(QVI_MARGINTOP, top);
  prefs->set_item_value(QVI_MARGINBOTTOM, bottom);
  prefs->set_item_value(QVI_PAGEOFFSET_X, 0);
  prefs->set_item_value(QVI_PAGEOFFSET_Y, 0);
  // 10000 is 100.00 percent.
  prefs->set_item_value(QVI_PAGESCALE_X, 10000);
  // the model adjusts a borderless or CD page again
  prefs->set_item_value(QVI_PAGETYPE, prefs->get_item_value(QVI_PAGETYPE));
  // 1575 and 4646 thousandths of an inch are 4.00 and 11.80 centimetres. They are set after the
  // type, so its adjustment cannot replace them.
  prefs->set_item_value(QVI_CDINNER, 1575);
  prefs->set_item_value(QVI_CDOUTER, 4646);
  update_entries();
}

void pagesize_class::on_button_page_help_clicked() {
  qDebug("opening help topic %d", 18);
  g_os->show_manual(18);
}

void pagesize_class::on_rb_page_normal_clicked() {
  prefs->set_item_value(QVI_PAGETYPE, 0);
  update_list();
}

void pagesize_class::on_rb_page_borderless_clicked() {
  prefs->set_item_value(QVI_PAGETYPE, 1);
  // Needs the type set first, as the check returns at once for any other type.
  check_borderless_width(true);
  update_list();
}

void pagesize_class::on_rb_page_cd_clicked() {
  prefs->set_item_value(QVI_PAGETYPE, 2);
  update_list();
}

void pagesize_class::on_rb_page_cm_clicked() {
  // Only the display changes: stored lengths stay in thousandths of an inch and are formatted anew
  // by the refresh.
  g_os->set_unit(1);
  update_list();
}

void pagesize_class::on_rb_page_inch_clicked() {
  g_os->set_unit(0);
  update_list();
}

void pagesize_class::on_slide_page_zoom_valueChanged(int value) {
  if (list_refresh || entries_refresh) return;
  // A slider value of 203 stores 10150, or 101.50 percent. The refresh computes 203 from it again,
  // so the slider does not move and no second signal follows.
  prefs->set_item_value(QVI_PAGESCALE_X, value * 50);
  update_entries();
}

void pagesize_class::on_button_page_ok_clicked() {
  // the unit goes into the system settings; a failed write is in the log
  g_os->write_system_config();
  qDebug("on_button_page_ok_clicked");
  accept();
}

void pagesize_class::on_button_page_cancel_clicked() { reject(); }

// Also reached by Escape and by closing the window, not just by the Cancel button. Only the unit
// is put back here; page sizes already written to the model are not touched.
void pagesize_class::reject() {
  // a cancelled dialog leaves the unit as it found it
  g_os->set_unit(static_cast<int16_t>(unit_at_setup));
  QDialog::reject();
}
