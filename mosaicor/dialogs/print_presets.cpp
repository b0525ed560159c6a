// The print presets: one ini file a printer configuration, one group a preset, one key a
// bound option (its keyword) or one of the main window's controls.
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>

#include "core/config/prefs.h"
#include "mosaicor/dialogs/option_binding.h"
#include "mosaicor/dialogs/settings_dialog.h"

namespace {

struct main_control {
    int item;
    const char *label;
    const char *control;
};

// the main window's own controls; the page size (row 0) is never part of a preset
const main_control main_control_table[] = {
    {43, "txtPagesize", "comboPagesize"}, {39, "txtCartridge", "comboCartridge"}, {61, "txtFeed", "comboFeed"},
    {63, "txtTray", "comboTray"},         {64, "txtDuplex", "comboDuplex"},       {38, "txtColMode", "checkGrayMode"},
    {66, "txtCopies", "spinCopies"},      {67, "txtCollate", "checkCollate"},     {68, "txtMirror", "checkMirror"},
    {-1, nullptr, nullptr},
};

const char PRESET_KEY[] = "kalmScreenHalftonePreset";

// copies, collate and mirror have no choice list: their ids would all be -1, so the
// preset keeps their values
bool has_choices(prefs_class *p, int item) { return p->get_itemval_count(item) > 0; }

int main_value(prefs_class *p, int item) { return has_choices(p, item) ? p->get_item_id(item) : p->get_item_value(item); }

void set_main_value(prefs_class *p, int item, int value)
{
    if (has_choices(p, item))
        p->set_item_id(item, value);
    else
        p->set_item_value(item, value);
}

// a stored value; one that is no number reads as 0
int number(const QSettings &file, const char *key)
{
    return file.value(QString::fromLatin1(key)).toString().trimmed().toInt();
}

bool has(const QSettings &file, const char *key) { return key && key[0] && file.contains(QString::fromLatin1(key)); }

}  // namespace

QString preset_file_path(const QString &printer)
{
    // the short name comes from the configuration: nothing in it may lead elsewhere
    QString name = printer;
    for (QChar &c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '_' && c != '-')
            c = '_';
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/" + name + ".ini";
}

QStringList config::list_presets(const QString &printer)
{
    const QSettings file(preset_file_path(printer), QSettings::IniFormat);
    return file.childGroups();
}

void config::save_preset(const QString &name, const QString &printer)
{
    const QString path = preset_file_path(printer);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings file(path, QSettings::IniFormat);
    sync_controls(controls, 1);
    prefs_class *p = controls->prefs;
    file.beginGroup(name);
    for (int i = 1; main_control_table[i].item >= 0; ++i)
        file.setValue(main_control_table[i].control, main_value(p, main_control_table[i].item));
    for (int i = 0; i < COMBO_ROWS; ++i)
        file.setValue(combo_table[i].keyword, controls->combo_value[i]);
    for (int i = 0; i < SLIDER_ROWS; ++i)
        file.setValue(slider_table[i].keyword, controls->slider_value[i]);
    for (int i = 0; i < CHECK_ROWS; ++i)
        if (check_table[i].item >= 0)
            file.setValue(check_table[i].keyword, p->get_item_value(check_table[i].item) != 0 ? 1 : 0);
    file.setValue(PRESET_KEY, p->get_item_value(224));
    for (int i = 0; i < SPIN_ROWS; ++i)
        file.setValue(spin_table[i].keyword, controls->spin_value[i]);
    file.endGroup();
    file.sync();
    if (file.status() != QSettings::NoError)
        qDebug("preset '%s' not written to %s", qPrintable(name), qPrintable(path));
}

int config::load_preset(const QString &name, const QString &printer)
{
    QSettings file(preset_file_path(printer), QSettings::IniFormat);
    file.beginGroup(name);
    prefs_class *p = controls->prefs;
    for (int i = 1; main_control_table[i].item >= 0; ++i)
        if (has(file, main_control_table[i].control))
            set_main_value(p, main_control_table[i].item, number(file, main_control_table[i].control));

    // the new values side by side with the current ones; a new value out of its
    // control's range is taken to the nearest bound, so that an edited file cannot carry
    // one into the model
    EmbeddedControls was = *controls;
    for (int i = 0; i < COMBO_ROWS; ++i)
        if (has(file, combo_table[i].keyword))
            controls->combo_value[i] = number(file, combo_table[i].keyword);
    for (int i = 0; i < SLIDER_ROWS; ++i)
        if (has(file, slider_table[i].keyword))
            if (const int v = number(file, slider_table[i].keyword); v != controls->slider_value[i])
                controls->slider_value[i] = std::clamp(v, slider_table[i].minimum, slider_table[i].maximum);
    for (int i = 0; i < CHECK_ROWS; ++i)
        if (has(file, check_table[i].keyword))
            controls->check_value[i] = number(file, check_table[i].keyword) != 0 ? 1 : 0;
    for (int i = 0; i < SPIN_ROWS; ++i)
        if (has(file, spin_table[i].keyword))
            if (const int v = number(file, spin_table[i].keyword); v != controls->spin_value[i]) {
                const int item = spin_table[i].item;
                const int low = p->get_item_min(item);
                controls->spin_value[i] = std::clamp(v, low, std::max(low, p->get_item_max(item)));
            }
    if (has(file, PRESET_KEY)) {
        const int n = number(file, PRESET_KEY);
        for (int k = 0; k < 4; ++k)
            controls->check_value[CHECK_PRESET0 + k] = k == n ? 1 : 0;
        if (n < 0 || n > 3)
            std::copy_n(was.check_value + CHECK_PRESET0, 4, controls->check_value + CHECK_PRESET0);
    }
    const bool differs = !std::equal(was.combo_value, was.combo_value + COMBO_ROWS, controls->combo_value) ||
                         !std::equal(was.slider_value, was.slider_value + SLIDER_ROWS, controls->slider_value) ||
                         !std::equal(was.check_value, was.check_value + CHECK_ROWS, controls->check_value) ||
                         !std::equal(was.spin_value, was.spin_value + SPIN_ROWS, controls->spin_value);
    // every preset that brings other values applies them, whatever the length of its name
    if (differs)
        sync_controls(controls, 0);
    else if (name.size() < 2)
        sync_controls(controls, 1);
    return 0;
}

void config::delete_preset(const QString &name, const QString &printer)
{
    QSettings file(preset_file_path(printer), QSettings::IniFormat);
    // a preset that is not there leaves the file as it is
    if (file.childGroups().contains(name))
        file.remove(name);
}
