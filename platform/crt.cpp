#include "platform/win32.h"

static thread_local uint32_t g_rand_state = 1;

int win_rand(void) {
  g_rand_state = g_rand_state * 214013u + 2531011u;
  return static_cast<int>((g_rand_state >> 16) & 0x7FFF);
}

void win_srand(unsigned seed) { g_rand_state = seed; }
