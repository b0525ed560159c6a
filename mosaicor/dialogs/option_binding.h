// The print-settings dialog's controls bound to the printer configuration's items: the
// binding tables, the binding state, the control shim (every control addressed by the
// same few operations whatever its class), the binding and the slots that write each
// change into the model, and the dependency rules that follow a change.
#pragma once

#include <QDoubleValidator>
#include <QObject>
#include <QString>
#include <cstdint>

class QLabel;
class QSpacerItem;
class QWidget;
class config;
class prefs_class;
class qqvconfig;

// group bits of the table rows
enum binding_group {
    GROUP_BASIC = 1,
    GROUP_COLOR = 2,
    GROUP_ADJUST = 4,
    GROUP_INK = 8,
    GROUP_INK_CONTROL = 16,
    GROUP_UNUSED = 32,
    GROUP_OPTIONS = 64,
    GROUP_SCREEN = 128,
    GROUP_DTF = 256,
    GROUP_ALL = 511,
};

struct combo_row {
    int group;
    int item;
    const char *keyword;
    int control;
    const char *widget;
};
struct slider_row {
    int index;
    int group;
    int item;
    const char *keyword;
    const char *widget;
    int minimum, maximum;
    int offset, step;
    int base;
    float scale;
    int halve;
    const char *format;
};
struct check_row {
    int group;
    const char *keyword;
    int item;  // -1: no item of the model
    const char *widget;
    int control;
};
struct spin_row {
    int group;
    const char *keyword;
    int item;
    const char *widget;
    int control;
    int divisor;
};
struct ink_color_row {
    int id;
    const char *shortname;
    const char *icon;
    const char *tooltip;
};

enum { COMBO_ROWS = 37, SLIDER_ROWS = 26, CHECK_ROWS = 37, SPIN_ROWS = 11, INK_COLOR_ROWS = 21 };
// each table ends with an end row
extern const combo_row combo_table[COMBO_ROWS + 1];
extern const slider_row slider_table[SLIDER_ROWS + 1];
extern const check_row check_table[CHECK_ROWS + 1];
extern const spin_row spin_table[SPIN_ROWS + 1];
extern const ink_color_row ink_color_table[INK_COLOR_ROWS + 1];

// rows the code names
enum {
    COMBO_CARTRIDGE = 0, COMBO_MEDIA = 1, COMBO_QUALITY = 2, COMBO_INTENT = 3, COMBO_COLORMODE = 4,
    COMBO_DITHERING = 5, COMBO_COLORSPACE = 6, COMBO_CMYKSPACE = 7, COMBO_DROPSIZE = 8, COMBO_ROLLWIDTH = 9,
    COMBO_OPTION0 = 10, COMBO_SCREENHALFTONE = 31, COMBO_SCREENSHAPE = 32,
    CHECK_SCREENMODE = 5, CHECK_MULTIBLACK = 6, CHECK_MULTIBLACK0 = 7, CHECK_PRESET0 = 19, CHECK_DTF0 = 23,
    SLIDER_BORDERLESS = 25, SLIDER_SCREENSATURATION = 20,
};

// The binding state of one dialog (zero-initialised, owned by the dialog).
struct EmbeddedControls {
    QWidget *slider[SLIDER_ROWS];
    QLabel *slider_label[SLIDER_ROWS];
    QWidget *check[CHECK_ROWS];
    QWidget *spin[SPIN_ROWS];
    QWidget *combo[COMBO_ROWS];
    QWidget *frameColspaceAuto, *brightMagentaPane, *brightInks;
    QWidget *window;           // where the controls are searched
    QWidget *group_window[6];  // per group bit 1 to 32
    int32_t check_value[CHECK_ROWS];
    int32_t combo_value[COMBO_ROWS];  // the choice's description id; the roll width's item value
    int32_t slider_value[SLIDER_ROWS];  // the slider position
    int32_t spin_value[SPIN_ROWS];      // the item value
    QString *slider_format[SLIDER_ROWS];
    prefs_class *prefs;
    config *dialog;
    QSpacerItem *spacer;  // below the screen-printing buttons
    qqvconfig *slots;
    int job_mode;
    double unit_factor;  // 1.0 inches, 2.54 centimetres
};

// The slot object of one binding state: every bound control's change arrives here.
class qqvconfig : public QObject {
    Q_OBJECT
public:
    explicit qqvconfig(EmbeddedControls *state) : state(state) {}
public Q_SLOTS:
    void combo_activated(int index);
    void checkbox_activated();
    void spinbox_changed(double value);
    void spinbox_changed(int value);
    void slider_changed(int value);
    void rollWidthActivated();

private:
    EmbeddedControls *state;
};

// The roll width's validator: a bad entry becomes the nearest bound.
class MyValidator : public QDoubleValidator {
public:
    using QDoubleValidator::QDoubleValidator;
    void fixup(QString &input) const override;
};

// control shim: each does nothing for a null control or one of another class
int get_control_by_name(QWidget *window, const char *name, QWidget **control);
void set_control_tag(QWidget *control, intptr_t tag);
intptr_t get_control_tag(QObject *control);
int combo_count(QWidget *control);
void combo_clear(QWidget *control);
void combo_append(QWidget *control, const char *utf8_text, int data);
int combo_current_data(QWidget *control);
void combo_select_data(QWidget *control, int data);
int slider_value(QWidget *control);
void slider_set_value(QWidget *control, int value);
void slider_set_minimum(QWidget *control, int value);
void slider_set_maximum(QWidget *control, int value);
int check_is_checked(QWidget *control);
void check_set_checked(QWidget *control, int checked);
void spin_set_value(QWidget *control, double value);
void label_set_text(QWidget *control, const QString &text);
void control_update(QWidget *control);
void control_enable(QWidget *control);
void control_disable(QWidget *control);
void control_show(QWidget *control, bool show);
QString *string_from_utf8(const char *text);
QString *string_format(const QString *format, int value);
QString *string_translate(const char *text);
void string_free(QString *s);

// binding
EmbeddedControls *new_embedded_controls();
void free_embedded_controls(EmbeddedControls *state);
int MyEmbedControls(int flags, EmbeddedControls *state, config *dialog, QWidget *window);
void sync_controls(EmbeddedControls *state, int load);
void fill_combo(EmbeddedControls *state, int row);
void fill_roll_width(EmbeddedControls *state);
void enable_borderless(EmbeddedControls *state, int on);
void update_slider_label(EmbeddedControls *state, int index);
void set_spin_ranges(EmbeddedControls *state);
void emit_settings_changed(EmbeddedControls *state, int item);

// slider conversions of a row
int slider_item_value(const slider_row &row, int position);
int slider_position(const slider_row &row, int value);
QString slider_label_text(const slider_row &row, const QString &format, int position);

// dependency rules
void handle_control_event(EmbeddedControls *state, int control);
void refill_media_quality(EmbeddedControls *state, int row);
void show_colormode(EmbeddedControls *state);
void update_ink_controls(EmbeddedControls *state, int control);
void update_tiles(EmbeddedControls *state);
void enable_color_adjust(EmbeddedControls *state);
