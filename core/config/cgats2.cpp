// The CGATS readers: the keyword handling both share and the profile data import's
// reader. The colour-measurement utility's reader stands with the charts it reads back.
#include "core/config/cgats2.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

namespace {

// The values index field_column and the arrays in make_patch, and their order carries meaning:
// kCommonNames is read with the roles before ROLE_SPECTRAL, the R, G, B, Lab and XYZ triples are
// walked as first role plus k, and a spectral role is its block's start plus the 10 nm step. With
// 36 samples, role 11 is nm380, role 13 is nm400 and role 47 is SPEC_380.
enum cgats2_role {
  ROLE_SAMPLE_ID,
  ROLE_SAMPLE_NAME,
  ROLE_RGB_R,
  ROLE_RGB_G,
  ROLE_RGB_B,
  ROLE_LAB_L,
  ROLE_LAB_A,
  ROLE_LAB_B,
  ROLE_XYZ_X,
  ROLE_XYZ_Y,
  ROLE_XYZ_Z,
  ROLE_SPECTRAL,  // 36 names from here, 380 to 730 nm
  ROLE_SPEC = ROLE_SPECTRAL + CGATS_SPECTRUM_SAMPLES  // ArgyllCMS's SPEC_380 to SPEC_730
};
const int kSpectralSteps = CGATS_SPECTRUM_SAMPLES;
// the band of ArgyllCMS's spectra that must be measured; the few steps beyond it that
// an instrument leaves out weigh little and take the value of the nearest measured one
const int kSpecFirst = 2, kSpecLast = 32;  // 400 and 700 nm

// Indexed by role, so the names stand in the order of the enum. find_role compares them exactly,
// including upper and lower case.
const char *const kCommonNames[ROLE_SPECTRAL] = {"SampleID", "SAMPLE_NAME", "RGB_R", "RGB_G", "RGB_B", "LAB_L",
                                                 "LAB_A",    "LAB_B",       "XYZ_X", "XYZ_Y", "XYZ_Z"};

// relative power of daylight at 5000 K, 6500 K and 8000 K, and the CIE 1931 observer
const double kSpectral[kSpectralSteps][6] = {
    {24.09, 50.614, 75.125, 0.001428, 0.000041, 0.006734},  {29.837, 54.602, 76.904, 0.004593, 0.00013, 0.021715},
    {49.257, 82.696, 110.432, 0.014865, 0.000412, 0.070528}, {56.461, 91.424, 120.992, 0.04696, 0.00131, 0.224075},
    {59.984, 93.373, 121.415, 0.14029, 0.00437, 0.675388},   {57.773, 86.632, 110.35, 0.277768, 0.011835, 1.358303},
    {74.776, 104.814, 128.321, 0.34328, 0.02316, 1.72492},   {87.198, 116.958, 139.963, 0.33479, 0.03845, 1.76773},
    {90.567, 117.767, 138.663, 0.28785, 0.060475, 1.65265},  {91.329, 114.822, 132.712, 0.19598, 0.092115, 1.28632},
    {95.073, 115.889, 131.481, 0.097833, 0.139985, 0.821},   {91.935, 108.783, 121.669, 0.034168, 0.210985, 0.474965},
    {95.701, 109.332, 119.719, 0.006725, 0.327975, 0.2774},  {96.594, 107.783, 116.249, 0.012525, 0.505375, 0.1601},
    {97.115, 104.777, 110.304, 0.06631, 0.70535, 0.081362},  {102.089, 107.681, 111.606, 0.166587, 0.858013, 0.042853},
    {100.748, 104.4, 107.096, 0.291562, 0.950788, 0.02096},  {102.314, 104.043, 105.266, 0.434662, 0.99255, 0.009162},
    {100.0, 100.0, 100.0, 0.594863, 0.99215, 0.004075},      {97.737, 96.336, 95.309, 0.761275, 0.9495, 0.002187},
    {98.924, 95.793, 93.543, 0.913425, 0.867925, 0.001625},  {93.51, 88.692, 86.392, 1.021975, 0.7563, 0.00115},
    {97.706, 90.016, 86.214, 1.056675, 0.630925, 0.0008},    {99.292, 89.612, 84.887, 0.9973, 0.5035, 0.00038},
    {99.068, 87.713, 82.076, 0.849675, 0.38105, 0.00018},    {95.751, 83.305, 77.081, 0.644525, 0.267, 0.000058},
    {98.893, 83.718, 76.55, 0.449625, 0.1763, 0.000020},     {95.705, 80.046, 72.987, 0.286625, 0.10845, 0.000003},
    {98.234, 80.237, 72.307, 0.167425, 0.062045, 0.0},       {103.054, 82.303, 73.059, 0.0899, 0.032945, 0.0},
    {99.185, 78.309, 69.308, 0.04751, 0.01728, 0.0},         {87.424, 69.743, 61.823, 0.023535, 0.008516, 0.0},
    {91.653, 71.633, 62.843, 0.011667, 0.004214, 0.0},       {92.934, 74.372, 65.871, 0.00595, 0.002149, 0.0},
    {76.891, 61.623, 54.637, 0.002989, 0.001079, 0.0},       {86.551, 69.906, 62.263, 0.001482, 0.000535, 0.0}};
// Brings each illuminant's sums to ten times the usual 0..100 scale: a spectrum of 1.0 at all 36
// steps gives a Y of about 1000. Callers that need 0..100 divide by 10.
const double kSpectralScale[3] = {0.952, 0.946, 0.936};

const double kBradford[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
const double kBradfordInverse[9] = {0.986993, -0.147054, 0.159963, 0.432305, 0.51836,
                                    0.049291, -0.008529, 0.040043, 0.968487};
// White points with Y at 100, the same scale as measured XYZ values.
const double kD50[3] = {96.422, 100, 82.521};
const double kD65[3] = {95.047, 100, 108.883};
const double kD80[3] = {95.1, 100, 128.5};

// Multiplies a row-major 3x3 matrix by a vector. The rows are written while the input is still
// being read, so in and out must not overlap.
void apply(const double *m, const double *in, double *out) {
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * in[0] + m[3 * r + 1] * in[1] + m[3 * r + 2] * in[2];
}

// Builds inverse Bradford * diagonal(cd / cs) * Bradford, a single matrix that carries the source
// white to the destination white. From D50 to D65, 96.422, 100, 82.521 becomes about 95.05, 100,
// 108.88. No component of the source may turn into zero under kBradford, since cs divides.
void adaptation(const double *source, const double *destination, double *matrix) {
  double cs[3], cd[3];
  apply(kBradford, source, cs);
  apply(kBradford, destination, cd);
  double scaled[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) scaled[3 * r + c] = (cd[r] / cs[r]) * kBradford[3 * r + c];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += kBradfordInverse[3 * r + k] * scaled[3 * k + c];
      matrix[3 * r + c] = sum;
    }
}

// false for a value that no 32-bit field holds (a mistyped or hostile number)
bool round_value(double value, int32_t *out) {
  // Half is added and the cast cuts off the fraction, so 2.4 gives 2 and 2.5 gives 3.
  double rounded = value + 0.5;
  // The range is tested before the cast because converting a double that does not fit an int32_t
  // is undefined. The test is written as a negation so that NaN, for which both comparisons are
  // false, is refused as well. On refusal *out keeps its old value.
  if (!(rounded > -2147483648.0 && rounded < 2147483648.0)) return false;
  *out = static_cast<int32_t>(rounded);
  return true;
}

int starts_with(const char *line, const char *prefix) { return strncmp(line, prefix, strlen(prefix)) == 0; }

const char kSeparators[] = " \t\n\f\r";

}  // namespace

// The illuminant (0, 1 or 2 for 5000, 6500 and 8000 K) picks both the column of the table and the
// scale, while columns 3 to 5 hold the observer. The spectrum must have all 36 steps, with
// reflectance 1.0 standing for full reflection; the result is ten times the 0..100 scale.
void cgats_integrate(const double *spectrum, int illuminant, double *xyz) {
  for (int k = 0; k < 3; ++k) {
    double sum = 0;
    for (int i = 0; i < kSpectralSteps; ++i) sum += kSpectral[i][illuminant] * kSpectral[i][3 + k] * spectrum[i];
    xyz[k] = sum * kSpectralScale[illuminant];
  }
}

// The result is relative to the D50 white on the 0..100 scale. L = 100 with a = b = 0 makes all
// three f equal to 1, which yields kD50 itself.
void cgats_lab_to_xyz(double l, double a, double b, double *xyz) {
  double fy = (l + 16) / 116;
  double f[3] = {fy + a / 500, fy, fy - b / 200};
  for (int k = 0; k < 3; ++k) {
    double cube = f[k] * f[k] * f[k];
    // Dark colours use the straight part of the curve instead of the cube. For L = 0 and a = b =
    // 0, f is 16/116, its cube is about 0.0026, and the straight part gives exactly black.
    double component = cube > 0.008856 ? cube : (f[k] - 16.0 / 116) / 7.787;
    xyz[k] = component * kD50[k];
  }
}

// ---- keyword handling of both readers ----

cgats_file::cgats_file()
    : file(nullptr),
      version(0),
      number_of_sets(0),
      number_of_fields(0),
      patch_count(0),
      patches(nullptr),
      field_column{},
      column_field{},
      line_number(0),
      logs_sections(0),
      detects_profile_data(0),
      device_percent(0),
      spectral_norm(100),
      format_seen(0),
      refusal_text{} {}

cgats_file::~cgats_file() { close(); }

// Only the first reason since read_file began is kept in refusal_text; later ones reach the log or
// the error output but do not overwrite it.
void cgats_file::refuse(const char *text, bool as_error) {
  if (as_error) g_os->errormessage_text(text);
  else g_os->printlog_text(text), g_os->printlogfile("");
  if (!refusal_text[0]) g_support->safe_strcpy(refusal_text, text, sizeof refusal_text);
}

// Leaves the patches alone. After a successful open the file stays open until close(), while a
// failed one gives it back here at once.
void cgats_file::release_file() {
  if (file) fclose(file);
  file = nullptr;
}

// May be called repeatedly, since each pointer is cleared once released. The column maps are left
// as they are, because read_file resets them before it uses them.
void cgats_file::close() {
  release_file();
  if (patches && g_support) g_support->memfree(patches);
  patches = nullptr;
  patch_count = 0;
  number_of_sets = 0;
  number_of_fields = 0;
}

// The role must have a column: field_column is used as an index without a check, so callers ask
// only for roles that check_format found or that they tested themselves. A failure is reported
// with the line and field name, and the caller has only to pass the error on.
bool cgats_file::field_number(char **tokens, int role, double *value) {
  const char *text = tokens[field_column[role]];
  bool ok;
  if (detects_profile_data) {
    ok = cgats2::parse_checked(text, value);
  } else {
    char *end = nullptr;
    *value = strtod(text, &end);
    // The whole token must be a number: an empty one leaves end at text, "12abc" leaves characters
    // behind, and "inf", "nan" or an overflow such as 1e999 is not finite.
    ok = end != text && *end == 0 && std::isfinite(*value);
  }
  if (!ok) {
    char name[24], message[CGATS2_LINE_SIZE + 100];
    orv_format(message, sizeof message, "cgats::open: DATA line %d: %s is not a number: %s", line_number,
               field_name(role, name, sizeof name), text);
    refuse(message);
  }
  return ok;
}

// The measured XYZ (0..100) and the integrated or adapted ones (times 10) into a patch;
// a value that no field holds fails the patch.
int cgats_file::store_xyz(const double *measured, const double *d65, const double *d80, bool in_range,
                          cgats_patch *p) {
  for (int k = 0; k < 3; ++k) {
    // round_value stands to the left of && so that it still runs after an earlier value has
    // failed. Measured values are stored in tenths, so a Y of 100 becomes 1000, the same scale the
    // D65 and D80 values already have.
    in_range = round_value(measured[k] * 10, &p->xyz[k]) && in_range;
    in_range = round_value(d65[k], &p->xyz_d65[k]) && in_range;
    in_range = round_value(d80[k], &p->xyz_d80[k]) && in_range;
  }
  if (!in_range) {
    // The patch has not been appended yet, so patch_count + 1 is its number counted from one.
    refuse_format(true, "cgats::open: DATA value out of range in patch %d", patch_count + 1);
    return RES_BAD_DATA;
  }
  return 0;
}

// Takes one line as the complete format: it must name as many fields as NUMBER_OF_FIELDS announced
// before it. A further line in the section is held to the same count and replaces the maps of the
// first. format_seen is set even if the format is then refused.
int cgats_file::read_format_line(char **tokens, int count) {
  format_seen = 1;
  if (count != number_of_fields) {
    refuse_format(true, "cgats::open: DATA_FORMAT doesn't contain correct number of fields %d != %d", count,
                  number_of_fields);
    if (logs_sections)
      for (int i = 0; i < count && i < CGATS2_MAX_TOKENS; ++i) {
        g_os->printlog_text(tokens[i]);
        g_os->printlogfile("");
      }
    return RES_BAD_DATA;
  }
  for (int i = 0; i < CGATS2_FIELDS; ++i) field_column[i] = -1;
  for (int i = 0; i < CGATS2_MAX_TOKENS; ++i) column_field[i] = -1;
  for (int column = 0; column < count; ++column) {
    int role = role_of(tokens[column]);
    // An unknown name is no error; its column still counts towards the row length, but its values
    // are never looked at.
    if (role < 0) continue;
    // When a name occurs twice the later column wins, and the earlier one is released so that the
    // two maps stay inverse to each other. With LAB_L in columns 3 and 7, field_column points to 7
    // and column_field[3] goes back to -1.
    if (field_column[role] >= 0) column_field[field_column[role]] = -1;
    field_column[role] = column;
    column_field[column] = role;
  }
  return check_format();
}

// The caller must have checked that the array exists and has room, since the append tests neither.
int cgats_file::read_data_row(char **tokens, int count) {
  if (count != number_of_fields) {
    refuse_format(false, "cgats::open: DATA doesn't contain correct number of fields %d != %d", count,
                  number_of_fields);
    for (int i = 0; i < count; ++i) {
      g_os->printlog_text(tokens[i]);
      g_os->printlog_text(" ");
    }
    g_os->printlogfile("");
    return RES_BAD_DATA;
  }
  // The patch is built in a local copy and appended only when complete, so patch_count covers
  // whole patches only.
  cgats_patch patch = {};
  int result = make_patch(tokens, &patch);
  if (result != 0) return result;
  patches[patch_count++] = patch;
  return 0;
}

// A repeated NUMBER_OF_SETS throws away the patches read so far and starts again. The counters are
// cleared before the new number is tested, so a refused one leaves an empty set behind.
int cgats_file::announce_sets(int number) {
  if (patches) g_support->memfree(patches);
  patches = nullptr;
  patch_count = 0;
  number_of_sets = 0;
  if (logs_sections) g_os->printlogfile("cgats2::open: number of patches =%d", number);
  // a count whose array would not fit a guarded block is no measurement set, and
  // neither is one that more rows announce than the file could hold (two bytes each)
  struct stat info;
  // If the size cannot be read it counts as 0, which refuses any positive number. Otherwise 1000
  // announced sets need a file of at least 2000 bytes.
  int64_t bytes = fstat(fileno(file), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
  if (number < 0 || static_cast<uint64_t>(number) * sizeof(cgats_patch) > 0x7FFFFFFFu ||
      static_cast<int64_t>(number) * 2 > bytes) {
    refuse_format(true, "cgats::open: DATA doesn't contain correct number of patches %d != %d", 0, number);
    return RES_BAD_DATA;
  }
  number_of_sets = number;
  // Zero sets pass here without an array; read_file refuses them after the last line.
  if (number > 0) {
    patches = static_cast<cgats_patch *>(
        g_support->newmem(static_cast<uint32_t>(number * sizeof(cgats_patch)), "cgats::open(patches)"));
    if (!patches) {
      g_os->errormessage(logs_sections ? "cgats2::open: out of memory" : "cgats::open: out of memory");
      return RES_NO_MEMORY;
    }
  }
  return 0;
}

// Reads the file in a single pass: keyword lines are recognised in any state, and other lines
// count only inside a format or data section. The set count and an accepted format must therefore
// come before the data rows, or the rows are counted without being stored and the final check
// fails. Returns 0, a RES_ code, or 1 when the file is a profile data file.
int cgats_file::read_file() {
  for (int i = 0; i < CGATS2_FIELDS; ++i) field_column[i] = -1;
  for (int i = 0; i < CGATS2_MAX_TOKENS; ++i) column_field[i] = -1;
  enum { NONE, FORMAT, DATA } state = NONE;
  int format_read = 0;
  // every data row counts, also those outside the announced sets, so that a count that
  // disagrees with the data fails instead of dropping rows
  int32_t rows = 0;
  int line_ended = 1;
  line_number = 0;
  device_percent = 0;
  spectral_norm = 100;
  format_seen = 0;
  refusal_text[0] = 0;
  char line[CGATS2_LINE_SIZE];
  while (fgets(line, sizeof line, file)) {
    if (line_ended) ++line_number;
    // A line longer than the buffer arrives in several pieces. Only the piece after a newline
    // raises line_number, so messages keep naming the line of the file, although each piece is
    // parsed on its own.
    line_ended = strchr(line, '\n') != nullptr;
    int number = 0;
    if (sscanf(line, "CGATS.%d", &number) == 1) {
      version = number;
      continue;
    }
    // ArgyllCMS's own file types (CTI1, CTI2, CTI3) give RGB and CMYK values in percent
    if (line_number == 1 && sscanf(line, "CTI%d", &number) == 1) {
      device_percent = 1;
      continue;
    }
    double norm = 0;
    // The number may stand in quotes or bare. One that is zero, negative or not finite is passed
    // over and the previous norm stays, because make_patch divides by it.
    if ((sscanf(line, "SPECTRAL_NORM \"%lf\"", &norm) == 1 || sscanf(line, "SPECTRAL_NORM %lf", &norm) == 1) &&
        std::isfinite(norm) && norm > 0) {
      spectral_norm = norm;
      continue;
    }
    // The result 1 is kept apart from the RES_ codes: the file is not damaged, it is of the other
    // kind.
    if (detects_profile_data && g_support->strnicmp(line, "[Orvantis_Profile]", 18) == 0) {
      g_os->printlogfile("cgats2::open: no CGATS file");
      return 1;
    }
    if (sscanf(line, "NUMBER_OF_SETS %d", &number) == 1) {
      int result = announce_sets(number);
      if (result != 0) return result;
      continue;
    }
    if (sscanf(line, "NUMBER_OF_FIELDS %d", &number) == 1) {
      // Stored untested; a wrong or negative count shows up when the format line is compared with
      // it.
      number_of_fields = number;
      if (logs_sections) g_os->printlogfile("cgats2::open: number of fields =%d", number);
      continue;
    }
    // Must be tested before BEGIN_DATA, which is a prefix of this keyword and would otherwise open
    // the data section here. The two END keywords below need the same order.
    if (starts_with(line, "BEGIN_DATA_FORMAT")) {
      state = FORMAT;
      if (logs_sections) g_os->printlogfile("cgats2::open: BEGIN_DATA_FORMAT");
      continue;
    }
    if (starts_with(line, "BEGIN_DATA")) {
      state = DATA;
      continue;
    }
    if (starts_with(line, "END_DATA_FORMAT")) {
      state = NONE;
      if (logs_sections) g_os->printlogfile("cgats2::open: END_DATA_FORMAT");
      continue;
    }
    if (starts_with(line, "END_DATA")) {
      state = NONE;
      continue;
    }
    if (state == NONE) continue;
    // Cuts off a trailing comment. A line that holds nothing else has no tokens left and is
    // skipped before it could count as a row.
    char *hash = strchr(line, '#');
    if (hash) *hash = 0;
    // a carriage return separates like a space, so CR LF files read as LF files
    char *tokens[CGATS2_MAX_TOKENS];
    int count = 0;
    char *save = nullptr;
    for (char *t = strtok_r(line, kSeparators, &save); t; t = strtok_r(nullptr, kSeparators, &save)) {
      // Tokens beyond the array are counted but not stored, so the refusal below can name the true
      // number, and neither section's reader sees an overfull line.
      if (count < CGATS2_MAX_TOKENS) tokens[count] = t;
      ++count;
    }
    if (count == 0) continue;
    if (count > CGATS2_MAX_TOKENS) {
      refuse_format(true, "cgats::open: line %d holds %d fields, more than %d", line_number, count, CGATS2_MAX_TOKENS);
      return RES_BAD_DATA;
    }
    int result = 0;
    if (state == FORMAT) {
      result = read_format_line(tokens, count);
      if (result == 0) format_read = 1;
    } else {
      ++rows;
      if (patches && format_read && patch_count < number_of_sets) result = read_data_row(tokens, count);
    }
    if (result != 0) return result;
  }
  // With 2 sets announced and 3 rows, two patches are stored but rows is 3, so the file fails.
  // With the data ahead of the format, rows matches but patch_count is 0, and that fails too.
  if (rows != number_of_sets || patch_count != number_of_sets || number_of_sets == 0) {
    refuse_format(true, "cgats::open: DATA doesn't contain correct number of patches %d != %d", rows, number_of_sets);
    return RES_BAD_DATA;
  }
  return 0;
}

// ---- the profile data import's reader ----

cgats2::cgats2() : have_xyz(0), have_lab(0), have_spectral(0), d50_to_d65{}, d50_to_d80{} {
  logs_sections = 1;
  // Besides looking for the profile header, this flag makes field_number use parse_checked instead
  // of strtod.
  detects_profile_data = 1;
}

// Reads a plain decimal number with either a point or a comma, whatever the locale. A plus sign or
// an exponent is refused. *value is set on failure too, to what was read up to that point: "1e5"
// returns false and leaves 1.
bool cgats2::parse_checked(const char *text, double *value) {
  *value = 0;
  if (!text) return false;
  while (*text == ' ') ++text;
  int negative = 0;
  if (*text == '-') {
    negative = 1;
    ++text;
  }
  int digits = 0;
  double v = 0;
  while (*text >= '0' && *text <= '9') {
    v = v * 10 + (*text++ - '0');
    ++digits;
  }
  if (*text == '.' || *text == ',') {
    ++text;
    double scale = 0.1;
    // Only three decimals enter the value, but the rest must still be digits: "-12,3456" is
    // accepted as -12.345.
    for (int i = 0; *text >= '0' && *text <= '9'; ++i, ++text, ++digits)
      if (i < 3) {
        v += (*text - '0') * scale;
        scale /= 10;
      }
  }
  *value = negative ? -v : v;
  // At least one digit is required, so "-" and "." fail while "5." and ".5" pass.
  return digits > 0 && *text == 0;
}

// Drops the verdict of parse_checked: "12abc" gives 12, and a null pointer or a text without
// digits gives 0.
double cgats2::parse_number(const char *text) {
  double value = 0;
  parse_checked(text, &value);
  return value;
}

// Compares with the name of each role in turn, so reading and error messages share field_name as
// the one source of names. Returns -1 for a name that no role has.
int cgats_file::find_role(int roles, const char *name) const {
  char buffer[24];
  for (int role = 0; role < roles; ++role)
    if (strcmp(name, field_name(role, buffer, sizeof buffer)) == 0) return role;
  return -1;
}

int cgats2::role_of(const char *name) const { return find_role(CGATS2_FIELDS, name); }

// Common names come from the table and spectral ones are written into buffer, so the result may be
// used only as long as the buffer lives. Role 13 becomes "nm400" and role 49 "SPEC_400".
const char *cgats2::field_name(int role, char *buffer, size_t size) const {
  if (role < ROLE_SPECTRAL) return kCommonNames[role];
  if (role < ROLE_SPEC) orv_format(buffer, size, "nm%d", 380 + 10 * (role - ROLE_SPECTRAL));
  else orv_format(buffer, size, "SPEC_%d", 380 + 10 * (role - ROLE_SPEC));
  return buffer;
}

// Runs once the column maps are filled and settles which sources make_patch may read. RGB is
// required, along with at least one of XYZ, Lab or a sufficient spectrum.
int cgats2::check_format() {
  if (field_column[ROLE_RGB_R] < 0 || field_column[ROLE_RGB_G] < 0 || field_column[ROLE_RGB_B] < 0) {
    refuse("cgats::open: DATA_FORMAT doesn't contain RGB entries", false);
    return RES_BAD_DATA;
  }
  have_xyz = field_column[ROLE_XYZ_X] >= 0 && field_column[ROLE_XYZ_Y] >= 0 && field_column[ROLE_XYZ_Z] >= 0;
  have_lab = field_column[ROLE_LAB_L] >= 0 && field_column[ROLE_LAB_A] >= 0 && field_column[ROLE_LAB_B] >= 0;
  have_spectral = 1;
  have_spec = 1;
  for (int i = 0; i < kSpectralSteps; ++i) {
    if (field_column[ROLE_SPECTRAL + i] < 0) have_spectral = 0;
    if (i >= kSpecFirst && i <= kSpecLast && field_column[ROLE_SPEC + i] < 0) have_spec = 0;
  }
  // A complete nm set takes precedence, so at most one of the two spectral flags is set and
  // make_patch fills its spectrum from one source.
  if (have_spectral) have_spec = 0;
  if (!have_xyz && !have_lab && !have_spectral && !have_spec) {
    refuse("cgats::open: DATA_FORMAT doesn't contain XYZ or Lab or spectral entries", false);
    return RES_BAD_DATA;
  }
  return 0;
}

// The measured colour comes from XYZ if present, else from Lab, else from the spectrum. The D65
// and D80 values prefer the spectrum and are adapted from the measured colour only without one.
// After the first bad field the remaining ones are not read, so a row reports one error.
int cgats2::make_patch(char **tokens, cgats_patch *p) {
  double value[CGATS2_FIELDS] = {};
  bool ok = true;
  for (int role = ROLE_RGB_R; role <= ROLE_RGB_B; ++role) ok = ok && field_number(tokens, role, &value[role]);
  for (int k = 0; k < 3 && ok; ++k) {
    // Only the triple that will be used is read: with XYZ present, a bad Lab value does not fail
    // the patch.
    if (have_xyz) ok = field_number(tokens, ROLE_XYZ_X + k, &value[ROLE_XYZ_X + k]);
    else if (have_lab) ok = field_number(tokens, ROLE_LAB_L + k, &value[ROLE_LAB_L + k]);
  }
  for (int i = 0; i < kSpectralSteps && ok && have_spectral; ++i)
    ok = field_number(tokens, ROLE_SPECTRAL + i, &value[ROLE_SPECTRAL + i]);
  // ArgyllCMS's spectrum, on the scale its SPECTRAL_NORM gives, onto the reader's 36 steps
  for (int i = 0; i < kSpectralSteps && ok && have_spec; ++i)
    if (field_column[ROLE_SPEC + i] >= 0) {
      // The values go into the nm slots, so the integration below serves both kinds of spectrum.
      // With a norm of 100, a reading of 85 becomes 0.85.
      ok = field_number(tokens, ROLE_SPEC + i, &value[ROLE_SPECTRAL + i]);
      value[ROLE_SPECTRAL + i] /= spectral_norm;
    }
  if (!ok) return RES_BAD_DATA;
  if (have_spec) {
    // Filling runs outwards from the required band, so each gap copies a neighbour that already
    // has its value: 390 nm takes 400, then 380 takes 390. In the opposite order 380 would copy a
    // zero.
    for (int i = kSpecFirst - 1; i >= 0; --i)
      if (field_column[ROLE_SPEC + i] < 0) value[ROLE_SPECTRAL + i] = value[ROLE_SPECTRAL + i + 1];
    for (int i = kSpecLast + 1; i < kSpectralSteps; ++i)
      if (field_column[ROLE_SPEC + i] < 0) value[ROLE_SPECTRAL + i] = value[ROLE_SPECTRAL + i - 1];
  }
  const bool spectrum = have_spectral || have_spec;
  bool in_range = true;
  // device values in percent (ArgyllCMS) on the 0..255 scale of the others
  for (int k = 0; k < 3; ++k)
    in_range = round_value(device_percent ? value[ROLE_RGB_R + k] * 2.55 : value[ROLE_RGB_R + k], &p->rgb[k]) &&
               in_range;
  double measured[3];
  if (have_xyz) {
    for (int k = 0; k < 3; ++k) measured[k] = value[ROLE_XYZ_X + k];
  } else if (have_lab) {
    cgats_lab_to_xyz(value[ROLE_LAB_L], value[ROLE_LAB_A], value[ROLE_LAB_B], measured);
  } else {
    double xyz[3];
    cgats_integrate(&value[ROLE_SPECTRAL], 0, xyz);
    // The integral is ten times the 0..100 scale of measured, and store_xyz multiplies by 10
    // again.
    for (int k = 0; k < 3; ++k) measured[k] = xyz[k] / 10;
  }
  double d65[3], d80[3];
  if (spectrum) {
    cgats_integrate(&value[ROLE_SPECTRAL], 1, d65);
    cgats_integrate(&value[ROLE_SPECTRAL], 2, d80);
  } else {
    // Needs the matrices that open() prepares. The results are multiplied by 10 to match the
    // integrated values: a measured D50 white gives a D65 triple of about 950, 1000 and 1089.
    apply(d50_to_d65, measured, d65);
    apply(d50_to_d80, measured, d80);
    for (int k = 0; k < 3; ++k) {
      d65[k] *= 10;
      d80[k] *= 10;
    }
  }
  return store_xyz(measured, d65, d80, in_range, p);
}

int cgats2::open(const char *path) {
  // Drops the patches of an earlier file first, so one object can read several files in turn.
  close();
  file = path ? fopen(path, "rb") : nullptr;
  if (!file) {
    g_os->errormessage("cgats2::open: file not found");
    return RES_NO_FILE;
  }
  // The matrices must be ready before read_file, because rows are converted while they are being
  // read.
  adaptation(kD50, kD65, d50_to_d65);
  adaptation(kD50, kD80, d50_to_d80);
  int result = read_file();
  if (result != 0) release_file();
  return result;
}

// ---- the profile data files ----

namespace {

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

// The ini file of both profile data writers; `inks` gives the seven ink bytes of a patch.
int cgats_file::write_datafile(const char *path, const char *section, const char *const texts[4],
                               const char *idstring, const std::function<void(int, int *)> &inks) const {
  // Each step runs only while result is 0, so the first failure skips the rest and is what the
  // caller gets.
  const int count = patch_count;
  ini_class *ini = new (std::nothrow) ini_class;
  if (!ini) return RES_NO_MEMORY;
  if (ini->create() != 0) {
    delete ini;
    return RES_NO_MEMORY;
  }
  int result = ini->add_section("Orvantis_Profile");
  if (result == 0) result = ini->add_section(section);
  const char *const names[4] = {"Name", "Ink", "User", "Creationdate"};
  for (int i = 0; i < 4 && result == 0; ++i) {
    result = ini->add_item(names[i]);
    if (result == 0) result = ini->add_string(texts[i]);
  }
  if (result == 0 && idstring) {
    result = ini->add_item("IDstring");
    if (result == 0) result = ini->add_string(idstring);
  }
  if (result == 0) result = ini->add_item("Format");
  if (result == 0) result = ini->add_int(1);
  if (result == 0) result = ini->add_item("Numdata");
  if (result == 0) result = ini->add_int(count);
  for (int i = 0; i < count && result == 0; ++i) {
    // Four patches share one item: patches 0 to 3 are strings of Data0, and patch 5 is the second
    // string of Data1.
    if (i % 4 == 0) {
      char name[32];
      orv_format(name, sizeof name, "Data%d", i / 4);
      result = ini->add_item(name);
      if (result != 0) break;
    }
    // every field is held to its width so that a patch stays 50 characters
    const cgats_patch &p = patches[i];
    int bytes[7];
    inks(i, bytes);
    const int32_t *values[3] = {p.xyz, p.xyz_d65, p.xyz_d80};
    char text[64];
    int n = 0;
    // The format sets only a minimum width, so clamping is what stops a large value from taking
    // more digits. Seven bytes of two digits and nine values of four make 14 + 36 = 50 characters;
    // a value of 70000 is written as ffff and a negative one as 0000.
    for (int b = 0; b < 7; ++b) n += orv_format(text + n, sizeof text - n, "%2.2x", clamp(bytes[b], 0, 255));
    for (int v = 0; v < 9; ++v)
      n += orv_format(text + n, sizeof text - n, "%4.4x", clamp(values[v / 3][v % 3], 0, 0xFFFF));
    result = ini->add_string(text);
  }
  // The path is written only after all patches were added, so a failure while building leaves an
  // existing file untouched.
  if (result == 0) result = ini->write(path);
  ini->close();
  delete ini;
  return result;
}

// The file has no ink values of its own, so bytes 1 to 3 are the complement of RGB: 255, 0, 128
// becomes 0, 255, 127. RGB is clamped before the subtraction because the fields can hold nearly
// any 32-bit number, and 255 minus a very negative one would overflow.
int cgats2::write_profile_datafile(const char *path) {
  static const char *const texts[4] = {"unknown name", "unknown ink", "unknown user", "unknown date"};
  return write_datafile(path, "CGATS", texts, nullptr, [this](int i, int *bytes) {
    const cgats_patch &p = patches[i];
    const int values[7] = {0, 255 - clamp(p.rgb[0], 0, 255), 255 - clamp(p.rgb[1], 0, 255),
                           255 - clamp(p.rgb[2], 0, 255), 0, 0, 1};
    memcpy(bytes, values, sizeof values);
  });
}
