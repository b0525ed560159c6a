// Moving dots between the two rows that print an overlap, on a generator the caller keeps:
// a driver that starts its own each page splits the same dots the same way every time.
#pragma once

#include <cstdint>

void shuffle_dots_on(uint32_t *state, int bits, int threshold, int bytes, uint8_t *first, uint8_t *second);
