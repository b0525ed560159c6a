// test-labels: windowstate
// The settings file: defaults of an empty file, the unit, image-size groups kept or
// round-tripped; names in the cache folder; files to open by suffix; the page-range field.
#include <gtest/gtest.h>

#include "support/window_fixture.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFocusEvent>
#include <QGraphicsScene>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <memory>

#include "mosaicor/app/forms/forms.h"
#include "mosaicor/app/window/mainclass.h"
#include "mosaicor/app/window/settings.h"
#include "mosaicor/engine/qvfilter.h"
#include "ui_dialog_changeFormat.h"
#include "ui_dialog_loadPDF.h"
#include "ui_layoutWizard.h"
#include "ui_printer_selection.h"

namespace {

// Settings reach a window while its Main is being built, so a test calls write_ini first and
// constructs Main afterwards. The windows are locals of the test bodies and are gone before
// TearDown frees the scene they were given.
struct settings_test : windowtest::window_test {
  std::unique_ptr<QGraphicsScene> scene;
  qvfilter_args args;
  QString ini;
  void SetUp() override {
    window_test::SetUp();
    scene = std::make_unique<QGraphicsScene>();
    qvfilter_default_args(&args);
    // data_dir() follows from the XDG variables and application names that the base SetUp puts in
    // place, so the path can only be worked out after it.
    ini = data_dir() + "/settings.ini";
    // The image-size table is global. Without the reset, records changed by one test, such as the
    // margins of 300 set further down, would show up in the next.
    reset_image_size_table();
    // German is a metric locale, so a file without a measure key gives centimetres whatever
    // machine runs the test. The default locale belongs to the whole process, which is why
    // TearDown puts the C locale back.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  }
  void TearDown() override {
    QLocale::setDefault(QLocale::c());
    scene.reset();
    window_test::TearDown();
  }
  void write_ini(const std::string &text) { orvtest::write_file(ini.toStdString(), text); }
};

TEST_F(settings_test, an_empty_file_on_a_metric_locale_gives_the_defaults) {
  write_ini("");
  Main m(scene.get(), &args);
  EXPECT_TRUE(m.cmAction->isChecked());
  // unitFactor is 2.54 while the window shows centimetres and 1.0 while it shows inches.
  EXPECT_EQ(Main::unitFactor, 2.54);
  EXPECT_TRUE(m.rulersAction->isChecked());
  EXPECT_TRUE(m.whiteBackgroundAction->isChecked());
  EXPECT_EQ(m.darkBackground, 0);
  EXPECT_FALSE(m.ui.dockWidget_Settings->isHidden());
  // The button names what a press would do next: the settings dock is showing, so the text offers
  // to hide it.
  EXPECT_EQ(m.ui.but_showSettings->text(), "Hide Print Settings");
  EXPECT_EQ(imageSizeTable[1].width, 3543);
  EXPECT_EQ(imageSizeTable[2].name, "10 x 15 cm");
  EXPECT_EQ(imageSizeTable[7].width, 3);
  EXPECT_EQ(imageSizeTable[7].margins, 250);
  // Record 7 carries the name "empty" as well, although it has a width of 3 and margins of 250, so
  // the name alone does not tell whether a record holds values.
  for (int i : {0, 5, 6, 7}) EXPECT_EQ(imageSizeTable[i].name, "empty") << i;
}

TEST_F(settings_test, only_the_exact_word_inch_gives_inches) {
  const struct {
    const char *value;
    // The comparison respects case and takes the whole word: "Inch", "INCH" and "inches" all end
    // at 2.54, and only "inch" gives 1.0.
    double factor;
  } cases[] = {{"Inch", 2.54}, {"INCH", 2.54}, {"inches", 2.54}, {"inch", 1.0}, {"cm", 2.54}};
  for (const auto &c : cases) {
    write_ini(std::string("[General]\nmeasure=") + c.value + "\n");
    // Each pass builds a new window, because the unit is settled during construction and rewriting
    // the file would not change one that already exists.
    Main m(scene.get(), &args);
    EXPECT_EQ(Main::unitFactor, c.factor) << c.value;
    EXPECT_EQ(m.inchAction->isChecked(), c.factor == 1.0) << c.value;
  }
  // without the key the locale decides
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // The locale has to be switched before the window is built. With no measure key in the file,
  // United States gives 1.0 where the fixture's German locale gave 2.54.
  write_ini("");
  Main m(scene.get(), &args);
  EXPECT_EQ(Main::unitFactor, 1.0);
}

TEST_F(settings_test, unused_groups_stay_and_written_ones_round_trip) {
  // Three cases in one file: fpreset5 has width 0 and counts as unused, fpresetA is the group of
  // record 7, and fpreset7 and Other are groups the window does not read.
  write_ini(
      "[fpreset5]\nwidth=0\nheight=77\nname=kept\n"
      "[fpresetA]\nwidth=4\nheight=0\nmargins=120\ncrop=false\nrotate=true\nname=thumbs\n"
      "[fpreset7]\nwidth=9\n"
      "[activePresets]\nqv1=Glossy\n"
      "[lastMediaSize]\nqv1=A4\n"
      "[Other]\nkey=value\n");
  {
    Main m(scene.get(), &args);
    // Width 0 makes the reader pass over the whole group, so record 5 keeps its built-in width of
    // 1000 and the name "kept" is not taken either.
    EXPECT_EQ(imageSizeTable[5].width, 1000);
    EXPECT_EQ(imageSizeTable[5].name, "empty");
    // The values of fpresetA replace the built-in 3 and 250 of record 7. The width=9 of fpreset7
    // does not get here, although its number matches the record.
    EXPECT_EQ(imageSizeTable[7].width, 4);
    EXPECT_EQ(imageSizeTable[7].margins, 120);
    EXPECT_TRUE(imageSizeTable[7].rotate);
    EXPECT_EQ(imageSizeTable[7].name, "thumbs");
    // "fpreset7" is nobody's group
    EXPECT_EQ(m.activePresets.value("qv1"), "Glossy");
    EXPECT_EQ(m.lastMediaSize.value("qv1"), "A4");
    // Clearing record 6 makes it a spare one, which saving has to skip. Changing the margins from
    // 120 to 300 shows that the table's current values are written and not those read at the
    // start.
    imageSizeTable[6] = imagesize_preset{};
    imageSizeTable[7].margins = 300;
    m.activePresets["qv2"] = "Matte";
    m.SaveSettings();
  }
  QSettings s(ini, QSettings::IniFormat);
  // record 5 has a width of its own now and is written; the spare record 6 is not
  EXPECT_EQ(s.value("fpreset5/width").toInt(), 1000);
  EXPECT_FALSE(s.contains("fpreset6/width"));
  EXPECT_EQ(s.value("fpresetA/margins").toInt(), 300);
  EXPECT_EQ(s.value("fpresetA/name").toString(), "thumbs");
  // Saving changes its own keys inside the existing file, so groups it does not know come through
  // with their values.
  EXPECT_EQ(s.value("fpreset7/width").toInt(), 9);
  EXPECT_EQ(s.value("Other/key").toString(), "value");
  EXPECT_EQ(s.value("activePresets/qv1").toString(), "Glossy");
  EXPECT_EQ(s.value("activePresets/qv2").toString(), "Matte");
  // The file had no measure key at the start. The unit taken from the German locale is written out
  // as a word.
  EXPECT_EQ(s.value("measure").toString(), "cm");
}

// Unlike record 5 above, record 6 has no built-in width to fall back on. Its group is skipped on
// reading, the record stays unused, and saving therefore leaves the group alone.
TEST_F(settings_test, a_group_with_width_zero_stays_untouched) {
  write_ini("[fpreset6]\nwidth=0\nheight=5\nname=old\n");
  {
    Main m(scene.get(), &args);
    m.SaveSettings();
  }
  QSettings s(ini, QSettings::IniFormat);
  EXPECT_EQ(s.value("fpreset6/width").toInt(), 0);
  EXPECT_EQ(s.value("fpreset6/height").toInt(), 5);
  // Had the unused record been written, its built-in name "empty" would stand here in place of
  // "old".
  EXPECT_EQ(s.value("fpreset6/name").toString(), "old");
}

// getSavePath cuts the file name at its first dot, drops a trailing underscore and three-digit
// number, then appends the lowest number still free in the cache folder and the suffix it is
// given.
TEST_F(settings_test, cache_names_drop_the_old_number_and_never_overwrite) {
  Main m(scene.get(), &args);
  const QString dir = QString::fromStdString(root) + "/cache";
  QDir().mkpath(dir);
  // initMainClass is not called here, so the test names the cache folder itself. The folder is
  // created beforehand because files are put into it.
  m.cacheDir = QDir(dir);
  // "photo_004" is cut to "photo" and counting restarts at 000, so a file that is saved again does
  // not pile up numbers.
  EXPECT_EQ(m.getSavePath("/in/photo_004.jpg", "jpg"), dir + "/photo_000.jpg");
  EXPECT_EQ(m.getSavePath("/in/ab.jpg", "jpg"), dir + "/ab_000.jpg");
  // the name given is taken at once: a second call gets the next one
  EXPECT_EQ(m.getSavePath("/in/photo.tif", "jpg"), dir + "/photo_001.jpg");
  // Only "a" is left of "a.b.tif", since everything from the first dot on is dropped.
  EXPECT_EQ(m.getSavePath("/in/a.b.tif", "tif"), dir + "/a_000.tif");
  // Takes all the numbers from 000 to 999, leaving no three-digit name free for "full".
  for (int n = 0; n < 1000; ++n) QFile(dir + QString::asprintf("/full_%03d.tif", n)).open(QIODevice::WriteOnly);
  QFile last(dir + "/full_999.tif");
  ASSERT_TRUE(last.open(QIODevice::WriteOnly));
  last.write("kept");
  last.close();
  // With every number in use the result is an empty string, neither a fourth digit nor a reused
  // name, so a caller has to check for it before writing.
  EXPECT_TRUE(m.getSavePath("/in/full_123.tif", "tif").isEmpty());
  ASSERT_TRUE(last.open(QIODevice::ReadOnly));
  EXPECT_EQ(last.readAll(), "kept");
}

TEST_F(settings_test, files_to_open_wait_for_the_window_and_go_by_suffix) {
  Main m(scene.get(), &args);
  // Until acceptingFiles is set, loadFile only queues the path in pendingFiles and loadedFiles
  // stays empty.
  m.loadFile("/tmp/scan.PDF");
  EXPECT_EQ(m.pendingFiles, QStringList{"/tmp/scan.PDF"});
  EXPECT_TRUE(m.loadedFiles.isEmpty());
  m.acceptingFiles = true;
  // takeFirst removes the path from the queue before handing it to the same loadFile, so it is not
  // loaded twice.
  m.loadFile(m.pendingFiles.takeFirst());
  m.loadFile("/tmp/x.TIF");
  EXPECT_EQ(m.loadedFiles, (QStringList{"/tmp/scan.PDF", "/tmp/x.TIF"}));
  // The logged number depends on the suffix: 4096 for the PDF, even with its suffix in capitals,
  // and 0 for the TIF. The test creates neither file, so the contents play no part.
  EXPECT_TRUE(m.slotLog.contains("loadFile 4096 /tmp/scan.PDF"));
  EXPECT_TRUE(m.slotLog.contains("loadFile 0 /tmp/x.TIF"));
}

TEST_F(settings_test, an_emptied_range_field_reads_one_after_focus_out) {
  Main m(scene.get(), &args);
  m.ui.edit_printrange->setText("");
  QFocusEvent out(QEvent::FocusOut);
  // The filter is called directly, with no real change of focus. It returns false, which in Qt
  // lets the event travel on, so the field still does its own focus handling.
  EXPECT_FALSE(m.eventFilter(m.ui.edit_printrange, &out));
  EXPECT_EQ(m.ui.edit_printrange->text(), "1");
  // A field that holds a range is left as it is; only an empty one is filled with "1".
  m.ui.edit_printrange->setText("2-3");
  m.eventFilter(m.ui.edit_printrange, &out);
  EXPECT_EQ(m.ui.edit_printrange->text(), "2-3");
  // the hot folder is taken only under the lock this process holds
  m.hotfolderLockOk = false;
  EXPECT_FALSE(m.checkHotfolderLock());
}


// The object names the forms' texts are given for, form by form: each is found on its
// built form by name.
TEST_F(settings_test, every_named_object_of_the_form_texts_is_on_its_form) {
  const struct {
    const char *form;
    QStringList names;
  } tables[] = {
      {"MainWindow",
       {"toolBar", "actionRotate", "actionDown", "actionUp", "actionCopy", "actionPaste", "actionFit", "actionZoomIn",
        "actionZoomOut", "actionDelete", "actionCenter", "actionDeletePage", "actionToFront", "actionToBack", "actionPrint",
        "actionCancel", "actionUndo", "actionPrintExit", "actionCM", "actionInch", "actionCenterH", "actionOriginalScale",
        "actionDeleteAll", "actionFillPage", "label_4", "button_addFiles", "thumbListView", "but_thumbInfo", "label_10",
        "label_objinfo1", "label_objinfo2", "label_objinfo3", "label_color_info", "label_pixel_info", "but_rotateView",
        "but_zoomout", "but_zoomin", "but_zoomFull", "label_pagenum", "button_first", "button_prev", "button_next",
        "button_last", "but_preview", "measureBox", "label_6", "spinX", "label_5", "spinY", "label_7", "spinW", "label",
        "spinH", "label_unit", "label_13", "label_2", "label_jobname", "but_changePrinter", "label_settings", "txtPagesize",
        "txtCartridge", "txtFeed", "txtTray", "txtDuplex", "txtColMode", "txtCopies", "txtCollate", "txtMirror",
        "comboPagesize", "comboCartridge", "comboFeed", "comboTray", "comboDuplex", "spinCopies", "checkGrayMode",
        "checkCollate", "checkMirror", "checkPrintRange", "edit_printrange", "label_9", "comboPages", "label_11",
        "checkReverseOrder", "but_showSettings", "dockWidget_Settings", "frameTrees", "label_8", "combo_presets",
        "but_newPreset", "but_deletePreset", "menuSettings", "menuMeasurement_units"}},
      {"printer_selection",
       {"labelTitle", "label_2", "label_4", "comboPrinter", "label_3", "prselection_comboPagesize", "frame_customsize",
        "label_5", "spin_width", "label_maxwidth", "label_7", "spin_height", "label_maxheight", "buttonBox"}},
      {"dialog_changeFormat",
       {"label", "radio_none", "radio_reposition", "radio_rebuild", "label_8", "label_5", "spin_width", "label_maxwidth",
        "label_7", "spin_height", "label_maxheight", "label_3", "label_6", "label_left", "label_10", "label_right", "label_4",
        "label_top", "label_11", "label_bottom", "label_2", "cbUnitCm", "cbUnitInch", "buttonBox"}},
      {"dialog_loadPDF",
       {"label_header", "label_2", "label_3", "spinBox_firstPage", "label_4", "spinBox_lastPage", "rb_fitToDocument",
        "label_5", "rb_originalSize", "rb_shrinkToDocument", "cb_appendToDocument", "cb_autoRotate", "buttonBox"}},
      {"layoutWizard",
       {"tab", "label_3", "label", "spinBoxColumns", "label_2", "doubleSpinThumbMargin", "label_measure4", "label_4", "tab_2",
        "label_5", "presetpush1", "presetpush2", "presetpush3", "presetpush4", "presetpush5", "presetpush0", "label_12",
        "label_11", "doubleSpinWidth", "label_measure1", "label_13", "doubleSpinHeight", "label_measure2", "labelMaxsize",
        "label_6", "checkBoxCrop", "checkBoxRotate", "label_10", "doubleSpinMargin", "label_measure3", "formatButtonBox",
        "thumbnailButtonBox"}},
  };
  // The last else below builds layoutWizard for whatever name is left over, so a further row in
  // the table needs a branch of its own.
  for (const auto &t : tables) {
    SCOPED_TRACE(t.form);
    std::unique_ptr<QWidget> w;
    if (QString(t.form) == "MainWindow") {
      auto *mw = new myMainWindow();
      static Ui::MainWindow ui;
      setup_form(ui, mw);
      // The form is held as a plain QWidget, so main window and dialogs share the checks below and
      // are freed at the end of each pass.
      w.reset(mw);
    } else {
      auto *d = new QDialog();
      if (QString(t.form) == "printer_selection") {
        static Ui::printer_selection ui;
        setup_form(ui, d);
      } else if (QString(t.form) == "dialog_changeFormat") {
        static Ui::dialog_changeFormat ui;
        setup_form(ui, d);
      } else if (QString(t.form) == "dialog_loadPDF") {
        static Ui::dialog_loadPDF ui;
        setup_form(ui, d);
      } else {
        static Ui::layoutWizard ui;
        setup_form(ui, d);
      }
      w.reset(d);
    }
    EXPECT_EQ(w->windowTitle(), "Orvantis");
    // The search goes by QObject because the names include actions, which are not widgets. It
    // descends through all children, and a failure prints the missing name.
    for (const QString &name : t.names) EXPECT_NE(w->findChild<QObject *>(name), nullptr) << name.toStdString();
  }
}


// The project's German translation covers the forms in their own contexts and the
// controller's texts.
TEST_F(settings_test, the_german_translation_reaches_forms_and_controller) {
  mosaicor_forms_init();
  QTranslator german;
  // The leading colon is Qt's resource tree, so the translation comes from inside the program and
  // not from a file on disk.
  ASSERT_TRUE(german.load("preview_de", ":/int/"));
  // The translator has to be installed before the window is built, as the texts are looked up
  // during construction.
  QCoreApplication::installTranslator(&german);
  {
    Main m(scene.get(), &args);
    EXPECT_EQ(m.ui.button_addFiles->text(), QString::fromUtf8("Bild / PDF hinzufügen"));
    EXPECT_EQ(m.ui.actionUndo->text(), QString::fromUtf8("Rückgängig"));
    EXPECT_EQ(m.editMenu->title(), "&Bearbeiten");
    EXPECT_EQ(m.layoutWizardAction->text(), "Layout-&Assistent");
  }
  // The application is shared by all tests of the process, so the translator is taken out again.
  // The window built next shows the English source texts.
  QCoreApplication::removeTranslator(&german);
  Main m(scene.get(), &args);
  EXPECT_EQ(m.ui.button_addFiles->text(), "Add image / PDF");
}

}  // namespace
