/* The vector builds of the kernels (ratekernels_vector.h): once for the
 * target's baseline and, on x86-64, once more for AVX2, which holds twice
 * the lanes. Helpers that stay out of line are baseline code, right on any
 * processor. */
#include "ratekernels_builds.h"
#include "ratekernels_vector.h"

#if TARNWICK_VECTOR_KERNELS

void upsample_2x_portable (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out)
{
  upsample_2x_vector (history, in, n, out);
}

void downsample_2x_portable (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out)
{
  downsample_2x_vector<U4> (history, feedback, in, n, out);
}

#if TARNWICK_KERNELS_AVX2
TARNWICK_TARGET_AVX2 void upsample_2x_avx2 (int32_t history[kHistoryWords],
    const int16_t *in, std::size_t n, int16_t *out)
{
  upsample_2x_vector (history, in, n, out);
}

TARNWICK_TARGET_AVX2 void downsample_2x_avx2 (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out)
{
  downsample_2x_vector<I8> (history, feedback, in, n, out);
}

bool have_avx2 ()
{
  __builtin_cpu_init ();
  return __builtin_cpu_supports ("avx2");
}
#endif

#endif
