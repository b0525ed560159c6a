// The conversion tables of the last generations, so that the pages of a job that share
// a colour-match table and colour settings build their table once. The key is the
// whole input of a generation as it reads it (the record's header fields, its measured
// patches, the settings and the contents of the profile and measurement files it
// opens); the value is everything the generation writes into the record.
#pragma once

#include <cstdint>

#include "core/colour/cmm.h"

#define CMM_CACHE_SLOTS 4

class cmm_profile_cache {
 public:
  cmm_profile_cache();
  ~cmm_profile_cache();
  cmm_profile_cache(const cmm_profile_cache &) = delete;
  cmm_profile_cache &operator=(const cmm_profile_cache &) = delete;

  // Fills the record's tables as cmm_class::generate_memory_profiles does, from the
  // cache when the same input was generated before; the result of the generation.
  int generate(::matchtable &table, profile_settings &settings);
  void clear();
  int hits;         // generations answered from the cache
  int generations;  // generations run

 private:
  struct slot {
    uint8_t *key;  // the input bytes
    uint32_t key_size;
    uint16_t *planes;  // the grid buffers, then the three preview buffers
    uint32_t grid;     // entries per buffer
    uint16_t grey_data[ACCESS_MAX_CHANNELS][65];
    reference_list measured_refs;
    reference_list printed_refs;
    int32_t work;
    uint16_t profile_mode;
    uint32_t used;  // age for the replacement
  };
  static uint8_t *make_key(const ::matchtable &table, const profile_settings &settings, uint32_t *size);
  static void free_slot(slot &s);
  slot slots[CMM_CACHE_SLOTS];
  uint32_t clock;
};

// The generator of the colour tables: a process-wide cache behind the colour tables'
// engine call. The print access installs it after the core's start-up (the generation
// through the cache; null without memory). The cache and its tables stay until the
// process ends, over the core's shut-down and a start-up again: its key holds the contents
// of every file a generation reads, so a table of before is only taken for the same input.
typedef int (*cmm_profile_generator)(::matchtable *table, profile_settings *settings);
cmm_profile_generator cmm_install_profile_generator();
