// The ICC export of a printer setting: a printer-class RGB profile computed from the
// page colour tables that the colour engine builds for the setting (or the stored
// measured profile of a user paper), with the private tag that names the setting.
#pragma once

#include <cstdint>

#include "core/os/os_class.h"

class prefs_class;
class icc;
class cmm_class;

// a copy of a page's preview table: g x g x g entries of L, a, b (x 100), entry n-1-k
// for grid index k (R slowest)
struct writeicc_table {
  int32_t grid;
  int32_t entries;
  int16_t *lab[3];
};

class writeicc {
 public:
  writeicc();
  ~writeicc();
  writeicc(const writeicc &) = delete;
  writeicc &operator=(const writeicc &) = delete;

  int open(prefs_class *configuration, const char *data_file);
  void close();
  int write_icc_file(const char *output_path);
  writeicc_table *write_icc_profile(int working_space, int intent);
  static void free_table(writeicc_table *table);
  int write_kalm_tag_ovprofile(char *path);

 private:
  int write_internal_profile(char *path);
  int read_payload(const char *path, char **buffer, int *length);

  prefs_class *configuration;
  const char *data_file;
  icc *writer;
  cmm_class *engine;
};
