// orv-uiform FORM UI: writes the Qt Designer file of a form table (form_table.h).
// Property values are typed by their form: true/false a bool, A::B an enum (A::B|C::D a
// set), ":/..." an icon from the resources, X,Y,W,H a rectangle, WxH a size, a whole
// number a number, anything else a string.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>

#include "tools/uiform/form_table.h"

namespace {

std::string escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string value_xml(const std::string &key, const std::string &v) {
  static const std::regex rect("^(-?\\d+),(-?\\d+),(\\d+),(\\d+)$"), size("^(\\d+)x(\\d+)$"), number("^-?\\d+$");
  std::smatch m;
  if (v == "true" || v == "false") return "<bool>" + v + "</bool>";
  if (v.find("::") != std::string::npos)
    return v.find('|') != std::string::npos ? "<set>" + v + "</set>" : "<enum>" + v + "</enum>";
  if (v.rfind(":/", 0) == 0)
    return "<iconset><normaloff>" + escape(v) + "</normaloff>" + escape(v) + "</iconset>";
  if (std::regex_match(v, m, rect))
    return "<rect><x>" + m[1].str() + "</x><y>" + m[2].str() + "</y><width>" + m[3].str() + "</width><height>" +
           m[4].str() + "</height></rect>";
  if (std::regex_match(v, m, size))
    return "<size><width>" + m[1].str() + "</width><height>" + m[2].str() + "</height></size>";
  // a shortcut or text that is a number stays a text
  if (std::regex_match(v, number) && key != "text" && key != "shortcut") return "<number>" + v + "</number>";
  return "<string>" + escape(v) + "</string>";
}

void properties(std::ostream &out, const uiform::node &n, const std::string &pad) {
  for (const auto &p : n.props) {
    // layout margins and spacing are properties too; a spacer's size hint is not standard
    const char *extra = n.is_spacer() && p.first == "sizeHint" ? " stdset=\"0\"" : "";
    out << pad << "<property name=\"" << p.first << "\"" << extra << ">" << value_xml(p.first, p.second)
        << "</property>\n";
  }
}

void object(std::ostream &out, const uiform::node &n, const std::string &pad, bool in_layout);

void children(std::ostream &out, const uiform::node &n, const std::string &pad) {
  for (const uiform::node &c : n.children) object(out, c, pad, n.is_layout());
}

void object(std::ostream &out, const uiform::node &n, const std::string &pad, bool in_layout) {
  std::string p = pad;
  if (in_layout) {
    out << pad << "<item>\n";
    p += "  ";
  }
  if (n.is_spacer()) {
    out << p << "<spacer name=\"" << n.name << "\">\n";
    properties(out, n, p + "  ");
    out << p << "</spacer>\n";
  } else if (n.is_layout()) {
    out << p << "<layout class=\"" << n.cls << "\" name=\"" << n.name << "\">\n";
    properties(out, n, p + "  ");
    children(out, n, p + "  ");
    out << p << "</layout>\n";
  } else {
    out << p << "<widget class=\"" << n.cls << "\" name=\"" << n.name << "\">\n";
    properties(out, n, p + "  ");
    children(out, n, p + "  ");
    out << p << "</widget>\n";
  }
  if (in_layout) out << pad << "</item>\n";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    puts("usage: orv-uiform FORM UI\nWrites the Qt Designer file UI of the form table FORM.");
    return 0;
  }
  if (argc != 3) {
    fputs("usage: orv-uiform FORM UI\n", stderr);
    return 2;
  }
  uiform::node root;
  std::string error;
  if (!uiform::parse(argv[1], &root, &error)) {
    fprintf(stderr, "orv-uiform: %s\n", error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n <class>" << root.name << "</class>\n";
  object(out, root, " ", false);
  out << " <resources/>\n <connections/>\n</ui>\n";
  out.close();
  if (!out) {
    fprintf(stderr, "orv-uiform: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
