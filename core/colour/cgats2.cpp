// The CGATS reader of the profile data import.
#include "core/colour/cgats2.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "core/os/core.h"
#include "core/os/ini.h"
#include "core/os/logfmt.h"
#include "core/os/results.h"

namespace {

// Reads a CGATS measurement text into an array of patches and can write that array out again as an
// ini-style profile data file. open walks the text line by line: header keywords set the counts,
// read_format_line turns the column names into a role-to-column map, and read_data_row uses that
// map to convert a row to RGB plus XYZ under three illuminants. Rows count only after the set
// count has allocated the array and a format line has been accepted. Roles index the map, and G,
// B, Y or Z are reached by adding to the first role of their group, so this order must stay.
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
  ROLE_SPECTRAL  // 36 names from here, 380 to 730 nm
};
const int kSpectralSteps = 36;

// Fixed roles return a static string and leave the buffer untouched; spectral roles are formatted
// into the caller's buffer, so that result lasts only until the buffer is reused. Role
// ROLE_SPECTRAL + 9 gives "nm470".
const char *role_name(int role, char *buffer, int size) {
  static const char *const names[ROLE_SPECTRAL] = {"SampleID", "SAMPLE_NAME", "RGB_R", "RGB_G", "RGB_B", "LAB_L",
                                                   "LAB_A",    "LAB_B",       "XYZ_X", "XYZ_Y", "XYZ_Z"};
  if (role < ROLE_SPECTRAL) return names[role];
  orv_format(buffer, static_cast<size_t>(size), "nm%d", 380 + 10 * (role - ROLE_SPECTRAL));
  return buffer;
}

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
// One factor per illuminant, chosen so that a spectrum of all ones integrates to a Y of about
// 1000, that is, tenths of the usual 0 to 100 scale.
const double kSpectralScale[3] = {0.952, 0.946, 0.936};

const double kBradford[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
const double kBradfordInverse[9] = {0.986993, -0.147054, 0.159963, 0.432305, 0.51836,
                                    0.049291, -0.008529, 0.040043, 0.968487};
// White points on the scale where Y is 100; read_data_row also uses the first one as the Lab
// reference white.
const double kD50[3] = {96.422, 100, 82.521};
const double kD65[3] = {95.047, 100, 108.883};
const double kD80[3] = {95.1, 100, 128.5};

// Multiplies a row-major 3x3 matrix by a vector. The output must not be the input array, because
// out[0] is written before the later rows read in[0].
void apply(const double *m, const double *in, double *out) {
  for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * in[0] + m[3 * r + 1] * in[1] + m[3 * r + 2] * in[2];
}

// Builds the matrix that carries XYZ from one white point to another: into Bradford cone space, a
// separate gain cd/cs per cone, and back. The source white itself therefore lands on the
// destination white, within the rounding of the constants.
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

// spectrum (36 samples) under one illuminant (0 5000 K, 1 6500 K, 2 8000 K)
void integrate(const double *spectrum, int illuminant, double *xyz) {
  for (int k = 0; k < 3; ++k) {
    double sum = 0;
    // Columns 0 to 2 of the table hold the illuminants and columns 3 to 5 the observer curves,
    // hence the 3 + k.
    for (int i = 0; i < kSpectralSteps; ++i) sum += kSpectral[i][illuminant] * kSpectral[i][3 + k] * spectrum[i];
    xyz[k] = sum * kSpectralScale[illuminant];
  }
}

// false for a value that no 32-bit field holds (a mistyped or hostile number)
bool round_value(double value, int32_t *out) {
  double rounded = value + 0.5;
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // too. The test must precede the cast, since converting an out-of-range double to an integer is
  // undefined. On refusal the output is left unwritten.
  if (!(rounded > -2147483648.0 && rounded < 2147483648.0)) return false;
  *out = static_cast<int32_t>(rounded);
  return true;
}

int starts_with(const char *line, const char *prefix) { return strncmp(line, prefix, strlen(prefix)) == 0; }

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

cgats2::cgats2()
    : file(nullptr),
      version(0),
      number_of_sets(0),
      number_of_fields(0),
      patch_count(0),
      patches(nullptr),
      field_column{},
      column_field{},
      have_xyz(0),
      have_lab(0),
      have_spectral(0),
      d50_to_d65{},
      d50_to_d80{} {}

cgats2::~cgats2() { close(); }

// Parses by hand, independent of the C locale, and stops at the first character that does not fit.
// Null or text without digits gives 0.
double cgats2::parse_number(const char *text) {
  if (!text) return 0;
  while (*text == ' ') ++text;
  int negative = 0;
  if (*text == '-') {
    negative = 1;
    ++text;
  }
  double value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
  // Point and comma both count as the decimal mark, and at most three decimals are used: "12,3456"
  // becomes 12.345.
  if (*text == '.' || *text == ',') {
    ++text;
    double scale = 0.1;
    for (int i = 0; i < 3 && *text >= '0' && *text <= '9'; ++i, scale /= 10) value += (*text++ - '0') * scale;
  }
  return negative ? -value : value;
}

// Closes only the file; patches already read stay allocated until close. Clearing the pointer
// makes a repeated call harmless.
void cgats2::release_file() {
  if (file) fclose(file);
  file = nullptr;
}

// Returns the object to its empty state, so open can start with it and the destructor can end with
// it. Clearing patches keeps a second call from freeing the block twice.
void cgats2::close() {
  release_file();
  if (patches && g_support) g_support->memfree(patches);
  patches = nullptr;
  patch_count = 0;
  number_of_sets = 0;
  number_of_fields = 0;
}

// Maps column names to roles in both directions. The count must equal NUMBER_OF_FIELDS, so that
// keyword has to come earlier and all the names have to stand on one line.
int cgats2::read_format_line(char **tokens, int count) {
  if (count != number_of_fields) {
    g_os->errormessage("cgats::open: DATA_FORMAT doesn't contain correct number of fields %d != %d", count,
                       number_of_fields);
    for (int i = 0; i < count; ++i) {
      g_os->printlog_text(tokens[i]);
      g_os->printlogfile("");
    }
    return RES_BAD_DATA;
  }
  // Both maps are reset first, so a second format line replaces the earlier one instead of mixing
  // with it.
  for (int i = 0; i < CGATS2_FIELDS; ++i) field_column[i] = -1;
  for (int i = 0; i < CGATS2_MAX_TOKENS; ++i) column_field[i] = -1;
  char buffer[16];
  for (int column = 0; column < count; ++column)
    for (int role = 0; role < CGATS2_FIELDS; ++role)
      if (strcmp(tokens[column], role_name(role, buffer, sizeof buffer)) == 0) {
        // When a name occurs twice the last column wins, and the earlier column loses its role so
        // that the two maps still agree.
        if (field_column[role] >= 0) column_field[field_column[role]] = -1;
        field_column[role] = column;
        column_field[column] = role;
      }
  if (field_column[ROLE_RGB_R] < 0 || field_column[ROLE_RGB_G] < 0 || field_column[ROLE_RGB_B] < 0) {
    g_os->printlogfile("cgats::open: DATA_FORMAT doesn't contain RGB entries");
    return RES_BAD_DATA;
  }
  have_xyz = field_column[ROLE_XYZ_X] >= 0 && field_column[ROLE_XYZ_Y] >= 0 && field_column[ROLE_XYZ_Z] >= 0;
  have_lab = field_column[ROLE_LAB_L] >= 0 && field_column[ROLE_LAB_A] >= 0 && field_column[ROLE_LAB_B] >= 0;
  // Spectral data counts only when all 36 wavelengths are present; a single gap makes the reader
  // rely on XYZ or Lab.
  have_spectral = 1;
  for (int i = 0; i < kSpectralSteps; ++i)
    if (field_column[ROLE_SPECTRAL + i] < 0) have_spectral = 0;
  if (!have_xyz && !have_lab && !have_spectral) {
    g_os->printlogfile("cgats::open: DATA_FORMAT doesn't contain XYZ or Lab or spectral entries");
    return RES_BAD_DATA;
  }
  return 0;
}

// Converts one row into the next free patch. The caller must make sure that the array exists and
// has room, and that a format line was accepted.
int cgats2::read_data_row(char **tokens, int count) {
  if (count != number_of_fields) {
    g_os->printlogfile("cgats::open: DATA doesn't contain correct number of fields %d != %d", count,
                       number_of_fields);
    for (int i = 0; i < count; ++i) {
      g_os->printlog_text(tokens[i]);
      g_os->printlog_text(" ");
    }
    g_os->printlogfile("");
    return RES_BAD_DATA;
  }
  // Roles without a column keep the value 0.
  double value[CGATS2_FIELDS] = {};
  for (int role = 0; role < CGATS2_FIELDS; ++role)
    if (field_column[role] >= 0) value[role] = parse_number(tokens[field_column[role]]);
  cgats_patch &p = patches[patch_count];
  bool in_range = true;
  // The conversion stands left of the && so that it runs for every component even after an earlier
  // one failed.
  for (int k = 0; k < 3; ++k) in_range = round_value(value[ROLE_RGB_R + k], &p.rgb[k]) && in_range;
  double measured[3];
  // XYZ columns take precedence over Lab, and Lab over the spectrum, for the 5000 K values.
  if (have_xyz) {
    for (int k = 0; k < 3; ++k) measured[k] = value[ROLE_XYZ_X + k];
  } else if (have_lab) {
    // Standard Lab to XYZ relative to the D50 white. For L 50 with a and b 0, f is 66/116, its
    // cube about 0.184, and Y about 18.4. For L 5 the cube is below the limit, so the linear
    // branch applies and Y is about 0.55.
    double fy = (value[ROLE_LAB_L] + 16) / 116;
    double f[3] = {fy + value[ROLE_LAB_A] / 500, fy, fy - value[ROLE_LAB_B] / 200};
    for (int k = 0; k < 3; ++k) {
      double cube = f[k] * f[k] * f[k];
      double component = cube > 0.008856 ? cube : (f[k] - 16.0 / 116) / 7.787;
      measured[k] = component * kD50[k];
    }
  } else {
    double xyz[3];
    integrate(&value[ROLE_SPECTRAL], 0, xyz);
    // integrate yields tenths, while measured is on the 0 to 100 scale like the other two sources
    // and is multiplied by 10 again below.
    for (int k = 0; k < 3; ++k) measured[k] = xyz[k] / 10;
  }
  double d65[3], d80[3];
  // With a spectrum the other illuminants are computed directly, even when the 5000 K values came
  // from XYZ or Lab columns; otherwise they are estimated by adapting those values.
  if (have_spectral) {
    integrate(&value[ROLE_SPECTRAL], 1, d65);
    integrate(&value[ROLE_SPECTRAL], 2, d80);
  } else {
    apply(d50_to_d65, measured, d65);
    apply(d50_to_d80, measured, d80);
    // Brings the adapted values to the tenths that integrate already delivers, since the rounding
    // below scales only measured.
    for (int k = 0; k < 3; ++k) {
      d65[k] *= 10;
      d80[k] *= 10;
    }
  }
  for (int k = 0; k < 3; ++k) {
    in_range = round_value(measured[k] * 10, &p.xyz[k]) && in_range;
    in_range = round_value(d65[k], &p.xyz_d65[k]) && in_range;
    in_range = round_value(d80[k], &p.xyz_d80[k]) && in_range;
  }
  if (!in_range) {
    g_os->errormessage("cgats::open: DATA value out of range in patch %d", patch_count + 1);
    return RES_BAD_DATA;
  }
  // The patch counts only now, so a refused row never becomes part of the set.
  ++patch_count;
  return 0;
}

// Returns 0 for a complete set, 1 for a profile data file, otherwise an error code. Keywords are
// recognised in whatever state the reader is, before a line is taken as format or data.
int cgats2::open(const char *path) {
  close();
  file = path ? fopen(path, "rb") : nullptr;
  if (!file) {
    g_os->errormessage("cgats2::open: file not found");
    return RES_NO_FILE;
  }
  adaptation(kD50, kD65, d50_to_d65);
  adaptation(kD50, kD80, d50_to_d80);
  for (int i = 0; i < CGATS2_FIELDS; ++i) field_column[i] = -1;
  for (int i = 0; i < CGATS2_MAX_TOKENS; ++i) column_field[i] = -1;
  enum { NONE, FORMAT, DATA } state = NONE;
  int format_read = 0;
  char line[CGATS2_LINE_SIZE];
  while (fgets(line, sizeof line, file)) {
    int number = 0;
    if (sscanf(line, "CGATS.%d", &number) == 1) {
      version = number;
      continue;
    }
    // The same section name that write_profile_datafile adds first, so the caller can tell this
    // case by the result 1 and not as an error.
    if (g_support->strnicmp(line, "[Orvantis_Profile]", 18) == 0) {
      g_os->printlogfile("cgats2::open: no CGATS file");
      release_file();
      return 1;
    }
    if (sscanf(line, "NUMBER_OF_SETS %d", &number) == 1) {
      // A repeated set count discards the patches read so far and starts a new array.
      if (patches) g_support->memfree(patches);
      patches = nullptr;
      patch_count = 0;
      number_of_sets = 0;
      g_os->printlogfile("cgats2::open: number of patches =%d", number);
      // a count whose array would not fit a guarded block is no measurement set, and
      // neither is one that more rows announce than the file could hold (two bytes each)
      struct stat info;
      // If the size cannot be determined it counts as 0, which refuses any positive number of
      // sets. A count of 1000 needs a file of at least 2000 bytes.
      int64_t bytes = fstat(fileno(file), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
      if (number < 0 || static_cast<uint64_t>(number) * sizeof(cgats_patch) > 0x7FFFFFFFu ||
          static_cast<int64_t>(number) * 2 > bytes) {
        g_os->errormessage("cgats::open: DATA doesn't contain correct number of patches %d != %d", 0, number);
        release_file();
        return RES_BAD_DATA;
      }
      number_of_sets = number;
      if (number > 0) {
        patches = static_cast<cgats_patch *>(
            g_support->newmem(static_cast<uint32_t>(number * sizeof(cgats_patch)), "cgats2::open(patches)"));
        if (!patches) {
          g_os->errormessage("cgats2::open: out of memory");
          release_file();
          return RES_NO_MEMORY;
        }
      }
      continue;
    }
    if (sscanf(line, "NUMBER_OF_FIELDS %d", &number) == 1) {
      number_of_fields = number;
      g_os->printlogfile("cgats2::open: number of fields =%d", number);
      continue;
    }
    // Must be tested before BEGIN_DATA, which is a prefix of this keyword and would otherwise
    // switch to reading the names as data.
    if (starts_with(line, "BEGIN_DATA_FORMAT")) {
      state = FORMAT;
      g_os->printlogfile("cgats2::open: BEGIN_DATA_FORMAT");
      continue;
    }
    if (starts_with(line, "BEGIN_DATA")) {
      state = DATA;
      continue;
    }
    if (starts_with(line, "END_DATA_FORMAT")) {
      state = NONE;
      g_os->printlogfile("cgats2::open: END_DATA_FORMAT");
      continue;
    }
    if (starts_with(line, "END_DATA")) {
      state = NONE;
      continue;
    }
    if (state == NONE) continue;
    // A # starts a comment; a line with nothing in front of it yields no tokens and is skipped
    // below.
    char *hash = strchr(line, '#');
    if (hash) *hash = 0;
    char *tokens[CGATS2_MAX_TOKENS];
    int count = 0;
    char *save = nullptr;
    // The tokens point into the line buffer and are valid only until the next line is read.
    for (char *t = strtok_r(line, " \t\n\f\r", &save); t && count < CGATS2_MAX_TOKENS;
         t = strtok_r(nullptr, " \t\n\f\r", &save))
      tokens[count++] = t;
    if (count == 0) continue;
    int result = 0;
    if (state == FORMAT) {
      result = read_format_line(tokens, count);
      if (result == 0) format_read = 1;
    } else if (patches && format_read && patch_count < number_of_sets) {
      // Rows beyond the announced number are ignored, which keeps patch_count within the array.
      result = read_data_row(tokens, count);
    }
    if (result != 0) {
      release_file();
      return result;
    }
  }
  // Too few rows fail, and so does a missing or zero set count.
  if (patch_count != number_of_sets || number_of_sets == 0) {
    g_os->errormessage("cgats::open: DATA doesn't contain correct number of patches %d != %d", patch_count,
                       number_of_sets);
    release_file();
    return RES_BAD_DATA;
  }
  return 0;
}

// Writes the patches as an ini file. The profile id decides the second section's name, the
// placeholder texts and whether an IDstring item appears. After the first failure the remaining
// steps are skipped and that result is returned.
int cgats2::write_profile_datafile(const char *path, const char *profile_id) {
  ini_class ini;
  if (ini.create() != 0) return RES_NO_MEMORY;
  int result = ini.add_section("Orvantis_Profile");
  if (result == 0) result = ini.add_section(profile_id ? "HPZP" : "CGATS");
  const char *const texts[4][2] = {{"Name", profile_id ? "automatic measurement" : "unknown name"},
                                   {"Ink", profile_id ? "unknown" : "unknown ink"},
                                   {"User", profile_id ? "unknown" : "unknown user"},
                                   {"Creationdate", profile_id ? "unknown" : "unknown date"}};
  for (int i = 0; i < 4 && result == 0; ++i) {
    result = ini.add_item(texts[i][0]);
    if (result == 0) result = ini.add_string(texts[i][1]);
  }
  if (profile_id && result == 0) result = ini.add_item("IDstring");
  if (profile_id && result == 0) result = ini.add_string(profile_id);
  if (result == 0) result = ini.add_item("Format");
  if (result == 0) result = ini.add_int(1);
  if (result == 0) result = ini.add_item("Numdata");
  if (result == 0) result = ini.add_int(patch_count);
  for (int i = 0; i < patch_count && result == 0; ++i) {
    // Four patches share one item: patches 0 to 3 go to Data0, patch 4 opens Data1.
    if (i % 4 == 0) {
      char name[32];
      orv_format(name, sizeof name, "Data%d", i / 4);
      result = ini.add_item(name);
      if (result != 0) break;
    }
    // every field is held to its width so that a patch stays 50 characters
    const cgats_patch &p = patches[i];
    // RGB is stored inverted, so 255, 0, 128 becomes 00, ff, 7f in hex and the seven bytes read
    // 0000ff7f000001.
    const int bytes[7] = {0, 255 - clamp(p.rgb[0], 0, 255), 255 - clamp(p.rgb[1], 0, 255),
                          255 - clamp(p.rgb[2], 0, 255), 0, 0, 1};
    const int32_t *values[3] = {p.xyz, p.xyz_d65, p.xyz_d80};
    // Seven bytes of two digits and nine values of four digits make 14 + 36 = 50 characters, plus
    // the terminator.
    char text[64];
    int n = 0;
    for (int b = 0; b < 7; ++b) n += orv_format(text + n, sizeof text - n, "%2.2x", bytes[b]);
    // v / 3 selects the illuminant and v % 3 the component, so v = 4 is the 6500 K Y. A stored 184
    // is written as 00b8; without the clamp a negative value would print eight digits.
    for (int v = 0; v < 9; ++v) n += orv_format(text + n, sizeof text - n, "%4.4x", clamp(values[v / 3][v % 3], 0, 0xFFFF));
    result = ini.add_string(text);
  }
  if (result == 0) result = ini.write(path);
  ini.close();
  return result;
}
