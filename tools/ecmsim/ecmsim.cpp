// A measurement tool for the tests of the colour-measurement run. It is started with the
// tool's command line ("--mode=", "--uri=", "--input=", "--log=", "--output=", ...),
// connects to the run's two pipes, reports progress, its medium ("MEDIAID:",
// "MEDIASIZE:Width=..,Height=..") and, after the run's CHARTINFO line and the chart's
// printer data, "measures" the patches of that chart (the profile chart's table of 450 or
// 1014 patches, or the evaluation chart's 334 records, as the patch count says) from
// their inks through the synthetic printer of the sample colour data, writes them as the
// measurement utility's CGATS file, then "RESULT 0". A count of no chart is "RESULT 5".
//
// The environment steers it: ECMSIM_WIDTH (medium width, 600), ECMSIM_MEDIA (media id),
// ECMSIM_BEHAVIOUR ("normal"; "exit" ends after the medium without a result; "silent"
// never connects), ECMSIM_RECORD (a file that receives its arguments, the CHARTINFO line
// and the number of chart bytes, for the tests).
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/utility/cmmtarget.h"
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

// The inks (0..1: K, C, M, Y, light cyan, light magenta) of every patch of the chart that
// CHARTINFO announces, in the order the chart printer printed them: the evaluation chart's
// 334 records, or the automatic-measurement table of 450 or 1014 patches. Empty for a
// count that is no such chart.
std::vector<std::array<double, orvink::INKS>> printed_inks(int patches) {
  std::vector<std::array<double, orvink::INKS>> out;
  int size = 0;
  const evaluation_record *evaluation = cmmtarget::evaluation_target(&size);
  if (patches == size) {
    for (int i = 0; i < size; ++i) {
      const evaluation_record &e = evaluation[i];
      out.push_back({e.k / 100.0, e.c / 100.0, e.m / 100.0, e.y / 100.0, 0, 0});
    }
    return out;
  }
  const int wide = patches > 1000;
  if (cmmtarget::profile_table('Z', wide, nullptr, 0) != patches) return out;
  std::vector<cmmtarget_patch> table(static_cast<size_t>(patches));
  cmmtarget::profile_table('Z', wide, table.data(), patches);
  for (const cmmtarget_patch &p : table) {
    std::array<double, orvink::INKS> a{};
    for (int i = 0; i < orvink::INKS; ++i) a[static_cast<size_t>(i)] = p.v[i] / 255.0;  // K C M Y C2 M2
    out.push_back(a);
  }
  return out;
}

// A reflectance spectrum at 400, 420, ... 700 nm from the model's three band reflectances,
// drawn between the bands' centres (blue 450, green 550, red 610 nm) and flat beyond them.
void spectrum_of(const double *bands, double *samples) {
  const double centre[3] = {450, 550, 610};
  const double r[3] = {bands[2], bands[1], bands[0]};
  for (int i = 0; i < 16; ++i) {
    const double nm = 400 + 20 * i;
    if (nm <= centre[0]) samples[i] = r[0];
    else if (nm >= centre[2]) samples[i] = r[2];
    else {
      const int k = nm < centre[1] ? 0 : 1;
      const double t = (nm - centre[k]) / (centre[k + 1] - centre[k]);
      samples[i] = r[k] + t * (r[k + 1] - r[k]);
    }
  }
}

// The measurement file of the chart in the fields the measurement utility writes: the
// patch's column and row, its status densities, Lab, XYZ (D50) and 16 spectral samples.
int write_cgats(const std::string &path, const std::vector<std::array<double, orvink::INKS>> &inks, int cols) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 1;
  const orvink::printer printer;
  fprintf(f, "CGATS.17\nORIGINATOR \"ecmsim\"\nNUMBER_OF_FIELDS 27\nBEGIN_DATA_FORMAT\n");
  fprintf(f, "PATCH_COL PATCH_ROW D_RED D_GREEN D_BLUE LAB_L LAB_A LAB_B XYZ_X XYZ_Y XYZ_Z");
  for (int nm = 400; nm <= 700; nm += 20) fprintf(f, " SPECTRAL_%d", nm);
  fprintf(f, "\nEND_DATA_FORMAT\nNUMBER_OF_SETS %zu\nBEGIN_DATA\n", inks.size());
  for (size_t i = 0; i < inks.size(); ++i) {
    double bands[3], xyz[3], lab[3], samples[16];
    printer.bands(inks[i].data(), bands);
    orvink::printer::bands_to_xyz(bands, xyz);
    orvink::printer::xyz_to_lab(xyz, lab);
    spectrum_of(bands, samples);
    const int col = static_cast<int>(i) % cols, row = static_cast<int>(i) / cols + 1;
    char name[8];
    if (col < 26) snprintf(name, sizeof name, "%c", 'A' + col);
    else snprintf(name, sizeof name, "%c%c", 'A' + col / 26 - 1, 'A' + col % 26);
    fprintf(f, "%s %d %.3f %.3f %.3f %.2f %.2f %.2f %.4f %.4f %.4f", name, row, -std::log10(bands[0]),
            -std::log10(bands[1]), -std::log10(bands[2]), lab[0], lab[1], lab[2], xyz[0], xyz[1], xyz[2]);
    for (double v : samples) fprintf(f, " %.5f", v);
    fprintf(f, "\n");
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
  // the pipe streams come unbuffered; the chart data of some megabytes is read in blocks
  static char block[65536];
  setvbuf(from_run, block, _IOFBF, sizeof block);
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
  std::vector<std::array<double, orvink::INKS>> inks;
  if (sscanf(line.c_str(), "CHARTINFO:Left=%d,Top=%d,Cols=%d,Patches=%d", &left, &top, &cols, &patches) == 4 &&
      cols > 0 && cols < 700)
    inks = printed_inks(patches);
  if (inks.empty()) {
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
  if (write_cgats(output, inks, cols) != 0) {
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
