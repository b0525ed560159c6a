// A measurement tool for the tests of the colour-measurement run. It is started with the
// tool's command line ("--mode=", "--uri=", "--input=", "--log=", "--output=", ...),
// connects to the run's two pipes, reports progress, its medium ("MEDIAID:",
// "MEDIASIZE:Width=..,Height=..") and, after the run's CHARTINFO line and the chart's
// printer data, "measures" the chart's patches through the synthetic printer of the
// sample colour data and writes them as a CGATS measurement file, then "RESULT 0".
//
// The environment steers it: ECMSIM_WIDTH (medium width, 600), ECMSIM_MEDIA (media id),
// ECMSIM_BEHAVIOUR ("normal"; "exit" ends after the medium without a result; "silent"
// never connects), ECMSIM_RECORD (a file that receives its arguments, the CHARTINFO line
// and the number of chart bytes, for the tests).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tools/qvmgen/ink_model.h"

namespace {

std::string option(int argc, char **argv, const char *name) {
  const size_t n = strlen(name);
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], name, n) == 0) return argv[i] + n;
  return "";
}

const char *env(const char *name, const char *fallback) {
  const char *v = getenv(name);
  return v && v[0] ? v : fallback;
}

bool read_line(FILE *in, std::string *line) {
  line->clear();
  for (int c; (c = fgetc(in)) != EOF;) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') return true;
  }
  return !line->empty();
}

// the chart's patches: an RGB cube of the fewest levels that holds them, in order
std::vector<int> patch_rgb(int patches) {
  int k = 2;
  while (k * k * k < patches) ++k;
  std::vector<int> out;
  for (int i = 0; i < patches; ++i) {
    const int r = i / (k * k), g = i / k % k, b = i % k;
    out.push_back(r * 255 / (k - 1));
    out.push_back(g * 255 / (k - 1));
    out.push_back(b * 255 / (k - 1));
  }
  return out;
}

int write_cgats(const std::string &path, int patches) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 1;
  orvink::printer printer;
  const std::vector<int> rgb = patch_rgb(patches);
  fprintf(f, "CGATS.17\nORIGINATOR \"ecmsim\"\nNUMBER_OF_FIELDS 7\nBEGIN_DATA_FORMAT\n");
  fprintf(f, "SampleID RGB_R RGB_G RGB_B LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n");
  fprintf(f, "NUMBER_OF_SETS %d\nBEGIN_DATA\n", patches);
  for (int i = 0; i < patches; ++i) {
    // a plain separation: CMY from the complement, black from the grey part
    double amount[orvink::INKS] = {};
    const double c = 1 - rgb[i * 3] / 255.0, m = 1 - rgb[i * 3 + 1] / 255.0, y = 1 - rgb[i * 3 + 2] / 255.0;
    const double k = 0.5 * std::min(c, std::min(m, y));
    amount[orvink::K] = k, amount[orvink::C] = c - k, amount[orvink::M] = m - k, amount[orvink::Y] = y - k;
    double lab[3];
    printer.lab(amount, lab);
    fprintf(f, "%d %d %d %d %.2f %.2f %.2f\n", i + 1, rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], lab[0], lab[1], lab[2]);
  }
  fprintf(f, "END_DATA\n");
  return fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = option(argc, argv, "--mode="), input = option(argc, argv, "--input="),
                    log = option(argc, argv, "--log="), output = option(argc, argv, "--output=");
  const std::string behaviour = env("ECMSIM_BEHAVIOUR", "normal");
  FILE *record = getenv("ECMSIM_RECORD") ? fopen(getenv("ECMSIM_RECORD"), "ab") : nullptr;
  if (record) {
    setvbuf(record, nullptr, _IONBF, 0);
    for (int i = 1; i < argc; ++i) fprintf(record, "arg %s\n", argv[i]);
  }
  if (behaviour == "silent") {
    sleep(30);
    return 0;
  }
  FILE *to_run = win_fopen(log.c_str(), "w");
  FILE *from_run = to_run ? win_fopen(input.c_str(), "r") : nullptr;
  if (!to_run || !from_run) {
    fprintf(stderr, "ecmsim: cannot open the pipes\n");
    return 2;
  }
  fprintf(to_run, "Connecting to printer 0\n");
  fprintf(to_run, "MEDIAID:%s\r\n", env("ECMSIM_MEDIA", "Z3200GLOSS"));
  fprintf(to_run, "MEDIASIZE:Width=%d,Height=%d\n", atoi(env("ECMSIM_WIDTH", "600")), 900);
  if (behaviour == "exit") return 0;
  std::string line;
  if (!read_line(from_run, &line)) {
    fprintf(to_run, "RESULT 4\n");
    return 4;
  }
  if (record) fprintf(record, "%s", line.c_str());
  int left = 0, top = 0, cols = 0, patches = 0;
  if (sscanf(line.c_str(), "CHARTINFO:Left=%d,Top=%d,Cols=%d,Patches=%d", &left, &top, &cols, &patches) != 4 ||
      patches <= 0 || patches > 5000) {
    fprintf(to_run, "RESULT 5\n");
    return 5;
  }
  long bytes = 0;
  if (mode != "scan") {
    fprintf(to_run, "Printing chart 10\n");
    char buffer[65536];
    uint32_t hash = 2166136261u;  // FNV-1a of the chart data, for the tests
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, from_run)) > 0;) {
      bytes += static_cast<long>(n);
      for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<uint8_t>(buffer[i])) * 16777619u;
    }
    if (record) fprintf(record, "chart bytes %ld hash %08x\n", bytes, hash);
    if (bytes == 0) {
      fprintf(to_run, "RESULT 3\n");
      return 3;
    }
  }
  fprintf(to_run, "Measuring 60\n");
  if (write_cgats(output, patches) != 0) {
    fprintf(to_run, "RESULT 6\n");
    return 6;
  }
  fprintf(to_run, "Measuring 100\n");
  fprintf(to_run, "RESULT 0\n");
  fclose(to_run);
  fclose(from_run);
  if (record) fclose(record);
  return 0;
}
