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
  downsample_2x_lanes (history, feedback, in, n, out, 0);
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
