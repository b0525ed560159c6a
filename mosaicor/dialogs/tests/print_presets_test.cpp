// test-labels: printsettings
// The print presets of the print-settings dialog: the ini file of a printer configuration
// in the data location as Qt's settings class and a reader of the text see it, what a
// preset stores, loading it back (equal values, missing keys, edited and foreign values),
// deleting, listing and the file's name.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <set>

#include "mosaicor/dialogs/option_binding.h"
#include "mosaicor/dialogs/settings_dialog.h"
#include "mosaicor/dialogs/tests/support/fake_prefs.h"
#include "tools/testsupport/qt_application.h"

namespace {

// Each test gets its own data folder, a fake printer model and a dialog built on them. The tests
// compare three views of a preset: the text of the file, the model's items and the widgets.
class print_presets : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvtest::qt_application();
        ASSERT_TRUE(data.isValid());
        saved_home = qgetenv("XDG_DATA_HOME");
        // Redirects Qt's writable data location to the temporary folder. It must happen before a
        // preset path is asked for, or the tests would work on the user's own files.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        dialogtest::sample_printer(model);
        model.set_number(102, 6500);  // D65
        model.items[99].value = 1;    // the second intent
        host = std::make_unique<QWidget>();
        new QVBoxLayout(host.get());
        dialog = std::make_unique<config>(&model, host.get(), 0);
        // Forgets what was written while the sample was set up and the dialog built, so a test
        // sees its own writes.
        model.writes.clear();
    }
    void TearDown() override
    {
        // The dialog goes before the host that shows its list, and both go before the model they
        // were built on, which is a member of the fixture.
        dialog.reset();
        host.reset();
        qputenv("XDG_DATA_HOME", saved_home);
    }
    QString file(const char *printer = "qv3") { return preset_file_path(printer); }
    QByteArray text(const char *printer = "qv3")
    {
        QFile f(file(printer));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write_text(const QByteArray &t, const char *printer = "qv3")
    {
        // A test may write the file before a preset has been saved, so the folder may not exist
        // yet.
        QDir().mkpath(QFileInfo(file(printer)).absolutePath());
        QFile f(file(printer));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(t);
    }
    // Reduces the log of writes to the set of item numbers; repeated writes to one item count
    // once.
    std::set<int> written_items()
    {
        std::set<int> s;
        for (const auto &w : model.writes)
            s.insert(w.first);
        return s;
    }
    template <class W = QWidget>
    W *get(const char *name)
    {
        // Searches below the category list, because the dialog's constructor has moved the tiles
        // there.
        W *w = dialog->categories->findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QTemporaryDir data;
    QByteArray saved_home;
    dialogtest::fake_prefs model;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<config> dialog;
};

TEST_F(print_presets, a_preset_is_a_group_of_the_printers_ini_file)
{
    dialog->save_preset("Glossy Paper", "qv3");
    EXPECT_EQ(file(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/qv3.ini");
    EXPECT_TRUE(file().startsWith(data.path()));
    const QByteArray t = text();
    // Qt's ini format escapes characters in group and key names: the space becomes %20 and, in the
    // next check, the asterisk becomes %2A.
    EXPECT_TRUE(t.contains("[Glossy%20Paper]")) << t.constData();
    EXPECT_TRUE(t.contains("\n%2AkalmIntent=1\n")) << t.constData();
    // the slider position, not the kelvin
    EXPECT_TRUE(t.contains("\nkalmRefLight=3\n"));
    EXPECT_EQ(dialog->list_presets("qv3"), QStringList{"Glossy Paper"});

    // Reading through QSettings undoes the escaping, so the names below are the plain ones.
    QSettings ini(file(), QSettings::IniFormat);
    ASSERT_EQ(ini.childGroups(), QStringList{"Glossy Paper"});
    ini.beginGroup("Glossy Paper");
    // eight main-window keys, the combo, slider, check (with the halftone preset) and spin keys
    EXPECT_EQ(ini.childKeys().size(), 8 + 37 + 26 + 31 + 11);
    for (const char *key : {"comboCartridge", "checkGrayMode", "spinCopies", "*kalmRollWidth", "*kalmDuplex", "kalmBorderlessExpand",
                            "kalmDTFCartridge11", "kalmAutorotate", "kalmScreenHalftonePreset", "kalmWidthCorrection"})
        EXPECT_TRUE(ini.contains(key)) << key;
    for (const char *key : {"comboPagesize", "kalmPreview", "kalmNoPrint", ""})
        EXPECT_FALSE(ini.contains(key)) << key;
    EXPECT_EQ(ini.value("comboCartridge").toInt(), 11);
    // A combo box is stored by the id of its entry and not by its position in the list, here 101
    // for the medium.
    EXPECT_EQ(ini.value("MediaType").toInt(), 101);
    EXPECT_EQ(ini.value("*kalmRollWidth").toInt(), 24000);
    EXPECT_EQ(ini.value("kalmScreenLPI").toInt(), 60000);
    EXPECT_EQ(ini.value("spinCopies").toInt(), 1);
}

TEST_F(print_presets, loading_brings_back_what_was_saved)
{
    // The value 3 is what the preset must bring back; the item is changed to 7 after saving.
    model.set_number(66, 3, 1, 99);
    dialog->save_preset("Proof", "qv3");
    get<QSlider>("scrollReflight")->setValue(6);
    get<QSlider>("scrollBrightness")->setValue(-4);
    get<QCheckBox>("checkAutorotate")->click();
    get<QComboBox>("comboMediatype")->setCurrentIndex(2);
    // Setting the index from code does not emit activated, which Qt sends for a user's choice, so
    // the test emits it itself.
    Q_EMIT get<QComboBox>("comboMediatype")->activated(2);
    model.set_number(66, 7, 1, 99);
    // Shows that the slider reached the model, position 6 giving 8000. Without this, the checks
    // after loading could pass although nothing had ever changed.
    ASSERT_EQ(model.get_item_value(102), 8000);

    EXPECT_EQ(dialog->load_preset("Proof", "qv3"), 0);
    EXPECT_EQ(model.get_item_value(102), 6500);
    EXPECT_EQ(model.get_item_value(76), 0);
    EXPECT_EQ(model.get_item_value(71), 0);
    EXPECT_EQ(model.get_item_id(41), 101);
    EXPECT_EQ(model.get_item_value(66), 3);
    EXPECT_EQ(get<QSlider>("scrollReflight")->value(), 3);
    EXPECT_FALSE(get<QCheckBox>("checkAutorotate")->isChecked());
    EXPECT_EQ(get<QComboBox>("comboMediatype")->currentData().toInt(), 101);
}

TEST_F(print_presets, equal_values_touch_only_the_main_windows_items)
{
    dialog->save_preset("Same", "qv3");
    // Drops the writes made by saving, so that the set below comes from loading alone.
    model.writes.clear();
    QSignalSpy changes(dialog.get(), &config::settingsChanged);
    dialog->load_preset("Same", "qv3");
    const std::set<int> main_items = {39, 61, 63, 64, 38, 66, 67, 68};
    const std::set<int> written = written_items();
    // Checks for a subset: the main window's items may be written again even when equal, but no
    // other item may. The call needs sorted ranges, which std::set provides.
    EXPECT_TRUE(std::includes(main_items.begin(), main_items.end(), written.begin(), written.end()));
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(print_presets, missing_keys_keep_their_values)
{
    // The two clicks bring the halftone preset to 2, a value the first file does not mention and
    // loading must therefore leave alone.
    get<QCheckBox>("checkScreenMode")->click();
    get<QCheckBox>("checkSM")->click();
    ASSERT_EQ(model.get_item_value(224), 2);
    write_text("[Bright]\nkalmBrightness=2\n");
    dialog->load_preset("Bright", "qv3");
    // The file holds the slider position and the item holds five times that, so 2 gives 10.
    EXPECT_EQ(model.get_item_value(76), 10);
    EXPECT_EQ(model.get_item_value(224), 2);
    EXPECT_TRUE(get<QCheckBox>("checkSM")->isChecked());
    EXPECT_EQ(model.get_item_value(102), 6500);
    // with the key, the number chooses the button
    write_text("[Bright]\nkalmScreenHalftonePreset=1\n");
    dialog->load_preset("Bright", "qv3");
    EXPECT_EQ(model.get_item_value(224), 1);
    EXPECT_TRUE(get<QCheckBox>("checkSC")->isChecked());
    EXPECT_FALSE(get<QCheckBox>("checkSM")->isChecked());
    // a missing file or group changes nothing
    model.writes.clear();
    dialog->load_preset("Nothing", "qv3");
    // The line before asks for a group the file lacks, and this one for a printer that has no
    // file.
    dialog->load_preset("Bright", "qv9");
    EXPECT_TRUE(model.writes.empty());
}

TEST_F(print_presets, an_edited_file_cannot_carry_values_out_of_range)
{
    write_text("[A]\nkalmBrightness=99\nkalmGamut=-40\nkalmScreenLPI=999999999\nkalmMirror=5\nkalmContrast=abc\n"
               "kalmScreenHalftonePreset=7\n");
    // Moves the slider away from 0 first, so the 0 expected for "abc" shows that the key was
    // applied and not skipped.
    get<QSlider>("scrollContrast")->setValue(4);
    dialog->load_preset("A", "qv3");
    // a one-character name applies its values like any other
    EXPECT_EQ(get<QSlider>("scrollBrightness")->value(), 10);
    // The stored 99 is cut to the slider's end at 10, which gives 50 in the item. In the same way
    // -40 ends at -50 in item 81, and the screen value stops at 150000.
    EXPECT_EQ(model.get_item_value(76), 50);
    EXPECT_EQ(model.get_item_value(81), -50);
    EXPECT_EQ(model.get_item_value(226), 150000);
    EXPECT_EQ(model.get_item_value(68), 1);
    // no number reads as 0
    EXPECT_EQ(model.get_item_value(77), 0);
    // no such preset button: the buttons stay
    EXPECT_EQ(model.get_item_value(224), 0);
}

TEST_F(print_presets, deleting_removes_one_group)
{
    dialog->save_preset("One", "qv3");
    dialog->save_preset("Two", "qv3");
    // Keeps the bytes of the file, so that deleting an unknown preset can be shown to leave it
    // exactly as it was.
    const QByteArray both = text();
    dialog->delete_preset("Three", "qv3");
    EXPECT_EQ(text(), both);
    dialog->delete_preset("One", "qv3");
    EXPECT_EQ(dialog->list_presets("qv3"), QStringList{"Two"});
    EXPECT_FALSE(text().contains("[One]"));
    EXPECT_TRUE(dialog->list_presets("qv4").isEmpty());
    // Listing the presets of a printer without a file must not create one.
    EXPECT_FALSE(QFile::exists(file("qv4")));
}

TEST_F(print_presets, the_file_name_stays_in_the_data_location)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/";
    EXPECT_EQ(preset_file_path("qv12"), base + "qv12.ini");
    // Each dot, slash, backslash and space becomes one underscore, so "../../" turns into six of
    // them and the name can no longer lead out of the folder.
    EXPECT_EQ(preset_file_path("../../etc/x"), base + "______etc_x.ini");
    EXPECT_EQ(preset_file_path("a/b\\c d"), base + "a_b_c_d.ini");
}

}  // namespace
