/* The cold builds of kernel_cold_builds.h, from the same code as the
 * plugin's vector builds and with the kernels' compiler options. */
#include "kernel_cold_builds.h"

#include "ratekernels_vector.h"

namespace {

#if TARNWICK_KERNELS_AVX2
TARNWICK_TARGET_AVX2 void downsample_2x_avx2_cold (
    int32_t history[kHistoryWords], int32_t *feedback, const int16_t *in,
    std::size_t n, int16_t *out)
{
  // The last argument is the warm-up length: 0 here, kDecimatorWarmUp in lanes_recomputed_avx2.
  downsample_2x_lanes (history, feedback, in, n, out, 0);
}

TARNWICK_TARGET_AVX2 long lanes_recomputed_avx2 (const int16_t *in,
    std::size_t n, int16_t *out)
{
  int32_t history[kHistoryWords] = {};
  int32_t feedback = 0;
  // Seeds the three words the decimator uses, at its scale of 16 (a first sample of 100 gives
  // 1600). This reads in[0] whatever n is, so in must hold at least one sample.
  history[0] = history[1] = history[2] = 16 * in[0];
  std::size_t recomputed = 0;
  downsample_2x_lanes (history, &feedback, in, n, out, kDecimatorWarmUp,
      &recomputed);
  return static_cast<long> (recomputed);
}
#endif

}  // namespace

std::vector<KernelBuild> kernel_cold_builds ()
{
  return {
#if TARNWICK_KERNELS_AVX2
    { "avx2_cold", have_avx2, upsample_2x_avx2, downsample_2x_avx2_cold },
#endif
  };
}

long decimator_lanes_recomputed (const int16_t *in, std::size_t n,
    int16_t *out)
{
#if TARNWICK_KERNELS_AVX2
  // Tested at run time: a library built with AVX2 code may run on a processor that cannot execute
  // it.
  if (have_avx2 ())
    return lanes_recomputed_avx2 (in, n, out);
#endif
  (void) in, (void) n, (void) out;
  // No count is negative, so -1 stays distinct from 0 recomputed steps.
  return -1;
}
