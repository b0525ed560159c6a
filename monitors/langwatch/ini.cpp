/*
 * Turns ini text into a tree of sections, items and comma-separated values, and writes such a tree
 * back out. For reading, the whole file is loaded, cut at line feeds, and the part of an item line
 * after its first equals sign is split into values. A current section and a current item are
 * shared state: the lookups and the add functions move them, and value reads at them. So a section
 * is chosen before an item, and an item before its values. For writing, a tree is begun empty,
 * grown at the current position and then put to disk.
 */
#include "monitors/langwatch/ini.h"

#include <cstdio>
#include <cstdlib>

namespace langwatch {

namespace {

// The carriage return is stripped from the right end only; parse cuts at the line feed, so this is
// what removes the rest of a CR LF line end.
std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// Undoes the five escapes of put_quoted. For another letter the backslash is dropped after a log
// line, so \t gives a plain t.
char unescape(char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
  }
  printf("inifile::un_backslash: unknown sequence \\%c\n", c);
  return c;
}

// The values of an item line after its equals sign.
std::vector<iniparam> split_values(const std::string &line, size_t pos) {
  std::vector<iniparam> out;
  const size_t n = line.size();
  // The bound includes n so that an empty tail still counts as a value: "a=" holds one empty
  // value, and "a=1," holds "1" and an empty one.
  while (pos <= n) {
    while (pos < n && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    iniparam v;
    unsigned char c = pos < n ? static_cast<unsigned char>(line[pos]) : 0;
    if (c == '"') {
      v.quoted = true;
      ++pos;
      while (pos < n && line[pos] != '"') {
        // The escaped character is consumed together with its backslash, so \" does not end the
        // text. A backslash at the very end of the line is kept as it is.
        if (line[pos] == '\\' && pos + 1 < n) {
          v.text += unescape(line[pos + 1]);
          pos += 2;
        } else {
          v.text += line[pos++];
        }
      }
      // Whatever stands between the closing quote and the next comma is ignored.
      if (pos < n) ++pos;
      while (pos < n && line[pos] != ',') ++pos;
    } else if (c == 0x01 || c == 0x02 || c == 0x06) {
      // binary runs: a count, then that many values
      size_t count = pos + 1 < n ? static_cast<unsigned char>(line[pos + 1]) : 0;
      pos += 2;
      if (c == 0x02) {
        // Marker 0x02 has a two-byte count and two-byte values, high byte first. The bytes 02 00
        // 02 01 00 00 05 give a count of 2 and the values "256" and "5".
        count = pos < n ? (count << 8 | static_cast<unsigned char>(line[pos])) : 0;
        ++pos;
      }
      size_t width = c == 0x02 ? 2 : 1;
      if (c == 0x06) {
        static const char hex[] = "0123456789abcdef";
        for (size_t i = 0; i < count && pos < n; ++i, ++pos) {
          // The hex text stops at 254 characters, which is 127 bytes. The loop still steps over
          // the remaining bytes, or they would be taken for the next value.
          if (v.text.size() >= 254) continue;
          unsigned char b = static_cast<unsigned char>(line[pos]);
          v.text += hex[b >> 4];
          v.text += hex[b & 15];
        }
        out.push_back(v);
      } else {
        // A run cut short by the end of the line yields only its complete values.
        for (size_t i = 0; i < count && pos + width <= n; ++i, pos += width) {
          unsigned long x = static_cast<unsigned char>(line[pos]);
          if (width == 2) x = x << 8 | static_cast<unsigned char>(line[pos + 1]);
          out.push_back({std::to_string(x), false});
        }
      }
      while (pos < n && line[pos] != ',') ++pos;
      if (pos >= n) break;
      ++pos;
      continue;
    } else {
      size_t end = line.find(',', pos);
      if (end == std::string::npos) end = n;
      v.text = trim(line.substr(pos, end - pos));
      pos = end;
    }
    out.push_back(v);
    if (pos >= n) break;
    ++pos;  // the comma
  }
  return out;
}

// A comma needs no escape here, because split_values looks for commas only outside the quotes.
void put_quoted(FILE *f, const std::string &s) {
  fputc('"', f);
  for (char c : s) {
    switch (c) {
      case '\n': fputs("\\n", f); break;
      case '\f': fputs("\\f", f); break;
      case '\r': fputs("\\r", f); break;
      case '"': fputs("\\\"", f); break;
      case '\\': fputs("\\\\", f); break;
      default: fputc(c, f);
    }
  }
  fputc('"', f);
}

}  // namespace

// The character test lets a minus sign stand anywhere, and sscanf then stops at the first misfit:
// "5-3" gives 5, "--5" gives -1.
long iniparam::get_int() const {
  if (text.empty()) return -1;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '-')) return -1;
  long v = -1;
  if (sscanf(text.c_str(), "%ld", &v) != 1) return -1;
  return v;
}

int ini_class::parse(const std::string &text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::string t = trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      inisection s;
      // Text after the closing bracket is ignored, so "[ Job ] x" names the section "Job". Without
      // a closing bracket the rest of the line is the name.
      s.name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      sections.push_back(s);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (sections.empty()) return -3;
    iniitem it;
    it.name = trim(line.substr(0, eq));
    // the values keep their own bytes (binary runs may hold line ends of their own)
    it.values = split_values(line, eq + 1);
    sections.back().items.push_back(it);
  }
  return 0;
}

int ini_class::open(const char *path) {
  close();
  FILE *f = path ? fopen(path, "rbe") : nullptr;
  if (!f) return -4;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  int rc = parse(text);
  if (rc != 0) {
    sections.clear();
    return rc;
  }
  opened = true;
  // The first section and its first item become current, so value works without a lookup.
  section_index = sections.empty() ? -1 : 0;
  item_index = section_index >= 0 && !sections[0].items.empty() ? 0 : -1;
  return 0;
}

void ini_class::close() {
  sections.clear();
  section_index = item_index = -1;
  opened = built = false;
}

// The first of several equal names wins. Both outcomes also move the current item, to the first
// item of the section chosen or to none.
int ini_class::find_section(const char *name) {
  for (size_t i = 0; i < sections.size(); ++i)
    if (name && sections[i].name == name) {
      section_index = static_cast<int>(i);
      item_index = sections[i].items.empty() ? -1 : 0;
      return 0;
    }
  section_index = sections.empty() ? -1 : 0;
  item_index = section_index >= 0 && !sections[0].items.empty() ? 0 : -1;
  return -1;
}

// A miss leaves the current item unchanged, so value would still answer from the earlier one;
// check the result first.
int ini_class::find_item(const char *name) {
  if (section_index < 0 || !name) return -1;
  const auto &items = sections[static_cast<size_t>(section_index)].items;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].name == name) {
      item_index = static_cast<int>(i);
      return 0;
    }
  return -1;
}

const iniitem *ini_class::item() const {
  if (section_index < 0 || item_index < 0) return nullptr;
  return &sections[static_cast<size_t>(section_index)].items[static_cast<size_t>(item_index)];
}

// The pointer leads into the tree's vectors and does not outlive a change to them by open, close
// or an add function.
const iniparam *ini_class::value(size_t index) const {
  const iniitem *it = item();
  return it && index < it->values.size() ? &it->values[index] : nullptr;
}

int ini_class::create() {
  close();
  built = true;
  return 0;
}

int ini_class::add_section(const char *name) {
  sections.push_back({name ? name : "", {}});
  section_index = static_cast<int>(sections.size()) - 1;
  // No item is current in a new section, so a value added next gets a nameless item of its own.
  item_index = -1;
  built = true;
  return 0;
}

int ini_class::add_item(const char *name) {
  if (section_index < 0) add_section("");
  auto &items = sections[static_cast<size_t>(section_index)].items;
  items.push_back({name ? name : "", {}});
  item_index = static_cast<int>(items.size()) - 1;
  return 0;
}

int ini_class::add_param() {
  if (item_index < 0) add_item("");
  sections[static_cast<size_t>(section_index)].items[static_cast<size_t>(item_index)].values.push_back({});
  return 0;
}

int ini_class::add_string(const char *text) {
  if (item_index < 0) add_item("");
  sections[static_cast<size_t>(section_index)].items[static_cast<size_t>(item_index)].values.push_back(
      {text ? text : "", true});
  return 0;
}

int ini_class::add_int(long number) {
  if (item_index < 0) add_item("");
  sections[static_cast<size_t>(section_index)].items[static_cast<size_t>(item_index)].values.push_back(
      {std::to_string(number), false});
  return 0;
}

int ini_class::write(const char *path) const {
  if (!built && !opened) return -999;
  FILE *f = path ? fopen(path, "we") : nullptr;
  if (!f) {
    printf("inifile::write: could not open output file %s\n", path ? path : "");
    return -4;
  }
  // text mode of the system: line ends are CR LF
  for (const auto &s : sections) {
    fprintf(f, "\r\n[%s]\r\n", s.name.c_str());
    for (const auto &it : s.items) {
      fprintf(f, "%s=", it.name.c_str());
      for (size_t i = 0; i < it.values.size(); ++i) {
        if (i) fputc(',', f);
        if (it.values[i].quoted) put_quoted(f, it.values[i].text);
        else fputs(it.values[i].text.c_str(), f);
      }
      fputs("\r\n", f);
    }
  }
  // Buffered output may reach the disk only at fclose, so its result decides whether the write
  // succeeded.
  return fclose(f) == 0 ? 0 : -4;
}

}  // namespace langwatch
