// Reader of the tile-tree notation: the form's tables (fonts, style sheets, placement of
// the top-level children, slider groups, palettes), its raise order and focus chain, and
// its trees, one object a line, into uigen's form table. Every phrase must be known: a
// property the reader cannot place fails the whole form instead of vanishing from it.
#include "tools/uigen/tree_form.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace uigen {

// Text for people only: the reader below takes nothing from it. A phrase added to the rules or a
// kind added to tree_line has to be described here by hand, or the two drift apart.
const char tree_notation[] =
    "A .tree file: \"#\" comments; \"form NAME\"; \"dialog: PROPERTIES\"; the tables \"fonts:\",\n"
    "\"style sheets:\", \"placement:\", \"slider groups:\", \"palette of `NAME`:\" (rows \"| a | b |\");\n"
    "\"raise order: `a`, `b`, ...\"; \"focus chain: `a`, `x0` to `x9` in numerical order, ...\";\n"
    "then \"trees:\" and one line an object, indented two blanks a level:\n"
    "  - [row R, column C[, spanning A rows × B columns]: | aligned top: | layout: | contents: ]\n"
    "    KIND `objectName` [\"text\" | empty text][; PROPERTY; ...]\n"
    "KIND: frame, label, combo box, slider, check box, double spin box, push button, tree widget,\n"
    "widget, scroll area, vertical box, horizontal box, grid, \"slider group `G` with `S`\",\n"
    "\"horizontal spacer W × H (H/V)\", \"vertical spacer W × H (H/V)\". PROPERTY: policy H/V\n"
    "[(stretch h, v)], minimum|maximum [width|height] N or W × H, margins l, t, r, b (-1 the\n"
    "style's default), [horizontal |vertical ]spacing N, item|row|column I stretch S, column I\n"
    "minimum width W, frame SHAPE, SHADOW, aligned H[, V], NAME font, NAME style, and the\n"
    "widgets' own (word wrap, disabled, editable, picture \"P\", icon \"P\", tool tip \"T\", ...).\n";

namespace {

// Fills the direction that a "maximum width" or "maximum height" phrase does not name, so that the
// direction stays unlimited.
const int size_max = 16777215;  // Qt's limit of a widget's size

// QJsonObject keeps its keys sorted, so the sequence in which properties were set is held beside
// it in order. A key set a second time gets the new value but keeps its first place: margin,
// leftMargin, margin again leaves the order margin, leftMargin.
struct prop_list {
    QJsonObject values;
    QStringList order;
    void set(const QString &k, const QJsonValue &v)
    {
        if (!values.contains(k))
            order << k;
        values.insert(k, v);
    }
    // Drops the key from both members, so that order never names a property without a value. A key
    // set again after this goes to the end of the order.
    void remove(const QString &k)
    {
        values.remove(k);
        order.removeAll(k);
    }
};

// One object of the form, whether widget, layout or spacer. A widget holds its layout in layout, a
// scroll area its contents in children, and a layout its entries in items. Nodes live behind
// unique_ptr, so a plain pointer to one stays good while its owner is moved from list to list;
// read and slider_group depend on that.
struct node {
    QString cls, name;  // cls "spacer" for a spacer item
    prop_list p, attrs;
    // Empty outside a grid, else [row, column] or [row, column, rows spanned, columns spanned].
    QJsonArray cell;
    QString item_alignment;
    // Index to value, holding just the indexes the form names; list_text fills the gaps with 0 on
    // output.
    std::map<int, int> stretch, rowstretch, colstretch, colminwidth;
    QStringList columns;
    // Set by the phrase "placement as in the table". finish then copies the table's values into
    // the node instead of demanding that the tree repeats them.
    bool placement = false;
    int line = 0;
    std::unique_ptr<node> layout;
    std::vector<std::unique_ptr<node>> children, items;
};

// One row of the slider groups table, kept as text until a tree line asks for the group. The
// differences are not checked before that, because their phrases need nodes to act on.
struct slider_row {
    QString group, row, slider, left, left_text, value, value_text, right, right_text, differences;
    // Height of the spacer under the slider; -1 stands for "no spacer", while 0 is a real spacer
    // of height 0.
    int spacer = -1;
    int line = 0;
};

struct placement_row {
    QString name, cls;
    prop_list p;
    int line = 0;
};

bool is_layout_class(const QString &c)
{
    return c == "QVBoxLayout" || c == "QHBoxLayout" || c == "QGridLayout";
}

QString unescape(const QString &s)
{
    QString out;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            out += s[i] == 'n' ? QChar('\n') : s[i];
        } else {
            out += s[i];
        }
    }
    return out;
}

QJsonObject size_value(int w, int h) { return QJsonObject{{"size", QJsonArray{w, h}}}; }
QJsonObject enum_value(const QString &e) { return QJsonObject{{"enum", e}}; }

// Turns "left, bottom" into "Qt::AlignLeft|Qt::AlignBottom". One unknown word makes the whole
// result a null string; the patterns whose captures are passed in admit just the words of this
// map, so a new word has to be added in both places.
QString alignment_flags(const QString &words)
{
    static const std::map<QString, QString> names = {
        {"left", "Qt::AlignLeft"},     {"right", "Qt::AlignRight"},   {"horizontal centre", "Qt::AlignHCenter"},
        {"top", "Qt::AlignTop"},       {"bottom", "Qt::AlignBottom"}, {"vertical centre", "Qt::AlignVCenter"},
    };
    QStringList flags;
    for (const QString &w : words.split(", ")) {
        auto it = names.find(w.trimmed());
        if (it == names.end())
            return QString();
        flags << it->second;
    }
    return flags.join('|');
}

// "a, b, c" of backticked names, with "`x0` to `x20` in numerical order" expanded
bool name_list(const QString &text, QStringList *out)
{
    // The prefix is matched lazily so that the number gets the whole run of digits at the end:
    // `x10` splits into x and 10, not into x1 and 0.
    static const QRegularExpression range("^`(\\w*?)(\\d+)` to `(\\w*?)(\\d+)` in numerical order$");
    static const QRegularExpression one("^`(\\w+)`$");
    for (const QString &part : text.split(", ")) {
        const QString s = part.trimmed();
        const auto r = range.match(s);
        // Both ends must share the prefix: `x0` to `x3` gives x0, x1, x2, x3. With different
        // prefixes the part falls through to the single-name pattern, which cannot match two
        // names, and the list is refused.
        if (r.hasMatch() && r.captured(1) == r.captured(3)) {
            for (int i = r.captured(2).toInt(); i <= r.captured(4).toInt(); ++i)
                *out << r.captured(1) + QString::number(i);
            continue;
        }
        const auto o = one.match(s);
        if (!o.hasMatch())
            return false;
        *out << o.captured(1);
    }
    return true;
}

// Cuts off the outer bars and splits at a bar with a blank on both sides, so "| a | b |" gives a
// and b. A bar without blanks around it stays part of its cell.
QStringList table_cells(const QString &line)
{
    QString s = line.trimmed();
    s = s.mid(1, s.size() - 2);
    QStringList cells;
    for (const QString &c : s.split(" | "))
        cells << c.trimmed();
    return cells;
}

// Reads one form, from read to finish. Phrases look fonts, styles, palettes and slider groups up
// at the moment they are applied, so the tables have to be filled before a tree line is parsed.
// Failure travels up as false, nullptr or -2, with the message waiting in error.
class reader {
public:
    QString path, error, form;
    // The line an error message will name. It is also stamped on new nodes by make, and read_table
    // and finish move it to the row or node they are checking, so set it before calling something
    // that may fail.
    int line = 0;
    node dialog;
    QString dialog_text;
    std::map<QString, QJsonObject> fonts;
    std::map<QString, QString> styles;
    // What the style table claims, against style_used, which collects what the phrases really did.
    // finish compares the two once the trees are complete.
    std::map<QString, QStringList> style_set_on;
    std::map<QString, QSet<QString>> style_used;
    std::vector<placement_row> placement;
    std::map<QString, slider_row> sliders;
    std::map<QString, QJsonObject> palettes;
    QStringList raise_order, focus_chain;
    std::vector<std::unique_ptr<node>> trees;

    // apply returns false only after it has called fail, since phrase reports such a result as an
    // error already recorded.
    struct phrase_rule {
        QRegularExpression re;
        std::function<bool(const QRegularExpressionMatch &, node &)> apply;
    };
    // Some of the stored functions hold this, so a reader must stay where it is once the first
    // phrase has been read; a moved one would still write to the old object.
    std::vector<phrase_rule> rules;  // the property phrases, tried in this order

    // The first message wins: the innermost call knows best what went wrong, and a later, more
    // general one must not replace it. It returns false so that callers can write "return
    // fail(...)"; functions returning a node call it and then return nullptr.
    bool fail(const QString &what)
    {
        if (error.isEmpty())
            error = QString("%1:%2: %3").arg(path).arg(line).arg(what);
        return false;
    }

    // One property phrase at the start of text, for the object n: the length it takes,
    // or -1 when no phrase of the notation begins there.
    int phrase(const QString &text, node &n)
    {
        using M = QRegularExpressionMatch;
        // Each of these pieces holds exactly one capture group, which the rules count on when they
        // number their captures. F insists on a decimal point, so "minimum 0.5" is a decimal bound
        // and never a size. Q steps over a backslash together with the character after it, so an
        // escaped quote does not end the text.
        const QString N = "(-?\\d+)", F = "(-?\\d+\\.\\d+)", Q = "\"((?:[^\"\\\\]|\\\\.)*)\"";
        auto I = [](const M &m, int i) { return m.captured(i).toInt(); };
        if (rules.empty()) {
            auto add = [this](const QString &re, std::function<bool(const M &, node &)> f) {
                rules.push_back({QRegularExpression(re), std::move(f)});
            };
            add("placement as in the table", [](const M &, node &n) { return n.placement = true; });
            // Remarks the notation allows that change nothing in the node. They still need a rule,
            // as text that matches none is an error.
            add("no content|\\(the maximum is the smaller\\)", [](const M &, node &) { return true; });
            // Without the bracket, captures 3 and 4 are empty and toInt gives 0, so "policy
            // Fixed/Preferred" stores hs 0 and vs 0.
            add("policy (\\w+)/(\\w+)(?: \\(stretch (\\d+), (\\d+)\\))?", [I](const M &m, node &n) {
                n.p.set("sizePolicy", QJsonObject{{"sizepolicy", QJsonObject{{"h", m.captured(1)}, {"v", m.captured(2)}, {"hs", I(m, 3)}, {"vs", I(m, 4)}}}});
                return true;
            });
            add("minimum contents length " + N, [I](const M &m, node &n) {
                n.p.set("minimumContentsLength", I(m, 1));
                return true;
            });
            for (const char *which : {"minimum", "maximum"}) {
                const QString key = QString(which) + "Size";
                // The second letter tells "minimum" from "maximum". The direction not named gets
                // the value that does not limit it: "minimum width 80" stores 80 × 0, "maximum
                // width 80" stores 80 × 16777215. Each of the three size rules writes the whole
                // size, so the last one given decides both directions.
                const int other = which[1] == 'i' ? 0 : size_max;
                add(QString("(?:then )?%1 width ").arg(which) + N, [I, key, other](const M &m, node &n) {
                    n.p.set(key, size_value(I(m, 1), other));
                    return true;
                });
                add(QString("(?:then )?%1 height ").arg(which) + N, [I, key, other](const M &m, node &n) {
                    n.p.set(key, size_value(other, I(m, 1)));
                    return true;
                });
                add(QString("(?:then )?%1 ").arg(which) + N + " × " + N, [I, key](const M &m, node &n) {
                    n.p.set(key, size_value(I(m, 1), I(m, 2)));
                    return true;
                });
                // A decimal bound goes to the property minimum or maximum itself, apart from the
                // minimumSize and maximumSize of the rules above. The value is wrapped as {"d":
                // 0.5} to mark it as a double.
                add(QString("%1 ").arg(which) + F, [which](const M &m, node &n) {
                    n.p.set(which, QJsonObject{{"d", m.captured(1).toDouble()}});
                    return true;
                });
            }
            // Takes back a font given by an earlier phrase, such as the "scale font" that
            // slider_group puts on its labels.
            add("no font of its own", [](const M &, node &n) {
                n.p.remove("font");
                return true;
            });
            // The key of the fonts table includes the word itself: "9-point font" is looked up as
            // a whole. The font's data is copied into the property here, not referred to by name.
            add("([\\w-]+) font", [this](const M &m, node &n) {
                auto it = fonts.find(m.captured(1) + " font");
                if (it == fonts.end())
                    return fail("no font \"" + m.captured(0) + "\" in the fonts table");
                n.p.set("font", QJsonObject{{"font", it->second}});
                return true;
            });
            add("frame (NoFrame|Box|Panel|StyledPanel|HLine|VLine|WinPanel), (Plain|Raised|Sunken)", [](const M &m, node &n) {
                n.p.set("frameShape", enum_value("QFrame::" + m.captured(1)));
                n.p.set("frameShadow", enum_value("QFrame::" + m.captured(2)));
                return true;
            });
            add("default spacing", [](const M &, node &n) {
                n.p.remove("spacing");
                return true;
            });
            // "spacing 6" sets spacing and "horizontal spacing 6" sets horizontalSpacing; the
            // empty alternative in the group keeps the number at capture 2 in both cases.
            add("(horizontal |vertical |)spacing " + N, [I](const M &m, node &n) {
                const QString w = m.captured(1).trimmed();
                n.p.set(w.isEmpty() ? QString("spacing") : w + "Spacing", I(m, 2));
                return true;
            });
            add("margins " + N + ", " + N + ", " + N + ", " + N + "(?: \\(set after margins " + N + ", " + N + ", " + N + ", " + N + "\\))?",
                [this, I](const M &m, node &n) {
                    // "margins 0, 0, 0, 9 (set after margins 4, 4, 4, 4)" first sets margin to 4
                    // and then the four sides to 0, 0, 0, 9. On a node without earlier margins
                    // this puts margin ahead of the sides in the order, so the sides can override
                    // it.
                    if (m.capturedLength(5)) {
                        // a first setting of all four sides, overridden by the second
                        if (I(m, 5) != I(m, 6) || I(m, 5) != I(m, 7) || I(m, 5) != I(m, 8))
                            return fail("a first setting of margins must give all four sides alike");
                        n.p.set("margin", I(m, 5));
                    }
                    const char *sides[] = {"leftMargin", "topMargin", "rightMargin", "bottomMargin"};
                    for (int i = 0; i < 4; ++i)
                        n.p.set(sides[i], I(m, i + 1));
                    return true;
                });
            add("margin " + N, [I](const M &m, node &n) {
                n.p.set("margin", I(m, 1));
                return true;
            });
            add("no stretch factors", [](const M &, node &n) {
                n.stretch.clear();
                return true;
            });
            // The comma operator makes the function return true whatever the number is. Returning
            // the assignment itself would turn "item 2 stretch 0" into false, which phrase takes
            // for a failure.
            add("item (\\d+) stretch (\\d+)", [I](const M &m, node &n) { return n.stretch[I(m, 1)] = I(m, 2), true; });
            add("row (\\d+) stretch (\\d+)", [I](const M &m, node &n) { return n.rowstretch[I(m, 1)] = I(m, 2), true; });
            // Both ends count: "rows 1 to 3 stretch 2 each" sets rows 1, 2 and 3.
            add("rows (\\d+) to (\\d+) stretch (\\d+) each", [I](const M &m, node &n) {
                for (int r = I(m, 1); r <= I(m, 2); ++r)
                    n.rowstretch[r] = I(m, 3);
                return true;
            });
            add("column (\\d+) stretch (\\d+)", [I](const M &m, node &n) { return n.colstretch[I(m, 1)] = I(m, 2), true; });
            add("column (\\d+) minimum width (\\d+)", [I](const M &m, node &n) { return n.colminwidth[I(m, 1)] = I(m, 2), true; });
            add("size constraint (\\w+)", [](const M &m, node &n) {
                n.p.set("sizeConstraint", enum_value("QLayout::" + m.captured(1)));
                return true;
            });
            // The second word can only be a vertical one. In "aligned left, top" both are taken;
            // in "aligned left, word wrap" the optional part does not match, and the comma ends
            // the phrase.
            add("aligned ((?:left|right|horizontal centre|top|bottom|vertical centre)(?:, (?:top|bottom|vertical centre))?)",
                [](const M &m, node &n) {
                    n.p.set("alignment", QJsonObject{{"set", alignment_flags(m.captured(1))}});
                    return true;
                });
            add("word wrap", [](const M &, node &n) { return n.p.set("wordWrap", true), true; });
            add("scaled contents", [](const M &, node &n) { return n.p.set("scaledContents", true), true; });
            add("widget resizable", [](const M &, node &n) { return n.p.set("widgetResizable", true), true; });
            add("disabled", [](const M &, node &n) { return n.p.set("enabled", false), true; });
            add("editable", [](const M &, node &n) { return n.p.set("editable", true), true; });
            add("size adjust policy (\\w+)", [](const M &m, node &n) {
                n.p.set("sizeAdjustPolicy", enum_value("QComboBox::" + m.captured(1)));
                return true;
            });
            add("picture " + Q, [](const M &m, node &n) {
                n.p.set("pixmap", QJsonObject{{"pixmap", unescape(m.captured(1))}});
                return true;
            });
            add("icon " + Q, [](const M &m, node &n) {
                n.p.set("icon", QJsonObject{{"icon", unescape(m.captured(1))}});
                return true;
            });
            add("icon size " + N + " × " + N, [I](const M &m, node &n) {
                n.p.set("iconSize", size_value(I(m, 1), I(m, 2)));
                return true;
            });
            add("tool tip " + Q, [](const M &m, node &n) { return n.p.set("toolTip", unescape(m.captured(1))), true; });
            add("window title " + Q, [](const M &m, node &n) { return n.p.set("windowTitle", unescape(m.captured(1))), true; });
            add("page step " + N, [I](const M &m, node &n) { return n.p.set("pageStep", I(m, 1)), true; });
            add("value " + N, [I](const M &m, node &n) { return n.p.set("value", I(m, 1)), true; });
            // Whole-number bounds under the same two keys that the decimal rules use, so the later
            // phrase wins if a node has both.
            add("range " + N + " to " + N, [I](const M &m, node &n) {
                n.p.set("minimum", I(m, 1));
                n.p.set("maximum", I(m, 2));
                return true;
            });
            // Also fits the start of "horizontal scroll bar always shown". The test of what
            // follows a match, below, rejects it there and lets the later rule have the phrase.
            add("(vertical|horizontal)", [](const M &m, node &n) {
                n.p.set("orientation", enum_value(m.captured(1) == "vertical" ? "Qt::Vertical" : "Qt::Horizontal"));
                return true;
            });
            add("ticks (below|above)(?: with tick interval (\\d+))?", [I](const M &m, node &n) {
                n.p.set("tickPosition", enum_value(m.captured(1) == "below" ? "QSlider::TicksBelow" : "QSlider::TicksAbove"));
                // With no interval in the phrase the property is left unset rather than stored as
                // 0.
                if (m.capturedLength(2))
                    n.p.set("tickInterval", I(m, 2));
                return true;
            });
            add("layout direction (left-to-right|right-to-left)", [](const M &m, node &n) {
                n.p.set("layoutDirection", enum_value(m.captured(1) == "left-to-right" ? "Qt::LeftToRight" : "Qt::RightToLeft"));
                return true;
            });
            add("correction mode (\\w+)", [](const M &m, node &n) {
                n.p.set("correctionMode", enum_value("QAbstractSpinBox::" + m.captured(1)));
                return true;
            });
            add("(\\d+) decimals?", [I](const M &m, node &n) { return n.p.set("decimals", I(m, 1)), true; });
            add("step " + F, [](const M &m, node &n) {
                n.p.set("singleStep", QJsonObject{{"d", m.captured(1).toDouble()}});
                return true;
            });
            add("geometry " + N + ", " + N + ", " + N + " × " + N, [I](const M &m, node &n) {
                n.p.set("geometry", QJsonObject{{"rect", QJsonArray{I(m, 1), I(m, 2), I(m, 3), I(m, 4)}}});
                return true;
            });
            // A geometry at the origin: "size 400 × 300" stores the rectangle 0, 0, 400, 300,
            // under the same key as the rule above.
            add("size " + N + " × " + N, [I](const M &m, node &n) {
                n.p.set("geometry", QJsonObject{{"rect", QJsonArray{0, 0, I(m, 1), I(m, 2)}}});
                return true;
            });
            // Collected in columns instead of the properties, and to_json writes it under a key of
            // its own.
            add("one column whose header text is " + Q + " \\(set when built, not translated\\)", [](const M &m, node &n) {
                n.columns << unescape(m.captured(1));
                return true;
            });
            // The header's settings go to attrs, which to_json keeps apart from the ordinary
            // properties.
            add("header shown", [](const M &, node &n) { return n.attrs.set("headerVisible", true), true; });
            add("header minimum section size " + N, [I](const M &m, node &n) {
                n.attrs.set("headerMinimumSectionSize", I(m, 1));
                return true;
            });
            add("(vertical|horizontal) scroll bar always shown", [](const M &m, node &n) {
                n.p.set(m.captured(1) + "ScrollBarPolicy", enum_value("Qt::ScrollBarAlwaysOn"));
                return true;
            });
            // The palette is found by the node's own name, so the name must be set before its
            // phrases run, and the table must be headed "palette of `NAME`:" with that name.
            add("palette as below", [this](const M &, node &n) {
                auto it = palettes.find(n.name);
                if (it == palettes.end())
                    return fail("no palette of `" + n.name + "`");
                n.p.set("palette", QJsonObject{{"palette", it->second}});
                return true;
            });
            // Takes any run of words ending in "style", so a misspelt name arrives here and fails
            // with its own message. The whole phrase, with the word "style", is the key in the
            // table. The use is noted for the comparison in finish.
            add("((?:[\\w-]+ )*[\\w-]+) style", [this](const M &m, node &n) {
                auto it = styles.find(m.captured(0));
                if (it == styles.end())
                    return fail("no style sheet \"" + m.captured(0) + "\"");
                n.p.set("styleSheet", QJsonObject{{"notr", it->second}});
                style_used[m.captured(0)].insert(n.name);
                return true;
            });
        }
        // A match counts only when the phrase really ends there: at a separator, at the end of the
        // text or before a bracket. Without this a short rule would swallow the start of a longer
        // phrase. The bracket is not consumed, so what it holds must then be a known phrase
        // itself.
        static const QRegularExpression after("^\\s*(?:[;,]\\s*|$|\\()");  // a remark in brackets may follow
        for (phrase_rule &r : rules) {
            // Anchored, so that a rule cannot find its words further along and skip what stands
            // before them.
            const M m = r.re.match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption);
            if (!m.hasMatch() || !after.match(text.mid(m.capturedEnd())).hasMatch())
                continue;
            // The phrase was recognised but its content refused, for example a font that is not in
            // the table. -2 keeps this apart from -1, so that phrases does not report it as an
            // unknown property.
            if (!r.apply(m, n))
                return -2;
            // The length leaves out the separator; phrases removes that itself.
            return m.capturedEnd();
        }
        return -1;
    }

    // the phrases of a property list ("a; b, c"), all for n
    bool phrases(QString text, node &n)
    {
        // The notation may write negative numbers with the typographic minus sign, while the
        // number patterns know only the ASCII one.
        text.replace(QChar(0x2212), '-');
        while (!text.trimmed().isEmpty()) {
            text = text.trimmed();
            // Each round takes one phrase off the front and then one separator, so commas and
            // semicolons are equal here. A comma inside a phrase, as in "margins 1, 2, 3, 4", is
            // consumed by its rule before this loop sees it.
            const int used = phrase(text, n);
            if (used == -2)
                return false;
            if (used < 0)
                return fail("unknown property \"" + text.section(QRegularExpression("[;,]"), 0, 0) + "\"");
            text = text.mid(used).trimmed();
            if (text.startsWith(';') || text.startsWith(','))
                text = text.mid(1);
        }
        return true;
    }

    // Records the current line in the node, so that finish can still point at the right place long
    // after the line was read.
    std::unique_ptr<node> make(const QString &cls, const QString &name)
    {
        auto n = std::make_unique<node>();
        n->cls = cls;
        n->name = name;
        n->line = line;
        return n;
    }

    // a slider group of the table, with its differences
    std::unique_ptr<node> slider_group(const QString &group, const QString &slider)
    {
        auto it = sliders.find(group);
        if (it == sliders.end()) {
            fail("no slider group `" + group + "` in the table");
            return nullptr;
        }
        const slider_row &g = it->second;
        // The tree line repeats the slider's name from the table; a mismatch means that one of the
        // two was edited without the other.
        if (g.slider != slider) {
            fail("slider group `" + group + "` holds `" + g.slider + "`, not `" + slider + "`");
            return nullptr;
        }
        // The group becomes a vertical box whose item 0 is the row of labels, item 1 the slider
        // and item 2 the spacer, if there is one. The stretch indexes below rely on this sequence.
        auto box = make("QVBoxLayout", g.group);
        box->p.set("spacing", 0);
        box->stretch[0] = 1;
        auto row = make("QHBoxLayout", g.row);
        // Plain pointers to nodes that are about to be moved into the row. The move passes on
        // ownership and leaves the nodes in place, so differences can still reach them.
        node *labels[3];
        const QString names[3] = {g.left, g.value, g.right}, texts[3] = {g.left_text, g.value_text, g.right_text};
        const char *align[3] = {"left, bottom", "horizontal centre, bottom", "right, bottom"};
        for (int i = 0; i < 3; ++i) {
            auto l = make("QLabel", names[i]);
            l->p.set("text", texts[i]);
            // The common look is given as ordinary phrases, so a form with slider groups needs
            // "scale font" here, and "9-point font" for the slider, in its fonts table.
            if (!phrases(QString("scale font; aligned ") + align[i], *l))
                return nullptr;
            labels[i] = l.get();
            row->items.push_back(std::move(l));
        }
        auto s = make("QSlider", g.slider);
        if (!phrases("minimum height 4; maximum height 20; 9-point font; page step 1; horizontal; ticks below with tick interval 1", *s))
            return nullptr;
        node *slider_node = s.get();
        node *row_node = row.get();
        box->items.push_back(std::move(row));
        box->items.push_back(std::move(s));
        // A height of 40 gives an expanding vertical spacer with the size hint 20 × 40, and item 2
        // gets the same stretch of 1 as the label row.
        if (g.spacer >= 0) {
            auto sp = make("spacer", QString());
            sp->p.set("orientation", enum_value("Qt::Vertical"));
            sp->p.set("sizeType", enum_value("QSizePolicy::Expanding"));
            sp->p.set("sizeHint", size_value(20, g.spacer));
            box->items.push_back(std::move(sp));
            box->stretch[2] = 1;
        }
        // Comes last because the differences change what was set above: they may replace values,
        // or take them back with "default spacing" or "no stretch factors".
        if (!differences(g, *box, *row_node, labels, *slider_node, 0))
            return nullptr;
        return box;
    }

    // Applies the clauses of a row to the parts of one group, from left to right. "as `G`" runs
    // the clauses of row G on the parts given here, not on G's own, so clauses after it can
    // override what was copied.
    bool differences(const slider_row &g, node &box, node &row, node *labels[3], node &slider, int depth)
    {
        static const QRegularExpression as("^as `(\\w+)`$");
        // Only semicolons part the clauses. Commas stay inside, so "slider value 3, page step 2"
        // gives both phrases to the slider.
        for (const QString &c : g.differences.split(';')) {
            const QString clause = c.trimmed();
            if (clause == "none" || clause.isEmpty())
                continue;
            const auto m = as.match(clause);
            if (m.hasMatch()) {
                auto it = sliders.find(m.captured(1));
                // Copying goes one level deep: a row that is being copied may not itself contain
                // "as". This also keeps two rows that name each other from recursing without end.
                if (it == sliders.end() || depth > 0)
                    return fail("slider group `" + m.captured(1) + "` to copy is not in the table");
                if (!differences(it->second, box, row, labels, slider, depth + 1))
                    return false;
                continue;
            }
            // The words that open a clause and the nodes it is for. The trailing blank belongs to
            // the words, and their length is what gets cut off before the rest is read as phrases.
            struct subject {
                const char *words;
                std::vector<node *> targets;
            } subjects[] = {
                {"label row ", {&row}},   {"the three labels ", {labels[0], labels[1], labels[2]}},
                {"value label ", {labels[1]}}, {"slider ", {&slider}},
                {"group ", {&box}},
            };
            // A clause that starts with none of the subjects is an error, so a misspelt part
            // cannot pass unnoticed.
            bool known = false;
            for (const subject &s : subjects) {
                if (!clause.startsWith(s.words))
                    continue;
                known = true;
                for (node *t : s.targets)
                    if (!phrases(clause.mid(int(std::strlen(s.words))), *t))
                        return false;
                break;
            }
            if (!known)
                return fail("a difference of slider group `" + g.group + "` names no part of it: \"" + clause + "\"");
        }
        return true;
    }

    // one tree line into a node; role tells "layout", "contents" or nothing
    std::unique_ptr<node> tree_line(QString s, QString *role)
    {
        static const QRegularExpression cell_re("^row (\\d+), column (\\d+)(?:, spanning (\\d+) rows? × (\\d+) columns?)?: ");
        static const QRegularExpression align_re("^aligned ((?:left|right|horizontal centre|top|bottom|vertical centre)(?:, (?:top|bottom|vertical centre))?): ");
        static const QRegularExpression group_re("^slider group `(\\w+)` with `(\\w+)`");
        static const QRegularExpression spacer_re("^(horizontal|vertical) spacer (\\d+) × (\\d+) \\((\\w+)/(\\w+)\\)");
        static const QRegularExpression kind_re(
            "^(frame|label|combo box|slider|check box|double spin box|spin box|push button|tree widget|widget|scroll area|"
            "vertical box|horizontal box|grid) `(\\w+)`");
        static const QRegularExpression text_re("^ \"((?:[^\"\\\\]|\\\\.)*)\"");
        // Has to hold each kind that kind_re lists, because the lookup uses at(), which throws on
        // a missing key.
        static const std::map<QString, QString> classes = {
            {"frame", "QFrame"},          {"label", "QLabel"},           {"combo box", "QComboBox"},
            {"slider", "QSlider"},        {"check box", "QCheckBox"},    {"double spin box", "QDoubleSpinBox"},
            {"spin box", "QSpinBox"},     {"push button", "QPushButton"}, {"tree widget", "QTreeWidget"},
            {"widget", "QWidget"},        {"scroll area", "QScrollArea"}, {"vertical box", "QVBoxLayout"},
            {"horizontal box", "QHBoxLayout"}, {"grid", "QGridLayout"},
        };
        QJsonArray cell;
        QString item_alignment;
        // A line starts with a grid cell or an alignment, not both, and the role comes after
        // either. "row 2, column 0, spanning 1 row × 3 columns: " gives the cell [2, 0, 1, 3];
        // without the span it is [2, 0].
        if (const auto m = cell_re.match(s); m.hasMatch()) {
            cell = {m.captured(1).toInt(), m.captured(2).toInt()};
            if (m.capturedLength(3))
                cell << m.captured(3).toInt() << m.captured(4).toInt();
            s = s.mid(m.capturedEnd());
        } else if (const auto a = align_re.match(s); a.hasMatch()) {
            item_alignment = alignment_flags(a.captured(1));
            s = s.mid(a.capturedEnd());
        }
        for (const char *r : {"layout: ", "contents: "})
            if (s.startsWith(r)) {
                *role = QString(r).chopped(2);
                s = s.mid(int(std::strlen(r)));
            }
        std::unique_ptr<node> n;
        if (const auto g = group_re.match(s); g.hasMatch()) {
            n = slider_group(g.captured(1), g.captured(2));
            if (!n)
                return nullptr;
            s = s.mid(g.capturedEnd());
        } else if (const auto sp = spacer_re.match(s); sp.hasMatch()) {
            // The bracket holds the horizontal policy first, then the vertical one. "vertical
            // spacer 20 × 40 (Minimum/Expanding)" passes the check on Minimum and gets the size
            // type Expanding with the hint 20 × 40.
            const bool vertical = sp.captured(1) == "vertical";
            // a spacer item has one policy of its own; the other direction is Minimum
            if ((vertical ? sp.captured(4) : sp.captured(5)) != "Minimum") {
                fail("a spacer's policy across its direction is Minimum");
                return nullptr;
            }
            // Nameless for now; finish numbers the spacers once the final order of the trees is
            // known.
            n = make("spacer", QString());
            n->p.set("orientation", enum_value(vertical ? "Qt::Vertical" : "Qt::Horizontal"));
            n->p.set("sizeType", enum_value("QSizePolicy::" + (vertical ? sp.captured(5) : sp.captured(4))));
            n->p.set("sizeHint", size_value(sp.captured(2).toInt(), sp.captured(3).toInt()));
            s = s.mid(sp.capturedEnd());
        } else if (const auto k = kind_re.match(s); k.hasMatch()) {
            n = make(classes.at(k.captured(1)), k.captured(2));
            s = s.mid(k.capturedEnd());
            if (const auto t = text_re.match(s); t.hasMatch()) {
                n->p.set("text", unescape(t.captured(1)));
                s = s.mid(t.capturedEnd());
            } else if (s.startsWith(" empty text")) {
                // An empty text is a property with an empty value, unlike a line without text,
                // which sets none. The 11 cut off below is the length of these words with their
                // leading blank.
                n->p.set("text", QString());
                s = s.mid(11);
            }
        } else {
            fail("no object of the notation begins \"" + s.left(30) + "\"");
            return nullptr;
        }
        // Set only now, because each branch above creates the node anew. For a slider group the
        // cell, the alignment and any phrases that follow belong to its outer box.
        n->cell = cell;
        n->item_alignment = item_alignment;
        if (!s.isEmpty()) {
            if (!s.startsWith(';')) {
                fail("a property list begins with \";\": \"" + s.left(30) + "\"");
                return nullptr;
            }
            if (!phrases(s.mid(1), *n))
                return nullptr;
        }
        return n;
    }

    // Reads the rows of one table. rows[0] is the header and first_line its line number, so row i
    // stands at first_line + i. subject is used by palettes alone.
    bool read_table(const QString &kind, const QString &subject, const QStringList &rows, int first_line)
    {
        static const QRegularExpression name_re("^`(\\w+)`(?: \\(`(\\w+)`\\))?$");
        static const QRegularExpression text_cell("^`(\\w+)` \"((?:[^\"\\\\]|\\\\.)*)\"$");
        static const QRegularExpression colour_re("^(\\w+)(?: \\((\\d+), (\\d+), (\\d+)\\))?$");
        // Colours seen so far in this one table. A cell such as "ink (10, 20, 30)" defines a name
        // and a later cell may say just "ink"; the names do not carry over to the next palette.
        std::map<QString, QJsonArray> colours;
        for (int i = 0; i < rows.size(); ++i) {
            if (i == 0 || rows[i].startsWith("|---"))
                continue;  // the header and the rule under it
            const QStringList c = table_cells(rows[i]);
            line = first_line + i;
            if (kind == "fonts") {
                if (c.size() < 3)
                    return fail("a font row: | name | family | point size |");
                // The family is left out for "from the parent", so the property then sets the
                // point size alone. Otherwise the first and last characters of the cell, its
                // quotes, are cut off.
                QJsonObject f{{"pointsize", c[2].toInt()}};
                if (c[1] != "from the parent")
                    f.insert("family", unescape(c[1].mid(1, c[1].size() - 2)));
                fonts[c[0]] = f;
            } else if (kind == "style sheets") {
                if (c.size() < 3 || !c[1].startsWith('"') || !c[1].endsWith('"'))
                    return fail("a style row: | name | \"sheet\" | set on |");
                styles[c[0]] = unescape(c[1].mid(1, c[1].size() - 2));
                static const QRegularExpression tick("`(\\w+)`");
                // Only names in backticks are collected; other words in the cell are passed over.
                QStringList on;
                for (auto it = tick.globalMatch(c[2]); it.hasNext();)
                    on << it.next().captured(1);
                style_set_on[c[0]] = on;
            } else if (kind == "placement") {
                const auto m = name_re.match(c.value(0));
                if (c.size() < 6 || !m.hasMatch())
                    return fail("a placement row: | `name` | geometry | policy | minimum | maximum | frame |");
                // The class stands in brackets after the name, as in "`pane` (`QWidget`)", and is
                // QFrame when not given.
                placement_row p{m.captured(1), m.capturedLength(2) ? m.captured(2) : QString("QFrame"), {}, line};
                // The cells are rewritten as phrases and applied to a throwaway node. Table and
                // tree thus go through the same rules and store equal values in equal form, which
                // the comparison in finish needs.
                node tmp;
                QStringList ph{"geometry " + c[1]};
                if (c[2] != "default")
                    ph << "policy " + c[2];
                for (int col : {3, 4})
                    if (c[col] != "none")
                        ph << QString(col == 3 ? "minimum " : "maximum ") + c[col];
                if (c[5] != "default" && c[5] != "none")
                    ph << "frame " + c[5];
                if (!phrases(ph.join("; "), tmp))
                    return false;
                p.p = tmp.p;
                placement.push_back(p);
            } else if (kind == "slider groups") {
                if (c.size() < 8)
                    return fail("a slider group row has eight columns");
                slider_row g;
                g.line = line;
                const auto gm = name_re.match(c[0]), rm = name_re.match(c[1]), sm = name_re.match(c[2]);
                const auto l = text_cell.match(c[3]), v = text_cell.match(c[4]), r = text_cell.match(c[5]);
                if (!gm.hasMatch() || !rm.hasMatch() || !sm.hasMatch() || !l.hasMatch() || !v.hasMatch() || !r.hasMatch())
                    return fail("a slider group row: | `group` | `row` | `slider` | `left` \"text\" | `value` \"text\" | `right` \"text\" | H | differences |");
                g.group = gm.captured(1);
                g.row = rm.captured(1);
                g.slider = sm.captured(1);
                g.left = l.captured(1);
                g.left_text = unescape(l.captured(2));
                g.value = v.captured(1);
                g.value_text = unescape(v.captured(2));
                g.right = r.captured(1);
                g.right_text = unescape(r.captured(2));
                // Stays true for "no spacer"; otherwise toInt clears it when the cell is not a
                // number.
                bool ok = true;
                g.spacer = c[6] == "no spacer" ? -1 : c[6].toInt(&ok);
                if (!ok)
                    return fail("a slider group's spacer height is a number or \"no spacer\"");
                g.differences = c[7];
                g.differences.replace(QChar(0x2212), '-');
                sliders[g.group] = g;
            } else if (kind == "palette") {
                static const QStringList groups = {"Active", "Inactive", "Disabled"};
                if (!groups.contains(c.value(0)))
                    return fail("a palette row begins with Active, Inactive or Disabled");
                // The header cells after the first name the colour roles. Cells beyond the last
                // role are ignored, and a shorter row simply sets fewer roles.
                const QStringList roles = table_cells(rows[0]).mid(1);
                QJsonObject group = palettes[subject].value(c[0].toLower()).toObject();
                for (int k = 1; k < c.size() && k <= roles.size(); ++k) {
                    const auto m = colour_re.match(c[k]);
                    if (!m.hasMatch())
                        return fail("a palette colour: name (r, g, b) or a name given before");
                    // The fourth value, 255, is the alpha: the notation has no way to give
                    // another, so palette colours are opaque.
                    if (m.capturedLength(2))
                        colours[m.captured(1)] = {m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), 255};
                    if (!colours.count(m.captured(1)))
                        return fail("palette colour " + m.captured(1) + " has no value yet");
                    group.insert(roles[k - 1], colours[m.captured(1)]);
                }
                // Reading a value out of a QJsonObject gives a copy, so the changed group has to
                // be put back into the palette and the palette back into the map.
                QJsonObject pal = palettes[subject];
                pal.insert(c[0].toLower(), group);
                palettes[subject] = pal;
            }
        }
        return true;
    }

    // Takes the lines into a list first, because a table consumes its rows ahead of the main loop.
    bool read(QTextStream &in)
    {
        QStringList lines;
        while (!in.atEnd())
            lines << in.readLine();
        static const QRegularExpression palette_re("^palette of `(\\w+)`:$");
        bool in_trees = false;
        std::vector<node *> stack;  // the open node of each level
        for (int i = 0; i < lines.size(); ++i) {
            line = i + 1;
            const QString raw = lines[i];
            const QString s = raw.trimmed();
            if (s.isEmpty() || s.startsWith('#'))
                continue;
            if (in_trees) {
                // Measured on the untrimmed line. Four blanks mean level 2; an odd number of
                // blanks is an error.
                const int indent = int(raw.indexOf(QRegularExpression("\\S")));
                if (!s.startsWith("- ") || indent % 2)
                    return fail("a tree line is \"- \" indented by two blanks a level");
                const size_t level = size_t(indent / 2);
                // A line may be at most one level deeper than the one before it, as stack has one
                // entry for each level down to that line.
                if (level > stack.size())
                    return fail("a tree line indented deeper than the line above");
                // Closes the levels this line leaves, so that the parent is on top. After lines at
                // levels 0, 1 and 2, one at level 1 cuts the stack to one entry, the top-level
                // node.
                stack.resize(level);
                QString role;
                std::unique_ptr<node> n = tree_line(s.mid(2), &role);
                if (!n)
                    return false;
                // Taken before ownership moves to the parent; it remains valid, since the node
                // itself does not move.
                node *raw_node = n.get();
                if (level == 0) {
                    if (!role.isEmpty())
                        return fail("a top-level tree is a widget");
                    trees.push_back(std::move(n));
                } else {
                    node *parent = stack.back();
                    const bool parent_layout = is_layout_class(parent->cls);
                    if (role == "layout") {
                        // Refuses a layout within a layout under this role, a second layout for
                        // the same widget, and an object that is not a layout. A layout nested in
                        // another one is written without the role, as an ordinary item.
                        if (parent_layout || parent->layout || !is_layout_class(n->cls))
                            return fail("\"layout:\" is one layout of a widget");
                        parent->layout = std::move(n);
                    } else if (role == "contents") {
                        if (parent->cls != "QScrollArea")
                            return fail("\"contents:\" is the widget of a scroll area");
                        parent->children.push_back(std::move(n));
                    } else if (parent_layout) {
                        // Cells and grids must go together: a cell in another layout is refused,
                        // and so is a grid entry without one.
                        if (!n->cell.isEmpty() && parent->cls != "QGridLayout")
                            return fail("a row and column only in a grid");
                        if (n->cell.isEmpty() && parent->cls == "QGridLayout")
                            return fail("a grid's child needs its row and column");
                        parent->items.push_back(std::move(n));
                    } else {
                        return fail("a widget's children stand under its \"layout:\"");
                    }
                }
                stack.push_back(raw_node);
                continue;
            }
            if (s.startsWith("form ")) {
                form = s.mid(5).trimmed();
            } else if (s.startsWith("dialog: ")) {
                dialog_text = s.mid(8);  // read once the tables are
                dialog.line = line;
            } else if (s == "trees:") {
                // There is no way back: from here each line that is not blank or a comment is a
                // tree line, so tables, raise order and focus chain have to stand above.
                in_trees = true;
            } else if (s.startsWith("raise order: ")) {
                if (!name_list(s.mid(13), &raise_order))
                    return fail("raise order: `a`, `b`, ...");
            } else if (s.startsWith("focus chain: ")) {
                if (!name_list(s.mid(13), &focus_chain))
                    return fail("focus chain: `a`, `b`, ... (`x0` to `x9` in numerical order)");
            } else if (s == "fonts:" || s == "style sheets:" || s == "placement:" || s == "slider groups:" || palette_re.match(s).hasMatch()) {
                // "palette of `NAME`:" becomes the kind "palette" with the name as subject. The
                // other headings lose their colon to become the kind, and their subject stays
                // empty.
                const QString kind = s.startsWith("palette") ? QString("palette") : s.chopped(1);
                const QString subject = palette_re.match(s).captured(1);
                QStringList rows;
                const int first = i + 1;
                while (i + 1 < lines.size() && lines[i + 1].trimmed().startsWith('|'))
                    rows << lines[++i];
                line = first + 1;
                if (rows.isEmpty())
                    return fail("the table " + s + " has no rows");
                if (!read_table(kind, subject, rows, first + 1))
                    return false;
            } else {
                return fail("unknown statement \"" + s.left(40) + "\"");
            }
        }
        line = lines.size();
        if (form.isEmpty())
            return fail("no \"form NAME\"");
        return finish();
    }

    // placement, the order of creation, the spacers' names and the cross-checks
    bool finish()
    {
        line = dialog.line;
        // The dialog's own phrases may name fonts and styles, which are known by now wherever in
        // the file its line stood. Without a dialog line the text is empty and passes.
        if (!phrases(dialog_text, dialog))
            return false;
        std::vector<std::unique_ptr<node>> ordered;
        for (const placement_row &p : placement) {
            line = p.line;
            // Trees already placed have been moved out and are null, hence the test of t. A name
            // that stands twice in the placement therefore finds no tree the second time and
            // fails.
            auto it = std::find_if(trees.begin(), trees.end(), [&](const std::unique_ptr<node> &t) { return t && t->name == p.name; });
            if (it == trees.end())
                return fail("`" + p.name + "` of the placement has no tree");
            node &t = **it;
            if (t.cls != p.cls)
                return fail("`" + p.name + "` is a " + t.cls + ", the placement says " + p.cls);
            // Built afresh so that the geometry and the placement's properties come first in the
            // order, followed by the tree's own.
            prop_list merged;
            merged.set("geometry", p.p.values.value("geometry"));
            for (const char *k : {"sizePolicy", "minimumSize", "maximumSize", "frameShape", "frameShadow"}) {
                // A tree that defers to the table takes over its values. Any other tree must
                // repeat them exactly, and a property missing on just one side counts as a
                // difference too.
                if (t.placement) {
                    if (p.p.values.contains(k))
                        merged.set(k, p.p.values.value(k));
                } else if (p.p.values.value(k) != t.p.values.value(k)) {
                    line = t.line;
                    return fail(QString("`%1`: %2 of the tree and of the placement differ").arg(p.name, k));
                }
            }
            // The tree's values go on top, so one stated beside "placement as in the table"
            // replaces the table's value while keeping its place in the order.
            for (const QString &k : t.p.order)
                merged.set(k, t.p.values.value(k));
            t.p = merged;
            ordered.push_back(std::move(*it));
        }
        // What the placement did not claim is still here; leaving it would drop a whole tree from
        // the form in silence.
        for (const auto &t : trees)
            if (t) {
                line = t->line;
                return fail("`" + t->name + "` is not in the placement");
            }
        // From here the top-level children stand in the order of the placement table, which is
        // also the order of the output and of the numbering of spacers below.
        trees = std::move(ordered);
        QSet<QString> names;
        std::map<QString, int> spacers;
        // Walks a node, then its layout, its items and its children. Spacers get their names in
        // this order, vertical and horizontal ones counted apart: verticalSpacer, verticalSpacer_2
        // and so on. Moving an object in the tree can thus rename spacers after it.
        std::function<bool(node &)> visit = [&](node &n) {
            if (n.cls == "spacer") {
                const QString base = n.p.values.value("orientation").toObject().value("enum").toString() == "Qt::Vertical"
                                         ? "verticalSpacer" : "horizontalSpacer";
                const int k = ++spacers[base];
                n.name = k == 1 ? base : QString("%1_%2").arg(base).arg(k);
            } else {
                if (names.contains(n.name)) {
                    line = n.line;
                    return fail("`" + n.name + "` is named twice");
                }
                names.insert(n.name);
            }
            if (n.layout && !visit(*n.layout))
                return false;
            for (auto &c : n.items)
                if (!visit(*c))
                    return false;
            for (auto &c : n.children)
                if (!visit(*c))
                    return false;
            return true;
        };
        for (auto &t : trees)
            if (!visit(*t))
                return false;
        line = 0;
        // Compared as sets, so the order and repeated names in the row do not matter. A widget
        // missing from the row, one listed without using the style, and a listed style nobody uses
        // all fail.
        for (const auto &[style, on] : style_set_on)
            if (QSet<QString>(on.begin(), on.end()) != style_used[style])
                return fail("the widgets given \"" + style + "\" are not those its row names");
        for (const QString &f : focus_chain)
            if (!names.contains(f))
                return fail("`" + f + "` of the focus chain is not in the trees");
        // Stricter than the focus chain, which accepts a named object at any depth: only the roots
        // of the trees can be raised here.
        for (const QString &r : raise_order)
            if (std::none_of(trees.begin(), trees.end(), [&](const std::unique_ptr<node> &t) { return t->name == r; }))
                return fail("`" + r + "` of the raise order is not a top-level child");
        return true;
    }
};

// Writes the values by position up to the highest index, with 0 for the gaps: {0: 1, 2: 3} becomes
// "1,0,3".
QString list_text(const std::map<int, int> &m)
{
    if (m.empty())
        return QString();
    QStringList out;
    for (int i = 0; i <= m.rbegin()->first; ++i)
        out << QString::number(m.count(i) ? m.at(i) : 0);
    return out.join(',');
}

// Writes a node and, by recursion, what it holds. Optional keys are left out when empty, so
// whoever reads the table must treat a missing key as "not given".
QJsonObject to_json(const node &n)
{
    QJsonObject o{{"class", n.cls}, {"name", n.name}};
    // A copy, so that the stretch lists can be added as properties at the end of the order while
    // the node stays unchanged.
    prop_list p = n.p;
    const std::pair<const char *, const std::map<int, int> *> lists[] = {
        {"stretch", &n.stretch}, {"rowstretch", &n.rowstretch}, {"columnstretch", &n.colstretch}, {"columnminimumwidth", &n.colminwidth}};
    for (const auto &[key, map] : lists)
        if (!map->empty())
            p.set(key, list_text(*map));
    o.insert("props", p.values);
    // The object "props" does not keep the sequence of its keys, so it is written separately.
    o.insert("order", QJsonArray::fromStringList(p.order));
    if (!n.attrs.values.isEmpty())
        o.insert("attrs", n.attrs.values);
    if (!n.cell.isEmpty())
        o.insert("cell", n.cell);
    if (!n.item_alignment.isEmpty())
        o.insert("alignment", n.item_alignment);
    if (!n.columns.isEmpty())
        o.insert("columns", QJsonArray::fromStringList(n.columns));
    if (n.layout)
        o.insert("layout", to_json(*n.layout));
    const std::pair<const char *, const std::vector<std::unique_ptr<node>> *> kids[] = {{"children", &n.children}, {"items", &n.items}};
    for (const auto &[key, list] : kids) {
        if (list->empty())
            continue;
        QJsonArray a;
        for (const auto &c : *list)
            a.append(to_json(*c));
        o.insert(key, a);
    }
    return o;
}

}  // namespace

// Fills table only on success and error only on failure; the other one is left as the caller had
// it.
bool read_tree_form(const QString &path, QJsonObject *table, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = "cannot read " + path;
        return false;
    }
    QTextStream in(&f);
    // Must come before the first read: the notation contains characters outside ASCII, such as ×,
    // that the patterns compare against.
    in.setCodec("UTF-8");
    reader r;
    r.path = path;
    if (!r.read(in)) {
        *error = r.error;
        return false;
    }
    // The dialog is put together here instead of by to_json, and only its properties and their
    // order are taken over. The form's name goes into the table beside the root.
    QJsonObject root{{"class", "QDialog"}, {"props", r.dialog.p.values}, {"order", QJsonArray::fromStringList(r.dialog.p.order)}};
    QJsonArray children;
    for (const auto &t : r.trees)
        children.append(to_json(*t));
    root.insert("children", children);
    *table = QJsonObject{{"form", r.form},
                         {"root", root},
                         {"tabstops", QJsonArray::fromStringList(r.focus_chain)},
                         {"zorder", QJsonArray::fromStringList(r.raise_order)}};
    return true;
}

}  // namespace uigen
