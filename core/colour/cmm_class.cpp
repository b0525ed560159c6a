// The colour engine object: its fixed tables, working-space selection, Bradford
// adaptation and the owned tables of a generation.
#include <cstring>

#include "core/colour/cmm.h"
#include "core/colour/cmm_icc.h"
#include "core/os/core.h"

// Builds the colour engine object, derives its RGB and XYZ matrices, and holds and releases the
// memory of a generation. The constructor zeroes the object and selects a working space, so
// conversions have their matrices before any table exists. setup_anyrgb can then choose another
// space from the constant tables here, with bradford tying the space's white to the D50 white used
// for XYZ. A generation also needs alloc, which reads the grid size from the object. The class has
// no destructor, so whoever called alloc must call free_tables before the object goes, even when
// alloc failed.
const double cmm_d50[3] = {96.422, 100, 82.521};

// clang-format off
const cmm_rgb_space cmm_rgb_spaces[CMM_RGB_SPACES] = {
  {0, "APPLE", 5, 1.8,
   {0.449695, 0.316251, 0.18452, 0.244634, 0.672034, 0.0833318, 0.0251829, 0.141184, 0.922602},
   {2.95176, -1.28951, -0.47388, -1.0851, 1.99084, 0.0372023, 0.0854804, -0.269456, 1.09113}},
  {1, "CIE", 8, 2.2,
   {0.488718, 0.31068, 0.200602, 0.176204, 0.812985, 0.0108109, 0, 0.0102048, 0.989795},
   {2.37067, -0.90004, -0.470634, -0.513885, 1.4253, 0.0885814, 0.00529818, -0.0146949, 1.0094}},
  {2, "NTSC1953", 2, 2.2,
   {0.606734, 0.173564, 0.200112, 0.298839, 0.586811, 0.11435, 0, 0.0661196, 1.11491},
   {1.91049, -0.532592, -0.288284, -0.98431, 1.99845, -0.028298, 0.0583744, -0.118518, 0.898611}},
  {3, "PAL", 5, 2.2,
   {0.430587, 0.341545, 0.178336, 0.222021, 0.706645, 0.0713342, 0.0201837, 0.129551, 0.939234},
   {3.06313, -1.39328, -0.475788, -0.969258, 1.87599, 0.0415557, 0.0678674, -0.228821, 1.06919}},
  {4, "SMPTEC", 5, 2.2,
   {0.393555, 0.365253, 0.191659, 0.212395, 0.701049, 0.0865558, 0.0187407, 0.111932, 0.958297},
   {3.5057, -1.73964, -0.544011, -1.06906, 1.97781, 0.035172, 0.0563117, -0.196994, 1.05005}},
  {5, "SRGB", 5, 2.2,
   {0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505},
   {3.241, -1.5374, -0.4986, -0.9692, 1.876, 0.0416, 0.0556, -0.204, 1.057}},
  {6, "WIDE", 3, 2.2,
   {0.716105, 0.10093, 0.147186, 0.258187, 0.724938, 0.0168748, 0, 0.0517813, 0.773429},
   {1.46281, -0.184062, -0.274361, -0.521793, 1.44724, 0.0677228, 0.0349342, -0.0968931, 1.28841}},
  {7, "ECI", 3, 1.8,
   {0.650269, 0.17804, 0.13588, 0.320282, 0.60205, 0.077667, 0, 0.067825, 0.75708},
   {1.782536, -0.496836, -0.268958, -0.95937, 1.947811, -0.027635, 0.085949, -0.174501, 1.323339}},
  {8, "ECI", 5, 2.2,
   {0.650269, 0.17804, 0.13588, 0.320282, 0.60205, 0.077667, 0, 0.067825, 0.75708},
   {1.782536, -0.496836, -0.268958, -0.95937, 1.947811, -0.027635, 0.085949, -0.174501, 1.323339}},
};

// An entry's index must equal its position, which setup_anyrgb checks. CMM_DEFAULT_WHITE (12) is
// one past the last entry and stands for the working space's own white, so it must be resolved
// before indexing here.
const cmm_white_point cmm_white_points[CMM_WHITE_POINTS] = {
  {0, {109.85, 100, 35.585}},   // A
  {1, {99.07, 100, 85.2}},      // B
  {2, {98.074, 100, 118.232}},  // C
  {3, {96.422, 100, 82.521}},   // D50
  {4, {95.682, 100, 92.149}},   // D55
  {5, {95.047, 100, 108.883}},  // D65
  {6, {94.972, 100, 122.638}},  // D75
  {7, {95.1, 100, 128.5}},      // 8000 K
  {8, {99.99, 100, 99.94}},     // near-equal energy
  {9, {99.187, 100, 67.395}},   // F2
  {10, {95.044, 100, 108.755}}, // F7
  {11, {100.966, 100, 64.37}},  // F11
};

// Indexed by the cmykspace setting. The profile cache appends ".lab" to the name to find the
// measured data in the configuration directory, so order and spelling are tied to settings and
// files.
const char *const cmm_cmyk_space_names[CMM_CMYK_SPACES] = {"euro", "swop", "toyo"};

int cmm_daylight_kelvin(int32_t setting) {
  // Expects the setting, not a kelvin value: 50 gives 5000 and 80 gives 8000, but 5000 passed in
  // again falls outside the range and gives 6500. 65 needs no case of its own because the fallback
  // is the same number.
  return (setting >= 50 && setting <= 64) || (setting >= 66 && setting <= 80) ? 100 * setting : 6500;
}

// Ink amounts run from 0 to 255, one patch per row. The first row is bare paper, the next eight
// ramp the first ink alone up to 255, and the last two columns stay zero throughout.
const uint8_t cmm_reference_inks[CMM_REFERENCES][6] = {
  {0, 0, 0, 0, 0, 0}, {32, 0, 0, 0, 0, 0}, {64, 0, 0, 0, 0, 0}, {96, 0, 0, 0, 0, 0},
  {128, 0, 0, 0, 0, 0}, {160, 0, 0, 0, 0, 0}, {192, 0, 0, 0, 0, 0}, {224, 0, 0, 0, 0, 0},
  {255, 0, 0, 0, 0, 0}, {160, 160, 0, 0, 0, 0}, {160, 0, 160, 0, 0, 0}, {160, 0, 0, 160, 0, 0},
  {160, 64, 0, 0, 0, 0}, {160, 0, 64, 0, 0, 0}, {160, 0, 0, 64, 0, 0}, {64, 64, 0, 0, 0, 0},
  {64, 0, 64, 0, 0, 0}, {64, 0, 0, 64, 0, 0}, {64, 64, 64, 0, 0, 0}, {64, 64, 0, 64, 0, 0},
  {64, 0, 64, 64, 0, 0}, {64, 160, 0, 0, 0, 0}, {64, 0, 160, 0, 0, 0}, {64, 0, 0, 160, 0, 0},
  {0, 64, 0, 0, 0, 0}, {64, 255, 0, 0, 0, 0}, {0, 64, 64, 0, 0, 0}, {0, 255, 255, 0, 0, 0},
  {0, 0, 64, 0, 0, 0}, {64, 0, 255, 0, 0, 0}, {0, 255, 0, 255, 0, 0}, {0, 0, 255, 255, 0, 0},
};
// clang-format on

namespace {

// Row-major 3 x 3 product; applied to a column vector, b acts first and a second.
void mat3_mul(const double *a, const double *b, double *out) {
  // The product is collected in a temporary, so out may be the same array as a or b.
  double t[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) t[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
  memcpy(out, t, sizeof t);
}

}  // namespace

cmm_class::cmm_class() {
  // a plain record: start from all zero, then the constructor's values
  memset(static_cast<void *>(this), 0, sizeof(*this));
  // Zero would be a valid patch index, so "no such patch" has to be -1.
  white_patch = black_patch = cmy_patch = -1;
  for (int i = 0; i < 3; ++i) printer_white[i] = target_white[i] = light_white[i] = paper_white[i] = cmm_d50[i];
  white_l = mid_l = 100;
  l_power = 1;
  chroma_factor = 1;
  shadow_adjust = 100;
  shadow_min = 5;
  shadow_max = 50;
  // Elements 0, 4 and 8 are the diagonal: the daylight adaptation starts as the identity.
  for (int i = 0; i < 3; ++i) daylight_to_d50[i * 4] = 1;
  daylight = 5000;
  k_max = c_max = m_max = y_max = 255;
  ucr_up = 255;
  // Three inks at full 255. The patch limit below counts 256 as 100 %, so its 768 is likewise 300
  // %.
  max_ink = 765;
  patch_ink_limit = 768;
  ucr_span = 10200;
  ink_scale = 1;
  ink_curve_power = 1.5;
  k_replace_all = 1;
  k_replace_none = 0;
  dump_on = 1;
  grid_steps = 17;
  // Must stay the cube of grid_steps (17 x 17 x 17 = 4913), or alloc refuses the grid.
  grid_entries = 4913;
  // Selects sRGB with its own white (D65) and, as gamma is 0, its own gamma of 2.2.
  setup_anyrgb(5, CMM_DEFAULT_WHITE, 0);
}

// Gives the matrix that carries XYZ seen under white src to white dst: into cone responses, a gain
// per cone, and back. Only the ratios of the whites count, so both must share one scale, here Y =
// 100.
void cmm_class::bradford(const double *src, const double *dst, double *out) {
  static const double m[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
  static const double mi[9] = {0.986993, -0.147054, 0.159963, 0.432305, 0.51836, 0.049291, -0.008529, 0.040043, 0.968487};
  double rs[3], rd[3];
  for (int r = 0; r < 3; ++r) {
    rs[r] = m[r * 3] * src[0] + m[r * 3 + 1] * src[1] + m[r * 3 + 2] * src[2];
    rd[r] = m[r * 3] * dst[0] + m[r * 3 + 1] * dst[1] + m[r * 3 + 2] * dst[2];
  }
  double d[9] = {0};
  // A source response of zero cannot be scaled, so that cone keeps a gain of 1 instead of dividing
  // by zero.
  for (int i = 0; i < 3; ++i) d[i * 4] = rs[i] != 0 ? rd[i] / rs[i] : 1;
  double t[9];
  mat3_mul(d, m, t);
  mat3_mul(mi, t, out);
}

// Both matrices are written only after every check has passed. rgb_white keeps the value asked
// for, so it may still read 12 rather than the white that was resolved.
int cmm_class::setup_anyrgb(int space, int white, double gamma) {
  rgb_gamma = gamma;
  rgb_white = white;
  rgb_space = space;
  // numbers from settings files: refuse what lies outside the tables
  if (space < 0 || space >= CMM_RGB_SPACES) {
    g_os->errormessage("cmm::setup_anyrgb: colorspace %d out of range", space);
    return -999;
  }
  const cmm_rgb_space &row = cmm_rgb_spaces[space];
  if (row.index != space) {
    g_os->errormessage("cmm::setup_anyrgb: wrong rgbmatrix_struct %d", space);
    return -999;
  }
  if (white < 0 || white > CMM_DEFAULT_WHITE) {
    g_os->errormessage("cmm::setup_anyrgb: whitepoint %d out of range", white);
    return -999;
  }
  int wi = white == CMM_DEFAULT_WHITE ? row.white : white;
  const cmm_white_point &wp = cmm_white_points[wi];
  if (gamma == 0) rgb_gamma = row.gamma;
  if (wp.index != wi) {
    g_os->errormessage("cmm::setup_anyrgb: wrong whitepoint_struct");
    return -999;
  }
  double b1[9], b2[9];
  bradford(cmm_d50, wp.xyz, b1);
  // Factors act from right to left: D50 XYZ is first adapted to the working white, then turned
  // into linear RGB. The inverse below runs RGB to XYZ first and adapts to D50 last.
  mat3_mul(row.xyz_to_rgb, b1, xyz_to_rgb_matrix);
  bradford(wp.xyz, cmm_d50, b2);
  mat3_mul(b2, row.rgb_to_xyz, rgb_to_xyz_matrix);
  return 0;
}

// On -4 the tables obtained so far stay in their pointers and the rest are still null from the
// constructor, so free_tables can clean up a partial set. Calling it again without free_tables
// would overwrite the pointers and lose the memory.
int cmm_class::alloc() {
  auto table = [](uint32_t n, const char *label) {
    return static_cast<cmm_entry *>(g_support->newmem(n * static_cast<uint32_t>(sizeof(cmm_entry)), label));
  };
  if (grid_steps < 2 || grid_steps > 33 || grid_entries != grid_steps * grid_steps * grid_steps) {
    g_os->errormessage("cmm::alloc: grid of %d steps and %d entries not supported", grid_steps, grid_entries);
    return -999;
  }
  cmytable = table(static_cast<uint32_t>(grid_entries), "cmm_class::alloc_table(cmytable-data)");
  if (!cmytable) return -4;
  memset(static_cast<void *>(cmytable), 0, sizeof(cmm_entry) * grid_entries);
  int missing = 0;
  for (int i = 0; i < 4; ++i) {
    stable[i] = table(CMM_STABLE_SIZE, "cmm_class::alloc_table(stable-data)");
    if (!stable[i]) missing = 1;
  }
  if (missing) return -4;
  // These 90 tables and the four above take 729 entries of 68 bytes each, about 4.7 MB together.
  // Table j of group k lies at k * 9 + j, so k = 2, j = 3 is number 21.
  for (int k = 0; k < 9; ++k) {
    stable9[k] = table(CMM_STABLE_SIZE, "cmm_class::alloc_table(stable-data)");
    if (!stable9[k]) return -4;
    for (int j = 0; j < 9; ++j) {
      stable81[k * 9 + j] = table(CMM_STABLE_SIZE, "cmm_class::alloc_table(stable-data)");
      if (!stable81[k * 9 + j]) return -4;
    }
  }
  patch = table(MAX_CMM_PATCHES, "cmm::alloc(patch[MAX_CMM_PATCHES])");
  patchdata = static_cast<cmm_patchdata *>(
      g_support->newmem(MAX_CMM_PATCHES * sizeof(cmm_patchdata), "cmm::alloc(patchdata[MAX_CMM_PATCHES])"));
  profile = table(MAX_PROFILE_SIZE, "cmm::alloc(profile[MAX_PROFILE_SIZE])");
  grey_profile = table(PROFILE_GREY_STEPS, "cmm::alloc(grey_profile[PROFILE_GREY_STEPS])");
  kcmy_profile = static_cast<cmm_lab *>(
      g_support->newmem(KPROFILE_SIZE * sizeof(cmm_lab), "cmm::alloc(kcmy_profile[KPROFILE_SIZE])"));
  if (!patch || !patchdata || !profile || !grey_profile || !kcmy_profile) return -4;
  return 0;
}

void cmm_class::free_tables() {
  // Takes the pointer by reference and nulls it, so a second call finds nothing to free and alloc
  // may follow.
  auto release = [](auto *&p) {
    if (p) g_support->memfree(p);
    p = nullptr;
  };
  release(cmytable);
  for (auto &t : stable) release(t);
  for (auto &t : stable9) release(t);
  for (auto &t : stable81) release(t);
  release(patchdata);
  release(patch);
  release(profile);
  release(grey_profile);
  release(kcmy_profile);
  cmm_icc_delete(rgb_icc);
  rgb_icc = nullptr;
  // both printer objects go, even a lone absolute one
  cmm_icc_delete(printer_icc);
  cmm_icc_delete(printer_icc_abs);
  printer_icc = printer_icc_abs = nullptr;
  // The term count is cleared along with the coefficients, so a slot does not claim a fit whose
  // matrices are gone.
  for (auto &slot : polyfit_slot) {
    for (auto &c : slot.coef) {
      g_support->matrix_free(c);
      c = nullptr;
    }
    slot.terms = 0;
  }
}
