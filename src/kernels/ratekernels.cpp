/* The kernels' dispatch: the build this processor runs, chosen once, behind
 * the interface of ratekernels.h. The builds are in ratekernels_scalar.cpp,
 * ratekernels_vector.cpp and ratekernels_dsp.cpp. */
#include "ratekernels.h"

#include <glib.h>

#include "ratekernels_builds.h"

namespace {

bool always () { return true; }

const KernelVariant kVariants[] = {
  { "portable", always, upsample_2x_portable, downsample_2x_portable },
#if TARNWICK_KERNELS_AVX2
  { "avx2", have_avx2, upsample_2x_avx2, downsample_2x_avx2 },
#endif
#if TARNWICK_KERNELS_DSP
  { "dsp", have_mips_dsp, upsample_2x_dsp, downsample_2x_dsp },
#endif
};

/* Where the target's flags include the DSP ASE, its build is called
 * directly; where it is built beside the portable one, it is chosen. */
#if TARNWICK_KERNELS_DSP && defined(__mips_dsp)
#define TARNWICK_DIRECT_UP upsample_2x_dsp
#define TARNWICK_DIRECT_DOWN downsample_2x_dsp
#elif TARNWICK_KERNELS_AVX2 || TARNWICK_KERNELS_DSP
#define TARNWICK_CHOOSE_VARIANT 1
#else
#define TARNWICK_DIRECT_UP upsample_2x_portable
#define TARNWICK_DIRECT_DOWN downsample_2x_portable
#endif

#if TARNWICK_CHOOSE_VARIANT
/* The last variant this processor runs, chosen on the first call. A
 * pointer loaded without ordering (the table is constant data; threads
 * racing on the first call store the same pointer) rather than GLib's
 * once-init, whose barrier and call cost a MIPS call of 20 ms about forty
 * instructions, or a function-local static, whose guard would need the
 * C++ runtime in the plugin. */
const KernelVariant *chosen = nullptr;

G_GNUC_NO_INLINE const KernelVariant &choose_variant ()
{
  const KernelVariant *best = &kVariants[0];
  for (const KernelVariant &v : kVariants) {
    if (v.supported ())
      best = &v;
  }
  __atomic_store_n (&chosen, best, __ATOMIC_RELAXED);
  return *best;
}

inline const KernelVariant &chosen_variant ()
{
  const KernelVariant *v = __atomic_load_n (&chosen, __ATOMIC_RELAXED);
  return G_LIKELY (v != nullptr) ? *v : choose_variant ();
}
#endif

}  // namespace

std::size_t kernel_variants (const KernelVariant **variants)
{
  *variants = kVariants;
  return sizeof kVariants / sizeof kVariants[0];
}

void upsample_2x_seed (int32_t history[kHistoryWords], int32_t *feedback,
    int16_t first)
{
  for (std::size_t k = 0; k < kHistoryWords; k++)
    history[k] = first;
  *feedback = 0;
}

/* Where the library has one build, it is called directly. */
void upsample_2x_kernel (int32_t history[kHistoryWords], const int16_t *in,
    std::size_t n, int16_t *out)
{
#if TARNWICK_CHOOSE_VARIANT
  chosen_variant ().upsample (history, in, n, out);
#else
  TARNWICK_DIRECT_UP (history, in, n, out);
#endif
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
#if TARNWICK_CHOOSE_VARIANT
  chosen_variant ().downsample (history, feedback, in, n, out);
#else
  TARNWICK_DIRECT_DOWN (history, feedback, in, n, out);
#endif
}
