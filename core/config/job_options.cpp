// The option parser of the job filter.
#include "core/config/job_options.h"

#include <cstring>

#include "core/os/core.h"

// Splits one option text into two local buffers and appends them to the list, item first, because
// the string belongs to that item.
int qvfilter_option_parser::parse_option(const void *, const char *text, ini_class *list) {
  const char *end = text ? strpbrk(text, " (:=") : nullptr;
  if (!text || !*text || !end || !list) {
    g_os->errormessage("qvfilter_class::parse_option: no value given");
    return RES_BAD_DATA;
  }
  char key[256], value[256];
  size_t n = static_cast<size_t>(end - text);
  // Cuts longer keys to 255 bytes, leaving room for the terminator.
  if (n >= sizeof key) n = sizeof key - 1;
  memcpy(key, text, n);
  key[n] = 0;
  const char *v = end;
  while (*v && strchr(" (:=", *v)) ++v;
  size_t m = strcspn(v, "\n\r )/");
  if (m >= sizeof value) m = sizeof value - 1;
  memcpy(value, v, m);
  value[m] = 0;
  int result = list->add_item(key);
  if (result == 0) result = list->add_string(value);
  return result;
}
