#include "core/drivers/driver_text.h"

#include <cstdio>

void pjl_safe_text(const char *in, char *out, uint32_t size) {
  uint32_t k = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in ? in : ""); *p && k + 1 < size; ++p)
    out[k++] = (*p < 0x20 || *p == 0x7F || *p == '"' || *p == '\\') ? '_' : static_cast<char>(*p);
  if (size) out[k] = 0;
}

void dsc_safe_text(const char *in, char *out, uint32_t size) {
  uint32_t k = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in ? in : ""); *p && k + 1 < size; ++p)
    out[k++] = (*p < 0x20 || *p == 0x7F) ? '_' : static_cast<char>(*p);
  if (size) out[k] = 0;
}

void ps_string_text(const char *in, char *out, uint32_t size) {
  uint32_t k = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in ? in : ""); *p; ++p) {
    char t[5];
    if (*p == '\\' || *p == '(' || *p == ')') snprintf(t, sizeof t, "\\%c", *p);
    else if (*p < 0x20 || *p > 0x7E) snprintf(t, sizeof t, "\\%03o", *p);
    else t[0] = static_cast<char>(*p), t[1] = 0;
    uint32_t n = 0;
    while (t[n]) ++n;
    if (k + n + 1 > size) break;  // never a cut escape
    for (uint32_t i = 0; i < n; ++i) out[k++] = t[i];
  }
  if (size) out[k] = 0;
}
