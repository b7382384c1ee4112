/* The vector builds of the kernels (ratekernels_vector.h), one entry point
 * per instruction set into which the same code is inlined: each kernel
 * where the benchmark shows it at least 1.2 times as fast as the scalar
 * build at 20 ms buffers (the goal; what it measures is the block
 * kernel-builds of docs/kernels.md), the scalar build's elsewhere.
 * Helpers that stay out of line are baseline code, right on any processor
 * of the target. */
#include "ratekernels_builds.h"
#include "ratekernels_vector.h"

#if TARNWICK_KERNELS_SSE2
void upsample_2x_sse2 (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out)
{
  upsample_2x_vector (history, in, n, out);
}
#endif

#if TARNWICK_KERNELS_AVX2
TARNWICK_TARGET_AVX2 void upsample_2x_avx2 (int32_t history[kHistoryWords],
    const int16_t *in, std::size_t n, int16_t *out)
{
  upsample_2x_vector (history, in, n, out);
}

TARNWICK_TARGET_AVX2 void downsample_2x_avx2 (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out)
{
  downsample_2x_lanes (history, feedback, in, n, out);
}

bool have_avx2 ()
{
  __builtin_cpu_init ();
  return __builtin_cpu_supports ("avx2");
}
#endif

#if TARNWICK_KERNELS_NEON
void upsample_2x_neon (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out)
{
  upsample_2x_vector (history, in, n, out);
}
#endif
