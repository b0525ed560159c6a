// Ink limits: patches cut to the page's total ink, the light-ink steps between grid
// neighbours, the box smoothing of the model table and the profile, and the holes of
// the fine model table.
#include <cstring>
#include <initializer_list>

#include "core/colour/cmm.h"
#include "core/os/core.h"

namespace {

// Keeps ink amounts within bounds and evens out the model tables. A patch over the limit is either
// cut in place or keeps its recipe and gets an adjusted colour through interpolate_patches;
// limit_entry_ink does the cutting in both cases. The table routines work on flattened grids whose
// last axis runs fastest: one averages nodes with their neighbours, the other fills invalid nodes
// from valid ones. Both keep sources and results apart, by a work copy or by the valid flag, so
// the sweep order does not affect the result.
int ink_sum6(const cmm_entry &e) {
  return e.ink[CMM_K] + e.ink[CMM_C] + e.ink[CMM_M] + e.ink[CMM_Y] + e.ink[CMM_C2] + e.ink[CMM_M2];
}

// one step of the step mode: 255 becomes 224, 32 and more lose 32, less stays
bool step_down(int32_t &v) {
  // 255 lies off the multiples of 32, so its first step is 31; after that the value walks 224, 192
  // and so on down to 0.
  if (v == 255) {
    v = 224;
    return true;
  }
  if (v >= 32) {
    v -= 32;
    return true;
  }
  return false;
}

}  // namespace

// Returns 1 if the recipe was over the limit and had to be cut, 0 if it was left alone. Limits
// below 512 count as 512.
int cmm_class::limit_entry_ink(cmm_entry *e, int limit, int mode) {
  if (limit < 512) limit = 512;
  int s = ink_sum6(*e);
  if (s <= limit) return 0;
  if (mode == 1) {
    // The slots that ink_sum6 leaves out are scaled too. Division rounds down, so rounding cannot
    // push the sum over the limit: with 800 of ink and a limit of 600, 255 becomes 191.
    for (auto &v : e->ink) v = static_cast<int32_t>(static_cast<int64_t>(limit) * v / s);
    return 1;
  }
  while (s > limit) {
    bool any = false;
    for (int slot : {CMM_Y, CMM_C, CMM_M}) {
      // Checking before every single step stops the cut as soon as the sum fits: C, M and Y at 255
      // with a limit of 512 end at C 160, M 192, Y 160.
      if (s <= limit) break;
      if (step_down(e->ink[slot])) any = true;
      s = ink_sum6(*e);
    }
    if (!any) break;  // K and the light inks alone stay over the limit
  }
  return 1;
}

int cmm_class::limit_patches(int limit, int mode) {
  if (!patch) return 0;
  if (mode == 0) {
    for (int p = 0; p < patch_count; ++p) limit_entry_ink(&patch[p], limit, 0);
    return 0;
  }
  if (patch_count <= 0) return 0;
  auto *colours = static_cast<int32_t *>(
      g_support->newmem(static_cast<uint32_t>(patch_count * 4 * sizeof(int32_t)), "cmm::limit_patches(colours)"));
  if (!colours) return -4;
  for (int p = 0; p < patch_count; ++p) {
    // The cut is made on a copy because the patch keeps its recipe here, and interpolate_patches
    // overwrites both ink and colour of its argument.
    cmm_entry copy = patch[p];
    int32_t *c = &colours[p * 4];
    c[3] = limit_entry_ink(&copy, limit, mode);
    if (!c[3]) continue;
    interpolate_patches(&copy, 0, 0);
    // Mirrors the interpolated colour about the patch's own: 400 in the patch and 460 at the
    // limited recipe give 340.
    for (int i = 0; i < 3; ++i) c[i] = 2 * patch[p].colour[i] - copy.colour[i];
  }
  // Colours are stored in a second pass because the interpolations above must all read the
  // unadjusted patches.
  for (int p = 0; p < patch_count; ++p) {
    const int32_t *c = &colours[p * 4];
    if (c[3]) memcpy(patch[p].colour, c, sizeof patch[p].colour);
  }
  g_support->memfree(colours);
  return 0;
}

void cmm_class::limit_light_step(int node, int neighbour) {
  if (!profile || node < 0 || neighbour < 0 || node >= MAX_PROFILE_SIZE || neighbour >= MAX_PROFILE_SIZE) return;
  const cmm_entry &e = profile[node];
  cmm_entry &n = profile[neighbour];
  const int s = light_step_neighbour;
  // Acts where the neighbour's dark ink is full: its light ink must then lie at least s below this
  // node's, but not under 0. With s = 20 and 100 here, a neighbour at 90 drops to 80.
  if (n.ink[CMM_C2] + s > e.ink[CMM_C2] && n.ink[CMM_C] == 255) n.ink[CMM_C2] = e.ink[CMM_C2] - s > 0 ? e.ink[CMM_C2] - s : 0;
  if (n.ink[CMM_M2] + s > e.ink[CMM_M2] && n.ink[CMM_M] == 255) n.ink[CMM_M2] = e.ink[CMM_M2] - s > 0 ? e.ink[CMM_M2] - s : 0;
}

int cmm_class::smooth_profile(cmm_entry *table, int steps, int dimensions, int half_width) {
  if (matchtable && matchtable->grey_profile_mode) return 0;
  if (dimensions != 3 && dimensions != 4) return -999;
  if (!table || steps < 1) return -999;
  const int n4 = dimensions == 4 ? steps : 1;
  const int total = n4 * steps * steps * steps;
  auto *temp = static_cast<cmm_entry *>(
      g_support->newmem(static_cast<uint32_t>(total * sizeof(cmm_entry)), "cmm::smooth_profile(temp)"));
  if (!temp) return -4;
  // The window shrinks equally on both sides near an edge, so averages stay centred. With 9 steps
  // and half width 2, positions 0, 1 and 2 get 0, 1 and 2. A node on a face is still averaged
  // along its other axes.
  auto window = [&](int p, int len) {
    int h = half_width;
    if (p < h) h = p;
    if (len - 1 - p < h) h = len - 1 - p;
    return h < 0 ? 0 : h;
  };
  const int s2 = steps * steps, s3 = s2 * steps;
  for (int a = 0; a < n4; ++a) {
    const int ha = dimensions == 4 ? window(a, steps) : 0;
    for (int x = 0; x < steps; ++x) {
      const int hx = window(x, steps);
      for (int y = 0; y < steps; ++y) {
        const int hy = window(y, steps);
        for (int z = 0; z < steps; ++z) {
          const int hz = window(z, steps);
          int64_t sum[15] = {0};
          int count = 0;
          for (int da = -ha; da <= ha; ++da)
            for (int dx = -hx; dx <= hx; ++dx)
              for (int dy = -hy; dy <= hy; ++dy)
                for (int dz = -hz; dz <= hz; ++dz) {
                  const cmm_entry &s = table[(a + da) * s3 + (x + dx) * s2 + (y + dy) * steps + (z + dz)];
                  for (int i = 0; i < 9; ++i) sum[i] += s.ink[i];
                  for (int i = 0; i < 3; ++i) sum[9 + i] += s.colour[i], sum[12 + i] += s.extra[i];
                  ++count;
                }
          const int at = a * s3 + x * s2 + y * steps + z;
          cmm_entry &d = temp[at];
          // Copying the whole entry first carries over the fields that are not averaged, such as
          // valid.
          d = table[at];
          for (int i = 0; i < 9; ++i) d.ink[i] = static_cast<int32_t>(sum[i] / count);
          for (int i = 0; i < 3; ++i) {
            d.colour[i] = static_cast<int32_t>(sum[9 + i] / count);
            d.extra[i] = static_cast<int32_t>(sum[12 + i] / count);
          }
        }
      }
    }
  }
  memcpy(static_cast<void *>(table), temp, total * sizeof(cmm_entry));
  g_support->memfree(temp);
  return 0;
}

int cmm_class::fill_cmytable_holes(cmm_entry *table, int steps) {
  if (!table || steps < 1) return 0;
  const int s2 = steps * steps;
  for (int x = 0; x < steps; ++x)
    for (int y = 0; y < steps; ++y)
      for (int z = 0; z < steps; ++z) {
        cmm_entry &e = table[x * s2 + y * steps + z];
        // Only the colours of a hole are rebuilt; its ink stays. A grid corner has no neighbours
        // in its window, so a hole there gets colour 0.
        if (e.valid) continue;
        int64_t sum[6] = {0};
        int count = 0;
        // half-width 1, shrinking to 0 on the faces of the grid
        auto lo = [steps](int p) { return p > 0 && p < steps - 1 ? p - 1 : p; };
        auto hi = [steps](int p) { return p > 0 && p < steps - 1 ? p + 1 : p; };
        for (int i = lo(x); i <= hi(x); ++i)
          for (int j = lo(y); j <= hi(y); ++j)
            for (int k = lo(z); k <= hi(z); ++k) {
              const cmm_entry &s = table[i * s2 + j * steps + k];
              // entries filled in this sweep are not valid yet and take no part
              if (!s.valid) continue;
              for (int c = 0; c < 3; ++c) sum[c] += s.colour[c], sum[3 + c] += s.extra[c];
              ++count;
            }
        for (int c = 0; c < 3; ++c) {
          e.colour[c] = count ? static_cast<int32_t>(sum[c] / count) : 0;
          e.extra[c] = count ? static_cast<int32_t>(sum[3 + c] / count) : 0;
        }
      }
  const int total = s2 * steps;
  for (int i = 0; i < total; ++i) {
    cmm_entry &e = table[i];
    // A hole that found no valid neighbour has colour 0, 0, 0 and so stays invalid.
    if (e.colour[0] || e.colour[1] || e.colour[2]) e.valid = 1;
  }
  return 0;
}
