// The ink statistics file of a printer: every printed page adds the ink amounts of its
// channels, which the driver plug-in shows as ink counters and resets.
#pragma once

#include <cstdint>

class pdrive;

// What the page's writer adds to the pipeline's ink usage.
struct ink_job {
  const char *number;     // "printer" + number + ".ink"; empty: no file
  const char *user_name;  // the folder of the per-user file
  int32_t no_print;       // counts nothing, rewrites the last page
  int32_t area;           // printed (or page) area, thousandths of a square inch
  int32_t page_area;      // page area, thousandths of a square inch
  int32_t mosaicor;       // the job engine's names of ink types 16 and 17
};

class qvjob {
 public:
  // 0; 1 when the existing file is not an ink statistics file; -4 without memory.
  static int update_ink(pdrive *access, int with_user, const ink_job *job);
};
