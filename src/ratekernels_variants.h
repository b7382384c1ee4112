/* The builds of the kernels in this library, for the tests and the
 * benchmark to run each of them; the plugin uses ratekernels.h only. */
#pragma once

#include <cstddef>
#include <cstdint>

struct KernelVariant {
  const char *name;
  bool (*supported) ();          /* whether this processor runs it */
  void (*upsample) (int32_t *history, const int16_t *in, std::size_t n,
      int16_t *out);
  void (*downsample) (int32_t *history, int32_t *feedback, const int16_t *in,
      std::size_t n, int16_t *out);
};

/* Sets *variants to the builds, the portable one first, and returns their
 * number. upsample_2x_kernel and downsample_2x_kernel run the last one the
 * processor supports. */
std::size_t kernel_variants (const KernelVariant **variants);

/* The same builds with the decimator's lanes started with no warm-up, so
 * that its recomputation from the true value runs for nearly every lane:
 * for the tests only, never chosen. */
std::size_t kernel_cold_variants (const KernelVariant **variants);
