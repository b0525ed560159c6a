// The colour-match record of a page: the header and buffers that the description reader
// hands out, the colour tables copy and the colour engine fills.
#pragma once

#include <cstdint>

#define MATCH_MAX_CHANNELS 12
#define MATCH_GRID_RGB 4913      // 17 x 17 x 17
#define MATCH_GRID_CMYK 14641    // 11 x 11 x 11 x 11
#define MATCH_GREY_STEPS 65
#define MATCH_MAX_GREY_VALUES 50
#define MATCH_REFERENCES 32
#define MATCH_PROFILE_NAME 260

// One measured patch of the colour-match data.
struct match_patch {
  uint8_t ink[6];          // K, C, M, Y, c2, m2 (0..255)
  uint8_t kind;            // 0 or 1
  uint8_t spare;
  int16_t xyz[9];          // X, Y, Z x 10 under 5000 K, 6500 K, 8000 K
  uint8_t correction[9];   // added to X, Y, Z, same light order
  uint8_t spare2;
};

struct match_reference {
  uint8_t device[6];       // K, C, M, Y, c2, m2
  uint8_t other[6];
  int16_t lab[3];
  int16_t rgb[3];
};

struct match_reference_list {
  uint16_t count;
  match_reference entry[MATCH_REFERENCES];
};

struct matchtable {
  uint16_t kind;           // 0 none, 1 finished table, 2 measured patches, 3/4 linearisation
  uint16_t colour_kind;    // 5 grey only, 6 kind-6 table
  uint16_t numchannels;    // grid channels
  uint16_t type;           // channel format
  uint32_t cmyk_input;
  uint16_t grid_size[3];
  uint8_t level_present[17];
  uint8_t channel_colour[MATCH_MAX_CHANNELS];   // ink number per grid channel
  uint16_t *grid[MATCH_MAX_CHANNELS];           // 4913 or 14641 entries each
  int32_t work;                                 // 1 once a profile was written
  int16_t *preview[3];                          // L*, a*, b* x 100 per grid entry
  uint16_t *grey_data[MATCH_MAX_CHANNELS];      // 65 entries each
  uint16_t channel_max[MATCH_MAX_CHANNELS];     // thousandths
  uint16_t ink_limit;                           // percent, default 300
  uint16_t ink_limit_mode;
  uint16_t multi3c_k_grey;
  uint16_t profile_datafile_version;
  uint32_t cmm_mode;
  uint16_t light_ink_limit;
  uint16_t max_ink;
  uint16_t ucr_up;
  uint16_t ucr_add;
  char printer_profile[MATCH_PROFILE_NAME];
  int16_t dens_min[MATCH_MAX_CHANNELS];
  int16_t dens_max[MATCH_MAX_CHANNELS];
  int32_t lin_mode;
  const void *limit_table;
  int32_t grey_profile_mode;
  int16_t grey_density_count;
  int16_t grey_densities[MATCH_MAX_GREY_VALUES];   // hundredths
  int16_t grey_lvalue_count;
  int16_t grey_lvalues[MATCH_MAX_GREY_VALUES];     // tenths
  uint16_t measured_patch_count;
  const match_patch *measured_patches;
  match_reference_list measured_refs;
  match_reference_list printed_refs;
};
