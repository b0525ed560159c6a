// Small helpers that the reader's source files share.
#pragma once

#include <cstddef>
#include <cstdint>

class ini_class;

namespace qvfile_util {

// 1 when name begins with prefix (any case) over the prefix's full length.
int has_prefix(const char *name, const char *prefix);
// 1 when name is prefix (any case) followed by a decimal number and nothing else.
int numbered(const char *name, const char *prefix, int *number);
// The first or next integer of the current item, like the cursor's own, but a value
// left empty counts as missing: 0, or 1.
int first_value(ini_class *ini, int *value);
int next_value(ini_class *ini, int *value);
// The first integer of an item of the current section; def when the item is absent or
// has no value.
int opt_int(ini_class *ini, const char *item, int def);
// The first parameter of an item of the current section; null when absent or empty.
const char *opt_text(ini_class *ini, const char *item);
// Up to count integers of an item of the current section into values; returns how many
// were there (0 when the item is absent).
int read_ints(ini_class *ini, const char *item, int32_t *values, int count);
// A file name made from a printer or driver name, kept inside its folder: path
// separators, ':' , '|' and control bytes become '_'.
void safe_file_name(char *out, const char *name, size_t size);
// A partial log line with a text, then a line with a second text.
void log_two_lines(const char *first, const char *second);

}  // namespace qvfile_util
