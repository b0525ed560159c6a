// The colour-engine block of the colour parameters, the settings of one grid
// generation; the colour tables of a print access carry it in their colour parameters.
#pragma once

#include <cstdint>

#include "core/config/access.h"

struct profile_settings {
  int16_t profile_mode;  // 2 patch-based passes, else model-based
  int32_t gamut;         // sliders -50..50
  int32_t shadow;
  int32_t limit_y;
  int32_t limit_m;
  int32_t limit_c;
  int32_t limit_k;
  int32_t limit_cmy;
  int32_t limit_c2;
  int32_t limit_m2;
  int32_t measurement_condition;  // 0-2
  int32_t ucr;
  int32_t tac;
  int32_t colorspace;  // RGB working space 0-8
  int32_t cmykspace;
  int32_t intent;  // 0-7; 5 colorimetric-absolute
  int32_t grey_a;
  int32_t grey_b;
  int32_t daylight;
  int16_t own_rgb_profile;
  char rgb_profile[ACCESS_PATH_SIZE];
  int16_t coarse_grid;
};
