// The code tables of the status decoders (shared by every port of the monitor).
#pragma once

#include <atomic>
#include <cstdint>

namespace langwatch {

// A row of a table keyed by number; the table ends with code -1, its unknown text.
struct numeric_row {
  int code;
  std::atomic<const char *> text;
  uint32_t bits;
  const char *builtin = nullptr;  // the built-in text, kept at the first load
};

// A row of a table keyed by text; the table ends with a row without key.
struct keyed_row {
  const char *key;
  std::atomic<const char *> text;
  uint32_t bits;
  int error;  // HP_Reports: 1 "err" (slot 3), 0 "msg" (slot 0)
  const char *builtin = nullptr;
};

extern numeric_row g_epson_status[], g_epson_error[], g_epson_warning[], g_epson_paper[];
extern keyed_row g_hp_reports[], g_canon_djs[], g_canon_dbs[], g_canon_dws[], g_canon_doc[], g_canon_dsc[];

}  // namespace langwatch
