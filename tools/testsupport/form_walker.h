// The built forms walked against their form tables (tools/uigen): every object of a table
// exists with its name, class, parent, place in its layout and initial state; with a
// marking translator, its texts carry the translator's mark.
#pragma once

#include <QAction>
#include <QBoxLayout>
#include <QDockWidget>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QHeaderView>
#include <QLabel>
#include <QMetaProperty>
#include <QPalette>
#include <QPixmap>
#include <QScrollArea>
#include <QStyle>
#include <QTreeWidget>
#include <QSet>
#include <QSizePolicy>
#include <QStringList>
#include <QTabWidget>
#include <QToolBar>
#include <QTranslator>
#include <QWidget>

namespace formtest {

// the form table at path, or an empty object with what is wrong in *error
inline QJsonObject load_table(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = path + ": cannot be read";
        return {};
    }
    QJsonParseError err{};
    // Text that does not parse leaves the document without an object, so the empty object returned
    // below goes with the message; on success *error is not touched.
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (!doc.isObject())
        *error = path + ": " + err.errorString();
    return doc.object();
}

// Answers every text of one context with a marked copy and remembers what it was asked.
class marking_translator : public QTranslator {
public:
    explicit marking_translator(QString context) : context(std::move(context)) {}
    // The base class calls a translator without a loaded file empty, and installTranslator returns
    // false for an empty one.
    bool isEmpty() const override { return false; }
    QString translate(const char* ctx, const char* source, const char*, int) const override
    {
        // A null string tells Qt that there is no translation here, so texts of other contexts
        // fall through to other translators or the source text.
        if (context != QLatin1String(ctx))
            return QString();
        // Kept for shortcuts, where check_prop cannot see the mark in the result and looks up the
        // request instead. The set is mutable because translate is const.
        asked.insert(QString::fromUtf8(source));
        // "Open" comes back as "~Open", so a text that skipped translation shows by its missing
        // mark.
        return QStringLiteral("~") + QString::fromUtf8(source);
    }
    QString context;
    mutable QSet<QString> asked;
};

// Compares one built form with its table. Set top, and tr if a marking_translator was installed
// while the form was built, then call walk_form once; faults holds one line for each difference
// and stays empty when the form matches.
struct walker {
    QWidget* top = nullptr;
    const marking_translator* tr = nullptr;  // when set, translated texts carry its mark
    // Names from the table's tree, filled by collect before the walk; named_parent uses them to
    // tell the form's own widgets from those Qt adds.
    QSet<QString> names;
    QStringList faults;

    void fault(const QString& name, const QString& what) { faults << name + ": " + what; }

    // Gathers the names of widgets, layouts and spacers by following all three ways an entry can
    // nest: layout items, plain children and a widget's own layout.
    void collect(const QJsonObject& n)
    {
        if (n.contains("name"))
            names.insert(n.value("name").toString());
        for (const char* k : {"items", "children"})
            for (const QJsonValue& c : n.value(k).toArray())
                collect(c.toObject());
        if (n.contains("layout"))
            collect(n.value("layout").toObject());
    }

    // A plain string in the table is translatable and expects the mark when tr is set; an object
    // with "notr" holds a text that must appear unmarked.
    QString expected_text(const QJsonValue& v) const
    {
        // uic sets an empty text without translating it
        if (v.isString())
            return tr && !v.toString().isEmpty() ? QStringLiteral("~") + v.toString() : v.toString();
        return v.toObject().value("notr").toString();
    }

    static int as_int(const QVariant& v)
    {
        // The ordinary conversion is tried first; the raw read is left for enumeration types that
        // QVariant cannot turn into a number.
        bool ok = false;
        const int i = v.toInt(&ok);
        if (ok)
            return i;
        return *static_cast<const int*>(v.constData());  // enumerations and flags are ints
    }

    // Checks one table entry against the object. Layout margins, stretches and the orientation of
    // a line are no Qt properties, so they are handled first, each with its own return. The rest
    // is read through the meta-object, and the JSON type of want picks the comparison: string,
    // boolean, number, or an object whose key names the kind of value.
    void check_prop(QObject* obj, const QString& name, const QString& key, const QJsonValue& want)
    {
        auto* layout = qobject_cast<QLayout*>(obj);
        if (layout && key.endsWith("Margin")) {
            const QMargins m = layout->contentsMargins();
            // The sides are numbered left, top, right, bottom, the same order as the pm array
            // below, which is indexed by side.
            const int side = key == "leftMargin" ? 0 : key == "topMargin" ? 1 : key == "rightMargin" ? 2 : 3;
            const int got = side == 0 ? m.left() : side == 1 ? m.top() : side == 2 ? m.right() : m.bottom();
            // -1 is the style's default: its metric on a widget's own layout, 0 inside another
            int expect = want.toInt();
            if (expect < 0) {
                // parentWidget() also finds the widget for a nested layout, so the test below asks
                // whether this layout is the widget's own before using the style's metric.
                QWidget* owner = layout->parentWidget();
                const QStyle::PixelMetric pm[] = {QStyle::PM_LayoutLeftMargin, QStyle::PM_LayoutTopMargin,
                                                  QStyle::PM_LayoutRightMargin, QStyle::PM_LayoutBottomMargin};
                expect = owner && owner->layout() == layout ? owner->style()->pixelMetric(pm[side], nullptr, owner) : 0;
            }
            if (got != expect)
                fault(name, key + QString(" is %1, not %2").arg(got).arg(expect));
            return;
        }
        if (auto* grid = qobject_cast<QGridLayout*>(obj)) {
            if (key == "horizontalSpacing" || key == "verticalSpacing") {
                const int got = key == "horizontalSpacing" ? grid->horizontalSpacing() : grid->verticalSpacing();
                if (got != want.toInt())
                    fault(name, key + QString(" is %1").arg(got));
                return;
            }
            if (key == "columnstretch" || key == "rowstretch" || key == "columnminimumwidth" || key == "rowminimumheight") {
                // One number for each column or row, from 0 up: "0,1,0" wants stretch 1 in the
                // second. Rows or columns past the end of the list are not looked at.
                const QStringList s = want.toString().split(',');
                for (int i = 0; i < s.size(); ++i) {
                    const int got = key == "columnstretch" ? grid->columnStretch(i)
                                    : key == "rowstretch"  ? grid->rowStretch(i)
                                    : key == "columnminimumwidth" ? grid->columnMinimumWidth(i)
                                                                  : grid->rowMinimumHeight(i);
                    if (got != s.at(i).toInt())
                        fault(name, QString("%1 %2 is %3").arg(key).arg(i).arg(got));
                }
                return;
            }
        }
        if (auto* box = qobject_cast<QBoxLayout*>(obj); box && key == "stretch") {
            // The list is either a plain string or wrapped in an object under "cstring".
            const QJsonValue v = want.isObject() ? want.toObject().value("cstring") : want;
            const QStringList s = v.toString().split(',');
            for (int i = 0; i < s.size(); ++i)
                if (box->stretch(i) != s.at(i).toInt())
                    fault(name, QString("entry %1 stretch %2").arg(i).arg(box->stretch(i)));
            return;
        }
        // a line is a frame whose shape gives its orientation
        if (auto* frame = qobject_cast<QFrame*>(obj);
            frame && key == "orientation" && frame->metaObject()->indexOfProperty("orientation") < 0) {
            // Frames that do have an orientation property, such as QSplitter, fail the index test
            // above and go on to the general comparison.
            const bool vertical = want.toObject().value("enum").toString() == "Qt::Vertical";
            if (frame->frameShape() != (vertical ? QFrame::VLine : QFrame::HLine))
                fault(name, vertical ? "not a vertical line" : "not a horizontal line");
            return;
        }
        // a resizable scroll area sizes its widget itself
        if (key == "geometry" && obj != top && qobject_cast<QScrollArea*>(static_cast<QWidget*>(obj)->parentWidget()->parentWidget()))
            return;
        if (key == "geometry" && obj == top) {
            // The rectangle is x, y, width, height; just the size is compared, as the position of
            // a window is not fixed by the form.
            const QJsonArray r = want.toObject().value("rect").toArray();
            if (top->size() != QSize(r.at(2).toInt(), r.at(3).toInt()))
                fault(name, "window size");
            return;
        }
        // Reports an unknown property instead of reading through an invalid index.
        const int pi = obj->metaObject()->indexOfProperty(key.toLatin1().constData());
        if (pi < 0) {
            fault(name, "has no property " + key);
            return;
        }
        const QMetaProperty mp = obj->metaObject()->property(pi);
        const QVariant got = mp.read(obj);
        if (want.isString() || (want.isObject() && want.toObject().contains("notr"))) {
            if (key == "shortcut") {
                // a marked key sequence is no key sequence: only the request is seen
                const QString src = want.isString() ? want.toString() : want.toObject().value("notr").toString();
                // A translatable shortcut must have been requested and a "notr" one must not; the
                // comparison is a fault when the two disagree.
                if (tr && want.isString() != tr->asked.contains(src))
                    fault(name, "shortcut " + src + (want.isString() ? " not translated" : " translated"));
                // Portable text spells keys the same on every platform and in every language, as
                // in "Ctrl+O".
                if (!tr && got.value<QKeySequence>().toString(QKeySequence::PortableText) != src)
                    fault(name, "shortcut " + got.value<QKeySequence>().toString());
                return;
            }
            const QString text = got.toString();
            if (text != expected_text(want))
                fault(name, key + " is \"" + text + "\"");
            return;
        }
        if (want.isBool()) {
            if (got.toBool() != want.toBool())
                fault(name, key + " is " + (got.toBool() ? "true" : "false"));
            return;
        }
        if (want.isDouble()) {
            if (got.toInt() != want.toInt())
                fault(name, key + QString(" is %1").arg(got.toInt()));
            return;
        }
        const QJsonObject o = want.toObject();
        // The object is taken to hold one entry, as in {"size": [16, 16]}: its key names the kind
        // and its value is what to compare.
        const QString kind = o.begin().key();
        const QJsonValue val = o.begin().value();
        if (kind == "d") {
            // qFuzzyCompare has a relative tolerance and is of no use next to 0. Shifting both
            // sides by 1e6 turns it into an absolute one of about 1e-6, so 0 and 0.0000001 count
            // as equal.
            if (!qFuzzyCompare(got.toDouble() + 1e6, val.toDouble() + 1e6))
                fault(name, key + QString(" is %1").arg(got.toDouble()));
        } else if (kind == "size") {
            const QJsonArray a = val.toArray();
            if (got.toSize() != QSize(a.at(0).toInt(), a.at(1).toInt()))
                fault(name, key + QString(" is %1 x %2").arg(got.toSize().width()).arg(got.toSize().height()));
        } else if (kind == "rect") {
            const QJsonArray a = val.toArray();
            if (got.toRect() != QRect(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt()))
                fault(name, key + " rectangle");
        } else if (kind == "enum" || kind == "set") {
            if (!mp.isEnumType() && !mp.isFlagType()) {
                fault(name, key + " is no enumeration");
                return;
            }
            bool ok = false;
            // keysToValue also accepts several keys joined by "|", so one call serves enumerations
            // and flags. The ok flag is needed because its failure value, -1, could also be a real
            // value.
            const int v = mp.enumerator().keysToValue(val.toString().toLatin1().constData(), &ok);
            if (!ok)
                fault(name, key + " has no value " + val.toString());
            else if (as_int(got) != v)
                fault(name, key + QString(" is %1, not %2").arg(as_int(got)).arg(val.toString()));
        } else if (kind == "font") {
            const QFont f = got.value<QFont>();
            // Only the attributes named in the table are compared; the others may come from the
            // application's font.
            const QJsonObject w = val.toObject();
            if (w.contains("family") && f.family() != w.value("family").toString())
                fault(name, "font family " + f.family());
            if (w.contains("pointsize") && f.pointSize() != w.value("pointsize").toInt())
                fault(name, QString("font size %1").arg(f.pointSize()));
            if (w.contains("bold") && f.bold() != w.value("bold").toBool())
                fault(name, "font weight");
            if (w.contains("kerning") && f.kerning() != w.value("kerning").toBool())
                fault(name, "font kerning");
        } else if (kind == "icon") {
            // An icon is either one path or an object with separate files for the off and on
            // states.
            const QString path = val.isString() ? val.toString() : val.toObject().value("normaloff").toString();
            const QIcon icon = got.value<QIcon>();
            // QIcon has no comparison of its own, so both icons are rendered at 16 x 16 and their
            // pixels compared. A null result is a fault by itself, since two missing pictures
            // would otherwise be equal.
            const QImage want_img = QIcon(path).pixmap(16, 16).toImage();
            if (icon.isNull() || want_img.isNull())
                fault(name, "no icon " + path);
            else if (icon.pixmap(16, 16).toImage() != want_img)
                fault(name, "icon is not " + path);
            // The on-state picture is asked for explicitly and compared with the file under
            // "normalon".
            if (val.isObject() && val.toObject().contains("normalon") &&
                icon.pixmap(16, 16, QIcon::Normal, QIcon::On).toImage() != QIcon(val.toObject().value("normalon").toString()).pixmap(16, 16).toImage())
                fault(name, "on-state icon");
        } else if (kind == "pixmap") {
            // Both pictures are brought to one format first, so that the same pixels stored
            // differently still compare equal.
            const QImage want_img = QPixmap(val.toString()).toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage img = got.value<QPixmap>().toImage().convertToFormat(QImage::Format_ARGB32);
            // The null test keeps a picture that cannot be loaded from matching a label that shows
            // none.
            if (want_img.isNull() || img != want_img)
                fault(name, "picture is not " + val.toString());
        } else if (kind == "palette") {
            const QPalette pal = got.value<QPalette>();
            const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
            const std::pair<const char*, QPalette::ColorGroup> groups[] = {
                {"active", QPalette::Active}, {"inactive", QPalette::Inactive}, {"disabled", QPalette::Disabled}};
            for (const auto& [group, g] : groups) {
                // A group missing from the table gives an empty object, so its colours go
                // unchecked.
                const QJsonObject want_roles = val.toObject().value(group).toObject();
                for (auto it = want_roles.begin(); it != want_roles.end(); ++it) {
                    // A colour is red, green, blue and an optional alpha; [255, 0, 0] is read as
                    // opaque red because alpha defaults to 255.
                    const QJsonArray c = it.value().toArray();
                    const QBrush b = pal.brush(g, QPalette::ColorRole(roles.keyToValue(it.key().toLatin1())));
                    if (b.style() != Qt::SolidPattern || b.color() != QColor(c.at(0).toInt(), c.at(1).toInt(), c.at(2).toInt(), c.at(3).toInt(255)))
                        fault(name, QString("palette %1 %2 is %3").arg(group, it.key(), b.color().name(QColor::HexArgb)));
                }
            }
        } else if (kind == "sizepolicy") {
            const QSizePolicy sp = got.value<QSizePolicy>();
            // A stretch missing from the table reads as 0, which is also Qt's default.
            const QJsonObject w = val.toObject();
            const QMetaEnum pe = QMetaEnum::fromType<QSizePolicy::Policy>();
            if (sp.horizontalPolicy() != pe.keyToValue(w.value("h").toString().toLatin1()) ||
                sp.verticalPolicy() != pe.keyToValue(w.value("v").toString().toLatin1()) ||
                sp.horizontalStretch() != w.value("hs").toInt() || sp.verticalStretch() != w.value("vs").toInt())
                fault(name, "size policy");
        } else {
            // A kind not handled above is a fault, so a new sort of table entry cannot pass
            // without being compared.
            fault(name, key + " of unknown kind " + kind);
        }
    }

    void check_props(QObject* obj, const QString& name, const QJsonObject& n)
    {
        const QJsonObject props = n.value("props").toObject();
        // a layout's "margin" sets all four sides; sides given beside it are set after it
        const bool sides = props.contains("leftMargin") || props.contains("topMargin") ||
                           props.contains("rightMargin") || props.contains("bottomMargin");
        for (auto it = props.begin(); it != props.end(); ++it) {
            // "margin" is no property of a layout here: it is checked as four sides. With
            // {"margin": 9, "leftMargin": 0} only leftMargin is compared, in its own turn of the
            // loop.
            if (it.key() == "margin" && qobject_cast<QLayout*>(obj)) {
                if (!sides)
                    for (const char* side : {"leftMargin", "topMargin", "rightMargin", "bottomMargin"})
                        check_prop(obj, name, side, it.value());
                continue;
            }
            check_prop(obj, name, it.key(), it.value());
        }
    }

    // Climbs to the nearest ancestor that the table knows. Qt puts widgets of its own in between,
    // such as the viewport of a scroll area or the stack inside a tab widget, and a direct
    // comparison of parents would trip over them.
    QString named_parent(QWidget* w) const
    {
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (p == top || names.contains(p->objectName()))
                return p == top ? QString("(top)") : p->objectName();
        return QString();
    }

    void check_addactions(QWidget* w, const QString& name, const QJsonObject& n)
    {
        const QJsonArray want = n.value("addactions").toArray();
        // A widget without a list in the table is not checked, even when it has actions.
        if (want.isEmpty())
            return;
        const QList<QAction*> got = w->actions();
        // Returns after a differing count, because the loop below indexes both lists by the same
        // position.
        if (got.size() != want.size()) {
            fault(name, QString("%1 actions").arg(got.size()));
            return;
        }
        for (int i = 0; i < want.size(); ++i) {
            const QString a = want.at(i).toString();
            // A separator is written as the word "separator", and an action that opens a submenu
            // goes by the name of its menu; only a plain action goes by its own.
            const QString g = got.at(i)->isSeparator() ? QString("separator")
                              : got.at(i)->menu()      ? got.at(i)->menu()->objectName()
                                                       : got.at(i)->objectName();
            if (g != a)
                fault(name, QString("action %1 is %2, not %3").arg(i).arg(g, a));
        }
    }

    void check_attrs(QWidget* w, const QString& name, const QJsonObject& n)
    {
        const QJsonObject attrs = n.value("attrs").toObject();
        if (attrs.contains("title")) {
            // A tab page is a child of the stack inside the QTabWidget, so the tab widget is its
            // grandparent.
            auto* tabs = qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr);
            if (!tabs || tabs->tabText(tabs->indexOf(w)) != expected_text(attrs.value("title")))
                fault(name, "tab title");
        }
        if (auto* view = qobject_cast<QTreeView*>(w)) {
            // isVisibleTo tells whether the header would show along with its view; isVisible would
            // be false for as long as the form itself is not shown.
            if (attrs.contains("headerVisible") && view->header()->isVisibleTo(view) != attrs.value("headerVisible").toBool())
                fault(name, "header visibility");
            if (attrs.contains("headerMinimumSectionSize") &&
                view->header()->minimumSectionSize() != attrs.value("headerMinimumSectionSize").toInt())
                fault(name, QString("header minimum section size %1").arg(view->header()->minimumSectionSize()));
        }
        // Column headings are compared as the table gives them, without the translator's mark.
        const QJsonArray columns = n.value("columns").toArray();
        if (!columns.isEmpty()) {
            auto* tree = qobject_cast<QTreeWidget*>(w);
            if (!tree || tree->columnCount() != columns.size())
                fault(name, "header columns");
            else
                for (int i = 0; i < columns.size(); ++i)
                    if (tree->headerItem()->text(i) != columns.at(i).toString())
                        fault(name, QString("header text %1 is \"%2\"").arg(i).arg(tree->headerItem()->text(i)));
        }
        // Null when the form is no main window; a tool-bar or dock area in the table is then a
        // fault.
        auto* window = qobject_cast<QMainWindow*>(top);
        if (attrs.contains("toolBarArea") && (!window || window->toolBarArea(qobject_cast<QToolBar*>(w)) != Qt::TopToolBarArea))
            fault(name, "not in the top tool-bar area");
        if (attrs.contains("dockWidgetArea") &&
            (!window || window->dockWidgetArea(qobject_cast<QDockWidget*>(w)) != attrs.value("dockWidgetArea").toInt()))
            fault(name, "dock area");
    }

    // n is a widget or layout of the table, parent the table's enclosing widget
    void walk(const QJsonObject& n, const QString& parent, QLayout* in_layout, int position)
    {
        // Checks one entry and then what it contains. A non-null in_layout means that the entry
        // must sit there at index position; for plain children and for a widget's own layout it is
        // null and the position is ignored.
        const QString cls = n.value("class").toString();
        const QString name = n.value("name").toString();
        // Spacers are layout items, not QObjects, so they have no name to be found by; their index
        // in the layout is all that identifies them.
        if (cls == "spacer") {
            QLayoutItem* item = in_layout ? in_layout->itemAt(position) : nullptr;
            QSpacerItem* spacer = item ? item->spacerItem() : nullptr;
            if (!spacer) {
                fault(name, QString("no spacer at %1").arg(position));
                return;
            }
            const QJsonObject props = n.value("props").toObject();
            const QJsonArray hint = props.value("sizeHint").toObject().value("size").toArray();
            if (!hint.isEmpty() && spacer->sizeHint() != QSize(hint.at(0).toInt(), hint.at(1).toInt()))
                fault(name, QString("size hint %1 x %2").arg(spacer->sizeHint().width()).arg(spacer->sizeHint().height()));
            if (props.contains("sizeType")) {
                // The size type applies along the spacer's orientation and the other direction
                // must be Minimum: a vertical spacer of type Fixed is Minimum horizontally.
                const bool vertical = props.value("orientation").toObject().value("enum").toString() == "Qt::Vertical";
                const QMetaEnum pe = QMetaEnum::fromType<QSizePolicy::Policy>();
                // Drops the scope, so "QSizePolicy::Fixed" becomes "Fixed".
                const QString type = props.value("sizeType").toObject().value("enum").toString().section("::", 1);
                const QSizePolicy sp = spacer->sizePolicy();
                if ((vertical ? sp.verticalPolicy() : sp.horizontalPolicy()) != pe.keyToValue(type.toLatin1()) ||
                    (vertical ? sp.horizontalPolicy() : sp.verticalPolicy()) != QSizePolicy::Minimum)
                    fault(name, "size type");
            }
            return;
        }
        // The search covers all levels below top, and layouts are found by it too, as they are
        // QObjects.
        QObject* obj = top->findChild<QObject*>(name);
        if (!obj) {
            // The return skips what the missing object would contain, so one absent container
            // gives one fault.
            fault(name, "missing");
            return;
        }
        // a line of the form is a frame
        if (QString(obj->metaObject()->className()) != (cls == "Line" ? QString("QFrame") : cls))
            fault(name, QString("is a ") + obj->metaObject()->className());
        // One of these two is normally null, and the code below uses that to tell a layout from a
        // widget.
        auto* layout = qobject_cast<QLayout*>(obj);
        auto* widget = qobject_cast<QWidget*>(obj);
        if (in_layout) {
            QLayoutItem* item = in_layout->itemAt(position);
            // A nested layout is its own layout item, while a widget is wrapped in one, so the two
            // are asked for differently.
            const bool here = item && (layout ? item->layout() == layout : item->widget() == widget);
            if (!here)
                fault(name, QString("not entry %1 of %2").arg(position).arg(in_layout->objectName()));
            const QJsonArray cell = n.value("cell").toArray();
            if (!cell.isEmpty()) {
                // These starting values match no real cell, so a table cell given for an entry
                // outside a grid is reported.
                int r = -1, c = -1, rs = 0, cs = 0;
                if (auto* grid = qobject_cast<QGridLayout*>(in_layout))
                    grid->getItemPosition(position, &r, &c, &rs, &cs);
                // A cell is [row, column] or [row, column, row span, column span]; [2, 0]
                // therefore expects a span of 1 x 1.
                const int want_rs = cell.size() > 2 ? cell.at(2).toInt() : 1, want_cs = cell.size() > 2 ? cell.at(3).toInt() : 1;
                if (r != cell.at(0).toInt() || c != cell.at(1).toInt() || rs != want_rs || cs != want_cs)
                    fault(name, QString("in row %1 column %2 spanning %3 x %4").arg(r).arg(c).arg(rs).arg(cs));
            }
            if (n.contains("alignment") && item) {
                bool ok = false;
                const int want = QMetaEnum::fromType<Qt::Alignment>().keysToValue(n.value("alignment").toString().toLatin1(), &ok);
                if (!ok || int(item->alignment()) != want)
                    fault(name, QString("aligned %1 in its layout").arg(int(item->alignment())));
            }
        }
        if (widget && named_parent(widget) != parent)
            fault(name, "parent is " + named_parent(widget) + ", not " + parent);
        check_props(obj, name, n);
        if (widget) {
            check_addactions(widget, name, n);
            check_attrs(widget, name, n);
        }
        // A layout is never the parent of a widget: its widgets belong to the widget that the
        // layout arranges, so the parent's name is passed through unchanged.
        const QString inner = layout ? parent : name;
        if (n.contains("layout")) {
            const QJsonObject l = n.value("layout").toObject();
            QLayout* own = widget ? widget->layout() : nullptr;
            if (!own || own->objectName() != l.value("name").toString())
                fault(name, "layout is not " + l.value("name").toString());
            // The layout comes back here as an entry of its own, where its properties and items
            // are checked.
            walk(l, inner, nullptr, 0);
        }
        const QJsonArray items = n.value("items").toArray();
        // Finds surplus entries, which the loop below would not visit; a missing one shows there,
        // since itemAt gives null past the end.
        if (layout && layout->count() != items.size())
            fault(name, QString("%1 entries, not %2").arg(layout->count()).arg(items.size()));
        for (int i = 0; i < items.size(); ++i)
            walk(items.at(i).toObject(), inner, layout, i);
        for (const QJsonValue& c : n.value("children").toArray())
            walk(c.toObject(), inner, nullptr, 0);
    }

    void walk_form(const QJsonObject& table)
    {
        // Has to run before the first walk, because named_parent would pass over widgets whose
        // names are not yet known.
        collect(table.value("root").toObject());
        const QJsonObject root = table.value("root").toObject();
        // The window itself is checked here and not by walk, since findChild searches only below
        // top and would not find it.
        check_props(top, "(top)", root);
        if (root.contains("layout")) {
            if (!top->layout() || top->layout()->objectName() != root.value("layout").toObject().value("name").toString())
                fault("(top)", "layout");
            walk(root.value("layout").toObject(), "(top)", nullptr, 0);
        }
        for (const QJsonValue& c : root.value("children").toArray())
            walk(c.toObject(), "(top)", nullptr, 0);
        for (const QJsonValue& a : table.value("actions").toArray()) {
            const QJsonObject act = a.toObject();
            const QString name = act.value("name").toString();
            auto* action = top->findChild<QAction*>(name);
            if (!action) {
                fault(name, "missing");
                continue;
            }
            // Actions have no place in a layout, so belonging directly to the window is checked in
            // its stead.
            if (action->parent() != top)
                fault(name, "parent is not the window");
            check_props(action, name, act);
        }
    }
};

}  // namespace formtest
