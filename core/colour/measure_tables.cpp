// The automatic-measurement chart tables and the evaluation chart's reference records.
#include "core/colour/measure_tables.h"

#include <cstddef>
#include <vector>

const eval_reference_record eval_reference[EVAL_REFERENCE_COUNT] = {
#include "core/colour/eval_reference.inc"
};

namespace {

// Every combination of the C, M and Y levels, taken in a stride through the sorted grid
// so that light and dark patches alternate, starting at the grid index `first`; then the
// further whites, of which the last `flag0_whites` carry flag 0.
std::vector<chart_patch_record> build_table(const int *cm_levels, int cm_count, const int *y_levels, int y_count,
                                            int stride, int first, int extra_whites, int flag0_whites) {
  const int grid = cm_count * cm_count * y_count;
  std::vector<chart_patch_record> table;
  table.reserve(static_cast<size_t>(grid + extra_whites));
  for (int i = 0; i < grid; ++i) {
    int index = static_cast<int>((static_cast<int64_t>(i) * stride + first) % grid);
    int c = index / (cm_count * y_count), m = index / y_count % cm_count, y = index % y_count;
    table.push_back({0, cm_levels[c], cm_levels[m], y_levels[y], 0, 0, 1});
  }
  for (int i = 0; i < extra_whites; ++i) table.push_back({0, 0, 0, 0, 0, 0, i >= extra_whites - flag0_whites ? 0 : 1});
  return table;
}

}  // namespace

const chart_patch_record *hpz_patch_table(int wide, int32_t *count) {
  static const int cm450[8] = {0, 53, 93, 129, 162, 194, 225, 255};
  static const int y450[7] = {0, 60, 105, 146, 184, 220, 255};
  static const int levels1014[10] = {0, 43, 76, 105, 133, 159, 184, 208, 232, 255};
  // strides prime to the grid sizes (448 and 1000); the first patches are C 255, M 162,
  // Y 105 and C 43, M 208, Y 159
  static const std::vector<chart_patch_record> small = build_table(cm450, 8, y450, 7, 173, (7 * 8 + 4) * 7 + 2, 2, 1);
  static const std::vector<chart_patch_record> large =
      build_table(levels1014, 10, levels1014, 10, 379, (1 * 10 + 7) * 10 + 5, 14, 9);
  const std::vector<chart_patch_record> &table = wide ? large : small;
  if (count) *count = static_cast<int32_t>(table.size());
  return table.data();
}
