// The colour engine: RGB working spaces, conversions between device RGB, XYZ, Lab and
// the engine's logarithmic RGB, the printer's white and black points, linearisation,
// the printer models fitted to measured patches, the profile grid and the ink split.
// One object serves one thread and one generation; conversion-only engines allocate
// nothing beyond the object itself.
#pragma once

#include <cstdint>

#include "core/os/support_matrix.h"
#include "core/config/matchtable.h"
#include "core/colour/cmm_settings.h"

class icc;

#define MAX_CMM_PATCHES 2000
#define MAX_PROFILE_SIZE 14641
#define PROFILE_GREY_STEPS 65
#define KPROFILE_SIZE 14641
#define CMM_LIN_LEVELS 2551
#define CMM_LIN_ROWS 20
#define CMM_STABLE_SIZE 729
#define CMM_REFERENCES 32
#define CMM_POLY_SLOTS 10
#define CMM_RGB_SPACES 9
#define CMM_WHITE_POINTS 12
#define CMM_DEFAULT_WHITE 12
#define CMM_CMYK_SPACES 3

// A patch's inks as the separation exchanges them with the colour engine (0..255).
struct chart_inks {
  int32_t k, c, m, y, lc, lm, lk, lk2, lk3;
  int32_t flag;
};

// ink slots of a grid entry
enum cmm_ink { CMM_K = 0, CMM_C, CMM_M, CMM_Y, CMM_C2, CMM_M2, CMM_K2, CMM_K3, CMM_K4 };

// channel rows of the linearisation tables
enum cmm_row { CMM_ROW_K = 4, CMM_ROW_C = 5, CMM_ROW_M = 6, CMM_ROW_Y = 7, CMM_ROW_C2 = 8,
               CMM_ROW_M2 = 9, CMM_ROW_GREY = 10 };

// One grid entry: 17 x int32.
struct cmm_entry {
  uint8_t valid;      // holds data
  uint8_t measured;   // taken from a patch
  uint8_t needed;     // next to a colour that is used
  uint8_t spare;
  int16_t count;      // contributions summed into colour
  int16_t spare2;
  int32_t ink[9];     // K, C, M, Y, c2, m2, k2, k3, k4
  int32_t colour[3];  // XYZ x 10 as read, logarithmic RGB x 10 after normalising
  int32_t extra[3];
};
static_assert(sizeof(cmm_entry) == 17 * 4, "cmm_entry is 17 words");

// The compact copy of a patch: K, C, M, Y, c2, m2, kind, X, Y, Z, two spare.
struct cmm_patchdata {
  int16_t v[12];
};

struct cmm_lab {
  double l, a, b;
};

struct cmm_lin_set {
  int16_t curve[2 * CMM_LIN_ROWS][CMM_LIN_LEVELS];
  int16_t min_dens_val[CMM_LIN_ROWS];
  int16_t max_dens_val[CMM_LIN_ROWS];
};

struct cmm_poly_slot {
  int16_t terms;
  support_matrix *coef[3];
};

struct cmm_rgb_space {
  int index;
  char name[40];
  int white;
  double gamma;
  double rgb_to_xyz[9];
  double xyz_to_rgb[9];
};

struct cmm_white_point {
  int index;
  double xyz[3];
};

extern const cmm_rgb_space cmm_rgb_spaces[CMM_RGB_SPACES];
extern const cmm_white_point cmm_white_points[CMM_WHITE_POINTS];
extern const double cmm_d50[3];
extern const char *const cmm_cmyk_space_names[CMM_CMYK_SPACES];
// The measuring light in kelvin of a daylight setting (50-80 in hundreds of kelvin);
// any other value is 6500 K.
int cmm_daylight_kelvin(int32_t setting);
extern const uint8_t cmm_reference_inks[CMM_REFERENCES][6];

// The settings of one generation (`profile_settings`) are the colour-engine block of the
// job's colour parameters, declared with the colour tables.
class cmm_class {
 public:
  cmm_class();

  // object, working spaces, tables
  int setup_anyrgb(int space, int white, double gamma);
  int alloc();  // 0, -4 without memory, -999 for a grid size other than s x s x s
  void free_tables();
  static void bradford(const double *src, const double *dst, double *out);

  // conversions
  void rgb_to_xyz(double r, double g, double b, double gamma, double *out) const;
  void xyz_to_rgb(double x, double y, double z, double gamma, double *out) const;
  static void xyz_to_srgb(double x, double y, double z, double gamma, double *out);
  static void xyz_to_lab(double x, double y, double z, double *out);
  static void lab_to_xyz(double l, double a, double b, double *out);
  static void xyz_to_log(double x, double y, double z, double *out);
  static void log_to_xyz(int v1, int v2, int v3, double *out);
  cmm_lab adjust_lab(double l, double a, double b) const;
  cmm_lab map_lab(double l, double a, double b) const;
  void map_lab_to_log(double l, double a, double b, int16_t *out) const;
  int black_amount(double l, double a, double b) const;
  static void lookup_memory_profile(const ::matchtable *table, double r, double g, double b, uint8_t *out);

  // white and black points, linearisation
  int normalize_patches();
  int build_lin_table(int type);
  int set_printer_points(int flag);
  int grey_printer_points();
  int set_white_black(double bx, double by, double bz, double wx, double wy, double wz);
  int build_grey_curve();
  void print_entry_lab(const char *label, const cmm_entry *entry) const;
  int adjust_old_profile(const ::matchtable *table);

  // printer models
  int polyfit(int channels, int terms, int mode);
  int polyfit_patch_usable(const cmm_entry *patch, int channels, int mode) const;
  static double poly_term3(int term, double x1, double x2, double x3);
  static double poly_term4(int term, double x1, double x2, double x3, double x4);
  static double poly_term5(int term, double x1, double x2, double x3, double x4, double x5);
  static int poly_slot(int channels, int mode);
  int spline_tables(int flag);
  bool spline_line(cmm_entry *first, int stride, int row, int extrapolate);
  static void blend_tables(cmm_entry *a_table, const cmm_entry *b_table, int a, int b, cmm_entry *out = nullptr);

  // printer data in, profile grid out
  int read_patches(const ::matchtable *table);
  int read_kcmy_profile(const char *path);
  int open_printer_profile(const char *path);
  int set_memory_profile_entry(const ::matchtable *table, const cmm_entry *entry, uint16_t *const *buffers, int index) const;
  int write_memory_profile(::matchtable *table);
  void mark_grid_cell(int c, int m, int y);
  void dump_lab(const char *label, const cmm_lab &lab) const;
  void dump_rgb(const char *label, int r, int g, int b) const;
  void dump_entry(const char *label, const cmm_entry *entry) const;

  // multichannel ink split
  void split_entry(cmm_entry *entry, int grey_k, int white) const;
  void split_light_inks(cmm_entry *entry, int white, int with_white) const;
  void split_entry_blend(cmm_entry *entry) const;
  int16_t black_weight(int16_t c, int16_t m, int16_t y, int16_t k) const;
  static int light_share(int amount, int factor, int cap, int extra_weight, int *extra);

  // ---- printer profile generation -------------------------------------------------
  // the whole generation of one page's conversion table (single use of the engine)
  int generate_memory_profiles(::matchtable &table, profile_settings &settings);

  // printer model evaluation and inverse search
  void model_cmy(int c, int m, int y, int32_t *colour) const;
  void model_kcmy(int c, int m, int y, int k, int32_t *colour) const;
  void model_entry(cmm_entry *entry);
  int interpolate_patches(cmm_entry *entry, int debug, int flags) const;
  void interpolate_stable(int k, int c, int m, int c2, int m2);
  void search_stable(cmm_entry *target, int limit, int grey);
  void search_cmytable(cmm_entry *target);
  static int nearest_entry(const cmm_entry *table, int count, const cmm_entry *target);
  int nearest_entry_limited(const cmm_entry *table, int count, const cmm_entry *target, int limit, int grey) const;
  static void refine_grid(const cmm_entry *source, cmm_entry *destination, int index, int n);
  static void average2(cmm_entry *d, const cmm_entry *a, const cmm_entry *b);
  static void average4(cmm_entry *d, const cmm_entry *a, const cmm_entry *b, const cmm_entry *c, const cmm_entry *e);
  static void average8(cmm_entry *d, const cmm_entry *const *s);

  // ink limits and smoothing
  static int limit_entry_ink(cmm_entry *entry, int limit, int mode);
  int limit_patches(int limit, int mode);
  void limit_light_step(int node, int neighbour);
  int smooth_profile(cmm_entry *table, int steps, int dimensions, int half_width);
  static int fill_cmytable_holes(cmm_entry *table, int steps);

  // multichannel separation
  void separate_entry(int c, int m, int y, int k_floor, cmm_entry *entry) const;
  void init_cmyk2multichannel(const ::matchtable *table);
  int init_cmyk2multichannel(int c2f, int m2f, int kf, int k2f, int k3f, int k4f, int blue, int max_ink_base,
                             int scale, int flags);
  // the same separation for a chart patch (cmm_chart.cpp)
  void cmyk_to_multichannel(chart_inks *inks, int light) const;
  void separate_hq(chart_inks *inks, int grey_k, int white) const;
  static void limit_total_ink(chart_inks *inks, int amount);

  // profile passes
  int profile_pass1();
  int profile_pass2();
  int profile_pass3();
  int build_cmytable(int k_floor);
  int finish_cmytable();
  int profile_rgb();
  int profile_kcmy();
  int profile_kcmy_black();
  int profile_grey_inks();
  void entry_to_scaled_lab(cmm_entry *entry) const;
  void entry_from_scaled_lab(cmm_entry *entry) const;
  // the node target (logarithmic RGB x 10) of an RGB or CMYK grid node
  void rgb_node_target(int r, int g, int b, cmm_entry *entry) const;
  void kcmy_node_target(int index, cmm_entry *entry) const;
  // ---- end of printer profile generation --------------------------------------------

  // settings derived from the colour-match table and the job
  int cmyk_input;
  int grey_only;
  int kind6_table;
  int lab_scaled_l;
  uint16_t l_scale;
  int cmykspace;
  int fixed_white;
  int lin_kind;
  double ink_curve_power;
  int ink_curve_on;
  int lin_mode;
  int print_color_chart_mode;
  int16_t dens_min[ACCESS_MAX_CHANNELS];
  int16_t dens_max[ACCESS_MAX_CHANNELS];
  int has_black;
  int has_light_cm;
  int photoblue;
  int has_k2;
  int has_k3;
  int have_brighter_grey;
  int patch_count;
  int white_patch;
  cmm_entry white_entry;
  cmm_entry black_entry;
  cmm_entry cmy_entry;
  int paper_patch_count;
  int black_patch;
  int cmy_patch;

  // colour state (XYZ on the scale Y = 100 of white, D50)
  double printer_white[3];
  double target_white[3];
  double target_black[3];
  double icc_black[3];
  double white_l;
  double black_l;
  double a_offset;
  double b_offset;
  double l_power;
  double chroma_factor;
  double shadow_adjust;
  double shadow_min;
  double shadow_max;
  double mid_l;
  double dark_l;
  double light_white[3];
  double daylight_to_d50[9];
  double paper_white[3];
  double rgb_gamma;
  int rgb_white;
  int rgb_space;
  double xyz_to_rgb_matrix[9];
  double rgb_to_xyz_matrix[9];
  int daylight;
  int measurement_condition;
  int intent;

  // ink limits of the generation (0..255 unless said)
  int ucr_up;
  int ucr_add;
  int max_ink;
  int patch_ink_limit;   // 256 = 100 %
  int c_max;
  int m_max;
  int y_max;
  int c2_max;
  int m2_max;
  int k_max;
  int c2_level;
  int m2_level;
  int multi_max_ink_base;
  int light_step;
  int light_step_neighbour;
  int ipol_weights_complete;

  // tables inside the object
  int16_t ipol_weights[CMM_LIN_ROWS][9];
  cmm_lin_set lin[2];
  int16_t grey_points[CMM_LIN_LEVELS];
  int16_t grey_lin[CMM_LIN_LEVELS];

  // owned tables (null while not allocated)
  cmm_entry *stable[4];
  cmm_entry *cmytable;
  cmm_entry *stable9[9];
  cmm_entry *stable81[81];
  cmm_patchdata *patchdata;
  cmm_entry *patch;
  cmm_entry *profile;
  cmm_entry *grey_profile;
  cmm_lab *kcmy_profile;
  icc *rgb_icc;
  icc *printer_icc;
  icc *printer_icc_abs;

  cmm_entry reference_patches[112];
  cmm_poly_slot polyfit_slot[CMM_POLY_SLOTS];

  // factors of the extra inks
  int bright_cyan_fac;
  int bright_magenta_fac;
  int k2fac;
  int k3fac;
  int k4fac;
  int black_fac;
  int cyan_fac;
  int magenta_fac;
  int yellow_fac;

  const void *limit_table;
  ::matchtable *matchtable;   // the record being converted, owned by the colour tables

  // black replacement
  int multi_profile_switch;
  int multi_profile_switch2;
  int k_replace_all;
  int k_replace_none;
  int kcmy_multi3c;
  int multi_c2_switch;
  int multi_m2_switch;

  // multichannel split
  int ucr_threshold;
  int ucr_span;
  int k_white_base;
  int k_white_add;
  int ink_limit10;
  int c2fac;
  int m2fac;
  int kfac;
  int multi_max_ink;
  int ink_scale;
  int split_flags;

  int multichannel_mode;
  int multi3c_mode;
  int multi3c_k_grey;
  int multi3c_flags;
  int dump_on;
  int cmm_mode;
  int fine_grid;
  int grid_steps;
  int grid_entries;

  // ---- state of the profile generation ---------------------------------------------
  int profile_mode;  // the settings' profile mode in force
  int printer_profile_cmyk;  // a CMYK printer profile was opened (label printers)
};
