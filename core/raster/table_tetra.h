// The tetrahedral step of the 17-step RGB grid for a run of pixels: per pixel the four
// corners of its tetrahedron (offsets into the grid whose points hold their channels side
// by side) and the three weights; eight channels of clamped 12-bit values come out per
// pixel. The kernel (SSE2, or AVX2 where the processor has it) is chosen once at start-up;
// every kernel gives the values of the scalar rule
//   v = q0 + (w1 (q1 - q0) + 2^15) >> 16 + (w2 (q2 - q1) + 2^15) >> 16 + (w3 (q3 - q2) + 2^15) >> 16
// to the bit.
#pragma once

#include <cstdint>

struct tetra_job {
  int32_t base;        // the first corner, in grid values
  int32_t o1, o2, o3;  // the other corners, from the first
  int32_t w1, w2, w3;  // 0..65535
};

#define TETRA_LANES 8  // channels per pixel; the grid holds that many values past its end

// false where no vector kernel is built: the caller keeps its scalar road
bool tetra_available();
// the kernel's name ("avx2", "sse2"), for the log and the benchmark
const char *tetra_kernel_name();
void tetra_run(const uint16_t *grid, const tetra_job *jobs, uint32_t count, int16_t (*out)[TETRA_LANES]);
// the kernels themselves, for tests: false when the kernel is not built or the
// processor lacks it
bool tetra_run_kernel(const char *name, const uint16_t *grid, const tetra_job *jobs, uint32_t count,
                      int16_t (*out)[TETRA_LANES]);
