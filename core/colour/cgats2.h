// The reader of CGATS measurement files that a user imports as profile data for a paper:
// keyword lines, a data-format line naming the fields, one data row per patch. It turns
// the file into patches with RGB device values and XYZ under three illuminants, and
// writes them as a profile data file in ini syntax.
#pragma once

#include <cstdint>
#include <cstdio>

// One measured patch: R, G, B device values (0..255); XYZ as measured (D50), under D65
// and under D80, each times 10 and rounded (a perfect white has Y = 1000).
struct cgats_patch {
  int32_t rgb[3];
  int32_t xyz[3];
  int32_t xyz_d65[3];
  int32_t xyz_d80[3];
};

#define CGATS2_FIELDS 47
#define CGATS2_MAX_TOKENS 100
#define CGATS2_LINE_SIZE 2000

class cgats2 {
 public:
  cgats2();
  ~cgats2();

  // 0 read; 1 the file is profile data of the system; -5 not found; -4 no memory;
  // -999 measurement data that cannot be used
  int open(const char *path);
  // with a profile id: the measurement form (section "HPZP", IDstring = the id)
  int write_profile_datafile(const char *path, const char *profile_id = nullptr);
  void close();

  int get_patch_count() const { return patch_count; }
  const cgats_patch *get_patches() const { return patches; }

  // number parser of the reader: optional "-", digits, "." or "," and at most three
  // decimals; anything that is no number reads as 0
  static double parse_number(const char *text);

 private:
  int read_format_line(char **tokens, int count);
  int read_data_row(char **tokens, int count);
  void release_file();

  FILE *file;
  int32_t version;
  int32_t number_of_sets;
  int32_t number_of_fields;
  int32_t patch_count;
  cgats_patch *patches;
  int32_t field_column[CGATS2_FIELDS];       // role to column, -1 missing
  int32_t column_field[CGATS2_MAX_TOKENS];   // column to role, -1 not used
  int32_t have_xyz, have_lab, have_spectral;
  double d50_to_d65[9];
  double d50_to_d80[9];
};
