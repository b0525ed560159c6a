// orv-hp-dumpfiles: writes the HP maintenance command files of the installation's "dump"
// folder: PCL3GUI pages at 300 dpi in black, cyan, magenta and yellow planes (PackBits):
// the test page (a bar of each ink), the nozzle pattern (a staircase of short lines per
// ink) and the alignment patterns (numbered choices of black lines against colour lines
// shifted by one dot each), and the control files that end the alignment job.
//
//   orv-hp-dumpfiles OUTDIR
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

const int width = 2400, height = 900;  // 8 x 3 inches
const std::string uel = "\x1b%-12345X";

std::string packbits(const std::vector<unsigned char> &in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 2) {
      out += static_cast<char>(257 - run), out += static_cast<char>(in[i]);
      i += run;
      continue;
    }
    size_t lit = 1;
    while (i + lit < in.size() && lit < 128 && !(i + lit + 1 < in.size() && in[i + lit] == in[i + lit + 1])) ++lit;
    out += static_cast<char>(lit - 1);
    out.append(reinterpret_cast<const char *>(&in[i]), lit);
    i += lit;
  }
  return out;
}

// A page: dot(ink, x, y) says whether ink 0 (black) to 3 (yellow) prints at x, y.
std::string page(const std::function<bool(int, int, int)> &dot) {
  std::string s = "\x1b" "E" + uel + "@PJL ENTER LANGUAGE=PCL3GUI\n";
  s += "\x1b&l2A\x1b&u300D\x1b*r" + std::to_string(width) + "S";
  s += std::string("\x1b*g26W\x02\x04", 8);
  for (int i = 0; i < 4; ++i) s += std::string("\x01\x2c\x01\x2c\x00\x02", 6);
  s += "\x1b*r1A\x1b*b2M";
  int skipped = 0;
  for (int y = 0; y < height; ++y) {
    std::string planes[4];
    bool any = false;
    for (int ink = 0; ink < 4; ++ink) {
      std::vector<unsigned char> row(width / 8, 0);
      for (int x = 0; x < width; ++x)
        if (dot(ink, x, y)) row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8)), any = true;
      while (!row.empty() && row.back() == 0) row.pop_back();
      planes[ink] = packbits(row);
    }
    if (!any) {
      ++skipped;
      continue;
    }
    if (skipped) s += "\x1b*b" + std::to_string(skipped) + "Y", skipped = 0;
    s += "\x1b*b";
    for (int ink = 0; ink < 4; ++ink) s += std::to_string(planes[ink].size()) + (ink == 3 ? "W" : "v") + planes[ink];
  }
  return s + "\x1b*rbC\f\x1b" "E" + uel;
}

bool test_page(int ink, int x, int y) {
  // four bars, each 150 lines, 50 lines apart
  return y >= 50 && y % 200 >= 50 && (y - 50) / 200 == ink && x >= 150 && x < width - 150;
}

bool nozzle_pattern(int ink, int x, int y) {
  // per ink a band of 24 steps; every step a short line 8 dots right of the last
  const int top = 60 + ink * 200;
  if (y < top || y >= top + 144 || x < 150) return false;
  const int step = (y - top) / 6;
  return x >= 150 + step * 80 && x < 150 + step * 80 + 60;
}

// choices side by side; choice j shifts the colour lines by j - centre dots
std::function<bool(int, int, int)> align_pattern(int choices) {
  return [choices](int ink, int x, int y) {
    if (y < 100 || y >= 400 || x < 150) return false;
    const int j = (x - 150) / 180, in = (x - 150) % 180;
    if (j >= choices || in >= 160) return false;
    const int shift = j - choices / 2;
    if (y < 250) return ink == 0 && in % 16 < 2;
    return ink == 1 && (in - shift + 160) % 16 < 2;
  };
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: orv-hp-dumpfiles OUTDIR\n");
    return 2;
  }
  const std::string end = "\x1b" "E" + uel;
  const struct {
    const char *name;
    std::string data;
  } files[] = {
      {"dj970testpage", page(test_page)},         {"dj890testpage", page(test_page)},
      {"dj640testpage", page(nozzle_pattern)},    {"dj895cleancontrol", page(nozzle_pattern)},
      {"dj890alignpattern", page(align_pattern(11))}, {"dj895alignpattern", page(align_pattern(11))},
      {"dj3820alignpattern", page(align_pattern(11))}, {"dj890aligncontrol", end},
      {"dj640aligncontrol", end},                 {"dj895aligncontrol", end},
      {"dj3820aligncontrol", end},
  };
  for (const auto &f : files) {
    const std::string path = std::string(argv[1]) + "/" + f.name + ".prn";
    FILE *o = fopen(path.c_str(), "wb");
    if (!o || fwrite(f.data.data(), 1, f.data.size(), o) != f.data.size() || fclose(o) != 0) {
      fprintf(stderr, "orv-hp-dumpfiles: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
