// A measurement tool for the tests of the colour-measurement run. It is started with the
// tool's command line ("--mode=", "--uri=", "--input=", "--log=", "--output=", ...),
// connects to the run's two pipes, reports progress, its medium ("MEDIAID:",
// "MEDIASIZE:Width=..,Height=..") and, after the run's CHARTINFO line, takes the chart's
// printer data (the printer's device data of the page), reads the page and "measures" the
// ink of each patch where the automatic-measurement layout puts it (the profile chart of
// 450 or 1014 patches, or the evaluation chart of 334, as the patch count says) through
// the synthetic printer of the sample colour data, writes them as the measurement
// utility's CGATS file, then "RESULT 0". A count of no chart is "RESULT 5", printer data it cannot read or whose
// layout it cannot find "RESULT 7".
//
// The environment steers it: ECMSIM_WIDTH (medium width, 600), ECMSIM_MEDIA (media id),
// ECMSIM_BEHAVIOUR ("normal"; "exit" ends after the medium without a result; "silent"
// never connects), ECMSIM_CHART (a scan-only run's chart: the printer file it was printed
// from; without it the chart counts as printed exactly at its table's inks),
// ECMSIM_RECORD (a file that receives its arguments, the CHARTINFO line, the number of
// chart bytes and the layout found, for the tests).
#include <unistd.h>

#include <algorithm>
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

using inks_t = std::array<double, orvink::INKS>;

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
std::vector<inks_t> table_inks(int patches) {
  std::vector<inks_t> out;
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

// The automatic-measurement layout in thousandths of an inch (the chart printer may have
// shrunk it, apart in x and in y, to fit the page): a top line from a bar mark at x 118 to
// one that ends at cols x 551 + 1063; row r's patches, 551 x 650 octagons at pitch 551,
// from y = 512 r + 335, from x 728 on even rows and 453 on odd ones; even rows' bar marks
// at x 118, y = 512 r + 492.
const double kBarLeft = 118, kBarHeight = 335, kRowPitch = 512, kFirstRowBar = 492, kPatch = 551, kPatchHeight = 650;

// The printer's device data of one page, as the measurement run receives them: a line
// "PAGEINFO:Width=%d,Height=%d,XRes=%d,YRes=%d", a line "STARTCMYK" (four bytes a pixel:
// the ink values of the printer's channels K, C, M, Y) or "STARTRGB" (three bytes: the
// complements of C, M, Y), then Height lines of Width pixels.
struct device_page {
  int width = 0, height = 0, xres = 0, yres = 0, size = 0;
  const uint8_t *pixels = nullptr;
  // the ink 0..255 of channel c (in K, C, M, Y order) at a place
  int ink(int c, int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const uint8_t *p = pixels + (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * size;
    if (size == 4) return p[c];
    return c == 0 ? 0 : 255 - p[c - 1];
  }
  bool inked(int64_t x, int64_t y) const {
    for (int c = 0; c < 4; ++c)
      if (ink(c, x, y)) return true;
    return false;
  }
};

bool read_page(const std::string &data, device_page *pg, std::string *why) {
  int consumed = 0;
  if (sscanf(data.c_str(), "PAGEINFO:Width=%d,Height=%d,XRes=%d,YRes=%d\n%n", &pg->width, &pg->height, &pg->xres,
             &pg->yres, &consumed) != 4 || consumed == 0) {
    *why = "no PAGEINFO line";
    return false;
  }
  size_t at = static_cast<size_t>(consumed);
  if (data.compare(at, 10, "STARTCMYK\n") == 0) pg->size = 4, at += 10;
  else if (data.compare(at, 9, "STARTRGB\n") == 0) pg->size = 3, at += 9;
  else {
    *why = "neither STARTCMYK nor STARTRGB";
    return false;
  }
  if (pg->width <= 0 || pg->height <= 0 ||
      data.size() - at < static_cast<size_t>(pg->width) * static_cast<size_t>(pg->height) * pg->size) {
    *why = "a page shorter than its PAGEINFO";
    return false;
  }
  pg->pixels = reinterpret_cast<const uint8_t *>(data.data()) + at;
  return true;
}

// The inks of every patch of the printed chart: its layout found from the top line and
// the left bar marks, each patch's inks as the mean ink of the places in its middle.
// Empty with the reason in *why.
std::vector<inks_t> measured_inks(const std::string &data, int patches, int cols, std::string *why, FILE *record) {
  std::vector<inks_t> out;
  device_page pg;
  if (!read_page(data, &pg, why)) return out;
  int64_t top = -1;
  for (int64_t y = 0; y < pg.height && top < 0; ++y)
    for (int64_t x = 0; x < pg.width; ++x)
      if (pg.inked(x, y)) {
        top = y;
        break;
      }
  if (top < 0) {
    *why = "an empty page";
    return out;
  }
  // the top line: from the left edge of one bar mark to the right edge of the other
  int64_t left = pg.width, right = -1;
  for (int64_t y = top; y < top + 8 && y < pg.height; ++y)
    for (int64_t x = 0; x < pg.width; ++x)
      if (pg.inked(x, y)) left = std::min(left, x), right = std::max(right, x);
  const double sx = (right + 1 - left) / (cols * kPatch + 1063 - kBarLeft);
  if (right <= left) {
    *why = "no top line";
    return out;
  }
  const double x0 = left - kBarLeft * sx;
  // down the first, upright bar of the left bar marks (55 wide): the top line's, then
  // those of rows 0, 2, ...; a few rows without a dot do not end a mark
  const int64_t column = static_cast<int64_t>(x0 + (kBarLeft + 27) * sx);
  const int64_t reach = std::max<int64_t>(1, static_cast<int64_t>(15 * sx));
  std::vector<int64_t> starts;
  bool in_run = false;
  int64_t gap = 0;
  for (int64_t y = top; y < pg.height; ++y) {
    bool ink = false;
    for (int64_t x = column - reach; x <= column + reach && !ink; ++x) ink = pg.inked(x, y);
    if (ink && !in_run) starts.push_back(y);
    if (ink) in_run = true, gap = 0;
    else if (in_run && ++gap > 3) in_run = false;
  }
  const int rows = (patches + cols - 1) / cols;
  if (starts.size() < 2 || starts[0] != top) {
    *why = "no bar marks";
    return out;
  }
  double sy = (starts[1] - top) / kFirstRowBar;
  // the lowest even row's bar mark makes the scale exact
  const double far = kRowPitch * ((rows - 1) / 2 * 2) + kFirstRowBar;
  for (int64_t st : starts)
    if (std::fabs(st - (top + far * sy)) <= std::max(3.0, 40 * sy)) sy = (st - top) / far;
  if (record) fprintf(record, "layout x0 %.1f sx %.4f top %lld sy %.4f\n", x0, sx, static_cast<long long>(top), sy);
  const double half = 110;  // thousandths of an inch around the patch's centre
  for (int i = 0; i < patches; ++i) {
    const int r = i / cols, k = i % cols;
    const double cx = (r % 2 ? 453 : 728) + kPatch * k + kPatch / 2, cy = kRowPitch * r + kBarHeight + kPatchHeight / 2;
    const int64_t x1 = static_cast<int64_t>(x0 + (cx - half) * sx), x2 = static_cast<int64_t>(x0 + (cx + half) * sx);
    const int64_t y1 = static_cast<int64_t>(top + (cy - half) * sy), y2 = static_cast<int64_t>(top + (cy + half) * sy);
    inks_t a{};
    const int channels[4] = {orvink::K, orvink::C, orvink::M, orvink::Y};
    for (int c = 0; c < 4; ++c) {
      double sum = 0, places = 0;
      for (int64_t y = y1; y <= y2; ++y)
        for (int64_t x = x1; x <= x2; ++x, ++places) sum += pg.ink(c, x, y);
      a[static_cast<size_t>(channels[c])] = places > 0 ? sum / places / 255 : 0;
    }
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
int write_cgats(const std::string &path, const std::vector<inks_t> &inks, int cols) {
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
  std::vector<inks_t> inks;
  if (sscanf(line.c_str(), "CHARTINFO:Left=%d,Top=%d,Cols=%d,Patches=%d", &left, &top, &cols, &patches) == 4 &&
      cols > 0 && cols < 700)
    inks = table_inks(patches);
  if (inks.empty()) {
    fprintf(to_run, "RESULT 5\n");
    return 5;
  }
  std::string chart;
  if (mode != "scan") {
    fprintf(to_run, "Printing chart 10\n");
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, from_run)) > 0;) chart.append(buffer, n);
    uint32_t hash = 2166136261u;  // FNV-1a of the chart data, for the tests
    for (unsigned char ch : chart) hash = (hash ^ ch) * 16777619u;
    if (record) fprintf(record, "chart bytes %zu hash %08x\n", chart.size(), hash);
    { FILE *dbg = fopen("/tmp/chart49.prn", "wb"); fwrite(chart.data(), 1, chart.size(), dbg); fclose(dbg); }
    if (chart.empty()) {
      fprintf(to_run, "RESULT 3\n");
      return 3;
    }
  } else if (getenv("ECMSIM_CHART")) {
    FILE *f = fopen(getenv("ECMSIM_CHART"), "rb");
    char buffer[65536];
    for (size_t n; f && (n = fread(buffer, 1, sizeof buffer, f)) > 0;) chart.append(buffer, n);
    if (f) fclose(f);
  }
  fprintf(to_run, "Measuring 60\n");
  // what was printed, not what the table asked for
  if (!chart.empty()) {
    std::string why;
    inks = measured_inks(chart, patches, cols, &why, record);
    if (inks.empty()) {
      fprintf(to_run, "Chart not readable: %s\n", why.c_str());
      fprintf(to_run, "RESULT 7\n");
      return 7;
    }
  }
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
