// A window's form as a table: one object a line, indented by two blanks a level under its
// parent: "name Class key=value key=\"value with blanks\" ...". Classes ending in
// "Layout" are layouts, "Spacer" a spacer, "Line" a separator line, the rest widgets.
// The generator writes the .ui file from it; the tests walk the built widgets against it.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace uiform {

struct node {
  std::string name, cls;
  std::vector<std::pair<std::string, std::string>> props;
  std::vector<node> children;
  int depth = 0;

  const std::string *prop(const std::string &key) const {
    for (const auto &p : props)
      if (p.first == key) return &p.second;
    return nullptr;
  }
  bool is_layout() const { return cls.size() > 6 && cls.compare(cls.size() - 6, 6, "Layout") == 0; }
  bool is_spacer() const { return cls == "Spacer"; }
};

// "key=value" words; a value in double quotes may hold blanks and \" and \\.
inline bool split_words(const std::string &line, std::vector<std::string> *words, std::string *error) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::string w;
    while (i < line.size() && line[i] != ' ') {
      if (line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') {
          if (line[i] == '\\' && i + 1 < line.size()) ++i;
          w += line[i++];
        }
        if (i >= line.size()) {
          *error = "unclosed quote";
          return false;
        }
        ++i;
      } else {
        w += line[i++];
      }
    }
    words->push_back(w);
  }
  return true;
}

// The root object of the table, or false with the line and what is wrong.
inline bool parse(const std::string &path, node *root, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::vector<node *> stack;
  std::string line;
  int number = 0;
  bool have_root = false;
  while (std::getline(in, line)) {
    ++number;
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || line[indent] == '#') continue;
    std::vector<std::string> words;
    std::string why;
    if (!split_words(line.substr(indent), &words, &why) || words.size() < 2 || indent % 2) {
      *error = path + ":" + std::to_string(number) + ": " + (why.empty() ? "want: name Class key=value ..." : why);
      return false;
    }
    node n;
    n.name = words[0];
    n.cls = words[1];
    n.depth = static_cast<int>(indent / 2);
    for (size_t w = 2; w < words.size(); ++w) {
      size_t eq = words[w].find('=');
      if (eq == std::string::npos) {
        *error = path + ":" + std::to_string(number) + ": property without '=': " + words[w];
        return false;
      }
      n.props.emplace_back(words[w].substr(0, eq), words[w].substr(eq + 1));
    }
    if (n.depth == 0) {
      if (have_root) {
        *error = path + ":" + std::to_string(number) + ": a second root";
        return false;
      }
      *root = n;
      have_root = true;
      stack.assign(1, root);
      continue;
    }
    if (!have_root || n.depth > static_cast<int>(stack.size())) {
      *error = path + ":" + std::to_string(number) + ": indented too far";
      return false;
    }
    stack.resize(n.depth);
    stack.back()->children.push_back(n);
    stack.push_back(&stack.back()->children.back());
  }
  if (!have_root) *error = path + ": no object";
  return have_root;
}

// every object of the tree, parents first
inline void walk(const node &n, std::vector<const node *> *out) {
  out->push_back(&n);
  for (const node &c : n.children) walk(c, out);
}

}  // namespace uiform
