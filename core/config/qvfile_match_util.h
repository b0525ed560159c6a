// Small helpers of the colour-match, profile and completion readers.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/os/ini.h"

namespace qvmatch {

// ink codes
enum {
  INK_RED = 0,
  INK_GREEN = 1,
  INK_BLUE = 2,
  INK_WHITE = 3,
  INK_BLACK = 4,
  INK_CYAN = 5,
  INK_MAGENTA = 6,
  INK_YELLOW = 7,
  INK_LCYAN = 8,
  INK_LMAGENTA = 9,
  INK_LYELLOW = 10,
  INK_GREY = 11,
  INK_LGREY = 12,
  INK_LLGREY = 13,
  INK_ORANGE = 14,
  INK_OPTIMIZER = 16,
  INK_LBLUE = 17,
  INK_PHOTOBLACK = 18,
  INK_MATTEBLACK = 19,
  INK_COUNT = 20
};

// The ink of a Channels entry: the first letter in any case, a second character '2',
// '3' or '4' where the letter has such a variant; -1 for anything else.
inline int entry_ink(const char *entry) {
  if (!entry || !entry[0]) return -1;
  int c = tolower(static_cast<unsigned char>(entry[0]));
  char v = entry[1];
  if (v && entry[2]) return -1;
  switch (c) {
    case 'r': return v ? -1 : INK_RED;
    case 'g': return v ? -1 : INK_GREEN;
    case 'b': return !v ? INK_BLUE : v == '2' ? INK_LBLUE : -1;
    case 'v': return v ? -1 : INK_BLUE;  // the blue of the ten-channel violet set
    case 'w': return v ? -1 : INK_WHITE;
    case 'k':
      if (!v) return INK_BLACK;
      return v == '2' ? INK_GREY : v == '3' ? INK_LGREY : v == '4' ? INK_LLGREY : -1;
    case 'c': return !v ? INK_CYAN : v == '2' ? INK_LCYAN : -1;
    case 'm': return !v ? INK_MAGENTA : v == '2' ? INK_LMAGENTA : -1;
    case 'y': return !v ? INK_YELLOW : v == '2' ? INK_LYELLOW : -1;
    case 'o': return v ? -1 : INK_ORANGE;
    case 'x': return v ? -1 : INK_OPTIMIZER;
    default: return -1;
  }
}

// The ink of a name of Dtf_Channels or Channel_Rename: the entries, k1 photo black, k0
// matte black; any other name stands for white.
inline int name_ink(const char *name) {
  if (name && (name[0] == 'k' || name[0] == 'K') && name[2] == 0) {
    if (name[1] == '1') return INK_PHOTOBLACK;
    if (name[1] == '0') return INK_MATTEBLACK;
  }
  int ink = entry_ink(name);
  if (name && (name[0] == 'v' || name[0] == 'V')) ink = -1;
  return ink < 0 ? INK_WHITE : ink;
}

// The key suffix of an ink.
inline const char *ink_name(int ink) {
  static const char *const names[INK_COUNT] = {"r",  "g",  "b",  "w",  "k",  "c",  "m", "y",  "c2", "m2",
                                               "y2", "k2", "k3", "k4", "o",  "e",  "x", "b2", "k1", "k0"};
  return ink >= 0 && ink < INK_COUNT ? names[ink] : "";
}

inline int is_light_ink(int ink) {
  return ink == INK_GREY || ink == INK_LGREY || ink == INK_LLGREY || ink == INK_LCYAN || ink == INK_LMAGENTA ||
         ink == INK_LYELLOW || ink == INK_LBLUE;
}

// The first integer of an item of the current section; def when absent or empty.
inline int opt_int(ini_class *ini, const char *item, int def) {
  int value = def;
  if (ini->find_item(item) != 0) return def;
  if (ini->first_int(&value) != 0) return def;
  return value;
}

// The first value of an item; null when the item is absent or has no value.
inline const char *opt_text(ini_class *ini, const char *item) {
  if (ini->find_item(item) != 0) return nullptr;
  return ini->first_param();
}

// Up to count integers of an item into values; how many were there (0 when absent).
inline int read_ints(ini_class *ini, const char *item, int32_t *values, int count) {
  if (ini->find_item(item) != 0) return 0;
  int v = 0;
  if (ini->first_int(&v) != 0) return 0;
  int got = 0;
  while (got < count) {
    values[got++] = v;
    if (ini->next_int(&v) != 0) break;
  }
  return got;
}

// The number of values of the current item.
inline int param_count(ini_class *ini) {
  int n = 0;
  for (const char *p = ini->first_param(); p; p = ini->next_param()) ++n;
  return n;
}

}  // namespace qvmatch
