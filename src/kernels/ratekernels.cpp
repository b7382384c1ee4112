/* The kernels' dispatch: the build this processor runs, behind the
 * interface of ratekernels.h, and the seeds, which every build shares. */
#include "ratekernels.h"

#include <glib.h>

#include "ratekernels_builds.h"

namespace {

/* The plain build first; each later one replaces it where it runs. */
constexpr KernelBuild kBuilds[] = {
  { "scalar", nullptr, upsample_2x_scalar, downsample_2x_scalar },
#if TARNWICK_KERNELS_SSE2
  { "sse2", nullptr, upsample_2x_sse2, downsample_2x_scalar },
#endif
#if TARNWICK_KERNELS_NEON
  { "neon", nullptr, upsample_2x_neon, downsample_2x_scalar },
#endif
#if TARNWICK_KERNELS_AVX2
  { "avx2", have_avx2, upsample_2x_avx2, downsample_2x_avx2 },
#endif
#if TARNWICK_KERNELS_DSP_AT_RUN_TIME
  { "dsp", have_mips_dsp, upsample_2x_dsp, downsample_2x_dsp },
#elif TARNWICK_KERNELS_DSP
  { "dsp", nullptr, upsample_2x_dsp, downsample_2x_dsp },
#endif
};
constexpr std::size_t kBuildCount = sizeof kBuilds / sizeof kBuilds[0];

/* The last build this processor runs. Where every build runs on any
 * processor of the target, that is the last one, called directly; else it
 * is chosen on the first call. A pointer loaded without ordering (the
 * table is constant data; threads racing on the first call store the same
 * pointer) rather than GLib's once-init, whose barrier and call every
 * kernel call would pay, or a function-local static, whose guard would
 * need the C++ runtime in the plugin. What a call costs with its dispatch
 * is measured, not written here, since it moves with the compiler and
 * GLib: the kernels' counts of docs/performance-mips.md (block
 * mips-counts) include it. */
#if TARNWICK_KERNELS_RUN_TIME_CHOICE
const KernelBuild *chosen = nullptr;
unsigned long choices = 0;    /* for kernel_build_choices */

G_GNUC_NO_INLINE const KernelBuild &choose_build ()
{
  __atomic_add_fetch (&choices, 1, __ATOMIC_RELAXED);
  const KernelBuild *best = &kBuilds[0];
  for (const KernelBuild &b : kBuilds) {
    if (b.supported == nullptr || b.supported ())
      best = &b;
  }
  __atomic_store_n (&chosen, best, __ATOMIC_RELAXED);
  return *best;
}
#endif

inline const KernelBuild &chosen_build ()
{
#if TARNWICK_KERNELS_RUN_TIME_CHOICE
  const KernelBuild *b = __atomic_load_n (&chosen, __ATOMIC_RELAXED);
  return G_LIKELY (b != nullptr) ? *b : choose_build ();
#else
  return kBuilds[kBuildCount - 1];
#endif
}

}  // namespace

std::size_t kernel_builds (const KernelBuild **builds)
{
  *builds = kBuilds;
  return kBuildCount;
}

unsigned long kernel_build_choices ()
{
#if TARNWICK_KERNELS_RUN_TIME_CHOICE
  return __atomic_load_n (&choices, __ATOMIC_RELAXED);
#else
  return 0;
#endif
}

void upsample_2x_seed (int32_t history[kHistoryWords], int32_t *feedback,
    int16_t first)
{
  for (std::size_t k = 0; k < kHistoryWords; k++)
    history[k] = first;
  *feedback = 0;
}

void upsample_2x_kernel (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out)
{
  chosen_build ().upsample (history, in, n, out);
}

void downsample_2x_seed (int32_t history[kHistoryWords], int32_t *feedback,
    int16_t first)
{
  history[0] = history[1] = history[2] = 16 * first;
  *feedback = 0;
}

void downsample_2x_kernel (int32_t history[kHistoryWords], int32_t *feedback,
    const int16_t *in, std::size_t n, int16_t *out)
{
  chosen_build ().downsample (history, feedback, in, n, out);
}
