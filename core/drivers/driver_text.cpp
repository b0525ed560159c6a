/*
 * Filters names byte by byte for PJL, DSC and PostScript, measures UTF-8 sequences, and writes a
 * PJL job header. The three filters share one contract: a null input counts as empty, the result
 * is cut to fit the size given, and it is terminated whenever that size is not zero. The header
 * writer passes the job and user names through the PJL filter before it formats them, then appends
 * line after line to the driver's command buffer. No state is kept between calls.
 */
#include "core/drivers/driver_text.h"

#include <cstdio>
#include <cstring>

#include "core/raster/printer_class.h"

void pjl_safe_text(const char *in, char *out, uint32_t size) {
  uint32_t k = 0;
  // The bytes are read as unsigned, so values from 0x80 up do not pass for control codes; k + 1
  // leaves room for the final zero.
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
    // Five bytes hold the longest form, a backslash with three octal digits and the zero: 0xE9
    // becomes \351.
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

int utf8_sequence_length(const unsigned char *s) {
  const unsigned c = s[0];
  const int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || (n == 2 && c < 0xC2) || c > 0xF4) return 0;
  // Stops at the first byte that is no continuation, so a string cut in mid-sequence is not read
  // past its zero.
  for (int i = 1; i < n; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;
  // overlong forms, surrogates and values past U+10FFFF are not characters XML can carry
  if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0) || (c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] >= 0x90))
    return 0;
  return n;
}

void pjl_job_header(printer_class *d, const docinfo &doc, const pageinfo &page, int32_t colour, int32_t contone,
                    int32_t resolution, int32_t economy) {
  char name[160], t[256];
  auto put = [&](const char *s) { d->buffers(s, static_cast<uint32_t>(strlen(s))); };
  // The literal is split after \x1b because E would otherwise be read as a further hex digit.
  put("\x1b" "E\x1b%-12345X@PJL JOB\n");
  pjl_safe_text(doc.job_name, name, sizeof name);
  snprintf(t, sizeof t, "@PJL SET JOBNAME = \"%s\"\n", name), put(t);
  pjl_safe_text(doc.user_name, name, sizeof name);
  snprintf(t, sizeof t, "@PJL SET USERNAME = \"%s\"\n", name), put(t);
  snprintf(t, sizeof t, "@PJL SET COPIES=%d\n", doc.copies), put(t);
  snprintf(t, sizeof t, "@PJL SET RENDERMODE=%s\n", colour ? "COLOR" : "GRAYSCALE"), put(t);
  snprintf(t, sizeof t, "@PJL SET RESOLUTION=%d\n", resolution), put(t);
  snprintf(t, sizeof t, "@PJL SET BITSPERPIXEL=%d\n", contone ? 8 : 1), put(t);
  if (economy) {
    // Value 10 sends OFF, 11 sends ON and level 2, other non-zero values ON alone.
    snprintf(t, sizeof t, "@PJL SET ECONOMODE=%s\n", economy == 10 ? "OFF" : "ON"), put(t);
    if (economy == 11) put("@PJL SET ECONOLEVEL=2\n");
  }
  for (int32_t i = 0; i < ACCESS_SETTINGS; ++i) {
    const int32_t code = page.setting_values[i][0], v = page.setting_values[i][1];
    if (code == 4) {
      put("@PJL SET EDGETOEDGE=YES\n");
      put(page.mode_params[0] == -1  ? "@PJL SET PRINTQUALITY=DRAFT\n"
          : page.mode_params[0] == 1 ? "@PJL SET PRINTQUALITY=BEST\n"
                                     : "@PJL SET PRINTQUALITY=NORMAL\n");
      snprintf(t, sizeof t, "@PJL SET DRYTIME=%d\n", v), put(t);
    } else if (code == 5) {
      snprintf(t, sizeof t, "@PJL SET SATURATION=%d\n", v), put(t);
    } else if (code == 6) {
      snprintf(t, sizeof t, "@PJL SET INKBLEED=%d\n", v), put(t);
    }
  }
}
