// uigen: turns a form table (JSON) into the Qt Designer .ui file that uic compiles.
//
// A form table holds one object per widget, layout, spacer and action:
//   {"class": "QLabel", "name": "label_4", "props": {...}, "attrs": {...},
//    "cell": [row, column(, rowspan, colspan)], "layout": {...}, "children": [...],
//    "items": [...] (layouts), "addactions": ["actionCM", "separator", ...]}
// Property values: a JSON string is a translated text, {"notr": s} an untranslated one;
// integers, booleans and the typed values {"d": x}, {"size": [w, h]}, {"rect": [x, y, w, h]},
// {"enum": e}, {"set": s}, {"font": {...}}, {"icon": path or {...}}, {"pixmap": path},
// {"palette": {"active": {"Role": [r, g, b, a]}, ...}}, {"sizepolicy": {...}},
// {"cstring": s} mirror the .ui elements of the same meaning. "order" lists a node's
// property names in the order they are set (else they are set in the order of their
// names), "alignment" is a layout item's alignment, "columns" a tree widget's untranslated
// header texts, and the form's "zorder" the order its top-level children are raised.
// A form may also be given in the tile-tree notation (a .tree file, tree_form.h).
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamWriter>
#include <cstdio>
#include <cstring>
#include "platform/program.h"
#include "tools/uigen/tree_form.h"

namespace {

// Turns a form table into the XML of a .ui file. main gets the table from JSON or through
// read_tree_form and writes the outer parts of the form itself; write_node and write_layout call
// each other to go down through widgets, layouts and spacers, and write_props and write_value turn
// their properties into elements. They share one QXmlStreamWriter, so the order of the calls is
// the order of the output. A false starts in write_value, at a value it cannot write, and is
// passed up to main, which then leaves the output file untouched.
bool is_layout(const QString& cls)
{
    return cls == "QVBoxLayout" || cls == "QHBoxLayout" || cls == "QGridLayout" || cls == "QFormLayout";
}

// A plain string is the path for the normaloff state alone. An object gives one path per state,
// and a key that is not in the list below is left out without a message.
void write_icon(QXmlStreamWriter& x, const QJsonValue& v)
{
    x.writeStartElement("iconset");
    if (v.isString()) {
        x.writeTextElement("normaloff", v.toString());
    } else {
        // the .ui file keeps the states in this order
        static const char* const states[] = {"normaloff", "normalon", "disabledoff", "disabledon",
                                             "activeoff", "activeon", "selectedoff", "selectedon"};
        const QJsonObject o = v.toObject();
        for (const char* s : states)
            if (o.contains(s))
                x.writeTextElement(s, o.value(s).toString());
    }
    x.writeEndElement();
}

// Writes the one element that holds a property's value; the caller has already opened the property
// element around it and closes it afterwards. The name serves only the error messages. False means
// that the kind is unknown, and the caller must then give up the whole form, because its elements
// stay open.
bool write_value(QXmlStreamWriter& x, const QString& name, const QJsonValue& v)
{
    if (v.isString()) {
        x.writeTextElement("string", v.toString());
        return true;
    }
    if (v.isBool()) {
        x.writeTextElement("bool", v.toBool() ? "true" : "false");
        return true;
    }
    // JSON has one number type, so a plain number is taken as an integer. toInt gives 0 for a
    // number with a fraction, so 2.5 has to come as {"d": 2.5} to keep its value.
    if (v.isDouble()) {
        x.writeTextElement("number", QString::number(v.toInt()));
        return true;
    }
    if (!v.isObject()) {
        std::fprintf(stderr, "uigen: property %s has a value of no known kind\n", qPrintable(name));
        return false;
    }
    const QJsonObject o = v.toObject();
    // A typed value is an object with a single key, which names the kind. {"size": [80, 24]} gives
    // the kind "size" and the array as val. QJsonObject sorts its keys, so with a second key the
    // alphabetically first one would decide.
    const QString kind = o.begin().key();
    const QJsonValue val = o.begin().value();
    if (kind == "notr") {
        x.writeStartElement("string");
        x.writeAttribute("notr", "true");
        x.writeCharacters(val.toString());
        x.writeEndElement();
    } else if (kind == "cstring") {
        x.writeTextElement("cstring", val.toString());
    } else if (kind == "d") {
        // Six fixed decimals, so {"d": 0.5} is written as 0.500000 and never in exponent form.
        x.writeTextElement("double", QString::number(val.toDouble(), 'f', 6));
    } else if (kind == "enum") {
        x.writeTextElement("enum", val.toString());
    } else if (kind == "set") {
        x.writeTextElement("set", val.toString());
    } else if (kind == "size") {
        // Reading past the end of a QJsonArray gives an undefined value, which toInt turns into 0,
        // so a missing width or height becomes 0 and is not reported.
        const QJsonArray a = val.toArray();
        x.writeStartElement("size");
        x.writeTextElement("width", QString::number(a.at(0).toInt()));
        x.writeTextElement("height", QString::number(a.at(1).toInt()));
        x.writeEndElement();
    } else if (kind == "rect") {
        const QJsonArray a = val.toArray();
        x.writeStartElement("rect");
        x.writeTextElement("x", QString::number(a.at(0).toInt()));
        x.writeTextElement("y", QString::number(a.at(1).toInt()));
        x.writeTextElement("width", QString::number(a.at(2).toInt()));
        x.writeTextElement("height", QString::number(a.at(3).toInt()));
        x.writeEndElement();
    } else if (kind == "font") {
        const QJsonObject f = val.toObject();
        x.writeStartElement("font");
        // Only the font attributes that the table names are written; the others stay out of the
        // file, so that the form does not fix them to a value nobody gave.
        if (f.contains("family"))
            x.writeTextElement("family", f.value("family").toString());
        if (f.contains("pointsize"))
            x.writeTextElement("pointsize", QString::number(f.value("pointsize").toInt()));
        if (f.contains("weight"))
            x.writeTextElement("weight", QString::number(f.value("weight").toInt()));
        for (const char* b : {"italic", "bold", "underline", "strikeout", "antialiasing", "kerning"})
            if (f.contains(b))
                x.writeTextElement(b, f.value(b).toBool() ? "true" : "false");
        x.writeEndElement();
    } else if (kind == "icon") {
        write_icon(x, val);
    } else if (kind == "pixmap") {
        x.writeTextElement("pixmap", val.toString());
    } else if (kind == "palette") {
        // the colour groups in the order the .ui file keeps them
        x.writeStartElement("palette");
        const QJsonObject pal = val.toObject();
        // All three group elements are written even if the table leaves one out; a missing group
        // becomes an element without roles. Within a group the roles come in the order of their
        // names, as QJsonObject keeps them.
        for (const char* group : {"active", "inactive", "disabled"}) {
            x.writeStartElement(group);
            const QJsonObject roles = pal.value(group).toObject();
            for (auto it = roles.begin(); it != roles.end(); ++it) {
                const QJsonArray c = it.value().toArray();
                x.writeStartElement("colorrole");
                x.writeAttribute("role", it.key());
                x.writeStartElement("brush");
                x.writeAttribute("brushstyle", "SolidPattern");
                x.writeStartElement("color");
                // The fourth number may be left out and then counts as opaque: [255, 0, 0] is
                // written with alpha 255, [255, 0, 0, 128] with alpha 128.
                x.writeAttribute("alpha", QString::number(c.at(3).toInt(255)));
                x.writeTextElement("red", QString::number(c.at(0).toInt()));
                x.writeTextElement("green", QString::number(c.at(1).toInt()));
                x.writeTextElement("blue", QString::number(c.at(2).toInt()));
                x.writeEndElement();
                x.writeEndElement();
                x.writeEndElement();
            }
            x.writeEndElement();
        }
        x.writeEndElement();
    } else if (kind == "sizepolicy") {
        const QJsonObject p = val.toObject();
        x.writeStartElement("sizepolicy");
        // Each part of a size policy may be missing: a missing direction becomes Preferred and a
        // missing stretch becomes 0.
        x.writeAttribute("hsizetype", p.value("h").toString("Preferred"));
        x.writeAttribute("vsizetype", p.value("v").toString("Preferred"));
        x.writeTextElement("horstretch", QString::number(p.value("hs").toInt()));
        x.writeTextElement("verstretch", QString::number(p.value("vs").toInt()));
        x.writeEndElement();
    } else {
        std::fprintf(stderr, "uigen: property %s has the unknown kind %s\n", qPrintable(name), qPrintable(kind));
        return false;
    }
    return true;
}

// Writes the object under key as a run of elements, one per entry: "props" as property elements,
// "attrs" as attribute elements. A missing object writes nothing and counts as success.
bool write_props(QXmlStreamWriter& x, const QJsonObject& node, const char* key, const char* element)
{
    const QJsonObject props = node.value(key).toObject();
    QStringList keys;
    // Only "props" follows the node's "order" list. A listed name that has no value, or that is
    // listed twice, is passed over, so each property is written once.
    if (key == QLatin1String("props"))
        for (const QJsonValue& k : node.value("order").toArray())
            if (props.contains(k.toString()) && !keys.contains(k.toString()))
                keys << k.toString();
    // Properties that "order" does not name follow in the order of their names. With the props
    // enabled, shortcut, text and toolTip and the order [text], the result is text, enabled,
    // toolTip, shortcut, as the shortcut is moved to the end below.
    for (const QString& k : props.keys())
        if (!keys.contains(k))
            keys << k;
    // a button's text sets its mnemonic as its shortcut, so the shortcut comes after it
    if (keys.removeAll("shortcut"))
        keys.append("shortcut");
    for (const QString& k : keys) {
        x.writeStartElement(element);
        x.writeAttribute("name", k);
        // Leaving here keeps the element open. That does no harm, because main throws the whole
        // buffer away after a false.
        if (!write_value(x, k, props.value(k)))
            return false;
        x.writeEndElement();
    }
    return true;
}

// Declared ahead because write_layout and write_node call each other: a layout's items are nodes,
// and a node can be or hold a layout.
bool write_node(QXmlStreamWriter& x, const QJsonObject& n);

// Writes a layout with its items. It is reached from write_node for a nested layout, and directly
// for the "layout" of a widget or of the form's root.
bool write_layout(QXmlStreamWriter& x, const QJsonObject& l)
{
    x.writeStartElement("layout");
    x.writeAttribute("class", l.value("class").toString());
    x.writeAttribute("name", l.value("name").toString());
    // stretch factors are attributes of the layout element, not properties
    QJsonObject props = l.value("props").toObject();
    // These must be written before any property, because QXmlStreamWriter takes attributes only
    // until the element gets its first content. take removes each one from props, so that
    // write_props does not write it a second time as a property.
    for (const char* a : {"stretch", "rowstretch", "columnstretch", "rowminimumheight", "columnminimumwidth"}) {
        if (props.contains(a)) {
            const QJsonValue v = props.take(a);
            // Both text forms are accepted: "1,0" and {"notr": "1,0"} each give the attribute
            // value 1,0.
            x.writeAttribute(a, v.isObject() ? v.toObject().begin().value().toString() : v.toString());
        }
    }
    // The table itself is const, so the reduced props go into a copy of the layout. The copy still
    // carries "order"; the names taken out above are skipped there, since props no longer contains
    // them.
    QJsonObject copy = l;
    copy.insert("props", props);
    if (!write_props(x, copy, "props", "property"))
        return false;
    for (const QJsonValue& iv : l.value("items").toArray()) {
        const QJsonObject item = iv.toObject();
        x.writeStartElement("item");
        const QJsonArray cell = item.value("cell").toArray();
        // Only items with a cell get a position, as in a grid; items of a box layout have none and
        // follow each other in list order. The cell [2, 0, 1, 3] means row 2, column 0, one row
        // high and three columns wide, so the spans are given as a pair or not at all.
        if (!cell.isEmpty()) {
            x.writeAttribute("row", QString::number(cell.at(0).toInt()));
            x.writeAttribute("column", QString::number(cell.at(1).toInt()));
            if (cell.size() > 2) {
                x.writeAttribute("rowspan", QString::number(cell.at(2).toInt()));
                x.writeAttribute("colspan", QString::number(cell.at(3).toInt()));
            }
        }
        // The alignment sits in the table on the node itself but belongs to the surrounding item
        // element, so it is written here and not in write_node.
        if (item.contains("alignment"))
            x.writeAttribute("alignment", item.value("alignment").toString());
        if (!write_node(x, item))
            return false;
        x.writeEndElement();
    }
    x.writeEndElement();
    return true;
}

// Writes one spacer, layout or widget with everything below it. A class that is neither "spacer"
// nor one of the four layouts is taken as a widget class and is not checked.
bool write_node(QXmlStreamWriter& x, const QJsonObject& n)
{
    const QString cls = n.value("class").toString();
    if (cls == "spacer") {
        x.writeStartElement("spacer");
        x.writeAttribute("name", n.value("name").toString());
        QJsonObject props = n.value("props").toObject();
        // A spacer without a sizeHint gets 20 by 20, put into a copy of its props so that
        // write_props writes it like a given one.
        if (!props.contains("sizeHint"))
            props.insert("sizeHint", QJsonObject{{"size", QJsonArray{20, 20}}});
        QJsonObject copy = n;
        copy.insert("props", props);
        if (!write_props(x, copy, "props", "property"))
            return false;
        x.writeEndElement();
        return true;
    }
    if (is_layout(cls))
        return write_layout(x, n);
    x.writeStartElement("widget");
    x.writeAttribute("class", cls);
    x.writeAttribute("name", n.value("name").toString());
    // The properties come before the attributes, which are what a container, such as a tab widget,
    // keeps about this page, for instance its title.
    if (!write_props(x, n, "props", "property") || !write_props(x, n, "attrs", "attribute"))
        return false;
    // Each header text becomes a column element of its own with a text property, marked notr so
    // that it is not offered for translation.
    for (const QJsonValue& c : n.value("columns").toArray()) {
        x.writeStartElement("column");
        x.writeStartElement("property");
        x.writeAttribute("name", "text");
        x.writeStartElement("string");
        x.writeAttribute("notr", "true");
        x.writeCharacters(c.toString());
        x.writeEndElement();
        x.writeEndElement();
        x.writeEndElement();
    }
    // The widget's own layout comes before its direct children. Widgets placed by the layout are
    // found in the layout's items, while "children" holds those that no layout places.
    if (n.contains("layout") && !write_layout(x, n.value("layout").toObject()))
        return false;
    for (const QJsonValue& c : n.value("children").toArray())
        if (!write_node(x, c.toObject()))
            return false;
    for (const QJsonValue& a : n.value("addactions").toArray()) {
        // writeEmptyElement needs no closing call, yet still takes the attribute that follows it.
        // The name "separator" goes through here like any action name.
        x.writeEmptyElement("addaction");
        x.writeAttribute("name", a.toString());
    }
    x.writeEndElement();
    return true;
}

const char usage_text[] =
    "usage: uigen [--table TABLE.json] FORM OUTPUT.ui\n"
    "Writes the Qt Designer form described by FORM: a form table (FORM.json) or a form in\n"
    "the tile-tree notation (FORM.tree); --table also writes the table read, for the tests.\n";

// Replaces the file's contents. A write that takes fewer bytes than given counts as a failure,
// just like a file that cannot be opened.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "uigen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (platform::asks_for_help(argc, argv)) {
        platform::print_usage(usage_text, true);
        std::fputs(uigen::tree_notation, stdout);
        return 0;
    }
    QStringList files;
    QString table_path;
    for (int i = 1; i < argc; ++i) {
        // A --table that is the last argument has no value to take; it falls through to the check
        // for a leading dash and ends in the usage message.
        if (!std::strcmp(argv[i], "--table") && i + 1 < argc) {
            table_path = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (argv[i][0] == '-') return platform::print_usage(usage_text, false, "uigen", argv[i]);
        files << QString::fromLocal8Bit(argv[i]);
    }
    if (files.size() != 2) return platform::print_usage(usage_text, false);
    QJsonObject form;
    // The ending alone chooses the reader, and its case matters: form.tree is read as tile-tree
    // notation, form.TREE as JSON.
    if (files[0].endsWith(".tree")) {
        QString error;
        if (!uigen::read_tree_form(files[0], &form, &error)) {
            std::fprintf(stderr, "uigen: %s\n", qPrintable(error));
            return 1;
        }
    } else {
        QFile in(files[0]);
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "uigen: cannot read %s\n", qPrintable(files[0]));
            return 1;
        }
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &err);
        // fromJson gives a null document on a syntax error, and err then holds the reason and its
        // byte offset.
        if (doc.isNull()) {
            std::fprintf(stderr, "uigen: %s: %s at offset %d\n", qPrintable(files[0]), qPrintable(err.errorString()), err.offset);
            return 1;
        }
        form = doc.object();
    }
    // The table is written before the form is built, so it is there to look at even when a
    // property below turns out to be wrong.
    if (!table_path.isEmpty() && !write_file(table_path, QJsonDocument(form).toJson(QJsonDocument::Indented)))
        return 1;
    // The form is built in memory and goes to disk only at the end, so a failed run leaves an
    // earlier output file as it was.
    QByteArray out;
    QXmlStreamWriter x(&out);
    x.setAutoFormatting(true);
    x.setAutoFormattingIndent(1);
    x.writeStartDocument();
    x.writeStartElement("ui");
    x.writeAttribute("version", "4.0");
    x.writeTextElement("class", form.value("form").toString());
    const QJsonObject root = form.value("root").toObject();
    // The root widget is written here and not by write_node, because its name comes from the
    // table's "form" entry, the same text as the class element, and because the actions go between
    // its properties and its layout.
    x.writeStartElement("widget");
    x.writeAttribute("class", root.value("class").toString());
    x.writeAttribute("name", form.value("form").toString());
    bool ok = write_props(x, root, "props", "property");
    for (const QJsonValue& a : form.value("actions").toArray()) {
        const QJsonObject act = a.toObject();
        x.writeStartElement("action");
        x.writeAttribute("name", act.value("name").toString());
        // Once ok is false, the && skips the further calls that could fail, but the loop still
        // runs on. The elements no longer match after that, which does not matter as the buffer is
        // not written.
        ok = ok && write_props(x, act, "props", "property");
        x.writeEndElement();
    }
    if (root.contains("layout"))
        ok = ok && write_layout(x, root.value("layout").toObject());
    for (const QJsonValue& c : root.value("children").toArray())
        ok = ok && write_node(x, c.toObject());
    for (const QJsonValue& z : form.value("zorder").toArray())
        x.writeTextElement("zorder", z.toString());
    x.writeEndElement();
    // This section and the two after it are written only if the table has entries for them, so a
    // plain form carries no empty elements.
    const QJsonArray custom = form.value("customwidgets").toArray();
    if (!custom.isEmpty()) {
        x.writeStartElement("customwidgets");
        for (const QJsonValue& c : custom) {
            const QJsonObject cw = c.toObject();
            x.writeStartElement("customwidget");
            x.writeTextElement("class", cw.value("class").toString());
            x.writeTextElement("extends", cw.value("extends").toString());
            x.writeTextElement("header", cw.value("header").toString());
            // The container element appears only for a true value; a missing entry counts as
            // false.
            if (cw.value("container").toBool())
                x.writeTextElement("container", "1");
            x.writeEndElement();
        }
        x.writeEndElement();
    }
    const QJsonArray tabstops = form.value("tabstops").toArray();
    if (!tabstops.isEmpty()) {
        x.writeStartElement("tabstops");
        for (const QJsonValue& t : tabstops)
            x.writeTextElement("tabstop", t.toString());
        x.writeEndElement();
    }
    const QJsonArray conns = form.value("connections").toArray();
    if (!conns.isEmpty()) {
        x.writeStartElement("connections");
        for (const QJsonValue& c : conns) {
            // A connection is an array of four texts in fixed order: sender, signal, receiver,
            // slot.
            const QJsonArray a = c.toArray();
            x.writeStartElement("connection");
            x.writeTextElement("sender", a.at(0).toString());
            x.writeTextElement("signal", a.at(1).toString());
            x.writeTextElement("receiver", a.at(2).toString());
            x.writeTextElement("slot", a.at(3).toString());
            x.writeEndElement();
        }
        x.writeEndElement();
    }
    x.writeEmptyElement("resources");
    x.writeEndElement();
    x.writeEndDocument();
    // Checked before the output file is opened, because opening it would already cut it to
    // nothing.
    if (!ok)
        return 1;
    return write_file(files[1], out) ? 0 : 1;
}
