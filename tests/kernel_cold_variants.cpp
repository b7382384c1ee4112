/* The cold builds of kernel_cold_variants.h, from the same code as the
 * plugin's vector builds and with the kernels' compiler options. */
#include "kernel_cold_variants.h"

#include "ratekernels_vector.h"

namespace {

bool always () { return true; }

#if TARNWICK_VECTOR_KERNELS
void downsample_2x_portable_cold (int32_t history[kHistoryWords],
    int32_t *feedback, const int16_t *in, std::size_t n, int16_t *out)
{
  // A warm-up of 0 leaves every lane's guess at y = 0, so each lane after the first is recomputed
  // unless the true value before it is 0. Lanes run only from 256 steps after the first, so n must
  // reach 514.
  downsample_2x_vector<U4> (history, feedback, in, n, out, 0);
}
#else
constexpr auto downsample_2x_portable_cold = downsample_2x_portable;
#endif

#if TARNWICK_KERNELS_AVX2
TARNWICK_TARGET_AVX2 void downsample_2x_avx2_cold (
    int32_t history[kHistoryWords], int32_t *feedback, const int16_t *in,
    std::size_t n, int16_t *out)
{
  // Here the lanes start at 128 steps, so n = 258 is enough.
  downsample_2x_vector<I8> (history, feedback, in, n, out, 0);
}
#endif

// Interpolators have no warm-up and stay the ordinary builds.
const KernelVariant kColdVariants[] = {
  { "portable_cold", always, upsample_2x_portable,
    downsample_2x_portable_cold },
#if TARNWICK_KERNELS_AVX2
  { "avx2_cold", have_avx2, upsample_2x_avx2, downsample_2x_avx2_cold },
#endif
};

}  // namespace

std::size_t kernel_cold_variants (const KernelVariant **variants)
{
  *variants = kColdVariants;
  return sizeof kColdVariants / sizeof kColdVariants[0];
}
