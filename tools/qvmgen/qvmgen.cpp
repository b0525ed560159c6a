// orv-qvmgen: writes the colour-match file (".qvm") of a printer description's match
// table from the synthetic printer of its ink set (ink_model.h). Printers with inks get
// measured patch data: the printer's patch chart, printed through the print modes'
// linearisation and "measured" on the model, from which the colour engine builds the
// tables as it would from a real measurement; the print modes get the model's density
// curves. A black-only table and the RGB printers get a finished grid of the same kind
// the reader expects (ink amounts; RGB values as they are). "--process k,c,m,y" gives
// the finished grid of a page-description printer's process colours instead: each
// colour's complements with all of their grey taken by black, on linear curves, which
// the printer's own colour rendering turns back into that colour.
//
//   orv-qvmgen --description D.qvp --matchtable NAME --channels k,c,m,y,c2,m2
//              [--size 11] --out NAME.qvm
//   orv-qvmgen --description D.qvp --matchtable NAME --process k,c,m,y --out NAME.qvm
//   --limits PAPER=TAC,LIGHT,BLACKSTART,BLACKADD (repeatable; PAPER a paper's match section,
//   or * for the others) states a paper's ink limits in per cent: total ink, light inks,
//   where black generation starts and the colour ink under full black; without it the
//   colour engine's defaults hold
//   --paper NAME (repeatable) adds a paper's match section that descriptions made elsewhere
//   name (the descriptions written for Windows printers' own drivers use "plain_paper")
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/ini.h"
#include "tools/escp2/escp2_drops.h"
#include "tools/qvmgen/ink_model.h"

namespace {

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

struct patch {
  int ink[orvink::INKS];  // K, C, M, Y, c2, m2 as the chart asks for them, 0..255
};

// The patch chart: the C, M, Y cube in nine steps without black, a four-step cube on
// each further black level, and for light inks their ramps and their four steps in
// every three-step combination of the dark inks.
std::vector<patch> chart(bool black, bool light) {
  static const int nine[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
  static const int four[4] = {0, 96, 160, 255};
  static const int light_steps[4] = {0, 96, 160, 255};  // on the engine's nine grid levels
  static const int three[3] = {0, 128, 255};
  std::vector<patch> out;
  auto add = [&](int k, int c, int m, int y, int c2, int m2) { out.push_back(patch{{k, c, m, y, c2, m2}}); };
  for (int c : nine)
    for (int m : nine)
      for (int y : nine) add(0, c, m, y, 0, 0);
  if (black)
    for (int k = 1; k < 9; ++k)
      for (int c : four)
        for (int m : four)
          for (int y : four) add(nine[k], c, m, y, 0, 0);
  if (light) {
    for (int k = 1; k < 9; ++k) add(0, 0, 0, 0, nine[k], 0);
    for (int k = 1; k < 9; ++k) add(0, 0, 0, 0, 0, nine[k]);
    for (int c2 : light_steps)
      for (int m2 : light_steps)
        for (int c : three)
          for (int m : three)
            for (int y : three)
              if ((c2 || m2) && !((c2 == 0 || m2 == 0) && c == 0 && m == 0 && y == 0)) add(0, c, m, y, c2, m2);
  }
  return out;
}

// one patch as the reader takes it: seven bytes (K, C, M, Y, c2, m2, kind) and X, Y, Z
// times 10 under 5000 K, 6500 K and 8000 K
std::string patch_text(const orvink::printer &model, const patch &p, const bool *present) {
  double amount[orvink::INKS] = {}, x[3];
  for (int i = 0; i < orvink::INKS; ++i)
    amount[i] = present[i] ? model.linearised(i, p.ink[i] / 255.0) : 0;
  model.xyz(amount, x);
  char text[64];
  double seen[3][3];
  for (int l = 0; l < 3; ++l) orvink::printer::xyz_under(l, x, seen[l]);
  int n = 0;
  for (int i = 0; i < orvink::INKS; ++i) n += snprintf(text + n, sizeof text - n, "%2.2x", present[i] ? p.ink[i] : 0);
  n += snprintf(text + n, sizeof text - n, "%2.2x", 0);
  for (int l = 0; l < 3; ++l)
    for (int i = 0; i < 3; ++i)
      n += snprintf(text + n, sizeof text - n, "%4.4x", static_cast<unsigned>(std::lround(seen[l][i] * 10)) & 0xFFFF);
  return text;
}

std::vector<std::string> split(const std::string &s) {
  std::vector<std::string> out;
  size_t a = 0;
  while (a <= s.size()) {
    size_t b = s.find(',', a);
    if (b == std::string::npos) b = s.size();
    if (b > a) out.push_back(s.substr(a, b - a));
    a = b + 1;
  }
  return out;
}

// the cartridge, paper and quality numbers of a "Mode" section name (X = -1)
bool mode_numbers(const char *name, int *n) {
  const char *p = name + 4;
  if (strncasecmp(p, "Borderless", 10) == 0) p += 10;
  for (int k = 0; k < 3; ++k) {
    if (*p == 'X' || *p == 'x') {
      n[k] = -1;
      ++p;
    } else {
      char *end = nullptr;
      n[k] = static_cast<int>(strtol(p, &end, 10));
      if (end == p) return false;
      p = end;
    }
    if (k < 2 && *p++ != '_') return false;
  }
  return true;
}

struct mode_info {
  std::string curves;
  int dpi_x;
  int dot_size;  // an Epson mode's ESC ( e value (its Param's first value), else 0
};

// The dither levels of a 2-bit print mode, in per cent of a large drop: the drops an
// Epson head fires for the mode's dot-size value; for other printers a third and two
// thirds. Empty for a mode of single-size dots.
std::vector<int> drop_levels(const mode_info &m, bool epson, int max_bits) {
  double drops[3];
  if (epson && escp2::drop_sizes(m.dot_size, drops))
    return {0, static_cast<int>(std::lround(100 * drops[0])), static_cast<int>(std::lround(100 * drops[1])), 100};
  if (!epson && max_bits >= 2 && m.dpi_x >= 1440) return {0, 30, 60, 100};
  return {};
}

struct ink_limits {
  int total, light, black_start, black_add;
};

bool parse_limits(const std::string &arg, std::map<std::string, ink_limits> &out) {
  const size_t eq = arg.find('=');
  ink_limits l;
  if (eq == std::string::npos || eq == 0 ||
      sscanf(arg.c_str() + eq + 1, "%d,%d,%d,%d", &l.total, &l.light, &l.black_start, &l.black_add) != 4)
    return false;
  if (l.total < 100 || l.total > 400 || l.light < 0 || l.light > 100 || l.black_start < 0 || l.black_start > 100 ||
      l.black_add < 0 || l.black_add > 100)
    return false;
  out[arg.substr(0, eq)] = l;
  return true;
}

int usage() {
  fprintf(stderr,
          "usage: orv-qvmgen --description D.qvp --matchtable NAME --channels k,c,m,y[,...] [--size N] [--bits 1|2] --out F.qvm\n"
          "       orv-qvmgen --description D.qvp --matchtable NAME --process k,c,m,y [--size N] --out F.qvm\n"
          "       [--limits PAPER=TAC,LIGHT,BLACKSTART,BLACKADD ...] (per cent; PAPER * for every other paper)\n"
          "       [--paper NAME ...] (a further paper's match section)\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string description, table_name, channels_arg, out_path;
  int size = 0;
  // printers whose heads fire one drop size (the Canon soft weave) take --bits 1
  int max_bits = 2;
  bool process = false;
  std::map<std::string, ink_limits> limits;
  std::vector<std::string> extra_papers;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--description") description = argv[i + 1];
    else if (key == "--matchtable") table_name = argv[i + 1];
    else if (key == "--channels") channels_arg = argv[i + 1];
    else if (key == "--process") channels_arg = argv[i + 1], process = true;
    else if (key == "--size") size = atoi(argv[i + 1]);
    else if (key == "--out") out_path = argv[i + 1];
    else if (key == "--bits") max_bits = atoi(argv[i + 1]);
    else if (key == "--paper" && argv[i + 1][0]) extra_papers.push_back(argv[i + 1]);
    else if (key == "--limits" && parse_limits(argv[i + 1], limits)) continue;
    else return usage();
  }
  if (description.empty() || table_name.empty() || channels_arg.empty() || out_path.empty()) return usage();
  std::vector<std::string> channels = split(channels_arg);
  bool rgb = channels.size() == 3 && channels[0] == "r";
  if (process && (rgb || channels.size() != 4 || channels[0] != "k" || channels[1] != "c" || channels[2] != "m" ||
                  channels[3] != "y")) {
    fprintf(stderr, "orv-qvmgen: process colours are k,c,m,y\n");
    return 2;
  }
  if (size <= 0) size = rgb ? 17 : 11;
  if (size < 2 || size > 17) return usage();
  // the inks of the synthetic printer; a table of inks the model does not know is refused
  bool present[orvink::INKS] = {};
  if (!rgb)
    for (auto &ch : channels) {
      const int i = orvink::ink_of_letters(ch);
      if (i < 0) {
        fprintf(stderr, "orv-qvmgen: no synthetic ink for channel %s\n", ch.c_str());
        return 2;
      }
      present[i] = true;
    }
  const bool patches = !rgb && !process && present[orvink::C] && present[orvink::M] && present[orvink::Y];
  const orvink::printer model;

  g_os = new os_class;
  g_support = new support_class;
  g_os->set_error_output(0);
  g_os->set_log_output(0);

  ini_class desc;
  if (desc.open(description.c_str()) != 0) {
    fprintf(stderr, "orv-qvmgen: cannot read %s\n", description.c_str());
    return 1;
  }
  // the image-file, large-format, dye-sublimation and page-description printers take
  // 8-bit channels
  bool image_file = false, epson = false;
  if (desc.find_section("Driver") == 0 && desc.find_item("Module") == 0 && desc.first_param()) {
    for (const char *contone : {"Image", "CanonL", "SELPHY", "Postscript", "PCLXL"}) image_file = image_file || strcasecmp(desc.first_param(), contone) == 0;
    epson = strcasecmp(desc.first_param(), "Epson") == 0;
  }
  // the cartridges that use this table, their papers' match sections and print modes
  std::set<int> cartridges;
  std::vector<std::string> papers;
  std::vector<mode_info> modes;
  for (const char *s = desc.first_section(); s; s = desc.next_section()) {
    if (strncasecmp(s, "Cartridge", 9) == 0 && desc.find_item("Matchtable") == 0) {
      const char *t = desc.first_param();
      if (t && strcasecmp(t, table_name.c_str()) == 0) cartridges.insert(atoi(s + 9));
    }
  }
  for (const char *s = desc.first_section(); s; s = desc.next_section()) {
    if (strncasecmp(s, "Paper", 5) == 0 && s[5] >= '0' && s[5] <= '9' && desc.find_item("Match") == 0) {
      std::string m = desc.first_param() ? desc.first_param() : "";
      if (!m.empty() && std::find(papers.begin(), papers.end(), m) == papers.end()) papers.push_back(m);
    }
    int n[3];
    if (strncasecmp(s, "Mode", 4) == 0 && mode_numbers(s, n) && (n[0] == -1 || cartridges.count(n[0])) &&
        desc.find_item("Curves") == 0) {
      std::string c = desc.first_param() ? desc.first_param() : "";
      int dpi = 0, dot_size = 0;
      if (desc.find_item("PrinterDPI") == 0) desc.first_int(&dpi);
      if (epson && desc.find_item("Param") == 0) desc.first_int(&dot_size);
      bool known = false;
      for (auto &m : modes) {
        if (m.curves != c) continue;
        known = true;
        // one curve section serves modes of one drop set only
        if (m.dot_size != dot_size) {
          fprintf(stderr, "orv-qvmgen: curves %s serve dot sizes %d and %d\n", c.c_str(), m.dot_size, dot_size);
          return 1;
        }
      }
      if (!c.empty() && !known) modes.push_back({c, dpi, dot_size});
    }
  }

  for (const std::string &m : extra_papers)
    if (std::find(papers.begin(), papers.end(), m) == papers.end()) papers.push_back(m);

  FILE *f = fopen(out_path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "orv-qvmgen: cannot write %s\n", out_path.c_str());
    return 1;
  }
  fprintf(f, "; colour-match table %s, generated by orv-qvmgen from the synthetic printer of its inks\r\n",
          table_name.c_str());
  fprintf(f, "[quillverse_match_table]\r\nName=%s\r\n\r\n", table_name.c_str());
  const std::vector<patch> measured = patches ? chart(present[orvink::K], present[orvink::C2] || present[orvink::M2])
                                              : std::vector<patch>();
  for (size_t pi = 0; pi < papers.size(); ++pi) {
    fprintf(f, "[%s]\r\nChannels=", papers[pi].c_str());
    for (size_t i = 0; i < channels.size(); ++i) fprintf(f, "%s%s", i ? "," : "", channels[i].c_str());
    fprintf(f, "\r\n");
    if (!rgb) fprintf(f, "Ucr_Up=40\r\nUcr_Down=90\r\nUcr_Add=10\r\n");
    fprintf(f, "Gamma=100\r\nSaturation=100\r\n");
    auto lim = limits.find(papers[pi]);
    if (lim == limits.end()) lim = limits.find("*");
    if (patches && lim != limits.end())
      fprintf(f, "ProfileMaxInk=%d\r\nDefaultMaxInk=%d\r\nDefaultBrightInk=%d\r\nDefaultBlackStart=%d\r\nDefaultBlackAdd=%d\r\n",
              lim->second.total, lim->second.total, lim->second.light, lim->second.black_start, lim->second.black_add);
    // each ink's density range, the span of its print-mode curve
    for (auto &ch : channels) {
      const int i = process ? -1 : orvink::ink_of_letters(ch);
      if (i < 0) continue;
      const std::vector<int> d = model.density_curve(i);
      fprintf(f, "DRange_%s=%d,%d\r\n", ch.c_str(), d[0], d[10]);
    }
    if (patches) {
      fprintf(f, "Format=1\r\nNumdata=%zu\r\n", measured.size());
      for (size_t p = 0; p < measured.size(); p += 4) {
        fprintf(f, "Data%zu=", p / 4);
        for (size_t q = p; q < p + 4 && q < measured.size(); ++q)
          fprintf(f, "%s%s", q > p ? "," : "", patch_text(model, measured[q], present).c_str());
        fprintf(f, "\r\n");
      }
      fprintf(f, "\r\n");
      continue;
    }
    fprintf(f, "TableSize=%d\r\n", size);
    for (int r = 0; r < size; ++r) {
      for (int g = 0; g < size; ++g) {
        fprintf(f, "r%dg%d=", r, g);
        for (int b = 0; b < size; ++b) {
          // the grid level's place on the 17-point scale: first 0, last 16
          auto level = [&](int i) { return ((i * 32 + (size - 1)) / (2 * (size - 1))) / 16.0; };
          const double rv = level(r), gv = level(g), bv = level(b);
          for (size_t i = 0; i < channels.size(); ++i) {
            int v;
            if (rgb) {
              const double in = i == 0 ? rv : i == 1 ? gv : bv;
              v = static_cast<int>(std::lround(255.0 * in));
            } else if (process) {
              // an ink grid runs over the input's RGB values: the inks are their complements
              const double c = 1 - rv, m = 1 - gv, y = 1 - bv, k = std::min({c, m, y});
              const double in = i == 0 ? k : (i == 1 ? c : i == 2 ? m : y) - k;
              v = static_cast<int>(std::lround(255.0 * in));
            } else {
              // black only: the ink amount that prints the input's lightness
              const double y = 0.2126 * std::pow(rv, 2.2) + 0.7152 * std::pow(gv, 2.2) + 0.0722 * std::pow(bv, 2.2);
              v = static_cast<int>(std::lround(255.0 * clamp01(1 - std::pow(y, 1 / 2.2))));
            }
            fprintf(f, "%s%d", (b || i) ? "," : "", v);
          }
        }
        fprintf(f, "\r\n");
      }
    }
    fprintf(f, "\r\n");
  }
  // print modes: RGB printers take their curves on c, m, y
  std::vector<std::string> mode_channels = rgb ? std::vector<std::string>{"c", "m", "y"} : channels;
  for (auto &m : modes) {
    fprintf(f, "[%s]\r\nChannels=", m.curves.c_str());
    for (size_t i = 0; i < mode_channels.size(); ++i) fprintf(f, "%s%s", i ? "," : "", mode_channels[i].c_str());
    fprintf(f, "\r\nGamma=100\r\nMax=100\r\n");
    // variable dots: three drop sizes (an Epson head in every mode, others from 1440 dpi on)
    const std::vector<int> levels = image_file ? std::vector<int>() : drop_levels(m, epson, max_bits);
    if (!levels.empty())
      fprintf(f, "Bits=2\r\nLevels=%d,%d,%d,%d\r\nLevelnumbers=0,1,2,3\r\n", levels[0], levels[1], levels[2], levels[3]);
    if (image_file) fprintf(f, "Bits=8\r\n");
    for (auto &ch : mode_channels) {
      fprintf(f, "Density_%s=", ch.c_str());
      const int i = orvink::ink_of_letters(ch);
      if (rgb || process || i < 0) {
        // RGB values pass straight through
        for (int s = 0; s <= 10; ++s) fprintf(f, "%s%d", s ? "," : "", s * 100);
      } else {
        const std::vector<int> d = model.density_curve(i);
        for (int s = 0; s <= 10; ++s) fprintf(f, "%s%d", s ? "," : "", d[s]);
      }
      fprintf(f, "\r\n");
    }
    fprintf(f, "\r\n");
  }
  fclose(f);
  printf("%s: %zu papers, %zu print modes\n", out_path.c_str(), papers.size(), modes.size());
  desc.close();
  delete g_support;
  delete g_os;
  return 0;
}
