// The block of one printer-utility run, shared between the utility object and the
// driver's control operation. The caller zeroes it before the first step; drivers read
// and fill the words of their maintenance dialogs (values, labels, ranges, ink levels,
// the done flag in word 17, the follow-up code in word 18, the step in word 81).
#pragma once

#include <cstdint>

#define CONTROL_WORDS 82

struct control_request {
  int32_t words[CONTROL_WORDS];
  char progress_pipe[260];
  char output_path[260];
  int32_t mode;
  int32_t evaluate;
  char profile_id[252];
};
