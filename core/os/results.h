// Result codes of the core: 0 success, negative codes for failures.
#pragma once

enum orv_result {
  RES_OK = 0,
  RES_USER_ABORT = -1,
  RES_TIMEOUT = -2,
  RES_BUSY = -3,
  RES_NO_MEMORY = -4,
  RES_NO_FILE = -5,
  RES_NOT_SUPPORTED = -8,
  RES_WRITE_FAILED = -9,
  RES_END_OF_DATA = -10,
  RES_PIPE_ERROR = -25,
  RES_CANCELLED = -101,
  RES_BAD_DATA = -999,
};
