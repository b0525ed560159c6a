// The colour-measurement utility's reader of CGATS files: what was measured from a
// printed chart, read back against the chart printer's table, written as the
// automatic-measurement profile data file or as the accuracy report.
#pragma once

#include <cstdint>

#include "core/config/cgats2.h"

// One patch of the chart that a `cgats` measurement was made from, as the chart printer
// printed it: inks 0..255 and the separation's patch flag.
struct chart_patch_record {
  int32_t k, c, m, y, extra1, extra2, flag;
};

#define CGATS_FIELDS 27

class prefs_class;

class cgats : public cgats_file {
 public:
  cgats();
  ~cgats() override;
  cgats(const cgats &) = delete;
  cgats &operator=(const cgats &) = delete;

  // 0 read; -5 not found; -4 no memory; -999 measurement data that cannot be used
  int open(const char *path);
  // the automatic-measurement profile data file: inks of the chart table, measured XYZ
  int write_hpzp_datafile(const char *path, const char *idstring);
  // the XHTML accuracy report of a measured evaluation chart
  int write_accuracy_report(const char *path, prefs_class *prefs);

  // the chart table the measured chart was printed from (after a successful open): the
  // chart printer's automatic-measurement table, patch i being the chart's patch i
  const chart_patch_record *get_chart_table() const { return chart_table; }
  int get_chart_table_size() const { return chart_table_size; }

  // D50 XYZ (0..100) to sRGB 0..255 with the given gamma
  static void xyz_to_srgb(double x, double y, double z, double gamma, double *rgb);

 protected:
  int role_of(const char *name) const override;
  const char *field_name(int role, char *buffer, size_t size) const override;
  int check_format() override;
  int make_patch(char **tokens, cgats_patch *patch) override;

 private:
  int load_chart_table(int wide);

  chart_patch_record *chart_table;
  int32_t chart_table_size;
};
