// The colour-measurement utility's reader: XYZ with a 20 nm spectrum per patch, read
// back against the chart the chart printer printed.
#include "core/utility/cgats.h"

#include <new>

#include "core/utility/cmmtarget.h"
#include "core/os/core.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

namespace {

// the measurement utility's names: eleven, then 16 spectral ones, 400 to 700 nm
enum cgats_role { MROLE_XYZ_X = 8, MROLE_SPECTRAL = 11 };
const int kMeasuredSteps = 16;

const char *const kMeasuredNames[MROLE_SPECTRAL] = {"PATCH_COL", "PATCH_ROW", "D_RED", "D_GREEN", "D_BLUE", "LAB_L",
                                                    "LAB_A",     "LAB_B",     "XYZ_X", "XYZ_Y",   "XYZ_Z"};

}  // namespace

cgats::cgats() : chart_table(nullptr), chart_table_size(0) {}

cgats::~cgats() { delete[] chart_table; }

// The measured chart is read back against the very table the chart printer printed it
// from: its automatic-measurement table "Z", in print order.
int cgats::load_chart_table(int wide) {
  const int count = cmmtarget::profile_table('Z', wide, nullptr, 0);
  cmmtarget_patch *printed = new (std::nothrow) cmmtarget_patch[count > 0 ? count : 1];
  chart_table = new (std::nothrow) chart_patch_record[count > 0 ? count : 1];
  if (!printed || !chart_table) {
    g_os->errormessage("cgats::open: out of memory for the chart table");
    delete[] printed;
    delete[] chart_table;
    chart_table = nullptr;
    return RES_NO_MEMORY;
  }
  cmmtarget::profile_table('Z', wide, printed, count);
  // the chart printer's patch holds K, C, M, Y, the two extra inks and the flag in v[0..6]
  for (int i = 0; i < count; ++i) {
    const int16_t *v = printed[i].v;
    chart_table[i] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  }
  delete[] printed;
  chart_table_size = count;
  return 0;
}

int cgats::role_of(const char *name) const { return find_role(CGATS_FIELDS, name); }

const char *cgats::field_name(int role, char *buffer, size_t size) const {
  if (role < MROLE_SPECTRAL) return kMeasuredNames[role];
  orv_format(buffer, size, "SPECTRAL_%d", 400 + 20 * (role - MROLE_SPECTRAL));
  return buffer;
}

int cgats::check_format() {
  char buffer[24];
  for (int role = 0; role < CGATS_FIELDS; ++role)
    if (field_column[role] < 0) {
      g_os->printlog_text("cgats::open: DATA_FORMAT doesn't contain ");
      g_os->printlog_text(field_name(role, buffer, sizeof buffer));
      g_os->printlogfile("");
      return RES_BAD_DATA;
    }
  return 0;
}

int cgats::make_patch(char **tokens, cgats_patch *p) {
  double xyz[3], samples[kMeasuredSteps];
  bool ok = true;
  for (int k = 0; k < 3 && ok; ++k) ok = field_number(tokens, MROLE_XYZ_X + k, &xyz[k]);
  for (int i = 0; i < kMeasuredSteps && ok; ++i) ok = field_number(tokens, MROLE_SPECTRAL + i, &samples[i]);
  if (!ok) return RES_BAD_DATA;
  // 400, 420, ... 700 nm as read, the steps between as the mean of their neighbours
  double spectrum[CGATS_SPECTRUM_SAMPLES] = {};
  for (int i = 0; i < kMeasuredSteps; ++i) spectrum[2 + 2 * i] = samples[i];
  for (int i = 0; i + 1 < kMeasuredSteps; ++i) spectrum[3 + 2 * i] = (samples[i] + samples[i + 1]) / 2;
  double d65[3], d80[3];
  cgats_integrate(spectrum, 1, d65);
  cgats_integrate(spectrum, 2, d80);
  return store_xyz(xyz, d65, d80, true, p);
}

int cgats::open(const char *path) {
  close();
  delete[] chart_table;
  chart_table = nullptr;
  chart_table_size = 0;
  file = path ? fopen(path, "rb") : nullptr;
  if (!file) return RES_NO_FILE;
  int result = read_file();
  if (result != 0) {
    release_file();
    return result;
  }
  result = load_chart_table(number_of_sets > 1000);
  if (result != 0) release_file();
  return result;
}
