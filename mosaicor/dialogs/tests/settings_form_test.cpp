// test-labels: settingsform
// The print-settings form as uic builds it from its tile trees: the built widgets walked
// against the table uigen read from the trees, what the trees leave at Qt's defaults, the
// facts the trees state checked on the widgets themselves, the placement, raise order and
// focus chain, the texts through translation, the fonts and pictures.
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontInfo>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpacerItem>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <memory>

#include "mosaicor/dialogs/settings_form.h"
#include "tools/testsupport/form_walker.h"
#include "tools/testsupport/qt_application.h"
#include "ui_config.h"

namespace {

using formtest::marking_translator;
using formtest::walker;

// A load error is reported with EXPECT, so the calling test fails but goes on with whatever object
// came back. The path hangs on ORV_BINARY_ROOT: when it is unset the variable reads as an empty
// string and the path starts at /mosaicor.
QJsonObject form_table()
{
    QString error;
    const QJsonObject t = formtest::load_table(qEnvironmentVariable("ORV_BINARY_ROOT") + "/mosaicor/dialogs/config.table.json", &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return t;
}

// every node of the table below n, depth first in the order of creation
void each_node(const QJsonObject &n, const std::function<void(const QJsonObject &)> &f)
{
    // The visitor sees the node before its layout, items and children, so lists gathered through
    // it follow creation order.
    f(n);
    // The check matters because a missing key converts to an empty object, and the visitor would
    // then be handed a node without class or name. The two arrays below need no such check, as a
    // missing one converts to an empty array.
    if (n.contains("layout"))
        each_node(n.value("layout").toObject(), f);
    for (const char *k : {"items", "children"})
        for (const QJsonValue &c : n.value(k).toArray())
            each_node(c.toObject(), f);
}

// Starts at the children of the root, so the dialog itself is not visited. Its class is not
// counted and its window title has to be handled apart, as the translation test does.
void each_table_node(const QJsonObject &table, const std::function<void(const QJsonObject &)> &f)
{
    for (const QJsonValue &c : table.value("root").toObject().value("children").toArray())
        each_node(c.toObject(), f);
}

// Matches QGridLayout or QVBoxLayout by suffix. Spacers carry the class "spacer" and fall through,
// so callers test for them separately.
bool is_layout(const QString &cls) { return cls.endsWith("Layout"); }

// A fresh dialog with its form, for one test. The widgets belong to the dialog through Qt's parent
// links and the record only points at them. Being declared later, the record is destroyed first.
struct built {
    std::unique_ptr<QDialog> dialog = std::make_unique<QDialog>();
    std::unique_ptr<Ui::config> ui = std::make_unique<Ui::config>();
    built()
    {
        // Both members have been initialised by the time this body runs. The dialog has no object
        // name yet, which is why it ends up as "config".
        setup_settings_form(*ui, dialog.get());
    }
    // Searches all descendants, not just direct children, and returns null unless both name and
    // type match. Most callers dereference the result at once, so renaming or retyping a widget in
    // the trees means changing the names used here too.
    template <class W = QWidget>
    W *get(const char *name) const
    {
        return dialog->findChild<W *>(QString::fromLatin1(name));
    }
};

class settings_form : public ::testing::Test {
protected:
    // Runs before each test body. The application has to exist before the first QWidget is
    // constructed, and the pictures are set up before a form that uses them is built.
    void SetUp() override
    {
        orvtest::qt_application();
        settings_form_pictures_init();
    }
};

TEST_F(settings_form, every_object_of_the_trees_is_built_as_the_table_read_from_them_says)
{
    const QJsonObject table = form_table();
    // Stops here on an empty table, since it would leave no nodes to compare with the widgets.
    ASSERT_FALSE(table.isEmpty());
    built f;
    walker w;
    w.top = f.dialog.get();
    // The walk collects its mismatches in a list instead of stopping at the first, so one run
    // prints them together.
    w.walk_form(table);
    EXPECT_TRUE(w.faults.isEmpty()) << w.faults.join("\n").toStdString();
    EXPECT_EQ(f.dialog->objectName(), "config");
}

TEST_F(settings_form, the_form_holds_296_widgets_101_layouts_and_35_spacers_each_once)
{
    const QJsonObject table = form_table();
    int widgets = 0, layouts = 0, spacers = 0;
    QStringList names;
    each_table_node(table, [&](const QJsonObject &n) {
        // The conditional below yields one of the three counters itself, not a copy, so the
        // increment lands on the counter of the node's class.
        const QString cls = n.value("class").toString();
        (cls == "spacer" ? spacers : is_layout(cls) ? layouts : widgets)++;
        // A QSpacerItem is not a QObject, so findChildren could not find it by name. Spacers are
        // counted but left out of the name check.
        if (cls != "spacer")
            names << n.value("name").toString();
    });
    EXPECT_EQ(widgets, 296);
    EXPECT_EQ(layouts, 101);
    EXPECT_EQ(spacers, 35);
    // the record holds one pointer per object, nothing else
    EXPECT_EQ(sizeof(Ui::config), 432 * sizeof(void *));
    built f;
    // One match is demanded, so a missing object (0) and a name used twice (2) both fail.
    for (const QString &name : names)
        EXPECT_EQ(f.dialog->findChildren<QObject *>(name).size(), 1) << name.toStdString();
    // no named layout of the dialog is missing from the trees (Qt's own widgets hold
    // unnamed ones)
    int named_layouts = 0;
    // Nested layouts are children of their parent layout, so the recursive search reaches them
    // too. The comparison adds 1 for a named layout and 0 for an unnamed one.
    for (QLayout *l : f.dialog->findChildren<QLayout *>())
        named_layouts += !l->objectName().isEmpty();
    EXPECT_EQ(named_layouts, 101);
}

// a plain widget of the class, for the defaults
std::unique_ptr<QWidget> fresh(const QString &cls)
{
    // The map holds factories, not widgets, so filling it creates no widget and each call builds a
    // new one.
    static const std::map<QString, std::function<QWidget *()>> make = {
        {"QFrame", [] { return new QFrame; }},
        {"QLabel", [] { return new QLabel; }},
        {"QComboBox", [] { return new QComboBox; }},
        {"QSlider", [] { return new QSlider; }},
        {"QCheckBox", [] { return new QCheckBox; }},
        {"QDoubleSpinBox", [] { return new QDoubleSpinBox; }},
        {"QPushButton", [] { return new QPushButton; }},
        {"QTreeWidget", [] { return new QTreeWidget; }},
        {"QWidget", [] { return new QWidget; }},
        {"QScrollArea", [] { return new QScrollArea; }},
    };
    auto it = make.find(cls);
    // A class absent from the map gives null, which the caller's ASSERT reports. A new widget
    // class in the trees needs an entry above.
    return std::unique_ptr<QWidget>(it == make.end() ? nullptr : it->second());
}

TEST_F(settings_form, what_the_trees_do_not_set_keeps_qt_defaults)
{
    const QJsonObject table = form_table();
    built f;
    QStringList disabled, editable, hidden;
    each_table_node(table, [&](const QJsonObject &n) {
        const QString cls = n.value("class").toString(), name = n.value("name").toString();
        // This return leaves the lambda only, so the walk goes on with the next node.
        if (cls == "spacer" || is_layout(cls))
            return;
        QWidget *w = f.dialog->findChild<QWidget *>(name);
        std::unique_ptr<QWidget> plain = fresh(cls);
        // Inside the lambda a failed ASSERT likewise skips just this node. The test is marked
        // failed, and the remaining nodes are still checked.
        ASSERT_TRUE(w && plain) << name.toStdString();
        // a slider's policy follows its orientation
        if (auto *s = qobject_cast<QSlider *>(w))
            static_cast<QSlider *>(plain.get())->setOrientation(s->orientation());
        const QJsonObject props = n.value("props").toObject();
        const std::string at = name.toStdString();
        // The attribute tells whether a font was set on this very widget. Comparing font() would
        // not do, because children inherit the dialog's 8 point font.
        if (!props.contains("font")) {
            EXPECT_FALSE(w->testAttribute(Qt::WA_SetFont)) << at;
        }
        if (!props.contains("minimumSize")) {
            EXPECT_EQ(w->minimumSize(), QSize(0, 0)) << at;
        }
        if (!props.contains("maximumSize")) {
            EXPECT_EQ(w->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << at;
        }
        if (!props.contains("sizePolicy")) {
            // the policies and stretches; height for width and the control type follow the content
            const QSizePolicy a = w->sizePolicy(), b = plain->sizePolicy();
            EXPECT_TRUE(a.horizontalPolicy() == b.horizontalPolicy() && a.verticalPolicy() == b.verticalPolicy() &&
                        a.horizontalStretch() == b.horizontalStretch() && a.verticalStretch() == b.verticalStretch())
                << at;
        }
        // styleSheet() returns the widget's own sheet, not one inherited from an ancestor, so a
        // styled tile does not disturb the check on its children.
        if (!props.contains("styleSheet")) {
            EXPECT_TRUE(w->styleSheet().isEmpty()) << at;
        }
        if (!props.contains("palette")) {
            EXPECT_FALSE(w->testAttribute(Qt::WA_SetPalette)) << at;
        }
        // The missing minimum stands for the whole range: such a slider must have Qt's 0 to 99. A
        // slider given just a maximum in the trees would fail here.
        if (auto *s = qobject_cast<QSlider *>(w); s && !props.contains("minimum")) {
            EXPECT_TRUE(s->minimum() == 0 && s->maximum() == 99) << at;
        }
        if (auto *c = qobject_cast<QComboBox *>(w)) {
            // The form is built with empty combos, so entries have to be added after setup.
            EXPECT_EQ(c->count(), 0) << at;
            if (c->isEditable())
                editable << name;
        }
        // isEnabled() is also false under a disabled parent, so disabling a container would put
        // its descendants in this list as well.
        if (!w->isEnabled())
            disabled << name;
        // isVisible() would be false for all of them, as the dialog is not shown. isHidden()
        // separates out a child that was hidden itself.
        if (w->isHidden())
            hidden << name;
    });
    EXPECT_EQ(disabled, QStringList({"comboCMYKspace", "comboColorspace"}));
    EXPECT_EQ(editable, QStringList({"comboRollWidth"}));
    EXPECT_TRUE(hidden.isEmpty()) << hidden.join(' ').toStdString();
}

// The trees' facts read from the widgets, not from the table: what the reader of the
// trees could get wrong without the walk noticing.
TEST_F(settings_form, the_trees_facts_hold_on_the_widgets)
{
    built f;
    EXPECT_EQ(f.dialog->size(), QSize(1344, 1162));
    EXPECT_EQ(f.dialog->windowTitle(), "Dialog");
    EXPECT_EQ(f.dialog->font().pointSize(), 8);
    EXPECT_EQ(f.get("tileMain1")->maximumSize(), QSize(65546, 260));
    EXPECT_EQ(f.get("tileMain1")->geometry(), QRect(30, 20, 260, 200));
    EXPECT_EQ(f.get("tileScreenPrint")->geometry(), QRect(1000, 60, 306, 511));
    // the minimum, then the smaller maximum: both stay as set
    EXPECT_EQ(f.get("tileMain2")->minimumHeight(), 116);
    EXPECT_EQ(f.get("tileMain2")->maximumHeight(), 105);
    EXPECT_EQ(f.get<QSlider>("scrollBrightness")->value(), 73);
    for (const char *s : {"scrollScreenSaturation", "scrollWhiteIntensity", "scrollWhiteIntensityDark", "scrollDTFThreshold", "scrollDTFChoke"}) {
        EXPECT_EQ(f.get<QSlider>(s)->minimum(), -10) << s;
        EXPECT_EQ(f.get<QSlider>(s)->maximum(), 10) << s;
    }
    // Names are put together per ink: "K" gives spinLPIK and spinAngleK. The temporary string
    // behind qPrintable lives until the end of the statement, long enough for the lookup.
    for (const char *ink : {"K", "C", "M", "Y"}) {
        auto *lpi = f.get<QDoubleSpinBox>(qPrintable(QString("spinLPI") + ink));
        auto *angle = f.get<QDoubleSpinBox>(qPrintable(QString("spinAngle") + ink));
        EXPECT_TRUE(lpi->minimum() == 10.0 && lpi->maximum() == 200.0 && lpi->decimals() == 1) << ink;
        EXPECT_TRUE(angle->minimum() == 0.0 && angle->maximum() == 180.0 && angle->decimals() == 1) << ink;
        // With this mode a typed 5, below the minimum of 10, settles at 10 instead of going back
        // to the previous value.
        EXPECT_EQ(lpi->correctionMode(), QAbstractSpinBox::CorrectToNearestValue);
        EXPECT_EQ(angle->correctionMode(), QAbstractSpinBox::CorrectToNearestValue);
    }
    for (const char *s : {"spinHeightCorrection", "spinWidthCorrection"}) {
        auto *spin = f.get<QDoubleSpinBox>(s);
        EXPECT_TRUE(spin->minimum() == -1.0 && spin->maximum() == 1.0 && spin->singleStep() == 0.01 && spin->decimals() == 2) << s;
    }
    // 5 and 9 both leave 1 when divided by 4, which is the yellow column in the grid check below.
    for (const char *box : {"checkMb5", "checkMb9", "checkDTF5", "checkDTF9"}) {
        auto *c = f.get<QCheckBox>(box);
        EXPECT_TRUE(c->text().isEmpty()) << box;
        EXPECT_EQ(c->toolTip(), "Yellow") << box;
        EXPECT_EQ(c->iconSize(), QSize(11, 13)) << box;
        // QIcon has no equality operator, so both icons are rendered at 16 x 16 and their pixels
        // compared.
        EXPECT_EQ(c->icon().pixmap(16, 16).toImage(), QIcon(":/img/yellow.png").pixmap(16, 16).toImage()) << box;
    }
    // box k in row k / 4 (multi-black from 0, white ink from 1) and column k mod 4 + 1
    auto *mb = f.get<QFrame>("frameMultiblack")->layout();
    auto *dtf = f.get<QFrame>("frameDTF")->layout();
    const char *tips[] = {"Black", "Yellow", "Magenta", "Cyan"};
    // For k = 6 the column is 6 mod 4 + 1 = 3 and the tip is tips[2], "Magenta". The row is 6 / 4
    // = 1 in the multi-black grid and 2 in the DTF grid.
    for (int k = 0; k < 12; ++k)
        for (auto [grid, prefix, first_row] : {std::tuple{mb, "checkMb", 0}, std::tuple{dtf, "checkDTF", 1}}) {
            QWidget *box = f.get(qPrintable(prefix + QString::number(k)));
            // getItemPosition leaves its outputs alone when the index is out of range. A box
            // missing from the grid therefore keeps row and column at -1 and fails the check.
            int r = -1, c = -1, rs, cs;
            static_cast<QGridLayout *>(grid)->getItemPosition(grid->indexOf(box), &r, &c, &rs, &cs);
            EXPECT_TRUE(r == k / 4 + first_row && c == k % 4 + 1) << prefix << k;
            EXPECT_EQ(box->toolTip(), tips[k % 4]);
        }
    EXPECT_EQ(f.get<QCheckBox>("checkMb0")->font().pointSize(), 7);
    EXPECT_EQ(f.get<QCheckBox>("checkMb0")->font().family(), "Segoe MDL2 Assets");
    EXPECT_EQ(f.get<QCheckBox>("checkDTF0")->font().pointSize(), 7);
    EXPECT_NE(f.get<QCheckBox>("checkDTF0")->font().family(), "Segoe MDL2 Assets");
    EXPECT_EQ(f.get<QLabel>("label_91")->text(), "      Roll Width");
    EXPECT_EQ(f.get<QLabel>("label_47")->maximumHeight(), 1111);
    EXPECT_EQ(f.get<QLabel>("sctextGreytoneA")->maximumHeight(), 111);
    EXPECT_EQ(f.get<QLabel>("brightInks")->text(), "Bright\nInks\nUsage:");
    auto *b = f.get<QSlider>("scrollGreytoneB");
    auto *a = f.get<QSlider>("scrollGreytoneA");
    EXPECT_TRUE(b->orientation() == Qt::Vertical && b->tickPosition() == QSlider::TicksBelow && b->maximum() == 99);
    EXPECT_TRUE(a->orientation() == Qt::Horizontal && a->tickPosition() == QSlider::TicksAbove && a->minimum() == 0);
    EXPECT_EQ(f.get<QLabel>("sctextGreytoneB")->text(), "+0");
    // margins: -1 is the style's default on a frame's own layout
    const QMargins m27 = f.get<QFrame>("frameScreenPrinting")->layout()->contentsMargins();
    // The frame is passed along because a style may give a child widget other margins than a
    // window. The left value is reused for top and right, so the check expects the style to use
    // one width on those three sides; the bottom is set to 6.
    const int style_left = f.dialog->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, f.get("frameScreenPrinting"));
    EXPECT_EQ(m27, QMargins(style_left, style_left, style_left, 6));
    EXPECT_EQ(f.dialog->findChild<QGridLayout *>("gridLayout")->contentsMargins().right(), 6);
    EXPECT_EQ(f.dialog->findChild<QGridLayout *>("gridLayout")->columnMinimumWidth(0), 10);
    // spans, stretches and alignments as the trees give them
    int r, c, rs, cs;
    auto *grid7 = f.dialog->findChild<QGridLayout *>("gridLayout_7");
    grid7->getItemPosition(grid7->indexOf(f.get("label_11")), &r, &c, &rs, &cs);
    EXPECT_TRUE(r == 0 && c == 2 && rs == 7 && cs == 3);
    EXPECT_EQ(f.get<QLabel>("label_11")->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    auto *sc = f.dialog->findChild<QVBoxLayout *>("verticalLayout_Sc");
    EXPECT_TRUE(sc->count() == 2 && sc->stretch(0) == 0 && sc->contentsMargins().left() == 15);
    auto *group = f.dialog->findChild<QVBoxLayout *>("verticalLayout_5");
    // Stretches 1, 0, 1 let the first and third items share the spare height, so the middle one
    // gets no stretch of its own.
    EXPECT_TRUE(group->count() == 3 && group->stretch(0) == 1 && group->stretch(1) == 0 && group->stretch(2) == 1 && group->spacing() == 0);
    // spacerItem() is null for an item that is not a spacer, so this line also relies on the third
    // item being one.
    EXPECT_EQ(group->itemAt(2)->spacerItem()->sizeHint(), QSize(20, 4));
    auto *multiblack = f.dialog->findChild<QVBoxLayout *>("verticalLayout_multiblack");
    EXPECT_EQ(multiblack->itemAt(0)->alignment(), Qt::AlignTop);
    EXPECT_EQ(f.dialog->findChild<QGridLayout *>("gridLayout_5")->rowStretch(20), 1);
    EXPECT_EQ(f.dialog->findChild<QGridLayout *>("gridLayout_5")->count(), 42);
    EXPECT_EQ(f.get<QComboBox>("comboOpt0")->layoutDirection(), Qt::LeftToRight);
    // the palette of the screen-printing tile
    const QPalette pal = f.get("tileScreenPrint")->palette();
    // One role is sampled from each colour group. The groups are stored separately, so a palette
    // filled for Active alone would fail the next two lines.
    EXPECT_EQ(pal.color(QPalette::Active, QPalette::Dark), QColor(93, 93, 93));
    EXPECT_EQ(pal.color(QPalette::Disabled, QPalette::Text), QColor(93, 93, 93));
    EXPECT_EQ(pal.color(QPalette::Inactive, QPalette::ButtonText), QColor(0, 0, 0));
    auto *tree = f.get<QTreeWidget>("treeWidget");
    EXPECT_TRUE(tree->columnCount() == 1 && tree->headerItem()->text(0) == "1" && tree->header()->minimumSectionSize() == 17);
    EXPECT_EQ(tree->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(f.get<QScrollArea>("scrollArea")->widgetResizable());
    EXPECT_EQ(f.get<QScrollArea>("scrollArea")->widget()->objectName(), "scrollAreaWidgetContents");
}

TEST_F(settings_form, the_top_level_children_are_raised_in_order)
{
    built f;
    QStringList order;
    // children() lists direct children in stacking order, and raise() moves a widget to the end.
    // The last name, tileInk_Ctrl, is therefore drawn on top where tiles overlap.
    for (QObject *c : f.dialog->children())
        if (c->isWidgetType())
            order << c->objectName();
    EXPECT_EQ(order, QStringList({"tileInk2", "tileMain1", "scrollArea", "tileColor1", "tileXtra", "widget", "tileBalance",
                                  "tileInkPlus", "tileScreenPrint", "tileDTF", "tileInk_Ctrl"}));
    // Without a layout on the dialog the tiles stay at their set geometry, which the exact
    // rectangles tested above depend on.
    EXPECT_EQ(f.dialog->layout(), nullptr);
}

TEST_F(settings_form, the_focus_chain_runs_through_the_93_widgets_in_order)
{
    QStringList want = {"comboQuality", "comboMediatype", "treeWidget", "scrollArea", "comboDithering", "comboCartridge",
                        "scrollBrightness", "scrollContrast", "scrollIntensity", "comboIntent", "comboColormode",
                        "scrollReflight", "scrollGamut", "scrollShadows", "scrollInklimitK", "scrollInklimitC",
                        "scrollInklimitM", "scrollInklimitY", "scrollUCR", "scrollTAC", "scrollBrightC", "scrollBorderless"};
    for (int i = 0; i <= 20; ++i)
        want << QString("comboOpt%1").arg(i);
    want << "scrollGreytoneB" << "scrollGreytoneA" << "checkScreenMode" << "scrollScreenSaturation";
    for (int i = 0; i <= 11; ++i)
        want << QString("checkMb%1").arg(i);
    want << "comboScreenHalftone" << "comboScreenShape";
    for (const char *ink : {"K", "C", "M", "Y"}) {
        // Each ink adds three names in a row: "C" gives checkSC, spinLPIC and spinAngleC.
        static const std::map<QString, QString> preset = {{"K", "checkSK"}, {"C", "checkSC"}, {"M", "checkSM"}, {"Y", "checkSY"}};
        want << preset.at(ink) << QString("spinLPI") + ink << QString("spinAngle") + ink;
    }
    want << "but_TestPage" << "but_Adjust_DotGain";
    for (int i = 0; i <= 11; ++i)
        want << QString("checkDTF%1").arg(i);
    want << "scrollAdjustK" << "scrollAdjustC" << "scrollAdjustM" << "scrollAdjustY" << "comboCMYKspace" << "comboColorspace";
    // 22 + 21 + 4 + 12 + 2 + 12 + 2 + 12 + 6 = 93. It is an ASSERT because the loop below uses the
    // size of this list as its stopping point.
    ASSERT_EQ(want.size(), 93);
    built f;
    // the widgets of the chain, each once, the inner widgets of compound ones left out
    QSet<QString> chain(want.begin(), want.end());
    QStringList got;
    // Starting at the first expected name makes this a test of the order from there on; which
    // widget gets focus first is not covered.
    QWidget *w = f.get(qPrintable(want[0]));
    // The focus chain is a ring, so a missing widget would keep the walk going round. The step
    // limit ends it, and the check for names already taken keeps a second lap from adding
    // duplicates.
    for (int steps = 0; steps < 2000 && got.size() < want.size(); ++steps, w = w->nextInFocusChain())
        if (chain.contains(w->objectName()) && !got.contains(w->objectName()))
            got << w->objectName();
    EXPECT_EQ(got, want);
}

TEST_F(settings_form, a_named_dialog_keeps_its_name)
{
    QDialog dialog;
    dialog.setObjectName("panel");
    Ui::config ui;
    // "panel" survives because setup names a dialog only when it has no name; the unnamed one in
    // built becomes "config".
    setup_settings_form(ui, &dialog);
    EXPECT_EQ(dialog.objectName(), "panel");
}

// every text and tool tip of the named objects
QStringList texts(QDialog *dialog, const QJsonObject &table)
{
    // The title goes in first by hand, since the table walk leaves out the dialog.
    QStringList out{dialog->windowTitle()};
    each_table_node(table, [&](const QJsonObject &n) {
        // The lookup can come back null, for a spacer is no QObject; the pointer is tested before
        // its properties are read.
        QObject *o = dialog->findChild<QObject *>(n.value("name").toString());
        for (const char *p : {"text", "toolTip"})
            if (o && n.value("props").toObject().contains(p))
                out << n.value("name").toString() + "." + p + "=" + o->property(p).toString();
    });
    return out;
}

TEST_F(settings_form, texts_come_through_translation_in_the_config_context)
{
    const QJsonObject table = form_table();
    built f;
    const QStringList first = texts(f.dialog.get(), table);
    // With no translator installed a second pass must change nothing, so the texts are compared
    // with those left by setup.
    retranslate_settings_form(*f.ui, f.dialog.get());
    EXPECT_EQ(texts(f.dialog.get(), table), first);
    // a translator of the context reaches every text the trees give
    marking_translator tr("config");
    QCoreApplication::installTranslator(&tr);
    // A plain QDialog does not refresh its texts when a translator is installed, so the call is
    // made explicitly.
    retranslate_settings_form(*f.ui, f.dialog.get());
    walker w;
    w.top = f.dialog.get();
    w.tr = &tr;
    w.walk_form(table);
    // Taken out before the remaining checks, so the marks do not leak into forms built by later
    // tests. The widgets keep the marked texts they already have.
    QCoreApplication::removeTranslator(&tr);
    EXPECT_TRUE(w.faults.isEmpty()) << w.faults.join("\n").toStdString();
    EXPECT_EQ(f.dialog->windowTitle(), "~Dialog");
    // Seeded with the window title, which the walk below does not reach.
    QSet<QString> sources{"Dialog"};
    each_table_node(table, [&](const QJsonObject &n) {
        for (const char *p : {"text", "toolTip"}) {
            const QJsonValue v = n.value("props").toObject().value(p);
            if (v.isString() && !v.toString().isEmpty())
                sources.insert(v.toString());
        }
    });
    // Set equality works both ways: a tree text that was not asked for fails, and so does a
    // request for a text the trees do not hold. Repeated texts count once.
    EXPECT_EQ(tr.asked, sources);
    EXPECT_EQ(f.get<QLabel>("label_11")->text(), "");  // an empty text is not translated
}

TEST_F(settings_form, the_named_fonts_map_to_dejavu_sans)
{
    built f;
    // family() returns the name that was asked for, while QFontInfo gives the font actually
    // matched. The result depends on the font setup of the machine running the test.
    EXPECT_EQ(f.get("comboQuality")->font().family(), "Segoe MDL2 Assets");
    EXPECT_EQ(QFontInfo(f.get("comboQuality")->font()).family(), "DejaVu Sans");
    EXPECT_EQ(QFontInfo(f.get("checkMb0")->font()).family(), "DejaVu Sans");
    QFont ui("Segoe UI");
    EXPECT_EQ(QFontInfo(ui).family(), "DejaVu Sans");
}

// the darkest grey the combo paints inside its frame, left of the arrow (the style draws
// a gradient from its button colour)
int combo_darkest(QComboBox *combo)
{
    // At 160 x 24, and one image pixel per unit, the scan covers x 3 to 129 and y 3 to 20. That
    // leaves out the frame and the 30 columns at the right that hold the arrow.
    combo->resize(160, 24);
    combo->show();
    // Lets the pending show and style events run before the picture is taken.
    QCoreApplication::processEvents();
    const QImage img = combo->grab().toImage();
    int darkest = 255;
    for (int y = 3; y < img.height() - 3; ++y)
        for (int x = 3; x < img.width() - 30; ++x) {
            const QColor c = img.pixelColor(x, y);
            // Takes the lowest of the three channels, so a tint counts as dark too: (255, 240,
            // 255) gives 240.
            darkest = std::min({darkest, c.red(), c.green(), c.blue()});
        }
    return darkest;
}

TEST_F(settings_form, a_combo_with_the_white_style_paints_white)
{
    built f;
    // These combos have no parent, so just the copied sheet acts on them and nothing is inherited
    // from the form.
    QComboBox plain, white, tall;
    white.setStyleSheet(f.get("comboQuality")->styleSheet());
    tall.setStyleSheet(f.get("comboMediatype")->styleSheet());
    EXPECT_GE(combo_darkest(&white), 248);
    EXPECT_GE(combo_darkest(&tall), 248);
    // The unstyled combo is the control: it must come out darker than 245, which shows that the
    // measurement can tell the two looks apart.
    EXPECT_LT(combo_darkest(&plain), 245);
    EXPECT_TRUE(f.get("comboMediatype")->styleSheet().endsWith("\n\nQComboBox QAbstractItemView { min-height: 250px;}"));
}

TEST_F(settings_form, the_pictures_are_ink_discs_and_a_colour_disc)
{
    const std::pair<const char *, QColor> discs[] = {
        {"black", QColor(0, 0, 0)}, {"cyan", QColor(0, 255, 255)}, {"magenta", QColor(255, 0, 255)}, {"yellow", QColor(255, 255, 0)}};
    for (const auto &[name, colour] : discs) {
        const QImage img(QString(":/img/%1.png").arg(name));
        // A picture that fails to load has size 0 x 0 and stops the test here, before pixels are
        // read.
        ASSERT_EQ(img.size(), QSize(16, 16)) << name;
        EXPECT_TRUE(img.hasAlphaChannel()) << name;
        // QColor equality includes alpha, so the centre must be fully opaque as well as the right
        // colour.
        EXPECT_EQ(img.pixelColor(8, 8), colour) << name;
        EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << name;
        const int edge = img.pixelColor(1, 8).alpha();  // a soft edge
        EXPECT_TRUE(edge > 0 && edge < 255) << name << " " << edge;
    }
    const QImage lab(":/img/lab.png");
    ASSERT_EQ(lab.size(), QSize(128, 128));
    EXPECT_EQ(lab.pixelColor(0, 0).alpha(), 0);
    // The four outer samples lie 8 pixels in from their edges (127 - 8 = 119). The checks expect
    // yellow at the top, blue at the bottom, green at the left and red at the right, around a
    // near-white centre.
    const QColor centre = lab.pixelColor(64, 64), top = lab.pixelColor(64, 8), bottom = lab.pixelColor(64, 119),
                 left = lab.pixelColor(8, 64), right = lab.pixelColor(119, 64);
    EXPECT_GT(std::min({centre.red(), centre.green(), centre.blue()}), 220);
    EXPECT_TRUE(top.red() > 200 && top.green() > 200 && top.blue() < 120) << "top " << top.name().toStdString();
    EXPECT_TRUE(bottom.blue() > 200 && bottom.red() < 120) << "bottom " << bottom.name().toStdString();
    EXPECT_TRUE(left.green() > 180 && left.red() < 120) << "left " << left.name().toStdString();
    EXPECT_TRUE(right.red() > 200 && right.green() < 120) << "right " << right.name().toStdString();
    // the balance tile shows it at 120 x 120
    built f;
    // The dialog is not shown, so the layout is run by hand; before that the label would not have
    // its final size. Scaled contents then fit the 128 x 128 picture into 120 x 120.
    f.get("tileBalance")->layout()->activate();
    EXPECT_EQ(f.get("label_11")->size(), QSize(120, 120));
    EXPECT_TRUE(f.get<QLabel>("label_11")->hasScaledContents());
}

}  // namespace
