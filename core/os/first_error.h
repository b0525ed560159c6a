// The first error entry of the log since it was last cleared: what a program names as
// the cause when a job fails.
#pragma once

#include <cstddef>

void clear_first_error();
// "" when there was none since the last clear_first_error
void get_first_error(char *buffer, size_t size);
