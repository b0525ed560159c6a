/*
 * Interpolates eight channels of a pixel at once by starting at the first corner and adding the
 * weighted difference along each edge to the next. On x86 one kernel handles a pixel per step and
 * the other handles pairs, passing an odd last pixel to the first. The normal entry points share a
 * function pointer set on their first use, while the named entry point bypasses it. Other
 * processors get stubs that compute nothing, so callers must ask for availability before running a
 * job.
 */
#include "core/raster/table_tetra.h"

#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORV_TETRA_X86 1
#endif

#ifdef ORV_TETRA_X86
namespace {

// (w d + 2^15) >> 16 in 16-bit lanes, for w in 0..65535 and |d| < 2^15: the signed high
// half of w' d (w' = w - 2^16 when w >= 2^15), plus d where w was taken as negative, plus
// the carry of the rounding from the low half.
inline __m128i mul_round(__m128i w, __m128i wneg, __m128i d) {
  // For w = 32768 and d = 101 the signed product has high half -51 and low half 32768; adding d
  // and the carry gives 51, the rounded 50.5. The carry is simply the top bit of the low half,
  // since adding 2^15 overflows exactly when it is set.
  const __m128i hi = _mm_mulhi_epi16(w, d), lo = _mm_mullo_epi16(w, d);
  return _mm_add_epi16(_mm_add_epi16(hi, _mm_and_si128(wneg, d)), _mm_srli_epi16(lo, 15));
}

inline __m128i weight(int32_t w) { return _mm_set1_epi16(static_cast<int16_t>(w)); }
// An all-ones mask for weights that the cast in weight() turns negative; both must be given the
// same w.
inline __m128i weight_negative(int32_t w) { return _mm_set1_epi16(w >= 0x8000 ? -1 : 0); }

void tetra_sse2(const uint16_t *grid, const tetra_job *jobs, uint32_t count, int16_t (*out)[TETRA_LANES]) {
  const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(4095);
  for (uint32_t i = 0; i < count; ++i) {
    const tetra_job &j = jobs[i];
    const uint16_t *q = grid + j.base;
    // Each load takes eight values however many channels are in use, and needs no alignment.
    const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
    const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + j.o1));
    const __m128i q2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + j.o2));
    const __m128i q3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + j.o3));
    __m128i v = _mm_add_epi16(q0, mul_round(weight(j.w1), weight_negative(j.w1), _mm_sub_epi16(q1, q0)));
    v = _mm_add_epi16(v, mul_round(weight(j.w2), weight_negative(j.w2), _mm_sub_epi16(q2, q1)));
    v = _mm_add_epi16(v, mul_round(weight(j.w3), weight_negative(j.w3), _mm_sub_epi16(q3, q2)));
    // The three terms are rounded separately, so the sum can leave the 12-bit range slightly at
    // its ends.
    v = _mm_min_epi16(_mm_max_epi16(v, zero), top);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out[i]), v);
  }
}

// Two pixels a step, one in each 128-bit half.
__attribute__((target("avx2"))) inline __m256i corners2(const uint16_t *grid, const tetra_job &a, const tetra_job &b,
                                                        int32_t oa, int32_t ob) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(grid + a.base + oa));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(grid + b.base + ob));
  // Pixel a sits in the low half and b in the high half; step2 orders its weights the same way.
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// The arithmetic of mul_round on both halves, with a separate weight for each pixel.
__attribute__((target("avx2"))) inline __m256i step2(__m256i v, int32_t wa, int32_t wb, __m256i d) {
  const __m256i w = _mm256_setr_m128i(weight(wa), weight(wb));
  const __m256i neg = _mm256_setr_m128i(weight_negative(wa), weight_negative(wb));
  const __m256i hi = _mm256_mulhi_epi16(w, d), lo = _mm256_mullo_epi16(w, d);
  return _mm256_add_epi16(v, _mm256_add_epi16(_mm256_add_epi16(hi, _mm256_and_si256(neg, d)), _mm256_srli_epi16(lo, 15)));
}

// The target attribute lets this compile in a baseline build, so it may only be called after the
// processor check.
__attribute__((target("avx2"))) void tetra_avx2(const uint16_t *grid, const tetra_job *jobs, uint32_t count,
                                                int16_t (*out)[TETRA_LANES]) {
  const __m256i zero = _mm256_setzero_si256(), top = _mm256_set1_epi16(4095);
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const tetra_job &a = jobs[i], &b = jobs[i + 1];
    const __m256i q0 = corners2(grid, a, b, 0, 0), q1 = corners2(grid, a, b, a.o1, b.o1);
    const __m256i q2 = corners2(grid, a, b, a.o2, b.o2), q3 = corners2(grid, a, b, a.o3, b.o3);
    __m256i v = step2(q0, a.w1, b.w1, _mm256_sub_epi16(q1, q0));
    v = step2(v, a.w2, b.w2, _mm256_sub_epi16(q2, q1));
    v = step2(v, a.w3, b.w3, _mm256_sub_epi16(q3, q2));
    v = _mm256_min_epi16(_mm256_max_epi16(v, zero), top);
    // One store fills out[i] and out[i + 1], which lie next to each other.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[i]), v);
  }
  if (i < count) tetra_sse2(grid, jobs + i, count - i, out + i);
}

using kernel = void (*)(const uint16_t *, const tetra_job *, uint32_t, int16_t (*)[TETRA_LANES]);

struct chosen_kernel {
  kernel run;
  const char *name;
  chosen_kernel() {
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    run = avx2 ? tetra_avx2 : tetra_sse2;
    name = avx2 ? "avx2" : "sse2";
  }
};
const chosen_kernel &chosen() {
  // Built on the first call; the language makes this initialisation happen once even with several
  // threads.
  static const chosen_kernel k;
  return k;
}

}  // namespace

bool tetra_available() { return true; }
const char *tetra_kernel_name() { return chosen().name; }
void tetra_run(const uint16_t *grid, const tetra_job *jobs, uint32_t count, int16_t (*out)[TETRA_LANES]) {
  chosen().run(grid, jobs, count, out);
}
bool tetra_run_kernel(const char *name, const uint16_t *grid, const tetra_job *jobs, uint32_t count,
                      int16_t (*out)[TETRA_LANES]) {
  // name must be a terminated string, not null.
  const std::string_view k(name);
  if (k == "sse2") {
    tetra_sse2(grid, jobs, count, out);
    return true;
  }
  // The processor is asked again here, because running AVX2 code without support would raise an
  // illegal instruction.
  if (k == "avx2" && __builtin_cpu_supports("avx2")) {
    tetra_avx2(grid, jobs, count, out);
    return true;
  }
  return false;
}

#else

bool tetra_available() { return false; }
const char *tetra_kernel_name() { return "scalar"; }
// Leaves out untouched.
void tetra_run(const uint16_t *, const tetra_job *, uint32_t, int16_t (*)[TETRA_LANES]) {}
bool tetra_run_kernel(const char *, const uint16_t *, const tetra_job *, uint32_t, int16_t (*)[TETRA_LANES]) { return false; }

#endif
