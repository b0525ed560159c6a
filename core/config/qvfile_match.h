// What the description reader keeps for one page's colour data: its copies of the access
// records, the colour-match table, curves and channel information it lends, the user
// profile and the parsed colour-match file that stays between pages.
#pragma once

#include <cstdint>

#include "core/os/os_class.h"
#include "core/config/access.h"

class ini_class;

#define QVFILE_LIN_GAMMA 1
#define QVFILE_LIN_LVALUES 2
#define QVFILE_LIN_DENSITY 3
#define QVFILE_LIN_HVALUES 4

// Linearization data of a profile or of a print mode's curves section.
struct linearization_record {
  int32_t mode;  // QVFILE_LIN_...
  int32_t channel_count;
  uint8_t channel_kinds[ACCESS_MAX_CHANNELS];
  int32_t dtf_count;
  uint8_t dtf_kinds[ACCESS_MAX_CHANNELS];
  int16_t gamma[ACCESS_MAX_CHANNELS];
  int16_t value_count[ACCESS_MAX_CHANNELS];
  int16_t values[ACCESS_MAX_CHANNELS][ACCESS_CURVE_POINTS];
};

struct qvfile_match_state {
  qvfile_match_state();
  ~qvfile_match_state();
  qvfile_match_state(const qvfile_match_state &) = delete;
  qvfile_match_state &operator=(const qvfile_match_state &) = delete;

  ini_class *profile_file;  // the user profile of the page, or null
  ini_class *source;        // where the paper's colour data comes from
  // the parsed colour-match file, kept so that the pages of a job read it once
  ini_class *cache;
  char cache_path[OS_PATH_SIZE];
  int64_t cache_size;
  int64_t cache_mtime;
  uint64_t cache_inode;
  int32_t cache_loads;  // how often a file was parsed (for tests and benchmarks)

  docinfo doc;    // copy after complete_docinfo
  pageinfo page;  // copy after complete_pageinfo
  int32_t doc_valid;
  colormatch_table table;
  colormatch_curves curves;
  channelinfo dither;
  char curve_names[ACCESS_MAX_CHANNELS][4];  // key suffix of each curve channel
};
