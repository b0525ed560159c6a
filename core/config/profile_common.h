// Small ini helpers shared by the profile management and the profile data import.
#pragma once

#include "core/os/ini.h"

namespace profile_ini {

// appends a section behind the last one and makes it current
int append_section(ini_class *ini, const char *name);
// appends an item behind the last item of the current section
int append_item(ini_class *ini, const char *name);
int put_text(ini_class *ini, const char *name, const char *text);
int put_int(ini_class *ini, const char *name, int value);
// removes every item of the current section for which the test is true
void remove_items(ini_class *ini, int (*test)(const char *name, void *context), void *context);
// the number of values of the item in the current section, 0 when it is missing
int value_count(ini_class *ini, const char *name);
// 1 when the file exists (whether or not it can be read)
int file_exists(const char *path);
// Without administrator rights the shared profile files are not ours to write: the
// background service writes them on request. Logs the refusal of the operation and
// gives -8 in user mode, else 0.
int refused_in_user_mode(const char *operation);

}  // namespace profile_ini
