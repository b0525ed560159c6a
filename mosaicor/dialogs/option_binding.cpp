// The binding tables, the control shim and the binding of the print-settings dialog's
// controls to the configuration model's items.
#include "mosaicor/dialogs/option_binding.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <cmath>
#include <new>

#include "core/config/prefs.h"
#include "mosaicor/dialogs/settings_dialog.h"

// The null keyword is what ends a walk over combo_table.
#define ROW_END {0, 0, nullptr, 0, nullptr}

// Each row ties a group bit, a model item, a keyword, a control number and a widget name together.
// The row's position is also its index in the state's combo and combo_value arrays and is what the
// COMBO_ constants name, so a row can't be moved or inserted without them. The control number is
// stored as the widget's tag, and combo_activated finds the row again by it, so it must be unique
// within the table.
const combo_row combo_table[COMBO_ROWS + 1] = {
    {1, 39, "CartridgeType", 4507, "comboCartridge"},
    {1, 41, "MediaType", 4501, "comboMediatype"},
    {1, 42, "Resolution", 4502, "comboQuality"},
    {2, 99, "*kalmIntent", 4504, "comboIntent"},
    {2, 38, "*kalmColorModel", 4505, "comboColormode"},
    {2, 73, "*kalmDithering", 4506, "comboDithering"},
    {2, 95, "*kalmColorspace", 4503, "comboColorspace"},
    {2, 96, "*kalmCMYKspace", 4508, "comboCMYKspace"},
    {64, 257, "*kalmScreenInkDropsize", 4529, "comboDropsize"},
    {64, 72, "*kalmRollWidth", 4510, "comboRollWidth"},
    {64, 185, "*kalm0", 4600, "comboOpt0"},
    {64, 186, "*kalm1", 4601, "comboOpt1"},
    {64, 187, "*kalm2", 4602, "comboOpt2"},
    {64, 188, "*kalm3", 4603, "comboOpt3"},
    {64, 189, "*kalm4", 4604, "comboOpt4"},
    {64, 190, "*kalm5", 4605, "comboOpt5"},
    {64, 191, "*kalm6", 4606, "comboOpt6"},
    {64, 192, "*kalm7", 4607, "comboOpt7"},
    {64, 193, "*kalm8", 4608, "comboOpt8"},
    {64, 194, "*kalm9", 4609, "comboOpt9"},
    {64, 195, "*kalm10", 4610, "comboOpt10"},
    {64, 196, "*kalm11", 4611, "comboOpt11"},
    {64, 197, "*kalm12", 4612, "comboOpt12"},
    {64, 198, "*kalm13", 4613, "comboOpt13"},
    {64, 199, "*kalm14", 4614, "comboOpt14"},
    {64, 200, "*kalm15", 4615, "comboOpt15"},
    {64, 201, "*kalm16", 4616, "comboOpt16"},
    {64, 202, "*kalm17", 4617, "comboOpt17"},
    {64, 203, "*kalm18", 4618, "comboOpt18"},
    {64, 204, "*kalm19", 4619, "comboOpt19"},
    {64, 205, "*kalm20", 4620, "comboOpt20"},
    {128, 221, "*kalmScreenHalftone", 4552, "comboScreenHalftone"},
    {128, 234, "*kalmScreenShape", 4528, "comboScreenShape"},
    {256, 266, "*kalmDTFMaskMode", 4559, "comboDTFMaskMode"},
    {1, 61, "*kalmFeed", 4651, "not implemented"},
    {1, 63, "*kalmTray", 4652, "not implemented"},
    {1, 64, "*kalmDuplex", 4653, "not implemented"},
    ROW_END,
};

// After the range come two pairs: offset and step turn a position into the model value, base and
// scale turn it into the number on the label. The row of scrollReflight at position 3 stores 5000
// + 3 * 500 = 6500 and shows 50 + 3 * 5 as "D65". The flag before the format halves label steps
// below zero. The first number must equal the row's position, and the walks go by SLIDER_ROWS, not
// by the end row.
const slider_row slider_table[SLIDER_ROWS + 1] = {
    {0, 1, 76, "kalmBrightness", "scrollBrightness", -10, 10, 0, 5, 100, 10, 1, "%d%%"},
    {1, 1, 77, "kalmContrast", "scrollContrast", -10, 10, 0, 5, 100, 10, 1, "%d%%"},
    {2, 2, 102, "kalmRefLight", "scrollReflight", 0, 6, 5000, 500, 50, 5, 0, "D%d"},
    {3, 2, 81, "kalmGamut", "scrollGamut", -5, 5, 0, 10, 100, 20, 1, "%d%%"},
    {4, 2, 79, "kalmShadows", "scrollShadows", -5, 5, 0, 10, 100, 20, 1, "%d%%"},
    {5, 2, 100, "kalmGreyToneA", "scrollGreytoneA", -10, 10, 0, 5, 0, 5, 0, "%+d"},
    {6, 2, 101, "kalmGreyToneB", "scrollGreytoneB", -10, 10, 0, 5, 0, 5, 0, "%+d"},
    {7, 16, 93, "kalmUCR", "scrollUCR", -5, 5, 0, 10, 50, 10, 0, "%d%%"},
    {8, 16, 91, "kalmBrightC", "scrollBrightC", -5, 5, 0, 10, 50, 10, 0, "%d%%"},
    {9, 16, 92, "kalmBrightM", "scrollBrightM", -5, 5, 0, 10, 50, 10, 0, "%d%%"},
    {10, 16, 94, "kalmTAC", "scrollTAC", -5, 5, 0, 10, 300, 20, 0, "%d%%"},
    {11, 1, 78, "kalmIntensity", "scrollIntensity", -10, 10, 0, 5, 100, 10, 1, "%d%%"},
    {12, 16, 90, "kalmInklimitK", "scrollInklimitK", -5, 5, 0, 10, 100, 20, 1, "%d%%"},
    {13, 16, 89, "kalmInklimitC", "scrollInklimitC", -5, 5, 0, 10, 100, 20, 1, "%d%%"},
    {14, 16, 88, "kalmInklimitM", "scrollInklimitM", -5, 5, 0, 10, 100, 20, 1, "%d%%"},
    {15, 16, 87, "kalmInklimitY", "scrollInklimitY", -5, 5, 0, 10, 100, 20, 1, "%d%%"},
    {16, 4, 85, "kalmAdjustK", "scrollAdjustK", -10, 10, 0, 5, 0, 5, 0, "%d%%"},
    {17, 4, 84, "kalmAdjustC", "scrollAdjustC", -10, 10, 0, 5, 0, 5, 0, "%d%%"},
    {18, 4, 83, "kalmAdjustM", "scrollAdjustM", -10, 10, 0, 5, 0, 5, 0, "%d%%"},
    {19, 4, 82, "kalmAdjustY", "scrollAdjustY", -10, 10, 0, 5, 0, 5, 0, "%d%%"},
    {20, 4, 223, "kalmScreenInksaturation", "scrollScreenSaturation", -10, 10, 200, 20, 200, 20, 1, "%d%%"},
    {21, 256, 262, "kalmDTFWhiteIntensity", "scrollWhiteIntensity", 0, 10, 50, 10, 50, 10, 0, "%d%%"},
    {22, 256, 263, "kalmDTFBlackIntensity", "scrollWhiteIntensityDark", 0, 8, 20, 10, 20, 10, 0, "%d%%"},
    {23, 256, 265, "kalmDTFThreshold", "scrollDTFThreshold", 0, 30, 225, 1, 225, 1, 0, "%d"},
    {24, 256, 264, "kalmDTFChoke", "scrollDTFChoke", -20, 20, 0, 1, 0, 1, 0, "%d"},
    {25, 1, 47, "kalmBorderlessExpand", "scrollBorderless", 0, 4, 0, 1, 0, 1, 0, "%d%%"},
    {-1, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr},
};

// An item of -1 means that the row has no model item of its own, and a null widget that it is
// never bound to a window. A null keyword ends the table; an empty one does not, so the rows with
// "" are still visited. The twelve channel rows from CHECK_MULTIBLACK0 and from CHECK_DTF0, and
// the four from CHECK_PRESET0, are addressed as first row plus offset and must stay together and
// in order.
const check_row check_table[CHECK_ROWS + 1] = {
    {8, "kalmNoPrint", -1, nullptr, 4705},
    {4, "kalmColorGamma", -1, nullptr, 4707},
    {1, "kalmPreview", -1, "checkPreview", 4706},
    {1, "kalmMirror", 68, "checkMirror", 4760},
    {1, "kalmCollateCopies", 67, "checkCollate", 4761},
    {128, "kalmScreenmode", 220, "checkScreenMode", 4710},
    {128, "kalmMultiBlack", 222, "checkMultiBlack", 4711},
    {128, "kalmMultiBlack0", 241, "checkMb0", 4720},
    {128, "kalmMultiBlack1", 242, "checkMb1", 4721},
    {128, "kalmMultiBlack2", 243, "checkMb2", 4722},
    {128, "kalmMultiBlack3", 244, "checkMb3", 4723},
    {128, "kalmMultiBlack4", 245, "checkMb4", 4724},
    {128, "kalmMultiBlack5", 246, "checkMb5", 4725},
    {128, "kalmMultiBlack6", 247, "checkMb6", 4726},
    {128, "kalmMultiBlack7", 248, "checkMb7", 4727},
    {128, "kalmMultiBlack8", 249, "checkMb8", 4728},
    {128, "kalmMultiBlack9", 250, "checkMb9", 4729},
    {128, "kalmMultiBlack10", 251, "checkMb10", 4730},
    {128, "kalmMultiBlack11", 252, "checkMb11", 4731},
    {128, "kalmScreenHalftonePreset", -1, "checkSK", 4732},
    {128, "", -1, "checkSC", 4733},
    {128, "", -1, "checkSM", 4734},
    {128, "", -1, "checkSY", 4735},
    {256, "kalmDTFCartridge0", 269, "checkDTF0", 4740},
    {256, "kalmDTFCartridge1", 270, "checkDTF1", 4741},
    {256, "kalmDTFCartridge2", 271, "checkDTF2", 4742},
    {256, "kalmDTFCartridge3", 272, "checkDTF3", 4743},
    {256, "kalmDTFCartridge4", 273, "checkDTF4", 4744},
    {256, "kalmDTFCartridge5", 274, "checkDTF5", 4745},
    {256, "kalmDTFCartridge6", 275, "checkDTF6", 4746},
    {256, "kalmDTFCartridge7", 276, "checkDTF7", 4747},
    {256, "kalmDTFCartridge8", 277, "checkDTF8", 4748},
    {256, "kalmDTFCartridge9", 278, "checkDTF9", 4749},
    {256, "kalmDTFCartridge10", 279, "checkDTF10", 4750},
    {256, "kalmDTFCartridge11", 280, "checkDTF11", 4751},
    {256, "kalmDTFWhiteOnTop", 267, "checkDTF_WhiteOnTop", 4752},
    {64, "kalmAutorotate", 71, "checkAutorotate", 4762},
    {0, nullptr, 0, nullptr, 0},
};

// The last number is the divisor between the integer the model holds and the value the box shows:
// with 1000, an item value of 45000 appears as 45. State and model both keep the undivided
// integer.
const spin_row spin_table[SPIN_ROWS + 1] = {
    {128, "kalmScreenLPI", 226, "spinLPIK", 4800, 1000},
    {128, "kalmScreenLPICyan", 227, "spinLPIC", 4801, 1000},
    {128, "kalmScreenLPIMagenta", 228, "spinLPIM", 4802, 1000},
    {128, "kalmScreenLPIYellow", 229, "spinLPIY", 4803, 1000},
    {128, "kalmScreenAngle", 230, "spinAngleK", 4804, 1000},
    {128, "kalmScreenAngleCyan", 231, "spinAngleC", 4805, 1000},
    {128, "kalmScreenAngleMagenta", 232, "spinAngleM", 4806, 1000},
    {128, "kalmScreenAngleYellow", 233, "spinAngleY", 4807, 1000},
    {1, "kalmCopies", 66, "notimpl", 4810, 1},
    {64, "kalmHeightCorrection", 218, "spinHeightCorrection", 4811, 100},
    {64, "kalmWidthCorrection", 217, "spinWidthCorrection", 4812, 100},
    {0, nullptr, 0, nullptr, 0, 0},
};

// Looked up by id, since short names repeat: "G" stands for both id 1 and id 11. The end is marked
// by the empty short name, because the end row's id 0 is also that of the first ink.
const ink_color_row ink_color_table[INK_COLOR_ROWS + 1] = {
    {0, "R", "red", "Red"},
    {1, "G", "green", "Green"},
    {2, "BLU", "blue", "Blue"},
    {3, "W", "white", "White"},
    {4, "BK", "black", "Black"},
    {5, "C", "cyan", "Cyan"},
    {6, "M", "magenta", "Magenta"},
    {7, "Y", "yellow", "Yellow"},
    {8, "C2", "cyan2", "Light Cyan"},
    {9, "M2", "magenta2", "Light Magenta"},
    {10, "Y2", "yellow", "Light Yellow"},
    {11, "G", "grey", "Grey"},
    {12, "G2", "grey2", "Light Grey"},
    {13, "G3", "grey3", "Very Light Grey"},
    {14, "O", "orange", "Orange"},
    {15, "E", "empty", "Empty"},
    {16, "CR", "white", "Chroma"},
    {17, "BL2", "blue2", "Light Blue"},
    {18, "PB", "black", "Photo Black"},
    {19, "MK", "black", "Matte Black"},
    {32767, "X", "xxx", "Last Color"},
    {0, "", nullptr, nullptr},
};

// ---- control shim

int get_control_by_name(QWidget *window, const char *name, QWidget **control)
{
    // The search covers nested children too. The output is written on failure as well, as null, so
    // a caller that ignores the result still holds a defined pointer, and the helpers below accept
    // null.
    QWidget *found = window && name ? window->findChild<QWidget *>(QString::fromLatin1(name)) : nullptr;
    *control = found;
    return found ? 0 : -1;
}

void set_control_tag(QWidget *control, intptr_t tag)
{
    // The tag is a dynamic property holding a pointer-sized value, so it can carry a control
    // number, a row index or, for sliders, the address of their label.
    if (control)
        control->setProperty("Tag", QVariant::fromValue(reinterpret_cast<void *>(tag)));
}

intptr_t get_control_tag(QObject *control)
{
    if (!control)
        return 0;
    const QVariant v = control->property("Tag");
    // A control without a tag reads as 0, the same as one tagged 0. That is why control numbers
    // start above 0, while the label of slider row 0 can still be read correctly.
    return v.canConvert<void *>() ? reinterpret_cast<intptr_t>(v.value<void *>()) : 0;
}

int combo_count(QWidget *control)
{
    auto *c = qobject_cast<QComboBox *>(control);
    return c ? c->count() : 0;
}

void combo_clear(QWidget *control)
{
    if (auto *c = qobject_cast<QComboBox *>(control))
        c->clear();
}

void combo_append(QWidget *control, const char *utf8_text, int data)
{
    auto *c = qobject_cast<QComboBox *>(control);
    if (!c)
        return;
    c->addItem(QString::fromUtf8(utf8_text ? utf8_text : ""), data);
    // A negative id marks a choice that is listed but can't be picked: an entry with id -7 is
    // added greyed out and keeps -7 as its data.
    if (data < 0)
        if (auto *model = qobject_cast<QStandardItemModel *>(c->model()))
            model->item(c->count() - 1)->setEnabled(false);
}

int combo_current_data(QWidget *control)
{
    auto *c = qobject_cast<QComboBox *>(control);
    if (!c || c->currentIndex() < 0)
        return 0;
    // The sign is just the mark of a disabled entry, so it is taken off: data -7 gives 7. A result
    // of 0 also stands for no selection or a widget that is no combo box.
    return std::abs(c->currentData().toInt());
}

// the popup list as wide as its widest entry
static void widen_popup(QComboBox *c)
{
    const QFontMetrics fm(c->view()->font());
    int widest = 0;
    for (int i = 0; i < c->count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(c->itemText(i)));
    // A combo box shows ten entries by default and scrolls beyond that, hence the wider margin for
    // longer lists.
    c->view()->setMinimumWidth(widest + (c->count() > 10 ? 30 : 20));
}

void combo_select_data(QWidget *control, int data)
{
    auto *c = qobject_cast<QComboBox *>(control);
    if (!c)
        return;
    {
        const QSignalBlocker block(c);
        // Data that no entry carries gives index -1, which leaves the combo box without a
        // selection rather than on its former entry.
        c->setCurrentIndex(c->findData(data));
    }
    widen_popup(c);
}

int slider_value(QWidget *control)
{
    auto *s = qobject_cast<QSlider *>(control);
    return s ? s->value() : 0;
}

void slider_set_value(QWidget *control, int value)
{
    // Signals are not blocked here. A caller that must not trigger slider_changed sets the value
    // before connecting the slot or holds a QSignalBlocker, as sync_controls does.
    if (auto *s = qobject_cast<QSlider *>(control))
        s->setValue(value);
}

void slider_set_minimum(QWidget *control, int value)
{
    if (auto *s = qobject_cast<QSlider *>(control))
        s->setMinimum(value);
}

void slider_set_maximum(QWidget *control, int value)
{
    if (auto *s = qobject_cast<QSlider *>(control))
        s->setMaximum(value);
}

int check_is_checked(QWidget *control)
{
    auto *b = qobject_cast<QAbstractButton *>(control);
    return b && b->isChecked() ? 1 : 0;
}

void check_set_checked(QWidget *control, int checked)
{
    // Works on check boxes and push buttons; other widgets are ignored. The blocker keeps toggled
    // and stateChanged quiet, while clicked, which checkbox_activated is connected to, isn't
    // emitted by setChecked in any case.
    if (auto *c = qobject_cast<QCheckBox *>(control)) {
        const QSignalBlocker block(c);
        c->setChecked(checked != 0);
    } else if (auto *b = qobject_cast<QPushButton *>(control)) {
        b->setChecked(checked != 0);
    }
}

void spin_set_value(QWidget *control, double value)
{
    if (auto *s = qobject_cast<QDoubleSpinBox *>(control))
        s->setValue(value);
}

void label_set_text(QWidget *control, const QString &text)
{
    if (auto *l = qobject_cast<QLabel *>(control))
        l->setText(text);
}

void control_update(QWidget *control)
{
    if (control)
        control->update();
}

void control_enable(QWidget *control)
{
    if (control)
        control->setEnabled(true);
}

void control_disable(QWidget *control)
{
    if (control)
        control->setEnabled(false);
}

void control_show(QWidget *control, bool show)
{
    if (control)
        control->setVisible(show);
}

// The caller owns the result and gives it back through string_free; null means that the allocation
// failed.
QString *string_from_utf8(const char *text) { return new (std::nothrow) QString(QString::fromUtf8(text ? text : "")); }

QString *string_format(const QString *format, int value)
{
    // The format must take exactly one int: "%d%%" with 50 gives "50%". A null format prints the
    // bare number.
    return new (std::nothrow) QString(QString::asprintf(format ? format->toLatin1().constData() : "%d", value));
}

QString *string_translate(const char *text) { return new (std::nothrow) QString(QCoreApplication::translate("Main", text)); }

void string_free(QString *s) { delete s; }

// ---- the binding

namespace {

QString utf8(const char *text) { return QString::fromUtf8(text ? text : ""); }

// the first at most n characters of a UTF-8 text, never cut inside a character
QString first_chars(const char *text, int n)
{
    const QString s = utf8(text);
    const int end = std::min<int>(s.size(), n);
    // a surrogate pair counts as one character
    int cut = 0, chars = 0;
    // The loop counts characters but moves through UTF-16 units. In a text of a letter, an emoji
    // and a letter, four units long, n = 2 cuts after three units, so the emoji stays whole.
    while (cut < s.size() && chars < end) {
        cut += s.at(cut).isHighSurrogate() && cut + 1 < s.size() ? 2 : 1;
        ++chars;
    }
    return s.left(cut);
}

// the window of a row's group (the window itself when the group has none)
QWidget *group_window(EmbeddedControls *s, int group)
{
    // There are six slots, for the group bits 1 to 32. Rows of the groups 64, 128 and 256
    // therefore get the window of the latest MyEmbedControls call.
    for (int bit = 0; bit < 6; ++bit)
        if (group == (1 << bit) && s->group_window[bit])
            return s->group_window[bit];
    return s->window;
}

// Turns a widget's tag back into its table row. A tag of 0, which an untagged widget gives,
// matches nothing, because the loop stops before the end row with its control number 0.
int row_of_control(const combo_row *rows, int control)
{
    for (int i = 0; rows[i].keyword; ++i)
        if (rows[i].control == control)
            return i;
    return -1;
}

int check_row_of(int control)
{
    // The test is on the pointer, so rows whose keyword is an empty string do not stop the search.
    for (int i = 0; check_table[i].keyword; ++i)
        if (check_table[i].control == control)
            return i;
    return -1;
}

int spin_row_of(int control)
{
    for (int i = 0; spin_table[i].keyword; ++i)
        if (spin_table[i].control == control)
            return i;
    return -1;
}

// Uses the system locale, the same one that combo_activated and rollWidthActivated read numbers
// with; changing one side alone breaks the round trip wherever the decimal separator is a comma.
QString number_text(double value) { return QLocale::system().toString(value, 'f', 2); }

// the roll width's edit text for an item value in thousandths of an inch
QString roll_width_text(int value, double factor) { return number_text(std::trunc(value * factor) / 1000.0); }

// labels the channel check boxes of rows first to first + 11 from the list item
void label_channels(EmbeddedControls *s, int first, int item)
{
    // The tables provide twelve boxes for a list, so entries past the twelfth get none.
    const int n = std::min(s->prefs->get_itemval_count(item), 12);
    for (int i = 0; i < 12; ++i) {
        QWidget *box = s->check[first + i];
        if (!box)
            continue;
        // Boxes beyond the list's length have no channel on this printer and are hidden; they are
        // shown again by a later call whose list reaches them.
        if (i >= n) {
            control_show(box, false);
            continue;
        }
        const int id = s->prefs->get_itemval_id(item, i);
        // An id that the ink table doesn't know leaves the box as it was, in text, icon and
        // visibility.
        for (int k = 0; ink_color_table[k].shortname[0]; ++k) {
            const ink_color_row &ink = ink_color_table[k];
            if (ink.id != id)
                continue;
            auto *b = qobject_cast<QAbstractButton *>(box);
            control_show(box, true);
            if (b) {
                b->setText(QString::fromLatin1(ink.shortname));
                b->setIcon(QIcon(QString(":/img/") + ink.icon));
            }
            box->setToolTip(QString::fromLatin1(ink.tooltip));
            break;
        }
    }
}

}  // namespace

// Turns a slider position into the value for the model: position 3 of scrollBrightness gives 3 * 5
// + 0 = 15. For the screen saturation row, steps below zero count half: position -10 gives -200,
// halved to -100, plus the offset 200 makes 100. slider_position undoes the same halving, so both
// must be changed together.
int slider_item_value(const slider_row &row, int position)
{
    int v = position * row.step;
    if (v < 0 && row.index == SLIDER_SCREENSATURATION)
        v = int(std::floor(v / 2.0));
    return v + row.offset;
}

// The inverse of slider_item_value: for the screen saturation row 100 - 200 = -100 is doubled to
// -200 and divided by 20 to give -10. A value between two steps is cut towards the offset, so 13
// with step 5 and offset 0 lands on position 2. A step of 0 gives position 0 instead of a division
// by zero.
int slider_position(const slider_row &row, int value)
{
    int d = value - row.offset;
    if (d < 0 && row.index == SLIDER_SCREENSATURATION)
        d *= 2;
    return row.step ? d / row.step : 0;
}

// Computes the number shown, which is separate from the value stored. For scrollBrightness at -3
// it is -3 * 10 = -30, halved to -15, plus 100, hence "85%", while the model gets -15. At +3
// nothing is halved and the label reads "130%".
QString slider_label_text(const slider_row &row, const QString &format, int position)
{
    int x = int(std::trunc(position * row.scale));
    if (row.halve && x < 0)
        x = int(std::floor(x / 2.0));
    return QString::asprintf(format.toLatin1().constData(), x + row.base);
}

// Creates the state with its pointers null, which the rest of the code takes to mean "control not
// bound". The caller has to set prefs before MyEmbedControls or sync_controls, since both use it
// unchecked. The result belongs to the caller and is released by free_embedded_controls.
EmbeddedControls *new_embedded_controls()
{
    auto *s = new (std::nothrow) EmbeddedControls{};
    if (!s)
        return nullptr;
    for (int i = 0; i < SLIDER_ROWS; ++i) {
        s->slider_format[i] = string_from_utf8(slider_table[i].format);
        // A half-filled state can go to the normal release function: formats not yet made are
        // null, and deleting null does nothing.
        if (!s->slider_format[i]) {
            free_embedded_controls(s);
            return nullptr;
        }
    }
    // Centimetres per inch; fill_roll_width labels the field "cm" for a factor above 1 and "inch"
    // otherwise.
    s->unit_factor = 2.54;
    return s;
}

void free_embedded_controls(EmbeddedControls *state)
{
    if (!state)
        return;
    for (QString *&f : state->slider_format) {
        string_free(f);
        f = nullptr;
    }
    // Deleting the slots object also disconnects it from the widgets. It must not outlive the
    // state, because its slots work through their pointer to it. The model, the dialog and the
    // widgets are not owned here and stay.
    delete state->slots;
    delete state;
}

void emit_settings_changed(EmbeddedControls *state, int item)
{
    qDebug("emitting settings changed");
    // The dialog is set by MyEmbedControls, so changes before the first binding are not announced.
    // The argument is the model item that changed, or -1 from sync_controls, where many may have
    // changed.
    if (state->dialog)
        Q_EMIT state->dialog->settingsChanged(item);
}

void update_slider_label(EmbeddedControls *state, int index)
{
    if (index < 0 || index >= SLIDER_ROWS || !state->slider[index])
        return;
    // The position is read from the widget rather than from slider_value, so the label follows
    // what the slider shows even before the state is updated. A slider without a label passes
    // null, which label_set_text ignores.
    label_set_text(state->slider_label[index],
                   slider_label_text(slider_table[index], *state->slider_format[index], slider_value(state->slider[index])));
}

void enable_borderless(EmbeddedControls *state, int on)
{
    QWidget *c = nullptr;
    // Looked up by name at each call instead of through the slider array; without such a widget
    // the pointer is null and both helpers do nothing.
    get_control_by_name(group_window(state, GROUP_BASIC), "scrollBorderless", &c);
    on ? control_enable(c) : control_disable(c);
}

// Fills the editable roll width field. Items 72 and 212 are in thousandths of an inch; texts and
// limits are in the chosen unit, so after a change of unit_factor this has to run again. It adds
// entries without clearing, so fill_combo empties the list first.
void fill_roll_width(EmbeddedControls *state)
{
    auto *combo = qobject_cast<QComboBox *>(state->combo[COMBO_ROLLWIDTH]);
    if (!combo)
        return;
    prefs_class *p = state->prefs;
    const double factor = state->unit_factor;
    QLineEdit *edit = combo->lineEdit();
    // Filling the list and setting the text would otherwise emit change signals for a value that
    // comes from the model itself. A combo box that isn't editable has no line edit, and
    // QSignalBlocker accepts that null.
    const QSignalBlocker block_edit(edit);
    const QSignalBlocker block_combo(combo);
    auto *validator = new MyValidator(p->get_item_min(72) * factor / 1000, p->get_item_max(72) * factor / 1000, 2, combo);
    QLocale locale = validator->locale();
    // With group separators rejected, a thousands mark can't be misread as part of a width.
    // Trailing zeros keep the two decimals that fixup writes.
    locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::IncludeTrailingZeroesAfterDot);
    validator->setLocale(locale);
    const QValidator *old = combo->validator();
    combo->setValidator(validator);
    // A combo box doesn't own its validator, so without this each refill would leave another one
    // behind as a child of the combo box. It is deleted after the new one is installed, so the
    // field never points to a dead object.
    if (old != validator)
        delete old;
    const int value = p->get_item_value(72);
    for (int i = 0; i < p->get_itemval_count(212); ++i)
        combo->addItem(number_text(p->get_itemval_id(212, i) * factor / 1000), value);
    // This has to follow the loop: adding the first entry to an empty combo box makes it current
    // and puts its text into the field, which would hide a custom width held by the model.
    if (edit)
        edit->setText(roll_width_text(value, factor));
    QWidget *metric = nullptr;
    get_control_by_name(state->window, "label_metric", &metric);
    label_set_text(metric, QCoreApplication::translate("Main", factor > 1 ? "cm" : "inch"));
}

// Rebuilds one list from the model and selects the model's current id, so any selection not yet
// written to the model is lost. Rows without a bound widget are skipped, which lets callers refill
// rows of windows that aren't open.
void fill_combo(EmbeddedControls *state, int row)
{
    QWidget *combo = state->combo[row];
    if (!combo)
        return;
    combo_clear(combo);
    const int item = combo_table[row].item;
    if (item == 72) {
        fill_roll_width(state);
        return;
    }
    prefs_class *p = state->prefs;
    for (int i = 0; i < p->get_itemval_count(item); ++i) {
        // the texts are cut by characters, never inside one
        QString text = item == 42 ? first_chars(p->get_itemval_text(item, i), 60) + " - " +
                                        first_chars(p->get_itemval_description(item, i), 60)
                                  : first_chars(p->get_itemval_text(item, i), 120);
        combo_append(combo, text.toUtf8().constData(), p->get_itemval_id(item, i));
    }
    // The selection comes after the entries, since it searches for the id among them; it also
    // adapts the popup's width to the new texts.
    combo_select_data(combo, p->get_item_id(item));
}

void set_spin_ranges(EmbeddedControls *state)
{
    for (int i = 0; spin_table[i].keyword; ++i) {
        auto *spin = qobject_cast<QDoubleSpinBox *>(state->spin[i]);
        const int item = spin_table[i].item;
        // Items 217 and 218, the width and height corrections, keep the range that their boxes
        // already have.
        if (!spin || item == 217 || item == 218)
            continue;
        // Setting a range can clamp the box's value. Unblocked, that would run spinbox_changed and
        // write the clamped number into the model without the user having touched the box.
        const QSignalBlocker block(spin);
        const double d = spin_table[i].divisor;
        // The model's limits are undivided integers like its values: with the divisor 1000 a range
        // of 0 to 90000 becomes 0 to 90.
        spin->setRange(state->prefs->get_item_min(item) / d, state->prefs->get_item_max(item) / d);
    }
}

// Binds the controls of one window for the groups in flags. It can be called once per window with
// the same state; rows of other groups keep their earlier binding. For each row the widget is
// found by name, filled, tagged and then connected, so that the initial values don't come back
// through the slots as user input. Combo boxes take their values from the model, while check
// boxes, spin boxes and sliders show the values held in the state, which sync_controls loads.
int MyEmbedControls(int flags, EmbeddedControls *s, config *dialog, QWidget *window)
{
    qDebug("\nMyEmbedControls - idx=%d - window=%d\n", flags, window ? 1 : 0);
    s->dialog = dialog;
    s->window = window;
    for (int bit = 0; bit < 6; ++bit)
        if (flags & (1 << bit))
            s->group_window[bit] = window;
    // One slots object serves all windows bound to this state, so a second call must not make
    // another and lose the first.
    if (!s->slots)
        s->slots = new qqvconfig(s);
    prefs_class *p = s->prefs;
    for (int i = 0; combo_table[i].keyword; ++i) {
        const combo_row &r = combo_table[i];
        QWidget *c = nullptr;
        // A widget missing from the form is no error: the row stays unbound, and its value is
        // still exchanged with the model by sync_controls.
        if (!(flags & r.group) || get_control_by_name(window, r.widget, &c) != 0)
            continue;
        s->combo[i] = c;
        fill_combo(s, i);
        set_control_tag(c, r.control);
        auto *combo = qobject_cast<QComboBox *>(c);
        if (!combo)
            continue;
        // activated is emitted for a choice by the user, not when the program sets the index, so
        // refilling a list doesn't write to the model.
        QObject::connect(combo, QOverload<int>::of(&QComboBox::activated), s->slots, &qqvconfig::combo_activated);
        // A width typed into the field isn't a choice from the list, so it is taken over when the
        // editing ends.
        if (r.item == 72 && combo->lineEdit())
            QObject::connect(combo->lineEdit(), &QLineEdit::editingFinished, s->slots, &qqvconfig::rollWidthActivated);
    }
    if (flags & GROUP_COLOR) {
        get_control_by_name(window, "frameColspaceAuto", &s->frameColspaceAuto);
        show_colormode(s);
    }
    if (flags & GROUP_BASIC) {
        // With one cartridge type or none there is nothing to choose, so the list and its label
        // are hidden.
        if (combo_count(s->combo[COMBO_CARTRIDGE]) <= 1) {
            qDebug("HIDE CARTRIDGE POPUP");
            QWidget *label = nullptr;
            get_control_by_name(window, "labelCartridge", &label);
            control_show(s->combo[COMBO_CARTRIDGE], false);
            control_show(label, false);
        }
        refill_media_quality(s, COMBO_MEDIA);
        refill_media_quality(s, COMBO_QUALITY);
        // Intent and colour mode belong to the colour group; if its window isn't bound yet, these
        // two calls find no widget and return. The same four refills, in this order, stand in
        // sync_controls.
        fill_combo(s, COMBO_INTENT);
        fill_combo(s, COMBO_COLORMODE);
    }
    for (int i = 0; check_table[i].keyword; ++i) {
        const check_row &r = check_table[i];
        QWidget *c = nullptr;
        if (!(flags & r.group) || !r.widget || get_control_by_name(window, r.widget, &c) != 0)
            continue;
        s->check[i] = c;
        // The value comes from the state, so a box shows 0 unless sync_controls has loaded the
        // model or a click has set it before.
        check_set_checked(c, s->check_value[i]);
        set_control_tag(c, r.control);
        if (auto *box = qobject_cast<QCheckBox *>(c))
            QObject::connect(box, &QCheckBox::clicked, s->slots, &qqvconfig::checkbox_activated);
    }
    for (int i = 0; spin_table[i].keyword; ++i) {
        const spin_row &r = spin_table[i];
        QWidget *c = nullptr;
        if (!(flags & r.group))
            continue;
        if (get_control_by_name(window, r.widget, &c) != 0) {
            qDebug("Spinbox not found: %d", i);
            continue;
        }
        s->spin[i] = c;
        // Set before the slot is connected; in the other order, the box's rounding to its decimals
        // could reach the state and the model.
        spin_set_value(c, double(s->spin_value[i]) / r.divisor);
        set_control_tag(c, r.control);
        // Each kind of box has its own overload of the slot: the double one multiplies by the
        // row's divisor, the int one stores the number as it is.
        if (auto *d = qobject_cast<QDoubleSpinBox *>(c))
            QObject::connect(d, QOverload<double>::of(&QDoubleSpinBox::valueChanged), s->slots,
                             QOverload<double>::of(&qqvconfig::spinbox_changed));
        else if (auto *n = qobject_cast<QSpinBox *>(c))
            QObject::connect(n, QOverload<int>::of(&QSpinBox::valueChanged), s->slots, QOverload<int>::of(&qqvconfig::spinbox_changed));
    }
    // Runs whatever the flags are: boxes not bound are null and skipped, so this touches just the
    // windows that have them.
    label_channels(s, CHECK_MULTIBLACK0, 240);
    if ((flags & GROUP_DTF) && s->check[CHECK_DTF0])
        label_channels(s, CHECK_DTF0, 268);
    for (int i = 0; i < SLIDER_ROWS; ++i) {
        const slider_row &r = slider_table[i];
        QWidget *c = nullptr;
        if (!(flags & r.group) || get_control_by_name(window, r.widget, &c) != 0)
            continue;
        s->slider[i] = c;
        QWidget *label = nullptr;
        // The label's name is built from the slider's: "scroll", six letters, is dropped from
        // scrollGamut and "sctext" put in front, which gives sctextGamut. A renamed slider needs
        // its label renamed too.
        get_control_by_name(window, qPrintable("sctext" + QString::fromLatin1(r.widget).mid(6)), &label);
        s->slider_label[i] = qobject_cast<QLabel *>(label);
        set_control_tag(label, i);
        // The slider's tag is its label's address and the label's tag is the row index;
        // slider_changed follows this chain. A slider whose label is missing gets the tag 0, and
        // its moves are then ignored by the slot.
        set_control_tag(c, reinterpret_cast<intptr_t>(label));
        // The range must be set before the value, because setValue clamps to the current range,
        // and a slider starts with 0 to 99, which would turn negative positions into 0.
        slider_set_minimum(c, r.minimum);
        slider_set_maximum(c, r.maximum);
        slider_set_value(c, s->slider_value[i]);
        update_slider_label(s, i);
        if (auto *slider = qobject_cast<QSlider *>(c))
            QObject::connect(slider, &QSlider::valueChanged, s->slots, &qqvconfig::slider_changed);
    }
    if (flags & GROUP_BASIC)
        enable_borderless(s, p->get_item_value(46) != 0);
    if (flags & GROUP_INK_CONTROL) {
        get_control_by_name(window, "brightMagentaPane", &s->brightMagentaPane);
        get_control_by_name(window, "brightInks", &s->brightInks);
        update_ink_controls(s, 0);
    }
    if (flags & GROUP_SCREEN)
        update_tiles(s);
    if (flags & GROUP_OPTIONS) {
        QWidget *drops = nullptr;
        get_control_by_name(window, "frame_Dropsize", &drops);
        // The drop size choice is shown when the model offers more than one.
        control_show(drops, p->get_itemval_count(257) > 1);
    }
    // Comes after the loops, since it works on the spin boxes bound so far, those of earlier calls
    // included.
    set_spin_ranges(s);
    return 0;
}

// Exchanges the whole state with the model. With load set, values go from model to state to
// controls; without it, from state to model to controls. Controls that aren't bound are passed
// over but their values are exchanged all the same, so this also works for groups whose window
// isn't open.
void sync_controls(EmbeddedControls *s, int load)
{
    prefs_class *p = s->prefs;
    const int preset = p->get_item_value(224);
    for (int i = 0; check_table[i].keyword; ++i) {
        const check_row &r = check_table[i];
        const bool preset_button = i >= CHECK_PRESET0 && i < CHECK_PRESET0 + 4;
        if (load) {
            // Items are reduced to 0 or 1 on loading; a value below zero counts as off.
            if (r.item >= 0)
                s->check_value[i] = p->get_item_value(r.item) > 0;
            else if (preset_button) {
                // A preset number outside 0 to 3 leaves the four buttons as the state had them.
                if (preset >= 0 && preset <= 3)
                    s->check_value[i] = i - CHECK_PRESET0 == preset;
            } else {
                // Rows with neither an item nor a preset have no value in the model, so loading
                // resets them.
                s->check_value[i] = 0;
            }
        } else if (r.item >= 0) {
            p->set_item_value(r.item, s->check_value[i]);
        } else if (preset_button && s->check_value[i]) {
            // The four preset rows share item 224: the checked one writes its distance from
            // CHECK_PRESET0, so the third writes 2. Unchecked rows write nothing, or they would
            // overwrite it.
            p->set_item_value(224, i - CHECK_PRESET0);
        }
        check_set_checked(s->check[i], s->check_value[i]);
    }
    update_tiles(s);
    enable_color_adjust(s);
    for (int i = 0; combo_table[i].keyword; ++i) {
        const combo_row &r = combo_table[i];
        const bool roll = r.item == 72;
        // The roll width is a free measure and is exchanged as a value; the other rows hold the id
        // of a list entry.
        if (load)
            s->combo_value[i] = roll ? p->get_item_value(72) : p->get_item_id(r.item);
        else if (roll)
            p->set_item_value(72, s->combo_value[i]);
        else
            p->set_item_id(r.item, s->combo_value[i]);
        if (i == COMBO_MEDIA || i == COMBO_QUALITY) {
            // These two are rebuilt with their entries from the model, not just reselected.
            fill_combo(s, i);
            continue;
        }
        QWidget *c = s->combo[i];
        if (!c) {
            qDebug("!!! Control not found for pop#%d item: %s", i, r.keyword);
            continue;
        }
        if (roll) {
            auto *combo = qobject_cast<QComboBox *>(c);
            if (combo && combo->lineEdit()) {
                // The text comes from the model, so the field's change signals are held back while
                // it is set.
                const QSignalBlocker block(combo->lineEdit());
                combo->lineEdit()->setText(roll_width_text(s->combo_value[i], s->unit_factor));
            }
        } else {
            combo_select_data(c, s->combo_value[i]);
        }
        qDebug("Setting Combo '%s' to '%d'", r.keyword, s->combo_value[i]);
    }
    // A bound quality list serves as the sign that the basic group's window exists.
    if (s->combo[COMBO_QUALITY]) {
        refill_media_quality(s, COMBO_MEDIA);
        refill_media_quality(s, COMBO_QUALITY);
        fill_combo(s, COMBO_INTENT);
        fill_combo(s, COMBO_COLORMODE);
        update_ink_controls(s, 0);
    }
    // the controls are set with their signals blocked: their slots would write the value
    // as the control holds it back into the model
    for (int i = 0; i < SLIDER_ROWS; ++i) {
        const slider_row &r = slider_table[i];
        if (load) {
            // Loading cuts to whole steps but doesn't alter the model: with step 5 and offset 0,
            // an item value of 13 shows as position 2 and stays 13.
            s->slider_value[i] = slider_position(r, p->get_item_value(r.item));
        } else {
            // Saving writes the value of the position, so a 13 that was loaded as position 2 goes
            // back as 10.
            const int v = slider_item_value(r, s->slider_value[i]);
            qDebug("set slider prefs value to %d", v);
            p->set_item_value(r.item, v);
        }
        if (s->slider[i]) {
            const QSignalBlocker block(s->slider[i]);
            slider_set_value(s->slider[i], s->slider_value[i]);
            update_slider_label(s, i);
        }
    }
    for (int i = 0; spin_table[i].keyword; ++i) {
        const spin_row &r = spin_table[i];
        // The state takes the model's integer undivided; what the box rounds for display doesn't
        // flow back into it.
        if (load)
            s->spin_value[i] = p->get_item_value(r.item);
        else
            p->set_item_value(r.item, s->spin_value[i]);
        if (s->spin[i]) {
            const QSignalBlocker block(s->spin[i]);
            spin_set_value(s->spin[i], double(s->spin_value[i]) / r.divisor);
        }
    }
    show_colormode(s);
    enable_borderless(s, p->get_item_value(46) != 0);
    // Sent once at the end, when model, state and controls agree; the single changes above are
    // made with signals blocked.
    emit_settings_changed(s, -1);
}

// ---- the slots

void qqvconfig::combo_activated(int index)
{
    // The slot serves each bound combo box and learns from the sender's tag which row it belongs
    // to. Without a sender or a known tag it leaves the model alone.
    auto *combo = qobject_cast<QComboBox *>(sender());
    const int control = int(get_control_tag(combo));
    const int row = row_of_control(combo_table, control);
    if (!combo || !control || row < 0)
        return;
    prefs_class *p = state->prefs;
    const int data = combo->itemData(index).isValid() ? combo->itemData(index).toInt() : 0;
    // For the roll width the text counts, not the entry's data. It is converted back to
    // thousandths of an inch: with the factor 1, "24.00" gives 24000. Text that isn't a number
    // ends the slot with nothing changed.
    if (combo_table[row].item == 72) {
        bool ok = false;
        const double number = QLocale::system().toDouble(combo->currentText(), &ok);
        if (!ok)
            return;
        const int value = int(std::trunc(number * 1000 / state->unit_factor));
        qDebug("Rollwidth combo activated: text='%s' value=%d", qPrintable(combo->currentText()), value);
        p->set_item_value(72, value);
    } else {
        p->set_item_id(combo_table[row].item, data);
    }
    qDebug("callback set combo to idx=%d", index);
    // The model is written before this call, so the handler already finds the new value there.
    handle_control_event(state, control);
    state->combo_value[row] = std::abs(data);
}

void qqvconfig::rollWidthActivated()
{
    // Takes over a typed width. The sender is the line edit, which has no tag, so the combo box is
    // fetched from the state.
    qDebug("Roll width activated");
    auto *combo = qobject_cast<QComboBox *>(state->combo[COMBO_ROLLWIDTH]);
    if (!combo || !combo->lineEdit())
        return;
    bool ok = false;
    const double number = QLocale::system().toDouble(combo->lineEdit()->text(), &ok);
    if (!ok)
        return;
    {
        // in the locale the number was read in: a point would be no decimal separator
        // for the field's own validator in every locale
        const QSignalBlocker block(combo->lineEdit());
        combo->lineEdit()->setText(number_text(number));
    }
    // The model gets the number as parsed, cut to whole thousandths of an inch, not the
    // two-decimal text that the field now shows.
    state->prefs->set_item_value(72, int(std::trunc(number * 1000 / state->unit_factor)));
}

void qqvconfig::checkbox_activated()
{
    qDebug("CHECKBOX HANDLER");
    auto *box = qobject_cast<QAbstractButton *>(sender());
    const int control = int(get_control_tag(box));
    const int row = check_row_of(control);
    if (!box || !control || row < 0)
        return;
    prefs_class *p = state->prefs;
    state->check_value[row] = box->isChecked() ? 1 : 0;
    // Rows without a model item keep their value in the state alone.
    if (check_table[row].item >= 0)
        p->set_item_value(check_table[row].item, state->check_value[row]);
    // The tags of checkScreenMode and checkMultiBlack in check_table.
    if (control == 4710 || control == 4711)
        update_tiles(state);
    if (row >= CHECK_PRESET0 && row < CHECK_PRESET0 + 4) {
        if (state->check_value[row]) {
            // one of the four is always on
            p->set_item_value(224, row - CHECK_PRESET0);
            for (int k = CHECK_PRESET0; k < CHECK_PRESET0 + 4; ++k)
                if (k != row) {
                    // State and widget are both cleared; a later sync_controls without load would
                    // otherwise find two presets checked and keep the last one.
                    state->check_value[k] = 0;
                    check_set_checked(state->check[k], 0);
                    qDebug("Unset Checkbox: %d", k - CHECK_PRESET0);
                }
        } else {
            // A click on the preset that is already on would switch it off, so it is set again.
            // Item 224 needs no write, since it still holds this preset.
            state->check_value[row] = 1;
            check_set_checked(box, 1);
        }
    }
    handle_control_event(state, control);
}

void qqvconfig::slider_changed(int value)
{
    QObject *slider = sender();
    // Follows the tags set in MyEmbedControls from slider to label to row index.
    auto *label = reinterpret_cast<QLabel *>(get_control_tag(slider));
    if (!qobject_cast<QSlider *>(slider) || !label)
        return;
    const int index = int(get_control_tag(label));
    // The index counts if the state still has this very slider in that row, so a widget replaced
    // by a later binding can't change the value any more.
    if (index < 0 || index >= SLIDER_ROWS || state->slider[index] != slider)
        return;
    const slider_row &r = slider_table[index];
    state->prefs->set_item_value(r.item, slider_item_value(r, value));
    const bool changed = state->slider_value[index] != value;
    state->slider_value[index] = value;
    update_slider_label(state, index);
    // The model is written in any case, but listeners are told just when the position differs from
    // the one held. The signal goes out last, so they see model, state and label already updated.
    if (changed)
        emit_settings_changed(state, r.item);
}

void qqvconfig::spinbox_changed(double value)
{
    // The row comes from the sender's tag; the value is scaled by the row's divisor before it goes
    // to the state and the model, so that both hold the same integer.
    const int row = spin_row_of(int(get_control_tag(sender())));
    if (!qobject_cast<QDoubleSpinBox *>(sender()) || row < 0)
        return;
    // to the nearest: 100 x 0.29 is 28.999999999999996
    state->spin_value[row] = int(std::lround(spin_table[row].divisor * value));
    state->prefs->set_item_value(spin_table[row].item, state->spin_value[row]);
}

void qqvconfig::spinbox_changed(int value)
{
    const int row = spin_row_of(int(get_control_tag(sender())));
    if (!qobject_cast<QSpinBox *>(sender()) || row < 0)
        return;
    // Stored without scaling, which suits a row with the divisor 1, such as kalmCopies.
    state->spin_value[row] = value;
    state->prefs->set_item_value(spin_table[row].item, value);
}

// Qt calls this when editing ends on text the validator doesn't accept. The text is rewritten with
// two decimals and pulled to the nearer limit: with the limits 8 and 44, "50" becomes "44.00" and
// "5" becomes "8.00" in a locale with a decimal point.
void MyValidator::fixup(QString &input) const
{
    bool ok = false;
    double number = locale().toDouble(input, &ok);
    if (ok) {
        input = locale().toString(number, 'f', 2);
        qDebug("fixup - entered value was '%s'", qPrintable(input));
    } else {
        // Text that is no number is left as typed, because there is nothing to derive a width
        // from.
        qDebug("entered value '%s' is invalid!", qPrintable(input));
        return;
    }
    const double bound = number > top() ? top() : number < bottom() ? bottom() : number;
    // A number within the limits keeps the two-decimal form from above. The same holds when the
    // limit to apply is 0, so a typed width isn't replaced by zero.
    if (bound == number || bound == 0)
        return;
    qDebug("value was invalid: '%s'", qPrintable(input));
    input = locale().toString(bound, 'f', 2);
    qDebug("String changed to: '%s' (from %lf)", qPrintable(input), number);
}
