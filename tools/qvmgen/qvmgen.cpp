// orv-qvmgen: writes a plausible colour-match file (".qvm") for the cartridges of a
// printer description that name one match table. The tables come from a simple ink
// model: cyan, magenta and yellow as the complements of red, green and blue, black
// replacing the grey component in the shadows, light inks carrying the highlights of
// their dark partners. RGB printers get an RGB-to-RGB table.
//
//   orv-qvmgen --description D.qvp --matchtable NAME --channels k,c,m,y,c2,m2
//              [--size 11] --out NAME.qvm
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/os/core.h"
#include "core/os/ini.h"

namespace {

struct ink_point {
  double k, c, m, y, lc, lm, ly, k2, k3;
};

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// splits an ink amount into the dark ink and its light partner
void split_light(double v, double *dark, double *light) {
  *light = clamp01(v * 2.6) * (1.0 - clamp01((v - 0.30) / 0.45));
  *dark = clamp01((v - 0.22) / 0.78);
}

ink_point model(double r, double g, double b, int light_inks, double gamma) {
  r = std::pow(r, gamma);
  g = std::pow(g, gamma);
  b = std::pow(b, gamma);
  double c = 1 - r, m = 1 - g, y = 1 - b;
  double grey = std::min(c, std::min(m, y));
  double k = grey > 0.45 ? std::pow((grey - 0.45) / 0.55, 1.3) : 0.0;
  // under-colour removal of what black now prints
  double ucr = k * 0.75;
  c = clamp01(c - ucr);
  m = clamp01(m - ucr);
  y = clamp01(y - ucr);
  ink_point p{};
  p.k = k;
  p.c = c;
  p.m = m;
  p.y = y;
  if (light_inks) {
    split_light(c, &p.c, &p.lc);
    split_light(m, &p.m, &p.lm);
    split_light(y, &p.y, &p.ly);
    split_light(k, &p.k, &p.k2);
    p.k3 = clamp01(grey * 1.4) * (1 - clamp01((grey - 0.5) / 0.4));
  }
  return p;
}

double ink_of(const ink_point &p, const std::string &ch) {
  if (ch == "k") return p.k;
  if (ch == "c") return p.c;
  if (ch == "m") return p.m;
  if (ch == "y") return p.y;
  if (ch == "c2") return p.lc;
  if (ch == "m2") return p.lm;
  if (ch == "y2") return p.ly;
  if (ch == "k2") return p.k2;
  if (ch == "k3") return p.k3;
  return 0;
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
};

int usage() {
  fprintf(stderr,
          "usage: orv-qvmgen --description D.qvp --matchtable NAME --channels k,c,m,y[,...] [--size N] --out F.qvm\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  std::string description, table_name, channels_arg, out_path;
  int size = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--description") description = argv[i + 1];
    else if (key == "--matchtable") table_name = argv[i + 1];
    else if (key == "--channels") channels_arg = argv[i + 1];
    else if (key == "--size") size = atoi(argv[i + 1]);
    else if (key == "--out") out_path = argv[i + 1];
    else return usage();
  }
  if (description.empty() || table_name.empty() || channels_arg.empty() || out_path.empty()) return usage();
  std::vector<std::string> channels = split(channels_arg);
  bool rgb = channels.size() == 3 && channels[0] == "r";
  if (size <= 0) size = rgb ? 17 : 11;
  if (size < 2 || size > 17) return usage();
  bool light = std::find(channels.begin(), channels.end(), "c2") != channels.end() ||
               std::find(channels.begin(), channels.end(), "k3") != channels.end();

  g_os = new os_class;
  g_support = new support_class;
  g_os->set_error_output(0);
  g_os->set_log_output(0);

  ini_class desc;
  if (desc.open(description.c_str()) != 0) {
    fprintf(stderr, "orv-qvmgen: cannot read %s\n", description.c_str());
    return 1;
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
      int dpi = 0;
      if (desc.find_item("PrinterDPI") == 0) desc.first_int(&dpi);
      bool known = false;
      for (auto &m : modes) known = known || m.curves == c;
      if (!c.empty() && !known) modes.push_back({c, dpi});
    }
  }

  FILE *f = fopen(out_path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "orv-qvmgen: cannot write %s\n", out_path.c_str());
    return 1;
  }
  fprintf(f, "; colour-match table %s, generated by orv-qvmgen from a simple ink model\r\n", table_name.c_str());
  fprintf(f, "[quillverse_match_table]\r\nName=%s\r\n\r\n", table_name.c_str());
  for (size_t pi = 0; pi < papers.size(); ++pi) {
    // heavier papers take a little more gamma, glossy ones more saturation
    double gamma = 1.0 + 0.04 * static_cast<double>(pi);
    fprintf(f, "[%s]\r\nChannels=", papers[pi].c_str());
    for (size_t i = 0; i < channels.size(); ++i) fprintf(f, "%s%s", i ? "," : "", channels[i].c_str());
    fprintf(f, "\r\nTableSize=%d\r\n", size);
    if (!rgb) fprintf(f, "Ucr_Up=40\r\nUcr_Down=90\r\nUcr_Add=10\r\n");
    fprintf(f, "Gamma=%d\r\nSaturation=100\r\n", static_cast<int>(100 * gamma + 0.5));
    for (auto &ch : channels)
      if (!rgb) fprintf(f, "DRange_%s=5,%d\r\n", ch.c_str(), 150 + 10 * static_cast<int>(pi));
    for (int r = 0; r < size; ++r) {
      for (int g = 0; g < size; ++g) {
        fprintf(f, "r%dg%d=", r, g);
        for (int b = 0; b < size; ++b) {
          // the grid level's place on the 17-point scale: first 0, last 16
          auto level = [&](int i) { return ((i * 32 + (size - 1)) / (2 * (size - 1))) / 16.0; };
          double rv = level(r), gv = level(g), bv = level(b);
          for (size_t i = 0; i < channels.size(); ++i) {
            int v;
            if (rgb) {
              double in = i == 0 ? rv : i == 1 ? gv : bv;
              v = static_cast<int>(std::lround(255.0 * std::pow(in, gamma)));
            } else {
              ink_point p = model(rv, gv, bv, light, gamma);
              v = 255 - static_cast<int>(std::lround(255.0 * clamp01(ink_of(p, channels[i]))));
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
    // variable dots from 1440 dpi on: three drop sizes
    if (!rgb && m.dpi_x >= 1440) fprintf(f, "Bits=2\r\nLevels=0,30,60,100\r\nLevelnumbers=0,1,2,3\r\n");
    // the image-file printers take 8-bit channels
    if (rgb) fprintf(f, "Bits=8\r\n");
    for (auto &ch : mode_channels) {
      // a density curve of eleven points that a heavier resolution fills faster
      fprintf(f, "Density_%s=", ch.c_str());
      double boost = m.dpi_x >= 1440 ? 1.15 : 1.0;
      for (int i = 0; i <= 10; ++i)
        fprintf(f, "%s%d", i ? "," : "", static_cast<int>(std::lround(1000.0 * std::pow(i / 10.0, 1.0 / boost))));
      fprintf(f, "\r\n");
      if (ch.size() == 2) fprintf(f, "Max_%s=70\r\nLevel_%s=45\r\n", ch.c_str(), ch.c_str());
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
