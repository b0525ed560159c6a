// Names of configurations: numeric suffixes, unique names and short names, and the
// normalised form of printer model names for matching attached devices.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config/prefs.h"
#include "core/os/core.h"

// Makes configuration names unique and brings printer model names into one comparable spelling.
// make_unique_name asks the stored configurations whether a name is free and changes it in place
// until it is, with increment_suffix for the long name and a counter at the end for the short one.
// increment_suffix recognises one or two digits behind a dot: "Office.9" becomes "Office.10",
// while "Office" and "Office.a" get ".1" appended. normalize_model_name keeps no state and serves
// the matching of drivers and devices.
void prefs_class::increment_suffix(char *text, int size) {
  if (!text || size < 5) return;
  int length = static_cast<int>(strlen(text));
  int start = -1;
  if (length >= 3 && text[length - 3] == '.') start = length - 3;
  else if (length >= 2 && text[length - 2] == '.') start = length - 2;
  char suffix[16];
  int number = 0;
  bool numeric = false;
  if (start >= 0 && text[start + 1]) {
    numeric = true;
    for (const char *p = text + start + 1; *p; ++p)
      if (*p < '0' || *p > '9') numeric = false;
    if (numeric) number = atoi(text + start + 1);
  }
  if (numeric) {
    snprintf(suffix, sizeof(suffix), ".%d", number + 1);
  } else {
    start = length;
    snprintf(suffix, sizeof(suffix), ".1");
  }
  // the suffix never starts after size - 4, so that it fits
  if (start > size - 4) start = size - 4;
  text[start] = 0;
  size_t used = strlen(text);
  snprintf(text + used, static_cast<size_t>(size) - used, "%s", suffix);
}

int prefs_class::make_unique_name(int item) {
  if (!configs) return 0;
  if (item == QVI_NAME) {
    while (!configs->is_unique_name(config.name, selected)) increment_suffix(config.name, sizeof(config.name));
    return 0;
  }
  if (item != QVI_SHORT) return 0;
  char *name = config.short_name;
  // Each byte outside printable ASCII becomes an underscore of its own, so a two-byte UTF-8 letter
  // leaves two. This comes before the uniqueness test because different texts can become equal by
  // it.
  for (unsigned char *p = reinterpret_cast<unsigned char *>(name); *p; ++p)
    if (*p < '!' || *p > '~' || strchr("'()/:@|", *p)) *p = '_';
  if (configs->is_unique_name(name, selected)) return 0;

  int length = static_cast<int>(strlen(name));
  int digits = length;
  while (digits > 0 && isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  // Digits at the end are counted on from their value: "Lab12" is tried as "Lab13", then "Lab14",
  // and "Lab" as "Lab1".
  long candidate = 1;
  int position = length;
  if (digits < length) {
    candidate = strtol(name + digits, nullptr, 10) + 1;
    position = digits;
  }
  if (position > 125) position = 125;
  for (;; ++candidate) {
    char number[24];
    snprintf(number, sizeof(number), "%ld", candidate);
    // Cutting at the same position in each round replaces the last number tried instead of adding
    // to it.
    name[position] = 0;
    g_support->safe_strcat(name, number, CONFIG_TEXT_SIZE);
    if (configs->is_unique_name(name, selected)) break;
  }
  return 0;
}

void prefs_class::normalize_model_name(char *out, const char *name, int budget) {
  // The first matching prefix wins, so a longer one must stand before its own beginning, as
  // "Epson_WorkForcePro" does before "Epson_WorkForce".
  static const struct {
    const char *prefix;
    const char *written;
  } vendors[] = {{"Canon_PIXMA", "canon"},        {"Canon_MAXIFY", "canon"},      {"Canon_imagePROGRAF", "canon"},
                 {"Canon_SELPHY", "canon"},       {"Canon SELPHY", "canon"},      {"CanonSELPHY", "canon"},
                 {"Epson_EcoTank", "epson"},      {"Epson_WorkForcePro", "epson"}, {"Epson_WorkForce", "epson"},
                 {"Epson_SureColor", "epsonsc"},  {"Epson_SureLab", "epsonsl"},   {"Hewlett-Packard/HP", "hp"},
                 {"Hewlett-PackardHP", "hp"},     {"Hewlett-Packard", "hp"},      {"EPSON/Epson", "epson/"},
                 {"EPSON Epson", "epson"},        {"EPSONEpson", "epson"}};
  if (!out || budget <= 0) return;
  out[0] = 0;
  if (!name) return;
  int n = 0;
  const char *p = name;
  for (auto &v : vendors) {
    size_t length = strlen(v.prefix);
    if (strncasecmp(name, v.prefix, static_cast<unsigned>(length)) != 0) continue;
    size_t written = strlen(v.written);
    if (static_cast<int>(written) >= budget) written = static_cast<size_t>(budget - 1);
    memcpy(out, v.written, written);
    n = static_cast<int>(written);
    budget -= static_cast<int>(strlen(v.written));
    p = name + length;
    break;
  }
  // The budget counts the terminator too, so a further character needs two free bytes.
  while (*p && budget >= 2) {
    char c = *p;
    if (c == ' ' || c == '-' || c == '/' || c == '_') {
      ++p;
      continue;
    }
    if (isdigit(static_cast<unsigned char>(c)) && p[1] == ' ' && isdigit(static_cast<unsigned char>(p[2]))) {
      // A pair of model numbers ends the name with a wildcard digit: "iR 400 500" gives "ir40x".
      out[n++] = 'x';
      break;
    }
    if (c == '(') break;
    if (strncasecmp(p, "series", 6) == 0) break;
    if (strncasecmp(p, "flow", 4) == 0) {
      p += 4;
      continue;
    }
    if (strncasecmp(p, "v1-1", 4) == 0) {
      p += 4;
      continue;
    }
    out[n++] = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    --budget;
    ++p;
  }
  out[n] = 0;
}
