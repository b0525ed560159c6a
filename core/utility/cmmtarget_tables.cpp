// The patch tables of the profile targets. Every table is composed from level grids and
// tone scales and then laid out in a fixed order of its own that mixes light and dark
// patches, so that a scanning instrument never meets a long run of similar patches.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/utility/cmmtarget.h"

namespace {

// Seven ints without padding, so profile_table may compare two records with memcmp; a field of
// another size would break that. The field order differs from the argument order of add, where
// flag comes before e1 and e2.
struct rec {
  int k, c, m, y, e1, e2, flag;
};

class builder {
 public:
  std::vector<rec> out;
  void add(int k, int c, int m, int y, int flag, int e1 = 0, int e2 = 0) { out.push_back({k, c, m, y, e1, e2, flag}); }
  // every C, M, Y triple of the levels, filtered
  template <typename F>
  void grid(int k, const std::vector<int> &levels, int flag, F keep) {
    // y runs fastest and c slowest. The order matters beyond this loop, because lightest breaks
    // ties by it and profile_table strides over it.
    for (int c : levels)
      for (int m : levels)
        for (int y : levels)
          if (keep(c, m, y)) add(k, c, m, y, flag);
  }
  void grid(int k, const std::vector<int> &levels, int flag) {
    grid(k, levels, flag, [](int, int, int) { return true; });
  }
  // C alone, M alone, Y alone and C = M = Y at each level
  void scales(const std::vector<int> &levels, int flag) {
    for (int v : levels) add(0, v, 0, 0, flag), add(0, 0, v, 0, flag), add(0, 0, 0, v, flag), add(0, v, v, v, flag);
  }
  void whites(int n, int flag) {
    for (int i = 0; i < n; ++i) add(0, 0, 0, 0, flag);
  }
  // the union of grids: each triple once, in the order first met
  void unique_grid(const std::vector<std::vector<int>> &grids, int flag) {
    // One bit for each of the 2^24 possible triples, about 2 MB, cleared anew for every call.
    // Triples added earlier through grid are therefore not known here.
    std::vector<int> seen(256 * 256 * 256 / 32 + 1, 0);
    for (const auto &levels : grids)
      grid(0, levels, flag, [&](int c, int m, int y) {
        // Packs the triple into 24 bits; keys stay distinct as long as levels lie within 0 to 255.
        // For 16, 32, 48 the key is 1056816, which is bit 16 of word 33025.
        const int key = (c << 16) | (m << 8) | y;
        if (seen[key >> 5] & (1 << (key & 31))) return false;
        seen[key >> 5] |= 1 << (key & 31);
        return true;
      });
  }
};

// n levels give n - 1 overlapping pairs: {0, 16, 32} becomes {0, 16} and {16, 32}. Neighbouring
// pairs share a triple, here 16, 16, 16, so callers pass the result to unique_grid.
std::vector<std::vector<int>> neighbour_pairs(const std::vector<int> &levels) {
  std::vector<std::vector<int>> out;
  for (size_t i = 0; i + 1 < levels.size(); ++i) out.push_back({levels[i], levels[i + 1]});
  return out;
}

// the combinations of K 64 / K 128 of the four-channel table
bool not_full(int c, int m, int y) { return !(c == 255 && m == 255 && y == 255); }
// Besides full C, M and Y this drops the three triples with two values at 255 and one at 160. Of
// the 64 triples of {0, 64, 160, 255}, 60 remain.
bool not_heavy(int c, int m, int y) {
  const int full = (c == 255) + (m == 255) + (y == 255);
  const int mid = (c == 160) + (m == 160) + (y == 160);
  return not_full(c, m, y) && !(full == 2 && mid == 1);
}

// the lightest n of a set of triples: ranked by their sum, ties in grid order
void lightest(builder &b, int k, const std::vector<int> &levels, size_t n, int flag) {
  builder all;
  all.grid(k, levels, flag);
  std::stable_sort(all.out.begin(), all.out.end(),
                   [](const rec &a, const rec &c) { return a.c + a.m + a.y < c.c + c.m + c.y; });
  // std::min keeps resize from padding with all-zero records when n exceeds the grid.
  all.out.resize(std::min(n, all.out.size()));
  b.out.insert(b.out.end(), all.out.begin(), all.out.end());
}

std::vector<rec> compose(char label, int wide) {
  builder b;
  const std::vector<int> steps16 = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};
  switch (label) {
    case 'Z':
      // Wide gives 10 x 10 x 10 + 14 = 1014 patches, narrow 8 x 8 x 7 + 2 = 450, the same counts
      // hpdecm_colormeasure announces to the measurement tool.
      if (wide) {
        b.grid(0, {0, 43, 76, 105, 133, 159, 184, 208, 232, 255}, 1);
        b.whites(5, 1);
        b.whites(9, 0);
      } else {
        const std::vector<int> cm = {0, 53, 93, 129, 162, 194, 225, 255}, ys = {0, 60, 105, 146, 184, 220, 255};
        for (int c : cm)
          for (int m : cm)
            for (int y : ys) b.add(0, c, m, y, 1);
        b.whites(1, 1);
        b.whites(1, 0);
      }
      break;
    case 'C':
      b.grid(0, {0, 32, 64, 160, 255}, 1);
      b.whites(2, 1);
      b.whites(1, 0);
      break;
    case 'H': {
      auto grids = neighbour_pairs({0, 16, 32, 48, 64, 92, 128, 160, 192});
      // The coarse grid goes to the front, so its 216 triples are met first. Of the 57 triples in
      // the eight pairs, 5 are already among them, which makes 268 before the two whites.
      grids.insert(grids.begin(), {0, 32, 64, 128, 192, 255});
      b.unique_grid(grids, 1);
      b.whites(1, 1);
      b.whites(1, 0);
      break;
    }
    case '3':
      b.grid(0, {0, 32, 64, 96, 128, 192, 224, 255}, 0);
      b.scales({16, 48, 80, 112, 144, 160, 176, 208, 240}, 0);
      b.whites(24, 0);
      break;
    case 'I': {
      std::vector<std::vector<int>> grids = {{0, 8, 16, 24, 32}};
      // Windows of four neighbouring levels follow the neutral axis, from {0, 16, 32, 48} to {208,
      // 224, 240, 255}. The 17 levels give 14 windows.
      for (size_t i = 0; i + 3 < steps16.size(); ++i) grids.push_back({steps16.begin() + i, steps16.begin() + i + 4});
      grids.push_back({0, 64, 128, 192, 255});
      b.unique_grid(grids, 1);
      b.whites(16, 1);
      b.whites(1, 0);
      break;
    }
    case 'G': {
      auto grids = neighbour_pairs({0, 9, 18, 36, 55, 73, 91, 109, 128, 146, 164, 182, 200, 219, 237, 255});
      grids.insert(grids.begin(), {0, 9, 18});
      grids.insert(grids.begin(), {0, 36, 73, 109, 146, 182, 219, 255});
      b.unique_grid(grids, 1);
      // Added outside unique_grid, so triples such as 0, 0, 0 occur a second time, now with flag
      // 0.
      b.grid(0, {0, 51, 102, 153, 204, 255}, 0);
      b.whites(2, 1);
      break;
    }
    case '4':
      b.grid(0, {0, 32, 64, 96, 160, 224, 255}, 0);
      b.scales({16, 48, 80, 112, 128, 144, 176, 192, 208, 240}, 0);
      for (int k : {16, 32, 48, 80, 96, 112, 144, 160, 176, 208, 224, 240}) b.add(k, 0, 0, 0, 0);
      b.grid(64, {0, 64, 160, 255}, 0, not_full);
      b.grid(128, {0, 64, 160, 255}, 0, not_heavy);
      b.grid(192, {0, 64, 160, 255}, 0, not_heavy);
      b.grid(255, {0, 64, 160}, 0);
      b.whites(19, 0);
      break;
    case '8':
      b.grid(0, {0, 32, 64, 128, 192, 255}, 1, [](int c, int m, int y) {
        // Of the eight corner triples made of 0 and 255, only white passes. The flag 0 grid
        // further down brings in all eight.
        const bool extremes = (c == 0 || c == 255) && (m == 0 || m == 255) && (y == 0 || y == 255);
        return !extremes || (c + m + y == 0);
      });
      b.grid(32, {0, 32, 64, 160, 255}, 1, not_full);
      b.grid(64, {0, 64, 160, 255}, 1, not_full);
      b.grid(160, {0, 64, 160, 255}, 1, not_heavy);
      b.grid(255, {0, 64, 160}, 1, [](int c, int m, int y) { return c + m + y > 0; });
      b.whites(7, 1);
      b.grid(0, {0, 64, 160, 255}, 0);
      b.scales({32, 96, 128, 192, 224}, 0);
      for (int k : {32, 96, 128, 192, 224}) b.add(k, 0, 0, 0, 0);
      b.grid(64, {0, 64, 160, 255}, 0, not_full);
      b.grid(160, {0, 64, 160, 255}, 0, not_heavy);
      b.grid(255, {0, 64, 160}, 0);
      break;
    case '6': {
      lightest(b, 0, {0, 64, 128, 192, 255}, 93, 0);
      b.scales({16, 32, 48, 80, 96, 112, 144, 160, 176, 208, 224, 240}, 0);
      // light inks: the patch that starts the table, then the lightest of the others
      b.add(0, 0, 128, 192, 0, 0, 255);
      // Candidates are 16 levels x 3 ways x 25 pairs of m and y, where the way selects e1 alone,
      // e2 alone or both at the same level. The starting patch is already in the table and is
      // skipped, which leaves 1199; the 455 with the smallest sums stay.
      std::vector<rec> light;
      const int ls[] = {16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};
      const int five[] = {0, 64, 128, 192, 255};
      for (int l : ls)
        for (int which = 0; which < 3; ++which)
          for (int m : five)
            for (int y : five) {
              const int e1 = which != 1 ? l : 0, e2 = which != 0 ? l : 0;
              if (e1 == 0 && e2 == 255 && m == 128 && y == 192) continue;
              light.push_back({0, 0, m, y, e1, e2, 0});
            }
      std::stable_sort(light.begin(), light.end(), [](const rec &a, const rec &c) {
        return a.m + a.y + a.e1 + a.e2 < c.m + c.y + c.e1 + c.e2;
      });
      light.resize(455);
      b.out.insert(b.out.end(), light.begin(), light.end());
      for (int k : {16, 32, 48, 80, 96, 112, 144, 160, 176, 208, 224, 240}) b.add(k, 0, 0, 0, 0);
      lightest(b, 64, {0, 64, 128, 255}, 49, 0);
      lightest(b, 128, {0, 128, 255}, 26, 0);
      lightest(b, 192, {0, 128, 255}, 23, 0);
      lightest(b, 255, {0, 64, 192}, 21, 0);
      break;
    }
    default: break;
  }
  return b.out;
}

// the first patch of a table, where the layout names one
bool first_patch(char label, int wide, rec *r) {
  // Such a record must equal a composed one in every field, flag included. If a change of levels
  // removes it from the table, the search in profile_table finds nothing and the order stays as it
  // is.
  switch (label) {
    case '4': *r = {0, 32, 224, 224, 0, 0, 0}; return true;
    case '6': *r = {0, 0, 128, 192, 0, 255, 0}; return true;
    case 'Z': *r = wide ? rec{0, 43, 208, 159, 0, 0, 1} : rec{0, 255, 162, 105, 0, 0, 1}; return true;
    default: return false;
  }
}

}  // namespace

// Returns the full table length even when size is smaller and writes at most size entries, so a
// caller can detect a short buffer. An unknown label gives 0 and leaves out untouched.
int cmmtarget::profile_table(char label, int wide, cmmtarget_patch *out, int size) {
  std::vector<rec> t = compose(label, wide);
  // a fixed interleaving: stepping through the table by a stride prime to its length
  const size_t n = t.size();
  if (!n) return 0;
  // With a stride that shares no factor with n, i * stride % n reaches each index exactly once.
  // For n = 450 the search starts at 232, rejects it for the common factor 2 and takes 233, so the
  // order begins t[0], t[233], t[16].
  size_t stride = n / 2 + 7;
  while (std::gcd(stride, n) != 1) ++stride;
  std::vector<rec> mixed(n);
  for (size_t i = 0; i < n; ++i) mixed[i] = t[(i * stride) % n];
  rec first;
  if (first_patch(label, wide, &first))
    for (size_t i = 0; i < n; ++i)
      if (memcmp(&mixed[i], &first, sizeof first) == 0) {
        std::swap(mixed[0], mixed[i]);
        break;
      }
  const int count = static_cast<int>(n);
  for (int i = 0; i < count && i < size; ++i) {
    const rec &r = mixed[static_cast<size_t>(i)];
    cmmtarget_patch &p = out[i];
    memset(&p, 0, sizeof p);
    p.v[0] = static_cast<int16_t>(r.k), p.v[1] = static_cast<int16_t>(r.c), p.v[2] = static_cast<int16_t>(r.m);
    p.v[3] = static_cast<int16_t>(r.y), p.v[4] = static_cast<int16_t>(r.e1), p.v[5] = static_cast<int16_t>(r.e2);
    p.v[6] = static_cast<int16_t>(r.flag);
  }
  return count;
}
