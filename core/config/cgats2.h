// The readers of CGATS measurement files: keyword lines, a data-format line naming the
// fields, one data row per patch. `cgats2` reads the files that a user imports as profile
// data for a paper (RGB device values with XYZ, Lab or a spectrum) and writes them as a
// profile data file; `cgats` (core/utility/cgats.h) reads what the colour-measurement
// utility measured from a printed chart. Both turn the file into patches with XYZ under
// three illuminants.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "core/os/logfmt.h"


// One measured patch: R, G, B device values (0..255); XYZ as measured (D50), under D65
// and under D80, each times 10 and rounded (a perfect white has Y = 1000).
struct cgats_patch {
  int32_t rgb[3];
  int32_t xyz[3];
  int32_t xyz_d65[3];
  int32_t xyz_d80[3];
};

#define CGATS2_FIELDS 83  // the 47 names of the import's own files and ArgyllCMS's 36 SPEC_ names
#define CGATS2_MAX_TOKENS 100
#define CGATS2_LINE_SIZE 2000
#define CGATS_SPECTRUM_SAMPLES 36  // 380 to 730 nm, 10 nm apart

// The keyword handling that both readers share: versions, counts, the format and data
// sections, tokens and the checks of the counts against the data.
class cgats_file {
 public:
  virtual ~cgats_file();

  void close();
  int get_patch_count() const { return patch_count; }
  const cgats_patch *get_patches() const { return patches; }
  // why the last open refused the file ("" when it did not), for the caller's error
  const char *refusal() const { return refusal_text; }
  // the file had a data format: a measurement file, whether or not it could be used
  int has_data_format() const { return format_seen; }

 protected:
  cgats_file();
  // reads the open file; 0, 1 for profile data of the system, or an error
  int read_file();
  // the role a format token names, -1 none
  virtual int role_of(const char *name) const = 0;
  // the format token of a role (a spectral one written into buffer)
  virtual const char *field_name(int role, char *buffer, size_t size) const = 0;
  int find_role(int roles, const char *name) const;
  virtual int check_format() = 0;
  virtual int make_patch(char **tokens, cgats_patch *patch) = 0;
  // a number of a used field; false (with the error logged) when the text is no number
  bool field_number(char **tokens, int role, double *value);
  int store_xyz(const double *measured, const double *d65, const double *d80, bool in_range, cgats_patch *patch);
  void release_file();
  // a refusal: logged as an error (or a plain line) and kept as the reason, the first one
  void refuse(const char *text, bool as_error = true);
  template <typename... A>
  void refuse_format(bool as_error, const char *format, A... args) {
    char message[CGATS2_LINE_SIZE + 100];
    orv_format(message, sizeof message, format, args...);
    refuse(message, as_error);
  }
  // the patches as a profile data file: the section's ini file with the four texts
  // (name, ink, user, date), the id string unless null, and per patch the seven ink
  // bytes that `inks` gives and the XYZ values
  int write_datafile(const char *path, const char *section, const char *const texts[4], const char *idstring,
                     const std::function<void(int, int *)> &inks) const;

  FILE *file;
  int32_t version;
  int32_t number_of_sets;
  int32_t number_of_fields;
  int32_t patch_count;
  cgats_patch *patches;
  int32_t field_column[CGATS2_FIELDS];      // role to column, -1 missing
  int32_t column_field[CGATS2_MAX_TOKENS];  // column to role, -1 not used
  int32_t line_number;                      // of the line being read, from 1
  int32_t logs_sections;                    // `cgats2` logs counts and format sections
  int32_t detects_profile_data;             // `cgats2` refuses the system's profile data
  int32_t device_percent;                   // ArgyllCMS's files give device values in percent
  double spectral_norm;                     // what a SPEC_ value of full reflectance reads
  int32_t format_seen;
  char refusal_text[CGATS2_LINE_SIZE + 100];

 private:
  int read_format_line(char **tokens, int count);
  int read_data_row(char **tokens, int count);
  int announce_sets(int number);
};

class cgats2 : public cgats_file {
 public:
  cgats2();

  // 0 read; 1 the file is profile data of the system; -5 not found; -4 no memory;
  // -999 measurement data that cannot be used
  int open(const char *path);
  int write_profile_datafile(const char *path);

  // number parser of the reader: optional "-", digits, "." or "," and at most three
  // decimals; anything that is no number reads as 0
  static double parse_number(const char *text);
  // the same syntax, false unless the whole text is such a number
  static bool parse_checked(const char *text, double *value);

 protected:
  int role_of(const char *name) const override;
  const char *field_name(int role, char *buffer, size_t size) const override;
  int check_format() override;
  int make_patch(char **tokens, cgats_patch *patch) override;

 private:
  int32_t have_xyz, have_lab, have_spectral, have_spec;
  double d50_to_d65[9];
  double d50_to_d80[9];
};

// Spectrum of 36 samples (380 to 730 nm, 10 nm apart) to XYZ under daylight of 5000 K
// (illuminant 0), 6500 K (1) or 8000 K (2); a reflectance of 1.0 gives Y of about 1000.
void cgats_integrate(const double *spectrum, int illuminant, double *xyz);
// CIE Lab to XYZ (0..100) for the D50 white.
void cgats_lab_to_xyz(double l, double a, double b, double *xyz);
