// Tables shared by the charts that are measured and the readers of their measurements:
// the patch tables of the automatic-measurement profile chart and the reference records of
// the evaluation chart.
#pragma once

#include <cstdint>

// One patch of a profile chart table: inks 0..255 and the separation's patch flag.
struct chart_patch_record {
  int32_t k, c, m, y, extra1, extra2, flag;
};

// The automatic-measurement tables, in print order: 450 patches, or 1014 for wide pages.
const chart_patch_record *hpz_patch_table(int wide, int32_t *count);

// One record of the evaluation chart: inks in percent, the reference Lab of the printing
// condition "ISO Coated v2 (ECI)" and the kind (0 ordinary, 1 primary, 2 paper white,
// 3 grey balance, 4 not evaluated).
struct eval_reference_record {
  const char *name;
  int32_t c, m, y, k;
  double l, a, b;
  int32_t kind;
};

#define EVAL_REFERENCE_COUNT 334
extern const eval_reference_record eval_reference[EVAL_REFERENCE_COUNT];
