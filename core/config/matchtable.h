// Sizes of the colour-match grids. The colour-match record itself (`matchtable`, with
// its patches and reference lists) is declared with the other records of a print
// access in core/config/access.h.
#pragma once

#include "core/config/access.h"

#define MATCH_GRID_RGB 4913    // 17 x 17 x 17
#define MATCH_GRID_CMYK 14641  // 11 x 11 x 11 x 11
#define MATCH_GREY_STEPS 65
